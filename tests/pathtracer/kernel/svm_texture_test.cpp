// Procedural texture opcodes and the lattice noise they share: golden
// programs and the worked values of each pattern.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "SvmProgram.h"
#include "kernel/svm/svm_noise.h"

namespace zav {
namespace {

using namespace testing_kernel;

void expect3(float3 want, float3 got, float tol = 1e-6f)
{
	EXPECT_NEAR(want.x, got.x, tol);
	EXPECT_NEAR(want.y, got.y, tol);
	EXPECT_NEAR(want.z, got.z, tol);
}

TEST(LatticeNoise, HashAndOffsets)
{
	EXPECT_EQ(0x9c6eedfbu, lattice_hash(0, 0, 0));
	EXPECT_EQ(0xb8d17a0au, lattice_hash(1, 2, 3));
	EXPECT_EQ(0x8ea7a0b6u, lattice_hash(-1, 5, -7));
	const float3 o = cell_offset3(make_float3(1.5f, 2.25f, 3.75f));
	const float k = 1.0f / 4294967296.0f;
	expect3(make_float3((float)lattice_hash(1, 2, 3) * k, (float)lattice_hash(2, 1, 3) * k,
	                    (float)lattice_hash(2, 3, 1) * k),
	        o, 0);
}

TEST(LatticeNoise, ZeroOnLatticeAndContinuousAcrossNegativeWholes)
{
	EXPECT_EQ(0.0f, signed_gradient_noise(make_float3(3, -2, 5)));
	/* A sweep across -1.0: the value at -1 equals the limit from both sides. */
	const float3 base = make_float3(0.3f, 0.7f, 0.2f);
	const float at = signed_gradient_noise(base + make_float3(-1.0f, 0, 0));
	const float left = signed_gradient_noise(base + make_float3(-1.0f - 1e-4f, 0, 0));
	const float right = signed_gradient_noise(base + make_float3(-1.0f + 1e-4f, 0, 0));
	EXPECT_NEAR(at, left, 1e-3f);
	EXPECT_NEAR(at, right, 1e-3f);
	for (float x = -3.0f; x < 3.0f; x += 0.173f) {
		const float n = signed_gradient_noise(make_float3(x, x * 0.5f, -x));
		EXPECT_LE(fabsf(n), 1.0f);
	}
	EXPECT_EQ(0.0f, signed_gradient_noise(make_float3(NAN, 0, 0)));
	EXPECT_EQ(0.0f, signed_gradient_noise(make_float3(FLT_MAX, 0, 0)) * 0.0f);
}

TEST(LatticeNoise, BeyondTheIntegersEveryCoordinateIsWhole)
{
	/* Past 2^31 a float has no fraction: the noise there is the noise at
	 * fraction 0 of the last cell, as at 2^31 itself, and its octave sum
	 * stays in [0, 1], on both sides of the origin and in both the x and
	 * the z coordinate. */
	const float far[] = {2147483904.0f, 2147484160.0f, 2.2e9f, 1e10f, 1e30f};
	for (int axis = 0; axis < 2; axis++) {
		auto at = [axis](float c) { return axis == 0 ? make_float3(c, 0.5f, 0.25f) : make_float3(0.75f, 0.5f, c); };
		for (float sign : {1.0f, -1.0f}) {
			const float edge = signed_gradient_noise(at(sign * 2147483648.0f));
			for (float c : far) {
				SCOPED_TRACE(testing::Message() << "axis " << axis << " at " << sign * c);
				EXPECT_EQ(edge, signed_gradient_noise(at(sign * c)));
				const float t = noise_turbulence(at(sign * c), 3.0f, 0);
				EXPECT_GE(t, 0.0f);
				EXPECT_LE(t, 1.0f);
			}
			/* an infinite coordinate has no fraction: its noise is 0 */
			EXPECT_EQ(0.0f, signed_gradient_noise(at(sign * INFINITY)));
		}
	}
}

TEST(LatticeNoise, TurbulenceOctaves)
{
	const float3 p = make_float3(0.37f, 1.21f, -0.58f);
	EXPECT_EQ(unit_gradient_noise(p), noise_turbulence(p, 0.0f, 0));
	EXPECT_EQ(unit_gradient_noise(p), noise_turbulence(p, NAN, 0));
	EXPECT_EQ(noise_turbulence(p, 16.0f, 0), noise_turbulence(p, 40.0f, 0));
	float s3 = 0, s4 = 0, amp = 1, scale = 1;
	for (int i = 0; i < 4; i++) {
		const float t = amp * unit_gradient_noise(p * scale);
		if (i < 3) s3 += t;
		s4 += t;
		amp *= 0.5f;
		scale *= 2.0f;
	}
	const float want = 0.5f * s3 * 4.0f / 7.0f + 0.5f * s4 * 8.0f / 15.0f;
	EXPECT_NEAR(want, noise_turbulence(p, 2.5f, 1), 1e-6f);
}

// Outputs of one texture node over the vector in slots 0-2.
std::vector<float3> tex(float3 v, const std::function<void(Program&)>& node, std::vector<uint> probes = {10, 20})
{
	return run([&](Program& p) { p.value3(0, v); node(p); }, probes);
}

TEST(SvmTextureNodes, GradientTypes)
{
	struct {
		uint type;
		float3 v;
		float f;
	} cases[] = {
	    {0, {0.25f, 0, 0, 0}, 0.25f}, {0, {2, 0, 0, 0}, 1},       {1, {0.5f, 0, 0, 0}, 0.25f},
	    {2, {0.5f, 0, 0, 0}, 0.5f},   {3, {0.2f, 0.4f, 0, 0}, 0.3f}, {4, {-1, 0, 0, 0}, 1},
	    {5, {0.5f, 0, 0, 0}, 0.25f},  {6, {0.25f, 0, 0, 0}, 0.75f},  {7, {0.5f, 0, 0, 0}, 0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.type);
		const auto r = tex(c.v, [&](Program& p) { p.node(SVM_TEX_GRADIENT, pack(c.type, 0, 10, 20)); });
		EXPECT_NEAR(c.f, r[0].x, 1e-6f);
		expect3(make_float3(c.f, c.f, c.f), r[1]);
	}
}

TEST(SvmTextureNodes, CheckerScaleOne)
{
	const float3 c1 = make_float3(1, 0, 0), c2 = make_float3(0, 0, 1);
	for (float x : {0.0f, 1.0f}) {
		const auto r = run(
		    [&](Program& p) {
			    p.value3(0, make_float3(x, 0, 0)).value3(3, c1).value3(6, c2);
			    p.node(SVM_TEX_CHECKER, pack(0, 3, 6, NONE), pack(20, 10, 0, 0), fbits(1.0f));
		    },
		    {10, 20});
		EXPECT_EQ(x, r[0].x) << x;
		expect3(x == 1.0f ? c1 : c2, r[1]);
	}
	/* Far out every float is whole and even: beyond the 32-bit integers,
	 * in x alone or in y and z, the square is that of the origin (0);
	 * with x odd beside them the other one (1). */
	struct {
		float3 v;
		float fac;
	} far[] = {{make_float3(3e9f, 0, 0), 0.0f},        {make_float3(-3e9f, 0, 0), 0.0f},
	           {make_float3(0, 1e30f, -5e9f), 0.0f},   {make_float3(1.5f, 1e30f, 0), 1.0f},
	           {make_float3(1.5f, 0, 4e9f), 1.0f}};
	for (const auto& f : far) {
		SCOPED_TRACE(testing::Message() << f.v.x << ", " << f.v.y << ", " << f.v.z);
		const auto r = run(
		    [&](Program& p) {
			    p.value3(0, f.v).value3(3, c1).value3(6, c2);
			    p.node(SVM_TEX_CHECKER, pack(0, 3, 6, NONE), pack(20, 10, 0, 0), fbits(1.0f));
		    },
		    {10, 20});
		EXPECT_EQ(f.fac, r[0].x);
		expect3(f.fac == 1.0f ? c1 : c2, r[1]);
	}
}

TEST(SvmTextureNodes, VoronoiWaveMagic)
{
	/* Intensity is the squared distance to the nearest feature point and
	 * the cells colouring is the cell offset of that point. */
	const float3 v = make_float3(0.3f, -1.6f, 2.2f);
	const auto iv = tex(v, [](Program& p) { p.node(SVM_TEX_VORONOI, 0, pack(NONE, 0, 10, 20), fbits(1.0f)); });
	const auto cv = tex(v, [](Program& p) { p.node(SVM_TEX_VORONOI, 1, pack(NONE, 0, 10, 20), fbits(1.0f)); });
	float best = 1e10f;
	float3 q_best = make_float3(0, 0, 0);
	for (int i = -1; i <= 1; i++)
		for (int j = -1; j <= 1; j++)
			for (int k = -1; k <= 1; k++) {
				const float3 cell = make_float3((float)(0 + i), (float)(-2 + j), (float)(2 + k));
				const float3 q = cell + cell_offset3(cell);
				const float d = dot(v - q, v - q);
				if (d < best) {
					best = d;
					q_best = q;
				}
			}
	EXPECT_FLOAT_EQ(best, iv[0].x);
	const float3 c = cell_offset3(q_best);
	expect3(c, cv[1]);
	EXPECT_NEAR((c.x + c.y + c.z) / 3.0f, cv[0].x, 1e-6f);

	/* Saw at t = -pi/2 gives 0.75; sine bands at t = 0 gives 0.5. */
	const float3 saw_at = make_float3(-(float)M_PI / 20.0f, 0, 0);
	auto wave = [](uint profile) {
		return [profile](Program& p) {
			p.node(SVM_TEX_WAVE, pack(0, 20, 10, NONE), pack(0, NONE, NONE, NONE), profile);
			p.node(fbits(1.0f), fbits(2.0f), fbits(0.0f), fbits(1.0f));
		};
	};
	EXPECT_NEAR(0.75f, tex(saw_at, wave(1))[0].x, 1e-5f);
	EXPECT_NEAR(0.5f, tex(make_float3(0, 0, 0), wave(0))[0].x, 1e-6f);

	/* Magic: depth 12 acts as 10; depth 0 still divides by 2D. */
	auto magic = [](uint depth, float d) {
		return [depth, d](Program& p) {
			p.node(SVM_TEX_MAGIC, pack(depth, 20, 10, 0), pack(0, NONE, NONE, 0));
			p.node(fbits(1.0f), fbits(d));
		};
	};
	const float3 mv = make_float3(0.1f, 0.2f, 0.3f);
	expect3(tex(mv, magic(10, 2.0f))[1], tex(mv, magic(12, 2.0f))[1]);
	const float x0 = sinf(0.6f * 5.0f);
	EXPECT_NEAR(0.5f - x0 / 4.0f, tex(mv, magic(0, 2.0f))[1].x, 1e-6f);
}

TEST(SvmTextureNodes, RingsFarOutHaveTheirLength)
{
	/* Rings at coordinates whose squares overflow a float: the length is
	 * still finite, so t = 20 |p| and the sine wave a number in [0, 1], for
	 * two waves far out along different axes. */
	auto rings = [](uint profile) {
		return [profile](Program& p) {
			p.node(SVM_TEX_WAVE, pack(1, 20, 10, NONE), pack(0, NONE, NONE, NONE), profile);
			p.node(fbits(1.0f), fbits(2.0f), fbits(0.0f), fbits(1.0f));
		};
	};
	const float t = 1e30f * 20.0f;
	const float sine = 0.5f + 0.5f * sinf(t);
	for (const float3& v : {make_float3(1e30f, 0, 0), make_float3(0, -1e30f, 0)}) {
		SCOPED_TRACE(v.x != 0.0f ? "along x" : "along -y");
		const auto s = tex(v, rings(0));
		EXPECT_FLOAT_EQ(sine, s[0].x);
		expect3(make_float3(sine, sine, sine), s[1]);
	}
	/* near by, the plain length: |(3, 4, 0)| = 5 */
	EXPECT_NEAR(0.5f + 0.5f * sinf(100.0f), tex(make_float3(3, 4, 0), rings(0))[0].x, 1e-6f);
}

TEST(SvmTextureNodes, SawFarOutIsAFraction)
{
	/* The saw profile is the fraction of t / 2 pi. Far out, where
	 * t / 2 pi is beyond the 32-bit integers, every float is whole and the
	 * fraction 0: bands along x at 1e10 and rings at 1e30 both give 0. Near
	 * by, bands at x = -pi / 20 (t = -pi/2) still give 0.75. */
	auto saw = [](uint type) {
		return [type](Program& p) {
			p.node(SVM_TEX_WAVE, pack(type, 20, 10, NONE), pack(0, NONE, NONE, NONE), 1);
			p.node(fbits(1.0f), fbits(2.0f), fbits(0.0f), fbits(1.0f));
		};
	};
	struct {
		uint type;
		float3 v;
		float expected;
	} cases[] = {
	    {0, make_float3(1e10f, 0, 0), 0.0f},
	    {0, make_float3(0, 0, -3e12f), 0.0f},
	    {1, make_float3(0, 1e30f, 0), 0.0f},
	    {0, make_float3(-(float)M_PI / 20.0f, 0, 0), 0.75f},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.v.x + c.v.y + c.v.z);
		const auto r = tex(c.v, saw(c.type));
		EXPECT_NEAR(c.expected, r[0].x, 1e-5f);
		expect3(make_float3(c.expected, c.expected, c.expected), r[1], 1e-5f);
	}
}

TEST(SvmTextureNodes, VoronoiFarOutFindsANearFeature)
{
	/* Every point has a feature point within its own cell, so the nearest
	 * squared distance is below 3 and the cell colour in [0, 1]: also far
	 * beyond the 32-bit integers, in each coordinate and on either side. */
	const float3 far[] = {make_float3(3e9f, 0.3f, 0.2f), make_float3(0.4f, -5e9f, 0.7f), make_float3(0.1f, 0.6f, 1e30f),
	                      make_float3(-2147483904.0f, 2.2e9f, 0.5f)};
	for (const float3& v : far) {
		SCOPED_TRACE(testing::Message() << v.x << ", " << v.y << ", " << v.z);
		const auto intensity = tex(v, [](Program& p) { p.node(SVM_TEX_VORONOI, 0, pack(NONE, 0, 10, 20), fbits(1.0f)); });
		EXPECT_GE(intensity[0].x, 0.0f);
		EXPECT_LT(intensity[0].x, 3.0f);
		const auto cells = tex(v, [](Program& p) { p.node(SVM_TEX_VORONOI, 1, pack(NONE, 0, 10, 20), fbits(1.0f)); });
		for (float c : {cells[1].x, cells[1].y, cells[1].z, cells[0].x}) {
			EXPECT_GE(c, 0.0f);
			EXPECT_LE(c, 1.0f);
		}
	}
}

TEST(SvmTextureNodes, MusgraveDetailZero)
{
	auto musgrave = [](uint type) {
		return [type](Program& p) {
			p.node(SVM_TEX_MUSGRAVE, pack(type, 0, 20, 10), pack(NONE, NONE, NONE, NONE), pack(NONE, NONE, 0, 0));
			p.node(fbits(2.0f), fbits(2.0f), fbits(0.0f), fbits(1.0f));
			p.node(fbits(1.0f), fbits(1.0f), 0, 0);
		};
	};
	const float3 v = make_float3(0.37f, 0.61f, 0.19f);
	const float N = signed_gradient_noise(v);
	EXPECT_EQ(1.0f, tex(v, musgrave(0))[0].x);
	EXPECT_EQ(0.0f, tex(v, musgrave(1))[0].x);
	EXPECT_NEAR(N + 1.0f, tex(v, musgrave(2))[0].x, 1e-6f);
	EXPECT_NEAR((1.0f - fabsf(N)) * (1.0f - fabsf(N)), tex(v, musgrave(3))[0].x, 1e-6f);
	EXPECT_NEAR(1.0f + N, tex(v, musgrave(4))[0].x, 1e-6f);
	EXPECT_EQ(0.0f, tex(v, musgrave(9))[0].x);
}

TEST(SvmTextureNodes, NoiseUsesTurbulence)
{
	const float3 v = make_float3(0.4f, 0.9f, 1.3f);
	const auto r = tex(v, [](Program& p) {
		p.node(SVM_TEX_NOISE, pack(0, NONE, NONE, NONE), pack(20, 10, 0, 0));
		p.node(fbits(2.0f), fbits(1.5f), fbits(0.0f));
	});
	const float3 q = v * 2.0f;
	EXPECT_EQ(noise_turbulence(q, 1.5f, 0), r[0].x);
	expect3(make_float3(noise_turbulence(q, 1.5f, 0), noise_turbulence(make_float3(q.y, q.x, q.z), 1.5f, 0),
	                    noise_turbulence(make_float3(q.y, q.z, q.x), 1.5f, 0)),
	        r[1]);
}

// Brick at a point: factor and colour.
std::vector<float3> brick_at(float3 v, float bw, float rh, float bias, uint offset_freq = 2, float offset = 0.5f)
{
	return run(
	    [&](Program& p) {
		    p.value3(0, v).value3(3, make_float3(1, 0, 0)).value3(6, make_float3(0, 1, 0)).value3(9, make_float3(0, 0, 1));
		    p.node(SVM_TEX_BRICK, pack(0, 3, 6, 9), pack(NONE, NONE, NONE, NONE), pack(NONE, 20, 30, 0));
		    p.node(pack(offset_freq, 1, 0, 0), fbits(1.0f), fbits(0.02f), fbits(bias));
		    p.node(fbits(bw), fbits(rh), fbits(offset), fbits(1.0f));
	    },
	    {30, 20});
}

TEST(SvmTextureNodes, Brick)
{
	/* In the mortar near a row edge; on a brick away from the edges. */
	auto m = brick_at(make_float3(0.25f, 0.01f, 0), 0.5f, 0.25f, 0.0f);
	EXPECT_EQ(1.0f, m[0].x);
	expect3(make_float3(0, 0, 1), m[1]);
	/* Bias 1 pushes every brick to colour 2, bias -1 to colour 1. */
	auto b1 = brick_at(make_float3(0.1f, 0.125f, 0), 0.5f, 0.25f, 1.0f);
	EXPECT_EQ(0.0f, b1[0].x);
	expect3(make_float3(0, 1, 0), b1[1]);
	expect3(make_float3(1, 0, 0), brick_at(make_float3(0.1f, 0.125f, 0), 0.5f, 0.25f, -1.0f)[1]);
	/* Row 0 is shifted by half a brick with offset frequency 2: x 0.49
	 * then lies inside a brick rather than in the mortar at 0.5. */
	EXPECT_EQ(1.0f, brick_at(make_float3(0.49f, 0.125f, 0), 0.5f, 0.25f, 0, 0)[0].x);
	EXPECT_EQ(0.0f, brick_at(make_float3(0.49f, 0.125f, 0), 0.5f, 0.25f, 0, 2)[0].x);
	/* Zero sizes give finite zeros. */
	for (auto sizes : {std::make_pair(0.0f, 0.25f), std::make_pair(0.5f, 0.0f)}) {
		const auto z = brick_at(make_float3(0.3f, 0.3f, 0), sizes.first, sizes.second, 0);
		EXPECT_EQ(0.0f, z[0].x);
		expect3(make_float3(0, 0, 0), z[1]);
	}
}

TEST(SvmTextureNodes, SkyIsWrittenAndFinite)
{
	for (uint model : {0u, 1u}) {
		for (float dy : {1.0f, 0.3f, -1.0f}) {
			const auto r = run(
			    [&](Program& p) {
				    p.value3(0, normalize(make_float3(0.2f, dy, 0.4f)));
				    p.node(SVM_TEX_SKY, 0, 10, model);
				    /* Sun azimuth and zenith, channel scales, then A to I of
				     * each channel. */
				    std::vector<float> d = {0.0f, 0.5f, 1.0f, 0.3f, 0.3f};
				    for (int k = 0; k < 3; k++)
					    for (float c : {-1.0f, -0.32f, 10.0f, -3.0f, 0.45f, 0.1f, 0.2f, 0.3f, 0.5f}) d.push_back(c);
				    for (int i = 0; i < 8; i++)
					    p.node(fbits(d[4 * i]), fbits(d[4 * i + 1]), fbits(d[4 * i + 2]), fbits(d[4 * i + 3]));
			    },
			    {10});
			EXPECT_TRUE(std::isfinite(r[0].x) && std::isfinite(r[0].y) && std::isfinite(r[0].z));
		}
	}
}

}  // namespace
}  // namespace zav
