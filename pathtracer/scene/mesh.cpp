#include "scene/mesh.h"

#include <climits>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <vector>

#include "bvh/bvh.h"
#include "device/device.h"
#include "util/util_logging.h"
#include "util/util_task.h"
#include "device/device_task.h"
#include "kernel/kernel_shader_eval_type.h"
#include "scene/image.h"
#include "util/util_string.h"

#include "scene/light.h"
#include "scene/nodes.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "scene/shader_eval.h"
#include "scene/subd_patch.h"
#include "scene/subd_split.h"
#include "util/util_progress.h"

namespace zav {

namespace {

/* Element loops of the upload on the worker pool: a big mesh's elements in
 * chunks, a small one's in one go. Each element is written by one chunk
 * only and depends on nothing another chunk writes, so the result does not
 * depend on how the work is shared out. */
const size_t MESH_PARALLEL_SIZE = 32768;
const int MESH_CHUNK_SIZE = 8192;

template<typename F> void for_element_ranges(size_t count, const F& fn)
{
	if (count < MESH_PARALLEL_SIZE || TaskScheduler::num_threads() == 0) {
		fn((size_t)0, count);
		return;
	}
	parallel_for_chunks((int)count, MESH_CHUNK_SIZE, [&fn](int, int begin, int end) { fn((size_t)begin, (size_t)end); });
}

}  // namespace

/* Triangle */

void Mesh::Triangle::bounds_grow(const float3* verts_, BoundBox& box) const
{
	box.grow(verts_[v[0]]);
	box.grow(verts_[v[1]]);
	box.grow(verts_[v[2]]);
}

/* Curve */

void curvebounds(float* lower, float* upper, float3* p, int dim)
{
	float* P[4] = {&p[0].x, &p[1].x, &p[2].x, &p[3].x};
	const float a = P[0][dim], b = P[1][dim], c = P[2][dim], d = P[3][dim];

	/* the segment as a cubic in t over [0, 1] */
	const float fc = 0.71f;
	float curve_coef[4];
	curve_coef[0] = b;
	curve_coef[1] = fc * c - fc * a;
	curve_coef[2] = 2.0f * fc * a + (fc - 3.0f) * b + (3.0f - 2.0f * fc) * c - fc * d;
	curve_coef[3] = -fc * a + (2.0f - fc) * b + (fc - 2.0f) * c + fc * d;

	/* extremes lie where the derivative vanishes. One root is taken as
	 * q / (3 k3), the other as k1 / q, with q the sum of two terms of the
	 * same sign: with mirrored neighbours k3 is zero or of rounding size
	 * and the segment a parabola, whose crest the difference of two nearly
	 * equal terms divided by k3 would lose, leaving the box short of it. */
	float discroot = curve_coef[2] * curve_coef[2] - 3 * curve_coef[3] * curve_coef[1];
	float ta = -1.0f;
	float tb = -1.0f;
	if (discroot >= 0) {
		discroot = sqrtf(discroot);
		const float q = (curve_coef[2] >= 0.0f) ? -(curve_coef[2] + discroot) : discroot - curve_coef[2];
		const float r0 = q / (curve_coef[3] * 3.0f);
		const float r1 = curve_coef[1] / q;
		ta = (curve_coef[2] >= 0.0f) ? r0 : r1;
		tb = (curve_coef[2] >= 0.0f) ? r1 : r0;
		ta = (ta > 1.0f || ta < 0.0f) ? -1.0f : ta;
		tb = (tb > 1.0f || tb < 0.0f) ? -1.0f : tb;
	}

	*upper = fmaxf(b, c);
	*lower = fminf(b, c);
	float exa = b;
	float exb = c;
	if (ta >= 0.0f) {
		float t2 = ta * ta;
		float t3 = t2 * ta;
		exa = curve_coef[3] * t3 + curve_coef[2] * t2 + curve_coef[1] * ta + curve_coef[0];
	}
	if (tb >= 0.0f) {
		float t2 = tb * tb;
		float t3 = t2 * tb;
		exb = curve_coef[3] * t3 + curve_coef[2] * t2 + curve_coef[1] * tb + curve_coef[0];
	}
	*upper = fmaxf(*upper, fmaxf(exa, exb));
	*lower = fminf(*lower, fminf(exa, exb));
}

void Mesh::Curve::bounds_grow(int k, const float4* curve_keys_, BoundBox& box) const
{
	const int ka = (first_key + k - 1 > first_key) ? first_key + k - 1 : first_key;
	const int kd = (first_key + k + 2 < first_key + num_keys - 1) ? first_key + k + 2 : first_key + num_keys - 1;

	float3 P[4];
	P[0] = float4_to_float3(curve_keys_[ka]);
	P[1] = float4_to_float3(curve_keys_[first_key + k]);
	P[2] = float4_to_float3(curve_keys_[first_key + k + 1]);
	P[3] = float4_to_float3(curve_keys_[kd]);

	float3 lower, upper;
	curvebounds(&lower.x, &upper.x, P, 0);
	curvebounds(&lower.y, &upper.y, P, 1);
	curvebounds(&lower.z, &upper.z, P, 2);

	const float mr = fmaxf(curve_keys_[first_key + k].w, curve_keys_[first_key + k + 1].w);
	box.grow(lower - make_float3(mr));
	box.grow(upper + make_float3(mr));
}

/* Mesh */

Mesh::Mesh()
{
	has_volume = false;
	has_surface_bssrdf = false;

	transform_applied = false;
	negative_scale_applied = false;
	normal_transform = transform_identity();
	bounds = BoundBox::empty;

	displacement_method = DISPLACE_BUMP;

	motion_steps = 3;
	use_motion_blur = false;

	need_update = true;
	need_rebuild = false;
	displacement_applied = false;

	bvh = nullptr;
	tri_offset = 0;
	vert_offset = 0;
	curve_offset = 0;
	curvekey_offset = 0;

	user_word = 0;

	attributes.triangle_mesh = this;
	curve_attributes.curve_mesh = this;
}

Mesh::~Mesh()
{
	delete bvh;
}

void Mesh::compute_bvh(SceneParams* params, Progress* progress, int n, int total)
{
	if (progress->get_cancel()) return;

	compute_bounds();

	if (!transform_applied) {
		string msg = "Updating Mesh BVH ";
		if (name.empty()) msg += string_printf("%u/%u", (uint)(n + 1), (uint)total);
		else msg += string_printf("%s %u/%u", name.c_str(), (uint)(n + 1), (uint)total);

		Object object;
		object.mesh = this;

		std::vector<Object*> objects;
		objects.push_back(&object);

		if (bvh != nullptr && !need_rebuild) {
			progress->set_status(msg, "Refitting BVH");
			bvh->objects = objects;
			bvh->refit(*progress);
		}
		else {
			progress->set_status(msg, "Building BVH");

			BVHParams bparams;
			bparams.spatial_split_enabled = params->use_bvh_spatial_split;
			bparams.is_four_wide = params->use_qbvh;
			bparams.is_scene_level = false;

			delete bvh;
			bvh = BVH::create(bparams, objects);
			try {
				bvh->build(*progress);
			}
			catch (const std::bad_alloc&) {
				fprintf(stderr, "Error: run out of memory!\n");
				fflush(stderr);
				progress->set_error("Out of memory");
			}
		}

		/* The hierarchy outlives this call but the temporary object does
		 * not: nothing may reach it later. */
		if (bvh != nullptr) bvh->objects.clear();

		/* A cancelled or failed build leaves the arrays half written: the
		 * hierarchy is dropped and the mesh stays due for an update, so the
		 * next one builds it afresh. */
		if (progress->get_cancel()) {
			delete bvh;
			bvh = nullptr;
			return;
		}
	}

	need_update = false;
	need_rebuild = false;
	displacement_applied = false;
}

void Mesh::tessellate(DiagSplit* split)
{
	add_face_normals();
	add_vertex_normals();

	/* The splitter may dice into this very mesh: only the triangles there
	 * are now are read, by index, and patches hold copies of their values. */
	const size_t num_triangles = triangles.size();
	const size_t num_verts = verts.size();

	auto valid = [&](size_t i) {
		for (int k = 0; k < 3; k++)
			if (triangles[i].v[k] < 0 || (size_t)triangles[i].v[k] >= num_verts) return false;
		return true;
	};

	for (size_t i = 0; i < num_triangles;) {
		/* looked up each time: dicing into this mesh may move them */
		Attribute* attr_vN = attributes.find(STD_N);
		Attribute* attr_fN = attributes.find(STD_NG);
		const float3* vN = (attr_vN && attr_vN->buffer.size() >= num_verts * sizeof(float3))
		                       ? attr_vN->data_float3()
		                       : nullptr;
		const float3* fN = (attr_fN && attr_fN->buffer.size() >= num_triangles * sizeof(float3))
		                       ? attr_fN->data_float3()
		                       : nullptr;
		const bool is_smooth = (i < smooth.size()) && smooth[i] && vN != nullptr;
		const float3 face_N = fN ? fN[i] : make_float3(0.0f, 0.0f, 0.0f);
		const Triangle t = triangles[i];

		if (i < quad_with_next.size() && quad_with_next[i] && i + 1 < num_triangles) {
			if (!valid(i) || !valid(i + 1)) {
				i += 2;
				continue;
			}
			/* corners at (0, 0), (1, 0), (0, 1), (1, 1) */
			const int v[4] = {t.v[0], t.v[1], triangles[i + 1].v[2], t.v[2]};

			LinearQuadPatch patch;
			for (int k = 0; k < 4; k++) {
				patch.corners[k] = verts[(size_t)v[k]];
				patch.corner_normals[k] = is_smooth ? vN[v[k]] : face_N;
			}
			split->split_quad(&patch);
			i += 2;
		}
		else {
			if (!valid(i)) {
				i++;
				continue;
			}
			LinearTrianglePatch patch;
			for (int k = 0; k < 3; k++) {
				patch.corners[k] = verts[(size_t)t.v[k]];
				patch.corner_normals[k] = is_smooth ? vN[t.v[k]] : face_N;
			}
			split->split_triangle(&patch);
			i++;
		}
	}
}

void Mesh::reserve(int numverts, int numtris, int numcurves, int numcurvekeys)
{
	verts.resize(numverts);
	triangles.resize(numtris, Triangle());
	shader.resize(numtris);
	smooth.resize(numtris);
	quad_with_next.resize(numtris, false);
	curve_keys.resize(numcurvekeys);
	curves.resize(numcurves, Curve());

	attributes.reserve();
	curve_attributes.reserve();
}

void Mesh::clear()
{
	verts.clear();
	triangles.clear();
	shader.clear();
	smooth.clear();
	quad_with_next.clear();

	curve_keys.clear();
	curves.clear();

	attributes.clear();
	curve_attributes.clear();
	used_shaders.clear();

	transform_applied = false;
	negative_scale_applied = false;
	normal_transform = transform_identity();
	user_word = 0;
	displacement_applied = false;
}

int Mesh::split_vertex(int vertex)
{
	/* copy the vertex itself */
	float3 copy = verts[vertex];
	verts.push_back(copy);

	/* and its per-vertex attribute values */
	for (Attribute& attr : attributes.attributes) {
		if (attr.element != ELEMENT_VERTEX) continue;
		const size_t size = attr.data_sizeof();
		vector<char> value(attr.buffer.begin() + vertex * size, attr.buffer.begin() + (vertex + 1) * size);
		attr.add(value.data());
	}

	return (int)verts.size() - 1;
}

void Mesh::set_triangle(int i, int a, int b, int c, int shader_, bool smooth_, bool quad_with_next_)
{
	Triangle tri;
	tri.v[0] = a;
	tri.v[1] = b;
	tri.v[2] = c;

	triangles[i] = tri;
	shader[i] = shader_;
	smooth[i] = smooth_;
	quad_with_next[i] = quad_with_next_;
}

void Mesh::add_triangle(int a, int b, int c, int shader_, bool smooth_, bool quad_with_next_)
{
	Triangle tri;
	tri.v[0] = a;
	tri.v[1] = b;
	tri.v[2] = c;

	triangles.push_back(tri);
	shader.push_back(shader_);
	smooth.push_back(smooth_);
	quad_with_next.push_back(quad_with_next_);
}

void Mesh::add_curve_key(float3 co, float radius)
{
	curve_keys.push_back(make_float4(co.x, co.y, co.z, radius));
}

void Mesh::add_curve(int first_key, int num_keys, int shader_)
{
	Curve curve;
	curve.first_key = first_key;
	curve.num_keys = num_keys;
	curve.shader = shader_;
	curves.push_back(curve);
}

namespace {

bool key_finite(const float4& key)
{
	return std::isfinite(key.x) && std::isfinite(key.y) && std::isfinite(key.z) && std::isfinite(key.w);
}

}  // namespace

void Mesh::compute_bounds()
{
	BoundBox bnds = BoundBox::empty;
	const size_t verts_size = verts.size();
	const size_t curve_keys_size = curve_keys.size();

	if (verts_size + curve_keys_size > 0) {
		Attribute* attr = use_motion_blur ? attributes.find(STD_MOTION_P) : nullptr;
		Attribute* curve_attr = use_motion_blur ? curve_attributes.find(STD_MOTION_P) : nullptr;
		const size_t steps = motion_steps > 1 ? motion_steps - 1 : 0;

		// Grows by every point; with skip_invalid, points with a coordinate
		// that is not finite are left out. A point that is not finite makes
		// the box invalid, as a NaN would, although the per-axis minimum and
		// maximum pass over it.
		bool saw_invalid = false;
		auto grow_points = [&](const float3* points, size_t n, bool skip_invalid) {
			for (size_t i = 0; i < n && points; i++) {
				if (!isfinite3_safe(points[i])) {
					saw_invalid = true;
					if (skip_invalid) continue;
				}
				bnds.grow(points[i]);
			}
		};
		auto grow_all = [&](bool skip_invalid) {
			grow_points(verts.data(), verts_size, skip_invalid);

			for (size_t i = 0; i < curve_keys_size; i++) {
				const float4& key = curve_keys[i];
				if (!key_finite(key)) {
					saw_invalid = true;
					if (skip_invalid) continue;
				}
				const float3 co = float4_to_float3(key);
				bnds.grow(co - make_float3(key.w));
				bnds.grow(co + make_float3(key.w));
			}

			/* motion positions as far as they were given: a step count raised
			 * after they were filled must not read past them */
			if (attr)
				grow_points(attr->data_float3(), std::min(verts_size * steps, attr->buffer.size() / sizeof(float3)),
				            skip_invalid);
			if (curve_attr)
				grow_points(curve_attr->data_float3(),
				            std::min(curve_keys_size * steps, curve_attr->buffer.size() / sizeof(float3)),
				            skip_invalid);
		};

		grow_all(false);

		if (!bnds.valid() || saw_invalid) {
			bnds = BoundBox::empty;
			grow_all(true);
		}
	}

	if (!bnds.valid()) {
		/* empty mesh */
		bnds.grow(make_float3(0.0f, 0.0f, 0.0f));
	}

	bounds = bnds;
}

namespace {

// Cross product of a triangle's edges; for a triangle so large (edges of
// some 1e10 units) that its squared length would exceed the float range, it
// is brought down by its largest component, keeping its direction.
float3 edge_cross(const float3& v0, const float3& v1, const float3& v2)
{
	float3 n = cross(v1 - v0, v2 - v0);
	if (std::isinf(len(n))) {
		const float m = fmaxf(fabsf(n.x), fmaxf(fabsf(n.y), fabsf(n.z)));
		if (std::isfinite(m)) n = n / m;
	}
	return n;
}

// Normal of a triangle; a degenerate one (length zero or not a number)
// gets (1, 0, 0).
float3 face_normal(const float3& v0, const float3& v1, const float3& v2)
{
	float3 n = edge_cross(v0, v1, v2);
	float l = len(n);
	if (!(l > 0.0f) || !std::isfinite(l)) return make_float3(1.0f, 0.0f, 0.0f);
	return n / l;
}

bool degenerate_triangle(const float3& v0, const float3& v1, const float3& v2)
{
	const float l = len(edge_cross(v0, v1, v2));
	return !(l > 0.0f) || !std::isfinite(l);
}

// Sums the face normals fN of the triangles into the vertex normals vN
// (zeroed). A degenerate triangle's stand-in normal has no direction of the
// surface: added to its vertices (a quad with a repeated corner, a collapsed
// region of a diced patch) it would tilt their shading towards +x, so it
// counts only for a vertex that no proper triangle reaches.
template<typename FaceNormal>
void sum_face_normals(const vector<Mesh::Triangle>& triangles, const float3* P, size_t verts_size, float3* vN,
                      FaceNormal fN)
{
	std::vector<float3> fallback;
	for (size_t i = 0; i < triangles.size(); i++) {
		const Mesh::Triangle& t = triangles[i];
		const bool degenerate = degenerate_triangle(P[t.v[0]], P[t.v[1]], P[t.v[2]]);
		if (degenerate && fallback.empty()) fallback.assign(verts_size, make_float3(0.0f, 0.0f, 0.0f));
		for (size_t j = 0; j < 3; j++) (degenerate ? fallback[t.v[j]] : vN[t.v[j]]) += fN(i);
	}
	const float3 zero = make_float3(0.0f, 0.0f, 0.0f);
	if (!fallback.empty())
		for (size_t i = 0; i < verts_size; i++)
			if (vN[i] == zero) vN[i] = fallback[i];
}

// Drops a normal attribute whose values no longer cover the mesh: vertices
// or triangles were added or taken away since it was filled (an update
// without clear), so it would be read past its end or belong to other
// triangles. One that fits is kept as it stands.
void drop_unfitting_normals(Mesh* mesh, AttributeStandard std)
{
	Attribute* attr = mesh->attributes.find(std);
	if (attr == nullptr) return;
	const size_t fits = attr->buffer_size((int)mesh->verts.size(), (int)mesh->triangles.size(),
	                                      (int)mesh->motion_steps, 0, 0);
	if (attr->buffer.size() != fits) mesh->attributes.remove(std);
}

}  // namespace

void Mesh::add_face_normals()
{
	/* don't compute if already there */
	drop_unfitting_normals(this, STD_NG);
	if (attributes.find(STD_NG)) return;

	/* get attributes */
	Attribute* attr_fN = attributes.add(STD_NG);
	float3* fN = attr_fN->data_float3();

	/* compute face normals */
	const size_t triangles_size = triangles.size();
	const bool flip = negative_scale_applied;

	if (triangles_size) {
		const float3* verts_ptr = verts.data();
		const Triangle* tris = triangles.data();
		const bool to_local = transform_applied;
		const Transform ntfm = to_local ? transform_inverse(normal_transform) : Transform();

		for_element_ranges(triangles_size, [=](size_t begin, size_t end) {
			for (size_t i = begin; i < end; i++) {
				const Triangle& t = tris[i];
				fN[i] = face_normal(verts_ptr[t.v[0]], verts_ptr[t.v[1]], verts_ptr[t.v[2]]);
				if (flip) fN[i] = -fN[i];
				/* expected to be in local space */
				if (to_local) fN[i] = normalize(transform_direction(&ntfm, fN[i]));
			}
		});
	}
}

void Mesh::add_vertex_normals()
{
	const bool flip = negative_scale_applied;
	const size_t verts_size = verts.size();

	/* static vertex normals */
	drop_unfitting_normals(this, STD_N);
	if (!attributes.find(STD_N)) {
		/* get attributes */
		Attribute* attr_fN = attributes.find(STD_NG);
		Attribute* attr_vN = attributes.add(STD_N);

		float3* fN = attr_fN->data_float3();
		float3* vN = attr_vN->data_float3();

		/* compute vertex normals; the face normals were turned round for a
		 * mirroring transform already, so turning the sum again would point
		 * every static normal into the surface, against the motion normals
		 * of the same positions */
		sum_face_normals(triangles, verts.data(), verts_size, vN, [fN](size_t i) { return fN[i]; });

		for (size_t i = 0; i < verts_size; i++) vN[i] = normalize(vN[i]);
	}

	/* motion vertex normals */
	Attribute* attr_mP = attributes.find(STD_MOTION_P);
	Attribute* attr_mN = attributes.find(STD_MOTION_N);

	/* positions too few for every step give no motion normals; the
	 * static ones serve */
	const size_t motion_positions = verts_size * (motion_steps > 1 ? motion_steps - 1 : 0);
	const bool mP_fits = attr_mP && attr_mP->buffer.size() >= motion_positions * sizeof(float3);

	if (has_motion_blur() && attr_mP && mP_fits && !attr_mN) {
		/* get attributes */
		attr_mN = attributes.add(STD_MOTION_N);

		for (int step = 0; step < (int)motion_steps - 1; step++) {
			float3* mP = attr_mP->data_float3() + step * verts_size;
			float3* mN = attr_mN->data_float3() + step * verts_size;

			/* compute */
			for (size_t i = 0; i < verts_size; i++) mN[i] = make_float3(0.0f, 0.0f, 0.0f);

			sum_face_normals(triangles, mP, verts_size, mN, [this, mP](size_t i) {
				const Triangle& t = triangles[i];
				return face_normal(mP[t.v[0]], mP[t.v[1]], mP[t.v[2]]);
			});

			for (size_t i = 0; i < verts_size; i++) {
				mN[i] = normalize(mN[i]);
				if (flip) mN[i] = -mN[i];
			}
		}
	}
}

uint Mesh::kernel_shader_id(Scene* scene, uint shader_index, bool smooth_)
{
	Shader* s = (shader_index < used_shaders.size()) ? used_shaders[shader_index] : scene->default_surface;
	return scene->shader_manager->get_shader_id(s, this, smooth_);
}

void Mesh::pack_normals(Scene* scene, uint* tri_shader, float4* vnormal)
{
	const size_t triangles_size = triangles.size();
	uint last_shader = ~0u;
	bool last_smooth = false;
	uint shader_id = 0;

	for (size_t i = 0; i < triangles_size; i++) {
		const bool tri_smooth = smooth[i] != 0;
		if (shader[i] != last_shader || last_smooth != tri_smooth) {
			last_shader = shader[i];
			last_smooth = tri_smooth;
			shader_id = kernel_shader_id(scene, last_shader, last_smooth);
		}
		tri_shader[i] = shader_id;
	}

	Attribute* attr_vN = attributes.find(STD_N);
	const float3* vN = attr_vN->data_float3();
	const size_t verts_size = verts.size();
	const bool do_transform = transform_applied;
	const Transform ntfm = normal_transform;

	for_element_ranges(verts_size, [=](size_t begin, size_t end) {
		for (size_t i = begin; i < end; i++) {
			float3 vNi = vN[i];
			if (do_transform) vNi = normalize(transform_direction(&ntfm, vNi));
			vnormal[i] = make_float4(vNi.x, vNi.y, vNi.z, 0.0f);
		}
	});
}

void Mesh::pack_verts(float4* tri_verts, float4* tri_vindex, size_t vert_offset_)
{
	const float3* ps = verts.data();
	for_element_ranges(verts.size(), [=](size_t begin, size_t end) {
		for (size_t i = begin; i < end; i++) {
			const float3& p = ps[i];
			tri_verts[i] = make_float4(p.x, p.y, p.z, 0.0f);
		}
	});

	const Triangle* tris = triangles.data();
	const int offset = (int)vert_offset_;
	for_element_ranges(triangles.size(), [=](size_t begin, size_t end) {
		for (size_t i = begin; i < end; i++) {
			const Triangle& t = tris[i];
			tri_vindex[i] = make_float4(__int_as_float(t.v[0] + offset), __int_as_float(t.v[1] + offset),
			                            __int_as_float(t.v[2] + offset), __int_as_float(0));
		}
	});
}

void Mesh::pack_curves(Scene* scene, float4* curve_key_co, float4* curve_data, size_t curvekey_offset_)
{
	const size_t curve_keys_size = curve_keys.size();
	for (size_t i = 0; i < curve_keys_size; i++) curve_key_co[i] = curve_keys[i];

	const size_t curves_size = curves.size();
	for (size_t i = 0; i < curves_size; i++) {
		const Curve& curve = curves[i];
		const uint shader_id = kernel_shader_id(scene, curve.shader, false);
		curve_data[i] = make_float4(__int_as_float(curve.first_key + (int)curvekey_offset_), __int_as_float(curve.num_keys),
		                            __uint_as_float(shader_id), __int_as_float(0));
	}
}

bool Mesh::need_attribute(Scene* scene, AttributeStandard std)
{
	if (std == STD_NONE) return false;
	if (scene->need_global_attribute(std)) return true;

	for (Shader* s : used_shaders)
		if (s->attributes.find(std)) return true;
	return false;
}

bool Mesh::need_attribute(Scene* /*scene*/, ustring name)
{
	if (name.empty()) return false;

	for (Shader* s : used_shaders)
		if (s->attributes.find(name)) return true;
	return false;
}

void Mesh::tag_update(Scene* scene, bool rebuild)
{
	need_update = true;
	displacement_applied = false;

	if (rebuild) {
		need_rebuild = true;
		scene->light_manager->need_update = true;
	}
	else {
		for (Shader* s : used_shaders)
			if (s->has_surface_emission) scene->light_manager->need_update = true;
	}

	scene->mesh_manager->need_update = true;
	scene->object_manager->need_update = true;
}

bool Mesh::has_motion_blur() const
{
	return use_motion_blur && (attributes.find(STD_MOTION_P) || curve_attributes.find(STD_MOTION_P));
}

/* Mesh Manager */

MeshManager::MeshManager() : bvh(nullptr), need_update(true), need_flags_update(true) {}

MeshManager::~MeshManager()
{
	delete bvh;
}

void MeshManager::device_update_flags(Device* /*device*/, DeviceScene* /*dscene*/, Scene* scene,
                                      Progress& /*progress*/)
{
	if (!need_update && !need_flags_update) return;

	/* update flags */
	for (Mesh* mesh : scene->meshes) {
		mesh->has_volume = false;
		for (const Shader* shader : mesh->used_shaders) {
			if (shader->has_volume) mesh->has_volume = true;
			if (shader->has_surface_bssrdf) mesh->has_surface_bssrdf = true;
		}
	}

	need_flags_update = false;
}

namespace {

/* Removes the elements at the marked positions of one per-face, per-corner
 * or per-curve attribute; per marked primitive `per_prim` elements go. */
void erase_attribute_elements(Attribute& attr, const vector<bool>& drop, size_t per_prim)
{
	const size_t elem = (attr.element == ELEMENT_CORNER_BYTE) ? sizeof(uchar4) : attr.data_sizeof();
	const size_t stride = elem * per_prim;
	if (attr.buffer.size() < stride * drop.size()) return;
	size_t out = 0;
	for (size_t i = 0; i < drop.size(); i++) {
		if (drop[i]) continue;
		if (out != i) memmove(&attr.buffer[out * stride], &attr.buffer[i * stride], stride);
		out++;
	}
	attr.buffer.resize(out * stride);
}

/* The kernel reads vertex and key indices without checking them, so a
 * triangle pointing outside its mesh or a curve running past the key array
 * is dropped here, with its per-face and per-curve attribute values. */
void drop_invalid_primitives(Mesh* mesh)
{
	const char* name = mesh->name.empty() ? "(unnamed)" : mesh->name.c_str();
	const int numverts = (int)mesh->verts.size();
	vector<bool> drop_tri(mesh->triangles.size(), false);
	size_t bad_tris = 0;
	for (size_t i = 0; i < mesh->triangles.size(); i++) {
		const Mesh::Triangle& t = mesh->triangles[i];
		for (int j = 0; j < 3; j++)
			if (t.v[j] < 0 || t.v[j] >= numverts) drop_tri[i] = true;
		if (drop_tri[i]) bad_tris++;
	}
	if (bad_tris != 0) {
		fprintf(stderr, "Warning: mesh %s: dropped %zu triangles with vertex indices outside the mesh.\n",
		        name, bad_tris);
		for (Attribute& attr : mesh->attributes.attributes) {
			if (attr.element == ELEMENT_FACE) erase_attribute_elements(attr, drop_tri, 1);
			else if (attr.element == ELEMENT_CORNER || attr.element == ELEMENT_CORNER_BYTE)
				erase_attribute_elements(attr, drop_tri, 3);
		}
		size_t out = 0;
		for (size_t i = 0; i < drop_tri.size(); i++) {
			if (drop_tri[i]) continue;
			mesh->triangles[out] = mesh->triangles[i];
			if (i < mesh->shader.size()) mesh->shader[out] = mesh->shader[i];
			if (i < mesh->smooth.size()) mesh->smooth[out] = mesh->smooth[i];
			if (i < mesh->quad_with_next.size()) mesh->quad_with_next[out] = mesh->quad_with_next[i];
			out++;
		}
		mesh->triangles.resize(out);
		if (mesh->shader.size() > out) mesh->shader.resize(out);
		if (mesh->smooth.size() > out) mesh->smooth.resize(out);
		if (mesh->quad_with_next.size() > out) mesh->quad_with_next.resize(out);
	}

	const long numkeys = (long)mesh->curve_keys.size();
	vector<bool> drop_curve(mesh->curves.size(), false);
	size_t bad_curves = 0;
	for (size_t i = 0; i < mesh->curves.size(); i++) {
		const Mesh::Curve& c = mesh->curves[i];
		if (c.first_key < 0 || c.num_keys < 0 || (long)c.first_key + (long)c.num_keys > numkeys) {
			drop_curve[i] = true;
			bad_curves++;
		}
	}
	if (bad_curves != 0) {
		fprintf(stderr, "Warning: mesh %s: dropped %zu curves whose keys run past the key array.\n",
		        name, bad_curves);
		for (Attribute& attr : mesh->curve_attributes.attributes)
			if (attr.element == ELEMENT_CURVE) erase_attribute_elements(attr, drop_curve, 1);
		size_t out = 0;
		for (size_t i = 0; i < drop_curve.size(); i++)
			if (!drop_curve[i]) mesh->curves[out++] = mesh->curves[i];
		mesh->curves.resize(out);
	}
}

/* Counts an attribute's values into the totals of the three host arrays. */
void update_attribute_element_size(Mesh* mesh, Attribute* mattr, size_t* attr_float_size, size_t* attr_float3_size,
                                   size_t* attr_uchar4_size)
{
	if (mattr == nullptr || mattr->element == ELEMENT_VOXEL) return;
	const size_t size = mattr->element_size((int)mesh->verts.size(), (int)mesh->triangles.size(),
	                                        (int)mesh->motion_steps, (int)mesh->curves.size(),
	                                        (int)mesh->curve_keys.size());
	if (mattr->element == ELEMENT_CORNER_BYTE) *attr_uchar4_size += size;
	else if (mattr->type == OIIO::TypeFloat) *attr_float_size += size;
	else if (mattr->type == OIIO::TypeMatrix) *attr_float3_size += size * 4;
	else *attr_float3_size += size;
}

/* Copies an attribute's values at the running position of its host array
 * and fills the request's element, type and offset fields. */
void update_attribute_element_offset(Mesh* mesh, vector<float>& attr_float, size_t& attr_float_offset,
                                     vector<float4>& attr_float3, size_t& attr_float3_offset,
                                     vector<uchar4>& attr_uchar4, size_t& attr_uchar4_offset, Attribute* mattr,
                                     TypeDesc& type, int& offset, AttributeElement& element)
{
	if (mattr == nullptr) {
		element = ELEMENT_NONE;
		offset = 0;
		return;
	}

	element = mattr->element;
	type = mattr->type;

	const size_t size = mattr->element_size((int)mesh->verts.size(), (int)mesh->triangles.size(),
	                                        (int)mesh->motion_steps, (int)mesh->curves.size(),
	                                        (int)mesh->curve_keys.size());
	const char* src = mattr->data();
	const size_t available = mattr->buffer.size();

	if (mattr->element == ELEMENT_VOXEL) {
		offset = (available >= sizeof(VoxelAttribute)) ? mattr->data_voxel()->slot : 0;
		return;
	}

	/* offsets are relative to the mesh's first element in its kind's arrays */
	uint32_t base = 0;
	switch (element) {
		case ELEMENT_FACE: base = (uint32_t)mesh->tri_offset; break;
		case ELEMENT_CORNER:
		case ELEMENT_CORNER_BYTE: base = (uint32_t)(3 * mesh->tri_offset); break;
		case ELEMENT_VERTEX:
		case ELEMENT_VERTEX_MOTION: base = (uint32_t)mesh->vert_offset; break;
		case ELEMENT_CURVE: base = (uint32_t)mesh->curve_offset; break;
		case ELEMENT_CURVE_KEY:
		case ELEMENT_CURVE_KEY_MOTION: base = (uint32_t)mesh->curvekey_offset; break;
		default: break;
	}
	/* The kernel reads an offset of -1 as "no usable attribute" (normal
	 * maps, tangents): values that would land there start one element
	 * later, behind an unused one. */
	auto place = [&](auto& values, size_t& running, const auto& unused) {
		if ((int)((uint32_t)running - base) == -1) {
			values.insert(values.begin() + (std::ptrdiff_t)running, unused);
			running += 1;
		}
		offset = (int)((uint32_t)running - base);
	};

	if (mattr->element == ELEMENT_CORNER_BYTE) {
		place(attr_uchar4, attr_uchar4_offset, make_uchar4(0, 0, 0, 0));
		const size_t n = std::min(size, available / sizeof(uchar4));
		if (n) memcpy(&attr_uchar4[attr_uchar4_offset], src, n * sizeof(uchar4));
		attr_uchar4_offset += size;
	}
	else if (mattr->type == OIIO::TypeFloat) {
		place(attr_float, attr_float_offset, 0.0f);
		const size_t n = std::min(size, available / sizeof(float));
		if (n) memcpy(&attr_float[attr_float_offset], src, n * sizeof(float));
		attr_float_offset += size;
	}
	else if (mattr->type == OIIO::TypeMatrix) {
		place(attr_float3, attr_float3_offset, make_float4(0.0f, 0.0f, 0.0f, 0.0f));
		const size_t n = std::min(size, available / sizeof(Transform));
		if (n) memcpy(&attr_float3[attr_float3_offset], src, n * sizeof(Transform));
		attr_float3_offset += size * 4;
	}
	else {
		place(attr_float3, attr_float3_offset, make_float4(0.0f, 0.0f, 0.0f, 0.0f));
		const size_t n = std::min(size, available / sizeof(float3));
		if (n) memcpy(&attr_float3[attr_float3_offset], src, n * sizeof(float3));
		attr_float3_offset += size;
	}
}

uint attribute_value_type(TypeDesc type)
{
	if (type == OIIO::TypeFloat) return 0;
	if (type == OIIO::TypeMatrix) return 2;
	return 1;
}

template<typename T>
void upload_array(Device* device, const char* name, device_vector<T>& mem)
{
	device->tex_alloc(name, mem, INTERPOLATION_NONE, EXTENSION_REPEAT);
}

/* The packed BVH arrays go to the device together: each non-empty one is
 * sized on the device first, then all are copied at once in parts on the
 * worker pool (megabytes, most of the copy's time the first touch of the
 * new pages, and the small arrays' copies then overlap the large ones),
 * then handed to the device in the order they were added. */
class PackedUpload {
public:
	template<typename D, typename S>
	void add(const char* name, device_vector<D>& mem, const array<S>& packed)
	{
		static_assert(sizeof(D) == sizeof(S), "packed element sizes match");
		if (packed.size() == 0) return;
		D* data = mem.resize(packed.size());
		if (data == nullptr) return;
		const size_t bytes = packed.size() * sizeof(S);
		copies.push_back({(char*)data, (const char*)packed.data(), bytes});
		uploads.push_back([name, &mem](Device* device) { upload_array(device, name, mem); });
	}

