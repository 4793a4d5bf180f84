// The multi-device (handles, fan-out, bands, task splitting, combined device
// list entries) and the GPU driver loader, which finds no driver here.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RecordingDevice.h"
#include "device/device.h"
#include "device/device_cuda_loader.h"
#include "device/device_intern.h"
#include "device/device_multi.h"
#include "render/buffers.h"

namespace zav {
namespace {

using testing_device::RecordingDevice;

/* GPU driver loader */

TEST(PtGpuLoaderTest, NoDriverIsFoundAndTheAnswerStays)
{
	// The loader is asked twice in a row and once more after cuewExit(), since neither a repeated
	// call nor a shutdown may turn a failed open into another result.
	EXPECT_EQ(cuewInit(), CUEW_ERROR_OPEN_FAILED);
	EXPECT_EQ(cuewInit(), CUEW_ERROR_OPEN_FAILED);
	cuewExit();
	EXPECT_EQ(cuewInit(), CUEW_ERROR_OPEN_FAILED);
	EXPECT_EQ(cuewCompilerPath(), nullptr);
	EXPECT_EQ(cuewCompilerVersion(), 0);

	EXPECT_FALSE(device_cuda_init());
	EXPECT_FALSE(device_cuda_init());
	// The list starts empty and must stay so: with no driver to ask, device_cuda_info() has no
	// card to append.
	vector<DeviceInfo> devices;
	device_cuda_info(devices);
	EXPECT_TRUE(devices.empty());
}

TEST(PtGpuLoaderTest, ResultMessages)
{
	// The numbers include gaps between known codes: 219, 720 and -1 fall through to "Unknown CUDA
	// error value", while 999 is a code of its own with the text "Unknown error". Some known codes
	// answer with a sentence, others with a bare constant name such as INVALID_PTX.
	struct Case {
		int value;
		const char* text;
	} cases[] = {
	    {0, "No errors"},
	    {2, "Out of memory"},
	    {8, "PROFILER_ALREADY_STOPPED"},
	    {100, "No CUDA-capable device available"},
	    {212, "Mapped resource not available for access as an array"},
	    {218, "INVALID_PTX"},
	    {219, "Unknown CUDA error value"},
	    {600, "CUDA not ready"},
	    {719, "Launch failed"},
	    {720, "Unknown CUDA error value"},
	    {801, "NOT_SUPPORTED"},
	    {999, "Unknown error"},
	    {-1, "Unknown CUDA error value"},
	};
	for (const Case& c : cases) EXPECT_STREQ(cuewErrorString(c.value), c.text) << c.value;
}

TEST(PtGpuLoaderTest, NoGpuDeviceIsCreated)
{
	Stats stats;
	DeviceInfo info;
	// A default DeviceInfo describes the CPU, so the type has to be set for the request to concern
	// a GPU. The answer is a null pointer, which callers of Device::create() must check for.
	info.type = DEVICE_CUDA;
	info.description = "Card X 20";
	EXPECT_EQ(Device::create(info, stats, true), nullptr);
}

/* Combined entries of the device list */

DeviceInfo gpu(const std::string& description, bool display = false, bool advanced = true, int num = 0)
{
	// Builds a card entry as the GPU listing would hold it. num keeps cards with equal
	// descriptions apart, in the id as well. Bindless textures are on, so a combined entry has
	// them too unless a test switches them off on one card.
	DeviceInfo info;
	info.type = DEVICE_CUDA;
	info.description = description;
	info.id = "CUDA_" + std::to_string(num);
	info.num = num;
	info.display_device = display;
	info.advanced_shading = advanced;
	info.has_bindless_textures = true;
	return info;
}

TEST(PtMultiDeviceInfoTest, CombinedEntries)
{
	struct Case {
		const char* name;
		std::vector<DeviceInfo> devices;
		int entries;            /* multi entries added */
		int at;                 /* where the (first) entry is: 0 front, -1 back */
		// Equal names are counted, and words shared with the previous name are dropped. "Card X
		// 20" and "Card X 100" give "Card X 100 + 20": the names are in text order, where "100"
		// comes before "20", and "Card X" is written once.
		const char* description;
		// The final number differs by group: 0 in the rows of advanced-shading cards without a
		// display, 1 in the row without advanced shading, 2 in the row with display cards.
		const char* id;
		// In the display row the single card without a display is not enough for an entry of its
		// own, so it is joined with the two display cards: 3 sub-devices.
		size_t sub_count;
		bool display;
	} cases[] = {
	    {"two equal cards", {gpu("Card X 20"), gpu("Card X 20", false, true, 1)}, 1, 0, "Card X 20 (2x)",
	     "CUDA_MULTI_0", 2, false},
	    {"shared leading words once", {gpu("Card X 20"), gpu("Card X 100", false, true, 1)}, 1, 0,
	     "Card X 100 + 20", "CUDA_MULTI_0", 2, false},
	    {"spacing", {gpu("Card\t X  20"), gpu("Card\t X  20", false, true, 1), gpu("Solo", false, true, 2)}, 1, 0,
	     "Card X 20 (2x) + Solo", "CUDA_MULTI_0", 3, false},
	    {"one card", {gpu("Card X 20")}, 0, 0, "", "", 0, false},
	    {"displays join at the back",
	     {gpu("Card A", true), gpu("Card A", true, true, 1), gpu("Card B", false, true, 2)}, 1, -1,
	     "Card A (2x) + B", "CUDA_MULTI_2", 3, true},
	    {"without advanced shading", {gpu("Old", false, false), gpu("Old", false, false, 1)}, 1, 0, "Old (2x)",
	     "CUDA_MULTI_1", 2, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// device_multi_info() changes its argument in place, so it works on a copy, and c.devices
		// keeps the count from before the call.
		vector<DeviceInfo> devices(c.devices.begin(), c.devices.end());
		device_multi_info(devices);
		// Two cards and one entry make 3. The check is an ASSERT because front() and back() below
		// would otherwise read an entry that is not the combined one.
		ASSERT_EQ(devices.size(), c.devices.size() + (size_t)c.entries);
		if (c.entries == 0) continue;
		const DeviceInfo& entry = (c.at == 0) ? devices.front() : devices.back();
		EXPECT_EQ(entry.type, DEVICE_MULTI);
		EXPECT_EQ(entry.description, c.description);
		EXPECT_EQ(entry.id, c.id);
		EXPECT_EQ(entry.num, 0);
		EXPECT_EQ(entry.display_device, c.display);
		EXPECT_EQ(entry.multi_devices.size(), c.sub_count);
		EXPECT_TRUE(entry.has_bindless_textures);
	}
}

TEST(PtMultiDeviceInfoTest, PackingAndBindlessTexturesOfTheSubDevices)
{
	vector<DeviceInfo> devices = {gpu("A"), gpu("B", false, true, 1)};
	// One card that packs its images makes the combined entry pack them, and one card without
	// bindless textures takes them from the entry: the first flag is joined by "or", the second by
	// "and".
	devices[0].pack_images = true;
	devices[1].has_bindless_textures = false;
	device_multi_info(devices);
	ASSERT_EQ(devices.size(), 3u);
	// Index 0 is now the combined entry, put in front of card A, and no longer the card edited
	// above.
	EXPECT_TRUE(devices[0].pack_images);
	EXPECT_FALSE(devices[0].has_bindless_textures);
	EXPECT_EQ(devices[0].description, "A + B");

	// CPU entries are never combined.
	vector<DeviceInfo> cpus(2);
	device_multi_info(cpus);
	EXPECT_EQ(cpus.size(), 2u);
}

/* Multi-device over CPU devices */

DeviceInfo multi_of(std::vector<DeviceType> types)
{
	// Each sub-entry gets a type and keeps the defaults otherwise. An empty list of types gives a
	// multi entry with no sub-devices.
	DeviceInfo info;
	info.type = DEVICE_MULTI;
	for (DeviceType t : types) {
		DeviceInfo sub;
		sub.type = t;
		info.multi_devices.push_back(sub);
	}
	return info;
}

TEST(PtMultiDeviceTest, CreatedOnlyWhenEverySubDeviceIs)
{
	Stats stats;
	DeviceInfo two = multi_of({DEVICE_CPU, DEVICE_CPU});
	// Device::create() returns a plain pointer that the caller owns, hence the unique_ptr.
	std::unique_ptr<Device> device(Device::create(two, stats, true));
	ASSERT_NE(device, nullptr);
	EXPECT_EQ(static_cast<MultiDevice*>(device.get())->subdevices.size(), 2u);

	// The CPU half could be made, but the GPU half cannot, and one missing sub-device is enough to
	// refuse the whole. A list without sub-devices is refused too.
	DeviceInfo with_gpu = multi_of({DEVICE_CPU, DEVICE_CUDA});
	EXPECT_EQ(Device::create(with_gpu, stats, true), nullptr);
	DeviceInfo none = multi_of({});
	EXPECT_EQ(Device::create(none, stats, true), nullptr);
}

TEST(PtMultiDeviceTest, HandlesMapToEachSubDevice)
{
	Stats stats;
	DeviceInfo info = multi_of({DEVICE_CPU, DEVICE_CPU});
	std::unique_ptr<Device> device(Device::create(info, stats, true));
	MultiDevice& multi = *static_cast<MultiDevice*>(device.get());

	device_vector<float> a, b;
	a.resize(16);
	b.resize(8);
	multi.mem_alloc(a, MEM_READ_ONLY);
	multi.mem_alloc(b, MEM_READ_WRITE);
	// The multi-device gives out its own handles, counted from 1, so that 0 can keep meaning "not
	// allocated". A sub-device's real handle is found by looking that number up in its ptr_map.
	EXPECT_EQ(a.device_pointer, 1u);
	EXPECT_EQ(b.device_pointer, 2u);
	for (MultiDevice::SubDevice& sub : multi.subdevices) {
		EXPECT_EQ(sub.ptr_map[1], a.data_pointer);  // a CPU device's handle is the host address
		EXPECT_EQ(sub.ptr_map[2], b.data_pointer);
	}
	// Both sub-devices report to the same Stats, so every array counts twice: 2 * 24 floats of 4
	// bytes are 192 bytes.
	EXPECT_EQ(stats.mem_used, 2 * (16 + 8) * sizeof(float));

	multi.mem_free(a);
	EXPECT_EQ(a.device_pointer, 0u);
	// count() is used because indexing ptr_map with a missing key would insert it.
	for (MultiDevice::SubDevice& sub : multi.subdevices) EXPECT_EQ(sub.ptr_map.count(1), 0u);

	// Handles are never reused.
	multi.mem_alloc(a, MEM_READ_ONLY);
	EXPECT_EQ(a.device_pointer, 3u);
	multi.mem_free(a);
	multi.mem_free(b);
	EXPECT_EQ(stats.mem_used, 0u);
}

// A recording device that also records the rows it is asked for.
class BandDevice : public RecordingDevice {
public:
	using RecordingDevice::RecordingDevice;

	void mem_copy_from(device_memory& mem, int y, int w, int h, int elem) override
	{
		// The row range and handle are noted before the base class does the copy. The handle must
		// be read during the call, as the multi-device puts a sub-device's handle into mem just
		// for that time.
		rows.push_back({y, h});
		handles.push_back(mem.device_pointer);
		RecordingDevice::mem_copy_from(mem, y, w, h, elem);
	}
	void draw_pixels(device_memory& mem, int y, int w, int h, int dx, int dy, int width, int height, bool,
	                 const DeviceDrawParams&) override
	{
		// The record holds the source rows (y, h) and then the target rows (dy, height). The base
		// class is not called, so drawing copies nothing back and adds nothing to rows.
		draws.push_back({y, h, dy, height});
		(void)mem;
		(void)w;
		(void)dx;
		(void)width;
	}
	bool load_kernels(const DeviceRequestedFeatures&) override
	{
		// The call is noted before the answer is given, so a refused load leaves a trace as well.
		calls.push_back("load_kernels");
		return loads;
	}

	std::vector<std::pair<int, int>> rows;
	std::vector<device_ptr> handles;
	std::vector<std::vector<int>> draws;
	// Set to false to make this sub-device refuse its kernels.
	bool loads = true;
};

class PtMultiBandTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The info lists no sub-devices, so the multi-device starts empty and the three recording
		// ones can be put in by hand.
		multi.reset(new MultiDevice(info, stats, true));
		for (int i = 0; i < 3; i++) {
			BandDevice* d = new BandDevice(info, stats);
			subs.push_back(d);
			multi->subdevices.push_back(MultiDevice::SubDevice(d));
		}
	}

