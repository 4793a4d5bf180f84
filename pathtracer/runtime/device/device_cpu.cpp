#include "device/device_cpu.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "device/device_intern.h"
#include "render/buffers.h"
#include "util/util_logging.h"
#include "util/util_system.h"

namespace zav {

namespace {

// A worker's own copy of the device's globals: the constant block and the
// bindings are shared read-only, the scratch members are the worker's.
std::unique_ptr<KernelGlobals> private_globals(const KernelGlobals& globals)
{
	std::unique_ptr<KernelGlobals> kg(new KernelGlobals(globals));
	kernel_globals_thread_init(kg.get());
	return kg;
}

// A tile being rendered, open to helpers one sample at a time: `claim`
// holds the sample in its high half and the next row nobody has taken in its
// low half. Rows of one sample go to whoever takes them; the next sample's
// rows open only once every row of this one is done, so each pixel still
// gets its samples in order and the image is the same to the bit whoever
// renders which row.
struct SharedTile {
	const RenderTile* tile = nullptr;
	int end_sample = 0;
	std::atomic<uint64_t> claim{0};
	std::atomic<int> rows_done{0};
	std::atomic<bool> finished{false};
	int users = 0; /* helpers holding it, under the help's mutex */

	static uint64_t pack(int sample, int row) { return ((uint64_t)(uint32_t)sample << 32) | (uint32_t)row; }

	// Takes a row of the current sample: false when none is left.
	bool take(int& sample, int& row)
	{
		uint64_t c = claim.load(std::memory_order_acquire);
		for (;;) {
			sample = (int)(c >> 32);
			row = (int)(uint32_t)c;
			if (row >= tile->h || sample >= end_sample) return false;
			if (claim.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
		}
	}

	// Rows of work left, for helpers to choose the tile that needs them most.
	long remaining() const
	{
		const uint64_t c = claim.load(std::memory_order_relaxed);
		const int sample = (int)(c >> 32), row = std::min((int)(uint32_t)c, tile->h);
		return sample >= end_sample ? 0 : (long)(end_sample - sample) * tile->h - row;
	}
};

// Renders one row of a tile at one sample.
inline void render_row(decltype(KernelFunctions::path_trace) path_trace_kernel, KernelGlobals* kg, const RenderTile& tile, int sample, int row)
{
	float* render_buffer = (float*)tile.buffer;
	uint* rng_state = (uint*)tile.rng_state;
	const int y = tile.y + row;
	for (int x = tile.x; x < tile.x + tile.w; x++)
		path_trace_kernel(kg, render_buffer, rng_state, sample, x, y, tile.offset, tile.stride);
}

}  // namespace

class CPUDevice::TileHelp {
public:
	std::mutex mutex;
	std::condition_variable released; /* a helper let go of a tile */
	std::vector<SharedTile*> tiles;   /* being rendered */

	void open(SharedTile* tile)
	{
		std::lock_guard<std::mutex> hold(mutex);
		tiles.push_back(tile);
	}

	// Closes a finished tile to helpers and waits until none holds it.
	void close(SharedTile* tile)
	{
		tile->finished.store(true, std::memory_order_release);
		std::unique_lock<std::mutex> hold(mutex);
		tiles.erase(std::find(tiles.begin(), tiles.end(), tile));
		released.wait(hold, [tile] { return tile->users == 0; });
	}

	// The open tile with the most rows left, held for the caller; null when
	// no open tile has any.
	SharedTile* hold_busiest()
	{
		std::lock_guard<std::mutex> hold(mutex);
		SharedTile* best = nullptr;
		long most = 0;
		for (SharedTile* tile : tiles) {
			const long left = tile->remaining();
			if (left > most) {
				most = left;
				best = tile;
			}
		}
		if (best) best->users++;
		return best;
	}

	void let_go(SharedTile* tile)
	{
		std::lock_guard<std::mutex> hold(mutex);
		if (--tile->users == 0) released.notify_all();
	}

