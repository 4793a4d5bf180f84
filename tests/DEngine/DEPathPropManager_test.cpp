// The path-prop manager with its display props and node handles, and the
// helper-geometry builder they draw with: entries, selection, edits and the
// scene notices they send.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BPixMap.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEPath.h"
#include "DEPathGeometry.h"
#include "DEPathPropManager.h"
#include "DEPathProps.h"
#include "DEProp.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "MEMaterial.h"

namespace {

struct Recorder : DESceneObjectHandler {
  long HandleEvent(DEScene*, long event) override {
    notices.push_back(event);
    return 0;
  }
  std::vector<long> notices;
};

// A scene with a universe, a figure (root and one more body part), two
// props (the first with two paths), a light and a prop named GROUND.
struct ManagerScene {
  ManagerScene() : owned(new DEScene(nullptr, DEScene::NewMovie, &recorder)), scene(*owned) {
    previous = DEScene::msCurrentScene;
    DEScene::msCurrentScene = &scene;
    savedHandler = gGeomHandler;
    gGeomHandler = &geomHandler;
    universe = new DEActor3D(DESceneObject::kActor, &scene, nullptr);
    universe->SetInternalName("UNIVERSE", false, false);
    scene.AddActorToEnd(universe, false, false);
    scene.fUniverseActor = universe;
    EXPECT_EQ(scene.NewFigure(), 1);
    figure = scene.CurrentFigure();
    hip = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
    hip->SetInternalName("hip:1", false, false);
    figure->AppendActor(hip);
    figure->SetRootActor(hip);
    chest = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
    chest->SetInternalName("chest:1", false, false);
    figure->AppendActor(chest);
    ball = Add(DESceneObject::kProp, "Ball", universe);
    for (int i = 0; i < 2; ++i) ball->Paths().Insert(-1);
    ball->Paths()[0].SetName("walk");
    box = Add(DESceneObject::kProp, "Box", universe);
    light = Add(DESceneObject::kLight, "Lamp", universe);
    ground = Add(DESceneObject::kProp, "GROUND", universe);
  }
  ~ManagerScene() {
    owned.reset();
    DEScene::msCurrentScene = previous;
    gGeomHandler = savedHandler;
    gSelectedActor = nullptr;
    dePathPropManager.selectedEntry = 0;
  }
  DEActor3D* Add(int id, const char* name, DEActor3D* parent) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(id, &scene, nullptr));
    a->SetInternalName(name, false, false);
    a->SetName(name, false, false);
    scene.AddActorToEnd(a, false, false);
    if (parent) a->SetParentByActor(parent);
    return a;
  }
  int Count(long notice) const {
    int n = 0;
    for (long v : recorder.notices) n += v == notice ? 1 : 0;
    return n;
  }
  Recorder recorder;
  DEScene* previous;
  DEGeomHandler* savedHandler;
  DEGeomHandler geomHandler;
  std::unique_ptr<DEScene> owned;
  DEScene& scene;
  DEActor3D *universe, *hip, *chest, *ball, *box, *light, *ground;
  DEFigure* figure;
};

DEPathProp* PropOf(int entry, int path) {
  DEActorPaths* e = dePathPropManager.Get(entry);
  return e ? e->PropOf(path) : nullptr;
}

}  // namespace

TEST(PathGeometry, ObjectDefaultsAndBuilderRecords) {
  DEGObject fresh("x");
  EXPECT_EQ(fresh.kind, 0);
  EXPECT_EQ(fresh.slices, 12);
  EXPECT_EQ(fresh.stacks, 6);
  EXPECT_EQ(fresh.fontName, "Y14.5M-2009");
  EXPECT_EQ(fresh.color.g, 1.0);
  DEG& g = deG;
  g.Reset();
  DEGObject* cone = g.Cone(0.04, 0.02, true, "", false, false);
  EXPECT_EQ(cone->kind, 22);
  EXPECT_EQ(cone->slices, 16);
  EXPECT_DOUBLE_EQ(cone->size2, 0.04);
  EXPECT_DOUBLE_EQ(cone->size, 0.02);
  EXPECT_TRUE(cone->optionA);
  EXPECT_FALSE(cone->optionB);
  EXPECT_TRUE(g.Cone(1, 1, false, "", false, false)->optionB);
  g.lineWidth = 0.004;
  EXPECT_DOUBLE_EQ(g.Line3D(1, 2, 3, "")->size, 0.004);
  // A null mesh pointer builds nothing and keeps the records.
  g.Build(nullptr, nullptr, false);
  EXPECT_EQ(g.objects.Count(), 3u);
  GEOM* mesh = nullptr;
  g.Build(nullptr, &mesh, false);
  ASSERT_NE(mesh, nullptr);
  EXPECT_GT(mesh->numbVerts, 0);
  EXPECT_EQ(g.objects.Count(), 0u);
  EXPECT_DOUBLE_EQ(g.lineWidth, 0.005);
  EXPECT_EQ(g.Line3D(0, 0, 1, "")->size, 0.005);
  g.Reset();
  GEOM_Free(mesh);
  DEGVertex v;
  v.y = 1.0;
  v.Rotate(0, 0, 90);
  EXPECT_NEAR(v.x, -1.0, 1e-12);
}

