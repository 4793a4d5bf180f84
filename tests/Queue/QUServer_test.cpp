// The queue server: ids, order, suspend and resume, the pulse, the local
// render slot, and the events it handles.

#include <random>
#include <string>
#include <vector>

#include "QUServerLauncherThread.h"
#include "QueueTestSupport.h"

namespace {

using qutest::RecordingServer;

class QUServerTest : public qutest::QueueTest {
 protected:
  std::vector<int> Order(QUServer& s) {
    std::vector<int> ids;
    for (QUEntry* e = s.FirstEntry(); e != nullptr; e = e->mNext) ids.push_back(e->mID);
    // The backward links must tell the same story.
    std::vector<int> back;
    for (QUEntry* e = s.LastEntry(); e != nullptr; e = e->mPrev) back.insert(back.begin(), e->mID);
    EXPECT_EQ(ids, back);
    return ids;
  }
};

TEST_F(QUServerTest, IdsAreNeverReused) {
  RecordingServer s;
  const std::string scene = Scene("a.dv3");
  EXPECT_EQ(1, s.AddNewEntry(Job(scene, 1, 2), false));
  EXPECT_EQ(2, s.AddNewEntry(Job(scene, 1, 2), false));
  EXPECT_EQ(3, s.AddNewEntry(Job(scene, 1, 2), false));
  EXPECT_TRUE(s.Logged("  ...adding new Queue entry id 3\n"));
  s.RemoveEntry(3, true);
  EXPECT_EQ(nullptr, s.GetEntryByID(3));
  EXPECT_EQ(4, s.AddNewEntry(Job(scene, 1, 2), false));
  EXPECT_EQ((std::vector<int>{1, 2, 4}), Order(s));
  // Order numbers are given in arrival order.
  EXPECT_EQ(0, s.GetEntryByID(1)->mPriority);
  EXPECT_EQ(3, s.GetEntryByID(4)->mPriority);
}

TEST_F(QUServerTest, AJobWhoseSceneIsMissingIsRefused) {
  RecordingServer s;
  EXPECT_EQ(-1, s.AddNewEntry(Job(fHome.File("scenes/none.dv3"), 1, 2), false));
  EXPECT_EQ(-1, s.AddNewEntry(nullptr, false));
  EXPECT_EQ(nullptr, s.FirstEntry());
  // A job from another queue needs no scene file here.
  QUEntry* remote = Received(fHome.File("scenes/none.dv3"), 3, 9, "10.0.0.2");
  EXPECT_EQ(1, s.AddNewEntry(remote, false));
  EXPECT_NE(0, remote->mTimeStarted);
}

// A picture the render node would refuse is refused with the job, at the
// node's limit exactly: 32768 on a side, 2^28 pixels in all.
TEST_F(QUServerTest, APictureLargerThanTheRenderNodeRendersIsRefused) {
  const QUJobFieldNames names = {"scene", "start", "end", "width", "height", "output"};
  const BString scene(Scene("big.dv3").c_str());
  const struct {
    int width, height;
    bool refused;
  } cases[] = {{16384, 16384, false}, {16000, 16000, false}, {32768, 8192, false}, {1, 32768, false},
               {16384, 16385, true},  {20000, 20000, true},  {32769, 1, true},     {1, 40000, true}};
  for (const auto& c : cases) {
    const BString why = QUJobRefusal(names, scene, 1, 1, c.width, c.height, nullptr);
    EXPECT_EQ(c.refused, !why.empty()) << c.width << " x " << c.height << ": " << why.c_str();
    if (c.refused) {
      EXPECT_NE(std::string::npos, std::string(why.c_str()).find("larger than the render node renders")) << why.c_str();
    }
  }
}

// A PSD output holds at most 30000 pixels a side: a larger job with one is
// refused, a job of that size in another format is not.
TEST_F(QUServerTest, APictureLargerThanItsOutputFormatHoldsIsRefused) {
  const QUJobFieldNames names = {"scene", "start", "end", "width", "height", "output"};
  const BString scene(Scene("wide.dv3").c_str());
  const struct {
    const char* output;
    int width, height;
    bool refused;
  } cases[] = {{"/tmp/out.psd", 30000, 8000, false}, {"/tmp/out.psd", 30001, 2, true}, {"/tmp/out.PSD", 2, 30001, true},
               {"/tmp/out.png", 30001, 2, false},    {"/tmp/out.exr", 2, 30001, false}};
  for (const auto& c : cases) {
    const BPath output(c.output, BPath::kPosixPath);
    const BString why = QUJobRefusal(names, scene, 1, 1, c.width, c.height, &output);
    EXPECT_EQ(c.refused, !why.empty()) << c.output << " " << c.width << " x " << c.height << ": " << why.c_str();
    if (c.refused) {
      EXPECT_NE(std::string::npos, std::string(why.c_str()).find("a PSD file holds at most 30000 pixels")) << why.c_str();
    }
  }
}

// A frame's file takes the output's name and its number: an output whose
// frames' names the file system cannot hold rendered every frame only to
// fail writing it, with no word of why. Such a job is refused, saying so;
// a name that just fits is taken.
TEST_F(QUServerTest, AnOutputWhoseFramesNamesAreTooLongIsRefused) {
  const QUJobFieldNames names = {"scene", "start", "end", "width", "height", "output"};
  const BString scene(Scene("long.dv3").c_str());
  const struct {
    size_t stem;
    int end;
    bool refused;
  } cases[] = {{246, 1, false}, {247, 1, true}, {246, 9999, false}, {246, 10000, true}, {245, 10000, false}};
  for (const auto& c : cases) {
    const std::string output = fHome.File(std::string(c.stem, 'o') + ".png");
    const BPath path(output.c_str(), BPath::kPosixPath);
    const BString why = QUJobRefusal(names, scene, 1, c.end, 64, 48, &path);
    EXPECT_EQ(c.refused, !why.empty()) << c.stem << " " << c.end << ": " << why.c_str();
    if (c.refused) {
      EXPECT_NE(std::string::npos, std::string(why.c_str()).find("more than the 255 the file system allows"))
          << why.c_str();
    }
  }
}

TEST_F(QUServerTest, RenderThreadsAndLocalProcessesAreBounded) {
  RecordingServer s;
  const std::vector<std::pair<unsigned, unsigned>> threads = {{0, 1}, {1, 1}, {32, 32}, {33, 32}, {40, 32}};
  for (const auto& c : threads) {
    s.SetNumRenderThreads(c.first);
    EXPECT_EQ(c.second, s.NumRenderThreads()) << c.first;
  }
  s.SetNumAvailableLocalProcs(5);
  EXPECT_EQ(1u, s.NumAvailableLocalProcs());
  EXPECT_EQ("Queue Procs now available: 1\n", s.LastMessage());
  s.SetNumAvailableLocalProcs(0);
  EXPECT_EQ(0u, s.NumAvailableLocalProcs());
}

TEST_F(QUServerTest, ReceivedJobsSortFirstThenByOrderNumber) {
  RecordingServer s;
  const std::string scene = Scene("a.dv3");
  s.AddNewEntry(Job(scene, 1, 2), false);
  s.AddNewEntry(Job(scene, 1, 2), false);
  QUEntry* remote = Received(scene, 1, 5, "10.0.0.9");
  s.AddNewEntry(remote, false);
  bool changed = false;
  s.SortEntriesByPriority(&changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ((std::vector<int>{3, 1, 2}), Order(s));
  s.SortEntriesByPriority(&changed);
  EXPECT_FALSE(changed);

  // Raising a job: its order number drops below its neighbour's.
  ASSERT_TRUE(s.SetEntryPriority(2, -0));
  ASSERT_TRUE(s.SetEntryPriority(1, 1));
  s.CleanupEntriesOrder();
  EXPECT_EQ((std::vector<int>{3, 2, 1}), Order(s));
  EXPECT_FALSE(s.SetEntryPriority(77, 0));
  EXPECT_TRUE(s.Logged("  ...set entry priority failure: Queue entry id 77 not found\n"));
}

TEST_F(QUServerTest, SwappingHandlesEveryPlaceInTheList) {
  RecordingServer s;
  const std::string scene = Scene("a.dv3");
  for (int i = 0; i < 4; ++i) s.AddNewEntry(Job(scene, 1, 1), false);
  QUEntry* e[5] = {nullptr, s.GetEntryByID(1), s.GetEntryByID(2), s.GetEntryByID(3), s.GetEntryByID(4)};
  s.SwapEntries(e[1], e[2]);
  EXPECT_EQ((std::vector<int>{2, 1, 3, 4}), Order(s));
  s.SwapEntries(e[4], e[3]);
  EXPECT_EQ((std::vector<int>{2, 1, 4, 3}), Order(s));
  s.SwapEntries(e[2], e[3]);
  EXPECT_EQ((std::vector<int>{3, 1, 4, 2}), Order(s));
  s.SwapEntries(e[1], e[2]);
  EXPECT_EQ((std::vector<int>{3, 2, 4, 1}), Order(s));
  s.SwapEntries(e[1], nullptr);
  EXPECT_EQ((std::vector<int>{3, 2, 4, 1}), Order(s));
}

TEST_F(QUServerTest, FinishedJobsAreNumberedBackwardsAndKeepTheirNumbers) {
  RecordingServer s;
  const std::string scene = Scene("a.dv3");
  for (int i = 0; i < 5; ++i) s.AddNewEntry(Job(scene, 1, 1), false);
  for (int id : {1, 2, 3}) {
    QUEntry* e = s.GetEntryByID(id);
    e->mFrameRange.Task(1)->SetDone();
    s.EntryFinished(e);
    EXPECT_EQ(kQUEntryFinished, e->mState);
    EXPECT_NE(0, e->mTimeCompleted);
  }
  EXPECT_EQ(-3, s.GetEntryByID(1)->mPriority);
  EXPECT_EQ(-2, s.GetEntryByID(2)->mPriority);
  EXPECT_EQ(-1, s.GetEntryByID(3)->mPriority);
  s.CleanupEntriesOrder();
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), Order(s));
  EXPECT_EQ(-3, s.GetEntryByID(1)->mPriority);
  EXPECT_EQ(0, s.GetEntryByID(4)->mPriority);
  EXPECT_EQ(1, s.GetEntryByID(5)->mPriority);
}

