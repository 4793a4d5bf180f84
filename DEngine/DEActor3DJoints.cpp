// Paired deformer channels between actors, and the rotation order with the
// joint channels that follow it.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "PB_Assert.h"

namespace {

const char* const kSource = "DEngine/DEActor3D";

// Indexes count from 0 here, while ParmPosition and MoveParmTo count from 1, with position 0
// meaning that the channel is not in the list. The channel at position v is therefore ParmAt(list,
// v - 1), a shift the code below makes wherever it mixes the two.
inline DEParm* ParmAt(BDynamicArray<DEParm*>& list, long i) { return list.GetAt(static_cast<int>(i)); }

// Gives null for a null channel, a failed id test or a failed cast, so callers can pass the result
// of a search straight in and test once. The ids tested in these helpers (76, 80, 77, 88) are not
// the ones given to New below, which makes joints with 81, smooth scales with 78 and smooth
// translations with 89.
DEDeformerParm* AsDeformer(DEParm* p) {
  return p && p->IsA(static_cast<DESceneObject::ID>(76)) ? dynamic_cast<DEDeformerParm*>(p) : nullptr;
}
DEJointParm* AsJoint(DEParm* p) {
  return p && p->IsA(static_cast<DESceneObject::ID>(80)) ? dynamic_cast<DEJointParm*>(p) : nullptr;
}
DESmoothScaleParm* AsSmoothScale(DEParm* p) {
  return p && p->IsA(static_cast<DESceneObject::ID>(77)) ? dynamic_cast<DESmoothScaleParm*>(p) : nullptr;
}
bool IsSmooth(DEParm* p) {
  return p && (p->IsA(static_cast<DESceneObject::ID>(77)) || p->IsA(static_cast<DESceneObject::ID>(88)));
}

bool Holds(const std::vector<DEActor3D*>& list, DEActor3D* a) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

// Asks the scene's factory for an object by id and checks its real type. An object of another type
// is deleted on the spot, so the caller gets either a usable T or null and has nothing else to
// release. The result belongs to no actor until AddParm or PrependParm is called with it.
template <class T>
T* New(int id, DEScene* scene) {
  DESceneObject* made = DEScene::CreateObject(static_cast<DESceneObject::ID>(id), scene, nullptr);
  T* typed = dynamic_cast<T*>(made);
  if (!typed && made) DESceneObjectDeleter(made);
  return typed;
}

const char kAxisLetter[3] = {'x', 'y', 'z'};

// Axis 2 gives "twistz" or "jointz". FindItsJointTwistByCode compares these names exactly, so its
// table and this format have to change together. The axis must be 0 to 2, as it indexes
// kAxisLetter unchecked.
void JointName(char* out, size_t n, bool twist, int axis) {
  snprintf(out, n, "%s%c", twist ? "twist" : "joint", kAxisLetter[axis]);
}

// The part of an internal name before its last colon (the whole name when
// that part is empty).
std::string BaseName(const char* internal) {
  const char* colon = strrchr(internal, ':');
  // "arm:3" gives "arm" and "a:b:3" gives "a:b", while ":3" and "arm" come back whole.
  if (!colon || colon == internal) return internal;
  return std::string(internal, static_cast<size_t>(colon - internal));
}

VERTEX OriginOf(const DEActor3D* a) { return VERTEX{a->Origin()[0], a->Origin()[1], a->Origin()[2]}; }

// Joint angles of a bend axis j for a bone along signed axis s (1..3, +/-).
struct AngleSet {
  float a, b, c, reference;
};
const AngleSet kP = {135, 45, 315, 225};
const AngleSet kQ = {235, 135, 45, 315};
const AngleSet kR = {45, 315, 225, 135};
const AngleSet kU = {315, 225, 135, 45};

// Returns null when the bone runs along the joint's own axis, since such a joint has no bend to
// set, and for arguments out of range. The sign of s picks the half of the row: s = +2 is column
// 1, s = -2 is column 4. For joint y (j = 1) and a bone along -x (s = -1) the column is 3, which
// gives kU.
const AngleSet* AnglesFor(long j, int s) {
  // rows: joint axis x, y, z; columns: s = +1, +2, +3, -1, -2, -3
  static const AngleSet* const table[3][6] = {{nullptr, &kQ, &kU, nullptr, &kR, &kP},
                                              {&kP, nullptr, &kQ, &kU, nullptr, &kR},
                                              {&kP, &kQ, nullptr, &kU, &kR, nullptr}};
  if (j < 0 || j > 2 || s == 0 || s < -3 || s > 3) return nullptr;
  const int col = s > 0 ? s - 1 : 2 - s;
  return table[j][col];
}

// The axis channel of an actor: its twist, else its joint, of that axis.
DEParm* AxisChannel(DEActor3D* a, int axis) {
  DEParm* p = a->FindItsJointTwistByCode(33 + axis);
  return p ? p : a->FindItsJointTwistByCode(30 + axis);
}

int AxisOfCode(long code) {
  if (code == 30 || code == 33) return 0;
  if (code == 31 || code == 34) return 1;
  if (code == 32 || code == 35) return 2;
  return -1;
}

// Null and channels that are not deformers are ignored, which lets callers hand in search results
// unchecked.
void Recalc(DEParm* p) {
  if (DEDeformerParm* d = AsDeformer(p)) d->RecalcZones();
}

}  // namespace

