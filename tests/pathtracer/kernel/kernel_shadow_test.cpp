// The shadow test of light samples: opaque and transparent modes, the hit
// budget and its two record arrays, coincident records, surface
// transparency, and the volumes along the ray (the path's own stack and the
// private copy that follows the surfaces the ray passes). Also the volume
// stack's update at a surface, the record order and the volume
// transmittance the test relies on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

#include "PlateMeshes.h"
#include "ShadingFixture.h"
#include "SvmProgram.h"
#include "TraversalScene.h"
#include "kernel/kernel_random.h"
#include "kernel/kernel_shadow.h"
#include "kernel/kernel_volume.h"

namespace zav {
namespace {

using namespace testing_kernel;

const uint TRANSPARENT_SHADOW = SD_HAS_TRANSPARENT_SHADOW;

// What one shader of a scene does.
struct ShaderSpec {
	uint flags = TRANSPARENT_SHADOW; /* "__shader_flag" word */
	std::vector<float3> transparent; /* transparent closures' weights */
	bool diffuse = false;            /* plus a diffuse closure */
	bool burley = false;             /* the transparent closures come from the Burley node */
	float absorption = 0.0f;         /* volume program: absorbing coefficient */
};

// Plates across the ray from (0.5, 0.5, 10) straight down, each a triangle
// covering x, y in [0, 4) at a height z, and the shaders they use. The
// light sits at z 0, so a plate at height z is crossed at distance 10 - z.
class ShadowScene {
public:
	TestScene scene;
	std::vector<ShaderSpec> shaders;
	Program program{8};
	std::unique_ptr<ShaderData> sd = make_record();

	int shader(const ShaderSpec& s)
	{
		shaders.push_back(s);
		return (int)shaders.size() - 1;
	}

	// A plate facing up (the ray meets its front) or down (its back);
	// returns its object.
	int plate(float z, int shader_index, bool facing_up = true, uint visibility = PATH_RAY_ALL_VISIBILITY)
	{
		scene.meshes.push_back(plate_mesh(z, (uint)shader_index, facing_up));
		TestObject o;
		o.mesh = (int)scene.meshes.size() - 1;
		o.visibility = visibility;
		scene.objects.push_back(o);
		return (int)scene.objects.size() - 1;
	}

	// A closed box of volume between heights lo and hi: the ray enters at
	// its top (a front face) and leaves at its bottom (a back face).
	int volume_box(float lo, float hi, int shader_index)
	{
		scene.meshes.push_back(box_mesh(lo, hi, (uint)shader_index));
		TestObject o;
		o.mesh = (int)scene.meshes.size() - 1;
		o.flags = SD_OBJECT_VOLUME_MESH;
		scene.objects.push_back(o);
		return (int)scene.objects.size() - 1;
	}

	KernelGlobals* pack(bool transparent_shadows, int limit = 8, bool four_wide = false)
	{
		/* The packer needs a primitive: an empty scene gets one far
		 * beyond every light. */
		if (scene.objects.empty()) plate(-50, shader(ShaderSpec()));
		scene.shader_flags.clear();
		for (const ShaderSpec& s : shaders) scene.shader_flags.push_back(s.flags);
		if (scene.shader_flags.empty()) scene.shader_flags.push_back(0);
		build_programs();
		KernelGlobals* kg = scene.pack(four_wide, false, false, false);
		program.bind(kg);
		kg->data.integrator.transparent_shadows = transparent_shadows ? 1 : 0;
		kg->data.integrator.transparent_max_bounce = limit;
		kg->data.integrator.volume_step_size = 0.1f;
		kg->data.integrator.volume_max_steps = 1024;
		kernel_globals_thread_init(kg);
		return kg;
	}

