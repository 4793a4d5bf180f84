// Copying channel values and limits between actors, morph-target copies and
// swaps, and the left/right name mapping.
#include <gtest/gtest.h>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneChannelCopy.h"

namespace {

// Checks how channel values, limits and morph targets travel between the left and right parts of a
// figure, and how a part's name is turned into that of its opposite side. The name tests need no
// scene. The others build on one fixture that makes a figure with two shins, to which each test
// adds the channels it needs before copying or swapping. Channels are paired by name, and the
// single-channel copies also need a matching type code.
struct NameCase {
  const char* name;
  const char* mirror;
};

class SymmetryNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(SymmetryNames, Mirror) {
  // Starts with text so that a name with no mirror, including null, is seen to overwrite the old
  // content rather than leave it.
  BString out("stale");
  makeSymmetryName(out, GetParam().name);
  EXPECT_STREQ(out.c_str(), GetParam().mirror);
}

// A single l or r counts as a side only in lower case, so LCollar stays as it is, while the words
// left and right swap in either case. The words have to be told apart from the single letter, or
// leftEye would become reftEye.
INSTANTIATE_TEST_SUITE_P(Cases, SymmetryNames,
                         ::testing::Values(NameCase{"lShin", "rShin"}, NameCase{"rHand", "lHand"},
                                           NameCase{"rightFoot", "leftFoot"}, NameCase{"leftEye", "rightEye"},
                                           NameCase{"LeftEye", "RightEye"}, NameCase{"RightArm", "LeftArm"},
                                           NameCase{"LCollar", "LCollar"}, NameCase{"hip", "hip"},
                                           NameCase{"", ""}, NameCase{nullptr, ""}));

TEST(SymmetryNames, Recognition) {
  EXPECT_TRUE(isSymmetryName("lShin", "rShin"));
  EXPECT_TRUE(isSymmetryName("hip", "hip"));
  EXPECT_TRUE(isSymmetryName("rightFoot", "leftFoot"));
  EXPECT_TRUE(isSymmetryName("leftFoot", "rightFoot"));
  // Stricter than the mapping above, which does turn LeftEye into RightEye.
  EXPECT_FALSE(isSymmetryName("LeftEye", "RightEye"));
  // Equal names match only when they carry no side, as hip does.
  EXPECT_FALSE(isSymmetryName("lShin", "lShin"));
  EXPECT_FALSE(isSymmetryName(nullptr, "x"));
  EXPECT_FALSE(isSymmetryName("x", ""));
}

// A figure with lShin and rShin, each with a bend channel and morphs.
class SidesScene : public ::testing::Test {
 protected:
  SidesScene() : scene(nullptr, DEScene::NewMovie, nullptr) {
    // ASSERT macros cannot be used in a constructor, so a failure here is reported and the setup
    // carries on.
    EXPECT_EQ(scene.NewFigure(), 1);
    figure = scene.CurrentFigure();
    left = Part("lShin:1");
    right = Part("rShin:1");
  }
  DEActor3D* Part(const char* name) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(7, &scene, nullptr));
    a->SetInternalName(name, false, false);
    figure->AppendActor(a);
    return a;
  }
  // The name and code given here are what the copy calls later use to find the channel, so a test
  // must pass the same pair to both.
  DEParm* Channel(DEActor3D* actor, int id, const char* name, int code, float value) {
    auto* p = static_cast<DEParm*>(DEScene::CreateObject(id, &scene, nullptr));
    p->IParm(name, 1, code, actor, 0);
    actor->AddParm(p, false);
    p->SetValue(value);
    return p;
  }
  DEScene scene;
  DEFigure* figure;
  DEActor3D* left;
  DEActor3D* right;
};

struct LimitCase {
  float factor;
  float value, min, max;
};

// Takes the parameter through WithParamInterface because SidesScene already derives from
// ::testing::Test; TestWithParam would bring in a second Test base.
class LimitCopy : public SidesScene, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitCopy, FactorScalesValueAndNegativeFactorMirrorsLimits) {
  DEParm* from = Channel(left, 69, "zrot", 3, 20.0f);
  from->SetMinValue(-10.0f);
  from->SetMaxValue(40.0f);
  // Set on the source only; the last check expects the copy to carry it to the target.
  from->SetFlags(from->Flags() | kParmForceLimits);
  DEParm* to = Channel(right, 69, "zrot", 3, 0.0f);
  scene.CopyActorParmToActorParmEx(left, "zrot", right, "zrot", 3, GetParam().factor, true, true);
  float v;
  to->GetValue(&v);
  EXPECT_FLOAT_EQ(v, GetParam().value);
  EXPECT_FLOAT_EQ(to->MinValue(), GetParam().min);
  EXPECT_FLOAT_EQ(to->MaxValue(), GetParam().max);
  EXPECT_TRUE(to->Flags() & kParmForceLimits);
}

