// The hierarchy walk behind the ray queries: node and leaf layouts, child
// order and sort networks, instances, the closest-hit, shadow and volume
// rules, on hand-packed nodes and on small packed scenes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "TraversalScene.h"
#include "device/device_kernel.h"
#include "kernel/kernel_build.h"

namespace zav {
namespace {

using testing_kernel::TestCurve;
using testing_kernel::TestMesh;
using testing_kernel::TestObject;
using testing_kernel::TestScene;

float4 ints(int x, int y, int z, int w)
{
	return make_float4(__int_as_float(x), __int_as_float(y), __int_as_float(z), __int_as_float(w));
}

// Node and leaf arrays written by hand, for the exact layouts. Every box
// spans x and y in [-1, 1]; the test ray comes down from (0, 0, 10), so a
// box whose top is at z = 10 - d has entry distance d.
struct HandPacked {
	std::vector<float4> nodes, leaves, tri_storage;
	std::vector<uint> prim_type, prim_index, prim_object, prim_visibility, tri_shader, shader_flag;
	std::unique_ptr<KernelGlobals> kg;

	struct Child {
		float zlo, zhi;
		int ref;
		uint visibility;
		bool used = true;
	};

	// An empty four-wide slot.
	static Child vacant() { return Child{0, 0, 0, 0, false}; }

	HandPacked() : shader_flag{0, 0, SD_HAS_TRANSPARENT_SHADOW, 0} {}

	// A triangle covering the boxes' x-y square at height z; shader 1 lets
	// shadows through.
	int triangle(float z, uint visibility = 0x1ff, uint shader = 1)
	{
		const int a = (int)prim_type.size();
		tri_storage.push_back(make_float4(-1, -1, z, 1));
		tri_storage.push_back(make_float4(3, -1, z, 1));
		tri_storage.push_back(make_float4(-1, 3, z, 1));
		prim_type.push_back(PRIM_TRIANGLE);
		prim_index.push_back((uint)a);
		prim_object.push_back(0);
		prim_visibility.push_back(visibility);
		tri_shader.push_back(shader);
		return a;
	}

	int leaf(int first, int end, uint visibility = 0x1ff, uint type = PRIM_TRIANGLE)
	{
		leaves.push_back(ints(first, end, (int)visibility, (int)type));
		return ~(int)(leaves.size() - 1);
	}

	int qnode(const std::vector<Child>& kids)
	{
		const int index = (int)(nodes.size() / BVH_QNODE_SIZE);
		float l[7][4];
		for (int i = 0; i < 4; i++) {
			const bool used = i < (int)kids.size() && kids[i].used;
			l[0][i] = used ? -1 : FLT_MAX;
			l[1][i] = used ? 1 : -FLT_MAX;
			l[2][i] = used ? -1 : FLT_MAX;
			l[3][i] = used ? 1 : -FLT_MAX;
			l[4][i] = used ? kids[i].zlo : FLT_MAX;
			l[5][i] = used ? kids[i].zhi : -FLT_MAX;
			l[6][i] = __int_as_float(used ? kids[i].ref : 0);
		}
		for (int r = 0; r < 7; r++) nodes.push_back(make_float4(l[r][0], l[r][1], l[r][2], l[r][3]));
		return index;
	}

	int node(const Child& a, const Child& b)
	{
		const int index = (int)(nodes.size() / BVH_NODE_SIZE);
		nodes.push_back(make_float4(-1, -1, 1, 1));
		nodes.push_back(make_float4(-1, -1, 1, 1));
		nodes.push_back(make_float4(a.zlo, b.zlo, a.zhi, b.zhi));
		nodes.push_back(ints(a.ref, b.ref, (int)a.visibility, (int)b.visibility));
		return index;
	}

	// A box of one triangle at entry distance d (triangle at d + 0.5).
	Child slot(float d, uint visibility = 0x1ff)
	{
		const int a = triangle(10 - d - 0.5f);
		return Child{10 - d - 1, 10 - d, leaf(a, a + 1, visibility), visibility};
	}

