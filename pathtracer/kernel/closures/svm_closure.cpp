/*
 * Turns closure opcodes into records in the point's closure list. A weight opcode writes a colour
 * into the record at closure_count without advancing the count, and a closure opcode then scales
 * that colour by its mix factor, fills in kind and parameters and advances the count, so a weight
 * has to run before its closure. Mix opcodes put the factors for both branches on the stack and
 * must run before the closures that read them. When the program is done, shader_merge_closures
 * folds equal records together. svm_closure_node_check tests the same operand layout beforehand,
 * since the node functions index the stack without range tests.
 */
#include "kernel/closures/svm_closure.h"

#include <cmath>

#include "kernel/closures/bsdf.h"
#include "kernel/svm/svm.h"

namespace zav {

namespace {

const float kPickCutoff = 0.00001f;
const float kInv4Pi = 0.07957747f;

float clampf(float v, float lo, float hi)
{
	return fminf(fmaxf(v, lo), hi);
}

// Weights, normals and tangents are stored with w cleared, so the fourth component never carries
// stale data into a record.
float3 zero_w(float3 v)
{
	v.w = 0.0f;
	return v;
}

// Index of refraction whose reflectance at normal incidence is f.
float eta_from_reflectance(float f)
{
	// Inverts F = ((eta - 1) / (eta + 1))^2. For f = 0.04, q is 0.2 and the result is 1.2 / 0.8 =
	// 1.5. The cap of 0.99 keeps q below 1, so the divisor can't reach 0.
	const float q = sqrtf(clampf(f, 0.0f, 0.99f));
	return (1.0f + q) / (1.0f - q);
}

// Completes the next free record with weight w when its pick weight passes
// the cutoff; null (record untouched) when the list is full or it does not.
ShaderClosure* closure_alloc(ShaderData* sd, const float3& w, const float3& N)
{
	if (sd->closure_count > MAX_POINT_CLOSURES - 1) return nullptr;
	// The pick weight is the absolute mean of the three channels: (0.6, 0.3, 0.0) gives 0.3.
	const float pick = fabsf((w.x + w.y + w.z) * 0.33333334f);
	// Written as a negated comparison so that a weight that is not a number is rejected too.
	if (!(pick > kPickCutoff)) return nullptr;
	ShaderClosure* r = &sd->closures[sd->closure_count];
	r->colour_weight = zero_w(w);
	r->pick_weight = pick;
	r->normal = zero_w(N);
	sd->closure_count++;
	return r;
}

// Takes the colour that a weight opcode left in the next free record, scales it by mix and
// completes that same record. The count has to be tested here as well, because the record is read
// before closure_alloc makes its own test.
ShaderClosure* closure_alloc_mix(ShaderData* sd, float mix, const float3& N)
{
	if (sd->closure_count > MAX_POINT_CLOSURES - 1) return nullptr;
	return closure_alloc(sd, sd->closures[sd->closure_count].colour_weight * mix, N);
}

// Leaves param3 and param4 alone; kinds that use them write them after this call.
void set_params(ShaderClosure* r, int kind, float p0, float p1, float p2)
{
	r->closure_type = kind;
	r->param0 = p0;
	r->param1 = p1;
	r->param2 = p2;
}

float mix_weight(const float* stack, uint slot)
{
	return (slot == SVM_SLOT_NONE) ? 1.0f : stack[slot];
}

// Applies only on paths flagged PATH_DIFFUSE, where the two integrator switches can each turn off
// a group of kinds. The groups are numeric ranges, so renumbering the closure kinds means changing
// them here. Glass is split into two lobes and tests the same switches for each lobe in
// glass_closure.
bool skipped_by_caustics(const KernelGlobals* kg, int kind, int path_flag)
{
	if (!(path_flag & PATH_DIFFUSE)) return false;
	const IntegratorConstants& in = kernel_data(kg).integrator;
	const bool reflective = (kind >= 9 && kind <= 15) || kind == 17 || (kind >= 19 && kind <= 22);
	if (reflective && in.caustics_reflective == 0) return true;
	if (kind >= 26 && kind <= 28 && in.caustics_refractive == 0) return true;
	return false;
}

// Rodrigues' rotation of T about N by an angle in radians; N must have unit length. The last term
// keeps the part of T along N, so T need not be perpendicular to N.
float3 rotate_about(const float3& T, const float3& N, float angle)
{
	const float s = sinf(angle), c = cosf(angle);
	return T * c + cross(N, T) * s + N * (dot(N, T) * (1.0f - c));
}

// A zero vector is returned unchanged instead of being divided by 0.
float3 safe_normalize(const float3& v)
{
	const float l = len(v);
	return (l > 0.0f) ? v / l : v;
}

// Adds one record when the scatter radius is the same in all channels, otherwise up to one per
// channel, because a record holds a single radius in param0. A channel whose radius is practically
// 0 becomes a plain diffuse record.
void subsurface_closure(ShaderData* sd, const float* stack, int kind, float p1, float p2, uint4 data, float mix,
                        const float3& N, int path_flag)
{
	// Room for three records is required up front, so a closure split by channel is never cut off
	// halfway.
	if (sd->closure_count > MAX_POINT_CLOSURES - 3) return;
	// Once the path has PATH_HAD_DIFFUSE set, the scale of 0 makes each radius 0 and sends the
	// closure to the diffuse fallback in add.
	const float scale = (path_flag & PATH_HAD_DIFFUSE) ? 0.0f : p1;
	const float3 radius = stack_load_float3(stack, data.z) * scale;
	const float sharpness = stack[data.w];
	const float blur = p2;
	// Copied by value, since the first call of add overwrites this very record. The albedo is the
	// colour before mix: mix changes how much the closure counts, not the shape of its profile.
	const float3 albedo = sd->closures[sd->closure_count].colour_weight;
	const float3 w = albedo * mix;
	const float pick = fabsf((w.x + w.y + w.z) * 0.33333334f);
	if (!(pick > kPickCutoff)) return;

	auto add = [&](const float3& weight, float rad, float alb) {
		ShaderClosure* r = &sd->closures[sd->closure_count++];
		r->colour_weight = zero_w(weight);
		// Each channel's record gets the pick weight of the whole closure, not that of its own
		// channel.
		r->pick_weight = pick;
		r->normal = zero_w(N);
		r->param0 = rad;
		r->param2 = alb;
		// The sharpness travels in the tangent's x, as the four parameters hold radius, blur,
		// albedo and the Burley length.
		r->tangent = make_float3(sharpness, 0.0f, 0.0f);
		r->param1 = blur;
		if (rad >= 1e-8f) {
			r->param1 = clampf(blur, 0.0f, 1.0f);
			r->tangent.x = clampf(sharpness, 0.0f, 1.0f);
			r->closure_type = kind;
			if (kind == KIND_SUBSURFACE_BURLEY) {
				const float a = alb - 0.8f;
				// Derives the Burley profile's length from radius and albedo. With an albedo of
				// 0.8, a is 0 and the divisor 1.1, so a radius of 1 gives about 0.0723.
				r->param3 = rad * kInv4Pi / (1.9f - alb + 3.5f * a * a);
			}
			sd->flags |= POINT_BSDF | POINT_BSDF_EVAL | POINT_BSSRDF;
		}
		else {
			r->param0 = r->param1 = 0.0f;
			r->closure_type = KIND_SUBSURFACE_DIFFUSE;
			sd->flags |= POINT_BSDF | POINT_BSDF_EVAL;
		}
	};

	if (radius.x == radius.y && radius.y == radius.z) {
		add(w, radius.x, albedo.x);
		return;
	}
	// Each record carries weight in one channel only. With w = (0.8, 0.4, 0) and unequal radii,
	// two records are added and blue is skipped.
	if (w.x != 0.0f) add(make_float3(w.x, 0, 0), radius.x, albedo.x);
	if (w.y != 0.0f) add(make_float3(0, w.y, 0), radius.y, albedo.y);
	if (w.z != 0.0f) add(make_float3(0, 0, w.z), radius.z, albedo.z);
}

void glass_closure(const KernelGlobals* kg, ShaderData* sd, int kind, float p1, float eta, float mix,
                   const float3& N, int path_flag)
{
	const IntegratorConstants& in = kernel_data(kg).integrator;
	const bool diffuse_path = (path_flag & PATH_DIFFUSE) != 0;
	const bool skip_reflect = diffuse_path && in.caustics_reflective == 0;
	const bool skip_refract = diffuse_path && in.caustics_refractive == 0;
	if (skip_reflect && skip_refract) return;

	const float F = fresnel_dielectric_cos(dot(N, sd->view_dir), eta);
	const int n = sd->closure_count;
	float3 weight = make_float3(0, 0, 0);
	float pick = 0.0f;
	if (n <= MAX_POINT_CLOSURES - 1) {
		// Saved now because completing the reflection record overwrites this colour with its
		// scaled version.
		weight = sd->closures[n].colour_weight;
		pick = sd->closures[n].pick_weight;
	}
	const float rough = clampf(p1, 0.0f, 1.0f);

	if (!skip_reflect) {
		if (ShaderClosure* r = closure_alloc_mix(sd, mix * F, N)) {
			if (kind == KIND_SHARP_GLASS) {
				set_params(r, KIND_SHARP_REFLECT, 0.0f, 0.0f, 0.0f);
				// Sharp lobes set POINT_BSDF without POINT_BSDF_EVAL, the flag that
				// compute_light_pass wants before it connects lights on its non-branched path.
				sd->flags |= POINT_BSDF;
			}
			else {
				set_params(r, kind == KIND_BECKMANN_GLASS ? KIND_BECKMANN_REFLECT : KIND_GGX_REFLECT, rough, rough,
				           eta);
				sd->flags |= POINT_BSDF | POINT_BSDF_EVAL;
			}
		}
	}
	if (skip_refract) return;
	if (n + 1 <= MAX_POINT_CLOSURES - 1) {
		// Hands the unscaled colour to the record after the reflection. If no reflection was
		// added, the count is still n and record n still holds the original colour, so the
		// refraction finds it in either case.
		sd->closures[n + 1].colour_weight = weight;
		sd->closures[n + 1].pick_weight = pick;
	}
	if (ShaderClosure* r = closure_alloc_mix(sd, mix * (1.0f - F), N)) {
		if (kind == KIND_SHARP_GLASS) {
			set_params(r, KIND_SHARP_REFRACT, eta, 0.0f, 0.0f);
			sd->flags |= POINT_BSDF;
		}
		else {
			set_params(r, kind == KIND_BECKMANN_GLASS ? KIND_BECKMANN_REFRACT : KIND_GGX_REFRACT, rough, rough, eta);
			sd->flags |= POINT_BSDF | POINT_BSDF_EVAL;
		}
	}
}

}  // namespace

void svm_node_closure_bsdf(const KernelGlobals* kg, ShaderData* sd, float* stack, uint4 node, int path_flag,
                           int* offset)
{
	// The second word is consumed before any early return; otherwise the interpreter would go on
	// to read the closure's data word as an instruction.
	const uint4 data = svm_node_at(kg, *offset);
	*offset += 1;

	const int kind = (int)svm_unpack_byte(node.y, 0);
	const uint p1_slot = svm_unpack_byte(node.y, 1), p2_slot = svm_unpack_byte(node.y, 2);
	const uint mix_slot = svm_unpack_byte(node.y, 3);

	// Kinds without a closure here are skipped quietly. svm_closure_node_check has a matching list
	// of gaps, so a new kind needs a change in both.
	if (kind < 2 || kind > 38 || kind == 3 || kind == 4 || kind == 8 || kind == 24 || kind == 34) return;
	const float mix = mix_weight(stack, mix_slot);
	// The count stays where it is, so the next weight opcode simply overwrites the unused colour.
	if (mix == 0.0f) return;
	if (skipped_by_caustics(kg, kind, path_flag)) return;

	const float3 N = (data.x == SVM_SLOT_NONE) ? sd->shading_normal : stack_load_float3(stack, data.x);
	const float p1 = stack_load_float_default(stack, p1_slot, node.z);
	const bool colour_p2 = kind == KIND_BURLEY_DIFFUSE || kind == KIND_DRAVO_SPECULAR || kind == KIND_BURLEY_SPECULAR;
	const float p2 = colour_p2 ? 0.0f : stack_load_float_default(stack, p2_slot, node.w);
	/* Only the kinds whose second parameter is a colour read three slots
	 * there (the program check allows one slot for the others). */
	const float3 specular = (p2_slot == SVM_SLOT_NONE || !colour_p2) ? make_float3(0.5f, 0.5f, 0.5f)
	                                                                   : stack_load_float3(stack, p2_slot);

	// The floor keeps the inverse below finite. On the back side the ray leaves the medium, so the
	// ratio turns over: 1.5 becomes about 0.667.
	float eta = fmaxf(p2, 0.00001f);
	if (sd->flags & POINT_BACKFACING) eta = 1.0f / eta;

	// This range test and the next rely on the numeric order of the kinds: the glass kinds lie
	// next to each other, and the subsurface kinds come last.
	if (kind >= KIND_BECKMANN_GLASS && kind <= KIND_SHARP_GLASS) {
		glass_closure(kg, sd, kind, p1, eta, mix, N, path_flag);
		return;
	}
	if (kind >= KIND_SUBSURFACE_CUBIC) {
		subsurface_closure(sd, stack, kind, p1, p2, data, mix, N, path_flag);
		return;
	}

	ShaderClosure* r;
	const uint eval = POINT_BSDF | POINT_BSDF_EVAL;
	switch (kind) {
		case KIND_DIFFUSE:
			// Here and in the cases below, the flags are raised only after a record was obtained,
			// so a closure that is dropped leaves no flag behind.
			if (!(r = closure_alloc_mix(sd, mix, N))) return;
			if (p1 == 0.0f) {
				set_params(r, KIND_DIFFUSE, 0.0f, 0.0f, 0.0f);
			}
			else {
				const float s = clampf(p1, 0.0f, 1.0f);
				// The two Oren-Nayar factors are worked out once here. A roughness of 0.5 gives A
				// of about 0.278 and a second factor of about 0.139. Roughness 0 took the plain
				// diffuse branch above.
				const float A = 1.0f / (float(M_PI) + 0.9041297f * s);
				set_params(r, KIND_OREN_NAYAR, A, s * A, 0.0f);
			}
			sd->flags |= eval;
			return;
		case KIND_DRAVO_DIFFUSE:
			if (!(r = closure_alloc_mix(sd, mix, N))) return;
			set_params(r, kind, 0.0f, 0.0f, 0.0f);
			r->param3 = 0.0f;
			sd->flags |= eval;
			return;
		case KIND_BURLEY_DIFFUSE:
			if (!(r = closure_alloc_mix(sd, mix, N))) return;
			// The specular colour is turned into one index of refraction per channel, in param1,
			// param2 and param3. The default of 0.5 gives a reflectance of 0.04 and so an index of
			// 1.5.
			set_params(r, kind, clampf(p1 * p1, 0.0f, 1.0f), eta_from_reflectance(0.08f * specular.x),
			           eta_from_reflectance(0.08f * specular.y));
			r->param3 = eta_from_reflectance(0.08f * specular.z);
			sd->flags |= eval;
			return;
		case KIND_TOON_DIFFUSE:
		case KIND_TOON_GLOSSY:
			if (!(r = closure_alloc_mix(sd, mix, N))) return;
			set_params(r, kind, clampf(p1, 0.0f, 1.0f), clampf(p2, 0.0f, 1.0f), 0.0f);
			sd->flags |= eval;
			return;
		case KIND_SHARP_REFLECT:
			if (!(r = closure_alloc_mix(sd, mix, N))) return;
			set_params(r, kind, p1, p1, 0.0f);
			sd->flags |= POINT_BSDF;
			return;
		case KIND_GGX_REFLECT:
		case KIND_BECKMANN_REFLECT:
			if (!(r = closure_alloc_mix(sd, mix, N))) return;
			set_params(r, kind, clampf(p1, 0.0f, 1.0f), clampf(p1, 0.0f, 1.0f), 0.0f);
			sd->flags |= eval;
			return;
		case KIND_ASHIKHMIN_SHIRLEY:
			if (!(r = closure_alloc_mix(sd, mix, N))) return;
			set_params(r, kind, clampf(p1, 0.0001f, 1.0f), clampf(p1, 0.0001f, 1.0f), 0.0f);
			sd->flags |= eval;
			return;
		case KIND_GGX_ANISO:
		case KIND_BECKMANN_ANISO:
		case KIND_ASHIKHMIN_SHIRLEY_ANISO:
		case KIND_DRAVO_ANISO: {
			if (!(r = closure_alloc_mix(sd, mix, N))) return;
			float3 T = stack_load_float3(stack, data.y);
			const float rotation = stack[data.z];
			// The rotation is counted in full turns: 0.25 turns the tangent by 90 degrees about
			// the normal.
			if (rotation != 0.0f) T = rotate_about(T, N, 6.2831855f * rotation);
			r->tangent = zero_w(T);
			float u, v;
			if (kind == KIND_DRAVO_ANISO) {
				// For this kind p1 and p2 are the two roughnesses themselves, and the record is
				// stored as KIND_ASHIKHMIN_SHIRLEY_ANISO.
				u = p1;
				v = p2;
			}
			else {
				// Anisotropy stretches one roughness and shrinks the other by the same factor, so
				// their product stays p1 squared until the final clamp. With p1 = 0.2, a = 0.5
				// gives u = 0.1 and v = 0.4, and a = -0.5 swaps them. The limit of 0.99 keeps the
				// divisors away from 0.
				const float a = clampf(p2, -0.99f, 0.99f);
				if (a >= 0.0f) {
					u = p1 * (1.0f - a);
					v = p1 / (1.0f - a);
				}
				else {
					u = p1 / (1.0f + a);
					v = p1 * (1.0f + a);
				}
			}
			const float lo = (kind == KIND_GGX_ANISO || kind == KIND_BECKMANN_ANISO) ? 0.0f : 0.0001f;
			set_params(r, kind == KIND_DRAVO_ANISO ? (int)KIND_ASHIKHMIN_SHIRLEY_ANISO : kind, clampf(u, lo, 1.0f),
			           clampf(v, lo, 1.0f), 0.0f);
			sd->flags |= eval;
			return;
		}
		case KIND_VELVET: {
			if (!(r = closure_alloc_mix(sd, mix, N))) return;
			// With sigma at least 0.01, the stored inverse square is at most 10000.
			const float sigma = fmaxf(clampf(p1, 0.0f, 1.0f), 0.01f);
			set_params(r, kind, 1.0f / (sigma * sigma), 0.0f, 0.0f);
			sd->flags |= eval;
			return;
		}
		case KIND_PHONG:
			if (!(r = closure_alloc_mix(sd, mix, N))) return;
			// param0 is the reciprocal of p1: 0.05 gives 20, and the floor limits it to 10000.
			set_params(r, kind, 1.0f / fmaxf(p1, 0.0001f), 0.0f, 0.0f);
			sd->flags |= eval;
			return;
		case KIND_DRAVO_SPECULAR:
		case KIND_BURLEY_SPECULAR: {
			/* The weight carries the specular level; param1 undoes it. */
			const float sum = specular.x + specular.y + specular.z;
			// A specular colour that sums to 0 gives a pick weight of 0, so the return here also
			// prevents the division by sum below. With the default of 0.5 per channel, sum is 1.5,
			// the weight is scaled by 0.02 and param1 becomes 50.
			if (!(r = closure_alloc_mix(sd, mix * sum / 75.0f, N))) return;
			const float f = (kind == KIND_DRAVO_SPECULAR) ? 0.04f : 0.08f;
			// The two kinds store different things in param0: the first 4 / p1, so 0.1 gives 40
			// with an upper limit of 2000, the second the squared roughness clamped to 1.
			const float p0 = (kind == KIND_DRAVO_SPECULAR) ? 4.0f / fmaxf(p1, 0.002f) : clampf(p1 * p1, 0.0f, 1.0f);
			set_params(r, kind, p0, 75.0f / sum, eta_from_reflectance(f * specular.x));
			r->param3 = eta_from_reflectance(f * specular.y);
			r->param4 = eta_from_reflectance(f * specular.z);
			sd->flags |= eval;
			return;
		}
		case KIND_BLINN:
			if (!(r = closure_alloc_mix(sd, mix, N))) return;
			/* The roll-off is the share of the facing reflectance that the
			 * cubic edge term lifts to 1: past 1 the lobe would give back more
			 * than reaches it (and an infinite one no number at all). */
			set_params(r, kind, clampf(p1, 0.0f, 1.0f), clampf(p1, 0.0f, 1.0f), clampf(p2, 0.0f, 1.0f));
			r->param3 = 0.0f;
			sd->flags |= eval;
			return;
		case KIND_HAIR_REFLECT:
		case KIND_HAIR_TRANSMIT: {
			if (!(r = closure_alloc_mix(sd, mix, N))) return;
			// The back of a hair curve lets the ray pass straight through. The weight is set to
			// full white, replacing the colour and mix, so nothing is lost on the way out of the
			// strand.
			if ((sd->flags & POINT_BACKFACING) && (sd->prim_kind & PRIM_ALL_CURVE)) {
				r->colour_weight = make_float3(1.0f, 1.0f, 1.0f);
				set_params(r, KIND_TRANSPARENT, 0.0f, 0.0f, 0.0f);
				sd->flags |= POINT_BSDF | POINT_TRANSPARENT;
				return;
			}
			float offset_angle = -stack[data.z];
			float3 T;
			// The tangent comes from the linked slot if there is one, else from the direction
			// along the curve. On other geometry dpos_dv stands in and the angular offset is
			// dropped.
			if (data.y != SVM_SLOT_NONE) T = safe_normalize(stack_load_float3(stack, data.y));
			else if (sd->prim_kind & PRIM_ALL_CURVE) T = safe_normalize(sd->dpos_du);
			else {
				T = safe_normalize(sd->dpos_dv);
				offset_angle = 0.0f;
			}
			r->tangent = zero_w(T);
			set_params(r, kind, clampf(p1, 0.001f, 1.0f), clampf(p2, 0.001f, 1.0f), offset_angle);
			sd->flags |= eval;
			return;
		}
		case KIND_TRANSLUCENT:
			if (!(r = closure_alloc_mix(sd, mix, N))) return;
			set_params(r, kind, 0.0f, 0.0f, 0.0f);
			sd->flags |= eval;
			return;
		case KIND_SHARP_REFRACT:
			if (!(r = closure_alloc_mix(sd, mix, N))) return;
			set_params(r, kind, eta, 0.0f, 0.0f);
			sd->flags |= POINT_BSDF;
			return;
		case KIND_BECKMANN_REFRACT:
		case KIND_GGX_REFRACT:
			if (!(r = closure_alloc_mix(sd, mix, N))) return;
			set_params(r, kind, clampf(p1, 0.0f, 1.0f), clampf(p1, 0.0f, 1.0f), eta);
			sd->flags |= eval;
			return;
		case KIND_TRANSPARENT:
			if (!(r = closure_alloc_mix(sd, mix, N))) return;
			set_params(r, KIND_TRANSPARENT, 0.0f, 0.0f, 0.0f);
			sd->flags |= POINT_BSDF | POINT_TRANSPARENT;
			return;
		case KIND_BURLEY_TRANSPARENT:
			if (!(r = closure_alloc_mix(sd, mix, N))) return;
			// p1 and p2 are kept in the record, so closures_equal merges it with another
			// transparent record only when these match too.
			set_params(r, KIND_TRANSPARENT, p1, p2, 0.0f);
			r->param3 = 0.0f;
			sd->flags |= POINT_BSDF | POINT_TRANSPARENT;
			return;
		default:
			return;
	}
}

// Completes the free record for kinds that need only a weight. It doesn't go through
// closure_alloc, so there is no cutoff, and neither pick weight nor normal is written.
void svm_node_closure_plain(ShaderData* sd, const float* stack, uint4 node, int kind)
{
	float mix = 1.0f;
	if (node.y != SVM_SLOT_NONE) {
		mix = stack[node.y];
		if (mix == 0.0f) return;
	}
	if (sd->closure_count <= MAX_POINT_CLOSURES - 1) {
		ShaderClosure* r = &sd->closures[sd->closure_count++];
		r->colour_weight = zero_w(r->colour_weight * mix);
		set_params(r, kind, 0.0f, 0.0f, 0.0f);
	}
	// The flag depends on the opcode having run with a nonzero mix, not on a record having been
	// free. A kind other than these three raises no flag.
	if (kind == KIND_EMISSION) sd->flags |= POINT_EMISSION;
	else if (kind == KIND_HOLDOUT) sd->flags |= POINT_HOLDOUT;
	else if (kind == KIND_AMBIENT_OCCLUSION) sd->flags |= POINT_AO;
}

// A volume closure's weight: colour times density, with a channel the
// colour leaves at 0 staying 0 when the density has overflowed to infinity
// (0 times infinity is no number, which would drop the whole closure and
// make an infinitely dense medium vanish instead of being opaque).
float3 volume_weight(const float3& colour, float density)
{
	return make_float3(colour.x != 0.0f ? colour.x * density : 0.0f, colour.y != 0.0f ? colour.y * density : 0.0f,
	                   colour.z != 0.0f ? colour.z * density : 0.0f);
}

// Completes the free record as a scattering or absorbing medium whose weight is a coefficient per
// channel. A negative density counts as 0.
void svm_node_closure_volume(ShaderData* sd, const float* stack, uint4 node)
{
	const int kind = (int)svm_unpack_byte(node.y, 0);
	const uint density_slot = svm_unpack_byte(node.y, 1), aniso_slot = svm_unpack_byte(node.y, 2);
	const float mix = mix_weight(stack, svm_unpack_byte(node.y, 3));
	if (mix == 0.0f) return;
	const float density = fmaxf(stack_load_float_default(stack, density_slot, node.z), 0.0f) * mix;
	const float g = stack_load_float_default(stack, aniso_slot, node.w);
	if (sd->closure_count > MAX_POINT_CLOSURES - 1) return;
	// A copy, because closure_alloc writes its result over this record.
	const float3 colour = sd->closures[sd->closure_count].colour_weight;
	const float3 none = make_float3(0, 0, 0);
	if (kind == KIND_VOLUME_SCATTER) {
		/* A colour channel below 0 scatters nothing: a negative share would
		 * be a negative extinction, under which the light grows along the
		 * ray without bound. */
		const float3 w = volume_weight(
		    make_float3(fmaxf(colour.x, 0.0f), fmaxf(colour.y, 0.0f), fmaxf(colour.z, 0.0f)), density);
		ShaderClosure* r = closure_alloc(sd, w, none);
		if (!r) return;
		// Limits the anisotropy to 0.999 either way while keeping its sign: -1.5 becomes -0.999.
		const float gg = (g < 0.0f ? -1.0f : 1.0f) * fminf(fabsf(g), 0.999f);
		set_params(r, kind, gg, 0.0f, 0.0f);
		sd->flags |= POINT_SCATTER;
	}
	else if (kind == KIND_VOLUME_ABSORPTION) {
		/* A colour channel above 1 lets all of its light through: a medium
		 * that absorbs never adds light, which would grow without bound
		 * along the ray. */
		const float3 w = volume_weight(
		    make_float3(fmaxf(1.0f - colour.x, 0.0f), fmaxf(1.0f - colour.y, 0.0f), fmaxf(1.0f - colour.z, 0.0f)),
		    density);
		// The weight is built from one minus the colour: (0.8, 0.5, 1.0) at density 2 absorbs
		// (0.4, 1.0, 0.0). A white medium absorbs nothing and falls to the cutoff.
		ShaderClosure* r = closure_alloc(sd, w, none);
		if (!r) return;
		r->closure_type = kind;
		sd->flags |= POINT_ABSORPTION;
	}
}

// The colour is a constant stored as float bits in the node's words, so no stack slot is read. The
// count doesn't advance; the closure opcode that follows does that.
void svm_node_closure_set_weight(ShaderData* sd, uint4 node)
{
	if (sd->closure_count > MAX_POINT_CLOSURES - 1) return;
	sd->closures[sd->closure_count].colour_weight =
	    make_float3(__uint_as_float(node.y), __uint_as_float(node.z), __uint_as_float(node.w));
}

void svm_node_closure_weight(ShaderData* sd, const float* stack, uint4 node)
{
	if (sd->closure_count > MAX_POINT_CLOSURES - 1) return;
	sd->closures[sd->closure_count].colour_weight = zero_w(stack_load_float3(stack, node.y));
}

void svm_node_emission_weight(ShaderData* sd, const float* stack, uint4 node)
{
	if (sd->closure_count > MAX_POINT_CLOSURES - 1) return;
	// The slot in node.z scales the colour by the emission's strength before any mix factor
	// applies.
	sd->closures[sd->closure_count].colour_weight = zero_w(stack_load_float3(stack, node.y) * stack[node.z]);
}

void svm_node_mix_closure(float* stack, uint4 node)
{
	const uint a = svm_unpack_byte(node.y, 0), b = svm_unpack_byte(node.y, 1);
	const uint c = svm_unpack_byte(node.y, 2), d = svm_unpack_byte(node.y, 3);
	const float fac = clampf(stack[a], 0.0f, 1.0f);
	const float weight = (b == SVM_SLOT_NONE) ? 1.0f : stack[b];
	if (c != SVM_SLOT_NONE) stack[c] = weight * (1.0f - fac);
	if (d != SVM_SLOT_NONE) stack[d] = weight * fac;
}

namespace {

bool same3(const float3& a, const float3& b)
{
	return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Compares exactly, with no tolerance, and ignores the weights. Normal and tangent count only for
// kinds that use them, since other kinds may hold leftover values there. A parameter that is not a
// number equals nothing, so such records stay separate.
bool closures_equal(const ShaderClosure& a, const ShaderClosure& b)
{
	if (a.closure_type != b.closure_type || a.param0 != b.param0 || a.param1 != b.param1 || a.param2 != b.param2 ||
	    a.param3 != b.param3 || a.param4 != b.param4)
		return false;
	if (closure_has_normal(a.closure_type) && !same3(a.normal, b.normal)) return false;
	if (closure_has_tangent(a.closure_type) && !same3(a.tangent, b.tangent)) return false;
	return true;
}

}  // namespace

void shader_merge_closures(ShaderData* sd)
{
	for (int i = 0; i < sd->closure_count; i++) {
		ShaderClosure& ci = sd->closures[i];
		// j has no step in the loop header: after a removal the next record has moved into place j
		// and must be compared in turn.
		for (int j = i + 1; j < sd->closure_count;) {
			const ShaderClosure& cj = sd->closures[j];
			if (!closures_equal(ci, cj)) {
				j++;
				continue;
			}
			ci.colour_weight += cj.colour_weight;
			ci.pick_weight += cj.pick_weight;
			// Shifts the tail down by one to keep the order, so A B A C becomes A B C. The weights
			// have to be added before this, as cj refers to the place being overwritten.
			for (int k = j; k < sd->closure_count - 1; k++) sd->closures[k] = sd->closures[k + 1];
			sd->closure_count--;
		}
	}
}

/* Program validation */

namespace {

// Accepts a slot inside the stack, and the marker for an unlinked input only where the node
// function tests for it.
bool slot1(uint s, bool none_ok)
{
	return s < SVM_STACK_SIZE || (none_ok && s == SVM_SLOT_NONE);
}

bool slot3(uint s, bool none_ok)
{
	return svm_slot3_ok(s) || (none_ok && s == SVM_SLOT_NONE);
}

int fail(const char** error, const char* message)
{
	if (error) *error = message;
	return -1;
}

}  // namespace

// Reads the first word without a test, so avail must be at least 1.
int svm_closure_node_check(const uint4* w, size_t avail, const char** error)
{
	const uint4 n = w[0];
	switch (n.x) {
		case SVM_CLOSURE_BSDF: {
			// Must come before the read of w[1], which would otherwise run past the array on a
			// truncated program.
			if (avail < 2) return fail(error, "closure node runs past the end of the program array");
			const uint4 d = w[1];
			const int kind = (int)svm_unpack_byte(n.y, 0);
			const uint b = svm_unpack_byte(n.y, 1), c = svm_unpack_byte(n.y, 2);
			/* Kind 0 is what a node emits for an option name its table does
			 * not hold: the kernel makes no closure of it, as of any kind it
			 * does not know, so the program stays good. */
			if (kind == 1 || kind > 38 || kind == 3 || kind == 4 || kind == 8 || kind == 24 || kind == 34)
				return fail(error, "closure node has an unknown closure kind");
			const bool colour_p2 = kind == KIND_BURLEY_DIFFUSE || kind == KIND_DRAVO_SPECULAR ||
			                       kind == KIND_BURLEY_SPECULAR;
			if (!slot1(b, true) || !(colour_p2 ? slot3(c, true) : slot1(c, true)) ||
			    !slot1(svm_unpack_byte(n.y, 3), true) || !slot3(d.x, true))
				return fail(error, "closure node has a stack slot out of range");
			// KIND_DRAVO_ANISO is named separately because the kernel reads a tangent for it
			// although it stores the record under another kind. Neither slot may be unlinked: both
			// are read without a test for the marker.
			if (closure_has_tangent(kind) || kind == KIND_DRAVO_ANISO) {
				if (!slot3(d.y, false) || !slot1(d.z, false))
					return fail(error, "anisotropic closure needs a tangent and a rotation slot");
			}
			else if (kind == KIND_HAIR_REFLECT || kind == KIND_HAIR_TRANSMIT) {
				// Hair may leave its tangent unlinked, since the kernel then takes one from the
				// geometry, but the offset is read straight from the stack.
				if (!slot3(d.y, true) || !slot1(d.z, false))
					return fail(error, "hair closure needs an offset slot");
			}
			else if (closure_is_bssrdf(kind)) {
				// The radius takes three slots and the sharpness one, and subsurface_closure reads
				// both without a fallback.
				if (!slot3(d.z, false) || !slot1(d.w, false))
					return fail(error, "subsurface closure needs radius and sharpness slots");
			}
			return 2;
		}
		case SVM_CLOSURE_EMISSION:
		case SVM_CLOSURE_BACKGROUND:
		case SVM_CLOSURE_HOLDOUT:
		case SVM_CLOSURE_AMBIENT_OCCLUSION:
			if (!slot1(n.y, true)) return fail(error, "closure node has a stack slot out of range");
			return 1;
		case SVM_CLOSURE_SET_WEIGHT:
			return 1;
		case SVM_CLOSURE_WEIGHT:
			if (!slot3(n.y, false)) return fail(error, "closure weight has a stack slot out of range");
			return 1;
		case SVM_EMISSION_WEIGHT:
			if (!slot3(n.y, false) || !slot1(n.z, false))
				return fail(error, "emission weight has a stack slot out of range");
			return 1;
		case SVM_MIX_CLOSURE:
			// Only the factor must be linked: a missing weight counts as 1, and an unlinked output
			// is not written.
			if (!slot1(svm_unpack_byte(n.y, 0), false) || !slot1(svm_unpack_byte(n.y, 1), true) ||
			    !slot1(svm_unpack_byte(n.y, 2), true) || !slot1(svm_unpack_byte(n.y, 3), true))
				return fail(error, "mix closure has a stack slot out of range");
			return 1;
		case SVM_CLOSURE_VOLUME: {
			const int kind = (int)svm_unpack_byte(n.y, 0);
			if (kind != KIND_VOLUME_ABSORPTION && kind != KIND_VOLUME_SCATTER)
				return fail(error, "volume closure has an unknown closure kind");
			if (!slot1(svm_unpack_byte(n.y, 1), true) || !slot1(svm_unpack_byte(n.y, 2), true) ||
			    !slot1(svm_unpack_byte(n.y, 3), true))
				return fail(error, "volume closure has a stack slot out of range");
			return 1;
		}
		default:
			return 0;
	}
}

}  // namespace zav
