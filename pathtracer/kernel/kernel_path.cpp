/*
 * Follows light paths through the scene and writes one sample of one pixel. kernel_path_trace sets
 * up the random stream and camera ray, hands them to the regular or branched integrator, then
 * stores the result. Both path loops here keep one order per segment: nearest hit, lamps passed,
 * volume step, background on a miss, otherwise shading, emission, the termination test, ambient
 * occlusion, subsurface, direct light and the next ray. PathState carries flags, counters and the
 * distance since the last bounce, throughput carries the path's weight, and PathRadiance gathers
 * the light.
 */
#include "kernel/kernel_path.h"

#include <cfloat>
#include <cmath>

#include "kernel/closures/svm_closure.h"
#include "kernel/kernel_camera.h"
#include "kernel/kernel_emission.h"
#include "kernel/kernel_intersect.h"
#include "kernel/kernel_light.h"
#include "kernel/kernel_math.h"
#include "kernel/kernel_path_subsurface.h"
#include "kernel/kernel_path_branched.h"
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

// Lamps the ray passed since the last scattering bounce, from that
// bounce's point up to the hit (or to infinity on a miss). The state's ray
// distance grows by the hit distance whether or not lamps are looked for:
// a glowing surface met past transparent ones weighs its light by the
// whole way from the bounce, as its light samples were drawn.
void path_lamps_along_ray(KernelGlobals* kg, ShaderData* emission_point, PathState* state, const Ray* ray,
                          float hit_t, float3 throughput, PathRadiance* L)
{
	// The old distance is kept because the next line overwrites it and the lamp ray below needs
	// both values.
	const float from_bounce = state->ray_t;
	state->ray_t += hit_t;
	// Leaves only after ray_t has grown, so the emission weighting in the callers has the full
	// distance even when lamps are skipped.
	if (!kernel_data(kg).integrator.use_lamp_mis || (state->flag & PATH_CAMERA)) return;
	Ray light_ray = *ray;
	// Rebuilds the whole straight stretch since the bounce. With from_bounce 2 and hit_t 3 the
	// origin moves back 2 units and the length becomes 5. This relies on the direction being
	// unchanged since that bounce.
	light_ray.P = ray->P - from_bounce * ray->D;
	light_ray.t = state->ray_t;
	float3 emission;
	if (indirect_lamp_emission(kg, emission_point, state, &light_ray, &emission, from_bounce))
		path_radiance_accum_emission(L, throughput, emission, state->bounce);
}

// Turns an intersection into a shaded point: geometry first, then the closure list from the
// surface nodes. The callers read sd->flags and the closures only after this has run.
void shade_hit(KernelGlobals* kg, uint* rng, ShaderData* sd, PathState* state, const Intersection* isect,
               const Ray* ray)
{
	shader_setup_from_ray(kg, sd, isect, ray);
	const float pick = path_rng_1D_decision(kg, rng, state->sample, state->num_samples, state->rng_offset,
	                                        state->transparent_bounce, PRNG_BSDF);
	// sd is reused from hit to hit, so the list is emptied before the nodes run; otherwise
	// closures of the previous hit could remain in it.
	sd->closure_count = 0;
	sd->closure_pick_rand = pick;
	svm_eval_nodes(kg, sd, state, SHADER_SURFACE, state->flag);
}

}  // namespace

