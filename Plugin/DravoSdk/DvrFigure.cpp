// The figure wrapper's IK chains, zero-pose capture, combined mesh and
// polygon lookup.
#include "DvrFigure.h"

#include <algorithm>

#include "BArrayString.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEInkyChain.h"
#include "DEScene.h"
#include "DESceneListProcs.h"
#include "DvrActor.h"
#include "DvrGeom.h"
#include "DvrMaterial.h"
#include "GEOM.h"

DvrFigure::~DvrFigure() {
  ReleaseMaterials();
  FreeUnimesh();
}

void DvrFigure::ReleaseMaterials() {
  for (DvrMaterial* m : mMaterials) DvrMaterial::Dispose(m);
  mMaterials.clear();
}

// Matches on the engine pointer. An actor that has no wrapper among mBodyParts gives null, so
// callers must expect that even for a valid actor.
DvrActor* DvrFigure::ObjectOf(DEActor3D* actor) const {
  if (!actor) return nullptr;
  for (DvrActor* object : mBodyParts)
    if (object && object->Actor() == actor) return object;
  return nullptr;
}

int DvrFigure::GetNumIkChains() { return mFigure ? static_cast<int>(mFigure->NumInkyChains()) : 0; }

const char* DvrFigure::GetIkChainName(int i) {
  if (!mFigure || i < 0 || i >= GetNumIkChains()) return nullptr;
  DEInkyChain* chain = mFigure->GetInkyChain(i);
  return chain ? chain->Name() : nullptr;
}

// Lists the links in chain order and then the goal. Actors without a wrapper are left out, so the
// list can be shorter than the chain and its last entry need not be the goal.
void DvrFigure::GetIKChainActors(int i, std::vector<DvrActor*>& actors) {
  actors.clear();
  DEInkyChain* chain = mFigure && i >= 0 && i < GetNumIkChains() ? mFigure->GetInkyChain(i) : nullptr;
  if (!chain) return;
  for (long link = 0; link < chain->GetNumberLinks(); ++link)
    if (DvrActor* object = ObjectOf(static_cast<DEActor3D*>(chain->GetLinkData(link)))) actors.push_back(object);
  if (DvrActor* goal = ObjectOf(static_cast<DEActor3D*>(chain->GetGoalData()))) actors.push_back(goal);
}

DvrActor* DvrFigure::QueryActorNonIKParent(DvrActor* actor) {
  DEActor3D* engine = actor ? actor->Actor() : nullptr;
  if (!engine) return nullptr;
  // The non-IK parent takes precedence; the ordinary parent serves when none is set.
  DEActor3D* up = engine->NonInkyParent() ? engine->NonInkyParent() : engine->Parent();
  return ObjectOf(up);
}

// Must be paired with EndQueryJointMatrices. The state is remembered before anything is changed,
// then the IK parents are dropped and the rotations zeroed, and only after that are transforms and
// geometry recomputed from the new pose.
void DvrFigure::BeginQueryJointMatrices() {
  if (!mFigure) return;
  figureActorRememberForUndo(mFigure);
  mFigure->UseNonInkyParents(nullptr, false);
  mFigure->ZeroFigureRots(false);
  interpFigure(mFigure);
  if (DEScene* scene = mFigure->Scene()) {
    scene->RecomputeSceneTransforms();
    scene->ComputeSceneGeometries(false);
  }
  // The wrappers hold copies of transforms and origins, so they are refreshed last, once the
  // engine has computed the zero pose.
  for (DvrActor* object : mBodyParts)
    if (object && object->Actor()) object->SetInternalsFromDEActor(object->Actor());
}

void DvrFigure::EndQueryJointMatrices() {
  if (!mFigure) return;
  // Only a chain that is on holds its goal under the IK parent; the goal of
  // a chain that is off stays on its arm.
  for (long i = 0; i < mFigure->NumInkyChains(); ++i)
    if (DEInkyChain* chain = mFigure->GetInkyChain(i))
      if (chain->GetOnOff()) mFigure->UseInkyParents(chain);
  figureActorUndo(mFigure);
}

