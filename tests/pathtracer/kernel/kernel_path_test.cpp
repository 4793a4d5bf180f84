// The regular path integrator through the kernel's CPU entries: a diffuse
// quad under a white background rendered pixel by pixel, with its radiance,
// alpha on opaque and transparent films, and the entry's running sums.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "DiffusePlane.h"
#include "SvmProgram.h"
#include "TopDownCamera.h"
#include "TraversalScene.h"
#include "device/device_kernel.h"
#include "kernel/kernel_build.h"
#include "kernel/kernel_light.h"
#include "kernel/kernel_passes.h"
#include "kernel/kernel_path.h"
#include "kernel/shading/shader_data.h"
#include "render/session.h"
#include "scene/integrator.h"
#include "scene/scene.h"

namespace zav {
namespace {

using testing_kernel::NONE;
using testing_kernel::Program;
using testing_kernel::TestMesh;
using testing_kernel::TestObject;
using testing_kernel::TestScene;

using testing_kernel::DiffusePlane;
using testing_kernel::SIZE;
using testing_kernel::on_quad;
using testing_kernel::off_quad;

TEST(PtKernelPathTest, DiffusePlaneUnderWhiteBackgroundGivesItsAlbedo)
{
	struct Case {
		float rho, strength;
		int pattern;
	};
	const Case cases[] = {{0.2f, 1.0f, SAMPLING_PATTERN_CMJ},
	                      {0.5f, 1.0f, SAMPLING_PATTERN_LCG},
	                      {0.8f, 1.0f, SAMPLING_PATTERN_CMJ},
	                      {0.5f, 2.0f, SAMPLING_PATTERN_CMJ}};
	const int N = 4;
	for (const Case& c : cases) {
		SCOPED_TRACE(::testing::Message() << "rho " << c.rho << " strength " << c.strength);
		DiffusePlane plane(c.rho, c.strength, c.pattern);
		const std::vector<float> buffer = plane.render(N);
		double sum = 0, sum2 = 0;
		int count = 0;
		for (int y = 0; y < SIZE; y++) {
			for (int x = 0; x < SIZE; x++) {
				const float* px = &buffer[(size_t)(y * SIZE + x) * 4];
				EXPECT_FLOAT_EQ(px[3], (float)N) << x << "," << y; /* opaque film: alpha 1 */
				if (on_quad(x, y)) {
					const double r = px[0] / N;
					sum += r;
					sum2 += r * r;
					count++;
				}
				else if (off_quad(x, y)) {
					EXPECT_NEAR(px[0] / N, c.strength, 1e-5) << x << "," << y;
				}
			}
		}
		const double mean = sum / count;
		const double variance = fmax(sum2 / count - mean * mean, 0.0);
		const double tolerance = fmax(3.0 * sqrt(variance / count), 1e-4);
		EXPECT_NEAR(mean, c.rho * c.strength, tolerance);
	}
}

TEST(PtKernelPathTest, TransparentFilmLeavesBackgroundPixelsEmpty)
{
	DiffusePlane plane(0.5f, 1.0f);
	plane.kg->data.background.transparent = 1;
	const std::vector<float> buffer = plane.render(2);
	const float* corner = &buffer[0];
	for (int c = 0; c < 4; c++) EXPECT_EQ(corner[c], 0.0f) << c;
	const float* centre = &buffer[(size_t)(32 * SIZE + 32) * 4];
	EXPECT_FLOAT_EQ(centre[3], 2.0f);
	EXPECT_NEAR(centre[0], 1.0f, 1e-4f);

	/* With a background pass the missed ray still gathers the background
	 * (alpha stays 0). */
	plane.kg->data.film.pass_flag |= PASS_BACKGROUND;
	const std::vector<float> with_pass = plane.render(1);
	EXPECT_FLOAT_EQ(with_pass[0], 1.0f);
	EXPECT_FLOAT_EQ(with_pass[3], 0.0f);
}

TEST(PtKernelPathTest, EntryStoresAtSampleZeroAndAddsAfterwards)
{
	DiffusePlane plane(0.5f, 1.0f);
	plane.kg->data.integrator.aa_samples = 3;
	std::vector<float> buffer(4, 99.0f);
	uint rng = 5;
	const uint before = rng;
	plane.functions.path_trace(plane.kg, buffer.data(), &rng, 0, 0, 0, 0, 1);
	EXPECT_FLOAT_EQ(buffer[0], 1.0f);
	EXPECT_FLOAT_EQ(buffer[3], 1.0f);
	plane.functions.path_trace(plane.kg, buffer.data(), &rng, 1, 0, 0, 0, 1);
	EXPECT_FLOAT_EQ(buffer[0], 2.0f);
	EXPECT_FLOAT_EQ(buffer[3], 2.0f);
	/* The multi-jittered pattern draws nothing from the state: every sample
	 * of the pixel keeps the same key. */
	EXPECT_EQ(rng, before);

	/* The congruential pattern continues the pixel's stream: two samples
	 * step it as far as one run of both samples' numbers. */
	plane.kg->data.integrator.sampling_pattern = SAMPLING_PATTERN_LCG;
	uint a = 5;
	/* Pixel (32, 32), on the quad, is slot 0 of a one-pixel buffer. */
	plane.functions.path_trace(plane.kg, buffer.data(), &a, 0, 32, 32, -64, 1);
	const uint after_one = a;
	plane.functions.path_trace(plane.kg, buffer.data(), &a, 1, 32, 32, -64, 1);
	EXPECT_NE(after_one, 5u);
	EXPECT_NE(a, after_one);

	/* A camera that gives no ray (length 0) writes zeros at sample 0. */
	plane.kg->data.cam.cliplength = 0.0f;
	plane.functions.path_trace(plane.kg, buffer.data(), &rng, 0, 0, 0, 0, 1);
	for (int c = 0; c < 4; c++) EXPECT_EQ(buffer[c], 0.0f);
}

TEST(PtKernelPathTest, HoldoutMaskObjectEndsCameraPathsTransparent)
{
	DiffusePlane plane(0.5f, 1.0f, SAMPLING_PATTERN_CMJ, 0x100000);
	const std::vector<float> buffer = plane.render(1);
	const float* centre = &buffer[(size_t)(32 * SIZE + 32) * 4];
	EXPECT_EQ(centre[0], 0.0f);
	EXPECT_EQ(centre[3], 0.0f);
	EXPECT_EQ(buffer[3], 1.0f); /* background pixels stay opaque */
}

// A path handed over after its first bounce, as the branched integrator
// and baking hand it: flags of a diffuse reflection, bounce 1.
struct Continuation {
	PathState state;
	PathRadiance L;
	Ray ray;
	ShaderData sd, ep;
	uint rng = 11;

