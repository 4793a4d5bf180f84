// The branched integrator: branch numbers, ambient occlusion averaged over
// its samples, and renders of the diffuse plane that agree with the regular
// integrator within noise under both sampling patterns.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "DiffusePlane.h"
#include "ShadingFixture.h"
#include "kernel/kernel_light.h"
#include "kernel/kernel_passes.h"
#include "kernel/kernel_path.h"
#include "kernel/kernel_path_branched.h"
#include "kernel/kernel_random.h"
#include "kernel/shading/shader_data.h"

namespace zav {
namespace {

using testing_kernel::DiffusePlane;
using testing_kernel::SIZE;
using testing_kernel::on_quad;

TEST(PtBranchedPathTest, BranchingAPathState)
{
	PathState state = {};
	state.rng_offset = 8;
	state.sample = 3;
	state.num_samples = 16;
	path_state_branch(&state, 2, 5);
	EXPECT_EQ(state.rng_offset, 20);
	EXPECT_EQ(state.sample, 17);
	EXPECT_EQ(state.num_samples, 80);
	/* Nested branches wrap like the pattern's unsigned arithmetic. */
	state.sample = 0x40000000;
	state.num_samples = 0x40000000;
	path_state_branch(&state, 1, 8);
	EXPECT_EQ(state.sample, 1);
	EXPECT_EQ(state.num_samples, 0);
}

// Four unoccluded samples of a point whose shading normal is its geometric
// normal, with an occlusion closure of weight 1, add 1 in total.
TEST(PtBranchedPathTest, AmbientOcclusionAveragesItsSamples)
{
	for (int pattern : {SAMPLING_PATTERN_CMJ, SAMPLING_PATTERN_LCG}) {
		DiffusePlane plane(0.5f, 1.0f, pattern);
		KernelGlobals* kg = plane.kg;
		kg->data.integrator.ao_samples = 4;
		kg->data.background.ao_distance = 1.0f;
		kg->data.background.ao_factor = 0.0f;

		ShaderData sd = {};
		sd.position = make_float3(0.0f, 0.0f, 0.5f); /* above the quad, facing away from it */
		sd.shading_normal = sd.geometric_normal = make_float3(0.0f, 0.0f, 1.0f);
		sd.object_index = -1;
		sd.prim_index = -1;
		sd.closure_count = 1;
		sd.closures[0].closure_type = KIND_AMBIENT_OCCLUSION;
		sd.closures[0].colour_weight = make_float3(1.0f, 1.0f, 1.0f);
		sd.flags = POINT_AO;

		ShaderData scratch;
		PathState state = {};
		state.rng_offset = PRNG_BASE_NUM;
		state.sample = 0;
		state.num_samples = 1;
		state.volume_stack[0].shader = -1;
		state.volume_stack[0].object = -1;
		PathRadiance L;
		path_radiance_init(&L, 0);
		uint rng = 77;
		int stack[KERNEL_TRAVERSAL_STACK_SIZE];
		kernel_frame_bind(kg, stack, &scratch);
		kernel_branched_path_ao(kg, &sd, &scratch, &L, &state, &rng, make_float3(1.0f, 1.0f, 1.0f));
		EXPECT_NEAR(L.emission.x, 1.0f, 1e-5f) << pattern;
		EXPECT_NEAR(L.emission.z, 1.0f, 1e-5f) << pattern;
		if (pattern == SAMPLING_PATTERN_CMJ) {
			EXPECT_EQ(rng, 77u) << "the multi-jittered pattern only reads the word";
		}
		else {
			EXPECT_NE(rng, 77u);
		}

		/* Facing the quad just above it, every probe is blocked. */
		sd.position = make_float3(0.0f, 0.0f, 0.001f);
		sd.shading_normal = sd.geometric_normal = make_float3(0.0f, 0.0f, -1.0f);
		path_radiance_init(&L, 0);
		kernel_branched_path_ao(kg, &sd, &scratch, &L, &state, &rng, make_float3(1.0f, 1.0f, 1.0f));
		EXPECT_EQ(L.emission.x, 0.0f);

		/* No samples: nothing added, nothing drawn. */
		kg->data.integrator.ao_samples = 0;
		const uint before = rng;
		kernel_branched_path_ao(kg, &sd, &scratch, &L, &state, &rng, make_float3(1.0f, 1.0f, 1.0f));
		EXPECT_EQ(rng, before);
		kernel_frame_release(kg);
	}
}

// A diffuse surface point at the origin facing +z under point lamps above
// it that cast no shadow; light passes on, so each lamp sample adds its
// weight to the shadow pass.
struct LitSurfacePoint {
	testing_kernel::Program program{2};
	std::vector<uint> flags = {0, 0, 0, 0};
	std::vector<float4> light_data, distribution;
	KernelGlobals* kg = nullptr;
	std::unique_ptr<ShaderData> sd = testing_kernel::make_record(), ep = testing_kernel::make_record();
	PathState state;
	PathRadiance L;

