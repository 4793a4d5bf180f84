// The scene's geometry pass: posing figures at frames, the scene box, the
// lights' mirrors, tracking, motion-blur points and the depth cue.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DECamera.h"
#include "DEChannelFactory.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DEngineTestSupport.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "MELight.h"
#include "MEScene.h"

namespace {

// Runs the scene's geometry pass and checks the world-space vertices, the scene box and the
// changed marks it leaves. Most tests build a figure, hang it from a universe, key a channel and
// call PoseAt, which goes to a frame, recomputes the transforms and then the geometries. A changed
// mark that is cleared shows that an actor was computed, and one that stays shows that it was
// skipped. Some tests steer the pass through globals such as gCameraOnlyUpdate, which they must
// put back themselves.
const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

void ExpectVertex(const VERTEX& v, float x, float y, float z, const char* what) {
  EXPECT_NEAR(v.x, x, 1e-4) << what;
  EXPECT_NEAR(v.y, y, 1e-4) << what;
  EXPECT_NEAR(v.z, z, 1e-4) << what;
}

// Sets the key of a channel at frame (made when missing).
void Key(DEParm* p, int frame, float value) {
  DEInterp* curve = p->Interp();
  // The position of the new key is not known here, so the loop finds it by its frame number.
  curve->AddKey(frame);
  for (int i = 0; i < curve->GetNumbKeys(); ++i)
    if (curve->GetKey(i).frame == frame) curve->GetKey(i).value = value;
  // The value was written straight into the key, so the cached values and the splines have to be
  // marked stale by hand, or the curve could still answer with the old shape.
  curve->ClearCachedValues();
  curve->MarkSplinesDirty();
}

// The universe the transform pass starts from; the figure's root hangs from it.
void AddUniverse(DEScene& scene, DEActor3D* root) {
  DEActor3D* universe = new DEActor3D(DESceneObject::kActor, &scene, nullptr);
  universe->SetInternalName("UNIVERSE", false, false);
  scene.AddActorToEnd(universe, false, false);
  scene.fUniverseActor = universe;
  if (root) root->SetParentByActor(universe);
}

// The order matters: the transforms need the frame, and the vertices need the transforms. The box
// flag is set by hand so that each pose also renews the scene box. A failed ASSERT leaves only
// this helper, and the calling test goes on.
void PoseAt(DEScene& scene, int frame) {
  scene.fMovie->SetCurrentFrame(static_cast<float>(frame), false, false, true);
  scene.RecomputeSceneTransforms();
  scene.SetChangeFlag(DEScene::kBBoxOutOfDate);
  ASSERT_EQ(scene.ComputeSceneGeometries(false), 0);
}

// Works out the box from the parts' vertices, independently of the scene's own fBBox. The parts
// must have been posed first, and each needs a geometry, since neither pointer is checked.
BOUNDING_BOX UnionOfParts(DEFigure* figure) {
  BOUNDING_BOX box;
  GEOM_InitBBox(&box);
  for (long i = 0; i < figure->NumActors(); ++i) {
    DEActor3D* a = figure->ActorAt(i);
    GEOM_IncludeVertsInBBox(a->WorldSpaceVerts(), static_cast<int>(a->Geom()->numbVerts), &box);
  }
  return box;
}

TEST(SceneGeometry, FigureFixtureAtTwoFrames) {
  detest::ReadingScene s;
  ASSERT_EQ(s.scene.ReadScript((kData + "figure_hcb.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  DEFigure* figure = s.scene.CurrentFigure();
  ASSERT_NE(figure, nullptr);
  DEActor3D* hip = figure->FindBodyPartByInternalName("hip:1");
  ASSERT_NE(hip, nullptr);
  AddUniverse(s.scene, hip);
  s.scene.fMovie->SetNumbFrames(2);
  // With these keys frame 1 has no turn and a move of 2 along X, while frame 0 keeps the turn from
  // the file.
  Key(hip->FindParmByInternalName("yRotate"), 1, 0.0f);
  Key(hip->FindParmByInternalName("xTran"), 1, 2.0f);

  PoseAt(s.scene, 0);
  VERTEX* w = hip->WorldSpaceVerts();
  ASSERT_NE(w, nullptr);
  ExpectVertex(w[0], 2.5f, 0.0f, 0.0f, "frame 0, vertex 0");
  // Frame 0 shows the shape of frame 1 after a quarter turn about Y: without the move, vertex 1 is
  // (1, 0, 0) at frame 1, the turn takes it to (0, 0, -1), and the move of 2 gives (2, 0, -1).
  ExpectVertex(w[1], 2.0f, 0.0f, -1.0f, "frame 0, vertex 1");
  ExpectVertex(w[3], 2.0f, 1.0f, -0.25f, "frame 0, vertex 3");
  BOUNDING_BOX expected = UnionOfParts(figure);
  EXPECT_FLOAT_EQ(s.scene.fBBox.xmin, expected.xmin);
  EXPECT_FLOAT_EQ(s.scene.fBBox.zmin, expected.zmin);
  EXPECT_FLOAT_EQ(s.scene.fBBox.ymax, expected.ymax);
  EXPECT_FLOAT_EQ(s.scene.fBBox.xmin, 2.0f);
  EXPECT_FALSE(s.scene.ChangeFlags() & DEScene::kBBoxOutOfDate);

  // Unturned at frame 1: the morph's moves and the move of 2 along X only.
  PoseAt(s.scene, 1);
  // Fetched again, so the test does not rely on the vertex buffer staying in place between two
  // passes.
  w = hip->WorldSpaceVerts();
  ExpectVertex(w[0], 2.0f, 0.0f, 0.5f, "frame 1, vertex 0");
  ExpectVertex(w[1], 3.0f, 0.0f, 0.0f, "frame 1, vertex 1");
  ExpectVertex(w[2], 3.0f, 1.0f, 0.0f, "frame 1, vertex 2");
  ExpectVertex(w[3], 2.25f, 1.0f, 0.0f, "frame 1, vertex 3");
  expected = UnionOfParts(figure);
  EXPECT_FLOAT_EQ(s.scene.fBBox.xmax, expected.xmax);
  EXPECT_FLOAT_EQ(s.scene.fBBox.zmax, expected.zmax);
  EXPECT_FLOAT_EQ(s.scene.fBBox.xmin, 2.0f);
  EXPECT_FLOAT_EQ(s.scene.fBBox.zmax, 0.5f);
  EXPECT_FALSE(hip->Changed());
}

TEST(SceneGeometry, CodeFigureMovesWithItsRootAndTheBoxFollows) {
  figtest::FigureScene f;
  AddUniverse(f.scene, f.hip);
  f.scene.fMovie->SetNumbFrames(2);
  // The root's move carries all the parts: the box goes from 0..3 to 1..4 in Y, and the head's top
  // from 3 to 4.
  Key(f.hip->FindParmByInternalName("ytran"), 1, 1.0f);
  PoseAt(f.scene, 0);
  EXPECT_FLOAT_EQ(f.scene.fBBox.ymin, 0.0f);
  EXPECT_FLOAT_EQ(f.scene.fBBox.ymax, 3.0f);
  PoseAt(f.scene, 1);
  ExpectVertex(f.head->WorldSpaceVerts()[3], 1.0f, 4.0f, 0.0f, "head top");
  EXPECT_FLOAT_EQ(f.scene.fBBox.ymin, 1.0f);
  EXPECT_FLOAT_EQ(f.scene.fBBox.ymax, 4.0f);
  EXPECT_FLOAT_EQ(f.scene.fBBox.xmax, 1.0f);
}

TEST(SceneGeometry, UnchangedActorsAreNotRecomputed) {
  figtest::FigureScene f;
  AddUniverse(f.scene, f.hip);
  PoseAt(f.scene, 0);
  // A copy, not a pointer, so that the later comparison is not of the buffer with itself.
  const VERTEX before = f.hip->WorldSpaceVerts()[0];
  // Matrices move but nobody marks the actor changed.
  f.hip->FindParmByInternalName("xtran")->SetValue(5.0f);
  f.hip->CalcLocalMat();
  f.hip->CalcWorldMat();
  // Clears any mark left by the steps above. The matrices now hold a move of 5 that the vertices
  // must not show, because the pass goes by the mark alone.
  f.hip->SetChanged(false);
  BDynamicArray<DEActor3D*> list(8);
  list.Append(f.hip);
  EXPECT_EQ(f.scene.ComputeActorsLinear(&list, false), 0);
  ExpectVertex(f.hip->WorldSpaceVerts()[0], before.x, before.y, before.z, "unchanged hip");
}

TEST(SceneGeometry, HiddenFigureIsSkipped) {
  figtest::FigureScene f;
  AddUniverse(f.scene, f.hip);
  PoseAt(f.scene, 0);
  f.figure->SetDisplay(false);
  f.hip->FindParmByInternalName("xtran")->SetValue(5.0f);
  f.hip->ApplyParms();
  EXPECT_EQ(f.scene.ComputeFigures(false), 0);
  // The mark is still there because a hidden figure's actors are passed over, so the move is not
  // lost when the figure is shown again.
  EXPECT_TRUE(f.hip->Changed());
}

TEST(SceneGeometry, EmptySceneGetsTheDefaultBox) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  scene.SetChangeFlag(DEScene::kBBoxOutOfDate);
  EXPECT_EQ(scene.ComputeSceneGeometries(false), 0);
  EXPECT_FLOAT_EQ(scene.fBBox.xmin, -100.0f);
  EXPECT_FLOAT_EQ(scene.fBBox.zmax, 100.0f);
  EXPECT_FALSE(scene.ChangeFlags() & DEScene::kBBoxOutOfDate);
}

TEST(SceneGeometry, LightsGetTheirMirrorOnlyWithAMeshEngineScene) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DELight* light = static_cast<DELight*>(DEScene::CreateObject(DESceneObject::kLight, &scene, nullptr));
  light->ILight();
  scene.AddLightActor(light, false);
  MEScene* me = scene.fMEScene;
  // The mesh scene is only put aside and is given back below. Without it the light is still dealt
  // with and its mark cleared, but no mirror is made.
  scene.fMEScene = nullptr;
  light->SetChanged(true);
  EXPECT_EQ(scene.ComputeSceneGeometries(false), 0);
  EXPECT_EQ(light->MeLight(), nullptr);
  EXPECT_FALSE(light->Changed());
  scene.fMEScene = me;
  // The light is not marked again here, so a missing mirror is enough for the pass to make one.
  EXPECT_EQ(scene.ComputeSceneGeometries(false), 0);
  ASSERT_NE(light->MeLight(), nullptr);
  EXPECT_STREQ(light->MeLight()->fName.c_str(), light->GetInternalName());
}

TEST(SceneGeometry, CameraOnlyUpdateWithoutCameraRunsTheFullPass) {
  figtest::FigureScene f;
  AddUniverse(f.scene, f.hip);
  PoseAt(f.scene, 0);
  f.hip->SetChanged(true);
  gCameraOnlyUpdate = true;
  EXPECT_EQ(f.scene.ComputeSceneGeometries(false), 0);
  // Reset before the check, because the flag is global and would change the passes of later tests.
  gCameraOnlyUpdate = false;
  EXPECT_FALSE(f.hip->Changed());
}

// The first pose runs as a full pass and clears the marks. Both actors are then marked, and only
// the camera's mark may go, which shows that the figure was left out.
TEST(SceneGeometry, CameraOnlyUpdateComputesTheCameraAndItsChildren) {
  figtest::FigureScene f;
  AddUniverse(f.scene, f.hip);
  DECamera* camera = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &f.scene, nullptr));
  camera->ICamera(2, 2);
  f.scene.AddActorToEnd(camera, true, false);
  f.scene.SetCurrentCamera(camera, false);
  PoseAt(f.scene, 0);
  f.hip->SetChanged(true);
  camera->SetChanged(true);
  gCameraOnlyUpdate = true;
  EXPECT_EQ(f.scene.ComputeSceneGeometries(false), 0);
  gCameraOnlyUpdate = false;
  EXPECT_TRUE(f.hip->Changed());
  EXPECT_FALSE(camera->Changed());
}

