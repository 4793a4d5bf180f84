// Writing whole scenes: the document frame, the round trip through the
// reader, saving that never costs the old file, and the blocks the writer
// adds (actor, figure, doc, animation layers and sets).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEAnimSet.h"
#include "DECamera.h"
#include "DECameraBlock.h"
#include "DECameraPort.h"
#include "DELight.h"
#include "DEAnimationLayerManager.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEDocBlock.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEMiscParms.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "FileScene.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

// A scene of its own with the geometry handler the reader needs.
struct WriterScene {
  WriterScene() : owned(new DEScene(nullptr, DEScene::NewMovie, nullptr)), scene(*owned) {
    gIOFlags = 0;
    gIOFlags2 = 0;
    saved = gGeomHandler;
    gGeomHandler = &handler;
  }
  ~WriterScene() {
    owned.reset();
    gIOFlags = 0;
    gGeomHandler = saved;
  }
  int Read(const std::string& path) { return scene.ReadScript(path.c_str(), 0, nullptr, 1, 0, 1); }
  DEGeomHandler* saved;
  DEGeomHandler handler;
  std::unique_ptr<DEScene> owned;
  DEScene& scene;
};

std::string Save(DEScene& scene, const std::string& path) {
  std::string error;
  EXPECT_TRUE(DESaveSceneFile(&scene, path.c_str(), false, &error)) << error;
  return testsupport::ReadBytes(path);
}

// Copies a fixture next to its geometry files in folder ("@FOLDER@" in it
// becomes the folder).
std::string CopyFixture(const testsupport::TempFolder& folder, const char* name) {
  for (const char* file : {"figure_bend.obj", "figure_hcb.obj", "prop_quad.obj", "material_quad.obj", "rib_quads.obj"})
    testsupport::WriteBytes(folder.Path() + "/" + file, testsupport::ReadBytes(kData + file));
  const std::string path = folder.Path() + "/" + name;
  std::string text = testsupport::ReadBytes(kData + name);
  for (size_t at; (at = text.find("@FOLDER@")) != std::string::npos;) text.replace(at, 8, folder.Path());
  testsupport::WriteBytes(path, text);
  return path;
}

size_t FilesIn(const std::string& folder) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    (void)e;
    ++n;
  }
  return n;
}

}  // namespace

TEST(SceneDocument, StartsWithTheVersionBlockAndEndsWithTheOffset) {
  testsupport::TempFolder folder;
  WriterScene s;
  const std::string text = Save(s.scene, folder.Path() + "/empty.dv3");
  EXPECT_EQ(text.rfind("{\n\nversion\n\t{\n\tnumber 11\n\tbuild 818\n\t}\n", 0), 0u) << text;
  const std::string tail = "setGeomHandlerOffset 0 0.3487 0\n}\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  WriterScene again;
  gGeomHandlerOffset[1] = 0.0f;
  ASSERT_EQ(again.Read(folder.Path() + "/empty.dv3"), 0);
  EXPECT_FLOAT_EQ(gFileVersion, 11.0f);
  EXPECT_EQ(gFileBuildNumber, 818);
  EXPECT_FLOAT_EQ(gGeomHandlerOffset[0], 0.0f);
  EXPECT_FLOAT_EQ(gGeomHandlerOffset[1], 0.3487f);
  EXPECT_FLOAT_EQ(gGeomHandlerOffset[2], 0.0f);
}

