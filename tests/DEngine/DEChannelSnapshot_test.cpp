// The channels of a scene taken before a read and put back after it failed:
// values, keys, layer curves and the timeline's length, with channels that
// went or came meanwhile.
#include "DEChannelSnapshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DEActor3D.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneLibraries.h"
#include "DEngineTestSupport.h"

namespace {

// Two props of names of their own, their x rotations keyed at frames 0 and
// 10, on a timeline of 20 frames at frame 4.
struct TwoPropScene {
  TwoPropScene() : owned(new DEScene(nullptr, DEScene::NewMovie, nullptr)), scene(*owned) {
    lamp = detest::AddPlainProp(scene, "brassLamp", VERTEX{0, 0, 0});
    chair = detest::AddPlainProp(scene, "oakChair", VERTEX{1, 0, 0});
    scene.fMovie->SetNumbFrames(20);
    for (int frame : {0, 10}) {
      scene.fMovie->SetCurrentFrame(static_cast<float>(frame), false, false, false);
      XRot(lamp)->SetValue(5.0f + static_cast<float>(frame));
      XRot(chair)->SetValue(-3.0f - static_cast<float>(frame));
    }
    scene.fMovie->SetCurrentFrame(4, false, false, false);
  }
  ~TwoPropScene() { gSelectedActor = nullptr; }
  static DEParm* XRot(DEActor3D* a) { return a->FindParmByCode(1); }
  std::unique_ptr<DEScene> owned;
  DEScene& scene;
  DEActor3D* lamp;
  DEActor3D* chair;
};

std::vector<int> KeyFrames(DEInterp* curve) {
  std::vector<int> frames;
  for (int i = 0; curve && i < curve->GetNumbKeys(); ++i) frames.push_back(curve->GetKey(i).frame);
  return frames;
}

}  // namespace

// Keys added, moved and cleared, a longer timeline and a layer curve made
// after the snapshot all go again; the values at every frame are those of
// before.
TEST(ChannelSnapshot, PutsBackKeysValuesLayersAndTheTimeline) {
  TwoPropScene s;
  DEKeyFrameLayer* layer = s.scene.AnimationLayerManager()->CreateNewLayer();
  ASSERT_NE(layer, nullptr);
  std::vector<float> before[2];
  for (int frame = 0; frame < 20; ++frame) {
    before[0].push_back(TwoPropScene::XRot(s.lamp)->GetValueFrame(static_cast<float>(frame)));
    before[1].push_back(TwoPropScene::XRot(s.chair)->GetValueFrame(static_cast<float>(frame)));
  }
  DEChannelSnapshot snapshot(&s.scene);
  s.scene.fMovie->SetNumbFrames(40);
  s.scene.fMovie->SetCurrentFrame(30, false, false, false);
  TwoPropScene::XRot(s.lamp)->SetValue(99.0f);
  TwoPropScene::XRot(s.chair)->Interp()->ClearKeys();
  ASSERT_TRUE(s.scene.AnimationLayerManager()->SetCurrentLayer(layer));
  ASSERT_NE(LayerFindOrCreateInterp(&s.scene, TwoPropScene::XRot(s.lamp)), nullptr);
  ASSERT_EQ(TwoPropScene::XRot(s.lamp)->NumLayerInterps(), 1);
  ASSERT_TRUE(s.scene.AnimationLayerManager()->SetCurrentLayer(nullptr));

  snapshot.PutBack();
  EXPECT_EQ(s.scene.fMovie->GetNumbFrames(), 20);
  EXPECT_EQ(TwoPropScene::XRot(s.lamp)->NumLayerInterps(), 0) << "the layer curve made since goes";
  EXPECT_EQ(layer->NumInterps(), 0);
  EXPECT_EQ(KeyFrames(TwoPropScene::XRot(s.lamp)->Interp()), (std::vector<int>{0, 10}));
  EXPECT_EQ(KeyFrames(TwoPropScene::XRot(s.chair)->Interp()), (std::vector<int>{0, 10}));
  for (int frame = 0; frame < 20; ++frame) {
    EXPECT_FLOAT_EQ(TwoPropScene::XRot(s.lamp)->GetValueFrame(static_cast<float>(frame)), before[0][frame]) << frame;
    EXPECT_FLOAT_EQ(TwoPropScene::XRot(s.chair)->GetValueFrame(static_cast<float>(frame)), before[1][frame]) << frame;
  }
}

// A prop deleted after the snapshot is dropped from it, and one made after
// it is left as it is: the other prop still gets its keys back.
TEST(ChannelSnapshot, ChannelsThatWentOrCameAreLeftAlone) {
  TwoPropScene s;
  DEChannelSnapshot snapshot(&s.scene);
  TwoPropScene::XRot(s.chair)->SetValue(42.0f);
  TwoPropScene::XRot(s.lamp)->SetValue(42.0f);
  DEDeleteSceneActors(&s.scene, {s.lamp});
  DEActor3D* stool = detest::AddPlainProp(s.scene, "pineStool", VERTEX{2, 0, 0});
  TwoPropScene::XRot(stool)->SetValue(7.0f);

  snapshot.PutBack();
  EXPECT_EQ(KeyFrames(TwoPropScene::XRot(s.chair)->Interp()), (std::vector<int>{0, 10}));
  EXPECT_FLOAT_EQ(TwoPropScene::XRot(s.chair)->GetValueFrame(10), -13.0f);
  EXPECT_FLOAT_EQ(TwoPropScene::XRot(stool)->GetValueFrame(4), 7.0f);
}
