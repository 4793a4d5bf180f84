/*
 * Turns a device description into a device object and keeps the process-wide lists of device kinds
 * and devices to choose from. Both lists are static and built lazily: available_types and
 * available_devices refill theirs when its flag is set, and tag_update or free_memory sets both
 * flags. An entry's type then decides in Device::create which backend is built. The pixel calls
 * are base-class defaults that go through the backend's own memory functions.
 */
#include "device/device.h"

#include <algorithm>
#include <cstring>

#include "device/device_intern.h"
#include "util/util_string.h"
#include "util/util_system.h"

namespace zav {

// Both flags start true, so the first request for a list fills it.
bool Device::need_types_update = true;
bool Device::need_devices_update = true;
vector<DeviceType> Device::types;
vector<DeviceInfo> Device::devices;

/* Device Requested Features */

std::ostream& operator<<(std::ostream& os, const DeviceRequestedFeatures& requested_features)
{
	os << "Experimental features: " << (requested_features.experimental ? "On" : "Off") << std::endl;
	os << "Max closure count: " << requested_features.max_closure << std::endl;
	os << "Max nodes group: " << requested_features.max_nodes_group << std::endl;
	os << "Nodes features: " << requested_features.nodes_features << std::endl;
	os << "Use hair: " << string_from_bool(requested_features.use_hair) << std::endl;
	os << "Use object motion: " << string_from_bool(requested_features.use_object_motion) << std::endl;
	os << "Use camera motion: " << string_from_bool(requested_features.use_camera_motion) << std::endl;
	os << "Use Baking: " << string_from_bool(requested_features.use_baking) << std::endl;
	os << "Use Volume: " << string_from_bool(requested_features.use_volume) << std::endl;
	return os;
}

/* Device */

Device::Device(DeviceInfo& info_, Stats& stats_, bool background_)
    : background(background_), vertex_buffer(0), info(info_), stats(stats_)
{
}

Device::~Device()
{
	// A display buffer (vertex_buffer) exists only with a display; this
	// program has none, so there is nothing to release.
}

void Device::pixels_alloc(device_memory& mem)
{
	mem_alloc(mem, MEM_READ_WRITE);
}

void Device::pixels_copy_from(device_memory& mem, int y, int w, int h)
{
	// The element size must match how the buffer was declared: half-float buffers hold half4
	// pixels, and every other data type is read as uchar4.
	if (mem.data_type == TYPE_HALF)
		mem_copy_from(mem, y, w, h, sizeof(half4));
	else
		mem_copy_from(mem, y, w, h, sizeof(uchar4));
}

void Device::pixels_free(device_memory& mem)
{
	mem_free(mem);
}

void Device::draw_pixels(device_memory& rgba, int y, int w, int h, int /*dx*/, int /*dy*/, int /*width*/,
                         int /*height*/, bool /*transparent*/, const DeviceDrawParams& /*draw_params*/)
{
	// The pixels come back to the host as for drawing; this program has no
	// display to draw them on.
	pixels_copy_from(rgba, y, w, h);
}

// The result can be null, so check it before use. The device copies info but keeps stats by
// reference, so stats must outlive it.
Device* Device::create(DeviceInfo& info, Stats& stats, bool background)
{
	/* None, OpenCL, network and unknown kinds are never created. */
	switch (info.type) {
		case DEVICE_CPU: return device_cpu_create(info, stats, background);
		// device_cuda_init returns false on every path here, so asking for this kind gives null.
		case DEVICE_CUDA: return device_cuda_init() ? device_cuda_create(info, stats, background) : nullptr;
		case DEVICE_MULTI: return device_multi_create(info, stats, background);
		default: return nullptr;
	}
}

// The match is exact and case-sensitive: "cpu" gives DEVICE_CPU, while "CPU", the id of the CPU
// entry, gives DEVICE_NONE. The name must not be null.
DeviceType Device::type_from_string(const char* name)
{
	if (strcmp(name, "cpu") == 0)
		return DEVICE_CPU;
	else if (strcmp(name, "cuda") == 0)
		return DEVICE_CUDA;
	else if (strcmp(name, "opencl") == 0)
		return DEVICE_OPENCL;
	else if (strcmp(name, "network") == 0)
		return DEVICE_NETWORK;
	else if (strcmp(name, "multi") == 0)
		return DEVICE_MULTI;

	return DEVICE_NONE;
}

std::string Device::string_from_type(DeviceType type)
{
	switch (type) {
		case DEVICE_CPU: return "cpu";
		case DEVICE_CUDA: return "cuda";
		case DEVICE_OPENCL: return "opencl";
		case DEVICE_NETWORK: return "network";
		case DEVICE_MULTI: return "multi";
		default: return "";
	}
}

// Returns the shared list itself, not a copy; a later rebuild clears and refills it in place, so
// don't hold on to its elements across tag_update or free_memory.
vector<DeviceType>& Device::available_types()
{
	if (need_types_update) {
		types.clear();
		types.push_back(DEVICE_CPU);
		if (device_cuda_init()) types.push_back(DEVICE_CUDA);
		types.push_back(DEVICE_MULTI);
		need_types_update = false;
	}
	return types;
}

vector<DeviceInfo>& Device::available_devices()
{
	if (need_devices_update) {
		devices.clear();
		/* GPU devices (without a display first), the entries that combine
		 * them, then the CPU in front; without the driver only the CPU. */
		if (device_cuda_init()) device_cuda_info(devices);
		// Must run before device_cpu_info, or the list it is handed would already contain the CPU.
		device_multi_info(devices);
		device_cpu_info(devices);
		need_devices_update = false;
	}
	return devices;
}

std::string Device::device_capabilities()
{
	std::string capabilities = "CPU device capabilities: ";
	capabilities += device_cpu_capabilities() + "\n";
	return capabilities;
}

void Device::tag_update()
{
	need_types_update = true;
	need_devices_update = true;
}

// Setting the flags along with releasing the storage matters: without them the next request would
// return the emptied lists as if they were current.
void Device::free_memory()
{
	need_types_update = true;
	need_devices_update = true;
	types.free_memory();
	devices.free_memory();
}

/* CPU entry of the device list */

void device_cpu_info(vector<DeviceInfo>& devices)
{
	// Fields not set below, such as display_device and has_bindless_textures, keep the
	// constructor's false.
	DeviceInfo info;

	info.type = DEVICE_CPU;
	info.description = system_cpu_brand_string();
	info.id = "CPU";
	info.num = 0;
	info.advanced_shading = true;
	info.pack_images = false;

	devices.insert(devices.begin(), info);
}

std::string device_cpu_capabilities()
{
	std::string capabilities = "";
	capabilities += system_cpu_support_sse2() ? "SSE2 " : "";
	capabilities += system_cpu_support_sse3() ? "SSE3 " : "";
	capabilities += system_cpu_support_sse41() ? "SSE41 " : "";
	capabilities += system_cpu_support_avx() ? "AVX " : "";
	capabilities += system_cpu_support_avx2() ? "AVX2" : "";
	// Each name but the last brings its own separator, so a space is left over when AVX2 is
	// missing: "SSE2 SSE3 " is cut from 10 characters to 9. The empty test comes first because
	// size() - 1 would wrap around at zero.
	if (!capabilities.empty() && capabilities[capabilities.size() - 1] == ' ')
		capabilities.resize(capabilities.size() - 1);
	return capabilities;
}

}  // namespace zav
