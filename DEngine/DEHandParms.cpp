/*
 * Turns the change of a hand dial into keyed rotations of the finger joints below the hand.
 * DoFunction works out how far the dial has moved since the value it last applied and passes that
 * difference to MoveFingers for each child of the hand; the subclasses forward it to bendFinger or
 * spreadFinger. These walk down the actor tree, recognise joints by internal name and turn one
 * rotation channel per joint through Turn. Since only differences are added, the applied value has
 * to be recorded after each evaluation, or the same movement would be added again.
 */
#include "DEHandParms.h"

#include <cstring>
#include <string>

#include "DEActor3D.h"
#include "DEMovie.h"
#include "DEScene.h"

namespace {

// Joint number (1 to 3) of a finger actor named side + finger + joint, or 0.
int FingerJoint(DEActor3D* a, const char* side, const char* const* fingers, int count) {
  // Names are built from the three parts: "r", "Index" and "2" make "rIndex2", which returns 2.
  static const char* kJoints[3] = {"1", "2", "3"};
  for (int f = 0; f < count; ++f)
    for (int j = 0; j < 3; ++j)
      if (actorInternalNameMatch(a, (std::string(side) + fingers[f] + kJoints[j]).c_str())) return j + 1;
  return 0;
}

// Makes one end of the finger lag a little, depending on the direction. A d of 10 turns joints 1,
// 2 and 3 by 9, 10 and 10; a d of -10 turns them by -10, -10 and -9.
float JointFactor(int joint, float d) {
  if (joint == 1) return d > 0.0f ? 0.9f : 1.0f;
  if (joint == 3) return d > 0.0f ? 1.0f : 0.9f;
  return 1.0f;
}

// Adds (or subtracts) s to the channel with limits enforced and keys it at
// the current frame.
void Turn(DEParm* p, float s, bool add) {
  // RotationAtSlot can return null, so a joint without the channel is passed over.
  if (!p) return;
  // The limit switch is global, so its former state is saved here and put back at the end;
  // otherwise other channels would be clamped from then on.
  const unsigned char saved = gUseLimits;
  gUseLimits = 1;
  float c = 0.0f;
  p->GetValue(&c);
  p->SetValue(add ? c + s : c - s);
  p->AddKey(gMovie ? static_cast<int>(gMovie->GetCurrentFrame()) : 0);
  gUseLimits = saved;
}

// The rotation channel of the axis at a slot of the rotation order.
DEParm* RotationAtSlot(DEActor3D* a, int slot) {
  // Starting at -1 makes a slot that GetGimbal does not fill come out as null instead of a wrong
  // axis.
  long order[3] = {-1, -1, -1};
  DEParm* axes[3] = {nullptr, nullptr, nullptr};
  a->GetGimbal(order, &axes[0], &axes[1], &axes[2]);
  const long axis = order[slot];
  return axis >= 0 && axis <= 2 ? axes[axis] : nullptr;
}

// A child of a hand's finger that belongs to another figure (a figure held
// in the hand) is not one of the hand's fingers, whatever its name.
bool SameFigure(DEActor3D* a, DEActor3D* child) { return child && child->Figure() == a->Figure(); }

void Children(DEActor3D* a, void (*f)(DEActor3D*, bool, float), bool mode, float d) {
  for (long i = 0; i < a->Children().GetCount(); ++i)
    if (DEActor3D* child = a->Children().GetAt(static_cast<int>(i)); SameFigure(a, child)) f(child, mode, d);
}

}  // namespace

