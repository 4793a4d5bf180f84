/*
 * Follows one camera ray in a straight line through whatever lets light pass, and at each stop
 * spends several samples on the light found there. The integrate loop handles the volume segment
 * before the hit first, then the surface, then steps through it with a reduced throughput. Helpers
 * work on copies of the path state, so the camera path carries on unchanged, and they add their
 * light to one shared PathRadiance. Scattered branches are handed to kernel_path_indirect. Where
 * light passes are in use, the pending light of such a branch must be summed and reset before the
 * next one starts.
 */
#include "kernel/kernel_path_branched.h"

#include <cfloat>
#include <cmath>

#include "kernel/closures/bsdf.h"
#include "kernel/closures/svm_closure.h"
#include "kernel/kernel_camera.h"
#include "kernel/kernel_emission.h"
#include "kernel/kernel_intersect.h"
#include "kernel/kernel_light.h"
#include "kernel/kernel_math.h"
#include "kernel/kernel_path.h"
#include "kernel/kernel_path_surface.h"
#include "kernel/kernel_path_volume.h"
#include "kernel/kernel_random.h"
#include "kernel/kernel_shadow.h"
#include "kernel/kernel_subsurface.h"
#include "kernel/kernel_volume.h"
#include "kernel/shading/shader_setup.h"
#include "kernel/svm/svm.h"