DvrGeom* DvrFigure::CreateUnimesh(bool ownMesh) {
  if (!mFigure) return nullptr;
  // This has to come before mOwnMesh is overwritten, because FreeUnimesh reads the old value to
  // decide how the previous mesh is released.
  FreeUnimesh();
  mOwnMesh = ownMesh;
  if (!ownMesh) {
    BArrayString none;
    if (mFigure->CreateUniMeshData(none, true, false) != 0) return nullptr;
    mUnimesh = mFigure->UnimeshGeom();
  } else {
    // The first pass adds up the sizes and records where each part's vertices begin: parts of 100
    // and 50 vertices are recorded at 0 and 100, for a total of 150. Parts that are off, or have
    // no polygons or no tracking mesh, are skipped.
    long verts = 0, sets = 0, elems = 0;
    for (long i = 0; i < mFigure->NumActors(); ++i) {
      DEActor3D* a = mFigure->ActorAt(i);
      GEOM* g = a ? a->TrackingGeom() : nullptr;
      if (!a || !a->GetOnOff() || !a->IsA(DESceneObject::kBodyPart) || !a->Geom() || a->Geom()->numbElems < 1 || !g)
        continue;
      mContributing.emplace_back(a, verts);
      verts += g->numbVerts;
      sets += g->numbSets;
      elems += g->numbElems;
    }
    if (!mContributing.empty()) {
      GEOM* mesh = GEOM_AllocNumbGroups(0);
      if (mesh) {
        // The counts are set first because AllocMembers is given no sizes of its own.
        mesh->numbVerts = verts;
        mesh->numbSets = sets;
        mesh->numbElems = elems;
        if (mesh->AllocMembers(true) != 0) {
          GEOM_Free(mesh);
          mesh = nullptr;
        }
      }
      if (!mesh) {
        // Without a mesh the recorded parts have nothing to refer to, so they are dropped as well.
        mContributing.clear();
        return nullptr;
      }
      mesh->AddMaterialName("Preview");
      // Running starts of the current part's vertices, corners and polygons in the combined
      // arrays.
      long v = 0, c = 0, e = 0;
      for (const auto& entry : mContributing) {
        GEOM* g = entry.first->TrackingGeom();
        for (long k = 0; k < g->numbVerts; ++k) mesh->verts[v + k] = g->verts[k];
        // Corner indices number the part's own vertices: its block starts at
        // its first vertex in the combined mesh.
        for (long k = 0; k < g->numbSets; ++k) mesh->sets[c + k] = g->sets[k] + entry.second;
        for (long k = 0; k < g->numbElems; ++k) {
          const ELEMENT* from = g->ElemAt(k);
          ELEMENT* to = mesh->ElemAt(e + k);
          // A polygon's start indexes the corner array, so it moves by the corners already copied,
          // not by the vertices: with 400 corners before this part, start 8 becomes 408.
          to->start = from->start + c;
          to->numbSets = from->numbSets;
          to->flags = from->flags;
          to->type = from->type;
          // The parts' material numbers refer to their own lists and would not fit this mesh, so
          // all polygons share one number.
          to->material = 0;
          to->smooth = 0;
        }
        v += g->numbVerts;
        c += g->numbSets;
        e += g->numbElems;
      }
      mUnimesh = mesh;
    }
  }
  mUnimeshView = new DvrGeom(mUnimesh, false, 100.0f);
  return mUnimeshView;
}

// Refreshes positions only; corners and polygons stay as built. For an own mesh, the part vertices
// copied by CreateUnimesh are replaced by their world-space positions.
void DvrFigure::UpdateUnimesh() {
  if (!mFigure) return;
  if (!mOwnMesh) {
    mFigure->UpdateUniMeshData();
    return;
  }
  if (!mUnimesh) return;
  for (const auto& entry : mContributing) {
    GEOM* g = entry.first->TrackingGeom();
    VERTEX* world = entry.first->WorldSpaceTrackingVerts();
    if (!g || !world) continue;
    // The second bound stops the copy at the end of the combined mesh if a part now has more
    // vertices than when it was built.
    for (long k = 0; k < g->numbVerts && entry.second + k < mUnimesh->numbVerts; ++k)
      mUnimesh->verts[entry.second + k] = world[k];
  }
}

void DvrFigure::FreeUnimesh() {
  if (!mFigure) return;
  // The view goes while the mesh it clears its materials from still lives.
  delete mUnimeshView;
  mUnimeshView = nullptr;
  if (mOwnMesh) {
    if (mUnimesh) GEOM_Free(mUnimesh);
  } else if (mUnimesh) {
    mFigure->FreeUniMeshData();
  }
  mUnimesh = nullptr;
  mContributing.clear();
}

// Goes from the polygon to its first corner's vertex, then to the actor whose vertex block holds
// it. The mesh must therefore number its vertices like the figure's combined mesh.
const char* DvrFigure::QueryActorInternalNameFromPolyId(DvrGeom* mesh, long polygon) {
  GEOM* g = mesh ? mesh->PrivateGeom() : nullptr;
  if (!g || polygon < 0 || polygon >= g->numbElems || !g->elems || !g->sets) return nullptr;
  const ELEMENT* e = g->ElemAt(polygon);
  if (e->start < 0 || e->start >= g->numbSets) return nullptr;
  const long v = g->sets[e->start];
  if (v < 0 || v >= g->numbVerts) return nullptr;
  // The table is built on the first valid query and reused afterwards. It is sorted because the
  // lookup below relies on rising offsets, which the figure's actor order need not give.
  if (!mPolyTableBuilt && mFigure) {
    for (long i = 0; i < mFigure->NumActors(); ++i) {
      DEActor3D* a = mFigure->ActorAt(i);
      if (a && a->UnimeshVertOffset() >= 0) mPolyTable.emplace_back(a, a->UnimeshVertOffset());
    }
    std::stable_sort(mPolyTable.begin(), mPolyTable.end(),
                     [](const auto& x, const auto& y) { return x.second < y.second; });
    mPolyTableBuilt = true;
  }
  if (mPolyTable.empty()) return nullptr;
  const auto* found = &mPolyTable.front();
  // The last entry that starts at or before v wins: with offsets 0, 100 and 150, vertex 120
  // belongs to the second actor. Among equal offsets the one later in figure order is taken.
  for (const auto& entry : mPolyTable)
    if (entry.second <= v) found = &entry;
  return found->first->GetInternalName();
}
