// Queues as separate processes on their own loopback addresses: a job on one
// queue is spread over the others and comes back whole, and the queues
// recover when one of them is killed at each step of a hand-off.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "QueueProcesses.h"
#include "TempFolder.h"

namespace {

using qunet::QueueProcess;

class QueueProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qunet::LoopbackAddressesUsable()) GTEST_SKIP() << "no loopback address but 127.0.0.1 can be bound";
    ASSERT_TRUE(fRoot.Ok());
    fSettings = qunet::TestQueueSettings(DRAVO_QUEUE_TEST_HOST_EXE, DRAVO_FAKE_QUEUE_NODE_EXE);
    fSettings.renderSeconds = 1.0;
    fRoot.WriteFile("scene.dv3", "scene\n");
    mkdir(fRoot.File("out").c_str(), 0700);
  }

  // Queue k (0 = A) among n, each knowing all the others; behaviour for its
  // stand-in node.
  QueueProcess* Add(int k, int n, const std::vector<std::string>& behaviour = {}) {
    return qunet::AddPeerQueue(fQueues, fRoot.File("q" + std::to_string(k)), k, n, fSettings, behaviour);
  }

  void StartAll() {
    for (auto& q : fQueues) ASSERT_TRUE(q->Start()) << q->Address() << ":\n" << q->Log();
  }

  std::string Output() const { return fRoot.File("out/render"); }
  bool Submit(QueueProcess* q, int first, int last) {
    return q->Submit(fRoot.File("scene.dv3"), first, last, Output() + ".png");
  }
  bool AllFramesBack(int first, int last, double seconds) {
    return qunet::WaitForOutputs(Output(), first, last, ".png", seconds);
  }
  std::string Logs() const { return qunet::QueueLogs(fQueues, true); }

  testsupport::TempFolder fRoot{"dravo_queues"};
  qunet::QueueSettings fSettings;
  qunet::QueueList fQueues;
};

TEST_F(QueueProcessesTest, JobOnOneQueueIsRenderedByAllThreeAndComesBackWhole) {
  QueueProcess* a = Add(0, 3);
  QueueProcess* b = Add(1, 3);
  QueueProcess* c = Add(2, 3);
  StartAll();
  ASSERT_TRUE(Submit(a, 1, 8));
  ASSERT_TRUE(AllFramesBack(1, 8, 90.0)) << Logs();
  // B and C each rendered frames of A's job and sent them back.
  EXPECT_GE(qunet::CountOf(b->NodeLog(), "render done"), 1u) << Logs();
  EXPECT_GE(qunet::CountOf(c->NodeLog(), "render done"), 1u) << Logs();
  EXPECT_GE(qunet::CountOf(a->Log(), "Remoted frame completed successfully"), 2u) << Logs();
  const size_t renders = qunet::CountOf(a->NodeLog() + b->NodeLog() + c->NodeLog(), "render done");
  EXPECT_GE(renders, 8u);
  // The job finishes on A; the helpers keep nothing of it.
  const double start = qunet::Seconds();
  while (a->Info().find("<status>Done</status>") == std::string::npos && qunet::Seconds() - start < 20.0) usleep(100000);
  EXPECT_NE(std::string::npos, a->Info().find("<status>Done</status>")) << a->Info();
  EXPECT_EQ("<queueInfo><launchLocal>1</launchLocal><launchRemote>1</launchRemote></queueInfo>", b->Info());
  EXPECT_EQ("<queueInfo><launchLocal>1</launchLocal><launchRemote>1</launchRemote></queueInfo>", c->Info());
}

// B is killed at one step of taking a frame from A: the frame renders
// elsewhere, A and C run on and the job comes back whole.
struct KillCase {
  const char* name;
  // The line after which B is killed. An offer of B's that A turned down
  // (it was handing a frame to C then) leaves nothing with B to take back,
  // so AfterAnswering waits for A's yes.
  const char* waitFor;
  // kAHandedToB: waitFor unused; A has B's acceptance of a frame.
  enum Where { kALog, kAHandedToB, kBNodeLog } where;
  bool pauseFirst;  // B is stopped at waitFor and killed once A is sending to it
  const char* behaviour;
  const char* recovery;  // what A logs when it takes the frame back (see TookBack)
};

void PrintTo(const KillCase& kase, std::ostream* out) { *out << kase.name; }

