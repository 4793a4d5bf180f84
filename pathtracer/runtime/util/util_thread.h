#pragma once

// Locks, condition variables and a POSIX thread running one function.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace zav {

typedef std::mutex thread_mutex;
typedef std::unique_lock<std::mutex> thread_scoped_lock;
typedef std::condition_variable thread_condition_variable;

// A scoped lock that tries a while before it sleeps. For locks held only a
// few instructions at a time by many threads (the worker pool's), waiting a
// few microseconds is far cheaper than sleeping: being woken again costs the
// sleeper tens of microseconds on a busy or virtual machine.
class thread_spin_scoped_lock : public thread_scoped_lock {
public:
	explicit thread_spin_scoped_lock(thread_mutex& mutex) : thread_scoped_lock(mutex, std::defer_lock)
	{
		std::chrono::steady_clock::time_point end;
		for (int i = 0;; i++) {
			if (try_lock()) return;
			/* The pause instruction's length differs between processors,
			 * so the wait is bounded by time (checked now and then). */
			if ((i & 63) == 0) {
				auto now = std::chrono::steady_clock::now();
				if (i == 0)
					end = now + std::chrono::microseconds(50);
				else if (now > end)
					break;
			}
#if defined(__x86_64__) || defined(__i386__)
			__builtin_ia32_pause();
#endif
		}
		lock();
	}
};

// A lock for critical sections of a few instructions.
class SpinLock {
public:
	void lock()
	{
		while (flag_.test_and_set(std::memory_order_acquire)) {
#if defined(__x86_64__) || defined(__i386__)
			__builtin_ia32_pause();
#endif
		}
	}
	void unlock() { flag_.clear(std::memory_order_release); }

private:
	std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

class thread {
public:
	// Starts a thread running run_cb. A thread that could not be created is
	// not started(); it runs nothing and needs no join.
	explicit thread(std::function<void()> run_cb);
	~thread();

	thread(const thread&) = delete;
	thread& operator=(const thread&) = delete;

	static void* run(void* arg);
	bool join();
	bool started() const { return started_; }

protected:
	std::function<void()> run_cb_;
	pthread_t pthread_id;
	bool joined_;
	bool started_;
};

}  // namespace zav
