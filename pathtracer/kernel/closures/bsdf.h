#pragma once

// Closure evaluation toward a direction: the scattering value (already
// multiplied by the incoming cosine) and the density with which the
// closure's own sampler would pick that direction, and BsdfEval, which
// gathers closure values by kind.

#include "kernel/kernel_globals.h"
#include "kernel/shading/shader_data.h"

namespace zav {

struct BsdfEval {
	int split_passes;
	float3 diffuse_part; /* everything, when split_passes is 0 */
	float3 glossy_part;
	float3 transmission_part;
	float3 transparent_part;
	float3 subsurface_part;
	float3 scatter_part;
};

void bsdf_eval_init(BsdfEval* eval, int split_passes, float3 value);
// Adds value (the closure's evaluation times its colour weight) under kind.
void bsdf_eval_accum(BsdfEval* eval, int kind, float3 value);
void bsdf_eval_mul(BsdfEval* eval, float3 factor);
void bsdf_eval_mul(BsdfEval* eval, float factor);

// The value of closure sc of sd toward omega_i. *pdf must be 0 on entry; it
// is written when the closure's evaluator yields a value (some also write 0
// on rejection). A zero pdf or value means no contribution.
float3 bsdf_eval(const KernelGlobals* kg, const ShaderData* sd, const ShaderClosure* sc, float3 omega_i, float* pdf);

// The lobes the sampler also uses to evaluate a sampled direction. I is the
// direction back toward the viewer.
float3 bsdf_microfacet_ggx_eval_reflect(const ShaderClosure* sc, float3 I, float3 omega_i, float* pdf);
float3 bsdf_microfacet_beckmann_eval_reflect(const ShaderClosure* sc, float3 I, float3 omega_i, float* pdf);
float3 bsdf_ashikhmin_shirley_eval_reflect(const ShaderClosure* sc, float3 I, float3 omega_i, float* pdf);
float3 bsdf_burley2012_diffuse_eval_reflect(const ShaderClosure* sc, float3 I, float3 omega_i, float* pdf);
float3 bsdf_dravo_spec_eval_reflect(const ShaderClosure* sc, float3 I, float3 omega_i, float* pdf);

// Bits of a sampled direction's label; 0 means no sample.
enum SampledLobe {
	LOBE_TRANSMIT = 0x1,
	LOBE_REFLECT = 0x2,
	LOBE_DIFFUSE = 0x4,
	LOBE_GLOSSY = 0x8,
	LOBE_SINGULAR = 0x10,
	LOBE_TRANSPARENT = 0x20,
	LOBE_VOLUME_SCATTER = 0x40,
};

// Density and value a singular lobe reports, so that value over density is 1.
#define BSDF_SINGULAR_PDF 1000000.0f

// Draws a direction from closure sc of sd with two uniform numbers in
// [0, 1): its value (f * cos), differentials and density. *pdf must be 0 on
// entry; the sample counts only when the label is nonzero and *pdf is not 0.
int bsdf_sample(const KernelGlobals* kg, const ShaderData* sd, const ShaderClosure* sc, float sample_u,
                float sample_v, float3* eval, float3* omega_i, differential3* domega_i, float* pdf);

// The visible-normal sampler of the GGX family (kinds 10, 13, 28).
int bsdf_microfacet_ggx_sample(const KernelGlobals* kg, const ShaderClosure* sc, float3 Ng, float3 I, float3 dI_dx,
                               float3 dI_dy, float sample_u, float sample_v, float3* eval, float3* omega_i,
                               float3* domega_i_dx, float3* domega_i_dy, float* pdf);

// Reflected and refracted directions at a boundary with index eta, with
// their differentials; returns the Fresnel reflectance (1 and a zero T
// beyond total internal reflection). inside_flag: I met the back of N.
float fresnel_dielectric(float eta, float3 N, float3 I, float3* R, float3* T, float3 dI_dx, float3 dI_dy,
                         float3* dR_dx, float3* dR_dy, float3* dT_dx, float3* dT_dy, bool* inside_flag);

// The rational approximations the Beckmann sampler uses.
float approx_erff(float x);
float approx_erfinvf(float x);

// Reflectance of a dielectric boundary with relative index eta at the
// cosine c0 of the incident angle (1 beyond total internal reflection).
float fresnel_dielectric_cos(float c0, float eta);

// The fast approximations the hair lobes use.
float fast_acosf(float x);
float fast_atanf(float x);
float fast_cosf(float x);
float fast_sinf(float x);

}  // namespace zav
