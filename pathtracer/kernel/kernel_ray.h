#pragma once

// A ray of the render kernel with its differentials.

#include <cmath>

#include "util/util_types.h"

namespace zav {

// Change of a position or direction from one pixel to the next in x and in y.
struct differential3 {
	float3 dx;
	float3 dy;
};

struct Ray {
	float3 P; /* origin */
	float3 D; /* direction, unit length */
	// Length: 0 means no ray to trace (the pixel receives no light this
	// sample); the largest float means unbounded and is never rescaled.
	float t;
	// Shutter time in [0, 1], or the largest float without motion blur.
	float time;

	differential3 dP;
	differential3 dD;
};

// Moves a point off a surface along N, each component on its own: by
// 1e-5 * N near the origin (|P| below 1), else by 32 units in the last
// place away from the surface. Every integrator offsets its new rays so.
inline float3 offset_ray_origin(float3 P, float3 N)
{
	float p[3] = {P.x, P.y, P.z};
	const float n[3] = {N.x, N.y, N.z};
	for (int c = 0; c < 3; c++) {
		if (fabsf(p[c]) < 1.0f) {
			p[c] += 1e-5f * n[c];
			continue;
		}
		uint bits = (uint)__float_as_int(p[c]);
		const bool same_side = ((bits ^ (uint)__float_as_int(n[c])) & 0x80000000u) == 0;
		bits = same_side ? bits + 32u : bits - 32u;
		p[c] = __int_as_float((int)bits);
	}
	return make_float3(p[0], p[1], p[2]);
}

// The origin of a ray that goes on straight through a surface that only
// bounds a volume: offset as above, except along a coordinate the surface
// does not face, or faces so little that 32 units in the last place along
// it would carry the origin less than one unit off the surface (N's share
// below 1/32, as on a wall tilted by 1e-6): that coordinate stays put.
// Moved there by 32 units in the last place, a ray that enters a box close
// to a side wall would start beside the box while its volume stack says it
// is inside.
inline float3 offset_ray_origin_through(float3 P, float3 N)
{
	float3 o = offset_ray_origin(P, N);
	const float faced = sqrtf(N.x * N.x + N.y * N.y + N.z * N.z) / 32.0f;
	if (N.x == 0.0f || (fabsf(P.x) >= 1.0f && fabsf(N.x) < faced)) o.x = P.x;
	if (N.y == 0.0f || (fabsf(P.y) >= 1.0f && fabsf(N.y) < faced)) o.y = P.y;
	if (N.z == 0.0f || (fabsf(P.z) >= 1.0f && fabsf(N.z) < faced)) o.z = P.z;
	return o;
}

}  // namespace zav
