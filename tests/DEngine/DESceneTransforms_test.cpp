// The transform pass and the scene bookkeeping around it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "ChannelScene.h"
#include "DEFigure.h"
#include "DEValueOperation.h"
#include "MAT.h"

namespace {

constexpr int kFloatParm = 100;
// Handed to MarkNeedsApply as its second argument, any non-null pointer asks it to mark the
// children too; nullptr leaves them out.
void* const kRecurse = reinterpret_cast<void*>(1);

// An actor that counts its recomputations and origin updates.
class CountingActor : public DEActor3D {
 public:
  explicit CountingActor(DEScene* scene) : DEActor3D(kProp, scene) {}
  void CalcLocalMat() override {
    // The count goes up before the real work, so a test can tell how often the pass reached this
    // actor while the matrices still come out as for a plain actor.
    ++localCalcs;
    DEActor3D::CalcLocalMat();
  }
  void ApplyParms() override {
    ++applies;
    DEActor3D::ApplyParms();
  }
  void RecenterDeforms(const float*) override {
    ++recenters;
    if (onRecenter) onRecenter();
  }
  int localCalcs = 0;
  int applies = 0;
  std::atomic<int> recenters{0};
  // Runs inside RecenterDeforms, which lets a test change the list of changed origins while
  // ProcessChangedOrigins is still working through it.
  std::function<void()> onRecenter;
};

// A figure whose IK solve turns one actor further about x and then
// recomputes an actor that reads it, as solving a chain does.
class SolvingFigure : public DEFigure {
 public:
  SolvingFigure(DEScene* scene, DEActor3D* solved, DEActor3D* reader)
      : DEFigure(scene, nullptr), fSolved(solved), fReader(reader) {}
  void ResolveInkyChains(DEInkyChain*) override {
    ++solves;
    // Only the world matrix is turned, by 30 degrees given in radians. The rotation channel keeps
    // its own value, so the solved angle and the channel's angle differ and a test can tell which
    // of them was read.
    MAT_Rotate('x', fSolved->fWorldMat, 30.0f * 0.017453292f);
    // The reader is recomputed within the solve, when the solved matrix is already in place.
    fReader->CalcLocalMat();
  }
  int solves = 0;

 private:
  DEActor3D* fSolved;
  DEActor3D* fReader;
};

// The transform pass does nothing in a scene whose fUniverseActor is null, so the fixture installs
// one, and the tests hang their actors under it.
class TransformPassTest : public ::testing::Test {
 protected:
  TransformPassTest() {
    universe = cs.AddActor("UNIVERSE");
    cs.scene.fUniverseActor = universe;
  }
  // Compares with a tolerance because a turn by 90 degrees goes through sine and cosine in floats
  // and leaves tiny remainders where the expected matrix has zeros.
  static void ExpectNear(float a[4][4], float b[4][4]) {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(a[i][j], b[i][j], 1e-5f) << i << "," << j;
  }
  CountingActor* AddCounting(const char* name, DEActor3D* parent) {
    CountingActor* a = new CountingActor(&cs.scene);
    cs.Adopt(a, name, parent);
    return a;
  }
  ChannelScene cs;
  DEActor3D* universe;
};

TEST_F(TransformPassTest, WorldMatricesFollowTheHierarchy) {
  DEActor3D* parent = cs.AddActor("parent", universe);
  DEActor3D* child = cs.AddActor("child", parent);
  cs.AddParm(universe, 74, "yTran", 5)->SetValue(1.0f);
  cs.AddParm(parent, 69, "zRotate", 3)->SetValue(90.0f);
  cs.AddParm(parent, 73, "xTran", 4)->SetValue(2.0f);
  cs.AddParm(child, 73, "xTran", 4)->SetValue(3.0f);
  cs.AddParm(child, 56, "scale", 10)->SetValue(2.0f);
  cs.scene.RecomputeSceneTransforms();

  // parent: turn 90 about z, then move by (2, 0, 0), inside the universe's
  // move by (0, 1, 0). child: move by (3, 0, 0) in the parent's frame.
  float parentWorld[4][4] = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {2, 1, 0, 1}};
  // Positions stand in the last row. The child's move (3, 0, 0) goes through the parent's first
  // row (0, 1, 0) and becomes (0, 3, 0); added to the parent's position (2, 1, 0) this gives (2,
  // 4, 0). The scale of 2 does not show here.
  float childWorld[4][4] = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {2, 4, 0, 1}};
  ExpectNear(parent->fWorldMat, parentWorld);
  ExpectNear(child->fWorldMat, childWorld);
  float vertexWorld[4][4];
  child->GetVertexWorldMat(vertexWorld);
  // The first row (0, 1, 0) of the child's world matrix times the scale of 2 gives 2 in the second
  // column. Were the scale part of fWorldMat, it would be passed on to the child's own children.
  EXPECT_NEAR(vertexWorld[0][1], 2.0f, 1e-5f) << "the scale reaches the child's own vertices only";
  float product[4][4];
  MAT_Concat4x4(child->fWorldMat, child->fInverseMat, product);
  float identity[4][4];
  MAT_Identity(identity);
  ExpectNear(product, identity);
  // The pass takes the mark off each actor it has recomputed; a mark left standing would have the
  // actor recomputed in the next pass as well.
  EXPECT_FALSE(child->Flags() & DEActor3D::kFlagNeedsApply);
}

