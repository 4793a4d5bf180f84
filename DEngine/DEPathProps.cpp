/*
 * Draws motion paths in the scene as helper props: a curve for the path, a marker for each node,
 * and a small marker plus a line for the tangent on each side of a node that has a neighbour. The
 * props keep no copy of the path; they hold an actor pointer and indexes, and look the data up
 * again at each use, so the indexes must follow every renumbering. A mouse drag changes the path
 * data first, rebuilds the path, then remakes the geometry and tells dePathPropManager. Shapes are
 * put together in the shared deG, which is reset before each build. Geometry that is missing is
 * made on demand in the UpdateDlist methods.
 */
#include "DEPathProps.h"

#include <cmath>
#include <string>

#include "BGeomMaterial.h"
#include "DEFigure.h"
#include "DEPathPropManager.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_Measure.h"
#include "MEMaterial.h"

namespace {


// Gives null for a null actor, an actor without paths or an index that is not valid, so a prop
// whose path has gone finds nothing instead of reading out of range. A result that is not null
// also proves that the actor is not null.
DEPath* PathOf(DEActor3D* actor, int index) {
  DEPaths* paths = actor ? actor->PathsIfAny() : nullptr;
  return paths && paths->Valid(index) ? &(*paths)[index] : nullptr;
}

// The dynamic_cast turns an object of another type, or none at all, into null, so callers must
// test the result before use. The new prop is not yet in the scene's lists; callers add it with
// AddActorToEnd.
template <typename T>
T* Make(int id, DEScene* scene) {
  return dynamic_cast<T*>(static_cast<DESceneObject*>(DEScene::CreateObject(id, scene, scene ? scene->Handler() : nullptr)));
}

// Deletes a helper prop through its scene: selected, then deleted.
void DeleteThroughScene(DEScene* scene, DEActor3D* prop) {
  if (!scene || !prop) return;
  // DeleteProp is not told which prop to delete, so the selection made here has to come directly
  // before it.
  scene->SelectActor(prop, false, false);
  scene->DeleteProp(false, false);
}

}  // namespace

// ---------------------------------------------------------------------------
// Common helper-prop operations

void DE3DUIProp::InitHelper() {
  IProp();
  SetFlag(0x20 | kFlagNotWritten | 0x1000, true);
  SetDynamicsLock(true);
  IncludeInDepthCalc(false);
}

// HideFromAll is the counterpart: both set the on/off state and the visibility mask, so a change
// to one needs the matching change in the other.
void DE3DUIProp::ShowToCameraOnly() {
  SetOnOff(true, true, true);
  RenderAttributes().visibility = 0x8;
}

void DE3DUIProp::HideFromAll() {
  SetOnOff(false, true, true);
  RenderAttributes().visibility = 0;
}

void DE3DUIProp::FreeGeometry() {
  GEOM* tracking = TrackingGeom();
  GEOM* geom = Geom();
  // The tracking geometry may be the same object as the display geometry; freeing it here in that
  // case would free it twice.
  if (tracking && tracking != geom) GEOM_Free(tracking);
  fTrackingGeom = nullptr;
  if (geom) {
    GEOM_PurgeUnusedMaterials(geom);
    GEOM_Free(geom);
  }
  // A null fGeom is also the signal on which the UpdateDlist methods rebuild, so freeing the
  // geometry is enough to have it remade at the next display.
  fGeom = nullptr;
}

// Gives every material of the geometry one flat colour, with components from 0 to 1. A geometry
// without materials is given one named UIColor and the call ends there.
void DE3DUIProp::Tint(float r, float g, float b) {
  GEOM* geom = Geom();
  if (!geom) return;
  if (geom->NumMaterials() == 0) {
    GEOM_AddMaterialName(geom, "UIColor");
    return;
  }
  for (long i = 0; i < geom->NumMaterials(); ++i) {
    BGeomMaterial* gm = geom->Material(i);
    if (!gm) continue;
    MEMaterial* m = nullptr;
    // A material the prop does not know yet is added and looked up a second time; if that fails
    // too, m stays null and the material is skipped.
    if (!FindMaterial(gm, &m)) {
      AddMaterial(gm);
      FindMaterial(gm, &m);
    }
    if (!m) continue;
    m->SetLitWireMode();
    // Both bits of 0x820 are also in the cleared mask, so the net effect is that 0x800 and 0x20
    // end up set, 0x90012 ends up clear, and the other flags keep their values.
    m->fFlags = (m->fFlags & ~static_cast<uint64_t>(0x90832)) | 0x820;
    m->fKdColor = MEMaterialColor4(r, g, b, 1.0f);
    m->fKsColor = MEMaterialColor4(r, g, b, 0.0f);
    m->fKaColor = MEMaterialColor4(r, g, b, 1.0f);
    m->fDisplayColor = MEMaterialColor4(r, g, b, 1.0f);
    // The line colour is on a scale of 0 to 255 while the other colours run from 0 to 1: r = 0.5
    // is stored here as 127.5. Alpha stays at 1 in both cases.
    m->fLineColor = MEMaterialColor4(255.0f * r, 255.0f * g, 255.0f * b, 1.0f);
    SetMtlModified(true, false);
  }
}

// The last three of the nine values become the prop's local centre of mass. Without geometry
// neither the array nor the centre is touched.
void DE3DUIProp::TakeBounds(float bounds[9]) {
  GEOM* geom = Geom();
  if (!geom) return;
  GEOM_Stats(geom, &bounds[0], &bounds[1], &bounds[2], &bounds[3], &bounds[4], &bounds[5], &bounds[6], &bounds[7],
             &bounds[8]);
  SetLocalCenterOfMass(bounds[6], bounds[7], bounds[8]);
}

// The callers try to rebuild missing geometry first, so a null fGeom here means that there was
// nothing to build from, and 0 is returned without drawing.
int DE3DUIProp::UpdateHelperDlist(float (*m)[4]) {
  if (!fGeom || DEScene::HelperDisplayOff(fScene)) return 0;
  return DEProp::UpdateDlist(m);
}

// ---------------------------------------------------------------------------
// The path display prop

DEPathProp::DEPathProp(DEScene* scene) : DE3DUIProp(kPathProp, scene, scene ? scene->Handler() : nullptr) {
  fFactoryValue = 0;
  nodeProps.ownerProp = this;
  InitCommon();
}

