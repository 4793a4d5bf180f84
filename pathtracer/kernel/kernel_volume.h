#pragma once

// What the shadow test and the integrators use of the volume code: the
// order of recorded hits, the volume stack's update at a surface a ray
// passes, and the transmittance of the stacked volumes along a shadow ray.

#include "kernel/kernel_globals.h"
#include "kernel/kernel_intersect.h"
#include "kernel/kernel_path_state.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// qsort comparator over Intersection records by distance: -1 when a is
// nearer or either distance is NaN, 1 when a is farther, 0 when equal (so
// records at one distance end in no defined order).
int intersections_compare(const void* a, const void* b);

// Updates stack for a ray passing the surface set up in sd. Only a shader
// with a volume (POINT_HAS_VOLUME) changes it: a back-facing point leaves
// the object's volume (its first entry is removed, later entries move down),
// a front-facing one enters it (appended with sd's shader word unless the
// object is listed already or 15 volumes are held).
void volume_stack_cross_boundary(const KernelGlobals* kg, const ShaderData* sd, VolumeStack* stack);

// Whether any listed volume's shader varies in space.
bool volume_stack_has_heterogeneous(const KernelGlobals* kg, const VolumeStack* stack);

// Multiplies throughput by the transmittance of the volumes on state's
// stack along ray, from its origin over its length t. Volumes that do not
// vary in space are evaluated once at the origin (exp(-extinction x t));
// otherwise the ray is marched in steps of the integrator's step size, at
// most its step limit, jittered with state's congruential stream, which
// advances. sd is scratch and is overwritten. An empty stack changes
// nothing.
void kernel_volume_shadow(const KernelGlobals* kg, ShaderData* sd, PathState* state, const Ray* ray,
                          float3* throughput);

}  // namespace zav
