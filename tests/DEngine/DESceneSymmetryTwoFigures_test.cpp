// Symmetry commands and channel copies in a scene of two figures whose parts
// share names, posed and keyed apart, at frame 5 between keys at 0 and 10:
// each command mirrors the current figure alone, and an undo brings back
// the values and keys of both.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneSymmetry.h"
#include "DEngineTestSupport.h"

namespace {

const char* const kSpine[] = {"hip", "abdomen", "chest", "neck", "head"};
const char* const kArm[] = {"Collar", "Shldr", "ForeArm", "Hand"};
const char* const kLeg[] = {"Thigh", "Shin", "Foot"};

// Two figures of a spine, arms and legs; each part is named after its
// figure ("lHand:1", "lHand:2").
class TwoFigures : public ::testing::Test {
 protected:
  TwoFigures() : scene(nullptr, DEScene::NewMovie, nullptr) {
    scene.fMovie->SetNumbFrames(30, false, false);
    for (int n = 1; n <= 2; ++n) Build(n);
    gSelectedActor = nullptr;
  }
  ~TwoFigures() override { gSelectedActor = nullptr; }

  void Build(int n) {
    EXPECT_EQ(scene.NewFigure(), 1);
    DEFigure* f = scene.CurrentFigure();
    f->SetFigureNumber(n);
    figures[n] = f;
    DEActor3D* body = Part(n, "BODY", nullptr);
    f->SetRootActor(body);
    DEActor3D* parent = body;
    for (const char* s : kSpine) parent = Part(n, s, parent);
    DEActor3D* hip = Get(n, "hip");
    DEActor3D* chest = Get(n, "chest");
    for (const char* side : {"l", "r"}) {
      DEActor3D* p = chest;
      for (const char* a : kArm) p = Part(n, (std::string(side) + a).c_str(), p);
      p = hip;
      for (const char* l : kLeg) p = Part(n, (std::string(side) + l).c_str(), p);
    }
    Part(n, "lips", Get(n, "head"));
  }
  DEActor3D* Part(int n, const char* name, DEActor3D* parent) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
    a->SetInternalName((std::string(name) + ":" + std::to_string(n)).c_str(), false, false);
    a->SetName(name, false, false);
    if (parent) a->SetParentByActor(parent);
    figures[n]->AppendActor(a);
    a->AddStandardParms(nullptr);
    parts[std::string(name) + ":" + std::to_string(n)] = a;
    return a;
  }
  DEActor3D* Get(int n, const char* name) { return parts[std::string(name) + ":" + std::to_string(n)]; }
  DEParm* Ch(int n, const char* part, int code) { return Get(n, part)->FindParmByCode(code); }
  float Value(int n, const char* part, int code) {
    float v = 0;
    Ch(n, part, code)->GetValue(&v);
    return v;
  }
  // Keys at frames 0 and 10 of the channel, then the scene goes to frame 5.
  void Key(int n, const char* part, int code, float at0, float at10) {
    DEParm* p = Ch(n, part, code);
    scene.fMovie->SetCurrentFrame(0, false, false, false);
    p->SetValue(at0);
    scene.fMovie->SetCurrentFrame(10, false, false, false);
    p->SetValue(at10);
    scene.fMovie->SetCurrentFrame(5, false, false, false);
  }
  // Everything the commands may change about every channel of every actor
  // of a figure, as text, so that a difference names the channel.
  std::string State(int n) {
    std::string s;
    char text[160];
    for (long i = 0; i < figures[n]->NumActors(); ++i) {
      DEActor3D* a = figures[n]->ActorAt(i);
      snprintf(text, sizeof text, "%s origin=%g,%g,%g end=%g,%g,%g\n", a->GetInternalName(), a->Origin()[0],
               a->Origin()[1], a->Origin()[2], a->EndPoint()[0], a->EndPoint()[1], a->EndPoint()[2]);
      s += text;
      for (long j = 0; j < a->NumParms(); ++j) {
        DEParm* p = a->Parms().GetAt(static_cast<int>(j));
        float v = 0;
        p->GetValue(&v);
        snprintf(text, sizeof text, "%s.%s(%d) v=%g lim=%g,%g f=%x", a->GetInternalName(), p->GetInternalName(),
                 p->TypeCode(), v, p->MinValue(), p->MaxValue(), static_cast<unsigned>(p->Flags() & kParmForceLimits));
        s += text;
        if (DEInterp* c = p->Interp())
          for (int k = 0; k < c->GetNumbKeys(); ++k) {
            snprintf(text, sizeof text, " k%d=%g", c->GetKey(k).frame, c->GetKey(k).value);
            s += text;
          }
        s += "\n";
      }
    }
    return s;
  }

