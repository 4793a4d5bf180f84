#include "kernel/kernel_volume.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "kernel/closures/svm_closure.h"
#include "kernel/kernel_random.h"
#include "kernel/shading/shader_setup.h"
#include "kernel/svm/svm.h"

namespace zav {

namespace {

const float3 ZERO3 = {0.0f, 0.0f, 0.0f, 0.0f};
const float3 ONE3 = {1.0f, 1.0f, 1.0f, 0.0f};

// Most hits the stack set-up looks at: twice the stack's entries.
enum { VOLUME_STACK_HITS = 2 * VOLUME_STACK_SIZE };

uint shader_flags_of(const KernelGlobals* kg, int shader)
{
	return kg->shader_flag[(size_t)((uint)shader & SHADERWORD_INDEX_MASK) * 2];
}

// Bits of the flag word that belong to one stack entry's shader and object;
// the closure bits gathered over the entries stay.
const uint ENTRY_FLAG_BITS = 0x03fffc00u;

// Runs the volume programs of every listed volume at P into sd, with the
// given path flags; returns the gathered flag word, or 0 when the stack is
// empty.
uint volume_eval_stack(const KernelGlobals* kg, ShaderData* sd, const PathState* state, float3 P, int path_flag)
{
	sd->position = P;
	sd->closure_count = 0;
	sd->flags = 0;
	uint f = 0;
	int i = 0;
	for (; i < VOLUME_STACK_SIZE && state->volume_stack[i].shader != -1; i++) {
		const VolumeStack& e = state->volume_stack[i];
		sd->object_index = e.object;
		sd->shader_word = e.shader;
		f = (f & ~ENTRY_FLAG_BITS) | shader_flags_of(kg, e.shader);
		sd->flags = f;
		if (e.object != -1) {
			f |= kg->object_flag[(size_t)e.object];
			sd->flags = f;
			shader_setup_object_transforms(kg, sd, sd->time);
		}
		svm_eval_nodes(kg, sd, state, SHADER_VOLUME, path_flag);
		if (i > 0) shader_merge_closures(sd);
		f = sd->flags;
	}
	return i == 0 ? 0u : f;
}

float3 exp3(const float3& a)
{
	return make_float3(expf(a.x), expf(a.y), expf(a.z));
}

// A channel that is NaN counts as below.
bool below_threshold(const float3& T)
{
	return !(T.x >= 1e-6f) && !(T.y >= 1e-6f) && !(T.z >= 1e-6f);
}

float channel(const float3& v, int c)
{
	return c == 0 ? v.x : (c == 1 ? v.y : v.z);
}

// The colour channel a uniform u picks (0 red, 1 green, else blue); the
// fraction left over goes to the closure pick.
int volume_channel_pick(ShaderData* sd, float u)
{
	const float v = 3.0f * u;
	const int k = (int)v;
	sd->closure_pick_rand = v - (float)k;
	return k;
}

// Step plan of a ray march over a segment of length t: how many steps of
// which length. False when the settings allow no step (fewer than one
// step, a step size not above 0): the segment is then treated as empty.
// A bounded segment longer than the step limit allows is covered by that
// many longer steps; an unbounded one keeps the step size and ends after
// the limit.
bool march_plan(const KernelGlobals* kg, float t, int* max_steps, float* step)
{
	*max_steps = kernel_data(kg).integrator.volume_max_steps;
	*step = kernel_data(kg).integrator.volume_step_size;
	if (*max_steps < 1 || !(*step > 0.0f)) return false;
	if (t != FLT_MAX && t > (float)*max_steps * *step) *step = t / (float)*max_steps;
	return true;
}

// End of step i (0-based) of a march; the last planned step of a bounded
// segment ends exactly at its end whatever the rounding of the product.
float march_step_end(float t, int i, int max_steps, float step)
{
	if (i + 1 == max_steps && t != FLT_MAX) return t;
	return fminf(t, (float)(i + 1) * step);
}

// A ray march over a segment: the step plan, the current step's start and
// end, and each step's jittered evaluation point (one offset for the full
// steps, a fresh one for the shortened last step).
struct VolumeMarch {
	int max_steps = 0;
	float step = 0.0f;
	float jitter = 0.0f;
	float t = 0.0f;     /* start of the current step */
	float t_end = 0.0f; /* its end */