	Continuation(const KernelGlobals* kg, int light_pass, float3 origin, float3 direction)
	{
		memset(&state, 0, sizeof(state));
		state.flag = 0x100A;
		state.bounce = 1;
		state.diffuse_bounce = 1;
		state.rng_offset = 20;
		state.num_samples = 1;
		state.min_ray_pdf = 0.3f;
		state.ray_pdf = 0.3f;
		state.volume_stack[0].shader = -1;
		path_radiance_init(&L, light_pass);
		L.direct_throughput = make_float3(1, 1, 1);
		memset(&ray, 0, sizeof(ray));
		ray.P = origin;
		ray.D = direction;
		ray.t = FLT_MAX;
		(void)kg;
	}
};

TEST(PtKernelPathTest, IndirectContinuationGathersTheBounceLight)
{
	DiffusePlane plane(0.5f, 2.0f, SAMPLING_PATTERN_LCG);
	KernelGlobals* kg = plane.kg;
	kg->data.integrator.use_lamp_mis = 1;

	/* Down onto the plane: one more diffuse bounce, then the background. */
	Continuation down(kg, 0, make_float3(0, 0, 3), make_float3(0, 0, -1));
	kernel_path_indirect(kg, &down.sd, &down.ep, &down.rng, &down.ray, make_float3(1, 1, 1), 1, &down.state, &down.L);
	EXPECT_NEAR(down.L.emission.x, 1.0f, 1e-5f);
	EXPECT_EQ(down.state.bounce, 2);
	EXPECT_EQ(down.state.diffuse_bounce, 2);
	EXPECT_EQ(down.state.rng_offset, 32);

	/* Up into the sky: the background at bounce 1 is direct emission. */
	Continuation up(kg, 1, make_float3(0, 0, 3), make_float3(0, 0, 1));
	kernel_path_indirect(kg, &up.sd, &up.ep, &up.rng, &up.ray, make_float3(0.5f, 0.5f, 0.5f), 1, &up.state, &up.L);
	EXPECT_EQ(up.L.direct_emission, make_float3(1, 1, 1));
	EXPECT_EQ(up.L.indirect, make_float3(0, 0, 0));

	/* At the bounce limit the hit ends the path before its bounce. */
	kg->data.integrator.max_bounce = 1;
	Continuation limit(kg, 0, make_float3(0, 0, 3), make_float3(0, 0, -1));
	kernel_path_indirect(kg, &limit.sd, &limit.ep, &limit.rng, &limit.ray, make_float3(1, 1, 1), 1, &limit.state,
	                     &limit.L);
	EXPECT_EQ(limit.L.emission, make_float3(0, 0, 0));
	EXPECT_EQ(limit.state.bounce, 1);
}

// A diffuse quad (shader 0) under a black background (shader 1), lit by a
// red lamp (shader 2) and a blue one (shader 3) standing to either side of
// its centre; lamps cast no shadow and cannot be hit.
struct TwoLampPlane {
	TestScene scene;
	Program program{4};
	std::vector<float4> light_data, distribution;
	KernelGlobals* kg = nullptr;

