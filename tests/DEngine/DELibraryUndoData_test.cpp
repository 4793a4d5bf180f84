// Library reads made through their undo records that fail part-way (a file
// cut short, its compressed data or its check damaged): the record names no
// actor the read took away again, the read leaves none of its own, and undo
// and redo leave the scene's own lights, props, hair and cameras as they
// were.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "KeyedLightsScene.h"
#include "KeyedScene.h"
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

float Focal(DEActor3D* camera) {
  DEParm* p = camera ? camera->FindParmByInternalName("focal") : nullptr;
  float v = -1.0f;
  if (p) p->GetValue(&v);
  return v;
}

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

// A light set cut short or with its compressed data damaged, read through
// the record in each mode into a scene of two keyed lights: the read leaves
// the scene as it was, the selected light included, undo and redo leave it
// so too, and the set once whole is loaded and undone. Before, the record
// left no actor selected after the failed read, and its undo replaced the
// scene's lights by copies read back from its undo file, with other
// unkeyed values and no light selected.
TEST(LibraryLightUndo, AFailedSetLeavesTheKeysSelectionAndLightsThroughUndoAndRedo) {
  testsupport::TempFolderAsTmpdir undoFiles;
  testsupport::TempFolder folder;
  const std::string text = KeyedLightsScene::SetText(folder.Path() + "/plain.li2", false);
  const std::string packed = KeyedLightsScene::SetText(folder.Path() + "/packed.liz", true);
  const size_t secondDesk = text.find("\nlight deskLamp\n", text.find("\nlight deskLamp\n") + 1);
  ASSERT_NE(secondDesk, std::string::npos);
  std::string damaged = packed;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x10);
  const struct {
    const char* what;
    std::string bytes;
  } forms[] = {
      {"cut in the first light's channels", text.substr(0, text.find("ytran", secondDesk) + 5)},
      {"cut before its closing brace", text.substr(0, text.rfind('}'))},
      {"compressed, a byte damaged", damaged},
  };
  int n = 0;
  for (const auto& form : forms)
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(std::string(form.what) + ", mode " + std::to_string(mode));
      KeyedLightsScene s;
      ASSERT_TRUE(s.porch && s.desk);
      const std::string before = s.State();
      const std::string path = folder.Path() + "/undo" + std::to_string(n++) + ".li2";
      ASSERT_TRUE(testsupport::WriteBytes(path, form.bytes));
      DELibraryLightUndoData record(&s.scene, 5.0f, path.c_str(), mode);
      record.AddActors();
      EXPECT_EQ(s.State(), before) << "read";
      EXPECT_EQ(s.Light("porchLamp"), s.porch);
      EXPECT_EQ(record.ActorTags().GetCount(), 0);
      for (int round = 0; round < 2; ++round) {
        record.RemoveAddedActors();
        EXPECT_EQ(s.State(), before) << "undone, round " << round;
        record.AddActors();
        EXPECT_EQ(s.State(), before) << "redone, round " << round;
      }
      // Once the file is whole, redo loads it and undo takes it back.
      KeyedLightsScene::SetText(path, false);
      record.AddActors();
      EXPECT_NE(s.Light("hallGlow"), nullptr);
      record.RemoveAddedActors();
      EXPECT_EQ(s.Light("hallGlow"), nullptr);
      EXPECT_NE(s.Light("porchLamp"), nullptr);
    }
}

// A still light set (of one frame) loaded at frame 5 in each mode into a
// scene of two lights keyed elsewhere on the timeline: undo gives the
// scene's lights their keys at their own frames, and redo loads the set
// again. Before, undo read the remembered lights at frame 5 and moved every
// key of theirs 5 frames on.
TEST(LibraryLightUndo, UndoOfAStillSetGivesTheLightsTheirKeysAtTheirOwnFrames) {
  testsupport::TempFolderAsTmpdir undoFiles;
  testsupport::TempFolder folder;
  const std::string path = folder.Path() + "/still.li2";
  KeyedLightsScene::SetText(path, false, 1);
  // The keys of the scene's own two lights, channel by channel.
  const auto ownKeys = [](KeyedLightsScene& s) {
    std::string out;
    for (const char* name : {"porchLamp", "deskLamp"}) {
      DELight* light = s.Light(name);
      out += std::string(name) + (light ? "\n" : " (none)\n");
      for (long k = 0; light && k < light->NumParms(); ++k) {
        DEParm* p = light->Parms().GetAt(static_cast<int>(k));
        out += std::string("  ") + p->GetInternalName() + ":";
        for (int i = 0; p->Interp() && i < p->Interp()->GetNumbKeys(); ++i)
          out += " " + std::to_string(p->Interp()->GetKey(i).frame) + "=" +
                 std::to_string(p->Interp()->GetKey(i).value);
        out += "\n";
      }
    }
    return out;
  };
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    KeyedLightsScene s;
    ASSERT_TRUE(s.porch && s.desk);
    const std::string before = ownKeys(s);
    DELibraryLightUndoData record(&s.scene, 5.0f, path.c_str(), mode);
    ASSERT_FALSE(record.Animated());
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      record.AddActors();
      EXPECT_NE(s.Light("hallGlow"), nullptr);
      record.RemoveAddedActors();
      EXPECT_EQ(s.Light("hallGlow"), nullptr);
      EXPECT_EQ(ownKeys(s), before);
      EXPECT_EQ(s.scene.fMovie->GetCurrentFrame(), 5.0f);
    }
  }
}

