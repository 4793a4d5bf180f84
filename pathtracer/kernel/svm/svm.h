#pragma once

// The shader virtual machine: programs of node words over a 255-slot float
// stack, run once per shading event to fill a shading point's closures.

#include "kernel/kernel_globals.h"
#include "kernel/shading/shader_data.h"
#include "kernel/svm/svm_types.h"
#include "util/util_transform.h"

namespace zav {

struct PathState;

// The program a run selects from the entry word.
enum ShaderType {
	SHADER_SURFACE = 0,
	SHADER_VOLUME = 1,
	SHADER_DISPLACEMENT = 2,
};

// Bits of the path flag word that programs read.
enum PathFlag : uint {
	PATH_CAMERA = PATH_RAY_CAMERA,
	PATH_REFLECT = 0x2,
	PATH_TRANSMIT = 0x4,
	PATH_DIFFUSE = 0x8,
	PATH_GLOSSY = 0x10,
	PATH_SINGULAR = 0x20,
	PATH_TRANSPARENT = 0x40,
	PATH_SHADOW_MASK = PATH_RAY_SHADOW,
	PATH_VOLUME_SCATTER = 0x400,
	PATH_HAD_DIFFUSE = 0x1000,
};

// A stack slot operand that names no slot: an unlinked input or an unused
// output.
enum { SVM_SLOT_NONE = 255, SVM_STACK_SIZE = 255 };

// Opcodes: x of a node's first word. 13, 73 and values from 100 up are
// made by no compiler and end a program.
enum ShaderNodeType : uint {
	SVM_END = 0,
	SVM_CLOSURE_BSDF = 1,
	SVM_CLOSURE_EMISSION = 2,
	SVM_CLOSURE_BACKGROUND = 3,
	SVM_CLOSURE_SET_WEIGHT = 4,
	SVM_CLOSURE_WEIGHT = 5,
	SVM_MIX_CLOSURE = 6,
	SVM_JUMP_IF_ZERO = 7,
	SVM_JUMP_IF_ONE = 8,
	SVM_TEX_IMAGE = 9,
	SVM_TEX_IMAGE_BOX = 10,
	SVM_TEX_SKY = 11,
	SVM_GEOMETRY = 12,
	SVM_LIGHT_PATH = 14,
	SVM_VALUE_F = 15,
	SVM_VALUE_V = 16,
	SVM_MIX = 17,
	SVM_ATTRIBUTE = 18,
	SVM_CONVERT = 19,
	SVM_FRESNEL = 20,
	SVM_WIREFRAME = 21,
	SVM_WAVELENGTH = 22,
	SVM_BLACKBODY = 23,
	SVM_EMISSION_WEIGHT = 24,
	SVM_TEX_GRADIENT = 25,
	SVM_TEX_VORONOI = 26,
	SVM_TEX_MUSGRAVE = 27,
	SVM_TEX_WAVE = 28,
	SVM_TEX_MAGIC = 29,
	SVM_TEX_NOISE = 30,
	SVM_SHADER_JUMP = 31,
	SVM_SET_DISPLACEMENT = 32,
	SVM_GEOMETRY_BUMP_DX = 33,
	SVM_GEOMETRY_BUMP_DY = 34,
	SVM_SET_BUMP = 35,
	SVM_MATH = 36,
	SVM_VECTOR_MATH = 37,
	SVM_VECTOR_TRANSFORM = 38,
	SVM_MAPPING = 39,
	SVM_TEX_COORD = 40,
	SVM_TEX_COORD_BUMP_DX = 41,
	SVM_TEX_COORD_BUMP_DY = 42,
	SVM_ATTRIBUTE_BUMP_DX = 43,
	SVM_ATTRIBUTE_BUMP_DY = 44,
	SVM_TEX_ENVIRONMENT = 45,
	SVM_CLOSURE_HOLDOUT = 46,
	SVM_LAYER_WEIGHT = 47,
	SVM_CLOSURE_VOLUME = 48,
	SVM_SEPARATE_VECTOR = 49,
	SVM_COMBINE_VECTOR = 50,
	SVM_SEPARATE_HSV = 51,
	SVM_COMBINE_HSV = 52,
	SVM_HSV = 53,
	SVM_CAMERA = 54,
	SVM_INVERT = 55,
	SVM_NORMAL = 56,
	SVM_GAMMA = 57,
	SVM_TEX_CHECKER = 58,
	SVM_BRIGHTCONTRAST = 59,
	SVM_RGB_RAMP = 60,
	SVM_RGB_CURVES = 61,
	SVM_VECTOR_CURVES = 62,
	SVM_MIN_MAX = 63,
	SVM_LIGHT_FALLOFF = 64,
	SVM_OBJECT_INFO = 65,
	SVM_PARTICLE_INFO = 66,
	SVM_TEX_BRICK = 67,
	SVM_SET_NORMAL = 68,
	SVM_CLOSURE_AMBIENT_OCCLUSION = 69,
	SVM_TANGENT = 70,
	SVM_NORMAL_MAP = 71,
	SVM_HAIR_INFO = 72,
	SVM_DRAVO_WAVE2D = 74,
	SVM_DRAVO_WAVE3D = 88,
	SVM_DRAVO_COLOR_RAMP = 89,
	SVM_DRAVO_COMBINE_HSL = 90,
	SVM_DRAVO_COMPONENT = 91,
	SVM_DRAVO_VARIABLE = 92,
	SVM_DRAVO_PROBE_LIGHT = 93,
	SVM_DRAVO_IMAGE_TEXTURE = 94,
	SVM_DRAVO_P = 95,
	SVM_DRAVO_N = 96,
	SVM_DRAVO_HSV = 97,
	SVM_DRAVO_EDGE_BLEND = 98,
	SVM_POINT_DENSITY = 99,
};

/* Stack access */

inline float stack_load_float(const float* stack, uint slot)
{
	return stack[slot];
}

// The stack value, or the default's float bits when the input is unlinked.
inline float stack_load_float_default(const float* stack, uint slot, uint value)
{
	return (slot == SVM_SLOT_NONE) ? __uint_as_float(value) : stack[slot];
}

inline float3 stack_load_float3(const float* stack, uint slot)
{
	return make_float3(stack[slot], stack[slot + 1], stack[slot + 2]);
}

inline void stack_store_float(float* stack, uint slot, float f)
{
	stack[slot] = f;
}

inline void stack_store_float3(float* stack, uint slot, const float3& f)
{
	stack[slot] = f.x;
	stack[slot + 1] = f.y;
	stack[slot + 2] = f.z;
}

// Byte field i of a packed operand.
inline uint svm_unpack_byte(uint v, int i)
{
	return (v >> (8 * i)) & 0xffu;
}

inline uint4 svm_node_at(const KernelGlobals* kg, int offset)
{
	return kg->svm_nodes[(size_t)offset];
}

// Three node words from offset read as the rows of an affine transform
// (float bits, x to w); the fourth row is the identity's.
inline Transform svm_node_transform(const KernelGlobals* kg, int offset)
{
	Transform t;
	float4* rows[3] = {&t.x, &t.y, &t.z};
	for (int r = 0; r < 3; r++) {
		const uint4 w = svm_node_at(kg, offset + r);
		*rows[r] = make_float4(__uint_as_float(w.x), __uint_as_float(w.y), __uint_as_float(w.z), __uint_as_float(w.w));
	}
	t.w = make_float4(0.0f, 0.0f, 0.0f, 1.0f);
	return t;
}

/* Operand checks of the program validator: a float slot, a float3 slot,
 * and the same for outputs (or inputs with a default) that may be absent. */

inline bool svm_slot1_ok(uint s)
{
	return s < SVM_STACK_SIZE;
}
inline bool svm_slot3_ok(uint s)
{
	/* Written so that a slot near the top of the range cannot wrap round. */
	return s < SVM_STACK_SIZE && SVM_STACK_SIZE - s > 2;
}
inline bool svm_opt1_ok(uint s)
{
	return s == SVM_SLOT_NONE || svm_slot1_ok(s);
}
inline bool svm_opt3_ok(uint s)
{
	return s == SVM_SLOT_NONE || svm_slot3_ok(s);
}

// Runs the program of the given type for the point's shader over sd. The
// loop trusts its program: slots, enums and jumps are checked once per
// upload by svm_validate_program.
void svm_eval_nodes(const KernelGlobals* kg, ShaderData* sd, const PathState* state, ShaderType type, int path_flag);

// Checks a whole "__svm_nodes" array before it is used: every entry word,
// every program it reaches, every node's slots (below 255, or 255 where the
// node accepts it; float3 slots inside the stack), enums and jumps (forward
// and inside their program), and that every program ends inside the array.
// shader_count is the number of entry words. Returns false with a message
// in error (when given) at the first fault.
bool svm_validate_program(const uint4* nodes, size_t count, int shader_count, const char** error);

}  // namespace zav
