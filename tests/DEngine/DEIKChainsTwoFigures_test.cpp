// Two figures whose parts share names (each a hip with two legs of thigh,
// shin and foot), set apart, each with a chain per leg of its own: the left
// chain on, its foot keyed to move, the right one off, its foot keyed to
// move as well (which its chain being off holds back). Each chain bends its
// own leg to its own foot, the other figure's legs stay as they were, and
// the scene saves, reads back and saves again alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "DEActor3D.h"
#include "DEActorDeletionUndoData.h"
#include "DEFigure.h"
#include "DEFigureDeletionUndoData.h"
#include "DEInkyChain.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "FileScene.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

std::string LegsText() { return testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/ik_legs_two.dv3"); }

VERTEX World(const float* p, const float m[4][4]) {
  return VERTEX{p[0] * m[0][0] + p[1] * m[1][0] + p[2] * m[2][0] + m[3][0],
                p[0] * m[0][1] + p[1] * m[1][1] + p[2] * m[2][1] + m[3][1],
                p[0] * m[0][2] + p[1] * m[1][2] + p[2] * m[2][2] + m[3][2]};
}

float Dist(const VERTEX& a, const VERTEX& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// One leg of the fixture: the figure (by its place in the scene), the side,
// its chain, whether the chain is on, where the foot stands at rest, and
// where its keys put it at frame 4, the last key.
struct Leg {
  long figure;
  const char* side;
  const char* chain;
  bool on;
  VERTEX rest;
  VERTEX keyed;
};
const Leg kLegs[] = {
    {0, "l", "LeftLegIK", true, {0.2f, 0, 0}, {0.3f, 0.3f, 0}},
    {0, "r", "RightLegIK", false, {-0.2f, 0, 0}, {-0.2f, 0, 0}},
    {1, "l", "LeftLegIK", true, {3.2f, 0, 0}, {3.05f, 0.4f, 0}},
    {1, "r", "RightLegIK", false, {2.8f, 0, 0}, {2.8f, 0, 0}},
};

DEActor3D* PartOf(DEScene& scene, const Leg& leg, const char* base) {
  DEFigure* f = scene.FigureAt(leg.figure);
  if (!f) return nullptr;
  const std::string name = std::string(leg.side) + base + ":" + std::to_string(f->FigureNumber());
  return f->FindBodyPartByInternalName(name.c_str());
}

void PoseAt(DEScene& scene, int frame) {
  scene.fMovie->SetCurrentFrame(static_cast<float>(frame), false, false, true);
  scene.RecomputeSceneTransforms();
}

// The world place of a leg's end (its shin's end point) and of its foot.
struct LegPlace {
  VERTEX end, foot;
};
LegPlace PlaceOf(DEScene& scene, const Leg& leg) {
  DEActor3D* shin = PartOf(scene, leg, "Shin");
  DEActor3D* foot = PartOf(scene, leg, "Foot");
  if (!shin || !foot) return LegPlace{{NAN, NAN, NAN}, {NAN, NAN, NAN}};
  return LegPlace{World(shin->EndPoint(), shin->fWorldMat), World(foot->Origin(), foot->fWorldMat)};
}

// Each figure holds its two chains, made of its own thigh and shin, with
// its own foot as the goal, switched as the fixture has them.
void ExpectOwnChains(DEScene& scene, const char* when, const char* left = "LeftLegIK",
                     const char* right = "RightLegIK") {
  ASSERT_EQ(scene.NumFigures(), 2) << when;
  for (const Leg& leg : kLegs) {
    DEFigure* f = scene.FigureAt(leg.figure);
    ASSERT_NE(f, nullptr) << when;
    EXPECT_EQ(f->NumInkyChains(), 2) << when << ": figure " << leg.figure;
    DEInkyChain* chain = f->GetInkyChainByInternalName(*leg.side == 'l' ? left : right);
    ASSERT_NE(chain, nullptr) << when << ": figure " << leg.figure << " " << leg.chain;
    const std::string what = std::string(when) + ": figure " + std::to_string(leg.figure) + " " + leg.chain;
    EXPECT_EQ(chain->GetOnOff(), leg.on) << what;
    ASSERT_EQ(chain->GetNumberLinks(), 2) << what;
    EXPECT_EQ(chain->GetLinkData(0), PartOf(scene, leg, "Thigh")) << what;
    EXPECT_EQ(chain->GetLinkData(1), PartOf(scene, leg, "Shin")) << what;
    EXPECT_EQ(chain->GetGoalData(), PartOf(scene, leg, "Foot")) << what;
    DEActor3D* foot = PartOf(scene, leg, "Foot");
    ASSERT_NE(foot, nullptr) << what;
    EXPECT_EQ(foot->GoalChain(), chain) << what;
    EXPECT_EQ(foot->Parent(), leg.on ? f->RootActor() : PartOf(scene, leg, "Shin")) << what;
  }
}

// At the first frame every leg hangs straight down to its foot; at the
// last key the legs whose chains are on end on their feet, keyed apart;
// at frame 3, between keys, each such leg still ends on its own foot, which
// stands between its rest and its last key. The legs whose chains are off
// stay straight at every frame, their feet on them.
void ExpectLegs(DEScene& scene, const char* when) {
  for (int frame : {0, 3, 4}) {
    PoseAt(scene, frame);
    for (const Leg& leg : kLegs) {
      const LegPlace p = PlaceOf(scene, leg);
      const std::string what = std::string(when) + ", frame " + std::to_string(frame) + ": figure " +
                               std::to_string(leg.figure) + " " + leg.chain;
      EXPECT_LT(Dist(p.end, p.foot), 0.003f) << what << " ends off its foot";
      if (!leg.on || frame == 0) {
        EXPECT_LT(Dist(p.foot, leg.rest), 0.003f) << what;
      } else if (frame == 4) {
        EXPECT_LT(Dist(p.foot, leg.keyed), 0.003f) << what;
      } else {
        EXPECT_GT(std::fabs(p.foot.x - leg.rest.x), 0.01f) << what;
        EXPECT_LT(std::fabs(p.foot.x - leg.rest.x), std::fabs(leg.keyed.x - leg.rest.x)) << what;
        EXPECT_GT(p.foot.y, 0.01f) << what;
        EXPECT_LT(p.foot.y, leg.keyed.y) << what;
      }
    }
  }
}

TEST(IKChainsTwoFigures, EachChainBendsItsOwnLegAndTheSceneSavesAlike) {
  FileScene first;
  ASSERT_EQ(first.Read(LegsText()), 0);
  ExpectOwnChains(first.scene, "as read");
  ExpectLegs(first.scene, "as read");
  // Saved at a frame that is no key.
  PoseAt(first.scene, 2);
  const std::string saved = first.Save("saved.dv3");
  FileScene again;
  ASSERT_EQ(again.Read(saved, "again.dv3"), 0);
  ExpectOwnChains(again.scene, "read back");
  ExpectLegs(again.scene, "read back");
  PoseAt(again.scene, 2);
  EXPECT_EQ(FirstDifference(saved, again.Save("resaved.dv3")), "");
}

// The second figure's chains come without names. Each is a chain of its
// own, under a name of its own, and stays so through a save and a read:
// the saved file names them apart, so the second is not read back into the
// first, with its links added to the first one's and its switch taken.
TEST(IKChainsTwoFigures, ChainsReadWithoutNamesStayApartThroughASave) {
  std::string text = LegsText();
  const size_t second = text.find("root hip:2");
  ASSERT_NE(second, std::string::npos);
  for (const char* named : {"inkyChain LeftLegIK\n", "inkyChain RightLegIK\n"}) {
    const size_t at = text.find(named, second);
    ASSERT_NE(at, std::string::npos) << named;
    text.replace(at, strlen(named), "inkyChain\n");
  }
  FileScene first;
  ASSERT_EQ(first.Read(text), 0);
  DEFigure* f = first.scene.FigureAt(1);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->NumInkyChains(), 2);
  const std::string left = f->GetInkyChain(0)->InternalName();
  const std::string right = f->GetInkyChain(1)->InternalName();
  EXPECT_EQ(left, "inkyWithNoName");
  EXPECT_NE(left, right) << "two chains without names take names of their own";
  // The first figure's chains keep their names.
  EXPECT_NE(first.scene.FigureAt(0)->GetInkyChainByInternalName("LeftLegIK"), nullptr);
  ExpectLegs(first.scene, "as read");

  PoseAt(first.scene, 2);
  const std::string saved = first.Save("saved.dv3");
  FileScene again;
  ASSERT_EQ(again.Read(saved, "again.dv3"), 0);
  ASSERT_EQ(again.scene.NumFigures(), 2);
  DEFigure* g = again.scene.FigureAt(1);
  ASSERT_EQ(g->NumInkyChains(), 2) << "no chain is read into another";
  EXPECT_STREQ(g->GetInkyChain(0)->InternalName(), left.c_str());
  EXPECT_STREQ(g->GetInkyChain(1)->InternalName(), right.c_str());
  for (long c = 0; c < 2; ++c) {
    DEInkyChain* chain = g->GetInkyChain(c);
    const Leg& leg = kLegs[2 + c];
    EXPECT_EQ(chain->GetOnOff(), leg.on) << chain->InternalName();
    ASSERT_EQ(chain->GetNumberLinks(), 2) << chain->InternalName();
    EXPECT_EQ(chain->GetLinkData(0), PartOf(again.scene, leg, "Thigh")) << chain->InternalName();
    EXPECT_EQ(chain->GetGoalData(), PartOf(again.scene, leg, "Foot")) << chain->InternalName();
  }
  ExpectLegs(again.scene, "read back");
  PoseAt(again.scene, 2);
  EXPECT_EQ(FirstDifference(saved, again.Save("resaved.dv3")), "");
}

// The second figure's right chain block bears the left one's name, so it
// is read into the left chain, whose goal becomes the right foot. The left
// foot is then the goal of no chain: it moves by its own keys, as any body
// part does, instead of having them held back as the goal of a chain that
// is off; the first figure's legs are as ever, and the scene saves alike.
TEST(IKChainsTwoFigures, AFootThatASecondBlockOfItsChainsNameReplacesAsGoalIsAGoalNoMore) {
  std::string text = LegsText();
  const size_t second = text.find("root hip:2");
  ASSERT_NE(second, std::string::npos);
  const std::string right = "inkyChain RightLegIK\n";
  const size_t at = text.find(right, second);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, right.size(), "inkyChain LeftLegIK\n");
  FileScene first;
  ASSERT_EQ(first.Read(text), 0);
  ASSERT_EQ(first.scene.NumFigures(), 2);
  DEFigure* f = first.scene.FigureAt(1);
  ASSERT_EQ(f->NumInkyChains(), 1);
  DEInkyChain* chain = f->GetInkyChain(0);
  DEActor3D* leftFoot = PartOf(first.scene, kLegs[2], "Foot");
  DEActor3D* rightFoot = PartOf(first.scene, kLegs[3], "Foot");
  ASSERT_TRUE(leftFoot && rightFoot);
  EXPECT_EQ(chain->GetGoalData(), rightFoot);
  EXPECT_EQ(rightFoot->GoalChain(), chain);
  auto expectFree = [&](FileScene& s, const char* when) {
    DEActor3D* foot = PartOf(s.scene, kLegs[2], "Foot");
    ASSERT_NE(foot, nullptr) << when;
    EXPECT_EQ(foot->GoalChain(), nullptr) << when;
    EXPECT_FALSE(foot->IKGoal()) << when;
    // The foot hangs from the hip, as its block says, and its keys move it.
    PoseAt(s.scene, 4);
    EXPECT_LT(Dist(PlaceOf(s.scene, kLegs[2]).foot, kLegs[2].keyed), 0.003f) << when;
    for (int frame : {0, 4}) {
      PoseAt(s.scene, frame);
      for (int i : {0, 1}) {
        const LegPlace p = PlaceOf(s.scene, kLegs[i]);
        const VERTEX& want = frame == 4 && kLegs[i].on ? kLegs[i].keyed : kLegs[i].rest;
        EXPECT_LT(Dist(p.foot, want), 0.003f) << when << ", frame " << frame << ": first figure " << kLegs[i].chain;
        EXPECT_LT(Dist(p.end, want), 0.003f) << when << ", frame " << frame << ": first figure " << kLegs[i].chain;
      }
    }
  };
  expectFree(first, "as read");
  PoseAt(first.scene, 2);
  const std::string saved = first.Save("saved.dv3");
  FileScene again;
  ASSERT_EQ(again.Read(saved, "again.dv3"), 0);
  expectFree(again, "read back");
  PoseAt(again.scene, 2);
  EXPECT_EQ(FirstDifference(saved, again.Save("resaved.dv3")), "");
}

