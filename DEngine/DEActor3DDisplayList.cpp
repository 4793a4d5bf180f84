// The actor's display lists for the preview drawing: refreshing world and
// screen positions for a view, the box proxy, the screen rectangle, depth
// bounds, the origin and end-point markers, and the arrays the hidden-line
// renderer reads.
#include <algorithm>
#include <new>
#include <type_traits>
#include <cstring>
#include <vector>

#include "BConnectedEdgesList.h"
#include "BPixMap.h"
#include "DEActor3D.h"
#include "DECamera.h"
#include "DEDisplayGlobals.h"
#include "DEFigure.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Elements.h"
#include "GEOM_Measure.h"
#include "GEOM_Normals.h"
#include "GEOM_Repair.h"
#include "MAT.h"
#include "MEGeom.h"
#include "MEM.h"
#include "MEMaterial.h"
#include "MEObject.h"
#include "PB_Assert.h"

namespace {

const char* const kSource = "DEngine/DEActor3DDisplayList";

// A null view stands for the identity.
const float (*ViewOrIdentity(float (*view)[4]))[4] {
  static const float kIdentity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  return view ? view : kIdentity;
}

// Null while no resolver is set, so callers test the result before reading a field from it.
const DEHidLineResolver* Resolver() { return static_cast<const DEHidLineResolver*>(gHidLineResolver); }
bool ScanlineRenderer() { return Resolver() && Resolver()->fScanlineRenderer; }

bool OutlineChainsOn(const DEScene* scene) { return scene && scene->fDrawState.outlineChainsOn; }

// Whether the screen-space arrays or the camera-space normals are wanted.
bool WantsCameraNormals(const DEScene* scene) {
  // A custom render asks for camera normals unless the scanline renderer does the work; outline
  // chains ask for them in either case. Both rebuild methods also take a true result as the order
  // to fill the homogeneous screen points.
  return (gCustomRendered && !ScanlineRenderer()) || OutlineChainsOn(scene);
}

// The crease-split copies appended behind the mesh's own entries.
void AppendCreaseCopies(std::vector<VERTEX>& a, MEGeom* g) {
  if (!g || g->mNumCreaseVerts <= 0 || !g->mCreaseVertOrigins) return;
  // The size before growth is also the limit for a valid origin, so a copy never refers to another
  // copy. With 8 vertices and origins {3, 9}, the array grows to 10: entry 8 takes entry 3, and
  // entry 9 becomes (0, 0, 0) because 9 is not below 8.
  const size_t base = a.size();
  a.resize(base + static_cast<size_t>(g->mNumCreaseVerts));
  for (int j = 0; j < g->mNumCreaseVerts; ++j) {
    const long from = g->mCreaseVertOrigins[j];
    a[base + static_cast<size_t>(j)] = from >= 0 && static_cast<size_t>(from) < base ? a[static_cast<size_t>(from)]
                                                                                    : VERTEX{0, 0, 0};
  }
}

// The world positions of a list: copied from the actor's posed vertices.
void FillWorld(EDGELIST* list, const VERTEX* world, long n) {
  // All or nothing: when n exceeds the room in the list, nothing is copied and the old positions
  // stay.
  if (list && list->worldVerts && world && n > 0 && static_cast<uint32_t>(n) <= list->numbVerts)
    std::memcpy(list->worldVerts, world, sizeof(VERTEX) * static_cast<size_t>(n));
}

// After this call the "screen" points are really world points with no view applied. CalcZBounds
// depends on that, since it applies the scene's matrix itself. The size rule is the same as in
// FillWorld.
void CopyWorldToScreen(EDGELIST* list, long n) {
  if (list && list->worldVerts && list->screenVerts && n > 0 && static_cast<uint32_t>(n) <= list->numbVerts)
    std::memcpy(list->screenVerts, list->worldVerts, sizeof(VERTEX) * static_cast<size_t>(n));
}

// The actor's screen positions (the second array in the second pass): the
// list's screen points, divided by w where asked and w is neither 1 nor 0,
// then the mesh engine's crease-split copies.
void FillScreenPositions(const DEScene* scene, std::vector<VERTEX>& first, std::vector<VERTEX>& second, long& count,
                         const EDGELIST* list, long n, bool divide, MEObject* object) {
  // The capture flag only picks the array. The count is shared by both, so it describes whichever
  // array was filled last.
  std::vector<VERTEX>& out = (scene->ChangeFlags() & DEScene::kMotionBlurCapture) ? second : first;
  out.resize(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) {
    const VERTEX p = list->screenVerts[i];
    const float w = list->vertW[i];
    // Dividing by a w of 0 would give infinities, so such a point passes through unchanged.
    // Otherwise (4, 6, 2) with w = 2 becomes (2, 3, 1).
    out[static_cast<size_t>(i)] = !divide || w == 1.0f || w == 0.0f ? p : VERTEX{p.x / w, p.y / w, p.z / w};
  }
  count = n;
  // Crease copies are taken from the finished entries, so they are already divided. 8 vertices
  // with 2 copies leave a count of 10.
  if (object && object->Geom()) {
    AppendCreaseCopies(out, object->Geom());
    count = static_cast<long>(out.size());
  }
}

// Least and greatest z of the points under the matrix.
void ZRange(const VERTEX* points, long n, const float (*m)[4], float* zMin, float* zMax) {
  // This only widens the range it is given, so the caller must seed it inverted, with a large
  // minimum and a small maximum. Null points or a count of zero leave the seeds as they are.
  for (long i = 0; points && i < n; ++i) {
    VERTEX v;
    MAT_VertTransform(&points[i], &v, 1, m);
    if (v.z < *zMin) *zMin = v.z;
    if (v.z > *zMax) *zMax = v.z;
  }
}

}  // namespace

