#pragma once

#include "BString.h"
#include "DEParm.h"

class DEJointParm;

// Hands its value to one bulge of a joint (codes 112 left positive, 113
// right positive, 114 left negative, 115 right negative). The joint is
// bound by name on first use and again after it went away.
class DEBulgeParm : public DEParm {
 public:
  DEBulgeParm() : DEParm(static_cast<ID>(160)), fJoint(nullptr) {}
  ~DEBulgeParm() override;
  void DeletingProvider(BDependentProvider* p) override;
  void IParm(const char* name, int tag, int typeCode, DEActor3D* actor, int flags) override;
  void DoFunction(float weight) override;
  float IdentityValue() override { return 1.0f; }
  bool CanBeSetToIdentity() override { return false; }
  void DoSave(BFile* file) override;
  // The joint channel; null when no joint of the stored name exists.
  DEJointParm* JointParm();
  void SetJointParm(DEJointParm* joint);
  const BString& JointParmName() const { return fJointName; }
  void SetJointParmName(const char* name) { fJointName = name ? name : ""; }

 private:
  DEJointParm* fJoint;
  BString fJointName;
};

// A channel that holds a target actor for the transform pass (point-at and
// constraint channels). The target is a dependency link: deleting it
// clears the field.
class DETargetHolderParm : public DEParm {
 public:
  explicit DETargetHolderParm(ID id) : DEParm(id), fTarget(nullptr) {}
  ~DETargetHolderParm() override;
  void DeletingProvider(BDependentProvider* p) override;
  // Reads the value, so that value operations and dependencies run.
  void DoFunction(float weight) override;
  float IdentityValue() override { return 0.0f; }
  bool CanBeSetToIdentity() override { return true; }
  void DoSave(BFile* file) override;
  bool NeedsActor(DEActor3D* a) override { return a && a == fTarget; }
  bool IsUserDeletable() override { return true; }
  DEActor3D* TargetActor() const { return fTarget; }

 protected:
  // Drops the link to the old target and links a (may be null).
  void LinkTarget(DEActor3D* a);
  DEActor3D* fTarget;
};

// Aims its actor at a target actor; the aiming itself is the transform
// pass's. Hidden exactly while it has no target.
class DEPointAtParm : public DETargetHolderParm {
 public:
  DEPointAtParm() : DETargetHolderParm(static_cast<ID>(112)) {}
  void SetTargetActor(DEActor3D* a);
};

// Holds its actor to a target actor; the constraint is applied by the
// transform pass and the actor.
class DEConstraintParm : public DETargetHolderParm {
 public:
  DEConstraintParm() : DETargetHolderParm(static_cast<ID>(159)) {}
  void SetTargetActor(DEActor3D* a);
  // Whether the constraint is applied after the inverse-kinematics solve.
  bool WantsPostIK();
};

// Switches its actor (or, on a figure's root actor, the figure) on above
// 0.5 and off at or below it.
class DEVisibilityParm : public DEParm {
 public:
  DEVisibilityParm() : DEParm(static_cast<ID>(157)) {}
  void DoFunction(float weight) override;
  void DoSave(BFile* file) override;
};

// Picks one of its actor's alternate geometries (0: the actor's own).
class DEGeomChanParm : public DEParm {
 public:
  DEGeomChanParm() : DEParm(static_cast<ID>(48)) {}
  void DoFunction(float weight) override;
  void SetValue(float v) override;
  void DoSave(BFile* file) override;
};

// Reads and writes one dimension of the capsule zone actor that owns it;
// it has no keys, no effect while posing and no text in scene files.
// Sub-types: 1 right cylinder length, 2 left cylinder length, 3 right cap
// radius, 4 left cap radius, 5 right cylinder radius, 6 left cylinder
// radius.
class DECapsuleZoneModifierParm : public DEParm {
 public:
  DECapsuleZoneModifierParm() : DEParm(static_cast<ID>(158)), fSubType(0) {}
  void DoFunction(float) override {}
  void SetValue(float v) override;
  void GetValue(float* out) override;
  void DoSave(BFile*) override {}
  void AddKey(int) override {}
  int SubType() const { return fSubType; }
  void SetSubType(int t) { fSubType = t; }

 private:
  int32_t fSubType;
};

// Accepted from scene files and never written back; it does nothing.
class DEFaceModuleParm : public DEParm {
 public:
  DEFaceModuleParm() : DEParm(static_cast<ID>(146)) {}
  void DoFunction(float) override {}
  void SetValue(float) override {}
  void GetValue(float*) override {}
  void DoSave(BFile*) override {}
};

// A free dial that drives other channels through their value operations.
class DEValueParm : public DEParm {
 public:
  DEValueParm() : DEParm(static_cast<ID>(111)) {}
  void DoFunction(float weight) override;
  void DoSave(BFile* file) override;
  bool IsUserDeletable() override { return true; }
  // Whether the channel (on an actor) drives a channel other than a morph
  // target through that channel's value operations.
  bool HasNonTargetDependents();
};

// The taper, bulge, point-at, constraint, visibility, geometry, capsule-zone,
// face-module or value channel of an object id (57-59, 160, 112, 159, 157,
// 48, 158, 146, 111); null otherwise.
DEParm* DENewMiscParm(int id);
