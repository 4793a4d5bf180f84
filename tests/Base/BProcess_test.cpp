#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AddressSpaceCap.h"
#include "BAppStartup.h"
#include "BPath.h"
#include "BProcess.h"
#include "SanitizedBuild.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "ThreadWaits.h"

namespace {

std::unique_ptr<BProcess> Launch(const char* program, std::vector<const char*> args, bool inheritOutput) {
  BPath exe(program, BPath::kPosixPath);
  return std::unique_ptr<BProcess>(BProcess::CreateBProcess(
      exe, static_cast<int>(args.size()), args.empty() ? nullptr : args.data(), 1, inheritOutput));
}

using testsupport::PathExists;

// Whether a process has ended: it is gone, or a zombie that its new parent
// has not reaped yet.
bool HasEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// A sleeper started by another process (a copy of this one, which then
// waits to be killed), and that process.
struct StartedElsewhere {
  pid_t starter = -1;
  pid_t sleeper = -1;
};
StartedElsewhere StartSleeperInAnotherProcess(bool endsWithParent) {
  StartedElsewhere started;
  int ends[2];
  if (pipe(ends) != 0) return started;
  started.starter = fork();
  if (started.starter == 0) {
    close(ends[0]);
    BPath exe("/bin/sleep", BPath::kPosixPath);
    const char* args[] = {"600"};
    BProcess* sleeper = BProcess::CreateBProcess(exe, 1, args, 0, true, false, endsWithParent);
    const pid_t pid = sleeper && sleeper->IsRunning() ? static_cast<pid_t>(sleeper->ProcessId()) : -1;
    if (write(ends[1], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) _exit(1);
    for (;;) pause();
  }
  close(ends[1]);
  if (started.starter > 0 && read(ends[0], &started.sleeper, sizeof started.sleeper) != sizeof started.sleeper)
    started.sleeper = -1;
  close(ends[0]);
  return started;
}

// A scratch folder for files the children or the tests make.
class BProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.Ok());
    dir_ = tmp_.Path();
  }
  testsupport::TempFolder tmp_{"bprocess_test"};
  std::string dir_;
};

TEST_F(BProcessTest, NoProcessForAFolderOrAMissingFile) {
  const std::string paths[] = {dir_, dir_ + "/missing", "/bin/definitely-not-a-program"};
  for (const std::string& p : paths) {
    EXPECT_EQ(Launch(p.c_str(), {}, false), nullptr) << p;
  }
}

TEST(BProcess, CapturedOutputAndExitCode) {
  BInitCocoa();
  auto proc = Launch("/bin/sh", {"-c", "echo hello; exit 3"}, false);
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(proc->WaitUntilFinished(), 3);
  EXPECT_FALSE(proc->IsRunning());
  EXPECT_EQ(proc->ReturnCode(), 3);
  EXPECT_STREQ(proc->Output().c_str(), "hello\n");
  // What was read is consumed.
  EXPECT_STREQ(proc->Output().c_str(), "");
  BFinishCocoa();
  BFinishCocoa();
}

TEST(BProcess, RunsWithoutArguments) {
  struct Case {
    const char* program;
    bool inheritOutput;
    int code;
    const char* output;
  } cases[] = {
      {"/bin/echo", false, 0, "\n"},  // no arguments: just the line end
      {"/bin/false", false, 1, ""},
      {"/bin/echo", true, 0, ""},  // output not captured
  };
  for (const Case& c : cases) {
    auto proc = Launch(c.program, {}, c.inheritOutput);
    ASSERT_NE(proc, nullptr) << c.program;
    EXPECT_EQ(proc->WaitUntilFinished(), c.code) << c.program;
    EXPECT_STREQ(proc->Output().c_str(), c.output) << c.program;
  }
}

TEST_F(BProcessTest, ArgumentsReachTheProgramVerbatim) {
  const std::string marker = dir_ + "/marker";
  const std::string marker2 = dir_ + "/marker2";
  const std::string injected = "; touch " + marker;
  const std::string substituted = "$(touch " + marker2 + ")";
  std::vector<std::string> args = {"two words", "*",    "$HOME",     "a;b", "`id`",          "'single'",
                                   "\"double\"", "a|b", "x > y",     "",    "back\\slash\\n", "tab\there",
                                   injected,     substituted, "\xc3\xa9t\xc3\xa9"};
  std::vector<const char*> argv = {"[%s]\n"};
  std::string expected;
  for (const std::string& a : args) {
    argv.push_back(a.c_str());
    expected += "[" + a + "]\n";
  }
  auto proc = Launch("/usr/bin/printf", argv, false);
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(proc->WaitUntilFinished(), 0);
  EXPECT_EQ(std::string(proc->Output().c_str()), expected);
  EXPECT_FALSE(PathExists(marker));
  EXPECT_FALSE(PathExists(marker2));
}

