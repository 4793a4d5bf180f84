// The Dravo utility opcodes: golden programs with the worked values of the
// ramp, combine HSL, component, variable, probe light, image texture
// mapping, position and normal scaling, HSV and edge blend.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ShadingFixture.h"
#include "SvmProgram.h"

namespace zav {
namespace {

using namespace testing_kernel;

void expect3(float3 want, float3 got, float tol = 1e-5f)
{
	EXPECT_NEAR(want.x, got.x, tol);
	EXPECT_NEAR(want.y, got.y, tol);
	EXPECT_NEAR(want.z, got.z, tol);
}

std::unique_ptr<ShaderData> point()
{
	auto sd = make_record();
	sd->position = make_float3(1, 0, 0);
	sd->shading_normal = make_float3(0, 0, 1);
	sd->view_dir = make_float3(0, 0, 1);
	sd->dpos_du = make_float3(1, 2, 3);
	sd->dpos_dv = make_float3(4, 5, 6);
	sd->u_dif.dx = 0.2f;
	sd->u_dif.dy = 0.4f;
	sd->v_dif.dx = 1.0f;
	sd->v_dif.dy = 3.0f;
	return sd;
}

TEST(DravoUtilityNodes, ColourRamp)
{
	const float3 c[4] = {make_float3(0.1f, 0.2f, 0.3f), make_float3(0.9f, 0.1f, 0.4f), make_float3(0.3f, 0.8f, 0.2f),
	                     make_float3(6, 6, 6)};
	auto ramp = [&](float input, bool linked) {
		return run(
		    [&](Program& p) {
			    for (int i = 0; i < 4; i++) p.value3(3 * i, c[i]);
			    p.value(20, input);
			    p.node(SVM_DRAVO_COLOR_RAMP, pack(30, linked ? 20 : NONE, 0, 3), pack(6, 9, 0, 0), fbits(input));
		    },
		    {30})[0];
	};
	expect3(c[0], ramp(0.0f, true));
	expect3(c[1], ramp(1.0f / 3.0f, true));
	expect3(c[2], ramp(2.0f / 3.0f, false));
	expect3(c[3], ramp(1.0f, true));
	expect3(c[0], ramp(-5.0f, true));
	expect3(c[3], ramp(7.0f, false));
}

TEST(DravoUtilityNodes, CombineHslComponentVariable)
{
	auto hsl = [](float h, float s, float l) {
		return run(
		    [&](Program& p) {
			    p.value(0, h).value(1, s).value(2, l).node(SVM_DRAVO_COMBINE_HSL, 0, 1, 2).node(10);
		    },
		    {10})[0];
	};
	expect3(make_float3(0.4f, 0.4f, 0.4f), hsl(0.3f, 0.0f, 0.4f));
	expect3(make_float3(1, 0, 0), hsl(0.0f, 1.0f, 0.5f));
	expect3(make_float3(1, 0, 0), hsl(1.0f, 1.0f, 0.5f));
	expect3(make_float3(0, 0, 0), hsl(0.5f, 1.0f, 0.0f));

	auto component = [](float c) {
		return run(
		    [&](Program& p) {
			    p.value3(0, make_float3(7, 8, 9)).value(5, c).node(SVM_DRAVO_COMPONENT, 5, 0, 10);
		    },
		    {10})[0]
		    .x;
	};
	EXPECT_EQ(8.0f, component(1.0f));
	EXPECT_EQ(0.0f, component(0.5f));
	EXPECT_EQ(0.0f, component(3.0f));

	auto sd = point();
	auto var = [&](uint code) {
		return run([&](Program& p) { p.node(SVM_DRAVO_VARIABLE, pack(code, 10, 0, 0)); }, {10}, sd.get())[0];
	};
	expect3(sd->dpos_dv, var(0)); /* "dPdu" is dpos_dv */
	expect3(sd->dpos_du, var(1));
	expect3(make_float3(0.3f, 0.3f, 0.3f), var(2));
	expect3(make_float3(2, 2, 2), var(3));
	expect3(make_float3(0, 0, 0), var(9));
}

TEST(DravoUtilityNodes, ProbeLightAndScaling)
{
	/* Coefficient j has channel c = j + c / 10. */
	std::vector<float> k;
	for (int j = 0; j < 9; j++)
		for (int c = 0; c < 3; c++) k.push_back((float)j + (float)c / 10.0f);
	k.push_back(0.0f);
	auto probe = [&](float3 v) {
		return run(
		    [&](Program& p) {
			    p.value3(0, v).node(SVM_DRAVO_PROBE_LIGHT, 0, 10, 0);
			    for (int i = 0; i < 7; i++) p.node(fbits(k[4 * i]), fbits(k[4 * i + 1]), fbits(k[4 * i + 2]), fbits(k[4 * i + 3]));
			    p.value(13, 4.0f);
		    },
		    {10, 13});
	};
	const auto r = probe(make_float3(0, 0, 0));
	expect3(make_float3(0.886227f * 0 - 0.247708f * 6, 0.886227f * 0.1f - 0.247708f * 6.1f,
	                    0.886227f * 0.2f - 0.247708f * 6.2f),
	        r[0]);
	EXPECT_EQ(4.0f, r[1].x); /* eight words, then the next node */
	/* L11 (j = 3) scales x. */
	const float3 x = probe(make_float3(1, 0, 0))[0];
	EXPECT_NEAR(0.886227f * 0 + 1.023328f * 3 + 0.429043f * 8 - 0.247708f * 6, x.x, 1e-4f);

	auto sd = point();
	const auto pn = run(
	    [](Program& p) {
		    p.value(20, 1.0f).value(21, 1.0f).value(22, 1.0f).value(23, 2.0f);
		    p.node(SVM_DRAVO_P, pack(10, 20, 21, 22), pack(NONE, 0, 0, 0));
		    p.value3(0, make_float3(0, 3, 0)).node(SVM_DRAVO_N, pack(13, 23, 23, 23), pack(0, 0, 0, 0));
	    },
	    {10, 13}, sd.get());
	expect3(make_float3(393.700745f, 0, 0), pn[0]);
	expect3(make_float3(0, 6, 0), pn[1]);
}

TEST(DravoUtilityNodes, HsvAndEdgeBlend)
{
	auto hsv = [](float3 c, float hue, float fac) {
		return run(
		    [&](Program& p) {
			    p.value3(0, c).value(3, fac).value(4, hue).value(5, 1.0f);
			    p.node(SVM_DRAVO_HSV, 0, 3, 10).node(97, 4, 5, 5);
		    },
		    {10})[0];
	};
	const float3 c = make_float3(0.2f, 0.5f, 0.9f);
	expect3(c, hsv(c, 1.0f, 1.0f));
	expect3(make_float3(0, 0, 0), hsv(make_float3(-1, 0, 0), 1.0f, 1.0f));
	/* Hue 0: the red end of the circle. */
	const float3 red = hsv(c, 0.0f, 1.0f);
	EXPECT_NEAR(0.9f, red.x, 1e-6f);
	EXPECT_NEAR(red.y, red.z, 1e-6f);

	auto sd = point();
	auto edge = [&](float att, float3 n) {
		return run(
		    [&](Program& p) {
			    p.value3(0, n).node(SVM_DRAVO_EDGE_BLEND, pack(10, NONE, 0, 0), fbits(att));
		    },
		    {10}, sd.get())[0]
		    .x;
	};
	EXPECT_EQ(0.0f, edge(2.0f, make_float3(0, 0, 1)));
	EXPECT_EQ(0.0f, edge(0.0f, normalize(make_float3(1, 0, 1))));
	EXPECT_NEAR(1.0f - 0.5f, edge(2.0f, normalize(make_float3(1, 0, 1))), 1e-6f);
}

// A 4 x 1 float4 image whose texel i is (i, 0, 0, 1), read closest: the
// red channel tells which quarter of U was looked up.
struct Strip {
	std::vector<float4> texels = {make_float4(0, 0, 0, 1), make_float4(1, 0, 0, 1), make_float4(2, 0, 0, 1),
	                              make_float4(3, 0, 0, 1)};
	std::unique_ptr<KernelGlobals> kg = make_globals();
	Strip()
	{
		KernelImageSlot<float4>& s = kg->texture_float4_images[0];
		s.data = texels.data();
		s.interpolation = INTERPOLATION_CLOSEST;
		s.extension = EXTENSION_REPEAT;
		s.width = 4;
		s.height = 1;
		s.depth = 1;
	}
	// Colour and alpha at vector (u, v) with the flag byte and strength.
	std::vector<float3> at(float u, float v, uint flags, float strength = 1.0f, float u_scale = 1.0f)
	{
		return run(
		    [&](Program& p) {
			    p.value3(0, make_float3(u, v, 0)).value3(3, make_float3(0.5f, 0.25f, 0.125f)).value(6, strength);
			    p.node(SVM_DRAVO_IMAGE_TEXTURE, 0, pack(0, 10, 13, flags), pack(NONE, NONE, NONE, NONE));
			    p.node(0, 0, fbits(u_scale), fbits(1.0f));
			    p.node(pack(6, 3, 0, 0));
		    },
		    {10, 13}, nullptr, kg.get());
	}
};

TEST(DravoUtilityNodes, ImageTextureMapping)
{
	Strip s;
	/* Mode 0: outside gives the background with alpha 1. */
	auto bg = s.at(1.0001f, 0.5f, 0);
	expect3(make_float3(0.5f, 0.25f, 0.125f), bg[0]);
	EXPECT_EQ(1.0f, bg[1].x);
	EXPECT_EQ(3.0f, s.at(1.0f, 0.5f, 0)[0].x); /* 1 itself is looked up */
	/* Mode 3: U -0.25 wraps to 0.75 (texel 3); 2 wraps to 0 (texel 0). */
	EXPECT_EQ(3.0f, s.at(-0.25f, 0.5f, 3)[0].x);
	EXPECT_EQ(0.0f, s.at(2.0f, 0.5f, 3)[0].x);
	/* Mirror U: 1.25 gives 0.75, -0.25 gives 0.75, -2.25 gives 0.25. */
	const uint mirror = 3 | 8;
	EXPECT_EQ(3.0f, s.at(1.25f, 0.5f, mirror)[0].x);
	EXPECT_EQ(3.0f, s.at(-0.25f, 0.5f, mirror)[0].x);
	EXPECT_EQ(1.0f, s.at(-2.25f, 0.5f, mirror)[0].x);
	/* Tiled, an infinite U or one that is not a number still reads a
	 * texel of the image (not a value that is not a number), filtered
	 * or not. */
	for (InterpolationType interp : {INTERPOLATION_CLOSEST, INTERPOLATION_LINEAR, INTERPOLATION_CUBIC}) {
		s.kg->texture_float4_images[0].interpolation = interp;
		for (float u : {INFINITY, -INFINITY, NAN}) {
			const auto seen = s.at(u, 0.5f, mirror);
			EXPECT_GE(seen[0].x, 0.0f) << u << " under " << interp;
			EXPECT_LE(seen[0].x, 3.0f) << u << " under " << interp;
			EXPECT_EQ(1.0f, seen[1].x) << u << " under " << interp;
		}
	}
	s.kg->texture_float4_images[0].interpolation = INTERPOLATION_CLOSEST;
	/* A zero U scale looks every point up at U = 0. */
	EXPECT_EQ(0.0f, s.at(0.9f, 0.5f, 0, 1.0f, 0.0f)[0].x);
	/* Strength 0: white with alpha 1. */
	const auto white = s.at(0.6f, 0.5f, 0, 0.0f);
	expect3(make_float3(1, 1, 1), white[0]);
	EXPECT_EQ(1.0f, white[1].x);
	/* Coordinate mode 1 samples (1 - v, 1 - u). */
	EXPECT_EQ(3.0f, s.at(0.5f, 0.1f, 64)[0].x);
	/* A flag byte of 255 (a texCoords value with its third bit) keeps to
	 * its bits: tiled, sRGB, mirrored both ways, coordinate mode 3 as 0. */
	EXPECT_EQ(s.at(1.25f, 0.5f, 3 | 4 | 8 | 16)[0].x, s.at(1.25f, 0.5f, 255)[0].x);
	EXPECT_EQ(s.at(0.3f, 0.2f, 3 | 4 | 8 | 16)[0].x, s.at(0.3f, 0.2f, 255)[0].x);
}

}  // namespace
}  // namespace zav
