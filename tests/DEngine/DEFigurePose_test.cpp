// Figure pose tools: hand dials, ground placement, pose and character
// records and the small maintenance operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BoneFigureSupport.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEHandParms.h"
#include "DEParm.h"
#include "DEScene.h"
#include "FileScene.h"
#include "TestFiles.h"

namespace {

using bonetest::BoneFigure;

float Value(DEActor3D* a, int code) {
  float v = 0.0f;
  if (DEParm* p = a->FindParmByCode(code)) p->GetValue(&v);
  return v;
}

// Two standard-named hands, each with three-joint index fingers, first
// joints of the other fingers and a three-joint thumb.
struct Hands : BoneFigure {
  Hands() {
    DEActor3D* body = Part("BODY", nullptr, {}, {});
    for (const char* side : {"r", "l"}) {
      DEActor3D* hand = Part((std::string(side) + "Hand").c_str(), body, {}, {});
      hands.push_back(hand);
      DEActor3D* parent = hand;
      for (int j = 1; j <= 3; ++j) parent = Part((side + std::string("Index") + std::to_string(j)).c_str(), parent, {}, {});
      for (const char* f : {"Mid", "Ring", "Pinky"}) Part((side + std::string(f) + "1").c_str(), hand, {}, {});
      parent = hand;
      for (int j = 1; j <= 3; ++j) parent = Part((side + std::string("Thumb") + std::to_string(j)).c_str(), parent, {}, {});
    }
  }
  DEParm* Dial(DEActor3D* hand, int id, int code) {
    DEParm* p = static_cast<DEParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(id), &scene, nullptr));
    p->IParm("dial", 1, code, hand, 0);
    hand->AddParm(p, true);
    return p;
  }
  // Moves the dial to v and evaluates it.
  static void Turn(DEParm* dial, float v) {
    dial->SetValue(v);
    dial->DoFunction(1.0f);
  }
  std::vector<DEActor3D*> hands;
};

TEST(FigureHands, GraspCurlsEachJointByItsFactor) {
  Hands h;
  DEParm* grasp[2] = {h.Dial(h.hands[0], 92, 46), h.Dial(h.hands[1], 92, 46)};
  ASSERT_NE(dynamic_cast<DEHandGraspParm*>(grasp[0]), nullptr);
  EXPECT_TRUE(grasp[0]->Flags() & kParmMeta);
  for (DEParm* g : grasp) {
    g->BeginParmTracking();
    Hands::Turn(g, 10.0f);
  }
  const struct {
    const char* name;
    float want;
  } first[] = {{"rIndex1", 9}, {"rIndex2", 10}, {"rIndex3", 10}, {"lIndex1", -9}, {"lIndex2", -10}, {"lIndex3", -10},
               {"rMid1", 9},   {"rThumb1", 0}};
  for (const auto& c : first) EXPECT_NEAR(Value(h[c.name], 3), c.want, 1e-5) << c.name;
  Hands::Turn(grasp[0], 5.0f);  // d = -5
  EXPECT_NEAR(Value(h["rIndex1"], 3), 4.0f, 1e-5);
  EXPECT_NEAR(Value(h["rIndex2"], 3), 5.0f, 1e-5);
  EXPECT_NEAR(Value(h["rIndex3"], 3), 5.5f, 1e-5);
  for (DEParm* g : grasp) g->EndParmTracking();
  EXPECT_EQ(grasp[0]->Value(), 0.0f) << "the dial rests at 0";
  EXPECT_NEAR(Value(h["rIndex1"], 3), 4.0f, 1e-5) << "the fingers keep their bend";
}