// Both rebuild methods ask this before they touch any array, so an actor turned down here keeps
// its old list contents.
bool WantsDisplayListCreation(DEActor3D* actor) {
  if (!actor) return false;
  static const DESceneObject::ID kHelpers[] = {DESceneObject::kZonePropKind,   DESceneObject::kCurvePropKind,
                                               DESceneObject::kMeasurementKind, DESceneObject::kBaseProp,
                                               DESceneObject::kDeformerPropKind, DESceneObject::kJointZoneActorKind};
  const auto helper = [actor]() {
    for (DESceneObject::ID kind : kHelpers)
      if (actor->IsA(kind)) return true;
    return false;
  };
  // In a custom render the helper kinds drop out whatever the scene says. Lights pass this test
  // and can only be turned down by the last one.
  if (gCustomRendered && helper()) return false;
  // Outline chains and the second custom pass take only what casts lines.
  const DEScene* scene = actor->Scene();
  // Without a scene, or with neither flag set, everything that got this far is wanted.
  if (!scene || (!scene->fDrawState.outlineChainsOn && !scene->fDrawState.customRenderPass[1])) return true;
  return !actor->IsA(DESceneObject::kLight) && !helper();
}

void DEActor3D::FreeScreenSpaceVerts() {
  // Swapping with an empty temporary gives the storage back; clear() would keep the capacity.
  std::vector<VERTEX>().swap(fScreenVerts);
  std::vector<VERTEX>().swap(fAltScreenVerts);
  fScreenVertCount = 0;
}

// UpdateDlist, CalcZBounds, BindDrawMaterials and the crease methods all choose between the
// geometry and its box proxy through this test, so they agree as long as the globals do not change
// between the calls. The proxy must exist; then gBoxesAlways is enough alone, while gTrackingOn
// and gFastTracking count only together.
bool DEActor3D::WantsTrackingDList() const {
  return fTrackingGeom && (gBoxesAlways || (gTrackingOn && gFastTracking));
}

// Carries the object-space origin through fVertexWorldMat, which must be current. The rebuild
// methods skip this while dynamics runs, so fWorldOrigin then keeps the value it already has.
void DEActor3D::UpdateCurOrigin() {
  const VERTEX o = {fOrigin[0], fOrigin[1], fOrigin[2]};
  VERTEX w;
  MAT_VertTransform(&o, &w, 1, fVertexWorldMat);
  fWorldOrigin[0] = w.x, fWorldOrigin[1] = w.y, fWorldOrigin[2] = w.z;
}

// The rebuild methods call this before CameraSpaceNormals allocates into the same slots; without
// it the earlier blocks would be lost. The pointers are nulled because later code takes a non-null
// slot as a live array.
void DEActor3D::FreeDrawArrays() {
  MEM_Free(fVertexNormalArray);
  fVertexNormalArray = nullptr;
  MEM_Free(fBumpSpaceArray);
  fBumpSpaceArray = nullptr;
  FreeCreasedGeom();
}

void DEActor3D::FreeCreasedGeom() {
  if (fCreasedGeom) {
    // The record shares every array; only the record goes.
    fCreasedGeom->verts = nullptr;
    fCreasedGeom->sets = nullptr;
    fCreasedGeom->elems = nullptr;
    fCreasedGeom->texture = nullptr;
    fCreasedGeom->normalSets = nullptr;
    fCreasedGeom->vnormals = nullptr;
    fCreasedGeom->pnormals = nullptr;
    fCreasedGeom->parentVertIndexes = nullptr;
    // The counts go with the pointers, so the record never claims entries behind null arrays.
    fCreasedGeom->numbVerts = fCreasedGeom->numbSets = fCreasedGeom->numbElems = 0;
    fCreasedGeom->numbVNormals = 0;
    GEOM_Free(fCreasedGeom);
    fCreasedGeom = nullptr;
  }
}

