// A queue process restarted over damaged or changed files: a damaged state
// file is kept aside and what can be read of it comes back, a job whose
// scene has gone is kept (failed) until it is resumed, the queue-wide
// suspension holds, and refused job files are kept without being
// overwritten. On a full disk, a first save that fails leaves no state file
// to be taken for a damaged one, and the jobs of a job file that cannot be
// saved outlive a kill without being queued twice, also when the job file
// holds refused jobs beside them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FullFolder.h"
#include "QueueProcesses.h"
#include "TempFolder.h"

namespace {

using qunet::QueueProcess;

class StateFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qunet::LoopbackAddressesUsable()) GTEST_SKIP() << "no loopback address but 127.0.0.1 can be bound";
    ASSERT_TRUE(fRoot.Ok());
    fSettings = qunet::TestQueueSettings(DRAVO_QUEUE_TEST_HOST_EXE, DRAVO_FAKE_QUEUE_NODE_EXE);
    fSettings.renderSeconds = 0.2;
    fRoot.WriteFile("scene.dv3", "scene\n");
    mkdir(fRoot.File("out").c_str(), 0700);
    q = qunet::AddPeerQueue(fQueues, fRoot.File("q0"), 0, 1, fSettings);
  }

  std::string StateFolder() const { return fRoot.File("q0/home/data/Quorvel/11"); }
  std::string StatePath() const { return StateFolder() + "/QueueState.xml"; }
  std::string JobPath() const { return fRoot.File("q0/home/data/K3T8WQ1ZP5.dravo/Quorvel/11/NewJob.xml"); }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

  bool Call(const char* method, int a, int b = -1) {
    XmlRpc::XmlRpcValue params, result;
    params[0] = a;
    if (b >= 0) params[1] = b;
    return q->Call(method, params, &result);
  }
  int CallInt(const char* method) {
    XmlRpc::XmlRpcValue none, result;
    if (!q->Call(method, none, &result)) return -1;
    XmlRpc::XmlRpcValue value = result;
    if (result.getType() == XmlRpc::XmlRpcValue::TypeArray && result.size() > 0) value = XmlRpc::XmlRpcValue(result[0]);
    return value.getType() == XmlRpc::XmlRpcValue::TypeInt ? static_cast<int>(value) : -1;
  }
  size_t Jobs() { return qunet::CountOf(q->Info(), "<queueEntry>"); }
  std::string Data() const { return fRoot.File("q0/home/data"); }
  // The queue's data folder on a small disk of its own; null when this
  // machine gives no mount namespace.
  std::unique_ptr<testsupport::FullFolder> FullDataDisk() {
    mkdir(fRoot.File("q0").c_str(), 0700);
    mkdir(fRoot.File("q0/home").c_str(), 0700);
    std::unique_ptr<testsupport::FullFolder> disk(new testsupport::FullFolder(Data()));
    if (!disk->Ok()) return nullptr;
    return disk;
  }
  // The disk's filler, written again until the disk is full.
  void Refill() {
    std::ofstream filler(Data() + "/" + testsupport::FullFolder::kFiller, std::ios::binary | std::ios::app);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  void MakeRoom() { unlink((Data() + "/" + testsupport::FullFolder::kFiller).c_str()); }

  testsupport::TempFolder fRoot{"dravo_state_faults"};
  qunet::QueueSettings fSettings;
  qunet::QueueList fQueues;
  QueueProcess* q = nullptr;
};

