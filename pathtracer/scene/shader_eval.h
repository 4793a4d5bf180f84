#pragma once

// One shader-evaluation task run on a device: the scene's constant block and
// the input go up, the task runs to its end, the output comes back, and the
// device memory of both is freed again.

#include "device/device_memory.h"
#include "util/util_types.h"

namespace zav {

class Device;
class DeviceScene;
class DeviceTask;
class Progress;

// Runs task (its shader_input and shader_output are set here) over input
// into output. False, with nothing copied back, when the progress reports
// a cancel after the task.
bool device_shader_eval(Device* device, DeviceScene* dscene, device_vector<uint4>& input,
                        device_vector<float4>& output, DeviceTask& task, Progress& progress);

}  // namespace zav
