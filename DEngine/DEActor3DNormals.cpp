// Polygon and vertex normals of an actor's posed vertices.
#include <cfloat>
#include <cmath>

#include "BGeomMaterial.h"
#include "BRenderEngines.h"
#include "BShaderTree.h"
#include "CPB_EdgeList.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireStdShaderNodes.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Measure.h"
#include "GEOM_Normals.h"
#include "MEGeom.h"
#include "MEM.h"
#include "MEMaterial.h"
#include "MEObject.h"
#include "MEScene.h"
#include "MESceneDelegate.h"
#include "PB_Assert.h"

// Normals can be left as they are for the whole process.
bool gRecalcNormals = true;

namespace {
const char* const kSource = "DEngine/DEActor3D";
}  // namespace

long ComputePolyNormal(GEOM* geom, long polygon, bool normalise, VERTEX* out) {
  out->x = out->y = out->z = 0.0f;
  ELEMENT* e = geom->ElemAt(polygon);
  const long n = e->numbSets;
  if (n <= 0) return n;
  const long* set = geom->sets + e->start;
  const VERTEX* p = &geom->verts[set[n - 1]];
  for (long i = 0; i < n; ++i) {
    const VERTEX* c = &geom->verts[set[i]];
    out->x += (p->y - c->y) * (p->z + c->z);
    out->y += (p->z - c->z) * (p->x + c->x);
    out->z += (p->x - c->x) * (p->y + c->y);
    p = c;
  }
  const bool finite = std::isfinite(out->x) && std::isfinite(out->y) && std::isfinite(out->z);
  if (normalise) {
    out->x *= 100.0f;
    out->y *= 100.0f;
    out->z *= 100.0f;
    const float g = out->x * out->x + out->y * out->y + out->z * out->z;
    if (finite && out->x == 0.0f && out->y == 0.0f && out->z == 0.0f) return n;
    if (finite && std::isfinite(g) && g >= FLT_MIN) {
      const float len = std::sqrt(g);
      out->x /= len;
      out->y /= len;
      out->z /= len;
      return n;
    }
    // Sums that left single precision (a far-flung mesh) or whose squared
    // length sank below it (a tiny one) would give a zero or NaN normal, so
    // the mesh would be drawn unlit; these polygons take the normal worked
    // out in double precision, which is zero for a corner at no finite place.
    GEOM_WideUnitNormal(geom->verts, set, n, out);
    return n;
  }
  // A corner at no finite place gives the polygon no direction; a normal
  // of NaN would spread into the smooth normals of every polygon that
  // shares a corner with it, and those would not be drawn either.
  if (!finite) out->x = out->y = out->z = 0.0f;
  return n;
}

void ComputePolygonNormals(GEOM* geom, bool normalise, VERTEX* normals, unsigned char* backfacing, const VERTEX* eye) {
  const VERTEX e0 = eye ? *eye : VERTEX{0.0f, 0.0f, 0.0f};
  if (!geom || !normals || MEM_NumbBlocks(normals) < geom->numbElems) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  for (long i = 0; i < geom->numbElems; ++i) {
    ELEMENT* e = geom->ElemAt(i);
    VERTEX& n = normals[i];
    if (e->type == GEOM_ELEM_POINTS || e->numbSets < 3) {
      n.x = 0.0f, n.y = 0.0f, n.z = 1.0f;
      if (backfacing) backfacing[i] = 0;
      continue;
    }
    ComputePolyNormal(geom, i, normalise, &n);
    if (backfacing) {
      const VERTEX& v = geom->verts[geom->sets[e->start]];
      const float d = n.x * (v.x - e0.x) + n.y * (v.y - e0.y) + n.z * (v.z - e0.z);
      backfacing[i] = e->type != GEOM_ELEM_LINE && d > 0.0f ? 1 : 0;
    }
  }
}

void MarkSharedEdge(CPB_EdgeList* list, long vertex) {
  if (!list || vertex < 0 || vertex >= static_cast<long>(list->mFirstLinks.Count())) return;
  for (int32_t link = list->FirstLink(static_cast<unsigned int>(vertex)); link >= 0; link = list->mLinks[link].next)
    ++list->mEdges[list->mLinks[link].edge].marks;
}

