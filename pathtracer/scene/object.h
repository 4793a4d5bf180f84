#pragma once

// Objects place meshes in the scene; the object manager writes the
// per-object records the render kernel reads and, for static BVH scenes,
// bakes single-user transforms into the mesh data.

#include <atomic>
#include <map>

#include "kernel/kernel_layout.h"
#include "util/util_boundbox.h"
#include "util/util_thread.h"
#include "util/util_transform.h"
#include "util/util_types.h"
#include "util/util_vector.h"
#include "scene/node_enum.h"

namespace zav {

class Device;
class DeviceScene;
class Mesh;
class ParticleSystem;
class Progress;
class Scene;

/* Bits of "__object_flag" */
enum ObjectFlag : uint {
	OBJECT_FLAG_HOLDOUT_MASK = (1u << 20),
	OBJECT_FLAG_MOTION = (1u << 21),
	OBJECT_FLAG_TRANSFORM_APPLIED = (1u << 22),
	OBJECT_FLAG_NEGATIVE_SCALE_APPLIED = (1u << 23),
	OBJECT_FLAG_HAS_VOLUME = (1u << 24),
	OBJECT_FLAG_INTERSECTS_VOLUME = (1u << 25),
	OBJECT_FLAG_HAS_VERTEX_MOTION = (1u << 26),
};

/* Words of one object's record in "__objects" and "__objects_vector". */
enum { OBJECT_VECTOR_SIZE = 6 };

class Object {
public:
	Mesh* mesh;
	Transform transform;
	BoundBox bounds;
	ustring name;
	uint random_id;
	int pass_id;
	uint visibility;
	MotionTransform motion;
	bool use_motion;
	bool use_holdout;

	float3 instance_generated;
	float2 instance_uv;

	ParticleSystem* particle_system;
	int particle_index;

	Object();
	~Object();

	void tag_update(Scene* scene);

	void compute_bounds(bool motion_blur);
	void apply_transform(bool apply_to_motion);

	vector<float> motion_times();
};

class ObjectManager {
public:
	bool need_update;
	bool need_flags_update;

	ObjectManager();
	~ObjectManager();

	void device_update(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress);
	void device_update_transforms(Device* device, DeviceScene* dscene, Scene* scene, uint* object_flag,
	                              Progress& progress);

	void device_update_flags(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress,
	                         bool bounds_valid = true);
	void device_free(Device* device, DeviceScene* dscene);

	void tag_update(Scene* scene);

	void apply_static_transforms(DeviceScene* dscene, Scene* scene, uint* object_flag, Progress& progress);

protected:
	/* The shared state of one transform update. */
	struct UpdateObejctTransformState {
		int need_motion;
		std::map<ParticleSystem*, int> particle_offset;
		std::map<Mesh*, float> surface_area_map;
		uint* object_flag;
		float4* objects;
		float4* objects_vector;
		/* set by every worker that meets motion or curves */
		std::atomic<bool> have_motion, have_curves;
		Scene* scene;
		SpinLock queue_lock;
		SpinLock surface_area_lock;
		int queue_start_object;
	};

	void device_update_object_transform(UpdateObejctTransformState* state, Object* ob, int object_index);
	void device_update_object_transform_task(UpdateObejctTransformState* state);
	bool device_update_object_transform_pop_work(UpdateObejctTransformState* state, int* start_index,
	                                             int* num_objects);
};

}  // namespace zav
