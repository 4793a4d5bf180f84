#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "BThread.h"
#include "BThreadGroup.h"

namespace {

// Counts what happens to the members of a group.
struct Tally {
  std::atomic<bool> release{false};
  std::atomic<int> started{0};
  std::atomic<int> done{0};
  std::atomic<int> destroyed{0};
};

// Runs until released (bounded, so a fault cannot hang the test).
class MemberThread : public BThread {
 public:
  explicit MemberThread(Tally& t) : BThread(false, 1048576, false), fTally(t) {}
  ~MemberThread() override { fTally.destroyed.fetch_add(1); }

  void DoBegin() override { fTally.started.fetch_add(1); }
  bool DoRepeatedly() override {
    if (fTally.release.load()) return false;
    if (std::chrono::steady_clock::now() - fStart > std::chrono::seconds(60)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }
  void DoDone() override { fTally.done.fetch_add(1); }

 private:
  Tally& fTally;
  std::chrono::steady_clock::time_point fStart = std::chrono::steady_clock::now();
};

TEST(ThreadGroup, JoinAllWaitsForEveryMemberThenDeletesIt) {
  Tally tally;
  BThreadGroup group;
  MemberThread* members[3];
  for (MemberThread*& m : members) {
    m = new MemberThread(tally);
    EXPECT_EQ(group.AddThread(m), 0);
  }
  // A second add of a member and null are ignored: otherwise the join below
  // would delete a thread twice.
  EXPECT_EQ(group.AddThread(members[1]), 0);
  EXPECT_EQ(group.AddThread(nullptr), 0);
  for (MemberThread* m : members) m->Run();

  std::thread releaser([&tally] {
    while (tally.started.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tally.release = true;
  });
  group.JoinAllThreads(false);
  releaser.join();

  EXPECT_EQ(tally.started.load(), 3);
  EXPECT_EQ(tally.done.load(), 3);
  EXPECT_EQ(tally.destroyed.load(), 3);

  // The emptied slots are skipped by a later join.
  MemberThread* later = new MemberThread(tally);
  group.AddThread(later);
  later->Run();
  group.JoinAllThreads(true);
  EXPECT_EQ(tally.done.load(), 4);
  EXPECT_EQ(tally.destroyed.load(), 4);
}

// Joining a group without members gives its locks back: a member added
// afterwards, from another thread, is run, joined and deleted as usual.
TEST(ThreadGroup, JoinAllOnEmptyGroupLeavesItUsable) {
  BThreadGroup group;
  group.JoinAllThreads(false);
  group.JoinAllThreads(false);
  Tally tally;
  tally.release = true;
  std::thread adder([&] {
    MemberThread* member = new MemberThread(tally);
    group.AddThread(member);
    member->Run();
  });
  adder.join();
  group.JoinAllThreads(false);
  EXPECT_EQ(tally.started.load(), 1);
  EXPECT_EQ(tally.done.load(), 1);
  EXPECT_EQ(tally.destroyed.load(), 1);
}

TEST(ThreadGroup, RemoveThreadDeletesOnlyWhenAsked) {
  Tally tally;
  tally.release = true;
  BThreadGroup group;
  MemberThread* kept = new MemberThread(tally);
  MemberThread* dropped = new MemberThread(tally);
  MemberThread* outsider = new MemberThread(tally);
  group.AddThread(kept);
  group.AddThread(dropped);

  // Not a member, or null: nothing happens, nothing is deleted.
  EXPECT_EQ(group.RemoveThread(outsider, true), 0);
  EXPECT_EQ(group.RemoveThread(nullptr, true), 0);
  EXPECT_EQ(tally.destroyed.load(), 0);

  EXPECT_EQ(group.RemoveThread(dropped, true), 0);
  EXPECT_EQ(tally.destroyed.load(), 1);
  EXPECT_EQ(group.RemoveThread(kept, false), 0);
  EXPECT_EQ(tally.destroyed.load(), 1);

  // Neither removed thread is joined or deleted by the group any more.
  group.JoinAllThreads(false);
  EXPECT_EQ(tally.destroyed.load(), 1);
  delete kept;
  delete outsider;
  EXPECT_EQ(tally.destroyed.load(), 3);
}

// Members added from several threads at once all end up in the group once.
TEST(ThreadGroup, ConcurrentAddsKeepEveryMemberOnce) {
  Tally tally;
  tally.release = true;
  BThreadGroup group;
  constexpr int kPerAdder = 20;
  MemberThread* members[4][kPerAdder];
  for (auto& row : members)
    for (MemberThread*& m : row) m = new MemberThread(tally);
  std::thread adders[4];
  for (int a = 0; a < 4; ++a) {
    adders[a] = std::thread([&group, &members, a] {
      for (MemberThread* m : members[a]) {
        group.AddThread(m);
        group.AddThread(members[0][0]);
      }
    });
  }
  for (std::thread& t : adders) t.join();
  group.JoinAllThreads(false);
  EXPECT_EQ(tally.destroyed.load(), 4 * kPerAdder);
}

}  // namespace
