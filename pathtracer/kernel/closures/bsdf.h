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

// Reflectance of a dielectric boundary with relative index eta at the
// cosine c0 of the incident angle (1 beyond total internal reflection).
float fresnel_dielectric_cos(float c0, float eta);

// The fast approximations the hair lobes use.
float fast_acosf(float x);
float fast_atanf(float x);
float fast_cosf(float x);

}  // namespace zav
