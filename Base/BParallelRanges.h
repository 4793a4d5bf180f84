#pragma once

#include <cstddef>
#include <functional>

// The most ranges (and threads) BForEachRange uses.
const int kBMaxRanges = 8;

// Runs work(range, first, end) over consecutive ranges covering [0, count),
// range 0, 1, ... in the order of the items, on up to
// eight threads (never more than the processor has, nor one per fewer than
// minPerThread items), the caller's thread taking the first range; returns
// when every range is done. A range whose thread cannot be started runs on
// the caller's thread. The ranges must be independent of each other and work
// must not throw. Fewer than 2 * minPerThread items run on the caller's
// thread alone.
void BForEachRange(long count, long minPerThread, const std::function<void(int range, long first, long end)>& work);

// The number of ranges BForEachRange splits count items into.
int BRangeCount(long count, long minPerThread);

// Writes zeros over [p, p + bytes) in ranges of at least a megabyte, on
// several threads for a big span: memory fresh from the system is taken in
// by the threads at the same time instead of one page after another by
// whoever fills it later.
void BZeroInParallel(void* p, size_t bytes);
