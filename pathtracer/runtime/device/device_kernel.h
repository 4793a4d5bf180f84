#pragma once

// The render kernel's CPU entry points, one table per processor build. The
// kernel fills the table of each build it provides; devices look the builds
// up here and never name the kernel's functions directly.

#include "util/util_types.h"

namespace zav {

struct KernelGlobals;

// The kernel is compiled twice: a portable build for any processor of the
// architecture, and a native build for the build machine's processor.
enum KernelBuild {
	KERNEL_BUILD_PORTABLE,
	KERNEL_BUILD_NATIVE,

	KERNEL_BUILD_NUM,
};

struct KernelFunctions {
	// Adds sample number `sample` of pixel (x, y) of a tile into buffer; the
	// pixel's index is offset + x + y * stride.
	void (*path_trace)(KernelGlobals* kg, float* buffer, unsigned int* rng_state, int sample, int x, int y,
	                   int offset, int stride);
	// Converts pixel (x, y) of the render buffer to an 8-bit sRGB display pixel.
	void (*convert_to_byte)(KernelGlobals* kg, uchar4* rgba, float* buffer, float sample_scale, int x, int y,
	                        int offset, int stride);
	// The same to a linear half-float pixel (rgba then addresses half4).
	void (*convert_to_half_float)(KernelGlobals* kg, uchar4* rgba, float* buffer, float sample_scale, int x,
	                              int y, int offset, int stride);
	// Evaluates shader input point i of kind type.
	void (*shader)(KernelGlobals* kg, uint4* input, float4* output, float* output_luma, int type, int filter, int i,
	               int offset, int sample);
};

// Installs the entry points of a build; a table with any entry missing
// removes the build. The table starts with the builds the kernel provides:
// the native build only where the processor runs it.
void kernel_functions_register(KernelBuild build, const KernelFunctions& functions);
// The entry points of a build, null when the build is not present.
const KernelFunctions* kernel_functions_get(KernelBuild build);
const char* kernel_build_name(KernelBuild build);

// True when the processor supports every instruction set of the mask (bits
// of KernelInstructionSet) and no "DIDOVI_CPU_NO_*" switch refuses one.
bool kernel_instruction_sets_usable(unsigned int instruction_sets);
// The build a device should run now: the native build when it is present
// and usable, otherwise the portable build.
KernelBuild kernel_build_choose();

}  // namespace zav
