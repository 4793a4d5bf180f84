// Packed hierarchy: node and leaf records of both widths, primitive arrays,
// instance merging, refitting, whole-build properties, and the mesh's own
// hierarchy.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <new>

#include "BvhTestSupport.h"
#include "scene/scene.h"

namespace zav {
namespace {

using namespace bvhtest;

// Every test here runs with the task scheduler started, so hierarchy builds can put work on the
// pool. The mesh tests further down derive from this fixture and share its progress and world.
class PtBvhPackTest : public ::testing::Test {
protected:
	void SetUp() override { TaskScheduler::init(4); }
	void TearDown() override { TaskScheduler::exit(); }

	/* An instanced mesh with its own hierarchy, ready for the scene. */
	Mesh* instanced_mesh(int triangles, unsigned seed, bool four_wide)
	{
		// The mesh's own hierarchy has to exist before the scene is built, because the scene build
		// merges its records. The last two arguments of compute_bvh are a zero-based position and
		// a total, which show up in the status text (0 and 1 read as 1/1).
		Mesh* m = world.mesh();
		triangle_soup(m, triangles, seed);
		SceneParams sp;
		sp.use_qbvh = four_wide;
		m->compute_bvh(&sp, &progress, 0, 1);
		return m;
	}

	// The object gets no transform here, so the mesh's bounds serve as its own. They are copied at
	// the time of the call, so the geometry must be complete by then.
	Object* instance(Mesh* m, uint visibility)
	{
		Object* ob = world.object(m);
		ob->visibility = visibility;
		ob->bounds = m->bounds;
		return ob;
	}

	BVHParams scene_params(bool four_wide)
	{
		BVHParams p;
		p.is_scene_level = true;
		p.is_four_wide = four_wide;
		return p;
	}

