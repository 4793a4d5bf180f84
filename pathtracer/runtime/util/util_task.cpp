#include "util/util_task.h"

#include <sched.h>

#include <chrono>
#include <cstdint>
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
    : num(0),
      num_tasks_handled(0),
      num_sleepers(0),
      do_cancel(false),
      push_cursor(0),
      take_cursor(0),
      start_time(0.0),
      progress(progress_)
{
	/* Pools pushing a few tasks each start on different queues. */
	const unsigned start = (unsigned)(((uintptr_t)this >> 6) * 0x9E3779B1u >> 8);
	push_cursor.store(start, std::memory_order_relaxed);
	take_cursor.store(start, std::memory_order_relaxed);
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
	TaskScheduler::push(entry, front);
}

void TaskPool::push(const TaskRunFunction& run, bool front)
{
	/* The function is queued as it is: a task object allocated here would be
	 * freed by the worker, and with many workers the allocator's lock
	 * becomes the limit of a stream of small tasks. */
	TaskScheduler::Entry entry;
	entry.run = run;
	entry.pool = this;
	TaskScheduler::push(entry, front);
}

void TaskPool::wait_work(Summary* stats)
{
	thread_spin_scoped_lock num_lock(num_mutex);

	while (num.load(std::memory_order_acquire) != 0) {
		const int pushed = num_tasks_handled.load(std::memory_order_seq_cst);
		num_lock.unlock();

		/* Find a task of this pool in the queues. */
		TaskScheduler::Entry work_entry;
		bool found_entry = TaskScheduler::take_of_pool(this, work_entry);

		/* If found, do the work ourselves; thread 0 is the waiting one. */
		if (found_entry) {
			TaskScheduler::run_entry(work_entry, 0);
			num_decrease(1);
		}

		num_lock.lock();
		if (num.load(std::memory_order_acquire) == 0) break;

		/* Sleeps until the last task is counted off or another is pushed; a
		 * push after the search above is seen either here or by the pusher,
		 * which then wakes this waiter. */
		if (!found_entry) {
			num_sleepers.fetch_add(1, std::memory_order_seq_cst);
			if (num_tasks_handled.load(std::memory_order_seq_cst) == pushed) num_cond.wait(num_lock);
			num_sleepers.fetch_sub(1, std::memory_order_relaxed);
		}
	}

	if (stats != nullptr) {
		stats->time_total = time_dt() - start_time.load(std::memory_order_relaxed);
		stats->num_tasks_handled = num_tasks_handled.load(std::memory_order_relaxed);
	}
}

