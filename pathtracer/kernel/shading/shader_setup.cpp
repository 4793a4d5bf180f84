#include "kernel/shading/shader_setup.h"

#include <cmath>
#include <cstring>

#include "kernel/kernel_curve.h"
#include "kernel/kernel_instance.h"
#include "kernel/kernel_math.h"
#include "kernel/kernel_triangle.h"

namespace zav {

namespace {

const float3 kZero3 = {0.0f, 0.0f, 0.0f, 0.0f};

// A normal from object to world space: the transpose of world_to_object's
// 3x3 part, renormalised.
float3 transform_normal_to_world(const Transform& world_to_object, const float3& n)
{
	const Transform& t = world_to_object;
	return normalize_or_zero(make_float3(t.x.x * n.x + t.y.x * n.y + t.z.x * n.z,
	                                     t.x.y * n.x + t.y.y * n.y + t.z.y * n.z,
	                                     t.x.z * n.x + t.y.z * n.y + t.z.z * n.z));
}

uint shader_flag_word(const KernelGlobals* kg, int shader_word)
{
	return kg->shader_flag[(size_t)((uint)shader_word & SHADERWORD_INDEX_MASK) * 2];
}

int4 triangle_vindex(const KernelGlobals* kg, int prim)
{
	return kernel_float4_as_int4(kg->tri_vindex[(size_t)prim]);
}

float3 triangle_face_normal(const float3& v0, const float3& v1, const float3& v2, uint flags)
{
	/* The squared length of the cross product leaves the float range for a
	 * very large triangle (edges of some 1e10 units, as a baked ground plane
	 * has) and for a very small one (edges of some 1e-10 units, as a mesh
	 * modelled tiny and instanced at a huge scale has). */
	return normalize_any_size((flags & POINT_NEGATIVE_SCALE) ? cross(v2 - v0, v1 - v0) : cross(v1 - v0, v2 - v0));
}

float3 triangle_smooth_normal(const KernelGlobals* kg, const int4& vi, float u, float v)
{
	const float3 n0 = float4_to_float3(kg->tri_vnormal[(size_t)vi.x]);
	const float3 n1 = float4_to_float3(kg->tri_vnormal[(size_t)vi.y]);
	const float3 n2 = float4_to_float3(kg->tri_vnormal[(size_t)vi.z]);
	return u * n0 + v * n1 + (1.0f - u - v) * n2;
}

// The ray of a hit moved into object space: origin, unit direction and the
// distance in object units.
void ray_to_object_space(const Transform& world_to_object, const Ray* ray, float t, float3* O, float3* D, float* ot)
{
	*O = transform_point(&world_to_object, ray->P);
	const float3 E = transform_direction(&world_to_object, ray->D * t);
	const float l = len(E);
	*ot = l;
	*D = (l > 0.0f) ? E / l : kZero3;
}

// Hit position on triangle A, B, C with one correction step toward its
// plane, in world space.
float3 triangle_refine(const ShaderData* sd, const Intersection* isect, const Ray* ray, const float3& A,
                       const float3& B, const float3& C, bool subsurface)
{
	float3 O = ray->P, D = ray->D;
	float t = isect->t;
	const bool instanced = isect->object != -1;
	if (instanced) {
		if (subsurface) {
			O = transform_point(&sd->world_to_object, ray->P);
			D = normalize_or_zero(transform_direction(&sd->world_to_object, ray->D));
		}
		else {
			if (t == 0.0f) return ray->P;
			ray_to_object_space(sd->world_to_object, ray, t, &O, &D, &t);
		}
	}
	float3 P = O + t * D;

	const float3 e1 = A - C, e2 = B - C;
	const float3 w = P - C;
	const float3 q = cross(w, e1);
	const float3 p = cross(D, e2);
	const float den = dot(e1, p);
	/* A ray parallel to the plane has no correction to give. */
	if (den != 0.0f) {
		const float r = dot(e2, q) / den;
		if (std::isfinite(r)) P = P + r * D;
	}
	return instanced ? transform_point(&sd->object_to_world, P) : P;
}

void triangle_shader_setup(const KernelGlobals* kg, ShaderData* sd, const Intersection* isect, const Ray* ray,
                           bool subsurface = false)
{
	/* The hierarchy's copy of the corners (the mesh's vertices in the same
	 * space and order) is still in the cache from the hit test; the mesh's
	 * own vertex rows would be fetched from memory for each hit. */
	const float4* tri = &kg->tri_storage[(size_t)isect->prim * 3];
	const float3 v0 = float4_to_float3(tri[0]);
	const float3 v1 = float4_to_float3(tri[1]);
	const float3 v2 = float4_to_float3(tri[2]);

	sd->geometric_normal = triangle_face_normal(v0, v1, v2, sd->flags);
	sd->shader_word = (int)kg->tri_shader[(size_t)sd->prim_index];

	sd->position = triangle_refine(sd, isect, ray, v0, v1, v2, subsurface);

	sd->shading_normal = sd->geometric_normal;
	if (sd->shader_word < 0) {
		const int4 vi = triangle_vindex(kg, sd->prim_index);
		const float3 n = normalize_or_zero(triangle_smooth_normal(kg, vi, sd->param_u, sd->param_v));
		/* A vanishing interpolated normal falls back to the face normal. */
		if (n != kZero3) sd->shading_normal = n;
	}
	sd->dpos_du = v0 - v2;
	sd->dpos_dv = v1 - v2;
}

// The two keys of a straight segment or the four of a spline piece.
void curve_shader_setup(const KernelGlobals* kg, ShaderData* sd, const Intersection* isect, const Ray* ray)
{
	const int4 curve = kernel_float4_as_int4(kg->curves[(size_t)sd->prim_index]);
	const int first = curve.x, count = curve.y;
	sd->shader_word = curve.z;

	float3 O = ray->P, D = ray->D;
	float t = isect->t;
	if (isect->object != -1) ray_to_object_space(sd->world_to_object, ray, t, &O, &D, &t);
	const float3 P = O + t * D;

	/* The segment number is the unsigned top half of the kind word, as the
	 * traversal packed it: read as a signed shift, strands of more than
	 * 32768 segments would index keys before their own curve. */
	const int segment = prim_curve_segment(isect->type);
	const int k0 = first + segment, k1 = k0 + 1;
	const bool moving = (isect->type & PRIM_MOTION_CURVE) != 0;
	const int flags = kernel_data(kg).curve.curveflags;
	const float g = isect->v;

	auto keys_at = [&](int a, int b, float4* ka, float4* kb) {
		if (moving) {
			motion_curve_keys_at_time(kg, sd->object_index, a, b, sd->time, ka, kb);
		}
		else {
			*ka = kg->curve_keys[(size_t)a];
			*kb = kg->curve_keys[(size_t)b];
		}
	};

	float3 T, N;
	if (flags & CURVEFLAG_SPLINE) {
		const int ka = (k0 - 1 > first) ? k0 - 1 : first;
		const int kb = (k1 + 1 < first + count - 1) ? k1 + 1 : first + count - 1;
		float4 q[4];
		keys_at(ka, kb, &q[0], &q[3]);
		keys_at(k0, k1, &q[1], &q[2]);
		const float3 Pa = float4_to_float3(q[0]), P0 = float4_to_float3(q[1]);
		const float3 P1 = float4_to_float3(q[2]), Pb = float4_to_float3(q[3]);
		const float s = isect->u, s2 = s * s, s3 = s2 * s;
		const float a0 = -2.13f * s2 + 2.84f * s - 0.71f, a1 = 3.87f * s2 - 4.58f * s;
		const float a2 = -3.87f * s2 + 3.16f * s + 0.71f, a3 = 2.13f * s2 - 1.42f * s;
		T = normalize_or_zero(a0 * Pa + a1 * P0 + a2 * P1 + a3 * Pb);
		sd->param_u = s;
		sd->param_v = 0.0f;
		if (flags & CURVEFLAG_SPLINE_RIBBON) {
			N = normalize_or_zero(dot(T, D) * T - D);
		}
		else {
			const float b0 = -0.71f * s3 + 1.42f * s2 - 0.71f * s, b1 = 1.29f * s3 - 2.29f * s2 + 1.0f;
			const float b2 = -1.29f * s3 + 1.58f * s2 + 0.71f * s, b3 = 0.71f * s3 - 0.71f * s2;
			const float3 C = b0 * Pa + b1 * P0 + b2 * P1 + b3 * Pb;
			N = normalize_or_zero(P - C);
			if (g != 0.0f) N = normalize_or_zero(N - g * T);
		}
	}
	else {
		float4 q0, q1;
		keys_at(k0, k1, &q0, &q1);
		const float3 P0 = float4_to_float3(q0), P1 = float4_to_float3(q1);
		const float l = len(P1 - P0);
		T = (l > 0.0f) ? (P1 - P0) / l : kZero3;
		sd->param_u = (l > 0.0f) ? dot(T, P - P0) / l : 0.0f;
		sd->param_v = 0.0f;
		if (flags & CURVEFLAG_LINE_RIBBON) {
			N = normalize_or_zero(dot(T, D) * T - D);
		}
		else {
			/* The offset from the axis, normalised: dividing by the radius
			 * gives a unit vector only exactly on the tube's surface. */
			const float m = sd->param_u * l;
			N = normalize_or_zero(P - P0 - m * T);
			if (g != 0.0f) N = normalize_or_zero(N - g * T);
		}
	}

	sd->geometric_normal = N;
	sd->shading_normal = N;
	sd->dpos_du = T;
	sd->dpos_dv = cross(T, N);
	sd->position = (isect->object != -1) ? transform_point(&sd->object_to_world, P) : P;
}

void flip_if_backfacing(ShaderData* sd)
{
	if (dot(sd->geometric_normal, sd->view_dir) < 0.0f) {
		sd->flags |= POINT_BACKFACING;
		sd->geometric_normal = -sd->geometric_normal;
		sd->shading_normal = -sd->shading_normal;
		sd->dpos_du = -sd->dpos_du;
		sd->dpos_dv = -sd->dpos_dv;
	}
	/* The shading normal stays on the side the point is seen from. A
	 * triangle wound against its smooth vertex normals (one folded over by
	 * a bend, where a joint squeezes a mesh) would otherwise be shaded from
	 * behind and go black, while the point's neighbours are lit. */
	if (dot(sd->shading_normal, sd->geometric_normal) < 0.0f) sd->shading_normal = -sd->shading_normal;
}

void surface_differentials(ShaderData* sd, const Ray* ray, float t)
{
	const float3 N = sd->geometric_normal;
	const float dn = dot(ray->D, N);
	const float3* od[2] = {&ray->dP.dx, &ray->dP.dy};
	const float3* dd[2] = {&ray->dD.dx, &ray->dD.dy};
	float3* pd[2] = {&sd->position_dif.dx, &sd->position_dif.dy};
	for (int c = 0; c < 2; c++) {
		const float3 w = *od[c] + t * *dd[c];
		/* A ray grazing the surface keeps the unprojected footprint. */
		const float f = (dn != 0.0f) ? dot(w, N) / dn : 0.0f;
		*pd[c] = std::isfinite(f) ? w - f * ray->D : w;
	}
	sd->view_dir_dif.dx = -ray->dD.dx;
	sd->view_dir_dif.dy = -ray->dD.dy;

	shader_setup_param_differentials(sd);
}

}  // namespace

void object_transforms_at(const KernelGlobals* kg, int object, uint flags, float time, Transform* object_to_world,
                          Transform* world_to_object)
{
	const size_t row = (size_t)object * OBJECT_SIZE;
	if (flags & POINT_OBJECT_MOTION) {
		DecompMotionTransform motion;
		memcpy(&motion, &kg->objects[row], sizeof(motion));
		transform_motion_interpolate(object_to_world, &motion, motion_time_or_centre(time));
		*world_to_object = transform_fast_inverse(*object_to_world);
	}
	else {
		object_to_world->x = kg->objects[row + 0];
		object_to_world->y = kg->objects[row + 1];
		object_to_world->z = kg->objects[row + 2];
		object_to_world->w = make_float4(0.0f, 0.0f, 0.0f, 1.0f);
		*world_to_object = object_fetch_inverse_transform(kg, object);
	}
	world_to_object->w = make_float4(0.0f, 0.0f, 0.0f, 1.0f);
}

void shader_setup_object_transforms(const KernelGlobals* kg, ShaderData* sd, float time)
{
	object_transforms_at(kg, sd->object_index, sd->flags, time, &sd->object_to_world, &sd->world_to_object);
}

void motion_triangle_shader_setup(const KernelGlobals* kg, ShaderData* sd, const Intersection* isect, const Ray* ray,
                                  bool subsurface)
{
	sd->shader_word = (int)kg->tri_shader[(size_t)sd->prim_index];
	float3 v[3];
	motion_vertices_at_time(kg, sd->object_index, sd->prim_index, sd->time, v);

	sd->position = triangle_refine(sd, isect, ray, v[0], v[1], v[2], subsurface);
	sd->geometric_normal = triangle_face_normal(v[0], v[1], v[2], sd->flags);
	sd->shading_normal = sd->geometric_normal;
	sd->dpos_du = v[0] - v[2];
	sd->dpos_dv = v[1] - v[2];

	if (sd->shader_word < 0) {
		const int4 vi = triangle_vindex(kg, sd->prim_index);
		const ObjectMotionCounts c = object_motion_counts(kg, sd->object_index);
		const int offset =
		    (c.steps > 0) ? motion_attribute_offset(kg, sd->object_index, 0, ATTR_STD_MOTION_VERTEX_NORMAL) : -1;
		float3 n;
		if (offset == -1) {
			n = triangle_smooth_normal(kg, vi, sd->param_u, sd->param_v);
		}
		else {
			int step;
			float f;
			motion_step_blend(sd->time, c.steps, &step, &f);
			auto normal_at = [&](int s, int i) {
				if (s == c.steps) return float4_to_float3(kg->tri_vnormal[(size_t)i]);
				return float4_to_float3(kg->attributes_float3[motion_step_index(offset, s, c.steps, c.numverts, i)]);
			};
			float3 nv[3];
			for (int k = 0; k < 3; k++) nv[k] = (1.0f - f) * normal_at(step, vi[k]) + f * normal_at(step + 1, vi[k]);
			n = sd->param_u * nv[0] + sd->param_v * nv[1] + (1.0f - sd->param_u - sd->param_v) * nv[2];
		}
		/* Normalised like a still triangle's, instanced or not. */
		n = normalize_or_zero(n);
		if (n != kZero3) sd->shading_normal = n;
	}
}

void shader_setup_from_ray(const KernelGlobals* kg, ShaderData* sd, const Intersection* isect, const Ray* ray)
{
	sd->object_index = (isect->object == -1) ? (int)kg->prim_object[(size_t)isect->prim] : isect->object;
	sd->prim_kind = isect->type;
	sd->flags = kg->object_flag[(size_t)sd->object_index];
	shader_setup_object_transforms(kg, sd, ray->time);
	sd->time = ray->time;
	sd->prim_index = (int)kg->prim_index[(size_t)isect->prim];
	sd->hit_distance = isect->t;
	sd->param_u = isect->u;
	sd->param_v = isect->v;

	if (isect->type & PRIM_ALL_CURVE) curve_shader_setup(kg, sd, isect, ray);
	else if (isect->type & PRIM_TRIANGLE) triangle_shader_setup(kg, sd, isect, ray);
	else motion_triangle_shader_setup(kg, sd, isect, ray, false);

	sd->view_dir = -ray->D;
	sd->flags |= shader_flag_word(kg, sd->shader_word);

	if (isect->object != -1) {
		sd->shading_normal = transform_normal_to_world(sd->world_to_object, sd->shading_normal);
		sd->geometric_normal = transform_normal_to_world(sd->world_to_object, sd->geometric_normal);
		sd->dpos_du = transform_direction(&sd->object_to_world, sd->dpos_du);
		sd->dpos_dv = transform_direction(&sd->object_to_world, sd->dpos_dv);
	}

	flip_if_backfacing(sd);
	surface_differentials(sd, ray, isect->t);
}

void shader_setup_from_sample(const KernelGlobals* kg, ShaderData* sd, float3 position, float3 normal, float3 view,
                              int shader, int object, int prim, float u, float v, float distance, float time)
{
	sd->position = position;
	sd->shading_normal = normal;
	sd->geometric_normal = normal;
	sd->view_dir = view;
	sd->shader_word = shader;
	sd->prim_kind = (prim != -1) ? (int)PRIM_TRIANGLE : (int)PRIM_EMPTY;
	sd->prim_index = prim;
	sd->param_u = u;
	sd->param_v = v;
	sd->hit_distance = distance;

	/* A complemented object number: its mesh is stored in world space. */
	const bool instanced = prim != -1 && object >= 0;
	sd->object_index = (prim != -1 && object < 0) ? ~object : object;

	sd->flags = shader_flag_word(kg, shader);
	if (sd->object_index != -1) {
		sd->flags |= kg->object_flag[(size_t)sd->object_index];
		shader_setup_object_transforms(kg, sd, time);
	}
	sd->time = time;

	if (prim != -1) {
		const int4 vi = triangle_vindex(kg, prim);
		if (shader < 0) {
			const float3 n = normalize_or_zero(triangle_smooth_normal(kg, vi, u, v));
			if (n != kZero3)
				sd->shading_normal = instanced ? transform_normal_to_world(sd->world_to_object, n) : n;
		}
		const float3 v0 = float4_to_float3(kg->tri_verts[(size_t)vi.x]);
		const float3 v1 = float4_to_float3(kg->tri_verts[(size_t)vi.y]);
		const float3 v2 = float4_to_float3(kg->tri_verts[(size_t)vi.z]);
		sd->dpos_du = v0 - v2;
		sd->dpos_dv = v1 - v2;
		if (instanced) {
			sd->dpos_du = transform_direction(&sd->object_to_world, sd->dpos_du);
			sd->dpos_dv = transform_direction(&sd->object_to_world, sd->dpos_dv);
		}
		flip_if_backfacing(sd);
	}
	else {
		sd->dpos_du = kZero3;
		sd->dpos_dv = kZero3;
	}

	sd->position_dif.dx = sd->position_dif.dy = kZero3;
	sd->view_dir_dif.dx = sd->view_dir_dif.dy = kZero3;
	sd->u_dif.dx = sd->u_dif.dy = 0.0f;
	sd->v_dif.dx = sd->v_dif.dy = 0.0f;
}

void setup_background_point(const KernelGlobals* kg, ShaderData* sd, float3 dir, differential3 dir_dif, float time,
                            const Ray* source)
{
	sd->position = dir;
	sd->shading_normal = sd->geometric_normal = sd->view_dir = -dir;
	sd->shader_word = kernel_data(kg).background.surface_shader;
	sd->flags = shader_flag_word(kg, sd->shader_word);
	sd->time = time;
	sd->hit_distance = 0.0f;
	sd->object_index = -1;
	sd->prim_index = -1;
	sd->param_u = sd->param_v = 0.0f;
	sd->dpos_du = sd->dpos_dv = kZero3;
	sd->position_dif = dir_dif;
	sd->view_dir_dif.dx = -dir_dif.dx;
	sd->view_dir_dif.dy = -dir_dif.dy;
	sd->u_dif.dx = sd->u_dif.dy = 0.0f;
	sd->v_dif.dx = sd->v_dif.dy = 0.0f;
	if (source) {
		sd->ray_origin = source->P;
		sd->ray_origin_dif = source->dP;
	}
}

void setup_volume_point(const KernelGlobals* kg, ShaderData* sd, const Ray* ray)
{
	(void)kg;
	sd->position = ray->P;
	sd->shading_normal = sd->geometric_normal = sd->view_dir = -ray->D;
	sd->time = ray->time;
	sd->hit_distance = 0.0f;
	sd->object_index = -1;
	sd->shader_word = -1;
	sd->flags = 0;
	sd->prim_index = -1;
	sd->prim_kind = PRIM_EMPTY;
	sd->param_u = sd->param_v = 0.0f;
	sd->dpos_du = ray->dP.dx + ray->t * ray->dD.dx;
	sd->dpos_dv = ray->dP.dy + ray->t * ray->dD.dy;
	sd->position_dif = ray->dD;
	sd->view_dir_dif.dx = -ray->dD.dx;
	sd->view_dir_dif.dy = -ray->dD.dy;
	sd->u_dif.dx = sd->u_dif.dy = 0.0f;
	sd->v_dif.dx = sd->v_dif.dy = 0.0f;
	sd->ray_origin = ray->P;
	sd->ray_origin_dif = ray->dP;
}

void triangle_shader_setup_subsurface(const KernelGlobals* kg, ShaderData* sd, const Intersection* isect,
                                      const Ray* ray)
{
	triangle_shader_setup(kg, sd, isect, ray, true);
}

float3 shader_normal_to_world(const Transform& world_to_object, float3 n)
{
	return transform_normal_to_world(world_to_object, n);
}

void shader_setup_param_differentials(ShaderData* sd)
{
	const float3 N = sd->geometric_normal;
	/* Solve the position change for the surface parameters in the plane of
	 * the two axes the normal points least along. */
	int a = 0, b = 1;
	const float ax = fabsf(N.x), ay = fabsf(N.y), az = fabsf(N.z);
	if (az >= ax && az >= ay) {
		a = 0;
		b = 1;
	}
	else if (ay >= ax && ay >= az) {
		a = 0;
		b = 2;
	}
	else {
		a = 1;
		b = 2;
	}
	const float3 U = sd->dpos_du, V = sd->dpos_dv;
	const float det = U[a] * V[b] - U[b] * V[a];
	const float f = (det != 0.0f) ? 1.0f / det : 0.0f;
	const float3 Qx = sd->position_dif.dx, Qy = sd->position_dif.dy;
	sd->u_dif.dx = f * (V[b] * Qx[a] - V[a] * Qx[b]);
	sd->u_dif.dy = f * (V[b] * Qy[a] - V[a] * Qy[b]);
	sd->v_dif.dx = f * (U[a] * Qx[b] - U[b] * Qx[a]);
	sd->v_dif.dy = f * (U[a] * Qy[b] - U[b] * Qy[a]);
}

}  // namespace zav
