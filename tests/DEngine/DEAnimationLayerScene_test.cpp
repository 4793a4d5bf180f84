// Animation layers in a scene of two props: an add layer and a replace
// layer of names of their own, each keying channels of both props, with
// blend ramps, read from a file whose current frame is keyed nowhere.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEAnimSet.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEGlobals.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneReader.h"
#include "FileScene.h"

namespace {

// The channels the fixture keys, by prop and channel.
struct Channel {
  const char* prop;
  const char* name;
};
const Channel kChannels[] = {{"lantern", "xTran"}, {"lantern", "yTran"}, {"crate", "xTran"}, {"crate", "zTran"}};

struct TwoProps : FileScene {
  int Load() { return Read(Fixture("layers_two_props.dv3")); }
  DEAnimationLayerManager& Layers() { return *scene.AnimationLayerManager(); }
  DEKeyFrameLayer* Layer(const char* name) {
    DEAnimationLayer* l = Layers().FindLayer(name);
    return l && l->IsKeyFrameLayer() ? static_cast<DEKeyFrameLayer*>(l) : nullptr;
  }
  DEParm* Parm(const char* prop, const char* channel) {
    DEActor3D* a = scene.GetActorByInternalName(prop);
    return a ? a->FindParmByInternalName(channel) : nullptr;
  }
  // The channel's value at the frame; the timeline is left there.
  float At(const char* prop, const char* channel, int frame) {
    DEParm* p = Parm(prop, channel);
    if (!p) return NAN;
    gMovie = scene.fMovie;
    scene.fMovie->SetCurrentFrame(static_cast<float>(frame), false, false, false);
    p->SetUseCache(false);
    float v = 0.0f;
    p->GetValue(&v);
    return v;
  }
  // Every keyed channel's value at every frame, the timeline put back.
  std::vector<float> AllValues() {
    const float now = scene.fMovie->GetCurrentFrame();
    std::vector<float> out;
    for (const Channel& c : kChannels)
      for (int f = 0; f < scene.fMovie->GetNumbFrames(); ++f) out.push_back(At(c.prop, c.name, f));
    scene.fMovie->SetCurrentFrame(now, false, false, false);
    return out;
  }
};

// The worked values of the fixture. Lantern x: own keys 0 at 0 and 10 at
// 20, linear; Sway (add, frames 10 to 29, fade-in of 4) adds 0.4 a frame
// from frame 10 to 20; Lift (replace, frames 4 to 15, fade-out of 2) holds
// -3 from frame 6 to 12. Lantern y: own keys only, 2 at 0 to 5 at 30. Crate
// x: -2, Sway adds 1 at 15 to 3 at 25. Crate z: 1, Lift replaces it by 2 at
// 4 to 4 at 14.
struct Worked {
  const char* prop;
  const char* channel;
  int frame;
  float both, swayOff, liftOff;
};
const Worked kWorked[] = {
    {"lantern", "xTran", 0, 0.0f, 0.0f, 0.0f},
    {"lantern", "xTran", 5, 2.5f, 2.5f, 2.5f},
    {"lantern", "xTran", 6, -3.0f, -3.0f, 3.0f},
    {"lantern", "xTran", 10, -3.0f, -3.0f, 5.0f},   // Sway's first key, 0 % faded in
    {"lantern", "xTran", 12, -3.0f, -3.0f, 6.4f},   // half faded in: 6 + 0.5 * 0.8
    {"lantern", "xTran", 13, 7.4f, 6.5f, 7.4f},     // 6.5 + 0.75 * 1.2
    {"lantern", "xTran", 14, 8.6f, 7.0f, 8.6f},     // fully in
    {"lantern", "xTran", 20, 14.0f, 10.0f, 14.0f},  // Sway's last key
    {"lantern", "xTran", 21, 10.0f, 10.0f, 10.0f},  // past Sway's keys
    {"lantern", "yTran", 13, 3.3f, 3.3f, 3.3f},
    {"lantern", "yTran", 35, 5.0f, 5.0f, 5.0f},
    {"crate", "xTran", 13, -2.0f, -2.0f, -2.0f},
    {"crate", "xTran", 15, -1.0f, -2.0f, -1.0f},
    {"crate", "xTran", 20, 0.0f, -2.0f, 0.0f},
    {"crate", "xTran", 25, 1.0f, -2.0f, 1.0f},
    {"crate", "xTran", 26, -2.0f, -2.0f, -2.0f},
    {"crate", "zTran", 3, 1.0f, 1.0f, 1.0f},
    {"crate", "zTran", 4, 2.0f, 2.0f, 1.0f},
    {"crate", "zTran", 9, 3.0f, 3.0f, 1.0f},
    {"crate", "zTran", 13, 3.8f, 3.8f, 1.0f},
    {"crate", "zTran", 14, 2.5f, 2.5f, 1.0f},  // half faded out: 0.5 * 4 + 0.5 * 1
    {"crate", "zTran", 15, 1.0f, 1.0f, 1.0f},
};

}  // namespace