// A second figure held in the right hand (its root a child of the hand) has
// fingers of the same names; the holding hand's dials move only the holding
// figure's fingers.
TEST(FigureHands, DialsLeaveAFigureHeldInTheHandAlone) {
  Hands h;
  ASSERT_EQ(h.scene.NewFigure(), 1);
  DEFigure* held = h.scene.CurrentFigure();
  ASSERT_NE(held, h.figure);
  const auto part = [&](const char* name, DEActor3D* parent) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &h.scene, nullptr));
    a->SetInternalName(name, false, false);
    a->SetName(name, false, false);
    a->SetParentByActor(parent);
    held->AppendActor(a);
    a->AddStandardParms(nullptr);
    return a;
  };
  DEActor3D* doll = part("BODY:2", h.hands[0]);
  held->SetRootActor(doll);
  DEActor3D* dollHand = part("rHand:2", doll);
  DEActor3D* dollIndex = part("rIndex1:2", dollHand);
  DEActor3D* dollMid = part("rMid1:2", dollHand);
  ASSERT_EQ(doll->Figure(), held);
  struct Case {
    int id, code;
    DEActor3D* own;
    int channel;
    DEActor3D* held;
  } cases[] = {{92, 46, h["rIndex1"], 3, dollIndex}, {94, 48, h["rMid1"], 2, dollMid}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    DEParm* dial = h.Dial(h.hands[0], c.id, c.code);
    dial->BeginParmTracking();
    Hands::Turn(dial, 10.0f);
    dial->EndParmTracking();
    EXPECT_NE(Value(c.own, c.channel), 0.0f) << "the holding hand's own finger moves";
    EXPECT_EQ(Value(c.held, c.channel), 0.0f) << "the held figure's finger stays";
  }
}

TEST(FigureHands, DialZeroAndUntrackedDoNothing) {
  Hands h;
  DEParm* grasp = h.Dial(h.hands[0], 92, 46);
  Hands::Turn(grasp, 10.0f);
  EXPECT_EQ(Value(h["rIndex1"], 3), 0.0f) << "without tracking";
  grasp->SetValue(0.0f);
  grasp->BeginParmTracking();
  Hands::Turn(grasp, 4.0f);
  Hands::Turn(grasp, 0.0f);
  EXPECT_NEAR(Value(h["rIndex2"], 3), 4.0f, 1e-5) << "0 bends nothing back";
  Hands::Turn(grasp, 6.0f);
  EXPECT_NEAR(Value(h["rIndex2"], 3), 6.0f, 1e-5) << "the difference to the stored value";
  grasp->EndParmTracking();
}

TEST(FigureHands, ThumbAndSpread) {
  Hands h;
  DEParm* thumb = h.Dial(h.hands[0], 93, 47);
  DEParm* spread = h.Dial(h.hands[0], 94, 48);
  DEParm* lspread = h.Dial(h.hands[1], 94, 48);
  for (DEParm* d : {thumb, spread, lspread}) {
    d->BeginParmTracking();
    Hands::Turn(d, 10.0f);
  }
  EXPECT_NEAR(Value(h["rThumb1"], 2), -9.0f, 1e-5);
  EXPECT_NEAR(Value(h["rThumb3"], 2), -10.0f, 1e-5);
  EXPECT_EQ(Value(h["rIndex2"], 3), 0.0f) << "no finger bends";
  const struct {
    const char* name;
    float want;
  } cases[] = {{"rIndex1", 10}, {"rMid1", 5}, {"rRing1", -5}, {"rPinky1", -10},
               {"lIndex1", -10}, {"lMid1", -5}, {"lRing1", 5}, {"lPinky1", 10}};
  for (const auto& c : cases) EXPECT_NEAR(Value(h[c.name], 2), c.want, 1e-5) << c.name;
  for (DEParm* d : {thumb, spread, lspread}) d->EndParmTracking();
}

TEST(FigureHands, FingerLimitsHoldEvenWithLimitsOff) {
  Hands h;
  DEParm* bend = h["rIndex2"]->FindParmByCode(3);
  bend->SetMaxValue(3.0f);
  const unsigned char saved = gUseLimits;
  gUseLimits = 0;
  DEParm* grasp = h.Dial(h.hands[0], 92, 46);
  grasp->BeginParmTracking();
  Hands::Turn(grasp, 10.0f);
  grasp->EndParmTracking();
  gUseLimits = 1;
  EXPECT_LE(Value(h["rIndex2"], 3), 3.0f);
  gUseLimits = saved;
}

