// The actor's geometry: taking and giving back meshes, bounds, edge lists,
// the order in which channels deform vertices, world-space vertices, weight
// maps, custom data and channel-value caching.
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "PB_Assert.h"
#include "BDravoPath.h"
#include "BPixMap.h"
#include "DEActor3D.h"
#include "BGeomMaterial.h"
#include "MEGeom.h"
#include "DEBendable.h"
#include "DEDeformerParm.h"
#include "DEDeformerProp.h"
#include "DEDisplayGlobals.h"
#include "DEFigure.h"
#include "DEInkyChain.h"
#include "DEMovie.h"
#include "DEGeomHandler.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESmoothScaleParm.h"
#include "DETargetParm.h"
#include "DEUniverse.h"
#include "MEM.h"
#include "MEMaterial.h"
#include "MEObject.h"
#include "MEScene.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Elements.h"
#include "GEOM_Measure.h"
#include "GEOM_OBJ.h"
#include "GEOM_Primitives.h"
#include "GEOM_Repair.h"
#include "MAT.h"
#include "MATH.h"

// Keeps an actor's mesh and what is derived from it in step: a tracking mesh, bounds, edge lists
// and world-space vertices. A new mesh enters through SetGeom, which drops what was built on the
// old one and has UpdateChangedGeom rebuild it. To pose the actor, ComputeWorldSpaceVerts copies
// the mesh's vertices into an edge list, lets the channels deform them there in the order set by
// ProcessParmsVertMunge, and transforms the result. Flags in fFlags tell whether the main vertices
// are stale, and the mesh's mutex is held while they are computed. Weight maps and custom data are
// looked up by name.
extern bool gBoxesAlways;
extern bool gTrackingOn;
extern bool gFastTracking;

// Bending of body parts can be switched off for the whole process.
bool gBendParts = true;

namespace {

const char* const kSource = "DEngine/DEActor3D";

inline DEParm* ParmAt(BDynamicArray<DEParm*>& list, long i) { return list.GetAt(static_cast<int>(i)); }

// Tests a channel against a numeric kind; a null channel is of no kind, so callers may pass an
// empty list slot.
bool IsKind(DEParm* p, int kind) { return p && p->IsA(static_cast<DESceneObject::ID>(kind)); }

// A box of the given extents about centre, its eight corners in the order
// the tracking-box refit writes them.
GEOM* MakeBoxGeom(float dx, float dy, float dz, const float centre[3]) {
  // The unit cube serves for its faces and corner order. Each corner is then moved out to half the
  // extent on the side of the centre where it already lies: with centre x = 1 and dx = 4 the
  // corners land at x = -1 and x = 3.
  VERTEX c = {centre[0], centre[1], centre[2]};
  GEOM* box = GEOM_Cube(c, 1.0f);
  if (!box) return nullptr;
  // The corner placement below is meant for eight vertices, so a cube built otherwise is handed
  // back as it came.
  if (box->numbVerts != 8) return box;
  const float h[3] = {dx * 0.5f, dy * 0.5f, dz * 0.5f};
  for (long i = 0; i < 8; ++i) {
    VERTEX& v = box->verts[i];
    v.x = centre[0] + (v.x < centre[0] ? -h[0] : h[0]);
    v.y = centre[1] + (v.y < centre[1] ? -h[1] : h[1]);
    v.z = centre[2] + (v.z < centre[2] ? -h[2] : h[2]);
  }
  return box;
}

// The built-in ball: radius 0.05, resting on the ground plane (centre
// (0, 0.05, 0)), 8 bands of 12 faces with triangles at the poles.
GEOM* MakeResourceBall() {
  const int bands = 8, sides = 12;
  const float r = 0.05f;
  GEOM* g = GEOM_Alloc();
  if (!g) return nullptr;
  // One vertex for each pole and seven rings of twelve between them: 2 + 7 * 12 = 86. The top pole
  // is vertex 0 and the bottom pole vertex 85.
  const long count = 2 + (bands - 1) * sides;
  if (g->ReallocMembers(0, count, 0, 0, 0, 0) != 0) {
    g->Destroy();
    return nullptr;
  }
  g->verts[0] = VERTEX{0.0f, 2 * r, 0.0f};
  g->verts[count - 1] = VERTEX{0.0f, 0.0f, 0.0f};
  for (int b = 1; b < bands; ++b) {
    // phi runs down from the top pole, so ring 4 of 8 lies at the ball's equator, at height 0.05.
    // The poles have no ring of their own, which is why b starts at 1.
    const double phi = M_PI * b / bands;
    for (int s = 0; s < sides; ++s) {
      const double theta = 2.0 * M_PI * s / sides;
      g->verts[1 + (b - 1) * sides + s] =
          VERTEX{static_cast<float>(r * std::sin(phi) * std::cos(theta)), static_cast<float>(r + r * std::cos(phi)),
                 static_cast<float>(-r * std::sin(phi) * std::sin(theta))};
    }
  }
  // Vertex number of a ring's corner. The remainder closes the ring: at(2, 3) is 1 + 12 + 3 = 16,
  // while at(1, 12) comes back to at(1, 0), which is 1.
  auto at = [&](int band, int side) { return static_cast<long>(1 + (band - 1) * sides + (side % sides)); };
  bool ok = true;
  for (int s = 0; s < sides && ok; ++s) {
    // The corners of the triangles and quads run counter-clockwise as seen from outside the ball.
    // A change to the order here has to be made in the three kinds of face alike, or their normals
    // will disagree.
    long top[3] = {0, at(1, s), at(1, s + 1)};
    ok = GEOM_AddElemAsSets(g, top, 3, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0) == 1;
    for (int b = 1; b + 1 < bands && ok; ++b) {
      long quad[4] = {at(b, s), at(b + 1, s), at(b + 1, s + 1), at(b, s + 1)};
      ok = GEOM_AddElemAsSets(g, quad, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0) == 1;
    }
    long bottom[3] = {at(bands - 1, s), count - 1, at(bands - 1, s + 1)};
    if (ok) ok = GEOM_AddElemAsSets(g, bottom, 3, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0) == 1;
  }
  // A failed face gives up the whole ball, so the caller gets either a complete mesh or null.
  if (!ok) {
    g->Destroy();
    return nullptr;
  }
  GEOM_MakeDefaultMaterial(g);
  return g;
}

}  // namespace

// ---------------------------------------------------------------------------
// geometry

void DEMeshBox(GEOM* g, float box[6]) {
  // The box is laid out as three minimums followed by three maximums. A missing or empty mesh gets
  // a cube from 0 to 0.2, so callers have a box with some size to work with.
  if (!g || g->numbVerts <= 0) {
    for (int k = 0; k < 3; ++k) {
      box[k] = 0.0f;
      box[k + 3] = 0.2f;
    }
    return;
  }
  float c[3];
  GEOM_Stats(g, &box[0], &box[1], &box[2], &box[3], &box[4], &box[5], &c[0], &c[1], &c[2]);
}

// Measures the tracking mesh when there is one and the full mesh otherwise. The bounds are those
// of the undeformed mesh; ComputeWorldSpaceVerts later replaces them with the bounds of the posed
// vertices. A mesh lying wholly at y = 1 gets 1 to 1.2 on that axis.
void DEActor3D::CalcBounds() {
  GEOM* g = fTrackingGeom ? fTrackingGeom : fGeom;
  DEMeshBox(g, fBounds);
  // A flat mesh's kept bounds are given some depth.
  if (g && g->numbVerts > 0)
    for (int k = 0; k < 3; ++k)
      if (fBounds[k] == fBounds[k + 3]) fBounds[k + 3] = fBounds[k] + 0.2f;
}