void DEPathProp::InitCommon() { InitHelper(); }

// Returns the prop to its unbound state: index -1 names no path, so it must be given one through
// Set before it can build geometry.
void DEPathProp::Init() {
  nodeProps.ownerProp = this;
  selectionMode = 0;
  pathIndex = -1;
  InitCommon();
}

DEPath* DEPathProp::Path() const { return PathOf(actor, pathIndex); }

// An active path, or no actor at all, shows the prop; an inactive path hides it. With an actor but
// no valid path neither branch runs, and the visibility stays as it was.
void DEPathProp::ApplyVisibility() {
  DEPath* p = Path();
  if (!actor || (p && p->active)) {
    MakeVisible();
  } else if (p) {
    MakeInvisible();
  }
}

void DEPathProp::Set(DEActor3D* a, int index) {
  actor = a;
  pathIndex = index;
  ApplyVisibility();
}

// For a path whose place in the list has changed. The node markers carry their own copy of the
// index, and without the last call they would go on editing whatever path now has the old number.
void DEPathProp::Set(int index) {
  pathIndex = index;
  ApplyVisibility();
  nodeProps.UpdatePathIndex(index);
}

// Remakes the curve from the path's current data. keepHandles must be true when the call comes
// from a drag on a node or tangent prop, because the other branch deletes those props, including
// the one whose OnMouseMoved is still running.
void DEPathProp::RebuildGeometry(bool keepHandles) {
  DEPath* p = Path();
  if (!p) return;
  // The actor needs no test of its own, since Path() gives null without one.
  const std::string actorName = actor->GetName();
  const bool named = p->name.c_str()[0] != '\0';
  const std::string name = named ? p->name.c_str() : "Path";
  SetName(name.c_str(), false, true);
  SetInternalName(("PATH3D:" + actorName + ">" + name).c_str(), false, true);
  FreeGeometry();
  if (!keepHandles) nodeProps.DeleteAll();
  DEG& g = deG;
  g.Reset();
  g.color.r = p->color[0] / 255.0, g.color.g = p->color[1] / 255.0, g.color.b = p->color[2] / 255.0;
  g.color.a = p->color[3] / 255.0;
  g.Curve(&p->curves, "");
  g.Build(this, &fGeom, false);
  TakeBounds(geometryBounds);
  // The new geometry does not carry the earlier tint, so the colour of the current mode is applied
  // again.
  ChangeColor(selectionMode);
  if (!keepHandles) nodeProps.BuildFrom(this, actor, pathIndex);
}

void DEPathProp::DisposeGeometry(bool keepHandles) {
  FreeGeometry();
  if (!keepHandles) nodeProps.DeleteAll();
}

// Derives the display tint from the path's own colour and the mode. The mode is stored only when
// there is geometry and a path; otherwise the call changes nothing.
void DEPathProp::ChangeColor(int mode) {
  DEPath* p = Path();
  if (!Geom() || !p) return;
  const float r = static_cast<float>(p->color[0]) / 255.0f;
  const float g = static_cast<float>(p->color[1]) / 255.0f;
  const float b = static_cast<float>(p->color[2]) / 255.0f;
  selectionMode = mode;
  float c[3] = {r, g, b};
  if (mode == kPathDeselected) {
    c[0] = 0.5f * r, c[1] = 0.5f * g, c[2] = 0.5f * b;
  } else if (mode == kPathHighlighted) {
    // Red and green are raised and blue is halved, which pulls the colour towards yellow. A path
    // colour of 200, 100, 50 gives about 1.18, 0.59, 0.10, and the cap brings red down to 1.0.
    c[0] = std::fmin(1.5f * r, 1.0f), c[1] = std::fmin(1.5f * g, 1.0f), c[2] = 0.5f * b;
  } else if (mode == kPathDefocused) {
    c[0] = c[1] = c[2] = 0.33f;
  }
  Tint(c[0], c[1], c[2]);
  // The prop's own colour stays that of the path in every mode; the dimming and brightening go
  // into the materials alone.
  SetColor(static_cast<uint16_t>(p->color[0]), static_cast<uint16_t>(p->color[1]), static_cast<uint16_t>(p->color[2]));
}

// Modes outside 0 to 4 are ignored. Mode 0 is drawn like the defocused mode, and ChangeColor then
// records that mode in selectionMode; the 0 set before it remains only if there is no geometry or
// path.
void DEPathProp::UpdateUI(int mode) {
  if (mode < 0 || mode > 4) return;
  if (mode == 0) {
    selectionMode = 0;
    ChangeColor(kPathDefocused);
  } else {
    ChangeColor(mode);
  }
  if (mode == kPathSelected)
    ShowNodeHandles();
  else
    HideNodeHandles();
}

// The four display modes by name: the colour of the mode, the handles shown
// only while selected.
void DEPathProp::Selected() { UpdateUI(kPathSelected); }
void DEPathProp::Deselected() { UpdateUI(kPathDeselected); }
void DEPathProp::Highlighted() { UpdateUI(kPathHighlighted); }
void DEPathProp::Defocused() { UpdateUI(kPathDefocused); }

void DEPathProp::ShowNodeHandles() {
  for (int i = 0; i < nodeProps.Count(); ++i)
    if (DEPathNodeProp* h = nodeProps.handles[i]) h->MakeVisible();
}

void DEPathProp::HideNodeHandles() {
  for (int i = 0; i < nodeProps.Count(); ++i)
    if (DEPathNodeProp* h = nodeProps.handles[i]) h->MakeInvisible();
}

void DEPathProp::MakeVisible() { ShowToCameraOnly(); }

// The node markers go with the curve, but MakeVisible does not bring them back: they return
// through ShowNodeHandles, which UpdateUI runs for the selected mode.
void DEPathProp::MakeInvisible() {
  HideFromAll();
  HideNodeHandles();
}