// Must run before the first trace of a sample. sd serves only as working space for finding the
// volumes around the ray origin, which is why the caller can lend its emission point.
void path_state_init(const KernelGlobals* kg, ShaderData* sd, PathState* state, uint* rng, int sample,
                     const Ray* ray)
{
	state->flag = PATH_CAMERA | PATH_SKIP_MIS;
	state->rng_offset = PRNG_BASE_NUM;
	state->sample = sample;
	state->num_samples = kernel_data(kg).integrator.aa_samples;
	state->bounce = 0;
	state->diffuse_bounce = 0;
	state->glossy_bounce = 0;
	state->transmission_bounce = 0;
	state->transparent_bounce = 0;
	// FLT_MAX is the neutral start for a running minimum: the first smaller pdf replaces it.
	state->min_ray_pdf = FLT_MAX;
	state->ray_pdf = 0.0f;
	state->ray_t = 0.0f;
	state->volume_bounce = 0;
	if (kernel_data(kg).integrator.use_volumes) {
		kernel_volume_stack_init(kg, sd, ray, state->volume_stack);
	}
	else {
		// Without volumes just the first entry is written, with -1 for object and shader; the
		// entries after it stay unset.
		state->volume_stack[0].object = -1;
		state->volume_stack[0].shader = -1;
	}
	// Comes after rng_offset and sample are set, since both go into the seed together with the
	// pixel's stream.
	state->rng_congruential = lcg_state_init(*rng, (uint)state->rng_offset, (uint)sample);
}

// Nearest hit for the kind of ray the path flags describe. Scenes with curves take a longer call
// that also needs a random state and curve widths.
bool path_trace_closest_hit(const KernelGlobals* kg, const Ray* ray, const PathState* state, uint rng,
                            Intersection* isect)
{
	const uint visibility = path_ray_visibility(state->flag);
	if (!kernel_data(kg).bvh.have_curves) return trace_closest_hit(kg, ray, visibility, isect);
	float difl = 0.0f;
	// Half the minimum curve width times the ray's spread. With min_width 2 and a spread of 0.001
	// this gives 0.001. Rays other than camera rays, and cameras whose resolution is not 1, keep
	// 0.
	if ((state->flag & PATH_CAMERA) && kernel_data(kg).cam.resolution == 1)
		difl = 0.5f * kernel_data(kg).curve.min_width * len(ray->dD.dx + ray->dD.dy);
	// A local random state made from the pixel stream, the dimension offset and the sample number.
	// The same three inputs give the same state, and since rng is passed by value the caller's
	// stream does not advance. The unsigned arithmetic may wrap.
	uint lcg_state = (rng + (uint)state->rng_offset + (uint)state->sample * 0x51633E2Du) * 1103515245u + 12345u;
	return trace_closest_hit(kg, ray, visibility, isect, &lcg_state, difl, kernel_data(kg).curve.max_width);
}

// Yields the colour that occlusion is multiplied by and the axis of the hemisphere to sample.
// Diffuse closures are scaled by ao_factor, ambient occlusion closures count in full. With
// ao_factor 0.5, grey diffuse weights 0.6 and 0.2 give a weight of 0.4, and their normals mix 3 to
// 1.
void ao_closure_weight(const KernelGlobals* kg, const ShaderData* sd, float3* weight, float3* axis)
{
	const float ao_factor = kernel_data(kg).background.ao_factor;
	float3 w = ZERO3, normal_sum = ZERO3;
	for (int i = 0; i < sd->closure_count; i++) {
		const ShaderClosure& sc = sd->closures[i];
		if (closure_is_diffuse(sc.closure_type)) {
			w += sc.colour_weight * ao_factor;
			// The normal is weighted by the unscaled colour, so an ao_factor of 0 still leaves a
			// usable axis.
			normal_sum += sc.normal * average(sc.colour_weight);
		}
		else if (sc.closure_type == KIND_AMBIENT_OCCLUSION) {
			w += sc.colour_weight;
			normal_sum += sd->shading_normal * average(sc.colour_weight);
		}
	}
	*weight = w;
	/* A component that is not a number counts as zero. */
	const bool none = !(normal_sum.x != 0.0f && normal_sum.x == normal_sum.x) &&
	                  !(normal_sum.y != 0.0f && normal_sum.y == normal_sum.y) &&
	                  !(normal_sum.z != 0.0f && normal_sum.z == normal_sum.z);
	*axis = none ? sd->shading_normal : normalize(normal_sum);
}

