#include "util/util_thread.h"

#include <sched.h>

namespace zav {

int ProcessorSlots::current()
{
	const int cpu = sched_getcpu();
	return cpu < 0 ? 0 : cpu % kSlots;
}

size_t ProcessorCounter::load() const
{
	size_t sum = 0;
	for (const Slot& slot : slots_) sum += slot.value.load(std::memory_order_relaxed);
	return sum;
}

int ProcessorSharedLock::lock_shared()
{
	for (;;) {
		const int slot = ProcessorSlots::current();
		/* Counted in first, then looks for a writer; the writer marks itself
		 * first, then looks for readers (both in one total order): at least
		 * one of the two sees the other. */
		slots_[slot].count.fetch_add(1, std::memory_order_seq_cst);
		if (!writing_.load(std::memory_order_seq_cst)) return slot;
		slots_[slot].count.fetch_sub(1, std::memory_order_seq_cst);
		/* the writer holds this until it is done */
		thread_scoped_lock wait(writer_);
	}
}

void ProcessorSharedLock::lock()
{
	writer_.lock();
	writing_.store(true, std::memory_order_seq_cst);
	for (Slot& slot : slots_) {
		while (slot.count.load(std::memory_order_seq_cst) != 0) sched_yield();
	}
}

void ProcessorSharedLock::unlock()
{
	writing_.store(false, std::memory_order_seq_cst);
	writer_.unlock();
}

thread::thread(std::function<void()> run_cb) : run_cb_(std::move(run_cb)), pthread_id(), joined_(false), started_(false)
{
	started_ = pthread_create(&pthread_id, nullptr, run, (void*)this) == 0;
}

thread::~thread()
{
	if (!joined_) join();
}

void* thread::run(void* arg)
{
	((thread*)arg)->run_cb_();
	return nullptr;
}

bool thread::join()
{
	joined_ = true;
	if (!started_) return false;
	return pthread_join(pthread_id, nullptr) == 0;
}

}  // namespace zav