TEST(AnimationLayerScene, ReadsTheLayersInOrderWithTheirSettings) {
  TwoProps s;
  ASSERT_EQ(s.Load(), 0);
  DEAnimationLayerManager& m = s.Layers();
  ASSERT_EQ(m.NumLayers(), 2);
  EXPECT_STREQ(m.LayerAt(0)->Name(), "Sway");
  EXPECT_STREQ(m.LayerAt(1)->Name(), "Lift");
  EXPECT_EQ(m.CurrentLayer(), nullptr);
  EXPECT_FLOAT_EQ(s.scene.fMovie->GetCurrentFrame(), 13.0f);
}

TEST(AnimationLayerScene, ValuesWithBothLayersAndWithEitherOff) {
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode == 0 ? "both on" : mode == 1 ? "Sway off" : "Lift off");
    TwoProps s;
    ASSERT_EQ(s.Load(), 0);
    if (mode == 1) s.Layer("Sway")->SetOn(false);
    if (mode == 2) s.Layer("Lift")->SetOn(false);
    for (const Worked& w : kWorked) {
      const float expected = mode == 0 ? w.both : mode == 1 ? w.swayOff : w.liftOff;
      EXPECT_NEAR(s.At(w.prop, w.channel, w.frame), expected, 1e-4f) << w.prop << " " << w.channel << " at " << w.frame;
    }
  }
}


namespace {

// A curve's keys as "frame:value" words.
std::string Keys(DEInterp* curve) {
  if (!curve) return "none";
  std::string text;
  for (int i = 0; i < curve->GetNumbKeys(); ++i) {
    char key[48];
    snprintf(key, sizeof key, "%s%d:%g", i ? " " : "", curve->GetKey(i).frame, curve->GetKey(i).value);
    text += key;
  }
  return text;
}

}  // namespace

