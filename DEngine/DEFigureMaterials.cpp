// A figure's shared material list: one material per name its body parts'
// meshes bring in.
#include <cstring>

#include "BGeomMaterial.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "GEOM.h"
#include "MATH_Random.h"
#include "MEMaterial.h"

void RandomizeMtl(MEMaterial* m) {
  if (!m) return;
  MATH_Randomize();
  m->fKdColor = MEMaterialColor4(static_cast<float>(MATH_Random2(0, 1)), static_cast<float>(MATH_Random2(0, 1)),
                                 static_cast<float>(MATH_Random2(0, 1)), 1.0f);
  m->fKsColor = MEMaterialColor4(static_cast<float>(MATH_Random2(0, 0.2)), static_cast<float>(MATH_Random2(0, 0.2)),
                                 static_cast<float>(MATH_Random2(0, 0.2)), 1.0f);
  m->fKaColor = MEMaterialColor4(0, 0, 0, 1);
}

namespace {

void IncludeSlots(DEFigure* figure, GEOM* geom) {
  if (!geom) return;
  for (long i = 0; i < geom->NumMaterials(); ++i) {
    BGeomMaterial* slot = geom->Material(i);
    if (!slot) continue;
    MEMaterial* found = nullptr;
    if (figure->FindMaterial(slot, &found))
      slot->fMtl = found;
    else
      figure->AddMaterial(slot);
  }
}

}  // namespace

int DEFigure::FindMaterial(BGeomMaterial* slot, MEMaterial** out) const {
  if (out) *out = nullptr;
  if (!slot || !slot->Name()[0]) return 0;
  for (MEMaterial* m = fMaterials; m; m = m->fNext)
    if (!m->InternalName().IsEmpty() && strcmp(m->InternalName().c_str(), slot->Name()) == 0) {
      if (out) *out = m;
      return 1;
    }
  return 0;
}

MEMaterial* DEFigure::AddMaterial(BGeomMaterial* slot) {
  MEMaterial* m = new MEMaterial(1, nullptr);
  m->SetSupervisor(this);
  RandomizeMtl(m);
  if (slot) m->SetInternalName(slot->Name());
  m->fNext = nullptr;
  if (!fMaterials) {
    fMaterials = m;
  } else {
    MEMaterial* last = fMaterials;
    while (last->fNext) last = last->fNext;
    last->fNext = m;
  }
  if (slot) slot->fMtl = m;
  return m;
}

void DEFigure::IncludeActorMaterials(DEActor3D* actor) {
  if (!actor || !actor->Geom() || actor->Geom()->NumMaterials() == 0) return;
  IncludeSlots(this, actor->Geom());
  if (actor->TrackingGeom() && actor->TrackingGeom() != actor->Geom()) IncludeSlots(this, actor->TrackingGeom());
}

void DEFigure::DeleteMaterial(MEMaterial* material) {
  MEMaterial* previous = nullptr;
  for (MEMaterial* m = fMaterials; m; previous = m, m = m->fNext) {
    if (m != material) continue;
    if (previous)
      previous->fNext = m->fNext;
    else
      fMaterials = m->fNext;
    FreeMaterial(m);
    return;
  }
}
