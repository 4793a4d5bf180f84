/*
 * Checks how a scene keeps its lists, change flags, cameras, materials and draw modes, using a
 * draw engine and delegates that record calls instead of rendering. Each scene test builds its own
 * scene on the stack, and constructing it makes it the current scene, a process-wide pointer that
 * material destruction also relies on. Many tests zero the flags or clear dirty bits just before a
 * call, so that the bits found afterwards come from that call alone. Draw and pick tests then
 * compare what the engine saw during the pass with the state left behind.
 */
#include "MEScene.h"

#include <gtest/gtest.h>

#include <functional>

#include "BThread.h"
#include "MECamera.h"
#include "MEEngine.h"
#include "MEGeom.h"
#include "MELight.h"
#include "MEMaterial.h"
#include "MEObject.h"
#include "MEObject2D.h"
#include "MESceneTestSupport.h"

namespace {

using metest::CountingObjectDelegate;
using metest::CountingSceneDelegate;
using metest::kCube;
using metest::RecordingDrawEngine;

// EXPECT_FLOAT_EQ allows a difference of a few units in the last place, so decimal values such as
// 0.3f need not match bit for bit.
void ExpectColor(const MEMaterialColor4& c, float r, float g, float b, float a) {
  EXPECT_FLOAT_EQ(c.r, r);
  EXPECT_FLOAT_EQ(c.g, g);
  EXPECT_FLOAT_EQ(c.b, b);
  EXPECT_FLOAT_EQ(c.a, a);
}

TEST(MESceneTest, CurrentSceneFollowsConstructionAndDestruction) {
  // Holds only while no scene is alive, so a scene leaked or made static by another test in the
  // same process would break it.
  EXPECT_EQ(MEScene::CurrentScene(), nullptr);
  {
    MEScene a;
    EXPECT_EQ(MEScene::CurrentScene(), &a);
    {
      MEScene b;
      EXPECT_EQ(MEScene::CurrentScene(), &b);
      // Makes the outer scene current before b dies. Without this b would still be current, and
      // its destruction would exercise the other case.
      MEScene::SetCurrentScene(&a);
    }
    // Destroying a scene that is not current leaves the current one.
    EXPECT_EQ(MEScene::CurrentScene(), &a);
  }
  // Here the scene destroyed was the current one, so the pointer falls back to null and does not
  // dangle.
  EXPECT_EQ(MEScene::CurrentScene(), nullptr);
}

TEST(MESceneTest, NewSceneValues) {
  MEScene s;
  EXPECT_EQ(s.fFlags, 0x190u);
  EXPECT_EQ(s.fDrawEngine, nullptr);
  EXPECT_EQ(s.fDelegate, nullptr);
  EXPECT_EQ(s.fToonTones, 3);
  EXPECT_FLOAT_EQ(s.fFrameAspect, 1.33f);
  EXPECT_FLOAT_EQ(s.fPreviewParameter, 4.0f);
  EXPECT_EQ(s.fReserved[3], -1);
  EXPECT_FALSE(s.fSceneBounds.IsSet());
  ExpectColor(s.fForegroundColor, 0.8f, 0.3f, 0.3f, 1.0f);
  ExpectColor(s.fLineColor, 1.0f, 1.0f, 1.0f, 1.0f);
  ExpectColor(s.fShadowColor, 0.6f, 0.6f, 0.6f, 1.0f);
  // The display modes were set while the scene colours were still black.
  ExpectColor(s.fDefaultMaterial.fDisplayColor, 0, 0, 0, 1);
  ExpectColor(s.fDefaultMaterial.fLineColor, 0, 0, 0, 1);
  ExpectColor(s.fWireMaterial.fLineColor, 0, 0, 0, 1);
  // Smooth mode culling back faces; wireframe never culls.
  EXPECT_EQ(s.fDefaultMaterial.fFlags, 0x40015u);
  EXPECT_EQ(s.fWireMaterial.fFlags, 0x40008u);
  EXPECT_FALSE(s.ThreadLockedOut());
}

TEST(MESceneTest, ShadowRedrawMarksEveryLight) {
  MEScene s;
  MELight* a = new MELight;
  MELight* b = new MELight;
  s.AddLight(a);
  s.AddLight(b);
  // Both lights start clean so that the dirty bits found at the end can only come from
  // SetNeedsShadowRedraw(true).
  a->SetHWShadowDirty(false);
  b->SetHWShadowDirty(false);
  s.SetNeedsShadowRedraw(false);
  EXPECT_FALSE(s.fFlags & MEScene::kNeedsShadowRedraw);
  // Switching the scene bit off must not mark the lights; only switching it on spreads to them.
  EXPECT_FALSE(a->fFlags & MELight::kHWShadowDirty);
  s.SetNeedsShadowRedraw(true);
  EXPECT_TRUE(s.fFlags & MEScene::kNeedsShadowRedraw);
  EXPECT_TRUE(a->fFlags & MELight::kHWShadowDirty);
  EXPECT_TRUE(b->fFlags & MELight::kHWShadowDirty);
}

// Adding and removing behave alike for objects, lights and 2D objects.
struct ListOps {
  const char* name;
  // The items travel as void* so that one loop can serve three unrelated types. The functions of
  // one row must cast to the type that row's make created.
  std::function<void*()> make;
  std::function<int(MEScene&, void*)> add;
  std::function<int(MEScene&, void*)> remove;
  std::function<long(MEScene&)> count;
  // Deleting through void* would be undefined and run no destructor, so each row casts back to its
  // own type first.
  std::function<void(void*)> destroy;
};

TEST(MESceneTest, ListsKeepDuplicatesAndRemoveFirstOccurrence) {
  const ListOps kOps[] = {
      {"objects", [] { return static_cast<void*>(new MEObject); },
       [](MEScene& s, void* p) { return s.AddObject(static_cast<MEObject*>(p)); },
       [](MEScene& s, void* p) { return s.RemoveObject(static_cast<MEObject*>(p)); },
       [](MEScene& s) { return s.NumObjects(); }, [](void* p) { delete static_cast<MEObject*>(p); }},
      {"lights", [] { return static_cast<void*>(new MELight); },
       [](MEScene& s, void* p) { return s.AddLight(static_cast<MELight*>(p)); },
       [](MEScene& s, void* p) { return s.RemoveLight(static_cast<MELight*>(p)); },
       [](MEScene& s) { return s.NumLights(); }, [](void* p) { delete static_cast<MELight*>(p); }},
      {"2D objects", [] { return static_cast<void*>(new MEObject2D); },
       [](MEScene& s, void* p) { return s.AddObject2D(static_cast<MEObject2D*>(p)); },
       [](MEScene& s, void* p) { return s.RemoveObject2D(static_cast<MEObject2D*>(p)); },
       [](MEScene& s) { return s.NumObject2Ds(); }, [](void* p) { delete static_cast<MEObject2D*>(p); }},
  };
  for (const ListOps& op : kOps) {
    SCOPED_TRACE(op.name);
    MEScene s;
    // A light that stays in the scene for the whole pass. It shows that changing any of the three
    // lists also marks shadows dirty on the lights present.
    MELight* watcher = new MELight;
    s.AddLight(watcher);
    void* item = op.make();
    // Same type as item but never added, so removing it must fail with -1.
    void* stranger = op.make();
    // The watcher counts in the lights row, so the counts there run 1, 3, 2, 1, while the other
    // two rows run 0, 2, 1, 0.
    const long before = op.count(s);
    EXPECT_EQ(op.add(s, nullptr), -1);
    s.fFlags = 0;
    watcher->SetHWShadowDirty(false);
    EXPECT_EQ(op.add(s, item), 0);
    // The flags were zeroed, so the exact comparison also proves that adding sets no bits beyond
    // these two.
    EXPECT_EQ(s.fFlags, 0x1001u);
    EXPECT_TRUE(watcher->fFlags & MELight::kHWShadowDirty);
    EXPECT_EQ(op.add(s, item), 0);
    EXPECT_EQ(op.count(s), before + 2);
    EXPECT_EQ(op.remove(s, nullptr), -1);
    EXPECT_EQ(op.remove(s, stranger), -1);
    // Cleared again so that the marks left by the additions cannot pass for marks made by the
    // removal.
    s.fFlags = 0;
    watcher->SetHWShadowDirty(false);
    EXPECT_EQ(op.remove(s, item), 0);
    EXPECT_EQ(s.fFlags, 0x1001u);
    EXPECT_TRUE(watcher->fFlags & MELight::kHWShadowDirty);
    EXPECT_EQ(op.count(s), before + 1);
    // The duplicate entry must go too before the item is destroyed, or the scene would keep a
    // pointer to a dead object.
    EXPECT_EQ(op.remove(s, item), 0);
    EXPECT_EQ(op.count(s), before);
    EXPECT_EQ(op.remove(s, item), -1);
    // Removal deletes nothing: both are still ours.
    op.destroy(item);
    op.destroy(stranger);
  }
}

TEST(MESceneTest, RemovingALightTellsTheDrawEngine) {
  MEScene s;
  RecordingDrawEngine engine;
  s.fDrawEngine = &engine;
  MELight* light = new MELight;
  s.AddLight(light);
  EXPECT_EQ(s.RemoveLight(light), 0);
  ASSERT_EQ(engine.removed.size(), 1u);
  EXPECT_EQ(engine.removed[0], light);
  // Removal hands the light back to the caller, and the comparison above needs only its address.
  delete light;
}

TEST(MESceneTest, FindMaterialCreatesOnceAndNeverOwns) {
  MEScene s;
  // An empty or null name yields no material even when creation is asked for, and the list stays
  // empty.
  EXPECT_EQ(s.FindMaterial("", true), nullptr);
  EXPECT_EQ(s.FindMaterial(nullptr, true), nullptr);
  EXPECT_EQ(s.NumMaterials(), 0);
  EXPECT_EQ(s.FindMaterial("skin", false), nullptr);
  MEMaterial* m = s.FindMaterial("skin", true);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->fInternalName.c_str(), "skin");
  EXPECT_STREQ(m->fExternalName.c_str(), "skin");
  EXPECT_EQ(s.FindMaterial("skin", true), m);
  EXPECT_EQ(s.FindMaterial("Skin", false), nullptr);  // case matters
  EXPECT_EQ(s.NumMaterials(), 1);
  EXPECT_EQ(s.AddMaterial(nullptr), -1);