	TwoLampPlane()
	{
		TestMesh quad;
		quad.verts = {make_float3(-5, -5, 0), make_float3(5, -5, 0), make_float3(5, 5, 0), make_float3(-5, 5, 0)};
		quad.tris = {{{0, 1, 2}}, {{0, 2, 3}}};
		quad.shader = 0;
		scene.meshes.push_back(quad);
		scene.objects.push_back(TestObject());
		scene.shader_flags = {0, 0, 0, 0};
		kg = scene.pack(false, false, false, false);

		const int surface = program.here();
		program.weight(0.5f, 0.5f, 0.5f).bsdf(KIND_DIFFUSE, 0.0f, 0.0f).end();
		const int background = program.here();
		program.weight(0, 0, 0).node(SVM_CLOSURE_BACKGROUND, NONE).end();
		const int red = program.here();
		program.weight(40, 0, 0).node(SVM_CLOSURE_EMISSION, NONE).end();
		const int blue = program.here();
		program.weight(0, 0, 40).node(SVM_CLOSURE_EMISSION, NONE).end();
		program.entry(0, surface, surface, surface);
		program.entry(1, background, background, background);
		program.entry(2, red, red, red);
		program.entry(3, blue, blue, blue);
		program.bind(kg);

		const float xs[2] = {-1.0f, 1.0f};
		for (int i = 0; i < 2; i++) {
			light_data.push_back(make_float4(__int_as_float(LIGHT_TYPE_POINT), xs[i], 0, 2));
			light_data.push_back(make_float4(__int_as_float(2 + i), 0, 1, 0));
			light_data.push_back(make_float4(0, 0, 0, 0));
			light_data.push_back(make_float4(__int_as_float(1), 0, 0, 0)); /* one sample */
			light_data.push_back(make_float4(__int_as_float(1024), 0, 0, 0));
			distribution.push_back(make_float4(0.5f * (float)i, __int_as_float(~i), 1, 0));
		}
		distribution.push_back(make_float4(1, 0, 0, 0));
		kernel_tex_copy(kg, "__light_data", (uint64_t)(uintptr_t)light_data.data(), light_data.size(), 0, 0);
		kernel_tex_copy(kg, "__light_distribution", (uint64_t)(uintptr_t)distribution.data(), distribution.size(), 0,
		                0);

		KernelConstants& d = kg->data;
		d.background.surface_shader = 1;
		d.background.volume_shader = -1;
		IntegratorConstants& in = d.integrator;
		in.min_bounce = 1000;
		in.max_bounce = in.max_diffuse_bounce = in.max_glossy_bounce = in.max_transmission_bounce = 1000;
		in.max_volume_bounce = 1;
		in.transparent_min_bounce = in.transparent_max_bounce = 9;
		in.inv_filter_glossy = FLT_MAX;
		in.sample_clamp_direct = in.sample_clamp_indirect = FLT_MAX;
		in.sampling_pattern = SAMPLING_PATTERN_LCG;
		in.use_direct_light = 1;
		in.num_distribution = 2;
		in.num_all_lights = 2;
		in.pdf_lights = 0.5f;
		in.inv_pdf_lights = 2.0f;
		kernel_globals_thread_init(kg);
	}
	~TwoLampPlane() { kernel_globals_thread_free(kg); }

