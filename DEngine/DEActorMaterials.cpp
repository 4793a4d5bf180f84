// Materials of an actor that owns them: lookups by name, a new draw-engine
// material for a mesh material, and the material-modified state that makes
// the drawing code rebind and re-sort.
#include <cstring>

#include "BGeomMaterial.h"
#include "GEOM.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "MEGeom.h"
#include "MEMaterial.h"
#include "MEObject.h"
#include "PB_Assert.h"

MEMaterial* DEActor3D::FindMaterialByInternalName(const char* name) const {
  if (!name) return nullptr;
  for (const auto& m : fOwnMaterials)
    if (!m->InternalName().IsEmpty() && strcmp(m->InternalName().c_str(), name) == 0) return m.get();
  return nullptr;
}

bool DEActor3D::FindMaterial(BGeomMaterial* meshMaterial, MEMaterial** out) const {
  if (out) *out = nullptr;
  if (!meshMaterial || !meshMaterial->Name() || !*meshMaterial->Name()) return false;
  MEMaterial* found = FindMaterialByInternalName(meshMaterial->Name());
  if (out) *out = found;
  return found != nullptr;
}

void DEActor3D::RemoveOwnMaterial(MEMaterial* material) {
  for (auto it = fOwnMaterials.begin(); it != fOwnMaterials.end(); ++it)
    if (it->get() == material) {
      fOwnMaterials.erase(it);
      return;
    }
}

void DEActor3D::AddMaterial(BGeomMaterial* meshMaterial) {
  if (!meshMaterial) {
    PB_CallAssert_(__FILE__, __LINE__);
    return;
  }
  MEMaterial* m = AddMaterial(meshMaterial->Name());
  if (!m) {
    PB_CallAssert_(__FILE__, __LINE__);
    return;
  }
  // The material keeps its default values: a render of the scene then
  // shows the same on every run and machine.
  m->SetSupervisor(this);
  meshMaterial->fMtl = m;
}

void DEActor3D::ValidateGeomMaterials() {
  for (long i = 0; fGeom && i < fGeom->NumMaterials(); ++i) {
    BGeomMaterial* slot = fGeom->Material(i);
    if (!slot) continue;
    MEMaterial* own = nullptr;
    if (FindMaterial(slot, &own))
      fGeom->SetMaterialMtl(i, own);
    else if (slot->Name() && *slot->Name())
      AddMaterial(slot);
  }
}

bool DEActor3D::CheckMtlModified() const {
  return (fFlags & kFlagMaterialModified) || (fFigure && fFigure->CheckMtlModified());
}

void DEActor3D::SetMtlModified(bool modified, bool passToFigure) {
  if (modified) {
    fFlags |= kFlagMaterialModified;
    fNormalMapState = -1;
  } else {
    fFlags &= ~kFlagMaterialModified;
  }
  if (fFigure && passToFigure) fFigure->SetMtlModified(modified);
  for (MEObject* o : {fMeObject, fMeTrackingObject})
    if (o && o->Geom()) o->Geom()->mFlags &= ~static_cast<uint64_t>(MEGeom::kSortedDataValid);
}
