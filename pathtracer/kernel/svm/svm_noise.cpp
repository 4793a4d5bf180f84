/*
 * Turns a point into repeatable pseudo-random values: lattice_floor splits each coordinate into a
 * cell and a fraction, lattice_hash scrambles the cell, and the hash picks corner gradients that
 * are blended by the eased fractions. The octave sum is built on that noise. No state is kept, so
 * the same point gives the same value on each call.
 */
#include "kernel/svm/svm_noise.h"

#include <cmath>

#include "kernel/kernel_math.h"
#include "util/util_hash.h"

namespace zav {

namespace {

inline float fade(float t)
{
	return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

inline float grad(uint hash, float x, float y, float z)
{
	const uint h = hash & 15u;
	const float u = h < 8 ? x : y;
	const float v = h < 4 ? y : ((h == 12 || h == 14) ? x : z);
	return ((h & 1u) ? -u : u) + ((h & 2u) ? -v : v);
}

inline float lerp(float t, float a, float b)
{
	return a + t * (b - a);
}

}  // namespace

uint lattice_hash(int kx, int ky, int kz)
{
	uint32_t a, b, c;
	a = b = c = 0xdeadbeefu + 25u;
	a += (uint32_t)kx;
	b += (uint32_t)ky;
	c += (uint32_t)kz;
	hash_final(a, b, c);
	return c;
}

float3 cell_offset3(float3 p)
{
	float f;
	const int X = lattice_floor(p.x, &f), Y = lattice_floor(p.y, &f), Z = lattice_floor(p.z, &f);
	const float k = 1.0f / 4294967296.0f;
	// Reordering the cell coordinates lets one hash function supply three components. A hash near
	// 2^32 rounds up in the cast to float, so a component can be exactly 1.
	return make_float3((float)lattice_hash(X, Y, Z) * k, (float)lattice_hash(Y, X, Z) * k,
	                   (float)lattice_hash(Y, Z, X) * k);
}

float signed_gradient_noise(float3 p)
{
	float fx, fy, fz;
	const int X = lattice_floor(p.x, &fx), Y = lattice_floor(p.y, &fy), Z = lattice_floor(p.z, &fz);
	const float u = fade(fx), v = fade(fy), w = fade(fz);
	auto corner = [&](int i, int j, int k) {
		/* Wrapping steps: a saturated integer part stays defined. */
		return grad(lattice_hash((int)((uint)X + (uint)i), (int)((uint)Y + (uint)j), (int)((uint)Z + (uint)k)),
		            fx - (float)i, fy - (float)j, fz - (float)k);
	};
	const float r = lerp(w,
	                     lerp(v, lerp(u, corner(0, 0, 0), corner(1, 0, 0)), lerp(u, corner(0, 1, 0), corner(1, 1, 0))),
	                     lerp(v, lerp(u, corner(0, 0, 1), corner(1, 0, 1)), lerp(u, corner(0, 1, 1), corner(1, 1, 1))));
	const float n = 0.982f * r;
	return std::isfinite(n) ? n : 0.0f;
}

float unit_gradient_noise(float3 p)
{
	return 0.5f * signed_gradient_noise(p) + 0.5f;
}

float noise_turbulence(float3 p, float octaves, int hard)
{
	(void)hard;
	octaves = clamp_f(octaves, 0.0f, 16.0f);
	// Not-a-number has to go before the cast to int, which is undefined for it.
	if (!(octaves == octaves)) octaves = 0.0f;
	const int n = (int)octaves;
	float sum = 0.0f, amp = 1.0f, scale = 1.0f;
	for (int i = 0; i <= n; i++) {
		sum += amp * unit_gradient_noise(scale * p);
		amp *= 0.5f;
		scale *= 2.0f;
	}
	const float r = octaves - floorf(octaves);
	const float two_n = ldexpf(1.0f, n);
	// The weights 1, 1/2, 1/4 and so on sum to (2 * two_n - 1) / two_n, which is 1.75 for n = 2;
	// dividing by it keeps the result in the range of one octave.
	const float norm = sum * two_n / (2.0f * two_n - 1.0f);
	if (r == 0.0f) return norm;
	const float sum2 = sum + amp * unit_gradient_noise(scale * p);
	return (1.0f - r) * norm + r * sum2 * (2.0f * two_n) / (4.0f * two_n - 1.0f);
}

}  // namespace zav
