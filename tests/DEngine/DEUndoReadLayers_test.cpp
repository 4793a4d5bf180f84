// Undo reads while an animation layer is current: an undo file holds each
// channel's own keys and, marked by layer, its keys in the key-frame
// layers; reading it back gives every key to the curve it came from,
// whatever layer the user happens to be working in, and leaves that layer
// current.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEActorDeletionUndoData.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DECameraBlock.h"
#include "DEFigure.h"
#include "DEFigureChangeUndoData.h"
#include "DEFigureDeletionUndoData.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DELibraryUndoData.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DEngineTestSupport.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

// The actors given keys: both figures' hips, the prop in a figure's hand,
// a light and a camera.
const char* const kKeyed[] = {"hip:1", "hip:2", "hand_lamp", "BULB_COOL", "SIDE_CAMERA"};

// Two figures, two props, two lights and two cameras under names of their
// own; with `layered`, each keyed actor's x translation has two keys of its
// own and one in a key-frame layer, which is the current layer.
struct LayeredScene {
  LayeredScene() : owned(new DEScene(nullptr, DEScene::NewMovie, nullptr)), scene(*owned) {
    universe = globals.Install(scene, handler);
  }
  ~LayeredScene() {
    owned.reset();  // actors give their geometry back to the cache first
    globals.Restore();
    gIOFlags = 0;
    gIOFlags2 = 0;
  }
  // Body parts by their whole internal name, other actors by theirs.
  DEActor3D* Find(const char* name) {
    return strchr(name, ':') ? scene.GetActorByExtactInternalName(name) : scene.GetActorByInternalName(name);
  }
  static DEParm* Keyed(DEActor3D* a) { return a ? a->FindParmByInternalName("xTran") : nullptr; }

