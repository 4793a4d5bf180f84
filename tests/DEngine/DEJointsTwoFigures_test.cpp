// Joints of two figures set apart (different angles, centres, zones, bulges
// and twist ranges): each keeps its own settings through a save and a read,
// bends by its own values, and a copy between left and right or from one
// figure to the other changes only the joints it is asked to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEDeformerParm.h"
#include "DEDeformerZone.h"
#include "DEFigure.h"
#include "DEMiscParms.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "DESkinWeights.h"
#include "DEWeightMap.h"
#include "FileScene.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

DEDeformerParm* DeformerOf(DEScene& scene, const char* actor, const char* channel) {
  DEActor3D* a = scene.GetActorByExtactInternalName(actor);
  return a ? dynamic_cast<DEDeformerParm*>(a->FindParmByInternalName(channel)) : nullptr;
}
DEJointParm* JointOf(DEScene& scene, const char* actor, const char* channel) {
  return dynamic_cast<DEJointParm*>(DeformerOf(scene, actor, channel));
}

// Everything a joint keeps, written out so that two states compare as text
// and a difference shows which setting it is.
std::string Settings(DEDeformerParm* j) {
  std::string s;
  auto add = [&s](const char* what, double v) {
    char text[64];
    snprintf(text, sizeof text, " %s=%.6g", what, v);
    s += text;
  };
  if (DEJointParm* joint = dynamic_cast<DEJointParm*>(j)) {
    float a[4];
    joint->GetJointAngles(&a[0], &a[1], &a[2], &a[3]);
    for (int k = 0; k < 4; ++k) add("angle", a[k]);
    add("twistStart", joint->TwistRange()[0]);
    add("twistEnd", joint->TwistRange()[1]);
    add("algorithm", joint->Algorithm());
    add("doBulge", joint->ProcessBulges());
    for (int k = 0; k < 4; ++k) add("bulge", joint->BulgeValue(k));
    add("jointMult", joint->JointMult());
    add("useMapLeft", joint->UseBulgeMap(0));
    add("useMapRight", joint->UseBulgeMap(1));
  }
  for (int k = 0; k < 3; ++k) add("centre", j->Center()[k]);
  add("flipped", (j->Flags() & kParmFlipped) ? 1 : 0);
  for (DEActor3D* o : j->OtherActors()) s += std::string(" other=") + (o ? o->GetInternalName() : "none");
  if (j->PrimaryDeformer()) s += std::string(" primary=") + j->PrimaryDeformer()->Actor()->GetInternalName();
  for (int k = 0; k < j->NumZoneRecords(); ++k) {
    const DEDeformerZone* z = j->ZoneAt(k);
    if (!z) continue;
    s += " zone=" + z->kindName;
    add("active", z->active);
    add("math", z->math);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        add("in", z->inner[r][c]);
        add("out", z->outer[r][c]);
      }
    if (z->IsKind("capsulezone"))
      for (float v : z->shape) add("shape", v);
  }
  for (int k = 0; k < j->NumWeights(); ++k) add("w", j->Weights()[k]);
  return s;
}

// The joints and twists of both figures' chests, and the first chest's
// smooth translation.
const std::pair<const char*, const char*> kChestJoints[] = {{"chest:1", "jointx"},
                                                            {"chest:1", "twisty"},
                                                            {"chest:2", "jointx"},
                                                            {"chest:2", "twisty"},
                                                            {"chest:1", "chest_translate"}};

}  // namespace

// The first chest's bend joint has three zones (a sphere zone of combine
// style 1, an inactive null zone, a capsule zone), smoothstep falloff,
// bulges and a reference angle; the second's has none of these but other
// bulges and the other bulge map switched on; the twists have ranges of
// their own, one of them reversed; the first chest's flipped smooth
// translation has a sphere zone. Saved and read back, every setting and
// every weight of each comes back on its own figure.
TEST(JointsTwoFigures, EveryJointSettingOfBothFiguresComesBackFromASavedScene) {
  std::vector<std::string> before;
  std::string saved, firstFolder;
  {
    FileScene s;
    ASSERT_EQ(s.Read(s.Fixture("joints_two_figures.dv3")), 0);
    for (const auto& [actor, channel] : kChestJoints) {
      DEDeformerParm* j = DeformerOf(s.scene, actor, channel);
      ASSERT_NE(j, nullptr) << actor << " " << channel;
      ASSERT_GT(j->NumWeights(), 0) << actor << " " << channel;
      before.push_back(Settings(j));
    }
    // The two figures' joints differ in every setting the file gives them.
    EXPECT_NE(before[0], before[2]);
    EXPECT_NE(before[1], before[3]);
    saved = s.Save("saved.dv3");
    firstFolder = s.folder.Path();
  }
  FileScene s;
  s.Fixture("joints_two_figures.dv3");
  for (size_t at; (at = saved.find(firstFolder)) != std::string::npos;)
    saved.replace(at, firstFolder.size(), s.folder.Path());
  ASSERT_EQ(s.Read(saved, "saved.dv3"), 0);
  size_t i = 0;
  for (const auto& [actor, channel] : kChestJoints) {
    DEDeformerParm* j = DeformerOf(s.scene, actor, channel);
    ASSERT_NE(j, nullptr) << actor << " " << channel;
    EXPECT_EQ(Settings(j), before[i]) << actor << " " << channel;
    ++i;
  }
}

// Each chest turns about x through its origin (0, 1, 0), the joint centre,
// by its own angle: 30 degrees for the first figure, -60 for the second.
// With the angles 270, 180, 90 the chest's vertices (0, 2, 0) and (0, 1, 1)
// have weight 1 and turn whole, (0, 0.5, 0) has weight 0 and stays, and
// (0, 1.5, -0.5), at 45 degrees, has weight 0.5 and turns by half the
// angle. The first figure's joint bulges: that vertex, on the lower ramp
// (bulge side 1), moves out from the centre by 30/360 of posBulgeRight 2
// along its direction after the bend.
TEST(JointsTwoFigures, EachFigureBendsItsVerticesByItsOwnJoint) {
  FileScene s;
  ASSERT_EQ(s.Read(s.Fixture("joints_bend_two.dv3")), 0);
  const double c30 = std::cos(M_PI / 6), s30 = 0.5, c15 = std::cos(M_PI / 12), s15 = std::sin(M_PI / 12);
  // Half-turned by 15 degrees: (0, 0.5, -0.5) about the centre.
  const double y15 = 0.5 * c15 + 0.5 * s15, z15 = 0.5 * s15 - 0.5 * c15;
  const double out = 2.0 / 12.0 / std::sqrt(y15 * y15 + z15 * z15);
  const struct {
    const char* chest;
    float weights[4];
    double world[4][3];
  } cases[] = {
      {"chest:1",
       {1, 0, 0.5f, 1},
       {{0, 1 + c30, s30}, {0, 0.5, 0}, {0, 1 + y15 * (1 + out), z15 * (1 + out)}, {0, 1 - s30, c30}}},
      {"chest:2",
       {1, 0, 0.5f, 1},
       {{0, 1 + s30, -c30}, {0, 0.5, 0}, {0, 1 + 0.5 * c30 - 0.25, -0.25 - 0.5 * c30}, {0, 1 + c30, s30}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chest);
    DEActor3D* chest = s.scene.GetActorByExtactInternalName(c.chest);
    ASSERT_NE(chest, nullptr);
    ASSERT_NE(chest->Figure(), nullptr);
    DEJointParm* j = JointOf(s.scene, c.chest, "jointx");
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(j->NumWeights(), 4);
    chest->Figure()->RootActor()->ApplyParms();
    for (long i = 0; i < chest->Figure()->NumActors(); ++i) chest->Figure()->ActorAt(i)->ComputeWorldSpaceVerts(false);
    const VERTEX* w = chest->WorldSpaceVerts();
    ASSERT_NE(w, nullptr);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(j->Weights()[i], c.weights[i], 1e-5) << "vertex " << i;
      EXPECT_NEAR(w[i].x, c.world[i][0], 1e-4) << "vertex " << i;
      EXPECT_NEAR(w[i].y, c.world[i][1], 1e-4) << "vertex " << i;
      EXPECT_NEAR(w[i].z, c.world[i][2], 1e-4) << "vertex " << i;
    }
  }
}

