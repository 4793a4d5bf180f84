// The CPU device: host memory and kernel bindings, the choice between the
// portable and the native kernel build, and the path-trace, film-convert and
// shader workers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "StandInKernel.h"
#include "device/device.h"
#include "device/device_cpu.h"
#include "device/device_multi.h"
#include "kernel/kernel_build.h"
#include "render/buffers.h"
#include "util/util_debug.h"
#include "util/util_task.h"
#include "util/util_time.h"

namespace zav {
namespace {

// Sets an environment switch and reads the debug flags again; undoes both.
class ScopedSwitch {
public:
	explicit ScopedSwitch(const char* name) : name_(name)
	{
		setenv(name_, "1", 1);
		DebugFlags::get().reset();
	}
	~ScopedSwitch()
	{
		unsetenv(name_);
		DebugFlags::get().reset();
	}

private:
	const char* name_;
};

// Kernel entries that count their calls; the build they belong to marks
// what they write, so a test sees which build ran.
struct Counting {
	static std::atomic<int> path_trace_calls;
	static std::atomic<int> shader_calls;
	static std::atomic<int> scratch_seen;  // calls that found scratch members set

	template<int MARK>
	static void path_trace(KernelGlobals* kg, float* buffer, unsigned int*, int sample, int x, int y, int offset,
	                       int stride)
	{
		path_trace_calls++;
		if (kg->shadow_hit_buffer || kg->volume_step_buffers[0] || kg->traversal_stack) scratch_seen++;
		buffer[offset + x + y * stride] += (float)(MARK + sample);
	}

	static void shader(KernelGlobals*, uint4*, float4* output, float*, int, int, int i, int, int sample)
	{
		shader_calls++;
		output[i].x += (float)(sample + 1);
	}

