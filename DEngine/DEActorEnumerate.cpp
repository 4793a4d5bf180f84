// Handing an actor's posed geometry to the enumerator a renderer installed
// in the scene: which mesh (own, tracking box, the figure's single skin, a
// slice of the figure's combined mesh), which vertices, which names.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DEFigureDrawHooks.h"
#include "DvrExportableActor.h"
#include "DvrGeometryEnumerator.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Measure.h"
#include "MEBBox.h"
#include "MEGeom.h"
#include "MEM.h"
#include "MEMaterial.h"
#include "MEObject.h"
#include "PB_Assert.h"

namespace {

const char* const kSource = "DEngine/DEActorEnumerate";
constexpr uint64_t kHairMaterial = 0x400;
constexpr uint64_t kFigurePropMaterial = 0x800;

bool IsDynamic(DEActor3D* actor) {
  for (long i = 0; i < actor->NumParms(); ++i) {
    DEParm* p = actor->Parms().GetAt(static_cast<int>(i));
    const int code = p ? p->TypeCode() : 0;
    if (code == 91 || code == 116 || code == 90) return true;
  }
  return false;
}

// The box corners of a mesh, in the order the tracking box keeps them.
void WriteBox(GEOM* source, GEOM* box) {
  float minX, minY, minZ, maxX, maxY, maxZ, cx, cy, cz;
  const long elems = source->numbElems;
  const int step = elems <= 100 ? 1 : static_cast<int>(elems / 20);
  GEOM_BoundsPrecision(step, source, &minX, &minY, &minZ, &maxX, &maxY, &maxZ, &cx, &cy, &cz, false);
  const VERTEX corners[8] = {{minX, minY, maxZ}, {maxX, minY, maxZ}, {maxX, maxY, maxZ}, {minX, maxY, maxZ},
                             {minX, minY, minZ}, {maxX, minY, minZ}, {maxX, maxY, minZ}, {minX, maxY, minZ}};
  for (int i = 0; i < 8; ++i) box->verts[i] = corners[i];
}

// A counted block (as mesh arrays are) of size positions, the first n of
// them copied; null when memory runs out.
VERTEX* CountedVertexCopy(const VERTEX* from, long n, long size) {
  VERTEX* block = static_cast<VERTEX*>(MEM_Calloc(size, sizeof(VERTEX), 0));
  if (block && from && n > 0) memcpy(block, from, static_cast<size_t>(n) * sizeof(VERTEX));
  return block;
}

}  // namespace

bool DvrExportableActor(DEActor3D* actor) {
  if (!actor) return false;
  GEOM* g = actor->Geom();
  if (!g || g->numbElems <= 0 || g->numbVerts <= 0 || !actor->GetOnOff()) return false;
  static const int kNotExported[] = {16, 17, 20, 24, 25, 30};
  for (int kind : kNotExported)
    if (actor->IsA(kind)) return false;
  return true;
}

bool DEActor3D::IsRenderable() const {
  return IsA(kBodyPart) || IsA(kProp) || IsA(kHairProp) || IsA(kUniformFieldProp) || IsA(kConeForceFieldProp) ||
         IsA(kMeasurementKind);
}

int BeginBendableWorldspace(DEBendable* bendable) {
  if (!bendable) return -2;
  MEObject* object = bendable->BendObject();
  if (!object) return -1;
  MEGeom* base = object->Geom();
  if (!base) return 0;
  DEFigure* figure = bendable->OwnerFigure();
  if (!figure) return -3;
  if (!figure->Scene()) return -4;
  const int level = figure->CurSubdivLevel();
  MEGeom* subdiv = level >= 0 && level < static_cast<int>(object->fLevelGeoms.GetCount())
                       ? object->fLevelGeoms[level]
                       : nullptr;
  for (MEGeom* g : {base, subdiv}) {
    if (!g || !g->mGeom) continue;
    for (long i = 0; i < g->mGeom->NumMaterials(); ++i)
      g->SetMaterialPointer(static_cast<int>(i),
                            figure->FindMaterialByInternalName(g->mGeom->Material(i)->Name()));
  }
  EDGELIST* edges = bendable->BendEdges();
  if (!edges) return 0;
  base->SetTemporaryVertArray(edges->verts);
  base->SetUseExternalNormals(true);
  if (!edges->vnormals || !edges->pnormals) PB_CallAssert_(kSource, __LINE__);
  base->mVertNormals = edges->vnormals;
  base->mPolyNormals = edges->pnormals;
  return 0;
}