namespace {

// The joints of the left/right fixture: each forearm's bend joint and its
// hidden counterpart on the chest, in both figures.
const std::pair<const char*, const char*> kArmJoints[] = {
    {"lForeArm:1", "jointz"},         {"rForeArm:1", "jointz"},         {"chest:1", "lForeArm_jointz"},
    {"chest:1", "rForeArm_jointz"},   {"lForeArm:2", "jointz"},         {"rForeArm:2", "jointz"},
    {"chest:2", "lForeArm_jointz"},   {"chest:2", "rForeArm_jointz"}};

struct ArmScene : FileScene {
  ArmScene() {
    testsupport::WriteBytes(folder.Path() + "/figure_lr.obj", testsupport::ReadBytes(kData + "figure_lr.obj"));
    EXPECT_EQ(Read(testsupport::ReadBytes(kData + "joints_lr_two.dv3")), 0);
  }
  std::vector<std::string> All() {
    std::vector<std::string> out;
    for (const auto& [actor, channel] : kArmJoints) {
      DEJointParm* j = JointOf(scene, actor, channel);
      out.push_back(j ? Settings(j) : std::string("missing"));
    }
    return out;
  }
};

}  // namespace

// Two figures of one left/right build whose left forearms' joints differ.
// Mirroring the first figure's left forearm onto its right one gives the
// right joint the mirrored angles and the left joint's bulges with sides
// exchanged, its weights those of the mirror vertices, its counterpart on
// the first chest the same angles; nothing of the second figure changes.
// Copying the first figure's left forearm onto the second's gives the
// second's joint and its counterpart the first's settings, still bending
// against the second chest, and leaves the first figure alone.
TEST(JointsTwoFigures, CopiesBetweenSidesAndFiguresChangeOnlyTheJointsAskedFor) {
  enum { kL1, kR1, kChestL1, kChestR1, kL2, kR2, kChestL2, kChestR2 };
  {
    ArmScene s;
    const std::vector<std::string> before = s.All();
    DEActor3D* l1 = s.scene.GetActorByExtactInternalName("lForeArm:1");
    ASSERT_NE(l1, nullptr);
    s.scene.CopyAllJointParms(l1->Figure(), "lForeArm:1", "rForeArm:1", true, nullptr, false);
    const std::vector<std::string> after = s.All();
    for (int k : {kL1, kChestL1, kL2, kR2, kChestL2, kChestR2}) EXPECT_EQ(after[k], before[k]) << k;
    DEJointParm* left = JointOf(s.scene, "lForeArm:1", "jointz");
    DEJointParm* right = JointOf(s.scene, "rForeArm:1", "jointz");
    DEJointParm* counterpart = JointOf(s.scene, "chest:1", "rForeArm_jointz");
    ASSERT_TRUE(left && right && counterpart);
    ASSERT_EQ(right->OtherActors().size(), 1u);
    EXPECT_EQ(right->FirstOtherActor(), s.scene.GetActorByExtactInternalName("chest:1"));
    // Left amounts (0.25 left positive, 0.75 right negative) mirrored about
    // a z joint: 0.75 left positive, 0.25 right negative.
    EXPECT_FLOAT_EQ(right->BulgeValue(0), 0.75f);
    EXPECT_FLOAT_EQ(right->BulgeValue(3), 0.25f);
    EXPECT_FLOAT_EQ(right->BulgeValue(1), 0.0f);
    EXPECT_FLOAT_EQ(right->BulgeValue(2), 0.0f);
    EXPECT_FLOAT_EQ(right->Center()[0], -left->Center()[0]);
    // The right forearm's vertices are the left's mirrored in the order
    // 1, 0, 3, 2.
    ASSERT_EQ(right->NumWeights(), 4);
    ASSERT_EQ(left->NumWeights(), 4);
    const int mirror[4] = {1, 0, 3, 2};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(right->Weights()[i], left->Weights()[mirror[i]], 1e-5) << i;
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(counterpart->JointAngles()[k], right->JointAngles()[k]) << k;
  }
  {
    ArmScene s;
    const std::vector<std::string> before = s.All();
    s.scene.CopyAllJointParms(s.scene.GetActorByExtactInternalName("lForeArm:1"),
                              s.scene.GetActorByExtactInternalName("lForeArm:2"), false, false);
    const std::vector<std::string> after = s.All();
    for (int k : {kL1, kR1, kChestL1, kChestR1, kR2, kChestR2}) EXPECT_EQ(after[k], before[k]) << k;
    DEJointParm* second = JointOf(s.scene, "lForeArm:2", "jointz");
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->OtherActors().size(), 1u);
    EXPECT_EQ(second->FirstOtherActor(), s.scene.GetActorByExtactInternalName("chest:2"));
    // The same geometry and settings: the first figure's joint as it was,
    // but for its other actor.
    std::string expected = before[kL1];
    const size_t at = expected.find("other=chest:1");
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, 13, "other=chest:2");
    EXPECT_EQ(after[kL2], expected);
    EXPECT_EQ(JointOf(s.scene, "chest:2", "lForeArm_jointz")->PrimaryDeformer(), second);
  }
}


namespace {

std::vector<std::string> OtherActorNames(DEDeformerParm* d) {
  std::vector<std::string> out;
  for (DEActor3D* a : d->OtherActors()) out.push_back(a ? a->GetInternalName() : "none");
  return out;
}

// The flipped joints on an actor that follow the given primary.
int CounterpartsOf(DEActor3D* actor, DEParm* primary) {
  int n = 0;
  for (long i = 0; actor && i < actor->NumParms(); ++i) {
    DEJointParm* j = dynamic_cast<DEJointParm*>(actor->Parms().GetAt(static_cast<int>(i)));
    if (j && (j->Flags() & kParmFlipped) && j->PrimaryDeformer() == primary) ++n;
  }
  return n;
}

}  // namespace