namespace {

// Step 8: normals and back-facing bytes seen from the camera, and the
// vertex normals drawing with a hidden-line renderer needs.
void CameraSpaceNormals(DEActor3D* a, GEOM* geom, EDGELIST* list, bool tracking) {
  // Works by lending the geometry a transformed copy of its vertices, computing normals from it,
  // and then putting the real vertices back. The list's world positions must already be filled.
  // For a proxy only the polygon normals and facing bytes are made here; its vertex normals come
  // from RecalcVertexNormals at the end.
  DEScene* scene = a->Scene();
  const long n = geom->numbVerts;
  // At least one vertex is requested, so an empty mesh still gets a block and null can be read as
  // a failed allocation.
  VERTEX* temp = static_cast<VERTEX*>(MEM_Alloc(0, sizeof(VERTEX), n > 0 ? n : 1));
  if (!temp || gMemAllocFailed) {
    MEM_Free(temp);
    return;
  }
  if (n > 0) {
    // A resolver that works in world space gets the points untransformed, except during a depth
    // render. The same plain copy serves an actor without a scene.
    const bool worldSpace = gCustomRendered && Resolver() && Resolver()->fWorldSpace && !gDoingDepthRender;
    if (scene && !worldSpace)
      MAT_VertTransform(list->worldVerts, temp, n, scene->fViewMatrix);
    else
      std::memcpy(temp, list->worldVerts, sizeof(VERTEX) * static_cast<size_t>(n));
  }
  // From here until the unlock, geom->verts points at the temporary block, so the swap has to stay
  // inside the lock. An early return added in between would leave the mutex held and the geometry
  // pointing at memory that is about to be freed.
  geom->mutex.Lock();
  VERTEX* own = geom->verts;
  geom->verts = temp;
  // The fallback eye point, replaced by the camera's own position when the scene has a current
  // camera.
  VERTEX eye = {0.0f, 0.0f, 1.1f};
  if (scene && scene->fCurrentCamera) scene->fCurrentCamera->GetCamWorldPos(&eye);
  ComputePolygonNormals(geom, gCustomRendered != 0, list->displayNormals, list->elemFlags, &eye);
  if (!tracking) {
    // The polygon bump spaces live only for this pass: they feed the per-vertex arrays below and
    // are freed again before the swap ends.
    MEM_Free(list->bumpSpaces);
    list->bumpSpaces = a->NeedsBump() ? GEOM_MakePolyBumpSpaces(geom) : nullptr;
    if (gCustomRendered)
      for (long i = 0; i < geom->numbElems; ++i) {
        // The flag is cleared as well as set, otherwise an element that faced away in an earlier
        // view would stay marked.
        ELEMENT* e = geom->ElemAt(i);
        if (list->elemFlags[i])
          e->flags |= GEOM_ELEM_BACKFACING;
        else
          e->flags &= ~GEOM_ELEM_BACKFACING;
      }
    if (gCustomRendered) {
      // Per-vertex normals (and bump spaces) for the hidden-line renderer.
      if (list->bumpSpaces) {
        // A reference to the actor's slot, so the block belongs to the actor and is released by
        // FreeDrawArrays.
        BUMP_SPACE*& spaces = a->BumpSpaceArraySlot();
        spaces = static_cast<BUMP_SPACE*>(MEM_Calloc(n > 0 ? n : 1, sizeof(BUMP_SPACE), 0));
      }
      GEOM_MakeVertexNormalsAndBumpSpaces(geom, list->displayNormals, &a->VertexNormalArraySlot(), list->bumpSpaces,
                                          a->BumpSpaceArraySlot());
    }
    // A mesh-engine mesh that shares the list's normal arrays smooths across
    // its crease-split vertices too; the list takes what it gives back.
    MEGeom* me = a->MeObject() ? a->MeObject()->Geom() : nullptr;
    VERTEX* normals = nullptr;
    bool handedOver = false;
    if (me && (me->mFlags & MEGeom::kExternalNormals) && list->vnormals) {
      // The mesh engine borrows the list's normal arrays and may move the vertex-normal block
      // while resizing it. That is why the list's pointer is refreshed afterwards on success and
      // on failure alike.
      me->SetUseExternalNormals(true);
      me->mPolyNormals = list->pnormals;
      me->mVertNormals = list->vnormals;
      handedOver = true;
      normals = me->ComputeCreasedNormals(list->pnormals, list->vnormals, false);
      // A failed resize may have moved the block: never keep a stale one.
      if (!normals && me->mVertNormals != list->vnormals) list->vnormals = me->mVertNormals;
    }
    // Plain smoothing steps in when the mesh engine was not used or gave nothing back. After a
    // failed attempt the line above has already made both pointers name the same block.
    if (!normals && (!handedOver || me->mVertNormals == list->vnormals))
      normals = GEOM_MakeVertexNormals(geom, list->pnormals, list->vnormals);
    if (normals) list->vnormals = normals;
    MEM_Free(list->bumpSpaces);
    list->bumpSpaces = nullptr;
  }
  // The real vertices return before the unlock and before RecalcVertexNormals runs, and the
  // temporary block is freed last, when nothing points to it.
  geom->verts = own;
  geom->mutex.Unlock();
  if (tracking) a->RecalcVertexNormals(geom, list, false);
  MEM_Free(temp);
}

}  // namespace

