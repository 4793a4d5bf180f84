#include "BParallelRanges.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

struct Call {
  int range;
  long first, end;
};

TEST(ParallelRanges, RangesCoverEveryItemOnceInOrder) {
  const struct {
    long count, minPerThread;
  } cases[] = {{0, 10}, {1, 10}, {19, 10}, {20, 10}, {21, 10}, {1000, 1}, {1000003, 65536}, {7, 0}, {65536 * 20 + 7, 65536}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " items, " << c.minPerThread << " a thread");
    std::mutex lock;
    std::vector<Call> calls;
    std::vector<int> seen(static_cast<size_t>(c.count), 0);
    BForEachRange(c.count, c.minPerThread, [&](int range, long first, long end) {
      for (long i = first; i < end; ++i) ++seen[static_cast<size_t>(i)];
      std::lock_guard<std::mutex> hold(lock);
      calls.push_back({range, first, end});
    });
    for (long i = 0; i < c.count; ++i) ASSERT_EQ(1, seen[static_cast<size_t>(i)]) << i;
    if (c.count == 0) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    const int ranges = BRangeCount(c.count, c.minPerThread);
    ASSERT_EQ(static_cast<size_t>(ranges), calls.size());
    EXPECT_LE(ranges, kBMaxRanges);
    if (c.count < 2 * (c.minPerThread < 1 ? 1 : c.minPerThread)) {
      EXPECT_EQ(1, ranges);
    }
    std::vector<Call> byRange(static_cast<size_t>(ranges), Call{-1, 0, 0});
    for (const Call& k : calls) byRange[static_cast<size_t>(k.range)] = k;
    long next = 0;
    for (int r = 0; r < ranges; ++r) {
      EXPECT_EQ(r, byRange[static_cast<size_t>(r)].range);
      EXPECT_EQ(next, byRange[static_cast<size_t>(r)].first) << r;
      EXPECT_LT(byRange[static_cast<size_t>(r)].first, byRange[static_cast<size_t>(r)].end) << r;
      next = byRange[static_cast<size_t>(r)].end;
    }
    EXPECT_EQ(c.count, next);
  }
}

TEST(ParallelRanges, ZeroingClearsTheSpanAndNothingBeside) {
  const size_t kMiB = size_t(1) << 20;
  const size_t sizes[] = {0, 1, kMiB - 1, kMiB, kMiB + 1, 9 * kMiB + 3};
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    std::vector<unsigned char> block(n + 64, 0xAB);
    BZeroInParallel(block.data() + 32, n);
    for (size_t i = 0; i < block.size(); ++i) {
      const bool inside = i >= 32 && i < 32 + n;
      ASSERT_EQ(inside ? 0 : 0xAB, block[i]) << i;
    }
  }
}

}  // namespace