// A finished job of the lowest number there is (a state file says so)
// stays finished when more jobs finish, and after a restart too.
TEST_F(QUServerTest, AFinishedJobOfTheLowestNumberStaysFinished) {
  const std::string scene = Scene("a.dv3");
  {
    RecordingServer s;
    QUEntry* oldest = Job(scene, 1, 1);
    oldest->mPriority = INT32_MIN;
    oldest->mState = kQUEntryFinished;
    oldest->mFrameRange.Task(1)->SetDone();
    ASSERT_GT(s.AddNewEntry(oldest, true), 0);
    ASSERT_GT(s.AddNewEntry(Job(Scene("b.dv3"), 1, 1), false), 0);
    QUEntry* next = s.GetEntryByID(2);
    next->mFrameRange.Task(1)->SetDone();
    s.EntryFinished(next);
    EXPECT_EQ(INT32_MIN, s.GetEntryByID(1)->mPriority);
    EXPECT_EQ(-1, next->mPriority);
    ASSERT_EQ(1, s.SaveState());
  }
  RecordingServer restored;
  ASSERT_EQ(0, restored.ReadState());
  for (int id : {1, 2}) {
    ASSERT_NE(nullptr, restored.GetEntryByID(id)) << id;
    EXPECT_EQ(kQUEntryFinished, restored.GetEntryByID(id)->mState) << id;
  }
}

