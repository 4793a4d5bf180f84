// Baking: the points of a bake, the chunk limit, pass filters, and bakes
// run in chunks on a recording device and on the CPU device.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "RecordingDevice.h"
#include "StandInKernel.h"
#include "device/device.h"
#include "device/device_kernel.h"
#include "didovi_xml.h"
#include "kernel/kernel_shader.h"
#include "render/buffers.h"
#include "render/session.h"
#include "scene/attribute.h"
#include "scene/film.h"
#include "scene/mesh.h"
#include "scene/object.h"
#include "kernel/kernel_build.h"
#include "scene/bake.h"
#include "scene/integrator.h"
#include "scene/scene.h"
#include "util/util_progress.h"
#include "util/util_task.h"

namespace zav {
namespace {

using testing_device::RecordingDevice;

/* Bake data */

TEST(PtBakeDataTest, PointsAndTheirRecords)
{
	BakeData data(5, 100, 3);
	EXPECT_EQ(data.object(), 5);
	EXPECT_EQ(data.size(), 3u);
	// Fresh points are zero-filled: triangle 0, valid.
	EXPECT_TRUE(data.is_valid(2));
	EXPECT_EQ(data.data(2).y, 0u);

	float uv[2] = {0.25f, 0.5f};
	data.set(0, 7, uv, 1.0f, 2.0f, 3.0f, 4.0f);
	data.set(1, -1, uv, 0, 0, 0, 0);
	data.set_null(2);

	const uint4 d = data.data(0);
	EXPECT_EQ(d.x, 5u);
	EXPECT_EQ(d.y, 107u);  // the object's triangle offset added
	EXPECT_EQ(__uint_as_float(d.z), 0.25f);
	EXPECT_EQ(__uint_as_float(d.w), 0.5f);
	const uint4 diff = data.differentials(0);
	EXPECT_EQ(__uint_as_float(diff.x), 1.0f);
	EXPECT_EQ(__uint_as_float(diff.y), 2.0f);
	EXPECT_EQ(__uint_as_float(diff.z), 3.0f);
	EXPECT_EQ(__uint_as_float(diff.w), 4.0f);

	EXPECT_TRUE(data.is_valid(0));
	EXPECT_FALSE(data.is_valid(1));  // -1 stays -1, no offset added
	EXPECT_EQ((int)data.data(1).y, -1);
	EXPECT_FALSE(data.is_valid(2));
}

/* Bake manager */

TEST(PtBakeManagerTest, Defaults)
{
	BakeManager manager;
	EXPECT_TRUE(manager.need_update);
	EXPECT_FALSE(manager.get_baking());
	EXPECT_EQ(manager.get_shader_limit(), 262144u);
	manager.set_baking(true);
	EXPECT_TRUE(manager.get_baking());
}

TEST(PtBakeManagerTest, ShaderLimitIsThePowerOfTwoNotBelowTheArea)
{
	struct Case {
		size_t w, h, limit;
	} cases[] = {
	    {64, 64, 4096}, {100, 100, 16384}, {1, 1, 1}, {3, 1, 4}, {512, 512, 262144}, {513, 512, 524288},
	    // a zero area would never get past the first chunk
	    {0, 64, 1}, {64, 0, 1},
	};
	for (const Case& c : cases) {
		BakeManager manager;
		manager.set_shader_limit(c.w, c.h);
		EXPECT_EQ(manager.get_shader_limit(), c.limit) << c.w << "x" << c.h;
	}
}

TEST(PtBakeManagerTest, PassFilterOfEachShaderType)
{
	struct Case {
		int type, filter, expected;
	} cases[] = {
	    {10, 5, 256}, {11, 5, 5}, {11, 0x1ff, 0x1ff}, {12, 0xff, 1}, {13, 0xff, 15},
	    {14, 0x3, 0x13}, {15, 0x4, 0x24}, {16, 0x1, 0x41}, {9, 5, 0}, {17, 5, 0}, {0, 5, 0},
	};
	for (const Case& c : cases)
		EXPECT_EQ(BakeManager::shader_type_to_pass_filter(c.type, c.filter), c.expected) << c.type;
}

TEST(PtBakeManagerTest, NormalAndUvPassesTakeOneSample)
{
	for (int type = 0; type <= 17; type++)
		EXPECT_EQ(BakeManager::is_aa_pass(type), type != 3 && type != 4) << type;
}

TEST(PtBakeManagerTest, DeviceUpdateClearsTheFlagUnlessCancelled)
{
	BakeManager manager;
	Progress progress;
	progress.set_cancel("stop");
	manager.device_update(nullptr, nullptr, nullptr, progress);
	EXPECT_TRUE(manager.need_update);
	Progress fresh;
	manager.device_update(nullptr, nullptr, nullptr, fresh);
	EXPECT_FALSE(manager.need_update);
}

TEST(PtBakeManagerTest, InitReplacesThePoints)
{
	BakeManager manager;
	BakeData* first = manager.init(0, 0, 10);
	ASSERT_NE(first, nullptr);
	BakeData* second = manager.init(1, 4, 20);  // the first goes with it (no leak)
	EXPECT_EQ(second->object(), 1);
	EXPECT_EQ(second->size(), 20u);
}

// Points that cannot be held fail the init with out-of-memory; the manager
// keeps the points it had, and frees them once when it goes.
TEST(PtBakeManagerTest, InitOfTooManyPointsKeepsTheOldOnes)
{
	std::unique_ptr<BakeManager> manager(new BakeManager());
	BakeData* first = manager->init(2, 0, 10);
	for (size_t huge : {(size_t)1 << 62, ~(size_t)0}) {
		bool threw = false;
		try {
			manager->init(3, 0, huge);
		}
		catch (const std::exception&) {
			threw = true;
		}
		EXPECT_TRUE(threw) << huge;
	}
	// The old points are still whole: they can be set and read.
	float uv[2] = {0.25f, 0.5f};
	first->set(9, 1, uv, 0.0f, 0.0f, 0.0f, 0.0f);
	EXPECT_EQ(first->object(), 2);
	EXPECT_EQ(first->size(), 10u);
	EXPECT_TRUE(first->is_valid(9));
	manager.reset();  // frees the points once
}

class PtBakeTest : public ::testing::Test {
protected:
	// The points name object 0 and triangles up to a million: the scene
	// holds that many, as the bake only sends points that lie in it.
	void SetUp() override
	{
		scene.reset(new Scene(SceneParams(), info));
		scene->objects.push_back(new Object());
		scene->dscene.tri_shader.resize(1 << 20);
	}

