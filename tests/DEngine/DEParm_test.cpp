// Channels: the record, limits, evaluation, value setting and the old
// per-frame form.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "BSFile.h"
#include "ChannelScene.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEValueOperation.h"
#include "MAT.h"
#include "SanitizedBuild.h"

namespace {

constexpr int kFloatParm = 100;  // a plain channel id without a class of its own

// A body part that records how its bone is moved.
class BoneActor : public DEActor3D {
 public:
  explicit BoneActor(DEScene* scene) : DEActor3D(kBodyPart, scene) {}
  void TransformBone(float (*m)[4], bool, bool) override {
    ++moves;
    MAT_Copy(m, last);
  }
  int moves = 0;
  float last[4][4];
};

class ChannelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    gIOFlags = 0;
    gUseLimits = 1;
    DEInterp::mDisAllowCreateLayerKeys = false;
    DEParm::StopDependencyRecording(DEParm::DependencyRecorder() ? DEParm::DependencyRecorder()->Parm() : nullptr);
  }
  ChannelScene cs;
};

// An unbound operation with stored names, as the scene reader leaves one.
class NamedOp : public DEValueOpPlus {
 public:
  NamedOp(const char* figure, const char* actor, const char* parm) {
    fFigureName = figure;
    fActorName = actor;
    fParmName = parm;
  }
};

DEValueOperation* NewOp(int id, DEParm* source, float strength) {
  DEValueOperation* op = DENewValueOperation(id, nullptr, nullptr);
  op->SetOtherParm(source);
  op->SetStrength(strength);
  return op;
}

// ---------------------------------------------------------------------------
// The record

TEST_F(ChannelTest, IParmGivesTheDefaults) {
  DEActor3D* box = cs.AddActor("box");
  DEParm* p = cs.AddParm(box, kFloatParm, "dial", 7, kParmHidden | kParmForceLimits);
  ASSERT_NE(p->Interp(), nullptr);
  EXPECT_EQ(p->Interp()->GetNumbKeys(), 1);
  EXPECT_EQ(p->Interp()->GetKey(0).frame, 0);
  EXPECT_EQ(p->Interp()->GetUseCount(), 1);
  EXPECT_EQ(ChannelScene::Value(p), 0.0f);
  EXPECT_EQ(p->MinValue(), -100000.0f);
  EXPECT_EQ(p->MaxValue(), 100000.0f);
  EXPECT_TRUE(p->UsesMin());
  EXPECT_TRUE(p->UsesMax());
  EXPECT_EQ(p->GetTrackingScale(nullptr), 1.0f);
  EXPECT_EQ(p->Flags(), kParmHidden | kParmForceLimits);
  EXPECT_EQ(p->TypeCode(), 7);
  EXPECT_EQ(p->quatCacheSize, 100);
  EXPECT_EQ(p->quatCacheFirst, -1);
  EXPECT_STREQ(p->GetInternalName(), "dial");
  EXPECT_EQ(p->Scene(), &cs.scene);
  EXPECT_EQ(p->ColorFunc()(), 0xFFCCCCC8u);
}

TEST_F(ChannelTest, HiddenFlagAndTheShowSwitch) {
  DEParm* p = cs.AddParm(cs.AddActor("box"), kFloatParm, "dial", 7);
  DEToggleShowHiddenParms();
  p->SetHidden(true);
  EXPECT_TRUE(p->Flags() & kParmHidden);
  EXPECT_FALSE(p->IsHidden());
  DEToggleShowHiddenParms();
  EXPECT_TRUE(p->IsHidden());
  EXPECT_FALSE(DEHiddenParmsShowing());
}

TEST_F(ChannelTest, SharedCurveOutlivesOneHolderAndOwnedOperationsGo) {
  DEActor3D* box = cs.AddActor("box");
  DEParm* a = cs.AddParm(box, kFloatParm, "a", 7);
  DEParm* b = cs.AddParm(box, kFloatParm, "b", 7);
  DEParm* src = cs.AddParm(box, kFloatParm, "src", 7);
  b->SetInterp(a->Interp());
  DEInterp* shared = a->Interp();
  EXPECT_EQ(shared->GetUseCount(), 2);
  DeletedValueOps deleted;
  a->AddValueOperation(NewOp(169, src, 1.0f), false);
  a->AddValueOperation(NewOp(171, src, 1.0f), true);
  box->DeleteParm(a, true);
  EXPECT_EQ(deleted.count, 2);
  EXPECT_EQ(shared->GetUseCount(), 1);
  EXPECT_EQ(b->Interp(), shared);
}