TEST(PathPropManager, TrackableActors) {
  ManagerScene s;
  struct Case {
    DEActor3D* actor;
    bool trackable;
  } cases[] = {{s.hip, true}, {s.chest, false}, {s.ball, true}, {s.light, true}, {s.ground, false}, {s.universe, false}};
  for (const Case& c : cases) EXPECT_EQ(DEPathPropManager::ActorIsTrackable(c.actor), c.trackable) << c.actor->GetInternalName();
  DEActor3D* lower = s.Add(DESceneObject::kProp, "Ground", s.universe);
  EXPECT_TRUE(DEPathPropManager::ActorIsTrackable(lower));
  DEActor3D* helper = static_cast<DEActor3D*>(DEScene::CreateObject(185, &s.scene, nullptr));
  EXPECT_FALSE(DEPathPropManager::ActorIsTrackable(helper));
  delete helper;
}

TEST(PathPropManager, SceneEntriesPropsAndRenderVisibility) {
  ManagerScene s;
  EXPECT_EQ(dePathPropManager.GetMouseMode(), 0);
  DEPathPropManager::SetScene(&s.scene, false, false);
  // Scene actors first (Ball, Box, Lamp), then the figure's root.
  ASSERT_EQ(dePathPropManager.EntryCount(), 4);
  EXPECT_EQ(dePathPropManager.Get(0)->actor, s.ball);
  EXPECT_EQ(dePathPropManager.Get(3)->actor, s.hip);
  EXPECT_EQ(dePathPropManager.Get(s.chest), 3) << "any body part finds its figure's entry";
  EXPECT_EQ(dePathPropManager.Get(s.figure), 3);
  EXPECT_EQ(dePathPropManager.Get(static_cast<DEActor3D*>(nullptr)), -1);
  DEActorPaths* ball = dePathPropManager.Get(0);
  ASSERT_EQ(ball->props.Slots(), 2);
  for (int i = 0; i < 2; ++i) {
    DEPathProp* p = PropOf(0, i);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ObjectID(), 185);
    EXPECT_EQ(p->Parent(), s.ball);
    // Shown as selected: the first colouring comes with the first geometry,
    // so the mode may still read 0, which colours like 1.
    EXPECT_TRUE(p->selectionMode == 0 || p->selectionMode == 1) << p->selectionMode;
    EXPECT_EQ(p->RenderAttributes().visibility & 0x1, 0u) << "no front end renders a display prop";
    EXPECT_EQ(p->RenderAttributes().visibility, 0x8u);
    EXPECT_TRUE(p->Flags() & DEActor3D::kFlagNotWritten);
    ASSERT_NE(p->Geom(), nullptr);
    EXPECT_EQ(p->nodeProps.Count(), 2);
  }
  EXPECT_STREQ(PropOf(0, 0)->GetName(), "walk");
  EXPECT_STREQ(PropOf(0, 0)->GetInternalName(), "PATH3D:Ball>walk");
  DEPathNodeProp* first = PropOf(0, 0)->nodeProps.handles[0];
  DEPathNodeProp* last = PropOf(0, 0)->nodeProps.handles[1];
  ASSERT_TRUE(first && last);
  EXPECT_EQ(first->handleKind, kNodeFirst);
  EXPECT_EQ(last->handleKind, kNodeLast);
  EXPECT_EQ(first->inHandleProp, nullptr);
  EXPECT_NE(first->outHandleProp, nullptr);
  EXPECT_NE(last->inLineProp, nullptr);
  EXPECT_EQ(last->outLineProp, nullptr);
  EXPECT_STREQ(last->GetInternalName(), "PATH3D:NODE.Ball>walk.1");
  EXPECT_GE(s.Count(1072), 2);
  // The same scene again adds nothing; a new trackable prop gets an entry.
  const long actors = s.scene.NumActors();
  DEPathPropManager::SetScene(&s.scene, false, false);
  EXPECT_EQ(dePathPropManager.EntryCount(), 4);
  EXPECT_EQ(s.scene.NumActors(), actors);
  s.Add(DESceneObject::kProp, "Cup", s.universe);
  DEPathPropManager::SetScene(&s.scene, false, false);
  EXPECT_EQ(dePathPropManager.EntryCount(), 5);
  EXPECT_EQ(dePathPropManager.Get(4)->actor->GetInternalName(), std::string("Cup"));
}