TEST_F(QUServerTest, SuspendAndResume) {
  RecordingServer s;
  const std::string scene = Scene("a.dv3");
  s.AddNewEntry(Job(scene, 1, 2), false);
  QUEntry* e = s.GetEntryByID(1);
  e->mState = kQUEntryFinished;
  EXPECT_TRUE(s.SuspendResumeEntry(1, true, true));
  EXPECT_EQ(kQUEntryQueued, e->mState);
  EXPECT_TRUE(s.Logged("  ...resuming Queue entry id 1\n"));
  EXPECT_TRUE(s.SuspendResumeEntry(1, false, true));
  EXPECT_EQ(kQUEntrySuspended, e->mState);
  EXPECT_TRUE(s.Logged("  ...suspending Queue entry id 1\n"));
  EXPECT_FALSE(s.SuspendResumeEntry(8, false, true));
  EXPECT_TRUE(s.Logged("  ...suspend/resume failure: Queue entry id 8 not found\n"));
}

// A job failed by a frame that used up its tries gets them afresh when it
// is resumed, whether at once or after it was suspended: its frame fails
// it again only after as many tries as at first.
TEST_F(QUServerTest, AResumedFailedJobGetsItsTriesAfresh) {
  for (const bool suspendFirst : {false, true}) {
    SCOPED_TRACE(suspendFirst ? "suspended, then resumed" : "resumed");
    RecordingServer s;
    QUEntry* e = Job(Scene("a.dv3"), 1, 2);
    const int id = s.AddNewEntry(e, false);
    ASSERT_GT(id, 0);
    auto failOnce = [&] {
      s.SetNumAvailableLocalProcs(1);
      ASSERT_TRUE(s.RunNextFrameLocal(e));
      ASSERT_EQ(kQUTaskRunning, e->mFrameRange.Task(1)->mState);
      e->DoTaskCompleted(e->mFrameRange.Task(1), 1);
    };
    for (int i = 0; i < kQUMaxFrameAttempts; ++i) failOnce();
    ASSERT_EQ(kQUEntryFailed, e->mState);
    if (suspendFirst) {
      ASSERT_TRUE(s.SuspendResumeEntry(id, false, false));
    }
    ASSERT_TRUE(s.SuspendResumeEntry(id, true, false));
    for (int i = 1; i < kQUMaxFrameAttempts; ++i) {
      failOnce();
      EXPECT_NE(kQUEntryFailed, e->mState) << "failed again after " << i << " tries";
    }
    failOnce();
    EXPECT_EQ(kQUEntryFailed, e->mState);
  }
}

