/*
 * Checks helpers that split a span of items into ranges, run a callback on them from several
 * threads, and clear memory the same way. The tests record what each callback was given, then
 * verify after the call that the ranges are not empty, join without gaps and visit each item once.
 * Reading those records without a lock relies on the helpers returning only when their work is
 * finished.
 */
#include "BParallelRanges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <cstdint>
#include <mutex>
#include <vector>

namespace {

struct Call {
  int range;
  long first, end;
};

// Sizes around twice the minimum show when splitting starts: 19 items at 10 a thread must stay in
// one range. A minimum of 0 counts as 1.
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
      // The ranges do not overlap, so threads count in different elements without a lock. The list
      // of calls is shared and needs one.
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
    // Calls arrive in any order, so they are sorted by range number. The -1 stays where a number
    // was not reported and fails the check below.
    std::vector<Call> byRange(static_cast<size_t>(ranges), Call{-1, 0, 0});
    for (const Call& k : calls) byRange[static_cast<size_t>(k.range)] = k;
    long next = 0;
    for (int r = 0; r < ranges; ++r) {
      EXPECT_EQ(r, byRange[static_cast<size_t>(r)].range);
      // A range must begin where the one before it ended, which rules out both gaps and overlaps.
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
    // Leaves 32 marked bytes on each side of the span, so a write beside it shows. For a size of 0
    // the whole block must keep its marks.
    std::vector<unsigned char> block(n + 64, 0xAB);
    BZeroInParallel(block.data() + 32, n);
    for (size_t i = 0; i < block.size(); ++i) {
      const bool inside = i >= 32 && i < 32 + n;
      ASSERT_EQ(inside ? 0 : 0xAB, block[i]) << i;
    }
  }
}

TEST(ParallelRanges, RangesCoverEveryPlaceOnceInTheirOrder) {
  struct Case {
    size_t count, ranges;
    int threads;
  } const cases[] = {
      {0, 4, 4},     // nothing to do
      {5, 8, 3},     // more ranges than places: one place each
      {1000, 7, 4},  // ranges of unequal sizes
      {1000, 1, 1},  // the caller's thread alone
      {100000, 64, 16},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " places in " << c.ranges << " ranges on " << c.threads);
    std::vector<int> visits(c.count, 0);
    // No range is empty, so there are at most as many as places: 5 places in 8 ranges give 5
    // calls, and 0 places give none.
    const size_t made = std::min(c.ranges, c.count);
    std::vector<size_t> begins(made, SIZE_MAX), ends(made, SIZE_MAX);
    // This callback takes begin, end and range number, while the one for BForEachRange takes the
    // range number first. Each call writes its own elements, so no lock is needed.
    BForEachRangeOn(c.count, c.ranges, c.threads, [&](size_t begin, size_t end, size_t range) {
      begins[range] = begin;
      ends[range] = end;
      for (size_t i = begin; i < end; ++i) ++visits[i];
    });
    for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(visits[i], 1) << "place " << i;
    for (size_t r = 0; r < made; ++r) {
      EXPECT_LT(begins[r], ends[r]) << "range " << r;
      EXPECT_EQ(begins[r], r == 0 ? 0 : ends[r - 1]) << "range " << r;
    }
    if (made > 0) {
      EXPECT_EQ(ends[made - 1], c.count);
    }
  }
}

// An exception that leaves a thread's function ends the program, so it must be caught there and
// thrown again in the caller. The other threads must have stopped first, because the callback
// refers to this test's local vector. With 64 places in 64 ranges each range holds one place, so
// range 5 marks visits[5] before it throws.
TEST(ParallelRanges, ARangesFailureReachesTheCallerOnceAllThreadsStopped) {
  std::vector<int> visits(64, 0);
  EXPECT_THROW(BForEachRangeOn(64, 64, 8,
                                 [&](size_t begin, size_t, size_t range) {
                                   visits[begin] = 1;
                                   if (range == 5) throw std::runtime_error("range 5");
                                 }),
               std::runtime_error);
  EXPECT_EQ(visits[5], 1);
}

}  // namespace
