#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "BBitArray.h"
#include "BString.h"
#include "BStitchProperties.h"
#include "BVertGroupProperty.h"
#include "BVertex.h"

// A named vertex group of an actor with its cloth settings, which the actor
// owns (the group only points at them).
struct DEActorVertsGroup {
  std::unique_ptr<BVertGroupProperty> group;
  std::unique_ptr<BStitchProperties> stitch;
};

// Settings of deformer and zone props, for which this engine has no classes of their own: what an actor
// block gave them, kept so that nothing of the actor is lost. Actor
// references are kept by internal name.
struct DEActorKeptData {
  // base, deformer and zone props
  BString deformerProp;
  int32_t waveType = 0;
  int32_t alongNormals = 0;
  unsigned char transformPerVertex = 0;
  BString zoneMap;
  bool usesWeightMap = false;
  std::vector<std::pair<float, float>> falloffPoints;
  bool falloffReady = false;
  std::vector<BString> zoneGroups;
  bool usingGroups = false;
  bool geometryBuilt = false;
  // the channel morph editing works on
  BString morphEditingParm;
};
