// The morph-creation brush.
#include "DEMorphCreationModeData.h"

#include "DEActor3D.h"

DEMorphCreationModeData::~DEMorphCreationModeData() {}

bool DEMorphCreationModeData::IsSameMorphEditingObj(DEActor3D* object, DEActor3D* actor) const {
  if (!object || !actor) return false;
  if (object == actor) return true;
  return object->Figure() && object->Figure() == actor->Figure();
}
