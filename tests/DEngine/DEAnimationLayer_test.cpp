// Animation layers: frame ranges, compositing with blend ramps, edit types,
// the manager's order, names and deletion, and the layer commands of the
// scene text.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "BSFile.h"
#include "ChannelScene.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEParser.h"
#include "DESceneWriter.h"

namespace {

// The base channel holds 10 from its one key at frame 0, so the expected values in the tests below
// start from a base of 10 in a scene of 100 frames.
struct LayerScene : ChannelScene {
  LayerScene() : ChannelScene(100) {
    actor = AddActor("box");
    channel = AddParm(actor, 111, "value", 65);
    channel->Interp()->SetKeyFrame(0, 10.0f, nullptr);
  }
  DEAnimationLayerManager& Manager() { return *scene.AnimationLayerManager(); }
  // A layer from start over length frames with keys at relative frames.
  DEKeyFrameLayer* Layer(int start, int length, DEAnimationLayer::EditType type,
                         std::initializer_list<std::pair<int, float>> keys) {
    DEKeyFrameLayer* layer = Manager().CreateNewLayer();
    // The start is set before the length because giving an empty layer a start such as 5 makes it
    // one frame long; the length set afterwards has the last word.
    layer->SetStartFrame(start);
    layer->SetLength(length);
    layer->SetEditType(type);
    DELayerInterp* curve = layer->AddObject(channel);
    // A key's frame counts from the layer's start: in a layer that starts at 10, a key at 10 acts
    // at scene frame 20.
    for (const auto& k : keys) curve->SetKeyFrame(k.first, k.second, nullptr);
    return layer;
  }
  float At(float frame) {
    GoTo(frame);
    // Tests read the same frame again after changing the layers, as with frame 10 before and after
    // a move, so the value must be worked out anew and not taken from the channel's cache.
    channel->SetUseCache(false);
    return Value(channel);
  }
  DEActor3D* actor;
  DEParm* channel;
};

// Returns the text that saving this one layer produces, which is an empty string when the layer
// writes no block.
std::string Saved(DEAnimationLayer* layer) {
  BSFile f;
  f.Open("w", 0);
  layer->DoSave(&f);
  return MemoryFileText(f);
}

}  // namespace

TEST(AnimationLayerRange, StartLengthAndIncludeFrame) {
  ChannelScene s(50);
  DEKeyFrameLayer layer("L", &s.scene);
  layer.SetStartFrame(0);
  // Length is end minus start plus one, so the empty layer at start 0 has its end at -1.
  EXPECT_EQ(layer.Length(), 0);
  EXPECT_EQ(layer.EndFrame(), -1);
  // The start may not pass the end: moving it to 5 pulls the end from -1 up to 5, which leaves one
  // frame.
  layer.SetStartFrame(5);
  EXPECT_EQ(layer.StartFrame(), 5);
  EXPECT_EQ(layer.EndFrame(), 5);
  EXPECT_EQ(layer.Length(), 1);
  layer.SetLength(30);
  // Start 5 and length 30 put the end at 34. The scene has 50 frames, so 80 becomes 49, and the
  // end is drawn along to 49.
  layer.SetStartFrame(80);  // beyond the last frame: clamped and cut
  EXPECT_EQ(layer.StartFrame(), 49);
  EXPECT_EQ(layer.EndFrame(), 49);
  EXPECT_EQ(layer.Length(), 1);

  DEKeyFrameLayer empty("E", &s.scene);
  // The fraction is dropped, so 12.7 counts as frame 12, and an empty layer becomes just that
  // frame.
  EXPECT_TRUE(empty.IncludeFrame(12.7f));
  EXPECT_EQ(empty.StartFrame(), 12);
  EXPECT_EQ(empty.Length(), 1);
  // This switch is static and so shared by all layers. While it is off, IncludeFrame returns false
  // and leaves the range alone. It must be turned on again here, or later tests in the same run
  // would see it off.
  DEAnimationLayer::msIncludeFrames = false;
  EXPECT_FALSE(empty.IncludeFrame(30.0f));
  DEAnimationLayer::msIncludeFrames = true;
  EXPECT_EQ(empty.EndFrame(), 12);
}