TEST(PathPropManager, SelectionMovesAcrossEntries) {
  ManagerScene s;
  DEPathPropManager::SetScene(&s.scene, false, false);
  s.box->Paths();
  ASSERT_EQ(dePathPropManager.CreatePath(1, -1), true);
  EXPECT_STREQ((*s.box->PathsIfAny())[0].name.c_str(), "Box_1");
  EXPECT_EQ(dePathPropManager.SelectChange(0, 1), 1);
  EXPECT_EQ(PropOf(0, 0)->selectionMode, 4);
  EXPECT_EQ(PropOf(0, 1)->selectionMode, 4);
  EXPECT_EQ(PropOf(1, 0)->selectionMode, 1) << "the selected path of the new entry";
  dePathPropManager.selectedEntry = 3;
  EXPECT_EQ(dePathPropManager.SelectNext(), 0);
  EXPECT_EQ(dePathPropManager.SelectPrev(), 3);
  dePathPropManager.selectedEntry = -1;
  EXPECT_EQ(dePathPropManager.SelectNext(), 0);
  // Path and node selection.
  EXPECT_EQ(dePathPropManager.SetSelectedPath(0, 7), -1);
  EXPECT_EQ(dePathPropManager.GetSelectedPath(0), -1);
  EXPECT_EQ(dePathPropManager.SetSelectedPath(0, 1), 1);
  EXPECT_EQ(PropOf(0, 1)->selectionMode, 1);
  EXPECT_EQ(dePathPropManager.SetSelectedPathNode(0, 0, 9), 0);
  EXPECT_EQ(dePathPropManager.GetSelectedPathNode(0, 0), -1);
  EXPECT_EQ(dePathPropManager.SetSelectedPathNode(0, 0, 1), 1);
  EXPECT_EQ(PropOf(0, 0)->nodeProps.handles[1]->selectionMode, 1);
  EXPECT_EQ(PropOf(0, 0)->nodeProps.handles[0]->selectionMode, 2);
  EXPECT_EQ(dePathPropManager.SetSelectedPathNode(0, 0, -1), 1);
  // Names.
  EXPECT_EQ(dePathPropManager.Get(0, "WALK"), 0);
  EXPECT_EQ(dePathPropManager.Get("WALK", 0), -1);
  EXPECT_EQ(dePathPropManager.Get("walk", 0), 0);
}