	DeviceInfo info;
	// Declared before multi and therefore destroyed after it, so the devices can still reach the
	// counters while they go away.
	Stats stats;
	std::unique_ptr<MultiDevice> multi;
	// The same objects in the same order as multi->subdevices, so subs[i] belongs to the i-th
	// entry there. They are for looking at the records; the fixture deletes nothing through them.
	std::vector<BandDevice*> subs;
};

TEST_F(PtMultiBandTest, RowsAreCutIntoOneBandPerSubDevice)
{
	device_vector<float> mem;
	mem.resize(4, 10);
	multi->mem_alloc(mem, MEM_READ_WRITE);
	const device_ptr handle = mem.device_pointer;
	multi->mem_copy_from(mem, 0, 4, 10, sizeof(float));
	// The fan-out swaps the handle in mem for each sub-device in turn and has to put the
	// multi-device's own one back at the end.
	EXPECT_EQ(mem.device_pointer, handle);

	// 10 rows / 3 devices give 3 rows each, and the last device also takes the remainder: 10 - 2 *
	// 3 = 4.
	const std::pair<int, int> bands[3] = {{0, 3}, {3, 3}, {6, 4}};
	int i = 0;
	for (MultiDevice::SubDevice& sub : multi->subdevices) {
		ASSERT_EQ(subs[i]->rows.size(), 1u);
		EXPECT_EQ(subs[i]->rows[0], bands[i]);
		EXPECT_EQ(subs[i]->handles[0], sub.ptr_map[handle]);  // each its own handle
		EXPECT_NE(sub.ptr_map[handle], 0u);
		i++;
	}

	DeviceDrawParams params;
	// Source and target rows are cut separately. 7 source rows give 2, 2 and 3 starting at 2, 4
	// and 6; a target height of 20 gives 6, 6 and 8 starting at 10, 16 and 22.
	multi->draw_pixels(mem, 2, 4, 7, 0, 10, 4, 20, false, params);
	const std::vector<int> draws[3] = {{2, 2, 10, 6}, {4, 2, 16, 6}, {6, 3, 22, 8}};
	for (int k = 0; k < 3; k++) {
		ASSERT_EQ(subs[k]->draws.size(), 1u);
		EXPECT_EQ(subs[k]->draws[0], draws[k]);
	}
	multi->mem_free(mem);
}

TEST_F(PtMultiBandTest, TasksAreSplitAndTheirHandlesTranslated)
{
	device_vector<uint4> input;
	device_vector<float4> output;
	input.resize(90);
	output.resize(90);
	multi->mem_alloc(input, MEM_READ_ONLY);
	multi->mem_alloc(output, MEM_WRITE_ONLY);

	DeviceTask task(DeviceTask::SHADER);
	task.shader_input = input.device_pointer;
	task.shader_output = output.device_pointer;
	task.shader_output_luma = 77;  // never allocated: translates to 0
	task.shader_x = 0;
	task.shader_w = 90;

	// One task per sub-device: 90 points in 3 pieces are 30 each, starting at 0, 30 and 60.
	EXPECT_EQ(multi->get_split_task_count(task), 3);
	multi->task_add(task);
	int i = 0;
	for (MultiDevice::SubDevice& sub : multi->subdevices) {
		BandDevice* d = subs[(size_t)i];
		ASSERT_EQ(d->tasks.size(), 1u);
		const DeviceTask& t = d->tasks[0];
		EXPECT_EQ(t.shader_x, 30 * i);
		EXPECT_EQ(t.shader_w, 30);
		// The handles in the task were the multi-device's numbers; each sub-device must receive
		// them translated through its own map.
		EXPECT_EQ(t.shader_input, sub.ptr_map[input.device_pointer]);
		EXPECT_EQ(t.shader_output, sub.ptr_map[output.device_pointer]);
		EXPECT_NE(t.shader_input, 0u);
		EXPECT_EQ(t.shader_output_luma, 0u);
		EXPECT_EQ(t.buffer, 0u);  // zero handles stay zero
		i++;
	}

	// A conversion of two rows reaches only two of the three sub-devices.
	DeviceTask convert(DeviceTask::FILM_CONVERT);
	convert.y = 0;
	// Splitting makes no empty pieces: 2 rows give 2 tasks of one row, and the third device gets
	// none. The first two devices now count 2 tasks because the shader task above is still in
	// their records.
	convert.h = 2;
	convert.w = 4;
	multi->task_add(convert);
	EXPECT_EQ(subs[0]->tasks.size(), 2u);
	EXPECT_EQ(subs[1]->tasks.size(), 2u);
	EXPECT_EQ(subs[2]->tasks.size(), 1u);

	// Waiting and cancelling go to every sub-device, even the third, which had no part in the
	// conversion.
	multi->task_wait();
	multi->task_cancel();
	for (BandDevice* d : subs) {
		EXPECT_EQ(d->calls[d->calls.size() - 2], "task_wait");
		EXPECT_EQ(d->calls.back(), "task_cancel");
	}
	multi->mem_free(input);
	multi->mem_free(output);
}

TEST_F(PtMultiBandTest, ConstantsTexturesAndPixelsReachEverySubDevice)
{
	int value = 42;
	multi->const_copy_to("__data", &value, sizeof(value));
	device_vector<float> tex;
	tex.resize(4);
	multi->tex_alloc("__lookup_table", tex, INTERPOLATION_NONE, EXTENSION_REPEAT);
	device_vector<uchar4> pixels;
	pixels.resize(2, 2);
	multi->pixels_alloc(pixels);
	for (BandDevice* d : subs) {
		EXPECT_EQ(d->constants["__data"].size(), sizeof(int));
		EXPECT_NE(d->texture("__lookup_table"), nullptr);
	}
	multi->mem_zero(pixels);
	// The copy arrives in each sub-device as mem_copy_from(), where rows is filled. Unlike tasks,
	// bands may be empty: 2 / 3 = 0 rows for the first two devices, which are called all the same.
	multi->pixels_copy_from(pixels, 0, 2, 2);
	EXPECT_EQ(subs[0]->rows[0], std::make_pair(0, 0));  // two rows over three devices: the last takes both
	EXPECT_EQ(subs[2]->rows[0], std::make_pair(0, 2));
	multi->tex_free(tex);
	multi->pixels_free(pixels);
	EXPECT_EQ(tex.device_pointer, 0u);
	// Both the texture and the pixels had an entry in each map, so an empty map shows that
	// tex_free() and pixels_free() removed theirs.
	for (MultiDevice::SubDevice& sub : multi->subdevices) EXPECT_TRUE(sub.ptr_map.empty());
	EXPECT_EQ(stats.mem_used, 0u);
}

TEST_F(PtMultiBandTest, ErrorsKernelsTilesAndNumbers)
{
	EXPECT_EQ(multi->error_message(), "");
	subs[1]->set_error("second failed");
	subs[2]->set_error("third failed");
	// The sub-devices are asked in list order and the first message found is kept by the
	// multi-device, so it outlives the clearing of subs[1] below.
	EXPECT_EQ(multi->error_message(), "second failed");
	subs[1]->set_error("");  // a later error elsewhere does not replace it
	EXPECT_EQ(multi->error_message(), "second failed");

	DeviceRequestedFeatures features;
	EXPECT_TRUE(multi->load_kernels(features));
	// Loading ends at the first sub-device that refuses. subs[2] comes after it and is not asked
	// again, so its count stays at 1.
	subs[1]->loads = false;
	EXPECT_FALSE(multi->load_kernels(features));
	EXPECT_EQ(subs[2]->calls.back(), "load_kernels");  // from the first, successful round only
	int loads = 0;
	for (const std::string& c : subs[2]->calls) loads += (c == "load_kernels");
	EXPECT_EQ(loads, 1);

	for (int i = 0; i < 3; i++) EXPECT_EQ(multi->device_number(subs[(size_t)i]), i);
	// A device that is not in the list has no position, which is reported as -1.
	BandDevice stranger(info, stats);
	EXPECT_EQ(multi->device_number(&stranger), -1);

	device_vector<float> buffer;
	buffer.resize(4);
	multi->mem_alloc(buffer, MEM_READ_WRITE);
	RenderTile tile;
	tile.buffer = buffer.device_pointer;
	tile.rng_state = 0;
	// Replaces the tile's handles with those of the sub-device that will render it, here the
	// second. The handle in buffer itself is untouched, so mem_free() below still works with the
	// multi-device's number.
	multi->map_tile(subs[1], tile);
	auto it = std::next(multi->subdevices.begin());
	EXPECT_EQ(tile.buffer, it->ptr_map[buffer.device_pointer]);
	EXPECT_EQ(tile.rng_state, 0u);
	multi->mem_free(buffer);
}

}  // namespace
}  // namespace zav
