// Library files read into an open scene: prop naming and selection, figure
// reads with their flags and failures, hair attached to the head; the name
// rules of poses and trailing numbers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "DESceneLibraries.h"
#include "DEngineTestSupport.h"
#include "MEM.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

TEST(LibraryNames, TrailingNumbersAreRemoved) {
  struct Case {
    const char* name;
    const char* stripped;
  } cases[] = {{"Box_2", "Box"},    {"Box 12", "Box"}, {"Box_2a", "Box_2a"}, {"_5", "_5"},
               {"Box_", "Box_"},    {"Box", "Box"},    {"a_b_3", "a_b"},     {"Chair 3", "Chair"},
               {"x 1 y", "x 1 y"}, {"", ""}};
  for (const Case& c : cases) EXPECT_STREQ(RemoveStringNumber(c.name).c_str(), c.stripped) << c.name;
  EXPECT_STREQ(RemoveStringNumber(nullptr).c_str(), "");
}

TEST(LibraryNames, PoseFileNames) {
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {{"Walk", "Walk.dv2"}, {"Walk.d2v", "Walk.d2v"}, {"Walk.DV2", "Walk.DV2"}, {"Walk.txt", "Walk.txt.dv2"}};
  for (const Case& c : cases) EXPECT_STREQ(BuildPoseSetName(c.name, nullptr, true).c_str(), c.file) << c.name;
  // Without string resources the library prefix is empty.
  EXPECT_STREQ(BuildPoseSetName("Run", "Moves", false).c_str(), "Moves:Run.dv2");
  EXPECT_STREQ(BuildPoseSetName("Run", nullptr, false).c_str(), "Run.dv2");
  const std::string temp = BuildPoseSetName(nullptr, nullptr, true).c_str();
  EXPECT_NE(temp.find("/_DRAVO_TMP_.dv2"), std::string::npos);
}

// A scene with its own geometry cache and a folder for library files.
struct LibraryScene : ::testing::Test {
  LibraryScene() : owned(new DEScene(nullptr, DEScene::NewMovie, nullptr)), scene(*owned) {
    gIOFlags = 0;
    gIOFlags2 = 0;
    saved = gGeomHandler;
    gGeomHandler = &handler;
    gSelectedActor = nullptr;
  }
  ~LibraryScene() override {
    owned.reset();
    gIOFlags = 0;
    gIOFlags2 = 0;
    gGeomHandler = saved;
    gSelectedActor = nullptr;
  }
  std::string Write(const char* name, const std::string& text) {
    const std::string path = folder.Path() + "/" + name;
    EXPECT_TRUE(testsupport::WriteBytes(path, text));
    return path;
  }
  std::string FigureFile() {
    Write("figure_hcb.obj", testsupport::ReadBytes(kData + "figure_hcb.obj"));
    return Write("figure.dv3", testsupport::ReadBytes(kData + "figure_hcb.dv3"));
  }
  DEGeomHandler* saved;
  DEGeomHandler handler;
  std::unique_ptr<DEScene> owned;
  DEScene& scene;
  testsupport::TempFolder folder;
};

TEST_F(LibraryScene, PropsArriveNumberedOneAndSelected) {
  std::string path = Write("props.dv3",
                           "{\nversion\n{\nnumber 4.0\n}\nprop chair\n{\nname Chair 3\n}\n"
                           "prop lamp\n{\nname Lamp\n}\n}\n");
  EXPECT_EQ(scene.ReadPropLibraryFile(&path[0], 0), 0);
  DEActor3D* chair = scene.GetActorByInternalName("chair");
  DEActor3D* lamp = scene.GetActorByInternalName("lamp");
  ASSERT_TRUE(chair && lamp);
  EXPECT_STREQ(chair->GetName(), "Chair_1");
  EXPECT_STREQ(lamp->GetName(), "Lamp_1");
  EXPECT_TRUE(lamp->Flags() & DEActor3D::kFlagOwnMaterials);
  EXPECT_EQ(scene.ItsCurrentActor(), lamp);
  EXPECT_EQ(gIOFlags, static_cast<int64_t>(0xFFFFFFFF80000020ULL));
  // Props that were there before keep their names.
  path = Write("more.dv3", "{\nversion\n{\nnumber 4.0\n}\nprop stool\n{\nname Stool 7\n}\n}\n");
  EXPECT_EQ(scene.ReadPropLibraryFile(&path[0], 0), 0);
  EXPECT_STREQ(chair->GetName(), "Chair_1");
  EXPECT_STREQ(scene.GetActorByInternalName("stool")->GetName(), "Stool_1");
  std::string missing = folder.Path() + "/missing.dv3";
  EXPECT_EQ(scene.ReadPropLibraryFile(&missing[0], 0), 1);
}