  void Load(bool layered) {
    // The figures' geometry lies beside the scene.
    const std::string folder = temp.fFolder.Path();
    ASSERT_TRUE(testsupport::WriteBytes(
        folder + "/figure.obj",
        testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/two_figures/figure.obj")));
    ASSERT_TRUE(testsupport::WriteBytes(folder + "/two_of_each.dv3", testsupport::ReadBytes(kData + "two_of_each.dv3")));
    gIOFlags = kIOAddLights;
    ASSERT_EQ(scene.ReadScript((folder + "/two_of_each.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
    gIOFlags = 0;
    ASSERT_EQ(scene.NumFigures(), 2);
    ASSERT_NE(Find("hip:1")->Geom(), nullptr);
    scene.fMovie->SetNumbFrames(20);
    if (!layered) return;
    layers = scene.AnimationLayerManager();
    ASSERT_NE(layers, nullptr);
    DEKeyFrameLayer* layer = layers->CreateNewLayer();
    ASSERT_NE(layer, nullptr);
    layer->SetStartFrame(0);
    layer->SetLength(20);
    layerName = layer->Name();
    float base = 1.0f;
    for (const char* name : kKeyed) {
      DEParm* p = Keyed(Find(name));
      ASSERT_NE(p, nullptr) << name;
      ASSERT_NE(p->Interp(), nullptr) << name;
      p->Interp()->SetKeyFrame(0, base, nullptr);
      p->Interp()->SetKeyFrame(10, base + 0.5f, nullptr);
      DELayerInterp* curve = layer->AddObject(p);
      ASSERT_NE(curve, nullptr) << name;
      curve->SetKeyFrame(5, base + 0.25f, nullptr);
      base += 1.0f;
    }
    layers->SetCurrentLayer(layer);
  }
  DEAnimationLayer* Layer() const { return layers ? layers->FindLayer(layerName.c_str()) : nullptr; }

  // Each keyed actor's own keys and (withLayer) its keys in the layer.
  std::vector<std::string> Rows(bool withLayer = true) {
    std::vector<std::string> out;
    DEAnimationLayer* layer = Layer();
    for (const char* name : kKeyed) {
      DEParm* p = Keyed(Find(name));
      if (!p) {
        out.push_back(std::string(name) + " gone");
        continue;
      }
      DEInterp* inLayer =
          layer && layer->IsKeyFrameLayer() ? static_cast<DEKeyFrameLayer*>(layer)->FindInterp(p) : nullptr;
      out.push_back(std::string(name) + " own" + Keys(p->Interp()) + (withLayer ? " | layer" + Keys(inLayer) : ""));
    }
    return out;
  }
  static std::string Keys(DEInterp* curve) {
    if (!curve) return " none";
    std::string text;
    for (int i = 0; i < curve->GetNumbKeys(); ++i) {
      char key[48];
      snprintf(key, sizeof key, " %d:%.2f", curve->GetKey(i).frame, curve->GetKey(i).value);
      text += key;
    }
    return text;
  }

  testsupport::TempFolderAsTmpdir temp;
  detest::SceneGlobals globals;
  DEGeomHandler handler;
  std::unique_ptr<DEScene> owned;
  DEScene& scene;
  DEActor3D* universe;
  DEAnimationLayerManager* layers = nullptr;
  std::string layerName;
};

}  // namespace

// Each object is deleted and its deletion undone, twice: every keyed
// actor's own keys and layer keys are as they were.
TEST(UndoReadLayers, DeletedObjectsComeBackWithTheirKeysOnTheirCurves) {
  struct Case {
    const char* name;  // the actor deleted, or a body part of the figure deleted
    bool figure;
  } cases[] = {{"hip:1", true},      {"hip:2", true},        {"hand_lamp", false},   {"floor_card", false},
               {"BULB_COOL", false}, {"SPOT_WARM", false}, {"SIDE_CAMERA", false}, {"MAIN_CAMERA", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayeredScene s;
    s.Load(true);
    if (HasFatalFailure()) return;
    s.scene.fMovie->SetCurrentFrame(7, false, false, true);  // away from the first key
    const std::vector<std::string> before = s.Rows();
    DEActor3D* victim = s.Find(c.name);
    ASSERT_NE(victim, nullptr);
    std::unique_ptr<DEFigureDeletionUndoData> figureRecord;
    std::unique_ptr<DEActorDeletionUndoData> actorRecord;
    if (c.figure) {
      figureRecord.reset(new DEFigureDeletionUndoData(victim->Figure()));
      figureRecord->RememberFigure(true);
      ASSERT_TRUE(figureRecord->FileWritten());
    } else {
      actorRecord.reset(new DEActorDeletionUndoData(victim));
      actorRecord->Remember(true);
      ASSERT_TRUE(actorRecord->FileWritten());
    }
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      if (c.figure) {
        if (round > 0) figureRecord->RememberFigure(true);  // redo from fresh links
        figureRecord->DeleteFigure(true);
      } else {
        actorRecord->DeleteActor(true, true);
      }
      EXPECT_EQ(s.Find(c.name), nullptr);
      if (c.figure)
        figureRecord->RestoreDeletedFigure();
      else
        actorRecord->RestoreDeletedActor();
      EXPECT_EQ(s.Rows(), before);
      EXPECT_EQ(s.layers->CurrentLayer(), s.Layer()) << "the user's layer stays current";
    }
  }
}

// A light set and a camera set loaded from the library replace the scene's
// lights or update its cameras; undoing the load reads the former ones back
// from the undo file, twice: the lights with their own keys and layer keys,
// the cameras with their own keys. (A camera's layer curve keeps the keys
// the load gave it: the camera set is read back into the cameras, and the
// read adds keys to a curve without taking the others away.)
TEST(UndoReadLayers, LightAndCameraSetLoadsAreUndoneOntoTheirCurves) {
  for (bool cameras : {false, true}) {
    SCOPED_TRACE(cameras ? "cameras" : "lights");
    LayeredScene s;
    const std::string set = s.temp.fFolder.Path() + (cameras ? "/studio.cm2" : "/studio.li2");
    {
      LayeredScene library;
      library.Load(false);
      if (HasFatalFailure()) return;
      if (cameras) {
        ASSERT_TRUE(WriteCameraSet(&library.scene, set.c_str(), nullptr, false, false, true));
      } else {
        ASSERT_TRUE(WriteLightSet(&library.scene, set.c_str(), nullptr, false, true, true, true));
      }
    }
    s.Load(true);
    if (HasFatalFailure()) return;
    const std::vector<std::string> before = s.Rows(!cameras);
    std::unique_ptr<DELibraryLightsAndCamerasUndoData> record;
    if (cameras)
      record.reset(new DELibraryCameraUndoData(&s.scene, 0.0f, set.c_str()));
    else
      record.reset(new DELibraryLightUndoData(&s.scene, 0.0f, set.c_str(), 1));
    record->AddActors();
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      record->RemoveAddedActors();
      EXPECT_EQ(s.Rows(!cameras), before);
      EXPECT_EQ(s.layers->CurrentLayer(), s.Layer()) << "the user's layer stays current";
      record->AddActors();
    }
  }
}

// A conform record keeps the figure's scales in a file of its own and reads
// them back: the scale channel's own keys come back, and the layer the user
// works in gains no keys.
TEST(UndoReadLayers, ConformRecordReadsTheScalesBackOntoTheirOwnCurves) {
  LayeredScene s;
  s.Load(true);
  if (HasFatalFailure()) return;
  DEParm* scale = s.Find("hip:2")->FindParmByInternalName("scale");
  ASSERT_NE(scale, nullptr);
  scale->Interp()->SetKeyFrame(0, 1.0f, nullptr);
  scale->Interp()->SetKeyFrame(10, 1.2f, nullptr);
  const std::string ownBefore = LayeredScene::Keys(scale->Interp());
  const std::vector<std::string> before = s.Rows();
  DEConformFigureUndoData record(s.Find("hip:2")->Figure(), nullptr);
  record.RememberSelectedFigurePose();
  ASSERT_TRUE(record.ScalesWritten());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    scale->Interp()->SetKeyFrame(10, 2.0f, nullptr);
    record.RestoreSelectedFigurePose();
    EXPECT_EQ(LayeredScene::Keys(scale->Interp()), ownBefore);
    auto* layer = static_cast<DEKeyFrameLayer*>(s.Layer());
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->FindInterp(scale), nullptr) << "the layer gains no scale keys";
    EXPECT_EQ(s.Rows(), before);
    EXPECT_EQ(s.layers->CurrentLayer(), s.Layer()) << "the user's layer stays current";
  }
}

// An animated camera set gives the scene's cameras keys all along the
// timeline and brings a camera of its own; undoing the load takes that
// camera away and puts each remaining camera's own keys back as they were,
// not only those at the last frame.
TEST(UndoReadLayers, UndoingAnAnimatedCameraSetTakesItsKeysAway) {
  LayeredScene s;
  const std::string set = s.temp.fFolder.Path() + "/dolly.cm2";
  const char* const cameras[] = {"SIDE_CAMERA", "MAIN_CAMERA"};
  const auto dolly = [](DEActor3D* camera) { return camera ? camera->FindParmByInternalName("zTran") : nullptr; };
  {
    LayeredScene library;
    library.Load(false);
    if (HasFatalFailure()) return;
    library.scene.fMovie->SetNumbFrames(30);
    float v = 7.0f;
    for (const char* name : cameras) {
      DEParm* p = dolly(library.Find(name));
      ASSERT_NE(p, nullptr) << name;
      for (int frame : {0, 5, 25}) p->Interp()->SetKeyFrame(frame, v += 1.0f, nullptr);
    }
    library.Find("SIDE_CAMERA")->SetInternalName("CRANE_CAMERA", false, false);
    const long start = gIOStartFrame, end = gIOEndFrame;
    gIOStartFrame = 0;
    gIOEndFrame = 29;
    ASSERT_TRUE(WriteCameraSet(&library.scene, set.c_str(), nullptr, false, false, false));
    gIOStartFrame = start;
    gIOEndFrame = end;
  }
  s.Load(false);
  if (HasFatalFailure()) return;
  float base = 1.0f;
  for (const char* name : cameras) {
    DEParm* p = dolly(s.Find(name));
    ASSERT_NE(p, nullptr) << name;
    p->Interp()->SetKeyFrame(0, base, nullptr);
    p->Interp()->SetKeyFrame(10, base + 0.5f, nullptr);
    base += 1.0f;
  }
  const auto keys = [&] {
    std::string text;
    for (const char* name : cameras) text += std::string(name) + LayeredScene::Keys(dolly(s.Find(name))->Interp()) + ";";
    return text;
  };
  const std::string before = keys();
  DELibraryCameraUndoData record(&s.scene, 4.0f, set.c_str());
  record.AddActors();
  ASSERT_NE(keys(), before) << "the load keys the cameras";
  ASSERT_NE(s.Find("CRANE_CAMERA"), nullptr) << "and brings a camera of its own";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    record.RemoveAddedActors();
    EXPECT_EQ(keys(), before);
    EXPECT_EQ(s.Find("CRANE_CAMERA"), nullptr);
    EXPECT_EQ(s.scene.fMovie->GetNumbFrames(), 20);
    record.AddActors();
  }
}

