#include "BKdTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace {

// A tree over caller-owned items, released at the end of the test.
struct Tree {
  BKdTree<int> t;
  explicit Tree(long capacity) {
    t.items = static_cast<Item<int>*>(std::malloc((capacity + 1) * sizeof(Item<int>)));
    t.maxCount = capacity;
  }
  ~Tree() { std::free(t.items); }
};

float Dist2(const VERTEX& a, const VERTEX& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// The payloads of the k nearest points closer than radius, sorted.
std::vector<int> BruteForce(const std::vector<VERTEX>& pts, const VERTEX& q, size_t k, float r) {
  std::vector<std::pair<float, int>> c;
  for (size_t i = 0; i < pts.size(); ++i) {
    const float d = Dist2(pts[i], q);
    if (d < r * r) c.push_back({d, static_cast<int>(i)});
  }
  std::sort(c.begin(), c.end());
  if (c.size() > k) c.resize(k);
  std::vector<int> out;
  for (auto& e : c) out.push_back(e.second);
  std::sort(out.begin(), out.end());
  return out;
}

// The squared distances, in double precision and sorted, of the k nearest
// points closer than radius, and of the items a lookup found.
double Dist2D(const VERTEX& a, const VERTEX& b) {
  const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y,
               dz = static_cast<double>(a.z) - b.z;
  return dx * dx + dy * dy + dz * dz;
}
std::vector<double> NearestD(const std::vector<VERTEX>& pts, const VERTEX& q, size_t k, float r) {
  std::vector<double> d;
  for (const VERTEX& p : pts) {
    if (Dist2D(p, q) < static_cast<double>(r) * r) d.push_back(Dist2D(p, q));
  }
  std::sort(d.begin(), d.end());
  if (d.size() > k) d.resize(k);
  return d;
}
std::vector<double> FoundD(const std::vector<VERTEX>& pts, const VERTEX& q, const BArray<int>& got, int base = 0) {
  std::vector<double> d;
  for (long i = 0; i < got.fCount; ++i) d.push_back(Dist2D(pts[static_cast<size_t>(got[i] - base)], q));
  std::sort(d.begin(), d.end());
  return d;
}

// Checks the balanced heap: every item of the left subtree of node i lies at
// or below node i on its axis, every item of the right subtree at or above.
void CheckSubtree(const BKdTree<int>& t, unsigned long node, int axis, float split, bool left) {
  if (node > t.storedCount) return;
  const float c = t.items[node].pos[axis];
  if (left) {
    EXPECT_LE(c, split);
  } else {
    EXPECT_GE(c, split);
  }
  CheckSubtree(t, 2 * node, axis, split, left);
  CheckSubtree(t, 2 * node + 1, axis, split, left);
}

TEST(BKdTree, MatchesBruteForceOnRandomPoints) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> coord(-10.0f, 10.0f);
  const long sizes[] = {1, 2, 3, 4, 5, 7, 10, 33, 100, 1000};
  for (long n : sizes) {
    Tree tree(n);
    std::vector<VERTEX> pts;
    for (long i = 0; i < n; ++i) {
      VERTEX p{coord(rng), coord(rng), coord(rng)};
      pts.push_back(p);
      ASSERT_TRUE(tree.t.Store(p, static_cast<int>(i)));
    }
    tree.t.Balance();
    ASSERT_EQ(tree.t.halfCount, static_cast<unsigned long>(n / 2));

    // Every item is still there once, and the tree is ordered.
    std::vector<int> seen;
    for (long i = 1; i <= n; ++i) seen.push_back(tree.t.items[i].payload);
    std::sort(seen.begin(), seen.end());
    for (long i = 0; i < n; ++i) ASSERT_EQ(seen[i], i);
    for (unsigned long i = 1; i <= tree.t.halfCount; ++i) {
      const int axis = tree.t.items[i].axis;
      CheckSubtree(tree.t, 2 * i, axis, tree.t.items[i].pos[axis], true);
      CheckSubtree(tree.t, 2 * i + 1, axis, tree.t.items[i].pos[axis], false);
    }

    const unsigned long ks[] = {1, 2, 3, 8, 40};
    const float radii[] = {0.5f, 3.0f, 50.0f};
    for (int q = 0; q < 20; ++q) {
      const VERTEX query{coord(rng), coord(rng), coord(rng)};
      for (unsigned long k : ks) {
        for (float r : radii) {
          BArray<int> got;
          BArray<float> d2;
          BArray<VERTEX> pos;
          const bool any = tree.t.Lookup(query, k, r, got, &d2, &pos);
          const std::vector<int> want = BruteForce(pts, query, k, r);
          ASSERT_EQ(any, !want.empty()) << "n=" << n << " k=" << k << " r=" << r;
          ASSERT_EQ(got.fCount, static_cast<long>(want.size()));
          ASSERT_EQ(d2.fCount, got.fCount);
          ASSERT_EQ(pos.fCount, got.fCount);
          std::vector<int> g(got.fItems, got.fItems + got.fCount);
          for (long i = 0; i < got.fCount; ++i) {
            const VERTEX& p = pts[got[i]];
            EXPECT_FLOAT_EQ(d2[i], Dist2(p, query));
            EXPECT_EQ(pos[i].x, p.x);
            EXPECT_EQ(pos[i].y, p.y);
            EXPECT_EQ(pos[i].z, p.z);
          }
          std::sort(g.begin(), g.end());
          ASSERT_EQ(g, want) << "n=" << n << " k=" << k << " r=" << r;
        }
      }
    }
  }
}