	Progress progress;
	World world;
};

TEST_F(PtBvhPackTest, EmptySceneIsOneEmptyLeaf)
{
	for (bool four_wide : {false, true}) {
		std::unique_ptr<BVH> bvh = build(scene_params(four_wide), {}, progress);
		// References to leaves are stored complemented: -1 is ~0, leaf 0, so the root is a leaf
		// and no node record is needed.
		EXPECT_EQ(bvh->pack.root_index, -1);
		EXPECT_EQ(bvh->pack.nodes.size(), 0u);
		ASSERT_EQ(bvh->pack.leaf_nodes.size(), 1u);
		// The leaf still exists as a record, with an empty slot range from 0 to 0.
		const int4 leaf = bvh->pack.leaf_nodes[0];
		EXPECT_EQ(leaf.x, 0);
		EXPECT_EQ(leaf.y, 0);
		EXPECT_EQ(leaf.z, 0);
		EXPECT_EQ(leaf.w, 0);
	}
}

TEST_F(PtBvhPackTest, SingleLeafPacksTrianglesWithoutNodes)
{
	Mesh* m = world.mesh();
	add_tri(m, make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(0, 1, 0));
	add_tri(m, make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(0, 1, 0.5f));
	Object* ob = world.object(m);
	// The object's visibility must come out both in the leaf record and in each primitive slot.
	ob->visibility = 0x41;

	for (bool four_wide : {false, true}) {
		std::unique_ptr<BVH> bvh = build(mesh_params(four_wide, false), world.list(), progress);
		const PackedBVH& pack = bvh->pack;
		EXPECT_EQ(pack.root_index, -1);
		EXPECT_EQ(pack.nodes.size(), 0u);
		ASSERT_EQ(pack.leaf_nodes.size(), 1u);
		// x and y are a half-open range of primitive slots, so 0 and 2 cover slots 0 and 1. z is
		// the visibility and w the primitive type.
		EXPECT_EQ(pack.leaf_nodes[0].x, 0);
		EXPECT_EQ(pack.leaf_nodes[0].y, 2);
		EXPECT_EQ(pack.leaf_nodes[0].z, 0x41);
		EXPECT_EQ(pack.leaf_nodes[0].w, PRIM_TRIANGLE);
		ASSERT_EQ(pack.tri_storage.size(), 6u);
		for (int s = 0; s < 2; s++) {
			// Slots may hold the triangles in either order, so the mesh triangle is looked up
			// through prim_index. Corner v of slot s sits at s * 3 + v: slot 1 uses entries 3 to
			// 5.
			const Mesh::Triangle& t = m->triangles[pack.prim_index[s]];
			for (int v = 0; v < 3; v++) {
				const float4 stored = pack.tri_storage[s * 3 + v];
				EXPECT_EQ(float4_to_float3(stored), m->verts[t.v[v]]);
				EXPECT_EQ(stored.w, 1.0f);
			}
			EXPECT_EQ(pack.prim_visibility[s], 0x41u);
		}
	}
}

/* Five coincident small triangles at x: too few to be worth a split. */
void cluster(Mesh* m, float x, float z = 0.0f)
{
	// z lifts just the third corner, which gives a cluster a depth that can be recognised in the
	// node's z bounds.
	for (int i = 0; i < 5; i++) add_tri(m, make_float3(x, 0, 0), make_float3(x + 0.1f, 0, 0), make_float3(x, 0.1f, z));
}

// Pins the two-wide record of four int4: one row of bounds per axis, ordered as both children's
// minima and then both maxima, followed by a row with the two child references and the two
// visibilities.
TEST_F(PtBvhPackTest, TwoWideNodeRecordLayout)
{
	Mesh* m = world.mesh();
	cluster(m, 0.0f);
	cluster(m, 50.0f, 2.0f);
	Object* ob = world.object(m);
	ob->visibility = 0x5;

	std::unique_ptr<BVH> bvh = build(mesh_params(false, false), world.list(), progress);
	const PackedBVH& pack = bvh->pack;
	ASSERT_EQ(pack.root_index, 0);
	ASSERT_EQ(pack.nodes.size(), 4u);
	ASSERT_EQ(pack.leaf_nodes.size(), 2u);
	const int4* d = &pack.nodes[0];
	// Both children are leaves, so their references are complemented leaf indices: leaf 0 is
	// stored as -1 and leaf 1 as -2.
	EXPECT_EQ(d[3].x, ~0);
	EXPECT_EQ(d[3].y, ~1);
	EXPECT_EQ(d[3].z, 0x5);
	EXPECT_EQ(d[3].w, 0x5);
	/* child 0 holds the cluster at the origin */
	EXPECT_EQ(int_float(d[0].x), 0.0f);
	EXPECT_EQ(int_float(d[0].z), 0.1f);
	EXPECT_EQ(int_float(d[0].y), 50.0f);
	EXPECT_EQ(int_float(d[0].w), 50.1f);
	// Only the second cluster was given a depth, so the z maxima are 0 for child 0 and 2 for child
	// 1.
	EXPECT_EQ(int_float(d[2].z), 0.0f);
	EXPECT_EQ(int_float(d[2].w), 2.0f);
	EXPECT_EQ(pack.leaf_nodes[0].x, 0);
	EXPECT_EQ(pack.leaf_nodes[0].y, 5);
	EXPECT_EQ(pack.leaf_nodes[1].x, 5);
	EXPECT_EQ(pack.leaf_nodes[1].y, 10);
	// Triangles 0 to 4 form the first cluster and 5 to 9 the second. Integer division compares
	// clusters and leaves the order inside a leaf free: slot 7 may hold any of 5 to 9.
	for (int s = 0; s < 10; s++) EXPECT_EQ(pack.prim_index[s] / 5, s / 5);
}

// Three clusters make a binary root with one leaf and one inner child. The four-wide node takes
// that inner child's two leaves directly, so one record holds all three.
TEST_F(PtBvhPackTest, FourWideNodeWithALeafAndAnInnerChildHasThreeLanes)
{
	Mesh* m = world.mesh();
	for (float x : {0.0f, 100.0f, 200.0f}) cluster(m, x);
	world.object(m);
	std::unique_ptr<BVH> bvh = build(mesh_params(true, false), world.list(), progress);
	const PackedBVH& pack = bvh->pack;
	ASSERT_EQ(pack.root_index, 0);
	// A four-wide record is seven int4: six rows of bounds with one lane per child, then a row of
	// references.
	ASSERT_EQ(pack.nodes.size(), 7u);
	ASSERT_EQ(pack.leaf_nodes.size(), 3u);
	const int4* d = &pack.nodes[0];
	for (int lane = 0; lane < 3; lane++) EXPECT_LT(d[6][lane], 0) << lane;
	// The unused lane has reference 0, which is not negative and so cannot be mistaken for a leaf.
	EXPECT_EQ(d[6][3], 0);
	// The unused lane's bounds are fixed bit patterns, alternating by row. They are compared as
	// unsigned because the second has its top bit set.
	for (int w : {0, 2, 4}) EXPECT_EQ((uint)d[w][3], 0x7f7fffffu);
	for (int w : {1, 3, 5}) EXPECT_EQ((uint)d[w][3], 0xff7fffffu);
}

TEST_F(PtBvhPackTest, InstancedObjectLeafAndMergedMeshHierarchy)
{
	for (bool four_wide : {false, true}) {
		World w;
		// The fixture's world outlives each pass of the loop, so the first pass's mesh and object
		// must go or they would be part of the second scene.
		world.meshes.clear();
		world.objects.clear();
		Mesh* m = instanced_mesh(30, 4, four_wide);
		ASSERT_NE(m->bvh, nullptr);
		// Set after the mesh's own build, whose records keep indices local to the mesh. The offset
		// is added when the scene merges them.
		m->tri_offset = 100;
		instance(m, 0x9);

		std::unique_ptr<BVH> bvh = build(scene_params(four_wide), world.list(), progress);
		const PackedBVH& pack = bvh->pack;
		const PackedBVH& mpack = m->bvh->pack;
		// Number of int4 in one node record, used below as the stride over the nodes.
		const int s = four_wide ? 7 : 4;

		/* the scene's root is forced inner: an empty leaf and the object */
		ASSERT_EQ(pack.root_index, 0);
		const int4 obleaf = pack.leaf_nodes[1];
		// An object leaf keeps its slot complemented in x: ~0 is slot 0, and the negative value
		// tells it from a range of primitives.
		EXPECT_EQ(obleaf.x, ~0);
		EXPECT_EQ(obleaf.y, 0);
		EXPECT_EQ(obleaf.z, 0x9);
		EXPECT_EQ(obleaf.w, 0);
		EXPECT_EQ(pack.prim_index[0], -1);
		EXPECT_EQ(pack.prim_object[0], 0);
		EXPECT_EQ(pack.prim_visibility[0], 0u);
		// The object's slot still takes three zeroed corner entries, so that slot * 3 + corner
		// stays right for the slots merged in after it.
		for (int v = 0; v < 3; v++) EXPECT_EQ(pack.tri_storage[v], make_float4(0.0f));

		/* the mesh hierarchy follows the scene's own records */
		const size_t scene_nodes = (size_t)s;
		ASSERT_EQ(pack.nodes.size(), scene_nodes + mpack.nodes.size());
		ASSERT_EQ(pack.leaf_nodes.size(), 2 + mpack.leaf_nodes.size());
		ASSERT_EQ(pack.prim_index.size(), 1 + mpack.prim_index.size());
		ASSERT_EQ(pack.object_node.size(), 1u);
		// Node references count whole records, not int4: the scene has one node of its own, so the
		// mesh's root becomes node 1 at either width.
		EXPECT_EQ(pack.object_node[0], 1);
		for (size_t i = 0; i < mpack.prim_index.size(); i++) {
			// The object occupies slot 0, so mesh slot i lands in slot 1 + i. Its index moves by
			// tri_offset: triangle 5 of the mesh becomes 105.
			EXPECT_EQ(pack.prim_index[1 + i], mpack.prim_index[i] + 100);
			EXPECT_EQ(pack.prim_object[1 + i], 0);
		}
		for (size_t i = 0; i < mpack.leaf_nodes.size(); i++) {
			// Slot ranges move by the one object slot, while the visibility is carried over
			// unchanged.
			EXPECT_EQ(pack.leaf_nodes[2 + i].x, mpack.leaf_nodes[i].x + 1);
			EXPECT_EQ(pack.leaf_nodes[2 + i].y, mpack.leaf_nodes[i].y + 1);
			EXPECT_EQ(pack.leaf_nodes[2 + i].z, mpack.leaf_nodes[i].z);
		}
		const int lanes = four_wide ? 4 : 2;
		for (size_t i = 0; i < mpack.nodes.size(); i += s) {
			// The child references are in the last int4 of a record at both widths.
			const int4 mref = mpack.nodes[i + s - 1];
			const int4 ref = pack.nodes[scene_nodes + i + s - 1];
			for (int lane = 0; lane < lanes; lane++) {
				if (mref[lane] >= 0) {
					EXPECT_EQ(ref[lane], mref[lane] + 1);
				}
				else {
					// A leaf reference is uncomplemented, moved past the scene's two leaves and
					// complemented again: -1 (leaf 0) becomes ~2, which is -3.
					EXPECT_EQ(ref[lane], ~(~mref[lane] + 2));
				}
			}
		}
	}
}

TEST_F(PtBvhPackTest, ObjectsSharingAMeshShareItsMergedHierarchy)
{
	Mesh* shared = instanced_mesh(40, 5, false);
	Mesh* single = instanced_mesh(1, 6, false); /* a hierarchy of one leaf */
	instance(shared, 1);
	instance(single, 1);
	instance(shared, 1);

	std::unique_ptr<BVH> bvh = build(scene_params(false), world.list(), progress);
	const PackedBVH& pack = bvh->pack;
	const PackedBVH& shared_pack = shared->bvh->pack;
	ASSERT_EQ(single->bvh->pack.root_index, -1);

	ASSERT_EQ(pack.object_node.size(), 3u);
	// Objects 0 and 2 enter the same node, so the mesh's records were appended once and not per
	// object.
	EXPECT_EQ(pack.object_node[0], pack.object_node[2]);
	EXPECT_GE(pack.object_node[0], 0);
	/* three object slots, the shared mesh once, the single triangle once */
	EXPECT_EQ(pack.prim_index.size(), 3 + shared_pack.prim_index.size() + 1);

	/* the one-leaf hierarchy is entered as ~its leaf, whose slots moved */
	ASSERT_LT(pack.object_node[1], 0);
	const int4 leaf = pack.leaf_nodes[~pack.object_node[1]];
	// The single triangle's slot follows the three object slots and the shared mesh's slots. If
	// the shared mesh filled 40, this leaf would run from 43 to 44.
	EXPECT_EQ(leaf.x, (int)(3 + shared_pack.prim_index.size()));
	EXPECT_EQ(leaf.y, leaf.x + 1);
}

TEST_F(PtBvhPackTest, SceneLevelTrianglesIndexTheSceneArrays)
{
	Mesh* m = world.mesh();
	triangle_soup(m, 5, 12);
	m->transform_applied = true; /* not instanced: its triangles go in directly */
	m->tri_offset = 40;
	// Two keys make one segment, so the mesh's curve 0 must appear as index 7 once curve_offset is
	// added.
	add_curve(m, {make_float3(0, 0, 0), make_float3(1, 0, 0)}, 0.1f);
	m->curve_offset = 7;
	world.object(m);

	std::unique_ptr<BVH> bvh = build(scene_params(false), world.list(), progress);
	// Triangles and curves are numbered separately, so the slot's type decides which set an index
	// belongs to. Sets also make the slot order irrelevant.
	std::set<int> tris, curves;
	for (size_t i = 0; i < bvh->pack.prim_index.size(); i++) {
		if (bvh->pack.prim_type[i] & PRIM_ALL_CURVE) curves.insert(bvh->pack.prim_index[i]);
		else tris.insert(bvh->pack.prim_index[i]);
	}
	EXPECT_EQ(tris, (std::set<int>{40, 41, 42, 43, 44}));
	EXPECT_EQ(curves, (std::set<int>{7}));
	// This object has no hierarchy of its own to enter, and its entry is 0.
	EXPECT_EQ(bvh->pack.object_node[0], 0);
}

TEST_F(PtBvhPackTest, RefitFollowsMovedVertices)
{
	for (bool four_wide : {false, true}) {
		World w;
		Mesh* m = w.mesh();
		triangle_soup(m, 200, 13);
		w.object(m);
		std::unique_ptr<BVH> bvh = build(mesh_params(four_wide, false), w.list(), progress);

		// Moves the vertices but keeps the triangles, so the tree's shape stays usable and only
		// boxes and stored corners need renewing.
		for (float3& v : m->verts) v = v * 2.0f + make_float3(1, 0, 0);
		bvh->refit(progress);

		/* every triangle lies in the box its parent gives its leaf */
		std::vector<std::pair<int, BoundBox>> stack;
		// With 200 triangles the root is a node, so the walk starts at reference 0. The empty box
		// is a placeholder that is not tested, since each child brings its own.
		stack.push_back(std::make_pair(0, BoundBox::empty));
		int leaves = 0;
		while (!stack.empty()) {
			const int ref = stack.back().first;
			const BoundBox box = stack.back().second;
			stack.pop_back();
			if (ref < 0) {
				leaves++;
				const int4 leaf = bvh->pack.leaf_nodes[~ref];
				for (int s = leaf.x; s < leaf.y; s++) {
					for (int v = 0; v < 3; v++) {
						const float3 p = float4_to_float3(bvh->pack.tri_storage[s * 3 + v]);
						const Mesh::Triangle& t = m->triangles[bvh->pack.prim_index[s]];
						EXPECT_EQ(p, m->verts[t.v[v]]);
						EXPECT_TRUE(p.x >= box.min.x && p.x <= box.max.x && p.y >= box.min.y && p.y <= box.max.y);
					}
				}
				continue;
			}
			for (const PackedChild& c : packed_children(bvh->pack, four_wide, ref)) {
				stack.push_back(std::make_pair(c.ref, c.box));
			}
		}
		// A leaf missed or reached twice would change this count.
		EXPECT_EQ(leaves, (int)bvh->pack.leaf_nodes.size());
	}
}

/* Whole-build properties over generated soups. */

struct SoupCase {
	// Becomes the end of the test's name, so it has to be unique in the table and made of
	// characters googletest accepts.
	const char* name;
	int triangles;
	int long_triangles;
	int curves;
	bool four_wide;
	bool spatial;
};

class PtBvhPropertyTest : public ::testing::TestWithParam<SoupCase> {
protected:
	void SetUp() override { TaskScheduler::init(4); }
	void TearDown() override { TaskScheduler::exit(); }
};

// Builds one generated mesh, walks the packed records to check boxes, leaf limits and coverage,
// then compares ray hits with a loop over all triangles.
TEST_P(PtBvhPropertyTest, HierarchyHoldsEveryPrimitiveAndFindsTheNearestHit)
{
	const SoupCase c = GetParam();
	World world;
	Mesh* m = world.mesh();
	triangle_soup(m, c.triangles, 21);
	long_triangles(m, c.long_triangles, 22);
	curve_soup(m, c.curves, 23);
	/* one broken triangle, left out of everything */
	add_tri(m, make_float3(1, 1, 1), make_float3(NAN, 1, 1), make_float3(2, 2, 2));
	world.object(m);

	Progress progress;
	std::unique_ptr<BVH> bvh = build(mesh_params(c.four_wide, c.spatial), world.list(), progress);
	const PackedBVH& pack = bvh->pack;

	/* Walk the records: boxes nest, leaves obey the limits. */
	std::map<std::pair<int, int>, int> seen;
	struct Entry {
		int ref;
		BoundBox box;
		int depth;
	};
	// A root_index of -1 means the tree is the single leaf 0, so the walk starts at ~0 instead of
	// node 0.
	std::vector<Entry> stack{{pack.root_index == -1 ? ~0 : 0, BoundBox::empty, 0}};
	int max_depth = 0;
	while (!stack.empty()) {
		const Entry e = stack.back();
		stack.pop_back();
		max_depth = std::max(max_depth, e.depth);
		if (e.ref < 0) {
			const int4 leaf = pack.leaf_nodes[~e.ref];
			int triangles = 0, curves = 0;
			for (int s = leaf.x; s < leaf.y; s++) {
				const int type = pack.prim_type[s];
				EXPECT_EQ(type & PRIM_KIND_MASK, leaf.w & PRIM_KIND_MASK) << "one kind per leaf";
				seen[std::make_pair(type, pack.prim_index[s])]++;
				if (type & PRIM_ALL_CURVE) curves++;
				else triangles++;
				// With spatial splits a leaf's box may cover just a piece of a triangle, whose
				// corners can lie outside it, so this holds for object splits alone.
				if (!c.spatial && (type & PRIM_TRIANGLE)) {
					for (int v = 0; v < 3; v++) {
						const float3 p = float4_to_float3(pack.tri_storage[(size_t)s * 3 + v]);
						for (int a = 0; a < 3; a++) {
							EXPECT_GE(p[a], e.box.min[a]);
							EXPECT_LE(p[a], e.box.max[a]);
						}
					}
				}
			}
			// A leaf holds at most seven triangles or one curve segment.
			EXPECT_LT(triangles, 8);
			EXPECT_LT(curves, 2);
			continue;
		}
		for (const PackedChild& child : packed_children(pack, c.four_wide, e.ref)) {
			// The root has no stored box, only the empty placeholder, so nesting is checked from
			// its children's children on.
			if (e.depth > 0) {
				for (int a = 0; a < 3; a++) {
					EXPECT_GE(child.box.min[a], e.box.min[a]);
					EXPECT_LE(child.box.max[a], e.box.max[a]);
				}
			}
			stack.push_back(Entry{child.ref, child.box, e.depth + 1});
		}
	}
	EXPECT_LE(max_depth, BVH_MAX_DEPTH + 3);

	/* Every valid primitive is in some leaf; exactly once without spatial
	 * splits. The broken triangle is nowhere. */
	const int broken = (int)m->triangles.size() - 1;
	for (int t = 0; t < broken; t++) {
		// Looking up a missing primitive yields 0, which fails either check below.
		const int n = seen[std::make_pair((int)PRIM_TRIANGLE, t)];
		if (c.spatial) {
			EXPECT_GE(n, 1) << t;
		}
		else {
			EXPECT_EQ(n, 1) << t;
		}
	}
	EXPECT_EQ(seen.count(std::make_pair((int)PRIM_TRIANGLE, broken)), 0u);
	for (size_t cv = 0; cv < m->curves.size(); cv++) {
		// A curve with n keys has n - 1 segments, each a primitive of its own.
		for (int k = 0; k < m->curves[cv].num_keys - 1; k++) {
			const int n = seen[std::make_pair((int)prim_curve_type(PRIM_CURVE, k), (int)cv)];
			if (c.spatial) {
				EXPECT_GE(n, 1);
			}
			else {
				EXPECT_EQ(n, 1);
			}
		}
	}

	/* The packed walk finds what a loop over all triangles finds. */
	std::mt19937 rng(31);
	std::uniform_real_distribution<float> u(-1.0f, 1.0f);
	std::uniform_real_distribution<float> in(0.0f, 10.0f);
	int hits = 0;
	for (int i = 0; i < 300; i++) {
		Ray r;
		if (i % 2) {
			/* camera rays from outside the soup */
			r.P = make_float3(5.0f, 5.0f, -20.0f);
			r.D = normalize(make_float3(u(rng) * 0.4f, u(rng) * 0.4f, 1.0f));
		}
		else {
			/* random rays from inside */
			r.P = make_float3(in(rng), in(rng), in(rng));
			r.D = normalize(make_float3(u(rng), u(rng), u(rng)));
		}
		const std::pair<float, int> a = packed_nearest(pack, c.four_wide, r);
		const std::pair<float, int> b = brute_nearest(*m, r);
		// The distances must agree exactly, misses included. Which triangle was hit is not
		// compared.
		EXPECT_EQ(a.first, b.first) << i;
		if (b.second >= 0) hits++;
	}
	// Keeps the comparison from passing on misses alone. The curve cases are exempt, as their one
	// triangle is the broken one.
	if (c.triangles > 0) {
		EXPECT_GT(hits, 30);
	}
}

const SoupCase soup_cases[] = {
    {"TrianglesTwoWide", 3000, 20, 0, false, false},
    {"TrianglesFourWide", 3000, 20, 0, true, false},
    {"TrianglesTwoWideSpatial", 3000, 20, 0, false, true},
    {"TrianglesFourWideSpatial", 3000, 20, 0, true, true},
    {"ThreadedTwoWide", 12000, 0, 0, false, false},
    {"ThreadedFourWideSpatial", 9000, 40, 0, true, true},
    {"CurvesTwoWide", 0, 0, 400, false, false},
    {"CurvesFourWideSpatial", 0, 0, 400, true, true},
    {"MixedFourWide", 1000, 10, 200, true, false},
    {"MixedTwoWideSpatial", 1000, 10, 200, false, true},
};

INSTANTIATE_TEST_SUITE_P(Soups, PtBvhPropertyTest, ::testing::ValuesIn(soup_cases),
                         [](const ::testing::TestParamInfo<SoupCase>& info) { return std::string(info.param.name); });

/* The mesh's own hierarchy. */

class PtMeshBvhTest : public PtBvhPackTest {};

TEST_F(PtMeshBvhTest, BuildsThenRefitsAndClearsTheFlags)
{
	Mesh* m = world.mesh();
	m->name = ustring("rock");
	triangle_soup(m, 50, 41);
	SceneParams sp;

	// The position is zero-based, so 1 of 3 is reported as 2/3.
	m->compute_bvh(&sp, &progress, 1, 3);
	ASSERT_NE(m->bvh, nullptr);
	EXPECT_FALSE(m->need_update);
	string status, substatus;
	progress.get_status(status, substatus);
	EXPECT_EQ(status, "Updating Mesh BVH rock 2/3");
	// Kept to tell a refit, which leaves the same hierarchy object in place, from a rebuild.
	const BVH* first = m->bvh;
	EXPECT_FALSE(first->pack.leaf_nodes.size() == 0);

	/* moved vertices are refitted in place */
	for (float3& v : m->verts) v = v + make_float3(100, 0, 0);
	m->need_update = true;
	m->compute_bvh(&sp, &progress, 0, 1);
	EXPECT_EQ(m->bvh, first);
	progress.get_status(status, substatus);
	EXPECT_EQ(status, "Updating Mesh BVH rock 1/1");
	EXPECT_EQ(substatus, "Refitting BVH nodes");
	// The root's first child must have followed the move by 100 in x. The margin of 1 allows for
	// triangles that reach a little below zero.
	EXPECT_GE(int_float(m->bvh->pack.nodes[0].x), 99.0f);

	/* a rebuild makes a new one, four-wide as asked */
	m->need_rebuild = true;
	sp.use_qbvh = true;
	m->compute_bvh(&sp, &progress, 0, 1);
	// The old pointer is not compared here: the rebuild replaces that hierarchy, and a new one
	// might even get the same address.
	ASSERT_NE(m->bvh, nullptr);
	EXPECT_TRUE(m->bvh->params.is_four_wide);
	EXPECT_FALSE(m->need_rebuild);
}

// With its transform applied, a mesh's triangles go straight into the scene's hierarchy, so it
// needs none of its own. The flags must still clear, or the mesh would stay due for an update.
TEST_F(PtMeshBvhTest, AppliedTransformBuildsNothingButClearsTheFlags)
{
	Mesh* m = world.mesh();
	triangle_soup(m, 5, 42);
	m->transform_applied = true;
	m->need_rebuild = true;
	SceneParams sp;
	m->compute_bvh(&sp, &progress, 0, 1);
	EXPECT_EQ(m->bvh, nullptr);
	EXPECT_FALSE(m->need_update);
	EXPECT_FALSE(m->need_rebuild);
}

TEST_F(PtMeshBvhTest, CancelledBeforehandChangesNothing)
{
	Mesh* m = world.mesh();
	triangle_soup(m, 5, 43);
	progress.set_cancel("stop");
	SceneParams sp;
	m->compute_bvh(&sp, &progress, 0, 1);
	EXPECT_EQ(m->bvh, nullptr);
	// The flag stays set, so a later update still builds the mesh.
	EXPECT_TRUE(m->need_update);
}

TEST_F(PtMeshBvhTest, OutOfMemoryDiscardsTheHierarchyAndReportsIt)
{
	/* poll 2 is on this thread (gathering references), poll 4 in a build
	 * task of the binned build */
	for (int fail_at : {2, 4}) {
		World w;
		Mesh* m = w.mesh();
		triangle_soup(m, 10000, 44);
		Progress p;
		// Atomic because the cancel callback is also polled from build tasks on other threads.
		std::atomic<int> polls(0);
		p.set_cancel_callback([&] {
			// Stands in for a failed allocation at a chosen point. Just the poll with this exact
			// number throws; later ones return normally.
			if (++polls == fail_at) throw std::bad_alloc();
		});
		SceneParams sp;
		testing::internal::CaptureStderr();
		m->compute_bvh(&sp, &p, 0, 1);
		const std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(m->bvh, nullptr) << fail_at;
		EXPECT_TRUE(p.get_error());
		EXPECT_EQ(p.get_error_message(), "Out of memory");
		// The error also acts as a cancel, with the same message.
		EXPECT_EQ(p.get_cancel_message(), "Out of memory");
		EXPECT_TRUE(m->need_update) << "due for a new build";
		if (fail_at == 2) {
			EXPECT_EQ(err, "Error: run out of memory!\n");
		}

		/* the next update builds it */
		Progress ok;
		// A new Progress is needed because the first one stays in its error state. The build must
		// succeed from what the failed one left behind.
		m->compute_bvh(&sp, &ok, 0, 1);
		EXPECT_NE(m->bvh, nullptr);
	}
}

}  // namespace
}  // namespace zav