// ---------------------------------------------------------------------------
// pairs

namespace {

// An actor with no parent, or one directly below a BODY or UNIVERSE actor, gets no joint, twist or
// curve. The creating methods then return null, and SetGimbal carries on with that axis empty.
bool JointParentOK(DEActor3D* a) {
  DEActor3D* parent = a->Parent();
  if (!parent) return false;
  const char* name = parent->InternalName().c_str();
  return !strInternalNameMatch(name, "BODY") && !strInternalNameMatch(name, "UNIVERSE");
}

// Builds both halves of a joint or twist: the primary in the actor's own list, named "jointx" and
// so on, and a flipped secondary in the parent's list. Both share code and center, the actor's
// origin, and the secondary points back to the primary, which is how FindPartner recognises it
// later.
DEParm* CreateJointPair(DEActor3D* self, int axis, bool twist) {
  if (axis < 0 || axis > 2 || !JointParentOK(self)) return nullptr;
  DEActor3D* parent = self->Parent();
  DEJointParm* primary = New<DEJointParm>(81, self->Scene());
  if (!primary) return nullptr;
  char name[256];
  JointName(name, sizeof name, twist, axis);
  const int code = (twist ? 33 : 30) + axis;
  const VERTEX o = OriginOf(self);
  primary->IJoint(parent, name, 1, code, self, kParmHidden, self->Geom(), nullptr, 270, 180, 90, 0, 0, 0.1f);
  primary->SetCenter(o.x, o.y, o.z);
  self->AddParm(primary, true);
  DEJointParm* secondary = New<DEJointParm>(81, self->Scene());
  // The primary is already in the actor's list by now, so it is returned without a partner and not
  // deleted.
  if (!secondary) return primary;
  // Named after the actor's whole name: a name cut short could lose the
  // axis and give the parent's three halves one name.
  const std::string other = std::string(self->Name().c_str()) + "_" + name;
  // The two actors swap roles against the primary: the first argument is the other actor, the
  // fifth the one whose list receives the channel. For an actor named "Hand" the x joint's
  // secondary is "Hand_jointx" in the parent's list.
  secondary->IJoint(self, other.c_str(), 1, code, parent, kParmHidden | kParmFlipped, parent->Geom(), nullptr, 270,
                    180, 90, 0, 0, 0.1f);
  secondary->SetPrimaryDeformer(primary);
  secondary->SetCenter(o.x, o.y, o.z);
  // Twists go in with AddParm and joints at the front, so in the parent's list the two kinds enter
  // by different ends.
  if (twist)
    parent->AddParm(secondary, true);
  else
    parent->PrependParm(secondary);
  return primary;
}

}  // namespace

DEParm* DEActor3D::CreateJoint(int axis) { return CreateJointPair(this, axis, false); }
DEParm* DEActor3D::CreateTwist(int axis) { return CreateJointPair(this, axis, true); }

// The curve has no second half in the parent. SetGimbal looks it up by its code, 45, so that
// number must stay the same in both places.
DEParm* DEActor3D::CreateCurve() {
  if (!JointParentOK(this)) return nullptr;
  DECurveParm* curve = New<DECurveParm>(87, fScene);
  if (!curve) return nullptr;
  curve->ICurveParm(fParent, "curve", 1, 45, this, 0, fGeom);
  AddParm(curve, true);
  curve->SetValueAllKeys(1.0f);
  curve->SetInitValue(1.0f, false);
  curve->SetTrackingScale(0.02f);
  curve->SetInitTrackingScale(0.02f);
  return curve;
}

