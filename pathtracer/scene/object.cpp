/*
 * Turns scene objects into per-object records and flag words for the render device, and bakes
 * transforms into mesh data where a static BVH permits it. device_update frees the old arrays, has
 * the records filled in parallel or serially, uploads them, and then bakes for static BVH scenes.
 * device_update_flags comes afterwards: it adds the volume bits to the host flag array that
 * device_update sized, uploads that array and clears the dirty flags. Workers share one state
 * struct on the caller's stack, with one spin lock for the work queue and another for the cache of
 * mesh areas. The order matters, because each stage adds bits to flag words that the record stage
 * overwrites whole.
 */
#include "scene/object.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "device/device.h"
#include "scene/curves.h"
#include "scene/light.h"
#include "scene/camera.h"
#include "scene/mesh.h"
#include "scene/particles.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "util/util_logging.h"
#include "util/util_progress.h"
#include "util/util_task.h"

namespace zav {

/* Object */

Object::Object()
{
	// An object starts without a mesh. tag_update, apply_transform and motion_times accept that,
	// while compute_bounds and the manager's update passes dereference the mesh unchecked, so it
	// must be set before they run.
	mesh = nullptr;
	transform = transform_identity();
	bounds = BoundBox::empty;
	random_id = 0;
	pass_id = 0;
	visibility = ~0u;
	motion.pre = transform_identity();
	motion.mid = transform_identity();
	motion.post = transform_identity();
	use_motion = false;
	use_holdout = false;
	instance_generated = make_float3(0.0f, 0.0f, 0.0f);
	instance_uv = make_float2(0.0f, 0.0f);
	particle_system = nullptr;
	particle_index = 0;
}

Object::~Object() {}

namespace {

// Compares bit for bit, so a matrix that is off by rounding, or that holds -0.0 in place of 0.0,
// does not count as identity and takes the general path.
bool is_identity(const Transform& tfm)
{
	Transform identity = transform_identity();
	return memcmp(&tfm, &identity, sizeof(Transform)) == 0;
}

// Transformed box: the box around the eight transformed corners.
BoundBox transform_box(const BoundBox& box, const Transform& tfm)
{
	BoundBox result = BoundBox::empty;
	for (int i = 0; i < 8; i++) {
		// Each bit of i picks min or max on one axis: i = 5 (binary 101) gives max.x, min.y,
		// max.z.
		float3 corner = make_float3((i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
		                            (i & 4) ? box.max.z : box.min.z);
		result.grow(transform_point(&tfm, corner));
	}
	return result;
}

// Determinant of the upper 3x3 part; translation plays no role. Its sign tells whether the
// transform mirrors, its magnitude by how much volume changes.
float determinant3(const Transform& t)
{
	return t.x.x * (t.y.y * t.z.z - t.y.z * t.z.y) - t.x.y * (t.y.x * t.z.z - t.y.z * t.z.x) +
	       t.x.z * (t.y.x * t.z.y - t.y.y * t.z.x);
}

float triangle_area(const float3& v1, const float3& v2, const float3& v3)
{
	// Both edges start at v2, and their cross product has the length of the parallelogram they
	// span, hence the half. A degenerate triangle gives 0.
	return len(cross(v3 - v2, v1 - v2)) * 0.5f;
}

}  // namespace

// Takes the box from mesh->bounds, so the mesh's own bounds must be current before this is called.
void Object::compute_bounds(bool motion_blur)
{
	BoundBox mbounds = mesh->bounds;

	if (motion_blur && use_motion) {
		DecompMotionTransform decomp;
		transform_motion_decompose(&decomp, &motion, &transform);

		bounds = BoundBox::empty;

		/* sample the motion: the box around every sampled position, the
		 * shutter's end included (rays are timed up to it) */
		for (int i = 0; i <= 128; i++) {
			// i runs from 0 to 128 inclusive, giving 129 samples: i = 0 is t = 0, i = 64 is t =
			// 0.5 and i = 128 is exactly t = 1.
			float t = (float)i / 128.0f;
			Transform ttfm;
			transform_motion_interpolate(&ttfm, &decomp, t);
			bounds.grow(transform_box(mbounds, ttfm));
		}
	}
	else {
		// Once the transform is baked, the vertices and their box already include it, and applying
		// it again would move the box twice.
		if (mesh->transform_applied)
			bounds = mbounds;
		else
			bounds = transform_box(mbounds, transform);
	}
}

// Moves vertices, curve keys and, on request, their motion steps through the object's transform,
// in place. The transform member itself keeps its value and transform_applied is left to the
// caller, so a second call would transform the data again; apply_static_transforms guards against
// that.
void Object::apply_transform(bool apply_to_motion)
{
	if (!mesh || is_identity(transform)) return;

	/* triangles */
	if (mesh->verts.size()) {
		/* store matrix to transform later: normals go with its inverse transpose */
		Transform tfm = transform;
		// Under non-uniform scale a normal moved by the plain matrix would no longer be
		// perpendicular to its surface; the inverse transpose keeps it so.
		mesh->normal_transform = transform_transpose(transform_inverse(tfm));

		for (size_t i = 0; i < mesh->verts.size(); i++) mesh->verts[i] = transform_point(&tfm, mesh->verts[i]);

		if (apply_to_motion) {
			Attribute* attr = mesh->attributes.find(STD_MOTION_P);
			if (attr) {
				// The motion attribute leaves out one step, whose positions are the mesh vertices
				// themselves. With 100 vertices and 3 motion steps it holds 100 * 2 = 200 entries.
				size_t steps_size = mesh->verts.size() * (mesh->motion_steps - 1);
				float3* vert_steps = attr->data_float3();
				for (size_t i = 0; i < steps_size; i++) vert_steps[i] = transform_point(&tfm, vert_steps[i]);
			}

			Attribute* attr_N = mesh->attributes.find(STD_MOTION_N);
			if (attr_N) {
				Transform ntfm = mesh->normal_transform;
				size_t steps_size = mesh->verts.size() * (mesh->motion_steps - 1);
				float3* normal_steps = attr_N->data_float3();
				// Scaling changes the length of a normal, so each one is normalized again after
				// the transform.
				for (size_t i = 0; i < steps_size; i++)
					normal_steps[i] = normalize(transform_direction(&ntfm, normal_steps[i]));
			}
		}
	}

	/* curves */
	if (mesh->curve_keys.size()) {
		/* radii scale with the cube root of the volume change */
		float scalar = cbrtf(fabsf(determinant3(transform)));

		// The w component is the key's radius and must not go through the point transform. A
		// uniform scale of 2 has determinant 8 and cube root 2, so radii double; scaling a single
		// axis by 8 gives the same factor.
		for (size_t i = 0; i < mesh->curve_keys.size(); i++) {
			float4& key = mesh->curve_keys[i];
			float3 co = transform_point(&transform, float4_to_float3(key));
			key = make_float4(co.x, co.y, co.z, key.w * scalar);
		}

		if (apply_to_motion) {
			Attribute* curve_attr = mesh->curve_attributes.find(STD_MOTION_P);
			if (curve_attr) {
				/* apply transform to motion curve keys */
				size_t steps_size = mesh->curve_keys.size() * (mesh->motion_steps - 1);
				float4* key_steps = (float4*)curve_attr->data();
				for (size_t i = 0; i < steps_size; i++) {
					float3 co = transform_point(&transform, float4_to_float3(key_steps[i]));
					key_steps[i] = make_float4(co.x, co.y, co.z, key_steps[i].w * scalar);
				}
			}
		}
	}

	/* a mirrored transform turns the normals around */
	float det = determinant3(transform);
	// A NaN determinant is treated like a mirrored one. The flag is only ever raised here, and
	// apply_static_transforms copies it into the object's flag word.
	if (det < 0.0f || std::isnan(det)) mesh->negative_scale_applied = true;

	if (bounds.valid()) {
		mesh->compute_bounds();
		compute_bounds(false);
	}
}

// Marks what depends on this object for the next update. Managers are flagged even when the object
// has no mesh.
void Object::tag_update(Scene* scene)
{
	if (mesh) {
		// Baked vertices still carry the old transform, so the mesh has to be updated along with
		// the object.
		if (mesh->transform_applied) mesh->need_update = true;

		// Emissive surfaces sampled as lights depend on where the object stands, so moving one has
		// to refresh the light manager too.
		for (Shader* shader : mesh->used_shaders) {
			if (shader->use_mis && shader->has_surface_emission) scene->light_manager->need_update = true;
		}
	}

	scene->camera->need_flags_update = true;
	scene->curve_system_manager->need_update = true;
	scene->mesh_manager->need_update = true;
	scene->object_manager->need_update = true;
}

// Returns times in -1 to 1 without the middle step, which the mesh's own vertices represent. With
// 3 steps the result is -1 and 1; with 5 it is -1, -0.5, 0.5 and 1. One step or fewer gives an
// empty list, which also avoids dividing by zero.
vector<float> Object::motion_times()
{
	/* compute times at which we sample motion for this object */
	vector<float> times;

	if (!mesh || mesh->motion_steps <= 1) return times;

	int motion_steps = (int)mesh->motion_steps;
	for (int step = 0; step < motion_steps; step++) {
		if (step != motion_steps / 2) {
			float time = 2.0f * step / (motion_steps - 1) - 1.0f;
			times.push_back(time);
		}
	}

	return times;
}

/* Object Manager */

ObjectManager::ObjectManager() : need_update(true), need_flags_update(true) {}

ObjectManager::~ObjectManager() {}

namespace {

// Drops w, the translation part, so that the scale test does not depend on the object's position.
float3 transform_row(const float4& row)
{
	return make_float3(row.x, row.y, row.z);
}

// The first three rows of a transform, the kernel's record form.
void write_rows(float4* dst, const Transform& tfm)
{
	dst[0] = tfm.x;
	dst[1] = tfm.y;
	dst[2] = tfm.z;
}

/* Objects are updated before the mesh manager drops the triangles whose
 * vertices lie outside their mesh, so the surface area leaves them out
 * itself rather than read past the vertices. */
bool triangle_in_mesh(const Mesh* mesh, const Mesh::Triangle& t)
{
	const size_t n = mesh->verts.size();
	for (int j = 0; j < 3; j++)
		if (t.v[j] < 0 || (size_t)t.v[j] >= n) return false;
	return true;
}

}  // namespace

// Writes the record and flag word of one object. Several workers run this at once without locking
// the output arrays, because each object_index is handed out once and touches only its own slots.
// Anything else shared goes through the atomics or the area lock.
void ObjectManager::device_update_object_transform(UpdateObejctTransformState* state, Object* ob, int object_index)
{
	float4* objects = state->objects;
	float4* objects_vector = state->objects_vector;

	Mesh* mesh = ob->mesh;
	uint flag = 0;

	/* compute transformations */
	Transform tfm = ob->transform;
	Transform itfm = transform_inverse(tfm);

	float pass_id = (float)ob->pass_id;
	// Maps the 32-bit id to the range 0 to 1: an id of 2147483648 becomes 0.5. The largest ids
	// round up to 1.0 in float, so the upper end is included.
	float random_number = (float)ob->random_id * 2.3283064e-10f; /* 2^-32 */
	int particle_index = 0;
	if (ob->particle_system) {
		auto it = state->particle_offset.find(ob->particle_system);
		// Turns an index within one system into an index over all systems. Index 3 in a system
		// whose offset is 11 becomes 14; an object without a particle system keeps 0, the dummy
		// particle.
		int offset = (it != state->particle_offset.end()) ? it->second : 0;
		particle_index = ob->particle_index + offset;
	}

	/* the squared lengths of rows 1, 2 and of the three columns against row 0 */
	float3 c0 = make_float3(tfm.x.x, tfm.y.x, tfm.z.x);
	float3 c1 = make_float3(tfm.x.y, tfm.y.y, tfm.z.y);
	float3 c2 = make_float3(tfm.x.z, tfm.y.z, tfm.z.z);
	// These are squared lengths, which is also the factor by which a uniform scale changes area:
	// scaling by 2 gives 4 here, and the cached area is multiplied by 4 below.
	float scale = dot(transform_row(tfm.x), transform_row(tfm.x));
	float lengths[5] = {dot(transform_row(tfm.y), transform_row(tfm.y)), dot(transform_row(tfm.z), transform_row(tfm.z)),
	                    dot(c0, c0), dot(c1, c1), dot(c2, c2)};
	// The tolerance is absolute and applies to squared lengths. The negated comparison makes a NaN
	// count as non-uniform, which keeps such a transform away from the shared area.
	bool uniform_scale = true;
	for (float l : lengths)
		if (!(fabsf(l - scale) < 1e-6f)) uniform_scale = false;

	/* with a uniform scale the object-space area is shared by every instance */
	float surface_area = 0.0f;
	if (uniform_scale) {
		state->surface_area_lock.lock();
		auto it = state->surface_area_map.find(mesh);
		bool found = it != state->surface_area_map.end();
		float area = found ? it->second : 0.0f;
		state->surface_area_lock.unlock();

		// The sum runs outside the lock so that a large mesh does not hold up the other workers.
		// Two of them may both miss and add up the same mesh; they store the same value, since
		// vertices are not changed until baking, after all records are written.
		if (!found) {
			for (const Mesh::Triangle& t : mesh->triangles)
				if (triangle_in_mesh(mesh, t))
					area += triangle_area(mesh->verts[t.v[0]], mesh->verts[t.v[1]], mesh->verts[t.v[2]]);

			state->surface_area_lock.lock();
			state->surface_area_map[mesh] = area;
			state->surface_area_lock.unlock();
		}
		surface_area = area * scale;
	}
	else {
		// Without a uniform scale no single factor converts the area, so each instance measures
		// its own transformed triangles and nothing is cached.
		for (const Mesh::Triangle& t : mesh->triangles) {
			if (!triangle_in_mesh(mesh, t)) continue;
			float3 p1 = transform_point(&tfm, mesh->verts[t.v[0]]);
			float3 p2 = transform_point(&tfm, mesh->verts[t.v[1]]);
			float3 p3 = transform_point(&tfm, mesh->verts[t.v[2]]);
			surface_area += triangle_area(p1, p2, p3);
		}
	}

	/* pack in texture */
	int offset = object_index * OBJECT_SIZE;

	// Slots 0-2 take the transform, 4-6 its inverse, 8-10 the scalar values. The kernel reads by
	// these positions, so the layout must change on both sides together.
	write_rows(&objects[offset + 0], tfm);
	write_rows(&objects[offset + 4], itfm);
	objects[offset + 8] = make_float4(surface_area, pass_id, random_number, __int_as_float(particle_index));
	objects[offset + 9] = make_float4(ob->instance_generated.x, ob->instance_generated.y, ob->instance_generated.z,
	                                  __int_as_float((int)mesh->curve_keys.size()));
	// The middle value is the number of motion steps on either side of the centre: 3 steps give 1,
	// 5 give 2. The cast to int comes before the subtraction, so a step count of 0 yields 0 and
	// does not wrap around.
	objects[offset + 10] = make_float4(ob->instance_uv.x, ob->instance_uv.y,
	                                   __int_as_float(((int)mesh->motion_steps - 1) / 2),
	                                   __int_as_float((int)mesh->verts.size()));

	if (state->need_motion == Scene::MOTION_PASS) {
		/* a mesh with its own motion positions keeps them in object space;
		 * otherwise the motion is taken relative to the object transform */
		Transform mtfm_pre = ob->motion.pre;
		Transform mtfm_post = ob->motion.post;

		if (mesh->attributes.find(STD_MOTION_P)) {
			flag |= OBJECT_FLAG_HAS_VERTEX_MOTION;
		}
		else {
			// Multiplying by the inverse first takes a current world-space position back to object
			// space and then on to its place at the earlier or later time.
			mtfm_pre = mtfm_pre * itfm;
			mtfm_post = mtfm_post * itfm;
		}

		int voffset = object_index * OBJECT_VECTOR_SIZE;
		write_rows(&objects_vector[voffset + 0], mtfm_pre);
		write_rows(&objects_vector[voffset + 3], mtfm_post);
	}
	else if (state->need_motion == Scene::MOTION_BLUR) {
		if (ob->use_motion) {
			/* decompose transformations for interpolation */
			DecompMotionTransform decomp;
			transform_motion_decompose(&decomp, &ob->motion, &ob->transform);
			// Replaces slots 0-7, the transform and inverse written above, so this has to come
			// after write_rows. The kernel tells the two layouts apart by OBJECT_FLAG_MOTION, set
			// next.
			memcpy(&objects[offset], &decomp, sizeof(float4) * 8);
			flag |= OBJECT_FLAG_MOTION;
			state->have_motion = true;
		}
	}

	if (mesh->use_motion_blur) state->have_motion = true;

	/* object flag */
	if (ob->use_holdout) flag |= OBJECT_FLAG_HOLDOUT_MASK;
	// Assigns the whole word and so discards earlier bits. The baking and volume bits must
	// therefore be added after this pass.
	state->object_flag[object_index] = flag;

	/* have curves */
	if (mesh->curves.size()) state->have_curves = true;
}

// Returns false once the queue is exhausted, leaving both outputs unset. With 100 objects the runs
// start at 0, 32, 64 and 96, the last one 4 long.
bool ObjectManager::device_update_object_transform_pop_work(UpdateObejctTransformState* state, int* start_index,
                                                            int* num_objects)
{
	/* hand out runs of objects: one per object would spend its time on the lock */
	static const int OBJECTS_PER_TASK = 32;
	const int total = (int)state->scene->objects.size();

	state->queue_lock.lock();
	bool have_work = state->queue_start_object < total;
	if (have_work) {
		int remaining = total - state->queue_start_object;
		*start_index = state->queue_start_object;
		*num_objects = remaining < OBJECTS_PER_TASK ? remaining : OBJECTS_PER_TASK;
		state->queue_start_object += *num_objects;
	}
	state->queue_lock.unlock();
	return have_work;
}

void ObjectManager::device_update_object_transform_task(UpdateObejctTransformState* state)
{
	int start_index, num_objects;
	while (device_update_object_transform_pop_work(state, &start_index, &num_objects)) {
		for (int i = 0; i < num_objects; i++) {
			const int object_index = start_index + i;
			device_update_object_transform(state, state->scene->objects[object_index], object_index);
		}
	}
}

// Fills the object arrays, then uploads them and sets the scene-wide BVH switches. A cancelled run
// returns before any upload.
void ObjectManager::device_update_transforms(Device* device, DeviceScene* dscene, Scene* scene, uint* object_flag,
                                             Progress& progress)
{
	UpdateObejctTransformState state;
	state.need_motion = scene->need_motion(device->info.advanced_shading);
	state.have_motion = false;
	state.have_curves = false;
	state.scene = scene;
	state.queue_start_object = 0;

	const size_t num_objects = scene->objects.size();
	state.object_flag = object_flag;
	state.objects = dscene->objects.resize(OBJECT_SIZE * num_objects);
	state.objects_vector = nullptr;
	if (state.need_motion == Scene::MOTION_PASS)
		state.objects_vector = dscene->objects_vector.resize(OBJECT_VECTOR_SIZE * num_objects);

	/* particle system device offsets; 0 is dummy particle */
	int numparticles = 1;
	// Offsets start at 1 because of the dummy: if the first system has 10 particles, the second
	// starts at 11. The map is complete before any worker starts and is only searched afterwards,
	// so it needs no lock.
	for (ParticleSystem* psys : scene->particle_systems) {
		state.particle_offset[psys] = numparticles;
		numparticles += (int)psys->particles.size();
	}

	/* many objects are shared among the workers, few done here */
	static const int OBJECTS_PER_TASK = 32;
	// From 64 objects on, there are at least two full runs to share out; 63 are still handled on
	// this thread.
	if (num_objects < (size_t)(2 * OBJECTS_PER_TASK)) {
		for (size_t i = 0; i < num_objects; i++) {
			device_update_object_transform(&state, scene->objects[i], (int)i);
			if (progress.get_cancel()) return;
		}
	}
	else {
		/* Without worker threads the one task is run by the waiting thread
		 * itself: a task per worker would be no task at all, and the records
		 * would stay unwritten. */
		TaskPool pool;
		const int num_threads = std::max(TaskScheduler::num_threads(), 1);
		for (int i = 0; i < num_threads; i++)
			pool.push([this, &state](int) { device_update_object_transform_task(&state); });
		// The tasks refer to state on this stack frame, so the function must not return before all
		// of them have finished. Workers do not check for cancellation; that happens after the
		// wait.
		pool.wait_work();
		if (progress.get_cancel()) return;
	}

	device->tex_alloc("__objects", dscene->objects, INTERPOLATION_NONE, EXTENSION_REPEAT);
	if (state.need_motion == Scene::MOTION_PASS)
		device->tex_alloc("__objects_vector", dscene->objects_vector, INTERPOLATION_NONE, EXTENSION_REPEAT);

	dscene->data.bvh.have_motion = state.have_motion;
	dscene->data.bvh.have_curves = state.have_curves;
	// The cautious default. apply_static_transforms, run later for static BVH scenes, replaces it
	// with the real answer.
	dscene->data.bvh.have_instancing = true;
}

// Leaves need_update set, since device_update_flags tests it as well and is the one to clear it.
void ObjectManager::device_update(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress)
{
	if (!need_update) return;

	verbose_log() << "Total " << scene->objects.size() << " objects.";

	// Comes before the empty-scene return so that a scene whose last object was removed does not
	// keep old records on the device.
	device_free(device, dscene);

	if (scene->objects.size() == 0) return;

	/* object info flag */
	uint* object_flag = dscene->object_flag.resize(scene->objects.size());

	/* set object transform matrices, before applying static transforms */
	progress.set_status("Updating Objects", "Copying Transformations to device");
	device_update_transforms(device, dscene, scene, object_flag, progress);

	if (progress.get_cancel()) return;

	/* prepare for static BVH building */
	if (scene->params.bvh_type == SceneParams::BVH_STATIC) {
		progress.set_status("Updating Objects", "Applying Static Transformations");
		apply_static_transforms(dscene, scene, object_flag, progress);
	}
}

// Needs the flag array sized by an earlier device_update. Pass bounds_valid as true only when the
// object bounds are current, as the overlap test relies on them.
void ObjectManager::device_update_flags(Device* device, DeviceScene* dscene, Scene* scene, Progress& /*progress*/,
                                        bool bounds_valid)
{
	if (!need_update && !need_flags_update) return;

	need_update = false;
	need_flags_update = false;

	if (scene->objects.size() == 0) return;

	/* object info flag */
	uint* object_flag = dscene->object_flag.get_data();

	vector<Object*> volume_objects;
	bool has_volume_objects = false;
	for (Object* object : scene->objects) {
		if (object->mesh->has_volume) {
			if (bounds_valid) volume_objects.push_back(object);
			has_volume_objects = true;
		}
	}

	// Two boxes meet when on every axis the distance between their centres is
	// at most the sum of their half sizes.
	auto boxes_meet = [](const BoundBox& a, const BoundBox& b) {
		// Touching boxes count as meeting: on an axis with 0 to 2 and 2 to 4 the centres are 2
		// apart and the half sizes add up to 2.
		float3 ca = (a.min + a.max) * 0.5f, cb = (b.min + b.max) * 0.5f;
		float3 ha = (a.max - a.min) * 0.5f, hb = (b.max - b.min) * 0.5f;
		return fabsf(ca.x - cb.x) <= ha.x + hb.x && fabsf(ca.y - cb.y) <= ha.y + hb.y &&
		       fabsf(ca.z - cb.z) <= ha.z + hb.z;
	};

	int object_index = 0;
	for (Object* object : scene->objects) {
		if (object->mesh->has_volume)
			object_flag[object_index] |= OBJECT_FLAG_HAS_VOLUME;
		else
			object_flag[object_index] &= ~OBJECT_FLAG_HAS_VOLUME;

		if (bounds_valid) {
			for (Object* volume_object : volume_objects) {
				// A volume's box always meets itself, so without this skip every volume object
				// would be marked as intersecting one.
				if (object == volume_object) continue;
				if (boxes_meet(object->bounds, volume_object->bounds)) {
					object_flag[object_index] |= OBJECT_FLAG_INTERSECTS_VOLUME;
					break;
				}
			}
		}
		else if (has_volume_objects) {
			/* without bounds any volume may reach any object */
			object_flag[object_index] |= OBJECT_FLAG_INTERSECTS_VOLUME;
		}
		++object_index;
	}

	/* allocate object flag */
	device->tex_alloc("__object_flag", dscene->object_flag, INTERPOLATION_NONE, EXTENSION_REPEAT);
}

void ObjectManager::device_free(Device* device, DeviceScene* dscene)
{
	device->tex_free(dscene->objects);
	dscene->objects.clear();

	device->tex_free(dscene->objects_vector);
	dscene->objects_vector.clear();

	device->tex_free(dscene->object_flag);
	dscene->object_flag.clear();
}

// Bakes the transform of each object that is the sole user of its mesh, and records whether
// anything is left that needs instancing. A mesh with several users has to stay in object space,
// since one set of vertices cannot hold several placements.
void ObjectManager::apply_static_transforms(DeviceScene* dscene, Scene* scene, uint* object_flag, Progress& progress)
{
	/* count mesh users */
	std::map<Mesh*, int> mesh_users;
	for (Object* object : scene->objects) mesh_users[object->mesh]++;

	int need_motion = scene->need_motion(true);
	const bool motion_blur = need_motion == Scene::MOTION_BLUR;
	// With motion passes, the record keeps pre and post transforms that expect vertex motion in
	// object space, so those positions must not be baked.
	const bool apply_to_motion = need_motion != Scene::MOTION_PASS;

	if (progress.get_cancel()) return;

	int i = 0;
	bool have_instancing = false;

	for (Object* object : scene->objects) {
		/* apply transforms for objects with single user meshes */
		if (mesh_users[object->mesh] == 1) {
			Mesh* mesh = object->mesh;
			// With any other displacement method only an identity transform qualifies.
			// apply_transform then returns at once, and the object is merely flagged as needing no
			// transform.
			bool bake = mesh->displacement_method == Mesh::DISPLACE_BUMP || is_identity(object->transform);
			// Baked vertices hold one fixed placement, so a moving object under motion blur
			// qualifies only if its motion transforms are all identity.
			if (bake && motion_blur && object->use_motion) {
				bake = is_identity(object->motion.pre) && is_identity(object->motion.mid) &&
				       is_identity(object->motion.post);
			}

			if (bake) {
				// A mesh baked in an earlier update is not transformed again, but the flag bits
				// below are still set, because the flag word was rewritten in this update.
				if (!mesh->transform_applied) {
					object->apply_transform(apply_to_motion);
					mesh->transform_applied = true;

					if (progress.get_cancel()) return;
				}

				object_flag[i] |= OBJECT_FLAG_TRANSFORM_APPLIED;
				if (mesh->negative_scale_applied) object_flag[i] |= OBJECT_FLAG_NEGATIVE_SCALE_APPLIED;
			}
			else {
				have_instancing = true;
			}
		}
		else {
			have_instancing = true;
		}

		i++;
	}

	dscene->data.bvh.have_instancing = have_instancing;
}

// need_flags_update can stay as it is: device_update_flags also runs when need_update alone is
// set.
void ObjectManager::tag_update(Scene* scene)
{
	need_update = true;
	scene->curve_system_manager->need_update = true;
	scene->mesh_manager->need_update = true;
	scene->light_manager->need_update = true;
}

}  // namespace zav
