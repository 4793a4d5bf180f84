// Bake evaluation of one light component: the colour division that keeps
// grey where a channel has no colour, and the pass filter's choice between
// light, lighting alone and colour alone.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "DiffusePlane.h"
#include "SvmProgram.h"
#include "TraversalScene.h"
#include "kernel/kernel_build.h"
#include "kernel/kernel_light.h"
#include "kernel/kernel_shader.h"
#include "kernel/shading/shader_setup.h"

namespace zav {
namespace {

using testing_kernel::NONE;
using testing_kernel::Program;
using testing_kernel::TestMesh;
using testing_kernel::TestObject;
using testing_kernel::TestScene;

void expect_float3(const float3& a, const float3& b)
{
	EXPECT_FLOAT_EQ(a.x, b.x);
	EXPECT_FLOAT_EQ(a.y, b.y);
	EXPECT_FLOAT_EQ(a.z, b.z);
}

TEST(PtKernelBakeTest, ColorDivideEven)
{
	const float nan = NAN;
	struct Case {
		float3 a, b, expected;
	} cases[] = {
	    {make_float3(1, 1, 1), make_float3(0.5f, 0, 0.25f), make_float3(2, 3, 4)},
	    {make_float3(1, 2, 1), make_float3(0, 0, 0.5f), make_float3(2, 2, 2)},
	    {make_float3(1, 2, 3), make_float3(0, 1, 0), make_float3(2, 2, 2)},
	    {make_float3(1, 2, 3), make_float3(0, 1, 1), make_float3(2.5f, 2, 3)},
	    {make_float3(4, 2, 3), make_float3(2, 0, 0), make_float3(2, 2, 2)},
	    {make_float3(4, 2, 3), make_float3(2, 0, 1), make_float3(2, 2.5f, 3)},
	    {make_float3(4, 2, 3), make_float3(2, 1, 0), make_float3(2, 2, 2)},
	    {make_float3(4, 2, 3), make_float3(2, 1, 3), make_float3(2, 2, 1)},
	    {make_float3(4, 2, 3), make_float3(0, 0, 0), make_float3(0, 0, 0)},
	    // a divisor that is not a number counts as zero
	    {make_float3(1, 1, 1), make_float3(nan, 0.5f, 0.25f), make_float3(3, 2, 4)},
	    {make_float3(1, 1, 1), make_float3(nan, nan, nan), make_float3(0, 0, 0)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(::testing::Message() << c.b.x << " " << c.b.y << " " << c.b.z);
		expect_float3(color_divide_even(c.a, c.b), c.expected);
	}
}

// One triangle whose surface has a diffuse closure of colour (0.5, 0, 0.25).
struct BakeRig {
	TestScene scene;
	Program program{1};
	KernelGlobals* kg = nullptr;
	ShaderData sd;
	PathState state;

	BakeRig()
	{
		TestMesh tri;
		tri.verts = {make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(0, 1, 0)};
		tri.tris = {{{0, 1, 2}}};
		scene.meshes.push_back(tri);
		scene.objects.push_back(TestObject());
		kg = scene.pack(false, false, false, false);
		const int surface = program.here();
		program.weight(0.5f, 0.0f, 0.25f).bsdf(KIND_DIFFUSE, 0.0f, 0.0f).end();
		program.entry(0, surface, surface, surface);
		program.bind(kg);
		memset(&state, 0, sizeof(state));
	}

	float3 eval(int type, int filter, float3 direct, float3 indirect)
	{
		const float3 N = make_float3(0, 0, 1);
		shader_setup_from_sample(kg, &sd, make_float3(0.25f, 0.25f, 0), N, N, (int)kg->tri_shader[0], 0, 0, 0.25f,
		                         0.25f, 1.0f, FLT_MAX);
		sd.closure_count = 0;
		return kernel_bake_evaluate_direct_indirect(kg, &sd, &state, direct, indirect, type, filter);
	}
};

TEST(PtKernelBakeTest, DirectAndIndirectUnderThePassFilter)
{
	BakeRig rig;
	const float3 direct = make_float3(1, 1, 1), indirect = make_float3(2, 4, 6);
	struct Case {
		int type, filter;
		float3 expected;
		bool runs_shader;
	} cases[] = {
	    {SHADER_EVAL_DIFFUSE, 0x1, make_float3(2, 3, 4), true},     // lighting alone
	    {SHADER_EVAL_DIFFUSE, 0x3, make_float3(6, 17, 28), true},   // (2, 3, 4) + (4, 14, 24)
	    {SHADER_EVAL_DIFFUSE, 0x5, make_float3(1, 1, 1), false},    // light as it arrived
	    {SHADER_EVAL_DIFFUSE, 0x6, make_float3(2, 4, 6), false},
	    {SHADER_EVAL_DIFFUSE, 0x7, make_float3(3, 5, 7), false},
	    {SHADER_EVAL_DIFFUSE, 0x4, make_float3(0.5f, 0, 0.25f), true},  // colour alone
	    {SHADER_EVAL_GLOSSY, 0x3, make_float3(0, 0, 0), true},     // no glossy colour: black, not the light
	    {SHADER_EVAL_GLOSSY, 0x4, make_float3(0, 0, 0), true},
	    {SHADER_EVAL_SUBSURFACE, 0x1, make_float3(0, 0, 0), true},
	    {SHADER_EVAL_DIFFUSE, 0x0, make_float3(0, 0, 0), true},
	    {SHADER_EVAL_AO, 0x4, make_float3(0, 0, 0), true},  // not a component pass
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(::testing::Message() << c.type << " filter " << c.filter);
		const float3 r = rig.eval(c.type, c.filter, direct, indirect);
		expect_float3(r, c.expected);
		EXPECT_EQ(rig.sd.closure_count, c.runs_shader ? 1 : 0);
	}
}

// A surface with one closure of every class, each of a colour of its own:
// diffuse (0.5, 0.25, 0.125), glossy (0.1, 0.2, 0.3), translucent (0.3, 0.6,
// 0.9), a subsurface lobe (0.75, 0.5, 0.25) and a transparent one (0.4, 0.4,
// 0.4) that no pass counts as a colour.
struct MixedClosureRig : BakeRig {
	MixedClosureRig()
	{
		program = Program(1);
		const int surface = program.here();
		program.value3(0, make_float3(1, 1, 1)).value(3, 0.0f);
		program.weight(0.5f, 0.25f, 0.125f).bsdf(KIND_DIFFUSE, 0.0f, 0.0f);
		program.weight(0.1f, 0.2f, 0.3f).bsdf(KIND_GGX_REFLECT, 0.5f, 0.0f);
		program.weight(0.3f, 0.6f, 0.9f).bsdf(KIND_TRANSLUCENT, 0.0f, 0.0f);
		program.weight(0.75f, 0.5f, 0.25f).bsdf(KIND_SUBSURFACE_CUBIC, 1.0f, 0.0f, NONE, make_uint4(NONE, NONE, 0, 3));
		program.weight(0.4f, 0.4f, 0.4f).bsdf(KIND_TRANSPARENT, 0.0f, 0.0f);
		program.end();
		program.entry(0, surface, surface, surface);
		program.bind(kg);
	}
};

// Colour alone (filter 0x4) is the colour of the pass's own class; a pass
// type without a light component of its own has no colour at all, whatever
// closures the surface has.
TEST(PtKernelBakeTest, ColourAloneIsThePassTypesOwnClass)
{
	MixedClosureRig rig;
	const float3 black = make_float3(0, 0, 0);
	struct Case {
		int type;
		float3 expected;
	} cases[] = {
	    {SHADER_EVAL_DIFFUSE, make_float3(0.5f, 0.25f, 0.125f)},
	    {SHADER_EVAL_GLOSSY, make_float3(0.1f, 0.2f, 0.3f)},
	    {SHADER_EVAL_TRANSMISSION, make_float3(0.3f, 0.6f, 0.9f)},
	    {SHADER_EVAL_SUBSURFACE, make_float3(0.75f, 0.5f, 0.25f)},
	    {SHADER_EVAL_DISPLACE, black},   {SHADER_EVAL_BACKGROUND, black}, {SHADER_EVAL_NORMAL, black},
	    {SHADER_EVAL_UV, black},         {SHADER_EVAL_EMISSION, black},   {SHADER_EVAL_AO, black},
	    {SHADER_EVAL_COMBINED, black},   {SHADER_EVAL_SHADOW, black},     {SHADER_EVAL_ENVIRONMENT, black},
	    {99, black},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(::testing::Message() << "type " << c.type);
		expect_float3(rig.eval(c.type, BAKE_FILTER_COLOR, make_float3(1, 1, 1), make_float3(2, 2, 2)), c.expected);
		/* lighting alone divides by that colour: black without one */
		if (c.expected == black)
			expect_float3(rig.eval(c.type, BAKE_FILTER_DIRECT, make_float3(1, 1, 1), make_float3(2, 2, 2)), black);
	}
}

}  // namespace
}  // namespace zav

namespace zav {
namespace {

// The bake light pass on the diffuse quad (albedo 0.5) under a white
// background without lamps: the background seen right after the bounce is
// the quad's direct light, rho x 1; nothing comes from further bounces; the
// regular and branched integrators agree.
TEST(PtKernelBakeLightTest, DiffuseQuadUnderAWhiteBackground)
{
	struct Case {
		const char* what;
		int type, filter;
		float expected;
	} cases[] = {
	    {"diffuse light with colour", 13, BAKE_FILTER_DIRECT | BAKE_FILTER_INDIRECT | BAKE_FILTER_COLOR, 0.5f},
	    {"diffuse lighting alone", 13, BAKE_FILTER_DIRECT | BAKE_FILTER_INDIRECT, 1.0f},
	    {"direct only", 13, BAKE_FILTER_DIRECT | BAKE_FILTER_COLOR, 0.5f},
	    {"indirect only: nothing after the first bounce", 13, BAKE_FILTER_INDIRECT | BAKE_FILTER_COLOR, 0.0f},
	    {"combined, everything", 11, 0x1FB, 0.5f},
	    {"combined, emission of a surface that emits nothing", 11, BAKE_FILTER_EMISSION, 0.0f},
	    {"glossy: no glossy closure", 14, BAKE_FILTER_DIRECT | BAKE_FILTER_INDIRECT | BAKE_FILTER_COLOR, 0.0f},
	};
	for (int branched = 0; branched < 2; branched++) {
		for (int pattern : {SAMPLING_PATTERN_CMJ, SAMPLING_PATTERN_LCG}) {
			for (const Case& c : cases) {
				SCOPED_TRACE(::testing::Message() << c.what << (branched ? " branched" : " regular") << " pattern "
				                                  << pattern);
				testing_kernel::DiffusePlane plane(0.5f, 1.0f, pattern);
				KernelGlobals* kg = plane.kg;
				kg->data.integrator.branched = branched;
				kg->data.integrator.diffuse_samples = 1;
				kg->data.integrator.aa_samples = 1;
				/* The bake driver renders with the film's light passes. */
				kg->data.film.use_light_pass = 1;
				const uint4 input[2] = {make_uint4(0, 0, (uint)__float_as_int(0.3f), (uint)__float_as_int(0.3f)),
				                        make_uint4(0, 0, 0, 0)};
				float4 output[1];
				int stack[KERNEL_TRAVERSAL_STACK_SIZE];
				ShaderData scratch;
				kernel_frame_bind(kg, stack, &scratch);
				kernel_shader_evaluate(kg, input, output, nullptr, c.type, c.filter, 0, 0, 0);
				kernel_frame_release(kg);
				EXPECT_NEAR(output[0].x, c.expected, 1e-5f);
			}
		}
	}
}

// Ambient occlusion alone: the point above the quad sees the open sky.
TEST(PtKernelBakeLightTest, AmbientOcclusionAlone)
{
	for (int branched = 0; branched < 2; branched++) {
		testing_kernel::DiffusePlane plane(0.5f, 1.0f);
		KernelGlobals* kg = plane.kg;
		kg->data.integrator.branched = branched;
		kg->data.integrator.ao_samples = 2;
		kg->data.background.ao_distance = 1.0f;
		kg->data.film.use_light_pass = 1;
		const uint4 input[2] = {make_uint4(0, 0, (uint)__float_as_int(0.3f), (uint)__float_as_int(0.3f)),
		                        make_uint4(0, 0, 0, 0)};
		float4 output[1];
		int stack[KERNEL_TRAVERSAL_STACK_SIZE];
		ShaderData scratch;
		kernel_frame_bind(kg, stack, &scratch);
		kernel_shader_evaluate(kg, input, output, nullptr, 10, BAKE_FILTER_AO, 0, 0, 0);
		kernel_frame_release(kg);
		EXPECT_NEAR(output[0].x, 1.0f, 1e-5f) << branched;
	}
}

}  // namespace
}  // namespace zav

namespace zav {
namespace {

using testing_kernel::fbits;

// Two quads at z = 0 under two point lamps that cast no shadow on them:
// "grey" (albedo 0.5) over x in [-5, -1] and "green" (albedo (0.2, 0.6,
// 0.2)) over x in [1, 5]; a red lamp of strength 8 at (-3, 0, 2) above the
// grey quad and a blue one of strength 2 at (3, 0, 1) above the green one.
// No bounces, so a point's light is the two lamps' direct light. Both lamps
// light both quads, so a lamp or quad taken for the other shows.
struct TwoLampsRig {
	static const int SAMPLES = 64;
	TestScene scene;
	Program program{4};
	KernelGlobals* kg = nullptr;
	KernelFunctions functions = {};
	std::vector<float4> light_data, distribution;
	const float3 lamp_at[2] = {make_float3(-3, 0, 2), make_float3(3, 0, 1)};
	const float3 lamp_colour[2] = {make_float3(8, 0, 0), make_float3(0, 0, 2)};
	const float3 albedo[2] = {make_float3(0.5f, 0.5f, 0.5f), make_float3(0.2f, 0.6f, 0.2f)};

