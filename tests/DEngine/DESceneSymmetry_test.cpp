// Symmetry commands of the current figure and the joint set-up copy they
// drive: partners, mirror signs, swaps, IK checks, the spine straightening.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEInkyChain.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneSymmetry.h"
#include "DESmoothScaleParm.h"
#include "DEDeformerParm.h"
#include "DEngineTestSupport.h"

namespace {

// A figure with a spine and left and right legs and hands:
// BODY - hip - {abdomen - chest - neck - head, lThigh - lShin - lFoot,
// rThigh - rShin - rFoot}, plus lHand, rHand, lips, Left_Eye, Right_Eye
// under the chest.
class SidesFigure : public ::testing::Test {
 protected:
  SidesFigure() : scene(nullptr, DEScene::NewMovie, nullptr) {
    EXPECT_EQ(scene.NewFigure(), 1);
    figure = scene.CurrentFigure();
    DEActor3D* body = Part("BODY", nullptr);
    figure->SetRootActor(body);
    DEActor3D* hip = Part("hip", body);
    DEActor3D* abdomen = Part("abdomen", hip);
    DEActor3D* chest = Part("chest", abdomen);
    Part("neck", Part("head", chest));
    for (const char* side : {"l", "r"}) {
      const std::string s(side);
      Part((s + "Foot").c_str(), Part((s + "Shin").c_str(), Part((s + "Thigh").c_str(), hip)));
      Part((s + "Hand").c_str(), chest);
    }
    Part("lips", chest);
    Part("Left_Eye", chest);
    Part("Right_Eye", chest);
    gSelectedActor = nullptr;
  }
  ~SidesFigure() override {
    for (auto& a : parts) a.second->SetIKChain(nullptr);
    gSelectedActor = nullptr;
  }
  DEActor3D* Part(const char* name, DEActor3D* parent) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
    a->SetInternalName((std::string(name) + ":1").c_str(), false, false);
    a->SetName(name, false, false);
    if (parent) a->SetParentByActor(parent);
    figure->AppendActor(a);
    a->AddStandardParms(nullptr);
    parts[name] = a;
    return a;
  }
  float Value(const char* part, int code) {
    float v = 0.0f;
    parts[part]->FindParmByCode(code)->GetValue(&v);
    return v;
  }
  void Set(const char* part, int code, float v) { parts[part]->FindParmByCode(code)->SetValue(v); }
  // An IK chain that is on, owned by the test.
  DEInkyChain* OnChain() {
    chains.emplace_back(new DEInkyChain());
    chains.back()->NewLink();
    chains.back()->SetOnOff(true);
    return chains.back().get();
  }

  detest::StringTableScope strings;
  DEScene scene;
  DEFigure* figure;
  std::map<std::string, DEActor3D*> parts;
  std::vector<std::unique_ptr<DEInkyChain>> chains;
};

TEST_F(SidesFigure, PartnersByPrefix) {
  struct Case {
    const char* name;
    const char* partner;
  } cases[] = {{"lThigh", "rThigh"}, {"rFoot", "lFoot"},   {"Left_Eye", "Right_Eye"},
               {"Right_Eye", "Left_Eye"}, {"lips", nullptr}, {"hip", nullptr}, {"BODY", nullptr}};
  for (const Case& c : cases) {
    DEActor3D* found = FigureActorSymmetricActor(figure, parts[c.name]);
    EXPECT_EQ(found, c.partner ? parts[c.partner] : nullptr) << c.name;
  }
  EXPECT_TRUE(DEIsSymmetricalActor(parts["lShin"]));
  EXPECT_FALSE(DEIsSymmetricalActor(parts["lips"]));
  EXPECT_FALSE(DEIsSymmetricalActor(parts["chest"]));
  EXPECT_EQ(FigureActorSymmetricActor(nullptr, parts["lShin"]), nullptr);
  EXPECT_EQ(FigureActorSymmetricActor(figure, nullptr), nullptr);
}

