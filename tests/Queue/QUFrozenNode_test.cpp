// A queue process whose render or parse node is stopped (SIGSTOP) in the
// middle of its work: the frame is a failed try soon after the watchdog's
// time, the job renders in the end, and the queue still quits on SIGTERM.
// The stand-in nodes here ignore the terminate signal, so only the kill
// that follows it ends them.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "QueueProcesses.h"
#include "TempFolder.h"

namespace {

using qunet::QueueProcess;

class FrozenNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qunet::LoopbackAddressesUsable()) GTEST_SKIP() << "no loopback address but 127.0.0.1 can be bound";
    ASSERT_TRUE(fRoot.Ok());
    fSettings = qunet::TestQueueSettings(DRAVO_QUEUE_TEST_HOST_EXE, DRAVO_FAKE_QUEUE_NODE_EXE);
    fSettings.noAnswerSeconds = kWatchdog;
    fRoot.WriteFile("scene.dv3", "scene\n");
    mkdir(fRoot.File("out").c_str(), 0700);
  }

  QueueProcess* Add(const std::vector<std::string>& behaviour) {
    return qunet::AddPeerQueue(fQueues, fRoot.File("q0"), 0, 1, fSettings, behaviour);
  }

  // The process id a node of that mode ("parse" or "render") wrote once it
  // started after the given one; 0 when none came within seconds.
  static pid_t NodePid(QueueProcess* q, const char* mode, pid_t after, double seconds) {
    const double start = qunet::Seconds();
    do {
      long pid = 0;
      std::ifstream(q->NodeFolder() + "/" + mode + ".pid") >> pid;
      if (pid > 0 && pid != after) return static_cast<pid_t>(pid);
      usleep(20000);
    } while (qunet::Seconds() - start < seconds);
    return 0;
  }

  static bool Gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

  static constexpr double kWatchdog = 3.0;
  // The watchdog's time, the few seconds a node told to end has before it is
  // killed, and room for the calls that notice it.
  static constexpr double kFailedWithin = kWatchdog + 5.0 + 8.0;

  testsupport::TempFolder fRoot{"dravo_frozen_node"};
  qunet::QueueSettings fSettings;
  qunet::QueueList fQueues;
};

TEST_F(FrozenNodeTest, AStoppedRenderNodeFailsItsFrameWhichThenRenders) {
  fSettings.renderSeconds = 2.0;
  QueueProcess* q = Add({"ignore_term"});
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(q->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/shot.png")));
  const pid_t node = NodePid(q, "render", 0, 60.0);
  ASSERT_GT(node, 0) << q->Log() << q->NodeLog();
  ASSERT_EQ(0, kill(node, SIGSTOP));
  const double stopped = qunet::Seconds();
  ASSERT_TRUE(q->WaitForLog("stopped answering on frame 1", kFailedWithin)) << q->Log();
  EXPECT_LT(qunet::Seconds() - stopped, kFailedWithin);
  // The stopped node is ended, not left behind.
  const double start = qunet::Seconds();
  while (!Gone(node) && qunet::Seconds() - start < 10.0) usleep(50000);
  EXPECT_TRUE(Gone(node));
  // The failed try renders again.
  EXPECT_TRUE(qunet::WaitForOutputs(fRoot.File("out/shot"), 1, 1, ".png", 60.0)) << q->Log() << q->NodeLog();
}

TEST_F(FrozenNodeTest, AStoppedParseNodeFailsItsFrameWhichThenRenders) {
  fSettings.renderSeconds = 0.2;
  QueueProcess* q = Add({"ignore_term"});
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(q->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/parsed.png")));
  const pid_t parser = NodePid(q, "parse", 0, 60.0);
  ASSERT_GT(parser, 0) << q->Log();
  ASSERT_EQ(0, kill(parser, SIGSTOP));
  // Noticed after the watchdog's time; told that its job is done (two calls
  // that time out against the stopped node), told to end, then killed.
  ASSERT_TRUE(q->WaitForLog("Parser process stopped answering", kFailedWithin)) << q->Log();
  const double start = qunet::Seconds();
  while (!Gone(parser) && qunet::Seconds() - start < kFailedWithin + 10.0) usleep(50000);
  EXPECT_TRUE(Gone(parser)) << q->Log();
  EXPECT_TRUE(qunet::WaitForOutputs(fRoot.File("out/parsed"), 1, 1, ".png", 60.0)) << q->Log() << q->NodeLog();
}

// SIGTERM to the queue while its render node is stopped: the queue ends it
// and quits, and its state is saved.
TEST_F(FrozenNodeTest, TheQueueQuitsOnSigtermWhileItsRenderNodeIsStopped) {
  fSettings.renderSeconds = 30.0;
  QueueProcess* q = Add({"ignore_term"});
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(q->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/held.png")));
  const pid_t node = NodePid(q, "render", 0, 60.0);
  ASSERT_GT(node, 0) << q->Log();
  ASSERT_EQ(0, kill(node, SIGSTOP));
  EXPECT_TRUE(q->Terminate(30.0)) << "the queue quit by itself\n" << q->Log();
  EXPECT_TRUE(Gone(node));
  if (!Gone(node)) kill(node, SIGKILL);
  const std::string state = qunet::ReadAll(fRoot.File("q0/home/data/Quorvel/11/QueueState.xml"));
  EXPECT_NE(std::string::npos, state.find("held.png")) << state;
}

// A Ctrl-C in the terminal (SIGINT to the terminal's foreground process
// group, the queue's) reaches the queue, which ends its render node as its
// quit does; the node never sees the interrupt.
TEST_F(FrozenNodeTest, CtrlCReachesTheQueueAndNotItsRenderNode) {
  fSettings.renderSeconds = 30.0;
  QueueProcess* q = Add({});
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(q->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/ctrl-c.png")));
  const pid_t node = NodePid(q, "render", 0, 60.0);
  ASSERT_GT(node, 0) << q->Log();
  ASSERT_TRUE(q->WaitForLog("render scene", 10.0, true)) << q->NodeLog();
  ASSERT_EQ(0, kill(-q->Pid(), SIGINT));
  const double start = qunet::Seconds();
  while (q->Alive() && qunet::Seconds() - start < 30.0) usleep(50000);
  EXPECT_FALSE(q->Alive()) << q->Log();
  EXPECT_EQ(std::string::npos, q->NodeLog().find("got SIGINT")) << q->NodeLog();
  EXPECT_TRUE(Gone(node));
  // The frame was cut off by the quit, not failed: it waits for the next run.
  const std::string state = qunet::ReadAll(fRoot.File("q0/home/data/Quorvel/11/QueueState.xml"));
  EXPECT_NE(std::string::npos, state.find("ctrl-c.png")) << state;
  EXPECT_EQ(std::string::npos, state.find("Failures")) << state;
}

}  // namespace