// Dragging the curve moves the whole path. The prop is selected before the movement is tested, so
// a call with a zero delta still selects it.
void DEPathProp::OnMouseMoved(DE3DUIPropMouse* mouse) {
  if (DEScene* s = Scene()) s->SelectActor(this, true, false);
  const int entry = dePathPropManager.Get(actor);
  if (!mouse || (mouse->dx == 0.0 && mouse->dy == 0.0 && mouse->dz == 0.0)) return;
  DEActorPaths* e = dePathPropManager.Get(entry);
  if (!e || !e->paths || !e->paths->Valid(pathIndex)) return;
  DEPath& p = (*e->paths)[pathIndex];
  // A drag seen edge-on can give a delta of no number or an infinity.
  const double none[3] = {0.0, 0.0, 0.0}, by[3] = {mouse->dx, mouse->dy, mouse->dz};
  // The test comes before MoveBy, so a rejected drag leaves the path exactly as it was.
  if (!p.MoveKeepsNumbers(none, by)) return;
  p.MoveBy(mouse->dx, mouse->dy, mouse->dz);
  p.Rebuild();
  // The flag is up while the node markers are deleted and made again, and must come down after the
  // rebuild. They can be replaced here because the prop being dragged is the curve, not one of
  // them.
  e->updatingAllProps = 1;
  RebuildGeometry(false);
  e->updatingAllProps = 0;
  dePathPropManager.UpdatePathPalette();
}

int DEPathProp::UpdateDlist(float (*m)[4]) {
  if (!fGeom) RebuildGeometry(false);
  return UpdateHelperDlist(m);
}

// ---------------------------------------------------------------------------
// Node handles

DEPathNodeProp::DEPathNodeProp(DEScene* scene) : DE3DUIProp(static_cast<ID>(186), scene, scene ? scene->Handler() : nullptr) {
  fFactoryValue = 0;
  InitCommon();
}

void DEPathNodeProp::InitCommon() { InitHelper(); }

void DEPathNodeProp::Init() {
  selectionMode = 0;
  handleKind = -1;
  pathIndex = -1;
  InitCommon();
}

// Runs f on the tangent props that exist. Null entries are normal: the first node has no incoming
// side and the last has no outgoing one.
template <typename F>
void DEPathNodeProp::ForRelated(const F& f) {
  DEPathNodeCurveHandleBase* related[4] = {inHandleProp, inLineProp, outHandleProp, outLineProp};
  for (DEPathNodeCurveHandleBase* r : related)
    if (r) f(r);
}

DEPath* DEPathNodeProp::Path() const { return PathOf(actor, pathIndex); }

// Checks the node index against the current node count, so a marker left over from a longer path
// gets null.
DEPathNode* DEPathNodeProp::Node() const {
  DEPath* p = Path();
  return p && nodeIndex >= 0 && nodeIndex < p->NodeCount() ? &p->nodes[nodeIndex] : nullptr;
}

// The tangent props hold their own path and node index. They must change together with the
// marker's, or a drag on a tangent would edit another node.
void DEPathNodeProp::SetIndexes(int path, int node) {
  pathIndex = path;
  nodeIndex = node;
  ForRelated([&](DEPathNodeCurveHandleBase* r) {
    r->pathIndex = path;
    r->nodeIndex = node;
  });
}

void DEPathNodeProp::ApplyVisibility() {
  DEPath* p = Path();
  if (!actor || (p && p->active))
    MakeVisible();
  else if (p)
    MakeInvisible();
}

// The indexes and the actor must be stored before ApplyVisibility, which finds the path through
// them.
void DEPathNodeProp::Set(DEPathProp* prop, DEActor3D* a, int path, int node) {
  SetIndexes(path, node);
  actor = a;
  pathProp = prop;
  ApplyVisibility();
}

void DEPathNodeProp::Set(int path, int node) { Set(pathProp, actor, path, node); }

namespace {
struct Rgb {
  float r, g, b;
};
// Rows: Middle, First, Last; columns: not selected, selected.
const Rgb kBuildColours[3][2] = {{{1.0f, 0.65f, 0.0f}, {1.0f, 1.0f, 0.0f}},
                                 {{0.2f, 0.8f, 0.2f}, {0.49f, 0.99f, 0.0f}},
                                 {{0.7f, 0.13f, 0.13f}, {0.98f, 0.5f, 0.45f}}};
// BuildHandleGeometry uses this table when UpdateRelatedGeometries redraws, and UpdateTint uses it
// for recolouring; a full build by Transmogrify takes kBuildColours.
const Rgb kTintColours[3][2] = {{{1.0f, 0.55f, 0.0f}, {1.0f, 1.0f, 0.0f}},
                                {{0.13f, 0.55f, 0.13f}, {0.0f, 1.0f, 0.0f}},
                                {{0.55f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}}};
}  // namespace

// Draws the marker as a cone with a short line at the node's position. With a handleKind outside 0
// to 2, or no node, deG stays without a shape. Selection modes other than 1 share the unselected
// colour.
void DEPathNodeProp::BuildHandleGeometry(bool tintColours) {
  DEPathNode* node = Node();
  DEG& g = deG;
  g.Reset();
  const bool known = handleKind >= 0 && handleKind <= 2;
  if (known) {
    const Rgb& c = (tintColours ? kTintColours : kBuildColours)[handleKind][selectionMode == 1 ? 1 : 0];
    g.color.r = c.r, g.color.g = c.g, g.color.b = c.b, g.color.a = 1.0;
    if (node) {
      for (int k = 0; k < 3; ++k) {
        g.translation[k] += double(node->position[k]);
        g.rotation[k] += double(node->rotation[k]);
      }
      g.Cone(0.04, 0.02, true, "", false, false);
      // The line's end starts 0.03 above the node and is turned by the third rotation value alone.
      // Line3D takes the end with the node's position added: a node at 1, 2, 3 without rotation
      // gives 1, 2.03, 3.
      DEGVertex tip;
      tip.y = 0.03;
      tip.Rotate(0.0, 0.0, node->rotation[2]);
      g.lineWidth = 0.004;
      g.Line3D(tip.x + double(node->position[0]), tip.y + double(node->position[1]),
               tip.z + double(node->position[2]), "");
    }
  }
  g.Build(this, &fGeom, false);
}