  detest::StringTableScope strings;
  DEScene scene;
  std::map<int, DEFigure*> figures;
  std::map<std::string, DEActor3D*> parts;
};

struct Command {
  const char* name;
  int (*run)(DEScene&);
};
const Command kCommands[] = {
    {"left to right", [](DEScene& s) { return s.SymmetryLeftToRight(true, false, false); }},
    {"left to right with joints and limits", [](DEScene& s) { return s.SymmetryLeftToRight(true, true, true); }},
    {"right to left", [](DEScene& s) { return s.SymmetryRightToLeft(true, true, true); }},
    {"upper body", [](DEScene& s) { return s.SymmetryTopLeftToRight(true, true, true); }},
    {"upper body right to left", [](DEScene& s) { return s.SymmetryTopRightToLeft(true, false, true, false, false); }},
    {"lower body", [](DEScene& s) { return s.SymmetryBotLeftToRight(true, true, true); }},
    {"lower body right to left", [](DEScene& s) { return s.SymmetryBotRightToLeft(true, false, true, false, false); }},
    {"swap upper body", [](DEScene& s) { return s.SymmetrySwapTop(); }},
    {"swap lower body", [](DEScene& s) { return s.SymmetrySwapBottom(); }},
    {"straight body", [](DEScene& s) { return s.SymmetryStraightBody(); }},
};

// The first figure's left side keyed one way, its right side another, the
// second figure's parts of the same names other ways again.
class TwoFiguresPosed : public TwoFigures {
 protected:
  TwoFiguresPosed() {
    Key(1, "lThigh", 2, 10, 30);  // y rotation, 20 at frame 5
    Key(1, "lThigh", 3, 4, 8);    // z rotation, 6
    Key(1, "lThigh", 1, 2, 6);    // x rotation, 4
    Key(1, "lThigh", 4, 0.1f, 0.3f);
    Key(1, "lThigh", 5, 0.2f, 0.4f);
    Key(1, "rThigh", 2, -50, -70);
    Key(1, "lHand", 3, 11, 13);  // 12
    Key(1, "lHand", 2, -1, -3);  // -2
    Key(1, "rHand", 3, 40, 60);
    Key(1, "chest", 2, 5, 15);
    Key(2, "lThigh", 2, 100, 120);
    Key(2, "rThigh", 2, 7, 9);
    Key(2, "lHand", 3, -11, -13);
    Key(2, "rHand", 3, 21, 23);
    Key(2, "chest", 2, 1, 3);
    scene.SelectFigure(figures[1], false);
  }
};

// Each command changes the first figure only, and an undo brings back every
// value and key of both figures.
TEST_F(TwoFiguresPosed, EachCommandMirrorsTheCurrentFigureAloneAndIsUndone) {
  ASSERT_EQ(scene.CurrentFigure(), figures[1]);
  const std::string first = State(1), second = State(2);
  for (const Command& c : kCommands) {
    SCOPED_TRACE(c.name);
    scene.RememberForUndo();
    EXPECT_EQ(c.run(scene), 0);
    EXPECT_NE(State(1), first);
    EXPECT_TRUE(State(2) == second);
    scene.UndoParms();
    EXPECT_TRUE(State(1) == first);
    EXPECT_TRUE(State(2) == second);
  }
  // The worked values of left to right: y and z rotations and the x
  // translation negated, the rest kept, the left side untouched.
  ASSERT_EQ(scene.SymmetryLeftToRight(true, false, false), 0);
  struct Row {
    const char* part;
    int code;
    float left, right;
  } rows[] = {{"Thigh", 2, 20, -20},      {"Thigh", 3, 6, -6},  {"Thigh", 1, 4, 4},  {"Thigh", 4, 0.2f, -0.2f},
              {"Thigh", 5, 0.3f, 0.3f}, {"Hand", 3, 12, -12}, {"Hand", 2, -2, 2}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.part) + " " + std::to_string(r.code));
    EXPECT_FLOAT_EQ(Value(1, ("l" + std::string(r.part)).c_str(), r.code), r.left);
    EXPECT_FLOAT_EQ(Value(1, ("r" + std::string(r.part)).c_str(), r.code), r.right);
  }
  // The right thigh's keys stay and the mirrored value is keyed at frame 5.
  DEInterp* keys = Ch(1, "rThigh", 2)->Interp();
  ASSERT_EQ(keys->GetNumbKeys(), 3);
  EXPECT_FLOAT_EQ(keys->GetKey(0).value, -50);
  EXPECT_FLOAT_EQ(keys->GetKey(2).value, -70);
  EXPECT_FLOAT_EQ(Value(1, "chest", 2), 10);
  EXPECT_TRUE(State(2) == second);
}