// Switched at frame 2, between keys: the second figure's left chain off
// keeps its leg at its feet's key frames as the chain bent it, and the first
// figure's right chain on keeps its leg straight; the legs of the other
// figure are not touched, and the scene stays at frame 2.
TEST(IKChainsTwoFigures, SwitchingOneFiguresChainsLeavesTheOtherFigureAsItWas) {
  FileScene s;
  ASSERT_EQ(s.Read(LegsText()), 0);
  LegPlace before[5][4];
  for (int frame = 0; frame < 5; ++frame) {
    PoseAt(s.scene, frame);
    for (int i = 0; i < 4; ++i) before[frame][i] = PlaceOf(s.scene, kLegs[i]);
  }
  PoseAt(s.scene, 2);
  DEFigure* one = s.scene.FigureAt(0);
  DEFigure* two = s.scene.FigureAt(1);
  two->DeactivateInkyChain(two->GetInkyChainByInternalName("LeftLegIK"), false, true, 0);
  EXPECT_FLOAT_EQ(s.scene.fMovie->GetCurrentFrame(), 2.0f);
  one->ActivateInkyChain(one->GetInkyChainByInternalName("RightLegIK"), false);
  EXPECT_FLOAT_EQ(s.scene.fMovie->GetCurrentFrame(), 2.0f);
  EXPECT_FALSE(two->GetInkyChainByInternalName("LeftLegIK")->GetOnOff());
  EXPECT_TRUE(one->GetInkyChainByInternalName("RightLegIK")->GetOnOff());
  EXPECT_EQ(PartOf(s.scene, kLegs[2], "Foot")->Parent(), PartOf(s.scene, kLegs[2], "Shin"));
  EXPECT_EQ(PartOf(s.scene, kLegs[1], "Foot")->Parent(), one->RootActor());
  for (int frame = 0; frame < 5; ++frame) {
    PoseAt(s.scene, frame);
    for (int i = 0; i < 4; ++i) {
      // The switched-off leg is baked at its keys only; between them its
      // turns interpolate.
      if (i == 2 && frame != 0 && frame != 4) continue;
      const LegPlace now = PlaceOf(s.scene, kLegs[i]);
      const std::string what = "frame " + std::to_string(frame) + ": figure " + std::to_string(kLegs[i].figure) +
                               " " + kLegs[i].chain;
      EXPECT_LT(Dist(now.end, before[frame][i].end), 0.003f) << what;
      EXPECT_LT(Dist(now.foot, before[frame][i].foot), 0.003f) << what;
    }
  }
}