// Five jobs in the state file, then the file damaged in four ways while the
// queue is down: each time the damaged file is kept aside under a name of
// its own, the jobs that can still be read come back, and the log says so.
TEST_F(StateFaultsTest, ADamagedStateFileIsKeptAsideAndItsReadableJobsComeBack) {
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(Call("SetLocalLaunching", 0));
  for (int i = 1; i <= 5; ++i)
    ASSERT_TRUE(q->Submit(fRoot.File("scene.dv3"), 1, 3, fRoot.File("out/job" + std::to_string(i) + ".png")));
  ASSERT_TRUE(q->WaitForInfo("<entryID>5</entryID>", 10.0)) << q->Log();
  q->Kill();
  const std::string whole = qunet::ReadAll(StatePath());
  ASSERT_EQ(5u, qunet::CountOf(whole, "<Entry ")) << whole;

  std::string quoteMissing = whole;
  const size_t third = quoteMissing.find("job3.png");
  ASSERT_NE(std::string::npos, third);
  quoteMissing.erase(quoteMissing.rfind('"', third), 1);
  std::string noise(4096, '\0');
  std::mt19937 random(114);
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  const std::string cut = whole.substr(0, whole.size() * 6 / 10);
  const struct {
    const char* name;
    std::string bytes;
    size_t restored;
  } cases[] = {
      {"cut at 60 %", cut, qunet::CountOf(cut, "</Entry>")},
      {"random bytes", noise, 0},
      {"empty", std::string(), 0},
      {"one quote missing", quoteMissing, 4},
  };
  int kept = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(StatePath(), c.bytes);
    ASSERT_TRUE(q->Start()) << q->Log();
    ++kept;
    const std::string keptPath =
        StateFolder() + (kept == 1 ? std::string("/QueueState-damaged.xml")
                                   : "/QueueState-damaged-" + std::to_string(kept) + ".xml");
    EXPECT_TRUE(q->WaitForLog("kept as " + keptPath, 10.0)) << q->Log();
    EXPECT_TRUE(q->WaitForLog(std::to_string(c.restored) + " of its jobs could be read", 10.0)) << q->Log();
    EXPECT_EQ(c.bytes, qunet::ReadAll(keptPath)) << "the damaged file is kept as it was";
    EXPECT_EQ(c.restored, Jobs()) << q->Info();
    // The restored jobs are saved at once in a whole state file; the kept
    // copy stays as it was.
    ASSERT_TRUE(q->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/later.png")));
    const double start = qunet::Seconds();
    while (Jobs() != c.restored + 1 && qunet::Seconds() - start < 10.0) usleep(100000);
    q->Kill();
    EXPECT_EQ(c.restored + 1, qunet::CountOf(qunet::ReadAll(StatePath()), "<Entry "));
    EXPECT_EQ(c.bytes, qunet::ReadAll(keptPath));
  }
  // Every damaged file is still there.
  EXPECT_EQ(cut, qunet::ReadAll(StateFolder() + "/QueueState-damaged.xml"));
}

// A job whose scene file is missing at a restart (a share not mounted yet)
// is kept, failed; with the scene back, resuming it renders it.
TEST_F(StateFaultsTest, AJobWhoseSceneIsMissingAtARestartIsKeptFailedUntilResumed) {
  fRoot.WriteFile("share.dv3", "scene\n");
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(Call("SetLocalLaunching", 0));
  ASSERT_TRUE(q->Submit(fRoot.File("share.dv3"), 1, 2, fRoot.File("out/share.png")));
  ASSERT_TRUE(q->WaitForInfo("<entryID>1</entryID>", 10.0)) << q->Log();
  q->Kill();
  ASSERT_EQ(0, rename(fRoot.File("share.dv3").c_str(), fRoot.File("share.away").c_str()));

  ASSERT_TRUE(q->Start()) << q->Log();
  EXPECT_TRUE(q->WaitForInfo("<status>Failed</status>", 10.0)) << q->Info() << q->Log();
  EXPECT_TRUE(q->WaitForLog("its scene file " + fRoot.File("share.dv3") + " is gone", 5.0)) << q->Log();
  // It is kept across the next restart too.
  q->Kill();
  ASSERT_TRUE(q->Start()) << q->Log();
  EXPECT_TRUE(q->WaitForInfo("<status>Failed</status>", 10.0)) << q->Info();

  ASSERT_EQ(0, rename(fRoot.File("share.away").c_str(), fRoot.File("share.dv3").c_str()));
  ASSERT_TRUE(Call("SuspendResumeQueueEntry", 1, 1));
  ASSERT_TRUE(Call("SetLocalLaunching", 1));
  EXPECT_TRUE(qunet::WaitForOutputs(fRoot.File("out/share"), 1, 2, ".png", 60.0)) << q->Log();
}