TEST(BProcess, ChattyChildDoesNotBlock) {
  // Far more than a pipe holds; waiting first would hang if nobody drained it.
  const size_t kBytes = 6 * 1024 * 1024;
  const std::string script = "yes 0123456789abcdef | head -c " + std::to_string(kBytes);
  auto proc = Launch("/bin/sh", {"-c", script.c_str()}, false);
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(proc->WaitUntilFinished(), 0);
  BString out = proc->Output();
  ASSERT_EQ(out.length(), kBytes);
  EXPECT_EQ(std::string(out.c_str(), 17), "0123456789abcdef\n");
}

std::unique_ptr<BProcess> LaunchKeepingTail(const char* script, bool inheritOutput) {
  BPath exe("/bin/sh", BPath::kPosixPath);
  const char* argv[2] = {"-c", script};
  return std::unique_ptr<BProcess>(BProcess::CreateBProcess(exe, 2, argv, 1, inheritOutput, true));
}

// Standard output and standard error both reach the tail, in the order they
// were written, and only their last lines are kept: a child that says a lot
// before it fails leaves a short reason.
TEST(BProcess, TheTailHoldsTheLastLinesOfBothOutputs) {
  struct Case {
    const char* what;
    const char* script;
    int code;
    const char* tail;
  } cases[] = {
      {"both outputs", "echo to stdout; echo to stderr >&2; exit 3", 3, "to stdout\nto stderr"},
      {"many lines", "i=0; while [ $i -lt 100 ]; do echo line $i; i=$((i+1)); done; echo fatal: no library >&2; exit 127",
       127, nullptr},
      {"no line end, empty lines", "printf '\\n\\nlast words'; exit 1", 1, "last words"},
      {"bytes that are not text", "printf 'bad \\377 byte\\033[0m\\n'; exit 2", 2, "bad ? byte?[0m"},
      // An escape byte behind a lead byte is not taken in as part of a
      // character and slipped through.
      {"escape behind a lead byte", "printf 'hidden \\355\\033\\200[0m\\n'; exit 2", 2, "hidden ???[0m"},
      {"nothing said", "exit 4", 4, ""},
  };
  for (const Case& c : cases) {
    for (bool inherit : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (inherit ? ", output inherited" : ", output captured"));
      auto proc = LaunchKeepingTail(c.script, inherit);
      ASSERT_NE(proc, nullptr);
      EXPECT_EQ(proc->WaitUntilFinished(), c.code);
      const std::string tail = proc->OutputTail().c_str();
      if (c.tail != nullptr) {
        EXPECT_EQ(tail, c.tail);
        continue;
      }
      std::string expected;
      for (int i = 100 - BProcess::kOutputTailLines + 1; i < 100; ++i) expected += "line " + std::to_string(i) + "\n";
      EXPECT_EQ(tail, expected + "fatal: no library");
      if (!inherit) {
        EXPECT_NE(std::string(proc->Output().c_str()).find("line 0\n"), std::string::npos);
      }
    }
  }
  // Without asking for it, no tail is kept.
  auto plain = Launch("/bin/sh", {"-c", "echo said; exit 3"}, false);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->WaitUntilFinished(), 3);
  EXPECT_STREQ(plain->OutputTail().c_str(), "");
}

