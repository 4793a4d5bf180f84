#pragma once

// The path tracer's scene: settings nodes, geometry, objects and one manager
// per kind of scene data, and the device data they produce. The render
// kernel reads nothing but the named arrays and the constant block of the
// device scene.

#include "device/device_memory.h"
#include "kernel/kernel_data.h"
#include "scene/attribute.h"
#include "util/util_thread.h"
#include "util/util_types.h"
#include "util/util_vector.h"

namespace zav {

class BakeManager;
class Background;
class Camera;
class CurveSystemManager;
class Device;
class DeviceInfo;
class Film;
class ImageManager;
class Integrator;
class Light;
class LightManager;
class LookupTables;
class Mesh;
class MeshManager;
class Object;
class ObjectManager;
class ParticleSystem;
class ParticleSystemManager;
class Progress;
class Shader;
class ShaderManager;

/* Image slots per kind of image */
enum { TEX_NUM_MAX = 1024 };

class DeviceScene {
public:
	/* BVH */
	device_vector<float4> bvh_nodes;
	device_vector<float4> bvh_leaf_nodes;
	device_vector<uint> object_node;
	device_vector<float4> tri_storage;
	device_vector<uint> prim_type;
	device_vector<uint> prim_visibility;
	device_vector<uint> prim_index;
	device_vector<uint> prim_object;

	/* mesh */
	device_vector<uint> tri_shader;
	device_vector<float4> tri_vnormal;
	device_vector<float4> tri_vindex;
	device_vector<float4> tri_verts;

	device_vector<float4> curves;
	device_vector<float4> curve_keys;

	/* objects */
	device_vector<float4> objects;
	device_vector<float4> objects_vector;

	/* attributes */
	device_vector<uint4> attributes_map;
	device_vector<float> attributes_float;
	device_vector<float4> attributes_float3;
	device_vector<uchar4> attributes_uchar4;

	/* lights */
	device_vector<float4> light_distribution;
	device_vector<float4> light_data;
	device_vector<float2> light_background_marginal_cdf;
	device_vector<float2> light_background_conditional_cdf;

	/* particles */
	device_vector<float4> particles;

	/* shaders */
	device_vector<uint4> svm_nodes;
	device_vector<uint> shader_flag;
	device_vector<uint> object_flag;

	/* lookup tables */
	device_vector<float> lookup_table;

	/* integrator */
	device_vector<int> tr_noise;
	device_vector<float> tr_noise1d;

	/* image textures */
	device_vector<uchar4> tex_image_byte4[TEX_NUM_MAX];
	device_vector<float4> tex_image_float4[TEX_NUM_MAX];
	device_vector<float> tex_image_float[TEX_NUM_MAX];
	device_vector<uchar> tex_image_byte[TEX_NUM_MAX];

	/* packed images */
	device_vector<uchar4> tex_image_byte4_packed;
	device_vector<float4> tex_image_float4_packed;
	device_vector<uint4> tex_image_packed_info;

	KernelConstants data;
};

class SceneParams {
public:
	enum BVHType { BVH_DYNAMIC = 0, BVH_STATIC = 1, BVH_NUM_TYPES };

	int shadingsystem;
	int bvh_type;
	bool use_bvh_spatial_split;
	bool use_qbvh;
	bool persistent_data;

	SceneParams()
	{
		shadingsystem = 1;
		bvh_type = BVH_DYNAMIC;
		use_bvh_spatial_split = false;
		use_qbvh = false;
		persistent_data = false;
	}
};

// Always created with new: the device scene holds its image arrays inline.
class Scene {
public:
	/* settings nodes */
	Camera* camera;
	LookupTables* lookup_tables;
	Film* film;
	Background* background;
	Integrator* integrator;

	/* owned data */
	vector<Object*> objects;
	vector<Mesh*> meshes;
	vector<Shader*> shaders;
	vector<Light*> lights;
	vector<ParticleSystem*> particle_systems;

	/* data managers */
	ImageManager* image_manager;
	LightManager* light_manager;
	ShaderManager* shader_manager;
	MeshManager* mesh_manager;
	ObjectManager* object_manager;
	ParticleSystemManager* particle_system_manager;
	CurveSystemManager* curve_system_manager;
	BakeManager* bake_manager;

	/* default shaders, also in the list */
	Shader* default_surface;
	Shader* default_light;
	Shader* default_background;
	Shader* default_empty;

	/* device */
	Device* device;
	DeviceScene dscene;

	/* parameters */
	SceneParams params;

	/* held by whoever changes or updates the scene */
	thread_mutex mutex;

	Scene(const SceneParams& params, const DeviceInfo& device_info);
	~Scene();

	Scene(const Scene&) = delete;
	Scene& operator=(const Scene&) = delete;

	void device_update(Device* device, Progress& progress);

	bool need_global_attribute(AttributeStandard std);
	void need_global_attributes(AttributeRequestSet& attributes);

	enum MotionType { MOTION_NONE = 0, MOTION_PASS, MOTION_BLUR };
	MotionType need_motion(bool advanced_shading = true);

	bool need_update();
	bool need_reset();

	void reset();
	void device_free();

protected:
	/* some manager or settings node has device data to rebuild */
	bool need_data_update();

	void free_memory(bool final);
};

}  // namespace zav