	~ShadowScene()
	{
		if (scene.globals()) kernel_globals_thread_free(scene.globals());
	}

private:
	void build_programs()
	{
		program = Program((int)std::max<size_t>(shaders.size(), 1));
		for (size_t i = 0; i < shaders.size(); i++) {
			const ShaderSpec& s = shaders[i];
			const int surface = program.here();
			for (const float3& w : s.transparent)
				program.weight(w.x, w.y, w.z).bsdf(s.burley ? KIND_BURLEY_TRANSPARENT : KIND_TRANSPARENT, 0, 0);
			if (s.diffuse) program.weight(1, 1, 1).bsdf(KIND_DIFFUSE, 0, 0);
			program.end();
			const int volume = program.here();
			if (s.absorption > 0.0f) {
				program.weight(0, 0, 0).node(SVM_CLOSURE_VOLUME, testing_kernel::pack(KIND_VOLUME_ABSORPTION, NONE, NONE, NONE),
				                             fbits(s.absorption), fbits(0.0f));
			}
			program.end();
			program.entry((int)i, surface, volume, volume);
		}
	}
};

Ray light_ray(float t = 10.0f)
{
	Ray ray;
	memset(&ray, 0, sizeof(ray));
	ray.P = make_float3(0.5f, 0.5f, 10);
	ray.D = make_float3(0, 0, -1);
	ray.t = t;
	ray.time = 0.5f;
	return ray;
}

PathState path_state()
{
	PathState s;
	memset(&s, 0, sizeof(s));
	s.bounce = 2;
	s.rng_congruential = 12345u;
	s.volume_stack[0].object = -7;
	s.volume_stack[0].shader = -1;
	return s;
}

void expect_same_path(const PathState& before, const PathState& after)
{
	EXPECT_EQ(before.bounce, after.bounce);
	EXPECT_EQ(before.transparent_bounce, after.transparent_bounce);
	EXPECT_EQ(0, memcmp(before.volume_stack, after.volume_stack, sizeof(before.volume_stack)));
}

void expect_float3(float3 want, float3 got, float tol = 1e-6f)
{
	EXPECT_NEAR(want.x, got.x, tol);
	EXPECT_NEAR(want.y, got.y, tol);
	EXPECT_NEAR(want.z, got.z, tol);
}

const float3 HALF = {0.5f, 0.5f, 0.5f, 0.0f};

/* Surfaces and budgets */

struct PlateSpec {
	float z;
	ShaderSpec shader;
	uint visibility = PATH_RAY_ALL_VISIBILITY;
};

struct ShadowCase {
	const char* what;
	bool transparent_shadows;
	int limit;              /* constant block's transparent bounce limit */
	int transparent_bounce; /* the path's */
	std::vector<PlateSpec> plates;
	float t;
	bool blocked;
	float3 attenuation;
};

ShaderSpec clear(float3 w)
{
	ShaderSpec s;
	s.transparent = {w};
	return s;
}

ShaderSpec opaque_shader()
{
	ShaderSpec s;
	s.flags = 0;
	s.diffuse = true;
	return s;
}

TEST(ShadowTest, SurfacesAndBudgets)
{
	const float3 ONE = make_float3(1, 1, 1);
	ShaderSpec mixed = clear(make_float3(0.3f, 0.3f, 0.3f));
	mixed.diffuse = true;
	ShaderSpec none; /* casts transparent shadows but makes no transparent closure */
	none.diffuse = true;
	ShaderSpec burley = clear(HALF);
	burley.burley = true;
	ShaderSpec bright;
	bright.transparent = {make_float3(0.75f, 0.75f, 0.75f), make_float3(0.75f, 0.25f, 0.75f)};

	const ShadowCase cases[] = {
	    {"length 0 is not blocked, opaque mode", false, 8, 0, {{5, opaque_shader()}}, 0.0f, false, ONE},
	    {"length 0 is not blocked, transparent mode", true, 8, 0, {{5, opaque_shader()}}, 0.0f, false, ONE},
	    {"length 0 passes with the budget used up", true, 8, 8, {{5, opaque_shader()}}, 0.0f, false, ONE},
	    {"a NaN length is not blocked", true, 8, 0, {{5, opaque_shader()}}, NAN, false, ONE},
	    {"opaque mode blocks at any surface", false, 8, 0, {{5, clear(HALF)}}, 10.0f, true, ONE},
	    {"opaque mode, nothing on the ray", false, 8, 0, {}, 10.0f, false, ONE},
	    {"opaque mode ignores primitives without bit 0x80", false, 8, 0,
	     {{5, opaque_shader(), PATH_RAY_ALL_VISIBILITY & ~PATH_RAY_SHADOW_OPAQUE}}, 10.0f, false, ONE},
	    {"one surface of 0.5", true, 8, 0, {{5, clear(HALF)}}, 10.0f, false, HALF},
	    {"two surfaces of 0.5", true, 8, 0, {{6, clear(HALF)}, {3, clear(HALF)}}, 10.0f, false,
	     make_float3(0.25f, 0.25f, 0.25f)},
	    {"two records at equal t are shaded once", true, 8, 0, {{5, clear(HALF)}, {5, clear(HALF)}}, 10.0f,
	     false, HALF},
	    {"a surface beyond the light is not met", true, 8, 0, {{5, clear(HALF)}, {-1, opaque_shader()}},
	     10.0f, false, HALF},
	    {"budget 0 blocks without a traversal", true, 8, 8, {}, 10.0f, true, ONE},
	    {"budget exceeded blocks", true, 8, 9, {}, 10.0f, true, ONE},
	    {"budget 1 blocks at any surface", true, 8, 7, {{5, clear(HALF)}}, 10.0f, true, ONE},
	    {"budget 1 with nothing on the ray", true, 1, 0, {}, 10.0f, false, ONE},
	    {"three surfaces, budget 3 blocks", true, 3, 0, {{7, clear(HALF)}, {5, clear(HALF)}, {3, clear(HALF)}},
	     10.0f, true, ONE},
	    {"three surfaces, budget 4 passes", true, 4, 0,
	     {{7, clear(HALF)}, {5, clear(HALF)}, {3, clear(HALF)}}, 10.0f, false, make_float3(0.125f, 0.125f, 0.125f)},
	    {"transparent 0.3 mixed with a diffuse closure", true, 8, 0, {{5, mixed}}, 10.0f, false,
	     make_float3(0.3f, 0.3f, 0.3f)},
	    {"the Burley transparent closure lets light through", true, 8, 0, {{5, burley}}, 10.0f, false, HALF},
	    {"no transparent closure blocks", true, 8, 0, {{5, none}}, 10.0f, true, ONE},
	    {"an opaque shader blocks", true, 8, 0, {{7, clear(HALF)}, {3, opaque_shader()}}, 10.0f, true, ONE},
	    {"(0.5, 0.5, 0.5) then (1, 0, 1)", true, 8, 0, {{6, clear(HALF)}, {3, clear(make_float3(1, 0, 1))}},
	     10.0f, false, make_float3(0.5f, 0.0f, 0.5f)},
	    {"(0.5, 0, 0) then (0, 1, 1) blocks at the second", true, 8, 0,
	     {{6, clear(make_float3(0.5f, 0, 0))}, {3, clear(make_float3(0, 1, 1))}}, 10.0f, true, ONE},
	    {"transparency is clamped to [0, 1] per channel", true, 8, 0, {{5, bright}}, 10.0f, false,
	     make_float3(1.0f, 1.0f, 1.0f)},
	    {"a surface at the ray origin is not shaded", true, 8, 0, {{10, none}, {5, clear(HALF)}}, 10.0f,
	     false, HALF},
	};
	for (const ShadowCase& c : cases) {
		SCOPED_TRACE(c.what);
		ShadowScene s;
		for (const PlateSpec& p : c.plates) s.plate(p.z, s.shader(p.shader), true, p.visibility);
		KernelGlobals* kg = s.pack(c.transparent_shadows, c.limit);
		PathState state = path_state();
		state.transparent_bounce = c.transparent_bounce;
		const PathState before = state;
		Ray ray = light_ray(c.t);
		float3 att = make_float3(7, 7, 7);
		EXPECT_EQ(c.blocked, shadow_ray_occluded(kg, s.sd.get(), &state, &ray, &att));
		if (!c.blocked) expect_float3(c.attenuation, att);
		expect_same_path(before, state);
		EXPECT_EQ(before.rng_congruential, state.rng_congruential);
		EXPECT_EQ(nullptr, kg->shadow_hit_buffer);
	}
}

TEST(ShadowTest, BudgetAbove64UsesTheThreadArrayOncePerTask)
{
	/* Limit 65: a path at transparent bounce 1 has room for 64 records
	 * (the frame's array), one at bounce 0 for 65 (the thread's array of
	 * limit + 1 records, filled here to the brim: 64 surfaces and the
	 * query's working record). */
	ShadowScene s;
	const int clear_index = s.shader(clear(make_float3(1, 1, 1)));
	for (int i = 0; i < 64; i++) s.plate(9.5f - 0.125f * (float)i, clear_index);
	KernelGlobals* kg = s.pack(true, 65);
	PathState state = path_state();
	float3 att;

	state.transparent_bounce = 1;
	Ray ray = light_ray();
	EXPECT_TRUE(shadow_ray_occluded(kg, s.sd.get(), &state, &ray, &att)); /* 64 surfaces, 63 allowed */
	EXPECT_EQ(nullptr, kg->shadow_hit_buffer);

	state.transparent_bounce = 0;
	ray = light_ray();
	EXPECT_FALSE(shadow_ray_occluded(kg, s.sd.get(), &state, &ray, &att));
	expect_float3(make_float3(1, 1, 1), att);
	Intersection* buffer = kg->shadow_hit_buffer;
	ASSERT_NE(nullptr, buffer);
	ray = light_ray();
	EXPECT_FALSE(shadow_ray_occluded(kg, s.sd.get(), &state, &ray, &att));
	EXPECT_EQ(buffer, kg->shadow_hit_buffer);

	/* The task ends: the array goes, and the next task starts without. */
	kernel_globals_thread_free(kg);
	EXPECT_EQ(nullptr, kg->shadow_hit_buffer);
}

// A transparent bounce limit of a billion bounds every budget by 24 GB of
// hit records, which a thread under a 2 GB cap cannot have. The lights are
// still judged by the surfaces actually on their rays: one clear plate of
// 0.5 passes half, 1100 clear plates (more than the array first holds) pass
// all, and 1100 clear plates before an opaque one block. (Every light was
// blocked: a picture of false shadows.)
TEST(ShadowDeathTest, HugeTransparentLimitJudgesTheSurfacesOnTheRay)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "the sanitizers reserve more address space than the cap";
#else
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	struct Case {
		int plates;
		bool opaque_last;
		bool blocked;
		float attenuation;
	} cases[] = {{1, false, false, 0.5f}, {1100, false, false, 1.0f}, {1100, true, true, 0.0f}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.plates);
		auto judge = [&c] {
			struct rlimit cap;
			cap.rlim_cur = cap.rlim_max = 2UL << 30;
			if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(2);
			ShadowScene s;
			const int clear_index = s.shader(clear(c.plates == 1 ? HALF : make_float3(1, 1, 1)));
			for (int i = 0; i < c.plates; i++) s.plate(9.5f - 0.008f * (float)i, clear_index);
			if (c.opaque_last) s.plate(0.5f, s.shader(opaque_shader()));
			KernelGlobals* kg = s.pack(true, 1000000000);
			PathState state = path_state();
			Ray ray = light_ray();
			float3 att = make_float3(1, 1, 1);
			const bool blocked = shadow_ray_occluded(kg, s.sd.get(), &state, &ray, &att);
			if (blocked != c.blocked) _exit(3);
			if (!blocked && std::fabs(att.x - c.attenuation) > 1e-6f) _exit(4);
			_exit(0);
		};
		EXPECT_EXIT(judge(), ::testing::ExitedWithCode(0), "");
	}
#endif
}

