// Channel key editing: the curve an edit goes to, key reduction, interval
// keys, the static switch and undo.
#include <gtest/gtest.h>

#include <vector>

#include "ChannelScene.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"

namespace {

struct KeyScene : ChannelScene {
  KeyScene() : ChannelScene(100) {
    actor = AddActor("box");
    channel = AddParm(actor, 111, "value", 65);
  }
  void Keys(std::initializer_list<std::pair<int, float>> keys) {
    DEInterp* c = channel->Interp();
    c->ClearKeys();
    for (const auto& k : keys) c->SetKeyFrame(k.first, k.second, nullptr);
  }
  std::vector<int> Frames() {
    std::vector<int> out;
    for (int i = 0; i < channel->Interp()->GetNumbKeys(); ++i) out.push_back(channel->Interp()->GetKey(i).frame);
    return out;
  }
  DEAnimationLayerManager& Manager() { return *scene.AnimationLayerManager(); }
  DEActor3D* actor;
  DEParm* channel;
};

}  // namespace

TEST(ChannelKeyReduction, DropsKeysOnTheLineOfTheirNeighbours) {
  struct Case {
    std::vector<std::pair<int, float>> keys;
    std::vector<int> kept;
  } cases[] = {
      {{{0, 0}, {1, 1}, {2, 2}, {3, 5}, {4, 6}}, {0, 2, 3, 4}},
      {{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}}, {0, 10}},
      {{{0, 0}, {5, 1}, {10, 2}}, {0, 10}},
      {{{0, 0}, {10, 2}}, {0, 10}},
  };
  for (const Case& c : cases) {
    KeyScene s;
    s.channel->Interp()->ClearKeys();
    for (const auto& k : c.keys) s.channel->Interp()->SetKeyFrame(k.first, k.second, nullptr);
    s.channel->AutoReduceKeys(0, 99);
    EXPECT_EQ(s.Frames(), c.kept) << "keys: " << c.keys.size();
  }
}

TEST(ChannelKeyReduction, SteepSplineSegmentsGetTheBreakFlag) {
  KeyScene s;
  s.Keys({{0, 0}, {1, 0.1f}, {2, 0.2f}, {3, 5}, {6, 5.1f}});
  s.channel->Interp()->SetKeyFlag(3, kKeyLinear);
  s.channel->AutoReduceKeys(0, 99);
  DEInterp* c = s.channel->Interp();
  ASSERT_EQ(s.Frames(), (std::vector<int>{0, 2, 3, 6}));
  EXPECT_EQ(c->GetKey(1).flags & (kKeySpline | kKeyBreak), kKeySpline | kKeyBreak);  // 2 -> 3 rises 4.8
  EXPECT_FALSE(c->GetKey(0).flags & kKeyBreak);
  EXPECT_FALSE(c->GetKey(2).flags & kKeyBreak);  // a linear key stays as it is
}

TEST(ChannelKeyEditing, IntervalKeysKeepEveryThirdFrame) {
  KeyScene s;
  for (int f = 0; f <= 10; ++f) s.channel->Interp()->SetKeyFrame(f, static_cast<float>(f), nullptr);
  s.channel->CreateIntervalKeys(0, 10, 3);
  EXPECT_EQ(s.Frames(), (std::vector<int>{0, 3, 6, 9, 10}));
}

TEST(ChannelKeyEditing, AddingAKeyKeepsTheCurvesValue) {
  KeyScene s;
  s.Keys({{0, 0}, {10, 10}});
  s.channel->Interp()->SetKeyFlag(0, kKeyLinear);
  s.channel->AddKey(5);
  const int i = s.channel->Interp()->FindKeyIndex(5);
  ASSERT_GE(i, 0);
  EXPECT_FLOAT_EQ(s.channel->Interp()->GetKey(i).value, 5.0f);
  s.channel->AddKey(10);
  EXPECT_FLOAT_EQ(s.channel->Interp()->GetKey(s.channel->Interp()->FindKeyIndex(10)).value, 10.0f);
}

TEST(ChannelKeyEditing, KeysGoToTheCurrentLayer) {
  KeyScene s;
  s.Keys({{0, 4}, {50, 54}});
  s.channel->Interp()->SetKeyFlag(0, kKeyLinear);
  DEKeyFrameLayer* layer = s.Manager().CreateNewLayer();
  layer->SetStartFrame(20);
  layer->SetLength(20);
  s.Manager().SetCurrentLayer(layer);
  s.channel->AddKey(25);
  DELayerInterp* curve = layer->FindInterp(s.channel);
  ASSERT_NE(curve, nullptr);
  // The new key takes the value below the layer at its absolute frame (25,
  // not the relative 5); the ends are pinned too.
  const int i = curve->FindKeyIndex(5);
  ASSERT_GE(i, 0);
  EXPECT_FLOAT_EQ(curve->GetKey(i).value, 29.0f);
  EXPECT_GE(curve->FindKeyIndex(0), 0);
  EXPECT_GE(curve->FindKeyIndex(19), 0);
  EXPECT_TRUE(s.channel->HasKeyAtFrame(25.0f, true));
  EXPECT_FALSE(s.channel->HasKeyAtFrame(25.0f, false));
  EXPECT_EQ(s.channel->Interp()->GetNumbKeys(), 2);  // the own curve is untouched

  // Deleting the layer curve's only key takes the channel out of the layer.
  curve->ClearKeys();
  curve->SetKeyFrame(5, 1.0f, nullptr);
  s.channel->DeleteKey(25);
  EXPECT_FALSE(layer->IsObjectIncluded(s.channel));
  EXPECT_EQ(s.channel->NumLayerInterps(), 0);
  s.Manager().SetCurrentLayer(static_cast<DEAnimationLayer*>(nullptr));
}