	template<int MARK>
	static KernelFunctions functions()
	{
		KernelFunctions f = testing_kernel::functions();
		f.path_trace = path_trace<MARK>;
		f.shader = shader;
		return f;
	}
};
std::atomic<int> Counting::path_trace_calls(0);
std::atomic<int> Counting::shader_calls(0);
std::atomic<int> Counting::scratch_seen(0);

// Whether the processor running the test reports an instruction set, read
// here from its identification leaves (and, for the wide registers, from the
// state the system saves), apart from the device's own reading.
bool processor_reports(unsigned int isa)
{
#if defined(__x86_64__) || defined(__i386__)
	enum { EAX, EBX, ECX, EDX };
	auto bit = [](unsigned leaf, unsigned subleaf, int reg, int b) {
		unsigned r[4] = {0, 0, 0, 0};
		if (!__get_cpuid_count(leaf, subleaf, &r[0], &r[1], &r[2], &r[3])) return false;
		return ((r[reg] >> b) & 1u) != 0;
	};
	unsigned xcr0 = 0;
	if (bit(1, 0, ECX, 27)) {
		unsigned high = 0;
		__asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
	}
	const bool ymm = (xcr0 & 0x6u) == 0x6u;
	const bool zmm = ymm && (xcr0 & 0xe0u) == 0xe0u;
	switch (isa) {
		case KERNEL_ISA_SSE2: return bit(1, 0, EDX, 26);
		case KERNEL_ISA_SSE3: return bit(1, 0, ECX, 0);
		case KERNEL_ISA_SSSE3: return bit(1, 0, ECX, 9);
		case KERNEL_ISA_SSE41: return bit(1, 0, ECX, 19);
		case KERNEL_ISA_SSE42: return bit(1, 0, ECX, 20);
		case KERNEL_ISA_POPCNT: return bit(1, 0, ECX, 23);
		case KERNEL_ISA_AVX: return ymm && bit(1, 0, ECX, 28);
		case KERNEL_ISA_AVX2: return ymm && bit(7, 0, EBX, 5);
		case KERNEL_ISA_FMA: return ymm && bit(1, 0, ECX, 12);
		case KERNEL_ISA_BMI: return bit(7, 0, EBX, 3);
		case KERNEL_ISA_BMI2: return bit(7, 0, EBX, 8);
		case KERNEL_ISA_AVX512F: return zmm && bit(7, 0, EBX, 16);
		case KERNEL_ISA_AVX512VL: return zmm && bit(7, 0, EBX, 31);
		case KERNEL_ISA_AVX512BW: return zmm && bit(7, 0, EBX, 30);
		case KERNEL_ISA_AVX512DQ: return zmm && bit(7, 0, EBX, 17);
		case KERNEL_ISA_AVX512CD: return zmm && bit(7, 0, EBX, 28);
		case KERNEL_ISA_F16C: return ymm && bit(1, 0, ECX, 29);
		case KERNEL_ISA_SSE4A: return bit(0x80000001u, 0, ECX, 6);
		case KERNEL_ISA_LZCNT: return bit(0x80000001u, 0, ECX, 5);
		case KERNEL_ISA_MOVBE: return bit(1, 0, ECX, 22);
		case KERNEL_ISA_AVX512VBMI: return zmm && bit(7, 0, ECX, 1);
		case KERNEL_ISA_AVX512IFMA: return zmm && bit(7, 0, EBX, 21);
		case KERNEL_ISA_AVX512VNNI: return zmm && bit(7, 0, ECX, 11);
		case KERNEL_ISA_AVX512BITALG: return zmm && bit(7, 0, ECX, 12);
		case KERNEL_ISA_AVX512VPOPCNTDQ: return zmm && bit(7, 0, ECX, 14);
		case KERNEL_ISA_AVX512VBMI2: return zmm && bit(7, 0, ECX, 6);
		case KERNEL_ISA_AVX512BF16: return zmm && bit(7, 1, EAX, 5);
		case KERNEL_ISA_AVX512FP16: return zmm && bit(7, 0, EDX, 23);
		case KERNEL_ISA_AVX512VP2INTERSECT: return zmm && bit(7, 0, EDX, 8);
		case KERNEL_ISA_AVXVNNI: return ymm && bit(7, 1, EAX, 4);
		default: return false;
	}
#else
	(void)isa;
	return false;
#endif
}

// The build the device must take on this processor, with both registered:
// the native one when the processor reports every set it was compiled with.
KernelBuild build_for_this_processor()
{
	for (int b = 0; b < 32; b++) {
		const unsigned int isa = 1u << b;
		if ((zav_kernel_native_instruction_sets & isa) && !processor_reports(isa)) return KERNEL_BUILD_PORTABLE;
	}
	return KERNEL_BUILD_NATIVE;
}

// What a sample of the counting kernels adds to a pixel, besides the
// sample's number, in the build the device takes here.
float mark_for_this_processor() { return build_for_this_processor() == KERNEL_BUILD_NATIVE ? 2000.0f : 1000.0f; }

class PtCPUDeviceTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		TaskScheduler::init(4);
		kernel_functions_register(KERNEL_BUILD_PORTABLE, Counting::functions<1000>());
		kernel_functions_register(KERNEL_BUILD_NATIVE, Counting::functions<2000>());
		Counting::path_trace_calls = 0;
		Counting::shader_calls = 0;
		Counting::scratch_seen = 0;
		device.reset(Device::create(info, stats, true));
	}
	void TearDown() override
	{
		device.reset();
		testing_kernel::install(KERNEL_BUILD_PORTABLE);
		testing_kernel::install(KERNEL_BUILD_NATIVE);
		TaskScheduler::exit();
	}

	CPUDevice& cpu() { return *static_cast<CPUDevice*>(device.get()); }

	DeviceInfo info;
	Stats stats;
	std::unique_ptr<Device> device;
};

/* Kernel builds */

TEST(PtKernelBuildTest, PortableBuildNeedsNoMoreThanTheBaseline)
{
	EXPECT_TRUE(kernel_instruction_sets_usable(zav_kernel_portable_instruction_sets));
#if defined(__x86_64__)
	EXPECT_EQ(zav_kernel_portable_instruction_sets, (unsigned)KERNEL_ISA_SSE2);
#endif
	// The native build records only sets the device can test for, so the
	// machine that built it can take it; whether this one does is what its
	// processor reports.
	EXPECT_EQ(zav_kernel_native_instruction_sets & KERNEL_ISA_UNKNOWN, 0u);
	EXPECT_EQ(kernel_instruction_sets_usable(zav_kernel_native_instruction_sets),
	          build_for_this_processor() == KERNEL_BUILD_NATIVE);
	EXPECT_TRUE(kernel_instruction_sets_usable(0));
	EXPECT_FALSE(kernel_instruction_sets_usable(KERNEL_ISA_UNKNOWN));
}