	// Fills points with triangle i, u = i / n; every seventh is empty.
	static void fill(BakeData* data)
	{
		for (size_t i = 0; i < data->size(); i++) {
			float uv[2] = {(float)i / (float)data->size(), 0.5f};
			if (i % 7 == 3)
				data->set_null((int)i);
			else
				data->set((int)i, (int)i, uv, 0.0f, 0.0f, 0.0f, 0.0f);
		}
	}

	DeviceInfo info;
	Stats stats;
	std::unique_ptr<Scene> scene;
	Progress progress;
	BakeManager manager;
};

TEST_F(PtBakeTest, LargeBakesRunInChunks)
{
	RecordingDevice device(info, stats);
	// The device writes each point's place in the whole bake (chunk offset
	// plus index) into the output it is given.
	device.on_task = [&](DeviceTask& task) {
		std::vector<uint8_t>& out = device.storage(task.shader_output);
		std::vector<uint8_t>& in = device.storage(task.shader_input);
		ASSERT_EQ(out.size(), (size_t)task.shader_w * sizeof(float4));
		ASSERT_EQ(in.size(), (size_t)task.shader_w * 2 * sizeof(uint4));
		float4* o = (float4*)out.data();
		const uint4* records = (const uint4*)in.data();
		for (int k = 0; k < task.shader_w; k++) {
			const float p = (float)(int)records[2 * k].y;
			o[k] = make_float4((float)(task.offset + k), p, 0.0f, 1.0f);
		}
	};

	const size_t n = 600000;
	BakeData* data = manager.init(0, 0, n);
	fill(data);
	scene->integrator->aa_samples = 6;
	std::vector<float> result(4 * n, -1.0f);
	manager.set_baking(true);
	ASSERT_TRUE(manager.bake(&device, &scene->dscene, scene.get(), progress, 11, 0x1ff, data, result.data()));
	EXPECT_FALSE(manager.get_baking());

	ASSERT_EQ(device.tasks.size(), 3u);
	const int widths[3] = {262144, 262144, 75712};
	for (int c = 0; c < 3; c++) {
		const DeviceTask& task = device.tasks[(size_t)c];
		EXPECT_EQ(task.type, DeviceTask::SHADER);
		EXPECT_EQ(task.shader_w, widths[c]);
		EXPECT_EQ(task.shader_x, 0);  // the chunk's arrays start at its first point
		EXPECT_EQ(task.offset, 262144 * c);
		EXPECT_EQ(task.shader_eval_type, 11);
		EXPECT_EQ(task.shader_filter, 0x1ff);
		EXPECT_EQ(task.num_samples, 6);
	}
	EXPECT_EQ(manager.total_pixel_samples, 3);
	EXPECT_EQ(manager.num_samples, 6);
	EXPECT_EQ(device.constants["__data"].size(), sizeof(KernelConstants));
	EXPECT_EQ(stats.mem_used, 0u);  // every chunk's memory was freed

	for (size_t i = 0; i < n; i += 997) {
		if (i % 7 == 3) {
			EXPECT_EQ(result[4 * i], -1.0f) << i;  // empty points keep their values
		}
		else {
			EXPECT_EQ(result[4 * i], (float)i) << i;
			EXPECT_EQ(result[4 * i + 1], (float)i) << i;
			EXPECT_EQ(result[4 * i + 3], 1.0f) << i;
		}
	}

	// One chunk's calls, in order.
	const std::vector<std::string> first(device.calls.begin(), device.calls.begin() + 9);
	const std::vector<std::string> expected = {"const_copy_to __data", "mem_alloc", "mem_copy_to", "mem_alloc",
	                                           "task_add", "task_wait", "mem_copy_from", "mem_free", "mem_free"};
	EXPECT_EQ(first, expected);
	EXPECT_EQ(device.memory_types.size(), 0u);
}

TEST_F(PtBakeTest, EmptyBakeRunsNoTask)
{
	RecordingDevice device(info, stats);
	BakeData* data = manager.init(0, 0, 0);
	EXPECT_TRUE(manager.bake(&device, &scene->dscene, scene.get(), progress, 10, 0, data, nullptr));
	EXPECT_TRUE(device.tasks.empty());
	EXPECT_EQ(manager.total_pixel_samples, 0);
}

TEST_F(PtBakeTest, CancelBetweenChunksStopsAndFrees)
{
	RecordingDevice device(info, stats);
	device.on_task = [&](DeviceTask&) { progress.set_cancel("Cancelled"); };
	manager.set_shader_limit(8, 8);
	BakeData* data = manager.init(0, 0, 200);
	fill(data);
	std::vector<float> result(800, -1.0f);
	manager.set_baking(true);
	EXPECT_FALSE(manager.bake(&device, &scene->dscene, scene.get(), progress, 3, 0, data, result.data()));
	EXPECT_FALSE(manager.get_baking());
	EXPECT_EQ(device.tasks.size(), 1u);
	EXPECT_EQ(stats.mem_used, 0u);
	for (float f : result) EXPECT_EQ(f, -1.0f);
}

// A kernel whose shader entry reads bake records: it counts its calls and
// writes the point's u and its place in the whole bake.
struct EchoKernel {
	static std::atomic<int> calls;
	static void shader(KernelGlobals*, uint4* input, float4* output, float*, int, int, int i, int offset, int sample)
	{
		calls++;
		const uint4 in = input[2 * i];
		output[i] = make_float4(__uint_as_float(in.z), (float)(offset + i), (float)sample, (float)(int)in.y);
	}
	static KernelFunctions functions()
	{
		KernelFunctions f = testing_kernel::functions();
		f.shader = shader;
		return f;
	}
};
std::atomic<int> EchoKernel::calls(0);

class PtBakeCpuTest : public PtBakeTest {
protected:
	void SetUp() override
	{
		PtBakeTest::SetUp();
		TaskScheduler::init(4);
		kernel_functions_register(KERNEL_BUILD_PORTABLE, EchoKernel::functions());
		kernel_functions_register(KERNEL_BUILD_NATIVE, EchoKernel::functions());
		EchoKernel::calls = 0;
		info.type = DEVICE_CPU;
		device.reset(Device::create(info, stats, true));
	}
	void TearDown() override
	{
		device.reset();
		testing_kernel::install(KERNEL_BUILD_PORTABLE);
		testing_kernel::install(KERNEL_BUILD_NATIVE);
		TaskScheduler::exit();
	}

