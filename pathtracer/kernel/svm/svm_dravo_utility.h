#pragma once

// The Dravo utility opcodes (89 to 98): a four-colour spline ramp, combine
// HSL, a component picker, surface derivatives, a spherical-harmonic probe
// light, an image texture with its own mapping, scaled position and normal,
// an HSV adjustment and an edge blend.

#include "kernel/kernel_globals.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// Runs node when it is a Dravo utility opcode, moving *offset past its
// words; false for any other.
bool svm_dravo_utility_node(const KernelGlobals* kg, ShaderData* sd, float* stack, uint4 node, int* offset);

// Layout check for the program validator, as svm_value_node_check.
int svm_dravo_utility_node_check(const uint4* words, size_t avail, const char** error);

}  // namespace zav