	KernelGlobals* bind(int root, bool four_wide)
	{
		kg = testing_kernel::make_globals();
		auto b = [&](const char* name, const auto& v) {
			kernel_tex_copy(kg.get(), name, (uint64_t)(uintptr_t)v.data(), v.size(), 0, 0);
		};
		b("__bvh_nodes", nodes);
		b("__bvh_leaf_nodes", leaves);
		b("__tri_storage", tri_storage);
		b("__prim_type", prim_type);
		b("__prim_index", prim_index);
		b("__prim_object", prim_object);
		b("__prim_visibility", prim_visibility);
		b("__tri_shader", tri_shader);
		b("__shader_flag", shader_flag);
		kg->data.bvh.root = root;
		kg->data.bvh.use_qbvh = four_wide;
		return kg.get();
	}
};

Ray down_ray(float t = FLT_MAX)
{
	Ray ray;
	memset(&ray, 0, sizeof(ray));
	ray.P = make_float3(0, 0, 10);
	ray.D = make_float3(0, 0, -1);
	ray.t = t;
	ray.time = 0.5f;
	return ray;
}

// Addresses in the order the walk met them (the shadow query records in
// walk order).
std::vector<int> walk_order(KernelGlobals* kg)
{
	Intersection hits[33];
	uint n = 0;
	const Ray ray = down_ray();
	EXPECT_FALSE(scene_record_shadow_hits(kg, &ray, hits, 32, &n));
	std::vector<int> order;
	for (uint i = 0; i < n; i++) order.push_back(hits[i].prim);
	return order;
}

struct OrderCase {
	const char* source;
	std::vector<float> dist; /* entry distance of each slot */
	std::vector<int> order;  /* slots in visiting order */
};

TEST(TraversalOrderTest, FourWideChildrenInAscendingEntryDistance)
{
	const OrderCase cases[] = {
	    {"worked: 3, 1, 4, 2 visit slots 1, 3, 0, 2", {3, 1, 4, 2}, {1, 3, 0, 2}},
	    {"two equal: the lower slot first", {2, 2}, {0, 1}},
	    {"two: nearer second slot first", {2, 1}, {1, 0}},
	    {"three: ascending", {3, 1, 2}, {1, 2, 0}},
	    {"three equal: no swap on equality", {2, 2, 2}, {2, 0, 1}},
	    {"four equal: no swap on equality", {2, 2, 2, 2}, {2, 3, 0, 1}},
	    {"one child and three empty slots", {1}, {0}},
	    {"four: 1, 1, 1, 2", {1, 1, 1, 2}, {2, 1, 0, 3}},
	    {"four: 2, 1, 1, 1", {2, 1, 1, 1}, {2, 3, 1, 0}},
	    {"four descending", {4, 3, 2, 1}, {3, 2, 1, 0}},
	};
	for (const OrderCase& c : cases) {
		SCOPED_TRACE(c.source);
		HandPacked h;
		std::vector<HandPacked::Child> kids;
		for (float d : c.dist) kids.push_back(h.slot(d));
		KernelGlobals* kg = h.bind(h.qnode(kids), true);
		EXPECT_EQ(c.order, walk_order(kg));
	}
}

TEST(TraversalOrderTest, FourWideDistinctDistancesNearestFirstInEveryOrder)
{
	std::vector<float> dist = {1, 2, 3, 4};
	do {
		HandPacked h;
		std::vector<HandPacked::Child> kids;
		for (float d : dist) kids.push_back(h.slot(d));
		KernelGlobals* kg = h.bind(h.qnode(kids), true);
		std::vector<int> expected(4);
		for (int i = 0; i < 4; i++) expected[(int)dist[i] - 1] = i;
		EXPECT_EQ(expected, walk_order(kg));
	} while (std::next_permutation(dist.begin(), dist.end()));
}

// The visiting order the sort networks give for the hit slots of one
// four-wide node, entry distances per slot (0: empty), by the steps as
// written: push the children, compare-exchange the stack, pop the top.
std::vector<int> network_order(const std::vector<float>& dist)
{
	std::vector<int> c;
	for (int i = 0; i < 4; i++)
		if (dist[i] > 0) c.push_back(i);
	std::vector<int> s; /* top first */
	if (c.size() == 1) s = c;
	if (c.size() == 2) s = dist[c[1]] < dist[c[0]] ? std::vector<int>{c[1], c[0]} : c;
	if (c.size() == 3) s = {c[2], c[0], c[1]};
	if (c.size() == 4) s = {c[2], c[3], c[0], c[1]};
	auto cx = [&](int a, int b) {
		if (dist[s[b]] < dist[s[a]]) std::swap(s[a], s[b]);
	};
	if (c.size() == 3) {
		cx(0, 1);
		cx(1, 2);
		cx(0, 1);
	}
	if (c.size() == 4) {
		cx(0, 1);
		cx(2, 3);
		cx(0, 2);
		cx(1, 3);
		cx(1, 2);
	}
	return s;
}

TEST(TraversalOrderTest, FourWideEverySlotSetAndTiePattern)
{
	/* each slot empty or at distance 1, 2 or 3: every choice of hit slots
	 * with every pattern of ties among them */
	for (int code = 0; code < 256; code++) {
		std::vector<float> dist(4);
		for (int i = 0; i < 4; i++) dist[i] = (float)((code >> (2 * i)) & 3);
		if (code == 0) continue;
		SCOPED_TRACE(testing::PrintToString(dist));
		HandPacked h;
		std::vector<HandPacked::Child> kids;
		std::vector<int> prim_of_slot(4, -1);
		for (int i = 0; i < 4; i++) {
			prim_of_slot[i] = (int)h.prim_type.size();
			kids.push_back(dist[i] > 0 ? h.slot(dist[i]) : HandPacked::vacant());
		}
		KernelGlobals* kg = h.bind(h.qnode(kids), true);
		std::vector<int> expected;
		for (int slot : network_order(dist)) expected.push_back(prim_of_slot[slot]);
		EXPECT_EQ(expected, walk_order(kg));
	}
}

// A four-wide subtree for the order tests: a leaf of one triangle at entry
// distance d (no children) or an inner node over its children.
struct SubtreeShape {
	float d;
	std::vector<SubtreeShape> kids;
};

SubtreeShape at(float d) { return SubtreeShape{d, {}}; }
SubtreeShape over(std::vector<SubtreeShape> kids) { return SubtreeShape{0, std::move(kids)}; }

struct PackedSubtree {
	HandPacked::Child child;
	float nearest, farthest; /* its leaves' entry distances */
	std::vector<int> order;  /* its triangles depth first, nearest child first */
};

// Packs the shape (children before their node); an inner node's box spans
// its children's boxes, so its entry distance is its nearest leaf's.
PackedSubtree pack_subtree(HandPacked& h, const SubtreeShape& t)
{
	PackedSubtree p;
	if (t.kids.empty()) {
		p.order.push_back((int)h.prim_type.size());
		p.child = h.slot(t.d);
		p.nearest = p.farthest = t.d;
		return p;
	}
	std::vector<PackedSubtree> kids;
	std::vector<HandPacked::Child> slots;
	for (const SubtreeShape& k : t.kids) {
		kids.push_back(pack_subtree(h, k));
		slots.push_back(kids.back().child);
	}
	p.nearest = FLT_MAX;
	p.farthest = -FLT_MAX;
	for (const PackedSubtree& k : kids) {
		p.nearest = std::min(p.nearest, k.nearest);
		p.farthest = std::max(p.farthest, k.farthest);
	}
	std::stable_sort(kids.begin(), kids.end(),
	                 [](const PackedSubtree& a, const PackedSubtree& b) { return a.nearest < b.nearest; });
	for (const PackedSubtree& k : kids) p.order.insert(p.order.end(), k.order.begin(), k.order.end());
	p.child = HandPacked::Child{10 - p.farthest - 1, 10 - p.nearest, h.qnode(slots), 0x1ff};
	return p;
}

TEST(TraversalOrderTest, FourWideSubtreesDepthFirstNearestChildFirst)
{
	/* Every node's children at distinct entry distances; a subtree's leaves
	 * interleave with its siblings' in distance, so visiting by distance
	 * alone, or a later subtree before an earlier one's end, shows. */
	struct {
		const char* source;
		SubtreeShape root;
	} cases[] = {
	    {"two inner children", over({over({at(1), at(5)}), over({at(2), at(3)})})},
	    {"the farther inner child first in slot order", over({over({at(2), at(3)}), over({at(1), at(5)})})},
	    {"four inner children, each with four leaves",
	     over({over({at(4), at(13), at(9), at(16)}), over({at(2), at(10), at(14), at(6)}),
	           over({at(11), at(3), at(7), at(15)}), over({at(1), at(12), at(8), at(5)})})},
	    {"a leaf between inner siblings",
	     over({over({at(1), at(9)}), at(2), over({at(3), at(8)}), over({at(4), at(7)})})},
	    {"a leaf nearest, inner siblings behind it", over({over({at(2), at(9)}), at(1), over({at(3), at(8)})})},
	    {"three levels",
	     over({over({over({at(1), at(20)}), over({at(5), at(6)}), at(30)}),
	           over({over({at(2), at(21)}), at(4), over({at(3), at(22)})}),
	           over({over({at(7), at(8)}), over({at(9), at(10)}), over({at(11), at(12)}), at(13)})})},
	    {"one inner child with one child, over a subtree",
	     over({over({over({at(1), at(6)})}), over({over({at(2), at(3)}), at(5)})})},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.source);
		HandPacked h;
		const PackedSubtree packed = pack_subtree(h, c.root);
		KernelGlobals* kg = h.bind(packed.child.ref, true);
		EXPECT_EQ(packed.order, walk_order(kg));
	}
}

TEST(TraversalOrderTest, BinaryChildrenNearerFirstAndChildZeroOnTies)
{
	const OrderCase cases[] = {
	    {"nearer child 1 first", {2, 1}, {1, 0}},
	    {"equal: child 0 first", {2, 2}, {0, 1}},
	    {"nearer child 0 first", {1, 2}, {0, 1}},
	};
	for (const OrderCase& c : cases) {
		SCOPED_TRACE(c.source);
		HandPacked h;
		const HandPacked::Child a = h.slot(c.dist[0]);
		const HandPacked::Child b = h.slot(c.dist[1]);
		KernelGlobals* kg = h.bind(h.node(a, b), false);
		EXPECT_EQ(c.order, walk_order(kg));
	}
}

TEST(TraversalClosestHitTest, MissLeavesTheRecordAsSetUp)
{
	for (bool wide : {false, true}) {
		HandPacked h;
		const int a = h.triangle(20); /* behind the ray's origin */
		KernelGlobals* kg = h.bind(h.leaf(a, a + 1), wide);
		Intersection is;
		is.type = 99;
		const Ray ray = down_ray(50.0f);
		EXPECT_FALSE(trace_closest_hit(kg, &ray, 0x1, &is));
		EXPECT_EQ(-1, is.prim);
		EXPECT_EQ(-1, is.object);
		EXPECT_EQ(0.0f, is.u);
		EXPECT_EQ(0.0f, is.v);
		EXPECT_EQ(50.0f, is.t);
	}
}

TEST(TraversalClosestHitTest, SingleLeafRootAndLeafVisibility)
{
	struct {
		const char* source;
		uint leaf_visibility;
		bool hit;
	} cases[] = {{"root is one leaf", 0x1ff, true}, {"leaf without the ray's bit is skipped", 0x2, false}};
	for (bool wide : {false, true}) {
		for (const auto& c : cases) {
			SCOPED_TRACE(c.source);
			HandPacked h;
			const int a = h.triangle(5);
			const int root = h.leaf(a, a + 1, c.leaf_visibility);
			/* A two-wide root leaf is reached without a parent's test. */
			const bool expect = wide ? c.hit : true;
			KernelGlobals* kg = h.bind(root, wide);
			Intersection is;
			const Ray ray = down_ray();
			EXPECT_EQ(expect, trace_closest_hit(kg, &ray, 0x1, &is));
		}
		HandPacked h;
		/* Below a node, a binary child without the ray's bit is not entered. */
		KernelGlobals* kg = h.bind(wide ? h.qnode({h.slot(2, 0x2)}) : h.node(h.slot(2, 0x2), h.slot(3, 0x2)), wide);
		Intersection is;
		const Ray ray = down_ray();
		EXPECT_FALSE(trace_closest_hit(kg, &ray, 0x1, &is));
	}
}

TEST(TraversalClosestHitTest, LeavesOfKindsTheVariantLacksContributeNothing)
{
	struct {
		const char* source;
		uint type;
		int have_motion, have_curves;
	} cases[] = {
	    {"mixed kind 3", 3, 1, 1},
	    {"mixed kind 5", 5, 1, 1},
	    {"mixed kind 6", 6, 1, 1},
	    {"mixed kind 7", 7, 1, 1},
	    {"unknown kind 0", 0, 1, 1},
	    {"moving triangles without motion", PRIM_MOTION_TRIANGLE, 0, 1},
	    {"curves without curves", PRIM_CURVE, 1, 0},
	};
	for (bool wide : {false, true}) {
		for (const auto& c : cases) {
			SCOPED_TRACE(c.source);
			HandPacked h;
			const int a = h.triangle(5);
			KernelGlobals* kg = h.bind(h.leaf(a, a + 1, 0x1ff, c.type), wide);
			kg->data.bvh.have_motion = c.have_motion;
			kg->data.bvh.have_curves = c.have_curves;
			const Ray ray = down_ray();
			Intersection is;
			EXPECT_FALSE(trace_closest_hit(kg, &ray, 0x1, &is));
		}
	}
}

TEST(TraversalClosestHitTest, NearestHitOpaqueModeAndTies)
{
	struct {
		const char* source;
		float z[2];               /* heights of the two triangles */
		HandPacked::Child box[2]; /* their boxes; refs filled below */
		uint visibility;
		int expected; /* which triangle the record holds */
		float t;
	} cases[] = {
	    /* A big box entered first holds a far triangle; a box entered later
	     * holds the nearest one. */
	    {"nearest of two boxes", {1, 8}, {{0, 9, 0, 0x1ff}, {7.5f, 8.5f, 0, 0x1ff}}, 0x1, 1, 2.0f},
	    {"opaque mode: the first accepted", {1, 8}, {{0, 9, 0, 0x1ff}, {7.5f, 8.5f, 0, 0x1ff}},
	     PATH_RAY_SHADOW_OPAQUE, 0, 9.0f},
	    /* The second box starts exactly at the first hit's distance and its
	     * triangle lies there too: visited, and it replaces the hit. */
	    {"tie at the current distance", {7, 7}, {{6.5f, 9, 0, 0x1ff}, {7, 7, 0, 0x1ff}}, 0x1, 1, 3.0f},
	};
	for (bool wide : {false, true}) {
		for (auto& c : cases) {
			SCOPED_TRACE(c.source);
			HandPacked h;
			int tri[2];
			for (int k = 0; k < 2; k++) {
				tri[k] = h.triangle(c.z[k]);
				c.box[k].ref = h.leaf(tri[k], tri[k] + 1);
			}
			KernelGlobals* kg = h.bind(wide ? h.qnode({c.box[0], c.box[1]}) : h.node(c.box[0], c.box[1]), wide);
			const Ray ray = down_ray();
			Intersection is;
			ASSERT_TRUE(trace_closest_hit(kg, &ray, c.visibility, &is));
			EXPECT_EQ(tri[c.expected], is.prim);
			EXPECT_FLOAT_EQ(c.t, is.t);
			EXPECT_EQ(PRIM_TRIANGLE, is.type);
			EXPECT_TRUE(trace_shadow_opaque(kg, &ray));
		}
	}
}

// Still triangles are tested four at a time. A leaf whose count is not a
// multiple of four leaves lanes over, which read whatever the array holds
// past the leaf (here nearer triangles of no leaf) or, where the array ends
// within the four, copies of the leaf's first triangle: none of them may
// give a hit.
TEST(TraversalClosestHitTest, PartBatchesReportOnlyTheLeafsTriangles)
{
	struct {
		const char* source;
		int before, count, after; /* triangles before the leaf, in it, after it */
	} cases[] = {
	    {"leaf of one, more triangles after it", 0, 1, 5},
	    {"leaf of three, the array ends at the fourth lane", 0, 3, 1},
	    {"leaf of two at the array's end", 0, 2, 0},
	    {"leaf of one at the array's end, after others", 4, 1, 0},
	    {"leaf of three after others, the array ends at the fourth lane", 3, 3, 1},
	    {"leaf of six: a full batch, then two lanes over", 0, 6, 3},
	    {"leaf of seven at the array's end", 2, 7, 0},
	};
	for (bool native : {false, true}) {
		if (native && !kernel_instruction_sets_usable(zav_kernel_native_instruction_sets)) continue;
		SCOPED_TRACE(native ? "native build" : "portable build");
		for (bool wide : {false, true}) {
			for (const auto& c : cases) {
				SCOPED_TRACE(c.source);
				HandPacked h;
				for (int k = 0; k < c.before; k++) h.triangle(9);
				/* the leaf's own triangles lie below the others, the last
				 * one highest */
				int first = -1, last = -1;
				for (int k = 0; k < c.count; k++) {
					last = h.triangle(1 + 0.25f * k);
					if (k == 0) first = last;
				}
				for (int k = 0; k < c.after; k++) h.triangle(8);
				KernelGlobals* kg = h.bind(h.leaf(first, last + 1), wide);
				const Ray ray = down_ray();
				Intersection is;
				const bool hit = native ? native_trace_closest_hit(kg, &ray, 0x1, &is)
				                        : trace_closest_hit(kg, &ray, 0x1, &is);
				ASSERT_TRUE(hit);
				EXPECT_EQ(last, is.prim);
				EXPECT_FLOAT_EQ(9 - 0.25f * (c.count - 1), is.t);
			}
		}
	}
}

TEST(TraversalClosestHitTest, CurveVariantsWidenNodeBoxesForThinCurves)
{
	/* An oblique ray passes just beside a box (entry 7.78 after exit 7.64);
	 * a big triangle in its leaf shows whether the box was entered. */
	struct {
		const char* source;
		float difl;
		uint child_visibility;
		bool entered;
	} cases[] = {
	    {"no widening", 0.0f, 0x1ff | PATH_RAY_CURVE, false},
	    {"widened", 0.1f, 0x1ff | PATH_RAY_CURVE, true},
	    {"two-wide child without curves is not widened", 0.1f, 0x1ff, false},
	};
	for (bool wide : {false, true}) {
		for (const auto& c : cases) {
			SCOPED_TRACE(c.source);
			if (wide && !(c.child_visibility & PATH_RAY_CURVE)) continue;
			HandPacked h;
			const int a = h.triangle(5);
			for (int k = 0; k < 3; k++) h.tri_storage[3 * a + k].x += 5.0f; /* under the ray at x 5 */
			const int leaf = h.leaf(a, a + 1, c.child_visibility);
			HandPacked::Child box{0, 4.5f, leaf, c.child_visibility};
			const int root = wide ? h.qnode({box}) : h.node(box, box);
			/* Narrow the box in x to [5.2, 5.4]. */
			if (wide) {
				h.nodes[0].x = 5.2f;
				h.nodes[1].x = 5.4f;
			}
			else {
				h.nodes[0] = make_float4(5.2f, 5.2f, 5.4f, 5.4f);
			}
			KernelGlobals* kg = h.bind(root, wide);
			kg->data.bvh.have_curves = 1;
			Ray ray = down_ray();
			ray.P = make_float3(0, 0, 10);
			ray.D = normalize(make_float3(1, 0, -1));
			Intersection is;
			uint state = 1;
			EXPECT_EQ(c.entered, trace_closest_hit(kg, &ray, 0x1, &is, &state, c.difl, 1.0f));
		}
	}
}

TEST(TraversalClosestHitTest, AxisAlignedRayFindsBoxesItGrazes)
{
	for (bool wide : {false, true}) {
		HandPacked h;
		/* The ray runs in the box's x = 1 face. */
		const int a = h.triangle(5);
		KernelGlobals* kg = h.bind(wide ? h.qnode({{4, 6, h.leaf(a, a + 1), 0x1ff}}) : h.node({4, 6, h.leaf(a, a + 1), 0x1ff}, {4, 6, h.leaf(a, a + 1), 0x1ff}), wide);
		Ray ray = down_ray();
		ray.P = make_float3(1, 0.5f, 10);
		ray.D = make_float3(-0.0f, 0, -1);
		Intersection is;
		EXPECT_TRUE(trace_closest_hit(kg, &ray, 0x1, &is));
	}
}

TEST(TraversalClosestHitTest, StackOverflowEndsTheQuery)
{
	/* A chain of 300 two-wide nodes whose both children are hit pushes one
	 * entry per level. */
	HandPacked h;
	const int a = h.triangle(5);
	const int empty_leaf = h.leaf(a, a);
	const int levels = 300;
	for (int i = 0; i < levels; i++) {
		const int next = (i + 1 < levels) ? i + 1 : h.leaf(a, a + 1);
		h.node({0, 10, next, 0x1ff}, {0, 10, empty_leaf, 0x1ff});
	}
	KernelGlobals* kg = h.bind(0, false);
	const Ray ray = down_ray();
	Intersection is;
	EXPECT_FALSE(trace_closest_hit(kg, &ray, 0x1, &is));
	Intersection hits[4];
	uint n = 0;
	EXPECT_TRUE(scene_record_shadow_hits(kg, &ray, hits, 3, &n));
}

/* Packed scenes */

// A plate: one triangle covering x, y in [0, 4) at height z, in its own
// mesh with its own shader.
int add_plate(TestScene& scene, float z, uint shader, bool instanced = false,
              Transform tfm = transform_identity(), uint visibility = PATH_RAY_ALL_VISIBILITY)
{
	TestMesh m;
	m.verts = {make_float3(-1, -1, z), make_float3(5, -1, z), make_float3(-1, 5, z)};
	m.tris = {{{0, 1, 2}}};
	m.shader = shader;
	scene.meshes.push_back(m);
	TestObject o;
	o.mesh = (int)scene.meshes.size() - 1;
	o.instanced = instanced;
	o.tfm = tfm;
	o.visibility = visibility;
	scene.objects.push_back(o);
	return (int)scene.objects.size() - 1;
}

Ray plate_ray(float t = FLT_MAX)
{
	Ray ray = down_ray(t);
	ray.P = make_float3(0.5f, 0.5f, 10);
	return ray;
}

TEST(TraversalInstanceTest, InstanceScaledByTwoGivesWorldDistances)
{
	for (bool wide : {false, true}) {
		for (float limit : {FLT_MAX, 100.0f}) {
			SCOPED_TRACE(wide ? "four-wide" : "two-wide");
			TestScene scene;
			/* Object-space plate at z 0 scaled by 2: the origin at world z 6
			 * is at object distance 3. */
			add_plate(scene, 0, 0, true, transform_scale(2, 2, 2));
			add_plate(scene, -50, 0);
			KernelGlobals* kg = scene.pack(wide, false, false, true);
			Ray ray = plate_ray(limit);
			ray.P = make_float3(0.5f, 0.5f, 6);
			Intersection is;
			ASSERT_TRUE(trace_closest_hit(kg, &ray, 0x1, &is));
			EXPECT_FLOAT_EQ(6.0f, is.t);
			EXPECT_EQ(0, is.object);

			/* Below the instance: a top-level hit reports object -1, and an
			 * unbounded limit stays unbounded through the instance. */
			ray.P = make_float3(0.5f, 0.5f, -1);
			ASSERT_TRUE(trace_closest_hit(kg, &ray, 0x1, &is));
			EXPECT_FLOAT_EQ(49.0f, is.t);
			EXPECT_EQ(-1, is.object);
			ray.P = make_float3(0.5f, 0.5f, -60);
			EXPECT_FALSE(trace_closest_hit(kg, &ray, 0x1, &is));
			EXPECT_EQ(limit, is.t);
		}
	}
}

TEST(TraversalInstanceTest, MirroredHugeTinyAndMovingInstancesOfTwoMeshes)
{
	/* Two plate meshes of shaders of their own, each instanced twice: a
	 * mirror and a 1e15 enlargement of the first, a 1e-15 reduction and a
	 * moving copy of the second. Each ray is meant for one instance. */
	const float NaN = std::nanf("");
	struct {
		const char* source;
		float x, y, time;
		int object; /* -1: no hit */
		float t;
	} cases[] = {
	    {"mirror: the side it is turned to", -3, 0.5f, 0.5f, 0, 7},
	    {"mirror: not the side it came from", 3, 0.5f, 0.0f, 1, 9},
	    {"enlarged, far out", 1e14f, 0.5f, 0.5f, 1, 9},
	    {"enlarged, beyond its edge", 6e15f, 0.5f, 0.5f, -1, 0},
	    {"reduced, on it", 1e-15f, 1e-15f, 1.0f, 2, 5},
	    {"moving, shutter open", -2.5f, 0.5f, 0.0f, 3, 3},
	    {"moving, shutter close: gone past, the mirror below", -2.5f, 0.5f, 1.0f, 0, 7},
	    {"moving, no time: the centre", -2.5f, 0.5f, NaN, 0, 7},
	    {"moving, shutter close", 2.5f, 0.5f, 1.0f, 3, 3},
	    {"moving, shutter open: not there yet", 2.5f, 0.5f, 0.0f, 1, 9},
	};
	for (bool wide : {false, true}) {
		SCOPED_TRACE(wide ? "four-wide" : "two-wide");
		TestScene scene;
		scene.shader_flags = {0, 0};
		add_plate(scene, 0, 0, true, transform_translate(0, 0, 3) * transform_scale(-1, 1, 1));
		scene.objects.push_back(scene.objects.back());
		scene.objects.back().tfm = transform_translate(0, 0, 1) * transform_scale(1e15f, 1e15f, 1);
		add_plate(scene, 0, 1, true, transform_translate(0, 0, 5) * transform_scale(1e-15f, 1e-15f, 1e-15f));
		MotionTransform motion;
		motion.pre = transform_translate(-2, 0, 7);
		motion.mid = transform_translate(0, 0, 7);
		motion.post = transform_translate(2, 0, 7);
		TestObject moving;
		moving.mesh = scene.objects.back().mesh;
		moving.instanced = true;
		moving.moving = true;
		transform_motion_decompose(&moving.motion, &motion, &motion.mid);
		scene.objects.push_back(moving);
		KernelGlobals* kg = scene.pack(wide, true, false, true);
		for (const auto& c : cases) {
			SCOPED_TRACE(c.source);
			Ray ray = plate_ray();
			ray.P = make_float3(c.x, c.y, 10);
			ray.time = c.time;
			Intersection is;
			EXPECT_EQ(c.object != -1, trace_closest_hit(kg, &ray, 0x1, &is));
			EXPECT_EQ(c.object, is.object);
			if (c.object != -1) { EXPECT_NEAR(c.t, is.t, 1e-5f); }
		}
	}
}

TEST(TraversalInstanceTest, SubtreeRootAtTheSentinelIsEnteredAndLeftAtOnce)
{
	for (bool wide : {false, true}) {
		TestScene scene;
		add_plate(scene, 0, 0, true, transform_scale(2, 2, 2));
		add_plate(scene, -3, 0);
		KernelGlobals* kg = scene.pack(wide, false, false, true);
		static const uint sentinel = BVH_ENTRY_SENTINEL;
		kg->object_node.data = &sentinel;
		const Ray ray = plate_ray(20.0f);
		Intersection is;
		ASSERT_TRUE(trace_closest_hit(kg, &ray, 0x1, &is));
		EXPECT_FLOAT_EQ(13.0f, is.t);
		EXPECT_EQ(-1, is.object);
	}
}

TEST(TraversalInstanceTest, MotionVariantsEnterInstancesWithoutTheInstancingFlag)
{
	for (bool wide : {false, true}) {
		TestScene scene;
		add_plate(scene, 0, 0, true, transform_translate(0, 0, 2));
		KernelGlobals* kg = scene.pack(wide, true, false, false);
		const Ray ray = plate_ray();
		Intersection is;
		ASSERT_TRUE(trace_closest_hit(kg, &ray, 0x1, &is));
		EXPECT_FLOAT_EQ(8.0f, is.t);
		EXPECT_EQ(0, is.object);
	}
}

TEST(TraversalInstanceTest, PlainVariantAndFlatTransformsPassOverInstances)
{
	for (bool wide : {false, true}) {
		TestScene scene;
		add_plate(scene, 0, 0, true, transform_translate(0, 0, 1));
		KernelGlobals* kg = scene.pack(wide, false, false, false);
		const Ray ray = plate_ray();
		Intersection is;
		EXPECT_FALSE(trace_closest_hit(kg, &ray, 0x1, &is));
		kg->data.bvh.have_instancing = 1;
		EXPECT_TRUE(trace_closest_hit(kg, &ray, 0x1, &is));

		TestScene flat;
		add_plate(flat, 0, 0, true);
		flat.objects[0].flat_inverse = true;
		add_plate(flat, -2, 0);
		kg = flat.pack(wide, false, false, true);
		ASSERT_TRUE(trace_closest_hit(kg, &ray, 0x1, &is));
		EXPECT_FLOAT_EQ(12.0f, is.t);
	}
}

/* Shadow query */

class ShadowQueryTest : public ::testing::TestWithParam<bool> {
protected:
	TestScene scene;
	static constexpr uint OPAQUE = 0, CLEAR = 1;