TEST_F(SidesFigure, LeftToRightMirrorsSignsPerChannel) {
  struct Row {
    int code;
    float left, right;
  } rows[] = {{1, 5, 5}, {2, 10, -10}, {3, 20, -20}, {4, 0.3f, -0.3f}, {5, 0.1f, 0.1f}, {6, 0.2f, 0.2f},
              {10, 1.5f, 1.5f}, {7, 1.2f, 1.2f}};
  for (const Row& r : rows) Set("lThigh", r.code, r.left);
  Set("rThigh", 2, 77.0f);
  scene.ClearChangeFlag(DEScene::kFiguresChanged);
  EXPECT_EQ(scene.SymmetryLeftToRight(true, false, false), 0);
  for (const Row& r : rows) {
    EXPECT_FLOAT_EQ(Value("rThigh", r.code), r.right) << r.code;
    EXPECT_FLOAT_EQ(Value("lThigh", r.code), r.left) << r.code;
  }
  EXPECT_TRUE(scene.ChangeFlags() & DEScene::kFiguresChanged);
  // Right to left goes the other way.
  Set("rShin", 3, 12.0f);
  EXPECT_EQ(scene.SymmetryRightToLeft(true, false, false), 0);
  EXPECT_FLOAT_EQ(Value("lShin", 3), -12.0f);
}

// Channel names of the string table longer than 255 characters: a copy and
// a swap read them whole (they overran the copy before).
TEST_F(SidesFigure, ChannelNamesOfTheStringTableLongerThan255CharactersAreReadWhole) {
  std::vector<detest::OwnStringTable::Text> texts;
  for (short entry = 1; entry <= 14; ++entry) texts.push_back({1028, entry, "channel " + std::string(2000, 'c')});
  detest::OwnStringTable table(texts);
  EXPECT_EQ(scene.CopyActorParmsForSymmetry(parts["lThigh"], parts["rThigh"], true, false, false, false), 0);
  EXPECT_EQ(scene.SwapActorParmsForSymmetry(parts["lThigh"], parts["rThigh"]), 0);
}

TEST_F(SidesFigure, DifferentIKStatesChangeNothing) {
  Set("lThigh", 2, 30.0f);
  parts["lFoot"]->SetIKChain(OnChain());
  EXPECT_EQ(scene.SymmetryLeftToRight(true, false, false), 1);
  EXPECT_EQ(scene.SymmetryBotLeftToRight(true, false, false), 1);
  EXPECT_FLOAT_EQ(Value("rThigh", 2), 0.0f);
  // Hands only matter to the upper body; both feet on agree.
  parts["rFoot"]->SetIKChain(OnChain());
  EXPECT_EQ(scene.SymmetryLeftToRight(true, false, false), 0);
  EXPECT_FLOAT_EQ(Value("rThigh", 2), -30.0f);
  parts["rHand"]->SetIKChain(OnChain());
  EXPECT_EQ(scene.SymmetryTopLeftToRight(true, false, false), 1);
  EXPECT_EQ(scene.SymmetryBotLeftToRight(true, false, false), 0);
}

// A second figure of thighs and hands alone, current, beside the first
// whose feet and hands are switched differently: the second's own parts
// decide, so its sides are mirrored, and the first figure is left as it was.
TEST_F(SidesFigure, TheIKStatesOfAnotherFiguresPartsDoNotStopTheCurrentFigure) {
  parts["lFoot"]->SetIKChain(OnChain());
  parts["rHand"]->SetIKChain(OnChain());
  Set("lThigh", 2, 15.0f);
  ASSERT_EQ(scene.NewFigure(), 1);
  DEFigure* second = scene.CurrentFigure();
  second->SetFigureNumber(2);
  auto part = [&](const char* name, DEActor3D* parent) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
    a->SetInternalName((std::string(name) + ":2").c_str(), false, false);
    a->SetName(name, false, false);
    if (parent) a->SetParentByActor(parent);
    second->AppendActor(a);
    a->AddStandardParms(nullptr);
    return a;
  };
  DEActor3D* hip = part("hip", nullptr);
  second->SetRootActor(hip);
  DEActor3D* left = part("lThigh", hip);
  DEActor3D* right = part("rThigh", hip);
  part("abdomen", hip);
  left->FindParmByCode(2)->SetValue(40.0f);
  struct Command {
    const char* name;
    int (*run)(DEScene&);
  } commands[] = {
      {"sides", [](DEScene& s) { return s.SymmetryLeftToRight(true, false, false); }},
      {"lower body", [](DEScene& s) { return s.SymmetryBotLeftToRight(true, false, false); }},
      {"upper body", [](DEScene& s) { return s.SymmetryTopLeftToRight(true, false, false); }},
  };
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    right->FindParmByCode(2)->SetValue(0.0f);
    EXPECT_EQ(c.run(scene), 0);
    EXPECT_EQ(scene.CurrentFigure(), second);
    EXPECT_FLOAT_EQ(Value("lThigh", 2), 15.0f);
    EXPECT_FLOAT_EQ(Value("rThigh", 2), 0.0f);
  }
  // The second figure's right thigh mirrors its left one.
  ASSERT_EQ(scene.SymmetryLeftToRight(true, false, false), 0);
  float mirrored = 0.0f;
  right->FindParmByCode(2)->GetValue(&mirrored);
  EXPECT_FLOAT_EQ(mirrored, -40.0f);
}

