/*
 * Checks that a block's data comes zeroed from the platform's allocator, carries its size and goes
 * back when the block dies. The fixture's cases read the global byte count before a block is made
 * and again after it is gone, so a leak shows as a difference. That count lives in the globals
 * record, which therefore has to be created before the first block.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "CPB_Globals.h"
#include "CPB_MemBlock.h"
#include "PB_Memory.h"

namespace {

// The platform layer counts its bytes only while its globals record exists.
class MemBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(PlatformBasics_Create()); }
  void TearDown() override {
    // Destroy is repeated until it returns false, so no count left over from one case reaches the
    // next.
    while (PlatformBasics_Destroy()) {
    }
  }
  static int64_t Allocated() { return CPB_Globals::Get_()->mMemoryAllocated; }
};

}  // namespace

TEST_F(MemBlockTest, SizedBlockIsClearedAndCounted) {
  const int64_t before = Allocated();
  {
    CPB_MemBlock block(292);
    ASSERT_TRUE(block.fValid);
    ASSERT_NE(nullptr, block.fData);
    EXPECT_EQ(292u, block.fSize);
    EXPECT_EQ(292u, PB_PtrGetSize(block.fData));
    const auto* bytes = static_cast<const unsigned char*>(block.fData);
    for (unsigned i = 0; i < block.fSize; ++i) ASSERT_EQ(0, bytes[i]) << i;
  }
  EXPECT_EQ(before, Allocated()) << "the destructor gives the data back";
}

TEST(CPB_MemBlock, EmptyBlockHoldsNothing) {
  CPB_MemBlock block;
  EXPECT_FALSE(block.fValid);
  EXPECT_EQ(nullptr, block.fData);
  EXPECT_EQ(0u, block.fSize);
}

TEST_F(MemBlockTest, ReplacedDataIsFreedByTheBlock) {
  const int64_t before = Allocated();
  {
    CPB_MemBlock block(8);
    ASSERT_TRUE(block.fValid);
    void* bigger = PB_PtrRealloc(block.fData, 1000, 1);
    ASSERT_NE(nullptr, bigger);
    // The reallocation may have moved the data; the destructor must find the new address here.
    block.fData = bigger;
    block.fSize = 1000;
    std::memset(block.fData, 0x5A, block.fSize);
  }
  EXPECT_EQ(before, Allocated());
}

TEST_F(MemBlockTest, HeapObjectLivesInPlatformMemory) {
  const int64_t before = Allocated();
  CPB_MemBlock* block = new CPB_MemBlock(16);
  ASSERT_NE(nullptr, block);
  EXPECT_GE(Allocated(), before + static_cast<int64_t>(sizeof(CPB_MemBlock) + 16))
      << "both the object and its data are counted";
  delete block;
  EXPECT_EQ(before, Allocated());
}
