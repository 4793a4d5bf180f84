#include <gtest/gtest.h>

#include <cstdint>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "CPB_ScanTables.h"
#include "CPB_ScannerComplex.h"
#include "PixelTestBucket.h"

namespace {

struct Pt {
  float x, y;
};

// Draws closed outlines (each a vertex list) with the scanner into its
// attached bucket.
void Fill(CPB_ScannerComplex& s, const std::vector<std::vector<Pt>>& outlines) {
  int n = 0;
  for (const auto& o : outlines) n += static_cast<int>(o.size());
  ASSERT_TRUE(s.BeginPoly(n));
  for (const auto& o : outlines)
    for (size_t i = 0; i < o.size(); ++i) {
      const Pt a = o[i], b = o[(i + 1) % o.size()];
      s.AddEdge(a.x, a.y, b.x, b.y);
    }
  EXPECT_TRUE(s.EndPoly());
}

std::vector<Pt> Rect(float l, float t, float r, float b) { return {{l, t}, {r, t}, {r, b}, {l, b}}; }

// Coverage read back from an 8-bit bucket: value 0 blended onto 255 with
// the identity gamma gives (255 x 256 - 255 w) >> 8 = 255 - w, and w is the
// coverage itself.
struct CoverageScanner {
  explicit CoverageScanner(int w, int h) : bucket(w, h, 8) {
    bucket.Paint([](int, int) { return 255u; });
    EXPECT_TRUE(s.AttachBucket(&bucket.b));
    s.SetGamma(0.5f);
    s.mColor = 0;
    s.mAlwaysBlend = 1;
  }
  int Cov(int x, int y) const { return 255 - bucket.Get8(x, y); }
  TestBucket bucket;
  CPB_ScannerComplex s;
};

TEST(CPB_ScanTables, ReciprocalsAndRootsFollowTheirRules) {
  PB_InitScanDivTable();
  PB_InitSqrtTable();
  ASSERT_EQ(scandivtable + 1024, scandivptr);
  EXPECT_FLOAT_EQ(-1.0f / 32.0f, scandivtable[0]);
  EXPECT_EQ(0.0f, scandivtable[1024]);
  EXPECT_FLOAT_EQ(32.0f, scandivtable[1025]);
  EXPECT_FLOAT_EQ(-16.0f, scandivtable[1022]);
  const int roots[][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {6, 2}, {7, 3}, {8191, 91}};
  for (const auto& r : roots) EXPECT_EQ(r[1], gsqrts[r[0]]) << r[0];
  EXPECT_TRUE(ginitsqrts);
}

TEST(CPB_CoverageComplex, SpansAddExactFractions) {
  CPB_CoverageComplex c;
  ASSERT_TRUE(c.AllocScanline(16, 12, 2));
  EXPECT_EQ(16 << 12, c.mXLimit);
  EXPECT_EQ(20, c.mLineBytes);
  EXPECT_EQ(64, c.mFullStep);
  EXPECT_EQ(0x40404040u, c.mFullStep4);
  // Pixel-aligned start, long span: the word-wise middle and bytes agree.
  for (int sub = 0; sub < 4; ++sub) c.BlastScanline(sub, 1 << 12, 13 << 12);
  EXPECT_EQ(252, c.mLine[1]) << "255 >> 2 per sub-scanline";
  for (int x = 2; x < 13; ++x) EXPECT_EQ(255, c.mLine[x]) << x;
  EXPECT_EQ(0, c.mLine[13]);
  EXPECT_EQ(0, c.mMinGroup);
  EXPECT_EQ(3, c.mMaxGroup);
  c.ClearExtents();
  for (int x = 0; x < 21; ++x) EXPECT_EQ(0, c.mLine[x]);
  EXPECT_EQ(16, c.mMinGroup);
  // Both ends in one pixel: the product of the two fractions.
  c.BlastScanline(0, 2 * 4096 + 1024, 2 * 4096 + 3072);
  EXPECT_EQ(35, c.mLine[2]);
  // Spans are cut at 0 and at the limit; an empty span changes nothing.
  c.ClearExtents();
  c.BlastScanline(0, -5000, 4096);
  EXPECT_EQ(63, c.mLine[0]);
  c.BlastScanline(1, 15 << 12, 40 << 12);
  EXPECT_EQ(63, c.mLine[15]);
  EXPECT_EQ(0, c.mLine[16]);
  c.BlastScanline(1, 7000, 7000);
  EXPECT_EQ(0, c.mLine[1]);
  EXPECT_FALSE(c.AllocScanline(-1, 12, 2));
}

TEST(CPB_CoverageComplex, GeneratesTheBitTables) {
  CPB_CoverageComplex c;
  c.GenerateCoverageTables();
  EXPECT_EQ(0xffffffffu << 3, c.mLeftTable[3]);
  EXPECT_EQ(8u, c.mCountBits[255]);
  EXPECT_EQ(0x01010101u * 8, c.mLeftTable8[0]);
}

TEST(CPB_ScannerComplex, RectangleAndSubPixelPairCoverage) {
  CoverageScanner t(16, 8);
  Fill(t.s, {Rect(2, 3, 10, 4)});
  EXPECT_EQ(252, t.Cov(2, 3));
  for (int x = 3; x < 10; ++x) EXPECT_EQ(255, t.Cov(x, 3)) << x;
  EXPECT_EQ(0, t.Cov(10, 3));
  EXPECT_EQ(0, t.Cov(5, 2));
  EXPECT_EQ(0, t.Cov(5, 4));

  CoverageScanner u(8, 4);
  Fill(u.s, {Rect(2.25f, 1, 2.75f, 2)});
  EXPECT_EQ(140, u.Cov(2, 1));
  EXPECT_EQ(0, u.Cov(1, 1));
  EXPECT_EQ(0, u.Cov(3, 1));
}

TEST(CPB_ScannerComplex, AddEdgeCrossingsDropsAndRefusals) {
  TestBucket b(8, 8, 32);
  CPB_ScannerComplex s;
  ASSERT_TRUE(s.AttachBucket(&b.b));
  CPB_Rect clip{0, 2, 8, 6};
  s.SetClipRect(&clip);
  ASSERT_TRUE(s.BeginPoly(4));
  struct Case {
    float x0, y0, x1, y1;
    bool result;
    int stored;  // edges stored after the call
  } cases[] = {
      {0, 2, 0, 2.125f, true, 1},   {0, 2.125f, 0, 2.25f, false, 1}, {0, 3, 5, 3, false, 1},
      {0, 0, 4, 1.5f, true, 1},     {0, 6, 4, 9, true, 1},           {0, 7, 4, 1, true, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, s.AddEdge(c.x0, c.y0, c.x1, c.y1)) << c.y0 << " " << c.y1;
    EXPECT_EQ(c.stored, s.mEdgeCount) << c.y0 << " " << c.y1;
  }
  // The upward edge is clipped to the sub-scanlines of the clip.
  EXPECT_EQ(8, s.mEdgeTop[1]);
  EXPECT_EQ(24, s.mEdgeBottom[1]);
  EXPECT_EQ(-1, s.mEdgeDir[1]);
  EXPECT_TRUE(s.EndPoly());
  for (int i = 0; i < s.mRowHeads.Count(); ++i) EXPECT_EQ(-1, s.mRowHeads[i]) << i;
}

TEST(CPB_ScannerComplex, NothingDrawnCasesLeaveListsEmpty) {
  struct Case {
    const char* what;
    std::vector<std::vector<Pt>> outlines;
    int alpha;
  } cases[] = {
      {"all left of the clip", {{{-9, 1}, {-2, 2}, {-5, 6}}}, 256},
      {"all right of the clip", {{{12, 1}, {20, 2}, {15, 6}}}, 256},
      {"opacity 0", {Rect(1, 1, 6, 6)}, 0},
      {"one edge", {{{1, 1}, {1, 1}, {1, 6}}}, 256},
  };
  for (const Case& c : cases) {
    TestBucket b(12, 8, 32);
    CPB_ScannerComplex s;
    ASSERT_TRUE(s.AttachBucket(&b.b));
    s.mAlpha = c.alpha;
    s.mColor = 0xffffffff;
    Fill(s, c.outlines);
    for (uint32_t v : b.Snapshot()) ASSERT_EQ(0u, v) << c.what;
    for (int i = 0; i < s.mRowHeads.Count(); ++i) ASSERT_EQ(-1, s.mRowHeads[i]) << c.what;
  }
}

TEST(CPB_ScannerComplex, FillRulesOnNestedSquares) {
  struct Case {
    bool winding, reversed;
    int inner;
  } cases[] = {{true, false, 255}, {true, true, 0}, {false, false, 0}, {false, true, 0}};
  for (const Case& c : cases) {
    CoverageScanner t(12, 12);
    t.s.mWinding = c.winding ? 1 : 0;
    std::vector<Pt> inner = Rect(4, 4, 8, 8);
    if (c.reversed) std::reverse(inner.begin(), inner.end());
    Fill(t.s, {Rect(1, 1, 11, 11), inner});
    EXPECT_EQ(255, t.Cov(2, 2));
    EXPECT_EQ(c.inner, t.Cov(5, 5)) << c.winding << c.reversed;
  }
}

TEST(CPB_ScannerComplex, LastRowAndClipEdges) {
  CoverageScanner t(8, 4);
  Fill(t.s, {Rect(1, 0, 3, 1.2f)});
  EXPECT_EQ(255, t.Cov(2, 0));
  EXPECT_EQ(64, t.Cov(2, 1)) << "sub-scanline 4 only";
  EXPECT_EQ(63, t.Cov(1, 1)) << "a pixel-aligned start";
  EXPECT_EQ(0, t.Cov(2, 2));

  CoverageScanner c(8, 8);
  CPB_Rect clip{2, 2, 5, 5};
  c.s.SetClipRect(&clip);
  Fill(c.s, {Rect(-3.5f, -1, 20, 20)});
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool in = x >= 2 && x < 5 && y >= 2 && y < 5;
      EXPECT_EQ(in ? (x == 2 ? 252 : 255) : 0, c.Cov(x, y)) << x << "," << y;
    }
}

