// Triangle tests of the ray queries: shear set-up, the watertight test of
// still triangles and the test of moving triangles, against hand-worked
// values.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "TraversalScene.h"
#include "device/device_kernel.h"
#include "kernel/kernel_build.h"

namespace zav {
namespace {

using testing_kernel::TestMesh;
using testing_kernel::TestObject;
using testing_kernel::TestScene;

struct SetupCase {
	const char* source;
	float3 d;
	int kx, ky, kz;
	float Sx, Sy, Sz;
};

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
	const float3 g = ray_direction_guard(make_float3(0.0f, -0.0f, 1e-30f));
	EXPECT_EQ(0x17800000u, __float_as_uint(g.x));
	EXPECT_EQ(0x97800000u, __float_as_uint(g.y));
	EXPECT_EQ(0x17800000u, __float_as_uint(g.z));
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
	EXPECT_FLOAT_EQ(0.5f, is.u);
	EXPECT_FLOAT_EQ(0.25f, is.v);
	EXPECT_EQ(PRIM_TRIANGLE, is.type);
	EXPECT_EQ(address(0), is.prim);
	EXPECT_EQ(-1, is.object);
}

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
	ASSERT_TRUE(intersect_triangle(kg, s, &is, make_float3(0.25f, 0.25f, 1), 0x1, 3, address(0)));
	EXPECT_EQ(first, is.prim);
	EXPECT_EQ(3, is.object);
	EXPECT_FALSE(intersect_triangle(kg, s, &is, make_float3(0.25f, 0.25f, 1), 0x1, -1, address(1)));
}

// A triangle whose corners lie some 1e19 from the ray's origin overflows the
// edge products; the test must refuse it rather than record a distance that
// is not a number (through the walk too, alone in its leaf).
TEST(StillTriangleRangeTest, TriangleBeyondTheFloatRangeIsRefusedNotRecordedAsNaN)
{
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
			EXPECT_FALSE(std::isnan(walked.t));
		}
	}
}

// Two plates of their own, far out or tiny, under a ray at the same scale:
// the products of the edge functions with the corners' heights leave the
// float range long before the edge functions do (overflowing for corners
// some 1e13 away, underflowing to a distance of 0 for corners some 1e-19
// across), yet the nearer plate must be found at its distance, by the walk's
// batched test, by the test of one triangle and by the shadow query, still
// or moving.
TEST(StillTriangleRangeTest, PlatesFarOutOrTinyAreHitAtTheirDistances)
{
	for (float scale : {1e-20f, 1e-17f, 1e13f, 1e16f, 1e18f}) {
		for (bool moving : {false, true}) {
			for (bool four_wide : {false, true}) {
				SCOPED_TRACE(testing::Message() << scale << (moving ? " moving" : " still")
				                                << (four_wide ? " four-wide" : " two-wide"));
				TestScene scene;
				scene.shader_flags = {0, SD_HAS_TRANSPARENT_SHADOW};
				for (float z : {2.0f, 1.0f}) {
					TestMesh m;
					m.verts = {make_float3(-scale, -scale, z * scale), make_float3(5 * scale, -scale, z * scale),
					           make_float3(-scale, 5 * scale, z * scale)};
					m.tris = {{{0, 1, 2}}};
					m.shader = 1;
					if (moving) {
						/* still over the shutter, so the worked distance holds at
						 * every time */
						m.motion_triangles = true;
						m.steps_per_side = 1;
						m.motion_verts = {m.verts, m.verts};
					}
					scene.meshes.push_back(m);
					TestObject o;
					o.mesh = (int)scene.meshes.size() - 1;
					scene.objects.push_back(o);
				}
				scene.leaf_size = 4;
				KernelGlobals* kg = scene.pack(four_wide, moving, false, false);
				const int nearer = (scene.prim_object[0] == 0) ? 0 : 1;
				for (bool native : {false, true})
				for (const float3& dir : {make_float3(0, 0, -1), normalize(make_float3(0.1f, 0.2f, -1))}) {
					Ray ray;
					memset(&ray, 0, sizeof(ray));
					ray.P = make_float3(0.5f * scale, 0.5f * scale, 10 * scale);
					ray.D = dir;
					ray.t = FLT_MAX;
					ray.time = 0.3f;
					const float worked = 8 * scale / -dir.z;

					if (native && !kernel_instruction_sets_usable(zav_kernel_native_instruction_sets)) continue;
					SCOPED_TRACE(native ? "native build" : "portable build");

					Intersection is;
					ASSERT_TRUE(native ? native_trace_closest_hit(kg, &ray, 0x1, &is)
					                   : trace_closest_hit(kg, &ray, 0x1, &is));
					EXPECT_EQ(nearer, is.prim);
					EXPECT_NEAR(worked, is.t, 1e-4f * worked);
					/* the hit point lies under the ray's origin on the plate */
					EXPECT_NEAR(0.5f * scale + worked * dir.x, (1.0f - is.u - is.v) * -scale + is.u * -scale + is.v * 5 * scale,
					            1e-3f * scale);

					if (!moving) {
						Intersection one = testing_kernel::fresh_record(FLT_MAX);
						ASSERT_TRUE(intersect_triangle(kg, triangle_ray_setup(dir), &one, ray.P, 0x1, -1, nearer));
						EXPECT_NEAR(worked, one.t, 1e-4f * worked);
					}

					Intersection hits[3];
					uint n = 0;
					ASSERT_FALSE(native ? native_scene_record_shadow_hits(kg, &ray, hits, 2, &n)
					                    : scene_record_shadow_hits(kg, &ray, hits, 2, &n));
					ASSERT_EQ(2u, n);
					const float nearest = std::min(hits[0].t, hits[1].t), farthest = std::max(hits[0].t, hits[1].t);
					EXPECT_NEAR(worked, nearest, 1e-4f * worked);
					EXPECT_NEAR(worked * 9 / 8, farthest, 1e-4f * worked);
				}
			}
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
		scene = TestScene();
		build(variant == 1, variant == 0 ? 1 : 0);
		float3 v[3];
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
	EXPECT_EQ(-1, motion_position_offset(kg, 0, 0));
	EXPECT_EQ(-1, motion_position_offset(kg, 1, 1));
}

}  // namespace
}  // namespace zav