// A child that writes far more than a pipe holds on both outputs does not
// stall, the tail stays small, and what was not captured still reaches this
// program's own outputs.
TEST_F(BProcessTest, AChattyChildKeepingItsTailDoesNotBlockAndIsPassedOn) {
  const std::string errFile = dir_ + "/stderr";
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  const int file = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(dup2(file, STDERR_FILENO), STDERR_FILENO);
  close(file);
  auto proc = LaunchKeepingTail("yes 0123456789abcdef | head -c 3000000 >&2; yes out | head -c 3000000; "
                                "echo the end >&2; exit 5",
                                false);
  const bool launched = proc != nullptr;
  const int code = launched ? proc->WaitUntilFinished() : -1;
  const std::string tail = launched ? proc->OutputTail().c_str() : "";
  const size_t captured = launched ? proc->Output().length() : 0;
  proc.reset();
  dup2(saved, STDERR_FILENO);
  close(saved);
  ASSERT_TRUE(launched);
  EXPECT_EQ(code, 5);
  EXPECT_EQ(captured, 3000000u);
  EXPECT_LE(tail.size(), 4096u);
  EXPECT_EQ(tail.substr(tail.size() - 8), "\nthe end") << tail;
  struct stat st;
  ASSERT_EQ(stat(errFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3000000 + 8);
}

// What a child wrote just before it ended still reaches this program's own
// output when the process object is deleted at once, even while that output
// is slow to take it: the child's last lines (often why it failed) are the
// ones that matter. Here this program's standard output is a one-page pipe
// that nobody reads until the deletion waits for the passing on, and the
// child writes more than that page and one pipe-load of the reader's together,
// so part of it is still in the child's pipe when the deletion begins.
TEST(BProcess, WhatAChildWroteLastIsPassedOnWhenItIsDeletedAtOnce) {
  int slow[2];
  ASSERT_EQ(pipe2(slow, O_CLOEXEC), 0);
  fcntl(slow[1], F_SETPIPE_SZ, 4096);
  const int page = fcntl(slow[1], F_GETPIPE_SZ);
  ASSERT_GT(page, 0);
  // More than the page and the reader's 64 KiB, and at most what the page,
  // the child's pipe and one byte the reader holds take in: the child always
  // gets to its end.
  const long bytes = page + 65536 + 1;
  const std::string count = std::to_string(bytes);

  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(slow[1], STDOUT_FILENO), STDOUT_FILENO);
  BPath head("/usr/bin/head", BPath::kPosixPath);
  const char* argv[3] = {"-c", count.c_str(), "/dev/zero"};
  BProcess* proc = BProcess::CreateBProcess(head, 3, argv, 1, true, true);
  const int code = proc != nullptr ? proc->WaitUntilFinished() : -1;

  std::atomic<pid_t> deleter{0};
  std::atomic<bool> deleted{false};
  std::thread deleting([&] {
    deleter = testsupport::ThisThreadId();
    delete proc;
    deleted = true;
  });
  // Only once the deletion waits for the reader is the page read.
  while (!deleted && (deleter == 0 || !testsupport::WaitsOnAFutex(deleter))) std::this_thread::yield();
  std::atomic<long> passedOn{0};
  std::thread reading([&] {
    char buf[65536];
    ssize_t n;
    while ((n = read(slow[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) passedOn += n;
  });
  deleting.join();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(slow[1]);
  reading.join();
  close(slow[0]);

  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(passedOn.load(), bytes);
}

TEST(BProcess, OutputThatIsNotUTF8IsEmpty) {
  auto proc = Launch("/usr/bin/printf", {"ok\\377\\n"}, false);
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(proc->WaitUntilFinished(), 0);
  EXPECT_STREQ(proc->Output().c_str(), "");
}

TEST_F(BProcessTest, RefusedStartIsReportedAsNotRunning) {
  const std::string script = dir_ + "/not-executable";
  std::ofstream(script) << "#!/bin/sh\necho should not run\n";
  ASSERT_EQ(chmod(script.c_str(), 0644), 0);
  for (bool inherit : {false, true}) {
    auto proc = Launch(script.c_str(), {}, inherit);
    ASSERT_NE(proc, nullptr);  // the file exists, so an object is made
    EXPECT_FALSE(proc->IsRunning());
    EXPECT_NE(proc->ReturnCode(), 0);  // never reported as success
    EXPECT_NE(proc->WaitUntilFinished(), 0);
    EXPECT_STREQ(proc->Output().c_str(), "");
  }
}

// A child's output is collected by a reader thread. When that thread cannot
// be started (here the address space has no room for its stack), the start
// fails as a whole: the child never runs, instead of running with its
// output lost, or cut off when it writes.
TEST_F(BProcessTest, ChildWhoseOutputCannotBeCollectedIsNotStarted) {
  if (testsupport::kSanitizedBuild) GTEST_SKIP() << "no address space cap under a sanitizer";
  const std::string marker = dir_ + "/ran";
  const std::string script = "echo ran > '" + marker + "'; echo hello";
  auto launchWithoutRoomForAThread = [&] {
    if (!testsupport::CapAddressSpaceAbove(256 << 10)) _exit(2);
    auto proc = Launch("/bin/sh", {"-c", script.c_str()}, false);
    if (!proc) _exit(3);
    const int code = proc->WaitUntilFinished();
    const std::string out = proc->Output().c_str();
    if (code == 0 && out == "hello\n") _exit(0);  // the output was collected after all
    if (code != 0 && !PathExists(marker) && out.empty()) _exit(0);  // not started, and so reported
    _exit(4);
  };
  EXPECT_EXIT(launchWithoutRoomForAThread(), ::testing::ExitedWithCode(0), "");
}

TEST(BProcess, TerminateEndsASleepingChild) {
  auto proc = Launch("/bin/sleep", {"60"}, false);
  ASSERT_NE(proc, nullptr);
  EXPECT_TRUE(proc->IsRunning());
  EXPECT_EQ(proc->ReturnCode(), 0);  // still running
  proc->Terminate();
  EXPECT_EQ(proc->WaitUntilFinished(), SIGTERM);
  EXPECT_FALSE(proc->IsRunning());
  proc->Terminate();  // after the end: nothing to signal
  proc.reset();       // the destructor returns
}

// A child that never acts on the terminate signal is killed a few seconds
// later, so the wait for it ends; asked twice, it is still told once.
TEST_F(BProcessTest, ATerminatedChildThatIgnoresTheSignalIsKilled) {
  const std::string trapped = dir_ + "/trapped";
  auto proc = Launch("/bin/sh", {"-c", "trap '' TERM; : > \"$1\"; sleep 60; exit 0", "sh", trapped.c_str()}, false);
  ASSERT_NE(proc, nullptr);
  // The shell says when its trap is set.
  for (int i = 0; i < 1000 && access(trapped.c_str(), F_OK) != 0; ++i) usleep(10000);
  ASSERT_EQ(access(trapped.c_str(), F_OK), 0) << "the shell never set its trap";
  const auto start = std::chrono::steady_clock::now();
  proc->Terminate();
  proc->Terminate();
  EXPECT_FALSE(proc->WaitUntilFinished(1.0)) << "it ignores the terminate signal";
  EXPECT_TRUE(proc->WaitUntilFinished(10.0));
  EXPECT_EQ(proc->ReturnCode(), SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A stopped child (a frozen render node) still ends when told to, and it
// leads a process group of its own.
TEST_F(BProcessTest, AStoppedChildEndsWhenTerminated) {
  const std::string pidFile = dir_ + "/pid";
  auto proc = Launch("/bin/sh", {"-c", "echo $$ > \"$1\"; exec sleep 60", "sh", pidFile.c_str()}, false);
  ASSERT_NE(proc, nullptr);
  long pid = 0;
  for (int i = 0; i < 100 && pid <= 0; ++i) {
    usleep(20000);
    std::ifstream(pidFile) >> pid;
  }
  ASSERT_GT(pid, 0);
  EXPECT_EQ(getpgid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
  ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGSTOP), 0);
  proc->Terminate();
  EXPECT_TRUE(proc->WaitUntilFinished(10.0));
  const auto start = std::chrono::steady_clock::now();
  proc.reset();  // the destructor does not wait long
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(BProcess, TerminateReachesAChildStartedFromAThreadBlockingSignals) {
  std::unique_ptr<BProcess> proc;
  std::thread starter([&proc] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    proc = Launch("/bin/sleep", {"60"}, false);
  });
  starter.join();
  ASSERT_NE(proc, nullptr);
  proc->Terminate();
  EXPECT_EQ(proc->WaitUntilFinished(), SIGTERM);
}

TEST_F(BProcessTest, DeletingDoesNotWaitForOutputHeldByAGrandchild) {
  // The child leaves a background sleeper holding its output open and exits.
  const std::string pidFile = dir_ + "/pid";
  BProcess* proc = Launch("/bin/sh", {"-c", "sleep 60 & echo $! > \"$1\"", "sh", pidFile.c_str()}, false).release();
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(proc->WaitUntilFinished(), 0);
  auto deleted = std::async(std::launch::async, [proc] { delete proc; });
  bool finished = deleted.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  long pid = 0;
  std::ifstream(pidFile) >> pid;
  if (pid > 0) kill(static_cast<pid_t>(pid), SIGKILL);
  deleted.wait();
  EXPECT_TRUE(finished);
}

// A child started to end with its parent ends when the process that started
// it is killed outright (a render node of a killed queue); any other child
// lives on (a program the queue opened for the user).
TEST(BProcess, AChildThatEndsWithItsParentEndsWhenTheParentIsKilled) {
  for (bool endsWithParent : {true, false}) {
    SCOPED_TRACE(endsWithParent ? "ends with its parent" : "lives on");
    const StartedElsewhere started = StartSleeperInAnotherProcess(endsWithParent);
    ASSERT_GT(started.starter, 0);
    ASSERT_GT(started.sleeper, 0);
    ASSERT_EQ(kill(started.starter, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(started.starter, &status, 0), started.starter);
    bool ended = HasEnded(started.sleeper);
    if (endsWithParent)
      for (int i = 0; i < 3000 && !ended; ++i) {
        usleep(10000);
        ended = HasEnded(started.sleeper);
      }
    EXPECT_EQ(ended, endsWithParent);
    kill(started.sleeper, SIGKILL);
  }
}

// Started to end with its parent, a child is otherwise the same: it leads a
// process group of its own and ends when terminated, its output is
// captured, its tail kept, its exit code told, and a start the system
// refuses is no running child.
TEST_F(BProcessTest, AChildThatEndsWithItsParentIsOtherwiseTheSame) {
  BPath sleep("/bin/sleep", BPath::kPosixPath);
  const char* seconds[] = {"60"};
  std::unique_ptr<BProcess> sleeper(BProcess::CreateBProcess(sleep, 1, seconds, 0, true, false, true));
  ASSERT_NE(sleeper, nullptr);
  ASSERT_TRUE(sleeper->IsRunning());
  const pid_t pid = static_cast<pid_t>(sleeper->ProcessId());
  EXPECT_EQ(getpgid(pid), pid);
  sleeper->Terminate();
  EXPECT_EQ(sleeper->WaitUntilFinished(), SIGTERM);
  // Its threads are joined before the refused start below: the child of that
  // start ends before it runs anything, and a thread checker taking over its
  // end would report every thread of ours not joined yet.
  sleeper.reset();

  BPath sh("/bin/sh", BPath::kPosixPath);
  const char* args[] = {"-c", "echo out; echo err >&2; exit 3"};
  std::unique_ptr<BProcess> proc(BProcess::CreateBProcess(sh, 2, args, 0, false, true, true));
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(proc->WaitUntilFinished(), 3);
  EXPECT_STREQ(proc->Output().c_str(), "out\n");
  EXPECT_NE(std::string(proc->OutputTail().c_str()).find("err"), std::string::npos);

  const std::string script = dir_ + "/not-executable";
  std::ofstream(script) << "#!/bin/sh\necho should not run\n";
  ASSERT_EQ(chmod(script.c_str(), 0644), 0);
  BPath refused(script.c_str(), BPath::kPosixPath);
  proc.reset();
  proc.reset(BProcess::CreateBProcess(refused, 0, nullptr, 0, false, false, true));
  ASSERT_NE(proc, nullptr);
  EXPECT_FALSE(proc->IsRunning());
  EXPECT_NE(proc->WaitUntilFinished(), 0);
  EXPECT_STREQ(proc->Output().c_str(), "");
}

TEST(BProcess, LaunchExternalApplication) {
  EXPECT_EQ(BLaunchExternalApplication("true"), 0);
  EXPECT_EQ(BLaunchExternalApplication("/nonexistent/application"), -1);
  EXPECT_EQ(BLaunchExternalApplication("no-such-application-anywhere"), -1);
  EXPECT_EQ(BLaunchExternalApplication(nullptr), -1);
}

TEST(BProcess, NoProcessLookupsHere) {
  long id = 42;
  EXPECT_STREQ(BProcess::ProcessNameFromID(id).c_str(), "");
  EXPECT_FALSE(BProcess::ProcessWithBaseNameExists("init", &id));
  EXPECT_EQ(id, 42);
}

}  // namespace
