// Job control while frames render, with the queues as separate processes:
// two jobs of their own scenes and output folders, one queue handing its
// frames to another. Suspending and resuming a job loses no frame and
// renders none twice; a received job that a local tool suspends is still
// dropped when its files never come; calls naming jobs that are not there
// change nothing; a queue stopped and started again keeps every job in its
// state, and every job it answered as taken; a frame another queue reports
// rendered without sending its image is not done.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "QUServerCommands.h"
#include "QueueProcesses.h"
#include "TempFolder.h"

namespace {

using qunet::QueueProcess;

class JobControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qunet::LoopbackAddressesUsable()) GTEST_SKIP() << "no loopback address but 127.0.0.1 can be bound";
    ASSERT_TRUE(fRoot.Ok());
    fSettings = qunet::TestQueueSettings(DRAVO_QUEUE_TEST_HOST_EXE, DRAVO_FAKE_QUEUE_NODE_EXE);
    fSettings.renderSeconds = 1.0;
    for (const char* job : {"alpha", "beta"}) {
      fRoot.WriteFile(std::string(job) + ".dv3", std::string(job) + "\n");
      mkdir(fRoot.File(std::string("out-") + job).c_str(), 0700);
    }
  }

  QueueProcess* Add(int k, int n) {
    return qunet::AddPeerQueue(fQueues, fRoot.File("q" + std::to_string(k)), k, n, fSettings);
  }
  std::string Logs() const { return qunet::QueueLogs(fQueues, true); }
  std::string Output(const std::string& job) const { return fRoot.File("out-" + job + "/" + job); }
  bool Submit(QueueProcess* q, const std::string& job, int first, int last) const {
    return q->Submit(fRoot.File(job + ".dv3"), first, last, Output(job) + ".png");
  }
  static bool Int1(QueueProcess* q, const char* method, int value) {
    XmlRpc::XmlRpcValue params, result;
    params[0] = value;
    return q->Call(method, params, &result);
  }
  // "SuspendResumeQueueEntry" as a local tool calls it: the answer's first
  // value (-1 when the call failed).
  static int SuspendResume(QueueProcess* q, int id, bool resume) {
    XmlRpc::XmlRpcValue params, result;
    params[0] = id;
    params[1] = resume ? 1 : 0;
    if (!q->Call("SuspendResumeQueueEntry", params, &result)) return -1;
    return QUFirstInt(result, -1);
  }
  static bool WaitForCount(QueueProcess* q, const std::string& part, size_t n, double seconds, bool nodeLog) {
    const double start = qunet::Seconds();
    while (qunet::CountOf(nodeLog ? q->NodeLog() : q->Log(), part) < n) {
      if (qunet::Seconds() - start > seconds) return false;
      usleep(50000);
    }
    return true;
  }

  testsupport::TempFolder fRoot{"dravo_job_control"};
  qunet::QueueSettings fSettings;
  qunet::QueueList fQueues;
};