	bool empty()
	{
		std::lock_guard<std::mutex> hold(mutex);
		return tiles.empty();
	}
};

CPUDevice::CPUDeviceTask::CPUDeviceTask(CPUDevice* device, DeviceTask& task, std::shared_ptr<TileHelp> help_)
    : DeviceTask(task), help(std::move(help_))
{
	run = [device, this](int /*thread_id*/) {
		if (type == DeviceTask::PATH_TRACE)
			device->thread_path_trace(*this, help.get());
		else
			device->thread_run(this);
	};
}

CPUDevice::CPUDevice(DeviceInfo& info_, Stats& stats_, bool background_) : Device(info_, stats_, background_)
{
	memset((void*)&kernel_globals, 0, sizeof(kernel_globals));

	/* the processor's best instruction set, as the debug switches allow */
	bool sse2 = system_cpu_support_sse2();
	bool sse3 = system_cpu_support_sse3();
	bool sse41 = system_cpu_support_sse41();
	bool avx = system_cpu_support_avx();
	bool avx2 = system_cpu_support_avx2();

	if (avx2)
		verbose_log() << "Will be using AVX2 kernels.";
	else if (avx)
		verbose_log() << "Will be using AVX kernels.";
	else if (sse41)
		verbose_log() << "Will be using SSE4.1 kernels.";
	else if (sse3)
		verbose_log() << "Will be using SSE3kernels.";
	else if (sse2)
		verbose_log() << "Will be using SSE2 kernels.";
	else
		verbose_log() << "Will be using regular kernels.";
}

CPUDevice::~CPUDevice()
{
	/* Workers read the globals: they must all have stopped before the
	 * globals go. */
	task_pool.cancel();
}

void CPUDevice::mem_alloc(device_memory& mem, MemoryType /*type*/)
{
	mem.device_pointer = mem.data_pointer;
	mem.device_size = mem.memory_size();
	stats.mem_alloc(mem.device_size);
}

void CPUDevice::mem_copy_to(device_memory& /*mem*/)
{
	/* device memory is the host memory */
}

void CPUDevice::mem_copy_from(device_memory& /*mem*/, int /*y*/, int /*w*/, int /*h*/, int /*elem*/)
{
	/* device memory is the host memory */
}

void CPUDevice::mem_zero(device_memory& mem)
{
	if (mem.device_pointer) memset((void*)mem.device_pointer, 0, mem.memory_size());
}

void CPUDevice::mem_free(device_memory& mem)
{
	if (mem.device_pointer) {
		mem.device_pointer = 0;
		stats.mem_free(mem.device_size);
		mem.device_size = 0;
	}
}

void CPUDevice::const_copy_to(const char* name, void* host, size_t size)
{
	kernel_const_copy(&kernel_globals, name, host, size);
}

void CPUDevice::tex_alloc(const char* name, device_memory& mem, InterpolationType interpolation,
                          ExtensionType extension)
{
	verbose_log() << "Texture allocate: " << name << ", " << mem.memory_size() << " bytes.";
	kernel_tex_copy(&kernel_globals, name, mem.data_pointer, mem.data_width, mem.data_height, mem.data_depth,
	                interpolation, extension);
	{
		thread_scoped_lock lock(texture_names_mutex);
		texture_names[&mem] = name;
	}
	mem.device_pointer = mem.data_pointer;
	mem.device_size = mem.memory_size();
	stats.mem_alloc(mem.device_size);
}

void CPUDevice::tex_free(device_memory& mem)
{
	/* The kernel reads bound memory in place: the binding goes with it. */
	std::string name;
	{
		thread_scoped_lock lock(texture_names_mutex);
		auto it = texture_names.find(&mem);
		if (it != texture_names.end()) {
			name = it->second;
			texture_names.erase(it);
		}
	}
	if (!name.empty()) kernel_tex_copy(&kernel_globals, name.c_str(), 0, 0, 0, 0);

	if (mem.device_pointer) {
		mem.device_pointer = 0;
		stats.mem_free(mem.device_size);
		mem.device_size = 0;
	}
}

void* CPUDevice::osl_memory()
{
	return nullptr;
}

namespace {

// Sub-tasks a task is cut into: one per worker, and one when the scheduler
// has no workers at all, which the thread waiting for the task then runs;
// none would leave the work undone and the wait return as if it were done.
int split_count()
{
	return std::max(1, TaskScheduler::num_threads());
}

}  // namespace

int CPUDevice::get_split_task_count(DeviceTask& task)
{
	if (task.type == DeviceTask::SHADER)
		return task.get_subtask_count(split_count(), 256);
	else
		return task.get_subtask_count(split_count());
}

void CPUDevice::task_add(DeviceTask& task)
{
	/* path tracing: one sub-task per worker, which pull tiles; shading and
	 * conversion: ranges of points or rows */
	std::list<DeviceTask> tasks;

	if (task.type == DeviceTask::SHADER)
		task.split(tasks, split_count(), 256);
	else
		task.split(tasks, split_count());

	std::shared_ptr<TileHelp> help;
	if (task.type == DeviceTask::PATH_TRACE) help = std::make_shared<TileHelp>();
	for (DeviceTask& subtask : tasks) task_pool.push(new CPUDeviceTask(this, subtask, help));
}

void CPUDevice::task_wait()
{
	task_pool.wait_work();

	/* A sub-task that threw (its memory ran out, say) ended without its
	 * work, and a path-trace worker loses the tile it had taken: that is
	 * the device's error, or the work would pass for done. */
	if (error_msg.empty()) {
		const std::string failure = task_pool.error_message();
		if (!failure.empty()) error_msg = failure;
	}
}

void CPUDevice::task_cancel()
{
	task_pool.cancel();
}

const KernelFunctions* CPUDevice::kernel_functions()
{
	const KernelFunctions* functions = kernel_functions_get(kernel_build_choose());
	if (!functions) functions = kernel_functions_get(KERNEL_BUILD_PORTABLE);
	return functions;
}

void CPUDevice::thread_run(DeviceTask* task)
{
	if (task->type == DeviceTask::PATH_TRACE)
		thread_path_trace(*task);
	else if (task->type == DeviceTask::FILM_CONVERT)
		thread_film_convert(*task);
	else if (task->type == DeviceTask::SHADER)
		thread_shader(*task);
}

void CPUDevice::thread_path_trace(DeviceTask& task, TileHelp* help)
{
	if (task_pool.canceled()) {
		if (task.need_finish_queue == false) return;
	}

	std::unique_ptr<KernelGlobals> kg = private_globals(kernel_globals);

	/* chosen once per sub-task */
	const KernelFunctions* functions = kernel_functions();
	if (!functions) {
		kernel_globals_thread_free(kg.get());
		return;
	}
	auto path_trace_kernel = functions->path_trace;

	RenderTile tile;

	while (task.acquire_tile(this, tile)) {
		int start_sample = tile.start_sample;
		int end_sample = tile.start_sample + tile.num_samples;

		SharedTile shared;
		if (help) {
			shared.tile = &tile;
			shared.end_sample = end_sample;
			/* no row open until the sample starts */
			shared.claim.store(SharedTile::pack(start_sample, tile.h), std::memory_order_relaxed);
			help->open(&shared);
		}

		for (int sample = start_sample; sample < end_sample; sample++) {
			if (task.get_cancel() || task_pool.canceled()) {
				if (task.need_finish_queue == false) break;
			}

			if (help) {
				/* this sample's rows, with whoever helps; then wait for the
				 * rows the helpers took, which leaves none open */
				shared.rows_done.store(0, std::memory_order_relaxed);
				shared.claim.store(SharedTile::pack(sample, 0), std::memory_order_release);
				int s, row;
				while (shared.take(s, row)) {
					render_row(path_trace_kernel, kg.get(), tile, s, row);
					shared.rows_done.fetch_add(1, std::memory_order_release);
				}
				while (shared.rows_done.load(std::memory_order_acquire) < tile.h) _mm_pause();
			}
			else {
				for (int row = 0; row < tile.h; row++) render_row(path_trace_kernel, kg.get(), tile, sample, row);
			}

			tile.sample = sample + 1;

			task.update_progress(&tile);
		}

		if (help) help->close(&shared);

		task.release_tile(tile);

		if (task_pool.canceled()) {
			if (task.need_finish_queue == false) break;
		}
	}

	/* No tile left for this worker: help render the rows of the tiles
	 * still in progress, so the pass does not wait on the last tiles' own
	 * workers alone. */
	if (help && !(task_pool.canceled() && task.need_finish_queue == false)) {
		while (SharedTile* shared = help->hold_busiest()) {
			int idle = 0;
			while (!shared->finished.load(std::memory_order_acquire) && idle < 4096) {
				int s, row;
				if (shared->take(s, row)) {
					render_row(path_trace_kernel, kg.get(), *shared->tile, s, row);
					shared->rows_done.fetch_add(1, std::memory_order_release);
					idle = 0;
				}
				else {
					/* its worker is finishing the sample's last rows */
					_mm_pause();
					idle++;
				}
			}
			help->let_go(shared);
		}
	}

	kernel_globals_thread_free(kg.get());
}

void CPUDevice::thread_film_convert(DeviceTask& task)
{
	float sample_scale = 1.0f / (task.sample + 1);

	const KernelFunctions* functions = kernel_functions();
	if (!functions) return;

	/* The conversion entries only read the globals: no private copy. */
	if (task.rgba_half) {
		for (int y = task.y; y < task.y + task.h; y++)
			for (int x = task.x; x < task.x + task.w; x++)
				functions->convert_to_half_float(&kernel_globals, (uchar4*)task.rgba_half, (float*)task.buffer,
				                                 sample_scale, x, y, task.offset, task.stride);
	}
	else {
		for (int y = task.y; y < task.y + task.h; y++)
			for (int x = task.x; x < task.x + task.w; x++)
				functions->convert_to_byte(&kernel_globals, (uchar4*)task.rgba_byte, (float*)task.buffer,
				                           sample_scale, x, y, task.offset, task.stride);
	}
}

void CPUDevice::thread_shader(DeviceTask& task)
{
	std::unique_ptr<KernelGlobals> kg = private_globals(kernel_globals);

	const KernelFunctions* functions = kernel_functions();
	if (!functions) {
		kernel_globals_thread_free(kg.get());
		return;
	}
	auto shader_kernel = functions->shader;

	for (int sample = 0; sample < task.num_samples; sample++) {
		for (int x = task.shader_x; x < task.shader_x + task.shader_w; x++)
			shader_kernel(kg.get(), (uint4*)task.shader_input, (float4*)task.shader_output,
			              (float*)task.shader_output_luma, task.shader_eval_type, task.shader_filter, x,
			              task.offset, sample);

		if (task.get_cancel() || task_pool.canceled()) break;

		task.update_progress(nullptr);
	}

	kernel_globals_thread_free(kg.get());
}

bool CPUDevice::load_kernels(const DeviceRequestedFeatures& /*requested_features*/)
{
	/* Without any build of the kernel a render would hand out empty tiles
	 * as finished ones. */
	if (!kernel_functions_get(KERNEL_BUILD_PORTABLE) && !kernel_functions_get(KERNEL_BUILD_NATIVE)) {
		error_msg = "No render kernel is available for this processor";
		return false;
	}
	return true;
}

Device* device_cpu_create(DeviceInfo& info, Stats& stats, bool background)
{
	return new CPUDevice(info, stats, background);
}

}  // namespace zav
