#pragma once

// The regular path integrator: one camera ray of one pixel sample followed
// bounce by bounce, its light gathered by kind and written into the render
// buffer; the continuation loop that other integrators hand a path to after
// its first bounce; and the ambient occlusion both run at their hits.

#include "kernel/kernel_globals.h"
#include "kernel/kernel_passes.h"
#include "kernel/kernel_path_state.h"
#include "kernel/kernel_ray.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// A fresh path state for a camera ray (or, with ray null, for a path that
// starts elsewhere): camera and skip-MIS flags, the first bounce's
// random-number offset and, when the scene has volumes, the volumes around
// the ray's origin (the world's volume only without a ray); sd is scratch.
void path_state_init(const KernelGlobals* kg, ShaderData* sd, PathState* state, uint* rng, int sample,
                     const Ray* ray);

// The closest hit of the path's ray, with the hair inputs when the scene
// has curves.
bool path_trace_closest_hit(const KernelGlobals* kg, const Ray* ray, const PathState* state, uint rng,
                            Intersection* isect);

// The occlusion colour of sd's diffuse closures (times the background's
// occlusion factor) and occlusion closures, and the axis of the hemisphere
// they face (the shading normal when they give none).
void ao_closure_weight(const KernelGlobals* kg, const ShaderData* sd, float3* weight, float3* axis);

// The occlusion ray of the cosine-weighted sample (u, v) about axis N (with
// tangents T and B) from sd, as long as the background's occlusion
// distance; false when the sample has no density or points below the
// surface.
bool ao_sample_ray(const KernelGlobals* kg, const ShaderData* sd, float3 N, float3 T, float3 B, float u, float v,
                   Ray* ray);

// One ambient-occlusion probe from the hit sd. to_ao_pass: whether the AO
// pass receives the result (the regular integrator) or not (continuations).
void kernel_path_ao(KernelGlobals* kg, ShaderData* sd, ShaderData* emission_point, PathRadiance* L,
                    PathState* state, uint* rng, float3 throughput, bool to_ao_pass = true);

// Direct light of one light picked at random, sampled for the point sd and
// evaluated through its closures (BSDFs at a surface, the phase function at
// a volume point), added to L when its shadow ray passes.
void kernel_path_connect_one_light(KernelGlobals* kg, uint* rng, ShaderData* sd, ShaderData* emission_point,
                                   float3 throughput, PathState* state, PathRadiance* L);

// Direct light of one sampled light at sd, added to L.
void kernel_path_surface_connect_light(KernelGlobals* kg, uint* rng, ShaderData* sd, ShaderData* emission_point,
                                       float3 throughput, PathState* state, PathRadiance* L);

// Continues a path after a bounce until it ends, adding its light to L;
// sample_count splits the continuation (1 for a single path).
void kernel_path_indirect(KernelGlobals* kg, ShaderData* sd, ShaderData* emission_point, uint* rng, Ray* ray,
                          float3 throughput, int sample_count, PathState* state, PathRadiance* L);

// Renders sample `sample` of pixel (x, y) with the integrator the scene
// chooses (regular or branched) and writes it into the pixel's slot of
// buffer (index offset + x + y * stride).
void kernel_path_trace(KernelGlobals* kg, float* buffer, uint* rng_state, int sample, int x, int y, int offset,
                       int stride);

}  // namespace zav
