#include "kernel/kernel_subsurface.h"

#include <cmath>

#include "kernel/closures/bssrdf.h"
#include "kernel/kernel_triangle.h"
#include "kernel/shading/shader_setup.h"
#include "kernel/svm/svm.h"

namespace zav {

namespace {

const float3 ZERO3 = make_float3(0.0f, 0.0f, 0.0f);
const float TWO_PI = 6.2831855f;

// Probe axis and disk vectors chosen by the pick value a: the normal half
// the time, each tangent a quarter. axes[0..2] are (N, T, B), whose pick
// probabilities are (0.5, 0.25, 0.25); returns the chosen axis' index and
// the disk vectors' indices.
int probe_axis(float a, int* first, int* second)
{
	if (a < 0.5f) {
		*first = 1;
		*second = 2;
		return 0;
	}
	if (a < 0.75f) {
		*first = 0;
		*second = 2;
		return 1;
	}
	*first = 1;
	*second = 0;
	return 2;
}

const float AXIS_PROBABILITY[3] = {0.5f, 0.25f, 0.25f};

// Power-heuristic weight of the chosen axis among the three for an exit
// with normal Ng, divided by the chosen axis' density; 0 when the chosen
// axis runs along the exit's surface.
float axis_weight(const float3 axes[3], int chosen, const float3& Ng)
{
	float p[3], sum = 0.0f;
	for (int i = 0; i < 3; i++) {
		p[i] = AXIS_PROBABILITY[i] * fabsf(dot(axes[i], Ng));
		sum += p[i] * p[i];
	}
	return (p[chosen] > 0.0f && sum > 0.0f) ? p[chosen] / sum : 0.0f;
}

Ray probe_ray_through_disk(const ShaderData* sd, const float3 axes[3], int axis, int first, int second, float phi,
                           float r, float h)
{
	Ray ray;
	ray.P = sd->position + axes[first] * (r * cosf(phi)) + axes[second] * (r * sinf(phi)) + axes[axis] * h;
	ray.D = -axes[axis];
	ray.t = 2.0f * h;
	ray.time = sd->time;
	ray.dP = sd->position_dif;
	ray.dD.dx = ray.dD.dy = ZERO3;
	return ray;
}

uint shader_group_word(const KernelGlobals* kg, int shader_word)
{
	return kg->shader_flag[(size_t)((uint)shader_word & SHADERWORD_INDEX_MASK) * 2 + 1];
}

bool prim_is_triangle(int prim_kind)
{
	const int kind = prim_kind & PRIM_KIND_MASK;
	return kind == PRIM_TRIANGLE || kind == PRIM_MOTION_TRIANGLE;
}

// Where the probe found a hit's triangle: in the space of the hit's own
// object, which need not be the entry's (the probe crosses every surface of
// the shader's group, other instances of the same mesh among them), or in
// world space for a mesh whose transform is baked into its data (its record
// keeps the transform, which must not be applied again).
struct HitSpace {
	bool object_space;
	Transform object_to_world, world_to_object;
};

HitSpace hit_space(const KernelGlobals* kg, const ShaderData* sd, int object)
{
	HitSpace space;
	const uint flags = object >= 0 ? kg->object_flag[(size_t)object] : 0u;
	space.object_space = object >= 0 && !(flags & POINT_TRANSFORM_APPLIED);
	if (object == sd->object_index) {
		space.object_to_world = sd->object_to_world;
		space.world_to_object = sd->world_to_object;
	}
	else if (object >= 0) {
		object_transforms_at(kg, object, flags, sd->time, &space.object_to_world, &space.world_to_object);
	}
	return space;
}

// The exit position of kept hit h: the probe carried into the space of the
// hit's triangle, advanced by the hit's distance, refined once against the
// triangle and carried back.
float3 probe_exit_position(const KernelGlobals* kg, const ShaderData* sd, const Ray* probe, const Intersection& h)
{
	const HitSpace space = hit_space(kg, sd, h.object);
	float3 P = probe->P, D = probe->D;
	if (space.object_space) {
		P = transform_point(&space.world_to_object, P);
		D = normalize_or_zero(transform_direction(&space.world_to_object, D));
	}
	P = P + D * h.t;
	float3 v[3];
	if (h.type == PRIM_TRIANGLE) {
		const float4* tri = &kg->tri_storage[(size_t)h.prim * 3];
		for (int k = 0; k < 3; k++) v[k] = float4_to_float3(tri[k]);
	}
	else {
		motion_vertices_at_time(kg, h.object, (int)kg->prim_index[h.prim], sd->time, v);
	}
	const float3 e1 = v[0] - v[2], e2 = v[1] - v[2];
	const float den = dot(e1, cross(D, e2));
	if (den != 0.0f) {
		const float step = dot(e2, cross(P - v[2], e1)) / den;
		if (std::isfinite(step)) P = P + D * step;
	}
	return space.object_space ? transform_point(&space.object_to_world, P) : P;
}

// The entry point's subsurface value between d (entry to exit) and the
// density of the drawn radius r: sum of colour x profile(d) over the sum of
// share x profile(r); 0 without closures or density.
float3 subsurface_profile_ratio(const ShaderData* sd, float d, float r, bool use_all_closures)
{
	if (sd->closure_count < 1) return ZERO3;
	float total = 0.0f;
	for (int i = 0; i < sd->closure_count; i++) {
		if (closure_is_bssrdf(sd->closures[i].closure_type)) total += sd->closures[i].pick_weight;
	}
	float3 value = ZERO3;
	float density = 0.0f;
	for (int i = 0; i < sd->closure_count; i++) {
		const ShaderClosure* c = &sd->closures[i];
		if (!closure_is_bssrdf(c->closure_type)) continue;
		const float share = use_all_closures ? 1.0f : c->pick_weight / total;
		value += c->colour_weight * bssrdf_pdf(c, d);
		density += share * bssrdf_pdf(c, r);
	}
	return density > 0.0f ? value / density : ZERO3;
}

// Exit set-up without the closures: flags, primitive and object, position,
// normals, derivatives (back-facing taken over from the entry) and the
// parameter differentials. The time and position differentials stay, and
// so do the transforms when the exit lies on the entry object; on another
// object its own are taken.
void subsurface_exit_geometry(const KernelGlobals* kg, ShaderData* sd, const Intersection& h, const Ray* probe)
{
	const uint entry_flags = sd->flags;
	if (h.object >= 0 && h.object != sd->object_index) {
		sd->object_index = h.object;
		sd->flags = kg->object_flag[(size_t)h.object];
		shader_setup_object_transforms(kg, sd, sd->time);
	}
	sd->flags = sd->object_index >= 0 ? kg->object_flag[(size_t)sd->object_index] : 0u;
	sd->prim_index = (int)kg->prim_index[h.prim];
	sd->prim_kind = h.type;
	sd->object_index = h.object;
	sd->param_u = h.u;
	sd->param_v = h.v;

	/* A baked mesh's triangles are in world space already. */
	const bool object_space = h.object != -1 && !(sd->flags & POINT_TRANSFORM_APPLIED);
	Intersection hit = h;
	if (!object_space) hit.object = -1;
	if (h.type == PRIM_TRIANGLE) triangle_shader_setup_subsurface(kg, sd, &hit, probe);
	else motion_triangle_shader_setup(kg, sd, &hit, probe, true);

	sd->flags |= kg->shader_flag[(size_t)((uint)sd->shader_word & SHADERWORD_INDEX_MASK) * 2];

	float3 N = sd->shading_normal, Ng = sd->geometric_normal;
	if (object_space) {
		N = shader_normal_to_world(sd->world_to_object, N);
		Ng = shader_normal_to_world(sd->world_to_object, Ng);
		sd->dpos_du = transform_direction(&sd->object_to_world, sd->dpos_du);
		sd->dpos_dv = transform_direction(&sd->object_to_world, sd->dpos_dv);
	}
	if (entry_flags & POINT_BACKFACING) {
		sd->flags |= POINT_BACKFACING;
		N = -N;
		Ng = -Ng;
		sd->dpos_du = -sd->dpos_du;
		sd->dpos_dv = -sd->dpos_dv;
	}
	sd->shading_normal = N;
	sd->geometric_normal = Ng;
	sd->view_dir = N;
	shader_setup_param_differentials(sd);
}

// The exit closure replacing the closure list.
void subsurface_exit_closure(ShaderData* sd, const float3& eval, const float3& N)
{
	ShaderClosure* c = &sd->closures[0];
	c->colour_weight = eval;
	c->normal = N;
	c->closure_type = KIND_SUBSURFACE_DIFFUSE;
	c->pick_weight = 1.0f;
	c->param0 = 0.0f;
	c->param1 = 0.0f;
	sd->flags = (sd->flags & ~0x1feu) | POINT_BSDF | POINT_BSDF_EVAL;
	sd->closure_count = 1;
	sd->closure_pick_rand = 0.0f;
}

}  // namespace

int bssrdf_closure_pick(ShaderData* sd, float* factor)
{
	float bsdf_sum = 0.0f, bssrdf_sum = 0.0f;
	for (int i = 0; i < sd->closure_count; i++) {
		const int k = sd->closures[i].closure_type;
		if (closure_is_bsdf(k)) bsdf_sum += sd->closures[i].pick_weight;
		else if (closure_is_bssrdf(k)) bssrdf_sum += sd->closures[i].pick_weight;
	}
	const float r = (bsdf_sum + bssrdf_sum) * sd->closure_pick_rand;
	if (r < bsdf_sum) {
		sd->closure_pick_rand = r / bsdf_sum;
		*factor = bsdf_sum > 0.0f ? (bsdf_sum + bssrdf_sum) / bsdf_sum : 1.0f;
		return -1;
	}
	const float rest = r - bsdf_sum;
	float running = 0.0f;
	for (int i = 0; i < sd->closure_count; i++) {
		const ShaderClosure& sc = sd->closures[i];
		if (!closure_is_bssrdf(sc.closure_type)) continue;
		if (rest <= running + sc.pick_weight) {
			sd->closure_pick_rand = (rest - running) / sc.pick_weight;
			/* The exits weigh all subsurface closures of the point, so the
			 * factor divides by their whole sum. */
			*factor = bssrdf_sum > 0.0f ? (bsdf_sum + bssrdf_sum) / bssrdf_sum : 1.0f;
			return i;
		}
		running += sc.pick_weight;
	}
	sd->closure_pick_rand = 0.0f;
	*factor = 1.0f;
	return -1;
}

int subsurface_scatter_multi_intersect(const KernelGlobals* kg, SubsurfaceIntersection* ss, ShaderData* sd,
                                       const ShaderClosure* sc, uint* lcg_state, float disk_u, float disk_v,
                                       bool use_all_closures)
{
	ss->hit_count = 0;
	/* A curve point has no surface to probe across. */
	if (!prim_is_triangle(sd->prim_kind)) return 0;

	float3 axes[3];
	axes[0] = sd->geometric_normal;
	tangent_frame_from_normal(axes[0], &axes[1], &axes[2]);
	const float pick = use_all_closures ? disk_u : sd->closure_pick_rand;
	int first, second;
	const int axis = probe_axis(pick, &first, &second);
	float u = disk_u;
	if (use_all_closures) {
		/* The axis took the low part of disk_u; the rest, rescaled, turns
		 * the disk. */
		u = axis == 0 ? 2.0f * disk_u : (axis == 1 ? 4.0f * disk_u - 2.0f : 4.0f * disk_u - 3.0f);
	}
	float r, h;
	bssrdf_sample(sc, disk_v, &r, &h);
	ss->probe_ray = probe_ray_through_disk(sd, axes, axis, first, second, TWO_PI * u, r, h);

	const int kept = scene_intersect_subsurface(kg, &ss->probe_ray, ss, shader_group_word(kg, sd->shader_word),
	                                            lcg_state, SUBSURFACE_MAX_PROBE_HITS);

	for (int k = 0; k < kept; k++) {
		const Intersection& hit = ss->hit_list[k];
		const float3 P = probe_exit_position(kg, sd, &ss->probe_ray, hit);
		const HitSpace space = hit_space(kg, sd, hit.object);
		const float3 Ng = space.object_space ? shader_normal_to_world(space.world_to_object, ss->hit_normal[k])
		                                     : ss->hit_normal[k];
		float w = axis_weight(axes, axis, Ng);
		if (ss->hit_count > SUBSURFACE_MAX_PROBE_HITS) w *= (float)ss->hit_count * 0.25f;
		const float3 dP = P - sd->position;
		const float d2 = dot(dP, dP);
		const float d = d2 > 0.0f ? sqrtf(d2) : 0.0f;
		ss->hit_weight[k] = subsurface_profile_ratio(sd, d, r, use_all_closures) * w;
	}
	return kept;
}

void subsurface_color_bump_blur(const KernelGlobals* kg, ShaderData* sd, PathState* state, int path_flag,
                                float3* eval, float3* N)
{
	float blur_sum = 0.0f, a_sum = 0.0f;
	float3 in_colour = ZERO3;
	for (int i = 0; i < sd->closure_count; i++) {
		const ShaderClosure& c = sd->closures[i];
		if (!closure_is_bssrdf(c.closure_type)) continue;
		const float3 w = c.colour_weight;
		const float a = fabsf((w.x + w.y + w.z) * 0.33333334f);
		blur_sum += a * c.param1;
		a_sum += a;
		in_colour += w;
	}
	const float blur = blur_sum / a_sum; /* NaN without closures: not above 0 */
	const bool bump = (sd->flags & POINT_BSSRDF_BUMP) != 0;
	if (!(blur > 0.0f) && !bump) return;

	sd->closure_count = 0;
	sd->closure_pick_rand = 0.0f;
	svm_eval_nodes(kg, sd, state, SHADER_SURFACE, path_flag);

	float3 Nsum = ZERO3, out_colour = ZERO3;
	for (int i = 0; i < sd->closure_count; i++) {
		const ShaderClosure& c = sd->closures[i];
		if (!closure_is_bssrdf(c.closure_type)) continue;
		const float3 w = c.colour_weight;
		Nsum += c.normal * fabsf((w.x + w.y + w.z) * 0.33333334f);
		out_colour += w;
	}
	if (bump && N) *N = (Nsum.x == 0.0f && Nsum.y == 0.0f && Nsum.z == 0.0f) ? sd->shading_normal : normalize(Nsum);

	if (!(blur > 0.0f)) return;
	float in[3] = {fmaxf(in_colour.x, 0.0f), fmaxf(in_colour.y, 0.0f), fmaxf(in_colour.z, 0.0f)};
	float out[3] = {fmaxf(out_colour.x, 0.0f), fmaxf(out_colour.y, 0.0f), fmaxf(out_colour.z, 0.0f)};
	if (blur == 0.5f) {
		for (int c = 0; c < 3; c++) {
			in[c] = in[c] > 0.0f ? sqrtf(in[c]) : 0.0f;
			out[c] = out[c] > 0.0f ? sqrtf(out[c]) : 0.0f;
		}
	}
	else if (blur != 1.0f) {
		for (int c = 0; c < 3; c++) {
			in[c] = powf(in[c], blur);
			out[c] = powf(out[c], blur);
		}
	}
	float e[3] = {eval->x, eval->y, eval->z};
	for (int c = 0; c < 3; c++) e[c] = in[c] != 0.0f ? e[c] * out[c] / in[c] : 0.0f;
	*eval = make_float3(e[0], e[1], e[2]);
}

void subsurface_scatter_multi_setup(const KernelGlobals* kg, SubsurfaceIntersection* ss, int k, ShaderData* sd,
                                    PathState* state, int path_flag)
{
	subsurface_exit_geometry(kg, sd, ss->hit_list[k], &ss->probe_ray);
	float3 eval = ss->hit_weight[k];
	float3 N = sd->shading_normal;
	subsurface_color_bump_blur(kg, sd, state, path_flag, &eval, &N);
	subsurface_exit_closure(sd, eval, N);
}

void subsurface_scatter_step(const KernelGlobals* kg, ShaderData* sd, PathState* state, int state_flag,
                             const ShaderClosure* sc, uint* lcg_state, float disk_u, float disk_v, bool)
{
	/* sc points into sd, whose closures the exit rewrites: keep its profile. */
	const ShaderClosure profile = *sc;
	SubsurfaceIntersection ss;
	ss.hit_count = 0;
	int n = 0;
	float3 axes[3];
	int axis = 0;
	float r = 0.0f;
	if (prim_is_triangle(sd->prim_kind)) {
		axes[0] = sd->geometric_normal;
		tangent_frame_from_normal(axes[0], &axes[1], &axes[2]);
		int first, second;
		axis = probe_axis(sd->closure_pick_rand, &first, &second);
		float h;
		bssrdf_sample(&profile, disk_v, &r, &h);
		ss.probe_ray = probe_ray_through_disk(sd, axes, axis, first, second, TWO_PI * disk_u, r, h);
		scene_intersect_subsurface(kg, &ss.probe_ray, &ss, shader_group_word(kg, sd->shader_word), lcg_state, 1);
		n = ss.hit_count;
	}

	if (n == 0) {
		sd->flags &= ~0x1feu;
		sd->closure_pick_rand = 0.0f;
		sd->closure_count = 0;
		return;
	}

	const float3 P0 = sd->position;
	subsurface_exit_geometry(kg, sd, ss.hit_list[0], &ss.probe_ray);
	float3 N = sd->shading_normal;

	const float w = (float)n * axis_weight(axes, axis, sd->geometric_normal);
	const float3 dP = sd->position - P0;
	const float d2 = dot(dP, dP);
	const float d = d2 > 0.0f ? sqrtf(d2) : 0.0f;
	float3 eval = subsurface_profile_ratio(sd, d, r, false) * w;

	subsurface_color_bump_blur(kg, sd, state, state_flag, &eval, &N);
	subsurface_exit_closure(sd, eval, N);
}

}  // namespace zav