// Whether log shows one of the alternatives ("|" between them; "@" stands
// for B's address). "<" names the hand-off to B that failed at once: the
// first hand-off result after A accepted B's offer is a failure.
bool TookBack(const std::string& log, const std::string& alternatives, const std::string& b) {
  size_t from = 0;
  for (;;) {
    const size_t bar = alternatives.find('|', from);
    std::string one = alternatives.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
    const size_t at = one.find('@');
    if (at != std::string::npos) one.replace(at, 1, b);
    if (one == "<") {
      const size_t accepted = log.find("availability ACCEPTED from " + b);
      if (accepted != std::string::npos) {
        const size_t failed = log.find("but failed creating Queue Entry", accepted);
        const size_t created = log.find("...new Queue Entry ID", accepted);
        if (failed != std::string::npos && failed < created) return true;
      }
    } else if (log.find(one) != std::string::npos) {
      return true;
    }
    if (bar == std::string::npos) return false;
    from = bar + 1;
  }
}

class KilledHelperTest : public QueueProcessesTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledHelperTest, FrameRendersElsewhereAndJobFinishes) {
  const KillCase& kase = GetParam();
  // A frame whose files are late is taken back after the peer time-out:
  // with B stopped, it must stay out with B past A's reservation call (15
  // s) for A to start sending to B, as it does with the program's own two
  // minutes.
  if (kase.pauseFirst) fSettings.peerTimeout = 30;
  QueueProcess* a = Add(0, 3);
  QueueProcess* b = Add(1, 3, kase.behaviour[0] != '\0' ? std::vector<std::string>{kase.behaviour}
                                                      : std::vector<std::string>{});
  QueueProcess* c = Add(2, 3);
  StartAll();
  ASSERT_TRUE(Submit(a, 1, 6));
  const std::string b_address = b->Address();
  bool seen = false;
  if (kase.where == KillCase::kALog) {
    seen = a->WaitForLog(std::string(kase.waitFor) + b_address, 60.0);
  } else if (kase.where == KillCase::kAHandedToB) {
    const double start = qunet::Seconds();
    while (!seen && qunet::Seconds() - start < 60.0) {
      const std::string log = a->Log();
      const size_t accepted = log.find("availability ACCEPTED from " + b_address);
      seen = accepted != std::string::npos && log.find("...new Queue Entry ID", accepted) != std::string::npos;
      if (!seen) usleep(20000);
    }
  } else {
    seen = b->WaitForLog(kase.waitFor, 60.0, true);
  }
  ASSERT_TRUE(seen) << Logs();
  if (kase.pauseFirst) {
    b->Pause();
    // A's reservation call times out against the stopped queue, then A
    // starts sending: B dies with the transfer open.
    ASSERT_TRUE(a->WaitForLog("Starting file transfer to " + b_address, 40.0)) << Logs();
    const double sending = qunet::Seconds();
    while (qunet::BytesWaitingAt(b_address, kQUFileTransferPort) == 0 && qunet::Seconds() - sending < 40.0)
      usleep(20000);
    ASSERT_GT(qunet::BytesWaitingAt(b_address, kQUFileTransferPort), 0u) << Logs();
  }
  b->Kill();
  ASSERT_TRUE(AllFramesBack(1, 6, 120.0)) << Logs();
  EXPECT_TRUE(a->Alive()) << Logs();
  EXPECT_TRUE(c->Alive()) << Logs();
  const double start = qunet::Seconds();
  while (a->Info().find("<status>Done</status>") == std::string::npos && qunet::Seconds() - start < 20.0) usleep(100000);
  EXPECT_NE(std::string::npos, a->Info().find("<status>Done</status>")) << Logs();
  // A took the frame back from B by the way this step calls for, and the
  // frame's image came from elsewhere.
  EXPECT_TRUE(TookBack(a->Log(), kase.recovery, b_address)) << Logs();
}

const KillCase kKillCases[] = {
    {"AfterAnswering", "availability ACCEPTED from ", KillCase::kALog, false, "", "<|File transfer to @ failed; frame"},
    {"AfterAccepting", "", KillCase::kAHandedToB, false, "", "File transfer to @ failed; frame"},
    {"MidTransfer", "", KillCase::kAHandedToB, true, "", "File transfer to @ failed; frame"},
    {"MidRender", "render ", KillCase::kBNodeLog, false, "", "The queue at @ has not answered"},
    {"BeforeTheImage", "render done", KillCase::kBNodeLog, false, "linger",
     "The queue at @ has not answered"},
};