namespace {

// Marks one half of a pair primary and the other secondary, by ancestry.
void OrderPair(DEActor3D* self, DEActor3D* other, DEDeformerParm* mine, DEDeformerParm* theirs) {
  // The half held by the descendant becomes primary. When self does not descend from other, the
  // other actor's half is chosen, even if the two are unrelated. Exactly one half ends up flipped,
  // whatever flags they had before.
  DEDeformerParm* primary = self->IsDescendentOf(other) ? mine : theirs;
  DEDeformerParm* secondary = primary == mine ? theirs : mine;
  primary->SetFlags(primary->Flags() & ~kParmFlipped);
  secondary->SetFlags(secondary->Flags() | kParmFlipped);
  secondary->SetPrimaryDeformer(primary);
}

}  // namespace

// Creates a pair of smooth scales along one axis, this actor's half named after the other actor
// and the other way round. Without an explicit partner the parent is used. The return value is
// this actor's half, which need not be the primary one: OrderPair decides that from the ancestry.
DEParm* DEActor3D::CreateSmoothScale(int axis, DEActor3D* other) {
  if (!other) other = fParent;
  if (!other) return nullptr;
  if (axis < 0 || axis > 2) {
    PB_CallAssert_(kSource, __LINE__);
    return nullptr;
  }
  // The blend zone lies between the middles of the two bones, taken on the scale axis from origin
  // and end point.
  const float mThis = (fOrigin[axis] + fEndPoint[axis]) / 2.0f;
  const float mOther = (other->Origin()[axis] + other->EndPoint()[axis]) / 2.0f;
  float z[4];
  // The zone covers about the middle third between the two middles, and the unused end is pushed
  // out to 99 and 100. With mThis = 2 and mOther = 1 this half gets 1.333, 1.667, 99, 100 and the
  // other half -100, -99, 1.333, 1.667. With the middles exchanged the two halves exchange these
  // sets. Equal middles take the else branch and give a zone of no width.
  if (mThis > mOther) {
    z[0] = static_cast<float>(mOther + (mThis - mOther) * 0.333);
    z[1] = static_cast<float>(mThis + (mOther - mThis) * 0.333);
    z[2] = 99.0f;
    z[3] = 100.0f;
  } else {
    z[0] = -100.0f;
    z[1] = -99.0f;
    z[2] = static_cast<float>(mThis + (mOther - mThis) * 0.333);
    z[3] = static_cast<float>(mOther + (mThis - mOther) * 0.333);
  }
  static const char kSuffix[3] = {'X', 'Y', 'Z'};
  DESmoothScaleParm* mine = New<DESmoothScaleParm>(78, fScene);
  if (!mine) return nullptr;
  std::string name = BaseName(other->InternalName().c_str()) + "_smoo" + kSuffix[axis];
  mine->ISmoothScale(other, name.c_str(), 1, 36, this, kParmHidden, fGeom, nullptr, axis, z[0], z[1], z[2], z[3]);
  mine->SetCenter(fOrigin[0], fOrigin[1], fOrigin[2]);
  mine->SetOtherActor(other);
  AddParm(mine, false);
  DESmoothScaleParm* theirs = New<DESmoothScaleParm>(78, fScene);
  // As with the joints, a half already added stays in the actor's list when its partner cannot be
  // made.
  if (!theirs) return mine;
  name = BaseName(fInternalName.c_str()) + "_smoo" + kSuffix[axis];
  if (z[3] == 100.0f)
    theirs->ISmoothScale(this, name.c_str(), 1, 36, other, kParmHidden, other->Geom(), nullptr, axis, -100, -99, z[0],
                         z[1]);
  else
    theirs->ISmoothScale(this, name.c_str(), 1, 36, other, kParmHidden, other->Geom(), nullptr, axis, z[2], z[3], 99,
                         100);
  theirs->SetCenter(other->Origin()[0], other->Origin()[1], other->Origin()[2]);
  theirs->SetOtherActor(this);
  other->AddParm(theirs, false);
  OrderPair(this, other, mine, theirs);
  mine->RecalcZones();
  theirs->RecalcZones();
  return mine;
}