// A prop file of two props read through the record. Before, the props read
// before the damage stayed in the scene, named and selected, until undo.
TEST(LibraryActorUndo, AFailedPropFileLeavesNoPropThroughUndoAndRedo) {
  const std::string text = testsupport::ReadBytes(kData + "library_undo_props.dv3");
  int n = 0;
  for (const testsupport::GzipForm& form : FormsOf(text)) {
    SCOPED_TRACE(form.what);
    UndoScene s;
    DEActor3D* shelf = s.Actor("shelf");
    DEActor3D* crate = s.Actor("crate");
    ASSERT_TRUE(shelf && crate);
    const long actors = s.scene.NumActors();
    const std::string path = s.Write("props" + std::to_string(n++) + ".pr2", form.bytes);
    DELibraryActorUndoData record(&s.scene, path.c_str());
    const auto ownProps = [&](const char* when) {
      SCOPED_TRACE(when);
      EXPECT_EQ(s.Actor("shelf"), shelf);
      EXPECT_EQ(s.Actor("crate"), crate);
      EXPECT_STREQ(shelf->GetName(), "Shelf");
      EXPECT_STREQ(crate->GetName(), "Crate");
      EXPECT_EQ(s.Actor("stool"), nullptr);
      EXPECT_EQ(s.Actor("bench"), nullptr);
      EXPECT_EQ(s.scene.NumActors(), actors);
    };
    record.AddActors();
    if (!form.damaged) {
      ASSERT_NE(s.Actor("bench"), nullptr);
      EXPECT_STREQ(s.Actor("bench")->GetName(), "Bench_1");
      EXPECT_EQ(record.ActorTags().GetCount(), 2);
      record.RemoveAddedActors();
      ownProps("the whole file undone");
      continue;
    }
    EXPECT_EQ(record.ActorTags().GetCount(), 0);
    ownProps("after the failed read");
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      record.RemoveAddedActors();
      ownProps("undone");
      record.AddActors();
      ownProps("redone");
    }
  }
}

// A hair file of two braids read onto a figure wearing hair of its own,
// through the record. Before, the braids read before the damage stayed in
// the scene beside the figure's hair until undo.
TEST(LibraryHairUndo, AFailedHairFileLeavesNoBraidThroughUndoAndRedo) {
  const std::string text = testsupport::ReadBytes(kData + "library_undo_hair.dv3");
  int n = 0;
  for (const testsupport::GzipForm& form : FormsOf(text)) {
    SCOPED_TRACE(form.what);
    UndoScene s;
    s.Write("figure_hcb.obj", testsupport::ReadBytes(kData + "figure_hcb.obj"));
    std::string figurePath = s.Write("figure.dv3", testsupport::ReadBytes(kData + "figure_hcb.dv3"));
    ASSERT_EQ(s.scene.ReadFigureLibraryFile(&figurePath[0], false, 0, 1, false, nullptr), 0);
    DEFigure* figure = s.scene.CurrentFigure();
    ASSERT_NE(figure, nullptr);
    const std::string own =
        s.Write("own.hr2", "{\nversion\n{\nnumber 4.0\n}\nprop pigtails\n{\nname Pigtails\n}\n}\n");
    ASSERT_EQ(s.scene.ReadHairSet(const_cast<char*>(own.c_str()), nullptr, 1), 1);
    DEActor3D* worn = figure->FindReplaceableHairActor();
    ASSERT_TRUE(worn && worn->Parent());
    DEActor3D* head = worn->Parent();
    const long actors = s.scene.NumActors();
    const std::string path = s.Write("hair" + std::to_string(n++) + ".hr2", form.bytes);
    DELibraryHairAddUndoData record(&s.scene, figure, path.c_str());
    const auto ownHair = [&](const char* when) {
      SCOPED_TRACE(when);
      DEActor3D* hair = figure->FindReplaceableHairActor();
      ASSERT_NE(hair, nullptr);
      EXPECT_STREQ(hair->GetName(), "Pigtails");
      EXPECT_EQ(hair->Parent(), head);
      EXPECT_EQ(s.Actor("braidLeft"), nullptr);
      EXPECT_EQ(s.Actor("braidRight"), nullptr);
      EXPECT_NE(s.Actor("shelf"), nullptr);
      EXPECT_NE(s.Actor("crate"), nullptr);
      EXPECT_EQ(s.scene.NumActors(), actors);
    };
    record.AddActors();
    if (!form.damaged) {
      EXPECT_TRUE(record.HairReplaced());
      EXPECT_EQ(record.ActorTags().GetCount(), 2);
      record.RemoveAddedActors();
      ownHair("the whole file undone");
      continue;
    }
    EXPECT_FALSE(record.HairReplaced());
    EXPECT_EQ(figure->FindReplaceableHairActor(), worn);
    EXPECT_EQ(record.ActorTags().GetCount(), 0);
    ownHair("after the failed read");
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      record.RemoveAddedActors();
      ownHair("undone");
      record.AddActors();
      ownHair("redone");
    }
  }
}