TEST_F(SidesFigure, SwapsExchangeEachSideOnce) {
  Set("lThigh", 2, 10.0f);
  Set("rThigh", 2, -4.0f);
  Set("lFoot", 1, 7.0f);
  Set("rFoot", 1, 3.0f);
  Set("lFoot", 3, 2.0f);
  EXPECT_EQ(scene.SymmetrySwapBottom(), 0);
  // Y rotation swaps with factor -1, X rotation with +1.
  EXPECT_FLOAT_EQ(Value("lThigh", 2), 4.0f);
  EXPECT_FLOAT_EQ(Value("rThigh", 2), -10.0f);
  EXPECT_FLOAT_EQ(Value("lFoot", 1), 3.0f);
  EXPECT_FLOAT_EQ(Value("rFoot", 1), 7.0f);
  EXPECT_FLOAT_EQ(Value("rFoot", 3), -2.0f);
  EXPECT_FLOAT_EQ(Value("lFoot", 3), 0.0f);
}

TEST_F(SidesFigure, SwapReadsValuesWithoutValueOperations) {
  DEActor3D* l = parts["lHand"];
  DEActor3D* r = parts["rHand"];
  Set("lHand", 1, 8.0f);
  Set("rHand", 1, 2.0f);
  EXPECT_EQ(scene.SwapActorParmsForSymmetry(l, r), 0);
  EXPECT_FLOAT_EQ(Value("lHand", 1), 2.0f);
  EXPECT_FLOAT_EQ(Value("rHand", 1), 8.0f);
  EXPECT_EQ(scene.SwapActorParmsForSymmetry(l, nullptr), -1);
  EXPECT_EQ(scene.SwapActorParmsForSymmetry(figure, "lHand", "nothing"), -1);
  // By name with a code that does not match: the channels of the code.
  scene.SwapActorsParm(l, "no such", r, "no such", 1.0f, 1);
  EXPECT_FLOAT_EQ(Value("lHand", 1), 8.0f);
  scene.SwapActorsParm(l, "no such", r, "no such", 1.0f, -1);
  EXPECT_FLOAT_EQ(Value("lHand", 1), 8.0f);
}

TEST_F(SidesFigure, CurrentPartAndStraightBody) {
  EXPECT_EQ(scene.SymmetryCurrentPart(true, false, false), 1);
  Set("rShin", 2, 15.0f);
  gSelectedActor = parts["rShin"];
  EXPECT_EQ(scene.SymmetryCurrentPart(true, false, false), 0);
  EXPECT_FLOAT_EQ(Value("lShin", 2), -15.0f);

  for (const char* part : {"abdomen", "chest", "neck", "head"})
    for (int code = 1; code <= 6; ++code) Set(part, code, 0.5f * code);
  EXPECT_EQ(scene.SymmetryStraightBody(), 0);
  for (const char* part : {"abdomen", "chest", "neck", "head"}) {
    for (int code = 1; code <= 3; ++code) EXPECT_FLOAT_EQ(Value(part, code), 0.0f) << part << code;
    for (int code = 4; code <= 6; ++code) EXPECT_FLOAT_EQ(Value(part, code), 0.5f * code) << part << code;
  }
}

TEST(SceneSymmetry, CommandsWithoutFigureReportIt) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  gSelectedActor = nullptr;
  EXPECT_EQ(scene.SymmetryLeftToRight(true, true, true), 2);
  EXPECT_EQ(scene.SymmetryTopRightToLeft(true, true, true, false, false), 2);
  EXPECT_EQ(scene.SymmetryBotRightToLeft(true, true, true, false, false), 2);
  EXPECT_EQ(scene.SymmetryStraightBody(), 2);
  EXPECT_EQ(scene.SymmetryLeftToRightRecurse(nullptr, true, true, true, false), -1);
  EXPECT_EQ(scene.CopyActorParmsForSymmetry(nullptr, "a", "b", true, true, true, false), -1);
}