// ---------------------------------------------------------------------------
// ground and records

struct Standing : BoneFigure {
  Standing() : BoneFigure("figure_hcb.obj") {
    body = Part("BODY", nullptr, {}, {});
    hip = Part("hip", body, {0.5f, 0, 0}, {0.5f, 1, 0});
    chest = Part("chest", hip, {0.5f, 1, 0}, {0.5f, 2, 0});
    head = Part("head", chest, {0.5f, 2, 0}, {0.5f, 3, 0});
    body->ApplyParms();
  }
  DEActor3D *body, *hip, *chest, *head;
};

TEST(FigureGround, MeasureAndPlace) {
  Standing f;
  float h = -1;
  EXPECT_NEAR(f.figure->GetHeightAboveGround(h), 0.0f, 1e-5);
  EXPECT_EQ(f.figure->SetHeightAboveGround(2.0f), 1);
  f.body->ApplyParms();
  EXPECT_NEAR(f.figure->GetHeightAboveGround(h), 2.0f, 1e-4);
  EXPECT_NEAR(h, 2.0f, 1e-4);
  // Without BODY nothing moves.
  BoneFigure g("figure_hcb.obj");
  g.Part("hip", nullptr, {}, {});
  EXPECT_EQ(g.figure->SetHeightAboveGround(5.0f), 0);
  // No geometry measures 100000.
  BoneFigure e;
  e.Part("BODY", nullptr, {}, {});
  EXPECT_EQ(e.figure->GetHeightAboveGround(h), 100000.0f);
}

// The move is worked out in BODY's frame: a figure shrunk, grown, or laid
// on its side still lands with its lowest point on the height asked for.
TEST(FigureGround, ScaledAndTurnedFiguresLandOnTheHeight) {
  const struct {
    float scale, zrot, height;
  } cases[] = {{0.01f, 0.0f, 1.5f}, {100.0f, 0.0f, -3.0f}, {1.0f, 90.0f, 0.25f}, {0.01f, 90.0f, 2.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " zrot " << c.zrot);
    Standing f;
    f.body->SetParmValue("scale", c.scale);
    f.body->FindParmByCode(3)->SetValue(c.zrot);
    f.body->ApplyParms();
    EXPECT_EQ(f.figure->SetHeightAboveGround(c.height), 1);
    float h = 0.0f;
    EXPECT_NEAR(f.figure->GetHeightAboveGround(h), c.height, 1e-4f * std::max(1.0f, c.scale));
    float b[6], m[3];
    f.hip->GetPositionedBounds(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &m[0], &m[1], &m[2]);
    EXPECT_GE(b[1], c.height - 1e-4f * std::max(1.0f, c.scale)) << "no part below the height";
  }
}

// Two figures read from a file whose BODY group holds no polygon, so that
// BODY carries a mesh without a single vertex: "Raised" stands with its
// feet at 3, "Sunken" at -2 and four units to the side. A mesh without
// vertices has no lowest point; placing one figure leaves the other where
// it was.
struct EmptyBodyPair : FileScene {
  EmptyBodyPair() {
    const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";
    testsupport::WriteBytes(folder.Path() + "/figure_empty_body.obj",
                            testsupport::ReadBytes(data + "figure_empty_body.obj"));
    EXPECT_EQ(Read(testsupport::ReadBytes(data + "figure_empty_body_two.dv3")), 0);
    for (int n = 0; n < 2; ++n) {
      body[n] = scene.GetActorByExtactInternalName(n == 0 ? "BODY:1" : "BODY:2");
      hip[n] = scene.GetActorByExtactInternalName(n == 0 ? "hip:1" : "hip:2");
      figure[n] = body[n] ? body[n]->Figure() : nullptr;
    }
  }
  float Lowest(int n) {
    float h = 0.0f;
    return figure[n]->GetHeightAboveGround(h);
  }
  // Where the hip's lowest vertex is in the world.
  float HipFloor(int n) {
    float b[6], c[3];
    hip[n]->GetPositionedBounds(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &c[0], &c[1], &c[2]);
    return b[1];
  }
  DEActor3D* body[2];
  DEActor3D* hip[2];
  DEFigure* figure[2];
};

