// Lights and the light manager: records, enabling, the light distribution
// and the background importance map.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "RecordingDevice.h"
#include "device/device.h"
#include "kernel/kernel_data.h"
#include "scene/background.h"
#include "scene/film.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "util/util_progress.h"

namespace zav {
namespace {

using testing_device::RecordingDevice;

class PtLightTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		scene.reset(new Scene(params, info));
		device.reset(new RecordingDevice(info, stats));
		scene->default_light->has_surface_emission = true;
		/* ids as the shader update numbers them */
		for (size_t i = 0; i < scene->shaders.size(); i++) scene->shaders[i]->id = (int)i;
	}

	Light* add_light(int type, float size = 0.0f, bool use_mis = false)
	{
		Light* light = new Light();
		light->type = type;
		light->size = size;
		light->use_mis = use_mis;
		scene->lights.push_back(light);
		return light;
	}

	void update()
	{
		scene->light_manager->need_update = true;
		scene->light_manager->device_update(device.get(), &scene->dscene, scene.get(), progress);
	}

	const float4* record(int slot) { return &scene->dscene.light_data[(size_t)slot * LIGHT_SIZE]; }
	static uint word(float f) { return __float_as_uint(f); }

	// An emissive triangle of area 2 in the xy plane.
	Object* add_emissive_triangle()
	{
		Shader* emissive = new Shader();
		emissive->use_mis = true;
		emissive->has_surface_emission = true;
		scene->shaders.push_back(emissive);
		Mesh* mesh = new Mesh();
		mesh->verts.push_back(make_float3(0, 0, 0));
		mesh->verts.push_back(make_float3(2, 0, 0));
		mesh->verts.push_back(make_float3(0, 2, 0));
		mesh->add_triangle(0, 1, 2, 0, false, false);
		mesh->used_shaders.push_back(emissive);
		scene->meshes.push_back(mesh);
		Object* ob = new Object();
		ob->mesh = mesh;
		ob->transform = transform_identity();
		scene->objects.push_back(ob);
		return ob;
	}

	SceneParams params;
	DeviceInfo info;
	Stats stats;
	Progress progress;
	std::unique_ptr<Scene> scene;
	std::unique_ptr<RecordingDevice> device;
};

TEST_F(PtLightTest, NodeTypeAndDefaults)
{
	const NodeType* type = NodeType::find(ustring("light"));
	ASSERT_NE(nullptr, type);
	EXPECT_EQ(22u, type->inputs.size());
	Light light;
	EXPECT_EQ(LIGHT_POINT, light.type);
	EXPECT_EQ(512, light.map_resolution);
	EXPECT_FLOAT_EQ((float)M_PI / 4.0f, light.spot_angle);
	EXPECT_TRUE(light.cast_shadow);
	EXPECT_FALSE(light.use_mis);
	EXPECT_EQ(1024, light.max_bounces);
	EXPECT_EQ(1.0f, light.sizeu);
	EXPECT_TRUE(light.is_enabled);
}

// Each lamp's record carries its own sample count, within the bound of the
// branched integrator's loops: a description asking a lamp for billions of
// samples per point gets the bound, a negative count none.
TEST_F(PtLightTest, LampSampleCountsAreTheirOwnWithinTheBranchBound)
{
	struct Case {
		int type;
		int samples;
		int stored;
	} cases[] = {
	    {LIGHT_POINT, 1, 1},           {LIGHT_SPOT, 4, 4},          {LIGHT_DISTANT, 1024, 1024},
	    {LIGHT_POINT, 2000000000, 1024}, {LIGHT_AREA, 1025, 1024}, {LIGHT_POINT, -7, 0},
	};
	for (const Case& c : cases) add_light(c.type, 0.1f)->samples = c.samples;
	update();
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
		EXPECT_EQ(cases[i].stored, __float_as_int(record((int)i)[3].x)) << "lamp " << i << " asking " << cases[i].samples;
}