TEST(SceneGeometry, EnteringTrackingMarksEverythingChanged) {
  figtest::FigureScene f;
  AddUniverse(f.scene, f.hip);
  PoseAt(f.scene, 0);
  // Settles the scene outside tracking, so that the next call with true is a real change of state.
  EXPECT_EQ(f.scene.ComputeSceneGeometries(false), 0);
  // Entering tracking computes every actor once more (and clears the marks).
  f.hip->FindParmByInternalName("xtran")->SetValue(1.0f);
  f.hip->CalcLocalMat();
  f.hip->CalcWorldMat();
  EXPECT_EQ(f.scene.ComputeSceneGeometries(true), 0);
  EXPECT_FALSE(f.hip->Changed());
  EXPECT_EQ(f.scene.ComputeSceneGeometries(false), 0);
}

TEST(SceneGeometry, MotionBlurCaptureKeepsThePreviousPoints) {
  figtest::FigureScene f;
  AddUniverse(f.scene, f.hip);
  f.scene.fMovie->SetNumbFrames(2);
  Key(f.hip->FindParmByInternalName("ytran"), 1, 1.0f);
  f.scene.SetChangeFlag(DEScene::kMotionBlurCapture);
  PoseAt(f.scene, 1);
  f.scene.ClearChangeFlag(DEScene::kMotionBlurCapture);
  ASSERT_EQ(f.head->PreviousWorldPoints().size(), 4u);
  EXPECT_FLOAT_EQ(f.head->PreviousWorldPoints()[3].y, 4.0f);
  PoseAt(f.scene, 0);
  // Frame 0 puts the head's top back at 3, but without the capture flag the points of frame 1
  // stay, hence still 4.
  EXPECT_FLOAT_EQ(f.head->PreviousWorldPoints()[3].y, 4.0f);
  ClearPreviousWorldSpacePts(&f.scene);
  EXPECT_TRUE(f.head->PreviousWorldPoints().empty());
}