	explicit TwoLampsRig(int branched)
	{
		for (int m = 0; m < 2; m++) {
			const float x0 = m == 0 ? -5.0f : 1.0f;
			TestMesh quad;
			quad.verts = {make_float3(x0, -2, 0), make_float3(x0 + 4, -2, 0), make_float3(x0 + 4, 2, 0),
			              make_float3(x0, 2, 0)};
			quad.tris = {{{0, 1, 2}}, {{0, 2, 3}}};
			quad.shader = (uint)m;
			scene.meshes.push_back(quad);
			TestObject object;
			object.mesh = m;
			scene.objects.push_back(object);
		}
		scene.shader_flags = std::vector<uint>(8, 0);
		kg = scene.pack(false, false, false, false);
		int entry[4];
		for (int m = 0; m < 2; m++) {
			entry[m] = program.here();
			program.weight(albedo[m].x, albedo[m].y, albedo[m].z).bsdf(KIND_DIFFUSE, 0.0f, 0.0f).end();
		}
		for (int i = 0; i < 2; i++) {
			entry[2 + i] = program.here();
			program.weight(lamp_colour[i].x, lamp_colour[i].y, lamp_colour[i].z).node(SVM_CLOSURE_EMISSION, NONE).end();
		}
		for (int e = 0; e < 4; e++) program.entry(e, entry[e], entry[e], entry[e]);
		program.bind(kg);
		for (int i = 0; i < 2; i++) {
			light_data.push_back(make_float4(__int_as_float(LIGHT_TYPE_POINT), lamp_at[i].x, lamp_at[i].y, lamp_at[i].z));
			light_data.push_back(make_float4(__int_as_float(2 + i), 0, 1, 0)); /* shader, radius 0, area 1 */
			light_data.push_back(make_float4(0, 0, 0, 0));
			light_data.push_back(make_float4(__int_as_float(1), 0, 0, 0)); /* one sample */
			light_data.push_back(make_float4(__int_as_float(1024), 0, 0, 0));
			distribution.push_back(make_float4((float)i / 2.0f, __int_as_float(~i), 1, 0));
		}
		distribution.push_back(make_float4(1, 0, 0, 0));
		kernel_tex_copy(kg, "__light_data", (uint64_t)(uintptr_t)light_data.data(), light_data.size(), 0, 0);
		kernel_tex_copy(kg, "__light_distribution", (uint64_t)(uintptr_t)distribution.data(), distribution.size(), 0,
		                0);
		IntegratorConstants& in = kg->data.integrator;
		in.branched = branched;
		in.use_direct_light = 1;
		in.sample_all_lights_direct = 1;
		in.num_distribution = in.num_all_lights = 2;
		in.pdf_lights = 0.5f;
		in.inv_pdf_lights = 2.0f;
		in.diffuse_samples = 1;
		in.min_bounce = 1;
		in.inv_filter_glossy = FLT_MAX;
		in.sample_clamp_direct = in.sample_clamp_indirect = FLT_MAX;
		in.sampling_pattern = SAMPLING_PATTERN_CMJ;
		in.seed = 0x9876u;
		/* The regular integrator lights with one lamp a sample, picked by a
		 * stratified number: an even sample count picks each lamp as often. */
		in.aa_samples = SAMPLES;
		kg->data.film.use_light_pass = 1;
		kernel_globals_thread_init(kg);
		EXPECT_TRUE(zav_kernel_portable_functions(&functions));
	}
	~TwoLampsRig() { kernel_globals_thread_free(kg); }