TEST(FigureGround, MeshWithoutVerticesHasNoLowestPoint) {
  EmptyBodyPair s;
  for (int n = 0; n < 2; ++n) {
    ASSERT_NE(s.figure[n], nullptr);
    ASSERT_NE(s.body[n]->Geom(), nullptr) << "BODY has the empty group's mesh";
    EXPECT_EQ(s.body[n]->Geom()->numbVerts, 0);
  }
  ASSERT_NE(s.figure[0], s.figure[1]);
  EXPECT_NEAR(s.Lowest(0), 3.0f, 1e-5) << "the raised figure's feet, not the empty mesh";
  EXPECT_NEAR(s.Lowest(1), -2.0f, 1e-5);

  const struct {
    int figure;
    float height;
  } steps[] = {{0, 0.0f}, {1, 0.5f}, {0, 1.25f}};
  float want[2] = {3.0f, -2.0f};
  for (const auto& step : steps) {
    const float otherHip = s.HipFloor(1 - step.figure);
    EXPECT_EQ(s.figure[step.figure]->SetHeightAboveGround(step.height), 1);
    want[step.figure] = step.height;
    for (int n = 0; n < 2; ++n) {
      EXPECT_NEAR(s.Lowest(n), want[n], 1e-4) << "figure " << n << " after placing " << step.figure;
      EXPECT_NEAR(s.HipFloor(n), want[n], 1e-4) << "figure " << n << " after placing " << step.figure;
    }
    EXPECT_EQ(s.HipFloor(1 - step.figure), otherHip) << "the other figure stays put";
  }
}

TEST(FigureRecords, PoseRoundTrip) {
  Standing f;
  std::vector<float> record(127, -7.0f);
  f.chest->FindParmByCode(2)->SetValue(12.0f);
  f.head->FindParmByCode(3)->SetValue(-8.0f);
  f.body->SetParmValue("ytran", 0.25f);
  f.figure->GetPoseSet(record.data());
  EXPECT_EQ(record[0], -7.0f) << "the caller's entries stay";
  EXPECT_EQ(record[66 + 3 * 2 + 1], 12.0f);
  EXPECT_EQ(record[125], 0.25f);
  f.chest->FindParmByCode(2)->SetValue(0.0f);
  f.head->FindParmByCode(3)->SetValue(0.0f);
  f.body->SetParmValue("ytran", 0.0f);
  EXPECT_EQ(f.figure->ApplyPoseSet(record.data()), 1);
  EXPECT_EQ(Value(f.chest, 2), 12.0f);
  EXPECT_EQ(Value(f.head, 3), -8.0f);
  float y = 0;
  f.body->GetParmValue("ytran", &y);
  EXPECT_EQ(y, 0.25f);
  BoneFigure none;
  none.Part("hip", nullptr, {}, {});
  EXPECT_EQ(none.figure->ApplyPoseSet(record.data()), 0);
}

