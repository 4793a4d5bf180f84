#pragma once

// Several devices of one kind presented as one: every memory operation is
// repeated on each sub-device under handles of the multi-device's own, tasks
// are split into one sub-task per sub-device, and row operations are cut
// into one band per sub-device.

#include <list>
#include <map>

#include "device/device.h"

namespace zav {

class MultiDevice : public Device {
public:
	struct SubDevice {
		explicit SubDevice(Device* device_) : device(device_) {}

		Device* device; /* owned */
		std::map<device_ptr, device_ptr> ptr_map;
	};

	std::list<SubDevice> subdevices;
	device_ptr unique_ptr;

	// Creates a sub-device for every entry of info.multi_devices; check
	// valid() before use.
	MultiDevice(DeviceInfo& info, Stats& stats, bool background);
	~MultiDevice() override;

	// Every sub-device could be created, and there is at least one.
	bool valid() const { return all_created && !subdevices.empty(); }

	const std::string& error_message() override;

	void mem_alloc(device_memory& mem, MemoryType type) override;
	void mem_copy_to(device_memory& mem) override;
	void mem_copy_from(device_memory& mem, int y, int w, int h, int elem) override;
	void mem_zero(device_memory& mem) override;
	void mem_free(device_memory& mem) override;

	void const_copy_to(const char* name, void* host, size_t size) override;

	void tex_alloc(const char* name, device_memory& mem, InterpolationType interpolation,
	               ExtensionType extension) override;
	void tex_free(device_memory& mem) override;

	void pixels_alloc(device_memory& mem) override;
	void pixels_copy_from(device_memory& mem, int y, int w, int h) override;
	void pixels_free(device_memory& mem) override;

	bool load_kernels(const DeviceRequestedFeatures& requested_features) override;

	int get_split_task_count(DeviceTask& task) override;
	void task_add(DeviceTask& task) override;
	void task_wait() override;
	void task_cancel() override;

	void draw_pixels(device_memory& rgba, int y, int w, int h, int dx, int dy, int width, int height,
	                 bool transparent, const DeviceDrawParams& draw_params) override;

	void map_tile(Device* sub_device, RenderTile& tile) override;
	int device_number(Device* sub_device) override;

private:
	// Allocates mem on every sub-device with alloc and hands out one new
	// handle of the multi-device for all of them.
	template<typename Alloc>
	void alloc_on_each(device_memory& mem, Alloc alloc);
	// Runs op on every sub-device with its own handle for mem, then gives
	// mem the multi-device's handle back.
	template<typename Op>
	void with_each_handle(device_memory& mem, Op op);
	// Frees mem on every sub-device with release and forgets its handle.
	template<typename Release>
	void free_on_each(device_memory& mem, Release release);

	// Splits task into one sub-task per sub-device and calls f(sub-device,
	// sub-task) for each, in order, while sub-tasks remain.
	template<typename F>
	void for_each_subtask(DeviceTask& task, F f);

	bool all_created;
};

// A multi-device for info, or null when a sub-device cannot be created.
Device* device_multi_create(DeviceInfo& info, Stats& stats, bool background);

// Adds the entries that combine devices of the list into one.
void device_multi_info(vector<DeviceInfo>& devices);

}  // namespace zav
