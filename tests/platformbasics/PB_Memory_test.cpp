/*
 * Checks the block, handle, purge and fill routines, mostly by watching the byte total kept in the
 * globals record. MemoryTest creates that record for each of its tests, and PurgeTest adds a purge
 * procedure with a limit of 100 bytes. The procedure is a plain function, so it finds the running
 * test's PurgeRecorder through gRecorder. The remaining tests use no record and show which calls
 * work without one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CPB_Globals.h"
#include "PB_Memory.h"

namespace {

// A globals record for counting; torn down after each test.
class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(PlatformBasics_Create()); }
  void TearDown() override {
    // Destroying until the answer is false leaves no record behind, which
    // BlocksWorkWithoutCounting asserts before it starts.
    while (PlatformBasics_Destroy()) {
    }
  }
  // Reads the record directly, so it may be called only while one exists.
  static int64_t Total() { return CPB_Globals::Get_()->mMemoryAllocated; }
};

TEST_F(MemoryTest, AllocClearsAndCountsBytes) {
  const int64_t before = Total();
  auto* p = static_cast<unsigned char*>(PB_PtrAlloc(100, 1));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(100u, PB_PtrGetSize(p));
  unsigned long stored;
  std::memcpy(&stored, p - 8, sizeof(stored));
  EXPECT_EQ(100u, stored) << "the length sits in the 8 bytes in front";
  for (int i = 0; i < 100; ++i) ASSERT_EQ(0, p[i]);
  EXPECT_EQ(before + 100, Total());
  PB_PtrFree(p);
  EXPECT_EQ(before, Total());
  PB_PtrFree(nullptr);  // no effect
}

// A length of 0 still yields a real block that must be freed, and it adds nothing to the total.
TEST_F(MemoryTest, ZeroLengthBlockIsValid) {
  void* p = PB_PtrAlloc(0, 1);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0u, PB_PtrGetSize(p));
  PB_PtrFree(p);
  EXPECT_EQ(0, Total());
}

TEST_F(MemoryTest, ReallocKeepsContentAndZeroesGrowth) {
  auto* p = static_cast<unsigned char*>(PB_PtrAlloc(4, 0));
  ASSERT_NE(nullptr, p);
  std::memcpy(p, "abcd", 4);
  // The last argument asks for cleared memory, which on growth concerns bytes 4 to 9 and leaves
  // the four old ones alone.
  p = static_cast<unsigned char*>(PB_PtrRealloc(p, 10, 1));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0, std::memcmp(p, "abcd", 4));
  for (int i = 4; i < 10; ++i) ASSERT_EQ(0, p[i]) << i;
  EXPECT_EQ(10u, PB_PtrGetSize(p));
  EXPECT_EQ(10, Total());
  p = static_cast<unsigned char*>(PB_PtrRealloc(p, 2, 0));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0, std::memcmp(p, "ab", 2));
  EXPECT_EQ(2, Total());
  PB_PtrFree(p);
  EXPECT_EQ(nullptr, PB_PtrRealloc(nullptr, 10, 1)) << "a null block does not allocate";
  EXPECT_EQ(0, Total());
}

TEST_F(MemoryTest, FailureIsReportedPerCall) {
  void* p = PB_PtrAlloc(8, 0);
  ASSERT_NE(nullptr, p);
  // With the 8 bytes for the stored length added, both sizes would wrap round to a tiny number
  // (~0UL + 8 is 7), so they must be refused and not served with a short block.
  EXPECT_EQ(nullptr, PB_PtrAlloc(~0UL, 0));
  EXPECT_EQ(nullptr, PB_PtrRealloc(p, ~0UL - 4, 0));
  EXPECT_EQ(8u, PB_PtrGetSize(p)) << "the old block stays valid";
  EXPECT_EQ(8, Total());
  void* q = PB_PtrAlloc(16, 0);
  EXPECT_NE(nullptr, q) << "an earlier failure does not stick";
  PB_PtrFree(q);
  PB_PtrFree(p);
}

TEST_F(MemoryTest, TotalIsClampedAtZero) {
  PB_AdjustMemoryAllocated(50);
  EXPECT_EQ(50, Total());
  // 50 - 80 would be -30; the total stays at 0.
  PB_AdjustMemoryAllocated(-80);
  EXPECT_EQ(0, Total());
  EXPECT_EQ(0u, PB_MemoryNeededToPurge());
}

// Without a record blocks can still be allocated, resized and freed, while the purge calls answer
// false and nothing is reported as needing a purge.
TEST(PB_MemoryNoGlobals, BlocksWorkWithoutCounting) {
  ASSERT_EQ(nullptr, CPB_Globals::Get_());
  void* p = PB_PtrAlloc(12, 1);
  ASSERT_NE(nullptr, p);
  p = PB_PtrRealloc(p, 24, 1);
  ASSERT_NE(nullptr, p);
  PB_PtrFree(p);
  EXPECT_FALSE(PB_PurgeIfNeeded(1));
  EXPECT_FALSE(PB_CallPurgeProc(1));
  EXPECT_EQ(0u, PB_MemoryNeededToPurge());
}

// A purge procedure that releases blocks it was given and records its calls.
struct PurgeRecorder {
  // The purge procedure frees one block per call, from the back, and TearDown frees what is left,
  // so a test must not free these itself.
  std::vector<void*> releasable;
  std::vector<unsigned long> asked;
  bool answer = true;
  bool allocateInside = false;
};
// Set for the length of one PurgeTest; RecordingPurge uses it without a null check.
PurgeRecorder* gRecorder = nullptr;

unsigned char RecordingPurge(unsigned long wanted) {
  gRecorder->asked.push_back(wanted);
  if (gRecorder->allocateInside) {
    // A purge that allocates must not start another purge.
    void* tmp = PB_PtrAlloc(1000, 0);
    PB_PtrFree(tmp);
  }
  if (!gRecorder->releasable.empty()) {
    PB_PtrFree(gRecorder->releasable.back());
    gRecorder->releasable.pop_back();
  }
  return gRecorder->answer;
}

class PurgeTest : public MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    // The recorder is in place before the procedure is registered, so no purge can run without it.
    gRecorder = &rec;
    ASSERT_TRUE(PB_Setup_PurgeProc(RecordingPurge, 100));
  }
  void TearDown() override {
    // Leftover blocks go first, while the record that counts them still exists.
    for (void* p : rec.releasable) PB_PtrFree(p);
    gRecorder = nullptr;
    MemoryTest::TearDown();
  }
  PurgeRecorder rec;
};

TEST_F(PurgeTest, ProcedureAskedForTheExcessAndAllocationGoesAhead) {
  // Total 90: a 50-byte block the purge may release, and 40 more.
  rec.releasable.push_back(PB_PtrAlloc(50, 0));
  void* keep = PB_PtrAlloc(40, 0);
  ASSERT_EQ(90, Total());
  ASSERT_TRUE(rec.asked.empty());

  // 90 + 40 exceeds the limit by 30, which is what the procedure is asked for. It frees the
  // 50-byte block, so the total falls to 40 and ends at 80.
  void* more = PB_PtrAlloc(40, 0);
  ASSERT_NE(nullptr, more);
  ASSERT_EQ(1u, rec.asked.size());
  EXPECT_EQ(30u, rec.asked[0]);
  EXPECT_EQ(80, Total());

  // Releasing 50 when 60 are needed is not enough.
  rec.releasable.push_back(PB_PtrAlloc(50, 0));
  // The 50-byte block was allocated before it joined the list, so the purge run for it found
  // nothing to free and the total rose to 130. This call brings it back to 80.
  EXPECT_FALSE(PB_CallPurgeProc(60));
  EXPECT_EQ(80, Total());
  rec.releasable.push_back(PB_PtrAlloc(50, 0));
  // Freeing exactly the requested 50 bytes counts as enough.
  EXPECT_TRUE(PB_CallPurgeProc(50));

  PB_PtrFree(keep);
  PB_PtrFree(more);
}

TEST_F(PurgeTest, RefusingOrMissingProcedureAnswersFalse) {
  rec.answer = false;
  rec.releasable.push_back(PB_PtrAlloc(50, 0));
  EXPECT_FALSE(PB_CallPurgeProc(10)) << "released, but answered false";
  ASSERT_TRUE(PB_Setup_PurgeProc(nullptr, 100));
  EXPECT_FALSE(PB_CallPurgeProc(10));
  ASSERT_TRUE(PB_Setup_PurgeProc(RecordingPurge, 0));
  EXPECT_FALSE(PB_CallPurgeProc(10)) << "limit 0: never purges";
  EXPECT_FALSE(PB_PurgeIfNeeded(1));
}

TEST_F(PurgeTest, PurgeIfNeededAndNeededToPurge) {
  // A request that just reaches the limit needs no purge: 0 + 100 is not above 100.
  EXPECT_TRUE(PB_PurgeIfNeeded(100));
  EXPECT_TRUE(rec.asked.empty());
  rec.releasable.push_back(PB_PtrAlloc(120, 0));  // purges, since 120 > 100
  ASSERT_EQ(1u, rec.asked.size());
  EXPECT_EQ(20u, PB_MemoryNeededToPurge());
  EXPECT_TRUE(PB_PurgeIfNeeded(10)) << "the purge frees the 120-byte block";
  // 120 bytes in use and 10 more would be 30 over the limit.
  EXPECT_EQ(30u, rec.asked.back());
  EXPECT_EQ(0, Total());
}

TEST_F(PurgeTest, ShrinkingRunsNoPurgeAndPurgeDoesNotRecurse) {
  void* big = PB_PtrAlloc(90, 0);
  // Forgets any earlier calls, so that the next check sees just the shrinking.
  rec.asked.clear();
  big = PB_PtrRealloc(big, 10, 0);
  EXPECT_TRUE(rec.asked.empty());
  // The 1000 bytes allocated inside the purge are far over the limit, so a missing guard would
  // show as further entries in asked.
  rec.allocateInside = true;
  big = PB_PtrRealloc(big, 200, 0);
  ASSERT_NE(nullptr, big);
  EXPECT_EQ(1u, rec.asked.size()) << "the allocation inside the purge started no purge";
  EXPECT_EQ(100u, rec.asked[0]);  // 190 more on a total of 10, limit 100
  // The marker has to be back at 0, or later purges would be held off.
  EXPECT_EQ(0, CPB_Globals::Get_()->mInPurgeProc);
  PB_PtrFree(big);
}

// The handle h keeps its value through every successful resize here, while the block behind it may
// move, so *h is read again after each one.
TEST_F(MemoryTest, HandlesCountAndResize) {
  char** h = PB_HandleAlloc(6, 1);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(6u, PB_HandleGetSize(h));
  EXPECT_EQ(6, Total());
  for (int i = 0; i < 6; ++i) ASSERT_EQ(0, (*h)[i]);
  std::memcpy(*h, "handle", 6);
  ASSERT_EQ(h, PB_HandleRealloc(h, 64, 1));
  EXPECT_EQ(0, std::memcmp(*h, "handle", 6));
  for (int i = 6; i < 64; ++i) ASSERT_EQ(0, (*h)[i]);
  EXPECT_EQ(64, Total());

  char* pinned = PB_HandleLock(h);
  EXPECT_EQ(*h, pinned);
  // The refused resize must leave both the length and the content as they were.
  EXPECT_EQ(nullptr, PB_HandleRealloc(h, 1 << 20, 0)) << "a locked block cannot move";
  EXPECT_EQ(64u, PB_HandleGetSize(h));
  EXPECT_EQ(0, std::memcmp(*h, "handle", 6));
  EXPECT_TRUE(PB_HandleUnlock(h));
  ASSERT_EQ(h, PB_HandleRealloc(h, 3, 0));
  EXPECT_EQ(3, Total());
  PB_HandleFree(h);
  EXPECT_EQ(0, Total());

  EXPECT_EQ(0u, PB_HandleGetSize(nullptr));
  EXPECT_EQ(nullptr, PB_HandleLock(nullptr));
  EXPECT_FALSE(PB_HandleUnlock(nullptr));
  EXPECT_EQ(nullptr, PB_HandleRealloc(nullptr, 4, 0));
  PB_HandleFree(nullptr);
}

TEST(PB_MemoryFill, FillsStopAtTheirCount) {
  unsigned short words16[12];
  // Gives each 16-bit element the value 0x1111, so a write outside elements 1 to 3 shows up.
  std::memset(words16, 0x11, sizeof(words16));
  PB_FillMemory16(words16 + 1, 0xabcd, 3);
  EXPECT_EQ(0x1111, words16[0]);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(0xabcd, words16[i]);
  EXPECT_EQ(0x1111, words16[4]);

  // Long enough for the vector stores, odd enough for the remainder.
  for (unsigned long count : {0ul, 1ul, 3ul, 4ul, 7ul, 13ul}) {
    unsigned int words32[16];
    std::memset(words32, 0, sizeof(words32));
    // Starting at element 1 leaves a guard in front and shifts the start off the array's own
    // alignment. The largest count, 13, ends at element 13 and leaves element 14 as the guard
    // behind.
    PB_FillMemory32(words32 + 1, 0xdeadbeef, count);
    EXPECT_EQ(0u, words32[0]);
    for (unsigned long i = 1; i <= count; ++i) ASSERT_EQ(0xdeadbeefu, words32[i]) << count;
    EXPECT_EQ(0u, words32[count + 1]) << count;
  }
  unsigned short words16b[20] = {};
  PB_FillMemory16(words16b, 0x1234, 17);
  EXPECT_EQ(0x1234, words16b[16]);
  EXPECT_EQ(0, words16b[17]);

  // Nothing to compare here: the calls pass if they return without touching the null address.
  PB_FillMemory32(nullptr, 1, 4);
  PB_FillMemory16(nullptr, 1, 4);
  PB_FillMemory(nullptr, 1, 4);
  PB_ZeroMemory(nullptr, 4);

  char bytes[5] = {1, 2, 3, 4, 5};
  PB_FillMemory(bytes, 9, 3);
  EXPECT_EQ(9, bytes[2]);
  EXPECT_EQ(4, bytes[3]);
  PB_ZeroMemory(bytes, 2);
  EXPECT_EQ(0, bytes[1]);
  EXPECT_EQ(9, bytes[2]);
}

TEST(PB_MemoryFill, CompareToleratesNull) {
  const char a[] = "abcde";
  const char b[] = "abcdf";
  // A null side answers 0, the same as equal blocks, so the result alone does not tell the two
  // apart.
  EXPECT_EQ(0, PB_CompareMemory(nullptr, b, 5));
  EXPECT_EQ(0, PB_CompareMemory(a, nullptr, 5));
  EXPECT_LT(PB_CompareMemory(a, b, 5), 0);
  EXPECT_GT(PB_CompareMemory(b, a, 5), 0);
  EXPECT_EQ(0, PB_CompareMemory(a, b, 4));
  EXPECT_FALSE(PB_FailAllocation(10));
}

}  // namespace
