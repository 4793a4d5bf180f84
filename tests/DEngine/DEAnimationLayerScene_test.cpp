// Animation layers in a scene of two props: an add layer and a replace
// layer of names of their own, each keying channels of both props, with
// blend ramps, read from a file whose current frame is keyed nowhere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DEActor3D.h"
#include "DEActorDeletionUndoData.h"
#include "DEAnimSet.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEGlobals.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEParmUndoData.h"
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
  // Each layer's name and settings, in the layers' order.
  std::vector<std::string> LayerRows() {
    std::vector<std::string> rows;
    for (long i = 0; i < Layers().NumLayers(); ++i) {
      DEAnimationLayer* l = Layers().LayerAt(i);
      rows.push_back(std::string(l->Name()) + " on " + std::to_string(l->IsOn()) + " frames " +
                     std::to_string(l->StartFrame()) + " to " + std::to_string(l->EndFrame()) + " combine " +
                     std::to_string(l->GetEditType()) + " blends " + std::to_string(l->PreBlendFrames()) + " " +
                     std::to_string(l->PostBlendFrames()));
    }
    return rows;
  }
  // Each animation set's name, attributes and entries, in order.
  std::vector<std::string> SetRows() {
    std::vector<std::string> rows;
    for (long i = 0; i < scene.NumAnimSets(); ++i) {
      DEAnimSet* set = scene.AnimSetAt(i);
      std::string row = set->Name();
      for (long a = 1; a <= set->NumAttributes(); ++a)
        row += " " + set->NthAttribute(static_cast<int>(a)).first + "=" + set->NthAttribute(static_cast<int>(a)).second;
      for (long e = 1; e <= set->NumEntries(); ++e) {
        DEAnimSetEntry* entry = set->NthEntry(static_cast<int>(e));
        auto* p = dynamic_cast<DEParm*>(entry->Object());
        row += std::string(" ") + (p && p->Actor() ? p->Actor()->GetInternalName() : "?") + "." +
               (p ? p->GetInternalName() : "?") + " " + std::to_string(entry->First()) + "-" +
               std::to_string(entry->Last());
      }
      rows.push_back(row);
    }
    return rows;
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
// 4 to 4 at 14. With Sway adding at half weight, it adds half as much.
struct Worked {
  const char* prop;
  const char* channel;
  int frame;
  float both, swayOff, liftOff, swayHalf;
};
const Worked kWorked[] = {
    {"lantern", "xTran", 0, 0.0f, 0.0f, 0.0f, 0.0f},
    {"lantern", "xTran", 5, 2.5f, 2.5f, 2.5f, 2.5f},
    {"lantern", "xTran", 6, -3.0f, -3.0f, 3.0f, -3.0f},
    {"lantern", "xTran", 10, -3.0f, -3.0f, 5.0f, -3.0f},     // Sway's first key, 0 % faded in
    {"lantern", "xTran", 12, -3.0f, -3.0f, 6.4f, -3.0f},     // half faded in: 6 + 0.5 * 0.8
    {"lantern", "xTran", 13, 7.4f, 6.5f, 7.4f, 6.95f},       // 6.5 + 0.75 * 1.2
    {"lantern", "xTran", 14, 8.6f, 7.0f, 8.6f, 7.8f},        // fully in
    {"lantern", "xTran", 20, 14.0f, 10.0f, 14.0f, 12.0f},    // Sway's last key
    {"lantern", "xTran", 21, 10.0f, 10.0f, 10.0f, 10.0f},    // past Sway's keys
    {"lantern", "yTran", 13, 3.3f, 3.3f, 3.3f, 3.3f},
    {"lantern", "yTran", 35, 5.0f, 5.0f, 5.0f, 5.0f},
    {"crate", "xTran", 13, -2.0f, -2.0f, -2.0f, -2.0f},
    {"crate", "xTran", 15, -1.0f, -2.0f, -1.0f, -1.5f},
    {"crate", "xTran", 20, 0.0f, -2.0f, 0.0f, -1.0f},
    {"crate", "xTran", 25, 1.0f, -2.0f, 1.0f, -0.5f},
    {"crate", "xTran", 26, -2.0f, -2.0f, -2.0f, -2.0f},
    {"crate", "zTran", 3, 1.0f, 1.0f, 1.0f, 1.0f},
    {"crate", "zTran", 4, 2.0f, 2.0f, 1.0f, 2.0f},
    {"crate", "zTran", 9, 3.0f, 3.0f, 1.0f, 3.0f},
    {"crate", "zTran", 13, 3.8f, 3.8f, 1.0f, 3.8f},
    {"crate", "zTran", 14, 2.5f, 2.5f, 1.0f, 2.5f},  // half faded out: 0.5 * 4 + 0.5 * 1
    {"crate", "zTran", 15, 1.0f, 1.0f, 1.0f, 1.0f},
};

}  // namespace

