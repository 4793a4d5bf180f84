#pragma once

// Shader evaluation outside rendering: displacement of mesh points, the
// background on the cells of its importance map, and bake passes, one input
// item and one sample per call.

#include "kernel/kernel_globals.h"
#include "kernel/kernel_passes.h"
#include "kernel/kernel_path_state.h"
#include "kernel/shading/shader_data.h"

namespace zav {

enum ShaderEvalType {
	SHADER_EVAL_DISPLACE = 0,
	SHADER_EVAL_BACKGROUND = 1,
	SHADER_EVAL_BAKE = 2,
	SHADER_EVAL_NORMAL = 3,
	SHADER_EVAL_UV = 4,
	SHADER_EVAL_EMISSION = 9,
	SHADER_EVAL_AO = 10,
	SHADER_EVAL_COMBINED = 11,
	SHADER_EVAL_SHADOW = 12,
	SHADER_EVAL_DIFFUSE = 13,
	SHADER_EVAL_GLOSSY = 14,
	SHADER_EVAL_TRANSMISSION = 15,
	SHADER_EVAL_SUBSURFACE = 16,
	SHADER_EVAL_ENVIRONMENT = 17,
};

// Pass filter bits of bake passes.
enum BakePassFilter {
	BAKE_FILTER_DIRECT = 1,
	BAKE_FILTER_INDIRECT = 2,
	BAKE_FILTER_COLOR = 4,
	BAKE_FILTER_DIFFUSE = 8,
	BAKE_FILTER_GLOSSY = 16,
	BAKE_FILTER_TRANSMISSION = 32,
	BAKE_FILTER_SUBSURFACE = 64,
	BAKE_FILTER_EMISSION = 128,
	BAKE_FILTER_AO = 256,
};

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
