/*
 * Makes a group of devices act as one by repeating or dividing each operation among them. An
 * allocation runs on each sub-device and files the resulting handle under one shared key, which
 * becomes the record's handle; later copies, frees, tasks and tiles look that key up to find the
 * sub-device's own handle. The helpers lend the caller's single record to one sub-device after
 * another, so these steps must run in sequence. The last part scans the device list and adds
 * entries that combine devices of one kind.
 */
#include "device/device_multi.h"

#include <map>
#include <sstream>

#include "device/device_intern.h"
#include "render/buffers.h"
#include "util/util_logging.h"
#include "util/util_string.h"

namespace zav {

namespace {

// Band i of n over the rows start .. start + count - 1: equal bands, the
// last one takes the remainder.
void band(int i, int n, int start, int count, int* band_start, int* band_count)
{
	// Ten rows from 0 over three devices give a step of 3: rows 0-2, 3-5 and 6-9. n must not be 0,
	// which holds for callers that run once per sub-device.
	const int step = count / n;
	*band_start = start + i * step;
	*band_count = (i == n - 1) ? count - i * step : step;
}

}  // namespace

// Handles start at 1 because 0 means not allocated. A sub-device that cannot be created is
// skipped, but all_created remembers it, so valid() fails even if others exist.
MultiDevice::MultiDevice(DeviceInfo& info_, Stats& stats_, bool background_)
    : Device(info_, stats_, background_), unique_ptr(1), all_created(true)
{
	for (DeviceInfo& subinfo : info.multi_devices) {
		Device* device = Device::create(subinfo, stats, background);
		if (device == nullptr) {
			all_created = false;
			continue;
		}
		subdevices.push_back(SubDevice(device));
	}
}

MultiDevice::~MultiDevice()
{
	for (SubDevice& sub : subdevices) delete sub.device;
	subdevices.clear();
}

// Takes the first non-empty message in sub-device order and keeps it: once error_msg is set, later
// sub-device messages do not replace it.
const std::string& MultiDevice::error_message()
{
	for (SubDevice& sub : subdevices) {
		const std::string& message = sub.device->error_message();
		if (!message.empty()) {
			if (error_msg.empty()) error_msg = message;
			break;
		}
	}
	return error_msg;
}

template<typename Alloc>
void MultiDevice::alloc_on_each(device_memory& mem, Alloc alloc)
{
	for (SubDevice& sub : subdevices) {
		// Cleared for each sub-device so that one which sets no handle is filed with 0 and not
		// with its predecessor's handle.
		mem.device_pointer = 0;
		alloc(sub.device);
		sub.ptr_map[unique_ptr] = mem.device_pointer;
	}

	// The key advances only after the loop, so all maps use the same one. The first allocation is
	// filed under 1 everywhere and mem receives 1; the next one gets 2.
	mem.device_pointer = unique_ptr++;
}

// The index passed to op follows the list order, which is what the band calculations rely on. op
// must finish with mem before it returns, since the next round overwrites the handle.
template<typename Op>
void MultiDevice::with_each_handle(device_memory& mem, Op op)
{
	const device_ptr key = mem.device_pointer;
	int i = 0;

	for (SubDevice& sub : subdevices) {
		// A key that was never allocated is looked up as 0, and the lookup adds that entry to the
		// map.
		mem.device_pointer = sub.ptr_map[key];
		op(sub.device, i++);
	}

	mem.device_pointer = key;
}

template<typename Release>
void MultiDevice::free_on_each(device_memory& mem, Release release)
{
	const device_ptr key = mem.device_pointer;
	/* Every sub-device accounted the record's size; each one's release
	 * clears it, so each is handed it again. */
	const size_t device_size = mem.device_size;

	// Erasing the key also drops an entry that the lookup itself has just added. Keys are not
	// reused, as unique_ptr only counts up.
	for (SubDevice& sub : subdevices) {
		mem.device_pointer = sub.ptr_map[key];
		mem.device_size = device_size;
		release(sub.device);
		sub.ptr_map.erase(key);
	}

	mem.device_pointer = 0;
	mem.device_size = 0;
}

void MultiDevice::mem_alloc(device_memory& mem, MemoryType type)
{
	alloc_on_each(mem, [&](Device* device) { device->mem_alloc(mem, type); });
}

void MultiDevice::mem_copy_to(device_memory& mem)
{
	with_each_handle(mem, [&](Device* device, int) { device->mem_copy_to(mem); });
}

void MultiDevice::mem_zero(device_memory& mem)
{
	with_each_handle(mem, [&](Device* device, int) { device->mem_zero(mem); });
}

void MultiDevice::mem_copy_from(device_memory& mem, int y, int w, int h, int elem)
{
	/* one band of rows per sub-device */
	const int n = (int)subdevices.size();
	// Each sub-device copies only its own rows into the shared host array, so together the bands
	// fill rows y to y + h - 1.
	with_each_handle(mem, [&](Device* device, int i) {
		int sy, sh;
		band(i, n, y, h, &sy, &sh);
		device->mem_copy_from(mem, sy, w, sh, elem);
	});
}

void MultiDevice::mem_free(device_memory& mem)
{
	free_on_each(mem, [&](Device* device) { device->mem_free(mem); });
}

void MultiDevice::const_copy_to(const char* name, void* host, size_t size)
{
	for (SubDevice& sub : subdevices) sub.device->const_copy_to(name, host, size);
}

void MultiDevice::tex_alloc(const char* name, device_memory& mem, InterpolationType interpolation,
                            ExtensionType extension)
{
	verbose_log() << "Texture allocate: " << name << ", " << mem.memory_size() << " bytes.";

	alloc_on_each(mem, [&](Device* device) { device->tex_alloc(name, mem, interpolation, extension); });
}

void MultiDevice::tex_free(device_memory& mem)
{
	free_on_each(mem, [&](Device* device) { device->tex_free(mem); });
}

void MultiDevice::pixels_alloc(device_memory& mem)
{
	alloc_on_each(mem, [&](Device* device) { device->pixels_alloc(mem); });
}

void MultiDevice::pixels_copy_from(device_memory& mem, int y, int w, int h)
{
	const int n = (int)subdevices.size();
	with_each_handle(mem, [&](Device* device, int i) {
		int sy, sh;
		band(i, n, y, h, &sy, &sh);
		device->pixels_copy_from(mem, sy, w, sh);
	});
}

void MultiDevice::pixels_free(device_memory& mem)
{
	free_on_each(mem, [&](Device* device) { device->pixels_free(mem); });
}

bool MultiDevice::load_kernels(const DeviceRequestedFeatures& requested_features)
{
	// Stops at the first failure; sub-devices after it are not asked to load anything.
	for (SubDevice& sub : subdevices)
		if (!sub.device->load_kernels(requested_features)) return false;

	return true;
}

template<typename F>
void MultiDevice::for_each_subtask(DeviceTask& task, F f)
{
	/* one sub-task per sub-device, as long as there are sub-tasks */
	std::list<DeviceTask> tasks;
	// Path tracing gives every sub-device an identical copy of the task. Other kinds are cut by
	// rows or shader points and may yield fewer sub-tasks than devices: two rows over three
	// devices make two, and the third device gets none.
	task.split(tasks, (int)subdevices.size());

	for (SubDevice& sub : subdevices) {
		if (tasks.empty()) break;
		f(sub, tasks.front());
		tasks.pop_front();
	}
}

// Splits a temporary list exactly as task_add does, so the sum covers the sub-devices that would
// receive work; nothing is queued here.
int MultiDevice::get_split_task_count(DeviceTask& task)
{
	int total_tasks = 0;
	for_each_subtask(task, [&](SubDevice& sub, DeviceTask& subtask) {
		total_tasks += sub.device->get_split_task_count(subtask);
	});
	return total_tasks;
}

void MultiDevice::task_add(DeviceTask& task)
{
	// The handles in task are keys of the multi-device and mean nothing to a sub-device, so each
	// is translated before the sub-task is passed on. Handles of 0 are unused and stay 0. The
	// lookup key comes from the untouched original task.
	for_each_subtask(task, [&](SubDevice& sub, DeviceTask& subtask) {
		/* the sub-device's own handles */
		if (task.buffer) subtask.buffer = sub.ptr_map[task.buffer];
		if (task.rgba_byte) subtask.rgba_byte = sub.ptr_map[task.rgba_byte];
		if (task.rgba_half) subtask.rgba_half = sub.ptr_map[task.rgba_half];
		if (task.shader_input) subtask.shader_input = sub.ptr_map[task.shader_input];
		if (task.shader_output) subtask.shader_output = sub.ptr_map[task.shader_output];
		if (task.shader_output_luma) subtask.shader_output_luma = sub.ptr_map[task.shader_output_luma];

		sub.device->task_add(subtask);
	});
}

void MultiDevice::task_wait()
{
	for (SubDevice& sub : subdevices) sub.device->task_wait();
}

void MultiDevice::task_cancel()
{
	for (SubDevice& sub : subdevices) sub.device->task_cancel();
}

void MultiDevice::draw_pixels(device_memory& rgba, int y, int w, int h, int dx, int dy, int width, int height,
                              bool transparent, const DeviceDrawParams& draw_params)
{
	/* one band of the source rows and of the destination per sub-device */
	const int n = (int)subdevices.size();
	// Source and destination are cut separately because their heights may differ. With two
	// devices, h = 100 and height = 200, the second one draws source rows from y + 50 into
	// destination rows from dy + 100.
	with_each_handle(rgba, [&](Device* device, int i) {
		int sy, sh, sdy, sheight;
		band(i, n, y, h, &sy, &sh);
		band(i, n, dy, height, &sdy, &sheight);
		device->draw_pixels(rgba, sy, w, sh, dx, sdy, width, sheight, transparent, draw_params);
	});
}

// Replaces the tile's handles in place, so it must run once per tile: a second call would use a
// sub-device handle as a key. A device that is not in the list leaves the tile unchanged.
void MultiDevice::map_tile(Device* sub_device, RenderTile& tile)
{
	for (SubDevice& sub : subdevices) {
		if (sub.device == sub_device) {
			if (tile.buffer) tile.buffer = sub.ptr_map[tile.buffer];
			if (tile.rng_state) tile.rng_state = sub.ptr_map[tile.rng_state];
		}
	}
}

// The position follows creation order; -1 means the device is not one of ours.
int MultiDevice::device_number(Device* sub_device)
{
	int i = 0;

	for (SubDevice& sub : subdevices) {
		if (sub.device == sub_device) return i;
		i++;
	}

	return -1;
}

Device* device_multi_create(DeviceInfo& info, Stats& stats, bool background)
{
	/* A multi-device short of one of its devices would render with fewer
	 * than it claims to: none is made. */
	MultiDevice* device = new MultiDevice(info, stats, background);
	if (!device->valid()) {
		// The destructor also deletes the sub-devices that were created before the failure.
		delete device;
		return nullptr;
	}
	return device;
}

namespace {

// The combined description: equal descriptions counted, the shared leading
// words of neighbouring descriptions written once.
std::string multi_description(const std::map<std::string, int>& descriptions)
{
	std::string result;
	vector<std::string> last_tokens;
	bool first = true;

	// The map is sorted, which brings descriptions with the same leading words together. "Card X
	// 10" counted twice and "Card X 20" once become "Card X 10 (2x) + 20".
	for (const auto& it : descriptions) {
		if (!first) result += " + ";
		first = false;

		vector<std::string> tokens;
		string_split(tokens, it.first, "\t ");

		if (tokens.size() > 1) {
			size_t i = 0;
			while (i < tokens.size() && i < last_tokens.size() && tokens[i] == last_tokens[i]) i++;

			std::string words;
			for (size_t j = i; j < tokens.size(); j++) {
				if (j > i) words += " ";
				words += tokens[j];
			}
			result += words;
		}
		else {
			result += it.first;
		}

		if (it.second > 1) result += " (" + std::to_string(it.second) + "x)";

		last_tokens = tokens;
	}

	return result;
}

// Without display, devices that drive one are left out; with display, they join the others and at
// least one is required. Returns true only if an entry was added.
bool device_multi_add(vector<DeviceInfo>& devices, DeviceType type, bool with_display, bool with_advanced_shading,
                      const char* id_prefix, int num)
{
	DeviceInfo info;

	/* create map to find duplicate descriptions */
	std::map<std::string, int> dupli_map;
	int num_added = 0, num_display = 0;

	info.advanced_shading = with_advanced_shading;
	info.pack_images = false;
	info.has_bindless_textures = true;

	for (DeviceInfo& subinfo : devices) {
		if (subinfo.type != type || subinfo.advanced_shading != info.advanced_shading) continue;

		if (subinfo.display_device) {
			if (with_display)
				num_display++;
			else
				continue;
		}

		dupli_map[subinfo.description]++;

		info.multi_devices.push_back(subinfo);
		if (subinfo.display_device) info.display_device = true;
		// The group packs images if one member needs it, but has bindless textures only if all
		// members do.
		info.pack_images = info.pack_images || subinfo.pack_images;
		info.has_bindless_textures = info.has_bindless_textures && subinfo.has_bindless_textures;
		num_added++;
	}

	// A single device is no group. With one display device and one other, the call without display
	// finds one and adds nothing, while the call with display finds two and adds an entry.
	if (num_added <= 1 || (with_display && num_display == 0)) return false;

	info.description = multi_description(dupli_map);
	info.type = DEVICE_MULTI;
	info.id = std::string(id_prefix) + std::to_string(num);
	info.display_device = with_display;
	info.num = 0;

	// The list changes only after the loop above, whose references into it an insertion could
	// invalidate. Display groups go to the end, the others to the front.
	if (with_display)
		devices.push_back(info);
	else
		devices.insert(devices.begin(), info);

	return true;
}

}  // namespace

void device_multi_info(vector<DeviceInfo>& devices)
{
	int num = 0;

	// The group without advanced shading is tried only if the advanced one was not added. num
	// rises with every attempt, so ids are unique but may skip: if both attempts here fail, the
	// first display group is CUDA_MULTI_2.
	if (!device_multi_add(devices, DEVICE_CUDA, false, true, "CUDA_MULTI_", num++))
		device_multi_add(devices, DEVICE_CUDA, false, false, "CUDA_MULTI_", num++);
	if (!device_multi_add(devices, DEVICE_CUDA, true, true, "CUDA_MULTI_", num++))
		device_multi_add(devices, DEVICE_CUDA, true, false, "CUDA_MULTI_", num++);

	// Counting can restart because the prefix keeps the ids apart.
	num = 0;
	if (!device_multi_add(devices, DEVICE_OPENCL, false, true, "OPENCL_MULTI_", num++))
		device_multi_add(devices, DEVICE_OPENCL, false, false, "OPENCL_MULTI_", num++);
	if (!device_multi_add(devices, DEVICE_OPENCL, true, true, "OPENCL_MULTI_", num++))
		device_multi_add(devices, DEVICE_OPENCL, true, false, "OPENCL_MULTI_", num++);
}

}  // namespace zav