TEST(AnimationLayerScene, ReadsTheLayersInOrderWithTheirSettings) {
  TwoProps s;
  ASSERT_EQ(s.Load(), 0);
  EXPECT_EQ(s.LayerRows(), (std::vector<std::string>{"Sway on 1 frames 10 to 29 combine 1 blends 4 0",
                                                     "Lift on 1 frames 4 to 15 combine 0 blends 0 2"}));
  EXPECT_EQ(s.Layers().CurrentLayer(), nullptr);
  // Each layer holds the channels keyed in it, of both props.
  EXPECT_EQ(s.Layer("Sway")->NumInterps(), 2);
  EXPECT_NE(s.Layer("Sway")->FindInterp(s.Parm("lantern", "xTran")), nullptr);
  EXPECT_NE(s.Layer("Sway")->FindInterp(s.Parm("crate", "xTran")), nullptr);
  EXPECT_EQ(s.Layer("Lift")->NumInterps(), 2);
  EXPECT_NE(s.Layer("Lift")->FindInterp(s.Parm("lantern", "xTran")), nullptr);
  EXPECT_NE(s.Layer("Lift")->FindInterp(s.Parm("crate", "zTran")), nullptr);
  EXPECT_FLOAT_EQ(s.scene.fMovie->GetCurrentFrame(), 13.0f);
}

// Each channel's value at keyed and in-between frames, the file's current
// frame among them: with both layers, with either switched off or deleted,
// and with Sway adding at half weight.
TEST(AnimationLayerScene, ValuesWithBothLayersEitherOffOrGoneAndAtHalfWeight) {
  enum Mode { kBoth, kSwayOff, kLiftOff, kSwayGone, kLiftGone, kSwayHalf };
  const char* const names[] = {"both", "Sway off", "Lift off", "Sway deleted", "Lift deleted", "Sway at half weight"};
  for (const Mode mode : {kBoth, kSwayOff, kLiftOff, kSwayGone, kLiftGone, kSwayHalf}) {
    SCOPED_TRACE(names[mode]);
    TwoProps s;
    ASSERT_EQ(s.Load(), 0);
    if (mode == kSwayOff) s.Layer("Sway")->SetOn(false);
    if (mode == kLiftOff) s.Layer("Lift")->SetOn(false);
    if (mode == kSwayGone || mode == kLiftGone) {
      // The other layer becomes current: Lift lies above Sway, and below
      // Lift lies only the bottom layer, which deleting never picks.
      s.Layers().SetCurrentLayer(s.Layer(mode == kSwayGone ? "Sway" : "Lift"));
      s.Layers().DeleteCurLayer();
      ASSERT_EQ(s.Layers().NumLayers(), 1);
      EXPECT_EQ(s.Layers().CurrentLayer(), mode == kSwayGone ? s.Layers().LayerAt(0) : nullptr);
      s.Layers().SetCurrentLayer(nullptr);
    }
    if (mode == kSwayHalf) {
      s.Layer("Sway")->SetEditType(DEAnimationLayer::kWeightedAdd);
      s.Layer("Sway")->SetWeight(0.5f);
    }
    for (const Worked& w : kWorked) {
      const float expected = mode == kBoth                           ? w.both
                             : mode == kSwayOff || mode == kSwayGone ? w.swayOff
                             : mode == kSwayHalf                     ? w.swayHalf
                                                                     : w.liftOff;
      EXPECT_NEAR(s.At(w.prop, w.channel, w.frame), expected, 1e-4f) << w.prop << " " << w.channel << " at " << w.frame;
    }
  }
}