	std::unique_ptr<Device> device;
};

TEST_F(PtBakeCpuTest, BakesEveryPointOfEveryChunk)
{
	struct Case {
		int type, aa_samples, samples;
	} cases[] = {{10, 3, 3}, {3, 3, 1}, {4, 5, 1}, {13, 2, 2},
	             /* no sample count, or a negative one: one sample */
	             {11, 0, 1}, {10, -4, 1}};
	for (const Case& c : cases) {
		EchoKernel::calls = 0;
		scene->integrator->aa_samples = c.aa_samples;
		manager.set_shader_limit(16, 16);  // 256 points per chunk
		const size_t n = 1000;
		BakeData* data = manager.init(0, 0, n);
		fill(data);
		std::vector<float> result(4 * n, -1.0f);
		Progress p;
		ASSERT_TRUE(manager.bake(device.get(), &scene->dscene, scene.get(), p, c.type, 0, data, result.data()));
		EXPECT_EQ(EchoKernel::calls.load(), (int)n * c.samples) << c.type;
		EXPECT_EQ(manager.num_samples, c.samples);
		EXPECT_EQ(p.get_sample(), manager.total_pixel_samples * c.samples) << c.type;
		for (size_t i = 0; i < n; i++) {
			if (i % 7 == 3) {
				EXPECT_EQ(result[4 * i], -1.0f);
				continue;
			}
			EXPECT_EQ(result[4 * i], (float)i / (float)n) << i;
			EXPECT_EQ(result[4 * i + 1], (float)i) << i;
			EXPECT_EQ(result[4 * i + 2], (float)(c.samples - 1)) << i;
			EXPECT_EQ(result[4 * i + 3], (float)i) << i;
		}
	}
	EXPECT_EQ(stats.mem_used, 0u);
}

TEST_F(PtBakeCpuTest, BakesOnAMultiDeviceOfTwoProcessors)
{
	DeviceInfo multi_info;
	multi_info.type = DEVICE_MULTI;
	multi_info.multi_devices.resize(2);
	std::unique_ptr<Device> multi(Device::create(multi_info, stats, true));
	ASSERT_NE(multi, nullptr);

	scene->integrator->aa_samples = 2;
	manager.set_shader_limit(16, 16);
	const size_t n = 700;
	BakeData* data = manager.init(0, 0, n);
	fill(data);
	std::vector<float> result(4 * n, -1.0f);
	ASSERT_TRUE(manager.bake(multi.get(), &scene->dscene, scene.get(), progress, 10, 0, data, result.data()));
	// Each sub-device evaluates its share of every chunk, twice.
	EXPECT_EQ(EchoKernel::calls.load(), (int)n * 2);
	for (size_t i = 0; i < n; i++) {
		if (i % 7 == 3) continue;
		EXPECT_EQ(result[4 * i + 1], (float)i) << i;
		EXPECT_EQ(result[4 * i + 3], (float)i) << i;
	}
	multi.reset();
	EXPECT_EQ(stats.mem_used, 0u);
}

}  // namespace
}  // namespace zav