// Draws a cosine-weighted direction around N by lifting a uniform disk point onto the hemisphere.
// T, B and N must be orthonormal. False means that this sample adds no occlusion light; no second
// direction is tried.
bool ao_sample_ray(const KernelGlobals* kg, const ShaderData* sd, float3 N, float3 T, float3 B, float u, float v,
                   Ray* ray)
{
	// The square root spreads points evenly over the disk's area. For u 0 and v 0.25 the radius is
	// 0.5, so x is 0.5, y is 0 and z is about 0.866.
	const float r = v > 0.0f ? sqrtf(v) : 0.0f;
	const float phi = u * 6.2831855f;
	const float x = r * cosf(phi), y = r * sinf(phi);
	const float z = sqrtf(fmaxf(0.0f, 1.0f - x * x - y * y));
	// The density, cosine over pi, is only tested and not returned: it cancels against the cosine
	// and 1/pi of a diffuse surface, so the caller needs no division. A direction at the rim,
	// where z is 0, is rejected, as is a value that is not a number.
	const float density = z * 0.31830987f;
	if (!(density != 0.0f) || density != density) return false;
	const float3 D = x * T + y * B + z * N;
	// N can lean away from the geometric normal, so a direction above the shading hemisphere may
	// still point into the surface; those are dropped.
	if (!(dot(D, sd->geometric_normal) > 0.0f)) return false;
	ray->P = offset_ray_origin(sd->position, sd->geometric_normal);
	ray->D = D;
	ray->t = kernel_data(kg).background.ao_distance;
	ray->time = sd->time;
	ray->dP = sd->position_dif;
	ray->dD.dx = ray->dD.dy = ZERO3;
	return true;
}

// Adds one ambient occlusion sample at the point. With to_ao_pass false, alpha stays 0 in the call
// that accumulates the light, while the light itself is still added.
void kernel_path_ao(KernelGlobals* kg, ShaderData* sd, ShaderData* emission_point, PathRadiance* L,
                    PathState* state, uint* rng, float3 throughput, bool to_ao_pass)
{
	float u, v;
	path_rng_2D(kg, rng, state->sample, state->num_samples, state->rng_offset, &u, &v);

	float3 eval, N;
	ao_closure_weight(kg, sd, &eval, &N);
	float3 alpha = ZERO3;
	if (to_ao_pass) alpha = shader_point_alpha(sd);
	float3 T, B;
	tangent_frame_from_normal(N, &T, &B);
	Ray ray;
	if (!ao_sample_ray(kg, sd, N, T, B, u, v, &ray)) return;

	float3 shadow = ONE3;
	// A length of 0 skips the trace and counts as fully open, with shadow left at 1. Otherwise an
	// occluded ray ends the sample here with nothing added.
	if (ray.t != 0.0f && shadow_ray_occluded(kg, emission_point, state, &ray, &shadow)) return;
	path_radiance_accum_ao(L, throughput, alpha, eval, shadow, state->bounce);
}

// Next-event estimation with a single light: pick it, evaluate the surface towards it, then trace
// the shadow ray. The trace comes last, so samples that direct_emission turns down cost no ray.
void kernel_path_connect_one_light(KernelGlobals* kg, uint* rng, ShaderData* sd, ShaderData* emission_point,
                                   float3 throughput, PathState* state, PathRadiance* L)
{
	const float choice = path_rng_1D(kg, rng, state->sample, state->num_samples, state->rng_offset + PRNG_LIGHT);
	float u, v;
	path_rng_2D(kg, rng, state->sample, state->num_samples, state->rng_offset + PRNG_LIGHT_U, &u, &v);
	LightSample ls;
	light_sample(kg, choice, u, v, sd->time, sd->position, state->bounce, &ls);

	Ray light_ray;
	BsdfEval light_eval;
	bool is_lamp = false;
	if (!direct_emission(kg, sd, emission_point, &ls, state, &light_ray, &light_eval, &is_lamp)) return;
	// Set before the shadow test, so that moving geometry is met at the shading point's own time.
	light_ray.time = sd->time;
	float3 shadow = ONE3;
	if (shadow_ray_occluded(kg, emission_point, state, &light_ray, &shadow)) return;
	path_radiance_accum_light(L, throughput, &light_eval, shadow, 1.0f, state->bounce, is_lamp);
}

