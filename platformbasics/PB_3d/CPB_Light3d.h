#pragma once

#include <cstdint>

#include "CPB_Point3d.h"

// One light of the software context: directional (types 0, 1), point (2)
// or spot (3), with distance attenuation and a spot cone.
struct CPB_Light3d {
  // The values DefaultLight writes (switch and position left alone).
  void SetDefaults();

  uint32_t mOff;  // 0: switched on (zero bytes make a working light)
  uint32_t mType;
  CPB_Point3d mDirection;      // towards the light
  CPB_Point3d mWorkDirection;  // transformed and normalised
  CPB_Point3d mDiffuse;
  CPB_Point3d mSpecular;
  CPB_Point3d mPosition;
  CPB_Point3d mWorkPosition;
  uint32_t mAttenuation;  // 1: 1/d^2, 2: none, 3: linear min..max, other: 1/d
  float mInvMin, mInvMax, mMin, mMax, mInvMinMax;
  float mSpotStart, mSpotEnd, mInvSpot;
};