namespace zav {
namespace {

// The scene file's two cards under two point lamps, baked through the real
// kernel on the CPU device, one card after the other: each card's bake holds
// its own paint and its own light, worked from the lamps.
class PtBakeSceneTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(zav_kernel_portable_functions(&functions));
		kernel_functions_register(KERNEL_BUILD_PORTABLE, functions);
		kernel_functions_register(KERNEL_BUILD_NATIVE, functions);
		TaskScheduler::init(2);
		DeviceInfo info;
		info.type = DEVICE_CPU;
		device.reset(Device::create(info, stats, true));
		ASSERT_NE(device, nullptr);
		SessionParams params;
		BufferParams buffer;
		scene.reset(new Scene(SceneParams(), info));
		ASSERT_TRUE(xml_read_file(scene.get(), &params, &buffer,
		                          DRAVO_TEST_DATA_DIR "/pathtracer/two_cards_two_lamps.xml"));
		/* the component passes are gathered with the film's light passes */
		Pass::add(PASS_DIFFUSE_DIRECT, scene->film->passes);
		scene->film->tag_update(scene.get());
		scene->integrator->aa_samples = 2048;
		scene->integrator->tag_update(scene.get());
		scene->bake_manager->set_baking(true);
		ASSERT_TRUE(device->load_kernels(DeviceRequestedFeatures()));
		scene->device_update(device.get(), progress);
		ASSERT_FALSE(progress.get_error()) << progress.get_error_message();
	}
	void TearDown() override
	{
		scene.reset();
		device.reset();
		testing_kernel::install(KERNEL_BUILD_PORTABLE);
		testing_kernel::install(KERNEL_BUILD_NATIVE);
		TaskScheduler::exit();
	}

