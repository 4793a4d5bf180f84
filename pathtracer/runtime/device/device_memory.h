#pragma once

// Memory that the render kernel reads: a host array described by its element
// type and size, and the device-side handle a device gives it.

#include <cstddef>
#include <cstdint>

#include "util/util_array.h"
#include "util/util_types.h"

namespace zav {

typedef uint64_t device_ptr;

enum MemoryType { MEM_READ_ONLY, MEM_WRITE_ONLY, MEM_READ_WRITE };

enum DataType { TYPE_UCHAR, TYPE_UINT, TYPE_INT, TYPE_FLOAT, TYPE_HALF };

enum InterpolationType {
	INTERPOLATION_NONE = -1, /* a plain data array, no filtering */
	INTERPOLATION_LINEAR = 0,
	INTERPOLATION_CLOSEST = 1,
	INTERPOLATION_CUBIC = 2,
	INTERPOLATION_ADAPTIVE = 3,
};

enum ExtensionType {
	EXTENSION_REPEAT = 0,
	EXTENSION_EXTEND = 1,
	EXTENSION_CLIP = 2,
};

inline size_t datatype_size(DataType datatype)
{
	switch (datatype) {
		case TYPE_UCHAR: return sizeof(uchar);
		case TYPE_FLOAT: return sizeof(float);
		case TYPE_UINT: return sizeof(uint);
		case TYPE_INT: return sizeof(int);
		case TYPE_HALF: return sizeof(half);
		default: return 0;
	}
}

/* Element types of device vectors */

template<typename T>
struct device_type_traits;

#define ZAV_DEVICE_TYPE_TRAITS(T, TYPE, N)          \
	template<>                                      \
	struct device_type_traits<T> {                  \
		static const DataType data_type = TYPE;     \
		static const int num_elements = N;          \
	};

ZAV_DEVICE_TYPE_TRAITS(uchar, TYPE_UCHAR, 1)
ZAV_DEVICE_TYPE_TRAITS(uchar4, TYPE_UCHAR, 4)
ZAV_DEVICE_TYPE_TRAITS(uint, TYPE_UINT, 1)
ZAV_DEVICE_TYPE_TRAITS(uint4, TYPE_UINT, 4)
ZAV_DEVICE_TYPE_TRAITS(int, TYPE_INT, 1)
ZAV_DEVICE_TYPE_TRAITS(float, TYPE_FLOAT, 1)
ZAV_DEVICE_TYPE_TRAITS(float2, TYPE_FLOAT, 2)
ZAV_DEVICE_TYPE_TRAITS(float4, TYPE_FLOAT, 4)
ZAV_DEVICE_TYPE_TRAITS(half4, TYPE_HALF, 4)

#undef ZAV_DEVICE_TYPE_TRAITS

class device_memory {
public:
	size_t memory_size() { return data_size * data_elements * datatype_size(data_type); }

	virtual ~device_memory() {}

	/* host data */
	DataType data_type;
	int data_elements;
	device_ptr data_pointer;
	size_t data_size;
	size_t device_size; /* bytes accounted in the device statistics */
	size_t data_width;
	size_t data_height;
	size_t data_depth;

	/* device handle, 0 when not allocated */
	device_ptr device_pointer;

protected:
	device_memory()
	    : data_type(TYPE_UCHAR),
	      data_elements(0),
	      data_pointer(0),
	      data_size(0),
	      device_size(0),
	      data_width(0),
	      data_height(0),
	      data_depth(0),
	      device_pointer(0)
	{
	}

	device_memory(const device_memory&) = delete;
	device_memory& operator=(const device_memory&) = delete;
};

// A device memory record that owns its aligned host array. Releasing it
// releases only the host side: owners free the device side first.
template<typename T>
class device_vector : public device_memory {
public:
	device_vector()
	{
		data_type = device_type_traits<T>::data_type;
		data_elements = device_type_traits<T>::num_elements;
	}

	// width x (height or 1) x (depth or 1) elements; size 0 is clear().
	// Throws std::bad_alloc when the host array cannot grow.
	T* resize(size_t width, size_t height = 0, size_t depth = 0)
	{
		size_t new_size = width * ((height == 0) ? 1 : height) * ((depth == 0) ? 1 : depth);
		/* A failed allocation throws before anything here changes. */
		data.resize(new_size);
		data_size = new_size;
		if (data.data() == nullptr) {
			clear();
			return nullptr;
		}
		data_width = width;
		data_height = height;
		data_depth = depth;
		data_pointer = (device_ptr)data.data();
		return data.data();
	}

	void clear()
	{
		data.clear();
		data_pointer = 0;
		data_width = 0;
		data_height = 0;
		data_depth = 0;
		data_size = 0;
	}

	size_t size() const { return data.size(); }
	T* get_data() { return data.data(); }
	T& operator[](size_t i) { return data[i]; }

private:
	array<T> data;
};

}  // namespace zav
