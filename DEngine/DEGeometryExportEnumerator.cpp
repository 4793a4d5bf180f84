/*
 * Sits between the actors that report geometry and the client's enumerator, and works on copies so
 * that the reported meshes stay untouched. Geometry either hands a finished copy on at once or, in
 * combined-mesh mode, stores it in fCollected until a part with another figure name arrives.
 * DoUniMesh then merges the stored parts, hands the result on under the root actor and notes in
 * fOffsets where each part began. Since only a change of figure triggers that merge, DoUniMesh has
 * to be called once more after the last part, and UpdateUnimeshVertsOffsets after that. The
 * destructor frees leftover parts without merging them.
 */
#include "DEGeometryExportEnumerator.h"

#include <cstring>

#include "BGeomMaterial.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEHairGrowthGroup.h"
#include "DEHairProp.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_Normals.h"
#include "GEOM_Primitives.h"
#include "GEOM_UniMesh.h"
#include "GEOM_Weld.h"
#include "MEM.h"
#include "MEMaterial.h"
#include "PB_Assert.h"

namespace {

// A counted block copy of count vectors (zeros without a source); null when
// memory runs out.
VERTEX* CopyVectors(const DvrVertex* source, long count) {
  // At least one element is requested, so that a null result means a failed allocation and not an
  // empty mesh.
  VERTEX* out = static_cast<VERTEX*>(MEM_Calloc(count > 0 ? count : 1, sizeof(VERTEX), 0));
  if (out && source) memcpy(out, source, static_cast<size_t>(count) * sizeof(VERTEX));
  return out;
}

void FreeVectors(VERTEX* v) {
  if (v) MEM_Free(v);
}

// One texture vertex (0, 0) for every corner when the mesh has none.
bool EnsureTexture(GEOM* g) {
  if (g->texture) return true;
  GEOM_TEXTURE* t = g->TexAlloc();
  if (!t) return false;
  // The arrays from TexAlloc are replaced by ones sized to this mesh.
  MEM_Free(t->tverts);
  MEM_Free(t->tsets);
  MEM_Free(t->tranges);
  t->tverts = static_cast<T_VERTEX*>(MEM_Calloc(1, sizeof(T_VERTEX), 0));
  t->numbTVerts = 1;
  // The zeroed entries are the point here: each corner refers to texture vertex 0, the single one
  // made above.
  t->tsets = static_cast<long*>(MEM_Calloc(g->numbSets > 0 ? g->numbSets : 1, sizeof(long), 0));
  t->numbTSets = g->numbSets;
  t->tranges = static_cast<TEXTURE_RANGE*>(MEM_Calloc(g->numbElems > 0 ? g->numbElems : 1, sizeof(TEXTURE_RANGE), 0));
  t->numbTRanges = g->numbElems;
  if (!t->tverts || !t->tsets || !t->tranges) return false;
  // Texture ranges mirror the polygons' own ranges: a polygon with start 12 and 4 corners gets
  // texture range start 12, count 4.
  for (long e = 0; e < g->numbElems; ++e) {
    const ELEMENT* el = g->ElemAt(e);
    t->tranges[e].start = el->start;
    t->tranges[e].count = el->numbSets;
  }
  return true;
}

}  // namespace

DEHairProp* DEGeometryExportEnumerator::ExportedHairProp(const char* internalName) const {
  // Without a scene or a name there is no actor to ask, and the mesh is then treated as ordinary
  // geometry.
  DEActor3D* actor = fScene && internalName ? fScene->GetActorByInternalName(internalName) : nullptr;
  if (!actor || !actor->IsA(DESceneObject::kHairProp) || actor->WantsTrackingDList()) return nullptr;
  return dynamic_cast<DEHairProp*>(actor);
}

