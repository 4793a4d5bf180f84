// The depth pyramid used for occlusion culling.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "TR_Stores.h"

namespace {

TEST(HierarchicalZ, LevelsForTheArea) {
  struct Case {
    int width, height, levels;
  } cases[] = {{48, 48, 7}, {64, 64, 7}, {1, 1, 1}, {65, 3, 8}, {16, 20, 6}};
  for (auto const& c : cases) {
    TR_HierarchicalZBuffer z;
    ASSERT_EQ(z.Init(c.width, c.height), 0);
    EXPECT_EQ(z.levelCount, c.levels) << c.width << "x" << c.height;
    EXPECT_EQ(z.levels[0].width, 1 << (c.levels - 1));
    EXPECT_EQ(z.levels[z.levelCount - 1].width, 1);
  }
  TR_HierarchicalZBuffer empty;
  EXPECT_NE(empty.Init(0, 5), 0);
}

TEST(HierarchicalZ, ClearedPyramid) {
  TR_HierarchicalZBuffer z;
  ASSERT_EQ(z.Init(48, 48), 0);
  ASSERT_EQ(z.levels[0].width, 64);
  EXPECT_EQ(z.levels[0].data[47 * 64 + 47], 1e38f);
  EXPECT_EQ(z.levels[0].data[47 * 64 + 48], 0.0f);
  EXPECT_EQ(z.levels[0].data[48 * 64 + 0], 0.0f);
  // Nothing inside the area is occluded at any depth.
  EXPECT_EQ(z.IsOccluded(0, 47, 0, 47, 1e37f), 0);
  EXPECT_EQ(z.IsOccluded(10, 12, 30, 40, 5.0f), 0);
  // Wholly beyond the area: zero area after clamping.
  EXPECT_EQ(z.IsOccluded(60, 70, 60, 70, 5.0f), 0);
}

TEST(HierarchicalZ, OpaquePlaneOccludesWhatIsBehindIt) {
  TR_HierarchicalZBuffer z;
  ASSERT_EQ(z.Init(48, 48), 0);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) z.SetZDepth(x, y, 5.0f);
  struct Case {
    int y0, y1, x0, x1;
    float depth;
    int occluded;
  } cases[] = {
      {0, 47, 0, 47, 6.0f, 1}, {0, 47, 0, 47, 4.0f, 0}, {3, 9, 20, 33, 6.0f, 1},
      {3, 9, 20, 33, 5.0f, 0},  // equal depth is not behind
      {-5, 100, -5, 100, 6.0f, 1},  // clamped to the area and its zero border
  };
  for (auto const& c : cases)
    EXPECT_EQ(z.IsOccluded(c.y0, c.y1, c.x0, c.x1, c.depth), c.occluded) << c.y0 << " " << c.x0 << " " << c.depth;
  // A farther depth changes nothing.
  z.SetZDepth(10, 10, 7.0f);
  EXPECT_EQ(z.levels[0].data[10 * 64 + 10], 5.0f);
  EXPECT_EQ(z.IsOccluded(10, 11, 10, 11, 6.0f), 1);
  // A nearer fragment lowers one cell only.
  z.SetZDepth(10, 10, 2.0f);
  EXPECT_EQ(z.levels[0].data[10 * 64 + 10], 2.0f);
  EXPECT_EQ(z.IsOccluded(10, 11, 10, 11, 3.0f), 0);
  EXPECT_EQ(z.IsOccluded(10, 11, 10, 11, 6.0f), 1);
  // A rectangle of one row or one column has no area and is not occluded.
  EXPECT_EQ(z.IsOccluded(10, 10, 10, 20, 6.0f), 0);
  z.Clear();
  EXPECT_EQ(z.IsOccluded(0, 47, 0, 47, 6.0f), 0);
}

TEST(HierarchicalZ, PartlyDrawnArea) {
  TR_HierarchicalZBuffer z;
  ASSERT_EQ(z.Init(16, 16), 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) z.SetZDepth(x, y, 1.0f);
  EXPECT_EQ(z.IsOccluded(0, 15, 0, 7, 2.0f), 1);
  EXPECT_EQ(z.IsOccluded(0, 15, 0, 8, 2.0f), 0);
  EXPECT_EQ(z.IsOccluded(4, 6, 2, 5, 2.0f), 1);
}

