#pragma once

// The lattice gradient noise of the procedural textures: a hash of integer
// lattice points, per-cell random offsets, signed and unit noise, and the
// fractal sum of octaves the wave and noise textures share.

#include "kernel/kernel_math.h"
#include "util/util_types.h"

namespace zav {

// Integer part of a lattice coordinate: truncation, one less below zero (so
// a negative whole number lies in the cell below with fraction 1), and the
// fraction.
inline int lattice_floor(float f, float* frac)
{
	int i = float_to_int_sat(f);
	if (f < 0.0f && i != INT_MIN) i -= 1;
	/* beyond the 32-bit integers every finite float is whole: its fraction
	 * is 0, not its distance to the saturated integer part (an infinite or
	 * not-a-number one keeps a fraction of no number) */
	*frac = (fabsf(f) < 2147483648.0f || !std::isfinite(f)) ? f - (float)i : 0.0f;
	return i;
}

// Final mix of a 32-bit three-word hash over a lattice point.
uint lattice_hash(int kx, int ky, int kz);
// A random point in [0, 1]^3 for the cell holding p.
float3 cell_offset3(float3 p);
// Gradient noise in about [-1, 1]; a non-finite result becomes 0.
float signed_gradient_noise(float3 p);
// The same mapped to [0, 1].
float unit_gradient_noise(float3 p);
// Normalised sum of octaves (clamped to [0, 16], NaN counts as 0) of unit
// noise at doubling frequencies, blending toward the next octave by the
// fractional part; in [0, 1]. hard is accepted and not used.
float noise_turbulence(float3 p, float octaves, int hard);

}  // namespace zav
