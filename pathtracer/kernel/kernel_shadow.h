#pragma once

// The shadow test every light sample, ambient-occlusion ray and bake light
// pass asks: is the light blocked, and how much of it passes the
// transparent surfaces and volumes on the way.

#include "kernel/kernel_globals.h"
#include "kernel/kernel_path_state.h"
#include "kernel/kernel_ray.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// Hit records the test keeps in its own frame; larger budgets use the
// thread's heap array (KernelGlobals::shadow_hit_buffer), which starts with
// at most SHADOW_HEAP_FIRST_HITS records and grows only when a ray fills it.
enum { SHADOW_STACK_HITS = 64, SHADOW_HEAP_FIRST_HITS = 1024 };

// Returns true when the light at the end of ray is blocked; otherwise
// attenuation holds the fraction that arrives (it is (1, 1, 1) on entry).
// A ray of length 0 or NaN is never blocked and traces nothing.
//
// With the constant block's transparent_shadows off, any primitive visible
// to opaque shadow rays blocks. With it on, every surface on the ray is
// recorded (one surface more than the path's remaining transparent budget
// blocks, as does a shader that casts no transparent shadow), the records
// are shaded nearest first and their transparency (closures of
// KIND_TRANSPARENT, each channel clamped to [0, 1]) and the volumes between
// them multiply the attenuation; when it reaches zero the light is blocked.
// Without surfaces to shade, the volumes the path is inside attenuate the
// whole ray and the light is never blocked.
//
// sd is scratch and is overwritten; the ray is moved from surface to
// surface, so callers pass a ray they do not use again. state leaves as it
// came apart from its congruential stream, which advances when the path's
// own volumes are marched. A budget above SHADOW_STACK_HITS uses the heap
// array, kept for the thread's task; a huge budget costs memory only as far
// as a ray's surfaces fill it. Only when the array cannot hold the surfaces
// a ray actually meets is the light blocked.
bool shadow_ray_occluded(KernelGlobals* kg, ShaderData* sd, PathState* state, Ray* ray, float3* attenuation);

}  // namespace zav