// The second figure rides on a part of the first (held in its left hand, or
// seated on its hip), with a prop named like a left part in the right hand:
// the upper- and lower-body commands of the first figure mirror and swap its
// own sides and leave the carried figure as it was. They went down into the
// carried figure's parts and mirrored its sides too.
TEST_F(TwoFiguresPosed, AFigureCarriedByAPartKeepsItsPose) {
  auto* prop = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &scene, nullptr));
  prop->SetInternalName("lLantern", false, false);
  prop->AddStandardParms(nullptr);
  scene.AddActorToEnd(prop, true, false);
  prop->SetParentByActor(Get(1, "rHand"));
  prop->FindParmByCode(2)->SetValue(33);
  for (const char* carrier : {"lHand", "hip"}) {
    Get(2, "BODY")->SetParentByActor(Get(1, carrier));
    const std::string second = State(2);
    for (const Command& c : kCommands) {
      SCOPED_TRACE(std::string(carrier) + ": " + c.name);
      scene.RememberForUndo();
      EXPECT_EQ(c.run(scene), 0);
      EXPECT_TRUE(State(2) == second);
      float v = 0;
      prop->FindParmByCode(2)->GetValue(&v);
      EXPECT_FLOAT_EQ(v, 33);
      scene.UndoParms();
    }
    // The first figure's own sides are still mirrored.
    ASSERT_EQ(scene.SymmetryTopLeftToRight(true, false, false), 0);
    EXPECT_FLOAT_EQ(Value(1, "rHand", 3), -12);
    ASSERT_EQ(scene.SymmetryBotLeftToRight(true, false, false), 0);
    EXPECT_FLOAT_EQ(Value(1, "rThigh", 2), -20);
    EXPECT_TRUE(State(2) == second);
    scene.UndoParms();
  }
}

