// Memory checks, the genitals option, settings, the startup-script setting,
// the auto-save folder test, channel sensitivity and the fitting mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BPath.h"
#include "DEActor3D.h"
#include "DECamera.h"
#include "DEDisplayGlobals.h"
#include "DEDocBlock.h"
#include "DELight.h"
#include "MEM.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DEMorphReaderManager.h"
#include "DESceneModes.h"
#include "DESceneDelegateForMEngine.h"
#include "DEDeformerProp.h"
#include "DEFigure.h"
#include "DravoMEObjectDelegate.h"
#include "DETranParm.h"
#include "DEMorphCreationModeData.h"
#include "DEHairGrowthGroup.h"
#include "DETrackingCD.h"
#include "DEWeightPaintModeData.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"
#include "MEObject.h"
#include "MEScene.h"

namespace {

// Exact amounts are pinned for each figure number: 1330 needs 1500000, 1124 needs 3900000, and 0
// gets 4000000, the largest of the four. DravoCheckMem must still answer true for 0.
TEST(DESceneModes, FigureMemoryTable) {
  EXPECT_EQ(FigureMemNeeded(1330), 1500000);
  EXPECT_EQ(FigureMemNeeded(1313), 3800000);
  EXPECT_EQ(FigureMemNeeded(1124), 3900000);
  EXPECT_EQ(FigureMemNeeded(0), 4000000);
  EXPECT_TRUE(DravoCheckMem(0));
}

// Each setter hands back the value it replaces, so the first call on a fresh scene reveals the
// default and a repeated call proves the new value was stored: SetAddNewMtlsResponse(2) answers 0,
// then 2.
TEST(DESceneModes, SettingsReturnTheValueTheyReplace) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  EXPECT_TRUE(scene.SetClearFigKeysAsk(false));
  EXPECT_FALSE(scene.SetClearFigKeysAsk(false));
  EXPECT_EQ(scene.SetAddNewMtlsResponse(2), 0);
  EXPECT_EQ(scene.SetAddNewMtlsResponse(2), 2);
  EXPECT_TRUE(scene.SetLibPreviewsEnabled(true));
  EXPECT_TRUE(scene.SetSaveAsSmartPropAsk(true));
  EXPECT_EQ(scene.SetClearFigKeysResponse(1), 0);
  EXPECT_EQ(scene.SetSaveAsSmartPropResponse(1), 0);
  scene.SetMeasuringMode(2);
  EXPECT_EQ(scene.MeasuringMode(), 2);
  // The setter belongs to a scene but the getter is static, so the mode is switched off again
  // before the test ends rather than left on for whatever runs next.
  scene.SetFittingModeOn(true);
  EXPECT_TRUE(DEScene::FittingModeOn());
  scene.SetFittingModeOn(false);
  EXPECT_EQ(scene.ShowDepthMapStatus(), 0);
}

TEST(DESceneModes, StartupScriptKeepsPathAndArgumentOnly) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  BPath path("/scripts/start.py", BPath::kPosixPath, nullptr);
  char text[] = "print(1)";
  // Raised beforehand so the flag has a known state: it must still be up after the call with 1 and
  // be down after the call with 2.
  scene.fStartupScriptIsText = true;
  scene.SetPythonStartupScript(1, text, &path, "-x");
  EXPECT_TRUE(scene.fStartupScriptIsText);
  EXPECT_STREQ(scene.fStartupScriptPath.c_str(), "/scripts/start.py");
  EXPECT_STREQ(scene.fStartupScriptArgs.c_str(), "-x");
  // Null text, path and arguments are accepted here. The arguments become an empty string, not a
  // null, and the earlier "-x" does not survive.
  scene.SetPythonStartupScript(2, nullptr, nullptr, nullptr);
  EXPECT_FALSE(scene.fStartupScriptIsText);
  EXPECT_FALSE(scene.fHasStartupScript);
  EXPECT_STREQ(scene.fStartupScriptArgs.c_str(), "");
}

