#pragma once

// The regular path integrator inside participating media: the light that
// reaches a scatter point, and the volume step of the bounce loop, which
// integrates the media along the path's ray up to its hit and lets the path
// scatter inside them.

#include "kernel/kernel_globals.h"
#include "kernel/kernel_intersect.h"
#include "kernel/kernel_passes.h"
#include "kernel/kernel_path_state.h"
#include "kernel/kernel_ray.h"
#include "kernel/kernel_volume.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// Direct light of one sampled light at the volume scatter point sd, through
// its phase closures, added to L. emission_point is scratch.
void kernel_path_volume_connect_light(KernelGlobals* kg, uint* rng, ShaderData* sd, ShaderData* emission_point,
                                      float3 throughput, PathState* state, PathRadiance* L);

// Direct light reaching a path along the recorded segment (ray, segment):
// every light sample places its own scatter point on the segment (toward
// the sampled light where the segment's mode asks for it). With
// sample_all_lights every lamp by its own sample count and then the mesh
// lights, else one light picked at random. sd ends at the last sample's
// scatter point; emission_point is scratch.
void kernel_branched_path_volume_connect_light(KernelGlobals* kg, uint* rng, ShaderData* sd,
                                               ShaderData* emission_point, float3 throughput, PathState* state,
                                               PathRadiance* L, bool sample_all_lights, const Ray* ray,
                                               const VolumeSegment* segment);

// What the bounce loop does after the volume step.
enum PathVolumeStep {
	PATH_VOLUME_TO_SURFACE = 0, /* go on to the hit (or the background) */
	PATH_VOLUME_BOUNCED = 1,    /* the path scattered: ray holds its next ray */
	PATH_VOLUME_END = 2,        /* the path scattered and ends there */
};

// The volume step of the bounce loop for the path's ray up to its hit
// (isect_t, or no end without a hit): one-sample integration by distance,
// or a decoupled segment when the volumes ask for equiangular sampling or
// decouple (the integrator's all-lights option for this bounce) is set;
// a decoupled segment is lit with all lights when light_all_lights is set.
// A scatter point gets its direct light and the phase bounce. Nothing
// happens while the path is outside every volume.
PathVolumeStep kernel_path_volume_step(KernelGlobals* kg, uint* rng, ShaderData* sd, ShaderData* emission_point,
                                       PathState* state, PathRadiance* L, Ray* ray, bool hit, float isect_t,
                                       float3* throughput, bool decouple, bool light_all_lights);

}  // namespace zav
