#pragma once

#include "BVoidPtrArray.h"
#include "DEIForceField.h"

// Pushes everything with the same force, whatever the time, place and speed.
class DEUniformField : public DEIForceField {
 public:
  DEUniformField() : DEIForceField(kUniform), fDirection{0.0f, 0.0f, -1.0f}, fMagnitude(1.0f) {}
  // Magnitude := |f|, direction := f / |f|; a zero vector keeps the direction.
  void SetField(const VERTEX* f);
  void SetDirection(const VERTEX& unit) { fDirection = unit; }
  void SetMagnitude(float m) { fMagnitude = m; }
  const VERTEX& Direction() const { return fDirection; }
  float Magnitude() const { return fMagnitude; }
  VERTEX Force(float time, const VERTEX* position, const VERTEX* velocity) override;

 private:
  VERTEX fDirection;
  float fMagnitude;
};

// Pushes inside a cone from its apex along the owner prop's local -Z axis,
// fading to nothing at the cone's surface, limited by a range and roughened
// by noise. The prop's placement and settings are read lazily, on the first
// call at a new frame or after the prop changed.
class DEConeForceField : public DEIForceField {
 public:
  DEConeForceField();
  // The velocity is not used. Reading the prop at a new frame moves the
  // timeline there and back, so one thread at a time.
  VERTEX Force(float time, const VERTEX* position, const VERTEX* velocity) override;
  // The next Force call reads the prop again.
  void Invalidate() { fLastUpdate = -1.0f; }

  float LastUpdate() const { return fLastUpdate; }
  float CosSpread() const { return fCosSpread; }
  float Amplitude() const { return fAmplitude; }
  float Turbulence() const { return fTurbulence; }
  float RangeSquared() const { return fRangeSquared; }
  const VERTEX& Axis() const { return fAxis; }
  const VERTEX& Apex() const { return fApex; }
  // Settings without a prop (tests and callers that place the cone
  // themselves); the field then stays as set until Invalidate.
  void Set(const VERTEX& apex, const VERTEX& axis, float spreadDegrees, float amplitude, float range,
           float turbulence, float time);

 private:
  void Refresh(float time);

  float fLastUpdate;
  float fCosSpread;
  float fAmplitude;
  float fTurbulence;
  float fRangeSquared;
  VERTEX fAxis;
  VERTEX fApex;
  float fMatrix[4][4];
};

// The scene's force fields, in the order they were added; not owned.
class DEForceFieldManager {
 public:
  DEForceFieldManager() : fFields(8) {}
  // Null fires an internal-consistency check and gives false.
  bool AddForceField(DEIForceField* field);
  // Removes the first entry equal to it.
  void RemoveForceField(DEIForceField* field);
  // The sum of every field's force; (0, 0, 0) without fields.
  VERTEX Force(float time, const VERTEX* position, const VERTEX* velocity);
  long NumFields() const { return fFields.GetCount(); }
  DEIForceField* Field(long i) const { return fFields.GetAt(static_cast<int>(i)); }

 private:
  BDynamicArray<DEIForceField*> fFields;
};