int EndBendableWorldspace(DEBendable* bendable) {
  if (!bendable) return -2;
  MEObject* object = bendable->BendObject();
  if (!object) return -1;
  if (!object->Geom()) return 0;
  if (!bendable->OwnerFigure()) return -3;
  object->Geom()->RestoreOrigVertArray();
  return 0;
}

int DEActor3D::EnumerateGeometry() {
  DEScene* scene = fScene;
  DvrGeometryEnumerator* e = scene ? scene->fCurrentEnumerator : nullptr;
  if (!fParent && strcmp(fInternalName.c_str(), "UNIVERSE") != 0) PB_CallAssert_(kSource, __LINE__);
  if (!e) return 0;
  const bool boxMode = WantsTrackingDList();
  const bool dynamic = IsDynamic(this);
  GEOM* G = (boxMode && !dynamic) ? fTrackingGeom : fGeom;
  EDGELIST* L = (boxMode && !dynamic) ? fTrackingDList : fDList;
  MEObject* O = fMeObject;
  DEFigure* figure = fFigure;
  if (gBoxesAlways && figure && figure->RootActor() == this) return 0;

  GEOM* copy = nullptr;
  EDGELIST* copyEdges = nullptr;
  DEBendable* begun = nullptr;
  bool figureMesh = false;
  const VERTEX* normals1 = nullptr;
  const VERTEX* normals2 = nullptr;
  const bool bodyPart = IsA(kBodyPart) && figure;

  if (bodyPart && figure->SkinType() == kSkinSubdivUnimesh && SubdivideWithFigure() && !gBoxesAlways && !boxMode &&
      figure->GetSubdivBendable()) {
    DEBendable* b = figure->GetSubdivBendable();
    const int level = figure->CurSubdivLevel();
    if (level > 0 && (e->fFlags & DvrGeometryEnumerator::kSubdivided)) {
      if (figure->RootActor() != this) return 0;
      BeginBendableWorldspace(b);
      begun = b;
      MEObject* bo = b->BendObject();
      MEGeom* sub = bo && bo->RebuildSubDiv() == 0 && bo->CurSubDivLevel() > 0 ? bo->CurSubdivGeom(false) : nullptr;
      if (sub && sub->mGeom) {
        G = sub->mGeom;
        L = nullptr;
        normals1 = sub->mVertNormals;
      } else {
        EndBendableWorldspace(b);
        begun = nullptr;
        G = b->BendGeom();
        L = b->BendEdges();
      }
      figureMesh = true;
    } else {
      if (!fGeom) return 0;
      copy = GEOM_Copy(fGeom, 3);
      if (!copy) return 0;
      const long offset = b->ActorOffset(this);
      EDGELIST* be = b->BendEdges();
      if (!e->fObjectSpace && be && offset >= 0 && offset + copy->numbVerts <= static_cast<long>(be->numbVerts))
        memcpy(copy->verts, be->verts + offset, static_cast<size_t>(copy->numbVerts) * sizeof(VERTEX));
      copyEdges = EDGE_BuildEdgeList(copy);
      G = copy;
      L = copyEdges;
      figureMesh = true;
    }
  } else if (bodyPart && figure->SkinType() == kSkinLinearBlend && !gBoxesAlways) {
    if (figure->RootActor() != this) return 0;
    G = figure->SimpleSkinGeom();
    L = figure->SimpleSkinEdgeList();
    O = figure->SimpleSkinObject();
  }

  auto cleanup = [&]() {
    if (begun) EndBendableWorldspace(begun);
    if (copyEdges) EDGE_FreeEdgeList(copyEdges);
    if (copy) GEOM_Free(copy);
  };
  int level = fSubdivLevel;
  if (bodyPart && figure->SkinType() == kSkinSubdivUnimesh && SubdivideWithFigure()) level = figure->CurSubdivLevel();
  if (level > 0 && (e->fFlags & DvrGeometryEnumerator::kSubdivided) && !figureMesh) {
    G = nullptr;
    if (fMeObject && level < static_cast<int>(fMeObject->fLevelGeoms.GetCount()) && fMeObject->fLevelGeoms[level])
      G = fMeObject->fLevelGeoms[level]->mGeom;
    L = nullptr;
    if (!G) {
      cleanup();
      return 0;
    }
  } else if (!figureMesh || !normals1) {
    if (!L || !G || EDGE_RecordCount(L, G) <= 0) {
      cleanup();
      return 0;
    }
  }
  if (!scene) {
    cleanup();
    return 0;
  }
  const bool linearRoot = bodyPart && figure->SkinType() == kSkinLinearBlend && figure->RootActor() == this;
  if (!figureMesh && !linearRoot && (IsA(kCamera) || !DvrExportableActor(this))) {
    cleanup();
    return 0;
  }
  // Visibility to the renderer.
  G->flags |= 1ul;
  const bool hair = IsA(kHairProp);
  if (!GetOnOff() || IsA(kCamera) || (IsGround() && !(e->fFlags & DvrGeometryEnumerator::kGroundVisible)) ||
      (IsA(kControlProp) && !(e->fFlags & DvrGeometryEnumerator::kControlPropsVisible)) ||
      (hair && !(e->fFlags & DvrGeometryEnumerator::kHairVisible)))
    G->flags &= ~1ul;
  const uint64_t savedFlags = e->fFlags;
  if (hair && !boxMode) e->fFlags &= ~static_cast<uint64_t>(DvrGeometryEnumerator::kHairNotBoxed);

  // The actor's own edge lists keep posed object-space positions; its world
  // positions are kept beside them. The figure's meshes are bent in world
  // space already.
  VERTEX* posed = nullptr;
  if (L && L == fDList)
    posed = WorldSpaceVerts();
  else if (L && L == fTrackingDList)
    posed = WorldSpaceTrackingVerts();
  else if (L)
    posed = L->verts;
  G->mutex.Lock();
  VERTEX* ownVerts = G->verts;
  // The posed positions lie in plain arrays of the actor; the mesh handed on
  // carries them in a counted block, as every mesh array is, so that the
  // receiver may copy or resize the mesh it is given.
  VERTEX* handed = nullptr;
  if (posed && G->numbVerts > 0) {
    // The posed positions are those of the edge list's mesh; a mesh that has
    // grown since gets zeros past them rather than a read beyond them.
    handed = CountedVertexCopy(posed, std::min(G->numbVerts, static_cast<long>(L->numbVerts)), G->numbVerts);
    if (!handed) {
      G->mutex.Unlock();
      e->fFlags = savedFlags;
      cleanup();
      return 0;
    }
    G->verts = handed;
  }
  if (O && G->verts && G->numbVerts > 0) {
    MEBBox box;
    box.Extend(G->verts, static_cast<int>(G->numbVerts));
    O->fLocalBounds = box;
  }
  const char* figureName = nullptr;
  if (figure && (!hair || (e->fFlags & DvrGeometryEnumerator::kHairFigureName)))
    figureName = figure->InternalName().c_str();
  VERTEX* objectSpace = nullptr;
  if (e->fObjectSpace && G->numbVerts > 0) {
    objectSpace = CountedVertexCopy(ownVerts, G->numbVerts, G->numbVerts);
    if (!objectSpace) {
      G->verts = ownVerts;
      G->mutex.Unlock();
      e->fFlags = savedFlags;
      if (handed) MEM_Free(handed);
      cleanup();
      return 0;
    }
    if (e->fMorphsInObjectSpace) {
      VERTEX origin;
      GetOffset(&origin);
      for (long i = 0; i < NumParms(); ++i) {
        DEParm* p = fParms.GetAt(static_cast<int>(i));
        if (!p || p->IsA(80) || p->IsA(77) || p->IsA(88)) continue;
        p->DoVertMunge(objectSpace, static_cast<int>(G->numbVerts), &origin);
      }
    }
    G->verts = objectSpace;
  }
  if (dynamic && boxMode && fTrackingGeom && fTrackingGeom->numbVerts >= 8 && fGeom) {
    if (fTrackingGeom->numbVerts != 8) PB_CallAssert_(kSource, __LINE__);
    WriteBox(fGeom, fTrackingGeom);
    fTrackingGeom->flags |= 1ul;
    if (!GetOnOff() || IsA(kCamera)) fTrackingGeom->flags &= ~1ul;
    G->verts = ownVerts;
    G->mutex.Unlock();
    G = fTrackingGeom;
    L = fTrackingDList;
    G->mutex.Lock();
    ownVerts = G->verts;
  }
  // Materials.
  for (long i = 0; i < G->NumMaterials(); ++i) {
    BGeomMaterial* m = G->Material(i);
    if (!m) continue;
    if (hair) {
      if (MEMaterial* mtl = static_cast<MEMaterial*>(m->fMtl)) mtl->fFlags |= kHairMaterial;
    } else if (bodyPart && (copy || !(fFlags & kFlagOwnMaterials))) {
      G->SetMaterialMtl(i, figure->FindMaterialByInternalName(m->Name()));
    } else if (figure) {
      if (MEMaterial* mtl = static_cast<MEMaterial*>(m->fMtl)) mtl->fFlags |= kFigurePropMaterial;
    }
  }
  if (L) {
    normals1 = L->vnormals;
    normals2 = L->pnormals;
  }
  VERTEX* const installed = G->verts;
  const long installedCount = G->numbVerts;
  int32_t result;
  {
    DvrGeom view(G, false, e->Scale());
    const char* parentInternal = fParent ? fParent->InternalName().c_str() : fInternalName.c_str();
    const char* parentName = fParent ? fParent->Name().c_str() : fName.c_str();
    result = e->Geometry(fInternalName.c_str(), fName.c_str(), parentInternal, parentName, figureName, &view,
                         reinterpret_cast<const DvrVertex*>(normals1), reinterpret_cast<const DvrVertex*>(normals2));
  }
  if (begun) {
    EndBendableWorldspace(begun);
    begun = nullptr;
  }
  e->fFlags = savedFlags;
  if (G->verts != installed) {
    // The client resized the vertex array it was handed, which moved it and
    // freed the block it was given.
    if (installed == ownVerts) {
      // It was the mesh's own array: the grown one is the mesh's now.
      ownVerts = G->verts;
    } else {
      // It was a block of the walk's: the actor's own positions come back
      // with their own count, and the grown block goes.
      MEM_Free(G->verts);
      if (installed == objectSpace) objectSpace = nullptr;
      if (installed == handed) handed = nullptr;
      G->numbVerts = installedCount;
    }
  } else if (installed != ownVerts) {
    // Resized in place, the block of the walk's holds another count than the
    // actor's own positions.
    G->numbVerts = installedCount;
  }
  G->verts = ownVerts;
  G->mutex.Unlock();
  if (objectSpace) MEM_Free(objectSpace);
  if (handed) MEM_Free(handed);
  if (copyEdges) EDGE_FreeEdgeList(copyEdges);
  if (copy) GEOM_Free(copy);
  return result != 0 ? -1 : 0;
}
