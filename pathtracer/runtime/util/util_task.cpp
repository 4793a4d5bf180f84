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
    : counts(0), push_cursor(0), take_cursor(0), start_time(0.0), num_sleepers(0), do_cancel(false), progress(progress_)
{
	/* Pools pushing a few tasks each start on different queues. */
	const unsigned start = (unsigned)(((uintptr_t)this >> 6) * 0x9E3779B1u) >> 8;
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

	while (num() != 0) {
		const uint64_t before = counts.load(std::memory_order_seq_cst);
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
		if (num() == 0) break;

		/* Sleeps until the last task is counted off or another is pushed; a
		 * push after the search above is seen either here or by the pusher,
		 * which then wakes this waiter. */
		if (!found_entry) {
			num_sleepers.fetch_add(1, std::memory_order_seq_cst);
			if (TaskScheduler::keep_awake()) {
				/* Counted as a sleeper, so workers hand their counts over at
				 * once, but looking again after a yield instead of waiting
				 * for a wake-up. */
				num_lock.unlock();
				while ((counts.load(std::memory_order_seq_cst) >> 32) == (before >> 32) && num() != 0 &&
				       TaskScheduler::keep_awake()) {
					sched_yield();
				}
				num_lock.lock();
			}
			else if ((counts.load(std::memory_order_seq_cst) >> 32) == (before >> 32)) {
				num_cond.wait(num_lock);
			}
			num_sleepers.fetch_sub(1, std::memory_order_relaxed);
		}
	}

	if (stats != nullptr) {
		stats->time_total = time_dt() - start_time.load(std::memory_order_relaxed);
		stats->num_tasks_handled = pushed();
	}
}

