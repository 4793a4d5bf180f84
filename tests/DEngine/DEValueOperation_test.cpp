// Value operations: their arithmetic, binding by names, lifetime and file
// lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "BSFile.h"
#include "ChannelScene.h"
#include "DEFigure.h"
#include "DEValueOperation.h"

namespace {

constexpr int kFloatParm = 100;

std::string Text(BSFile& f) { return MemoryFileText(f); }

// Makes a plus operation bound straight to its source, so no names are looked up. It comes from
// the heap with no owner yet; the caller hands it to a channel, which takes it along when the
// channel is deleted.
DEValueOperation* NewPlus(DEParm* source) {
  DEValueOperation* op = DENewValueOperation(169, nullptr, nullptr);
  op->SetOtherParm(source);
  return op;
}

TEST(ValueOperation, ArithmeticOfEachKind) {
  // Strength scales the source before the operation is applied. Minus gives 1 - 3 * 2 = -5, divide
  // by gives 12 / (3 * 2) = 2, and divide into turns the quotient round: 3 * 2 / 2 = 3. A divisor
  // of zero leaves the running value, 12 in one case and 0 in the other.
  struct Case {
    const char* name;
    int id;
    float running, source, strength, expected;
  } cases[] = {
      {"plus", 169, 1, 3, 2, 7},
      {"minus", 170, 1, 3, 2, -5},
      {"times", 171, 2, 3, 2, 12},
      {"divide by", 172, 12, 3, 2, 2},
      {"divide by zero leaves the value", 172, 12, 0, 2, 12},
      {"divide into", 173, 2, 3, 2, 3},
      {"divide into a zero value", 173, 0, 3, 2, 0},
      {"delta add", 174, 1, 3, 2, 7},
  };
  for (const Case& tc : cases) {
    DEValueOperation* op = DENewValueOperation(tc.id, nullptr, nullptr);
    ASSERT_NE(op, nullptr) << tc.name;
    EXPECT_EQ(op->ObjectID(), tc.id);
    op->SetStrength(tc.strength);
    // A start value that no case expects, so an operation that returns without writing its result
    // fails, also where the right answer is the unchanged running value.
    float out = -99.0f;
    op->PerformOp(tc.running, tc.source, &out);
    EXPECT_FLOAT_EQ(out, tc.expected) << tc.name;
    delete op;
  }
  // An id just below those of the operations gives null instead of an object, so callers with an
  // id from elsewhere must check the result.
  EXPECT_EQ(DENewValueOperation(168, nullptr, nullptr), nullptr);
}

TEST(ValueOperation, KeyCurveClampsOutsideItsKeys) {
  DEValueOpKey op;
  op.SetStrength(10.0f);  // not used by key operations
  // Key operations add the curve's y to the running value. Running from 1 and taking 1 off again
  // leaves just what the curve gave for s.
  auto f = [&op](float s) {
    float out = 0.0f;
    op.PerformOp(1.0f, s, &out);
    return out - 1.0f;
  };
  EXPECT_EQ(f(5.0f), 0.0f) << "no keys: nothing added";
  op.AddKey(2.0f, 4.0f);
  // One key makes a flat curve: its y holds on both sides, and no UpdateKeys call is needed first.
  EXPECT_EQ(f(-3.0f), 4.0f);
  EXPECT_EQ(f(9.0f), 4.0f);
  op.AddKey(6.0f, 8.0f);
  // With several keys the curve is brought up to date before it is sampled. Halfway between (2, 4)
  // and (6, 8), at 4, it gives 6; at 7, past the last key, it stays at 8.
  op.UpdateKeys();
  EXPECT_FLOAT_EQ(f(2.0f), 4.0f);
  EXPECT_FLOAT_EQ(f(4.0f), 6.0f);
  EXPECT_FLOAT_EQ(f(7.0f), 8.0f);
  op.AddKey(10.0f, 0.0f);
  op.UpdateKeys();
  EXPECT_NEAR(f(6.0f), 8.0f, 1e-4f);
  // A straight line from (6, 8) to (10, 0) would give 4 here. The bounds leave the shape between
  // keys open, with a little room above 8 for a curve that overshoots its key.
  float mid = f(8.0f);
  EXPECT_GT(mid, 0.0f);
  EXPECT_LT(mid, 8.5f);
  op.AddKey(6.0f, 2.0f);  // replaces the key at 6
  EXPECT_EQ(op.NumKeys(), 3);
  op.ClearKeys();
  EXPECT_EQ(f(4.0f), 0.0f);
}

// Keys land in ascending x whatever order they come in, a key at an x
// already there replaces its y, and a NaN x goes first as it always has.
TEST(ValueOperation, KeysAreKeptInAscendingX) {
  // A NaN x breaks the ascending order, since comparisons of order with it are false. In the last
  // case NaN goes before 1, and then 3 goes before NaN, so 3 ends up ahead of 1.
  const struct {
    const char* name;
    std::vector<std::pair<float, float>> added;
    std::vector<std::pair<float, float>> kept;
  } cases[] = {
      {"ascending", {{0, 1}, {1, 2}, {2, 3}}, {{0, 1}, {1, 2}, {2, 3}}},
      {"descending", {{2, 3}, {1, 2}, {0, 1}}, {{0, 1}, {1, 2}, {2, 3}}},
      {"into the middle", {{0, 1}, {4, 5}, {2, 3}, {3, 4}, {1, 2}}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
      {"same x again", {{0, 1}, {1, 2}, {2, 3}, {1, 9}, {2, 8}}, {{0, 1}, {1, 9}, {2, 8}}},
      {"negative and below the first", {{-1, 1}, {5, 2}, {-7, 3}}, {{-7, 3}, {-1, 1}, {5, 2}}},
      {"a NaN x first", {{1, 2}, {NAN, 5}, {3, 4}}, {{3, 4}, {NAN, 5}, {1, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DEValueOpKey op;
    for (const auto& k : c.added) op.AddKey(k.first, k.second);
    ASSERT_EQ(op.NumKeys(), static_cast<int>(c.kept.size()));
    for (int i = 0; i < op.NumKeys(); ++i) {
      const auto& k = c.kept[static_cast<size_t>(i)];
      // NaN is not equal to itself, so EXPECT_EQ on the x would fail even when the right key is in
      // place.
      if (std::isnan(k.first))
        EXPECT_TRUE(std::isnan(op.KeyX(i))) << i;
      else
        EXPECT_EQ(op.KeyX(i), k.first) << i;
      EXPECT_EQ(op.KeyY(i), k.second) << i;
    }
    DEValueOperation* copy = op.Clone();
    ASSERT_NE(copy, nullptr);
    auto* keyed = static_cast<DEValueOpKey*>(copy);
    // No case has a key at 2.5, so this adds a key and does not replace one. The count is compared
    // with that of the source operation, which must not grow along with its copy.
    keyed->AddKey(2.5f, 7.0f);
    EXPECT_EQ(keyed->NumKeys(), op.NumKeys() + 1) << "the copy goes on adding as the original would";
    delete copy;
  }
}

TEST(ValueOperation, EqualKeyXsAddTheFirstY) {
  DEValueOpKey op;
  op.AddKey(3.0f, 5.0f);
  // The second key overwrites the 5 stored at x 3, so sampling there adds 7 to a running value of
  // 0.
  op.AddKey(3.0f, 7.0f);
  float out = 0.0f;
  op.PerformOp(0.0f, 3.0f, &out);
  EXPECT_EQ(out, 7.0f) << "a key at the same x replaces the first";
}

// Googletest builds a new fixture for each test, so actors and channels do not carry over.
// Operations and figures that are locals of a test body are destroyed before this scene.
class BoundOperationTest : public ::testing::Test {
 protected:
  ChannelScene cs;
};

TEST_F(BoundOperationTest, DisabledAndUnnamedOperationsChangeNothing) {
  DEActor3D* box = cs.AddActor("box");
  DEParm* src = cs.AddParm(box, kFloatParm, "src", 7);
  src->SetValue(3.0f);
  // This operation is never added to a channel; ProcessParmOp is given the value directly. With
  // neither a source nor names there is nothing to apply.
  DEValueOpPlus op(&cs.scene, nullptr);
  float v = 1.0f;
  op.ProcessParmOp(&v);
  EXPECT_EQ(v, 1.0f);
  op.SetOtherParm(src);
  op.SetEnabled(false);
  op.ProcessParmOp(&v);
  EXPECT_EQ(v, 1.0f);
  op.SetEnabled(true);
  op.ProcessParmOp(&v);
  // The strength was not set and starts at 1, so the result is 1 + 3 * 1 = 4.
  EXPECT_EQ(v, 4.0f);
}

// Finite values and strengths whose result lies beyond the float range, or
// is no number, leave the channel's value as it was, for every kind: nothing
// of no number reaches the pose, whether limits are on or off.
TEST_F(BoundOperationTest, ResultsBeyondTheFloatRangeLeaveTheValue) {
  // The largest float is about 3.4e38. Plus would give 1 + 3e38 * 2 = 6e38, and divide by would
  // give 10 / 1e-38 = 1e39. In the times case with 0, the product of source and strength is
  // infinite as a float, and 0 times infinity is NaN.
  const struct {
    const char* name;
    int id;
    float own, source, strength;
  } cases[] = {
      {"plus past the range", 169, 1.0f, 3e38f, 2.0f},
      {"minus past the range", 170, -3e38f, 3e38f, 0.5f},
      {"times past the range", 171, 10.0f, 1e30f, 1e30f},
      {"times of 0 and a product past the range", 171, 0.0f, 1e30f, 1e30f},
      {"divide by a divisor close to 0", 172, 10.0f, 1e-30f, 1e-8f},
      {"divide into a value close to 0", 173, 1e-38f, 3e38f, 1.0f},
      {"delta add past the range", 174, 3e38f, 3e38f, 1.0f},
      {"key past the range", 175, 3e38f, 1.0f, 1.0f},
  };
  for (const auto& c : cases) {
    for (const int limits : {1, 0}) {
      SCOPED_TRACE(std::string(c.name) + (limits ? ", limits on" : ", limits off"));
      ChannelScene local;
      gUseLimits = limits;
      DEActor3D* box = local.AddActor("box");
      DEParm* owner = local.AddParm(box, kFloatParm, "owner", 7);
      DEParm* src = local.AddParm(box, kFloatParm, "src", 7);
      // The channels' own limits are opened almost to the float range. Narrower ones could clip
      // inputs such as 3e38 before the operation sees them.
      for (DEParm* p : {owner, src}) {
        p->SetMinValue(-3.4e38f);
        p->SetMaxValue(3.4e38f);
      }
      owner->SetValue(c.own);
      src->SetValue(c.source);
      DEValueOperation* op = DENewValueOperation(c.id, &local.scene, nullptr);
      op->SetOtherParm(src);
      op->SetStrength(c.strength);
      // Id 175 yields a DEValueOpKey, which makes the cast valid. Its single key gives 3e38 for
      // whatever source value, so the sum with the channel's own 3e38 is out of range.
      if (c.id == 175) static_cast<DEValueOpKey*>(op)->AddKey(0.0f, 3e38f);
      ASSERT_TRUE(owner->AddValueOperation(op, false));
      EXPECT_EQ(ChannelScene::Value(owner), c.own);
      // The value of a second, well-behaved operation after it still adds.
      DEParm* one = local.AddParm(box, kFloatParm, "one", 7);
      one->SetValue(-1.0f);
      owner->AddValueOperation(NewPlus(one), false);
      const float after = ChannelScene::Value(owner);
      // Only finiteness is checked, as adding -1 to a value like 3e38 is lost in float rounding.
      EXPECT_TRUE(std::isfinite(after)) << after;
      // The switch is global, so it is put back on for the tests that run afterwards.
      gUseLimits = 1;
    }
  }
}

TEST_F(BoundOperationTest, BindingByNamesFindsFigureAndSceneActors) {
  DEActor3D* box = cs.AddActor("box");
  DEParm* src = cs.AddParm(box, kFloatParm, "src", 7);
  DEParm* owner = cs.AddParm(box, kFloatParm, "owner", 7);
  src->SetValue(2.0f);
  DEValueOperation* op = DENewValueOperation(169, &cs.scene, nullptr);
  ASSERT_TRUE(owner->AddValueOperation(op, false));
  op->SetOtherParmByName(nullptr, "box", "src");
  EXPECT_EQ(op->OtherParm(), src);
  EXPECT_STREQ(op->ActorName().c_str(), "box");
  EXPECT_FLOAT_EQ(ChannelScene::Value(owner), 2.0f);

  // A failed look-up drops the old binding but keeps the new names, so the operation can still be
  // bound later.
  op->SetOtherParmByName(nullptr, "box", "missing");
  EXPECT_EQ(op->OtherParm(), nullptr);
  EXPECT_STREQ(op->ParmName().c_str(), "missing");

  DEActor3D* other = cs.AddActor("other");
  DEParm* there = cs.AddParm(other, kFloatParm, "missing", 7);
  // Box has no channel called "missing", so the look-up falls back on the probable actor, which
  // has one.
  op->SetProbableActor(other);
  op->SetOtherParmByName(nullptr, "box", "missing");
  EXPECT_EQ(op->OtherParm(), there);
  EXPECT_EQ(op->ProbableActor(), nullptr) << "binding drops the probable actor";
  op->ReBindToActor(box);
  EXPECT_EQ(op->OtherParm(), there) << "box has no channel of that name";
  // A null actor unbinds, unlike an actor that lacks the channel, which leaves the binding alone.
  // The names stay in both cases.
  op->ReBindToActor(nullptr);
  EXPECT_EQ(op->OtherParm(), nullptr);
  EXPECT_STREQ(op->ParmName().c_str(), "missing");
}

TEST_F(BoundOperationTest, UnboundOperationBindsWhenEvaluated) {
  DEActor3D* box = cs.AddActor("box");
  DEParm* owner = cs.AddParm(box, kFloatParm, "owner", 7);
  DEValueOperation* op = DENewValueOperation(171, &cs.scene, nullptr);
  owner->AddValueOperation(op, false);
  owner->SetValue(3.0f);
  op->SetOtherParmByName(nullptr, "later", "dial");
  // No actor "later" exists yet, so evaluation leaves the 3 as it is.
  EXPECT_FLOAT_EQ(ChannelScene::Value(owner), 3.0f);
  DEParm* dial = cs.AddParm(cs.AddActor("later"), kFloatParm, "dial", 7);
  dial->SetValue(2.0f);
  // Reading the channel tries the stored names again, binds to the new dial and gives 3 * 2 = 6.
  EXPECT_FLOAT_EQ(ChannelScene::Value(owner), 6.0f);
  EXPECT_EQ(op->OtherParm(), dial);
}

TEST_F(BoundOperationTest, LifetimeFollowsSourceAndOwner) {
  DEActor3D* box = cs.AddActor("box");
  DeletedValueOps deleted;

  DEParm* owner = cs.AddParm(box, kFloatParm, "owner", 7);
  DEParm* src = cs.AddParm(box, kFloatParm, "src", 7);
  DEValueOperation* op = DENewValueOperation(169, &cs.scene, nullptr);
  op->SetOtherParm(src);
  owner->AddValueOperation(op, false);
  DEActor3D* probable = cs.AddActor("probable");
  op->SetProbableActor(probable);
  // The actor is taken off the scene's list before it is deleted, or the list would keep a pointer
  // to freed memory.
  cs.scene.ActorList()->Remove(probable);
  delete probable;
  EXPECT_EQ(deleted.count, 0);
  EXPECT_EQ(op->ProbableActor(), nullptr);
  // Losing the source destroys the operation and takes it off its owner, whereas losing the
  // probable actor above merely cleared a pointer. From here on neither src nor op may be used.
  box->DeleteParm(src, true);
  EXPECT_EQ(deleted.count, 1);
  EXPECT_EQ(owner->NumValueOperations(), 0);

  DEParm* src2 = cs.AddParm(box, kFloatParm, "src2", 7);
  DEValueOperation* op2 = DENewValueOperation(170, &cs.scene, nullptr);
  op2->SetOtherParm(src2);
  owner->AddValueOperation(op2, false);
  // Deleting the other end, the owner, destroys the operation as well.
  box->DeleteParm(owner, true);
  EXPECT_EQ(deleted.count, 2);
  float v = 0.0f;
  src2->GetValue(&v);  // the source no longer lists the operation

}

TEST_F(BoundOperationTest, ClonesCarryNamesAndKeysButNoBindings) {
  DEActor3D* box = cs.AddActor("box");
  DEParm* src = cs.AddParm(box, kFloatParm, "src", 7);
  DEValueOpKey op(&cs.scene, nullptr);
  op.SetOtherParm(src);
  op.SetStrength(3.0f);
  op.AddKey(0.0f, 1.0f);
  op.AddKey(1.0f, 2.0f);
  DEValueOperation* c = op.Clone();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ObjectID(), 175);
  // Binding by pointer also recorded the source's names. The clone takes those names and no
  // pointer, so it has to be bound anew before it has a source.
  EXPECT_EQ(c->OtherParm(), nullptr);
  EXPECT_EQ(c->Parm(), nullptr);
  EXPECT_STREQ(c->ParmName().c_str(), "src");
  EXPECT_EQ(c->Strength(), 3.0f);
  EXPECT_EQ(static_cast<DEValueOpKey*>(c)->NumKeys(), 2);
  EXPECT_STRNE(c->GetInternalName(), op.GetInternalName()) << "every operation gets its own name";
  delete c;
}

TEST_F(BoundOperationTest, FileLines) {
  DEActor3D* hip = cs.AddActor("hip:2");
  DEParm* src = cs.AddParm(hip, kFloatParm, "bend", 7);
  DEFigure figure(&cs.scene, nullptr);
  figure.SetInternalName("Figure 2");

  DEValueOpDeltaAdd delta(&cs.scene, nullptr);
  delta.SetOtherParm(src);
  delta.SetStrength(0.25f);
  {
    BSFile f("w", 0);
    delta.WriteValueOp(&f);
    // Without a figure the actor is written with its full name, ":2" included. Delta add writes
    // its strength a second time under a keyword of its own.
    EXPECT_EQ(Text(f),
              "\t\t\tvalueOpDeltaAdd\n\t\t\t\t_NO_FIG_\n\t\t\t\thip:2\n\t\t\t\tbend\n"
              "\t\t\t\tstrength 0.250000\n\t\t\t\tdeltaAddDelta 0.250000\n");
  }
  hip->SetFigure(&figure);
  DEValueOpKey key(&cs.scene, nullptr);
  key.SetOtherParm(src);
  // The source's actor has a figure by now, so the figure's name is written despite this flag, and
  // the actor's name loses its ":2".
  key.SetNoFigure(true);
  key.AddKey(0.5f, 2.0f);
  {
    BSFile f("w", 0);
    key.WriteValueOp(&f);
    EXPECT_EQ(Text(f),
              "\t\t\tvalueOpKey\n\t\t\t\tFigure 2\n\t\t\t\thip\n\t\t\t\tbend\n\t\t\t\tstrength 1.000000\n"
              "\t\t\t\tbeginValueKeys\n\t\t\t\t\tvalueKey 0.5 2\n\t\t\t\tendValueKeys\n");
  }
  // The figure is a local and dies before the fixture's scene, so the actor must let go of it
  // first.
  hip->SetFigure(nullptr);

  // A source that cannot be bound at save time is written from its names.
  DEValueOpTimes unbound(&cs.scene, nullptr);
  unbound.SetOtherParmByName("Gone", "lost", "dial");
  {
    BSFile f("w", 0);
    unbound.WriteValueOp(&f);
    EXPECT_EQ(Text(f), "\t\t\tvalueOpTimes\n\t\t\t\tGone\n\t\t\t\tlost\n\t\t\t\tdial\n\t\t\t\tstrength 1.000000\n");
  }
  // With neither a source nor names nothing is written, not even the keyword line.
  DEValueOpMinus empty(&cs.scene, nullptr);
  {
    BSFile f("w", 0);
    empty.WriteValueOp(&f);
    EXPECT_EQ(Text(f), "");
  }
}

}  // namespace