// The first figure's left foot, the goal of its chain, pushed out of any
// reach (past the limit its translation channel keeps, or to NaN): the
// solve ends, the leg's parts keep finite places (stretched towards the
// goal when it has a place, as their own channels put them when it has
// none), and the other figure's legs stand as before.
TEST(IKChainsTwoFigures, AGoalOutOfAnyReachLeavesFiniteLegsAndTheOtherFigureAsItWas) {
  const struct {
    const char* what;
    float x;
    bool stretched;
  } kCases[] = {{"far", 1e30f, true}, {"infinite", INFINITY, true}, {"minus infinite", -INFINITY, true},
                {"no number", NAN, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    FileScene s;
    ASSERT_EQ(s.Read(LegsText()), 0);
    PoseAt(s.scene, 2);
    LegPlace before[4];
    for (int i = 0; i < 4; ++i) before[i] = PlaceOf(s.scene, kLegs[i]);
    DEActor3D* foot = PartOf(s.scene, kLegs[0], "Foot");
    DEActor3D* thigh = PartOf(s.scene, kLegs[0], "Thigh");
    DEActor3D* shin = PartOf(s.scene, kLegs[0], "Shin");
    ASSERT_TRUE(foot && thigh && shin);
    DEParm* x = foot->FindParmByInternalName("xtran");
    ASSERT_NE(x, nullptr);
    x->SetValue(c.x);
    s.scene.MarkChanged();
    s.scene.RecomputeSceneTransforms();
    for (DEActor3D* a : {thigh, shin})
      for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) ASSERT_TRUE(std::isfinite(a->fWorldMat[r][k])) << a->GetInternalName();
    const VERTEX hip = World(thigh->Origin(), thigh->fWorldMat);
    const VERTEX end = World(shin->EndPoint(), shin->fWorldMat);
    if (c.stretched) {
      // Both bones, half a unit each, laid out towards the goal.
      EXPECT_NEAR(Dist(hip, end), 1.0f, 0.01f);
      EXPECT_NEAR(std::fabs(end.x - hip.x), 1.0f, 0.01f);
      EXPECT_EQ(end.x > hip.x, c.x > 0);
    } else {
      // Unturned: straight down, as the leg's channels hold it.
      EXPECT_LT(Dist(end, VERTEX{hip.x, hip.y - 1.0f, hip.z}), 0.003f);
    }
    for (int i = 1; i < 4; ++i) {
      const LegPlace now = PlaceOf(s.scene, kLegs[i]);
      EXPECT_LT(Dist(now.end, before[i].end), 0.003f) << "figure " << kLegs[i].figure << " " << kLegs[i].chain;
      EXPECT_LT(Dist(now.foot, before[i].foot), 0.003f) << "figure " << kLegs[i].figure << " " << kLegs[i].chain;
    }
  }
}

