#pragma once

// Triangle and hair-curve meshes: geometry, shaders, attributes, bounds,
// normals and the packing of their data for the render kernel; and the
// manager that brings the scene's meshes to the device.

#include "scene/attribute.h"
#include "util/util_boundbox.h"
#include "util/util_transform.h"
#include "util/util_types.h"
#include "util/util_vector.h"

namespace zav {

class BVH;
class DiagSplit;
class Device;
class DeviceScene;
class Progress;
class Scene;
class SceneParams;
class Shader;

// Bounds of one axis of a curve segment from its four control coordinates
// (the neighbouring keys a, d and the segment's own keys b, c).
void curvebounds(float* lower, float* upper, float3* p, int dim);

class Mesh {
public:
	struct Triangle {
		int v[3];

		void bounds_grow(const float3* verts, BoundBox& bounds) const;
	};

	struct Curve {
		int first_key;
		int num_keys;
		uint shader;

		int num_segments() const { return num_keys - 1; }
		void bounds_grow(int k, const float4* curve_keys, BoundBox& bounds) const;
	};

	enum DisplacementMethod {
		DISPLACE_BUMP = 0,
		DISPLACE_TRUE = 1,
		DISPLACE_BOTH = 2,

		DISPLACE_NUM_METHODS,
	};

	ustring name;
	/* written by callers, read nowhere here; clear() resets it */
	uint user_word;

	/* triangles */
	vector<float3> verts;
	vector<Triangle> triangles;
	vector<uint> shader;
	vector<uchar> smooth;
	vector<bool> quad_with_next;

	bool has_volume;         /* some used shader has a volume part */
	bool has_surface_bssrdf; /* some used shader has a subsurface closure */

	/* curves */
	vector<float4> curve_keys; /* x, y, z and the radius in w */
	vector<Curve> curves;

	vector<Shader*> used_shaders; /* not owned */
	AttributeSet attributes;
	AttributeSet curve_attributes;

	BoundBox bounds;
	bool transform_applied;
	bool negative_scale_applied;
	Transform normal_transform;

	DisplacementMethod displacement_method;

	uint motion_steps;
	bool use_motion_blur;

	/* update flags */
	bool need_update;
	bool need_rebuild;
	/* the vertices hold their true displacement of the current update; an
	 * update cancelled after it repeats its work but not the moving */
	bool displacement_applied;

	/* own BVH, owned */
	BVH* bvh;
	size_t tri_offset;
	size_t vert_offset;

	size_t curve_offset;
	size_t curvekey_offset;

	Mesh();
	~Mesh();

	Mesh(const Mesh&) = delete;
	Mesh& operator=(const Mesh&) = delete;

	void reserve(int numverts, int numtris, int numcurves, int numcurvekeys);
	void clear();
	int split_vertex(int vertex);
	void set_triangle(int i, int a, int b, int c, int shader, bool smooth, bool quad_with_next);
	void add_triangle(int a, int b, int c, int shader, bool smooth, bool quad_with_next);
	void add_curve_key(float3 loc, float radius);
	void add_curve(int first_key, int num_keys, int shader);

	void compute_bounds();
	void add_face_normals();
	void add_vertex_normals();

	void pack_normals(Scene* scene, uint* tri_shader, float4* vnormal);
	void pack_verts(float4* tri_verts, float4* tri_vindex, size_t vert_offset);
	void pack_curves(Scene* scene, float4* curve_key_co, float4* curve_data, size_t curvekey_offset);

	// Builds the mesh's own hierarchy, or refits it when one exists and no
	// rebuild is asked for; status texts name mesh n of total. A cancelled
	// or failed build leaves no hierarchy and the mesh due for an update.
	void compute_bvh(SceneParams* params, Progress* progress, int n, int total);

	// Hands the triangles to the adaptive splitter, which dices them into
	// its own mesh: quad-flagged pairs as one quad patch, the others as
	// triangle patches, with the vertex normals (smooth) or the face normal.
	void tessellate(DiagSplit* split);

	bool need_attribute(Scene* scene, AttributeStandard std);
	bool need_attribute(Scene* scene, ustring name);

	void tag_update(Scene* scene, bool rebuild);

	bool has_motion_blur() const;

	// Meshes whose transform is not baked in are instanced and need a BVH of
	// their own.
	bool need_build_bvh() const { return !transform_applied; }
	bool is_instanced() const { return !transform_applied; }

private:
	// The kernel shader word of shader index shader_index (the scene's default
	// surface when the index selects no used shader).
	uint kernel_shader_id(Scene* scene, uint shader_index, bool smooth);
};

// Brings the scene's meshes to the device: packed vertices, triangles and
// curves, the attribute arrays with their per-object map, and the scene BVH.
class MeshManager {
public:
	BVH* bvh; /* the scene-level BVH, owned */
	bool need_update;
	bool need_flags_update;

	MeshManager();
	~MeshManager();

	MeshManager(const MeshManager&) = delete;
	MeshManager& operator=(const MeshManager&) = delete;

	void device_update_flags(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress);
	void device_update(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress);
	void device_update_displacement_images(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress);
	void device_update_mesh(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress);
	void device_update_attributes(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress);
	void device_update_bvh(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress);
	void update_svm_attributes(Device* device, DeviceScene* dscene, Scene* scene,
	                           vector<AttributeRequestSet>& mesh_attributes);
	void update_osl_attributes(Device* device, Scene* scene, vector<AttributeRequestSet>& mesh_attributes);
	void device_free(Device* device, DeviceScene* dscene);

	// Moves the mesh's vertices by its displacement shaders, evaluated on
	// the device; true when they moved.
	bool displace(Device* device, DeviceScene* dscene, Scene* scene, Mesh* mesh, Progress& progress);

	void tag_update(Scene* scene);
};

}  // namespace zav