TEST(PtKernelBuildTest, DebugSwitchesRefuseInstructionSets)
{
	struct {
		const char* variable;
		unsigned int refused;
	} cases[] = {
	    {"DIDOVI_CPU_NO_SSE2", KERNEL_ISA_SSE2},   {"DIDOVI_CPU_NO_SSE3", KERNEL_ISA_SSE3},
	    {"DIDOVI_CPU_NO_SSE41", KERNEL_ISA_SSE41}, {"DIDOVI_CPU_NO_AVX", KERNEL_ISA_AVX},
	    {"DIDOVI_CPU_NO_AVX2", KERNEL_ISA_AVX2},
	};
	for (const auto& c : cases) {
		ScopedSwitch no(c.variable);
		EXPECT_FALSE(kernel_instruction_sets_usable(c.refused)) << c.variable;
		EXPECT_EQ(kernel_instruction_sets_usable(KERNEL_ISA_SSE2), c.refused != KERNEL_ISA_SSE2) << c.variable;
	}
}

TEST_F(PtCPUDeviceTest, NativeBuildIsTakenUnlessASwitchRefusesIt)
{
	EXPECT_EQ(kernel_build_choose(), build_for_this_processor());
	{
		// Every x86-64 build uses SSE2; without it only the portable build is left.
		ScopedSwitch no("DIDOVI_CPU_NO_SSE2");
		if (zav_kernel_native_instruction_sets & KERNEL_ISA_SSE2) {
			EXPECT_EQ(kernel_build_choose(), KERNEL_BUILD_PORTABLE);
		}
	}
	if (zav_kernel_native_instruction_sets & KERNEL_ISA_AVX2) {
		ScopedSwitch no("DIDOVI_CPU_NO_AVX2");
		EXPECT_EQ(kernel_build_choose(), KERNEL_BUILD_PORTABLE);
	}

	// The worker takes the chosen build: each writes its own mark.
	RenderBuffers buffers(device.get());
	BufferParams params;
	params.width = params.height = params.full_width = params.full_height = 1;
	buffers.reset(device.get(), params);
	DeviceTask task(DeviceTask::PATH_TRACE);
	int handed = 0;
	task.acquire_tile = [&](Device*, RenderTile& tile) {
		if (handed++) return false;
		tile.w = tile.h = 1;
		tile.num_samples = 1;
		tile.buffer = buffers.buffer.device_pointer;
		tile.stride = 1;
		return true;
	};
	task.release_tile = [](RenderTile&) {};
	task.get_cancel = [] { return false; };
	cpu().thread_path_trace(task);
	EXPECT_EQ(buffers.buffer[0], mark_for_this_processor());

	// A missing native build falls back to the portable one.
	KernelFunctions none = {};
	kernel_functions_register(KERNEL_BUILD_NATIVE, none);
	EXPECT_EQ(kernel_build_choose(), KERNEL_BUILD_PORTABLE);
	handed = 0;
	cpu().thread_path_trace(task);
	EXPECT_EQ(buffers.buffer[0], mark_for_this_processor() + 1000.0f);
}

TEST_F(PtCPUDeviceTest, LoadKernelsNeedsSomeBuild)
{
	DeviceRequestedFeatures features;
	EXPECT_TRUE(device->load_kernels(features));
	KernelFunctions none = {};
	kernel_functions_register(KERNEL_BUILD_PORTABLE, none);
	kernel_functions_register(KERNEL_BUILD_NATIVE, none);
	EXPECT_FALSE(device->load_kernels(features));
	EXPECT_FALSE(device->error_message().empty());
}

/* Memory */

TEST_F(PtCPUDeviceTest, MemoryIsTheHostMemory)
{
	device_vector<float> data;
	data.resize(8);
	for (int i = 0; i < 8; i++) data[i] = (float)i;
	device->mem_alloc(data, MEM_READ_WRITE);
	EXPECT_EQ(data.device_pointer, data.data_pointer);
	EXPECT_EQ(stats.mem_used.load(), 32u);
	device->mem_copy_to(data);
	device->mem_copy_from(data, 0, 8, 1, 4);
	EXPECT_EQ(data[7], 7.0f);
	device->mem_zero(data);
	EXPECT_EQ(data[7], 0.0f);
	device->mem_free(data);
	EXPECT_EQ(data.device_pointer, 0u);
	EXPECT_EQ(data.device_size, 0u);
	EXPECT_EQ(stats.mem_used.load(), 0u);
	EXPECT_EQ(stats.mem_peak.load(), 32u);

	// Freeing what is not allocated changes nothing.
	device->mem_free(data);
	device->tex_free(data);
	EXPECT_EQ(stats.mem_used.load(), 0u);
	EXPECT_EQ(device->osl_memory(), nullptr);
}

