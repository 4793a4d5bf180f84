// Triangle tests of the ray queries: shear set-up, the watertight test of
// still triangles and the test of moving triangles, against hand-worked
// values.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "TraversalScene.h"

namespace zav {
namespace {

using testing_kernel::TestMesh;
using testing_kernel::TestObject;
using testing_kernel::TestScene;

// Calls the triangle kernel functions directly and compares their results with values worked out
// by hand. The cases follow a ray's path: its direction is guarded and turned into an axis order
// with shears, that set-up is passed to the still or moving triangle test, and an accepted hit is
// written into an Intersection. The record's t is both the limit going in and the distance coming
// out, so a record must be initialised before its first use. Scenes are filled first and then
// packed, and the kernel globals that pack returns feed the queries.
struct SetupCase {
	const char* source;
	float3 d;
	int kx, ky, kz;
	float Sx, Sy, Sz;
};

// kz is the axis of largest magnitude and the other two follow in cyclic order, swapped when that
// component is negative. Then Sx = d[kx]/d[kz], Sy = d[ky]/d[kz] and Sz = 1/d[kz]. For (0.5, -2,
// 0), kz is 1, the cyclic pair 2, 0 becomes 0, 2, and the shears are -0.25, -0 and -0.5.
TEST(TriangleRaySetupTest, AxisOrderAndShearOfEachDirection)
{
	const SetupCase cases[] = {
	    {"worked: straight down", make_float3(0, 0, -1), 1, 0, 2, 0, 0, -1},
	    {"straight up keeps x then y", make_float3(0, 0, 1), 0, 1, 2, 0, 0, 1},
	    {"x largest", make_float3(2, 1, 0.5f), 1, 2, 0, 0.5f, 0.25f, 0.5f},
	    {"tie of x and y goes to y", make_float3(1, 1, 0.5f), 2, 0, 1, 0.5f, 1, 1},
	    {"tie of all goes to z", make_float3(1, 1, 1), 0, 1, 2, 1, 1, 1},
	    {"negative y swaps the others", make_float3(0.5f, -2, 0), 0, 2, 1, -0.25f, -0.0f, -0.5f},
	    {"x and z tie: z", make_float3(1, 0.5f, 1), 0, 1, 2, 1, 0.5f, 1},
	};
	for (const SetupCase& c : cases) {
		SCOPED_TRACE(c.source);
		const TriangleRaySetup s = triangle_ray_setup(c.d);
		EXPECT_EQ(c.kx, s.kx);
		EXPECT_EQ(c.ky, s.ky);
		EXPECT_EQ(c.kz, s.kz);
		EXPECT_FLOAT_EQ(c.Sx, s.Sx);
		EXPECT_FLOAT_EQ(c.Sy, s.Sy);
		EXPECT_FLOAT_EQ(c.Sz, s.Sz);
	}
}

TEST(TriangleRaySetupTest, GuardReplacesTinyComponentsWithSignedTwoToMinusEighty)
{
	// 2^-80 is about 8.3e-25, so 1e-30 counts as tiny as well. The bit patterns show that negative
	// zero keeps its sign.
	const float3 g = ray_direction_guard(make_float3(0.0f, -0.0f, 1e-30f));
	EXPECT_EQ(0x17800000u, __float_as_uint(g.x));
	EXPECT_EQ(0x97800000u, __float_as_uint(g.y));
	EXPECT_EQ(0x17800000u, __float_as_uint(g.z));
	// A component of ordinary size passes through unchanged.
	EXPECT_EQ(0.5f, ray_direction_guard(0.5f));
	const TriangleRaySetup s = triangle_ray_setup(ray_direction_guard(make_float3(0, 0, -1)));
	EXPECT_TRUE(std::isfinite(s.Sx) && std::isfinite(s.Sy));
}

// One scene of still triangles in the top level, addressed directly.
class StillTriangleTest : public ::testing::Test {
protected:
	TestScene scene;
	KernelGlobals* kg = nullptr;

	void SetUp() override
	{
		TestMesh m;
		m.verts = {make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(0, 1, 0),
		           make_float3(0, 0, -1), make_float3(1, 0, -1), make_float3(0, 1, -1)};
		// Triangle 0 lies at z = 0 and triangle 1 straight below it at z = -1, so one downward ray
		// can reach both at different distances.
		m.tris = {{{0, 1, 2}}, {{3, 4, 5}}};
		scene.meshes.push_back(m);
		TestObject o;
		o.visibility = 0x1;
		scene.objects.push_back(o);
		scene.leaf_size = 8;
		kg = scene.pack(false, false, false, false);
	}