TEST_F(ChannelTest, CloneCopiesTheSettingsNotTheKeys) {
  DEActor3D* box = cs.AddActor("box");
  DEParm* p = cs.AddParm(box, kFloatParm, "dial", 7, kParmForceLimits);
  p->SetMinValue(-3.0f);
  p->SetInitValue(2.0f, false);
  p->SetValue(1.5f);
  cs.GoTo(10);
  p->SetValue(4.0f);
  DEParm* c = p->Clone(box);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ObjectID(), p->ObjectID());
  EXPECT_EQ(c->MinValue(), -3.0f);
  EXPECT_EQ(c->InitialValue(), 2.0f);
  EXPECT_EQ(c->StaticValue(), 4.0f);
  EXPECT_EQ(c->Flags(), kParmForceLimits);
  EXPECT_EQ(c->Interp()->GetNumbKeys(), 1);
  EXPECT_NE(c->Interp(), p->Interp());
  delete c;
}

TEST_F(ChannelTest, AssociatedDeformerPrefersAnUnflippedJoint) {
  DEActor3D* arm = cs.AddActor("arm");
  DEParm* yRot = cs.AddParm(arm, 68, "yRotate", 2);
  cs.AddParm(arm, kFloatParm, "joint", 31, kParmFlipped);
  DEParm* twist = cs.AddParm(arm, kFloatParm, "twist", 34);
  EXPECT_EQ(yRot->FindAssociatedDeformer(), twist);
  DEParm* joint = cs.AddParm(arm, kFloatParm, "joint2", 31);
  EXPECT_EQ(yRot->FindAssociatedDeformer(), joint);
  EXPECT_EQ(twist->FindAssociatedDeformer(), nullptr);
}

// ---------------------------------------------------------------------------
// Evaluation

TEST_F(ChannelTest, StaticCurveIgnoresOperationsAndLimits) {
  DEActor3D* box = cs.AddActor("box");
  DEParm* p = cs.AddParm(box, kFloatParm, "dial", 7, kParmForceLimits);
  DEParm* src = cs.AddParm(box, kFloatParm, "src", 7);
  src->SetValue(5.0f);
  p->SetMaxValue(1.0f);
  p->SetValue(0.5f);
  p->AddValueOperation(NewOp(169, src, 1.0f), false);
  EXPECT_FLOAT_EQ(ChannelScene::Value(p), 1.0f) << "5.5 clipped to the maximum";
  p->SetStatic(1);
  p->SetMaxValue(100.0f);
  p->SetValue(42.0f);
  p->SetMaxValue(1.0f);
  EXPECT_FLOAT_EQ(ChannelScene::Value(p), 42.0f);
}

TEST_F(ChannelTest, LimitSwitches) {
  DEActor3D* box = cs.AddActor("box");
  DEParm* p = cs.AddParm(box, kFloatParm, "dial", 7);
  p->SetMinValue(-1.0f);
  p->SetMaxValue(1.0f);
  struct Case {
    const char* name;
    unsigned char useLimits;
    bool force;
    int64_t ioFlags;
    unsigned char useMin;
    float set, expected;
  } cases[] = {
      {"clamped above", 1, false, 0, 1, 5.0f, 1.0f},
      {"clamped below", 1, false, 0, 1, -5.0f, -1.0f},
      {"minimum switched off", 1, false, 0, 0, -5.0f, -5.0f},
      {"limits off", 0, false, 0, 1, 5.0f, 5.0f},
      {"forced while off", 0, true, 0, 1, 5.0f, 1.0f},
      {"no clamping at all", 1, true, kIONoClamp, 1, 5.0f, 5.0f},
  };
  for (const Case& tc : cases) {
    gUseLimits = tc.useLimits;
    gIOFlags = tc.ioFlags;
    p->SetFlags(tc.force ? static_cast<uint32_t>(kParmForceLimits) : 0u);
    p->UseMinValue(tc.useMin);
    gIOFlags = kIONoClamp;
    p->SetValue(tc.set);  // the key holds the raw value
    gIOFlags = tc.ioFlags;
    EXPECT_FLOAT_EQ(ChannelScene::Value(p), tc.expected) << tc.name;
    EXPECT_FLOAT_EQ(p->GetValueBelowLayer(nullptr), tc.expected) << tc.name;
  }
}

