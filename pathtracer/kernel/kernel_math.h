#pragma once

// Small numeric helpers the kernel's shading code shares.

#include <climits>
#include <cmath>

#include "util/util_types.h"

namespace zav {

// Normalises a vector; a zero vector stays zero, so a degenerate input never
// turns into NaN.
inline float3 normalize_or_zero(const float3& a)
{
	const float l = len(a);
	return (l > 0.0f) ? a / l : make_float3(0.0f, 0.0f, 0.0f);
}

// The unit vector of a finite vector of any size, as normalize_or_zero gives
// it; the zero vector stays zero. A vector whose squared length leaves the
// float range, above (components past some 1e19) or below (components under
// some 1e-19, as the cross product of the edges of a triangle 1e-10 units
// wide), is first brought near unit size by its largest component: its
// length would come out infinite or 0, and the vector zero.
inline float3 normalize_any_size(float3 a)
{
	/* The common case takes its length once: this runs at every shading
	 * point. */
	const float l = len(a);
	if (l >= 1e-18f && !std::isinf(l)) return a / l;
	const float m = fmaxf(fabsf(a.x), fmaxf(fabsf(a.y), fabsf(a.z)));
	if (m > 0.0f && std::isfinite(m)) a = a / m;
	return normalize_or_zero(a);
}

// The mean of a colour's three components.
inline float average(const float3& v)
{
	return (v.x + v.y + v.z) * 0.33333334f;
}

// Two unit tangents T and B that complete N to a frame (a zero N gives zero
// tangents).
inline void tangent_frame_from_normal(const float3& N, float3* T, float3* B)
{
	const float3 a = (N.x != N.y || N.x != N.z) ? make_float3(N.z - N.y, N.x - N.z, N.y - N.x)
	                                            : make_float3(N.z - N.y, N.x + N.z, -N.x - N.y);
	*T = normalize_or_zero(a);
	*B = cross(N, *T);
}

// Index a x n + j of branch j of n (or, with j = 0, the count a x n), with
// the sampling pattern's unsigned wrap-around instead of signed overflow.
inline int branch_index(int a, int n, int j)
{
	return (int)((uint)a * (uint)n + (uint)j);
}

// Truncation toward zero that saturates at the int range; NaN gives 0.
inline int float_to_int_sat(float f)
{
	if (!(f == f)) return 0;
	if (f >= 2147483647.0f) return INT_MAX;
	if (f <= -2147483648.0f) return INT_MIN;
	return (int)f;
}

// floor as an int, saturating like float_to_int_sat.
inline int floor_to_int_sat(float f)
{
	return float_to_int_sat(floorf(f));
}

// min and max that give the second operand when the comparison fails (an
// operand is NaN).
inline float min_second(float a, float b)
{
	return a < b ? a : b;
}
inline float max_second(float a, float b)
{
	return a > b ? a : b;
}

inline float clamp_f(float x, float lo, float hi)
{
	return min_second(max_second(x, lo), hi);
}

}  // namespace zav
