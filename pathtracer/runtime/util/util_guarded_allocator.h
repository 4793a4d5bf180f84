#pragma once

// The allocator of the path tracer's containers: every byte it hands out is
// counted in the process-wide statistics.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace zav {

void util_guarded_mem_alloc(size_t n);
void util_guarded_mem_free(size_t n);
size_t util_guarded_get_mem_used();
size_t util_guarded_get_mem_peak();

template<typename T>
class GuardedAllocator {
public:
	typedef T value_type;

	GuardedAllocator() noexcept {}
	template<typename U>
	GuardedAllocator(const GuardedAllocator<U>&) noexcept
	{
	}

	T* allocate(size_t n)
	{
		size_t size = n * sizeof(T);
		util_guarded_mem_alloc(size);
		T* mem = static_cast<T*>(malloc(size));
		if (mem == nullptr) {
			util_guarded_mem_free(size);
			throw std::bad_alloc();
		}
		return mem;
	}

	void deallocate(T* p, size_t n)
	{
		util_guarded_mem_free(n * sizeof(T));
		free(p);
	}

	template<typename U>
	struct rebind {
		typedef GuardedAllocator<U> other;
	};

	bool operator==(const GuardedAllocator&) const noexcept { return true; }
	bool operator!=(const GuardedAllocator&) const noexcept { return false; }
};

}  // namespace zav