TEST(PathPropManager, EditsRebuildAndNotify) {
  ManagerScene s;
  DEPathPropManager::SetScene(&s.scene, false, false);
  DEPath& walk = (*s.ball->PathsIfAny())[0];
  // Rebuilding a display prop replaces its node handles, and deleting them
  // reports changes of its own: the manager's notice is counted against
  // the same refresh without an edit.
  auto notices = [&](const std::function<void()>& f) {
    s.recorder.notices.clear();
    f();
    return s.Count(1094);
  };
  const int refreshOne = notices([] { dePathPropManager.UpdateProp(0, 0); });
  const int refreshAll = notices([] { dePathPropManager.PathMoveBy(0, 0, 0, 0, 0, 0); });
  // The same value: no notice, but the path is rebuilt.
  EXPECT_EQ(notices([] { EXPECT_TRUE(dePathPropManager.UpdatePathNodeX(0, 0, 1, 0.0)); }), refreshOne);
  EXPECT_EQ(notices([] { EXPECT_TRUE(dePathPropManager.UpdatePathNodeX(0, 0, 1, 2.0)); }), refreshOne + 1);
  EXPECT_NEAR(walk.GetPreviewFrame(30)->position[0], 2.0, 1e-9);
  EXPECT_FALSE(dePathPropManager.UpdatePathNodeX(0, 0, 5, 2.0));
  EXPECT_FALSE(dePathPropManager.UpdatePathNodeX(9, 0, 1, 2.0));
  // Tangents: the same four values change nothing.
  EXPECT_EQ(notices([] { EXPECT_TRUE(dePathPropManager.UpdatePathNodeTanIn(0, 0, 1, 0, 0, 0, 1)); }), 0);
  EXPECT_EQ(notices([] { EXPECT_TRUE(dePathPropManager.UpdatePathNodeTanIn(0, 0, 1, 0, 90, 0, 1)); }),
            refreshOne + 1);
  // Node moves: a node can be brought to the origin.
  EXPECT_TRUE(dePathPropManager.PathNodeMoveTo(0, 0, 1, 0, 0, 0));
  EXPECT_DOUBLE_EQ(walk.nodes[1].position[0], 0.0);
  EXPECT_DOUBLE_EQ(walk.nodes[1].position[2], 0.0);
  EXPECT_EQ(notices([] { EXPECT_TRUE(dePathPropManager.PathNodeMoveBy(0, 0, 1, 0, 0, 0)); }), 0);
  EXPECT_EQ(notices([] { EXPECT_TRUE(dePathPropManager.PathNodeMoveBy(0, 0, 1, 0, 0, 1)); }), refreshAll + 1);
  EXPECT_DOUBLE_EQ(walk.nodes[1].position[2], 1.0);
  // Whole-path moves keep moveBy where asked.
  EXPECT_TRUE(dePathPropManager.PathMoveTo(0, 0, 0, 1, 2, 3));
  EXPECT_TRUE(dePathPropManager.PathMoveTo(0, 0, 0, 1, 2, 3));
  EXPECT_DOUBLE_EQ(walk.moveBy[1], 2.0);
  EXPECT_DOUBLE_EQ(walk.nodes[0].position[0], 1.0);
  // Frame ranges of every path.
  EXPECT_EQ(notices([] { EXPECT_TRUE(dePathPropManager.SetAllPathsFrameRange(0, 30, 10)); }), 1);
  EXPECT_EQ(int(walk.startframe), 10);
  EXPECT_EQ(int(walk.frameCount), 21);
  EXPECT_EQ(notices([] { EXPECT_FALSE(dePathPropManager.SetAllPathsFrameRange(0, 5, 5)); }), 1);
  EXPECT_EQ(int(walk.startframe), 10);
  // A new node follows the last.
  const int before = walk.NodeCount();
  EXPECT_TRUE(dePathPropManager.CreatePathNode(0, 0));
  ASSERT_EQ(walk.NodeCount(), before + 1);
  EXPECT_DOUBLE_EQ(walk.nodes[before].position[2], double(walk.nodes[before - 1].position[2]) + 1.0);
  // Colour and name.
  EXPECT_EQ(notices([] { EXPECT_TRUE(dePathPropManager.UpdatePathColor(0, 0, 96, 196, 255, 255)); }), 0);
  EXPECT_EQ(notices([] { EXPECT_TRUE(dePathPropManager.UpdatePathName(0, 0, "run\"away")); }), 1);
  EXPECT_STREQ(walk.name.c_str(), "run away");
  // Active and inactive paths show and hide their props.
  EXPECT_TRUE(dePathPropManager.SetInactive(0, 1));
  EXPECT_FALSE(PropOf(0, 1)->GetOnOff());
  EXPECT_EQ(PropOf(0, 1)->RenderAttributes().visibility, 0u);
  EXPECT_TRUE(dePathPropManager.SetActive(0, 1));
  EXPECT_TRUE(PropOf(0, 1)->GetOnOff());
  // The palette and the drag of a node handle.
  s.recorder.notices.clear();
  dePathPropManager.UpdatePathPalette();
  ASSERT_EQ(s.recorder.notices.size(), 2u);
  EXPECT_EQ(s.recorder.notices[0], 1908);
  EXPECT_EQ(s.recorder.notices[1], 1072);
  DEPathNodeProp* handle = PropOf(0, 0)->nodeProps.handles[0];
  ASSERT_NE(handle, nullptr);
  DE3DUIPropMouse drag;
  drag.dx = 0.5;
  const double x0 = walk.nodes[0].position[0];
  handle->OnMouseMoved(&drag);
  EXPECT_DOUBLE_EQ(walk.nodes[0].position[0], x0 + 0.5);
  EXPECT_EQ(walk.nodes.selectedNode, 0);
}