class QUServerPulse : public QUServerTest {
 protected:
  void SetUp() override {
    QUServerTest::SetUp();
    ASSERT_EQ(0, s.InitServer());
    ASSERT_TRUE(s.RenderNodeFolderPresent());
    // The pulses are driven directly; no timer event is ever delivered.
  }
  void TearDown() override { s.Shutdown(); }

  // The parse run (not built yet) would hand the frame's files over; here the
  // launcher is simply released before the next pulse, under the entries
  // lock as the window thread and the launcher thread release it (the
  // launcher thread reads the job's frame under that lock).
  void ReleaseAndPulse() {
    s.EnterEntriesCriticalSection();
    if (QUEntry* served = s.LauncherEntry()) served->LauncherTaskDone();
    s.LeaveEntriesCriticalSection();
    s.DoPulse();
  }

  RecordingServer s;
};

TEST_F(QUServerPulse, LocalPulseStartsOneFrameAndTakesTheSlot) {
  const std::string scene = Scene("a.dv3");
  s.AddNewEntry(Job(scene, 1, 2), false);
  s.DoPulse();
  QUEntry* e = s.GetEntryByID(1);
  QUFrameTask* t1 = e->mFrameRange.Task(1);
  EXPECT_EQ(kQUTaskRunning, t1->mState);
  EXPECT_EQ(std::string("Unknown"), t1->mHost.c_str());
  EXPECT_EQ(4418, t1->mPort);
  EXPECT_EQ(1, t1->mHostEntryID);
  EXPECT_EQ(e, t1->mEntry);
  EXPECT_EQ(t1, e->LauncherTask());
  EXPECT_EQ(e, s.LauncherEntry());
  EXPECT_EQ(0u, s.NumAvailableLocalProcs());
  // Nothing more starts while the slot is taken.
  s.DoPulse();
  EXPECT_EQ(kQUTaskWaiting, e->mFrameRange.Task(2)->mState);
  EXPECT_EQ(0, s.queries);
}

TEST_F(QUServerPulse, WithoutTheRenderNodeFolderNothingStarts) {
  RecordingServer idle;
  rmdir(fHome.File("app/Runtime").c_str());
  ASSERT_EQ(0, idle.InitServer());
  EXPECT_FALSE(idle.RenderNodeFolderPresent());
  idle.AddNewEntry(Job(Scene("a.dv3"), 1, 1), false);
  idle.DoPulse();
  EXPECT_EQ(kQUTaskWaiting, idle.GetEntryByID(1)->mFrameRange.Task(1)->mState);
  EXPECT_EQ(0, idle.queries);
  idle.Shutdown();
}

