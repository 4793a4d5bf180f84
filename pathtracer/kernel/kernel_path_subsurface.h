#pragma once

// The subsurface continuation of the regular path: at a hit with
// subsurface closures the path either scatters off the surface or enters
// the material, in which case every exit found is lit, bounced and, when
// its path goes on, saved for the integrator to resume after the current
// path ends; and the gathering of the resumed paths' light.

#include "kernel/kernel_globals.h"
#include "kernel/kernel_passes.h"
#include "kernel/kernel_path_state.h"
#include "kernel/kernel_ray.h"
#include "kernel/kernel_subsurface.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// Saved paths of one pixel sample. The caller sets resuming to false and
// saved_count to 0 before the sample's path starts.
struct SubsurfaceIndirectRays {
	bool update_volumes;
	bool resuming;
	PathState saved_states[SUBSURFACE_MAX_PROBE_HITS];
	PathRadiance combined_radiance;
	int saved_count; /* entries 0 .. saved_count - 1 are waiting */
	Ray saved_rays[SUBSURFACE_MAX_PROBE_HITS];
	float3 saved_throughputs[SUBSURFACE_MAX_PROBE_HITS];
	PathRadiance saved_radiance[SUBSURFACE_MAX_PROBE_HITS];
};

// At a hit sd with subsurface closures: picks the surface or the
// subsurface side (the throughput takes the pick's factor either way). On
// the subsurface side the exits' direct light goes into their paths' own
// records; an exit whose bounce goes on is saved in record, one that ends
// (or finds the record full) adds its light to L at once. True: the
// subsurface side was picked and the current path ends here. scratch is
// spare shading data.
bool kernel_path_subsurface_scatter(KernelGlobals* kg, ShaderData* sd, ShaderData* scratch, PathRadiance* L,
                                    PathState* state, uint* rng, Ray* ray, float3* throughput,
                                    SubsurfaceIndirectRays* record);

// Called whenever a path of the sample ends: once resuming, folds the
// ended path's pending light, adds it to the combined record and, after
// the last saved path, hands the combined record back in L.
void kernel_path_subsurface_accum_indirect(SubsurfaceIndirectRays* record, PathRadiance* L);

// Takes the next saved path (the last saved first) into state, ray, L and
// throughput, with its own block of random dimensions; false when none is
// left.
bool kernel_path_subsurface_resume(SubsurfaceIndirectRays* record, PathState* state, Ray* ray, PathRadiance* L,
                                   float3* throughput);

}  // namespace zav