namespace zav {

namespace {

const float3 ZERO3 = make_float3(0.0f, 0.0f, 0.0f);
const float3 ONE3 = make_float3(1.0f, 1.0f, 1.0f);

// True when every component is 0; a NaN component counts as 0.
bool all_zero(const float3& v)
{
	return !(v.x != 0.0f && v.x == v.x) && !(v.y != 0.0f && v.y == v.y) && !(v.z != 0.0f && v.z == v.z);
}

// Lets the caller drop a sampled direction that carries no light of any kind before it pays for a
// whole continuation path.
bool eval_all_zero(const BsdfEval& e)
{
	return all_zero(e.diffuse_part) && all_zero(e.glossy_part) && all_zero(e.transmission_part) &&
	       all_zero(e.transparent_part) && all_zero(e.subsurface_part) && all_zero(e.scatter_part);
}

// The light a shaded surface lets through: everything for a volume-only
// surface, else the weights of its transparent closures.
float3 point_transparency(const ShaderData* sd)
{
	if (sd->flags & POINT_VOLUME_ONLY) return ONE3;
	float3 t = ZERO3;
	for (int i = 0; i < sd->closure_count; i++)
		if (sd->closures[i].closure_type == KIND_TRANSPARENT) t += sd->closures[i].colour_weight;
	return t;
}

// One light sample of the branched lighting, added to L when it reaches sd.
void connect_light_sample(KernelGlobals* kg, ShaderData* sd, ShaderData* emission_point, PathState* state,
                          LightSample* ls, float3 scaled_throughput, float weight, PathRadiance* L)
{
	// scaled_throughput already contains weight; weight is handed over separately as well, so a
	// caller must change the two together. A sample that gives no emission or whose shadow ray is
	// blocked adds nothing, yet it still counts in the caller's divisor.
	Ray light_ray;
	BsdfEval eval;
	bool is_lamp = false;
	if (!direct_emission(kg, sd, emission_point, ls, state, &light_ray, &eval, &is_lamp)) return;
	light_ray.time = sd->time;
	float3 shadow = ONE3;
	if (shadow_ray_occluded(kg, emission_point, state, &light_ray, &shadow)) return;
	path_radiance_accum_light(L, scaled_throughput, &eval, shadow, weight, state->bounce, is_lamp);
}

// Direction samples of a closure kind before the factor; 0 for closures
// that are not sampled (transparent and non-BSDF closures).
int closure_sample_count(const IntegratorConstants& in, int type)
{
	// The order of the tests matters: closures that get no direction are ruled out first, and
	// whatever is neither diffuse, subsurface diffuse nor glossy falls through to the transmission
	// count.
	if (type > KIND_SUBSURFACE_DIFFUSE || type == KIND_TRANSPARENT || !closure_is_bsdf(type)) return 0;
	if (closure_is_diffuse(type)) return in.diffuse_samples;
	if (type == KIND_SUBSURFACE_DIFFUSE) return 1;
	if (closure_is_glossy(type)) return in.glossy_samples;
	return in.transmission_samples;
}

}  // namespace

void path_state_branch(PathState* state, int branch, int num_branches)
{
	// Moving to the next bounce's dimensions keeps the branch from reusing numbers its parent
	// drew. Sample and count grow together, so branches of different parents stay distinct: branch
	// 2 of 4 under sample 3 of 16 becomes sample 14 of 64.
	state->rng_offset += PRNG_BOUNCE_NUM;
	state->sample = branch_index(state->sample, num_branches, branch);
	state->num_samples = branch_index(state->num_samples, num_branches, 0);
}

void kernel_branched_path_ao(KernelGlobals* kg, ShaderData* sd, ShaderData* emission_point, PathRadiance* L,
                             PathState* state, uint* rng, float3 throughput)
{
	const int n = kernel_data(kg).integrator.ao_samples;
	if (n < 1) return;
	float3 ao_weight, N;
	ao_closure_weight(kg, sd, &ao_weight, &N);
	const float3 alpha = shader_point_alpha(sd);

	// Every probe is weighted by 1/n, including those skipped below, so blocked and rejected
	// probes darken the average. With 4 probes, throughput 1, closure weight 0.5 and alpha 1, two
	// open probes give 0.25 of light and 0.5 in the AO sum.
	const float inv = 1.0f / (float)n;
	const float3 scaled = throughput * inv;
	const float3 weighted = scaled * ao_weight;
	float3 T, B;
	tangent_frame_from_normal(N, &T, &B);

	for (int j = 0; j < n; j++) {
		float u, v;
		path_rng_2D(kg, rng, branch_index(state->sample, n, j), branch_index(state->num_samples, n, 0), state->rng_offset,
		            &u, &v);
		Ray ray;
		if (!ao_sample_ray(kg, sd, N, T, B, u, v, &ray)) continue;
		float3 shadow = ONE3;
		// An occlusion distance of 0 means there is nothing to test: the probe counts as open and
		// shadow stays 1.
		if (ray.t != 0.0f && shadow_ray_occluded(kg, emission_point, state, &ray, &shadow)) continue;
		if (!L->use_light_pass) {
			L->emission += shadow * weighted;
		}
		else if (state->bounce == 0) {
			L->direct_diffuse += shadow * weighted;
			// The AO sum takes the surface's alpha in place of the closure weight, so it shows
			// occlusion without the surface colour.
			L->ao += shadow * scaled * alpha;
		}
		else {
			L->indirect += shadow * weighted;
		}
	}
}

void kernel_branched_path_surface_connect_light(KernelGlobals* kg, uint* rng, ShaderData* sd,
                                                ShaderData* emission_point, PathState* state, float3 throughput,
                                                float num_samples_adjust, PathRadiance* L, bool sample_all_lights)
{
	// Without a closure that can be evaluated for a given light direction there is nothing to
	// connect, so no random numbers or shadow rays are spent.
	if (!(sd->flags & POINT_BSDF_EVAL)) return;
	const IntegratorConstants& in = kernel_data(kg).integrator;
	LightSample ls;

	if (!sample_all_lights) {
		const float t = path_rng_1D(kg, rng, state->sample, state->num_samples, state->rng_offset + PRNG_LIGHT);
		float u, v;
		path_rng_2D(kg, rng, state->sample, state->num_samples, state->rng_offset + PRNG_LIGHT_U, &u, &v);
		light_sample(kg, t, u, v, sd->time, sd->position, state->bounce, &ls);
		connect_light_sample(kg, sd, emission_point, state, &ls, throughput * num_samples_adjust, num_samples_adjust,
		                     L);
		return;
	}

	const int lamps = in.num_all_lights;
	const bool mesh_lights = in.pdf_triangles != 0.0f;
	for (int i = 0; i < lamps; i++) {
		const size_t base = (size_t)i * LIGHT_RECORD_SIZE;
		// The light table holds floats; these two slots carry integers in their bit patterns, so
		// they are reinterpreted, not converted.
		const int samples = __float_as_int(kg->light_data[base + 3].x);
		const int max_bounces = __float_as_int(kg->light_data[base + 4].x);
		// A limit equal to the current bounce still lights the point: a lamp with limit 0 is seen
		// at bounce 0 and skipped from bounce 1 on.
		if (max_bounces < state->bounce) continue;
		// Rounding up keeps at least one sample for a lamp that has any, and the weight divides by
		// the rounded count to make up for it. With an adjust of 0.25 and 6 samples, 1.5 becomes
		// 2; with 3 lamps each sample then weighs 0.25 / (2 * 3), about 0.042.
		const int n = (int)ceilf(num_samples_adjust * (float)samples);
		if (n <= 0) continue;
		float weight = num_samples_adjust / ((float)n * (float)lamps);
		// Lamps and emitting triangles share the estimate half and half when both exist. Over all
		// lamps and triangles the sample weights add up to num_samples_adjust, provided no lamp is
		// skipped.
		if (mesh_lights) weight *= 0.5f;
		const float3 scaled = throughput * weight;
		// A seed of its own for each lamp keeps the lamps from receiving the same sequence of
		// sample points.
		uint seed = cmj_hash(*rng, (uint)i);
		for (int j = 0; j < n; j++) {
			float u, v;
			path_rng_2D(kg, &seed, branch_index(state->sample, n, j), branch_index(state->num_samples, n, 0),
			            state->rng_offset + PRNG_LIGHT_U, &u, &v);
			lamp_light_sample(kg, i, u, v, sd->position, &ls);
			connect_light_sample(kg, sd, emission_point, state, &ls, scaled, weight, L);
		}
	}

	if (!mesh_lights) return;
	const float c = ceilf(num_samples_adjust * (float)in.mesh_light_samples);
	const int n = (int)c;
	// Leaving here when the count is 0 also keeps the division by c below from being 0 / 0.
	if (n <= 0) return;
	float weight = num_samples_adjust / c;
	if (lamps != 0) weight *= 0.5f;
	const float3 scaled = throughput * weight;
	for (int j = 0; j < n; j++) {
		const int s = branch_index(state->sample, n, j), count = branch_index(state->num_samples, n, 0);
		float t = path_rng_1D(kg, rng, s, count, state->rng_offset + PRNG_LIGHT);
		float u, v;
		path_rng_2D(kg, rng, s, count, state->rng_offset + PRNG_LIGHT_U, &u, &v);
		/* With lamps the emitting triangles hold the lower half of the
		 * light distribution. */
		if (lamps != 0) t *= 0.5f;
		light_sample(kg, t, u, v, sd->time, sd->position, state->bounce, &ls);
		connect_light_sample(kg, sd, emission_point, state, &ls, scaled, weight, L);
	}
}

void kernel_branched_path_surface_indirect_light(KernelGlobals* kg, uint* rng, ShaderData* sd,
                                                 ShaderData* indirect_sd, ShaderData* emission_point,
                                                 float3 throughput, float num_samples_adjust, PathState* state,
                                                 PathRadiance* L)
{
	const IntegratorConstants& in = kernel_data(kg).integrator;
	for (int i = 0; i < sd->closure_count; i++) {
		const ShaderClosure* sc = &sd->closures[i];
		const int count = closure_sample_count(in, sc->closure_type);
		// Closures with a count of 0 drop out here. For the others a small adjust still leaves one
		// direction: 2 samples at 0.25 give 0.5, rounded up to 1, and inv is then 0.25, so the
		// total weight stays num_samples_adjust.
		const int n = (int)ceilf((float)count * num_samples_adjust);
		if (n <= 0) continue;
		const float inv = num_samples_adjust / (float)n;
		uint key = cmj_hash(*rng, (uint)i);

		for (int j = 0; j < n; j++) {
			// State and throughput are copied anew for each direction, since the bounce below
			// changes both and the next direction must start from the same point.
			PathState ps = *state;
			float3 tp = throughput;
			float u, v;
			path_rng_2D(kg, &key, branch_index(ps.sample, n, j), branch_index(ps.num_samples, n, 0),
			            ps.rng_offset + PRNG_BSDF_U, &u, &v);
			float3 value, omega;
			differential3 domega;
			float pdf = 0.0f;
			const int label = bsdf_sample(kg, sd, sc, u, v, &value, &omega, &domega, &pdf);
			// Drops a density of zero or NaN, either of which would spoil the division by pdf in
			// the bounce.
			if (!(pdf != 0.0f) || pdf != pdf) continue;

			BsdfEval eval;
			bsdf_eval_init(&eval, L->use_light_pass, ZERO3);
			bsdf_eval_accum(&eval, sc->closure_type, value * sc->colour_weight);
			if (eval_all_zero(eval)) continue;
			// Books the bounce under the count the surface was reached with, so it has to come
			// before path_state_advance.
			path_radiance_bsdf_bounce(L, &tp, &eval, pdf, ps.bounce, label);
			path_state_advance(kg, &ps, label);

			Ray ray;
			ray.P = bounce_ray_origin(sd, label);
			ray.D = omega * (1.0f / sqrtf(dot(omega, omega)));
			ray.t = FLT_MAX;
			ray.dP = sd->position_dif;
			ray.dD = domega;
			ray.time = sd->time;
			/* Only this sample's stack learns of the volume it enters. */
			if (label & LOBE_TRANSMIT) volume_stack_cross_boundary(kg, sd, ps.volume_stack);

			// Branching waits until the direction is drawn: the draw above already splits the
			// parent's sample by j and n, and branching first would split it twice and shift the
			// dimensions.
			path_state_branch(&ps, j, n);
			// Capped so that an infinite density does not get into the running minimum; ray_pdf
			// keeps the raw value. ray_t restarts at 0 because it measures the distance since the
			// last scattering bounce.
			ps.min_ray_pdf = fminf(pdf, FLT_MAX);
			ps.ray_pdf = pdf;
			ps.ray_t = 0.0f;

			kernel_path_indirect(kg, indirect_sd, emission_point, rng, &ray, tp * inv, n, &ps, L);
			if (L->use_light_pass) {
				// Files this branch's pending light under its kinds and clears it, so that the
				// next direction does not inherit it.
				path_radiance_sum_branch(L);
				path_radiance_reset_branch(L);
			}
		}
	}
}

void kernel_branched_path_subsurface_scatter(KernelGlobals* kg, ShaderData* sd, ShaderData* indirect_sd,
                                             ShaderData* emission_point, PathRadiance* L, PathState* state,
                                             uint* rng, const Ray* ray, float3 throughput)
{
	const IntegratorConstants& in = kernel_data(kg).integrator;
	const int n = in.subsurface_samples;
	if (n <= 0) return;
	const float inv = 1.0f / (float)n;
	for (int i = 0; i < sd->closure_count; i++) {
		const ShaderClosure* sc = &sd->closures[i];
		if (!closure_is_bssrdf(sc->closure_type)) continue;
		// The stream is seeded once per closure and then runs on through all its probes, while the
		// hashed key below gives each closure its own disk samples.
		uint lcg_state = subsurface_lcg_seed(*rng, state);
		uint key = cmj_hash(*rng, (uint)i);
		for (int j = 0; j < n; j++) {
			float u, v;
			path_rng_2D(kg, &key, branch_index(state->sample, n, j), branch_index(state->num_samples, n, 0),
			            state->rng_offset + PRNG_BSDF_U, &u, &v);
			SubsurfaceIntersection ss;
			const int count = subsurface_scatter_multi_intersect(kg, &ss, sd, sc, &lcg_state, u, v, true);
			const bool update_volumes = in.use_volumes && (sd->flags & POINT_INTERSECTS_VOLUME);
			for (int k = 0; k < count; k++) {
				// The exit is set up on a copy because sd must stay the entry point: later exits,
				// probes and closures start from it, and so does the camera path afterwards.
				ShaderData exit_point = *sd;
				subsurface_scatter_multi_setup(kg, &ss, k, &exit_point, state, state->flag);
				PathState exit_state = *state;
				// Moves the exit one bounce on, so its light and direction samples do not reuse
				// the dimensions the probe was drawn from.
				path_state_branch(&exit_state, j, n);
				if (update_volumes) {
					/* The stack follows the jump from where the ray came
					 * from to the exit. */
					Ray volume_ray = *ray;
					const float3 P = offset_ray_origin(exit_point.position, -exit_point.geometric_normal);
					const float3 d = P - volume_ray.P;
					const float l2 = dot(d, d);
					// When the exit coincides with the ray's origin the length is 0 and the old
					// direction is kept, which avoids dividing by zero.
					volume_ray.t = l2 > 0.0f ? sqrtf(l2) : 0.0f;
					volume_ray.D = l2 > 0.0f ? d * (1.0f / volume_ray.t) : volume_ray.D;
					kernel_volume_stack_update_for_subsurface(kg, emission_point, &volume_ray,
					                                          exit_state.volume_stack);
				}
				// Passing inv as the adjust shrinks both counts and weights: with 4 probes, a lamp
				// of 8 samples takes 2 at each exit. Exits of one probe are summed, not averaged.
				if (in.use_direct_light)
					kernel_branched_path_surface_connect_light(kg, rng, &exit_point, emission_point, &exit_state,
					                                           throughput, inv, L, in.sample_all_lights_direct != 0);
				kernel_branched_path_surface_indirect_light(kg, rng, &exit_point, indirect_sd, emission_point,
				                                            throughput, inv, &exit_state, L);
			}
		}
	}
}

float kernel_branched_path_integrate(KernelGlobals* kg, uint* rng, int sample, Ray ray, float* buffer,
                                      PathRadiance* L)
{
	const KernelConstants& data = kernel_data(kg);
	const IntegratorConstants& in = data.integrator;
	ShaderData sd, emission_point, indirect_sd;
	PathState state;
	path_state_init(kg, &emission_point, &state, rng, sample, &ray);
	float3 throughput = ONE3;
	float transparency = 0.0f;

	for (;;) {
		Intersection isect;
		const bool hit = path_trace_closest_hit(kg, &ray, &state, *rng, &isect);
		if (!hit) isect.t = ray.t;

		/* The volumes the ray starts in: direct light and volume_samples
		 * scattered branches from one recorded segment. */
		if (!hit) volume_stack_leave_objects(state.volume_stack);
		if (!volume_stack_is_empty(state.volume_stack)) {
			Ray volume_ray = ray;
			// A ray that hits nothing leaves an open segment, so the volume is recorded without an
			// end.
			volume_ray.t = hit ? isect.t : FLT_MAX;
			const bool heterogeneous = volume_stack_has_heterogeneous(kg, state.volume_stack);
			setup_volume_point(kg, &sd, &volume_ray);
			VolumeSegment segment;
			kernel_volume_decoupled_record(kg, &state, &volume_ray, &sd, &segment, heterogeneous);
			segment.sample_mode = 0;
			if (segment.merged_flags & POINT_SCATTER) {
				segment.sample_mode = volume_stack_sampling_mode(kg, state.volume_stack);
				kernel_branched_path_volume_connect_light(kg, rng, &sd, &emission_point, throughput, &state, L,
				                                          in.sample_all_lights_direct != 0, &volume_ray, &segment);
				const int n = in.volume_samples;
				for (int j = 0; j < n; j++) {
					// The key is the same for all branches of this segment; they differ through
					// the sample index that path_state_branch gives them.
					uint key = cmj_hash(*rng, (uint)state.rng_offset);
					PathState ps = state;
					Ray branch_ray = ray;
					float3 tp = throughput;
					path_state_branch(&ps, j, n);
					const float rphase = path_rng_1D_decision(kg, &key, ps.sample, ps.num_samples, ps.rng_offset,
					                                          ps.transparent_bounce, PRNG_PHASE);
					const float rscatter = path_rng_1D_decision(kg, &key, ps.sample, ps.num_samples,
					                                            ps.rng_offset, ps.transparent_bounce,
					                                            PRNG_SCATTER_DISTANCE);
					if (kernel_volume_decoupled_scatter(kg, &ps, &branch_ray, &sd, &tp, rphase, rscatter, &segment,
					                                    nullptr, false) != VOLUME_PATH_SCATTERED)
						continue;
					if (kernel_path_volume_bounce(kg, rng, &sd, &tp, &ps, L, &branch_ray)) {
						kernel_path_indirect(kg, &indirect_sd, &emission_point, rng, &branch_ray,
						                     tp * (1.0f / (float)n), n, &ps, L);
						if (L->use_light_pass) {
							path_radiance_sum_branch(L);
							path_radiance_reset_branch(L);
						}
					}
				}
			}
			if (segment.merged_flags & POINT_EMISSION)
				path_radiance_accum_emission(L, throughput, segment.emitted, state.bounce);
			// Comes after scattering and emission, which both take the throughput at the segment's
			// start. Only what lies beyond the segment is dimmed by its full transmittance.
			throughput = throughput * segment.end_transmittance;
			// Released after its last use; the continue above only leaves the sample loop, so
			// every recorded segment gets here.
			volume_segment_release(kg, &segment);
		}

		if (!hit) {
			/* The background shows through only a transparent film: an
			 * opaque film keeps its alpha there. */
			if (data.background.transparent) {
				// Light that gets this far is what the pixel lets through: after one surface of
				// transparency 0.25 the sum is 0.25 and the returned alpha 0.75.
				transparency += average(throughput);
				if (!(data.film.pass_flag & PASS_BACKGROUND)) break;
			}
			const float3 background = indirect_background(kg, &emission_point, &state, &ray);
			path_radiance_accum_background(L, throughput, background, state.bounce);
			break;
		}

		shader_setup_from_ray(kg, &sd, &isect, &ray);
		// Emptied before the shader nodes run, since sd is reused from the previous surface and
		// may still hold its closures.
		sd.closure_count = 0;
		sd.closure_pick_rand = 0.0f;
		svm_eval_nodes(kg, &sd, &state, SHADER_SURFACE, state.flag);
		shader_merge_closures(&sd);

		if (sd.flags & (POINT_HOLDOUT | POINT_OBJECT_HOLDOUT)) {
			// A holdout object cuts out everything that still reaches it and ends the path;
			// holdout closures cut out only their own weight, and the surface is shaded on.
			const float3 weight =
			    (sd.flags & POINT_OBJECT_HOLDOUT) ? ONE3 : closure_weight_sum(&sd, closure_is_holdout);
			transparency += average(weight * throughput);
			if (sd.flags & POINT_OBJECT_HOLDOUT) break;
		}

		kernel_write_data_passes(kg, buffer, L, &sd, sample, &state, throughput);

		if (sd.flags & POINT_EMISSION)
			path_radiance_accum_emission(L, throughput, path_surface_emission(kg, &sd, &state, isect.t), state.bounce);

		/* Russian roulette on transparent surfaces only: the camera path
		 * never bounces. */
		if (state.flag & PATH_TRANSPARENT) {
			const int tb = state.transparent_bounce;
			// Ending here, or in the roulette below, adds nothing to transparency, so the
			// remaining throughput counts as opaque in the alpha.
			if (tb >= in.transparent_max_bounce) break;
			if (tb > in.transparent_min_bounce) {
				const float s = throughput.y + (throughput.x + throughput.z);
				// The survival chance is the average throughput, and a survivor is divided by it.
				// For (0.2, 0.2, 0.2), s is 0.6 and p 0.2: one path in five goes on, scaled by 3 /
				// 0.6 = 5 back to 1. A zero or NaN average ends the path without a draw.
				const float p = s * 0.33333334f;
				if (!(p != 0.0f) || p != p) break;
				if (p != 1.0f) {
					const float r = path_rng_1D_decision(kg, rng, state.sample, state.num_samples, state.rng_offset,
					                                     state.transparent_bounce, PRNG_TERMINATE);
					if (r >= p) break;
					throughput = throughput * (3.0f / s);
				}
			}
		}

		if ((sd.flags & POINT_AO) || in.use_ambient_occlusion)
			kernel_branched_path_ao(kg, &sd, &emission_point, L, &state, rng, throughput);

		if (sd.flags & POINT_BSSRDF)
			kernel_branched_path_subsurface_scatter(kg, &sd, &indirect_sd, &emission_point, L, &state, rng, &ray,
			                                        throughput);

		if (!(sd.flags & POINT_VOLUME_ONLY)) {
			// Lighting gets a copy of the state, so the camera path's own flags, counts and volume
			// stack stay as they are for the step through the surface.
			PathState hit_state = state;
			if (in.use_direct_light)
				kernel_branched_path_surface_connect_light(kg, rng, &sd, &emission_point, &hit_state, throughput,
				                                           1.0f, L, in.sample_all_lights_direct != 0);
			kernel_branched_path_surface_indirect_light(kg, rng, &sd, &indirect_sd, &emission_point, throughput, 1.0f,
			                                            &hit_state, L);
			// With no transparent closure this becomes zero and the path ends, leaving the surface
			// opaque in the alpha.
			throughput = throughput * point_transparency(&sd);
			if (all_zero(throughput)) break;
		}

		/* Through the surface, as a transparent pass. */
		state.flag |= PATH_TRANSPARENT;
		state.transparent_bounce++;
		ray.P = offset_ray_origin_through(sd.position, -sd.geometric_normal);
		// The direction is unchanged, so only the length already travelled is taken off: a ray of
		// length 10 that hit at 4 has 6 left.
		ray.t -= sd.hit_distance;
		ray.dP = sd.position_dif;
		ray.dD.dx = -sd.view_dir_dif.dx;
		ray.dD.dy = -sd.view_dir_dif.dy;
		// Done last, so the light at this surface was gathered with the volumes on the arriving
		// side and the next segment sees those beyond it.
		volume_stack_cross_boundary(kg, &sd, state.volume_stack);
	}
	return 1.0f - transparency;
}

}  // namespace zav
