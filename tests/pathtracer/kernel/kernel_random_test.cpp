// The kernel's random numbers: the jitter hash and permutation of correlated
// multi-jitter, its one- and two-dimensional draws, the congruential stream,
// and the path draws that pick between them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "KernelFixture.h"
#include "kernel/kernel_random.h"

namespace zav {
namespace {

using testing_kernel::make_globals;

TEST(PtKernelRandomTest, JitterHashAndJitter)
{
	EXPECT_EQ(cmj_hash(0, 0), 0xDF6E5FC8u);
	// The jitter scale is the float just below 2^-32, so the largest hash
	// stays below 1.
	EXPECT_EQ(__float_as_uint(cmj_randfloat(0, 0) / (float)0xDF6E5FC8u), __float_as_uint(2.3283061e-10f));
	EXPECT_FLOAT_EQ(cmj_randfloat(0, 0), (float)0xDF6E5FC8u * 2.3283061e-10f);
	EXPECT_LT((float)0xFFFFFFFFu * __uint_as_float(0x2f7ffffe), 1.0f);
	// The key's high bits enter through the last multiplication.
	EXPECT_NE(cmj_hash(5, 1u << 18), cmj_hash(5, 0));
}

TEST(PtKernelRandomTest, PermutationWorkedMaps)
{
	struct {
		uint length, key;
		std::vector<uint> map;
	} cases[] = {
	    {4, 0, {0, 2, 1, 3}},
	    {4, 1, {3, 1, 0, 2}},
	    {6, 1, {5, 1, 0, 4, 3, 2}},
	    {12, 3, {2, 5, 0, 3, 11, 4, 6, 1, 10, 8, 9, 7}},
	    {1, 0x12345678, {0}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << "length " << c.length << " key " << c.key);
		std::vector<uint> map;
		for (uint i = 0; i < c.length; i++) map.push_back(cmj_permute(i, c.length, c.key));
		EXPECT_EQ(map, c.map);
	}
}

// Every count gives a permutation of its range, also where the retry loop
// runs (counts that are not powers of two).
TEST(PtKernelRandomTest, PermutationCoversEveryIndexOnce)
{
	const uint lengths[] = {1, 2, 3, 5, 6, 7, 8, 12, 16, 17, 100, 1000};
	const uint keys[] = {0, 1, 3, 0x9e3779b9, 0xffffffff};
	for (uint l : lengths) {
		for (uint key : keys) {
			SCOPED_TRACE(testing::Message() << "length " << l << " key " << key);
			std::vector<bool> seen(l, false);
			for (uint i = 0; i < l; i++) {
				uint j = cmj_permute(i, l, key);
				ASSERT_LT(j, l);
				EXPECT_FALSE(seen[j]);
				seen[j] = true;
			}
		}
	}
}

// An index outside the range could circle among out-of-range values for
// ever; it ends in range like any other.
TEST(PtKernelRandomTest, PermutationOfAnIndexOutOfRangeEnds)
{
	for (uint l : {3u, 5u, 6u, 12u, 1000u}) {
		for (uint i : {l, l + 1, 2 * l + 1, 0xfffffff0u}) {
			for (uint key = 0; key < 64; key++) {
				EXPECT_LT(cmj_permute(i, l, key), l);
			}
		}
	}
	// Indices in range whose low bits are in range keep their map.
	EXPECT_EQ(cmj_permute(1, 6, 1), 1u);
}

TEST(PtKernelRandomTest, IntegerSquareRootAndGrid)
{
	struct {
		uint n, m, rows;
	} cases[] = {
	    {1, 1, 1}, {2, 1, 2}, {4, 2, 2}, {5, 2, 3}, {8, 2, 4}, {9, 3, 3},
	    {12, 3, 4}, {15, 3, 5}, {16, 4, 4}, {1u << 30, 1u << 15, 1u << 15},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.n);
		uint m = cmj_isqrt(c.n);
		EXPECT_EQ(m, c.m);
		EXPECT_EQ((c.n - 1) / m + 1, c.rows);
	}
	EXPECT_EQ(cmj_isqrt(0xFFFFFFFFu), 65535u);
	EXPECT_EQ(cmj_isqrt(0xFFFE0001u), 65535u);
	EXPECT_EQ(cmj_isqrt(0xFFFE0000u), 65534u);
}

// With one sample every permutation gives 0 and a draw is its jitter alone.
TEST(PtKernelRandomTest, OneSampleDrawsAreTheJitter)
{
	for (uint p : {0u, 1u, 77u, 0xdeadbeefu}) {
		float jitter = cmj_randfloat(0, p * 0x967a889b);
		EXPECT_EQ(cmj_sample_1D(0, 1, p), jitter);

		float fx, fy;
		cmj_sample_2D(0, 1, p, &fx, &fy);
		EXPECT_EQ(fx, jitter);
		EXPECT_EQ(fy, cmj_randfloat(0, (p + 1) * 0x967a889b));
	}
}

// The integrator's sample count defaults to 0; a count below 1 draws as 1.
TEST(PtKernelRandomTest, CountBelowOneDrawsAsOne)
{
	for (int N : {0, -1, -1000}) {
		SCOPED_TRACE(N);
		EXPECT_EQ(cmj_sample_1D(0, N, 42), cmj_sample_1D(0, 1, 42));
		float fx, fy, gx, gy;
		cmj_sample_2D(0, N, 42, &fx, &fy);
		cmj_sample_2D(0, 1, 42, &gx, &gy);
		EXPECT_EQ(fx, gx);
		EXPECT_EQ(fy, gy);
		EXPECT_TRUE(std::isfinite(fx));
	}
}

// Each of N one-dimensional samples falls into its own stratum of width
// 1 / N; the first value of the two-dimensional samples into its own cell of
// the m by n grid.
TEST(PtKernelRandomTest, DrawsAreStratified)
{
	for (int N : {2, 4, 5, 6, 9, 12, 16, 64}) {
		for (uint p : {0u, 1u, 12345u}) {
			SCOPED_TRACE(testing::Message() << "N " << N << " key " << p);
			uint m = cmj_isqrt((uint)N);
			uint n = ((uint)N - 1) / m + 1;
			std::vector<bool> strata(N, false), cells(m * n, false);
			for (int s = 0; s < N; s++) {
				float v = cmj_sample_1D(s, N, p);
				ASSERT_GE(v, 0.0f);
				ASSERT_LE(v, 1.0f);
				int stratum = std::min((int)(v * N), N - 1);
				EXPECT_FALSE(strata[stratum]);
				strata[stratum] = true;

				float fx, fy;
				cmj_sample_2D(s, N, p, &fx, &fy);
				ASSERT_GE(fx, 0.0f);
				ASSERT_LT(fx, 1.0f);
				EXPECT_EQ(fy, cmj_sample_1D(s, N, p + 1));
				int cell = std::min((int)(fx * (float)(m * n)), (int)(m * n) - 1);
				EXPECT_FALSE(cells[cell]);
				cells[cell] = true;
			}
		}
	}
}

TEST(PtKernelRandomTest, CongruentialSteps)
{
	uint state = 1;
	float value = lcg_step_float(&state);
	EXPECT_EQ(state, 1103527590u);
	EXPECT_NEAR(value, 0.2569, 1e-4);
	EXPECT_EQ(value, (float)1103527590u * 0x1p-32f);

	state = 0;
	EXPECT_NEAR(lcg_step_float(&state), 2.87e-6, 1e-8);
	EXPECT_EQ(state, 12345u);

	// The predecessor of a state: the multiplier's inverse modulo 2^32.
	const uint a = 1103515245u;
	uint inverse = a;
	for (int i = 0; i < 5; i++) inverse *= 2u - a * inverse;
	ASSERT_EQ(a * inverse, 1u);
	auto before = [&](uint next) { return (next - 12345u) * inverse; };

	// States within 128 of 2^32 round to exactly 1.
	state = before(0xFFFFFF80u);
	EXPECT_EQ(lcg_step_float(&state), 1.0f);
	state = before(0xFFFFFF7Fu);
	EXPECT_LT(lcg_step_float(&state), 1.0f);

	EXPECT_EQ(lcg_state_init(3, 8, 2), (3u + 8u + 2u * 0x51633e2du) * a + 12345u);
}

TEST(PtKernelRandomTest, PathDrawsFollowThePattern)
{
	auto kg = make_globals();
	kg->data.integrator.seed = 0x00ff00ffu;
	EXPECT_EQ(path_rng_init(kg.get(), 0x0f0f0f0fu), 0x0ff00ff0u);

	// Correlated multi-jitter: the state is the key and stays as it is.
	kg->data.integrator.sampling_pattern = SAMPLING_PATTERN_CMJ;
	uint rng = 1000;
	EXPECT_EQ(path_rng_1D(kg.get(), &rng, 3, 16, 12), cmj_sample_1D(3, 16, 1012));
	float fx, fy, gx, gy;
	path_rng_2D(kg.get(), &rng, 3, 16, 8, &fx, &fy);
	cmj_sample_2D(3, 16, 1008, &gx, &gy);
	EXPECT_EQ(fx, gx);
	EXPECT_EQ(fy, gy);
	EXPECT_EQ(rng, 1000u);

	// Congruential stream: every number is a step, whatever the dimension.
	kg->data.integrator.sampling_pattern = SAMPLING_PATTERN_LCG;
	uint expected = 1000;
	float first = lcg_step_float(&expected);
	float second = lcg_step_float(&expected);
	float third = lcg_step_float(&expected);
	rng = 1000;
	EXPECT_EQ(path_rng_1D(kg.get(), &rng, 3, 16, 12), first);
	path_rng_2D(kg.get(), &rng, 3, 16, 99, &fx, &fy);
	EXPECT_EQ(fx, second);
	EXPECT_EQ(fy, third);
	EXPECT_EQ(rng, expected);

	// Other pattern values are the congruential stream too.
	kg->data.integrator.sampling_pattern = 7;
	rng = 1000;
	EXPECT_EQ(path_rng_1D(kg.get(), &rng, 0, 1, 0), first);
}

// Surfaces seen through a transparent one take other decisions but the same
// ordinary draws: decisions move by 12 per transparent bounce.
TEST(PtKernelRandomTest, DecisionDimensionsMovePerTransparentBounce)
{
	auto kg = make_globals();
	kg->data.integrator.sampling_pattern = SAMPLING_PATTERN_CMJ;
	const int offset = PRNG_BASE_NUM + PRNG_BOUNCE_NUM;
	uint rng = 0xabcdef;

	EXPECT_EQ(path_rng_decision_dimension(offset, 0, PRNG_TERMINATE), 27);
	EXPECT_EQ(path_rng_decision_dimension(offset, 2, PRNG_TERMINATE), 51);

	float direct = path_rng_1D_decision(kg.get(), &rng, 5, 16, offset, 0, PRNG_BSDF);
	float through = path_rng_1D_decision(kg.get(), &rng, 5, 16, offset, 1, PRNG_BSDF);
	EXPECT_EQ(direct, path_rng_1D(kg.get(), &rng, 5, 16, offset + PRNG_BSDF));
	EXPECT_EQ(through, path_rng_1D(kg.get(), &rng, 5, 16, offset + PRNG_BOUNCE_NUM + PRNG_BSDF));
	EXPECT_NE(direct, through);
}

}  // namespace
}  // namespace zav