// Either figure deleted and the deletion undone: the figure that stays
// poses its own legs meanwhile, and the one that comes back has its chains
// on its own parts again, beside the other's; the scene then saves alike.
TEST(IKChainsTwoFigures, DeletingEitherFigureAndUndoingItKeepsBothFiguresChains) {
  testsupport::TempFolderAsTmpdir privateTemp;
  FileScene s;
  ASSERT_EQ(s.Read(LegsText()), 0);
  PoseAt(s.scene, 2);
  for (long doomed : {0L, 1L}) {
    const std::string when = "figure " + std::to_string(doomed);
    DEFigureDeletionUndoData record(s.scene.FigureAt(doomed));
    record.RememberFigure(true);
    record.DeleteFigure(true);
    ASSERT_EQ(s.scene.NumFigures(), 1) << when;
    DEFigure* stays = s.scene.FigureAt(0);
    ASSERT_EQ(stays->NumInkyChains(), 2) << when;
    const Leg& on = kLegs[doomed == 0 ? 2 : 0];
    PoseAt(s.scene, 4);
    DEActor3D* shin = stays->GetInkyChainByInternalName("LeftLegIK")
                          ? static_cast<DEActor3D*>(stays->GetInkyChainByInternalName("LeftLegIK")->GetLinkData(1))
                          : nullptr;
    ASSERT_NE(shin, nullptr) << when;
    EXPECT_LT(Dist(World(shin->EndPoint(), shin->fWorldMat), on.keyed), 0.003f) << when << " deleted";
    record.RestoreDeletedFigure();
    ExpectOwnChains(s.scene, (when + " restored").c_str());
    ExpectLegs(s.scene, (when + " restored").c_str());
    PoseAt(s.scene, 2);
  }
  const std::string saved = s.Save("saved.dv3");
  FileScene again;
  ASSERT_EQ(again.Read(saved, "again.dv3"), 0);
  ExpectOwnChains(again.scene, "read back");
  PoseAt(again.scene, 2);
  EXPECT_EQ(FirstDifference(saved, again.Save("resaved.dv3")), "");
}

