#pragma once

// The process-wide pool of worker threads. Work is cut into tasks grouped in
// task pools, so a caller waits for and cancels exactly its own tasks; a
// waiting thread runs its own pool's queued tasks instead of idling.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <new>
#include <string>

#include "util/util_thread.h"
#include "util/util_vector.h"

namespace zav {

class Progress;

typedef std::function<void(int thread_id)> TaskRunFunction;

class Task {
public:
	Task() {}
	explicit Task(const TaskRunFunction& run_) : run(run_) {}
	virtual ~Task() {}

	TaskRunFunction run;
};

// The text a task failure reaches its waiter with.
std::string task_failure_message(std::exception_ptr failure);

class TaskPool {
public:
	struct Summary {
		double time_total = 0.0;  /* seconds from the first push to the end of the wait */
		int num_tasks_handled = 0; /* tasks pushed over the pool's life */

		std::string full_report() const;
	};

	// A task that throws is caught where it runs; its failure ("Out of
	// memory" for an allocation failure) becomes the error of progress when
	// one is given, and error_message() of the pool in any case.
	explicit TaskPool(Progress* progress = nullptr);
	// Cancels: queued tasks are dropped and running ones waited for, so no
	// task outlives what it works on.
	~TaskPool();

	TaskPool(const TaskPool&) = delete;
	TaskPool& operator=(const TaskPool&) = delete;

	void push(Task* task, bool front = false);
	void push(const TaskRunFunction& run, bool front = false);

	void wait_work(Summary* stats = nullptr); /* work and wait until all tasks are done */
	void cancel();                            /* drop queued tasks, wait for running ones */
	void stop();                              /* drop queued tasks, running ones go on */

	bool canceled() const { return do_cancel; }

	// The first failure of a task of this pool, empty when none failed.
	std::string error_message();

protected:
	friend class TaskScheduler;

	void num_decrease(int done);
	void num_increase();
	void notify_pushed();
	void task_failed(std::exception_ptr failure);

	thread_mutex num_mutex;
	thread_condition_variable num_cond;

	int num() const { return (int)(uint32_t)counts.load(std::memory_order_acquire); }
	int pushed() const { return (int)(counts.load(std::memory_order_acquire) >> 32); }

	/* The tasks not yet counted off (low half) and the tasks ever pushed
	 * (high half), raised together by one instruction per push. Written by
	 * every push and by the workers counting finished tasks off, so kept
	 * apart from what only the pushing thread writes. The count reaches zero
	 * only under num_mutex: a waiter that sees zero may destroy the pool at
	 * once. */
	alignas(64) std::atomic<uint64_t> counts;

	/* Tasks go to the workers' queues in turn, a run of a few to each,
	 * starting from a queue chosen by the pool's address; a waiter looks for
	 * its own tasks in the same order, so it finds them about as they were
	 * pushed. Both cursors count pushes, so they name a queue alike: both
	 * start at the same count, and a waiter starting from a queue other than
	 * the one the first push went to would take a later run first. */
	alignas(64) std::atomic<unsigned> push_cursor;
	std::atomic<unsigned> take_cursor;
	std::atomic<double> start_time;

	/* Threads asleep waiting for the count to reach zero. Workers hold back
	 * the counts of tasks they finished while they look for more of the same
	 * pool, and hand them over at once when they see a sleeper here. */
	alignas(64) std::atomic<int> num_sleepers;
	/* Read before every task runs, so kept off the lines every push writes. */
	std::atomic<bool> do_cancel;

	Progress* progress;
	std::string failure;
};

class TaskScheduler {
public:
	// Each user calls init once and exit once; the first init starts the
	// threads (one per logical processor for 0), the last exit joins them.
	static void init(int num_threads = 0);
	static void exit();
	static void free_memory();

	// Workers running now.
	static int num_threads();

	// While one of these lives, idle workers and waiters keep looking for
	// work (yielding) instead of going to sleep: for work made of many short
	// parallel steps with short serial gaps between them, where waking a
	// sleeping processor for every step would cost more than the steps.
	class KeepAwake {
	public:
		KeepAwake() { num_keep_awake.fetch_add(1, std::memory_order_seq_cst); }
		~KeepAwake() { num_keep_awake.fetch_sub(1, std::memory_order_seq_cst); }
		KeepAwake(const KeepAwake&) = delete;
		KeepAwake& operator=(const KeepAwake&) = delete;
	};
	static bool keep_awake() { return num_keep_awake.load(std::memory_order_relaxed) > 0; }

protected:
	friend class TaskPool;

	/* A task pushed as an object, or as a function that needs no object. */
	struct Entry {
		Task* task = nullptr;
		TaskRunFunction run;
		TaskPool* pool = nullptr;
	};

	/* Every worker has a queue of its own: the thread pushing work fills
	 * them in turn, a few tasks to each, and each worker takes from its own,
	 * so no counter or lock shared by all is written on each push. A worker
	 * whose queue is empty takes half of another's; an idle worker sleeps on
	 * its own queue, woken by whoever pushes to it or by a worker that took
	 * from a queue with more left. Defined with the scheduler. */
	struct Queue;