// A d of 0 returns at once, so an unmoved dial writes no keys. The two hands mirror each other:
// fingers add on the right and subtract on the left, thumbs the other way round.
void bendFinger(DEActor3D* actor, bool thumbMode, float d) {
  if (!actor || d == 0.0f) return;
  Children(actor, bendFinger, thumbMode, d);
  static const char* kThumb[1] = {"Thumb"};
  static const char* kFingers[4] = {"Index", "Mid", "Ring", "Pinky"};
  if (thumbMode) {
    for (int side = 0; side < 2; ++side) {
      const int j = FingerJoint(actor, side == 0 ? "r" : "l", kThumb, 1);
      if (!j) continue;
      // The thumb turns a channel with a fixed code, while the fingers below use the last slot of
      // the joint's own rotation order.
      Turn(actor->FindParmByCode(2), JointFactor(j, d) * d, side == 1);
      return;
    }
    return;
  }
  for (int side = 0; side < 2; ++side) {
    const int j = FingerJoint(actor, side == 0 ? "r" : "l", kFingers, 4);
    if (!j) continue;
    Turn(RotationAtSlot(actor, 2), JointFactor(j, d) * d, side == 0);
    return;
  }
}

void spreadFinger(DEActor3D* actor, float d) {
  if (!actor || d == 0.0f) return;
  for (long i = 0; i < actor->Children().GetCount(); ++i)
    if (DEActor3D* child = actor->Children().GetAt(static_cast<int>(i)); SameFigure(actor, child)) spreadFinger(child, d);
  // The middle and ring fingers move half as far when spreading, but fully when closing. For the
  // right hand a d of 10 gives index +10, mid +5, ring -5, pinky -10; a d of -10 gives -10, -10,
  // +10, +10.
  const float s = d >= 0.0f ? 0.5f : 1.0f;
  static const struct {
    const char* name;
    bool add;
    bool half;
  } kTable[] = {{"rIndex1", true, false}, {"rMid1", true, true},   {"rRing1", false, true}, {"rPinky1", false, false},
                {"lIndex1", false, false}, {"lMid1", false, true}, {"lRing1", true, true},  {"lPinky1", true, false}};
  for (const auto& e : kTable)
    if (actorInternalNameMatch(actor, e.name)) {
      Turn(RotationAtSlot(actor, 1), (e.half ? s : 1.0f) * d, e.add);
      return;
    }
}

void DEHandDialParm::IParm(const char* name, int tagIn, int typeCodeIn, DEActor3D* owner, int flagsIn) {
  DEParm::IParm(name, tagIn, typeCodeIn, owner, flagsIn | kParmMeta);
}

// Both values are set alike so that the first evaluation finds no difference to apply.
void DEHandDialParm::InitValue() {
  SetValue(InitialValue());
  SetAppliedValue(InitialValue());
}

// The weight is ignored. With 4 already applied and the dial at 10, the fingers move by 6; a
// second evaluation at 10 finds a difference of 0 and leaves them alone.
void DEHandDialParm::DoFunction(float) {
  if (!gAllowMetaParmFunctions) return;
  float v = 0.0f;
  GetValue(&v);
  if (v == 0.0f) return;
  const float d = v - AppliedValue();
  if (DEActor3D* hand = Actor())
    for (long i = 0; i < hand->Children().GetCount(); ++i)
      if (DEActor3D* child = hand->Children().GetAt(static_cast<int>(i)); SameFigure(hand, child)) MoveFingers(child, d);
  DEParm::DoFunction(1.0f);
  SetAppliedValue(v);
}

void DEHandGraspParm::MoveFingers(DEActor3D* child, float d) { bendFinger(child, false, d); }
void DEThumbGraspParm::MoveFingers(DEActor3D* child, float d) { bendFinger(child, true, d); }
void DEHandSpreadParm::MoveFingers(DEActor3D* child, float d) { spreadFinger(child, d); }

// The object comes from new and is handed over as a raw pointer; neither IParm nor InitValue is
// called here.
DEParm* DENewHandParm(int id) {
  switch (id) {

    case 92:
      return new DEHandGraspParm();
    case 93:
      return new DEThumbGraspParm();
    case 94:
      return new DEHandSpreadParm();
    default:
      return nullptr;
  }
}
