// Objects and the object manager: records, flags, static transform baking.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "RecordingDevice.h"
#include "device/device.h"
#include "scene/curves.h"
#include "scene/film.h"
#include "scene/integrator.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/object.h"
#include "scene/particles.h"
#include "scene/scene.h"
#include "util/util_progress.h"
#include "util/util_task.h"

namespace zav {
namespace {

using testing_device::RecordingDevice;

// Drives scene objects and the object manager through real updates on a recording device, then
// reads back the float4 records, flag words and BVH settings that each update leaves in the
// scene's device arrays. The fixture hands meshes and objects to the scene, so an object's place
// in scene->objects is also its index in those arrays. A test fills the scene, forces an update,
// and looks at the arrays and at the textures the device received. Flags that depend on volumes
// come from a second step, which has to run after the object update.
class PtObjectTest : public ::testing::Test {
protected:
	// The scene already exists when a test body runs, so tests that need another BVH type change
	// scene->params rather than the fixture's own params.
	void SetUp() override
	{
		scene.reset(new Scene(params, info));
		device.reset(new RecordingDevice(info, stats));
	}

	// A unit right triangle in the xy plane (area 0.5), owned by the scene.
	Mesh* add_triangle_mesh()
	{
		Mesh* mesh = new Mesh();
		mesh->verts.push_back(make_float3(0.0f, 0.0f, 0.0f));
		mesh->verts.push_back(make_float3(1.0f, 0.0f, 0.0f));
		mesh->verts.push_back(make_float3(0.0f, 1.0f, 0.0f));
		mesh->add_triangle(0, 1, 2, 0, false, false);
		// Taken after the vertices are in place, so that the bounds run from (0, 0, 0) to (1, 1,
		// 0).
		mesh->compute_bounds();
		// The scene holds the mesh from here on; the returned pointer is for the test to adjust it
		// with, and must not be used after the scene is reset.
		scene->meshes.push_back(mesh);
		return mesh;
	}

	// Several objects may be given the same mesh, which makes them instances of it. The order of
	// calls decides the record index: the first object added is record(0).
	Object* add_object(Mesh* mesh, const Transform& tfm = transform_identity())
	{
		Object* ob = new Object();
		ob->mesh = mesh;
		ob->transform = tfm;
		scene->objects.push_back(ob);
		return ob;
	}

	void update_objects()
	{
		// Raised by hand so that the update runs whatever an earlier step did to the flag; the
		// flags step, for one, lowers it.
		scene->object_manager->need_update = true;
		scene->object_manager->device_update(device.get(), &scene->dscene, scene.get(), progress);
	}

	// Records lie end to end in one flat array, OBJECT_SIZE float4 apiece, so record(1) starts at
	// element OBJECT_SIZE. Call it again after an update, as the array may have been resized.
	const float4* record(int i) { return &scene->dscene.objects[(size_t)i * OBJECT_SIZE]; }

