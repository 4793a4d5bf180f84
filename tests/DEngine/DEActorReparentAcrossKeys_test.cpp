// Re-parenting a prop with its world placement kept keeps it over the whole
// animation: at its own key frames, at those of the parents it leaves and
// joins (two figures' hands that move between keys), and between them;
// nothing else in the scene changes. A parent that cannot be undone (scaled
// flat) leaves the channels alone with a warning.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DEngineTestSupport.h"
#include "MAT.h"
#include "WarningCatcher.h"

namespace {

// Channels by type code: 1-3 rotations, 4-6 translations, 7-9 axis scales,
// 10 the uniform scale.
void Key(DEActor3D* a, int frame, std::initializer_list<std::pair<int, float>> values) {
  gMovie->SetCurrentFrame(static_cast<float>(frame), false, false, false);
  for (const auto& v : values)
    if (DEParm* p = a->FindParmByCode(v.first)) p->SetValue(v.second);
}

std::vector<int> KeyFrames(DEParm* p) {
  std::vector<int> frames;
  for (int i = 0; p && p->Interp() && i < p->Interp()->GetNumbKeys(); ++i) frames.push_back(p->Interp()->GetKey(i).frame);
  return frames;
}

// Two figures whose parts carry the same names (hip, forearm, hand, with
// figure numbers 1 and 2), each hand bent its own way and the second figure
// stood apart from the first, and two props of their own.
class TwoHands {
 public:
  explicit TwoHands(int frames = 21) : scene(nullptr, DEScene::NewMovie, nullptr) {
    gMovie->SetNumbFrames(frames);
    for (long n = 1; n <= 2; ++n) {
      scene.NewFigure();
      DEFigure* f = scene.CurrentFigure();
      f->SetFigureNumber(n);
      DEActor3D* hip = Part(f, "hip", "Hip", nullptr, {0, 1, 0});
      DEActor3D* forearm = Part(f, "forearm", "Forearm", hip, {0.4f, 1.4f, 0});
      DEActor3D* hand = Part(f, "hand", "Hand", forearm, {0.7f, 1.4f, 0.1f});
      f->SetRootActor(hip);
      hips.push_back(hip);
      hands.push_back(hand);
      (void)forearm;
    }
    // Apart, and bent about z only: a hand that moves between keys keeps
    // its bend, so in-between frames have exact answers too.
    Key(hips[1], 0, {{4, 3.0f}, {6, -1.0f}});
    Key(hands[0], 0, {{3, 35.0f}});
    Key(parts[1], 0, {{3, -20.0f}});
    Key(hands[1], 0, {{3, -60.0f}});
    vase = detest::AddPlainProp(scene, "vase", {0.2f, 0.5f, -0.3f});
    cup = detest::AddPlainProp(scene, "cup", {-0.5f, 0.25f, 0.4f});
    Key(cup, 0, {{1, 15.0f}, {4, -2.0f}, {5, 0.5f}});
    Key(vase, 0, {{1, 10.0f}, {2, -25.0f}, {3, 40.0f}, {4, 1.0f}, {5, 2.0f}, {6, 0.5f}, {8, 1.5f}});
    gMovie->SetCurrentFrame(0.0f, false, false, false);
  }
  ~TwoHands() {
    for (DEActor3D* p : {vase, cup}) {
      p->SetParentByActor(nullptr, false, false, true, nullptr, false, false, false, -1);
      scene.ActorList()->Remove(p);
      delete p;
    }
  }

  DEActor3D* Part(DEFigure* f, const char* base, const char* name, DEActor3D* parent, const VERTEX& origin) {
    auto* part = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
    part->SetInternalName((std::string(base) + ":" + std::to_string(f->FigureNumber())).c_str(), false, false);
    part->SetName(name, false, false);
    part->SetParentByActor(parent);
    f->AppendActor(part);
    part->AddStandardParms(nullptr);
    part->SetOrigin(origin.x, origin.y, origin.z);
    parts.push_back(part);
    return part;
  }

  // Poses the whole scene at the frame.
  void Pose(int frame) {
    gMovie->SetCurrentFrame(static_cast<float>(frame), false, false, false);
    for (DEActor3D* a : parts)
      if (!a->Parent()) a->ApplyParms();
    for (DEActor3D* a : {vase, cup})
      if (!a->Parent()) a->ApplyParms();
  }

  void Move(DEActor3D* prop, DEActor3D* parent) {
    prop->SetParentByActor(parent, true, false, true, nullptr, false, false, false, -1);
  }