// A match needs the document's own path followed by "-autosave/" and a folder named like
// 20261218_0130. The shortened date 2026_0130 fails, and so does a well-formed folder that belongs
// to another document, b.dv3.
TEST(DESceneModes, AutoSaveFolderPattern) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  // Until the document path is set below, even a well-formed auto-save folder matches nothing.
  EXPECT_FALSE(scene.DMDPathMatchesAutoSave("/docs/a.dv3-autosave/20261218_0130"));
  // The path is held by a raw pointer, so the old one is freed before it is overwritten. Deleting
  // a null does nothing, so this works whether or not the new scene already had a path.
  delete scene.fDocumentPath;
  scene.fDocumentPath = new BPath("/docs/a.dv3", BPath::kPosixPath, nullptr);
  EXPECT_TRUE(scene.DMDPathMatchesAutoSave("/docs/a.dv3-autosave/20261218_0130"));
  EXPECT_FALSE(scene.DMDPathMatchesAutoSave("/docs/a.dv3-autosave/2026_0130"));
  EXPECT_FALSE(scene.DMDPathMatchesAutoSave("/docs/b.dv3-autosave/20261218_0130"));
}

// A conflict means that an open morph file has the same file name, compared without regard to
// case, in a different folder. Saving to the very path that is open is no conflict, even when the
// case of the name differs.
TEST(DESceneModes, SaveNamesCollideWithOpenMorphDataElsewhere) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DEMorphReaderManager* manager = DEMorphReaderManager::Inst();
  ASSERT_NE(manager, nullptr);
  manager->CreateCustomReader("/docs/morphs/Scene.dmd");
  EXPECT_TRUE(scene.SaveNameHasDmdConflicts("/other/Scene.dmd"));
  EXPECT_TRUE(scene.SaveNameHasDmdConflicts("/other/SCENE.DMD"));
  EXPECT_FALSE(scene.SaveNameHasDmdConflicts("/docs/morphs/scene.DMD"));
  EXPECT_FALSE(scene.SaveNameHasDmdConflicts("/other/Walk.dmd"));
  // A file open from this document's auto-save folder is no conflict.
  scene.fDocumentPath = new BPath("/docs/a.dv3", BPath::kPosixPath, nullptr);
  // This reader has to take the place of the first one: if /docs/morphs/Scene.dmd were still open,
  // the same name in /docs would collide and the next check would fail.
  manager->CreateCustomReader("/docs/a.dv3-autosave/20261218_0130/Scene.dmd");
  EXPECT_FALSE(scene.SaveNameHasDmdConflicts("/docs/Scene.dmd"));
  // A null path leaves no custom reader open, so the name that collided at the start is free
  // again. The manager is reached through Inst() and not through the scene, so this also keeps the
  // reader from reaching later tests.
  manager->CreateCustomReader(nullptr);
  EXPECT_FALSE(scene.SaveNameHasDmdConflicts("/other/Scene.dmd"));
}

TEST(DESceneModes, ParmSensitivity) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  // A null channel reads as 1.0, and the write of 3.0 that follows must simply be survived.
  EXPECT_FLOAT_EQ(GetDravoParmSensitivity(nullptr), 1.0f);
  SetDravoParmSensitivity(nullptr, 3.0f);
  DEActor3D actor(DESceneObject::kProp, &scene, nullptr);
  auto* tran = static_cast<DEParm*>(DEScene::CreateObject(73, &scene, nullptr));
  tran->IParm("xtran", 1, 4, &actor, 0);
  auto* rot = static_cast<DEParm*>(DEScene::CreateObject(67, &scene, nullptr));
  rot->IParm("xrot", 1, 1, &actor, 0);
  // Both values are set before either is read, so a sensitivity shared by the two channels would
  // show as 0.25 for both.
  SetDravoParmSensitivity(tran, 2.5f);
  SetDravoParmSensitivity(rot, 0.25f);
  EXPECT_FLOAT_EQ(GetDravoParmSensitivity(tran), 2.5f);
  EXPECT_FLOAT_EQ(GetDravoParmSensitivity(rot), 0.25f);
  // The channels were never added to the actor, so the test frees them itself, while the actor
  // they were given in IParm still exists.
  delete tran;
  delete rot;
}