DEActor3D* DEGeometryExportEnumerator::ReportingPart(const char* internalName, const char* figureName) const {
  if (!fScene || !internalName) return nullptr;
  // Two figures made from one file name their parts alike but for the
  // number after the colon, which the scene's name lookup does not tell
  // apart: the part is looked for by its whole name in its own figure.
  if (DEFigure* figure = figureName && *figureName ? fScene->GetFigureByInternalName(figureName) : nullptr)
    if (DEActor3D* part = figure->FindBodyPartByInternalName(internalName)) return part;
  // Reached when no figure was named, when the figure is unknown, or when it has no part of that
  // name.
  return fScene->GetActorByInternalName(internalName);
}

// Has to run before the merge. Names are keyed by material pointer, and the first name seen for a
// material is kept, so one shared by several meshes is recorded once. Null meshes are passed over;
// a slot without a material raises an assertion and is skipped.
void MtlNameMap::Remember(long count, GEOM** meshes) {
  if (count < 1 || !meshes) {
    PB_CallAssert_(__FILE__, __LINE__);
    return;
  }
  for (long i = 0; i < count; ++i) {
    GEOM* g = meshes[i];
    if (!g) continue;
    for (long m = 0; m < g->NumMaterials(); ++m) {
      BGeomMaterial* slot = g->Material(m);
      if (!slot || !slot->fMtl) {
        PB_CallAssert_(__FILE__, __LINE__);
        continue;
      }
      BString known;
      if (!fNames.Lookup(slot->fMtl, known)) fNames[slot->fMtl] = static_cast<MEMaterial*>(slot->fMtl)->InternalName();
    }
  }
}

// The map holds bare pointers, so the remembered materials must still exist when this runs.
void MtlNameMap::Restore() {
  POSITION pos = fNames.GetStartPosition();
  while (pos) {
    void* material = nullptr;
    BString name;
    fNames.GetNextAssoc(pos, material, name);
    if (material) static_cast<MEMaterial*>(material)->SetInternalName(name);
  }
}

DEGeometryExportEnumerator::DEGeometryExportEnumerator(DvrScene* sdkScene, DEScene* scene,
                                                       DvrGeometryEnumerator* wrapped, uint64_t flags,
                                                       int64_t tessellationSize)
    : DvrGeometryEnumerator(flags, wrapped ? wrapped->Scale() : 100.0f),
      fTessellationSize(tessellationSize),
      fWrapped(wrapped),
      fScene(scene),
      fSdkScene(sdkScene) {
  // The client's space settings are taken over, because the actors report to this object and not
  // to the client.
  if (wrapped) {
    fObjectSpace = wrapped->fObjectSpace;
    fMorphsInObjectSpace = wrapped->fMorphsInObjectSpace;
  }
}

DEGeometryExportEnumerator::~DEGeometryExportEnumerator() { FreeCollected(); }

void DEGeometryExportEnumerator::FreeCollected() {
  for (Collected& c : fCollected) {
    if (c.mesh) GEOM_Free(c.mesh);
    FreeVectors(c.vertexNormals);
    FreeVectors(c.elementNormals);
  }
  fCollected.clear();
}

// The view and both normal arrays belong to the caller, which frees them after the client returns.
// The casts rely on VERTEX and DvrVertex having the same layout. Without a client the result is 0.
int32_t DEGeometryExportEnumerator::HandOn(const char* internalName, const char* name, const char* parentInternalName,
                                           const char* parentName, const char* figureName, GEOM* mesh,
                                           VERTEX* vertexNormals, VERTEX* elementNormals) {
  DvrGeom view(mesh, false, 100.0f);
  return fWrapped ? fWrapped->Geometry(internalName, name, parentInternalName, parentName, figureName, &view,
                                       reinterpret_cast<DvrVertex*>(vertexNormals),
                                       reinterpret_cast<DvrVertex*>(elementNormals))
                  : 0;
}