// Rebuilds the marker from scratch, tangent props included. A kind of -1 keeps the present kind,
// so callers can refresh without knowing it. Without a valid node nothing is touched, not even the
// old geometry.
void DEPathNodeProp::Transmogrify(int kind) {
  DEPath* p = Path();
  DEPathNode* node = Node();
  if (!node) return;
  const std::string actorName = actor->GetName();
  const bool named = p->name.c_str()[0] != '\0';
  const std::string pathName = named ? p->name.c_str() : "Path";
  SetName(named ? pathName.c_str() : "Path:NODE", false, true);
  // For actor Box, path Run and node 2 the internal name is PATH3D:NODE.Box>Run.2; a path without
  // a name appears there as Path.
  SetInternalName(("PATH3D:NODE." + actorName + ">" + pathName + "." + std::to_string(int(nodeIndex))).c_str(), false,
                  true);
  FreeGeometry();
  // This must come before BuildRelatedGeometries, which overwrites the four pointers; props still
  // in the scene would then have no marker left to delete them.
  DisposeRelated();
  if (kind != -1) handleKind = kind;
  BuildHandleGeometry(false);
  TakeBounds(geometryBounds);
  BuildRelatedGeometries(p, node);
}

// The lighter refresh used during drags: the tangent props are reshaped but stay alive, since one
// of them may be the prop that is handling the mouse. Transmogrify would delete them.
void DEPathNodeProp::UpdateRelatedGeometries() {
  if (!Node()) return;
  FreeGeometry();
  BuildHandleGeometry(true);
  ForRelated([](DEPathNodeCurveHandleBase* r) { r->RebuildGeometry(); });
}

// The node must point into path->nodes, because the ends are recognised by address. The first node
// gets no incoming side and the last no outgoing one, so a path with a single node gets no tangent
// props.
void DEPathNodeProp::BuildRelatedGeometries(DEPath* path, DEPathNode* node) {
  if (!path || path->NodeCount() == 0 || !node) return;
  DEScene* scene = Scene();
  for (int side = 0; side < 2; ++side) {
    const bool in = side == 0;
    if (in && node == &path->nodes[0]) continue;
    if (!in && node == &path->nodes[path->NodeCount() - 1]) continue;
    DEPathNodeCurveHandleProp* handle = Make<DEPathNodeCurveHandleProp>(187, scene);
    DEPathNodeCurveHandleLineProp* line =
        Make<DEPathNodeCurveHandleLineProp>(188, scene);
    (in ? inHandleProp : outHandleProp) = handle;
    (in ? inLineProp : outLineProp) = line;
    if (handle) {
      if (scene) scene->AddActorToEnd(handle, true, false);
      // Set binds the marker to its line and, further down, the line to its marker. Both were
      // created before this point, so each can be given the other; either may be null if its
      // creation failed.
      handle->Set(pathProp, this, line, actor, pathIndex, nodeIndex, in);
      handle->RebuildGeometry();
      handle->SetStatic(true, true);
      handle->SetParentByActor(this, false, false, false, nullptr, true, false, false, -1);
    }
    if (line) {
      if (scene) scene->AddActorToEnd(line, true, false);
      line->Set(pathProp, this, handle, actor, pathIndex, nodeIndex, in);
      line->RebuildGeometry();
      line->SetStatic(true, true);
      line->SetParentByActor(this, false, false, false, nullptr, true, false, false, -1);
    }
  }
}

void DEPathNodeProp::DisposeRelated() {
  DEScene* scene = Scene();
  if (!scene) return;
  DEPathNodeCurveHandleBase** related[4] = {reinterpret_cast<DEPathNodeCurveHandleBase**>(&inHandleProp),
                                            reinterpret_cast<DEPathNodeCurveHandleBase**>(&inLineProp),
                                            reinterpret_cast<DEPathNodeCurveHandleBase**>(&outHandleProp),
                                            reinterpret_cast<DEPathNodeCurveHandleBase**>(&outLineProp)};
  for (DEPathNodeCurveHandleBase** r : related) {
    // The slot is emptied before the prop is deleted, so nothing that runs during the deletion can
    // reach the dying prop through this node. A prop no longer in the scene is let go without
    // being deleted.
    DEPathNodeCurveHandleBase* prop = *r;
    *r = nullptr;
    if (prop && scene->ActorIsInScene(prop)) DeleteThroughScene(scene, prop);
  }
}

void DEPathNodeProp::DisposeGeometry() {
  FreeGeometry();
  DisposeRelated();
}

void DEPathNodeProp::Selected() {
  selectionMode = 1;
  Transmogrify(-1);
}

void DEPathNodeProp::Deselected() {
  selectionMode = 2;
  Transmogrify(-1);
}

// Recolours the existing geometry in place, while Selected and Deselected rebuild the marker
// together with its tangent props.
void DEPathNodeProp::UpdateUI(int mode) {
  selectionMode = mode;
  UpdateTint();
}

void DEPathNodeProp::UpdateTint() {
  if (!Geom()) return;
  // An unknown kind is coloured like a middle node here, whereas BuildHandleGeometry draws no
  // shape for it.
  const int kind = handleKind >= 0 && handleKind <= 2 ? handleKind : 0;
  const Rgb& c = kTintColours[kind][selectionMode == 1 ? 1 : 0];
  Tint(c.r, c.g, c.b);
  // The cast drops the fraction: 0.55 becomes 140.25 and is stored as 140.
  SetColor(static_cast<uint16_t>(c.r * 255.0f), static_cast<uint16_t>(c.g * 255.0f), static_cast<uint16_t>(c.b * 255.0f));
}

void DEPathNodeProp::MakeVisible() {
  ShowToCameraOnly();
  MakeVisibleRelated();
}

void DEPathNodeProp::MakeInvisible() {
  HideFromAll();
  MakeInvisibleRelated();
}

void DEPathNodeProp::MakeVisibleRelated() {
  ForRelated([](DEPathNodeCurveHandleBase* r) { r->MakeVisible(); });
}

void DEPathNodeProp::MakeInvisibleRelated() {
  ForRelated([](DEPathNodeCurveHandleBase* r) { r->MakeInvisible(); });
}

int DEPathNodeProp::UpdateDlist(float (*m)[4]) {
  if (!fGeom) Transmogrify(-1);
  return UpdateHelperDlist(m);
}