	// These stand before scene and device because members are destroyed in reverse order: what the
	// two were built from outlives them.
	SceneParams params;
	DeviceInfo info;
	Stats stats;
	Progress progress;
	std::unique_ptr<Scene> scene;
	std::unique_ptr<RecordingDevice> device;
};

TEST_F(PtObjectTest, Defaults)
{
	Object ob;
	EXPECT_EQ(ob.mesh, nullptr);
	EXPECT_EQ(ob.transform, transform_identity());
	EXPECT_EQ(ob.visibility, ~0u);
	EXPECT_EQ(ob.motion.pre, transform_identity());
	// Bounds stay invalid until compute_bounds is called; an object does not start with an empty
	// box at the origin.
	EXPECT_FALSE(ob.bounds.valid());
	// There is no mesh here, so motion_times has to cope with a null mesh pointer and report no
	// times.
	EXPECT_TRUE(ob.motion_times().empty());
}

TEST_F(PtObjectTest, SurfaceAreaLeavesOutTrianglesWithVerticesOutsideTheMesh)
{
	/* the mesh manager drops such triangles after the objects are updated;
	 * the area must count only the triangles that stay */
	for (const Transform& tfm : {transform_identity(), transform_scale(1.0f, 2.0f, 1.0f)}) {
		// A fresh scene for each transform, so that record(0) belongs to the object added in this
		// pass.
		scene.reset(new Scene(params, info));
		Mesh* mesh = add_triangle_mesh();
		// The mesh has vertices 0 to 2, so index 3 is the first one past the end; the next
		// triangle tries the other side with -1.
		mesh->add_triangle(0, 1, 3, 0, false, false);
		mesh->add_triangle(-1, 1, 2, 0, false, false);
		add_object(mesh, tfm);
		update_objects();
		// The one valid triangle has area 0.5. Stretching y by 2 doubles its height, giving 0.5 *
		// 1 * 2 = 1; a bad triangle that was counted would change the sum.
		EXPECT_FLOAT_EQ(record(0)[8].x, tfm == transform_identity() ? 0.5f : 1.0f);
	}
}

TEST_F(PtObjectTest, MotionTimes)
{
	Mesh* mesh = add_triangle_mesh();
	Object ob;
	ob.mesh = mesh;
	mesh->motion_steps = 1;
	// A single step means no motion, so there are no extra times to sample.
	EXPECT_TRUE(ob.motion_times().empty());
	mesh->motion_steps = 3;
	vector<float> three = ob.motion_times();
	// Three steps lie at -1, 0 and 1. The middle one is the mesh's own position and is left out,
	// which leaves two times.
	ASSERT_EQ(three.size(), 2u);
	EXPECT_FLOAT_EQ(three[0], -1.0f);
	EXPECT_FLOAT_EQ(three[1], 1.0f);
	mesh->motion_steps = 4;
	vector<float> four = ob.motion_times();
	ASSERT_EQ(four.size(), 3u);
	// Four steps lie at -1, -1/3, 1/3 and 1. The one at index 4 / 2 = 2 is left out, so -1/3 is
	// followed directly by 1.
	EXPECT_FLOAT_EQ(four[1], -1.0f / 3.0f);
	EXPECT_FLOAT_EQ(four[2], 1.0f);
}

TEST_F(PtObjectTest, RecordWords)
{
	Mesh* mesh = add_triangle_mesh();
	mesh->add_curve_key(make_float3(0.0f, 0.0f, 0.0f), 0.1f);
	mesh->add_curve_key(make_float3(0.0f, 0.0f, 1.0f), 0.1f);
	// The curve uses both keys. It adds to the key count in the record but not to the surface
	// area, which stays that of the triangle.
	mesh->add_curve(0, 2, 0);
	mesh->motion_steps = 5;

	Object* a = add_object(mesh, transform_translate(1.0f, 2.0f, 3.0f));
	a->pass_id = 3;
	// This is 2^31. The record holds random_id scaled by 1 / 2^32, so the expected number is
	// exactly 0.5.
	a->random_id = 2147483648u;
	a->instance_generated = make_float3(0.5f, 0.25f, 0.125f);
	a->instance_uv = make_float2(0.75f, 0.5f);
	a->use_holdout = true;
	Object* b = add_object(mesh, transform_scale(2.0f, 2.0f, 2.0f));
	b->random_id = 0;

	update_objects();

	const float4* ra = record(0);
	// Elements 0 to 2 are the rows of the object transform, with the translation in w: 1 in the
	// first row, 3 in the third.
	EXPECT_EQ(ra[0], make_float4(1.0f, 0.0f, 0.0f, 1.0f));
	EXPECT_EQ(ra[2], make_float4(0.0f, 0.0f, 1.0f, 3.0f));
	// The inverse transform starts at element 4, so the translation by 1 in x comes back as -1.
	EXPECT_EQ(ra[4], make_float4(1.0f, 0.0f, 0.0f, -1.0f));
	EXPECT_FLOAT_EQ(ra[8].x, 0.5f);  // surface area
	EXPECT_EQ(ra[8].y, 3.0f);        // pass id as a value
	EXPECT_EQ(ra[8].z, 0.5f);        // random number
	// Some words hold an integer's bits rather than its value, and must be read with
	// __float_as_int. This one is the particle index, 0 for an object without a particle system.
	EXPECT_EQ(__float_as_int(ra[8].w), 0);
	EXPECT_EQ(ra[9].x, 0.5f);
	EXPECT_EQ(__float_as_int(ra[9].w), 2);  // curve keys
	EXPECT_EQ(ra[10].y, 0.5f);
	EXPECT_EQ(__float_as_int(ra[10].z), 2);  // (5 - 1) / 2
	EXPECT_EQ(__float_as_int(ra[10].w), 3);  // vertices

	// Uniform scale 2: four times the area.
	const float4* rb = record(1);
	EXPECT_FLOAT_EQ(rb[8].x, 2.0f);
	EXPECT_EQ(rb[8].z, 0.0f);
	// Second row of the inverse: scaling by 2 is undone by 0.5.
	EXPECT_EQ(rb[5], make_float4(0.0f, 0.5f, 0.0f, 0.0f));

	EXPECT_EQ(scene->dscene.object_flag[0], (uint)OBJECT_FLAG_HOLDOUT_MASK);
	EXPECT_EQ(scene->dscene.object_flag[1], 0u);
	EXPECT_EQ(scene->dscene.data.bvh.have_curves, 1);
	// Five motion steps alone do not count as motion: neither motion blur nor a moving object was
	// asked for.
	EXPECT_EQ(scene->dscene.data.bvh.have_motion, 0);
	// Neither transform was baked into the shared mesh, so the objects remain instances.
	EXPECT_EQ(scene->dscene.data.bvh.have_instancing, 1);
	EXPECT_NE(device->texture("__objects"), nullptr);
	// The vector records are made for the motion pass, which this film does not have.
	EXPECT_EQ(device->texture("__objects_vector"), nullptr);

	// Object manager leaves its flag for the flags step.
	EXPECT_TRUE(scene->object_manager->need_update);
}

TEST_F(PtObjectTest, NonUniformScaleTransformsEachTriangle)
{
	Mesh* mesh = add_triangle_mesh();
	add_object(mesh, transform_scale(2.0f, 3.0f, 1.0f));
	update_objects();
	// The legs become 2 and 3, so the area is 0.5 * 2 * 3 = 3. One scale factor taken from the
	// determinant would give about 1.65 instead, which is why each triangle has to be transformed.
	EXPECT_FLOAT_EQ(record(0)[8].x, 3.0f);
}

TEST_F(PtObjectTest, ParticleIndexCountsTheSystemsBefore)
{
	Mesh* mesh = add_triangle_mesh();
	ParticleSystem* first = new ParticleSystem();
	first->particles.resize(3);
	ParticleSystem* second = new ParticleSystem();
	second->particles.resize(2);
	scene->particle_systems.push_back(first);
	scene->particle_systems.push_back(second);

	Object* ob = add_object(mesh);
	ob->particle_system = second;
	// The index counts within the object's own system; the update turns it into a place in the
	// array shared by all systems.
	ob->particle_index = 1;
	ParticleSystem stray;
	Object* lost = add_object(mesh);
	lost->particle_system = &stray;
	lost->particle_index = 2;

	update_objects();
	// One for the dummy particle at the front of the array, three for the first system, and the
	// object's own index 1.
	EXPECT_EQ(__float_as_int(record(0)[8].w), 5);  // 1 + 3 + 1
	EXPECT_EQ(__float_as_int(record(1)[8].w), 2);  // not in the list: offset 0
}

TEST_F(PtObjectTest, MotionPassWritesVectorRecords)
{
	// Without this pass no vector records are made, as RecordWords shows.
	Pass::add(PASS_MOTION, scene->film->passes);
	Mesh* still = add_triangle_mesh();
	Mesh* deforming = add_triangle_mesh();
	// A mesh with its own motion positions changes how its object's record is written: the motion
	// transforms are then stored whole, not relative to the object.
	deforming->attributes.add(STD_MOTION_P);

	Object* a = add_object(still, transform_translate(1.0f, 0.0f, 0.0f));
	a->motion.pre = transform_translate(0.0f, 0.0f, 0.0f);
	a->motion.post = transform_translate(2.0f, 0.0f, 0.0f);
	Object* b = add_object(deforming, transform_translate(1.0f, 0.0f, 0.0f));
	b->motion.post = transform_translate(2.0f, 0.0f, 0.0f);

	update_objects();
	// Two objects with six float4 each: three rows for pre, then three for post. Elements 0 and 3
	// are the first rows of object 0, and element 9 is the first row of object 1's post.
	ASSERT_EQ(scene->dscene.objects_vector.size(), 12u);
	EXPECT_NE(device->texture("__objects_vector"), nullptr);
	// Relative to the object transform: pre moves back by 1, post on by 1.
	EXPECT_EQ(scene->dscene.objects_vector[0].w, -1.0f);
	EXPECT_EQ(scene->dscene.objects_vector[3].w, 1.0f);
	// Own motion positions: the transforms as they are.
	EXPECT_EQ(scene->dscene.objects_vector[9].w, 2.0f);
	EXPECT_EQ(scene->dscene.object_flag[1], (uint)OBJECT_FLAG_HAS_VERTEX_MOTION);
	EXPECT_EQ(scene->dscene.object_flag[0], 0u);
}

TEST_F(PtObjectTest, MotionBlurDecomposesMovingObjects)
{
	scene->integrator->motion_blur = true;
	Mesh* mesh = add_triangle_mesh();
	Object* ob = add_object(mesh);
	// Both switches are needed: motion blur on the integrator and use_motion on the object. The
	// second object below lacks the latter and gets no flag.
	ob->use_motion = true;
	ob->motion.pre = transform_translate(-1.0f, 0.0f, 0.0f);
	ob->motion.post = transform_translate(1.0f, 0.0f, 0.0f);
	add_object(mesh);

	update_objects();
	EXPECT_EQ(scene->dscene.object_flag[0], (uint)OBJECT_FLAG_MOTION);
	EXPECT_EQ(scene->dscene.object_flag[1], 0u);
	EXPECT_EQ(scene->dscene.data.bvh.have_motion, 1);

	DecompMotionTransform decomp;
	transform_motion_decompose(&decomp, &ob->motion, &ob->transform);
	// The decomposed motion takes the place of the transform at the start of the record. The
	// comparison is byte for byte, so the update must decompose the same motion with the same
	// function.
	EXPECT_EQ(memcmp(record(0), &decomp, sizeof(decomp)), 0);

	// Bounds sample the motion.
	ob->compute_bounds(true);
	EXPECT_NEAR(ob->bounds.min.x, -1.0f, 1e-4f);
	// The triangle reaches x = 1 and the object moves up to 1 further, so the far edge is near 2.
	EXPECT_GT(ob->bounds.max.x, 1.9f);
}

// A moving prop's bounds hold it over the whole shutter, its end included: a
// ray at the shutter's end is tested against the prop only when the prop lies
// within them. Two props of one mesh, one sliding and one turning, so that a
// mix-up of their motions shows.
TEST_F(PtObjectTest, MotionBoundsHoldThePropAtTheShuttersEnd)
{
	Mesh* mesh = add_triangle_mesh();
	Object* slides = add_object(mesh, transform_translate(0.0f, 0.0f, 5.0f));
	slides->use_motion = true;
	slides->motion.pre = transform_translate(-64.0f, 0.0f, 5.0f);
	slides->motion.post = transform_translate(64.0f, 0.0f, 5.0f);
	Object* turns = add_object(mesh, transform_translate(0.0f, 3.0f, 0.0f));
	turns->use_motion = true;
	// The rotation applies first and the translation second, so the prop turns about its own
	// origin at y = 3 and not about the world's.
	turns->motion.pre = transform_translate(0.0f, 3.0f, 0.0f) * transform_rotate(-1.5f, make_float3(0.0f, 0.0f, 1.0f));
	turns->motion.post = transform_translate(0.0f, 3.0f, 0.0f) * transform_rotate(1.5f, make_float3(0.0f, 0.0f, 1.0f));

	for (Object* ob : {slides, turns}) {
		// The true argument asks for bounds over the motion; the object's resting transform alone
		// would miss the ends of the path.
		ob->compute_bounds(true);
		DecompMotionTransform decomp;
		transform_motion_decompose(&decomp, &ob->motion, &ob->transform);
		// Time 0 is the shutter's start and 1 its end. For the sliding prop at 1, the vertex (1,
		// 0, 0) lies at x = 65, which the bounds must still reach.
		for (float t : {0.0f, 0.5f, 1.0f}) {
			Transform at;
			transform_motion_interpolate(&at, &decomp, t);
			SCOPED_TRACE(testing::Message() << (ob == slides ? "sliding" : "turning") << " prop at " << t);
			for (const float3& v : mesh->verts) {
				const float3 p = transform_point(&at, v);
				for (int a = 0; a < 3; a++) {
					// There is no tolerance here: a vertex just outside the box by rounding would
					// already be missed by a ray, so the bounds have to include it.
					EXPECT_LE(ob->bounds.min[a], p[a]);
					EXPECT_GE(ob->bounds.max[a], p[a]);
				}
			}
		}
	}
	// each keeps its own path: the sliding one never leaves z = 5
	EXPECT_FLOAT_EQ(slides->bounds.min.z, 5.0f);
	// Turning about z keeps the triangle flat, but the rotation is computed in floats, hence the
	// small tolerance.
	EXPECT_NEAR(turns->bounds.min.z, 0.0f, 1e-5f);
}

TEST_F(PtObjectTest, ManyObjectsAreSharedAmongWorkers)
{
	TaskScheduler::init(4);
	Mesh* mesh = add_triangle_mesh();
	for (int count : {63, 64, 100}) {
		// The scene's list holds raw pointers, so the objects are deleted before it is cleared.
		// The mesh stays and serves the next count.
		for (Object* ob : scene->objects) delete ob;
		scene->objects.clear();
		// The translation and the pass id both equal the index, so a record that is skipped, or
		// written into another object's place, shows up in either word.
		for (int i = 0; i < count; i++) add_object(mesh, transform_translate((float)i, 0.0f, 0.0f))->pass_id = i;
		update_objects();
		ASSERT_EQ(scene->dscene.objects.size(), (size_t)count * OBJECT_SIZE);
		for (int i = 0; i < count; i++) {
			EXPECT_EQ(record(i)[0].w, (float)i) << count;
			EXPECT_EQ(record(i)[8].y, (float)i) << count;
			EXPECT_FLOAT_EQ(record(i)[8].x, 0.5f) << count;
		}
	}
	TaskScheduler::exit();
}

TEST_F(PtObjectTest, ManyObjectsAreWrittenWithoutWorkers)
{
	/* a scheduler started with a count below zero has no workers: the
	 * update's own thread must write every record */
	TaskScheduler::init(-1);
	// Checked first, because with any worker present the test would no longer prove that the
	// calling thread does the writing.
	ASSERT_EQ(TaskScheduler::num_threads(), 0);
	Mesh* mesh = add_triangle_mesh();
	for (int count : {64, 100}) {
		for (Object* ob : scene->objects) delete ob;
		scene->objects.clear();
		for (int i = 0; i < count; i++) {
			Object* ob = add_object(mesh, transform_translate((float)i, 0.0f, 0.0f));
			ob->pass_id = i;
			// Odd objects get the holdout flag, so the flag array is checked for misplaced entries
			// as well as the records.
			ob->use_holdout = (i % 2) == 1;
		}
		update_objects();
		ASSERT_EQ(scene->dscene.objects.size(), (size_t)count * OBJECT_SIZE);
		for (int i = 0; i < count; i++) {
			EXPECT_EQ(record(i)[0].w, (float)i) << count;
			// The inverse translation. For object 0 this expects -0.0, which compares equal to
			// 0.0.
			EXPECT_EQ(record(i)[4].w, -(float)i) << count;
			EXPECT_EQ(record(i)[8].y, (float)i) << count;
			EXPECT_FLOAT_EQ(record(i)[8].x, 0.5f) << count;
			EXPECT_EQ(scene->dscene.object_flag[i], (i % 2) ? (uint)OBJECT_FLAG_HOLDOUT_MASK : 0u) << count;
		}
	}
	TaskScheduler::exit();
}

// The workers of one update share what they find about motion and curves.
class PtObjectThreadsTest : public PtObjectTest {};

TEST_F(PtObjectThreadsTest, WorkersTellOfMotionAndCurvesTheyMeet)
{
	TaskScheduler::init(8);
	struct Case {
		const char* name;
		bool moving, curly;
	};
	const Case cases[] = {
	    {"still meshes without curves", false, false},
	    {"every other mesh moving, every fourth with curves", true, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// Each case starts from a new scene, so no motion or curve setting carries over from the
		// one before.
		scene.reset(new Scene(params, info));
		for (int i = 0; i < 256; i++) {
			Mesh* mesh = add_triangle_mesh();
			mesh->use_motion_blur = c.moving && (i % 2) == 1;
			// Objects 3, 7, 11 and so on have curves, and being odd they move too. That makes 128
			// moving meshes and 64 with curves, spread over the whole list so that several workers
			// can meet them.
			if (c.curly && (i % 4) == 3) {
				mesh->add_curve_key(make_float3(0.0f, 0.0f, 0.0f), 0.1f);
				mesh->add_curve_key(make_float3(0.0f, 0.0f, 1.0f), 0.1f);
				mesh->add_curve(0, 2, 0);
			}
			add_object(mesh, transform_translate((float)i, 0.0f, 0.0f))->pass_id = i;
		}
		update_objects();
		// The mesh's use_motion_blur is enough to raise this; no object here has motion of its
		// own.
		EXPECT_EQ(scene->dscene.data.bvh.have_motion, c.moving ? 1 : 0);
		EXPECT_EQ(scene->dscene.data.bvh.have_curves, c.curly ? 1 : 0);
		for (int i = 0; i < 256; i++) EXPECT_EQ(record(i)[8].y, (float)i);
	}
	TaskScheduler::exit();
}

TEST_F(PtObjectTest, CancelStopsBeforeUpload)
{
	Mesh* mesh = add_triangle_mesh();
	add_object(mesh);
	// Set before the update starts, so the records must not reach the device, and the manager's
	// flag must stay up for a later update.
	progress.set_cancel("stop");
	update_objects();
	EXPECT_EQ(device->texture("__objects"), nullptr);
	EXPECT_TRUE(scene->object_manager->need_update);
}

TEST_F(PtObjectTest, StaticTransformsBakeSingleUsers)
{
	// Baking transforms into meshes belongs to the static BVH; the steps below depend on this
	// being set before the update.
	scene->params.bvh_type = SceneParams::BVH_STATIC;
	Mesh* single = add_triangle_mesh();
	Mesh* shared = add_triangle_mesh();
	Mesh* mirrored = add_triangle_mesh();
	Mesh* displaced = add_triangle_mesh();
	// True displacement rules out baking, even though this mesh has a single user.
	displaced->displacement_method = Mesh::DISPLACE_TRUE;
	Mesh* identity = add_triangle_mesh();

	Object* a = add_object(single, transform_translate(0.0f, 0.0f, 5.0f));
	a->compute_bounds(false);
	// Two objects use this mesh, so moving its vertices for one of them would move the other as
	// well. Their identity transforms make no difference to that.
	add_object(shared);
	add_object(shared);
	// Mirroring in x gives a negative determinant, which the flags have to record apart from the
	// baking itself.
	add_object(mirrored, transform_scale(-1.0f, 1.0f, 1.0f));
	add_object(displaced, transform_translate(1.0f, 0.0f, 0.0f));
	add_object(identity);

	update_objects();
	const uint* flags = scene->dscene.object_flag.get_data();
	EXPECT_EQ(flags[0], (uint)OBJECT_FLAG_TRANSFORM_APPLIED);
	EXPECT_TRUE(single->transform_applied);
	EXPECT_EQ(single->verts[0].z, 5.0f);
	EXPECT_EQ(single->bounds.min.z, 5.0f);  // the mesh bounds follow
	// The vertices already lie at z = 5. Applying the object transform again here would put the
	// bounds at z = 10.
	a->compute_bounds(false);  // a baked mesh's bounds are the object's
	EXPECT_EQ(a->bounds.min.z, 5.0f);

	EXPECT_EQ(flags[1], 0u);
	EXPECT_EQ(flags[2], 0u);
	EXPECT_FALSE(shared->transform_applied);

	EXPECT_EQ(flags[3], (uint)(OBJECT_FLAG_TRANSFORM_APPLIED | OBJECT_FLAG_NEGATIVE_SCALE_APPLIED));
	EXPECT_TRUE(mirrored->negative_scale_applied);
	EXPECT_EQ(mirrored->verts[1].x, -1.0f);

	EXPECT_EQ(flags[4], 0u);
	EXPECT_FALSE(displaced->transform_applied);

	// Identity: nothing moves, yet the transform counts as applied.
	EXPECT_EQ(flags[5], (uint)OBJECT_FLAG_TRANSFORM_APPLIED);
	EXPECT_TRUE(identity->transform_applied);
	EXPECT_EQ(identity->verts[1].x, 1.0f);

	// The shared and the displaced meshes still need their object transforms, so instancing stays
	// on.
	EXPECT_EQ(scene->dscene.data.bvh.have_instancing, 1);
}

TEST_F(PtObjectTest, AllBakedClearsInstancing)
{
	scene->params.bvh_type = SceneParams::BVH_STATIC;
	// The only object is the single user of its mesh, so its transform is baked and no instance is
	// left.
	add_object(add_triangle_mesh(), transform_translate(1.0f, 0.0f, 0.0f));
	update_objects();
	EXPECT_EQ(scene->dscene.data.bvh.have_instancing, 0);
}

TEST_F(PtObjectTest, ApplyTransformScalesCurvesAndMotion)
{
	Mesh* mesh = add_triangle_mesh();
	mesh->add_curve_key(make_float3(1.0f, 0.0f, 0.0f), 0.5f);
	mesh->add_curve(0, 1, 0);
	Attribute* mP = mesh->attributes.add(STD_MOTION_P);
	mP->data_float3()[0] = make_float3(1.0f, 1.0f, 1.0f);
	Attribute* cmP = mesh->curve_attributes.add(STD_MOTION_P);
	// Curve motion keys are float4 with the radius in w, so a transform has to treat w differently
	// from the position.
	float4* key_steps = (float4*)cmP->data();
	key_steps[0] = make_float4(1.0f, 0.0f, 0.0f, 0.5f);

	Object ob;
	ob.mesh = mesh;
	ob.transform = transform_scale(8.0f, 1.0f, 1.0f);
	ob.apply_transform(true);
	EXPECT_EQ(mesh->curve_keys[0].x, 8.0f);
	// A radius is one number, so the scale is averaged as the cube root of the determinant: 8
	// gives 2, and 0.5 * 2 = 1.
	EXPECT_FLOAT_EQ(mesh->curve_keys[0].w, 1.0f);  // cube root of 8
	EXPECT_EQ(mP->data_float3()[0].x, 8.0f);
	EXPECT_EQ(key_steps[0].x, 8.0f);
	EXPECT_FLOAT_EQ(key_steps[0].w, 1.0f);
	// Normals go by the inverse transpose, which turns a stretch of 8 along x into 1/8.
	EXPECT_FLOAT_EQ(mesh->normal_transform.x.x, 0.125f);
	EXPECT_FALSE(mesh->negative_scale_applied);

	// Without motion: motion positions stay.
	Object again;
	again.mesh = mesh;
	again.transform = transform_scale(2.0f, 1.0f, 1.0f);
	again.apply_transform(false);
	EXPECT_EQ(mP->data_float3()[0].x, 8.0f);
	// Transforms pile up in the vertices: x went from 1 to 8 and now to 16, while the motion
	// position above stayed at 8.
	EXPECT_EQ(mesh->verts[1].x, 16.0f);
}

TEST_F(PtObjectTest, VolumeFlags)
{
	Mesh* volume = add_triangle_mesh();
	volume->has_volume = true;
	Mesh* plain = add_triangle_mesh();
	Mesh* far = add_triangle_mesh();
	Object* v = add_object(volume);
	// The triangle starts at x = 1, just where the volume's bounds end. Touching counts as
	// intersecting.
	Object* near = add_object(plain, transform_translate(1.0f, 0.0f, 0.0f));  // touching
	Object* away = add_object(far, transform_translate(5.0f, 0.0f, 0.0f));
	// The flags step compares object bounds when its last argument is true, so they have to be
	// computed beforehand.
	for (Object* ob : scene->objects) ob->compute_bounds(false);
	(void)v;
	(void)near;
	(void)away;

	update_objects();
	// Runs after update_objects, which sizes the flag array and fills its first bits; this step
	// adds the volume bits.
	scene->object_manager->device_update_flags(device.get(), &scene->dscene, scene.get(), progress, true);
	const uint* flags = scene->dscene.object_flag.get_data();
	EXPECT_EQ(flags[0], (uint)OBJECT_FLAG_HAS_VOLUME);  // not against itself
	EXPECT_EQ(flags[1], (uint)OBJECT_FLAG_INTERSECTS_VOLUME);
	EXPECT_EQ(flags[2], 0u);
	EXPECT_FALSE(scene->object_manager->need_update);
	EXPECT_FALSE(scene->object_manager->need_flags_update);
	EXPECT_NE(device->texture("__object_flag"), nullptr);

	// Clear flags: nothing happens.
	volume->has_volume = false;
	// Both flags are down after the last call, so this one returns without work and the old volume
	// bit stays, although the mesh no longer has a volume.
	scene->object_manager->device_update_flags(device.get(), &scene->dscene, scene.get(), progress, true);
	EXPECT_EQ(flags[0], (uint)OBJECT_FLAG_HAS_VOLUME);

	// Without bounds: every object once any volume exists; the bit is never cleared.
	volume->has_volume = true;
	scene->object_manager->need_flags_update = true;
	// False says that object bounds are not ready. With no boxes to compare, each object is taken
	// to intersect, the volume's own object included.
	scene->object_manager->device_update_flags(device.get(), &scene->dscene, scene.get(), progress, false);
	EXPECT_EQ(flags[0], (uint)(OBJECT_FLAG_HAS_VOLUME | OBJECT_FLAG_INTERSECTS_VOLUME));
	EXPECT_EQ(flags[2], (uint)OBJECT_FLAG_INTERSECTS_VOLUME);
	volume->has_volume = false;
	scene->object_manager->need_flags_update = true;
	scene->object_manager->device_update_flags(device.get(), &scene->dscene, scene.get(), progress, true);
	// The volume bit follows the mesh and goes, while the intersection bit from the previous call
	// remains.
	EXPECT_EQ(flags[0], (uint)OBJECT_FLAG_INTERSECTS_VOLUME);
}

TEST_F(PtObjectTest, TagsReachTheManagers)
{
	Mesh* mesh = add_triangle_mesh();
	Object* ob = add_object(mesh);
	scene->curve_system_manager->need_update = false;
	scene->mesh_manager->need_update = false;
	scene->object_manager->need_update = false;
	scene->light_manager->need_update = false;
	mesh->need_update = false;
	// A baked mesh carries the old object transform in its vertices, so a change to the object
	// makes the mesh stale too.
	mesh->transform_applied = true;
	ob->tag_update(scene.get());
	EXPECT_TRUE(mesh->need_update);
	EXPECT_TRUE(scene->curve_system_manager->need_update);
	EXPECT_TRUE(scene->mesh_manager->need_update);
	EXPECT_TRUE(scene->object_manager->need_update);
	// Tagging this object leaves the lights alone; tagging the object manager, below, reaches
	// them.
	EXPECT_FALSE(scene->light_manager->need_update);

	scene->object_manager->tag_update(scene.get());
	EXPECT_TRUE(scene->light_manager->need_update);

	// device_free empties the three arrays.
	update_objects();
	scene->object_manager->device_free(device.get(), &scene->dscene);
	EXPECT_EQ(scene->dscene.objects.size(), 0u);
	EXPECT_EQ(scene->dscene.object_flag.size(), 0u);
	EXPECT_EQ(device->texture("__objects"), nullptr);
}

}  // namespace
}  // namespace zav
