// Moving the actors of another figure into this one: a body part with a
// same-named counterpart here merges its mesh, weights and morphs into it; a
// prop moves over as it is; any other actor becomes a new body part.
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEDeformerProp.h"
#include "DEFigure.h"
#include "DEHairGrowthGroup.h"
#include "DEHairProp.h"
#include "DEScene.h"
#include "DESceneSetupMode.h"
#include "MEMaterial.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_UniMesh.h"
#include "PB_Assert.h"

namespace {

const char* const kSource = "DEFigureAbsorb.cpp";

bool NameMatch(const BString& a, const BString& b) { return strInternalNameMatch(a.c_str(), b.c_str()); }

DEActor3D* FindCounterpart(DEFigure* target, DEActor3D* actor) {
  const long n = target->NumActors();
  for (long i = 0; i < n; ++i) {
    DEActor3D* c = target->ActorAt(i);
    if (c && NameMatch(c->Name(), actor->Name())) return c;
  }
  for (long i = 0; i < n; ++i) {
    DEActor3D* c = target->ActorAt(i);
    if (c && NameMatch(c->InternalName(), actor->Name())) return c;
  }
  for (long i = 0; i < n; ++i) {
    DEActor3D* c = target->ActorAt(i);
    if (c && NameMatch(c->InternalName(), actor->InternalName())) return c;
  }
  return nullptr;
}

// A copy of the actor's mesh holding its posed vertex positions.
GEOM* PosedCopy(DEActor3D* actor) {
  GEOM* mesh = actor->Geom();
  GEOM* copy = GEOM_Copy(mesh, 2);
  EDGELIST* list = actor->DList();
  if (copy && list && list->verts && copy->verts && copy->numbVerts == mesh->numbVerts)
    memcpy(copy->verts, list->verts, static_cast<size_t>(copy->numbVerts) * sizeof(VERTEX));
  return copy;
}

// Installs a mesh whose materials the figure resolves again by name. Redraw
// is allowed for the replacement itself, then switched back as it was.
void InstallGeom(DEActor3D* actor, GEOM* mesh) {
  const bool saved = gReDrawOff;
  gReDrawOff = false;
  for (long s = 0; s < mesh->NumMaterials(); ++s) mesh->SetMaterialMtl(s, nullptr);
  VERTEX offset = actor->GeomOffset();
  actor->SetGeom(mesh, &offset, true, nullptr);
  gReDrawOff = saved;
}

bool SameLink(DEParm* a, DEParm* b) {
  if (!a || !b) return !a && !b;
  if (!a->Actor() || !b->Actor()) return a->Actor() == b->Actor();
  return NameMatch(a->Actor()->InternalName(), b->Actor()->InternalName());
}

// Carries the weights of the actor's deformer channels over to the
// counterpart's channels, the actor's vertices starting at offset.
void CarryWeights(DEActor3D* actor, DEActor3D* c, GEOM* merged, long offset) {
  for (long i = 0; i < c->NumParms(); ++i) {
    DEParm* p = c->Parms().GetAt(static_cast<int>(i));
    if (!p) continue;
    if (p->IsA(DESceneObject::kDeformerParmKind)) {
      auto* cp = static_cast<DEDeformerParm*>(p);
      DEDeformerParm* match = nullptr;
      for (long j = 0; j < actor->NumParms() && !match; ++j) {
        DEParm* q = actor->Parms().GetAt(static_cast<int>(j));
        if (q && q->IsA(DESceneObject::kDeformerParmKind) && q->TypeCode() == cp->TypeCode() &&
            SameLink(static_cast<DEDeformerParm*>(q)->PrimaryDeformer(), cp->PrimaryDeformer()))
          match = static_cast<DEDeformerParm*>(q);
      }
      if (match)
        match->CopyMergedWeightZoneToParm(cp, static_cast<int>(offset));
      else if (merged)
        cp->ExpandZoneArrays(static_cast<int>(merged->numbVerts));
    } else if (p->IsA(91)) {
      auto* cp = static_cast<DEDeformerPropParm*>(p);
      DEDeformerPropParm* match = nullptr;
      for (int pass = 0; pass < 2 && !match; ++pass) {
        for (long j = 0; j < actor->NumParms() && !match; ++j) {
          DEParm* q = actor->Parms().GetAt(static_cast<int>(j));
          if (!q || q == p || !q->IsA(91) || q->TypeCode() != cp->TypeCode()) continue;
          auto* qp = static_cast<DEDeformerPropParm*>(q);
          bool hit = false;
          if (pass == 0)
            hit = qp->Deformer() && cp->Deformer() && NameMatch(qp->Deformer()->InternalName(), cp->Deformer()->InternalName());
          else
            hit = qp->Actor() && cp->Actor() && NameMatch(qp->Actor()->InternalName(), cp->Actor()->InternalName());
          if (hit) match = qp;
        }
      }
      if (match)
        match->CopyMergedWeightMapToParm(cp, static_cast<int>(offset));
      else if (c->Geom() && merged && cp->WeightMap())
        cp->WeightMap()->CreateWeightsForNewVerts(c->Geom(), merged, offset);
    }
  }
}

void MergeInto(DEActor3D* actor, DEActor3D* c) {
  if (actor->Geom()) {
    GEOM* merged = nullptr;
    long offset = 0;
    if (c->Geom()) {
      GEOM* copy = PosedCopy(actor);
      if (copy) {
        GEOM* meshes[2] = {c->Geom(), copy};
        offset = c->Geom()->numbVerts;
        GEOM_CreateUniMesh(2, meshes, &merged, nullptr, nullptr, nullptr, nullptr, 1, 1);
        GEOM_Free(copy);
      }
    } else {
      merged = GEOM_Copy(actor->Geom(), 0);
    }
    CarryWeights(actor, c, merged, offset);
    if (merged) {
      InstallGeom(c, merged);
      c->SetStorageInfo(5, 0, nullptr, nullptr);
    }
    if (actor->HasTargetParm()) c->CopyMorphsFrom(actor, nullptr, nullptr, static_cast<int>(offset), true);
  }
  c->DeleteGeomChannels();
  c->SetFlag(DEActor3D::kFlagWorldNormalsStale, true);
}

// The figure's materials hold the actor's unless it keeps its own.
void TakeActorMaterials(DEFigure* target, DEActor3D* actor) {
  if (!(actor->Flags() & DEActor3D::kFlagOwnMaterials)) target->IncludeActorMaterials(actor);
  if (DEScene* scene = target->Scene()) scene->ActorAdded();
}

void MoveProp(DEActor3D* actor, DEFigure* target, DEActor3D* base) {
  if (DEFigure* own = actor->Figure(); own && own != target) {
    // No chain of the figure it leaves may still pull on it.
    for (long i = 0; i < own->NumInkyChains(); ++i) own->DeleteActorFromInkyChain(own->GetInkyChain(i), actor);
    own->RemoveActor(actor);
    if (DEScene* scene = own->Scene()) scene->ActorDeleted();
  }
  actor->SetParentByActor(base, false, false, false, nullptr, true, false, false, -1);
  target->AppendActor(actor);
  TakeActorMaterials(target, actor);
  actor->SetFigure(target);
  if (!actor->IsA(DESceneObject::kHairProp)) return;
  auto* hair = static_cast<DEHairProp*>(actor);
  DEHairGrowthGroup* group = hair->GrowthGroup();
  if (!group) return;
  if (hair->DynamicsData()) hair->SetHasDynamicsData(false);
  hair->ClearPopulated(true, false);
  group->SetBaseActor(base);
  group->SetBaseGeom(base ? base->Geom() : nullptr);
  group->AttachGuides();
}

DEActor3D* CreatePart(DEActor3D* actor, DEFigure* target, DEActor3D* base) {
  DEScene* scene = target->Scene();
  auto* part = static_cast<DEActor3D*>(
      DEScene::CreateObject(DESceneObject::kBodyPart, scene, scene ? scene->Handler() : nullptr));
  if (!part) return nullptr;
  std::string stem = actor->InternalName().c_str();
  const size_t colon = stem.rfind(':');
  stem = colon == std::string::npos ? std::string() : stem.substr(0, colon);
  char name[512];
  snprintf(name, sizeof(name), "%s:%ld", stem.c_str(), target->FigureNumber());
  part->SetInternalName(name, false, true);
  part->SetName(actor->Name().c_str(), false, true);
  target->AppendActor(part);
  TakeActorMaterials(target, part);
  part->SetFigure(target);
  part->SetOnOff(actor->GetOnOff(), true, true);
  part->SetStorageInfo(5, 0, nullptr, nullptr);
  part->AddStandardParms("yxz");
  long order[3];
  actor->GetGimbal(order);
  part->SetParentByActor(base, false, false, false, nullptr, false, false, false, -1);
  bool jointed = false;
  for (long i = 0; i < actor->NumParms() && !jointed; ++i) {
    DEParm* p = actor->Parms().GetAt(static_cast<int>(i));
    jointed = p && (p->TypeCode() == 30 || p->TypeCode() == 31 || p->TypeCode() == 32);
  }
  part->SetGimbal(order, jointed, false);
  VERTEX v;
  actor->GetEndPoint(&v);
  part->SetEndPoint(&v);
  actor->GetOffset(&v);
  part->AddOffset(&v);
  part->SetOffset(&v, true, true, false);
  VERTEX o = {actor->OriginalOrigin()[0], actor->OriginalOrigin()[1], actor->OriginalOrigin()[2]};
  part->SetOriginalOrigin(&o);
  VERTEX r = {actor->ResetOrigin()[0], actor->ResetOrigin()[1], actor->ResetOrigin()[2]};
  part->SetResetOrigin(&r);
  if (actor->Geom()) {
    if (GEOM* copy = PosedCopy(actor)) InstallGeom(part, copy);
  }
  const float eps = 1e-5f;
  if (base) SetActorWeldGoalsEps(part, base, eps);
  UpdateActorWeldGoals(part);
  return part;
}

}  // namespace