// Keeps two records: where the geometry first came from and where it comes from now. Once the
// first name is filled, later calls change just the current record.
void DEActor3D::SetStorageInfo(int kind, int64_t offset, const char* name, const char* name2) {
  // Geometry from anywhere but the scene file itself takes its materials
  // from there, except for props and lights.
  if (kind != 5 && !IsA(kPropKind) && !IsA(kLight)) fFlags &= ~kFlagOwnMaterials;
  if (!fFirstStorageName.IsEmpty()) {
    fStorageKind = kind;
    fStorageOffset = offset;
    fStorageName = name ? name : "";
  } else if (name) {
    // The first named source fills both records, so the first and the current one agree until the
    // next call.
    fFirstStorageName = name;
    fFirstStorageKind = kind;
    fFirstStorageOffset = offset;
    fFirstStorageName2 = name2 ? name2 : "";
    fStorageKind = kind;
    fStorageOffset = offset;
    fStorageName = name;
  } else {
    // With no name given and no first source yet, the current source is promoted to first before
    // it is overwritten; otherwise its name would be lost when fStorageName is emptied below.
    if (!fStorageName.IsEmpty()) {
      fFirstStorageName = fStorageName;
      fFirstStorageKind = fStorageKind;
      fFirstStorageOffset = fStorageOffset;
      fFirstStorageName2 = fStorageExtraName;
    }
    fStorageKind = kind;
    fStorageOffset = offset;
    fStorageName = "";
  }
  fStorageExtraName = name2 ? name2 : "";
  fStorageFileBesideScene = "";
}

// Takes over the mesh and gives back the one it replaces. Returns 1 when the mesh is taken away,
// -1 when no tracking box could be made, and 0 otherwise, even if the edge lists failed. Passing
// the mesh the actor already has keeps it and rebuilds what depends on it.
int DEActor3D::SetGeom(GEOM* geom, VERTEX* offset, bool makeTracking, BArray<long>* remap) {
  // The drawing objects and edge lists were built from the old mesh, so they go before that mesh
  // is released.
  ReleaseMEObjects(false);
  FreeDList();
  GEOM* old = fGeom;
  const bool replaced = old != geom;
  if (replaced) {
    // Without a tracking box the tracking pointer is the mesh itself. It is cleared here so that
    // UpdateChangedGeom does not free a mesh that ReleaseGeom has already given back.
    if (fTrackingGeom == old) fTrackingGeom = nullptr;
    ReleaseGeom(old);
  }
  fGeom = geom;
  if (!geom) {
    // What is left in the tracking pointer at this point is a separate box, since a pointer equal
    // to the old mesh was cleared above.
    if (fTrackingGeom) GEOM_Free(fTrackingGeom);
    fTrackingGeom = nullptr;
    fWorldVerts.clear();
    fTrackingWorldVerts.clear();
    UpdateChangedGeom(false, false, nullptr);
    return 1;
  }
  // The mesh is repaired before it is measured and before edge lists are built from it, so that
  // these describe the repaired mesh.
  GEOM_VerifyAndFix(geom);
  const int result = UpdateChangedGeom(makeTracking, replaced, remap);
  if (offset) {
    fGeomOffset = *offset;
  } else {
    fGeomOffset.x = gGeomHandlerOffset[0];
    fGeomOffset.y = gGeomHandlerOffset[1];
    fGeomOffset.z = gGeomHandlerOffset[2];
  }
  return result == -1 ? -1 : 0;
}

// Rebuilds what hangs on fGeom: centre, volume, tracking mesh, bounds, channel weights and edge
// lists, in that order. Returns -1 when the tracking box cannot be made, 1 when the edge lists
// cannot, and 0 otherwise.
int DEActor3D::UpdateChangedGeom(bool makeTracking, bool channelsFollow, BArray<long>* remap) {
  float mn[3] = {0, 0, 0}, mx[3] = {0, 0, 0};
  if (fGeom) GEOM_Stats(fGeom, &mn[0], &mn[1], &mn[2], &mx[0], &mx[1], &mx[2], &fGeomCentre[0], &fGeomCentre[1],
                        &fGeomCentre[2]);
  const bool sized = IsA(kBodyPart) || IsA(kProp);
  // The volume is that of the bounding box, not of the shape: extents of 2, 3 and 4 give 24.
  // Actors other than body parts and props get 0.
  fVolume = sized && fGeom ? static_cast<double>(mx[0] - mn[0]) * (mx[1] - mn[1]) * (mx[2] - mn[2]) : 0.0;
  bool rebuild = false;
  if (fGeom && makeTracking) {
    // The new box is made before the old tracking mesh is freed, so a failure here leaves the old
    // one in place.
    GEOM* box = MakeBoxGeom(mx[0] - mn[0], mx[1] - mn[1], mx[2] - mn[2], fGeomCentre);
    if (!box) return -1;
    if (fTrackingGeom && fTrackingGeom != fGeom) GEOM_Free(fTrackingGeom);
    fTrackingGeom = box;
    rebuild = true;
  } else {
    if (fTrackingGeom && fTrackingGeom != fGeom) GEOM_Free(fTrackingGeom);
    // Without a box the mesh is its own tracking mesh. The two pointers then share one object,
    // which is why each free of the tracking mesh in this method first compares it with fGeom.
    fTrackingGeom = fGeom;
    rebuild = true;
  }
  CalcBounds();
  // The channels that weight the vertices follow the new mesh, so that a
  // body part given another mesh (an alternate geometry, say) still bends
  // at its joints.
  if ((remap || channelsFollow) && fGeom)
    for (long i = 0; i < NumParms(); ++i) {
      DEParm* p = Parms().GetAt(static_cast<int>(i));
      if (DEJointParm* joint = dynamic_cast<DEJointParm*>(p))
        joint->ChangeGeom(fGeom);
      else if (DESmoothTranParm* tran = dynamic_cast<DESmoothTranParm*>(p))
        tran->ChangeGeom(fGeom);
      else if (DESmoothScaleParm* scale = dynamic_cast<DESmoothScaleParm*>(p))
        scale->ChangeGeom(fGeom, remap);
      else if (DECurveParm* curve = dynamic_cast<DECurveParm*>(p))
        curve->ChangeGeom(fGeom);
      else if (DEDeformerPropParm* deformer = dynamic_cast<DEDeformerPropParm*>(p))
        deformer->ChangeGeom(fGeom);  // its zone weights and normals, which the deformer reads per vertex
      else if (DETargetParm* morph = dynamic_cast<DETargetParm*>(p); morph && remap)
        morph->ChangeGeom(fGeom, remap);  // its offsets are kept by vertex number
    }
  int result = 0;
  // The lists are built after the tracking mesh has been chosen and the channels have followed the
  // new mesh, as they depend on the meshes now in place.
  if (rebuild && fGeom && !InitDList()) result = 1;
  SetChanged(true);
  return result;
}

// Gives the actor a private copy of a mesh that the geometry handler manages, so that edits do not
// reach other users of it. A mesh the handler does not manage is left as it is, and so is a shared
// one that cannot be copied.
void DEActor3D::UnshareGeom() {
  if (!fGeom || !gGeomHandler || !gGeomHandler->IsManagedGeom(fGeom)) return;
  // The lock spans the copy alone and is let go before SetGeom, which may give the shared mesh
  // back.
  fGeom->mutex.Lock();
  GEOM* copy = GEOM_Copy(fGeom, GEOM_COPY_FLAGS);
  fGeom->mutex.Unlock();
  if (!copy) return;
  // The copy is marked as not shared before SetGeom takes it over.
  GEOM_SetShared(copy, false);
  SetGeom(copy, nullptr, false, nullptr);
  fStorageKind = 5;
}