// The clip is a public field: rows written there far beyond the destination,
// up to the int limits, only limit the rows, and a clip below the
// destination draws nothing.
TEST(CPB_ScannerComplex, ClipRowsAtTheIntLimits) {
  struct Case {
    CPB_Rect clip;
    bool drawn;
  };
  const Case cases[] = {
      {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, true},
      {{0, -(1 << 30), 8, 1 << 30}, true},
      {{0, INT32_MAX - 1, 8, INT32_MAX}, false},
      {{0, 1 << 29, 8, 8}, false},
  };
  for (const Case& c : cases) {
    CoverageScanner t(8, 8);
    t.s.mClipRect = c.clip;
    Fill(t.s, {Rect(1, 1, 7, 7)});
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool in = c.drawn && x >= 1 && x < 7 && y >= 1 && y < 7;
        EXPECT_EQ(in ? (x == 1 ? 252 : 255) : 0, t.Cov(x, y))
            << c.clip.top << ".." << c.clip.bottom << " at " << x << "," << y;
      }
  }
}

// Exact reference: for every sub-scanline the covered length of each pixel
// under the non-zero rule, summed as (length x 255) / 4. A span that starts
// and ends in one pixel counts as the scanner defines it: the product of the
// pixel's two covered fractions.
// `bound` gathers the scanner's own rounding per pixel: an end fraction
// kept in 1/256 and shifted right by 2 loses up to 1.25, and the last
// sub-scanline of a row adds 63 instead of 63.75.
std::vector<double> ReferenceCoverage(const std::vector<Pt>& poly, int w, int h, std::vector<double>* bound) {
  std::vector<double> cov(static_cast<size_t>(w * h), 0.0);
  bound->assign(static_cast<size_t>(w * h), 1.0);
  for (int s = 0; s < 4 * h; ++s) {
    const double yc = (s + 0.5) / 4.0;
    std::vector<std::pair<double, int>> xs;
    for (size_t i = 0; i < poly.size(); ++i) {
      const Pt a = poly[i], b = poly[(i + 1) % poly.size()];
      const double ya = std::trunc(32.0 * a.y) / 32.0, yb = std::trunc(32.0 * b.y) / 32.0;
      if (ya == yb) continue;
      const bool down = yb > ya;
      const double top = down ? ya : yb, bot = down ? yb : ya;
      if (!(top < yc && yc <= bot)) continue;
      xs.push_back({a.x + (yc - ya) / (yb - ya) * (b.x - a.x), down ? 1 : -1});
    }
    std::sort(xs.begin(), xs.end());
    int wnd = 0;
    double start = 0;
    for (const auto& e : xs) {
      if (wnd == 0) start = e.first;
      wnd += e.second;
      if (wnd != 0) continue;
      const double lo = std::max(start, 0.0), hi = std::min(e.first, static_cast<double>(w));
      if (hi > lo && std::floor(lo) == std::floor(hi)) {
        const double x = std::floor(lo);
        cov[static_cast<size_t>((s / 4) * w + static_cast<int>(x))] += (1 - (lo - x)) * (hi - x) * 255.0 / 4.0;
        (*bound)[static_cast<size_t>((s / 4) * w + static_cast<int>(x))] += 2.0;
        continue;
      }
      for (int x = static_cast<int>(std::floor(lo)); x < w && x < hi; ++x) {
        const double len = std::min(hi, x + 1.0) - std::max(lo, static_cast<double>(x));
        if (len <= 0) continue;
        cov[static_cast<size_t>((s / 4) * w + x)] += len * 255.0 / 4.0;
        const bool end = x == static_cast<int>(std::floor(lo)) || x + 1.0 >= hi;
        (*bound)[static_cast<size_t>((s / 4) * w + x)] += end ? 1.3 : 0.8;
      }
    }
  }
  return cov;
}