// An offset with a coordinate past the float range is refused and the one
// before it kept: every geometry taken afterwards would keep it, and save
// it as "inf", which reads back as no number.
TEST(SceneDocument, AnOffsetPastTheFloatRangeKeepsTheOneBefore) {
  testsupport::TempFolder folder;
  for (const char* bad : {"1e39 0 0", "0 -1e39 0", "0 0 1e400"}) {
    SCOPED_TRACE(bad);
    const std::string path = folder.Path() + "/offset.dv3";
    ASSERT_TRUE(testsupport::WriteBytes(
        path, std::string("{\nsetGeomHandlerOffset 0.25 0.5 0.75\nsetGeomHandlerOffset ") + bad + "\n}\n"));
    WriterScene s;
    ASSERT_EQ(s.Read(path), 0);
    EXPECT_FLOAT_EQ(gGeomHandlerOffset[0], 0.25f);
    EXPECT_FLOAT_EQ(gGeomHandlerOffset[1], 0.5f);
    EXPECT_FLOAT_EQ(gGeomHandlerOffset[2], 0.75f);
  }
  gGeomHandlerOffset[0] = 0.0f;
  gGeomHandlerOffset[1] = 0.3487f;
  gGeomHandlerOffset[2] = 0.0f;
}

TEST(SceneDocument, ReadWriteReadGivesTheSameSceneAndTheSameText) {
  testsupport::TempFolder folder;
  const std::string source = CopyFixture(folder, "writer_scene.dv3");
  std::string first;
  {
    WriterScene s;
    ASSERT_EQ(s.Read(source), 0);
    first = Save(s.scene, folder.Path() + "/first.dv3");
  }
  WriterScene s;
  ASSERT_EQ(s.Read(folder.Path() + "/first.dv3"), 0);
  const std::string second = Save(s.scene, folder.Path() + "/second.dv3");
  EXPECT_EQ(first, second);

  // The scene read back is the scene that was written.
  DEFigure* figure = s.scene.CurrentFigure();
  ASSERT_NE(figure, nullptr);
  EXPECT_STREQ(figure->GetName(), "Bender");
  DEActor3D* chest = figure->FindBodyPartByInternalName("chest:1");
  ASSERT_NE(chest, nullptr);
  EXPECT_EQ(chest->Parent(), figure->FindBodyPartByInternalName("hip:1"));
  EXPECT_STREQ(chest->CustomData("note").c_str(), "some text");
  DEActor3D* hip = figure->FindBodyPartByInternalName("hip:1");
  DEInterp* keys = hip->FindParmByInternalName("xRotate")->Interp();
  ASSERT_EQ(keys->GetNumbKeys(), 3);
  EXPECT_EQ(keys->GetKey(1).frame, 10);
  EXPECT_FLOAT_EQ(keys->GetKey(1).value, 25.0f);
  EXPECT_TRUE(keys->GetKey(1).flags & kKeyLinear);
  DEActor3D* box = s.scene.GetActorByInternalName("box");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->IsA(DESceneObject::kPropKind));
  EXPECT_STREQ(box->GetName(), "Box");
  EXPECT_FALSE(box->Flags() & DEActor3D::kFlagCastsShadows);
  EXPECT_EQ(box->DisplayStyleValue(), 15);
  EXPECT_FLOAT_EQ(box->Origin()[0], 0.5f);
  ASSERT_EQ(s.scene.NumLights(), 1);
  DELight* light = s.scene.GetLight(0);
  EXPECT_STREQ(light->GetName(), "Key Light");
  DEParm* intensity = light->FindParmByInternalName("KdIntensity");
  ASSERT_NE(intensity, nullptr);
  EXPECT_EQ(intensity->Interp()->GetNumbKeys(), 2);
  DECamera* camera = dynamic_cast<DECamera*>(s.scene.GetActorByInternalName("MAIN_CAMERA"));
  ASSERT_NE(camera, nullptr);
  EXPECT_STREQ(camera->GetName(), "Main Camera");
  EXPECT_EQ(camera->CameraModel(), 0x12);
  EXPECT_TRUE(camera->RememberUndo());
  EXPECT_FLOAT_EQ(camera->Origin()[2], 5.0f);
  EXPECT_EQ(s.scene.fStandardCams[DEScene::kCamMain], camera);
  EXPECT_EQ(s.scene.fCurrentCamera, camera);
  EXPECT_EQ(s.scene.MainPort()->Camera(), camera);
  EXPECT_EQ(s.scene.LayoutPort(1)->Camera(), camera);
  DEAnimationLayerManager* layers = s.scene.AnimationLayerManager();
  ASSERT_EQ(layers->NumLayers(), 2);
  DEAnimationLayer* walk = layers->LayerAt(0);
  EXPECT_STREQ(walk->Name(), "Walk Layer");
  EXPECT_EQ(walk->StartFrame(), 5);
  EXPECT_EQ(walk->Length(), 20);
  EXPECT_EQ(walk->GetEditType(), DEAnimationLayer::kAdd);
  EXPECT_EQ(walk->PreBlendFrames(), 3);
  EXPECT_EQ(walk->PostBlendFrames(), 2);
  EXPECT_FALSE(layers->LayerAt(1)->IsOn());
  // The hip's rotation keys in the walk layer, relative to its start.
  DELayerInterp* layered = hip->FindParmByInternalName("xRotate")->FindLayerInterp(walk);
  ASSERT_NE(layered, nullptr);
  ASSERT_EQ(layered->GetNumbKeys(), 2);
  EXPECT_EQ(layered->GetKey(1).frame, 10);
  EXPECT_FLOAT_EQ(layered->GetKey(1).value, 6.0f);
  EXPECT_FLOAT_EQ(layered->GetKey(1).deltaValue, 6.0f);
  EXPECT_FLOAT_EQ(layered->GetKey(1).fullValue, 31.0f);
  EXPECT_FLOAT_EQ(layered->GetKey(1).slack, 0.5f);
  EXPECT_EQ(layers->CurrentLayer(), nullptr);  // the keys block put the current layer back
  // The add layer lays its curve over the rotation inside its range.
  gMovie = s.scene.fMovie;
  s.scene.fMovie->SetCurrentFrame(15, false, false, false);
  float v = 0.0f;
  hip->FindParmByInternalName("xRotate")->SetUseCache(false);
  hip->FindParmByInternalName("xRotate")->GetValue(&v);
  EXPECT_FLOAT_EQ(v, 10.0f + 6.0f);
  ASSERT_EQ(s.scene.NumAnimSets(), 1);
  DEAnimSet* set = s.scene.AnimSetAt(0);
  char clamp[16] = "";
  EXPECT_TRUE(set->GetAttribute("Clamp", clamp));
  EXPECT_STREQ(clamp, "1");
  EXPECT_EQ(set->NumEntries(), 2);
  EXPECT_EQ(gForegroundColor[0], 65535);
  EXPECT_EQ(gForegroundColor[1], 32767);
  EXPECT_EQ(gForegroundColor[2], 0);
  EXPECT_EQ(s.scene.fAOSamples, 16);
  EXPECT_FLOAT_EQ(s.scene.fAODistance, 2.5f);
  EXPECT_EQ(s.scene.fProductionFrame, 1);
  EXPECT_STREQ(s.scene.fStartupScriptPath.c_str(), "scripts/start.py");
  EXPECT_STREQ(s.scene.fStartupScriptArgs.c_str(), "-quiet");
  ASSERT_EQ(s.scene.NumCategories(), 1);
  EXPECT_STREQ(s.scene.CategoryAt(0).name.c_str(), "Walk cycle");
}