// Loads one of the stock shapes by number, with a tracking box and a zero offset; numbers without
// a case of their own get the balance shape. Returns false, with the actor's geometry untouched,
// when nothing could be made or read.
bool DEActor3D::GetGeomFromResource(int index) {
  if (index == 4) {
    // The ball is built in: no file is read for it.
    GEOM* ball = MakeResourceBall();
    if (!ball) return false;
    VERTEX zero = {0.0f, 0.0f, 0.0f};
    SetGeom(ball, &zero, true, nullptr);
    // The built-in ball is recorded by its number in the offset argument, while a shape read from
    // a file is recorded by the path at which it was found.
    SetStorageInfo(3, index, nullptr, nullptr);
    return true;
  }
  const char* relative = ":Runtime:geometries:balance:com.obj";
  switch (index) {
    case 4: relative = ":Runtime:Geometries:props:ball.obj"; break;
    case 6: relative = ":Runtime:Geometries:props:ground.obj"; break;
    case 7: relative = ":Runtime:Geometries:Lights:infLite.obj"; break;
    case 8: relative = ":Runtime:Geometries:props:box.obj"; break;
    default: break;
  }
  BString found;
  GEOM* geom = Dravo_FindAndReadWavefront(relative, nullptr, &found);
  if (!geom) {
    // An unreadable resource keeps the geometry the actor has.
    BString text("Resource geometry could not be read: ");
    text += relative;
    DravoLogMessage("Warning", text.c_str());
    return false;
  }
  VERTEX zero = {0.0f, 0.0f, 0.0f};
  SetGeom(geom, &zero, true, nullptr);
  SetStorageInfo(6, 0, nullptr, found.c_str());
  return true;
}

void DEActor3D::CreateSkeletonGeom() {
  if (strcmp(fInternalName.c_str(), "BODY") == 0) return;
  if (!fScene || !(fScene->ChangeFlags() & DEScene::kSetupMode)) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  if (fFlags & kFlagHidden) PB_CallAssert_(kSource, __LINE__);
  // A bone of no length is opened up downward.
  auto open = [](const float* from, float* to) {
    if (std::fabs(from[0] - to[0]) < 1e-5f && std::fabs(from[1] - to[1]) < 1e-5f && std::fabs(from[2] - to[2]) < 1e-5f)
      to[1] -= 0.05f;
  };
  // A bone without length has no direction, and the rotation and the perpendicular vector below
  // both need one. The end point is therefore lowered by 0.05 when it lies within 0.00001 of the
  // origin on all three axes.
  open(fOriginalOrigin, fBaseEndPoint);
  open(fOriginalOrigin, fConformEndPoint);
  open(fOrigin, fEndPoint);
  const VERTEX o = {fOriginalOrigin[0], fOriginalOrigin[1], fOriginalOrigin[2]};
  const VERTEX e = {fBaseEndPoint[0], fBaseEndPoint[1], fBaseEndPoint[2]};
  float rot[4][4], about[4][4], tmp[4][4];
  MAT_ArbRot(&o, &e, rot, static_cast<float>(M_PI / 2.0));
  MAT_Identity(about);
  // The quarter turn has to go around the bone's own axis, so the bone's origin is moved to zero,
  // turned and moved back. Translations sit in the fourth row, so the product reads from left to
  // right: shift, turn, shift back.
  about[3][0] = -o.x, about[3][1] = -o.y, about[3][2] = -o.z;
  MAT_Concat4x4(about, rot, tmp);
  MAT_Identity(about);
  about[3][0] = o.x, about[3][1] = o.y, about[3][2] = o.z;
  MAT_Concat4x4(tmp, about, rot);
  VERTEX perp;
  MATH_GetPerpendicularVector(&o, &e, &perp, 0.1f);
  std::vector<DEActor3D*> bodyChildren;
  for (long i = 0; i < fChildren.GetCount(); ++i)
    if (DEActor3D* c = fChildren.GetAt(static_cast<int>(i)))
      if (c->IsA(kBodyPart)) bodyChildren.push_back(c);
  const bool joinChildren = bodyChildren.size() > 1;
  GEOM* mesh = new (std::nothrow) GEOM(32);
  if (!mesh) return;
  // Five vertices make the fins. With two children or more there is one for the branching point
  // and one per child, so two children give 5 + 1 + 2 = 8.
  mesh->numbVerts = 5 + (joinChildren ? 1 + static_cast<long>(bodyChildren.size()) : 0);
  if (mesh->AllocMembers(true) != 0) {
    GEOM_Free(mesh);
    return;
  }
  mesh->verts[0] = VERTEX{o.x + perp.x, o.y + perp.y, o.z + perp.z};
  mesh->verts[1] = VERTEX{o.x - perp.x, o.y - perp.y, o.z - perp.z};
  mesh->verts[2] = e;
  // Vertices 3 and 4 are vertices 0 and 1 turned a quarter around the bone, which sets the second
  // fin at right angles to the first. Both fins share the tip, vertex 2.
  MAT_VertTransform(&mesh->verts[0], &mesh->verts[3], 2, rot);
  bool ok = true;
  // Each fin is listed twice with opposite winding, so that it has a face to either side.
  const long fins[4][3] = {{0, 1, 2}, {0, 2, 1}, {3, 2, 4}, {4, 2, 3}};
  for (const auto& f : fins) {
    long tri[3] = {f[0], f[1], f[2]};
    ok = ok && GEOM_AddElemAsSets(mesh, tri, 3, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0) == 1;
  }
  if (ok && joinChildren) {
    mesh->verts[5] = VERTEX{fEndPoint[0], fEndPoint[1], fEndPoint[2]};
    // The branches are one closed outline that returns to vertex 5 after each child: two children
    // give 5, 6, 5, 7, 5. The reversed copy gives it a second side, as with the fins.
    std::vector<long> loop = {5};
    for (size_t i = 0; i < bodyChildren.size(); ++i) {
      const float* co = bodyChildren[i]->OriginalOrigin();
      mesh->verts[6 + i] = VERTEX{co[0], co[1], co[2]};
      loop.push_back(6 + static_cast<long>(i));
      loop.push_back(5);
    }
    std::vector<long> back(loop.rbegin(), loop.rend());
    ok = GEOM_AddElemAsSets(mesh, loop.data(), static_cast<long>(loop.size()), nullptr, 0, GEOM_ELEM_POLY, nullptr, 0,
                            nullptr, 0) == 1 &&
         GEOM_AddElemAsSets(mesh, back.data(), static_cast<long>(back.size()), nullptr, 0, GEOM_ELEM_POLY, nullptr, 0,
                            nullptr, 0) == 1;
  }
  if (!ok) {
    GEOM_Free(mesh);
    return;
  }
  GEOM_MakeDefaultMaterial(mesh);
  // In setup mode this flag makes DoBends answer false, so the bone mesh does not count as
  // bending.
  fFlags |= kFlagShowAsBone;
  VERTEX zero = {0.0f, 0.0f, 0.0f};
  SetGeom(mesh, &zero, false, nullptr);
}

// ---------------------------------------------------------------------------
// single skin

namespace {
// A picking pass is recognised by a flag on the scene's default material. Without a scene or a
// mesh-engine scene the answer is false.
bool PickMode(DEScene* scene) {
  return scene && scene->fMEScene && (scene->fMEScene->fDefaultMaterial.fFlags & MEMaterial::kPickPass);
}
}  // namespace

bool DEActor3D::SubdivideWithFigure() const { return IsA(kBodyPart) && fSubdivideWithFigure; }

// A body part that follows its figure takes the figure's level, and that is 0 unless the skin type
// is 3: its own level 2 is ignored under a figure of skin type 1. Other actors use their own
// level.
int DEActor3D::EffectiveSubdivLevel() const {
  if (SubdivideWithFigure() && fFigure) return fFigure->SkinType() == 3 ? fFigure->CurSubdivLevel() : 0;
  return fSubdivLevel;
}