TEST_F(TransformPassTest, MarkingTwiceRecomputesOnce) {
  CountingActor* a = AddCounting("a", universe);
  CountingActor* b = AddCounting("b", a);
  MarkNeedsApply(a, kRecurse);
  // The mark is a flag and not a count, so a second marking before the pass adds no work for the
  // actor or its child.
  MarkNeedsApply(a, kRecurse);
  EXPECT_TRUE(b->Flags() & DEActor3D::kFlagNeedsApply);
  cs.scene.ComputeSceneTransforms();
  EXPECT_EQ(a->localCalcs, 1);
  EXPECT_EQ(b->localCalcs, 1);
  cs.scene.ComputeSceneTransforms();
  EXPECT_EQ(a->localCalcs, 1) << "unmarked actors are left alone";

  MarkNeedsApply(a, nullptr);
  EXPECT_FALSE(b->Flags() & DEActor3D::kFlagNeedsApply) << "children only with recurse";
  cs.scene.MarkAllDependenciesDirty(1);
  EXPECT_TRUE(a->Flags() & DEActor3D::kFlagNeedsApply);
  // The argument is the state to set: 0 takes the marks off without computing anything, so the
  // checks below start from an unmarked actor.
  cs.scene.MarkAllDependenciesDirty(0);
  EXPECT_FALSE(a->Flags() & DEActor3D::kFlagNeedsApply);

  DEParm* p = cs.AddParm(a, kFloatParm, "dial", 7);
  // Marking works on actors. A channel, a null pointer and a figure are all accepted and change
  // nothing; in particular, marking a channel does not mark the actor that holds it.
  MarkNeedsApply(p, kRecurse);
  MarkNeedsApply(nullptr, kRecurse);
  DEFigure figure(&cs.scene, nullptr);
  MarkNeedsApply(&figure, kRecurse);
  EXPECT_FALSE(a->Flags() & DEActor3D::kFlagNeedsApply);
}

TEST_F(TransformPassTest, MutualDependentsAreBothMarked) {
  CountingActor* a = AddCounting("a", universe);
  CountingActor* b = AddCounting("b", universe);
  a->AddDependent(b);
  // The two actors now form a ring. Marking has to stop at an actor that is already marked, or a
  // and b would pass the call to each other without end.
  b->AddDependent(a);
  // Dependents are marked even with nullptr as the second argument, which holds back the children
  // only.
  MarkNeedsApply(a, nullptr);
  EXPECT_TRUE(b->Flags() & DEActor3D::kFlagNeedsApply);
  cs.scene.ComputeSceneTransforms();
  EXPECT_EQ(a->localCalcs, 1);
  EXPECT_EQ(b->localCalcs, 1);
}

TEST_F(TransformPassTest, NoUniverseNoPass) {
  CountingActor* a = AddCounting("a", universe);
  cs.scene.fUniverseActor = nullptr;
  MarkNeedsApply(a, kRecurse);
  cs.scene.RecomputeSceneTransforms();
  EXPECT_EQ(a->localCalcs, 0);
  cs.scene.fUniverseActor = universe;
}