	Object* Find(const char* name)
	{
		for (Object* o : scene->objects)
			if (o->name == ustring(name)) return o;
		return nullptr;
	}

	KernelFunctions functions = {};
	Stats stats;
	Progress progress;
	std::unique_ptr<Device> device;
	std::unique_ptr<Scene> scene;
};

TEST_F(PtBakeSceneTest, EachCardHoldsItsOwnPaintAndLight)
{
	struct Card {
		const char* name;
		float3 paint;
	} cards[] = {{"redCard", make_float3(0.8f, 0.1f, 0.1f)}, {"blueCard", make_float3(0.1f, 0.1f, 0.8f)}};
	const float3 lamp_at[2] = {make_float3(-1, 0.5f, 2), make_float3(1, -0.5f, 2)};
	const float3 lamp_emit[2] = {make_float3(40, 32, 24), make_float3(15, 20, 25)};
	for (Integrator::Method method : {Integrator::PATH, Integrator::BRANCHED_PATH}) {
		SCOPED_TRACE(method == Integrator::PATH ? "regular" : "branched");
		scene->integrator->method = method;
		scene->integrator->tag_update(scene.get());
		scene->device_update(device.get(), progress);
		for (const Card& card : cards) {
			SCOPED_TRACE(card.name);
			Object* object = Find(card.name);
			ASSERT_NE(object, nullptr);
			Mesh* mesh = object->mesh;
			ASSERT_EQ(mesh->triangles.size(), 2u);
			const int index =
			    (int)(std::find(scene->objects.begin(), scene->objects.end(), object) - scene->objects.begin());
			// Points on both triangles of the card, one of them empty; the last
			// three lie a little past their triangle's edges, as the texels along
			// a UV seam do, and are lit where they were given.
			const struct {
				int tri;
				float u, v;
			} points[] = {{0, 0.1f, 0.05f}, {1, 0.2f, 0.11f}, {0, 0.3f, 0.17f}, {1, 0.4f, 0.23f}, {0, 0.5f, 0.29f},
			              {1, 0.6f, 0.35f}, {0, 0.7f, 0.41f}, {1, 0.8f, 0.47f}, {0, -0.1f, 0.5f}};
			const int n = (int)(sizeof(points) / sizeof(points[0]));
			BakeData* data = scene->bake_manager->init(index, mesh->tri_offset, n);
			std::vector<float3> at(n);
			for (int i = 0; i < n; i++) {
				float uv[2] = {points[i].u, points[i].v};
				data->set(i, points[i].tri, uv, 0.0f, 0.0f, 0.0f, 0.0f);
				const Mesh::Triangle t = mesh->triangles[(size_t)points[i].tri];
				at[(size_t)i] = uv[0] * mesh->verts[(size_t)t.v[0]] + uv[1] * mesh->verts[(size_t)t.v[1]] +
				                (1.0f - uv[0] - uv[1]) * mesh->verts[(size_t)t.v[2]];
			}
			data->set_null(5);
			struct BakePass {
				const char* what;
				int type, filter;
				bool lit, painted;
			} passes[] = {
			    {"paint alone", SHADER_EVAL_DIFFUSE, 0x4, false, true},
			    {"lighting alone", SHADER_EVAL_DIFFUSE, 0x1, true, false},
			    {"light as it arrived", SHADER_EVAL_DIFFUSE, 0x5, true, true},
			    {"combined direct diffuse", SHADER_EVAL_COMBINED, 0x9, true, true},
			};
			for (const BakePass& pass : passes) {
				SCOPED_TRACE(pass.what);
				std::vector<float> result((size_t)n * 4, -1.0f);
				ASSERT_TRUE(scene->bake_manager->bake(device.get(), &scene->dscene, scene.get(), progress, pass.type,
				                                      pass.filter, data, result.data()));
				for (int i = 0; i < n; i++) {
					SCOPED_TRACE(::testing::Message() << "point " << i);
					if (i == 5) {
						for (int k = 0; k < 4; k++) EXPECT_EQ(result[20 + k], -1.0f);
						continue;
					}
					/* the sky's 0.05 all round, and either lamp */
					float3 light = make_float3(0.05f, 0.05f, 0.05f);
					for (int l = 0; l < 2; l++) {
						const float3 d = lamp_at[l] - at[(size_t)i];
						const float d2 = dot(d, d);
						light += lamp_emit[l] * (d.z / sqrtf(d2) / (4.0f * (float)M_PI * d2) / (float)M_PI);
					}
					float3 expected = make_float3(1, 1, 1);
					if (pass.lit) expected = expected * light;
					if (pass.painted) expected = expected * card.paint;
					const float* r = &result[(size_t)i * 4];
					EXPECT_NEAR(r[0], expected.x, 0.03f * expected.x + 1e-4f);
					EXPECT_NEAR(r[1], expected.y, 0.03f * expected.y + 1e-4f);
					EXPECT_NEAR(r[2], expected.z, 0.03f * expected.z + 1e-4f);
				}
			}
		}
	}
	EXPECT_FALSE(scene->bake_manager->get_baking());
}

}  // namespace
}  // namespace zav