// The scene saved, as read, with its layers changed (Lift off and moved
// below Sway, which then adds over it) and with keys set in each layer,
// reads back with the same layers in the same order with the same
// settings, the same value of every channel at every frame, the same
// animation sets and the same current frame, and saves the same text again.
TEST(AnimationLayerScene, SavedAndReadBackItIsTheSameScene) {
  enum Change { kAsRead, kLiftOffAndBelow, kKeyedInEach };
  for (const Change change : {kAsRead, kLiftOffAndBelow, kKeyedInEach}) {
    SCOPED_TRACE(change == kAsRead ? "as read" : change == kLiftOffAndBelow ? "Lift off and below" : "keyed in each");
    TwoProps s;
    ASSERT_EQ(s.Load(), 0);
    if (change == kLiftOffAndBelow) {
      s.Layer("Lift")->SetOn(false);
      ASSERT_TRUE(s.Layers().MoveLayer(0, 1));
      ASSERT_STREQ(s.Layers().LayerAt(0)->Name(), "Lift");
    }
    if (change == kKeyedInEach) {
      gMovie = s.scene.fMovie;
      s.Layers().SetCurrentLayer(s.Layer("Lift"));
      s.Parm("lantern", "yTran")->SetValue(7.0f);  // at frame 13, new to Lift
      s.Layers().SetCurrentLayer(s.Layer("Sway"));
      s.scene.fMovie->SetCurrentFrame(22.0f, false, false, false);
      s.Parm("crate", "zTran")->SetValue(6.0f);  // new to Sway
      s.Parm("lantern", "xTran")->SetValue(0.5f);
      s.Layers().SetCurrentLayer(nullptr);
      s.scene.fMovie->SetCurrentFrame(13.0f, false, false, false);
    }
    const std::vector<float> values = s.AllValues();
    const std::string saved = s.Save("first.dv3");
    TwoProps t;
    t.Fixture("layers_two_props.dv3");
    ASSERT_EQ(t.Read(saved, "first.dv3"), 0);
    EXPECT_EQ(t.LayerRows(), s.LayerRows());
    EXPECT_EQ(t.Layers().CurrentLayer(), nullptr);
    EXPECT_FLOAT_EQ(t.scene.fMovie->GetCurrentFrame(), 13.0f);
    EXPECT_EQ(t.AllValues(), values);
    EXPECT_EQ(t.SetRows(), s.SetRows());
    EXPECT_EQ(FirstDifference(t.Save("second.dv3"), saved), "");
  }
}

