// Links between actors made of deformer channels, and the tools that apply a
// choice of affected body parts.
#include "DEDeformerLinks.h"

#include <vector>

#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "PB_Assert.h"

namespace {

const char* const kSource = "DEngine/DEJointParm";

// The cast gives null both for a null channel and for one that is no deformer, so callers test a
// single result.
DEDeformerParm* AsDeformer(DEParm* p) { return dynamic_cast<DEDeformerParm*>(p); }

// The channel of each axis that a joint clone or removal takes: the twist,
// else the bend; last rotation axis first.
std::vector<DEDeformerParm*> JointsByAxis(DEActor3D* src) {
  std::vector<DEDeformerParm*> joints;
  long order[3] = {0, 1, 2};
  src->GetGimbal(order);
  for (int k = 2; k >= 0; --k) {
    const long axis = order[k];
    // A value outside 0 to 2 ends the walk instead of being skipped; the channels found so far are
    // still returned.
    if (axis < 0 || axis > 2) break;
    // Channel codes are a base plus the axis: for axis 1 the twist is 34, tried first, and the
    // bend is 31. An axis with neither adds nothing.
    DEParm* p = src->FindItsJointTwistByCode(static_cast<int>(33 + axis));
    if (!p) p = src->FindItsJointTwistByCode(static_cast<int>(30 + axis));
    if (DEDeformerParm* d = AsDeformer(p)) joints.push_back(d);
  }
  return joints;
}

// The channels of a of the family (77 smooth scaling, 88 smooth translation)
// whose first other actor is b.
std::vector<DEParm*> PairHalves(DEActor3D* a, DEActor3D* b, int family) {
  // Matches are gathered into a list of their own, so that a caller can delete them without
  // upsetting an index into the actor's channels.
  std::vector<DEParm*> found;
  for (long i = 0; i < a->NumParms(); ++i) {
    DEParm* p = a->Parms().GetAt(static_cast<int>(i));
    DEDeformerParm* d = AsDeformer(p);
    if (d && p->IsA(static_cast<DESceneObject::ID>(family)) && d->FirstOtherActor() == b) found.push_back(p);
  }
  return found;
}

void RemovePairs(DEActor3D* a, DEActor3D* b, int family) {
  if (!a || !b) return;
  // The two searches are separate: b's channels are looked up after a's matches are deleted, so
  // the second list reflects whatever the first deletions left.
  for (DEParm* p : PairHalves(a, b, family)) a->DeleteParm(p, true);
  for (DEParm* p : PairHalves(b, a, family)) b->DeleteParm(p, true);
}

bool Paired(DEActor3D* a, DEActor3D* b, int family) {
  if (!a || !b) return false;
  // One half is enough, in either direction, so swapping a and b gives the same answer.
  return !PairHalves(a, b, family).empty() || !PairHalves(b, a, family).empty();
}

long FirstAxis(DEActor3D* a) {
  long order[3] = {0, 1, 2};
  a->GetGimbal(order);
  return order[0];
}

// The actor a reference stands for when the tools may link it to the source:
// a body part or plain prop of a figure, not its root, not the source, not
// the deformer's owner.
DEActor3D* Candidate(DEActorRef* ref, DEActor3D* source, DEDeformerParm* deformer) {
  DEActor3D* a = ref ? ref->ActorReferent() : nullptr;
  if (!a || a == source || (deformer && a == deformer->Actor()) || !a->Figure()) return nullptr;
  if (!a->IsA(DESceneObject::kBodyPart) && !a->IsA(static_cast<DESceneObject::ID>(12))) return nullptr;
  if (a == a->Figure()->RootActor()) return nullptr;
  return a;
}

}  // namespace

void DECloneJointsToOtherActor(DEActor3D* src, DEActor3D* dst) {
  if (!src || !dst) return;
  for (DEDeformerParm* d : JointsByAxis(src)) DECloneDeformToOtherActor(d, dst, true);
  // The clones arrive in the rotation order of src, which dst need not share, so the ordering is
  // done once, after the last clone.
  MatchJointsToGimbals(dst);
}

void DERemoveActorJointsOnActor(DEActor3D* src, DEActor3D* other) {
  if (!src || !other) return;
  for (DEDeformerParm* d : JointsByAxis(src)) DERemoveDeformerFromOtherActor(d, other);
}

void DECreateScaleConnections(DEActor3D* a, DEActor3D* b) {
  if (!a || !b) return;
  // The channel is made on the descendant and uses that actor's own first rotation axis. When
  // neither descends from the other, b gets the channel.
  if (a->IsDescendentOf(b))
    a->CreateSmoothScale(static_cast<int>(FirstAxis(a)), b);
  else
    b->CreateSmoothScale(static_cast<int>(FirstAxis(b)), a);
}

void DECreateTranConnections(DEActor3D* a, DEActor3D* b) {
  if (!a || !b) return;
  if (a->IsDescendentOf(b))
    a->CreateSmoothTran(b);
  else
    b->CreateSmoothTran(a);
}