  // Clearing the list keeps the material; destroying the material takes it
  // out of the current scene's list.
  s.ClearMaterials();
  EXPECT_EQ(s.NumMaterials(), 0);
  EXPECT_EQ(s.AddMaterial(m), 0);
  s.fFlags = 0;
  // The destructor looks in the current scene's list, which works here because s was constructed
  // last. Loops that delete Material(0) until the list is empty depend on this; otherwise they
  // would not end.
  delete m;
  EXPECT_EQ(s.NumMaterials(), 0);
  EXPECT_EQ(s.fFlags, 0x1001u);
  MEMaterial outside;
  s.fFlags = 0;
  s.RemoveMaterial(&outside);  // absent: nothing happens
  EXPECT_EQ(s.fFlags, 0u);
}

TEST(MESceneTest, ClearSceneKeepsCamerasAndDestructionDeletesThem) {
  MEScene s;
  s.InitDefaultCameras();
  ASSERT_EQ(s.NumCameras(), 1);
  MECamera* camera = s.Camera(0);
  EXPECT_STREQ(camera->fInternalName.c_str(), "Perspective Camera");
  EXPECT_STREQ(camera->fExternalName.c_str(), "Perspective Camera");
  EXPECT_FLOAT_EQ(camera->fFocal, 1.0f);
  EXPECT_EQ(s.AddCamera(nullptr), -1);
  s.fFlags = 0;
  // The scene takes over this camera, which makes two with the default one. Both must still be
  // there after ClearScene.
  EXPECT_EQ(s.AddCamera(new MECamera), 0);
  EXPECT_EQ(s.fFlags, 0u);  // a camera is no structural change
  s.AddObject(new MEObject);
  s.AddLight(new MELight);
  s.AddObject2D(new MEObject2D);
  // Lives on the stack, so a scene that deleted its listed materials would crash here. ClearScene
  // may only drop the pointer.
  MEMaterial kept;
  s.AddMaterial(&kept);
  s.ClearScene();
  EXPECT_EQ(s.NumObjects(), 0);
  EXPECT_EQ(s.NumLights(), 0);
  EXPECT_EQ(s.NumObject2Ds(), 0);
  EXPECT_EQ(s.NumMaterials(), 0);
  EXPECT_EQ(s.NumCameras(), 2);
  // The leak check proves the scene deletes the cameras.
}