std::string Dump(const std::vector<Pt>& poly) {
  std::string out;
  for (const Pt& p : poly) out += "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ") ";
  return out;
}

TEST(CPB_ScannerComplex, RandomPolygonsMatchTheExactReference) {
  // Star-shaped polygons (vertices sorted by angle around a centre), so that
  // no two edges cross: where edges cross or run a hair apart, the order
  // of their rounded x decides between one tiny span and two split ones,
  // which the one-pixel product rule weighs differently.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> uc(2.0, 22.0), ur(0.5, 14.0), ua(0.0, 6.283185307179586);
  const int w = 24, h = 20;
  for (int round = 0; round < 300; ++round) {
    const double cx = uc(rng), cy = uc(rng) * 0.9;
    const int n = 3 + round % 9;
    std::vector<double> angles;
    for (int i = 0; i < n; ++i) angles.push_back(ua(rng));
    std::sort(angles.begin(), angles.end());
    if (round & 1) std::reverse(angles.begin(), angles.end());
    std::vector<Pt> poly;
    // Vertices on the 1/32 grid the scanner quantises to, but never on a
    // sample centre: a span of zero width there is a case of its own (the
    // one-pixel product rule gives it weight, the exact integral none).
    for (double a : angles) {
      const double r = ur(rng);
      int k = static_cast<int>(std::floor((cy + r * std::sin(a)) * 32.0));
      if ((k & 7) == 4) ++k;
      poly.push_back({static_cast<float>(cx + r * std::cos(a)), static_cast<float>(k) / 32.0f});
    }
    CoverageScanner t(w, h);
    Fill(t.s, {poly});
    std::vector<double> bound;
    const std::vector<double> ref = ReferenceCoverage(poly, w, h, &bound);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double want = std::min(255.0, ref[static_cast<size_t>(y * w + x)]);
        ASSERT_NEAR(want, t.Cov(x, y), bound[static_cast<size_t>(y * w + x)]) << "round " << round << " pixel " << x << "," << y << " " << Dump(poly);
      }
  }
}