// A camera set of four cameras (two of them the set's lights' depth
// cameras) read through the record. Before, the cameras read before the
// damage stayed in the scene beside its own until undo.
TEST(LibraryCameraUndo, AFailedSetLeavesTheScenesCamerasThroughUndoAndRedo) {
  const std::string text = SetText("set.cm2", [](DEScene& scene, const std::string& path) {
    return WriteCameraSet(&scene, path.c_str(), nullptr, false, false, true);
  });
  ASSERT_NE(text.find("camera dollyCam"), std::string::npos);
  int n = 0;
  for (const testsupport::GzipForm& form : FormsOf(text)) {
    SCOPED_TRACE(form.what);
    UndoScene s;
    DEActor3D* front = s.Actor("frontCam");
    DEActor3D* side = s.Actor("sideCam");
    ASSERT_TRUE(front && side);
    ASSERT_EQ(static_cast<DEActor3D*>(s.scene.fCurrentCamera), side);
    const long actors = s.scene.NumActors();
    const std::string path = s.Write("cams" + std::to_string(n++) + ".cm2", form.bytes);
    DELibraryCameraUndoData record(&s.scene, 0.0f, path.c_str());
    const auto ownCameras = [&](const char* when) {
      SCOPED_TRACE(when);
      EXPECT_EQ(s.Actor("frontCam"), front);
      EXPECT_EQ(s.Actor("sideCam"), side);
      EXPECT_FLOAT_EQ(Focal(front), 35);
      EXPECT_FLOAT_EQ(Focal(side), 85);
      EXPECT_EQ(static_cast<DEActor3D*>(s.scene.fCurrentCamera), side);
      for (const char* theirs : {"craneCam", "dollyCam", "HALL_CAM", "ATTIC_CAM"})
        EXPECT_EQ(s.Actor(theirs), nullptr) << theirs;
      EXPECT_EQ(s.scene.NumActors(), actors);
    };
    record.AddActors();
    if (!form.damaged) {
      ASSERT_NE(s.Actor("dollyCam"), nullptr);
      EXPECT_FLOAT_EQ(Focal(s.Actor("dollyCam")), 120);
      EXPECT_EQ(record.ActorTags().GetCount(), 4);
      record.RemoveAddedActors();
      ownCameras("the whole set undone");
      continue;
    }
    EXPECT_EQ(record.ActorTags().GetCount(), 0);
    ownCameras("after the failed read");
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      record.RemoveAddedActors();
      ownCameras("undone");
      record.AddActors();
      ownCameras("redone");
    }
  }
}

// The scene of cameraset_keyed_scene.dv3 (benchCam keyed at frames 2, 10,
// 14 and 20, loftCam at 3, 12 and 24, loftCam current and shown) on a
// 30-frame timeline at frame 7, which holds no key, with the bench camera
// selected.
struct KeyedCamerasScene : KeyedScene {
  KeyedCamerasScene() {
    scene.fMovie->SetNumbFrames(30);
    EXPECT_EQ(Read(testsupport::ReadBytes(Data("cameraset_keyed_scene.dv3"))), 0);
    scene.fMovie->SetCurrentFrame(7, false, false, false);
    bench = scene.GetNonFigureActorByInternalName("benchCam");
    loft = scene.GetNonFigureActorByInternalName("loftCam");
    if (bench) scene.SelectActor(bench, false, false);
  }
  ~KeyedCamerasScene() { gSelectedActor = nullptr; }
  DEActor3D* Camera(const char* name) { return scene.GetNonFigureActorByInternalName(name); }

