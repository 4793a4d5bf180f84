// The morph-creation brush.
#include "DEMorphCreationModeData.h"

#include "DEActor3D.h"

DEMorphCreationModeData::~DEMorphCreationModeData() {}

bool DEMorphCreationModeData::IsSameMorphEditingObj(DEActor3D* object, DEActor3D* actor) const {
  if (!object || !actor) return false;
  if (object == actor) return true;
  return object->Figure() && object->Figure() == actor->Figure();
}

void DEMorphCreationModeData::SetObjParmMapEntry(DEActor3D* object, DEParm* channel) {
  if (!object) return;
  if (channel)
    fObjParmMap[object] = channel;
  else
    fObjParmMap.erase(object);
}

bool DEMorphCreationModeData::GetObjParmMapEntry(DEActor3D* object, DEParm** channel) const {
  const auto found = fObjParmMap.find(object);
  if (found == fObjParmMap.end()) return false;
  // A channel deleted since is not handed out.
  for (long i = 0; i < object->NumParms(); ++i)
    if (object->Parms().GetAt(static_cast<int>(i)) == found->second) {
      if (channel) *channel = found->second;
      return true;
    }
  return false;
}
