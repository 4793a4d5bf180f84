#pragma once

// The path tracer's vector: a standard vector whose bytes are counted.

#include <vector>

#include "util/util_guarded_allocator.h"

namespace zav {

template<typename T, typename Allocator = GuardedAllocator<T>>
class vector : public std::vector<T, Allocator> {
public:
	using std::vector<T, Allocator>::vector;

	vector() : std::vector<T, Allocator>() {}
	vector(const vector&) = default;
	vector(vector&&) = default;
	vector& operator=(const vector&) = default;
	vector& operator=(vector&&) = default;

	void free_memory() { vector().swap(*this); }
};

}  // namespace zav