// Moves one node by the drag. The sums are tested rather than the deltas, because two finite
// numbers can still add up to an infinity, and the test comes before the first write.
void DEPathNodeProp::OnMouseMoved(DE3DUIPropMouse* mouse) {
  const int entry = dePathPropManager.Get(actor);
  if (!mouse || (mouse->dx == 0.0 && mouse->dy == 0.0 && mouse->dz == 0.0)) return;
  DEActorPaths* e = dePathPropManager.Get(entry);
  if (!e || !e->paths || !e->paths->Valid(pathIndex)) return;
  DEPath& p = (*e->paths)[pathIndex];
  if (nodeIndex < 0 || nodeIndex >= p.NodeCount()) return;
  DEPathNode& n = p.nodes[nodeIndex];
  if (!DEPathValuesFinite({double(n.position[0]) + double(mouse->dx), double(n.position[1]) + double(mouse->dy),
                           double(n.position[2]) + double(mouse->dz)}))
    return;
  n.position[0] = double(n.position[0]) + double(mouse->dx);
  n.position[1] = double(n.position[1]) + double(mouse->dy);
  n.position[2] = double(n.position[2]) + double(mouse->dz);
  p.Rebuild();
  for (int i = 0; i < e->props.Slots(); ++i)
    if (DEPathProp* prop = e->props[i])
      if (int(prop->pathIndex) == int(pathIndex)) {
        // The node markers are kept because this prop is one of them and is still in use. Its own
        // shape and its tangents are refreshed afterwards by UpdateRelatedGeometries, which reads
        // the new position.
        prop->RebuildGeometry(true);
        break;
      }
  UpdateRelatedGeometries();
  dePathPropManager.SetSelectedPathNode(entry, pathIndex, nodeIndex);
  dePathPropManager.SetDocDirty();
  dePathPropManager.UpdatePathPalette();
}

// ---------------------------------------------------------------------------
// The handle list

DEPathNodeProp* DEPathNodeProps::HandleOf(int nodeIndex) {
  // The search goes by the marker's node index and not by its slot, as the two can differ between
  // Remove and RenumberAbove. Empty slots are skipped.
  for (int i = 0; i < Count(); ++i)
    if (DEPathNodeProp* h = handles[i])
      if (int(h->nodeIndex) == nodeIndex) return h;
  return nullptr;
}

void DEPathNodeProps::BuildFrom(DEPathProp* owner, DEActor3D* a, int path) {
  ownerProp = owner;
  actor = a;
  pathIndex = path;
  UpdateGeometries();
}

// Replaces all markers of the path. The checks come before DeleteAll, so if the manager does not
// know the actor, or the path is not valid, the old markers stay.
void DEPathNodeProps::UpdateGeometries() {
  DEActorPaths* e = dePathPropManager.Get(dePathPropManager.Get(actor));
  if (!e || !e->actor || !e->paths || !actor || !actor->Scene() || !e->paths->Valid(pathIndex)) return;
  DEScene* scene = actor->Scene();
  DEPath& p = (*e->paths)[pathIndex];
  DeleteAll();
  const int n = p.NodeCount();
  handles.Size(static_cast<uint64_t>(n));
  for (int i = 0; i < n && i < Count(); ++i) {
    DEPathNodeProp* h = Make<DEPathNodeProp>(186, scene);
    handles[i] = h;
    if (!h) continue;
    scene->AddActorToEnd(h, true, false);
    // The order matters: Transmogrify reads the indexes, the actor and the selection mode, and
    // gives the tangent props the pathProp stored by Set.
    h->Set(ownerProp, actor, pathIndex, i);
    if (p.nodes.selectedNode == i) h->selectionMode = 1;
    // With four nodes the kinds are first, middle, middle, last. The test for 0 comes first, so a
    // single node counts as the first.
    h->Transmogrify(i == 0 ? kNodeFirst : i == n - 1 ? kNodeLast : kNodeMiddle);
    h->SetStatic(true, true);
    h->SetParentByActor(ownerProp, false, false, false, nullptr, true, false, false, -1);
  }
  // Sent once after the loop, when the whole set of markers is in place, rather than for each
  // marker.
  scene->NotifyHandler(1072, nullptr);
}

void DEPathNodeProps::UpdateGeometry(int nodeIndex) {
  DEPathNodeProp* h = HandleOf(nodeIndex);
  DEPath* p = dePathPropManager.GetPath(dePathPropManager.Get(actor), pathIndex);
  if (!h || !p) return;
  if (p->nodes.selectedNode == nodeIndex) h->selectionMode = 1;
  h->Transmogrify(-1);
}

// The markers are set to the unselected mode first and the chosen one last, so it is not
// overwritten. An index that no marker carries selects nothing.
void DEPathNodeProps::Select(int nodeIndex) {
  for (int k = 0; k < Count(); ++k)
    if (DEPathNodeProp* h = HandleOf(k)) h->UpdateUI(2);
  if (DEPathNodeProp* h = HandleOf(nodeIndex)) h->UpdateUI(1);
}

// An index of -1 stands for the markers of every node in the list.
void DEPathNodeProps::Deselect(int nodeIndex) {
  if (nodeIndex == -1) {
    for (int k = 0; k < Count(); ++k)
      if (DEPathNodeProp* h = HandleOf(k)) h->UpdateUI(2);
  } else if (DEPathNodeProp* h = HandleOf(nodeIndex)) {
    h->UpdateUI(2);
  }
}

// Empties the slot but does not close the gap, so Count() stays the same; Remove and RenumberAbove
// do the rest. The slot is cleared before the marker is destroyed, so the list never holds a dead
// pointer.
bool DEPathNodeProps::Delete(int nodeIndex) {
  DEPathNodeProp* h = HandleOf(nodeIndex);
  if (!h || !h->Scene()) return false;
  for (int i = 0; i < Count(); ++i)
    if (handles[i] == h) handles[i] = nullptr;
  return DestroyFromScene(h->Scene(), h);
}

// Slots are only set to null while the loops run, so Count() stays steady until the list is cut to
// 0 at the end. A marker that belongs to no scene is dropped from the list without being deleted.
bool DEPathNodeProps::DeleteAll() {
  for (int k = 0; k < Count(); ++k) {
    DEPathNodeProp* h = HandleOf(k);
    if (!h || !h->Scene()) continue;
    for (int i = 0; i < Count(); ++i)
      if (handles[i] == h) handles[i] = nullptr;
    DestroyFromScene(h->Scene(), h);
  }
  // Handles whose node index no longer matches a slot are let go too.
  for (int i = 0; i < Count(); ++i)
    if (DEPathNodeProp* h = handles[i]) {
      handles[i] = nullptr;
      if (h->Scene()) DestroyFromScene(h->Scene(), h);
    }
  if (Count() > 0) handles.Size(0);
  return true;
}