INSTANTIATE_TEST_SUITE_P(QueueProcesses, KilledHelperTest, ::testing::ValuesIn(kKillCases),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// B is killed (kill -9) while it has A's frame and is started again at once,
// so it answers A before A could miss it: the restarted B knows nothing of
// the frame. A takes it back, the frame renders and the job finishes, and
// the lost frame costs it no try.
struct RestartCase {
  const char* name;
  const char* waitFor;    // the line in B's node log after which B is killed
  const char* behaviour;  // for B's stand-in node
};

void PrintTo(const RestartCase& kase, std::ostream* out) { *out << kase.name; }

class RestartedHelperTest : public QueueProcessesTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RestartedHelperTest, TheFrameItLostRendersAndTheJobFinishes) {
  const RestartCase& kase = GetParam();
  QueueProcess* a = Add(0, 2);
  QueueProcess* b = Add(1, 2, kase.behaviour[0] != '\0' ? std::vector<std::string>{kase.behaviour}
                                                       : std::vector<std::string>{});
  StartAll();
  XmlRpc::XmlRpcValue off, ignored;
  off[0] = 0;
  ASSERT_TRUE(a->Call("SetLocalLaunching", off, &ignored)) << Logs();
  ASSERT_TRUE(Submit(a, 1, 1));
  ASSERT_TRUE(b->WaitForLog(kase.waitFor, 60.0, true)) << Logs();
  b->Kill();
  ASSERT_TRUE(b->Start()) << Logs();
  ASSERT_TRUE(AllFramesBack(1, 1, 90.0)) << Logs();
  const double start = qunet::Seconds();
  while (a->Info().find("<status>Done</status>") == std::string::npos && qunet::Seconds() - start < 20.0) usleep(100000);
  EXPECT_NE(std::string::npos, a->Info().find("<status>Done</status>")) << Logs();
  EXPECT_NE(std::string::npos, a->Log().find("The queue at " + b->Address() + " no longer has frame 1"))
      << Logs();
  EXPECT_EQ(std::string::npos, a->Log().find("Render failed for frame")) << "no failed try:\n" << Logs();
  EXPECT_EQ(std::string::npos, a->Log().find("Remoted frame failed")) << "no failed try:\n" << Logs();
}

const RestartCase kRestartCases[] = {
    {"MidRender", "render ", ""},
    {"BeforeTheImage", "render done", "linger"},
};