	// Lamp i stands first_height + i above the point.
	explicit LitSurfacePoint(std::vector<int> samples, float first_height = 2.0f)
	{
		const int d = program.here();
		program.weight(1, 1, 1).bsdf(KIND_DIFFUSE, 0.0f, 0.0f).end();
		const int e = program.here();
		program.weight(4, 4, 4).node(SVM_CLOSURE_EMISSION, testing_kernel::NONE).end();
		program.entry(0, d, d, d);
		program.entry(1, e, e, e);
		kg = program.globals();
		kernel_tex_copy(kg, "__shader_flag", (uint64_t)(uintptr_t)flags.data(), flags.size(), 0, 0);
		const int n = (int)samples.size();
		for (int i = 0; i < n; i++) {
			light_data.push_back(make_float4(__int_as_float(LIGHT_TYPE_POINT), 0, 0, first_height + (float)i));
			light_data.push_back(make_float4(__int_as_float(1), 0, 1, 0));
			light_data.push_back(make_float4(0, 0, 0, 0));
			light_data.push_back(make_float4(__int_as_float(samples[(size_t)i]), 0, 0, 0));
			light_data.push_back(make_float4(__int_as_float(1024), 0, 0, 0));
			distribution.push_back(make_float4((float)i / (float)n, __int_as_float(~i), 1, 0));
		}
		distribution.push_back(make_float4(1, 0, 0, 0));
		kernel_tex_copy(kg, "__light_data", (uint64_t)(uintptr_t)light_data.data(), light_data.size(), 0, 0);
		kernel_tex_copy(kg, "__light_distribution", (uint64_t)(uintptr_t)distribution.data(), distribution.size(), 0,
		                0);
		IntegratorConstants& in = kg->data.integrator;
		in.use_direct_light = 1;
		in.num_distribution = n;
		in.num_all_lights = n;
		in.pdf_lights = in.inv_pdf_lights = 1.0f;
		in.sampling_pattern = SAMPLING_PATTERN_LCG;
		kg->data.film.use_light_pass = 1;
		kernel_globals_thread_init(kg);

		memset(&state, 0, sizeof state);
		state.rng_offset = PRNG_BASE_NUM;
		state.num_samples = 1;
		state.volume_stack[0].shader = -1;
		path_radiance_init(&L, 1);

		ShaderData& p = *sd;
		memset(&p, 0, sizeof p);
		p.position = make_float3(0, 0, 0);
		p.shading_normal = p.geometric_normal = p.view_dir = make_float3(0, 0, 1);
		p.prim_index = 0; /* a surface point */
		p.object_index = -1;
		p.closure_count = 1;
		p.closures[0] = testing_kernel::lobe(KIND_DIFFUSE);
		p.closures[0].pick_weight = 1.0f;
		p.flags = POINT_BSDF | POINT_BSDF_EVAL;
	}
	~LitSurfacePoint() { kernel_globals_thread_free(kg); }
};

TEST(PtBranchedPathTest, SurfaceLightWeightsByLampAndSampleCount)
{
	struct Case {
		const char* what;
		std::vector<int> samples;
		bool all;
		float factor;
		float mesh_pdf;
		float shadow; /* sum of the sample weights */
		int rng_steps;
	} cases[] = {
	    {"one light: one sample of the factor", {1, 4}, false, 1.0f, 0.0f, 1.0f, 3},
	    {"lamps of 1 and 4 samples: 1/2 and 4 x 1/8", {1, 4}, true, 1.0f, 0.0f, 1.0f, 0},
	    {"halved beside mesh lights", {1, 4}, true, 1.0f, 0.5f, 0.5f, 0},
	    {"factor 0.5, 3 samples: 2 samples of 0.5 / 2", {3}, true, 0.5f, 0.0f, 0.5f, 0},
	    {"a lamp of no samples adds nothing", {0}, true, 1.0f, 0.0f, 0.0f, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		LitSurfacePoint p(c.samples);
		p.kg->data.integrator.pdf_triangles = c.mesh_pdf;
		p.kg->data.integrator.mesh_light_samples = 0;
		uint rng = 77;
		kernel_branched_path_surface_connect_light(p.kg, &rng, p.sd.get(), p.ep.get(), &p.state,
		                                           make_float3(1, 1, 1), c.factor, &p.L, c.all);
		EXPECT_NEAR(p.L.shadow.x, c.shadow, 1e-6f);
		uint x = 77;
		for (int i = 0; i < c.rng_steps; i++) lcg_step_uint(&x);
		EXPECT_EQ(x, rng) << "lamp samples step their own seeds, never the word";
		if (c.shadow > 0.0f) {
			EXPECT_GT(p.L.direct_diffuse.x, 0.0f);
		}
	}

	/* Singular closures only: no light and no number drawn. */
	LitSurfacePoint p({1});
	p.sd->flags = POINT_BSDF;
	uint rng = 77;
	kernel_branched_path_surface_connect_light(p.kg, &rng, p.sd.get(), p.ep.get(), &p.state, make_float3(1, 1, 1),
	                                           1.0f, &p.L, false);
	EXPECT_EQ(rng, 77u);
	EXPECT_EQ(p.L.shadow.x, 0.0f);
}

// Every lamp's light reaches the point once, whatever the strategy and the
// lamps' sample counts: with the light manager's lamp pick pdf (1 / lamps)
// the branched sum over all lamps equals the sum of each lamp lighting the
// point alone, with or without light passes. (A sample's weight belongs in
// the throughput once; the shadow pass takes it on its own.)
TEST(PtBranchedPathTest, AllLampsAddUpToEachLampsOwnLight)
{
	const float first = 2.0f;
	for (int split : {1, 0}) {
		SCOPED_TRACE(split ? "light passes" : "combined");
		auto direct = [split](const PathRadiance& L) { return split ? L.direct_diffuse.x : L.emission.x; };
		float alone = 0.0f;
		for (int i = 0; i < 2; i++) {
			LitSurfacePoint p({1}, first + (float)i);
			p.kg->data.film.use_light_pass = split;
			path_radiance_init(&p.L, split);
			uint rng = 77;
			kernel_branched_path_surface_connect_light(p.kg, &rng, p.sd.get(), p.ep.get(), &p.state,
			                                           make_float3(1, 1, 1), 1.0f, &p.L, true);
			EXPECT_GT(direct(p.L), 0.0f);
			alone += direct(p.L);
		}
		const std::vector<int> cases[] = {{1, 1}, {1, 4}, {3, 2}};
		for (const std::vector<int>& samples : cases) {
			SCOPED_TRACE(::testing::Message() << samples[0] << " and " << samples[1] << " samples");
			LitSurfacePoint p(samples, first);
			p.kg->data.film.use_light_pass = split;
			path_radiance_init(&p.L, split);
			IntegratorConstants& in = p.kg->data.integrator;
			in.pdf_lights = 0.5f;
			in.inv_pdf_lights = 2.0f;
			uint rng = 77;
			kernel_branched_path_surface_connect_light(p.kg, &rng, p.sd.get(), p.ep.get(), &p.state,
			                                           make_float3(1, 1, 1), 1.0f, &p.L, true);
			EXPECT_NEAR(direct(p.L), alone, 1e-5f * alone);
		}
	}
}

// A mirror closure facing the white background: every indirect sample sees
// the background once. The sample count is the kind's count scaled and
// rounded up, each sample carrying the factor over the count.
TEST(PtBranchedPathTest, IndirectSamplesPerClosureKind)
{
	struct Case {
		const char* what;
		int kind;
		int glossy_samples, diffuse_samples;
		float adjust;
		float total;
	} cases[] = {
	    {"two glossy samples of 1/2", KIND_SHARP_REFLECT, 2, 1, 1.0f, 1.0f},
	    {"factor 0.25: one sample (ceiling of 0.5) carrying 0.25", KIND_SHARP_REFLECT, 2, 1, 0.25f, 0.25f},
	    {"no glossy samples: nothing", KIND_SHARP_REFLECT, 0, 1, 1.0f, 0.0f},
	    {"the diffuse lobe standing for subsurface always gets one", KIND_SUBSURFACE_DIFFUSE, 0, 0, 1.0f, 1.0f},
	    {"transparent closures get no indirect sample", KIND_TRANSPARENT, 4, 4, 1.0f, 0.0f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		DiffusePlane plane(0.5f, 1.0f, SAMPLING_PATTERN_CMJ);
		KernelGlobals* kg = plane.kg;
		IntegratorConstants& in = kg->data.integrator;
		in.branched = 1;
		in.glossy_samples = c.glossy_samples;
		in.diffuse_samples = c.diffuse_samples;
		in.transmission_samples = 1;
		auto sd = testing_kernel::make_record(), bounce = testing_kernel::make_record(),
		     scratch = testing_kernel::make_record();
		memset(sd.get(), 0, sizeof(ShaderData));
		sd->position = make_float3(0, 0, 1); /* above the quad, looking up */
		sd->shading_normal = sd->geometric_normal = sd->view_dir = make_float3(0, 0, 1);
		sd->prim_index = 0;
		sd->object_index = -1;
		sd->closure_count = 1;
		sd->closures[0] = testing_kernel::lobe(c.kind);
		sd->closures[0].pick_weight = 1.0f;
		sd->flags = POINT_BSDF;
		PathState state;
		memset(&state, 0, sizeof state);
		state.flag = 0x1;
		state.rng_offset = PRNG_BASE_NUM;
		state.num_samples = 1;
		state.min_ray_pdf = FLT_MAX;
		state.volume_stack[0].shader = -1;
		PathRadiance L;
		path_radiance_init(&L, 0);
		uint rng = 5;
		int stack[KERNEL_TRAVERSAL_STACK_SIZE];
		kernel_frame_bind(kg, stack, scratch.get());
		kernel_branched_path_surface_indirect_light(kg, &rng, sd.get(), bounce.get(), scratch.get(),
		                                            make_float3(1, 1, 1), c.adjust, &state, &L);
		kernel_frame_release(kg);
		EXPECT_NEAR(L.emission.x, c.total, 1e-5f);
		EXPECT_EQ(state.rng_offset, PRNG_BASE_NUM) << "the caller's state is left alone";
	}
}

// The mean over the quad's pixels and its standard error.
void quad_mean(const std::vector<float>& buffer, int n, double* mean, double* error)
{
	double sum = 0, sum2 = 0;
	int count = 0;
	for (int y = 0; y < SIZE; y++)
		for (int x = 0; x < SIZE; x++) {
			if (!on_quad(x, y)) continue;
			const double r = buffer[(size_t)(y * SIZE + x) * 4] / n;
			sum += r;
			sum2 += r * r;
			count++;
		}
	*mean = sum / count;
	*error = sqrt(fmax(sum2 / count - *mean * *mean, 0.0) / count);
}

// Under a white background the diffuse plane shows its albedo; the branched
// integrator agrees with the regular one within noise, with one or several
// indirect samples per closure, with and without light passes, under both
// sampling patterns.
TEST(PtBranchedPathTest, DiffusePlaneAgreesWithTheRegularIntegrator)
{
	struct Case {
		int pattern, diffuse_samples;
		bool split;
	};
	const Case cases[] = {{SAMPLING_PATTERN_CMJ, 1, false},
	                      {SAMPLING_PATTERN_LCG, 1, false},
	                      {SAMPLING_PATTERN_CMJ, 3, false},
	                      {SAMPLING_PATTERN_LCG, 2, true}};
	const float rho = 0.6f;
	for (const Case& c : cases) {
		SCOPED_TRACE(::testing::Message() << "pattern " << c.pattern << " samples " << c.diffuse_samples << " split "
		                                  << c.split);
		DiffusePlane regular(rho, 1.0f, c.pattern);
		DiffusePlane branched(rho, 1.0f, c.pattern);
		for (DiffusePlane* p : {&regular, &branched}) {
			p->kg->data.film.use_light_pass = c.split ? 1 : 0;
		}
		IntegratorConstants& in = branched.kg->data.integrator;
		in.branched = 1;
		in.diffuse_samples = c.diffuse_samples;
		in.glossy_samples = in.transmission_samples = 1;
		in.mesh_light_samples = 1;

		const int N = 4;
		double m_reg, e_reg, m_br, e_br;
		quad_mean(regular.render(N), N, &m_reg, &e_reg);
		const std::vector<float> image = branched.render(N);
		quad_mean(image, N, &m_br, &e_br);
		EXPECT_NEAR(m_br, rho, fmax(4.0 * e_br, 1e-4));
		EXPECT_NEAR(m_br, m_reg, fmax(4.0 * sqrt(e_br * e_br + e_reg * e_reg), 1e-4));
		/* Opaque film: every pixel has alpha 1, the background its strength. */
		EXPECT_FLOAT_EQ(image[3], (float)N);
		EXPECT_NEAR(image[0] / N, 1.0f, 1e-5f);
	}
}

// A quad that is partly diffuse, partly a mirror and partly transparent
// under a white background shows the sum of the three weights with either
// integrator; the branched one samples each closure on its own and passes
// the transparent share through to the background behind.
TEST(PtBranchedPathTest, MixedClosuresAgreeWithTheRegularIntegrator)
{
	const float rho = 0.3f, glossy = 0.25f, transparent = 0.35f;
	for (int pattern : {SAMPLING_PATTERN_CMJ, SAMPLING_PATTERN_LCG}) {
		SCOPED_TRACE(pattern);
		DiffusePlane regular(rho, 1.0f, pattern, 0, glossy, transparent);
		DiffusePlane branched(rho, 1.0f, pattern, 0, glossy, transparent);
		IntegratorConstants& in = branched.kg->data.integrator;
		in.branched = 1;
		in.diffuse_samples = 2;
		in.glossy_samples = 1;
		in.transmission_samples = 1;
		const int N = 4;
		double m_reg, e_reg, m_br, e_br;
		quad_mean(regular.render(N), N, &m_reg, &e_reg);
		quad_mean(branched.render(N), N, &m_br, &e_br);
		const double expected = rho + glossy + transparent;
		EXPECT_NEAR(m_reg, expected, fmax(4.0 * e_reg, 1e-4));
		EXPECT_NEAR(m_br, expected, fmax(4.0 * e_br, 1e-4));
	}
}

TEST(PtBranchedPathTest, MissedRaysAndHoldoutsOnATransparentFilm)
{
	DiffusePlane plane(0.5f, 1.0f, SAMPLING_PATTERN_CMJ, 0x100000);
	plane.kg->data.integrator.branched = 1;
	plane.kg->data.integrator.diffuse_samples = 1;
	const std::vector<float> opaque = plane.render(1);
	const float* centre = &opaque[(size_t)(32 * SIZE + 32) * 4];
	EXPECT_EQ(centre[0], 0.0f) << "a holdout object shows nothing";
	EXPECT_EQ(centre[3], 0.0f) << "and lets the film through";
	EXPECT_EQ(opaque[3], 1.0f) << "a missed ray keeps an opaque film's alpha";
	plane.kg->data.background.transparent = 1;
	const std::vector<float> transparent = plane.render(1);
	for (int c = 0; c < 4; c++) EXPECT_EQ(transparent[c], 0.0f) << c;
}

// The part of a mirror, a diffuse and a transparent closure on the quad,
// under a white background: the light passes of every pixel (direct and
// indirect diffuse, glossy and transmission, emission and the background an
// opaque film shows) add up to its combined value, also when a clamp cuts
// the direct or the indirect light of a sample, with either integrator.
TEST(PtBranchedPathTest, LightPassesAddUpToTheCombinedPass)
{
	struct Case {
		int pattern;
		float clamp_direct, clamp_indirect; /* kernel values: 3 x the settings */
		bool branched;
		float mean; /* combined mean over the quad's pixels */
	};
	const float open = 0.3f + 0.25f + 0.35f;
	const Case cases[] = {{SAMPLING_PATTERN_CMJ, FLT_MAX, FLT_MAX, true, open},
	                      {SAMPLING_PATTERN_LCG, FLT_MAX, FLT_MAX, true, open},
	                      {SAMPLING_PATTERN_CMJ, 0.9f, FLT_MAX, true, 0.3f},
	                      {SAMPLING_PATTERN_CMJ, FLT_MAX, 0.3f, true, open},
	                      {SAMPLING_PATTERN_CMJ, 0.9f, 0.3f, true, 0.3f},
	                      {SAMPLING_PATTERN_CMJ, 0.9f, 0.3f, false, 0.3f}};
	for (const Case& c : cases) {
		SCOPED_TRACE(::testing::Message() << "pattern " << c.pattern << " clamps " << c.clamp_direct << " "
		                                  << c.clamp_indirect << (c.branched ? " branched" : " regular"));
		DiffusePlane plane(0.3f, 1.0f, c.pattern, 0, 0.25f, 0.35f);
		KernelGlobals* kg = plane.kg;
		IntegratorConstants& in = kg->data.integrator;
		in.branched = c.branched;
		in.diffuse_samples = 2;
		in.glossy_samples = 1;
		in.transmission_samples = 1;
		in.sample_clamp_direct = c.clamp_direct;
		in.sample_clamp_indirect = c.clamp_indirect;
		FilmConstants& f = kg->data.film;
		f.use_light_pass = 1;
		const int passes[] = {PASS_DIFFUSE_DIRECT,      PASS_DIFFUSE_INDIRECT,      PASS_GLOSSY_DIRECT,
		                      PASS_GLOSSY_INDIRECT,     PASS_TRANSMISSION_DIRECT, PASS_TRANSMISSION_INDIRECT,
		                      PASS_EMISSION,            PASS_BACKGROUND};
		int* offsets[] = {&f.pass_diffuse_direct,      &f.pass_diffuse_indirect,      &f.pass_glossy_direct,
		                  &f.pass_glossy_indirect,     &f.pass_transmission_direct, &f.pass_transmission_indirect,
		                  &f.pass_emission,            &f.pass_background};
		const int count = (int)(sizeof passes / sizeof passes[0]);
		for (int i = 0; i < count; i++) {
			f.pass_flag |= passes[i];
			*offsets[i] = 4 + 4 * i;
		}
		const int stride = 4 + 4 * count;
		f.pass_stride = stride;

		const int n = 4;
		in.aa_samples = n;
		std::vector<float> buffer((size_t)SIZE * SIZE * stride, -7.0f);
		std::vector<uint> rng(SIZE * SIZE);
		for (int i = 0; i < SIZE * SIZE; i++) rng[i] = (uint)i * 2654435761u;
		for (int s = 0; s < n; s++)
			for (int y = 0; y < SIZE; y++)
				for (int x = 0; x < SIZE; x++)
					plane.functions.path_trace(kg, buffer.data(), rng.data(), s, x, y, 0, SIZE);

		double worst = 0, quad = 0, direct = 0;
		int quad_pixels = 0;
		for (int y = 0; y < SIZE; y++)
			for (int x = 0; x < SIZE; x++) {
				const float* px = &buffer[(size_t)(y * SIZE + x) * stride];
				for (int ch = 0; ch < 3; ch++) {
					double sum = 0;
					for (int i = 0; i < count; i++) sum += px[4 + 4 * i + ch];
					worst = std::max(worst, std::fabs(sum - px[ch]));
				}
				if (!on_quad(x, y)) continue;
				quad += px[0] / n;
				direct += px[f.pass_diffuse_direct] / n;
				quad_pixels++;
			}
		EXPECT_LT(worst, 1e-4) << "the passes of some pixel do not add up to its combined value";
		EXPECT_NEAR(quad / quad_pixels, c.mean, 0.02);
		EXPECT_GT(direct / quad_pixels, 0.0);
	}
}

}  // namespace
}  // namespace zav