// A capture where an actor is switched off leaves that actor no points,
// while the others take the new frame's: points kept from an earlier
// capture belong to another frame, and a render of a frame whose neighbour
// hides the actor blurred it toward where that other frame put it.
TEST(SceneGeometry, AnActorOffAtTheCapturedFrameKeepsNoPointsOfAnEarlierCapture) {
  figtest::FigureScene f;
  AddUniverse(f.scene, f.hip);
  f.scene.fMovie->SetNumbFrames(4);
  Key(f.hip->FindParmByInternalName("ytran"), 1, 1.0f);
  Key(f.hip->FindParmByInternalName("ytran"), 2, 2.0f);
  f.scene.SetChangeFlag(DEScene::kMotionBlurCapture);
  PoseAt(f.scene, 1);
  ASSERT_EQ(f.head->PreviousWorldPoints().size(), 4u);
  EXPECT_FLOAT_EQ(f.head->PreviousWorldPoints()[3].y, 4.0f);
  f.head->SetOnOff(false, true, false);
  // The capture flag is still set, so this pose is a second capture, now with the head switched
  // off.
  PoseAt(f.scene, 2);
  f.scene.ClearChangeFlag(DEScene::kMotionBlurCapture);
  EXPECT_TRUE(f.head->PreviousWorldPoints().empty()) << "the head's points of frame 1";
  const std::vector<VERTEX>& chest = f.chest->PreviousWorldPoints();
  ASSERT_EQ(static_cast<long>(chest.size()), f.chest->Geom()->numbVerts);
  for (size_t i = 0; i < chest.size(); ++i)
    ExpectVertex(chest[i], f.chest->WorldSpaceVerts()[i].x, f.chest->WorldSpaceVerts()[i].y,
                 f.chest->WorldSpaceVerts()[i].z, "the chest at frame 2");
}

TEST(SceneGeometry, DepthCueIgnoresTheCurrentCamera) {
  figtest::FigureScene f;
  AddUniverse(f.scene, f.hip);
  DECamera* camera = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &f.scene, nullptr));
  camera->ICamera(2, 2);
  f.scene.AddActorToEnd(camera, true, false);
  f.scene.SetCurrentCamera(camera, false);
  f.figure->SetDisplay(false);
  float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  f.scene.CalculateDepthCue(identity);
  // A minimum above the maximum means that nothing was counted: the figure is hidden and the
  // camera does not take part.
  EXPECT_EQ(gZMin, 100000.0f);
  EXPECT_EQ(gZMax, -100000.0f);
  f.figure->SetDisplay(true);
  for (DEActor3D* a : {f.hip, f.chest, f.head}) a->IncludeInDepthCalc(true);
  PoseAt(f.scene, 0);
  f.scene.CalculateDepthCue(identity);
  // Under an identity matrix the depth is the vertex's own z, and the figure lies flat at z = 0,
  // so both ends of the range meet at 0.
  EXPECT_EQ(gZMin, 0.0f);
  EXPECT_EQ(gZMax, 0.0f);
}

}  // namespace
