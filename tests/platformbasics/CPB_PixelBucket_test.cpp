/*
 * Checks how a bucket descriptor turns base address, size, row length and row order into pixel
 * addresses, and how a sub-bucket reuses the same memory. Other tests pin the 16-bit shifts and
 * masks, the square-root tables and the seeded random generator. The 16-bit layout and the seed
 * are state kept between calls, so the tests set them before reading.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CPB_PixelBucket.h"
#include "PixelTestBucket.h"

namespace {

TEST(PB_Pixel, ByteLayout) {
  // Blue comes out at the lowest address because the word is stored little-endian.
  const uint32_t word = 0xAA112233u;  // alpha AA, red 11, green 22, blue 33
  PB_Pixel32 p;
  std::memcpy(&p, &word, 4);
  EXPECT_EQ(0x33, p.blue);
  EXPECT_EQ(0x22, p.green);
  EXPECT_EQ(0x11, p.red);
  EXPECT_EQ(0xAA, p.alpha);
  EXPECT_EQ(3u, sizeof(PB_Pixel24));
}

TEST(CPB_PixelBucket, DerivedFieldsTopDownAndBottomUp) {
  std::vector<unsigned char> mem(10 * 4);
  // Three 16-bit pixels use 6 of the 10 bytes in a row, leaving 4 to skip before the next row.
  CPB_PixelBucket td = DescribeBucket(mem.data(), 3, 4, 10, 16, true);
  EXPECT_EQ(mem.data(), td.mRow0);
  EXPECT_EQ(6, td.mRowUsed);
  EXPECT_EQ(4, td.mRowPad);
  EXPECT_EQ(10, td.mRowStep);
  EXPECT_EQ(4, td.mRowSkip);
  EXPECT_EQ(mem.data() + 20, td.RowPtr(2));
  EXPECT_EQ(mem.data() + 22, td.PixelPtr(1, 2));

  // Bottom-up, the skip also takes back the 6 bytes just walked: -10 - 6 = -16. Row 2 starts at 30
  // - 20 = 10.
  CPB_PixelBucket bu = DescribeBucket(mem.data(), 3, 4, 10, 16, false);
  EXPECT_EQ(mem.data() + 30, bu.mRow0) << "row 0 is the last row in memory";
  EXPECT_EQ(-10, bu.mRowStep);
  EXPECT_EQ(-16, bu.mRowSkip);
  EXPECT_EQ(mem.data() + 10, bu.RowPtr(2));
  EXPECT_EQ(mem.data() + 14, bu.PixelPtr(2, 2));
}

TEST(CPB_PixelBucket, OutsideAddressesAreNull) {
  std::vector<unsigned char> mem(4 * 4 * 3);
  CPB_PixelBucket b = DescribeBucket(mem.data(), 4, 3, 16, 32, true);
  EXPECT_EQ(nullptr, b.RowPtr(3));
  EXPECT_EQ(nullptr, b.RowPtr(-1));
  EXPECT_EQ(nullptr, b.PixelPtr(-1, 0));
  EXPECT_EQ(nullptr, b.PixelPtr(4, 0));
  EXPECT_EQ(nullptr, b.PixelPtr(0, 3));
  EXPECT_NE(nullptr, b.PixelPtr(3, 2));
  b.mValid = 0;
  EXPECT_EQ(nullptr, b.RowPtr(0));
  EXPECT_EQ(nullptr, b.PixelPtr(0, 0));
}

TEST(CPB_PixelBucket, SubBucketSharesTheTopLeftPixels) {
  std::vector<unsigned char> mem(8 * 5);
  for (bool topDown : {true, false}) {
    CPB_PixelBucket src = DescribeBucket(mem.data(), 8, 5, 8, 8, topDown);
    src.mFormat = 0;
    CPB_PixelBucket sub;
    sub.SetSubBucket(&src, 3, 2);
    ASSERT_TRUE(sub.mValid);
    EXPECT_EQ(3, sub.mWidth);
    EXPECT_EQ(2, sub.mHeight);
    // The stride stays the source's although a row uses only 3 bytes; a tighter one would put row
    // 1 on the wrong pixels.
    EXPECT_EQ(8, sub.mRowBytes);
    EXPECT_EQ(src.mTopDown, sub.mTopDown);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(src.PixelPtr(x, y), sub.PixelPtr(x, y)) << topDown << x << y;
    // The base is the lowest address of the sub-bucket's memory.
    EXPECT_EQ(topDown ? src.RowPtr(0) : src.RowPtr(1), sub.mBaseAddr) << topDown;

    sub.SetSubBucket(&src, 100, 100);
    EXPECT_EQ(8, sub.mWidth) << "clamped to the source";
    EXPECT_EQ(5, sub.mHeight);
    EXPECT_EQ(src.mRow0, sub.mRow0);
  }

  CPB_PixelBucket src = DescribeBucket(mem.data(), 8, 5, 8, 8, true);
  CPB_PixelBucket sub;
  // An extent of zero or less empties the descriptor instead of being clamped up to one pixel.
  for (int wh : {0, -3}) {
    sub.SetSubBucket(&src, wh, 2);
    EXPECT_EQ(0, sub.mValid);
    EXPECT_EQ(nullptr, sub.mBaseAddr);
    EXPECT_EQ(0, sub.mWidth);
  }
  sub.SetSubBucket(nullptr, 2, 2);
  EXPECT_EQ(0, sub.mValid);
}

class Layout16 : public ::testing::Test {
 protected:
  // The layout lives in globals, so 5-5-5 is put back for whatever runs next in the process.
  void TearDown() override { PB_Set16BitShifts(5, 5, 5); }
};

TEST_F(Layout16, WorkedLayouts) {
  // A six-bit field has a shift one above its lowest bit, so a five-bit value lands in its upper
  // five bits: in 5-6-5 green starts at bit 5 but shifts by 6. The halving mask hm clears the
  // lowest bit of each channel.
  struct Case {
    int r, g, b;
    int32_t rs, gs, bs, rm, gm, bm, rbm;
    uint32_t hm;
  } cases[] = {
      {0, 0, 0, 10, 5, 0, 0x7c00, 0x03e0, 0x001f, 0x7c1f, 0xfffffbdeu},
      {5, 5, 5, 10, 5, 0, 0x7c00, 0x03e0, 0x001f, 0x7c1f, 0xfffffbdeu},
      {5, 6, 5, 11, 6, 0, 0xf800, 0x07e0, 0x001f, 0xf81f, ~((1u << 11) | (1u << 5) | 1u)},
      {6, 5, 5, 11, 5, 0, 0xfc00, 0x03e0, 0x001f, 0xfc1f, ~((1u << 10) | (1u << 5) | 1u)},
      {5, 5, 6, 11, 6, 1, 0xf800, 0x07c0, 0x003f, 0xf83f, ~((1u << 11) | (1u << 6) | 1u)},
  };
  for (const Case& c : cases) {
    PB_Set16BitShifts(c.r, c.g, c.b);
    EXPECT_EQ(c.rs, _grshift16) << c.r << c.g << c.b;
    EXPECT_EQ(c.gs, _ggshift16);
    EXPECT_EQ(c.bs, _gbshift16);
    EXPECT_EQ(c.rm, _grmask16);
    EXPECT_EQ(c.gm, _ggmask16);
    EXPECT_EQ(c.bm, _gbmask16);
    EXPECT_EQ(c.rbm, _grbmask16);
    EXPECT_EQ(c.hm, static_cast<uint32_t>(_ghmask16));
  }
}

TEST_F(Layout16, HalvingMaskKeepsChannelsApart) {
  // Average of two 5-6-5 pixels, channel by channel, through the mask.
  PB_Set16BitShifts(5, 6, 5);
  const uint32_t h = static_cast<uint32_t>(_ghmask16);
  const uint32_t p = (31u << 11) | (63u << 5) | 31u;  // white
  const uint32_t q = (1u << 11) | (1u << 5) | 1u;     // lowest value in each field
  // Clearing the lowest bits first keeps the shift from pushing them into the channel below: green
  // 63 becomes 62, then 31.
  const uint32_t avg = (((p & h) >> 1) + ((q & h) >> 1)) & 0xffffu;
  EXPECT_EQ(15u, avg >> 11);
  EXPECT_EQ(31u, (avg >> 5) & 63u);
  EXPECT_EQ(15u, avg & 31u);
}

TEST(NV_SqrtTables, WorkedEntries) {
  NV_BuildSqrtTable();
  NV_BuildInvSqrtTable();
  NV_BuildSqrtTable();  // later calls change nothing
  // Entries are float fraction bits with the low 13 cleared: sqrt(0.75) has 0x5db3d7, kept as
  // 0x5da000. Indexes below 512 cover 0.5 up to 1, the rest 1 up to 2.
  struct Case {
    int i;
    uint32_t sqrt, inv;
  } cases[] = {
      {0, 0x350000, 0x350000},     // x = 0.5
      {256, 0x5da000, 0x13c000},   // x = 0.75
      {511, 0x7fc000, 0x000000},   // x just below 1
      {512, 0x000000, 0x7fe000},   // x = 1: both results exactly 1.0
      {513, 0x000000, 0x7fc000},   // x just above 1
      {1023, 0x34e000, 0x350000},  // x = 1.998046875
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.sqrt, NV_SqrtTab[c.i]) << c.i;
    EXPECT_EQ(c.inv, NV_InvSqrtTab[c.i]) << c.i;
  }
}

TEST(PB_Rand, SeededSequencesRepeat) {
  PB_SeedRand(1234);
  const int a = PB_Rand();
  const float fa = PB_Rand_1();
  PB_SeedRand(1234);
  EXPECT_EQ(a, PB_Rand());
  EXPECT_EQ(fa, PB_Rand_1());
  for (int i = 0; i < 1000; ++i) {
    const float f = PB_Rand_1();
    ASSERT_GE(f, 0.0f);
    ASSERT_LE(f, 1.0f);
  }
}

}  // namespace
