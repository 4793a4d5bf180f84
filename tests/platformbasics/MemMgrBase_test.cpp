/*
 * Checks a fixed-size element pool and two hash-size look-ups. The pool tests take elements with
 * New, hand some back with Delete and read the pool's public counters in between, so each expected
 * count depends on the calls before it. Elements come from the returned ones first, then from the
 * current block, then from a new block. The look-up test is a table of inputs and results and
 * shares no state with the pool.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "MemMgrBase.h"

namespace {

TEST(MemMgrBase, BlocksOfElementsAndReuse) {
  // Size 5 is rounded up to 8 and chunk 3 raised to 10, so the ten elements taken below use up
  // exactly one block.
  pb::MemMgrBase pool(5, 3);
  EXPECT_EQ(8, pool.mElementSize);
  EXPECT_EQ(10, pool.mChunkSize);
  std::set<void*> seen;
  void* tenth = nullptr;
  for (int i = 0; i < 10; ++i) {
    void* e = pool.New();
    ASSERT_NE(nullptr, e);
    std::memset(e, 0xab, 8);  // the whole element is usable
    EXPECT_TRUE(seen.insert(e).second);
    tenth = e;
  }
  void* firstBlock = pool.mBlocks;
  EXPECT_EQ(0, pool.mRemaining);
  void* eleventh = pool.New();
  ASSERT_NE(nullptr, eleventh);
  EXPECT_NE(firstBlock, pool.mBlocks) << "the 11th element needs a second block";
  EXPECT_EQ(9, pool.mRemaining);

  // The counts show that a returned element goes to a separate free list: mFreeCount rises to 1
  // and falls back to 0 once New hands it out.
  pool.Delete(tenth);
  EXPECT_EQ(1, pool.mFreeCount);
  EXPECT_EQ(tenth, pool.New()) << "a returned element is handed out first";
  EXPECT_EQ(0, pool.mFreeCount);
}

TEST(MemMgrBase, SizesAndReserve) {
  struct Case {
    int elementSize, chunk, wantSize, wantChunk;
  } cases[] = {{1, 0, 8, 10}, {4, 10, 8, 10}, {9, 25, 12, 25}, {16, -4, 16, 10}};
  // Sizes round up to a multiple of 4 with a minimum of 8 (9 gives 12, 4 gives 8); chunks of 0 and
  // -4 become 10.
  for (const Case& c : cases) {
    pb::MemMgrBase pool(c.elementSize, c.chunk);
    EXPECT_EQ(c.wantSize, pool.mElementSize) << c.elementSize;
    EXPECT_EQ(c.wantChunk, pool.mNextBlockCount) << c.chunk;
    // Small elements still carry the free-list link.
    void* a = pool.New();
    void* b = pool.New();
    pool.Delete(a);
    pool.Delete(b);
    // Last in, first out: b was returned after a, so it comes back first.
    EXPECT_EQ(b, pool.New());
    EXPECT_EQ(a, pool.New());
  }

  pb::MemMgrBase pool(12, 10);
  EXPECT_EQ(10, pool.SetChunkSize(3));
  EXPECT_EQ(40, pool.SetChunkSize(40));
  EXPECT_TRUE(pool.Reserve(25));
  EXPECT_EQ(25, pool.mNextBlockCount) << "raised above the old 10";
  EXPECT_TRUE(pool.Reserve(5));
  EXPECT_EQ(25, pool.mNextBlockCount) << "never lowered";
  ASSERT_NE(nullptr, pool.New());
  // The block took the reserved 25 elements, not the chunk size of 40, and one is handed out.
  EXPECT_EQ(24, pool.mRemaining);
  EXPECT_EQ(40, pool.mNextBlockCount) << "back to the chunk size after a block";
  EXPECT_TRUE(pool.AllocPool());
  EXPECT_EQ(40, pool.mRemaining) << "the rest of the old block is abandoned";
  pool.DeallocAllPools();
  EXPECT_EQ(nullptr, pool.mBlocks);
}

// The first look-up gives the smallest ladder value not below n, the second the smallest above it:
// 31 gives 31 and 61. Past the top value the second starts again at 31.
TEST(HashPrime, LadderValues) {
  struct Case {
    int n, hash, next;
  } cases[] = {
      {-5, 31, 31},          {0, 31, 31},          {30, 31, 31},
      {31, 31, 61},          {32, 61, 61},         {61, 61, 127},
      {1000, 1021, 1021},    {65521, 65521, 131071}, {1073741789, 1073741789, 2147483647},
      {1073741790, 2147483647, 2147483647}, {2147483647, 2147483647, 31},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.hash, pb::FindHashPrime(c.n)) << c.n;
    EXPECT_EQ(c.next, pb::FindNextHashPrime(c.n)) << c.n;
  }
}

}  // namespace