void TaskPool::cancel()
{
	do_cancel = true;

	TaskScheduler::clear(this);

	{
		thread_scoped_lock num_lock(num_mutex);
		while (num()) {
			num_sleepers.fetch_add(1, std::memory_order_seq_cst);
			num_cond.wait(num_lock);
			num_sleepers.fetch_sub(1, std::memory_order_relaxed);
		}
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
	/* Only the last tasks need the lock. The count reaches zero under the
	 * lock: a waiter that sees zero may destroy the pool at once, so nothing
	 * of it may be touched after that. */
	uint64_t current = counts.load(std::memory_order_acquire);
	while ((uint32_t)current > (uint32_t)done) {
		if (counts.compare_exchange_weak(current, current - (uint64_t)done, std::memory_order_acq_rel)) return;
	}

	thread_scoped_lock num_lock(num_mutex);
	if ((uint32_t)counts.fetch_sub((uint64_t)done, std::memory_order_acq_rel) == (uint32_t)done)
		num_cond.notify_all();
}

void TaskPool::num_increase()
{
	const uint64_t before = counts.fetch_add(((uint64_t)1 << 32) | 1u, std::memory_order_seq_cst);
	if ((before >> 32) == 0) start_time.store(time_dt(), std::memory_order_relaxed);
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

inline void cpu_pause()
{
#if defined(__x86_64__) || defined(__i386__)
	__builtin_ia32_pause();
#endif
}

/* A lock held for a few instructions: one exchange to take, a plain store
 * to give back. A waiter that spins long yields, so a holder that lost its
 * processor on a busy machine gets it back. */
class QueueLock {
public:
	void lock()
	{
		if (!locked_.exchange(true, std::memory_order_acquire)) return;
		for (int spins = 0;;) {
			while (locked_.load(std::memory_order_relaxed)) {
				if (++spins < 256)
					cpu_pause();
				else
					sched_yield();
			}
			if (!locked_.exchange(true, std::memory_order_acquire)) return;
		}
	}
	void unlock() { locked_.store(false, std::memory_order_release); }

private:
	std::atomic<bool> locked_{false};
};

typedef std::lock_guard<QueueLock> queue_lock;

}  // namespace

/* A ring of entries behind one lock, shared by its worker, the threads
 * pushing to it and now and then another worker or a waiter taking from it.
 * Its size is readable without the lock, so searches skip empty queues
 * without touching their locks. The owner's sleeping state changes under
 * the lock too, so a push sees it asleep or it sees the push. */
struct TaskScheduler::Queue {
	QueueLock lock;
	std::atomic<int> size{0};
	std::atomic<int> state{worker_running};
	std::vector<Entry> ring = std::vector<Entry>(64);
	size_t head = 0;

	/* The owner sleeps on a lock of its own, away from the queue's. */
	alignas(64) thread_mutex sleep_mutex;
	thread_condition_variable sleep_cond;
	bool wake_token = false;

	size_t mask() const { return ring.size() - 1; }

	/* Returns whether the owner was asleep; it is then marked as being
	 * woken, and the caller wakes it. */
	bool push(Entry& entry, bool front)
	{
		queue_lock guard(lock);
		const int count = size.load(std::memory_order_relaxed);
		grow_locked(count + 1);
		if (front) {
			head = (head - 1) & mask();
			ring[head] = std::move(entry);
		}
		else {
			ring[(head + count) & mask()] = std::move(entry);
		}
		/* A full barrier: a worker that counted itself asleep and then found
		 * this queue empty is seen asleep by the pusher. */
		size.fetch_add(1, std::memory_order_seq_cst);
		return mark_waking_locked();
	}

	void grow_locked(int needed)
	{
		if ((size_t)needed <= ring.size()) return;
		const int count = size.load(std::memory_order_relaxed);
		size_t capacity = ring.size();
		while (capacity < (size_t)needed) capacity *= 2;
		std::vector<Entry> larger(capacity);
		for (int i = 0; i < count; i++) larger[i] = std::move(ring[(head + i) & mask()]);
		ring.swap(larger);
		head = 0;
	}

	/* Takes the newer half of victim's entries (at least least of them
	 * there): the oldest of that half into entry, the rest to the back of
	 * this queue, both locks held so that a clear finds every entry in one
	 * queue or the other. Taking half at once keeps thieves off the queues
	 * the pushing thread fills, and their owners' lines in their caches.
	 * Returns the entries the victim has left. */
	int steal_half(Queue& victim, Entry& entry, int least)
	{
		if (victim.size.load(std::memory_order_seq_cst) < least) return -1;
		/* Two locks taken in one order: two thieves robbing each other do
		 * not wait for each other. */
		Queue* first = this < &victim ? this : &victim;
		Queue* second = this < &victim ? &victim : this;
		queue_lock guard_first(first->lock);
		queue_lock guard_second(second->lock);
		const int count = victim.size.load(std::memory_order_relaxed);
		if (count < least) return -1;
		const int taken = (count + 1) / 2;
		const int from = count - taken;
		victim.move_out((victim.head + from) & victim.mask(), entry);
		const int own = size.load(std::memory_order_relaxed);
		grow_locked(own + taken - 1);
		for (int i = 1; i < taken; i++)
			victim.move_out((victim.head + from + i) & victim.mask(), ring[(head + own + i - 1) & mask()]);
		victim.size.store(from, std::memory_order_relaxed);
		size.store(own + taken - 1, std::memory_order_seq_cst);
		return from;
	}

	bool mark_waking_locked()
	{
		if (state.load(std::memory_order_relaxed) != worker_sleeping) return false;
		state.store(worker_waking, std::memory_order_relaxed);
		return true;
	}

	/* Taking from the front gives the oldest of the tasks pushed in turn and
	 * the newest of a worker's own front pushes (a depth-first walk); thieves
	 * take from the back, which leaves both of those to the owner. Sets left
	 * to the entries left behind. */
	bool pop(Entry& entry, int* left = nullptr)
	{
		if (size.load(std::memory_order_seq_cst) == 0) return false;
		queue_lock guard(lock);
		const int count = size.load(std::memory_order_relaxed);
		if (count == 0) return false;
		move_out(head, entry);
		head = (head + 1) & mask();
		size.store(count - 1, std::memory_order_relaxed);
		if (left != nullptr) *left = count - 1;
		return true;
	}

	/* The first entry of the pool, from the front. */
	bool take_of_pool(TaskPool* pool, Entry& entry)
	{
		if (size.load(std::memory_order_relaxed) == 0) return false;
		queue_lock guard(lock);
		const int count = size.load(std::memory_order_relaxed);
		for (int i = 0; i < count; i++) {
			if (ring[(head + i) & mask()].pool != pool) continue;
			move_out((head + i) & mask(), entry);
			/* Close the gap from the front, the shorter side for a waiter
			 * whose tasks lie near the front. */
			for (int k = i; k > 0; k--) ring[(head + k) & mask()] = std::move(ring[(head + k - 1) & mask()]);
			head = (head + 1) & mask();
			size.store(count - 1, std::memory_order_relaxed);
			return true;
		}
		return false;
	}

	/* Moves every entry of the pool to dropped, keeping the others' order. */
	void remove_pool(TaskPool* pool, std::vector<Entry>& dropped)
	{
		if (size.load(std::memory_order_relaxed) == 0) return;
		queue_lock guard(lock);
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
		size.store(kept, std::memory_order_relaxed);
	}

	void move_out(size_t slot, Entry& entry)
	{
		entry = std::move(ring[slot]);
		ring[slot].task = nullptr;
		ring[slot].run = nullptr;
		ring[slot].pool = nullptr;
	}

	/* The owner says it sleeps, unless its queue has work or exit is asked. */
	bool try_start_sleep(const std::atomic<bool>& exiting)
	{
		queue_lock guard(lock);
		if (size.load(std::memory_order_relaxed) != 0 || exiting.load(std::memory_order_acquire)) return false;
		state.store(worker_sleeping, std::memory_order_relaxed);
		return true;
	}

	/* The owner found work after saying it sleeps: true when no wake-up was
	 * on its way, so nothing is left to take. */
	bool cancel_sleep()
	{
		queue_lock guard(lock);
		if (state.load(std::memory_order_relaxed) != worker_sleeping) return false;
		state.store(worker_running, std::memory_order_relaxed);
		return true;
	}

	/* The owner waits for its wake-up token. */
	void sleep()
	{
		{
			thread_scoped_lock guard(sleep_mutex);
			while (!wake_token) sleep_cond.wait(guard);
			wake_token = false;
		}
		queue_lock guard(lock);
		state.store(worker_running, std::memory_order_relaxed);
	}

	void give_token()
	{
		thread_scoped_lock guard(sleep_mutex);
		wake_token = true;
		sleep_cond.notify_one();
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
std::atomic<int> TaskScheduler::num_keep_awake(0);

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
		/* A count below zero (a settings file's) starts no workers: the
		 * threads waiting for their pools run the tasks themselves. */
		if (num_threads < 0) num_threads = 0;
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

bool TaskScheduler::find_work(int self, Entry& entry, bool take_last, bool others)
{
	if (front_queue().pop(entry)) return true;
	Queue* own = queue(self);
	int left = 0;
	if (own->pop(entry, &left)) {
		if (left >= 2) wake_for_surplus(self);
		return true;
	}
	if (!others) return false;

	/* Take from the others, starting after this worker's own queue so that
	 * idle workers spread over the busy ones. A queue's last task is left to
	 * its owner for a while: it takes it soon, and idle workers locking the
	 * queues the pushing thread fills would slow down the very thread they
	 * wait for. */
	const int made = num_queues_made.load(std::memory_order_acquire);
	for (int k = 1; k < made; k++) {
		int index = self + k;
		if (index >= made) index -= made;
		Queue* other = queues[index].load(std::memory_order_acquire);
		if (other == nullptr) continue;
		left = own->steal_half(*other, entry, take_last ? 1 : 2);
		if (left >= 0) {
			if (left >= 2 || own->size.load(std::memory_order_relaxed) >= 2) wake_for_surplus(self);
			return true;
		}
	}
	return false;
}

void TaskScheduler::wake_for_surplus(int self)
{
	/* Work left where a worker just took some, and a worker asleep: wake it.
	 * Sleepers are otherwise woken only by pushes, and work piled up on one
	 * queue after the last push would wait for that queue's owner alone. */
	if (num_sleeping.load(std::memory_order_seq_cst) > 0) wake_one(self);
}

bool TaskScheduler::wait_for_work(int self, Entry& entry, TaskPool*& held_pool, int& held_done)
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
		std::chrono::steady_clock::time_point start, now;
		int backoff = 1;
		bool take_last = false, yielding = false;
		for (int round = 0;; round++) {
			/* Spinners watch their own queue and look into the others only
			 * now and then: each look pulls a queue's line away from the
			 * thread pushing to it, and with many spinners every push would
			 * pay for that. */
			if (find_work(self, entry, take_last, (round & 3) == 0)) return true;
			if (do_exit.load(std::memory_order_acquire)) break;

			/* A count held back is handed over as soon as someone waits for
			 * it; otherwise this worker may go on with the same pool. */
			if (held_done && held_pool->num_sleepers.load(std::memory_order_relaxed) > 0) {
				held_pool->num_decrease(held_done);
				held_pool = nullptr;
				held_done = 0;
			}

			if ((round & 7) == 0) {
				now = std::chrono::steady_clock::now();
				if (round == 0) start = now;
				const auto spun = now - start;
				if (spun > std::chrono::microseconds(200) && !keep_awake()) break;
				take_last = spun > std::chrono::microseconds(10);
				yielding = spun > std::chrono::microseconds(50);
			}
			if (yielding) {
				sched_yield();
			}
			else {
				for (int i = 0; i < backoff; i++) cpu_pause();
				if (backoff < 64) backoff *= 2;
			}
		}

		if (held_done) {
			held_pool->num_decrease(held_done);
			held_pool = nullptr;
			held_done = 0;
		}

		/* Queued tasks still run after exit is asked. */
		if (do_exit.load(std::memory_order_acquire)) return find_work(self, entry, true, true);

		/* Says it sleeps, then looks once more: a push to its queue after
		 * that sees it asleep and wakes it; a push elsewhere sees a sleeper
		 * and wakes one when that queue's owner is busy. */
		num_sleeping.fetch_add(1, std::memory_order_seq_cst);
		if (!own->try_start_sleep(do_exit)) {
			num_sleeping.fetch_sub(1, std::memory_order_seq_cst);
			continue;
		}
		if (find_work(self, entry, true, true)) {
			if (own->cancel_sleep())
				num_sleeping.fetch_sub(1, std::memory_order_seq_cst);
			else
				own->sleep(); /* a wake-up is on its way: take it */
			return true;
		}
		own->sleep();
	}
}

bool TaskScheduler::wake(Queue* target)
{
	bool asleep;
	{
		queue_lock guard(target->lock);
		asleep = target->mark_waking_locked();
	}
	if (!asleep) return false;
	num_sleeping.fetch_sub(1, std::memory_order_seq_cst);
	target->give_token();
	return true;
}

void TaskScheduler::wake_one(int from)
{
	const int count = num_queues.load(std::memory_order_acquire);
	for (int k = 1; k <= count; k++) {
		Queue* target = queues[(from + k) % count].load(std::memory_order_acquire);
		if (target != nullptr && target->state.load(std::memory_order_relaxed) == worker_sleeping && wake(target))
			return;
	}
}

void TaskScheduler::run_entry(Entry& entry, int thread_id)
{
	/* A task taken while its pool is being cancelled is dropped like those
	 * still queued: the cancel may not have reached its queue yet when it
	 * was taken, and tasks pushed by the ones still running would otherwise
	 * start after the cancel has cleared the queues. */
	if (!entry.pool->do_cancel.load(std::memory_order_acquire)) {
		try {
			if (entry.task != nullptr)
				entry.task->run(thread_id);
			else
				entry.run(thread_id);
		}
		catch (...) {
			entry.pool->task_failed(std::current_exception());
		}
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
	 * belongs to the pool of the task running next, which keeps the pool
	 * from finishing anyway, or is handed over while this worker looks for
	 * work as soon as someone waits for the pool. */
	TaskPool* pool = nullptr;
	int done = 0;
	Entry entry;

	/* Keep taking tasks; queued tasks still run after exit is asked. */
	for (;;) {
		if (!find_work(self, entry, false, true) && !wait_for_work(self, entry, pool, done)) break;
		if (entry.pool != pool) {
			if (done) pool->num_decrease(done);
			pool = entry.pool;
			done = 0;
		}
		run_entry(entry, thread_id);
		done++;
	}
	if (done) pool->num_decrease(done);

	current_worker_queue = -1;
}

bool TaskScheduler::take_of_pool(TaskPool* pool, Entry& entry)
{
	if (front_queue().take_of_pool(pool, entry)) return true;

	/* The queues pushes go to, from where this pool's oldest task should be,
	 * then any made for more workers before. */
	const int count = num_queues.load(std::memory_order_acquire);
	unsigned cursor = pool->take_cursor.load(std::memory_order_relaxed);
	const unsigned start = queue_of_cursor(cursor, (unsigned)count);
	for (int k = 0; k < count; k++) {
		unsigned index = start + k;
		if (index >= (unsigned)count) index -= count;
		Queue* target = queues[index].load(std::memory_order_acquire);
		if (target != nullptr && target->take_of_pool(pool, entry)) {
			/* A run of the pool's tasks: the rest of it is likely here. */
			pool->take_cursor.store(index * push_run, std::memory_order_relaxed);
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
	 * queue; the rest go to the workers' queues in turn, a run of push_run
	 * to each: a push to the queue its owner just took from waits for the
	 * owner's cache to give up the queue's lines, and with one task per
	 * queue in turn every push would, so with many workers the pushing
	 * thread would be the limit. Idle workers take half of a run at once.
	 * The pool's cursor is read and written without a locked instruction:
	 * two threads pushing to one pool at once may pick the same queue, which
	 * does no harm. */
	const int self = current_worker_queue;
	int index = self >= 0 ? self : 0;
	Queue* target;
	if (front) {
		target = self >= 0 ? queue(self) : &front_queue();
	}
	else {
		const unsigned count = (unsigned)num_queues.load(std::memory_order_acquire);
		unsigned cursor = pool->push_cursor.load(std::memory_order_relaxed);
		index = (int)queue_of_cursor(cursor, count);
		pool->push_cursor.store(cursor + 1, std::memory_order_relaxed);
		target = queue(index);
	}

	/* The owner is woken if asleep. If the owner is busy (or the task is
	 * anyone's) and a worker sleeps, that one is woken to take it. With every
	 * worker busy this costs no more than reading a line nobody writes. */
	if (target->push(entry, front)) {
		num_sleeping.fetch_sub(1, std::memory_order_seq_cst);
		target->give_token();
	}
	else if (num_sleeping.load(std::memory_order_seq_cst) > 0) {
		wake_one(index);
	}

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