int32_t DEGeometryExportEnumerator::Geometry(const char* internalName, const char* name,
                                             const char* parentInternalName, const char* parentName,
                                             const char* figureName, const DvrGeom* geom, const DvrVertex* normals1,
                                             const DvrVertex* normals2) {
  if (!geom || !(geom->Flags() & 1)) return 0;
  GEOM* source = geom->PrivateGeom();
  if (!source) return 0;
  GEOM* copy = nullptr;
  VERTEX* vn = nullptr;
  VERTEX* en = nullptr;
  // Captures by reference, so it frees whatever has been made by the time it is called. It must
  // not be used once the pointers have been stored in fCollected.
  auto fail = [&]() {
    if (copy) GEOM_Free(copy);
    FreeVectors(vn);
    FreeVectors(en);
    return -1;
  };
  if (DEHairProp* hair = (fFlags & kHairTubes) ? ExportedHairProp(internalName) : nullptr) {
    // Strands become three-sided tubes, narrowing from root to tip, with
    // normals of their own.
    DEHairGrowthGroup* group = hair->GrowthGroup();
    // Index 1 is the width at the root and index 0 the width at the tip, each with its own scale.
    // The fixed widths serve a prop without a growth group.
    const float rootWidth = group ? group->HairWidth(1) * group->HairWidthMaxScale() : 0.005f;
    const float tipWidth = group ? group->HairWidth(0) * group->HairWidthMinScale() : 0.002f;
    if (GEOM_ExtrudePyramidal(source, rootWidth, tipWidth, 3, true, true, &copy, false, false) != 0 || !copy)
      return fail();
    // The normals passed in describe the strands, not the tubes, so they are ignored here. Polygon
    // normals come first because the vertex normals are built from them.
    en = CopyVectors(nullptr, copy->numbElems);
    if (!en || GEOM_CalcPolyNormals(copy, en) != 0) return fail();
    vn = GEOM_MakeVertexNormals(copy, en, nullptr);
    if (!vn) return fail();
  } else {
    copy = GEOM_Copy(source, 3);
    if (!copy) return -1;
    // Either array may be missing from the report; it then becomes zeros, so later steps have an
    // array to work on.
    vn = CopyVectors(normals1, copy->numbVerts);
    en = CopyVectors(normals2, copy->numbElems);
    if (!vn || !en) return fail();
  }
  if ((fFlags & kCombineFigures) && figureName && *figureName) {
    // Grouping depends on a figure's parts arriving one after another: parts of A, B and A again
    // make three merged meshes, not two. The previous group is merged before the names below are
    // overwritten, since DoUniMesh reads them.
    if (fCurrentFigure.Cmp(figureName) != 0) {
      if (DoUniMesh() != 0) return fail();
      fPending = true;
      fCurrentFigure = figureName;
      fGroupFigure = figureName;
      fGroupParentInternal = parentInternalName ? parentInternalName : "";
      fGroupParentExternal = parentName ? parentName : "";
    }
    DEActor3D* actor = ReportingPart(internalName, figureName);
    // The collection now owns the copy and its normals. A null actor is allowed; its part is
    // merged but gets no offset.
    fCollected.push_back(Collected{copy, vn, en, actor});
    return 0;
  }
  // Only meshes handed on singly get here; collected parts are tessellated once, after the merge.
  // The polygon normals go in by address, so the array freed below is the one that comes back.
  if (fFlags & kTessellate) GEOM_Tessellate(copy, static_cast<long>(fTessellationSize), &en);
  if (!EnsureTexture(copy)) return fail();
  const int32_t result = HandOn(internalName, name, parentInternalName, parentName, figureName, copy, vn, en);
  GEOM_Free(copy);
  FreeVectors(vn);
  FreeVectors(en);
  return result;
}

