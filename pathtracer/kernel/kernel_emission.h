#pragma once

// Direct emission: one light sample turned into a contribution for a
// shading point (the light's emission, the point's closures toward it, the
// multiple importance weight, the sample's density) and the shadow ray that
// decides whether the light is visible.

#include "kernel/closures/bsdf.h"
#include "kernel/kernel_globals.h"
#include "kernel/kernel_light.h"
#include "kernel/kernel_path_state.h"
#include "kernel/kernel_ray.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// The light's emitted colour toward I (unit, from the light toward the
// viewer) at the sample, times its eval_scale, evaluated on emission_point.
// Overwrites ls->normal for lights other than the background.
float3 direct_emissive_eval(const KernelGlobals* kg, ShaderData* emission_point, LightSample* ls, PathState* state,
                            float3 I, differential3 dI, float t, float time);

// True when the light of ls contributes to sd: eval then holds the
// contribution per part (divided by the sample's pdf), ray the shadow ray
// (length 0: no shadow test wanted; its time is the caller's) and lamp_hit
// whether the light is a lamp other than the background.
bool direct_emission(const KernelGlobals* kg, ShaderData* sd, ShaderData* emission_point, LightSample* ls,
                     PathState* state, Ray* ray, BsdfEval* eval, bool* lamp_hit);

}  // namespace zav