// The first figure's left forearm joint bends the chest and the hip (a
// counterpart on each); the second figure's bends only its chest. A copy
// makes the joint copied into bend what the joint it copies bends, each
// neighbour found on the copy's own side and in its own figure, with a
// counterpart there, and no more.
TEST(JointsTwoFigures, ACopiedJointBendsTheNeighboursOfTheJointItCopies) {
  struct Case {
    const char* what;
    const char* source;
    const char* target;
    bool mirror;
    std::vector<std::string> others;  // the target's other actors afterwards
    const char* gains;                // the neighbour given a counterpart of the target
    const char* loses;                // the neighbour whose counterpart of the target goes
  } cases[] = {
      {"left to right", "lForeArm:1", "rForeArm:1", true, {"chest:1", "hip:1"}, "hip:1", nullptr},
      {"first figure to second", "lForeArm:1", "lForeArm:2", false, {"chest:2", "hip:2"}, "hip:2", nullptr},
      {"second figure to first", "lForeArm:2", "lForeArm:1", false, {"chest:1"}, nullptr, "hip:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileScene s;
    testsupport::WriteBytes(s.folder.Path() + "/figure_lr.obj", testsupport::ReadBytes(kData + "figure_lr.obj"));
    ASSERT_EQ(s.Read(testsupport::ReadBytes(kData + "joints_lr_hip.dv3")), 0);
    DEJointParm* source = JointOf(s.scene, c.source, "jointz");
    DEJointParm* target = JointOf(s.scene, c.target, "jointz");
    ASSERT_TRUE(source && target);
    DEActor3D* gains = c.gains ? s.scene.GetActorByExtactInternalName(c.gains) : nullptr;
    DEActor3D* loses = c.loses ? s.scene.GetActorByExtactInternalName(c.loses) : nullptr;
    if (loses) {
      ASSERT_EQ(CounterpartsOf(loses, target), 1);
    }
    // The other figure's hip, which no copy may touch.
    DEActor3D* otherHip = s.scene.GetActorByExtactInternalName(std::string(c.target).back() == '1' ? "hip:2" : "hip:1");
    const std::string otherHipBefore = otherHip ? std::to_string(otherHip->NumParms()) : "";
    if (c.mirror)
      s.scene.CopyAllJointParms(source->Actor()->Figure(), c.source, c.target, true, nullptr, false);
    else
      s.scene.CopyAllJointParms(source->Actor(), target->Actor(), false, false);
    EXPECT_EQ(OtherActorNames(target), c.others);
    if (gains) {
      EXPECT_EQ(CounterpartsOf(gains, target), 1) << c.gains;
    }
    if (loses) {
      EXPECT_EQ(CounterpartsOf(loses, target), 0) << c.loses;
    }
    if (otherHip) {
      EXPECT_EQ(std::to_string(otherHip->NumParms()), otherHipBefore);
    }
  }
}


// The first figure's chest has an alternate mesh of five vertices: the
// chest's four and (0, 2.5, 0). Its geometry channel chooses the alternate
// after the scene is read; posed, the chest bends at its joint as before,
// the fifth vertex (weight 1) turning whole with it, while the second
// figure's chest keeps its own mesh and bend.
TEST(JointsTwoFigures, ABodyPartGivenItsAlternateMeshStillBendsAtItsJoint) {
  FileScene s;
  ASSERT_TRUE(testsupport::WriteBytes(s.folder.Path() + "/figure_bend_alt.obj",
                                      testsupport::ReadBytes(kData + "figure_bend_alt.obj")));
  ASSERT_EQ(s.Read(s.Fixture("joints_bend_alt.dv3")), 0);
  DEActor3D* chest = s.scene.GetActorByExtactInternalName("chest:1");
  DEActor3D* other = s.scene.GetActorByExtactInternalName("chest:2");
  ASSERT_TRUE(chest && other && chest->Geom() && other->Geom());
  ASSERT_EQ(chest->NumAltGeoms(), 1);
  ASSERT_EQ(chest->Geom()->numbVerts, 4);
  DEParm* choice = chest->FindParmByInternalName("geomc");
  ASSERT_NE(choice, nullptr);
  choice->SetValue(1.0f);
  choice->DoFunction(1.0f);
  ASSERT_EQ(chest->Geom()->numbVerts, 5);
  for (DEActor3D* part : {chest, other}) {
    part->Figure()->RootActor()->ApplyParms();
    for (long i = 0; i < part->Figure()->NumActors(); ++i) part->Figure()->ActorAt(i)->ComputeWorldSpaceVerts(false);
  }
  DEJointParm* joint = JointOf(s.scene, "chest:1", "jointx");
  ASSERT_NE(joint, nullptr);
  ASSERT_EQ(joint->NumWeights(), 5);
  const double c30 = std::cos(M_PI / 6), s30 = 0.5;
  const double world[5][3] = {{0, 1 + c30, s30}, {0, 0.5, 0}, {0, 1.75671, -0.436887}, {0, 1 - s30, c30},
                              {0, 1 + 1.5 * c30, 1.5 * s30}};
  const VERTEX* w = chest->WorldSpaceVerts();
  ASSERT_NE(w, nullptr);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(w[i].y, world[i][1], 1e-4) << "vertex " << i;
    EXPECT_NEAR(w[i].z, world[i][2], 1e-4) << "vertex " << i;
  }
  // The second figure's chest, turned by -60: its weight-0 vertex stays.
  ASSERT_EQ(other->Geom()->numbVerts, 4);
  EXPECT_NEAR(other->WorldSpaceVerts()[1].y, 0.5, 1e-4);
  EXPECT_NEAR(other->WorldSpaceVerts()[1].z, 0.0, 1e-4);
  EXPECT_NEAR(other->WorldSpaceVerts()[0].z, -c30, 1e-4);
}

// The same chest in a figure drawn as one combined mesh: bent first on its
// own mesh unturned, then switched to its alternate and turned by 30. The
// subdivided figure lays its combined mesh out again for the five vertices,
// which it holds at their posed places, instead of keeping the chest's
// slice of the earlier bend (the fifth vertex not fitting it); the
// linear-blend figure makes its single skin again, with the alternate's
// fifth vertex (0, 2.5, 0) at rest and weights for every vertex.
TEST(JointsTwoFigures, AFigureDrawnAsOneMeshTakesTheAlternateMeshIntoIt) {
  for (int32_t skin : {kSkinSubdivUnimesh, kSkinLinearBlend}) {
    SCOPED_TRACE(skin);
    FileScene s;
    ASSERT_TRUE(testsupport::WriteBytes(s.folder.Path() + "/figure_bend_alt.obj",
                                        testsupport::ReadBytes(kData + "figure_bend_alt.obj")));
    ASSERT_EQ(s.Read(s.Fixture("joints_bend_alt.dv3")), 0);
    DEActor3D* chest = s.scene.GetActorByExtactInternalName("chest:1");
    ASSERT_TRUE(chest && chest->Figure() && chest->Geom());
    DEFigure* figure = chest->Figure();
    DEParm* turn = chest->FindParmByInternalName("xRotate");
    DEParm* choice = chest->FindParmByInternalName("geomc");
    ASSERT_TRUE(turn && choice);
    figure->SetSkinTypeValue(skin);
    auto bend = [&]() {
      figure->RootActor()->ApplyParms();
      for (long i = 0; i < figure->NumActors(); ++i) figure->ActorAt(i)->ComputeWorldSpaceVerts(false);
      figure->BendUnimesh();
    };
    turn->SetValue(0.0f);
    bend();
    turn->SetValue(30.0f);
    choice->SetValue(1.0f);
    choice->DoFunction(1.0f);
    ASSERT_EQ(chest->Geom()->numbVerts, 5);
    bend();
    long total = 0;
    for (long i = 0; i < figure->NumActors(); ++i)
      if (figure->ActorAt(i)->Geom()) total += figure->ActorAt(i)->Geom()->numbVerts;
    if (skin == kSkinLinearBlend) {
      GEOM* skinMesh = figure->SimpleSkinGeom();
      ASSERT_NE(skinMesh, nullptr);
      EXPECT_EQ(skinMesh->numbVerts, total);
      ASSERT_NE(figure->SimpleSkinWeights(), nullptr);
      EXPECT_EQ(static_cast<long>(figure->SimpleSkinWeights()->Weights().size()), skinMesh->numbVerts);
      bool fifth = false;
      for (long i = 0; i < skinMesh->numbVerts; ++i)
        fifth = fifth || (std::fabs(skinMesh->verts[i].x) < 1e-6f && std::fabs(skinMesh->verts[i].y - 2.5f) < 1e-6f &&
                          std::fabs(skinMesh->verts[i].z) < 1e-6f);
      EXPECT_TRUE(fifth) << "the alternate's fifth vertex is in the single skin";
      continue;
    }
    DEBendable* b = figure->GetSubdivBendable();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->BendGeom()->numbVerts, total);
    const long offset = b->ActorOffset(chest);
    ASSERT_GE(offset, 0);
    ASSERT_LE(offset + 5, static_cast<long>(b->BendEdges()->numbVerts));
    const double c30 = std::cos(M_PI / 6), s30 = 0.5;
    const double world[5][3] = {{0, 1 + c30, s30}, {0, 0.5, 0}, {0, 1.75671, -0.436887}, {0, 1 - s30, c30},
                                {0, 1 + 1.5 * c30, 1.5 * s30}};
    for (int i = 0; i < 5; ++i) {
      const VERTEX& v = b->BendEdges()->verts[offset + i];
      EXPECT_NEAR(v.x, world[i][0], 1e-4) << "vertex " << i;
      EXPECT_NEAR(v.y, world[i][1], 1e-4) << "vertex " << i;
      EXPECT_NEAR(v.z, world[i][2], 1e-4) << "vertex " << i;
    }
  }
}