// False is returned only when crease data for a world-space actor could not be made; an actor that
// is merely skipped returns true. The order is fixed: world positions first, then camera normals,
// which read them, then screen positions, and the screen rectangle last.
bool DEActor3D::ReMakeDisplayList(float (*view)[4]) {
  if (!gDynamicsOn) UpdateCurOrigin();
  const bool ik = (fFlags & kFlagIKWorld) != 0;
  EDGELIST* list = fDList;
  if (ik) {
    bool creasesFailed = false;
    list = EnsureIkList(false, &creasesFailed);
    // A world-space object without its crease data cannot be drawn; the
    // caller learns of it here (the failed allocation is flagged too).
    if (creasesFailed) return false;
  }
  if (!list || !fGeom || !WantsDisplayListCreation(this)) return true;
  FreeDrawArrays();
  const long n = fGeom->numbVerts;
  // While only a camera moves the world points stay valid.
  if (fScene && !fScene->fDrawState.trackingShortcut && gTrackingOn && gSelectedActor &&
      gSelectedActor->IsA(kCamera)) {
    // The shortcut is refused for styles 7 and 2 outside a custom render, for a changed frame, and
    // in modes 9, 10 and 11; those need the full rebuild. When it is taken, the existing world
    // points are copied across and neither normals nor the screen rectangle are redone.
    const int style = DisplayStyle(true);
    const bool lineStyle = !gCustomRendered && (style == 7 || style == 2);
    const bool frameChanged = gMovie && gMovie->CheckFrameChanged();
    if (!lineStyle && !frameChanged && gCurMode != 9 && gCurMode != 10 && gCurMode != 11) {
      CopyWorldToScreen(list, n);
      return true;
    }
  }
  // The normals are recomputed in the geometry's own space, and marking them clean keeps the next
  // rebuild from repeating the work until they are dirtied again.
  if (GEOM_PolyNormalsDirty(fGeom) && fGeom->pnormals) {
    ComputePolygonNormals(fGeom, true, fGeom->pnormals, nullptr);
    GEOM_SetPolyNormalsClean(fGeom);
  }
  fFlags |= kFlagWorldVertsStale;
  ComputeWorldSpaceVerts(false);
  // The count is limited to what the posed array holds, so a shorter array refreshes only the
  // leading vertices instead of being read past its end.
  FillWorld(list, ik ? fIkWorldVerts.data() : fWorldVerts.data(), std::min<long>(n, ik ? static_cast<long>(fIkWorldVerts.size()) : static_cast<long>(fWorldVerts.size())));
  const bool cameraNormals = WantsCameraNormals(fScene);
  if (cameraNormals) CameraSpaceNormals(this, fGeom, list, false);
  const bool screenArrays = fScene && (fScene->ChangeFlags() & DEScene::kComputingScreenVerts);
  if (screenArrays || cameraNormals) {
    // The points are stored undivided with their w beside them, because the outline chains take
    // both. FillScreenPositions does the division on its own copy.
    if (n > 0) MAT_VertTransformHomo(list->worldVerts, list->screenVerts, list->vertW, n, ViewOrIdentity(view));
    // EDGE_MakeRecords stands last so that edge records are built only when a chain collector
    // exists and the actor is neither a light nor a control prop.
    if (OutlineChainsOn(fScene) && fScene->fDrawState.outlineChains && !IsA(kLight) && !IsA(kControlProp) &&
        EDGE_MakeRecords(list, fGeom))
      fScene->fDrawState.outlineChains->AddConnectedEdgeList(list->screenVerts, list->vertW, list->pairTable,
                                                             list->elemFlags);
    if (screenArrays) {
      FillScreenPositions(fScene, fScreenVerts, fAltScreenVerts, fScreenVertCount, list, n, true, fMeObject);
    }
  } else {
    CopyWorldToScreen(list, n);
  }
  if (!gTrackingOn) MakeScreenBBox(view, nullptr);
  return true;
}

