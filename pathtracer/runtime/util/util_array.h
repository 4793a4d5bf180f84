#pragma once

// A growable array with aligned storage, counted in the memory statistics.
// New elements are left uninitialised, so it holds plain value types only.
// Owners that take an array by a setter take over its storage (steal_data).

#include <cstring>
#include <limits>
#include <new>

#include "util/util_aligned_malloc.h"
#include "util/util_guarded_allocator.h"

namespace zav {

template<typename T, size_t alignment = 16>
class array {
public:
	array() : data_(nullptr), datasize_(0), capacity_(0) {}

	explicit array(size_t newsize) : data_(nullptr), datasize_(0), capacity_(0)
	{
		resize(newsize);
	}

	array(const array& from) : data_(nullptr), datasize_(0), capacity_(0)
	{
		if (from.datasize_ > 0) {
			data_ = mem_allocate(from.datasize_);
			memcpy((void*)data_, from.data_, from.datasize_ * sizeof(T));
			datasize_ = capacity_ = from.datasize_;
		}
	}

	array& operator=(const array& from)
	{
		if (this != &from) {
			resize(from.datasize_);
			if (datasize_ > 0) memcpy((void*)data_, from.data_, datasize_ * sizeof(T));
		}
		return *this;
	}

	~array() { mem_free(data_, capacity_); }

	// Takes over the storage of from and leaves it empty.
	void steal_data(array& from)
	{
		if (this == &from) return;
		clear();
		data_ = from.data_;
		datasize_ = from.datasize_;
		capacity_ = from.capacity_;
		from.data_ = nullptr;
		from.datasize_ = 0;
		from.capacity_ = 0;
	}

	// 0 frees the storage; a size above the capacity allocates exactly that
	// many elements and keeps the old ones. Throws std::bad_alloc on failure.
	T* resize(size_t newsize)
	{
		if (newsize == 0) {
			clear();
		}
		else if (newsize > capacity_) {
			T* newdata = mem_allocate(newsize);
			if (data_ != nullptr) {
				memcpy((void*)newdata, data_, (datasize_ < newsize ? datasize_ : newsize) * sizeof(T));
				mem_free(data_, capacity_);
			}
			data_ = newdata;
			capacity_ = newsize;
		}
		datasize_ = newsize;
		return data_;
	}

	void clear()
	{
		if (data_ != nullptr) {
			mem_free(data_, capacity_);
			data_ = nullptr;
		}
		datasize_ = 0;
		capacity_ = 0;
	}

	void reserve(size_t newcapacity)
	{
		if (newcapacity > capacity_) {
			T* newdata = mem_allocate(newcapacity);
			if (data_ != nullptr) {
				memcpy((void*)newdata, data_, datasize_ * sizeof(T));
				mem_free(data_, capacity_);
			}
			data_ = newdata;
			capacity_ = newcapacity;
		}
	}

	size_t size() const { return datasize_; }
	size_t capacity() const { return capacity_; }
	bool empty() const { return datasize_ == 0; }
	T* data() { return data_; }
	const T* data() const { return data_; }
	T& operator[](size_t i) const { return data_[i]; }

private:
	T* mem_allocate(size_t n)
	{
		/* A count whose bytes pass the range of size_t would wrap to a small
		 * block that the array then takes for all of them. */
		if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
		size_t bytes = n * sizeof(T);
		T* mem = static_cast<T*>(util_aligned_malloc(bytes, alignment));
		if (mem == nullptr) throw std::bad_alloc();
		util_guarded_mem_alloc(bytes);
		return mem;
	}

	void mem_free(T* mem, size_t n)
	{
		if (mem != nullptr) {
			util_guarded_mem_free(n * sizeof(T));
			util_aligned_free(mem);
		}
	}

	T* data_;
	size_t datasize_;
	size_t capacity_;
};

}  // namespace zav