bool DEActor3D::RecalcVertexNormals(GEOM* geom, EDGELIST* list, bool backfacingOnly) {
  if (!geom || !list || !gRecalcNormals) return true;
  geom->mutex.Lock();
  VERTEX* own = geom->verts;
  geom->verts = list->verts;
  if (backfacingOnly)
    GEOM_SetBackfacing(geom, list->pnormals);
  else
    ComputePolygonNormals(geom, true, list->pnormals, nullptr);
  bool ok = true;
  if (!backfacingOnly) {
    const bool normalMaps = UsesNormalMaps();
    // The list keeps one normal per vertex of the mesh: what drawing and the
    // other users of the list read.
    VERTEX* before = list->vnormals;
    list->vnormals = GEOM_MakeVertexNormals(geom, list->pnormals, list->vnormals);
    // The mesh-engine object that draws the list: the main one, or the
    // tracking one for a tracking list of its own.
    const bool main = list == fDList;
    MEObject* owner = main ? fMeObject : list == fTrackingDList ? fMeTrackingObject : nullptr;
    MEGeom* me = owner ? owner->Geom() : nullptr;
    // A geometry that was handed the list's normals follows the block.
    if (me && (me->mFlags & MEGeom::kExternalNormals) && me->mVertNormals == before) me->mVertNormals = list->vnormals;
    if (me && me->mGeom == geom && me->mNumCreaseVerts > 0 && !(me->mFlags & MEGeom::kExternalNormals)) {
      // Without creased normals a tracking mesh is still drawn (smoothly).
      const bool made = ComputeCreasedNormals(me, list, normalMaps, main ? fCreasedNormals : fTrackingCreasedNormals);
      if (main) ok = made;
    }
  }
  geom->verts = own;
  geom->mutex.Unlock();
  return ok;
}

bool DEActor3D::ComputeCreasedNormals(MEGeom* me, EDGELIST* list, bool normalMaps, VERTEX*& block) {
  const long n = me->NumVerts(true);
  if (!block) block = static_cast<VERTEX*>(MEM_Calloc(n > 0 ? n : 1, sizeof(VERTEX), 0));
  if (!block) return false;
  // The mesh engine works on the list's polygon normals and the actor's
  // block for the time of the call; its own normals stay as they are.
  VERTEX* ownPolygons = me->mPolyNormals;
  VERTEX* ownVertices = me->mVertNormals;
  const uint64_t flags = me->mFlags;
  me->mFlags |= MEGeom::kExternalNormals;
  me->mPolyNormals = list->pnormals;
  me->mVertNormals = block;
  VERTEX* made = me->ComputeCreasedNormals(list->pnormals, block, normalMaps);
  // A resize that failed may still have moved the block: keep what the
  // geometry holds now, never a block given back.
  block = me->mVertNormals;
  me->mPolyNormals = ownPolygons;
  me->mVertNormals = ownVertices;
  me->mFlags = flags;
  if (made && MEM_NumbBlocks(made) == n) return true;
  MEM_Free(block);
  block = nullptr;
  return false;
}

const VERTEX* DEActor3D::CreasedVertexNormals(const MEGeom* me) const {
  if (!me) return nullptr;
  const VERTEX* block = nullptr;
  if (fMeObject && fMeObject->Geom() == me)
    block = fCreasedNormals;
  else if (fMeTrackingObject && fMeTrackingObject->Geom() == me)
    block = fTrackingCreasedNormals;
  return block && MEM_NumbBlocks(block) == const_cast<MEGeom*>(me)->NumVerts(true) ? block : nullptr;
}

bool DEActor3D::UsesNormalMaps() {
  if (fNormalMapState != -1 && !(fFlags & kFlagMaterialModified)) return fNormalMapState == 1;
  fFlags &= ~static_cast<uint32_t>(kFlagMaterialModified);
  bool uses = false;
  // The materials the renderers bind: the actor's own unless a figure's
  // body part takes the figure's (as both front ends choose them).
  if ((fFlags & kFlagOwnMaterials) || !fFigure) {
    for (long m = 0; m < NumOwnMaterials() && !uses; ++m) uses = CheckMaterialForNormalMaps(OwnMaterial(m));
  } else if (fGeom) {
    for (long i = 0; i < fGeom->NumMaterials() && !uses; ++i)
      if (BGeomMaterial* slot = fGeom->Material(i))
        uses = CheckMaterialForNormalMaps(fFigure->FindMaterialByInternalName(slot->Name()));
  }
  fNormalMapState = uses ? 1 : 0;
  return uses;
}

bool DEActor3D::CheckMaterialForNormalMaps(MEMaterial* material) {
  if (!material) return false;
  for (long i = 0; i < material->NumLayers(); ++i) {
    BShaderTree* tree = material->KesmireShaderTree(i);
    if (!tree) continue;
    MEScene* scene = MEScene::CurrentScene();
    BRenderEngines::E_Renderer engine = BRenderEngines::kScanline;
    if (scene && scene->fDelegate) engine = scene->fDelegate->CurrentPreviewRootRenderType();
    if (!scene || static_cast<int>(engine) == 5) {
      PB_CallAssert_(kSource, __LINE__);
      return false;
    }
    auto* root = dynamic_cast<DEKesmireShaderNode*>(tree->RootNode(engine, true));
    DEKesmireInput* input = nullptr;
    if (dynamic_cast<DEKesmireShaderNode_DravoSurface*>(root))
      input = root->InputByInternalName("Gradient_Bump");
    else if (dynamic_cast<DEDidoviShaderNode_PhysicalSurface*>(root))
      input = root->InputByInternalName("NormalMap");
    if (input && input->IncomingNode(false)) return true;
  }
  return false;
}