TEST_F(ChannelTest, ValueOperationCyclesAreSkipped) {
  DEActor3D* box = cs.AddActor("box");
  DEParm* a = cs.AddParm(box, kFloatParm, "a", 7);
  DEParm* b = cs.AddParm(box, kFloatParm, "b", 7);
  a->SetValue(1.0f);
  b->SetValue(10.0f);
  a->AddValueOperation(NewOp(169, b, 1.0f), false);
  b->AddValueOperation(NewOp(169, a, 1.0f), false);
  EXPECT_FLOAT_EQ(ChannelScene::Value(a), 1.0f);
  EXPECT_FLOAT_EQ(ChannelScene::Value(b), 10.0f);
  DEParm* c = cs.AddParm(box, kFloatParm, "c", 7);
  c->AddValueOperation(NewOp(169, a, 1.0f), false);
  // An operation that leads into a cycle is skipped as well.
  EXPECT_FLOAT_EQ(ChannelScene::Value(c), 0.0f);
}

// A cycle closed by an operation that names a source read later in the file
// (so it is still unbound) reads as a cycle from the first evaluation on,
// whichever of its channels is read first.
TEST_F(ChannelTest, ACycleThroughAnOperationNotYetBoundIsSkippedFromTheFirstRead) {
  for (const bool firstReadIsX : {true, false}) {
    SCOPED_TRACE(firstReadIsX ? "x read first" : "y read first");
    ChannelScene local;
    DEActor3D* first = local.AddActor("first");
    DEParm* x = local.AddParm(first, kFloatParm, "x", 7);
    x->SetValue(1.0f);
    DEValueOperation* toY = DENewValueOperation(169, &local.scene, nullptr);
    ASSERT_TRUE(x->AddValueOperation(toY, false));
    toY->SetOtherParmByName(nullptr, "second", "y");
    ASSERT_EQ(toY->OtherParm(), nullptr) << "its source is not there yet";
    DEActor3D* second = local.AddActor("second");
    DEParm* y = local.AddParm(second, kFloatParm, "y", 7);
    y->SetValue(2.0f);
    y->AddValueOperation(NewOp(169, x, 1.0f), false);

    DEParm* order[2] = {firstReadIsX ? x : y, firstReadIsX ? y : x};
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "first reads" : "later reads");
      for (DEParm* p : order) EXPECT_FLOAT_EQ(ChannelScene::Value(p), p == x ? 1.0f : 2.0f) << p->GetInternalName();
    }
  }
}

// A channel that counts how often it is read.
class CountedParm : public DEParm {
 public:
  CountedParm() : DEParm(static_cast<ID>(kFloatParm)) {}
  void GetValue(float* out) override {
    ++reads;
    DEParm::GetValue(out);
  }
  int reads = 0;
};

// Levels of diamonds: each node n(i) = 1 + b(i) + c(i), where b(i) reads a
// quarter and c(i) three quarters of n(i + 1); so every node reads one more
// than the node below it, and a b mistaken for a c shows.
struct Diamonds {
  Diamonds(ChannelScene& cs, int levels) : nodes(static_cast<size_t>(levels) + 1) {
    DEActor3D* upper = cs.AddActor("upper");
    DEActor3D* lower = cs.AddActor("lower");
    bottom = new CountedParm;
    lower->AddParm(bottom, false);
    bottom->IParm("bottom", 1, 7, lower, 0);
    bottom->SetValue(3.0f);
    // The bottom reads a channel of its own, as the nodes above it do.
    bottom->AddValueOperation(NewOp(169, cs.AddParm(lower, kFloatParm, "ground", 7), 1.0f), false);
    nodes[static_cast<size_t>(levels)] = bottom;
    for (int i = levels - 1; i >= 0; --i) {
      DEActor3D* actor = (i % 2) ? lower : upper;
      const std::string n = std::to_string(i);
      DEParm* below = nodes[static_cast<size_t>(i) + 1];
      DEParm* b = cs.AddParm(actor, kFloatParm, ("b" + n).c_str(), 7);
      DEParm* c = cs.AddParm(actor, kFloatParm, ("c" + n).c_str(), 7);
      DEParm* node = cs.AddParm(actor, kFloatParm, ("n" + n).c_str(), 7);
      b->AddValueOperation(NewOp(169, below, 0.25f), false);
      c->AddValueOperation(NewOp(169, below, 0.75f), false);
      node->SetValue(1.0f);
      node->AddValueOperation(NewOp(169, b, 1.0f), false);
      node->AddValueOperation(NewOp(169, c, 1.0f), false);
      nodes[static_cast<size_t>(i)] = node;
    }
  }
  std::vector<DEParm*> nodes;
  CountedParm* bottom;
};