	void run(Device* device)
	{
		std::vector<Copy> parts;
		size_t total = 0;
		for (const Copy& c : copies) {
			total += c.bytes;
			for (size_t at = 0; at < c.bytes; at += part_bytes)
				parts.push_back({c.to + at, c.from + at, std::min(part_bytes, c.bytes - at)});
		}
		if (total >= parallel_bytes && parts.size() <= (size_t)INT_MAX && TaskScheduler::num_threads() > 0) {
			parallel_for_chunks((int)parts.size(), 1, [&parts](int p, int, int) {
				memcpy((void*)parts[p].to, (const void*)parts[p].from, parts[p].bytes);
			});
		}
		else {
			for (const Copy& c : copies) memcpy((void*)c.to, (const void*)c.from, c.bytes);
		}
		for (const std::function<void(Device*)>& upload : uploads) upload(device);
	}

private:
	struct Copy {
		char* to;
		const char* from;
		size_t bytes;
	};
	static constexpr size_t part_bytes = (size_t)1 << 18;
	static constexpr size_t parallel_bytes = (size_t)1 << 20;
	std::vector<Copy> copies;
	std::vector<std::function<void(Device*)>> uploads;
};

}  // namespace

void MeshManager::device_update_mesh(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress)
{
	/* count and update offsets */
	size_t vert_size = 0, tri_size = 0, curve_key_size = 0, curve_size = 0;
	for (Mesh* mesh : scene->meshes) {
		mesh->vert_offset = vert_size;
		mesh->tri_offset = tri_size;
		mesh->curvekey_offset = curve_key_size;
		mesh->curve_offset = curve_size;
		vert_size += mesh->verts.size();
		tri_size += mesh->triangles.size();
		curve_key_size += mesh->curve_keys.size();
		curve_size += mesh->curves.size();
	}

	if (tri_size != 0) {
		progress.set_status("Updating Mesh", "Computing normals");
		uint* tri_shader = dscene->tri_shader.resize(tri_size);
		float4* vnormal = dscene->tri_vnormal.resize(vert_size);
		float4* tri_verts = dscene->tri_verts.resize(vert_size);
		float4* tri_vindex = dscene->tri_vindex.resize(tri_size);

		{
			/* one task per mesh, each filling only its own ranges */
			TaskPool pool;
			for (Mesh* mesh : scene->meshes) {
				pool.push([=](int) {
					mesh->pack_normals(scene, &tri_shader[mesh->tri_offset], &vnormal[mesh->vert_offset]);
					mesh->pack_verts(&tri_verts[mesh->vert_offset], &tri_vindex[mesh->tri_offset], mesh->vert_offset);
				});
			}
			pool.wait_work();
			if (!pool.error_message().empty()) throw std::bad_alloc();
			if (progress.get_cancel()) return;
		}

		progress.set_status("Updating Mesh", "Copying Mesh to device");
		upload_array(device, "__tri_shader", dscene->tri_shader);
		upload_array(device, "__tri_vnormal", dscene->tri_vnormal);
		upload_array(device, "__tri_verts", dscene->tri_verts);
		upload_array(device, "__tri_vindex", dscene->tri_vindex);
	}

	if (curve_size != 0) {
		progress.set_status("Updating Mesh", "Copying Strands to device");
		float4* curve_keys = dscene->curve_keys.resize(curve_key_size);
		float4* curves = dscene->curves.resize(curve_size);

		for (Mesh* mesh : scene->meshes) {
			mesh->pack_curves(scene, &curve_keys[mesh->curvekey_offset], &curves[mesh->curve_offset],
			                  mesh->curvekey_offset);
			if (progress.get_cancel()) return;
		}

		upload_array(device, "__curve_keys", dscene->curve_keys);
		upload_array(device, "__curves", dscene->curves);
	}
}

void MeshManager::update_osl_attributes(Device* /*device*/, Scene* /*scene*/,
                                        vector<AttributeRequestSet>& /*mesh_attributes*/)
{
}

void MeshManager::update_svm_attributes(Device* device, DeviceScene* dscene, Scene* scene,
                                        vector<AttributeRequestSet>& mesh_attributes)
{
	if (scene->meshes.empty()) return;

	/* two entries per request (triangle, curve) and two terminators */
	size_t attr_map_stride = 0;
	for (const AttributeRequestSet& set : mesh_attributes)
		attr_map_stride = std::max(attr_map_stride, (set.size() + 1) * 2);
	if (attr_map_stride == 0) return;

	uint4* attr_map = dscene->attributes_map.resize(attr_map_stride * scene->objects.size());
	if (attr_map == nullptr && !scene->objects.empty()) return;
	if (!scene->objects.empty()) memset((void*)attr_map, 0, sizeof(uint4) * attr_map_stride * scene->objects.size());

	for (size_t i = 0; i < scene->objects.size(); i++) {
		Object* object = scene->objects[i];
		Mesh* mesh = object->mesh;

		size_t j = 0;
		for (; j < scene->meshes.size(); j++)
			if (scene->meshes[j] == mesh) break;
		if (j == scene->meshes.size()) continue;

		AttributeRequestSet& attributes = mesh_attributes[j];
		size_t index = i * attr_map_stride;

		for (AttributeRequest& req : attributes.requests) {
			const uint id = (req.std == STD_NONE) ? scene->shader_manager->get_attribute_id(req.name)
			                                      : scene->shader_manager->get_attribute_id(req.std);

			if (!mesh->triangles.empty()) {
				attr_map[index].x = id;
				attr_map[index].y = (uint)req.triangle_element;
				attr_map[index].z = (uint)req.triangle_offset;
				attr_map[index].w = attribute_value_type(req.triangle_type);
			}
			index++;

			if (!mesh->curves.empty()) {
				attr_map[index].x = id;
				attr_map[index].y = (uint)req.curve_element;
				attr_map[index].z = (uint)req.curve_offset;
				attr_map[index].w = attribute_value_type(req.curve_type);
			}
			index++;
		}
		/* the two terminators stay zero */
	}

	dscene->data.bvh.attributes_map_stride = (int)attr_map_stride;
	upload_array(device, "__attributes_map", dscene->attributes_map);
}

namespace {

/* The positions of a mesh whose single object's transform was baked into it
 * are world positions; its default generated coordinates are brought back
 * into the object's space, where those of a mesh that several objects share
 * (and so keeps its own positions) already are: the same mesh then shades
 * the same either way, and its texture does not slide as its object moves. */
void generated_to_object_space(const Scene* scene, const Mesh* mesh, float3* generated)
{
	if (!mesh->transform_applied) return;
	for (const Object* object : scene->objects) {
		if (object->mesh != mesh) continue;
		const Transform identity = transform_identity();
		if (memcmp(&object->transform, &identity, sizeof(Transform)) == 0) return;
		const Transform to_object = transform_inverse(object->transform);
		for (size_t i = 0; i < mesh->verts.size(); i++) generated[i] = transform_point(&to_object, generated[i]);
		return;
	}
}

}  // namespace

void MeshManager::device_update_attributes(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress)
{
	progress.set_status("Updating Mesh", "Computing attributes");

	/* gather what the shaders and the scene ask for, per mesh */
	vector<AttributeRequestSet> mesh_attributes(scene->meshes.size());
	for (size_t i = 0; i < scene->meshes.size(); i++) {
		Mesh* mesh = scene->meshes[i];
		scene->need_global_attributes(mesh_attributes[i]);
		for (Shader* shader : mesh->used_shaders) mesh_attributes[i].add(shader->attributes);
	}

	/* sizes of the three host arrays */
	size_t attr_float_size = 0, attr_float3_size = 0, attr_uchar4_size = 0;
	for (size_t i = 0; i < scene->meshes.size(); i++) {
		Mesh* mesh = scene->meshes[i];
		for (AttributeRequest& req : mesh_attributes[i].requests) {
			Attribute* triangle_mattr = mesh->attributes.find(req);
			Attribute* curve_mattr = mesh->curve_attributes.find(req);

			/* generated coordinates default to the positions */
			if (triangle_mattr == nullptr && req.std == STD_GENERATED) {
				triangle_mattr = mesh->attributes.add(STD_GENERATED);
				if (triangle_mattr != nullptr && !mesh->verts.empty() &&
				    triangle_mattr->buffer.size() >= mesh->verts.size() * sizeof(float3)) {
					memcpy(triangle_mattr->data_float3(), &mesh->verts[0], sizeof(float3) * mesh->verts.size());
					generated_to_object_space(scene, mesh, triangle_mattr->data_float3());
				}
			}

			update_attribute_element_size(mesh, triangle_mattr, &attr_float_size, &attr_float3_size,
			                              &attr_uchar4_size);
			update_attribute_element_size(mesh, curve_mattr, &attr_float_size, &attr_float3_size,
			                              &attr_uchar4_size);
		}
	}

	vector<float> attr_float(attr_float_size, 0.0f);
	vector<float4> attr_float3(attr_float3_size, make_float4(0.0f, 0.0f, 0.0f, 0.0f));
	vector<uchar4> attr_uchar4(attr_uchar4_size, make_uchar4(0, 0, 0, 0));

	size_t attr_float_offset = 0, attr_float3_offset = 0, attr_uchar4_offset = 0;
	for (size_t i = 0; i < scene->meshes.size(); i++) {
		Mesh* mesh = scene->meshes[i];
		for (AttributeRequest& req : mesh_attributes[i].requests) {
			Attribute* triangle_mattr = mesh->attributes.find(req);
			Attribute* curve_mattr = mesh->curve_attributes.find(req);

			update_attribute_element_offset(mesh, attr_float, attr_float_offset, attr_float3, attr_float3_offset,
			                                attr_uchar4, attr_uchar4_offset, triangle_mattr, req.triangle_type,
			                                req.triangle_offset, req.triangle_element);
			update_attribute_element_offset(mesh, attr_float, attr_float_offset, attr_float3, attr_float3_offset,
			                                attr_uchar4, attr_uchar4_offset, curve_mattr, req.curve_type,
			                                req.curve_offset, req.curve_element);

			if (progress.get_cancel()) return;
		}
	}

	(void)scene->shader_manager->use_osl();
	update_svm_attributes(device, dscene, scene, mesh_attributes);
	update_osl_attributes(device, scene, mesh_attributes);

	if (progress.get_cancel()) return;

	progress.set_status("Updating Mesh", "Copying Attributes to device");
	if (!attr_float.empty()) {
		float* data = dscene->attributes_float.resize(attr_float.size());
		memcpy(data, attr_float.data(), sizeof(float) * attr_float.size());
		upload_array(device, "__attributes_float", dscene->attributes_float);
	}
	if (!attr_float3.empty()) {
		float4* data = dscene->attributes_float3.resize(attr_float3.size());
		memcpy((void*)data, attr_float3.data(), sizeof(float4) * attr_float3.size());
		upload_array(device, "__attributes_float3", dscene->attributes_float3);
	}
	if (!attr_uchar4.empty()) {
		uchar4* data = dscene->attributes_uchar4.resize(attr_uchar4.size());
		memcpy((void*)data, attr_uchar4.data(), sizeof(uchar4) * attr_uchar4.size());
		upload_array(device, "__attributes_uchar4", dscene->attributes_uchar4);
	}
}

void MeshManager::device_update_bvh(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress)
{
	progress.set_status("Updating Scene BVH", "Building");

	BVHParams bparams;
	bparams.is_scene_level = true;
	bparams.is_four_wide = scene->params.use_qbvh;
	bparams.spatial_split_enabled = scene->params.use_bvh_spatial_split;

	delete bvh;
	bvh = nullptr;
	bvh = BVH::create(bparams, std::vector<Object*>(scene->objects.begin(), scene->objects.end()));
	bvh->build(progress);

	if (progress.get_cancel()) return;

	progress.set_status("Updating Scene BVH", "Copying BVH to device");
	const PackedBVH& pack = bvh->pack;
	PackedUpload upload;
	upload.add("__bvh_nodes", dscene->bvh_nodes, pack.nodes);
	upload.add("__bvh_leaf_nodes", dscene->bvh_leaf_nodes, pack.leaf_nodes);
	upload.add("__object_node", dscene->object_node, pack.object_node);
	upload.add("__tri_storage", dscene->tri_storage, pack.tri_storage);
	upload.add("__prim_type", dscene->prim_type, pack.prim_type);
	upload.add("__prim_visibility", dscene->prim_visibility, pack.prim_visibility);
	upload.add("__prim_index", dscene->prim_index, pack.prim_index);
	upload.add("__prim_object", dscene->prim_object, pack.prim_object);
	upload.run(device);

	dscene->data.bvh.root = pack.root_index;
	dscene->data.bvh.use_qbvh = scene->params.use_qbvh;
}

void MeshManager::device_update(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress)
{
	if (!need_update) return;

	verbose_log() << "Total " << scene->meshes.size() << " meshes.";

	/* normals, and the primitives the kernel could not read safely */
	{
		/* one task per mesh: each writes only its own mesh's normals; the
		 * warnings about dropped primitives keep the order of the list */
		TaskPool pool;
		for (Mesh* mesh : scene->meshes) {
			for (Shader* shader : mesh->used_shaders)
				if (shader->need_update_attributes) mesh->need_update = true;

			if (mesh->need_update) {
				drop_invalid_primitives(mesh);
				pool.push([mesh](int) {
					mesh->add_face_normals();
					mesh->add_vertex_normals();
				});
			}
		}
		pool.wait_work();
		if (!pool.error_message().empty()) throw std::bad_alloc();
		if (progress.get_cancel()) return;
	}

	/* images of true displacement, and the volume flags its shaders read */
	bool true_displacement_used = false;
	bool old_need_object_flags_update = false;
	for (Mesh* mesh : scene->meshes) {
		if (mesh->need_update && mesh->displacement_method != Mesh::DISPLACE_BUMP) {
			true_displacement_used = true;
			break;
		}
	}
	if (true_displacement_used) {
		verbose_log() << "Updating images used for true displacement.";
		device_update_displacement_images(device, dscene, scene, progress);
		old_need_object_flags_update = scene->object_manager->need_flags_update;
		scene->object_manager->device_update_flags(device, dscene, scene, progress, false);
	}

	device_free(device, dscene);

	device_update_mesh(device, dscene, scene, progress);
	if (progress.get_cancel()) return;

	device_update_attributes(device, dscene, scene, progress);
	if (progress.get_cancel()) return;

	/* true displacement, then the moved vertices go up again */
	bool displacement_done = false;
	for (Mesh* mesh : scene->meshes)
		if (mesh->need_update && !mesh->displacement_applied && displace(device, dscene, scene, mesh, progress))
			displacement_done = true;
	if (progress.get_cancel()) return;

	if (displacement_done) {
		device_free(device, dscene);
		device_update_mesh(device, dscene, scene, progress);
		if (progress.get_cancel()) return;
		device_update_attributes(device, dscene, scene, progress);
		if (progress.get_cancel()) return;
	}

	/* per-mesh BVHs */
	int total = 0;
	for (Mesh* mesh : scene->meshes)
		if (mesh->need_update && mesh->need_build_bvh()) total++;
	{
		TaskPool pool;
		int n = 0;
		for (Mesh* mesh : scene->meshes) {
			if (!mesh->need_update) continue;
			const int index = n;
			SceneParams* params = &scene->params;
			Progress* prog = &progress;
			pool.push([mesh, params, prog, index, total](int) { mesh->compute_bvh(params, prog, index, total); });
			if (mesh->need_build_bvh()) n++;
		}
		TaskPool::Summary summary;
		pool.wait_work(&summary);
		verbose_log() << "Objects BVH build pool statistics:\n" << summary.full_report();
	}

	for (Shader* shader : scene->shaders) shader->need_update_attributes = false;

	const bool motion_blur = scene->need_motion(device->info.advanced_shading) == Scene::MOTION_BLUR;
	for (Object* object : scene->objects) object->compute_bounds(motion_blur);

	if (progress.get_cancel()) return;

	device_update_bvh(device, dscene, scene, progress);
	if (progress.get_cancel()) return;

	need_update = false;
	if (true_displacement_used) scene->object_manager->need_flags_update = old_need_object_flags_update;
}

void MeshManager::device_update_displacement_images(Device* device, DeviceScene* dscene, Scene* scene,
                                                    Progress& progress)
{
	progress.set_status("Updating Displacement Images");
	std::set<int> bump_images;
	for (Mesh* mesh : scene->meshes) {
		if (!mesh->need_update) continue;
		for (Shader* shader : mesh->used_shaders) {
			if (shader->graph_bump == nullptr) continue;
			for (ShaderNode* node : shader->graph_bump->nodes) {
				if (node->special_kind != SPECIAL_IMAGE_SLOT) continue;
				if (device->info.pack_images) {
					/* packed images go up together */
					scene->image_manager->device_update(device, dscene, progress);
					return;
				}
				int slot = static_cast<ImageSlotTextureNode*>(node)->slot;
				if (slot != -1) bump_images.insert(slot);
			}
		}
	}

	TaskPool pool;
	for (int slot : bump_images) {
		ImageManager* images = scene->image_manager;
		Progress* prog = &progress;
		pool.push([images, device, dscene, slot, prog](int) { images->device_update_slot(device, dscene, slot, prog); });
	}
	pool.wait_work();
}

bool MeshManager::displace(Device* device, DeviceScene* dscene, Scene* scene, Mesh* mesh, Progress& progress)
{
	if (mesh->displacement_method == Mesh::DISPLACE_BUMP) return false;

	bool has_displacement = false;
	for (const Shader* shader : mesh->used_shaders)
		if (shader->has_displacement) has_displacement = true;
	if (!has_displacement) return false;

	progress.set_status("Updating Mesh", string_printf("Computing Displacement %s", mesh->name.c_str()));

	int object_index = -1;
	for (size_t i = 0; i < scene->objects.size(); i++) {
		if (scene->objects[i]->mesh == mesh) {
			object_index = (int)i;
			break;
		}
	}

	const size_t num_verts = mesh->verts.size();
	const size_t num_triangles = mesh->triangles.size();
	auto triangle_displaces = [&](size_t i) {
		const uint shader_index = (i < mesh->shader.size()) ? mesh->shader[i] : 0;
		const Shader* shader = (shader_index < mesh->used_shaders.size()) ? mesh->used_shaders[shader_index]
		                                                                  : scene->default_surface;
		return shader != nullptr && shader->has_displacement;
	};

	/* one evaluation per vertex, at the first corner that reaches it */
	device_vector<uint4> d_input;
	uint4* d_input_data = d_input.resize(num_verts);
	if (d_input_data == nullptr) return false;
	std::vector<bool> done(num_verts, false);
	size_t d_input_size = 0;
	static const float corner_uv[3][2] = {{1.0f, 0.0f}, {0.0f, 1.0f}, {0.0f, 0.0f}};
	for (size_t i = 0; i < num_triangles; i++) {
		if (!triangle_displaces(i)) continue;
		for (int j = 0; j < 3; j++) {
			const int v = mesh->triangles[i].v[j];
			if (v < 0 || (size_t)v >= num_verts || done[(size_t)v]) continue;
			done[(size_t)v] = true;
			d_input_data[d_input_size++] =
			    make_uint4((uint)~object_index, (uint)(mesh->tri_offset + i), __float_as_uint(corner_uv[j][0]),
			               __float_as_uint(corner_uv[j][1]));
		}
	}
	if (d_input_size == 0) return false;

	device_vector<float4> d_output;
	float4* d_output_data = d_output.resize(d_input_size);
	if (d_output_data == nullptr) return false;
	memset((void*)d_output_data, 0, sizeof(float4) * d_input_size);

	DeviceTask task(DeviceTask::SHADER);
	task.shader_eval_type = SHADER_EVAL_DISPLACE;
	task.shader_x = 0;
	task.shader_w = (int)d_input_size;
	task.num_samples = 1;
	task.get_cancel = [&progress]() { return progress.get_cancel(); };

	if (!device_shader_eval(device, dscene, d_input, d_output, task, progress)) return false;

	/* apply, in the order the evaluations were asked for */
	std::fill(done.begin(), done.end(), false);
	Attribute* attr_mP = mesh->attributes.find(STD_MOTION_P);
	float3* mP = (attr_mP != nullptr) ? attr_mP->data_float3() : nullptr;
	const size_t motion_steps = (mesh->motion_steps > 1) ? mesh->motion_steps - 1 : 0;
	size_t next = 0;
	for (size_t i = 0; i < num_triangles; i++) {
		if (!triangle_displaces(i)) continue;
		for (int j = 0; j < 3; j++) {
			const int v = mesh->triangles[i].v[j];
			if (v < 0 || (size_t)v >= num_verts || done[(size_t)v]) continue;
			done[(size_t)v] = true;
			const float4 off = d_output_data[next++];
			const float3 offset = make_float3(off.x, off.y, off.z);
			mesh->verts[(size_t)v] += offset;
			if (mP != nullptr && attr_mP->buffer.size() >= motion_steps * num_verts * sizeof(float3))
				for (size_t step = 0; step < motion_steps; step++) mP[step * num_verts + (size_t)v] += offset;
		}
	}

	/* face normals always follow; vertex normals only for pure true displacement */
	mesh->attributes.remove(STD_NG);
	mesh->add_face_normals();
	if (mesh->displacement_method == Mesh::DISPLACE_TRUE) {
		mesh->attributes.remove(STD_N);
		mesh->add_vertex_normals();
	}
	mesh->displacement_applied = true;
	return true;
}

void MeshManager::device_free(Device* device, DeviceScene* dscene)
{
	device_memory* const arrays[] = {
	    &dscene->bvh_nodes,      &dscene->bvh_leaf_nodes,    &dscene->object_node,        &dscene->tri_storage,
	    &dscene->prim_type,      &dscene->prim_visibility,   &dscene->prim_index,         &dscene->prim_object,
	    &dscene->tri_shader,     &dscene->tri_vnormal,       &dscene->tri_vindex,         &dscene->tri_verts,
	    &dscene->curves,         &dscene->curve_keys,        &dscene->attributes_map,     &dscene->attributes_float,
	    &dscene->attributes_float3, &dscene->attributes_uchar4,
	};
	for (device_memory* mem : arrays)
		if (mem->device_pointer != 0) device->tex_free(*mem);

	dscene->bvh_nodes.clear();
	dscene->bvh_leaf_nodes.clear();
	dscene->object_node.clear();
	dscene->tri_storage.clear();
	dscene->prim_type.clear();
	dscene->prim_visibility.clear();
	dscene->prim_index.clear();
	dscene->prim_object.clear();
	dscene->tri_shader.clear();
	dscene->tri_vnormal.clear();
	dscene->tri_vindex.clear();
	dscene->tri_verts.clear();
	dscene->curves.clear();
	dscene->curve_keys.clear();
	dscene->attributes_map.clear();
	dscene->attributes_float.clear();
	dscene->attributes_float3.clear();
	dscene->attributes_uchar4.clear();
}

void MeshManager::tag_update(Scene* scene)
{
	need_update = true;
	scene->object_manager->need_update = true;
}

}  // namespace zav
