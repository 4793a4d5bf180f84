#pragma once

// The light of one bake sample at a surface point: a path that starts at
// the point runs its surface shader once and calls the integrator's steps
// (occlusion, emission, direct light, the bounce and its indirect path, or
// the branched integrator's branches) under the bake pass filter.

#include "kernel/kernel_globals.h"
#include "kernel/kernel_passes.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// Fills L (cleared first) with sample `sample` of the light at the bake
// point sd, whose surface shader it runs; rng is the point's random state.
void compute_light_pass(KernelGlobals* kg, ShaderData* sd, PathRadiance* L, uint rng, int pass_filter, int sample);

}  // namespace zav
