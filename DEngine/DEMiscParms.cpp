// Bulge, point-at, constraint, visibility, geometry, face-module and value
// channels.
#include "DEMiscParms.h"

#include "DEActor3D.h"
#include "DEJointZoneActor.h"
#include "DEChannelWriters.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEInkyChain.h"
#include "DEScene.h"
#include "DETaperParm.h"
#include "DEValueOperation.h"
#include "PB_Assert.h"

namespace {

const char kSource[] = "DEMiscParms.cpp";

// The scene's "something was shown or hidden" change bit.
constexpr uint64_t kDisplayChanged = 0x80000;

}  // namespace

// ---------------------------------------------------------------------------
// bulge

DEBulgeParm::~DEBulgeParm() {
  if (fJoint) fJoint->RemoveDependent(this);
}

void DEBulgeParm::DeletingProvider(BDependentProvider* p) {
  // Clears the pointer but keeps fJointName, which lets JointParm() look the joint up again later.
  if (p && p == static_cast<BDependentProvider*>(fJoint)) fJoint = nullptr;
  DEParm::DeletingProvider(p);
}

void DEBulgeParm::IParm(const char* name, int tagIn, int code, DEActor3D* a, int flagsIn) {
  DEParm::IParm(name, tagIn, code, a, flagsIn);
  // Set after the base initialisation, so that these scales are the ones that stand.
  SetTrackingScale(0.0002f);
  SetInitTrackingScale(0.0002f);
}

// Moves the dependency link from the old joint to the new one and records the new name. Null
// unbinds but leaves the stored name; the same joint again returns early, so it is not linked
// twice.
void DEBulgeParm::SetJointParm(DEJointParm* joint) {
  if (joint == fJoint) return;
  if (fJoint) fJoint->RemoveDependent(this);
  fJoint = joint;
  if (joint) {
    fJointName = joint->GetInternalName();
    joint->AddDependent(this);
  }
}

// A bound joint wins over the stored name. Otherwise the name is looked up among the channels of
// this channel's own actor, and a hit is bound through SetJointParm so that later calls skip the
// search. A channel of that name which is not a joint counts as not found.
DEJointParm* DEBulgeParm::JointParm() {
  if (fJoint) return fJoint;
  if (fJointName.IsEmpty() || !actor) {
    PB_CallAssert_(kSource, __LINE__);
    return nullptr;
  }
  DEJointParm* found = dynamic_cast<DEJointParm*>(actor->FindParmByInternalName(fJointName.c_str()));
  if (!found) {
    PB_CallAssert_(kSource, __LINE__);
    return nullptr;
  }
  SetJointParm(found);
  return fJoint;
}

void DEBulgeParm::DoFunction(float) {
  if (DEJointParm* joint = JointParm()) {
    float v = 0.0f;
    GetValue(&v);
    // The type code tells the joint which of its bulges takes the value.
    joint->SetBulgeValueByCode(v, typeCode);
  }
}

void DEBulgeParm::DoSave(BFile* file) { DEWriteChannelEntry(file, this); }

// ---------------------------------------------------------------------------
// point-at and constraint

DETargetHolderParm::~DETargetHolderParm() {
  if (fTarget) fTarget->RemoveDependent(this);
}

void DETargetHolderParm::DeletingProvider(BDependentProvider* p) {
  if (p && p == static_cast<BDependentProvider*>(fTarget)) fTarget = nullptr;
  DEParm::DeletingProvider(p);
}

void DETargetHolderParm::LinkTarget(DEActor3D* a) {
  // Linking the same actor again must not drop the link to it, hence the second test.
  if (fTarget && fTarget != a) fTarget->RemoveDependent(this);
  fTarget = a;
  if (a) a->AddDependent(this);
}

void DETargetHolderParm::DoFunction(float) {
  float unused = 0.0f;
  // The number is discarded; the call is made for what reading the value sets off.
  GetValue(&unused);
  DEParm::DoFunction(1.0f);
}

void DETargetHolderParm::DoSave(BFile* file) { DEWriteChannelEntry(file, this); }

void DEPointAtParm::SetTargetActor(DEActor3D* a) {
  LinkTarget(a);
  SetHidden(a == nullptr);
}

void DEConstraintParm::SetTargetActor(DEActor3D* a) {
  LinkTarget(a);
  if (a && actor) a->AddDependent(actor);
}

// A grouping object stands for its parent, one level up. The answer is true when the resulting
// actor belongs to a chain that is switched on and is without an IK goal; no target, no parent or
// no chain gives false.
bool DEConstraintParm::WantsPostIK() {
  DEActor3D* a = fTarget;
  if (!a) return false;
  if (a->IsA(DESceneObject::kGroupingObject)) a = a->Parent();
  if (!a) return false;
  DEInkyChain* chain = a->IKChain();
  return chain && chain->GetOnOff() && !a->IKGoal();
}

// ---------------------------------------------------------------------------
// visibility, geometry, value