TEST(MESceneTest, LookupByInternalName) {
  MEScene s;
  MEObject* a = new MEObject;
  MEObject* b = new MEObject;
  a->fInternalName = "hip";
  b->fInternalName = "hip";
  s.AddObject(a);
  s.AddObject(b);
  // Two objects share the name, and the one added first wins.
  EXPECT_EQ(s.ObjectByInternalName("hip"), a);
  EXPECT_EQ(s.ObjectByInternalName("Hip"), nullptr);
  EXPECT_EQ(s.ObjectByInternalName(nullptr), nullptr);
  s.SetCurrentObjectByInternalName("hip");
  EXPECT_EQ(s.fCurrentObject, a);
  // An unknown name clears the current object; the previous selection is not kept.
  s.SetCurrentObjectByInternalName("chest");
  EXPECT_EQ(s.fCurrentObject, nullptr);
  s.SetEditGroupObject("hip");
  EXPECT_EQ(s.fEditGroupObject, a);
  s.SetEditGroupObject(nullptr);
  EXPECT_EQ(s.fEditGroupObject, nullptr);
}

TEST(MESceneTest, AddWavefrontWrapsTheFileInAnObjectThatOwnsIt) {
  for (bool creasing : {true, false}) {
    MEScene scene;
    // Zeroed so that the bits checked at the end come from loading the file.
    scene.fFlags = 0;
    EXPECT_EQ(scene.AddWavefront(kCube.c_str(), creasing), 0);
    ASSERT_EQ(scene.NumObjects(), 1);
    MEObject* o = scene.Object(0);
    MEGeom* geom = o->Geom();
    ASSERT_NE(geom, nullptr);
    EXPECT_FALSE(o->fBaseGeomBorrowed);
    EXPECT_EQ(geom->NumPolys(), 6);
    EXPECT_EQ(geom->NumVerts(false), 8);
    EXPECT_EQ((geom->mFlags & MEGeom::kCreasingEnabled) != 0, creasing);
    EXPECT_EQ(scene.fFlags & 0x1001u, 0x1001u);
  }
}

