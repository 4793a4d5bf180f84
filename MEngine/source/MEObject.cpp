#include "MEObject.h"

#include "MEGeom.h"

MEObject::MEObject()
    : fBaseGeomBorrowed(true),
      fGeom(nullptr),
      fLevelGeoms(8, 4),
      fFlags(kVisible | kSubdivPending),
      fSubdivLevel(0),
      fPrepareCount(0) {
  fLevelGeoms.Append(nullptr);
}

MEObject::~MEObject() {
  for (long i = 0; i < fLevelGeoms.fCount; ++i) {
    delete fLevelGeoms.fItems[i];
    fLevelGeoms.fItems[i] = nullptr;
  }
  if (!fBaseGeomBorrowed) delete fGeom;
  fGeom = nullptr;
}

int MEObject::SetGeom(MEGeom* geom, bool clone) {
  if (geom == fGeom) return 0;
  if (!fBaseGeomBorrowed) delete fGeom;
  fGeom = nullptr;
  if (geom && clone) {
    fGeom = geom->Clone(true);
    fBaseGeomBorrowed = false;
    if (!fGeom) return -1;
  } else {
    fGeom = geom;
    fBaseGeomBorrowed = true;
  }
  fFlags |= kChanged | kSilhouetteDirty;
  return 0;
}

void MEObject::AdoptGeom(MEGeom* geom) {
  if (SetGeom(geom, false) == 0 && geom) fBaseGeomBorrowed = false;
}
