#pragma once

// The Dravo procedural texture opcodes (74 to 88): textures that reproduce
// the scanline engine's procedural shader nodes, over an improved gradient
// noise driven by the permutation table "__tr_noise".

#include "kernel/kernel_globals.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// The 256-entry permutation of the published improved-noise reference; the
// host uploads it twice in a row as "__tr_noise".
extern const int tr_noise_permutation[256];

// The cellular texture's byte table, a permutation of 0-255.
extern const unsigned char rndLUT[256];

// Improved gradient noise at p, about [-1, 1], 0 at every lattice point,
// repeating every 256 units. flag is accepted and not used. Without a bound
// 512-entry table it is 0.
float TR_noise_noise3_improved(const KernelGlobals* kg, float3 p, bool flag);

// 0 below lo (or NaN), 1 from hi, else the smooth step over the band; a
// band narrower than 1.1920929e-7 gives 0. width is the band's width as
// the node forms it (hi - lo, or 2w for a band c - w to c + w).
float band_step(float lo, float hi, float width, float x);

// Runs node when it is a Dravo texture opcode, moving *offset past its
// words; false for any other.
bool svm_dravo_node(const KernelGlobals* kg, float* stack, uint4 node, int* offset);

// Layout check for the program validator, as svm_value_node_check.
int svm_dravo_node_check(const uint4* words, size_t avail, const char** error);

}  // namespace zav
