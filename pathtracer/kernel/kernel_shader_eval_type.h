#pragma once

// What a shader-evaluation task evaluates, and the pass filter bits of bake
// passes: the scene's bake, displacement and background code asks for them
// and the kernel runs them.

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

}  // namespace zav