TEST_F(PtLightTest, PointAndDistantRecords)
{
	struct Case {
		int type;
		float size;
		bool use_mis;
		float invarea;
		bool mis_bit;
	};
	const Case cases[] = {
	    {LIGHT_POINT, 0.5f, true, 1.27324f, true},
	    {LIGHT_POINT, 0.0f, true, 1.0f, false},
	    {LIGHT_SPOT, 0.5f, false, 1.27324f, false},
	    {LIGHT_DISTANT, 0.1f, true, 31.831f, true},
	};
	for (const Case& c : cases) add_light(c.type, c.size, c.use_mis);
	update();

	for (int i = 0; i < 4; i++) {
		const Case& c = cases[i];
		const float4* r = record(i);
		EXPECT_EQ(c.type, __float_as_int(r[0].x)) << i;
		const uint flags = word(r[1].x);
		EXPECT_EQ(c.mis_bit, (flags & SHADER_LIGHT_USE_MIS) != 0) << i;
		EXPECT_EQ(0u, flags & SHADER_LIGHT_AREA) << i;
		EXPECT_NE(0u, flags & SHADER_LIGHT_CAST_SHADOW) << i;
		const float invarea = (c.type == LIGHT_DISTANT) ? r[1].w : r[1].z;
		EXPECT_NEAR(c.invarea, invarea, 1e-3f) << i;
		EXPECT_EQ(1, __float_as_int(r[3].x)) << i;
		EXPECT_EQ(1024, __float_as_int(r[4].x)) << i;
	}
	EXPECT_NEAR(0.995037f, record(3)[1].z, 1e-6f);
}

TEST_F(PtLightTest, AreaAndSpotRecords)
{
	Light* area = add_light(LIGHT_AREA, 1.5f, true);
	area->axisu = make_float3(2, 0, 0);
	area->sizeu = 0.5f;
	area->axisv = make_float3(0, 3, 0);
	area->sizev = 2.0f;
	area->dir = make_float3(0, 0, -4);
	Light* spot = add_light(LIGHT_SPOT, 0.0f);
	spot->spot_angle = 1.0f;
	spot->spot_smooth = 0.2f;
	spot->dir = make_float3(0, 0, 0); /* a zero direction stays zero */
	update();

	const float4* a = record(0);
	EXPECT_FLOAT_EQ(1.5f, a[1].y);
	EXPECT_FLOAT_EQ(0.0f, a[1].z);
	EXPECT_FLOAT_EQ(9.0f, a[2].z);
	EXPECT_NEAR(0.074074f, a[2].x, 1e-6f);
	EXPECT_FLOAT_EQ(-1.0f, a[3].w);
	EXPECT_NE(0u, word(a[1].x) & SHADER_LIGHT_AREA);
	EXPECT_NE(0u, word(a[1].x) & SHADER_LIGHT_USE_MIS);

	const float4* s = record(1);
	EXPECT_NEAR(0.877583f, s[1].w, 1e-6f);
	EXPECT_NEAR(0.024483f, s[2].x, 1e-6f);
	EXPECT_EQ(0.0f, s[2].y);
	EXPECT_EQ(1.0f, s[1].z);
}

TEST_F(PtLightTest, ExcludeBitsAndLightVisibility)
{
	Light* l = add_light(LIGHT_POINT);
	l->use_glossy = false;
	l->cast_shadow = false;
	update();
	const uint flags = word(record(0)[1].x);
	EXPECT_NE(0u, flags & SHADER_LIGHT_EXCLUDE_GLOSSY);
	EXPECT_EQ(0u, flags & SHADER_LIGHT_EXCLUDE_DIFFUSE);
	EXPECT_EQ(0u, flags & SHADER_LIGHT_CAST_SHADOW);
	EXPECT_TRUE(scene->light_manager->use_light_visibility);
	EXPECT_TRUE(scene->film->use_light_visibility);
	EXPECT_FALSE(scene->light_manager->need_update);
}