TEST_F(PtCPUDeviceTest, TexturesBindAndFreeingUnbinds)
{
	device_vector<float4> verts;
	verts.resize(3);
	device->tex_alloc("__tri_verts", verts, INTERPOLATION_NONE, EXTENSION_REPEAT);
	EXPECT_EQ((const void*)cpu().kernel_globals.tri_verts.data, (const void*)verts.get_data());
	EXPECT_EQ(cpu().kernel_globals.tri_verts.width, 3u);
	EXPECT_EQ(stats.mem_used.load(), 48u);

	device_vector<uchar4> image;
	image.resize(2, 2);
	device->tex_alloc("__tex_image_byte4_1025", image, INTERPOLATION_CLOSEST, EXTENSION_CLIP);
	EXPECT_EQ((const void*)cpu().kernel_globals.texture_byte4_images[1].data, (const void*)image.get_data());
	EXPECT_EQ(cpu().kernel_globals.texture_byte4_images[1].height, 2u);

	// Freed memory is never reachable through the globals.
	device->tex_free(verts);
	EXPECT_EQ(cpu().kernel_globals.tri_verts.data, nullptr);
	EXPECT_EQ(cpu().kernel_globals.tri_verts.width, 0u);
	device->tex_free(image);
	EXPECT_EQ(cpu().kernel_globals.texture_byte4_images[1].data, nullptr);
	EXPECT_EQ(stats.mem_used.load(), 0u);
}

TEST_F(PtCPUDeviceTest, ConstantBlockIsCopiedByName)
{
	KernelConstants data;
	memset(&data, 0, sizeof(data));
	data.film.exposure = 2.5f;
	device->const_copy_to("__other", &data, sizeof(data));
	EXPECT_NE(cpu().kernel_globals.data.film.exposure, 2.5f);
	device->const_copy_to("__data", &data, sizeof(data));
	EXPECT_EQ(cpu().kernel_globals.data.film.exposure, 2.5f);
}

/* Workers */

TEST_F(PtCPUDeviceTest, FilmConvertScalesBySampleCount)
{
	struct {
		int sample;
		uchar expect;
	} cases[] = {{0, 100}, {3, 25}, {4, 20}};
	for (const auto& c : cases) {
		device_vector<float> buffer;
		buffer.resize(6);
		for (int i = 0; i < 6; i++) buffer[i] = 100.0f;
		device_vector<uchar4> rgba;
		rgba.resize(6);
		DeviceTask task(DeviceTask::FILM_CONVERT);
		task.x = 0;
		task.y = 0;
		task.w = 3;
		task.h = 2;
		task.stride = 3;
		task.buffer = (device_ptr)buffer.get_data();
		task.rgba_byte = (device_ptr)rgba.get_data();
		task.sample = c.sample;
		device->task_add(task);
		device->task_wait();
		for (int i = 0; i < 6; i++) EXPECT_EQ(rgba[i].x, c.expect) << "sample " << c.sample << " pixel " << i;
	}
}

TEST_F(PtCPUDeviceTest, FilmConvertWritesHalfFloatsWhenAsked)
{
	device_vector<float> buffer;
	buffer.resize(1);
	buffer[0] = 4.0f;
	device_vector<half4> rgba;
	rgba.resize(1);
	rgba[0] = {7, 7, 7, 7};
	device_vector<uchar4> bytes;
	bytes.resize(1);
	bytes[0] = make_uchar4(9, 9, 9, 9);
	DeviceTask task(DeviceTask::FILM_CONVERT);
	task.w = task.h = task.stride = 1;
	task.buffer = (device_ptr)buffer.get_data();
	task.rgba_half = (device_ptr)rgba.get_data();
	task.rgba_byte = (device_ptr)bytes.get_data();
	task.sample = 1;
	cpu().thread_film_convert(task);
	EXPECT_EQ(rgba[0].x, (half)2);  // the stand-in stores the scaled value
	EXPECT_EQ(bytes[0].x, 9);
}