// The queue-wide suspension holds across a restart, and so does its end.
TEST_F(StateFaultsTest, TheQueueWideSuspensionOutlivesARestart) {
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_EQ(0, CallInt("QueueIsSuspended"));
  ASSERT_TRUE(Call("SuspendResumeQueue", 0));
  ASSERT_EQ(1, CallInt("QueueIsSuspended"));
  q->Kill();
  ASSERT_TRUE(q->Start()) << q->Log();
  EXPECT_EQ(1, CallInt("QueueIsSuspended")) << qunet::ReadAll(StatePath());
  // Nothing renders while it is suspended.
  ASSERT_TRUE(q->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/held.png")));
  ASSERT_TRUE(q->WaitForInfo("<entryID>1</entryID>", 10.0)) << q->Info();
  // A queued job's frames are started by the queue's pulse, once a second:
  // three pulses pass over the job while the queue is held.
  sleep(3);
  EXPECT_FALSE(Exists(qunet::FrameOutput(fRoot.File("out/held"), 1, ".png")));
  ASSERT_TRUE(Call("SuspendResumeQueue", 1));
  EXPECT_TRUE(q->Terminate(30.0));
  ASSERT_TRUE(q->Start()) << q->Log();
  EXPECT_EQ(0, CallInt("QueueIsSuspended"));
  EXPECT_TRUE(qunet::WaitForOutputs(fRoot.File("out/held"), 1, 1, ".png", 60.0)) << q->Log();
}

// Job files with refused jobs: only the refused jobs are kept, each file
// under a name of its own, and a damaged job file is kept too.
TEST_F(StateFaultsTest, RefusedJobFilesAreKeptWithoutOverwritingEachOther) {
  const std::string good = "<Entry CommandFile=\"" + fRoot.File("scene.dv3") + "\" EndFrame=\"1\" OutputFile=\"" +
                           fRoot.File("out/good.png") + "\"/>";
  auto refused = [&](const std::string& width) {
    return "<Entry CommandFile=\"" + fRoot.File("scene.dv3") + "\" EndFrame=\"1\" Width=\"" + width + "\"/>";
  };
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(Call("SetLocalLaunching", 0));
  q->Kill();
  const std::vector<std::string> files = {"<Jobs>" + good + refused("0") + "</Jobs>", "<Jobs>" + refused("-7") + "</Jobs>",
                                          "<Jobs><Entry CommandFile=\"broken"};
  for (const std::string& file : files) {
    Write(JobPath(), file);
    ASSERT_TRUE(q->Start()) << q->Log();
    q->Kill();
  }
  const std::string first = qunet::ReadAll(StateFolder() + "/NewJob-refused.xml");
  const std::string second = qunet::ReadAll(StateFolder() + "/NewJob-refused-2.xml");
  const std::string third = qunet::ReadAll(StateFolder() + "/NewJob-refused-3.xml");
  EXPECT_NE(std::string::npos, first.find("Width=\"0\"")) << first;
  EXPECT_EQ(std::string::npos, first.find("good.png")) << "the accepted job is not kept: " << first;
  EXPECT_NE(std::string::npos, second.find("Width=\"-7\"")) << second;
  EXPECT_EQ(files[2], third);
  // The accepted job was queued once.
  ASSERT_TRUE(q->Start()) << q->Log();
  EXPECT_EQ(1u, Jobs()) << q->Info();
  EXPECT_FALSE(Exists(JobPath()));
}

// A first save of the queue's state that fails on a full disk leaves no
// state file behind: the next start finds nothing to call damaged.
TEST_F(StateFaultsTest, AFirstSaveOnAFullDiskLeavesNoStateFile) {
  std::unique_ptr<testsupport::FullFolder> disk = FullDataDisk();
  if (disk == nullptr) GTEST_SKIP() << "no mount namespace of its own (needs root)";
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_FALSE(q->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/full.png"))) << q->Log();
  ASSERT_TRUE(q->WaitForLog("Queue state could not be saved in " + StatePath(), 10.0)) << q->Log();
  EXPECT_FALSE(Exists(StatePath()));
  q->Kill();
  MakeRoom();
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(q->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/later.png")));
  EXPECT_EQ(std::string::npos, q->Log().find("could not be read")) << q->Log();
  EXPECT_FALSE(Exists(StateFolder() + "/QueueState-damaged.xml"));
  EXPECT_EQ(1u, Jobs()) << q->Info();
}

// The jobs of a job file read on a full disk cannot be saved in the state
// file: the job file stays, so a kill loses none of them, and it goes once
// a save holds them, so none is queued twice. Two rounds: the kill comes
// before room is made, or room is made (and a save succeeds) before the kill.
TEST_F(StateFaultsTest, JobsOfAJobFileThatCannotBeSavedOutliveAKillAndComeOnce) {
  std::unique_ptr<testsupport::FullFolder> disk = FullDataDisk();
  if (disk == nullptr) GTEST_SKIP() << "no mount namespace of its own (needs root)";
  for (const char* folder : {"one", "two"}) mkdir(fRoot.File(folder).c_str(), 0700);
  fRoot.WriteFile("one/shot.dv3", "one\n");
  fRoot.WriteFile("two/shot.dv3", "two\n");
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(Call("SetLocalLaunching", 0));
  q->Kill();
  const std::string jobs = "<Jobs><Entry CommandFile=\"" + fRoot.File("one/shot.dv3") + "\" EndFrame=\"3\" OutputFile=\"" +
                           fRoot.File("out/one.png") + "\"/><Entry CommandFile=\"" + fRoot.File("two/shot.dv3") +
                           "\" StartFrame=\"2\" EndFrame=\"8\" Increment=\"3\" OutputFile=\"" + fRoot.File("out/two.png") +
                           "\"/></Jobs>";
  for (const bool roomBeforeTheKill : {false, true}) {
    SCOPED_TRACE(roomBeforeTheKill ? "room made before the kill" : "killed on the full disk");
    MakeRoom();
    unlink(StatePath().c_str());
    Write(JobPath(), jobs);
    Refill();
    ASSERT_TRUE(q->Start()) << q->Log();
    ASSERT_EQ(2u, Jobs()) << q->Info() << q->Log();
    EXPECT_TRUE(q->WaitForLog("the job file " + JobPath() + " stays until they are", 5.0)) << q->Log();
    EXPECT_TRUE(Exists(JobPath()));
    size_t expected = 2;
    if (roomBeforeTheKill) {
      MakeRoom();
      ASSERT_TRUE(q->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/three.png"))) << q->Log();
      EXPECT_FALSE(Exists(JobPath())) << "the saved jobs' job file is still there";
      expected = 3;
    }
    q->Kill();
    MakeRoom();
    for (int start = 0; start < 2; ++start) {
      ASSERT_TRUE(q->Start()) << q->Log();
      const std::string info = q->Info();
      EXPECT_EQ(expected, Jobs()) << info;
      EXPECT_EQ(1u, qunet::CountOf(info, "<cmdString>" + fRoot.File("one/shot.dv3") + "</cmdString>")) << info;
      const size_t two = info.find("<cmdString>" + fRoot.File("two/shot.dv3") + "</cmdString>");
      ASSERT_NE(std::string::npos, two) << info;
      EXPECT_EQ(two, info.rfind("<cmdString>" + fRoot.File("two/shot.dv3") + "</cmdString>")) << info;
      const size_t range = info.find("<startFrame>2</startFrame>", two);
      EXPECT_EQ(range, info.find("<startFrame>", two)) << info;
      EXPECT_EQ(info.find("<endFrame>", two), info.find("<endFrame>8</endFrame><inc>3</inc>", two)) << info;
      EXPECT_FALSE(Exists(JobPath()));
      q->Kill();
    }
  }
}

// A job file that mixes a job to queue with one to refuse, read on a full
// disk: neither the accepted job nor the refused one can be kept, so the
// job file stays. Once a save holds the accepted job, the job file keeps
// the refused one alone: the next start does not queue the accepted job a
// second time, and the refused one is kept aside for the user.
TEST_F(StateFaultsTest, AMixedJobFileReadOnAFullDiskQueuesItsJobOnceAndKeepsTheRefusedOne) {
  std::unique_ptr<testsupport::FullFolder> disk = FullDataDisk();
  if (disk == nullptr) GTEST_SKIP() << "no mount namespace of its own (needs root)";
  mkdir(fRoot.File("one").c_str(), 0700);
  fRoot.WriteFile("one/shot.dv3", "one\n");
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(Call("SetLocalLaunching", 0));
  q->Kill();
  MakeRoom();
  unlink(StatePath().c_str());
  Write(JobPath(), "<Jobs><Entry CommandFile=\"" + fRoot.File("one/shot.dv3") + "\" EndFrame=\"3\" OutputFile=\"" +
                       fRoot.File("out/one.png") + "\"/><Entry CommandFile=\"" + fRoot.File("scene.dv3") +
                       "\" EndFrame=\"1\" Width=\"-7\" OutputFile=\"" + fRoot.File("out/refused.png") +
                       "\"/></Jobs>");
  Refill();
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_EQ(1u, Jobs()) << q->Info() << q->Log();
  EXPECT_TRUE(Exists(JobPath()));
  MakeRoom();
  ASSERT_TRUE(q->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/two.png"))) << q->Log();
  const std::string left = qunet::ReadAll(JobPath());
  EXPECT_EQ(std::string::npos, left.find("one.png")) << "the saved job is still in the job file: " << left;
  EXPECT_NE(std::string::npos, left.find("Width=\"-7\"")) << left;
  q->Kill();
  for (int start = 0; start < 2; ++start) {
    ASSERT_TRUE(q->Start()) << q->Log();
    const std::string info = q->Info();
    EXPECT_EQ(2u, Jobs()) << info;
    EXPECT_EQ(1u, qunet::CountOf(info, "<cmdString>" + fRoot.File("one/shot.dv3") + "</cmdString>")) << info;
    EXPECT_FALSE(Exists(JobPath()));
    q->Kill();
  }
  const std::string kept = qunet::ReadAll(StateFolder() + "/NewJob-refused.xml");
  EXPECT_NE(std::string::npos, kept.find("Width=\"-7\"")) << kept;
  EXPECT_EQ(std::string::npos, kept.find("one.png")) << kept;
}

}  // namespace