// A skin-weights or bone-map block that goes wrong part way (a count below
// zero, fewer lists or entries than it declares, a weight cut off by the
// block's end) is left at its closing brace: the figure block it stands in
// goes on with the figure's parts, chains and keywords after it, and the
// other figure is read as well. Before, what was left of the damaged block
// was read as the figure's own lines: its braces ended the figure block
// early and the figure came without its hierarchy and chains, and the
// second figure was lost, with the read reported as a success.
TEST(IKChainsTwoFigures, ADamagedSkinOrBoneBlockLeavesTheRestOfTheFigureBlockRead) {
  const struct {
    const char* what;
    const char* block;
  } kBlocks[] = {
      {"weights for fewer vertices than declared",
       "\tskinWeights\n\t\t{\n\t\tnumbVerts 3\n\t\tvertexWeights\n\t\t\t{\n\t\t\t1 0 1\n\t\t\t}\n\t\t}\n"},
      {"a vertex count below zero",
       "\tskinWeights\n\t\t{\n\t\tnumbVerts -4\n\t\tvertexWeights\n\t\t\t{\n\t\t\t1 0 1\n\t\t\t}\n\t\t}\n"},
      {"a pair count below zero",
       "\tskinWeights\n\t\t{\n\t\tnumbVerts 2\n\t\tvertexWeights\n\t\t\t{\n\t\t\t-1 0 1\n\t\t\t1 0 1\n\t\t\t}\n\t\t}\n"},
      {"a weight cut off by the block's end",
       "\tskinWeights\n\t\t{\n\t\tnumbVerts 1\n\t\tvertexWeights\n\t\t\t{\n\t\t\t2 0 0.5 1\n\t\t\t}\n\t\t}\n"},
      {"a misspelt list keyword",
       "\tskinWeights\n\t\t{\n\t\tnumbVerts 1\n\t\tweights\n\t\t\t{\n\t\t\t1 0 1\n\t\t\t}\n\t\t}\n"},
      {"bones for fewer entries than declared",
       "\tboneIndexMap\n\t\t{\n\t\tnumBones 3\n\t\tbonemap\n\t\t\t{\n\t\t\t0 hip:1\n\t\t\t}\n\t\t}\n"},
      {"a bone count below zero",
       "\tboneIndexMap\n\t\t{\n\t\tnumBones -1\n\t\tbonemap\n\t\t\t{\n\t\t\t0 hip:1\n\t\t\t}\n\t\t}\n"},
  };
  for (const char* root : {"\troot hip:1\n", "\troot hip:2\n"}) {
    for (const auto& b : kBlocks) {
      const std::string what = std::string(b.what) + " in the figure of " + (root + 6);
      std::string text = LegsText();
      const size_t at = text.find(root);
      ASSERT_NE(at, std::string::npos) << root;
      text.insert(at + strlen(root), b.block);
      FileScene first;
      ASSERT_EQ(first.Read(text), 0) << what;
      ASSERT_NO_FATAL_FAILURE(ExpectOwnChains(first.scene, what.c_str()));
      for (long f = 0; f < 2; ++f)
        for (const char* name : {"lShin", "rShin"}) {
          DEFigure* figure = first.scene.FigureAt(f);
          const std::string shin = std::string(name) + ":" + std::to_string(figure->FigureNumber());
          const std::string thigh = std::string(name[0] == 'l' ? "lThigh" : "rThigh") + ":" +
                                    std::to_string(figure->FigureNumber());
          DEActor3D* part = figure->FindBodyPartByInternalName(shin.c_str());
          ASSERT_NE(part, nullptr) << what << ": " << shin;
          EXPECT_EQ(part->Parent(), figure->FindBodyPartByInternalName(thigh.c_str())) << what << ": " << shin;
        }
      ExpectLegs(first.scene, what.c_str());
    }
  }
}

}  // namespace

