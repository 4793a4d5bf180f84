#pragma once

// Image lookups of the shader virtual machine: the filtered read of an image
// slot (closest, linear or cubic, alpha and sRGB handling) and the image,
// box-projected image and environment texture opcodes.

#include "kernel/kernel_globals.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// Integer part of a texel coordinate: truncation, one less below zero (a
// negative whole number -n gives -n - 1 with fraction 1).
long long texel_floor(float f);

// The fraction f - texel_floor(f) that weighs the neighbours, kept in
// [0, 1] even where the integer part no longer fits a texel index.
float texel_fraction(float f);

// Uniform cubic B-spline weights of fraction t for the texels at -1, 0, 1, 2.
void cubic_bspline_weights(float t, float w[4]);

// A texel of image kind k at element index i read as float4.
float4 image_texel(const KernelGlobals* kg, int slot, size_t i);

// The slot's descriptor fields; false for a slot outside 0-4095 or an empty
// one (no data or no texels).
bool image_slot_info(const KernelGlobals* kg, int slot, uint* width, uint* height, uint* depth, int* interpolation,
                     int* extension);

// ((c + 0.055) / 1.055)^2.4 above 0.04045, else c / 12.92 (negatives and NaN
// give 0).
float srgb_to_linear_fast(float c);

// The filtered RGBA of slot at (x, y) (x along a row, both 0 to 1 across the
// image). srgb converts r, g, b to linear; use_alpha divides them by alpha;
// periodic repeats the image, otherwise coordinates outside [0, 1] read 0.
// An empty slot or one outside 0-4095 reads (0, 0, 0, 0).
float4 svm_image_texture_p(const KernelGlobals* kg, int slot, float x, float y, uint srgb, uint use_alpha,
                           bool periodic);

// Runs node when it is an image opcode (9, 10, 45); false for any other.
bool svm_image_node(const KernelGlobals* kg, ShaderData* sd, float* stack, uint4 node);

// Layout check for the program validator, as svm_value_node_check.
int svm_image_node_check(const uint4* words, size_t avail, const char** error);

}  // namespace zav