TEST(MESceneTest, AttachAllMaterialsBindsSlotsByName) {
  MEScene s;
  s.AddWavefront(kCube.c_str(), false);
  // Created before attaching, so that the slot named "sides" has to pick up this existing material
  // and not a second one of the same name.
  MEMaterial* sides = s.FindMaterial("sides", true);
  s.AttachAllMaterials();
  MEGeom* geom = s.Object(0)->Geom();
  ASSERT_EQ(s.NumMaterials(), 2);
  bool sawSides = false;
  for (long i = 0; i < geom->NumGeomMaterials(); ++i) {
    const char* name = geom->MaterialName(static_cast<int>(i));
    // A slot without a name has nothing to look up, so no binding is expected of it.
    if (!name || !*name) continue;
    MEMaterial* m = geom->MaterialPointer(static_cast<int>(i));
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->fInternalName.c_str(), name);
    if (m == sides) sawSides = true;
  }
  // Without this check the loop would also pass if every slot had been skipped.
  EXPECT_TRUE(sawSides);
  // The scene lists but never owns them.
  while (s.NumMaterials() > 0) delete s.Material(0);
}

TEST(MESceneTest, AutoScaleCameraFramesTheVisibleObjects) {
  MEScene s;
  s.InitDefaultCameras();
  MECamera* camera = s.Camera(0);
  // No objects, or a bad index: nothing changes.
  s.AutoScaleCamera(0);
  EXPECT_FLOAT_EQ(camera->fFocusDistance, 1.0f);
  s.AddWavefront(kCube.c_str(), false);
  // InitDefaultCameras made one camera, so only index 0 is valid; 1 and -1 test both sides of the
  // range.
  s.AutoScaleCamera(1);
  s.AutoScaleCamera(-1);
  EXPECT_FLOAT_EQ(camera->fFocusDistance, 1.0f);

  // The unit cube from 0 to 1: centre 0.5, size 1.75.
  s.fFlags = 0;
  s.AutoScaleCamera(0);
  EXPECT_FLOAT_EQ(camera->fTransform[3][0], 0.5f);
  EXPECT_FLOAT_EQ(camera->fTransform[3][1], 0.5f);
  // The camera sits in front of the centre by the focus distance: 0.5 + 1.75 = 2.25. The focus
  // point stays at the centre, 0.5.
  EXPECT_FLOAT_EQ(camera->fTransform[3][2], 2.25f);
  EXPECT_FLOAT_EQ(camera->fTransform[0][0], 1.0f);
  EXPECT_FLOAT_EQ(camera->fFocusPoint[0], 0.5f);
  EXPECT_FLOAT_EQ(camera->fFocusPoint[2], 0.5f);
  EXPECT_FLOAT_EQ(camera->fFocusDistance, 1.75f);
  EXPECT_EQ(s.fFlags, 0x1001u);

  // Only hidden objects: the box from -1 to 1.
  s.Object(0)->SetVisible(false);
  s.AutoScaleCamera(0);
  EXPECT_FLOAT_EQ(camera->fTransform[3][0], 0.0f);
  EXPECT_FLOAT_EQ(camera->fTransform[3][1], 0.0f);
  // The fallback box has edge 2, twice that of the cube, so the distance doubles to 3.5 and z is 0
  // + 3.5.
  EXPECT_FLOAT_EQ(camera->fTransform[3][2], 3.5f);
  EXPECT_FLOAT_EQ(camera->fFocusDistance, 3.5f);
}

