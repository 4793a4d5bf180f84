// Alternate geometries of an actor, switched under one process-wide lock.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "BFileSearch.h"
#include "DEActor3D.h"
#include "DEGeomHandler.h"
#include "DEParm.h"
#include "GEOM.h"
#include "PB_Assert.h"

namespace {

const char* const kSource = "DEngine/DEActorAltGeom";
constexpr int kGeomSwitchCode = 43;

std::recursive_mutex& AltGeomSect() {
  static std::recursive_mutex sect;
  return sect;
}

// A record's geometry goes back to the cache, or is deleted when the cache
// does not hold it.
void ReleaseRecordGeom(ALTERNATE_ACTOR_GEOM* record) {
  if (!record->geom) return;
  if (!gGeomHandler || !gGeomHandler->DecrementUseOfGeom(record->geom)) GEOM_Free(record->geom);
  record->geom = nullptr;
}

}  // namespace

ALTERNATE_ACTOR_GEOM* DEActor3D::FindAltGeomByInternalName(const char* name) {
  if (!name) return nullptr;
  for (ALTERNATE_ACTOR_GEOM* r : fAltGeoms)
    if (strcmp(r->internalName, name) == 0) return r;
  return nullptr;
}

void DEActor3D::AddAltGeom(ALTERNATE_ACTOR_GEOM* record) {
  if (!record) return;
  fAltGeoms.push_back(record);
  if (DEParm* sw = FindParmByCode(kGeomSwitchCode)) sw->SetMaxValue(static_cast<float>(fAltGeoms.size()));
}

void DEActor3D::DeleteAltGeomByInternalName(const char* name) {
  if (!name) return;
  for (size_t i = fAltGeoms.size(); i > 0; --i) {
    ALTERNATE_ACTOR_GEOM* r = fAltGeoms[i - 1];
    if (strcmp(r->internalName, name) != 0) continue;
    // The current index names a position in the list: a shown record gone
    // gives the actor its own mesh back (not the gone one's, under the
    // number of the record after it), and one gone before it moves it down.
    const int position = static_cast<int>(i);
    if (position == fCurAltGeom)
      UseAlternateGeom(0);
    else if (position < fCurAltGeom)
      --fCurAltGeom;
    if (r->geom && r->geom != fGeom) ReleaseRecordGeom(r);
    fAltGeoms.erase(fAltGeoms.begin() + static_cast<long>(i - 1));
    free(r);
  }
}

void DEActor3D::FreeAltGeoms() {
  for (ALTERNATE_ACTOR_GEOM* r : fAltGeoms) {
    if (r->geom && r->geom != fGeom) ReleaseRecordGeom(r);
    free(r);
  }
  fAltGeoms.clear();
  // The saved own mesh holds a use of its own even when an alternate record
  // of its file shows that very mesh: that use goes back, the shown one
  // stays with the actor.
  if (fSavedDefaultGeom && fSavedDefaultGeom != fGeom)
    ReleaseGeom(fSavedDefaultGeom);
  else if (fSavedDefaultGeom && gGeomHandler)
    gGeomHandler->DecrementUseOfGeom(fSavedDefaultGeom);
  fSavedDefaultGeom = nullptr;
}

void DEActor3D::UseAlternateGeom(int index) {
  if (!gGeomHandler) PB_CallAssert_(kSource, __LINE__);
  // Shows a mesh of which a use was just taken for this actor. The mesh
  // already shown (two records naming one file, or a record naming the file
  // of the actor's own cached mesh) holds a use of it already: the one just
  // taken goes back, or the mesh would stay cached, marked shared, after
  // every actor let go of it.
  const auto showTaken = [this](GEOM* geom, VERTEX* offset) {
    const bool shown = geom && geom == fGeom;
    SetGeom(geom, offset, true, nullptr);
    if (shown && gGeomHandler) gGeomHandler->DecrementUseOfGeom(geom);
  };
  if (index < 1) index = 0;
  if (index == fCurAltGeom) return;
  // The actor block keeps describing the actor's own geometry.
  const int storageKind = fStorageKind;
  const int64_t storageOffset = fStorageOffset;
  const BString storageName = fStorageName;
  const VERTEX geomOffset = fGeomOffset;
  std::lock_guard<std::recursive_mutex> lock(AltGeomSect());
  const int shownBefore = fCurAltGeom;
  if (index == 0) {
    if (fSavedDefaultGeom) {
      VERTEX offset = fGeomOffset;
      GEOM* own = fSavedDefaultGeom;
      fSavedDefaultGeom = nullptr;
      showTaken(own, &offset);
      fCurAltGeom = 0;
    }
  } else {
    ALTERNATE_ACTOR_GEOM* record = AltGeomAt(index);
    if (record && record->objFile[0]) {
      if (fCurAltGeom == 0 && !fSavedDefaultGeom && fGeom) {
        if (gGeomHandler && gGeomHandler->IncrementUseOfGeom(fGeom))
          fSavedDefaultGeom = fGeom;
        else
          fSavedDefaultGeom = GEOM_Copy(fGeom, 0);
      }
      GEOM* found = nullptr;
      if (gGeomHandler && gGeomHandler->LoadOneGeomFromObjFile(record->objFile, false))
        found = gGeomHandler->FindGeomByNameAndType(record->objFile, 0, 0, true, true, record->objFile,
                                                    gDefaultVolumeRefNum, gDefaultDirID);
      showTaken(found, nullptr);
      fCurAltGeom = index;
      if (found) {
        BString where;
        if (BFileSearch::CheckFileFound(BString(record->objFile), where, false) && !where.empty()) {
          strncpy(record->objFile, where.c_str(), sizeof(record->objFile) - 1);
          record->objFile[sizeof(record->objFile) - 1] = '\0';
        }
      }
    }
  }
  fStorageKind = storageKind;
  fStorageOffset = storageOffset;
  fStorageName = storageName;
  if (index == 0) fGeomOffset = geomOffset;
  // The weld pairs name vertices by number: those of this actor to its
  // neighbours, and those of the actors welded to it, are found again on
  // the mesh now shown, or the seams would be closed with other vertices.
  if (fCurAltGeom != shownBefore) UpdateActorWeldGoalsAll(this);
}
