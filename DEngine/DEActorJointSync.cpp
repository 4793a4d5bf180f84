// Keeping the two halves of deformer pairs in step, recentring the joints
// that act on an actor, and ordering its joint channels after its rotation
// order.
#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DESmoothScaleParm.h"

#include <algorithm>

namespace {

// Codes 30 to 35 form two runs of three, one code per axis; ReverseJointsFromGimbals looks in 33
// to 35 first and then in 30 to 32.
bool IsPairJoint(DEParm* p) { return p && p->IsA(80) && p->Code() >= 30 && p->Code() <= 35; }
bool IsSecondary(DEParm* p) { return (p->Flags() & kParmFlipped) != 0; }

}  // namespace

// The candidate takes the centre only when it acts with the changed deformer's actor and its
// primary sits on that same actor. Equal centres return early, which spares the zone
// recalculation.
void copyCenterIfNeeded(DEDeformerParm* candidate, DEDeformerParm* changed) {
  if (!candidate || !changed || !IsPairJoint(candidate)) return;
  DEParm* primary = candidate->PrimaryDeformer();
  if (!candidate->NeedsOtherActor(changed->Actor()) || !primary || primary->Actor() != changed->Actor()) return;
  const float* a = candidate->Center();
  const float* b = changed->Center();
  if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) return;
  candidate->SetCenter(b[0], b[1], b[2]);
  candidate->RecalcZones();
}

void copyFlippedJointInfo(DEDeformerParm* candidate, DEDeformerParm* changed) {
  if (!candidate || !IsPairJoint(candidate) || !changed) return;
  // A pair needs equal codes, no tie to some third deformer, and exactly one half carrying
  // kParmFlipped. Two unflagged halves fail here and can at most share a centre.
  const bool pairable = candidate->Code() == changed->Code() &&
                        (!candidate->PrimaryDeformer() || candidate->PrimaryDeformer() == changed) &&
                        (!changed->PrimaryDeformer() || changed->PrimaryDeformer() == candidate) &&
                        IsSecondary(candidate) != IsSecondary(changed);
  if (pairable && changed->NeedsOtherActor(candidate->Actor())) {
    // A one-sided link copies nothing, and the return below still keeps it from the centre copy.
    if (candidate->NeedsOtherActor(changed->Actor())) candidate->CopyFlippedDataFrom(changed);
    return;
  }
  copyCenterIfNeeded(candidate, changed);
}

void copyFlippedScaleInfo(DEDeformerParm* candidate, DEDeformerParm* changed) {
  if (!candidate || !candidate->IsA(77) || !changed || candidate->Code() != changed->Code()) return;
  DESmoothScaleParm* a = dynamic_cast<DESmoothScaleParm*>(candidate);
  DESmoothScaleParm* b = dynamic_cast<DESmoothScaleParm*>(changed);
  if (!a || !b || a->Axis() != b->Axis()) return;
  if (!changed->NeedsOtherActor(candidate->Actor()) || !candidate->NeedsOtherActor(changed->Actor())) return;
  // With neither half flagged yet, the one on the ancestor actor becomes the flipped half, which
  // may be the changed one. This is settled before the copy, so the data moves between halves
  // whose roles are set. A flag already present on either half is left alone.
  if (!IsSecondary(candidate) && !IsSecondary(changed)) {
    if (candidate->Actor() && candidate->Actor()->IsAncestorOf(changed->Actor()))
      candidate->SetFlags(candidate->Flags() | kParmFlipped);
    else if (changed->Actor() && changed->Actor()->IsAncestorOf(candidate->Actor()))
      changed->SetFlags(changed->Flags() | kParmFlipped);
  }
  candidate->CopyFlippedDataFrom(changed);
}

namespace {

// The kind test is what makes the static_cast valid, so callbacks get neither null nor another
// kind of channel.
template <typename F>
void ForEachDeformer(DEActor3D* actor, F f) {
  if (!actor) return;
  for (long i = 0; i < actor->NumParms(); ++i) {
    DEParm* p = actor->Parms().GetAt(static_cast<int>(i));
    if (p && p->IsA(DESceneObject::kDeformerParmKind)) f(static_cast<DEDeformerParm*>(p));
  }
}

}  // namespace

void actorCopyFlippedJointInfo(DEActor3D* actor, DEDeformerParm* changed) {
  ForEachDeformer(actor, [changed](DEDeformerParm* p) { copyFlippedJointInfo(p, changed); });
}

void actorCopyFlippedScaleInfo(DEActor3D* actor, DEDeformerParm* changed) {
  ForEachDeformer(actor, [changed](DEDeformerParm* p) { copyFlippedScaleInfo(p, changed); });
}

void actorCopyFlippedTranInfo(DEActor3D* actor, DEDeformerParm* changed) {
  if (!actor) return;
  for (long i = 0; i < actor->NumParms(); ++i) copyFlippedTranInfo(actor->Parms().GetAt(static_cast<int>(i)), changed);
}

void DEActor3D::RecenterJoints(const VERTEX* centre) {
  if (!fFigure || !centre) return;
  // The whole figure is walked because flipped halves that act on this actor can sit in other
  // actors' channel lists.
  for (long a = 0; a < fFigure->NumActors(); ++a)
    ForEachDeformer(fFigure->ActorAt(a), [this, centre](DEDeformerParm* p) {
      const bool mine = p->Actor() == this && !IsSecondary(p);
      const bool acting = p->NeedsOtherActor(this) && IsSecondary(p);
      if (!mine && !acting) return;
      p->SetCenter(centre->x, centre->y, centre->z);
      p->RecalcZones();
    });
}

void ReverseJointsFromGimbals(DEActor3D* actor) {
  if (!actor) return;
  long order[3];
  DEParm *x = nullptr, *y = nullptr, *z = nullptr;
  actor->GetGimbal(order, &x, &y, &z);
  if (!x || !y || !z) return;
  DEParm* joints[3];
  for (int axis = 0; axis < 3; ++axis) {
    joints[axis] = actor->FindParmByCode(33 + axis);
    // For axis 1, code 34 is tried and then 31. An axis with neither ends the call before any
    // channel has moved.
    if (!joints[axis]) joints[axis] = actor->FindParmByCode(30 + axis);
    if (!joints[axis]) return;
  }
  long p = actor->ParmPosition(joints[0]);
  // Starting from the lowest of the three positions keeps the joints together; with positions 4, 6
  // and 5 they fill 4 to 6. Slot 0 is never a target.
  for (DEParm* j : joints) p = std::min(p, actor->ParmPosition(j));
  if (p < 1) p = 1;
  // The rotation order goes in backwards: order 0, 1, 2 puts joint 2 first and joint 0 last.
  actor->MoveParmTo(joints[order[2]], p);
  actor->MoveParmTo(joints[order[1]], p + 1);
  actor->MoveParmTo(joints[order[0]], p + 2);
}

// An actor counts as its own ancestor here.
bool CheckAncestry(DEActor3D* actor, DEActor3D* other) {
  if (!other) return false;
  for (DEActor3D* a = actor; a; a = a->Parent())
    if (a == other) return true;
  return false;
}

// The search starts at the parent, so the actor's own name doesn't match itself, and the nearest
// ancestor of that name wins.
DEActor3D* DEActor3D::OfChild(const char* name) {
  if (!name) return nullptr;
  for (DEActor3D* a = fParent; a; a = a->Parent())
    if (a->InternalName().Cmp(name) == 0) return a;
  return nullptr;
}
