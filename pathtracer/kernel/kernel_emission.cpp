#include "kernel/kernel_emission.h"

#include <cfloat>
#include <cmath>

#include "kernel/shading/shader_setup.h"
#include "kernel/svm/svm.h"

namespace zav {

namespace {

const float INV_4PI = 0.07957747f;

float3 sum_of_kind(const ShaderData* sd, int kind)
{
	float3 sum = make_float3(0, 0, 0);
	for (int i = 0; i < sd->closure_count; i++) {
		if (sd->closures[i].closure_type == kind) sum = sum + sd->closures[i].colour_weight;
	}
	return sum;
}

void run_emission_program(const KernelGlobals* kg, ShaderData* ep, PathState* state)
{
	state->bounce++;
	ep->closure_count = 0;
	ep->closure_pick_rand = 0.0f;
	svm_eval_nodes(kg, ep, state, SHADER_SURFACE, 0);
	state->bounce--;
}

bool is_zero(const float3& v)
{
	return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

float mis_weight(float a, float b)
{
	return (a * a) / (a * a + b * b);
}

}  // namespace

float3 direct_emissive_eval(const KernelGlobals* kg, ShaderData* ep, LightSample* ls, PathState* state, float3 I,
                            differential3 dI, float t, float time)
{
	float3 L;
	if (ls->light_type == LIGHT_TYPE_BACKGROUND) {
		setup_background_point(kg, ep, ls->direction, dI, time, nullptr);
		run_emission_program(kg, ep, state);
		L = sum_of_kind(ep, KIND_BACKGROUND);
	}
	else {
		shader_setup_from_sample(kg, ep, ls->position, ls->normal, I, ls->shader_word, ls->object_index,
		                         ls->prim_index, ls->u, ls->v, t, time);
		ls->normal = ep->geometric_normal;
		run_emission_program(kg, ep, state);
		L = make_float3(0, 0, 0);
		if (ep->flags & POINT_EMISSION) {
			/* Seen exactly edge-on, a surface emits nothing. */
			if (dot(ep->geometric_normal, ep->view_dir) != 0.0f) L = sum_of_kind(ep, KIND_EMISSION);
		}
	}
	L = L * ls->eval_scale;
	/* A light whose emission is no finite number (a strength of NaN or
	 * infinity) lights nothing: its light would make the whole sample no
	 * number, and the film would drop it with every other light's share. */
	if (!std::isfinite(L.x) || !std::isfinite(L.y) || !std::isfinite(L.z)) return make_float3(0, 0, 0);
	return L;
}

bool direct_emission(const KernelGlobals* kg, ShaderData* sd, ShaderData* emission_point, LightSample* ls,
                     PathState* state, Ray* ray, BsdfEval* eval, bool* lamp_hit)
{
	if (!(ls->pdf != 0.0f) || ls->pdf != ls->pdf) return false;
	differential3 dI;
	dI.dx = dI.dy = make_float3(0, 0, 0);
	float3 L = direct_emissive_eval(kg, emission_point, ls, state, -ls->direction, dI, ls->distance, sd->time);
	if (is_zero(L)) return false;

	const int split = kernel_data(kg).film.use_light_pass;
	bsdf_eval_init(eval, split, make_float3(0, 0, 0));
	const bool mis = ((uint)ls->shader_word & SHADERWORD_MIS) != 0;
	const float pl = ls->pdf;
	const float3 omega = ls->direction;

	if (sd->prim_index != -1) {
		/* The weight must answer the way the same point samples its
		 * bounces: the branched integrator's own surfaces (the camera's and
		 * the subsurface exits', at bounce 0) sample every closure on its
		 * own, the paths it continues pick one closure from them all. */
		if (kernel_data(kg).integrator.branched && state->bounce == 0) {
			for (int i = 0; i < sd->closure_count; i++) {
				const ShaderClosure* sc = &sd->closures[i];
				if (!closure_is_bsdf(sc->closure_type)) continue;
				float pb = 0.0f;
				const float3 f = bsdf_eval(kg, sd, sc, omega, &pb);
				if (pb == 0.0f) continue;
				const float w = mis ? mis_weight(pl, pb) : 1.0f;
				bsdf_eval_accum(eval, sc->closure_type, f * w * sc->colour_weight);
			}
		}
		else {
			float sum_pdf = 0.0f, sum_pick = 0.0f;
			for (int i = 0; i < sd->closure_count; i++) {
				const ShaderClosure* sc = &sd->closures[i];
				if (!closure_is_bsdf(sc->closure_type)) continue;
				float pb = 0.0f;
				const float3 f = bsdf_eval(kg, sd, sc, omega, &pb);
				if (pb != 0.0f) {
					bsdf_eval_accum(eval, sc->closure_type, f * sc->colour_weight);
					sum_pdf += sc->pick_weight * pb;
				}
				sum_pick += sc->pick_weight;
			}
			const float pb_total = sum_pick > 0.0f ? sum_pdf / sum_pick : 0.0f;
			if (mis) bsdf_eval_mul(eval, mis_weight(pl, pb_total));
		}
	}
	else {
		/* The path's throughput already carries the point's whole scattering
		 * coefficient, so the phase is the mean of the scatter closures'
		 * phases weighted by their shares of it, per channel: two
		 * overlapping media (or two scatter nodes of one shader) with
		 * different anisotropies light the point as one medium does, not
		 * once per closure. */
		float sum_pdf = 0.0f, sum_pick = 0.0f;
		float3 phase = make_float3(0, 0, 0), share = make_float3(0, 0, 0);
		for (int i = 0; i < sd->closure_count; i++) {
			const ShaderClosure* sc = &sd->closures[i];
			if (sc->closure_type != KIND_VOLUME_SCATTER) continue;
			const float g = sc->param0;
			float ph;
			if (fabsf(g) < 0.001f) ph = INV_4PI;
			else {
				const float d = 1.0f + g * g + 2.0f * g * dot(sd->view_dir, omega);
				ph = (1.0f - g * g) / (d * sqrtf(d)) * INV_4PI;
			}
			phase += sc->colour_weight * ph;
			share += sc->colour_weight;
			if (ph != 0.0f) sum_pdf += sc->pick_weight * ph;
			sum_pick += sc->pick_weight;
		}
		const float pb_total = sum_pick > 0.0f ? sum_pdf / sum_pick : 0.0f;
		/* A channel without scattering takes the mean by pick weight; the
		 * throughput is zero there anyway. */
		const float3 ph = make_float3(share.x != 0.0f ? phase.x / share.x : pb_total,
		                              share.y != 0.0f ? phase.y / share.y : pb_total,
		                              share.z != 0.0f ? phase.z / share.z : pb_total);
		if (!is_zero(ph)) bsdf_eval_accum(eval, KIND_VOLUME_SCATTER, ph);
		if (mis) L = L * mis_weight(pl, pb_total);
	}

	bsdf_eval_mul(eval, L / pl);

	const uint word = (uint)ls->shader_word;
	if (word & SHADERWORD_SKIP_ANY) {
		const float3 zero = make_float3(0, 0, 0);
		if (word & SHADERWORD_SKIP_DIFFUSE) eval->diffuse_part = zero;
		if (word & SHADERWORD_SKIP_GLOSSY) eval->glossy_part = zero;
		if (word & SHADERWORD_SKIP_TRANSMIT) eval->transmission_part = zero;
		if (word & SHADERWORD_SKIP_SCATTER) eval->scatter_part = zero;
	}

	if (!split) {
		if (is_zero(eval->diffuse_part)) return false;
	}
	else if (is_zero(eval->diffuse_part) && is_zero(eval->glossy_part) && is_zero(eval->transmission_part) &&
	         is_zero(eval->transparent_part) && is_zero(eval->subsurface_part) && is_zero(eval->scatter_part)) {
		return false;
	}

	if (word & SHADERWORD_SHADOW_CASTER) {
		float3 n = sd->geometric_normal;
		if (dot(n, ls->direction) < 0.0f) n = -n;
		ray->P = offset_ray_origin(sd->position, n);
		if (ls->distance == FLT_MAX) {
			ray->D = ls->direction;
			ray->t = ls->distance;
		}
		else {
			const float3 target = offset_ray_origin(ls->position, ls->normal);
			const float3 d = target - ray->P;
			ray->t = len(d);
			ray->D = d / ray->t;
		}
		ray->dP = sd->position_dif;
		ray->dD.dx = ray->dD.dy = make_float3(0, 0, 0);
	}
	else {
		ray->t = 0.0f;
	}

	*lamp_hit = ls->prim_index == -1 && ls->light_type != LIGHT_TYPE_BACKGROUND;
	return true;
}

}  // namespace zav