// A key added before the current layer's start, for a channel the layer does
// not hold yet, keeps what the channel shows; another actor's channel of the
// same name, already in the layer, keeps its keys at their frames.
TEST(ChannelKeyEditing, KeyBeforeTheLayerStartKeepsTheValue) {
  for (DEAnimationLayer::EditType type : {DEAnimationLayer::kReplace, DEAnimationLayer::kAdd}) {
    KeyScene s;
    s.Keys({{0, 4}, {50, 54}});
    s.channel->Interp()->SetKeyFlag(0, kKeyLinear);
    DEActor3D* other = s.AddActor("ball");
    DEParm* otherChannel = s.AddParm(other, 111, "value", 65);
    otherChannel->Interp()->SetKeyFrame(0, 20.0f, nullptr);
    DEKeyFrameLayer* layer = s.Manager().CreateNewLayer();
    layer->SetStartFrame(20);
    layer->SetLength(10);
    layer->SetEditType(type);
    DELayerInterp* held = layer->AddObject(otherChannel);
    held->SetKeyFrame(0, 5.0f, nullptr);
    held->SetKeyFrame(9, 5.0f, nullptr);
    s.Manager().SetCurrentLayer(layer);
    auto at = [&s](DEParm* p, float frame) {
      s.GoTo(frame);
      p->SetUseCache(false);
      return ChannelScene::Value(p);
    };
    const float frames[] = {10, 15, 22, 29};
    std::vector<float> before;
    for (float f : frames) before.push_back(at(s.channel, f));
    const float otherBefore = at(otherChannel, 22);
    s.GoTo(0);
    s.channel->AddKey(15);
    EXPECT_EQ(layer->StartFrame(), 15) << "edit type " << type;
    EXPECT_TRUE(s.channel->HasKeyAtFrame(15.0f, true)) << "edit type " << type;
    for (size_t i = 0; i < before.size(); ++i)
      EXPECT_FLOAT_EQ(at(s.channel, frames[i]), before[i]) << "edit type " << type << ", frame " << frames[i];
    EXPECT_FLOAT_EQ(at(otherChannel, 22), otherBefore) << "edit type " << type;
    EXPECT_EQ(held->GetKey(0).frame, 5) << "edit type " << type;  // absolute 20
    s.Manager().SetCurrentLayer(static_cast<DEAnimationLayer*>(nullptr));
  }
}

// Keys added to a new, empty layer, for a channel of one actor and then for
// the channel of the same name of another actor at a later frame: the layer
// begins at the first key's frame and neither channel changes anywhere.
TEST(ChannelKeyEditing, KeysOnANewLayerKeepTheValues) {
  KeyScene s;
  s.Keys({{0, 10}, {60, 70}});
  s.channel->Interp()->SetKeyFlag(0, kKeyLinear);
  DEActor3D* other = s.AddActor("ball");
  DEParm* otherChannel = s.AddParm(other, 111, "value", 65);
  otherChannel->Interp()->SetKeyFrame(0, -5.0f, nullptr);
  otherChannel->Interp()->SetKeyFrame(60, 55.0f, nullptr);
  otherChannel->Interp()->SetKeyFlag(0, kKeyLinear);
  DEKeyFrameLayer* layer = s.Manager().CreateNewLayer();
  ASSERT_EQ(layer->Length(), 0);
  s.Manager().SetCurrentLayer(layer);
  auto values = [&s](DEParm* p) {
    std::vector<float> out;
    for (float f : {0.0f, 30.0f, 35.0f, 40.0f, 50.0f}) {
      s.GoTo(f);
      p->SetUseCache(false);
      out.push_back(ChannelScene::Value(p));
    }
    return out;
  };
  const std::vector<float> mine = values(s.channel), theirs = values(otherChannel);
  s.GoTo(0);
  s.channel->AddKey(30);
  EXPECT_EQ(layer->StartFrame(), 30);
  EXPECT_TRUE(s.channel->HasKeyAtFrame(30.0f, true));
  otherChannel->AddKey(40);
  EXPECT_EQ(layer->StartFrame(), 30);
  EXPECT_EQ(layer->EndFrame(), 40);
  EXPECT_TRUE(otherChannel->HasKeyAtFrame(40.0f, true));
  EXPECT_EQ(values(s.channel), mine);
  EXPECT_EQ(values(otherChannel), theirs);
  s.Manager().SetCurrentLayer(static_cast<DEAnimationLayer*>(nullptr));
}

