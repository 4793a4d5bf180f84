/*
 * Checks the brightness curves, the per-channel multiply tables and the shared tables that the
 * free InitMultiplyTables sets up. An entry sits at row x width + column, with 32 rows of 256
 * columns for 32-bit pixels and of 128 for 16-bit ones, its value already shifted to its channel.
 * The 16-bit tables follow a process-wide layout, so tests that set it declare a Layout555 first,
 * which restores 5-5-5 even when an ASSERT leaves early.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "CPB_PixelBucket.h"
#include "CPB_TextureMulTable.h"

namespace {

// The process-wide 16-bit layout, put back after a test changes it.
struct Layout555 {
  ~Layout555() { PB_Set16BitShifts(5, 5, 5); }
};

TEST(CPB_TextureMulTable, Curves) {
  // Up to 128 the level r x 8 is scaled by t / 128: 31, 127 gives 248 x 127 / 128 = 246. Beyond
  // that each step adds 2, so 16, 129 gives 130, while 16, 200 would reach 272 and is held at 255.
  const struct {
    uint32_t r, t, v;
  } c32[] = {{16, 64, 64}, {16, 128, 128}, {16, 129, 130}, {31, 127, 246}, {31, 128, 248},
             {16, 200, 255}, {0, 127, 0}, {0, 255, 254}, {31, 255, 255}};
  for (const auto& c : c32) EXPECT_EQ(c.v, CPB_TextureMulTable::Curve32(c.r, c.t)) << c.r << "," << c.t;
  // Here the bend is at 32 and each later step adds 1: 16, 40 gives 16 + 8 = 24, with 31 as the
  // ceiling.
  const struct {
    uint32_t r, t, v;
  } c16[] = {{31, 32, 31}, {16, 32, 16}, {16, 16, 8}, {16, 40, 24}, {31, 127, 31}, {0, 31, 0}};
  for (const auto& c : c16) EXPECT_EQ(c.v, CPB_TextureMulTable::Curve16(c.r, c.t)) << c.r << "," << c.t;
}

TEST(CPB_TextureMulTable, TablesAndGuards) {
  Layout555 restore;
  PB_Set16BitShifts(5, 5, 5);
  auto t = std::make_unique<CPB_TextureMulTable>();
  EXPECT_FALSE(t->mValid);
  t->InitMultiplyTables(0, 0xffffffffu);
  ASSERT_TRUE(t->mValid);
  EXPECT_EQ(128u, t->mBlue32[16 * 256 + 128]);
  EXPECT_EQ(246u, t->mBlue32[31 * 256 + 127]);
  EXPECT_EQ(248u, t->mBlue32[31 * 256 + 128]);
  for (int col = 0; col < 128; ++col) EXPECT_EQ(0u, t->mBlue32[col]) << col;
  EXPECT_EQ(254u, t->mBlue32[255]);
  EXPECT_EQ(256u * 248, t->mGreen32[31 * 256 + 128]);
  EXPECT_EQ((256u * 248) << 8, t->mRed32[31 * 256 + 128]);
  // Guards: below reads 0, past the end reads the saturated channel.
  const struct {
    const uint32_t* table;
    int end;
    uint32_t top;
  } guards[] = {{t->mBlue32, 32 * 256, 255u},       {t->mGreen32, 32 * 256, 255u << 8},
                {t->mRed32, 32 * 256, 255u << 16},  {t->mBlue16, 32 * 128, 31u},
                {t->mGreen16, 32 * 128, 31u << 5},  {t->mRed16, 32 * 128, 31u << 10}};
  for (const auto& g : guards) {
    EXPECT_EQ(0u, g.table[-1]);
    EXPECT_EQ(g.top, g.table[g.end]);
  }
  EXPECT_EQ(31u << 10, t->mRed16[31 * 128 + 32]);

  // A colour scales the 32-bit tables per channel.
  t->InitMultiplyTables(1, 0xff7f0000u);
  EXPECT_EQ(0u, t->mBlue32[31 * 256 + 128]);
  // Red 0x7f scales by 128 / 256, so 248 becomes 124 in bits 16 to 23.
  EXPECT_EQ(((0x7fu + 1) * 248) << 8, t->mRed32[31 * 256 + 128]);
}

TEST(CPB_TextureMulTable, LayoutChangesRebuildThe16BitTablesOnlyWhenForced) {
  Layout555 restore;
  PB_Set16BitShifts(5, 5, 5);
  auto t = std::make_unique<CPB_TextureMulTable>();
  t->InitMultiplyTables(0, 0xffffffffu);
  PB_Set16BitShifts(5, 6, 5);
  t->mBlue32[0] = 12345;  // a marker the 16-bit rebuild must leave alone
  t->InitMultiplyTables(0, 0xffffffffu);
  EXPECT_EQ(31u << 5, t->mGreen16[31 * 128 + 32]);  // not forced: unchanged
  // The forced call moves green to bit 6 and red to bit 11. The colour is the same as before, so
  // the 32-bit tables, and the marker, stay.
  t->InitMultiplyTables(1, 0xffffffffu);
  EXPECT_EQ(31u << 6, t->mGreen16[31 * 128 + 32]);
  EXPECT_EQ(31u << 11, t->mRed16[31 * 128 + 32]);
  EXPECT_EQ(12345u, t->mBlue32[0]);
}

TEST(CPB_TextureMulTable, SharedTablesBuiltOnceForEveryThread) {
  Layout555 restore;
  PB_Set16BitShifts(5, 5, 5);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] {
    for (int k = 0; k < 50; ++k) InitMultiplyTables(1);
  });
  // Joining first keeps the reads of the shared pointers below from racing with a build.
  for (auto& th : threads) th.join();
  ASSERT_NE(nullptr, bm_32);
  uint32_t* first = bm_32;
  // Another forced call must keep the same storage, or a pointer taken earlier would no longer
  // match.
  InitMultiplyTables(1);
  EXPECT_EQ(first, bm_32);
  EXPECT_EQ(248u, bm_32[31 * 256 + 128]);
  EXPECT_EQ(31u << 10, rm_16[31 * 128 + 32]);
  EXPECT_EQ(31u << 5, gm_16[31 * 128 + 32]);
  EXPECT_EQ(31u, bm_16[31 * 128 + 32]);
  EXPECT_NE(nullptr, rm_32);
  EXPECT_NE(nullptr, gm_32);
}

}  // namespace