// The first figure's left forearm joint animates its left positive bulge
// through a bulge channel keyed from 0.5 at the first frame to 2 at the
// eleventh. A counterpart cloned from it gets a hidden bulge channel of
// its own for that bulge alone, which follows the primary's: at the
// eleventh frame both joints bulge by 2.
TEST(JointsTwoFigures, ACounterpartFollowsTheBulgesItsPrimaryAnimates) {
  FileScene s;
  testsupport::WriteBytes(s.folder.Path() + "/figure_lr.obj", testsupport::ReadBytes(kData + "figure_lr.obj"));
  std::string text = testsupport::ReadBytes(kData + "joints_lr_hip.dv3");
  const std::string anchor = "\tparent chest:1\n\tchannels\n\t\t{\n\t\tjointZ jointz\n\t\t\t{\n\t\t\totherActor chest:1\n\t\t\totherActor hip:1";
  ASSERT_NE(text.find(anchor), std::string::npos);
  text.insert(text.find(anchor) + std::string("\tparent chest:1\n\tchannels\n\t\t{\n").size(),
              "\t\tbulgeLeftPos jointz_BulgeLeftPos\n\t\t\t{\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 0.5\n\t\t\t\tk 10 2\n"
              "\t\t\t\t}\n\t\t\tjointParm jointz\n\t\t\t}\n");
  text.insert(text.find("figureResFile"), "movieInfo\n\t{\n\tnumFrames 20\n\t}\n");
  ASSERT_EQ(s.Read(text), 0);
  DEJointParm* primary = JointOf(s.scene, "lForeArm:1", "jointz");
  DEActor3D* right = s.scene.GetActorByExtactInternalName("rForeArm:1");
  ASSERT_TRUE(primary && right);
  ASSERT_NE(DEFindJointBulgeParm(primary, 112), nullptr);
  DEJointParm* copy = dynamic_cast<DEJointParm*>(DECloneDeformToOtherActor(primary, right, false));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->PrimaryDeformer(), primary);
  DEBulgeParm* follows = DEFindJointBulgeParm(copy, 112);
  ASSERT_NE(follows, nullptr);
  EXPECT_TRUE(follows->Flags() & kParmHidden);
  for (int code : {113, 114, 115}) EXPECT_EQ(DEFindJointBulgeParm(copy, code), nullptr) << code;
  s.scene.fMovie->SetCurrentFrame(10, false, true, false);
  right->Figure()->RootActor()->ApplyParms();
  EXPECT_FLOAT_EQ(primary->BulgeValue(0), 2.0f);
  EXPECT_FLOAT_EQ(copy->BulgeValue(0), 2.0f);
}

namespace {

// A bulge map's values, or "none" when the joint has no map on that side.
std::string MapValues(DEJointParm* j, int side) {
  const DEWeightMap* m = j ? j->BulgeWeightMap(side) : nullptr;
  if (!m) return "none";
  std::string s;
  char text[32];
  for (long i = 0; i < m->NumValues(); ++i) {
    snprintf(text, sizeof text, "%s%.6g", i ? " " : "", static_cast<double>(m->Value(i)));
    s += text;
  }
  return s;
}

}  // namespace