TEST(CPB_ScannerComplex, EdgesPastTheBudgetAndInvalidBuckets) {
  CoverageScanner t(16, 16);
  ASSERT_TRUE(t.s.BeginPoly(1));
  for (int i = 0; i < 12; ++i) {
    const float x = static_cast<float>(i);
    EXPECT_TRUE(t.s.AddEdge(x, 1, x, 5));
    EXPECT_TRUE(t.s.AddEdge(x + 0.5f, 5, x + 0.5f, 1));
  }
  t.s.EndPoly();
  EXPECT_EQ(124, t.Cov(3, 2)) << "(255 x 128) >> 8 >> 2 per sub-scanline";

  CPB_PixelBucket invalid = t.bucket.b;
  invalid.mValid = 0;
  CPB_ScannerComplex s;
  s.AttachBucket(&invalid);
  CPB_Rect huge{-100, -100, 1000, 1000};
  s.SetClipRect(&huge);
  ASSERT_TRUE(s.BeginPoly(4));
  EXPECT_FALSE(s.AddEdge(0, 0, 0, 500));
  EXPECT_TRUE(s.EndPoly());
  EXPECT_FALSE(s.AttachBucket(nullptr));
  EXPECT_FALSE(s.BeginPoly(-1));
  EXPECT_TRUE(s.BeginPoly(0));
}

