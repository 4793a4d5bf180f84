#include <gtest/gtest.h>

#include <cstring>

#include "PB_Assert.h"
#include "PB_Memory.h"

TEST(PB_Memory, AllocClearsAndCountsBytes) {
  const unsigned long before = PB_AllocatedBytes();
  auto* p = static_cast<unsigned char*>(PB_PtrAlloc(100, 1));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(100u, PB_PtrSize(p));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(0, p[i]);
  EXPECT_EQ(before + 100, PB_AllocatedBytes());
  PB_PtrFree(p);
  EXPECT_EQ(before, PB_AllocatedBytes());
  PB_PtrFree(nullptr);  // no effect
}

TEST(PB_Memory, ReallocKeepsContentAndZeroesGrowth) {
  auto* p = static_cast<unsigned char*>(PB_PtrAlloc(4, 0));
  ASSERT_NE(nullptr, p);
  std::memcpy(p, "abcd", 4);
  p = static_cast<unsigned char*>(PB_PtrRealloc(p, 64, 1));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0, std::memcmp(p, "abcd", 4));
  for (int i = 4; i < 64; ++i) ASSERT_EQ(0, p[i]) << i;
  EXPECT_EQ(64u, PB_PtrSize(p));
  p = static_cast<unsigned char*>(PB_PtrRealloc(p, 2, 0));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0, std::memcmp(p, "ab", 2));
  PB_PtrFree(p);
  EXPECT_EQ(nullptr, PB_PtrRealloc(nullptr, 10, 1)) << "a null block does not allocate";
}

namespace {
unsigned long gPurgeAsked = 0;
void RecordPurge(unsigned long wanted) { gPurgeAsked = wanted; }
}  // namespace

TEST(PB_Memory, PurgeProcedureRunsBeforePassingTheLimit) {
  gPurgeAsked = 0;
  PB_SetMemoryLimit(PB_AllocatedBytes() + 1000, RecordPurge);
  void* small = PB_PtrAlloc(10, 0);
  EXPECT_EQ(0u, gPurgeAsked);
  void* big = PB_PtrAlloc(5000, 0);
  EXPECT_EQ(5000u, gPurgeAsked);
  PB_SetMemoryLimit(0, nullptr);
  PB_PtrFree(small);
  PB_PtrFree(big);
}

TEST(PB_Assert, SinkHasNoEffect) {
  PB_CallAssert_(__FILE__, __LINE__);
  PB_ASSERT(1 + 1 == 3);
  SUCCEED();
}

TEST(PB_Milliseconds, Advances) {
  uint32_t a = PB_Milliseconds();
  uint32_t b = PB_Milliseconds();
  EXPECT_LE(a, 4294967u);
  EXPECT_TRUE(b >= a || a - b > 1000000u) << "only a wrap may go backwards";
}