// Depths of no number are never drawn and never hidden; a whole area at
// one depth hides only what lies strictly behind it, also at depths behind
// the eye; an infinitely near fragment hides all but what is as near.
TEST(HierarchicalZ, HostileDepths) {
  TR_HierarchicalZBuffer z;
  ASSERT_EQ(z.Init(36, 20), 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 36; ++x) z.SetZDepth(x, y, std::nanf(""));
  EXPECT_EQ(z.levels[0].data[0], 1e38f);
  EXPECT_EQ(z.IsOccluded(0, 19, 0, 35, 5.0f), 0);
  for (float depth : {3.0f, -5.0f}) {
    SCOPED_TRACE(depth);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 36; ++x) z.SetZDepth(x, y, depth);
    EXPECT_EQ(z.IsOccluded(0, 19, 0, 35, depth), 0);
    EXPECT_EQ(z.IsOccluded(0, 19, 0, 35, std::nextafter(depth, 1e38f)), 1);
    EXPECT_EQ(z.IsOccluded(0, 19, 0, 35, HUGE_VALF), 1);
    EXPECT_EQ(z.IsOccluded(0, 19, 0, 35, std::nanf("")), 0);
    EXPECT_EQ(z.IsSpanOccluded(std::nanf(""), 19, 0, 35, 1e30f), 0);
  }
  z.SetZDepth(3, 3, -HUGE_VALF);
  EXPECT_EQ(z.IsOccluded(2, 4, 2, 4, -1e30f), 0);
  EXPECT_EQ(z.IsOccluded(3, 4, 3, 4, -1e30f), 0);
  EXPECT_EQ(z.IsOccluded(0, 19, 0, 35, -4.0f), 1);
  // Writes beyond the pyramid change nothing.
  z.SetZDepth(-1, -1, -100.0f);
  z.SetZDepth(INT32_MAX, INT32_MIN, -100.0f);
  EXPECT_EQ(z.IsOccluded(0, 19, 0, 35, -50.0f), 0);
}

// Pyramids of one cell, one row, one column, odd and non-square areas and
// areas just past a power of two, written at random cells (at few depths,
// at one depth everywhere, at many), answer every rectangle, also ones
// reaching past the area, as a loop over its cells does: hidden exactly
// when every cell inside the area lies nearer than the depth asked.
TEST(HierarchicalZ, AnswersAsALoopOverTheCells) {
  const struct {
    int width, height;
  } areas[] = {{1, 1}, {1, 37}, {37, 1}, {33, 17}, {64, 64}, {65, 3}, {70, 69}, {2, 2}};
  std::mt19937 rng(5);
  int hidden = 0;
  for (auto const& area : areas)
    for (int mode = 0; mode < 3; ++mode) {
      const int w = area.width, h = area.height;
      SCOPED_TRACE(testing::Message() << w << " x " << h << ", writes of kind " << mode);
      TR_HierarchicalZBuffer z;
      ASSERT_EQ(z.Init(w, h), 0);
      std::vector<float> cells(size_t(w) * size_t(h), 1e38f);
      const int writes = mode == 1 ? w * h : int(rng() % unsigned(w * h * 2 + 1));
      for (int i = 0; i < writes; ++i) {
        const int x = mode == 1 ? i % w : int(rng() % unsigned(w));
        const int y = mode == 1 ? i / w : int(rng() % unsigned(h));
        const float depth = mode == 0 ? float(rng() % 10) : mode == 1 ? 5.0f : float(rng() % 1000) / 100.0f;
        z.SetZDepth(x, y, depth);
        float& cell = cells[size_t(y) * size_t(w) + size_t(x)];
        cell = std::min(cell, depth);
      }
      int wrong = 0;
      for (int q = 0; q < 400 && wrong < 3; ++q) {
        int x0 = int(rng() % unsigned(w + 4)) - 2, x1 = int(rng() % unsigned(w + 4)) - 2;
        int y0 = int(rng() % unsigned(h + 4)) - 2, y1 = int(rng() % unsigned(h + 4)) - 2;
        if (x0 > x1) std::swap(x0, x1);
        if (y0 > y1) std::swap(y0, y1);
        const float depth = float(rng() % 1100) / 100.0f;
        auto clamp = [](int v, int limit) { return v < 0 ? 0 : v > limit ? limit : v; };
        const int cx0 = clamp(x0, w), cx1 = clamp(x1, w), cy0 = clamp(y0, h), cy1 = clamp(y1, h);
        int want = (cx1 - cx0) * (cy1 - cy0) != 0;
        for (int y = cy0; y <= cy1 && want; ++y)
          for (int x = cx0; x <= cx1 && want; ++x)
            if (x < w && y < h && !(depth > cells[size_t(y) * size_t(w) + size_t(x)])) want = 0;
        hidden += want;
        if (z.IsOccluded(y0, y1, x0, x1, depth) != want && ++wrong <= 3)
          ADD_FAILURE() << "rows " << y0 << ".." << y1 << ", columns " << x0 << ".." << x1 << " at depth " << depth
                        << ": the loop says " << want;
      }
    }
  EXPECT_GT(hidden, 100) << "the rectangles hide something";
}

}  // namespace
