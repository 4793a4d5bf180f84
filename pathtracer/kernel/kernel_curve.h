#pragma once

// Ray tests of hair curve segments: the straight (cone) test between two
// keys, and the interpolated test of a cubic piece through four keys as a
// thick tube or a ribbon facing the ray, with widening of thin curves and
// their stochastic fade.

#include "kernel/kernel_intersect.h"

namespace zav {

// One step of the curves' random sequence: the state advances and the
// result is the new state times 2^-32.
inline float curve_random_step(uint* state)
{
	*state = *state * 1103515245u + 12345u;
	return (float)*state * (1.0f / 4294967296.0f);
}

// Value range of p0 + p1 s + p2 s^2 + p3 s^3 over s in [0, 1], with its
// interior extremes (parameter -1 when absent).
struct CurveAxisBounds {
	float lower, upper;
	float ext_t[2];
	float ext_v[2];
};

CurveAxisBounds curve_axis_bounds(float p0, float p1, float p2, float p3);

// The two keys of segment prim (a curve primitive address) and, for the
// interpolated test, its neighbours; motion curves at the ray time.
void curve_segment_keys(const KernelGlobals* kg, int object, int prim, float time, float4 keys[4]);

// The keys k0 and k1 of a motion curve at time (positions and radii
// blended); the centre keys when the object has no steps or no data.
void motion_curve_keys_at_time(const KernelGlobals* kg, int object, int k0, int k1, float time, float4* key0,
                               float4* key1);

// Straight segment between the keys, a cone with flat caps.
bool intersect_curve_segment(const KernelGlobals* kg, Intersection* isect, float3 P, float3 D, uint visibility,
                             int object, int prim, float time, uint* lcg_state, float difl, float extmax);

// Cubic piece through four keys, as a tube or a ribbon (CURVE_RIBBONS).
bool intersect_curve_interpolated(const KernelGlobals* kg, Intersection* isect, float3 P, float3 D,
                                  uint visibility, int object, int prim, float time, uint* lcg_state, float difl,
                                  float extmax);

}  // namespace zav
