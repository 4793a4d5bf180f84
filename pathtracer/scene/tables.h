#pragma once

// Small float tables of the kernel (pixel filter, shutter curve, Beckmann
// table) share one device array, "__lookup_table". Space is handed out
// first-fit in chunks of 256 floats.

#include <list>

#include "util/util_vector.h"

namespace zav {

class Device;
class DeviceScene;

// The offset of an owner that holds no table.
enum { TABLE_OFFSET_INVALID = -1 };

class LookupTables {
public:
	struct Table {
		size_t offset;
		size_t size;
	};

	bool need_update;
	std::list<Table> lookup_tables;

	LookupTables();
	~LookupTables();

	void device_update(Device* device, DeviceScene* dscene);
	void device_free(Device* device, DeviceScene* dscene);

	// Places a copy of data and returns its offset. Throws std::bad_alloc
	// when the shared array cannot grow; the array is then left empty and
	// no table is recorded.
	size_t add_table(DeviceScene* dscene, vector<float>& data);
	// Releases the table at *offset and sets *offset to the no-table value.
	void remove_table(size_t* offset);
};

}  // namespace zav