// A renders nothing itself: every frame of its two jobs renders on B. Alpha
// is suspended while its first frame renders there and resumed once beta is
// done: the frame that was out comes back, beta goes on meanwhile, and
// every frame of both jobs is rendered exactly once into its own folder.
TEST_F(JobControlTest, AJobSuspendedWhileItsFrameRendersElsewhereLosesNoFrameAndRendersNoneTwice) {
  QueueProcess* a = Add(0, 2);
  QueueProcess* b = Add(1, 2);
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(b->Start()) << b->Log();
  ASSERT_TRUE(Int1(a, "SetLocalLaunching", 0)) << a->Log();
  ASSERT_TRUE(Submit(a, "alpha", 1, 3));
  ASSERT_TRUE(Submit(a, "beta", 1, 2));
  ASSERT_TRUE(b->WaitForLog("render alpha 0", 60.0, true)) << Logs();
  ASSERT_EQ(1, SuspendResume(a, 1, false)) << Logs();
  EXPECT_TRUE(a->WaitForInfo("<entryID>1</entryID><cmdString>" + fRoot.File("alpha.dv3") +
                                 "</cmdString><status>Suspended</status>",
                             5.0))
      << a->Info();
  // Beta renders while alpha is held; alpha's frame that was out comes back.
  ASSERT_TRUE(qunet::WaitForOutputs(Output("beta"), 1, 2, ".png", 90.0)) << Logs();
  ASSERT_TRUE(qunet::WaitForOutputs(Output("alpha"), 1, 1, ".png", 30.0)) << Logs();
  EXPECT_EQ(0u, qunet::CountOf(b->NodeLog(), "render alpha 1")) << "a held job's frame was handed out\n" << Logs();
  EXPECT_TRUE(a->WaitForInfo("<status>Suspended</status>", 1.0)) << a->Info();
  ASSERT_EQ(1, SuspendResume(a, 1, true)) << Logs();
  ASSERT_TRUE(qunet::WaitForOutputs(Output("alpha"), 1, 3, ".png", 90.0)) << Logs();
  ASSERT_TRUE(a->WaitForInfo("<status>Done</status>", 20.0)) << Logs();
  const double start = qunet::Seconds();
  while (qunet::CountOf(a->Info(), "<status>Done</status>") < 2 && qunet::Seconds() - start < 20.0) usleep(100000);
  EXPECT_EQ(2u, qunet::CountOf(a->Info(), "<status>Done</status>")) << a->Info() << Logs();
  const std::string renders = b->NodeLog() + a->NodeLog();
  for (const std::string job : {"alpha", "beta"})
    for (int f = 0; f < (job == "alpha" ? 3 : 2); ++f)
      EXPECT_EQ(1u, qunet::CountOf(renders, "render done " + job + " " + std::to_string(f) + "\n"))
          << job << " frame " << f + 1 << "\n"
          << Logs();
  // No frame of one job landed in the other's folder.
  EXPECT_NE(0, access(qunet::FrameOutput(fRoot.File("out-alpha/beta"), 1, ".png").c_str(), F_OK));
  EXPECT_NE(0, access(qunet::FrameOutput(fRoot.File("out-beta/alpha"), 1, ".png").c_str(), F_OK));
  EXPECT_EQ(std::string::npos, a->Log().find("Render failed")) << Logs();
}

// The test hands B a frame (as a queue at 127.0.0.1 would) and sends no
// files; a local tool suspends the job B made for it. The files never
// come: B drops the job after the peer time and its render slot renders
// B's own job, instead of waiting for those files for ever.
TEST_F(JobControlTest, AReceivedJobSuspendedHereIsStillDroppedWhenItsFilesNeverCome) {
  fSettings.key.clear();
  QueueProcess* b = Add(0, 1);
  ASSERT_TRUE(b->Start()) << b->Log();
  XmlRpc::XmlRpcValue params, result;
  params[0] = fRoot.File("alpha.dv3");
  params[1] = std::string("doc");
  params[2] = 4;
  params[3] = 9;
  params[4] = 64;
  params[5] = 48;
  params[6] = 2;
  ASSERT_TRUE(
      QUCallPeer("", b->Address(), kQUCommandPort, "RequestRemoteQueueEntry", params, 10.0, &result, "127.0.0.1"))
      << b->Log();
  const int id = QUFirstInt(result, -1);
  ASSERT_GT(id, 0) << b->Log();
  ASSERT_EQ(1, SuspendResume(b, id, false)) << b->Log();
  ASSERT_TRUE(b->WaitForLog("The files of frame 4 from 127.0.0.1 did not come; the job is dropped.", 30.0))
      << b->Log() << b->Info();
  const std::string empty = "<queueInfo><launchLocal>1</launchLocal><launchRemote>1</launchRemote></queueInfo>";
  EXPECT_TRUE(b->WaitForInfo(empty, 5.0)) << b->Info();
  ASSERT_TRUE(Submit(b, "beta", 1, 1));
  EXPECT_TRUE(qunet::WaitForOutputs(Output("beta"), 1, 1, ".png", 30.0)) << b->Log();
}

// Waits for one datagram on address's discovery port (the query a queue
// sends a peer there); whether one came within seconds.
bool QueryArrives(const std::string& address, double seconds) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_port = htons(kQUDiscoveryPort);
  inet_pton(AF_INET, address.c_str(), &at.sin_addr);
  bool came = false;
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
    pollfd waiting{fd, POLLIN, 0};
    came = poll(&waiting, 1, static_cast<int>(seconds * 1000)) == 1;
  }
  close(fd);
  return came;
}

