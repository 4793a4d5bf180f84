// Participating media in the kernel: the volume stack of a camera path and
// its queries, the evaluation of the stacked media at a point with the
// volume-bounce limit, the integration of a path segment, decoupled
// segments and their scatter draws, the direct light at scatter points,
// and small scenes rendered through the path-trace entry (an absorbing
// slab, an emitting one, a scattering sphere under a white sky, a
// scattering sphere lit by one lamp under every sampling method, and two
// tinted boxes of their own, apart, overlapping and around the camera).

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "PlateMeshes.h"
#include "ShadingFixture.h"
#include "SvmProgram.h"
#include "TopDownCamera.h"
#include "TraversalScene.h"
#include "kernel/kernel_build.h"
#include "kernel/kernel_light.h"
#include "kernel/kernel_passes.h"
#include "kernel/kernel_path.h"
#include "kernel/kernel_path_volume.h"
#include "kernel/kernel_random.h"
#include "kernel/kernel_shadow.h"
#include "kernel/kernel_volume.h"
#include "kernel/shading/shader_setup.h"

namespace zav {
namespace {

using namespace testing_kernel;

const uint VOLUME_SHADER = POINT_HAS_VOLUME | POINT_VOLUME_ONLY | POINT_TRANSPARENT_SHADOW;
const float3 ONE = {1, 1, 1, 0};

float3 gray(float v)
{
	return make_float3(v, v, v);
}

void expect_float3(float3 want, float3 got, float tol = 1e-6f)
{
	EXPECT_NEAR(want.x, got.x, tol);
	EXPECT_NEAR(want.y, got.y, tol);
	EXPECT_NEAR(want.z, got.z, tol);
}

// What one shader's volume program makes: coefficients of absorption,
// scattering (with anisotropy g) and emission, each 0 for none.
struct Medium {
	float absorb = 0.0f;
	float scatter = 0.0f;
	float emit = 0.0f;
	float g = 0.0f;
	uint flags = VOLUME_SHADER; /* "__shader_flag" word */
	float3 tint = {1, 1, 1, 0};  /* colour of the scattering */
	float3 absorb_colour = {0, 0, 0, 0}; /* of the absorption: 1 passes */
};

// Appends the volume program of m to p and returns its offset.
int volume_program(Program& p, const Medium& m)
{
	const int start = p.here();
	if (m.absorb > 0.0f)
		p.weight(m.absorb_colour.x, m.absorb_colour.y, m.absorb_colour.z)
		    .node(SVM_CLOSURE_VOLUME, pack(KIND_VOLUME_ABSORPTION, NONE, NONE, NONE), fbits(m.absorb), fbits(0.0f));
	if (m.scatter > 0.0f)
		p.weight(m.tint.x, m.tint.y, m.tint.z).node(SVM_CLOSURE_VOLUME, pack(KIND_VOLUME_SCATTER, NONE, NONE, NONE), fbits(m.scatter),
		                       fbits(m.g));
	if (m.emit != 0.0f || std::isnan(m.emit)) p.weight(m.emit, m.emit, m.emit).node(SVM_CLOSURE_EMISSION, NONE);
	p.end();
	return start;
}

PathState fresh_state()
{
	PathState s;
	memset(&s, 0, sizeof(s));
	s.rng_offset = PRNG_BASE_NUM;
	s.num_samples = 1;
	s.rng_congruential = 4321u;
	s.volume_stack[0].shader = -1;
	return s;
}

void set_stack(PathState* s, const std::vector<VolumeStack>& entries)
{
	for (size_t i = 0; i < entries.size(); i++) s->volume_stack[i] = entries[i];
	s->volume_stack[entries.size()].shader = -1;
}

Ray down_ray(float3 P, float t)
{
	Ray r;
	memset(&r, 0, sizeof(r));
	r.P = P;
	r.D = make_float3(0, 0, -1);
	r.t = t;
	r.time = 0.5f;
	return r;
}

// Media without geometry: shader i runs the volume program of media[i];
// the stack lists world volumes (object -1).
class MediaFixture {
public:
	explicit MediaFixture(const std::vector<Medium>& media) : program((int)media.size())
	{
		for (size_t i = 0; i < media.size(); i++) {
			const int v = volume_program(program, media[i]);
			program.entry((int)i, v, v, v);
			flags.push_back(media[i].flags);
			flags.push_back(0);
		}
		kg = program.globals();
		kernel_tex_copy(kg, "__shader_flag", (uint64_t)(uintptr_t)flags.data(), flags.size(), 0, 0);
		IntegratorConstants& in = kg->data.integrator;
		in.max_volume_bounce = 8;
		in.volume_max_steps = 1024;
		in.volume_step_size = 0.1f;
		in.sampling_pattern = SAMPLING_PATTERN_LCG;
		kernel_globals_thread_init(kg);
	}
	~MediaFixture() { kernel_globals_thread_free(kg); }

	Program program;
	std::vector<uint> flags;
	KernelGlobals* kg = nullptr;
	std::unique_ptr<ShaderData> sd = make_record();
};

/* Volume stack (set-up, crossing, queries) */

// Plates and boxes crossed by a ray straight down from (0.5, 0.5, 10).
class StackScene {
public:
	TestScene scene;
	std::vector<uint> shader_flags;
	std::unique_ptr<ShaderData> sd = make_record();

	int shader(uint flags)
	{
		shader_flags.push_back(flags);
		return (int)shader_flags.size() - 1;
	}

	// A plate at height z facing up (a ray from above meets its front) or
	// down; every plate is its own volume object.
	int plate(float z, int shader, bool facing_up)
	{
		return add(plate_mesh(z, (uint)shader, facing_up));
	}

	// A closed box between heights lo and hi as far as the ray sees it.
	int box(float lo, float hi, int shader)
	{
		return add(box_mesh(lo, hi, (uint)shader));
	}

