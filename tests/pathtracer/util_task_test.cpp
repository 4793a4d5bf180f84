// The shared worker pool, task pools and dedicated pools. No test depends on
// timing: tasks that must be running or waiting are held at gates.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "util/util_progress.h"
#include "util/util_task.h"

namespace zav {
namespace {

// A gate that tasks wait at until the test opens it, counting arrivals.
class Gate {
public:
	void Pass()
	{
		std::unique_lock<std::mutex> lock(m_);
		arrived_++;
		cv_.notify_all();
		cv_.wait(lock, [this] { return open_; });
	}
	void WaitArrived(int n)
	{
		std::unique_lock<std::mutex> lock(m_);
		cv_.wait(lock, [&] { return arrived_ >= n; });
	}
	void Open()
	{
		std::lock_guard<std::mutex> lock(m_);
		open_ = true;
		cv_.notify_all();
	}

private:
	std::mutex m_;
	std::condition_variable cv_;
	int arrived_ = 0;
	bool open_ = false;
};

/* Every worker the scheduler runs held busy (another user in the process may
 * have started it with more than three), so only a waiter runs a pool's
 * tasks; they are let go however the test leaves its scope. */
class AllWorkersHeld {
public:
	AllWorkersHeld()
	{
		const int workers = TaskScheduler::num_threads();
		for (int i = 0; i < workers; i++) blocker_.push([this](int) { gate_.Pass(); });
		gate_.WaitArrived(workers);
	}
	~AllWorkersHeld()
	{
		gate_.Open();
		blocker_.wait_work();
	}

private:
	Gate gate_;
	TaskPool blocker_;
};

// A task that counts its own deletion, so a test can see that a queued task
// was dropped.
class CountedTask : public Task {
public:
	CountedTask(std::atomic<int>& ran, std::atomic<int>& deleted) : deleted_(deleted)
	{
		run = [&ran](int) { ran++; };
	}
	~CountedTask() override { deleted_++; }

private:
	std::atomic<int>& deleted_;
};

void WaitFor(const std::atomic<int>& value, int n)
{
	while (value.load() < n) std::this_thread::yield();
}

// Every test holds one scheduler user for its duration.
class PtTaskTest : public testing::Test {
protected:
	void SetUp() override { TaskScheduler::init(3); }
	void TearDown() override { TaskScheduler::exit(); }
};

TEST_F(PtTaskTest, WaitOnEmptyPoolReturnsAtOnce)
{
	TaskPool pool;
	TaskPool::Summary summary;
	pool.wait_work(&summary);
	EXPECT_EQ(summary.num_tasks_handled, 0);
}

TEST_F(PtTaskTest, AllTasksRunOnWorkersAndTheWaiter)
{
	TaskPool pool;
	std::atomic<int> count(0);
	std::mutex ids_mutex;
	std::set<int> ids;
	for (int i = 0; i < 2000; i++) {
		pool.push([&](int thread_id) {
			count++;
			std::lock_guard<std::mutex> lock(ids_mutex);
			ids.insert(thread_id);
		});
	}
	TaskPool::Summary summary;
	pool.wait_work(&summary);
	EXPECT_EQ(count.load(), 2000);
	EXPECT_EQ(summary.num_tasks_handled, 2000);
	EXPECT_GE(summary.time_total, 0.0);
	for (int id : ids) {
		EXPECT_GE(id, 0);
		EXPECT_LE(id, 3);
	}

	// The summary covers the pool's whole life.
	pool.push([&](int) { count++; });
	pool.wait_work(&summary);
	EXPECT_EQ(summary.num_tasks_handled, 2001);
}

TEST_F(PtTaskTest, WaiterSleepsUntilRunningTasksFinish)
{
	TaskPool pool;
	Gate gate;
	std::atomic<int> finished(0);
	for (int i = 0; i < 3; i++) {
		pool.push([&](int) {
			gate.Pass();
			finished++;
		});
	}
	gate.WaitArrived(3);  // all three taken by the three workers
	std::atomic<bool> waited(false);
	std::thread waiter([&] {
		pool.wait_work();
		waited = true;
	});
	EXPECT_FALSE(waited.load());
	gate.Open();
	waiter.join();
	EXPECT_TRUE(waited.load());
	EXPECT_EQ(finished.load(), 3);
}

TEST_F(PtTaskTest, PushFrontGoesAheadOfQueuedTasks)
{
	AllWorkersHeld held;
	TaskPool pool;
	std::vector<int> order;
	pool.push([&](int) { order.push_back(1); });
	pool.push([&](int) { order.push_back(2); });
	pool.push([&](int) { order.push_back(3); }, true);
	pool.wait_work();  // the waiter runs them in queue order
	EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
}

// The scheduler's count of back pushes that go to one queue in a row.
struct SchedulerRuns : TaskScheduler {
	using TaskScheduler::push_run;
};

TEST_F(PtTaskTest, WaiterRunsItsTasksInPushOrder)
{
	/* Back pushes go to the queues in runs, from a queue chosen by the
	 * pool's address, so a pool's tasks may lie in two queues; the waiter
	 * must still find them in push order, the front pushes first and newest
	 * first. Many pools live at once, so their addresses start their runs at
	 * many places in a queue's run, its last push among them. */
	AllWorkersHeld held;

	struct Case {
		const char* name;
		int back;
		int front;
	};
	const int spanning = (int)SchedulerRuns::push_run + 1;
	const Case cases[] = {
	    {"two back, one front", 2, 1},
	    {"back over two queues", spanning, 0},
	    {"back over two queues, one front", spanning, 1},
	    {"back over two queues, three front", spanning, 3},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<std::unique_ptr<TaskPool>> pools;
		for (int p = 0; p < 64; p++) pools.emplace_back(new TaskPool);
		std::vector<int> expected;
		for (int i = c.front; i >= 1; i--) expected.push_back(-i);
		for (int i = 1; i <= c.back; i++) expected.push_back(i);
		int out_of_order = 0;
		std::vector<int> first_wrong;
		for (std::unique_ptr<TaskPool>& pool : pools) {
			std::vector<int> order;
			for (int i = 1; i <= c.back; i++) pool->push([&order, i](int) { order.push_back(i); });
			for (int i = 1; i <= c.front; i++) pool->push([&order, i](int) { order.push_back(-i); }, true);
			pool->wait_work();
			if (order != expected && out_of_order++ == 0) first_wrong = order;
		}
		EXPECT_EQ(out_of_order, 0);
		if (out_of_order) {
			EXPECT_EQ(first_wrong, expected);
		}
	}
}

TEST_F(PtTaskTest, CancelDropsQueuedTasksAndWaitsForRunningOnes)
{
	TaskPool blocker;
	Gate busy;
	for (int i = 0; i < 2; i++) blocker.push([&](int) { busy.Pass(); });
	busy.WaitArrived(2);  // two of three workers busy elsewhere

	TaskPool pool;
	Gate gate;
	std::atomic<bool> running_done(false);
	std::atomic<int> queued_ran(0);
	pool.push([&](int) {
		gate.Pass();
		running_done = true;
	});
	gate.WaitArrived(1);
	std::atomic<int> deleted(0);
	for (int i = 0; i < 5; i++) pool.push(new CountedTask(queued_ran, deleted));

	std::atomic<bool> cancelled(false);
	std::thread canceller([&] {
		pool.cancel();
		cancelled = true;
	});
	WaitFor(deleted, 5);
	EXPECT_FALSE(cancelled.load());
	gate.Open();
	canceller.join();
	EXPECT_TRUE(running_done.load());
	EXPECT_EQ(queued_ran.load(), 0);
	EXPECT_FALSE(pool.canceled());

	busy.Open();
	blocker.wait_work();
}

TEST_F(PtTaskTest, CanceledIsSeenByRunningTasks)
{
	TaskPool pool;
	Gate gate;
	std::atomic<bool> saw_cancel(false);
	pool.push([&](int) {
		gate.Pass();
		while (!pool.canceled()) std::this_thread::yield();
		saw_cancel = true;
	});
	gate.WaitArrived(1);
	gate.Open();
	pool.cancel();
	EXPECT_TRUE(saw_cancel.load());
}

TEST_F(PtTaskTest, DestroyingAPoolWaitsForItsRunningTasks)
{
	Gate gate;
	std::atomic<bool> done(false);
	std::atomic<int> queued_ran(0);
	auto* pool = new TaskPool;
	TaskPool blocker;
	Gate busy;
	for (int i = 0; i < 2; i++) blocker.push([&](int) { busy.Pass(); });
	busy.WaitArrived(2);
	pool->push([&](int) {
		gate.Pass();
		done = true;
	});
	gate.WaitArrived(1);
	std::atomic<int> deleted(0);
	for (int i = 0; i < 4; i++) pool->push(new CountedTask(queued_ran, deleted));

	std::thread destroyer([&] { delete pool; });
	WaitFor(deleted, 4);
	gate.Open();
	destroyer.join();
	EXPECT_TRUE(done.load());
	EXPECT_EQ(queued_ran.load(), 0);

	busy.Open();
	blocker.wait_work();
}

TEST_F(PtTaskTest, FailingTasksReachTheWaiterAsProgressErrors)
{
	Progress progress;
	TaskPool pool(&progress);
	std::atomic<int> ran(0);
	for (int i = 0; i < 50; i++) {
		pool.push([&, i](int) {
			if (i == 17) throw std::bad_alloc();
			ran++;
		});
	}
	pool.wait_work();
	EXPECT_EQ(ran.load(), 49);
	EXPECT_EQ(pool.error_message(), "Out of memory");
	EXPECT_TRUE(progress.get_error());
	EXPECT_TRUE(progress.get_cancel());
	EXPECT_EQ(progress.get_error_message(), "Out of memory");

	TaskPool plain;
	plain.push([](int) { throw std::runtime_error("bad input"); });
	plain.wait_work();
	EXPECT_EQ(plain.error_message(), "Task failed: bad input");
}

TEST(PtTaskSchedulerTest, UsersShareOneSetOfThreads)
{
	ASSERT_EQ(TaskScheduler::num_threads(), 0);
	TaskScheduler::init(2);
	EXPECT_EQ(TaskScheduler::num_threads(), 2);
	TaskScheduler::init(5);  // a second user changes nothing
	EXPECT_EQ(TaskScheduler::num_threads(), 2);
	TaskScheduler::exit();
	EXPECT_EQ(TaskScheduler::num_threads(), 2);
	TaskScheduler::exit();
	EXPECT_EQ(TaskScheduler::num_threads(), 0);
	TaskScheduler::free_memory();

	TaskScheduler::init(0);  // one per logical processor
	EXPECT_GE(TaskScheduler::num_threads(), 1);
	TaskScheduler::exit();
}

TEST(PtTaskSchedulerTest, ExitRunsQueuedTasksFirst)
{
	TaskScheduler::init(1);
	TaskPool pool;
	Gate gate;
	std::atomic<int> ran(0);
	pool.push([&](int) { gate.Pass(); });
	gate.WaitArrived(1);
	for (int i = 0; i < 4; i++) pool.push([&](int thread_id) {
		EXPECT_EQ(thread_id, 1);
		ran++;
	});
	std::thread exiter([] { TaskScheduler::exit(); });
	gate.Open();
	exiter.join();
	EXPECT_EQ(ran.load(), 4);
	pool.wait_work();
}

TEST(PtTaskSchedulerTest, CancelDropsTasksAWorkerTookInABatch)
{
	// One worker, held busy while a long queue builds up; once free it takes
	// several tasks at once and stops at the first. Cancelling now must drop
	// the rest of its batch as well as what is still queued.
	TaskScheduler::init(1);
	TaskPool blocker;
	Gate busy;
	blocker.push([&](int) { busy.Pass(); });
	busy.WaitArrived(1);

	TaskPool pool;
	Gate gate;
	std::atomic<int> ran(0), deleted(0);
	pool.push([&](int) { gate.Pass(); });
	const int counted = 59;
	for (int i = 0; i < counted; i++) pool.push(new CountedTask(ran, deleted));
	busy.Open();
	gate.WaitArrived(1);

	std::thread canceller([&] { pool.cancel(); });
	while (!pool.canceled()) std::this_thread::yield();
	gate.Open();
	canceller.join();
	EXPECT_EQ(ran.load(), 0);
	EXPECT_EQ(deleted.load(), counted);

	blocker.wait_work();
	TaskScheduler::exit();
}

TEST(PtTaskSchedulerTest, CancelDropsTasksPushedWhileItWaits)
{
	// A task still running when the cancel clears the queues pushes more
	// work to its pool, to the back and to the front; none of it may start.
	for (int workers : {1, 3}) {
		SCOPED_TRACE(workers);
		TaskScheduler::init(workers);
		TaskPool pool;
		Gate gate;
		std::atomic<int> ran(0), deleted(0);
		const int children = 20;
		pool.push([&](int) {
			gate.Pass();
			for (int i = 0; i < children; i++) pool.push(new CountedTask(ran, deleted), i % 2 == 0);
		});
		gate.WaitArrived(1);

		std::thread canceller([&] { pool.cancel(); });
		while (!pool.canceled()) std::this_thread::yield();
		gate.Open();
		canceller.join();
		EXPECT_EQ(ran.load(), 0);
		EXPECT_EQ(deleted.load(), children);
		TaskScheduler::exit();
	}
}

TEST(PtTaskSchedulerTest, APoolMayGoAsSoonAsItsWaitReturns)
{
	// Workers count finished tasks off last; the waiter deletes the pool the
	// moment the count is zero, so a worker must not touch it afterwards
	// (the address sanitizer build sees any touch).
	TaskScheduler::init(4);
	std::atomic<int> ran(0);
	for (int round = 0; round < 1000; round++) {
		auto* pool = new TaskPool;
		for (int i = 0; i < 8; i++) pool->push([&](int) { ran++; });
		pool->wait_work();
		delete pool;
	}
	EXPECT_EQ(ran.load(), 1000 * 8);
	TaskScheduler::exit();
}

TEST(PtTaskSchedulerTest, WaitsEndTheSameWithWorkersKeptAwake)
{
	// Kept awake, idle workers and waiters look for work instead of
	// sleeping; every wait must still end, the counts reach the waiter, a
	// pool may go as soon as its wait returns, and nested loops on workers
	// finish. Run with and without the hold, and with it ending midway.
	struct Case {
		const char* name;
		bool keep_awake;
		bool release_midway;
	};
	const Case cases[] = {
	    {"asleep", false, false},
	    {"awake", true, false},
	    {"awake, then released", true, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TaskScheduler::init(4);
		std::unique_ptr<TaskScheduler::KeepAwake> hold;
		if (c.keep_awake) hold.reset(new TaskScheduler::KeepAwake());
		EXPECT_EQ(TaskScheduler::keep_awake(), c.keep_awake);

		std::atomic<int> ran(0);
		for (int round = 0; round < 300; round++) {
			if (c.release_midway && round == 150) hold.reset();
			auto* pool = new TaskPool;
			for (int i = 0; i < 8; i++) pool->push([&](int) { ran++; });
			pool->wait_work();
			delete pool;
		}
		EXPECT_EQ(ran.load(), 300 * 8);

		// Tasks on workers that start and wait for loops of their own.
		std::atomic<long> sum(0);
		TaskPool outer;
		for (int t = 0; t < 8; t++) {
			outer.push([&](int) {
				parallel_for_chunks(1000, 64, [&](int, int begin, int end) {
					for (int i = begin; i < end; i++) sum += i;
				});
			});
		}
		outer.wait_work();
		EXPECT_EQ(sum.load(), 8L * 999 * 1000 / 2);

		// A waiter whose tasks are still running when it starts to wait.
		TaskPool held;
		Gate gate;
		for (int i = 0; i < 3; i++) held.push([&](int) { gate.Pass(); });
		gate.WaitArrived(3);
		std::thread opener([&] { gate.Open(); });
		held.wait_work();
		opener.join();

		hold.reset();
		EXPECT_FALSE(TaskScheduler::keep_awake());
		TaskScheduler::exit();
	}
}

TEST(PtTaskSchedulerTest, TasksPushedInARowReachEveryWorker)
{
	// Several pushes in a row go to one worker's queue; the other workers
	// must take their share of it. Each task waits until as many run at once
	// as there are workers, and the test thread takes none, so the pool only
	// gets through when every worker holds one.
	for (int workers : {2, 4, 8}) {
		SCOPED_TRACE(workers);
		TaskScheduler::init(workers);
		TaskPool pool;
		Gate meeting;
		for (int i = 0; i < workers; i++) pool.push([&](int) { meeting.Pass(); });
		meeting.WaitArrived(workers);
		meeting.Open();
		pool.wait_work();
		TaskScheduler::exit();
	}
}

TEST(PtTaskSchedulerTest, WorkQueuedBehindABusyWorkerIsTakenByTheOthers)
{
	// One worker is held at a gate while many tasks are pushed; the ones
	// that landed on its queue must be run by the others before it is free.
	for (int workers : {2, 3, 8}) {
		SCOPED_TRACE(workers);
		TaskScheduler::init(workers);
		TaskPool blocker;
		Gate held;
		blocker.push([&](int) { held.Pass(); });
		held.WaitArrived(1);

		TaskPool pool;
		std::atomic<int> ran(0);
		const int count = 64 * workers;
		for (int i = 0; i < count; i++) pool.push([&](int) { ran++; });
		WaitFor(ran, count);
		EXPECT_EQ(ran.load(), count);

		held.Open();
		blocker.wait_work();
		pool.wait_work();
		TaskScheduler::exit();
	}
}

// What happened to one pool's tasks.
struct TaskCounts {
	std::atomic<int> made{0}, ran{0}, deleted{0}, functions_ran{0};
};

// A task that pushes two children to the front of its own pool until its
// depth runs out, like a recursive build.
class SplittingTask : public Task {
public:
	SplittingTask(TaskPool* pool, int depth, TaskCounts& counts) : counts_(counts)
	{
		counts.made++;
		run = [pool, depth, &counts](int) {
			counts.ran++;
			if (depth > 0) {
				for (int i = 0; i < 2; i++) pool->push(new SplittingTask(pool, depth - 1, counts), true);
			}
		};
	}
	~SplittingTask() override { counts_.deleted++; }

private:
	TaskCounts& counts_;
};

TEST(PtTaskSchedulerTest, MixedPushesCancelsAndStopsLoseNoTask)
{
	// Two threads push to two pools at once (back and front, objects and
	// functions; tasks push children from the workers), then one pool is
	// waited for, cancelled or stopped, and both are deleted at once. Every
	// task object is deleted exactly once and every function's captures are
	// released; a waited pool ran everything, a cancelled one nothing after
	// the cancel returned. Also run under the thread sanitizer.
	for (int workers : {1, 2, 8, 31}) {
		TaskScheduler::init(workers);
		for (int round = 0; round < 24; round++) {
			TaskCounts a_counts, b_counts;
			auto token = std::make_shared<int>(0);
			auto* a = new TaskPool;
			auto* b = new TaskPool;
			std::thread other([&] {
				for (int i = 0; i < 40; i++) {
					a->push(new SplittingTask(a, i % 3, a_counts), i % 5 == 0);
					a->push([token, &a_counts](int) { a_counts.functions_ran++; });
				}
			});
			for (int i = 0; i < 40; i++) {
				b->push(new SplittingTask(b, 2, b_counts), i % 7 == 0);
				b->push([token, &b_counts](int) { b_counts.functions_ran++; }, i % 3 == 0);
			}
			other.join();

			int a_ran_after_cancel = -1;
			if (round % 3 == 0) {
				a->wait_work();
			}
			else if (round % 3 == 1) {
				a->cancel();
				a_ran_after_cancel = a_counts.ran.load() + a_counts.functions_ran.load();
			}
			else {
				a->stop();
				a->wait_work();
			}
			b->wait_work();
			delete b;
			delete a;

			EXPECT_EQ(a_counts.deleted.load(), a_counts.made.load());
			EXPECT_EQ(b_counts.deleted.load(), b_counts.made.load());
			EXPECT_EQ(token.use_count(), 1);
			EXPECT_EQ(b_counts.ran.load(), b_counts.made.load());
			EXPECT_EQ(b_counts.functions_ran.load(), 40);
			if (round % 3 == 0) {
				EXPECT_EQ(a_counts.ran.load(), a_counts.made.load());
				EXPECT_EQ(a_counts.functions_ran.load(), 40);
			}
			if (a_ran_after_cancel >= 0) {
				EXPECT_EQ(a_counts.ran.load() + a_counts.functions_ran.load(), a_ran_after_cancel);
			}
		}
		TaskScheduler::exit();
	}
}

TEST(PtTaskSchedulerTest, WithoutWorkersTheWaiterDoesTheWork)
{
	TaskPool pool;
	int count = 0;
	for (int i = 0; i < 10; i++) pool.push([&](int thread_id) {
		EXPECT_EQ(thread_id, 0);
		count++;
	});
	pool.wait_work();
	EXPECT_EQ(count, 10);
}

// A count below zero starts no workers (and does not throw): the waiter
// does the work, and the scheduler starts workers for its next first user.
TEST(PtTaskSchedulerTest, ANegativeCountStartsNoWorkers)
{
	TaskScheduler::init(-1);
	EXPECT_EQ(TaskScheduler::num_threads(), 0);
	TaskPool pool;
	int count = 0;
	for (int i = 0; i < 10; i++) pool.push([&](int thread_id) { count += thread_id == 0; });
	pool.wait_work();
	EXPECT_EQ(count, 10);
	TaskScheduler::exit();

	TaskScheduler::init(2);
	EXPECT_EQ(TaskScheduler::num_threads(), 2);
	TaskScheduler::exit();
}

TEST(PtTaskSchedulerTest, ChunkLoopsRunEveryChunkOnceWithItsOwnBounds)
{
	// The chunks are handed out by halves from task to task: each one must
	// still run once, with its number and its own bounds, whatever the
	// count, from the calling thread, from a worker, and with no workers.
	struct Case {
		int count, chunk_size;
	};
	const Case cases[] = {{0, 4}, {1, 4}, {3, 4}, {4, 4}, {5, 4}, {64, 1}, {1000, 7}, {4096 * 26 + 5, 4096}};
	for (int workers : {4, 0}) {
		if (workers > 0) TaskScheduler::init(workers);
		for (const Case& c : cases) {
			for (bool from_worker : {false, true}) {
				SCOPED_TRACE(::testing::Message() << c.count << " by " << c.chunk_size << (from_worker ? ", on a worker" : "")
				                                  << ", " << workers << " workers");
				const int num_chunks = (c.count + c.chunk_size - 1) / c.chunk_size;
				std::vector<std::atomic<int>> covered(c.count);
				std::vector<std::atomic<int>> chunk_runs(num_chunks);
				std::atomic<int> wrong(0);
				auto loop = [&]() {
					parallel_for_chunks(c.count, c.chunk_size, [&](int chunk, int begin, int end) {
						if (chunk < 0 || chunk >= num_chunks || begin != chunk * c.chunk_size ||
						    end != std::min(c.count, begin + c.chunk_size))
							wrong++;
						else
							chunk_runs[chunk]++;
						for (int i = begin; i < end && i < c.count && i >= 0; i++) covered[i]++;
					});
				};
				if (from_worker) {
					TaskPool outer;
					outer.push([&](int) { loop(); });
					outer.wait_work();
				}
				else {
					loop();
				}
				EXPECT_EQ(wrong.load(), 0);
				int chunks_once = 0, items_once = 0;
				for (auto& r : chunk_runs) chunks_once += r.load() == 1 ? 1 : 0;
				for (auto& r : covered) items_once += r.load() == 1 ? 1 : 0;
				EXPECT_EQ(chunks_once, num_chunks);
				EXPECT_EQ(items_once, c.count);
			}
		}
		// A chunk out of memory fails the loop, the others' work notwithstanding.
		EXPECT_THROW(parallel_for_chunks(100, 3,
		                                 [](int chunk, int, int) {
			                                 if (chunk == 20) throw std::bad_alloc();
		                                 }),
		             std::bad_alloc);
		if (workers > 0) TaskScheduler::exit();
	}
}

TEST(PtTaskSummaryTest, FullReport)
{
	TaskPool::Summary summary;
	summary.time_total = 1.5;
	summary.num_tasks_handled = 3;
	EXPECT_EQ(summary.full_report(), "Total time:    1.500000\nTasks handled: 3\n");
}

TEST(PtDedicatedTaskPoolTest, RunsInQueueOrderOnItsOwnThread)
{
	DedicatedTaskPool pool;
	Gate gate;
	std::vector<int> order;
	std::thread::id worker_id;
	pool.push([&](int) {
		worker_id = std::this_thread::get_id();
		gate.Pass();
	});
	gate.WaitArrived(1);
	pool.push([&](int thread_id) {
		EXPECT_EQ(thread_id, 0);
		EXPECT_EQ(std::this_thread::get_id(), worker_id);
		order.push_back(1);
	});
	pool.push([&](int) { order.push_back(2); });
	pool.push([&](int) { order.push_back(3); }, true);
	gate.Open();
	pool.wait();
	EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
	EXPECT_NE(worker_id, std::this_thread::get_id());
}

TEST(PtDedicatedTaskPoolTest, CancelDropsQueuedTasksAndKeepsWorking)
{
	DedicatedTaskPool pool;
	Gate gate;
	std::atomic<int> ran(0);
	pool.push([&](int) { gate.Pass(); });
	gate.WaitArrived(1);
	std::atomic<int> deleted(0);
	for (int i = 0; i < 3; i++) pool.push(new CountedTask(ran, deleted));
	std::thread canceller([&] { pool.cancel(); });
	WaitFor(deleted, 3);
	gate.Open();
	canceller.join();
	EXPECT_EQ(ran.load(), 0);

	pool.push([&](int) { ran++; });
	pool.push([](int) { throw std::bad_alloc(); });
	pool.wait();
	EXPECT_EQ(ran.load(), 1);
	EXPECT_EQ(pool.error_message(), "Out of memory");
}

TEST(PtDedicatedTaskPoolTest, DestructionDropsQueuedTasks)
{
	std::atomic<int> ran(0);
	Gate gate;
	auto* pool = new DedicatedTaskPool;
	pool->push([&](int) { gate.Pass(); });
	gate.WaitArrived(1);
	std::atomic<int> deleted(0);
	pool->push(new CountedTask(ran, deleted));
	std::thread destroyer([&] { delete pool; });
	WaitFor(deleted, 1);
	gate.Open();
	destroyer.join();
	EXPECT_EQ(ran.load(), 0);
}

TEST(PtThreadTest, RunsAndJoins)
{
	std::atomic<int> value(0);
	{
		thread t([&] { value = 7; });
		EXPECT_TRUE(t.started());
		EXPECT_TRUE(t.join());
		EXPECT_EQ(value.load(), 7);
	}
	{
		thread t([&] { value = 9; });  // joined by its destructor
	}
	EXPECT_EQ(value.load(), 9);
}

}  // namespace
}  // namespace zav

namespace zav {
namespace {

// Threads that cannot be created (here: every new thread asks for a stack
// larger than the machine can give) leave no dead slots: the scheduler runs
// with the threads it has, and a dedicated pool works where it is pushed.
TEST(PtTaskDeathTest, FailedThreadCreationIsReportedAndWorkStillRuns)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
	    {
		    pthread_attr_t attr;
		    pthread_attr_init(&attr);
		    pthread_attr_setstacksize(&attr, (size_t)1 << 46);
		    if (pthread_setattr_default_np(&attr) != 0) exit(3);
		    thread probe([] {});
		    if (probe.started()) exit(4);  // the machine gave the stack after all

		    TaskScheduler::init(4);
		    bool ok = TaskScheduler::num_threads() == 0;
		    TaskPool pool;
		    int count = 0;
		    for (int i = 0; i < 5; i++) pool.push([&](int) { count++; });
		    pool.wait_work();
		    ok = ok && count == 5;
		    TaskScheduler::exit();

		    DedicatedTaskPool dedicated;
		    int ran = 0;
		    dedicated.push([&](int thread_id) { ran += thread_id == 0; });
		    dedicated.wait();
		    ok = ok && ran == 1;
		    exit(ok ? 0 : 1);
	    },
	    testing::ExitedWithCode(0), "could only start 0 of 4 worker threads");
}

}  // namespace
}  // namespace zav