// Every scene fixture of the reader's tests: its first and second saves are
// the same text.
TEST(SceneDocument, FixturesWriteTheSameTextTwice) {
  for (const char* name :
       {"figure_hcb.dv3", "figure_bend.dv3", "textured_prop.dv3", "writer_actor.dv3", "environment.dv3"}) {
    testsupport::TempFolder folder;
    const std::string source = CopyFixture(folder, name);
    std::string first;
    {
      WriterScene s;
      ASSERT_EQ(s.Read(source), 0) << name;
      first = Save(s.scene, folder.Path() + "/first.dv3");
    }
    WriterScene s;
    ASSERT_EQ(s.Read(folder.Path() + "/first.dv3"), 0) << name;
    EXPECT_EQ(Save(s.scene, folder.Path() + "/second.dv3"), first) << name;
  }
}

TEST(SceneDocument, ColourComponentsKeepTheirStep) {
  testsupport::TempFolder folder;
  const std::string path = folder.Path() + "/colour.dv3";
  testsupport::WriteBytes(path, "{\ndoc\n\t{\n\tfgColor 1 0.5 0\n\t}\n}\n");
  WriterScene s;
  ASSERT_EQ(s.Read(path), 0);
  EXPECT_EQ(gForegroundColor[1], 32767);
  const std::string text = Save(s.scene, folder.Path() + "/out.dv3");
  EXPECT_NE(text.find("\tfgColor\t\t1 0.499992 0 \n"), std::string::npos);
}

