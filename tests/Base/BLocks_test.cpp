/*
 * Checks thread identity, the recursive locks, the reader-writer lock and the atomic pointer cell.
 * Apart from the BMutex test, each test prepares a state on the main thread, lets a second thread
 * try the same object, and joins it before the final checks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "BAtomic.h"
#include "BCriticalSection.h"
#include "BMutex.h"
#include "BRWLock.h"
#include "BThread.h"
#include "ThreadWaits.h"

using namespace std::chrono_literals;

TEST(BThreadIdentity, StableOnOneThreadDistinctAcrossLiveThreads) {
  void* a = BThread::CurrentThread();
  EXPECT_EQ(a, BThread::CurrentThread());
  EXPECT_TRUE(BThread::CurrentThreadIsMainThread());

  void* other = nullptr;
  bool otherIsMain = true;
  std::thread t([&] {
    other = BThread::CurrentThread();
    EXPECT_EQ(other, BThread::CurrentThread());
    otherIsMain = BThread::CurrentThreadIsMainThread();
  });
  // other and otherIsMain are plain variables, so they may be read only after the join.
  t.join();
  EXPECT_NE(a, other);
  EXPECT_FALSE(otherIsMain);
}

TEST(BCriticalSection, RecursiveEntriesMustAllBeLeftBeforeAnotherThreadEnters) {
  BCriticalSection cs;
  cs.Enter();
  cs.Enter();
  cs.Enter();
  cs.Leave();
  cs.Leave();

  std::atomic<pid_t> tid{0};
  std::atomic<bool> entered{false};
  std::thread t([&] {
    tid = testsupport::ThisThreadId();
    cs.Enter();
    entered = true;
    cs.Leave();
  });

  // Still held once: the other thread either gets in (wrongly) or blocks.
  bool waits = false;
  // Polls for at least 30 seconds (30000 turns of 1 ms) and stops as soon as the thread gets in or
  // is seen waiting.
  for (int i = 0; i < 30000 && !entered && !waits; ++i) {
    std::this_thread::sleep_for(1ms);
    // tid stays 0 until the thread has started, and there is nothing to ask about before that.
    waits = tid != 0 && testsupport::WaitsOnAFutex(tid);
  }
  EXPECT_TRUE(waits) << "the other thread did not wait for the lock";
  EXPECT_FALSE(entered.load()) << "still held once: the other thread must block";
  cs.Leave();
  t.join();
  EXPECT_TRUE(entered.load());
}

TEST(BMutex, IsRecursive) {
  BMutex m;
  EXPECT_EQ(0, m.Lock());
  EXPECT_EQ(0, m.Lock());
  EXPECT_EQ(0, m.Unlock());
  EXPECT_EQ(0, m.Unlock());
}

TEST(BRWLock, TryLocksReportBusyAcrossThreads) {
  BRWLock lock;
  ASSERT_EQ(0, lock.ReadLock());
  std::thread([&] {
    EXPECT_EQ(EBUSY, lock.TryWriteLock());
    int r = lock.TryReadLock();
    EXPECT_EQ(0, r) << "readers share the lock";
    // Unlocks only what was really locked; a read lock left behind would keep the later WriteLock
    // waiting.
    if (r == 0) lock.Unlock();
  }).join();
  ASSERT_EQ(0, lock.Unlock());

  ASSERT_EQ(0, lock.WriteLock());
  std::thread([&] {
    EXPECT_EQ(EBUSY, lock.TryReadLock());
    EXPECT_EQ(EBUSY, lock.TryWriteLock());
  }).join();
  ASSERT_EQ(0, lock.Unlock());
}

TEST(BAtomic, SetThenGetAcrossThreads) {
  void* volatile cell = nullptr;
  int a = 0, b = 0;
  BAtomicSet(&cell, &a);
  EXPECT_EQ(&a, BAtomicGet(&cell));
  std::thread([&] { BAtomicSet(&cell, &b); }).join();
  EXPECT_EQ(&b, BAtomicGet(&cell));
}
