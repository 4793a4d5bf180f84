/*
 * Checks animation curves: their key records, undo and merging, the old text form, evaluation at
 * one frame or over a per-frame array, and the editing of keys. A typical test fills a curve
 * through SetKeys, performs one operation and reads the key frames back with Frames. Evaluation
 * also depends on state outside the curve, namely the loop and range switches and the movie in
 * gMovie. CurveTest resets the switches around each test, and a test that evaluates a curve
 * creates its Timeline first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "BSFile.h"
#include "ChannelScene.h"
#include "DEGlobals.h"
#include "DEInterp.h"
#include "DEMovie.h"

namespace {

// A timeline of n frames installed as gMovie for the duration of a test.
class Timeline {
 public:
  // IMovie completes what the constructor begins and sets the length. Frames run from 0 to frames
  // - 1, so Timeline(21) ends at frame 20.
  explicit Timeline(int frames) : fMovie(nullptr) { fMovie.IMovie(frames, 1072); }
  DEMovie& movie() { return fMovie; }

 private:
  DEMovie fMovie;
};

// Starts each test from, and restores, the process-wide evaluation switches
// and the write-problem flag (a save sets it, never clears it).
class CurveTest : public ::testing::Test {
 protected:
  // The same reset runs before and after each test, so neither a test here nor one from another
  // group can leave a switch on. The start and end frames of the limited range are not reset; they
  // count only while mInterpLimitedRange is true.
  void SetUp() override { TearDown(); }
  void TearDown() override {
    gLoopInterp = 0;
    DEInterp::mInterpLimitedRange = false;
    gFileVersion = 0.0f;
    gSaveDiskProblem = 0;
  }
};

// A curve whose keys are (frame, value) pairs with one interpolation.
void SetKeys(DEInterp& c, const std::vector<std::pair<int, float>>& keys, int flags) {
  // A main curve already has a key at frame 0, which a pair for frame 0 overwrites and which stays
  // if the list has none. A layered curve starts empty and gets exactly the listed keys. The flags
  // are set in a second loop because SetKeyFrame lets new keys inherit theirs.
  for (auto& k : keys) c.SetKeyFrame(k.first, k.second, nullptr);
  for (int i = 0; i < c.GetNumbKeys(); ++i) c.SetKeyFlag(i, flags);
}

std::vector<int> Frames(DEInterp& c) {
  std::vector<int> out;
  for (int i = 0; i < c.GetNumbKeys(); ++i) out.push_back(c.GetKey(i).frame);
  return out;
}

std::string Text(BSFile& f) { return MemoryFileText(f); }

class CountingCurve : public DEInterp {
 public:
  // The flag reports the destructor's run to the outside, so it has to outlive the curve.
  explicit CountingCurve(bool* gone) : DEInterp(false), fGone(gone) {}
  ~CountingCurve() override { *fGone = true; }
  bool* fGone;
};

// ---------------------------------------------------------------------------
// The curve record

TEST_F(CurveTest, NewCurvesHaveTheDefaultKeyUnlessLayered) {
  // A main curve always starts with one spline key at frame 0, value 0 and slack 1, and ClearKeys
  // returns it to that state. A layered curve may be empty, and clearing leaves it so.
  DEInterp main(false);
  ASSERT_EQ(main.GetNumbKeys(), 1);
  EXPECT_EQ(main.GetKey(0).frame, 0);
  EXPECT_EQ(main.GetKey(0).flags, kKeySpline);
  EXPECT_EQ(main.GetKey(0).slack, 1.0f);
  EXPECT_EQ(main.GetKey(0).value, 0.0f);

  DEInterp layered(true);
  EXPECT_EQ(layered.GetNumbKeys(), 0);
  EXPECT_EQ(layered.GetInterpFlags(), kInterpLayered);
  layered.ClearKeys();
  EXPECT_EQ(layered.GetNumbKeys(), 0);
  main.SetKeyFrame(10, 4.0f, nullptr);
  main.ClearKeys();
  EXPECT_EQ(Frames(main), std::vector<int>{0});
}

TEST_F(CurveTest, UseCountDeletesAtLastRelease) {
  bool gone = false;
  // The curve must come from new, as the release that brings the count to zero deletes it. The
  // count starts at 0, so two increments need two decrements, and the test must not delete the
  // curve itself.
  CountingCurve* c = new CountingCurve(&gone);
  c->IncrementUse();
  c->IncrementUse();
  c->DecrementUse();
  EXPECT_FALSE(gone);
  c->DecrementUse();
  EXPECT_TRUE(gone);
}

TEST_F(CurveTest, UndoCopySwapsAndCompares) {
  DEInterp c(false);
  c.SetKeyFrame(10, 5.0f, nullptr);
  c.RememberForUndo();
  EXPECT_TRUE(c.TempUndoSameAsMainData());
  // Full values are left out of the comparison, so a change to them alone does not count as
  // something to undo.
  c.SetKeyFullValue(1, 99.0f);
  EXPECT_TRUE(c.TempUndoSameAsMainData()) << "full values are not compared";
  c.SetKeyFrame(20, 7.0f, nullptr);
  EXPECT_FALSE(c.TempUndoSameAsMainData());

  // Undo(1) exchanges the curve with its copy, so it also works as redo: the keys go from 0, 10,
  // 20 to 0, 10 and back again. Undo(0) then puts the remembered keys back.
  c.Undo(1);
  EXPECT_EQ(Frames(c), (std::vector<int>{0, 10}));
  c.Undo(1);
  EXPECT_EQ(Frames(c), (std::vector<int>{0, 10, 20}));
  c.Undo(0);
  EXPECT_EQ(Frames(c), (std::vector<int>{0, 10}));

  DEInterp fresh(false);
  fresh.SetKeyFrame(5, 1.0f, nullptr);
  fresh.Undo(1);  // no undo copy: nothing changes
  EXPECT_EQ(Frames(fresh), (std::vector<int>{0, 5}));
}

TEST_F(CurveTest, SameAsUndoTreatsNaNAsDifferent) {
  DEInterp c(false);
  // NaN is not equal to itself, so even an untouched copy reads as changed. The comparison
  // therefore goes by float value and not by bytes.
  c.SetKeyFrame(0, std::nanf(""), nullptr);
  c.RememberForUndo();
  EXPECT_FALSE(c.TempUndoSameAsMainData());
}

TEST_F(CurveTest, CopyToGivesExactlyTheSourceKeysEvenWhenLocked) {
  DEInterp src(false);
  src.SetKeyFrame(4, 2.0f, nullptr);
  src.SetKeyCategory(1, 7);
  DEInterp dst(false);
  // The target has five keys and the source two, so keys left over at 6, 9 or 12 would show. The
  // lock stops edits of single keys but not being the target of a copy, and it stays set
  // afterwards.
  for (int f : {3, 6, 9, 12}) dst.SetKeyFrame(f, 1.0f, nullptr);
  dst.SetInterpFlags(dst.GetInterpFlags() | kInterpLocked);
  src.CopyTo(&dst);
  EXPECT_EQ(Frames(dst), (std::vector<int>{0, 4}));
  EXPECT_EQ(dst.GetKey(1).value, 2.0f);
  EXPECT_EQ(dst.GetKey(1).category, 7);
  EXPECT_TRUE(dst.IsLocked()) << "curve flags are not copied";
  src.CopyTo(nullptr);
}

TEST_F(CurveTest, MergeAddsSourceKeysWithTheirFlags) {
  Timeline tl(50);
  DEInterp src(false);
  src.SetKeyFrame(10, 1.0f, nullptr);
  src.SetKeyFrame(20, 2.0f, nullptr);
  src.SetKeyFlag(0, kKeyLinear);
  src.SetKeyFlag(2, kKeyConstant);
  src.SetKeySlack(2, 0.25f);
  DEInterp dst(false);
  dst.SetKeyFrame(0, 3.0f, nullptr);
  dst.SetKeyFrame(30, 3.0f, nullptr);
  dst.SetKeyFlag(0, kKeyLinear);
  dst.SetKeyFlag(1, kKeyLinear);
  // The source gives frames, flags and slack but not values. The target is a flat line at 3, so
  // the key added at frame 10 gets 3 and not the source's 1. Frame 0 is in both curves and stays
  // one key.
  dst.MergeInterpKeys(&src);
  EXPECT_EQ(Frames(dst), (std::vector<int>{0, 10, 20, 30}));
  EXPECT_EQ(dst.GetKey(0).flags, kKeyLinear);
  EXPECT_EQ(dst.GetKey(2).flags, kKeyConstant);
  EXPECT_EQ(dst.GetKey(2).slack, 0.25f);
  EXPECT_EQ(dst.GetKey(1).value, 3.0f) << "added keys keep the curve's shape";
}

// ---------------------------------------------------------------------------
// The old text form

TEST_F(CurveTest, SaveWritesTheInterpInfoBlock) {
  DEInterp c(false);
  c.SetKeyFrame(10, 1.0f, nullptr);
  c.SetKeyFlag(1, kKeyLinear | kKeyBreak);
  BSFile f("w", 0);
  c.DoSave(&f);
  // After the count come all frames, then all flags, then all slacks. Flag 1 is the spline key and
  // 10 the linear bit 2 plus the break bit 8. The final pair is the slacks: the values themselves,
  // 0 and 1, are not part of this form.
  EXPECT_EQ(Text(f),
            "INTERPINFO \nNUMKEYS 2\n0 \n10 \n1 \n10 \n1.000000 \n1.000000 \n");
  EXPECT_EQ(gSaveDiskProblem, 0);
}

TEST_F(CurveTest, ReadRoundTripsAndRejectsBadBlocksWithoutChange) {
  // The file version decides whether the block carries slacks. At 4.0 they are expected after the
  // flags, at 1.0 the block ends with the flags.
  gFileVersion = 4.0f;
  {
    BSFile f("w", 0);
    // DoRead begins at the NUMKEYS line, so the heading that DoSave writes is not part of the text
    // here.
    f.printf("NUMKEYS 3\n0 \n5 \n9 \n1 \n2 \n4 \n1.0 \n0.5 \n0.25 \n");
    f.rewind();
    DEInterp c(false);
    ASSERT_EQ(c.DoRead(&f), 0);
    EXPECT_EQ(Frames(c), (std::vector<int>{0, 5, 9}));
    EXPECT_EQ(c.GetKey(1).flags, kKeyLinear);
    EXPECT_EQ(c.GetKey(2).slack, 0.25f);
  }
  struct Case {
    const char* name;
    const char* text;
  } bad[] = {
      {"negative count", "NUMKEYS -2\n"},
      {"count larger than the file", "NUMKEYS 100000\n0 1\n"},
      {"missing flags", "NUMKEYS 2\n0 \n5 \n1 \n"},
      {"missing slack", "NUMKEYS 2\n0 \n5 \n1 \n1 \n1.0 \n"},
      {"unsorted frames", "NUMKEYS 2\n5 \n0 \n1 \n1 \n1 \n1 \n"},
      {"negative frame", "NUMKEYS 1\n-4 \n1 \n1 \n"},
      {"no number", "NUMKEYS\n"},
  };
  for (const Case& tc : bad) {
    BSFile f("w", 0);
    f.printf("%s", tc.text);
    f.rewind();
    DEInterp c(false);
    // The key at frame 7 shows that a failed read changes nothing. A reader may therefore replace
    // the keys only once the whole block has been checked, count, order and all three lists
    // included.
    c.SetKeyFrame(7, 3.0f, nullptr);
    EXPECT_EQ(c.DoRead(&f), -1) << tc.name;
    EXPECT_EQ(Frames(c), (std::vector<int>{0, 7})) << tc.name;
  }
}

TEST_F(CurveTest, OlderFilesCarryNoSlacks) {
  gFileVersion = 1.0f;
  BSFile f("w", 0);
  // There is no third list here, so each key gets slack 1 instead of the read failing for lack of
  // numbers.
  f.printf("NUMKEYS 2\n0 \n5 \n2 \n2 \n");
  f.rewind();
  DEInterp c(false);
  ASSERT_EQ(c.DoRead(&f), 0);
  EXPECT_EQ(Frames(c), (std::vector<int>{0, 5}));
  EXPECT_EQ(c.GetKey(1).slack, 1.0f);
}

// ---------------------------------------------------------------------------
// Evaluation

TEST_F(CurveTest, FrameValueByInterpolationKind) {
  // With 21 frames, a looping curve meets its first key again at frame 20. In the looping case the
  // value falls from 10 at frame 10 to 0 at frame 20, which gives 5 at frame 15. Before the first
  // key a linear curve continues its first segment, so keys (4, 4) and (10, 10) give 2 at frame 2,
  // while a spline gives 0 there.
  Timeline tl(21);
  struct Case {
    const char* name;
    std::vector<std::pair<int, float>> keys;
    int flags;
    bool loop;
    float t;
    float expected;
  } cases[] = {
      {"linear inside", {{0, 0}, {10, 10}}, kKeyLinear, false, 5.0f, 5.0f},
      {"linear past the end", {{0, 0}, {10, 10}}, kKeyLinear, false, 15.0f, 10.0f},
      {"linear looping wraps to the first key", {{0, 0}, {10, 10}}, kKeyLinear, true, 15.0f, 5.0f},
      {"linear before the first key extrapolates", {{4, 4}, {10, 10}}, kKeyLinear, false, 2.0f, 2.0f},
      {"constant holds", {{0, 3}, {10, 7}}, kKeyConstant, false, 9.9f, 3.0f},
      {"constant at the next key", {{0, 3}, {10, 7}}, kKeyConstant, false, 10.0f, 7.0f},
      {"spline at a key", {{0, 1}, {10, 6}, {20, 2}}, kKeySpline, false, 10.0f, 6.0f},
      {"spline before the first key", {{5, 1}, {10, 6}}, kKeySpline, false, 2.0f, 0.0f},
      {"no interpolation bits", {{0, 1}, {10, 6}}, 0, false, 5.0f, 0.0f},
  };
  for (const Case& tc : cases) {
    gLoopInterp = tc.loop;
    // A layered curve is used because it has no key of its own at frame 0. With one, the cases
    // that start at frame 4 or 5 would have nothing before their first key.
    DEInterp c(true);
    SetKeys(c, tc.keys, tc.flags);
    EXPECT_FLOAT_EQ(c.FrameValue(tc.t), tc.expected) << tc.name;
  }
}

TEST_F(CurveTest, SplineAtAKeyFrameDoesNotBuildSegments) {
  Timeline tl(30);
  DEInterp c(false);
  SetKeys(c, {{0, 0}, {10, 5}, {20, 0}}, kKeySpline);
  // A time that falls on a key is answered from the key itself. The segments are built only when a
  // time between keys asks for them, so the curve still counts as dirty.
  EXPECT_EQ(c.FrameValue(10.0f), 5.0f);
  EXPECT_EQ(c.SplineCount(), 0);
  EXPECT_TRUE(c.SplinesDirty());
}

TEST_F(CurveTest, SplinesPassThroughKeysAndRebuildAfterChanges) {
  Timeline tl(30);
  for (int kind : {static_cast<int>(kKeySpline), static_cast<int>(kKeyTCB)}) {
    DEInterp c(false);
    SetKeys(c, {{0, 0}, {10, 10}, {20, 0}}, kind);
    // This first evaluation between keys builds the segments for the kind in use. The two kinds
    // keep separate dirty marks, and only the one just evaluated is clear.
    float before = c.FrameValue(9.5f);
    EXPECT_GT(before, 5.0f) << kind;
    EXPECT_LT(before, 10.5f) << kind;
    EXPECT_NEAR(c.FrameValue(10.001f), 10.0f, 0.05f) << kind;
    EXPECT_NEAR(c.FrameValue(5.0f), c.FrameValue(15.0f), 1.5f) << kind;
    EXPECT_FALSE(kind == kKeySpline ? c.SplinesDirty() : c.TCBSplinesDirty());
    // Changing a value must mark both kinds dirty. At 9.5 the old segments gave less than 10.5, so
    // a value above 15 can only come from rebuilt ones.
    c.SetKeyFrame(10, 20.0f, nullptr);
    EXPECT_TRUE(c.SplinesDirty());
    EXPECT_TRUE(c.TCBSplinesDirty());
    EXPECT_GT(c.FrameValue(9.5f), 15.0f) << kind;
  }
}

TEST_F(CurveTest, LimitedRangeOnlySeesKeysInsideIt) {
  Timeline tl(30);
  DEInterp c(false);
  SetKeys(c, {{0, 0}, {10, 10}, {20, 40}}, kKeyLinear);
  // Frame 18 is eight tenths of the way from 10 to 40, which gives 34. With the range 5 to 15 only
  // the key at frame 10 is seen, so its value is held.
  EXPECT_FLOAT_EQ(c.FrameValue(18.0f), 34.0f);
  DEInterp::mInterpLimitedRange = true;
  DEInterp::mInterpStartFrame = 5;
  DEInterp::mInterpEndFrame = 15;
  EXPECT_FLOAT_EQ(c.FrameValue(18.0f), 10.0f);
}

TEST_F(CurveTest, LastSegmentShortcutGivesTheSameValues) {
  Timeline tl(100);
  DEInterp a(false), b(false);
  SetKeys(a, {{0, 0}, {10, 10}, {40, -10}, {90, 5}}, kKeyLinear);
  SetKeys(b, {{0, 1}, {50, 2}}, kKeyLinear);
  // Alternating curves invalidate each other's remembered segment.
  for (float t : {5.0f, 45.0f, 12.0f, 89.0f, 0.5f}) {
    float va = a.FrameValue(t);
    b.FrameValue(t);
    EXPECT_FLOAT_EQ(a.FrameValue(t), va);
  }
  // Frame 25 is halfway between 10 at frame 10 and -10 at frame 40.
  EXPECT_FLOAT_EQ(a.FrameValue(25.0f), 0.0f);
}

TEST_F(CurveTest, ValueCacheAnswersAndFollowsSetKeyFrame) {
  Timeline tl(11);
  DEInterp c(false);
  SetKeys(c, {{0, 0}, {10, 10}}, kKeyLinear);
  c.CacheAllValues();
  EXPECT_TRUE(c.CacheValid());
  EXPECT_FLOAT_EQ(c.FrameValue(3.0f), 3.0f);
  // The cached value for frame 3 was 3. The edit has to reach the cache or drop it, or else the
  // old value would still be returned.
  c.SetKeyFrame(3, 42.0f, nullptr);
  EXPECT_FLOAT_EQ(c.FrameValue(3.0f), 42.0f);
  c.ClearCachedValues();
  EXPECT_FALSE(c.CacheValid());
}

TEST_F(CurveTest, LayerValueUsesFullOrDeltaValues) {
  Timeline tl(11);
  DEInterp c(true);
  SetKeys(c, {{0, 0}, {10, 0}}, kKeyLinear);
  // Each key carries three numbers: value, full value and delta. Halfway between the keys the full
  // values 2 and 4 give 3, and the deltas 0 and 10 give 5. The plain values are both 0, so mixing
  // up the numbers would show.
  c.SetKeyFullValue(0, 2.0f);
  c.SetKeyFullValue(1, 4.0f);
  c.SetKeyDeltaValue(1, 10.0f);
  EXPECT_FLOAT_EQ(c.FrameLayerValue(5.0f, false), 3.0f);
  EXPECT_FLOAT_EQ(c.FrameLayerValue(5.0f, true), 5.0f);
  EXPECT_FLOAT_EQ(c.FrameValue(5.0f), 0.0f);
}

// ---------------------------------------------------------------------------
// The per-frame array path

TEST_F(CurveTest, PerFrameArrayFillsRunsAndClamps) {
  // The array brings its own values at the key frames, and the curve supplies only the key
  // positions and flags; its own values are all 0 here. The frames between keys and after the last
  // key are filled in.
  Timeline tl(12);
  DEInterp c(false);
  SetKeys(c, {{0, 0}, {4, 0}, {8, 0}}, kKeyLinear);
  c.SetKeyFlag(1, kKeyConstant);
  std::vector<float> v(12, -1.0f);
  v[0] = 0;
  v[4] = 8;
  v[8] = 2;
  c.InterpolateValues(v.data(), 12, 0.0f, 7.0f, 0, 1);
  // Bounds are applied after interpolation. The run to frame 4 aims at the unbounded 8 and gives
  // 2, 4, 6, and only then is 8 cut to 7. Aiming at 7 would give 5.25 at frame 3. The constant key
  // holds 7 up to frame 7, and the last key's 2 fills the rest.
  std::vector<float> expected = {0, 2, 4, 6, 7, 7, 7, 7, 2, 2, 2, 2};
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(v[static_cast<size_t>(i)], expected[static_cast<size_t>(i)]) << i;
}

TEST_F(CurveTest, PerFrameSplineKeepsKeysAndStaysBetweenThem) {
  Timeline tl(21);
  DEInterp c(false);
  SetKeys(c, {{0, 0}, {10, 10}, {20, 0}}, kKeySpline);
  std::vector<float> v(21, 0.0f);
  v[10] = 10;
  // With both closing arguments 0 the bounds are ignored; otherwise the upper bound of 0 would
  // flatten the peak of 10.
  c.InterpolateValues(v.data(), 21, 0, 0, 0, 0);
  EXPECT_FLOAT_EQ(v[10], 10.0f);
  EXPECT_FLOAT_EQ(v[20], 0.0f);
  for (int i = 1; i < 10; ++i) {
    EXPECT_GT(v[static_cast<size_t>(i)], v[static_cast<size_t>(i) - 1]) << i;
    // The keys are symmetric about frame 10, so frames i and 20 - i must agree.
    EXPECT_NEAR(v[static_cast<size_t>(i)], v[20 - static_cast<size_t>(i)], 1e-3f) << i;
  }
}

TEST_F(CurveTest, PerFrameTCBRunsAreLeftAlone) {
  Timeline tl(11);
  DEInterp c(false);
  SetKeys(c, {{0, 0}, {10, 10}}, kKeyTCB);
  std::vector<float> v(11, -1.0f);
  v[0] = 0;
  v[10] = 10;
  // The array path does not evaluate TCB keys. The -1 between the keys is a marker that must
  // survive both the full pass and the single-frame call.
  c.InterpolateValues(v.data(), 11, 0, 0, 0, 0);
  EXPECT_FLOAT_EQ(v[5], -1.0f);
  c.InterpolateFrame(v.data(), 5);
  EXPECT_FLOAT_EQ(v[5], -1.0f);
}

TEST_F(CurveTest, PerFrameLoopingSeesTheWrappedNeighbour) {
  Timeline tl(10);
  gLoopInterp = 1;
  DEInterp c(false);
  SetKeys(c, {{0, 0}, {5, 10}}, kKeyLinear);
  std::vector<float> v(10, 0.0f);
  v[5] = 10;
  // On this path the first key returns at frame 10, the frame count. From 10 at frame 5 down to 0
  // at frame 10, frame 9 gets 2. Frame 2 lies in the ordinary first segment and gets 4.
  c.InterpolateValues(v.data(), 10, 0, 0, 0, 0);
  EXPECT_FLOAT_EQ(v[2], 4.0f);
  EXPECT_FLOAT_EQ(v[9], 2.0f) << "the last segment runs towards the first key";
}

// ---------------------------------------------------------------------------
// Editing

TEST_F(CurveTest, SetKeyFrameInheritsFlagsAndSlack) {
  DEInterp c(true);
  // Starts at a value that is neither 0 nor 1, so both answers are seen to be written.
  unsigned char created = 9;
  EXPECT_EQ(c.SetKeyFrame(10, 1.0f, &created), 0);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(c.GetKey(0).flags, kKeySpline);
  EXPECT_EQ(c.GetKey(0).slack, 0.0f);
  c.SetKeyFlag(0, kKeyLinear);
  c.BreakKey(0);
  c.SetKeySlack(0, 0.5f);
  // A key placed before the first one takes that key's interpolation but slack 1. A key placed
  // after another takes both its interpolation and its slack, 0.5 here, without the break. Setting
  // an existing frame changes only the value and reports that nothing was created.
  EXPECT_EQ(c.SetKeyFrame(5, 2.0f, &created), 0);
  EXPECT_EQ(c.GetKey(0).flags, kKeyLinear);
  EXPECT_EQ(c.GetKey(0).slack, 1.0f);
  EXPECT_EQ(c.SetKeyFrame(20, 3.0f, &created), 2);
  EXPECT_EQ(c.GetKey(2).flags, kKeyLinear) << "the break bit is not inherited";
  EXPECT_EQ(c.GetKey(2).slack, 0.5f);
  EXPECT_EQ(c.SetKeyFrame(10, 7.0f, &created), 1);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(c.GetKey(1).value, 7.0f);
  EXPECT_EQ(c.GetNumbKeys(), 3);

  EXPECT_EQ(c.SetKeyFrame(-1, 1.0f, &created), -1);
  EXPECT_EQ(c.GetNumbKeys(), 3);
}

TEST_F(CurveTest, LockedAndStaticCurvesRefuseChanges) {
  Timeline tl(30);
  DEInterp locked(false);
  locked.SetKeyFrame(10, 1.0f, nullptr);
  // The lock goes on after the keys, because SetKeyFrame returns -1 on a locked curve. Several of
  // the edits below return nothing, so their refusal shows only in the unchanged frames and flags.
  locked.SetInterpFlags(locked.GetInterpFlags() | kInterpLocked);
  EXPECT_EQ(locked.SetKeyFrame(5, 1.0f, nullptr), -1);
  EXPECT_EQ(locked.AddKey(5), -1);
  locked.DeleteKey(10);
  locked.SetKeyFlag(1, kKeyConstant);
  locked.OffsetKeys(0, 20, 3, 0);
  locked.ClearKeys();
  EXPECT_EQ(Frames(locked), (std::vector<int>{0, 10}));
  EXPECT_EQ(locked.GetKey(1).flags, kKeySpline);

  DEInterp fixed(false);
  fixed.SetStatic(1);
  EXPECT_EQ(fixed.GetStaticStatus(), 1);
  EXPECT_EQ(fixed.AddKey(5), -1);
  EXPECT_EQ(fixed.SetKeyFrame(5, 1.0f, nullptr), -1);
  EXPECT_FALSE(fixed.SetKeyFullValue(0, 1.0f));
}

TEST_F(CurveTest, AddKeyKeepsTheShape) {
  Timeline tl(30);
  DEInterp layered(true);
  // A curve without keys has no shape to read a value from, so the new key gets 0.
  EXPECT_EQ(layered.AddKey(12), 0);
  EXPECT_EQ(Frames(layered), std::vector<int>{12});
  EXPECT_EQ(layered.GetKey(0).value, 0.0f);

  DEInterp c(false);
  SetKeys(c, {{0, 0}, {10, 10}}, kKeyLinear);
  // The value is sampled from the curve, 4 at frame 4 of the line from 0 to 10, and goes into the
  // full value as well. Adding a frame that already has a key returns that key's index.
  EXPECT_EQ(c.AddKey(4), 1);
  EXPECT_FLOAT_EQ(c.GetKey(1).value, 4.0f);
  EXPECT_FLOAT_EQ(c.GetKey(1).fullValue, 4.0f);
  EXPECT_EQ(c.GetKey(1).flags, kKeyLinear);
  EXPECT_EQ(c.AddKey(4), 1);
  EXPECT_EQ(c.GetNumbKeys(), 3);
  EXPECT_EQ(c.AddKey(-3), 0) << "a negative frame counts as 0";
}

TEST_F(CurveTest, DeleteKeyKeepsFrameZeroAndTheLastKey) {
  DEInterp c(false);
  c.SetKeyFrame(10, 1.0f, nullptr);
  // The argument is a frame, not an index. A main curve refuses to lose the key at frame 0, so it
  // is never left empty this way.
  c.DeleteKey(0);
  EXPECT_EQ(Frames(c), (std::vector<int>{0, 10}));
  c.DeleteKey(10);
  EXPECT_EQ(Frames(c), std::vector<int>{0});
  c.DeleteKey(0);
  EXPECT_EQ(Frames(c), std::vector<int>{0});

  class LayerCurve : public DEInterp {
   public:
    LayerCurve() : DEInterp(true) {}
    // The key at frame 0 is protected by this virtual method alone. A curve type that returns true
    // may start later, as a layer's does.
    bool AllowDeleteZeroFrameKey() override { return true; }
  } layer;
  layer.SetKeyFrame(0, 1.0f, nullptr);
  layer.SetKeyFrame(10, 1.0f, nullptr);
  layer.DeleteKey(0);
  EXPECT_EQ(Frames(layer), std::vector<int>{10});
}

TEST_F(CurveTest, TotalFramesTrimsAndMovesTheLastKey) {
  Timeline tl(60);
  DEInterp c(false);
  SetKeys(c, {{0, 0}, {10, 10}, {40, 40}, {50, 0}}, kKeySpline);
  // Sampled before the cut, as the keys at 40 and 50 that shape the curve here are about to go.
  float at29 = c.FrameValue(29.0f);
  // Thirty frames end at frame 29, so later keys are dropped and a key at 29 keeps the value the
  // curve had there. If 29 already has a key, none is added. A longer total changes nothing.
  c.TotalFrames(30);
  EXPECT_EQ(Frames(c), (std::vector<int>{0, 10, 29}));
  EXPECT_FLOAT_EQ(c.GetKey(2).value, at29);

  DEInterp d(false);
  SetKeys(d, {{0, 0}, {29, 1}, {40, 2}}, kKeyLinear);
  d.TotalFrames(30);
  EXPECT_EQ(Frames(d), (std::vector<int>{0, 29}));
  d.TotalFrames(100);
  EXPECT_EQ(Frames(d), (std::vector<int>{0, 29}));
}

TEST_F(CurveTest, KeyLookups) {
  Timeline tl(100);
  DEInterp c(false);
  SetKeys(c, {{0, 0}, {10, 0}, {20, 0}}, kKeyLinear);
  c.SetKeyFlag(2, kKeyConstant);
  c.BreakKey(1);
  // The valid index is the last key at or before the frame, and its flags hold for the whole
  // segment after it. At 15 that is key 1 at frame 10, with next 20 and previous 10. Past the last
  // key, NextKey gives back the frame it was asked for, so 25 gives 25.
  struct Case {
    int frame;
    int valid, next, prev;
    bool linear, constant, broken;
  } cases[] = {
      {0, 0, 10, 0, true, false, false},   {5, 0, 10, 0, true, false, false},
      {10, 1, 20, 0, true, false, true},   {15, 1, 20, 10, true, false, true},
      {20, 2, 20, 10, false, true, false}, {25, 2, 25, 20, false, true, false},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(c.FindValidKeyIndex(tc.frame), tc.valid) << tc.frame;
    EXPECT_EQ(c.NextKey(tc.frame), tc.next) << tc.frame;
    EXPECT_EQ(c.PrevKey(tc.frame), tc.prev) << tc.frame;
    EXPECT_EQ(c.IsLinearFrame(tc.frame), tc.linear) << tc.frame;
    EXPECT_EQ(c.IsConstantFrame(tc.frame), tc.constant) << tc.frame;
    EXPECT_EQ(c.IsBrokenFrame(tc.frame), tc.broken) << tc.frame;
  }
  EXPECT_EQ(c.FindKeyIndex(15), -1);
  EXPECT_EQ(c.GetKeyFlags(7), 0u);

  // These two searches start from the movie's current frame, 12. The argument goes in as the bound
  // and comes back closer to it: 100 falls to 20 and 0 rises to 10.
  tl.movie().SetCurrentFrame(12, false, false, false);
  int bound = 100;
  c.FindNextKey(&bound);
  EXPECT_EQ(bound, 20);
  bound = 0;
  c.FindPrevKey(&bound);
  EXPECT_EQ(bound, 10);
}

TEST_F(CurveTest, RangesSetFlagsAndBlendInnerKeys) {
  Timeline tl(100);
  DEInterp c(false);
  SetKeys(c, {{0, 0}, {10, 1}, {20, 2}, {30, 3}}, kKeySpline);
  c.BreakKey(1);
  c.BreakKey(2);
  // The range ends at 25, where there is no key, so one is added there to close it. Keys inside
  // the range and at its end become linear without a break, and the key at 30 is untouched.
  c.SetRangeInterpType(10, 25, 2);
  EXPECT_EQ(Frames(c), (std::vector<int>{0, 10, 20, 25, 30}));
  EXPECT_EQ(c.GetKeyFlags(1), kKeyLinear | kKeyBreak) << "the first key keeps its break";
  EXPECT_EQ(c.GetKeyFlags(2), kKeyLinear);
  EXPECT_EQ(c.GetKeyFlags(3), kKeyLinear);
  EXPECT_EQ(c.GetKeyFlags(4), kKeySpline);

  c.SetInterpFlags(c.GetInterpFlags() | kInterpStyleLocked);
  // With the style locked, type 4 still clears the break of the key at 10 but leaves both
  // interpolations alone, and type 3 then changes nothing.
  c.SetRangeInterpType(0, 10, 4);
  EXPECT_EQ(c.GetKeyFlags(0), kKeySpline);
  EXPECT_EQ(c.GetKeyFlags(1), kKeyLinear) << "break cleared, style kept";
  c.SetRangeInterpType(0, 10, 3);
  EXPECT_EQ(c.GetKeyFlags(1), kKeyLinear);
}

TEST_F(CurveTest, SlackAndCategories) {
  DEInterp c(false);
  c.SetKeyFrame(10, 1.0f, nullptr);
  c.SetKeySlack(0, 1.0f);
  c.SetKeySlack(1, 0.0f);
  // Slack is blended between keys: halfway from 1 to 0 gives 0.5. Past the last key it is 1, not
  // the last key's 0.
  EXPECT_FLOAT_EQ(c.GetFrameSlack(5), 0.5f);
  EXPECT_FLOAT_EQ(c.GetFrameSlack(10), 0.0f);
  EXPECT_FLOAT_EQ(c.GetFrameSlack(11), 1.0f);
  // This category is not stored, so reading it back gives 0. A frame without a key also reads as
  // 0.
  c.SetKeyCategoryByFrame(10, 9832);
  EXPECT_EQ(c.GetKeyCategoryByFrame(10), 0);
  c.SetKeyCategory(1, 5);
  EXPECT_EQ(c.GetKeyCategoryByFrame(10), 5);
  EXPECT_EQ(c.GetKeyCategoryByFrame(3), 0);
  EXPECT_FALSE(c.SetKeyDeltaValue(9, 1.0f));
}

TEST_F(CurveTest, OffsetKeysMovesARangeOverItsTarget) {
  Timeline tl(40);
  tl.movie().SetCurrentFrame(3, false, false, false);
  DEInterp c(true);
  SetKeys(c, {{10, 1}, {15, 2}, {25, 3}}, kKeyLinear);
  c.SetKeyCategory(0, 11);
  // The range 10 to 20 lands on 15 to 25. The key at 25 lies in the target and is replaced by
  // nothing, and the moved keys end at 15 and 20 with their values and categories. The movie's
  // current frame must not move along.
  c.OffsetKeys(10, 20, 5, 0);
  EXPECT_EQ(Frames(c), (std::vector<int>{15, 20}));
  EXPECT_EQ(c.GetKey(0).value, 1.0f);
  EXPECT_EQ(c.GetKey(0).category, 11);
  EXPECT_EQ(c.GetKey(1).value, 2.0f);
  EXPECT_EQ(tl.movie().GetCurrentFrame(), 3.0f);

  DEInterp k(true);
  SetKeys(k, {{10, 1}, {15, 2}}, kKeyLinear);
  // With 1 as the last argument the source keys stay unless the target covers them. Moving by -4
  // gives 6 and 11.
  k.OffsetKeys(10, 15, -4, 1);
  // The moved range overwrites its target, so the source key at 10 goes.
  EXPECT_EQ(Frames(k), (std::vector<int>{6, 11, 15}));
}

TEST_F(CurveTest, RetimeMapsTheRangeOnce) {
  Timeline tl(40);
  DEInterp c(false);
  SetKeys(c, {{0, 0}, {5, 5}, {10, 10}}, kKeyLinear);
  // Doubling the length sends frame 5 to 10 and 10 to 20. The curve remembers that it has been
  // retimed and ignores further calls until PrepareRetime, so one operation cannot map the same
  // keys twice.
  c.RetimeKeys(0, 10, 0, 20);
  EXPECT_EQ(Frames(c), (std::vector<int>{0, 10, 20}));
  EXPECT_EQ(c.GetKey(1).value, 5.0f);
  EXPECT_EQ(c.GetKey(2).value, 10.0f);
  c.RetimeKeys(0, 20, 0, 10);
  EXPECT_EQ(Frames(c), (std::vector<int>{0, 10, 20})) << "already retimed";
  c.PrepareRetime();
  c.RetimeKeys(0, 20, 0, 10);
  EXPECT_EQ(Frames(c), (std::vector<int>{0, 5, 10}));
}

// Retiming by a factor of its own: halving, reversing a range onto itself
// and reversing it onto a range half as long. Keys outside the source range
// stay, the frames the range gives up lose their keys, and a frame that a
// moved key goes to keeps it. Before, a reversed range lost the keys it had
// just moved past the new range's end.
TEST_F(CurveTest, RetimeByFactorsOfTheirOwn) {
  const struct {
    int srcStart, srcEnd, dstStart, dstEnd;
    std::vector<std::pair<int, float>> keys;  // (frame, value) afterwards
  } cases[] = {
      {0, 10, 0, 5, {{0, 10}, {2, 1}, {5, 2}, {30, 3}}},
      {0, 10, 10, 0, {{0, 2}, {5, 1}, {10, 10}, {30, 3}}},
      {0, 10, 5, 0, {{0, 2}, {2, 1}, {5, 10}, {30, 3}}},
  };
  for (const auto& c : cases) {
    Timeline tl(40);
    DEInterp curve(false);
    SetKeys(curve, {{0, 10}, {5, 1}, {10, 2}, {30, 3}}, kKeyLinear);
    curve.RetimeKeys(c.srcStart, c.srcEnd, c.dstStart, c.dstEnd);
    std::vector<std::pair<int, float>> got;
    for (int i = 0; i < curve.GetNumbKeys(); ++i) got.push_back({curve.GetKey(i).frame, curve.GetKey(i).value});
    EXPECT_EQ(got, c.keys) << c.srcStart << ".." << c.srcEnd << " onto " << c.dstStart << ".." << c.dstEnd;
  }
}

// A curve without keys (a layer curve not keyed yet, or an old per-frame
// block that listed none) has no first key to keep at frame 0: retiming a
// range that lies before the timeline leaves it without keys.
TEST_F(CurveTest, RetimingACurveWithoutKeysInventsNone) {
  Timeline tl(40);
  DEInterp layered(true);
  DEInterp read(false);
  BSFile f("w", 0);
  f.printf("NUMKEYS 0\n");
  f.rewind();
  // A block with a count of 0 is valid and leaves even a main curve without its key at frame 0, a
  // state that ClearKeys does not produce.
  ASSERT_EQ(read.DoRead(&f), 0);
  for (DEInterp* c : {&layered, &read}) {
    ASSERT_EQ(c->GetNumbKeys(), 0);
    c->RetimeKeys(-10, -1, 0, 20);
    EXPECT_EQ(c->GetNumbKeys(), 0) << (c == &layered ? "layer curve" : "emptied main curve");
    EXPECT_EQ(c->FrameValue(5.0f), 0.0f);
  }
}

TEST_F(CurveTest, RetimeKeyValuesMovesArrayEntries) {
  Timeline tl(40);
  DEInterp c(false);
  SetKeys(c, {{0, 0}, {4, 0}}, kKeyLinear);
  std::vector<float> v = {1, 0, 0, 0, 5, 0, 0, 0, 0};
  // The entries move as keys would: frame 4 maps to 8 and frame 0 to itself. The array must reach
  // to the end of the target range, which is why it has nine entries.
  c.RetimeKeyValues(v.data(), 0, 4, 0, 8);
  EXPECT_EQ(v[8], 5.0f);
  EXPECT_EQ(v[0], 1.0f);
}

}  // namespace