// Two lights of which only one is added to the scene; a prop rides on the
// other and a camera aims at it. The light left out was once left out of
// the save as well, while the prop's "parent" and the camera's target still
// named it: the next read lost the light with its settings, the prop fell
// back to the universe and the camera aimed at nothing.
TEST(SceneDocument, ALightNotAddedToTheSceneIsKeptWithWhatRefersToIt) {
  const std::string text =
      "{\nversion\n\t{\n\tnumber 4.5\n\t}\n"
      "light LIGHT_A\n\t{\n\tlightType 0\n\tname Key\n\ton\n\tlightOn 1\n\tshadowSamples 3\n\t}\n"
      "light LIGHT_B\n\t{\n\tlightType 1\n\tname Rim\n\ton\n\tlightOn 1\n\tshadowSamples 7\n\t}\n"
      "prop Rig\n\t{\n\tname Rig\n\ton\n\tparent LIGHT_B\n\t}\n"
      "camera Cam\n\t{\n\tname Cam\n\ton\n\tchannels\n\t\t{\n\t\tpointAtParm PointAt\n\t\t\t{\n"
      "\t\t\tname PointAt\n\t\t\tpointAtTarget LIGHT_B\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 1\n\t\t\t\t}\n"
      "\t\t\t}\n\t\t}\n\t}\n"
      "doc\n\t{\n\taddActor Rig\n\taddCamera Cam\n\taddLight LIGHT_A\n\tuseCamera Cam\n\t}\n}\n";
  FileScene first;
  ASSERT_EQ(first.Read(text), 0);
  const std::string saved = first.Save("saved.dv3");
  FileScene again;
  ASSERT_EQ(again.Read(saved), 0);
  DEScene& scene = again.scene;
  ASSERT_EQ(scene.NumUnplacedActors(), 1);
  DELight* rim = dynamic_cast<DELight*>(scene.UnplacedActorAt(0));
  ASSERT_NE(rim, nullptr);
  EXPECT_STREQ(rim->GetInternalName(), "LIGHT_B");
  EXPECT_STREQ(rim->GetName(), "Rim");
  EXPECT_EQ(rim->ShadowSettings().samples, 7);
  // It is still not one of the scene's lights; the other one is.
  ASSERT_NE(scene.fLights, nullptr);
  EXPECT_FALSE(scene.fLights->Includes(rim));
  DELight* key = dynamic_cast<DELight*>(scene.GetActorByInternalName("LIGHT_A"));
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(scene.fLights->Includes(key));
  EXPECT_EQ(key->ShadowSettings().samples, 3);
  EXPECT_EQ(saved.find("addLight LIGHT_B"), std::string::npos);

  DEActor3D* rig = scene.GetActorByInternalName("Rig");
  ASSERT_NE(rig, nullptr);
  EXPECT_EQ(rig->Parent(), rim);
  DEActor3D* cam = scene.GetActorByInternalName("Cam");
  ASSERT_NE(cam, nullptr);
  DETargetHolderParm* aim = dynamic_cast<DETargetHolderParm*>(cam->FindParmByInternalName("PointAt"));
  ASSERT_NE(aim, nullptr);
  EXPECT_EQ(aim->TargetActor(), rim);
  // A further read and save keep it all as it is.
  const std::string twice = again.Save("again.dv3");
  FileScene third;
  ASSERT_EQ(third.Read(twice), 0);
  EXPECT_EQ(third.Save("third.dv3"), twice);
}