// Meshes that have nothing to frame: no vertex at all, or vertices that no
// polygon uses. Alone they frame like hidden objects; beside the cube they
// leave the cube's framing as it is.
TEST(MESceneTest, AutoScaleCameraSkipsMeshesWithoutPolygons) {
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/mengine/";
  for (const char* file : {"empty.obj", "line_only.obj", "points_only.obj"}) {
    SCOPED_TRACE(file);
    {
      MEScene s;
      s.InitDefaultCameras();
      s.AddWavefront((data + file).c_str(), false);
      ASSERT_EQ(s.NumObjects(), 1);
      // Makes sure the framing code meets a real mesh without polygons and not an object that has
      // no mesh.
      ASSERT_NE(s.Object(0)->Geom(), nullptr);
      s.AutoScaleCamera(0);
      MECamera* camera = s.Camera(0);
      EXPECT_FLOAT_EQ(camera->fTransform[3][0], 0.0f);
      EXPECT_FLOAT_EQ(camera->fTransform[3][1], 0.0f);
      EXPECT_FLOAT_EQ(camera->fTransform[3][2], 3.5f);
      EXPECT_FLOAT_EQ(camera->fFocusDistance, 3.5f);
    }
    {
      // A fresh scene with the odd mesh added before the cube, so any bounds it contributed would
      // shift the centre or distance checked below.
      MEScene s;
      s.InitDefaultCameras();
      s.AddWavefront((data + file).c_str(), false);
      s.AddWavefront(kCube.c_str(), false);
      s.AutoScaleCamera(0);
      MECamera* camera = s.Camera(0);
      EXPECT_FLOAT_EQ(camera->fTransform[3][0], 0.5f);
      EXPECT_FLOAT_EQ(camera->fTransform[3][2], 2.25f);
      EXPECT_FLOAT_EQ(camera->fFocusDistance, 1.75f);
    }
  }
}