TEST_F(QUServerPulse, LocalOffRemoteOnOffersTheFirstJobOnceASecond) {
  const std::string scene = Scene("a.dv3");
  s.AddNewEntry(Job(scene, 1, 2), false);
  s.AddNewEntry(Job(scene, 1, 2), false);
  s.SetLocalLaunching(false);
  s.SetRemoteLaunching(false);
  s.DoPulse();
  EXPECT_EQ(nullptr, s.HandOffEntry());
  EXPECT_EQ(0, s.queries);

  s.SetRemoteLaunching(true);
  for (int pulse = 1; pulse <= 3; ++pulse) {
    s.DoPulse();
    EXPECT_EQ(s.GetEntryByID(1), s.HandOffEntry());
    EXPECT_EQ(pulse, s.queries);
  }
  EXPECT_GE(s.AvailabilityWanted(), 1);
  EXPECT_EQ(kQUTaskWaiting, s.GetEntryByID(1)->mFrameRange.Task(1)->mState);
  // Removing the job ends the offer.
  s.RemoveEntry(1, true);
  EXPECT_EQ(nullptr, s.HandOffEntry());
}

TEST_F(QUServerPulse, ASuspendedQueueStillOffersItsJobs) {
  s.AddNewEntry(Job(Scene("a.dv3"), 1, 2), false);
  s.SetQueueSuspended(true);
  s.DoPulse();
  EXPECT_EQ(kQUTaskWaiting, s.GetEntryByID(1)->mFrameRange.Task(1)->mState);
  EXPECT_EQ(1, s.queries);
}

TEST_F(QUServerPulse, AFrameWhoseSceneVanishedFailsWithoutStarting) {
  const std::string scene = Scene("a.dv3");
  s.AddNewEntry(Job(scene, 1, 1), false);
  std::remove(scene.c_str());
  s.DoPulse();
  EXPECT_EQ(kQUTaskFailed, s.GetEntryByID(1)->mFrameRange.Task(1)->mState);
  EXPECT_EQ(1u, s.NumAvailableLocalProcs());
}

TEST_F(QUServerPulse, CompletionEventsFinishTheJobAndFreeTheSlot) {
  const std::string scene = Scene("a.dv3");
  s.AddNewEntry(Job(scene, 1, 1), false);
  s.DoPulse();
  QUEntry* e = s.GetEntryByID(1);
  QUFrameTask* t = e->mFrameRange.Task(1);
  ASSERT_EQ(kQUTaskRunning, t->mState);
  EXPECT_EQ(kQUEntryHandedOut, e->mState);

  QUFrameTaskCommandEvent* done = new QUFrameTaskCommandEvent(kQUEventTaskCompleted, t->Id());
  done->SetInt(0);
  s.QueueEvent(done);
  qutest::Drain();
  EXPECT_EQ(kQUTaskDone, t->mState);
  EXPECT_EQ(kQUEntryFinished, e->mState);
  EXPECT_EQ(-1, e->mPriority);
  EXPECT_EQ(1u, s.NumAvailableLocalProcs());
  EXPECT_TRUE(s.Logged("Render completed successfully for frame 1\n"));
  EXPECT_EQ(0u, e->mRunningTasks.GetCount());
  // A stale event for a job that is gone does nothing.
  s.RemoveEntry(1, true);
  QUFrameTaskCommandEvent* stale = new QUFrameTaskCommandEvent(kQUEventTaskCompleted, QUFrameTaskId(1, 1));
  s.QueueEvent(stale);
  qutest::Drain();
  EXPECT_EQ(1u, s.NumAvailableLocalProcs());
}

TEST_F(QUServerPulse, AFailedFrameOfAHandedOutJobIsOfferedAgain) {
  s.AddNewEntry(Job(Scene("a.dv3"), 1, 1), false);
  s.DoPulse();
  QUEntry* e = s.GetEntryByID(1);
  ASSERT_EQ(kQUEntryHandedOut, e->mState);
  QUFrameTaskCommandEvent* failed = new QUFrameTaskCommandEvent(kQUEventTaskCompleted, QUFrameTaskId(1, 1));
  failed->SetInt(3);
  s.QueueEvent(failed);
  qutest::Drain();
  EXPECT_TRUE(s.Logged("Render failed for frame 1\n"));
  EXPECT_EQ(kQUEntryQueued, e->mState);
  ReleaseAndPulse();
  EXPECT_EQ(kQUTaskRunning, e->mFrameRange.Task(1)->mState);
}

