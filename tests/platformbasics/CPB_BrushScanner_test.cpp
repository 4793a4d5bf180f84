#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CPB_BrushScanner.h"
#include "PixelTestBucket.h"

namespace {

struct Stamp {
  float x, y, s;
};

std::vector<Stamp> Walk(float x0, float y0, float s0, float x1, float y1, float s1, float spacing) {
  std::vector<Stamp> out;
  CPB_BrushScanner::WalkStroke(x0, y0, s0, x1, y1, s1, spacing,
                               [&](float x, float y, float s) { out.push_back(Stamp{x, y, s}); });
  return out;
}

TEST(CPB_BrushScanner, StrokeWalks) {
  // Zero length: one stamp at the start with the start scale.
  std::vector<Stamp> w = Walk(3, 4, 2, 3, 4, 9, 1);
  ASSERT_EQ(1u, w.size());
  EXPECT_EQ(3.0f, w[0].x);
  EXPECT_EQ(4.0f, w[0].y);
  EXPECT_EQ(2.0f, w[0].s);

  // Right to left: walked from x = 0 with the end's scale and step; the
  // scale grows back toward 1 at x = 10. Steps: 4 (scale 2 x spacing 2),
  // then 4 + (2 - 4) / 10 x 4 = 3.2.
  w = Walk(10, 5, 1, 0, 5, 2, 2);
  ASSERT_GE(w.size(), 3u);
  EXPECT_EQ(0.0f, w[0].x);
  EXPECT_EQ(2.0f, w[0].s);
  EXPECT_FLOAT_EQ(4.0f, w[1].x);
  EXPECT_FLOAT_EQ(1.6f, w[1].s);
  EXPECT_FLOAT_EQ(7.2f, w[2].x);
  for (const Stamp& s : w) {
    EXPECT_LE(s.x, 10.0f) << "never beyond the end";
    EXPECT_EQ(5.0f, s.y);
  }

  // Equal lengths go along y; the minor axis follows at rate 1.
  w = Walk(0, 0, 1, 3, 3, 1, 1);
  ASSERT_EQ(4u, w.size());
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(static_cast<float>(i), w[i].y);
    EXPECT_FLOAT_EQ(static_cast<float>(i), w[i].x);
  }

  // Spacing 0 (or scale 0) gives 0.05-pixel steps; negative spacing acts as
  // its absolute value.
  EXPECT_NEAR(21.0, static_cast<double>(Walk(0, 0, 1, 1, 0, 1, 0).size()), 1.0);
  EXPECT_EQ(Walk(0, 0, 1, 6, 1, 1, 2).size(), Walk(0, 0, 1, 6, 1, 1, -2).size());
  w = Walk(0, 0, 0, 0, 0, 0, 1);
  ASSERT_EQ(1u, w.size());
  EXPECT_FLOAT_EQ(0.01f, w[0].s);

  // No order (NaN) draws nothing; a coordinate too large to move ends.
  EXPECT_TRUE(Walk(0, NAN, 1, 1, 0, 1, 1).empty());
  EXPECT_FALSE(Walk(0, 1e9f, 1, 0, 2e9f, 1, 0).empty());
}

TEST(CPB_BrushScanner, DrawStrokeSetsTheBlitAndStamps) {
  TestBucket brush(2, 2, 32);
  brush.Paint([](int, int) { return 0xffffffffu; });
  struct Case {
    float opacity;
    uint32_t alpha;
  } cases[] = {{-0.5f, 128}, {0, 2}, {1, 256}};
  for (const Case& c : cases) {
    TestBucket dst(12, 12, 32);
    CPB_AffineBlit blit(0);
    blit.mColor = 0x12345678;
    CPB_BrushScanner b;
    b.DrawStroke(&dst.b, &brush.b, &blit, 5, 5, 1, 5, 5, 1, 1, c.opacity);
    EXPECT_EQ(c.alpha, blit.mAlpha);
    EXPECT_EQ(1, blit.mFilter);
    EXPECT_FLOAT_EQ(std::fmax(std::fabs(c.opacity), 0.01f), blit.mOpacity);
    EXPECT_EQ(0x12345678u, blit.mColor) << "the caller's other settings stay";
    // One stamp of the 2 x 2 brush centred on (5, 5).
    EXPECT_NE(0u, dst.Get32(4, 4));
    EXPECT_NE(0u, dst.Get32(5, 5));
    EXPECT_EQ(0u, dst.Get32(7, 5));
    EXPECT_EQ(0u, dst.Get32(2, 2));
  }
  TestBucket dst(12, 12, 32);
  CPB_AffineBlit blit(0);
  CPB_BrushScanner b;
  b.DrawStroke(&dst.b, &brush.b, &blit, 1, 6, 1, 11, 6, 1, 4, 1);
  EXPECT_NE(0u, dst.Get32(1, 6));
  EXPECT_NE(0u, dst.Get32(5, 6));
  EXPECT_NE(0u, dst.Get32(9, 6));
  EXPECT_EQ(0u, dst.Get32(3, 6)) << "stamps 4 pixels apart";
  b.DrawStroke(nullptr, &brush.b, &blit, 0, 0, 1, 1, 1, 1, 1, 1);
}

}  // namespace
