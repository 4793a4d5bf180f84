/*
 * Gathers the light of one path sample in a PathRadiance record and writes that record, with data
 * about the surface hit, into the passes of a render buffer. path_radiance_init comes first, then
 * the accumulate calls file light by bounce depth while path_radiance_bsdf_bounce remembers how
 * the first bounce splits between lobes. kernel_write_data_passes puts depth, ids, normals, UVs
 * and motion straight into the buffer, but gathers colours and mist in the record.
 * kernel_write_result ends the sample: it shares the later light out among the lobes, clamps it
 * and adds it to the passes. With light passes off, all light goes into the record's emission
 * field alone.
 */
#include "kernel/kernel_passes.h"

#include "kernel/kernel_math.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "kernel/kernel_attribute.h"
#include "kernel/kernel_layout.h"
#include "kernel/kernel_panorama.h"
#include "kernel/kernel_triangle.h"
#include "kernel/svm/svm.h"

namespace zav {

namespace {

const float3 ZERO3 = make_float3(0.0f, 0.0f, 0.0f);

// Absolute values keep components of opposite sign from cancelling, and one NaN or infinite
// component makes the result non-finite, which path_radiance_clamp_and_sum relies on to spot bad
// samples.
float abs_sum(const float3& v)
{
	return fabsf(v.x) + fabsf(v.y) + fabsf(v.z);
}

// Component-wise a / b, 0 where b is 0.
float3 safe_divide(const float3& a, const float3& b)
{
	return make_float3(b.x != 0.0f ? a.x / b.x : 0.0f, b.y != 0.0f ? a.y / b.y : 0.0f,
	                   b.z != 0.0f ? a.z / b.z : 0.0f);
}

// Leaves out transparent_part, so light samples never count it; path_radiance_bsdf_bounce adds it
// separately.
float3 eval_sum(const BsdfEval* e)
{
	return e->diffuse_part + e->glossy_part + e->transmission_part + e->subsurface_part + e->scatter_part;
}

Transform object_vector_transform(const KernelGlobals* kg, int object, int first_row)
{
	Transform t;
	// Each object owns six rows, the earlier transform in rows 0 to 2 and the later one in 3 to 5:
	// object 2 with first_row 3 reads rows 15 to 17.
	const size_t row = (size_t)object * 6 + (size_t)first_row;
	t.x = kg->objects_vector[row + 0];
	t.y = kg->objects_vector[row + 1];
	t.z = kg->objects_vector[row + 2];
	t.w = make_float4(0.0f, 0.0f, 0.0f, 1.0f);
	return t;
}

// A point through a projective transform, 0 where the divisor is 0.
float3 project_point(const Transform& t, float3 P)
{
	const float3 a = transform_point(&t, P);
	// The divisor comes from the matrix's fourth row, so that row must hold the real projective
	// terms here, unlike the constant one object_vector_transform fills in.
	const float w = dot(make_float3(t.w.x, t.w.y, t.w.z), P) + t.w.w;
	return w != 0.0f ? a * (1.0f / w) : make_float3(0.0f, 0.0f, 0.0f);
}

// The screen motion of the hit: (previous - centre).xy, (centre - next).xy
// in raster pixels.
float4 motion_vector(const KernelGlobals* kg, const ShaderData* sd)
{
	const CameraConstants& cam = kernel_data(kg).cam;
	const float3 centre = sd->position;
	float3 previous = centre, next = centre;

	// With no object, or with neither a motion attribute nor a transform entry, all three points
	// stay equal and what remains is the camera's own motion.
	if (sd->object_index >= 0) {
		int offset = 0, type = 0;
		const KernelAttributeElement elem = find_attribute(kg, sd, ATTR_STD_MOTION_VERTEX_POSITION, &offset, &type);
		if (elem != ATTR_ELEMENT_NONE) {
			const ObjectMotionCounts counts = object_motion_counts(kg, sd->object_index);
			const bool curve = (sd->prim_kind & PRIM_ALL_CURVE) != 0;
			// The attribute stores all positions of the previous step and then all of the next, so
			// the next step begins one vertex count (for curves, one key count) further on: with
			// 100 vertices and offset 40 it starts at 140.
			const int step = curve ? counts.numkeys : counts.numverts;
			previous = primitive_attribute_float3(kg, sd, elem, offset, nullptr, nullptr);
			next = primitive_attribute_float3(kg, sd, elem, offset + step, nullptr, nullptr);
		}
		// The table may be too short to cover this object, so its width is checked before reading.
		// The transforms apply to whichever points are current, the attribute's or the hit
		// position itself.
		if (kg->objects_vector.width >= (uint)(sd->object_index + 1) * 6) {
			const Transform pre = object_vector_transform(kg, sd->object_index, 0);
			const Transform post = object_vector_transform(kg, sd->object_index, 3);
			previous = transform_point(&pre, previous);
			next = transform_point(&post, next);
		}
	}

	float2 c, p, n;
	// cam.motion.pre and post change meaning with the camera type: here they project to raster
	// pixels, as world_to_raster does, while for a panorama they lead to camera space, as
	// world_to_camera does.
	if (cam.type != CAMERA_PANORAMA) {
		const float3 rc = project_point(cam.world_to_raster, centre);
		const float3 rp = project_point(cam.motion.pre, previous);
		const float3 rn = project_point(cam.motion.post, next);
		c = make_float2(rc.x, rc.y);
		p = make_float2(rp.x, rp.y);
		n = make_float2(rn.x, rn.y);
	}
	else {
		const float3 dc = normalize(transform_point(&cam.world_to_camera, centre));
		const float3 dp = normalize(transform_point(&cam.motion.pre, previous));
		const float3 dn = normalize(transform_point(&cam.motion.post, next));
		const float2 size = make_float2(cam.width, cam.height);
		// The panorama mapping needs unit directions and returns film coordinates from 0 to 1,
		// which the film size turns into pixels.
		const float2 uc = direction_to_panorama(kg, dc), up = direction_to_panorama(kg, dp),
		             un = direction_to_panorama(kg, dn);
		c = make_float2(uc.x * size.x, uc.y * size.y);
		p = make_float2(up.x * size.x, up.y * size.y);
		n = make_float2(un.x * size.x, un.y * size.y);
	}
	// Both differences run from later to earlier: x positions 10, 12 and 15 for previous, centre
	// and next give -2 and -3.
	return make_float4(p.x - c.x, p.y - c.y, c.x - n.x, c.y - n.y);
}

// The offset counts floats from the pixel's start and is used only when the film holds the pass,
// so callers can hand over offsets of passes that are switched off.
void write_if(const KernelGlobals* kg, float* buffer, int bit, int offset, int sample, float3 value)
{
	if (kernel_data(kg).film.pass_flag & bit) kernel_write_pass_float3(buffer + offset, sample, value);
}

}  // namespace

float3 closure_weight_sum(const ShaderData* sd, bool (*accept)(int))
{
	float3 sum = ZERO3;
	for (int i = 0; i < sd->closure_count; i++) {
		if (accept(sd->closures[i].closure_type)) sum += sd->closures[i].colour_weight;
	}
	return sum;
}

// Sample 0 overwrites, so the buffer needs no clearing beforehand. Later samples add, so a pass
// holds a sum and not a mean: 2 and then 3 leave 5.
void kernel_write_pass_float(float* buffer, int sample, float value)
{
	buffer[0] = sample == 0 ? value : buffer[0] + value;
}

void kernel_write_pass_float3(float* buffer, int sample, float3 value)
{
	const float v[3] = {value.x, value.y, value.z};
	for (int i = 0; i < 3; i++) buffer[i] = sample == 0 ? v[i] : buffer[i] + v[i];
}

void kernel_write_pass_float4(float* buffer, int sample, float4 value)
{
	const float v[4] = {value.x, value.y, value.z, value.w};
	for (int i = 0; i < 4; i++) buffer[i] = sample == 0 ? v[i] : buffer[i] + v[i];
}

// With light passes off only the flag and emission are set. The other fields stay uninitialised,
// so code that reads them must test use_light_pass first.
void path_radiance_init(PathRadiance* L, int use_light_pass)
{
	if (use_light_pass) {
		memset(L, 0, sizeof(*L));
		L->use_light_pass = use_light_pass;
		return;
	}
	L->use_light_pass = 0;
	L->emission = ZERO3;
}

// An emitter met at bounce 1 lights the first surface directly, so it waits in direct_emission
// until path_radiance_sum_branch shares it out among that surface's lobes. From bounce 2 on the
// light is indirect.
void path_radiance_accum_emission(PathRadiance* L, float3 throughput, float3 value, int bounce)
{
	const float3 c = throughput * value;
	if (!L->use_light_pass || bounce == 0) L->emission += c;
	else if (bounce == 1) L->direct_emission += c;
	else L->indirect += c;
}

void path_radiance_accum_background(PathRadiance* L, float3 throughput, float3 value, int bounce)
{
	const float3 c = throughput * value;
	if (!L->use_light_pass) L->emission += c;
	else if (bounce == 0) L->background += c;
	else if (bounce == 1) L->direct_emission += c;
	else L->indirect += c;
}

// A light sampled at bounce 0 lights the first surface and is direct. One sampled at bounce 1
// lights the second surface and so is already indirect, whereas an emitter hit at bounce 1 still
// counts as direct.
void path_radiance_accum_light(PathRadiance* L, float3 throughput, const BsdfEval* eval, float3 shadow,
                               float sample_weight, int bounce, bool is_lamp)
{
	/* The sample's weight is already in the throughput; it enters the
	 * shadow pass on its own, which carries no throughput. */
	const float3 t = throughput;
	// Only diffuse_part is read with light passes off, so the evaluation must carry the whole BSDF
	// value there.
	if (!L->use_light_pass) {
		L->emission += t * eval->diffuse_part * shadow;
		return;
	}
	if (bounce == 0) {
		L->direct_diffuse += t * eval->diffuse_part * shadow;
		L->direct_glossy += t * eval->glossy_part * shadow;
		L->direct_transmission += t * eval->transmission_part * shadow;
		L->direct_subsurface += t * eval->subsurface_part * shadow;
		L->direct_scatter += t * eval->scatter_part * shadow;
		if (is_lamp) {
			L->shadow.x += shadow.x * sample_weight;
			L->shadow.y += shadow.y * sample_weight;
			L->shadow.z += shadow.z * sample_weight;
		}
	}
	else {
		L->indirect += t * eval_sum(eval) * shadow;
	}
}

// Lighting takes the bsdf weight, but the AO pass takes alpha instead, so that pass does not
// depend on the surface colour.
void path_radiance_accum_ao(PathRadiance* L, float3 throughput, float3 alpha, float3 bsdf, float3 ao, int bounce)
{
	if (!L->use_light_pass) {
		L->emission += throughput * bsdf * ao;
		return;
	}
	if (bounce == 0) {
		L->direct_diffuse += throughput * bsdf * ao;
		L->ao += alpha * throughput * ao;
	}
	else {
		L->indirect += throughput * bsdf * ao;
	}
}

// Updates the throughput after a BSDF sample. pdf must not be 0, as it is divided by unchecked.
void path_radiance_bsdf_bounce(PathRadiance* L, float3* throughput, const BsdfEval* eval, float pdf, int bounce,
                               int label)
{
	const float inverse_pdf = 1.0f / pdf;
	if (!L->use_light_pass) {
		*throughput = *throughput * eval->diffuse_part * inverse_pdf;
		return;
	}
	// The first scattering event fixes the split between lobes. A transparent one leaves the split
	// untouched, so a later surface can still set it if bounce is 0 there.
	if (bounce == 0 && !(label & LOBE_TRANSPARENT)) {
		const float3 value = *throughput * inverse_pdf;
		L->path_diffuse = eval->diffuse_part * value;
		L->path_glossy = eval->glossy_part * value;
		L->path_transmission = eval->transmission_part * value;
		L->path_subsurface = eval->subsurface_part * value;
		L->path_scatter = eval->scatter_part * value;
		*throughput = L->path_diffuse + L->path_glossy + L->path_transmission + L->path_subsurface +
		              L->path_scatter;
		// Light found later carries this factor; path_radiance_sum_branch divides it out again.
		L->direct_throughput = *throughput;
		return;
	}
	*throughput = (*throughput * inverse_pdf) * (eval_sum(eval) + eval->transparent_part);
}

// Turns the light gathered after the first bounce into per-lobe shares. With path_diffuse 0.6,
// path_glossy 0.2 and direct_throughput 0.8, an indirect value of 0.4 becomes 0.4 / 0.8 = 0.5,
// then 0.3 diffuse and 0.1 glossy, so the total is kept. The sources are not cleared: a second
// call without path_radiance_reset_branch would count them twice.
void path_radiance_sum_branch(PathRadiance* L)
{
	const float3 de = safe_divide(L->direct_emission, L->direct_throughput);
	const float3 ie = safe_divide(L->indirect, L->direct_throughput);
	L->direct_diffuse += L->path_diffuse * de;
	L->direct_glossy += L->path_glossy * de;
	L->direct_transmission += L->path_transmission * de;
	L->direct_subsurface += L->path_subsurface * de;
	L->direct_scatter += L->path_scatter * de;
	L->indirect_diffuse += L->path_diffuse * ie;
	L->indirect_glossy += L->path_glossy * ie;
	L->indirect_transmission += L->path_transmission * ie;
	L->indirect_subsurface += L->path_subsurface * ie;
	L->indirect_scatter += L->path_scatter * ie;
}

// Clears only what belongs to one branch; the per-lobe totals stay, so several branches can add to
// the same record.
void path_radiance_reset_branch(PathRadiance* L)
{
	L->direct_emission = ZERO3;
	L->indirect = ZERO3;
	L->direct_throughput = ZERO3;
	L->path_diffuse = L->path_glossy = L->path_transmission = L->path_subsurface = L->path_scatter = ZERO3;
}

// Also changes the record: afterwards its lobe fields hold the shared-out and clamped light that
// kernel_write_result writes to the passes.
float3 path_radiance_clamp_and_sum(const KernelGlobals* kg, PathRadiance* L)
{
	// This path only rejects non-finite samples; the clamp limits are not applied.
	if (!L->use_light_pass) {
		float3 sum = L->emission;
		if (!std::isfinite(abs_sum(sum))) sum = ZERO3;
		return sum;
	}

	const IntegratorConstants& in = kernel_data(kg).integrator;
	path_radiance_sum_branch(L);

	// Affects the combined sum alone; the background pass still receives its light.
	const bool with_background = !kernel_data(kg).background.transparent;
	auto direct_sum = [&]() {
		float3 d = L->direct_diffuse + L->direct_glossy + L->direct_transmission + L->direct_subsurface +
		           L->direct_scatter + L->emission;
		if (with_background) d += L->background;
		return d;
	};
	auto indirect_sum = [&]() {
		return L->indirect_diffuse + L->indirect_glossy + L->indirect_transmission + L->indirect_subsurface +
		       L->indirect_scatter;
	};

	float3 L_direct = direct_sum();
	float3 L_indirect = indirect_sum();
	float3 sum = L_direct + L_indirect;
	const float s = abs_sum(sum);

	if (!std::isfinite(s)) {
		/* One bad sample must not spoil the pixel: it adds nothing. */
		L->direct_diffuse = L->direct_glossy = L->direct_transmission = L->direct_subsurface =
		    L->direct_scatter = ZERO3;
		L->indirect_diffuse = L->indirect_glossy = L->indirect_transmission = L->indirect_subsurface =
		    L->indirect_scatter = ZERO3;
		L->emission = ZERO3;
		return ZERO3;
	}

	// A test on the total skips the work for ordinary samples; each part is then held to its own
	// limit. With direct 6, indirect 1 and limits 4 and 10, the total 7 passes the test, direct is
	// scaled by 4 / 6, indirect stays, and the new total is 5.
	if (s > in.sample_clamp_direct || s > in.sample_clamp_indirect) {
		const float direct_abs = abs_sum(L_direct);
		if (direct_abs > in.sample_clamp_direct) {
			const float scale = in.sample_clamp_direct / direct_abs;
			L->direct_diffuse *= scale;
			L->direct_glossy *= scale;
			L->direct_transmission *= scale;
			L->direct_subsurface *= scale;
			L->direct_scatter *= scale;
			L->emission *= scale;
			L->background *= scale;
		}
		const float indirect_abs = abs_sum(L_indirect);
		if (indirect_abs > in.sample_clamp_indirect) {
			const float scale = in.sample_clamp_indirect / indirect_abs;
			L->indirect_diffuse *= scale;
			L->indirect_glossy *= scale;
			L->indirect_transmission *= scale;
			L->indirect_subsurface *= scale;
			L->indirect_scatter *= scale;
		}
		// Summed again from the scaled fields, so the combined value agrees with the separate
		// passes.
		sum = direct_sum() + indirect_sum();
	}
	return sum;
}

// Opacity per channel: a transparent weight of 0.3 gives 0.7. Overlapping closures can add up to
// more than 1, hence the clamp, and a volume-only point counts as fully transparent.
float3 shader_point_alpha(const ShaderData* sd)
{
	const float3 transparency = (sd->flags & POINT_VOLUME_ONLY) ? make_float3(1.0f, 1.0f, 1.0f)
	                                                             : closure_weight_sum(sd, closure_is_transparent);
	const float3 a = make_float3(1.0f, 1.0f, 1.0f) - transparency;
	return make_float3(fminf(fmaxf(a.x, 0.0f), 1.0f), fminf(fmaxf(a.y, 0.0f), 1.0f), fminf(fmaxf(a.z, 0.0f), 1.0f));
}

float camera_distance(const KernelGlobals* kg, float3 P)
{
	const CameraConstants& cam = kernel_data(kg).cam;
	const Transform& c = cam.camera_to_world;
	const float3 camera_position = make_float3(c.x.w, c.y.w, c.z.w);
	// An orthographic camera has parallel rays, so depth is measured along its viewing axis. The
	// axis is normalised because the matrix may carry scale. Other cameras use the straight
	// distance to the camera's position.
	if (cam.type == CAMERA_ORTHOGRAPHIC) {
		const float3 forward = normalize(make_float3(c.x.z, c.y.z, c.z.z));
		return fabsf(dot(P - camera_position, forward));
	}
	return len(P - camera_position);
}

// May be called at several hits of one path. The surface data is written once, at the first hit
// that is opaque enough, while colours and mist gather at each call, weighted by throughput.
void kernel_write_data_passes(const KernelGlobals* kg, float* buffer, PathRadiance* L, const ShaderData* sd,
                              int sample, PathState* state, float3 throughput)
{
	const FilmConstants& film = kernel_data(kg).film;
	const int flag = film.pass_flag;
	if (flag == 0) return;

	if (!(state->flag & PATH_SINGLE_PASS_DONE)) {
		// With a threshold of 0.5, a hit of mean alpha 0.3 is passed over and the done flag stays
		// clear, so a later hit can supply the data. A threshold of 0 accepts any hit.
		const bool opaque_enough = !(sd->flags & POINT_TRANSPARENT) || film.pass_alpha_threshold == 0.0f ||
		                           average(shader_point_alpha(sd)) >= film.pass_alpha_threshold;
		if (opaque_enough) {
			// Depth and ids are taken from sample 0 alone, as a sum of ids over samples would name
			// no object or material.
			if (sample == 0) {
				if (flag & PASS_DEPTH) buffer[film.pass_depth] = camera_distance(kg, sd->position);
				if (flag & PASS_OBJECT_ID) {
					float id = 0.0f;
					if (sd->object_index >= 0) id = kg->objects[(size_t)sd->object_index * OBJECT_SIZE + 8].y;
					buffer[film.pass_object_id] = id;
				}
				if (flag & PASS_MATERIAL_ID) {
					// The shader word also carries flag bits, which the mask removes. The table
					// has two entries per shader and the second is the id: shader 5 reads entry
					// 11.
					const size_t entry = (size_t)((uint)sd->shader_word & SHADERWORD_INDEX_MASK) * 2 + 1;
					buffer[film.pass_material_id] = (float)kg->shader_flag[entry];
				}
			}
			if (flag & PASS_NORMAL) kernel_write_pass_float3(buffer + film.pass_normal, sample, sd->shading_normal);
			if (flag & PASS_UV) {
				int offset = 0, type = 0;
				const KernelAttributeElement elem = find_attribute(kg, sd, 3, &offset, &type);
				float3 uv = make_float3(0.0f, 0.0f, 0.0f);
				if (elem != ATTR_ELEMENT_NONE) {
					uv = primitive_attribute_float3(kg, sd, elem, offset, nullptr, nullptr);
					// The third component counts the samples that had UVs; a hit without the
					// attribute adds 0 to all three.
					uv.z = 1.0f;
				}
				kernel_write_pass_float3(buffer + film.pass_uv, sample, uv);
			}
			if (flag & PASS_MOTION)
				kernel_write_pass_float4(buffer + film.pass_motion, sample, motion_vector(kg, sd));
			// Adds 1 for each sample that wrote motion, so the motion sum can be divided by its
			// own count.
			if (flag & PASS_MOTION_WEIGHT) kernel_write_pass_float(buffer + film.pass_motion_weight, sample, 1.0f);
			state->flag |= PATH_SINGLE_PASS_DONE;
		}
	}

	/* Colour and mist are light passes: the record holds them only with
	 * light passes on. */
	if (L->use_light_pass) {
		if (flag & (PASS_DIFFUSE_COLOR | PASS_DIFFUSE_INDIRECT | PASS_DIFFUSE_DIRECT))
			L->color_diffuse += closure_weight_sum(sd, closure_is_diffuse) * throughput;
		if (flag & (PASS_GLOSSY_COLOR | PASS_GLOSSY_INDIRECT | PASS_GLOSSY_DIRECT))
			L->color_glossy += closure_weight_sum(sd, closure_is_glossy) * throughput;
		if (flag & (PASS_TRANSMISSION_COLOR | PASS_TRANSMISSION_INDIRECT | PASS_TRANSMISSION_DIRECT))
			L->color_transmission += closure_weight_sum(sd, closure_is_transmission) * throughput;
		if (flag & (PASS_SUBSURFACE_COLOR | PASS_SUBSURFACE_INDIRECT | PASS_SUBSURFACE_DIRECT))
			L->color_subsurface += closure_weight_sum(sd, closure_is_subsurface_pass) * throughput;
		if (flag & PASS_MIST) {
			const float d = camera_distance(kg, sd->position);
			// m runs from 0 at mist_start to 1 at full depth. With start 5, inverse depth 0.04 and
			// distance 15 it is 0.4, and a falloff of 2 makes it 0.16.
			float m = fminf(fmaxf((d - film.mist_start) * film.mist_inv_depth, 0.0f), 1.0f);
			const float f = film.mist_falloff;
			if (f == 2.0f) m = m * m;
			else if (f == 0.5f) m = sqrtf(m);
			else if (f != 1.0f) m = powf(m, f);
			// Gathers the clear share, the inverse of the mist, weighted by how much of the path
			// this surface stops. An opaque first hit with m = 0.16 adds 0.84, and
			// kernel_write_result writes 1 - 0.84 = 0.16; a path that hits nothing adds nothing
			// and ends as full mist.
			L->mist += (1.0f - m) * average(throughput * shader_point_alpha(sd));
		}
	}
}

void kernel_write_result(const KernelGlobals* kg, float* buffer, int sample, PathRadiance* L, float alpha)
{
	// Must run before the passes are written, since it fills in the per-lobe direct and indirect
	// fields and clamps them.
	const float3 sum = path_radiance_clamp_and_sum(kg, L);
	if (L->use_light_pass) {
		const FilmConstants& f = kernel_data(kg).film;
		write_if(kg, buffer, PASS_DIFFUSE_INDIRECT, f.pass_diffuse_indirect, sample, L->indirect_diffuse);
		write_if(kg, buffer, PASS_GLOSSY_INDIRECT, f.pass_glossy_indirect, sample, L->indirect_glossy);
		write_if(kg, buffer, PASS_TRANSMISSION_INDIRECT, f.pass_transmission_indirect, sample,
		         L->indirect_transmission);
		write_if(kg, buffer, PASS_SUBSURFACE_INDIRECT, f.pass_subsurface_indirect, sample, L->indirect_subsurface);
		write_if(kg, buffer, PASS_DIFFUSE_DIRECT, f.pass_diffuse_direct, sample, L->direct_diffuse);
		write_if(kg, buffer, PASS_GLOSSY_DIRECT, f.pass_glossy_direct, sample, L->direct_glossy);
		write_if(kg, buffer, PASS_TRANSMISSION_DIRECT, f.pass_transmission_direct, sample, L->direct_transmission);
		write_if(kg, buffer, PASS_SUBSURFACE_DIRECT, f.pass_subsurface_direct, sample, L->direct_subsurface);
		write_if(kg, buffer, PASS_EMISSION, f.pass_emission, sample, L->emission);
		write_if(kg, buffer, PASS_BACKGROUND, f.pass_background, sample, L->background);
		write_if(kg, buffer, PASS_AO, f.pass_ao, sample, L->ao);
		write_if(kg, buffer, PASS_DIFFUSE_COLOR, f.pass_diffuse_color, sample, L->color_diffuse);
		write_if(kg, buffer, PASS_GLOSSY_COLOR, f.pass_glossy_color, sample, L->color_glossy);
		write_if(kg, buffer, PASS_TRANSMISSION_COLOR, f.pass_transmission_color, sample, L->color_transmission);
		write_if(kg, buffer, PASS_SUBSURFACE_COLOR, f.pass_subsurface_color, sample, L->color_subsurface);
		if (f.pass_flag & PASS_SHADOW) {
			// The fourth float adds pass_shadow_scale once per sample, next to the summed shadow
			// colour.
			const float4 shadow = make_float4(L->shadow.x, L->shadow.y, L->shadow.z, f.pass_shadow_scale);
			kernel_write_pass_float4(buffer + f.pass_shadow, sample, shadow);
		}
		if (f.pass_flag & PASS_MIST) kernel_write_pass_float(buffer + f.pass_mist, sample, 1.0f - L->mist);
	}
	// The combined pass sits at the start of the pixel's floats and is written without testing any
	// pass bit.
	kernel_write_pass_float4(buffer, sample, make_float4(sum.x, sum.y, sum.z, alpha));
}

}  // namespace zav
