// Frame ranges, frame-task states, and what a job reports about them.

#include <string>
#include <vector>

#include "QUEntryInfo.h"
#include "QueueTestSupport.h"

namespace {

::testing::Environment* const kWx = ::testing::AddGlobalTestEnvironment(new qutest::WxEnvironment);

std::vector<int> FramesOfRange(const QUFrameRange& r) {
  std::vector<int> frames;
  for (long i = 0; i < r.mTasks.GetCount(); ++i)
    if (r.mTasks[i] != nullptr && r.mTasks[i]->mState == kQUTaskWaiting) frames.push_back(r.mTasks[i]->mFrame);
  return frames;
}

struct RangeCase {
  int start, end, increment;
  int wantStart, wantEnd, wantIncrement, wantFrames;
  std::vector<int> waiting;
};

TEST(QUFrameRange, SetUpSnapsAndClampsTheRange) {
  const std::vector<RangeCase> cases = {
      {1, 15, 1, 1, 15, 1, 15, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {1, 10, 3, 1, 10, 3, 4, {1, 4, 7, 10}},
      {1, 11, 3, 1, 10, 3, 4, {1, 4, 7, 10}},
      {5, 2, 1, 5, 5, 1, 1, {5}},
      {2, 4, 0, 2, 4, 1, 3, {2, 3, 4}},
      {3, 6, -2, 3, 6, 1, 4, {3, 4, 5, 6}},
      {-4, 2, 1, 0, 2, 1, 3, {1, 2}},  // frame 0 has no task
      {1, 1, 1, 1, 1, 1, 1, {1}},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end) + " step " + std::to_string(c.increment));
    QUFrameRange r(c.start, c.end, c.increment);
    EXPECT_EQ(c.wantStart, r.mStartFrame);
    EXPECT_EQ(c.wantEnd, r.mEndFrame);
    EXPECT_EQ(c.wantIncrement, r.mIncrement);
    EXPECT_EQ(c.wantFrames, r.NumFrames());
    EXPECT_EQ(c.waiting, FramesOfRange(r));
    EXPECT_EQ(nullptr, r.Task(0));
  }
}

TEST(QUFrameRange, FrameNumbersAboveTheLimitNeverReachTheArray) {
  EXPECT_TRUE(QUFrameRange::FrameNumbersAcceptable(1, 1000000));
  EXPECT_FALSE(QUFrameRange::FrameNumbersAcceptable(1, 1000001));
  EXPECT_FALSE(QUFrameRange::FrameNumbersAcceptable(2000000000, 1));
}

// A job of one high frame number (as a peer hands over) makes one task, not
// one for every frame below it.
TEST(QUFrameRange, OnlyFramesFromTheStartToTheEndGetTasks) {
  struct Case {
    int start, end, increment;
    int tasks;
  };
  const std::vector<Case> cases = {{900000, 900000, 1, 1}, {1000000, 1000000, 1, 1}, {5, 9, 2, 5}, {1, 4, 1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    QUFrameRange r(c.start, c.end, c.increment);
    int made = 0;
    for (long i = 0; i < r.mTasks.GetCount(); ++i)
      if (r.mTasks[i] != nullptr) {
        ++made;
        EXPECT_GE(i, c.start);
        EXPECT_EQ(i, r.mTasks[i]->mFrame);
      }
    EXPECT_EQ(c.tasks, made);
    EXPECT_EQ(nullptr, r.Task(c.start - 1));
    EXPECT_EQ(c.start, r.NextNeededFrame());
  }
  // Moving the start down makes the frames it takes in.
  QUFrameRange r(5, 9, 2);
  r.SetFrameRange(2, 9, 1);
  EXPECT_EQ((std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9}), FramesOfRange(r));
  EXPECT_EQ(nullptr, r.Task(1));
  // A frame a stored state names gets its task, outside the range.
  ASSERT_NE(nullptr, r.MakeTask(1));
  EXPECT_EQ(kQUTaskNotInRange, r.Task(1)->mState);
  EXPECT_EQ(nullptr, r.MakeTask(0));
  EXPECT_EQ(nullptr, r.MakeTask(10));
}