	void SetUp() override { scene.shader_flags = {0, SD_HAS_TRANSPARENT_SHADOW}; }
	KernelGlobals* pack() { return scene.pack(GetParam(), false, true, true); }

	bool record(float t, uint max_hits, uint* n, std::vector<Intersection>* out = nullptr)
	{
		std::vector<Intersection> hits(max_hits + 1);
		const Ray ray = plate_ray(t);
		const bool blocked = scene_record_shadow_hits(scene.globals(), &ray, hits.data(), max_hits, n);
		if (out) *out = hits;
		return blocked;
	}
};

TEST_P(ShadowQueryTest, LimitAndOpaqueCrossings)
{
	add_plate(scene, 1, CLEAR);
	add_plate(scene, 3, CLEAR);
	add_plate(scene, 5, CLEAR);
	pack();
	struct {
		const char* source;
		uint max_hits;
		bool blocked;
		uint count;
	} cases[] = {
	    {"max_hits 0: the first crossing blocks", 0, true, 0},
	    {"one more crossing than the limit blocks", 2, true, 2},
	    {"exactly max_hits crossings pass", 3, false, 3},
	    {"room to spare", 10, false, 3},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.source);
		uint n = 99;
		std::vector<Intersection> hits;
		EXPECT_EQ(c.blocked, record(FLT_MAX, c.max_hits, &n, &hits));
		if (!c.blocked) {
			EXPECT_EQ(c.count, n);
			for (uint i = 0; i < n; i++) EXPECT_EQ(-1, hits[i].object);
		}
	}
}

