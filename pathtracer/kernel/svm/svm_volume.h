#pragma once

// Three-dimensional image lookups (voxel grids in image slots) and the
// point density opcode, with the mapping of a shading position into an
// object's texture space.

#include "kernel/kernel_globals.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// Filtered value of volume slot at (x, y, z) in the unit cube, with the
// slot's interpolation and extension (periodic, clamp or black; any other
// extension, an empty slot or a slot outside 0-4095 reads zero).
float4 kernel_tex_image_interp_3d_impl(const KernelGlobals* kg, int slot, float x, float y, float z);

// The same lookup filtered as interpolation asks (closest, linear, else
// tricubic) instead of as the slot says.
float4 kernel_tex_image_interp_3d_ex_impl(const KernelGlobals* kg, int slot, float x, float y, float z,
                                          int interpolation);

// P in the texture space of sd's object: its "generated_transform"
// attribute applied to the object-space position when the object has one,
// else the object-space position.
float3 volume_normalized_position(const KernelGlobals* kg, const ShaderData* sd, float3 P);

// Runs node when it is the point density opcode, moving *offset past its
// words; false for any other.
bool svm_volume_node(const KernelGlobals* kg, ShaderData* sd, float* stack, uint4 node, int* offset);

// Layout check for the program validator, as svm_value_node_check.
int svm_volume_node_check(const uint4* words, size_t avail, const char** error);

}  // namespace zav