// One animation set of each prop: the lantern's set holds its own two
// channels (not the crate's x of the same name), the crate's set its z;
// each covers its own prop at its own frames only.
TEST(AnimationLayerScene, EachPropsAnimationSetHoldsItsOwnChannels) {
  TwoProps s;
  ASSERT_EQ(s.Load(), 0);
  EXPECT_EQ(s.SetRows(), (std::vector<std::string>{"Swing Clamp=1 lantern.xTran 0-20 lantern.yTran 0-20",
                                                   "Stack Clamp=0 crate.zTran 5-25"}));
  DEAnimSet* swing = s.scene.AnimSetAt(0);
  DEAnimSet* stack = s.scene.AnimSetAt(1);
  DEActor3D* lantern = s.scene.GetActorByInternalName("lantern");
  DEActor3D* crate = s.scene.GetActorByInternalName("crate");
  const struct {
    DEAnimSet* set;
    DESceneObject* object;
    long frame;
    bool included;
  } cases[] = {
      {swing, lantern, 13, true},  {swing, crate, 13, false}, {swing, s.Parm("crate", "xTran"), 13, false},
      {swing, lantern, 21, false}, {stack, crate, 13, true},  {stack, s.Parm("crate", "xTran"), 13, false},
      {stack, lantern, 13, false}, {stack, crate, 4, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.set->IncludesObjectFrame(c.object, c.frame), c.included)
        << c.set->Name() << " " << c.object->GetInternalName() << " at " << c.frame;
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
// that keep the value below there. Undo and redo take the key away and put
// it back. Before, every value set went to the channel's own curve,
// whatever layer was current: under a replace layer it did not even show.
TEST(AnimationLayerScene, AValueSetWhileALayerIsCurrentKeysThatLayerOnly) {
  const struct Case {
    const char* layer;
    int combine;  // the layer's edit type for the case; -1: as read
    const char* prop;
    const char* channel;
    int frame;
    float value;
    const char* layerKeys;  // the channel's curve in the current layer afterwards
    std::vector<std::pair<int, float>> values;  // the channel's value at other frames afterwards
  } cases[] = {
      // Lift replaces the crate's z from frame 4: the key holds the value.
      {"Lift", -1, "crate", "zTran", 13, 5.0f, "0:2 9:5 10:4", {{3, 1.0f}, {4, 2.0f}, {15, 1.0f}}},
      // The lantern's y joins Lift: its ends keep the value below (2.4 at
      // frame 4, 3.5 at frame 15).
      {"Lift", -1, "lantern", "yTran", 13, 7.0f, "0:2.4 9:7 11:3.5", {{3, 2.3f}, {4, 2.4f}, {16, 3.6f}}},
      // Sway adds to the crate's x: the key holds what it adds to -2.
      {"Sway", -1, "crate", "xTran", 20, 0.5f, "5:1 10:2.5 15:3", {{13, -2.0f}, {15, -1.0f}, {25, 1.0f}}},
      // The crate's z joins Sway, which adds nothing at its ends; Lift
      // still replaces it from frame 4 to 14.
      {"Sway", -1, "crate", "zTran", 22, 6.0f, "0:0 12:5 19:0", {{3, 1.0f}, {13, 3.8f}, {29, 1.0f}, {30, 1.0f}}},
      // Sway adding at half weight: the key holds twice what it adds.
      {"Sway", DEAnimationLayer::kWeightedAdd, "crate", "xTran", 20, 0.5f, "5:1 10:5 15:3",
       {{15, -1.5f}, {25, -0.5f}}},
      // Sway multiplying: the key holds the factor that makes -2 the value,
      // and a channel new to it is multiplied by 1 at its ends.
      {"Sway", DEAnimationLayer::kMultiply, "crate", "xTran", 20, 0.5f, "5:1 10:-0.25 15:3",
       {{15, -2.0f}, {25, -6.0f}}},
      {"Sway", DEAnimationLayer::kMultiply, "lantern", "yTran", 22, 6.0f, "0:1 12:1.42857 19:1",
       {{9, 2.9f}, {29, 4.9f}, {30, 5.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prop) + " " + c.channel + " in " + c.layer + ", edit type " +
                 std::to_string(c.combine));
    TwoProps s;
    ASSERT_EQ(s.Load(), 0);
    // The key values stay as read: only the way the layer combines changes.
    if (c.combine == DEAnimationLayer::kWeightedAdd) s.Layer(c.layer)->SetWeight(0.5f);
    if (c.combine >= 0) s.Layer(c.layer)->SetEditType(static_cast<DEAnimationLayer::EditType>(c.combine));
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
    const std::string layerKeys = Keys(s.Layer(c.layer)->FindInterp(p));
    const float was = s.At(c.prop, c.channel, c.frame);
    s.Layers().SetCurrentLayer(s.Layer(c.layer));
    gMovie = s.scene.fMovie;
    s.scene.fMovie->SetCurrentFrame(static_cast<float>(c.frame), false, false, false);
    std::unique_ptr<DEParmUndoData> undo(p->CreateUndoData(false));
    p->SetValue(c.value);
    EXPECT_EQ(Keys(s.Layer(c.layer)->FindInterp(p)), c.layerKeys);
    EXPECT_EQ(Keys(p->Interp()), own) << "the channel's own keys";
    EXPECT_EQ(otherKeys(), others) << "the other layer's keys";
    EXPECT_NEAR(s.At(c.prop, c.channel, c.frame), c.value, 1e-4f);
    for (const auto& fv : c.values)
      EXPECT_NEAR(s.At(c.prop, c.channel, fv.first), fv.second, 1e-4f) << "frame " << fv.first;
    // Undone, the layer has the channel's keys it had (none: not the
    // channel); redone, the key is back.
    undo->SwapValues();
    EXPECT_EQ(Keys(s.Layer(c.layer)->FindInterp(p)), layerKeys) << "undone";
    EXPECT_EQ(s.Layer(c.layer)->IsObjectIncluded(p), layerKeys != "none") << "undone";
    EXPECT_EQ(Keys(p->Interp()), own) << "undone";
    EXPECT_NEAR(s.At(c.prop, c.channel, c.frame), was, 1e-4f) << "undone";
    undo->SwapValues();
    EXPECT_EQ(Keys(s.Layer(c.layer)->FindInterp(p)), c.layerKeys) << "redone";
    EXPECT_NEAR(s.At(c.prop, c.channel, c.frame), c.value, 1e-4f) << "redone";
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

namespace {

// The fixture's text with the first `from` replaced by `to`; with an empty
// `to`, cut off where `from` begins.
std::string Changed(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) return std::string();
  return to.empty() ? text.substr(0, at) : text.replace(at, from.size(), to);
}

}  // namespace

// Hostile layer text: each file reads (with a warning where something is
// left out), and what one prop's block says of layers takes nothing from
// the other prop's channels or from a channel's own curve. A keys block's
// line naming a layer no block describes, of a kind that makes none, leaves
// the keys after it unread, and they go to no curve: before, they were read
// into the channel's own curve, replacing its keys there.
TEST(AnimationLayerScene, HostileLayerTextTakesNothingOfAnotherCurve) {
  TwoProps plain;
  const std::string text = plain.Fixture("layers_two_props.dv3");
  ASSERT_EQ(plain.Read(text), 0);
  const std::string crateLift = "\t\t\t\tlayer  kfrm  Lift\n\t\t\t\tk  0  2\n";
  const std::string ghost =
      "actor nosuch:1\n\t{\n\tchannels\n\t\t{\n\t\ttranslateX xTran\n\t\t\t{\n\t\t\tkeys\n\t\t\t\t{\n"
      "\t\t\t\tk  0  50\n\t\t\t\tlayer  kfrm  Sway\n\t\t\t\tk  3  60\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\nprop crate\n";
  const struct Case {
    const char* what;
    std::string text;
    const char* told;       // in a warning; empty: none
    const char* cutShort;   // "": read whole
    std::vector<std::string> layers;
    const char* crateZOwn;  // the own keys of the crate's z; null: no crate
    const char* crateZLift;
    bool propsAsPlain;      // every value of both props as in the plain file
  } cases[] = {
      {"a layer line of another kind naming no layer",
       Changed(text, crateLift, "\t\t\t\tlayer  cycl  Nope\n\t\t\t\tk  0  2\n"),
       "\"layer\" names no animation layer that can be had; the keys after it of the channel \"zTran\" are not read",
       "", {"Sway", "Lift"}, "0:1", "none", false},
      {"a layer line of another kind naming a layer",
       Changed(text, crateLift, "\t\t\t\tlayer  cycl  Lift\n\t\t\t\tk  0  2\n"), "", "", {"Sway", "Lift"}, "0:1",
       "0:2 10:4", true},
      {"a layer line naming a layer no block describes",
       Changed(text, crateLift, "\t\t\t\tlayer  kfrm  Ghost\n\t\t\t\tk  0  2\n"), "", "",
       {"Sway", "Lift", "Ghost"}, "0:1", "none", false},
      {"an actor block of an actor of no prop", Changed(text, "prop crate\n", ghost), "", "", {"Sway", "Lift"}, "0:1",
       "0:2 10:4", true},
      {"two layer blocks of one name",
       Changed(text, "keyLayer Lift\n", "keyLayer Sway\n\t{\n\tcombine add\n\t}\nkeyLayer Lift\n"), "", "",
       {"Sway", "Lift"}, "0:1", "0:2 10:4", true},
      {"the file ends inside a layer block", Changed(text, "\tcombine replace", ""), "", "cut short", {"Sway", "Lift"},
       nullptr, "", false},
      {"the file ends inside a layer's keys", Changed(text, "\t\t\t\tk  10  4\n", ""), "", "cut short",
       {"Sway", "Lift"}, nullptr, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.text.empty());
    TwoProps s;
    s.Fixture("layers_two_props.dv3");
    testing::internal::CaptureStdout();
    ASSERT_EQ(s.Read(c.text), 0);
    const std::string told = testing::internal::GetCapturedStdout();
    if (*c.told) {
      EXPECT_NE(told.find(c.told), std::string::npos) << told;
    } else {
      EXPECT_EQ(told.find("Warning"), std::string::npos) << told;
    }
    const std::string problem = DELastScriptReadProblem();
    if (*c.cutShort) {
      EXPECT_NE(problem.find(c.cutShort), std::string::npos) << problem;
    } else {
      EXPECT_EQ(problem, "");
    }
    std::vector<std::string> names;
    for (long i = 0; i < s.Layers().NumLayers(); ++i) names.push_back(s.Layers().LayerAt(i)->Name());
    EXPECT_EQ(names, c.layers);
    EXPECT_EQ(s.Layers().CurrentLayer(), nullptr);
    // The lantern's block comes first: whatever follows it, its own keys
    // and its keys in Sway are read as written.
    DEParm* lanternX = s.Parm("lantern", "xTran");
    if (c.text.find("prop lantern") == std::string::npos) {
      EXPECT_EQ(s.scene.NumActors(), 1) << "the universe alone";
      continue;
    }
    ASSERT_NE(lanternX, nullptr);
    EXPECT_EQ(Keys(lanternX->Interp()), "0:0 20:10");
    ASSERT_NE(s.Layer("Sway"), nullptr);
    EXPECT_EQ(Keys(s.Layer("Sway")->FindInterp(lanternX)), c.crateZOwn ? "0:0 10:4" : "0:0");
    DEParm* crateZ = s.Parm("crate", "zTran");
    if (!c.crateZOwn) {
      EXPECT_EQ(crateZ, nullptr);
      continue;
    }
    ASSERT_NE(crateZ, nullptr);
    EXPECT_EQ(Keys(crateZ->Interp()), c.crateZOwn);
    EXPECT_EQ(Keys(s.Layer("Lift")->FindInterp(crateZ)), c.crateZLift);
    EXPECT_EQ(Keys(s.Layer("Sway")->FindInterp(s.Parm("crate", "xTran"))), "5:1 15:3");
    if (c.propsAsPlain) {
      EXPECT_EQ(s.AllValues(), plain.AllValues());
    }
  }
}

// A layer block's length past the timeline, forged in one of the two
// layers, read with its start before or after it: the layer ends at the
// movie's last frame from where it starts (an impossible negative length
// leaves it empty), whichever line comes first, and the other layer keeps
// its range and keys. Baking the forged layer down with every frame keyed
// first, or taking the other layer into it with end keys, keys at most the
// movie's frames. Before, with the start read first the layer ran some two
// thousand million frames on, and baking it keyed every one of them.
TEST(AnimationLayerScene, ALengthPastTheTimelineEndsTheLayerAtTheLastFrame) {
  TwoProps plain;
  const std::string text = plain.Fixture("layers_two_props.dv3");
  ASSERT_EQ(plain.Load(), 0);
  const int frames = plain.scene.fMovie->GetNumbFrames();
  // Every channel's keys in each layer, by layer name.
  const auto layerKeys = [](TwoProps& s, const char* layer) {
    std::vector<std::string> keys;
    for (const Channel& c : kChannels) keys.push_back(Keys(s.Layer(layer)->FindInterp(s.Parm(c.prop, c.name))));
    return keys;
  };
  const struct Layer {
    const char* name;
    const char* other;
    const char* lines;  // its start and length lines as in the file
    int start;
  } layers[] = {{"Lift", "Sway", "\tstartFrame  4\n\tlength 12\n", 4},
                {"Sway", "Lift", "\tstartFrame  10\n\tlength 20\n", 10}};
  const char* const lengths[] = {"2000000000", "2147483647", "-2147483648", "-5"};
  for (const Layer& l : layers)
    for (const char* length : lengths)
      for (const bool startFirst : {true, false}) {
        SCOPED_TRACE(std::string(l.name) + " of length " + length + (startFirst ? ", start first" : ", length first"));
        const std::string start = "\tstartFrame  " + std::to_string(l.start) + "\n";
        const std::string lengthLine = "\tlength " + std::string(length) + "\n";
        const std::string forged = startFirst ? start + lengthLine : lengthLine + start;
        const std::string changed = Changed(text, l.lines, forged);
        ASSERT_FALSE(changed.empty());
        const bool negative = length[0] == '-';
        for (const bool bakeForged : {true, false}) {
          TwoProps s;
          s.Fixture("layers_two_props.dv3");
          ASSERT_EQ(s.Read(changed), 0);
          DEKeyFrameLayer* layer = s.Layer(l.name);
          ASSERT_NE(layer, nullptr);
          ASSERT_GE(layer->Length(), 0);
          ASSERT_GE(layer->StartFrame(), 0);
          ASSERT_LT(layer->EndFrame(), frames);
          if (layer->Length() > 0) {
            ASSERT_EQ(layer->StartFrame() + layer->Length(), layer->EndFrame() + 1);
          }
          if (!negative) {
            EXPECT_EQ(layer->StartFrame(), l.start);
            EXPECT_EQ(layer->EndFrame(), frames - 1);
          }
          EXPECT_EQ(layerKeys(s, l.name), layerKeys(plain, l.name));
          DEKeyFrameLayer* other = s.Layer(l.other);
          ASSERT_NE(other, nullptr);
          EXPECT_EQ(other->StartFrame(), plain.Layer(l.other)->StartFrame());
          EXPECT_EQ(other->EndFrame(), plain.Layer(l.other)->EndFrame());
          EXPECT_EQ(layerKeys(s, l.other), layerKeys(plain, l.other));
          if (bakeForged) {
            ASSERT_TRUE(s.Layers().CollapseLayerToBase(layer, true, true));
            EXPECT_EQ(s.Layers().FindLayer(l.name), nullptr);
            EXPECT_EQ(layerKeys(s, l.other), layerKeys(plain, l.other));
            // Every channel of both props: a key at most at each frame.
            for (const char* prop : {"lantern", "crate"}) {
              DEActor3D* a = s.scene.GetActorByInternalName(prop);
              ASSERT_NE(a, nullptr);
              for (long i = 0; i < a->NumParms(); ++i) {
                DEParm* p = a->Parms().GetAt(static_cast<int>(i));
                DEInterp* own = p ? p->Interp() : nullptr;
                if (!own || own->GetNumbKeys() == 0) continue;
                EXPECT_LE(own->GetNumbKeys(), frames) << prop << " " << p->GetInternalName();
                EXPECT_LT(own->GetKey(own->GetNumbKeys() - 1).frame, frames) << prop << " " << p->GetInternalName();
              }
            }
          } else {
            // Lift, the upper layer, goes into Sway with end keys.
            DEKeyFrameLayer* sway = s.Layer("Sway");
            ASSERT_TRUE(s.Layers().CollapseLayer(s.Layer("Lift"), sway, true));
            ASSERT_EQ(s.Layers().NumLayers(), 1);
            EXPECT_LT(sway->EndFrame(), frames);
            for (long i = 0; i < sway->NumInterps(); ++i) {
              DELayerInterp* curve = sway->InterpAt(i);
              ASSERT_NE(curve, nullptr);
              EXPECT_LE(curve->GetNumbKeys(), frames);
              if (curve->GetNumbKeys() > 0) {
                EXPECT_LT(curve->GetKey(curve->GetNumbKeys() - 1).frame, frames);
              }
            }
          }
        }
      }
}

// The crate deleted and the deletion undone: its channels are back in both
// layers with their keys, every value is as before, and the crate's
// animation set covers it again, keeps it over a save and reads back with
// it. Deleted and not undone, its set keeps no entry in the file, and the
// lantern's set is untouched either way. Before, the undone crate was no
// longer in its set, and a save dropped it from the set for good.
TEST(AnimationLayerScene, ADeletedPropUndoneIsBackInItsLayersAndItsAnimationSet) {
  for (const bool undone : {true, false}) {
    SCOPED_TRACE(undone ? "undone" : "left deleted");
    TwoProps s;
    ASSERT_EQ(s.Load(), 0);
    const std::vector<float> before = s.AllValues();
    const std::vector<std::string> layers = s.LayerRows();
    const std::vector<std::string> sets = s.SetRows();
    DEActorDeletionUndoData record(s.scene.GetActorByInternalName("crate"));
    record.Remember(true);
    ASSERT_TRUE(record.FileWritten());
    record.DeleteActor(true, true);
    ASSERT_EQ(s.scene.GetActorByInternalName("crate"), nullptr);
    EXPECT_EQ(s.Layer("Sway")->NumInterps(), 1);
    EXPECT_EQ(s.Layer("Lift")->NumInterps(), 1);
    if (undone) {
      record.RestoreDeletedActor();
      DEActor3D* crate = s.scene.GetActorByInternalName("crate");
      ASSERT_NE(crate, nullptr);
      EXPECT_EQ(s.AllValues(), before);
      EXPECT_EQ(s.LayerRows(), layers);
      EXPECT_EQ(Keys(s.Layer("Lift")->FindInterp(s.Parm("crate", "zTran"))), "0:2 10:4");
      EXPECT_TRUE(s.scene.AnimSetAt(1)->IncludesObjectFrame(crate, 13));
      EXPECT_FALSE(s.scene.AnimSetAt(0)->IncludesObjectFrame(crate, 13));
      EXPECT_EQ(s.SetRows(), sets);
    }
    const std::string saved = s.Save("after.dv3");
    TwoProps t;
    t.Fixture("layers_two_props.dv3");
    ASSERT_EQ(t.Read(saved, "after.dv3"), 0);
    const std::vector<std::string> kept = {sets[0], undone ? sets[1] : "Stack Clamp=0"};
    EXPECT_EQ(t.SetRows(), kept);
  }
}

// A locked prop takes no key and loses none while a layer is current: the
// curves the layers hold of its channels are locked with its own curves,
// and opened again with them. The other prop keys that layer as before.
// Before, only the own curves were locked, so keying or deleting a key of
// the locked lantern under Sway changed its Sway curve.
TEST(AnimationLayerScene, ALockedPropKeepsItsLayerKeysWhileTheOtherTakesKeys) {
  const struct Case {
    const char* what;
    int lanternFrame, crateFrame;
    bool add;  // else the key there is deleted
  } cases[] = {{"a key added inside Sway", 17, 17, true}, {"a key of Sway deleted", 20, 25, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoProps s;
    ASSERT_EQ(s.Load(), 0);
    DEActor3D* lantern = s.scene.GetActorByInternalName("lantern");
    DEActor3D* crate = s.scene.GetActorByInternalName("crate");
    ASSERT_NE(lantern, nullptr);
    ASSERT_NE(crate, nullptr);
    DEKeyFrameLayer* sway = s.Layer("Sway");
    ASSERT_NE(sway, nullptr);
    DEParm* lanternX = s.Parm("lantern", "xTran");
    DEParm* crateX = s.Parm("crate", "xTran");
    ASSERT_NE(sway->FindInterp(lanternX), nullptr);
    ASSERT_NE(sway->FindInterp(crateX), nullptr);
    const std::string lanternSway = Keys(sway->FindInterp(lanternX));
    const std::string lanternOwn = Keys(lanternX->Interp());
    const std::string crateSway = Keys(sway->FindInterp(crateX));
    lantern->SetLocked(true);
    EXPECT_TRUE(sway->FindInterp(lanternX)->IsLocked());
    EXPECT_FALSE(sway->FindInterp(crateX)->IsLocked());
    s.Layers().SetCurrentLayer(sway);
    gMovie = s.scene.fMovie;
    for (DEActor3D* a : {lantern, crate}) {
      s.scene.fMovie->SetCurrentFrame(static_cast<float>(a == lantern ? c.lanternFrame : c.crateFrame), false,
                                      false, false);
      if (c.add)
        a->AddKey(false);
      else
        a->DeleteKey(false);
    }
    EXPECT_EQ(Keys(sway->FindInterp(lanternX)), lanternSway) << "the locked prop's layer curve";
    EXPECT_EQ(Keys(lanternX->Interp()), lanternOwn) << "the locked prop's own curve";
    EXPECT_NE(Keys(sway->FindInterp(crateX)), crateSway) << "the other prop's layer curve";
    lantern->SetLocked(false);
    EXPECT_FALSE(sway->FindInterp(lanternX)->IsLocked());
    s.scene.fMovie->SetCurrentFrame(static_cast<float>(c.lanternFrame), false, false, false);
    if (c.add)
      lantern->AddKey(false);
    else
      lantern->DeleteKey(false);
    EXPECT_NE(Keys(sway->FindInterp(lanternX)), lanternSway) << "unlocked, the layer curve takes the edit";
  }
}

namespace {

// A curve's keys with their key flags, as "frame:flags" words.
std::string KeyFlags(DEInterp* curve) {
  if (!curve) return "none";
  std::string text;
  for (int i = 0; i < curve->GetNumbKeys(); ++i)
    text += (i ? " " : "") + std::to_string(curve->GetKey(i).frame) + ":" + std::to_string(curve->GetKey(i).flags);
  return text;
}

}  // namespace

// A range made constant, or a key broken, while a layer is current works on
// the curves that layer holds, at the frames counted from its start; the
// channels' own curves, the other layer and the other prop keep their keys
// and flags, and a channel the layer does not hold is passed over. Before,
// the edit went to the own curves whatever layer was current, adding own
// keys at the range's ends and leaving the layer's keys as they were.
TEST(AnimationLayerScene, RangeEditsWhileALayerIsCurrentWorkOnThatLayersCurves) {
  TwoProps s;
  ASSERT_EQ(s.Load(), 0);
  DEActor3D* crate = s.scene.GetActorByInternalName("crate");
  ASSERT_NE(crate, nullptr);
  DEKeyFrameLayer* sway = s.Layer("Sway");
  DEKeyFrameLayer* lift = s.Layer("Lift");
  ASSERT_NE(sway, nullptr);
  ASSERT_NE(lift, nullptr);
  DEParm* crateX = s.Parm("crate", "xTran");
  DEParm* crateZ = s.Parm("crate", "zTran");
  DEParm* lanternX = s.Parm("lantern", "xTran");
  ASSERT_NE(sway->FindInterp(crateX), nullptr);
  ASSERT_EQ(sway->FindInterp(crateZ), nullptr) << "the fixture's Sway does not hold the crate's z";
  // Everything the edits must leave alone.
  const auto untouched = [&] {
    return KeyFlags(crateX->Interp()) + " | " + KeyFlags(crateZ->Interp()) + " | " +
           KeyFlags(lift->FindInterp(crateZ)) + " | " + KeyFlags(lanternX->Interp()) + " | " +
           KeyFlags(sway->FindInterp(lanternX));
  };
  const std::string before = untouched();
  s.Layers().SetCurrentLayer(sway);
  // Sway starts at frame 10: the crate's x keys there are at 5 and 15.
  crate->SetRangeConstant(15, 25);
  DEInterp* layerX = sway->FindInterp(crateX);
  EXPECT_EQ(Keys(layerX), "5:1 15:3");
  EXPECT_TRUE(layerX->IsConstantFrame(5));
  EXPECT_TRUE(layerX->IsConstantFrame(10));
  crate->SetRangeBreak(25, true);
  EXPECT_TRUE(layerX->IsBrokenFrame(15));
  crate->SetRangeBreak(25, false);
  EXPECT_FALSE(layerX->IsBrokenFrame(15));
  EXPECT_EQ(untouched(), before);
  // With no layer current the own curves take the edit.
  s.Layers().SetCurrentLayer(nullptr);
  crate->SetRangeConstant(15, 25);
  EXPECT_TRUE(crateX->Interp()->IsConstantFrame(20));
  EXPECT_GE(crateX->Interp()->FindKeyIndex(25), 0);
}

// The actor's own curve, which the timeline shows, holds the frames of its
// visible channels' keys: with a layer current those of the curves the
// layer holds, moved by the layer's start, and no key at frame 0 of its
// own; with none the own curves' keys and frame 0. Before, the layer was
// not looked at, so the timeline of a prop went on showing its own keys
// while the keys being set went to the layer.
TEST(AnimationLayerScene, TheActorsCurveShowsTheCurrentLayersKeys) {
  const struct Case {
    const char* prop;
    const char* layer;  // null: none current
    const char* frames;
  } cases[] = {
      {"lantern", "Sway", "10 20"}, {"crate", "Sway", "15 25"}, {"crate", "Lift", "4 14"},
      {"lantern", nullptr, "0 20 30"},    {"crate", nullptr, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prop) + " with " + (c.layer ? c.layer : "no layer"));
    TwoProps s;
    ASSERT_EQ(s.Load(), 0);
    DEActor3D* a = s.scene.GetActorByInternalName(c.prop);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->ActorCurve(), nullptr);
    s.Layers().SetCurrentLayer(c.layer ? s.Layer(c.layer) : nullptr);
    a->MergeInterpWithParms();
    std::string frames;
    for (int k = 0; k < a->ActorCurve()->GetNumbKeys(); ++k)
      frames += (k ? " " : "") + std::to_string(a->ActorCurve()->GetKey(k).frame);
    EXPECT_EQ(frames, c.frames);
  }
}
