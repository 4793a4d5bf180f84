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

// Many threads write side by side under these and seldom one alone: each
// thread counts itself in the slot of the processor it runs on, so threads
// on different processors do not all write one cache line, as they would a
// shared mutex's reader count or a single atomic count.
class ProcessorSlots {
public:
	static constexpr int kSlots = 64;
	// The slot of the processor the caller runs on now.
	static int current();
};

// A count many threads add to.
class ProcessorCounter {
public:
	void add(size_t n = 1) { slots_[ProcessorSlots::current()].value.fetch_add(n, std::memory_order_relaxed); }
	// The sum; exact once the adding threads are done.
	size_t load() const;

private:
	struct alignas(64) Slot {
		std::atomic<size_t> value{0};
	};
	Slot slots_[ProcessorSlots::kSlots];
};

// A reader-writer lock for sections many threads are in at once and that
// one rarely needs alone. A reader may wait for a writer; a writer waits
// for the readers already in.
class ProcessorSharedLock {
public:
	// Returns the slot to give back to unlock_shared.
	int lock_shared();
	void unlock_shared(int slot) { slots_[slot].count.fetch_sub(1, std::memory_order_release); }
	void lock();
	void unlock();

	class SharedHold {
	public:
		explicit SharedHold(ProcessorSharedLock& lock) : lock_(lock), slot_(lock.lock_shared()) {}
		~SharedHold() { lock_.unlock_shared(slot_); }
		SharedHold(const SharedHold&) = delete;
		SharedHold& operator=(const SharedHold&) = delete;

	private:
		ProcessorSharedLock& lock_;
		int slot_;
	};

private:
	struct alignas(64) Slot {
		std::atomic<int> count{0};
	};
	Slot slots_[ProcessorSlots::kSlots];
	std::atomic<bool> writing_{false};
	thread_mutex writer_;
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