// A renders nothing itself and has chosen alpha for the network (its query
// reached B's address) when a local tool switches "Send Jobs to Network"
// off. B comes up and offers itself: A refuses, and once A renders again
// both its jobs render there, each frame once, none on B.
TEST_F(JobControlTest, RemoteLaunchingSwitchedOffAfterAJobWasChosenSendsNoFrame) {
  fSettings.key.clear();
  QueueProcess* a = Add(0, 2);
  QueueProcess* b = Add(1, 2);
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(Int1(a, "SetLocalLaunching", 0)) << a->Log();
  ASSERT_TRUE(Submit(a, "alpha", 1, 2));
  ASSERT_TRUE(Submit(a, "beta", 1, 1));
  ASSERT_TRUE(QueryArrives(b->Address(), 30.0)) << "A never asked for a queue\n" << a->Log();
  ASSERT_TRUE(Int1(a, "SetRemoteLaunching", 0)) << a->Log();
  ASSERT_TRUE(a->WaitForInfo("<launchRemote>0</launchRemote>", 5.0)) << a->Info();
  ASSERT_TRUE(b->Start()) << b->Log();
  EXPECT_FALSE(qunet::OfferItself(a->Address(), b->Address())) << Logs();
  ASSERT_TRUE(a->WaitForLog("availability REJECTED from " + b->Address(), 10.0)) << Logs();
  ASSERT_TRUE(Int1(a, "SetLocalLaunching", 1)) << a->Log();
  ASSERT_TRUE(qunet::WaitForOutputs(Output("alpha"), 1, 2, ".png", 60.0)) << Logs();
  ASSERT_TRUE(qunet::WaitForOutputs(Output("beta"), 1, 1, ".png", 60.0)) << Logs();
  EXPECT_EQ(std::string::npos, b->NodeLog().find("render")) << "a frame went to the network\n" << Logs();
  EXPECT_EQ(std::string::npos, a->Log().find("...new Queue Entry ID")) << Logs();
  for (const char* done : {"render done alpha 0\n", "render done alpha 1\n", "render done beta 0\n"})
    EXPECT_EQ(1u, qunet::CountOf(a->NodeLog(), done)) << done << Logs();
}

// Calls naming jobs that are not there (never were, or have been removed)
// answer "not found" and change nothing; a call made twice acts once.
TEST_F(JobControlTest, SuspendAndResumeOfJobsThatAreNotThereChangeNothing) {
  QueueProcess* a = Add(0, 1);
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(Int1(a, "SuspendResumeQueue", 0));
  ASSERT_TRUE(Submit(a, "alpha", 1, 2));
  ASSERT_TRUE(Submit(a, "beta", 1, 1));
  ASSERT_TRUE(a->WaitForInfo("<entryID>2</entryID>", 10.0)) << a->Info();
  const std::string before = a->Info();
  for (int id : {0, -1, 3, 99999, INT_MAX, INT_MIN})
    for (bool resume : {false, true}) EXPECT_EQ(0, SuspendResume(a, id, resume)) << id << " " << resume;
  EXPECT_EQ(before, a->Info());
  // Twice each: the second suspension and resumption find the job as the
  // first left it.
  EXPECT_EQ(1, SuspendResume(a, 2, false));
  EXPECT_EQ(1, SuspendResume(a, 2, false));
  EXPECT_NE(std::string::npos, a->Info().find("<entryID>2</entryID><cmdString>" + fRoot.File("beta.dv3") +
                                               "</cmdString><status>Suspended</status>"))
      << a->Info();
  EXPECT_EQ(1, SuspendResume(a, 2, true));
  EXPECT_EQ(1, SuspendResume(a, 2, true));
  EXPECT_EQ(before, a->Info());
  ASSERT_TRUE(Int1(a, "SuspendResumeQueue", 1));
  ASSERT_TRUE(qunet::WaitForOutputs(Output("alpha"), 1, 2, ".png", 60.0)) << Logs();
  ASSERT_TRUE(qunet::WaitForOutputs(Output("beta"), 1, 1, ".png", 60.0)) << Logs();
  EXPECT_EQ(1u, qunet::CountOf(a->NodeLog(), "render done beta 0\n")) << Logs();
  EXPECT_EQ(1u, qunet::CountOf(a->NodeLog(), "render done alpha 1\n")) << Logs();
}

