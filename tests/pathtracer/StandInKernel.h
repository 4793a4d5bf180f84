#pragma once

// A stand-in for the render kernel's CPU entry points: simple, checkable
// arithmetic in place of rendering, installed into the entry-point table of
// a build.

#include "device/device_kernel.h"

namespace zav {
namespace testing_kernel {

// path_trace adds sample + 1 to the pixel's first float.
inline void path_trace(KernelGlobals*, float* buffer, unsigned int* rng_state, int sample, int x, int y, int offset,
                       int stride)
{
	int index = offset + x + y * stride;
	buffer[index] += (float)(sample + 1);
	if (rng_state) rng_state[index]++;
}

// convert_to_byte writes the scaled value (clamped) to every channel.
inline void convert_to_byte(KernelGlobals*, uchar4* rgba, float* buffer, float sample_scale, int x, int y, int offset,
                            int stride)
{
	int index = offset + x + y * stride;
	float v = buffer[index] * sample_scale;
	uchar c = (uchar)(v < 0.0f ? 0 : (v > 255.0f ? 255 : v));
	rgba[index] = make_uchar4(c, c, c, 255);
}

inline void convert_to_half_float(KernelGlobals*, uchar4* rgba, float* buffer, float sample_scale, int x, int y,
                                  int offset, int stride)
{
	int index = offset + x + y * stride;
	half4* out = (half4*)rgba;
	half h = (half)(buffer[index] * sample_scale);
	out[index] = {h, h, h, 1};
}

// shader copies input x..w to output and writes i to the luma.
inline void shader(KernelGlobals*, uint4* input, float4* output, float* output_luma, int type, int filter, int i,
                   int offset, int sample)
{
	output[i] = make_float4((float)input[i].x, (float)type, (float)filter, (float)(offset + sample));
	if (output_luma) output_luma[i] = (float)i;
}

inline KernelFunctions functions()
{
	KernelFunctions f;
	f.path_trace = path_trace;
	f.convert_to_byte = convert_to_byte;
	f.convert_to_half_float = convert_to_half_float;
	f.shader = shader;
	return f;
}

inline void install(KernelBuild build = KERNEL_BUILD_PORTABLE)
{
	kernel_functions_register(build, functions());
}

}  // namespace testing_kernel
}  // namespace zav