TEST_F(TransformPassTest, IKDrivenRotationsAreReadAfterTheChainsAreSolved) {
  DEActor3D* arm = cs.AddActor("arm", universe);
  CountingActor* follower = AddCounting("follower", universe);
  DEParm* xRot = cs.AddParm(arm, 67, "xRotate", 1);
  xRot->SetValue(10.0f);
  DEInkyChain chain;
  chain.NewLink();
  chain.SetOnOff(true);
  arm->SetIKChain(&chain);
  DEParm* tran = cs.AddParm(follower, 73, "xTran", 4);
  // This operation hands the value of xRot on to the follower's xTran, so the follower's x
  // position shows directly which angle was read: 10 from the channel or 30 from the solve.
  DEValueOperation* op = DENewValueOperation(169, &cs.scene, nullptr);
  op->SetOtherParm(xRot);
  tran->AddValueOperation(op, false);
  SolvingFigure* figure = new SolvingFigure(&cs.scene, arm, follower);
  cs.scene.FigureList()->Append(figure);

  cs.scene.RecomputeSceneTransforms();
  EXPECT_EQ(figure->solves, 2) << "the chains are solved again for the pending operation";
  // Each solve recomputes the follower through CalcLocalMat, yet its channels are applied just
  // once in the whole pass.
  EXPECT_EQ(follower->applies, 1);
  EXPECT_NEAR(follower->fLocalMat[3][0], 30.0f, 1e-3f) << "the solved angle, not the channel's";
  // An operation that reads a rotation driven by a chain waits in this list until the chains are
  // solved. The list and the flag must be clear when the pass ends, so that nothing is carried
  // over into the next one.
  EXPECT_EQ(cs.scene.fPendingValueOps.GetCount(), 0);
  EXPECT_FALSE(cs.scene.fIKReResolve);

  chain.SetOnOff(false);
  cs.scene.RecomputeSceneTransforms();
  // With the chain off the channel itself holds the angle, so nothing has to wait and one solve is
  // enough: the count goes from 2 to 3.
  EXPECT_EQ(figure->solves, 3);
  EXPECT_NEAR(follower->fLocalMat[3][0], 10.0f, 1e-4f);
  // The chain is a local of this test and the arm outlives it, so the arm must let go of it first.
  arm->SetIKChain(nullptr);
}

// A figure whose IK solve puts one actor at a given world matrix and then
// recomputes an actor that reads it.
class PlacingFigure : public DEFigure {
 public:
  PlacingFigure(DEScene* scene, DEActor3D* solved, DEActor3D* reader, const float world[4][4])
      : DEFigure(scene, nullptr), fSolved(solved), fReader(reader) {
    MAT_Copy(world, fWorld);
  }
  void ResolveInkyChains(DEInkyChain*) override {
    // The matrix is set and not turned further, so solving twice in one pass leaves the same
    // result as solving once.
    MAT_Copy(fWorld, fSolved->fWorldMat);
    fReader->CalcLocalMat();
  }

 private:
  DEActor3D* fSolved;
  DEActor3D* fReader;
  float fWorld[4][4];
};

TEST_F(TransformPassTest, IKDrivenRotationsOfAnOrientedActorAreReadInItsOwnAxes) {
  // The solved actor's local axes are turned by its orientation; the angle
  // read is the one about its own axis, as its rotation channel would hold
  // it, not the turn about the world's axis of that name.
  struct Case {
    float orientation[3];
    int channel;  // 67, 68, 69: x, y, z
    float solved;
  };
  // In the first case a turn of 90 degrees about y lays the actor's x axis along the world's z
  // axis, so 30 degrees about its own x is no turn about the world's x at all. The second lays x
  // along the world's y, the third y along the world's z. In the last one both sets of axes agree.
  const Case cases[] = {
      {{0.0f, 90.0f, 0.0f}, 67, 30.0f},
      {{0.0f, 0.0f, 90.0f}, 67, -25.0f},
      {{90.0f, 0.0f, 0.0f}, 68, 40.0f},
      {{0.0f, 0.0f, 0.0f}, 69, 20.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << c.channel << " orientation " << c.orientation[0] << ","
                                    << c.orientation[1] << "," << c.orientation[2]);
    ChannelScene local;
    DEActor3D* top = local.AddActor("UNIVERSE");
    local.scene.fUniverseActor = top;
    DEActor3D* arm = local.AddActor("arm", top);
    arm->SetOrigin(0.2f, 0.5f, -0.1f);
    arm->SetOrientation(c.orientation[0], c.orientation[1], c.orientation[2], false, false, false);
    // The codes of the rotation channels run from 1 to 3, so 67, 68 and 69 less 66 give the code.
    DEParm* rot = local.AddParm(arm, c.channel, "rot", c.channel - 66);
    // No case has 5 as its solved angle, so a follower at 5 would mean that the channel was read
    // instead of the solved matrix.
    rot->SetValue(5.0f);
    CountingActor* follower = new CountingActor(&local.scene);
    local.Adopt(follower, "follower", top);
    DEParm* tran = local.AddParm(follower, 73, "xTran", 4);
    DEValueOperation* op = DENewValueOperation(169, &local.scene, nullptr);
    op->SetOtherParm(rot);
    tran->AddValueOperation(op, false);
    DEInkyChain chain;
    chain.NewLink();
    chain.SetOnOff(true);
    arm->SetIKChain(&chain);

    // The world matrix the arm has with its channel at the solved angle.
    float turn[4][4], tmp[4][4], world[4][4];
    MAT_Identity(turn);
    // The axis is passed as a letter: channel 68 gives 'x' + 1, which is 'y'.
    MAT_Rotate('x' + (c.channel - 67), turn, c.solved * 0.017453292f);
    if (arm->OrientationInUse()) {
      // The turn is set between the orientation and its inverse. With no turn the two cancel, so
      // orientation alone does not rotate the actor; with one, the turn happens about the oriented
      // axis.
      MAT_Concat4x4(arm->fOrientationMat, turn, tmp);
      MAT_Concat4x4(tmp, arm->fInverseOrientationMat, world);
    } else {
      MAT_Copy(turn, world);
    }
    PlacingFigure* figure = new PlacingFigure(&local.scene, arm, follower, world);
    local.scene.FigureList()->Append(figure);

    local.scene.RecomputeSceneTransforms();
    EXPECT_NEAR(follower->fLocalMat[3][0], c.solved, 1e-2f);
    // The chain is declared after the scene and is therefore destroyed before it; without this
    // line the arm would still point at it while the scene is torn down.
    arm->SetIKChain(nullptr);
  }
}