void kernel_path_surface_connect_light(KernelGlobals* kg, uint* rng, ShaderData* sd, ShaderData* emission_point,
                                       float3 throughput, PathState* state, PathRadiance* L)
{
	if (!(sd->flags & POINT_BSDF_EVAL)) return;
	kernel_path_connect_one_light(kg, rng, sd, emission_point, throughput, state, L);
}

// Carries on a path already under way until it ends, adding its light to L. ray, state and sd are
// the caller's and are changed in place, while throughput is a private copy. No data passes,
// holdouts or alpha are handled here.
void kernel_path_indirect(KernelGlobals* kg, ShaderData* sd, ShaderData* emission_point, uint* rng, Ray* ray,
                          float3 throughput, int sample_count, PathState* state, PathRadiance* L)
{
	const float num_samples = (float)sample_count;
	const KernelConstants& data = kernel_data(kg);
	for (;;) {
		Intersection isect;
		const bool hit = path_trace_closest_hit(kg, ray, state, *rng, &isect);
		// On a miss the segment runs the ray's full length, so the lamp and volume steps below
		// have a valid end distance.
		if (!hit) isect.t = ray->t;

		// Runs before the volume step, which receives throughput by pointer, so lamp light is
		// weighted with the throughput from the start of the segment.
		path_lamps_along_ray(kg, emission_point, state, ray, isect.t, throughput, L);

		const bool all_lights = data.integrator.sample_all_lights_indirect != 0;
		const PathVolumeStep volume = kernel_path_volume_step(kg, rng, sd, emission_point, state, L, ray, hit, isect.t,
		                                                      &throughput, all_lights, all_lights);
		// After a scattering event in the volume the surface hit is void; the loop traces again
		// with the ray and throughput the step left.
		if (volume == PATH_VOLUME_BOUNCED) continue;
		if (volume == PATH_VOLUME_END) return;

		if (!hit) {
			const float3 background = indirect_background(kg, emission_point, state, ray);
			path_radiance_accum_background(L, throughput, background, state->bounce);
			return;
		}

		shade_hit(kg, rng, sd, state, &isect, ray);
		shader_merge_closures(sd);

		path_glossy_filter(kg, sd, state);
		// state->ray_t already includes this hit's distance, because path_lamps_along_ray added it
		// above.
		if (sd->flags & POINT_EMISSION)
			path_radiance_accum_emission(L, throughput, path_surface_emission(kg, sd, state, state->ray_t),
			                             state->bounce);
		// Emission is added before this test, so a path that ends here still delivers the glow of
		// its last surface. The lines below use the throughput this call leaves.
		if (!path_continue(kg, rng, state, &throughput, num_samples)) return;

		if (data.integrator.use_ambient_occlusion || (sd->flags & POINT_AO))
			kernel_path_ao(kg, sd, emission_point, L, state, rng, throughput, false);

		if (sd->flags & POINT_BSSRDF) {
			/* Surface or subsurface: the BSDF side keeps the pick number
			 * rescaled for its own closure pick; the subsurface side moves
			 * the point to one exit, lit and bounced from below. */
			float factor;
			const int picked = bssrdf_closure_pick(sd, &factor);
			// The factor applies whichever side was picked, so it must be multiplied in before the
			// test on picked.
			throughput = throughput * factor;
			if (picked >= 0) {
				uint lcg_state = subsurface_lcg_seed(*rng, state);
				float disk_u, disk_v;
				path_rng_2D(kg, rng, state->sample, state->num_samples, state->rng_offset + PRNG_BSDF_U, &disk_u,
				            &disk_v);
				subsurface_scatter_step(kg, sd, state, state->flag, &sd->closures[picked], &lcg_state, disk_u,
				                        disk_v, false);
			}
		}

		/* Sampling every lamp by its own count applies to the continued
		 * paths' surfaces as it does to their volumes; with the setting off
		 * (always so for the regular integrator) one light is picked. */
		if (data.integrator.use_direct_light)
			kernel_branched_path_surface_connect_light(kg, rng, sd, emission_point, state, throughput, 1.0f, L,
			                                           all_lights);

		// A bounce prepares the next ray, and false ends the path. A point with both flags takes
		// the bounce; a point with neither has nothing to continue with, so the path stops.
		if (sd->flags & POINT_BSDF) {
			if (!kernel_path_surface_bounce(kg, rng, sd, &throughput, state, L, ray)) return;
		}
		else if (sd->flags & POINT_VOLUME_ONLY) {
			kernel_path_volume_only_pass(kg, sd, state, ray);
		}
		else {
			return;
		}
	}
}