// Each source is read once per evaluation, not once per path through the
// diamonds (2^40 reads of the bottom for 40 levels); what is read is not
// kept past the evaluation, so a change of the bottom or of the frame shows.
TEST_F(ChannelTest, ChannelsLinkedInDiamondsReadEachSourceOncePerEvaluation) {
  for (const int levels : {1, 12, 40}) {
    SCOPED_TRACE(levels);
    ChannelScene local;
    Diamonds d(local, levels);
    const float top = 3.0f + static_cast<float>(levels);
    EXPECT_FLOAT_EQ(ChannelScene::Value(d.nodes[0]), top);
    EXPECT_EQ(d.bottom->reads, 1);
    EXPECT_FLOAT_EQ(ChannelScene::Value(d.nodes[static_cast<size_t>(levels) / 2]),
                    3.0f + static_cast<float>(levels - levels / 2));
    EXPECT_EQ(d.bottom->reads, 2);
    d.bottom->SetValue(5.0f);
    EXPECT_FLOAT_EQ(ChannelScene::Value(d.nodes[0]), top + 2.0f);
    d.bottom->Interp()->SetKeyFrame(10, 9.0f, nullptr);
    local.GoTo(10.0f);
    EXPECT_FLOAT_EQ(ChannelScene::Value(d.nodes[0]), top + 6.0f);
    EXPECT_EQ(d.bottom->reads, 4);
    // The skip switch of the upper actor, set and cleared, leaves the sources
    // read with it on out of later reads.
    d.nodes[0]->Actor()->SetSkipParmValueOps(true);
    EXPECT_FLOAT_EQ(ChannelScene::Value(d.nodes[0]), 1.0f);
    d.nodes[0]->Actor()->SetSkipParmValueOps(false);
    EXPECT_FLOAT_EQ(ChannelScene::Value(d.nodes[0]), top + 6.0f);
  }
}

