// Library reads made through their undo records that fail part-way (a file
// cut short, its compressed data or its check damaged): the record names no
// actor the read took away again, and undo and redo leave the scene's own
// lights as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BFile.h"
#include "DEActor3D.h"
#include "DECamera.h"
#include "DECameraBlock.h"
#include "DEFigure.h"
#include "DEInterp.h"
#include "DELibraryUndoData.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "FileScene.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

// A scene holding two props, two cameras and two lights of its own (read
// from library_undo_scene.dv3), with undo files in a folder of the test.
struct UndoScene : FileScene {
  UndoScene() {
    EXPECT_EQ(Read(testsupport::ReadBytes(kData + "library_undo_scene.dv3")), 0);
    if (scene.fMovie) scene.fMovie->SetNumbFrames(30);
  }
  ~UndoScene() { gSelectedActor = nullptr; }
  DELight* Light(const char* name) {
    for (long i = 0; i < scene.NumLights(); ++i)
      if (strcmp(scene.GetLight(i)->GetInternalName(), name) == 0) return scene.GetLight(i);
    return nullptr;
  }
  DEActor3D* Actor(const char* name) { return scene.GetNonFigureActorByInternalName(name); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = folder.Path() + "/" + name;
    EXPECT_TRUE(testsupport::WriteBytes(path, bytes));
    return path;
  }
  testsupport::TempFolderAsTmpdir temp;
};

// The text whole, compressed and damaged or cut in the ways a library file
// arrives broken, and plain and cut short.
std::vector<testsupport::GzipForm> FormsOf(const std::string& text) {
  testsupport::TempFolder folder;
  const std::string gz = folder.Path() + "/packed.gz";
  {
    std::unique_ptr<BFile> out(BFile::OpenFile(gz.c_str(), BFile::kOpenWrite, true));
    EXPECT_TRUE(out && out->printf("%s", text.c_str()) && out->Close());
  }
  std::vector<testsupport::GzipForm> forms = testsupport::GzipFormsOf(testsupport::ReadBytes(gz), text);
  forms.push_back({"plain text cut short", text.substr(0, text.size() * 2 / 3), true});
  return forms;
}

// The set a source scene of library_undo_set.dv3 writes.
template <class Write>
std::string SetText(const char* name, Write write) {
  FileScene source;
  EXPECT_EQ(source.Read(testsupport::ReadBytes(kData + "library_undo_set.dv3")), 0);
  const std::string path = source.folder.Path() + "/" + name;
  EXPECT_TRUE(write(source.scene, path));
  return testsupport::ReadBytes(path);
}

// Counts the scene objects deleted while it is the deletion hook.
struct DeletionCount {
  DeletionCount()
      : savedHook(DESceneObject::msObjectDeletedFunc), savedData(DESceneObject::msObjectDeletedFuncCustomData) {
    DESceneObject::msObjectDeletedFunc = [](DESceneObject*, void* data) { ++static_cast<DeletionCount*>(data)->count; };
    DESceneObject::msObjectDeletedFuncCustomData = this;
  }
  ~DeletionCount() {
    DESceneObject::msObjectDeletedFunc = savedHook;
    DESceneObject::msObjectDeletedFuncCustomData = savedData;
  }
  DeletionCount(const DeletionCount&) = delete;
  DeletionCount& operator=(const DeletionCount&) = delete;
  int count = 0;
  DESceneObject::ObjectHookFunc savedHook;
  void* savedData;
};

// A light set of two lights with depth cameras of their own, read through
// the record in the replacing mode. Before, the read deleted the lights and
// cameras it had made, which the record had been told of as they were made
// and then named from freed memory.
TEST(LibraryLightUndo, AFailedSetLeavesTheScenesLightsThroughUndoAndRedo) {
  const std::string text = SetText("set.li2", [](DEScene& scene, const std::string& path) {
    return WriteLightSet(&scene, path.c_str(), nullptr, false, true, true, true);
  });
  ASSERT_NE(text.find("light atticGlow"), std::string::npos);
  ASSERT_NE(text.find("camera HALL_CAM"), std::string::npos);
  int n = 0;
  // Forms of which the read made lights or cameras and deleted them again
  // (of the others nothing at all is read).
  int takenBack = 0;
  for (const testsupport::GzipForm& form : FormsOf(text)) {
    SCOPED_TRACE(form.what);
    UndoScene s;
    DELight* porch = s.Light("porchLamp");
    DELight* desk = s.Light("deskLamp");
    ASSERT_TRUE(porch && desk && porch->DepthCamera());
    ASSERT_EQ(s.scene.NumLights(), 2);
    const long actors = s.scene.NumActors();
    const std::string path = s.Write("set" + std::to_string(n++) + ".li2", form.bytes);
    DELibraryLightUndoData record(&s.scene, 12.0f, path.c_str(), 1);
    // The scene's own two lights as they were read, whichever objects
    // hold them now.
    const auto ownLights = [&](const char* when) {
      SCOPED_TRACE(when);
      EXPECT_EQ(s.scene.NumLights(), 2);
      DELight* p = s.Light("porchLamp");
      DELight* d = s.Light("deskLamp");
      ASSERT_TRUE(p && d);
      EXPECT_EQ(p->LightType(), DELight::kSpot);
      EXPECT_TRUE(p->IsLightOn());
      ASSERT_NE(p->DepthCamera(), nullptr);
      EXPECT_STREQ(p->DepthCamera()->GetInternalName(), "PORCH_CAM");
      EXPECT_EQ(d->LightType(), DELight::kPoint);
      EXPECT_FALSE(d->IsLightOn());
      EXPECT_EQ(d->AttenType(), 2);
      EXPECT_EQ(s.scene.NumActors(), actors);
      for (const char* theirs : {"hallGlow", "atticGlow", "HALL_CAM", "ATTIC_CAM"})
        EXPECT_EQ(s.Actor(theirs), nullptr) << theirs;
    };
    // A deletion hook of the caller's is still told of what the read
    // deletes, and is in place again afterwards.
    DeletionCount deletions;
    record.AddActors();
    EXPECT_EQ(DESceneObject::msObjectDeletedFuncCustomData, &deletions);
    if (!form.damaged) {
      EXPECT_NE(s.Light("atticGlow"), nullptr);
      EXPECT_EQ(s.Light("porchLamp"), nullptr);
      record.RemoveAddedActors();
      ownLights("the whole set undone");
      continue;
    }
    if (deletions.count > 0) ++takenBack;
    EXPECT_EQ(record.ActorTags().GetCount(), 0) << "the record names no light the read took away";
    EXPECT_EQ(s.Light("porchLamp"), porch);
    EXPECT_EQ(s.Light("deskLamp"), desk);
    ownLights("after the failed read");
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      record.RemoveAddedActors();
      ownLights("undone");
      record.AddActors();
      ownLights("redone");
    }
  }
  EXPECT_GE(takenBack, 3);
}

}  // namespace