// The first figure's left forearm joint bends the chest through its
// counterpart there, which bulges by maps of its own: on the left side
// vertex 0 only, on the right side 0.1 to 0.6 over the chest's six
// vertices. A copy of the forearm's joint gives the copy's counterpart on
// the chest those maps too: mirrored onto the right forearm, the sides
// change places (a z joint) and each vertex takes the value of its mirror
// vertex (0 and 2, 3 and 5 change places, 1 and 4 lie on the middle);
// copied onto the second figure's left forearm, they come over as they
// are. The counterparts of the figure not copied into keep no maps.
TEST(JointsTwoFigures, ACopiedJointsCounterpartTakesTheBulgeMapsOfTheCounterpartItCopies) {
  const struct {
    const char* what;
    const char* target;
    bool mirror;
    const char* counterpartActor;
    const char* counterpart;
    const char* left;
    const char* right;
    const char* untouched[2];  // actor and counterpart of the other figure
  } cases[] = {
      {"left to right", "rForeArm:1", true, "chest:1", "rForeArm_jointz", "0.3 0.2 0.1 0.6 0.5 0.4", "0 0 1 0 0 0",
       {"chest:2", "lForeArm_jointz"}},
      {"first figure to second", "lForeArm:2", false, "chest:2", "lForeArm_jointz", "1 0 0 0 0 0",
       "0.1 0.2 0.3 0.4 0.5 0.6", {"chest:2", "rForeArm_jointz"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileScene s;
    testsupport::WriteBytes(s.folder.Path() + "/figure_lr.obj", testsupport::ReadBytes(kData + "figure_lr.obj"));
    std::string text = testsupport::ReadBytes(kData + "joints_lr_two.dv3");
    const std::string anchor = "\tgeomHandlerGeom 13 chest\n\tparent hip:1\n";
    ASSERT_NE(text.find(anchor), std::string::npos);
    text.insert(text.find(anchor) + anchor.size(),
                "\tweightMap\tbulgeLeft_lForeArm_jointz\n\t\t{\n\t\tnumbVerts 6\n\t\tv 0 1\n\t\t}\n"
                "\tweightMap\tbulgeRight_lForeArm_jointz\n\t\t{\n\t\tnumbVerts 6\n\t\tv 0 0.1\n\t\tv 1 0.2\n"
                "\t\tv 2 0.3\n\t\tv 3 0.4\n\t\tv 4 0.5\n\t\tv 5 0.6\n\t\t}\n");
    ASSERT_EQ(s.Read(text), 0);
    DEJointParm* source = JointOf(s.scene, "lForeArm:1", "jointz");
    DEJointParm* target = JointOf(s.scene, c.target, "jointz");
    ASSERT_TRUE(source && target);
    ASSERT_EQ(MapValues(JointOf(s.scene, "chest:1", "lForeArm_jointz"), 1), "0.1 0.2 0.3 0.4 0.5 0.6");
    if (c.mirror)
      s.scene.CopyAllJointParms(source->Actor()->Figure(), "lForeArm:1", c.target, true, nullptr, false);
    else
      s.scene.CopyAllJointParms(source->Actor(), target->Actor(), false, false);
    DEJointParm* counterpart = JointOf(s.scene, c.counterpartActor, c.counterpart);
    ASSERT_NE(counterpart, nullptr);
    EXPECT_EQ(counterpart->PrimaryDeformer(), target);
    EXPECT_EQ(MapValues(counterpart, 0), c.left);
    EXPECT_EQ(MapValues(counterpart, 1), c.right);
    // The source's counterpart keeps its maps, and the figure not copied
    // into gains none.
    EXPECT_EQ(MapValues(JointOf(s.scene, "chest:1", "lForeArm_jointz"), 0), "1 0 0 0 0 0");
    EXPECT_EQ(MapValues(JointOf(s.scene, "chest:1", "lForeArm_jointz"), 1), "0.1 0.2 0.3 0.4 0.5 0.6");
    DEJointParm* other = JointOf(s.scene, c.untouched[0], c.untouched[1]);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(MapValues(other, 0), "none");
    EXPECT_EQ(MapValues(other, 1), "none");
  }
}

namespace {

// The chest's vertices in world space, posed.
std::vector<VERTEX> PosedChest(DEActor3D* chest) {
  chest->Figure()->RootActor()->ApplyParms();
  for (long i = 0; i < chest->Figure()->NumActors(); ++i) chest->Figure()->ActorAt(i)->ComputeWorldSpaceVerts(false);
  const VERTEX* w = chest->WorldSpaceVerts();
  return w ? std::vector<VERTEX>(w, w + chest->Geom()->numbVerts) : std::vector<VERTEX>();
}

}  // namespace

// The first chest's joint bulges its vertex (0, 1.5, -0.5) as it bends (a
// bulge switch that stays on). An undo record of the joint exchanged with
// the joint and back, as an undo and a redo do, leaves the joint as it
// was: the vertex still bulges, and every vertex lands where it did.
TEST(JointsTwoFigures, AnUndoAndRedoOfABulgingJointKeepItsBulge) {
  FileScene s;
  ASSERT_EQ(s.Read(s.Fixture("joints_bend_two.dv3")), 0);
  DEActor3D* chest = s.scene.GetActorByExtactInternalName("chest:1");
  DEJointParm* j = JointOf(s.scene, "chest:1", "jointx");
  ASSERT_TRUE(chest && j);
  ASSERT_EQ(j->ProcessBulges(), 1);
  const std::vector<VERTEX> before = PosedChest(chest);
  ASSERT_EQ(before.size(), 4u);
  {
    DEJointParmUndoData record(j, false);
    record.SwapValues();
    record.SwapValues();
  }
  EXPECT_EQ(j->ProcessBulges(), 1);
  const std::vector<VERTEX> after = PosedChest(chest);
  ASSERT_EQ(after.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(after[i].x, before[i].x) << "vertex " << i;
    EXPECT_FLOAT_EQ(after[i].y, before[i].y) << "vertex " << i;
    EXPECT_FLOAT_EQ(after[i].z, before[i].z) << "vertex " << i;
  }
}

namespace {

// The entry of a channel in the saved channel block of an actor, up to its
// closing brace; empty when there is none.
std::string SavedChannelEntry(const std::string& text, const std::string& actor, const std::string& head) {
  const size_t block = text.rfind("actor " + actor + "\n");
  if (block == std::string::npos) return std::string();
  const size_t end = text.find("\nactor ", block + 1);
  const size_t at = text.find("\t\t" + head + "\n", block);
  if (at == std::string::npos || (end != std::string::npos && at > end)) return std::string();
  return text.substr(at, text.find("\n\t\t\t}\n", at) - at);
}

}  // namespace

// The first figure's left forearm joint bends the chest and the hip through
// counterparts there. When the joint goes (deleted from its actor, or taken
// away when the forearm's rotation order is rebuilt to bend by a curve,
// which removes only the chest's counterpart with it), a counterpart left
// behind has no primary any more rather than one pointing at the freed
// channel, and the scene saves without naming it. The right forearm's
// counterpart and the second figure's keep their primaries.
TEST(JointsTwoFigures, ACounterpartOutlivingItsPrimaryLetsGoOfIt) {
  const struct {
    const char* what;
    bool curve;
    std::vector<const char*> orphans;  // "actor counterpart" left behind
  } cases[] = {
      {"joint deleted", false, {"chest:1", "hip:1"}},
      {"rotation order rebuilt with a curve", true, {"hip:1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileScene s;
    testsupport::WriteBytes(s.folder.Path() + "/figure_lr.obj", testsupport::ReadBytes(kData + "figure_lr.obj"));
    std::string text = testsupport::ReadBytes(kData + "joints_lr_hip.dv3");
    // The first figure's left forearm gets all three rotations, as a rebuilt
    // rotation order needs.
    const std::string anchor = "\t\trotateZ zRotate\n\t\t\t{\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 20\n";
    ASSERT_NE(text.find(anchor), std::string::npos);
    text.insert(text.find(anchor), "\t\trotateY yRotate\n\t\t\t{\n\t\t\t}\n\t\trotateX xRotate\n\t\t\t{\n\t\t\t}\n");
    ASSERT_EQ(s.Read(text), 0);
    DEActor3D* forearm = s.scene.GetActorByExtactInternalName("lForeArm:1");
    DEJointParm* primary = JointOf(s.scene, "lForeArm:1", "jointz");
    ASSERT_TRUE(forearm && primary);
    for (const char* actor : {"chest:1", "hip:1"}) {
      DEJointParm* counterpart = JointOf(s.scene, actor, "lForeArm_jointz");
      ASSERT_NE(counterpart, nullptr) << actor;
      ASSERT_EQ(counterpart->PrimaryDeformer(), primary) << actor;
    }
    if (c.curve) {
      long order[3] = {0, 1, 2};
      ASSERT_EQ(forearm->SetGimbal(order, true, true), 1);
    } else {
      forearm->DeleteParm(primary, true);
    }
    ASSERT_EQ(forearm->FindParmByInternalName("jointz"), nullptr);
    for (const char* actor : c.orphans) {
      DEJointParm* counterpart = JointOf(s.scene, actor, "lForeArm_jointz");
      ASSERT_NE(counterpart, nullptr) << actor;
      EXPECT_EQ(counterpart->PrimaryDeformer(), nullptr) << actor;
    }
    const std::pair<const char*, const char*> kept[] = {
        {"chest:1", "rForeArm:1"}, {"chest:2", "lForeArm:2"}, {"chest:2", "rForeArm:2"}};
    for (const auto& [actor, owner] : kept) {
      const std::string name = std::string(owner).substr(0, std::string(owner).find(':')) + "_jointz";
      DEJointParm* counterpart = JointOf(s.scene, actor, name.c_str());
      ASSERT_NE(counterpart, nullptr) << actor << " " << name;
      EXPECT_EQ(counterpart->PrimaryDeformer(), JointOf(s.scene, owner, "jointz")) << actor << " " << name;
    }
    const std::string saved = s.Save("saved.dv3");
    for (const char* actor : c.orphans) {
      const std::string entry = SavedChannelEntry(saved, actor, "jointZ lForeArm_jointz");
      ASSERT_FALSE(entry.empty()) << actor;
      EXPECT_EQ(entry.find("primaryParm"), std::string::npos) << actor << "\n" << entry;
    }
    EXPECT_NE(SavedChannelEntry(saved, "chest:1", "jointZ rForeArm_jointz").find("\tprimaryParm jointz\n"),
              std::string::npos);
  }
}


// Mirroring the first figure's left forearm onto its right one and then the
// right one back onto the left gives the left joint and its counterpart on
// the chest every setting and weight they had (the angles mirrored twice
// through the legal-angle pass, the bulge amounts exchanged twice), while
// the right joint keeps the mirror of them and the second figure is not
// touched.
TEST(JointsTwoFigures, MirroringThereAndBackGivesTheLeftJointItsOwnSettings) {
  enum { kL1, kR1, kChestL1, kChestR1 };
  ArmScene s;
  const std::vector<std::string> before = s.All();
  DEFigure* figure = s.scene.GetActorByExtactInternalName("lForeArm:1")->Figure();
  s.scene.CopyAllJointParms(figure, "lForeArm:1", "rForeArm:1", true, nullptr, false);
  const std::vector<std::string> there = s.All();
  ASSERT_NE(there[kR1], before[kR1]);
  s.scene.CopyAllJointParms(figure, "rForeArm:1", "lForeArm:1", true, nullptr, false);
  const std::vector<std::string> back = s.All();
  ASSERT_EQ(back.size(), before.size());
  for (size_t k = 0; k < back.size(); ++k) {
    const bool right = k == kR1 || k == kChestR1;
    EXPECT_EQ(back[k], right ? there[k] : before[k]) << kArmJoints[k].first << " " << kArmJoints[k].second;
  }
}

// The first figure's left forearm joint bulges by a left map of its own,
// and the forearm also carries an unrelated map named as a twist's would
// be. Rebuilding the forearm's rotation order to bend by a curve, with z
// as the twist axis, initialises the joint again as that twist: it lets go
// of the map it held, which stays with the forearm used by nobody else, and
// the unrelated map keeps its values; both come back from a saved scene.
TEST(JointsTwoFigures, AJointInitialisedAgainUnderAnotherNameLetsGoOfItsOwnBulgeMap) {
  FileScene s;
  testsupport::WriteBytes(s.folder.Path() + "/figure_lr.obj", testsupport::ReadBytes(kData + "figure_lr.obj"));
  std::string text = testsupport::ReadBytes(kData + "joints_lr_hip.dv3");
  const std::string rotations = "\t\trotateZ zRotate\n\t\t\t{\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 20\n";
  ASSERT_NE(text.find(rotations), std::string::npos);
  text.insert(text.find(rotations), "\t\trotateY yRotate\n\t\t\t{\n\t\t\t}\n\t\trotateX xRotate\n\t\t\t{\n\t\t\t}\n");
  const std::string maps = "\tgeomHandlerGeom 13 lForeArm\n\tparent chest:1\n";
  ASSERT_NE(text.find(maps), std::string::npos);
  text.insert(text.find(maps) + maps.size(),
              "\tweightMap\tbulgeLeft_jointz\n\t\t{\n\t\tnumbVerts 4\n\t\tv 0 1\n\t\tv 1 0.75\n\t\t}\n"
              "\tweightMap\tbulgeLeft_twistz\n\t\t{\n\t\tnumbVerts 4\n\t\tv 2 0.5\n\t\tv 3 0.25\n\t\t}\n");
  ASSERT_EQ(s.Read(text), 0);
  DEActor3D* forearm = s.scene.GetActorByExtactInternalName("lForeArm:1");
  DEJointParm* joint = JointOf(s.scene, "lForeArm:1", "jointz");
  ASSERT_TRUE(forearm && joint);
  ASSERT_EQ(joint->BulgeWeightMap(0), forearm->GetWeightMapByName("bulgeLeft_jointz"));
  ASSERT_EQ(joint->BulgeWeightMap(0)->UseCount(), 2);
  long order[3] = {2, 0, 1};
  ASSERT_EQ(forearm->SetGimbal(order, true, true), 1);
  ASSERT_EQ(JointOf(s.scene, "lForeArm:1", "twistz"), joint);
  EXPECT_EQ(joint->BulgeWeightMap(0), nullptr);
  auto values = [](const DEWeightMap* m) {
    std::string v;
    for (long i = 0; m && i < m->NumValues(); ++i) v += (i ? " " : "") + std::to_string(m->Value(i)).substr(0, 4);
    return m ? v : std::string("none");
  };
  const DEWeightMap* held = forearm->GetWeightMapByName("bulgeLeft_jointz");
  const DEWeightMap* unrelated = forearm->GetWeightMapByName("bulgeLeft_twistz");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->UseCount(), 1);
  EXPECT_EQ(values(held), "1.00 0.75 0.00 0.00");
  ASSERT_NE(unrelated, nullptr);
  EXPECT_EQ(unrelated->UseCount(), 1);
  EXPECT_EQ(values(unrelated), "0.00 0.00 0.50 0.25");
  const std::string saved = s.Save("saved.dv3");
  FileScene t;
  testsupport::WriteBytes(t.folder.Path() + "/figure_lr.obj", testsupport::ReadBytes(kData + "figure_lr.obj"));
  std::string again = saved;
  for (size_t at; (at = again.find(s.folder.Path())) != std::string::npos;)
    again.replace(at, s.folder.Path().size(), t.folder.Path());
  ASSERT_EQ(t.Read(again), 0);
  DEActor3D* read = t.scene.GetActorByExtactInternalName("lForeArm:1");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(values(read->GetWeightMapByName("bulgeLeft_jointz")), "1.00 0.75 0.00 0.00");
  EXPECT_EQ(values(read->GetWeightMapByName("bulgeLeft_twistz")), "0.00 0.00 0.50 0.25");
}

// The first figure's left forearm joint is also cloned onto the second
// figure's chest, which then carries a counterpart that bends against the
// first figure's forearm. Deleting the first figure leaves that
// counterpart with no other actor and no primary instead of the freed
// forearm and joint: the second figure poses as it did before the clone,
// and saves and reads back without naming the deleted forearm.
TEST(JointsTwoFigures, ACounterpartOnAnotherFigureForgetsTheDeletedFiguresPart) {
  ArmScene s;
  DEJointParm* primary = JointOf(s.scene, "lForeArm:1", "jointz");
  DEActor3D* chest = s.scene.GetActorByExtactInternalName("chest:2");
  ASSERT_TRUE(primary && chest);
  const std::vector<VERTEX> before = PosedChest(chest);
  ASSERT_EQ(before.size(), 6u);
  DEJointParm* counterpart = dynamic_cast<DEJointParm*>(DECloneDeformToOtherActor(primary, chest, false));
  ASSERT_NE(counterpart, nullptr);
  ASSERT_EQ(OtherActorNames(counterpart), std::vector<std::string>{"lForeArm:1"});
  s.scene.SelectFigure(primary->Actor()->Figure(), false);
  s.scene.DeleteFigure(0, 0, 0);
  ASSERT_EQ(s.scene.GetActorByExtactInternalName("lForeArm:1"), nullptr);
  ASSERT_EQ(JointOf(s.scene, "chest:2", "lForeArm_jointz"), counterpart);
  EXPECT_TRUE(counterpart->OtherActors().empty());
  EXPECT_EQ(counterpart->PrimaryDeformer(), nullptr);
  // The second figure's own counterparts are untouched.
  EXPECT_EQ(OtherActorNames(JointOf(s.scene, "chest:2", "rForeArm_jointz")), std::vector<std::string>{"rForeArm:2"});
  const std::vector<VERTEX> after = PosedChest(chest);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_NEAR(after[i].x, before[i].x, 1e-5) << "vertex " << i;
    EXPECT_NEAR(after[i].y, before[i].y, 1e-5) << "vertex " << i;
    EXPECT_NEAR(after[i].z, before[i].z, 1e-5) << "vertex " << i;
  }
  const std::string saved = s.Save("saved.dv3");
  EXPECT_EQ(saved.find("lForeArm:1"), std::string::npos);
  FileScene t;
  testsupport::WriteBytes(t.folder.Path() + "/figure_lr.obj", testsupport::ReadBytes(kData + "figure_lr.obj"));
  std::string again = saved;
  for (size_t at; (at = again.find(s.folder.Path())) != std::string::npos;)
    again.replace(at, s.folder.Path().size(), t.folder.Path());
  ASSERT_EQ(t.Read(again), 0);
  // The figure read back alone may be numbered afresh.
  DEJointParm* read = JointOf(t.scene, "chest:1", "lForeArm_jointz");
  if (!read) read = JointOf(t.scene, "chest:2", "lForeArm_jointz");
  EXPECT_NE(read, nullptr);
}

namespace {

// Poses the figure of the chest and gives the chest's world-space vertices.
const VERTEX* PosedChest(DEScene& scene, const char* name) {
  DEActor3D* chest = scene.GetActorByExtactInternalName(name);
  if (!chest || !chest->Figure()) return nullptr;
  chest->Figure()->RootActor()->ApplyParms();
  for (long i = 0; i < chest->Figure()->NumActors(); ++i) chest->Figure()->ActorAt(i)->ComputeWorldSpaceVerts(false);
  return chest->WorldSpaceVerts();
}

}  // namespace

// Both chests paint their joint's weights with a map called "paint" (a
// weight-map zone that replaces the weight), each map of another length than
// the chest's four vertices: the first chest's lists six values, the second
// chest's two, and comes before the chest's mesh. Each map is fitted to its
// own chest with the values it holds for the chest's vertices kept (the
// first chest's last two values go, the second chest's last two vertices get
// 0), so each chest bends by its own paint: a vertex of weight w turns by w
// times the chest's angle (30 and -60 degrees) about the joint centre
// (0, 1, 0). Saved and read back, the same.
TEST(JointsTwoFigures, WeightMapsOfAnotherLengthKeepTheirValuesForTheChestsVertices) {
  const VERTEX rest[4] = {{0, 2, 0}, {0, 0.5f, 0}, {0, 1.5f, -0.5f}, {0, 1, 1}};
  const struct {
    const char* chest;
    double angle;
    float paint[4];
  } cases[] = {{"chest:1", 30, {0.5f, 0, 1, 0.25f}}, {"chest:2", -60, {1, 0.5f, 0, 0}}};
  auto check = [&](DEScene& scene) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.chest);
      DEActor3D* chest = scene.GetActorByExtactInternalName(c.chest);
      ASSERT_NE(chest, nullptr);
      DEWeightMap* map = chest->GetWeightMapByName("paint");
      ASSERT_NE(map, nullptr);
      ASSERT_EQ(map->NumValues(), 4);
      DEJointParm* j = JointOf(scene, c.chest, "jointx");
      ASSERT_NE(j, nullptr);
      ASSERT_EQ(j->NumWeights(), 4);
      const VERTEX* w = PosedChest(scene, c.chest);
      ASSERT_NE(w, nullptr);
      for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(map->Values()[i], c.paint[i]) << "vertex " << i;
        EXPECT_FLOAT_EQ(j->Weights()[i], c.paint[i]) << "vertex " << i;
        const double a = c.paint[i] * c.angle * M_PI / 180.0, y = rest[i].y - 1.0, z = rest[i].z;
        EXPECT_NEAR(w[i].x, 0.0, 1e-4) << "vertex " << i;
        EXPECT_NEAR(w[i].y, 1.0 + y * std::cos(a) - z * std::sin(a), 1e-4) << "vertex " << i;
        EXPECT_NEAR(w[i].z, y * std::sin(a) + z * std::cos(a), 1e-4) << "vertex " << i;
      }
    }
  };
  std::string saved, firstFolder;
  {
    FileScene s;
    ASSERT_EQ(s.Read(s.Fixture("joints_maps_two.dv3")), 0);
    ASSERT_NO_FATAL_FAILURE(check(s.scene));
    saved = s.Save("saved.dv3");
    firstFolder = s.folder.Path();
  }
  FileScene s;
  s.Fixture("joints_maps_two.dv3");
  for (size_t at; (at = saved.find(firstFolder)) != std::string::npos;)
    saved.replace(at, firstFolder.size(), s.folder.Path());
  ASSERT_EQ(s.Read(saved, "saved.dv3"), 0);
  SCOPED_TRACE("read back");
  check(s.scene);
}