TEST(QUFrameRange, ShrinkingKeepsRunningAndDoneFramesAndParksTheRest) {
  QUFrameRange r(1, 10, 1);
  r.Task(2)->SetRunning();
  r.Task(3)->SetDone();
  r.Task(8)->SetRunning();
  r.Task(9)->SetDone();
  r.Task(5)->SetFailed();
  QUFrameTask* nine = r.Task(9);
  r.SetFrameRange(1, 5, 1);
  EXPECT_EQ(kQUTaskRunning, r.Task(2)->mState);
  EXPECT_EQ(kQUTaskDone, r.Task(3)->mState);
  EXPECT_EQ(kQUTaskWaiting, r.Task(5)->mState);  // failed frames of the range are re-armed
  EXPECT_EQ(kQUTaskRunning, r.Task(8)->mState);  // a running frame keeps running outside
  EXPECT_EQ(kQUTaskNotInRange, r.Task(9)->mState);
  EXPECT_EQ(nine, r.Task(9));  // tasks are never deleted
  EXPECT_EQ(11, r.mTasks.GetCount());

  // Widening makes new waiting tasks; results-sent frames of the range wait again.
  r.Task(4)->SetResultsSent();
  r.SetFrameRange(1, 13, 1);
  EXPECT_EQ(14, r.mTasks.GetCount());
  EXPECT_EQ(kQUTaskWaiting, r.Task(13)->mState);
  EXPECT_EQ(13, r.Task(13)->mFrame);
  EXPECT_EQ(kQUTaskWaiting, r.Task(4)->mState);
  EXPECT_EQ(kQUTaskWaiting, r.Task(9)->mState);
  EXPECT_EQ(kQUTaskDone, r.Task(3)->mState);
}

TEST(QUFrameRange, NeededFramesAndFinishedRanges) {
  QUFrameRange r(1, 7, 3);  // 1, 4, 7
  EXPECT_EQ(1, r.NextNeededFrame());
  r.Task(1)->SetRunning();
  EXPECT_EQ(4, r.NextNeededFrame());
  r.Task(4)->SetDone();
  r.Task(7)->SetDone();
  EXPECT_EQ(-1, r.NextNeededFrame());
  EXPECT_FALSE(r.RangeFinished());
  EXPECT_EQ(2, r.NumFramesComplete());
  EXPECT_EQ(1, r.NumFramesRemaining());
  r.Task(1)->SetFailed();  // failed frames are needed again
  EXPECT_EQ(1, r.NextNeededFrame());
  r.Task(1)->SetDone();
  EXPECT_TRUE(r.RangeFinished());
  // A frame whose results are still on their way keeps the range open;
  // frames off the step do not count.
  r.Task(7)->SetResultsSent();
  r.Task(2)->SetRunning();
  EXPECT_FALSE(r.RangeFinished());
  r.Task(7)->SetDone();
  EXPECT_TRUE(r.RangeFinished());
}

class QUEntryStatus : public qutest::QueueTest {};

TEST_F(QUEntryStatus, StatusTextFollowsStateAndTasks) {
  QUEntry e(1, 4, 1, 64, 48);
  e.mState = kQUEntryQueued;
  EXPECT_EQ("Waiting", std::string(e.GetStatusAsBString().c_str()));
  e.AddRemoteTask(e.mFrameRange.Task(1));
  e.mFrameRange.Task(1)->SetRunning();
  EXPECT_EQ("Running", std::string(e.GetStatusAsBString().c_str()));
  e.AddRunningTask(e.mFrameRange.Task(2));
  e.mState = kQUEntrySuspended;
  EXPECT_EQ("Suspended", std::string(e.GetStatusAsBString().c_str()));
  QUEntry done(1, 2, 1, 64, 48);
  done.mFrameRange.Task(1)->SetDone();
  done.mFrameRange.Task(2)->SetDone();
  EXPECT_EQ("Done", std::string(done.GetStatusAsBString().c_str()));
}

