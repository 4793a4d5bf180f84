/*
 * Backs each allocation with a byte vector, found through a counter handle that is stored in the
 * memory's device_pointer. Memory, constant, texture and task calls append to one shared log, so a
 * test can check their order across kinds. Allocation has to come before copying or zeroing,
 * because an unknown handle makes the map lookup throw std::out_of_range. Tasks run nothing by
 * themselves: the handler, if set, finishes inside task_add, which leaves task_wait with nothing
 * to wait for.
 */
#pragma once

// A device for tests of code that uploads to or runs tasks on a device. It
// keeps its own copy of every allocation (so uploads and read-backs are
// real copies), accounts bytes like a device, and records every call in
// order. Tasks are recorded and handed to an optional handler at once.

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "device/device.h"

namespace zav {
namespace testing_device {

class RecordingDevice : public Device {
public:
	struct Texture {
		std::string name;
		InterpolationType interpolation;
		ExtensionType extension;
		size_t width, height, depth;
		std::vector<uint8_t> bytes;
	};

	RecordingDevice(DeviceInfo& info, Stats& stats, bool background = true) : Device(info, stats, background) {}
	~RecordingDevice() override {}

	void mem_alloc(device_memory& mem, MemoryType type) override
	{
		calls.push_back("mem_alloc");
		allocate(mem);
		// Must follow allocate, which assigns the handle used as the key here.
		memory_types[mem.device_pointer] = type;
	}

	void mem_copy_to(device_memory& mem) override
	{
		calls.push_back("mem_copy_to");
		std::vector<uint8_t>& storage = storages.at(mem.device_pointer);
		// Without host data the device bytes stay as they are. The smaller size keeps the write
		// inside the storage if the host side has grown since allocation.
		if (mem.data_pointer != 0)
			memcpy(storage.data(), (const void*)mem.data_pointer, std::min(storage.size(), mem.memory_size()));
	}

	void mem_copy_from(device_memory& mem, int y, int w, int h, int elem) override
	{
		calls.push_back("mem_copy_from");
		const std::vector<uint8_t>& storage = storages.at(mem.device_pointer);
		// Rows y to y + h - 1 of w elements: y = 2, w = 4, h = 1 and elem = 16 copy 64 bytes from
		// offset 128, the same on both sides.
		size_t offset = (size_t)elem * y * w;
		size_t size = (size_t)elem * w * h;
		memcpy((uint8_t*)mem.data_pointer + offset, storage.data() + offset, size);
	}

	void mem_zero(device_memory& mem) override
	{
		calls.push_back("mem_zero");
		std::vector<uint8_t>& storage = storages.at(mem.device_pointer);
		std::fill(storage.begin(), storage.end(), 0);
		if (mem.data_pointer != 0) memset((void*)mem.data_pointer, 0, mem.memory_size());
	}

	void mem_free(device_memory& mem) override
	{
		calls.push_back("mem_free");
		release(mem);
	}

	void const_copy_to(const char* name, void* host, size_t size) override
	{
		calls.push_back(std::string("const_copy_to ") + name);
		// A later copy under the same name replaces the earlier bytes, whatever its size.
		constants[name].assign((const uint8_t*)host, (const uint8_t*)host + size);
	}

	void tex_alloc(const char* name, device_memory& mem, InterpolationType interpolation,
	               ExtensionType extension) override
	{
		calls.push_back(std::string("tex_alloc ") + name);
		allocate(mem);
		std::vector<uint8_t>& storage = storages.at(mem.device_pointer);
		if (mem.data_pointer != 0) memcpy(storage.data(), (const void*)mem.data_pointer, storage.size());
		// The bytes are a snapshot from allocation time; later copies or zeroing change the
		// storage but not this record.
		textures[mem.device_pointer] = {name, interpolation, extension, mem.data_width, mem.data_height,
		                                mem.data_depth, storage};
	}

	void tex_free(device_memory& mem) override
	{
		calls.push_back("tex_free");
		// Has to precede release, which resets the handle to 0.
		textures.erase(mem.device_pointer);
		release(mem);
	}

	int get_split_task_count(DeviceTask& task) override { return task.get_subtask_count(split_count); }

	void task_add(DeviceTask& task) override
	{
		calls.push_back("task_add");
		tasks.push_back(task);
		// The handler gets the recorded copy, so its changes show up in tasks and not in the
		// caller's object.
		if (on_task) on_task(tasks.back());
	}

	void task_wait() override { calls.push_back("task_wait"); }
	void task_cancel() override { calls.push_back("task_cancel"); }

	// The device-side bytes of an allocation.
	std::vector<uint8_t>& storage(const device_memory& mem) { return storages.at(mem.device_pointer); }
	// The device-side bytes behind a device pointer (as a task sees them).
	std::vector<uint8_t>& storage(device_ptr handle) { return storages.at(handle); }

	// The texture allocated under name, null when none is.
	const Texture* texture(const std::string& name) const
	{
		for (const auto& it : textures)
			if (it.second.name == name) return &it.second;
		return nullptr;
	}

	void set_error(const std::string& message)
	{
		// Keeps the first message; later ones are dropped until it is cleared.
		if (error_msg.empty()) error_msg = message;
	}

	std::vector<std::string> calls;
	std::map<std::string, std::vector<uint8_t>> constants;
	std::map<device_ptr, Texture> textures;
	std::map<device_ptr, MemoryType> memory_types;
	std::vector<DeviceTask> tasks;
	std::function<void(DeviceTask&)> on_task;
	int split_count = 1;

private:
	void allocate(device_memory& mem)
	{
		// Handles start at 1, leaving 0 to mean unallocated, and are not reused, so a stale one
		// cannot reach a newer allocation.
		device_ptr handle = next_handle++;
		storages[handle].assign(mem.memory_size(), 0);
		mem.device_pointer = handle;
		// Remembered so that release subtracts exactly what was added, even if the host size
		// changes in between.
		mem.device_size = mem.memory_size();
		stats.mem_alloc(mem.device_size);
	}

	void release(device_memory& mem)
	{
		// Freeing unallocated memory, or freeing twice, leaves the byte counts untouched, though
		// the call is still logged.
		if (mem.device_pointer == 0) return;
		storages.erase(mem.device_pointer);
		memory_types.erase(mem.device_pointer);
		stats.mem_free(mem.device_size);
		mem.device_pointer = 0;
		mem.device_size = 0;
	}

	std::map<device_ptr, std::vector<uint8_t>> storages;
	device_ptr next_handle = 1;
};

}  // namespace testing_device
}  // namespace zav