// A document-level weight map (as a prop set writes for the actors outside
// it) names its actor by internal name: read after a scene of two figures
// whose parts share their names, the map written for the first figure's
// chest goes to that chest, and the one for the second figure's chest to
// that one, though the second figure is the current one.
TEST(JointsTwoFigures, ADocumentLevelWeightMapGoesToThePartItNames) {
  FileScene s;
  ASSERT_EQ(s.Read(s.Fixture("joints_maps_two.dv3")), 0);
  ASSERT_EQ(s.Read("{\nweightMap reach\n\t{\n\ttarget chest:1\n\t\t{\n\t\t\tnumbVerts 4\n\t\t\tv 0 0.25\n\t\t}\n\t}\n"
                   "weightMap reach\n\t{\n\ttarget chest:2\n\t\t{\n\t\t\tnumbVerts 4\n\t\t\tv 3 0.75\n\t\t}\n\t}\n}\n",
                   "maps.dv3"),
            0);
  const struct {
    const char* chest;
    float reach[4];
  } cases[] = {{"chest:1", {0.25f, 0, 0, 0}}, {"chest:2", {0, 0, 0, 0.75f}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chest);
    DEActor3D* chest = s.scene.GetActorByExtactInternalName(c.chest);
    ASSERT_NE(chest, nullptr);
    DEWeightMap* map = chest->GetWeightMapByName("reach");
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->NumValues(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(map->Values()[i], c.reach[i]) << "vertex " << i;
  }
}

// Each chest's map holds values six decimals do not give back (a third, a
// weight below half a millionth, one of nine digits), each chest its own.
// Saved with the scene, and written as a document-level block for the other
// chest, every value reads back as the very value, on its own chest.
TEST(JointsTwoFigures, WeightMapValuesReadBackAsSaved) {
  const struct {
    const char* chest;
    float paint[4];
  } cases[] = {{"chest:1", {1.0f / 3, 3e-7f, 0.123456789f, 1}}, {"chest:2", {2.0f / 3, 0.5f, 1e-9f, 0.987654321f}}};
  std::string saved, mapsText, firstFolder;
  {
    FileScene s;
    ASSERT_EQ(s.Read(s.Fixture("joints_maps_two.dv3")), 0);
    for (const auto& c : cases) {
      DEActor3D* chest = s.scene.GetActorByExtactInternalName(c.chest);
      ASSERT_NE(chest, nullptr);
      DEWeightMap* map = chest->GetWeightMapByName("paint");
      ASSERT_NE(map, nullptr);
      map->SetValues(c.paint, 4);
    }
    saved = s.Save("saved.dv3");
    firstFolder = s.folder.Path();
    // Each chest's map, as the block a prop set writes for an actor outside
    // it, goes to the other chest under a name of its own.
    const std::string path = s.folder.Path() + "/maps.dv3";
    BFile file(path.c_str(), "w");
    file.printf("{\n");
    for (int k = 0; k < 2; ++k) {
      DEWeightMap copy(k ? "fromSecond" : "fromFirst");
      copy.SetValues(cases[k].paint, 4);
      copy.WriteBlock(&file, s.scene.GetActorByExtactInternalName(cases[1 - k].chest));
    }
    file.printf("}\n");
    file.Close();
    mapsText = testsupport::ReadBytes(path);
  }
  FileScene s;
  s.Fixture("joints_maps_two.dv3");
  for (size_t at; (at = saved.find(firstFolder)) != std::string::npos;)
    saved.replace(at, firstFolder.size(), s.folder.Path());
  ASSERT_EQ(s.Read(saved, "saved.dv3"), 0);
  ASSERT_EQ(s.Read(mapsText, "maps.dv3"), 0);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(cases[k].chest);
    DEActor3D* chest = s.scene.GetActorByExtactInternalName(cases[k].chest);
    ASSERT_NE(chest, nullptr);
    DEWeightMap* own = chest->GetWeightMapByName("paint");
    DEWeightMap* other = chest->GetWeightMapByName(k ? "fromFirst" : "fromSecond");
    ASSERT_NE(own, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(own->NumValues(), 4);
    ASSERT_EQ(other->NumValues(), 4);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(own->Values()[i], cases[k].paint[i]) << "vertex " << i;
      EXPECT_EQ(other->Values()[i], cases[1 - k].paint[i]) << "vertex " << i;
    }
  }
}