	KernelGlobals* pack(int world_volume, int camera_inside)
	{
		if (scene.objects.empty()) {
			/* The packer needs a primitive: one far away, not a volume. */
			TestMesh m;
			m.verts = {make_float3(100, 100, 100), make_float3(101, 100, 100), make_float3(100, 101, 100)};
			m.tris = {TestTriangle{{0, 1, 2}}};
			scene.meshes.push_back(m);
			scene.objects.push_back(TestObject());
		}
		scene.shader_flags.clear();
		for (uint f : shader_flags) scene.shader_flags.push_back(f);
		if (scene.shader_flags.empty()) scene.shader_flags.push_back(0);
		KernelGlobals* kg = scene.pack(false, false, false, false);
		kg->data.background.volume_shader = world_volume;
		kg->data.cam.is_inside_volume = camera_inside;
		return kg;
	}

private:
	int add(const TestMesh& m)
	{
		scene.meshes.push_back(m);
		TestObject o;
		o.mesh = (int)scene.meshes.size() - 1;
		o.flags = SD_OBJECT_VOLUME_MESH;
		scene.objects.push_back(o);
		return (int)scene.objects.size() - 1;
	}
};

std::vector<VolumeStack> live(const VolumeStack* stack)
{
	std::vector<VolumeStack> v;
	for (int i = 0; i < VOLUME_STACK_SIZE && stack[i].shader != -1; i++) v.push_back(stack[i]);
	return v;
}

std::vector<int> live_objects(const VolumeStack* stack)
{
	std::vector<int> v;
	for (const VolumeStack& e : live(stack)) v.push_back(e.object);
	return v;
}

TEST(VolumeStackInitTest, CameraPathsStartInTheVolumesAroundThem)
{
	const int WORLD = 77;
	enum Layout { NOTHING, INSIDE_A, THROUGH_A, B_INSIDE_A, TWO_BACKS, SIXTEEN_LEFT };
	struct Case {
		const char* what;
		Layout layout;
		float origin_z;
		int world;
		int camera_inside;
		bool null_ray;
		std::vector<int> expected; /* objects, -1 the world */
	} cases[] = {
	    {"null ray, world volume", INSIDE_A, 5, WORLD, 1, true, {-1}},
	    {"null ray, no world volume", INSIDE_A, 5, -1, 1, true, {}},
	    {"camera flag 0, world volume", INSIDE_A, 5, WORLD, 0, false, {-1}},
	    {"camera flag 0, no world volume", INSIDE_A, 5, -1, 0, false, {}},
	    {"no hit", NOTHING, 5, WORLD, 1, false, {-1}},
	    {"inside A", INSIDE_A, 5, WORLD, 1, false, {0}},
	    {"looking through A from outside", THROUGH_A, 10, WORLD, 1, false, {-1}},
	    {"looking through A, no world", THROUGH_A, 10, -1, 1, false, {}},
	    {"inside B inside A: innermost first", B_INSIDE_A, 5, -1, 1, false, {1, 0}},
	    {"two back sides of one object", TWO_BACKS, 10, -1, 1, false, {0}},
	    {"sixteen volumes left: the first fifteen", SIXTEEN_LEFT, 10, -1, 1, false,
	     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		StackScene s;
		const int sh = s.shader(VOLUME_SHADER);
		switch (c.layout) {
			case NOTHING: break;
			case INSIDE_A:
			case THROUGH_A: s.box(3, 6, sh); break;
			case B_INSIDE_A:
				s.box(2, 8, sh); /* A, object 0 */
				s.box(4, 6, sh); /* B, object 1 */
				break;
			case TWO_BACKS: {
				TestMesh m;
				m.verts = {make_float3(-1, -1, 7), make_float3(5, -1, 7), make_float3(-1, 5, 7),
				           make_float3(-1, -1, 4), make_float3(5, -1, 4), make_float3(-1, 5, 4)};
				m.tris = {TestTriangle{{0, 2, 1}}, TestTriangle{{3, 5, 4}}};
				m.shader = (uint)sh;
				s.scene.meshes.push_back(m);
				TestObject o;
				o.flags = SD_OBJECT_VOLUME_MESH;
				s.scene.objects.push_back(o);
				break;
			}
			case SIXTEEN_LEFT:
				for (int i = 0; i < 16; i++) s.plate(9.0f - 0.5f * (float)i, sh, false);
				break;
		}
		KernelGlobals* kg = s.pack(c.world, c.camera_inside);
		Ray ray = down_ray(make_float3(0.5f, 0.5f, c.origin_z), 1.0f);
		VolumeStack stack[VOLUME_STACK_SIZE];
		memset(stack, 0x5a, sizeof(stack));
		kernel_volume_stack_init(kg, s.sd.get(), c.null_ray ? nullptr : &ray, stack);
		EXPECT_EQ(c.expected, live_objects(stack));
		if (!c.expected.empty() && c.expected[0] == -1) { EXPECT_EQ(WORLD, stack[0].shader); }
		if (c.layout == SIXTEEN_LEFT) { EXPECT_EQ(-1, stack[15].shader); }
	}
}

TEST(VolumeStackInitTest, PathStateStartsWithTheStackOnlyWhenTheSceneHasVolumes)
{
	/* The path-state set-up asks the stack set-up only with the scene's
	 * volume switch on. */
	StackScene s;
	s.box(3, 6, s.shader(VOLUME_SHADER));
	KernelGlobals* kg = s.pack(-1, 1);
	kg->data.integrator.aa_samples = 1;
	Ray ray = down_ray(make_float3(0.5f, 0.5f, 5), 100);
	for (int use : {0, 1}) {
		kg->data.integrator.use_volumes = use;
		PathState state;
		memset(&state, 0x5a, sizeof(state));
		uint rng = 9;
		path_state_init(kg, s.sd.get(), &state, &rng, 0, &ray);
		EXPECT_EQ(use ? std::vector<int>{0} : std::vector<int>{}, live_objects(state.volume_stack));
	}
}

TEST(VolumeStackTest, UpdateAlongARayCrossesEverySurfaceOnIt)
{
	StackScene s;
	const int sh = s.shader(VOLUME_SHADER);
	s.box(3, 6, sh);
	KernelGlobals* kg = s.pack(-1, 0);
	struct Case {
		const char* what;
		float length;
		std::vector<int> expected;
	} cases[] = {{"through the box", 10, {}}, {"ends inside", 5, {0}}, {"ends before", 2, {}}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		VolumeStack stack[VOLUME_STACK_SIZE];
		stack[0].shader = -1;
		const Ray ray = down_ray(make_float3(0.5f, 0.5f, 10), c.length);
		kernel_volume_stack_update_for_subsurface(kg, s.sd.get(), &ray, stack);
		EXPECT_EQ(c.expected, live_objects(stack));
	}
}

TEST(VolumeStackTest, SamplingModeAndHeterogeneity)
{
	const uint D = VOLUME_SHADER, E = VOLUME_SHADER | POINT_VOLUME_EQUIANGULAR, M = VOLUME_SHADER | POINT_VOLUME_MIS,
	           H = VOLUME_SHADER | POINT_HETEROGENEOUS_VOLUME;
	struct Case {
		const char* what;
		std::vector<uint> shaders;
		int lights;
		int mode;
		bool heterogeneous;
	} cases[] = {
	    {"no lights", {E, M}, 0, 0, false},
	    {"empty stack", {}, 1, 0, false},
	    {"[distance]", {D}, 1, 0, false},
	    {"[equiangular]", {E}, 1, POINT_VOLUME_EQUIANGULAR, false},
	    {"[distance, equiangular]", {D, E}, 1, POINT_VOLUME_MIS, false},
	    {"[equiangular, distance]", {E, D}, 2, POINT_VOLUME_MIS, false},
	    {"[MIS]", {M}, 1, POINT_VOLUME_MIS, false},
	    {"[distance, distance]", {D, D}, 1, 0, false},
	    {"[homogeneous, heterogeneous]", {D, H}, 1, 0, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<Medium> media;
		for (uint f : c.shaders) {
			Medium m;
			m.flags = f;
			media.push_back(m);
		}
		if (media.empty()) media.push_back(Medium());
		MediaFixture f(media);
		f.kg->data.integrator.num_all_lights = c.lights;
		PathState state = fresh_state();
		std::vector<VolumeStack> entries;
		/* Bits above the index's 23 are ignored. */
		for (size_t i = 0; i < c.shaders.size(); i++)
			entries.push_back(VolumeStack{(int)i, (int)(i | SHADERWORD_SHADOW_CASTER)});
		set_stack(&state, entries);
		EXPECT_EQ(c.mode, volume_stack_sampling_mode(f.kg, state.volume_stack));
		EXPECT_EQ(c.heterogeneous, volume_stack_has_heterogeneous(f.kg, state.volume_stack));
	}
}

/* Evaluation at a point */

TEST(VolumeShaderSampleTest, CoefficientsFlagsAndTheBounceLimit)
{
	Medium absorbing;
	absorbing.absorb = 0.5f;
	Medium scattering;
	scattering.scatter = 0.25f;
	scattering.absorb = 0.125f;
	Medium glowing;
	glowing.emit = 2.0f;
	MediaFixture f({absorbing, scattering, glowing});
	const int HIGH = (int)SHADERWORD_SHADOW_CASTER; /* per-use bits above the index */

	struct Case {
		const char* what;
		std::vector<VolumeStack> stack;
		int volume_bounce;
		bool result;
		float3 absorb, scatter, emit;
		uint closure_bits;
		bool extinction; /* volume_extinction_at's answer */
		float3 sigma_t;
	} cases[] = {
	    {"empty stack", {}, 0, false, gray(0), gray(0), gray(0), 0, false, gray(0)},
	    {"one absorbing entry", {{-1, 0}}, 0, true, gray(0.5f), gray(0), gray(0), POINT_ABSORPTION, true,
	     gray(0.5f)},
	    {"the same absorber twice doubles", {{-1, 0}, {-1, 0}}, 0, true, gray(1), gray(0), gray(0), POINT_ABSORPTION,
	     true, gray(1)},
	    {"shader ids index by their low 23 bits", {{-1, 0 | HIGH}}, 0, true, gray(0.5f), gray(0), gray(0),
	     POINT_ABSORPTION, true, gray(0.5f)},
	    {"emission only: extinction says no", {{-1, 2}}, 0, true, gray(0), gray(0), gray(2), POINT_EMISSION, false,
	     gray(0)},
	    {"counter 7 of limit 8 still scatters", {{-1, 1}}, 7, true, gray(0.125f),
	     gray(0.25f), gray(0), POINT_ABSORPTION | POINT_SCATTER, true, gray(0.375f)},
	    {"counter 8: scattering turns into absorption", {{-1, 1}}, 8, true, gray(0.375f), gray(0), gray(0),
	     POINT_ABSORPTION, true, gray(0.375f)},
	    {"all three media", {{-1, 0}, {-1, 1}, {-1, 2}}, 0, true, gray(0.625f),
	     gray(0.25f), gray(2), POINT_ABSORPTION | POINT_SCATTER | POINT_EMISSION, true,
	     gray(0.875f)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		PathState state = fresh_state();
		set_stack(&state, c.stack);
		state.volume_bounce = c.volume_bounce;
		const Ray ray = down_ray(make_float3(0, 0, 0), 1);
		setup_volume_point(f.kg, f.sd.get(), &ray);
		VolumeShaderCoefficients coeff;
		const float3 marker = make_float3(-9, -9, -9);
		coeff.absorb_coef = coeff.scatter_coef = coeff.emit_coef = marker;
		const float3 P = make_float3(1, 2, 3);
		ASSERT_EQ(c.result, volume_shader_sample(f.kg, f.sd.get(), &state, P, &coeff));
		EXPECT_EQ(P, f.sd->position);
		if (c.result) {
			expect_float3(c.absorb, coeff.absorb_coef);
			expect_float3(c.scatter, coeff.scatter_coef);
			expect_float3(c.emit, coeff.emit_coef);
			EXPECT_EQ(c.closure_bits, f.sd->flags & (POINT_EMISSION | POINT_ABSORPTION | POINT_SCATTER));
			/* The record keeps the last entry's object and shader. */
			EXPECT_EQ(c.stack.back().shader, f.sd->shader_word);
		}
		else {
			EXPECT_EQ(marker, coeff.absorb_coef);
			EXPECT_EQ(0, f.sd->closure_count);
			EXPECT_EQ(0u, f.sd->flags);
		}
		float3 sigma = marker;
		EXPECT_EQ(c.extinction, volume_extinction_at(f.kg, f.sd.get(), &state, P, &sigma));
		expect_float3(c.extinction ? c.sigma_t : marker, sigma);
	}
}

// A scattering fog whose glow is no finite number (a strength of NaN or
// infinity) glows not at all and still scatters, while a fog of a good glow
// beside it keeps its own. (Its emission made every segment through it no
// number, and the film dropped those samples whole with the lamps' light
// they carried: such a fog box went nearly black and darkened what lay
// around it.)
TEST(VolumeShaderSampleTest, AGlowOfNoNumberGlowsNotAtAll)
{
	for (float bad : {NAN, INFINITY, -INFINITY}) {
		SCOPED_TRACE(bad);
		Medium spoilt, good;
		spoilt.emit = bad;
		spoilt.scatter = 0.25f;
		good.emit = 2.0f;
		MediaFixture f({spoilt, good});
		for (int shader = 0; shader < 2; shader++) {
			PathState state = fresh_state();
			set_stack(&state, {{-1, shader}});
			const Ray ray = down_ray(make_float3(0, 0, 0), 1);
			setup_volume_point(f.kg, f.sd.get(), &ray);
			VolumeShaderCoefficients coeff;
			ASSERT_TRUE(volume_shader_sample(f.kg, f.sd.get(), &state, make_float3(1, 2, 3), &coeff));
			expect_float3(gray(shader == 0 ? 0.0f : 2.0f), coeff.emit_coef);
			expect_float3(gray(shader == 0 ? 0.25f : 0.0f), coeff.scatter_coef);
		}
	}
}

/* Shadow rays through several media */

TEST(VolumeShadowMixTest, OneHeterogeneousEntryMarchesTheWholeStack)
{
	Medium plain;
	plain.absorb = 0.25f;
	Medium varying = plain;
	varying.flags |= POINT_HETEROGENEOUS_VOLUME;
	struct Case {
		const char* what;
		int max_steps;
		float step;
		int lcg_steps;
		float expected;
	} cases[] = {
	    {"marched over both entries", 1024, 0.1f, 2, expf(-0.5f * 2.0f)},
	    {"no step allowed: nothing attenuates", 0, 0.1f, 1, 1.0f},
	    {"a step size of 0: nothing attenuates, no hang", 1024, 0.0f, 1, 1.0f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		MediaFixture f({plain, varying});
		f.kg->data.integrator.volume_max_steps = c.max_steps;
		f.kg->data.integrator.volume_step_size = c.step;
		PathState state = fresh_state();
		set_stack(&state, {{-1, 0}, {-1, 1}});
		const Ray ray = down_ray(make_float3(0, 0, 0), 2.0f);
		float3 T = ONE;
		kernel_volume_shadow(f.kg, f.sd.get(), &state, &ray, &T);
		expect_float3(make_float3(c.expected, c.expected, c.expected), T, 1e-5f);
		uint x = fresh_state().rng_congruential;
		for (int i = 0; i < c.lcg_steps; i++) lcg_step_uint(&x);
		EXPECT_EQ(x, state.rng_congruential);
	}
}

/* Segment integration */

class VolumeIntegrateTest : public ::testing::Test {
protected:
	std::unique_ptr<MediaFixture> f;
	PathState state = fresh_state();
	PathRadiance L;
	uint rng = 2024u;

	void media(const Medium& m, bool heterogeneous = false)
	{
		Medium x = m;
		if (heterogeneous) x.flags |= POINT_HETEROGENEOUS_VOLUME;
		f.reset(new MediaFixture({x}));
		state = fresh_state();
		set_stack(&state, {{-1, 0}});
		path_radiance_init(&L, 0);
	}

	VolumeOutcome integrate(float t, float3* tp, bool heterogeneous)
	{
		const Ray ray = down_ray(make_float3(0, 0, 10), t);
		return kernel_volume_integrate(f->kg, &state, f->sd.get(), &ray, &L, tp, &rng, heterogeneous);
	}

	// The decision numbers the call draws under the congruential pattern:
	// the pixel's word hashed with the path's offset, stepped.
	void decisions(float* first, float* second) const
	{
		uint r = cmj_hash(rng, (uint)state.rng_offset);
		*first = lcg_step_float(&r);
		*second = lcg_step_float(&r);
	}
};

TEST_F(VolumeIntegrateTest, AbsorbingAndEmittingMedia)
{
	struct Case {
		const char* what;
		Medium m;
		bool heterogeneous;
		float t;
		float3 throughput;
		float3 emission;
	} cases[] = {
	    {"absorbing, closed form", {0.5f, 0, 0, 0, VOLUME_SHADER}, false, 2.0f, make_float3(1, 1, 1) * expf(-1.0f),
	     {}},
	    {"absorbing, marched", {0.5f, 0, 0, 0, VOLUME_SHADER}, true, 2.0f, make_float3(1, 1, 1) * expf(-1.0f), {}},
	    {"absorbing, marched in stretched steps past the limit", {0.5f, 0, 0, 0, VOLUME_SHADER}, true, 500.0f,
	     make_float3(1, 1, 1) * expf(-250.0f), {}},
	    {"emission only, closed form: e t", {0, 0, 1.5f, 0, VOLUME_SHADER}, false, 2.0f, ONE,
	     make_float3(3, 3, 3)},
	    {"emission only, marched: e dt per step", {0, 0, 1.5f, 0, VOLUME_SHADER}, true, 2.0f, ONE,
	     make_float3(3, 3, 3)},
	    {"emitting absorber: e (1 - T) / a", {0.5f, 0, 1.5f, 0, VOLUME_SHADER}, false, 2.0f,
	     make_float3(1, 1, 1) * expf(-1.0f), make_float3(1, 1, 1) * (3.0f * (1.0f - expf(-1.0f)))},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		media(c.m, c.heterogeneous);
		f->sd->closure_pick_rand = 0.25f;
		float3 tp = ONE;
		EXPECT_EQ(VOLUME_PATH_ATTENUATED, integrate(c.t, &tp, c.heterogeneous));
		expect_float3(c.throughput, tp, 1e-5f);
		expect_float3(c.emission, L.emission, 1e-4f);
		if (!c.heterogeneous) {
			/* Without scattering the closed form chooses no channel and
			 * draws no number. */
			EXPECT_EQ(0.25f, f->sd->closure_pick_rand);
			EXPECT_EQ(fresh_state().rng_congruential, state.rng_congruential);
		}
	}
}

TEST_F(VolumeIntegrateTest, NothingAtTheStartIsMissed)
{
	media(Medium());
	float3 tp = ONE;
	EXPECT_EQ(VOLUME_PATH_MISSED, integrate(2.0f, &tp, false));
	EXPECT_EQ(ONE, tp);
	EXPECT_EQ(VOLUME_PATH_ATTENUATED, integrate(2.0f, &tp, true));
	EXPECT_EQ(ONE, tp);
}

TEST_F(VolumeIntegrateTest, UnboundedScatteringSegmentAlwaysScattersAtTheDrawnDistance)
{
	Medium m;
	m.scatter = 0.5f;
	media(m);
	float u, xi;
	decisions(&u, &xi);
	float3 tp = ONE;
	ASSERT_EQ(VOLUME_PATH_SCATTERED, integrate(FLT_MAX, &tp, false));
	const float d = -logf(1.0f - xi) / 0.5f;
	EXPECT_NEAR(10.0f - d, f->sd->position.z, 1e-4f * (1.0f + d));
	/* Scattering only: the weight is exactly 1 in every channel. */
	expect_float3(ONE, tp, 1e-5f);
	const float v = 3.0f * u;
	EXPECT_FLOAT_EQ(v - floorf(v), f->sd->closure_pick_rand);
	EXPECT_EQ(1, f->sd->closure_count);
	EXPECT_EQ(KIND_VOLUME_SCATTER, f->sd->closures[0].closure_type);
}

TEST_F(VolumeIntegrateTest, MarchedDrawsTheDistanceNumberFirst)
{
	Medium m;
	m.scatter = 0.5f;
	media(m, true);
	float xi, u;
	decisions(&xi, &u);
	float3 tp = ONE;
	const VolumeOutcome o = integrate(1000.0f, &tp, true);
	const float v = 3.0f * u;
	EXPECT_FLOAT_EQ(v - floorf(v), f->sd->closure_pick_rand);
	ASSERT_EQ(VOLUME_PATH_SCATTERED, o);
	/* In a medium that does not change along the ray the marched draw
	 * lands where the closed form's does. */
	const float d = -logf(1.0f - xi) / 0.5f;
	EXPECT_NEAR(10.0f - d, f->sd->position.z, 1e-3f * (1.0f + d));
	expect_float3(ONE, tp, 1e-4f);
}

TEST_F(VolumeIntegrateTest, MarchedAndClosedFormAgreeInAColouredMedium)
{
	/* Scattering tinted (0, 0.5, 1) over a grey absorption: the channels'
	 * extinctions differ. The medium does not change along the ray, so with
	 * numbers drawn per dimension the march decides exactly as the closed
	 * form does, and must weigh each outcome alike: a path that passes
	 * carries T over the mean of T of the whole segment (the red channel,
	 * which only absorbs, then exactly exp(-a t) in the mean), not a product
	 * of per-step means, which let red light grow beyond it. */
	Medium m;
	m.absorb = 0.2f;
	m.scatter = 0.8f;
	m.tint = make_float3(0, 0.5f, 1);
	const int N = 64;
	int passed = 0, scattered = 0;
	for (int i = 0; i < N; i++) {
		VolumeOutcome outcome[2];
		float3 tp[2];
		float3 at[2];
		for (int het = 0; het < 2; het++) {
			media(m, het != 0);
			f->kg->data.integrator.sampling_pattern = SAMPLING_PATTERN_CMJ;
			state.sample = i;
			state.num_samples = N;
			tp[het] = ONE;
			outcome[het] = integrate(3.0f, &tp[het], het != 0);
			at[het] = f->sd->position;
		}
		SCOPED_TRACE(i);
		ASSERT_EQ(outcome[0], outcome[1]);
		expect_float3(tp[0], tp[1], 1e-4f * (1.0f + fabsf(tp[0].z)));
		if (outcome[0] == VOLUME_PATH_SCATTERED) {
			scattered++;
			EXPECT_NEAR(at[0].z, at[1].z, 1e-4f);
		}
		else {
			passed++;
		}
	}
	EXPECT_GT(passed, 0);
	EXPECT_GT(scattered, 0);
}

TEST_F(VolumeIntegrateTest, PastTheBounceLimitNothingScatters)
{
	Medium m;
	m.scatter = 0.5f;
	for (bool het : {false, true}) {
		SCOPED_TRACE(het ? "marched" : "closed form");
		media(m, het);
		state.volume_bounce = 8;
		float3 tp = ONE;
		EXPECT_EQ(VOLUME_PATH_ATTENUATED, integrate(2.0f, &tp, het));
		expect_float3(make_float3(1, 1, 1) * expf(-1.0f), tp, 1e-5f);
	}
}

/* Decoupled segments */

class DecoupledTest : public ::testing::Test {
protected:
	std::unique_ptr<MediaFixture> f;
	PathState state = fresh_state();

	void media(const Medium& m, int max_steps = 1024, float step = 0.1f)
	{
		f.reset(new MediaFixture({m}));
		f->kg->data.integrator.volume_max_steps = max_steps;
		f->kg->data.integrator.volume_step_size = step;
		set_stack(&state, {{-1, 0}});
	}

	void record(float t, VolumeSegment* seg, bool marched)
	{
		const Ray ray = down_ray(make_float3(0, 0, 0), t);
		setup_volume_point(f->kg, f->sd.get(), &ray);
		kernel_volume_decoupled_record(f->kg, &state, &ray, f->sd.get(), seg, marched);
	}
};

Medium thin_medium()
{
	Medium m;
	m.absorb = 1e-4f;
	m.scatter = 1e-4f;
	return m;
}

TEST_F(DecoupledTest, StepPlans)
{
	struct Case {
		const char* what;
		bool marched;
		int max_steps;
		float step;
		float t;
		std::vector<float> ends;
	} cases[] = {
	    {"closed form: one step", false, 1024, 3.0f, 10.0f, {10.0f}},
	    {"length 10, step 3", true, 1024, 3.0f, 10.0f, {3, 6, 9, 10}},
	    {"limit 4 over length 100", true, 4, 1.0f, 100.0f, {25, 50, 75, 100}},
	    {"unbounded: one step of the step size", true, 1024, 0.5f, FLT_MAX, {0.5f}},
	    {"no step allowed: empty", true, 0, 1.0f, 10.0f, {}},
	    {"step size 0: empty", true, 1024, 0.0f, 10.0f, {}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		media(thin_medium(), c.max_steps, c.step);
		const uint lcg_before = state.rng_congruential;
		VolumeSegment seg;
		record(c.t, &seg, c.marched);
		ASSERT_EQ((int)c.ends.size(), seg.step_count);
		for (int i = 0; i < seg.step_count; i++) { EXPECT_FLOAT_EQ(c.ends[(size_t)i], seg.step_list[i].end_t) << i; }
		if (seg.step_count == 0) {
			EXPECT_EQ(0, seg.merged_flags);
			EXPECT_EQ(ONE, seg.end_transmittance);
			EXPECT_EQ(make_float3(0, 0, 0), seg.emitted);
			continue;
		}
		const bool own = !c.marched;
		EXPECT_EQ(own, seg.step_list == &seg.own_step);
		EXPECT_EQ(own ? 0 : 1, f->kg->volume_step_depth);
		if (c.marched && c.ends.size() == 4 && c.step == 3.0f) {
			/* One offset for the full steps, its own for the short last. */
			const float j = seg.step_list[0].eval_t;
			EXPECT_GE(j, 0.0f);
			EXPECT_LT(j, 3.0f);
			EXPECT_NEAR(3.0f + j, seg.step_list[1].eval_t, 1e-5f);
			EXPECT_NEAR(6.0f + j, seg.step_list[2].eval_t, 1e-5f);
			EXPECT_GE(seg.step_list[3].eval_t, 9.0f);
			EXPECT_LT(seg.step_list[3].eval_t, 10.0f);
			uint x = lcg_before;
			lcg_step_uint(&x);
			lcg_step_uint(&x);
			EXPECT_EQ(x, state.rng_congruential);
		}
		if (!c.marched) { EXPECT_EQ(lcg_before, state.rng_congruential); }
		/* The normalised CDF ends at 1. */
		EXPECT_FLOAT_EQ(1.0f, seg.step_list[seg.step_count - 1].scatter_cdf.x);
		volume_segment_release(f->kg, &seg);
		EXPECT_EQ(0, f->kg->volume_step_depth);
	}
}

TEST_F(DecoupledTest, StepBuffersAreTakenInStackOrderAndAThirdSegmentIsClosedForm)
{
	media(thin_medium(), 16, 1.0f);
	VolumeSegment a, b, c;
	record(10.0f, &a, true);
	record(10.0f, &b, true);
	record(10.0f, &c, true);
	EXPECT_EQ(10, a.step_count);
	EXPECT_EQ(10, b.step_count);
	EXPECT_NE(a.step_list, b.step_list);
	EXPECT_EQ(&c.own_step, c.step_list);
	EXPECT_EQ(1, c.step_count);
	EXPECT_FLOAT_EQ(10.0f, c.step_list[0].end_t);
	EXPECT_EQ(2, f->kg->volume_step_depth);
	VolumeStep* first = f->kg->volume_step_buffers[0];
	volume_segment_release(f->kg, &c);
	volume_segment_release(f->kg, &b);
	volume_segment_release(f->kg, &a);
	EXPECT_EQ(0, f->kg->volume_step_depth);
	/* The buffers stay for the task and are reused. */
	VolumeSegment again;
	record(5.0f, &again, true);
	EXPECT_EQ(first, again.step_list);
	volume_segment_release(f->kg, &again);
}

TEST_F(DecoupledTest, EmissionTransmittanceAndEarlyStop)
{
	Medium m;
	m.absorb = 0.5f;
	m.emit = 2.0f;
	media(m, 1024, 1.0f);
	VolumeSegment seg;
	record(4.0f, &seg, true);
	EXPECT_EQ(4, seg.step_count);
	const float T = expf(-2.0f);
	expect_float3(make_float3(T, T, T), seg.end_transmittance, 1e-6f);
	/* Each step emits e (1 - T_step) / a, dimmed by the steps before it:
	 * in all e (1 - T) / a. */
	const float E = 2.0f * (1.0f - T) / 0.5f;
	expect_float3(make_float3(E, E, E), seg.emitted, 1e-4f);
	EXPECT_EQ((int)(POINT_EMISSION | POINT_ABSORPTION), seg.merged_flags);
	volume_segment_release(f->kg, &seg);

	/* A dense medium stops recording once nothing passes. */
	Medium dense;
	dense.absorb = 10.0f;
	media(dense, 1024, 1.0f);
	record(100.0f, &seg, true);
	EXPECT_LT(seg.step_count, 100);
	EXPECT_LT(seg.step_list[seg.step_count - 1].end_t, 100.0f);
	volume_segment_release(f->kg, &seg);
}

// A hand-made segment of one closed-form step of extinction sigma (all
// scattering) over length t, written in place (the segment points into
// itself).
void one_step(VolumeSegment* out, float sigma, float t)
{
	VolumeSegment& seg = *out;
	memset(&seg, 0, sizeof(seg));
	const float T = expf(-sigma * t);
	seg.own_step.scattering = seg.own_step.extinction = make_float3(sigma, sigma, sigma);
	seg.own_step.transmittance = make_float3(T, T, T);
	seg.own_step.scatter_cdf = make_float3(1, 1, 1);
	seg.own_step.end_t = t;
	seg.own_step.flags = POINT_SCATTER;
	seg.step_list = &seg.own_step;
	seg.step_count = 1;
	seg.merged_flags = POINT_SCATTER;
	seg.end_transmittance = make_float3(T, T, T);
}

TEST_F(DecoupledTest, ScatterDecisionsAndStrategies)
{
	media(thin_medium());
	const float sigma = logf(2.0f) / 4.0f; /* T = 0.5 over length 4 */
	const Ray ray = down_ray(make_float3(0, 0, 0), 4.0f);
	const float3 light = make_float3(3, 0, -2); /* foot of the light at distance 2 */

	struct Case {
		const char* what;
		int mode;
		bool light_point;
		bool probabilistic;
		float channel_u, distance_u;
		VolumeOutcome outcome;
		float z;       /* scatter point's height; NAN: not checked */
		float3 weight; /* throughput afterwards; (-1, ..) not checked */
		float pick;
	} cases[] = {
	    {"probabilistic 0.25 with T 0.5 scatters as 0.5", 0, false, true, 0.1f, 0.25f, VOLUME_PATH_SCATTERED,
	     logf(0.75f) / sigma, make_float3(-1, -1, -1), 0.3f},
	    {"probabilistic 0.75 with T 0.5 doubles and misses", 0, false, true, 0.1f, 0.75f, VOLUME_PATH_MISSED, NAN,
	     make_float3(2, 2, 2), 0.3f},
	    {"MIS picks equiangular at 0.5: the origin", POINT_VOLUME_MIS, true, false, 0.5f, 0.5f,
	     VOLUME_PATH_SCATTERED, 0.0f, make_float3(-1, -1, -1), 0.5f},
	    {"equiangular without a light point draws by distance", POINT_VOLUME_EQUIANGULAR, false, false, 0.5f, 0.5f,
	     VOLUME_PATH_SCATTERED, logf(0.75f) / sigma, make_float3(-1, -1, -1), 0.5f},
	    {"channel 0.9 is blue, 0.7 left", 0, false, false, 0.9f, 0.5f, VOLUME_PATH_SCATTERED, logf(0.75f) / sigma,
	     make_float3(-1, -1, -1), 0.7f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		VolumeSegment seg;
		one_step(&seg, sigma, 4.0f);
		seg.sample_mode = c.mode;
		float3 tp = ONE;
		setup_volume_point(f->kg, f->sd.get(), &ray);
		EXPECT_EQ(c.outcome, kernel_volume_decoupled_scatter(f->kg, &state, &ray, f->sd.get(), &tp, c.channel_u,
		                                                     c.distance_u, &seg, c.light_point ? &light : nullptr,
		                                                     c.probabilistic));
		if (!std::isnan(c.z)) { EXPECT_NEAR(c.z, f->sd->position.z, 1e-4f); }
		if (c.weight.x >= 0.0f) { expect_float3(c.weight, tp, 1e-5f); }
		EXPECT_NEAR(c.pick, f->sd->closure_pick_rand, 1e-6f);
		if (c.outcome == VOLUME_PATH_SCATTERED && c.probabilistic) {
			/* Scattering only, probabilistic: the weight is exactly 1. */
			expect_float3(ONE, tp, 1e-5f);
		}
	}
}

TEST_F(DecoupledTest, DrawWithoutDensityEndsWithZeroThroughput)
{
	media(thin_medium());
	VolumeSegment seg;
	one_step(&seg, 0.5f, 4.0f);
	seg.own_step.extinction = make_float3(0, 0, 0);
	const Ray ray = down_ray(make_float3(0, 0, 0), 4.0f);
	float3 tp = ONE;
	EXPECT_EQ(VOLUME_PATH_MISSED,
	          kernel_volume_decoupled_scatter(f->kg, &state, &ray, f->sd.get(), &tp, 0.2f, 0.4f, &seg, nullptr, false));
	EXPECT_EQ(make_float3(0, 0, 0), tp);
	/* A light point on the ray's line gives equiangular no density. */
	one_step(&seg, 0.5f, 4.0f);
	seg.sample_mode = POINT_VOLUME_EQUIANGULAR;
	const float3 on_line = make_float3(0, 0, -2);
	tp = ONE;
	EXPECT_EQ(VOLUME_PATH_MISSED,
	          kernel_volume_decoupled_scatter(f->kg, &state, &ray, f->sd.get(), &tp, 0.2f, 0.4f, &seg, &on_line, false));
	EXPECT_EQ(make_float3(0, 0, 0), tp);
}

TEST_F(DecoupledTest, MarchedScatterFindsItsStepAndItsClosures)
{
	/* A marched segment in a homogeneous medium: the distance draw and
	 * the equiangular draw land inside the segment with the step's
	 * closures re-evaluated there, and over many draws their weights
	 * average to the closed form's scattering probability. */
	Medium m;
	m.scatter = 0.3f;
	m.g = 0.5f;
	media(m, 1024, 0.5f);
	VolumeSegment seg;
	record(4.0f, &seg, true);
	ASSERT_EQ(8, seg.step_count);
	seg.sample_mode = POINT_VOLUME_MIS;
	const Ray ray = down_ray(make_float3(0, 0, 0), 4.0f);
	const float3 light = make_float3(1, 0, -3);
	const int N = 4000;
	double sum_distance = 0, sum_mis = 0;
	for (int i = 0; i < N; i++) {
		const float u = ((float)i + 0.5f) / (float)N;
		for (int strategy = 0; strategy < 2; strategy++) {
			float3 tp = ONE;
			const VolumeOutcome o = kernel_volume_decoupled_scatter(
			    f->kg, &state, &ray, f->sd.get(), &tp, 0.4f, u, &seg, strategy ? &light : nullptr, false);
			ASSERT_EQ(VOLUME_PATH_SCATTERED, o);
			EXPECT_LE(f->sd->position.z, 0.0f);
			EXPECT_GE(f->sd->position.z, -4.0f);
			ASSERT_EQ(1, f->sd->closure_count);
			EXPECT_FLOAT_EQ(0.5f, f->sd->closures[0].param0);
			(strategy ? sum_mis : sum_distance) += tp.x;
		}
	}
	const double expected = 1.0 - exp(-0.3 * 4.0);
	EXPECT_NEAR(expected, sum_distance / N, 2e-3);
	EXPECT_NEAR(expected, sum_mis / N, 1e-2);
	volume_segment_release(f->kg, &seg);
}

TEST_F(DecoupledTest, ScatterWeightsAverageToEachColoursScatteringWhereAColourPassesFreely)
{
	/* A scattering medium that leaves red alone (no extinction in red) and
	 * scatters blue at half the green: drawn over every channel and
	 * distance, the scatter weights average per channel to what the
	 * segment scatters there, 1 - exp(-sigma L), so nothing in red. A draw
	 * of the clear channel has no distance distribution; it must add
	 * nothing, or the other channels' light counts half again. */
	struct Case {
		const char* what;
		bool marched;
		int mode;
	} cases[] = {{"one closed-form step, distance", false, 0},
	             {"one closed-form step, both weighed", false, POINT_VOLUME_MIS},
	             {"marched steps, distance", true, 0}};
	const float L = 4.0f, sigma = 0.3f;
	const float3 light = make_float3(1, 0, -3);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		Medium m;
		m.scatter = sigma;
		m.tint = make_float3(0.0f, 1.0f, 0.5f);
		media(m, 1024, 0.5f);
		VolumeSegment seg;
		record(L, &seg, c.marched);
		ASSERT_EQ(c.marched ? 8 : 1, seg.step_count);
		seg.sample_mode = c.mode;
		const Ray ray = down_ray(make_float3(0, 0, 0), L);
		const int N = 3000;
		double sum[3] = {0, 0, 0};
		for (int k = 0; k < 3; k++)
			for (int i = 0; i < N; i++) {
				float3 tp = ONE;
				kernel_volume_decoupled_scatter(f->kg, &state, &ray, f->sd.get(), &tp, ((float)k + 0.5f) / 3.0f,
				                                ((float)i + 0.5f) / (float)N, &seg, c.mode ? &light : nullptr, false);
				ASSERT_TRUE(std::isfinite(tp.x) && std::isfinite(tp.y) && std::isfinite(tp.z));
				sum[0] += tp.x;
				sum[1] += tp.y;
				sum[2] += tp.z;
			}
		const double expected[3] = {0.0, 1.0 - exp(-sigma * L), 1.0 - exp(-0.5 * sigma * L)};
		for (int ch = 0; ch < 3; ch++) EXPECT_NEAR(expected[ch], sum[ch] / (3 * N), 0.01) << "channel " << ch;
		volume_segment_release(f->kg, &seg);
	}
}

/* Direct light at scatter points */

// A scatter point in an isotropic medium (world volume), with one point
// lamp; rendering state as the integrators hold it.
struct LitScatterPoint {
	Program program{2};
	std::vector<uint> flags = {VOLUME_SHADER, 0, 0, 0};
	std::vector<float4> light_data, distribution;
	KernelGlobals* kg = nullptr;
	std::unique_ptr<ShaderData> sd = make_record(), ep = make_record();
	PathState state = fresh_state();
	PathRadiance L;

	struct Lamp {
		int samples;
		int max_bounces;
	};

	explicit LitScatterPoint(std::vector<Lamp> lamps = {{1, 1024}})
	{
		Medium m;
		m.scatter = 1.0f;
		const int v = volume_program(program, m);
		const int e = program.here();
		program.weight(4, 4, 4).node(SVM_CLOSURE_EMISSION, NONE).end();
		program.entry(0, v, v, v);
		program.entry(1, e, e, e);
		kg = program.globals();
		kernel_tex_copy(kg, "__shader_flag", (uint64_t)(uintptr_t)flags.data(), flags.size(), 0, 0);
		/* Point lamps of intensity 4 / (4 pi) two above the origin (each
		 * further one a little higher), casting no shadow. */
		const int n = (int)lamps.size();
		for (int i = 0; i < n; i++) {
			light_data.push_back(make_float4(__int_as_float(LIGHT_TYPE_POINT), 0, 0, 2.0f + (float)i));
			light_data.push_back(make_float4(__int_as_float(1), 0, 1, 0));
			light_data.push_back(make_float4(0, 0, 0, 0));
			light_data.push_back(make_float4(__int_as_float(lamps[(size_t)i].samples), 0, 0, 0));
			light_data.push_back(make_float4(__int_as_float(lamps[(size_t)i].max_bounces), 0, 0, 0));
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
		in.max_volume_bounce = 8;
		in.sampling_pattern = SAMPLING_PATTERN_LCG;
		in.volume_max_steps = 1024;
		in.volume_step_size = 0.1f;
		kernel_globals_thread_init(kg);
		set_stack(&state, {{-1, 0}});
		path_radiance_init(&L, 0);
		/* The scatter point: the medium evaluated at the origin. */
		const Ray ray = down_ray(make_float3(0, 0, 0), 1);
		setup_volume_point(kg, sd.get(), &ray);
		VolumeShaderCoefficients c;
		volume_shader_sample(kg, sd.get(), &state, make_float3(0, 0, 0), &c);
	}
	~LitScatterPoint() { kernel_globals_thread_free(kg); }
};

TEST(VolumeConnectLightTest, OneLampSampleAtTheScatterPoint)
{
	struct Case {
		const char* what;
		int direct_light;
		int pattern;
		int max_bounces;
		int bounce;
		int rng_steps;
		bool lit;
	} cases[] = {
	    {"switch off: nothing, no number", 0, SAMPLING_PATTERN_LCG, 1024, 0, 0, false},
	    {"congruential: three numbers", 1, SAMPLING_PATTERN_LCG, 1024, 0, 3, true},
	    {"congruential, lamp over its bounce limit: still three", 1, SAMPLING_PATTERN_LCG, 0, 1, 3, false},
	    {"multi-jitter: the state stays", 1, SAMPLING_PATTERN_CMJ, 1024, 0, 0, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		LitScatterPoint p({{1, c.max_bounces}});
		p.kg->data.integrator.use_direct_light = c.direct_light;
		p.kg->data.integrator.sampling_pattern = c.pattern;
		p.state.bounce = c.bounce;
		uint rng = 77;
		kernel_path_volume_connect_light(p.kg, &rng, p.sd.get(), p.ep.get(), ONE, &p.state, &p.L);
		uint x = 77;
		for (int i = 0; i < c.rng_steps; i++) lcg_step_uint(&x);
		EXPECT_EQ(x, rng);
		if (!c.lit) {
			EXPECT_EQ(make_float3(0, 0, 0), p.L.emission);
			continue;
		}
		/* Intensity 4 / (4 pi) at distance 2 times the phase 1 / (4 pi);
		 * the lamp casts no shadow, so the medium does not dim it. */
		const float PI_F = 3.14159265f;
		const float expected = 4.0f / (4 * PI_F) / 4.0f / (4 * PI_F);
		EXPECT_NEAR(expected, p.L.emission.x, expected * 1e-3f);
	}
}

TEST(VolumeConnectLightTest, BranchedLightOfASegment)
{
	/* The one-light branch over a recorded segment, and the all-lamps
	 * branch, estimate the same single-scattered light. */
	const float PI_F = 3.14159265f;
	double sums[2] = {0, 0};
	const int N = 2000;
	for (int all = 0; all < 2; all++) {
		LitScatterPoint p;
		p.kg->data.integrator.sampling_pattern = SAMPLING_PATTERN_CMJ;
		const Ray ray = down_ray(make_float3(1, 0, 1), 2.0f);
		VolumeSegment seg;
		setup_volume_point(p.kg, p.sd.get(), &ray);
		kernel_volume_decoupled_record(p.kg, &p.state, &ray, p.sd.get(), &seg, false);
		seg.sample_mode = all ? (int)POINT_VOLUME_EQUIANGULAR : 0;
		for (int s = 0; s < N; s++) {
			p.state.sample = s;
			p.state.num_samples = N;
			uint rng = 1234;
			kernel_branched_path_volume_connect_light(p.kg, &rng, p.sd.get(), p.ep.get(), ONE, &p.state, &p.L,
			                                          all != 0, &ray, &seg);
		}
		sums[all] = p.L.emission.x / N;
	}
	/* Reference by a fine midpoint rule over the segment from (1, 0, 1)
	 * down to (1, 0, -1): sigma_s T(0, x) phase I / r^2 (the lamp casts no
	 * shadow). */
	double ref = 0;
	const int M = 20000;
	for (int i = 0; i < M; i++) {
		const double x = (i + 0.5) * 2.0 / M;
		const double z = 1.0 - x;
		const double r2 = 1.0 + (2.0 - z) * (2.0 - z);
		ref += exp(-x) * (1.0 / (4 * PI_F)) * (4.0 / (4 * PI_F)) / r2 * (2.0 / M);
	}
	EXPECT_NEAR(ref, sums[0], ref * 0.03);
	EXPECT_NEAR(ref, sums[1], ref * 0.03);
}

TEST(VolumeConnectLightTest, AllLampsBranchWeightsByLampAndSampleCount)
{
	/* With light passes at bounce 0 every lamp sample adds its shadow
	 * factor (1: the lamps cast no shadow) times its weight to the shadow
	 * pass; the weights show in its sum. */
	struct Case {
		const char* what;
		std::vector<LitScatterPoint::Lamp> lamps;
		float mesh_light_pdf;
		int bounce;
		float shadow; /* at bounce 0 */
		bool lit;
	} cases[] = {
	    {"4 samples of lamp 0 among 2 lamps: 1/8 each", {{4, 1024}, {0, 1024}}, 0.0f, 0, 0.5f, true},
	    {"halved beside mesh lights (none sampled)", {{4, 1024}, {0, 1024}}, 0.5f, 0, 0.25f, true},
	    {"a lamp whose limit equals the bounce is sampled", {{2, 0}}, 0.0f, 0, 1.0f, true},
	    {"a lamp below the bounce is skipped", {{2, 0}}, 0.0f, 1, 0.0f, false},
	    {"no samples: nothing", {{0, 1024}}, 0.0f, 0, 0.0f, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		LitScatterPoint p(c.lamps);
		p.kg->data.film.use_light_pass = 1;
		p.kg->data.integrator.pdf_triangles = c.mesh_light_pdf;
		p.kg->data.integrator.mesh_light_samples = 0;
		path_radiance_init(&p.L, 1);
		p.state.bounce = c.bounce;
		const Ray ray = down_ray(make_float3(1, 0, 1), 2.0f);
		VolumeSegment seg;
		setup_volume_point(p.kg, p.sd.get(), &ray);
		kernel_volume_decoupled_record(p.kg, &p.state, &ray, p.sd.get(), &seg, false);
		seg.sample_mode = 0;
		uint rng = 99;
		kernel_branched_path_volume_connect_light(p.kg, &rng, p.sd.get(), p.ep.get(), ONE, &p.state, &p.L, true, &ray,
		                                          &seg);
		EXPECT_NEAR(c.shadow, p.L.shadow.x, 1e-6f);
		const float3 light = c.bounce == 0 ? p.L.direct_scatter : p.L.indirect;
		EXPECT_EQ(c.lit, light.x > 0.0f);
	}
}

// Two point lamps of colours, strengths and sample counts of their own
// (a red one with one sample and a blue one with four), lighting the
// recorded segment from (1, 0, 1) straight down to (1, 0, -1) through an
// isotropic medium: each lamp's light stays in its own channel at its own
// strength, whether one light is picked per sample or every lamp is
// sampled by its own count.
TEST(VolumeConnectLightTest, TwoLampsEachAddTheirOwnLightToASegment)
{
	const float PI_F = 3.14159265f;
	struct Lamp {
		float height, power;
		int samples;
		int channel;
	} lamps[] = {{2.0f, 4.0f, 1, 0}, {3.0f, 2.0f, 4, 2}};
	Program program(3);
	Medium m;
	m.scatter = 1.0f;
	const int v = volume_program(program, m);
	program.entry(0, v, v, v);
	for (int i = 0; i < 2; i++) {
		const int e = program.here();
		const float w = lamps[i].power;
		program.weight(i == 0 ? w : 0, 0, i == 1 ? w : 0).node(SVM_CLOSURE_EMISSION, NONE).end();
		program.entry(1 + i, e, e, e);
	}
	KernelGlobals* kg = program.globals();
	std::vector<uint> flags = {VOLUME_SHADER, 0, 0, 0, 0, 0};
	kernel_tex_copy(kg, "__shader_flag", (uint64_t)(uintptr_t)flags.data(), flags.size(), 0, 0);
	std::vector<float4> light_data, distribution;
	for (int i = 0; i < 2; i++) {
		light_data.push_back(make_float4(__int_as_float(LIGHT_TYPE_POINT), 0, 0, lamps[i].height));
		light_data.push_back(make_float4(__int_as_float(1 + i), 0, 1, 0));
		light_data.push_back(make_float4(0, 0, 0, 0));
		light_data.push_back(make_float4(__int_as_float(lamps[i].samples), 0, 0, 0));
		light_data.push_back(make_float4(__int_as_float(1024), 0, 0, 0));
		distribution.push_back(make_float4(0.5f * (float)i, __int_as_float(~i), 1, 0));
	}
	distribution.push_back(make_float4(1, 0, 0, 0));
	kernel_tex_copy(kg, "__light_data", (uint64_t)(uintptr_t)light_data.data(), light_data.size(), 0, 0);
	kernel_tex_copy(kg, "__light_distribution", (uint64_t)(uintptr_t)distribution.data(), distribution.size(), 0, 0);
	IntegratorConstants& in = kg->data.integrator;
	in.use_direct_light = 1;
	in.num_distribution = 2;
	in.num_all_lights = 2;
	in.pdf_lights = 0.5f;
	in.inv_pdf_lights = 2.0f;
	in.max_volume_bounce = 8;
	in.sampling_pattern = SAMPLING_PATTERN_CMJ;
	in.volume_max_steps = 1024;
	in.volume_step_size = 0.1f;
	kernel_globals_thread_init(kg);

	/* Reference by a fine midpoint rule: sigma_s T(0, x) phase I / r^2,
	 * the lamps casting no shadow. */
	double ref[2] = {0, 0};
	const int M = 20000;
	for (int i = 0; i < 2; i++) {
		for (int k = 0; k < M; k++) {
			const double x = (k + 0.5) * 2.0 / M;
			const double dz = lamps[i].height - (1.0 - x);
			ref[i] += exp(-x) / (4 * PI_F) * (lamps[i].power / (4 * PI_F)) / (1.0 + dz * dz) * (2.0 / M);
		}
	}

	auto sd = make_record(), ep = make_record();
	const int N = 2000;
	for (int all = 0; all < 2; all++) {
		SCOPED_TRACE(all ? "every lamp by its own count" : "one light picked per sample");
		PathState state = fresh_state();
		set_stack(&state, {{-1, 0}});
		PathRadiance L;
		path_radiance_init(&L, 0);
		const Ray ray = down_ray(make_float3(1, 0, 1), 2.0f);
		VolumeSegment seg;
		setup_volume_point(kg, sd.get(), &ray);
		kernel_volume_decoupled_record(kg, &state, &ray, sd.get(), &seg, false);
		seg.sample_mode = (int)POINT_VOLUME_MIS;
		for (int s = 0; s < N; s++) {
			state.sample = s;
			state.num_samples = N;
			uint rng = 4321;
			kernel_branched_path_volume_connect_light(kg, &rng, sd.get(), ep.get(), ONE, &state, &L, all != 0, &ray,
			                                          &seg);
		}
		const float got[3] = {L.emission.x / N, L.emission.y / N, L.emission.z / N};
		EXPECT_NEAR(ref[0], got[0], ref[0] * 0.03);
		EXPECT_EQ(0.0f, got[1]);
		EXPECT_NEAR(ref[1], got[2], ref[1] * 0.03);
	}
	kernel_globals_thread_free(kg);
}

// Media lit by two point lamps above the origin that cast shadows: a red
// one (shader 1) of power 4 at height 2 with one sample and a blue one
// (shader 2) of power 2 at height 3 with three. Shader 0 runs the first
// medium and shader 4 an optional second one; the scene's only surface
// (shader 3) lies far away, so the shadow rays meet nothing but the media.
struct ShadowedLamps {
	TestScene scene;
	Program program{5};
	std::vector<float4> light_data, distribution;
	KernelGlobals* kg = nullptr;
	struct Lamp {
		float height, power;
		int samples;
	} lamps[2] = {{2.0f, 4.0f, 1}, {3.0f, 2.0f, 3}};

	explicit ShadowedLamps(const Medium& first, const Medium& second = Medium(), int transparent_shadows = 1)
	{
		TestMesh far;
		far.verts = {make_float3(100, 100, 100), make_float3(101, 100, 100), make_float3(100, 101, 100)};
		far.tris = {TestTriangle{{0, 1, 2}}};
		far.shader = 3;
		scene.meshes.push_back(far);
		scene.objects.push_back(TestObject());
		scene.shader_flags = {first.flags, 0, 0, 0, second.flags};
		kg = scene.pack(false, false, false, false);
		const int v = volume_program(program, first);
		program.entry(0, v, v, v);
		for (int i = 0; i < 2; i++) {
			const int e = program.here();
			const float w = lamps[i].power;
			program.weight(i == 0 ? w : 0, 0, i == 1 ? w : 0).node(SVM_CLOSURE_EMISSION, NONE).end();
			program.entry(1 + i, e, e, e);
		}
		const int surface = program.here();
		program.end();
		program.entry(3, surface, surface, surface);
		const int v2 = volume_program(program, second);
		program.entry(4, v2, v2, v2);
		program.bind(kg);
		for (int i = 0; i < 2; i++) {
			light_data.push_back(make_float4(__int_as_float(LIGHT_TYPE_POINT), 0, 0, lamps[i].height));
			light_data.push_back(make_float4(__int_as_float((1 + i) | (int)SHADERWORD_SHADOW_CASTER), 0, 1, 0));
			light_data.push_back(make_float4(0, 0, 0, 0));
			light_data.push_back(make_float4(__int_as_float(lamps[i].samples), 0, 0, 0));
			light_data.push_back(make_float4(__int_as_float(1024), 0, 0, 0));
			distribution.push_back(make_float4(0.5f * (float)i, __int_as_float(~i), 1, 0));
		}
		distribution.push_back(make_float4(1, 0, 0, 0));
		kernel_tex_copy(kg, "__light_data", (uint64_t)(uintptr_t)light_data.data(), light_data.size(), 0, 0);
		kernel_tex_copy(kg, "__light_distribution", (uint64_t)(uintptr_t)distribution.data(), distribution.size(), 0,
		                0);
		KernelConstants& d = kg->data;
		d.background.volume_shader = 0;
		IntegratorConstants& in = d.integrator;
		in.use_direct_light = 1;
		in.num_distribution = 2;
		in.num_all_lights = 2;
		in.pdf_lights = 0.5f;
		in.inv_pdf_lights = 2.0f;
		in.max_volume_bounce = 8;
		in.sampling_pattern = SAMPLING_PATTERN_CMJ;
		in.volume_max_steps = 1024;
		in.volume_step_size = 0.1f;
		in.transparent_shadows = transparent_shadows;
		in.transparent_max_bounce = in.transparent_min_bounce = 8;
		kernel_globals_thread_init(kg);
	}
	~ShadowedLamps() { kernel_globals_thread_free(kg); }

	// Mean light of n one-light samples at the origin, reached by a ray
	// straight down, with the given media on the stack.
	float3 at_origin(const std::vector<VolumeStack>& stack, int n = 512)
	{
		auto sd = make_record(), ep = make_record();
		PathState state = fresh_state();
		set_stack(&state, stack);
		PathRadiance L;
		path_radiance_init(&L, 0);
		const Ray ray = down_ray(make_float3(0, 0, 0), 1);
		for (int i = 0; i < n; i++) {
			setup_volume_point(kg, sd.get(), &ray);
			VolumeShaderCoefficients c;
			volume_shader_sample(kg, sd.get(), &state, make_float3(0, 0, 0), &c);
			state.sample = i;
			state.num_samples = n;
			uint rng = 5;
			kernel_path_volume_connect_light(kg, &rng, sd.get(), ep.get(), ONE, &state, &L);
		}
		return L.emission / (float)n;
	}
};

// Henyey-Greenstein phase of a light straight above a point reached by a
// ray straight down (cosine 1 between the view and light directions).
double phase_up(double g)
{
	const double PI = 3.14159265358979;
	if (fabs(g) < 0.001) return 1.0 / (4 * PI);
	const double d = 1.0 + g * g + 2.0 * g;
	return (1.0 - g * g) / (d * sqrt(d)) / (4 * PI);
}

TEST(VolumeConnectLightTest, EachLampIsDimmedByTheMediumOnItsOwnWayToTheScatterPoint)
{
	/* sigma_t 0.8: the red lamp two away passes exp(-1.6), the blue one
	 * three away exp(-2.4), whichever shadow test and volume shadow. */
	const double PI = 3.14159265358979;
	const double red = 4.0 / (4 * PI) / 4.0 * phase_up(0) * exp(-0.8 * 2.0);
	const double blue = 2.0 / (4 * PI) / 9.0 * phase_up(0) * exp(-0.8 * 3.0);
	for (int marched = 0; marched < 2; marched++) {
		for (int transparent = 0; transparent < 2; transparent++) {
			SCOPED_TRACE(marched ? "marched" : "closed form");
			SCOPED_TRACE(transparent ? "transparent shadows" : "opaque shadows");
			Medium m;
			m.absorb = 0.3f;
			m.scatter = 0.5f;
			if (marched) m.flags |= POINT_HETEROGENEOUS_VOLUME;
			ShadowedLamps s(m, Medium(), transparent);
			const float3 got = s.at_origin({{-1, 0}});
			EXPECT_NEAR(red, got.x, red * 1e-2);
			EXPECT_EQ(0.0f, got.y);
			EXPECT_NEAR(blue, got.z, blue * 1e-2);
		}
	}
}

/* The single-scattered light of a lamp of the given power at (0, 0,
 * height) along the segment from (x, 0, 1) straight down to (x, 0, -1), in
 * a medium of scattering 0.5 and extinction 0.8, dimmed on both legs: a
 * fine midpoint rule. */
double segment_single_scatter(double height, double power, double x)
{
	const double PI = 3.14159265358979;
	const int M = 20000;
	double sum = 0;
	for (int k = 0; k < M; k++) {
		const double t = (k + 0.5) * 2.0 / M;
		const double dz = height - (1.0 - t);
		const double r2 = x * x + dz * dz;
		sum += 0.5 * exp(-0.8 * t) / (4 * PI) * (power / (4 * PI)) / r2 * exp(-0.8 * sqrt(r2)) * (2.0 / M);
	}
	return sum;
}

/* The mean light that N branched light connections add over the segment
 * from (x, 0, 1) straight down to (x, 0, -1) through the medium lit by the
 * two shadowed lamps, and how many of the samples were not finite (left
 * out of the mean). */
struct SegmentLight {
	double mean[3] = {0, 0, 0};
	int non_finite = 0;
};

SegmentLight light_segment(const Medium& m, float x, int mode, bool all_lamps, bool marched, int N)
{
	ShadowedLamps s(m);
	auto sd = make_record(), ep = make_record();
	PathState state = fresh_state();
	set_stack(&state, {{-1, 0}});
	const Ray ray = down_ray(make_float3(x, 0, 1), 2.0f);
	VolumeSegment seg;
	setup_volume_point(s.kg, sd.get(), &ray);
	kernel_volume_decoupled_record(s.kg, &state, &ray, sd.get(), &seg, marched);
	seg.sample_mode = mode;
	SegmentLight out;
	for (int i = 0; i < N; i++) {
		state.sample = i;
		state.num_samples = N;
		uint rng = 4321;
		PathRadiance L;
		path_radiance_init(&L, 0);
		kernel_branched_path_volume_connect_light(s.kg, &rng, sd.get(), ep.get(), ONE, &state, &L, all_lamps, &ray,
		                                          &seg);
		const float3 e = L.emission;
		if (!std::isfinite(e.x) || !std::isfinite(e.y) || !std::isfinite(e.z)) {
			out.non_finite++;
			continue;
		}
		out.mean[0] += e.x / N;
		out.mean[1] += e.y / N;
		out.mean[2] += e.z / N;
	}
	volume_segment_release(s.kg, &seg);
	return out;
}

TEST(VolumeConnectLightTest, ShadowedLampsLightASegmentAlikeUnderEverySamplingMode)
{
	/* The segment from (1, 0, 1) straight down to (1, 0, -1) in a medium
	 * of absorption 0.3 and scattering 0.5: each lamp's single-scattered
	 * light, dimmed on both legs. */
	const double ref[2] = {segment_single_scatter(2, 4, 1), segment_single_scatter(3, 2, 1)};
	struct Case {
		const char* what;
		int mode;
		bool all_lamps;
		bool marched;
	} cases[] = {
	    {"distance, one light", 0, false, false},
	    {"distance, every lamp", 0, true, false},
	    {"equiangular, one light", (int)POINT_VOLUME_EQUIANGULAR, false, false},
	    {"equiangular, every lamp", (int)POINT_VOLUME_EQUIANGULAR, true, false},
	    {"multiple importance, every lamp", (int)POINT_VOLUME_MIS, true, false},
	    {"distance, one light, marched", 0, false, true},
	    {"equiangular, one light, marched", (int)POINT_VOLUME_EQUIANGULAR, false, true},
	    {"multiple importance, every lamp, marched", (int)POINT_VOLUME_MIS, true, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		Medium m;
		m.absorb = 0.3f;
		m.scatter = 0.5f;
		if (c.marched) m.flags |= POINT_HETEROGENEOUS_VOLUME;
		const SegmentLight got = light_segment(m, 1, c.mode, c.all_lamps, c.marched, 4000);
		EXPECT_EQ(0, got.non_finite);
		EXPECT_NEAR(ref[0], got.mean[0], ref[0] * 0.03);
		EXPECT_EQ(0.0, got.mean[1]);
		EXPECT_NEAR(ref[1], got.mean[2], ref[1] * 0.03);
	}
}

TEST(VolumeConnectLightTest, OverlappingMediaLightTheScatterPointAsOneMedium)
{
	/* Two world media of scattering 0.2 and 0.6 (no absorption) on the
	 * stack: the lamps reach the point through sigma_t 0.8, and the phase
	 * there is the mean of the two phases weighted by their scattering,
	 * not their sum. Anisotropies at the ends of the range are held at
	 * +-0.999; there the peak of the backward lobe, 1 + g^2 + 2g in single
	 * precision, keeps only about one digit, hence the wider tolerance. */
	const double PI = 3.14159265358979;
	struct Case {
		const char* what;
		float g1, g2;
		double e1, e2; /* effective anisotropies */
		double tol;
	} cases[] = {
	    {"equal anisotropies (merged into one closure)", 0.3f, 0.3f, 0.3, 0.3, 1e-2},
	    {"isotropic beside nearly isotropic", 0.0f, 0.01f, 0.0, 0.01, 1e-2},
	    {"backward beside forward", -0.5f, 0.5f, -0.5, 0.5, 1e-2},
	    {"ends of the range", 1.0f, -1.0f, 0.999, -0.999, 0.15},
	    {"beyond the ends", -7.0f, 0.999f, -0.999, 0.999, 0.15},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		Medium a, b;
		a.scatter = 0.2f;
		a.g = c.g1;
		b.scatter = 0.6f;
		b.g = c.g2;
		ShadowedLamps s(a, b);
		const float3 got = s.at_origin({{-1, 0}, {-1, 4}});
		const double phase = (0.2 * phase_up(c.e1) + 0.6 * phase_up(c.e2)) / 0.8;
		const double red = 4.0 / (4 * PI) / 4.0 * phase * exp(-0.8 * 2.0);
		const double blue = 2.0 / (4 * PI) / 9.0 * phase * exp(-0.8 * 3.0);
		EXPECT_NEAR(red, got.x, red * c.tol);
		EXPECT_EQ(0.0f, got.y);
		EXPECT_NEAR(blue, got.z, blue * c.tol);
	}
}

TEST(VolumeConnectLightTest, LampsOnTheSegmentsLineLightItAlikeByDistanceAndMultipleImportance)
{
	/* The segment runs from (0, 0, 1) straight down to (0, 0, -1), away
	 * from both lamps, which lie on its line behind its start: there is no
	 * angle range to sample toward them (such draws add nothing), yet
	 * their single-scattered light is finite, and multiple importance
	 * finds the same as distance sampling, never a NaN. Reference by the
	 * midpoint rule as above, with the segment on the lamps' line. */
	const double ref[2] = {segment_single_scatter(2, 4, 0), segment_single_scatter(3, 2, 0)};
	struct Case {
		const char* what;
		int mode;
		bool all_lamps;
	} cases[] = {
	    {"distance, every lamp", 0, true},
	    {"distance, one light", 0, false},
	    {"multiple importance, every lamp", (int)POINT_VOLUME_MIS, true},
	    {"multiple importance, one light", (int)POINT_VOLUME_MIS, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		Medium m;
		m.absorb = 0.3f;
		m.scatter = 0.5f;
		const SegmentLight got = light_segment(m, 0, c.mode, c.all_lamps, false, 2000);
		EXPECT_EQ(0, got.non_finite);
		EXPECT_NEAR(ref[0], got.mean[0], ref[0] * 0.03);
		EXPECT_EQ(0.0, got.mean[1]);
		EXPECT_NEAR(ref[1], got.mean[2], ref[1] * 0.03);
	}
}

TEST(VolumeConnectLightTest, ASegmentThatScattersSomeColoursOnlyIsLitByItsWorkedValue)
{
	/* Scattering tinted (0, 0.5, 1) at density 0.5 over an absorption of
	 * 0.3 in every channel: red light is only absorbed, so the red lamp
	 * adds nothing and the blue one its single-scattered light through
	 * sigma_s 0.5 and sigma_t 0.8. A marched segment's red channel has no
	 * scattering to draw a distance from; such draws add nothing instead
	 * of counting again what green and blue sample. */
	const double blue = segment_single_scatter(3, 2, 1);
	struct Case {
		const char* what;
		int mode;
		bool marched;
	} cases[] = {
	    {"distance, closed form", 0, false},
	    {"distance, marched", 0, true},
	    {"equiangular, marched", (int)POINT_VOLUME_EQUIANGULAR, true},
	    {"multiple importance, marched", (int)POINT_VOLUME_MIS, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		Medium m;
		m.absorb = 0.3f;
		m.scatter = 0.5f;
		m.tint = make_float3(0, 0.5f, 1);
		if (c.marched) m.flags |= POINT_HETEROGENEOUS_VOLUME;
		const SegmentLight got = light_segment(m, 1, c.mode, true, c.marched, 8000);
		EXPECT_EQ(0, got.non_finite);
		EXPECT_EQ(0.0, got.mean[0]);
		EXPECT_EQ(0.0, got.mean[1]);
		EXPECT_NEAR(blue, got.mean[2], blue * 0.01);
	}
}

/* Rendered scenes */

const int SIZE = 16;

struct MediumSceneSetup {
	Medium medium;
	bool sphere = false; /* else a slab between heights 3 and 6 */
	float background = 1.0f;
	bool lamp = false;
	int sample_all_lights = 0;
	int max_volume_bounce = 128; /* stored */
};

// An orthographic camera at height 10 looking down on a 6 x 6 window; a
// medium in a volume-only surface (shader 0), a uniform background (shader
// 1) and optionally a point lamp (shader 2).
struct MediumScene {
	TestScene scene;
	Program program{3};
	std::vector<float> table;
	std::vector<float4> light_data, distribution;
	KernelGlobals* kg = nullptr;
	KernelFunctions functions = {};

	explicit MediumScene(const MediumSceneSetup& setup)
	{
		TestMesh m;
		if (setup.sphere) {
			sphere(&m, 2.5f, 24, 12);
		}
		else {
			m.verts = {make_float3(-20, -20, 6), make_float3(20, -20, 6), make_float3(20, 20, 6),
			           make_float3(-20, 20, 6), make_float3(-20, -20, 3), make_float3(20, -20, 3),
			           make_float3(20, 20, 3), make_float3(-20, 20, 3)};
			m.tris = {{{0, 1, 2}}, {{0, 2, 3}}, {{4, 6, 5}}, {{4, 7, 6}}};
		}
		m.shader = 0;
		scene.meshes.push_back(m);
		TestObject object;
		object.flags = SD_OBJECT_VOLUME_MESH;
		scene.objects.push_back(object);
		scene.shader_flags = {setup.medium.flags, 0, 0, 0, 0, 0};
		kg = scene.pack(false, false, false, false);

		const int volume = volume_program(program, setup.medium);
		const int surface = program.here();
		program.end();
		const int background = program.here();
		program.weight(setup.background, setup.background, setup.background)
		    .node(SVM_CLOSURE_BACKGROUND, NONE)
		    .end();
		const int lamp = program.here();
		program.weight(400, 400, 400).node(SVM_CLOSURE_EMISSION, NONE).end();
		program.entry(0, surface, volume, surface);
		program.entry(1, background, background, background);
		program.entry(2, lamp, lamp, lamp);
		program.bind(kg);

		setup_top_down_render(kg, &table, SIZE, 6.0f);

		KernelConstants& d = kg->data;
		d.background.surface_shader = 1;
		d.background.volume_shader = -1;

		IntegratorConstants& in = d.integrator;
		in.min_bounce = 1000;
		in.max_bounce = in.max_diffuse_bounce = in.max_glossy_bounce = in.max_transmission_bounce = 1000;
		in.max_volume_bounce = setup.max_volume_bounce;
		in.transparent_min_bounce = in.transparent_max_bounce = 1000;
		in.transparent_shadows = 1;
		in.inv_filter_glossy = FLT_MAX;
		in.sample_clamp_direct = in.sample_clamp_indirect = FLT_MAX;
		in.sampling_pattern = SAMPLING_PATTERN_CMJ;
		in.seed = 0x2468aceu;
		in.use_volumes = 1;
		in.volume_max_steps = 1024;
		in.volume_step_size = 0.05f;
		in.sample_all_lights_direct = in.sample_all_lights_indirect = setup.sample_all_lights;

		if (setup.lamp) {
			light_data = {make_float4(__int_as_float(LIGHT_TYPE_POINT), 3.5f, 0, 3.5f),
			              make_float4(__int_as_float(2 | (int)SHADERWORD_SHADOW_CASTER), 0, 1, 0),
			              make_float4(0, 0, 0, 0), make_float4(__int_as_float(1), 0, 0, 0),
			              make_float4(__int_as_float(1024), 0, 0, 0)};
			distribution = {make_float4(0, __int_as_float(~0), 1, 0), make_float4(1, 0, 0, 0)};
			kernel_tex_copy(kg, "__light_data", (uint64_t)(uintptr_t)light_data.data(), light_data.size(), 0, 0);
			kernel_tex_copy(kg, "__light_distribution", (uint64_t)(uintptr_t)distribution.data(),
			                distribution.size(), 0, 0);
			in.use_direct_light = 1;
			in.num_distribution = 1;
			in.num_all_lights = 1;
			in.pdf_lights = in.inv_pdf_lights = 1.0f;
		}
		EXPECT_TRUE(zav_kernel_portable_functions(&functions));
		kernel_globals_thread_init(kg);
	}
	~MediumScene() { kernel_globals_thread_free(kg); }

	// A sphere of radius r at the origin, wound to face outward.
	static void sphere(TestMesh* m, float r, int segments, int rings)
	{
		const float PI_F = 3.14159265f;
		for (int i = 0; i <= rings; i++) {
			const float theta = PI_F * (float)i / (float)rings;
			for (int j = 0; j <= segments; j++) {
				const float phi = 2.0f * PI_F * (float)j / (float)segments;
				m->verts.push_back(make_float3(r * sinf(theta) * cosf(phi), r * sinf(theta) * sinf(phi),
				                               r * cosf(theta)));
			}
		}
		auto at = [&](int i, int j) { return i * (segments + 1) + j; };
		for (int i = 0; i < rings; i++) {
			for (int j = 0; j < segments; j++) {
				if (i != 0) m->tris.push_back({{at(i, j), at(i + 1, j), at(i, j + 1)}});
				if (i != rings - 1) m->tris.push_back({{at(i, j + 1), at(i + 1, j), at(i + 1, j + 1)}});
			}
		}
	}

	// Renders n samples of every pixel; returns each pixel's mean radiance
	// (red channel).
	std::vector<double> render(int n)
	{
		kg->data.integrator.aa_samples = n;
		std::vector<float> buffer((size_t)SIZE * SIZE * 4, 0.0f);
		std::vector<uint> rng(SIZE * SIZE);
		for (int i = 0; i < SIZE * SIZE; i++) rng[i] = (uint)i * 2654435761u;
		for (int s = 0; s < n; s++)
			for (int y = 0; y < SIZE; y++)
				for (int x = 0; x < SIZE; x++) functions.path_trace(kg, buffer.data(), rng.data(), s, x, y, 0, SIZE);
		EXPECT_EQ(0, kg->volume_step_depth);
		std::vector<double> out;
		for (int i = 0; i < SIZE * SIZE; i++) out.push_back(buffer[(size_t)i * 4] / n);
		return out;
	}
};

TEST(VolumeRenderTest, AbsorbingAndEmittingSlabs)
{
	/* Camera rays cross the slab (thickness 3) straight down onto a white
	 * background: exp(-a d) passes; an emitting medium adds e d. */
	struct Case {
		const char* what;
		Medium medium;
		float expected;
	} cases[] = {
	    {"absorbing, closed form", {0.4f, 0, 0, 0, VOLUME_SHADER}, expf(-1.2f)},
	    {"absorbing, marched", {0.4f, 0, 0, 0, VOLUME_SHADER | POINT_HETEROGENEOUS_VOLUME}, expf(-1.2f)},
	    {"emission only, closed form", {0, 0, 0.5f, 0, VOLUME_SHADER}, 1.0f + 1.5f},
	    {"emission only, marched", {0, 0, 0.5f, 0, VOLUME_SHADER | POINT_HETEROGENEOUS_VOLUME}, 1.0f + 1.5f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		MediumSceneSetup setup;
		setup.medium = c.medium;
		MediumScene s(setup);
		const std::vector<double> px = s.render(2);
		for (int i = 0; i < SIZE * SIZE; i++) { ASSERT_NEAR(c.expected, px[(size_t)i], 1e-4) << i; }
	}
}

TEST(VolumeRenderTest, ScatteringSphereUnderAWhiteSkyNeitherMakesNorLosesLight)
{
	struct Case {
		const char* what;
		uint flags;
		int sample_all_lights;
		int branched_volume_samples; /* 0: the regular integrator */
	} cases[] = {
	    {"distance sampling", VOLUME_SHADER, 0, 0},
	    {"distance sampling, marched", VOLUME_SHADER | POINT_HETEROGENEOUS_VOLUME, 0, 0},
	    {"decoupled", VOLUME_SHADER, 1, 0},
	    {"branched, one volume sample", VOLUME_SHADER, 1, 1},
	    {"branched, three volume samples, marched", VOLUME_SHADER | POINT_HETEROGENEOUS_VOLUME, 0, 3},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		MediumSceneSetup setup;
		setup.medium.scatter = 0.8f;
		setup.medium.g = 0.3f;
		setup.medium.flags = c.flags;
		setup.sphere = true;
		setup.sample_all_lights = c.sample_all_lights;
		MediumScene s(setup);
		if (c.branched_volume_samples > 0) {
			s.kg->data.integrator.branched = 1;
			s.kg->data.integrator.volume_samples = c.branched_volume_samples;
		}
		const std::vector<double> px = s.render(2);
		double sum = 0;
		for (double v : px) sum += v;
		EXPECT_NEAR(1.0, sum / px.size(), 2e-3);
	}
}

TEST(VolumeRenderTest, IndirectContinuationInsideTheSphereKeepsItsEnergy)
{
	/* A path handed over inside the scattering sphere (its stack lists
	 * the sphere) scatters until it leaves and then sees the white sky,
	 * through the continuation's own volume step, one-sample and
	 * decoupled. */
	for (int decoupled = 0; decoupled < 2; decoupled++) {
		SCOPED_TRACE(decoupled ? "decoupled" : "one-sample");
		MediumSceneSetup setup;
		setup.medium.scatter = 0.8f;
		setup.sphere = true;
		setup.sample_all_lights = decoupled;
		MediumScene s(setup);
		auto sd = make_record();
		auto ep = make_record();
		const int N = 256;
		double sum = 0;
		int scattered = 0;
		for (int i = 0; i < N; i++) {
			PathState state = fresh_state();
			state.flag = 0x100A;
			state.bounce = 1;
			state.rng_offset = 20;
			state.sample = i;
			state.num_samples = N;
			set_stack(&state, {{0, 0}});
			PathRadiance L;
			path_radiance_init(&L, 0);
			const float z = 1.0f - 2.0f * ((float)i + 0.5f) / (float)N, phi = 2.399963f * (float)i;
			const float r = sqrtf(fmaxf(0.0f, 1.0f - z * z));
			Ray ray = down_ray(make_float3(0, 0, 0), FLT_MAX);
			ray.D = make_float3(r * cosf(phi), r * sinf(phi), z);
			uint rng = 31u * (uint)i + 7u;
			kernel_path_indirect(s.kg, sd.get(), ep.get(), &rng, &ray, ONE, 1, &state, &L);
			sum += L.emission.x;
			if (state.volume_bounce > 0) scattered++;
		}
		EXPECT_NEAR(1.0, sum / N, 2e-3);
		EXPECT_GT(scattered, N / 2);
		EXPECT_EQ(0, s.kg->volume_step_depth);
	}
}

TEST(VolumeRenderTest, LampLitMediumAgreesUnderEverySamplingMethod)
{
	struct Case {
		const char* what;
		uint flags;
		int sample_all_lights;
	} cases[] = {
	    {"distance, one sample", VOLUME_SHADER, 0},
	    {"distance, decoupled", VOLUME_SHADER, 1},
	    {"equiangular", VOLUME_SHADER | POINT_VOLUME_EQUIANGULAR, 0},
	    {"multiple importance", VOLUME_SHADER | POINT_VOLUME_MIS, 0},
	    {"distance, one sample, marched", VOLUME_SHADER | POINT_HETEROGENEOUS_VOLUME, 0},
	    {"multiple importance, marched", VOLUME_SHADER | POINT_VOLUME_MIS | POINT_HETEROGENEOUS_VOLUME, 0},
	    {"branched integrator, all lamps", VOLUME_SHADER, 1},
	    {"branched integrator, one light, multiple importance", VOLUME_SHADER | POINT_VOLUME_MIS, 0},
	};
	const int N = 16;
	std::vector<std::vector<double>> images;
	for (const Case& c : cases) {
		MediumSceneSetup setup;
		setup.medium.scatter = 0.5f;
		setup.medium.absorb = 0.1f;
		setup.medium.flags = c.flags;
		setup.sphere = true;
		setup.background = 0.0f;
		setup.lamp = true;
		setup.max_volume_bounce = 3;
		setup.sample_all_lights = c.sample_all_lights;
		MediumScene s(setup);
		if (std::string(c.what).rfind("branched", 0) == 0) {
			s.kg->data.integrator.branched = 1;
			s.kg->data.integrator.volume_samples = 1;
		}
		images.push_back(s.render(N));
	}
	/* Pixel by pixel differences against the first method: their mean is
	 * zero within four standard errors. */
	double mean0 = 0;
	for (double v : images[0]) mean0 += v;
	mean0 /= images[0].size();
	EXPECT_GT(mean0, 0.01);
	for (size_t k = 1; k < images.size(); k++) {
		SCOPED_TRACE(cases[k].what);
		double sum = 0, sum2 = 0;
		const size_t n = images[0].size();
		for (size_t i = 0; i < n; i++) {
			const double d = images[k][i] - images[0][i];
			sum += d;
			sum2 += d * d;
		}
		const double mean = sum / n;
		const double se = sqrt(fmax(sum2 / n - mean * mean, 0.0) / n);
		EXPECT_NEAR(0.0, mean, fmax(4.0 * se, 1e-3 * mean0)) << "reference mean " << mean0;
	}
}


TEST(VolumeRenderTest, LampLitSlabScattersOnceByTheWorkedValueUnderEverySamplingMethod)
{
	/* A slab of absorption 0.1 and scattering 0.2 between heights 3 and 6
	 * under a black sky, lit by the lamp of power 400 at (3.5, 0, 3.5),
	 * with one volume bounce: every pixel sees only light scattered once.
	 * Reference: sigma_s T(s) phase I / r^2 T(r) along each camera ray,
	 * by a fine midpoint rule averaged over the window (pixel centres lie
	 * at whole raster steps, so the window spans x from -3.1875 to
	 * 2.8125). */
	const double PI = 3.14159265358979;
	const double ss = 0.2, st = 0.3;
	double ref = 0;
	const int G = 64, Z = 600;
	for (int ix = 0; ix < G; ix++) {
		for (int iy = 0; iy < G; iy++) {
			const double x = -3.1875 + 6.0 * (ix + 0.5) / G, y = -3 + 6.0 * (iy + 0.5) / G;
			for (int k = 0; k < Z; k++) {
				const double s = (k + 0.5) * 3.0 / Z;
				const double dx = 3.5 - x, dz = 3.5 - (6 - s);
				const double r2 = dx * dx + y * y + dz * dz;
				ref += ss * exp(-st * s) / (4 * PI) * 400.0 / (4 * PI) / r2 * exp(-st * sqrt(r2)) * (3.0 / Z);
			}
		}
	}
	ref /= G * G;
	struct Case {
		const char* what;
		uint flags;
		int sample_all_lights;
		bool branched;
	} cases[] = {
	    {"distance, one sample", VOLUME_SHADER, 0, false},
	    {"distance, one sample, marched", VOLUME_SHADER | POINT_HETEROGENEOUS_VOLUME, 0, false},
	    {"distance, decoupled", VOLUME_SHADER, 1, false},
	    {"equiangular", VOLUME_SHADER | POINT_VOLUME_EQUIANGULAR, 0, false},
	    {"multiple importance, marched", VOLUME_SHADER | POINT_VOLUME_MIS | POINT_HETEROGENEOUS_VOLUME, 0, false},
	    {"branched integrator, all lamps", VOLUME_SHADER, 1, true},
	    {"branched integrator, one light, multiple importance", VOLUME_SHADER | POINT_VOLUME_MIS, 0, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		MediumSceneSetup setup;
		setup.medium.scatter = (float)ss;
		setup.medium.absorb = 0.1f;
		setup.medium.flags = c.flags;
		setup.background = 0.0f;
		setup.lamp = true;
		setup.max_volume_bounce = 1;
		setup.sample_all_lights = c.sample_all_lights;
		MediumScene s(setup);
		if (c.branched) {
			s.kg->data.integrator.branched = 1;
			s.kg->data.integrator.volume_samples = 1;
		}
		const std::vector<double> px = s.render(32);
		double sum = 0;
		for (double v : px) sum += v;
		EXPECT_NEAR(ref, sum / px.size(), ref * 0.02);
	}
}

// Boxes of media of their own (each its own object and volume-only shader)
// under the top-down camera, over a white background (last shader).
struct MediumBox {
	float lo, hi;        /* heights */
	float x0, x1, y0, y1; /* footprint */
	Medium medium;
};

struct BoxMediaScene {
	TestScene scene;
	Program program;
	std::vector<float> table;
	KernelGlobals* kg = nullptr;
	KernelFunctions functions = {};

	BoxMediaScene(const std::vector<MediumBox>& boxes, int camera_inside) : program((int)boxes.size() + 1)
	{
		const int n = (int)boxes.size();
		scene.shader_flags.clear();
		for (int i = 0; i < n; i++) {
			const MediumBox& b = boxes[(size_t)i];
			TestMesh m;
			m.verts = {make_float3(b.x0, b.y0, b.lo), make_float3(b.x1, b.y0, b.lo), make_float3(b.x1, b.y1, b.lo),
			           make_float3(b.x0, b.y1, b.lo), make_float3(b.x0, b.y0, b.hi), make_float3(b.x1, b.y0, b.hi),
			           make_float3(b.x1, b.y1, b.hi), make_float3(b.x0, b.y1, b.hi)};
			/* Wound to face outward. */
			m.tris = {{{0, 2, 1}}, {{0, 3, 2}}, {{4, 5, 6}}, {{4, 6, 7}}, {{0, 1, 5}}, {{0, 5, 4}},
			          {{1, 2, 6}}, {{1, 6, 5}}, {{2, 3, 7}}, {{2, 7, 6}}, {{3, 0, 4}}, {{3, 4, 7}}};
			m.shader = (uint)i;
			scene.meshes.push_back(m);
			TestObject object;
			object.mesh = i;
			object.flags = SD_OBJECT_VOLUME_MESH;
			scene.objects.push_back(object);
			scene.shader_flags.push_back(b.medium.flags);
		}
		scene.shader_flags.push_back(0);
		kg = scene.pack(false, false, false, false);
		std::vector<int> volumes;
		for (const MediumBox& b : boxes) volumes.push_back(volume_program(program, b.medium));
		const int surface = program.here();
		program.end();
		for (int i = 0; i < n; i++) program.entry(i, surface, volumes[(size_t)i], surface);
		const int background = program.here();
		program.weight(1, 1, 1).node(SVM_CLOSURE_BACKGROUND, NONE).end();
		program.entry(n, background, background, background);
		program.bind(kg);

		setup_top_down_render(kg, &table, SIZE, 6.0f);
		KernelConstants& d = kg->data;
		d.background.surface_shader = n;
		d.background.volume_shader = -1;
		d.cam.is_inside_volume = camera_inside;
		IntegratorConstants& in = d.integrator;
		in.min_bounce = 1000;
		in.max_bounce = in.max_diffuse_bounce = in.max_glossy_bounce = in.max_transmission_bounce = 1000;
		in.max_volume_bounce = 128;
		in.transparent_min_bounce = in.transparent_max_bounce = 1000;
		in.transparent_shadows = 1;
		in.inv_filter_glossy = FLT_MAX;
		in.sample_clamp_direct = in.sample_clamp_indirect = FLT_MAX;
		in.sampling_pattern = SAMPLING_PATTERN_CMJ;
		in.seed = 0x2468aceu;
		in.use_volumes = 1;
		in.volume_max_steps = 1024;
		in.volume_step_size = 0.05f;
		EXPECT_TRUE(zav_kernel_portable_functions(&functions));
		kernel_globals_thread_init(kg);
	}
	~BoxMediaScene() { kernel_globals_thread_free(kg); }

	// Mean radiance of every pixel over n samples.
	std::vector<float3> render(int n)
	{
		kg->data.integrator.aa_samples = n;
		std::vector<float> buffer((size_t)SIZE * SIZE * 4, 0.0f);
		std::vector<uint> rng(SIZE * SIZE);
		for (int i = 0; i < SIZE * SIZE; i++) rng[i] = (uint)i * 2654435761u;
		for (int s = 0; s < n; s++)
			for (int y = 0; y < SIZE; y++)
				for (int x = 0; x < SIZE; x++) functions.path_trace(kg, buffer.data(), rng.data(), s, x, y, 0, SIZE);
		EXPECT_EQ(0, kg->volume_step_depth);
		std::vector<float3> out;
		for (int i = 0; i < SIZE * SIZE; i++) {
			const float* p = &buffer[(size_t)i * 4];
			out.push_back(make_float3(p[0] / n, p[1] / n, p[2] / n));
		}
		return out;
	}
};

// The four quarters of the picture that footprints ending at x = -0.1875
// and at y = -0.1875 make: pixel centres lie on whole raster steps of 0.375
// (one of them on each axis) and each pixel's samples spread half a step
// around it, so columns 0 to 7 lie wholly at x < -0.1875, rows 9 to 15
// wholly at y < -0.1875, and row and column 8 wholly outside.
enum Quarter { NEITHER, LEFT, LOW, BOTH };

Quarter quarter_of(int x, int y)
{
	const bool left = x < 8, low = y > 8;
	return left && low ? BOTH : (left ? LEFT : (low ? LOW : NEITHER));
}

// Mean of each quarter, leaving out the pixel row and column beside the
// footprints' sides.
std::vector<float3> quarter_means(const std::vector<float3>& px)
{
	std::vector<float3> sum(4, make_float3(0, 0, 0));
	std::vector<int> count(4, 0);
	for (int y = 0; y < SIZE; y++)
		for (int x = 0; x < SIZE; x++) {
			if (y == 8 || x == 8) continue;
			const Quarter q = quarter_of(x, y);
			sum[q] = sum[q] + px[(size_t)(y * SIZE + x)];
			count[q]++;
		}
	for (int q = 0; q < 4; q++) sum[(size_t)q] = sum[(size_t)q] * (1.0f / (float)count[(size_t)q]);
	return sum;
}

// The ways a camera path can integrate its media: closed form or marched,
// one sample or a decoupled segment.
struct VolumeMethod {
	const char* what;
	uint flags;
	int decoupled;
	int branched_volume_samples; /* 0: the regular integrator */
};
const VolumeMethod VOLUME_METHODS[] = {
    {"closed form", 0, 0, 0},
    {"marched", POINT_HETEROGENEOUS_VOLUME, 0, 0},
    {"decoupled", 0, 1, 0},
    {"decoupled, marched", POINT_HETEROGENEOUS_VOLUME, 1, 0},
    {"branched, two volume samples, marched", POINT_HETEROGENEOUS_VOLUME, 1, 2},
};

// Sets the integration method of a scene's camera paths.
void use_method(KernelGlobals* kg, const VolumeMethod& m)
{
	IntegratorConstants& in = kg->data.integrator;
	in.sample_all_lights_direct = in.sample_all_lights_indirect = m.decoupled;
	in.branched = m.branched_volume_samples > 0 ? 1 : 0;
	in.volume_samples = m.branched_volume_samples;
}

TEST(VolumeRenderTest, TwoTintedBoxesDimTheirOwnQuartersByBeerLambertApartOverlappingAndAroundTheCamera)
{
	/* Box A covers the left half, box B the low half; each absorbs its own
	 * colours. Camera rays fall straight down, so each quarter sees
	 * exp(-(sigma_A l_A + sigma_B l_B)) of the white background. */
	Medium a, b;
	a.absorb = 0.3f;
	a.absorb_colour = make_float3(0.0f, 0.5f, 1.0f); /* absorbs red most, blue not */
	b.absorb = 0.2f;
	b.absorb_colour = make_float3(0.8f, 0.0f, 0.5f); /* absorbs green most */
	const float3 sigma_a = make_float3(0.3f, 0.15f, 0.0f), sigma_b = make_float3(0.04f, 0.2f, 0.1f);
	struct Case {
		const char* what;
		float a_lo, a_hi, b_lo, b_hi;
		int camera_inside;
		float l_a, l_b; /* lengths the camera rays run in each */
	} cases[] = {
	    {"apart", 1, 3, 5, 7, 0, 2, 2},
	    {"overlapping", 2, 5, 4, 7, 0, 3, 3},
	    {"B around the camera", 2, 5, 4, 12, 1, 3, 6},
	    {"both around the camera, A inside B", 1, 11, 0, 12, 1, 9, 10},
	};
	for (const Case& c : cases) {
		for (const VolumeMethod& m : VOLUME_METHODS) {
			SCOPED_TRACE(std::string(c.what) + ", " + m.what);
			a.flags = b.flags = VOLUME_SHADER | m.flags;
			BoxMediaScene s({{c.a_lo, c.a_hi, -20, -0.1875f, -20, 20, a}, {c.b_lo, c.b_hi, -20, 20, -20, -0.1875f, b}},
			                c.camera_inside);
			use_method(s.kg, m);
			const std::vector<float3> px = s.render(2);
			for (int y = 0; y < SIZE; y++)
				for (int x = 0; x < SIZE; x++) {
					if (y == 8 || x == 8) continue;
					const Quarter q = quarter_of(x, y);
					const float3 depth = sigma_a * ((q == LEFT || q == BOTH) ? c.l_a : 0.0f) +
					                     sigma_b * ((q == LOW || q == BOTH) ? c.l_b : 0.0f);
					const float3 want = make_float3(expf(-depth.x), expf(-depth.y), expf(-depth.z));
					const float3 got = px[(size_t)(y * SIZE + x)];
					ASSERT_NEAR(want.x, got.x, 1e-4) << x << "," << y;
					ASSERT_NEAR(want.y, got.y, 1e-4) << x << "," << y;
					ASSERT_NEAR(want.z, got.z, 1e-4) << x << "," << y;
				}
		}
	}
}

TEST(VolumeRenderTest, TwoTintedScatteringBoxesAgreeQuarterByQuarterUnderEveryMethod)
{
	/* Two scattering boxes of their own colours and phases overlap in the
	 * low left quarter, one of them around the camera, under a white sky.
	 * No method may move light from one box's quarter into the other's,
	 * make light or lose it: each quarter's mean agrees across methods,
	 * and a medium under a white sky never gives more than the sky. */
	Medium a, b;
	a.absorb = 0.1f;
	a.scatter = 0.4f;
	a.g = 0.6f;
	a.tint = make_float3(1.0f, 0.6f, 0.3f);
	b.absorb = 0.1f;
	b.absorb_colour = make_float3(0.5f, 0.0f, 0.2f);
	b.scatter = 0.3f;
	b.g = -0.5f;
	b.tint = make_float3(0.4f, 0.7f, 1.0f);
	std::vector<std::vector<float3>> results;
	for (const VolumeMethod& m : VOLUME_METHODS) {
		SCOPED_TRACE(m.what);
		a.flags = b.flags = VOLUME_SHADER | m.flags;
		BoxMediaScene s({{2, 5, -20, -0.1875f, -20, 20, a}, {4, 12, -20, 20, -20, -0.1875f, b}}, 1);
		use_method(s.kg, m);
		const std::vector<float3> px = s.render(64);
		for (const float3& v : px) {
			ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
		}
		results.push_back(quarter_means(px));
		for (const float3& q : results.back()) {
			EXPECT_LE(q.x, 1.0f + 0.02f);
			EXPECT_LE(q.y, 1.0f + 0.02f);
			EXPECT_LE(q.z, 1.0f + 0.02f);
		}
		/* Nothing in the upper right quarter: the sky as it is. */
		expect_float3(ONE, results.back()[NEITHER], 1e-4f);
	}
	for (size_t m = 1; m < results.size(); m++) {
		SCOPED_TRACE(VOLUME_METHODS[m].what);
		for (int q = LEFT; q <= BOTH; q++) {
			SCOPED_TRACE(q);
			expect_float3(results[0][(size_t)q], results[m][(size_t)q], 0.02f);
		}
	}
}


TEST(VolumeRenderTest, HostileAnisotropiesAndDensitiesNeitherMakeNorLoseLight)
{
	/* White media that only scatter pass on all the light of a white sky,
	 * whatever their phase: each quarter is the sky's 1. A box whose
	 * anisotropy lies at or past the ends of the range, or is no number,
	 * sits beside a sound box that overlaps it in the low left quarter;
	 * densities below zero or of no number are empty space. */
	struct Case {
		const char* what;
		float density, g;
	} cases[] = {
	    {"anisotropy -1", 0.5f, -1.0f},
	    {"anisotropy 1", 0.5f, 1.0f},
	    {"anisotropy past 1", 0.5f, 3.0f},
	    {"anisotropy -infinity", 0.5f, -INFINITY},
	    {"anisotropy no number", 0.5f, NAN},
	    {"density below zero", -2.0f, 0.3f},
	    {"density of no number", NAN, 0.3f},
	};
	for (const Case& c : cases) {
		for (const VolumeMethod& m : VOLUME_METHODS) {
			SCOPED_TRACE(std::string(c.what) + ", " + m.what);
			Medium hostile, sound;
			hostile.scatter = 1.0f; /* the density comes in through the scatter weight */
			hostile.tint = make_float3(c.density, c.density, c.density);
			hostile.g = c.g;
			sound.scatter = 0.4f;
			sound.g = -0.3f;
			hostile.flags = sound.flags = VOLUME_SHADER | m.flags;
			BoxMediaScene s({{2, 6, -20, -0.1875f, -20, 20, hostile}, {4, 8, -20, 20, -20, -0.1875f, sound}}, 0);
			use_method(s.kg, m);
			const std::vector<float3> px = s.render(16);
			for (const float3& v : px) {
				ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
			}
			for (const float3& q : quarter_means(px)) expect_float3(ONE, q, 0.01f);
		}
	}
}


TEST(VolumeRenderTest, MoreNestedBoxesThanTheStackHoldsDimByTheFifteenItKeeps)
{
	/* Twenty nested boxes of their own, each a little taller and wider than
	 * the one inside it. A path that enters them from above keeps the
	 * fifteen outermost (entering a sixteenth changes nothing, and leaving
	 * a box it never kept changes nothing either); a camera inside all of
	 * them starts with the fifteen innermost. Either way the picture is
	 * the worked Beer-Lambert value of the boxes kept, never a read past
	 * the stack or another box's medium. */
	const int N = 20;
	struct Case {
		const char* what;
		float top;    /* of the innermost box; each next one is 0.1 taller */
		int camera_inside;
		int first_kept; /* the boxes kept are first_kept .. first_kept + 14 */
	} cases[] = {
	    {"entered from above", 6.0f, 0, N - 15},
	    {"around the camera", 10.5f, 1, 0},
	};
	for (const Case& c : cases) {
		for (const VolumeMethod& m : VOLUME_METHODS) {
			SCOPED_TRACE(std::string(c.what) + ", " + m.what);
			std::vector<MediumBox> boxes;
			double depth = 0;
			for (int i = 0; i < N; i++) {
				Medium medium;
				medium.absorb = 0.01f * (float)(1 + i % 3);
				medium.flags = VOLUME_SHADER | m.flags;
				const float lo = 3.0f - 0.1f * (float)i, hi = c.top + 0.1f * (float)i;
				const float w = 20.0f + (float)i;
				boxes.push_back({lo, hi, -w, w, -w, w, medium});
				const double length = (c.camera_inside ? 10.0 : (double)hi) - (double)lo;
				if (i >= c.first_kept && i < c.first_kept + 15) depth += (double)medium.absorb * length;
			}
			BoxMediaScene s(boxes, c.camera_inside);
			use_method(s.kg, m);
			const std::vector<float3> px = s.render(2);
			for (const float3& v : px) expect_float3(gray((float)exp(-depth)), v, 1e-4f);
		}
	}
}

}  // namespace
}  // namespace zav