TEST_F(PtCPUDeviceTest, ShaderTaskRunsEverySampleOfEveryPoint)
{
	device_vector<uint4> input;
	input.resize(10);
	device_vector<float4> output;
	output.resize(10);
	for (int i = 0; i < 10; i++) output[i] = make_float4(0, 0, 0, 0);

	DeviceTask task(DeviceTask::SHADER);
	task.shader_input = (device_ptr)input.get_data();
	task.shader_output = (device_ptr)output.get_data();
	task.shader_x = 0;
	task.shader_w = 10;
	task.num_samples = 2;
	std::atomic<int> progress(0);
	task.update_progress_sample = [&] { progress++; };
	task.get_cancel = [] { return false; };
	cpu().thread_shader(task);
	EXPECT_EQ(Counting::shader_calls.load(), 20);
	EXPECT_EQ(progress.load(), 2);
	for (int i = 0; i < 10; i++) EXPECT_EQ(output[i].x, 3.0f);  // 1 + 2

	// A cancel seen during the first sample ends the task after it.
	Counting::shader_calls = 0;
	progress = 0;
	task.get_cancel = [] { return Counting::shader_calls.load() > 0; };
	cpu().thread_shader(task);
	EXPECT_EQ(Counting::shader_calls.load(), 10);
	EXPECT_EQ(progress.load(), 0);
}

TEST_F(PtCPUDeviceTest, ShaderTasksAreSplitIntoChunks)
{
	DeviceTask task(DeviceTask::SHADER);
	task.shader_w = 1000;
	EXPECT_EQ(device->get_split_task_count(task), 4);  // ceil(1000 / 256), and 4 workers
	task.shader_w = 3;
	EXPECT_EQ(device->get_split_task_count(task), 3);  // at most one per point
	DeviceTask trace(DeviceTask::PATH_TRACE);
	EXPECT_EQ(device->get_split_task_count(trace), 4);  // one per worker
}

// Tiles for path-trace tests: count tiles of 4 x 1 pixels, one frame row
// each, in render buffers of their own.
struct TileSource {
	TileSource(Device* device, int count_, int num_samples_)
	    : buffers(device), count(count_), num_samples(num_samples_)
	{
		BufferParams params;
		params.width = params.full_width = width;
		params.height = params.full_height = count;
		buffers.reset(device, params);
	}

	// A path-trace task that takes its tiles from here.
	DeviceTask task(bool cancelled = false)
	{
		DeviceTask task(DeviceTask::PATH_TRACE);
		task.acquire_tile = [this](Device*, RenderTile& tile) { return acquire(tile); };
		task.release_tile = [this](RenderTile& tile) { release(tile); };
		task.get_cancel = [cancelled] { return cancelled; };
		return task;
	}

	bool acquire(RenderTile& tile)
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (next >= count) return false;
		tile = RenderTile();
		tile.x = 0;
		tile.y = next++;
		tile.w = width;
		tile.h = 1;
		tile.num_samples = num_samples;
		tile.stride = width;
		tile.buffer = buffers.buffer.device_pointer;
		tile.rng_state = buffers.rng_state.device_pointer;
		return true;
	}
	void release(RenderTile& tile)
	{
		std::lock_guard<std::mutex> lock(mutex);
		released_samples.push_back(tile.sample);
	}

	std::mutex mutex;
	RenderBuffers buffers;
	const int width = 4;
	int next = 0;
	int count;
	int num_samples;
	std::vector<int> released_samples;
};

TEST_F(PtCPUDeviceTest, PathTraceWorkersPullEveryTile)
{
	TileSource source(device.get(), 16, 3);
	std::atomic<int> progress(0);

	// Globals the workers must not share: set the device's scratch members.
	kernel_globals_thread_init(&cpu().kernel_globals);

	DeviceTask task = source.task();
	task.update_progress_sample = [&] { progress++; };
	device->task_add(task);
	device->task_wait();

	EXPECT_EQ(source.released_samples, std::vector<int>(16, 3));
	EXPECT_EQ(progress.load(), 16 * 3);
	EXPECT_EQ(Counting::path_trace_calls.load(), 16 * 4 * 3);
	EXPECT_EQ(Counting::scratch_seen.load(), 0);
	// The chosen build's mark per sample plus the sample numbers 0 + 1 + 2.
	// (The counting kernel adds at the pixel index, not by pass stride.)
	const float expected = 3.0f * mark_for_this_processor() + 3.0f;
	for (int i = 0; i < 64; i++) ASSERT_EQ(source.buffers.buffer[i], expected) << i;
}

