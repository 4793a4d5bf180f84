#pragma once

#include "DESceneObject.h"

// A channel: one animatable value of an actor. This holds the value and
// the type code the scene document reads; keys, limits and value
// operations join it with the channel system.
class DEParm : public DESceneObject {
 public:
  explicit DEParm(ID id = kParmKind) : DESceneObject(id, nullptr, nullptr), fCode(0), fValue(0.0f), fInitValue(0.0f), fActor(nullptr) {}
  ~DEParm() override {}

  long Code() const { return fCode; }
  void SetCode(long code) { fCode = code; }
  DEActor3D* Actor() const { return fActor; }
  void SetActor(DEActor3D* actor) { fActor = actor; }

  virtual void GetValue(float* out) { *out = fValue; }
  virtual void SetValue(float value) { fValue = value; }
  virtual void SetInitValue(float value) { fInitValue = value; }
  float InitValue() const { return fInitValue; }
  virtual void ApplyLimits() {}

 protected:
  long fCode;
  float fValue;
  float fInitValue;
  DEActor3D* fActor;
};
