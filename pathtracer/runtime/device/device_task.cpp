#include "device/device_task.h"

#include <algorithm>
#include <cstdint>

#include "util/util_time.h"

namespace zav {

DeviceTask::DeviceTask(Type type_)
    : type(type_),
      x(0),
      y(0),
      w(0),
      h(0),
      rgba_byte(0),
      rgba_half(0),
      buffer(0),
      sample(0),
      num_samples(1),
      offset(0),
      stride(0),
      shader_input(0),
      shader_output(0),
      shader_output_luma(0),
      shader_eval_type(0),
      shader_filter(0),
      shader_x(0),
      shader_w(0),
      need_finish_queue(false),
      integrator_branched(false),
      requested_tile_size(make_int2(0, 0))
{
	last_update_time = time_dt();
}

DeviceTask::~DeviceTask() {}

namespace {

// Pieces of at most `size` that cover `count`, rounded up. The sum is
// formed wide: a large piece size (a huge tile) on a large count would
// otherwise wrap past the int range and ask for fewer pieces than needed.
int pieces_needed(int count, int size)
{
	return (int)(((int64_t)count + size - 1) / size);
}

}  // namespace

int DeviceTask::get_subtask_count(int num, int max_size)
{
	if (max_size != 0) {
		int max_size_num;

		if (type == SHADER) {
			max_size_num = pieces_needed(shader_w, max_size);
		}
		else {
			max_size = std::max(1, max_size / std::max(1, w));
			max_size_num = pieces_needed(h, max_size);
		}

		num = std::max(max_size_num, num);
	}

	if (type == SHADER) {
		num = std::min(shader_w, num);
	}
	else if (type == PATH_TRACE) {
	}
	else {
		num = std::min(h, num);
	}

	return num;
}

void DeviceTask::split(std::list<DeviceTask>& tasks, int num, int max_size)
{
	num = get_subtask_count(num, max_size);
	if (num <= 0) return;

	if (type == PATH_TRACE) {
		/* Identical copies share the tiles out through acquire_tile. */
		for (int i = 0; i < num; i++) tasks.push_back(*this);
		return;
	}

	/* Equal ranges of points or rows; the last one takes the remainder. */
	int DeviceTask::*start = (type == SHADER) ? &DeviceTask::shader_x : &DeviceTask::y;
	int DeviceTask::*size = (type == SHADER) ? &DeviceTask::shader_w : &DeviceTask::h;
	const int step = this->*size / num;
	for (int i = 0; i < num; i++) {
		DeviceTask task = *this;
		task.*start = this->*start + step * i;
		task.*size = (i == num - 1) ? this->*size - i * step : step;
		tasks.push_back(task);
	}
}

void DeviceTask::update_progress(RenderTile* tile)
{
	if ((type != PATH_TRACE) && (type != SHADER)) return;

	if (update_progress_sample) update_progress_sample();

	if (update_tile_sample && tile != nullptr) {
		double current_time = time_dt();

		if (current_time - last_update_time >= 1.0) {
			update_tile_sample(*tile);

			last_update_time = current_time;
		}
	}
}

}  // namespace zav
