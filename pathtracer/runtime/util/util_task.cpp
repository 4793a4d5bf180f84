#include "util/util_task.h"

#include <sched.h>

#include <chrono>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "util/util_progress.h"
#include "util/util_string.h"
#include "util/util_system.h"
#include "util/util_time.h"

namespace zav {

std::string task_failure_message(std::exception_ptr failure)
{
	try {
		std::rethrow_exception(failure);
	}
	catch (const std::bad_alloc&) {
		return "Out of memory";
	}
	catch (const std::exception& e) {
		return string_printf("Task failed: %s", e.what());
	}
	catch (...) {
		return "Task failed";
	}
}

namespace {

// Counts finished or dropped tasks off; the last one wakes the waiters.
void task_count_decrease(thread_mutex& mutex, thread_condition_variable& cond, int& num, int done)
{
	thread_spin_scoped_lock lock(mutex);
	num -= done;
	if (num == 0) cond.notify_all();
}

}  // namespace

/* Task Pool */

TaskPool::TaskPool(Progress* progress_)
    : num(0), do_cancel(false), clear_epoch(0), start_time(0.0), num_tasks_handled(0), progress(progress_)
{
}

TaskPool::~TaskPool()
{
	cancel();
}

void TaskPool::push(Task* task, bool front)
{
	TaskScheduler::Entry entry;
	entry.task = task;
	entry.pool = this;
	entry.epoch = 0; /* set under the queue lock */
	TaskScheduler::push(entry, front);
}

void TaskPool::push(const TaskRunFunction& run, bool front)
{
	push(new Task(run), front);
}

void TaskPool::wait_work(Summary* stats)
{
	thread_spin_scoped_lock num_lock(num_mutex);

	while (num != 0) {
		num_lock.unlock();

		/* Find a task of this pool in the queue. */
		TaskScheduler::Entry work_entry;
		bool found_entry = TaskScheduler::take_of_pool(this, work_entry);

		/* If found, do the work ourselves; thread 0 is the waiting one. */
		if (found_entry) {
			try {
				work_entry.task->run(0);
			}
			catch (...) {
				task_failed(std::current_exception());
			}
			delete work_entry.task;
			num_decrease(1);
		}

		num_lock.lock();
		if (num == 0) break;

		if (!found_entry) num_cond.wait(num_lock);
	}

	if (stats != nullptr) {
		stats->time_total = time_dt() - start_time;
		stats->num_tasks_handled = num_tasks_handled;
	}
}

void TaskPool::cancel()
{
	do_cancel = true;

	TaskScheduler::clear(this);

	{
		thread_scoped_lock num_lock(num_mutex);
		while (num) num_cond.wait(num_lock);
	}

	do_cancel = false;
}

void TaskPool::stop()
{
	TaskScheduler::clear(this);
}

std::string TaskPool::error_message()
{
	thread_scoped_lock num_lock(num_mutex);
	return failure;
}

void TaskPool::num_decrease(int done)
{
	/* Every finished task passes here; only the last ones need the lock. The
	 * count reaches zero under the lock: a waiter that sees zero may destroy
	 * the pool at once, so nothing of it may be touched after that. */
	int current = num.load(std::memory_order_acquire);
	while (current > done) {
		if (num.compare_exchange_weak(current, current - done, std::memory_order_acq_rel)) return;
	}

	thread_scoped_lock num_lock(num_mutex);
	num -= done;
	if (num == 0) num_cond.notify_all();
}

void TaskPool::num_increase()
{
	thread_spin_scoped_lock num_lock(num_mutex);
	if (num_tasks_handled == 0) start_time = time_dt();
	num++;
	num_tasks_handled++;
	num_cond.notify_all();
}

void TaskPool::task_failed(std::exception_ptr exception)
{
	std::string message = task_failure_message(exception);
	{
		thread_scoped_lock num_lock(num_mutex);
		if (failure.empty()) failure = message;
	}
	if (progress != nullptr) progress->set_error(message);
}

std::string TaskPool::Summary::full_report() const
{
	std::string report = "";
	report += string_printf("Total time:    %f\n", time_total);
	report += string_printf("Tasks handled: %d\n", num_tasks_handled);
	return report;
}

/* Task Scheduler */

thread_mutex TaskScheduler::mutex;
int TaskScheduler::users = 0;
vector<thread*> TaskScheduler::threads;
std::atomic<int> TaskScheduler::num_workers(0);

TaskScheduler::Node* TaskScheduler::head = new TaskScheduler::Node();
TaskScheduler::Node* TaskScheduler::tail = TaskScheduler::head;
thread_mutex TaskScheduler::head_mutex;
thread_mutex TaskScheduler::tail_mutex;
thread_condition_variable TaskScheduler::queue_cond;
std::atomic<long> TaskScheduler::queued(0);
bool TaskScheduler::do_exit = false;
std::atomic<int> TaskScheduler::num_waiting(0);
std::atomic<int> TaskScheduler::num_waking(0);
std::atomic<int> TaskScheduler::num_spinning(0);
std::atomic<TaskScheduler::Node*> TaskScheduler::free_nodes(nullptr);

namespace {

// A thread's own free queue nodes and the chain it is gathering to hand on.
template <class Node>
struct NodeCache {
	Node* own = nullptr;
	Node* chain = nullptr;
	Node* chain_last = nullptr;
	int chain_length = 0;