TEST(PathPropManager, DeletingPathsAndEntries) {
  ManagerScene s;
  DEPathPropManager::SetScene(&s.scene, false, false);
  DEPathProp* second = PropOf(0, 1);
  s.recorder.notices.clear();
  EXPECT_TRUE(dePathPropManager.DeletePath(0, 0));
  EXPECT_GE(s.Count(1094), 1);
  ASSERT_EQ(dePathPropManager.Get(0)->props.Slots(), 1);
  EXPECT_EQ(PropOf(0, 0), second);
  EXPECT_EQ(int(second->pathIndex), 0) << "the later prop shows the path at its slot";
  EXPECT_FALSE(s.scene.ActorIsInScene(nullptr));
  // Removing entries keeps the order and the selection on its entry.
  dePathPropManager.selectedEntry = 2;
  EXPECT_TRUE(dePathPropManager.RemoveActor(1));
  EXPECT_EQ(dePathPropManager.EntryCount(), 3);
  EXPECT_EQ(dePathPropManager.Get(1)->actor, s.light);
  EXPECT_EQ(int(dePathPropManager.selectedEntry), 1);
  EXPECT_FALSE(dePathPropManager.RemoveActor(7));
  // Deleting a tracked actor drops its entry.
  const int entries = dePathPropManager.EntryCount();
  s.scene.SelectActor(s.light, false, false);
  s.scene.DeleteProp(false, false);
  EXPECT_EQ(dePathPropManager.EntryCount(), entries - 1);
  EXPECT_EQ(dePathPropManager.Get(s.hip), entries - 2);
}

// ---------------------------------------------------------------------------
// Tangent handle markers and lines

namespace {

template <typename T>
T* HandleOf(ManagerScene& s, int id, int node, bool side) {
  T* p = static_cast<T*>(DEScene::CreateObject(id, &s.scene, nullptr));
  p->Set(nullptr, nullptr, nullptr, s.ball, 0, node, side);
  return p;
}

}  // namespace

TEST(PathCurveHandles, RelatedVertexDragsAndNames) {
  ManagerScene s;
  DEPathPropManager::SetScene(&s.scene, false, false);
  DEPath& path = s.ball->Paths()[0];
  ASSERT_GE(path.NodeCount(), 2);
  auto* marker = HandleOf<DEPathNodeCurveHandleProp>(s, 187, 1, true);
  auto* line = HandleOf<DEPathNodeCurveHandleLineProp>(s, 188, 1, true);
  DEPathCurveHandleVector& h = path.nodes[1].inHandle;
  h.yaw = 0.0, h.pitch = 0.0, h.length = 1.0;
  DEPathCurveVertex v;
  ASSERT_TRUE(marker->GetRelatedVertex(&v));
  EXPECT_NEAR(double(v.x), 0.0, 1e-9);
  EXPECT_NEAR(double(v.z), 0.2, 1e-9);
  h.pitch = -90.0;
  ASSERT_TRUE(marker->GetRelatedVertex(&v));
  EXPECT_NEAR(double(v.y), 0.2, 1e-9);
  EXPECT_NEAR(double(v.z), 0.0, 1e-9);
  // A marker drag turns the tangent (damped by 0.5 at length 0.65).
  h.pitch = 0.0, h.length = 0.65;
  DE3DUIPropMouse drag;
  drag.dx = 0.26;
  marker->OnMouseMoved(&drag);
  EXPECT_NEAR(double(h.yaw), 45.0, 1e-4);
  EXPECT_NEAR(double(h.pitch), 0.0, 1e-4);
  EXPECT_DOUBLE_EQ(double(h.length), 0.65);
  // Length 0: the drag moves nothing.
  h.yaw = 10.0, h.length = 0.0;
  marker->OnMouseMoved(&drag);
  EXPECT_NEAR(double(h.yaw), 10.0, 1e-9);
  // A line drag changes only the length.
  h.length = 1.0;
  drag.a = 10.0;
  drag.b = 0.0;
  line->OnMouseMoved(&drag);
  EXPECT_NEAR(double(h.length), 1.05, 1e-9);
  EXPECT_NEAR(double(h.yaw), 10.0, 1e-9);
  // Names follow the actor, the path and the node.
  marker->RebuildGeometry();
  EXPECT_STREQ(marker->GetInternalName(), "PATH3D:NODE.Ball>walk.1");
  EXPECT_STREQ(marker->GetName(), "walk");
  delete marker;
  delete line;
}

