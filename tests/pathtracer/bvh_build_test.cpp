// Hierarchy build: reference gathering, leaf rules, object leaves,
// cancellation and failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "BvhTestSupport.h"
#include "bvh/bvh_build.h"
#include "scene/scene.h"

namespace zav {
namespace {

using namespace bvhtest;

class PtBvhBuildTest : public ::testing::Test {
protected:
	void SetUp() override { TaskScheduler::init(4); }
	void TearDown() override { TaskScheduler::exit(); }

	/* Runs a build and keeps the tree for inspection. */
	BVHNode* run(const BVHParams& params, const std::vector<Object*>& objects)
	{
		BVHBuild builder(objects, prim_type, prim_index, prim_object, params, progress);
		return builder.run();
	}

	std::multiset<std::pair<int, int>> slots() const
	{
		std::multiset<std::pair<int, int>> out;
		for (size_t i = 0; i < prim_index.size(); i++) out.insert(std::make_pair(prim_type[i], prim_index[i]));
		return out;
	}

	std::vector<const LeafNode*> leaves(const BVHNode* node) const
	{
		std::vector<const LeafNode*> out;
		std::vector<const BVHNode*> stack{node};
		while (!stack.empty()) {
			const BVHNode* n = stack.back();
			stack.pop_back();
			if (n->is_leaf()) out.push_back(static_cast<const LeafNode*>(n));
			else for (int i = 0; i < 2; i++) stack.push_back(n->get_child(i));
		}
		return out;
	}