namespace {

// The modes of the scene in which a body part is drawn through its figure's
// skin. Morph creation picks on the actor's own object (at level 0 when
// levelMatters); outside morph creation and weight painting only the
// ordinary interaction mode draws the skin.
bool SkinDrawnInMode(DEScene* scene, int level, bool levelMatters) {
  if (!scene) return true;
  if (scene->fMorphCreationMode) return !(PickMode(scene) && (!levelMatters || level == 0));
  return scene->fWeightPaintMode || scene->fInteractionMode == 1;
}

}  // namespace

// Tells whether the figure's skin is drawn in place of this body part. Any skin type but 0 will
// do; box display and fast tracking rule it out, as these show the parts themselves.
bool DEActor3D::DrawsAsSingleSkin() {
  if (!fFigure || fFigure->SkinType() == 0 || gBoxesAlways || (gTrackingOn && gFastTracking)) return false;
  if (IsA(kPropKind) || !SubdivideWithFigure()) return false;
  return SkinDrawnInMode(fScene, EffectiveSubdivLevel(), true);
}

// Stricter than DrawsAsSingleSkin: it asks for skin type 3, and during morph creation a picking
// pass rules it out at every level. At level 2 in such a pass DrawsAsSingleSkin can be true while
// this is false.
bool DEActor3D::ActsLikeSingleSkin() {
  if (!fFigure || fFigure->SkinType() != 3 || gBoxesAlways || (gTrackingOn && gFastTracking)) return false;
  if (IsA(kPropKind) || !SubdivideWithFigure()) return false;
  return SkinDrawnInMode(fScene, EffectiveSubdivLevel(), false);
}

namespace {

// The figure's subdivided skin stands for the actor: a body part of a figure
// of skin type 3, at a level above 0 or outside a picking pass.
bool SkinStandsFor(const DEActor3D* actor, DEFigure* figure, DEScene* scene, int level) {
  return figure && actor->IsA(DESceneObject::kBodyPart) && figure->SkinType() == kSkinSubdivUnimesh &&
         (level > 0 || !PickMode(scene));
}

// The geometry of a level of a mesh-engine object: its plain one at level 0
// (and for a level it does not have when fallBack is set).
MEGeom* LevelGeom(MEObject* object, int level, bool fallBack) {
  if (!object) return nullptr;
  // Slot 0 is not read, since level 0 is the object's plain geometry. With three slots, levels 1
  // and 2 are found here, while level 3 gives the plain geometry or null depending on fallBack.
  if (level > 0 && level < static_cast<int>(object->fLevelGeoms.GetCount())) return object->fLevelGeoms[level];
  return level <= 0 || fallBack ? object->Geom() : nullptr;
}

}  // namespace

// Finds the geometry to use at a level. Where the figure's skin stands for the actor, the root
// actor and the parts that follow the figure get the skin's geometry, or null if it lacks that
// level. Otherwise the actor's own object answers, falling back to its plain geometry. Level 0
// reaches the skin when force is set.
MEGeom* DEActor3D::SubdivGeom(int level, bool force) {
  if ((level > 0 || force) && SkinStandsFor(this, fFigure, fScene, level)) {
    if (fFigure->RootActor() == this || SubdivideWithFigure()) {
      DEBendable* skin = fFigure->GetSubdivBendable();
      return skin ? LevelGeom(skin->BendObject(), level, false) : nullptr;
    }
    // A part that does not follow the skin gets null above level 0 here, so callers have to test
    // the result.
    if (level > 0) return nullptr;
  }
  return LevelGeom(fMeObject, level, true);
}

// Morphs work on the undivided mesh, so level 0 is asked for whatever the current level is. If the
// skin has no geometry yet, the actor's own is used.
MEGeom* DEActor3D::BaseMEGeomForMorphing() {
  if (SkinStandsFor(this, fFigure, fScene, EffectiveSubdivLevel()) &&
      (fFigure->RootActor() == this || SubdivideWithFigure())) {
    DEBendable* skin = fFigure->GetSubdivBendable();
    if (MEGeom* g = skin ? LevelGeom(skin->BendObject(), 0, false) : nullptr) return g;
  }
  return fMeObject ? fMeObject->Geom() : nullptr;
}

// The root actor answers with the skin's edges. A part that follows the skin and has a level of
// its own above 0 has no list to offer and returns null; other cases use the actor's own list.
EDGELIST* DEActor3D::BaseDListForMorphing() {
  if (SkinStandsFor(this, fFigure, fScene, EffectiveSubdivLevel())) {
    if (fFigure->RootActor() == this) {
      DEBendable* skin = fFigure->GetSubdivBendable();
      return skin ? skin->BendEdges() : nullptr;
    }
    if (fSubdivLevel > 0 && SubdivideWithFigure()) return nullptr;
  }
  return fDList;
}

GEOM* DEActor3D::BaseGeomForMorphing() {
  MEGeom* g = BaseMEGeomForMorphing();
  return g && g->mGeom ? g->mGeom : fGeom;
}

// Maps each polygon of the current subdivision level to the base polygon it came from. The table
// is kept between calls and counts as current while it has one entry per polygon. At level 0, or
// without geometry, it is returned as it stands.
BArray<int>& DEActor3D::CurSubdivToBasePolyRemapTable() {
  const int level = EffectiveSubdivLevel();
  MEGeom* current = SubdivGeom(level, false);
  if (!current || level <= 0 || !current->mGeom) return fSubdivPolyRemap;
  if (fSubdivPolyRemap.fCount == current->mGeom->numbElems) return fSubdivPolyRemap;
  const BArray<int>& parents = current->mFaceOriginMap;
  if (fSubdivPolyRemap.fCapacity < parents.fCount && !fSubdivPolyRemap.Resize(parents.fCount, false))
    return fSubdivPolyRemap;
  fSubdivPolyRemap.fCount = parents.fCount;
  // Starts with the parents one level down. At level 2, if polygon 13 came from polygon 3 of level
  // 1, and that one from base polygon 0, the entry for 13 is 3 here and becomes 0 in the loop
  // below.
  for (long i = 0; i < parents.fCount; ++i) fSubdivPolyRemap.fItems[i] = parents.fItems[i];
  // Each level down maps a polygon to its parent one level further down.
  for (int lower = level - 1; lower >= 1; --lower) {
    MEGeom* g = SubdivGeom(lower, false);
    if (!g) break;
    const BArray<int>& up = g->mFaceOriginMap;
    for (long i = 0; i < fSubdivPolyRemap.fCount; ++i) {
      const int p = fSubdivPolyRemap.fItems[i];
      // An entry outside the parent table is left as it is rather than read beyond the table's
      // end.
      if (p >= 0 && p < up.fCount) fSubdivPolyRemap.fItems[i] = up.fItems[p];
    }
  }
  return fSubdivPolyRemap;
}

// Marks the object that holds this actor's subdivided levels as due, or no longer due, for
// rebuilding. Under a subdivided figure skin that is the skin's object, and parts that do not
// follow it mark nothing. Elsewhere it is the actor's own, provided its level is above 0.
void DEActor3D::SetSubdivDirty(bool dirty) {
  MEObject* object = nullptr;
  if (fFigure && IsA(kBodyPart) && fFigure->SkinType() == kSkinSubdivUnimesh) {
    const bool stands = fFigure->RootActor() == this || SubdivideWithFigure();
    if (stands && !(EffectiveSubdivLevel() == 0 && PickMode(fScene)))
      if (DEBendable* skin = fFigure->GetSubdivBendable()) object = skin->BendObject();
  } else if (fSubdivLevel > 0) {
    object = fMeObject;
  }
  if (!object) return;
  if (dirty)
    object->fFlags |= MEObject::kSubdivPending;
  else
    object->fFlags &= ~static_cast<uint64_t>(MEObject::kSubdivPending);
}