void TaskPool::cancel()
{
	do_cancel = true;

	TaskScheduler::clear(this);

	{
		thread_scoped_lock num_lock(num_mutex);
		while (num.load(std::memory_order_acquire)) num_cond.wait(num_lock);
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
	/* Workers count finished tasks off per run of one pool; only the last
	 * ones need the lock. The count reaches zero under the lock: a waiter
	 * that sees zero may destroy the pool at once, so nothing of it may be
	 * touched after that. */
	int current = num.load(std::memory_order_acquire);
	while (current > done) {
		if (num.compare_exchange_weak(current, current - done, std::memory_order_acq_rel)) return;
	}

	thread_scoped_lock num_lock(num_mutex);
	if (num.fetch_sub(done, std::memory_order_acq_rel) == done) num_cond.notify_all();
}

void TaskPool::num_increase()
{
	num.fetch_add(1, std::memory_order_acq_rel);
	if (num_tasks_handled.fetch_add(1, std::memory_order_seq_cst) == 0)
		start_time.store(time_dt(), std::memory_order_relaxed);
}

void TaskPool::notify_pushed()
{
	/* Only a waiter that found nothing to do sleeps; it looks again. */
	if (num_sleepers.load(std::memory_order_seq_cst) > 0) {
		thread_scoped_lock num_lock(num_mutex);
		num_cond.notify_all();
	}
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

namespace {

enum WorkerState { worker_running, worker_sleeping, worker_waking };

/* The queue of the worker running on this thread, -1 on other threads. */
thread_local int current_worker_queue = -1;

}  // namespace

/* A ring of entries behind one lock, shared by its worker, the threads
 * pushing to it and now and then another worker or a waiter taking from it.
 * Its size is readable without the lock, so searches skip empty queues
 * without touching their locks. */
struct TaskScheduler::Queue {
	thread_mutex lock;
	/* Changed under the lock by read-modify-writes, which order it against
	 * the owner's state the way sleeping and waking need. */
	std::atomic<int> size{0};
	std::atomic<int> state{worker_running};
	std::vector<Entry> ring = std::vector<Entry>(64);
	size_t head = 0;

	/* The owner sleeps on a lock of its own, away from the queue's. */
	alignas(64) thread_mutex sleep_mutex;
	thread_condition_variable sleep_cond;
	bool wake_token = false;

	size_t mask() const { return ring.size() - 1; }

	void grow_locked()
	{
		const int count = size.load(std::memory_order_relaxed);
		if ((size_t)count < ring.size()) return;
		std::vector<Entry> larger(ring.size() * 2);
		for (int i = 0; i < count; i++) larger[i] = std::move(ring[(head + i) & mask()]);
		ring.swap(larger);
		head = 0;
	}

	void push(Entry& entry, bool front)
	{
		thread_spin_scoped_lock guard(lock);
		grow_locked();
		if (front) {
			head = (head - 1) & mask();
			ring[head] = std::move(entry);
		}
		else {
			ring[(head + size.load(std::memory_order_relaxed)) & mask()] = std::move(entry);
		}
		size.fetch_add(1, std::memory_order_seq_cst);
	}

	/* Taking from the front gives the oldest of the tasks pushed in turn and
	 * the newest of a worker's own front pushes (a depth-first walk); taking
	 * from the back leaves both of those to the owner. */
	bool pop(Entry& entry, bool back)
	{
		if (size.load() == 0) return false;
		thread_spin_scoped_lock guard(lock);
		const int count = size.load(std::memory_order_relaxed);
		if (count == 0) return false;
		size_t slot = back ? (head + count - 1) & mask() : head;
		move_out(slot, entry);
		if (!back) head = (head + 1) & mask();
		size.fetch_sub(1, std::memory_order_seq_cst);
		return true;
	}

	/* The first entry of the pool, from the front. */
	bool take_of_pool(TaskPool* pool, Entry& entry)
	{
		if (size.load() == 0) return false;
		thread_spin_scoped_lock guard(lock);
		const int count = size.load(std::memory_order_relaxed);
		for (int i = 0; i < count; i++) {
			if (ring[(head + i) & mask()].pool != pool) continue;
			move_out((head + i) & mask(), entry);
			/* Close the gap from the front, the shorter side for a waiter
			 * whose tasks lie near the front. */
			for (int k = i; k > 0; k--) ring[(head + k) & mask()] = std::move(ring[(head + k - 1) & mask()]);
			head = (head + 1) & mask();
			size.fetch_sub(1, std::memory_order_seq_cst);
			return true;
		}
		return false;
	}

	/* Moves every entry of the pool to dropped, keeping the others' order. */
	void remove_pool(TaskPool* pool, std::vector<Entry>& dropped)
	{
		if (size.load() == 0) return;
		thread_spin_scoped_lock guard(lock);
		const int count = size.load(std::memory_order_relaxed);
		int kept = 0;
		for (int i = 0; i < count; i++) {
			Entry& entry = ring[(head + i) & mask()];
			if (entry.pool == pool) {
				dropped.emplace_back();
				move_out((head + i) & mask(), dropped.back());
			}
			else {
				if (kept != i) ring[(head + kept) & mask()] = std::move(entry);
				kept++;
			}
		}
		if (kept != count) size.fetch_sub(count - kept, std::memory_order_seq_cst);
	}

	void move_out(size_t slot, Entry& entry)
	{
		entry = std::move(ring[slot]);
		ring[slot].task = nullptr;
		ring[slot].run = nullptr;
		ring[slot].pool = nullptr;
	}

	/* The owner waits for a wake-up token. */
	void sleep()
	{
		thread_scoped_lock guard(sleep_mutex);
		while (!wake_token) sleep_cond.wait(guard);
		wake_token = false;
	}
};

thread_mutex TaskScheduler::mutex;
int TaskScheduler::users = 0;
vector<thread*> TaskScheduler::threads;
thread_mutex TaskScheduler::queues_mutex;
std::atomic<TaskScheduler::Queue*> TaskScheduler::queues[TaskScheduler::max_queues];
std::atomic<int> TaskScheduler::num_queues_made(0);
std::atomic<int> TaskScheduler::num_queues(1);
std::atomic<int> TaskScheduler::num_sleeping(0);
std::atomic<bool> TaskScheduler::do_exit(false);

TaskScheduler::Queue* TaskScheduler::queue(int index)
{
	Queue* made = queues[index].load(std::memory_order_acquire);
	if (made != nullptr) return made;

	thread_scoped_lock lock(queues_mutex);
	made = queues[index].load(std::memory_order_acquire);
	if (made == nullptr) {
		/* Queues stay for the life of the process: a waiter or a clear may
		 * look into any of them at any time. */
		made = new Queue();
		queues[index].store(made, std::memory_order_release);
		if (num_queues_made.load(std::memory_order_relaxed) < index + 1)
			num_queues_made.store(index + 1, std::memory_order_release);
	}
	return made;
}

TaskScheduler::Queue& TaskScheduler::front_queue()
{
	/* Front pushes from threads that are not workers: every worker and
	 * waiter looks here first. Never destroyed, like the workers' queues. */
	static Queue* front = new Queue();
	return *front;
}

void TaskScheduler::init(int num_threads)
{
	thread_scoped_lock lock(mutex);

	/* Multiple users share the threads; the first one starts them. */
	if (users == 0) {
		do_exit.store(false, std::memory_order_seq_cst);

		if (num_threads == 0) num_threads = system_cpu_thread_count();
		if (num_threads > max_queues) num_threads = max_queues;
		for (int i = 0; i < num_threads; i++) queue(i);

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
		num_queues.store(threads.empty() ? 1 : (int)threads.size(), std::memory_order_release);
	}

	users++;
}

void TaskScheduler::exit()
{
	thread_scoped_lock lock(mutex);

	users--;

	if (users == 0) {
		/* Stop the workers once every queue is empty. */
		do_exit.store(true, std::memory_order_seq_cst);
		for (size_t i = 0; i < threads.size(); i++) wake(queue((int)i));

		for (thread* t : threads) {
			t->join();
			delete t;
		}

		threads.clear();
		num_queues.store(1, std::memory_order_release);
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

bool TaskScheduler::find_work(int self, Entry& entry)
{
	if (front_queue().pop(entry, false)) return true;
	if (self >= 0 && queue(self)->pop(entry, false)) return true;

	/* Take from the others, starting after this worker's own queue so that
	 * idle workers spread over the busy ones. */
	const int made = num_queues_made.load(std::memory_order_acquire);
	for (int k = 1; k <= made; k++) {
		const int index = (self + k) % made;
		if (index == self) continue;
		Queue* other = queues[index].load(std::memory_order_acquire);
		if (other != nullptr && other->pop(entry, true)) return true;
	}
	return false;
}

bool TaskScheduler::wait_for_work(int self, Entry& entry)
{
	Queue* own = queue(self);

	for (;;) {
		/* Before sleeping a worker looks for work a little while: a sleeper
		 * must be woken by the pushing thread, a system call that, paid for
		 * every push, would make a stream of small tasks run no faster than
		 * that thread. The pause instruction lasts from a few to a hundred
		 * cycles depending on the processor, so the spin is bounded by time;
		 * after a while the spinner yields, so on a busy machine it does not
		 * take the processor from the thread pushing the work it waits for. */
		std::chrono::steady_clock::time_point spin_end;
		int backoff = 1;
		bool yielding = false;
		for (int round = 0;; round++) {
			if (find_work(self, entry)) return true;
			if (do_exit.load(std::memory_order_acquire)) break;
			if ((round & 15) == 0) {
				auto now = std::chrono::steady_clock::now();
				if (round == 0)
					spin_end = now + std::chrono::microseconds(200);
				else if (now > spin_end)
					break;
				else if (now + std::chrono::microseconds(150) > spin_end)
					yielding = true;
			}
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

		/* Queued tasks still run after exit is asked. */
		if (do_exit.load(std::memory_order_acquire)) return find_work(self, entry);

		/* Says it sleeps, then looks once more: a push to its queue after
		 * that look sees it asleep and wakes it; exit likewise. */
		num_sleeping.fetch_add(1, std::memory_order_seq_cst);
		own->state.store(worker_sleeping, std::memory_order_seq_cst);
		bool found = find_work(self, entry);
		if (found || do_exit.load(std::memory_order_seq_cst)) {
			int expected = worker_sleeping;
			if (own->state.compare_exchange_strong(expected, worker_running, std::memory_order_seq_cst))
				num_sleeping.fetch_sub(1, std::memory_order_seq_cst);
			else
				own->sleep(); /* a wake-up is on its way: take it */
			own->state.store(worker_running, std::memory_order_seq_cst);
			if (found) return true;
			continue;
		}
		own->sleep();
		own->state.store(worker_running, std::memory_order_seq_cst);
	}
}

void TaskScheduler::wake(Queue* target)
{
	int expected = worker_sleeping;
	if (target->state.load(std::memory_order_seq_cst) != worker_sleeping ||
	    !target->state.compare_exchange_strong(expected, worker_waking, std::memory_order_seq_cst))
		return;
	num_sleeping.fetch_sub(1, std::memory_order_seq_cst);
	thread_scoped_lock guard(target->sleep_mutex);
	target->wake_token = true;
	target->sleep_cond.notify_one();
}

void TaskScheduler::wake_one(int from)
{
	const int count = num_queues.load(std::memory_order_acquire);
	for (int k = 1; k <= count; k++) {
		Queue* target = queues[(from + k) % count].load(std::memory_order_acquire);
		if (target == nullptr || target->state.load(std::memory_order_relaxed) != worker_sleeping) continue;
		int expected = worker_sleeping;
		if (!target->state.compare_exchange_strong(expected, worker_waking, std::memory_order_seq_cst)) continue;
		num_sleeping.fetch_sub(1, std::memory_order_seq_cst);
		thread_scoped_lock guard(target->sleep_mutex);
		target->wake_token = true;
		target->sleep_cond.notify_one();
		return;
	}
}

void TaskScheduler::run_entry(Entry& entry, int thread_id)
{
	try {
		if (entry.task != nullptr)
			entry.task->run(thread_id);
		else
			entry.run(thread_id);
	}
	catch (...) {
		entry.pool->task_failed(std::current_exception());
	}
	delete entry.task;
	entry.task = nullptr;
	entry.run = nullptr;
}

void TaskScheduler::thread_run(int thread_id)
{
	const int self = thread_id - 1;
	current_worker_queue = self;

	/* Finished tasks are counted off per run of one pool, so the pool's
	 * counter is touched once per run, not once per task. A count held back
	 * belongs to the pool of the task that follows, which keeps the pool
	 * from finishing anyway, and is handed over before this worker looks
	 * elsewhere or sleeps. */
	TaskPool* pool = nullptr;
	int done = 0;
	Entry entry;

	/* Keep taking tasks; queued tasks still run after exit is asked. */
	for (;;) {
		if (!find_work(self, entry)) {
			if (done) pool->num_decrease(done);
			pool = nullptr;
			done = 0;
			if (!wait_for_work(self, entry)) break;
		}
		if (entry.pool != pool) {
			if (done) pool->num_decrease(done);
			pool = entry.pool;
			done = 0;
		}
		run_entry(entry, thread_id);
		done++;
	}

	current_worker_queue = -1;
}

bool TaskScheduler::take_of_pool(TaskPool* pool, Entry& entry)
{
	if (front_queue().take_of_pool(pool, entry)) return true;

	/* The queues pushes go to, from where this pool's oldest task should be,
	 * then any made for more workers before. */
	const int count = num_queues.load(std::memory_order_acquire);
	const unsigned start = pool->take_cursor.load(std::memory_order_relaxed);
	for (int k = 0; k < count; k++) {
		const unsigned index = (start + k) % (unsigned)count;
		Queue* target = queues[index].load(std::memory_order_acquire);
		if (target != nullptr && target->take_of_pool(pool, entry)) {
			pool->take_cursor.store(start + k + 1, std::memory_order_relaxed);
			return true;
		}
	}
	const int made = num_queues_made.load(std::memory_order_acquire);
	for (int index = count; index < made; index++) {
		Queue* target = queues[index].load(std::memory_order_acquire);
		if (target != nullptr && target->take_of_pool(pool, entry)) return true;
	}
	return false;
}

void TaskScheduler::push(Entry& entry, bool front)
{
	TaskPool* pool = entry.pool;
	pool->num_increase();

	/* A worker's front pushes stay on its own queue (it goes on with them
	 * first, others take its oldest); other front pushes go ahead of every
	 * queue; the rest go to the workers' queues in turn. */
	const int self = current_worker_queue;
	int index = self >= 0 ? self : 0;
	Queue* target;
	if (front) {
		target = self >= 0 ? queue(self) : &front_queue();
	}
	else {
		const unsigned count = (unsigned)num_queues.load(std::memory_order_acquire);
		index = (int)(pool->push_cursor.fetch_add(1, std::memory_order_relaxed) % count);
		target = queue(index);
	}
	target->push(entry, front);

	/* Its owner is woken if asleep; if the owner is busy (or the task is for
	 * anyone) and some worker sleeps, that one is woken to take it. With
	 * every worker busy neither costs more than reading two lines. */
	if (target->state.load(std::memory_order_seq_cst) == worker_sleeping)
		wake(target);
	else if (num_sleeping.load(std::memory_order_seq_cst) > 0)
		wake_one(index);

	pool->notify_pushed();
}

void TaskScheduler::clear(TaskPool* pool)
{
	std::vector<Entry> dropped;
	front_queue().remove_pool(pool, dropped);
	const int made = num_queues_made.load(std::memory_order_acquire);
	for (int index = 0; index < made; index++) {
		Queue* target = queues[index].load(std::memory_order_acquire);
		if (target != nullptr) target->remove_pool(pool, dropped);
	}

	/* Tasks are deleted outside the queues' locks: their destructors are
	 * the callers' code. */
	const int done = (int)dropped.size();
	for (Entry& entry : dropped) delete entry.task;
	dropped.clear();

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