// The first chest is given a mesh of no vertices: its joint holds no
// weights and, with bulges switched on, a bulge map and its zones worked out
// again, makes no bulge sides and no map values; posing bends nothing there
// and leaves the second chest bending by its own joint (worked values as in
// EachFigureBendsItsVerticesByItsOwnJoint), also after a save and a read.
TEST(JointsTwoFigures, AJointOnAPartOfNoVerticesBendsNothingThereAndLeavesTheOtherFigure) {
  const double c30 = std::cos(M_PI / 6);
  const double second[4][3] = {{0, 1.5, -c30}, {0, 0.5, 0}, {0, 1 + 0.5 * c30 - 0.25, -0.25 - 0.5 * c30}, {0, 1 + c30, 0.5}};
  auto checkSecond = [&](DEScene& scene) {
    const VERTEX* w = PosedChest(scene, "chest:2");
    ASSERT_NE(w, nullptr);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(w[i].x, second[i][0], 1e-4) << "vertex " << i;
      EXPECT_NEAR(w[i].y, second[i][1], 1e-4) << "vertex " << i;
      EXPECT_NEAR(w[i].z, second[i][2], 1e-4) << "vertex " << i;
    }
  };
  std::string saved, firstFolder;
  {
    FileScene s;
    ASSERT_EQ(s.Read(s.Fixture("joints_bend_two.dv3")), 0);
    DEActor3D* chest = s.scene.GetActorByExtactInternalName("chest:1");
    ASSERT_NE(chest, nullptr);
    DEJointParm* j = JointOf(s.scene, "chest:1", "jointx");
    ASSERT_NE(j, nullptr);
    chest->SetGeom(GEOM_Alloc(), nullptr, false, nullptr);
    ASSERT_NE(chest->Geom(), nullptr);
    ASSERT_EQ(chest->Geom()->numbVerts, 0);
    j->ChangeGeom(chest->Geom());
    j->SetProcessBulges(1);
    j->RecalcZones();
    j->CreateBulgeWeightMap(0, true);
    EXPECT_EQ(j->NumWeights(), 0);
    EXPECT_EQ(j->BulgeSides(), nullptr);
    EXPECT_EQ(j->BulgeWeightMap(0), nullptr);
    PosedChest(s.scene, "chest:1");
    ASSERT_NO_FATAL_FAILURE(checkSecond(s.scene));
    saved = s.Save("saved.dv3");
    firstFolder = s.folder.Path();
  }
  FileScene s;
  s.Fixture("joints_bend_two.dv3");
  for (size_t at; (at = saved.find(firstFolder)) != std::string::npos;)
    saved.replace(at, firstFolder.size(), s.folder.Path());
  ASSERT_EQ(s.Read(saved, "saved.dv3"), 0);
  SCOPED_TRACE("read back");
  checkSecond(s.scene);
}