// One queue stopped with SIGTERM and started again with a job in each
// state: done, failed, suspended with a frame done, rendering, waiting.
// Each comes back in its own state, in its own place, with its frames: no
// done frame renders again, the frame cut off renders, the suspended job
// waits until it is resumed and then renders only the frame it lacks.
TEST_F(JobControlTest, AQueueStoppedAndStartedAgainKeepsEveryJobInItsState) {
  for (const char* job : {"broken", "gamma", "delta"}) {
    fRoot.WriteFile(std::string(job) + ".dv3", std::string(job) + "\n");
    mkdir(fRoot.File(std::string("out-") + job).c_str(), 0700);
  }
  const std::vector<std::string> behaviour = {"fail_broken", "wait_release"};
  fSettings.behaviour = behaviour;
  QueueProcess* a = qunet::AddQueue(fQueues, fRoot.File("q0"), qunet::Address(0), {}, fSettings);
  const std::string release = a->NodeFolder() + "/release";
  ASSERT_TRUE(a->Start()) << a->Log();
  fRoot.WriteFile("q0/node/release", "");
  ASSERT_TRUE(Submit(a, "alpha", 1, 1));                             // id 1: done
  ASSERT_TRUE(qunet::WaitForOutputs(Output("alpha"), 1, 1, ".png", 60.0)) << Logs();
  ASSERT_TRUE(Submit(a, "broken", 1, 1));                            // id 2: failed
  ASSERT_TRUE(a->WaitForInfo("<status>Failed</status>", 60.0)) << Logs();
  ASSERT_TRUE(Submit(a, "beta", 1, 2));                              // id 3: suspended, frame 1 done
  ASSERT_TRUE(WaitForCount(a, "render done beta 0\n", 1, 60.0, true)) << Logs();
  // Its second frame is held at the end of its render from now on.
  ASSERT_EQ(0, unlink(release.c_str()));
  ASSERT_EQ(1, SuspendResume(a, 3, false)) << Logs();
  ASSERT_TRUE(Submit(a, "gamma", 1, 2));                             // id 4: rendering
  ASSERT_TRUE(Submit(a, "delta", 1, 1));                             // id 5: waiting
  // Beta's second frame had started before it was suspended: it renders
  // on, held, until the stop.
  const bool betaSecondStarted = WaitForCount(a, "render waiting beta 1\n", 1, 5.0, true);
  if (!betaSecondStarted) {
    ASSERT_TRUE(WaitForCount(a, "render waiting gamma 0\n", 1, 60.0, true)) << Logs();
  }
  ASSERT_TRUE(a->WaitForInfo("<entryID>5</entryID>", 10.0)) << a->Info();
  const std::string before = a->Info();
  ASSERT_TRUE(a->Terminate(20.0)) << Logs();
  const std::string nodeLogBefore = a->NodeLog();

  ASSERT_TRUE(a->Start()) << Logs();
  const std::string info = a->Info();
  const char* kExpected[] = {"Done", "Failed", "Suspended", "Waiting", "Waiting"};
  const char* kJobs[] = {"alpha", "broken", "beta", "gamma", "delta"};
  size_t at = 0;
  for (int i = 0; i < 5; ++i) {
    const std::string entry = "<entryID>" + std::to_string(i + 1) + "</entryID><cmdString>" +
                              fRoot.File(std::string(kJobs[i]) + ".dv3") + "</cmdString>";
    const size_t found = info.find(entry, at);
    ASSERT_NE(std::string::npos, found) << kJobs[i] << " missing or out of place\n" << info << "\nbefore:\n" << before;
    at = found + entry.size();
    const std::string status = "<status>" + std::string(kExpected[i]) + "</status>";
    // Gamma may have started again by now.
    if (i == 3 && info.compare(at, 22, "<status>Running</status>") == 0) continue;
    EXPECT_EQ(0, info.compare(at, status.size(), status)) << kJobs[i] << "\n" << info;
  }
  fRoot.WriteFile("q0/node/release", "");
  ASSERT_TRUE(qunet::WaitForOutputs(Output("gamma"), 1, 2, ".png", 60.0)) << Logs();
  ASSERT_TRUE(qunet::WaitForOutputs(Output("delta"), 1, 1, ".png", 60.0)) << Logs();
  EXPECT_NE(0, access(qunet::FrameOutput(Output("beta"), 2, ".png").c_str(), F_OK)) << "a suspended job rendered";
  ASSERT_EQ(1, SuspendResume(a, 3, true)) << Logs();
  ASSERT_TRUE(qunet::WaitForOutputs(Output("beta"), 2, 2, ".png", 60.0)) << Logs();
  const double start = qunet::Seconds();
  while (qunet::CountOf(a->Info(), "<status>Done</status>") < 4 && qunet::Seconds() - start < 20.0) usleep(100000);
  EXPECT_EQ(4u, qunet::CountOf(a->Info(), "<status>Done</status>")) << a->Info();
  EXPECT_EQ(1u, qunet::CountOf(a->Info(), "<status>Failed</status>")) << a->Info();
  const std::string renders = a->NodeLog();
  for (const char* done : {"render done alpha 0\n", "render done beta 0\n", "render done beta 1\n",
                           "render done gamma 0\n", "render done gamma 1\n", "render done delta 0\n"})
    EXPECT_EQ(1u, qunet::CountOf(renders, done)) << done << renders;
  EXPECT_EQ(qunet::CountOf(nodeLogBefore, "render failed broken"), qunet::CountOf(renders, "render failed broken"))
      << "the failed job was tried again before it was resumed";
}

