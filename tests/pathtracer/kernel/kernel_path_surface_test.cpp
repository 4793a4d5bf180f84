// The per-hit pieces of the path integrators: path-state advance and ray
// visibility, termination, glossy filter, hit emission, background and lamp
// emission along rays, the surface bounce, the volume bounce and ambient
// occlusion.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "ShadingFixture.h"
#include "SvmProgram.h"
#include "kernel/kernel_light.h"
#include "kernel/kernel_path.h"
#include "kernel/kernel_path_surface.h"
#include "kernel/kernel_random.h"

namespace zav {
namespace {

using testing_kernel::lobe;
using testing_kernel::make_globals;
using testing_kernel::NONE;
using testing_kernel::Program;

float3 f3(float x, float y, float z)
{
	return make_float3(x, y, z);
}

PathState fresh_state()
{
	PathState s;
	memset(&s, 0, sizeof(s));
	s.min_ray_pdf = FLT_MAX;
	s.num_samples = 1;
	s.volume_stack[0].shader = -1;
	return s;
}

ShaderData flat_point(float3 P = f3(0, 0, 0))
{
	ShaderData sd;
	memset(&sd, 0, sizeof(sd));
	sd.position = P;
	sd.shading_normal = sd.geometric_normal = sd.view_dir = f3(0, 0, 1);
	sd.object_index = sd.prim_index = -1;
	sd.shader_word = -1;
	return sd;
}

void add_closure(ShaderData* sd, ShaderClosure sc, float pick_weight = 1.0f)
{
	sc.pick_weight = pick_weight;
	sd->closures[sd->closure_count++] = sc;
}

/* Path state */

TEST(PtPathStateTest, AdvanceByLabel)
{
	auto kg = make_globals();
	struct Case {
		int flags_in, label, flags_out;
		int bounce, diffuse, glossy, transmission, transparent, volume, offset;
	};
	const Case cases[] = {
	    /* camera + skip-MIS, reflect + diffuse */
	    {0x801, LOBE_REFLECT | LOBE_DIFFUSE, 0x100A, 1, 1, 0, 0, 0, 0, 12},
	    {0x1001, LOBE_REFLECT | LOBE_GLOSSY, 0x1012, 1, 0, 1, 0, 0, 0, 12},
	    {0x1, LOBE_TRANSMIT | LOBE_SINGULAR, 0x834, 1, 0, 0, 1, 0, 0, 12},
	    {0x80F, LOBE_VOLUME_SCATTER, 0x400, 1, 0, 0, 0, 0, 1, 12},
	    /* transparent: only the transparent flag, count and skip-MIS */
	    {0x1, LOBE_TRANSMIT | LOBE_TRANSPARENT, 0x841, 0, 0, 0, 0, 1, 0, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(::testing::Message() << std::hex << c.flags_in << " label " << c.label);
		PathState s = fresh_state();
		s.flag = c.flags_in;
		path_state_advance(kg.get(), &s, c.label);
		EXPECT_EQ(s.flag, c.flags_out);
		EXPECT_EQ(s.bounce, c.bounce);
		EXPECT_EQ(s.diffuse_bounce, c.diffuse);
		EXPECT_EQ(s.glossy_bounce, c.glossy);
		EXPECT_EQ(s.transmission_bounce, c.transmission);
		EXPECT_EQ(s.transparent_bounce, c.transparent);
		EXPECT_EQ(s.volume_bounce, c.volume);
		EXPECT_EQ(s.rng_offset, c.offset);
	}
	/* With transparent shadows on, a transparent bounce keeps MIS. */
	kg->data.integrator.transparent_shadows = 1;
	PathState s = fresh_state();
	path_state_advance(kg.get(), &s, LOBE_TRANSPARENT);
	EXPECT_EQ(s.flag, 0x40);
}

TEST(PtPathStateTest, RayVisibility)
{
	EXPECT_EQ(path_ray_visibility(0x1819), 0x19u);
	EXPECT_EQ(path_ray_visibility(0x1C), 0x4u);   /* transmission drops diffuse and glossy */
	EXPECT_EQ(path_ray_visibility(0x400), 0x408u); /* volume scatter sees as diffuse */
}

/* Termination */

TEST(PtPathTerminationTest, LimitsAndRoulette)
{
	auto kg = make_globals();
	IntegratorConstants& in = kg->data.integrator;
	in.max_bounce = 4; /* setting 3 */
	in.max_diffuse_bounce = in.max_glossy_bounce = in.max_transmission_bounce = in.max_volume_bounce = 10;
	in.min_bounce = 1;
	in.transparent_max_bounce = 5;
	in.transparent_min_bounce = 2;
	struct Case {
		int flag, bounce, transparent_bounce;
		float3 throughput;
		float samples;
		bool survives, draws;
		float3 after;
	};
	const Case cases[] = {
	    {0, 4, 0, f3(1, 1, 1), 1, false, false, f3(1, 1, 1)},        /* max bounce 3 ends at 4 */
	    {0, 3, 0, f3(1, 1, 1), 1, true, false, f3(1, 1, 1)},         /* p exactly 1: no draw */
	    {0, 3, 0, f3(0.5f, 0.5f, 0.5f), 2, true, false, f3(0.5f, 0.5f, 0.5f)},
	    {0, 3, 0, f3(3, 3, 3), 1, true, false, f3(3, 3, 3)},         /* p above 1 is 1 */
	    {0, 1, 0, f3(0.001f, 0, 0), 1, true, false, f3(0.001f, 0, 0)}, /* at the minimum: no roulette */
	    {0, 1, 0, f3(0, 0, 0), 1, false, false, f3(0, 0, 0)},         /* at the minimum, carrying nothing */
	    {0x40, 9, 2, f3(0, 0, 0), 1, false, false, f3(0, 0, 0)},      /* transparent minimum, nothing */
	    {0, 2, 0, f3(0, 0, 0), 1, false, false, f3(0, 0, 0)},         /* p 0 */
	    {0x40, 9, 2, f3(0.001f, 0, 0), 1, true, false, f3(0.001f, 0, 0)}, /* transparent minimum */
	    {0x40, 0, 5, f3(1, 1, 1), 1, false, false, f3(1, 1, 1)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(::testing::Message() << "bounce " << c.bounce << " transparent " << c.transparent_bounce);
		PathState s = fresh_state();
		s.flag = c.flag;
		s.bounce = c.bounce;
		s.transparent_bounce = c.transparent_bounce;
		float3 t = c.throughput;
		uint rng = 77;
		EXPECT_EQ(path_continue(kg.get(), &rng, &s, &t, c.samples), c.survives);
		EXPECT_EQ(rng != 77u, c.draws);
		EXPECT_EQ(t, c.after);
	}
	/* A played roulette divides the survivor by p. */
	PathState s = fresh_state();
	s.bounce = 3;
	int survived = 0;
	for (uint seed = 0; seed < 200; seed++) {
		float3 t = f3(0.5f, 0.5f, 0.5f);
		uint rng = seed * 7919u;
		if (path_continue(kg.get(), &rng, &s, &t, 1.0f)) {
			survived++;
			EXPECT_FLOAT_EQ(t.x, 1.0f);
		}
	}
	EXPECT_GT(survived, 60);
	EXPECT_LT(survived, 140);
}

/* Glossy filter and hit emission */

TEST(PtPathHitTest, GlossyFilterRaisesRoughnessOfListedKinds)
{
	auto kg = make_globals();
	kg->data.integrator.inv_filter_glossy = FLT_MAX;
	PathState s = fresh_state();
	s.min_ray_pdf = 0.0f;
	ShaderData sd = flat_point();
	add_closure(&sd, lobe(KIND_GGX_REFLECT, 0.1f, 0.2f));
	add_closure(&sd, lobe(KIND_BURLEY_SPECULAR, 0.1f, 0.2f));
	add_closure(&sd, lobe(KIND_VELVET, 0.1f, 0.2f));
	path_glossy_filter(kg.get(), &sd, &s);
	EXPECT_EQ(sd.closures[0].param0, 0.1f); /* filter off */

	kg->data.integrator.inv_filter_glossy = 1.0f;
	path_glossy_filter(kg.get(), &sd, &s);
	EXPECT_EQ(sd.closures[0].param0, 0.5f);
	EXPECT_EQ(sd.closures[0].param1, 0.5f);
	EXPECT_EQ(sd.closures[1].param0, 0.5f);
	EXPECT_EQ(sd.closures[1].param1, 0.2f);
	EXPECT_EQ(sd.closures[2].param0, 0.1f);
}

TEST(PtPathHitTest, SurfaceEmissionWeightedOnlyForStillTrianglesWithMis)
{
	auto kg = make_globals();
	kg->data.integrator.pdf_triangles = 1.0f;
	ShaderData sd = flat_point();
	sd.flags = POINT_EMISSION | POINT_USE_MIS;
	sd.prim_kind = PRIM_TRIANGLE;
	ShaderClosure e = lobe(KIND_EMISSION);
	e.colour_weight = f3(2, 2, 2);
	add_closure(&sd, e);
	PathState s = fresh_state();
	s.ray_pdf = 1.0f;
	/* light pdf at distance 1, facing: 1 -> weight 1/2 */
	EXPECT_EQ(path_surface_emission(kg.get(), &sd, &s, 1.0f), f3(1, 1, 1));
	s.flag = PATH_SKIP_MIS;
	EXPECT_EQ(path_surface_emission(kg.get(), &sd, &s, 1.0f), f3(2, 2, 2));
	s.flag = 0;
	sd.prim_kind = 4; /* curve segment */
	EXPECT_EQ(path_surface_emission(kg.get(), &sd, &s, 1.0f), f3(2, 2, 2));
	/* A triangle of a mesh whose vertices move is not in the light
	 * distribution: nothing else draws its light. */
	sd.prim_kind = PRIM_MOTION_TRIANGLE;
	EXPECT_EQ(path_surface_emission(kg.get(), &sd, &s, 1.0f), f3(2, 2, 2));
	sd.prim_kind = PRIM_TRIANGLE;
	s.ray_pdf = 0.0f;
	EXPECT_EQ(path_surface_emission(kg.get(), &sd, &s, 1.0f), f3(0, 0, 0));
	sd.view_dir = f3(1, 0, 0); /* edge-on */
	s.flag = PATH_SKIP_MIS;
	EXPECT_EQ(path_surface_emission(kg.get(), &sd, &s, 1.0f), f3(0, 0, 0));
}

/* Background and lamps along rays */

struct BackgroundRig {
	Program program{1};
	std::unique_ptr<KernelGlobals> kg = make_globals();
	std::vector<uint> shader_flag = {0, 0};

	explicit BackgroundRig(uint exclude_bits)
	{
		const int start = program.here();
		program.weight(3, 3, 3).node(SVM_CLOSURE_BACKGROUND, NONE).end();
		program.entry(0, start, start, start);
		program.bind(kg.get());
		kernel_tex_copy(kg.get(), "__shader_flag", (uint64_t)(uintptr_t)shader_flag.data(), shader_flag.size(), 0,
		                0);
		kg->data.background.surface_shader = (int)exclude_bits;
	}

	float3 seen(int flags)
	{
		ShaderData ep;
		PathState s = fresh_state();
		s.flag = flags;
		s.bounce = 2;
		Ray ray;
		memset(&ray, 0, sizeof(ray));
		ray.D = f3(0, 0, 1);
		const float3 L = indirect_background(kg.get(), &ep, &s, &ray);
		EXPECT_EQ(s.bounce, 2);
		return L;
	}
};

TEST(PtPathMissTest, BackgroundExcludeBits)
{
	const float3 full = f3(3, 3, 3), black = f3(0, 0, 0);
	struct Case {
		uint bits;
		int flags;
		float3 expected;
	};
	const Case cases[] = {
	    {0, PATH_CAMERA, full},
	    {0x1000000, PATH_CAMERA, black},              /* camera exclude: camera rays only */
	    {0x1000000, PATH_REFLECT | PATH_DIFFUSE, full},
	    {0x4000000, PATH_REFLECT | PATH_GLOSSY, black}, /* glossy reflection */
	    {0x4000000, PATH_TRANSMIT | PATH_GLOSSY, full},
	    {0x8000000, PATH_REFLECT | PATH_DIFFUSE, black},
	    {0xF800000, PATH_VOLUME_SCATTER, black},
	};
	for (const Case& c : cases) {
		BackgroundRig rig(c.bits);
		EXPECT_EQ(rig.seen(c.flags), c.expected) << std::hex << c.bits << " " << c.flags;
	}
}

TEST(PtPathMissTest, BackgroundWeightOnlyWithMapAndWithoutSkipMis)
{
	BackgroundRig rig(0);
	rig.kg->data.integrator.pdf_background_res = 0;
	EXPECT_EQ(rig.seen(PATH_REFLECT | PATH_DIFFUSE), f3(3, 3, 3));
	/* A portal share of 1 with no portal: light pdf = lamp pick pdf / 4 pi. */
	rig.kg->data.integrator.pdf_background_res = 4;
	rig.kg->data.integrator.portal_pdf = 1.0f;
	rig.kg->data.integrator.pdf_lights = 4.0f * 3.14159265f;
	EXPECT_EQ(rig.seen(PATH_SKIP_MIS), f3(3, 3, 3));
	ShaderData ep;
	PathState s = fresh_state();
	s.ray_pdf = 1.0f;
	Ray ray;
	memset(&ray, 0, sizeof(ray));
	ray.D = f3(0, 0, 1);
	const float3 L = indirect_background(rig.kg.get(), &ep, &s, &ray);
	EXPECT_NEAR(L.x, 1.5f, 1e-5f);
}

// A bulb allowed nine bounces, then the background light allowed two: a ray
// that left the vertex of bounce b (the path's count is b + 1) sees the
// background only while b is within the background's own limit, weighted or
// not, as light sampling at that vertex draws it. (The background was seen
// at every bounce, its light weighed against samples never drawn.)
TEST(PtPathMissTest, BackgroundPastItsBounceLimitLightsNothing)
{
	BackgroundRig rig(0);
	std::vector<float4> light_data;
	const int records[2][2] = {{LIGHT_TYPE_POINT, 9}, {LIGHT_TYPE_BACKGROUND, 2}};
	for (const auto& r : records) {
		light_data.push_back(make_float4(__int_as_float(r[0]), 0, 0, 0));
		light_data.push_back(make_float4(__int_as_float((int)SHADERWORD_MIS), 0, 0, 0));
		light_data.push_back(make_float4(0, 0, 0, 0));
		light_data.push_back(make_float4(__int_as_float(1), 0, 0, 0));
		light_data.push_back(make_float4(__int_as_float(r[1]), 0, 0, 0));
	}
	kernel_tex_copy(rig.kg.get(), "__light_data", (uint64_t)(uintptr_t)light_data.data(), light_data.size(), 0, 0);
	rig.kg->data.integrator.num_all_lights = 2;
	/* A portal share of 1 with no portal: light pdf = lamp pick pdf / 4 pi. */
	rig.kg->data.integrator.pdf_background_res = 4;
	rig.kg->data.integrator.portal_pdf = 1.0f;
	rig.kg->data.integrator.pdf_lights = 4.0f * 3.14159265f;
	struct Case {
		int bounce;
		int flags;
		float seen;
	} cases[] = {{0, PATH_CAMERA, 1.5f}, {1, PATH_DIFFUSE | PATH_REFLECT, 1.5f}, {3, PATH_DIFFUSE | PATH_REFLECT, 1.5f},
	             {3, PATH_SKIP_MIS, 3.0f}, {4, PATH_DIFFUSE | PATH_REFLECT, 0.0f}, {4, PATH_SKIP_MIS, 0.0f},
	             {9, PATH_GLOSSY | PATH_REFLECT, 0.0f}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.bounce);
		ShaderData ep;
		PathState s = fresh_state();
		s.flag = c.flags;
		s.bounce = c.bounce;
		s.ray_pdf = 1.0f;
		Ray ray;
		memset(&ray, 0, sizeof(ray));
		ray.D = f3(0, 0, 1);
		const float3 L = indirect_background(rig.kg.get(), &ep, &s, &ray);
		EXPECT_NEAR(L.x, c.seen, 1e-5f);
		EXPECT_EQ(s.bounce, c.bounce);
	}
}

struct LampRig {
	Program program{1};
	std::unique_ptr<KernelGlobals> kg = make_globals();
	std::vector<uint> shader_flag = {0, 0};
	std::vector<float4> light_data;

	LampRig()
	{
		const int start = program.here();
		program.weight(1, 1, 1).node(SVM_CLOSURE_EMISSION, NONE).end();
		program.entry(0, start, start, start);
		program.bind(kg.get());
		kernel_tex_copy(kg.get(), "__shader_flag", (uint64_t)(uintptr_t)shader_flag.data(), shader_flag.size(), 0,
		                0);
	}

	void add(int type, uint word, float4 r0, float4 r1, float4 r2 = {}, float4 r3 = {}, int max_bounces = 0)
	{
		light_data.push_back(make_float4(__int_as_float(type), r0.y, r0.z, r0.w));
		light_data.push_back(make_float4(__int_as_float((int)word), r1.y, r1.z, r1.w));
		light_data.push_back(r2);
		light_data.push_back(r3);
		light_data.push_back(make_float4(__int_as_float(max_bounces), 0, 0, 0));
		kernel_tex_copy(kg.get(), "__light_data", (uint64_t)(uintptr_t)light_data.data(), light_data.size(), 0, 0);
		kg->data.integrator.num_all_lights = (int)light_data.size() / 5;
	}

	// weighted: against light sampling, for a bounce of pdf 1.
	bool find(float t, int flags, float3* emission, int bounce = 0, bool weighted = false)
	{
		ShaderData ep;
		PathState s = fresh_state();
		s.flag = weighted ? flags : flags | PATH_SKIP_MIS;
		s.ray_pdf = 1.0f;
		s.bounce = bounce;
		Ray ray;
		memset(&ray, 0, sizeof(ray));
		ray.D = f3(0, 0, 1);
		ray.t = t;
		return indirect_lamp_emission(kg.get(), &ep, &s, &ray, emission);
	}
};

TEST(PtPathLampTest, LampsFoundAlongRays)
{
	float3 e;
	{
		LampRig rig;
		EXPECT_FALSE(rig.find(FLT_MAX, PATH_DIFFUSE, &e)); /* no lamps */
		EXPECT_EQ(e, f3(0, 0, 0));
	}
	{
		/* A point lamp of radius 1 at z = 5, without and with the MIS bit. */
		LampRig rig;
		rig.add(LIGHT_TYPE_POINT, 0, make_float4(0, 0, 0, 5), make_float4(0, 1, 0.5f, 0));
		EXPECT_FALSE(rig.find(FLT_MAX, PATH_DIFFUSE, &e));
		LampRig mis;
		mis.add(LIGHT_TYPE_POINT, SHADERWORD_MIS, make_float4(0, 0, 0, 5), make_float4(0, 1, 0.5f, 0));
		EXPECT_TRUE(mis.find(FLT_MAX, PATH_DIFFUSE, &e));
		EXPECT_NEAR(e.x, 0.5f * 0.07957747f, 1e-6f);
		EXPECT_FALSE(mis.find(4.0f, PATH_DIFFUSE, &e)); /* the segment ends before the disk */
		LampRig excluded;
		excluded.add(LIGHT_TYPE_POINT, SHADERWORD_MIS | SHADERWORD_SKIP_DIFFUSE, make_float4(0, 0, 0, 5),
		             make_float4(0, 1, 0.5f, 0));
		EXPECT_FALSE(excluded.find(FLT_MAX, PATH_DIFFUSE | PATH_REFLECT, &e));
		EXPECT_TRUE(excluded.find(FLT_MAX, PATH_GLOSSY | PATH_REFLECT, &e));
	}
	{
		/* A distant lamp straight ahead: only rays that hit nothing. */
		LampRig rig;
		rig.add(LIGHT_TYPE_DISTANT, SHADERWORD_MIS, make_float4(0, 0, 0, -1), make_float4(0, 0.1f, 0.9f, 2.0f));
		EXPECT_TRUE(rig.find(FLT_MAX, PATH_DIFFUSE, &e));
		EXPECT_FALSE(rig.find(100.0f, PATH_DIFFUSE, &e));
	}
}

// Two bulbs on the ray, a near one allowed no bounce and a far one allowed
// two: a ray that left the vertex of bounce b (the path's count is b + 1)
// finds a bulb only while b is within the bulb's limit, as light sampling at
// that vertex draws it. (Every bulb was found past its limit, its light
// weighed against samples that were never drawn.)
TEST(PtPathLampTest, ALampPastItsBounceLimitIsNotFoundAlongRays)
{
	LampRig rig;
	rig.add(LIGHT_TYPE_POINT, SHADERWORD_MIS, make_float4(0, 0, 0, 5), make_float4(0, 1, 0.5f, 0), {}, {}, 0);
	rig.add(LIGHT_TYPE_POINT, SHADERWORD_MIS, make_float4(0, 0, 0, 8), make_float4(0, 1, 0.25f, 0), {}, {}, 2);
	const float near = 0.5f * 0.07957747f, far = 0.25f * 0.07957747f;
	struct Case {
		int bounce;
		bool found;
		float emission;
	} cases[] = {{1, true, near + far}, {2, true, far}, {3, true, far}, {4, false, 0.0f}, {9, false, 0.0f}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.bounce);
		float3 e;
		EXPECT_EQ(rig.find(FLT_MAX, PATH_DIFFUSE | PATH_REFLECT, &e, c.bounce), c.found);
		EXPECT_NEAR(e.x, c.emission, 1e-6f);
	}
}

// A bulb at a position of no finite number, and a sun or a panel turned to
// a direction of no finite number, give no light along a ray, weighed
// against light sampling or not, while the good bulb on the same ray gives
// its own. (The bulb was met everywhere, and the sun's weight was NaN: the
// ray's emission became no number and the film dropped the whole sample, so
// a scene with such a lamp rendered black. The panel was met from both
// sides.)
TEST(PtPathLampTest, ALampPlacedByNoNumberGivesNothingAlongRays)
{
	for (bool weighted : {false, true})
		for (float bad : {NAN, INFINITY, -INFINITY}) {
			SCOPED_TRACE(testing::Message() << (weighted ? "weighted, " : "unweighted, ") << bad);
			LampRig alone, rig;
			alone.add(LIGHT_TYPE_POINT, SHADERWORD_MIS, make_float4(0, 0, 0, 8), make_float4(0, 1, 0.25f, 0));
			rig.add(LIGHT_TYPE_POINT, SHADERWORD_MIS, make_float4(0, bad, 0, 5), make_float4(0, 1, 0.5f, 0));
			rig.add(LIGHT_TYPE_DISTANT, SHADERWORD_MIS, make_float4(0, 0, bad, -1), make_float4(0, 0.1f, 0.9f, 2.0f));
			rig.add(LIGHT_TYPE_AREA, SHADERWORD_MIS, make_float4(0, 0, 0, 3), make_float4(0, 2, 0, 0),
			        make_float4(0.25f, 0, 2, 0), make_float4(0, 0, bad, -1));
			rig.add(LIGHT_TYPE_POINT, SHADERWORD_MIS, make_float4(0, 0, 0, 8), make_float4(0, 1, 0.25f, 0));
			float3 expected, e;
			ASSERT_TRUE(alone.find(FLT_MAX, PATH_DIFFUSE | PATH_REFLECT, &expected, 1, weighted));
			EXPECT_GT(expected.x, 0.0f);
			EXPECT_TRUE(rig.find(FLT_MAX, PATH_DIFFUSE | PATH_REFLECT, &e, 1, weighted));
			EXPECT_NEAR(e.x, expected.x, 1e-6f);
			EXPECT_NEAR(e.z, expected.z, 1e-6f);
		}
}

/* Surface bounce */

TEST(PtPathBounceTest, DiffuseBounceSetsUpTheNextRay)
{
	auto kg = make_globals();
	kg->data.integrator.sampling_pattern = SAMPLING_PATTERN_CMJ;
	ShaderData sd = flat_point(f3(0.5f, 2.0f, 0));
	sd.flags = POINT_BSDF | POINT_BSDF_EVAL;
	sd.hit_distance = 3.0f;
	ShaderClosure d = lobe(KIND_DIFFUSE);
	d.colour_weight = f3(0.5f, 0.5f, 0.5f);
	add_closure(&sd, d);
	PathState s = fresh_state();
	s.flag = 0x801;
	s.rng_offset = 8;
	PathRadiance L;
	path_radiance_init(&L, 0);
	float3 T = f3(1, 1, 1);
	Ray ray;
	memset(&ray, 0, sizeof(ray));
	ray.t = 10.0f;
	uint rng = 3;
	ASSERT_TRUE(kernel_path_surface_bounce(kg.get(), &rng, &sd, &T, &s, &L, &ray));
	EXPECT_NEAR(T.x, 0.5f, 1e-5f); /* cosine sampling: value / pdf is the albedo */
	EXPECT_EQ(s.flag, 0x100A);
	EXPECT_EQ(s.rng_offset, 20);
	EXPECT_GT(ray.D.z, 0.0f);
	EXPECT_EQ(ray.t, FLT_MAX);
	EXPECT_EQ(ray.P.x, 0.5f);
	EXPECT_EQ(ray.P.z, 1e-5f);
	EXPECT_EQ(s.ray_pdf, s.min_ray_pdf);
}

TEST(PtPathBounceTest, PickUsesBsdfClosuresOnlyAndTransparentKeepsLength)
{
	auto kg = make_globals();
	ShaderData sd = flat_point();
	sd.flags = POINT_BSDF;
	sd.hit_distance = 3.0f;
	add_closure(&sd, lobe(KIND_SUBSURFACE_CUBIC), 5.0f);
	add_closure(&sd, lobe(KIND_TRANSPARENT), 1.0f);
	sd.closure_pick_rand = 0.9f;
	PathState s = fresh_state();
	s.flag = PATH_CAMERA;
	PathRadiance L;
	path_radiance_init(&L, 1);
	float3 T = f3(1, 1, 1);
	Ray ray;
	memset(&ray, 0, sizeof(ray));
	ray.t = 10.0f;
	uint rng = 3;
	ASSERT_TRUE(kernel_path_surface_bounce(kg.get(), &rng, &sd, &T, &s, &L, &ray));
	EXPECT_EQ(s.bounce, 0);
	EXPECT_EQ(s.transparent_bounce, 1);
	EXPECT_EQ(ray.t, 7.0f); /* ends where the ray before the surface ended */
	EXPECT_EQ(ray.P.z, -1e-5f);
	EXPECT_EQ(T, f3(1, 1, 1));

	/* All pick weights zero: no closure can be picked. */
	ShaderData none = flat_point();
	none.flags = POINT_BSDF;
	add_closure(&none, lobe(KIND_DIFFUSE), 0.0f);
	add_closure(&none, lobe(KIND_DIFFUSE), 0.0f);
	none.closure_pick_rand = 0.5f;
	PathState before = fresh_state();
	PathState st = before;
	EXPECT_FALSE(kernel_path_surface_bounce(kg.get(), &rng, &none, &T, &st, &L, &ray));
	EXPECT_EQ(memcmp(&st, &before, sizeof(st)), 0);
}

TEST(PtPathBounceTest, VolumeOnlySurfacePassesTheRayThrough)
{
	auto kg = make_globals();
	ShaderData sd = flat_point(f3(0, 0, 2.0f));
	sd.flags = POINT_VOLUME_ONLY;
	sd.hit_distance = 3.0f;
	PathState s = fresh_state();
	s.flag = PATH_CAMERA;
	s.rng_offset = 8;
	Ray ray;
	memset(&ray, 0, sizeof(ray));
	ray.D = f3(0, 0, -1);
	ray.dD.dx = f3(0.5f, 0, 0);
	ray.t = 10.0f;
	kernel_path_volume_only_pass(kg.get(), &sd, &s, &ray);
	EXPECT_EQ(s.bounce, 0);
	EXPECT_EQ(s.transparent_bounce, 1);
	EXPECT_EQ(s.rng_offset, 8); /* no new random dimensions */
	EXPECT_EQ(s.flag, PATH_CAMERA | PATH_TRANSPARENT | PATH_SKIP_MIS);
	EXPECT_EQ(ray.t, 7.0f);
	EXPECT_EQ(ray.D, f3(0, 0, -1));
	EXPECT_EQ(ray.dD.dx, f3(0.5f, 0, 0));
	EXPECT_LT(ray.P.z, 2.0f); /* below the surface, 32 units in the last place */
	/* Past the first bounce the ray becomes unbounded. */
	s.bounce = 1;
	kernel_path_volume_only_pass(kg.get(), &sd, &s, &ray);
	EXPECT_EQ(ray.t, FLT_MAX);
}

/* Volume bounce */

TEST(PtPathVolumeBounceTest, PhasePickSampleAndState)
{
	auto kg = make_globals();
	kg->data.integrator.sampling_pattern = SAMPLING_PATTERN_LCG;
	struct Case {
		float pick;
		int expected; /* closure whose g was used, -1: fails */
	};
	/* Two phase closures of weights 1 and 3 and different g. */
	const Case cases[] = {{0.2f, 0}, {0.5f, 1}};
	for (const Case& c : cases) {
		ShaderData sd = flat_point();
		sd.view_dir = f3(0, 0, -1); /* travelling along +z */
		add_closure(&sd, lobe(KIND_VOLUME_SCATTER, 0.9f), 1.0f);
		add_closure(&sd, lobe(KIND_VOLUME_SCATTER, -0.9f), 3.0f);
		sd.closure_pick_rand = c.pick;
		PathState s = fresh_state();
		s.flag = 0x80F | 0x180 | 0x1000;
		PathRadiance L;
		path_radiance_init(&L, 1);
		float3 T = f3(1, 1, 1);
		Ray ray;
		memset(&ray, 0, sizeof(ray));
		ray.time = 0.25f;
		uint rng = 12345;
		ASSERT_TRUE(kernel_path_volume_bounce(kg.get(), &rng, &sd, &T, &s, &L, &ray));
		/* Strong forward or backward scattering shows which closure ran. */
		if (c.expected == 0) EXPECT_GT(ray.D.z, -0.5f);
		else EXPECT_LT(ray.D.z, 0.5f);
		EXPECT_EQ(s.flag, 0x400 | 0x180 | 0x1000);
		EXPECT_EQ(s.volume_bounce, 1);
		EXPECT_EQ(s.bounce, 1);
		EXPECT_EQ(ray.t, FLT_MAX);
		EXPECT_EQ(ray.time, 0.25f);
		EXPECT_NEAR(T.x, 1.0f, 1e-5f);
		EXPECT_EQ(L.direct_throughput, T);
		EXPECT_EQ(L.path_glossy, f3(0, 0, 0));
	}
	/* No phase closure: false, nothing changed. */
	ShaderData sd = flat_point();
	add_closure(&sd, lobe(KIND_DIFFUSE));
	add_closure(&sd, lobe(KIND_DIFFUSE));
	PathState s = fresh_state();
	PathRadiance L;
	path_radiance_init(&L, 0);
	float3 T = f3(1, 1, 1);
	Ray ray;
	memset(&ray, 0, sizeof(ray));
	uint rng = 1;
	EXPECT_FALSE(kernel_path_volume_bounce(kg.get(), &rng, &sd, &T, &s, &L, &ray));
	EXPECT_EQ(s.bounce, 0);
}

TEST(PtPathVolumeBounceTest, HenyeyGreensteinWorkedValue)
{
	/* g 0.5 and u 0.5: k = 0.75, cos = 0.6875 about the travel direction. */
	auto kg = make_globals();
	kg->data.integrator.sampling_pattern = SAMPLING_PATTERN_LCG;
	uint rng = 0;
	/* Find a state whose first step gives u = 0.5 exactly. */
	rng = (uint)((0x80000000u - 12345u) * 4005161829u); /* inverse of the multiplier */
	ShaderData sd = flat_point();
	sd.view_dir = f3(0, 0, -1);
	add_closure(&sd, lobe(KIND_VOLUME_SCATTER, 0.5f));
	PathState s = fresh_state();
	PathRadiance L;
	path_radiance_init(&L, 0);
	float3 T = f3(1, 1, 1);
	Ray ray;
	memset(&ray, 0, sizeof(ray));
	uint probe = rng;
	ASSERT_EQ(lcg_step_float(&probe), 0.5f);
	ASSERT_TRUE(kernel_path_volume_bounce(kg.get(), &rng, &sd, &T, &s, &L, &ray));
	EXPECT_NEAR(ray.D.z, 0.6875f, 1e-5f);
}

/* Ambient occlusion */

TEST(PtPathAoTest, ZeroDistanceAddsUnshadowedContributionAndDrawsTwice)
{
	auto kg = make_globals();
	kg->data.integrator.sampling_pattern = SAMPLING_PATTERN_LCG;
	kg->data.background.ao_factor = 0.5f;
	kg->data.background.ao_distance = 0.0f;
	ShaderData sd = flat_point();
	ShaderClosure d = lobe(KIND_DIFFUSE);
	d.colour_weight = f3(1, 0.5f, 0.25f);
	add_closure(&sd, d);
	ShaderData ep;
	PathState s = fresh_state();
	PathRadiance L;
	path_radiance_init(&L, 0);
	uint rng = 9;
	uint expected = 9;
	lcg_step_uint(&expected);
	lcg_step_uint(&expected);
	kernel_path_ao(kg.get(), &sd, &ep, &L, &s, &rng, f3(2, 2, 2));
	EXPECT_EQ(rng, expected);
	EXPECT_EQ(L.emission, f3(1, 0.5f, 0.25f));

	/* Light passes at bounce 0: direct diffuse and the AO pass by alpha. */
	PathRadiance P;
	path_radiance_init(&P, 1);
	kernel_path_ao(kg.get(), &sd, &ep, &P, &s, &rng, f3(1, 1, 1));
	EXPECT_EQ(P.direct_diffuse, f3(0.5f, 0.25f, 0.125f));
	EXPECT_EQ(P.ao, f3(1, 1, 1));
	/* A volume-only point is fully transparent: nothing in the AO pass. */
	sd.flags = POINT_VOLUME_ONLY;
	PathRadiance V;
	path_radiance_init(&V, 1);
	kernel_path_ao(kg.get(), &sd, &ep, &V, &s, &rng, f3(1, 1, 1));
	EXPECT_EQ(V.ao, f3(0, 0, 0));
}

}  // namespace
}  // namespace zav
