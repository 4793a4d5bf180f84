#include "kernel/kernel_path_subsurface.h"

#include <cmath>

#include "kernel/kernel_path.h"
#include "kernel/kernel_path_surface.h"
#include "kernel/kernel_random.h"
#include "kernel/kernel_volume.h"

namespace zav {

namespace {

// The light a path has gathered but not yet split by kind, copied from src.
void radiance_copy_indirect(PathRadiance* dst, const PathRadiance* src)
{
	if (!dst->use_light_pass) return;
	dst->direct_throughput = src->direct_throughput;
	dst->path_diffuse = src->path_diffuse;
	dst->path_glossy = src->path_glossy;
	dst->path_transmission = src->path_transmission;
	dst->path_subsurface = src->path_subsurface;
	dst->path_scatter = src->path_scatter;
	dst->direct_emission = src->direct_emission;
	dst->indirect = src->indirect;
}

void radiance_clear_indirect(PathRadiance* L)
{
	if (!L->use_light_pass) return;
	L->direct_emission = make_float3(0.0f, 0.0f, 0.0f);
	L->indirect = make_float3(0.0f, 0.0f, 0.0f);
}

// The finished sums of src added into dst.
void radiance_add_sums(PathRadiance* dst, const PathRadiance* src)
{
	dst->emission += src->emission;
	if (!dst->use_light_pass) return;
	dst->background += src->background;
	dst->ao += src->ao;
	dst->direct_diffuse += src->direct_diffuse;
	dst->direct_glossy += src->direct_glossy;
	dst->direct_transmission += src->direct_transmission;
	dst->direct_subsurface += src->direct_subsurface;
	dst->direct_scatter += src->direct_scatter;
	dst->indirect_diffuse += src->indirect_diffuse;
	dst->indirect_glossy += src->indirect_glossy;
	dst->indirect_transmission += src->indirect_transmission;
	dst->indirect_subsurface += src->indirect_subsurface;
	dst->indirect_scatter += src->indirect_scatter;
	dst->shadow.x += src->shadow.x;
	dst->shadow.y += src->shadow.y;
	dst->shadow.z += src->shadow.z;
	dst->shadow.w += src->shadow.w;
	dst->mist += src->mist;
}

}  // namespace

bool kernel_path_subsurface_scatter(KernelGlobals* kg, ShaderData* sd, ShaderData* scratch, PathRadiance* L,
                                    PathState* state, uint* rng, Ray* ray, float3* throughput,
                                    SubsurfaceIndirectRays* record)
{
	float factor;
	const int picked = bssrdf_closure_pick(sd, &factor);
	*throughput = *throughput * factor;
	if (picked < 0) return false;

	uint lcg_state = subsurface_lcg_seed(*rng, state);
	float disk_u, disk_v;
	/* The probe takes the bounce's first two dimensions: this path's
	 * bounce happens at the exits, each with dimensions of its own. */
	path_rng_2D(kg, rng, state->sample, state->num_samples, state->rng_offset + PRNG_BSDF_U, &disk_u, &disk_v);

	SubsurfaceIntersection ss;
	const int num_hits = subsurface_scatter_multi_intersect(kg, &ss, sd, &sd->closures[picked], &lcg_state, disk_u,
	                                                        disk_v, false);
	record->update_volumes =
	    kernel_data(kg).integrator.use_volumes != 0 && (sd->flags & POINT_INTERSECTS_VOLUME) != 0;

	for (int h = 0; h < num_hits; h++) {
		ShaderData exit_point = *sd;
		subsurface_scatter_multi_setup(kg, &ss, h, &exit_point, state, state->flag);

		/* Each exit works on its own path until it is known to go on and
		 * to have a free entry. */
		PathState exit_state = *state;
		Ray exit_ray = *ray;
		float3 exit_throughput = *throughput;
		PathRadiance exit_L;
		exit_state.rng_offset += PRNG_BOUNCE_NUM;
		path_radiance_init(&exit_L, kernel_data(kg).film.use_light_pass);
		radiance_copy_indirect(&exit_L, L);

		/* The exit's light uses the interrupted path's own state. */
		if (kernel_data(kg).integrator.use_direct_light)
			kernel_path_surface_connect_light(kg, rng, &exit_point, scratch, exit_throughput, state, &exit_L);

		const bool goes_on = (exit_point.flags & POINT_BSDF) &&
		                     kernel_path_surface_bounce(kg, rng, &exit_point, &exit_throughput, &exit_state, &exit_L,
		                                                &exit_ray);
		if (goes_on && record->saved_count < SUBSURFACE_MAX_PROBE_HITS) {
			exit_state.ray_t = 0.0f;
			if (record->update_volumes) {
				Ray volume_ray = *ray;
				const float3 d = exit_ray.P - ray->P;
				const float length = len(d);
				volume_ray.D = length > 0.0f ? d / length : ray->D;
				volume_ray.t = length > 0.0f ? length : 0.0f;
				kernel_volume_stack_update_for_subsurface(kg, scratch, &volume_ray, exit_state.volume_stack);
			}
			radiance_clear_indirect(L);
			const int k = record->saved_count++;
			record->saved_states[k] = exit_state;
			record->saved_rays[k] = exit_ray;
			record->saved_throughputs[k] = exit_throughput;
			record->saved_radiance[k] = exit_L;
		}
		else {
			/* A path that ends here (or has no entry to wait in) gives its
			 * light to the interrupted path: the finished sums are added;
			 * the pending ones started as L's own and now hold the exit's
			 * light on top, so they replace L's. */
			radiance_add_sums(L, &exit_L);
			if (L->use_light_pass) {
				L->direct_emission = exit_L.direct_emission;
				L->indirect = exit_L.indirect;
			}
		}
	}
	return true;
}

void kernel_path_subsurface_accum_indirect(SubsurfaceIndirectRays* record, PathRadiance* L)
{
	if (!record->resuming) return;
	if (L->use_light_pass) path_radiance_sum_branch(L);
	radiance_add_sums(&record->combined_radiance, L);
	if (record->saved_count == 0) *L = record->combined_radiance;
}

bool kernel_path_subsurface_resume(SubsurfaceIndirectRays* record, PathState* state, Ray* ray, PathRadiance* L,
                                   float3* throughput)
{
	if (record->saved_count <= 0) return false;
	if (!record->resuming) record->combined_radiance = *L;
	record->resuming = true;
	const int k = --record->saved_count;
	*state = record->saved_states[k];
	*ray = record->saved_rays[k];
	*L = record->saved_radiance[k];
	*throughput = record->saved_throughputs[k];
	state->rng_offset += PRNG_BOUNCE_NUM * k;
	return true;
}

}  // namespace zav