// Pairs the two actors as CreateSmoothScale does, but without an axis or zones to compute. The
// return value is again this actor's half, primary or not.
DEParm* DEActor3D::CreateSmoothTran(DEActor3D* other) {
  if (!other) other = fParent;
  if (!other) return nullptr;
  DESmoothTranParm* mine = New<DESmoothTranParm>(89, fScene);
  if (!mine) return nullptr;
  // Named after the other actor's whole base name, however long.
  std::string name = BaseName(other->InternalName().c_str()) + "_translate";
  mine->ISmoothTran(other, name.c_str(), 1, 121, this, kParmHidden, fGeom, nullptr);
  mine->SetCenter(fOrigin[0], fOrigin[1], fOrigin[2]);
  AddParm(mine, false);
  DESmoothTranParm* theirs = New<DESmoothTranParm>(89, fScene);
  if (!theirs) return mine;
  name = BaseName(fInternalName.c_str()) + "_translate";
  theirs->ISmoothTran(this, name.c_str(), 1, 121, other, kParmHidden, other->Geom(), nullptr);
  theirs->SetCenter(other->Origin()[0], other->Origin()[1], other->Origin()[2]);
  other->AddParm(theirs, false);
  OrderPair(this, other, mine, theirs);
  mine->RecalcZones();
  theirs->RecalcZones();
  return mine;
}

// Codes 30 to 32 are the x, y and z joints and 33 to 35 the twists, so code 34 must be named
// "twisty". Flipped channels are skipped because they carry the same codes but are the secondary
// halves of other actors' pairs.
DEParm* DEActor3D::FindItsJointTwistByCode(int code) {
  static const char* const kNames[6] = {"jointx", "jointy", "jointz", "twistx", "twisty", "twistz"};
  if (code < 30 || code > 35) return nullptr;
  for (long i = 0; i < fParms.GetCount(); ++i) {
    DEParm* p = ParmAt(fParms, i);
    if (!AsDeformer(p) || p->Code() != code || (p->Flags() & kParmFlipped)) continue;
    if (strcmp(p->InternalName().c_str(), kNames[code - 30]) == 0) return p;
  }
  return nullptr;
}

namespace {

// Looks in the actor's list for the secondary half of channel. Both channels must list each
// other's actor, and the candidate must name channel as its primary, so the search has to start
// from the primary half; starting from a secondary does not lead back to its primary.
DEParm* FindPartner(DEActor3D* actor, DEParm* channel, bool byAxis) {
  DEDeformerParm* ch = AsDeformer(channel);
  if (!actor || !ch) return nullptr;
  BDynamicArray<DEParm*>& list = actor->Parms();
  for (long i = 0; i < list.GetCount(); ++i) {
    DEDeformerParm* c = AsDeformer(ParmAt(list, i));
    if (!c) continue;
    // By axis, a joint and a twist of the same axis match: codes 30 and 33 are both x. SetGimbal
    // needs this while it changes joints into twists, when one half may still have the other kind
    // of code.
    if (byAxis) {
      const int axis = AxisOfCode(c->Code());
      if (axis >= 0 && AxisOfCode(ch->Code()) != axis) continue;
    } else if (c->Code() != ch->Code()) {
      continue;
    }
    if (!Holds(ch->OtherActors(), c->Actor()) || !Holds(c->OtherActors(), ch->Actor())) continue;
    if (c->PrimaryDeformer() != channel) continue;
    return c;
  }
  return nullptr;
}

}  // namespace

DEParm* FindOtherJoint(DEActor3D* actor, DEParm* channel) { return FindPartner(actor, channel, false); }
DEParm* FindAnyOtherJoint(DEActor3D* actor, DEParm* channel) { return FindPartner(actor, channel, true); }

// ---------------------------------------------------------------------------
// rotation order with joints

