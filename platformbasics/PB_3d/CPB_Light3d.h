#pragma once

#include <cstdint>

#include "CPB_Point3d.h"

class CPB_Matrix3d;

// A colour of three integer channels (multiplied directly by the light).
struct CPB_Color3d {
  int32_t r, g, b;
};

// One light of the software context: directional (types 0, 1), point (2)
// or spot (3), with distance attenuation and a spot cone.
struct CPB_Light3d {
  // The values DefaultLight writes (switch and position left alone).
  void SetDefaults();
  // Direction (and for point and spot lights the position) into the space
  // of a normalised object matrix; fills the 8.8 copies.
  void TransformLight(CPB_Matrix3d* m);
  // Attenuation of a positional light at point p; `toLight` gets the
  // vector from p to the light. Returns 1 / distance (0 when the light
  // gives nothing there).
  float EvaluateSpotVector(CPB_Point3d& toLight, float& attenuation, CPB_Point3d const& p) const;

  uint32_t mOff;  // 0: switched on (zero bytes make a working light)
  uint32_t mType;
  CPB_Point3d mDirection;      // towards the light
  CPB_Point3d mWorkDirection;  // transformed and normalised
  int32_t mFixed[9];           // 8.8 copies: work direction, diffuse, specular
  CPB_Point3d mDiffuse;
  CPB_Point3d mSpecular;
  CPB_Point3d mPosition;
  CPB_Point3d mWorkPosition;
  uint32_t mAttenuation;  // 1: 1/d^2, 2: none, 3: linear min..max, other: 1/d
  float mInvMin, mInvMax, mMin, mMax, mInvMinMax;
  float mSpotStart, mSpotEnd, mInvSpot;
};