// ---------------------------------------------------------------- shading

TEST(CPB_ScannerComplex, GammaAndOpacityTables) {
  CPB_ScannerComplex s;
  EXPECT_EQ(74, s.mGammaTable[64]);
  EXPECT_EQ(141, s.mGammaTable[128]);
  EXPECT_EQ(201, s.mGammaTable[192]);
  EXPECT_EQ(1, s.mGammaTable[1]);
  EXPECT_EQ(2, s.mGammaTable[2]);
  EXPECT_EQ(4, s.mGammaTable[3]);
  s.mAlpha = 128;
  s.UpdateAlphaTable();
  EXPECT_EQ(140, s.mAlphaTable[255]);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(s.mGammaTable[i >> 1], s.mAlphaTable[i]) << i;
  s.SetGamma(0.55f);
  EXPECT_EQ(128, s.mAlphaTableKey) << "same gamma: no rebuild forced";
  s.SetGamma(0.5f);
  EXPECT_EQ(-1, s.mAlphaTableKey);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(i, s.mGammaTable[i]) << i;
  s.SetGamma(7.0f);  // a meaningless gamma still fills the table without faults
  s.SetGamma(0.0f);
}

TEST(CPB_ScannerComplex, FullGroupsShortcutOrBlend32) {
  struct Case {
    int alpha;
    unsigned char alwaysBlend;
    bool exact;
  } cases[] = {{256, 0, true}, {256, 1, false}, {254, 0, false}};
  for (const Case& c : cases) {
    // The left end pixel of a span is never full (252), so groups 1 and 2
    // are the full ones.
    TestBucket b(12, 2, 32);
    b.Paint([](int, int) { return 0x20406080u; });
    CPB_ScannerComplex s;
    ASSERT_TRUE(s.AttachBucket(&b.b));
    s.mColor = 0x00112233;
    s.mAlpha = c.alpha;
    s.mAlwaysBlend = c.alwaysBlend;
    Fill(s, {Rect(-1, 0, 13, 1)});
    s.UpdateAlphaTable();
    const uint32_t want = c.exact ? 0xff112233u : RefMix(0x20406080u, 0xff112233u, s.mAlphaTable[255]);
    for (int x = 4; x < 12; ++x) EXPECT_EQ(want, b.Get32(x, 0)) << c.alpha << " " << x;
    EXPECT_EQ(0x20406080u, b.Get32(0, 1));
  }
}