// The proxy's counterpart of ReMakeDisplayList, without the camera-move shortcut. It also leaves
// the world origin alone while tracking, and hands its screen positions on without dividing by w.
void DEActor3D::ReMakeTrackingDisplayList(float (*view)[4]) {
  if (!gTrackingOn && !gDynamicsOn) UpdateCurOrigin();
  const bool ik = (fFlags & kFlagIKWorld) != 0;
  EDGELIST* list = fTrackingDList;
  if (ik) {
    bool creasesFailed = false;
    list = EnsureIkList(true, &creasesFailed);
    if (creasesFailed) return;
  }
  if (!list || !fTrackingGeom || !WantsDisplayListCreation(this)) return;
  FreeDrawArrays();
  if (GEOM_PolyNormalsDirty(fTrackingGeom) && fTrackingGeom->pnormals) {
    ComputePolygonNormals(fTrackingGeom, true, fTrackingGeom->pnormals, nullptr);
    GEOM_SetPolyNormalsClean(fTrackingGeom);
  }
  ComputeWorldSpaceVerts(true);
  // The proxy pointer is tested again after the posing call, before its vertex count is read.
  if (!fTrackingGeom) return;
  const long n = fTrackingGeom->numbVerts;
  const std::vector<VERTEX>& world = ik ? fIkTrackingWorldVerts : fTrackingWorldVerts;
  FillWorld(list, world.data(), std::min<long>(n, static_cast<long>(world.size())));
  const bool cameraNormals = WantsCameraNormals(fScene);
  if (cameraNormals) {
    // Camera normals need a temporary block, so an earlier failed allocation ends the rebuild
    // here, with the world positions filled but the screen points untouched.
    if (gMemAllocFailed) return;
    CameraSpaceNormals(this, fTrackingGeom, list, true);
  }
  const bool screenArrays = fScene && (fScene->ChangeFlags() & DEScene::kComputingScreenVerts);
  if (screenArrays || cameraNormals) {
    if (n > 0) MAT_VertTransformHomo(list->worldVerts, list->screenVerts, list->vertW, n, ViewOrIdentity(view));
    if (fScene && fScene->fDrawState.outlineChains && EDGE_MakeRecords(list, fTrackingGeom))
      fScene->fDrawState.outlineChains->AddConnectedEdgeList(list->screenVerts, list->vertW, list->pairTable,
                                                             list->elemFlags);
    if (screenArrays) {
      FillScreenPositions(fScene, fScreenVerts, fAltScreenVerts, fScreenVertCount, list, n, false,
                          fMeTrackingObject);
    }
  } else {
    CopyWorldToScreen(list, n);
  }
  if (!gTrackingOn) MakeScreenBBox(view, nullptr);
  // Must follow MakeScreenBBox, which sets the screen centre to the middle of the rectangle. Here
  // it is replaced by the transformed geometry centre, which also supplies a z.
  if (!gDynamicsOn && !(gTrackingOn && gFastTracking)) {
    float m[4][4];
    MAT_Concat4x4(fVertexWorldMat, ViewOrIdentity(view), m);
    const VERTEX c = {fGeomCentre[0], fGeomCentre[1], fGeomCentre[2]};
    VERTEX s;
    MAT_VertTransform(&c, &s, 1, m);
    fScreenCentre[0] = s.x, fScreenCentre[1] = s.y, fScreenCentre[2] = s.z;
  }
}

// Passed corners must be eight points already in screen space; with null, they are built from
// fBounds and carried through the view. An actor without a proxy or its list gets an all-zero
// rectangle, and that still counts as success.
bool DEActor3D::MakeScreenBBox(float (*view)[4], VERTEX* corners) {
  if (!fTrackingGeom || !fTrackingDList) {
    for (float& r : fScreenRect) r = 0.0f;
    return true;
  }
  VERTEX made[8];
  if (!corners) {
    BOUNDING_BOX box = {fBounds[0], fBounds[1], fBounds[2], fBounds[3], fBounds[4], fBounds[5]};
    GEOM_Build8VertsFromBBox(made, &box);
    MAT_VertTransform(made, made, 8, ViewOrIdentity(view));
    corners = made;
  }
  const auto clampTo = [](float v) { return std::max(-2147483648.0f, std::min(2147483648.0f, v)); };
  // The order is least x, least y, greatest x, greatest y. Corners spanning 10 to 30 in x and 5 to
  // 25 in y give (10, 5, 30, 25) and a screen centre of (20, 15).
  float r[4] = {clampTo(corners[0].x), clampTo(corners[0].y), clampTo(corners[0].x), clampTo(corners[0].y)};
  for (int i = 1; i < 8; ++i) {
    r[0] = std::min(r[0], corners[i].x);
    r[1] = std::min(r[1], corners[i].y);
    r[2] = std::max(r[2], corners[i].x);
    r[3] = std::max(r[3], corners[i].y);
  }
  for (int k = 0; k < 4; ++k) fScreenRect[k] = r[k];
  if (!gDynamicsOn) {
    fScreenCentre[0] = (r[0] + r[2]) * 0.5f;
    fScreenCentre[1] = (r[1] + r[3]) * 0.5f;
  }
  return true;
}

