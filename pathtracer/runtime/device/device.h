#pragma once

// The device interface every upload and render passes through: device kinds
// and descriptions, the list of available devices, memory, textures, the
// constant block, tasks and display pixels.

#include <functional>
#include <ostream>
#include <string>

#include "device/device_memory.h"
#include "device/device_task.h"
#include "util/util_stats.h"
#include "util/util_vector.h"

namespace zav {

class Progress;
class RenderTile;

enum DeviceType {
	DEVICE_NONE = 0,
	DEVICE_CPU,
	DEVICE_OPENCL,
	DEVICE_CUDA,
	DEVICE_NETWORK,
	DEVICE_MULTI,
};

class DeviceInfo {
public:
	DeviceType type;
	std::string description;
	std::string id; /* selects the device in the front end and scene files */
	int num;
	bool display_device;
	bool advanced_shading;
	bool pack_images;
	bool has_bindless_textures;
	vector<DeviceInfo> multi_devices;

	DeviceInfo()
	    : type(DEVICE_CPU),
	      id("CPU"),
	      num(0),
	      display_device(false),
	      advanced_shading(true),
	      pack_images(false),
	      has_bindless_textures(false)
	{
	}
};

class DeviceRequestedFeatures {
public:
	bool experimental = false;
	int max_closure = 0;
	int max_nodes_group = 0;
	int nodes_features = 0;
	bool use_hair = false;
	bool use_object_motion = false;
	bool use_camera_motion = false;
	bool use_baking = false;
	bool use_subsurface = false;
	bool use_volume = false;
	bool use_integrator_branched = false;
};

std::ostream& operator<<(std::ostream& os, const DeviceRequestedFeatures& requested_features);

class DeviceDrawParams {
public:
	std::function<void()> bind_display_shader;
	std::function<void()> unbind_display_shader;
};

class Device {
protected:
	Device(DeviceInfo& info_, Stats& stats_, bool background_);

	bool background;
	std::string error_msg;

	/* OpenGL buffer for GPU display drawing, 0 when none */
	unsigned int vertex_buffer;

public:
	virtual void set_private_option(const char* /*option*/) {}
	virtual ~Device();

	/* info */
	DeviceInfo info;
	virtual const std::string& error_message() { return error_msg; }

	/* statistics */
	Stats& stats;

	/* regular memory */
	virtual void mem_alloc(device_memory& mem, MemoryType type) = 0;
	virtual void mem_copy_to(device_memory& mem) = 0;
	virtual void mem_copy_from(device_memory& mem, int y, int w, int h, int elem) = 0;
	virtual void mem_zero(device_memory& mem) = 0;
	virtual void mem_free(device_memory& mem) = 0;

	/* constant memory */
	virtual void const_copy_to(const char* name, void* host, size_t size) = 0;

	/* texture memory */
	virtual void tex_alloc(const char* /*name*/, device_memory& /*mem*/, InterpolationType /*interpolation*/,
	                       ExtensionType /*extension*/)
	{
	}
	virtual void tex_free(device_memory& /*mem*/) {}

	/* pixel memory */
	virtual void pixels_alloc(device_memory& mem);
	virtual void pixels_copy_from(device_memory& mem, int y, int w, int h);
	virtual void pixels_free(device_memory& mem);

	/* open shading language, not built */
	virtual void* osl_memory() { return nullptr; }

	/* load/compile kernels, must be called before adding tasks */
	virtual bool load_kernels(const DeviceRequestedFeatures& /*requested_features*/) { return true; }

	/* tasks */
	virtual int get_split_task_count(DeviceTask& task) = 0;
	virtual void task_add(DeviceTask& task) = 0;
	virtual void task_wait() = 0;
	virtual void task_cancel() = 0;

	/* opengl drawing */
	virtual void draw_pixels(device_memory& mem, int y, int w, int h, int dx, int dy, int width, int height,
	                         bool transparent, const DeviceDrawParams& draw_params);

	/* multi device */
	virtual void map_tile(Device* /*sub_device*/, RenderTile& /*tile*/) {}
	virtual int device_number(Device* /*sub_device*/) { return 0; }

	/* static */
	static Device* create(DeviceInfo& info, Stats& stats, bool background = true);

	static DeviceType type_from_string(const char* name);
	static std::string string_from_type(DeviceType type);
	static vector<DeviceType>& available_types();
	static vector<DeviceInfo>& available_devices();
	static std::string device_capabilities();

	/* Tag devices lists for update. */
	static void tag_update();

	static void free_memory();

private:
	/* Both lists are rebuilt at their next use while these are set. */
	static bool need_types_update, need_devices_update;
	static vector<DeviceType> types;
	static vector<DeviceInfo> devices;
};

}  // namespace zav