void DEActor3D::ProcessParmsSubdivVertMunge(int level) {
  GEOM* base = BaseGeomForMorphing();
  if (!base || base->numbVerts <= 0) return;
  // An actor without an object of its own can go on only as the figure's root, where the vertices
  // come from the skin.
  if (!fMeObject && !(fFigure && fFigure->RootActor() == this)) return;
  for (long i = 0; i < fParms.GetCount(); ++i) {
    DEParm* parm = fParms.GetAt(static_cast<int>(i));
    // The level geometry is looked up again for each channel, so no vertex pointer is held from
    // one channel's call to the next.
    MEGeom* g = SubdivGeom(level, false);
    if (parm && g && g->Verts()) parm->DoSubdivWorldVertMunge(level, g->Verts(), static_cast<int>(g->NumVerts(false)));
  }
}

// ---------------------------------------------------------------------------
// materials of the geometry

void DEActor3D::AttachMaterials(GEOM* geom, MEGeom* me) {
  if (!geom || !me) return;
  if (!fFigure || (fFlags & kFlagOwnMaterials)) {
    ValidateGeomMaterials();
    return;
  }
  for (long i = 0; i < geom->NumMaterials(); ++i) {
    BGeomMaterial* slot = geom->Material(i);
    me->SetMaterialPointer(static_cast<int>(i), slot ? fFigure->FindMaterialByInternalName(slot->Name()) : nullptr);
  }
}

// Adds the name to the mesh and returns the material for it, from the actor or from its figure. An
// existing material of that name is returned rather than doubled. Without a figure or materials of
// its own the actor gets null, though the mesh has the name by then.
MEMaterial* DEActor3D::AddNewMaterialName(const char* name) {
  if (!name) return nullptr;
  if (fGeom) {
    fGeom->AddMaterialName(name);
    // Kind 5 is the one for which SetStorageInfo leaves kFlagOwnMaterials alone, so the test of
    // that flag below is not affected by this call.
    SetStorageInfo(5, 0, nullptr, nullptr);
  }
  if (fFlags & kFlagOwnMaterials) {
    if (MEMaterial* own = FindMaterialByInternalName(name)) return own;
    return AddMaterial(name);
  }
  if (!fFigure) return nullptr;
  if (MEMaterial* shared = fFigure->FindMaterialByInternalName(name)) return shared;
  BGeomMaterial slot;
  slot.SetName(name);
  return fFigure->AddMaterial(&slot);
}

// ---------------------------------------------------------------------------
// vertex deformation

bool DEActor3D::DoBends() {
  if (!gBendParts) return false;
  if (fScene && (fScene->ChangeFlags() & DEScene::kSetupMode) && (fFlags & kFlagShowAsBone)) return false;
  if (!(fFlags & kFlagBends) || !fFigure) return false;
  if (IsA(kCamera)) return false;
  return true;
}

// Channels with these three codes work on the full mesh even while the tracking mesh is the one in
// use; the others follow whichever is wanted.
bool DEActor3D::MungeUsesFullArray(DEParm* parm) const {
  const long code = parm->Code();
  return code == 90 || code == 91 || code == 116 || !WantsTrackingDList();
}

void DEActor3D::MungeOne(DEParm* parm, bool) {
  if (!parm) return;
  VERTEX offset;
  GetOffset(&offset);
  if (MungeUsesFullArray(parm)) {
    // The array belongs to the edge list while the count comes from the mesh, so the two must have
    // been built from each other. Without its list or mesh the channel is passed over.
    if (fDList && fGeom) parm->DoVertMunge(fDList->verts, static_cast<int>(fGeom->numbVerts), &offset);
  } else if (fTrackingDList && fTrackingGeom) {
    parm->DoVertMunge(fTrackingDList->verts, static_cast<int>(fTrackingGeom->numbVerts), &offset);
  }
}

// Runs the channels over the vertices in the edge list. Without smooth channels this is simply
// list order. With them the order is: plain channels up to the first joint, smooth scales grouped
// by where their other actor stands, then the rest from that joint on.
void DEActor3D::ProcessParmsVertMunge() {
  const bool smoothScaleLogic = fHasSmoothScaleChannels && fFigure && fFigure->ScaleLogic() > 0;
  if (!fHasSmoothTranChannels && !smoothScaleLogic) {
    for (long i = 0; i < fParms.GetCount(); ++i) MungeOne(ParmAt(fParms, i), false);
  } else {
    if (!fGeom || fGeom->numbVerts <= 0) return;
    // First pass: everything up to the first joint, smooth channels aside.
    long jointAt = -1;
    for (long i = 0; i < fParms.GetCount(); ++i) {
      DEParm* p = ParmAt(fParms, i);
      // Kind 77 is held back for the grouped pass. Run here as well, it would deform the vertices
      // twice.
      if (!p || IsKind(p, 77) || IsKind(p, 88)) continue;
      if (IsKind(p, 80)) {
        jointAt = i;
        break;
      }
      MungeOne(p, false);
    }
    std::vector<DEParm*> parentSide, childSide, other;
    if (smoothScaleLogic) {
      for (long i = 0; i < fParms.GetCount(); ++i) {
        DEParm* p = ParmAt(fParms, i);
        DEDeformerParm* d = IsKind(p, 77) ? dynamic_cast<DEDeformerParm*>(p) : nullptr;
        // The casts guarantee that whatever reaches the groups is a deformer with at least one
        // zone.
        if (!d || d->NumZones() < 1) continue;
        DEActor3D* a = d->FirstOtherActor();
        // Steps up to the nearest parent outside an inky chain, so chain links do not count as
        // steps when deciding who is above whom.
        auto up = [](DEActor3D* x) { return x->NonInkyParent() ? x->NonInkyParent() : x->Parent(); };
        DEActor3D* myUp = up(this);
        DEActor3D* aUp = a ? up(a) : nullptr;
        // The other actor being a parent, a grandparent or any ancestor puts the channel on the
        // parent side. The mirrored test below puts it on the child side, and unrelated actors
        // fall in between.
        if (a && (a == myUp || (myUp && a == up(myUp)) || IsDescendentOf(a)))
          parentSide.push_back(p);
        else if (a && aUp && (this == aUp || this == up(aUp) || a->IsDescendentOf(this)))
          childSide.push_back(p);
        else
          other.push_back(p);
      }
      const bool fast = WantsTrackingDList() && fTrackingDList;
      EDGELIST* list = fast ? fTrackingDList : fDList;
      const long n = fast ? fTrackingGeom->numbVerts : fGeom->numbVerts;
      // Keeps the vertices as the first pass left them, before any smooth scale has moved them,
      // from the tracking or the full list according to which is in use.
      if (list) fPreBendVerts.assign(list->verts, list->verts + n);
    }
    if (fHasSmoothTranChannels) {
      // The smooth translations add up in this array from zero for each run, and the flag records
      // whether they have been added to the vertices yet.
      fSmoothTranDeltas.assign(static_cast<size_t>(fGeom->numbVerts), VERTEX{0.0f, 0.0f, 0.0f});
      fSmoothTranApplied = 0;
    }
    if (smoothScaleLogic) {
      bool first = true;
      // Child side first, parent side last: if the list holds a parent-side channel and then a
      // child-side one, the child-side one runs first. Just the first channel of the whole
      // sequence is told that it opens it.
      for (auto* group : {&childSide, &other, &parentSide})
        for (DEParm* p : *group) {
          if (DEDeformerParm* d = dynamic_cast<DEDeformerParm*>(p)) d->SetFirstApplication(first);
          first = false;
          MungeOne(p, false);
        }
    }
    if (jointAt >= 0)
      for (long i = jointAt; i < fParms.GetCount(); ++i) {
        DEParm* p = ParmAt(fParms, i);
        // The joint found above is run here, as the first pass stopped short of it. Smooth scales
        // are left out because their groups have been dealt with.
        if (p && !IsKind(p, 77)) MungeOne(p, false);
      }
  }
  // Adds the collected translations if nothing did so during the passes. Raising the flag
  // afterwards keeps them from being added a second time.
  if (fHasSmoothTranChannels && !fSmoothTranApplied && fDList && fGeom) {
    const long n = std::min<long>(fGeom->numbVerts, static_cast<long>(fSmoothTranDeltas.size()));
    for (long i = 0; i < n; ++i) {
      fDList->verts[i].x += fSmoothTranDeltas[i].x;
      fDList->verts[i].y += fSmoothTranDeltas[i].y;
      fDList->verts[i].z += fSmoothTranDeltas[i].z;
    }
    fSmoothTranApplied = 1;
  }
}