TEST(AnimationLayerRange, IncludingAnEarlierFrameKeepsKeysAtTheirFrames) {
  LayerScene s;
  DEKeyFrameLayer* layer = s.Layer(20, 10, DEAnimationLayer::kReplace, {{0, 1.0f}, {5, 2.0f}});
  // The start moves back by 5 frames, from 20 to 15, so the relative frames of the keys must grow
  // by 5 for the animation to stay where it was: 0 becomes 5 and 5 becomes 10.
  EXPECT_TRUE(layer->IncludeFrame(15.0f));
  EXPECT_EQ(layer->StartFrame(), 15);
  DELayerInterp* curve = layer->FindInterp(s.channel);
  ASSERT_EQ(curve->GetNumbKeys(), 2);
  EXPECT_EQ(curve->GetKey(0).frame, 5);  // absolute 20
  EXPECT_EQ(curve->GetKey(1).frame, 10);  // absolute 25
}

TEST(AnimationLayerCompositing, ReplaceLayerActsOnlyInsideItsKeySpan) {
  LayerScene s;
  // The layer covers frames 10 to 49, but its keys span only frames 20 to 30. Frames 15 and 35 lie
  // in the layer yet outside the keys, so the base value shows there.
  s.Layer(10, 40, DEAnimationLayer::kReplace, {{10, 50.0f}, {20, 50.0f}});
  EXPECT_FLOAT_EQ(s.At(15), 10.0f);  // relative 5
  EXPECT_FLOAT_EQ(s.At(25), 50.0f);
  EXPECT_FLOAT_EQ(s.At(35), 10.0f);  // relative 25
}

TEST(AnimationLayerCompositing, PreBlendRampsFromNothingToAll) {
  LayerScene s;
  DEKeyFrameLayer* layer = s.Layer(20, 40, DEAnimationLayer::kReplace, {{0, 30.0f}, {30, 30.0f}});
  // The ramp counts from the layer's start at frame 20. At frame 25 it stands at 5 / 10, which
  // gives 10 + 0.5 * (30 - 10) = 20.
  layer->SetPreBlendFrames(10);
  EXPECT_FLOAT_EQ(s.At(20), 10.0f);  // 0 %
  EXPECT_FLOAT_EQ(s.At(25), 20.0f);  // 50 %
  EXPECT_FLOAT_EQ(s.At(30), 30.0f);  // 100 %
  layer->SetPostBlendFrames(4);
  EXPECT_FLOAT_EQ(s.At(59), 10.0f);  // the end frame: 0 % (outside the keys anyway)
}

TEST(AnimationLayerCompositing, EditTypes) {
  // The layer's value is 4 over a base of 10: add gives 10 + 4, weighted add 10 + 0.5 * 4,
  // multiply 10 * 4 and replace 4. A layer that is off leaves the base as it is.
  struct Case {
    DEAnimationLayer::EditType type;
    float weight;
    bool on;
    float expected;
  } cases[] = {
      {DEAnimationLayer::kAdd, 1.0f, true, 14.0f},
      {DEAnimationLayer::kWeightedAdd, 0.5f, true, 12.0f},
      {DEAnimationLayer::kMultiply, 1.0f, true, 40.0f},
      {DEAnimationLayer::kReplace, 1.0f, true, 4.0f},
      {DEAnimationLayer::kAdd, 1.0f, false, 10.0f},
  };
  for (const Case& c : cases) {
    // A new scene for each case keeps the layers of earlier cases from stacking up on the channel.
    LayerScene s;
    DEKeyFrameLayer* layer = s.Layer(0, 50, c.type, {{0, 4.0f}, {40, 4.0f}});
    layer->SetWeight(c.weight);
    layer->SetOn(c.on);
    EXPECT_FLOAT_EQ(s.At(10), c.expected) << "edit type " << c.type;
  }
  LayerScene zero;
  zero.Layer(0, 50, DEAnimationLayer::kAdd, {{0, 0.0f}, {40, 0.0f}});
  EXPECT_FLOAT_EQ(zero.At(10), 10.0f);
}

