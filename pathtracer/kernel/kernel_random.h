#pragma once

// The render kernel's random numbers. Every random decision draws through
// these rules, so that the same pixel, sample and dimension always give the
// same number. Two patterns exist, chosen by the integrator record's
// sampling pattern: correlated multi-jitter (a pure function of the pixel's
// state word, the dimension, the sample number and the sample count) and a
// linear congruential stream that steps the state word for every number.
//
// All integer arithmetic is unsigned 32-bit with wrap-around. Nothing here
// allocates, and every loop ends for every input.

#include "kernel/kernel_globals.h"
#include "util/util_types.h"

namespace zav {

// Dimensions of the camera (absolute) and within one bounce (added to the
// path's dimension offset, which starts at PRNG_BASE_NUM and grows by
// PRNG_BOUNCE_NUM for every bounce that is not transparent).
enum PathTraceDimension {
	PRNG_FILTER_U = 0,
	PRNG_FILTER_V = 1,
	PRNG_LENS_U = 2,
	PRNG_LENS_V = 3,
	PRNG_TIME = 4,
	PRNG_UNUSED_0 = 5,
	PRNG_UNUSED_1 = 6,
	PRNG_UNUSED_2 = 7,
	PRNG_BASE_NUM = 8,

	PRNG_BSDF_U = 0,
	PRNG_BSDF_V = 1,
	PRNG_BSDF = 2, /* decision */
	PRNG_LIGHT = 3,
	PRNG_LIGHT_U = 4,
	PRNG_LIGHT_V = 5,
	PRNG_UNUSED_3 = 6,
	PRNG_TERMINATE = 7, /* decision */
	PRNG_PHASE_U = 8,
	PRNG_PHASE_V = 9,
	PRNG_PHASE = 10,            /* decision */
	PRNG_SCATTER_DISTANCE = 11, /* decision */
	PRNG_BOUNCE_NUM = 12,
};

/* Correlated multi-jitter */

// The jitter hash of index i with key p (the integer part of the jitter).
inline uint cmj_hash(uint i, uint p)
{
	i ^= p;
	i ^= i >> 17;
	i ^= i >> 10;
	i *= 0xb36534e5;
	i ^= i >> 12;
	i ^= i >> 21;
	i *= 0x93fc4795;
	i ^= 0xdf6e307f;
	i ^= i >> 17;
	i *= 1 | p >> 18;
	return i;
}

// The jitter of index i with key p, in [0, 1): the hash times the float just
// below 2^-32 (bits 0x2f7ffffe).
inline float cmj_randfloat(uint i, uint p)
{
	return (float)cmj_hash(i, p) * __uint_as_float(0x2f7ffffe);
}

// One scrambling pass of the permutation on the bits under mask w. The low
// bits of the result depend only on the low bits of i, and the pass is a
// bijection of [0, w] for a mask of the form 2^k - 1.
inline uint cmj_permute_pass(uint i, uint w, uint p)
{
	i ^= p;
	i *= 0xe170893d;
	i ^= p >> 16;
	i ^= (i & w) >> 4;
	i ^= p >> 8;
	i *= 0x0929eb3f;
	i ^= p >> 23;
	i ^= (i & w) >> 1;
	i *= 1 | p >> 27;
	i *= 0x6935fa69;
	i ^= (i & w) >> 11;
	i *= 0x74dcb303;
	i ^= (i & w) >> 2;
	i *= 0x9e501cc3;
	i ^= (i & w) >> 2;
	i *= 0xc860a3df;
	i &= w;
	i ^= i >> 5;
	return i;
}

// Permutation of an index i of [0, l) with key p.
inline uint cmj_permute(uint i, uint l, uint p)
{
	uint w = l - 1;

	if ((l & w) == 0) {
		/* l is a power of two (1 included): one pass. */
		i = cmj_permute_pass(i, w, p);
		return (i + p) & w;
	}

	/* Widen the mask to all ones up to the highest set bit and repeat the
	 * pass until the value falls into range. The pass permutes [0, w], so
	 * the values visited come back round to the start; an index below l
	 * therefore ends the loop within w + 1 passes. An index outside the
	 * range could circle among out-of-range values for ever, so it is
	 * brought into range first. */
	w |= w >> 1;
	w |= w >> 2;
	w |= w >> 4;
	w |= w >> 8;
	w |= w >> 16;

	if ((i & w) >= l) i %= l;

	do {
		i = cmj_permute_pass(i, w, p);
	} while (i >= l);

	// The key is reduced first: i + p can wrap past 2^32, and the wrapped
	// sum would map two indices to one value.
	return (i + p % l) % l;
}

// The integer part of the square root of n.
inline uint cmj_isqrt(uint n)
{
	uint m = (uint)sqrt((double)n);
	while ((unsigned long long)m * m > n) m--;
	while ((unsigned long long)(m + 1) * (m + 1) <= n) m++;
	return m;
}

inline bool cmj_is_pow2(uint i)
{
	return i != 0 && (i & (i - 1)) == 0;
}

// Sample s of N of a one-dimensional pattern with key p. A count below 1 is
// taken as 1 (the integrator's sample count can be left at 0).
inline float cmj_sample_1D(int s, int N, uint p)
{
	if (N < 1) N = 1;
	uint x = cmj_permute((uint)s, (uint)N, p * 0x68bc21eb);
	float jx = cmj_randfloat((uint)s, p * 0x967a889b);
	float invN = 1.0f / (float)N;
	return ((float)x + jx) * invN;
}

// Sample s of N of a two-dimensional pattern with key p. The first value
// comes from the stratified pattern; the second is the one-dimensional
// sample of the next dimension (key p + 1) for the same sample number.
inline void cmj_sample_2D(int s, int N, uint p, float* fx, float* fy)
{
	if (N < 1) N = 1;
	uint m = cmj_isqrt((uint)N);
	uint n = ((uint)N - 1) / m + 1;
	float invm = 1.0f / (float)m;
	float invn = 1.0f / (float)n;

	uint t = cmj_permute((uint)s, (uint)N, p * 0x51633e2d);

	uint t_div, t_mod;
	if (cmj_is_pow2(m)) {
		t_div = t >> __builtin_ctz(m);
		t_mod = t & (m - 1);
	}
	else {
		t_div = t / m;
		t_mod = t - t_div * m;
	}

	uint sx = cmj_permute(t_mod, m, p * 0x68bc21eb);
	uint sy = cmj_permute(t_div, n, p * 0x02e5be93);
	float jx = cmj_randfloat(t, p * 0x967a889b);

	*fx = ((float)sx + ((float)sy + jx) * invn) * invm;
	*fy = cmj_sample_1D(s, N, p + 1);
}

/* Linear congruential stream */

inline uint lcg_step_uint(uint* state)
{
	*state = *state * 1103515245u + 12345u;
	return *state;
}

// Steps the state and returns the new state times 2^-32, in [0, 1] (states
// within 128 of 2^32 round to exactly 1).
inline float lcg_step_float(uint* state)
{
	return (float)lcg_step_uint(state) * __uint_as_float(0x2f800000);
}

// A stream of its own for one path or ray: the pixel's state, a dimension
// offset and the sample number, stepped once.
inline uint lcg_state_init(uint rng, uint rng_offset, uint sample)
{
	uint state = rng + rng_offset + sample * 0x51633e2d;
	return lcg_step_uint(&state);
}

/* Path random numbers */

// The local state word of a pixel sample: the stored state mixed with the
// scene's seed.
inline uint path_rng_init(const KernelGlobals* kg, uint stored_state)
{
	return stored_state ^ kernel_data(kg).integrator.seed;
}

// One number of the given absolute dimension for sample number `sample` of
// num_samples.
inline float path_rng_1D(const KernelGlobals* kg, uint* rng, int sample, int num_samples, int dimension)
{
	if (kernel_data(kg).integrator.sampling_pattern == SAMPLING_PATTERN_CMJ) {
		return cmj_sample_1D(sample, num_samples, *rng + (uint)dimension);
	}
	return lcg_step_float(rng);
}

// Two numbers: dimension and dimension + 1.
inline void path_rng_2D(const KernelGlobals* kg, uint* rng, int sample, int num_samples, int dimension, float* fx,
                        float* fy)
{
	if (kernel_data(kg).integrator.sampling_pattern == SAMPLING_PATTERN_CMJ) {
		cmj_sample_2D(sample, num_samples, *rng + (uint)dimension, fx, fy);
		return;
	}
	*fx = lcg_step_float(rng);
	*fy = lcg_step_float(rng);
}

// The dimension of a decision: successive transparent surfaces, which do
// not advance the path's offset, take different decisions.
inline int path_rng_decision_dimension(int rng_offset, int transparent_bounce, int dimension)
{
	return rng_offset + transparent_bounce * PRNG_BOUNCE_NUM + dimension;
}

inline float path_rng_1D_decision(const KernelGlobals* kg, uint* rng, int sample, int num_samples, int rng_offset,
                                  int transparent_bounce, int dimension)
{
	return path_rng_1D(kg, rng, sample, num_samples,
	                   path_rng_decision_dimension(rng_offset, transparent_bounce, dimension));
}

}  // namespace zav
