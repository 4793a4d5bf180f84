#include "device/device.h"
#include "device/device_cuda_loader.h"
#include "device/device_intern.h"
#include "util/util_logging.h"

namespace zav {

// Whether GPU devices can be offered at all: only when the driver
// interface loads, which it never does on this platform. The first call
// decides.
bool device_cuda_init()
{
	static bool initialized = false;
	static bool result = false;

	if (initialized) return result;
	initialized = true;

	const int cuew_result = cuewInit();
	if (cuew_result != CUEW_SUCCESS) {
		verbose_log() << "CUEW initialization failed: "
		              << ((cuew_result == CUEW_ERROR_ATEXIT_FAILED) ? "Error setting up atexit() handler"
		                                                            : "Error opening the library");
		return result;
	}

	/* A driver alone is not enough: there is no GPU code to run on it. */
	verbose_log() << "CUEW initialization succeeded";
	return result;
}

void device_cuda_info(vector<DeviceInfo>& /*devices*/)
{
	/* no driver, no GPU to list */
}

Device* device_cuda_create(DeviceInfo& /*info*/, Stats& /*stats*/, bool /*background*/)
{
	return nullptr;
}

}  // namespace zav