int DEActor3D::SetGimbal(long newOrder[3], bool rebuildJoints, bool useCurve) {
  long old[3];
  DEParm* rots[3];
  GetGimbal(old, &rots[0], &rots[1], &rots[2]);
  if (old[0] == newOrder[0] && old[1] == newOrder[1] && old[2] == newOrder[2] && !rebuildJoints) return 2;
  if (!rots[0] || !rots[1] || !rots[2]) return 3;
  for (int i = 0; i < 3; ++i)
    if (newOrder[i] < 0 || newOrder[i] > 2) return 3;
  if (rebuildJoints && !useCurve)
    if (DEParm* curve = FindParmByCode(45)) DeleteParm(curve, true);
  // The first rotation of the old order marks where the block of three starts. Filling it from the
  // front keeps it in place: x y z at p with the new order {2, 1, 0} becomes z x y after the first
  // move and z y x after the second.
  const long p = ParmPosition(rots[old[0]]);
  if (p <= 0) return 3;
  MoveParmTo(rots[newOrder[0]], p);
  MoveParmTo(rots[newOrder[1]], p + 1);
  MoveParmTo(rots[newOrder[2]], p + 2);

  // The smooth scale shared with the parent follows the twist axis.
  DESmoothScaleParm* shared = nullptr;
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DESmoothScaleParm* s = AsSmoothScale(ParmAt(fParms, i)))
      if (fParent && Holds(s->OtherActors(), fParent)) shared = s;
  if (shared)
    shared->SetAxis(static_cast<int>(newOrder[0]));
  else if (rebuildJoints && fParent)
    CreateSmoothScale(static_cast<int>(newOrder[0]), nullptr);

  bool realign = false;
  DEParm* axes[3] = {AxisChannel(this, 0), AxisChannel(this, 1), AxisChannel(this, 2)};
  bool skipJoints = false;
  if (rebuildJoints) {
    for (int k = 0; k < 3 && !skipJoints; ++k) {
      // Existing channels are kept and only gaps are filled. Without a curve, the twist axis gets
      // a twist and the other two axes get joints; a creation that fails leaves its entry null,
      // and the block below is then skipped.
      if (axes[k]) continue;
      if (useCurve && k > 0) continue;
      if (newOrder[0] == k) {
        axes[k] = CreateTwist(k);
      } else if (useCurve) {
        skipJoints = true;
        continue;
      } else {
        axes[k] = CreateJoint(k);
      }
      if (axes[k]) realign = true;
    }
  }
  if (!skipJoints && axes[0] && axes[1] && axes[2] && !useCurve) {
    // The block starts at the lowest position of the three and is laid out in reverse rotation
    // order: with {1, 2, 0} and v = 4, x goes to 4, z to 5 and y to 6. MatchJointsToGimbals
    // arranges it again at the end.
    long v = std::max(1L, std::min({ParmPosition(axes[0]), ParmPosition(axes[1]), ParmPosition(axes[2])}));
    MoveParmTo(axes[newOrder[2]], v);
    MoveParmTo(axes[newOrder[1]], v + 1);
    MoveParmTo(axes[newOrder[0]], v + 2);
    if (rebuildJoints) {
      const VERTEX o = OriginOf(this);
      for (int slot = 0; slot < 3; ++slot) {
        // Slot 0 reads index v + 1, which is position v + 2, where the twist axis was just put.
        // Here every channel keeps its axis; only its kind, name and code are set anew.
        DEJointParm* j = AsJoint(ParmAt(fParms, v + 2 - slot - 1));
        if (!j) continue;
        char name[32];
        const int axis = static_cast<int>(newOrder[slot]);
        JointName(name, sizeof name, slot == 0, axis);
        j->IJoint(j->FirstOtherActor(), name, 1, (slot == 0 ? 33 : 30) + axis, this, static_cast<int>(j->Flags()),
                  fGeom, nullptr, 270, 180, 90, 0, 0, 0.1f);
        j->SetCenter(o.x, o.y, o.z);
      }
      realign = true;
    }
    DEDeformerParm* x = AsDeformer(axes[0]);
    // The loop runs over a copy, so it stays valid if the calls inside change the channel's own
    // list of actors.
    for (DEActor3D* other : std::vector<DEActor3D*>(x ? x->OtherActors() : std::vector<DEActor3D*>())) {
      DEParm* partners[3] = {FindAnyOtherJoint(other, axes[0]), FindAnyOtherJoint(other, axes[1]),
                             FindAnyOtherJoint(other, axes[2])};
      if (partners[0] && partners[1] && partners[2]) {
        long w = std::max(1L, std::min({other->ParmPosition(partners[0]), other->ParmPosition(partners[1]),
                                        other->ParmPosition(partners[2])}));
        other->MoveParmTo(partners[newOrder[2]], w);
        other->MoveParmTo(partners[newOrder[1]], w + 1);
        other->MoveParmTo(partners[newOrder[0]], w + 2);
        if (rebuildJoints) {
          const VERTEX o = OriginOf(this);
          // Unlike the actor's own block, these halves are reassigned by place. Position w holds
          // the half of newOrder[2] but becomes the twist of newOrder[0], so with {1, 2, 0} the
          // former x half turns into the y twist. That is why each one must be tied to its new
          // primary below.
          const long slots[3] = {newOrder[0], newOrder[1], newOrder[2]};
          for (int k = 0; k < 3; ++k) {
            DEJointParm* j = AsJoint(other->Parms().GetAt(static_cast<int>(w - 1 + k)));
            if (!j) continue;
            const int axis = static_cast<int>(slots[k]);
            const std::string name =
                std::string(Name().c_str()) + "_" + (k == 0 ? "twist" : "joint") + kAxisLetter[axis];
            j->IJoint(this, name.c_str(), 1, (k == 0 ? 33 : 30) + axis, other, static_cast<int>(j->Flags()),
                      other->Geom(), nullptr, 270, 180, 90, 0, 0, 0.1f);
            j->SetPrimaryDeformer(axes[axis]);
            j->SetCenter(o.x, o.y, o.z);
          }
        }
      }
      for (DEParm* partner : partners) Recalc(partner);
    }
    Recalc(axes[0]);
  }
  Recalc(axes[1]);
  Recalc(axes[2]);
  if (useCurve) {
    DEJointParm* twist = AsJoint(axes[newOrder[0]]);
    const int axis = static_cast<int>(newOrder[0]);
    // With a curve the twist is the one axis channel that stays, so a plain joint found on that
    // axis is turned into a twist in place and keeps its flags and other actor.
    if (twist && twist->Code() != 33 + axis) {
      char name[32];
      JointName(name, sizeof name, true, axis);
      twist->IJoint(twist->FirstOtherActor(), name, 1, 33 + axis, this, static_cast<int>(twist->Flags()), fGeom,
                    nullptr, 270, 180, 90, 0, 0, 0.1f);
      twist->SetCenter(fOrigin[0], fOrigin[1], fOrigin[2]);
    }
    for (int slot = 1; slot < 3; ++slot) {
      DEDeformerParm* j = AsDeformer(axes[newOrder[slot]]);
      if (!j) continue;
      // The partner goes first because it is found through j, which has to exist for the search.
      // These two entries of axes must not be used after the deletion.
      if (DEActor3D* other = j->FirstOtherActor())
        if (DEParm* partner = FindOtherJoint(other, j)) other->DeleteParm(partner, true);
      DeleteParm(j, true);
    }
    DEParm* curve = FindParmByCode(45);
    if (!curve) curve = CreateCurve();
    if (curve) curve->SetValueAllKeys(1.0f);
  }
  if (realign) AutoAlignJoints(false);
  MatchJointsToGimbals(this);
  MatchJointsToGimbals(fParent);
  // The main smooth scale is the one shared with the parent.
  bool marked = false;
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DESmoothScaleParm* s = AsSmoothScale(ParmAt(fParms, i))) {
      // At most one smooth scale is marked, the first in the list that is shared with the parent;
      // the others are cleared in the same pass.
      const bool main = !marked && fParent && Holds(s->OtherActors(), fParent);
      s->SetMain(main);
      marked = marked || main;
    }
  if (!marked)
    if (DESmoothScaleParm* s = AsSmoothScale(FindParmByCode(36))) s->SetMain(true);
  DEParm* xAxis = FindParmByCode(33);
  if (!xAxis) xAxis = FindParmByCode(30);
  if (DEDeformerParm* x = AsDeformer(xAxis))
    for (DEActor3D* other : std::vector<DEActor3D*>(x->OtherActors())) MatchJointsToGimbals(other);
  if (fScene) fScene->SetChangeFlag(DEScene::kParmListChanged);
  return newOrder[0] != old[0] ? 1 : 0;
}