// Works in a fixed order: remember names, merge, weld, tessellate, add texture, find the root,
// hand on, restore names. The collected parts are freed only when all of this succeeds.
int DEGeometryExportEnumerator::DoUniMesh() {
  if (!fPending || fCollected.empty()) return 0;
  std::vector<GEOM*> meshes;
  std::vector<VERTEX*> vn, en;
  for (Collected& c : fCollected) {
    meshes.push_back(c.mesh);
    vn.push_back(c.vertexNormals);
    en.push_back(c.elementNormals);
  }
  // The parts' materials belong to the scene's naming, so each exit after the merge puts their
  // names back.
  MtlNameMap names;
  names.Remember(static_cast<long>(meshes.size()), meshes.data());
  GEOM* merged = nullptr;
  VERTEX* mvn = nullptr;
  VERTEX* men = nullptr;
  GEOM_CreateUniMesh(static_cast<long>(meshes.size()), meshes.data(), &merged, vn.data(), &mvn, en.data(), &men, 0,
                     fWrapped && (fWrapped->fFlags & kKeepMaterialNames) ? 1 : 0);
  auto release = [&]() {
    if (merged) GEOM_Free(merged);
    FreeVectors(mvn);
    FreeVectors(men);
  };
  if (!merged) {
    release();
    names.Restore();
    return -1;
  }
  if ((fFlags & kWeld) && GEOM_WeldVertex(merged, mvn, nullptr) != 0) {
    release();
    names.Restore();
    return -2;
  }
  if (fFlags & kTessellate) GEOM_Tessellate(merged, static_cast<long>(fTessellationSize), &men);
  EnsureTexture(merged);
  DEFigure* figure = fScene ? fScene->GetFigureByInternalName(fGroupFigure.c_str()) : nullptr;
  DEActor3D* root = figure ? figure->RootActor() : nullptr;
  // Falls back to the parent reported with the first part of the group.
  if (!root && fScene) root = fScene->GetActorByInternalName(fGroupParentInternal.c_str());
  // Without a root actor there are no names to hand the mesh on under.
  if (!root) {
    release();
    names.Restore();
    return -1;
  }
  BString parentInternal, parentExternal;
  if (DEActor3D* parent = root->Parent()) {
    // A root whose parent bears its own name is written as having no parent; both names stay
    // empty.
    if (parent->InternalName().Cmp(root->GetInternalName()) == 0) {
    } else if (parent->Figure() && parent->Figure() == root->Figure()) {
      parentInternal = parent->InternalName();
      // Which external name is used depends on where the parent lives. Inside the same figure it
      // is the parent's own name. A root attached to a hand of another figure gets the hand's
      // internal name but that figure's external name; a conforming figure gets the same pairing
      // from its target actor. A parent outside any figure gives both of its own names.
      parentExternal = parent->Name();
    } else if (root->ConformingTargetActor() && root->ConformingTargetActor()->Figure()) {
      parentInternal = root->ConformingTargetActor()->InternalName();
      parentExternal = root->ConformingTargetActor()->Figure()->Name();
    } else if (parent->Figure()) {
      parentInternal = parent->InternalName();
      parentExternal = parent->Figure()->Name();
    } else {
      parentInternal = parent->InternalName();
      parentExternal = parent->Name();
    }
  }
  const int32_t result = HandOn(root->GetInternalName(), root->GetName(), parentInternal.c_str(),
                                parentExternal.c_str(), fGroupFigure.c_str(), merged, mvn, men);
  // Only after the client has run, so that it sees the material names the merge produced.
  names.Restore();
  release();
  // Only -1 counts as a refusal; other results of the client are dropped.
  if (result == -1) return -3;
  // Offsets are running sums of vertex counts in collection order: parts of 100, 50 and 70
  // vertices start at 0, 100 and 150. Each figure starts again at 0, while fOffsets keeps the
  // entries of earlier figures.
  long offset = 0;
  for (Collected& c : fCollected) {
    if (c.actor) fOffsets.emplace_back(c.actor, offset);
    offset += c.mesh ? c.mesh->numbVerts : 0;
  }
  FreeCollected();
  fPending = false;
  return 0;
}

// The actors are held as bare pointers, so they must outlive the export up to this call.
void DEGeometryExportEnumerator::UpdateUnimeshVertsOffsets() {
  if (!(fFlags & kCombineFigures)) return;
  for (const auto& o : fOffsets) o.first->SetUnimeshVertOffset(o.second);
}
