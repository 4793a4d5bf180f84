// Actor-wide channel operations: locking, whether an actor animates, the
// style it is shown in, joints, and its motion at a frame.
#include <gtest/gtest.h>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "FigureTestSupport.h"

namespace {

using figtest::FigureScene;

// Runs operations that concern an actor as a whole on the chest of a fresh FigureScene and checks
// what its channels and curves then report. Locking passes from the actor to its curves and is
// held by a locked figure, the display style is settled between actor, figure and scene, and
// velocity is taken from keyed values one frame apart.
TEST(DEActorChannelOps, LockingAndALockedFigure) {
  FigureScene s;
  s.chest->SetLocked(true);
  EXPECT_TRUE(s.chest->Locked());
  EXPECT_TRUE(s.chest->FindParmByCode(1)->Interp()->IsLocked());
  EXPECT_TRUE(s.scene.ChangeFlags() & DEScene::kFiguresChanged);
  s.figure->SetFigureFlag(DEFigure::kLocked, true);
  s.chest->SetLocked(false);
  EXPECT_TRUE(s.chest->Locked()) << "a part of a locked figure stays locked";
  s.figure->SetFigureFlag(DEFigure::kLocked, false);
  s.chest->SetLocked(false);
  EXPECT_FALSE(s.chest->Locked());
  EXPECT_FALSE(s.chest->FindParmByCode(1)->Interp()->IsLocked());
}

TEST(DEActorChannelOps, AnimatesOnlyWithDifferingKeys) {
  const struct {
    float a, b;
    bool animates;
  } cases[] = {{1.0f, 1.0f, false}, {1.0f, 2.0f, true}};
  for (const auto& c : cases) {
    FigureScene s;
    DEInterp* curve = s.chest->FindParmByCode(4)->Interp();
    // The curve's own keys go first, so that the two set below are the only ones compared.
    curve->ClearKeys();
    curve->SetKeyFrame(0, c.a, nullptr);
    curve->SetKeyFrame(10, c.b, nullptr);
    EXPECT_EQ(s.chest->Animates(), c.animates) << c.a << " " << c.b;
  }
}

TEST(DEActorChannelOps, DisplayStyleFollowsFigureAndScene) {
  FigureScene s;
  s.scene.fDisplayStyle = 5;
  const struct {
    int actor, figure, scene;
    int expected;
  } cases[] = {{9, 9, 5, 5}, {9, 8, 5, 8}, {4, 9, 5, 4}, {4, 9, 12, 12}};
  // In these cases 9 hands the choice on, from actor to figure and from figure to scene: 9, 9, 5
  // gives 5 and 9, 8, 5 gives 8. A scene style of 12 overrules even the actor's own 4.
  for (const auto& c : cases) {
    s.chest->SetDisplayStyleValue(c.actor);
    s.figure->SetDisplayStyleCode(c.figure);
    s.scene.fDisplayStyle = c.scene;
    EXPECT_EQ(s.chest->DisplayStyle(true), c.expected) << c.actor << " " << c.figure << " " << c.scene;
  }
  s.scene.fInteractionMode = 2;
  EXPECT_EQ(s.chest->DisplayStyle(false), 3);
  EXPECT_NE(s.chest->DisplayStyle(true), 3);
}

TEST(DEActorChannelOps, JointsAreFound) {
  FigureScene s;
  EXPECT_FALSE(s.chest->HasJoints());
  if (!s.chest->CreateJoint(0)) GTEST_SKIP() << "no joint between the parts";
  EXPECT_TRUE(s.chest->HasJoints());
}

TEST(DEActorChannelOps, VelocityBetweenFrames) {
  FigureScene s;
  s.scene.fMovie->SetNumbFrames(10);
  DEInterp* curve = s.chest->FindParmByCode(4)->Interp();
  curve->ClearKeys();
  curve->SetKeyFrame(0, 0.0f, nullptr);
  curve->SetKeyFrame(1, 2.0f, nullptr);
  curve->SetKeyFrame(2, 5.0f, nullptr);
  s.scene.fMovie->SetCurrentFrame(4, false, false, false);
  const struct {
    int frame;
    float vx;
  } cases[] = {{0, 2.0f}, {1, 2.0f}, {2, 3.0f}};
  // Frame 0 has no frame before it and uses the next one, 2 - 0 = 2. Later frames look back: 2 - 0
  // = 2 at frame 1 and 5 - 2 = 3 at frame 2.
  for (const auto& c : cases) {
    // Both results start at -1, so an output that was never written cannot pass for 0.
    VERTEX v{-1, -1, -1}, w{-1, -1, -1};
    s.chest->GetVelocityAtFrame(c.frame, &v, &w);
    EXPECT_NEAR(v.x, c.vx, 1e-4f) << c.frame;
    EXPECT_NEAR(v.y, 0.0f, 1e-4f) << c.frame;
    EXPECT_NEAR(w.x, 0.0f, 1e-4f) << c.frame;
    EXPECT_EQ(s.scene.fMovie->GetCurrentFrame(), 4.0f) << "the frame comes back";
  }
}

}  // namespace