// Saving replaces the file only when the whole document was written.
class FailedSave : public ::testing::Test {
 protected:
  void SetUp() override {
    path = folder.Path() + "/scene.dv3";
    ASSERT_TRUE(testsupport::WriteBytes(path, "old contents\n"));
    ASSERT_EQ(s.Read(CopyFixture(folder, "writer_scene.dv3")), 0);
    std::filesystem::remove(folder.Path() + "/writer_scene.dv3");
  }
  // Saves the scene under `name` while files may grow to 2 KiB only: the
  // document is longer, so the write fails part-way, as on a full disk.
  bool SaveWithSmallFiles(const std::string& name, std::string* error) {
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 2048;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool ok = DESaveSceneFile(&s.scene, name.c_str(), false, error);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    return ok;
  }
  testsupport::TempFolder folder;
  WriterScene s;
  std::string path;
};

TEST_F(FailedSave, AWriteFailingPartWayKeepsTheOldFile) {
  const size_t before = FilesIn(folder.Path());
  std::string error;
  const bool ok = SaveWithSmallFiles(path, &error);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(testsupport::ReadBytes(path), "old contents\n");
  EXPECT_EQ(FilesIn(folder.Path()), before);  // no temporary file stays
  // The same save without the limit replaces the file.
  EXPECT_TRUE(DESaveSceneFile(&s.scene, path.c_str(), false, &error)) << error;
  EXPECT_EQ(testsupport::ReadBytes(path).rfind("{\n\nversion", 0), 0u);
  EXPECT_EQ(FilesIn(folder.Path()), before);
}

