#pragma once

// Owned by the scene; its content belongs to its own subsystem.
class DEHairGrowthGroup {
 public:
  DEHairGrowthGroup() {}
  virtual ~DEHairGrowthGroup() {}
};
