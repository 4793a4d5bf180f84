/*
 * Evaluates shader input nodes at one shading point: operands come from the node words, the float
 * stack and the ShaderData, and most results go back to the stack. svm_geometry_node picks the
 * helper by opcode; the displacement and set-normal nodes also change the ShaderData, so nodes run
 * after them see the new position or normal. Stack slots are used there without a range test, so
 * svm_geometry_node_check has to cover them beforehand. Both functions must agree on the slots and
 * word count of a node, because the first advances the program offset and the second reports the
 * length. Bump opcodes reuse the plain helpers with a variant number, 1 for the x differential and
 * 2 for y.
 */
#include "kernel/svm/svm_geometry.h"

#include <cmath>

#include "kernel/kernel_attribute.h"
#include "kernel/kernel_curve.h"
#include "kernel/kernel_layout.h"
#include "kernel/kernel_math.h"
#include "kernel/kernel_panorama.h"
#include "kernel/kernel_triangle.h"
#include "kernel/svm/svm.h"
#include "kernel/svm/svm_volume.h"
#include "util/util_transform.h"

namespace zav {

namespace {

// Attribute ids that the code itself looks up; other nodes carry their id in a node word.
enum {
	ATTR_STD_VERTEX_NORMAL = 1,
	ATTR_STD_GENERATED = 6,
};

const float3 kZero = {0.0f, 0.0f, 0.0f, 0.0f};

uint b(uint v, int i)
{
	return svm_unpack_byte(v, i);
}

// Points without an object hold a direction in position, which is why the coordinate code below
// adds the camera position or drops the translation for them.
bool has_object(const ShaderData* sd)
{
	return sd->object_index != -1;
}

bool on_curve(const ShaderData* sd)
{
	return (sd->prim_kind & PRIM_ALL_CURVE) != 0;
}

bool on_triangle(const ShaderData* sd)
{
	return (sd->prim_kind & PRIM_ALL_TRIANGLE) != 0;
}

// M^T v over the upper 3x3.
float3 transpose_apply(const Transform& M, const float3& v)
{
	// With world_to_object as M this takes an object-space normal to world space, and with
	// object_to_world it goes the other way. Normals need the transpose of the inverse to stay
	// perpendicular under non-uniform scale, so the matrix passed is the opposite of the one used
	// for points.
	return make_float3(v.x * M.x.x + v.y * M.y.x + v.z * M.z.x, v.x * M.x.y + v.y * M.y.y + v.z * M.z.y,
	                   v.x * M.x.z + v.y * M.y.z + v.z * M.z.z);
}

float4 object_row(const KernelGlobals* kg, int object, int row)
{
	// Objects lie in one flat float4 array, OBJECT_SIZE rows each, so the product is widened to
	// size_t before it can overflow an int.
	return kg->objects[(size_t)object * OBJECT_SIZE + (size_t)row];
}

// An attribute's element and offset, or ATTR_ELEMENT_NONE when it is absent
// or cannot serve the point (no primitive and not per mesh, offset -1).
KernelAttributeElement usable_attribute(const KernelGlobals* kg, const ShaderData* sd, uint id, int* offset)
{
	const KernelAttributeElement e = find_attribute(kg, sd, id, offset, nullptr);
	if (e == ATTR_ELEMENT_NONE || *offset == -1 || (sd->prim_index == -1 && e != ATTR_ELEMENT_MESH))
		return ATTR_ELEMENT_NONE;
	return e;
}

// Builds a tangent that circles the z axis of the generated coordinates. Curves, points without an
// object and meshes without that attribute use the direction of the surface's u instead.
float3 geometry_tangent(const KernelGlobals* kg, const ShaderData* sd)
{
	if (on_curve(sd) || !has_object(sd)) return normalize_or_zero(sd->dpos_du);
	int offset;
	const KernelAttributeElement e = usable_attribute(kg, sd, ATTR_STD_GENERATED, &offset);
	if (e == ATTR_ELEMENT_NONE) return normalize_or_zero(sd->dpos_du);
	const float3 g = primitive_attribute_float3(kg, sd, e, offset, nullptr, nullptr);
	// A quarter turn of the offset from the centre (0.5, 0.5): g = (1, 0.5) has offset (0.5, 0)
	// and gives v = (0, 0.5, 0).
	const float3 v = make_float3(-(g.y - 0.5f), g.x - 0.5f, 0.0f);
	const float3 t = normalize_or_zero(transpose_apply(sd->world_to_object, v));
	// Removes the part of t along the normal and normalises the rest. For N = (0, 0, 1) and t =
	// (0.6, 0, 0.8) the inner cross normalises to (0, -1, 0) and the outer one gives (1, 0, 0).
	return cross(sd->shading_normal, normalize_or_zero(cross(t, sd->shading_normal)));
}

// Only position (type 0) and the parametric coordinates (type 5) follow the bump variant. The
// other types return the same value for all three variants, so a height built from them alone has
// no slope.
float3 geometry(const KernelGlobals* kg, const ShaderData* sd, uint type, int variant)
{
	switch (type) {
		case 0:
			if (variant == 1) return sd->position + sd->position_dif.dx;
			if (variant == 2) return sd->position + sd->position_dif.dy;
			return sd->position;
		case 1: return sd->shading_normal;
		case 2: return geometry_tangent(kg, sd);
		case 3: return sd->view_dir;
		case 4: return sd->geometric_normal;
		case 5:
			if (variant == 1) return make_float3(sd->param_u + sd->u_dif.dx, sd->param_v + sd->v_dif.dx, 0);
			if (variant == 2) return make_float3(sd->param_u + sd->u_dif.dy, sd->param_v + sd->v_dif.dy, 0);
			return make_float3(sd->param_u, sd->param_v, 0);
		default: return kZero;
	}
}

float light_path(const ShaderData* sd, const PathState* state, uint type, int path_flag)
{
	const uint f = (uint)path_flag;
	switch (type) {
		case 0: return (f & PATH_CAMERA) ? 1.0f : 0.0f;
		// A mask test passes when one or more of its bits are set, not only when all are.
		case 1: return (f & PATH_SHADOW_MASK) ? 1.0f : 0.0f;
		case 2: return (f & PATH_DIFFUSE) ? 1.0f : 0.0f;
		case 3: return (f & PATH_GLOSSY) ? 1.0f : 0.0f;
		case 4: return (f & PATH_SINGULAR) ? 1.0f : 0.0f;
		case 5: return (f & PATH_REFLECT) ? 1.0f : 0.0f;
		case 6: return (f & PATH_TRANSMIT) ? 1.0f : 0.0f;
		case 7: return (f & PATH_VOLUME_SCATTER) ? 1.0f : 0.0f;
		case 8: return (sd->flags & POINT_BACKFACING) ? 1.0f : 0.0f;
		case 9: return sd->hit_distance;
		case 10: return state ? (float)state->bounce : 0.0f;
		case 11: return state ? (float)state->transparent_bounce : 0.0f;
		case 12: return state ? (float)state->transmission_bounce : 0.0f;
		default: return 0.0f;
	}
}

// Converts between the stored type and the wanted output: type 0 is a scalar and everything else
// is read as a float3, while node.w of 0 asks for one float and otherwise for three.
void attribute_node(const KernelGlobals* kg, const ShaderData* sd, float* stack, uint4 node, int variant)
{
	int offset, type;
	KernelAttributeElement e = find_attribute(kg, sd, node.y, &offset, &type);
	// An absent attribute still goes through the lookup, with ATTR_ELEMENT_NONE. Taking the type
	// from node.w makes the branch below match the output width, so no conversion happens.
	if (e == ATTR_ELEMENT_NONE) {
		offset = 0;
		type = (int)node.w;
	}
	if (type == 0) {
		float dx = 0, dy = 0;
		float f = primitive_attribute_float(kg, sd, e, offset, &dx, &dy);
		// Adding the differential estimates the value at the neighbouring sample that the bump
		// node compares with the centre.
		if (variant == 1) f += dx;
		else if (variant == 2) f += dy;
		if (node.w == 0) stack[node.z] = f;
		else stack_store_float3(stack, node.z, make_float3(f, f, f));
	}
	else {
		float3 dx = kZero, dy = kZero;
		float3 v = primitive_attribute_float3(kg, sd, e, offset, &dx, &dy);
		if (variant == 1) v = v + dx;
		else if (variant == 2) v = v + dy;
		// A vector becomes a scalar by its plain average, so (0.3, 0.6, 0.9) is stored as 0.6.
		if (node.w == 0) stack[node.z] = (v.x + v.y + v.z) * 0.33333334f;
		else stack_store_float3(stack, node.z, v);
	}
}

// Unpolarised dielectric reflectance for relative index eta and cosine c of either sign. For eta =
// 1.5 and c = 1, g is 1.5, A is 0.5 / 2.5 = 0.2 and B is 1, which gives 0.04.
float fresnel_term(float eta, float c)
{
	const float g2 = eta * eta - 1.0f + c * c;
	// No refracted ray exists here, so all light is reflected. The negated test also sends a value
	// that is not a number to 1 instead of into the square root.
	if (!(g2 > 0.0f)) return 1.0f;
	c = fabsf(c);
	const float g = sqrtf(g2);
	const float A = (g - c) / (g + c);
	const float B = (c * (g + c) - 1.0f) / (c * (g - c) + 1.0f);
	return 0.5f * A * A * (1.0f + B * B);
}

// Projects a world-space point with the perspective divide. A point whose w is exactly 0 has no
// projection and gives zero.
float3 ndc(const KernelGlobals* kg, const float3& q)
{
	const Transform& t = kernel_data(kg).cam.world_to_ndc;
	const float w = t.w.x * q.x + t.w.y * q.y + t.w.z * q.z + t.w.w;
	if (w == 0.0f) return kZero;
	return make_float3((t.x.x * q.x + t.x.y * q.y + t.x.z * q.z + t.x.w) / w,
	                   (t.y.x * q.x + t.y.y * q.y + t.y.z * q.z + t.y.w) / w, 0.0f);
}

float3 camera_position(const KernelGlobals* kg)
{
	const Transform& c = kernel_data(kg).cam.camera_to_world;
	// The translation column of camera_to_world is where the camera's origin lands in world space.
	return make_float3(c.x.w, c.y.w, c.z.w);
}

// Finds where p falls in the image. The caller has already shifted p for the bump variant; variant
// is used here only where the ray origin replaces p and needs its own shift.
float3 window_coordinates(const KernelGlobals* kg, const ShaderData* sd, int path_flag, const float3& p, int variant)
{
	const CameraConstants& cam = kernel_data(kg).cam;
	if ((path_flag & PATH_CAMERA) && !has_object(sd) && cam.type == 1) {
		float3 q = sd->ray_origin;
		if (variant == 1) q = q + sd->ray_origin_dif.dx;
		else if (variant == 2) q = q + sd->ray_origin_dif.dy;
		return ndc(kg, q);
	}
	if (cam.type == 2) {
		// Without an object p is a direction, so the camera's translation must not be applied to
		// it.
		float3 d = has_object(sd) ? transform_point(&cam.world_to_camera, p)
		                          : transform_direction(&cam.world_to_camera, p);
		d = normalize_or_zero(d);
		const float2 st = direction_to_panorama(kg, d);
		return make_float3(st.x, st.y, 0.0f);
	}
	float3 q = p;
	// Turns the direction into a world-space point seen from the camera, which ndc can project.
	if (cam.type == 0 && !has_object(sd)) q = q + camera_position(kg);
	return ndc(kg, q);
}

// Computes one kind of texture coordinate, chosen by node.y. Most kinds need an object; without
// one they return the world value or zero.
float3 texture_coordinates(const KernelGlobals* kg, const ShaderData* sd, int path_flag, uint4 node, int variant,
                           int* offset)
{
	float3 p = sd->position;
	if (variant == 1) p = p + sd->position_dif.dx;
	else if (variant == 2) p = p + sd->position_dif.dy;
	const float3& N = sd->shading_normal;
	switch (node.y) {
		case 0: return has_object(sd) ? normalize_or_zero(transpose_apply(sd->object_to_world, N)) : N;
		case 1:
			if (node.w == 1) {
				// The matrix sits in the four words after the node, so it is read before *offset
				// skips them. The length check counts five words under the same condition; if the
				// two differed, the next node would be read from the wrong place.
				const Transform R = svm_node_transform(kg, *offset);
				*offset += 4;
				return transform_point(&R, p);
			}
			return has_object(sd) ? transform_point(&sd->world_to_object, p) : p;
		case 2: {
			// Moving a background direction to the camera position cancels the translation in
			// world_to_camera, leaving the rotated direction.
			const float3 q = has_object(sd) ? p : p + camera_position(kg);
			return transform_point(&kernel_data(kg).cam.world_to_camera, q);
		}
		case 3: return window_coordinates(kg, sd, path_flag, p, variant);
		case 4: {
			const float3& I = sd->view_dir;
			// Mirrors the view direction about the normal: N = (0, 0, 1) and I = (0.6, 0, 0.8)
			// give (-0.6, 0, 0.8).
			return has_object(sd) ? 2.0f * dot(N, I) * N - I : I;
		}
		case 5: {
			if (!has_object(sd)) return kZero;
			const float4 r = object_row(kg, sd->object_index, 9);
			return make_float3(r.x, r.y, r.z);
		}
		case 6: {
			if (!has_object(sd)) return kZero;
			const float4 r = object_row(kg, sd->object_index, 10);
			return make_float3(r.x, r.y, 0.0f);
		}
		case 7: return has_object(sd) ? volume_normalized_position(kg, sd, p) : p;
		case 8: {
			/* The offset variants have no window mapping of their own: they
			 * give the centre value, so a bump from it is flat. */
			const float3 w = window_coordinates(kg, sd, path_flag, sd->position, 0);
			const CameraConstants& cam = kernel_data(kg).cam;
			// Keeps the shorter image side at 0 to 1 and stretches the longer one about 0.5, with
			// y flipped. At 200 by 100, a is 2 and x runs from -0.5 to 1.5; at 100 by 200, a is
			// 0.5 and w.y = 0 gives y = 1.5. A height of 0 counts as square.
			const float a = cam.height != 0.0f ? cam.width / cam.height : 1.0f;
			if (a > 1.0f) return make_float3(a * (w.x - 0.5f) + 0.5f, 1.0f - w.y, 0.0f);
			if (a == 1.0f) return make_float3(w.x, 1.0f - w.y, 0.0f);
			return make_float3(w.x, (0.5f - w.y) / a + 0.5f, 0.0f);
		}
		default: return kZero;
	}
}

// Tilts the normal by the slope between three height samples: the centre and its x and y
// neighbours. The node packs the slots into bytes, heights and strength in node.z, normal,
// distance and the invert flag in node.y.
float3 bump(const ShaderData* sd, const float* stack, uint4 node)
{
	const uint nslot = b(node.y, 0);
	const float3 n = nslot != SVM_SLOT_NONE ? stack_load_float3(stack, nslot) : sd->shading_normal;
	const float hc = stack[b(node.z, 0)], hx = stack[b(node.z, 1)], hy = stack[b(node.z, 2)];
	// Strength is bounded below only; a value above 1 pushes the result past the bumped normal.
	const float strength = fmaxf(stack[b(node.z, 3)], 0.0f);
	float distance = stack[b(node.y, 1)];
	if (b(node.y, 2) != 0) distance = -distance;
	const float3 dPx = sd->position_dif.dx, dPy = sd->position_dif.dy;
	// Rx and Ry span the surface plane and turn height differences into a gradient, scaled by det.
	// With dPx = (1, 0, 0), dPy = (0, 1, 0) and n = (0, 0, 1) they are the x and y axes and det is
	// 1. A rise of 0.1 along x with distance 1 then gives (-0.1, 0, 1) before normalising, leaning
	// away from the rise.
	const float3 Rx = cross(dPy, n), Ry = cross(n, dPx);
	const float det = dot(dPx, Rx);
	const float3 surfgrad = (hx - hc) * Rx + (hy - hc) * Ry;
	// When dPx, dPy and n are left-handed, det and the gradient change sign together. Using |det|
	// for n and s for the gradient keeps the tilt the same in both cases.
	const float s = det < 0.0f ? -1.0f : 1.0f;
	const float3 nb = normalize_or_zero(fabsf(det) * n - distance * s * surfgrad);
	return normalize_or_zero(strength * nb + (1.0f - strength) * n);
}

// Makes a world-space tangent from a stored tangent attribute or, in the other mode, from a circle
// around the axis in byte 2 of node.y. The fallback along the surface's u returns early, before
// the step that makes the tangent perpendicular to the normal.
float3 tangent_node(const KernelGlobals* kg, const ShaderData* sd, uint4 node)
{
	float3 t;
	int offset;
	if (b(node.y, 1) == 1) {
		const KernelAttributeElement e = has_object(sd) ? usable_attribute(kg, sd, node.z, &offset) : ATTR_ELEMENT_NONE;
		/* Without its UV attribute the tangent follows the surface's u. */
		if (e == ATTR_ELEMENT_NONE) return normalize_or_zero(sd->dpos_du);
		t = primitive_attribute_float3(kg, sd, e, offset, nullptr, nullptr);
	}
	else {
		const KernelAttributeElement e = has_object(sd) ? usable_attribute(kg, sd, node.z, &offset) : ATTR_ELEMENT_NONE;
		const float3 g = e == ATTR_ELEMENT_NONE ? sd->position : primitive_attribute_float3(kg, sd, e, offset, nullptr, nullptr);
		// Each case zeroes the component along its axis and turns the other two a quarter turn
		// about the centre 0.5.
		switch (b(node.y, 2)) {
			case 0: t = make_float3(0, -(g.z - 0.5f), g.y - 0.5f); break;
			case 1: t = make_float3(-(g.z - 0.5f), 0, g.x - 0.5f); break;
			default: t = make_float3(-(g.y - 0.5f), g.x - 0.5f, 0); break;
		}
	}
	t = normalize_or_zero(transpose_apply(sd->world_to_object, t));
	const float3& N = sd->shading_normal;
	return cross(N, normalize_or_zero(cross(t, N)));
}

// Decodes a normal-map colour into a world-space normal. *blend tells the caller whether the
// result may be mixed with the shading normal; it is false when the object or an attribute needed
// for tangent space is missing, and zero is returned then.
float3 normal_map(const KernelGlobals* kg, const ShaderData* sd, const float* stack, uint4 node, bool* blend)
{
	// Maps colours from 0..1 to -1..1, so the flat colour (0.5, 0.5, 1) becomes (0, 0, 1).
	const float3 c = 2.0f * stack_load_float3(stack, b(node.y, 0)) - make_float3(1, 1, 1);
	const uint space = b(node.y, 3);
	*blend = true;
	if (space == 1) return normalize_or_zero(transpose_apply(sd->world_to_object, c));
	if (space == 2) return normalize_or_zero(c);
	*blend = false;
	if (!has_object(sd)) return kZero;
	int ot, os, on;
	const KernelAttributeElement et = usable_attribute(kg, sd, node.z, &ot);
	const KernelAttributeElement es = usable_attribute(kg, sd, node.w, &os);
	const KernelAttributeElement en = usable_attribute(kg, sd, ATTR_STD_VERTEX_NORMAL, &on);
	if (et == ATTR_ELEMENT_NONE || es == ATTR_ELEMENT_NONE || en == ATTR_ELEMENT_NONE) return kZero;
	const float3 T = primitive_attribute_float3(kg, sd, et, ot, nullptr, nullptr);
	const float sign = primitive_attribute_float(kg, sd, es, os, nullptr, nullptr);
	float3 nb;
	// Smooth shading uses the interpolated vertex normal. Flat shading takes the geometric normal
	// back to object space, since the final step converts from object to world.
	if ((uint)sd->shader_word & SHADERWORD_SMOOTH) {
		nb = primitive_attribute_float3(kg, sd, en, on, nullptr, nullptr);
		if (dot(nb, sd->shading_normal) < 0.0f) nb = -nb;
	}
	else nb = normalize_or_zero(transpose_apply(sd->object_to_world, sd->geometric_normal));
	// Space 5 ignores the stored z and rebuilds it from unit length: x = 0.6 and y = 0 give 0.8.
	// The clamp covers x and y that filtering or compression left longer than 1.
	const float z = space == 5 ? sqrtf(fmaxf(0.0f, 1.0f - c.x * c.x - c.y * c.y)) : c.z;
	// The sign attribute picks the side of the third axis, so mirrored texture layouts keep the
	// right y direction.
	const float3 m = normalize_or_zero(c.x * T + (sign * c.y) * cross(nb, T) + z * nb);
	*blend = true;
	return normalize_or_zero(transpose_apply(sd->world_to_object, m));
}

// Gives the curve's diameter at the hit by interpolating the key radii, held in w, along the
// segment. Radii 0.1 and 0.3 at param_u = 0.5 give 0.4.
float hair_thickness(const KernelGlobals* kg, const ShaderData* sd)
{
	if (!on_curve(sd)) return 0.0f;
	// The curve's x holds its first key index as integer bits in a float, so it is reinterpreted,
	// not converted. The segment number comes from prim_kind.
	const int k0 = __float_as_int(kg->curves[(size_t)sd->prim_index].x) + prim_curve_segment(sd->prim_kind);
	float r0, r1;
	if (sd->prim_kind & PRIM_MOTION_CURVE) {
		float4 a, c;
		motion_curve_keys_at_time(kg, sd->object_index, k0, k0 + 1, sd->time, &a, &c);
		r0 = a.w;
		r1 = c.w;
	}
	else {
		r0 = kg->curve_keys[(size_t)k0].w;
		r1 = kg->curve_keys[(size_t)k0 + 1].w;
	}
	return 2.0f * (r0 + (r1 - r0) * sd->param_u);
}

// Maps an opcode to the variant number the helpers take. A new bump opcode must be listed here, or
// it would silently give the centre value.
int bump_variant(uint op)
{
	switch (op) {
		case SVM_GEOMETRY_BUMP_DX:
		case SVM_TEX_COORD_BUMP_DX:
		case SVM_ATTRIBUTE_BUMP_DX: return 1;
		case SVM_GEOMETRY_BUMP_DY:
		case SVM_TEX_COORD_BUMP_DY:
		case SVM_ATTRIBUTE_BUMP_DY: return 2;
		default: return 0;
	}
}

}  // namespace

float svm_wireframe(const KernelGlobals* kg, const ShaderData* sd, float size, int pixel, float3 p)
{
	if (sd->prim_index == -1 || !on_triangle(sd)) return 0.0f;
	float3 V[3];
	if (sd->prim_kind & PRIM_MOTION_TRIANGLE) motion_vertices_at_time(kg, sd->object_index, sd->prim_index, sd->time, V);
	else {
		const int4 vi = kernel_float4_as_int4(kg->tri_vindex[(size_t)sd->prim_index]);
		for (int k = 0; k < 3; k++) V[k] = float4_to_float3(kg->tri_verts[(size_t)vi[k]]);
	}
	// p is in world space, so the vertices must be too; they already are when the transform was
	// applied to the mesh.
	if (!(sd->flags & POINT_TRANSFORM_APPLIED))
		for (float3& v : V) v = transform_point(&sd->object_to_world, v);
	float width = 1.0f;
	if (pixel) {
		const float3& I = sd->view_dir;
		// Removes the part of the differentials along the view direction, so that the width is
		// measured across the view and does not grow on surfaces seen at a grazing angle.
		const float3 dx = sd->position_dif.dx - I * dot(I, sd->position_dif.dx);
		const float3 dy = sd->position_dif.dy - I * dot(I, sd->position_dif.dy);
		const float lx = dot(dx, dx) != 0.0f ? len(dx) : 0.0f, ly = dot(dy, dy) != 0.0f ? len(dy) : 0.0f;
		width = 0.5f * (lx + ly);
	}
	const float h = size * 0.5f * width;
	const int edges[3][2] = {{2, 0}, {0, 1}, {1, 2}};
	for (const auto& e : edges) {
		const float3 d = V[e[1]] - V[e[0]];
		const float3 c = cross(d, p - V[e[1]]);
		// |c| / |d| is the distance from p to the edge's line; comparing squares avoids the root
		// and the division. With an edge of length 2, a distance of 0.1 and h = 0.15, 0.04 < 0.09
		// counts as a hit. An edge of zero length never matches, as both sides are 0.
		if (dot(c, c) < h * h * dot(d, d)) return 1.0f;
	}
	return 0.0f;
}

bool svm_geometry_node(const KernelGlobals* kg, ShaderData* sd, const PathState* state, float* stack, uint4 node,
                       int path_flag, int* offset)
{
	const int variant = bump_variant(node.x);
	switch (node.x) {
		case SVM_GEOMETRY:
		case SVM_GEOMETRY_BUMP_DX:
		case SVM_GEOMETRY_BUMP_DY:
			stack_store_float3(stack, node.z, geometry(kg, sd, node.y, variant));
			return true;
		case SVM_LIGHT_PATH:
			stack[node.z] = light_path(sd, state, node.y, path_flag);
			return true;
		case SVM_ATTRIBUTE:
		case SVM_ATTRIBUTE_BUMP_DX:
		case SVM_ATTRIBUTE_BUMP_DY:
			attribute_node(kg, sd, stack, node, variant);
			return true;
		case SVM_FRESNEL: {
			float eta = stack_load_float_default(stack, node.y, node.z);
			const uint nslot = b(node.w, 0);
			const float3 n = nslot != SVM_SLOT_NONE ? stack_load_float3(stack, nslot) : sd->shading_normal;
			// Keeps eta above zero so that the reciprocal for back faces, where light leaves the
			// medium, stays finite.
			eta = fmaxf(eta, 1e-5f);
			if (sd->flags & POINT_BACKFACING) eta = 1.0f / eta;
			stack[b(node.w, 1)] = fresnel_term(eta, dot(sd->view_dir, n));
			return true;
		}
		case SVM_WIREFRAME: {
			const float size = stack[node.y];
			const int pixel = (int)b(node.w, 0);
			float f = svm_wireframe(kg, sd, size, pixel, sd->position);
			const uint off = b(node.w, 1);
			// Wireframe has no separate bump opcodes, so byte 1 of node.w selects the offset. The
			// change from the point one differential back is divided by its length and added; f =
			// 1, a neighbour of 0 and l = 0.5 give 3.
			if (off == 1 || off == 2) {
				const float3 d = off == 1 ? sd->position_dif.dx : sd->position_dif.dy;
				const float l = len(d);
				if (l > 0.0f) f = f + (f - svm_wireframe(kg, sd, size, pixel, sd->position - d)) / l;
			}
			if (node.z != SVM_SLOT_NONE) stack[node.z] = f;
			return true;
		}
		case SVM_SET_DISPLACEMENT:
			// Moves the point itself along the normal; a height of 2 shifts it by 0.2 times the
			// normal.
			sd->position = sd->position + sd->shading_normal * (stack[node.y] * 0.1f);
			return true;
		case SVM_SET_BUMP:
			// Only the stack receives the bumped normal; sd->shading_normal changes when a
			// set-normal node copies it over.
			stack_store_float3(stack, node.w, bump(sd, stack, node));
			return true;
		case SVM_TEX_COORD:
		case SVM_TEX_COORD_BUMP_DX:
		case SVM_TEX_COORD_BUMP_DY:
			stack_store_float3(stack, node.z, texture_coordinates(kg, sd, path_flag, node, variant, offset));
			return true;
		case SVM_LAYER_WEIGHT: {
			const float blend = stack_load_float_default(stack, node.y, node.z);
			const uint nslot = b(node.w, 1);
			const float3 n = nslot != SVM_SLOT_NONE ? stack_load_float3(stack, nslot) : sd->shading_normal;
			const float c = dot(sd->view_dir, n);
			float f;
			if (b(node.w, 0) == 1) {
				f = fabsf(c);
				if (blend != 0.5f) {
					// The cap keeps the exponent finite as blend nears 1. Blend 0.75 gives
					// exponent 2 and 0.25 gives 0.5; 0.5 gives 1, so powf is skipped. With c = 0.5
					// and blend 0.75 the result is 1 - 0.25 = 0.75.
					const float bb = clamp_f(blend, 0.0f, 0.99999f);
					const float e = bb >= 0.5f ? 0.5f / (1.0f - bb) : 2.0f * bb;
					f = powf(f, e);
				}
				f = 1.0f - f;
			}
			else {
				float eta = fmaxf(1.0f - blend, 1e-5f);
				// Here eta starts as the reciprocal index, so front faces are inverted, the
				// reverse of the fresnel node. Blend 0.5 gives an index of 2 from the front.
				if (!(sd->flags & POINT_BACKFACING)) eta = 1.0f / eta;
				f = fresnel_term(eta, c);
			}
			stack[b(node.w, 2)] = f;
			return true;
		}
		case SVM_CAMERA: {
			const float3 q = transform_point(&kernel_data(kg).cam.world_to_camera, sd->position);
			const float d = dot(q, q) != 0.0f ? len(q) : 0.0f;
			// At the camera's own position there is no direction to normalise, so zero is stored.
			// Each output is skipped when its slot is unset.
			if (node.y != SVM_SLOT_NONE) stack_store_float3(stack, node.y, d > 0.0f ? q / d : kZero);
			if (node.z != SVM_SLOT_NONE) stack[node.z] = q.z;
			if (node.w != SVM_SLOT_NONE) stack[node.w] = d;
			return true;
		}
		case SVM_NORMAL: {
			// The direction is in the next word as float bits, which makes this node two words
			// long, as the check reports.
			const uint4 w2 = svm_node_at(kg, *offset);
			*offset += 1;
			const float3 dir = normalize_or_zero(
			    make_float3(__uint_as_float(w2.x), __uint_as_float(w2.y), __uint_as_float(w2.z)));
			// Loaded before the direction is stored, so the output may reuse the input's slots.
			const float3 n = stack_load_float3(stack, node.y);
			if (node.z != SVM_SLOT_NONE) stack_store_float3(stack, node.z, dir);
			if (node.w != SVM_SLOT_NONE) {
				const float l = len(n);
				stack[node.w] = l > 0.0f ? dot(dir, n) / l : 0.0f;
			}
			return true;
		}
		case SVM_LIGHT_FALLOFF: {
			float s = stack[b(node.z, 0)];
			const float L = sd->hit_distance;
			if (node.y == 1) s *= L;
			else if (node.y == 2) s *= L * L;
			const float smooth = stack[b(node.z, 1)];
			const float L2 = L * L;
			// Fades the strength near the light: L = 2 and smooth = 4 give s * 4 / 8. An infinite
			// distance would make this infinity over infinity, so s is left alone there, which is
			// also the limit of the formula.
			if (smooth > 0.0f && std::isfinite(L2)) s = s * L2 / (L2 + smooth);
			stack[b(node.z, 2)] = s;
			return true;
		}
		case SVM_OBJECT_INFO: {
			const int o = sd->object_index;
			switch (node.y) {
				case 0:
					stack_store_float3(stack, node.z,
					                   o == -1 ? kZero
					                           : make_float3(sd->object_to_world.x.w, sd->object_to_world.y.w,
					                                         sd->object_to_world.z.w));
					break;
				case 1: stack[node.z] = o == -1 ? 0.0f : object_row(kg, o, 8).y; break;
				case 2:
					// Shaders have two entries each and the second is read. The shader word also
					// carries flag bits, so it must be masked before it can serve as an index.
					stack[node.z] =
					    (float)(int)kg->shader_flag[(size_t)((uint)sd->shader_word & SHADERWORD_INDEX_MASK) * 2 + 1];
					break;
				case 3: stack[node.z] = o == -1 ? 0.0f : object_row(kg, o, 8).z; break;
				default: stack[node.z] = 0.0f; break;
			}
			return true;
		}
		case SVM_SET_NORMAL: {
			const float3 n = stack_load_float3(stack, node.y);
			// Later nodes without a linked normal fall back to this value. It is stored as given,
			// without normalising.
			sd->shading_normal = n;
			stack_store_float3(stack, node.z, n);
			return true;
		}
		case SVM_TANGENT:
			stack_store_float3(stack, b(node.y, 0), tangent_node(kg, sd, node));
			return true;
		case SVM_NORMAL_MAP: {
			bool blend;
			float3 r = normal_map(kg, sd, stack, node, &blend);
			const float s = stack[b(node.y, 1)];
			// Strength 0 gives the shading normal and 1 the mapped one; negative values act as 0
			// and values above 1 exaggerate. A zero result from missing tangent data is stored
			// unmixed.
			if (blend && s != 1.0f) r = normalize_or_zero(sd->shading_normal + fmaxf(s, 0.0f) * (r - sd->shading_normal));
			stack_store_float3(stack, b(node.y, 2), r);
			return true;
		}
		case SVM_HAIR_INFO:
			switch (node.y) {
				case 0: stack[node.z] = on_curve(sd) ? 1.0f : 0.0f; break;
				case 2: stack[node.z] = hair_thickness(kg, sd); break;
				case 3: {
					if (!on_curve(sd)) {
						stack_store_float3(stack, node.z, kZero);
						break;
					}
					const float3& I = sd->view_dir;
					const float3& dp = sd->dpos_du;
					const float dd = dot(dp, dp);
					// Subtracts the part of the view direction along the curve, leaving a normal
					// that faces the viewer. I = (0.6, 0, 0.8) and dp = (2, 0, 0) give (0, 0, 1).
					stack_store_float3(stack, node.z,
					                   normalize_or_zero(dd > 0.0f ? I - dp * (dot(I, dp) / dd) : I));
					break;
				}
				default: break;
			}
			return true;
		default:
			return false;
	}
}

// Returns the node's length in words, 0 for an opcode not handled here, or -1 with *error set if
// error is not null.
int svm_geometry_node_check(const uint4* w, size_t avail, const char** error)
{
	const uint4 n = w[0];
	// The s checks are for slots a node must have and the o checks for those it may leave unset; 1
	// and 3 are the number of floats.
	auto s1 = svm_slot1_ok;
	auto s3 = svm_slot3_ok;
	auto o1 = svm_opt1_ok;
	auto o3 = svm_opt3_ok;
	int words = 1;
	bool ok;
	switch (n.x) {
		case SVM_GEOMETRY:
		case SVM_GEOMETRY_BUMP_DX:
		case SVM_GEOMETRY_BUMP_DY: ok = s3(n.z); break;
		case SVM_LIGHT_PATH: ok = s1(n.z); break;
		case SVM_ATTRIBUTE:
		case SVM_ATTRIBUTE_BUMP_DX:
		// The output width follows node.w exactly as in attribute_node; a mismatch would let three
		// floats be written where one was checked.
		case SVM_ATTRIBUTE_BUMP_DY: ok = n.w == 0 ? s1(n.z) : s3(n.z); break;
		case SVM_FRESNEL: ok = o1(n.y) && o3(b(n.w, 0)) && s1(b(n.w, 1)); break;
		case SVM_WIREFRAME: ok = s1(n.y) && o1(n.z); break;
		case SVM_SET_DISPLACEMENT: ok = s1(n.y); break;
		case SVM_SET_BUMP:
			ok = o3(b(n.y, 0)) && s1(b(n.y, 1)) && s1(b(n.z, 0)) && s1(b(n.z, 1)) && s1(b(n.z, 2)) && s1(b(n.z, 3)) &&
			     s3(n.w);
			break;
		case SVM_TEX_COORD:
		case SVM_TEX_COORD_BUMP_DX:
		case SVM_TEX_COORD_BUMP_DY:
			ok = s3(n.z);
			if (n.y == 1 && n.w == 1) words = 5;
			break;
		case SVM_LAYER_WEIGHT: ok = o1(n.y) && o3(b(n.w, 1)) && s1(b(n.w, 2)); break;
		case SVM_CAMERA: ok = o3(n.y) && o1(n.z) && o1(n.w); break;
		case SVM_NORMAL:
			words = 2;
			ok = s3(n.y) && o3(n.z) && o1(n.w);
			break;
		case SVM_LIGHT_FALLOFF: ok = s1(b(n.z, 0)) && s1(b(n.z, 1)) && s1(b(n.z, 2)); break;
		case SVM_OBJECT_INFO: ok = n.y == 0 ? s3(n.z) : s1(n.z); break;
		case SVM_SET_NORMAL: ok = s3(n.y) && s3(n.z); break;
		case SVM_TANGENT: ok = s3(b(n.y, 0)); break;
		case SVM_NORMAL_MAP: ok = s3(b(n.y, 0)) && s1(b(n.y, 1)) && s3(b(n.y, 2)); break;
		case SVM_HAIR_INFO: ok = n.y == 3 ? s3(n.z) : s1(n.z); break;
		default: return 0;
	}
	// Length comes first, as a node cut off by the end of the array is invalid whatever its slots
	// say.
	if ((size_t)words > avail) {
		if (error) *error = "geometry node runs past the end of the program array";
		return -1;
	}
	if (!ok) {
		if (error) *error = "geometry node uses a stack slot out of range";
		return -1;
	}
	return words;
}

}  // namespace zav