// Adds 1 where CountEnd adds 100, so a single counter tells both procedures apart: 101 means each
// ran once. With the return value 1, Draw goes on to the engine.
long CountPrepare(MEScene*, void* data) {
  ++*static_cast<int*>(data);
  return 1;
}

void CountEnd(MEScene*, void* data) { *static_cast<int*>(data) += 100; }

// Is never started. Its address merely stands for a thread other than the one running the test.
class NeverRunThread : public BThread {
 public:
  NeverRunThread() : BThread(false, 0, false) {}
};

TEST(MESceneTest, DrawRunsOnlyWhenItCan) {
  MEScene s;
  int calls = 0;
  // Both procedures cast this pointer to int*, so it must point to an int that outlives the draws.
  s.fUserData = &calls;
  s.fPrepareProc = CountPrepare;
  s.fEndProc = CountEnd;
  float view[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

  s.Draw(view);  // no draw engine: neither procedure
  EXPECT_EQ(calls, 0);

  RecordingDrawEngine engine;
  s.fDrawEngine = &engine;
  CountingSceneDelegate delegate;
  s.fDelegate = &delegate;
  delegate.redrawOff = true;
  s.Draw(view);
  EXPECT_EQ(calls, 0);
  delegate.redrawOff = false;

  NeverRunThread other;
  s.SetOnlyThread(&other);
  EXPECT_TRUE(s.ThreadLockedOut());
  s.Draw(view);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(engine.draws, 0);
  // Null lifts the lock again, so the draw below can go through.
  s.SetOnlyThread(nullptr);

  MELight* light = new MELight;
  s.AddLight(light);
  // Set after AddLight so that the later check proves Draw itself clears the light's changed bit.
  light->SetChanged(true);
  MEObject* o = new MEObject;
  CountingObjectDelegate od;
  o->fDelegate = &od;
  s.AddObject(o);
  s.Draw(view);
  EXPECT_EQ(calls, 101);
  EXPECT_EQ(engine.draws, 1);
  EXPECT_FALSE(s.fFlags & MEScene::kChanged);
  EXPECT_TRUE(s.fFlags & MEScene::kNeedsShadowRedraw);  // stays until cleared
  // The draw engine saw the scene after the changed bit was cleared.
  EXPECT_FALSE(engine.sceneFlagsSeen[0] & MEScene::kChanged);
  EXPECT_FALSE(light->fFlags & MELight::kChanged);
  EXPECT_EQ(od.drawPrepares, 1);
  EXPECT_EQ(od.drawEnds, 1);
  // Back at zero, so every preparation of the object was matched by an end.
  EXPECT_EQ(o->fPrepareCount, 0);

  // A failed preparation is still ended.
  od.answer = 1;
  s.Draw(view);
  EXPECT_EQ(od.drawPrepares, 2);
  EXPECT_EQ(od.drawEnds, 2);
  // The object still reports failure through its delegate, yet the scene's own preparation
  // succeeds; one object cannot stop the scene from drawing.
  EXPECT_TRUE(s.PrepareForDrawing());
  s.fPrepareProc = nullptr;
  EXPECT_TRUE(s.PrepareForDrawing());
}

TEST(MESceneTest, DrawComputesSilhouettesOfOutlinedObjects) {
  MEScene s;
  RecordingDrawEngine engine;
  s.fDrawEngine = &engine;
  s.AddWavefront(kCube.c_str(), false);
  MEObject* o = s.Object(0);
  // Silhouettes are picked from the edge list, so an empty one would make the zero counts below
  // meaningless.
  ASSERT_GT(o->Geom()->mEdgeList.NumEdges(), 0);
  // The eye sits at (0.5, 0.5, 5), in front of the face at z = 1.
  float view[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-0.5f, -0.5f, -5, 1}};

  // Following the scene in smooth mode: no outline, no silhouette.
  o->SetSilhouetteDirty(true);
  s.Draw(view);
  EXPECT_EQ(o->fSilhouetteEdges.fCount, 0);
  EXPECT_TRUE(o->fFlags & MEObject::kSilhouetteDirty);

  s.SetOutlineMode();
  s.Draw(view);
  // From this eye point only the face at z = 1 faces the viewer, since the eye lies between the
  // planes of the four side faces. Its four edges are the silhouette.
  EXPECT_EQ(o->fSilhouetteEdges.fCount, 4);
  EXPECT_FALSE(o->fFlags & MEObject::kSilhouetteDirty);

  // An object with its own style follows its own outline bit.
  o->fDisplayMaterial.fFlags &= ~static_cast<uint64_t>(MEMaterial::kFollowsScene);
  // Reset by hand so that a new computation would show as a count other than zero.
  o->fSilhouetteEdges.fCount = 0;
  s.Draw(view);
  EXPECT_EQ(o->fSilhouetteEdges.fCount, 0);
  s.ComputeBackfacing(view);
  // Called directly, ComputeBackfacing fills the edges even for an object whose own style has no
  // outline; the outline test belongs to Draw.
  EXPECT_EQ(o->fSilhouetteEdges.fCount, 4);
}