TEST_P(ShadowQueryTest, EmptyRayAndShadowBits)
{
	add_plate(scene, 1, CLEAR, false, transform_identity(), PATH_RAY_SHADOW_TRANSPARENT);
	pack();
	uint n = 99;
	std::vector<Intersection> hits;
	/* Nothing within reach: record 0 holds only the limit. */
	EXPECT_FALSE(record(5.0f, 4, &n, &hits));
	EXPECT_EQ(0u, n);
	EXPECT_EQ(5.0f, hits[0].t);
	/* The transparent bit alone is recorded here but ignored by the opaque
	 * test. */
	EXPECT_FALSE(record(FLT_MAX, 4, &n, &hits));
	EXPECT_EQ(1u, n);
	const Ray ray = plate_ray();
	Intersection is;
	EXPECT_FALSE(trace_closest_hit(scene.globals(), &ray, PATH_RAY_SHADOW_OPAQUE, &is));
}

TEST_P(ShadowQueryTest, HalvingInstanceConvertsOnlyItsOwnRecords)
{
	/* World-to-object scale 0.5 and a ray of length 10: inside, the limit
	 * is 5 and a crossing at object distance 1 is stored as 2. */
	add_plate(scene, 9, CLEAR);
	add_plate(scene, 0, CLEAR, true, transform_translate(0, 0, 8) * transform_scale(2, 2, 2));
	pack();
	uint n;
	std::vector<Intersection> hits;
	EXPECT_FALSE(record(10.0f, 4, &n, &hits));
	ASSERT_EQ(2u, n);
	std::vector<std::pair<int, float>> got = {{hits[0].object, hits[0].t}, {hits[1].object, hits[1].t}};
	std::sort(got.begin(), got.end());
	EXPECT_EQ(-1, got[0].first);
	EXPECT_FLOAT_EQ(1.0f, got[0].second);
	EXPECT_EQ(1, got[1].first);
	EXPECT_FLOAT_EQ(2.0f, got[1].second);
	EXPECT_EQ(10.0f, hits[n].t);
}

