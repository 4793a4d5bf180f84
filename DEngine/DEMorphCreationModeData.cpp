// The morph-creation brush.
#include "DEMorphCreationModeData.h"

#include <iterator>
#include <map>
#include <utility>

#include "DEActor3D.h"

namespace {

// The morph editing channel of each object, per brush. Made once and never
// freed: actors forget their entries when they go, whenever that is.
using ObjParmEntries = std::map<std::pair<DEActor3D*, const DEMorphCreationModeData*>, DEParm*>;
ObjParmEntries& Entries() {
  static ObjParmEntries* entries = new ObjParmEntries;
  return *entries;
}

}  // namespace

DEMorphCreationModeData::~DEMorphCreationModeData() {
  ObjParmEntries& all = Entries();
  for (auto it = all.begin(); it != all.end();) it = it->first.second == this ? all.erase(it) : std::next(it);
}

bool DEMorphCreationModeData::IsSameMorphEditingObj(DEActor3D* object, DEActor3D* actor) const {
  if (!object || !actor) return false;
  if (object == actor) return true;
  return object->Figure() && object->Figure() == actor->Figure();
}


void DEMorphCreationModeData::SetObjParmMapEntry(DEActor3D* object, DEParm* channel) {
  if (!object) return;
  if (channel)
    Entries()[{object, this}] = channel;
  else
    Entries().erase({object, this});
}

bool DEMorphCreationModeData::GetObjParmMapEntry(DEActor3D* object, DEParm** channel) const {
  const ObjParmEntries& all = Entries();
  const auto found = all.find({object, this});
  if (found == all.end()) return false;
  // A channel deleted since is not handed out.
  for (long i = 0; i < object->NumParms(); ++i)
    if (object->Parms().GetAt(static_cast<int>(i)) == found->second) {
      if (channel) *channel = found->second;
      return true;
    }
  return false;
}

void DEMorphCreationModeData::ForgetObject(DEActor3D* object) {
  ObjParmEntries& all = Entries();
  auto it = all.lower_bound({object, nullptr});
  while (it != all.end() && it->first.first == object) it = all.erase(it);
}