namespace {

// The regular integrator's camera sample along ray: its light gathered into
// L, its data passes written into the pixel's buffer; returns its alpha.
float path_integrate(KernelGlobals* kg, uint* rng, int sample, Ray ray, float* pixel, PathRadiance* L_out)
{
	const KernelConstants& data = kernel_data(kg);
	PathRadiance& L = *L_out;
	// Sum of the camera path's weight that reached a transparent background or a holdout. Left at
	// 0, the sample is fully opaque.
	float transparency = 0.0f;
	ShaderData sd, emission_point;
	PathState state;
	path_state_init(kg, &emission_point, &state, rng, sample, &ray);
	float3 throughput = ONE3;
	SubsurfaceIndirectRays subsurface;
	// Both fields are set before the loops because the accumulate and resume calls run even when
	// no subsurface hit has filled the record.
	subsurface.resuming = false;
	subsurface.saved_count = 0;

	for (;;) {
		// One path per run of the inner loop. A break inside it ends that path and not the sample:
		// control falls to the subsurface calls below, which may start another.
		for (;;) {
			Intersection isect;
			const bool hit = path_trace_closest_hit(kg, &ray, &state, *rng, &isect);
			if (!hit) isect.t = ray.t;

			path_lamps_along_ray(kg, &emission_point, &state, &ray, isect.t, throughput, &L);

			const PathVolumeStep volume =
			    kernel_path_volume_step(kg, rng, &sd, &emission_point, &state, &L, &ray, hit, isect.t, &throughput,
			                            data.integrator.sample_all_lights_direct != 0, false);
			if (volume == PATH_VOLUME_BOUNCED) continue;
			if (volume == PATH_VOLUME_END) break;

			if (!hit) {
				/* The background shows through only a transparent film:
				 * an opaque film keeps its alpha there. */
				if ((state.flag & PATH_CAMERA) && data.background.transparent) {
					// A camera path arriving with an average throughput of 0.3 adds 0.3, so alpha
					// becomes 0.7 if nothing else is added. The background colour is then looked
					// up only when the film keeps a background pass.
					transparency += average(throughput);
					if (!(data.film.pass_flag & PASS_BACKGROUND)) break;
				}
				const float3 background = indirect_background(kg, &emission_point, &state, &ray);
				path_radiance_accum_background(&L, throughput, background, state.bounce);
				break;
			}

			shade_hit(kg, rng, &sd, &state, &isect, &ray);

			if ((state.flag & PATH_CAMERA) && (sd.flags & (POINT_HOLDOUT | POINT_OBJECT_HOLDOUT))) {
				// A holdout object counts in full and ends the path, whereas holdout closures
				// count by their share and the path goes on. A closure weight of 0.4 at throughput
				// 1 adds 0.4 to the transparency.
				const float3 weight =
				    (sd.flags & POINT_OBJECT_HOLDOUT) ? ONE3 : closure_weight_sum(&sd, closure_is_holdout);
				transparency += average(weight * throughput);
				if (sd.flags & POINT_OBJECT_HOLDOUT) break;
			}

			// Comes before path_glossy_filter is given sd, so the passes read the closures as the
			// shader nodes left them.
			if (state.flag & PATH_CAMERA) kernel_write_data_passes(kg, pixel, &L, &sd, sample, &state, throughput);

			path_glossy_filter(kg, &sd, &state);
			if (sd.flags & POINT_EMISSION)
				path_radiance_accum_emission(&L, throughput, path_surface_emission(kg, &sd, &state, state.ray_t),
				                             state.bounce);
			if (!path_continue(kg, rng, &state, &throughput, 1.0f)) break;

			if (data.integrator.use_ambient_occlusion || (sd.flags & POINT_AO))
				kernel_path_ao(kg, &sd, &emission_point, &L, &state, rng, throughput);

			/* Into the material: the exits' paths wait in the record and
			 * this one ends. */
			if ((sd.flags & POINT_BSSRDF) &&
			    kernel_path_subsurface_scatter(kg, &sd, &emission_point, &L, &state, rng, &ray, &throughput,
			                                   &subsurface))
				break;

			if (data.integrator.use_direct_light)
				kernel_path_surface_connect_light(kg, rng, &sd, &emission_point, throughput, &state, &L);

			if (sd.flags & POINT_BSDF) {
				if (!kernel_path_surface_bounce(kg, rng, &sd, &throughput, &state, &L, &ray)) break;
			}
			else if (sd.flags & POINT_VOLUME_ONLY) {
				kernel_path_volume_only_pass(kg, &sd, &state, &ray);
			}
			else {
				break;
			}
		}
		// Runs after each finished path and before resume, which is handed the same L to set up
		// the next saved exit. When resume returns false the sample is complete.
		kernel_path_subsurface_accum_indirect(&subsurface, &L);
		if (!kernel_path_subsurface_resume(&subsurface, &state, &ray, &L, &throughput)) break;
	}
	return 1.0f - transparency;
}

}  // namespace