TEST(AnimationLayerCompositing, SwitchingEditTypesRestoresKeyValues) {
  LayerScene s;
  DEKeyFrameLayer* layer = s.Layer(0, 50, DEAnimationLayer::kReplace, {{0, 12.0f}});
  // The reference is read again after both switches of edit type, so the test also relies on the
  // key staying in place in its curve while its value changes.
  DEInterpKey& key = layer->FindInterp(s.channel)->GetKey(0);
  layer->UpdateKeysForAllEditTypes();
  EXPECT_FLOAT_EQ(key.deltaValue, 2.0f);  // 12 over a base of 10
  key.fullValue = 12.0f;
  // A key carries a value for each way of combining: as an add layer it takes the delta of 2, and
  // back in replace mode it takes the full value of 12. Switching there and back therefore loses
  // nothing.
  layer->SetEditType(DEAnimationLayer::kAdd);
  EXPECT_FLOAT_EQ(key.value, 2.0f);
  layer->SetEditType(DEAnimationLayer::kReplace);
  EXPECT_FLOAT_EQ(key.value, 12.0f);
}

TEST(AnimationLayerChannels, DeletingTheChannelRemovesItFromTheLayer) {
  LayerScene s;
  DEKeyFrameLayer* layer = s.Layer(0, 10, DEAnimationLayer::kAdd, {{0, 1.0f}});
  // The curve is known to both sides, the channel and the layer. Deleting the channel must clear
  // the layer's lists too, or the layer would keep pointers to a channel that is gone.
  ASSERT_EQ(s.channel->NumLayerInterps(), 1);
  s.actor->DeleteParm(s.channel, true);
  EXPECT_EQ(layer->NumInterps(), 0);
  EXPECT_EQ(layer->NumObjects(), 0);
}

TEST(AnimationLayerChannels, AbsorbingAnUnknownEditTypeChangesNothing) {
  LayerScene s;
  DEKeyFrameLayer* below = s.Layer(0, 50, DEAnimationLayer::kReplace, {{0, 1.0f}});
  DEKeyFrameLayer* above = s.Layer(0, 50, DEAnimationLayer::kMultiply, {{5, 2.0f}});
  // A multiply layer cannot be absorbed here, and the refusal must come before any key is copied:
  // the lower curve still has its single key. Once the upper layer is an add layer, its key at 5
  // joins the one at 0.
  EXPECT_FALSE(below->AbsorbLayer(above, false));
  EXPECT_EQ(below->FindInterp(s.channel)->GetNumbKeys(), 1);
  above->SetEditType(DEAnimationLayer::kAdd);
  EXPECT_TRUE(below->AbsorbLayer(above, false));
  EXPECT_EQ(below->FindInterp(s.channel)->GetNumbKeys(), 2);
}

TEST(AnimationLayerText, KeyLayerBlockAndWeightedAddWritesNothing) {
  LayerScene s;
  DEKeyFrameLayer* layer = s.Layer(5, 20, DEAnimationLayer::kAdd, {});
  layer->SetName("Walk Layer");
  layer->SetPreBlendFrames(3);
  // The text is compared in full, including the two spaces after "on" and "startFrame" and the
  // single space after the other words, so a change in spacing fails here.
  EXPECT_EQ(Saved(layer),
            "\nkeyLayer Walk Layer\n\t{\n\ton  1\n\tstartFrame  5\n\tlength 20\n\tcombine add\n"
            "\tpreBlendFrames 3\n\tpostBlendFrames 0\n\tpreBlendType linear\n\tpostBlendType linear\n\t}\n");
  layer->SetEditType(DEAnimationLayer::kWeightedAdd);
  EXPECT_EQ(Saved(layer), "");
  layer->SetEditType(DEAnimationLayer::kMultiply);
  EXPECT_NE(Saved(layer).find("\tcombine multiply\n"), std::string::npos);
}

