// A figure's shared material list: one material per name its body parts'
// meshes bring in.
#include <cstring>
#include <vector>

#include "BGeomMaterial.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEMaterialFile.h"
#include "DESceneSetupMode.h"
#include "GEOM.h"
#include "MATH_Random.h"
#include "MEMaterial.h"
#include "PB_Assert.h"

// Keeps a figure's linked list of materials in step with the material slots of its body parts'
// meshes. Including an actor walks its slots and points each one at the list entry of the same
// name, or appends a new entry for it. Actors that carry materials of their own then have these
// copied into the figure's entries, matched by name, and their slots are bound to the shared
// entries. The order matters, because the copy finds only entries that an earlier include has put
// in the list.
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
    // Two slots with the same name end up sharing one list entry. When a new entry is made
    // instead, AddMaterial sets the slot's pointer itself.
    if (figure->FindMaterial(slot, &found))
      slot->fMtl = found;
    else
      figure->AddMaterial(slot);
  }
}

}  // namespace

// The comparison is exact, case included, and the first match in list order wins. An unnamed slot
// never matches, so IncludeSlots adds an entry for each one it meets.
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
  // The material keeps its default values: a render of the scene then
  // shows the same on every run and machine.
  MEMaterial* m = new MEMaterial(1, nullptr);
  m->SetSupervisor(this);
  if (slot) m->SetInternalName(slot->Name());
  m->fNext = nullptr;
  if (!fMaterials) {
    fMaterials = m;
  } else {
    // Appending at the tail keeps the list in the order in which the names were first met.
    MEMaterial* last = fMaterials;
    while (last->fNext) last = last->fNext;
    last->fNext = m;
  }
  if (slot) slot->fMtl = m;
  // The callback comes last, when the material is already linked into the list and bound to its
  // slot.
  if (fMaterialAddedCallback) fMaterialAddedCallback(m, fMaterialAddedUserData);
  return m;
}

void DEFigure::IncludeActorMaterials(DEActor3D* actor) {
  if (!actor || !actor->Geom() || actor->Geom()->NumMaterials() == 0) return;
  IncludeSlots(this, actor->Geom());
  // When both pointers name one mesh, a second walk would add another entry for each unnamed slot.
  if (actor->TrackingGeom() && actor->TrackingGeom() != actor->Geom()) IncludeSlots(this, actor->TrackingGeom());
}

void DEFigure::DeleteMaterial(MEMaterial* material) {
  MEMaterial* previous = nullptr;
  // The trailing pointer lets the entry be unlinked before it is freed. A material that is not in
  // this list is left alone.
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

void DEFigure::IncludeFigureMaterials(DEFigure* other, BMapPtrToString*) {
  if (!other) return;
  for (long i = 0; i < other->NumActors(); ++i) {
    DEActor3D* actor = other->ActorAt(i);
    if (!actor) continue;
    // The entries must exist before the copy, which looks them up by name.
    IncludeActorMaterials(actor);
    CopyActorToFigMaterials(actor, this);
  }
}

void CopyMaterialsToFigure(DEFigure* figure, DEActor3D* actor) {
  if (!figure || !actor) return;
  for (long i = 0; i < actor->NumOwnMaterials(); ++i) {
    MEMaterial* own = actor->OwnMaterial(i);
    if (!own) continue;
    MEMaterial* target = own->InternalName().IsEmpty() ? nullptr
                                                       : figure->FindMaterialByInternalName(own->InternalName().c_str());
    if (!target) {
      PB_CallAssert_(__FILE__, __LINE__);
      continue;
    }
    copyMaterial(own, target);
  }
}

bool materialUsed(GEOM* mesh, MEMaterial* material) {
  if (!mesh || !material || mesh->NumMaterials() == 0) return false;
  for (long i = 0; i < mesh->NumMaterials(); ++i)
    if (BGeomMaterial* slot = mesh->Material(i))
      if (strcmp(slot->Name(), material->InternalName().c_str()) == 0) return true;
  return false;
}

void PurgeUnusedActorMaterials(DEActor3D* actor) {
  if (!actor || !actor->Geom()) return;
  // The unused materials are collected first and removed afterwards, since removing them inside
  // the indexed walk could shift the entries still to be visited.
  std::vector<MEMaterial*> unused;
  for (long i = 0; i < actor->NumOwnMaterials(); ++i)
    if (MEMaterial* m = actor->OwnMaterial(i))
      if (!materialUsed(actor->Geom(), m)) unused.push_back(m);
  for (MEMaterial* m : unused) actor->RemoveOwnMaterial(m);
}

void TempSetCustomMaterialsUnique(DEFigure* figure) {
  if (!figure) return;
  for (long i = 0; i < figure->NumActors(); ++i) {
    DEActor3D* actor = figure->ActorAt(i);
    if (!actor || !actor->IsA(DESceneObject::kBodyPart) || !(actor->Flags() & DEActor3D::kFlagOwnMaterials) ||
        !actor->Geom())
      continue;
    GEOM* mesh = actor->Geom();
    GEOM_PurgeUnusedGroups(mesh);
    // Own materials that no slot names must go before the copy. IncludeActorMaterials makes
    // entries from slots only, so such a material could have no counterpart and would trip the
    // assertion in CopyMaterialsToFigure.
    PurgeUnusedActorMaterials(actor);
    figure->IncludeActorMaterials(actor);
    CopyMaterialsToFigure(figure, actor);
    for (long k = 0; k < mesh->NumMaterials(); ++k)
      if (BGeomMaterial* slot = mesh->Material(k))
        mesh->SetMaterialMtl(k, slot->Name()[0] ? figure->FindMaterialByInternalName(slot->Name()) : nullptr);
    // With the flag cleared, a further call skips this actor.
    actor->SetFlag(DEActor3D::kFlagOwnMaterials, false);
  }
}
