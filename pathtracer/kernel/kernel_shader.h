#pragma once

// Shader evaluation outside rendering: displacement of mesh points, the
// background on the cells of its importance map, and bake passes, one input
// item and one sample per call.

#include "kernel/kernel_globals.h"
#include "kernel/kernel_passes.h"
#include "kernel/kernel_path_state.h"
#include "kernel/kernel_shader_eval_type.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// The direction of importance-map cell coordinates (u, v): the Z axis is
// the pole, the mapping the background light sampling inverts.
float3 background_map_direction(float u, float v);

// a / b per component; a component whose divisor is zero (or not a number)
// takes the mean of the other quotients, all zero when every divisor is.
float3 color_divide_even(float3 a, float3 b);

// The diffuse, glossy, transmission or subsurface bake result from the
// pass's direct and indirect light and the closures' colour.
float3 kernel_bake_evaluate_direct_indirect(const KernelGlobals* kg, ShaderData* sd, PathState* state, float3 direct,
                                            float3 indirect, int type, int pass_filter);

// Evaluates item i of input for sample `sample` into output (and, for
// displacement and background, its average into output_luma when given).
void kernel_shader_evaluate(KernelGlobals* kg, const uint4* input, float4* output, float* output_luma, int type,
                            int pass_filter, int i, int offset, int sample);

}  // namespace zav