// Layers whose range has grown past what the file's numbers hold (an end
// frame at the largest int, a frame included billions of frames away) write
// the largest start and length the reader takes, never a negative one.
TEST(AnimationLayerText, RangesPastTheIntRangeWriteTheLargestNumbers) {
  LayerScene s;
  DEKeyFrameLayer* wide = s.Layer(0, 10, DEAnimationLayer::kAdd, {});
  wide->SetEndFrame(INT_MAX);
  // Frames 0 to INT_MAX are one more than an int can count, so the length is compared in 64 bits.
  ASSERT_EQ(wide->Length(), int64_t{INT_MAX} + 1);
  const std::string wideText = Saved(wide);
  EXPECT_NE(wideText.find("\tstartFrame  0\n\tlength 2147483647\n"), std::string::npos) << wideText;

  DEKeyFrameLayer* far = s.Layer(0, 0, DEAnimationLayer::kReplace, {});
  const bool including = DEAnimationLayer::msIncludeFrames;
  DEAnimationLayer::msIncludeFrames = true;
  // The first call gives the empty layer its start at about three billion, and the second pushes
  // the end to about six billion. Start and length are then both above the largest int, so both
  // must be cut when written.
  far->IncludeFrame(3e9f);
  far->IncludeFrame(6e9f);
  DEAnimationLayer::msIncludeFrames = including;
  ASSERT_GT(far->StartFrame(), int64_t{INT_MAX});
  const std::string farText = Saved(far);
  EXPECT_NE(farText.find("\tstartFrame  2147483647\n\tlength 2147483647\n"), std::string::npos) << farText;
}

TEST(AnimationLayerManager, NamesOrderAndDeletion) {
  LayerScene s;
  DEAnimationLayerManager& m = s.Manager();
  EXPECT_STREQ(m.CreateNewLayer()->Name(), "Layer_1");
  EXPECT_STREQ(m.CreateNewLayer()->Name(), "Layer_2");
  EXPECT_STREQ(m.CreateNewLayer()->Name(), "Layer_3");
  DEAnimationLayer* fourth = m.CreateNewLayer();
  // Deleting index 2 of four makes index 1 current; deleting index 1 then
  // makes the layer above current, never the one at index 0.
  m.SetCurrentLayer(m.LayerAt(2));
  // The pointer is fetched before the deletion because the indices shift afterwards. Once index 2
  // is gone, the fourth layer moves down to index 2, directly above this one.
  DEAnimationLayer* second = m.LayerAt(1);
  m.DeleteCurLayer();
  EXPECT_EQ(m.CurrentLayer(), second);
  m.DeleteCurLayer();
  EXPECT_EQ(m.CurrentLayer(), fourth);
  EXPECT_EQ(m.NumLayers(), 2);
  // With the lowest of the two layers deleted, the other becomes current, so the second call has a
  // layer to delete. Only when none is left is the current layer null.
  m.SetCurrentLayer(m.LayerAt(0));
  m.DeleteCurLayer();
  m.DeleteCurLayer();
  EXPECT_EQ(m.NumLayers(), 0);
  EXPECT_EQ(m.CurrentLayer(), nullptr);
}

TEST(AnimationLayerManager, MovingALayerReordersTheChannelsCurves) {
  LayerScene s;
  DEKeyFrameLayer* a = s.Layer(0, 50, DEAnimationLayer::kReplace, {{0, 1.0f}, {40, 1.0f}});
  DEKeyFrameLayer* b = s.Layer(0, 50, DEAnimationLayer::kReplace, {{0, 2.0f}, {40, 2.0f}});
  DEKeyFrameLayer* c = s.Layer(0, 50, DEAnimationLayer::kReplace, {{0, 3.0f}, {40, 3.0f}});
  EXPECT_FLOAT_EQ(s.At(10), 3.0f);  // the top layer wins
  // The first argument is the target index and the second the source: c goes from 2 to 0 and the
  // order a, b, c becomes c, a, b. That puts b on top, so frame 10 now gives 2.
  EXPECT_TRUE(s.Manager().MoveLayer(0, 2));
  EXPECT_EQ(s.Manager().LayerAt(0), c);
  EXPECT_EQ(s.Manager().LayerAt(1), a);
  EXPECT_EQ(s.channel->LayerInterpAt(0)->Layer(), c);
  EXPECT_FLOAT_EQ(s.At(10), 2.0f);
  // A curve for a layer between two others lands between their curves.
  s.channel->Interp();
  DEKeyFrameLayer* late = s.Manager().CreateNewLayer();
  // The new layer starts on top at index 3 and moves to 1, giving c, late, a, b. It has no curve
  // yet, so AddObject has to find the curve's place from the manager's order instead of appending
  // it.
  s.Manager().MoveLayer(1, 3);
  late->AddObject(s.channel);
  EXPECT_EQ(s.channel->LayerInterpAt(1)->Layer(), late);
  EXPECT_EQ(s.channel->LayerInterpAt(3)->Layer(), b);
}