// Both chests, of eight vertices each, have joints with bulge maps on both
// sides, each value its own. Setup mode on the first figure shows its chest
// as a bone of five vertices; every map keeps its eight values through the
// mode and comes back whole on the chest's mesh at its end, rather than cut
// to the bone's five. The second figure's maps are not touched.
TEST(JointsTwoFigures, BulgeMapsKeepTheirValuesThroughSetupMode) {
  FileScene s;
  std::string text = s.Fixture("joints_bend_two.dv3");
  for (size_t at; (at = text.find("figure_bend.obj")) != std::string::npos;) text.replace(at, 15, "figure_bend_fine.obj");
  ASSERT_TRUE(testsupport::WriteBytes(s.folder.Path() + "/figure_bend_fine.obj",
                                      testsupport::ReadBytes(kData + "figure_bend_fine.obj")));
  ASSERT_EQ(s.Read(text), 0);
  std::vector<float> values[2][2];
  for (int f = 0; f < 2; ++f) {
    const std::string chest = "chest:" + std::to_string(f + 1);
    DEJointParm* j = JointOf(s.scene, chest.c_str(), "jointx");
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(j->NumWeights(), 8) << chest;
    for (int side = 0; side < 2; ++side) {
      j->CreateBulgeWeightMap(side, false);
      ASSERT_NE(j->BulgeWeightMap(side), nullptr) << chest;
      for (int i = 0; i < 8; ++i) values[f][side].push_back(0.01f * (100 * f + 10 * side + i + 1));
      j->BulgeWeightMap(side)->SetValues(values[f][side].data(), 8);
    }
  }
  auto expectMaps = [&](const char* when) {
    for (int f = 0; f < 2; ++f) {
      const std::string chest = "chest:" + std::to_string(f + 1);
      DEActor3D* a = s.scene.GetActorByExtactInternalName(chest.c_str());
      ASSERT_NE(a, nullptr);
      for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(std::string(when) + " " + chest + (side ? " right" : " left"));
        DEWeightMap* m = a->GetWeightMapByName(side ? "bulgeRight_jointx" : "bulgeLeft_jointx");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(JointOf(s.scene, chest.c_str(), "jointx")->BulgeWeightMap(side), m);
        ASSERT_EQ(m->NumValues(), 8);
        for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(m->Values()[i], values[f][side][i]) << "vertex " << i;
      }
    }
  };
  DEActor3D* first = s.scene.GetActorByExtactInternalName("chest:1");
  DEScene::SetCurrentFigure(first->Figure());
  ASSERT_EQ(s.scene.BeginSetupMode(0, false), 0);
  ASSERT_NE(first->Geom(), nullptr);
  EXPECT_EQ(first->Geom()->numbVerts, 5) << "the chest shows as a bone";
  ASSERT_NO_FATAL_FAILURE(expectMaps("in the mode"));
  ASSERT_EQ(s.scene.EndSetupMode(1), 0);
  ASSERT_NE(first->Geom(), nullptr);
  EXPECT_EQ(first->Geom()->numbVerts, 8);
  expectMaps("after the mode");
}