	// Address of the triangle whose mesh number is tri.
	int address(int tri) const
	{
		// Packing may reorder primitives, so the kernel address of a mesh triangle has to be
		// looked up; -1 means it is not in the list.
		for (size_t a = 0; a < scene.prim_index.size(); a++)
			if ((int)scene.prim_index[a] == tri) return (int)a;
		return -1;
	}

};

TEST_F(StillTriangleTest, WorkedHitFromAbove)
{
	const float3 D = make_float3(0, 0, -1);
	Intersection is = testing_kernel::fresh_record(FLT_MAX);
	ASSERT_TRUE(intersect_triangle(kg, triangle_ray_setup(D), &is, make_float3(0.25f, 0.25f, 1), 0x1, -1, address(0)));
	EXPECT_FLOAT_EQ(1.0f, is.t);
	// u is the weight of the first corner: at (0.25, 0.25) that is 1 - 0.25 - 0.25 = 0.5.
	EXPECT_FLOAT_EQ(0.5f, is.u);
	EXPECT_FLOAT_EQ(0.25f, is.v);
	EXPECT_EQ(PRIM_TRIANGLE, is.type);
	// The record holds the packed address, not the triangle's number in its mesh.
	EXPECT_EQ(address(0), is.prim);
	EXPECT_EQ(-1, is.object);
}

// limit is the record's t before the test. An object of -1 stands for a triangle outside any
// instance, and t is compared only when a hit is expected.
struct TriangleCase {
	const char* source;
	float3 P, D;
	float limit;
	uint visibility;
	int object;
	bool hit;
	float t;
};

TEST_F(StillTriangleTest, AcceptanceRules)
{
	const float3 down = make_float3(0, 0, -1);
	// The accepted range is closed at both ends: distance 0 and distance equal to the limit both
	// hit, while -0.5 and 1 against 0.999 miss. Both faces count, and so do edges and corners;
	// (0.75, 0.75) is outside because its coordinates sum to 1.5.
	const TriangleCase cases[] = {
	    {"hit at exactly the limit is accepted", make_float3(0.25f, 0.25f, 1), down, 1.0f, 0x1, -1, true, 1.0f},
	    {"beyond the limit misses", make_float3(0.25f, 0.25f, 1), down, 0.999f, 0x1, -1, false, 0},
	    {"behind the origin misses", make_float3(0.25f, 0.25f, -0.5f), down, FLT_MAX, 0x1, -1, false, 0},
	    {"through the origin gives t 0", make_float3(0.25f, 0.25f, 0), down, FLT_MAX, 0x1, -1, true, 0.0f},
	    {"on an edge (u or v zero) hits", make_float3(0.5f, 0.0f, 1), down, FLT_MAX, 0x1, -1, true, 1.0f},
	    {"on a vertex hits", make_float3(1.0f, 0.0f, 1), down, FLT_MAX, 0x1, -1, true, 1.0f},
	    {"outside misses", make_float3(0.75f, 0.75f, 1), down, FLT_MAX, 0x1, -1, false, 0},
	    {"parallel to the plane misses", make_float3(-1, 0.25f, 0), make_float3(1, 0, 0), FLT_MAX, 0x1, -1, false, 0},
	    {"from below hits too", make_float3(0.25f, 0.25f, -0.5f), make_float3(0, 0, 1), FLT_MAX, 0x1, -1, true, 0.5f},
	    {"no shared visibility bit misses", make_float3(0.25f, 0.25f, 1), down, FLT_MAX, 0x2, -1, false, 0},
	    {"inside an instance records its object", make_float3(0.25f, 0.25f, 1), down, FLT_MAX, 0x1, 7, true, 1.0f},
	};
	for (const TriangleCase& c : cases) {
		SCOPED_TRACE(c.source);
		Intersection is = testing_kernel::fresh_record(c.limit);
		/* The bare direction: edge values come out exactly 0 here. */
		const bool hit = intersect_triangle(kg, triangle_ray_setup(c.D), &is, c.P, c.visibility,
		                                    c.object, address(0));
		EXPECT_EQ(c.hit, hit);
		if (hit) {
			EXPECT_FLOAT_EQ(c.t, is.t);
			EXPECT_EQ(c.object, is.object);
		}
		else {
			// A miss must leave the record as it was, because its t still limits the triangles
			// tested afterwards.
			EXPECT_EQ(-1, is.prim);
			EXPECT_EQ(c.limit, is.t);
		}
	}
}

TEST_F(StillTriangleTest, TriangleAtTheCurrentDistanceReplacesTheHit)
{
	/* Both triangles at distance 1 and 2; the second tested at the first's
	 * distance after moving the origin makes the later one win a tie. */
	const float3 D = make_float3(0, 0, -1);
	const TriangleRaySetup s = triangle_ray_setup(D);
	Intersection is = testing_kernel::fresh_record(FLT_MAX);
	ASSERT_TRUE(intersect_triangle(kg, s, &is, make_float3(0.25f, 0.25f, 1), 0x1, -1, address(0)));
	const int first = is.prim;
	// The same triangle again, now at exactly the recorded distance of 1. The change of object
	// from -1 to 3 shows that the record was rewritten.
	ASSERT_TRUE(intersect_triangle(kg, s, &is, make_float3(0.25f, 0.25f, 1), 0x1, 3, address(0)));
	EXPECT_EQ(first, is.prim);
	EXPECT_EQ(3, is.object);
	// Triangle 1 is 2 away, beyond the recorded 1, so the nearer hit stays.
	EXPECT_FALSE(intersect_triangle(kg, s, &is, make_float3(0.25f, 0.25f, 1), 0x1, -1, address(1)));
}

// A triangle whose corners lie some 1e19 from the ray's origin overflows the
// edge products; the test must refuse it rather than record a distance that
// is not a number (through the walk too, alone in its leaf).
TEST(StillTriangleRangeTest, TriangleBeyondTheFloatRangeIsRefusedNotRecordedAsNaN)
{
	// Twice the triangle's area is 4 s^2: 4e36 for 1e18 fits a float, but 4e38 for 1e19 exceeds
	// the largest value, about 3.4e38.
	struct Case {
		float half_width;
		bool hit;
	} cases[] = {{1e17f, true}, {1e18f, true}, {1e19f, false}, {1e20f, false}};
	for (const Case& c : cases) {
		for (bool four_wide : {false, true}) {
			SCOPED_TRACE(testing::Message() << c.half_width << (four_wide ? " four-wide" : " two-wide"));
			const float s = c.half_width;
			TestScene scene;
			TestMesh m;
			m.verts = {make_float3(-s, -s, 0), make_float3(s, -s, 0), make_float3(0, s, 0)};
			m.tris = {{{0, 1, 2}}};
			scene.meshes.push_back(m);
			TestObject o;
			o.visibility = 0x1;
			scene.objects.push_back(o);
			scene.leaf_size = 8;
			KernelGlobals* kg = scene.pack(four_wide, false, false, false);
			// The ray passes inside the triangle at each size and the plane stays 1 away, so only
			// the size of the corners decides the result.
			const float3 P = make_float3(0.1f, 0.1f, 1), D = make_float3(0, 0, -1);

			Intersection is = testing_kernel::fresh_record(FLT_MAX);
			EXPECT_EQ(c.hit, intersect_triangle(kg, triangle_ray_setup(D), &is, P, 0x1, -1, 0));
			EXPECT_EQ(c.hit ? 1.0f : FLT_MAX, is.t);

			Ray ray;
			memset(&ray, 0, sizeof(ray));
			ray.P = P;
			ray.D = D;
			ray.t = FLT_MAX;
			ray.time = 0.5f;
			Intersection walked = testing_kernel::fresh_record(FLT_MAX);
			EXPECT_EQ(c.hit, trace_closest_hit(kg, &ray, 0x1, &walked));
			if (c.hit) EXPECT_FLOAT_EQ(1.0f, walked.t);
			else EXPECT_EQ(-1, walked.prim);
			// On a miss only prim has been checked so far; this also catches a NaN distance left
			// behind without a hit.
			EXPECT_FALSE(std::isnan(walked.t));
		}
	}
}

/* Motion steps */

struct StepCase {
	const char* source;
	float time;
	int steps;
	int step;
	float blend;
};

// Time is scaled by twice the steps per side; the whole part is the step and the rest the blend.
// For 0.6 with two steps, 2.4 gives step 2 and blend 0.4. Time 1 would give step 4, so it is held
// at step 3 with blend 1, which keeps a following step to blend with. Times outside 0 to 1 give
// the centre, whose index equals the steps per side.
TEST(MotionStepTest, StepAndBlendOfEachTime)
{
	const StepCase cases[] = {
	    {"worked: one step per side at 0.25", 0.25f, 1, 0, 0.5f},
	    {"one step per side at 0.75", 0.75f, 1, 1, 0.5f},
	    {"time 0 is the first step", 0.0f, 1, 0, 0.0f},
	    {"time 1 is the last step with blend 1", 1.0f, 1, 1, 1.0f},
	    {"two steps per side at 1", 1.0f, 2, 3, 1.0f},
	    {"two steps per side at 0.5 is the centre", 0.5f, 2, 2, 0.0f},
	    {"two steps per side at 0.6", 0.6f, 2, 2, 0.4f},
	    {"no shutter time (largest float): the centre", FLT_MAX, 1, 1, 0.0f},
	    {"time outside the shutter: the centre", -0.5f, 2, 2, 0.0f},
	};
	for (const StepCase& c : cases) {
		SCOPED_TRACE(c.source);
		int step;
		float blend;
		motion_step_blend(c.time, c.steps, &step, &blend);
		EXPECT_EQ(c.step, step);
		EXPECT_FLOAT_EQ(c.blend, blend);
	}
}

// A moving triangle with one step on each side: it sits at z = -1 at
// shutter open, 0 at the centre and +1 at close.
class MotionTriangleTest : public ::testing::Test {
protected:
	TestScene scene;
	KernelGlobals* kg = nullptr;