// A channel copied onto itself (the mirror of a part with no other side)
// ends the same as a copy onto a channel of its own.
TEST_P(LimitCopy, OntoItself) {
  // With source and target the same, the old limits must be read before either is overwritten. For
  // factor -1, writing min = -40 first and then negating it would give max 40 instead of 10. The
  // value matters too: -20 lies below the old minimum, so clamping it to the old limits would
  // leave -10.
  DEParm* one = Channel(left, 69, "zrot", 3, 20.0f);
  DEParm* two = Channel(right, 69, "zrot", 3, 20.0f);
  for (DEParm* p : {one, two}) {
    p->SetMinValue(-10.0f);
    p->SetMaxValue(40.0f);
    p->SetFlags(p->Flags() | kParmForceLimits);
  }
  scene.CopyActorParmToActorParmEx(left, "zrot", left, "zrot", 3, GetParam().factor, true, true);
  scene.CopyParmToParm(two, two, GetParam().factor, true, false);
  for (DEParm* p : {one, two}) {
    SCOPED_TRACE(p == one ? "actor form" : "channel form");
    float v;
    p->GetValue(&v);
    EXPECT_FLOAT_EQ(v, GetParam().value);
    EXPECT_FLOAT_EQ(p->MinValue(), GetParam().min);
    EXPECT_FLOAT_EQ(p->MaxValue(), GetParam().max);
  }
}

// The source is 20 within -10 to 40. Factor -1 negates the limits and swaps them, giving -40 to
// 10. Factor 0.5 halves the value to 10 but leaves the limits alone.
INSTANTIATE_TEST_SUITE_P(Cases, LimitCopy,
                         ::testing::Values(LimitCase{-1.0f, -20.0f, -40.0f, 10.0f}, LimitCase{0.5f, 10.0f, -10.0f, 40.0f},
                                           LimitCase{1.0f, 20.0f, -10.0f, 40.0f}));

TEST_F(SidesScene, MissingChannelsOrActorsChangeNothing) {
  DEParm* to = Channel(right, 69, "zrot", 3, 5.0f);
  // The left shin has no zrot yet, so there is nothing to copy from; its channel is added only
  // after these two calls.
  scene.CopyActorParmToActorParmEx(left, "zrot", right, "zrot", 3, 1.0f, true, true);
  scene.CopyActorParmToActorParmEx(nullptr, "zrot", right, "zrot", 3, 1.0f, true, true);
  Channel(left, 69, "zrot", 3, 9.0f);
  // A different type code does not pair the channels.
  scene.CopyActorParmToActorParmEx(left, "zrot", right, "zrot", 2, 1.0f, true, true);
  float v;
  to->GetValue(&v);
  EXPECT_FLOAT_EQ(v, 5.0f);
  // Setup mode blocks the figure form.
  scene.SetChangeFlag(DEScene::kSetupMode);
  scene.CopyActorParmToActorParm(figure, "lShin:1", "zrot", "rShin:1", "zrot", 1.0f, 3, false);
  to->GetValue(&v);
  EXPECT_FLOAT_EQ(v, 5.0f);
  scene.ClearChangeFlag(DEScene::kSetupMode);
  // The same call as before now goes through, which shows that the setup flag alone had held it
  // back.
  scene.CopyActorParmToActorParm(figure, "lShin:1", "zrot", "rShin:1", "zrot", 1.0f, 3, false);
  to->GetValue(&v);
  EXPECT_FLOAT_EQ(v, 9.0f);
}

TEST_F(SidesScene, MorphTargetsCopyAndSwapByName) {
  DEParm* smileL = Channel(left, 60, "smile", 0, 0.3f);
  smileL->SetMinValue(-1.0f);
  smileL->SetMaxValue(2.0f);
  DEParm* frownL = Channel(left, 60, "frown", 0, 0.7f);
  DEParm* smileR = Channel(right, 60, "smile", 0, 0.0f);
  DEParm* frownR = Channel(right, 60, "frown", 0, 0.1f);
  float v;
  scene.CopyAllTargetParms(figure, "lShin:1", "rShin:1", true);
  smileR->GetValue(&v);
  EXPECT_FLOAT_EQ(v, 0.3f);
  EXPECT_FLOAT_EQ(smileR->MinValue(), -1.0f);
  EXPECT_FLOAT_EQ(smileR->MaxValue(), 2.0f);
  // The copy may have given this side the left's 0.7. Putting 0.1 back keeps the two frowns
  // different, since swapping equal values would show nothing.
  frownR->SetValue(0.1f);
  scene.SwapAllTargetParms(left, right);
  frownL->GetValue(&v);
  EXPECT_FLOAT_EQ(v, 0.1f);
  frownR->GetValue(&v);
  EXPECT_FLOAT_EQ(v, 0.7f);
  // Moved away from the left side's 2.0 so that the limits copy has something to change.
  smileR->SetMaxValue(5.0f);
  scene.CopyAllTargetParmLimits(left, right);
  EXPECT_FLOAT_EQ(smileR->MaxValue(), 2.0f);
  // No actor has this name; the call only has to return.
  scene.CopyAllTargetParms(figure, "lShin:1", "nobody", true);
}

}  // namespace
