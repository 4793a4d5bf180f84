#pragma once

#include "BString.h"
#include "DEParm.h"

class DEBulletConstraint;

// The strength of a physics constraint as a channel of the body's actor. Its
// internal name is the constraint's internal name; the "physicsConstraint"
// channel block keeps the name of the constraint it is linked with.
class DEBulletConstraintParm : public DEParm {
 public:
  DEBulletConstraintParm() : DEParm(static_cast<ID>(161)), fConstraint(nullptr) {}
  ~DEBulletConstraintParm() override;

  DEBulletConstraint* Constraint() const { return fConstraint; }
  void SetConstraint(DEBulletConstraint* c) { fConstraint = c; }
  // The value, never below 0, becomes the linked constraint's strength.
  void DoFunction(float weight) override;
  bool CanBeSetToIdentity() override { return false; }
  float DisplayScale() override { return 1.0f; }

  BString fConstraintName;

 private:
  DEBulletConstraint* fConstraint;
};