// Closes the gap by moving later slots down one and dropping the last. It does not delete the prop
// in the slot, which has to be dealt with beforehand. A negative index counts as 0.
void DEPathNodeProps::Remove(int index) {
  const int count = Count();
  if (count == 0) return;
  for (int i = index < 0 ? 0 : index; i + 1 < count; ++i) handles[i] = handles[i + 1];
  handles.Size(static_cast<uint64_t>(count - 1), true);
}

// Returns true only when the marker was deleted through the scene. False does not mean that it
// still exists: the path at the end deletes it directly and returns false as well, so the pointer
// must not be used after the call.
bool DEPathNodeProps::DestroyFromScene(DEScene* scene, DEPathNodeProp* handle) {
  if (!scene || !handle) return false;
  if (scene->ActorIsInScene(handle)) {
    // The tangent props go first, while the marker still holds the pointers to them.
    handle->DisposeRelated();
    DeleteThroughScene(scene, handle);
    return true;
  }
  // A handle outside the scene's lists is deleted directly, unless it is
  // something the scene's structure hangs on.
  DEActor3D* parent = handle->Parent();
  // The marker is left alone if it has no path prop or no parent, if it is the root of its figure,
  // if it is the universe actor, or if it hangs directly under that actor without a figure.
  if (!handle->pathProp || !parent) return false;
  if (handle->Figure() && handle->Figure()->RootActor() == handle) return false;
  if (scene->fUniverseActor == handle || (!handle->Figure() && parent == scene->fUniverseActor)) return false;
  handle->SetParentByActor(nullptr);
  // Its tangent handles stay in the scene: they must not keep pointing at it.
  DEPathNodeCurveHandleBase* related[4] = {handle->inHandleProp, handle->inLineProp, handle->outHandleProp,
                                           handle->outLineProp};
  for (DEPathNodeCurveHandleBase* r : related)
    if (r && r->nodeProp == handle) r->nodeProp = nullptr;
  delete handle;
  return false;
}

// Besides the list's own index, each marker is updated through SetIndexes, which passes the number
// on to its tangent props.
void DEPathNodeProps::UpdatePathIndex(int path) {
  pathIndex = path;
  for (int i = 0; i < Count(); ++i)
    if (DEPathNodeProp* h = handles[i])
      if (int(h->pathIndex) != path) h->SetIndexes(path, h->nodeIndex);
}

// Closes the numbering after a node is removed. With node 2 of five gone, the markers numbered 3
// and 4 become 2 and 3, matching the slots that Remove has already moved down.
void DEPathNodeProps::RenumberAbove(int nodeIndex) {
  for (int i = 0; i < Count(); ++i)
    if (DEPathNodeProp* h = handles[i])
      if (int(h->nodeIndex) > nodeIndex) h->SetIndexes(h->pathIndex, int(h->nodeIndex) - 1);
}

// ---------------------------------------------------------------------------
// Tangent handle props

DEPathNodeCurveHandleBase::DEPathNodeCurveHandleBase(ID id, DEScene* scene)
    : DE3DUIProp(id, scene, scene ? scene->Handler() : nullptr) {
  fFactoryValue = 0;
  InitHelper();
}

void DEPathNodeCurveHandleBase::Init() {
  mode = 0;
  pathIndex = -1;
  InitHelper();
}

// Stores the links first, since the visibility test finds the path through them. A true side means
// the incoming tangent. Without an actor the prop is shown; with one, the path's active flag
// decides.
void DEPathNodeCurveHandleBase::Bind(DEPathProp* prop, DEPathNodeProp* node, DE3DUIProp* other, DEActor3D* a,
                                     int path, int index, bool side) {
  pathProp = prop;
  nodeProp = node;
  partner = other;
  pathActor = a;
  pathIndex = path;
  nodeIndex = index;
  handleSide = side;
  DEPaths* paths = pathActor ? pathActor->PathsIfAny() : nullptr;
  const int count = paths ? paths->PathCount() : 0;
  if (pathActor && (path < 0 || path >= count)) return;  // visibility left as it is
  DEPath* p = Path();
  if (p && !p->active)
    MakeInvisible();
  else
    MakeVisible();
}

DEPath* DEPathNodeCurveHandleBase::Path() const { return PathOf(pathActor, pathIndex); }

DEPathNode* DEPathNodeCurveHandleBase::Node() const {
  DEPath* p = Path();
  return p && nodeIndex >= 0 && nodeIndex < p->NodeCount() ? &p->nodes[nodeIndex] : nullptr;
}

DEPathCurveHandleVector* DEPathNodeCurveHandleBase::Handle() const {
  DEPathNode* n = Node();
  return n ? (handleSide ? &n->inHandle : &n->outHandle) : nullptr;
}

// Gives the tangent's end as an offset from the node, at a fifth of its size: a tangent of 1, 0, 2
// gives 0.2, 0, 0.4. SetRelatedVertex multiplies by 5 to undo this. It fails for an actor that the
// manager does not list.
bool DEPathNodeCurveHandleBase::GetRelatedVertex(DEPathCurveVertex* v) const {
  DEPathCurveHandleVector* h = Handle();
  if (!v || !h || dePathPropManager.Get(pathActor) < 0) return false;
  double t[3];
  h->Tangent(t);
  v->x = 0.2 * t[0];
  v->y = 0.2 * t[1];
  v->z = 0.2 * t[2];
  return true;
}

// The modes from selected to defocused are tested as a range, so their enumerators must stay next
// to each other. Other values, apart from none, are ignored.
void DEPathNodeCurveHandleBase::UpdateUI(int newMode) {
  if (newMode == kCurveHandleNone) {
    mode = kCurveHandleNone;
    DisposeGeometry();
  } else if (newMode >= kCurveHandleSelected && newMode <= kCurveHandleDefocused) {
    SetMode(newMode);
  }
}

void DEPathNodeCurveHandleBase::UpdateTint() {
  if (mode >= kCurveHandleSelected && mode <= kCurveHandleDefocused) RebuildGeometry();
}