// Renders one sample of pixel (x, y). The random state and the render buffer share one pixel
// index, but the buffer holds pass_stride floats per pixel.
void kernel_path_trace(KernelGlobals* kg, float* buffer, uint* rng_state, int sample, int x, int y, int offset,
                       int stride)
{
	const KernelConstants& data = kernel_data(kg);
	// Computed in long to keep large images from overflowing int. With offset 0, x 3, y 2 and
	// stride 10 the index is 23; with a pass_stride of 8 the pixel then starts at float 184.
	const long index = (long)offset + x + (long)y * stride;
	uint rng = path_rng_init(kg, rng_state[index]);
	float* pixel = buffer + index * data.film.pass_stride;

	Ray ray;
	camera_generate_ray(kg, &rng, sample, x, y, &ray);

	PathRadiance L;
	path_radiance_init(&L, data.film.use_light_pass);
	float alpha = 0.0f;
	// A ray length of 0 means there is no camera ray: nothing is traced, and alpha and the
	// gathered light stay at their starting values.
	if (ray.t != 0.0f)
		alpha = data.integrator.branched ? kernel_branched_path_integrate(kg, &rng, sample, ray, pixel, &L)
		                                 : path_integrate(kg, &rng, sample, ray, pixel, &L);
	// Runs even without a camera ray. Sample 0 stores instead of adding, so skipping the write
	// would leave old contents in the pixel.
	kernel_write_result(kg, pixel, sample, &L, alpha);
	/* Stored without the seed, so that the next sample's mixing gives back
	 * this stream: the congruential pattern continues it and the
	 * multi-jittered pattern keeps its key for every sample of the pixel. */
	rng_state[index] = rng ^ data.integrator.seed;
}

}  // namespace zav