// Rotation channels whose limits are forced: a copy with limits gives the
// target the mirrored value within the mirrored limits. Before, the value
// was set first and clamped to the target's old limits (-10, 40), so the
// right thigh's y rotation came out -10 instead of -20.
TEST_F(TwoFiguresPosed, ForcedLimitsTakeTheMirroredValue) {
  for (int n = 1; n <= 2; ++n)
    for (const char* side : {"lThigh", "rThigh"})
      for (int code = 1; code <= 3; ++code) {
        DEParm* p = Ch(n, side, code);
        p->SetMinValue(-10);
        p->SetMaxValue(40);
        p->SetFlags(p->Flags() | kParmForceLimits);
      }
  // The right side's own keys lie inside its limits.
  Key(1, "rThigh", 2, 0, 0);
  Key(2, "rThigh", 2, 7, 9);
  Key(2, "lThigh", 2, 10, 20);
  const std::string second = State(2);
  scene.RememberForUndo();
  ASSERT_EQ(scene.SymmetryLeftToRight(true, false, true), 0);
  struct Row {
    int code;
    float value, min, max;
  } rows[] = {{2, -20, -40, 10}, {3, -6, -40, 10}, {1, 4, -10, 40}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_FLOAT_EQ(Value(1, "rThigh", r.code), r.value);
    EXPECT_FLOAT_EQ(Ch(1, "rThigh", r.code)->MinValue(), r.min);
    EXPECT_FLOAT_EQ(Ch(1, "rThigh", r.code)->MaxValue(), r.max);
    EXPECT_TRUE(Ch(1, "rThigh", r.code)->Flags() & kParmForceLimits);
  }
  EXPECT_TRUE(State(2) == second);
  // An undo brings the values and keys back (the snapshot holds no limits).
  scene.UndoParms();
  EXPECT_FLOAT_EQ(Value(1, "rThigh", 2), 0);
  EXPECT_FLOAT_EQ(Value(1, "rThigh", 3), 0);
  EXPECT_EQ(Ch(1, "rThigh", 2)->Interp()->GetNumbKeys(), 2);

  // A morph target copied with its limits onto one that forces narrower ones.
  auto morph = [&](int n, const char* part, float value, float lo, float hi) {
    auto* p = static_cast<DEParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(60), &scene, nullptr));
    p->IParm("fist", 1, 0, Get(n, part), 0);
    Get(n, part)->AddParm(p, false);
    p->SetMinValue(lo);
    p->SetMaxValue(hi);
    p->SetFlags(p->Flags() | kParmForceLimits);
    p->SetValue(value);
    return p;
  };
  morph(1, "lHand", 1.5f, -1, 2);
  DEParm* right = morph(1, "rHand", 0.5f, 0, 1);
  DEParm* other = morph(2, "lHand", 0.25f, 0, 1);
  scene.CopyAllTargetParms(Get(1, "lHand"), Get(1, "rHand"), true);
  float v = 0;
  right->GetValue(&v);
  EXPECT_FLOAT_EQ(v, 1.5f);
  EXPECT_FLOAT_EQ(right->MinValue(), -1);
  EXPECT_FLOAT_EQ(right->MaxValue(), 2);
  other->GetValue(&v);
  EXPECT_FLOAT_EQ(v, 0.25f);

  // The channel form: the second figure's left thigh (15 at frame 5) onto
  // its right one, mirrored.
  scene.CopyParmToParm(Ch(2, "lThigh", 2), Ch(2, "rThigh", 2), -1.0f, true, false);
  EXPECT_FLOAT_EQ(Value(2, "rThigh", 2), -15);
  EXPECT_FLOAT_EQ(Ch(2, "rThigh", 2)->MinValue(), -40);
  EXPECT_FLOAT_EQ(Value(1, "rThigh", 2), 0);
}

// Parts without a partner are left alone, and a partner is never taken from
// the other figure: the second figure has only left legs, its right hand is
// renamed so the pair is broken, and the first figure has both.
TEST_F(TwoFiguresPosed, PartsWithoutAPartnerInTheirOwnFigureAreLeftAlone) {
  for (const char* leg : kLeg) figures[2]->RemoveActor(Get(2, (std::string("r") + leg).c_str()));
  Get(2, "rHand")->SetInternalName("rightHandX:2", false, false);
  scene.SelectFigure(figures[2], false);
  const std::string first = State(1);
  const std::string second = State(2);
  EXPECT_EQ(FigureActorSymmetricActor(figures[2], Get(2, "lThigh")), nullptr);
  EXPECT_EQ(FigureActorSymmetricActor(figures[2], Get(2, "lHand")), nullptr);
  EXPECT_EQ(FigureActorSymmetricActor(figures[1], Get(1, "lHand")), Get(1, "rHand"));
  for (const Command& c : kCommands) {
    SCOPED_TRACE(c.name);
    scene.RememberForUndo();
    c.run(scene);
    EXPECT_TRUE(State(1) == first);
    EXPECT_FLOAT_EQ(Value(2, "lThigh", 2), 110);
    EXPECT_FLOAT_EQ(Value(2, "lHand", 3), -12);
    EXPECT_FLOAT_EQ(Value(2, "rHand", 3), 22);
    scene.UndoParms();
    EXPECT_TRUE(State(2) == second);
  }
  // The current part of the second figure with no partner changes nothing
  // of either figure.
  gSelectedActor = Get(2, "lThigh");
  EXPECT_EQ(scene.SymmetryCurrentPart(true, true, true), 0);
  EXPECT_TRUE(State(1) == first);
  EXPECT_FLOAT_EQ(Value(2, "lThigh", 2), 110);
}

}  // namespace