namespace {

// A prop standing in for a foot as a chain's goal: a small quad at the
// foot's place, hung from the part the foot hangs from, with the foot's two
// parents and keys of its own. Or a prop on a shin as the chain's last link,
// ahead of the foot that stays the goal (no IK parents then).
struct GoalProp {
  const char* name;
  long leg;  // in kLegs
  bool link;
  const char* parent;
  const char* ikParent;
  const char* nonInkyParent;
  float keyX, keyY;
};
const GoalProp kGoalProps[] = {
    {"skate", 2, false, "hip:2", "hip:2", "lShin:2", -0.1f, 0.35f},
    {"sled", 1, false, "rShin:1", "hip:1", "rShin:1", 0.2f, 0.2f},
    {"strap", 0, true, "lShin:1", nullptr, nullptr, 0.0f, 0.0f},
};

std::string GoalPropBlock(const GoalProp& g, const std::string& mesh) {
  const Leg& leg = kLegs[g.leg];
  std::string keys;
  const char* axes[] = {"X", "Y"};
  const float values[] = {g.keyX, g.keyY};
  for (int k = 0; k < 2; ++k)
    keys += std::string("\t\ttranslate") + axes[k] + " " + static_cast<char>('x' + k) + "Tran\n\t\t\t{\n\t\t\tname " +
            static_cast<char>('x' + k) + "Tran\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 0\n\t\t\t\tk 4 " +
            std::to_string(values[k]) + "\n\t\t\t\t}\n\t\t\t}\n";
  return std::string("prop ") + g.name + "\n\t{\n\tname " + g.name + "\n\ton\n\tobjFileGeom 0 0 " + mesh +
         "\n\t}\nprop " + g.name + "\n\t{\n\tname " + g.name + "\n\ton\n\torigin " + std::to_string(leg.rest.x) +
         " 0 0\n\tparent " + g.parent +
         (g.link ? std::string() : std::string("\n\tinkyParent ") + g.ikParent + "\n\tnonInkyParent " + g.nonInkyParent) +
         "\n\tchannels\n\t\t{\n" + keys + "\t\t}\n\t}\n";
}

// The world places of the four legs' ends at frames 0, 2 and 4.
struct Poses {
  VERTEX end[3][4];
};
Poses PosesOf(DEScene& scene) {
  Poses p;
  for (int f = 0; f < 3; ++f) {
    PoseAt(scene, 2 * f);
    for (int i = 0; i < 4; ++i) p.end[f][i] = PlaceOf(scene, kLegs[i]).end;
  }
  return p;
}

// Two props, each the goal of a chain of its own figure (one chain on, one
// off), and a third the last link of a chain. Deleting any of them and
// undoing the deletion gives its chain back as it was: the links, the prop
// as the goal with both its parents, and the last link, which took the
// goal's place meanwhile, back under its own parent; or the prop as the last
// link again. Every leg then poses as before, and the scene saves alike.
TEST(IKChainsTwoFigures, APropDeletedAndBroughtBackTakesItsPlaceInItsChainAgain) {
  testsupport::TempFolderAsTmpdir privateTemp;
  for (const GoalProp& g : kGoalProps) {
    FileScene s;
    const std::string mesh = s.folder.File("quad.obj");
    ASSERT_TRUE(testsupport::WriteBytes(mesh, "v 0 0 0\nv 0.1 0 0\nv 0.1 0.1 0\nv 0 0.1 0\nf 1 2 3 4\n"));
    std::string text = LegsText();
    for (const GoalProp& prop : kGoalProps) {
      const Leg& leg = kLegs[prop.leg];
      const std::string root = "root hip:" + std::to_string(leg.figure + 1);
      const std::string goal = std::string("goal ") + leg.side + "Foot:" + std::to_string(leg.figure + 1) + "\n";
      const size_t at = text.find(goal, text.find(root));
      ASSERT_NE(at, std::string::npos) << goal;
      text.replace(at, goal.size(),
                   prop.link ? std::string("addLink ") + prop.name + "\n\t\t" + goal
                             : std::string("goal ") + prop.name + "\n");
      // Ahead of its figure's block, as a saved scene holds its props.
      const std::string hip = "actor hip:" + std::to_string(leg.figure + 1) + "\n";
      text.insert(text.find("figure\n\t{", text.find(hip)), GoalPropBlock(prop, mesh));
    }
    ASSERT_EQ(s.Read(text), 0);
    const Leg& leg = kLegs[g.leg];
    DEFigure* figure = s.scene.FigureAt(leg.figure);
    DEInkyChain* chain = figure->GetInkyChainByInternalName(leg.chain);
    DEActor3D* prop = s.scene.GetActorByExtactInternalName(g.name);
    ASSERT_TRUE(chain && prop) << g.name;
    DEActor3D* foot = PartOf(s.scene, leg, "Foot");
    ASSERT_EQ(chain->GetGoalData(), g.link ? foot : prop) << g.name;
    ASSERT_EQ(chain->GetNumberLinks(), g.link ? 3 : 2) << g.name;
    const Poses before = PosesOf(s.scene);
    // The goal prop of the chain that is on moves its leg.
    if (leg.on) {
      EXPECT_GT(Dist(before.end[2][g.leg], leg.rest), 0.1f) << g.name;
    }
    PoseAt(s.scene, 2);

    DEActorDeletionUndoData record(prop);
    record.Remember(false);
    record.DeleteActor(true, false);
    ASSERT_EQ(s.scene.GetActorByExtactInternalName(g.name), nullptr) << g.name;
    ASSERT_NE(chain->GetGoalData(), nullptr) << g.name << ": the shin takes the goal's place";
    ASSERT_EQ(chain->GetNumberLinks(), g.link ? 2 : 1) << g.name;
    record.RestoreDeletedActor();

    prop = s.scene.GetActorByExtactInternalName(g.name);
    ASSERT_NE(prop, nullptr) << g.name;
    DEActor3D* thigh = PartOf(s.scene, leg, "Thigh");
    DEActor3D* shin = PartOf(s.scene, leg, "Shin");
    if (g.link) {
      EXPECT_EQ(chain->GetGoalData(), foot) << g.name;
      ASSERT_EQ(chain->GetNumberLinks(), 3) << g.name;
      EXPECT_EQ(chain->GetLinkData(2), prop) << g.name;
      EXPECT_EQ(prop->IKChain(), chain) << g.name;
    } else {
      EXPECT_EQ(chain->GetGoalData(), prop) << g.name;
      EXPECT_EQ(prop->GoalChain(), chain) << g.name;
      EXPECT_TRUE(prop->IKGoal()) << g.name;
      EXPECT_EQ(prop->IKParent(), s.scene.GetActorByExtactInternalName(g.ikParent)) << g.name;
      EXPECT_EQ(prop->NonInkyParent(), s.scene.GetActorByExtactInternalName(g.nonInkyParent)) << g.name;
      ASSERT_EQ(chain->GetNumberLinks(), 2) << g.name;
    }
    EXPECT_EQ(chain->GetLinkData(0), thigh) << g.name;
    EXPECT_EQ(chain->GetLinkData(1), shin) << g.name;
    EXPECT_EQ(shin->IKChain(), chain) << g.name;
    EXPECT_EQ(shin->GoalChain(), nullptr) << g.name;
    EXPECT_FALSE(shin->IKGoal()) << g.name;
    EXPECT_EQ(shin->Parent(), thigh) << g.name;
    const Poses after = PosesOf(s.scene);
    for (int f = 0; f < 3; ++f)
      for (int i = 0; i < 4; ++i)
        EXPECT_LT(Dist(after.end[f][i], before.end[f][i]), 0.003f)
            << g.name << ", frame " << 2 * f << ": figure " << kLegs[i].figure << " " << kLegs[i].chain;

    PoseAt(s.scene, 2);
    const std::string saved = s.Save("saved.dv3");
    FileScene again;
    ASSERT_EQ(again.Read(saved, "again.dv3"), 0);
    DEInkyChain* read = again.scene.FigureAt(leg.figure)->GetInkyChainByInternalName(leg.chain);
    ASSERT_NE(read, nullptr) << g.name;
    DEActor3D* readProp = again.scene.GetActorByExtactInternalName(g.name);
    EXPECT_EQ(g.link ? read->GetLinkData(2) : read->GetGoalData(), readProp) << g.name;
    EXPECT_EQ(read->GetNumberLinks(), g.link ? 3 : 2) << g.name;
    PoseAt(again.scene, 2);
    EXPECT_EQ(FirstDifference(saved, again.Save("resaved.dv3")), "") << g.name;
  }
}

}  // namespace