// Makes the longest extent of the bone the twist axis. An extent of (0.1, 0.5, 0.2) keeps the
// default {1, 2, 0}; x or z must be strictly longest to replace it, so ties for the longest also
// fall to y. Joints are not rebuilt for a child of the figure's root actor.
void DEActor3D::GuessProperGimbal() {
  const float d[3] = {std::fabs(fEndPoint[0] - fOrigin[0]), std::fabs(fEndPoint[1] - fOrigin[1]),
                      std::fabs(fEndPoint[2] - fOrigin[2])};
  long order[3] = {1, 2, 0};
  if (d[0] > d[1] && d[0] > d[2]) {
    order[0] = 0, order[1] = 1, order[2] = 2;
  } else if (d[0] < d[2] && d[1] < d[2]) {
    order[0] = 2, order[1] = 1, order[2] = 0;
  }
  bool rebuild = true;
  if (fFigure && fParent && fFigure->RootActor() == fParent) rebuild = false;
  SetGimbal(order, rebuild, false);
  // This has to follow SetGimbal, because it reads the twist axis and the bone's direction from
  // the new order.
  AutoAlignJoints(true);
  if (!AnimatableOrigin()) {
    for (int k = 0; k < 3; ++k) {
      fResetOrigin[k] = fOrigin[k];
      fFileEndPoint[k] = fEndPoint[k];
    }
  }
}