// Does the common work for marker and line: names, colours, build and bounds. The subclasses
// supply the shape and the deselected colour through AddShape and DeselectedColor.
void DEPathNodeCurveHandleBase::RebuildGeometry() {
  DEPath* p = Path();
  DEPathNode* n = Node();
  if (!pathActor || !p || !n) return;
  // Marker and line, in- and out-handle of one node share their names.
  const std::string actorName = pathActor->GetName();
  const std::string pathName = p->name.c_str();
  const std::string index = std::to_string(int(nodeIndex));
  if (!pathName.empty()) {
    SetName(pathName.c_str(), false, false);
    SetInternalName(("PATH3D:NODE." + actorName + ">" + pathName + "." + index).c_str(), false, false);
  } else {
    SetName("Path:NODE", false, false);
    SetInternalName(("PATH3D:NODE." + actorName + ">Path." + index).c_str(), false, false);
  }
  DisposeGeometry();
  DEPathCurveVertex related;
  // The old geometry is already gone at this point, so a failure leaves the prop without a shape
  // instead of showing an outdated one.
  if (!GetRelatedVertex(&related)) return;
  const double node[3] = {double(n->position[0]), double(n->position[1]), double(n->position[2])};
  const double tip[3] = {node[0] + double(related.x), node[1] + double(related.y), node[2] + double(related.z)};
  DEGColor selected, deselected = DeselectedColor(), side;
  selected.r = 0.4, selected.g = 1.0, selected.b = 0.4, selected.a = 1.0;
  // The tangents of the path's selected node are brightened, but only in the selected and
  // deselected colours; the side colour stays the same.
  if (int(p->nodes.selectedNode) == int(nodeIndex)) {
    selected.Multiply(1.5, false);
    deselected.Multiply(1.5, false);
  }
  if (handleSide)
    side.r = 0.9, side.g = 0.2, side.b = 0.3, side.a = 1.0;
  else
    side.r = 0.3, side.g = 0.6, side.b = 0.2, side.a = 1.0;
  DEG& g = deG;
  g.Reset();
  AddShape(g, node, tip, selected, deselected, side);
  g.Build(this, &fGeom, false);
  TakeBounds(bounds);
}

int DEPathNodeCurveHandleBase::UpdateDlist(float (*m)[4]) {
  if (!fGeom) RebuildGeometry();
  return UpdateHelperDlist(m);
}

// Applies a changed tangent. The path is rebuilt first because the curve prop draws from its
// curves. The curve keeps its node markers, as deleting them would also delete this prop in the
// middle of its drag.
void DEPathNodeCurveHandleBase::RefreshPath() {
  DEPath* p = Path();
  if (!p) return;
  p->Rebuild();
  const int entry = dePathPropManager.Get(pathActor);
  if (DEActorPaths* e = dePathPropManager.Get(entry))
    for (int i = 0; i < e->props.Slots(); ++i)
      if (DEPathProp* prop = e->props[i])
        if (int(prop->pathIndex) == int(pathIndex)) {
          prop->RebuildGeometry(true);
          break;
        }
  // Redraws the node marker and its tangent props, this one included. The pointer is null once the
  // marker has been destroyed.
  if (nodeProp) nodeProp->UpdateRelatedGeometries();
  dePathPropManager.SetDocDirty();
  dePathPropManager.UpdatePathPalette();
}

// --- the marker ---

DEPathNodeCurveHandleProp::DEPathNodeCurveHandleProp(DEScene* scene)
    : DEPathNodeCurveHandleBase(static_cast<ID>(187), scene) {}

void DEPathNodeCurveHandleProp::Set(DEPathProp* prop, DEPathNodeProp* node, DEPathNodeCurveHandleLineProp* line,
                                    DEActor3D* a, int path, int index, bool side) {
  Bind(prop, node, line, a, path, index, side);
}

DEGColor DEPathNodeCurveHandleProp::DeselectedColor() const {
  DEGColor c;
  c.r = 0.75, c.g = 0.4, c.b = 0.4, c.a = 1.0;
  return c;
}

// A sphere marks the selected and deselected modes; in the others a cone is turned to the
// tangent's pitch and yaw.
void DEPathNodeCurveHandleProp::AddShape(DEG& g, const double[3], const double tip[3], const DEGColor& selected,
                                         const DEGColor& deselected, const DEGColor& side) {
  for (int k = 0; k < 3; ++k) g.translation[k] = tip[k];
  if (mode == kCurveHandleSelected || mode == kCurveHandleDeselected) {
    g.color = mode == kCurveHandleSelected ? selected : deselected;
    g.Sphere(0.01, "");
    return;
  }
  DEPathCurveHandleVector* h = Handle();
  g.color = side;
  g.rotation[0] = h ? double(h->pitch) : 0.0;
  g.rotation[1] = h ? double(h->yaw) : 0.0;
  const double length = h ? double(h->length) : 0.0;
  // The cone is reversed for an incoming tangent of zero or positive length and for an outgoing
  // one of negative length: at length -2 the outgoing cone flips and the incoming one does not.
  const bool flip = (handleSide && length >= 0.0) || (!handleSide && length < 0.0);
  g.Cone(0.03, 0.015, true, "", false, flip);
}

// The inverse of GetRelatedVertex: the offset is scaled back up by 5 and turned into a handle as a
// line from the origin.
bool DEPathNodeCurveHandleProp::SetRelatedVertex(DEPathCurveVertex* vertex, DEPathCurveHandleVector* handle) {
  if (!handle || !Node() || !vertex) return false;
  handle->fromLine(0.0, 0.0, 0.0, 5.0 * double(vertex->x), 5.0 * double(vertex->y), 5.0 * double(vertex->z));
  return true;
}

