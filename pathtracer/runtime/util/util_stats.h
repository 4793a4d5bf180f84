#pragma once

// Byte counters with a high-water mark; every thread may update them.

#include <atomic>
#include <cstddef>

namespace zav {

// Raises peak to at least value (lock-free).
inline void util_atomic_raise(std::atomic<size_t>& peak, size_t value)
{
	size_t current = peak.load();
	while (current < value && !peak.compare_exchange_weak(current, value)) {
	}
}

class Stats {
public:
	Stats() : mem_used(0), mem_peak(0) {}

	void mem_alloc(size_t size)
	{
		size_t used = mem_used.fetch_add(size) + size;
		util_atomic_raise(mem_peak, used);
	}

	void mem_free(size_t size) { mem_used.fetch_sub(size); }

	std::atomic<size_t> mem_used;
	std::atomic<size_t> mem_peak;
};

}  // namespace zav
