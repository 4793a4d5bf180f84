#pragma once

// Geometry and input opcodes of the shader virtual machine: position,
// normals, tangents and parametric coordinates, texture coordinates,
// attributes, light-path, object, hair and camera facts, fresnel, layer
// weight, wireframe and light falloff, and the nodes that bump, map or set
// normals and displace the point.

#include "kernel/kernel_globals.h"
#include "kernel/kernel_path_state.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// Runs node when it is a geometry or input opcode, moving *offset past its
// words; false for any other. state may be null (no path: depths 0).
bool svm_geometry_node(const KernelGlobals* kg, ShaderData* sd, const PathState* state, float* stack, uint4 node,
                       int path_flag, int* offset);

// Layout check for the program validator, as svm_value_node_check.
int svm_geometry_node_check(const uint4* words, size_t avail, const char** error);

// 1 when p lies within size / 2 (times the pixel width when pixel is set) of
// an edge line of sd's triangle, else 0 (also off triangles).
float svm_wireframe(const KernelGlobals* kg, const ShaderData* sd, float size, int pixel, float3 p);

}  // namespace zav