TEST_F(LibraryScene, FigureReadRestoresFrameAndFlags) {
  scene.fMovie->SetNumbFrames(30);
  scene.fMovie->GoToFrame(12);
  std::string path = FigureFile();
  EXPECT_EQ(scene.ReadFigureLibraryFile(&path[0], false, 0, 1, false, nullptr), 0);
  ASSERT_NE(scene.CurrentFigure(), nullptr);
  EXPECT_NE(scene.CurrentFigure()->FindBodyPartByInternalName("head:1"), nullptr);
  EXPECT_EQ(gIOFlags, 33);
  EXPECT_EQ(gIOFlags2 & 0x80, 0);
  EXPECT_EQ(gWarnPreDravo5, 0);
  EXPECT_FLOAT_EQ(scene.fMovie->GetCurrentFrame(), 12.0f);
  EXPECT_EQ(scene.fSetupFigure, nullptr);
}

TEST_F(LibraryScene, SetupFigureReadBecomesTheSetupFigure) {
  std::string path = FigureFile();
  EXPECT_EQ(scene.ReadFigureLibraryFile(&path[0], true, 0, 1, false, nullptr), 0);
  ASSERT_NE(scene.CurrentFigure(), nullptr);
  EXPECT_EQ(scene.fSetupFigure, scene.CurrentFigure());
}

TEST_F(LibraryScene, FailedFigureReadKeepsTheFigureThatWasCurrent) {
  ASSERT_EQ(scene.NewFigure(), 1);
  DEFigure* before = scene.CurrentFigure();
  std::string missing = folder.Path() + "/nothing.dv3";
  gMemAllocFailed = 1;
  EXPECT_EQ(scene.ReadFigureLibraryFile(&missing[0], false, 0, 1, false, nullptr), 1);
  gMemAllocFailed = 0;
  EXPECT_EQ(scene.CurrentFigure(), before);
  EXPECT_EQ(scene.NumFigures(), 1);
  EXPECT_EQ(gWarnPreDravo5, 0);
  EXPECT_EQ(scene.ChangeCurrentFigureViaLibraryFile("x", true, true, true, true, true), -1);
  // A read that ran out of memory without making a figure deletes none.
  std::string props = Write("props.dv3", "{\nversion\n{\nnumber 4.0\n}\nprop chair\n{\nname Chair\n}\n}\n");
  gMemAllocFailed = 1;
  scene.ReadFigureLibraryFile(&props[0], false, 0, 1, false, nullptr);
  gMemAllocFailed = 0;
  EXPECT_EQ(scene.CurrentFigure(), before);
  EXPECT_EQ(scene.NumFigures(), 1);
}

TEST_F(LibraryScene, HairPropGoesOnTheHead) {
  std::string path = FigureFile();
  ASSERT_EQ(scene.ReadFigureLibraryFile(&path[0], false, 0, 1, false, nullptr), 0);
  DEActor3D* head = scene.GetActorByInternalName("head");
  ASSERT_NE(head, nullptr);
  Write("hair.dv3", "{\nversion\n{\nnumber 4.0\n}\nprop longHair\n{\nname Long Hair 2\n}\n}\n");
  std::string file = "hair.dv3";
  std::string where = folder.Path();
  EXPECT_EQ(scene.ReadHairSet(&(where + "/" + file)[0], nullptr, 1), 1);
  DEActor3D* hair = scene.GetActorByInternalName("figureHair");
  ASSERT_NE(hair, nullptr);
  EXPECT_STREQ(hair->GetName(), "Long Hair");
  EXPECT_EQ(hair->Parent(), head);
  EXPECT_EQ(scene.ItsCurrentActor(), hair);
  EXPECT_EQ(DESceneObject::msObjectCreatedFunc, nullptr);
  // A file without props makes nothing to attach.
  Write("empty.dv3", "{\nversion\n{\nnumber 4.0\n}\n}\n");
  EXPECT_EQ(scene.ReadHairSet(&(where + "/empty.dv3")[0], nullptr, 1), 1);
}

TEST(LibraryHooks, CreatedPropsAreCollectedAndHooksChain) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  static int chained = 0;
  chained = 0;
  DECreatedPropsRecord record;
  record.fPreviousHook = [](DESceneObject*, void* data) { chained += *static_cast<int*>(data); };
  int step = 2;
  record.fPreviousData = &step;
  std::unique_ptr<DESceneObject> prop(DEScene::CreateObject(DESceneObject::kProp, &scene, nullptr));
  std::unique_ptr<DESceneObject> control(DEScene::CreateObject(DESceneObject::kControlProp, &scene, nullptr));
  std::unique_ptr<DESceneObject> camera(DEScene::CreateObject(DESceneObject::kCamera, &scene, nullptr));
  rememberLastCreatedProp(prop.get(), &record);
  rememberLastCreatedProp(control.get(), &record);
  rememberLastCreatedProp(camera.get(), &record);
  rememberLastCreatedProp(prop.get(), nullptr);
  ASSERT_EQ(record.fCreated.size(), 1u);
  EXPECT_EQ(record.fCreated[0], prop.get());
  EXPECT_EQ(chained, 6);
  EXPECT_TRUE(simpleActor(prop.get()));
  EXPECT_FALSE(simpleActor(camera.get()));
  EXPECT_FALSE(simpleActor(nullptr));
}

}  // namespace
