// The dynamics drag: each step starts dynamics on the selected actor with
// four times the world movement at its depth, the first step measures from
// the start point, a standing mouse only rebalances, and the process-wide
// tracking switches are put back at the end.
#include <gtest/gtest.h>

#include <vector>

#include "ChannelScene.h"
#include "DECamera.h"
#include "DEDisplayGlobals.h"
#include "DEMouseTask.h"
#include "DETrackingCD.h"
#include "MAT.h"

namespace {

// Screen points map to world points one to one (x, y) at depth z.
class PlaneHelper : public DEMouseTaskHelper {
 public:
  void ScreenToWorld(DECamera*, VERTEX& screen, VERTEX& world) override {
    world = VERTEX{screen.x, screen.y, 0.0f};
    ++calls;
  }
  int calls = 0;
};

// Records what the drag asks of the scene.
class RecordingTask : public DEDynamicsMouseTask {
 public:
  void SetNeedsRedraw(bool) override { ++redraws; }
  int redraws = 0;
  PlaneHelper plane;

 protected:
  DEMouseTaskHelper& Helper() override { return plane; }
};

class RecordingActor : public DEActor3D {
 public:
  explicit RecordingActor(DEScene* scene) : DEActor3D(DESceneObject::kProp, scene, nullptr) {}
  void StartDynamics(float x, float y, float z) override {
    moves.push_back(VERTEX{x, y, z});
    DEActor3D::StartDynamics(x, y, z);
  }
  std::vector<VERTEX> moves;
};

struct DragScene : ChannelScene {
  DragScene() {
    actor = new RecordingActor(&scene);
    Adopt(actor, "box");
    camera = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &scene, nullptr));
    Adopt(camera, "cam");
    scene.fCurrentCamera = camera;
    savedTracking = gTrackingOn;
    gTrackingOn = false;
    gDoBalance = false;
  }
  ~DragScene() {
    gTrackingOn = savedTracking;
    gDynamicsActor = nullptr;
    gDynamicsOn = 0;
    scene.fCurrentCamera = nullptr;
  }
  RecordingActor* actor;
  DECamera* camera;
  bool savedTracking;
};

}  // namespace

TEST(MouseTaskHelper, ViewPerpIsTheImageOfTheZAxis) {
  struct Case {
    const char* what;
    float tx, ty, tz;
    bool rotate;
    VERTEX expected;
  } cases[] = {{"identity", 0, 0, 0, false, {0, 0, 1}},
               {"translation", 3, -2, 7, false, {0, 0, 1}},
               {"quarter turn about y", 0, 0, 0, true, {1, 0, 0}}};
  for (const Case& c : cases) {
    float m[4][4];
    MAT_Identity(m);
    if (c.rotate) {
      m[0][0] = 0, m[0][2] = -1;
      m[2][0] = 1, m[2][2] = 0;
    }
    m[3][0] = c.tx, m[3][1] = c.ty, m[3][2] = c.tz;
    const VERTEX v = DEDravoMouseTaskHelper::ViewPerpOf(m);
    EXPECT_NEAR(v.x, c.expected.x, 1e-6) << c.what;
    EXPECT_NEAR(v.y, c.expected.y, 1e-6) << c.what;
    EXPECT_NEAR(v.z, c.expected.z, 1e-6) << c.what;
  }
  // Without a camera nothing is written.
  DEDravoMouseTaskHelper helper;
  VERTEX out = {5, 5, 5};
  helper.GetViewPerp(nullptr, out);
  helper.ScreenToWorld(nullptr, out, out);
  EXPECT_EQ(out.x, 5.0f);
}

TEST(DynamicsMouseTask, StepsStartDynamicsWithFourTimesTheMove) {
  DragScene s;
  DETrackingCD detector;
  s.scene.fTrackingCD = &detector;
  s.scene.fCollisionDetectionOn = true;
  gSelectedActor = s.actor;
  RecordingTask task;
  CPB_Point start = {10, 10}, previous = {0, 0}, current = {12, 10};
  task.BeginTracking(&start);
  EXPECT_TRUE(gTrackingOn);
  EXPECT_EQ(gDynamicsActor, s.actor);
  EXPECT_EQ(task.Camera(), s.camera);
  EXPECT_FLOAT_EQ(task.TranslateFactor(), 4.0f);
  EXPECT_TRUE(detector.Tracking());

  // The first step measures from the start point, whatever previous says.
  task.KeepTracking(&current, &previous, &start);
  EXPECT_EQ(previous.x, 10);
  ASSERT_EQ(s.actor->moves.size(), 1u);
  EXPECT_FLOAT_EQ(s.actor->moves[0].x, 8.0f);
  EXPECT_FLOAT_EQ(s.actor->moves[0].y, 0.0f);
  EXPECT_EQ(gDynamicsOn, 1);
  EXPECT_EQ(detector.Steps(), 1) << "the detector is asked and reports no collision";

  struct Step {
    CPB_Point previous, current;
    size_t moves;
    float lastX, lastY;
  } steps[] = {
      {{12, 10}, {12, 10}, 1, 8.0f, 0.0f},   // standing mouse: nothing moves
      {{12, 10}, {12, 13}, 2, 0.0f, 12.0f},  // moved
  };
  for (const Step& st : steps) {
    CPB_Point p = st.previous, c = st.current;
    task.KeepTracking(&c, &p, &start);
    ASSERT_EQ(s.actor->moves.size(), st.moves);
    EXPECT_FLOAT_EQ(s.actor->moves.back().x, st.lastX);
    EXPECT_FLOAT_EQ(s.actor->moves.back().y, st.lastY);
  }
  task.EndTracking(&current, &previous, &start);
  EXPECT_FALSE(gTrackingOn) << "the switch from before the drag";
  EXPECT_EQ(gDynamicsOn, 0);
  EXPECT_FALSE(detector.Tracking());
  EXPECT_EQ(gDynamicsActor, s.actor) << "stays set after the drag";
  s.scene.fTrackingCD = nullptr;
}

