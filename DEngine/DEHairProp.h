#pragma once

#include <cstdint>

#include "BArray.h"
#include "DEProp.h"

class DEHairGrowthGroup;

// What a hair prop keeps of one strand: eight 32-bit fields, the last
// three of which are a point (the strand's root on the skin it grew from,
// in scene units).
struct DEPerHairData {
  int32_t face = 0;
  int32_t flags = 0;
  float u = 0.0f;
  float v = 0.0f;
  float length = 0.0f;
  float point[3] = {0.0f, 0.0f, 0.0f};
};
static_assert(sizeof(DEPerHairData) == 32, "eight 32-bit fields a strand");

// A hair prop (object kind 23): the curves of one hair growth group. Its
// mesh holds one line element per strand, the strands' points one after
// the other in element order. The group belongs to the scene.
class DEHairProp : public DEProp {
 public:
  DEHairProp(ID id, DEScene* scene, DESceneObjectHandler* handler = nullptr) : DEProp(id, scene, handler) {}
  ~DEHairProp() override {}

  DEHairGrowthGroup* GrowthGroup() const { return fGrowthGroup; }
  void SetGrowthGroup(DEHairGrowthGroup* group) { fGrowthGroup = group; }
  // One record per strand, in element order (may hold fewer than the mesh
  // has strands).
  BArray<DEPerHairData>& PerHairData() { return fPerHairData; }

 private:
  DEHairGrowthGroup* fGrowthGroup = nullptr;
  BArray<DEPerHairData> fPerHairData;
};