void DEVisibilityParm::DoFunction(float) {
  // A disabled channel leaves the display as it is and skips the base call too.
  if (flags & kParmDisabled) return;
  float v = 0.0f;
  GetValue(&v);
  if (actor && !DEActor3D::sIgnoreVisibilityParm) {
    const bool show = v > 0.5f;
    DEFigure* figure = actor->Figure();
    // On a figure's root the channel governs the whole figure, and the actor's own switch is not
    // touched here.
    if (figure && figure->RootActor() == actor) {
      // Compared first, so that the change flag is raised for a real change and not on every
      // evaluation.
      if (show != figure->DisplayOn()) {
        figure->SetDisplay(show);
        if (actor->Scene()) actor->Scene()->SetChangeFlag(kDisplayChanged);
      }
    } else if (show != actor->GetOnOff()) {
      actor->SetOnOff(show, true, true);
      if (actor->Scene()) actor->Scene()->SetChangeFlag(kDisplayChanged);
    }
  }
  DEParm::DoFunction(1.0f);
}

void DEVisibilityParm::DoSave(BFile* file) { DEWriteChannelEntry(file, this); }

void DEGeomChanParm::DoFunction(float) {
  const long n = actor ? actor->NumAltGeoms() : 0;
  // The limits follow the current number of alternates and are set before the value is read. With
  // 3 alternates the range is 0 to 3, and a value of 2.7 picks 2 because the cast cuts off the
  // fraction.
  SetMinValue(0.0f);
  SetMaxValue(static_cast<float>(n));
  flags |= kParmForceLimits;
  float v = 0.0f;
  GetValue(&v);
  if (n > 0) actor->UseAlternateGeom(static_cast<int>(v));
  DEParm::DoFunction(1.0f);
}

// Clamps before storing: with an active maximum of 3, setting 5 stores 3. A limit that is not in
// use is ignored.
void DEGeomChanParm::SetValue(float v) {
  if (useMin && v < minValue)
    DEParm::SetValue(minValue);
  else if (useMax && v > maxValue)
    DEParm::SetValue(maxValue);
  else
    DEParm::SetValue(v);
}

void DEGeomChanParm::DoSave(BFile* file) { DEWriteChannelEntry(file, this); }

namespace {

DECapsuleZoneActor* CapsuleOf(DEActor3D* a) {
  return a && a->IsA(DESceneObject::kCapsuleZoneActor) ? dynamic_cast<DECapsuleZoneActor*>(a) : nullptr;
}

}  // namespace

// Writes to out only when the channel is enabled, sits on a capsule zone actor and has a sub-type
// from 1 to 6. In other cases out keeps its old content, so callers should initialise it.
void DECapsuleZoneModifierParm::GetValue(float* out) {
  if (!out || (flags & kParmDisabled)) return;
  float unused = 0.0f;
  DEParm::GetValue(&unused);
  DECapsuleZoneActor* zone = CapsuleOf(actor);
  // Sub-types count from 1 and dimensions from 0: sub-type 3 reads dimension 2. The initial
  // sub-type 0 matches none.
  if (zone && fSubType >= 1 && fSubType <= 6) *out = zone->Dimension(fSubType - 1);
}

// The number goes to the zone and not into the channel, whose base SetValue is not called;
// GetValue reads it back from there.
void DECapsuleZoneModifierParm::SetValue(float v) {
  if (flags & kParmDisabled) return;
  float unused = 0.0f;
  DEParm::GetValue(&unused);
  if (DECapsuleZoneActor* zone = CapsuleOf(actor))
    if (fSubType >= 1 && fSubType <= 6) zone->SetDimension(fSubType - 1, v, true);
}

void DEValueParm::DoFunction(float) {
  float unused = 0.0f;
  GetValue(&unused);
  DEParm::DoFunction(1.0f);
}

void DEValueParm::DoSave(BFile* file) { DEWriteChannelEntry(file, this); }

bool DEValueParm::HasNonTargetDependents() {
  if (!Actor()) return false;
  BDynamicArray<DEValueOperation*> ops;
  GetDependentValueOpList(ops);
  for (long i = 0; i < ops.GetCount(); ++i) {
    DEValueOperation* op = ops.GetAt(static_cast<int>(i));
    // One driven channel that is not a morph target settles the answer; operations without a
    // channel are passed over.
    if (op && op->Parm() && !op->Parm()->IsA(DESceneObject::kTargetParm)) return true;
  }
  return false;
}

// The caller receives a newly allocated channel, or null for an id not listed. For the classes
// declared in this header, the case number must equal the id the constructor passes on.
DEParm* DENewMiscParm(int id) {
  switch (id) {
    case 57:
      return new DETaperXParm();
    case 58:
      return new DETaperYParm();
    case 59:
      return new DETaperZParm();
    case 160:
      return new DEBulgeParm();
    case 112:
      return new DEPointAtParm();
    case 159:
      return new DEConstraintParm();
    case 157:
      return new DEVisibilityParm();
    case 48:
      return new DEGeomChanParm();
    case 158:
      return new DECapsuleZoneModifierParm();
    case 146:
      return new DEFaceModuleParm();
    case 111:
      return new DEValueParm();
    default:
      return nullptr;
  }
}