// The files are ready: the render is asked for; a description that cannot
// be read fails the frame and gives the render slot back (the frame does
// not hold the slot for ever).
TEST_F(QUServerPulse, FileNamesReadyAskForTheRenderAndAMissingDescriptionFailsTheFrame) {
  s.AddNewEntry(Job(Scene("a.dv3"), 1, 1), false);
  s.DoPulse();
  QUEntry* e = s.GetEntryByID(1);
  QUFrameTask* t = e->mFrameRange.Task(1);
  ASSERT_EQ(0u, s.NumAvailableLocalProcs());
  BArray<BPath> files;
  files.Append(BPath(fHome.File("r 0.xml").c_str(), BPath::kPosixPath));
  // Under the entries lock, as the launcher thread and the transfer hand
  // them over (the launcher thread looks at the frame under it meanwhile).
  s.EnterEntriesCriticalSection();
  t->SetFiles(BPath(fHome.File("r 0.bom").c_str(), BPath::kPosixPath), files);
  EXPECT_EQ(1, t->mFilesReady);
  s.LeaveEntriesCriticalSection();
  qutest::Drain();  // event 3, the render request (event 2), its failure (event 4)
  EXPECT_EQ(nullptr, e->LauncherTask());
  EXPECT_TRUE(s.Logged("could not be used for frame 1"));
  EXPECT_TRUE(s.Logged("Render failed for frame 1\n"));
  EXPECT_EQ(kQUTaskFailed, t->mState);
  EXPECT_EQ(kQUEntryQueued, e->mState);
  EXPECT_EQ(1u, s.NumAvailableLocalProcs());
  EXPECT_EQ(0u, e->mRunningTasks.GetCount());
}

// A frame whose description cannot be used leaves none of its files: the
// next frame of the same names (another job of a scene so named, or one
// received from another queue with files of the same sizes) would be taken
// for it.
TEST_F(QUServerPulse, AFrameWhoseDescriptionCannotBeUsedLeavesNoneOfItsFiles) {
  s.AddNewEntry(Job(Scene("a.dv3"), 1, 1), false);
  s.DoPulse();
  QUFrameTask* t = s.GetEntryByID(1)->mFrameRange.Task(1);
  fHome.WriteFile("r 0.xml", "<TindrelRender><unclosed>");
  fHome.WriteFile("r 0.objs", "objects");
  fHome.WriteFile("r 0 subsurfacePrepass.xml", "<TindrelRender/>");
  fHome.WriteFile("r 0 subsurfacePrepass.objs", "objects");
  BArray<BPath> files;
  files.Append(BPath(fHome.File("r 0.xml").c_str(), BPath::kPosixPath));
  files.Append(BPath(fHome.File("r 0 subsurfacePrepass.xml").c_str(), BPath::kPosixPath));
  s.EnterEntriesCriticalSection();
  t->SetFiles(BPath(fHome.File("r 0.bom").c_str(), BPath::kPosixPath), files);
  s.LeaveEntriesCriticalSection();
  qutest::Drain();
  EXPECT_TRUE(s.Logged("could not be used for frame 1"));
  for (const char* name : {"r 0.xml", "r 0.objs", "r 0 subsurfacePrepass.xml", "r 0 subsurfacePrepass.objs"})
    EXPECT_NE(0, access(fHome.File(name).c_str(), F_OK)) << name;
}

// A job removed after its frame's files were prepared, before the frame
// rendered, left them in the temporary folder until the next start; another
// job's files stay.
TEST_F(QUServerPulse, ARemovedJobLeavesNoneOfItsPreparedFramesFiles) {
  s.AddNewEntry(Job(Scene("a.dv3"), 1, 1), false);
  s.AddNewEntry(Job(Scene("b.dv3"), 1, 1), false);
  s.DoPulse();
  QUFrameTask* t = s.GetEntryByID(1)->mFrameRange.Task(1);
  ASSERT_NE(nullptr, t);
  ASSERT_EQ(kQUTaskRunning, t->mState);
  const char* const mine[] = {"a 0.bom", "a 0.xml", "a 0.objs", "a 0 subsurfacePrepass.xml",
                              "a 0 subsurfacePrepass.objs"};
  for (const char* name : mine) fHome.WriteFile(name, "x");
  fHome.WriteFile("b 0.xml", "other");
  fHome.WriteFile("b 0.objs", "other");
  BArray<BPath> files;
  files.Append(BPath(fHome.File("a 0.xml").c_str(), BPath::kPosixPath));
  files.Append(BPath(fHome.File("a 0 subsurfacePrepass.xml").c_str(), BPath::kPosixPath));
  s.EnterEntriesCriticalSection();
  t->SetFiles(BPath(fHome.File("a 0.bom").c_str(), BPath::kPosixPath), files);
  s.LeaveEntriesCriticalSection();
  s.RemoveEntry(1, true);
  qutest::Drain();
  for (const char* name : mine) EXPECT_NE(0, access(fHome.File(name).c_str(), F_OK)) << name;
  EXPECT_EQ("other", fHome.ReadFile("b 0.xml"));
  EXPECT_EQ("other", fHome.ReadFile("b 0.objs"));
}