// ---------------------------------------------------------------------------
// world-space vertices

namespace {

// Refits an 8-vertex tracking box to 75 % of the deformed vertices' box.
void UpdateTrackingBox(GEOM* tracking, const VERTEX* verts, long n) {
  if (!tracking || tracking->numbVerts != 8 || !verts || n <= 0) return;
  float mn[3] = {1e8f, 1e8f, 1e8f}, mx[3] = {-1e8f, -1e8f, -1e8f};
  for (long i = 0; i < n; ++i) {
    const float p[3] = {verts[i].x, verts[i].y, verts[i].z};
    for (int k = 0; k < 3; ++k) {
      if (p[k] < mn[k]) mn[k] = p[k];
      if (p[k] > mx[k]) mx[k] = p[k];
    }
  }
  float lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    // Shrinks the box about its middle: vertices from 0 to 4 have the middle 2, giving 2 + 0.75 *
    // (0 - 2) = 0.5 and 2 + 0.75 * (4 - 2) = 3.5.
    const float c = (mn[k] + mx[k]) / 2.0f;
    lo[k] = c + 0.75f * (mn[k] - c);
    hi[k] = c + 0.75f * (mx[k] - c);
  }
  // The faces of the box refer to corners by number, so this order must stay as it is or the faces
  // would twist.
  const VERTEX corners[8] = {{lo[0], lo[1], hi[2]}, {hi[0], lo[1], hi[2]}, {hi[0], hi[1], hi[2]},
                             {lo[0], hi[1], hi[2]}, {lo[0], lo[1], lo[2]}, {hi[0], lo[1], lo[2]},
                             {hi[0], hi[1], lo[2]}, {lo[0], hi[1], lo[2]}};
  for (int i = 0; i < 8; ++i) tracking->verts[i] = corners[i];
}

}  // namespace

// Applies when the tracking mesh is a box with a list of its own. If both lists are the same, the
// tracking mesh is the actor's mesh and must not be overwritten. Clearing the flag records that
// the box has caught up with the moved vertices.
void DEUpdateTrackingGeomForDList(DEActor3D* actor) {
  if (!actor || !actor->TrackingGeom() || actor->TrackingGeom()->numbVerts != 8 || !actor->DList() ||
      actor->DList() == actor->TrackingDList() || !actor->Geom())
    return;
  UpdateTrackingBox(actor->TrackingGeom(), actor->DList()->verts, actor->Geom()->numbVerts);
  actor->SetFlag(DEActor3D::kFlagVertsMoved, false);
}

EDGELIST* DEActor3D::EnsureIkList(bool forTracking, bool* creasesFailed) {
  if (creasesFailed) *creasesFailed = false;
  GEOM* source = forTracking ? fTrackingGeom : fGeom;
  // References to the members, so that what is built below is stored in the actor and found again
  // at the next call.
  EDGELIST*& ikList = forTracking ? fIkTrackingDList : fIkDList;
  MEObject*& ikObject = forTracking ? fMeIkTrackingObject : fMeIkObject;
  if (!ikList && source) {
    // An object left from an earlier list belongs to freed edges: it goes
    // before the new one takes its place.
    if (ikObject) {
      // The scene has to let go of the object before it is deleted, or it would be left with a
      // dangling pointer.
      if (fScene && fScene->fMEScene) fScene->fMEScene->RemoveObject(ikObject);
      delete ikObject;
      ikObject = nullptr;
    }
    ikList = EDGE_BuildEdgeList(source);
    BString name(fInternalName);
    name += forTracking ? "_IKPROXY" : "_IK";
    if (ikList) ikObject = MakeMEObject(name.c_str(), source, ikList, !forTracking, creasesFailed);
  }
  return ikList;
}

namespace {

// The second computation of an over-extended goal swaps the actor's world
// matrix and the global highlight switch.
std::mutex sOverextendedLock;

// The extra copy is for an active goal during interactive tracking; playback and custom rendering
// go without it.
bool WantsOverextendedOn(DEActor3D* actor) {
  return DEActorIsActiveIKGoal(actor) && !gCustomRendered && gTrackingOn && !(gMovie && gMovie->Playing());
}

// The main object's level geometries carry tangent bases when the actor uses
// tangents, and are made again from the new positions.
void RefreshTangentSetting(MEObject* object, bool tangents) {
  if (!object) return;
  if (tangents)
    object->fFlags |= MEObject::kLevelTangentBases;
  else
    object->fFlags &= ~static_cast<uint64_t>(MEObject::kLevelTangentBases);
  object->fFlags |= MEObject::kSubdivPending;
}

// The crease-split copies of the object's mesh follow the list's world
// positions: the list's world array (when it was grown to hold them) gets
// each copy's position from the vertex it was split from.
void RefreshCreaseVerts(MEObject* object, EDGELIST* list, const VERTEX* world, long n) {
  MEGeom* me = object ? object->Geom() : nullptr;
  // The copy below writes n positions into the list's world array, so a list with fewer vertices
  // than that is refused. Meshes without split copies have nothing to refresh.
  if (!me || !me->mGeom || me->mNumCreaseVerts <= 0 || !list || !list->worldVerts || !world || n <= 0 ||
      static_cast<uint32_t>(n) > list->numbVerts)
    return;
  std::memcpy(list->worldVerts, world, sizeof(VERTEX) * static_cast<size_t>(n));
  // While the world positions stand in, the geometry counts its normals as
  // given from outside, so nothing recomputes them from the borrowed array;
  // the flag is only raised for the refresh (not set through the geometry,
  // which would free its own normals and with them the creased ones the
  // tracking list keeps), and comes back as it was.
  const uint64_t flags = me->mFlags;
  me->mFlags |= MEGeom::kExternalNormals;
  me->SetTemporaryVertArray(list->worldVerts);
  me->UpdateCreaseVerts();
  me->RestoreOrigVertArray();
  // Puts back just this one bit, so other flags changed during the refresh keep their new values.
  me->mFlags = (me->mFlags & ~static_cast<uint64_t>(MEGeom::kExternalNormals)) | (flags & MEGeom::kExternalNormals);
}

}  // namespace

