/*
 * Runs one shader evaluation and blocks until it ends: both buffers need device memory before
 * their pointers go into the task, and the wait must finish before the output is read or either
 * buffer is freed.
 */
#include "scene/shader_eval.h"

#include "device/device.h"
#include "scene/scene.h"
#include "util/util_progress.h"

namespace zav {

bool device_shader_eval(Device* device, DeviceScene* dscene, device_vector<uint4>& input,
                        device_vector<float4>& output, DeviceTask& task, Progress& progress)
{
	/* the kernel reads the current scene's constants */
	device->const_copy_to("__data", &dscene->data, sizeof(dscene->data));
	device->mem_alloc(input, MEM_READ_ONLY);
	device->mem_copy_to(input);
	device->mem_alloc(output, MEM_WRITE_ONLY);

	task.shader_input = input.device_pointer;
	task.shader_output = output.device_pointer;

	device->task_add(task);
	device->task_wait();

	// A cancel skips only the read-back; both buffers are freed either way.
	const bool cancelled = progress.get_cancel();
	if (!cancelled) device->mem_copy_from(output, 0, 1, (int)output.size(), sizeof(float4));
	device->mem_free(input);
	device->mem_free(output);
	return !cancelled;
}

}  // namespace zav