TEST_F(QUServerPulse, SuspendingAJobWhoseFrameRendersKeepsTheSlotTaken) {
  s.AddNewEntry(Job(Scene("a.dv3"), 1, 1), false);
  s.AddNewEntry(Job(Scene("b.dv3"), 1, 1), false);
  s.DoPulse();
  QUEntry* e = s.GetEntryByID(1);
  ASSERT_EQ(kQUEntryHandedOut, e->mState);
  ASSERT_EQ(0u, s.NumAvailableLocalProcs());
  s.SuspendResumeEntry(1, false, false);
  EXPECT_EQ(kQUEntrySuspended, e->mState);
  EXPECT_EQ(0u, s.NumAvailableLocalProcs());
  ReleaseAndPulse();
  EXPECT_EQ(kQUTaskWaiting, s.GetEntryByID(2)->mFrameRange.Task(1)->mState);
  // The frame's end gives the slot back, once.
  for (int i = 0; i < 2; ++i) {
    QUFrameTaskCommandEvent* end = new QUFrameTaskCommandEvent(kQUEventTaskCompleted, QUFrameTaskId(1, 1));
    end->SetInt(0);
    s.QueueEvent(end);
  }
  qutest::Drain();
  EXPECT_EQ(1u, s.NumAvailableLocalProcs());
  ReleaseAndPulse();
  EXPECT_EQ(kQUTaskRunning, s.GetEntryByID(2)->mFrameRange.Task(1)->mState);
  EXPECT_EQ(0u, s.NumAvailableLocalProcs());
}

// The local render slot: whatever starts, suspends, removals and completions
// happen, at most one frame renders here at a time, and the slot is free
// exactly when no frame renders.
TEST_F(QUServerPulse, NeverTwoLocalRendersAtOnce) {
  const std::string scene = Scene("a.dv3");
  std::mt19937 random(4242);
  for (int step = 0; step < 400; ++step) {
    const int action = static_cast<int>(random() % 6);
    QUEntry* first = s.FirstEntry();
    std::vector<QUEntry*> all;
    for (QUEntry* e = first; e != nullptr; e = e->mNext) all.push_back(e);
    QUEntry* pick = all.empty() ? nullptr : all[random() % all.size()];
    switch (action) {
      case 0:
        if (all.size() < 4) s.AddNewEntry(Job(scene, 1, 1 + static_cast<int>(random() % 3)), false);
        break;
      case 1:
        if (pick) s.SuspendResumeEntry(pick->mID, false, false);
        break;
      case 2:
        if (pick) s.SuspendResumeEntry(pick->mID, true, false);
        break;
      case 3:
        if (pick) s.RemoveEntry(pick->mID, true);
        break;
      case 4: {
        // Every running frame here ends, successfully or not.
        for (QUEntry* e : all)
          for (long i = 0; i < e->mRunningTasks.GetCount(); ++i) {
            QUFrameTaskCommandEvent* end =
                new QUFrameTaskCommandEvent(kQUEventTaskCompleted, e->mRunningTasks[i]->mTask->Id());
            end->SetInt(static_cast<int>(random() % 2));
            s.QueueEvent(end);
          }
        qutest::Drain();
        break;
      }
      default:
        ReleaseAndPulse();
        break;
    }
    int running = 0;
    for (QUEntry* e = s.FirstEntry(); e != nullptr; e = e->mNext)
      running += static_cast<int>(e->mRunningTasks.GetCount());
    ASSERT_LE(running, 1) << "step " << step;
    ASSERT_EQ(running == 0 ? 1u : 0u, s.NumAvailableLocalProcs()) << "step " << step;
  }
}

}  // namespace