// The command has to reach every figure, not just the current one: with 1 it turns each genital
// actor off and moves each hip's geomChan to 1, and it leaves the current figure selected. With 0
// the first figure's actor stays on.
TEST(DESceneModes, GenitalsOptionSwitchesEveryFigure) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  // The static pointer refers to a scene on the stack, so it is set back to null at the end of the
  // test.
  DEScene::msCurrentScene = &scene;
  DEActor3D* genitals[2] = {};
  DEParm* hipGeom[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(scene.NewFigure(), 1);
    DEFigure* f = scene.CurrentFigure();
    // Part names carry the number of their figure, giving hip:1 and genital:1 in the first and
    // hip:2 and genital:2 in the second.
    const std::string n = std::to_string(i + 1);
    auto* hip = static_cast<DEActor3D*>(DEScene::CreateObject(7, &scene, nullptr));
    hip->SetInternalName(("hip:" + n).c_str(), false, false);
    f->AppendActor(hip);
    auto* g = static_cast<DEActor3D*>(DEScene::CreateObject(7, &scene, nullptr));
    g->SetInternalName(("genital:" + n).c_str(), false, false);
    f->AppendActor(g);
    genitals[i] = g;
    auto* geom = static_cast<DEParm*>(DEScene::CreateObject(112, &scene, nullptr));
    geom->IParm("geomChan", 1, 43, hip, 0);
    hip->AddParm(geom, false);
    hipGeom[i] = geom;
  }
  // The figure created last would be current by now, so the first one is chosen on purpose: a
  // command that ended on the last figure it visited would fail the check on CurrentFigure.
  DEFigure* current = scene.FigureAt(0);
  scene.SelectFigure(current, false);
  scene.DisableGenitalCmd(0);
  EXPECT_TRUE(genitals[0]->GetOnOff());
  scene.DisableGenitalCmd(1);
  EXPECT_EQ(scene.CurrentFigure(), current);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(genitals[i]->GetOnOff()) << i;
    float v = 0;
    hipGeom[i]->GetValue(&v);
    EXPECT_FLOAT_EQ(v, 1.0f) << i;
  }
  DEScene::msCurrentScene = nullptr;
}

}  // namespace

namespace {

// The figure procedures fold their answer into the int passed by pointer. With one figure shown
// and one hidden, "all" drops from 1 to 0 and "count" rises from 0 to 1, so the caller must start
// them at 1 and 0.
TEST(SceneListProcedures, FiguresOnAndActorLists) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  ASSERT_EQ(scene.NewFigure(), 1);
  ASSERT_EQ(scene.NewFigure(), 1);
  scene.FigureAt(1)->SetDisplay(false);
  int all = 1, count = 0;
  for (long i = 0; i < scene.NumFigures(); ++i) {
    figuresAllOn(scene.FigureAt(i), &all);
    figuresCountOn(scene.FigureAt(i), &count);
  }
  EXPECT_EQ(all, 0);
  EXPECT_EQ(count, 1);
  DEActor3D parent(DESceneObject::kProp, &scene, nullptr);
  DEActor3D child(DESceneObject::kProp, &scene, nullptr);
  BDynamicArray<DEActor3D*> list;
  actorAddToList(&child, &list);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetAt(0), &child);
  actorSetParent(&child, &parent);
  EXPECT_EQ(child.Parent(), &parent);
  // Unlinked before the two stack actors are destroyed, so neither goes away while the other is
  // still tied to it.
  actorSetParent(&child, nullptr);
}