bool DEActor3D::MakeTrackingGeom(float sx, float sy, float sz, VERTEX centre) {
  // When both lists are the same object, only the proxy pointers are dropped and nothing is freed,
  // since fDList still uses that list.
  if (fDList && fDList == fTrackingDList) {
    fTrackingGeom = nullptr;
    fTrackingDList = nullptr;
  } else if (fTrackingGeom) {
    if (fTrackingGeom == fGeom) {
      // A proxy that is the geometry itself is a fault; the geometry stays.
      PB_CallAssert_(kSource, __LINE__);
    } else {
      GEOM_Free(fTrackingGeom);
    }
    fTrackingGeom = nullptr;
  }
  const bool ground = IsGround();
  if (ground) fRemovable = 0;
  GEOM* box = GEOM_Alloc();
  if (!box) return false;
  static const VERTEX kCorners[8] = {{-0.5f, -0.5f, 0.5f},  {0.5f, -0.5f, 0.5f},  {0.5f, 0.5f, 0.5f},
                                     {-0.5f, 0.5f, 0.5f},   {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f},
                                     {0.5f, 0.5f, -0.5f},   {-0.5f, 0.5f, -0.5f}};
  // The vertex count is set before AllocMembers, which takes no count of its own.
  box->numbVerts = 8;
  if (box->AllocMembers(true) != 0) {
    GEOM_Free(box);
    return false;
  }
  for (int i = 0; i < 8; ++i) box->verts[i] = kCorners[i];
  static const long kFaces[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {1, 5, 6, 2}, {2, 6, 7, 3}, {4, 0, 3, 7}, {4, 5, 1, 0}};
  for (int f = 0; f < 6; ++f) {
    // A ground actor keeps only faces 3 and 5, the ones lying at y = +0.5 and y = -0.5; the four
    // sides are left out.
    if (ground && f != 3 && f != 5) continue;
    long corners[4] = {kFaces[f][0], kFaces[f][1], kFaces[f][2], kFaces[f][3]};
    if (!GEOM_AddElemAsSets(box, corners, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0)) {
      GEOM_Free(box);
      return false;
    }
  }
  GEOM_MakeDefaultMaterial(box);
  GEOM_VerifyAndFix(box);
  float scale[4][4], move[4][4], m[4][4];
  // Props get a box of the full size, other actors one of three quarters. With sx = 2 a prop's box
  // runs from -1 to 1 in x and any other from -0.75 to 0.75, before the move to the centre.
  if (IsA(kPropKind))
    MAT_Scale(scale, sx, sy, sz);
  else
    MAT_Scale(scale, 0.75f * sx, 0.75f * sy, 0.75f * sz);
  MAT_Translate(move, centre.x, centre.y, centre.z);
  // Scaling comes first, then the move. The other way round, the centre would be scaled too: 5
  // with sx = 2 would land at 10.
  MAT_Concat4x4(scale, move, m);
  MAT_VertTransform(box->verts, box->verts, box->numbVerts, m);
  // The actor takes ownership here, so a failing InitDList leaves the new box in place for the
  // actor to free later.
  fTrackingGeom = box;
  return InitDList();
}

// The actor's own materials win over the figure's. The result may be null, which NeedsBump reads
// as an empty list.
MEMaterial* DEActor3D::GetMaterialPtr() const {
  if (fFlags & kFlagOwnMaterials) return OwnMaterial(0);
  if (fFigure) return fFigure->Materials();
  return nullptr;
}

bool DEActor3D::NeedsBump() {
  if (!gCustomRendered || gDoingDepthRender) return false;
  if (!Resolver() || !Resolver()->fUseBumps || !fGeom || !fGeom->texture) return false;
  // A world-space resolver other than the scanline one gets bump spaces for any textured geometry,
  // whatever its materials say.
  if (!Resolver()->fScanlineRenderer && Resolver()->fWorldSpace) return true;
  // Otherwise one material with a bump map index above zero is enough.
  for (MEMaterial* m = GetMaterialPtr(); m; m = m->fNext)
    if (m->fBumpMapIndex > 0) return true;
  return false;
}

void DEActor3D::RemakeEndPointDList(float (*view)[4]) {
  if (!fDisplayEndPoint || !fEndPointDList || !fOriginGeom) return;
  float m[4][4], t[4][4];
  MAT_Identity(m);
  MAT_Translate(m, fEndPoint[0], fEndPoint[1], fEndPoint[2]);
  if (fFlags & kFlagOrientation) {
    float a[4][4], b[4][4];
    MAT_Identity(a);
    MAT_Translate(a, fOrigin[0], fOrigin[1], fOrigin[2]);
    MAT_Concat4x4(a, fInverseOrientationMat, b);
    MAT_Identity(a);
    MAT_Translate(a, -fOrigin[0], -fOrigin[1], -fOrigin[2]);
    MAT_Concat4x4(b, a, t);
    MAT_Concat4x4(t, m, m);
  }
  MAT_Concat4x4(m, fWorldMat, m);
  // The view is joined in only when gSreeDContext is not set; with it set, the points written to
  // screenVerts are still in world space.
  if (!gSreeDContext) MAT_Concat4x4(m, ViewOrIdentity(view), m);
  const long n = std::min<long>(fOriginGeom->numbVerts, static_cast<long>(fEndPointDList->numbVerts));
  // Clearing the bytes leaves no marker element flagged as back-facing. The clamp to zero matters
  // because a negative count would turn into a huge size_t.
  std::memset(fEndPointDList->elemFlags, 0, static_cast<size_t>(std::max<long>(fOriginGeom->numbElems, 0)));
  MAT_VertTransformHomo(fOriginGeom->verts, fEndPointDList->screenVerts, fEndPointDList->vertW, n, m);
}

