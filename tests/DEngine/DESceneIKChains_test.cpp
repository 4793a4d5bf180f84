// IK chains kept in scene files: a goal's two parents survive a save and a
// read, and a chain read as switched on is solved when the scene is posed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "BSFile.h"
#include "DEActor3D.h"
#include "DEBVHData.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEInkyChain.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "FileScene.h"
#include "TestFiles.h"

namespace {

const std::string kFixture = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/ik_arms/";

struct Reading {
  FileScene s;
  DEFigure* figure = nullptr;
  DEActor3D* Part(const char* name) { return figure ? figure->FindBodyPartByInternalName(name) : nullptr; }
  // Reads the fixture with its geometry beside it, named by its whole path
  // as the reader here takes it.
  int ReadFixture() {
    const std::string obj = s.folder.File("figure.obj");
    EXPECT_TRUE(testsupport::WriteBytes(obj, testsupport::ReadBytes(kFixture + "figure.obj"))) << obj;
    std::string text = testsupport::ReadBytes(kFixture + "ik_arms.dv3");
    const std::string named = "figureResFile figure.obj\n";
    const size_t at = text.find(named);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.replace(at, named.size(), "figureResFile " + obj + "\n");
    return Read(text, s.folder);
  }
  // Reads scene text as a file of the folder given.
  int Read(const std::string& text, const testsupport::TempFolder& folder) {
    const int result = ReadSceneText(s.scene, folder, text, "read.dv3");
    figure = s.scene.CurrentFigure();
    return result;
  }
  // The world place of a body part's end point at a frame (counted from 0).
  VERTEX EndAt(const char* name, int frame) {
    s.scene.fMovie->SetCurrentFrame(static_cast<float>(frame), false, false, true);
    s.scene.RecomputeSceneTransforms();
    DEActor3D* a = Part(name);
    if (!a) return VERTEX{NAN, NAN, NAN};
    const float* p = a->EndPoint();
    const auto& m = a->fWorldMat;
    return VERTEX{p[0] * m[0][0] + p[1] * m[1][0] + p[2] * m[2][0] + m[3][0],
                  p[0] * m[0][1] + p[1] * m[1][1] + p[2] * m[2][1] + m[3][1],
                  p[0] * m[0][2] + p[1] * m[1][2] + p[2] * m[2][2] + m[3][2]};
  }
};

// What a goal hangs from, by side: the hand, its IK and non-IK parents and
// its current parent in the fixture, where the right chain is on and the
// left one off.
struct Goal {
  const char* hand;
  const char* forearm;
  const char* chain;
  const char* parentNow;
  bool on;
};
const Goal kGoals[] = {
    {"rHand:1", "rForeArm:1", "RightArmIK", "hip:1", true},
    {"lHand:1", "lForeArm:1", "LeftArmIK", "lForeArm:1", false},
};

void ExpectGoals(Reading& r, const char* when) {
  ASSERT_NE(r.figure, nullptr) << when;
  DEActor3D* hip = r.Part("hip:1");
  ASSERT_NE(hip, nullptr) << when;
  for (const Goal& g : kGoals) {
    DEActor3D* hand = r.Part(g.hand);
    DEInkyChain* chain = r.figure->GetInkyChainByInternalName(g.chain);
    ASSERT_TRUE(hand && chain) << when << ": " << g.hand;
    EXPECT_EQ(chain->GetGoalData(), hand) << when << ": " << g.chain;
    EXPECT_EQ(chain->GetOnOff(), g.on) << when << ": " << g.chain;
    EXPECT_EQ(hand->IKParent(), hip) << when << ": " << g.hand << " keeps the figure's root as its IK parent";
    EXPECT_EQ(hand->NonInkyParent(), r.Part(g.forearm)) << when << ": " << g.hand;
    EXPECT_EQ(hand->Parent(), r.Part(g.parentNow)) << when << ": " << g.hand;
  }
  // At frame 3 the right hand is keyed to (0.8, 0.6): the right chain
  // bends the arm so that the forearm ends there. The left hand is keyed
  // too, but its chain is off: its arm stays along y = 0.2.
  const VERTEX right = r.EndAt("rForeArm:1", 2);
  EXPECT_NEAR(right.x, 0.8, 0.005) << when;
  EXPECT_NEAR(right.y, 0.6, 0.005) << when;
  const VERTEX left = r.EndAt("lForeArm:1", 2);
  EXPECT_NEAR(left.x, -1.0, 1e-4) << when;
  EXPECT_NEAR(left.y, 0.2, 1e-4) << when;
  // Back at the first frame the right arm is straight again.
  const VERTEX rest = r.EndAt("rForeArm:1", 0);
  EXPECT_NEAR(rest.x, 1.0, 0.005) << when;
  EXPECT_NEAR(rest.y, 0.2, 0.005) << when;
}

TEST(SceneIKChains, GoalsKeepBothParentsThroughASaveAndChainsThatAreOnAreSolved) {
  // The first scene and its folder stay: the saved file names the geometry
  // file there.
  Reading first;
  ASSERT_EQ(first.ReadFixture(), 0);
  ExpectGoals(first, "as read");
  const std::string saved = first.s.Save("saved.dv3");
  ASSERT_NE(saved.find("inkyParent hip:1"), std::string::npos) << saved;
  // Read back beside the geometry file it names.
  Reading again;
  ASSERT_EQ(again.Read(saved, first.s.folder), 0);
  ExpectGoals(again, "saved and read again");
}

}  // namespace