// Two props with geometry, and a camera.
struct ModeScene {
  // The props are handed to the scene and never deleted here. Each quad is read from the file
  // separately, so a and b do not share a mesh, while bare stands for a selectable actor that has
  // none.
  ModeScene() : scene(nullptr, DEScene::NewMovie, nullptr) {
    const std::string quad = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/prop_quad.obj";
    auto prop = [&]() {
      auto* p = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &scene, nullptr));
      p->SetGeom(GEOM_ReadWavefront(quad.c_str(), nullptr));
      scene.AddActorToEnd(p, false, false);
      return p;
    };
    a = prop();
    b = prop();
    a->SetInternalName("a", false, false);
    b->SetInternalName("b", false, false);
    bare = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &scene, nullptr));
    scene.AddActorToEnd(bare, false, false);
  }
  // This body runs before the scene member is destroyed. The brush actors and gSelectedActor are
  // static or global, so without the reset they would still point at props of a scene that is gone
  // when the next test starts.
  ~ModeScene() {
    DEScene::SetWeightPaintModeActor(nullptr);
    DEScene::SetMorphCreationModeActor(nullptr);
    scene.SetWeightPaintModeOn(false);
    scene.SetMorphCreationModeOn(false);
    scene.fMEScene->SetCurrentObject(nullptr);
    gSelectedActor = nullptr;
  }
  DEScene scene;
  DEActor3D* a = nullptr;
  DEActor3D* b = nullptr;
  DEActor3D* bare = nullptr;
};

// Turning the mode on takes the selected actor as brush only if it has geometry. The mode itself
// goes on either way, and turning it off leaves no brush.
TEST(DESceneModes, WeightPaintBrushIsTheSelectedActorWithGeometry) {
  ModeScene s;
  ASSERT_NE(s.scene.fMEScene, nullptr);
  const struct {
    DEActor3D* selected;
    bool on;
    DEActor3D* brush;
  } cases[] = {{s.a, true, s.a}, {s.bare, true, nullptr}, {nullptr, true, nullptr}, {s.b, false, nullptr}};
  // The cases run in order on one scene: the bare prop follows a case that left a as brush, which
  // shows that the old brush is cleared and not kept.
  for (const auto& c : cases) {
    // The selection must be in place before the mode is switched, because the switch is what reads
    // it. The interaction mode follows along, 4 while painting and 1 afterwards.
    gSelectedActor = c.selected;
    s.scene.SetWeightPaintModeOn(c.on);
    EXPECT_EQ(DEScene::WeightPaintModeActor(), c.brush);
    EXPECT_EQ(s.scene.WeightPaintModeOn(), c.on);
    EXPECT_EQ(s.scene.fInteractionMode, c.on ? 4 : 1);
  }
  // The same actor again leaves the brush and the mesh-engine scene alone.
  MEObject marker;
  DEScene::SetWeightPaintModeActor(s.a);
  // The marker shows whether the setter touched the mesh-engine scene: it stays current when a is
  // set again and is replaced once b is set.
  s.scene.fMEScene->SetCurrentObject(&marker);
  DEScene::SetWeightPaintModeActor(s.a);
  EXPECT_EQ(s.scene.fMEScene->CurrentObject(), &marker);
  DEScene::SetWeightPaintModeActor(s.b);
  EXPECT_NE(s.scene.fMEScene->CurrentObject(), &marker);
  EXPECT_EQ(DEScene::WeightPaintModeActor(), s.b);
}