	void build(bool with_data, int steps)
	{
		TestMesh m;
		m.verts = {make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(0, 1, 0)};
		m.tris = {{{0, 1, 2}}};
		m.motion_triangles = true;
		m.steps_per_side = steps;
		if (with_data) {
			// Only the positions before and after the centre are listed, in time order; the centre
			// ones are the mesh's own verts.
			m.motion_verts = {{make_float3(0, 0, -1), make_float3(1, 0, -1), make_float3(0, 1, -1)},
			                  {make_float3(0, 0, 1), make_float3(1, 0, 1), make_float3(0, 1, 1)}};
		}
		scene.meshes.push_back(m);
		TestObject o;
		scene.objects.push_back(o);
		kg = scene.pack(false, true, false, false);
	}

	bool trace(float time, Intersection* is, int object = -1)
	{
		// Callers pass an uninitialised record, so the limit and the hit marker are set here
		// before the test reads or keeps them.
		is->t = FLT_MAX;
		is->prim = -1;
		return intersect_motion_triangle(kg, triangle_ray_setup(make_float3(0, 0, -1)), is,
		                                 make_float3(0.25f, 0.25f, 5), time, PATH_RAY_ALL_VISIBILITY, object, 0);
	}
};

TEST_F(MotionTriangleTest, VerticesAtTimeBlendTheBracketingSteps)
{
	build(true, 1);
	struct {
		float time;
		float z;
	} cases[] = {{0.0f, -1.0f}, {0.25f, -0.5f}, {0.5f, 0.0f}, {0.75f, 0.5f}, {1.0f, 1.0f}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.time);
		float3 v[3];
		motion_vertices_at_time(kg, 0, 0, c.time, v);
		for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(c.z, v[k].z);
		Intersection is;
		ASSERT_TRUE(trace(c.time, &is));
		// The ray starts at z = 5: at time 0.25 the blend of -1 and 0 is z = -0.5, so t is 5.5.
		// The triangle moves along the ray, which is why u and v stay the same.
		EXPECT_FLOAT_EQ(5.0f - c.z, is.t);
		EXPECT_FLOAT_EQ(0.5f, is.u);
		EXPECT_FLOAT_EQ(0.25f, is.v);
		EXPECT_EQ(PRIM_MOTION_TRIANGLE, is.type);
		EXPECT_EQ(-1, is.object);
	}
}

TEST_F(MotionTriangleTest, HitInsideAnInstanceRecordsTheGivenObject)
{
	build(true, 1);
	Intersection is;
	ASSERT_TRUE(trace(0.5f, &is, 0));
	EXPECT_EQ(0, is.object);
}

TEST_F(MotionTriangleTest, MissingDataOrNoStepsUseTheCentrePositions)
{
	for (int variant = 0; variant < 2; variant++) {
		SCOPED_TRACE(variant == 0 ? "no motion_P entry" : "no steps");
		// build appends a mesh and an object, so the second variant needs an empty scene to start
		// from.
		scene = TestScene();
		build(variant == 1, variant == 0 ? 1 : 0);
		float3 v[3];
		// With motion in use, time 0 would give z = -1; a result of 0 proves that the centre
		// positions were taken.
		motion_vertices_at_time(kg, 0, 0, 0.0f, v);
		EXPECT_FLOAT_EQ(0.0f, v[0].z);
		Intersection is;
		ASSERT_TRUE(trace(0.1f, &is));
		EXPECT_FLOAT_EQ(5.0f, is.t);
	}
}

TEST(MotionPositionOffsetTest, ScanStopsAtTheTerminatingEntry)
{
	TestScene scene;
	TestMesh m;
	m.verts = {make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(0, 1, 0)};
	m.tris = {{{0, 1, 2}}};
	scene.meshes.push_back(m);
	scene.objects.push_back(TestObject());
	scene.objects.push_back(TestObject());
	KernelGlobals* kg = scene.pack(false, false, false, false);
	// Nothing in this scene moves, so the lookup answers -1 for either object instead of running
	// on past the end of the list.
	EXPECT_EQ(-1, motion_position_offset(kg, 0, 0));
	EXPECT_EQ(-1, motion_position_offset(kg, 1, 1));
}

}  // namespace
}  // namespace zav
