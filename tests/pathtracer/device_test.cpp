// Device kinds and list, device memory records, the base device operations,
// the kernel entry-point table, and device tasks.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sstream>

#include "RecordingDevice.h"
#include "StandInKernel.h"
#include "device/device.h"
#include "device/device_intern.h"
#include "device/device_kernel.h"
#include "device/device_task.h"
#include "util/util_debug.h"
#include "util/util_system.h"
#include "util/util_time.h"

namespace zav {
namespace {

using testing_device::RecordingDevice;

TEST(PtDeviceTest, TypeNames)
{
	struct {
		const char* text;
		DeviceType type;
	} cases[] = {
	    {"cpu", DEVICE_CPU},         {"cuda", DEVICE_CUDA},   {"opencl", DEVICE_OPENCL},
	    {"network", DEVICE_NETWORK}, {"multi", DEVICE_MULTI},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(Device::type_from_string(c.text), c.type);
		EXPECT_EQ(Device::string_from_type(c.type), c.text);
	}
	// Names are matched with their case, so "CPU" is unknown although "cpu" is not. Unknown input
	// gives DEVICE_NONE or an empty text, not an error.
	EXPECT_EQ(Device::type_from_string("CPU"), DEVICE_NONE);
	EXPECT_EQ(Device::type_from_string(""), DEVICE_NONE);
	EXPECT_EQ(Device::string_from_type(DEVICE_NONE), "");
	EXPECT_EQ(Device::string_from_type((DeviceType)7), "");
}

TEST(PtDeviceTest, DeviceInfoDefaultsAndDeepCopies)
{
	DeviceInfo info;
	EXPECT_EQ(info.type, DEVICE_CPU);
	EXPECT_EQ(info.id, "CPU");
	EXPECT_EQ(info.num, 0);
	EXPECT_FALSE(info.display_device);
	EXPECT_TRUE(info.advanced_shading);
	EXPECT_FALSE(info.pack_images);
	EXPECT_FALSE(info.has_bindless_textures);

	DeviceInfo sub;
	sub.description = "sub";
	info.multi_devices.push_back(sub);
	// Copying an info copies its list of sub-entries as well, so an edit in the copy must not show
	// in the original.
	DeviceInfo copy = info;
	copy.multi_devices[0].description = "changed";
	EXPECT_EQ(info.multi_devices[0].description, "sub");
}

TEST(PtDeviceTest, ListsWithoutTheGpuDriver)
{
	// The lists are cached for the whole process, so one left by an earlier test has to be dropped
	// first.
	Device::tag_update();
	vector<DeviceType>& types = Device::available_types();
	// The multi kind is listed even though no multi entry follows in the device list, where the
	// CPU stands alone.
	ASSERT_EQ(types.size(), 2u);
	EXPECT_EQ(types[0], DEVICE_CPU);
	EXPECT_EQ(types[1], DEVICE_MULTI);

	// This is a reference to the cached list itself, which is why the edit below shows up in the
	// next call.
	vector<DeviceInfo>& devices = Device::available_devices();
	ASSERT_EQ(devices.size(), 1u);
	EXPECT_EQ(devices[0].type, DEVICE_CPU);
	EXPECT_EQ(devices[0].id, "CPU");
	EXPECT_EQ(devices[0].description, system_cpu_brand_string());
	EXPECT_TRUE(devices[0].advanced_shading);

	// Cached until tagged.
	devices[0].description = "edited";
	EXPECT_EQ(Device::available_devices()[0].description, "edited");
	Device::tag_update();
	EXPECT_EQ(Device::available_devices()[0].description, system_cpu_brand_string());

	// Freeing the lists is not final: the next query builds them anew.
	Device::free_memory();
	EXPECT_EQ(Device::available_devices().size(), 1u);
}

TEST(PtDeviceTest, CreateMakesNoDeviceOfUnbuiltKinds)
{
	Stats stats;
	// The cast value stands for a number that names no kind. DEVICE_CUDA belongs in this row
	// because no GPU driver is found here.
	for (DeviceType type : {DEVICE_NONE, DEVICE_OPENCL, DEVICE_NETWORK, DEVICE_CUDA, (DeviceType)7}) {
		DeviceInfo info;
		info.type = type;
		EXPECT_EQ(Device::create(info, stats, true), nullptr) << type;
	}
}

TEST(PtDeviceTest, CapabilityTexts)
{
	std::string cpu = device_cpu_capabilities();
	// The names are separated by spaces, and the last one must not leave a space behind. An empty
	// text is allowed, for a CPU with none of the listed sets.
	EXPECT_TRUE(cpu.empty() || cpu.back() != ' ');
	// Compared with what the host CPU reports rather than with a fixed answer, so the test holds
	// on machines with and without these sets.
	EXPECT_EQ(cpu.find("AVX2") != std::string::npos, system_cpu_support_avx2());
	EXPECT_EQ(cpu.find("SSE41") != std::string::npos, system_cpu_support_sse41());
	EXPECT_EQ(Device::device_capabilities(), "CPU device capabilities: " + cpu + "\n");

	// A forbidden instruction set is not listed.
	setenv("DIDOVI_CPU_NO_AVX2", "", 1);
	// The environment is read when the flags are reset, so a reset has to follow setenv(). The
	// second one, after unsetenv(), is needed too, or AVX2 would stay forbidden for the tests that
	// run later in this process.
	DebugFlags::get().reset();
	EXPECT_EQ(device_cpu_capabilities().find("AVX2"), std::string::npos);
	unsetenv("DIDOVI_CPU_NO_AVX2");
	DebugFlags::get().reset();
}

TEST(PtDeviceTest, RequestedFeaturesPrintout)
{
	DeviceRequestedFeatures features;
	features.experimental = false;
	features.max_closure = 64;
	features.max_nodes_group = 3;
	features.nodes_features = 5;
	features.use_hair = true;
	features.use_subsurface = true;  // not printed
	std::ostringstream os;
	os << features;
	// The whole text is compared, so order and wording count: the first flag prints On or Off
	// style, the others True or False. Motion, baking and volume are not set above, so their lines
	// also check that they start as false.
	EXPECT_EQ(os.str(),
	          "Experimental features: Off\n"
	          "Max closure count: 64\n"
	          "Max nodes group: 3\n"
	          "Nodes features: 5\n"
	          "Use hair: True\n"
	          "Use object motion: False\n"
	          "Use camera motion: False\n"
	          "Use Baking: False\n"
	          "Use Volume: False\n");
}

TEST(PtDeviceMemoryTest, VectorTypesAndSizes)
{
	device_vector<uchar> a;
	device_vector<uchar4> b;
	device_vector<uint> c;
	device_vector<uint4> d;
	device_vector<int> e;
	device_vector<float> f;
	device_vector<float2> g;
	device_vector<float4> h;
	device_vector<half4> i;
	struct {
		// The checks go through the base class, since that is where type, element count, pointers
		// and size are kept for code that does not know the element type.
		device_memory* mem;
		DataType type;
		int elements;
	} cases[] = {
	    {&a, TYPE_UCHAR, 1}, {&b, TYPE_UCHAR, 4}, {&c, TYPE_UINT, 1}, {&d, TYPE_UINT, 4},  {&e, TYPE_INT, 1},
	    {&f, TYPE_FLOAT, 1}, {&g, TYPE_FLOAT, 2}, {&h, TYPE_FLOAT, 4}, {&i, TYPE_HALF, 4},
	};
	for (const auto& cs : cases) {
		EXPECT_EQ(cs.mem->data_type, cs.type);
		EXPECT_EQ(cs.mem->data_elements, cs.elements);
		EXPECT_EQ(cs.mem->data_pointer, 0u);
		EXPECT_EQ(cs.mem->device_pointer, 0u);
		EXPECT_EQ(cs.mem->memory_size(), 0u);
	}
	// A type number outside the known ones has size 0.
	EXPECT_EQ(datatype_size((DataType)9), 0u);

	// 4 * 3 * 2 = 24 elements, and at 16 bytes per float4 that makes 384 bytes.
	h.resize(4, 3, 2);
	EXPECT_EQ(h.data_size, 24u);
	EXPECT_EQ(h.memory_size(), 24u * 16u);
	EXPECT_EQ(h.data_width, 4u);
	EXPECT_EQ(h.data_height, 3u);
	EXPECT_EQ(h.data_depth, 2u);
	EXPECT_EQ(h.data_pointer, (device_ptr)h.get_data());
	// Aligned SSE loads of a float4 need an address divisible by 16.
	EXPECT_EQ(h.data_pointer % 16, 0u);

	i.resize(5);
	// 5 elements of four 2-byte halves are 40 bytes. Height stays 0 for a one-dimensional array,
	// so the size cannot be had by simply multiplying width, height and depth.
	EXPECT_EQ(i.memory_size(), 40u);
	EXPECT_EQ(i.data_height, 0u);

	// Resizing to 0 resets the record: a null pointer and no dimensions, the same state clear()
	// leaves below.
	h.resize(0);
	EXPECT_EQ(h.data_pointer, 0u);
	EXPECT_EQ(h.data_size, 0u);
	EXPECT_EQ(h.data_width, 0u);

	f.resize(3);
	f.clear();
	EXPECT_EQ(f.data_pointer, 0u);
	EXPECT_EQ(f.memory_size(), 0u);
}

TEST(PtDeviceMemoryTest, FailedResizeLeavesTheVectorAsItWas)
{
	device_vector<float4> v;
	v.resize(8);
	device_ptr before = v.data_pointer;
	// 2^58 elements of 16 bytes are 2^62 bytes. That still fits into size_t, so the byte count
	// does not wrap to something small and it is the allocation that fails. Size and pointer may
	// therefore change only after the new block has been obtained.
	EXPECT_THROW(v.resize((size_t)1 << 58), std::bad_alloc);
	EXPECT_EQ(v.data_size, 8u);
	EXPECT_EQ(v.data_pointer, before);
	EXPECT_EQ(v.memory_size(), 8u * 16u);
}

TEST(PtDeviceMemoryTest, HostArraysAreCountedAndReleased)
{
	// Other live objects may already hold counted memory, so the test compares against this
	// starting value instead of 0.
	size_t used = util_guarded_get_mem_used();
	{
		device_vector<float> v;
		v.resize(100);
		// 100 floats of 4 bytes.
		EXPECT_EQ(util_guarded_get_mem_used(), used + 400);
		v.resize(10);  // shrinking keeps the block
		EXPECT_EQ(util_guarded_get_mem_used(), used + 400);
	}
	// The inner block has ended, so the vector's destructor must have given back the full 400
	// bytes, not just the 40 that 10 floats need.
	EXPECT_EQ(util_guarded_get_mem_used(), used);
}

TEST(PtDeviceBaseTest, PixelsGoThroughMemoryWithTheirElementSize)
{
	Stats stats;
	DeviceInfo info;
	RecordingDevice device(info, stats);

	for (bool half_pixels : {false, true}) {
		device_vector<uchar4> bytes;
		device_vector<half4> halves;
		// Both formats run through the same base reference; the vector that is not chosen stays
		// empty. A row is 4 * 4 = 16 bytes for the byte pixels and 4 * 8 = 32 for the halves, so a
		// wrong element size would shift every offset checked below.
		device_memory& mem = half_pixels ? (device_memory&)halves : (device_memory&)bytes;
		const int w = 4, h = 3;
		size_t elem = half_pixels ? 8 : 4;
		if (half_pixels)
			halves.resize(w * h);
		else
			bytes.resize(w * h);

		device.pixels_alloc(mem);
		EXPECT_EQ(device.memory_types.at(mem.device_pointer), MEM_READ_WRITE);
		EXPECT_EQ(stats.mem_used.load(), w * h * elem);

		// Device rows 1 and 2 hold 7s; only those come back.
		std::vector<uint8_t>& storage = device.storage(mem);
		// Filling starts at elem * w, the first byte of row 1, and leaves row 0 on the device
		// alone.
		std::fill(storage.begin() + elem * w, storage.end(), 7);
		// The host side is set to 1 so that bytes the copy does not touch can be told from the 7s
		// that arrive.
		memset((void*)mem.data_pointer, 1, mem.memory_size());
		device.pixels_copy_from(mem, 1, w, 2);
		const uint8_t* host = (const uint8_t*)mem.data_pointer;
		// With byte pixels, row 0 is bytes 0 to 15 and keeps its 1s, while bytes 16 to 47 come
		// from the device. The first and last byte of each range are looked at, where an error of
		// one row or element would show.
		EXPECT_EQ(host[0], 1);
		EXPECT_EQ(host[elem * w - 1], 1);
		EXPECT_EQ(host[elem * w], 7);
		EXPECT_EQ(host[elem * w * h - 1], 7);

		// Drawing reads the rows back the same way.
		memset((void*)mem.data_pointer, 1, mem.memory_size());
		// One row from row 2 on is drawn, so row 1 must keep its 1s: byte 31 is still 1 and byte
		// 32 is 7.
		device.draw_pixels(mem, 2, w, 1, 0, 0, 8, 2, false, DeviceDrawParams());
		EXPECT_EQ(host[elem * w * 2 - 1], 1);
		EXPECT_EQ(host[elem * w * 2], 7);

		device.pixels_free(mem);
		EXPECT_EQ(mem.device_pointer, 0u);
		EXPECT_EQ(stats.mem_used.load(), 0u);
	}
	EXPECT_EQ(device.error_message(), "");
	EXPECT_TRUE(device.load_kernels(DeviceRequestedFeatures()));
	EXPECT_EQ(device.osl_memory(), nullptr);
	// A device on its own has number 0; in a multi-device the number is the position in the list.
	EXPECT_EQ(device.device_number(&device), 0);
}

TEST(PtDeviceBaseTest, RecordingDeviceKeepsUploadsConstantsAndTextures)
{
	Stats stats;
	DeviceInfo info;
	RecordingDevice device(info, stats);

	device_vector<float4> verts;
	verts.resize(2);
	verts[0] = make_float4(1, 2, 3, 4);
	verts[1] = make_float4(5, 6, 7, 8);
	device.tex_alloc("__tri_verts", verts, INTERPOLATION_NONE, EXTENSION_REPEAT);
	const RecordingDevice::Texture* tex = device.texture("__tri_verts");
	ASSERT_NE(tex, nullptr);
	EXPECT_EQ(tex->interpolation, INTERPOLATION_NONE);
	EXPECT_EQ(tex->bytes.size(), 32u);
	// Two float4 are 32 bytes, and a texture counts in the same statistics as other device memory.
	EXPECT_EQ(verts.device_size, 32u);
	EXPECT_EQ(stats.mem_peak.load(), 32u);

	int data[3] = {1, 2, 3};
	device.const_copy_to("__data", data, sizeof(data));
	EXPECT_EQ(device.constants.at("__data").size(), 12u);

	device.tex_free(verts);
	EXPECT_EQ(device.texture("__tri_verts"), nullptr);
	EXPECT_EQ(stats.mem_used.load(), 0u);
	// tex_free() has already ended the allocation, so this second release must not subtract the 32
	// bytes again.
	device.mem_free(verts);  // nothing allocated: nothing happens
	EXPECT_EQ(stats.mem_used.load(), 0u);

	// The calls in their order. A texture upload or release is a single entry, with no separate
	// one for the memory behind it, and the release that had nothing to do is listed as well.
	EXPECT_EQ(device.calls, (std::vector<std::string>{"tex_alloc __tri_verts", "const_copy_to __data", "tex_free",
	                                                  "mem_free"}));
}

TEST(PtKernelTableTest, BuildsAreLookedUpByTable)
{
	// A build can be looked up once a complete table has been registered for it.
	testing_kernel::install(KERNEL_BUILD_NATIVE);
	const KernelFunctions* kernel = kernel_functions_get(KERNEL_BUILD_NATIVE);
	ASSERT_NE(kernel, nullptr);
	// The count of builds is one past the last valid index and must give null, not a read beyond
	// the table.
	EXPECT_EQ(kernel_functions_get(KERNEL_BUILD_NUM), nullptr);
	EXPECT_STREQ(kernel_build_name(KERNEL_BUILD_PORTABLE), "portable");
	EXPECT_STREQ(kernel_build_name(KERNEL_BUILD_NATIVE), "native");

	float buffer[6] = {0};
	kernel->path_trace(nullptr, buffer, nullptr, 2, 1, 1, 1, 2);  // index 1 + 1 + 2
	EXPECT_EQ(buffer[4], 3.0f);

	// An incomplete table removes the build.
	KernelFunctions partial = testing_kernel::functions();
	// One missing function is enough. Registering replaces the complete table from above, so the
	// lookup gives null instead of the old functions, and a test that needs a build afterwards has
	// to install its own table.
	partial.shader = nullptr;
	kernel_functions_register(KERNEL_BUILD_NATIVE, partial);
	EXPECT_EQ(kernel_functions_get(KERNEL_BUILD_NATIVE), nullptr);
}

/* Device tasks */

TEST(PtDeviceTaskTest, FieldsStartZeroed)
{
	DeviceTask task(DeviceTask::SHADER);
	EXPECT_EQ(task.type, DeviceTask::SHADER);
	EXPECT_EQ(task.x + task.y + task.w + task.h, 0);
	EXPECT_EQ(task.offset, 0);
	EXPECT_EQ(task.stride, 0);
	// Starts at 1, unlike the zeroed fields around it.
	EXPECT_EQ(task.num_samples, 1);
	// Joined by "or", the handles give 0 only if every one of them is 0.
	EXPECT_EQ(task.rgba_byte | task.rgba_half | task.buffer | task.shader_input | task.shader_output, 0u);
	EXPECT_FALSE(task.need_finish_queue);
	EXPECT_FALSE(task.integrator_branched);
	// An unset callback tests as false, which lets a caller check for it before calling.
	EXPECT_FALSE((bool)task.acquire_tile);
	EXPECT_FALSE((bool)task.get_cancel);
}

TEST(PtDeviceTaskTest, FilmConvertSplitsRows)
{
	struct {
		// num is the number of pieces wanted and max_size the most pixels in one piece, where 0
		// sets no limit. There are never more pieces than rows: 2 rows for 8 devices make 2 tasks,
		// and 0 rows make none.
		int h, num, max_size;
		std::vector<std::pair<int, int>> rows;  // (y, h) per sub-task
	} cases[] = {
	    {10, 3, 0, {{5, 3}, {8, 3}, {11, 4}}},
	    {2, 8, 0, {{5, 1}, {6, 1}}},
	    {0, 4, 0, {}},
	    {10, 1, 40, {{5, 3}, {8, 3}, {11, 4}}},  // 40 / w 10 = 4 rows demand 3 tasks
	};
	for (const auto& c : cases) {
		DeviceTask task(DeviceTask::FILM_CONVERT);
		task.y = 5;
		task.w = 10;
		task.h = c.h;
		std::list<DeviceTask> tasks;
		task.split(tasks, c.num, c.max_size);
		// The count has to be the number of tasks split() really makes, not the number asked for.
		EXPECT_EQ(task.get_subtask_count(c.num, c.max_size), (int)c.rows.size());
		ASSERT_EQ(tasks.size(), c.rows.size()) << c.h << " / " << c.num;
		auto it = tasks.begin();
		for (const auto& r : c.rows) {
			EXPECT_EQ(it->y, r.first);
			EXPECT_EQ(it->h, r.second);
			++it;
		}
	}

	// A rectangle without width does not divide by zero.
	DeviceTask empty(DeviceTask::FILM_CONVERT);
	empty.h = 4;
	EXPECT_EQ(empty.get_subtask_count(1, 16), 1);
}

TEST(PtDeviceTaskTest, ShaderSplitsPoints)
{
	struct {
		// The larger of two demands decides: num, and the pieces that max_size needs. 1000 points
		// at 256 need 4 when rounded up, so asking for 2 still gives 4 pieces of 250, while asking
		// for 8 gives 8 of 125. Without a limit, 3 pieces are 333, 333 and 334, the last taking
		// the remainder.
		int num, max_size;
		std::vector<int> widths;
	} cases[] = {
	    {4, 256, {250, 250, 250, 250}},
	    {2, 256, {250, 250, 250, 250}},
	    {8, 256, {125, 125, 125, 125, 125, 125, 125, 125}},
	    {3, 0, {333, 333, 334}},
	};
	for (const auto& c : cases) {
		DeviceTask task(DeviceTask::SHADER);
		task.shader_x = 100;
		task.shader_w = 1000;
		std::list<DeviceTask> tasks;
		task.split(tasks, c.num, c.max_size);
		ASSERT_EQ(tasks.size(), c.widths.size()) << c.num << " / " << c.max_size;
		// The pieces must follow one another without gap or overlap, starting from the task's own
		// shader_x.
		int x = 100;
		auto it = tasks.begin();
		for (int w : c.widths) {
			EXPECT_EQ(it->shader_x, x);
			EXPECT_EQ(it->shader_w, w);
			x += w;
			++it;
		}
	}

	DeviceTask none(DeviceTask::SHADER);
	std::list<DeviceTask> tasks;
	none.split(tasks, 4, 0);
	EXPECT_TRUE(tasks.empty());
}

// A piece size near the int range on a count near it still asks for enough
// pieces: rounding up must not wrap the sum of the two.
TEST(PtDeviceTaskTest, HugePieceSizesOnHugeCountsStillCoverTheWork)
{
	// The usual rounding, (count + piece - 1) / piece, would form 2000000000 + 1073741824 - 1 =
	// 3073741823 here, beyond the int maximum of 2147483647.
	const int huge = 2000000000, piece = 1 << 30;  // needs two pieces
	struct {
		DeviceTask::Type type;
		int max_size;
		int expected;
	} cases[] = {
	    {DeviceTask::SHADER, piece, 2},
	    {DeviceTask::FILM_CONVERT, piece, 2},  // one pixel wide: rows = max_size
	    {DeviceTask::SHADER, INT_MAX, 1},
	    {DeviceTask::FILM_CONVERT, INT_MAX, 1},
	};
	for (const auto& c : cases) {
		DeviceTask task(c.type);
		// Both kinds of size are set so that one loop serves both task types.
		task.w = 1;
		task.h = huge;
		task.shader_w = huge;
		EXPECT_EQ(task.get_subtask_count(1, c.max_size), c.expected) << c.type << " / " << c.max_size;

		std::list<DeviceTask> tasks;
		task.split(tasks, 1, c.max_size);
		ASSERT_EQ((int)tasks.size(), c.expected);
		// Summed in 64 bits, so that pieces covering too much would show as a larger number and
		// not overflow the check itself.
		long long covered = 0;
		for (const DeviceTask& t : tasks) covered += (c.type == DeviceTask::SHADER) ? t.shader_w : t.h;
		EXPECT_EQ(covered, huge);
	}
}

TEST(PtDeviceTaskTest, PathTraceMakesIdenticalCopies)
{
	DeviceTask task(DeviceTask::PATH_TRACE);
	int acquired = 0;
	task.acquire_tile = [&](Device*, RenderTile&) {
		acquired++;
		return false;
	};
	// The task has no width or height, and still 6 pieces come out: path tracing is not cut by
	// area. The copies share one callback that hands out tiles, so the work is divided when they
	// ask for them.
	EXPECT_EQ(task.get_subtask_count(6), 6);
	std::list<DeviceTask> tasks;
	task.split(tasks, 6);
	ASSERT_EQ(tasks.size(), 6u);
	for (DeviceTask& t : tasks) t.acquire_tile(nullptr, *(RenderTile*)&t);
	EXPECT_EQ(acquired, 6);
}

TEST(PtDeviceTaskTest, CopiesKeepWorkingCallbacks)
{
	// Made with new so that it can be deleted before the copy is used. The copy's callbacks must
	// not refer back to the task they came from.
	auto* original = new DeviceTask(DeviceTask::SHADER);
	int samples = 0;
	original->update_progress_sample = [&samples] { samples++; };
	original->get_cancel = [] { return true; };
	DeviceTask copy = *original;
	delete original;
	copy.update_progress(nullptr);
	EXPECT_EQ(samples, 1);
	EXPECT_TRUE(copy.get_cancel());
}

TEST(PtDeviceTaskTest, ProgressReportsSamplesAndThrottlesTiles)
{
	DeviceTask task(DeviceTask::PATH_TRACE);
	int samples = 0, tiles = 0;
	task.update_progress_sample = [&] { samples++; };
	task.update_tile_sample = [&](RenderTile&) { tiles++; };
	RenderTile* tile = (RenderTile*)&task;  // only passed through

	// Right after construction no second has passed: no tile update.
	task.update_progress(tile);
	task.update_progress(tile);
	EXPECT_EQ(samples, 2);
	// At most 1 rather than exactly 0, as on a slow machine a second may pass between the two
	// calls.
	EXPECT_LE(tiles, 1);

	DeviceTask film(DeviceTask::FILM_CONVERT);
	film.update_progress_sample = [&] { samples++; };
	// Film conversion reports no progress, so the count stays at 2 even with a callback set.
	film.update_progress(nullptr);
	EXPECT_EQ(samples, 2);

	// A shader task without a tile reports samples only.
	DeviceTask shader(DeviceTask::SHADER);
	shader.update_progress_sample = [&] { samples++; };
	// Adds 100 so that a single unwanted call breaks the limit of 1 checked at the end.
	shader.update_tile_sample = [&](RenderTile&) { tiles += 100; };
	// Past the one second the task leaves between tile updates: still none
	// comes without a tile.
	time_sleep(1.01);
	shader.update_progress(nullptr);
	EXPECT_EQ(samples, 3);
	EXPECT_LE(tiles, 1);
}

TEST(PtDeviceTaskTest, RecordingDeviceRunsShaderTasksThroughTheKernelTable)
{
	testing_kernel::install(KERNEL_BUILD_PORTABLE);
	const KernelFunctions* kernel = kernel_functions_get(KERNEL_BUILD_PORTABLE);
	ASSERT_NE(kernel, nullptr);

	Stats stats;
	DeviceInfo info;
	RecordingDevice device(info, stats);
	// The device's answer to how many pieces it wants; 10 points become 3, 3 and 4.
	device.split_count = 3;
	// Takes the place of a real device's work: the task is split and each point is passed to the
	// registered shader function.
	device.on_task = [&](DeviceTask& task) {
		std::list<DeviceTask> parts;
		task.split(parts, device.get_split_task_count(task));
		for (DeviceTask& part : parts) {
			// The index counts from the start of the whole arrays, not of the piece, so every part
			// can use the same input and output pointers.
			for (int i = part.shader_x; i < part.shader_x + part.shader_w; i++) {
				kernel->shader(nullptr, (uint4*)part.shader_input, (float4*)part.shader_output, nullptr,
				               part.shader_eval_type, part.shader_filter, i, part.offset, 0);
			}
		}
	};

	device_vector<uint4> input;
	device_vector<float4> output;
	input.resize(10);
	output.resize(10);
	// Every input differs, so a point that is skipped or written to the wrong place shows in the
	// output.
	for (int i = 0; i < 10; i++) input[i] = make_uint4(i * 10, 0, 0, 0);

	DeviceTask task(DeviceTask::SHADER);
	// Host addresses are passed, because the arrays are never allocated on the device and the
	// callback casts these fields straight back to pointers.
	task.shader_input = input.data_pointer;
	task.shader_output = output.data_pointer;
	task.shader_eval_type = 1;
	task.shader_w = 10;
	device.task_add(task);
	device.task_wait();
	for (int i = 0; i < 10; i++) {
		EXPECT_EQ(output[i].x, i * 10.0f);
		EXPECT_EQ(output[i].y, 1.0f);
	}
	// The splitting happens inside the callback, so the device itself has recorded one task.
	EXPECT_EQ(device.tasks.size(), 1u);
}

}  // namespace
}  // namespace zav