TEST(DynamicsMouseTask, ZeroMoveOnlyAfterAnEarlierMove) {
  // A helper that maps two different points onto one world point gives a
  // zero move: nothing before a real move, dynamics with zero after one.
  DragScene s;
  gSelectedActor = s.actor;
  RecordingTask task;
  CPB_Point start = {0, 0}, previous = {0, 0}, current = {0, 0};
  task.BeginTracking(&start);
  struct Z : PlaneHelper {
    void ScreenToWorld(DECamera*, VERTEX&, VERTEX& world) override { world = VERTEX{1, 1, 1}; }
  };
  class ZeroTask : public RecordingTask {
   public:
    bool zero = true;
    Z flat;

   protected:
    DEMouseTaskHelper& Helper() override { return zero ? static_cast<DEMouseTaskHelper&>(flat) : plane; }
  } zeroTask;
  zeroTask.BeginTracking(&start);
  current = {3, 0};
  zeroTask.KeepTracking(&current, &previous, &start);
  EXPECT_TRUE(s.actor->moves.empty());
  zeroTask.zero = false;
  previous = {3, 0};
  current = {4, 0};
  zeroTask.KeepTracking(&current, &previous, &start);
  ASSERT_EQ(s.actor->moves.size(), 1u);
  zeroTask.zero = true;
  previous = {4, 0};
  current = {5, 0};
  zeroTask.KeepTracking(&current, &previous, &start);
  ASSERT_EQ(s.actor->moves.size(), 2u);
  EXPECT_FLOAT_EQ(s.actor->moves[1].x, 0.0f);
  zeroTask.EndTracking(&current, &previous, &start);
  task.EndTracking(&current, &previous, &start);
}

TEST(DynamicsMouseTask, NoSelectedActorDoesNothing) {
  DragScene s;
  gSelectedActor = nullptr;
  gTrackingOn = true;
  RecordingTask task;
  CPB_Point start = {1, 1}, previous = {0, 0}, current = {5, 5};
  task.BeginTracking(&start);
  task.KeepTracking(&current, &previous, &start);
  EXPECT_EQ(previous.x, 0) << "no actor: the first-step copy does not happen";
  task.EndTracking(&current, &previous, &start);
  EXPECT_TRUE(gTrackingOn) << "left as it was";
  EXPECT_TRUE(s.actor->moves.empty());
  EXPECT_EQ(task.redraws, 0);
}

namespace {

// Logs its moves outside itself, so that they can be read after it is gone.
class LoggingActor : public DEActor3D {
 public:
  LoggingActor(DEScene* scene, std::vector<VERTEX>* log) : DEActor3D(DESceneObject::kProp, scene, nullptr), log(log) {}
  void StartDynamics(float x, float y, float z) override {
    log->push_back(VERTEX{x, y, z});
    DEActor3D::StartDynamics(x, y, z);
  }
  std::vector<VERTEX>* log;
};

}  // namespace