void DEFigure::MoveActorToFigure(DEActor3D* actor, DEFigure* target, BMapPtrToPtr& moved, BMapPtrToPtr& created) {
  if (!actor || !target || actor->IsA(DESceneObject::kControlProp)) return;
  if (DEActor3D* c = FindCounterpart(target, actor)) {
    MergeInto(actor, c);
    moved[actor] = c;
  } else {
    void* found = nullptr;
    if (!moved.Lookup(actor->Parent(), found)) PB_CallAssert_(kSource, __LINE__);
    auto* base = static_cast<DEActor3D*>(found);
    if (actor->IsA(DESceneObject::kPropKind)) {
      MoveProp(actor, target, base);
      moved[actor] = actor;
    } else if (DEActor3D* part = CreatePart(actor, target, base)) {
      moved[actor] = part;
      created[actor] = part;
    }
  }
  // The list may change while moving (props leave it), so walk a copy.
  std::vector<DEActor3D*> children;
  for (long i = 0; i < actor->Children().GetCount(); ++i) children.push_back(actor->Children().GetAt(static_cast<int>(i)));
  for (DEActor3D* child : children) MoveActorToFigure(child, target, moved, created);
}

namespace {

void RememberAllLayers(DEActor3D* a) {
  for (long k = 0; a && k < a->NumParms(); ++k)
    if (DEParm* p = a->Parms().GetAt(static_cast<int>(k))) p->RememberAllLayersForUndo();
}

void RememberAllLayers(DEFigure* f) {
  for (long i = 0; i < f->NumActors(); ++i) RememberAllLayers(f->ActorAt(i));
}

void UndoAllLayers(DEFigure* f) {
  for (long i = 0; i < f->NumActors(); ++i)
    if (DEActor3D* a = f->ActorAt(i))
      for (long k = 0; k < a->NumParms(); ++k)
        if (DEParm* p = a->Parms().GetAt(static_cast<int>(k))) p->AllLayersUndo();
}

void Recompute(DEScene* scene) {
  if (!scene) return;
  scene->RecomputeSceneTransforms();
  scene->ComputeSceneGeometries(false);
}

bool ListsActor(DEFigure* figure, DEActor3D* actor) {
  for (long i = 0; i < figure->NumActors(); ++i)
    if (figure->ActorAt(i) == actor) return true;
  return false;
}

// Whether an actor that is not a part of `figure` shows the mesh: figures
// made from one geometry file show the same meshes of the geometry cache.
bool MeshShownElsewhere(DEScene* scene, DEFigure* figure, GEOM* mesh) {
  for (long f = 0; f < scene->NumFigures(); ++f) {
    DEFigure* g = scene->FigureAt(f);
    if (!g || g == figure) continue;
    for (long i = 0; i < g->NumActors(); ++i)
      if (DEActor3D* a = g->ActorAt(i); a && (a->Geom() == mesh || a->TrackingGeom() == mesh)) return true;
  }
  for (long i = 0; i < scene->NumActors(); ++i)
    if (DEActor3D* a = scene->ActorAt(i); a && (a->Geom() == mesh || a->TrackingGeom() == mesh) && !ListsActor(figure, a))
      return true;
  return false;
}

// The other figure's parts that show a mesh another figure shows too get a
// copy of their own before their material names change, so that the meshes
// of this figure (and of any other) keep naming their own materials.
void UnshareRenamedMeshes(DEFigure* other) {
  DEScene* scene = other->Scene();
  if (!scene) return;
  for (long i = 0; i < other->NumActors(); ++i) {
    DEActor3D* a = other->ActorAt(i);
    if (!a || !a->Geom() || (a->Flags() & DEActor3D::kFlagOwnMaterials)) continue;
    if (!MeshShownElsewhere(scene, other, a->Geom())) continue;
    if (GEOM* copy = GEOM_Copy(a->Geom(), 2)) InstallGeom(a, copy);
  }
}

// Gives the other figure's materials names not used here ("Skin" becomes
// "Skin:0", or the next free number) and includes them in this figure.
void TakeMaterials(DEFigure* self, DEFigure* other) {
  std::set<std::string> taken;
  for (MEMaterial* m = self->Materials(); m; m = m->fNext) taken.insert(m->InternalName().c_str());
  BMapPtrToString newNames;
  std::vector<std::pair<MEMaterial*, std::string>> renamed;
  for (MEMaterial* m = other->Materials(); m; m = m->fNext) {
    std::string name = m->InternalName().c_str();
    if (taken.count(name)) {
      const std::string stem = name;
      for (int n = 0;; ++n) {
        name = stem + ":" + std::to_string(n);
        if (!taken.count(name)) break;
      }
    }
    taken.insert(name);
    newNames[m] = BString(name.c_str());
    renamed.emplace_back(m, name);
  }
  UnshareRenamedMeshes(other);
  RenameFigActorMtlsRecursive(other, other->RootActor(), newNames);
  for (auto& r : renamed) r.first->SetInternalName(r.second.c_str());
  for (long i = 0; i < other->NumActors(); ++i) {
    DEActor3D* a = other->ActorAt(i);
    if (!a) continue;
    self->IncludeActorMaterials(a);
    CopyActorToFigMaterials(a, self);
  }
}

}  // namespace