  // The set of cameraset_keyed_set.dv3 (loftCam under the scene's name and
  // craneCam of its own, current) over the given number of frames, written
  // to path as WriteCameraSet writes it; its bytes.
  static std::string SetText(const std::string& path, bool compressed, long frames) {
    FileScene source;
    source.scene.fMovie->SetNumbFrames(30);
    EXPECT_EQ(source.Read(testsupport::ReadBytes(Data("cameraset_keyed_set.dv3"))), 0);
    const long start = gIOStartFrame, end = gIOEndFrame;
    gIOStartFrame = 0;
    gIOEndFrame = frames - 1;
    const bool compress = BFile::CompressOutputFiles();
    BFile::SetCompressOutputFiles(compressed);
    EXPECT_TRUE(WriteCameraSet(&source.scene, path.c_str(), nullptr, false, false, true));
    BFile::SetCompressOutputFiles(compress);
    gIOStartFrame = start;
    gIOEndFrame = end;
    return testsupport::ReadBytes(path);
  }

  DEActor3D* bench = nullptr;
  DEActor3D* loft = nullptr;
};

// A still and an animated camera set loaded at frame 7 into a scene of two
// cameras keyed elsewhere on the timeline, then undone, redone and undone
// again: every camera's keys and values, the timeline, the current, shown
// and selected camera come back as they were, and the set's own camera
// goes; redo loads the set as the first load did. Before, undo read the
// remembered cameras at frame 7, which a camera set counts its keys from:
// a still set's undo moved every key of theirs 7 frames on and left a key
// at frame 7; and undo of either made the current camera selected.
TEST(LibraryCameraUndo, UndoGivesTheCamerasTheirKeysAtTheirOwnFrames) {
  testsupport::TempFolderAsTmpdir undoFiles;
  testsupport::TempFolder folder;
  for (long frames : {1L, 6L}) {
    SCOPED_TRACE(std::to_string(frames) + " frames");
    const std::string path = folder.Path() + "/set" + std::to_string(frames) + ".cm2";
    KeyedCamerasScene::SetText(path, false, frames);
    KeyedCamerasScene s;
    ASSERT_TRUE(s.bench && s.loft);
    const std::string before = s.State();
    DELibraryCameraUndoData record(&s.scene, 7.0f, path.c_str());
    ASSERT_EQ(record.Animated(), frames > 1);
    std::string loaded;
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      record.AddActors();
      ASSERT_NE(s.Camera("craneCam"), nullptr);
      EXPECT_EQ(static_cast<DEActor3D*>(s.scene.fCurrentCamera), s.Camera("craneCam"));
      EXPECT_NE(s.State(), before);
      if (round == 0) loaded = s.State();
      EXPECT_EQ(s.State(), loaded) << "redone";
      record.RemoveAddedActors();
      EXPECT_EQ(s.Camera("craneCam"), nullptr);
      EXPECT_EQ(s.Camera("benchCam"), s.bench);
      EXPECT_EQ(s.Camera("loftCam"), s.loft);
      EXPECT_EQ(s.State(), before);
    }
  }
}

// A camera set cut short or with its compressed data damaged, still or
// animated, read through the record at frame 7: the read leaves the scene's
// two keyed cameras as they were, and so do undo and redo. Before, undo
// read the remembered cameras back although the load had changed nothing,
// at frame 7, and moved their keys 7 frames on.
TEST(LibraryCameraUndo, AFailedSetLeavesTheKeyedCamerasThroughUndoAndRedo) {
  testsupport::TempFolderAsTmpdir undoFiles;
  testsupport::TempFolder folder;
  int n = 0;
  for (long frames : {1L, 6L}) {
    const std::string text = KeyedCamerasScene::SetText(folder.Path() + "/plain.cm2", false, frames);
    const std::string packed = KeyedCamerasScene::SetText(folder.Path() + "/packed.cmz", true, frames);
    const size_t crane = text.find("\ncamera craneCam\n");
    ASSERT_NE(crane, std::string::npos);
    std::string damaged = packed;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x10);
    const struct {
      const char* what;
      std::string bytes;
    } forms[] = {
        {"cut in the second camera's channels", text.substr(0, text.find("focal", crane) + 5)},
        {"cut before its closing brace", text.substr(0, text.rfind('}'))},
        {"compressed, a byte damaged", damaged},
    };
    for (const auto& form : forms) {
      SCOPED_TRACE(std::string(form.what) + ", " + std::to_string(frames) + " frames");
      KeyedCamerasScene s;
      ASSERT_TRUE(s.bench && s.loft);
      const std::string before = s.State();
      const std::string path = folder.Path() + "/undo" + std::to_string(n++) + ".cm2";
      ASSERT_TRUE(testsupport::WriteBytes(path, form.bytes));
      DELibraryCameraUndoData record(&s.scene, 7.0f, path.c_str());
      record.AddActors();
      EXPECT_EQ(s.State(), before) << "read";
      EXPECT_EQ(record.ActorTags().GetCount(), 0);
      for (int round = 0; round < 2; ++round) {
        record.RemoveAddedActors();
        EXPECT_EQ(s.State(), before) << "undone, round " << round;
        record.AddActors();
        EXPECT_EQ(s.State(), before) << "redone, round " << round;
      }
    }
  }
}

}  // namespace

