#pragma once

// One unit of work handed to a device: path tracing of tiles, conversion of
// a render-buffer rectangle to display pixels, or shader evaluation over a
// range of input points. Devices split tasks into sub-tasks that differ only
// in the range they cover.

#include <functional>
#include <list>

#include "device/device_memory.h"
#include "util/util_task.h"
#include "util/util_types.h"

namespace zav {

class Device;
class RenderTile;

class DeviceTask : public Task {
public:
	typedef enum { PATH_TRACE, FILM_CONVERT, SHADER } Type;
	Type type;

	int x, y, w, h;
	device_ptr rgba_byte;
	device_ptr rgba_half;
	device_ptr buffer;
	int sample;
	int num_samples;
	int offset, stride;

	device_ptr shader_input;
	device_ptr shader_output, shader_output_luma;
	int shader_eval_type;
	int shader_filter;
	int shader_x, shader_w;

	explicit DeviceTask(Type type = PATH_TRACE);
	DeviceTask(const DeviceTask& other) = default;
	DeviceTask& operator=(const DeviceTask& other) = default;
	~DeviceTask() override;

	int get_subtask_count(int num, int max_size = 0);
	void split(std::list<DeviceTask>& tasks, int num, int max_size = 0);

	// One sample finished; tile may be null for shader tasks.
	void update_progress(RenderTile* tile);

	std::function<bool(Device*, RenderTile&)> acquire_tile;
	std::function<void()> update_progress_sample;
	std::function<void(RenderTile&)> update_tile_sample;
	std::function<void(RenderTile&)> release_tile;
	std::function<bool()> get_cancel;

	bool need_finish_queue;
	bool integrator_branched;
	int2 requested_tile_size;

protected:
	double last_update_time;
};

}  // namespace zav