// Takes no account of the view: the marker's points go to worldVerts, unlike the end-point marker,
// which writes screenVerts.
void DEActor3D::RemakeOriginDList(float (*)[4]) {
  if (!(fDrawOriginTemporarily || fAlwaysDisplayOrigin) || !fOriginDList || !fOriginGeom) return;
  float m[4][4];
  MAT_Identity(m);
  MAT_Translate(m, fOrigin[0], fOrigin[1], fOrigin[2]);
  if (fFlags & kFlagOrientation) MAT_Concat4x4(m, fInverseOrientationMat, m);
  MAT_Concat4x4(m, fWorldMat, m);
  const long n = std::min<long>(fOriginGeom->numbVerts, static_cast<long>(fOriginDList->numbVerts));
  std::memset(fOriginDList->elemFlags, 0, static_cast<size_t>(std::max<long>(fOriginGeom->numbElems, 0)));
  MAT_VertTransformHomo(fOriginGeom->verts, fOriginDList->worldVerts, fOriginDList->vertW, n, m);
}

void DEActor3D::BindDrawMaterials() {
  if (!fFigure || (fFlags & kFlagOwnMaterials)) {
    ValidateGeomMaterials();
  } else if (GEOM* g = WantsTrackingDList() ? fTrackingGeom : fGeom) {
    // Each material slot is matched to the figure's materials by name. An empty slot is bound to
    // null.
    for (long i = 0; i < g->NumMaterials(); ++i) {
      BGeomMaterial* m = g->Material(i);
      g->SetMaterialMtl(i, m ? fFigure->FindMaterialByInternalName(m->Name()) : nullptr);
    }
  }
}

// Settles materials first, then rebuilds one of the two lists, then the markers. An actor that is
// switched off still goes through if it has a figure, while the scene's current camera is skipped.
int DEActor3D::UpdateDlist(float (*view)[4]) {
  if ((!GetOnOff() && !fFigure) || (fScene && static_cast<DEActor3D*>(fScene->fCurrentCamera) == this)) return 0;
  // Comes before the binding, so that every geometry present has at least one material slot to
  // bind.
  for (GEOM* g : {fGeom, fTrackingGeom, fOriginGeom})
    if (g && g->NumMaterials() == 0) GEOM_MakeDefaultMaterial(g);
  BindDrawMaterials();
  if (!gCustomRendered && !gDoingDepthRender) FreeDrawArrays();
  // The proxy's list is rebuilt on every call, the full one only when the actor or the whole scene
  // has changed.
  if (WantsTrackingDList())
    ReMakeTrackingDisplayList(view);
  else if (Changed() || (fScene && fScene->fDrawState.allChanged))
    ReMakeDisplayList(view);
  if (fDrawOriginTemporarily || fAlwaysDisplayOrigin) RemakeOriginDList(view);
  if (fDisplayEndPoint) RemakeEndPointDList(view);
  // Failure is read from the global allocation flag, not from the results of the rebuild methods.
  return gMemAllocFailed ? -1 : 0;
}

bool DEActor3D::CalcZBounds(float (*view)[4], float* zMin, float* zMax) {
  // The range starts inverted, so a caller can tell from a minimum above the maximum that no depth
  // was found. These seeds come back for a switched-off actor, a missing list, or when
  // fInDepthCalc is not set.
  float lo = 100000.0f, hi = -100000.0f;
  const auto done = [&](bool result) {
    if (zMin) *zMin = lo;
    if (zMax) *zMax = hi;
    return result;
  };
  if (!GetOnOff()) return done(false);
  const float (*sceneView)[4] = fScene ? fScene->fViewMatrix : ViewOrIdentity(nullptr);
  if (fTrackingGeom && WantsTrackingDList()) {
    if (!fTrackingDList) return done(true);
    ReMakeTrackingDisplayList(view);
    const long n = std::min<long>(fTrackingGeom->numbVerts, static_cast<long>(fTrackingDList->numbVerts));
    // Puts world points back over whatever the rebuild left in screenVerts, because ZRange applies
    // the scene's matrix; already transformed points would go through a view twice.
    CopyWorldToScreen(fTrackingDList, n);
    if (fInDepthCalc) ZRange(fTrackingDList->screenVerts, n, sceneView, &lo, &hi);
    return done(true);
  }
  if (!fGeom || !fDList) return done(true);
  if ((fScene && fScene->fDrawState.allChanged) || Changed() || !fTrackingGeom) ReMakeDisplayList(view);
  const long n = std::min<long>(fGeom->numbVerts, static_cast<long>(fDList->numbVerts));
  CopyWorldToScreen(fDList, n);
  if (gCustomRendered) {
    if (fInDepthCalc) {
      // In a custom render z is read straight from the world points with no matrix, and the range
      // starts wider, at a million either way.
      lo = 1000000.0f, hi = -1000000.0f;
      for (long i = 0; i < n; ++i) {
        lo = std::min(lo, fDList->screenVerts[i].z);
        hi = std::max(hi, fDList->screenVerts[i].z);
      }
    }
  } else if (fInDepthCalc) {
    ZRange(fDList->screenVerts, n, sceneView, &lo, &hi);
  }
  return done(true);
}

