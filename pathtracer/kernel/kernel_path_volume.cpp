/*
 * Carries a path through the media it is in, from its ray's origin to the next hit or to infinity.
 * The step works on a copy of the ray and goes one of two ways: it records the stretch as a
 * segment that can be sampled repeatedly, or integrates it once. Light is gathered at scatter
 * points, and a path that scatters gets its next ray from kernel_path_volume_bounce. The shading
 * point sd is shared by the scatter draws, which move it, so their order matters.
 */
#include "kernel/kernel_path_volume.h"

#include <cfloat>

#include "kernel/kernel_emission.h"
#include "kernel/kernel_light.h"
#include "kernel/kernel_math.h"
#include "kernel/kernel_path.h"
#include "kernel/kernel_path_surface.h"
#include "kernel/kernel_random.h"
#include "kernel/kernel_shadow.h"
#include "kernel/shading/shader_setup.h"

namespace zav {

namespace {

const float3 ONE3 = {1.0f, 1.0f, 1.0f, 0.0f};

// The random numbers of one light sample of the branched lighting: which
// sample of how many, and whose state word draws the light's point.
struct VolumeLightDraw {
	int lamp;     /* -1: pick by choice */
	float choice; /* light pick number when lamp is -1 */
	float u, v;   /* point on the light */
	int sample;   /* sample index and count of the decision numbers */
	int count;
	float weight; /* branch weight */
};

// One light sample of the branched lighting: the light sampled from the
// segment's origin places the scatter point (toward it when the segment's
// mode asks), the light is sampled again from there, evaluated through the
// phase closures and shadow-tested.
void volume_light_sample(KernelGlobals* kg, uint* rng, ShaderData* sd, ShaderData* emission_point,
                         float3 throughput, PathState* state, PathRadiance* L, const Ray* ray,
                         const VolumeSegment* segment, const VolumeLightDraw& draw, Ray* light_ray)
{
	LightSample ls;
	if (draw.lamp < 0) {
		// FLT_MAX stands for a light without a usable point: the scatter draw below then gets a
		// null light point.
		ls.distance = FLT_MAX;
		light_sample(kg, draw.choice, draw.u, draw.v, sd->time, ray->P, state->bounce, &ls);
	}
	else {
		lamp_light_sample(kg, draw.lamp, draw.u, draw.v, ray->P, &ls);
	}

	float3 tp = throughput;
	// With a single light these are the same arguments the step uses for the path's own scatter;
	// with all lights sampled they follow the branch sample instead.
	const float phase = path_rng_1D_decision(kg, rng, draw.sample, draw.count, state->rng_offset,
	                                         state->transparent_bounce, PRNG_PHASE);
	const float distance = path_rng_1D_decision(kg, rng, draw.sample, draw.count, state->rng_offset,
	                                            state->transparent_bounce, PRNG_SCATTER_DISTANCE);
	const float3 light_point = ls.position;
	/* A scatter draw without density leaves nothing to light. */
	if (kernel_volume_decoupled_scatter(kg, state, ray, sd, &tp, phase, distance, segment,
	                                    ls.distance != FLT_MAX ? &light_point : nullptr,
	                                    false) != VOLUME_PATH_SCATTERED)
		return;

	// The draw above moved sd to the scatter point. The random numbers are reused, so that
	// direction, distance and density now belong to that point and not to the ray's origin.
	if (draw.lamp < 0) light_sample(kg, draw.choice, draw.u, draw.v, sd->time, sd->position, state->bounce, &ls);
	else lamp_light_sample(kg, draw.lamp, draw.u, draw.v, sd->position, &ls);
	// Rejects a density of 0 and also NaN, which passes the first test because NaN != 0 is true.
	if (!(ls.pdf != 0.0f) || ls.pdf != ls.pdf) return;

	BsdfEval eval;
	bool is_lamp = false;
	if (!direct_emission(kg, sd, emission_point, &ls, state, light_ray, &eval, &is_lamp)) return;
	float3 shadow = ONE3;
	if (shadow_ray_occluded(kg, emission_point, state, light_ray, &shadow)) return;
	path_radiance_accum_light(L, tp * draw.weight, &eval, shadow, draw.weight, state->bounce, is_lamp);
}

}  // namespace

void kernel_path_volume_connect_light(KernelGlobals* kg, uint* rng, ShaderData* sd, ShaderData* emission_point,
                                      float3 throughput, PathState* state, PathRadiance* L)
{
	if (!kernel_data(kg).integrator.use_direct_light) return;
	kernel_path_connect_one_light(kg, rng, sd, emission_point, throughput, state, L);
}

void kernel_branched_path_volume_connect_light(KernelGlobals* kg, uint* rng, ShaderData* sd,
                                               ShaderData* emission_point, float3 throughput, PathState* state,
                                               PathRadiance* L, bool sample_all_lights, const Ray* ray,
                                               const VolumeSegment* segment)
{
	const IntegratorConstants& in = kernel_data(kg).integrator;
	if (!in.use_direct_light) return;
	Ray light_ray;
	light_ray.time = sd->time;

	if (!sample_all_lights) {
		VolumeLightDraw draw;
		draw.lamp = -1;
		draw.choice = path_rng_1D(kg, rng, state->sample, state->num_samples, state->rng_offset + PRNG_LIGHT);
		path_rng_2D(kg, rng, state->sample, state->num_samples, state->rng_offset + PRNG_LIGHT_U, &draw.u, &draw.v);
		draw.sample = state->sample;
		draw.count = state->num_samples;
		// One draw stands for the whole light distribution, so there is no branch to share its
		// weight with.
		draw.weight = 1.0f;
		volume_light_sample(kg, rng, sd, emission_point, throughput, state, L, ray, segment, draw, &light_ray);
		return;
	}

	const int lamps = in.num_all_lights;
	const float mesh_pdf = in.pdf_triangles;
	for (int i = 0; i < lamps; i++) {
		const size_t base = (size_t)i * LIGHT_RECORD_SIZE;
		const int max_bounces = __float_as_int(kg->light_data[base + 4].x);
		const int n = __float_as_int(kg->light_data[base + 3].x);
		// Keep in step with indirect_lamp_emission: after a bounce from here it compares the limit
		// with bounce - 1, which is this bounce. A lamp skipped for having no samples is given
		// full weight there, through lamp_not_sampled_before.
		if (max_bounces < state->bounce || n < 1) continue;
		VolumeLightDraw draw;
		draw.lamp = i;
		// With 3 lamps, 4 samples on this one gives 1 / 12 each, or 1 / 24 when emitting triangles
		// hold the other half. The product is formed in long long because lamps * n can exceed an
		// int.
		draw.weight = 1.0f / (float)((long long)lamps * n);
		if (mesh_pdf != 0.0f) draw.weight *= 0.5f;
		// Gives each lamp its own points without changing *rng. The scatter numbers still come
		// from rng, so lamps with equal sample counts share them for the same j.
		uint lamp_rng = cmj_hash(*rng, (uint)i);
		for (int j = 0; j < n; j++) {
			draw.sample = branch_index(state->sample, n, j);
			draw.count = branch_index(state->num_samples, n, 0);
			path_rng_2D(kg, &lamp_rng, draw.sample, draw.count, state->rng_offset + PRNG_LIGHT_U, &draw.u, &draw.v);
			volume_light_sample(kg, rng, sd, emission_point, throughput, state, L, ray, segment, draw, &light_ray);
		}
	}

	if (!(mesh_pdf != 0.0f) || mesh_pdf != mesh_pdf) return;
	const int m = in.mesh_light_samples;
	// Without mesh samples, path_surface_emission gives the triangles' light at full weight,
	// through meshes_not_sampled_before.
	if (m < 1) return;
	VolumeLightDraw draw;
	draw.lamp = -1;
	draw.weight = 1.0f / (float)m;
	// The lamps hold the other half: 4 mesh samples beside lamps weigh 1 / 8 each.
	if (lamps != 0) draw.weight *= 0.5f;
	for (int j = 0; j < m; j++) {
		draw.sample = branch_index(state->sample, m, j);
		draw.count = branch_index(state->num_samples, m, 0);
		draw.choice = path_rng_1D_decision(kg, rng, draw.sample, draw.count, state->rng_offset,
		                                   state->transparent_bounce, PRNG_LIGHT);
		path_rng_2D(kg, rng, draw.sample, draw.count, state->rng_offset + PRNG_LIGHT_U, &draw.u, &draw.v);
		/* With lamps the emitting triangles fill the first half of the
		 * light distribution. */
		if (lamps != 0) draw.choice *= 0.5f;
		volume_light_sample(kg, rng, sd, emission_point, throughput, state, L, ray, segment, draw, &light_ray);
	}
}

// When the path goes on to the surface, ray is unchanged. light_all_lights matters for a recorded
// segment alone; the integrated branch connects one light.
PathVolumeStep kernel_path_volume_step(KernelGlobals* kg, uint* rng, ShaderData* sd, ShaderData* emission_point,
                                       PathState* state, PathRadiance* L, Ray* ray, bool hit, float isect_t,
                                       float3* throughput, bool decouple, bool light_all_lights)
{
	// Changes the path's own stack, before the empty test, so a miss inside object volumes alone
	// needs no volume work.
	if (!hit) volume_stack_leave_objects(state->volume_stack);
	if (volume_stack_is_empty(state->volume_stack)) return PATH_VOLUME_TO_SURFACE;
	Ray volume_ray = *ray;
	volume_ray.t = hit ? isect_t : FLT_MAX;
	const bool heterogeneous = volume_stack_has_heterogeneous(kg, state->volume_stack);
	const int mode = volume_stack_sampling_mode(kg, state->volume_stack);

	// A nonzero mode forces the recorded segment even when decouple is false.
	if (mode != 0 || decouple) {
		setup_volume_point(kg, sd, &volume_ray);
		VolumeSegment segment;
		kernel_volume_decoupled_record(kg, state, &volume_ray, sd, &segment, heterogeneous);
		segment.sample_mode = mode;
		// Added while the throughput is still that of the segment's start, whether or not the path
		// scatters later.
		if (segment.merged_flags & POINT_EMISSION)
			path_radiance_accum_emission(L, *throughput, segment.emitted, state->bounce);
		VolumeOutcome outcome = VOLUME_PATH_ATTENUATED;
		if (segment.merged_flags & POINT_SCATTER) {
			// Must precede the path's own scatter: the light samples need the unscattered
			// throughput, and each moves sd. In the other order the bounce would start from a
			// light sample's point.
			kernel_branched_path_volume_connect_light(kg, rng, sd, emission_point, *throughput, state, L,
			                                          light_all_lights, &volume_ray, &segment);
			const float channel_u = path_rng_1D_decision(kg, rng, state->sample, state->num_samples,
			                                             state->rng_offset, state->transparent_bounce, PRNG_PHASE);
			const float distance_u = path_rng_1D_decision(kg, rng, state->sample, state->num_samples,
			                                              state->rng_offset, state->transparent_bounce,
			                                              PRNG_SCATTER_DISTANCE);
			// No light point is passed, since this draw is for the path itself; it leaves the
			// scatter point in sd for the bounce.
			outcome = kernel_volume_decoupled_scatter(kg, state, &volume_ray, sd, throughput, channel_u, distance_u,
			                                          &segment, nullptr, true);
		}
		volume_segment_release(kg, &segment);
		// Without a scatter the whole stretch attenuates the path. A scatter has already updated
		// the throughput, so end_transmittance must not be applied as well.
		if (outcome != VOLUME_PATH_SCATTERED) {
			*throughput = *throughput * segment.end_transmittance;
			return PATH_VOLUME_TO_SURFACE;
		}
	}
	else {
		const VolumeOutcome outcome =
		    kernel_volume_integrate(kg, state, sd, &volume_ray, L, throughput, rng, heterogeneous);
		if (outcome != VOLUME_PATH_SCATTERED) return PATH_VOLUME_TO_SURFACE;
		kernel_path_volume_connect_light(kg, rng, sd, emission_point, *throughput, state, L);
	}
	// A failed bounce, with no phase closure picked or a sample of density 0, ends the path.
	return kernel_path_volume_bounce(kg, rng, sd, throughput, state, L, ray) ? PATH_VOLUME_BOUNCED
	                                                                          : PATH_VOLUME_END;
}

}  // namespace zav
