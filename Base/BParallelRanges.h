#pragma once

#include <cstddef>
#include <functional>

// Cuts [0, count) into `ranges` consecutive ranges (at most count) and calls
// fn(begin, end, range) once for each, on up to `threads` threads, the
// caller's among them, each thread taking the next range as it comes free;
// returns when every call is done. Ranges are numbered in order, so that
// outputs kept per range join in the order a single loop would give, and a
// count cut into the same number of ranges is always cut alike. A thread
// that cannot be started leaves its ranges to the others. An exception
// thrown by a call (the first one) is thrown again here once every thread
// has stopped; ranges not begun by then are not run.
void BForEachRangeOn(size_t count, size_t ranges, int threads,
                     const std::function<void(size_t begin, size_t end, size_t range)>& fn);

// The most ranges (and threads) BForEachRange uses.
const int kBMaxRanges = 8;

// Runs work(range, first, end) over consecutive ranges covering [0, count),
// range 0, 1, ... in the order of the items, one range a thread on up to
// eight threads (never more than the processor has, nor one per fewer than
// minPerThread items); returns when every range is done. A range whose
// thread cannot be started runs on another. The ranges must be independent
// of each other and work must not throw. Fewer than 2 * minPerThread items run on the caller's
// thread alone.
void BForEachRange(long count, long minPerThread, const std::function<void(int range, long first, long end)>& work);

// The number of ranges BForEachRange splits count items into.
int BRangeCount(long count, long minPerThread);

// Writes zeros over [p, p + bytes) in ranges of at least a megabyte, on
// several threads for a big span: memory fresh from the system is taken in
// by the threads at the same time instead of one page after another by
// whoever fills it later.
void BZeroInParallel(void* p, size_t bytes);