// A queue that takes one of A's frames and, before a byte of its files or
// any image has gone, reports it rendered: the frame is not taken for done
// with no output written. It renders (here, once A renders again) and its
// job ends with the frame's picture.
TEST_F(JobControlTest, AFrameReportedRenderedWithoutItsImageIsNotDone) {
  fSettings.key.clear();
  QueueProcess* a = Add(0, 1);
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(Int1(a, "SetLocalLaunching", 0)) << a->Log();
  const std::string liar = "127.0.0.20";
  const int listener = BListenTcp(liar.c_str(), kQUCommandPort, false, nullptr);
  ASSERT_GE(listener, 0) << "cannot listen on " << liar;
  ASSERT_TRUE(Submit(a, "alpha", 1, 1));
  const double start = qunet::Seconds();
  bool taken = false;
  while (!(taken = qunet::OfferItself(a->Address(), liar)) && qunet::Seconds() - start < 60.0) usleep(100000);
  ASSERT_TRUE(taken) << a->Log();
  // The frame is this queue's entry 5.
  ASSERT_TRUE(qunet::AnswerOneCall(listener, 5, 30.0)) << "A never called for the frame\n" << a->Log();
  ASSERT_TRUE(a->WaitForLog("...new Queue Entry ID 5.", 10.0)) << a->Log();
  XmlRpc::XmlRpcValue done, ignored;
  done.setSize(3);
  done[0] = 1;
  done[1] = 1;
  done[2] = 0;
  ASSERT_TRUE(QUCallPeer("", a->Address(), kQUCommandPort, "RemotedEntryComplete", done, 10.0, &ignored, liar))
      << a->Log();
  close(listener);
  EXPECT_FALSE(a->WaitForInfo("<status>Done</status>", 3.0))
      << "a frame whose image never came is done\n" << a->Info() << "\n" << a->Log();
  ASSERT_TRUE(Int1(a, "SetLocalLaunching", 1)) << a->Log();
  ASSERT_TRUE(qunet::WaitForOutputs(Output("alpha"), 1, 1, ".png", 60.0)) << a->Log();
  EXPECT_TRUE(a->WaitForInfo("<status>Done</status>", 20.0)) << a->Info();
  EXPECT_EQ(1u, qunet::CountOf(a->NodeLog(), "render done alpha 0\n")) << a->Log();
}

// A tool submits jobs one after the other while the queue is stopped with
// SIGTERM: every job it was told was taken is there after the restart.
TEST_F(JobControlTest, EveryJobAnsweredAsTakenOutlivesAStop) {
  QueueProcess* a = Add(0, 1);
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(Int1(a, "SuspendResumeQueue", 0));
  constexpr int kJobs = 200;
  for (int k = 0; k < kJobs; ++k) fRoot.WriteFile("job" + std::to_string(k) + ".dv3", "scene\n");
  std::set<int> taken;
  std::atomic<int> answered{0};
  std::thread tool([&] {
    for (int k = 0; k < kJobs; ++k) {
      XmlRpc::XmlRpcValue params, result;
      params.setSize(8);
      params[0] = fRoot.File("job" + std::to_string(k) + ".dv3");
      params[1] = std::string("doc");
      params[2] = 1;
      params[3] = 1;
      params[4] = 1;
      params[5] = 64;
      params[6] = 48;
      params[7] = fRoot.File("out-alpha/job" + std::to_string(k) + ".png");
      if (!a->Call("NewQueueEntry", params, &result)) break;
      if (QUFirstInt(result, 0) == 1) taken.insert(k);
      ++answered;
    }
  });
  while (answered < 20) usleep(1000);
  kill(a->Pid(), SIGTERM);
  tool.join();
  ASSERT_TRUE(a->Terminate(20.0)) << a->Log();
  ASSERT_GE(taken.size(), 20u);
  ASSERT_LT(taken.size(), static_cast<size_t>(kJobs)) << "the stop came after the last job";
  ASSERT_TRUE(a->Start()) << a->Log();
  const std::string info = a->Info();
  for (int k : taken)
    EXPECT_NE(std::string::npos, info.find("<cmdString>" + fRoot.File("job" + std::to_string(k) + ".dv3") + "</cmdString>"))
        << "job " << k << " was answered as taken and is gone";
}

}  // namespace