TEST(DESceneModes, MorphCreationModeThroughTheScene) {
  ModeScene s;
  // Creating a scene is enough to tie the static morph-creation data to it. After that, the static
  // flag and the scene's own field must change together.
  EXPECT_EQ(DEScene::smMorphCreationModeData.Scene(), &s.scene);
  s.scene.SetMorphCreationModeOn(true);
  EXPECT_TRUE(DEScene::MorphCreationModeOn());
  EXPECT_TRUE(s.scene.fMorphCreationMode);
  EXPECT_EQ(s.scene.fInteractionMode, 4);
  // The brush by name, then another actor at the point the brush has.
  const VERTEX point = {0.25f, 0.5f, 0.0f};
  s.scene.SetMorphCreationMagicAndClosestVert("a", point, -1);
  EXPECT_EQ(DEScene::MorphCreationModeActor(), s.a);
  // Changing the actor directly must not disturb the point given with the first brush, so x stays
  // 0.25 and y stays 0.5.
  DEScene::SetMorphCreationModeActor(s.b);
  EXPECT_EQ(DEScene::MorphCreationModeActor(), s.b);
  EXPECT_FLOAT_EQ(DEScene::smMorphCreationModeData.MagicPoint().x, 0.25f);
  EXPECT_FLOAT_EQ(DEScene::smMorphCreationModeData.MagicPoint().y, 0.5f);
  s.scene.SetMorphCreationModeOn(false);
  EXPECT_FALSE(DEScene::MorphCreationModeOn());
  EXPECT_FALSE(s.scene.fMorphCreationMode);
  // The object being edited: the brush actor itself, or a part of its
  // figure; never a null.
  DEMorphCreationModeData& m = DEScene::smMorphCreationModeData;
  EXPECT_TRUE(m.IsSameMorphEditingObj(s.a, s.a));
  EXPECT_FALSE(m.IsSameMorphEditingObj(s.a, s.b));
  EXPECT_FALSE(m.IsSameMorphEditingObj(nullptr, s.a));
  EXPECT_FALSE(m.FilterOff());
  EXPECT_STREQ(m.CustomMorphName().c_str(), "");
}


// The index counts only the groups of the asked actor, in the order they were appended. With bases
// a, b, a, index 1 of a is made[2], because made[1] belongs to b. An index of 2 or -1, or an actor
// without groups, gives null.
TEST(DESceneModes, HairGrowthGroupsByTheActorTheyGrowOn) {
  ModeScene s;
  DEHairGrowthGroup* made[3];
  DEActor3D* bases[3] = {s.a, s.b, s.a};
  for (int i = 0; i < 3; ++i) {
    made[i] = new DEHairGrowthGroup();
    made[i]->SetBaseActor(bases[i]);
    s.scene.fHairGrowthGroups.Append(made[i]);
  }
  EXPECT_EQ(s.scene.NumHairGrowthGroupOfActor(s.a), 2);
  EXPECT_EQ(s.scene.NumHairGrowthGroupOfActor(s.bare), 0);
  EXPECT_EQ(s.scene.FindAnyHairGrowthGroupOfActor(s.a), made[0]);
  EXPECT_EQ(s.scene.GetHairGrowthGroupOfActor(s.a, 0), made[0]);
  EXPECT_EQ(s.scene.GetHairGrowthGroupOfActor(s.a, 1), made[2]);
  EXPECT_EQ(s.scene.GetHairGrowthGroupOfActor(s.a, 2), nullptr);
  EXPECT_EQ(s.scene.GetHairGrowthGroupOfActor(s.a, -1), nullptr);
  EXPECT_EQ(s.scene.FindAnyHairGrowthGroupOfActor(s.bare), nullptr);
  EXPECT_EQ(s.scene.GetHairGrowthGroupOfActor(s.b, 0), made[1]);
}