	static constexpr int max_queues = 1024;
	static constexpr unsigned push_run = 8; /* pushes in a row to one queue */

	/* The queue a pool's cursor names among count queues: cursors count
	 * pushes, push_run in a row to one queue. The cursor is brought back
	 * within one round of the queues. Pushers and waiters both read their
	 * cursors through it, so they look in the same queue. */
	static unsigned queue_of_cursor(unsigned& cursor, unsigned count)
	{
		if (cursor >= count * push_run) cursor %= count * push_run;
		return cursor / push_run;
	}

	static thread_mutex mutex;
	static int users;
	static vector<thread*> threads;

	static thread_mutex queues_mutex;                 /* making queues */
	static std::atomic<Queue*> queues[max_queues];    /* made on first use, never freed */
	static std::atomic<int> num_queues_made;          /* searched by waiters and clears */
	static std::atomic<int> num_queues;               /* pushes spread over: one per worker, at least one */
	static std::atomic<int> num_sleeping;             /* workers asleep */
	static std::atomic<bool> do_exit;
	static std::atomic<int> num_keep_awake;           /* KeepAwake objects alive */

	static Queue* queue(int index);
	static Queue& front_queue();

	static void thread_run(int thread_id);
	static bool find_work(int self, Entry& entry, bool take_last, bool others);
	static bool wait_for_work(int self, Entry& entry, TaskPool*& held_pool, int& held_done);
	static void run_entry(Entry& entry, int thread_id);
	static bool take_of_pool(TaskPool* pool, Entry& entry);
	static bool wake(Queue* queue); /* true when its owner slept */
	static void wake_one(int from);
	static void wake_for_surplus(int self);

	static void push(Entry& entry, bool front);
	static void clear(TaskPool* pool);
};

// A pool with a worker thread of its own, for work that must stay on one
// thread. Its tasks run in queue order with thread number 0.
class DedicatedTaskPool {
public:
	DedicatedTaskPool();
	~DedicatedTaskPool();

	DedicatedTaskPool(const DedicatedTaskPool&) = delete;
	DedicatedTaskPool& operator=(const DedicatedTaskPool&) = delete;

	void push(Task* task, bool front = false);
	void push(const TaskRunFunction& run, bool front = false);

	void wait();   /* wait until all tasks are done */
	void cancel(); /* drop queued tasks, wait for the running one */
	void stop();   /* drop queued tasks and end the worker */

	bool canceled() const { return do_cancel; }

	// The first failure of a task, empty when none failed.
	std::string error_message();

protected:
	void num_decrease(int done);
	void num_increase();

	void thread_run();
	bool thread_wait_pop(Task*& entry);
	void run_task(Task* task);

	void clear();

	thread_mutex num_mutex;
	thread_condition_variable num_cond;

	std::list<Task*> queue;
	thread_mutex queue_mutex;
	thread_condition_variable queue_cond;

	int num;
	std::atomic<bool> do_cancel;
	bool do_exit;

	std::string failure;

	thread* worker_thread;
};

// Runs fn(chunk, begin, end) for the chunks of chunk_size that cover
// [0, count), as tasks of a pool of their own, and waits for them (the
// waiting thread works too). A task that failed, out of memory, is thrown
// on here as std::bad_alloc. Callers keep short ranges on their own thread.
template<typename F> void parallel_for_chunks(int count, int chunk_size, const F& fn)
{
	if (count <= 0) return;
	const int num_chunks = (count - 1) / chunk_size + 1;
	/* A push costs its thread some ten microseconds when the workers sleep
	 * or spin on the queues, so one thread pushing every chunk would hand
	 * out a few dozen of them no faster than it could run them. The chunks
	 * go out by halves instead: a task gives the upper half of its chunks
	 * to a task of its own and goes on with the lower half, so the pushes
	 * are spread over the threads that take them. */
	std::function<void(int, int)> run_chunks;
	TaskPool pool; /* after run_chunks: its tasks are gone before it */
	run_chunks = [&](int first, int last) {
		while (last - first > 1) {
			const int mid = first + (last - first) / 2;
			pool.push([&run_chunks, mid, last](int) { run_chunks(mid, last); }, true);
			last = mid;
		}
		const int begin = first * chunk_size;
		const int end = (count - begin < chunk_size) ? count : begin + chunk_size;
		fn(first, begin, end);
	};
	pool.push([&run_chunks, num_chunks](int) { run_chunks(0, num_chunks); }, true);
	pool.wait_work();
	if (!pool.error_message().empty()) throw std::bad_alloc();
}

// Copies count items from one array to another: in chunks of chunk_size on
// the pool when there are at least parallel_size of them and the pool has
// workers, on the calling thread otherwise.
template<typename T> void parallel_copy(const T* from, int count, T* to, int parallel_size, int chunk_size)
{
	if (count < parallel_size || TaskScheduler::num_threads() == 0) {
		std::copy(from, from + count, to);
		return;
	}
	parallel_for_chunks(count, chunk_size,
	                    [from, to](int, int begin, int end) { std::copy(from + begin, from + end, to + begin); });
}

}  // namespace zav