	// Draws the offset and plans the steps; false when no step is allowed.
	bool begin(const KernelGlobals* kg, const Ray* ray, PathState* state)
	{
		jitter = lcg_step_float(&state->rng_congruential);
		if (!march_plan(kg, ray->t, &max_steps, &step)) return false;
		jitter *= step;
		return true;
	}

	// Step i: its length and its evaluation point.
	float3 point(const Ray* ray, PathState* state, int i, float* dt)
	{
		t_end = march_step_end(ray->t, i, max_steps, step);
		*dt = t_end - t;
		if (t_end == ray->t) jitter = *dt * lcg_step_float(&state->rng_congruential);
		return ray->P + ray->D * (t + jitter);
	}

	// Moves on to the next step; true when the segment's end is reached.
	bool advance(const Ray* ray)
	{
		t = t_end;
		return t == ray->t;
	}
};

void volume_shadow_constant(const KernelGlobals* kg, ShaderData* sd, PathState* state, const Ray* ray,
                            float3* throughput)
{
	float3 sigma_t;
	if (!volume_extinction_at(kg, sd, state, ray->P, &sigma_t)) return;
	*throughput = *throughput * volume_transmittance(sigma_t, ray->t);
}

// The extinction at one point of each step stands for the whole step; the
// exponentials are taken at every eighth step (where the march may stop
// early) and at the end.
void volume_shadow_marched(const KernelGlobals* kg, ShaderData* sd, PathState* state, const Ray* ray,
                           float3* throughput)
{
	const float3 T0 = *throughput;
	float3 T = T0;
	VolumeMarch march;
	if (!march.begin(kg, ray, state)) return;
	float3 depth = ZERO3;
	for (int i = 0; i < march.max_steps; i++) {
		float dt;
		const float3 P = march.point(ray, state, i, &dt);
		float3 sigma_t;
		if (volume_extinction_at(kg, sd, state, P, &sigma_t)) {
			depth = depth - sigma_t * dt;
			if ((i & 7) == 0) {
				T = T0 * exp3(depth);
				if (below_threshold(T)) {
					*throughput = T;
					return;
				}
			}
		}
		if (march.advance(ray)) break;
	}
	/* Also when the step limit ended the march: the depth gathered since
	 * the last checkpoint counts. */
	*throughput = T0 * exp3(depth);
}

/* Segment integration */

// Emission of a stretch of length dt with transmittance T over it.
float3 volume_emission_integrate(const VolumeShaderCoefficients& c, uint flags, const float3& T, float dt)
{
	if (!(flags & POINT_ABSORPTION)) return c.emit_coef * dt;
	const float3 sigma = c.absorb_coef + c.scatter_coef;
	return make_float3(sigma.x > 0.0f ? c.emit_coef.x * (1.0f - T.x) / sigma.x : c.emit_coef.x * dt,
	                   sigma.y > 0.0f ? c.emit_coef.y * (1.0f - T.y) / sigma.y : c.emit_coef.y * dt,
	                   sigma.z > 0.0f ? c.emit_coef.z * (1.0f - T.z) / sigma.z : c.emit_coef.z * dt);
}

// The throughput over the mean of v (v's channels summed, times 1/3).
float3 over_mean(const float3& tp, const float3& v)
{
	return tp * (3.0f / (v.x + v.y + v.z));
}

float volume_decision(const KernelGlobals* kg, uint* r, const PathState* state, int dimension)
{
	return path_rng_1D_decision(kg, r, state->sample, state->num_samples, state->rng_offset,
	                            state->transparent_bounce, dimension);
}

VolumeOutcome volume_integrate_constant(const KernelGlobals* kg, PathState* state, ShaderData* sd, const Ray* ray,
                                        PathRadiance* L, float3* throughput, uint* r)
{
	VolumeShaderCoefficients c;
	if (!volume_shader_sample(kg, sd, state, ray->P, &c)) return VOLUME_PATH_MISSED;
	const uint f = sd->flags;
	const float t = ray->t;
	float d = t;
	float3 tp = *throughput;

	if (f & POINT_SCATTER) {
		const float3 sigma = c.absorb_coef + c.scatter_coef;
		const float u = volume_decision(kg, r, state, PRNG_PHASE);
		const float xi = volume_decision(kg, r, state, PRNG_SCATTER_DISTANCE);
		const int k = volume_channel_pick(sd, u);
		const float sigma_k = channel(sigma, k);
		const float pass = expf(-sigma_k * t);
		if (1.0f - xi >= pass) {
			const float3 T = volume_transmittance(sigma, t);
			const float xi2 = 1.0f - ((1.0f - xi) - pass) / (1.0f - pass);
			d = -logf(1.0f - xi2 * (1.0f - channel(T, k))) / sigma_k;
			d = d < t ? d : t;
			const float3 Td = volume_transmittance(sigma, d);
			const float3 omT = ONE3 - T;
			const float3 p = make_float3(omT.x != 0.0f ? Td.x * sigma.x / omT.x : 0.0f,
			                             omT.y != 0.0f ? Td.y * sigma.y / omT.y : 0.0f,
			                             omT.z != 0.0f ? Td.z * sigma.z / omT.z : 0.0f);
			const float sum = p.x * omT.x + p.y * omT.y + p.z * omT.z;
			/* No density in any channel (a channel without extinction
			 * drawn at xi 0): the sample carries nothing. */
			tp = sum > 0.0f ? (Td * c.scatter_coef) * ((3.0f / sum) * tp) : ZERO3;
		}
		else {
			const float3 T = volume_transmittance(sigma, t);
			tp = over_mean(tp * T, T);
		}
	}
	else if (f & POINT_ABSORPTION) {
		tp = tp * volume_transmittance(c.absorb_coef, t);
	}

	if (L && (f & POINT_EMISSION)) {
		const float3 T = (f & POINT_ABSORPTION) ? volume_transmittance(c.absorb_coef + c.scatter_coef, t) : ONE3;
		path_radiance_accum_emission(L, *throughput, volume_emission_integrate(c, f, T, t), state->bounce);
	}

	if (f & (POINT_ABSORPTION | POINT_SCATTER)) {
		*throughput = tp;
		if (d < t) {
			sd->position = ray->P + ray->D * d;
			return VOLUME_PATH_SCATTERED;
		}
	}
	return VOLUME_PATH_ATTENUATED;
}

VolumeOutcome volume_integrate_marched(const KernelGlobals* kg, PathState* state, ShaderData* sd, const Ray* ray,
                                       PathRadiance* L, float3* throughput, uint* r)
{
	float3 tp = *throughput;
	VolumeMarch march;
	const bool any_step = march.begin(kg, ray, state);
	float xi = volume_decision(kg, r, state, PRNG_SCATTER_DISTANCE);
	const float u = volume_decision(kg, r, state, PRNG_PHASE);
	const int k = volume_channel_pick(sd, u);
	if (!any_step) return VOLUME_PATH_ATTENUATED;

	/* One channel's transmittance decides the whole march, so the
	 * throughput divides by the mean over the channels of the probability
	 * of the whole decision so far (the transmittance of every step the
	 * decision has passed), not by a product of per-step means, which
	 * differs wherever the channels' extinctions differ. base is the
	 * throughput before the first decision step. */
	float3 base = tp, passed = ONE3;
	bool scatter_seen = false;
	for (int i = 0; i < march.max_steps; i++) {
		float dt;
		const float3 P = march.point(ray, state, i, &dt);

		VolumeShaderCoefficients c;
		if (volume_shader_sample(kg, sd, state, P, &c)) {
			const uint f = sd->flags;
			float3 new_tp = tp;
			float3 T = ONE3;
			bool scattered = false;
			float d = 0.0f;
			if ((f & POINT_SCATTER) || (scatter_seen && (f & POINT_ABSORPTION))) {
				const float3 sigma = c.absorb_coef + c.scatter_coef;
				T = volume_transmittance(sigma, dt);
				const float pass = channel(T, k);
				if (!scatter_seen) base = tp;
				scatter_seen = true;
				if (1.0f - xi >= pass) {
					d = -logf(1.0f - xi) / channel(sigma, k);
					const float3 Td = passed * volume_transmittance(sigma, d);
					new_tp = over_mean(base * c.scatter_coef * Td, sigma * Td);
					scattered = true;
				}
				else {
					passed = passed * T;
					new_tp = over_mean(base * passed, passed);
					xi = 1.0f - (1.0f - xi) / pass;
				}
			}
			else if (f & POINT_ABSORPTION) {
				T = volume_transmittance(c.absorb_coef, dt);
				new_tp = tp * T;
			}

			if (L && (f & POINT_EMISSION))
				path_radiance_accum_emission(L, tp, volume_emission_integrate(c, f, T, dt), state->bounce);

			if (f & (POINT_ABSORPTION | POINT_SCATTER)) {
				tp = new_tp;
				if (below_threshold(tp)) {
					*throughput = ZERO3;
					return VOLUME_PATH_ATTENUATED;
				}
				if (scattered) {
					sd->position = ray->P + ray->D * (march.t + d);
					*throughput = tp;
					return VOLUME_PATH_SCATTERED;
				}
			}
		}
		if (march.advance(ray)) break;
	}
	*throughput = tp;
	return VOLUME_PATH_ATTENUATED;
}

/* Decoupled segments */

// The step buffer for a new marched segment, or null when the thread holds
// two already or none can be allocated.
VolumeStep* volume_step_buffer_take(KernelGlobals* kg, int max_steps)
{
	const int depth = kg->volume_step_depth;
	if (depth < 0 || depth > 1) return nullptr;
	if (!kg->volume_step_buffers[depth]) {
		kg->volume_step_buffers[depth] = (VolumeStep*)malloc(sizeof(VolumeStep) * (size_t)max_steps);
		if (!kg->volume_step_buffers[depth]) return nullptr;
	}
	kg->volume_step_depth = depth + 1;
	return kg->volume_step_buffers[depth];
}

// Per-channel density of a distance t_in inside a step of the given
// length and extinction (0 in a channel whose step is fully transparent).
float3 volume_distance_density(const float3& sigma_t, float t_in, float length)
{
	const float3 F = volume_transmittance(sigma_t, length);
	const float3 S = volume_transmittance(sigma_t, t_in);
	const float3 omF = ONE3 - F;
	return make_float3(omF.x != 0.0f ? sigma_t.x * S.x / omF.x : 0.0f,
	                   omF.y != 0.0f ? sigma_t.y * S.y / omF.y : 0.0f,
	                   omF.z != 0.0f ? sigma_t.z * S.z / omF.z : 0.0f);
}

// Equiangular sampling toward a light point: the geometry of the ray
// against the point.
struct Equiangular {
	float a_d;   /* distance along the ray to the point's foot */
	float h;     /* distance of the point from the ray */
	float h2;    /* h squared, unrooted */
	float alpha; /* angle range before the foot */
	float beta;  /* after it, up to the ray's end */
};

Equiangular equiangular_setup(const Ray* ray, const float3& light_point)
{
	Equiangular e;
	const float3 delta = light_point - ray->P;
	e.a_d = dot(delta, ray->D);
	e.h2 = dot(delta, delta) - e.a_d * e.a_d;
	e.h = e.h2 != 0.0f ? sqrtf(e.h2) : 0.0f;
	e.alpha = atan2f(e.a_d, e.h);
	e.beta = atan2f(ray->t - e.a_d, e.h);
	return e;
}

float volume_equiangular_density(const Equiangular& e, float d)
{
	const float s = d - e.a_d;
	return e.h / ((s * s + e.h2) * (e.beta + e.alpha));
}

float volume_equiangular_draw(const Equiangular& e, const Ray* ray, float u, float* pdf)
{
	const float x = tanf(u * e.beta + u * e.alpha - e.alpha);
	const float s = e.h * x;
	*pdf = e.h / ((s * s + e.h2) * (e.beta + e.alpha));
	const float d = e.a_d + s;
	return d != d ? ray->t : fminf(d, ray->t);
}

float third_dot(const float3& p, const float3& W)
{
	return (p.x * W.x + p.y * W.y + p.z * W.z) * 0.333333343f;
}

float power_mis(float pdf, float other)
{
	return 2.0f * pdf * pdf / (pdf * pdf + other * other);
}

}  // namespace

/* Volume stack */

int intersections_compare(const void* a, const void* b)
{
	const float ta = static_cast<const Intersection*>(a)->t;
	const float tb = static_cast<const Intersection*>(b)->t;
	if (ta > tb) return 1;
	if (ta == tb) return 0;
	return -1;
}

void kernel_volume_stack_init(const KernelGlobals* kg, ShaderData* sd, const Ray* ray, VolumeStack* stack)
{
	const int world = kernel_data(kg).background.volume_shader;
	int s = 0;
	if (ray && kernel_data(kg).cam.is_inside_volume) {
		Ray volume_ray = *ray;
		volume_ray.t = FLT_MAX;
		Intersection hits[VOLUME_STACK_HITS];
		const uint n = scene_record_volume_hits(kg, &volume_ray, hits, VOLUME_STACK_HITS);
		int entered[VOLUME_STACK_HITS];
		int num_entered = 0;
		if (n > 0) {
			qsort(hits, n, sizeof(Intersection), intersections_compare);
			for (uint i = 0; i < n && i < VOLUME_STACK_HITS; i++) {
				shader_setup_from_ray(kg, sd, &hits[i], &volume_ray);
				const int object = sd->object_index;
				if (!(sd->flags & POINT_BACKFACING)) {
					/* The ray enters here: a later back side of this
					 * object is its far side. */
					entered[num_entered++] = object;
					continue;
				}
				bool skip = false;
				for (int e = 0; e < num_entered && !skip; e++) skip = entered[e] == object;
				for (int e = 0; e < s && !skip; e++) skip = stack[e].object == object;
				if (skip || s >= VOLUME_STACK_SIZE - 1) continue;
				stack[s].object = object;
				stack[s].shader = sd->shader_word;
				s++;
			}
		}
	}
	/* The world's volume lies beneath the camera only when no object
	 * volume encloses it. */
	if (s == 0 && world != -1) {
		stack[0].object = -1;
		stack[0].shader = world;
		s = 1;
	}
	stack[s].shader = -1;
}

void kernel_volume_stack_update_for_subsurface(const KernelGlobals* kg, ShaderData* sd, const Ray* ray,
                                               VolumeStack* stack)
{
	Ray volume_ray = *ray;
	Intersection hits[VOLUME_STACK_HITS];
	const uint n = scene_record_volume_hits(kg, &volume_ray, hits, VOLUME_STACK_HITS);
	if (n == 0) return;
	qsort(hits, n, sizeof(Intersection), intersections_compare);
	for (uint i = 0; i < n && i < VOLUME_STACK_HITS; i++) {
		shader_setup_from_ray(kg, sd, &hits[i], &volume_ray);
		volume_stack_cross_boundary(kg, sd, stack);
	}
}

void volume_stack_cross_boundary(const KernelGlobals* kg, const ShaderData* sd, VolumeStack* stack)
{
	(void)kg;
	if (!(sd->flags & POINT_HAS_VOLUME)) return;
	const int object = sd->object_index;
	if (sd->flags & POINT_BACKFACING) {
		for (int i = 0; i < VOLUME_STACK_SIZE && stack[i].shader != -1; i++) {
			if (stack[i].object != object) continue;
			/* Move the later entries and the end entry down one place. */
			for (int k = i; k + 1 < VOLUME_STACK_SIZE; k++) {
				stack[k] = stack[k + 1];
				if (stack[k].shader == -1) break;
			}
			return;
		}
		return;
	}
	int end = 0;
	for (; end < VOLUME_STACK_SIZE && stack[end].shader != -1; end++) {
		if (stack[end].object == object) return;
	}
	if (end > VOLUME_STACK_SIZE - 2) return;
	stack[end].object = object;
	stack[end].shader = sd->shader_word;
	stack[end + 1].shader = -1;
}

bool volume_stack_has_heterogeneous(const KernelGlobals* kg, const VolumeStack* stack)
{
	for (int i = 0; i < VOLUME_STACK_SIZE && stack[i].shader != -1; i++) {
		if (shader_flags_of(kg, stack[i].shader) & POINT_HETEROGENEOUS_VOLUME) return true;
	}
	return false;
}

int volume_stack_sampling_mode(const KernelGlobals* kg, const VolumeStack* stack)
{
	if (kernel_data(kg).integrator.num_all_lights == 0) return 0;
	int mode = -1;
	for (int i = 0; i < VOLUME_STACK_SIZE && stack[i].shader != -1; i++) {
		const uint f = shader_flags_of(kg, stack[i].shader);
		if (f & POINT_VOLUME_MIS) return POINT_VOLUME_MIS;
		if (f & POINT_VOLUME_EQUIANGULAR) {
			if (mode == 0) return POINT_VOLUME_MIS;
			mode = POINT_VOLUME_EQUIANGULAR;
		}
		else {
			if (mode == POINT_VOLUME_EQUIANGULAR) return POINT_VOLUME_MIS;
			mode = 0;
		}
	}
	/* An empty stack: distance sampling. */
	return mode < 0 ? 0 : mode;
}

/* Evaluation at a point */

bool volume_shader_sample(const KernelGlobals* kg, ShaderData* sd, PathState* state, float3 P,
                          VolumeShaderCoefficients* coeff)
{
	const uint f = volume_eval_stack(kg, sd, state, P, state->flag);
	if (!(f & (POINT_EMISSION | POINT_ABSORPTION | POINT_SCATTER))) return false;
	coeff->absorb_coef = coeff->scatter_coef = coeff->emit_coef = ZERO3;
	for (int i = 0; i < sd->closure_count; i++) {
		const ShaderClosure& sc = sd->closures[i];
		if (sc.closure_type == KIND_EMISSION) coeff->emit_coef += sc.colour_weight;
		else if (closure_is_volume_absorption(sc.closure_type)) coeff->absorb_coef += sc.colour_weight;
		else if (closure_is_volume_scatter(sc.closure_type)) coeff->scatter_coef += sc.colour_weight;
	}
	/* A glow of no finite number (a strength of NaN or infinity) gives
	 * nothing, as a surface's does: the segment would become no number, and
	 * the film would drop the sample with the lamps' light it carries. */
	const float3 e = coeff->emit_coef;
	if (!std::isfinite(e.x) || !std::isfinite(e.y) || !std::isfinite(e.z)) coeff->emit_coef = ZERO3;
	/* Past the volume-bounce limit scattering turns into absorption. */
	if ((f & POINT_SCATTER) && state->volume_bounce >= kernel_data(kg).integrator.max_volume_bounce) {
		coeff->absorb_coef += coeff->scatter_coef;
		coeff->scatter_coef = ZERO3;
		sd->flags = (sd->flags & ~(uint)(POINT_ABSORPTION | POINT_SCATTER)) | POINT_ABSORPTION;
	}
	return true;
}

bool volume_extinction_at(const KernelGlobals* kg, ShaderData* sd, const PathState* state, float3 P,
                          float3* extinction)
{
	const uint f = volume_eval_stack(kg, sd, state, P, PATH_RAY_SHADOW);
	if (!(f & (POINT_ABSORPTION | POINT_SCATTER))) return false;
	float3 sum = ZERO3;
	for (int c = 0; c < sd->closure_count; c++) {
		if (closure_is_volume(sd->closures[c].closure_type)) sum = sum + sd->closures[c].colour_weight;
	}
	*extinction = sum;
	return true;
}

float3 volume_transmittance(float3 sigma, float t)
{
	return exp3(-(sigma * t));
}

/* Shadow rays */

void kernel_volume_shadow(const KernelGlobals* kg, ShaderData* sd, PathState* state, const Ray* ray,
                          float3* throughput)
{
	setup_volume_point(kg, sd, ray);
	if (volume_stack_has_heterogeneous(kg, state->volume_stack))
		volume_shadow_marched(kg, sd, state, ray, throughput);
	else
		volume_shadow_constant(kg, sd, state, ray, throughput);
}

/* Path segments */

VolumeOutcome kernel_volume_integrate(const KernelGlobals* kg, PathState* state, ShaderData* sd, const Ray* ray,
                                      PathRadiance* L, float3* throughput, const uint* rng, bool heterogeneous)
{
	uint r = cmj_hash(*rng, (uint)state->rng_offset);
	setup_volume_point(kg, sd, ray);
	if (heterogeneous) return volume_integrate_marched(kg, state, sd, ray, L, throughput, &r);
	return volume_integrate_constant(kg, state, sd, ray, L, throughput, &r);
}

void kernel_volume_decoupled_record(KernelGlobals* kg, PathState* state, const Ray* ray, ShaderData* sd,
                                    VolumeSegment* segment, bool marched)
{
	segment->step_count = 0;
	segment->merged_flags = 0;
	segment->emitted = ZERO3;
	segment->end_transmittance = ONE3;
	segment->step_list = &segment->own_step;

	int n = 1;
	float step = ray->t;
	float jitter = 0.0f;
	if (marched) {
		const int max_steps = kernel_data(kg).integrator.volume_max_steps;
		step = kernel_data(kg).integrator.volume_step_size;
		/* Unusable step settings: an empty segment. */
		if (max_steps < 1 || !(step > 0.0f)) return;
		/* A count that does not fit (an unbounded ray) gives one step. */
		const float count = ceilf(ray->t / step);
		n = (count >= 1.0f && count < 2147483648.0f) ? (int)count : 1;
		if (max_steps < n) {
			n = max_steps;
			step = ray->t / (float)n;
		}
		VolumeStep* buffer = volume_step_buffer_take(kg, max_steps);
		if (buffer) {
			segment->step_list = buffer;
			jitter = lcg_step_float(&state->rng_congruential) * step;
		}
		else {
			/* No buffer: the closed form's single step. */
			marched = false;
			n = 1;
			step = ray->t;
		}
	}

	float3 E = ZERO3, A = ONE3, C = ZERO3;
	float t = 0.0f;
	bool previous_empty = false;
	VolumeStep* out = segment->step_list;
	for (int i = 1; i <= n; i++) {
		const float end = (marched && i == n && ray->t != FLT_MAX) ? ray->t : fminf(ray->t, (float)i * step);
		const float dt = end - t;
		if (marched && end == ray->t) jitter = lcg_step_float(&state->rng_congruential) * dt;

		VolumeShaderCoefficients c;
		if (volume_shader_sample(kg, sd, state, ray->P + ray->D * (t + jitter), &c)) {
			const uint f = sd->flags;
			const float3 sigma_t = c.absorb_coef + c.scatter_coef;
			const float3 T = volume_transmittance(sigma_t, dt);
			if (f & POINT_EMISSION) E += A * volume_emission_integrate(c, f, T, dt);
			A = A * T;
			C += dt * A * c.scatter_coef;
			out->scattering = c.scatter_coef;
			out->extinction = sigma_t;
			out->flags = (int)(f & (POINT_EMISSION | POINT_ABSORPTION | POINT_SCATTER));
			segment->merged_flags |= out->flags;
			segment->step_count++;
			previous_empty = false;
		}
		else if (previous_empty) {
			/* Consecutive empty steps share one record. */
			out--;
		}
		else {
			out->scattering = out->extinction = ZERO3;
			out->flags = 0;
			segment->step_count++;
			previous_empty = true;
		}
		out->transmittance = A;
		out->scatter_cdf = C;
		out->end_t = end;
		out->eval_t = t + jitter;

		if (end == ray->t || below_threshold(A)) break;
		out++;
		t = end;
	}

	segment->emitted = E;
	segment->end_transmittance = A;

	if (segment->step_count > 0) {
		const float3 last = segment->step_list[segment->step_count - 1].scatter_cdf;
		if (last.x != 0.0f || last.y != 0.0f || last.z != 0.0f) {
			const float3 k = make_float3(last.x != 0.0f ? 1.0f / last.x : 0.0f, last.y != 0.0f ? 1.0f / last.y : 0.0f,
			                             last.z != 0.0f ? 1.0f / last.z : 0.0f);
			for (int i = 0; i < segment->step_count; i++)
				segment->step_list[i].scatter_cdf = segment->step_list[i].scatter_cdf * k;
		}
	}
}

VolumeOutcome kernel_volume_decoupled_scatter(const KernelGlobals* kg, PathState* state, const Ray* ray,
                                              ShaderData* sd, float3* throughput, float channel_u,
                                              float distance_u, const VolumeSegment* segment,
                                              const float3* light_point, bool probabilistic)
{
	const int c = volume_channel_pick(sd, channel_u);

	if (probabilistic) {
		const float T = channel(segment->end_transmittance, c);
		if (1.0f - distance_u >= T) {
			distance_u = (T - (1.0f - distance_u)) / (1.0f - T) + 1.0f;
		}
		else {
			*throughput = *throughput * (1.0f / T);
			return VOLUME_PATH_MISSED;
		}
	}

	const int n = segment->step_count;
	if (n < 1) {
		*throughput = ZERO3;
		return VOLUME_PATH_MISSED;
	}
	const VolumeStep* steps = segment->step_list;

	bool use_mis = false;
	bool equiangular = false;
	Equiangular e = {};
	if (light_point) e = equiangular_setup(ray, *light_point);
	/* A light on the ray's line (or so near it that the rounding leaves no
	 * distance from it) has no angle range to spread samples over: an
	 * equiangular draw toward it has no density and adds nothing, so under
	 * multiple importance the distance draws carry the whole weight. */
	const bool light_off_line = light_point && e.h > 0.0f && e.beta + e.alpha > 0.0f;
	if (light_point && segment->sample_mode != 0) {
		if (segment->sample_mode == POINT_VOLUME_MIS) {
			use_mis = true;
			if (distance_u < 0.5f) {
				distance_u *= 2.0f;
			}
			else {
				equiangular = true;
				distance_u = 2.0f * distance_u - 1.0f;
			}
		}
		else {
			equiangular = true;
		}
	}

	const VolumeStep* step = &steps[0];
	const VolumeStep* prev = nullptr; /* the record before the chosen stretch */
	float prev_t = 0.0f;
	float3 prev_cdf = ZERO3;
	float3 W = ONE3;
	float3 S;
	float pdf;
	float d;
	float weight = 1.0f;

	if (!equiangular) {
		if (n >= 2) {
			/* A channel that scatters nowhere on the segment has no
			 * distribution to draw from, and its share is left out of the
			 * density of every draw below: its draws add nothing, or
			 * they would count twice what the other channels sample. */
			if (!(channel(steps[n - 1].scatter_cdf, c) > 0.0f)) {
				*throughput = ZERO3;
				return VOLUME_PATH_MISSED;
			}
			float prev_c = 0.0f;
			int remaining = n - 1;
			int i = 0;
			for (;;) {
				const float v = channel(steps[i].scatter_cdf, c);
				if (remaining == 0 || !(distance_u >= v)) {
					distance_u = (distance_u - prev_c) / (v - prev_c);
					break;
				}
				prev_c = v;
				prev_cdf = steps[i].scatter_cdf;
				prev_t = steps[i].end_t;
				prev = &steps[i];
				i++;
				remaining--;
			}
			step = &steps[i];
			W = step->scatter_cdf - prev_cdf;
		}
		const float length = step->end_t - prev_t;
		const float3 sigma_t = step->extinction;
		/* Likewise a channel the chosen stretch lets through freely: the
		 * draw would land on the stretch's end with the other channels'
		 * density, adding their light a second time. */
		if (!(channel(sigma_t, c) > 0.0f)) {
			*throughput = ZERO3;
			return VOLUME_PATH_MISSED;
		}
		const float F_c = expf(-channel(sigma_t, c) * length);
		float t_in = -logf(1.0f + (F_c - 1.0f) * distance_u) / channel(sigma_t, c);
		if (!(t_in <= length)) t_in = length;
		S = volume_transmittance(sigma_t, t_in);
		float3 p = volume_distance_density(sigma_t, t_in, length);
		if (probabilistic) p = p * (ONE3 - segment->end_transmittance);
		pdf = third_dot(p, W);
		d = prev_t + t_in;
		if (use_mis) weight = power_mis(pdf, light_off_line ? volume_equiangular_density(e, d) : 0.0f);
	}
	else {
		d = volume_equiangular_draw(e, ray, distance_u, &pdf);
		if (n >= 2) {
			int lo = 0, hi = n - 1;
			bool found = false;
			while (lo < hi) {
				const int mid = (lo + hi) / 2;
				if (!(d >= steps[mid].end_t)) {
					hi = mid;
				}
				else if (d >= steps[mid + 1].end_t) {
					lo = mid + 1;
				}
				else {
					step = &steps[mid + 1];
					prev = &steps[mid];
					found = true;
					break;
				}
			}
			if (!found) {
				if (lo >= n - 1) {
					/* Beyond the last recorded step (recording stopped
					 * early): the last step is chosen and precedes. */
					step = &steps[n - 1];
					prev = &steps[n - 1];
				}
				else {
					step = &steps[0];
					prev = nullptr;
				}
			}
			if (prev) {
				prev_t = prev->end_t;
				prev_cdf = prev->scatter_cdf;
			}
			W = step->scatter_cdf - prev_cdf;
		}
		const float3 sigma_t = step->extinction;
		S = volume_transmittance(sigma_t, d - prev_t);
		if (use_mis) {
			const float3 p = volume_distance_density(sigma_t, d - prev_t, step->end_t - prev_t);
			weight = power_mis(pdf, third_dot(p, W));
		}
	}

	/* A draw without density says nothing about the path. */
	if (!(pdf > 0.0f) || pdf != pdf) {
		*throughput = ZERO3;
		return VOLUME_PATH_MISSED;
	}

	if (prev) S = S * prev->transmittance;
	*throughput = *throughput * step->scattering * S * (weight / pdf);

	if (n > 1) {
		VolumeShaderCoefficients unused;
		const float3 P = ray->P + ray->D * step->eval_t;
		sd->position = P;
		volume_shader_sample(kg, sd, state, P, &unused);
	}
	sd->position = ray->P + ray->D * d;
	return VOLUME_PATH_SCATTERED;
}

}  // namespace zav