TEST(ShadowTest, RayMovesFromSurfaceToSurface)
{
	for (float t : {10.0f, FLT_MAX}) {
		SCOPED_TRACE(t);
		ShadowScene s;
		const int c = s.shader(clear(HALF));
		s.plate(7, c);
		s.plate(4, c);
		KernelGlobals* kg = s.pack(true);
		PathState state = path_state();
		Ray ray = light_ray(t);
		ray.D = normalize(make_float3(0.05f, 0, -1));
		const float3 D = ray.D;
		float3 att;
		EXPECT_FALSE(shadow_ray_occluded(kg, s.sd.get(), &state, &ray, &att));
		expect_float3(make_float3(0.25f, 0.25f, 0.25f), att);
		/* The origin is the last surface crossed. */
		EXPECT_NEAR(4.0f, ray.P.z, 1e-4f);
		if (t == FLT_MAX) {
			/* A ray without end keeps its direction and length. */
			EXPECT_EQ(FLT_MAX, ray.t);
			EXPECT_EQ(D.x, ray.D.x);
			EXPECT_EQ(D.z, ray.D.z);
		}
		else {
			/* The rest of the way to the light's end point. */
			const float3 end = make_float3(0.5f, 0.5f, 10) + D * 10.0f;
			expect_float3(end, ray.P + ray.D * ray.t, 1e-4f);
		}
	}
}