TEST_F(TransformPassTest, ChangedOriginsAreProcessedAndEmptied) {
  CountingActor* a = AddCounting("a", universe);
  CountingActor* b = AddCounting("b", universe);
  a->onRecenter = [&] { cs.scene.AddOriginChangedActor(b); };
  cs.scene.AddOriginChangedActor(a);
  // Listing an actor twice keeps one entry, hence the single update expected below.
  cs.scene.AddOriginChangedActor(a);
  cs.scene.ProcessChangedOrigins();
  EXPECT_EQ(a->recenters.load(), 1);
  EXPECT_EQ(b->recenters.load(), 1) << "an actor added while processing is served too";
  EXPECT_EQ(cs.scene.fChangedOriginActors.GetCount(), 0);
  cs.scene.AddOriginChangedActor(b);
  cs.scene.RemoveFromChangedOriginList(b);
  cs.scene.ProcessChangedOrigins();
  // The count stays at 1 from the first round, since an actor taken off the list is not served.
  EXPECT_EQ(b->recenters.load(), 1);
}

// Clearing the scene deletes its actors, each leaving the list of changed
// origins. Actors the scene does not hold stay listed in the order the list
// would have had: one whose deletion lists another actor, takes one out and
// puts it back last.
TEST_F(TransformPassTest, ClearingTheSceneKeepsTheChangedOriginsOfActorsItDoesNotHold) {
  class NoisyActor : public DEActor3D {
   public:
    explicit NoisyActor(DEScene* scene) : DEActor3D(kProp, scene) {}
    ~NoisyActor() override {
      // A derived destructor runs before that of its base, so the actor is still whole, and still
      // listed, when the hook changes the list.
      if (onDelete) onDelete();
    }
    std::function<void()> onDelete;
  };
  // The three loose actors are never adopted by the scene, so Clear leaves them alive and the test
  // deletes them itself.
  CountingActor* looseA = new CountingActor(&cs.scene);
  CountingActor* looseB = new CountingActor(&cs.scene);
  CountingActor* looseC = new CountingActor(&cs.scene);
  DEActor3D* listed = cs.AddActor("listed", universe);
  NoisyActor* noisy = new NoisyActor(&cs.scene);
  cs.Adopt(noisy, "noisy", universe);
  noisy->onDelete = [&] {
    cs.scene.AddOriginChangedActor(looseC);
    cs.scene.RemoveFromChangedOriginList(looseA);
    cs.scene.AddOriginChangedActor(looseA);
    cs.scene.AddOriginChangedActor(looseB);
  };
  for (DEActor3D* a : std::vector<DEActor3D*>{looseA, listed, looseB, noisy, listed})
    cs.scene.AddOriginChangedActor(a);
  // Five calls make four entries, as the second listing of the same actor is dropped: looseA,
  // listed, looseB, noisy.
  ASSERT_EQ(cs.scene.fChangedOriginActors.GetCount(), 4);
  cs.scene.Clear();
  std::vector<DEActor3D*> left;
  for (long i = 0; i < cs.scene.fChangedOriginActors.GetCount(); ++i)
    left.push_back(cs.scene.fChangedOriginActors.GetAt(static_cast<int>(i)));
  // The hook appends looseC, then takes looseA out and appends it again behind looseC; looseB is
  // already there and keeps its place. With listed and noisy deleted, looseB, looseC, looseA
  // remain.
  EXPECT_EQ(left, (std::vector<DEActor3D*>{looseB, looseC, looseA}));
  delete looseB;
  cs.scene.AddOriginChangedActor(looseC);
  // Deleting looseB took it off the list, and looseC was there already, so looseC and looseA are
  // left.
  EXPECT_EQ(cs.scene.fChangedOriginActors.GetCount(), 2);
  delete looseA;
  delete looseC;
  EXPECT_EQ(cs.scene.fChangedOriginActors.GetCount(), 0);
}

