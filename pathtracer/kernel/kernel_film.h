#pragma once

// Film conversion for display: the combined pass of one render-buffer pixel
// (sums over the samples taken) turned into 8-bit sRGB bytes or linear
// half floats.

#include "kernel/kernel_globals.h"
#include "util/util_types.h"

namespace zav {

// The binary16 nearest to f (ties to even); f is expected in [0, 65504].
half float_to_half_rounded(float f);

// Pixel i = offset + x + y * stride of buffer to sRGB bytes; the sums are
// scaled by sample_scale (and the colour by the film's exposure).
void kernel_film_convert_to_byte(const KernelGlobals* kg, uchar4* rgba, const float* buffer, float sample_scale,
                                 int x, int y, int offset, int stride);

// The same pixel to four half floats in linear light, clamped to [0, 65504];
// rgba addresses half4 pixels.
void kernel_film_convert_to_half_float(const KernelGlobals* kg, uchar4* rgba, const float* buffer,
                                       float sample_scale, int x, int y, int offset, int stride);

}  // namespace zav
