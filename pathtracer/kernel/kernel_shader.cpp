#include "kernel/kernel_shader.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "kernel/kernel_attribute.h"
#include "kernel/kernel_bake.h"
#include "kernel/kernel_math.h"
#include "kernel/kernel_random.h"
#include "kernel/shading/shader_setup.h"
#include "kernel/svm/svm.h"

namespace zav {

namespace {

const float3 ZERO3 = make_float3(0.0f, 0.0f, 0.0f);
const float PI = 3.14159265f;

void run_surface_program(const KernelGlobals* kg, ShaderData* sd, PathState* state)
{
	sd->closure_count = 0;
	sd->closure_pick_rand = 0.0f;
	svm_eval_nodes(kg, sd, state, SHADER_SURFACE, 0);
}

float3 eval_background_direction(const KernelGlobals* kg, ShaderData* sd, PathState* state, float3 D)
{
	differential3 zero = {ZERO3, ZERO3};
	setup_background_point(kg, sd, D, zero, 0.5f, nullptr);
	run_surface_program(kg, sd, state);
	return closure_weight_sum(sd, closure_is_background);
}

// A triangle point: position, geometric normal and shader word.
void triangle_point(const KernelGlobals* kg, int object, int prim, float u, float v, float3* P, float3* Ng,
                    int* shader)
{
	const float4 vi = kg->tri_vindex[(size_t)prim];
	const float3 A = float4_to_float3(kg->tri_verts[(size_t)__float_as_int(vi.x)]);
	const float3 B = float4_to_float3(kg->tri_verts[(size_t)__float_as_int(vi.y)]);
	const float3 C = float4_to_float3(kg->tri_verts[(size_t)__float_as_int(vi.z)]);
	*P = u * A + v * B + (1.0f - u - v) * C;
	const uint flags = kg->object_flag[(size_t)(object >= 0 ? object : ~object)];
	/* A triangle of no area has no normal: it gets the zero vector, not 0 / 0. */
	*Ng = (flags & POINT_NEGATIVE_SCALE) ? normalize_or_zero(cross(C - A, B - A))
	                                     : normalize_or_zero(cross(B - A, C - A));
	*shader = (int)kg->tri_shader[(size_t)prim];
}

// Folds x into [0, 1] by mirror repetition.
float mirror_fold(float x)
{
	const float whole = floorf(x);
	const float fraction = x - whole;
	return ((long long)whole & 1) ? 1.0f - fraction : fraction;
}

void write_eval_output(float4* output, float* output_luma, int i, int sample, float3 r)
{
	const float average = (r.x + r.y + r.z) * 0.33333334f;
	if (sample == 0) {
		if (output) output[i] = make_float4(r.x, r.y, r.z, 0.0f);
		if (output_luma) output_luma[i] = average;
		return;
	}
	if (output) {
		output[i].x += r.x;
		output[i].y += r.y;
		output[i].z += r.z;
	}
	if (output_luma) output_luma[i] += average;
}

}  // namespace

float3 color_divide_even(float3 a, float3 b)
{
	const float c[3] = {b.x, b.y, b.z};
	const float v[3] = {a.x, a.y, a.z};
	float q[3];
	int nonzero = 0;
	float sum = 0.0f;
	for (int k = 0; k < 3; k++) {
		/* a divisor that is not a number counts as zero */
		const bool usable = c[k] != 0.0f && !std::isnan(c[k]);
		q[k] = usable ? v[k] / c[k] : 0.0f;
		if (usable) {
			sum += q[k];
			nonzero++;
		}
	}
	if (nonzero == 0) return ZERO3;
	/* zero divisors take the mean of the other quotients */
	const float fill = sum / (float)nonzero;
	for (int k = 0; k < 3; k++) {
		if (c[k] == 0.0f || std::isnan(c[k])) q[k] = fill;
	}
	return make_float3(q[0], q[1], q[2]);
}

float3 background_map_direction(float u, float v)
{
	const float phi = PI - 2.0f * PI * u;
	const float theta = PI - PI * v;
	return make_float3(sinf(theta) * cosf(phi), sinf(theta) * sinf(phi), cosf(theta));
}

float3 kernel_bake_evaluate_direct_indirect(const KernelGlobals* kg, ShaderData* sd, PathState* state, float3 direct,
                                            float3 indirect, int type, int pass_filter)
{
	const bool use_direct = (pass_filter & BAKE_FILTER_DIRECT) != 0;
	const bool use_indirect = (pass_filter & BAKE_FILTER_INDIRECT) != 0;
	const bool use_colour = (pass_filter & BAKE_FILTER_COLOR) != 0;

	auto colour = [&]() {
		run_surface_program(kg, sd, state);
		switch (type) {
			case SHADER_EVAL_DIFFUSE: return closure_weight_sum(sd, closure_is_diffuse);
			case SHADER_EVAL_GLOSSY: return closure_weight_sum(sd, closure_is_glossy);
			case SHADER_EVAL_TRANSMISSION: return closure_weight_sum(sd, closure_is_transmission);
			case SHADER_EVAL_SUBSURFACE: return closure_weight_sum(sd, closure_is_subsurface_pass);
			/* Only the four component passes have a surface colour. */
			default: return ZERO3;
		}
	};

	if (use_colour && !use_direct && !use_indirect) return colour();
	float3 light = ZERO3;
	if (use_direct) light += direct;
	if (use_indirect) light += indirect;
	if (use_colour) return light;
	const float3 c = colour();
	float3 out = ZERO3;
	if (use_direct) out += color_divide_even(direct, c);
	if (use_indirect) out += color_divide_even(indirect, c);
	return out;
}

void kernel_shader_evaluate(KernelGlobals* kg, const uint4* input, float4* output, float* output_luma, int type,
                            int pass_filter, int i, int offset, int sample)
{
	PathState state;
	memset(&state, 0, sizeof(state));
	ShaderData sd;

	if (type == SHADER_EVAL_DISPLACE) {
		const uint4 in = input[i];
		const int object = (int)in.x, prim = (int)in.y;
		const float u = __int_as_float((int)in.z), v = __int_as_float((int)in.w);
		float3 P, Ng;
		int shader;
		triangle_point(kg, object, prim, u, v, &P, &Ng, &shader);
		shader = (int)((uint)shader | SHADERWORD_SMOOTH);
		shader_setup_from_sample(kg, &sd, P, Ng, ZERO3, shader, object, prim, u, v, 0.0f, FLT_MAX);
		const float3 P0 = sd.position;
		sd.closure_count = 0;
		sd.closure_pick_rand = 0.0f;
		svm_eval_nodes(kg, &sd, &state, SHADER_DISPLACEMENT, 0);
		write_eval_output(output, output_luma, i, sample, sd.position - P0);
		return;
	}
	if (type == SHADER_EVAL_BACKGROUND) {
		const uint4 in = input[i];
		const float3 D = background_map_direction(__int_as_float((int)in.x), __int_as_float((int)in.y));
		write_eval_output(output, output_luma, i, sample, eval_background_direction(kg, &sd, &state, D));
		return;
	}

	/* Bake passes. */
	const uint4 in = input[2 * i];
	const uint4 diff = input[2 * i + 1];
	const int object = (int)in.x, prim = (int)in.y;
	if (prim == -1 || output == nullptr) return;
	float u = __int_as_float((int)in.z), v = __int_as_float((int)in.w);
	const float dudx = __int_as_float((int)diff.x), dudy = __int_as_float((int)diff.y);
	const float dvdx = __int_as_float((int)diff.z), dvdy = __int_as_float((int)diff.w);
	const int aa_samples = kernel_data(kg).integrator.aa_samples > 0 ? kernel_data(kg).integrator.aa_samples : 1;

	uint rng = cmj_hash((uint)(offset + i), kernel_data(kg).integrator.seed);
	/* The multi-jittered pattern keys every sample of the point with this
	 * state and stratifies by the sample number. The congruential stream
	 * only steps the state, and no state is kept between the samples of a
	 * bake point, so each later sample starts a stream of its own; else
	 * every sample would draw the same numbers as the first. */
	if (sample > 0 && kernel_data(kg).integrator.sampling_pattern != SAMPLING_PATTERN_CMJ)
		rng = cmj_hash((uint)sample, rng);
	if (sample > 0) {
		float fx, fy;
		path_rng_2D(kg, &rng, sample, aa_samples, 0, &fx, &fy);
		const float ju = u + dudx * (fx - 0.5f) + dudy * (fy - 0.5f);
		const float jv = v + dvdx * (fx - 0.5f) + dvdy * (fy - 0.5f);
		/* A point given inside its triangle keeps its jittered samples
		 * inside by folding them back over the edges. A point given outside
		 * (an edge texel a little past its triangle) is jittered about where
		 * it was given: folding would move every later sample away from the
		 * first one, and the texel would mix two places. */
		if (u >= 0.0f && v >= 0.0f && u + v <= 1.0f) {
			u = mirror_fold(ju);
			const float rest = 1.0f - u;
			/* At u = 1 the triangle narrows to a point: v can only be 0. */
			if (rest > 0.0f) v = mirror_fold(jv / rest) * rest;
			else v = 0.0f;
		}
		else {
			u = ju;
			v = jv;
		}
	}

	float3 P, Ng;
	int shader;
	triangle_point(kg, object, prim, u, v, &P, &Ng, &shader);
	shader_setup_from_sample(kg, &sd, P, Ng, Ng, shader, object, prim, u, v, 1.0f, FLT_MAX);
	sd.view_dir = sd.shading_normal;
	sd.position_dif.dx = sd.dpos_du * dudx + sd.dpos_dv * dvdx;
	sd.position_dif.dy = sd.dpos_du * dudy + sd.dpos_dv * dvdy;
	sd.u_dif.dx = dudx;
	sd.u_dif.dy = dudy;
	sd.v_dif.dx = dvdx;
	sd.v_dif.dy = dvdy;

	/* The light of the bake point's paths, for the passes that read it and
	 * ask for more than the surface colour. */
	PathRadiance L;
	path_radiance_init(&L, 1);
	const bool light_pass = type == SHADER_EVAL_AO || type == SHADER_EVAL_COMBINED || type == SHADER_EVAL_SHADOW ||
	                        (type >= SHADER_EVAL_DIFFUSE && type <= SHADER_EVAL_SUBSURFACE);
	if (light_pass && (pass_filter & ~BAKE_FILTER_COLOR) != 0) compute_light_pass(kg, &sd, &L, rng, pass_filter, sample);

	float3 r;
	switch (type) {
		case SHADER_EVAL_NORMAL:
			if (sd.flags & POINT_HAS_BUMP) run_surface_program(kg, &sd, &state);
			r = sd.shading_normal * 0.5f + make_float3(0.5f, 0.5f, 0.5f);
			break;
		case SHADER_EVAL_UV: {
			r = ZERO3;
			int attr_offset = 0, attr_type = 0;
			if (sd.object_index != -1) {
				const KernelAttributeElement elem = find_attribute(kg, &sd, 3, &attr_offset, &attr_type);
				if (elem != ATTR_ELEMENT_NONE && attr_offset != -1)
					r = primitive_attribute_float3(kg, &sd, elem, attr_offset, nullptr, nullptr);
			}
			break;
		}
		case SHADER_EVAL_EMISSION: {
			run_surface_program(kg, &sd, &state);
			const float k = dot(sd.geometric_normal, sd.view_dir) != 0.0f ? 1.0f : 0.0f;
			r = closure_weight_sum(&sd, closure_is_emission) * k;
			break;
		}
		case SHADER_EVAL_AO: r = L.ao; break;
		case SHADER_EVAL_COMBINED:
			if ((pass_filter & 0x1FB) == 0x1FB) {
				r = path_radiance_clamp_and_sum(kg, &L);
			}
			else {
				r = ZERO3;
				const bool d = pass_filter & BAKE_FILTER_DIRECT, n = pass_filter & BAKE_FILTER_INDIRECT;
				if (pass_filter & BAKE_FILTER_DIFFUSE) {
					if (d) r += L.direct_diffuse;
					if (n) r += L.indirect_diffuse;
				}
				if (pass_filter & BAKE_FILTER_GLOSSY) {
					if (d) r += L.direct_glossy;
					if (n) r += L.indirect_glossy;
				}
				if (pass_filter & BAKE_FILTER_TRANSMISSION) {
					if (d) r += L.direct_transmission;
					if (n) r += L.indirect_transmission;
				}
				if (pass_filter & BAKE_FILTER_SUBSURFACE) {
					if (d) r += L.direct_subsurface;
					if (n) r += L.indirect_subsurface;
				}
				if (pass_filter & BAKE_FILTER_EMISSION) r += L.emission;
			}
			break;
		case SHADER_EVAL_SHADOW: r = make_float3(L.shadow.x, L.shadow.y, L.shadow.z); break;
		case SHADER_EVAL_DIFFUSE:
			r = kernel_bake_evaluate_direct_indirect(kg, &sd, &state, L.direct_diffuse, L.indirect_diffuse, type,
			                                         pass_filter);
			break;
		case SHADER_EVAL_GLOSSY:
			r = kernel_bake_evaluate_direct_indirect(kg, &sd, &state, L.direct_glossy, L.indirect_glossy, type,
			                                         pass_filter);
			break;
		case SHADER_EVAL_TRANSMISSION:
			r = kernel_bake_evaluate_direct_indirect(kg, &sd, &state, L.direct_transmission,
			                                         L.indirect_transmission, type, pass_filter);
			break;
		case SHADER_EVAL_SUBSURFACE:
			r = kernel_bake_evaluate_direct_indirect(kg, &sd, &state, L.direct_subsurface, L.indirect_subsurface,
			                                         type, pass_filter);
			break;
		case SHADER_EVAL_ENVIRONMENT:
			r = eval_background_direction(kg, &sd, &state, normalize(P));
			break;
		default: r = normalize(P); break;
	}

	const float f = (type == SHADER_EVAL_NORMAL || type == SHADER_EVAL_UV) ? 1.0f : 1.0f / (float)aa_samples;
	const float4 value = make_float4(r.x * f, r.y * f, r.z * f, f);
	output[i] = sample == 0 ? value : output[i] + value;
}

}  // namespace zav
