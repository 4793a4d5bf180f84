#pragma once

// The branched path integrator: the camera path only passes transparent
// surfaces and volumes; at every surface it meets, the light estimate splits
// into separately sampled branches (ambient occlusion, direct light by
// lamp, indirect light per closure, volume samples), each continued by the
// regular integrator's indirect loop.

#include "kernel/kernel_globals.h"
#include "kernel/kernel_passes.h"
#include "kernel/kernel_path_state.h"
#include "kernel/kernel_ray.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// Branch j of n of a path: the next bounce's dimensions and index j of n
// within the parent's sample (unsigned wrap-around, no overflow).
void path_state_branch(PathState* state, int branch, int num_branches);

// ao_samples occlusion probes from the hit sd, averaged into L.
void kernel_branched_path_ao(KernelGlobals* kg, ShaderData* sd, ShaderData* emission_point, PathRadiance* L,
                             PathState* state, uint* rng, float3 throughput);

// Direct light at sd: one light picked from the whole distribution, or
// every lamp with its own sample count and then the emitting triangles.
// num_samples_adjust scales the sample counts and the weights.
void kernel_branched_path_surface_connect_light(KernelGlobals* kg, uint* rng, ShaderData* sd,
                                                ShaderData* emission_point, PathState* state, float3 throughput,
                                                float num_samples_adjust, PathRadiance* L, bool sample_all_lights);

// Indirect light at sd: every scattering closure gets its kind's number of
// direction samples, each continued to its end by the indirect loop. The
// caller's state and throughput are left as they were.
void kernel_branched_path_surface_indirect_light(KernelGlobals* kg, uint* rng, ShaderData* sd,
                                                 ShaderData* indirect_sd, ShaderData* emission_point,
                                                 float3 throughput, float num_samples_adjust, PathState* state,
                                                 PathRadiance* L);

// Subsurface light at sd: every subsurface closure takes subsurface_samples
// probes; every exit found gathers its direct and indirect light, weighted
// by one over the sample count. The caller's state and throughput are left
// as they were.
void kernel_branched_path_subsurface_scatter(KernelGlobals* kg, ShaderData* sd, ShaderData* indirect_sd,
                                             ShaderData* emission_point, PathRadiance* L, PathState* state,
                                             uint* rng, const Ray* ray, float3 throughput);

// One camera sample along ray, its light gathered into L; the data, colour
// and mist passes of the sample are written into the pixel's buffer.
// Returns the sample's alpha.
float kernel_branched_path_integrate(KernelGlobals* kg, uint* rng, int sample, Ray ray, float* buffer,
                                     PathRadiance* L);

}  // namespace zav