// Points spread over a scale far from 1: the squares of their distances
// overflow or underflow single precision. The k nearest within a radius
// are still those a double-precision loop over every point finds. Two
// point sets under one tree each, so a mix-up shows.
TEST(BKdTree, MatchesBruteForceFarFromUnitScale) {
  const double scales[] = {1e30, 1e25, 1e20, 1e-20, 1e-25, 1e-30};
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> coord(-1.0, 1.0);
  for (double scale : scales) {
    for (int set = 0; set < 2; ++set) {
      const long n = set == 0 ? 50 : 333;
      Tree tree(n);
      std::vector<VERTEX> pts;
      for (long i = 0; i < n; ++i) {
        const VERTEX p{static_cast<float>(coord(rng) * scale), static_cast<float>(coord(rng) * scale),
                       static_cast<float>(coord(rng) * scale)};
        pts.push_back(p);
        ASSERT_TRUE(tree.t.Store(p, static_cast<int>(i) + 1000 * set));
      }
      tree.t.Balance();
      for (int q = 0; q < 20; ++q) {
        const VERTEX query{static_cast<float>(coord(rng) * scale), static_cast<float>(coord(rng) * scale),
                           static_cast<float>(coord(rng) * scale)};
        for (unsigned long k : {1ul, 3ul}) {
          for (double r : {0.5, 10.0}) {
            SCOPED_TRACE(::testing::Message() << "scale " << scale << " set " << set << " k " << k << " r " << r);
            const float radius = static_cast<float>(r * scale);
            const std::vector<double> want = NearestD(pts, query, k, radius);
            BArray<int> got;
            EXPECT_EQ(tree.t.Lookup(query, k, radius, got, nullptr, nullptr), !want.empty());
            for (long i = 0; i < got.fCount; ++i) ASSERT_EQ(got[i] / 1000, set);
            EXPECT_EQ(FoundD(pts, query, got, 1000 * set), want);
          }
        }
      }
    }
  }
}

// Layouts that leave the balancing nothing to split on one or more axes:
// every point at one place, points in order along a line, a grid on a
// plane stored row by row. Queries on, beside and far outside the points
// find what a loop over every point finds.
TEST(BKdTree, MatchesBruteForceOnFlatLayouts) {
  const long n = 4000;
  for (int layout = 0; layout < 3; ++layout) {
    SCOPED_TRACE(layout);
    Tree tree(n);
    std::vector<VERTEX> pts;
    for (long i = 0; i < n; ++i) {
      const float f = static_cast<float>(i);
      const VERTEX p = layout == 0   ? VERTEX{2, -3, 5}
                       : layout == 1 ? VERTEX{0.5f * f, 0.25f * f, 0}
                                     : VERTEX{static_cast<float>(i % 50), static_cast<float>(i / 50), 1};
      pts.push_back(p);
      ASSERT_TRUE(tree.t.Store(p, static_cast<int>(i)));
    }
    tree.t.Balance();
    const VERTEX queries[] = {{2, -3, 5}, {100, 50, 0}, {24.5f, 40.5f, 1}, {3, 7, 2}, {-1e6f, 2e6f, 3}};
    for (const VERTEX& q : queries) {
      for (unsigned long k : {1ul, 5ul, 40ul}) {
        for (float r : {1.0f, 30.0f, 1e7f}) {
          // Points at equal distances may be kept in either order, so the
          // distances of the items found are compared, not their names.
          BArray<int> got;
          const std::vector<double> want = NearestD(pts, q, k, r);
          EXPECT_EQ(tree.t.Lookup(q, k, r, got, nullptr, nullptr), !want.empty());
          EXPECT_EQ(FoundD(pts, q, got), want) << q.x << " " << k << " " << r;
        }
      }
    }
  }
}