/* Volumes */

ShaderSpec volume_only(float absorption)
{
	ShaderSpec s;
	s.flags = TRANSPARENT_SHADOW | POINT_HAS_VOLUME | POINT_VOLUME_ONLY;
	s.absorption = absorption;
	return s;
}

TEST(ShadowTest, ClosedVolumeOnTheRayEntersAndLeavesThePrivateStack)
{
	for (bool transparent : {true, false}) {
		SCOPED_TRACE(transparent ? "transparent mode" : "opaque mode");
		ShadowScene s;
		const int vol = s.shader(volume_only(0.5f));
		s.volume_box(3, 6, vol); /* crossed between distances 4 and 7 */
		const int c = s.shader(clear(HALF));
		s.plate(2, c);
		KernelGlobals* kg = s.pack(transparent);
		PathState state = path_state();
		const PathState before = state;
		Ray ray = light_ray();
		float3 att;
		const bool blocked = shadow_ray_occluded(kg, s.sd.get(), &state, &ray, &att);
		expect_same_path(before, state);
		if (!transparent) {
			/* Any surface blocks opaque shadows. */
			EXPECT_TRUE(blocked);
			continue;
		}
		EXPECT_FALSE(blocked);
		/* Inside the box for 3 units; the plate behind it halves. */
		const float a = 0.5f * expf(-0.5f * 3.0f);
		expect_float3(make_float3(a, a, a), att, 1e-5f);
	}
}

