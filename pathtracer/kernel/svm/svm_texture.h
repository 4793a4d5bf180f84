#pragma once

// The procedural texture opcodes of the shader virtual machine: sky,
// gradient, Voronoi, Musgrave, wave, magic, noise, checker and brick.

#include "kernel/kernel_globals.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// Runs node (whose first word was at *offset - 1) when it is a procedural
// texture opcode, moving *offset past its words; false for any other.
bool svm_texture_node(const KernelGlobals* kg, ShaderData* sd, float* stack, uint4 node, int* offset);

// Layout check for the program validator, as svm_value_node_check.
int svm_texture_node_check(const uint4* words, size_t avail, const char** error);

}  // namespace zav