// Poses the full or the tracking mesh and leaves its vertices in world space, along with normals
// and bounds. Returns 0 when done or when there is nothing to do, and -1 when the edge list is
// missing or the normals fail. A switched-off actor also returns 0, with its vertices marked as
// not valid.
int DEActor3D::ComputeWorldSpaceVerts(bool forTracking) {
  // A subdivided body part that does not follow its figure's subdivision
  // keeps its own level geometries, which need tangents.
  if (IsA(kBodyPart) && fFigure && !SubdivideWithFigure() && fSubdivLevel > 0) SetUsesTangents(true);
  if ((fFlags & kFlagWorldHandledElsewhere) && !forTracking && fMeObject) {
    RefreshTangentSetting(fMeObject, UsesTangents());
    return 0;
  }
  GEOM* source;
  EDGELIST* list;
  std::vector<VERTEX>* world;
  if (fFlags & kFlagIKWorld) {
    // The world-space copy shown while the actor is dragged as an IK goal.
    source = forTracking ? fTrackingGeom : fGeom;
    world = forTracking ? &fIkTrackingWorldVerts : &fIkWorldVerts;
    list = EnsureIkList(forTracking);
  } else if (!forTracking) {
    // The full mesh is computed again only when it is marked stale. The tracking mesh has no such
    // check and is computed at each call.
    if (!(fFlags & kFlagWorldVertsStale)) return 0;
    source = fGeom;
    list = fDList;
    world = &fWorldVerts;
  } else {
    source = fTrackingGeom;
    list = fTrackingDList;
    world = &fTrackingWorldVerts;
  }
  VERTEX o = {fOrigin[0], fOrigin[1], fOrigin[2]}, wo;
  MAT_VertTransform(&o, &wo, 1, fVertexWorldMat);
  fWorldOrigin[0] = wo.x, fWorldOrigin[1] = wo.y, fWorldOrigin[2] = wo.z;
  // Set in advance and taken back on the early exits below, where no vertices are produced.
  fFlags |= kFlagWorldVertsValid;
  if (!source) {
    fFlags &= ~kFlagWorldVertsValid;
    return 0;
  }
  if (!list) {
    fFlags &= ~kFlagWorldVertsValid;
    return -1;
  }
  if (!GetOnOff()) {
    fFlags &= ~kFlagWorldVertsValid;
    return 0;
  }
  const long n = source->numbVerts;
  {
    // The mesh may be shared through the geometry cache.
    source->mutex.Lock();
    // The channels deform the list in place, so each run must start from the undeformed mesh.
    // Without this copy the deformations would pile up from one call to the next.
    if (n > 0) memcpy(list->verts, source->verts, sizeof(VERTEX) * static_cast<size_t>(n));
    // The values are stored before reading from the cache is switched on, so the channels work
    // with the values of this moment. The cache is switched off again once the channels are done.
    CacheParmValues();
    SetCachedOn();
    ProcessParmsVertMunge();
    // The box is refitted while the list still holds deformed local positions, and not during
    // tracking or playback.
    if (!forTracking && (fFlags & kFlagVertsMoved) && !gTrackingOn && !(gMovie && gMovie->Playing()))
      DEUpdateTrackingGeomForDList(this);
    SetCachedOff();
    world->resize(static_cast<size_t>(n));
    // Smooth scaling on a bending actor calls for the full world matrix; other actors use the
    // vertex matrix. GeomTempraryLocalToWorld makes the same choice, and the two must stay alike.
    const bool bent = fHasSmoothScaleChannels && DoBends();
    if (n > 0) MAT_VertTransform(list->verts, world->data(), n, bent ? fWorldMat : fVertexWorldMat);
    if (!forTracking && !IsA(kLight) && !IsA(kCamera) && n > 0)
      for (long i = 0; i < fParms.GetCount(); ++i)
        if (DEParm* p = ParmAt(fParms, i)) p->DoWorldVertMunge(world->data(), static_cast<int>(n));
    source->mutex.Unlock();
  }
  // Normals of the posed shape, from the world positions.
  if (n > 0) {
    // The normals are computed from whatever list->verts points to, so the world positions stand
    // in for a moment. The local array is put back before the result is tested, so that a failure
    // does not leave the list pointing into the vector.
    VERTEX* local = list->verts;
    list->verts = world->data();
    const bool ok = RecalcVertexNormals(source, list, false);
    list->verts = local;
    if (!ok) return -1;
    // The object that draws the list in world space: the IK one, or for an
    // actor without a figure (whose figure does not do it) its own.
    MEObject* drawn = (fFlags & kFlagIKWorld) ? (forTracking ? fMeIkTrackingObject : fMeIkObject)
                      : !fFigure              ? (forTracking ? fMeTrackingObject : fMeObject)
                                              : nullptr;
    // For an actor with a figure and no IK copy the object is null, and the call does nothing.
    RefreshCreaseVerts(drawn, list, world->data(), n);
  }
  if (!forTracking) fFlags &= ~(kFlagWorldVertsStale | kFlagWorldNormalsStale);
  // Bounds grow to hold the posed vertices. A corner at no finite place
  // (a NaN) is passed over wherever it stands in the list, so that a broken
  // first vertex does not leave the whole box undefined.
  bool seen[3] = {false, false, false};
  for (long i = 0; i < n; ++i) {
    const float p[3] = {(*world)[static_cast<size_t>(i)].x, (*world)[static_cast<size_t>(i)].y,
                        (*world)[static_cast<size_t>(i)].z};
    for (int k = 0; k < 3; ++k) {
      if (std::isnan(p[k])) continue;
      // The first number found on an axis replaces the old bounds and later ones widen them: x
      // values of NaN, 2 and -1 give -1 to 2. An axis with nothing but NaN keeps the bounds it
      // had.
      if (!seen[k] || p[k] < fBounds[k]) fBounds[k] = p[k];
      if (!seen[k] || p[k] > fBounds[k + 3]) fBounds[k + 3] = p[k];
      seen[k] = true;
    }
  }
  // The nested call below runs with kFlagIKWorld set, so it cannot enter this branch again. That
  // matters because the lock is a plain mutex, and taking it twice on one thread is not allowed.
  if (!(fFlags & kFlagIKWorld) && WantsOverextendedOn(this) && fGoalChain) {
    // A goal dragged beyond its chain's reach shows where it is: a second
    // computation at the goal fills the world-space IK lists.
    std::lock_guard<std::mutex> hold(sOverextendedLock);
    fFlags |= kFlagIKWorld;
    float saved[4][4];
    MAT_Copy(fWorldMat, saved);
    SetWorldMatrix(fGoalChain->GoalWorldMat(), 0);
    const unsigned char hilite = gHiliteActor;
    gHiliteActor = 1;
    const bool bends = (fFlags & kFlagBends) != 0;
    // With the flag down DoBends answers false for the nested call. It is raised again afterwards
    // only if it was set before.
    fFlags &= ~kFlagBends;
    fFlags |= kFlagWorldVertsStale;
    ComputeWorldSpaceVerts(forTracking);
    if (bends) fFlags |= kFlagBends;
    gHiliteActor = hilite;
    // The actor's own matrix and the highlight come back before the lock is let go, and the IK
    // flag is dropped so that later calls fill the ordinary arrays again.
    SetWorldMatrix(saved, 0);
    fFlags &= ~(kFlagWorldVertsStale | kFlagIKWorld);
  } else if (DrawOrigin()) {
    RemakeOriginDList(fScene ? fScene->fViewMatrix : nullptr);
  }
  RefreshTangentSetting(fMeObject, UsesTangents());
  if (!forTracking) fFlags &= ~(kFlagWorldVertsStale | kFlagWorldNormalsStale);
  return 0;
}

// Returns the posed vertices, computing them when the list is missing, the flag is raised or the
// count no longer fits the mesh. The array belongs to the actor, and the pointer holds until the
// vertices are resized or cleared. Null means an empty mesh or a failed computation.
VERTEX* DEActor3D::WorldSpaceVerts() {
  if (!fGeom || fGeom->numbVerts <= 0) return nullptr;
  if (!fDList || (fFlags & kFlagWorldVertsStale) || fWorldVerts.size() != static_cast<size_t>(fGeom->numbVerts)) {
    if (!fDList) InitDList();
    // Without the flag ComputeWorldSpaceVerts would return at once, even though the array has the
    // wrong size.
    fFlags |= kFlagWorldVertsStale;
    if (ComputeWorldSpaceVerts(false) != 0) return nullptr;
  }
  return fWorldVerts.empty() ? nullptr : fWorldVerts.data();
}