TEST_F(TransformPassTest, OriginsAddedFromAnotherThreadAreNeverLost) {
  std::vector<CountingActor*> actors;
  for (int i = 0; i < 64; ++i) actors.push_back(AddCounting("x", universe));
  std::atomic<bool> done{false};
  std::thread producer([&] {
    // Each actor is listed exactly once, so a count of 0 at the end would mean a lost entry and a
    // count of 2 one that was served twice.
    for (CountingActor* a : actors) cs.scene.AddOriginChangedActor(a);
    done = true;
  });
  while (!done) cs.scene.ProcessChangedOrigins();
  producer.join();
  // The last actors may be listed after the loop's final round has run but before it sees done, so
  // one more round after the join picks them up.
  cs.scene.ProcessChangedOrigins();
  for (CountingActor* a : actors) EXPECT_EQ(a->recenters.load(), 1);
}

TEST_F(TransformPassTest, SelectionMarksAndLimits) {
  DEActor3D* a = cs.AddActor("a", universe);
  DEParm* p = cs.AddParm(a, kFloatParm, "dial", 7);
  cs.scene.MarkAllParmsIncludedInSelection(1);
  EXPECT_TRUE(p->InSelection());
  cs.scene.MarkAllActorsIncludedInSelection(1);
  EXPECT_TRUE(a->InSelection());
  cs.scene.MarkAllParmsIncludedInSelection(0);
  EXPECT_FALSE(p->InSelection());

  p->SetMaxValue(1.0f);
  cs.scene.SetUseLimits(0);
  EXPECT_EQ(gUseLimits, 0);
  p->SetValue(5.0f);
  // With limits off the key keeps 5 although the maximum is 1.
  EXPECT_FLOAT_EQ(p->Interp()->GetKey(0).value, 5.0f);
  cs.scene.SetUseLimits(0x101);  // the low byte counts
  EXPECT_EQ(gUseLimits, 1);
  // Switching the limits on brings values already stored back into range at once: the key drops
  // from 5 to 1 without another SetValue.
  EXPECT_FLOAT_EQ(p->Interp()->GetKey(0).value, 1.0f);
  EXPECT_TRUE(cs.scene.UseLimits());
}

TEST_F(TransformPassTest, FigureParentByName) {
  cs.scene.NewFigure();
  DEFigure* figure = cs.scene.CurrentFigure();
  ASSERT_NE(figure, nullptr);
  DEActor3D* hip = static_cast<DEActor3D*>(DEScene::CreateObject(7, &cs.scene, nullptr));
  hip->SetName("hip", false, false);
  hip->SetInternalName("hip", false, false);
  figure->AppendActor(hip);
  DEActor3D* table = cs.AddActor("table", universe);
  cs.scene.SetFigureParentActorByName("table", nullptr);
  EXPECT_EQ(hip->Parent(), table);
  // A null name puts the figure back under the universe.
  cs.scene.SetFigureParentActorByName(nullptr, nullptr);
  EXPECT_EQ(hip->Parent(), universe);
  cs.scene.SetFigureParentActorByName("nobody", nullptr);
  EXPECT_EQ(hip->Parent(), universe);

  std::vector<DEActor3D*> seen;
  // The visitor captures nothing and gets the vector through the data pointer, which is passed on
  // to every call.
  cs.scene.DoForEachActor([](DEActor3D* a, void* data) { static_cast<std::vector<DEActor3D*>*>(data)->push_back(a); },
                          &seen);
  // The three are the figure's hip and the scene's own universe and table.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], hip) << "figure actors come first";
  EXPECT_EQ(seen[1], universe);
}

}  // namespace