TEST(CPB_ScannerComplex, WhollyCoveredPixelsAgreeWhateverTheirGroup) {
  // Columns 1.5 to 9.5: pixels 2 to 8 are wholly covered, but only group 1
  // (pixels 4 to 7) is a full group; pixels 2, 3 and 8 share their groups
  // with a partly covered or an empty pixel. Each must come out as the pixel
  // of its column in the full group, and exactly the fill where a full group
  // is written without blending.
  struct Case {
    unsigned depth;
    int alpha;
    unsigned char alwaysBlend;
    uint32_t exact;  // the fill as stored, or 0 where it is blended
  } cases[] = {{32, 256, 0, 0xffffffffu}, {32, 256, 1, 0}, {32, 254, 0, 0},
               {16, 256, 0, 0x7fffu},     {16, 256, 1, 0}, {16, 254, 0, 0}};
  for (const Case& c : cases) {
    TestBucket b(12, 2, c.depth);
    CPB_ScannerComplex s;
    ASSERT_TRUE(s.AttachBucket(&b.b));
    s.mColor = 0xffffff;
    s.mAlpha = c.alpha;
    s.mAlwaysBlend = c.alwaysBlend;
    Fill(s, {Rect(1.5f, 0, 9.5f, 2)});
    const auto at = [&](int x, int y) { return c.depth == 32 ? b.Get32(x, y) : b.Get16(x, y); };
    for (int y = 0; y < 2; ++y) {
      for (int x = 2; x <= 8; ++x) {
        // The same column of the full group (16-bit blends dither by column).
        EXPECT_EQ(at(4 + (x & 3), y), at(x, y))
            << c.depth << " bits, opacity " << c.alpha << ", pixel " << x << "," << y;
        if (c.exact) {
          EXPECT_EQ(c.exact, at(x, y)) << c.depth << " bits, pixel " << x << "," << y;
        }
      }
      EXPECT_EQ(0u, at(0, y));
      EXPECT_EQ(0u, at(11, y));
      EXPECT_NE(0u, at(1, y)) << "half covered";
      EXPECT_NE(at(5, y), at(1, y)) << "half covered";
    }
  }
  // The exact value of a half-covered pixel is kept: four sub-scanlines of
  // 127 >> 2 give 124, blended with the default curve.
  TestBucket b(12, 1, 32);
  CPB_ScannerComplex s;
  ASSERT_TRUE(s.AttachBucket(&b.b));
  s.mColor = 0xffffff;
  Fill(s, {Rect(1.5f, 0, 9.5f, 1)});
  s.UpdateAlphaTable();
  EXPECT_EQ(RefMix(0, 0xffffffffu, s.mAlphaTable[124]), b.Get32(1, 0));
}

TEST(CPB_ScannerComplex, Dithered555FullGroup) {
  TestBucket b(8, 1, 16);
  CPB_ScannerComplex s;
  ASSERT_TRUE(s.AttachBucket(&b.b));
  s.mColor = 0x646464;  // grey 100
  Fill(s, {Rect(-1, 0, 9, 1)});
  const int want[] = {0, 0, 0, 0, 12, 13, 12, 13};
  for (int x = 4; x < 8; ++x) {
    const uint16_t v = b.Get16(x, 0);
    EXPECT_EQ(want[x], (v >> 10) & 31) << x;
    EXPECT_EQ(want[x], (v >> 5) & 31) << x;
    EXPECT_EQ(want[x], v & 31) << x;
  }
}

// A 256-wide ramp whose entry i is i in every channel, mapped so that u and
// v at the destination's pixel centre equal the given values.
struct RampCase {
  int mode;
  float u, v;
  uint32_t entry;
};