TEST(FigureRecords, CharacterKeepsTheFeetWhereTheyWere) {
  Standing f;
  std::vector<float> standard(156, 0.0f);
  f.figure->GetCharacterSet(standard.data());
  EXPECT_EQ(standard[70 + 4 * 2], 1.0f) << "chest scale";
  float before = 0;
  f.figure->GetHeightAboveGround(before);
  std::vector<float> big = standard;
  big[70 + 4 * 4] = 2.0f;  // hip scale
  EXPECT_EQ(f.figure->ApplyCharacterSet(big.data()), 1);
  float s = 0;
  f.hip->GetParmValue("scale", &s);
  EXPECT_EQ(s, 2.0f);
  f.body->ApplyParms();
  float after = 0;
  f.figure->GetHeightAboveGround(after);
  EXPECT_NEAR(after, before, 1e-3);
}

// ---------------------------------------------------------------------------
// maintenance

TEST(FigureMaintenance, CustomDataBonesAndBackfaces) {
  BoneFigure f;
  DEActor3D* a = f.Part("hip", nullptr, {}, {});
  EXPECT_STREQ(f.figure->CustomData("k").c_str(), "");
  EXPECT_FALSE(f.figure->HasCustomData("k"));
  f.figure->SetCustomData("k", "one", true, false);
  f.figure->SetCustomData("k", "two", false, true);
  EXPECT_STREQ(f.figure->CustomData("k").c_str(), "two");
  EXPECT_TRUE(f.figure->HasCustomData("k"));
  f.figure->BoneArray() = {a};
  EXPECT_EQ(f.figure->BoneAtIndex(0), a);
  EXPECT_EQ(f.figure->BoneAtIndex(-1), nullptr);
  EXPECT_EQ(f.figure->BoneAtIndex(1), nullptr);
  const struct {
    int behaviour;
    bool shown;
  } cases[] = {{1, true}, {2, false}, {0, false}};
  for (const auto& c : cases) {
    f.figure->SetBackfaceBehavior(c.behaviour);
    EXPECT_EQ(f.figure->RealtimeShowBackfaces(), c.shown) << c.behaviour;
  }
}

TEST(FigureMaintenance, MorphSwitchListsWhatChanged) {
  BoneFigure f;
  DEActor3D* a = f.Part("hip", nullptr, {}, {});
  std::vector<DEParm*> morphs;
  for (int i = 0; i < 2; ++i) {
    auto* m = new DEParm();
    m->IParm("morph", 1, 42, a, 0);
    a->AddParm(m, true);
    morphs.push_back(m);
  }
  BArray<DEParm*> changed;
  f.figure->EnableAllMorphs(false, nullptr, &changed);
  EXPECT_EQ(changed.GetCount(), 2);
  f.figure->EnableAllMorphs(false, nullptr, &changed);
  EXPECT_EQ(changed.GetCount(), 0);
  BArray<DEParm*> one;
  one.Append(morphs[0]);
  f.figure->EnableAllMorphs(true, &one, &changed);
  EXPECT_FALSE(morphs[0]->Flags() & kParmDisabled);
  EXPECT_TRUE(morphs[1]->Flags() & kParmDisabled);
}

TEST(FigureMaintenance, DeletedConformTargetIsForgotten) {
  BoneFigure f;
  f.scene.NewFigure();
  DEFigure* other = f.scene.CurrentFigure();
  f.figure->SetConformingTarget(other);
  f.figure->DeletingProvider(other);
  EXPECT_EQ(f.figure->ConformingTarget(), nullptr);
}

}  // namespace

namespace {

TEST(FigureMaintenance, StripExtraRiggingDeletesMagnets) {
  BoneFigure f;
  DEActor3D* hip = f.Part("hip", nullptr, {}, {});
  DEActor3D* magnet = static_cast<DEActor3D*>(
      DEScene::CreateObject(DESceneObject::kMagnetDeformerProp, &f.scene, nullptr));
  ASSERT_NE(magnet, nullptr);
  magnet->SetInternalName("Magnet 1", false, false);
  f.scene.AddActorToEnd(magnet, false, false);
  f.figure->AppendActor(magnet);
  magnet->SetFigure(f.figure);
  f.figure->StripExtraRigging();
  for (long i = 0; i < f.figure->NumActors(); ++i) EXPECT_NE(f.figure->ActorAt(i), magnet);
  EXPECT_EQ(f.figure->ActorAt(0), hip);
  EXPECT_EQ(f.scene.GetActorByInternalName("Magnet 1"), nullptr);
}

}  // namespace

