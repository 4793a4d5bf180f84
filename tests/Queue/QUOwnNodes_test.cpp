// The node an earlier run of the queue left behind is ended by the next run,
// and only that process: a node that ends after it was told to, and whose
// process number another program gets before the queue's kill is due, does
// not take that program with it; one that does not act on being told is
// killed.
//
// The numbers are made to repeat in a process-number namespace of the test's
// own, where the next number handed out can be chosen.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "QUOwnNodes.h"
#include "TempFolder.h"

namespace {

double Now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the first process of the namespace reports (its exit status).
enum Outcome {
  kAsItShould = 0,
  kOtherProgramKilled = 10,
  kNumberNotReused = 11,
  kSetupFailed = 12,
  kLeftoverNotEnded = 13,
  kNeverTold = 14,
  kNoNamespace = 15,
};

enum class Leftover { kEndsWhenTold, kStaysWhenTold };

// Runs as the first process of a new process-number namespace, with its own
// /proc. The leftover is a shell that notes the terminate signal and goes on;
// the queue's check runs in a process of its own (a child of this one would
// be a node of a running queue).
int EndALeftover(const std::string& folder, Leftover kind) {
  if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) return kNoNamespace;
  const std::string told = folder + "/told", temp = folder + "/queue temp";
  const std::string ready = folder + "/ready";
  const std::string script =
      "trap 'echo term >> \"$1\"' TERM; echo ready > \"$2\"; while :; do sleep 1000 & wait; done";
  const pid_t leftover = fork();
  if (leftover < 0) return kSetupFailed;
  if (leftover == 0) {
    execl("/bin/sh", "sh", "-c", script.c_str(), "leftover", told.c_str(), ready.c_str(), temp.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // It says so once its trap is set.
  bool set = false;
  for (double start = Now(); !set && Now() - start < 20.0; usleep(5000)) set = !Read(ready).empty();
  if (!set) {
    kill(leftover, SIGKILL);
    waitpid(leftover, nullptr, 0);
    return kSetupFailed;
  }
  QUNoteOwnNode(QUNodeKind::kParse, leftover);
  const pid_t queue = fork();
  if (queue < 0) return kSetupFailed;
  if (queue == 0) {
    std::string what;
    _exit(QUEndOwnLeftoverNode(QUNodeKind::kParse, "/bin/sh", temp, &what) ? 0 : 1);
  }
  bool term = false;
  for (double start = Now(); !term && Now() - start < 20.0; usleep(2000)) term = !Read(told).empty();
  int status = 0;
  if (!term || kind == Leftover::kStaysWhenTold) {
    waitpid(queue, &status, 0);
    const bool ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const bool killed = waitpid(leftover, &status, WNOHANG) == leftover && WIFSIGNALED(status) &&
                        WTERMSIG(status) == SIGKILL;
    if (!killed) {
      kill(leftover, SIGKILL);
      waitpid(leftover, nullptr, 0);
    }
    if (!term) return kNeverTold;
    return ended && killed ? kAsItShould : kLeftoverNotEnded;
  }
  // Told to end, the leftover goes (here it is killed), and its number goes
  // to another program at once.
  kill(leftover, SIGKILL);
  waitpid(leftover, nullptr, 0);
  {
    const int last = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
    const std::string number = std::to_string(leftover - 1);
    const bool set = last >= 0 && write(last, number.data(), number.size()) == static_cast<ssize_t>(number.size());
    if (last >= 0) close(last);
    if (!set) return kSetupFailed;
  }
  const pid_t other = fork();
  if (other < 0) return kSetupFailed;
  if (other == 0) {
    for (;;) pause();
  }
  waitpid(queue, &status, 0);
  const bool ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const bool lives = waitpid(other, &status, WNOHANG) == 0;
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  if (other != leftover) return kNumberNotReused;
  if (!lives) return kOtherProgramKilled;
  return ended ? kAsItShould : kLeftoverNotEnded;
}

class LeftoverNodeTest : public ::testing::TestWithParam<Leftover> {};

TEST_P(LeftoverNodeTest, IsEndedAndNothingElse) {
  testsupport::TempFolder root("dravo_own_nodes");
  ASSERT_TRUE(root.Ok());
  const std::string folder = root.File("");
  const pid_t helper = fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    // A mount namespace of its own, so that its /proc is seen by nobody else.
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      _exit(kNoNamespace);
    const pid_t first = fork();
    if (first < 0) _exit(kSetupFailed);
    if (first == 0) _exit(EndALeftover(folder, GetParam()));
    int status = 0;
    waitpid(first, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : kSetupFailed);
  }
  int status = 0;
  ASSERT_EQ(waitpid(helper, &status, 0), helper);
  ASSERT_TRUE(WIFEXITED(status));
  const int outcome = WEXITSTATUS(status);
  if (outcome == kNoNamespace) GTEST_SKIP() << "no process-number namespace of its own (needs root)";
  if (outcome == kNumberNotReused) GTEST_SKIP() << "the leftover's number could not be handed out again";
  EXPECT_NE(outcome, kOtherProgramKilled) << "the program that got the leftover's number was killed";
  EXPECT_NE(outcome, kNeverTold) << "the leftover was not told to end";
  EXPECT_NE(outcome, kLeftoverNotEnded) << "the leftover was not ended";
  EXPECT_EQ(outcome, kAsItShould);
}

INSTANTIATE_TEST_SUITE_P(LeftoverNode, LeftoverNodeTest,
                         ::testing::Values(Leftover::kEndsWhenTold, Leftover::kStaysWhenTold),
                         [](const ::testing::TestParamInfo<Leftover>& info) {
                           return std::string(info.param == Leftover::kEndsWhenTold
                                                  ? "EndsWhenToldAndItsNumberGoesToAnotherProgram"
                                                  : "StaysWhenTold");
                         });

}  // namespace
