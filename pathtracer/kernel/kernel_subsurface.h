#pragma once

// Subsurface scattering below a surface: the probe that finds where light
// entering at a shading point leaves the surface again (a short ray across
// a disk point drawn from the closure's profile, walked through the whole
// scene hierarchy), the weights of those exits, and the set-up that turns an
// exit into a shading point with one diffuse closure, with the optional
// colour and bump blur that re-runs the surface program there.

#include "kernel/kernel_globals.h"
#include "kernel/kernel_intersect.h"
#include "kernel/kernel_math.h"
#include "kernel/kernel_path_state.h"
#include "kernel/kernel_random.h"
#include "kernel/kernel_ray.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// Exits a probe keeps; further crossings replace kept ones at random.
enum { SUBSURFACE_MAX_PROBE_HITS = 4 };

struct SubsurfaceIntersection {
	Ray probe_ray;
	float3 hit_weight[SUBSURFACE_MAX_PROBE_HITS];
	// Crossings the walk accepted; goes on counting past the slots.
	int hit_count;
	// Kept crossings: t in the space the triangle was tested in, prim the
	// primitive address, object never -1.
	Intersection hit_list[SUBSURFACE_MAX_PROBE_HITS];
	// Unit face normal of each kept triangle in that same space.
	float3 hit_normal[SUBSURFACE_MAX_PROBE_HITS];
};

// The probe walk: every crossing of ray (over its whole length) with a
// triangle whose shader's group word is group_word, kept in the first
// max_hits slots of ss and, once they are full, in a slot drawn with the
// congruential lcg_state (crossing n, counted from 0, goes to slot
// state mod (n + 1) when that is below max_hits). Sets hit_count; returns
// the kept count. A walk that runs out of stack keeps nothing.
int scene_intersect_subsurface(const KernelGlobals* kg, const Ray* ray, SubsurfaceIntersection* ss, uint group_word,
                               uint* lcg_state, int max_hits);

// Chooses between the BSDF side and the subsurface side of sd by the pick
// weights and sd's pick number, which is rescaled to the chosen share.
// Returns the picked subsurface closure's index (-1: the BSDF side or no
// closure) and the factor the path's throughput takes on either side.
int bssrdf_closure_pick(ShaderData* sd, float* factor);

// Probes for the exits of the subsurface closure sc (one of sd's) and
// weighs them; returns the number kept (0 to 4). use_all_closures: the
// caller goes over every subsurface closure itself (the axis then comes
// from disk_u and every closure counts with weight 1).
int subsurface_scatter_multi_intersect(const KernelGlobals* kg, SubsurfaceIntersection* ss, ShaderData* sd,
                                       const ShaderClosure* sc, uint* lcg_state, float disk_u, float disk_v,
                                       bool use_all_closures);

// Rewrites sd (a copy of the entry point) into exit k of ss, holding one
// diffuse exit closure weighted by the exit's weight.
void subsurface_scatter_multi_setup(const KernelGlobals* kg, SubsurfaceIntersection* ss, int k, ShaderData* sd,
                                    PathState* state, int path_flag);

// Re-evaluates the surface at the exit sd when the material blurs its
// subsurface colour or bumps its subsurface normal: scales *eval by the
// exit's colour over the entry's (to the blur power) and sets *N (may be
// null) to the exit's bumped normal.
void subsurface_color_bump_blur(const KernelGlobals* kg, ShaderData* sd, PathState* state, int path_flag,
                                float3* eval, float3* N);

// The one-hit subsurface bounce of the continuation loop: probes for the
// exits of sc, keeps one at random and rewrites sd into it with one
// weighted exit closure, or leaves sd with no closure when nothing is hit.
void subsurface_scatter_step(const KernelGlobals* kg, ShaderData* sd, PathState* state, int state_flag,
                             const ShaderClosure* sc, uint* lcg_state, float disk_u, float disk_v,
                             bool use_all_closures);

// The congruential state a subsurface probe of this path draws from.
inline uint subsurface_lcg_seed(uint rng, const PathState* state)
{
	uint s = rng + (uint)state->rng_offset + (uint)state->sample * 0x68BC21EBu;
	return lcg_step_uint(&s);
}

}  // namespace zav
