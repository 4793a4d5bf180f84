// Path radiance accumulation, the end-of-sample fold with its clamp and
// NaN guard, the pass writes, and the film conversion for display.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "KernelFixture.h"
#include "kernel/kernel_film.h"
#include "kernel/kernel_passes.h"
#include "device/device.h"
#include "scene/film.h"
#include "scene/scene.h"

namespace zav {
namespace {

using testing_kernel::make_globals;

// Each kernel test follows one pattern: make_globals gives a fresh set of kernel constants, the
// test sets the film, integrator or camera values it needs, and a small float buffer stands in for
// the film. Samples run in order from 0, because sample 0 stores into the buffer and later ones
// add to it, so expected totals are per-sample values times the sample count. The first tests
// drive PathRadiance directly, the middle ones go through the pass writers, and the last read a
// summed buffer back as bytes or halves. The layout test takes its pass offsets from a real Film
// instead of setting them by hand.
float3 f3(float x, float y, float z)
{
	return make_float3(x, y, z);
}

// Compares within the few-ulp tolerance of EXPECT_FLOAT_EQ, so a NaN channel fails. A mismatch is
// reported on the lines of this helper, so callers that loop add a SCOPED_TRACE to say which case
// it was.
void expect_f3(float3 v, float x, float y, float z)
{
	EXPECT_FLOAT_EQ(v.x, x);
	EXPECT_FLOAT_EQ(v.y, y);
	EXPECT_FLOAT_EQ(v.z, z);
}

// Builds an evaluation in either of its two forms. With split set, each lobe class has its own
// part; without it, diffuse_part carries the whole value and the glossy argument is dropped, so
// pass glossy only together with split = 1.
BsdfEval eval_of(int split, float3 diffuse, float3 glossy = f3(0, 0, 0))
{
	BsdfEval e;
	bsdf_eval_init(&e, split, f3(0, 0, 0));
	if (split) {
		e.diffuse_part = diffuse;
		e.glossy_part = glossy;
	}
	else {
		e.diffuse_part = diffuse;
	}
	return e;
}

/* Accumulation rules by bounce */

TEST(PathRadianceTest, EmissionAndBackgroundGoByBounce)
{
	struct Case {
		int bounce;
		bool background;
		int field; /* 0 emission, 1 background, 2 direct emission, 3 indirect */
	};
	// One row per rule: bounce 0 keeps emission and background apart, bounce 1 puts both in
	// direct_emission, and from bounce 2 both go to indirect. Rows 0, 1 and 2 for emission are
	// mirrored by the background rows 0, 1 and 3.
	const Case cases[] = {{0, false, 0}, {1, false, 2}, {2, false, 3}, {5, false, 3},
	                      {0, true, 1},  {1, true, 2},  {3, true, 3}};
	for (const Case& c : cases) {
		PathRadiance L;
		path_radiance_init(&L, 1);
		if (c.background) path_radiance_accum_background(&L, f3(0.5f, 0.5f, 0.5f), f3(2, 4, 6), c.bounce);
		else path_radiance_accum_emission(&L, f3(0.5f, 0.5f, 0.5f), f3(2, 4, 6), c.bounce);
		// The order must match the numbering of Case::field. The three other fields are checked
		// for zero as well, so a contribution counted in two places fails.
		const float3* fields[] = {&L.emission, &L.background, &L.direct_emission, &L.indirect};
		for (int f = 0; f < 4; f++) {
			SCOPED_TRACE(::testing::Message() << "bounce " << c.bounce << " field " << f);
			if (f == c.field) expect_f3(*fields[f], 1, 2, 3);
			else expect_f3(*fields[f], 0, 0, 0);
		}
	}
	/* Without light passes everything is emission. */
	PathRadiance L;
	path_radiance_init(&L, 0);
	// The two calls use different bounces, 0 and 4, and still meet in one field: (1, 2, 3) + (1,
	// 1, 1) = (2, 3, 4).
	path_radiance_accum_background(&L, f3(1, 1, 1), f3(1, 2, 3), 0);
	path_radiance_accum_emission(&L, f3(1, 1, 1), f3(1, 1, 1), 4);
	expect_f3(L.emission, 2, 3, 4);
}

TEST(PathRadianceTest, DirectLightSplitsByClassAtFirstHitAndSumsLater)
{
	PathRadiance L;
	path_radiance_init(&L, 1);
	const BsdfEval e = eval_of(1, f3(1, 2, 3), f3(4, 4, 4));
	// At bounce 0 each class gets throughput x part x shadow: diffuse (1, 2, 3) x 0.5 = (0.5, 1,
	// 1.5) and glossy 4 x 0.5 = 2.
	path_radiance_accum_light(&L, f3(1, 1, 1), &e, f3(0.5f, 0.5f, 0.5f), 1.0f, 0, true);
	expect_f3(L.direct_diffuse, 0.5f, 1, 1.5f);
	expect_f3(L.direct_glossy, 2, 2, 2);
	// Shadow has four components, so the check folds its x into a vector of ones or zeros that
	// expect_f3 can compare; it passes only when x is exactly 0.5.
	expect_f3(L.shadow.x == 0.5f ? f3(1, 1, 1) : f3(0, 0, 0), 1, 1, 1);
	// Past the first hit the classes are no longer kept apart: 2 x (1 + 4, 2 + 4, 3 + 4) = (10,
	// 12, 14) goes into indirect as one sum.
	path_radiance_accum_light(&L, f3(2, 2, 2), &e, f3(1, 1, 1), 1.0f, 1, false);
	expect_f3(L.indirect, 10, 12, 14);

	PathRadiance plain;
	path_radiance_init(&plain, 0);
	const BsdfEval d = eval_of(0, f3(1, 2, 3));
	// Without light passes the bounce does not matter and the light lands in emission: 2 x (1, 2,
	// 3) x (0.5, 1, 1) = (1, 4, 6).
	path_radiance_accum_light(&plain, f3(2, 2, 2), &d, f3(0.5f, 1, 1), 1.0f, 3, true);
	expect_f3(plain.emission, 1, 4, 6);
}

TEST(PathRadianceTest, BsdfBounceKeepsPathThroughputsAtFirstBounce)
{
	PathRadiance L;
	path_radiance_init(&L, 1);
	float3 T = f3(1, 1, 1);
	const BsdfEval e = eval_of(1, f3(0.2f, 0.2f, 0.2f), f3(0.3f, 0.3f, 0.3f));
	// Each part is divided by the pdf of 0.5, giving 0.2 / 0.5 = 0.4 and 0.3 / 0.5 = 0.6. The
	// throughput becomes their sum, 1, and direct_throughput holds the same total so that the fold
	// can later work out each class's share.
	path_radiance_bsdf_bounce(&L, &T, &e, 0.5f, 0, LOBE_REFLECT | LOBE_DIFFUSE);
	expect_f3(L.path_diffuse, 0.4f, 0.4f, 0.4f);
	expect_f3(L.path_glossy, 0.6f, 0.6f, 0.6f);
	expect_f3(T, 1, 1, 1);
	expect_f3(L.direct_throughput, 1, 1, 1);

	/* A transparent bounce at the first hit keeps no class. */
	PathRadiance L2;
	path_radiance_init(&L2, 1);
	float3 T2 = f3(1, 1, 1);
	BsdfEval t = eval_of(1, f3(0, 0, 0));
	t.transparent_part = f3(0.5f, 0.5f, 0.5f);
	// The throughput still takes the transparent part, 0.5 / 1, but direct_throughput stays zero,
	// as no class has been chosen for the path yet.
	path_radiance_bsdf_bounce(&L2, &T2, &t, 1.0f, 0, LOBE_TRANSPARENT);
	expect_f3(T2, 0.5f, 0.5f, 0.5f);
	expect_f3(L2.direct_throughput, 0, 0, 0);

	PathRadiance plain;
	path_radiance_init(&plain, 0);
	float3 T3 = f3(1, 2, 3);
	const BsdfEval d = eval_of(0, f3(0.5f, 0.5f, 0.5f));
	// Without light passes the bounce only scales the throughput, here by 0.5 / 0.25 = 2.
	path_radiance_bsdf_bounce(&plain, &T3, &d, 0.25f, 0, LOBE_REFLECT);
	expect_f3(T3, 2, 4, 6);
}

/* The fold: clamp and NaN guard */

TEST(PathRadianceTest, DirectClampHalvesDirectSumAndLeavesIndirect)
{
	auto kg = make_globals();
	// The limit is compared with the sum over the three channels, not with each one. Direct light
	// of (2, 2, 2) sums to 6, twice the limit of 3, so it is scaled by 0.5.
	kg->data.integrator.sample_clamp_direct = 3.0f; /* setting 1, three channels */
	kg->data.integrator.sample_clamp_indirect = 1e30f;
	PathRadiance L;
	path_radiance_init(&L, 1);
	L.direct_diffuse = f3(2, 2, 2);
	L.indirect_glossy = f3(1, 1, 1);
	// The fold changes L in place as well as returning the total: the passes must show the same
	// clamped light as the combined result, here 1 direct + 1 indirect = 2 per channel.
	const float3 sum = path_radiance_clamp_and_sum(kg.get(), &L);
	expect_f3(L.direct_diffuse, 1, 1, 1);
	expect_f3(L.indirect_glossy, 1, 1, 1);
	expect_f3(sum, 2, 2, 2);
}

TEST(PathRadianceTest, TransparentFilmKeepsBackgroundOutOfClampedSum)
{
	auto kg = make_globals();
	kg->data.integrator.sample_clamp_direct = 3.0f;
	kg->data.integrator.sample_clamp_indirect = 3.0f;
	// Both rounds return the same sum, so only L.background tells them apart. Opaque: emission and
	// background make 3 per channel, 9 in all, and the factor 3 / 9 turns the background's 2 into
	// 2 / 3. Transparent: the emission alone sums to 3, which is not over the limit, and the
	// background is left at 2.
	for (int transparent = 0; transparent < 2; transparent++) {
		kg->data.background.transparent = transparent;
		PathRadiance L;
		path_radiance_init(&L, 1);
		L.background = f3(2, 2, 2);
		L.emission = f3(1, 1, 1);
		const float3 sum = path_radiance_clamp_and_sum(kg.get(), &L);
		if (transparent) expect_f3(sum, 1, 1, 1);
		else expect_f3(sum, 1, 1, 1); /* 9 clamped to 3 */
		if (transparent) expect_f3(L.background, 2, 2, 2);
		else expect_f3(L.background, 2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f);
	}
}

TEST(PathRadianceTest, DirectEmissionIsSplitByPathClass)
{
	auto kg = make_globals();
	kg->data.integrator.sample_clamp_direct = 1e30f;
	kg->data.integrator.sample_clamp_indirect = 1e30f;
	PathRadiance L;
	path_radiance_init(&L, 1);
	// Shares are path_diffuse and path_glossy divided by this value, 0.25 and 0.75 in red and
	// green. Blue is zero on purpose: a channel with no throughput must give 0, not the NaN of 0 /
	// 0.
	L.direct_throughput = f3(1, 1, 0);
	L.path_diffuse = f3(0.25f, 0.25f, 0);
	L.path_glossy = f3(0.75f, 0.75f, 0);
	L.direct_emission = f3(4, 4, 4);
	L.indirect = f3(8, 8, 8);
	// Direct emission of 4 splits into 4 x 0.25 = 1 and 4 x 0.75 = 3, and indirect light of 8 into
	// 2 and 6. The light in blue has no class to go to and does not appear in any of them.
	path_radiance_clamp_and_sum(kg.get(), &L);
	expect_f3(L.direct_diffuse, 1, 1, 0);
	expect_f3(L.direct_glossy, 3, 3, 0);
	expect_f3(L.indirect_diffuse, 2, 2, 0);
	expect_f3(L.indirect_glossy, 6, 6, 0);
}

TEST(PathRadianceTest, NonFiniteSampleAddsNoColour)
{
	auto kg = make_globals();
	kg->data.integrator.sample_clamp_direct = 1e30f;
	kg->data.integrator.sample_clamp_indirect = 1e30f;
	kg->data.film.pass_stride = 4;
	const float nan = std::numeric_limits<float>::quiet_NaN();
	for (int light : {0, 1}) {
		PathRadiance L;
		path_radiance_init(&L, light);
		// One bad channel is enough to drop the colour of the whole sample: green is finite here,
		// yet the buffer's green must not change.
		L.emission = f3(nan, 1, 1);
		if (light) L.direct_diffuse = f3(std::numeric_limits<float>::infinity(), 0, 0);
		float buffer[4] = {1, 1, 1, 1};
		// Sample index 1 makes the write add to the ones already in the buffer. At index 0 it
		// would store over them, and a dropped colour could not be told from a written zero.
		kernel_write_result(kg.get(), buffer, 1, &L, 0.5f);
		EXPECT_FLOAT_EQ(buffer[0], 1.0f);
		EXPECT_FLOAT_EQ(buffer[1], 1.0f);
		EXPECT_FLOAT_EQ(buffer[3], 1.5f); /* alpha is still written */
		// The fold zeroes the class fields too, so an infinite sample cannot reach the light
		// passes while the combined pass stays finite.
		if (light) expect_f3(L.direct_diffuse, 0, 0, 0);
	}
}

/* Pass writes */

TEST(KernelPassesTest, ResultIsStoredAtSampleZeroAndAddedAfter)
{
	auto kg = make_globals();
	kg->data.film.pass_stride = 4;
	// The nines stand for leftovers of an earlier render. If sample 0 added instead of storing,
	// red would end at 12, not 3.
	float buffer[4] = {9, 9, 9, 9};
	for (int sample = 0; sample < 3; sample++) {
		// Each sample starts from a fresh radiance, since the fold inside the write may rewrite
		// the fields of the one it is given.
		PathRadiance L;
		path_radiance_init(&L, 0);
		L.emission = f3(1, 2, 3);
		kernel_write_result(kg.get(), buffer, sample, &L, 1.0f);
	}
	EXPECT_FLOAT_EQ(buffer[0], 3);
	EXPECT_FLOAT_EQ(buffer[1], 6);
	EXPECT_FLOAT_EQ(buffer[2], 9);
	EXPECT_FLOAT_EQ(buffer[3], 3);
}

TEST(KernelPassesTest, LightPassesAndShadowScaleAreWrittenWhenPresent)
{
	auto kg = make_globals();
	FilmConstants& f = kg->data.film;
	// The layout set by hand: combined in floats 0 to 3, diffuse direct in 4 to 6, shadow in 7 to
	// 10 with its scale last, and mist in 11, which makes the stride 12.
	f.pass_flag = PASS_COMBINED | PASS_DIFFUSE_DIRECT | PASS_SHADOW | PASS_MIST;
	f.pass_diffuse_direct = 4;
	f.pass_shadow = 7;
	f.pass_mist = 11;
	f.pass_shadow_scale = 0.25f;
	f.pass_stride = 12;
	kg->data.integrator.sample_clamp_direct = 1e30f;
	kg->data.integrator.sample_clamp_indirect = 1e30f;
	std::vector<float> buffer(12, 7.0f);
	for (int sample = 0; sample < 2; sample++) {
		PathRadiance L;
		path_radiance_init(&L, 1);
		L.direct_diffuse = f3(1, 1, 1);
		L.shadow = make_float4(0.5f, 0.5f, 0.5f, 0);
		L.mist = 0.25f;
		kernel_write_result(kg.get(), buffer.data(), sample, &L, 1.0f);
	}
	EXPECT_FLOAT_EQ(buffer[4], 2.0f);
	EXPECT_FLOAT_EQ(buffer[7], 1.0f);
	EXPECT_FLOAT_EQ(buffer[10], 0.5f); /* the scale once per sample */
	// Mist is written as one minus the gathered value: (1 - 0.25) x 2 samples = 1.5.
	EXPECT_FLOAT_EQ(buffer[11], 1.5f);
	EXPECT_FLOAT_EQ(buffer[0], 2.0f);
}

TEST(KernelPassesTest, DepthIdsOnlyAtSampleZeroNormalEverySample)
{
	auto kg = make_globals();
	FilmConstants& f = kg->data.film;
	f.pass_flag = PASS_COMBINED | PASS_DEPTH | PASS_NORMAL | PASS_MATERIAL_ID;
	f.pass_depth = 4;
	f.pass_normal = 5;
	f.pass_material_id = 8;
	kg->data.cam.camera_to_world.x = make_float4(1, 0, 0, 0);
	kg->data.cam.camera_to_world.y = make_float4(0, 1, 0, 0);
	kg->data.cam.camera_to_world.z = make_float4(0, 0, 1, 0);
	// Only entry 3 is non-zero, so finding 7 in the material pass shows that shader word 1 led to
	// that entry and no other.
	std::vector<uint> shader_flag = {0, 0, 0, 7};
	kernel_tex_copy(kg.get(), "__shader_flag", (uint64_t)(uintptr_t)shader_flag.data(), shader_flag.size(), 0, 0);
	std::vector<float> buffer(9, 0.0f);
	ShaderData sd;
	memset(&sd, 0, sizeof(sd));
	sd.object_index = -1;
	sd.shader_word = 1;
	sd.shading_normal = f3(0, 0, 1);
	for (int sample = 0; sample < 2; sample++) {
		// The position moves between samples so that depth can tell them apart. Sample 0 lies
		// sqrt(9 + 16) = 5 from the origin, sample 1 about 5.66; the final 5 shows that sample 1
		// neither added to nor replaced it.
		sd.position = f3(0, 3.0f + sample, 4);
		// The done flag lives in the path state, so the state is cleared once per sample. Kept
		// across samples, it would block the normal of sample 1 and leave 1 in the buffer instead
		// of 2.
		PathState state;
		memset(&state, 0, sizeof(state));
		PathRadiance L;
		path_radiance_init(&L, 0);
		kernel_write_data_passes(kg.get(), buffer.data(), &L, &sd, sample, &state, f3(1, 1, 1));
		EXPECT_TRUE(state.flag & PATH_SINGLE_PASS_DONE);
		/* A second hit of the same sample writes nothing. */
		kernel_write_data_passes(kg.get(), buffer.data(), &L, &sd, sample, &state, f3(1, 1, 1));
	}
	EXPECT_FLOAT_EQ(buffer[4], 5.0f);
	EXPECT_FLOAT_EQ(buffer[7], 2.0f);
	EXPECT_FLOAT_EQ(buffer[8], 7.0f);
}

TEST(KernelPassesTest, MotionPassFromCameraMotionTransforms)
{
	auto kg = make_globals();
	FilmConstants& f = kg->data.film;
	f.pass_flag = PASS_COMBINED | PASS_MOTION | PASS_MOTION_WEIGHT;
	f.pass_motion = 4;
	f.pass_motion_weight = 8;
	CameraConstants& cam = kg->data.cam;
	cam.type = CAMERA_PERSPECTIVE;
	// With an identity here, raster coordinates equal world ones, and the motion values can be
	// read straight off the two translations below.
	cam.world_to_raster = transform_identity();
	cam.motion.pre = transform_translate(1, 0, 0);
	// The point (5, 6) comes from (6, 6) in the previous frame and goes to (3, 9) in the next. Per
	// sample that gives previous - centre = (1, 0) and centre - next = (2, -3), each doubled by
	// the two samples.
	cam.motion.post = transform_translate(-2, 3, 0);
	std::vector<float> buffer(9, 0.0f);
	ShaderData sd;
	memset(&sd, 0, sizeof(sd));
	sd.object_index = -1;
	sd.position = f3(5, 6, 1);
	for (int sample = 0; sample < 2; sample++) {
		PathState state;
		memset(&state, 0, sizeof(state));
		PathRadiance L;
		path_radiance_init(&L, 0);
		kernel_write_data_passes(kg.get(), buffer.data(), &L, &sd, sample, &state, f3(1, 1, 1));
	}
	EXPECT_FLOAT_EQ(buffer[4], 2.0f);  /* (previous - centre).x twice */
	EXPECT_FLOAT_EQ(buffer[5], 0.0f);
	EXPECT_FLOAT_EQ(buffer[6], 4.0f);  /* (centre - next).x */
	EXPECT_FLOAT_EQ(buffer[7], -6.0f);
	EXPECT_FLOAT_EQ(buffer[8], 2.0f);  /* weight once per sample */
}

// Every pass the kernel can write, each asked for twice and in an order of
// no rule, laid out by the film: each light pass lands in its own floats
// (its value twice over after two samples), no pass writes into another's
// and the floats the kernel leaves alone keep what they held.
TEST(KernelPassesTest, EveryLightPassOfTheFilmsLayoutLandsInItsOwnFloats)
{
	std::unique_ptr<Scene> scene(new Scene(SceneParams(), DeviceInfo()));
	Film& film = *scene->film;
	const PassType asked[] = {PASS_LIGHT,           PASS_SHADOW,           PASS_DEPTH,
	                          PASS_DIFFUSE_DIRECT,  PASS_MIST,             PASS_EMISSION,
	                          PASS_BACKGROUND,      PASS_AO,               PASS_DIFFUSE_INDIRECT,
	                          PASS_GLOSSY_INDIRECT, PASS_TRANSMISSION_INDIRECT, PASS_GLOSSY_DIRECT,
	                          PASS_TRANSMISSION_DIRECT, PASS_SUBSURFACE_DIRECT, PASS_SUBSURFACE_INDIRECT,
	                          PASS_DIFFUSE_COLOR,   PASS_GLOSSY_COLOR,     PASS_TRANSMISSION_COLOR,
	                          PASS_SUBSURFACE_COLOR};
	// The second round asks again for passes already in the list. A repeat must not make two
	// passes overlap or move the offsets away from the floats the kernel writes.
	for (int round = 0; round < 2; round++)
		for (PassType type : asked) Pass::add(type, film.passes);
	// No device is passed: the test needs only the film constants that the update leaves in the
	// scene's dscene.data, copied into the kernel's globals below.
	film.device_update(nullptr, &scene->dscene, scene.get());

	auto kg = make_globals();
	kg->data.film = scene->dscene.data.film;
	// With limits this high nothing is scaled, so each class reaches its pass with exactly the
	// value given to it.
	kg->data.integrator.sample_clamp_direct = FLT_MAX;
	kg->data.integrator.sample_clamp_indirect = FLT_MAX;
	const FilmConstants& f = kg->data.film;
	ASSERT_EQ(f.use_light_pass, 1);

	struct Written {
		const char* name;
		int offset;
		int floats;
		float per_sample; /* each of the pass's floats, per sample */
	};
	// The first fifteen rows must keep the order of the classes array below, which hands out 1, 2,
	// 3 and so on by position. Mist gets 17 and is written as 1 - 17 = -16.
	const Written written[] = {
	    {"diffuse direct", f.pass_diffuse_direct, 3, 1},
	    {"glossy direct", f.pass_glossy_direct, 3, 2},
	    {"transmission direct", f.pass_transmission_direct, 3, 3},
	    {"subsurface direct", f.pass_subsurface_direct, 3, 4},
	    {"diffuse indirect", f.pass_diffuse_indirect, 3, 5},
	    {"glossy indirect", f.pass_glossy_indirect, 3, 6},
	    {"transmission indirect", f.pass_transmission_indirect, 3, 7},
	    {"subsurface indirect", f.pass_subsurface_indirect, 3, 8},
	    {"emission", f.pass_emission, 3, 9},
	    {"background", f.pass_background, 3, 10},
	    {"ao", f.pass_ao, 3, 11},
	    {"diffuse colour", f.pass_diffuse_color, 3, 12},
	    {"glossy colour", f.pass_glossy_color, 3, 13},
	    {"transmission colour", f.pass_transmission_color, 3, 14},
	    {"subsurface colour", f.pass_subsurface_color, 3, 15},
	    {"shadow", f.pass_shadow, 3, 16},
	    {"mist", f.pass_mist, 1, 1.0f - 17.0f},
	};

	// No pass adds up to this value after two samples, so finding it in a float means that nothing
	// was written there.
	const float untouched = -1234.0f;
	std::vector<float> buffer((size_t)f.pass_stride, untouched);
	for (int sample = 0; sample < 2; sample++) {
		PathRadiance L;
		path_radiance_init(&L, 1);
		float3* classes[] = {&L.direct_diffuse,     &L.direct_glossy,      &L.direct_transmission,
		                     &L.direct_subsurface,  &L.indirect_diffuse,   &L.indirect_glossy,
		                     &L.indirect_transmission, &L.indirect_subsurface, &L.emission,
		                     &L.background,         &L.ao,                 &L.color_diffuse,
		                     &L.color_glossy,       &L.color_transmission, &L.color_subsurface};
		float v = 1.0f;
		// Different values for each class make a swapped offset visible. The fields
		// direct_emission and indirect stay at zero from the init, or the fold would share them
		// out among the classes and change these numbers.
		for (float3* c : classes) {
			*c = f3(v, v, v);
			v += 1.0f;
		}
		L.shadow = make_float4(16, 16, 16, 0);
		L.mist = 17.0f;
		kernel_write_result(kg.get(), buffer.data(), sample, &L, 1.0f);
	}

	// Maps each float to the pass that claimed it: -1 is free, 99 is the combined pass, and other
	// values are row numbers in the written table.
	std::vector<int> owner((size_t)f.pass_stride, -1);
	for (int c = 0; c < 4; c++) owner[c] = 99; /* combined */
	/* Combined: the direct and indirect classes with emission and the
	 * background an opaque film shows, 1 + 2 + ... + 10, twice. */
	for (int c = 0; c < 3; c++) EXPECT_FLOAT_EQ(buffer[c], 110.0f) << "combined " << c;
	EXPECT_FLOAT_EQ(buffer[3], 2.0f) << "combined alpha";
	for (size_t i = 0; i < sizeof written / sizeof written[0]; i++) {
		const Written& w = written[i];
		// These two are ASSERTs because the loop below indexes owner and buffer with the offset; a
		// value out of range has to end the test before that.
		ASSERT_GE(w.offset, 4) << w.name;
		ASSERT_LE(w.offset + w.floats, f.pass_stride) << w.name;
		for (int c = 0; c < w.floats; c++) {
			EXPECT_EQ(owner[(size_t)(w.offset + c)], -1) << w.name << " shares a float with pass " << owner[(size_t)(w.offset + c)];
			owner[(size_t)(w.offset + c)] = (int)i;
			EXPECT_FLOAT_EQ(buffer[(size_t)(w.offset + c)], 2.0f * w.per_sample) << w.name << " " << c;
		}
	}
	// The depth pass was asked for but is not among the written rows: kernel_write_result leaves
	// it alone, so its float must still hold the starting value. The comparison is exact because
	// nothing should have touched these floats. The shadow scale is skipped, as it is written but
	// the table counts only three floats for shadow.
	for (int i = 0; i < f.pass_stride; i++) {
		if (owner[(size_t)i] != -1 || i == f.pass_shadow + 3) continue; /* the shadow scale */
		EXPECT_EQ(buffer[(size_t)i], untouched) << "float " << i;
	}
}

/* Film conversion */

TEST(FilmConvertTest, ByteConversionWorkedValues)
{
	auto kg = make_globals();
	kg->data.film.pass_stride = 4;
	kg->data.film.exposure = 1.0f;
	struct Case {
		float sum, scale, exposure;
		uchar byte;
	};
	// Each colour is sum x scale x exposure, clamped to 0..1, sRGB encoded, then multiplied by 255
	// and cut to a whole number. For 0.5 the curve gives about 0.7354, or 187.5, hence 187. At the
	// threshold the linear part applies: 0.0031308 x 12.92 x 255 = 10.3, hence 10.
	const Case cases[] = {
	    {2.0f, 0.25f, 1.0f, 187},      /* v = 0.5 */
	    {-1.0f, 1.0f, 1.0f, 0},        /* negative */
	    {5.0f, 0.5f, 1.0f, 255},       /* above 1 */
	    {0.0031308f, 1.0f, 1.0f, 10},  /* the threshold */
	    {0.25f, 1.0f, 2.0f, 187},      /* exposure doubles the linear colour */
	};
	for (const Case& c : cases) {
		kg->data.film.exposure = c.exposure;
		float buffer[4] = {c.sum, c.sum, c.sum, 4.0f * 3.0f};
		uchar4 out[1];
		kernel_film_convert_to_byte(kg.get(), out, buffer, c.scale, 0, 0, 0, 1);
		EXPECT_EQ(out[0].x, c.byte) << c.sum << " " << c.scale;
		EXPECT_EQ(out[0].z, c.byte);
	}
	/* Alpha: never exposed, clamped. */
	kg->data.film.exposure = 2.0f;
	float buffer[4] = {0, 0, 0, 2.0f};
	uchar4 out[1];
	// Alpha is not encoded either: 2 x 0.25 = 0.5 gives 127.5, cut to 127, even with the exposure
	// at 2. At scale 1 the alpha of 2 is held to 1, which is 255.
	kernel_film_convert_to_byte(kg.get(), out, buffer, 0.25f, 0, 0, 0, 1);
	EXPECT_EQ(out[0].w, 127);
	kernel_film_convert_to_byte(kg.get(), out, buffer, 1.0f, 0, 0, 0, 1);
	EXPECT_EQ(out[0].w, 255);
}

TEST(FilmConvertTest, OffsetAndStrideAddressTheBufferGrid)
{
	auto kg = make_globals();
	kg->data.film.pass_stride = 4;
	kg->data.film.exposure = 1.0f;
	/* A 2 x 2 buffer whose origin is (10, 20) in the full frame. */
	std::vector<float> buffer(16, 0.0f);
	buffer[0] = 2.0f; /* 1.0 encodes to just under 1: byte 254 */
	buffer[3] = 1.0f;
	uchar4 out[4] = {};
	// A pixel's index is offset + x + y x stride. The offset cancels the frame origin: -(10 + 40)
	// + 10 + 20 x 2 = 0, so pixel (10, 20) reads the first four floats and writes out[0].
	kernel_film_convert_to_byte(kg.get(), out, buffer.data(), 1.0f, 10, 20, -(10 + 20 * 2), 2);
	EXPECT_EQ(out[0].x, 255);
	EXPECT_EQ(out[0].w, 255);
}

TEST(FilmConvertTest, HalfFloatConversionRoundsAndClamps)
{
	struct Case {
		float value;
		half bits;
	};
	// Halves stay linear, with no sRGB curve: 0.5 becomes 0x3800. Values over 65504 are held to
	// the largest finite half and negatives to 0. The subnormal step is 2^-24, so 3e-5 is 503.3
	// steps, rounded to 503 = 0x01F7.
	const Case cases[] = {
	    {1.0f, 0x3C00},     {70000.0f, 0x7BFF}, {-3.0f, 0x0000},
	    {3e-5f, 0x01F7},    /* subnormal half, not flushed */
	    {1.0f + 1.0f / 2048.0f, 0x3C00}, /* a tie rounds to even */
	    {1.0f + 3.0f / 2048.0f, 0x3C02}, /* a tie rounds to even, upward */
	    {65504.0f, 0x7BFF}, {0.5f, 0x3800},
	};
	auto kg = make_globals();
	kg->data.film.pass_stride = 4;
	kg->data.film.exposure = 1.0f;
	for (const Case& c : cases) {
		float buffer[4] = {c.value, c.value, c.value, c.value};
		half out[4];
		// The output parameter is typed as bytes, but a pixel here fills four halves, so the array
		// is passed through a cast.
		kernel_film_convert_to_half_float(kg.get(), (uchar4*)out, buffer, 1.0f, 0, 0, 0, 1);
		EXPECT_EQ(out[0], c.bits) << c.value;
		// Alpha goes through the same range as colour and is not held to 1 as in the byte output:
		// 70000 gives 0x7BFF here too.
		EXPECT_EQ(out[3], c.bits) << c.value;
	}
	/* Exposure 2 doubles the colour, not alpha. */
	kg->data.film.exposure = 2.0f;
	float buffer[4] = {0.5f, 0.5f, 0.5f, 0.5f};
	half out[4];
	kernel_film_convert_to_half_float(kg.get(), (uchar4*)out, buffer, 1.0f, 0, 0, 0, 1);
	EXPECT_EQ(out[0], 0x3C00);
	EXPECT_EQ(out[3], 0x3800);
}

// Sums of no number or of infinite size (a buffer a bad sample reached by
// another way) convert to fixed values in both outputs, never to whatever a
// cast of no number gives: black for no number and minus infinity, white
// (or the largest half) for infinity; alpha the same way.
TEST(FilmConvertTest, SumsOfNoNumberOrInfiniteSizeConvertToFixedValues)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	struct Case {
		float sum;
		uchar byte;
		half bits;
	};
	const Case cases[] = {{nan, 0, 0x0000}, {-nan, 0, 0x0000}, {inf, 255, 0x7BFF}, {-inf, 0, 0x0000},
	                      {FLT_MAX, 255, 0x7BFF}};
	auto kg = make_globals();
	kg->data.film.pass_stride = 4;
	// The table's results must hold with and without an exposure factor. FLT_MAX stays finite
	// under both, so it tests the clamp of a huge but valid number.
	for (float exposure : {1.0f, 0.8f}) {
		kg->data.film.exposure = exposure;
		for (const Case& c : cases) {
			/* Two pixels: the bad one beside a plain grey one. */
			float buffer[8] = {c.sum, c.sum, c.sum, c.sum, 0.5f, 0.5f, 0.5f, 1.0f};
			uchar4 bytes[2];
			// Two pixels of four halves each: entries 0 to 3 belong to the bad pixel and 4 to 7 to
			// its neighbour, whose alpha is entry 7.
			half halves[8];
			for (int x = 0; x < 2; x++) {
				kernel_film_convert_to_byte(kg.get(), bytes, buffer, 0.5f, x, 0, 0, 2);
				kernel_film_convert_to_half_float(kg.get(), (uchar4*)halves, buffer, 0.5f, x, 0, 0, 2);
			}
			SCOPED_TRACE(::testing::Message() << "sum " << c.sum << " exposure " << exposure);
			EXPECT_EQ(bytes[0].x, c.byte);
			EXPECT_EQ(bytes[0].z, c.byte);
			EXPECT_EQ(bytes[0].w, c.byte);
			EXPECT_EQ(halves[0], c.bits);
			EXPECT_EQ(halves[3], c.bits);
			// The neighbour is checked by its alpha, which exposure does not touch, so 1.0 x 0.5
			// gives 127 and 0x3800 in both exposure rounds.
			EXPECT_EQ(bytes[1].w, 127); /* the neighbour keeps its own value */
			EXPECT_EQ(halves[7], 0x3800);
		}
	}
}

}  // namespace
}  // namespace zav
