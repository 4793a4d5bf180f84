#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BThread.h"

namespace {

// Polls a condition with a generous bound so that a fault fails the test
// instead of hanging it; never used to assert how fast anything is.
template <typename Pred>
bool WaitFor(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

constexpr unsigned long kStack = 1048576;

// What a scripted thread observed. Only the thread writes the plain fields;
// the creator reads them after Join.
struct Trace {
  std::vector<std::string> steps;
  void* beginThread = nullptr;
  void* doneThread = nullptr;
  bool beginOnMain = true;
  bool doneIsCurrent = false;
  bool stillRunningInDone = true;
};

struct Script {
  const char* name;
  bool beginThrows;
  int falseOnCall;  // DoRepeatedly returns false on this call (0: never)
  int throwOnCall;  // DoRepeatedly throws on this call (0: never)
  int expectedCalls;
};

class ScriptedThread : public BThread {
 public:
  ScriptedThread(const Script& s, Trace& t) : BThread(false, kStack, false), fScript(s), fTrace(t) {}

  void DoBegin() override {
    fTrace.steps.push_back("begin");
    fTrace.beginThread = CurrentThread();
    fTrace.beginOnMain = CurrentThreadIsMainThread();
    if (fScript.beginThrows) throw std::runtime_error("begin");
  }
  bool DoRepeatedly() override {
    ++fCalls;
    fTrace.steps.push_back("repeat");
    if (fCalls == fScript.throwOnCall) throw 3;
    return fCalls != fScript.falseOnCall;
  }
  void DoDone() override {
    fTrace.steps.push_back("done");
    fTrace.doneThread = CurrentThread();
    fTrace.doneIsCurrent = IsCurrentThread();
    fTrace.stillRunningInDone = IsRunning();
  }

 private:
  const Script& fScript;
  Trace& fTrace;
  int fCalls = 0;
};

const Script kScripts[] = {
    {"falseOnFirstCall", false, 1, 0, 1},
    {"falseOnThirdCall", false, 3, 0, 3},
    {"throwsOnThirdCall", false, 0, 3, 3},
    {"beginThrowsLoopStillRuns", true, 2, 0, 2},
};

TEST(BThread, BeginRepeatDoneCycleEndsOnFalseOrThrow) {
  for (const Script& s : kScripts) {
    SCOPED_TRACE(s.name);
    Trace trace;
    ScriptedThread t(s, trace);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_TRUE(t.Run());
    EXPECT_NE(nullptr, t.GetID());
    EXPECT_EQ(0, t.Join());

    std::vector<std::string> expected{"begin"};
    for (int i = 0; i < s.expectedCalls; ++i) expected.push_back("repeat");
    expected.push_back("done");
    EXPECT_EQ(expected, trace.steps);

    EXPECT_FALSE(trace.beginOnMain);
    EXPECT_NE(BThread::CurrentThread(), trace.beginThread);
    EXPECT_EQ(trace.beginThread, trace.doneThread) << "DoDone runs on the thread itself";
    EXPECT_TRUE(trace.doneIsCurrent);
    EXPECT_FALSE(trace.stillRunningInDone);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(t.IsCurrentThread()) << "the creator is not the thread";
  }
}

class OnlyBeginThread : public BThread {
 public:
  explicit OnlyBeginThread(std::atomic<int>& begins) : BThread(false, kStack, false), fBegins(begins) {}
  void DoBegin() override { ++fBegins; }

 private:
  std::atomic<int>& fBegins;
};

TEST(BThread, DefaultRepeatEndsAfterBegin) {
  std::atomic<int> begins{0};
  OnlyBeginThread t(begins);
  t.Run();
  EXPECT_EQ(0, t.Join());
  EXPECT_EQ(1, begins.load());
  EXPECT_FALSE(t.IsRunning());
}

// Repeats until stopped, counting the calls it has started.
class EndlessThread : public BThread {
 public:
  EndlessThread() : BThread(false, kStack, false) {}
  bool DoRepeatedly() override {
    ++calls;
    return true;
  }
  void DoDone() override { doneCallsSeen = calls.load(); ++dones; }

  std::atomic<int> calls{0};
  std::atomic<int> dones{0};
  int doneCallsSeen = -1;
};

TEST(BThread, StopEndsEndlessLoopAfterAtMostOneMoreIteration) {
  EndlessThread t;
  t.Run();
  ASSERT_TRUE(WaitFor([&] { return t.calls.load() >= 3; }));
  EXPECT_TRUE(t.IsRunning());
  t.Stop();
  const int atStop = t.calls.load();
  EXPECT_FALSE(t.IsRunning()) << "false as soon as a stop is requested";
  EXPECT_EQ(0, t.Join());
  EXPECT_LE(t.calls.load(), atStop + 1);
  EXPECT_EQ(1, t.dones.load());
  EXPECT_EQ(t.calls.load(), t.doneCallsSeen);
}

TEST(BThread, StopFromAnotherThreadEndsLoop) {
  EndlessThread t;
  t.Run();
  std::thread stopper([&] {
    WaitFor([&] { return t.calls.load() >= 1; });
    t.Stop();
  });
  EXPECT_EQ(0, t.Join());
  stopper.join();
  EXPECT_EQ(1, t.dones.load());
}

TEST(BThread, RunAgainAfterStopRunsAtMostOneIteration) {
  EndlessThread t;
  t.Run();
  ASSERT_TRUE(WaitFor([&] { return t.calls.load() >= 1; }));
  t.Stop();
  ASSERT_EQ(0, t.Join());
  const int before = t.calls.load();

  t.Run();  // the stop request stays set
  EXPECT_EQ(0, t.Join());
  EXPECT_EQ(before + 1, t.calls.load());
  EXPECT_EQ(2, t.dones.load());
}

// A body that leaves its thread directly still gets its DoDone, and the
// unwinding is not swallowed by the handlers that drop exceptions.
class ExitingThread : public BThread {
 public:
  ExitingThread() : BThread(false, kStack, false) {}
  void DoBegin() override { ++begins; }
  bool DoRepeatedly() override {
    if (++calls == 2) pthread_exit(nullptr);
    return true;
  }
  void DoDone() override { ++dones; }

  std::atomic<int> begins{0}, calls{0}, dones{0};
};

TEST(BThread, LeavingThreadFromBodyStillRunsDone) {
  ExitingThread t;
  t.Run();
  EXPECT_EQ(0, t.Join());
  EXPECT_EQ(1, t.begins.load());
  EXPECT_EQ(2, t.calls.load());
  EXPECT_EQ(1, t.dones.load());
}

class ThrowingDoneThread : public BThread {
 public:
  ThrowingDoneThread() : BThread(false, kStack, false) {}
  void DoDone() override { throw std::runtime_error("done"); }
};

TEST(BThread, ExceptionFromDoneDoesNotEndTheProcess) {
  ThrowingDoneThread t;
  t.Run();
  EXPECT_EQ(0, t.Join());
  EXPECT_FALSE(t.IsRunning());
}

struct AutoDeleteLog {
  std::atomic<bool> doneRan{false};
  std::atomic<bool> doneBeforeDelete{false};
  std::atomic<bool> deleted{false};
  std::atomic<bool> deletedOnOwnThread{false};
};

class SelfDeletingThread : public BThread {
 public:
  explicit SelfDeletingThread(AutoDeleteLog& log, unsigned long stack = 262144)
      : BThread(true, stack, false), fLog(log) {}
  ~SelfDeletingThread() override {
    fLog.doneBeforeDelete = fLog.doneRan.load();
    fLog.deletedOnOwnThread = IsCurrentThread();
    fLog.deleted = true;
  }
  void DoDone() override { fLog.doneRan = true; }

 private:
  AutoDeleteLog& fLog;
};

TEST(BThread, AutoDeleteThreadDeletesItselfAfterDone) {
  AutoDeleteLog log;
  EXPECT_TRUE((new SelfDeletingThread(log))->Run());
  ASSERT_TRUE(WaitFor([&] { return log.deleted.load(); }));
  EXPECT_TRUE(log.doneBeforeDelete.load());
  EXPECT_TRUE(log.deletedOnOwnThread.load());
}

TEST(BThread, NeverStartedObject) {
  BThread t(false, 0, false);
  EXPECT_EQ(nullptr, t.GetID());
  EXPECT_EQ(0, t.Join());
  EXPECT_FALSE(t.IsCurrentThread());
  EXPECT_FALSE(t.IsRunning());
  EXPECT_EQ(0, t.Kill());
}

// An auto-delete thread that cannot be created has no thread to delete it:
// Run deletes it and says so, as nothing else could tell it apart from one
// that already ended. It used to stay behind, its DoDone never run, and
// whoever waited for that waited for ever.
TEST(BThread, AutoDeleteThreadThatCannotStartIsDeletedAndReported) {
  AutoDeleteLog log;
  // No system can map a stack of this size, so creation fails.
  EXPECT_FALSE((new SelfDeletingThread(log, 1UL << 62))->Run());
  EXPECT_TRUE(log.deleted.load()) << "deleted before Run returned";
  EXPECT_FALSE(log.doneRan.load()) << "no thread ran its end";
  EXPECT_FALSE(log.deletedOnOwnThread.load());
}

TEST(BThread, FailedCreationCountsAsNeverRunning) {
  // No system can map a stack of this size, so creation fails.
  BThread t(false, 1UL << 62, false);
  EXPECT_FALSE(t.Run());
  EXPECT_EQ(nullptr, t.GetID());
  EXPECT_FALSE(t.IsRunning());
  EXPECT_FALSE(t.IsCurrentThread());
  EXPECT_EQ(0, t.Join());
}

TEST(BThread, StartupAndShutdownCountUsers) {
  const int before = BThread::sBThreadsInitialized;
  BThread::BThreadsStartup();
  BThread::BThreadsStartup();
  EXPECT_EQ(before + 2, BThread::sBThreadsInitialized);
  BThread::BThreadsShutdown();
  BThread::BThreadsShutdown();
  EXPECT_EQ(before, BThread::sBThreadsInitialized);
}

// Only a lower bound is checked: a sleep may last longer on a busy machine,
// never shorter (a signal in between does not cut it short either).
TEST(BThread, SleepLastsAtLeastTheTimeAsked) {
  using Clock = std::chrono::steady_clock;
  for (unsigned long ms : {0ul, 1ul, 25ul, 1010ul}) {
    const Clock::time_point start = Clock::now();
    BThread::Sleep(ms);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms)) << ms;
  }
}

TEST(BThread, NumCPUsFollowsTheAffinityOfTheCaller) {
  const int all = BThread::NumCPUs();
  EXPECT_GE(all, 1);
  EXPECT_LE(all, sysconf(_SC_NPROCESSORS_CONF));

  // Narrow a helper thread to one processor it may already use.
  int narrowed = -1;
  std::thread helper([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    int first = -1;
    for (int i = 0; i < CPU_SETSIZE && first < 0; ++i)
      if (CPU_ISSET(i, &set)) first = i;
    if (first < 0) return;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) return;
    narrowed = BThread::NumCPUs();
  });
  helper.join();
  if (narrowed != -1) {
    EXPECT_EQ(1, narrowed);
  }
}

}  // namespace
