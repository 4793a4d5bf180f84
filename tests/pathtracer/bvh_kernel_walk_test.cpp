// The kernel's ray walk over hierarchies made by the builder and packer:
// the packed arrays are the format both sides agree on.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>

#include "BvhTestSupport.h"
#include "PackedKernelGlobals.h"
#include "kernel/kernel_globals.h"
#include "kernel/kernel_triangle.h"

namespace zav {
namespace {

using bvhtest::add_tri;
using bvhtest::build;
using bvhtest::long_triangles;
using bvhtest::mesh_params;
using bvhtest::triangle_soup;
using bvhtest::World;

// Checks the kernel's closest-hit walk against a plain loop that runs the kernel's own triangle
// test on every packed slot. Each test fills one mesh, builds and packs its tree, makes kernel
// globals over the packed arrays and shoots seeded random rays through both searches. The first
// suite uses ordinary triangles and also compares which triangle was hit; the second uses awkward
// geometry and compares only hit or miss and distance. Both run in two- and four-wide layouts,
// with the spatial split setting off and on.
struct WalkCase {
	const char* name;
	int triangles;
	int long_triangles;
	bool four_wide;
	bool spatial;
};

class PtBvhKernelWalkTest : public ::testing::TestWithParam<WalkCase> {};

/* The kernel's walk reads the packed arrays as the packer lays them out:
 * over the builder's hierarchy it finds the hit a loop over every packed
 * triangle finds. */
TEST_P(PtBvhKernelWalkTest, FindsTheNearestHitOfTheBuiltArrays)
{
	const WalkCase c = GetParam();
	TaskScheduler::init(4);
	World world;
	Mesh* m = world.mesh();
	triangle_soup(m, c.triangles, 21);
	long_triangles(m, c.long_triangles, 22);
	// Puts the mesh's own triangles into the scene-level tree. Otherwise the object would be one
	// reference with prim_index -1, and the loop over slots would have no triangles to test.
	m->transform_applied = true;
	world.object(m);

	BVHParams params = mesh_params(c.four_wide, c.spatial);
	params.is_scene_level = true;
	Progress progress;
	std::unique_ptr<BVH> bvh = build(params, world.list(), progress);
	const PackedBVH& pack = bvh->pack;

	// The width must be the one the tree was built with, as it tells the walk which node layout to
	// read.
	std::unique_ptr<KernelGlobals> kg = kernel_globals_over(pack, c.four_wide);

	std::mt19937 rng(37);
	std::uniform_real_distribution<float> u(-1.0f, 1.0f);
	std::uniform_real_distribution<float> in(0.0f, 10.0f);
	int hits = 0;
	for (int i = 0; i < 200; i++) {
		Ray r;
		memset(&r, 0, sizeof(r));
		r.P = make_float3(in(rng), in(rng), in(rng));
		r.D = normalize(make_float3(u(rng), u(rng), u(rng)));
		r.t = FLT_MAX;
		Intersection walk, brute;
		const bool hw = trace_closest_hit(kg.get(), &r, 0x1, &walk);
		// One record is carried through all slots, so it starts at the ray's full length, with
		// prim -1 standing for a miss.
		brute.t = r.t;
		brute.prim = -1;
		// The setup depends only on the direction, so one serves all slots of this ray.
		const TriangleRaySetup setup = triangle_ray_setup(ray_direction_guard(r.D));
		for (int p = 0; p < (int)pack.prim_index.size(); p++) {
			intersect_triangle(kg.get(), setup, &brute, r.P, 0x1, -1, p);
		}
		ASSERT_EQ(hw, brute.prim != -1) << i;
		// On a miss brute.prim is -1 and must not reach the prim_index lookup below.
		if (!hw) continue;
		hits++;
		// The tolerance is absolute up to distance 1 and relative beyond: 1e-5 at t = 0.2, 5e-4 at
		// t = 50.
		EXPECT_NEAR(walk.t, brute.t, 1e-5f * std::max(1.0f, brute.t)) << i;
		// Both prims are packed slots; prim_index turns them into triangle numbers of the mesh.
		EXPECT_EQ(pack.prim_index[walk.prim], pack.prim_index[brute.prim]) << i;
	}
	// Keeps the test from passing on rays that miss in both searches.
	EXPECT_GT(hits, 30);
	TaskScheduler::exit();
}

INSTANTIATE_TEST_SUITE_P(Layouts, PtBvhKernelWalkTest,
                         ::testing::Values(WalkCase{"TwoWide", 3000, 20, false, false},
                                           WalkCase{"FourWide", 3000, 20, true, false},
                                           WalkCase{"TwoWideSpatial", 3000, 20, false, true},
                                           WalkCase{"FourWideSpatial", 3000, 20, true, true}),
                         [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });


/* Geometry off the sample's road: the kernel's walk over it must find the
 * hit that the kernel's own triangle test finds over every packed slot. */
struct HostileCase {
	const char* name;
	// A plain function pointer, so the lambdas in the table can't capture anything.
	void (*make)(Mesh* m);
};

const HostileCase hostile_cases[] = {
    {"broken vertices among props",
     [](Mesh* m) {
	     triangle_soup(m, 1500, 5);
	     add_tri(m, make_float3(NAN, 1.0f, 1.0f), make_float3(1.0f, 2.0f, 1.0f), make_float3(2.0f, 2.0f, 2.0f));
	     add_tri(m, make_float3(INFINITY, 0.0f, 0.0f), make_float3(1.0f, 1.0f, 1.0f), make_float3(2.0f, 2.0f, 3.0f));
	     // Finite but shrunk to a point, so unlike the two before it the build doesn't leave it
	     // out for a non-finite vertex.
	     add_tri(m, make_float3(4.0f, 4.0f, 4.0f), make_float3(4.0f, 4.0f, 4.0f), make_float3(4.0f, 4.0f, 4.0f));
     }},
    {"grounds nearly as wide as a float goes",
     [](Mesh* m) {
	     triangle_soup(m, 1500, 5);
	     // Each vertex is finite, but the x extent of 6e38 is beyond the largest float, about
	     // 3.4e38.
	     for (int i = 0; i < 20; i++)
		     add_tri(m, make_float3(-3e38f, 0.0f, (float)i), make_float3(3e38f, 1.0f, (float)i),
		                make_float3(0.0f, -3e38f, 3e38f));
     }},
    {"props 1e30 apart",
     [](Mesh* m) {
	     triangle_soup(m, 1500, 5);
	     for (int i = 0; i < 1000; i++) {
		     // The origins repeat over 21 places. For i = 1 it is (1e30, 1e30, 0), where adding 1
		     // to x or y is lost to rounding and the triangle collapses to a line along z; only
		     // when i is a multiple of 21 does it keep its full shape.
		     const float3 o = make_float3(1e30f * (float)(i % 7), 1e30f * (float)(i % 3), 0.0f);
		     add_tri(m, o, o + make_float3(1, 0, 1), o + make_float3(0, 1, 0));
	     }
     }},
    {"many copies of one triangle",
     [](Mesh* m) {
	     for (int i = 0; i < 6000; i++)
		     add_tri(m, make_float3(0.0f, 0.0f, 0.0f), make_float3(10.0f, 0.0f, 0.0f), make_float3(0.0f, 10.0f, 0.0f));
     }},
    {"grids in two box faces",
     [](Mesh* m) {
	     for (int i = 0; i < 8; i++)
		     for (int j = 0; j < 8; j++) {
			     // Eight cells of 1.25 span 0 to 10. Cells at z = 0 get both halves, those at x =
			     // 0 only one, so rays along x can also pass through gaps.
			     const float a = i * 1.25f, b = j * 1.25f, d = 1.25f;
			     add_tri(m, make_float3(a, b, 0), make_float3(a + d, b, 0), make_float3(a, b + d, 0));
			     add_tri(m, make_float3(a + d, b, 0), make_float3(a + d, b + d, 0), make_float3(a, b + d, 0));
			     add_tri(m, make_float3(0, a, b), make_float3(0, a + d, b), make_float3(0, a, b + d));
		     }
     }},
};

class PtBvhKernelWalkHostileTest : public ::testing::TestWithParam<std::tuple<HostileCase, bool, bool>> {};

TEST_P(PtBvhKernelWalkHostileTest, FindsWhatEverySlotsTestFinds)
{
	const HostileCase c = std::get<0>(GetParam());
	const bool four_wide = std::get<1>(GetParam()), spatial = std::get<2>(GetParam());
	TaskScheduler::init(4);
	World world;
	Mesh* m = world.mesh();
	c.make(m);
	m->transform_applied = true;
	world.object(m);

	BVHParams params = mesh_params(four_wide, spatial);
	params.is_scene_level = true;
	Progress progress;
	std::unique_ptr<BVH> bvh = build(params, world.list(), progress);
	const PackedBVH& pack = bvh->pack;

	std::unique_ptr<KernelGlobals> kg = kernel_globals_over(pack, four_wide);

	std::mt19937 rng(41);
	std::uniform_real_distribution<float> u(-1.0f, 1.0f);
	std::uniform_real_distribution<float> in(0.0f, 10.0f);
	// All are multiples of the 1.25 cell size, so these rays meet the grids at vertices and on the
	// outer border.
	const float on_grid[] = {0.0f, 1.25f, 5.0f, 10.0f};
	int hits = 0;
	for (int i = 0; i < 300; i++) {
		Ray r;
		memset(&r, 0, sizeof(r));
		if (i % 3 == 0) {
			/* along an axis, through box faces and shared edges */
			const float a = on_grid[i % 4], b = on_grid[(i / 4) % 4];
			// The axis changes every 16 values of i. For i = 6, a = 5 and b = 1.25 and the ray
			// runs along z from (5, 1.25, -5); for i = 18, a = 5 and b = 0 and it runs along x
			// from (-5, 5, 0).
			const bool along_z = (i / 16) % 2 == 0;
			r.P = along_z ? make_float3(a, b, -5.0f) : make_float3(-5.0f, a, b);
			r.D = along_z ? make_float3(0.0f, 0.0f, 1.0f) : make_float3(1.0f, 0.0f, 0.0f);
		}
		else if (i % 3 == 1) {
			r.P = make_float3(3.0f + 3.0f * u(rng), 3.0f + 3.0f * u(rng), -5.0f);
			// The tilt is at most 0.1 per unit of z, so a ray drifts no more than 0.5 in x or y
			// before reaching z = 0.
			r.D = normalize(make_float3(0.1f * u(rng), 0.1f * u(rng), 1.0f));
		}
		else {
			r.P = make_float3(in(rng), in(rng), in(rng));
			r.D = normalize(make_float3(u(rng), u(rng), u(rng)));
		}
		r.t = FLT_MAX;
		Intersection walk, brute;
		const bool hw = trace_closest_hit(kg.get(), &r, 0x1, &walk);
		brute.t = r.t;
		brute.prim = -1;
		const TriangleRaySetup setup = triangle_ray_setup(ray_direction_guard(r.D));
		for (int p = 0; p < (int)pack.prim_index.size(); p++) intersect_triangle(kg.get(), setup, &brute, r.P, 0x1, -1, p);
		ASSERT_EQ(hw, brute.prim != -1) << i;
		if (!hw) continue;
		hits++;
		// Only the distance is compared: with thousands of identical triangles, many slots tie for
		// nearest and either search may name a different one.
		EXPECT_NEAR(walk.t, brute.t, 1e-5f * std::max(1.0f, brute.t)) << i;
	}
	EXPECT_GT(hits, 30);
	TaskScheduler::exit();
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, PtBvhKernelWalkHostileTest,
    ::testing::Combine(::testing::ValuesIn(hostile_cases), ::testing::Bool(), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<HostileCase, bool, bool>>& info) {
	    // Test names can't hold spaces, so "props 1e30 apart" becomes
	    // props_1e30_apart_FourWide_Spatial. The suffixes keep the four variants of a case
	    // distinct.
	    std::string name = std::get<0>(info.param).name;
	    for (char& ch : name)
		    if (!isalnum((unsigned char)ch)) ch = '_';
	    return name + (std::get<1>(info.param) ? "_FourWide" : "_TwoWide") + (std::get<2>(info.param) ? "_Spatial" : "");
    });

}  // namespace
}  // namespace zav