TEST_P(ShadowQueryTest, OpaqueShaderBlocksWhereverItLies)
{
	for (int opaque_at = 0; opaque_at < 3; opaque_at++) {
		SCOPED_TRACE(opaque_at);
		scene = TestScene();
		SetUp();
		for (int i = 0; i < 3; i++) add_plate(scene, 1.0f + 2 * i, i == opaque_at ? OPAQUE : CLEAR);
		pack();
		uint n;
		EXPECT_TRUE(record(FLT_MAX, 10, &n));
	}
}

TEST_P(ShadowQueryTest, VisibilityEndsAndTheRayLength)
{
	add_plate(scene, 1, OPAQUE, false, transform_identity(), 0x1); /* neither shadow bit */
	add_plate(scene, 5, CLEAR);
	add_plate(scene, 10, CLEAR); /* through the origin: t 0 */
	pack();
	uint n;
	std::vector<Intersection> hits;
	EXPECT_FALSE(record(5.0f, 4, &n, &hits)); /* the plate at z 5 lies at the end */
	ASSERT_EQ(2u, n);
	std::vector<float> ts = {hits[0].t, hits[1].t};
	std::sort(ts.begin(), ts.end());
	EXPECT_FLOAT_EQ(0.0f, ts[0]);
	EXPECT_FLOAT_EQ(5.0f, ts[1]);
}

