/*
 * Draws small pictures with the software rasteriser and compares the pixels with slower references
 * worked out here, or with values calculated by hand. The parts are tested from the bottom up:
 * array, plane gradients, coverage buffer, polygon scanner, stroker, path, chops and affine blit.
 * Polygon tests share one path: a scanner gets destination, clip rectangle and oversampling, takes
 * its edges between BeginPoly and EndPoly, and the pixels are read back afterwards. With a bias of
 * 0.5 the 8-bit result can be turned back into sample counts, which ReferenceCount computes
 * independently. Where rounding may differ, a mismatch is accepted only near an edge or within a
 * stated limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <cstring>
#include <random>
#include <vector>

#include "CPB_AffineBlit.h"
#include "CPB_Array.h"
#include "CPB_PathConstructor.h"
#include "CPB_PlaneGradients.h"
#include "CPB_Scanner2d.h"
#include "CPB_Stroke.h"
#include "CoverageBuffer.h"
#include "PB_Chop.h"
#include "PixelTestBucket.h"

namespace {

// ---------------------------------------------------------------- arrays

struct SpaceCase {
  // The state before the call: capacity, growth step (0 means doubling) and element count.
  int capacity, step, count;
  int n;
  // 1 lets the capacity only grow; 0 sets it to exactly n, cutting the count if need be.
  unsigned char grow;
  bool ok;
  int capacityAfter, countAfter;
};

// From a capacity of 10, asking for 11 doubles to 20, while 25 is more than double and is taken as
// it is. With a step of 5, 11 becomes 15. Without grow, n = 3 shrinks the capacity to 3 and cuts a
// count of 8 to 3. A negative n is refused and changes nothing.
TEST(CPB_Array, SetSpaceGrowsShrinksAndKeepsByTheRule) {
  const SpaceCase cases[] = {
      {10, 0, 0, 11, 1, true, 20, 0},  {10, 0, 0, 25, 1, true, 25, 0}, {10, 0, 0, 3, 1, true, 10, 0},
      {10, 5, 0, 11, 1, true, 15, 0},  {10, 0, 8, 3, 0, true, 3, 3},   {10, 0, 8, 0, 0, true, 0, 0},
      {10, 0, 4, -1, 1, false, 10, 4}, {10, 0, 4, -1, 0, false, 10, 4},
  };
  for (const SpaceCase& c : cases) {
    CPB_Array<int> a;
    ASSERT_TRUE(a.SetSpace(c.capacity, 0));
    // The step shares a word with the flags, so only the bits under its mask are replaced.
    a.mFlags = (a.mFlags & ~CPB_Array<int>::kStepMask) | static_cast<uint32_t>(c.step);
    ASSERT_TRUE(a.SetCount(c.count));
    EXPECT_EQ(c.ok, a.SetSpace(c.n, c.grow)) << c.n;
    EXPECT_EQ(c.capacityAfter, a.mCapacity) << c.n;
    EXPECT_EQ(c.countAfter, a.mCount) << c.n;
    // A capacity of 0 must give the storage back, not keep an empty block.
    if (c.capacityAfter == 0) {
      EXPECT_EQ(nullptr, a.mData);
    }
  }
}

TEST(CPB_Array, AppendDoublesOrStepsAndZeroFillsNewCounts) {
  CPB_Array<int> a;
  EXPECT_EQ(CPB_Array<int>::kZeroFill, a.mFlags) << "a new array zero-fills and doubles";
  std::vector<int> capacities;
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(a.Append(i));
    capacities.push_back(a.mCapacity);
  }
  // Growth happens only when an append finds the array full: at the 1st, 2nd, 3rd, 5th and 9th
  // element.
  EXPECT_EQ((std::vector<int>{1, 2, 4, 4, 8, 8, 8, 8, 16}), capacities);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(i, a[i]);

  CPB_Array<int> stepped;
  // The third argument is the step, so the array grows by 16 at a time: 33 elements need three
  // steps, 48.
  ASSERT_TRUE(stepped.ArrayAlloc(0, 0, 16, 0));
  for (int i = 0; i < 33; ++i) ASSERT_TRUE(stepped.Append(i));
  EXPECT_EQ(48, stepped.mCapacity);

  CPB_Array<int> z;
  ASSERT_TRUE(z.SetSpace(8, 0));
  for (int i = 0; i < 8; ++i) z.mData[i] = 7;  // storage is not cleared by SetSpace
  ASSERT_TRUE(z.SetCount(5));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(0, z[i]) << "zero-fill on";
  z.mFlags &= ~CPB_Array<int>::kZeroFill;
  // Down to 0 first, so that the next call brings elements 0 to 4 back into use; they still hold
  // the zeros written while zero-fill was on.
  ASSERT_TRUE(z.SetCount(0));
  ASSERT_TRUE(z.SetCount(5));
  EXPECT_EQ(0, z[4]) << "with zero-fill off the old contents stay";
  // Written beyond the count of 5 but inside the capacity of 8. Raising the count to 7 must
  // uncover it as it is.
  z.mData[6] = 9;
  ASSERT_TRUE(z.SetCount(7));
  EXPECT_EQ(9, z[6]);
}

TEST(CPB_Array, ArrayAllocEmptiesKeepsCapacityAndSetsTheStep) {
  CPB_Array<int> a;
  ASSERT_TRUE(a.SetSpace(40, 0));
  // Sets a flag by hand to see whether ArrayAlloc, which rewrites the step in the same word,
  // leaves the upper bits alone.
  a.mFlags |= 0x80000000u;
  ASSERT_TRUE(a.SetCount(30));
  for (int i = 0; i < 30; ++i) a.mData[i] = 5;
  // Asks for 4 elements, room for 16 and a step of 8. The 40 already there are enough, so the
  // capacity stays, and the old fives come back as zeros.
  ASSERT_TRUE(a.ArrayAlloc(4, 16, 8, 0));
  EXPECT_EQ(40, a.mCapacity);
  EXPECT_EQ(4, a.mCount);
  EXPECT_EQ(8u, a.mFlags & CPB_Array<int>::kStepMask);
  EXPECT_EQ(0xC0000000u, a.mFlags & 0xE0000000u) << "bits 29-31 keep their values";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0, a[i]);
  // A negative count is refused, yet the array is left empty and does not keep its 4 elements.
  EXPECT_FALSE(a.ArrayAlloc(-2, 0, 0, 0));
  EXPECT_EQ(0, a.mCount);
}

TEST(CPB_Array, ExternalBufferRefusesEveryChangeAndIsNeverFreed) {
  int storage[6] = {1, 2, 3, 4, 5, 6};
  {
    CPB_Array<int> a;
    // Count 4 and capacity 6 describe memory the array does not own. The inner scope makes the
    // destructor run before the buffer is looked at again.
    a.SetExternal(storage, 4, 6);
    EXPECT_FALSE(a.SetSpace(3, 0));
    EXPECT_FALSE(a.SetSpace(6, 1)) << "also when nothing would change";
    EXPECT_FALSE(a.SetCount(5));
    EXPECT_FALSE(a.Append(9));
    EXPECT_FALSE(a.ArrayAlloc(1, 0, 0, 0));
    EXPECT_EQ(4, a.mCount);
    EXPECT_EQ(6, a.mCapacity);
    EXPECT_EQ(3, a[2]);
  }
  EXPECT_EQ(6, storage[5]) << "the buffer outlives the array untouched";
  CPB_Array<int> b;
  b.SetExternal(storage, 2, 2);
  // Release drops the foreign buffer together with the mark that forbade changes.
  b.Release();
  EXPECT_EQ(0u, b.mFlags & CPB_Array<int>::kFixed);
  EXPECT_EQ(nullptr, b.mData);
}

// ---------------------------------------------------------------- plane gradients

TEST(CPB_PlaneGradients, PlaneThroughThreePointsInFixedPoint) {
  // Slot 0 holds the z of the points, slots 1 and 2 hold x and y of the attributes. Here the
  // attribute's x rises by 1 per pixel to the right and not at all downwards.
  CPB_PlaneGradients g;
  CPB_Point3d p0{0, 0, 1}, p1{1, 0, 1}, p2{0, 1, 1};
  CPB_Point3d a0{0, 0, 0}, a1{1, 0, 0}, a2{0, 0, 0};
  g.ComputePlaneGradients(&p0, &p1, &p2, &a0, &a1, &a2);
  EXPECT_FLOAT_EQ(1.0f, g.gradX[1]);
  EXPECT_FLOAT_EQ(0.0f, g.gradY[1]);
  // 1.0 is 2^25 = 33554432 in the attribute slots, but 2^27 = 134217728 in the z slot.
  EXPECT_EQ(33554432, g.stepX[1]);
  EXPECT_EQ(134217728, g.start[0]) << "z of 1.0 in slot 0";
  EXPECT_EQ(33554432 / 2, g.start[1]) << "value at the centre of pixel (0, 0)";

  CPB_Point3d q0{10.3f, 20.7f, 0}, q1{11.3f, 20.7f, 0}, q2{10.3f, 21.7f, 0};
  CPB_Point3d v0{0, 0, 0}, v1{1, 0, 0}, v2{0, 1, 0};
  g.ComputePlaneGradients(&q0, &q1, &q2, &v0, &v1, &v2);
  // The origin is the first point plus 0.5, truncated: 10.8 gives 10 and 21.2 gives 21. The start
  // values belong to the centre of that pixel, (10.5, 21.5), which lies 0.2 and 0.8 from the
  // point; hence the two factors below.
  EXPECT_EQ(10, g.originX);
  EXPECT_EQ(21, g.originY);
  EXPECT_NEAR(0.2 * 33554432, g.start[1], 64);
  EXPECT_NEAR(0.8 * 33554432, g.start[2], 64);

  // -1.2 + 0.5 is -0.7, which truncates to 0; rounding down would give -1.
  CPB_Point3d n0{-1.2f, 0, 0};
  g.ComputePlaneGradients(&n0, &q1, &q2, &v0, &v1, &v2);
  EXPECT_EQ(0, g.originX) << "-0.7 truncated toward zero";

  // Three points on one line define no plane. The steps become 0 and the first point's value, 0.5,
  // is used everywhere.
  CPB_Point3d c0{0, 0, 0}, c1{1, 1, 0}, c2{2, 2, 0};
  CPB_Point3d w0{0.5f, 0, 0}, w1{3, 0, 0}, w2{7, 0, 0};
  g.ComputePlaneGradients(&c0, &c1, &c2, &w0, &w1, &w2);
  EXPECT_EQ(0, g.stepX[1]);
  EXPECT_EQ(0, g.stepY[1]);
  EXPECT_EQ(33554432 / 2, g.start[1]) << "collinear points give a constant plane";
}

// ---------------------------------------------------------------- coverage buffer

TEST(CoverageBuffer, SharedTablesAndGeometry) {
  CoverageBuffer c;
  // Entry 31 of the two tables splits a 32-bit word into bit 31 and the 31 bits below it.
  EXPECT_EQ(0x80000000u, lefttable[31]);
  EXPECT_EQ(0x7fffffffu, righttable[31]);
  EXPECT_EQ(8u, countbits[255]);
  // The tables ending in 8 hold one count per byte for a group of four pixels, the lowest byte
  // first. Nine sub-pixels from the left are 8 in pixel 0 and 1 in pixel 1, so 0x108.
  EXPECT_EQ(0x00000108u, righttable8[9]);
  // The index is 32 * start + end: sub-pixels 3 to 9 put 5 into pixel 0 and 2 into pixel 1.
  EXPECT_EQ(0x00000205u, splittable8[32 * 3 + 10]);
  EXPECT_EQ(0x08080808u, lefttable8[0]);

  ASSERT_TRUE(c.AllocSubPixelBuffer(100, 8));
  // 100 pixels are rounded up to 104 counters; the sub-pixel width of 808 is 101 * 8, one pixel
  // more than asked for.
  EXPECT_EQ(104, c.mStride);
  EXPECT_EQ(808, c.mSubPixelWidth);
  // Leaves a mark that tells whether the next call, with equal geometry, clears the line or keeps
  // it.
  c.BlastScanLine8(0, 3, 10);
  ASSERT_TRUE(c.AllocSubPixelBuffer(100, 8));
  EXPECT_EQ(0x0205u, reinterpret_cast<uint32_t*>(c.mCountLine)[0]) << "same geometry keeps the contents";
  // Only 1, 2, 4 and 8 sub-pixels per pixel are accepted.
  for (int bad : {0, 3, 16, -2}) EXPECT_FALSE(c.AllocSubPixelBuffer(100, bad)) << bad;

  // The default curve at each eighth of full coverage. It lies above a straight line, 140 at one
  // half, and reaches 255 only at full coverage. The index runs to 8 * f, so the step between
  // entries grows with the oversampling.
  const int alphaTable[8] = {38, 74, 108, 140, 171, 201, 229, 255};
  for (int f : {1, 2, 4, 8}) {
    ASSERT_TRUE(c.AllocSubPixelBuffer(16, f));
    const int n = 8 * f;
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(alphaTable[k - 1], c.mAlphaTable[k * n / 8]) << f << " " << k;
  }
  c.SetAlpha(300);
  EXPECT_EQ(256, c.mAlpha);
  // Passed as unsigned, -5 is a huge number; it must be taken as negative and end at 0, not at the
  // upper limit of 256.
  c.SetAlpha(static_cast<unsigned int>(-5));
  EXPECT_EQ(0, c.mAlpha);
}

// A span from sub-pixel x0 up to but not including x1, at the given oversampling.
struct BlastCase {
  int oversampling, x0, x1;
  std::vector<int> counts;  // per pixel from pixel 0
};

// One row adds up to 8 to a pixel at any oversampling. At 8, the span 3 to 10 covers five
// sub-pixels of pixel 0 and two of pixel 1. At 4 each sub-pixel counts 2, so the same span gives
// 2, 8 and 4. A start of -5 is cut at 0.
TEST(CoverageBuffer, SpansAddEighthsPerPixel) {
  const BlastCase cases[] = {
      {8, 3, 10, {5, 2, 0}},
      {4, 3, 10, {2, 8, 4, 0}},
      {8, 30, 70, {0, 0, 0, 2, 8, 8, 8, 8, 6, 0}},
      {8, -5, 4, {4, 0}},
      {2, 0, 1000, {8, 8, 8, 8, 8, 8, 8, 8, 8, 8}},
  };
  for (const BlastCase& c : cases) {
    CoverageBuffer b;
    ASSERT_TRUE(b.AllocSubPixelBuffer(10, c.oversampling));
    b.BlastScanLine8(0, c.x0, c.x1);
    for (size_t i = 0; i < c.counts.size(); ++i) EXPECT_EQ(c.counts[i], b.mCountLine[i]) << c.x0 << " px " << i;
  }
  // A span past the end is cut at sub-pixel width - 1.
  CoverageBuffer b;
  ASSERT_TRUE(b.AllocSubPixelBuffer(10, 8));
  // The sub-pixel width is 11 * 8 = 88, so the span ends at 87, and pixel 10, one past the visible
  // ten, gets 7 and not 8.
  b.BlastScanLine8(0, 80, 200);
  EXPECT_EQ(7, b.mCountLine[10]);
}

TEST(CoverageBuffer, DottedSpansSkipTheLatticeHoles) {
  CoverageBuffer b;
  ASSERT_TRUE(b.AllocSubPixelBuffer(64, 8));
  // On row 0 only the groups whose number is 1 or 2 modulo 4 are drawn, so groups 0, 3, 4, 7 and
  // so on stay empty.
  b.BlastScanLine8_Dotted(0, 0, 64 * 8);
  for (int g = 0; g < 16; ++g) {
    const bool on = (g & 3) == 1 || (g & 3) == 2;
    EXPECT_EQ(on ? 8 : 0, b.mCountLine[4 * g]) << g;
  }
  // The line has to be emptied first: counts add up, and the groups drawn above would otherwise
  // hold 16 after the second span.
  b.ExtentsClear8();
  b.ResetExtents8();
  b.BlastScanLine8_Dotted(8 * 8, 0, 64 * 8);  // pixel row 8, row phase 2
  for (int g = 0; g < 16; ++g) EXPECT_EQ(8, b.mCountLine[4 * g]) << g;
}

TEST(CoverageBuffer, BitModeDownSamplesCountedBits) {
  // Here a sub-pixel is a bit in a row of its own, and coverage is the number of bits set over the
  // eight rows of a pixel.
  CoverageBuffer b;
  ASSERT_TRUE(b.AllocSubPixelBuffer(8, 8));
  for (int r = 0; r < 8; ++r) b.BlastScanLine(r, 8, 24);  // pixels 1 and 2 full
  b.BlastScanLine(0, 28, 32);                              // half of pixel 3 on one row
  std::vector<uint32_t> row(8, 0xff000000u);
  b.DownSampleBuffer(row.data(), 0, 0xffffffffu, 256);
  EXPECT_EQ(0xff000000u, row[0]);
  // The two weights fit (bits - 1) * 4: 64 bits give 252 and the 4 bits of pixel 3 give 12. A full
  // pixel therefore does not quite reach the fill colour.
  EXPECT_EQ(RefMix(0xff000000u, 0xffffffffu, 252), row[1]) << "64 bits give 252";
  EXPECT_EQ(RefMix(0xff000000u, 0xffffffffu, 12), row[3]);
  EXPECT_EQ(0, b.mBitRows[1]) << "bit rows cleared after down-sampling";
}

// Down-sampling of one row through the dispatcher.
struct DownCase {
  unsigned depth;
  bool texture;
  bool chop;
};

// Draws a full group of four pixels and one thinly covered pixel into row 1 for each depth, plain,
// through a chop or from a texture, and checks full, partial and empty pixels as well as the
// cleared counters.
TEST(CoverageBuffer, DownSamplesIntoEachDepthSolidAndTextured) {
  const DownCase cases[] = {{8, false, false},  {16, false, false}, {16, false, true}, {32, false, false},
                            {32, false, true},  {16, true, false},  {32, true, false}};
  for (const DownCase& c : cases) {
    TestBucket dst(10, 2, c.depth);
    // Four texels wide against ten pixels, so the expected column repeats as x & 3.
    TestBucket tex(4, 4, 32);
    tex.Paint([](int x, int y) { return 0xff000000u | static_cast<uint32_t>(x * 60) << 16 | static_cast<uint32_t>(y * 60); });
    CoverageBuffer b;
    ASSERT_TRUE(b.AllocSubPixelBuffer(10, 8));
    if (c.texture) {
      b.SetTexture(&tex.b);
      // Maps the 4 x 4 pixel square onto the whole texture, which makes one texel per pixel.
      CPB_Point3d p0{0, 0, 0}, p1{4, 0, 0}, p2{4, 4, 0}, t0{0, 0, 0}, t1{1, 0, 0}, t2{1, 1, 0};
      b.SetTextureMapping(&p0, &p1, &p2, &t0, &t1, &t2);
      EXPECT_EQ(0, b.mNeedsFilter) << "one texel per pixel, centres on centres";
    }
    // Ignores both colours and returns a constant, so the expected pixel shows that the
    // procedure's result was stored. On 16 bits only its low half, 0x00ff, remains.
    if (c.chop) b.mChopProc = [](unsigned int, unsigned int) -> unsigned int { return 0x00ff00ffu; };
    for (int r = 0; r < 8; ++r) b.BlastScanLine8(r, 32, 64);  // pixels 4-7: a full group
    b.BlastScanLine8(0, 64, 68);                              // pixel 8: 4 eighths on one row
    b.DownSampleBuffer8(&dst.b, 1, 10, 0xffffffffu);
    // An 8-bit destination takes coverage instead of a colour, and 0x7fff is white in 5-5-5.
    const uint32_t full = c.depth == 8 ? 255u : (c.depth == 16 ? 0x7fffu : 0xffffffffu);
    for (int x = 4; x <= 7; ++x) {
      uint32_t expect = full;
      if (c.chop) expect = c.depth == 16 ? 0x00ffu : 0x00ff00ffu;
      // Keeps the top five bits of each channel: shifts by 9, 6 and 3 bring red, green and blue to
      // bits 10, 5 and 0.
      if (c.texture) expect = c.depth == 16 ? (((tex.Get32(x & 3, 1) >> 9) & 0x7c00u) | ((tex.Get32(x & 3, 1) >> 3) & 0x1fu) |
                                               ((tex.Get32(x & 3, 1) >> 6) & 0x3e0u))
                                            : tex.Get32(x & 3, 1);
      const uint32_t got = c.depth == 8 ? dst.Get8(x, 1) : (c.depth == 16 ? dst.Get16(x, 1) : dst.Get32(x, 1));
      EXPECT_EQ(expect, got) << c.depth << " tex " << c.texture << " chop " << c.chop << " x " << x;
    }
    const uint32_t other = c.depth == 8 ? dst.Get8(3, 1) : (c.depth == 16 ? dst.Get16(3, 1) : dst.Get32(3, 1));
    EXPECT_EQ(0u, other) << "an empty counter leaves the pixel";
    const uint32_t part = c.depth == 8 ? dst.Get8(8, 1) : (c.depth == 16 ? dst.Get16(8, 1) : dst.Get32(8, 1));
    // Textured cases are left out: pixel 8 takes texel (0, 1), whose only colour is a blue of 60,
    // and 4 samples of 64 may round that to nothing.
    if (!c.texture) {
      EXPECT_NE(0u, part) << "a partly covered pixel is blended";
    }
    EXPECT_EQ(0u, c.depth == 8 ? dst.Get8(5, 0) : 0u) << "only the given row";
    // The next row adds to the same counters, so one left over would show up as extra coverage
    // there.
    for (int i = 0; i < b.mStride; ++i) ASSERT_EQ(0, b.mCountLine[i]) << "count line cleared";
  }
}

// A destination whose rows start at odd addresses (a caller's buffer) takes
// the same pixels as one whose rows start on whole words, for each depth,
// solid or textured, and in bit mode.
TEST(CoverageBuffer, DownSamplesIntoRowsAtOddAddresses) {
  struct Case {
    unsigned depth;
    bool texture, bits;
  };
  const Case cases[] = {{16, false, false}, {16, true, false}, {32, false, false}, {32, true, false}, {32, false, true}};
  TestBucket tex(4, 4, 32);
  tex.Paint([](int x, int y) { return 0xff000000u | static_cast<uint32_t>(x * 60) << 16 | static_cast<uint32_t>(y * 60); });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + (c.texture ? " textured" : "") + (c.bits ? " bits" : ""));
    TestBucket aligned(11, 3, c.depth);
    OddBucket odd(11, 3, c.depth);
    // Different in every pixel of a row, so a write at the wrong place changes the comparison.
    const auto background = [](int x, int y) { return 0x80402010u + static_cast<uint32_t>(x * 3 + y); };
    aligned.Paint(background);
    odd.Paint(background);
    // The same drawing runs once per destination with a new buffer, so any difference comes from
    // the destination's layout.
    for (CPB_PixelBucket* dst : {&aligned.b, &odd.b}) {
      CoverageBuffer b;
      if (c.bits) {
        ASSERT_TRUE(b.AllocSubPixelBuffer(11, 8));
        // The start moves by one sub-pixel per row, which gives pixels 1 and 2 a slanted edge; the
        // end at 70 leaves pixel 8 at six eighths.
        for (int r = 0; r < 8; ++r) b.BlastScanLine(r, 9 + r, 70);
        // Bit mode takes a bare row pointer; row 0 plus one row step is row 1 whichever way the
        // rows run.
        unsigned char* row = dst->mRow0 + dst->mRowStep;
        b.DownSampleBuffer(reinterpret_cast<unsigned int*>(row), 11, 0xff30c050u, 200);
        continue;
      }
      ASSERT_TRUE(b.AllocSubPixelBuffer(11, 8));
      if (c.texture) {
        b.SetTexture(&tex.b);
        CPB_Point3d p0{0, 0, 0}, p1{4, 0, 0}, p2{4, 4, 0}, t0{0, 0, 0}, t1{1, 0, 0}, t2{1, 1, 0};
        b.SetTextureMapping(&p0, &p1, &p2, &t0, &t1, &t2);
      }
      for (int r = 0; r < 8; ++r) b.BlastScanLine8(r, 9 + r, 70);
      b.DownSampleBuffer8(dst, 1, 11, 0xff30c050u);
    }
    int differ = 0, drawn = 0;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 11; ++x) {
        const uint32_t a = c.depth == 16 ? aligned.Get16(x, y) : aligned.Get32(x, y);
        differ += a != odd.Get(x, y);
        // Counts pixels that left the background. Without it two untouched pictures would agree
        // and the test would pass with nothing drawn.
        drawn += a != (background(x, y) & (c.depth == 16 ? 0xffffu : 0xffffffffu));
      }
    EXPECT_EQ(0, differ);
    EXPECT_GT(drawn, 4);
  }
}

TEST(CoverageBuffer, SixteenBitSolidDitherAndWidthLimit) {
  TestBucket dst(10, 1, 16);
  CoverageBuffer b;
  ASSERT_TRUE(b.AllocSubPixelBuffer(10, 8));
  for (int r = 0; r < 8; ++r) b.BlastScanLine8(r, 0, 80);
  b.DownSampleBuffer8(&dst.b, 0, 10, 0x00646464u);
  // The channel value 0x64 is 100, and 100 / 8 is 12.5: five bits cannot hold it, so neighbouring
  // columns alternate between 12 and 13.
  const int blue[4] = {12, 13, 12, 13};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(blue[x], dst.Get16(x, 0) & 0x1f) << x;

  TestBucket narrow(12, 1, 32);
  // Uses the buffer again without clearing it, which works because down-sampling empties the
  // counters.
  for (int r = 0; r < 8; ++r) b.BlastScanLine8(r, 0, 80);
  b.DownSampleBuffer8(&narrow.b, 0, 10, 0xffffffffu);
  EXPECT_EQ(0xffffffffu, narrow.Get32(9, 0)) << "a full pixel of a partial group is stored";
  EXPECT_EQ(0u, narrow.Get32(10, 0)) << "width 10: group 2 writes pixels 8 and 9 only";
}

// ---------------------------------------------------------------- polygon scanner

struct Pt {
  // Kept in double for the reference; FillPolygon narrows to float when it hands the corners to
  // the scanner.
  double x, y;
};

// Winding number of the closed polygon at (x, y).
int Winding(const std::vector<Pt>& poly, double x, double y) {
  int w = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const Pt& a = poly[i];
    const Pt& b = poly[(i + 1) % poly.size()];
    // An edge counts when it starts above the line and ends on or below it, so a corner lying
    // exactly on the line is counted for one of its two edges and not for both.
    if (a.y < y && b.y >= y) {
      // The sign of the cross product tells whether the edge passes to the right of the point.
      // Such edges add 1 going down and take 1 away going up.
      if ((b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y) > 0) ++w;
    } else if (b.y < y && a.y >= y) {
      if ((b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y) < 0) --w;
    }
  }
  return w;
}

bool SegmentTouchesPixel(const Pt& a, const Pt& b, int px, int py) {
  // Sampled densely: enough for the test's tolerance.
  const double len = std::hypot(b.x - a.x, b.y - a.y);
  // 64 samples per pixel of length leave gaps of under 0.016, less than the 0.02 margin around the
  // pixel. The extra 2 keeps the divisor above 0 for a segment of no length.
  const int steps = static_cast<int>(len * 64) + 2;
  for (int i = 0; i <= steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    const double x = a.x + t * (b.x - a.x), y = a.y + t * (b.y - a.y);
    if (x >= px - 0.02 && x <= px + 1.02 && y >= py - 0.02 && y <= py + 1.02) return true;
  }
  return false;
}

// Count of a pixel read back from an 8-bit destination drawn with a linear
// bias and full opacity: the alpha table is then k << (5 - s), and 255 for a
// fully covered pixel.
int CountFrom8(int value, int f) {
  // Without oversampling a pixel is either full or empty, so there is no shift to undo.
  if (f == 1) return value == 255 ? 8 : 0;
  const int shift = f == 2 ? 4 : (f == 4 ? 3 : 2);
  // Full coverage is handled apart, because 64 << 2 is 256 and is stored as 255, which would shift
  // back to 63. Other values simply shift: at 8 sub-pixels 128 means a count of 32.
  return value == 255 ? 8 * f : value >> shift;
}

// Tests the centres of f x f sub-pixels against the winding number. Each one inside adds 8 / f, so
// a full pixel counts 8 * f at every oversampling: 16 samples of 2 make 32 at f = 4.
int ReferenceCount(const std::vector<Pt>& poly, int px, int py, int f, bool nonZero) {
  int count = 0;
  for (int r = 0; r < f; ++r)
    for (int c = 0; c < f; ++c) {
      const double x = px + (c + 0.5) / f, y = py + (r + 0.5) / f;
      const int w = Winding(poly, x, y);
      // Non-zero fills where the winding is not 0, even-odd where it is odd; the low bit is also
      // right for negative windings.
      if (nonZero ? w != 0 : (w & 1) != 0) count += 8 / f;
    }
  return count;
}

// Draws a closed polygon with a scanner whose destination, clip and oversampling are already set.
// The answers of AddEdge are ignored, since an edge crossing no row centre is refused as a matter
// of course. A failed assertion leaves only this helper and not the calling test.
void FillPolygon(CPB_Scanner2d& s, const std::vector<Pt>& poly) {
  ASSERT_TRUE(s.BeginPoly(static_cast<int>(poly.size())));
  for (size_t i = 0; i < poly.size(); ++i) {
    const Pt& a = poly[i];
    const Pt& b = poly[(i + 1) % poly.size()];
    s.AddEdge(static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(b.x), static_cast<float>(b.y));
  }
  s.EndPoly();
}

TEST(CPB_Scanner2d, CoverageMatchesSubPixelCentresOnRandomPolygons) {
  // A constant seed gives the same polygons on every run, so the trial number in a failure message
  // can be found again.
  std::mt19937 rng(1234);
  // Reaches 4 pixels past the 32 x 32 destination on every side, so clipping is tested along with
  // coverage.
  std::uniform_real_distribution<double> coord(-4.0, 36.0);
  for (int f : {1, 2, 4, 8}) {
    for (int rule = 0; rule < 2; ++rule) {
      for (int trial = 0; trial < 12; ++trial) {
        // Polygons of 3 to 9 corners, often crossing themselves, which is where the two fill rules
        // differ.
        std::vector<Pt> poly(3 + trial % 7);
        for (Pt& p : poly) p = Pt{coord(rng), coord(rng)};
        for (Pt& p : poly) {  // float positions, as the scanner sees them
          p.x = static_cast<float>(p.x);
          p.y = static_cast<float>(p.y);
        }
        TestBucket dst(32, 32, 8);
        CPB_Scanner2d s;
        s.mDest = &dst.b;
        s.mClipRect = CPB_Rect{0, 0, 32, 32};
        s.mOversample = static_cast<float>(f);
        s.mNonZero = static_cast<unsigned char>(rule);
        // Makes the alpha table linear; CountFrom8 can undo only that form.
        s.mCoverage.SetBias(0.5f);
        FillPolygon(s, poly);
        for (int py = 0; py < 32; ++py)
          for (int px = 0; px < 32; ++px) {
            const int got = CountFrom8(dst.Get8(px, py), f);
            const int want = ReferenceCount(poly, px, py, f, rule == 1);
            if (got == want) continue;
            // A difference is accepted only if an edge passes through the pixel; pixels wholly
            // inside or outside have to match exactly.
            bool crossed = false;
            for (size_t i = 0; i < poly.size() && !crossed; ++i)
              crossed = SegmentTouchesPixel(poly[i], poly[(i + 1) % poly.size()], px, py);
            ASSERT_TRUE(crossed) << "F " << f << " rule " << rule << " trial " << trial << " pixel " << px << ","
                                 << py << " got " << got << " want " << want;
            ASSERT_LE(std::abs(got - want), 8) << "at most one sub-pixel per sub-row";
          }
      }
    }
  }
}

TEST(CPB_Scanner2d, GridRectanglesMatchExactly) {
  for (int f : {1, 2, 4, 8}) {
    const double g = 1.0 / f;
    // Every corner lies on a multiple of 1 / f while the samples sit half a step off. No sample
    // can fall on an edge, so no tolerance is needed.
    const std::vector<Pt> rect = {{3 + 3 * g, 2 + g}, {20 + g, 2 + g}, {20 + g, 9 + 5 * g}, {3 + 3 * g, 9 + 5 * g}};
    TestBucket dst(32, 16, 8);
    CPB_Scanner2d s;
    s.mDest = &dst.b;
    s.mClipRect = CPB_Rect{0, 0, 32, 16};
    s.mOversample = static_cast<float>(f);
    s.mCoverage.SetBias(0.5f);
    FillPolygon(s, rect);
    for (int py = 0; py < 16; ++py)
      for (int px = 0; px < 32; ++px)
        ASSERT_EQ(ReferenceCount(rect, px, py, f, false), CountFrom8(dst.Get8(px, py), f)) << f << " " << px << "," << py;
  }
}

TEST(CPB_Scanner2d, WhollyCoveredPixelsAgreeWhateverTheirGroup) {
  // Columns 1.5 to 9.5: pixels 2 to 8 are wholly covered, but only pixels
  // 4 to 7 form a full group of four; 2, 3 and 8 share theirs with a partly
  // covered or an empty pixel. Each must come out as the pixel of its column
  // in the full group (16-bit output dithers by column), and at opacity 255
  // or 256 exactly the fill.
  struct Case {
    unsigned depth;
    unsigned alpha;
    uint32_t exact;  // the fill as stored, or 0 where it is blended
  } cases[] = {{8, 255, 0xffu},   {8, 256, 0xffu},   {8, 200, 0},   {16, 255, 0x7fffu}, {16, 256, 0x7fffu},
               {16, 200, 0},      {32, 255, 0xffffffffu}, {32, 256, 0xffffffffu}, {32, 200, 0}};
  // Oversampling 1 is left out, because a half covered pixel cannot occur there.
  for (int f : {2, 4, 8}) {
    for (const Case& c : cases) {
      TestBucket dst(12, 2, c.depth);
      CPB_Scanner2d s;
      s.mDest = &dst.b;
      s.mClipRect = CPB_Rect{0, 0, 12, 2};
      s.mOversample = static_cast<float>(f);
      s.mFillColor = 0xffffffffu;
      s.SetAlpha(c.alpha);
      FillPolygon(s, {{1.5, 0}, {9.5, 0}, {9.5, 2}, {1.5, 2}});
      // Reads a pixel at the case's depth, so the comparisons below are the same for all three.
      const auto at = [&](int x, int y) -> uint32_t {
        return c.depth == 8 ? dst.Get8(x, y) : (c.depth == 16 ? dst.Get16(x, y) : dst.Get32(x, y));
      };
      for (int y = 0; y < 2; ++y) {
        for (int x = 2; x <= 8; ++x) {
          // Compares with the pixel of the full group that has the same column modulo 4: 2 with 6,
          // 3 with 7 and 8 with 4.
          EXPECT_EQ(at(4 + (x & 3), y), at(x, y)) << "F " << f << ", " << c.depth << " bits, opacity " << c.alpha
                                                  << ", pixel " << x << "," << y;
          if (c.exact) {
            EXPECT_EQ(c.exact, at(x, y)) << "F " << f << ", " << c.depth << " bits, pixel " << x << "," << y;
          }
        }
        EXPECT_EQ(0u, at(0, y));
        EXPECT_NE(0u, at(1, y)) << "half covered";
        EXPECT_NE(at(5, y), at(1, y)) << "half covered";
      }
    }
  }
}

// An 8-bit destination (a mask being drawn) keeps what a polygon does not
// reach, also in the pixels that share a group of four with the polygon's
// edge pixels: a second shape beside a first must not erase it, nor clear
// the background next to its own edges.
TEST(CPB_Scanner2d, EightBitCoverageLeavesUntouchedNeighbours) {
  struct Case {
    const char* what;
    std::vector<Pt> shape;
    int firstX, lastX;  // columns the shape reaches (partly or wholly)
  };
  const Case cases[] = {
      {"right block", {{5.5, 1}, {7, 1}, {7, 3}, {5.5, 3}}, 5, 6},    // group 1 holds 4 and 7 too
      {"left sliver", {{1.25, 1}, {2, 1}, {2, 3}, {1.25, 3}}, 1, 1},  // group 0 holds 0, 2 and 3 too
      {"far wedge", {{9, 1}, {10.5, 1}, {9, 3}}, 9, 10},              // rows cut across groups 2
  };
  for (int f : {2, 4, 8}) {
    for (const Case& c : cases) {
      TestBucket dst(12, 4, 8);
      // A background and a first shape already drawn: columns 2 to 4 set.
      dst.Paint([](int x, int) { return static_cast<uint32_t>(x >= 2 && x <= 4 ? 255 : 40); });
      CPB_Scanner2d s;
      s.mDest = &dst.b;
      s.mClipRect = CPB_Rect{0, 0, 12, 4};
      s.mOversample = static_cast<float>(f);
      FillPolygon(s, c.shape);
      // firstX is a column painted 40 in every case, so any coverage there has to change it.
      EXPECT_NE(40, dst.Get8(c.firstX, 1)) << c.what << ", F " << f << ": the shape is drawn";
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x) {
          // Leaves out the shape's own pixels; every other one must still hold the value painted
          // before.
          if (y >= 1 && y < 3 && x >= c.firstX && x <= c.lastX) continue;
          EXPECT_EQ(x >= 2 && x <= 4 ? 255 : 40, dst.Get8(x, y)) << c.what << ", F " << f << ", pixel " << x << "," << y;
        }
    }
  }
}

TEST(CPB_Scanner2d, EdgeRowsAndRefusals) {
  TestBucket dst(8, 8, 8);
  CPB_Scanner2d s;
  s.mDest = &dst.b;
  s.mClipRect = CPB_Rect{0, 0, 8, 8};
  s.mOversample = 1.0f;
  ASSERT_TRUE(s.BeginPoly(4));
  // With one sample per pixel, rows are tested at 0.5, 1.5 and so on. An edge from 0.5 to 2.5
  // takes the centre it ends on but not the one it starts on, so it covers rows 1 and 2. Shapes
  // that meet at a centre therefore do not both draw that row.
  EXPECT_TRUE(s.AddEdge(1, 0.5f, 1, 2.5f));
  EXPECT_TRUE(s.AddEdge(5, 2.5f, 5, 0.5f));
  // Lies between the centres 1.5 and 2.5, so it would not affect any row.
  EXPECT_FALSE(s.AddEdge(1, 2.2f, 5, 2.4f)) << "crosses no row centre";
  EXPECT_FALSE(s.AddEdge(3, 3, 3, 3)) << "zero length";
  // A coordinate that is not finite has no place on the grid; the edge is refused and the polygon
  // goes on without it.
  EXPECT_FALSE(s.AddEdge(NAN, 1, 3, 3));
  EXPECT_FALSE(s.AddEdge(1, INFINITY, 3, 3));
  EXPECT_TRUE(s.EndPoly());
  EXPECT_EQ(0, dst.Get8(2, 0));
  EXPECT_EQ(255, dst.Get8(2, 1));
  EXPECT_EQ(255, dst.Get8(2, 2));
  EXPECT_EQ(0, dst.Get8(2, 3));

  // Wholly left of the clip rectangle: nothing, false.
  ASSERT_TRUE(s.BeginPoly(4));
  s.AddEdge(-5, 4, -3, 7);
  s.AddEdge(-3, 7, -6, 7);
  s.AddEdge(-6, 7, -5, 4);
  EXPECT_FALSE(s.EndPoly());
  s.SetAlpha(300);
  EXPECT_EQ(256u, s.GetAlpha());
  // Opacity 0 makes EndPoly answer false even for valid edges: the answer tells whether anything
  // could be drawn, not whether the edges were good.
  s.SetAlpha(0);
  ASSERT_TRUE(s.BeginPoly(4));
  s.AddEdge(0, 0, 4, 7);
  s.AddEdge(4, 7, 0, 7);
  EXPECT_FALSE(s.EndPoly()) << "opacity 0";
}

TEST(CPB_Scanner2d, LastRowAndEdgeBudget) {
  TestBucket dst(8, 8, 8);
  CPB_Scanner2d s;
  s.mDest = &dst.b;
  s.mClipRect = CPB_Rect{0, 0, 8, 8};
  s.mCoverage.SetBias(0.5f);
  // The number given to BeginPoly is a hint for space, not a limit on the edges added.
  ASSERT_TRUE(s.BeginPoly(1)) << "a budget below the edges still draws them all";
  s.AddEdge(1, 0, 6, 0);
  s.AddEdge(6, 0, 6, 2.5f);
  s.AddEdge(6, 2.5f, 1, 2.5f);
  s.AddEdge(1, 2.5f, 1, 0);
  ASSERT_TRUE(s.EndPoly());
  EXPECT_EQ(255, dst.Get8(3, 1));
  // The shape ends at 2.5, so row 2 has 4 of its 8 sub-rows: 4 * 8 = 32 counts, which the linear
  // table turns into 32 * 4 = 128. It is the last row, with no later one to trigger its
  // down-sampling.
  EXPECT_EQ(32 * 4, dst.Get8(3, 2)) << "the half-covered last row is down-sampled";
  EXPECT_EQ(0, dst.Get8(3, 3));
}

TEST(CPB_Scanner2d, FarPositionsKeepTheirPlaceAtEveryOversampling) {
  for (int f : {1, 2, 4, 8}) {
    TestBucket dst(40, 4, 8);
    CPB_Scanner2d s;
    s.mDest = &dst.b;
    s.mClipRect = CPB_Rect{0, 0, 40, 4};
    s.mOversample = static_cast<float>(f);
    // A very flat wedge from far left to x = 20 over rows 0-4: its edge at
    // row centre y crosses x = -20000 + 20020 * y / 4 ... the column where it
    // crosses the visible rows matters only in that it is right of 20.
    ASSERT_TRUE(s.BeginPoly(4));
    // At 8 sub-pixels per pixel, -23000 becomes -184000 sub-pixels, so the position needs more
    // than 16 bits.
    s.AddEdge(-23000, 0, 20, 0);
    s.AddEdge(20, 0, 20, 4);
    s.AddEdge(20, 4, -23000, 4);
    s.AddEdge(-23000, 4, -23000, 0);
    EXPECT_TRUE(s.EndPoly());
    // Columns 0 to 19 are full and 20 onwards empty: the distant left end must not move the right
    // side.
    for (int x = 0; x < 40; ++x) EXPECT_EQ(x < 20 ? 255 : 0, dst.Get8(x, 2)) << f << " x " << x;
  }
}

// An edge with ends far beyond the destination, in x or in y, still crosses
// the visible rows where its own line does: a long slanted side of a shape
// seen close up must not swing to where a shortened copy of it would run.
TEST(CPB_Scanner2d, FarEndsKeepTheSlopeOfTheirEdge) {
  struct Case {
    const char* what;
    std::vector<Pt> shape;
  };
  const Case cases[] = {
      // The slanted side crosses x = 0 at y = 26.7 and x = 40 at y = 28.4.
      {"wide wedge", {{-60000, 0}, {30000, 40}, {-60000, 40}}},
      {"wide wedge reversed", {{-60000, 40}, {30000, 40}, {-60000, 0}}},
      {"mirrored wedge", {{60000, 0}, {-30000, 40}, {60000, 40}}},
      // The slanted side runs at x = 13.3 over the rows (10.4 to 16.1).
      {"tall wedge", {{0, -1.0e9}, {40, 2.0e9}, {0, 2.0e9}}},
      {"tall wedge upside down", {{3, 3.0e9}, {3, -5.0e8}, {43, -5.0e8}}},
      // The side y = x / 2 + 32 between two corners far beyond in both
      // directions.
      {"far slope", {{-1.0e9, -499999968.0}, {1.0e9, 500000032.0}, {1.0e9, -1.0e9}}},
  };
  for (int f : {1, 2, 4, 8}) {
    for (const Case& c : cases) {
      TestBucket dst(40, 40, 8);
      CPB_Scanner2d s;
      s.mDest = &dst.b;
      s.mClipRect = CPB_Rect{0, 0, 40, 40};
      s.mOversample = static_cast<float>(f);
      s.mCoverage.SetBias(0.5f);
      FillPolygon(s, c.shape);
      // Differences summed in samples: where the far ends round a sample
      // centre to the other side along the edge, a few; a side that runs
      // elsewhere, hundreds.
      int covered = 0, differing = 0;
      for (int py = 0; py < 40; ++py)
        for (int px = 0; px < 40; ++px) {
          // Reads the reference by the non-zero rule. Each shape is a plain triangle with a
          // winding of 1 or -1, so both rules give the same.
          const int want = ReferenceCount(c.shape, px, py, f, true), got = CountFrom8(dst.Get8(px, py), f);
          covered += want > 0;
          // A sample counts 8 / f, so dividing turns the difference into a number of samples.
          differing += std::abs(want - got) / (8 / f);
        }
      // Allows 4 * f samples over the whole picture, a few for each sub-row at most where rounding
      // tips over.
      EXPECT_LE(differing, 4 * f) << c.what << ", F " << f;
      // Makes sure the shape really lies in view; an empty picture would match an empty reference.
      EXPECT_GT(covered, 100) << c.what;
    }
  }
}

// The section sort orders any list ascending by its keys, whether it comes
// nearly in order (the sub-scanline before) or gathered afresh, and keeps
// sections with equal keys in the order they came.
TEST(CPB_Scanner2d, SectionSortOrdersEveryKindOfList) {
  struct Case {
    const char* what;
    int count;
    // Gives the sort key of section i; the list itself holds section numbers and not keys.
    std::function<int64_t(int)> key;
  };
  const Case cases[] = {
      {"in order", 50, [](int i) { return int64_t{3} * i; }},
      {"two swapped", 50, [](int i) { return i == 20 ? 21 : (i == 21 ? 20 : int64_t{i}); }},
      {"one far behind", 300, [](int i) { return i == 299 ? int64_t{-5} : int64_t{i}; }},
      {"reversed", 300, [](int i) { return int64_t{1000} - i; }},
      {"few keys", 5000, [](int i) { return int64_t{(i * 7919) % 5}; }},
      {"scattered", 20000, [](int i) { return int64_t{(i * 1103515245LL + 12345) % 65536} << 16; }},
      {"two", 2, [](int i) { return int64_t{1} - i; }},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> keys(static_cast<size_t>(c.count));
    std::vector<unsigned int> indices(keys.size());
    for (int i = 0; i < c.count; ++i) {
      keys[static_cast<size_t>(i)] = c.key(i);
      // The list starts with the highest section number, so for equal keys the original order is
      // descending; the last check relies on that.
      indices[static_cast<size_t>(i)] = static_cast<unsigned int>(c.count - 1 - i);  // as the active list holds them
    }
    // Sorts the numbers by the keys they refer to; both bounds are inclusive, hence count - 1.
    CPB_Scanner2d::SortSects(indices.data(), keys.data(), 0, c.count - 1);
    std::vector<unsigned int> seen(indices);
    // Sorting a copy must give 0, 1, 2 and so on, which shows that no section was lost or doubled.
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < c.count; ++i) ASSERT_EQ(static_cast<unsigned int>(i), seen[static_cast<size_t>(i)]) << c.what;
    for (int i = 1; i < c.count; ++i) {
      const unsigned int a = indices[static_cast<size_t>(i - 1)], b = indices[static_cast<size_t>(i)];
      ASSERT_LE(keys[a], keys[b]) << c.what << " at " << i;
      if (keys[a] == keys[b]) {
        // Equal keys with the larger number first are still in the order in which they came.
        ASSERT_GT(a, b) << c.what << " at " << i << ": equal keys keep their order";
      }
    }
  }
}

TEST(CPB_Scanner2d, FillRulesOnAStar) {
  // A five-pointed star drawn in one stroke goes round its centre twice: a winding of 2 is not
  // zero but is even, so the two rules disagree there. Its points have a winding of 1 and are
  // filled by both.
  const std::vector<Pt> star = {{16, 1}, {25, 30}, {1, 11}, {31, 11}, {7, 30}};
  for (int rule = 0; rule < 2; ++rule) {
    TestBucket dst(32, 32, 8);
    CPB_Scanner2d s;
    s.mDest = &dst.b;
    s.mClipRect = CPB_Rect{0, 0, 32, 32};
    s.mNonZero = static_cast<unsigned char>(rule);
    FillPolygon(s, star);
    EXPECT_EQ(rule ? 255 : 0, dst.Get8(16, 16)) << "centre: solid under non-zero, a hole under even-odd";
    EXPECT_EQ(255, dst.Get8(16, 6)) << "a point";
  }
}

TEST(CPB_Scanner2d, ShapesMeetingEdgeToEdgeShareEverySampleOnce) {
  // Two triangles split a quadrilateral along a slanted diagonal. Each
  // sub-pixel centre belongs to exactly one of them, so inside the
  // quadrilateral their counts add up to a full pixel and nowhere beyond it:
  // a sample drawn by both would show as a sum above full, one drawn by
  // neither as a gap along the diagonal.
  const std::vector<Pt> quad = {{1.3, 1.1}, {17.7, 2.9}, {18.6, 17.4}, {3.1, 18.2}};
  // Both halves use the diagonal from corner 1 to corner 3, in opposite directions.
  const std::vector<Pt> upper = {quad[0], quad[1], quad[3]};
  const std::vector<Pt> lower = {quad[1], quad[2], quad[3]};
  for (int f : {1, 2, 4, 8}) {
    TestBucket a(20, 20, 8), b(20, 20, 8);
    CPB_Scanner2d s;
    s.mClipRect = CPB_Rect{0, 0, 20, 20};
    s.mOversample = static_cast<float>(f);
    s.mCoverage.SetBias(0.5f);
    // One scanner draws both halves into separate buckets, so that their counts can be added
    // instead of being blended.
    s.mDest = &a.b;
    FillPolygon(s, upper);
    s.mDest = &b.b;
    FillPolygon(s, lower);
    int inside = 0;
    for (int py = 0; py < 20; ++py)
      for (int px = 0; px < 20; ++px) {
        const int sum = CountFrom8(a.Get8(px, py), f) + CountFrom8(b.Get8(px, py), f);
        // Holds for every pixel, also along the outline; only the exact sum further down is
        // limited to the inside.
        ASSERT_LE(sum, 8 * f) << "F " << f << " pixel " << px << "," << py;
        bool outline = false;
        // Tests the four outer sides but not the diagonal, so pixels crossed by the diagonal stay
        // in the exact check.
        for (size_t i = 0; i < quad.size() && !outline; ++i)
          outline = SegmentTouchesPixel(quad[i], quad[(i + 1) % quad.size()], px, py);
        if (outline || ReferenceCount(quad, px, py, f, true) != 8 * f) continue;
        ++inside;
        ASSERT_EQ(8 * f, sum) << "F " << f << " pixel " << px << "," << py;
      }
    // Guards against leaving out so many pixels that the exact check says nothing.
    EXPECT_GT(inside, 150) << "the diagonal crosses wholly covered pixels";
  }
}

// One pixel before and after a fill of the given colour and opacity; for 8 bits the colour plays
// no part.
struct SpanCase {
  unsigned depth;
  unsigned alpha;
  uint32_t before;
  uint32_t colour;
  uint32_t after;
};

// Mixes are rounded down: white over black at 128 gives 255 * 128 / 256 = 127, and 0xfe at 254
// over 0 gives 252, 0xfc. Opacity 255 stores the colour unchanged, top byte included.
TEST(CPB_Scanner2d, DirectSpansWriteEachDepth) {
  const SpanCase cases[] = {
      {32, 128, 0xff000000u, 0xffffffffu, 0xff7f7f7fu}, {32, 255, 0xff000000u, 0x00123456u, 0x00123456u},
      {32, 254, 0u, 0xfefefefeu, 0xfcfcfcfcu},          {8, 128, 0u, 0, 127u},
      {8, 128, 255u, 0, 255u},                          {16, 256, 0u, 0xffffffffu, 0x7fffu},
      {16, 256, 0x7fffu, 0xff000000u, 0u},              {24, 256, 0u, 0xffffffffu, 0u},
  };
  for (const SpanCase& c : cases) {
    TestBucket dst(8, 4, c.depth);
    dst.Paint([&](int, int) { return c.before; });
    CPB_Scanner2d s;
    s.mDest = &dst.b;
    s.mClipRect = CPB_Rect{0, 0, 8, 4};
    // With one sample per pixel the spans are written straight to the destination.
    s.mOversample = 1.0f;
    s.mFillColor = c.colour;
    s.SetAlpha(c.alpha);
    const std::vector<Pt> rect = {{1, 0}, {7, 0}, {7, 4}, {1, 4}};
    FillPolygon(s, rect);
    // There is no writer for 24 bits, so the destination must keep its zeros.
    if (c.depth == 24) {
      EXPECT_EQ(0u, dst.Bytes(3, 1)[0]);
      continue;
    }
    for (int y = 0; y < 4; ++y)
      for (int x = 1; x < 7; ++x) {
        const uint32_t got = c.depth == 8 ? dst.Get8(x, y) : (c.depth == 16 ? dst.Get16(x, y) : dst.Get32(x, y));
        ASSERT_EQ(c.after, got) << c.depth << " " << x << "," << y;
      }
  }
}

TEST(CPB_Scanner2d, MaskLimitsWhatAPolygonChanges) {
  struct Case {
    unsigned depth;
    uint32_t before, colour, half;  // half: the result under a mask of 127
  };
  // A mask of 127 halves the fill: 127 in an 8-bit destination, 15 in each field of 0x3def, and
  // 0x7f per channel on 32 bits, where the top byte mixes 0xff with 0xff and stays.
  const Case cases[] = {{8, 0, 0, 127}, {16, 0, 0xffffffffu, 0x3defu}, {32, 0xff000000u, 0xffffffffu, 0xff7f7f7fu}};
  for (const Case& c : cases) {
    // Oversampling 1 and 8 reach the destination in different ways, and both have to respect the
    // mask.
    for (int f : {1, 8}) {
      for (int maskValue : {0, 127, 255}) {
        TestBucket dst(8, 8, c.depth);
        dst.Paint([&](int, int) { return c.before; });
        TestBucket mask(8, 8, 8);
        mask.Paint([&](int, int) { return static_cast<uint32_t>(maskValue); });
        CPB_Scanner2d s;
        s.mDest = &dst.b;
        s.mClipRect = CPB_Rect{0, 0, 8, 8};
        s.mOversample = static_cast<float>(f);
        s.mFillColor = c.colour;
        // The destination must be set before the mask, which is checked against it; without one
        // the mask is refused, as shown below.
        ASSERT_TRUE(s.SetMask(&mask.b));
        FillPolygon(s, {{0, 0}, {8, 0}, {8, 8}, {0, 8}});
        const uint32_t full = c.depth == 8 ? 255u : (c.depth == 16 ? 0x7fffu : 0xffffffffu);
        const uint32_t want = maskValue == 0 ? c.before : (maskValue == 255 ? full : c.half);
        const uint32_t got = c.depth == 8 ? dst.Get8(3, 3) : (c.depth == 16 ? dst.Get16(3, 3) : dst.Get32(3, 3));
        EXPECT_EQ(want, got) << c.depth << " F " << f << " mask " << maskValue;
      }
    }
  }
  TestBucket dst(8, 8, 32), wide(8, 8, 32), narrow(7, 8, 8);
  CPB_Scanner2d s;
  EXPECT_FALSE(s.SetMask(&narrow.b)) << "no destination";
  s.mDest = &dst.b;
  // The size is right but the depth is 32 instead of 8; the next one has 8 bits but is one column
  // short.
  EXPECT_FALSE(s.SetMask(&wide.b));
  EXPECT_FALSE(s.SetMask(&narrow.b));
  // Null is accepted and takes the mask away.
  EXPECT_TRUE(s.SetMask(nullptr));
}

// A clip rectangle wholly outside the destination holds nothing, at every
// oversampling, also with edges far beyond it, where scaling the rows to
// sub-scanlines would not fit an int (the sanitizer build also checks the
// arithmetic).
TEST(CPB_Scanner2d, ClipOutsideTheDestinationDrawsNothing) {
  // Besides rectangles far off there are some with right before left or bottom before top, and one
  // that only touches the corner of the destination. 1 << 29 rows times 8 sub-rows is 2^32, more
  // than an int holds.
  const CPB_Rect clips[] = {{0, 0, 8, -2},       {0, 0, -3, 8},       {-10, -10, -1, -1},
                            {-5, -5, 0, 0},      {0, 1 << 29, 8, 8},  {0, 1 << 29, 8, 1 << 30},
                            {1 << 29, 0, 8, 8},  {0, 0x7ffffff0, 8, 0x7fffffff}};
  for (const CPB_Rect& clip : clips) {
    for (float f : {1.0f, 2.0f, 8.0f}) {
      TestBucket dst(8, 8, 32);
      dst.Paint([](int x, int y) { return static_cast<uint32_t>(0xff000000u | (x << 8) | y); });
      const std::vector<uint32_t> before = dst.Snapshot();
      CPB_Scanner2d s;
      s.mDest = &dst.b;
      s.mClipRect = clip;
      s.mOversample = f;
      s.mFillColor = 0xffffffffu;
      // Covers the whole destination with room to spare, so whatever gets past the clip shows up.
      FillPolygon(s, {{-20, -20}, {20, -20}, {20, 20}, {-20, 20}});
      EXPECT_EQ(before, dst.Snapshot()) << clip.left << "," << clip.top << "," << clip.right << "," << clip.bottom
                                        << " F " << f;
    }
  }
}

// Without oversampling a row's spans can start with one that draws nothing
// (a sliver whose ends round together, or a span wholly left of the clip);
// it still widens the row's extents. Under a mask of 0 every pixel of those
// extents must come back as it was, including the ones between the empty
// span and the next drawn one, which were never drawn.
TEST(CPB_Scanner2d, MaskRestoresPixelsBetweenAnEmptySpanAndTheNextOne) {
  struct Case {
    const char* what;
    int clipLeft;
    double emptyLeft, emptyRight;  // the first rectangle, drawing nothing on row 1
  };
  const Case cases[] = {
      {"ends rounding together", 0, 2.0, 2.2},
      {"wholly left of the clip", 4, 0.5, 1.5},
  };
  for (const Case& c : cases) {
    for (unsigned depth : {8u, 16u, 32u}) {
      TestBucket dst(16, 3, depth);
      // Every row its own values, so that a pixel brought back from another
      // row shows.
      dst.Paint([](int x, int y) { return static_cast<uint32_t>(0x01010101u * (40 * y + x + 1)); });
      const std::vector<uint32_t> before = dst.Snapshot();
      TestBucket mask(16, 3, 8);
      // A mask of 0 everywhere means that whatever is drawn has to be undone completely.
      mask.Paint([](int, int) { return 0u; });
      CPB_Scanner2d s;
      s.mDest = &dst.b;
      s.mClipRect = CPB_Rect{c.clipLeft, 0, 16, 3};
      s.mOversample = 1.0f;
      s.mNonZero = 1;
      s.mFillColor = 0xffffffffu;
      ASSERT_TRUE(s.SetMask(&mask.b));
      // Row 0 across the whole clip: its pixels pass through the save buffer.
      FillPolygon(s, {{0, 0}, {16, 0}, {16, 1}, {0, 1}});
      // Row 1: the empty span, then a span that draws 10..14.
      ASSERT_TRUE(s.BeginPoly(8));
      const double l = c.emptyLeft, r = c.emptyRight;
      // The left side runs down and the right side up, so the winding is back at 0 after each
      // rectangle and the gap between the two is not filled.
      s.AddEdge(static_cast<float>(l), 1, static_cast<float>(l), 2);
      s.AddEdge(static_cast<float>(r), 2, static_cast<float>(r), 1);
      s.AddEdge(10, 1, 10, 2);
      s.AddEdge(14, 2, 14, 1);
      // The second span is drawn and then restored, so the answer is true although the picture
      // ends up unchanged.
      EXPECT_TRUE(s.EndPoly());
      EXPECT_EQ(before, dst.Snapshot()) << c.what << ", depth " << depth;
    }
  }
}

// ---------------------------------------------------------------- stroker

class StrokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.mDest = &dst.b;
    s.mClipRect = CPB_Rect{0, 0, 40, 40};
    s.mOversample = 1.0f;
    // Pieces, caps and joins of a stroke overlap; under the even-odd rule the overlaps would
    // become holes.
    s.mNonZero = 1;
    // The stroker keeps no edges of its own and passes them to this scanner, so a polygon has to
    // be open there before any piece is drawn.
    k.mScanner = &s;
  }
  TestBucket dst{40, 40, 8};
  CPB_Scanner2d s;
  CPB_Stroke k;
};

TEST_F(StrokeTest, ButtPieceIsARectangle) {
  ASSERT_TRUE(s.BeginPoly(16));
  k.mHalfWidth = 1.0f;
  // The order of calls for a stroke: BeginPoly, BeginStroke, the caps and pieces, EndStroke and
  // then EndPoly, which draws.
  k.BeginStroke();
  k.StartCap(5, 10, 15, 10);
  k.Segment(5, 10, 15, 10);
  k.EndCap(5, 10, 15, 10);
  k.EndStroke();
  // The line is horizontal, so its long sides cross no row centre and are dropped, while the two
  // ends, at x = 5 and x = 15, remain. A half width of 1 around y = 10 covers rows 9 and 10.
  EXPECT_EQ(2, s.EdgeCount()) << "the long sides are horizontal; the caps give the edges";
  ASSERT_TRUE(s.EndPoly());
  for (int y = 7; y < 13; ++y)
    for (int x = 3; x < 18; ++x) EXPECT_EQ(x >= 5 && x < 15 && y >= 9 && y < 11 ? 255 : 0, dst.Get8(x, y)) << x << "," << y;
}

TEST_F(StrokeTest, CapsAndJoinsByTable) {
  struct Case {
    // As the table uses them, cap 1 is square and 2 butt; join 0 is round, 1 miter and 2 bevel.
    int cap, join;
    float hw;
    int probeX, probeY, want;
  };
  const Case cases[] = {
      {1, 2, 2.0f, 4, 20, 255},   // square cap reaches back by the half width
      {2, 2, 2.0f, 4, 20, 0},     // butt ends flush
      {2, 1, 2.0f, 31, 19, 255},  // miter: square outer corner
      {2, 2, 2.0f, 31, 19, 0},    // bevel cuts it
      {2, 0, 2.0f, 31, 19, 0},    // round at 2: a bevel and a diamond, not the corner
      {2, 1, 0.75f, 30, 19, 0},   // too thin for a miter
  };
  for (const Case& c : cases) {
    // A bucket for each case, because the previous stroke would still be there at the probe.
    TestBucket d(40, 40, 8);
    s.mDest = &d.b;
    ASSERT_TRUE(s.BeginPoly(64));
    k.mHalfWidth = c.hw;
    k.mCapType = c.cap;
    k.mJoinType = c.join;
    k.BeginStroke();
    k.Segment(6, 20.5f, 30, 20.5f);
    // Takes three points: the join sits at the middle one, where the two pieces meet.
    k.Join(6, 20.5f, 30, 20.5f, 30, 32);
    k.Segment(30, 20.5f, 30, 32);
    // The caps come after the pieces here but before them in the test above; with everything in
    // one non-zero polygon the order does not matter.
    k.StartCap(6, 20.5f, 30, 20.5f);
    k.EndCap(30, 20.5f, 30, 32);
    k.EndStroke();
    s.EndPoly();
    // The corner at (30, 20.5) turning down: the miter point is (32, 18.5).
    EXPECT_EQ(c.want, d.Get8(c.probeX, c.probeY)) << c.cap << " " << c.join << " " << c.hw;
  }
}

TEST_F(StrokeTest, CircleSidesAndDegenerateInput) {
  struct Case {
    float w;
    // The number of table steps of pi/32 that one side spans, not the number of sides: 16 steps
    // are a quarter turn and make a square.
    int sides;
  };
  // The number of sides shows in the area of the filled circle.
  // Vertices every k table steps of pi/32, closed back to the first: (w, k).
  for (const Case c : {Case{1, 16}, Case{2.5f, 13}, Case{3, 10}, Case{4, 8}, Case{10, 3}}) {
    TestBucket d(40, 40, 8);
    s.mDest = &d.b;
    s.mOversample = 8.0f;
    s.mCoverage.SetBias(0.5f);
    ASSERT_TRUE(s.BeginPoly(128));
    // The half width serves as the radius.
    k.mHalfWidth = c.w;
    k.DrawCircle(20, 20.3f);
    ASSERT_TRUE(s.EndPoly());
    double area = 0;
    // A full pixel counts 64 at this oversampling, so dividing gives the area in pixels.
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) area += CountFrom8(d.Get8(x, y), 8) / 64.0;
    // m whole sides fit into the 64 steps of a full turn and one shorter side closes the rest:
    // with 13 steps per side there are 4 sides and a last one of 12 steps.
    const double step = 3.14159265358979 / 32, k = c.sides, m = std::floor(64 / k);
    // Adds up the triangles from the centre, each half the radius squared times the sine of its
    // angle.
    const double polygon = 0.5 * c.w * c.w * (m * std::sin(k * step) + std::sin((64 - m * k) * step));
    EXPECT_NEAR(polygon, area, polygon * 0.012) << c.w;
  }
  // The scanner still points at the bucket of the last round, which no longer exists.
  s.mDest = &dst.b;
  s.mOversample = 1.0f;
  ASSERT_TRUE(s.BeginPoly(8));
  // A piece of no length has no direction to be widened across, so nothing at all is added, not
  // even by caps or the join.
  k.Segment(3, 3, 3, 3);
  k.Segment(3, 3, 3, 3, 1, 2);
  k.StartCap(3, 3, 3, 3);
  k.EndCap(3, 3, 3, 3);
  k.Join(3, 3, 3, 3, 5, 5);
  EXPECT_EQ(0, s.EdgeCount());
  s.EndPoly();

  float x = 0, y = 0;
  // The crossing at (2, 2) lies beyond the end of the second segment, so the lines are taken as
  // endless. Parallel ones give false.
  EXPECT_TRUE(LinesSect(2, 0, 2, 5, 0, 0, 1, 1, x, y));
  EXPECT_FLOAT_EQ(2, x);
  EXPECT_FLOAT_EQ(2, y);
  EXPECT_FALSE(LinesSect(0, 0, 1, 1, 0, 1, 1, 2, x, y));
  EXPECT_FALSE(LinesSect(0, 0, 0, 1, 1, 0, 1, 1, x, y));
  // The bounds may come in either order.
  EXPECT_TRUE(PB_BetweenAB(5, 10, 0));
  EXPECT_FALSE(PB_BetweenAB(-1, 0, 10));
}

// ---------------------------------------------------------------- path

TEST(CPB_PathConstructor, RecordsPointsTypesAndBounds) {
  // Starts with a reference count of 1. It can live on the stack because Release does not delete
  // it.
  CPB_RefObj<CPB_PathConstructor, 0> path(1);
  // The bounds start inverted, 10 to -10, which marks them as empty; Completed leaves them so
  // while there are no points.
  EXPECT_EQ(10.0f, path.mBoundsMin.x);
  EXPECT_EQ(-10.0f, path.mBoundsMax.z);
  EXPECT_FALSE(path.ClosePath());
  path.Completed();
  EXPECT_EQ(10.0f, path.mBoundsMin.y);

  EXPECT_TRUE(path.MoveTo_(5, 5));
  EXPECT_EQ(1, path.GetPointCount()) << "an empty path stores the move";
  EXPECT_TRUE(path.MoveTo_(5, 5));
  EXPECT_EQ(1, path.GetPointCount());
  // Moves right after one another overwrite the stored point, so a move that draws nothing leaves
  // no trace.
  EXPECT_TRUE(path.MoveTo_(3, 4));
  EXPECT_EQ(1, path.GetPointCount()) << "a run of moves collapses";
  EXPECT_EQ(0x21, path.GetTypesArray()[0]);
  EXPECT_TRUE(path.LineTo(7, 8));
  EXPECT_TRUE(path.MoveTo_(7, 8));
  EXPECT_EQ(2, path.GetPointCount()) << "a move to the current point adds nothing";
  EXPECT_TRUE(path.CurveTo(1, 2, 3, 4));
  EXPECT_TRUE(path.CurveTo(1, 2, 3, 4, 5, 6));
  // One move, one line, two points for the short curve and three for the long one.
  EXPECT_EQ(7, path.GetPointCount());
  // Each curve point carries the type of its curve, 0x04 or 0x08. A move is 0x01, with 0x20 added
  // on this first point.
  const unsigned char types[7] = {0x21, 0x02, 0x04, 0x04, 0x08, 0x08, 0x08};
  std::vector<unsigned char> got(7);
  path.GetTypes(got.data());
  EXPECT_EQ(std::vector<unsigned char>(types, types + 7), got);
  EXPECT_EQ(5.0f, path.mCurrentPoint.x);
  EXPECT_TRUE(path.ClosePath());
  // Closing adds no point; it sets 0x10 on the last one, so 0x08 becomes 0x18.
  EXPECT_EQ(0x18, path.GetTypesArray()[6]);
  // Types are kept in a byte, so 0x102 is stored as 0x02.
  EXPECT_TRUE(path.AddPoint(CPB_Point3d{9, 9, 9}, 0x102));
  EXPECT_EQ(0x02, path.GetTypesArray()[7]);
  path.Completed();
  // The smallest x comes from curve control points: the bounds enclose all stored points and not
  // just the drawn line.
  EXPECT_EQ(1.0f, path.mBoundsMin.x);
  EXPECT_EQ(9.0f, path.mBoundsMax.z);
  EXPECT_EQ(8, path.mPoints.mCapacity) << "trimmed to the count";

  float widths[2] = {1, 2};
  // Lent by the caller. NewPath may only forget the pointer, since this array is on the stack and
  // cannot be freed.
  path.mStrokeWidths = widths;
  path.mStrokeWidthCount = 2;
  EXPECT_TRUE(path.NewPath());
  EXPECT_EQ(nullptr, path.mStrokeWidths);
  EXPECT_EQ(0, path.GetPointCount());
  EXPECT_TRUE(path.SetPointCount(3));
  // Points take three floats each, so index 7 is the y of the third point; points added by count
  // start at zero.
  EXPECT_EQ(0.0f, path.GetPointsArray()[7]);
  EXPECT_EQ(0, path.GetTypesArray()[2]);
  // Too large for a signed int, so it is refused instead of turning negative.
  EXPECT_FALSE(path.SetPointCount(0x80000000u));
  EXPECT_EQ(2, path.AddRef());
  EXPECT_EQ(1, path.Release());
  // Reaching 0 changes only the number; the object goes away at the end of the test like any
  // local.
  EXPECT_EQ(0, path.Release()) << "Release never deletes";
}

// ---------------------------------------------------------------- chops

TEST(PB_Chop, NamesIdsAndProcedures) {
  // Names have to match whole and in case: "multiply" and "GreyToAlphaX" both give 0, the same as
  // null and "None".
  struct NameCase {
    const char* name;
    unsigned id;
  };
  for (const NameCase c : {NameCase{nullptr, 0}, NameCase{"None", 0}, NameCase{"multiply", 0}, NameCase{"Multiply", 1},
                           NameCase{"GreyToAlpha", 19}, NameCase{"Xor", 8}, NameCase{"GreyToAlphaX", 0}})
    EXPECT_EQ(c.id, PB_Chop::PB_ChopNameToChopId(c.name)) << (c.name ? c.name : "null");
  // The procedure depends on id and depth together: id 1 gives three different ones for 8, 16 and
  // 32 bits. Null means that there is no chop for the pair.
  struct ProcCase {
    unsigned id, depth;
    PB_ChopProc proc;
  };
  const ProcCase procs[] = {{0, 32, nullptr},          {4, 32, nullptr},           {9, 16, nullptr},
                            {20, 32, nullptr},         {1, 8, PBX_ChopScreen},     {1, 32, PB2d_ChopMultiply},
                            {1, 16, PB2d_ChopMultiply16}, {14, 16, PBX_ChopAdd},   {3, 24, PBX_ChopScreen},
                            {10, 16, PB2d_ChopDesat16}, {19, 8, PB2d_ChopGreyToAlpha}};
  for (const ProcCase& c : procs) {
    EXPECT_EQ(c.proc, PB_ChopIDToProc(c.id, c.depth)) << c.id << "/" << c.depth;
    // The free function and the class member have to agree for every pair.
    EXPECT_EQ(c.proc, PB_Chop::PB_ChopIDToProc(c.id, c.depth));
  }
  // Each channel is s * d >> 8, so even white times white loses one: 255 * 255 >> 8 is 254.
  // Likewise 0x12 becomes 0x11 and 0x56 becomes 0x55.
  EXPECT_EQ(0xfe113355u, PB2d_ChopMultiply(0xffffffffu, 0xff123456u));
  // A source of 0 gives 2 * d - 255, held at 0: 100 ends at 0 and 200 at 145. A source of 255
  // gives 2 * d, held at 255: 100 becomes 200 and 200 becomes 255.
  EXPECT_EQ(0x00000000u, PB2d_ChopProcBlend(0x00000000u, 0x00000064u) & 0xffu);
  EXPECT_EQ(145u, PB2d_ChopProcBlend(0x00000000u, 0x000000c8u) & 0xffu);
  EXPECT_EQ(200u, PB2d_ChopProcBlend(0x000000ffu, 0x00000064u) & 0xffu);
  EXPECT_EQ(255u, PB2d_ChopProcBlend(0x000000ffu, 0x000000c8u) & 0xffu);
  EXPECT_EQ(100u, PB2d_ChopProcBlend(0x00000080u, 0x00000064u) & 0xffu) << "128 leaves the destination";
  EXPECT_EQ(0xff000000u, PB2d_ChopGreyToAlpha(0x00ffffffu, 0) & 0xff000000u);
  // The brightness of the source goes into the top byte, where blue alone counts for little; the
  // destination keeps its colour below.
  EXPECT_EQ(24u, PB2d_ChopGreyToAlpha(0x000000ffu, 0x123456u) >> 24);
  EXPECT_EQ(0x123456u, PB2d_ChopGreyToAlpha(0x000000ffu, 0x123456u) & 0xffffffu);
  EXPECT_EQ((2u << 10) | (2u << 5) | 2u, PB2d_ChopDesat16(0, 0));
  // 31 * 31 >> 5 is 30, so on 16 bits too white times white falls one short of white.
  EXPECT_EQ((31u * 31u >> 5) << 10 | (31u * 31u >> 5) << 5 | (31u * 31u >> 5), PB2d_ChopMultiply16(0x7fff, 0x7fff));
}

// ---------------------------------------------------------------- affine blit

// Nearest-pixel reference: the source pixel under each destination centre,
// through the inverse of a matrix given by its forward 2 x 2 part and offset.
struct Affine {
  // The forward map; the reference turns it round, because it starts from destination pixels.
  double a, b, c, d, tx, ty;  // x' = a x + c y + tx, y' = b x + d y + ty
};

TEST(CPB_AffineBlit, NearestSamplingMatchesAPerPixelReference) {
  const double pi = 3.14159265358979;
  struct Case {
    const char* name;
    Affine f;
    int borderMismatches;  // centres on a source pixel border may round either way
  };
  const Case cases[] = {
      {"identity", {1, 0, 0, 1, 3, 2}, 0},
      {"mirror", {-1, 0, 0, 1, 20, 1}, 0},
      {"rotation 90", {0, 1, -1, 0, 18, 2}, 0},
      {"rotation 30", {std::cos(pi / 6), -std::sin(pi / 6), std::sin(pi / 6), std::cos(pi / 6), 6, 10}, 8},
  };
  TestBucket src(12, 9, 32);
  src.Paint([](int x, int y) { return 0xff000000u | static_cast<uint32_t>(x * 20) << 16 | static_cast<uint32_t>(y * 25) << 8 | 7u; });
  for (const Case& c : cases) {
    TestBucket dst(24, 24, 32);
    CPB_AffineBlit blit(0);
    CPB_Matrix3d m;
    m.Identity();
    // The matrix works on row vectors: the first row is where the x axis goes, the second the y
    // axis, and the offset stands in the last row.
    m.m[0][0] = static_cast<float>(c.f.a);
    m.m[0][1] = static_cast<float>(c.f.b);
    m.m[1][0] = static_cast<float>(c.f.c);
    m.m[1][1] = static_cast<float>(c.f.d);
    m.m[3][0] = static_cast<float>(c.f.tx);
    m.m[3][1] = static_cast<float>(c.f.ty);
    ASSERT_TRUE(blit.Image32FromMatrix(&dst.b, &src.b, m)) << c.name;
    const double det = c.f.a * c.f.d - c.f.b * c.f.c;
    int mismatches = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        // Takes the pixel's centre, removes the offset and applies the inverse of the 2 x 2 part
        // to find the spot in the source.
        const double X = x + 0.5 - c.f.tx, Y = y + 0.5 - c.f.ty;
        const double u = (c.f.d * X - c.f.c * Y) / det, v = (-c.f.b * X + c.f.a * Y) / det;
        const bool inside = u >= 0 && v >= 0 && u < 12 && v < 9;
        // Outside the picture the pixel must keep the 0 the bucket started with.
        const uint32_t want = inside ? src.Get32(static_cast<int>(u), static_cast<int>(v)) : 0u;
        if (dst.Get32(x, y) == want) continue;
        // Only centres within rounding of a source pixel border may differ.
        const double du = std::fabs(u - std::round(u)), dv = std::fabs(v - std::round(v));
        // Counted even when the position excuses it, so the limit of each case still applies: none
        // for the exact maps and 8 for the rotation by 30 degrees.
        ++mismatches;
        ASSERT_TRUE(du < 1e-3 || dv < 1e-3) << c.name << " " << x << "," << y;
      }
    EXPECT_LE(mismatches, c.borderMismatches) << c.name;
  }
}

TEST(CPB_AffineBlit, HalfPixelShiftBlendsAndIntegerShiftCopies) {
  TestBucket src(4, 1, 32);
  // Alternates black and white, so a blend of two neighbours lands near the middle and cannot be
  // taken for a copy.
  src.Paint([](int x, int) { return x % 2 ? 0xffffffffu : 0xff000000u; });
  for (float shift : {0.0f, 0.5f}) {
    TestBucket dst(8, 1, 32);
    CPB_AffineBlit blit(0);
    blit.mFilter = 1;
    CPB_Matrix3d m;
    m.Identity();
    m.Translate(CPB_Point3d{2.0f + shift, 0, 0});
    ASSERT_TRUE(blit.Image32FromMatrix(&dst.b, &src.b, m));
    if (shift == 0.0f) {
      for (int x = 0; x < 4; ++x) EXPECT_EQ(src.Get32(x, 0), dst.Get32(x + 2, 0)) << "exact copy with filter on";
    } else {
      // With a shift of 2.5 the centre of pixel 3 falls on the border between source pixels 0 and
      // 1, black and white in equal parts; rounding may move the result by one.
      const uint32_t g = dst.Get32(3, 0) & 0xff;
      EXPECT_GE(g, 126u);
      EXPECT_LE(g, 128u);
    }
  }
}

TEST(CPB_AffineBlit, RefusesWhatTheScanLinesCannotHold) {
  TestBucket dst(8, 8, 32), dst24(8, 8, 24), big(2048, 1, 32), src(4, 4, 32), src16(4, 4, 16);
  CPB_AffineBlit blit(0);
  CPB_Matrix3d m;
  m.Identity();
  EXPECT_FALSE(blit.Image32FromMatrix(&dst.b, &big.b, m)) << "2048 px source";
  EXPECT_FALSE(blit.Image32FromMatrix(&dst24.b, &src.b, m)) << "24-bit destination";
  EXPECT_FALSE(blit.Image32FromMatrix(&dst.b, &src16.b, m)) << "16-bit source";
  m.m[0][0] = NAN;
  EXPECT_FALSE(blit.Image32FromMatrix(&dst.b, &src.b, m));
  // The refused 24-bit destination must not have been written before the call gave up.
  for (int y = 0; y < 8; ++y) EXPECT_EQ(0u, dst24.Bytes(1, y)[0]);
  m.Identity();
  m.Translate(CPB_Point3d{100, 0, 0});
  // True means the request was valid, not that a pixel was drawn.
  EXPECT_TRUE(blit.Image32FromMatrix(&dst.b, &src.b, m)) << "wholly outside: true, nothing drawn";
  CPB_Rect r{20, 0, 30, 4};
  EXPECT_TRUE(blit.Image32FromRect(&dst.b, &src.b, &r));
  TestBucket mask(8, 8, 8), wrongMask(7, 8, 8);
  EXPECT_FALSE(blit.SetMask(&dst.b));
  // A mask of the wrong size is accepted here, since the destination comes only with the blit; the
  // blit then refuses it. The depth is checked at once, as the line above shows.
  ASSERT_TRUE(blit.SetMask(&wrongMask.b));
  m.Identity();
  EXPECT_FALSE(blit.Image32FromMatrix(&dst.b, &src.b, m)) << "mask of another size";
}

TEST(CPB_AffineBlit, OpacityAlphaChopAndMask) {
  TestBucket src(2, 2, 32), src8(2, 2, 8);
  // The left column has alpha 0 and the right one 0x80, both white, so that ignoring and using
  // alpha give clearly different results.
  src.Paint([](int x, int) { return x ? 0x80ffffffu : 0x00ffffffu; });
  src8.Paint([](int, int) { return 255u; });
  CPB_Matrix3d m;
  m.Identity();
  {
    TestBucket dst(2, 2, 32);
    CPB_AffineBlit blit(0);
    blit.mAlpha = 128;
    dst.Paint([](int, int) { return 0xff000000u; });
    ASSERT_TRUE(blit.Image32FromMatrix(&dst.b, &src.b, m));
    // The old pixel is 0xff000000 and the new 0x00ffffff, so each of the four channels mixes 0
    // with 255 and is rounded down to 127.
    EXPECT_EQ(0x7f7f7f7fu, dst.Get32(0, 0)) << "128 is the 50 % average, alpha included";
  }
  {
    TestBucket dst(2, 2, 32);
    CPB_AffineBlit blit(0);
    blit.mUseAlpha = 1;
    // Its constant must not appear anywhere: alpha mode takes precedence over the chop.
    blit.mChopProc32 = [](unsigned int, unsigned int) -> unsigned int { return 0x12345678u; };
    ASSERT_TRUE(blit.Image32FromMatrix(&dst.b, &src.b, m));
    EXPECT_EQ(0u, dst.Get32(0, 0)) << "alpha 0 leaves the destination; no chop with alpha mode";
    EXPECT_EQ(RefMix(0, 0x80ffffffu, 128), dst.Get32(1, 0));
  }
  {
    TestBucket dst(2, 2, 32), dst16(2, 2, 16), mask(2, 2, 8);
    mask.Paint([](int x, int) { return x ? 128u : 0u; });
    CPB_AffineBlit blit(0);
    // An 8-bit source is only coverage, and this is the colour it is drawn in.
    blit.mColor = 0xffffffffu;
    ASSERT_TRUE(blit.Image32FromMatrix(&dst16.b, &src8.b, m));
    // 31 * 31 / 32 rounds down to 30 in each field, which makes 0x7bde and not white.
    EXPECT_EQ(0x7bdeu, dst16.Get16(0, 0)) << "full coverage weighs 31/32 on 16 bits";
    blit.mColor = 0;
    dst.Paint([](int, int) { return 0xffffffffu; });
    ASSERT_TRUE(blit.SetMask(&mask.b));
    ASSERT_TRUE(blit.Image32FromMatrix(&dst.b, &src8.b, m));
    EXPECT_EQ(0xffffffffu, dst.Get32(0, 0)) << "mask 0 keeps the old pixel";
    // The mask value is raised by one before it is used as a weight, hence 129 for 128.
    EXPECT_EQ(RefMix(0xffffffffu, 0u, 129), dst.Get32(1, 0)) << "mask 128 mixes with 129/256";
  }
  TestBucket dst8(4, 4, 8);
  CPB_AffineBlit blit(0);
  CPB_Matrix3d s2;
  s2.Identity();
  s2.Translate(CPB_Point3d{1, 1, 0});
  ASSERT_TRUE(blit.Image32FromMatrix(&dst8.b, &src.b, s2));
  // An 8-bit destination receives 255 wherever the picture lies, here pixels 1 and 2 in both
  // directions, although the source column there has alpha 0.
  EXPECT_EQ(255, dst8.Get8(1, 1)) << "the footprint, whatever the source";
  EXPECT_EQ(0, dst8.Get8(0, 0));
  EXPECT_EQ(0, dst8.Get8(3, 3));
  blit.SetInvertAlpha(1);
  // Inverting turns the table round: no coverage weighs 256 and full coverage 0.
  EXPECT_EQ(256, blit.mAlphaTable[0]);
  EXPECT_EQ(0, blit.mAlphaTable[256]);
}

// A matrix that flattens a picture onto a line or a point leaves it no area:
// no pixel centre lies inside, so nothing is drawn (and the call succeeds),
// whatever the destination depth, the source or the filter.
TEST(CPB_AffineBlit, FlattenedPicturesCoverNoPixel) {
  TestBucket colour(5, 3, 32), grey(2, 7, 8);
  colour.Paint([](int x, int y) { return 0xff000000u | static_cast<uint32_t>(40 * x + 1) << 16 | static_cast<uint32_t>(60 * y + 1); });
  grey.Paint([](int x, int y) { return static_cast<uint32_t>(100 + 20 * x + y); });
  struct Case {
    const char* what;
    // In every case a * d - b * c is 0, so the map has no inverse and cannot be sampled backwards
    // from the destination.
    float a, b, c, d;  // x' = a x + c y + 3.2, y' = b x + d y + 2.7
  } cases[] = {
      {"x scaled by 0", 0, 0, 0, 1.5f},
      {"y scaled by 0", 2, 0, 0, 0},
      {"both scaled by 0", 0, 0, 0, 0},
      {"onto the diagonal", 1, 1, 1, 1},
      {"onto a mirrored slope", -2, 1, 4, -2},
  };
  for (unsigned depth : {32u, 16u, 8u})
    for (CPB_PixelBucket* src : {&colour.b, &grey.b})
      for (unsigned char filter : {0, 1, 2})
        for (const Case& c : cases) {
          // Painted differently in each pixel and compared whole, so a single stray pixel in any
          // combination shows.
          TestBucket dst(16, 12, depth);
          dst.Paint([](int x, int y) { return static_cast<uint32_t>(0x5a5a5a5au + x + 16 * y); });
          const std::vector<uint32_t> before = dst.Snapshot();
          CPB_AffineBlit blit(0);
          blit.mFilter = filter;
          blit.mColor = 0xffffffffu;
          CPB_Matrix3d m;
          m.Identity();
          m.m[0][0] = c.a;
          m.m[0][1] = c.b;
          m.m[1][0] = c.c;
          m.m[1][1] = c.d;
          m.m[3][0] = 3.2f;
          m.m[3][1] = 2.7f;
          // Not an error: the picture is valid and merely has no area.
          EXPECT_TRUE(blit.Image32FromMatrix(&dst.b, src, m)) << c.what;
          EXPECT_EQ(before, dst.Snapshot()) << c.what << ", depth " << depth << ", source " << src->mPixelBits
                                            << ", filter " << int(filter);
        }
  // A destination rectangle of no width or no height is such a picture too.
  for (CPB_Rect r : {CPB_Rect{3, 2, 3, 9}, CPB_Rect{1, 5, 12, 5}}) {
    TestBucket dst(16, 12, 32);
    CPB_AffineBlit blit(0);
    EXPECT_TRUE(blit.Image32FromRect(&dst.b, &colour.b, &r));
    for (uint32_t v : dst.Snapshot()) ASSERT_EQ(0u, v) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
}

// A destination rectangle may span more than an int: a flat picture
// stretched over the whole int range, or over a rectangle that starts far
// to the left of the destination and ends far to its right, covers every
// pixel.
TEST(CPB_AffineBlit, RectanglesWiderThanAnIntCoverTheDestination) {
  TestBucket flat(3, 2, 32), grey(1, 1, 8);
  // One colour throughout, so the test depends only on which pixels are covered, not on which
  // source pixel is taken at such scales.
  flat.Paint([](int, int) { return 0xff3366ccu; });
  grey.Set8(0, 0, 255);
  // The first is 2^32 - 1 wide and high, the second 4000000000 wide: right minus left does not fit
  // an int. The second also limits the rows to 3 and 4.
  const CPB_Rect rects[] = {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {-2000000000, 3, 2000000000, 5}};
  for (const CPB_Rect& r : rects) {
    TestBucket dst(9, 7, 32);
    CPB_AffineBlit blit(0);
    // A copy, because the call takes a pointer to a rectangle that is not const.
    CPB_Rect rect = r;
    ASSERT_TRUE(blit.Image32FromRect(&dst.b, &flat.b, &rect));
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x)
        EXPECT_EQ(y >= r.top && y < r.bottom ? 0xff3366ccu : 0u, dst.Get32(x, y)) << r.left << ": " << x << "," << y;
    TestBucket dst8(9, 7, 8);
    ASSERT_TRUE(blit.Image32FromRect(&dst8.b, &grey.b, &rect));
    for (int y = 0; y < 7; ++y) EXPECT_EQ(y >= r.top && y < r.bottom ? 255 : 0, dst8.Get8(4, y)) << r.left << ": " << y;
  }
}

// 16-bit mix, field by field at the 5-5-5 positions: d + floor((s - d) w / 32).
uint32_t RefMix16(uint32_t d, uint32_t s, int w) {
  uint32_t out = 0;
  for (int sh = 0; sh <= 10; sh += 5) {
    const int x = (static_cast<int>((s >> sh) & 31) - static_cast<int>((d >> sh) & 31)) * w;
    // Division truncates toward zero, so negative values are rounded down by hand: from 31 to 0
    // with weight 1, -31 becomes -1 and the field ends at 30.
    const int q = x >= 0 ? x / 32 : -((-x + 31) / 32);
    out |= static_cast<uint32_t>(static_cast<int>((d >> sh) & 31) + q) << sh;
  }
  return out;
}

// Every chop procedure the ids hand out, drawn through the blit at nearest
// sampling with opacity 0, in between and full: a 32-bit source into 32 and
// 16 bits mixes chop(source, old) by the opacity, an 8-bit source mixes
// chop(colour, old) by coverage times opacity and leaves coverage 0 alone.
// Two sources of their own sizes and colours sit side by side.
TEST(CPB_AffineBlit, ChopProceduresMixedByOpacityAndCoverage) {
  TestBucket colour(3, 2, 32), cover(2, 3, 8);
  // The top bytes differ as well; alpha mode is off, so they must be treated as a plain channel
  // and not as opacity.
  const uint32_t pix[2][3] = {{0x80c04020u, 0xff10e070u, 0x00ffffffu}, {0x40000000u, 0xc0808080u, 0xff01fe7fu}};
  colour.Paint([&](int x, int y) { return pix[y][x]; });
  // Holds none, full and in-between coverage, including 1, which mostly rounds away.
  const unsigned char cov[3][2] = {{0, 255}, {128, 1}, {200, 64}};
  cover.Paint([&](int x, int y) { return static_cast<uint32_t>(cov[y][x]); });
  const uint32_t old32 = 0x7f3a9cd5u;
  const uint16_t old16 = 0x5a6b;
  const uint32_t C = 0xff2080f0u;
  for (unsigned id = 1; id < 20; ++id)
    for (uint32_t a : {0u, 77u, 128u, 255u, 256u}) {
      TestBucket d32(8, 4, 32), d16(8, 4, 16);
      d32.Paint([&](int, int) { return old32; });
      d16.Paint([&](int, int) { return old16; });
      CPB_AffineBlit blit(0);
      blit.mAlpha = a;
      blit.mColor = C;
      // Some ids have no procedure at one of the depths, so either pointer may be null.
      blit.mChopProc32 = PB_ChopIDToProc(id, 32);
      blit.mChopProc16 = PB_ChopIDToProc(id, 16);
      CPB_Matrix3d at1, at5;
      at1.Identity();
      // The colour picture covers columns 1 to 3 and the coverage picture 5 and 6, so each pixel
      // belongs to at most one of them.
      at1.Translate(CPB_Point3d{1, 1, 0});
      at5.Identity();
      at5.Translate(CPB_Point3d{5, 0, 0});
      ASSERT_TRUE(blit.Image32FromMatrix(&d32.b, &colour.b, at1));
      ASSERT_TRUE(blit.Image32FromMatrix(&d16.b, &colour.b, at1));
      ASSERT_TRUE(blit.Image32FromMatrix(&d32.b, &cover.b, at5));
      ASSERT_TRUE(blit.Image32FromMatrix(&d16.b, &cover.b, at5));
      const PB_ChopProc p32 = blit.mChopProc32, p16 = blit.mChopProc16;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
          uint32_t want32 = old32, want16 = old16;
          if (x >= 1 && x < 4 && y >= 1 && y < 3) {
            const uint32_t c = pix[y - 1][x - 1];
            // From 255 upwards the result of the chop is stored unmixed; below that the opacity is
            // the weight out of 256.
            if (p32) want32 = a >= 255 ? p32(c, old32) : RefMix(old32, p32(c, old32), static_cast<int>(a));
            if (p16) {
              // The source is reduced to 5-5-5 before the chop, since the 16-bit procedures work
              // on pixels of that form.
              const uint32_t c16 = ((c >> 9) & 0x7c00u) | ((c >> 6) & 0x03e0u) | ((c >> 3) & 0x001fu);
              const uint32_t k = p16(c16, old16) & 0xffffu;
              // Weights on 16 bits are out of 32, so the opacity loses its low three bits: 77
              // becomes 9.
              want16 = a >= 255 ? k : RefMix16(old16, k, static_cast<int>(a >> 3));
            }
          } else if (x >= 5 && x < 7 && y < 3 && cov[y][x - 5]) {
            const uint32_t g = cov[y][x - 5];
            // Coverage times opacity, divided by 256: 128 at opacity 128 weighs 64.
            if (p32) want32 = RefMix(old32, p32(C, old32), static_cast<int>((g * a) >> 8));
            if (p16) {
              const uint32_t C16 = ((C >> 9) & 0x7c00u) | ((C >> 6) & 0x03e0u) | ((C >> 3) & 0x001fu);
              // The same product brought down to a weight out of 32: 200 at opacity 256 gives 25.
              want16 = RefMix16(old16, p16(C16, old16) & 0xffffu, static_cast<int>((g * a) >> 11));
            }
          }
          // Accepts whatever was drawn, so that the comparison below cannot fail for such an id.
          if (!p32) want32 = d32.Get32(x, y);  // no procedure: the plain blends, checked elsewhere
          if (!p16) want16 = d16.Get16(x, y);
          ASSERT_EQ(want32, d32.Get32(x, y)) << "id " << id << ", opacity " << a << ", 32 bits at " << x << "," << y;
          // The three fields; bit 15 belongs to none of them.
          ASSERT_EQ(want16 & 0x7fffu, d16.Get16(x, y) & 0x7fffu)
              << "id " << id << ", opacity " << a << ", 16 bits at " << x << "," << y;
        }
    }
}

// A picture shrunk by more than the coordinates can step (2048 source pixels
// per pixel) is refused and leaves the destination alone, instead of
// drawing its first pixel wherever its bounding box falls; a picture
// magnified far beyond the destination still covers it.
TEST(CPB_AffineBlit, PicturesShrunkBeyondTheCoordinatesAreRefused) {
  TestBucket colour(4, 4, 32), line(1000, 1, 8), dot(1, 1, 32);
  colour.Paint([](int x, int y) { return 0xff000000u | static_cast<uint32_t>(60 * x + 1) << 8 | static_cast<uint32_t>(60 * y + 1); });
  line.Paint([](int x, int) { return x < 500 ? 255u : 9u; });
  dot.Set32(0, 0, 0xff4080c0u);
  struct Case {
    const char* what;
    CPB_PixelBucket* src;
    // The scales across give 10000000, 3000 and 10000 source pixels per pixel, all above 2048. In
    // the last two the other direction is magnified, so one direction alone is enough for a
    // refusal.
    float sx, sy, tx, ty;
  } cases[] = {
      {"4 x 4 by 1e-7", &colour.b, 1e-7f, 1e-7f, 3.2f, 3.2f},
      {"1000 x 1 by 1/3000 across, 5 down", &line.b, 1.0f / 3000, 5, 3.2f, 1},
      {"4 x 4 by 1e-4 across, 2 down", &colour.b, 1e-4f, 2, 6.7f, 0.5f},
  };
  for (unsigned depth : {32u, 16u, 8u})
    for (const Case& c : cases) {
      TestBucket dst(12, 10, depth);
      dst.Paint([](int x, int y) { return 0x5a5a5a5au + static_cast<uint32_t>(x + 12 * y); });
      const std::vector<uint32_t> before = dst.Snapshot();
      CPB_AffineBlit blit(0);
      blit.mColor = 0xffffffffu;
      CPB_Matrix3d m;
      m.Identity();
      m.m[0][0] = c.sx;
      m.m[1][1] = c.sy;
      m.m[3][0] = c.tx;
      m.m[3][1] = c.ty;
      // Unlike a flattened picture, which succeeds without drawing, this is answered with false.
      EXPECT_FALSE(blit.Image32FromMatrix(&dst.b, c.src, m)) << c.what << ", depth " << depth;
      EXPECT_EQ(before, dst.Snapshot()) << c.what << ", depth " << depth;
    }
  TestBucket dst(12, 10, 32);
  CPB_AffineBlit blit(0);
  CPB_Matrix3d m;
  m.Identity();
  // The single pixel becomes 1e10 wide and is moved back by half of that, so the destination sits
  // near its middle.
  m.m[0][0] = m.m[1][1] = 1e10f;
  m.m[3][0] = m.m[3][1] = -5e9f;
  ASSERT_TRUE(blit.Image32FromMatrix(&dst.b, &dot.b, m));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(0xff4080c0u, dst.Get32(x, y)) << x << "," << y;
}

TEST(CPB_AffineBlit, DitherTo15Bits) {
  // Full red must stay at 31 and not be pushed over into the next field by the dither.
  EXPECT_EQ(31u, PB_Dither24To15__(0, 0, 255, 0, 0) >> 10);
  // 4 is half of a five-bit step of 8, so the position decides: (0, 0) rounds down and (2, 1)
  // rounds up.
  EXPECT_EQ(0u, PB_Dither24To15__(0, 0, 0, 0, 4));
  EXPECT_EQ(1u, PB_Dither24To15__(2, 1, 0, 0, 4));
}

}  // namespace

namespace {

// Bilinear texture rows: a quarter-texel shift needs filtering; 32 bits
// clamp at the texture's edge, 16 bits wrap.
TEST(CoverageBuffer, BilinearTextureClampsOn32AndWrapsOn16) {
  TestBucket tex(4, 1, 32);
  const uint32_t blue[4] = {0, 100, 200, 40};
  tex.Paint([&](int x, int) { return blue[x]; });
  for (unsigned depth : {32u, 16u}) {
    TestBucket dst(8, 2, depth);
    CPB_Scanner2d s;
    s.mDest = &dst.b;
    s.mClipRect = CPB_Rect{0, 0, 8, 2};
    s.mCoverage.SetFilter(1);
    ASSERT_TRUE(s.BeginPoly(4));
    s.AddEdge(0, 0, 4, 0);
    s.AddEdge(4, 0, 4, 1);
    s.AddEdge(4, 1, 0, 1);
    s.AddEdge(0, 1, 0, 0);
    // Set after the edges but before EndPoly, where the rows are drawn and the texture is read.
    s.SetTexture(&tex.b);
    // The quarter-pixel shift makes pixel x take a quarter of texel x - 1 and three quarters of
    // texel x. Pixel 0 then reaches for texel -1, which is where clamping and wrapping differ.
    CPB_Point3d p0{0.25f, 0, 0}, p1{4.25f, 0, 0}, p2{4.25f, 4, 0}, t0{0, 0, 0}, t1{1, 0, 0}, t2{1, 1, 0};
    s.SetTextureMapping(&p0, &p1, &p2, &t0, &t1, &t2);
    EXPECT_EQ(1, s.mCoverage.mNeedsFilter);
    ASSERT_TRUE(s.EndPoly());
    s.SetTexture(nullptr);
    if (depth == 32) {
      EXPECT_EQ(0u, dst.Get32(0, 0)) << "clamped at the left edge";
      EXPECT_EQ(72u, dst.Get32(1, 0)) << "3/4 of 100 over 0, in 2-bit weights";
      // 3/4 of 40 plus 1/4 of 200 is 80.
      EXPECT_EQ(80u, dst.Get32(3, 0));
    } else {
      EXPECT_EQ(40u >> 3, dst.Get16(0, 0) & 0x1fu) << "a negative column wraps to the right side";
      EXPECT_EQ(72u >> 3, dst.Get16(1, 0) & 0x1fu);
    }
  }
}

}  // namespace

namespace {

// Random affine blits (huge, tiny and mirrored scales, rotations, odd
// translations, every filter and mode): nothing is read or written outside
// the buckets (the sanitizer and the guard bands would see it).
TEST(CPB_AffineBlit, HostileMatricesStayInsideTheBuckets) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const float scales[] = {1e-7f, 1e-3f, 0.01f, 0.3f, 1.0f, 2.5f, 40.0f, 3000.0f, 1e7f};
  for (unsigned depth : {8u, 16u, 32u}) {
    const int w = 23, h = 17, bpp = static_cast<int>(depth / 8), rowBytes = w * bpp + 4;
    // Two rows of guard bytes stand before and two after the picture; all bytes start as 0x5A.
    std::vector<unsigned char> memory(static_cast<size_t>(rowBytes) * (h + 4), 0x5A);
    // The picture begins at the third row of the memory, and the generator chooses the row order
    // for each depth.
    CPB_PixelBucket dst = DescribeBucket(memory.data() + 2 * rowBytes, w, h, rowBytes, depth, rng() & 1);
    TestBucket mask(w, h, 8), colours(w, h, depth), src32(9, 6, 32), src8(5, 11, 8);
    mask.Paint([](int x, int y) { return static_cast<uint32_t>(x * 11 + y * 5); });
    src32.Paint([](int x, int y) { return 0x10203040u * static_cast<uint32_t>(x + 3 * y + 1); });
    src8.Paint([](int x, int y) { return static_cast<uint32_t>(x * 50 + y); });
    for (int round = 0; round < 400; ++round) {
      CPB_AffineBlit blit(rng() & 1);
      blit.mFilter = static_cast<unsigned char>(rng() % 3);
      blit.mUseAlpha = rng() & 1;
      blit.mHalfBlend = rng() & 1;
      blit.mGreySource = rng() & 1;
      // Goes past 256 on purpose, so opacities above the normal range are tried as well.
      blit.mAlpha = rng() % 300;
      blit.mColor = static_cast<uint32_t>(rng());
      if (rng() & 1) blit.mChopProc32 = PBX_ChopScreen;
      if (rng() & 1) blit.mChopProc16 = PB2d_ChopProcBlend16;
      if (rng() % 3 == 0) blit.SetMask(&mask.b);
      if (rng() % 3 == 0) blit.mColorBucket = &colours.b;
      // Left and top run from -10 to 19, right and bottom from 0 to 39: the clip may stick out of
      // the 23 x 17 picture or be empty.
      blit.mClipRect = CPB_Rect{static_cast<int>(rng() % 30) - 10, static_cast<int>(rng() % 30) - 10,
                                static_cast<int>(rng() % 40), static_cast<int>(rng() % 40)};
      CPB_Matrix3d m;
      m.Identity();
      // A single scale from the table for all four entries; the signs and sizes drawn from -1 to 1
      // add rotation, mirroring and skew.
      const float s = scales[rng() % 9];
      m.m[0][0] = s * unit(rng);
      m.m[0][1] = s * unit(rng);
      m.m[1][0] = s * unit(rng);
      m.m[1][1] = s * unit(rng);
      m.m[3][0] = 40.0f * unit(rng);
      m.m[3][1] = 40.0f * unit(rng);
      // The answer is ignored, as many of these matrices may rightly be refused; only the
      // surrounding bytes matter.
      blit.Image32FromMatrix(&dst, rng() & 1 ? &src32.b : &src8.b, m);
    }
    for (int i = 0; i < 2 * rowBytes; ++i) ASSERT_EQ(0x5A, memory[i]) << depth;
    for (size_t i = static_cast<size_t>(h + 2) * rowBytes; i < memory.size(); ++i) ASSERT_EQ(0x5A, memory[i]) << depth;
    // Also checks the four padding bytes at the end of each row, which a write just past the last
    // column would reach first.
    for (int y = 0; y < h; ++y)
      for (int i = w * bpp; i < rowBytes; ++i) ASSERT_EQ(0x5A, memory[static_cast<size_t>(y + 2) * rowBytes + i]) << depth;
  }
}

}  // namespace