// A key added to the layer's curve of a channel the layer holds, before the
// curve's first key or after its last, where the layer does not act: the
// channel shows at the key what it showed there before, under a replace
// layer and an add layer, and the other actor's channel of the same name in
// the layer is left alone.
TEST(ChannelKeyEditing, KeysOutsideTheLayerCurveKeepTheValue) {
  const struct {
    DEAnimationLayer::EditType type;
    int frame;
  } cases[] = {
      {DEAnimationLayer::kReplace, 10},
      {DEAnimationLayer::kReplace, 45},
      {DEAnimationLayer::kAdd, 10},
      {DEAnimationLayer::kAdd, 45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("edit type " + std::to_string(c.type) + ", frame " + std::to_string(c.frame));
    KeyScene s;
    s.Keys({{0, 10}, {60, 70}});
    s.channel->Interp()->SetKeyFlag(0, kKeyLinear);
    DEActor3D* other = s.AddActor("ball");
    DEParm* otherChannel = s.AddParm(other, 111, "value", 65);
    otherChannel->Interp()->SetKeyFrame(0, 1.0f, nullptr);
    DEKeyFrameLayer* layer = s.Manager().CreateNewLayer();
    layer->SetStartFrame(20);
    layer->SetLength(10);
    layer->SetEditType(c.type);
    for (DEParm* p : {s.channel, otherChannel}) {
      DELayerInterp* curve = layer->AddObject(p);
      curve->SetKeyFrame(0, 30.0f, nullptr);
      curve->SetKeyFrame(9, 39.0f, nullptr);
    }
    s.Manager().SetCurrentLayer(layer);
    auto at = [&s](DEParm* p, float frame) {
      s.GoTo(frame);
      p->SetUseCache(false);
      return ChannelScene::Value(p);
    };
    const float before = at(s.channel, static_cast<float>(c.frame));
    std::vector<float> theirs;
    for (float f : {10.0f, 25.0f, 45.0f}) theirs.push_back(at(otherChannel, f));
    s.GoTo(0);
    s.channel->AddKey(c.frame);
    EXPECT_TRUE(s.channel->HasKeyAtFrame(static_cast<float>(c.frame), true));
    EXPECT_FLOAT_EQ(at(s.channel, static_cast<float>(c.frame)), before);
    std::vector<float> after;
    for (float f : {10.0f, 25.0f, 45.0f}) after.push_back(at(otherChannel, f));
    EXPECT_EQ(after, theirs);
    s.Manager().SetCurrentLayer(static_cast<DEAnimationLayer*>(nullptr));
  }
}

TEST(ChannelKeyEditing, NextAndPreviousKeysAcrossChannels) {
  KeyScene s;
  s.Keys({{0, 0}, {10, 1}, {30, 2}});
  DEParm* other = s.AddParm(s.actor, 111, "other", 65);
  other->Interp()->SetKeyFrame(15, 1.0f, nullptr);
  s.GoTo(12);
  int next = 100, prev = -1;
  for (DEParm* p : {s.channel, other}) {
    p->FindNextKey(&next);
    p->FindPrevKey(&prev);
  }
  EXPECT_EQ(next, 15);
  EXPECT_EQ(prev, 10);
}

TEST(ChannelKeyEditing, StaticSwitchReachesLayerCurves) {
  KeyScene s;
  DEKeyFrameLayer* layer = s.Manager().CreateNewLayer();
  DELayerInterp* curve = layer->AddObject(s.channel);
  s.channel->SetStatic(1);
  EXPECT_TRUE(s.channel->Interp()->GetStaticStatus());
  EXPECT_TRUE(curve->GetStaticStatus());
}

TEST(ChannelUndo, SwappingTwiceRestoresTheValues) {
  KeyScene s;
  s.Keys({{0, 1}, {5, 2}});
  s.channel->RememberForUndo();
  EXPECT_TRUE(s.channel->TempUndoSameAsMainData());
  s.channel->SetInitValue(7.0f, false);
  s.channel->Interp()->SetKeyFrame(8, 3.0f, nullptr);
  EXPECT_FALSE(s.channel->TempUndoSameAsMainData());
  s.channel->Undo(true);
  EXPECT_FLOAT_EQ(s.channel->InitialValue(), 0.0f);
  EXPECT_EQ(s.channel->Interp()->GetNumbKeys(), 2);
  s.channel->Undo(true);
  EXPECT_FLOAT_EQ(s.channel->InitialValue(), 7.0f);
  EXPECT_EQ(s.channel->Interp()->GetNumbKeys(), 3);
}