  DEScene scene;
  std::vector<DEActor3D*> parts, hips, hands;
  DEActor3D* vase;
  DEActor3D* cup;
};

// Points of the actor's own space, off its origin and off every axis.
const VERTEX kPoints[] = {{0, 0, 0}, {0.4f, 1.3f, -0.7f}, {-1.1f, 0.2f, 0.9f}};

struct Placement {
  float m[4][4];
};

void ExpectSamePlace(DEActor3D* a, const Placement& before, float tolerance) {
  float now[4][4];
  a->GetVertexWorldMat(now);
  for (const VERTEX& p : kPoints) {
    VERTEX w0, w1;
    MAT_VertTransform(&p, &w0, 1, before.m);
    MAT_VertTransform(&p, &w1, 1, now);
    EXPECT_NEAR(w1.x, w0.x, tolerance) << p.x << " " << p.y << " " << p.z;
    EXPECT_NEAR(w1.y, w0.y, tolerance) << p.x << " " << p.y << " " << p.z;
    EXPECT_NEAR(w1.z, w0.z, tolerance) << p.x << " " << p.y << " " << p.z;
  }
}

// Every channel value of the actors at the frames, in order.
std::vector<float> Values(TwoHands& s, const std::vector<DEActor3D*>& actors, const std::vector<int>& frames) {
  std::vector<float> out;
  for (int f : frames) {
    gMovie->SetCurrentFrame(static_cast<float>(f), false, false, false);
    for (DEActor3D* a : actors)
      for (long i = 0; i < a->NumParms(); ++i) out.push_back(a->Parms().GetAt(static_cast<int>(i))->Value());
  }
  s.Pose(0);
  return out;
}

TEST(ActorReparentAcrossKeys, PropKeepsItsPlaceThroughBothHandsAndBack) {
  const struct {
    const char* what;
    bool propKeyed;
    bool handsKeyed;
  } cases[] = {
      {"still prop, still hands", false, false},
      {"keyed prop, still hands", true, false},
      {"still prop, moving hands", false, true},
      {"keyed prop, moving hands", true, true},
  };
  const std::vector<int> frames = {0, 5, 10, 20};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TwoHands s;
    if (c.propKeyed)
      Key(s.vase, 10, {{1, -5.0f}, {2, 20.0f}, {3, 75.0f}, {4, -0.5f}, {5, 2.5f}, {6, 1.5f}});
    if (c.handsKeyed) {
      Key(s.hands[0], 10, {{4, 0.6f}, {5, -0.3f}});
      Key(s.hands[1], 10, {{4, -0.4f}, {5, 0.7f}, {6, 0.8f}});
    }
    s.Pose(0);
    // Worked by hand: at frame 0 the vase's turns and scale leave its zero
    // point in place, and its translation moves it.
    {
      float m[4][4];
      s.vase->GetVertexWorldMat(m);
      const VERTEX o{0, 0, 0};
      VERTEX w;
      MAT_VertTransform(&o, &w, 1, m);
      EXPECT_NEAR(w.x, 1.0f, 1e-5f);
      EXPECT_NEAR(w.y, 2.0f, 1e-5f);
      EXPECT_NEAR(w.z, 0.5f, 1e-5f);
    }
    std::vector<Placement> before(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      s.Pose(frames[i]);
      s.vase->GetVertexWorldMat(before[i].m);
    }
    std::vector<Placement> cupBefore(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      s.Pose(frames[i]);
      s.cup->GetVertexWorldMat(cupBefore[i].m);
    }
    std::vector<DEActor3D*> others = s.parts;
    others.push_back(s.cup);
    const std::vector<float> othersBefore = Values(s, others, frames);

    DEActor3D* route[] = {s.hands[0], s.hands[1], nullptr};
    for (DEActor3D* parent : route) {
      SCOPED_TRACE(parent ? parent->GetInternalName() : "root");
      s.Pose(0);
      s.Move(s.vase, parent);
      ASSERT_EQ(s.vase->Parent(), parent);
      EXPECT_FLOAT_EQ(gMovie->GetCurrentFrame(), 0.0f);
      for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(frames[i]);
        s.Pose(frames[i]);
        ExpectSamePlace(s.vase, before[i], 5e-4f);
        ExpectSamePlace(s.cup, cupBefore[i], 1e-6f);
        for (int code = 1; code <= 10; ++code) {
          const float v = s.vase->FindParmByCode(code)->Value();
          EXPECT_TRUE(std::isfinite(v)) << code;
        }
      }
      EXPECT_EQ(Values(s, others, frames), othersBefore) << "the figures and the other prop are untouched";
      // Keys only where something moves: at the prop's own keys and the
      // hands'.
      for (int code = 1; code <= 6; ++code)
        for (int f : KeyFrames(s.vase->FindParmByCode(code))) EXPECT_TRUE(f == 0 || f == 10) << f;
    }
  }
}