// Dragging the marker turns the tangent: yaw and pitch change, while the length stays as it is.
void DEPathNodeCurveHandleProp::OnMouseMoved(DE3DUIPropMouse* mouse) {
  if (!mouse || (mouse->dx == 0.0 && mouse->dy == 0.0 && mouse->dz == 0.0)) return;
  DEPathCurveHandleVector* h = Handle();
  DEPathCurveVertex v;
  if (!h || !GetRelatedVertex(&v)) return;
  const double L = double(h->length);
  // Damps the drag for short tangents. At length 0 the factor is 0 and the marker does not turn,
  // at 0.65 it is 0.5, and at 2 it is about 0.90.
  const double k = 1.0 - 0.4225 / (L * L + 0.4225);
  const double vx = double(v.x), vy = double(v.y), vz = double(v.z);
  const double nx = vx + k * double(mouse->dx), ny = vy + k * double(mouse->dy), nz = vz + k * double(mouse->dz);
  auto deg = [](double radians) { return double(static_cast<float>(radians * 180.0 / M_PI)); };
  // The change of direction is added to the stored yaw. Crossing the half turn is harmless to the
  // direction: from 179 to -179 degrees the difference is -358, which points the same way as +2.
  const double heading = deg(std::atan2(nx, nz)) - deg(std::atan2(vx, vz));
  // Pitch is 0 when level, -90 straight up and 90 straight down. Going from 0, 0, 1 to 0, 1, 1
  // therefore changes it by -45.
  const double pitch = (deg(std::atan2(std::sqrt(nx * nx + nz * nz), ny)) - 90.0) -
                       (deg(std::atan2(std::sqrt(vx * vx + vz * vz), vy)) - 90.0);
  if (!DEPathValuesFinite({double(h->yaw) + heading, double(h->pitch) + pitch})) return;
  h->yaw = double(h->yaw) + heading;
  h->pitch = double(h->pitch) + pitch;
  RefreshPath();
}

// --- the line ---

DEPathNodeCurveHandleLineProp::DEPathNodeCurveHandleLineProp(DEScene* scene)
    : DEPathNodeCurveHandleBase(kPathNodeCurveHandleLineProp, scene) {}

void DEPathNodeCurveHandleLineProp::Set(DEPathProp* prop, DEPathNodeProp* node, DEPathNodeCurveHandleProp* handle,
                                        DEActor3D* a, int path, int index, bool side) {
  Bind(prop, node, handle, a, path, index, side);
}

DEGColor DEPathNodeCurveHandleLineProp::DeselectedColor() const {
  DEGColor c;
  c.r = 0.7, c.g = 0.4, c.b = 0.4, c.a = 1.0;
  return c;
}

// The line starts at the node. The tip already has the node's position added by RebuildGeometry,
// so it is passed to Line3D unchanged; adding the position again would put the end in the wrong
// place.
void DEPathNodeCurveHandleLineProp::AddShape(DEG& g, const double node[3], const double tip[3],
                                             const DEGColor& selected, const DEGColor& deselected,
                                             const DEGColor& side) {
  for (int k = 0; k < 3; ++k) g.translation[k] = node[k];
  g.color = mode == kCurveHandleLineSelected ? selected : mode == kCurveHandleLineDeselected ? deselected : side;
  g.lineWidth = 0.002;
  g.Line3D(tip[0], tip[1], tip[2], "");
}

// Dragging the line changes the tangent's length and not its direction. The three deltas serve
// only to tell whether there was movement; the amount comes from the values a and b.
void DEPathNodeCurveHandleLineProp::OnMouseMoved(DE3DUIPropMouse* mouse) {
  if (!mouse || (mouse->dx == 0.0 && mouse->dy == 0.0 && mouse->dz == 0.0)) return;
  DEPathCurveHandleVector* h = Handle();
  if (!h || dePathPropManager.Get(pathActor) < 0) return;
  // This comes to 0.005 times the difference of a and b: 20 and 0 lengthen the tangent by 0.1. The
  // length may fall below zero, a case AddShape handles when it chooses which way the cone points.
  const double length = double(h->length) + (double(mouse->a) / 10.0 - double(mouse->b) / 10.0) * 0.5 * 0.1;
  if (!DEPathValuesFinite({length})) return;
  h->length = length;
  RefreshPath();
}

// Cuts the links between a helper prop that is going away and the props that point to it, so that
// none of them keeps a dead pointer. The static_casts hold only while the numbers here match the
// types made in DENewPathPropObject.
void DEPathHelperPropDeleting(DEActor3D* actor) {
  if (!actor) return;
  switch (static_cast<int>(actor->ObjectID())) {
    case 185:
      static_cast<DEPathProp*>(actor)->nodeProps.DeleteAll();
      break;
    case 186: {
      auto* handle = static_cast<DEPathNodeProp*>(actor);
      // The slot in the owner's list is emptied but not removed, so the other markers keep their
      // places.
      if (DEPathProp* owner = handle->pathProp)
        for (int i = 0; i < owner->nodeProps.Count(); ++i)
          if (owner->nodeProps.handles[i] == handle) owner->nodeProps.handles[i] = nullptr;
      handle->DisposeRelated();
      break;
    }
    case 187:
    case 188: {
      auto* related = static_cast<DEPathNodeCurveHandleBase*>(actor);
      // The deleted prop may be any of the node's four tangent props, so each pointer is compared
      // and only a matching one is cleared.
      if (DEPathNodeProp* node = related->nodeProp) {
        if (node->inHandleProp == related) node->inHandleProp = nullptr;
        if (node->outHandleProp == related) node->outHandleProp = nullptr;
        if (static_cast<DEPathNodeCurveHandleBase*>(node->inLineProp) == related) node->inLineProp = nullptr;
        if (static_cast<DEPathNodeCurveHandleBase*>(node->outLineProp) == related) node->outLineProp = nullptr;
      }
      // The partner is cleared only if it still points back here, so a link it has since been
      // given to another prop survives. The cast also covers a null partner.
      if (auto* partner = dynamic_cast<DEPathNodeCurveHandleBase*>(related->partner))
        if (partner->partner == related) partner->partner = nullptr;
      related->nodeProp = nullptr;
      related->partner = nullptr;
      break;
    }
    default:
      break;
  }
}

// Makes the helper prop for an object number, or null for a number that is not one of these four.
// The handler argument is not used, because the constructors take the handler from the scene.
DESceneObject* DENewPathPropObject(int id, DEScene* scene, DESceneObjectHandler*) {
  switch (id) {
    case 185:
      return new DEPathProp(scene);
    case 186:
      return new DEPathNodeProp(scene);
    case 187:
      return new DEPathNodeCurveHandleProp(scene);
    case 188:
      return new DEPathNodeCurveHandleLineProp(scene);
    default:
      return nullptr;
  }
}