void DEActor3D::MakeTmpCreasedGeom() {
  // Only the old record goes: the vertex normals and bump spaces just grown
  // for the hidden-line renderer are what it reads beside this record.
  FreeCreasedGeom();
  if (!fGeom) return;
  const bool proxy = WantsTrackingDList();
  GEOM* source = proxy ? fTrackingGeom : fGeom;
  MEObject* object = proxy ? fMeTrackingObject : fMeObject;
  if (!source) return;
  // If this allocation fails, fCreasedGeom stays null, since the old record was already dropped
  // above.
  GEOM* g = new (std::nothrow) GEOM(static_cast<int>(source->numbGroups));
  if (!g) return;
  // The record shares the source's arrays: the empty ones it was made with
  // go first, or they would be lost when the shared pointers replace them.
  for (void* own : {static_cast<void*>(g->verts), static_cast<void*>(g->elems), static_cast<void*>(g->pnormals),
                    static_cast<void*>(g->sets), static_cast<void*>(g->normalSets), static_cast<void*>(g->vnormals),
                    static_cast<void*>(g->parentVertIndexes)})
    MEM_Free(own);
  g->pnormals = nullptr;
  g->vnormals = nullptr;
  g->parentVertIndexes = nullptr;
  g->numbVNormals = 0;
  // From here on the arrays are borrowed, not copied. The record must therefore go through
  // FreeCreasedGeom, which detaches them, and must not outlive its source.
  g->elems = source->elems;
  g->numbElems = source->numbElems;
  g->sets = source->sets;
  g->numbSets = source->numbSets;
  g->texture = source->texture;
  g->normalSets = source->normalSets;
  g->SetNumGroupNames(static_cast<unsigned long>(source->NumGroupNames()));
  for (long i = 0; i < source->NumGroupNames(); ++i) g->SetGroupName(i, source->GroupName(i));
  g->SetMaterials(source->Materials());
  g->verts = source->verts;
  g->numbVerts = source->numbVerts;
  if (object && object->Geom()) {
    MEGeom* me = object->Geom();
    // The count now includes the crease-split vertices, matching the arrays that
    // UpdateArraysForD4Renderer grows to the same NumVerts(true).
    g->numbVerts = me->NumVerts(true);
    if (me->mCreaseSets) g->sets = me->mCreaseSets;
  }
  fCreasedGeom = g;
}

// Runs after the lists are built, since it only extends arrays that exist. It has no work without
// a mesh-engine object, or when the mesh has no crease-split vertices.
void DEActor3D::UpdateArraysForD4Renderer(VERTEX** extraArray) {
  if (!gCustomRendered && !(fScene && (fScene->fDrawState.customRenderPass[0] || fScene->fDrawState.customRenderPass[1])))
    return;
  if (!Resolver() || !extraArray || (gCustomRendered && ScanlineRenderer())) return;
  const bool proxy = WantsTrackingDList() && fTrackingDList;
  EDGELIST* list = proxy ? fTrackingDList : fDList;
  MEObject* object = proxy ? fMeTrackingObject : fMeObject;
  if (!object || !object->Geom() || !list) return;
  MEGeom* me = object->Geom();
  const long a = me->NumVerts(false), b = me->NumVerts(true);
  if (b <= a || !me->mCreaseVertOrigins) return;
  // Each array grows to b entries; the split vertices copy their origins.
  const auto grow = [&](auto*& block, size_t size) {
    using T = std::remove_reference_t<decltype(*block)>;
    // Arrays that were never made are skipped, and one that fails to grow keeps its old block
    // while the others go on.
    if (!block) return;
    (void)size;
    void* grown = MEM_TotalSizeGrowExtra(block, b);
    if (!grown) return;
    // Growing may move the block, so the owner's pointer is replaced at once; the lambda takes it
    // by reference for this reason.
    block = static_cast<T*>(grown);
    // With a = 8, b = 10 and origins {3, 5}, entry 8 takes entry 3 and entry 9 takes entry 5. An
    // origin outside 0 to a - 1 leaves its entry unwritten.
    for (long j = 0; a + j < b; ++j) {
      const long e = me->mCreaseVertOrigins[j];
      if (e >= 0 && e < a) block[a + j] = block[e];
    }
  };
  grow(list->vertW, sizeof(float));
  grow(list->worldVerts, sizeof(VERTEX));
  grow(list->screenVerts, sizeof(VERTEX));
  grow(fVertexNormalArray, sizeof(VERTEX));
  grow(fBumpSpaceArray, sizeof(BUMP_SPACE));
  grow(*extraArray, sizeof(VERTEX));
  // Must come after the growing: the list's normals, smoothed across creases, replace the plain
  // copies. If that list holds only 8 of 10 entries, the last two keep the values copied from
  // their origins.
  if (fVertexNormalArray && list->vnormals && b > 0) {
    const long have = std::min<long>(b, MEM_NumbBlocks(list->vnormals));
    std::memcpy(fVertexNormalArray, list->vnormals, sizeof(VERTEX) * static_cast<size_t>(have));
  }
}