// Whether a channel is animated follows its value operations to their
// sources: channels that read each other, or themselves, are asked once and
// add no motion of their own, so the answer comes from the keys of the
// channels met; a source read along many paths is asked about once.
TEST_F(ChannelTest, AnimationIsFoundThroughCyclesAndDiamondsOfOperations) {
  const struct {
    const char* name;
    bool keyLoop;    // the second channel of the loop is keyed to move
    bool selfToo;    // the first channel also reads itself
    bool expected;
  } cases[] = {
      {"two channels reading each other, neither keyed", false, false, false},
      {"two channels reading each other, one keyed", true, false, true},
      {"a channel reading itself and its partner, neither keyed", false, true, false},
      {"a channel reading itself and its keyed partner", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelScene local;
    DEActor3D* left = local.AddActor("left");
    DEActor3D* right = local.AddActor("right");
    DEParm* a = local.AddParm(left, kFloatParm, "a", 7);
    DEParm* b = local.AddParm(right, kFloatParm, "b", 7);
    a->AddValueOperation(NewOp(169, b, 1.0f), false);
    b->AddValueOperation(NewOp(170, a, 2.0f), false);
    if (c.selfToo) a->AddValueOperation(NewOp(171, a, 0.5f), true);
    if (c.keyLoop) b->Interp()->SetKeyFrame(20, 7.0f, nullptr);
    EXPECT_EQ(a->IsAnimated(), c.expected);
    EXPECT_EQ(b->IsAnimated(), c.expected);
    // A third channel reading into the loop asks the same question.
    DEParm* reader = local.AddParm(left, kFloatParm, "reader", 7);
    reader->AddValueOperation(NewOp(169, a, 1.0f), false);
    EXPECT_EQ(reader->IsAnimated(), c.expected);
  }
  for (const bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed bottom" : "still bottom");
    ChannelScene local;
    Diamonds d(local, 40);
    if (keyed) d.bottom->Interp()->SetKeyFrame(30, 9.0f, nullptr);
    EXPECT_EQ(d.nodes[0]->IsAnimated(), keyed);
    EXPECT_EQ(d.nodes[20]->IsAnimated(), keyed);
  }
}

// A chain of 10,000 channels, each reading the next, evaluates and answers
// whether it is animated without running out of stack, its far end keyed
// or not.
TEST_F(ChannelTest, AChainTenThousandDeepEvaluates) {
  // Each link is read through a few nested calls; a sanitizer's frames are
  // several times larger than a plain build's, and 10,000 links of them
  // pass the 8 MB stack the plain build keeps well inside.
  const int kDepth = testsupport::kSanitizedBuild ? 2000 : 10000;
  DEActor3D* near = cs.AddActor("near");
  DEActor3D* far = cs.AddActor("far");
  std::vector<DEParm*> chain;
  for (int i = 0; i < kDepth; ++i)
    chain.push_back(cs.AddParm(i % 2 ? far : near, kFloatParm, ("link" + std::to_string(i)).c_str(), 7));
  chain.back()->SetValue(2.0f);
  for (int i = 0; i + 1 < kDepth; ++i)
    chain[static_cast<size_t>(i)]->AddValueOperation(NewOp(i % 2 ? 174 : 169, chain[static_cast<size_t>(i) + 1], 1.0f),
                                                     false);
  EXPECT_FLOAT_EQ(ChannelScene::Value(chain.front()), 2.0f);
  EXPECT_FALSE(chain.front()->IsAnimated());
  chain.back()->Interp()->SetKeyFrame(10, 5.0f, nullptr);
  cs.GoTo(10.0f);
  EXPECT_FLOAT_EQ(ChannelScene::Value(chain.front()), 5.0f);
  EXPECT_TRUE(chain.front()->IsAnimated());
}

// A cycle below the diamonds is still found along every path that reaches
// it: the operation closing it is skipped, its siblings apply.
TEST_F(ChannelTest, ACycleUnderDiamondsIsSkippedOnEveryPath) {
  Diamonds d(cs, 8);
  DEActor3D* extra = cs.AddActor("extra");
  DEParm* loop = cs.AddParm(extra, kFloatParm, "loop", 7);
  loop->SetValue(100.0f);
  loop->AddValueOperation(NewOp(169, d.nodes[4], 1.0f), false);
  d.nodes[6]->AddValueOperation(NewOp(169, loop, 1.0f), false);
  // n6 reads loop, which reads n4, which reaches n6 again: n6 skips that
  // operation alone; the nodes above, whose every operation leads into the
  // cycle, keep their own value; n7 is outside it.
  for (const int first : {6, 0}) {
    SCOPED_TRACE(first);
    if (first == 0) {
      EXPECT_FLOAT_EQ(ChannelScene::Value(d.nodes[0]), 1.0f);
    }
    EXPECT_FLOAT_EQ(ChannelScene::Value(d.nodes[6]), 3.0f + 2.0f);
    EXPECT_FLOAT_EQ(ChannelScene::Value(d.nodes[7]), 3.0f + 1.0f);
    for (int i = 0; i <= 5; ++i) EXPECT_FLOAT_EQ(ChannelScene::Value(d.nodes[static_cast<size_t>(i)]), 1.0f) << i;
    EXPECT_FLOAT_EQ(ChannelScene::Value(loop), 100.0f) << "it closes the cycle itself";
  }
}

TEST_F(ChannelTest, OperationsApplyInListOrder) {
  DEActor3D* box = cs.AddActor("box");
  DEParm* p = cs.AddParm(box, kFloatParm, "dial", 7);
  DEParm* src = cs.AddParm(box, kFloatParm, "src", 7);
  p->SetValue(1.0f);
  src->SetValue(3.0f);
  p->AddValueOperation(NewOp(169, src, 2.0f), false);
  p->AddValueOperation(NewOp(171, src, 1.0f), true);
  EXPECT_FLOAT_EQ(ChannelScene::Value(p), 21.0f);
  std::set<DEParm*> masters;
  p->FindMasterParms(masters);
  EXPECT_EQ(masters, std::set<DEParm*>{src});
  BDynamicArray<DEValueOperation*> readers;
  src->GetDependentValueOpList(readers);
  EXPECT_EQ(readers.GetCount(), 2);
  box->SetSkipParmValueOps(true);
  EXPECT_FLOAT_EQ(ChannelScene::Value(p), 1.0f);
  box->SetSkipParmValueOps(false);
  EXPECT_TRUE(p->IsAnimated() == false);
  src->Interp()->SetKeyFrame(20, 7.0f, nullptr);
  EXPECT_TRUE(p->IsAnimated()) << "an animated source animates the channel";
}

TEST_F(ChannelTest, AddValueOperationRefusesDuplicates) {
  DEActor3D* box = cs.AddActor("box");
  DEParm* p = cs.AddParm(box, kFloatParm, "dial", 7);
  DEParm* src = cs.AddParm(box, kFloatParm, "src", 7);
  DEValueOperation* op = NewOp(169, src, 1.0f);
  EXPECT_TRUE(p->AddValueOperation(op, false));
  EXPECT_FALSE(p->AddValueOperation(op, false));
  EXPECT_EQ(p->NumValueOperations(), 1);
  EXPECT_FALSE(p->AddValueOperation(nullptr, false));

  // Same actor and channel names from a figure the scene does not know.
  NamedOp* ghost = new NamedOp("Ghost", "box", "src");
  EXPECT_FALSE(p->AddValueOperation(ghost, false));
  NamedOp* otherChannel = new NamedOp("Ghost", "box", "other");
  EXPECT_TRUE(p->AddValueOperation(otherChannel, false));
  EXPECT_TRUE(p->AddValueOperation(ghost, true));
  EXPECT_EQ(p->NumValueOperations(), 3);
}

TEST_F(ChannelTest, ConformingChannelAddsTheTargetValue) {
  DEActor3D* body = cs.AddActor("hip");
  DEActor3D* shirt = cs.AddActor("hip ");
  DEFigure bodyFigure(&cs.scene, nullptr), shirtFigure(&cs.scene, nullptr);
  body->SetFigure(&bodyFigure);
  shirt->SetFigure(&shirtFigure);
  shirt->SetConformingTargetActor(body);
  shirtFigure.SetFigureFlags(DEFigure::kConforming);
  DEParm* target = cs.AddParm(body, kFloatParm, "bend", 7);
  DEParm* own = cs.AddParm(shirt, kFloatParm, "bend", 7, kParmConform);
  target->SetValue(5.0f);
  own->SetValue(1.0f);
  EXPECT_TRUE(own->WantsConform());
  EXPECT_EQ(own->FindConformingParm(), target);
  EXPECT_FLOAT_EQ(ChannelScene::Value(own), 6.0f);
  shirt->SetSkipParmValueOps(true);
  EXPECT_FLOAT_EQ(ChannelScene::Value(own), 1.0f);
  shirt->SetSkipParmValueOps(false);
  own->SetWantsConform(false);
  EXPECT_FLOAT_EQ(ChannelScene::Value(own), 1.0f);
  body->SetFigure(nullptr);
  shirt->SetFigure(nullptr);
}

TEST_F(ChannelTest, OverriderSeesEveryValue) {
  struct Doubler : DvrParmOverrider {
    float OverrideValue(DEParm*, float frame, float value) override {
      lastFrame = frame;
      return value * 2.0f;
    }
    float lastFrame = -1.0f;
  } doubler;
  DEParm* p = cs.AddParm(cs.AddActor("box"), kFloatParm, "dial", 7);
  p->SetValue(3.0f);
  p->SetOverrider(&doubler);
  cs.GoTo(4.6f);
  EXPECT_FLOAT_EQ(ChannelScene::Value(p), 6.0f);
  EXPECT_FLOAT_EQ(doubler.lastFrame, 4.0f);
}

TEST_F(ChannelTest, FramesAndAllKeys) {
  DEParm* p = cs.AddParm(cs.AddActor("box"), kFloatParm, "dial", 7);
  for (int f : {0, 10, 20}) p->SetValueFrame(static_cast<float>(f) / 10.0f + 1.0f, f);
  cs.GoTo(5);
  std::map<int, float> all;
  p->GetValueAllKeys(all);
  EXPECT_EQ(all, (std::map<int, float>{{0, 1.0f}, {10, 2.0f}, {20, 3.0f}}));
  EXPECT_FLOAT_EQ(cs.movie()->GetCurrentFrame(), 5.0f);
  EXPECT_FLOAT_EQ(p->GetValueFrame(20), 3.0f);
  EXPECT_FLOAT_EQ(p->GetValueFrame(500), 0.0f);
  p->SetValueFrame(9.0f, 500);
  EXPECT_EQ(p->Interp()->GetNumbKeys(), 3);
  EXPECT_FALSE(p->IsValueAllKeys(1.0f));
  p->SetValueAllKeys(4.0f);
  EXPECT_TRUE(p->IsValueAllKeys(4.0f));
  p->NegateValueRange(5, 25);
  EXPECT_FLOAT_EQ(p->GetValueFrame(10), -4.0f);
  EXPECT_FLOAT_EQ(p->GetValueFrame(0), 4.0f);
}

// ---------------------------------------------------------------------------
// Setting values

TEST_F(ChannelTest, SetValueKeysTheCurrentFrameAndSyncsTheLink) {
  DEActor3D* box = cs.AddActor("box");
  DEParm* a = cs.AddParm(box, kFloatParm, "a", 7);
  DEParm* b = cs.AddParm(box, kFloatParm, "b", 7);
  a->SetLinkedParm(b);
  b->SetLinkedParm(a);
  cs.GoTo(12);
  a->SetValue(3.0f);
  EXPECT_GE(a->Interp()->FindKeyIndex(12), 0);
  EXPECT_FLOAT_EQ(b->GetValueFrame(12), 3.0f);
  a->SetMinValue(-7.0f);
  EXPECT_EQ(b->MinValue(), -7.0f);
  b->UseMaxValue(0);
  EXPECT_FALSE(a->UsesMax());
  delete b;  // the link goes with it
  box->Parms().Remove(b);
  EXPECT_EQ(a->LinkedParm(), nullptr);
  box->SetLocked(true);
  a->SetValue(9.0f);
  EXPECT_FLOAT_EQ(ChannelScene::Value(a), 3.0f);
}

TEST_F(ChannelTest, DependencyRecordingKeepsTheChannelAtRest) {
  DEActor3D* box = cs.AddActor("box");
  DEParm* driver = cs.AddParm(box, kFloatParm, "driver", 7);
  DEParm* driven = cs.AddParm(box, kFloatParm, "driven", 7);
  driven->SetInitValue(1.0f, false);
  driver->SetValue(0.5f);
  driver->StartDependencyRecording(DEDependencyRecorder::kDependencyDeltaAdd);
  driven->SetValue(4.0f);
  DEDependencyRecorder* rec = DEParm::DependencyRecorder();
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(rec->Keys().size(), 1u);
  EXPECT_EQ(rec->Keys()[0].parm, driven);
  EXPECT_FLOAT_EQ(rec->Keys()[0].driverValue, 0.5f);
  EXPECT_FLOAT_EQ(rec->Keys()[0].delta, 3.0f);
  // The channel's own curve stays at rest; the change reaches it through a
  // delta-add operation on the driver (0.5 x 6).
  EXPECT_EQ(driven->NumValueOperations(), 1);
  EXPECT_FLOAT_EQ(ChannelScene::Value(driven), 4.0f);
  DEParm::StopDependencyRecording(driver);
  EXPECT_EQ(DEParm::DependencyRecorder(), nullptr);
}

TEST_F(ChannelTest, SetupModeMovesTheBone) {
  BoneActor* bone = new BoneActor(&cs.scene);
  cs.Adopt(bone, "forearm");
  bone->SetFlag(DEActor3D::kFlagShowAsBone, true);
  bone->SetOrigin(1.0f, 2.0f, 3.0f);
  DEParm* x = cs.AddParm(bone, 67, "xRotate", 1);
  DEParm* s = cs.AddParm(bone, 70, "xScale", 7);
  x->SetValue(10.0f);
  s->SetValue(0.0f);
  cs.scene.SetChangeFlag(DEScene::kSetupMode);
  x->SetValue(25.0f);
  ASSERT_EQ(bone->moves, 1);
  float expected[4][4], r[4][4], t[4][4], tmp[4][4];
  MAT_Identity(t);
  t[3][0] = -1.0f, t[3][1] = -2.0f, t[3][2] = -3.0f;
  MAT_Rotate('x', r, 15.0f * 0.017453292f);
  MAT_Concat4x4(t, r, tmp);
  t[3][0] = 1.0f, t[3][1] = 2.0f, t[3][2] = 3.0f;
  MAT_Concat4x4(tmp, t, expected);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(bone->last[i][j], expected[i][j], 1e-5f) << i << "," << j;
  s->SetValue(2.0f);  // from 0.001: a real scale
  EXPECT_EQ(bone->moves, 2);
  gIOFlags = 0x10000000;
  x->SetValue(30.0f);
  EXPECT_EQ(bone->moves, 2);
  gIOFlags = 0;

  x->SetInitValue(7.0f, false);
  x->InitValue();
  EXPECT_FLOAT_EQ(x->StaticValue(), 0.0f);
  s->InitValue();
  EXPECT_FLOAT_EQ(s->StaticValue(), 1.0f);
  cs.scene.ClearChangeFlag(DEScene::kSetupMode);
  x->InitValue();
  EXPECT_FLOAT_EQ(x->StaticValue(), 7.0f);
}

TEST_F(ChannelTest, InitValueAdjustedForOperations) {
  DEActor3D* box = cs.AddActor("box");
  DEParm* p = cs.AddParm(box, kFloatParm, "dial", 7);
  DEParm* src = cs.AddParm(box, kFloatParm, "src", 7);
  src->SetValue(2.0f);
  p->AddValueOperation(NewOp(169, src, 1.0f), false);
  p->SetInitValue(5.0f, true);
  EXPECT_FLOAT_EQ(p->InitialValue(), 3.0f);
}

// ---------------------------------------------------------------------------
// The old per-frame form

TEST_F(ChannelTest, OldPerFrameFormReadsValuesLimitsAndInitValue) {
  ChannelScene small(4);
  DEParm* p = small.AddParm(small.AddActor("box"), kFloatParm, "dial", 7);
  p->Interp()->SetKeyFrame(2, 0.0f, nullptr);
  gFileVersion = 1.5f;
  {
    BSFile f("w", 0);
    f.printf("1 2 3 4 -10 10 0.5");
    f.rewind();
    ASSERT_EQ(p->DoRead(&f), 0);
    EXPECT_FLOAT_EQ(p->Interp()->GetKey(0).value, 1.0f);
    EXPECT_FLOAT_EQ(p->Interp()->GetKey(1).value, 3.0f);
    EXPECT_FLOAT_EQ(p->MinValue(), -10.0f);
    EXPECT_FLOAT_EQ(p->MaxValue(), 10.0f);
    EXPECT_FLOAT_EQ(p->InitialValue(), 0.5f);
  }
  {
    BSFile f("w", 0);
    f.printf("7 7 7 7 -1");
    f.rewind();
    EXPECT_EQ(p->DoRead(&f), -1);
    EXPECT_FLOAT_EQ(p->Interp()->GetKey(0).value, 1.0f) << "nothing is half-applied";
    EXPECT_FLOAT_EQ(p->MinValue(), -10.0f);
  }
  gFileVersion = 1.0f;
  {
    BSFile f("w", 0);
    f.printf("1 1 1 1 -2 2");
    f.rewind();
    EXPECT_EQ(p->DoRead(&f), 0);
    EXPECT_FLOAT_EQ(p->InitialValue(), 0.5f) << "older files carry no initial value";
  }
  gFileVersion = 0.0f;
}

}  // namespace
