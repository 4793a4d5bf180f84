// The shader-evaluation entry: background map cells, displacement, and
// bake passes with their sample accumulation and jitter.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SvmProgram.h"
#include "TraversalScene.h"
#include "kernel/kernel_build.h"
#include "kernel/kernel_shader.h"

namespace zav {
namespace {

using testing_kernel::fbits;
using testing_kernel::NONE;
using testing_kernel::Program;
using testing_kernel::TestMesh;
using testing_kernel::TestObject;
using testing_kernel::TestScene;

// One triangle (1,0,1), (2,0,1), (1,1,1) facing +z with shader 0, whose
// surface program emits a background closure of strength 3 and whose
// displacement program does nothing.
struct ShaderRig {
	TestScene scene;
	Program program{1};
	KernelGlobals* kg = nullptr;
	KernelFunctions functions = {};
	std::vector<float4> vnormal = std::vector<float4>(3, make_float4(0, 0, 1, 0));

	ShaderRig()
	{
		TestMesh tri;
		tri.verts = {make_float3(1, 0, 1), make_float3(2, 0, 1), make_float3(1, 1, 1)};
		tri.tris = {{{0, 1, 2}}};
		scene.meshes.push_back(tri);
		scene.objects.push_back(TestObject());
		kg = scene.pack(false, false, false, false);
		kernel_tex_copy(kg, "__tri_vnormal", (uint64_t)(uintptr_t)vnormal.data(), vnormal.size(), 0, 0);
		const int surface = program.here();
		program.weight(3, 3, 3).node(SVM_CLOSURE_BACKGROUND, NONE).end();
		const int displacement = program.here();
		program.end();
		program.entry(0, surface, surface, displacement);
		program.bind(kg);
		kg->data.background.surface_shader = 0;
		kg->data.integrator.aa_samples = 4;
		EXPECT_TRUE(zav_kernel_portable_functions(&functions));
	}

