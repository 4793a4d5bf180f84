#include "kernel/kernel_shadow.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "kernel/kernel_intersect.h"
#include "kernel/kernel_volume.h"
#include "kernel/shading/shader_setup.h"
#include "kernel/svm/svm.h"

namespace zav {

namespace {

// A channel that is NaN counts as zero.
bool all_zero(const float3& T)
{
	return !(T.x != 0.0f && T.x == T.x) && !(T.y != 0.0f && T.y == T.y) && !(T.z != 0.0f && T.z == T.z);
}

float clamp_unit(float x)
{
	/* NaN gives 0: it lets nothing through. */
	return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

float zero_nan(float x)
{
	return x == x ? x : 0.0f;
}

// How much light a shaded surface lets through: the summed weights of its
// transparent closures, each channel clamped to [0, 1] so that a shadow
// never brightens the light.
float3 surface_transparency(const ShaderData* sd)
{
	if (sd->flags & POINT_VOLUME_ONLY) return make_float3(1, 1, 1);
	float3 sum = make_float3(0, 0, 0);
	for (int i = 0; i < sd->closure_count; i++) {
		if (closure_is_transparent(sd->closures[i].closure_type)) sum = sum + sd->closures[i].colour_weight;
	}
	return make_float3(clamp_unit(sum.x), clamp_unit(sum.y), clamp_unit(sum.z));
}

// The volumes the path itself is inside attenuate the whole ray; the light
// is not blocked, whatever the attenuation becomes.
bool shadow_volume_tail(KernelGlobals* kg, ShaderData* sd, PathState* state, Ray* ray, float3* attenuation)
{
	if (!volume_stack_is_empty(state->volume_stack)) kernel_volume_shadow(kg, sd, state, ray, attenuation);
	return false;
}

bool shadow_test_opaque(KernelGlobals* kg, ShaderData* sd, PathState* state, Ray* ray, float3* attenuation)
{
	if (trace_shadow_opaque(kg, ray)) return true;
	return shadow_volume_tail(kg, sd, state, ray, attenuation);
}

// Shades the sorted records one after another, moving the ray's origin to
// each shaded surface; a private copy of the path state follows the volumes
// the ray enters and leaves.
bool shadow_shade_hits(KernelGlobals* kg, ShaderData* sd, PathState* state, Ray* ray, Intersection* hits,
                       uint num_hits, float3* attenuation)
{
	float3 throughput = make_float3(1, 1, 1);
	const float3 Pend = ray->P + ray->D * ray->t;
	PathState shadow_state = *state;
	qsort(hits, num_hits, sizeof(Intersection), intersections_compare);

	float last_t = 0.0f;
	for (uint i = 0; i < num_hits; i++) {
		Intersection* isect = &hits[i];
		const float new_t = isect->t;
		isect->t = new_t - last_t;
		/* A second record at the distance shaded last (one primitive
		 * recorded twice, or coincident surfaces), one at the origin and
		 * one at a NaN distance are not shaded. */
		if (new_t == last_t || std::isnan(new_t)) continue;

		if (!volume_stack_is_empty(shadow_state.volume_stack)) {
			Ray segment = *ray;
			segment.t = isect->t;
			kernel_volume_shadow(kg, sd, &shadow_state, &segment, &throughput);
		}

		shader_setup_from_ray(kg, sd, isect, ray);
		if (!(sd->flags & POINT_VOLUME_ONLY)) {
			state->bounce++;
			sd->closure_count = 0;
			sd->closure_pick_rand = 0.0f;
			svm_eval_nodes(kg, sd, state, SHADER_SURFACE, PATH_RAY_SHADOW);
			state->bounce--;
			throughput = throughput * surface_transparency(sd);
		}
		if (all_zero(throughput)) return true;

		ray->P = sd->position;
		if (ray->t != FLT_MAX) {
			const float3 v = Pend - ray->P;
			const float l = len(v);
			ray->t = l;
			if (l > 0.0f) ray->D = v / l;
		}
		if (sd->flags & POINT_HAS_VOLUME) volume_stack_cross_boundary(kg, sd, shadow_state.volume_stack);
		last_t = new_t;
	}

	if (!volume_stack_is_empty(shadow_state.volume_stack))
		kernel_volume_shadow(kg, sd, &shadow_state, ray, &throughput);
	*attenuation = make_float3(zero_nan(throughput.x), zero_nan(throughput.y), zero_nan(throughput.z));
	return all_zero(throughput);
}

// Makes the thread's hit array hold at least records records (its contents
// are not kept); false when that memory cannot be had.
bool grow_shadow_hits(KernelGlobals* kg, size_t records)
{
	if (kg->shadow_hit_buffer && kg->shadow_hit_capacity >= records) return true;
	Intersection* grown = (Intersection*)malloc(sizeof(Intersection) * records);
	if (!grown) return false;
	free(kg->shadow_hit_buffer);
	kg->shadow_hit_buffer = grown;
	kg->shadow_hit_capacity = (uint)records;
	return true;
}

bool shadow_test_transparent(KernelGlobals* kg, ShaderData* sd, PathState* state, Ray* ray, float3* attenuation)
{
	const int limit = kernel_data(kg).integrator.transparent_max_bounce;
	if (limit <= state->transparent_bounce) return true;
	const uint room = (uint)(limit - state->transparent_bounce);

	/* The query writes a record before it checks the limit: room records
	 * for room - 1 hits. */
	Intersection stack_hits[SHADOW_STACK_HITS];
	Intersection* hits = stack_hits;
	uint capacity = SHADOW_STACK_HITS;
	if (room > SHADOW_STACK_HITS) {
		/* The bound of every budget is limit + 1 records, but a budget in
		 * the millions says nothing of how many surfaces a ray meets: the
		 * array starts small and grows as rays fill it. */
		const size_t bound = (size_t)limit + 1;
		if (!grow_shadow_hits(kg, std::min<size_t>(bound, SHADOW_HEAP_FIRST_HITS))) return true;
		hits = kg->shadow_hit_buffer;
		capacity = kg->shadow_hit_capacity;
	}

	uint num_hits = 0;
	for (;;) {
		const uint max_hits = std::min(room, capacity) - 1;
		if (!scene_record_shadow_hits(kg, ray, hits, max_hits, &num_hits)) break;
		/* Blocked with the array full and budget left: the array, not the
		 * budget, stopped the query; ask again with more room. */
		if (num_hits < max_hits || capacity >= room) return true;
		if (!grow_shadow_hits(kg, std::min<size_t>((size_t)limit + 1, (size_t)capacity * 2))) return true;
		hits = kg->shadow_hit_buffer;
		capacity = kg->shadow_hit_capacity;
	}
	if (num_hits == 0) return shadow_volume_tail(kg, sd, state, ray, attenuation);
	return shadow_shade_hits(kg, sd, state, ray, hits, num_hits, attenuation);
}

}  // namespace

bool shadow_ray_occluded(KernelGlobals* kg, ShaderData* sd, PathState* state, Ray* ray, float3* attenuation)
{
	*attenuation = make_float3(1, 1, 1);
	if (ray->t == 0.0f || std::isnan(ray->t)) return false;
	if (kernel_data(kg).integrator.transparent_shadows == 0) return shadow_test_opaque(kg, sd, state, ray, attenuation);
	return shadow_test_transparent(kg, sd, state, ray, attenuation);
}

}  // namespace zav
