#pragma once

#include "DEProp.h"

class DEHairGrowthGroup;

// A hair prop: the curves of one hair growth group. The group belongs to
// the scene.
class DEHairProp : public DEProp {
 public:
  DEHairProp(ID id, DEScene* scene, DESceneObjectHandler* handler = nullptr) : DEProp(id, scene, handler) {}
  ~DEHairProp() override {}

  DEHairGrowthGroup* GrowthGroup() const { return fGrowthGroup; }
  void SetGrowthGroup(DEHairGrowthGroup* group) { fGrowthGroup = group; }

 private:
  DEHairGrowthGroup* fGrowthGroup = nullptr;
};