TEST(AnimationLayerManager, CollapsingAddLayerAddsItsValuesToTheBase) {
  LayerScene s;
  s.channel->Interp()->SetKeyFrame(20, 10.0f, nullptr);
  DEKeyFrameLayer* layer = s.Layer(0, 100, DEAnimationLayer::kAdd, {{0, 1.0f}, {10, 3.0f}});
  // A layer can't be collapsed into one above it. The layer created for this call stays in the
  // manager, and it is the one still counted at the end.
  EXPECT_FALSE(s.Manager().CollapseLayer(layer, s.Manager().CreateNewLayer(), false));  // target above
  EXPECT_TRUE(s.Manager().CollapseLayerToBase(layer, true, false));
  DEInterp* base = s.channel->Interp();
  // The base had keys at 0 and 20, and the layer's key at 10 adds a third. The results are 10 + 1
  // at frame 0 and 10 + 3 at frame 10.
  ASSERT_EQ(base->GetNumbKeys(), 3);
  EXPECT_FLOAT_EQ(base->GetKey(0).value, 11.0f);
  EXPECT_FLOAT_EQ(base->GetKey(1).value, 13.0f);
  // Beyond its last key the layer added nothing to the value, and adds
  // nothing to the own key there.
  EXPECT_FLOAT_EQ(base->GetKey(2).value, 10.0f);
  EXPECT_EQ(s.Manager().NumLayers(), 1);
}

TEST(AnimationLayerText, SetAnimationLayerCreatesOnlyKeyFrameLayers) {
  LayerScene s;
  auto run = [&](const char* text) {
    BSFile f;
    f.Open("w", 0);
    f.printf("%s", text);
    // The text was just written to the same file, so the position has to go back to the start
    // before the parser can read it.
    f.rewind();
    DEParser parser;
    s.scene.InitParser(&parser);
    parser.ParseAsciiStream(&f);
  };
  // The name runs to the end of the line, so it may contain a space. Each layer created this way
  // becomes the current one.
  run("{\nsetAnimationLayer kfrm Second Pass\nsetAnimationLayer kfrm Other\n}\n");
  ASSERT_EQ(s.Manager().NumLayers(), 2);
  EXPECT_STREQ(s.Manager().LayerAt(0)->Name(), "Second Pass");
  EXPECT_EQ(s.Manager().CurrentLayer(), s.Manager().LayerAt(1));
  // An unknown kind creates no layer and also clears the current one, so the layer selected before
  // doesn't stay selected.
  run("{\nsetAnimationLayer abcd Third\n}\n");
  EXPECT_EQ(s.Manager().NumLayers(), 2);
  EXPECT_EQ(s.Manager().CurrentLayer(), nullptr);
}

TEST(AnimationLayerManager, MergeKeysPinTheBaseAroundTheLayer) {
  LayerScene s;
  DEKeyFrameLayer* layer = s.Layer(10, 11, DEAnimationLayer::kAdd, {{0, 1.0f}});
  s.Manager().AddKeyFramesForMerge(layer, 0);
  DEInterp* base = s.channel->Interp();
  // The layer covers frames 10 to 20, and the base gets keys just outside it, at 9 and 21. They
  // hold the base in place around the layer when its values are merged in.
  EXPECT_GE(base->FindKeyIndex(9), 0);
  EXPECT_GE(base->FindKeyIndex(21), 0);
  EXPECT_TRUE(base->GetKey(base->FindKeyIndex(9)).flags & kKeyBreak);
  // Keying every frame of the layer puts the keys into the layer.
  s.Manager().AddKeyToAllFramesInLayer(layer);
  // One key for each of the 11 frames: the key that was already at relative frame 0 is not
  // doubled.
  EXPECT_EQ(layer->FindInterp(s.channel)->GetNumbKeys(), 11);
  EXPECT_EQ(s.Manager().CurrentLayer(), nullptr);
}
