#pragma once

// The device that renders on the host processor. Its memory is the host
// memory itself; work runs on the shared worker threads, one sub-task per
// worker, each with a private copy of the kernel globals.

#include <map>
#include <memory>
#include <string>

#include "device/device.h"
#include "device/device_kernel.h"
#include "kernel/kernel_globals.h"
#include "util/util_task.h"

namespace zav {

class CPUDevice : public Device {
public:
	// The tiles of one path-trace task that are being rendered, whose rows
	// the task's workers with no tile left help to render.
	class TileHelp;

	class CPUDeviceTask : public DeviceTask {
	public:
		CPUDeviceTask(CPUDevice* device, DeviceTask& task, std::shared_ptr<TileHelp> help);

		/* shared by the sub-tasks of one path-trace task */
		std::shared_ptr<TileHelp> help;
	};

	TaskPool task_pool;
	KernelGlobals kernel_globals;

	CPUDevice(DeviceInfo& info, Stats& stats, bool background);
	~CPUDevice() override;

	void mem_alloc(device_memory& mem, MemoryType type) override;
	void mem_copy_to(device_memory& mem) override;
	void mem_copy_from(device_memory& mem, int y, int w, int h, int elem) override;
	void mem_zero(device_memory& mem) override;
	void mem_free(device_memory& mem) override;

	void const_copy_to(const char* name, void* host, size_t size) override;

	void tex_alloc(const char* name, device_memory& mem, InterpolationType interpolation,
	               ExtensionType extension) override;
	void tex_free(device_memory& mem) override;

	void* osl_memory() override;

	// Fails when the kernel presents no build at all.
	bool load_kernels(const DeviceRequestedFeatures& requested_features) override;

	int get_split_task_count(DeviceTask& task) override;
	void task_add(DeviceTask& task) override;
	void task_wait() override;
	void task_cancel() override;

	void thread_run(DeviceTask* task);
	// With help, the tile is open to the other sub-tasks of its task while it
	// renders, and once no tile is left this worker helps theirs.
	void thread_path_trace(DeviceTask& task, TileHelp* help = nullptr);
	void thread_film_convert(DeviceTask& task);
	void thread_shader(DeviceTask& task);

protected:
	// The entry points of the build chosen for this sub-task.
	const KernelFunctions* kernel_functions();

	/* names under which textures are bound, so freeing unbinds them */
	thread_mutex texture_names_mutex;
	std::map<device_memory*, std::string> texture_names;
};

Device* device_cpu_create(DeviceInfo& info, Stats& stats, bool background);

}  // namespace zav
