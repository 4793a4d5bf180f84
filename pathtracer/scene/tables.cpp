#include "scene/tables.h"

#include <cstring>
#include <new>

#include "device/device.h"
#include "scene/scene.h"
#include "util/util_logging.h"

namespace zav {

/* Lookup Tables */

LookupTables::LookupTables() : need_update(true) {}

LookupTables::~LookupTables() {}

void LookupTables::device_update(Device* device, DeviceScene* dscene)
{
	if (!need_update) return;

	verbose_log() << "Total " << lookup_tables.size() << " lookup tables.";

	device->tex_free(dscene->lookup_table);

	if (lookup_tables.size() > 0)
		device->tex_alloc("__lookup_table", dscene->lookup_table, INTERPOLATION_NONE, EXTENSION_REPEAT);

	need_update = false;
}

void LookupTables::device_free(Device* device, DeviceScene* dscene)
{
	device->tex_free(dscene->lookup_table);
	dscene->lookup_table.clear();
}

static size_t round_up_to_multiple(size_t size, size_t chunk)
{
	return ((size + chunk - 1) / chunk) * chunk;
}

size_t LookupTables::add_table(DeviceScene* dscene, vector<float>& data)
{
	const size_t TABLE_CHUNK_SIZE = 256;

	need_update = true;

	Table new_table;
	new_table.offset = 0;
	new_table.size = round_up_to_multiple(data.size(), TABLE_CHUNK_SIZE);

	/* find space to put lookup table */
	std::list<Table>::iterator table;

	for (table = lookup_tables.begin(); table != lookup_tables.end(); table++) {
		if (new_table.offset + new_table.size <= table->offset) break;
		new_table.offset = table->offset + table->size;
	}

	std::list<Table>::iterator inserted = lookup_tables.insert(table, new_table);

	/* a table after the last one grows the array; so does any table when an
	 * earlier failure left the array shorter than its tables */
	const size_t required = lookup_tables.back().offset + lookup_tables.back().size;
	if (dscene->lookup_table.size() < required) {
		try {
			dscene->lookup_table.resize(required);
		}
		catch (const std::bad_alloc&) {
			// The array could not grow: it is released and the table is not
			// recorded, so no owner keeps an offset into the empty array.
			dscene->lookup_table.clear();
			lookup_tables.erase(inserted);
			throw;
		}
	}

	/* copy table data and return offset */
	if (data.size() > 0) {
		float* dtable = dscene->lookup_table.get_data();
		memcpy(dtable + new_table.offset, &data[0], sizeof(float) * data.size());
	}

	return new_table.offset;
}

void LookupTables::remove_table(size_t* offset)
{
	if (*offset == (size_t)TABLE_OFFSET_INVALID) {
		/* the table isn't even allocated, so just return here */
		return;
	}

	need_update = true;

	std::list<Table>::iterator table;

	for (table = lookup_tables.begin(); table != lookup_tables.end(); table++) {
		if (table->offset == *offset) {
			lookup_tables.erase(table);
			*offset = TABLE_OFFSET_INVALID;
			break;
		}
	}
}

}  // namespace zav
