#include "kernel/kernel_path_surface.h"

#include <cfloat>
#include <cmath>

#include "kernel/kernel_light.h"
#include "kernel/kernel_emission.h"
#include "kernel/kernel_random.h"
#include "kernel/kernel_volume.h"
#include "kernel/shading/shader_setup.h"
#include "kernel/svm/svm.h"

namespace zav {

namespace {

const float3 ZERO3 = make_float3(0.0f, 0.0f, 0.0f);
const float INV_4PI = 0.07957747f;
const float PI = 3.14159265f;

float power_heuristic(float a, float b)
{
	return (a * a) / (a * a + b * b);
}

bool is_zero(const float3& v)
{
	return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

// Whether the vertex a bounce left drew no samples of this lamp: with every
// light sampled on its own (branched integrator), a lamp of 0 samples is
// skipped there. Its light then comes through bounce hits alone, whose
// weight must be 1. The first vertex of a path draws by the direct switch,
// the later ones by the indirect switch.
bool all_lights_sampled_before(const KernelGlobals* kg, const PathState* state)
{
	const IntegratorConstants& in = kernel_data(kg).integrator;
	return (state->bounce <= 1 ? in.sample_all_lights_direct : in.sample_all_lights_indirect) != 0;
}

bool lamp_not_sampled_before(const KernelGlobals* kg, const PathState* state, int lamp)
{
	if (!all_lights_sampled_before(kg, state)) return false;
	return __float_as_int(kg->light_data[(size_t)lamp * LIGHT_RECORD_SIZE + 3].x) <= 0;
}

// The same for the emitting triangles, drawn by the mesh-light count.
bool meshes_not_sampled_before(const KernelGlobals* kg, const PathState* state)
{
	return all_lights_sampled_before(kg, state) && kernel_data(kg).integrator.mesh_light_samples <= 0;
}

// The same for the background: its lamp record is the background light's.
bool background_not_sampled_before(const KernelGlobals* kg, const PathState* state)
{
	const int lamps = kernel_data(kg).integrator.num_all_lights;
	for (int i = 0; i < lamps; i++) {
		if (__float_as_int(kg->light_data[(size_t)i * LIGHT_RECORD_SIZE].x) != LIGHT_TYPE_BACKGROUND) continue;
		return lamp_not_sampled_before(kg, state, i);
	}
	return false;
}

// Whether the ray left a vertex past the background light's own bounce
// limit (the ray left the vertex of one bounce fewer than the path's count);
// false when the background is no light.
bool background_past_its_limit(const KernelGlobals* kg, const PathState* state)
{
	const int lamps = kernel_data(kg).integrator.num_all_lights;
	for (int i = 0; i < lamps; i++) {
		const size_t base = (size_t)i * LIGHT_RECORD_SIZE;
		if (__float_as_int(kg->light_data[base].x) != LIGHT_TYPE_BACKGROUND) continue;
		return __float_as_int(kg->light_data[base + 4].x) < state->bounce - 1;
	}
	return false;
}

// Whether a lamp or background shader word excludes rays of these flags.
bool excluded_by(uint word, int flags, bool with_camera)
{
	if (!(word & SHADERWORD_SKIP_ANY)) return false;
	if ((word & SHADERWORD_SKIP_DIFFUSE) && (flags & PATH_DIFFUSE)) return true;
	if ((word & SHADERWORD_SKIP_GLOSSY) && (flags & PATH_GLOSSY) && (flags & PATH_REFLECT)) return true;
	if ((word & SHADERWORD_SKIP_TRANSMIT) && (flags & PATH_TRANSMIT)) return true;
	if (with_camera && (word & 0x1000000u) && (flags & PATH_CAMERA)) return true;
	if ((word & SHADERWORD_SKIP_SCATTER) && (flags & PATH_VOLUME_SCATTER)) return true;
	return false;
}

void eval_accum_by_kind(BsdfEval* eval, int kind, float3 value)
{
	if (!eval->split_passes) {
		eval->diffuse_part += value;
		return;
	}
	if (kind == KIND_TRANSPARENT) eval->transparent_part += value;
	else if (kind >= 2 && kind <= 7) eval->diffuse_part += value;
	else if (kind >= 8 && kind <= 23) eval->glossy_part += value;
	else if (kind >= 24 && kind <= 33) eval->transmission_part += value;
	else if (kind == KIND_SUBSURFACE_DIFFUSE) eval->subsurface_part += value;
	else if (kind == KIND_VOLUME_SCATTER) eval->scatter_part += value;
}

bool eval_is_zero(const BsdfEval* e)
{
	if (!e->split_passes) return is_zero(e->diffuse_part);
	return is_zero(e->diffuse_part) && is_zero(e->glossy_part) && is_zero(e->transmission_part) &&
	       is_zero(e->transparent_part) && is_zero(e->subsurface_part) && is_zero(e->scatter_part);
}

bool is_phase(int kind)
{
	return kind == KIND_VOLUME_SCATTER;
}

// The closure to sample: with several closures, the first of the accepted
// kinds at which the running sum of pick weights reaches the pick number
// times their total; -1 when none does.
int pick_closure(const ShaderData* sd, bool (*accept)(int))
{
	if (sd->closure_count < 2) return sd->closure_count == 1 ? 0 : -1;
	float sum = 0.0f;
	for (int i = 0; i < sd->closure_count; i++) {
		if (accept(sd->closures[i].closure_type)) sum += sd->closures[i].pick_weight;
	}
	const float r = sum * sd->closure_pick_rand;
	float running = 0.0f;
	for (int i = 0; i < sd->closure_count; i++) {
		if (!accept(sd->closures[i].closure_type)) continue;
		running += sd->closures[i].pick_weight;
		if (r <= running) return i;
	}
	return -1;
}

}  // namespace

uint path_ray_visibility(int flags)
{
	uint v = (uint)flags & ((flags & PATH_TRANSMIT) ? 0x7e7u : 0x7ffu);
	if (flags & PATH_VOLUME_SCATTER) v |= PATH_DIFFUSE;
	return v;
}

void path_state_advance(const KernelGlobals* kg, PathState* state, int label)
{
	if (label & LOBE_TRANSPARENT) {
		state->flag |= PATH_TRANSPARENT;
		state->transparent_bounce++;
		if (!kernel_data(kg).integrator.transparent_shadows) state->flag |= PATH_SKIP_MIS;
		return;
	}
	state->bounce++;
	if (label & LOBE_VOLUME_SCATTER) {
		state->flag &= ~0xc7f;
		state->flag |= PATH_VOLUME_SCATTER;
		state->volume_bounce++;
	}
	else {
		state->flag &= ~0x447;
		if (label & LOBE_REFLECT) {
			state->flag |= PATH_REFLECT;
			if (label & LOBE_DIFFUSE) state->diffuse_bounce++;
			else state->glossy_bounce++;
		}
		else {
			state->flag |= PATH_TRANSMIT;
			state->transmission_bounce++;
		}
		if (label & LOBE_DIFFUSE) {
			state->flag &= ~0x1838;
			state->flag |= 0x1008;
		}
		else if (label & LOBE_GLOSSY) {
			state->flag &= ~0x838;
			state->flag |= PATH_GLOSSY;
		}
		else {
			state->flag &= ~0x838;
			state->flag |= 0x830;
		}
	}
	state->rng_offset += PRNG_BOUNCE_NUM;
}

float3 indirect_background(const KernelGlobals* kg, ShaderData* ep, PathState* state, const Ray* ray)
{
	const uint word = (uint)kernel_data(kg).background.surface_shader;
	if (excluded_by(word, state->flag, true)) return ZERO3;
	/* Past its bounce limit the background lights nothing, as a lamp does:
	 * light sampling at the vertex the ray left never drew it, and its light
	 * would come weighed against samples that were never drawn. */
	if (background_past_its_limit(kg, state)) return ZERO3;

	setup_background_point(kg, ep, ray->D, ray->dD, ray->time, ray);
	state->bounce++;
	ep->closure_count = 0;
	ep->closure_pick_rand = 0.0f;
	svm_eval_nodes(kg, ep, state, SHADER_SURFACE, state->flag);
	state->bounce--;

	float3 L = ZERO3;
	for (int i = 0; i < ep->closure_count; i++) {
		if (ep->closures[i].closure_type == KIND_BACKGROUND) L += ep->closures[i].colour_weight;
	}
	/* A sky of no finite number (a strength of NaN or infinity) gives
	 * nothing, as its light samples do: the sample would become no number,
	 * and the film would drop it with the lamps' light it carries. */
	if (!std::isfinite(L.x) || !std::isfinite(L.y) || !std::isfinite(L.z)) return ZERO3;

	const IntegratorConstants& in = kernel_data(kg).integrator;
	if (in.pdf_background_res == 0 || (state->flag & PATH_SKIP_MIS)) return L;
	if (background_not_sampled_before(kg, state)) return L;

	/* Light pdf of this direction under background light sampling. */
	float m = in.portal_pdf;
	float portal = 0.0f;
	float light_pdf;
	bool use_map = true;
	if (m > 0.0f) {
		bool possible = false;
		portal = background_portal_pdf(kg, ray->P, ray->D, -1, &possible) * m;
		if (!possible) {
			if (m == 1.0f) {
				use_map = false;
			}
			else {
				m = 0.0f;
			}
		}
	}
	if (use_map) {
		const float map = m < 1.0f ? background_map_density(kg, ray->D) * (1.0f - m) : 0.0f;
		light_pdf = (portal + map) * in.pdf_lights;
	}
	else {
		light_pdf = in.pdf_lights * INV_4PI;
	}
	return L * power_heuristic(state->ray_pdf, light_pdf);
}

bool indirect_lamp_emission(const KernelGlobals* kg, ShaderData* ep, PathState* state, const Ray* ray,
                            float3* emission, float found_before)
{
	/* Whether a lamp at hit distance h lies on this stretch of the way. */
	auto on_stretch = [ray, found_before](float h) {
		return h >= 0.0f && h <= ray->t && (found_before <= 0.0f || h > found_before);
	};
	*emission = ZERO3;
	const int num_lamps = kernel_data(kg).integrator.num_all_lights;
	bool found = false;
	for (int i = 0; i < num_lamps; i++) {
		const size_t base = (size_t)i * LIGHT_RECORD_SIZE;
		const float4 r0 = kg->light_data[base + 0];
		const float4 r1 = kg->light_data[base + 1];
		const float4 r2 = kg->light_data[base + 2];
		const float4 r3 = kg->light_data[base + 3];
		LightSample ls;
		ls.light_type = __float_as_int(r0.x);
		ls.shader_word = __float_as_int(r1.x);
		ls.object_index = ls.prim_index = -1;
		ls.lamp_index = i;
		ls.u = ls.v = 0.0f;
		if (!((uint)ls.shader_word & SHADERWORD_MIS)) continue;
		/* The ray left the vertex of one bounce fewer, where light sampling
		 * drew this lamp only within its own bounce limit. Past the limit
		 * the lamp lights nothing along the ray either: its light would come
		 * weighed against samples that were never drawn. */
		if (__float_as_int(kg->light_data[base + 4].x) < state->bounce - 1) continue;

		const float3 P = ray->P, D = ray->D;
		if (ls.light_type == LIGHT_TYPE_DISTANT) {
			if (ray->t != FLT_MAX) continue;
			if (r1.y == 0.0f) continue;
			const float3 dir = make_float3(r0.y, r0.z, r0.w);
			const float cos_theta = -dot(dir, D);
			if (cos_theta < r1.z) continue;
			ls.position = -D;
			ls.normal = -D;
			ls.direction = D;
			ls.distance = FLT_MAX;
			ls.pdf = r1.w / (cos_theta * cos_theta * cos_theta);
			ls.eval_scale = ls.pdf;
		}
		else if (ls.light_type == LIGHT_TYPE_POINT || ls.light_type == LIGHT_TYPE_SPOT) {
			const float radius = r1.y;
			if (radius == 0.0f) continue;
			const float3 lightP = make_float3(r0.y, r0.z, r0.w);
			const float3 to_origin = P - lightP;
			const float dist = len(to_origin);
			const float3 n = to_origin / dist;
			const float d = dot(D, n);
			if (d == 0.0f) continue;
			const float h = -dist / d;
			/* A lamp at no finite position has no hit distance (NaN): no hit. */
			if (!on_stretch(h)) continue;
			const float3 H = P + h * D;
			const float3 off = H - lightP;
			if (dot(off, off) > radius * radius) continue;
			ls.position = H;
			ls.normal = -D;
			ls.direction = D;
			ls.distance = h;
			ls.pdf = r1.z;
			ls.eval_scale = r1.z * INV_4PI;
			if (ls.light_type == LIGHT_TYPE_SPOT) {
				ls.eval_scale *= spot_falloff(make_float3(r2.y, r2.z, r2.w), r1.w, r2.x, -D);
				if (ls.eval_scale == 0.0f) continue;
			}
			else {
				const float3 c = -D;
				const float cl = len(c);
				if (cl > 0.0f) {
					ls.u = (c.x == 0.0f && c.y == 0.0f) ? 0.0f : 0.5f - atan2f(c.x, c.y) / (2.0f * PI);
					ls.v = 1.0f - acosf(fminf(fmaxf(c.z / cl, -1.0f), 1.0f)) / PI;
				}
			}
			if (ls.distance != FLT_MAX) {
				const float dd = dot(D, D);
				ls.pdf = dd > 0.0f ? ls.pdf * (h * h) / dd : 0.0f;
			}
		}
		else if (ls.light_type == LIGHT_TYPE_AREA) {
			const float inv_area = r2.x;
			if (inv_area == 0.0f) continue;
			const float3 centre = make_float3(r0.y, r0.z, r0.w);
			const float3 axisu = make_float3(r1.y, r1.z, r1.w);
			const float3 axisv = make_float3(r2.y, r2.z, r2.w);
			const float3 normal = make_float3(r3.y, r3.z, r3.w);
			const float dn = dot(D, normal);
			if (dn >= 0.0f || !std::isfinite(dn)) continue; /* from behind, or facing no finite direction */
			const float h = (dot(normal, centre) - dot(normal, P)) / dn;
			if (!on_stretch(h)) continue;
			const float3 H = P + h * D;
			const float u = dot(H - centre, axisu) / dot(axisu, axisu) + 0.5f;
			if (u < 0.0f || u > 1.0f) continue;
			const float v = dot(H - centre, axisv) / dot(axisv, axisv) + 0.5f;
			if (v < 0.0f || v > 1.0f) continue;
			float3 c = centre;
			ls.position = H;
			ls.normal = normal;
			ls.direction = D;
			ls.distance = h;
			ls.u = u;
			ls.v = v;
			ls.pdf = area_light_sample(P, &c, axisu, axisv, 0.0f, 0.0f, false);
			ls.eval_scale = 0.25f * inv_area;
		}
		else {
			continue;
		}

		if (excluded_by((uint)ls.shader_word, state->flag, false)) continue;

		float3 L = direct_emissive_eval(kg, ep, &ls, state, -D, ray->dD, ls.distance, ray->time);
		if (!volume_stack_is_empty(state->volume_stack)) {
			Ray segment = *ray;
			segment.t = ls.distance;
			float3 transmittance = make_float3(1.0f, 1.0f, 1.0f);
			kernel_volume_shadow(kg, ep, state, &segment, &transmittance);
			L = L * transmittance;
		}
		if (!(state->flag & PATH_SKIP_MIS) && !lamp_not_sampled_before(kg, state, i))
			L = L * power_heuristic(state->ray_pdf, ls.pdf);
		/* A lamp turned by no finite number (a sun's direction NaN) gives
		 * nothing here either: its light would make the sample no number,
		 * and the film would drop the other lights' share with it. */
		if (!std::isfinite(L.x) || !std::isfinite(L.y) || !std::isfinite(L.z)) continue;
		*emission += L;
		found = true;
	}
	return found;
}

void path_glossy_filter(const KernelGlobals* kg, ShaderData* sd, const PathState* state)
{
	const float filter = kernel_data(kg).integrator.inv_filter_glossy;
	if (filter == FLT_MAX) return;
	const float b = filter * state->min_ray_pdf;
	if (b >= 1.0f || sd->closure_count == 0) return;
	const float r = sqrtf(1.0f - b) * 0.5f;
	for (int i = 0; i < sd->closure_count; i++) {
		ShaderClosure& sc = sd->closures[i];
		const int k = sc.closure_type;
		if ((k >= 10 && k <= 15) || k == 21 || k == 27 || k == 28) {
			sc.param0 = fmaxf(r, sc.param0);
			sc.param1 = fmaxf(r, sc.param1);
		}
		else if (k == 22) {
			sc.param0 = fmaxf(r, sc.param0);
		}
	}
}

float3 path_surface_emission(const KernelGlobals* kg, const ShaderData* sd, const PathState* state,
                             float hit_distance)
{
	const float cos_view = dot(sd->geometric_normal, sd->view_dir);
	float3 E = ZERO3;
	for (int i = 0; i < sd->closure_count; i++) {
		if (sd->closures[i].closure_type == KIND_EMISSION && cos_view != 0.0f) E += sd->closures[i].colour_weight;
	}
	/* Only still triangles are in the light distribution (a mesh whose
	 * vertices move is left out of it), so only their light was also drawn
	 * by light sampling and is shared with it. A moving glowing mesh gives
	 * all of its light through the rays that meet it. */
	if ((sd->flags & POINT_USE_MIS) && !(state->flag & PATH_SKIP_MIS) && (sd->prim_kind & PRIM_TRIANGLE) &&
	    !meshes_not_sampled_before(kg, state)) {
		const float light_pdf = cos_view != 0.0f ? hit_distance * hit_distance *
		                                               kernel_data(kg).integrator.pdf_triangles / fabsf(cos_view)
		                                         : 0.0f;
		E = E * power_heuristic(state->ray_pdf, light_pdf);
	}
	/* A glow of no finite number (a strength of NaN or infinity) gives
	 * nothing, as its light samples do: the sample would become no number,
	 * and the film would drop it with all the other light it carries. */
	if (!std::isfinite(E.x) || !std::isfinite(E.y) || !std::isfinite(E.z)) return ZERO3;
	return E;
}

bool path_continue(const KernelGlobals* kg, uint* rng, PathState* state, float3* throughput, float sample_count)
{
	const IntegratorConstants& in = kernel_data(kg).integrator;
	/* A path that carries nothing more ends, whatever least number of
	 * bounces is asked: all it could add is 0. In a closed scene with a
	 * huge least number its throughput falls to 0 and it would go on
	 * bouncing to the largest number, a render that never ends. */
	if (throughput->x == 0.0f && throughput->y == 0.0f && throughput->z == 0.0f) return false;
	if (state->flag & PATH_TRANSPARENT) {
		if (state->transparent_bounce >= in.transparent_max_bounce) return false;
		if (state->transparent_bounce <= in.transparent_min_bounce) return true;
	}
	else {
		if (state->bounce >= in.max_bounce || state->diffuse_bounce >= in.max_diffuse_bounce ||
		    state->glossy_bounce >= in.max_glossy_bounce || state->volume_bounce >= in.max_volume_bounce ||
		    state->transmission_bounce >= in.max_transmission_bounce)
			return false;
		if (state->bounce <= in.min_bounce) return true;
	}
	const float s = (throughput->x + throughput->y + throughput->z) * sample_count;
	/* A survival probability above 1 would scale the path down. */
	const float p = fminf(s * 0.33333334f, 1.0f);
	if (!(p > 0.0f)) return false;
	if (p == 1.0f) return true;
	const float u = path_rng_1D_decision(kg, rng, state->sample, state->num_samples, state->rng_offset,
	                                     state->transparent_bounce, PRNG_TERMINATE);
	if (u >= p) return false;
	*throughput = *throughput * (1.0f / p);
	return true;
}

bool kernel_path_surface_bounce(const KernelGlobals* kg, uint* rng, ShaderData* sd, float3* throughput,
                                PathState* state, PathRadiance* L, Ray* ray)
{
	float u, v;
	path_rng_2D(kg, rng, state->sample, state->num_samples, state->rng_offset + PRNG_BSDF_U, &u, &v);

	const int picked = pick_closure(sd, closure_is_bsdf);
	if (picked < 0) return false;

	const ShaderClosure* sc = &sd->closures[picked];
	float3 value, omega;
	differential3 domega;
	float pdf = 0.0f;
	const int label = bsdf_sample(kg, sd, sc, u, v, &value, &omega, &domega, &pdf);
	if (pdf == 0.0f) return false;

	BsdfEval eval;
	bsdf_eval_init(&eval, L->use_light_pass, ZERO3);
	eval_accum_by_kind(&eval, sc->closure_type, value * sc->colour_weight);

	if (sd->closure_count > 1) {
		float pdf_sum = pdf * sc->pick_weight;
		float weight_sum = sc->pick_weight;
		for (int i = 0; i < sd->closure_count; i++) {
			const ShaderClosure* other = &sd->closures[i];
			if (i == picked || !closure_is_bsdf(other->closure_type)) continue;
			float p = 0.0f;
			const float3 e = bsdf_eval(kg, sd, other, omega, &p);
			if (p != 0.0f) {
				/* Only the picked closure fills the transparent part. */
				if (other->closure_type != KIND_TRANSPARENT || !eval.split_passes)
					eval_accum_by_kind(&eval, other->closure_type, e * other->colour_weight);
				pdf_sum += p * other->pick_weight;
			}
			weight_sum += other->pick_weight;
		}
		pdf = weight_sum > 0.0f ? pdf_sum / weight_sum : 0.0f;
	}
	if (pdf == 0.0f || eval_is_zero(&eval)) return false;

	path_radiance_bsdf_bounce(L, throughput, &eval, pdf, state->bounce, label);

	if (!(label & LOBE_TRANSPARENT)) {
		state->ray_pdf = pdf;
		state->ray_t = 0.0f;
		state->min_ray_pdf = fminf(pdf, state->min_ray_pdf);
	}
	path_state_advance(kg, state, label);

	ray->P = bounce_ray_origin(sd, label);
	ray->D = omega * (1.0f / sqrtf(dot(omega, omega)));
	ray->t = state->bounce == 0 ? ray->t - sd->hit_distance : FLT_MAX;
	ray->dP = sd->position_dif;
	ray->dD = domega;

	if (label & LOBE_TRANSMIT) volume_stack_cross_boundary(kg, sd, state->volume_stack);
	return true;
}

bool kernel_path_volume_bounce(const KernelGlobals* kg, uint* rng, ShaderData* sd, float3* throughput,
                               PathState* state, PathRadiance* L, Ray* ray)
{
	float u, v;
	path_rng_2D(kg, rng, state->sample, state->num_samples, state->rng_offset + PRNG_PHASE_U, &u, &v);

	const int picked = pick_closure(sd, is_phase);
	if (picked < 0) return false;
	const ShaderClosure* sc = &sd->closures[picked];
	if (sc->closure_type != KIND_VOLUME_SCATTER) return false;

	float3 value, omega;
	differential3 domega;
	float pdf = 0.0f;
	bsdf_sample(kg, sd, sc, u, v, &value, &omega, &domega, &pdf);
	if (pdf == 0.0f) return false;

	BsdfEval eval;
	bsdf_eval_init(&eval, L->use_light_pass, ZERO3);
	eval_accum_by_kind(&eval, KIND_VOLUME_SCATTER, make_float3(pdf, pdf, pdf));
	path_radiance_bsdf_bounce(L, throughput, &eval, pdf, state->bounce, LOBE_VOLUME_SCATTER);

	state->ray_pdf = pdf;
	state->ray_t = 0.0f;
	state->min_ray_pdf = fminf(pdf, state->min_ray_pdf);
	path_state_advance(kg, state, LOBE_VOLUME_SCATTER);

	ray->P = sd->position;
	ray->D = omega;
	ray->t = FLT_MAX;
	ray->dP = sd->position_dif;
	ray->dD.dx = ray->dD.dy = ZERO3;
	return true;
}

void kernel_path_volume_only_pass(const KernelGlobals* kg, ShaderData* sd, PathState* state, Ray* ray)
{
	path_state_advance(kg, state, LOBE_TRANSPARENT);
	ray->t = state->bounce == 0 ? ray->t - sd->hit_distance : FLT_MAX;
	ray->P = offset_ray_origin_through(sd->position, -sd->geometric_normal);
	ray->dP = sd->position_dif;
	volume_stack_cross_boundary(kg, sd, state->volume_stack);
}

}  // namespace zav