TEST_F(QUEntryStatus, ProgressAddsLiveFramesToFinishedOnes) {
  QUEntry e(1, 4, 1, 64, 48);
  EXPECT_FLOAT_EQ(0.0f, e.Progress());
  e.mFrameRange.Task(1)->SetDone();
  e.mFrameRange.Task(2)->SetRunning();
  e.mFrameRange.Task(2)->mProgress = 50.0f;
  e.AddRunningTask(e.mFrameRange.Task(2));
  e.mFrameRange.Task(3)->SetRunning();
  e.mFrameRange.Task(3)->mProgress = 30.0f;
  e.AddRemoteTask(e.mFrameRange.Task(3));
  EXPECT_FLOAT_EQ((100.0f + 50.0f + 30.0f) / 4.0f, e.Progress());
}

TEST_F(QUEntryStatus, NeedsProcsMovesAJobWithoutNeededFramesToHandedOut) {
  QUEntry e(1, 1, 1, 64, 48);
  EXPECT_FALSE(e.NeedsProcs());  // not queued yet
  e.mState = kQUEntryQueued;
  EXPECT_TRUE(e.NeedsProcs());
  EXPECT_EQ(kQUEntryQueued, e.mState);
  e.mFrameRange.Task(1)->SetRunning();
  EXPECT_TRUE(e.NeedsProcs());  // still answers true once
  EXPECT_EQ(kQUEntryHandedOut, e.mState);
  EXPECT_FALSE(e.NeedsProcs());
}

// A frame whose render failed after its node had reported its percentage
// (100 % and a non-zero exit among them) is rendered again from nothing:
// the job's progress shows no part of the failed try, through the start of
// the new one until its node reports again.
TEST_F(QUEntryStatus, AFrameTriedAgainStartsItsProgressFromNothing) {
  qutest::RecordingServer server;
  server.SetNumAvailableLocalProcs(1);
  QUEntry* e = Job(Scene("scene.dv3"), 1, 2);
  ASSERT_GT(server.AddNewEntry(e, false), 0);
  for (const float reported : {100.0f, 40.0f}) {
    SCOPED_TRACE(reported);
    ASSERT_TRUE(server.RunNextFrameLocal(e));
    QUFrameTask* task = e->mFrameRange.Task(1);
    ASSERT_EQ(kQUTaskRunning, task->mState);
    task->mProgress = reported;
    e->DoTaskCompleted(task, 1);
    ASSERT_EQ(kQUTaskFailed, task->mState);
    EXPECT_FLOAT_EQ(0.0f, e->Progress());
    // Frame 1 is the one needed first again.
    ASSERT_TRUE(server.RunNextFrameLocal(e));
    ASSERT_EQ(kQUTaskRunning, task->mState);
    EXPECT_FLOAT_EQ(0.0f, task->mProgress);
    EXPECT_FLOAT_EQ(0.0f, e->Progress());
    EXPECT_FLOAT_EQ(0.0f, QUEntryInfoFromEntry(*e).mProgress);
    e->DoTaskCompleted(task, 1);
    e->ClearFailures();
  }
}

TEST_F(QUEntryStatus, ParseRunArgumentsAreAppFolderSceneAndTempFolder) {
  QUDravoRenderCommand command(BString("/x/scene.dv3"));
  BArray<BString> args;
  command.GetArgs(7, args);
  ASSERT_EQ(3, args.GetCount());
  EXPECT_EQ(fHome.File("app"), std::string(args[0].c_str()));
  EXPECT_EQ("/x/scene.dv3", std::string(args[1].c_str()));
  EXPECT_EQ(TempFolderPath(), std::string(args[2].c_str()));
  EXPECT_EQ("/x/scene.dv3", std::string(command.GetCmdStr().c_str()));
}

}  // namespace