// The dragged prop, or the camera the drag looks through, deleted between
// two steps: the drag lets it go, moves nothing more (neither it nor the
// other prop), and its end still puts back the tracking and dynamics
// switches; no pointer to the deleted actor is left behind.
TEST(DynamicsMouseTask, ActorOrCameraDeletedDuringTheDrag) {
  enum Victim { kDraggedProp, kCamera };
  for (Victim victim : {kDraggedProp, kCamera}) {
    SCOPED_TRACE(victim == kDraggedProp ? "dragged prop deleted" : "camera deleted");
    DragScene s;
    std::vector<VERTEX> boxMoves, crateMoves;
    auto* box = new LoggingActor(&s.scene, &boxMoves);
    auto* crate = new LoggingActor(&s.scene, &crateMoves);
    s.Adopt(box, "lidbox");
    s.Adopt(crate, "crate");
    gSelectedActor = box;
    RecordingTask task;
    CPB_Point start = {10, 10}, previous = {10, 10}, current = {12, 10};
    task.BeginTracking(&start);
    task.KeepTracking(&current, &previous, &start);
    ASSERT_EQ(boxMoves.size(), 1u);
    ASSERT_EQ(gDynamicsActor, box);
    ASSERT_TRUE(gTrackingOn);

    gSelectedActor = victim == kDraggedProp ? static_cast<DEActor3D*>(box) : static_cast<DEActor3D*>(s.camera);
    s.scene.DeleteProp(0, false);
    if (victim == kDraggedProp) {
      EXPECT_EQ(task.TrackedActor(), nullptr);
      EXPECT_EQ(gDynamicsActor, nullptr) << "the next drag's chain would start from a deleted actor";
    } else {
      EXPECT_EQ(task.TrackedActor(), box);
      EXPECT_EQ(task.Camera(), nullptr);
    }
    previous = {12, 10};
    current = {15, 14};
    task.KeepTracking(&current, &previous, &start);
    if (victim == kCamera) {
      EXPECT_EQ(boxMoves.size(), 1u) << "no camera: no more moves";
    }
    EXPECT_TRUE(crateMoves.empty());
    task.EndTracking(&current, &previous, &start);
    EXPECT_FALSE(gTrackingOn) << "the switch from before the drag";
    EXPECT_EQ(gDynamicsOn, 0);
    // A new drag of the other prop runs as usual.
    gSelectedActor = crate;
    if (victim == kCamera) s.scene.fCurrentCamera = nullptr;
    task.BeginTracking(&start);
    EXPECT_EQ(task.TrackedActor(), crate);
    task.EndTracking(&current, &previous, &start);
    EXPECT_FALSE(gTrackingOn);
  }
}

// A drag ends once. An end that comes again (the host repeats it, or ends a
// drag that is over) leaves alone the switches the host has set since: the
// tracking switch and the dynamics switch, and the collision detector's
// tracking, are not put back to what they were before the drag.
TEST(DynamicsMouseTask, DragEndedTwiceEndsOnce) {
  DragScene s;
  DETrackingCD detector;
  s.scene.fTrackingCD = &detector;
  s.scene.fCollisionDetectionOn = true;
  gSelectedActor = s.actor;
  RecordingTask task;
  CPB_Point start = {10, 10}, previous = {10, 10}, current = {14, 10};
  task.BeginTracking(&start);
  task.KeepTracking(&current, &previous, &start);
  ASSERT_EQ(s.actor->moves.size(), 1u);
  task.EndTracking(&current, &previous, &start);
  ASSERT_FALSE(gTrackingOn);
  ASSERT_FALSE(detector.Tracking());

  // Since the drag: the host turns tracking on, dynamics run, and the
  // detector tracks the prop for someone else.
  gTrackingOn = true;
  gDynamicsOn = 1;
  detector.BegingTracking(s.actor, DETrackingCD::kTrackingDrag);
  const int redraws = task.redraws;
  task.EndTracking(&current, &previous, &start);
  EXPECT_TRUE(gTrackingOn) << "a drag that is over put back its old switch";
  EXPECT_EQ(gDynamicsOn, 1);
  EXPECT_TRUE(detector.Tracking());
  EXPECT_EQ(task.redraws, redraws);
  EXPECT_EQ(s.actor->moves.size(), 1u);

  // The task still drags afresh afterwards.
  detector.EndTracking();
  task.BeginTracking(&start);
  EXPECT_TRUE(gTrackingOn);
  task.EndTracking(&current, &previous, &start);
  EXPECT_TRUE(gTrackingOn) << "the switch from before this drag";
  s.scene.fTrackingCD = nullptr;
}

// A drag begun again before it ended (the host repeats the begin, on the
// same prop or on another) still ends with the tracking switch from before
// its first begin, and the second begin takes the prop it names.
TEST(DynamicsMouseTask, DragBegunTwiceKeepsTheSwitchFromBefore) {
  DragScene s;
  std::vector<VERTEX> crateMoves;
  auto* crate = new LoggingActor(&s.scene, &crateMoves);
  s.Adopt(crate, "crate");
  for (bool sameProp : {true, false}) {
    SCOPED_TRACE(sameProp ? "same prop" : "other prop");
    gTrackingOn = false;
    s.actor->moves.clear();
    crateMoves.clear();
    gSelectedActor = s.actor;
    RecordingTask task;
    CPB_Point start = {10, 10}, previous = {10, 10}, current = {13, 10};
    task.BeginTracking(&start);
    if (!sameProp) gSelectedActor = crate;
    task.BeginTracking(&start);
    task.KeepTracking(&current, &previous, &start);
    EXPECT_EQ(task.TrackedActor(), gSelectedActor);
    EXPECT_EQ(s.actor->moves.size(), sameProp ? 1u : 0u);
    EXPECT_EQ(crateMoves.size(), sameProp ? 0u : 1u);
    task.EndTracking(&current, &previous, &start);
    EXPECT_FALSE(gTrackingOn) << "tracking left on after the drag";
  }
}