// Moves the axis channels to the actor's origin and derives their ranges from the bone. With order
// {0, 1, 2} and an end point at larger x than the origin, s is +1 and both the y and z joints get
// kP; with the end point at smaller x, s is -1 and both get kU. The flag has no effect.
void DEActor3D::AutoAlignJoints(bool) {
  long order[3];
  GetGimbal(order);
  long k = order[0];
  int s = static_cast<int>(k) + 1;
  if (k < 0 || k > 2) {
    PB_CallAssert_(kSource, __LINE__);
    k = 0;
    s = 1;
  }
  if (fOrigin[k] > fEndPoint[k]) s = -s;
  DEParm* axes[3] = {AxisChannel(this, 0), AxisChannel(this, 1), AxisChannel(this, 2)};
  for (DEParm* p : axes)
    if (DEDeformerParm* d = AsDeformer(p)) d->SetCenter(fOrigin[0], fOrigin[1], fOrigin[2]);
  if (DEJointParm* twist = AsJoint(axes[order[0]])) twist->SetTwistRange(fOrigin[k], fEndPoint[k]);
  for (int slot = 1; slot < 3; ++slot)
    if (DEJointParm* j = AsJoint(axes[order[slot]]))
      if (const AngleSet* set = AnglesFor(order[slot], s)) j->SetJointAngles(set->a, set->b, set->c, set->reference);
  for (DEParm* p : axes)
    if (p && p->Actor()) Recalc(p);
}

namespace {

void MoveAfter(DEActor3D* a, DEParm* p, DEParm* after) {
  const long at = a->ParmPosition(after);
  if (at == 0 || !p) return;
  const long from = a->ParmPosition(p);
  // Taking p out from before the target shifts the target down by one. With p at 2 and the target
  // at 5, the target drops to 4 and p goes to 5; with p at 7 the target stays at 5 and p goes to
  // 6.
  a->MoveParmTo(p, from < at ? at : at + 1);
}

}  // namespace