// A value set on one figure's hip while a layer of a name of its own is
// current keys that hip in that layer alone: the other figure's hip of the
// same name and both hips' own curves take nothing. Deleting the figure and
// undoing it brings the layer key back with the hip.
TEST(UndoReadLayers, AValueSetInALayerKeysOneFiguresPartAndComesBackWithIt) {
  LayeredScene s;
  s.Load(false);
  if (HasFatalFailure()) return;
  s.layers = s.scene.AnimationLayerManager();
  DEKeyFrameLayer* stride = s.layers->CreateNewLayer();
  stride->SetName("Stride");
  stride->SetStartFrame(2);
  stride->SetLength(15);
  s.layerName = "Stride";
  DEParm* first = LayeredScene::Keyed(s.Find("hip:1"));
  DEParm* second = LayeredScene::Keyed(s.Find("hip:2"));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const std::string firstOwn = LayeredScene::Keys(first->Interp());
  const std::string secondOwn = LayeredScene::Keys(second->Interp());
  s.layers->SetCurrentLayer(stride);
  s.scene.fMovie->SetCurrentFrame(7, false, false, true);
  first->SetValue(0.75f);
  const std::vector<std::string> rows = s.Rows();
  // The ends keep the hip's own value there, at frames 2 and 16.
  EXPECT_EQ(rows[0], "hip:1 own" + firstOwn + " | layer 0:-0.70 5:0.75 14:-0.65");
  EXPECT_EQ(rows[1], "hip:2 own" + secondOwn + " | layer none");
  EXPECT_NEAR(s.scene.fMovie->GetCurrentFrame(), 7.0f, 1e-6f);

  DEFigureDeletionUndoData record(s.Find("hip:1")->Figure());
  record.RememberFigure(true);
  ASSERT_TRUE(record.FileWritten());
  record.DeleteFigure(true);
  EXPECT_EQ(s.Find("hip:1"), nullptr);
  record.RestoreDeletedFigure();
  EXPECT_EQ(s.Rows(), rows);
  EXPECT_EQ(s.layers->CurrentLayer(), stride);
}