TEST(ShadowTest, PathInsideAnAbsorbingMedium)
{
	/* The path's own medium attenuates the whole ray,
	 * with or without surfaces on it, and never blocks; a transparent
	 * surface inside it multiplies its transparency in. */
	struct Case {
		const char* what;
		bool transparent_shadows;
		bool plate;
		float absorption;
		float expected;
	} cases[] = {
	    {"opaque mode, nothing on the ray", false, false, 0.25f, expf(-0.25f * 10)},
	    {"transparent mode, nothing on the ray", true, false, 0.25f, expf(-0.25f * 10)},
	    {"transparent surface inside the medium", true, true, 0.25f, 0.5f * expf(-0.25f * 10)},
	    {"absorbed to zero is still not blocked", true, false, 1e30f, 0.0f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		ShadowScene s;
		ShaderSpec medium = volume_only(c.absorption);
		const int vol = s.shader(medium);
		if (c.plate) s.plate(5, s.shader(clear(HALF)));
		KernelGlobals* kg = s.pack(c.transparent_shadows);
		PathState state = path_state();
		state.volume_stack[0] = VolumeStack{-1, vol};
		state.volume_stack[1] = VolumeStack{0, -1};
		const PathState before = state;
		Ray ray = light_ray();
		float3 att;
		EXPECT_FALSE(shadow_ray_occluded(kg, s.sd.get(), &state, &ray, &att));
		expect_float3(make_float3(c.expected, c.expected, c.expected), att, 1e-6f);
		expect_same_path(before, state);
	}
}

TEST(ShadowTest, LeavingTheMediumEndsItsAttenuationOnTheCopyOnly)
{
	/* The path is inside box 0 (its stack lists it); the ray leaves the box
	 * through its bottom at distance 4 and crosses nothing else. */
	ShadowScene s;
	const int vol = s.shader(volume_only(0.5f));
	const int box = s.plate(6, vol, false);
	KernelGlobals* kg = s.pack(true);
	PathState state = path_state();
	state.volume_stack[0] = VolumeStack{box, vol};
	state.volume_stack[1] = VolumeStack{0, -1};
	const PathState before = state;
	Ray ray = light_ray();
	float3 att;
	EXPECT_FALSE(shadow_ray_occluded(kg, s.sd.get(), &state, &ray, &att));
	const float a = expf(-0.5f * 4.0f);
	expect_float3(make_float3(a, a, a), att, 1e-6f);
	expect_same_path(before, state);
}

/* The volume stack at a surface */

std::vector<int> stack_objects(const VolumeStack* stack)
{
	std::vector<int> v;
	for (int i = 0; i < VOLUME_STACK_SIZE && stack[i].shader != -1; i++) v.push_back(stack[i].object);
	return v;
}

TEST(VolumeStackTest, CrossingEntersAndLeaves)
{
	auto kg = make_globals();
	auto sd = make_record();
	auto cross = [&](VolumeStack* stack, int object, bool back, uint flags = POINT_HAS_VOLUME) {
		sd->object_index = object;
		sd->shader_word = 100 + object;
		sd->flags = flags | (back ? (uint)POINT_BACKFACING : 0u);
		volume_stack_cross_boundary(kg.get(), sd.get(), stack);
	};
	VolumeStack stack[VOLUME_STACK_SIZE];
	memset(stack, 0x5a, sizeof(stack));
	stack[0].shader = -1;

	cross(stack, 2, true); /* leaving while empty */
	EXPECT_EQ(std::vector<int>{}, stack_objects(stack));
	cross(stack, 2, false);
	EXPECT_EQ(std::vector<int>{2}, stack_objects(stack));
	EXPECT_EQ(102, stack[0].shader);
	cross(stack, 5, false);
	cross(stack, 5, false); /* listed already */
	EXPECT_EQ((std::vector<int>{2, 5}), stack_objects(stack));
	cross(stack, 9, false, POINT_VOLUME_ONLY); /* no volume bit */
	cross(stack, 9, true);                      /* not listed */
	EXPECT_EQ((std::vector<int>{2, 5}), stack_objects(stack));
	cross(stack, 2, true);
	EXPECT_EQ(std::vector<int>{5}, stack_objects(stack));
	EXPECT_EQ(105, stack[0].shader);
	cross(stack, 5, true);
	EXPECT_EQ(std::vector<int>{}, stack_objects(stack));

	/* Fifteen volumes fill the stack; a sixteenth is not recorded, and
	 * leaving the last moves the end entry down. */
	for (int o = 0; o < 16; o++) cross(stack, o, false);
	std::vector<int> fifteen;
	for (int o = 0; o < 15; o++) fifteen.push_back(o);
	EXPECT_EQ(fifteen, stack_objects(stack));
	EXPECT_EQ(-1, stack[15].shader);
	cross(stack, 14, true);
	fifteen.pop_back();
	EXPECT_EQ(fifteen, stack_objects(stack));
	cross(stack, 0, true);
	EXPECT_EQ(13u, stack_objects(stack).size());
	EXPECT_EQ(1, stack[0].object);
}

TEST(VolumeStackTest, IntersectionsCompareByDistance)
{
	struct {
		float a, b;
		int expected;
	} cases[] = {{1, 2, -1}, {2, 1, 1}, {2, 2, 0}, {NAN, 1, -1}, {1, NAN, -1}, {NAN, NAN, -1}};
	for (const auto& c : cases) {
		Intersection a = fresh_record(c.a), b = fresh_record(c.b);
		EXPECT_EQ(c.expected, intersections_compare(&a, &b)) << c.a << " " << c.b;
	}
}

/* Volume transmittance */

class VolumeShadowTest : public ::testing::Test {
protected:
	ShadowScene s;
	KernelGlobals* kg = nullptr;
	PathState state = path_state();

	// One medium of absorption a on the path's stack; heterogeneous marks
	// its shader as varying in space.
	void medium(float a, bool heterogeneous, int max_steps = 1024, float step = 0.1f)
	{
		ShaderSpec m = volume_only(a);
		if (heterogeneous) m.flags |= POINT_HETEROGENEOUS_VOLUME;
		const int vol = s.shader(m);
		kg = s.pack(true);
		kg->data.integrator.volume_max_steps = max_steps;
		kg->data.integrator.volume_step_size = step;
		state.volume_stack[0] = VolumeStack{-1, vol};
		state.volume_stack[1] = VolumeStack{0, -1};
	}

	float3 shadow(float t, float3 T = make_float3(1, 1, 1))
	{
		const Ray ray = light_ray(t);
		kernel_volume_shadow(kg, s.sd.get(), &state, &ray, &T);
		return T;
	}

	// Steps of the congruential stream since the state was made.
	int lcg_steps() const
	{
		uint x = path_state().rng_congruential;
		for (int n = 0; n < 10000; n++) {
			if (x == state.rng_congruential) return n;
			lcg_step_uint(&x);
		}
		return -1;
	}
};

TEST_F(VolumeShadowTest, HomogeneousIsEvaluatedOnceInClosedForm)
{
	medium(0.5f, false);
	expect_float3(make_float3(expf(-1.0f), expf(-1.0f), expf(-1.0f)) * 0.5f, shadow(2.0f, HALF));
	expect_float3(make_float3(0, 0, 0), shadow(FLT_MAX));
	EXPECT_EQ(0, lcg_steps());
	expect_float3(make_float3(1, 1, 1), shadow(0.0f));
}

TEST_F(VolumeShadowTest, EmptyStackOrNothingAbsorbingChangesNothing)
{
	medium(0.0f, false); /* a volume program without closures */
	expect_float3(HALF, shadow(5.0f, HALF));
	state.volume_stack[0].shader = -1;
	expect_float3(HALF, shadow(5.0f, HALF));
}

TEST_F(VolumeShadowTest, MarchedSegmentEndsWithAShortenedStep)
{
	/* Length 2.35 in steps of 1: three evaluations; the stream steps once
	 * for the common offset and once for the shortened last step. */
	medium(0.5f, true, 1024, 1.0f);
	const float e = expf(-0.5f * 2.35f);
	expect_float3(make_float3(e, e, e), shadow(2.35f), 1e-5f);
	EXPECT_EQ(2, lcg_steps());
}

TEST_F(VolumeShadowTest, StepLimitStretchesBoundedSegmentsAndAppliesTheLastSteps)
{
	/* Four steps of 0.1 allowed over a segment of 1: the segment is marched
	 * in four steps of 0.25 and attenuates over its whole length (not only
	 * up to the checkpoint of step 0). */
	medium(1.0f, true, 4, 0.1f);
	const float e = expf(-1.0f);
	expect_float3(make_float3(e, e, e), shadow(1.0f), 1e-6f);
	/* An unbounded segment keeps the step size and ends after the limit;
	 * the depth of steps 1 to 3, after the checkpoint, still counts. */
	const float u = expf(-0.4f);
	expect_float3(make_float3(u, u, u), shadow(FLT_MAX), 1e-6f);
}

TEST_F(VolumeShadowTest, DenseMediumStopsAtTheEighthStep)
{
	/* exp(-20 x 0.1) is above 1e-6, exp(-20 x 0.9) below: the march stops
	 * at step 8 without drawing the last step's offset. */
	medium(20.0f, true, 1024, 0.1f);
	const float e = expf(-20.0f * 0.9f);
	const float3 T = shadow(10.0f);
	EXPECT_NEAR(e, T.x, 1e-9f);
	EXPECT_EQ(1, lcg_steps());
}

TEST_F(VolumeShadowTest, ZeroLengthSegmentChangesNothing)
{
	medium(3.0f, true);
	expect_float3(HALF, shadow(0.0f, HALF));
}

/* The record-all query as the test calls it */

TEST(ShadowQueryAsCalledTest, RecordingLimitAndWalkOrder)
{
	/* Limit 3 with four transparent surfaces blocks; with three
	 * the query returns three records, unsorted (the test sorts them). */
	for (bool wide : {false, true}) {
		SCOPED_TRACE(wide ? "four-wide" : "two-wide");
		for (int surfaces : {3, 4}) {
			ShadowScene s;
			const int c = s.shader(clear(HALF));
			for (int i = 0; i < surfaces; i++) s.plate(8.0f - 2.0f * (float)i, c);
			KernelGlobals* kg = s.pack(true, 8, wide);
			Intersection hits[4];
			uint n = 0;
			const Ray ray = light_ray();
			const bool blocked = scene_record_shadow_hits(kg, &ray, hits, 3, &n);
			EXPECT_EQ(surfaces == 4, blocked);
			if (blocked) continue;
			ASSERT_EQ(3u, n);
			std::vector<float> ts = {hits[0].t, hits[1].t, hits[2].t};
			std::sort(ts.begin(), ts.end());
			EXPECT_FLOAT_EQ(2.0f, ts[0]);
			EXPECT_FLOAT_EQ(4.0f, ts[1]);
			EXPECT_FLOAT_EQ(6.0f, ts[2]);
		}
	}
}

TEST(ShadowQueryAsCalledTest, ShaderFlagsFoundThroughTheLowBits)
{
	/* A shader word with bits above bit 22 finds its flag word
	 * through the low 23 bits, so the surface lets light through. */
	ShadowScene s;
	const int c = s.shader(clear(HALF));
	s.plate(5, c);
	s.scene.meshes[0].shader = (uint)c | SHADERWORD_AREA_EMITTER | SHADERWORD_SHADOW_CASTER;
	KernelGlobals* kg = s.pack(true);
	PathState state = path_state();
	Ray ray = light_ray();
	float3 att;
	EXPECT_FALSE(shadow_ray_occluded(kg, s.sd.get(), &state, &ray, &att));
	expect_float3(HALF, att);
}

}  // namespace
}  // namespace zav