TEST(BKdTree, SingleItem) {
  Tree tree(1);
  tree.t.Store(VERTEX{1, 2, 3}, 42);
  tree.t.Balance();
  EXPECT_EQ(tree.t.halfCount, 0u);
  BArray<int> got;
  EXPECT_TRUE(tree.t.Lookup(VERTEX{1, 2, 3.5f}, 4, 1.0f, got, nullptr, nullptr));
  ASSERT_EQ(got.fCount, 1);
  EXPECT_EQ(got[0], 42);
  EXPECT_FALSE(tree.t.Lookup(VERTEX{1, 2, 4.5f}, 4, 1.0f, got, nullptr, nullptr));
  EXPECT_EQ(got.fCount, 1);
}

// Ten points on the x axis at 1 … 10; a search from 0 with room for three.
class TenOnALine : public ::testing::Test {
 protected:
  TenOnALine() : tree(10) {
    for (int i = 1; i <= 10; ++i) tree.t.Store(VERTEX{static_cast<float>(i), 0, 0}, i);
    tree.t.Balance();
  }
  Tree tree;
};

TEST_F(TenOnALine, KeepsTheThreeNearestInHeapOrder) {
  BArray<int> got;
  got.Append(-7);  // earlier contents stay
  BArray<float> d2;
  EXPECT_TRUE(tree.t.Lookup(VERTEX{0, 0, 0}, 3, 100.0f, got, &d2, nullptr));
  ASSERT_EQ(got.fCount, 4);
  EXPECT_EQ(got[0], -7);
  std::vector<int> g(got.fItems + 1, got.fItems + 4);
  std::sort(g.begin(), g.end());
  EXPECT_EQ(g, (std::vector<int>{1, 2, 3}));
  // All ten were candidates, so the kept ones form a max-heap: the farthest
  // comes first.
  EXPECT_EQ(got[1], 3);
  EXPECT_FLOAT_EQ(d2[0], 9.0f);
  EXPECT_LE(d2[1], d2[0]);
  EXPECT_LE(d2[2], d2[0]);
}

TEST_F(TenOnALine, RadiusWithoutItemsAppendsNothing) {
  BArray<int> got;
  BArray<float> d2;
  BArray<VERTEX> pos;
  EXPECT_FALSE(tree.t.Lookup(VERTEX{0, 0, 0}, 3, 1.0f, got, &d2, &pos));  // 1 is not below 1
  EXPECT_EQ(got.fCount, 0);
  EXPECT_EQ(d2.fCount, 0);
  EXPECT_EQ(pos.fCount, 0);
}

TEST_F(TenOnALine, NoRoomForResultsFindsNothing) {
  BArray<int> got;
  EXPECT_FALSE(tree.t.Lookup(VERTEX{1, 0, 0}, 0, 100.0f, got, nullptr, nullptr));
  EXPECT_EQ(got.fCount, 0);
}

// Nothing lies closer than a radius of 0, a negative radius or one that is
// not a number, not even the point at the search position itself; the
// caller's arrays are left as they were.
TEST_F(TenOnALine, RadiusNotAboveZeroFindsNothing) {
  const float radii[] = {0.0f, -0.0f, -1.5f, -100.0f, -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
  for (float r : radii) {
    SCOPED_TRACE(r);
    BArray<int> got;
    got.Append(-7);
    BArray<float> d2;
    BArray<VERTEX> pos;
    EXPECT_FALSE(tree.t.Lookup(VERTEX{3, 0, 0}, 3, r, got, &d2, &pos));
    EXPECT_EQ(got.fCount, 1);
    EXPECT_EQ(d2.fCount, 0);
    EXPECT_EQ(pos.fCount, 0);
  }
  // The same search with the radius's size finds the items within it.
  BArray<int> got;
  EXPECT_TRUE(tree.t.Lookup(VERTEX{3, 0, 0}, 3, 1.5f, got, nullptr, nullptr));
  std::vector<int> g(got.fItems, got.fItems + got.fCount);
  std::sort(g.begin(), g.end());
  EXPECT_EQ(g, (std::vector<int>{2, 3, 4}));
}

// A maximum past the stored count, up to the largest value as "no limit",
// finds every item within the radius.
TEST_F(TenOnALine, AMaximumPastTheItemsFindsThemAll) {
  for (unsigned long maxCount : {10ul, 11ul, 1000000000000ul, std::numeric_limits<unsigned long>::max()}) {
    SCOPED_TRACE(maxCount);
    BArray<int> got;
    BArray<float> d2;
    EXPECT_TRUE(tree.t.Lookup(VERTEX{0, 0, 0}, maxCount, 7.5f, got, &d2, nullptr));
    std::vector<int> g(got.fItems, got.fItems + got.fCount);
    std::sort(g.begin(), g.end());
    EXPECT_EQ(g, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(d2.fCount, 7);
  }
}

// A candidate closer than the farthest kept item but farther than the other
// two replaces exactly that farthest item.
TEST(BKdTree, CloserCandidateReplacesTheFarthest) {
  // Distances from the origin: 1, 2, 10 and then 5 among far-away points.
  const VERTEX pts[] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 10}, {5, 0, 0}, {90, 0, 0}, {0, 90, 0}};
  Tree tree(6);
  for (int i = 0; i < 6; ++i) tree.t.Store(pts[i], i);
  tree.t.Balance();
  BArray<int> got;
  EXPECT_TRUE(tree.t.Lookup(VERTEX{0, 0, 0}, 3, 20.0f, got, nullptr, nullptr));
  std::vector<int> g(got.fItems, got.fItems + got.fCount);
  std::sort(g.begin(), g.end());
  EXPECT_EQ(g, (std::vector<int>{0, 1, 3}));
}