// A name that is a symbolic link (directly, relative, or through a second
// link) saves into the file the link names; the links stay links. A save
// through the link that fails part-way leaves that file as it was.
TEST_F(FailedSave, ALinkedNameSavesIntoTheFileItNamesAndTheLinkStays) {
  std::filesystem::create_directory(folder.Path() + "/kept");
  const std::string real = folder.Path() + "/kept/real.dv3";
  ASSERT_TRUE(testsupport::WriteBytes(real, "old contents\n"));
  const std::string link = folder.Path() + "/link.dv3", second = folder.Path() + "/second.dv3";
  std::filesystem::create_symlink("kept/real.dv3", link);
  std::filesystem::create_symlink(link, second);

  std::string error;
  const bool limited = SaveWithSmallFiles(second, &error);
  EXPECT_FALSE(limited);
  EXPECT_EQ(testsupport::ReadBytes(real), "old contents\n");

  for (const std::string& name : {link, second}) {
    ASSERT_TRUE(testsupport::WriteBytes(real, "old contents\n"));
    EXPECT_TRUE(DESaveSceneFile(&s.scene, name.c_str(), false, &error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << name;
    EXPECT_TRUE(std::filesystem::is_symlink(second)) << name;
    EXPECT_NE(testsupport::ReadBytes(real).find("\nfigure \n\t{\n\tname    Bender\n"), std::string::npos) << name;
  }
  // The library files take the same way: a camera set saved under the link.
  ASSERT_TRUE(testsupport::WriteBytes(real, "old contents\n"));
  EXPECT_TRUE(WriteCameraSet(&s.scene, link.c_str(), nullptr, false, false, true));
  gIOFlags = 0;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_NE(testsupport::ReadBytes(real).find("\ndoc\n\t{\n"), std::string::npos);
  EXPECT_EQ(FilesIn(folder.Path() + "/kept"), 1u);  // no temporary file stays
}

TEST_F(FailedSave, NoTemporaryFileMeansNoSave) {
  std::string error;
  EXPECT_FALSE(DESaveSceneFile(&s.scene, (folder.Path() + "/missing/scene.dv3").c_str(), false, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(testsupport::PathExists(folder.Path() + "/missing"));
  // A folder where the file should be is not replaced.
  std::filesystem::create_directory(folder.Path() + "/taken.dv3");
  EXPECT_FALSE(DESaveSceneFile(&s.scene, (folder.Path() + "/taken.dv3").c_str(), false, &error));
  EXPECT_TRUE(std::filesystem::is_directory(folder.Path() + "/taken.dv3"));
}

TEST_F(FailedSave, CompressedSaveReadsBack) {
  std::string error;
  ASSERT_TRUE(DESaveSceneFile(&s.scene, path.c_str(), true, &error)) << error;
  const std::string bytes = testsupport::ReadBytes(path);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1f);  // gzip
  WriterScene again;
  ASSERT_EQ(again.Read(path), 0);
  ASSERT_NE(again.scene.CurrentFigure(), nullptr);
  EXPECT_STREQ(again.scene.CurrentFigure()->GetName(), "Bender");
}

TEST_F(FailedSave, RescueWritesTheCurrentScene) {
  DEScene* previous = DEScene::msCurrentScene;
  DEScene::msCurrentScene = &s.scene;
  RescueDravoDoc(path.c_str());
  DEScene::msCurrentScene = previous;
  EXPECT_NE(testsupport::ReadBytes(path).find("\nfigure \n\t{\n\tname    Bender\n"), std::string::npos);
}

// A scene save keeps every key of every channel at its own frame, whatever
// frame range an earlier set write left behind and whatever frame is
// current: two actors of a channel of the same name, keyed on either side of
// that range and inside it, read back with all their keys.
TEST(SceneDocument, ASceneSaveKeepsKeysOutsideAnyFrameRange) {
  testsupport::TempFolder folder;
  const std::string path = folder.Path() + "/keyed.dv3";
  ASSERT_TRUE(testsupport::WriteBytes(
      path, "{\nmovieInfo\n{\nnumFrames 60\n}\n"
            "actor crane\n{\nchannels\n{\ntranslateX lift\n{\nkeys\n{\nk 2 1\nk 12 3\nk 40 5\n}\n}\n}\n}\n"
            "actor hoist\n{\nchannels\n{\ntranslateX lift\n{\nkeys\n{\nk 5 -1\nk 15 -3\nk 55 -5\n}\n}\n}\n}\n}\n"));
  const struct {
    const char* actor;
    std::vector<std::pair<int, float>> keys;
  } actors[] = {{"crane", {{2, 1.0f}, {12, 3.0f}, {40, 5.0f}}}, {"hoist", {{5, -1.0f}, {15, -3.0f}, {55, -5.0f}}}};
  WriterScene first;
  ASSERT_EQ(first.Read(path), 0);
  first.scene.fMovie->SetCurrentFrame(14, false, false, false);
  gIOStartFrame = 10;
  gIOEndFrame = 20;
  const std::string saved = folder.Path() + "/saved.dv3";
  Save(first.scene, saved);
  gIOStartFrame = 0;
  gIOEndFrame = 0;
  WriterScene second;
  ASSERT_EQ(second.Read(saved), 0);
  for (const auto& a : actors) {
    SCOPED_TRACE(a.actor);
    DEActor3D* actor = second.scene.GetActorByInternalName(a.actor);
    ASSERT_NE(actor, nullptr);
    DEInterp* curve = actor->FindParmByInternalName("lift")->Interp();
    for (const auto& [frame, value] : a.keys) {
      const int i = curve->FindKeyIndex(frame);
      ASSERT_GE(i, 0) << frame;
      EXPECT_FLOAT_EQ(curve->GetKey(i).value, value) << frame;
    }
  }
}