	void run(std::vector<uint4>& input, float4* output, float* luma, int type, int i, int sample, int filter = 0)
	{
		functions.shader(kg, input.data(), output, luma, type, filter, i, 0, sample);
	}
};

uint4 bake_record(int object, int prim, float u, float v)
{
	return make_uint4((uint)object, (uint)prim, fbits(u), fbits(v));
}

TEST(PtKernelShaderTest, BackgroundMapDirections)
{
	const float3 a = background_map_direction(0.5f, 0.5f);
	EXPECT_NEAR(a.x, 1.0f, 1e-6f);
	EXPECT_NEAR(a.y, 0.0f, 1e-6f);
	EXPECT_NEAR(a.z, 0.0f, 1e-6f);
	const float3 pole = background_map_direction(0.3f, 1.0f);
	EXPECT_NEAR(pole.z, 1.0f, 1e-6f);
}

TEST(PtKernelShaderTest, BackgroundAndDisplacementOutputs)
{
	ShaderRig rig;
	std::vector<uint4> input = {make_uint4(fbits(0.5f), fbits(0.5f), 0, 0)};
	float4 out[1] = {make_float4(9, 9, 9, 9)};
	float luma[1] = {9};
	rig.run(input, out, luma, SHADER_EVAL_BACKGROUND, 0, 0);
	EXPECT_EQ(out[0], make_float4(3, 3, 3, 0));
	EXPECT_FLOAT_EQ(luma[0], 3.0f);
	out[0].w = 5;
	rig.run(input, out, nullptr, SHADER_EVAL_BACKGROUND, 0, 1);
	EXPECT_EQ(out[0], make_float4(6, 6, 6, 5));
	EXPECT_FLOAT_EQ(luma[0], 3.0f);
	rig.run(input, nullptr, luma, SHADER_EVAL_BACKGROUND, 0, 1); /* no output array: luma only */
	EXPECT_FLOAT_EQ(luma[0], 6.0f);

	std::vector<uint4> point = {bake_record(0, 0, 0.25f, 0.25f)};
	rig.run(point, out, luma, SHADER_EVAL_DISPLACE, 0, 0);
	EXPECT_EQ(out[0], make_float4(0, 0, 0, 0));
}

TEST(PtKernelShaderTest, NormalBakeAccumulatesWithFactorOne)
{
	ShaderRig rig;
	std::vector<uint4> input = {bake_record(0, 0, 0.25f, 0.25f), make_uint4(0, 0, 0, 0)};
	float4 out[1];
	for (int s = 0; s < 4; s++) rig.run(input, out, nullptr, SHADER_EVAL_NORMAL, 0, s);
	EXPECT_NEAR(out[0].x, 2.0f, 1e-5f);
	EXPECT_NEAR(out[0].y, 2.0f, 1e-5f);
	EXPECT_NEAR(out[0].z, 4.0f, 1e-5f);
	EXPECT_EQ(out[0].w, 4.0f);
}

TEST(PtKernelShaderTest, BakePassesAverageSkipAndStayFinite)
{
	ShaderRig rig;
	float4 out[2] = {make_float4(7, 7, 7, 7), make_float4(7, 7, 7, 7)};
	/* Environment pass: the background of the point's direction, averaged
	 * over aa_samples samples. */
	std::vector<uint4> input = {bake_record(0, 0, 0.25f, 0.25f), make_uint4(0, 0, 0, 0)};
	for (int s = 0; s < 4; s++) rig.run(input, out, nullptr, SHADER_EVAL_ENVIRONMENT, 0, s);
	EXPECT_NEAR(out[0].x, 3.0f, 1e-5f);
	EXPECT_NEAR(out[0].w, 1.0f, 1e-6f);

	/* A record without a triangle is skipped at every sample. */
	std::vector<uint4> empty = {bake_record(0, -1, 0, 0), make_uint4(0, 0, 0, 0)};
	rig.run(empty, out + 1, nullptr, SHADER_EVAL_ENVIRONMENT, 0, 0);
	EXPECT_EQ(out[1], make_float4(7, 7, 7, 7));

	/* aa_samples 0 counts as one sample. */
	rig.kg->data.integrator.aa_samples = 0;
	std::vector<uint4> other = {bake_record(0, 0, 0.5f, 0.5f), make_uint4(0, 0, 0, 0)};
	rig.run(other, out, nullptr, 99, 0, 0);
	EXPECT_EQ(out[0].w, 1.0f);
	EXPECT_TRUE(std::isfinite(out[0].x));

	/* u at the triangle's tip at a jittered sample: v is 0, not 0 / 0. */
	std::vector<uint4> tip = {bake_record(0, 0, 1.0f, 0.0f), make_uint4(0, 0, 0, 0)};
	rig.run(tip, out, nullptr, 99, 0, 1);
	EXPECT_TRUE(std::isfinite(out[0].x) && std::isfinite(out[0].y) && std::isfinite(out[0].z));

	/* Colour-only diffuse pass: the closures' diffuse colour (none here). */
	rig.kg->data.integrator.aa_samples = 1;
	rig.run(input, out, nullptr, SHADER_EVAL_DIFFUSE, 0, 0, BAKE_FILTER_COLOR);
	EXPECT_EQ(out[0], make_float4(0, 0, 0, 1));
}

// A triangle of no area (its corners on one line, or all in one place) has
// no normal: the normal pass bakes the zero normal, (0.5, 0.5, 0.5), and the
// passes that light or shade the point stay finite, while the ordinary
// triangle beside it keeps its normal. (The normal was 0 / 0: the normal
// pass and every pass lit along it baked no number into the map.)
TEST(PtKernelShaderTest, ATriangleOfNoAreaBakesTheZeroNormal)
{
	ShaderRig rig;
	TestMesh flats;
	flats.verts = {make_float3(0, 0, 2), make_float3(1, 1, 2), make_float3(3, 3, 2), make_float3(5, 0, 2),
	               make_float3(1, 0, 1), make_float3(2, 0, 1), make_float3(1, 1, 1)};
	flats.tris = {{{0, 1, 2}}, {{3, 3, 3}}, {{4, 5, 6}}};
	rig.scene.meshes[0] = flats;
	rig.kg = rig.scene.pack(false, false, false, false);
	rig.vnormal.assign(7, make_float4(0, 0, 1, 0));
	kernel_tex_copy(rig.kg, "__tri_vnormal", (uint64_t)(uintptr_t)rig.vnormal.data(), rig.vnormal.size(), 0, 0);
	rig.program.bind(rig.kg);
	rig.kg->data.background.surface_shader = 0;
	rig.kg->data.integrator.aa_samples = 1;
	struct Case {
		const char* what;
		int prim;
		float3 normal_pass;
	} cases[] = {
	    {"corners on a line", 0, make_float3(0.5f, 0.5f, 0.5f)},
	    {"corners in one place", 1, make_float3(0.5f, 0.5f, 0.5f)},
	    {"an ordinary triangle", 2, make_float3(0.5f, 0.5f, 1.0f)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<uint4> input = {bake_record(0, c.prim, 0.25f, 0.25f), make_uint4(0, 0, 0, 0)};
		float4 out[1];
		rig.run(input, out, nullptr, SHADER_EVAL_NORMAL, 0, 0);
		EXPECT_EQ(out[0], make_float4(c.normal_pass.x, c.normal_pass.y, c.normal_pass.z, 1.0f));
		for (int type : {SHADER_EVAL_EMISSION, SHADER_EVAL_AO, SHADER_EVAL_COMBINED, SHADER_EVAL_DIFFUSE}) {
			SCOPED_TRACE(type);
			rig.run(input, out, nullptr, type, 0, 0, 0x1FF);
			EXPECT_TRUE(std::isfinite(out[0].x) && std::isfinite(out[0].y) && std::isfinite(out[0].z) &&
			            std::isfinite(out[0].w))
			    << out[0].x << " " << out[0].y << " " << out[0].z;
		}
	}
}

}  // namespace
}  // namespace zav