TEST(CPB_ScannerComplex, RampsAndTextureLookups) {
  TestBucket ramp(256, 2, 32);
  ramp.Paint([](int x, int y) { return 0xff000000u | (static_cast<uint32_t>(x) * 0x010101u + static_cast<uint32_t>(y)); });
  const RampCase cases[] = {
      {2, 0.5f, 0, 128},  {2, 1.0f, 0, 255},   {2, 2.0f, 0, 255}, {1, 0.5f, 0, 127},
      {1, 1.5f, 0, 255},  {1, -0.5f, 0, 0},    {0, 1.25f, 0, (255 * 16384) >> 16},
      {0, 0.25f, 0, (255 * 16384) >> 16},
  };
  for (const RampCase& c : cases) {
    TestBucket b(8, 1, 32);
    CPB_ScannerComplex s;
    ASSERT_TRUE(s.AttachBucket(&b.b));
    s.SetTexture(&ramp.b);
    s.mFillMode = c.mode;
    // Constant plane: the same (u, v) everywhere.
    CPB_Point3d p0{0, 0, 0}, p1{1, 0, 0}, p2{0, 1, 0};
    CPB_Point3d t{c.u, c.v, 0};
    CPB_Point3d t1 = t, t2 = t;
    s.SetTextureMapping(&p0, &p1, &p2, &t, &t1, &t2);
    Fill(s, {Rect(-1, 0, 9, 1)});
    EXPECT_EQ(c.entry, (b.Get32(4, 0) >> 8) & 0xff) << "mode " << c.mode << " u " << c.u;
  }
}

TEST(CPB_ScannerComplex, EightBitDestinationsAndTextures) {
  TestBucket b(8, 2, 8);
  b.Paint([](int, int) { return 10u; });
  TestBucket tex(4, 4, 32);
  CPB_ScannerComplex s;
  ASSERT_TRUE(s.AttachBucket(&b.b));
  s.mColor = 0xc8;
  s.SetTexture(&tex.b);
  Fill(s, {Rect(0, 0, 8, 2)});
  for (int x = 0; x < 8; ++x) EXPECT_EQ(10, b.Get8(x, 0));
  EXPECT_EQ(s.mCoverage.mWidth, s.mCoverage.mMinGroup) << "coverage still cleared";
  for (int i = 0; i < s.mCoverage.mLineBytes; ++i) ASSERT_EQ(0, s.mCoverage.mLine[i]);
  s.SetTexture(nullptr);
  Fill(s, {Rect(0, 0, 8, 2)});
  EXPECT_EQ(0xc8, b.Get8(4, 1));

  // An 8-bit texture without a palette draws nothing on 32 bits.
  TestBucket d(8, 1, 32);
  TestBucket tex8(2, 2, 8);
  CPB_ScannerComplex t;
  ASSERT_TRUE(t.AttachBucket(&d.b));
  t.SetTexture(&tex8.b);
  Fill(t, {Rect(-1, 0, 9, 1)});
  EXPECT_EQ(0u, d.Get32(5, 0));
  unsigned palette[256];
  for (int i = 0; i < 256; ++i) palette[i] = 0xff0000ffu;
  t.SetColorTable(palette);
  Fill(t, {Rect(-1, 0, 9, 1)});
  EXPECT_EQ(0xff0000ffu, d.Get32(5, 0));
}

TEST(CPB_ScannerComplex, DrawScanLineAAEnds) {
  struct Case {
    int alpha;
  } cases[] = {{256}, {0}, {128}};
  for (const Case& c : cases) {
    TestBucket b(10, 2, 32);
    CPB_ScannerComplex s;
    ASSERT_TRUE(s.AttachBucket(&b.b));
    ASSERT_TRUE(s.BeginPoly(1));
    s.mEdgeX[0] = 6 * 4096 + 2048;
    s.mEdgeX[1] = 2 * 4096 + 2048;
    s.mColor = 0x80ffffff;
    s.mAlpha = c.alpha;
    s.UpdateAlphaTable();
    s.DrawScanLineAA(0, 1, 1);
    EXPECT_EQ(RefMix(0, 0x80ffffff, s.mAlphaTable[127] + 1), b.Get32(2, 1));
    EXPECT_EQ(RefMix(0, 0x80ffffff, s.mAlphaTable[128] + 1), b.Get32(6, 1));
    const uint32_t mid = c.alpha >= 255 ? 0x80ffffffu : c.alpha > 0 ? RefMix(0, 0x80ffffff, c.alpha) : 0u;
    for (int x = 3; x < 6; ++x) EXPECT_EQ(mid, b.Get32(x, 1)) << c.alpha;
    EXPECT_EQ(0u, b.Get32(7, 1));
    EXPECT_EQ(0u, b.Get32(4, 0));
    s.DrawScanLineAA(0, 1, 2);  // outside the destination: refused
    s.DrawScanLineAA(0, 99, 1);
  }
}

