// The progress record.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "util/util_progress.h"

namespace zav {
namespace {

TEST(PtProgressTest, NewRecord)
{
	Progress p;
	string status, substatus;
	p.get_status(status, substatus);
	EXPECT_EQ(status, "Initializing");
	EXPECT_EQ(substatus, "");
	EXPECT_FALSE(p.get_cancel());
	EXPECT_FALSE(p.get_error());
	EXPECT_EQ(p.get_sample(), 0);
}

TEST(PtProgressTest, ErrorIsAlsoACancel)
{
	Progress p;
	p.set_error("Out of memory");
	EXPECT_TRUE(p.get_cancel());
	EXPECT_TRUE(p.get_error());
	EXPECT_EQ(p.get_error_message(), "Out of memory");
	EXPECT_EQ(p.get_cancel_message(), "Out of memory");

	Progress q;
	q.set_cancel("Cancelled by user");
	EXPECT_TRUE(q.get_cancel());
	EXPECT_FALSE(q.get_error());
	EXPECT_EQ(q.get_cancel_message(), "Cancelled by user");
	EXPECT_EQ(q.get_error_message(), "");
}

TEST(PtProgressTest, CancelCallbackRunsUntilCancelled)
{
	Progress p;
	EXPECT_FALSE(p.get_cancel());  // no callback: just the flag

	int calls = 0;
	bool want_cancel = false;
	p.set_cancel_callback([&] {
		calls++;
		if (want_cancel) p.set_cancel("stop");
	});
	EXPECT_FALSE(p.get_cancel());
	EXPECT_EQ(calls, 1);
	want_cancel = true;
	EXPECT_TRUE(p.get_cancel());
	EXPECT_EQ(calls, 2);
	EXPECT_TRUE(p.get_cancel());
	EXPECT_TRUE(p.get_cancel());
	EXPECT_EQ(calls, 2);
}

TEST(PtProgressTest, StatusUpdatesCallTheUpdateCallback)
{
	Progress p;
	p.set_status("Loading", "Kernels");  // no callback: texts and times only
	string status, substatus;
	p.get_status(status, substatus);
	EXPECT_EQ(status, "Loading");
	EXPECT_EQ(substatus, "Kernels");

	int updates = 0;
	p.set_update_callback([&] { updates++; });
	p.set_substatus("BVH");
	p.get_status(status, substatus);
	EXPECT_EQ(status, "Loading");
	EXPECT_EQ(substatus, "BVH");
	p.increment_sample_update();
	p.set_update();
	p.set_cancel("x");  // cancels do not update
	p.set_error("y");
	p.increment_sample();
	EXPECT_EQ(updates, 3);
	EXPECT_EQ(p.get_sample(), 2);
	p.reset_sample();
	EXPECT_EQ(p.get_sample(), 0);
}

// A record whose count starts where a long render has brought it: counting
// there one by one would take minutes.
class ProgressPartWay : public Progress {
public:
	explicit ProgressPartWay(long long samples) { sample = samples; }
};

// The count of tile-samples of a large frame with an unbounded sample count
// passes what 32 bits hold: it goes on counting instead of turning negative
// or starting again from nought.
TEST(PtProgressTest, SampleCountGoesOnPastThirtyTwoBits)
{
	const long long starts[] = {INT_MAX - 1LL, UINT_MAX - 1LL, 3LL * UINT_MAX};
	for (long long start : starts) {
		ProgressPartWay p(start);
		EXPECT_EQ(p.get_sample(), start);
		for (int i = 0; i < 3; i++) p.increment_sample();
		p.increment_sample_update();
		EXPECT_EQ(p.get_sample(), start + 4) << "from " << start;
		p.reset_sample();
		EXPECT_EQ(p.get_sample(), 0);
	}
}

TEST(PtProgressTest, TimesAndTiles)
{
	Progress p;
	p.set_start_time(time_dt() - 10.0);
	p.set_render_start_time(time_dt() - 4.0);
	p.set_tile(7, 0.25);
	int tile;
	double total, render, tile_time;
	p.get_tile(tile, total, render, tile_time);
	EXPECT_EQ(tile, 7);
	EXPECT_GE(total, 10.0);
	EXPECT_GE(render, 4.0);
	EXPECT_LT(render, total);
	EXPECT_EQ(tile_time, 0.25);
}

TEST(PtProgressTest, ConcurrentUpdatesNeverOverlapTheCallback)
{
	Progress p;
	std::atomic<int> inside(0), overlaps(0), calls(0);
	p.set_update_callback([&] {
		if (inside.fetch_add(1) != 0) overlaps++;
		calls++;
		inside--;
	});
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++) {
		threads.emplace_back([&] {
			for (int i = 0; i < 500; i++) p.increment_sample_update();
		});
	}
	for (auto& t : threads) t.join();
	EXPECT_EQ(p.get_sample(), 2000);
	EXPECT_EQ(calls.load(), 2000);
	EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
}  // namespace zav
