// The Dravo procedural textures: the improved noise over "__tr_noise", the
// value noise over "__tr_noise1d", the cellular byte table, and golden
// programs of the opcodes with the worked values of each.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "SvmProgram.h"
#include "kernel/svm/svm_color.h"
#include "kernel/svm/svm_dravo.h"

namespace zav {
namespace {

using namespace testing_kernel;

// Globals with both noise tables bound: the permutation twice in a row and
// a ramp of values for the value noise.
struct NoiseTables {
	std::vector<int> perm;
	std::vector<float> values;
	std::unique_ptr<KernelGlobals> kg = make_globals();

	NoiseTables()
	{
		for (int r = 0; r < 2; r++) perm.insert(perm.end(), tr_noise_permutation, tr_noise_permutation + 256);
		for (int i = 0; i < 65536; i++) values.push_back((float)i / 65535.0f);
		kernel_tex_copy(kg.get(), "__tr_noise", (uint64_t)(uintptr_t)perm.data(), perm.size(), 0, 0);
		kernel_tex_copy(kg.get(), "__tr_noise1d", (uint64_t)(uintptr_t)values.data(), values.size(), 0, 0);
	}
	float N(float3 p) const { return TR_noise_noise3_improved(kg.get(), p, false); }
};

void expect3(float3 want, float3 got, float tol = 1e-6f)
{
	EXPECT_NEAR(want.x, got.x, tol);
	EXPECT_NEAR(want.y, got.y, tol);
	EXPECT_NEAR(want.z, got.z, tol);
}

TEST(DravoNoise, TablesArePermutations)
{
	std::set<int> perm(tr_noise_permutation, tr_noise_permutation + 256), lut(rndLUT, rndLUT + 256);
	EXPECT_EQ(256u, perm.size());
	EXPECT_EQ(256u, lut.size());
	EXPECT_EQ(0, *perm.begin());
	EXPECT_EQ(255, *perm.rbegin());
	EXPECT_EQ(151, tr_noise_permutation[0]);
	EXPECT_EQ(160, tr_noise_permutation[1]);
	EXPECT_EQ(180, tr_noise_permutation[255]);
	EXPECT_EQ(225, rndLUT[0]);
	EXPECT_EQ(52, rndLUT[255]);
}

TEST(DravoNoise, ImprovedNoiseLatticeAndPeriod)
{
	NoiseTables t;
	for (int x = -3; x <= 3; x++)
		for (int y = 0; y <= 2; y++) EXPECT_EQ(0.0f, t.N(make_float3((float)x, (float)y, 7.0f)));
	bool nonzero = false;
	for (float s = 0.1f; s < 3.0f; s += 0.37f) {
		const float3 p = make_float3(s, 1.7f * s, 0.3f + s);
		const float n = t.N(p);
		nonzero |= n != 0.0f;
		EXPECT_LE(fabsf(n), 1.1f);
		EXPECT_NEAR(n, t.N(p + make_float3(256, 0, 0)), 2e-4f);
		EXPECT_NEAR(n, t.N(p + make_float3(0, -256, 512)), 2e-4f);
	}
	EXPECT_TRUE(nonzero);
	/* The reference implementation's well-known value. */
	EXPECT_NEAR(0.136919959f, t.N(make_float3(3.14f, 42.0f, 7.0f)), 2e-5f);
	/* Beyond the int range the cell is 0; without the table, 0. */
	EXPECT_EQ(t.N(make_float3(0.0f, 0.5f, 0.5f)), t.N(make_float3(1e20f, 0.5f, 0.5f)));
	auto bare = make_globals();
	EXPECT_EQ(0.0f, TR_noise_noise3_improved(bare.get(), make_float3(0.5f, 0.5f, 0.5f), true));
}

TEST(DravoNoise, BandStep)
{
	EXPECT_EQ(0.0f, band_step(0, 1, 1, -0.1f));
	EXPECT_EQ(0.0f, band_step(0, 1, 1, NAN));
	EXPECT_EQ(1.0f, band_step(0, 1, 1, 1.0f));
	EXPECT_EQ(0.5f, band_step(0, 1, 1, 0.5f));
	EXPECT_EQ(0.0f, band_step(0.5f, 0.6f, 1e-8f, 0.55f)); /* narrower than float epsilon */
}

// Runs one Dravo node whose output goes to slot 10, over the vector in
// slots 0-2 and colours in 3-5 and 6-8.
float3 dravo(NoiseTables& t, float3 v, const std::function<void(Program&)>& node, float3 c1 = make_float3(1, 0, 0),
             float3 c2 = make_float3(0, 1, 0))
{
	return run(
	    [&](Program& p) {
		    p.value3(0, v).value3(3, c1).value3(6, c2);
		    node(p);
	    },
	    {10}, nullptr, t.kg.get())[0];
}

std::function<void(Program&)> fractal(uint op, float octaves, float index = 1.0f, float bottom = 0.0f)
{
	return [=](Program& p) {
		p.node(op, pack(10, 0, NONE, NONE), pack(NONE, NONE, NONE, NONE), pack(NONE, NONE, NONE, NONE));
		p.node(fbits(index), fbits(index), fbits(index), fbits(octaves));
		p.node(fbits(bottom), fbits(0.5f), fbits(0.5f), fbits(0.0f));
		p.node(0, 0, 0, 0);
	};
}

TEST(DravoTextures, FractalSumAndTurbulence)
{
	NoiseTables t;
	const float3 v = make_float3(0.013f, 0.027f, 0.041f);
	EXPECT_EQ(0.5f, dravo(t, v, fractal(78, 0.5f)).x);
	/* Octaves 8: terms at 8, 4, 2 and 1. */
	const float3 P = v * 39.3700752f;
	float sum = 0;
	for (float f : {8.0f, 4.0f, 2.0f, 1.0f}) sum += t.N(P * f) / f;
	EXPECT_NEAR(0.5f * sum + 0.5f, dravo(t, v, fractal(78, 8.0f)).x, 1e-6f);
	/* A zero index default gives 0, not an infinity. */
	EXPECT_EQ(0.0f, dravo(t, v, fractal(78, 8.0f, 0.0f)).x);
	/* Turbulence stays in [0.05, 0.95]; index 0 leaves its axis undivided. */
	for (float s : {0.0f, 0.3f, 7.0f}) {
		const float r = dravo(t, v * s, fractal(80, 4.0f, 0.0f)).x;
		EXPECT_GE(r, 0.05f);
		EXPECT_LE(r, 0.95f);
	}
	EXPECT_EQ(0.05f, dravo(t, v, fractal(80, 0.5f)).x);
}

std::function<void(Program&)> fbm_node(float octaves, uint is_signed, float bottom = -10.0f, float gap = 2.0f)
{
	return [=](Program& p) {
		p.node(79, pack(10, 0, NONE, NONE), pack(NONE, NONE, NONE, NONE), pack(NONE, NONE, NONE, is_signed));
		p.node(pack(NONE, NONE, NONE, 0));
		p.node(fbits(1), fbits(1), fbits(1), fbits(octaves));
		p.node(fbits(bottom), fbits(0.5f), fbits(0.5f), fbits(1.0f));
		p.node(fbits(gap), 0, 0, 0);
	};
}

TEST(DravoTextures, FbmTerms)
{
	NoiseTables t;
	const float3 v = make_float3(0.011f, 0.023f, 0.037f);
	const float3 P = v * 39.3700752f;
	/* Octaves 0 or below are one term; unsigned sums stay negative until
	 * Bottom lifts them. */
	const float one = t.N(P);
	EXPECT_NEAR(fmaxf(one, -10.0f), dravo(t, v, fbm_node(0.0f, 0)).x, 1e-6f);
	EXPECT_NEAR(fmaxf(one, -10.0f), dravo(t, v, fbm_node(-3.0f, 0)).x, 1e-6f);
	/* 3 terms, then 3.5: a fourth term at half weight. */
	float sum = 0, freq = 1;
	float3 q = P;
	for (int i = 0; i < 3; i++) {
		sum += t.N(q) / freq;
		freq *= 2;
		q = q * 2.0f;
	}
	EXPECT_NEAR(sum, dravo(t, v, fbm_node(3.0f, 0)).x, 1e-6f);
	/* 3.5: four full terms, then half of a fifth. */
	const float four = sum + t.N(q) / freq;
	EXPECT_NEAR(four + 0.5f * t.N(q * 2.0f) / (freq * 2), dravo(t, v, fbm_node(3.5f, 0)).x, 1e-6f);
	/* Signed maps [-1, 1] to [0, 1]. */
	EXPECT_NEAR(0.5f * sum + 0.5f, dravo(t, v, fbm_node(3.0f, 1)).x, 1e-6f);
}

// Frequency gaps that make the terms run out of numbers: with a gap of 0
// every term after the first lies at the origin with an infinite weight,
// with a huge one the coordinates overflow by the third. The sum keeps its
// finite terms (the first; the second, on a lattice point, is 0), whole
// octaves or part, and the part octave adds no non-number that the
// shaping would turn into Bottom.
TEST(DravoTextures, FbmGapsWhereTheTermsRunOut)
{
	NoiseTables t;
	const float3 v = make_float3(0.011f, 0.023f, 0.037f);
	const float one = t.N(v * 39.3700752f);
	ASSERT_GT(fabsf(one), 0.01f);
	const struct {
		const char* name;
		float gap, octaves;
	} cases[] = {
	    {"gap 0, whole octaves", 0.0f, 3.0f}, {"gap 0, part octave", 0.0f, 3.5f},
	    {"huge gap, whole octaves", 1e30f, 4.0f}, {"huge gap, part octave", 1e30f, 3.5f},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_NEAR(one, dravo(t, v, fbm_node(c.octaves, 0, -10.0f, c.gap)).x, 1e-6f);
		EXPECT_NEAR(0.5f * one + 0.5f, dravo(t, v, fbm_node(c.octaves, 1, 0.0f, c.gap)).x, 1e-6f);
	}
}

TEST(DravoTextures, ValueNoise)
{
	NoiseTables t;
	auto node = [](float lo, float hi) {
		return [=](Program& p) {
			p.node(81, pack(10, 0, NONE, NONE), pack(NONE, NONE, NONE, 0));
			p.node(fbits(1), fbits(1), fbits(0), fbits(lo)).node(fbits(hi));
		};
	};
	/* Zero index becomes 0.001; X = 393.7 v / index, cell (int)(X * 1000) % 256. */
	auto expected = [&](float3 v, float lo, float hi) {
		auto cell = [](float X) { return ((int)(X * 1000.0f)) % 256; };
		const int a = cell(393.700745f * v.x), b = cell(393.700745f * v.y), c = cell(393.700745f * v.z / 0.001f);
		const int index = ((std::abs(b + c) & 255) << 8) | (std::abs(a + c) & 255);
		return lo + (hi - lo) * t.values[index];
	};
	for (float3 v : {make_float3(0, 0, 0), make_float3(0.0001f, 0.00002f, 0), make_float3(0.5f, -0.25f, 0.00001f)}) {
		EXPECT_NEAR(expected(v, 2, 4), dravo(t, v, node(2, 4)).x, 1e-6f);
	}
	/* Within a thousandth of a unit around 0, everything is cell 0. */
	EXPECT_EQ(2.0f, dravo(t, make_float3(0.000002f, -0.000002f, 0), node(2, 4)).x);
	/* Negative cells mirror positive ones. */
	EXPECT_EQ(dravo(t, make_float3(0.3f, 0.2f, 0), node(0, 1)).x, dravo(t, make_float3(-0.3f, -0.2f, 0), node(0, 1)).x);
}

std::function<void(Program&)> cellular_node(int mode, float jitter, uint random = 0)
{
	return [=](Program& p) {
		p.node(82, pack(10, 0, 3, 6), pack(NONE, NONE, NONE, NONE), pack(NONE, NONE, NONE, random));
		p.node(fbits(1), fbits(1), fbits(0.2f), fbits(0.2f));
		p.node(fbits(0.2f), fbits(jitter), fbits(0), (uint)mode);
	};
}

TEST(DravoTextures, Cellular)
{
	NoiseTables t;
	const float3 v = make_float3(0.017f, 0.031f, 0.0089f);
	/* Modes outside 1-5 act as 1. */
	expect3(dravo(t, v, cellular_node(1, 1)), dravo(t, v, cellular_node(0, 1)));
	expect3(dravo(t, v, cellular_node(1, 1)), dravo(t, v, cellular_node(6, 1)));
	/* Jitter 0: feature points at cell centres; p = 39.37 v (scale 1). */
	const float3 p = v * 39.3700752f;
	const float3 c = make_float3(floorf(p.x) + 0.5f, floorf(p.y) + 0.5f, floorf(p.z) + 0.5f);
	const float d1 = len(p - c);
	const float3 r = dravo(t, v, cellular_node(3, 0));
	expect3(make_float3(d1, 1 - d1, 0), r, 1e-5f); /* Color1 t + Color2 (1 - t) */
	/* Mode 5 with random colours: the bytes times 1/256, no second colour. */
	const float3 rc = dravo(t, v, cellular_node(5, 0, 1));
	EXPECT_TRUE(rc.x >= 0 && rc.x < 1 && rc.y >= 0 && rc.y < 1 && rc.z >= 0 && rc.z < 1);
}

TEST(DravoTextures, ColourPatterns)
{
	NoiseTables t;
	const float3 v = make_float3(0.021f, 0.043f, 0.0071f);
	/* Granite with one shade and balance 0.5 is two-tone. */
	for (float s : {0.0f, 0.5f, 1.3f, 2.9f}) {
		const float3 g = dravo(t, v * s, [](Program& p) {
			p.node(86, pack(10, 0, 3, 6), pack(NONE, NONE, NONE, 0)).node(fbits(1), fbits(1), fbits(0.5f));
		});
		EXPECT_TRUE(g.x == 1.0f || g.x == 0.0f) << g.x;
		EXPECT_EQ(1.0f, g.x + g.y);
	}
	/* Wood: an unlinked scale of 2 acts as 4 (the default squared). */
	auto wood = [](uint scale_slot, float scale) {
		return [=](Program& p) {
			p.value(20, 4.0f);
			p.node(87, pack(10, 0, 3, 6), pack(scale_slot, NONE, 0, 0)).node(fbits(scale), fbits(1.0f));
		};
	};
	expect3(dravo(t, v, wood(20, 1.0f)), dravo(t, v, wood(NONE, 2.0f)));
	/* Zero scales give zeros rather than infinities. */
	for (uint op : {84u, 86u, 87u}) {
		expect3(make_float3(0, 0, 0), dravo(t, v, [op](Program& p) {
			        p.node(op, pack(10, 0, 3, 6), pack(NONE, NONE, NONE, 0)).node(0, fbits(1), fbits(0.5f));
		        }));
	}
	/* Marble at Scale 0 uses its fixed factor and stays finite. */
	const float3 m = dravo(t, v, [](Program& p) {
		p.node(85, pack(10, 0, 3, 6), pack(NONE, NONE, 0, 0)).node(0, fbits(1.0f));
	});
	EXPECT_TRUE(std::isfinite(m.x) && std::isfinite(m.y));
	EXPECT_NEAR(1.0f, m.x + m.y, 1e-5f);
}

std::function<void(Program&)> clouds_node(float complexity)
{
	return [=](Program& p) {
		p.node(83, pack(10, 0, 3, 6), pack(NONE, NONE, NONE, NONE), pack(NONE, NONE, NONE, NONE));
		p.node(fbits(1.0f), fbits(complexity), fbits(0.0f), fbits(0.5f));
		p.node(fbits(0.5f), 0, 0, 0);
	};
}

TEST(DravoTextures, CloudsTerms)
{
	NoiseTables t;
	const float3 v = make_float3(0.0123f, 0.0456f, 0.0789f);
	auto expected = [&](float complexity) {
		float3 P = v * 39.3700752f * 0.2f;
		float sum = 0, freq = 1;
		int terms = 0;
		for (int i = 1;; i++) {
			sum += t.N(P) / sqrtf(freq);
			P = P * 2.0f;
			freq *= 2;
			terms++;
			if (!(complexity > (float)i)) break;
		}
		const float r = complexity - truncf(complexity);
		if (r != 0) sum += r * t.N(P) / sqrtf(freq);
		return clamp_f(0.5f * sum + 0.5f, 0.0f, 1.0f);
	};
	for (float c : {6.0f, 6.5f, 1.0f}) {
		const float3 r = dravo(t, v, clouds_node(c));
		EXPECT_NEAR(expected(c), r.y, 1e-5f) << c;
	}
}

TEST(DravoTextures, BrickRowsAndHardEdges)
{
	NoiseTables t;
	auto brick = [](float soft) {
		return [=](Program& p) {
			p.node(75, pack(10, 0, 3, 6), pack(NONE, NONE, NONE, NONE), pack(NONE, NONE, NONE, NONE));
			p.node(fbits(0.25f), fbits(0.125f), fbits(0.1f), fbits(0.0f));
			p.node(fbits(soft), fbits(0.0f), fbits(0.0f), fbits(0.0f));
		};
	};
	/* Softness 0: every point is brick (1) or mortar (0). */
	for (float x = 0.01f; x < 0.5f; x += 0.023f) {
		const float3 c = dravo(t, make_float3(x, 0.06f, 0), brick(0.0f));
		EXPECT_TRUE(c.x == 1.0f || c.x == 0.0f) << x;
	}
	/* Row 0 unshifted: x 0.005 lies in the mortar joint; row 1 is shifted
	 * by half a brick, so the same x lies inside a brick. */
	EXPECT_EQ(0.0f, dravo(t, make_float3(0.005f, 0.06f, 0), brick(0.0f)).x);
	EXPECT_EQ(1.0f, dravo(t, make_float3(0.005f, 0.185f, 0), brick(0.0f)).x);
}

TEST(DravoTextures, WavesAndAbsentOutput)
{
	NoiseTables t;
	/* Wave2D over the raw vector; wave3D in tenths of inches. */
	const float w2 = dravo(t, make_float3(3, 4, 0), [](Program& p) {
		p.node(74, pack(10, 0, NONE, NONE), pack(NONE, NONE, 0, 0)).node(0, 0, fbits(2.0f), fbits(0.5f));
	}).x;
	EXPECT_NEAR(sinf(5.5f * 2.0f), w2, 1e-6f);
	const float w3 = dravo(t, make_float3(0.01f, 0, 0), [](Program& p) {
		p.node(88, pack(10, 0, NONE, NONE), pack(NONE, NONE, NONE, 0)).node(0, 0, 0, fbits(0.5f)).node(fbits(1.0f));
	}).x;
	EXPECT_NEAR(sinf((3.93700745f + 1.0f) * 0.5f), w3, 1e-5f);
	/* With output 255 the node writes nothing and the program goes on. */
	const float3 kept = run(
	    [](Program& p) {
		    p.value3(0, make_float3(1, 2, 3)).value3(10, make_float3(7, 7, 7));
		    p.node(76, pack(NONE, 0, 0, 0), pack(0, NONE, NONE, NONE), pack(NONE, NONE, NONE, NONE));
		    p.node(pack(NONE, 0, 1, 0), fbits(1), fbits(1), fbits(0.1f)).node(0, 0, 0, 0).node(0, 0, 0, 0);
		    p.value(11, 9.0f);
	    },
	    {10})[0];
	expect3(make_float3(7, 9, 7), kept);
}

TEST(DravoTextures, ValidatorLayouts)
{
	struct {
		const char* what;
		std::function<void(Program&)> body;
		bool valid;
	} cases[] = {
	    {"colour output at 253", [](Program& p) { p.node(85, pack(253, 0, 3, 6), pack(NONE, NONE, 0, 0)).node(0); }, false},
	    {"factor output at 254", [](Program& p) { p.node(74, pack(254, 0, NONE, NONE), pack(NONE, NONE, 0, 0)).node(0); }, true},
	    {"vector absent", [](Program& p) { p.node(88, pack(10, NONE, NONE, NONE), pack(NONE, NONE, NONE, 0)).node(0).node(0); }, false},
	    {"fBm offset slot packed out of range", [](Program& p) {
		     p.node(79, pack(10, 0, NONE, NONE), pack(NONE, NONE, NONE, NONE), pack(NONE, NONE, NONE, 1));
		     p.node(pack(NONE, 254, NONE, 0)).node(0).node(0).node(0);
	     }, true},
	    {"tile cut short", [](Program& p) { p.node(76, pack(10, 0, 3, 6), pack(3, NONE, NONE, NONE), 0).node(0); }, false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		Program p;
		const int start = p.here();
		c.body(p);
		p.end();
		p.entry(0, start, start, start);
		p.entry(1, start, start, start);
		EXPECT_EQ(c.valid, p.valid());
	}
}

}  // namespace
}  // namespace zav
