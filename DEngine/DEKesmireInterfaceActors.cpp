// Props, body parts and figures into the render world: the mesh that stands
// for the object, its material slots bound to the scene's materials, its
// posed points in render-world units, and one attribute block per material
// with the polygons of that material.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "DEActor3D.h"
#include "DEBendable.h"
#include "DECamera.h"
#include "DEFigure.h"
#include "DEKesmireInterface.h"
#include "DEKesmireRi.h"
#include "DEKesmireShaderTree.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Elements.h"
#include "MEGeom.h"
#include "MEM.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "MEObject.h"
#include "PB_Assert.h"

namespace {

const float kUnits = 1032.0f;
// Element flag bits of hidden and deleted elements.
const unsigned long kHiddenBits = 0x21;

long sInconsistencies = 0;

// A render takes its points from the subdivided mesh sub: its own
// geometry, positions and rest positions (its reference points when it has
// them); it has no edge list of its own.
void TakeSubdividedPoints(MEGeom* sub, MEGeom*& me, GEOM*& geom, EDGELIST*& edges, const VERTEX*& points,
                          long& pointCount, const VERTEX*& rest, long& restCount) {
  me = sub;
  geom = sub->mGeom;
  edges = nullptr;
  points = sub->Verts();
  pointCount = sub->NumVerts(false);
  const long refs = sub->mRefPoints.fCount;
  rest = refs > 0 ? sub->mRefPoints.fItems : sub->Verts();
  restCount = refs > 0 ? refs : pointCount;
}

void Inconsistent(unsigned line) {
  ++sInconsistencies;
  PB_CallAssert_("DEngine/DEKesmireInterfaceActors", line);
}

// The value the frame reads from the record, or from its preset when the
// record follows one.
const DEKesmireAutoData* Preset(DEKesmireOptions* o) {
  return o->autoMode != 1 ? DEKesmireOptions::AutoData(o->autoValue) : nullptr;
}

bool ShutterOpens(DEScene* scene) {
  DECamera* camera = scene ? scene->fCurrentCamera : nullptr;
  return camera && camera->ShutterOpen() != camera->ShutterClose();
}

bool CastsShadow(DEActor3D* actor) { return (actor->Flags() & DEActor3D::kFlagCastsShadows) != 0; }

// A material slot of the mesh takes the figure's material of its name
// (none when the figure has none of that name).
void BindFigureMaterials(GEOM* geom, DEFigure* figure) {
  for (long i = 0; geom && figure && i < geom->NumMaterials(); ++i)
    if (BGeomMaterial* slot = geom->Material(i)) geom->SetMaterialMtl(i, figure->FindMaterialByInternalName(slot->Name()));
}

// The actor's own materials bound to the slots of their names; a slot
// without one keeps what it holds.
void ValidateGeomMaterials(DEActor3D* actor, GEOM* geom) {
  for (long i = 0; geom && i < geom->NumMaterials(); ++i) {
    BGeomMaterial* slot = geom->Material(i);
    if (!slot) continue;
    for (long m = 0; m < actor->NumOwnMaterials(); ++m) {
      MEMaterial* own = actor->OwnMaterial(m);
      if (own && strcmp(own->InternalName().c_str(), slot->Name()) == 0) {
        geom->SetMaterialMtl(i, own);
        break;
      }
    }
  }
}

void BindMaterials(DEActor3D* actor, GEOM* geom) {
  if (actor->Figure() && !(actor->Flags() & DEActor3D::kFlagOwnMaterials))
    BindFigureMaterials(geom, actor->Figure());
  else
    ValidateGeomMaterials(actor, geom);
}

// The box that stands for an actor (boxes always, fast tracking) shows in
// the actor's own material, the one of its mesh's first material slot; the
// box's own default slot names a material the actor seldom has, and
// polygons without a material are not drawn.
void BindBoxToActorMaterial(DEActor3D* actor, GEOM* box) {
  GEOM* mesh = actor->Geom();
  if (!mesh || mesh == box) return;
  BindMaterials(actor, mesh);
  MEMaterial* first = nullptr;
  for (long i = 0; i < mesh->NumMaterials() && !first; ++i)
    if (BGeomMaterial* slot = mesh->Material(i)) first = static_cast<MEMaterial*>(slot->fMtl);
  if (!first) return;
  // A box without a slot would be drawn in whatever material came before.
  if (box->NumMaterials() == 0) GEOM_MakeDefaultMaterial(box);
  for (long i = 0; i < box->NumMaterials(); ++i) box->SetMaterialMtl(i, first);
}

// A box around a flat mesh has no depth: its two largest faces lie on one
// another, back to back, and the engine would draw them in stripes of the
// one and the other. The face turned away from the camera the picture is
// seen from (the light's, for a shadow map) is hidden while the box is
// handed over; the returned elements are to be shown again.
std::vector<long> HideFlatBoxBackFaces(DEScene* scene, GEOM* box, const VERTEX* world) {
  std::vector<long> hidden;
  DECamera* camera = scene ? scene->fCurrentCamera : nullptr;
  if (!camera || !world || box->numbVerts <= 0) return hidden;
  float lo[3] = {world[0].x, world[0].y, world[0].z}, hi[3] = {lo[0], lo[1], lo[2]};
  for (long i = 1; i < box->numbVerts; ++i) {
    const float p[3] = {world[i].x, world[i].y, world[i].z};
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
  }
  const float size = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  // The eye where the picture is seen from: the camera's full placement,
  // its scale included, as the camera matrix of the render has it.
  VERTEX at;
  camera->GetCamWorldPos(&at);
  const float eye[3] = {at.x, at.y, at.z};
  for (long j = 0; j < box->numbElems; ++j) {
    ELEMENT* el = box->ElemAt(j);
    if (el->numbSets < 3 || el->start < 0 || el->start + el->numbSets > box->numbSets) continue;
    const long* corners = box->sets + el->start;
    bool inside = true;
    for (long c = 0; c < el->numbSets; ++c) inside = inside && corners[c] >= 0 && corners[c] < box->numbVerts;
    if (!inside) continue;
    const VERTEX &a = world[corners[0]], &b = world[corners[1]], &c = world[corners[2]];
    const float u[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, v[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    // The axis the face is square to, and whether the box is flat along it.
    int axis = 0;
    for (int k = 1; k < 3; ++k)
      if (std::fabs(n[k]) > std::fabs(n[axis])) axis = k;
    if (hi[axis] - lo[axis] > 1e-4f * size) continue;
    const float toEye = (eye[0] - a.x) * n[0] + (eye[1] - a.y) * n[1] + (eye[2] - a.z) * n[2];
    if (toEye < 0.0f && !(el->flags & 1ul)) {
      el->flags |= 1ul;
      hidden.push_back(j);
    }
  }
  return hidden;
}

// The value of the root's displacement input when a node feeds it.
bool LinkedDisplacement(MEMaterial* material, float* value) {
  MEMaterialLayer* layer = material ? material->Layer(0) : nullptr;
  auto* tree = layer ? static_cast<DEKesmireShaderTree*>(layer->fShaderTree) : nullptr;
  if (!tree) return false;
  DEKesmireShaderNode* root = tree->RootNodeForCurrentRenderEngine(true);
  if (!root) {
    Inconsistent(__LINE__);
    return false;
  }
  DEKesmireInput* input = root->InputByInternalName("Displacement");
  if (!input || !input->IncomingNode(true)) return false;
  return input->GetValue(value);
}

// Points of the mesh-engine numbering scaled into out: the mesh's own
// points first, then the points of the vertices the mesh engine added,
// each the point of the vertex it was split from. Points beyond what the
// source holds take their origin's point as well, so every entry is set.
void FillScaled(VERTEX* out, long n, const VERTEX* source, long sourceCount, MEGeom* me, bool throughOrigin) {
  for (long i = 0; i < n; ++i) {
    long k = i;
    if (me && (throughOrigin || i >= sourceCount)) k = me->OrigVertIndex(static_cast<int>(i));
    if (k < 0 || k >= sourceCount) k = 0;
    const VERTEX& p = sourceCount > 0 ? source[k] : VERTEX{0, 0, 0};
    out[i].x = p.x * kUnits;
    out[i].y = p.y * kUnits;
    out[i].z = p.z * kUnits;
  }
}

// Brings the object's subdivided geometry up to the render level: the
// reference points of the rest shape go with it.
void RefreshSubdivision(MEObject* object, MEGeom* base, const VERTEX* rest, long restCount) {
  if (object->PrepareForDrawing() == 0) {
    base->FillRefPoints(const_cast<VERTEX*>(rest), static_cast<int>(restCount));
    object->ClearSubdivStructures();
    object->RebuildSubDiv();
  }
  object->EndDrawing();
  base->mRefPoints.fCount = 0;
}

// Emits one element as polygons: a quad as it stands, a triangle or a
// larger polygon as a fan of triangles around its first corner. Corner
// values are gathered in fixed storage: nothing is allocated per polygon.
struct ElementEmitter {
  DEKesmireRiCalls* ri;
  TR_World* world;
  const VERTEX* positions;
  const VERTEX* reference;
  const VERTEX* motion;  // null without motion blur
  const VERTEX* listNormals;
  long listCount;
  long listHeld;  // normals the list's block holds
  const VERTEX* meNormals;
  const VERTEX* creased;  // the actor's creased normals, every vertex; or null
  MEGeom* me;
  bool smooth;

  const VERTEX& Normal(long v) const {
    static const VERTEX kUp = {0, 1, 0};
    if (creased) return creased[v];
    if (listNormals) {
      // Creased normals cover the split-off vertices too; plain ones only
      // the mesh's own, whose normal a split-off vertex then takes.
      if (v < listHeld) return listNormals[v];
      const long k = v < listCount ? v : me->OrigVertIndex(static_cast<int>(v));
      return k >= 0 && k < listCount ? listNormals[k] : kUp;
    }
    if (!meNormals || !me->mGeom) return kUp;
    // Only the mesh's own vertices are sure to have a normal of their own.
    const long k = v < me->mGeom->numbVerts ? v : me->OrigVertIndex(static_cast<int>(v));
    return k >= 0 && k < me->mGeom->numbVerts ? meNormals[k] : kUp;
  }

  // corners: vertex indexes (checked against the buffers); tcorners: the
  // element's texture corners, or null when it has none. A corner without
  // a texture coordinate takes (0, 0), as the path tracer's corners do: a
  // mesh without texture coordinates shows every map's value at (0, 0)
  // in both engines, rather than a projection only one of them makes.
  // Without motion its caller opens the one-sample block once for the
  // elements of an attribute (OpenStill); with motion every element opens
  // its two-sample block.
  void Element(const long* corners, long count, const long* tcorners, const GEOM_TEXTURE* texture) const {
    if (motion) ri->MotionBegin(world, 2);
    if (count == 4) {
      const int pick[4] = {0, 1, 2, 3};
      Primitive(corners, tcorners, texture, pick, 4);
    } else if (count == 3 || count >= 5) {
      for (long k = 2; k < count; ++k) {
        const int pick[3] = {0, static_cast<int>(k - 1), static_cast<int>(k)};
        Primitive(corners, tcorners, texture, pick, 3);
      }
    }
  }

  void Primitive(const long* corners, const long* tcorners, const GEOM_TEXTURE* texture, const int* pick,
                 int n) const {
    float P[12], N[12], st[8], ref[12], PM[12];
    for (int c = 0; c < n; ++c) {
      const long v = corners[pick[c]];
      const VERTEX& p = positions[v];
      const VERTEX& normal = Normal(v);
      const VERTEX& r = reference[v];
      P[c * 3] = p.x, P[c * 3 + 1] = p.y, P[c * 3 + 2] = p.z;
      N[c * 3] = normal.x, N[c * 3 + 1] = normal.y, N[c * 3 + 2] = normal.z;
      ref[c * 3] = r.x, ref[c * 3 + 1] = r.y, ref[c * 3 + 2] = r.z;
      st[c * 2] = 0.0f, st[c * 2 + 1] = 0.0f;
      if (tcorners) {
        const long t = tcorners[pick[c]];
        if (t >= 0 && t < texture->numbTVerts) st[c * 2] = texture->tverts[t].u, st[c * 2 + 1] = texture->tverts[t].v;
      }
      if (motion) {
        const VERTEX& m = motion[v];
        PM[c * 3] = m.x, PM[c * 3 + 1] = m.y, PM[c * 3 + 2] = m.z;
      }
    }
    // One polygon call per motion sample, differing only in positions.
    auto sample = [&](const float* positions) {
      DEKesmireRiParams params;
      params.Floats("P", positions, n * 3);
      params.Floats("N", N, n * 3);
      params.Floats("st", st, n * 2);
      params.Floats("PRef", ref, n * 3);
      ri->Polygon(world, smooth, n, params);
    };
    sample(P);
    if (motion) sample(PM);
  }
};

// The material's layer-0 tree, or null.
DEKesmireShaderTree* LayerTree(MEMaterial* material) {
  MEMaterialLayer* layer = material ? material->Layer(0) : nullptr;
  return layer ? static_cast<DEKesmireShaderTree*>(layer->fShaderTree) : nullptr;
}

bool InputAbove(DEKesmireShaderNode* node, const char* name, float limit) {
  DEKesmireInput* input = node->InputByInternalName(name);
  float value = 0.0f;
  return input && input->GetValue(&value) && value > limit;
}

// The tree's surface lets light through, so its polygons may cast
// transparent shadows.
bool RootIsTransparent(DEKesmireShaderTree* tree) {
  auto* root = dynamic_cast<DEKesmireShaderNode*>(tree->RootNode(BRenderEngines::kScanline, true));
  if (!root) return false;
  const char* name = root->InternalName();
  if (!name) return false;
  if (strcmp(name, "PhysicalSurface") == 0) return InputAbove(root, "Transparency", 0.0f);
  if (strcmp(name, "DravoSurface") == 0)
    return InputAbove(root, "ShadowCatchOnly", 0.5f) || InputAbove(root, "Transparency_Max", 0.0f) ||
           InputAbove(root, "Transparency_Min", 0.0f);
  return false;
}

// The posed and the reference points of n points, made with the world's
// allocator. When either cannot be made both are given back, the object
// begun for them is ended and the answer is false.
bool MakePointArrays(DEKesmireRiCalls& ri, TR_World* world, long n, VERTEX*& positions, VERTEX*& reference) {
  positions = n > 0 ? static_cast<VERTEX*>(ri.Allocate(world, sizeof(VERTEX) * n)) : nullptr;
  reference = n > 0 ? static_cast<VERTEX*>(ri.Allocate(world, sizeof(VERTEX) * n)) : nullptr;
  if (positions && reference) return true;
  ri.Free(world, positions);
  ri.Free(world, reference);
  ri.ObjectEnd(world);
  return false;
}

}  // namespace

long DEKesmireInconsistencyCount() { return sInconsistencies; }

// A displacement of negative value sinks the surface as far as the same
// positive value raises it: the bound is how far a point may move, either
// way, or the sunk surface is cut where it crosses into buckets its bound
// did not reach.
void autoDispForMtl(DEKesmireInterface* iface, MEMaterial* material) {
  if (!iface || !material) return;
  float value = 0.0f;
  if (LinkedDisplacement(material, &value) && std::fabs(value) > iface->MaxDisplacement())
    iface->SetMaxDisplacement(std::fabs(value));
}

void autoDispBoundsActorMtls(void* actorData, void* ifaceData) {
  auto* actor = static_cast<DEActor3D*>(actorData);
  auto* iface = static_cast<DEKesmireInterface*>(ifaceData);
  if (!actor || !iface) return;
  for (long m = 0; m < actor->NumOwnMaterials(); ++m) autoDispForMtl(iface, actor->OwnMaterial(m));
}

void autoDispBoundsFigureMtls(void* figureData, void* ifaceData) {
  auto* figure = static_cast<DEFigure*>(figureData);
  auto* iface = static_cast<DEKesmireInterface*>(ifaceData);
  if (!figure || !iface) return;
  for (long i = 0; i < figure->NumActors(); ++i) autoDispBoundsActorMtls(figure->ActorAt(i), iface);
  for (MEMaterial* m = figure->Materials(); m; m = m->fNext) autoDispForMtl(iface, m);
}

bool DEKesmireInterface::BindSurfaceTree(DEKesmireShaderTree* tree) {
  if (tree->RenderTree()) {
    mRi->SurfaceShader(mWorld, tree->RenderTree(), tree->RootSlot());
    return true;
  }
  static TR_shaderTree_ noTree{};
  mRi->SurfaceShader(mWorld, &noTree, 0);
  return false;
}

int DEKesmireInterface::AddDravoActor(DEActor3D* actor) {
  DEKesmireRiCalls& ri = *mRi;
  if (!actor || (mWorld && ri.CantContinue(mWorld)) || !actor->IsActuallyVisible()) return 0;
  const bool tracking = actor->WantsTrackingDList();
  GEOM* geom = tracking ? actor->TrackingGeom() : actor->Geom();
  EDGELIST* edges = tracking ? actor->TrackingDList() : actor->DList();
  if (!geom || !edges || geom->numbVerts <= 0) return 0;
  if (actor->IsA(DESceneObject::kHairProp)) return AddHairActor(actor);
  VERTEX* world = tracking ? actor->WorldSpaceTrackingVerts() : actor->WorldSpaceVerts();
  if (!world) return 0;
  const long worldCount = geom->numbVerts;

  DEKesmireOptions* options = KesmireOptionsPtr();
  bool blur = options->motionBlur && ShutterOpens(actor->Scene());
  const DEActorRenderAttributes& attributes = actor->RenderAttributes();
  if (!(attributes.visibility & 0x1) || (mShadowRenderMode && !CastsShadow(actor))) return 0;
  const bool smooth = options->smoothPolys && attributes.smoothPolys;
  BindMaterials(actor, geom);
  if (tracking) BindBoxToActorMaterial(actor, geom);
  ri.ObjectBegin(mWorld);
  ri.Orientation(mWorld, "rh");

  // Where the points come from.
  MEGeom* me = nullptr;
  const VERTEX* points = world;
  long pointCount = worldCount;
  const VERTEX* rest = geom->verts;
  long restCount = geom->numbVerts;
  bool subdivided = false;
  MEObject* object = tracking ? actor->MeTrackingObject() : actor->MeObject();
  if (tracking) {
    me = object ? object->Geom() : nullptr;
  } else if (object && object->Geom() && actor->SubdivRenderLevel() >= 1) {
    MEGeom* base = object->Geom();
    const int level = actor->CurSubdivLevel();
    actor->SetCurSubdivLevel(actor->SubdivRenderLevel());
    object->SetCurSubDivLevel(actor->SubdivRenderLevel());
    RefreshSubdivision(object, base, geom->verts, geom->numbVerts);
    actor->SetCurSubdivLevel(level);
    subdivided = true;
    MEGeom* sub = object->CurSubdivGeom(true);
    if (sub && sub != base && sub->mGeom) {
      TakeSubdividedPoints(sub, me, geom, edges, points, pointCount, rest, restCount);
    } else {
      me = base;
      restCount = geom->numbVerts;
    }
  } else if (object) {
    me = object->Geom();
  }

  const long n = me ? me->NumVerts(true) : geom->numbVerts;
  VERTEX* positions;
  VERTEX* reference;
  if (!MakePointArrays(ri, mWorld, n, positions, reference)) return 0;
  FillScaled(positions, n, points, pointCount, me, false);
  if (subdivided && restCount != n)
    FillScaled(reference, n, points, pointCount, me, false);
  else
    FillScaled(reference, n, rest, restCount, me, !subdivided && me);

  VERTEX* motion = nullptr;
  std::vector<VERTEX>& previous = actor->PreviousWorldPoints();
  if (blur && !previous.empty()) {
    motion = static_cast<VERTEX*>(ri.Allocate(mWorld, sizeof(VERTEX) * n));
    if (motion) {
      if (static_cast<long>(previous.size()) == n)
        FillScaled(motion, n, previous.data(), n, nullptr, false);
      else
        memcpy(motion, positions, sizeof(VERTEX) * n);
    } else {
      blur = false;
    }
  } else {
    blur = false;
  }
  const std::vector<long> hidden = tracking ? HideFlatBoxBackFaces(actor->Scene(), geom, world) : std::vector<long>();
  AddDravoActorPolygons(actor, nullptr, edges, geom, blur, blur, smooth, nullptr, nullptr, me, positions, reference,
                        motion);
  for (long j : hidden) geom->ElemAt(j)->flags &= ~1ul;
  return 0;
}

long DEKesmireInterface::AddDravoFigure(DEFigure* figure) {
  DEKesmireRiCalls& ri = *mRi;
  if (!figure || (mWorld && ri.CantContinue(mWorld)) || !figure->DisplayOn() || figure->SkinType() == 0) return 0;
  // A figure held by a switched-off grouping object is hidden with it, as
  // its body parts are when the figure is drawn part by part (and as the
  // path tracer leaves its skin out).
  if (ActorHasInvisibleGroupingObjectAncestor(figure->RootActor())) return 0;
  DEKesmireOptions* options = KesmireOptionsPtr();
  bool blur = options->motionBlur && ShutterOpens(figure->Scene());
  const bool smooth = options->smoothPolys;
  const bool unimesh = figure->SkinType() == kSkinSubdivUnimesh;
  DEBendable* bendable = nullptr;
  EDGELIST* edges;
  GEOM* geom;
  MEObject* object;
  if (unimesh) {
    bendable = figure->GetSubdivBendable();
    if (!bendable || !bendable->BendGeom() || !bendable->BendEdges()) return 0;
    edges = bendable->BendEdges();
    geom = bendable->BendGeom();
    object = bendable->BendObject();
  } else {
    edges = figure->SimpleSkinEdgeList();
    geom = figure->SimpleSkinGeom();
    object = figure->SimpleSkinObject();
  }
  if (!edges || !geom || !edges->verts || geom->numbVerts <= 0) return 0;
  ri.ObjectBegin(mWorld);
  ri.Orientation(mWorld, "rh");
  BindFigureMaterials(geom, figure);

  // The edge list's working points are the posed ones for a combined skin.
  const VERTEX* points = edges->verts;
  long pointCount = geom->numbVerts;
  const VERTEX* rest = geom->verts;
  long restCount = geom->numbVerts;
  MEGeom* me = object ? object->Geom() : nullptr;
  bool throughOrigin = me != nullptr;
  if (unimesh && object && me && figure->SubdivRenderLevels() > 0) {
    const int level = figure->CurSubdivLevel();
    const int wanted = figure->SubdivRenderLevels();
    figure->SetCurSubdivLevel(wanted);
    object->SetCurSubDivLevel(wanted);
    RefreshSubdivision(object, me, geom->verts, geom->numbVerts);
    figure->SetCurSubdivLevel(level);
    MEGeom* sub = wanted < object->fLevelGeoms.GetCount() ? object->CurSubdivGeom(false) : nullptr;
    if (sub && sub->mGeom) {
      TakeSubdividedPoints(sub, me, geom, edges, points, pointCount, rest, restCount);
      throughOrigin = false;
    }
  }
  const long n = me ? me->NumVerts(true) : geom->numbVerts;
  VERTEX* positions;
  VERTEX* reference;
  if (!MakePointArrays(ri, mWorld, n, positions, reference)) return 0;
  FillScaled(positions, n, points, pointCount, me, false);
  FillScaled(reference, n, rest, restCount, me, throughOrigin);
  VERTEX* motion = nullptr;
  if (unimesh && blur && bendable->MotionPtCount() == n && bendable->PrevMotionPts()) {
    motion = static_cast<VERTEX*>(ri.Allocate(mWorld, sizeof(VERTEX) * n));
    if (motion) FillScaled(motion, n, bendable->PrevMotionPts(), n, nullptr, false);
  }
  blur = motion != nullptr;
  // Both skins keep each body part's polygons in a group of the part's
  // name: handed the figure, the polygons are emitted part by part, each
  // under its own part's switches (not in the render, casting no shadow,
  // unseen by the camera), as a figure without a skin shows them.
  AddDravoActorPolygons(nullptr, figure, edges, geom, blur, blur, smooth, nullptr, nullptr, me, positions, reference,
                        motion);
  return 0;
}

int DEKesmireInterface::AddDravoActorPolygons(DEActor3D* actor, DEFigure* figure, EDGELIST* edges, GEOM* geom, int,
                                              bool motionBlur, bool smooth, VERTEX*, VERTEX*, MEGeom* me,
                                              VERTEX* positions, VERTEX* reference, VERTEX* motion) {
  DEKesmireRiCalls& ri = *mRi;
  auto release = [&]() {
    ri.Free(mWorld, positions);
    ri.Free(mWorld, reference);
    ri.Free(mWorld, motion);
  };
  if (!me || !geom || !positions || !reference) {
    Inconsistent(__LINE__);
    release();
    ri.ObjectEnd(mWorld);
    return -1;
  }
  if (!motion) motionBlur = false;
  ri.SeedRandom(mWorld, 1);
  const long n = me->NumVerts(true);
  const long materials = geom->NumMaterials() > 0 ? geom->NumMaterials() : 1;
  // Normals are indexed like the points: an actor's creased normals and an
  // edge list's creased ones hold every vertex; an edge list's plain ones
  // the mesh's own (the added vertices then take the normal of the vertex
  // they came from).
  const VERTEX* listNormals = edges ? edges->vnormals : nullptr;
  const ElementEmitter emitter = {mRi,
                                  mWorld,
                                  positions,
                                  reference,
                                  motionBlur ? motion : nullptr,
                                  listNormals,
                                  edges ? static_cast<long>(edges->numbVerts) : 0,
                                  listNormals ? MEM_NumbBlocks(listNormals) : 0,
                                  me->VertNormals(),
                                  actor ? actor->CreasedVertexNormals(me) : nullptr,
                                  me,
                                  smooth};
  const bool measurement = actor && actor->IsA(DESceneObject::kMeasurementKind);

  // The list of entries whose polygons are emitted.
  DEActor3D* single[1] = {actor};
  DEActor3D* const* entries = single;
  long entryCount = 1;
  if (!actor && figure) {
    entryCount = figure->NumActors();
    entries = nullptr;
  }
  MEMaterial* current = nullptr;
  bool open = false;
  bool stop = false;
  // Whether the one-sample block of still elements is open for the current
  // attribute: once open it stays so (nothing an element makes changes the
  // world's samples or a transform's), so it is opened once an attribute
  // instead of once an element (a call that took 4 % of a million-polygon
  // export).
  bool still = false;
  long* sets = me->Sets(true);
  const GEOM_TEXTURE* texture = geom->texture;

  // A simple skin may hold polygons of no body part's group (a skin made
  // elsewhere, not grouped by part): after the parts, one more pass emits
  // those as the skin's own, under no part's switches, as the whole skin
  // was emitted before its parts were told apart.
  const bool leftovers = !actor && figure && figure->SkinType() != kSkinSubdivUnimesh;
  std::vector<unsigned long> partBits(leftovers ? static_cast<size_t>(geom->GroupWords()) : 0, 0);
  for (long e = 0; leftovers && e < entryCount; ++e)
    if (DEActor3D* part = figure->ActorAt(e)) {
      long word = 0;
      const unsigned long bit = DEFigure::SkinPartGroupBit(geom, part, &word);
      if (word >= 0 && word < static_cast<long>(partBits.size())) partBits[static_cast<size_t>(word)] |= bit;
    }
  auto ofAPart = [&partBits](const ELEMENT* el) {
    for (size_t w = 0; w < partBits.size(); ++w)
      if (el->groups[w] & partBits[w]) return true;
    return false;
  };

  for (long e = 0; e < entryCount + (leftovers ? 1 : 0) && !stop; ++e) {
    const bool rest = e == entryCount;
    DEActor3D* entry = rest ? nullptr : entries ? entries[e] : figure->ActorAt(e);
    if (!rest && !entries && !entry) continue;
    unsigned long mask = 0;
    long word = 0;
    if (entry) {
      // A body part the scene keeps out of the render is left out of its
      // figure's skin as it is left out standing on its own.
      if (!(entry->RenderAttributes().visibility & 0x1)) continue;
      if (mShadowRenderMode && !CastsShadow(entry)) continue;
      mask = DEFigure::SkinPartGroupBit(geom, entry, &word);
    }
    if (!rest && !(actor || mask != 0 || !figure)) continue;
    current = nullptr;
    for (long m = 0; m < materials && !stop; ++m) {
      for (long j = 0; j < geom->numbElems; ++j) {
        if (mWorld && ri.CantContinue(mWorld)) {
          stop = true;
          break;
        }
        const ELEMENT* el = geom->ElemAt(j);
        if (el->material != m || el->numbSets < 2 || (el->flags & kHiddenBits) || el->type == GEOM_ELEM_LINE ||
            el->type == GEOM_ELEM_POINTS)
          continue;
        if (measurement && (el->flags & 0x2)) continue;
        if (rest) {
          if (ofAPart(el)) continue;
        } else if (figure && !actor && (word >= geom->GroupWords() || !(el->groups[word] & mask))) {
          continue;
        }
        if (el->material < geom->NumMaterials()) {
          BGeomMaterial* slot = geom->Material(el->material);
          MEMaterial* material = slot ? static_cast<MEMaterial*>(slot->fMtl) : nullptr;
          if (!material) {
            Inconsistent(__LINE__);
            current = nullptr;
            continue;
          }
          if (material != current) {
            if (open) ri.AttributeEnd(mWorld);
            open = true;
            current = material;
            still = false;
            if (!BeginMaterialAttributes(material, entry)) {
              stop = true;
              break;
            }
          }
        }
        // The corner list must lie inside the mesh and index the points.
        const long corners = el->numbSets;
        const long setCount = me->mGeom ? me->mGeom->numbSets : 0;
        if (!sets || el->start < 0 || el->start + corners > setCount) {
          Inconsistent(__LINE__);
          stop = true;
          break;
        }
        const long* list = sets + el->start;
        bool inside = true;
        for (long c = 0; c < corners && inside; ++c) inside = list[c] >= 0 && list[c] < n;
        if (!inside) {
          Inconsistent(__LINE__);
          stop = true;
          break;
        }
        const bool textured = texture && j < texture->numbTRanges && texture->tranges[j].count == corners &&
                              texture->tranges[j].start >= 0 &&
                              texture->tranges[j].start + corners <= texture->numbTSets;
        if (!emitter.motion && !still) {
          ri.MotionBegin(mWorld, 1);
          still = true;
        }
        emitter.Element(list, corners, textured ? texture->tsets + texture->tranges[j].start : nullptr, texture);
      }
    }
  }
  if (motionBlur) ri.MotionEnd(mWorld);
  release();
  if (open) ri.AttributeEnd(mWorld);
  ri.ObjectEnd(mWorld);
  return 0;
}

bool DEKesmireInterface::BeginMaterialAttributes(MEMaterial* material, DEActor3D* entry) {
  DEKesmireRiCalls& ri = *mRi;
  ri.AttributeBegin(mWorld);
  if (mWorld && ri.CantContinue(mWorld)) return false;
  DEKesmireOptions* options = KesmireOptionsPtr();
  const DEKesmireAutoData* preset = Preset(options);

  const BString hash = material->TreeHash(0);
  DEKesmireRiParams name;
  name.String("name", hash.c_str());
  ri.Attribute(mWorld, "identifier", name);
  ri.ShadingInterpolation(mWorld, mIndirectLightPrepass || mSubsurfacePrepass ? "constant" : "smooth");

  const float minimum = preset ? preset->minShadingRate : options->minShadingRate;
  float rate = entry ? entry->RenderAttributes().shadingRate : minimum;
  if (minimum > rate) rate = minimum;
  if (mShadowRenderMode) {
    rate = 1.0f;
  } else if (mIndirectLightPrepass) {
    const float factor = options->giMaxError * 5.0f + 0.5f;
    if (factor > 1.0f) rate *= factor;
    if (rate < 1.0f) rate = 1.0f;
  }
  ri.ShadingRate(mWorld, rate);
  if (entry && !CastsShadow(entry)) ri.FlagAttribute(mWorld, "raytracer", "visibleinshadows", false);

  // The update binds the material's textures for this world and makes the
  // tree's engine form.
  PrepareMaterialTree(material, entry);
  DEKesmireShaderTree* tree = LayerTree(material);
  if (!tree) {
    Inconsistent(__LINE__);
  } else {
    if (!BindSurfaceTree(tree)) Inconsistent(__LINE__);
    if (material->fTMin == 0.0f && material->fTMax == 0.0f && !RootIsTransparent(tree))
      ri.FlagAttribute(mWorld, "shadows", "canbetransparent", false);
    if (mSubsurfacePrepass) {
      bool scatters = false;
      for (const char* kind : {"scatter", "skin2", "custom_scatter"}) scatters = scatters || tree->NumThisTypeOfNode(kind, true) > 0;
      if (scatters)
        ri.FlagAttribute(mWorld, "visibility", "subsurface", true);
      else
        ri.FlagAttribute(mWorld, "visibility", "camera", false);
    }
  }

  float bound = 0.0f;
  if (options->allowDisplacement) {
    if (options->minDisplacementBounds > 0.0f) bound = options->minDisplacementBounds;
    mMaxDisplacement = 0.0f;
    autoDispForMtl(this, material);
    if (mMaxDisplacement > bound) bound = mMaxDisplacement;
    bound *= 10.0f;
  }
  DEKesmireRiParams displacement;
  displacement.Float("displacement", &bound);
  ri.Attribute(mWorld, "bound", displacement);

  const bool rayTracing = preset ? preset->allowRayTracing : options->allowRayTracing;
  if (!rayTracing || (entry && !entry->IsActuallyVisibleInReflections()))
    ri.FlagAttribute(mWorld, "raytracer", "visibleinreflections", false);
  const uint32_t visibility = entry ? entry->RenderAttributes().visibility : 0xF;
  ri.FlagAttribute(mWorld, "raytracer", "visibleinindirectlight", (visibility & 0x4) != 0);
  if (!mShadowRenderMode) ri.FlagAttribute(mWorld, "visibility", "camera", (visibility & 0x8) != 0);
  return true;
}