TEST_P(ShadowQueryTest, InstancedCrossingsInWorldDistances)
{
	/* One mesh instanced twice, scaled by 2: the crossings lie at world
	 * distances 3 and 7 although found at object distances 1.5 and 3.5. */
	add_plate(scene, 0, CLEAR, true, transform_translate(0, 0, 7) * transform_scale(2, 2, 2));
	TestObject again = scene.objects[0];
	again.tfm = transform_translate(0, 0, 3) * transform_scale(2, 2, 2);
	scene.objects.push_back(again);
	pack();
	for (float t : {FLT_MAX, 20.0f}) {
		uint n;
		std::vector<Intersection> hits;
		EXPECT_FALSE(record(t, 4, &n, &hits));
		ASSERT_EQ(2u, n);
		std::vector<std::pair<int, float>> got = {{hits[0].object, hits[0].t}, {hits[1].object, hits[1].t}};
		std::sort(got.begin(), got.end());
		EXPECT_EQ(0, got[0].first);
		EXPECT_NEAR(3.0f, got[0].second, 1e-5f);
		EXPECT_EQ(1, got[1].first);
		EXPECT_NEAR(7.0f, got[1].second, 1e-5f);
		EXPECT_EQ(t, hits[n].t); /* the working record holds the limit */
	}
}