void DERemoveScaleConnections(DEActor3D* a, DEActor3D* b) { RemovePairs(a, b, 77); }
void DERemoveTranConnections(DEActor3D* a, DEActor3D* b) { RemovePairs(a, b, 88); }
bool DEActorIsScaledByActor(DEActor3D* a, DEActor3D* b) { return Paired(a, b, 77); }
bool DEActorIsSmoothTranslatedByActor(DEActor3D* a, DEActor3D* b) { return Paired(a, b, 88); }

// The owner counts as driven at once, and a 77 channel is answered by the pair test. For other
// channels, a must carry a flipped deformer that needs the owner, is tied to d as primary or
// dependent, and has the same code.
bool DEActorIsDrivenByDeformer(DEActor3D* a, DEDeformerParm* d) {
  if (!a || !d) return false;
  DEActor3D* owner = d->Actor();
  if (a == owner) return true;
  if (d->IsA(static_cast<DESceneObject::ID>(77))) return DEActorIsScaledByActor(a, owner);
  for (long i = 0; i < a->NumParms(); ++i) {
    DEParm* p = a->Parms().GetAt(static_cast<int>(i));
    DEDeformerParm* pd = AsDeformer(p);
    if (!pd || p->IsA(static_cast<DESceneObject::ID>(77)) || !(p->Flags() & kParmFlipped) ||
        !pd->NeedsOtherActor(owner))
      continue;
    // The primary link is stored on one side only, and d may be either side, so both directions
    // are tried.
    if (pd->PrimaryDeformer() != d && d->PrimaryDeformer() != p) continue;
    if (p->Code() == d->Code()) return true;
    PB_CallAssert_(kSource, __LINE__);
  }
  return false;
}

int DEChooseAffectedSearch::MatchesActorCriteria(DEActor3D* actor) {
  return actor && (actor->IsA(DESceneObject::kBodyPart) || actor->IsA(static_cast<DESceneObject::ID>(12))) &&
         actor->Figure() == fFigure;
}

long DEMarkIncludableBodyPartsEnumerator::BeginActor(DEActorRef* ref) {
  DEActor3D* a = Candidate(ref, fSource, fDeformer);
  if (!a) return 0;
  // With a deformer its class alone decides and fTranslation is not asked; without one, anything
  // but translation mode means scaling.
  const bool scale = fDeformer ? fDeformer->IsA(static_cast<DESceneObject::ID>(77)) : !fTranslation;
  if (scale) {
    ref->AddMarks(kDEAffectedIncludable);
    if (DEActorIsScaledByActor(a, fSource)) ref->AddMarks(kDEAffectedIncluded);
    return 0;
  }
  // Outside scaling the source's parent is not offered as a choice, yet it can still be marked
  // included below if a link exists.
  if (a != fSource->Parent()) ref->AddMarks(kDEAffectedIncludable);
  const bool driven =
      fTranslation ? DEActorIsSmoothTranslatedByActor(a, fSource) : DEActorIsDrivenByDeformer(a, fDeformer);
  if (driven) ref->AddMarks(kDEAffectedIncluded);
  return 0;
}

// Compares the included mark with the link that really exists and acts only where they differ, so
// a second run over settled references changes nothing.
long DEUpdateNewlyIncludedBodyPartsEnumerator::BeginActor(DEActorRef* ref) {
  DEActor3D* a = Candidate(ref, fSource, fDeformer);
  if (!a) return 0;
  // With a deformer the actor to link or unlink is the channel's owner, which need not be the
  // source.
  DEActor3D* moving = fDeformer ? fDeformer->Actor() : fSource;
  const bool connected = fTranslation ? DEActorIsSmoothTranslatedByActor(a, fSource)
                         : fDeformer  ? DEActorIsDrivenByDeformer(a, fDeformer)
                                      : DEActorIsScaledByActor(a, fSource);
  const bool included = ref->HasMark(kDEAffectedIncluded);
  if (!connected && included) {
    if (fTranslation) {
      if (moving->IsDescendentOf(a))
        moving->CreateSmoothTran(a);
      else
        a->CreateSmoothTran(moving);
    } else if (fDeformer) {
      // This clones every joint channel that JointsByAxis finds on the source, not just the chosen
      // deformer.
      DECloneJointsToOtherActor(fSource, a);
    } else {
      // The descendant gets the scale channel; if neither actor descends from the other, a does.
      DEActor3D* lower = fSource->IsDescendentOf(a) ? fSource : a;
      DEActor3D* upper = lower == fSource ? a : fSource;
      lower->CreateSmoothScale(static_cast<int>(FirstAxis(lower)), upper);
    }
  } else if (connected && !included) {
    // A 77 deformer falls through to the last branch, because its link is a scale pair and not a
    // set of joint clones.
    if (fTranslation)
      DERemoveTranConnections(moving, a);
    else if (fDeformer && !fDeformer->IsA(static_cast<DESceneObject::ID>(77)))
      DERemoveActorJointsOnActor(fSource, a);
    else
      DERemoveScaleConnections(moving, a);
  }
  return 0;
}