VERTEX* DEActor3D::WorldSpaceTrackingVerts() {
  if (!fTrackingGeom || fTrackingGeom->numbVerts <= 0) return nullptr;
  if (!fTrackingDList) InitDList();
  if (ComputeWorldSpaceVerts(true) != 0) return nullptr;
  return fTrackingWorldVerts.empty() ? nullptr : fTrackingWorldVerts.data();
}

// Swaps the mesh's own vertices for a posed copy in world space until GeomRestoreToLocal is
// called. On success the mesh's mutex stays locked between the two calls, so each swap needs its
// matching restore. A second call before the restore changes nothing.
void DEActor3D::GeomTempraryLocalToWorld() {
  if (!fGeom) return;
  if (fSavedLocalVerts) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  const long n = fGeom->numbVerts;
  if (!fGeom->verts || n <= 0) return;
  VERTEX* copy = GEOM_CopyVerts(fGeom->verts, n);
  // The exits up to here come before the lock and leave fSavedLocalVerts null, so a restore after
  // a swap that did not happen does nothing.
  if (!copy) return;
  fGeom->mutex.Lock();
  fSavedLocalVerts = fGeom->verts;
  fGeom->verts = copy;
  // The channels deform the display list's vertices; work on the copy.
  EDGELIST* list = fDList;
  VERTEX* listVerts = list ? list->verts : nullptr;
  // The list borrows the copy so that the channels write into it, and gets its own array back
  // before the transform.
  if (list) list->verts = copy;
  ProcessParmsVertMunge();
  if (list) list->verts = listVerts;
  const bool bent = fHasSmoothScaleChannels && DoBends();
  MAT_VertTransform(copy, copy, n, bent ? fWorldMat : fVertexWorldMat);
}

// The saved pointer serves as the sign that a swap took place and the mutex is held; without it
// there is nothing to unlock.
void DEActor3D::GeomRestoreToLocal() {
  if (!fSavedLocalVerts || !fGeom) return;
  VERTEX* copy = fGeom->verts;
  // The mesh has its own vertices back before the mutex is released, so another thread does not
  // meet the copy, which is freed last.
  fGeom->verts = fSavedLocalVerts;
  fSavedLocalVerts = nullptr;
  fGeom->mutex.Unlock();
  MEM_Free(copy);
}

// ---------------------------------------------------------------------------
// channel-value caching

void DEActor3D::EnableAllValueOps(bool on) {
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DEParm* p = ParmAt(fParms, i))
      if (p->NumValueOperations() > 0) p->EnableAllValueOps(on);
}

// Stops at the first channel that cannot get its array. The channels before it keep theirs until
// EndParmCaching, which goes over the whole list and so also serves after a failure.
bool DEActor3D::BeginParmCaching() {
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DEParm* p = ParmAt(fParms, i))
      if (!p->AllocCacheArray()) return false;
  return true;
}

void DEActor3D::EndParmCaching() {
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DEParm* p = ParmAt(fParms, i)) p->FreeCacheArray();
}

void DEActor3D::CacheParmValues() {
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DEParm* p = ParmAt(fParms, i)) p->SaveCacheVaue();
}

void DEActor3D::SetCachedOn() {
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DEParm* p = ParmAt(fParms, i)) p->SetUseCache(true);
}

void DEActor3D::SetCachedOff() {
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DEParm* p = ParmAt(fParms, i)) p->SetUseCache(false);
}

// ---------------------------------------------------------------------------
// weight maps

int DEActor3D::GetWeightMapIndexByName(const char* name) const {
  for (size_t i = 0; i < fWeightMaps.size(); ++i)
    if (fWeightMaps[i] && strcmp(fWeightMaps[i]->Name().c_str(), name ? name : "") == 0) return static_cast<int>(i);
  return -1;
}

DEWeightMap* DEActor3D::GetWeightMapByIndex(int index) const {
  // A negative index is the ordinary result of a failed name lookup and gives null quietly,
  // whereas one past the end raises an assertion.
  if (index < 0) return nullptr;
  if (index >= static_cast<int>(fWeightMaps.size())) {
    PB_CallAssert_(kSource, __LINE__);
    return nullptr;
  }
  return fWeightMaps[static_cast<size_t>(index)];
}

DEWeightMap* DEActor3D::GetWeightMapByName(const char* name) const {
  DEWeightMap* first = nullptr;
  for (DEWeightMap* m : fWeightMaps)
    if (m && strcmp(m->Name().c_str(), name ? name : "") == 0) {
      // Names are meant to be unique. A second match raises an assertion, and the first one is
      // still returned.
      if (first) {
        PB_CallAssert_(kSource, __LINE__);
        break;
      }
      first = m;
    }
  return first;
}

// Stores the pointer without comparing names; the overload that takes a name is the one that
// reuses an existing map.
void DEActor3D::AddWeightMap(DEWeightMap* map) {
  if (map) fWeightMaps.push_back(map);
}

DEWeightMap* DEActor3D::AddWeightMap(const char* name) {
  if (DEWeightMap* m = GetWeightMapByName(name)) return m;
  DEWeightMap* m = new DEWeightMap(name);
  fWeightMaps.push_back(m);
  return m;
}

void DEActor3D::WeightMapAddRef(int index) {
  if (index >= 0 && index < static_cast<int>(fWeightMaps.size()) && fWeightMaps[static_cast<size_t>(index)])
    fWeightMaps[static_cast<size_t>(index)]->AddRef();
}

void DEActor3D::WeightMapAddRef(const char* name) { WeightMapAddRef(GetWeightMapIndexByName(name)); }

void DEActor3D::WeightMapRelease(int index) {
  if (index < 0 || index >= static_cast<int>(fWeightMaps.size())) return;
  DEWeightMap* m = fWeightMaps[static_cast<size_t>(index)];
  // A true result from Release takes the map out of the list, and the maps after it move down by
  // one: releasing index 1 of four turns index 3 into 2. Indices held elsewhere have to be looked
  // up again.
  if (m && m->Release()) {
    fWeightMaps.erase(fWeightMaps.begin() + index);
    // Gives memory back when the list has become small for its storage: three maps left in room
    // for eight meet 8 >= 2 * 4, in room for seven they do not.
    if (fWeightMaps.capacity() >= 2 * (fWeightMaps.size() + 1)) fWeightMaps.shrink_to_fit();
  }
}

void DEActor3D::WeightMapRelease(const char* name) { WeightMapRelease(GetWeightMapIndexByName(name)); }

// ---------------------------------------------------------------------------
// custom data

void DEActor3D::SetCustomData(const char* key, const char* value, unsigned char flagA, unsigned char flagB) {
  // Creates the entry or overwrites the one already under this key, flags included.
  DEActorCustomData& entry = fCustomData[BString(key ? key : "")];
  entry.value = value ? value : "";
  // Keeps a null value apart from an empty one. A key set with null is still reported by
  // HasCustomData, while CustomData returns an empty string for it, as it does for an unknown key.
  entry.hasValue = value != nullptr;
  entry.flagA = flagA;
  entry.flagB = flagB;
}

BString DEActor3D::CustomData(const char* key) const {
  auto it = fCustomData.find(BString(key ? key : ""));
  if (it == fCustomData.end() || !it->second.hasValue) return BString();
  return it->second.value;
}

bool DEActor3D::HasCustomData(const char* key) const {
  return fCustomData.find(BString(key ? key : "")) != fCustomData.end();
}