TEST_P(ShadowQueryTest, CurveCrossedTwiceGivesOneRecord)
{
	TestMesh m;
	m.keys = {make_float4(-1, 0.5f, 4, 0.5f), make_float4(3, 0.5f, 4, 0.5f)};
	m.curves = {TestCurve{0, 2}};
	m.shader = CLEAR;
	scene.meshes.push_back(m);
	scene.objects.push_back(TestObject());
	scene.curveflags = CURVE_INTERPOLATE | CURVE_BACKFACING;
	pack();
	uint n;
	std::vector<Intersection> hits;
	EXPECT_FALSE(record(FLT_MAX, 4, &n, &hits));
	ASSERT_EQ(1u, n);
	EXPECT_NEAR(5.5f, hits[0].t, 1e-3f);
	EXPECT_EQ((int)prim_curve_type(PRIM_CURVE, 0), hits[0].type);
}

// Hundreds of transparent layers, half of them plates of their own in the
// top level and half the triangles of one mesh instanced under a scale of 2:
// every one is recorded once at its world distance up to the limit, and one
// more than the limit blocks.
TEST_P(ShadowQueryTest, HundredsOfLayersInTheTopLevelAndAnInstance)
{
	const int layers = 150;
	std::vector<float> worked_all; /* world distances from the ray's origin at z 10 */
	for (int i = 0; i < layers; i++) {
		add_plate(scene, 5.0f - 0.05f * i, CLEAR);
		worked_all.push_back(5.0f + 0.05f * i);
	}
	TestMesh stack;
	for (int i = 0; i < layers; i++) {
		const float z = -1.0f - 0.02f * i; /* world z -2 - 0.04 i */
		const int b = (int)stack.verts.size();
		stack.verts.push_back(make_float3(-1, -1, z));
		stack.verts.push_back(make_float3(5, -1, z));
		stack.verts.push_back(make_float3(-1, 5, z));
		stack.tris.push_back({{b, b + 1, b + 2}});
		worked_all.push_back(12.0f + 0.04f * i);
	}
	stack.shader = CLEAR;
	scene.meshes.push_back(stack);
	TestObject instance;
	instance.mesh = (int)scene.meshes.size() - 1;
	instance.instanced = true;
	instance.tfm = transform_scale(2, 2, 2);
	scene.objects.push_back(instance);
	scene.leaf_size = 3;
	pack();

	struct {
		const char* source;
		float t;
		uint max_hits;
		bool blocked;
	} cases[] = {
	    {"one more layer than the limit blocks", FLT_MAX, 2 * layers - 1, true},
	    {"exactly the limit passes", FLT_MAX, 2 * layers, false},
	    {"room to spare", FLT_MAX, 2 * layers + 7, false},
	    {"a ray ending among the instance's layers", 14.01f, 2 * layers, false},
	    {"the stack array's size of records blocks", FLT_MAX, 63, true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.source);
		uint n = 0;
		std::vector<Intersection> hits;
		EXPECT_EQ(c.blocked, record(c.t, c.max_hits, &n, &hits));
		if (c.blocked) continue;
		std::vector<float> worked;
		for (float d : worked_all)
			if (d <= c.t + 1e-4f) worked.push_back(d);
		ASSERT_EQ(worked.size(), (size_t)n);
		std::vector<float> got;
		for (uint i = 0; i < n; i++) got.push_back(hits[i].t);
		std::sort(got.begin(), got.end());
		std::sort(worked.begin(), worked.end());
		for (uint i = 0; i < n; i++) EXPECT_NEAR(worked[i], got[i], 1e-4f) << i;
		EXPECT_EQ(c.t, hits[n].t);
	}
}