	Progress progress;
	array<int> prim_type, prim_index, prim_object;
	World world;
};

TEST_F(PtBvhBuildTest, EmptyMeshGivesOneEmptyLeafAtTheOrigin)
{
	world.object(world.mesh());
	BVHNode* root = run(mesh_params(false, false), world.list());
	ASSERT_NE(root, nullptr);
	ASSERT_TRUE(root->is_leaf());
	const LeafNode* leaf = static_cast<const LeafNode*>(root);
	EXPECT_EQ(leaf->lo, 0);
	EXPECT_EQ(leaf->hi, 0);
	EXPECT_EQ(prim_index.size(), 0u);
	root->deleteSubtree();
}

TEST_F(PtBvhBuildTest, CurveOfNKeysGivesNMinusOneSegments)
{
	struct Case {
		int keys;
		int refs;
	};
	for (const Case c : {Case{1, 0}, Case{2, 1}, Case{5, 4}}) {
		World w;
		Mesh* m = w.mesh();
		std::vector<float3> keys;
		for (int k = 0; k < c.keys; k++) keys.push_back(make_float3((float)k, 0.0f, 0.0f));
		add_curve(m, keys, 0.1f);
		w.object(m);
		BVHNode* root = run(mesh_params(false, false), w.list());
		ASSERT_NE(root, nullptr);
		std::multiset<std::pair<int, int>> expected;
		for (int k = 0; k < c.refs; k++) expected.insert(std::make_pair(PRIM_CURVE | (k << 16), 0));
		EXPECT_EQ(slots(), expected) << c.keys;
		root->deleteSubtree();
	}
}

TEST_F(PtBvhBuildTest, NonFiniteTrianglesAreLeftOutAndOthersKept)
{
	const float bad[] = {NAN, INFINITY, -INFINITY};
	for (float b : bad) {
		World w;
		Mesh* m = w.mesh();
		add_tri(m, make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(0, 1, 0));
		add_tri(m, make_float3(2, 0, 0), make_float3(b, 0, 0), make_float3(2, 1, 0));
		add_tri(m, make_float3(4, 0, 0), make_float3(5, 0, 0), make_float3(4, 1, 0));
		w.object(m);
		for (bool spatial : {false, true}) {
			BVHNode* root = run(mesh_params(false, spatial), w.list());
			ASSERT_NE(root, nullptr);
			std::multiset<std::pair<int, int>> expected{{PRIM_TRIANGLE, 0}, {PRIM_TRIANGLE, 2}};
			EXPECT_EQ(slots(), expected) << b << spatial;
			EXPECT_TRUE(root->bounds.valid());
			EXPECT_EQ(root->bounds.max.x, 5.0f);
			root->deleteSubtree();
		}
	}
}

// Moving curves: the render kernel blends the radius of the motion steps
// with their positions, so a segment's box holds each step's own radius,
// and a segment whose motion radius is not a number (or infinite) is left
// out as one with a non-finite position is; the still curve beside it stays.
TEST_F(PtBvhBuildTest, MovingCurvesAreBoundedWithTheRadiiOfTheirMotionSteps)
{
	const struct {
		const char* source;
		float step_radius;
		bool kept;
		float top;
	} cases[] = {
	    {"motion radius as the key's", 0.1f, true, 1.1f},
	    {"wider at a motion step", 0.5f, true, 1.5f},
	    {"motion radius not a number", NAN, false, 0.1f},
	    {"motion radius infinite", INFINITY, false, 0.1f},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.source);
		World w;
		Mesh* m = w.mesh();
		add_curve(m, {make_float3(0, 0, 0), make_float3(1, 0, 0)}, 0.1f);
		add_curve(m, {make_float3(0, 1, 0), make_float3(1, 1, 0)}, 0.1f);
		m->use_motion_blur = true;
		m->motion_steps = 3;
		Attribute* attr = m->curve_attributes.add(STD_MOTION_P);
		ASSERT_NE(attr, nullptr);
		float4* steps = (float4*)attr->data();
		const size_t keys = m->curve_keys.size();
		for (size_t s = 0; s < 2; s++)
			for (size_t k = 0; k < keys; k++) {
				const float4 key = m->curve_keys[k];
				steps[s * keys + k] = make_float4(key.x, key.y, key.z, k >= 2 && s == 1 ? c.step_radius : key.w);
			}
		w.object(m);
		BVHNode* root = run(mesh_params(false, false), w.list());
		ASSERT_NE(root, nullptr);
		std::multiset<std::pair<int, int>> expected{{PRIM_MOTION_CURVE, 0}};
		if (c.kept) expected.insert({PRIM_MOTION_CURVE, 1});
		EXPECT_EQ(slots(), expected);
		EXPECT_TRUE(root->bounds.valid());
		EXPECT_NEAR(root->bounds.max.y, c.top, 1e-5f);
		root->deleteSubtree();
	}
}

TEST_F(PtBvhBuildTest, TriangleLeafLimitIsExclusive)
{
	/* Coincident triangles have no useful split, so the SAH wants a leaf:
	 * seven may be one, eight must be split. */
	struct Case {
		int count;
		size_t leaves;
	};
	for (const Case c : {Case{1, 1}, Case{7, 1}, Case{8, 2}}) {
		World w;
		Mesh* m = w.mesh();
		for (int i = 0; i < c.count; i++) add_tri(m, make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(0, 1, 0));
		w.object(m);
		for (bool spatial : {false, true}) {
			BVHNode* root = run(mesh_params(false, spatial), w.list());
			ASSERT_NE(root, nullptr);
			/* spatial splits may cut the eight into more pieces */
			if (spatial && c.count == 8) {
				EXPECT_GE(leaves(root).size(), c.leaves);
			}
			else {
				EXPECT_EQ(leaves(root).size(), c.leaves) << c.count << " spatial " << spatial;
			}
			root->deleteSubtree();
		}
	}
}

TEST_F(PtBvhBuildTest, LeafSplitsByKindUnderOneInnerNode)
{
	Mesh* m = world.mesh();
	add_tri(m, make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(0, 1, 0));
	add_curve(m, {make_float3(0, 0, 0), make_float3(1, 1, 0)}, 0.01f);
	Object* ob = world.object(m);
	ob->visibility = 0x3;

	for (bool spatial : {false, true}) {
		BVHNode* root = run(mesh_params(false, spatial), world.list());
		ASSERT_NE(root, nullptr);
		ASSERT_FALSE(root->is_leaf()) << spatial;
		const BVHNode* l0 = root->get_child(0);
		const BVHNode* l1 = root->get_child(1);
		ASSERT_TRUE(l0->is_leaf() && l1->is_leaf());
		EXPECT_EQ(prim_type[static_cast<const LeafNode*>(l0)->lo], PRIM_TRIANGLE);
		EXPECT_EQ(prim_type[static_cast<const LeafNode*>(l1)->lo], PRIM_CURVE);
		EXPECT_EQ(l0->visibility, 0x3u);
		EXPECT_EQ(l1->visibility, 0x3u | PATH_RAY_CURVE);
		EXPECT_EQ(root->visibility, 0x3u | PATH_RAY_CURVE);
		root->deleteSubtree();
	}
}

TEST_F(PtBvhBuildTest, SceneLevelRootIsInnerAndObjectsBecomeOneReference)
{
	Mesh* instanced = world.mesh();
	triangle_soup(instanced, 20, 3);
	instanced->compute_bounds();
	Object* ob = world.object(instanced);
	ob->bounds = instanced->bounds;
	ob->visibility = 0x7;

	BVHParams params;
	params.is_scene_level = true;
	params.spatial_split_enabled = true; /* switched off at the scene level */
	BVHNode* root = run(params, world.list());
	ASSERT_NE(root, nullptr);
	ASSERT_FALSE(root->is_leaf());
	ASSERT_EQ(prim_index.size(), 1u);
	EXPECT_EQ(prim_index[0], -1);
	EXPECT_EQ(prim_object[0], 0);
	EXPECT_EQ(prim_type[0], 0);
	const std::vector<const LeafNode*> ls = leaves(root);
	ASSERT_EQ(ls.size(), 2u);
	root->deleteSubtree();
}

TEST_F(PtBvhBuildTest, CancelledBuildReturnsNoTree)
{
	Mesh* m = world.mesh();
	triangle_soup(m, 10000, 5);
	world.object(m);

	/* cancelled before, and cancelled from within a worker task */
	for (int cancel_at : {1, 3}) {
		Progress p;
		std::atomic<int> polls(0);
		p.set_cancel_callback([&] {
			if (++polls == cancel_at) p.set_cancel("stop");
		});
		BVHBuild builder(world.list(), prim_type, prim_index, prim_object, mesh_params(false, false), p);
		EXPECT_EQ(builder.run(), nullptr) << cancel_at;
	}
}

TEST_F(PtBvhBuildTest, OutOfMemoryInAWorkerFailsTheBuildThroughTheProgress)
{
	Mesh* m = world.mesh();
	triangle_soup(m, 10000, 6);
	world.object(m);

	Progress p;
	std::atomic<int> polls(0);
	/* Two polls come from gathering the references on this thread; in the
	 * binned build the next ones come from build tasks. */
	p.set_cancel_callback([&] {
		if (++polls == 3) throw std::bad_alloc();
	});
	BVHBuild builder(world.list(), prim_type, prim_index, prim_object, mesh_params(false, false), p);
	EXPECT_EQ(builder.run(), nullptr);
	EXPECT_TRUE(p.get_error());
	EXPECT_EQ(p.get_error_message(), "Out of memory");
}

TEST_F(PtBvhBuildTest, OutOfMemoryOnTheCallingThreadIsRaised)
{
	Mesh* m = world.mesh();
	triangle_soup(m, 100, 6);
	world.object(m);

	/* the spatial build polls on this thread at its root node */
	Progress p;
	std::atomic<int> polls(0);
	p.set_cancel_callback([&] {
		if (++polls == 3) throw std::bad_alloc();
	});
	BVHBuild builder(world.list(), prim_type, prim_index, prim_object, mesh_params(false, true), p);
	EXPECT_THROW(builder.run(), std::bad_alloc);
}

TEST_F(PtBvhBuildTest, SpatialSplitsDuplicateLongTrianglesButKeepEveryOne)
{
	Mesh* m = world.mesh();
	triangle_soup(m, 3000, 7);
	long_triangles(m, 40, 8);
	world.object(m);

	BVHNode* root = run(mesh_params(false, true), world.list());
	ASSERT_NE(root, nullptr);
	std::set<int> seen(prim_index.data(), prim_index.data() + prim_index.size());
	EXPECT_EQ(seen.size(), m->triangles.size());
	EXPECT_GT(prim_index.size(), m->triangles.size()); /* duplicates made */
	root->deleteSubtree();
}

/* Triangles that all lie on one another: a spatial split can only cut every
 * one of them in two, and both halves then hold every triangle again. Such a
 * split gains nothing the next level would not undo the same way, so the
 * build must not take it; it ends with each triangle once, not with copies
 * doubling at every level. The progress is polled once per node, so a build
 * that runs away is stopped by a cancellation after a generous count. */
TEST_F(PtBvhBuildTest, SpatialSplitThatCopiesEveryReferenceIsNotTaken)
{
	struct Case {
		const char* name;
		int copies;
		int soup; /* ordinary triangles beside the pile */
	};
	const Case cases[] = {{"a pile of 9", 9, 0}, {"a pile of 2000", 2000, 0}, {"a pile of 300 in a soup", 300, 400}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		World w;
		Mesh* m = w.mesh();
		for (int i = 0; i < c.copies; i++) {
			add_tri(m, make_float3(0.0f, 0.0f, 0.0f), make_float3(4.0f, 1.0f, 2.0f), make_float3(1.0f, 3.0f, 5.0f));
		}
		if (c.soup > 0) triangle_soup(m, c.soup, 11);
		w.object(m);

		Progress p;
		std::atomic<int> polls(0);
		p.set_cancel_callback([&] {
			if (++polls == 200000) p.set_cancel("runaway");
		});
		BVHBuild builder(w.list(), prim_type, prim_index, prim_object, mesh_params(false, true), p);
		BVHNode* root = builder.run();
		ASSERT_NE(root, nullptr);
		std::set<int> seen(prim_index.data(), prim_index.data() + prim_index.size());
		EXPECT_EQ(seen.size(), m->triangles.size());
		EXPECT_LT(prim_index.size(), 2 * m->triangles.size());
		root->deleteSubtree();
	}
}

TEST_F(PtBvhBuildTest, RotateLowersOrKeepsTheSurfaceAreaCost)
{
	Mesh* m = world.mesh();
	triangle_soup(m, 500, 9);
	world.object(m);
	const BVHParams params = mesh_params(false, false);
	BVHBuild builder(world.list(), prim_type, prim_index, prim_object, params, progress);
	BVHNode* root = builder.run();
	ASSERT_NE(root, nullptr);
	const int leaves_before = root->getSubtreeSize(BVH_STAT_LEAF_NODES);
	const float before = root->computeSubtreeSAHCost(params);
	builder.rotate(root, 64, 2);
	EXPECT_LE(root->computeSubtreeSAHCost(params), before * 1.0001f);
	EXPECT_EQ(root->getSubtreeSize(BVH_STAT_LEAF_NODES), leaves_before);
	root->deleteSubtree();
}

/* References are gathered in parallel chunks once a scene has enough
 * triangles, whether in one large mesh or in many small ones, and large
 * ranges bin their top levels in parallel chunks; the arrays must come out
 * exactly as built on one thread, broken triangles in several chunks and
 * meshes and a mesh's curves after its triangles included. */
TEST_F(PtBvhBuildTest, ParallelGatheringAndBinningGiveTheSameArraysAsOneThread)
{
	struct Case {
		int meshes, triangles_each;
		std::vector<std::pair<int, int>> broken; /* mesh, triangle */
		int curve_mesh;                           /* -1: no curve */
	};
	const Case cases[] = {{1, 70000, {{0, 5}, {0, 20000}, {0, 40001}, {0, 69999}}, -1},
	                      {9, 8000, {{0, 0}, {4, 7999}, {4, 3000}, {8, 17}}, 3}};
	for (const Case& c : cases) {
		World w;
		for (int i = 0; i < c.meshes; i++) {
			Mesh* m = w.mesh();
			triangle_soup(m, c.triangles_each, 61 + i, 40.0f);
			if (i == c.curve_mesh) {
				std::vector<float3> keys;
				for (int k = 0; k < 6; k++) keys.push_back(make_float3((float)k, 1.0f, 2.0f));
				add_curve(m, keys, 0.1f);
			}
			w.object(m);
		}
		for (const auto& t : c.broken) {
			Mesh* m = w.meshes[t.first].get();
			m->verts[m->triangles[t.second].v[1]] = make_float3(NAN, 0.0f, 0.0f);
		}
		/* every primitive but the broken ones, each once: (object, index, type) */
		std::multiset<std::tuple<int, int, int>> expected;
		for (int i = 0; i < c.meshes; i++) {
			for (int t = 0; t < c.triangles_each; t++)
				if (std::find(c.broken.begin(), c.broken.end(), std::make_pair(i, t)) == c.broken.end())
					expected.insert(std::make_tuple(i, t, (int)PRIM_TRIANGLE));
			if (i == c.curve_mesh)
				for (int k = 0; k < 5; k++) expected.insert(std::make_tuple(i, 0, (int)PRIM_CURVE | (k << 16)));
		}

		for (bool four_wide : {false, true}) {
			std::unique_ptr<BVH> threaded = build(mesh_params(four_wide, false), w.list(), progress);
			TaskScheduler::exit();
			std::unique_ptr<BVH> serial = build(mesh_params(four_wide, false), w.list(), progress);
			TaskScheduler::init(4);

			const PackedBVH& a = threaded->pack;
			const PackedBVH& b = serial->pack;
			std::multiset<std::tuple<int, int, int>> got;
			for (size_t i = 0; i < a.prim_index.size(); i++)
				got.insert(std::make_tuple(a.prim_object[i], a.prim_index[i], a.prim_type[i]));
			EXPECT_EQ(got, expected) << c.meshes << " " << four_wide;
			auto same = [](const auto& x, const auto& y) {
				return x.size() == y.size() &&
				       (x.size() == 0 || memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0);
			};
			EXPECT_TRUE(same(a.nodes, b.nodes)) << c.meshes << " " << four_wide;
			EXPECT_TRUE(same(a.leaf_nodes, b.leaf_nodes)) << c.meshes << " " << four_wide;
			EXPECT_TRUE(same(a.prim_index, b.prim_index)) << c.meshes << " " << four_wide;
			EXPECT_TRUE(same(a.prim_object, b.prim_object)) << c.meshes << " " << four_wide;
			EXPECT_TRUE(same(a.prim_type, b.prim_type)) << c.meshes << " " << four_wide;
			EXPECT_TRUE(same(a.tri_storage, b.tri_storage)) << c.meshes << " " << four_wide;
			EXPECT_EQ(a.root_index, b.root_index);
		}
	}
}


/* The binned build on the pool against the same build on one thread, over
 * scene sizes on both sides of where its steps go parallel (the binning of
 * long ranges, the gathering of many triangles, the ranges handed to tasks
 * and the packing of large trees), from nothing to many small meshes as a
 * room has, and triangles all in one place, whose ranges find no plane and
 * are split at the middle in the order the partitions left them. Every
 * packed array must be the same to the bit, for two- and four-wide trees,
 * per mesh and with the meshes flattened into the scene's tree. */
TEST_F(PtBvhBuildTest, BinnedBuildOnThePoolGivesTheOneThreadArraysAtEverySize)
{
	struct Case {
		const char* name;
		int meshes, triangles_each;
		bool one_place; /* every triangle the same */
	};
	const Case cases[] = {
	    {"empty mesh", 1, 0, false},
	    {"one triangle", 1, 1, false},
	    {"three triangles", 1, 3, false},
	    {"just under a task", 1, 1023, false},
	    {"a task", 1, 1024, false},
	    {"just over a task", 1, 1025, false},
	    {"under parallel binning", 1, 16383, false},
	    {"parallel binning", 1, 16384, false},
	    {"one large mesh", 1, 40000, false},
	    {"many small meshes", 21, 1500, false},
	    {"many meshes of a few", 40, 7, false},
	    {"all in one place", 1, 20000, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		World w;
		for (int i = 0; i < c.meshes; i++) {
			Mesh* m = w.mesh();
			if (c.one_place) {
				for (int t = 0; t < c.triangles_each; t++)
					add_tri(m, make_float3(1.0f, 2.0f, 3.0f), make_float3(1.5f, 2.0f, 3.0f), make_float3(1.0f, 2.5f, 3.0f));
			}
			else {
				triangle_soup(m, c.triangles_each, 101 + i, 30.0f);
			}
			m->transform_applied = true; /* flattened into the scene's tree */
			Object* ob = w.object(m);
			ob->visibility = 1u << (i % 3);
		}
		for (bool scene_level : {false, true}) {
			for (bool four_wide : {false, true}) {
				SCOPED_TRACE(std::string(scene_level ? "scene" : "mesh") + (four_wide ? " four-wide" : " two-wide"));
				BVHParams params = mesh_params(four_wide, false);
				params.is_scene_level = scene_level;
				std::unique_ptr<BVH> threaded = build(params, w.list(), progress);
				TaskScheduler::exit();
				std::unique_ptr<BVH> serial = build(params, w.list(), progress);
				TaskScheduler::init(4);

				const PackedBVH& a = threaded->pack;
				const PackedBVH& b = serial->pack;
				EXPECT_EQ(a.prim_index.size(), (size_t)(c.meshes * c.triangles_each));
				auto same = [](const auto& x, const auto& y) {
					return x.size() == y.size() &&
					       (x.size() == 0 || memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0);
				};
				EXPECT_TRUE(same(a.nodes, b.nodes));
				EXPECT_TRUE(same(a.leaf_nodes, b.leaf_nodes));
				EXPECT_TRUE(same(a.prim_index, b.prim_index));
				EXPECT_TRUE(same(a.prim_object, b.prim_object));
				EXPECT_TRUE(same(a.prim_type, b.prim_type));
				EXPECT_TRUE(same(a.prim_visibility, b.prim_visibility));
				EXPECT_TRUE(same(a.tri_storage, b.tri_storage));
				EXPECT_EQ(a.root_index, b.root_index);
			}
		}
	}
}

/* Spatial splits on the pool: long runs are binned and swept in chunks and
 * the halves of long runs are handed to tasks, whose leaves take the free
 * slots in whatever order they finish. The tree, each leaf with its
 * entries, is the one built on one thread. */
TEST_F(PtBvhBuildTest, SpatialSplitTreeOnThePoolIsTheOneBuiltOnOneThread)
{
	Mesh* m = world.mesh();
	const int soup = 67000;
	triangle_soup(m, soup, 63, 40.0f);
	long_triangles(m, 20, 64, 40.0f);
	/* broken triangles near the start, the middle and the end of the soup */
	for (int t : {7, 30000, soup - 2}) m->verts[m->triangles[t].v[2]] = make_float3(0.0f, INFINITY, 0.0f);
	world.object(m);

	/* bounds as bits, visibility and the entries of every leaf, in tree order */
	auto flatten = [this](const BVHNode* root) {
		std::vector<uint32_t> out;
		std::vector<const BVHNode*> stack{root};
		while (!stack.empty()) {
			const BVHNode* n = stack.back();
			stack.pop_back();
			uint32_t bits[8];
			std::memcpy(bits, &n->bounds.min.x, 3 * sizeof(float));
			std::memcpy(bits + 3, &n->bounds.max.x, 3 * sizeof(float));
			bits[6] = n->visibility;
			bits[7] = n->is_leaf() ? 1u : 0u;
			out.insert(out.end(), bits, bits + 8);
			if (n->is_leaf()) {
				const LeafNode* leaf = static_cast<const LeafNode*>(n);
				for (int i = leaf->lo; i < leaf->hi; i++) {
					out.push_back((uint32_t)prim_type[i]);
					out.push_back((uint32_t)prim_index[i]);
					out.push_back((uint32_t)prim_object[i]);
				}
			}
			else {
				for (int i = 1; i >= 0; i--) stack.push_back(n->get_child(i));
			}
		}
		return out;
	};

	BVHNode* threaded_root = run(mesh_params(false, true), world.list());
	ASSERT_NE(threaded_root, nullptr);
	const std::vector<uint32_t> threaded = flatten(threaded_root);
	const size_t threaded_slots = prim_index.size();
	threaded_root->deleteSubtree();

	TaskScheduler::exit();
	BVHNode* serial_root = run(mesh_params(false, true), world.list());
	TaskScheduler::init(4);
	ASSERT_NE(serial_root, nullptr);
	const std::vector<uint32_t> serial = flatten(serial_root);
	serial_root->deleteSubtree();

	EXPECT_GT(threaded_slots, 67020u - 3u); /* duplicates made */
	EXPECT_EQ(threaded_slots, prim_index.size());
	EXPECT_TRUE(threaded == serial);
}

/* Triangles whose boxes reach past what a float holds: the areas the costs
 * are weighed by run out of the float range, so no plane of a run holding
 * one costs less than the largest float. The props beside such a triangle
 * must still be found by the walk as by a loop over every triangle, with
 * and without spatial splits, in two- and four-wide trees. (The loop's
 * intersection itself overflows on the huge triangles, so it is the props
 * that are compared.) */
TEST_F(PtBvhBuildTest, PropsBesideTrianglesOfHugeExtentAreFoundByTheWalk)
{
	const struct {
		const char* name;
		float3 v[3];
	} cases[] = {
	    {"floor of 1e30 over the props",
	     {make_float3(-1e30f, -1e30f, 20.0f), make_float3(1e30f, -1e30f, 20.0f), make_float3(0.0f, 1e30f, 20.0f)}},
	    {"triangle far off at 1e30",
	     {make_float3(1e30f, 1e30f, 1e30f), make_float3(1e30f, 1e30f, 2e30f), make_float3(1e30f, 2e30f, 1e30f)}},
	    {"ground nearly as wide as a float goes",
	     {make_float3(-3e38f, 0.0f, 0.0f), make_float3(3e38f, 0.0f, 0.0f), make_float3(0.0f, 3e38f, 0.0f)}},
	    {"sliver whose extent overflows on one axis",
	     {make_float3(-3e38f, 0.0f, 0.0f), make_float3(3e38f, 0.0f, 0.0f), make_float3(0.0f, 1.0f, 0.0f)}},
	};
	for (const auto& c : cases) {
		World w;
		Mesh* m = w.mesh();
		triangle_soup(m, 200, 7);
		add_tri(m, c.v[0], c.v[1], c.v[2]);
		w.object(m);
		for (bool spatial : {false, true})
			for (bool four_wide : {false, true}) {
				SCOPED_TRACE(std::string(c.name) + (spatial ? ", spatial" : "") + (four_wide ? ", four-wide" : ""));
				std::unique_ptr<BVH> bvh = build(mesh_params(four_wide, spatial), w.list(), progress);
				std::mt19937 rng(12);
				std::uniform_real_distribution<float> u(-1.0f, 1.0f);
				int hits = 0, misses = 0;
				for (int i = 0; i < 2000; i++) {
					/* from around the props towards their middle */
					Ray r;
					r.P = make_float3(5.0f + 10.0f * u(rng), 5.0f + 10.0f * u(rng), 5.0f + 10.0f * u(rng));
					const float3 target = make_float3(5.0f + 4.0f * u(rng), 5.0f + 4.0f * u(rng), 5.0f + 4.0f * u(rng));
					r.D = normalize(target - r.P);
					const std::pair<float, int> walk = packed_nearest(bvh->pack, four_wide, r);
					const std::pair<float, int> all = brute_nearest(*m, r);
					if (all.second >= 0) hits++;
					if (walk.second != all.second) {
						if (misses++ < 3) ADD_FAILURE() << "ray " << i << ": walk " << walk.second << ", all " << all.second;
					}
				}
				EXPECT_EQ(misses, 0);
				EXPECT_GT(hits, 100);
			}
	}
}


/* Many primitives whose centres coincide give the splits nothing to tell
 * apart: the build must still end at bounded depth with every primitive
 * placed (once without spatial splits) and the walk must find what a loop
 * over all triangles finds. Above 4095 references the halves are built as
 * worker tasks. */
TEST_F(PtBvhBuildTest, CoincidentCopiesEndAtBoundedDepthWithEveryCopyPlaced)
{
	const struct {
		const char* name;
		int copies;
		float3 v[3];
	} cases[] = {
	    {"one triangle ten thousand times", 10000,
	     {make_float3(1.0f, 1.0f, 5.0f), make_float3(9.0f, 1.0f, 5.0f), make_float3(1.0f, 9.0f, 5.0f)}},
	    {"ten thousand triangles on one point", 10000,
	     {make_float3(2.0f, 2.0f, 2.0f), make_float3(2.0f, 2.0f, 2.0f), make_float3(2.0f, 2.0f, 2.0f)}},
	    {"a single degenerate triangle", 1,
	     {make_float3(1.0f, 1.0f, 1.0f), make_float3(2.0f, 2.0f, 2.0f), make_float3(3.0f, 3.0f, 3.0f)}},
	};
	for (const auto& c : cases) {
		World w;
		Mesh* m = w.mesh();
		for (int i = 0; i < c.copies; i++) add_tri(m, c.v[0], c.v[1], c.v[2]);
		/* a few props of their own beside them */
		triangle_soup(m, 400, 9);
		w.object(m);
		for (bool spatial : {false, true})
			for (bool four_wide : {false, true}) {
				SCOPED_TRACE(std::string(c.name) + (spatial ? ", spatial" : "") + (four_wide ? ", four-wide" : ""));
				std::unique_ptr<BVH> bvh = build(mesh_params(four_wide, spatial), w.list(), progress);
				const PackedBVH& pack = bvh->pack;

				std::map<int, int> placed;
				int max_depth = 0;
				std::vector<std::pair<int, int>> stack{{pack.root_index == -1 ? ~0 : 0, 0}};
				while (!stack.empty()) {
					const std::pair<int, int> e = stack.back();
					stack.pop_back();
					max_depth = std::max(max_depth, e.second);
					if (e.first < 0) {
						const int4 leaf = pack.leaf_nodes[~e.first];
						if (!spatial) {
							EXPECT_LT(leaf.y - leaf.x, 8);
						}
						for (int s = leaf.x; s < leaf.y; s++) placed[pack.prim_index[s]]++;
						continue;
					}
					for (const PackedChild& child : packed_children(pack, four_wide, e.first))
						stack.push_back(std::make_pair(child.ref, e.second + 1));
				}
				EXPECT_LE(max_depth, BVH_MAX_DEPTH + 3);
				ASSERT_EQ(m->triangles.size(), placed.size());
				for (const std::pair<const int, int>& p : placed) {
					if (spatial) {
						EXPECT_GE(p.second, 1) << p.first;
					}
					else {
						EXPECT_EQ(1, p.second) << p.first;
					}
				}

				std::mt19937 rng(14);
				std::uniform_real_distribution<float> u(-1.0f, 1.0f);
				int hits = 0, misses = 0;
				for (int i = 0; i < 300; i++) {
					Ray r;
					r.P = make_float3(5.0f + 5.0f * u(rng), 5.0f + 5.0f * u(rng), -10.0f);
					r.D = normalize(make_float3(0.2f * u(rng), 0.2f * u(rng), 1.0f));
					const std::pair<float, int> walk = packed_nearest(pack, four_wide, r);
					const std::pair<float, int> all = brute_nearest(*m, r);
					if (all.second >= 0) hits++;
					if (walk.first != all.first && misses++ < 3)
						ADD_FAILURE() << "ray " << i << ": walk " << walk.first << ", all " << all.first;
				}
				EXPECT_EQ(0, misses);
				EXPECT_GT(hits, 20);
			}
	}
}

}  // namespace
}  // namespace zav