TEST_F(PtLightTest, BackgroundVisibilityAndMis)
{
	scene->default_background->has_surface_spatial_varying = true;
	scene->background->visibility = ~8u; /* hidden from diffuse rays only */
	add_light(LIGHT_BACKGROUND);
	Light* portal = add_light(LIGHT_AREA, 1.0f);
	portal->is_portal = true;
	portal->axisu = make_float3(1, 0, 0);
	portal->axisv = make_float3(0, 1, 0);
	update();

	EXPECT_TRUE(scene->lights[0]->is_enabled);
	EXPECT_FALSE(portal->is_enabled);
	const uint flags = word(record(0)[1].x);
	EXPECT_NE(0u, flags & SHADER_LIGHT_EXCLUDE_DIFFUSE);
	EXPECT_EQ(0u, flags & SHADER_LIGHT_EXCLUDE_GLOSSY);
	EXPECT_NE(0u, flags & SHADER_LIGHT_USE_MIS);
	EXPECT_TRUE(scene->light_manager->use_light_visibility);

	/* the portal follows in its own block */
	const float4* p = record(1);
	EXPECT_EQ(LIGHT_AREA, __float_as_int(p[0].x));
	EXPECT_EQ(1.0f, p[1].x); /* area */
	EXPECT_EQ(-1.0f, p[3].x);
	EXPECT_EQ(-1.0f, p[4].x);

	const IntegratorConstants& k = scene->dscene.data.integrator;
	EXPECT_EQ(1, k.portal_offset);
	EXPECT_EQ(1, k.num_portals);
	EXPECT_EQ(1.0f, k.portal_pdf);
}