namespace zav {
namespace {

// A bake cancelled in its second chunk reports that it did not finish: the
// first chunk's points hold their light, the rest keep what they held.
TEST_F(PtBakeSceneTest, CancelledPartWayIsNotReportedDone)
{
	Object* object = Find("redCard");
	ASSERT_NE(object, nullptr);
	const int index =
	    (int)(std::find(scene->objects.begin(), scene->objects.end(), object) - scene->objects.begin());
	const int n = 12;
	BakeData* data = scene->bake_manager->init(index, object->mesh->tri_offset, n);
	for (int i = 0; i < n; i++) {
		float uv[2] = {0.25f, 0.25f};
		data->set(i, i & 1, uv, 0.0f, 0.0f, 0.0f, 0.0f);
	}
	scene->bake_manager->set_shader_limit(2, 2);  // chunks of four points
	scene->integrator->aa_samples = 8;
	scene->integrator->tag_update(scene.get());
	scene->device_update(device.get(), progress);
	// Each of a chunk's device tasks counts one sample per pass over its
	// points: cancel in the second chunk's third sample.
	BakeManager* manager = scene->bake_manager;
	progress.set_update_callback([this, manager] {
		const int per_chunk = manager->total_pixel_samples / 3;
		if (progress.get_sample() >= (long long)per_chunk * (8 + 3) && !progress.get_cancel())
			progress.set_cancel("Cancelled");
	});
	std::vector<float> result((size_t)n * 4, -1.0f);
	scene->bake_manager->set_baking(true);
	EXPECT_FALSE(scene->bake_manager->bake(device.get(), &scene->dscene, scene.get(), progress, SHADER_EVAL_DIFFUSE,
	                                       0x4, data, result.data()));
	EXPECT_FALSE(scene->bake_manager->get_baking());
	progress.set_update_callback(nullptr);
	for (int i = 0; i < n; i++) {
		SCOPED_TRACE(::testing::Message() << "point " << i);
		if (i < 4) {
			EXPECT_NEAR(result[(size_t)i * 4], 0.8f, 1e-4f) << result[(size_t)i * 4];
			EXPECT_NEAR(result[(size_t)i * 4 + 3], 1.0f, 1e-4f);
		}
		else {
			for (int k = 0; k < 4; k++) EXPECT_EQ(result[(size_t)i * 4 + k], -1.0f);
		}
	}
}

}  // namespace
}  // namespace zav