TEST(ActorReparentAcrossKeys, KeyedFromAFrameOtherThanTheFirst) {
  TwoHands s;
  Key(s.vase, 10, {{2, 20.0f}, {4, -0.5f}});
  Key(s.hands[0], 10, {{4, 0.6f}});
  std::vector<Placement> before(3);
  const int frames[] = {0, 5, 10};
  for (int i = 0; i < 3; ++i) {
    s.Pose(frames[i]);
    s.vase->GetVertexWorldMat(before[i].m);
  }
  s.Pose(7);
  s.Move(s.vase, s.hands[0]);
  EXPECT_FLOAT_EQ(gMovie->GetCurrentFrame(), 7.0f) << "the frame the move was made at comes back";
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(frames[i]);
    s.Pose(frames[i]);
    ExpectSamePlace(s.vase, before[i], 5e-4f);
  }
}

TEST(ActorReparentAcrossKeys, ParentScaledBeyondUndoingLeavesTheChannelsWithAWarning) {
  const float kNaN = std::nanf("");
  const struct {
    const char* what;
    int code;  // the scale channel of the new parent
    float scale;
    bool solvable;
  } cases[] = {
      // A scale of 0 acts as a very small one, which can still be undone.
      {"scaled to nothing along y", 8, 0.0f, true},
      {"scaled along x by no number", 7, kNaN, false},
      {"scaled evenly by no number", 10, kNaN, false},
  };
  const std::vector<int> frames = {0, 5, 10};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TwoHands s;
    Key(s.vase, 10, {{2, 20.0f}, {4, -0.5f}});
    DEActor3D* tray = detest::AddPlainProp(s.scene, "tray", {0.1f, 0.1f, 0.1f});
    tray->FindParmByCode(c.code)->UseMinValue(0);
    Key(tray, 0, {{c.code, c.scale}, {4, 0.3f}});
    std::vector<Placement> before(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      s.Pose(frames[i]);
      tray->ApplyParms();
      s.vase->GetVertexWorldMat(before[i].m);
    }
    s.Pose(0);
    tray->ApplyParms();
    std::vector<DEActor3D*> vase = {s.vase};
    const std::vector<float> kept = Values(s, vase, frames);
    std::vector<std::vector<int>> keys;
    for (int code = 1; code <= 10; ++code) keys.push_back(KeyFrames(s.vase->FindParmByCode(code)));
    {
      testsupport::WarningCatcher warnings;
      s.Move(s.vase, tray);
      EXPECT_EQ(warnings.texts.size(), c.solvable ? 0u : 1u);
    }
    EXPECT_EQ(s.vase->Parent(), tray);
    const std::vector<float> now = Values(s, vase, frames);
    for (float v : now) EXPECT_TRUE(std::isfinite(v));
    if (c.solvable) {
      for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(frames[i]);
        s.Pose(frames[i]);
        tray->ApplyParms();
        ExpectSamePlace(s.vase, before[i], 2e-3f);
      }
    } else {
      EXPECT_EQ(now, kept);
      for (int code = 1; code <= 10; ++code)
        EXPECT_EQ(KeyFrames(s.vase->FindParmByCode(code)), keys[code - 1]) << code;
    }
    s.vase->SetParentByActor(nullptr, false, false, true, nullptr, false, false, false, -1);
    s.scene.ActorList()->Remove(tray);
    delete tray;
  }
}

TEST(ActorReparentAcrossKeys, OwnDescendantIsRefused) {
  TwoHands s;
  s.Move(s.cup, s.vase);
  ASSERT_EQ(s.cup->Parent(), s.vase);
  s.Pose(0);
  std::vector<DEActor3D*> both = {s.vase, s.cup};
  const std::vector<float> kept = Values(s, both, {0, 10});
  s.Move(s.vase, s.cup);
  EXPECT_EQ(s.vase->Parent(), nullptr);
  EXPECT_EQ(s.cup->Parent(), s.vase);
  EXPECT_EQ(Values(s, both, {0, 10}), kept);
  s.Move(s.cup, nullptr);
}

TEST(ActorReparentAcrossKeys, TenThousandKeyFramesEnd) {
  const int kFrames = 10000;
  TwoHands s(kFrames);
  DEParm* x = s.hands[0]->FindParmByCode(4);
  for (int f = 0; f < kFrames; ++f) {
    gMovie->SetCurrentFrame(static_cast<float>(f), false, false, false);
    x->SetValue(0.001f * static_cast<float>(f % 97));
  }
  const int frames[] = {0, 4321, kFrames - 1};
  Placement before[3];
  for (int i = 0; i < 3; ++i) {
    s.Pose(frames[i]);
    s.vase->GetVertexWorldMat(before[i].m);
  }
  s.Pose(0);
  s.Move(s.vase, s.hands[0]);
  ASSERT_EQ(s.vase->Parent(), s.hands[0]);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(frames[i]);
    s.Pose(frames[i]);
    ExpectSamePlace(s.vase, before[i], 5e-4f);
  }
}

}  // namespace
