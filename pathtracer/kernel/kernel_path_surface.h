#pragma once

// The pieces every path integrator runs at a hit or a miss: the ray
// visibility and path-state advance, the light of the background and of the
// lamps met along a ray, the glossy filter, the hit surface's own emission,
// termination by bounce limits and Russian roulette, and the surface bounce
// that sets up the next ray.

#include "kernel/closures/bsdf.h"
#include "kernel/kernel_globals.h"
#include "kernel/kernel_passes.h"
#include "kernel/kernel_path_state.h"
#include "kernel/kernel_ray.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// The origin of a ray sampled at a surface hit: offset along the geometric
// normal, against it for a transmission. A transmission through a surface
// whose shader holds a volume enters or leaves that volume, so it does not
// move along a coordinate the surface does not face, as a volume-only
// crossing does not: a ray refracted into a glass box close to a side wall
// would otherwise start beside the box while its volume stack says it is
// inside. Every other origin, and so every glass without a volume, is as
// before.
inline float3 bounce_ray_origin(const ShaderData* sd, int label)
{
	if (!(label & LOBE_TRANSMIT)) return offset_ray_origin(sd->position, sd->geometric_normal);
	if (sd->flags & POINT_HAS_VOLUME) return offset_ray_origin_through(sd->position, -sd->geometric_normal);
	return offset_ray_origin(sd->position, -sd->geometric_normal);
}

// The visibility bits a path's next ray tests primitives with.
uint path_ray_visibility(int flags);

// Advances the path state by a sample label (LOBE_* bits).
void path_state_advance(const KernelGlobals* kg, PathState* state, int label);

// The background seen along ray, weighted against background light
// sampling; emission_point is scratch. Black for rays the background
// excludes.
float3 indirect_background(const KernelGlobals* kg, ShaderData* emission_point, PathState* state, const Ray* ray);

// The weighted emission of every lamp that lies on the ray segment (lamps
// with the MIS bit only); true when any lamp was found. The segment starts
// at the last scattering bounce; a lamp no farther from there than
// found_before lay on an earlier stretch of the same way (before a
// transparent surface) and is not found again.
bool indirect_lamp_emission(const KernelGlobals* kg, ShaderData* emission_point, PathState* state, const Ray* ray,
                            float3* emission, float found_before = 0.0f);

// Widens rough glossy closures on paths that are already unlikely.
void path_glossy_filter(const KernelGlobals* kg, ShaderData* sd, const PathState* state);

// The hit surface's emission, weighted against light sampling of emitting
// still triangles (the ones the light distribution holds); hit_distance is
// the distance from the path's last scattering bounce to the hit, across
// any transparent surfaces passed on the way.
float3 path_surface_emission(const KernelGlobals* kg, const ShaderData* sd, const PathState* state,
                             float hit_distance);

// Bounce limits and Russian roulette: false ends the path; otherwise the
// throughput may have been divided by the survival probability.
bool path_continue(const KernelGlobals* kg, uint* rng, PathState* state, float3* throughput, float sample_count);

// Picks a BSDF closure, samples the next direction and sets up the next
// ray; false (nothing changed but the random numbers drawn) when the path
// ends here.
bool kernel_path_surface_bounce(const KernelGlobals* kg, uint* rng, ShaderData* sd, float3* throughput,
                                PathState* state, PathRadiance* L, Ray* ray);

// Continues a path that scatters at the volume point sd along a direction
// drawn from its phase closure; false (path, throughput and ray unchanged)
// when no phase closure is picked or the sample has no density.
bool kernel_path_volume_bounce(const KernelGlobals* kg, uint* rng, ShaderData* sd, float3* throughput,
                               PathState* state, PathRadiance* L, Ray* ray);

// A surface with only a volume shader: the ray passes straight through.
void kernel_path_volume_only_pass(const KernelGlobals* kg, ShaderData* sd, PathState* state, Ray* ray);

}  // namespace zav