namespace zav {
namespace {

// The texture-coordinate pass of two cards with layouts of their own: each
// point holds its own card's coordinates, interpolated over its triangle.
TEST_F(PtBakeSceneTest, EachCardHoldsItsOwnTextureCoordinates)
{
	struct Card {
		const char* name;
		float3 origin, scale;
	} cards[] = {{"redCard", make_float3(0, 0, 0), make_float3(1, 1, 0)},
	             {"blueCard", make_float3(0.5f, 0.25f, 0), make_float3(0.25f, 0.5f, 0)}};
	for (const Card& card : cards) {
		Mesh* mesh = Find(card.name)->mesh;
		Attribute* uv = mesh->attributes.add(STD_UV);
		ASSERT_NE(uv, nullptr);
		float3* corners = uv->data_float3();
		for (size_t t = 0; t < mesh->triangles.size(); t++)
			for (int c = 0; c < 3; c++) {
				const float3 P = mesh->verts[(size_t)mesh->triangles[t].v[c]];
				/* the card's own square of the texture, spread over the card */
				const float3 unit = make_float3((P.x - mesh->verts[0].x) / 1.6f, (P.y + 1.0f) / 2.0f, 0.0f);
				corners[t * 3 + (size_t)c] = card.origin + unit * card.scale;
			}
		mesh->tag_update(scene.get(), false);
	}
	/* the coordinates reach the device for a film with their pass */
	Pass::add(PASS_UV, scene->film->passes);
	scene->film->tag_update(scene.get());
	scene->device_update(device.get(), progress);
	ASSERT_FALSE(progress.get_error());
	for (const Card& card : cards) {
		SCOPED_TRACE(card.name);
		Object* object = Find(card.name);
		Mesh* mesh = object->mesh;
		const int index =
		    (int)(std::find(scene->objects.begin(), scene->objects.end(), object) - scene->objects.begin());
		const int n = 6;
		BakeData* data = scene->bake_manager->init(index, mesh->tri_offset, n);
		const float* corners = (const float*)mesh->attributes.find(STD_UV)->data_float3();
		std::vector<float3> expected(n);
		for (int i = 0; i < n; i++) {
			float uv[2] = {0.1f + 0.12f * (float)i, 0.2f + 0.05f * (float)i};
			const int tri = i % 2;
			data->set(i, tri, uv, 0.01f, 0.0f, 0.0f, 0.01f);
			const float3* c = (const float3*)corners + tri * 3;
			expected[(size_t)i] = uv[0] * c[0] + uv[1] * c[1] + (1.0f - uv[0] - uv[1]) * c[2];
		}
		std::vector<float> result((size_t)n * 4, -1.0f);
		ASSERT_TRUE(scene->bake_manager->bake(device.get(), &scene->dscene, scene.get(), progress, SHADER_EVAL_UV, 0,
		                                      data, result.data()));
		for (int i = 0; i < n; i++) {
			SCOPED_TRACE(::testing::Message() << "point " << i);
			EXPECT_NEAR(result[(size_t)i * 4 + 0], expected[(size_t)i].x, 1e-5f);
			EXPECT_NEAR(result[(size_t)i * 4 + 1], expected[(size_t)i].y, 1e-5f);
			EXPECT_NEAR(result[(size_t)i * 4 + 2], 0.0f, 1e-5f);
		}
	}
}

}  // namespace
}  // namespace zav
namespace zav {
namespace {

// Bake points come from the caller: one naming an object or a triangle past
// the scene's lists is baked as an empty point and keeps what it held, while
// the points of the two cards beside it still receive their own paint.
TEST_F(PtBakeSceneTest, PointsPastTheScenesListsStayEmpty)
{
	const int num_objects = (int)scene->objects.size();
	const int num_triangles = (int)scene->dscene.tri_shader.size();
	ASSERT_GT(num_triangles, 0);
	struct Point {
		const char* what;
		int object, prim;  // prim counted in the scene's triangle arrays
		float3 paint;       // (-1, -1, -1): an empty point
	};
	const float3 none = make_float3(-1.0f, -1.0f, -1.0f);
	const int red = (int)(std::find(scene->objects.begin(), scene->objects.end(), Find("redCard")) -
	                      scene->objects.begin());
	const int blue = (int)(std::find(scene->objects.begin(), scene->objects.end(), Find("blueCard")) -
	                       scene->objects.begin());
	ASSERT_LT(red, num_objects);
	ASSERT_LT(blue, num_objects);
	const int red_tri = (int)Find("redCard")->mesh->tri_offset;
	const int blue_tri = (int)Find("blueCard")->mesh->tri_offset;
	const Point points[] = {
	    {"red card", red, red_tri, make_float3(0.8f, 0.1f, 0.1f)},
	    {"object one past the list", num_objects, red_tri, none},
	    {"object far past the list", 1 << 28, red_tri, none},
	    {"object below zero", -7, red_tri, none},
	    {"triangle one past the arrays", red, num_triangles, none},
	    {"triangle far past the arrays", blue, 0x7ffffffe, none},
	    {"triangle below -1", blue, -2, none},
	    {"blue card", blue, blue_tri + 1, make_float3(0.1f, 0.1f, 0.8f)},
	};
	const int n = (int)(sizeof(points) / sizeof(points[0]));
	std::vector<float> result((size_t)n * 4, -1.0f);
	for (int i = 0; i < n; i++) {
		// one point per bake, so each names its own object
		BakeData* data = scene->bake_manager->init(points[i].object, 0, 1);
		float uv[2] = {0.3f, 0.3f};
		data->set(0, points[i].prim, uv, 0.0f, 0.0f, 0.0f, 0.0f);
		ASSERT_TRUE(scene->bake_manager->bake(device.get(), &scene->dscene, scene.get(), progress,
		                                      SHADER_EVAL_DIFFUSE, 0x4, data, &result[(size_t)i * 4]))
		    << points[i].what;
	}
	for (int i = 0; i < n; i++) {
		SCOPED_TRACE(points[i].what);
		const float* r = &result[(size_t)i * 4];
		EXPECT_NEAR(r[0], points[i].paint.x, 0.03f * fabsf(points[i].paint.x));
		EXPECT_NEAR(r[1], points[i].paint.y, 0.03f * fabsf(points[i].paint.y));
		EXPECT_NEAR(r[2], points[i].paint.z, 0.03f * fabsf(points[i].paint.z));
	}
}

}  // namespace
}  // namespace zav
