// The kernel's ray walk over hierarchies made by the builder and packer:
// the packed arrays are the format both sides agree on.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "BvhTestSupport.h"
#include "kernel/kernel_globals.h"
#include "kernel/kernel_triangle.h"

namespace zav {
namespace {

using bvhtest::build;
using bvhtest::long_triangles;
using bvhtest::mesh_params;
using bvhtest::triangle_soup;
using bvhtest::World;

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
	m->transform_applied = true;
	world.object(m);

	BVHParams params = mesh_params(c.four_wide, c.spatial);
	params.is_scene_level = true;
	Progress progress;
	std::unique_ptr<BVH> bvh = build(params, world.list(), progress);
	const PackedBVH& pack = bvh->pack;

	std::unique_ptr<KernelGlobals> kg(new KernelGlobals);
	memset(kg.get(), 0, sizeof(KernelGlobals));
	auto bind = [&](const char* name, const auto& a) {
		kernel_tex_copy(kg.get(), name, (uint64_t)(uintptr_t)a.data(), a.size(), 0, 0);
	};
	bind("__bvh_nodes", pack.nodes);
	bind("__bvh_leaf_nodes", pack.leaf_nodes);
	bind("__object_node", pack.object_node);
	bind("__tri_storage", pack.tri_storage);
	bind("__prim_type", pack.prim_type);
	bind("__prim_visibility", pack.prim_visibility);
	bind("__prim_index", pack.prim_index);
	bind("__prim_object", pack.prim_object);
	kg->data.bvh.root = pack.root_index;
	kg->data.bvh.use_qbvh = c.four_wide;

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
		brute.t = r.t;
		brute.prim = -1;
		const TriangleRaySetup setup = triangle_ray_setup(ray_direction_guard(r.D));
		for (int p = 0; p < (int)pack.prim_index.size(); p++) {
			intersect_triangle(kg.get(), setup, &brute, r.P, 0x1, -1, p);
		}
		ASSERT_EQ(hw, brute.prim != -1) << i;
		if (!hw) continue;
		hits++;
		EXPECT_NEAR(walk.t, brute.t, 1e-5f * std::max(1.0f, brute.t)) << i;
		EXPECT_EQ(pack.prim_index[walk.prim], pack.prim_index[brute.prim]) << i;
	}
	EXPECT_GT(hits, 30);
	TaskScheduler::exit();
}

INSTANTIATE_TEST_SUITE_P(Layouts, PtBvhKernelWalkTest,
                         ::testing::Values(WalkCase{"TwoWide", 3000, 20, false, false},
                                           WalkCase{"FourWide", 3000, 20, true, false},
                                           WalkCase{"TwoWideSpatial", 3000, 20, false, true},
                                           WalkCase{"FourWideSpatial", 3000, 20, true, true}),
                         [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zav