TEST(DESceneModes, CollisionDatabasesAreBuiltOnceOnFirstNeed) {
  ModeScene s;
  DEScene& scene = s.scene;
  // Switched to collide: a (shown, with a mesh), b (hidden) and bare (no
  // mesh); a figure joins whole.
  for (DEActor3D* actor : {s.a, s.b, s.bare}) actor->fCollisionDetection = 1;
  s.b->SetFlag(DEActor3D::kFlagHidden, true);
  ASSERT_EQ(scene.NewFigure(), 1);
  auto* camera = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &scene, nullptr));
  scene.AddActorToEnd(camera, false, false);
  const bool boxes = gBoxesAlways;
  // With boxes and tracking both off, the first successful run must choose the normal database in
  // slot 0. The previous box setting is put back at the end.
  gBoxesAlways = false;
  gTrackingOn = false;

  // Switch off, no current actor, or the camera dragged: nothing is built.
  scene.fCurrentActor = s.a;
  // The answer is 0 in all the runs of this test, so what happened has to be read from the
  // fCollide slots: 0 holds the normal database and 1 the fast one.
  EXPECT_EQ(scene.RunCollisionDetection(), 0);
  EXPECT_EQ(scene.fCollide[0], nullptr);
  scene.fCollisionDetectionOn = true;
  scene.fCurrentCamera = camera;
  scene.fCurrentActor = camera;
  EXPECT_EQ(scene.RunCollisionDetection(), 0);
  EXPECT_EQ(scene.fCollide[0], nullptr);

  scene.fCurrentActor = s.a;
  EXPECT_EQ(scene.RunCollisionDetection(), 0);
  auto* normal = static_cast<DETrackingCD*>(scene.fCollide[0]);
  ASSERT_NE(normal, nullptr);
  EXPECT_EQ(scene.fActiveCollide, normal);
  EXPECT_FALSE(normal->Fast());
  // Of the three props only a qualifies. The figure is kept in a list of its own and does not add
  // to the actor count.
  ASSERT_EQ(normal->Actors().size(), 1u);
  EXPECT_EQ(normal->Actors()[0], s.a);
  ASSERT_EQ(normal->Figures().size(), 1u);
  EXPECT_TRUE(normal->NoParentCollision(scene.CurrentFigure()));
  // One check is counted, since the two runs that were turned away came before this database
  // existed.
  EXPECT_EQ(normal->Checks(), 1);
  // Later changes do not reach a database once built.
  s.b->SetFlag(DEActor3D::kFlagHidden, false);
  // The slot is already filled, so asking again builds nothing: b is visible by now, yet the list
  // still holds one actor.
  scene.CreateCollisionDatabase(false);
  EXPECT_EQ(normal->Actors().size(), 1u);

  // Boxes always: the fast database, over tracking meshes, built now (b is
  // shown by this time).
  gBoxesAlways = true;
  EXPECT_EQ(scene.RunCollisionDetection(), 0);
  auto* fast = static_cast<DETrackingCD*>(scene.fCollide[1]);
  ASSERT_NE(fast, nullptr);
  EXPECT_TRUE(fast->Fast());
  // The expected list is worked out from the actors that really have a tracking mesh, in the order
  // they were added, so the test does not assume which of them get one.
  std::vector<DEActor3D*> tracked;
  for (DEActor3D* actor : {s.a, s.b, s.bare})
    if (actor->TrackingGeom()) tracked.push_back(actor);
  EXPECT_EQ(fast->Actors(), tracked);
  EXPECT_EQ(fast->Figures().size(), 1u);
  EXPECT_EQ(scene.fActiveCollide, fast);
  gBoxesAlways = boxes;
}

}  // namespace