	// The light one continuation straight down onto the quad's centre
	// gathers; the bounce after the hit sees only the black background.
	float3 gather(uint rng)
	{
		Continuation down(kg, 0, make_float3(0, 0, 3), make_float3(0, 0, -1));
		down.rng = rng;
		kernel_path_indirect(kg, &down.sd, &down.ep, &down.rng, &down.ray, make_float3(1, 1, 1), 1, &down.state,
		                     &down.L);
		return down.L.emission;
	}
};

TEST(PtKernelPathTest, IndirectContinuationLightsFromEveryLampWhenAllLightsAreAsked)
{
	/* Asked to light from all lights, every hit of the continuation takes
	 * a sample of each lamp: red and blue both arrive on every path, each
	 * as strong as when its lamp lit the hit alone. Otherwise one lamp is
	 * picked per hit, with twice its light. */
	TwoLampPlane plane;
	plane.kg->data.integrator.sample_all_lights_indirect = 1;
	const float3 all = plane.gather(11);
	EXPECT_GT(all.x, 0.0f);
	EXPECT_GT(all.z, 0.0f);
	EXPECT_NEAR(all.x, all.z, 1e-4f * all.x) << "the lamps stand symmetrically";
	for (uint rng : {3u, 29u, 1000u, 77777u}) {
		const float3 again = plane.gather(rng);
		EXPECT_NEAR(again.x, all.x, 1e-5f * all.x) << rng;
		EXPECT_NEAR(again.z, all.z, 1e-5f * all.z) << rng;
	}

	plane.kg->data.integrator.sample_all_lights_indirect = 0;
	int red = 0, blue = 0;
	for (uint rng = 1; rng <= 64; rng++) {
		const float3 one = plane.gather(rng * 2654435761u);
		EXPECT_TRUE(one.x == 0.0f || one.z == 0.0f) << rng;
		if (one.x > 0.0f) {
			red++;
			EXPECT_NEAR(one.x, 2.0f * all.x, 1e-4f * all.x);
		}
		if (one.z > 0.0f) blue++;
	}
	EXPECT_GT(red, 0);
	EXPECT_GT(blue, 0);
	EXPECT_EQ(red + blue, 64);
}

// The quad of DiffusePlane with a rough GGX mirror of weight 0.8 in place of
// its diffuse closure, under the white background.
struct GlossyPlane : testing_kernel::DiffusePlane {
	Program glossy{2};
	GlossyPlane() : DiffusePlane(0.0f, 1.0f)
	{
		const int surface = glossy.here();
		glossy.weight(0.8f, 0.8f, 0.8f).bsdf(KIND_GGX_REFLECT, 0.1f, 0.1f);
		glossy.end();
		const int background = glossy.here();
		glossy.weight(1, 1, 1).node(SVM_CLOSURE_BACKGROUND, NONE).end();
		glossy.entry(0, surface, surface, surface);
		glossy.entry(1, background, background, background);
		glossy.bind(kg);
	}
};

// The mean of the first channel over each quarter of the quad's pixels.
std::vector<double> quad_quarter_means(const std::vector<float>& buffer, int n)
{
	std::vector<double> sums(4, 0.0);
	std::vector<int> counts(4, 0);
	for (int y = 0; y < SIZE; y++) {
		for (int x = 0; x < SIZE; x++) {
			if (!on_quad(x, y)) continue;
			const int q = (x < SIZE / 2 ? 0 : 1) + (y < SIZE / 2 ? 0 : 2);
			sums[q] += buffer[(size_t)(y * SIZE + x) * 4] / n;
			counts[q]++;
		}
	}
	for (int q = 0; q < 4; q++) sums[q] /= counts[q];
	return sums;
}

// A glossy filter of 0 filters nothing; one below 0, or of no number, from
// the settings must not blur the mirror's closures past any roughness (the
// quad would turn black): the quad renders as without a filter, near its
// weight of 0.8 in every quarter.
TEST(PtKernelPathTest, AGlossyFilterOfNoPositiveSizeFiltersNothing)
{
	const int n = 4;
	GlossyPlane reference;
	const std::vector<double> unfiltered = quad_quarter_means(reference.render(n), n);
	for (double mean : unfiltered) EXPECT_NEAR(mean, 0.8, 0.03);

	const float settings[] = {0.0f, -1.0f, -0.001f, -FLT_MAX, std::nanf("")};
	for (float setting : settings) {
		SCOPED_TRACE(::testing::Message() << "filter glossy " << setting);
		std::unique_ptr<Scene> scene(new Scene(SceneParams(), DeviceInfo()));
		scene->integrator->filter_glossy = setting;
		scene->integrator->device_update(nullptr, &scene->dscene, scene.get());

		GlossyPlane plane;
		plane.kg->data.integrator.inv_filter_glossy = scene->dscene.data.integrator.inv_filter_glossy;
		const std::vector<double> means = quad_quarter_means(plane.render(n), n);
		for (int q = 0; q < 4; q++) EXPECT_NEAR(means[q], unfiltered[q], 1e-6) << "quarter " << q;
	}
}

TEST(PtKernelPathTest, SessionRendersThroughTheKernelBuild)
{
	KernelFunctions f = {};
	ASSERT_TRUE(zav_kernel_portable_functions(&f));
	kernel_functions_register(KERNEL_BUILD_PORTABLE, f);
	kernel_functions_register(KERNEL_BUILD_NATIVE, f);

	SessionParams params;
	params.background = true;
	params.samples = 2;
	params.tile_size = make_int2(8, 8);
	params.threads = 1;
	params.output_path = "";
	Session session(params);
	session.scene = new Scene(SceneParams(), params.device);
	BufferParams buffer_params;
	buffer_params.width = buffer_params.full_width = 8;
	buffer_params.height = buffer_params.full_height = 8;
	std::vector<float> first;
	session.write_render_tile_cb = [&](RenderTile& tile) {
		if (first.empty() && tile.buffers) first.assign(&tile.buffers->buffer[0], &tile.buffers->buffer[0] + 4);
	};
	session.reset(buffer_params, 2);
	session.start();
	session.wait();
	/* An empty scene on an opaque film: two samples of alpha 1. */
	ASSERT_EQ(first.size(), 4u);
	EXPECT_EQ(first[3], 2.0f);
}

TEST(PtKernelPathTest, BuildTablesAreCompleteAndSessionReady)
{
	KernelFunctions f = {};
	ASSERT_TRUE(zav_kernel_portable_functions(&f));
	EXPECT_NE(f.path_trace, nullptr);
	EXPECT_NE(f.convert_to_byte, nullptr);
	EXPECT_NE(f.convert_to_half_float, nullptr);
	EXPECT_NE(f.shader, nullptr);
	KernelFunctions n = {};
	ASSERT_TRUE(zav_kernel_native_functions(&n));
	EXPECT_NE(n.path_trace, f.path_trace);
}

}  // namespace
}  // namespace zav