	~NodeCache()
	{
		for (Node* list : {own, chain}) {
			while (list != nullptr) {
				Node* next = list->next.load(std::memory_order_relaxed);
				delete list;
				list = next;
			}
		}
	}
};

}  // namespace

TaskScheduler::Node* TaskScheduler::new_node()
{
	static thread_local NodeCache<Node> cache;
	if (cache.own == nullptr) {
		/* Taking the whole shared stack at once is safe against reuse of a
		 * node between reading and swapping (no compare on a top node). */
		cache.own = free_nodes.exchange(nullptr, std::memory_order_acquire);
		if (cache.own == nullptr) return new Node();
	}
	Node* node = cache.own;
	cache.own = node->next.load(std::memory_order_relaxed);
	node->next.store(nullptr, std::memory_order_relaxed);
	return node;
}

void TaskScheduler::free_node(Node* node)
{
	static thread_local NodeCache<Node> cache;
	node->next.store(cache.chain, std::memory_order_relaxed);
	if (cache.chain == nullptr) cache.chain_last = node;
	cache.chain = node;
	if (++cache.chain_length < 64) return;

	/* Pushing a whole chain onto the shared stack. */
	Node* top = free_nodes.load(std::memory_order_relaxed);
	do {
		cache.chain_last->next.store(top, std::memory_order_relaxed);
	} while (!free_nodes.compare_exchange_weak(top, cache.chain, std::memory_order_release, std::memory_order_relaxed));
	cache.chain = nullptr;
	cache.chain_last = nullptr;
	cache.chain_length = 0;
}

void TaskScheduler::init(int num_threads)
{
	thread_scoped_lock lock(mutex);

	/* Multiple users share the threads; the first one starts them. */
	if (users == 0) {
		{
			thread_scoped_lock tail_lock(tail_mutex);
			do_exit = false;
		}

		if (num_threads == 0) num_threads = system_cpu_thread_count();

		/* Threads are numbered 1 to the count without gaps, so a thread that
		 * cannot be created takes no number. */
		threads.reserve(num_threads);
		for (int i = 0; i < num_threads; i++) {
			int thread_id = (int)threads.size() + 1;
			thread* t = new thread([thread_id] { TaskScheduler::thread_run(thread_id); });
			if (!t->started()) {
				delete t;
				fprintf(stderr, "TaskScheduler: could only start %d of %d worker threads.\n", (int)threads.size(),
				        num_threads);
				break;
			}
			threads.push_back(t);
		}
		num_workers = (int)threads.size();
	}

	users++;
}

void TaskScheduler::exit()
{
	thread_scoped_lock lock(mutex);

	users--;

	if (users == 0) {
		/* Stop the workers once the queue is empty. */
		{
			thread_scoped_lock tail_lock(tail_mutex);
			do_exit = true;
			queue_cond.notify_all();
		}

		for (thread* t : threads) {
			t->join();
			delete t;
		}

		threads.clear();
		num_workers = 0;
	}
}

void TaskScheduler::free_memory()
{
	thread_scoped_lock lock(mutex);
	if (users == 0) threads.free_memory();
}

int TaskScheduler::num_threads()
{
	thread_scoped_lock lock(mutex);
	return (int)threads.size();
}

size_t TaskScheduler::pop_locked(std::vector<Entry>& batch, size_t most)
{
	/* Each taken node becomes the new dummy and the old dummy goes. A pusher
	 * writes only the last node's link and never touches a node after
	 * linking past it, so the nodes deleted here are no longer its. */
	size_t taken = 0;
	Node* first = head;
	while (taken < most) {
		Node* next = first->next.load(std::memory_order_acquire);
		if (next == nullptr) break;
		batch.push_back(next->entry);
		free_node(first);
		first = next;
		taken++;
	}
	head = first;
	if (taken) queued.fetch_sub((long)taken, std::memory_order_acq_rel);
	return taken;
}

bool TaskScheduler::take_of_pool(TaskPool* pool, Entry& entry)
{
	if (queued.load(std::memory_order_acquire) <= 0) return false;

	thread_spin_scoped_lock head_lock(head_mutex);
	thread_spin_scoped_lock tail_lock(tail_mutex);

	for (Node* prev = head;;) {
		Node* node = prev->next.load(std::memory_order_acquire);
		if (node == nullptr) return false;
		if (node->entry.pool == pool) {
			prev->next.store(node->next.load(std::memory_order_acquire), std::memory_order_release);
			if (tail == node) tail = prev;
			entry = node->entry;
			free_node(node);
			queued.fetch_sub(1, std::memory_order_acq_rel);
			return true;
		}
		prev = node;
	}
}

void TaskScheduler::wake_if_idle()
{
	/* A sleeper is woken only when work waits, no worker is looking for it
	 * and no wake-up is on its way already. */
	if (queued.load(std::memory_order_acquire) <= 0 || num_spinning.load(std::memory_order_acquire) != 0 ||
	    num_waiting.load(std::memory_order_acquire) <= num_waking.load(std::memory_order_acquire))
		return;

	bool wake = false;
	{
		thread_scoped_lock tail_lock(tail_mutex);
		if (queued.load(std::memory_order_acquire) > 0 && num_waiting > num_waking) {
			num_waking++;
			wake = true;
		}
	}
	if (wake) queue_cond.notify_one();
}

bool TaskScheduler::thread_wait_pop(std::vector<Entry>& batch)
{
	batch.clear();

	for (;;) {
		/* A long queue is shared out in batches: half of each worker's fair
		 * share, at most 32, so the lock is taken rarely while the tail of
		 * the work still spreads over every worker. Before sleeping a worker
		 * looks for new work a little while: a sleeper must be woken by the
		 * pushing thread, a system call that, paid for every push, would make
		 * a stream of small tasks run no faster than that thread. */
		std::chrono::steady_clock::time_point spin_end;
		int backoff = 1;
		bool yielding = false;
		num_spinning.fetch_add(1, std::memory_order_acq_rel);
		for (int round = 0;; round++) {
			long available = queued.load(std::memory_order_relaxed);
			if (available > 0 && head_mutex.try_lock()) {
				const int count = num_workers.load(std::memory_order_relaxed);
				long share = available / ((count > 0 ? count : 1) * 2);
				pop_locked(batch, share < 1 ? 1 : (share > 32 ? 32 : (size_t)share));
				head_mutex.unlock();
				if (!batch.empty()) break;
			}
			/* The pause instruction lasts from a few to a hundred cycles
			 * depending on the processor, so the spin is bounded by time. */
			if ((round & 15) == 0) {
				auto now = std::chrono::steady_clock::now();
				if (round == 0)
					spin_end = now + std::chrono::microseconds(200);
				else if (now > spin_end)
					break;
				else if (now + std::chrono::microseconds(150) > spin_end)
					yielding = true;
			}
			/* Spinners back off, so a crowd of them does not keep the
			 * counter's cache line from the pushing thread; after a while
			 * they yield, so on a busy machine they do not take the
			 * processor from the thread pushing the work they wait for. */
			if (yielding) {
				sched_yield();
			}
			else {
#if defined(__x86_64__) || defined(__i386__)
				for (int i = 0; i < backoff; i++) __builtin_ia32_pause();
#endif
				if (backoff < 64) backoff *= 2;
			}
		}
		/* Stops counting as a spinner before it looks under the lock, so a
		 * push that saw it spinning and woke nobody is seen by it there. */
		num_spinning.fetch_sub(1, std::memory_order_acq_rel);

		if (!batch.empty()) {
			/* Sleepers are woken one after the other, each by a worker that
			 * found work left, so the pushing thread pays for few wake-ups
			 * however fast it pushes. */
			wake_if_idle();
			return true;
		}

		/* Queued tasks still run after exit is asked. */
		thread_scoped_lock tail_lock(tail_mutex);
		while (queued.load(std::memory_order_acquire) <= 0 && !do_exit) {
			num_waiting++;
			queue_cond.wait(tail_lock);
			num_waiting--;
			if (num_waking > 0) num_waking--;
		}
		if (queued.load(std::memory_order_acquire) <= 0) return false;
	}
}

void TaskScheduler::thread_run(int thread_id)
{
	std::vector<Entry> batch;
	batch.reserve(32);

	/* Keep popping off tasks; queued tasks still run after exit is asked. */
	while (thread_wait_pop(batch)) {
		TaskPool* pool = nullptr;
		int done = 0;

		for (const Entry& entry : batch) {
			/* Finished tasks are counted off per run of one pool, so the
			 * pool's counter is touched once per batch, not once per task. */
			if (entry.pool != pool) {
				if (done) pool->num_decrease(done);
				pool = entry.pool;
				done = 0;
			}

			/* A clear while the task waited in this batch dropped it. */
			if (entry.epoch == entry.pool->clear_epoch.load(std::memory_order_acquire)) {
				try {
					entry.task->run(thread_id);
				}
				catch (...) {
					entry.pool->task_failed(std::current_exception());
				}
			}

			delete entry.task;
			done++;
		}

		if (done) pool->num_decrease(done);
	}
}

void TaskScheduler::push(Entry& entry, bool front)
{
	entry.pool->num_increase();

	Node* node = new_node();

	bool wake;
	{
		/* A push to the front changes the head as well. */
		thread_scoped_lock head_lock(head_mutex, std::defer_lock);
		if (front) head_lock.lock();
		thread_spin_scoped_lock tail_lock(tail_mutex);

		entry.epoch = entry.pool->clear_epoch.load(std::memory_order_acquire);
		node->entry = entry;
		if (front && head != tail) {
			node->next.store(head->next.load(std::memory_order_acquire), std::memory_order_relaxed);
			head->next.store(node, std::memory_order_release);
		}
		else {
			tail->next.store(node, std::memory_order_release);
			tail = node;
		}
		queued.fetch_add(1, std::memory_order_acq_rel);

		/* Busy workers come back for it anyway and a spinning one takes it
		 * at once; a sleeper is woken only when no worker is looking and no
		 * wake-up is on its way already. */
		wake = num_waiting > num_waking && num_spinning.load(std::memory_order_acquire) == 0;
		if (wake) num_waking++;
	}

	if (wake) queue_cond.notify_one();
}

void TaskScheduler::clear(TaskPool* pool)
{
	int done = 0;
	{
		thread_spin_scoped_lock head_lock(head_mutex);
		thread_spin_scoped_lock tail_lock(tail_mutex);

		/* Tasks already taken into a worker's batch see the new epoch and
		 * are dropped there. */
		pool->clear_epoch.fetch_add(1, std::memory_order_acq_rel);

		Node* prev = head;
		for (Node* node = prev->next.load(std::memory_order_acquire); node != nullptr;) {
			Node* next = node->next.load(std::memory_order_acquire);
			if (node->entry.pool == pool) {
				prev->next.store(next, std::memory_order_release);
				if (tail == node) tail = prev;
				delete node->entry.task;
				free_node(node);
				done++;
			}
			else {
				prev = node;
			}
			node = next;
		}
		if (done) queued.fetch_sub(done, std::memory_order_acq_rel);
	}

	if (done) pool->num_decrease(done);
}

/* Dedicated Task Pool */

DedicatedTaskPool::DedicatedTaskPool() : num(0), do_cancel(false), do_exit(false), worker_thread(nullptr)
{
	worker_thread = new thread([this] { thread_run(); });
	if (!worker_thread->started()) {
		fprintf(stderr, "DedicatedTaskPool: could not start its worker thread; tasks run where they are pushed.\n");
		delete worker_thread;
		worker_thread = nullptr;
	}
}

DedicatedTaskPool::~DedicatedTaskPool()
{
	stop();
	if (worker_thread != nullptr) {
		worker_thread->join();
		delete worker_thread;
	}
}

void DedicatedTaskPool::push(Task* task, bool front)
{
	num_increase();

	/* Without a worker the caller does the work at once. */
	if (worker_thread == nullptr) {
		run_task(task);
		return;
	}

	{
		thread_scoped_lock lock(queue_mutex);
		if (front)
			queue.push_front(task);
		else
			queue.push_back(task);
	}
	queue_cond.notify_one();
}

void DedicatedTaskPool::push(const TaskRunFunction& run, bool front)
{
	push(new Task(run), front);
}

void DedicatedTaskPool::wait()
{
	thread_scoped_lock num_lock(num_mutex);
	while (num) num_cond.wait(num_lock);
}

void DedicatedTaskPool::cancel()
{
	do_cancel = true;

	clear();
	wait();

	do_cancel = false;
}

void DedicatedTaskPool::stop()
{
	clear();

	{
		thread_scoped_lock queue_lock(queue_mutex);
		do_exit = true;
	}
	queue_cond.notify_all();

	wait();
}

std::string DedicatedTaskPool::error_message()
{
	thread_scoped_lock num_lock(num_mutex);
	return failure;
}

void DedicatedTaskPool::num_decrease(int done)
{
	task_count_decrease(num_mutex, num_cond, num, done);
}

void DedicatedTaskPool::num_increase()
{
	thread_scoped_lock num_lock(num_mutex);
	num++;
	num_cond.notify_all();
}

bool DedicatedTaskPool::thread_wait_pop(Task*& task)
{
	thread_scoped_lock queue_lock(queue_mutex);

	while (queue.empty()) {
		if (do_exit) return false;
		queue_cond.wait(queue_lock);
	}

	task = queue.front();
	queue.pop_front();

	return true;
}

void DedicatedTaskPool::run_task(Task* task)
{
	try {
		task->run(0);
	}
	catch (...) {
		std::string message = task_failure_message(std::current_exception());
		thread_scoped_lock num_lock(num_mutex);
		if (failure.empty()) failure = message;
	}
	delete task;
	num_decrease(1);
}

void DedicatedTaskPool::thread_run()
{
	Task* task;
	while (thread_wait_pop(task)) run_task(task);
}

void DedicatedTaskPool::clear()
{
	int done = 0;
	{
		thread_scoped_lock queue_lock(queue_mutex);
		for (Task* task : queue) {
			delete task;
			done++;
		}
		queue.clear();
	}

	if (done) num_decrease(done);
}

}  // namespace zav