INSTANTIATE_TEST_SUITE_P(QueueProcesses, RestartedHelperTest, ::testing::ValuesIn(kRestartCases),
                         [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

// B stops (SIGSTOP, as a hung machine does) while it renders A's frame, and
// never goes on. The system still takes connections to its command port for
// it, but no call there is answered: A takes the frame back within its peer
// time, instead of waiting for ever, and C renders it.
TEST_F(QueueProcessesTest, AFrameOutWithAQueueThatAnswersNoCallRendersElsewhere) {
  QueueProcess* a = Add(0, 3);
  QueueProcess* b = Add(1, 3, {"wait_release"});
  QueueProcess* c = Add(2, 3);
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(b->Start()) << b->Log();
  XmlRpc::XmlRpcValue off, result;
  off[0] = 0;
  ASSERT_TRUE(a->Call("SetLocalLaunching", off, &result)) << a->Log();
  ASSERT_TRUE(Submit(a, 1, 1));
  ASSERT_TRUE(b->WaitForLog("render waiting", 60.0, true)) << Logs();
  b->Pause();
  ASSERT_TRUE(c->Start()) << c->Log();
  ASSERT_TRUE(AllFramesBack(1, 1, 90.0)) << Logs();
  EXPECT_NE(std::string::npos, a->Log().find("The queue at " + b->Address() + " has not answered")) << Logs();
  EXPECT_EQ(1u, qunet::CountOf(c->NodeLog(), "render done")) << Logs();
  EXPECT_TRUE(a->Alive() && c->Alive()) << Logs();
}

// A is killed while B renders its frame: B drops the job and its render
// slot is free again for work of its own.
TEST_F(QueueProcessesTest, HelperDropsJobOfKilledQueueAndFreesItsSlot) {
  QueueProcess* a = Add(0, 2);
  QueueProcess* b = Add(1, 2);
  StartAll();
  ASSERT_TRUE(Submit(a, 1, 4));
  ASSERT_TRUE(b->WaitForLog("render ", 60.0, true)) << Logs();
  a->Kill();
  const std::string empty = "<queueInfo><launchLocal>1</launchLocal><launchRemote>1</launchRemote></queueInfo>";
  const double start = qunet::Seconds();
  while (b->Info() != empty && qunet::Seconds() - start < 30.0) usleep(100000);
  ASSERT_EQ(empty, b->Info()) << Logs();
  EXPECT_TRUE(b->Alive());
  // The slot is free: a job of B's own renders.
  ASSERT_TRUE(b->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/own.png")));
  EXPECT_TRUE(qunet::WaitForOutputs(fRoot.File("out/own"), 1, 1, ".png", 30.0)) << Logs();
}

// A queue killed outright (kill -9) takes its render nodes with it: the parse
// run, which would wait for requests for ever, and the render run at work.
TEST_F(QueueProcessesTest, TheNodesOfAKilledQueueEnd) {
  QueueProcess* a = Add(0, 1, {"wait_release"});
  StartAll();
  ASSERT_TRUE(Submit(a, 1, 2));
  ASSERT_TRUE(a->WaitForLog("render waiting", 60.0, true)) << Logs();
  std::vector<pid_t> nodes;
  for (const char* file : {"/parse.pid", "/render.pid"}) {
    long pid = 0;
    std::ifstream(a->NodeFolder() + file) >> pid;
    ASSERT_GT(pid, 0) << file << "\n" << Logs();
    nodes.push_back(static_cast<pid_t>(pid));
  }
  ASSERT_EQ(kill(a->Pid(), SIGKILL), 0);
  for (const double start = qunet::Seconds(); a->Alive() && qunet::Seconds() - start < 30.0;) usleep(10000);
  ASSERT_FALSE(a->Alive());
  // Gone, or a zombie its new parent has not reaped yet.
  auto ended = [](pid_t pid) {
    const std::string text = qunet::ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = text.rfind(')');
    return text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
  };
  for (pid_t node : nodes) {
    const double start = qunet::Seconds();
    while (!ended(node) && qunet::Seconds() - start < 30.0) usleep(10000);
    EXPECT_TRUE(ended(node)) << "node " << node << " lives on\n" << Logs();
    kill(node, SIGKILL);
  }
}

}  // namespace

namespace {

// A's second frame is prepared for C (its converted texture is in A's
// texture cache, waiting to be sent) when A, its own frame rendered, is
// handed a frame of B's. Taking it would empty A's texture cache, and C
// would render the frame without its texture: A declines B's frame until the
// frame for C is on its way, and both jobs come back whole.
TEST_F(QueueProcessesTest, AFramePreparedForAnotherQueueKeepsItsTextureWhenAPeersFrameArrives) {
  fRoot.WriteFile("other.dv3", "other\n");
  QueueProcess* a = Add(0, 3, {"cached_texture", "parse_hold_second"});
  QueueProcess* b = Add(1, 3);
  QueueProcess* c = Add(2, 3);
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(c->Start()) << c->Log();
  ASSERT_TRUE(Submit(a, 1, 2));
  // Frame 2 is prepared for C while frame 1 renders here.
  ASSERT_TRUE(a->WaitForLog("parse holding", 60.0, true)) << Logs();
  ASSERT_TRUE(a->WaitForLog("availability ACCEPTED from " + c->Address(), 60.0)) << Logs();
  ASSERT_TRUE(b->Start()) << b->Log();
  XmlRpc::XmlRpcValue off, ignored;
  off[0] = 0;
  ASSERT_TRUE(b->Call("SetLocalLaunching", off, &ignored)) << Logs();
  ASSERT_TRUE(b->Submit(fRoot.File("other.dv3"), 1, 1, fRoot.File("out/other.png")));
  // B's frame is answered (taken or declined) while the frame for C waits.
  const std::string declined = "Frame 1 from " + b->Address() + " is declined: frame 2 of queue entry id 1 is being "
                               "prepared for " + c->Address();
  const double start = qunet::Seconds();
  while (a->Log().find(declined) == std::string::npos &&
         a->Log().find("...adding new Queue entry id 2") == std::string::npos && qunet::Seconds() - start < 60.0)
    usleep(20000);
  fRoot.WriteFile("q0/node/release", "");
  ASSERT_TRUE(AllFramesBack(1, 2, 90.0)) << Logs();
  ASSERT_TRUE(qunet::WaitForOutputs(fRoot.File("out/other"), 1, 1, ".png", 90.0)) << Logs();
  EXPECT_NE(std::string::npos, a->Log().find(declined)) << Logs();
  EXPECT_EQ(std::string::npos, a->Log().find("could not send file")) << Logs();
  EXPECT_NE(std::string::npos, c->Log().find("scene wood.png.exr")) << Logs();
}

}  // namespace