TEST(PathCurveHandles, ModesShapesAndBrightening) {
  ManagerScene s;
  DEPathPropManager::SetScene(&s.scene, false, false);
  DEPath& path = s.ball->Paths()[0];
  auto* marker = HandleOf<DEPathNodeCurveHandleProp>(s, 187, 1, true);
  auto* line = HandleOf<DEPathNodeCurveHandleLineProp>(s, 188, 1, true);
  marker->UpdateUI(0);
  EXPECT_EQ(marker->Geom(), nullptr);
  marker->RebuildGeometry();  // mode 0: the cone in the side colour
  ASSERT_NE(marker->Geom(), nullptr);
  EXPECT_EQ(marker->Geom()->numbElems, 60);
  line->RebuildGeometry();
  ASSERT_NE(line->Geom(), nullptr);
  EXPECT_EQ(line->Geom()->numbElems, 4);
  path.nodes.selectedNode = 0;
  marker->Selected();
  EXPECT_EQ(marker->Geom()->numbElems, 240) << "a sphere of 16 slices";
  EXPECT_STREQ(marker->Geom()->Material(0)->Name(), "66ff66");
  path.nodes.selectedNode = 1;
  marker->UpdateTint();
  EXPECT_STREQ(marker->Geom()->Material(0)->Name(), "99ff99") << "brightened on the selected node";
  // A negative path index stores the values and leaves visibility alone.
  marker->MakeInvisible();
  const uint32_t hidden = marker->RenderAttributes().visibility;
  marker->Set(-1, 1, true);
  EXPECT_EQ(marker->RenderAttributes().visibility, hidden);
  EXPECT_EQ(int(marker->pathIndex), -1);
  // A display update builds a handle that has no geometry (in its mode),
  // except while a render engine has the scene.
  float view[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  marker->Set(0, 1, true);
  marker->UpdateUI(0);
  gCustomRendered = 1;
  EXPECT_EQ(marker->UpdateDlist(view), 0);
  gCustomRendered = 0;
  ASSERT_NE(marker->Geom(), nullptr);
  EXPECT_EQ(marker->Geom()->numbElems, 60) << "mode 0: the cone";
  line->UpdateUI(0);
  EXPECT_EQ(line->UpdateDlist(view), 0);
  EXPECT_NE(line->Geom(), nullptr);
  delete marker;
  delete line;
}

// A handle drawn once and then rebuilt into a mesh of another size (the
// cone of a defocused marker becomes the sphere of a selected one, the
// line changes colour) is drawn from display data made for the new mesh,
// not for the one it replaced.
TEST(PathCurveHandles, RebuiltHandlesAreDrawnFromTheirNewMesh) {
  ManagerScene s;
  DEPathPropManager::SetScene(&s.scene, false, false);
  auto* marker = HandleOf<DEPathNodeCurveHandleProp>(s, 187, 1, true);
  auto* line = HandleOf<DEPathNodeCurveHandleLineProp>(s, 188, 1, false);
  float view[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (DEPathNodeCurveHandleBase* handle : std::vector<DEPathNodeCurveHandleBase*>{marker, line}) {
    s.scene.AddActorToEnd(handle, false, false);
    handle->Defocused();
    ASSERT_NE(handle->Geom(), nullptr);
    ASSERT_NE(handle->WorldSpaceVerts(), nullptr);  // drawn once
  }
  marker->Selected();
  line->Selected();
  for (DEPathNodeCurveHandleBase* handle : std::vector<DEPathNodeCurveHandleBase*>{marker, line}) {
    SCOPED_TRACE(handle->ObjectID());
    ASSERT_NE(handle->DList(), nullptr);
    ASSERT_EQ(long(handle->DList()->numbVerts), handle->Geom()->numbVerts);
    EXPECT_TRUE(handle->Changed());
    EXPECT_EQ(handle->UpdateDlist(view), 0);
  }
  EXPECT_EQ(marker->Geom()->numbElems, 240) << "the sphere";
  // Both stay in the scene, which deletes them.
}

// A figure deleted by the scene, its root on a path of its own, takes the
// path's display prop and node handles with it; the props' paths keep
// theirs.
TEST(PathPropManager, ADeletedFigureLeavesNoDisplayOfItsPathBehind) {
  ManagerScene s;
  s.hip->Paths().Insert(-1)->SetName("stroll");
  DEPathPropManager::SetScene(&s.scene, false, false);
  ASSERT_NE(PropOf(dePathPropManager.Get(s.hip), 0), nullptr);
  // The path helpers in the scene: the display props, node handles and
  // tangent handles, and how many of them show the ball's paths.
  auto helpers = [&s](long* ball) {
    long all = 0;
    *ball = 0;
    for (long i = 0; i < s.scene.NumActors(); ++i) {
      DEActor3D* a = s.scene.ActorList()->GetAt(static_cast<int>(i));
      if (a->ObjectID() < 185 || a->ObjectID() > 188) continue;
      ++all;
      if (std::string(a->GetInternalName()).find("Ball>") != std::string::npos) ++*ball;
    }
    return all;
  };
  long ballBefore = 0;
  ASSERT_GT(helpers(&ballBefore), ballBefore);
  s.scene.SelectFigure(s.figure, false);
  s.scene.DeleteFigure(1, 0, 1);
  EXPECT_EQ(dePathPropManager.EntryCount(), 3);
  long ballAfter = 0;
  EXPECT_EQ(helpers(&ballAfter), ballBefore) << "only the ball's are left";
  EXPECT_EQ(ballAfter, ballBefore);
  ASSERT_EQ(dePathPropManager.Get(0)->props.Slots(), 2);
  EXPECT_TRUE(s.scene.ActorIsInScene(PropOf(0, 1)));
}

// The display update of a path display prop or a node handle whose
// geometry was let go builds it again, each on its own path (Ball's walk
// and its unnamed second path), also while a render engine has the scene
// or the scene runs a custom render pass (when nothing is drawn).
TEST(PathPropManager, DisplayUpdatesBuildMissingGeometry) {
  const struct Case {
    const char* what;
    int custom;  // the render engine's flag
    int pass;    // the scene's custom render pass
  } cases[] = {
      {"a plain display update", 0, 0},
      {"while a render engine has the scene", 1, 0},
      {"during a custom render pass", 0, 1},
  };
  float view[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  struct EngineLetGo {
    ~EngineLetGo() { gCustomRendered = 0; }
  } letGo;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManagerScene s;
    DEPathPropManager::SetScene(&s.scene, false, false);
    const int ball = dePathPropManager.Get(s.ball);
    DEPathProp* walk = PropOf(ball, 0);
    DEPathProp* other = PropOf(ball, 1);
    ASSERT_TRUE(walk && other);
    walk->DisposeGeometry(true);
    other->DisposeGeometry(true);
    ASSERT_TRUE(!walk->Geom() && !other->Geom());
    gCustomRendered = c.custom;
    s.scene.fDrawState.customRenderPass[0] = c.pass;
    // A display prop's build makes its node handles anew: the handle is
    // taken after.
    std::vector<DE3DUIProp*> props{walk, other};
    for (size_t i = 0; i < 3; ++i) {
      if (i == 2) {
        DEPathNodeProp* node = other->nodeProps.HandleOf(1);
        ASSERT_NE(node, nullptr);
        node->DisposeGeometry();
        ASSERT_EQ(node->Geom(), nullptr);
        props.push_back(node);
      }
      DE3DUIProp* p = props[i];
      EXPECT_EQ(p->UpdateDlist(view), 0);
      ASSERT_NE(p->Geom(), nullptr) << p->GetInternalName();
    }
    gCustomRendered = 0;
    s.scene.fDrawState.customRenderPass[0] = 0;
    EXPECT_EQ(std::string(walk->GetInternalName()).rfind("PATH3D:Ball>walk", 0), 0u);
    EXPECT_EQ(std::string(other->GetInternalName()).rfind("PATH3D:Ball>Path", 0), 0u);
    auto* node = static_cast<DEPathNodeProp*>(props[2]);
    EXPECT_EQ(int(node->pathIndex), 1);
    EXPECT_EQ(node->handleKind, int(kNodeLast));
    EXPECT_NE(node->inHandleProp, nullptr) << "its tangent handles made again";
  }
}
