// The state file, the job file, the temporary folder and the texture cache.

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CXML_Tree.h"
#include "FullFolder.h"
#include "QueueTestSupport.h"

namespace {

using qutest::RecordingServer;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class QUStateTest : public qutest::QueueTest {
 protected:
  std::string JobFile() const { return TempFolderPath() + "/NewJob.xml"; }
  void WriteJobFile(const std::string& text) {
    QUServerTempPath(true, nullptr);
    std::ofstream(JobFile(), std::ios::binary) << text;
  }
  void WriteStateFile(const std::string& text) {
    QueueStateAndPrefsBasePath();
    std::ofstream(StateFile(), std::ios::binary) << text;
  }
  static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
  // A job file of one entry of `scene` with `attributes` is read: the entry
  // is not queued, and the log says why ("Queue job refused: " and `says`).
  void ExpectEntryRefused(const std::string& scene, const char* attributes, const char* says) {
    WriteJobFile("<Jobs><Entry CommandFile=\"" + scene + "\" " + attributes + "/></Jobs>\n");
    RecordingServer s;
    s.ReadJob();
    EXPECT_EQ(nullptr, s.FirstEntry()) << attributes;
    EXPECT_TRUE(s.Logged(std::string("Queue job refused: ") + says)) << attributes;
  }
  // Each frame's state from frame 1 on; -1 where a frame has no task.
  std::vector<int> States(QUEntry* e) {
    std::vector<int> states;
    for (long i = 1; i < e->mFrameRange.mTasks.GetCount(); ++i) {
      const QUFrameTask* task = e->mFrameRange.mTasks[i];
      states.push_back(task != nullptr ? task->mState : -1);
    }
    return states;
  }
};

TEST_F(QUStateTest, FoldersLieBelowTheUsersDataFolder) {
  EXPECT_EQ(fHome.File("data/Quorvel/11"), std::string(QueueStateAndPrefsBasePath().GetFullPath()));
  EXPECT_EQ(StateFile(), std::string(QueueStatePath().GetFullPath()));
  EXPECT_EQ(fHome.File("data/Quorvel/11/QueuePrefs.xml"), std::string(QueuePrefsPath().GetFullPath()));
  bool exists = true;
  QUServerTempPath(false, &exists);
  EXPECT_FALSE(exists);
  EXPECT_EQ(TempFolderPath(), std::string(QUServerTempPath(true, &exists).GetFullPath()));
  EXPECT_TRUE(exists);
  struct stat st;
  ASSERT_EQ(0, stat(TempFolderPath().c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
}

TEST_F(QUStateTest, SavedJobsComeBackWithTheirFrames) {
  const std::string a = Scene("a.dv3");
  const std::string b = Scene("b.dv3");
  {
    RecordingServer s;
    QUEntry* first = Job(a, 1, 4);
    first->mDocumentFile = "doc & <notes>.txt";
    first->mOutputFile.SetPath(fHome.File("out/a.png").c_str(), BPath::kPosixPath);
    first->mOutputCompression = 3;
    first->mTimeStarted = (int64_t(1) << 32) + 0xFFFFFFF0LL;  // the low half is negative as an int
    s.AddNewEntry(first, false);
    first->mFrameRange.Task(1)->SetDone();
    first->mFrameRange.Task(2)->SetRunning();
    first->mFrameRange.Task(3)->SetFailed();
    QUEntry* second = Job(b, 2, 8, 3);
    s.AddNewEntry(second, false);
    s.EntryFinished(second);
    QUEntry* received = Received(a, 5, 3, "10.1.1.1");
    s.AddNewEntry(received, false);
    EXPECT_EQ(1, s.SaveState());
  }
  RecordingServer restored;
  EXPECT_EQ(0, restored.ReadState());
  QUEntry* first = restored.GetEntryByID(1);
  QUEntry* second = restored.GetEntryByID(2);
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(nullptr, restored.GetEntryByID(3));  // received jobs are not kept
  EXPECT_EQ(a, std::string(first->mCommand->FileName().c_str()));
  EXPECT_EQ("doc & <notes>.txt", std::string(first->mDocumentFile.c_str()));
  EXPECT_EQ(fHome.File("out/a.png"), std::string(first->mOutputFile.GetFullPath()));
  EXPECT_EQ(3, first->mOutputCompression);
  EXPECT_EQ((int64_t(1) << 32) + 0xFFFFFFF0LL, first->mTimeStarted);
  EXPECT_EQ(kQUEntryQueued, first->mState);
  EXPECT_EQ(0, first->mPriority);
  // The running frame renders again.
  EXPECT_EQ((std::vector<int>{kQUTaskDone, kQUTaskWaiting, kQUTaskFailed, kQUTaskWaiting}), States(first));
  EXPECT_EQ(kQUEntryFinished, second->mState);
  EXPECT_EQ(-1, second->mPriority);
  EXPECT_EQ(2, second->mFrameRange.mStartFrame);
  EXPECT_EQ(8, second->mFrameRange.mEndFrame);
  EXPECT_EQ(3, second->mFrameRange.mIncrement);
  EXPECT_NE(0, second->mTimeCompleted);
  EXPECT_EQ(64, second->mWidth);
  EXPECT_EQ(48, second->mHeight);
}

// A job of as many frames as the queue takes is saved and read back whole.
// Each frame element was added after walking all those before it: saving
// such a job took hours, and every change of the list waited for it.
TEST_F(QUStateTest, AJobOfTheMostFramesTheQueueTakesIsSavedAndComesBack) {
  const std::string a = Scene("a.dv3");
  const std::string b = Scene("b.dv3");
  {
    RecordingServer s;
    QUEntry* big = Job(a, 1, kQUMaxFrameNumber);
    ASSERT_GT(s.AddNewEntry(big, false), 0);
    big->mFrameRange.Task(2)->SetDone();
    big->mFrameRange.Task(kQUMaxFrameNumber)->SetFailed();
    ASSERT_GT(s.AddNewEntry(Job(b, 3, 4), false), 0);
    ASSERT_EQ(1, s.SaveState());
  }
  RecordingServer restored;
  EXPECT_EQ(0, restored.ReadState());
  QUEntry* big = restored.GetEntryByID(1);
  QUEntry* small = restored.GetEntryByID(2);
  ASSERT_NE(nullptr, big);
  ASSERT_NE(nullptr, small);
  EXPECT_EQ(kQUMaxFrameNumber, big->mFrameRange.mEndFrame);
  EXPECT_EQ(kQUTaskWaiting, big->mFrameRange.Task(1)->mState);
  EXPECT_EQ(kQUTaskDone, big->mFrameRange.Task(2)->mState);
  EXPECT_EQ(kQUTaskFailed, big->mFrameRange.Task(kQUMaxFrameNumber)->mState);
  EXPECT_EQ(kQUMaxFrameNumber - 1, big->mFrameRange.NumFramesRemaining());
  EXPECT_EQ(b, std::string(small->mCommand->FileName().c_str()));
  EXPECT_EQ((std::vector<int>{-1, -1, kQUTaskWaiting, kQUTaskWaiting}), States(small));
}

// A stored frame the job's range does not render keeps no state: neither a
// frame before the start nor one between the steps of the range.
TEST_F(QUStateTest, StoredFramesOutsideTheRangeAreIgnored) {
  const std::string a = Scene("a.dv3");
  WriteStateFile("<DravoQueueServer><Entry CommandFile=\"" + a +
                 "\" StartFrame=\"3\" EndFrame=\"7\" Increment=\"2\" Priority=\"0\"><FrameTasks>"
                 "<FrameTask Frame=\"1\" Status=\"3\"/><FrameTask Frame=\"2\" Status=\"0\"/>"
                 "<FrameTask Frame=\"4\" Status=\"3\"/><FrameTask Frame=\"5\" Status=\"3\"/>"
                 // Not whole numbers: not read as frame 7 or state 3.
                 "<FrameTask Frame=\"7e0\" Status=\"3\"/><FrameTask Frame=\"3\" Status=\"3 done\"/>"
                 "</FrameTasks></Entry></DravoQueueServer>");
  RecordingServer s;
  EXPECT_EQ(0, s.ReadState());
  QUEntry* job = s.GetEntryByID(1);
  ASSERT_NE(nullptr, job);
  EXPECT_EQ((std::vector<int>{-1, -1, kQUTaskWaiting, kQUTaskNotInRange, kQUTaskDone, kQUTaskNotInRange, kQUTaskWaiting}),
            States(job));
  EXPECT_EQ(2, job->mFrameRange.NumFramesRemaining());
  EXPECT_EQ(3, job->mFrameRange.NextNeededFrame());
}

// A frame of a job of this queue stored as sending its result back (5) or
// with its result sent (6), states only frames taken from another queue
// have, was neither needed nor finished: the job waited for ever. Such a
// frame renders again; its neighbours keep their states.
TEST_F(QUStateTest, StoredStatesOfFramesFromAnotherQueueRenderAgain) {
  const std::string a = Scene("a.dv3");
  WriteStateFile("<DravoQueueServer><Entry CommandFile=\"" + a +
                 "\" StartFrame=\"1\" EndFrame=\"4\" Increment=\"1\" Priority=\"0\"><FrameTasks>"
                 "<FrameTask Frame=\"1\" Status=\"3\"/><FrameTask Frame=\"2\" Status=\"5\"/>"
                 "<FrameTask Frame=\"3\" Status=\"6\"/><FrameTask Frame=\"4\" Status=\"3\"/>"
                 "</FrameTasks></Entry></DravoQueueServer>");
  RecordingServer s;
  EXPECT_EQ(0, s.ReadState());
  QUEntry* job = s.GetEntryByID(1);
  ASSERT_NE(nullptr, job);
  EXPECT_EQ((std::vector<int>{kQUTaskDone, kQUTaskWaiting, kQUTaskWaiting, kQUTaskDone}), States(job));
  EXPECT_EQ(2, job->mFrameRange.NumFramesRemaining());
  EXPECT_EQ(2, job->mFrameRange.NextNeededFrame());
}

// State entries the queue never writes, each beside a good one, which comes
// back as it was. Dropped, with a word in the log: numbers that are not
// whole (9e9 frames were read as 9), a range with no frame from 1 on (0..0
// said "Done" and never finished). Kept, failed until resumed: a picture
// size no render node renders (every frame was parsed, rendered and
// failed, here and on every queue it went to).
class QUStoredEntryTest : public QUStateTest {
 protected:
  // Restores a state file of an entry of the scene "bad" with `attributes`
  // (and `inside` it) and a good entry; returns the bad entry (null when
  // dropped).
  QUEntry* Restore(const std::string& attributes, const std::string& inside = "") {
    const std::string bad = Scene("bad.dv3");
    WriteStateFile("<DravoQueueServer><Entry CommandFile=\"" + bad + "\" " + attributes +
                   (inside.empty() ? "/>" : ">" + inside + "</Entry>") + "<Entry CommandFile=\"" +
                   Scene("good.dv3") +
                   "\" StartFrame=\"2\" EndFrame=\"4\" Width=\" 640 \" Height=\"+480\" Priority=\"1\"/>"
                   "</DravoQueueServer>");
    s.reset(new RecordingServer);
    EXPECT_EQ(0, s->ReadState());
    QUEntry* good = s->LastEntry();
    EXPECT_NE(nullptr, good);
    if (good == nullptr) return nullptr;
    EXPECT_EQ(Scene("good.dv3"), std::string(good->mCommand->FileName().c_str()));
    EXPECT_EQ(kQUEntryQueued, good->mState);
    EXPECT_EQ(640, good->mWidth);
    EXPECT_EQ(480, good->mHeight);
    EXPECT_EQ(3, good->mFrameRange.NumFramesRemaining());
    return good->mPrev;
  }
  std::unique_ptr<RecordingServer> s;
};

TEST_F(QUStoredEntryTest, EntriesOfNumbersThatAreNotWholeOrOfNoFrameAreDropped) {
  const struct {
    const char* attributes;
    const char* says;
  } cases[] = {
      {"EndFrame=\"9e9\"", "EndFrame \"9e9\" is not a whole number"},
      {"Width=\"640px\"", "Width \"640px\" is not a whole number"},
      {"Increment=\"2.5\"", "Increment \"2.5\" is not a whole number"},
      {"StartFrame=\"\"", "StartFrame \"\" is not a whole number"},
      {"Priority=\"1e3\"", "Priority \"1e3\" is not a whole number"},
      {"TimeStarted_Lo=\"0x10\"", "TimeStarted_Lo \"0x10\" is not a whole number"},
      {"StartFrame=\"0\" EndFrame=\"0\"", "its frame range 0 to 0 holds no frame from 1 on"},
      {"StartFrame=\"0\" EndFrame=\"2\" Increment=\"3\"", "its frame range 0 to 2 holds no frame from 1 on"},
      {"StartFrame=\"-4\" EndFrame=\"-2\"", "its frame range -4 to -2 holds no frame from 1 on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    EXPECT_EQ(nullptr, Restore(c.attributes));
    EXPECT_TRUE(s->Logged("Queue state entry refused: " + std::string(c.says) + " in " + Scene("bad.dv3")))
        << s->LastMessage();
  }
}

TEST_F(QUStoredEntryTest, EntriesOfASizeNoNodeRendersComeBackFailed) {
  const struct {
    const char* attributes;
    const char* size;
  } cases[] = {
      {"Width=\"0\"", "Width 0 and Height 512"},
      {"Height=\"-5\" Suspended=\"1\"", "Width 512 and Height -5"},
      {"Width=\"100000\"", "Width 100000 and Height 512"},
      {"Width=\"32768\" Height=\"32768\"", "Width 32768 and Height 32768"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    QUEntry* bad = Restore(c.attributes);
    ASSERT_NE(nullptr, bad);
    EXPECT_EQ(kQUEntryFailed, bad->mState);
    EXPECT_FALSE(bad->NeedsProcs());
    EXPECT_TRUE(s->Logged("Queue entry id 1 failed: " + std::string(c.size) + " make no picture the render node renders"))
        << s->LastMessage();
  }
  // A finished one stays finished.
  QUEntry* finished = Restore("Width=\"0\" Priority=\"-1\"");
  ASSERT_NE(nullptr, finished);
  EXPECT_EQ(kQUEntryFinished, finished->mState);
}

// Frame 0 is no frame a render makes: a range stored from it (older queues
// kept one) begins at its first frame on the step from 1 on, so the job
// reaches 100 % and finishes. Its frames and their states are the same.
TEST_F(QUStoredEntryTest, ARangeStoredFromFrameZeroBeginsAtItsFirstFrame) {
  const struct {
    const char* attributes;
    int start, end, frames;
  } cases[] = {
      {"StartFrame=\"0\" EndFrame=\"10\" Increment=\"2\"", 2, 10, 5},
      {"StartFrame=\"0\" EndFrame=\"10\" Increment=\"3\"", 3, 9, 3},
      {"StartFrame=\"-3\" EndFrame=\"3\"", 1, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    QUEntry* e = Restore(c.attributes, "<FrameTasks><FrameTask Frame=\"3\" Status=\"3\"/>"
                                       "<FrameTask Frame=\"6\" Status=\"3\"/></FrameTasks>");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(kQUEntryQueued, e->mState);
    EXPECT_EQ(c.start, e->mFrameRange.mStartFrame);
    EXPECT_EQ(c.end, e->mFrameRange.mEndFrame);
    EXPECT_EQ(c.frames, e->mFrameRange.NumFrames());
    // The stored frame states are kept where the range renders them.
    EXPECT_EQ((c.start == 2 ? kQUTaskNotInRange : kQUTaskDone), e->mFrameRange.Task(3)->mState);
    for (int f = 1; f <= c.end; ++f) {
      QUFrameTask* task = e->mFrameRange.Task(f);
      if (task != nullptr && task->mState == kQUTaskWaiting) task->SetDone();
    }
    EXPECT_FLOAT_EQ(100.0f, e->Progress());
    EXPECT_TRUE(e->mFrameRange.RangeFinished());
  }
}

TEST_F(QUStateTest, StateEntriesAreTakenWithDefaultsOrDropped) {
  const std::string a = Scene("a.dv3");
  WriteStateFile(
      "<?xml version=\"1.0\"?>\n<Saved><Other/>\n<DravoQueueServer Version=\"1.0\">\n"
      "  <Entry CommandFile=\"" + a + "\" Priority=\"0\">\n"
      "    <FrameTasks><FrameTask Frame=\"3\" Status=\"3\"/><FrameTask Frame=\"40\" Status=\"3\"/>"
      "<FrameTask Frame=\"0\" Status=\"3\"/><FrameTask Frame=\"4\" Status=\"99\"/><FrameTask Frame=\"5\"/></FrameTasks>\n"
      "  </Entry>\n"
      "  <Entry CommandFile=\"" + fHome.File("scenes/gone.dv3") + "\" Priority=\"0\"/>\n"
      "  <Entry DocumentFile=\"x\"/>\n"
      "  <Entry CommandFile=\"" + a + "\" StartFrame=\"1\" EndFrame=\"1000001\"/>\n"
      "  <Entry CommandFile=\"" + a + "\" StartFrame=\"2000000000\" EndFrame=\"2\"/>\n"
      "  <Entry CommandFile=\"" + a + "\" Priority=\"-2\" StartFrame=\"7\" EndFrame=\"7\"/>\n"
      "</DravoQueueServer>\n<DravoQueueServer><Entry CommandFile=\"" + a + "\"/></DravoQueueServer></Saved>\n");
  RecordingServer s;
  EXPECT_EQ(0, s.ReadState());
  QUEntry* e = s.GetEntryByID(1);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(1, e->mFrameRange.mStartFrame);
  EXPECT_EQ(15, e->mFrameRange.mEndFrame);
  EXPECT_EQ(512, e->mWidth);
  EXPECT_EQ(-1, e->mOutputCompression);
  EXPECT_EQ(kQUTaskDone, e->mFrameRange.Task(3)->mState);
  EXPECT_EQ(kQUTaskWaiting, e->mFrameRange.Task(4)->mState);
  EXPECT_EQ(kQUTaskWaiting, e->mFrameRange.Task(5)->mState);
  BString name;
  e->mOutputFile.GetFileName(&name, true);
  EXPECT_EQ("queueRender.png", std::string(name.c_str()));
  // A job whose scene has gone is kept, failed, until it is resumed.
  QUEntry* gone = s.GetEntryByID(2);
  ASSERT_NE(nullptr, gone);
  EXPECT_EQ(kQUEntryFailed, gone->mState);
  EXPECT_TRUE(s.Logged("its scene file " + fHome.File("scenes/gone.dv3") + " is gone"));
  QUEntry* finished = s.GetEntryByID(3);
  ASSERT_NE(nullptr, finished);
  EXPECT_EQ(kQUEntryFinished, finished->mState);
  EXPECT_EQ(7, finished->mFrameRange.mStartFrame);
  EXPECT_EQ(nullptr, s.GetEntryByID(4));
  EXPECT_TRUE(s.Logged("frame numbers above 1000000"));
}

// A stored order number at the top of the range (a damaged or hand-edited
// state file) leaves no room above it: the jobs queued after it keep
// waiting behind it, and none wraps round to a finished job's number, which
// would come back finished, never rendered, after the next restart.
TEST_F(QUStateTest, JobsQueuedBehindTheHighestStoredOrderNumberStayQueued) {
  const std::string stored = Scene("stored.dv3");
  WriteStateFile("<?xml version=\"1.0\"?>\n<DravoQueueServer Version=\"1.0\">\n"
                 "  <Entry CommandFile=\"" + stored + "\" Priority=\"2147483646\"/>\n"
                 "</DravoQueueServer>\n");
  {
    RecordingServer s;
    ASSERT_EQ(0, s.ReadState());
    const std::string first = Scene("first.dv3");
    const std::string second = Scene("second.dv3");
    QUEntry* a = Job(first, 1, 2);
    a->mOutputFile = BPath(fHome.File("first.png").c_str(), BPath::kPosixPath);
    QUEntry* b = Job(second, 1, 2);
    b->mOutputFile = BPath(fHome.File("second.png").c_str(), BPath::kPosixPath);
    const int idA = s.AddNewEntry(a, false);
    const int idB = s.AddNewEntry(b, false);
    ASSERT_GT(idA, 0);
    ASSERT_GT(idB, 0);
    for (const int id : {idA, idB}) {
      QUEntry* e = s.GetEntryByID(id);
      ASSERT_NE(nullptr, e);
      EXPECT_GE(e->mPriority, 2147483646) << "queue entry id " << id;
      EXPECT_EQ(kQUEntryQueued, e->mState);
    }
    ASSERT_EQ(1, s.SaveState());
  }
  RecordingServer restarted;
  ASSERT_EQ(0, restarted.ReadState());
  int queued = 0;
  for (QUEntry* e = restarted.FirstEntry(); e != nullptr; e = e->mNext) {
    EXPECT_EQ(kQUEntryQueued, e->mState) << e->mCommand->FileName().c_str();
    EXPECT_GE(e->mPriority, 0) << e->mCommand->FileName().c_str();
    ++queued;
  }
  EXPECT_EQ(3, queued);
}

TEST_F(QUStateTest, BrokenStateFilesAreReportedAndReadNothing) {
  const std::vector<std::string> broken = {"", "not xml at all", "<DravoQueueServer><Entry CommandFile=\"x\">",
                                           std::string("<a>\0</a>", 8)};
  for (const std::string& text : broken) {
    SCOPED_TRACE(text);
    WriteStateFile(text);
    RecordingServer s;
    EXPECT_EQ(-1, s.ReadState());
    EXPECT_EQ(nullptr, s.FirstEntry());
    EXPECT_TRUE(s.Logged("Queue state file could not be read"));
    EXPECT_TRUE(s.Logged("The damaged queue state file is kept as"));
  }
  // Kept under names of their own, none replacing another.
  EXPECT_EQ(std::string("not xml at all"), ReadAll(fHome.File("data/Quorvel/11/QueueState-damaged-2.xml")));
  EXPECT_TRUE(Exists(fHome.File("data/Quorvel/11/QueueState-damaged-4.xml")));
  std::remove(StateFile().c_str());
  RecordingServer none;
  EXPECT_EQ(0, none.ReadState());
}

// ---- saves that fail ----

// A save that fails says what the system said: a full disk, a read-only
// folder, a folder in the file's place and a path through a file each need
// another cure, and none is called a full disk but the full one. What is in
// the file's place stays as it was.
TEST_F(QUStateTest, AFailedSaveGivesItsOwnReason) {
  const std::string folder = QueueStateAndPrefsBasePath().GetFullPath();
  const std::string scene = Scene("a.dv3");
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"folder named like the state file", "it is a folder, not a file"},
      {"state folder is a file", "Not a directory"},
      {"read-only folder", "Read-only file system"},
      {"full disk", "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<testsupport::FullFolder> disk;
    const std::string name = c.name;
    if (name == "folder named like the state file") {
      QueueStateAndPrefsBasePath();
      ASSERT_EQ(0, mkdir(StateFile().c_str(), 0700));
      fHome.WriteFile("data/Quorvel/11/QueueState.xml/notes.txt", "mine\n");
    } else if (name == "state folder is a file") {
      ASSERT_EQ(0, rmdir(folder.c_str()));
      fHome.WriteFile("data/Quorvel/11", "not a folder\n");
    } else {
      disk.reset(new testsupport::FullFolder(folder, "64k", name == "full disk"));
      if (!disk->Ok()) GTEST_SKIP() << "no mount namespace of its own (needs root): " << disk->Why();
      if (name == "read-only folder") {
        ASSERT_EQ(0, mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr)) << std::strerror(errno);
      }
    }
    {
      RecordingServer s;
      s.AddNewEntry(Job(scene, 1, 3), false);
      std::string why;
      EXPECT_EQ(0, s.SaveState(&why));
      EXPECT_EQ(c.reason, why);
      EXPECT_TRUE(s.Logged("Queue state could not be saved in " + StateFile() + ": " + c.reason + "; ")) << s.LastMessage();
      EXPECT_EQ(0, s.CountLogged("disk full")) << s.LastMessage();
    }
    if (name == "folder named like the state file") {
      EXPECT_EQ("mine\n", ReadAll(StateFile() + "/notes.txt"));
      ASSERT_EQ(0, unlink((StateFile() + "/notes.txt").c_str()));
      ASSERT_EQ(0, rmdir(StateFile().c_str()));
    } else if (name == "state folder is a file") {
      EXPECT_EQ("not a folder\n", ReadAll(folder));
      ASSERT_EQ(0, unlink(folder.c_str()));
    }
  }
}

// A folder where the state file belongs is told at the start and left
// alone; the queue starts with no jobs.
TEST_F(QUStateTest, AFolderInTheStateFilesPlaceIsToldAndLeftAlone) {
  QueueStateAndPrefsBasePath();
  ASSERT_EQ(0, mkdir(StateFile().c_str(), 0700));
  fHome.WriteFile("data/Quorvel/11/QueueState.xml/notes.txt", "mine\n");
  RecordingServer s;
  EXPECT_EQ(-1, s.ReadState());
  EXPECT_EQ(nullptr, s.FirstEntry());
  EXPECT_TRUE(s.Logged("Queue state file " + StateFile() + " is a folder, not a file; it is left as it is")) << s.LastMessage();
  EXPECT_EQ("mine\n", ReadAll(StateFile() + "/notes.txt"));
  EXPECT_EQ(0, s.CountLogged("damaged"));
}

// A damaged state file that cannot be kept aside (its folder is read-only)
// is never replaced in that run: a save says so instead of guessing at the
// disk.
TEST_F(QUStateTest, ASaveRefusedOverAKeptDamagedFileSaysWhy) {
  const std::string folder = QueueStateAndPrefsBasePath().GetFullPath();
  testsupport::FullFolder disk(folder, "64k", false);
  if (!disk.Ok()) GTEST_SKIP() << "no mount namespace of its own (needs root): " << disk.Why();
  WriteStateFile("<DravoQueueServer><Entry CommandFile=\"x\">");
  ASSERT_EQ(0, mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr)) << std::strerror(errno);
  RecordingServer s;
  EXPECT_EQ(-1, s.ReadState());
  ASSERT_TRUE(s.Logged("could not be kept aside"));
  s.AddNewEntry(Job(Scene("a.dv3"), 1, 3), false);
  bool told = false;
  s.RequestStateSave([&](bool saved, const std::string& why) {
    told = true;
    EXPECT_FALSE(saved);
    EXPECT_EQ("the damaged state file there could not be kept aside, so this run leaves it as it is", why);
  });
  EXPECT_TRUE(told);
  EXPECT_EQ(0, s.CountLogged("disk full"));
  EXPECT_EQ("<DravoQueueServer><Entry CommandFile=\"x\">", ReadAll(StateFile()));
}

TEST_F(QUStateTest, JobFileAddsItsEntriesAndIsDeleted) {
  const std::string a = Scene("a.dv3");
  const std::string b = Scene("b.dv3");
  WriteJobFile("<?xml version=\"1.0\"?>\n<Jobs>\n"
               "  <Entry CommandFile=\"" + a + "\" StartFrame=\"2\" EndFrame=\"6\" Increment=\"2\" Width=\"320\""
               " Height=\"240\" OutputFile=\"" + fHome.File("out.tif") + "\" OutputCompression=\"5\"/>\n"
               "  <Note CommandFile=\"" + a + "\"/>\n"
               "  <Entry CommandFile=\"" + b + "\" DocumentFile=\"b.doc\"/>\n"
               "  <Entry CommandFile=\"" + fHome.File("scenes/none.dv3") + "\"/>\n"
               "  <Entry CommandFile=\"" + a + "\" EndFrame=\"5000000\"/>\n"
               "</Jobs>\n");
  RecordingServer s;
  EXPECT_EQ(0, s.ReadJob());
  EXPECT_FALSE(Exists(JobFile()));
  QUEntry* first = s.GetEntryByID(1);
  QUEntry* second = s.GetEntryByID(2);
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(nullptr, s.GetEntryByID(3));
  EXPECT_EQ(kQUEntryQueued, first->mState);
  // Frame 1, before the start, has no task; frames off the step are not in the range.
  EXPECT_EQ((std::vector<int>{-1, 1, 0, 1, 0, 1}), States(first));
  EXPECT_EQ(320, first->mWidth);
  EXPECT_EQ(fHome.File("out.tif"), std::string(first->mOutputFile.GetFullPath()));
  EXPECT_EQ(5, first->mOutputCompression);
  EXPECT_EQ(b, std::string(second->mCommand->FileName().c_str()));
  EXPECT_EQ("b.doc", std::string(second->mDocumentFile.c_str()));
  EXPECT_EQ(1, second->mPriority);
  EXPECT_TRUE(s.Logged("Queue job refused: EndFrame 5000000 is above 1000000"));
  EXPECT_TRUE(s.Logged("Queue job refused: CommandFile \"" + fHome.File("scenes/none.dv3") + "\" does not exist"));
  // The file with the refused jobs is kept aside for the user, where the
  // next start's emptying of the temporary folder leaves it alone.
  BPath aside = QueueStateAndPrefsBasePath();
  aside.AppendPath("NewJob-refused.xml", BPath::kPosixPath, true);
  EXPECT_TRUE(aside.FileExists());
  EXPECT_TRUE(s.Logged("The refused jobs of the job file are kept as"));
  // Only the refused jobs are in it.
  std::ifstream in(aside.GetFullPath());
  const std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(std::string::npos, kept.find("none.dv3")) << kept;
  EXPECT_NE(std::string::npos, kept.find("5000000")) << kept;
  EXPECT_EQ(std::string::npos, kept.find("b.doc")) << kept;
  EXPECT_EQ(std::string::npos, kept.find("out.tif")) << kept;
}

TEST_F(QUStateTest, JobFileEntriesThatCanNeverRenderAreRefused) {
  const std::string a = Scene("a.dv3");
  const struct {
    const char* attributes;
    const char* says;
  } cases[] = {
      {"Width=\"0\"", "Width is 0"},
      {"Height=\"-5\"", "Height is -5"},
      {"StartFrame=\"0\"", "StartFrame is 0"},
      {"StartFrame=\"9\" EndFrame=\"3\"", "EndFrame 3 is before StartFrame 9"},
  };
  for (const auto& c : cases) {
    ExpectEntryRefused(a, c.attributes, c.says);
    EXPECT_FALSE(Exists(JobFile()));
  }
}

// A number past 32 bits is not wrapped into another one (4294967298 read as
// 2 queued frames 1 to 2 of a job that asked for billions): it stays as
// far out as it was written, and the job is refused for it. Nor is a
// number cut short where it stops being whole (9e9 read as 9).
TEST_F(QUStateTest, JobFileNumbersAreRefusedNotWrappedOrCutShort) {
  const std::string a = Scene("a.dv3");
  const struct {
    const char* attributes;
    const char* says;
  } cases[] = {
      {"EndFrame=\"4294967298\"", "EndFrame 2147483647 is above"},
      {"StartFrame=\"4294967297\" EndFrame=\"4294967298\"", "EndFrame 2147483647 is above"},
      {"StartFrame=\"-4294967295\"", "StartFrame is -2147483648"},
      {"EndFrame=\"99999999999999999999999\"", "EndFrame 2147483647 is above"},
      {"Width=\"4294967360\"", "Width 2147483647 and Height 512 make a picture larger"},
      {"Height=\"-4294967232\"", "Height is -2147483648"},
      {"EndFrame=\"9e9\"", "EndFrame \"9e9\" is not a whole number"},
      {"Width=\"1.5e3\"", "Width \"1.5e3\" is not a whole number"},
      {"Increment=\"2 frames\"", "Increment \"2 frames\" is not a whole number"},
      {"OutputCompression=\"high\"", "OutputCompression \"high\" is not a whole number"},
  };
  for (const auto& c : cases) ExpectEntryRefused(a, c.attributes, c.says);
}

// Not read a second time, but kept for the user: each under a name of its own.
TEST_F(QUStateTest, AJobFileThatIsNotXmlIsKeptAsideAndAddsNothing) {
  const std::string texts[] = {"this is no job", "", "<Entry CommandFile="};
  for (const std::string& text : texts) {
    WriteJobFile(text);
    RecordingServer s;
    EXPECT_EQ(-1, s.ReadJob());
    EXPECT_EQ(nullptr, s.FirstEntry());
    EXPECT_FALSE(Exists(JobFile()));
  }
  EXPECT_EQ(texts[0], ReadAll(fHome.File("data/Quorvel/11/NewJob-refused.xml")));
  EXPECT_EQ(texts[2], ReadAll(fHome.File("data/Quorvel/11/NewJob-refused-3.xml")));
}

TEST_F(QUStateTest, InitServerRestoresStateThenJobsAndEmptiesTheTempFolder) {
  const std::string a = Scene("a.dv3");
  WriteStateFile("<DravoQueueServer><Entry CommandFile=\"" + a + "\" Priority=\"4\"/></DravoQueueServer>");
  WriteJobFile("<Entry CommandFile=\"" + a + "\"/>");
  std::ofstream(TempFolderPath() + "/leftover.exr") << "x";
  RecordingServer s;
  ASSERT_EQ(0, s.InitServer());
  ASSERT_NE(nullptr, s.GetEntryByID(2));
  EXPECT_EQ(4, s.GetEntryByID(1)->mPriority);
  // The job file's job came later: it stands after the restored one.
  EXPECT_EQ(5, s.GetEntryByID(2)->mPriority);
  EXPECT_FALSE(Exists(TempFolderPath() + "/leftover.exr"));
  EXPECT_FALSE(Exists(JobFile()));
  EXPECT_NE(std::string::npos, s.TDRenderPath().Right(9).find("/TDRender"));
  s.Shutdown();
  EXPECT_EQ(nullptr, s.FirstEntry());
  // A queue stopped with its jobs keeps the user's scene file.
  EXPECT_TRUE(Exists(a));
  RecordingServer again;
  EXPECT_EQ(0, again.ReadState());
  EXPECT_NE(nullptr, again.GetEntryByID(2));
}

TEST_F(QUStateTest, RemovingAJobFromARunningQueueLeavesTheUsersFilesAlone) {
  const std::string a = Scene("shot.dv3");
  Scene("shot.png");
  Scene("shot_2.dv3");
  RecordingServer s;
  ASSERT_EQ(0, s.InitServer());
  s.AddNewEntry(Job(a, 1, 1), false);
  s.RemoveEntry(1, true);
  EXPECT_TRUE(Exists(a));
  EXPECT_TRUE(Exists(fHome.File("scenes/shot.png")));
  EXPECT_TRUE(Exists(fHome.File("scenes/shot_2.dv3")));
  // A scene received into the queue temporary folder goes with its job, but
  // only the scene file itself.
  const std::string received = TempFolderPath() + "/shot.dv3";
  const std::string beside = TempFolderPath() + "/shot texture.png";
  std::ofstream(received) << "scene";
  std::ofstream(beside) << "png";
  s.AddNewEntry(Job(received, 1, 1), false);
  s.RemoveEntry(2, true);
  EXPECT_FALSE(Exists(received));
  EXPECT_TRUE(Exists(beside));
  s.Shutdown();
}

// ---- texture cache ----

class QUTextureCache : public QUStateTest {
 protected:
  std::string Cache() const { return TempFolderPath() + "/DravoTextureCache"; }
  void Fill() {
    QUServerTempPath(true, nullptr);
    mkdir(Cache().c_str(), 0700);
    std::ofstream(Cache() + "/skin.jpg.exr") << "x";
  }
  bool Cached() const { return Exists(Cache() + "/skin.jpg.exr"); }
};

TEST_F(QUTextureCache, LocalJobsShareTheCacheAndReceivedJobsClearIt) {
  RecordingServer s;
  const std::string a = Scene("a.dv3");
  s.AddNewEntry(Job(a, 1, 1), false);
  s.AddNewEntry(Job(a, 1, 1), false);
  QUEntry* received = Received(a, 1, 12, "10.0.0.7");
  s.AddNewEntry(received, false);
  QUEntry* local1 = s.GetEntryByID(1);
  QUEntry* local2 = s.GetEntryByID(2);

  struct Step {
    QUEntry* entry;
    bool cleared;
    int ownerId;
    const char* ownerHost;
  };
  const std::vector<Step> steps = {
      {local1, true, 1, "local"},     // the first owner: the cache held nothing of ours
      {local1, false, 1, "local"},    // the same job again
      {local2, false, 2, "local"},    // local jobs share the cache
      {received, true, 12, "10.0.0.7"},
      {received, false, 12, "10.0.0.7"},
      {local1, true, 1, "local"},     // back from a received job: cleared again
      {nullptr, true, -1, ""},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    Fill();
    s.ClearTextureCache(steps[i].entry);
    EXPECT_EQ(!steps[i].cleared, Cached());
    EXPECT_EQ(!steps[i].cleared, Exists(Cache()));
    EXPECT_EQ(steps[i].ownerId, s.TextureCacheOwnerId());
    EXPECT_EQ(std::string(steps[i].ownerHost), s.TextureCacheOwnerHost().c_str());
  }
}

TEST_F(QUTextureCache, StartingFramesClearsTheCacheOnlyBetweenDifferentOwners) {
  RecordingServer s;
  ASSERT_EQ(0, s.InitServer());  // the cache starts empty, owned by nobody
  const std::string a = Scene("a.dv3");
  s.AddNewEntry(Job(a, 1, 1), false);
  s.AddNewEntry(Job(a, 1, 1), false);
  Fill();
  s.DoPulse();  // the first local job's frame
  EXPECT_FALSE(Cached());
  Fill();
  // Under the entries lock, as the queue lets its launcher go (its thread
  // reads the job's frame under that lock).
  s.EnterEntriesCriticalSection();
  s.GetEntryByID(1)->LauncherTaskDone();
  // The first frame ends (its files are gone, the slot is free again).
  s.GetEntryByID(1)->DoTaskCompleted(s.GetEntryByID(1)->mFrameRange.Task(1), 0);
  s.LeaveEntriesCriticalSection();
  s.DoPulse();  // the second local job's frame
  EXPECT_EQ(2, s.TextureCacheOwnerId());
  EXPECT_TRUE(Cached());
  s.Shutdown();
}

TEST_F(QUTextureCache, OldTexturesNotInTheAssetListGo) {
  RecordingServer s;
  Fill();
  std::ofstream(Cache() + "/old.png.exr") << "x";
  std::ofstream(Cache() + "/.hidden.exr") << "x";
  std::ofstream(Cache() + "/notes.txt") << "x";
  // The render node lists the converted copy itself.
  std::ofstream(Cache() + "/panel.png.exr") << "x";
  fHome.WriteFile("frame.bom", "/a/b/skin.jpg\r\n\n" + Cache() + "/panel.png.exr\n");
  BPath list(fHome.File("frame.bom").c_str(), BPath::kPosixPath);
  s.ClearOldTextures(nullptr);
  BPath missing(fHome.File("none.bom").c_str(), BPath::kPosixPath);
  s.ClearOldTextures(&missing);
  EXPECT_TRUE(Exists(Cache() + "/old.png.exr"));
  s.ClearOldTextures(&list);
  EXPECT_TRUE(Cached());
  EXPECT_FALSE(Exists(Cache() + "/old.png.exr"));
  EXPECT_TRUE(Exists(Cache() + "/panel.png.exr"));
  EXPECT_FALSE(Exists(Cache() + "/.hidden.exr"));
  EXPECT_TRUE(Exists(Cache() + "/notes.txt"));
}

// ---- restart ----

// A queue killed in the middle of its saves leaves a state file that parses
// (the old or the new one, never a torn one), and a new queue restores the
// same jobs with their frame states.
TEST_F(QUStateTest, AKilledQueueLeavesAWholeStateFile) {
  const std::string a = Scene("a.dv3");
  {
    RecordingServer s;
    for (int i = 0; i < 20; ++i) s.AddNewEntry(Job(a, 1, 30), false);
    s.GetEntryByID(1)->mFrameRange.Task(2)->SetDone();
    ASSERT_EQ(1, s.SaveState());
  }
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    int saving[2];
    ASSERT_EQ(0, pipe(saving));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(saving[0]);
      RecordingServer s;
      s.ReadState();
      for (int i = 0;; ++i) {
        s.GetEntryByID(1 + i % 20)->mFrameRange.Task(5)->mState = (i % 2) ? kQUTaskDone : kQUTaskFailed;
        s.SaveState();
        if (i == 0 && (write(saving[1], "s", 1) != 1 || close(saving[1]) != 0)) _exit(1);
      }
    }
    close(saving[1]);
    // The child saves again and again once its first save is done; the kill
    // comes at a different point of its saves each round.
    char saved = 0;
    const bool started = read(saving[0], &saved, 1) == 1;
    close(saving[0]);
    if (started) std::this_thread::sleep_for(std::chrono::milliseconds(5 + 17 * round));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(started) << "the child never saved";
    std::unique_ptr<CXML_Tree> tree(CPB_ReadXMLFile(StateFile().c_str()));
    ASSERT_NE(nullptr, tree) << "torn state file";
    RecordingServer restored;
    ASSERT_EQ(0, restored.ReadState());
    int jobs = 0;
    for (QUEntry* e = restored.FirstEntry(); e != nullptr; e = e->mNext) {
      ++jobs;
      EXPECT_EQ(30, e->mFrameRange.mEndFrame);
      const int five = e->mFrameRange.Task(5)->mState;
      EXPECT_TRUE(five == kQUTaskWaiting || five == kQUTaskDone || five == kQUTaskFailed);
    }
    EXPECT_EQ(20, jobs);
    EXPECT_EQ(kQUTaskDone, restored.GetEntryByID(1)->mFrameRange.Task(2)->mState);
  }
}

}  // namespace
