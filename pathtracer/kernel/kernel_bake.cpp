/*
 * Computes the light arriving at and leaving one surface point for baking, with no camera ray
 * involved. It evaluates the surface program once, then adds ambient occlusion, emission, direct
 * and indirect light as the pass filter asks, through either the plain or the branched path
 * functions.
 */
#include "kernel/kernel_bake.h"

#include <cfloat>

#include "kernel/kernel_path.h"
#include "kernel/kernel_path_branched.h"
#include "kernel/kernel_path_surface.h"
#include "kernel/kernel_random.h"
#include "kernel/kernel_shader.h"
#include "kernel/svm/svm.h"

namespace zav {

void compute_light_pass(KernelGlobals* kg, ShaderData* sd, PathRadiance* L, uint rng, int pass_filter, int sample)
{
	const KernelConstants& data = kernel_data(kg);
	const IntegratorConstants& in = data.integrator;
	path_radiance_init(L, data.film.use_light_pass);

	ShaderData emission_point, indirect_sd;
	PathState state;
	/* Without a ray the path starts in the world's volume only. */
	path_state_init(kg, &emission_point, &state, &rng, sample, nullptr);

	float3 throughput = make_float3(1.0f, 1.0f, 1.0f);
	Ray ray;
	// Makes up a ray that starts one normal's length outside the surface and looks straight back
	// at it.
	ray.P = sd->position + sd->geometric_normal;
	ray.D = -sd->geometric_normal;
	ray.t = FLT_MAX;
	ray.time = FLT_MAX;
	ray.dP.dx = ray.dP.dy = make_float3(0.0f, 0.0f, 0.0f);
	ray.dD.dx = ray.dD.dy = make_float3(0.0f, 0.0f, 0.0f);

	const float pick = path_rng_1D(kg, &rng, state.sample, state.num_samples, state.rng_offset + PRNG_BSDF);
	// The closure opcodes append to the list, so it must be emptied before the program runs. The
	// flags tested further down are read after that run.
	sd->closure_count = 0;
	sd->closure_pick_rand = pick;
	svm_eval_nodes(kg, sd, &state, SHADER_SURFACE, state.flag);

	const bool light = (pass_filter & (BAKE_FILTER_DIRECT | BAKE_FILTER_INDIRECT)) != 0;
	auto add_emission = [&] {
		if (!(pass_filter & BAKE_FILTER_EMISSION) || !(sd->flags & POINT_EMISSION)) return;
		/* Seen exactly edge-on a surface emits nothing. */
		if (dot(sd->geometric_normal, sd->view_dir) == 0.0f) return;
		path_radiance_accum_emission(L, throughput, closure_weight_sum(sd, closure_is_emission), state.bounce);
	};

	if (!in.branched) {
		// Occlusion, emission and direct light come before the bounce, which takes throughput,
		// state and ray by pointer so that it can set them up for the next segment.
		if (pass_filter & BAKE_FILTER_AO) kernel_path_ao(kg, sd, &emission_point, L, &state, &rng, throughput);
		add_emission();
		if (!light) return;
		if (in.use_direct_light && (sd->flags & POINT_BSDF_EVAL))
			kernel_path_surface_connect_light(kg, &rng, sd, &emission_point, throughput, &state, L);
		if (kernel_path_surface_bounce(kg, &rng, sd, &throughput, &state, L, &ray)) {
			state.ray_t = 0.0f;
			kernel_path_indirect(kg, &indirect_sd, &emission_point, &rng, &ray, throughput, 1, &state, L);
			// With light passes on, the indirect light of this branch is folded into the totals,
			// and the branch's values are then reset.
			if (L->use_light_pass) {
				path_radiance_sum_branch(L);
				path_radiance_reset_branch(L);
			}
		}
		return;
	}

	if (pass_filter & BAKE_FILTER_AO) kernel_branched_path_ao(kg, sd, &emission_point, L, &state, &rng, throughput);
	add_emission();
	if (!light) return;
	if (in.use_direct_light)
		kernel_branched_path_surface_connect_light(kg, &rng, sd, &emission_point, &state, throughput, 1.0f, L,
		                                           in.sample_all_lights_direct != 0);
	kernel_branched_path_surface_indirect_light(kg, &rng, sd, &indirect_sd, &emission_point, throughput, 1.0f, &state,
	                                            L);
}

}  // namespace zav