	// The light arriving at P on the quads: strength x cos / (4 pi d^2) per
	// lamp, which a diffuse closure weights by albedo / pi.
	float3 arriving(float3 P) const
	{
		float3 sum = make_float3(0, 0, 0);
		for (int i = 0; i < 2; i++) {
			const float3 d = lamp_at[i] - P;
			const float d2 = dot(d, d);
			sum += lamp_colour[i] * (d.z / sqrtf(d2) / (4.0f * (float)M_PI * d2) / (float)M_PI);
		}
		return sum;
	}
};

// Every pass of points spread over both quads, against the lamps' worked
// light: the light as it arrived, the lighting alone, the colour alone and
// the combined sum; regular and branched integrators alike.
TEST(PtKernelBakeLightTest, TwoQuadsUnderTwoLamps)
{
	for (int branched = 0; branched < 2; branched++) {
		TwoLampsRig rig(branched);
		for (int object = 0; object < 2; object++) {
			for (int k = 0; k < 6; k++) {
				const int prim = 2 * object + (k & 1);
				const float u = 0.1f + 0.1f * (float)k, v = 0.05f + 0.06f * (float)k;
				/* the point the record names, as the kernel finds it */
				const float4 vi = rig.kg->tri_vindex[(size_t)prim];
				const float3 A = float4_to_float3(rig.kg->tri_verts[(size_t)__float_as_int(vi.x)]);
				const float3 B = float4_to_float3(rig.kg->tri_verts[(size_t)__float_as_int(vi.y)]);
				const float3 C = float4_to_float3(rig.kg->tri_verts[(size_t)__float_as_int(vi.z)]);
				const float3 P = u * A + v * B + (1.0f - u - v) * C;
				const float3 light = rig.arriving(P), rho = rig.albedo[object];
				const float3 lit = light * rho;
				struct Case {
					const char* what;
					int type, filter;
					float3 expected;
				} cases[] = {
				    {"diffuse as it arrived", SHADER_EVAL_DIFFUSE, 0x5, lit},
				    {"diffuse direct and indirect", SHADER_EVAL_DIFFUSE, 0x7, lit},
				    {"diffuse lighting alone", SHADER_EVAL_DIFFUSE, 0x1, light},
				    {"diffuse colour alone", SHADER_EVAL_DIFFUSE, 0x4, rho},
				    {"glossy: none", SHADER_EVAL_GLOSSY, 0x5, make_float3(0, 0, 0)},
				    {"combined, everything", SHADER_EVAL_COMBINED, 0x1FB, lit},
				    {"combined, direct diffuse", SHADER_EVAL_COMBINED, 0x9, lit},
				    {"combined, indirect diffuse", SHADER_EVAL_COMBINED, 0xA, make_float3(0, 0, 0)},
				    {"combined, direct glossy", SHADER_EVAL_COMBINED, 0x11, make_float3(0, 0, 0)},
				};
				for (const Case& c : cases) {
					SCOPED_TRACE(::testing::Message() << c.what << (branched ? " branched" : " regular") << " object "
					                                  << object << " point " << k);
					const uint4 input[2] = {make_uint4((uint)object, (uint)prim, fbits(u), fbits(v)),
					                        make_uint4(0, 0, 0, 0)};
					float4 out[1] = {make_float4(-1, -1, -1, -1)};
					for (int s = 0; s < TwoLampsRig::SAMPLES; s++)
						rig.functions.shader(rig.kg, const_cast<uint4*>(input), out, nullptr, c.type, c.filter, 0, 0, s);
					const float tolerance = 1e-5f + 1e-4f * fmaxf(c.expected.x, fmaxf(c.expected.y, c.expected.z));
					EXPECT_NEAR(out[0].x, c.expected.x, tolerance);
					EXPECT_NEAR(out[0].y, c.expected.y, tolerance);
					EXPECT_NEAR(out[0].z, c.expected.z, tolerance);
					EXPECT_FLOAT_EQ(out[0].w, 1.0f);
				}
			}
		}
	}
}

// With the congruential pattern (the integrator's default) the random
// numbers of a bake point come from one state per point, not one per sample:
// each sample must still draw numbers of its own, or every sample picks the
// same lamp and the point's light never converges. The regular integrator
// lights with one lamp a sample, so each lamp's share shows in its own
// channel (red from one lamp, blue from the other).
TEST(PtKernelBakeLightTest, CongruentialSamplesDrawNumbersOfTheirOwn)
{
	TwoLampsRig rig(0);
	rig.kg->data.integrator.sampling_pattern = SAMPLING_PATTERN_LCG;
	const int samples = 256;
	rig.kg->data.integrator.aa_samples = samples;
	for (int object = 0; object < 2; object++) {
		const int prim = 2 * object;
		const float u = 0.3f, v = 0.25f;
		const float4 vi = rig.kg->tri_vindex[(size_t)prim];
		const float3 A = float4_to_float3(rig.kg->tri_verts[(size_t)__float_as_int(vi.x)]);
		const float3 B = float4_to_float3(rig.kg->tri_verts[(size_t)__float_as_int(vi.y)]);
		const float3 C = float4_to_float3(rig.kg->tri_verts[(size_t)__float_as_int(vi.z)]);
		const float3 lit = rig.arriving(u * A + v * B + (1.0f - u - v) * C) * rig.albedo[object];
		for (int i = 0; i < 3; i++) {
			SCOPED_TRACE(::testing::Message() << "object " << object << " item " << i);
			uint4 input[6];
			for (int k = 0; k < 3; k++) {
				input[2 * k] = make_uint4((uint)object, (uint)prim, fbits(u), fbits(v));
				input[2 * k + 1] = make_uint4(0, 0, 0, 0);
			}
			float4 out[3];
			for (int s = 0; s < samples; s++)
				rig.functions.shader(rig.kg, input, out, nullptr, SHADER_EVAL_COMBINED, 0x1FB, i, 17, s);
			/* 256 picks of two lamps: each share within a quarter of its
			 * worked value (four standard deviations). */
			EXPECT_NEAR(out[i].x, lit.x, 0.25f * lit.x);
			EXPECT_NEAR(out[i].z, lit.z, 0.25f * lit.z);
			EXPECT_FLOAT_EQ(out[i].w, 1.0f);
		}
	}
}

// Bake points on triangles of no area (two corners the same, or all three)
// have no normal to light along: every pass gives a number, never NaN or
// infinity, under either integrator, for points inside and outside the
// triangle and with differentials that jitter the later samples.
TEST(PtKernelBakeLightTest, TrianglesOfNoAreaGiveNumbers)
{
	TestScene scene;
	TestMesh quad;
	quad.verts = {make_float3(-5, -5, 0), make_float3(5, -5, 0), make_float3(5, 5, 0), make_float3(-5, 5, 0)};
	quad.tris = {{{0, 1, 2}}, {{0, 0, 1}}, {{2, 2, 2}}};
	scene.meshes.push_back(quad);
	scene.objects.push_back(TestObject());
	scene.shader_flags = {0, 0};
	KernelGlobals* kg = scene.pack(false, false, false, false);
	Program program{2};
	const int surface = program.here();
	program.weight(0.5f, 0.5f, 0.5f).bsdf(KIND_DIFFUSE, 0.0f, 0.0f).end();
	const int background = program.here();
	program.weight(1, 1, 1).node(SVM_CLOSURE_BACKGROUND, NONE).end();
	program.entry(0, surface, surface, surface);
	program.entry(1, background, background, background);
	program.bind(kg);
	KernelConstants& d = kg->data;
	d.background.surface_shader = 1;
	d.background.ao_distance = 1.0f;
	d.film.use_light_pass = 1;
	IntegratorConstants& in = d.integrator;
	testing_kernel::plain_integrator(in);
	in.diffuse_samples = in.ao_samples = 1;
	in.aa_samples = 4;
	KernelFunctions functions = {};
	ASSERT_TRUE(zav_kernel_portable_functions(&functions));
	kernel_globals_thread_init(kg);
	for (int branched = 0; branched < 2; branched++) {
		in.branched = branched;
		for (int prim : {1, 2})
			for (float u : {0.3f, 1.5f, -0.5f})
				for (int type : {SHADER_EVAL_NORMAL, SHADER_EVAL_UV, SHADER_EVAL_EMISSION, SHADER_EVAL_AO,
				                 SHADER_EVAL_COMBINED, SHADER_EVAL_SHADOW, SHADER_EVAL_DIFFUSE, SHADER_EVAL_GLOSSY,
				                 SHADER_EVAL_TRANSMISSION, SHADER_EVAL_SUBSURFACE, SHADER_EVAL_ENVIRONMENT}) {
					SCOPED_TRACE(::testing::Message() << (branched ? "branched" : "regular") << " triangle " << prim
					                                  << " u " << u << " type " << type);
					uint4 input[2] = {make_uint4(0, (uint)prim, fbits(u), fbits(0.2f)),
					                  make_uint4(fbits(0.1f), 0, 0, fbits(0.1f))};
					float4 out[1];
					for (int s = 0; s < 4; s++) functions.shader(kg, input, out, nullptr, type, 0x1FF, 0, 0, s);
					EXPECT_TRUE(std::isfinite(out[0].x) && std::isfinite(out[0].y) && std::isfinite(out[0].z) &&
					            std::isfinite(out[0].w))
					    << out[0].x << " " << out[0].y << " " << out[0].z << " " << out[0].w;
				}
	}
	kernel_globals_thread_free(kg);
}

}  // namespace
}  // namespace zav
