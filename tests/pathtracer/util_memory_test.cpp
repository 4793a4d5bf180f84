// Memory statistics, guarded and aligned allocation, the aligned array, time.

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "util/util_aligned_malloc.h"
#include "util/util_array.h"
#include "util/util_guarded_allocator.h"
#include "util/util_stats.h"
#include "util/util_time.h"
#include "util/util_vector.h"

// Allocation failures are part of what these tests (and the session's,
// in the same program) check: under the address or the thread sanitizer an
// impossible request must fail like the system allocator does instead of
// ending the program.
extern "C" const char* __asan_default_options()
{
	return "allocator_may_return_null=1";
}

extern "C" const char* __tsan_default_options()
{
	return "allocator_may_return_null=1";
}

namespace zav {
namespace {

TEST(PtMemoryTest, StatsKeepUseAndPeak)
{
	Stats stats;
	stats.mem_alloc(100);
	stats.mem_free(100);
	stats.mem_alloc(50);
	EXPECT_EQ(stats.mem_used.load(), 50u);
	EXPECT_EQ(stats.mem_peak.load(), 100u);
}

TEST(PtMemoryTest, GuardedCountersFollowAllocations)
{
	size_t used = util_guarded_get_mem_used();
	util_guarded_mem_alloc(100);
	util_guarded_mem_free(100);
	util_guarded_mem_alloc(50);
	EXPECT_EQ(util_guarded_get_mem_used(), used + 50);
	EXPECT_GE(util_guarded_get_mem_peak(), used + 100);
	util_guarded_mem_free(50);
	EXPECT_EQ(util_guarded_get_mem_used(), used);
}

TEST(PtMemoryTest, PeakUnderConcurrentAllocation)
{
	Stats stats;
	const int rounds = 20000;
	auto worker = [&](size_t size) {
		for (int i = 0; i < rounds; i++) {
			stats.mem_alloc(size);
			stats.mem_free(size);
		}
		stats.mem_alloc(size);
	};
	std::thread a(worker, 3), b(worker, 5);
	a.join();
	b.join();
	EXPECT_EQ(stats.mem_used.load(), 8u);
	EXPECT_GE(stats.mem_peak.load(), 8u);
	EXPECT_LE(stats.mem_peak.load(), 16u);
}

TEST(PtMemoryTest, GuardedVectorCountsItsCapacity)
{
	size_t used = util_guarded_get_mem_used();
	{
		vector<double> v;
		v.reserve(64);
		EXPECT_EQ(util_guarded_get_mem_used(), used + 64 * sizeof(double));
	}
	EXPECT_EQ(util_guarded_get_mem_used(), used);

	/* The block is kept where the compiler cannot see it unused: an
	 * optimiser may leave out an allocation nobody reads and take it as
	 * granted, and then nothing would be refused. */
	GuardedAllocator<char> alloc;
	char* volatile kept = nullptr;
	EXPECT_THROW(kept = alloc.allocate((size_t)1 << 62), std::bad_alloc);
	EXPECT_EQ(kept, nullptr);
	EXPECT_EQ(util_guarded_get_mem_used(), used);
}

TEST(PtMemoryTest, AlignedMallocAndFree)
{
	for (int alignment : {16, 64}) {
		void* p = util_aligned_malloc(100, alignment);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ((uintptr_t)p % alignment, 0u);
		util_aligned_free(p);
	}
	util_aligned_free(nullptr);

	// No bytes and more than any machine holds, on both ways of allocating:
	// the first is freed like any block, the second is refused with null,
	// and an array asked for that much throws without counting a byte.
	for (int alignment : {16, 64}) {
		SCOPED_TRACE(alignment);
		util_aligned_free(util_aligned_malloc(0, alignment));
		void* volatile huge = util_aligned_malloc((size_t)1 << 62, alignment);
		EXPECT_EQ(huge, nullptr);
	}
	const size_t used = util_guarded_get_mem_used();
	array<float> too_large;
	EXPECT_THROW(too_large.resize((size_t)1 << 61), std::bad_alloc);
	EXPECT_EQ(too_large.size(), 0u);
	EXPECT_EQ(util_guarded_get_mem_used(), used);
}

TEST(PtMemoryTest, ArrayResizeKeepsElementsAndCounts)
{
	size_t used = util_guarded_get_mem_used();
	array<int> a;
	a.resize(3);
	for (int i = 0; i < 3; i++) a[i] = i + 1;
	EXPECT_EQ((uintptr_t)a.data() % 16, 0u);
	EXPECT_EQ(util_guarded_get_mem_used(), used + 3 * sizeof(int));

	a.resize(10);
	EXPECT_EQ(a.capacity(), 10u);
	EXPECT_EQ(a[0], 1);
	EXPECT_EQ(a[2], 3);
	a.resize(2);  // shrinking keeps the block
	EXPECT_EQ(a.capacity(), 10u);
	EXPECT_EQ(a.size(), 2u);
	a.reserve(20);
	EXPECT_EQ(a.capacity(), 20u);
	EXPECT_EQ(a[1], 2);

	array<int> b;
	b.steal_data(a);
	EXPECT_EQ(a.data(), nullptr);
	EXPECT_EQ(a.size(), 0u);
	EXPECT_EQ(b.size(), 2u);

	b.resize(0);
	EXPECT_EQ(b.data(), nullptr);
	EXPECT_EQ(util_guarded_get_mem_used(), used);

	array<char> huge;
	EXPECT_THROW(huge.resize((size_t)1 << 62), std::bad_alloc);
	EXPECT_EQ(util_guarded_get_mem_used(), used);

	// Counts whose bytes pass the range (2^62 floats are 2^64 bytes, which
	// wraps to none) fail too, and leave the array as it was.
	array<float> floats;
	floats.resize(4);
	EXPECT_THROW(floats.resize((size_t)1 << 62), std::bad_alloc);
	EXPECT_THROW(floats.reserve(((size_t)1 << 62) + 1), std::bad_alloc);
	EXPECT_EQ(floats.size(), 4u);
	EXPECT_EQ(floats.capacity(), 4u);
	array<double> doubles;
	EXPECT_THROW(doubles.resize(((size_t)1 << 61) + 3), std::bad_alloc);
	EXPECT_EQ(doubles.size(), 0u);
	floats.clear();
	EXPECT_EQ(util_guarded_get_mem_used(), used);
}

TEST(PtTimeTest, SleepWaitsAtLeastTheTimeAndNothingForZero)
{
	double t0 = time_dt();
	time_sleep(0.02);
	double t1 = time_dt();
	EXPECT_GE(t1 - t0, 0.019);
	time_sleep(0);
	time_sleep(-1.5);
	EXPECT_GE(time_dt(), t1);
}

}  // namespace
}  // namespace zav