TEST(MESceneTest, PickingSwitchesTheDefaultMaterialForOnePass) {
  struct Case {
    uint64_t sceneFlags;
    // Flags of the default material as the engine recorded them during the pass, not after it.
    uint64_t seen;
  };
  // Smooth mode flags 0x40015; back faces are culled only with 0x10 set
  // and 0x2000 clear.
  const Case kCases[] = {
      {0x190, 0x40015 | 0x214},
      {0x180, (0x40015 & ~0x214u) | 0x204},
      {0x2190, (0x40015 & ~0x214u) | 0x204},
  };
  for (const Case& c : kCases) {
    MEScene s;
    s.PickPolygonsAndMore(nullptr);  // no draw engine: nothing
    RecordingDrawEngine engine;
    s.fDrawEngine = &engine;
    s.fFlags = c.sceneFlags;
    // Taken after the scene flags are set and before the pass, to prove that the temporary pick
    // bits are gone afterwards.
    const uint64_t before = s.fDefaultMaterial.fFlags;
    s.PickPolygonsAndMore(nullptr);
    ASSERT_EQ(engine.draws, 1);
    // Scene flags 0x190 give 0x40215. Both 0x180, which lacks 0x10, and 0x2190, which has 0x2000,
    // give 0x40205, the same without the cull bit 0x10.
    EXPECT_EQ(engine.flagsSeen[0], c.seen);
    EXPECT_EQ(s.fDefaultMaterial.fFlags, before);
  }
}

TEST(MESceneTest, PickModeSetsAndRestoresTheCullBit) {
  MEScene s;
  uint64_t& f = s.fDefaultMaterial.fFlags;
  f = 0x40001;
  s.SetPickMode(true);
  EXPECT_EQ(f, 0x40001u | 0x214);
  s.fFlags |= MEScene::kPickKeepsBackfaces;
  s.SetPickMode(true);
  // The cull bit set by the first call has to be cleared here, not just left unset: 0x40215
  // becomes 0x40205.
  EXPECT_EQ(f, 0x40001u | 0x204);
  s.SetPickMode(false);  // no draw engine
  // Leaving pick mode drops 0x200 and decides the cull bit anew instead of recalling the old
  // flags. Without a draw engine it culls, so 0x40001 ends as 0x40015.
  EXPECT_EQ(f, 0x40001u | 0x14);

  RecordingDrawEngine engine;
  s.fDrawEngine = &engine;
  s.SetPickMode(true);
  engine.options.fShowBackfaces = true;
  s.SetPickMode(false);
  // With an engine, its fShowBackfaces option decides: true leaves 0x10 off and gives 0x40005,
  // false gives 0x40015 again.
  EXPECT_EQ(f, 0x40001u | 0x4);
  s.SetPickMode(true);
  engine.options.fShowBackfaces = false;
  s.SetPickMode(false);
  EXPECT_EQ(f, 0x40001u | 0x14);
}

