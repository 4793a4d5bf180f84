#pragma once

// The value opcodes of the shader virtual machine: conversions, colour
// mixing, scalar and vector math, vector transforms, texture-coordinate
// mapping, component split and join, colour adjustments, ramps and curves,
// and the wavelength and blackbody colour sources.

#include "kernel/kernel_globals.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// The entry of a table of n node words (read as float4) starting at word
// offset for position f in [0, 1]; with extrapolate, positions outside
// continue the first or last segment.
float4 rgb_ramp_lookup(const KernelGlobals* kg, int offset, float f, bool interpolate, bool extrapolate, int n);

// Runs node (whose first word was at *offset - 1) when it is a value opcode,
// moving *offset past the words it owns; false for any other opcode.
bool svm_value_node(const KernelGlobals* kg, ShaderData* sd, float* stack, uint4 node, int* offset);

// Layout check of a value opcode for the program validator: the node's
// word count, 0 when op is no value opcode, -1 (with a message) when an
// operand is out of range. avail is the number of words from the node's
// first word to the end of the array.
int svm_value_node_check(const uint4* words, size_t avail, const char** error);

// Blackbody colour of a temperature in kelvin.
float3 svm_blackbody(float temperature);
// Colour of a wavelength in nanometres.
float3 svm_wavelength(float lambda);

}  // namespace zav
