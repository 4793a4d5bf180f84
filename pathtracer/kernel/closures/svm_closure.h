#pragma once

// The closure opcodes of the shader virtual machine: weight opcodes that
// fill the next free closure record, the opcodes that complete it, the mix
// split, and the merge of identical closures after a program.

#include "kernel/kernel_globals.h"
#include "kernel/shading/shader_data.h"

namespace zav {

void svm_node_closure_bsdf(const KernelGlobals* kg, ShaderData* sd, float* stack, uint4 node, int path_flag,
                           int* offset);
// Emission, background, holdout and ambient occlusion: kind is their
// closure kind.
void svm_node_closure_plain(ShaderData* sd, const float* stack, uint4 node, int kind);
void svm_node_closure_volume(ShaderData* sd, const float* stack, uint4 node);
void svm_node_closure_set_weight(ShaderData* sd, uint4 node);
void svm_node_closure_weight(ShaderData* sd, const float* stack, uint4 node);
void svm_node_emission_weight(ShaderData* sd, const float* stack, uint4 node);
void svm_node_mix_closure(float* stack, uint4 node);

// Folds equal closures (same kind, parameters, normal and tangent where the
// kind has them) into the first of them, keeping the list's order.
void shader_merge_closures(ShaderData* sd);

// Layout check of a closure opcode's words for the program validator:
// returns the node's word count, 0 when op is no closure opcode, -1 (with
// a message in error) when an operand is out of range. avail is the number
// of words from the node's first word to the end of the array.
int svm_closure_node_check(const uint4* words, size_t avail, const char** error);

}  // namespace zav