TEST_F(SidesFigure, JointCopyMirrorsPointsAnglesAndLimits) {
  DEActor3D* l = parts["lThigh"];
  DEActor3D* r = parts["rThigh"];
  l->SetOrigin(0.2f, 0.5f, 0.05f);
  l->SetEndPoint(0.3f, 1.0f, 0.1f);
  l->SetOrientation(10.0f, 20.0f, 30.0f, false, true, false);
  const VERTEX reset{0.25f, 0.4f, 0.0f};
  l->SetResetOrigin(&reset);
  l->SetOriginalOrigin(&reset);
  for (int code = 1; code <= 3; ++code) {
    l->FindParmByCode(code)->SetMinValue(-10.0f);
    l->FindParmByCode(code)->SetMaxValue(40.0f);
  }
  // The target's smoothing deformers are replaced by the source's.
  auto* old = static_cast<DESmoothScaleParm*>(DEScene::CreateObject(78, &scene, nullptr));
  VERTEX centre{0, 0, 0};
  old->ISmoothScale(nullptr, "old", 1, 36, r, 0, nullptr, &centre, 1, 0, 0, 0, 0);
  r->AddParm(old, true);
  auto* src = static_cast<DESmoothScaleParm*>(DEScene::CreateObject(78, &scene, nullptr));
  src->ISmoothScale(nullptr, "lThigh_smooY", 1, 36, l, 0, nullptr, &centre, 1, 0, 0, 0, 0);
  l->AddParm(src, true);

  scene.CopyAllJointParms(l, r, true, false);
  EXPECT_FLOAT_EQ(r->EndPoint()[0], -0.3f);
  EXPECT_FLOAT_EQ(r->EndPoint()[1], 1.0f);
  EXPECT_FLOAT_EQ(r->Origin()[0], -0.2f);
  EXPECT_FLOAT_EQ(r->Origin()[2], 0.05f);
  EXPECT_FLOAT_EQ(r->ResetOrigin()[0], -0.25f);
  EXPECT_FLOAT_EQ(r->OriginalOrigin()[1], 0.4f);
  EXPECT_FLOAT_EQ(r->OrientationAngles()[0], 10.0f);
  EXPECT_FLOAT_EQ(r->OrientationAngles()[1], -20.0f);
  EXPECT_FLOAT_EQ(r->OrientationAngles()[2], -30.0f);
  EXPECT_FLOAT_EQ(r->FindParmByCode(1)->MinValue(), -10.0f);
  EXPECT_FLOAT_EQ(r->FindParmByCode(1)->MaxValue(), 40.0f);
  for (int code = 2; code <= 3; ++code) {
    EXPECT_FLOAT_EQ(r->FindParmByCode(code)->MinValue(), -40.0f) << code;
    EXPECT_FLOAT_EQ(r->FindParmByCode(code)->MaxValue(), 10.0f) << code;
  }
  int smoothing = 0;
  for (long i = 0; i < r->NumParms(); ++i) {
    DEParm* p = r->Parms().GetAt(static_cast<int>(i));
    if (p->IsA(77)) {
      ++smoothing;
      EXPECT_STREQ(p->GetInternalName(), "rThigh_smooY");
    }
  }
  EXPECT_EQ(smoothing, 1);

  // A plain copy to the same part of another figure keeps every value.
  DEActor3D* other = parts["lShin"];
  scene.CopyAllJointParms(l, other, false, false);
  EXPECT_FLOAT_EQ(other->EndPoint()[0], 0.3f);
  EXPECT_FLOAT_EQ(other->OrientationAngles()[1], 20.0f);
  EXPECT_FLOAT_EQ(other->FindParmByCode(2)->MinValue(), -10.0f);
  // Missing parts or figures change nothing.
  scene.CopyAllJointParms(figure, "lThigh", "nothing", true, nullptr, false);
  scene.CopyAllJointParms(figure, "lThigh:1", "rThigh:1", false, nullptr, false);
  EXPECT_FLOAT_EQ(r->EndPoint()[0], -0.3f);
}


// A body part copied onto itself (a plain copy, or the mirror copy of a part
// with no other side, such as the hip) keeps its joint set-up and its
// smoothing deformers: the target's deformers are the source's.
TEST_F(SidesFigure, JointCopyOntoItselfKeepsThePart) {
  DEActor3D* hip = parts["hip"];
  hip->SetOrigin(0.2f, 0.5f, 0.05f);
  hip->SetEndPoint(0.3f, 1.0f, 0.1f);
  hip->SetOrientation(10.0f, 20.0f, 30.0f, false, true, false);
  hip->FindParmByCode(2)->SetMinValue(-10.0f);
  hip->FindParmByCode(2)->SetMaxValue(40.0f);
  VERTEX centre{0, 0, 0};
  auto* scale = static_cast<DESmoothScaleParm*>(DEScene::CreateObject(78, &scene, nullptr));
  scale->ISmoothScale(nullptr, "hip_smooY", 1, 36, hip, 0, nullptr, &centre, 1, 0, 0, 0, 0);
  hip->AddParm(scale, true);
  const long channels = hip->NumParms();
  for (bool mirror : {false, true}) {
    SCOPED_TRACE(mirror);
    scene.CopyAllJointParms(figure, "hip:1", "hip:1", mirror, figure, false);
    EXPECT_EQ(channels, hip->NumParms());
    EXPECT_EQ(scale, hip->FindParmByInternalName("hip_smooY"));
    EXPECT_FLOAT_EQ(hip->EndPoint()[0], 0.3f);
    EXPECT_FLOAT_EQ(hip->Origin()[0], 0.2f);
    EXPECT_FLOAT_EQ(hip->OrientationAngles()[1], 20.0f);
    EXPECT_FLOAT_EQ(hip->FindParmByCode(2)->MinValue(), -10.0f);
    EXPECT_FLOAT_EQ(hip->FindParmByCode(2)->MaxValue(), 40.0f);
  }
}

