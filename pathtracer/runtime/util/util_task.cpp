#include "util/util_task.h"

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
    : num(0), do_cancel(false), start_time(0.0), num_tasks_handled(0), progress(progress_)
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

		thread_spin_scoped_lock queue_lock(TaskScheduler::queue_mutex);

		/* Find a task of this pool in the queue. */
		bool found_entry = false;
		TaskScheduler::Entry work_entry;
		for (auto it = TaskScheduler::queue.begin(); it != TaskScheduler::queue.end(); ++it) {
			if (it->pool == this) {
				work_entry = *it;
				found_entry = true;
				TaskScheduler::queue.erase(it);
				break;
			}
		}

		queue_lock.unlock();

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
	/* Every finished task passes here; only the last one needs the lock. */
	if (num.fetch_sub(done) - done == 0) {
		thread_scoped_lock num_lock(num_mutex);
		num_cond.notify_all();
	}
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
bool TaskScheduler::do_exit = false;
int TaskScheduler::num_waiting = 0;

std::list<TaskScheduler::Entry> TaskScheduler::queue;
thread_mutex TaskScheduler::queue_mutex;
thread_condition_variable TaskScheduler::queue_cond;

void TaskScheduler::init(int num_threads)
{
	thread_scoped_lock lock(mutex);

	/* Multiple users share the threads; the first one starts them. */
	if (users == 0) {
		{
			thread_scoped_lock queue_lock(queue_mutex);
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
			thread_scoped_lock queue_lock(queue_mutex);
			do_exit = true;
			queue_cond.notify_all();
		}

		for (thread* t : threads) {
			t->join();
			delete t;
		}

		threads.clear();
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

bool TaskScheduler::thread_wait_pop(Entry& entry)
{
	thread_spin_scoped_lock queue_lock(queue_mutex);

	while (queue.empty() && !do_exit) {
		num_waiting++;
		queue_cond.wait(queue_lock);
		num_waiting--;
	}

	if (queue.empty()) return false;

	entry = queue.front();
	queue.pop_front();

	return true;
}

void TaskScheduler::thread_run(int thread_id)
{
	Entry entry;

	/* Keep popping off tasks; queued tasks still run after exit is asked. */
	while (thread_wait_pop(entry)) {
		try {
			entry.task->run(thread_id);
		}
		catch (...) {
			entry.pool->task_failed(std::current_exception());
		}

		delete entry.task;

		entry.pool->num_decrease(1);
	}
}

void TaskScheduler::push(Entry& entry, bool front)
{
	entry.pool->num_increase();

	bool wake;
	{
		thread_spin_scoped_lock lock(queue_mutex);
		if (front)
			queue.push_front(entry);
		else
			queue.push_back(entry);
		/* Busy workers come back for it anyway; only a sleeper needs waking. */
		wake = num_waiting > 0;
	}

	if (wake) queue_cond.notify_one();
}

void TaskScheduler::clear(TaskPool* pool)
{
	int done = 0;
	{
		thread_spin_scoped_lock queue_lock(queue_mutex);

		auto it = queue.begin();
		while (it != queue.end()) {
			if (it->pool == pool) {
				delete it->task;
				it = queue.erase(it);
				done++;
			}
			else {
				++it;
			}
		}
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
