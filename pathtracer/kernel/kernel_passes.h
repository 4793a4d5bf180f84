#pragma once

// The light of one path, held apart by kind so the film's light passes can
// be written when the sample ends, the rules by which the integrators add
// to it, the final clamped sum, and the writes into the render buffer: the
// data passes during the path and the combined and light passes at its end.

#include "kernel/closures/bsdf.h"
#include "kernel/kernel_globals.h"
#include "kernel/kernel_pass_type.h"
#include "kernel/kernel_path_state.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// The single-sample data passes of this sample are written (path flag).
enum { PATH_SINGLE_PASS_DONE = 0x2000, PATH_SKIP_MIS = 0x800 };

struct PathRadiance {
	int use_light_pass;

	float3 emission;
	float3 background;
	float3 ao;

	float3 indirect;
	float3 direct_throughput;
	float3 direct_emission;

	float3 color_diffuse;
	float3 color_glossy;
	float3 color_transmission;
	float3 color_subsurface;
	float3 color_scatter;

	float3 direct_diffuse;
	float3 direct_glossy;
	float3 direct_transmission;
	float3 direct_subsurface;
	float3 direct_scatter;

	float3 indirect_diffuse;
	float3 indirect_glossy;
	float3 indirect_transmission;
	float3 indirect_subsurface;
	float3 indirect_scatter;

	float3 path_diffuse;
	float3 path_glossy;
	float3 path_transmission;
	float3 path_subsurface;
	float3 path_scatter;

	float4 shadow;
	float mist;
};

// With light passes every field starts at 0; without, only emission.
void path_radiance_init(PathRadiance* L, int use_light_pass);

// Surface, lamp and volume emission with throughput at bounce.
void path_radiance_accum_emission(PathRadiance* L, float3 throughput, float3 value, int bounce);
// Background light met by a ray that left the scene.
void path_radiance_accum_background(PathRadiance* L, float3 throughput, float3 value, int bounce);
// Direct light of one light sample: its evaluation by class and the shadow
// attenuation, with the path throughput already scaled by the weight of the
// sample; the weight (1 for a single sample) is given again for the shadow
// pass alone.
void path_radiance_accum_light(PathRadiance* L, float3 throughput, const BsdfEval* eval, float3 shadow,
                               float sample_weight, int bounce, bool is_lamp);
// Ambient occlusion: bsdf is the AO colour, alpha the hit's opacity.
void path_radiance_accum_ao(PathRadiance* L, float3 throughput, float3 alpha, float3 bsdf, float3 ao, int bounce);
// The throughput after a BSDF bounce with evaluation eval and pdf; at the
// first non-transparent bounce the per-class path throughputs are kept.
void path_radiance_bsdf_bounce(PathRadiance* L, float3* throughput, const BsdfEval* eval, float pdf, int bounce,
                               int label);

// Folds the light a branch gathered after its first bounce (direct_emission
// and indirect, by the branch's per-class throughputs) into the per-class
// direct and indirect light; then the branch's members can be cleared.
void path_radiance_sum_branch(PathRadiance* L);
void path_radiance_reset_branch(PathRadiance* L);

// Splits the gathered light by class and returns the sample's colour,
// clamped by the integrator's clamp settings; a sum that is not finite
// gives 0 and zeroes the per-class light.
float3 path_radiance_clamp_and_sum(const KernelGlobals* kg, PathRadiance* L);

// Sum of the colour weights of sd's closures whose kind passes accept.
float3 closure_weight_sum(const ShaderData* sd, bool (*accept)(int));

// The kinds the subsurface colour pass gathers: the BSSRDFs and the diffuse
// lobe that stands for them at an exit point.
inline bool closure_is_subsurface_pass(int k)
{
	return closure_is_bssrdf_bsdf(k) || closure_is_bssrdf(k);
}

// Opacity of a shading point: 1 minus its transparency, clamped per channel.
float3 shader_point_alpha(const ShaderData* sd);

// Distance of a point from the camera as the depth and mist passes see it.
float camera_distance(const KernelGlobals* kg, float3 P);

// The passes written at a camera ray's hit: data passes (once per sample),
// colour passes and mist (into L).
void kernel_write_data_passes(const KernelGlobals* kg, float* buffer, PathRadiance* L, const ShaderData* sd,
                              int sample, PathState* state, float3 throughput);

// The end of a sample: light passes (with light passes on) and the combined
// pass (L, alpha), stored at sample 0 and added at later samples.
void kernel_write_result(const KernelGlobals* kg, float* buffer, int sample, PathRadiance* L, float alpha);

// A pass value: stored at sample 0, added afterwards.
void kernel_write_pass_float(float* buffer, int sample, float value);
void kernel_write_pass_float3(float* buffer, int sample, float3 value);
void kernel_write_pass_float4(float* buffer, int sample, float4 value);

}  // namespace zav
