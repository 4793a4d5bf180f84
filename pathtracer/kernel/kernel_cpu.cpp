/*
 * Wraps path tracing, film conversion and shader evaluation so that one call handles one item.
 * Path tracing and shader evaluation need a traversal stack and a scratch ShaderData, which they
 * keep in their own stack frame and lend to kg for the length of the call; the two film
 * conversions pass straight through.
 */
#include "kernel/kernel_cpu.h"

#include "kernel/kernel_film.h"
#include "kernel/kernel_path.h"
#include "kernel/kernel_shader.h"
#include "kernel/shading/shader_data.h"

namespace zav {

void KERNEL_CPU_ENTRY(path_trace)(KernelGlobals* kg, float* buffer, unsigned int* rng_state, int sample, int x,
                                  int y, int offset, int stride)
{
	int traversal_stack[KERNEL_TRAVERSAL_STACK_SIZE];
	ShaderData scratch;
	// The bind has to come before the kernel call and the release after it, since both locals end
	// with this function.
	kernel_frame_bind(kg, traversal_stack, &scratch);
	kernel_path_trace(kg, buffer, rng_state, sample, x, y, offset, stride);
	kernel_frame_release(kg);
}

void KERNEL_CPU_ENTRY(convert_to_byte)(KernelGlobals* kg, uchar4* rgba, float* buffer, float sample_scale, int x,
                                       int y, int offset, int stride)
{
	kernel_film_convert_to_byte(kg, rgba, buffer, sample_scale, x, y, offset, stride);
}

void KERNEL_CPU_ENTRY(convert_to_half_float)(KernelGlobals* kg, uchar4* rgba, float* buffer, float sample_scale,
                                             int x, int y, int offset, int stride)
{
	kernel_film_convert_to_half_float(kg, rgba, buffer, sample_scale, x, y, offset, stride);
}

void KERNEL_CPU_ENTRY(shader)(KernelGlobals* kg, uint4* input, float4* output, float* output_luma, int type,
                              int filter, int i, int offset, int sample)
{
	int traversal_stack[KERNEL_TRAVERSAL_STACK_SIZE];
	ShaderData scratch;
	kernel_frame_bind(kg, traversal_stack, &scratch);
	kernel_shader_evaluate(kg, input, output, output_luma, type, filter, i, offset, sample);
	kernel_frame_release(kg);
}

}  // namespace zav
