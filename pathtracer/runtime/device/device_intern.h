#pragma once

// What the device list and Device::create need of each kind of device.

#include <string>

#include "util/util_vector.h"

namespace zav {

class Device;
class DeviceInfo;
class Stats;

/* CPU */
Device* device_cpu_create(DeviceInfo& info, Stats& stats, bool background);
void device_cpu_info(vector<DeviceInfo>& devices);
std::string device_cpu_capabilities();

/* CUDA: the driver interface is not available on this platform, so no
 * device of this kind is listed or created. */
bool device_cuda_init();
void device_cuda_info(vector<DeviceInfo>& devices);
Device* device_cuda_create(DeviceInfo& info, Stats& stats, bool background);

/* Multi-device */
Device* device_multi_create(DeviceInfo& info, Stats& stats, bool background);
void device_multi_info(vector<DeviceInfo>& devices);

}  // namespace zav
