#pragma once

// The entry points the CPU device calls, one set per compiled build of the
// kernel (named through KERNEL_CPU_ENTRY): one pixel sample, one display
// pixel, one shader-evaluation item per call.

#include "kernel/kernel_build.h"
#include "kernel/kernel_globals.h"

namespace zav {

void KERNEL_CPU_ENTRY(path_trace)(KernelGlobals* kg, float* buffer, unsigned int* rng_state, int sample, int x,
                                  int y, int offset, int stride);
void KERNEL_CPU_ENTRY(convert_to_byte)(KernelGlobals* kg, uchar4* rgba, float* buffer, float sample_scale, int x,
                                       int y, int offset, int stride);
void KERNEL_CPU_ENTRY(convert_to_half_float)(KernelGlobals* kg, uchar4* rgba, float* buffer, float sample_scale,
                                             int x, int y, int offset, int stride);
void KERNEL_CPU_ENTRY(shader)(KernelGlobals* kg, uint4* input, float4* output, float* output_luma, int type,
                              int filter, int i, int offset, int sample);

}  // namespace zav
