#pragma once

// The process-wide pool of worker threads. Work is cut into tasks grouped in
// task pools, so a caller waits for and cancels exactly its own tasks; a
// waiting thread runs its own pool's queued tasks instead of idling.

#include <atomic>
#include <functional>
#include <list>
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
	void task_failed(std::exception_ptr failure);

	thread_mutex num_mutex;
	thread_condition_variable num_cond;

	/* Changed under num_mutex, except that finished tasks count down
	 * without it until the last one, which takes it to wake the waiters. */
	std::atomic<int> num;
	std::atomic<bool> do_cancel;

	/* Raised by every clear; a task handed out under an older value was
	 * dropped while it sat in a worker's batch, so it is not run. */
	std::atomic<unsigned> clear_epoch;

	double start_time;
	int num_tasks_handled;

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

protected:
	friend class TaskPool;

	struct Entry {
		Task* task;
		TaskPool* pool;
		unsigned epoch; /* the pool's clear_epoch when it was pushed */
	};

	/* The queue is a list behind a dummy head node with one lock for each
	 * end: the thread pushing work and the workers taking it never wait for
	 * each other, and a worker takes a batch under one lock when the queue
	 * is long. Only pushes to the front, removals from the middle (a waiting
	 * pool running its own tasks, clearing a pool) and sleeping need the
	 * tail's lock as well. */
	struct Node {
		Entry entry;
		std::atomic<Node*> next{nullptr};
	};

	static thread_mutex mutex;
	static int users;
	static vector<thread*> threads;
	static std::atomic<int> num_workers; /* threads.size(), readable without mutex */

	static Node* head; /* the dummy node; under head_mutex */
	static Node* tail; /* under tail_mutex */
	static thread_mutex head_mutex;
	static thread_mutex tail_mutex; /* also guards do_exit and sleeping */
	static thread_condition_variable queue_cond;
	/* Raised under tail_mutex when a task is linked, lowered when one is
	 * unlinked; may dip below zero for a moment. */
	static std::atomic<long> queued;
	static bool do_exit;
	static std::atomic<int> num_waiting;  /* workers asleep on queue_cond; changed under tail_mutex */
	static std::atomic<int> num_waking;   /* of those, signalled but not yet running */
	static std::atomic<int> num_spinning; /* workers looking for work without sleeping */

	/* Queue nodes are recycled: otherwise the thread pushing work allocates
	 * every node that a worker then frees, and with many workers both sides
	 * wait on the allocator's lock. Each thread keeps its own free nodes and
	 * hands them on in chains through one shared stack. */
	static std::atomic<Node*> free_nodes;
	static Node* new_node();
	static void free_node(Node* node);

	static void thread_run(int thread_id);
	static bool thread_wait_pop(std::vector<Entry>& batch);
	static size_t pop_locked(std::vector<Entry>& batch, size_t most);
	static bool take_of_pool(TaskPool* pool, Entry& entry);
	static void wake_if_idle();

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

}  // namespace zav
