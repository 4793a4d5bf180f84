// BVH export of the current figure and of every figure under a world root.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneBVH.h"

namespace {

// UNIVERSE > BODY:1 (figure root) > hip:1 > (lShin:1, rShin:1 with a camera
// under it); a GROUND prop under the universe.
class BVHScene : public ::testing::Test {
 protected:
  BVHScene() : scene(nullptr, DEScene::NewMovie, nullptr) {
    universe = new DEActor3D(DESceneObject::kActor, &scene, nullptr);
    universe->SetInternalName("UNIVERSE", false, false);
    scene.AddActorToEnd(universe, false, false);
    scene.fUniverseActor = universe;
    EXPECT_EQ(scene.NewFigure(), 1);
    figure = scene.CurrentFigure();
    body = Part("BODY:1", universe, 0, 0, 0, 0);
    hip = Part("hip:1", body, 0, 0.5f, 0, 0.5f);
    lShin = Part("lShin:1", hip, 0.1f, 0.3f, 0, 0.02f);
    rShin = Part("rShin:1", hip, -0.1f, 0.3f, 0, 0.02f);
    auto* cam = static_cast<DEActor3D*>(DEScene::CreateObject(8, &scene, nullptr));
    cam->SetInternalName("cam", false, false);
    scene.AddActorToEnd(cam, false, false);
    cam->SetParentByActor(rShin);
    auto* ground = static_cast<DEActor3D*>(DEScene::CreateObject(12, &scene, nullptr));
    ground->SetInternalName("GROUND", false, false);
    scene.AddActorToEnd(ground, false, false);
    ground->SetParentByActor(universe);
    Rot(lShin, 69, "zrot", 3, 15.0f);
    scene.fMovie->SetNumbFrames(2);
    scene.fMovie->fFramesPerSecond = 30;
  }
  DEActor3D* Part(const char* name, DEActor3D* parent, float x, float y, float z, float endY) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(7, &scene, nullptr));
    a->SetInternalName(name, false, false);
    figure->AppendActor(a);
    a->SetParentByActor(parent);
    a->SetOrigin(x, y, z);
    a->SetEndPoint(x, endY, z);
    return a;
  }
  void Rot(DEActor3D* actor, int id, const char* name, int code, float value) {
    auto* p = static_cast<DEParm*>(DEScene::CreateObject(id, &scene, nullptr));
    p->IParm(name, 1, code, actor, 0);
    actor->AddParm(p, false);
    p->SetValue(value);
  }
  std::string Export(int mode) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    scene.ExportBVHFile(f, mode);
    fclose(f);
    std::string out(text, size);
    free(text);
    return out;
  }
  DEScene scene;
  DEActor3D *universe, *body, *hip, *lShin, *rShin;
  DEFigure* figure;
};

TEST_F(BVHScene, CurrentFigureHierarchyAndFrames) {
  DEParm* zrot = lShin->FindParmByCode(3);
  const int keys = zrot->Interp()->GetNumbKeys();
  scene.fMovie->SetCurrentFrame(1, false, false, false);
  const std::string out = Export(1);
  // The scene's keys and frame are as they were.
  EXPECT_EQ(zrot->Interp()->GetNumbKeys(), keys);
  EXPECT_EQ(scene.fMovie->GetCurrentFrame(), 1.0f);
  // End points below the root span 0 (the camera) to 0.5: scale 72 / 0.5.
  const std::string expectedHead =
      "HIERARCHY\n"
      "ROOT hip\n{\n\tOFFSET\t0.00  0.00  0.00 \n\tCHANNELS 6 Xposition Yposition Zposition Xrotation Yrotation "
      "Zrotation\n"
      "\tJOINT lShin\n\t{\n\t\tOFFSET\t14.400001 -28.799999 0.000000\n\t\tCHANNELS 3 Zrotation Xrotation "
      "Yrotation\n"
      "\t\tEnd Site\n\t\t{\n\t\t\tOFFSET 0.000000 -40.320000 0.000000\n\t\t}\n\t}\n";
  EXPECT_EQ(out.compare(0, expectedHead.size(), expectedHead), 0) << out;
  EXPECT_EQ(out.find("cam"), std::string::npos);
  EXPECT_EQ(out.find("BODY"), std::string::npos);
  EXPECT_NE(out.find("MOTION\nFrames:     2\nFrame Time: 0.033333\n"), std::string::npos);
  // Each frame: hip position (y from the lowest end point), its angles,
  // then the shins' angles.
  EXPECT_NE(out.find("0.000000 72.000000 0.000000 0.000000 0.000000 0.000000 15.000000 0.000000 0.000000 0.000000 "
                     "0.000000 0.000000 \n"),
            std::string::npos)
      << out;
}

TEST_F(BVHScene, NoFrameRateWritesTheDefaultFrameTime) {
  scene.fMovie->SetNumbFrames(1);
  scene.fMovie->fFramesPerSecond = 0;
  const std::string out = Export(1);
  const size_t at = out.find("MOTION\nFrames:     1\nFrame Time: 0.033333\n");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin() + static_cast<long>(at), out.end(), '\n'), 4);
}

TEST_F(BVHScene, AllFiguresUnderAWorldRoot) {
  const std::string out = Export(2);
  const std::string head =
      "HIERARCHY\nROOT WORLD_ROOT\n{\n\tOFFSET\n\t0 0 0\n\tCHANNELS 3 Xposition Yposition Zposition\n\tJOINT BODY:1\n";
  EXPECT_EQ(out.compare(0, head.size(), head), 0) << out;
  EXPECT_EQ(out.find("GROUND"), std::string::npos);
  EXPECT_NE(out.find("CHANNELS 9 Xposition Yposition Zposition"), std::string::npos);
  const size_t motion = out.find("Frame Time: 0.033333\n");
  ASSERT_NE(motion, std::string::npos);
  const std::string frames = out.substr(motion + strlen("Frame Time: 0.033333\n"));
  EXPECT_EQ(frames.compare(0, 6, "0 0 0 "), 0);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), '\n'), 2);
}

}  // namespace
