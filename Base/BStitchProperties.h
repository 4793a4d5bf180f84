#pragma once

#include <cstdint>

// Cloth settings of a vertex group, as the scene file's
// "stitchVertsGroupProperties" block gives them. The cloth data owns the
// record; a vertex group only points to it. The field order is the record's
// stored layout. A new record holds the cloth defaults.
struct BStitchProperties {
  float uBendResistance = 5.0f;
  float uStretchResistance = 50.0f;
  float vStretchResistance = 50.0f;
  float shearResistance = 50.0f;
  float uScale = 1.0f;
  float vScale = 1.0f;
  float density = 0.005f;
  float thickness = 0.0f;
  float airDamping = 0.02f;
  float dynamicFriction = 0.1f;
  float staticFriction = 0.5f;
  float frictionVelocityCutoff = 30.0f;
  float clothClothForce = 1.0f;
  float reserved1 = 1.0f;  // not in the scene file
  float reserved2 = 1.0f;  // not in the scene file
  float springResistance = 5000.0f;
  float uBendRate = 0.0f;
  float vBendRate = 0.0f;
  float clothClothFriction = 0.0f;
  float dampingStretch = 0.1f;
  float vBendResistance = 5.0f;
  uint8_t frictionFromSolid = 0;
  uint8_t anisotropic = 0;
  uint8_t reservedBytes[2] = {0, 0};  // not in the scene file
  int32_t edgeSprings = 0;
};