// Two CPU devices behind one multi-device pull tiles from one source, as a
// session's tiles are shared out: each tile is rendered once, by the
// sub-device that took it, through that sub-device's own handle.
TEST_F(PtCPUDeviceTest, TwoCpuDevicesShareTheTilesOfOneTask)
{
	DeviceInfo multi_info;
	multi_info.type = DEVICE_MULTI;
	for (int i = 0; i < 2; i++) {
		DeviceInfo sub;
		sub.type = DEVICE_CPU;
		multi_info.multi_devices.push_back(sub);
	}
	std::unique_ptr<Device> multi_device(Device::create(multi_info, stats, true));
	ASSERT_NE(multi_device, nullptr);
	MultiDevice& multi = *static_cast<MultiDevice*>(multi_device.get());

	TileSource source(&multi, 24, 2);
	std::mutex mutex;
	std::vector<int> tiles_of(2, 0);
	bool mapped = true;
	DeviceTask task = source.task();
	task.acquire_tile = [&](Device* sub, RenderTile& tile) {
		if (!source.acquire(tile)) return false;
		multi.map_tile(sub, tile);
		std::lock_guard<std::mutex> lock(mutex);
		const int n = multi.device_number(sub);
		if (n < 0 || tile.buffer != source.buffers.buffer.data_pointer) mapped = false;
		if (n >= 0) tiles_of[n]++;
		return true;
	};
	multi.task_add(task);
	multi.task_wait();
	EXPECT_TRUE(multi.error_message().empty());

	EXPECT_TRUE(mapped);
	EXPECT_EQ(tiles_of[0] + tiles_of[1], 24);
	EXPECT_EQ(source.released_samples, std::vector<int>(24, 2));
	EXPECT_EQ(Counting::path_trace_calls.load(), 24 * 4 * 2);
	// Every pixel got both samples once: the mark twice plus samples 0 + 1.
	const float expected = 2.0f * mark_for_this_processor() + 1.0f;
	for (int i = 0; i < 24 * 4; i++) ASSERT_EQ(source.buffers.buffer[i], expected) << i;
}

// A kernel whose result depends on the order of a pixel's samples, noting
// which threads rendered. Its first call (the tile's own worker, at its
// first row) holds until another thread renders a row beside it, so the
// tile is still open when the workers without a tile come to help; the
// wait is bounded, so a device whose idle workers never help fails the test
// instead of hanging it.
struct OrderedHeld {
	static std::mutex mutex;
	static std::condition_variable changed;
	static std::set<std::thread::id> threads;
	static bool entered;  // the first call has begun

	static void reset()
	{
		std::lock_guard<std::mutex> lock(mutex);
		threads.clear();
		entered = false;
	}

	static void path_trace(KernelGlobals*, float* buffer, unsigned int*, int sample, int x, int y, int offset,
	                       int stride)
	{
		float& pixel = buffer[offset + x + y * stride];
		pixel = pixel * 3.0f + (float)(sample + 1);
		std::unique_lock<std::mutex> lock(mutex);
		threads.insert(std::this_thread::get_id());
		changed.notify_all();
		if (entered) return;
		entered = true;
		changed.notify_all();
		changed.wait_for(lock, std::chrono::seconds(30), [] { return threads.size() > 1; });
	}

	// Holds a worker that found no tile until the tile's worker has begun.
	static void wait_entered()
	{
		std::unique_lock<std::mutex> lock(mutex);
		changed.wait_for(lock, std::chrono::seconds(30), [] { return entered; });
	}
};
std::mutex OrderedHeld::mutex;
std::condition_variable OrderedHeld::changed;
std::set<std::thread::id> OrderedHeld::threads;
bool OrderedHeld::entered = false;