// Only portals are counted as portals: a light that is off (one without
// emission, a second background) takes no record and must not be read as
// an empty portal, which would make the sky be drawn uniformly instead of
// through its map.
TEST_F(PtLightTest, LightsThatAreOffAreNoPortals)
{
	struct Case {
		const char* what;
		bool dark_lamp, second_sky, portal;
		int num_portals, portal_offset;
		float portal_pdf;
	} cases[] = {
	    {"a lamp without emission", true, false, false, 0, 0, 0.0f},
	    {"a second sky", false, true, false, 0, 0, 0.0f},
	    {"both, beside one portal", true, true, true, 1, 2, 1.0f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		scene->default_background->has_surface_spatial_varying = true;
		Light* sky = add_light(LIGHT_BACKGROUND);
		sky->map_resolution = 4;
		if (c.dark_lamp) {
			Shader* black = new Shader();
			scene->shaders.push_back(black);
			add_light(LIGHT_POINT, 0.5f)->shader = black;
		}
		add_light(LIGHT_SPOT, 0.25f);
		if (c.second_sky) add_light(LIGHT_BACKGROUND);
		if (c.portal) {
			Light* window = add_light(LIGHT_AREA, 1.0f);
			window->is_portal = true;
			window->axisu = make_float3(1, 0, 0);
			window->axisv = make_float3(0, 1, 0);
			window->dir = make_float3(0, 0, -1);
		}
		update();

		const IntegratorConstants& k = scene->dscene.data.integrator;
		EXPECT_EQ(2, k.num_all_lights);
		EXPECT_EQ(c.num_portals, k.num_portals);
		EXPECT_EQ(c.portal_offset, k.portal_offset);
		EXPECT_EQ(c.portal_pdf, k.portal_pdf);
		if (c.portal) {
			EXPECT_EQ(1.0f, record(k.portal_offset)[1].x); /* the window's area */
		}
	}
}

TEST_F(PtLightTest, ConstantBackgroundWithoutPortalIsDisabled)
{
	Light* bg = add_light(LIGHT_BACKGROUND);
	update();
	EXPECT_FALSE(bg->is_enabled);
	EXPECT_EQ(0, scene->dscene.data.integrator.pdf_background_res);
	EXPECT_EQ(nullptr, device->texture("__light_background_marginal_cdf"));
}

// There is one background: of several background lights only the first
// is enabled and sampled (through its own map), the others take no slot.
TEST_F(PtLightTest, OnlyTheFirstBackgroundLightIsEnabled)
{
	scene->default_background->has_surface_spatial_varying = true;
	Light* first = add_light(LIGHT_BACKGROUND);
	first->map_resolution = 4;
	Light* bulb = add_light(LIGHT_POINT, 0.25f);
	Light* second = add_light(LIGHT_BACKGROUND);
	second->map_resolution = 8;
	update();

	EXPECT_TRUE(first->is_enabled);
	EXPECT_TRUE(bulb->is_enabled);
	EXPECT_FALSE(second->is_enabled);
	EXPECT_EQ(LIGHT_BACKGROUND, __float_as_int(record(0)[0].x));
	EXPECT_EQ(LIGHT_POINT, __float_as_int(record(1)[0].x));
	const IntegratorConstants& k = scene->dscene.data.integrator;
	EXPECT_EQ(2, k.num_all_lights);
	EXPECT_EQ(2, k.num_distribution);
	EXPECT_EQ(0.5f, k.pdf_lights);
	EXPECT_EQ(4, k.pdf_background_res);
	EXPECT_EQ(0.5f, scene->dscene.data.film.pass_shadow_scale);
}

TEST_F(PtLightTest, LightsWithoutContributionTakeNoSlot)
{
	add_light(LIGHT_TRIANGLE, 1.0f);
	add_light(77, 1.0f);
	Light* dark = add_light(LIGHT_POINT);
	Shader* black = new Shader();
	scene->shaders.push_back(black);
	dark->shader = black;
	Light* lit = add_light(LIGHT_POINT, 0.25f);
	update();

	EXPECT_FALSE(scene->lights[0]->is_enabled);
	EXPECT_FALSE(scene->lights[1]->is_enabled);
	EXPECT_FALSE(dark->is_enabled);
	EXPECT_TRUE(lit->is_enabled);
	EXPECT_EQ(0.25f, record(0)[1].y);
	EXPECT_EQ(1, scene->dscene.data.integrator.num_all_lights);
	EXPECT_EQ(1, scene->dscene.data.integrator.num_distribution);
}

TEST_F(PtLightTest, DistributionOverTwoLights)
{
	add_light(LIGHT_POINT, 0.5f, true);
	add_light(LIGHT_POINT, 0.25f);
	update();

	const device_vector<float4>& d = scene->dscene.light_distribution;
	ASSERT_EQ(3u, d.size());
	struct Entry {
		float x;
		int y;
		float z, w;
	};
	const Entry entries[] = {{0.0f, ~0, 1.0f, 0.5f}, {0.5f, ~1, 1.0f, 0.25f}, {1.0f, 0, 0.0f, 0.0f}};
	for (int i = 0; i < 3; i++) {
		const float4& e = scene->dscene.light_distribution[(size_t)i];
		EXPECT_FLOAT_EQ(entries[i].x, e.x) << i;
		EXPECT_EQ(entries[i].y, __float_as_int(e.y)) << i;
		EXPECT_EQ(entries[i].z, e.z) << i;
		EXPECT_EQ(entries[i].w, e.w) << i;
	}
	const IntegratorConstants& k = scene->dscene.data.integrator;
	EXPECT_EQ(1, k.use_direct_light);
	EXPECT_EQ(0.5f, k.pdf_lights);
	EXPECT_EQ(2.0f, k.inv_pdf_lights);
	EXPECT_EQ(0.0f, k.pdf_triangles);
	EXPECT_EQ(1, k.use_lamp_mis);
	EXPECT_EQ(1.0f, scene->dscene.data.film.pass_shadow_scale);
	EXPECT_NE(nullptr, device->texture("__light_distribution"));
}

TEST_F(PtLightTest, DistributionWithAnEmissiveTriangle)
{
	Object* ob = add_emissive_triangle();
	ob->visibility = ~16u; /* hidden from glossy rays */
	add_light(LIGHT_POINT, 0.1f);
	update();

	const float4* d = scene->dscene.light_distribution.get_data();
	ASSERT_EQ(3u, scene->dscene.light_distribution.size());
	EXPECT_EQ(0.0f, d[0].x);
	EXPECT_EQ(0, __float_as_int(d[0].y));
	EXPECT_EQ((uint)SHADER_LIGHT_EXCLUDE_GLOSSY, word(d[0].z));
	EXPECT_EQ(0, __float_as_int(d[0].w)); /* object 0, instanced */
	EXPECT_FLOAT_EQ(0.5f, d[1].x);
	EXPECT_EQ(1.0f, d[2].x);

	const IntegratorConstants& k = scene->dscene.data.integrator;
	EXPECT_FLOAT_EQ(0.25f, k.pdf_triangles);
	EXPECT_FLOAT_EQ(0.5f, k.pdf_lights);
	EXPECT_EQ(2, k.num_distribution);
	EXPECT_FLOAT_EQ(0.5f, scene->dscene.data.film.pass_shadow_scale);
	EXPECT_TRUE(scene->light_manager->use_light_visibility);
}

// An emitting mesh scaled so far that its area passes the float range
// keeps the triangles' half of the light choice and leaves the two lamps
// theirs: before, the area summed to infinity, every share of the
// distribution was no number and the triangles' density 0.
TEST_F(PtLightTest, AMeshBeyondTheFloatRangeKeepsItsShareOfTheLightChoice)
{
	struct Case {
		const char* what;
		float scale;
	} cases[] = {
	    {"area past the float range", 1e20f},
	    {"cross product past the float range", 1e19f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		add_emissive_triangle()->transform = transform_scale(make_float3(c.scale, c.scale, c.scale));
		add_emissive_triangle(); /* a small one beside it, area 2 */
		add_light(LIGHT_POINT, 0.1f);
		add_light(LIGHT_SPOT, 0.3f);
		update();

		ASSERT_EQ(5u, scene->dscene.light_distribution.size());
		const float4* d = scene->dscene.light_distribution.get_data();
		const float starts[] = {0.0f, 0.5f, 0.5f, 0.75f, 1.0f};
		for (int i = 0; i < 5; i++) EXPECT_FLOAT_EQ(starts[i], d[i].x) << i;
		const IntegratorConstants& k = scene->dscene.data.integrator;
		const double area = 2.0 * (double)c.scale * (double)c.scale + 2.0;
		EXPECT_NEAR(0.5 / area, (double)k.pdf_triangles, 1e-3 * 0.5 / area);
		EXPECT_GT(k.pdf_triangles, 0.0f);
		EXPECT_EQ(0.25f, k.pdf_lights);
		EXPECT_EQ(1, k.use_direct_light);
	}
}

TEST_F(PtLightTest, NothingEmits)
{
	scene->dscene.data.film.pass_shadow_scale = 7.0f;
	update();
	EXPECT_EQ(0, scene->dscene.data.integrator.use_direct_light);
	EXPECT_EQ(1.0f, scene->dscene.data.film.pass_shadow_scale);
	EXPECT_EQ(nullptr, device->texture("__light_distribution"));
	EXPECT_EQ(nullptr, device->texture("__light_data"));
}

TEST_F(PtLightTest, BackgroundMapThroughShaderTasks)
{
	scene->default_background->has_surface_spatial_varying = true;
	struct Case {
		int map_resolution;
		int res;
	};
	for (const Case c : {Case{1, 1}, Case{0, 1}, Case{4, 4}}) {
		SetUp();
		scene->default_background->has_surface_spatial_varying = true;
		Light* bg = add_light(LIGHT_BACKGROUND);
		bg->map_resolution = c.map_resolution;
		/* the device answers with the colour (u, u, u) + 1 */
		device->on_task = [this](DeviceTask& task) {
			ASSERT_EQ(1, task.shader_eval_type);
			const uint4* in = (const uint4*)device->storage(task.shader_input).data();
			float4* out = (float4*)device->storage(task.shader_output).data();
			for (int i = task.shader_x; i < task.shader_x + task.shader_w; i++) {
				const float u = __uint_as_float(in[i].x);
				out[i] = make_float4(u + 1.0f, u + 1.0f, u + 1.0f, 0.0f);
			}
		};
		update();

		const int n = c.res + 1;
		EXPECT_EQ(c.res, scene->dscene.data.integrator.pdf_background_res);
		ASSERT_EQ((size_t)n, scene->dscene.light_background_marginal_cdf.size());
		ASSERT_EQ((size_t)(n * n), scene->dscene.light_background_conditional_cdf.size());
		const float2* cond = scene->dscene.light_background_conditional_cdf.get_data();
		const float2* marg = scene->dscene.light_background_marginal_cdf.get_data();
		if (c.res == 1) {
			/* one pixel at u = 0: weight sin(pi/2) * 1 */
			EXPECT_FLOAT_EQ(1.0f, cond[0].x);
			EXPECT_EQ(0.0f, cond[0].y);
			EXPECT_FLOAT_EQ(1.0f, cond[1].x);
			EXPECT_EQ(1.0f, cond[1].y);
			EXPECT_FLOAT_EQ(1.0f, marg[0].x);
			EXPECT_EQ(1.0f, marg[1].y);
		}
		else {
			/* row 0: weights (1 + k/4) sin(pi/8), cumulative over res */
			const float s = sinf((float)M_PI / 2.0f / 4.0f);
			EXPECT_FLOAT_EQ(1.25f * s, cond[1].x);
			const float total = (1.0f + 1.25f + 1.5f + 1.75f) * s / 4.0f;
			EXPECT_FLOAT_EQ(total, cond[4].x);
			EXPECT_FLOAT_EQ(s / 4.0f / total, cond[1].y);
			EXPECT_FLOAT_EQ(total, marg[0].x);
			EXPECT_EQ(1.0f, marg[4].y);
		}
		EXPECT_NE(nullptr, device->texture("__light_background_conditional_cdf"));
		EXPECT_EQ(1u, device->constants.count("__data"));
	}
}

TEST_F(PtLightTest, LargeMapsBuildRowsOnThreads)
{
	scene->default_background->has_surface_spatial_varying = true;
	Light* bg = add_light(LIGHT_BACKGROUND);
	bg->map_resolution = 512;
	/* colour v + 1: rows differ, columns within a row do not */
	device->on_task = [this](DeviceTask& task) {
		const uint4* in = (const uint4*)device->storage(task.shader_input).data();
		float4* out = (float4*)device->storage(task.shader_output).data();
		for (int i = task.shader_x; i < task.shader_x + task.shader_w; i++) {
			const float v = __uint_as_float(in[i].y) + 1.0f;
			out[i] = make_float4(v, v, v, 0.0f);
		}
	};
	update();

	/* sub-tasks of at most 128 x 128 points */
	EXPECT_EQ(16u, (size_t)std::count(device->calls.begin(), device->calls.end(), std::string("task_add")));
	const int res = 512, n = res + 1;
	const float2* cond = scene->dscene.light_background_conditional_cdf.get_data();
	for (int r : {0, 100, 255, 256, 511}) {
		const float s = sinf(((float)r * (float)M_PI + (float)M_PI / 2.0f) / (float)res);
		const float w = ((float)r / (float)res + 1.0f) * s;
		EXPECT_FLOAT_EQ(w, cond[(size_t)(r * n)].x) << r;
		EXPECT_NEAR(w, cond[(size_t)(r * n + res)].x, 1e-4f) << r; /* row total: mean weight */
		EXPECT_NEAR(0.5f, cond[(size_t)(r * n + 256)].y, 1e-4f) << r;
		EXPECT_EQ(1.0f, cond[(size_t)(r * n + res)].y) << r;
	}
}

// A background below zero (a negative strength, an image with negative
// values) still has its light found where it is: the map weighs each pixel
// by the mean magnitude of its channels, so the running sums only grow and
// every row total is positive. Rows of a map of 4: colour (c, c, c) with c
// by column 2, -1, 0, -3 in row 0; all -1 in row 1; mixed channels (1, -1,
// 0) in row 2; plain 1 in row 3.
TEST_F(PtLightTest, BackgroundMapWeighsNegativeColoursByTheirMagnitude)
{
	scene->default_background->has_surface_spatial_varying = true;
	Light* bg = add_light(LIGHT_BACKGROUND);
	bg->map_resolution = 4;
	device->on_task = [this](DeviceTask& task) {
		const uint4* in = (const uint4*)device->storage(task.shader_input).data();
		float4* out = (float4*)device->storage(task.shader_output).data();
		const float row0[4] = {2.0f, -1.0f, 0.0f, -3.0f};
		for (int i = task.shader_x; i < task.shader_x + task.shader_w; i++) {
			const int x = (int)(__uint_as_float(in[i].x) * 4.0f + 0.5f), y = (int)(__uint_as_float(in[i].y) * 4.0f + 0.5f);
			float4 c = make_float4(1.0f, 1.0f, 1.0f, 0.0f);
			if (y == 0) c = make_float4(row0[x], row0[x], row0[x], 0.0f);
			else if (y == 1) c = make_float4(-1.0f, -1.0f, -1.0f, 0.0f);
			else if (y == 2) c = make_float4(1.0f, -1.0f, 0.0f, 0.0f);
			out[i] = c;
		}
	};
	update();

	const int res = 4, n = res + 1;
	ASSERT_EQ((size_t)(n * n), scene->dscene.light_background_conditional_cdf.size());
	const float2* cond = scene->dscene.light_background_conditional_cdf.get_data();
	const float2* marg = scene->dscene.light_background_marginal_cdf.get_data();
	struct Row {
		float weights[4];
	};
	const Row rows[4] = {{{2, 1, 0, 3}}, {{1, 1, 1, 1}}, {{2.0f / 3, 2.0f / 3, 2.0f / 3, 2.0f / 3}}, {{1, 1, 1, 1}}};
	for (int r = 0; r < res; r++) {
		const float s = sinf(((float)r * (float)M_PI + (float)M_PI / 2.0f) / (float)res);
		float total = 0.0f;
		for (int k = 0; k < res; k++) {
			EXPECT_FLOAT_EQ(rows[r].weights[k] * s, cond[r * n + k].x) << r << " " << k;
			total += rows[r].weights[k] * s / res;
		}
		EXPECT_NEAR(total, cond[r * n + res].x, 1e-6f) << r;
		EXPECT_NEAR(total, marg[r].x, 1e-6f) << r;
		for (int k = 1; k <= res; k++) EXPECT_GE(cond[r * n + k].y, cond[r * n + k - 1].y) << r << " " << k;
	}
	/* row 0: cumulative (0, 2, 3, 3) / 8 before columns 0 to 3 */
	EXPECT_FLOAT_EQ(2.0f / 6.0f, cond[1].y);
	EXPECT_FLOAT_EQ(3.0f / 6.0f, cond[2].y);
	EXPECT_FLOAT_EQ(3.0f / 6.0f, cond[3].y);
	for (int r = 1; r <= res; r++) EXPECT_GT(marg[r].y, marg[r - 1].y) << r;
	EXPECT_EQ(1.0f, marg[res].y);
}

// A background that is no number in one spot (an environment image holding
// a NaN or an infinity in one channel of one pixel) gives that pixel no
// weight: the rest of the map keeps its weights, and every sum and density
// stays a number. (Summed in, the spot made its row's totals, and then the
// marginal's, no numbers, and the integrator dropped all of the sky's light.)
// Map of 4, colour 1 everywhere but pixel (1, 2).
TEST_F(PtLightTest, ABackgroundSpotOfNoNumberTakesNoWeightInTheMap)
{
	for (float bad : {NAN, INFINITY, -INFINITY}) {
		SCOPED_TRACE(bad);
		SetUp();
		scene->default_background->has_surface_spatial_varying = true;
		add_light(LIGHT_BACKGROUND)->map_resolution = 4;
		device->on_task = [this, bad](DeviceTask& task) {
			const uint4* in = (const uint4*)device->storage(task.shader_input).data();
			float4* out = (float4*)device->storage(task.shader_output).data();
			for (int i = task.shader_x; i < task.shader_x + task.shader_w; i++) {
				const int x = (int)(__uint_as_float(in[i].x) * 4.0f + 0.5f), y = (int)(__uint_as_float(in[i].y) * 4.0f + 0.5f);
				out[i] = make_float4((x == 1 && y == 2) ? bad : 1.0f, 1.0f, 1.0f, 0.0f);
			}
		};
		update();

		const int res = 4, n = res + 1;
		ASSERT_EQ((size_t)(n * n), scene->dscene.light_background_conditional_cdf.size());
		const float2* cond = scene->dscene.light_background_conditional_cdf.get_data();
		const float2* marg = scene->dscene.light_background_marginal_cdf.get_data();
		for (int r = 0; r < res; r++)
			for (int k = 0; k <= res; k++) {
				EXPECT_TRUE(std::isfinite(cond[r * n + k].x) && std::isfinite(cond[r * n + k].y)) << r << " " << k;
				EXPECT_TRUE(std::isfinite(marg[k].x) && std::isfinite(marg[k].y)) << k;
			}
		/* row 2: weights s, 0, s, s; cumulative 0, 1/3, 1/3, 2/3 */
		const float s = sinf((2.0f * (float)M_PI + (float)M_PI / 2.0f) / 4.0f);
		EXPECT_FLOAT_EQ(s, cond[2 * n + 0].x);
		EXPECT_EQ(0.0f, cond[2 * n + 1].x);
		EXPECT_FLOAT_EQ(3.0f * s / 4.0f, cond[2 * n + res].x);
		EXPECT_FLOAT_EQ(1.0f / 3.0f, cond[2 * n + 1].y);
		EXPECT_FLOAT_EQ(1.0f / 3.0f, cond[2 * n + 2].y);
		EXPECT_FLOAT_EQ(2.0f / 3.0f, cond[2 * n + 3].y);
		EXPECT_FLOAT_EQ(3.0f * s / 4.0f, marg[2].x);
		EXPECT_GT(marg[res].x, 0.0f);
		for (int r = 1; r <= res; r++) EXPECT_GT(marg[r].y, marg[r - 1].y) << r;
	}
}

// A description may ask for any map resolution; the map's arrays grow with
// its square (a side of 30000 would take some 45 GB), so past a side of 4096
// the map is built at that side and the kernel is told so.
TEST_F(PtLightTest, AHugeMapResolutionIsBuiltAtTheLargestSide)
{
	scene->default_background->has_surface_spatial_varying = true;
	Light* bg = add_light(LIGHT_BACKGROUND);
	bg->map_resolution = 30000;
	size_t points = 0;
	device->on_task = [&points](DeviceTask& task) { points += (size_t)task.shader_w; };
	update();

	const int res = 4096, n = res + 1;
	EXPECT_EQ(res, scene->dscene.data.integrator.pdf_background_res);
	EXPECT_EQ((size_t)res * res, points);
	EXPECT_EQ((size_t)n, scene->dscene.light_background_marginal_cdf.size());
	EXPECT_EQ((size_t)n * n, scene->dscene.light_background_conditional_cdf.size());
	EXPECT_EQ(30000, bg->map_resolution);
}

TEST_F(PtLightTest, CancelLeavesTheUpdatePending)
{
	add_light(LIGHT_POINT, 1.0f);
	progress.set_cancel("stop");
	update();
	EXPECT_TRUE(scene->light_manager->need_update);
}

TEST_F(PtLightTest, FreeReleasesTheArrays)
{
	add_light(LIGHT_POINT, 1.0f);
	update();
	ASSERT_NE(nullptr, device->texture("__light_data"));
	scene->light_manager->device_free(device.get(), &scene->dscene);
	EXPECT_TRUE(device->textures.empty());
	EXPECT_EQ(0u, scene->dscene.light_data.size());
}

}  // namespace
}  // namespace zav