// Two prop files, two light sets (one adding, one replacing) and two camera
// sets loaded through their records into a scene of two props, two cameras
// and two lights of its own, then undone in turn and done again, twice:
// each undo takes back its own load only, and the scene's own props,
// cameras and lights come back by name with their keys and the current
// camera.
TEST(LibraryUndo, TwoOfEachUndoneInTurnLeaveTheScenesOwn) {
  const std::string lights = SetText("set.li2", [](DEScene& scene, const std::string& path) {
    return WriteLightSet(&scene, path.c_str(), nullptr, false, true, true, true);
  });
  const std::string cameras = SetText("set.cm2", [](DEScene& scene, const std::string& path) {
    return WriteCameraSet(&scene, path.c_str(), nullptr, false, false, true);
  });
  UndoScene s;
  const std::string lightPath = s.Write("set.li2", lights), cameraPath = s.Write("set.cm2", cameras);
  const auto state = [&]() {
    std::vector<std::string> names;
    for (long i = 0; i < s.scene.NumActors(); ++i)
      if (DEActor3D* a = s.scene.ActorAt(i)) names.push_back(a->GetInternalName());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names) text += name + " ";
    text += "| focal " + std::to_string(Focal(s.Actor("frontCam"))) + " " + std::to_string(Focal(s.Actor("sideCam")));
    if (DELight* porch = s.Light("porchLamp"))
      if (DEParm* p = porch->FindParmByInternalName("KdIntensity"))
        if (DEInterp* curve = p->Interp())
          for (int i = 0; i < curve->GetNumbKeys(); ++i)
            text += " | key " + std::to_string(curve->GetKey(i).frame) + " " + std::to_string(curve->GetKey(i).value);
    text += " | current ";
    text += s.scene.fCurrentCamera ? s.scene.fCurrentCamera->GetInternalName() : "none";
    return text;
  };
  const std::string own = state();
  ASSERT_NE(own.find("key 0 0.300000"), std::string::npos) << own;
  const std::string props = kData + "library_undo_props.dv3";
  DELibraryActorUndoData props1(&s.scene, props.c_str()), props2(&s.scene, props.c_str());
  DELibraryLightUndoData adding(&s.scene, 0.0f, lightPath.c_str(), 3), replacing(&s.scene, 0.0f, lightPath.c_str(), 1);
  DELibraryCameraUndoData cameras1(&s.scene, 0.0f, cameraPath.c_str()), cameras2(&s.scene, 0.0f, cameraPath.c_str());
  std::vector<DELibraryActorUndoData*> records = {&props1, &adding, &cameras1, &props2, &replacing, &cameras2};
  std::vector<std::string> states;  // before each load
  for (DELibraryActorUndoData* r : records) {
    states.push_back(state());
    r->AddActors();
  }
  const std::string loaded = state();
  EXPECT_NE(loaded.find("stool 1"), std::string::npos) << "the second prop file's props beside the first's: " << loaded;
  EXPECT_NE(loaded.find("craneCam"), std::string::npos);
  EXPECT_EQ(loaded.find("porchLamp"), std::string::npos) << "the replacing set took the scene's lights";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (size_t i = records.size(); i-- > 0;) {
      records[i]->RemoveAddedActors();
      EXPECT_EQ(state(), states[i]) << "undone down to load " << i;
    }
    EXPECT_EQ(state(), own);
    for (DELibraryActorUndoData* r : records) r->AddActors();
    EXPECT_EQ(state(), loaded);
  }
}