void DEFigure::AbsorbFigure(DEFigure* other) {
  if (!other || other == this) return;
  DEScene* scene = Scene();
  const bool savedRedraw = gReDrawOff;
  gReDrawOff = true;

  BArray<DEParm*> morphs;
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    if (!a || !a->IsA(DESceneObject::kBodyPart)) continue;
    for (long k = 0; k < a->NumParms(); ++k)
      if (DEParm* p = a->Parms().GetAt(static_cast<int>(k)); p && p->TypeCode() == 42) morphs.Append(p);
  }
  const DEMorphCreationModeData::E_MirrorType noMirror = static_cast<DEMorphCreationModeData::E_MirrorType>(-1);
  if (morphs.GetCount() > 0) other->CopyMorphsFrom(this, morphs, false, noMirror, nullptr, nullptr, true, false);

  TakeMaterials(this, other);

  // Both figures are merged in their identity pose; this figure's pose comes
  // back from the remembered values at the end.
  RememberAllLayers(this);
  SetIdentityPose(false, nullptr);
  BArray<DEParm*> switchedOff;
  other->EnableAllMorphs(false, nullptr, &switchedOff);
  Recompute(scene);

  RememberAllLayers(other);
  BMapPtrToPtr moved(10, 17), created(10, 17);
  MoveActorToFigure(other->RootActor(), this, moved, created);

  for (long i = 0; i < NumActors(); ++i)
    if (DEActor3D* a = ActorAt(i)) UpdateActorWeldGoals(a);
  // The combined meshes were laid out for the body parts as they were: the
  // next bend builds them again with the merged and the new parts. A single
  // skin read from the resource file stays as it is.
  DeleteDravoUnimesh();
  if (!(fFigureFlags & kCustomSimpleSkin) && fSimpleSkinGeom) {
    DeleteSimpleSkin();
    FreeUniMeshData();
  }

  POSITION pos = created.GetStartPosition();
  while (pos) {
    void* key = nullptr;
    void* value = nullptr;
    created.GetNextAssoc(pos, key, value);
    auto* source = static_cast<DEActor3D*>(key);
    auto* part = static_cast<DEActor3D*>(value);
    if (!source || !part || source == part) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    part->CopyJointZonesFrom(source, true, true, true);
    RememberAllLayers(part);
  }

  for (long i = 0; i < switchedOff.GetCount(); ++i)
    if (DEParm* p = switchedOff[i]) p->SetFlags(p->Flags() & ~0x400u);

  if (scene) {
    DEScene::SetCurrentFigure(other);
    scene->DeleteFigure(true, true, false);
    DEScene::SetCurrentActor(RootActor());
    DEScene::SetCurrentFigure(this);
  }

  UndoAllLayers(this);
  SetMtlModified(true);
  Recompute(scene);
  gReDrawOff = savedRedraw;
}