TEST_F(PtCPUDeviceTest, IdleWorkersHelpTheLastTileSampleBySample)
{
	// Whichever build the processor takes runs the ordered kernel.
	KernelFunctions f = Counting::functions<0>();
	f.path_trace = OrderedHeld::path_trace;
	kernel_functions_register(KERNEL_BUILD_PORTABLE, f);
	kernel_functions_register(KERNEL_BUILD_NATIVE, f);
	OrderedHeld::reset();

	// One tile of 4 x 64 pixels and 6 samples, four workers.
	const int w = 4, h = 64, samples = 6;
	RenderBuffers buffers(device.get());
	BufferParams params;
	params.width = params.full_width = w;
	params.height = params.full_height = h;
	buffers.reset(device.get(), params);
	std::mutex lock;
	int handed = 0;
	std::vector<int> released, progress_seen;
	std::atomic<int> progress(0);
	DeviceTask task(DeviceTask::PATH_TRACE);
	task.acquire_tile = [&](Device*, RenderTile& tile) {
		{
			std::lock_guard<std::mutex> hold(lock);
			if (!handed++) {
				tile = RenderTile();
				tile.w = w;
				tile.h = h;
				tile.num_samples = samples;
				tile.stride = w;
				tile.buffer = buffers.buffer.device_pointer;
				tile.rng_state = buffers.rng_state.device_pointer;
				return true;
			}
		}
		// No tile for this worker: it turns to helping once the tile is
		// being rendered (a worker that looked before would find nothing).
		OrderedHeld::wait_entered();
		return false;
	};
	task.release_tile = [&](RenderTile& tile) {
		std::lock_guard<std::mutex> hold(lock);
		released.push_back(tile.sample);
	};
	task.get_cancel = [] { return false; };
	task.update_progress_sample = [&] { progress++; };
	device->task_add(task);
	device->task_wait();

	EXPECT_EQ(released, std::vector<int>{samples});
	EXPECT_EQ(progress.load(), samples);
	// Every pixel got each sample once, in order: ((1 * 3 + 2) * 3 + 3) ...
	float expected = 0.0f;
	for (int s = 0; s < samples; s++) expected = expected * 3.0f + (float)(s + 1);
	for (int i = 0; i < w * h; i++) ASSERT_EQ(buffers.buffer[i], expected) << i;
	// A worker without a tile rendered rows of it.
	EXPECT_GT(OrderedHeld::threads.size(), 1u);
}

TEST_F(PtCPUDeviceTest, TileWithoutSamplesIsReleasedUnrendered)
{
	TileSource source(device.get(), 1, 0);
	DeviceTask task = source.task();
	cpu().thread_path_trace(task);
	EXPECT_EQ(source.released_samples, std::vector<int>{0});
	EXPECT_EQ(Counting::path_trace_calls.load(), 0);
}

TEST_F(PtCPUDeviceTest, CancelStopsUnlessTheQueueMustFinish)
{
	for (bool finish : {false, true}) {
		SCOPED_TRACE(finish ? "finish the queue" : "stop");
		TileSource source(device.get(), 8, 2);
		DeviceTask task = source.task(true);
		task.need_finish_queue = finish;
		cpu().thread_path_trace(task);
		// Every tile is still acquired and released; only a finishing queue renders.
		EXPECT_EQ(source.released_samples.size(), 8u);
		EXPECT_EQ(source.released_samples[0], finish ? 2 : 0);
	}
}

TEST_F(PtCPUDeviceTest, DestroyingTheDeviceWaitsForItsWorkers)
{
	// Host memory the workers write to, owned by the test alone.
	auto pixels = std::make_unique<device_vector<float>>();
	pixels->resize(4 * 1024);

	std::atomic<int> acquired(0), workers(0);
	DeviceTask task(DeviceTask::PATH_TRACE);
	// Endless tiles: only the device's cancel ends the workers. Each worker
	// keeps to rows of its own, over and over: a row that two workers took
	// in turn would be written by both with nothing ordering the writes.
	task.acquire_tile = [&](Device*, RenderTile& tile) {
		thread_local int slot = -1, taken = 0;
		if (slot < 0) slot = workers++ % 8;
		acquired++;
		tile = RenderTile();
		tile.y = slot * 128 + taken++ % 128;
		tile.w = 4;
		tile.h = 1;
		tile.num_samples = 1;
		tile.stride = 4;
		tile.buffer = (device_ptr)pixels->get_data();
		return true;
	};
	task.release_tile = [](RenderTile&) {};
	task.get_cancel = [] { return false; };
	device->task_add(task);
	while (acquired.load() < 8) time_sleep(0.001);

	// When the device is gone no worker runs any more, so the memory they
	// wrote to can go (the address sanitizer sees any later write).
	device.reset();
	const int after = acquired.load();
	pixels.reset();
	time_sleep(0.01);
	EXPECT_EQ(acquired.load(), after);
}

}  // namespace
}  // namespace zav