TEST(BKdTree, EmptyTrees) {
  BArray<int> got;
  BKdTree<int> none;  // no item array at all
  none.Balance();
  EXPECT_FALSE(none.Store(VERTEX{0, 0, 0}, 1));
  EXPECT_FALSE(none.Lookup(VERTEX{0, 0, 0}, 1, 10.0f, got, nullptr, nullptr));

  Tree empty(4);  // allocated, nothing stored
  empty.t.Balance();
  EXPECT_EQ(empty.t.halfCount, 0u);
  EXPECT_FALSE(empty.t.Lookup(VERTEX{0, 0, 0}, 1, 10.0f, got, nullptr, nullptr));
  EXPECT_EQ(got.fCount, 0);
}

TEST(BKdTree, StoreStopsAtCapacityAndWidensTheBox) {
  Tree tree(2);
  EXPECT_EQ(tree.t.bboxMin[0], 1e8f);
  EXPECT_EQ(tree.t.bboxMax[0], -1e8f);
  EXPECT_TRUE(tree.t.Store(VERTEX{1, -2, 3}, 0));
  EXPECT_TRUE(tree.t.Store(VERTEX{-1, 2, 0}, 1));
  EXPECT_FALSE(tree.t.Store(VERTEX{50, 50, 50}, 2));
  EXPECT_EQ(tree.t.storedCount, 2u);
  EXPECT_EQ(tree.t.bboxMin[0], -1.0f);
  EXPECT_EQ(tree.t.bboxMin[1], -2.0f);
  EXPECT_EQ(tree.t.bboxMin[2], 0.0f);
  EXPECT_EQ(tree.t.bboxMax[0], 1.0f);
  EXPECT_EQ(tree.t.bboxMax[1], 2.0f);
  EXPECT_EQ(tree.t.bboxMax[2], 3.0f);
}

// Many equal coordinates must not upset the partition.
TEST(BKdTree, CoincidentPoints) {
  Tree tree(50);
  for (int i = 0; i < 50; ++i) tree.t.Store(VERTEX{1.0f, static_cast<float>(i % 2), 0}, i);
  tree.t.Balance();
  BArray<int> got;
  EXPECT_TRUE(tree.t.Lookup(VERTEX{1, 0, 0}, 30, 0.5f, got, nullptr, nullptr));
  EXPECT_EQ(got.fCount, 25);
  for (long i = 0; i < got.fCount; ++i) EXPECT_EQ(got[i] % 2, 0);
}

// A point with a coordinate that is not a number lies within no radius of
// anything; mixed in with ordinary points it must not hide any of them
// from a search (a mesh with one broken vertex still finds the others).
TEST(BKdTree, PointsThatAreNotNumbersHideNoOtherPoint) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> coord(0.0f, 4.0f);
  const long sizes[] = {3, 10, 60, 200};
  for (long n : sizes) {
    Tree tree(n);
    std::vector<VERTEX> pts;
    long broken = 0;
    for (long i = 0; i < n; ++i) {
      VERTEX p{coord(rng), coord(rng), coord(rng)};
      // Every fifth point has one coordinate (a different one in turn)
      // that is not a number.
      if (i % 5 == 1) {
        (i % 3 == 0 ? p.x : i % 3 == 1 ? p.y : p.z) = nan;
        ++broken;
      }
      pts.push_back(p);
      tree.t.Store(p, static_cast<int>(i));
    }
    tree.t.Balance();
    ASSERT_GT(broken, 0);
    for (int q = 0; q < 30; ++q) {
      const VERTEX query{coord(rng), coord(rng), coord(rng)};
      for (unsigned long k : {1ul, 5ul, 40ul}) {
        BArray<int> got;
        tree.t.Lookup(query, k, 1.5f, got, nullptr, nullptr);
        std::vector<int> g(got.fItems, got.fItems + got.fCount);
        std::sort(g.begin(), g.end());
        ASSERT_EQ(g, BruteForce(pts, query, k, 1.5f)) << "n=" << n << " k=" << k << " query " << q;
      }
    }
  }
}

}  // namespace