// A value set while a layer is current becomes a key of that layer's curve
// of the channel, at the frame counted from the layer's start, and shows
// there; the channel's own curve and the other layer keep their keys. A
// channel the layer did not hold joins it with keys at the layer's ends
// that keep the value below there. Before, every value set went to the
// channel's own curve, whatever layer was current: under a replace layer it
// did not even show.
TEST(AnimationLayerScene, AValueSetWhileALayerIsCurrentKeysThatLayerOnly) {
  const struct Case {
    const char* layer;
    const char* prop;
    const char* channel;
    int frame;
    float value;
    const char* layerKeys;  // the channel's curve in the current layer afterwards
    std::vector<std::pair<int, float>> values;  // the channel's value at other frames afterwards
  } cases[] = {
      // Lift replaces the crate's z from frame 4: the key holds the value.
      {"Lift", "crate", "zTran", 13, 5.0f, "0:2 9:5 10:4", {{3, 1.0f}, {4, 2.0f}, {15, 1.0f}}},
      // The lantern's y joins Lift: its ends keep the value below (2.4 at
      // frame 4, 3.5 at frame 15).
      {"Lift", "lantern", "yTran", 13, 7.0f, "0:2.4 9:7 11:3.5", {{3, 2.3f}, {4, 2.4f}, {16, 3.6f}}},
      // Sway adds to the crate's x: the key holds what it adds to -2.
      {"Sway", "crate", "xTran", 20, 0.5f, "5:1 10:2.5 15:3", {{13, -2.0f}, {15, -1.0f}, {25, 1.0f}}},
      // The crate's z joins Sway, which adds nothing at its ends; Lift
      // still replaces it from frame 4 to 14.
      {"Sway", "crate", "zTran", 22, 6.0f, "0:0 12:5 19:0", {{3, 1.0f}, {13, 3.8f}, {29, 1.0f}, {30, 1.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prop) + " " + c.channel + " in " + c.layer);
    TwoProps s;
    ASSERT_EQ(s.Load(), 0);
    DEParm* p = s.Parm(c.prop, c.channel);
    ASSERT_NE(p, nullptr);
    const std::string own = Keys(p->Interp());
    // The channel's keys in the layers other than the current one.
    const auto otherKeys = [&] {
      std::string text;
      for (long i = 0; i < s.Layers().NumLayers(); ++i)
        if (s.Layers().LayerAt(i) != s.Layer(c.layer))
          text += Keys(s.Layer(s.Layers().LayerAt(i)->Name())->FindInterp(p));
      return text;
    };
    const std::string others = otherKeys();
    s.Layers().SetCurrentLayer(s.Layer(c.layer));
    gMovie = s.scene.fMovie;
    s.scene.fMovie->SetCurrentFrame(static_cast<float>(c.frame), false, false, false);
    p->SetValue(c.value);
    EXPECT_EQ(Keys(s.Layer(c.layer)->FindInterp(p)), c.layerKeys);
    EXPECT_EQ(Keys(p->Interp()), own) << "the channel's own keys";
    EXPECT_EQ(otherKeys(), others) << "the other layer's keys";
    EXPECT_NEAR(s.At(c.prop, c.channel, c.frame), c.value, 1e-4f);
    for (const auto& fv : c.values)
      EXPECT_NEAR(s.At(c.prop, c.channel, fv.first), fv.second, 1e-4f) << "frame " << fv.first;
  }
}

// Baking the add layer down into the channels' own curves: with the own
// curves pinned just outside the layer, or with every frame keyed first,
// every frame outside the layer's range keeps its value; with the keys as
// they are, the own keys outside it do. At the layer's keys the values are
// those with the layer, and channels the layer did not hold keep theirs.
// Before, the layer's curve was read far outside its keys (its end values,
// or a slope drawn on from them) and added there: the lantern's x moved
// from 0 to -4 at frame 0, ten frames before the layer, and from 10 to 14
// after it.
TEST(AnimationLayerScene, BakingALayerDownKeepsTheFramesItNeverReached) {
  enum Way { kPinned, kEveryFrame, kAsTheyAre };
  for (const Way way : {kPinned, kEveryFrame, kAsTheyAre}) {
    SCOPED_TRACE(way == kPinned ? "pinned" : way == kEveryFrame ? "every frame keyed first" : "keys as they are");
    TwoProps s;
    ASSERT_EQ(s.Load(), 0);
    const std::vector<float> before = s.AllValues();
    DEKeyFrameLayer* sway = s.Layer("Sway");
    if (way == kPinned)
      for (long i = 0; i < sway->NumInterps(); ++i) s.Layers().AddKeyFramesForMerge(sway, i);
    ASSERT_TRUE(s.Layers().CollapseLayerToBase(sway, true, way == kEveryFrame));
    EXPECT_EQ(s.Layers().FindLayer("Sway"), nullptr);
    ASSERT_EQ(s.Layers().NumLayers(), 1);
    EXPECT_STREQ(s.Layers().LayerAt(0)->Name(), "Lift");
    const std::vector<float> after = s.AllValues();
    ASSERT_EQ(after.size(), before.size());
    const int frames = s.scene.fMovie->GetNumbFrames();
    for (size_t i = 0; i < after.size(); ++i) {
      const int frame = static_cast<int>(i) % frames;
      const Channel& c = kChannels[i / frames];
      const bool held = std::string(c.name) == "xTran";  // both props' x are in Sway
      const bool lantern = std::string(c.prop) == "lantern";
      const bool outside = frame < 10 || frame > 29;
      // The layer's keys: the lantern's x at 10 and 20, the crate's at 15
      // and 25; both have an own key at frame 0 only outside the layer.
      const bool atKey = lantern ? frame == 10 || frame == 20 : frame == 15 || frame == 25;
      const bool kept = !held || atKey || (way == kAsTheyAre ? frame == 0 : outside);
      if (!kept) continue;
      EXPECT_NEAR(after[i], before[i], 1e-4f) << c.prop << " " << c.name << " at " << frame;
    }
  }
}