namespace {

// What a draw engine asks about the painting modes while it draws, by mesh
// object: the objects of two props, the mesh of a figure with two parts,
// and an object nobody owns.
TEST(DESceneModes, DrawEngineQuestionsAboutThePaintingModes) {
  ModeScene s;
  ASSERT_EQ(s.scene.NewFigure(), 1);
  DEFigure* figure = s.scene.CurrentFigure();
  DEActor3D* parts[2];
  for (int i = 0; i < 2; ++i) {
    parts[i] = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &s.scene, nullptr));
    parts[i]->SetInternalName(i == 0 ? "hip:1" : "chest:1", false, false);
    // The chest hangs under the hip, which becomes the root, so the figure row below tests a part
    // that is not the root.
    if (i) parts[i]->SetParentByActor(parts[0]);
    figure->AppendActor(parts[i]);
  }
  figure->SetRootActor(parts[0]);
  MEObject ofA, ofB, ofFigure, unowned;
  // The delegates map a mesh object back to its owner, a prop through one table and a whole figure
  // through another. Without these pairs the objects would look like the unowned one.
  TheDEMeObjectDelegateForActor()->AddPair(&ofA, s.a);
  TheDEMeObjectDelegateForActor()->AddPair(&ofB, s.b);
  TheDEMeObjectDelegateForFigure()->AddPair(&ofFigure, figure);

  // Nothing against nothing counts as the same, but a null on one side only does not. A figure's
  // mesh matches any part of that figure, so the chest matches ofFigure while prop a does not.
  const struct {
    const char* what;
    DEActor3D* editing;
    MEObject* object;
    bool same;
  } cases[] = {
      {"no actor, no object", nullptr, nullptr, true},
      {"an actor, no object", s.a, nullptr, false},
      {"the actor's own object", s.a, &ofA, true},
      {"another prop's object", s.a, &ofB, false},
      {"an object of no one", s.a, &unowned, false},
      {"no actor, an object", nullptr, &ofA, false},
      {"a part of the figure whose mesh it is", parts[1], &ofFigure, true},
      {"a prop against the figure's mesh", s.a, &ofFigure, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DEScene::SetMorphCreationModeActor(c.editing);
    EXPECT_EQ(DravoMCMDHasActor(), c.editing != nullptr);
    EXPECT_EQ(DravoIsSameMorphEditingObj(c.object), c.same);
  }
  DEScene::SetMorphCreationModeActor(nullptr);
}

// Three conditions must hold together: the mode is on, the selected actor is a zone, and that zone
// uses a weight map. The first row meets them all and the others each break one.
TEST(DESceneModes, ZoneWeightPaintingNeedsASelectedSphereZoneWithAMap) {
  ModeScene s;
  auto* zone = dynamic_cast<DEZoneProp*>(DEScene::CreateObject(DESceneObject::kSphereZoneProp, &s.scene, nullptr));
  ASSERT_NE(zone, nullptr);
  s.scene.AddActorToEnd(zone, false, false);
  const struct {
    const char* what;
    DEActor3D* selected;
    bool mode, usesMap, painting;
  } cases[] = {
      {"a zone with a map in the mode", zone, true, true, true},
      {"the mode off", zone, false, true, false},
      {"a zone without a map", zone, true, false, false},
      {"a prop selected", s.a, true, true, false},
      {"nothing selected", nullptr, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zone->SetUsesWeightMap(c.usesMap);
    // The mode is set on the static data directly, not through the scene, so no brush is chosen
    // along the way. It is switched off after the loop because it outlives the scene.
    DEScene::smWeightPaintModeData.SetModeOn(c.mode);
    gSelectedActor = c.selected;
    EXPECT_EQ(DoingZoneWeightPaint(), c.painting);
  }
  DEScene::smWeightPaintModeData.SetModeOn(false);
}

TEST(DESceneModes, ElementCollisionsNeedTheCurrentScenesDetector) {
  ModeScene s;
  MEObject ofA;
  TheDEMeObjectDelegateForActor()->AddPair(&ofA, s.a);
  // The previous current scene is kept and restored at the end, since the pointer is static and s
  // goes away with the test.
  DEScene* kept = DEScene::msCurrentScene;
  DEScene::msCurrentScene = nullptr;
  EXPECT_FALSE(DravoCheckElemCollide(&ofA, 0)) << "no current scene";
  DEScene::msCurrentScene = &s.scene;
  EXPECT_FALSE(DravoCheckElemCollide(&ofA, 0)) << "no active detector";
  // This fills fActiveCollide. Without it the last two checks would stop at the missing detector,
  // as the one above does, and never get as far as looking up the object.
  s.scene.CreateCollisionDatabase(false);
  ASSERT_NE(s.scene.fActiveCollide, nullptr);
  // No collision engine is built in: an owned element never collides, and
  // neither does an unknown object.
  EXPECT_FALSE(DravoCheckElemCollide(&ofA, 0));
  EXPECT_FALSE(DravoCheckElemCollide(nullptr, 0));
  DEScene::msCurrentScene = kept;
}

}  // namespace