// Two figures whose parts share their names: a pose record taken from each
// and applied to the other sets the other's own parts, and a character
// record or an identity pose given to one leaves the other alone, even
// when it rides on the first one's head.
TEST(FigureRecords, TwoFiguresOfTheSameNamesTradePosesAndKeepTheirOwn) {
  Standing a;
  DEFigure* first = a.figure;
  a.scene.NewFigure();
  DEFigure* second = a.scene.CurrentFigure();
  a.figure = second;
  DEActor3D* body2 = a.Part("BODY", nullptr, {}, {});
  DEActor3D* hip2 = a.Part("hip", body2, {0.5f, 0, 0}, {0.5f, 1, 0});
  DEActor3D* chest2 = a.Part("chest", hip2, {0.5f, 1, 0}, {0.5f, 2, 0});
  DEActor3D* head2 = a.Part("head", chest2, {0.5f, 2, 0}, {0.5f, 3, 0});
  body2->ApplyParms();
  a.chest->FindParmByCode(2)->SetValue(12.0f);
  a.head->FindParmByCode(3)->SetValue(-8.0f);
  a.body->SetParmValue("ytran", 0.25f);
  chest2->FindParmByCode(1)->SetValue(5.0f);
  std::vector<float> pose1(127, 0.0f), pose2(127, 0.0f);
  first->GetPoseSet(pose1.data());
  second->GetPoseSet(pose2.data());

  EXPECT_EQ(second->ApplyPoseSet(pose1.data()), 1);
  EXPECT_EQ(Value(chest2, 2), 12.0f);
  EXPECT_EQ(Value(head2, 3), -8.0f);
  EXPECT_EQ(Value(chest2, 1), 0.0f) << "the second figure's own value is replaced";
  EXPECT_EQ(Value(a.chest, 1), 0.0f) << "and does not reach the first";
  EXPECT_EQ(first->ApplyPoseSet(pose2.data()), 1);
  EXPECT_EQ(Value(a.chest, 1), 5.0f);
  EXPECT_EQ(Value(a.chest, 2), 0.0f);
  EXPECT_EQ(Value(chest2, 2), 12.0f) << "the second keeps the pose it took";
  float y = 0;
  body2->GetParmValue("ytran", &y);
  EXPECT_EQ(y, 0.25f);
  a.body->GetParmValue("ytran", &y);
  EXPECT_EQ(y, 0.0f);

  std::vector<float> tall(156, 1.0f);
  for (int p = 0; p < 17; ++p) tall[135 + p] = 0.0f;
  tall[70 + 4 * 4] = 3.0f;  // hip scale
  float ground = 0, groundAfter = 0;
  first->GetHeightAboveGround(ground);
  EXPECT_EQ(second->ApplyCharacterSet(tall.data()), 1);
  float scale = 0;
  hip2->GetParmValue("scale", &scale);
  EXPECT_EQ(scale, 3.0f);
  a.hip->GetParmValue("scale", &scale);
  EXPECT_EQ(scale, 1.0f);
  first->GetHeightAboveGround(groundAfter);
  EXPECT_EQ(groundAfter, ground);

  // The second figure carried on the first one's head keeps its pose
  // through the first one's resets.
  body2->SetParentByActor(a.head);
  chest2->FindParmByCode(1)->SetValue(7.0f);
  first->SetIdentityPose(true, nullptr);
  first->ZeroFigureRots(true);
  EXPECT_TRUE(first->IsIdentityPose(true));
  EXPECT_EQ(Value(a.chest, 1), 0.0f);
  EXPECT_EQ(Value(chest2, 1), 7.0f);
  EXPECT_FALSE(second->IsIdentityPose(false));
}