// One opaque white span between the edge crossings e0 and e1 (in 4096ths
// of a pixel) drawn straight into the first row of b, at gamma 0.5.
void DrawWhiteSpan(TestBucket& b, CPB_ScannerComplex& s, int e0, int e1) {
  ASSERT_TRUE(s.AttachBucket(&b.b));
  ASSERT_TRUE(s.BeginPoly(1));
  s.SetGamma(0.5f);
  s.mColor = 0xffffffffu;
  s.UpdateAlphaTable();
  s.mEdgeX[0] = e0;
  s.mEdgeX[1] = e1;
  s.DrawScanLineAA(0, 1, 0);
}

TEST(CPB_ScannerComplex, DrawScanLineAAWithinOnePixelBlendsOnce) {
  // Spans whose ends fall in one pixel (x in 1/4096 of a pixel). With the
  // identity gamma a pixel takes the covered part of itself, once: white over
  // black comes out as that part of 255 in each channel, and the pixels
  // beside it stay black.
  struct Case {
    int lo, hi;
    int part;  // covered 256ths of pixel 2; -1: no pixel touched
  } cases[] = {
      {2 * 4096 + 1024, 2 * 4096 + 3072, 128},  // the middle half
      {2 * 4096, 2 * 4096 + 2048, 128},         // from the left boundary
      {2 * 4096 + 1024, 3 * 4096, 192},         // to the right boundary
      {2 * 4096 + 2048, 2 * 4096 + 2048, 0},    // empty, inside the pixel
      {3 * 4096, 3 * 4096, -1},                 // empty, on a boundary
  };
  for (const Case& c : cases) {
    TestBucket b(6, 1, 32);
    CPB_ScannerComplex s;
    ASSERT_NO_FATAL_FAILURE(DrawWhiteSpan(b, s, c.hi, c.lo));
    for (int x = 0; x < 6; ++x) {
      const uint32_t want = x == 2 && c.part >= 0 ? RefMix(0, 0xffffffffu, s.mAlphaTable[c.part] + 1) : 0u;
      EXPECT_EQ(want, b.Get32(x, 0)) << c.lo << ".." << c.hi << " pixel " << x;
    }
    if (c.part > 0) {
      EXPECT_NEAR(255.0 * c.part / 256, b.Get32(2, 0) & 0xff, 2.0) << c.lo << ".." << c.hi;
    }
  }
}

TEST(CPB_ScannerComplex, DrawScanLineAAEndsOnPixelBoundariesCoverWholePixels) {
  // Spans of whole pixels, and one ending a sixteenth of a step past a
  // boundary: every pixel between the ends is drawn whole, the pixel the
  // span barely enters keeps almost all of its old value.
  struct Case {
    int lo, hi;
    int full0, full1;  // pixels drawn whole: [full0, full1)
    int touched;       // pixel entered by less than 1/256, or -1
  } cases[] = {
      {2 * 4096, 5 * 4096, 2, 5, -1},
      {1 * 4096, 2 * 4096 + 4096, 1, 3, -1},
      {2 * 4096, 5 * 4096 + 8, 2, 5, 5},
  };
  for (const Case& c : cases) {
    TestBucket b(8, 1, 32);
    CPB_ScannerComplex s;
    ASSERT_NO_FATAL_FAILURE(DrawWhiteSpan(b, s, c.lo, c.hi));
    for (int x = 0; x < 8; ++x) {
      uint32_t want = x >= c.full0 && x < c.full1 ? 0xffffffffu : 0u;
      if (x == c.touched) want = RefMix(0, 0xffffffffu, s.mAlphaTable[0] + 1);
      EXPECT_EQ(want, b.Get32(x, 0)) << c.lo << ".." << c.hi << " pixel " << x;
    }
  }
}

}  // namespace