TEST(MESceneTest, WantShaderNeedsOptionsAndAFilledSmoothMode) {
  struct Case {
    bool preview;
    // Stands for the option that lets materials without the textured bit 0x40 use shaders: 0x5 is
    // refused without it and accepted with it.
    bool untextured;
    uint64_t flags;
    bool want;
  };
  const Case kCases[] = {
      {true, false, 0x45, true},     // smooth textured
      {true, false, 0x5, false},     // untextured not accepted
      {true, true, 0x5, true},       // untextured accepted
      {false, true, 0x45, false},    // preview shaders off
      {true, true, 0x85, false},     // toon shading
      {true, true, 0x44, false},     // flat
      {true, true, 0x41, false},     // not filled
  };
  for (const Case& c : kCases) {
    MEScene s;
    s.fDefaultMaterial.fFlags = c.flags;
    // Without an engine there are no options to consult, so the answer is false even for flags
    // that would qualify.
    EXPECT_FALSE(s.WantShader());  // no draw engine
    RecordingDrawEngine engine;
    engine.options.fPreviewShaders = c.preview;
    engine.options.fShadersForUntextured = c.untextured;
    s.fDrawEngine = &engine;
    EXPECT_EQ(s.WantShader(), c.want) << std::hex << c.flags;
  }
}

TEST(MESceneTest, ModeSwitchesChangeTheDefaultMaterialAndMarkObjects) {
  MEScene s;
  MEObject* o = new MEObject;
  s.AddObject(o);
  const uint64_t wireBefore = s.fWireMaterial.fFlags;
  // Adding the object may have marked it, so the bit is cleared before each call that is expected
  // to set it.
  o->SetChanged(false);
  s.SetToonShadedOutlinedMode();
  // 0x185 holds the smooth bit 0x1, the filled bit 0x4 and the toon bit 0x80, plus 0x100.
  EXPECT_EQ(s.fDefaultMaterial.fFlags & MEMaterial::kModeBits, 0x185u);
  EXPECT_TRUE(s.fDefaultMaterial.fFlags & MEMaterial::kLined);
  ExpectColor(s.fDefaultMaterial.fDisplayColor, 0.8f, 0.3f, 0.3f, 1.0f);
  // The mode switch copies the scene's foreground colour into the display colour, but the lines
  // stay black although the scene's line colour is white.
  ExpectColor(s.fDefaultMaterial.fLineColor, 0, 0, 0, 1);
  EXPECT_TRUE(o->fFlags & MEObject::kChanged);
  // Mode switches act on the default material only; the wireframe material keeps its flags.
  EXPECT_EQ(s.fWireMaterial.fFlags, wireBefore);

  o->SetChanged(false);
  s.ResetDisplayLists();
  EXPECT_TRUE(o->fFlags & MEObject::kChanged);

  o->SetChanged(false);
  s.fFlags = 0;
  s.WeldAll();
  EXPECT_TRUE(o->fFlags & MEObject::kChanged);
  EXPECT_EQ(s.fFlags & 0x1001u, 0x1001u);
  EXPECT_TRUE(s.DrawDropShadows() == false);
  s.fFlags |= MEScene::kDropShadows;
  EXPECT_TRUE(s.DrawDropShadows());
}

TEST(MEEngineTest, TangentSwitch) {
  EXPECT_TRUE(MEEngine::TangentCalculationsEnabled());
  MEEngine::EnableTangentCalculations(false);
  EXPECT_FALSE(MEEngine::TangentCalculationsEnabled());
  // The switch is static and outlives this test, so it is turned back on for the tests that
  // follow.
  MEEngine::EnableTangentCalculations(true);
  RecordingDrawEngine engine;
  EXPECT_TRUE(engine.TarnlinesWelded());
  engine.SetTarnlinesWelded(false);
  // The setter reaches the recording engine's own options through its DrawOptions override.
  EXPECT_FALSE(engine.options.fTarnlinesWelded);
}

}  // namespace