// Reorders the channel list to follow the rotation order: smooth channels, then the actor's own
// axis block, then the flipped joints it holds for its ancestors. It does nothing unless all three
// rotation channels exist. Channels are moved and not created or deleted, so the list must end
// with the length it started with.
void MatchJointsToGimbals(DEActor3D* actor) {
  if (!actor) return;
  long order[3];
  DEParm* rots[3];
  actor->GetGimbal(order, &rots[0], &rots[1], &rots[2]);
  if (!rots[0] || !rots[1] || !rots[2]) return;
  BDynamicArray<DEParm*>& list = actor->Parms();
  const long length = list.GetCount();
  DEParm* axes[3] = {AxisChannel(actor, 0), AxisChannel(actor, 1), AxisChannel(actor, 2)};
  if (axes[0] && axes[1] && axes[2]) {
    // Secondaries held for the ancestors, taken out in the order met.
    std::vector<DEParm*> held;
    DEActor3D* stop = actor->Figure() ? actor->Figure()->RootActor()
                                      : (actor->Scene() ? actor->Scene()->GetActorByExtactInternalName("UNIVERSE")
                                                        : nullptr);
    for (DEActor3D* up = actor->Parent(); up && up != stop; up = up->Parent()) {
      for (long i = 0; i < list.GetCount();) {
        DEJointParm* j = AsJoint(ParmAt(list, i));
        if (j && (j->Flags() & kParmFlipped) && j->FirstOtherActor() == up) {
          // From here until insert puts them back, these channels are missing from the list and
          // known only to held. A return in between would lose them.
          list.BPtrArray::RemoveAt(static_cast<int>(i), 1);
          held.push_back(j);
        } else {
          ++i;
        }
      }
    }
    long v = std::max(1L, std::min({actor->ParmPosition(axes[0]), actor->ParmPosition(axes[1]),
                                    actor->ParmPosition(axes[2])}));
    actor->MoveParmTo(axes[order[0]], v);
    actor->MoveParmTo(axes[order[1]], v + 1);
    actor->MoveParmTo(axes[order[2]], v + 2);
    long w = std::max({actor->ParmPosition(axes[0]), actor->ParmPosition(axes[1]), actor->ParmPosition(axes[2])});
    long at = w + 1;
    auto insert = [&](DEParm* p) {
      // The cap turns a position beyond the end into an append: with 8 channels and at = 12 the
      // index is 8. Advancing at keeps successive inserts in the order of the calls.
      list.BPtrArray::InsertAt(static_cast<int>(std::min(at, list.GetCount() + 1) - 1), p, 1);
      ++at;
    };
    while (!held.empty()) {
      DEJointParm* first = static_cast<DEJointParm*>(held.front());
      held.erase(held.begin());
      DEParm* primary = first->PrimaryDeformer();
      if (!primary) {
        insert(first);
        continue;
      }
      // Gathers the joints whose primaries sit on the same actor, three at most, one for each
      // axis. The scan runs backwards so that erasing an entry does not shift those still to be
      // visited.
      std::vector<DEParm*> group = {first};
      for (long i = static_cast<long>(held.size()) - 1; i >= 0; --i) {
        DEJointParm* other = static_cast<DEJointParm*>(held[static_cast<size_t>(i)]);
        if (other->PrimaryDeformer() && other->PrimaryDeformer()->Actor() == primary->Actor()) {
          if (group.size() >= 3) {
            PB_CallAssert_(kSource, __LINE__);
            break;
          }
          group.push_back(other);
          held.erase(held.begin() + i);
        }
      }
      // The group follows the rotation order of the actor that owns the primaries, not of this
      // one. Joints get back into the list by their axis, so their codes must lie in 30 to 35.
      long owner[3] = {0, 1, 2};
      if (primary->Actor()) primary->Actor()->GetGimbal(owner);
      for (long axis : owner)
        for (DEParm* p : group)
          if (AxisOfCode(p->Code()) == axis) insert(p);
    }
    if (!actor->IKGoal()) {
      DEDeformerParm* x = AsDeformer(axes[0]);
      for (DEActor3D* other : std::vector<DEActor3D*>(x ? x->OtherActors() : std::vector<DEActor3D*>())) {
        if (other->IKGoal()) continue;
        DEParm* partners[3] = {FindOtherJoint(other, axes[order[0]]), FindOtherJoint(other, axes[order[1]]),
                               FindOtherJoint(other, axes[order[2]])};
        if (!partners[0] || !partners[1] || !partners[2]) continue;
        // An ancestor holds the partners in rotation order, a descendant in reverse: MoveAfter
        // chains them as 0, 1, 2 in the first case and 2, 1, 0 in the second. The lists of other
        // actors, IK goals excepted, are changed here.
        if (other->IsAncestorOf(actor)) {
          MoveAfter(other, partners[1], partners[0]);
          MoveAfter(other, partners[2], partners[1]);
        } else if (other->IsDescendentOf(actor)) {
          MoveAfter(other, partners[1], partners[2]);
          MoveAfter(other, partners[0], partners[1]);
        }
      }
    }
  }
  // Smooth channels stand before the joint block.
  std::vector<DEParm*> smooth;
  for (long i = 0; i < list.GetCount(); ++i)
    if (IsSmooth(ParmAt(list, i))) smooth.push_back(ParmAt(list, i));
  // Parking the smooth channels at the end first means that none stands before the block when b is
  // measured. From s1 t x y z s2 this gives t x y z s1 s2, b is 2, and the moves to 2 and 3 yield
  // t s1 s2 x y z. Without axis channels they stay at the end.
  for (DEParm* p : smooth) actor->MoveParmTo(p, list.GetCount());
  if (axes[0] || axes[1] || axes[2]) {
    long b = LONG_MAX;
    for (DEParm* p : axes)
      if (p && actor->ParmPosition(p) > 0) b = std::min(b, actor->ParmPosition(p));
    if (b != LONG_MAX && b != list.GetCount()) {
      long pos = std::max(1L, b);
      for (DEParm* p : smooth) {
        if (pos >= list.GetCount()) break;
        actor->MoveParmTo(p, pos++);
      }
    }
  }
  if (list.GetCount() != length) PB_CallAssert_(kSource, __LINE__);
}