INSTANTIATE_TEST_SUITE_P(Layouts, ShadowQueryTest, ::testing::Bool());

/* Volume query */

TEST(VolumeQueryTest, OnlyVolumeObjectsUpToTheLimit)
{
	for (bool wide : {false, true}) {
		TestScene scene;
		add_plate(scene, 1, 0);
		add_plate(scene, 3, 0);
		scene.objects.back().flags = SD_OBJECT_VOLUME_MESH;
		add_plate(scene, 0, 0, true, transform_translate(0, 0, 5) * transform_scale(2, 2, 2));
		scene.objects.back().flags = SD_OBJECT_VOLUME_MESH;
		add_plate(scene, 0, 0, true, transform_translate(0, 0, 7));
		KernelGlobals* kg = scene.pack(wide, false, false, true);
		const Ray ray = plate_ray();
		Intersection hits[32];
		const uint n = scene_record_volume_hits(kg, &ray, hits, 32);
		ASSERT_EQ(2u, n);
		std::vector<float> ts = {hits[0].t, hits[1].t};
		std::sort(ts.begin(), ts.end());
		EXPECT_NEAR(5.0f, ts[0], 1e-5f);
		EXPECT_NEAR(7.0f, ts[1], 1e-5f);

		/* At the limit the walk stops; a hit inside an instance is still
		 * turned into a world distance. */
		EXPECT_EQ(1u, scene_record_volume_hits(kg, &ray, hits, 1));
		EXPECT_TRUE(fabsf(hits[0].t - 5.0f) < 1e-5f || fabsf(hits[0].t - 7.0f) < 1e-5f);
		EXPECT_EQ(0u, scene_record_volume_hits(kg, &ray, hits, 0));
	}
}

TEST(VolumeQueryTest, AFullArrayEndingInsideAnInstanceWritesNoRecordPastIt)
{
	/* Both volume crossings lie in instances of their own (one halving,
	 * one doubling), so the walk fills the array inside an instance
	 * whichever it enters first. The caller's array holds max_hits
	 * records: the one after them belongs to someone else. */
	const float GUARD = -123.0f;
	for (bool motion : {false, true}) {
		for (bool wide : {false, true}) {
			SCOPED_TRACE(std::string(wide ? "four-wide" : "two-wide") + (motion ? ", motion variant" : ""));
			TestScene scene;
			add_plate(scene, 0, 0, true, transform_translate(0, 0, 5) * transform_scale(2, 2, 2));
			scene.objects.back().flags = SD_OBJECT_VOLUME_MESH;
			add_plate(scene, 0, 0, true, transform_translate(0, 0, 2) * transform_scale(0.5f, 0.5f, 0.5f));
			scene.objects.back().flags = SD_OBJECT_VOLUME_MESH;
			KernelGlobals* kg = scene.pack(wide, motion, false, true);
			for (uint max_hits : {1u, 2u}) {
				SCOPED_TRACE(max_hits);
				const Ray ray = plate_ray();
				Intersection hits[3];
				for (Intersection& h : hits) h.t = GUARD;
				ASSERT_EQ(max_hits, scene_record_volume_hits(kg, &ray, hits, max_hits));
				EXPECT_EQ(GUARD, hits[max_hits].t);
				std::vector<float> ts;
				for (uint i = 0; i < max_hits; i++) ts.push_back(hits[i].t);
				std::sort(ts.begin(), ts.end());
				if (max_hits == 2) {
					EXPECT_NEAR(5.0f, ts[0], 1e-5f);
					EXPECT_NEAR(8.0f, ts[1], 1e-5f);
				}
				else {
					EXPECT_TRUE(fabsf(ts[0] - 5.0f) < 1e-5f || fabsf(ts[0] - 8.0f) < 1e-5f) << ts[0];
				}
			}
		}
	}
}

}  // namespace
}  // namespace zav