namespace {

// A file may name any actor as an actor's IK or non-IK parent, also one
// that is neither its parent nor in a figure; deleting that actor leaves
// no reference to it behind, so a later save does not name it.
TEST(SceneIKChains, DeletingAnActorNamedAsAnotherOnesIKParentLeavesNoReferenceToIt) {
  FileScene s;
  const std::string mesh = s.folder.File("quad.obj");
  ASSERT_TRUE(testsupport::WriteBytes(mesh, "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n"));
  ASSERT_EQ(s.Read("{\nprop holder\n\t{\n\tname holder\n\ton\n\tobjFileGeom 0 0 " + mesh +
                   "\n\tparent UNIVERSE\n\t}\n"
                   "prop follower\n\t{\n\tname follower\n\ton\n\tobjFileGeom 0 0 " + mesh +
                   "\n\tparent UNIVERSE\n\tinkyParent holder\n\tnonInkyParent holder\n\t}\n}\n"),
            0);
  DEActor3D* holder = s.scene.GetActorByInternalName("holder");
  DEActor3D* follower = s.scene.GetActorByInternalName("follower");
  ASSERT_TRUE(holder && follower);
  ASSERT_EQ(follower->IKParent(), holder);
  ASSERT_EQ(follower->NonInkyParent(), holder);
  gSelectedActor = holder;
  s.scene.DeleteProp(0, false);
  ASSERT_EQ(s.scene.GetActorByInternalName("holder"), nullptr);
  EXPECT_EQ(follower->IKParent(), nullptr);
  EXPECT_EQ(follower->NonInkyParent(), s.universe) << "the deleted actor's parent takes its place";
  const std::string saved = s.Save("saved.dv3");
  EXPECT_NE(saved.find("prop follower"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("holder"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("inkyParent"), std::string::npos) << saved;
}

// The same when the actor named goes with its figure: a prop takes no IK
// parent and no non-IK parent, a body part of another figure takes that
// figure's root, as it does for its own parent.
TEST(SceneIKChains, DeletingAFigureWhosePartIsNamedAsAnIKParentLeavesNoReferenceToIt) {
  FileScene s;
  const std::string mesh = s.folder.File("quad.obj");
  ASSERT_TRUE(testsupport::WriteBytes(mesh, "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n"));
  ASSERT_EQ(s.Read("{\nactor holder:1\n\t{\n\tparent UNIVERSE\n\t}\nfigure\n\t{\n\troot holder:1\n\t}\n"
                   "actor base:2\n\t{\n\tparent UNIVERSE\n\t}\nactor hand:2\n\t{\n\tparent base:2\n"
                   "\tinkyParent holder:1\n\tnonInkyParent holder:1\n\t}\n"
                   "figure\n\t{\n\troot base:2\n\taddChild hand:2\n\tbase:2\n\t}\n"
                   "prop follower\n\t{\n\tname follower\n\ton\n\tobjFileGeom 0 0 " + mesh +
                   "\n\tparent UNIVERSE\n\tinkyParent holder:1\n\tnonInkyParent holder:1\n\t}\n}\n"),
            0);
  ASSERT_EQ(s.scene.NumFigures(), 2);
  DEFigure* doomed = s.scene.FigureAt(0);
  DEFigure* other = s.scene.FigureAt(1);
  DEActor3D* holder = doomed->RootActor();
  DEActor3D* hand = other->FindBodyPartByInternalName("hand:2");
  DEActor3D* follower = s.scene.GetActorByInternalName("follower");
  ASSERT_TRUE(holder && hand && follower);
  ASSERT_EQ(hand->IKParent(), holder);
  ASSERT_EQ(follower->NonInkyParent(), holder);
  s.scene.SelectFigure(doomed, false);
  s.scene.DeleteFigure(0, 0, 0);
  ASSERT_EQ(s.scene.NumFigures(), 1);
  EXPECT_EQ(follower->IKParent(), nullptr);
  EXPECT_EQ(follower->NonInkyParent(), nullptr);
  EXPECT_EQ(hand->IKParent(), other->RootActor());
  EXPECT_EQ(hand->NonInkyParent(), other->RootActor());
  const std::string saved = s.Save("saved.dv3");
  EXPECT_NE(saved.find("prop follower"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("holder"), std::string::npos) << saved;
}

}  // namespace

namespace {

// Motion for the right arm of the fixture, joint names as its body parts':
// three frames, every angle 0 (the arm straight along x).
const char* kStraightArm =
    "HIERARCHY\nROOT rShldr\n{\n\tOFFSET 0 0 0\n\tCHANNELS 3 Zrotation Xrotation Yrotation\n"
    "\tJOINT rForeArm\n\t{\n\t\tOFFSET 0.4 0 0\n\t\tCHANNELS 3 Zrotation Xrotation Yrotation\n"
    "\t\tJOINT rHand\n\t\t{\n\t\t\tOFFSET 0.4 0 0\n\t\t\tCHANNELS 3 Zrotation Xrotation Yrotation\n"
    "\t\t\tEnd Site\n\t\t\t{\n\t\t\t\tOFFSET 0.2 0 0\n\t\t\t}\n\t\t}\n\t}\n}\n"
    "MOTION\nFrames: 3\nFrame Time: 0.033333\n0 0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0 0\n";

TEST(SceneIKChains, MotionAppliedToAnArmWhoseChainIsOnMovesTheArmAsTheMotionSays) {
  Reading r;
  ASSERT_EQ(r.ReadFixture(), 0);
  DEActor3D* hip = r.Part("hip:1");
  DEActor3D* hand = r.Part("rHand:1");
  DEInkyChain* chain = r.figure->GetInkyChainByInternalName("RightArmIK");
  ASSERT_TRUE(hip && hand && chain);
  BSFile in;
  in.Open("w", 0);
  in.printf("%s", kStraightArm);
  in.rewind();
  r.s.scene.fMovie->SetCurrentFrame(0, false, false, true);
  r.s.scene.ImportBVHFile(&in, new DEBVHData(), 1, 1, true);
  EXPECT_TRUE(chain->GetOnOff());
  EXPECT_EQ(hand->Parent(), hip) << "the goal hangs from its IK parent again";
  // At the first frame the hand's own keys are 0: the arm lies straight
  // and the hand ends it.
  const VERTEX end = r.EndAt("rForeArm:1", 0);
  EXPECT_NEAR(end.x, 1.0, 0.005);
  EXPECT_NEAR(end.y, 0.2, 0.005);
  const VERTEX tip = r.EndAt("rHand:1", 0);
  EXPECT_NEAR(tip.x, 1.2, 0.005);
  EXPECT_NEAR(tip.y, 0.2, 0.005);
  // At no frame is the hand drawn in to the figure's root, and the arm
  // still reaches it.
  for (int frame = 0; frame < 3; ++frame) {
    const VERTEX forearm = r.EndAt("rForeArm:1", frame);
    const float* o = hand->Origin();
    const auto& m = hand->fWorldMat;
    const float x = o[0] * m[0][0] + o[1] * m[1][0] + o[2] * m[2][0] + m[3][0];
    const float y = o[0] * m[0][1] + o[1] * m[1][1] + o[2] * m[2][1] + m[3][1];
    EXPECT_GT(x, 0.7f) << "frame " << frame;
    EXPECT_NEAR(forearm.x, x, 0.005) << "frame " << frame;
    EXPECT_NEAR(forearm.y, y, 0.005) << "frame " << frame;
  }
}

// Written through the non-IK parents, the goal of a chain that is on is a
// joint of its arm, not a root of its own; the scene poses as before.
TEST(SceneIKChains, ExportWritesAGoalUnderItsOwnArm) {
  Reading r;
  ASSERT_EQ(r.ReadFixture(), 0);
  DEActor3D* hip = r.Part("hip:1");
  DEActor3D* hand = r.Part("rHand:1");
  ASSERT_TRUE(hip && hand);
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  r.s.scene.ExportBVHFile(f, 1);
  fclose(f);
  const std::string out(text, size);
  free(text);
  EXPECT_EQ(out.find("ROOT rHand"), std::string::npos) << out;
  EXPECT_NE(out.find("\t\tJOINT rHand\n"), std::string::npos) << out;
  EXPECT_EQ(hand->Parent(), hip);
  const VERTEX right = r.EndAt("rForeArm:1", 2);
  EXPECT_NEAR(right.x, 0.8, 0.005);
  EXPECT_NEAR(right.y, 0.6, 0.005);
}

}  // namespace

namespace {

// Two bodies of the fixture, the second one's parts named ":2", its right
// hand keyed lower; the chains of both keep their names.
std::string TwoBodies(const std::string& obj) {
  auto replaceAll = [](std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
      text.replace(at, from.size(), to);
  };
  std::string text = testsupport::ReadBytes(kFixture + "ik_arms.dv3");
  replaceAll(text, "figureResFile figure.obj\n", "figureResFile " + obj + "\n");
  const size_t from = text.find("figureResFile");
  const size_t to = text.find("light LIGHT_1");
  std::string second = text.substr(from, to - from);
  replaceAll(second, ":1", ":2");
  replaceAll(second, "\t\t\t\tk 2 0.4\n", "\t\t\t\tk 2 -0.4\n");
  text.insert(to, second);
  return text;
}

VERTEX WorldEnd(DEActor3D* a) {
  const float* p = a->EndPoint();
  const auto& m = a->fWorldMat;
  return VERTEX{p[0] * m[0][0] + p[1] * m[1][0] + p[2] * m[2][0] + m[3][0],
                p[0] * m[0][1] + p[1] * m[1][1] + p[2] * m[2][1] + m[3][1],
                p[0] * m[0][2] + p[1] * m[1][2] + p[2] * m[2][2] + m[3][2]};
}

// Each body's chain of a name both use bends its own arm to its own hand,
// before and after a save.
void ExpectEachArmOnItsOwnHand(FileScene& s, const char* when) {
  ASSERT_EQ(s.scene.NumFigures(), 2) << when;
  s.scene.fMovie->SetCurrentFrame(2, false, false, true);
  s.scene.RecomputeSceneTransforms();
  for (long k = 0; k < 2; ++k) {
    DEFigure* f = s.scene.FigureAt(k);
    const std::string n = ":" + std::to_string(f->FigureNumber());
    DEInkyChain* right = f->GetInkyChainByInternalName("RightArmIK");
    DEActor3D* hand = f->FindBodyPartByInternalName(("rHand" + n).c_str());
    ASSERT_TRUE(right && hand) << when << n;
    EXPECT_EQ(right->GetGoalData(), hand) << when << n;
    for (long i = 0; i < right->GetNumberLinks(); ++i)
      EXPECT_EQ(static_cast<DEActor3D*>(right->GetLinkData(i))->Figure(), f) << when << n << " link " << i;
    EXPECT_EQ(hand->Parent(), f->RootActor()) << when << n;
    const VERTEX e = WorldEnd(f->FindBodyPartByInternalName(("rForeArm" + n).c_str()));
    EXPECT_NEAR(e.x, 0.8, 0.005) << when << n;
    EXPECT_NEAR(e.y, n == ":1" ? 0.6 : -0.2, 0.005) << when << n;
    const VERTEX left = WorldEnd(f->FindBodyPartByInternalName(("lForeArm" + n).c_str()));
    EXPECT_NEAR(left.x, -1.0, 1e-4) << when << n;
    EXPECT_NEAR(left.y, 0.2, 1e-4) << when << n;
  }
}

TEST(SceneIKChains, TwoBodiesWithChainsOfTheSameNamesEachBendTheirOwnArm) {
  FileScene first;
  const std::string obj = first.folder.File("figure.obj");
  ASSERT_TRUE(testsupport::WriteBytes(obj, testsupport::ReadBytes(kFixture + "figure.obj")));
  ASSERT_EQ(first.Read(TwoBodies(obj)), 0);
  ExpectEachArmOnItsOwnHand(first, "as read");
  const std::string saved = first.Save("saved.dv3");
  FileScene again;
  ASSERT_EQ(ReadSceneText(again.scene, first.folder, saved, "again.dv3"), 0);
  ExpectEachArmOnItsOwnHand(again, "saved and read again");
}

// A file may make a chain of the second body out of parts of the first (a
// link and the goal). Whichever body is deleted, no chain that stays holds a
// part that went, no part that stays holds a chain that went, and the scene
// is posed and saved.
TEST(SceneIKChains, DeletingABodyWhosePartsAnotherBodysChainHoldsLeavesNoReferenceToThem) {
  for (long doomedIndex : {0L, 1L}) {
    FileScene s;
    const std::string obj = s.folder.File("figure.obj");
    ASSERT_TRUE(testsupport::WriteBytes(obj, testsupport::ReadBytes(kFixture + "figure.obj")));
    std::string text = TwoBodies(obj);
    const std::string goal = "\t\tgoal lHand:2\n";
    const size_t at = text.find(goal);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, goal.size(), "\t\taddLink lShldr:1\n\t\tgoal lHand:1\n");
    ASSERT_EQ(s.Read(text), 0);
    ASSERT_EQ(s.scene.NumFigures(), 2);
    DEFigure* doomed = s.scene.FigureAt(doomedIndex);
    DEFigure* stays = s.scene.FigureAt(1 - doomedIndex);
    DEInkyChain* mixed = s.scene.FigureAt(1)->GetInkyChainByInternalName("LeftArmIK");
    ASSERT_NE(mixed, nullptr);
    ASSERT_EQ(mixed->GetNumberLinks(), 3);
    ASSERT_EQ(mixed->GetGoalData(), s.scene.FigureAt(0)->FindBodyPartByInternalName("lHand:1"));
    const std::string gone = ":" + std::to_string(doomed->FigureNumber());
    s.scene.SelectFigure(doomed, false);
    s.scene.DeleteFigure(0, 0, 0);
    ASSERT_EQ(s.scene.NumFigures(), 1);
    ASSERT_EQ(s.scene.FigureAt(0), stays);
    for (long c = 0; c < stays->NumInkyChains(); ++c) {
      DEInkyChain* chain = stays->GetInkyChain(c);
      for (long i = 0; i < chain->GetNumberLinks(); ++i)
        EXPECT_TRUE(stays->Actors()->Includes(chain->GetLinkData(i))) << "deleted " << gone << ": link " << i;
      if (chain->GetGoalData()) {
        EXPECT_TRUE(stays->Actors()->Includes(chain->GetGoalData())) << "deleted " << gone;
      }
    }
    for (long i = 0; i < stays->NumActors(); ++i) {
      DEActor3D* a = stays->ActorAt(i);
      for (DEInkyChain* chain : {a->IKChain(), a->GoalChain()}) {
        bool own = !chain;
        for (long c = 0; !own && c < stays->NumInkyChains(); ++c) own = stays->GetInkyChain(c) == chain;
        EXPECT_TRUE(own) << "deleted " << gone << ": " << a->GetInternalName() << " holds a chain that went";
      }
    }
    s.scene.fMovie->SetCurrentFrame(2, false, false, true);
    s.scene.RecomputeSceneTransforms();
    const std::string saved = s.Save("saved.dv3");
    EXPECT_EQ(saved.find("Shldr" + gone), std::string::npos) << saved;
    EXPECT_EQ(saved.find("Hand" + gone), std::string::npos) << saved;
  }
}

}  // namespace

namespace {

// A file may name one prop both as a link and as the goal of a chain.
// Deleting the prop takes it out of the chain in both roles: the chain's
// last link left becomes its goal, and switching the chain on, posing and
// saving find no trace of the prop.
TEST(SceneIKChains, DeletingAPropThatIsBothALinkAndTheGoalOfAChainTakesItOutOfBoth) {
  Reading r;
  const std::string obj = r.s.folder.File("figure.obj");
  ASSERT_TRUE(testsupport::WriteBytes(obj, testsupport::ReadBytes(kFixture + "figure.obj")));
  const std::string mesh = r.s.folder.File("ball.obj");
  ASSERT_TRUE(testsupport::WriteBytes(mesh, "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n"));
  std::string text = testsupport::ReadBytes(kFixture + "ik_arms.dv3");
  const std::string named = "figureResFile figure.obj\n";
  text.replace(text.find(named), named.size(), "figureResFile " + obj + "\n");
  text.insert(text.find("figure\n\t{"),
              "prop ball\n\t{\n\tname ball\n\ton\n\tobjFileGeom 0 0 " + mesh + "\n\tparent lHand:1\n\t}\n");
  const std::string goal = "\t\tgoal lHand:1\n";
  const size_t at = text.find(goal);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, goal.size(), "\t\taddLink ball\n\t\tgoal ball\n");
  ASSERT_EQ(r.Read(text, r.s.folder), 0);
  DEActor3D* ball = r.s.scene.GetActorByInternalName("ball");
  DEInkyChain* left = r.figure ? r.figure->GetInkyChainByInternalName("LeftArmIK") : nullptr;
  ASSERT_TRUE(ball && left);
  ASSERT_EQ(left->FindLinkByData(ball), 2);
  ASSERT_EQ(left->GetGoalData(), ball);
  gSelectedActor = ball;
  r.s.scene.DeleteProp(0, false);
  ASSERT_EQ(r.s.scene.GetActorByInternalName("ball"), nullptr);
  EXPECT_EQ(left->FindLinkByData(ball), -1);
  EXPECT_NE(left->GetGoalData(), static_cast<void*>(ball));
  EXPECT_EQ(left->GetGoalData(), r.Part("lForeArm:1"));
  EXPECT_EQ(left->GetNumberLinks(), 1);
  r.figure->ActivateInkyChain(left, false);
  EXPECT_TRUE(left->GetOnOff());
  const VERTEX end = r.EndAt("rForeArm:1", 2);
  EXPECT_NEAR(end.x, 0.8, 0.005);
  EXPECT_NEAR(end.y, 0.6, 0.005);
  const std::string saved = r.s.Save("saved.dv3");
  EXPECT_EQ(saved.find("ball"), std::string::npos) << saved;
}

// The left hand of the fixture is keyed to move by (0.3, 0.3) at frame 3,
// but its chain is off, so those translations answer 0 and the arm lies
// straight. Switching the chain on keeps the animation as it looked: the
// hand stays at the end of its arm at every frame, and so does the arm;
// switching it off again changes nothing either.
TEST(SceneIKChains, SwitchingAChainOnKeepsTheGoalWhereItWasAlthoughItsKeysSayOtherwise) {
  Reading r;
  ASSERT_EQ(r.ReadFixture(), 0);
  DEInkyChain* chain = r.figure->GetInkyChainByInternalName("LeftArmIK");
  ASSERT_NE(chain, nullptr);
  ASSERT_FALSE(chain->GetOnOff());
  struct Place {
    const char* part;
    float x, y;
  };
  const Place kStraight[] = {{"lForeArm:1", -1.0f, 0.2f}, {"lHand:1", -1.2f, 0.2f}};
  auto expectStraight = [&](const char* when) {
    for (int frame = 0; frame < 3; ++frame)
      for (const Place& p : kStraight) {
        const VERTEX end = r.EndAt(p.part, frame);
        EXPECT_NEAR(end.x, p.x, 0.005) << when << ", frame " << frame << ": " << p.part;
        EXPECT_NEAR(end.y, p.y, 0.005) << when << ", frame " << frame << ": " << p.part;
      }
  };
  expectStraight("as read");
  r.figure->ActivateInkyChain(chain, false);
  ASSERT_TRUE(chain->GetOnOff());
  expectStraight("switched on");
  // The right arm, keyed on its own, is not touched.
  const VERTEX right = r.EndAt("rForeArm:1", 2);
  EXPECT_NEAR(right.x, 0.8, 0.005);
  EXPECT_NEAR(right.y, 0.6, 0.005);
  r.figure->DeactivateInkyChain(chain, false, true, 0);
  ASSERT_FALSE(chain->GetOnOff());
  expectStraight("switched off again");
  // Saved and read back, the chain that is off keeps that pose.
  r.figure->ActivateInkyChain(chain, false);
  const std::string saved = r.s.Save("saved.dv3");
  Reading again;
  ASSERT_EQ(again.Read(saved, r.s.folder), 0);
  ASSERT_NE(again.figure, nullptr);
  DEInkyChain* read = again.figure->GetInkyChainByInternalName("LeftArmIK");
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(read->GetOnOff());
  for (int frame = 0; frame < 3; ++frame)
    for (const Place& p : kStraight) {
      const VERTEX end = again.EndAt(p.part, frame);
      EXPECT_NEAR(end.x, p.x, 0.005) << "read back, frame " << frame << ": " << p.part;
      EXPECT_NEAR(end.y, p.y, 0.005) << "read back, frame " << frame << ": " << p.part;
    }
}

}  // namespace

namespace {

// The way a body part points in the world: the turn of its world matrix,
// whatever point it turns about.
struct Turn {
  float xx, xy, yx, yy;
};
Turn TurnOf(const DEActor3D* a) {
  return Turn{a->fWorldMat[0][0], a->fWorldMat[0][1], a->fWorldMat[1][0], a->fWorldMat[1][1]};
}

// Switching the right chain off keeps the arm bent as the chain bent it:
// every link, the forearm after the shoulder too, keeps its turn at the
// frames the hand is keyed at (between them the keys interpolate).
TEST(SceneIKChains, SwitchingAChainOffKeepsEveryLinkTurnedAsTheChainTurnedIt) {
  Reading r;
  ASSERT_EQ(r.ReadFixture(), 0);
  DEInkyChain* chain = r.figure->GetInkyChainByInternalName("RightArmIK");
  ASSERT_NE(chain, nullptr);
  ASSERT_TRUE(chain->GetOnOff());
  const char* kLinks[] = {"rShldr:1", "rForeArm:1"};
  Turn solved[3][2];
  for (int frame = 0; frame < 3; ++frame)
    for (int i = 0; i < 2; ++i) {
      r.EndAt(kLinks[i], frame);
      solved[frame][i] = TurnOf(r.Part(kLinks[i]));
    }
  // The forearm is bent well away from the shoulder at the last frame.
  ASSERT_GT(std::fabs(solved[2][1].xy - solved[2][0].xy), 0.3f);
  r.figure->DeactivateInkyChain(chain, false, true, 0);
  ASSERT_FALSE(chain->GetOnOff());
  for (int frame : {0, 2})
    for (int i = 0; i < 2; ++i) {
      r.EndAt(kLinks[i], frame);
      const Turn now = TurnOf(r.Part(kLinks[i]));
      const Turn& was = solved[frame][i];
      EXPECT_NEAR(now.xx, was.xx, 0.01) << "frame " << frame << ": " << kLinks[i];
      EXPECT_NEAR(now.xy, was.xy, 0.01) << "frame " << frame << ": " << kLinks[i];
      EXPECT_NEAR(now.yx, was.yx, 0.01) << "frame " << frame << ": " << kLinks[i];
      EXPECT_NEAR(now.yy, was.yy, 0.01) << "frame " << frame << ": " << kLinks[i];
    }
}

}  // namespace
