#include "scene/mesh.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "bvh/bvh.h"
#include "util/util_string.h"

#include "scene/light.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "util/util_progress.h"

namespace zav {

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

	/* extremes lie where the derivative vanishes */
	float discroot = curve_coef[2] * curve_coef[2] - 3 * curve_coef[3] * curve_coef[1];
	float ta = -1.0f;
	float tb = -1.0f;
	if (discroot >= 0) {
		discroot = sqrtf(discroot);
		ta = (-curve_coef[2] - discroot) / (curve_coef[3] * 3.0f);
		tb = (-curve_coef[2] + discroot) / (curve_coef[3] * 3.0f);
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

			if (attr) grow_points(attr->data_float3(), verts_size * steps, skip_invalid);
			if (curve_attr) grow_points(curve_attr->data_float3(), curve_keys_size * steps, skip_invalid);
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

// Normal of a triangle; a degenerate one (length zero or not a number)
// gets (1, 0, 0).
float3 face_normal(const float3& v0, const float3& v1, const float3& v2)
{
	float3 n = cross(v1 - v0, v2 - v0);
	float l = len(n);
	if (!(l > 0.0f) || !std::isfinite(l)) return make_float3(1.0f, 0.0f, 0.0f);
	return n / l;
}

}  // namespace

void Mesh::add_face_normals()
{
	/* don't compute if already there */
	if (attributes.find(STD_NG)) return;

	/* get attributes */
	Attribute* attr_fN = attributes.add(STD_NG);
	float3* fN = attr_fN->data_float3();

	/* compute face normals */
	const size_t triangles_size = triangles.size();
	const bool flip = negative_scale_applied;

	if (triangles_size) {
		const float3* verts_ptr = verts.data();

		for (size_t i = 0; i < triangles_size; i++) {
			const Triangle& t = triangles[i];
			fN[i] = face_normal(verts_ptr[t.v[0]], verts_ptr[t.v[1]], verts_ptr[t.v[2]]);
			if (flip) fN[i] = -fN[i];
		}
	}

	/* expected to be in local space */
	if (transform_applied) {
		Transform ntfm = transform_inverse(normal_transform);

		for (size_t i = 0; i < triangles_size; i++)
			fN[i] = normalize(transform_direction(&ntfm, fN[i]));
	}
}

void Mesh::add_vertex_normals()
{
	const bool flip = negative_scale_applied;
	const size_t verts_size = verts.size();
	const size_t triangles_size = triangles.size();

	/* static vertex normals */
	if (!attributes.find(STD_N)) {
		/* get attributes */
		Attribute* attr_fN = attributes.find(STD_NG);
		Attribute* attr_vN = attributes.add(STD_N);

		float3* fN = attr_fN->data_float3();
		float3* vN = attr_vN->data_float3();

		/* compute vertex normals */
		for (size_t i = 0; i < triangles_size; i++)
			for (size_t j = 0; j < 3; j++) vN[triangles[i].v[j]] += fN[i];

		for (size_t i = 0; i < verts_size; i++) {
			vN[i] = normalize(vN[i]);
			if (flip) vN[i] = -vN[i];
		}
	}

	/* motion vertex normals */
	Attribute* attr_mP = attributes.find(STD_MOTION_P);
	Attribute* attr_mN = attributes.find(STD_MOTION_N);

	if (has_motion_blur() && attr_mP && !attr_mN) {
		/* get attributes */
		attr_mN = attributes.add(STD_MOTION_N);

		for (int step = 0; step < (int)motion_steps - 1; step++) {
			float3* mP = attr_mP->data_float3() + step * verts_size;
			float3* mN = attr_mN->data_float3() + step * verts_size;

			/* compute */
			for (size_t i = 0; i < verts_size; i++) mN[i] = make_float3(0.0f, 0.0f, 0.0f);

			for (size_t i = 0; i < triangles_size; i++) {
				const Triangle& t = triangles[i];
				float3 fN = face_normal(mP[t.v[0]], mP[t.v[1]], mP[t.v[2]]);
				for (size_t j = 0; j < 3; j++) mN[t.v[j]] += fN;
			}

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
	Transform ntfm = normal_transform;

	for (size_t i = 0; i < verts_size; i++) {
		float3 vNi = vN[i];
		if (do_transform) vNi = normalize(transform_direction(&ntfm, vNi));
		vnormal[i] = make_float4(vNi.x, vNi.y, vNi.z, 0.0f);
	}
}

void Mesh::pack_verts(float4* tri_verts, float4* tri_vindex, size_t vert_offset_)
{
	const size_t verts_size = verts.size();
	for (size_t i = 0; i < verts_size; i++) {
		const float3& p = verts[i];
		tri_verts[i] = make_float4(p.x, p.y, p.z, 0.0f);
	}

	const size_t triangles_size = triangles.size();
	for (size_t i = 0; i < triangles_size; i++) {
		const Triangle& t = triangles[i];
		tri_vindex[i] = make_float4(__int_as_float(t.v[0] + (int)vert_offset_), __int_as_float(t.v[1] + (int)vert_offset_),
		                            __int_as_float(t.v[2] + (int)vert_offset_), __int_as_float(0));
	}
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

MeshManager::MeshManager() : need_update(true), need_flags_update(true) {}

MeshManager::~MeshManager() {}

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

void MeshManager::device_update(Device* /*device*/, DeviceScene* /*dscene*/, Scene* /*scene*/, Progress& progress)
{
	if (!need_update) return;

	// The mesh arrays and the scene BVH are uploaded here once the BVH
	// exists; until then the manager only keeps its flag.
	if (progress.get_cancel()) return;

	need_update = false;
}

void MeshManager::device_free(Device* /*device*/, DeviceScene* /*dscene*/) {}

void MeshManager::tag_update(Scene* scene)
{
	need_update = true;
	scene->object_manager->need_update = true;
}

}  // namespace zav