// Two figures of a hip and a left thigh; the first figure's thigh has a
// joint about y (bending against the hip) that the second lacks.
TEST(NewJointCopy, JointsTheOtherFigureLacksAreMadeThere) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  std::map<std::string, DEActor3D*> parts;
  auto makeFigure = [&](int n) {
    EXPECT_EQ(scene.NewFigure(), 1);
    DEFigure* f = scene.CurrentFigure();
    f->SetFigureNumber(n);
    DEActor3D* hip = nullptr;
    for (const char* name : {"hip", "lThigh"}) {
      auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
      a->SetInternalName((std::string(name) + ":" + std::to_string(n)).c_str(), false, false);
      a->SetName(name, false, false);
      if (hip) a->SetParentByActor(hip);
      f->AppendActor(a);
      a->AddStandardParms(nullptr);
      parts[std::string(name) + std::to_string(n)] = a;
      if (!hip) hip = a;
    }
    f->SetRootActor(hip);
    return f;
  };
  makeFigure(1);
  makeFigure(2);
  DEActor3D* from = parts["lThigh1"];
  DEActor3D* to = parts["lThigh2"];
  auto* joint = static_cast<DEJointParm*>(DEScene::CreateObject(DESceneObject::kJointParm, &scene, nullptr));
  joint->IJoint(parts["hip1"], "bendy", 1, 31, from, 0, nullptr, nullptr, 100, 180, 260, 0, 0, 0.1f);
  from->PrependParm(joint);
  ASSERT_NE(DECloneDeformToOtherActor(joint, parts["hip1"], false), nullptr);

  auto named = [](DEActor3D* a, const char* name) -> DEParm* {
    for (long i = 0; i < a->NumParms(); ++i)
      if (std::string(a->Parms().GetAt(static_cast<int>(i))->GetInternalName()) == name)
        return a->Parms().GetAt(static_cast<int>(i));
    return nullptr;
  };
  // Without the option, or within one figure, no joint is made.
  scene.CopyAllJointParms(from, to, false, false);
  EXPECT_EQ(named(to, "bendy"), nullptr);
  scene.CopyAllJointParms(from, parts["hip1"], false, true);
  EXPECT_EQ(named(parts["hip1"], "bendy"), nullptr);

  scene.CopyAllJointParms(from, to, false, true);
  auto* made = dynamic_cast<DEJointParm*>(named(to, "bendy"));
  ASSERT_NE(made, nullptr);
  // Made in front of the target's channels.
  EXPECT_EQ(to->Parms().GetAt(0), made);
  EXPECT_EQ(made->Actor(), to);
  ASSERT_EQ(made->OtherActors().size(), 1u);
  EXPECT_EQ(made->OtherActors()[0], parts["hip2"]);
  // The joint holds what the joint's own copy from another figure gives.
  DEJointParm probe;
  probe.IJoint(nullptr, "probe", 1, 31, parts["lThigh2"], 0, nullptr, nullptr, 270, 180, 90, 0, 0, 0.1f);
  probe.CopyDataFromOtherFigure(joint);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(made->JointAngles()[i], probe.JointAngles()[i]) << i;
  // The other figure's hip bends with the new joint through a counterpart.
  DEDeformerParm* counterpart = made->GetOtherDeformerParm(parts["hip2"]);
  ASSERT_NE(counterpart, nullptr);
  EXPECT_TRUE(counterpart->Flags() & kParmFlipped);
  // A second copy makes no second joint.
  const long count = to->NumParms();
  scene.CopyAllJointParms(from, to, false, true);
  EXPECT_EQ(to->NumParms(), count);
}

}  // namespace
