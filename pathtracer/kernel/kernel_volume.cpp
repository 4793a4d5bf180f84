#include "kernel/kernel_volume.h"

#include <cmath>

#include "kernel/closures/svm_closure.h"
#include "kernel/kernel_random.h"
#include "kernel/shading/shader_setup.h"
#include "kernel/svm/svm.h"

namespace zav {

namespace {

uint shader_flags_of(const KernelGlobals* kg, int shader)
{
	return kg->shader_flag[(size_t)((uint)shader & SHADERWORD_INDEX_MASK) * 2];
}

// Bits of the flag word that belong to one stack entry's shader and object;
// the closure bits gathered over the entries stay.
const uint ENTRY_FLAG_BITS = 0x03fffc00u;

// Evaluates the volume programs of every listed volume at P (path flags of
// a shadow ray) and gives the summed extinction of their absorbing and
// scattering closures. False when the stack is empty or nothing there
// absorbs or scatters.
bool volume_extinction_at(const KernelGlobals* kg, ShaderData* sd, const PathState* state, float3 P, float3* sigma_t)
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
		svm_eval_nodes(kg, sd, state, SHADER_VOLUME, PATH_RAY_SHADOW);
		if (i > 0) shader_merge_closures(sd);
		f = sd->flags;
	}
	if (i == 0 || !(f & (POINT_ABSORPTION | POINT_SCATTER))) return false;
	float3 sum = make_float3(0, 0, 0);
	for (int c = 0; c < sd->closure_count; c++) {
		if (closure_is_volume(sd->closures[c].closure_type)) sum = sum + sd->closures[c].colour_weight;
	}
	*sigma_t = sum;
	return true;
}

float3 exp3(const float3& a)
{
	return make_float3(expf(a.x), expf(a.y), expf(a.z));
}

float3 volume_transmittance(const float3& sigma, float t)
{
	return exp3(-(sigma * t));
}

void volume_shadow_constant(const KernelGlobals* kg, ShaderData* sd, PathState* state, const Ray* ray,
                            float3* throughput)
{
	float3 sigma_t;
	if (!volume_extinction_at(kg, sd, state, ray->P, &sigma_t)) return;
	*throughput = *throughput * volume_transmittance(sigma_t, ray->t);
}

bool below_threshold(const float3& T)
{
	/* A channel that is NaN counts as below. */
	return !(T.x >= 1e-6f) && !(T.y >= 1e-6f) && !(T.z >= 1e-6f);
}

// The extinction at one point of each step stands for the whole step; the
// exponentials are taken at every eighth step (where the march may stop
// early) and at the end.
void volume_shadow_marched(const KernelGlobals* kg, ShaderData* sd, PathState* state, const Ray* ray,
                           float3* throughput)
{
	const int max_steps = kernel_data(kg).integrator.volume_max_steps;
	const float step = kernel_data(kg).integrator.volume_step_size;
	const float3 T0 = *throughput;
	float3 T = T0;
	float jitter = step * lcg_step_float(&state->rng_congruential);
	float t = 0.0f;
	float3 depth = make_float3(0, 0, 0);
	for (int i = 0; i < max_steps; i++) {
		const float t_new = fminf(ray->t, (float)(i + 1) * step);
		const float dt = t_new - t;
		if (t_new == ray->t) jitter = dt * lcg_step_float(&state->rng_congruential);
		const float3 P = ray->P + ray->D * (t + jitter);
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
		t = t_new;
		if (t == ray->t) {
			T = T0 * exp3(depth);
			break;
		}
	}
	*throughput = T;
}

}  // namespace

int intersections_compare(const void* a, const void* b)
{
	const float ta = static_cast<const Intersection*>(a)->t;
	const float tb = static_cast<const Intersection*>(b)->t;
	if (ta > tb) return 1;
	if (ta == tb) return 0;
	return -1;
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

void kernel_volume_shadow(const KernelGlobals* kg, ShaderData* sd, PathState* state, const Ray* ray,
                          float3* throughput)
{
	setup_volume_point(kg, sd, ray);
	if (volume_stack_has_heterogeneous(kg, state->volume_stack))
		volume_shadow_marched(kg, sd, state, ray, throughput);
	else
		volume_shadow_constant(kg, sd, state, ray, throughput);
}

}  // namespace zav
