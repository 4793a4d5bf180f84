// Hierarchy split heuristics: binned object splits, the reference order and
// the clipping of references at a plane.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <cstring>

#include "BvhTestSupport.h"
#include "bvh/bvh_binning.h"
#include "bvh/bvh_build.h"
#include "bvh/bvh_sort.h"
#include "bvh/bvh_split.h"
#include "util/util_debug.h"

namespace zav {
namespace {

using namespace bvhtest;

BVHReference ref_box(float3 lo, float3 hi, int index = 0, int object = 0, int type = PRIM_TRIANGLE)
{
	return BVHReference(BoundBox(lo, hi), index, object, type);
}

uint32_t float_as_bits(float f)
{
	uint32_t u;
	std::memcpy(&u, &f, sizeof(u));
	return u;
}

BVHRange range_of(const std::vector<BVHReference>& refs)
{
	BoundBox geom = BoundBox::empty, cent = BoundBox::empty;
	for (const BVHReference& r : refs) {
		geom.grow(r.bounds());
		cent.grow(r.bounds().center2());
	}
	return BVHRange(geom, cent, 0, (int)refs.size());
}

TEST(PtBvhSplitTest, BinCountGrowsWithTheRunUpToThirtyTwo)
{
	struct Case {
		int size;
		size_t bins;
	};
	const Case cases[] = {{1, 4}, {19, 4}, {20, 5}, {100, 9}, {559, 31}, {560, 32}, {5000, 32}};
	for (const Case& c : cases) {
		std::vector<BVHReference> refs;
		for (int i = 0; i < c.size; i++) {
			refs.push_back(ref_box(make_float3((float)i, 0, 0), make_float3((float)i + 0.5f, 1, 1), i));
		}
		const BVHObjectBinning binning(range_of(refs), &refs[0]);
		EXPECT_EQ(binning.num_bins, c.bins) << c.size;
	}
}

TEST(PtBvhSplitTest, BinnedSplitSeparatesTwoClusters)
{
	std::vector<BVHReference> refs;
	for (int i = 0; i < 10; i++) {
		const float x = (i % 2) ? 100.0f : 0.0f;
		refs.push_back(ref_box(make_float3(x, 0, 0), make_float3(x + 1, 1, 1), i));
	}
	const BVHObjectBinning binning(range_of(refs), &refs[0]);
	EXPECT_EQ(binning.dim, 0);
	BVHObjectBinning left, right;
	binning.split(&refs[0], left, right);
	ASSERT_EQ(left.size(), 5);
	ASSERT_EQ(right.size(), 5);
	for (int i = left.start(); i < left.end(); i++) EXPECT_EQ(refs[i].bounds().min.x, 0.0f);
	for (int i = right.start(); i < right.end(); i++) EXPECT_EQ(refs[i].bounds().min.x, 100.0f);
	EXPECT_EQ(left.bounds().max.x, 1.0f);
	EXPECT_EQ(right.bounds().min.x, 100.0f);
}

TEST(PtBvhSplitTest, CoincidentCentresSplitAtTheMiddle)
{
	struct Case {
		int size;
		int left;
	};
	for (const Case c : {Case{1, 0}, Case{2, 1}, Case{7, 3}}) {
		std::vector<BVHReference> refs;
		for (int i = 0; i < c.size; i++) refs.push_back(ref_box(make_float3(0, 0, 0), make_float3(1, 1, 1), i));
		const BVHObjectBinning binning(range_of(refs), &refs[0]);
		BVHObjectBinning left, right;
		binning.split(&refs[0], left, right);
		EXPECT_EQ(left.size(), c.left) << c.size;
		EXPECT_EQ(right.size(), c.size - c.left) << c.size;
		EXPECT_EQ(right.start(), c.left);
		/* the order is kept */
		for (int i = 0; i < c.size; i++) EXPECT_EQ(refs[i].prim_index(), i);
	}
}

TEST(PtBvhSplitTest, SortOrdersByCentreThenObjectIndexAndType)
{
	/* equal centres on x, told apart by the other keys */
	std::vector<BVHReference> refs = {
	    ref_box(make_float3(2, 0, 0), make_float3(3, 1, 1), 0, 0, PRIM_TRIANGLE),
	    ref_box(make_float3(0, 0, 0), make_float3(1, 1, 1), 5, 1, PRIM_TRIANGLE),
	    ref_box(make_float3(0, 0, 0), make_float3(1, 1, 1), 5, 1, PRIM_CURVE),
	    ref_box(make_float3(0, 0, 0), make_float3(1, 1, 1), 2, 1, PRIM_TRIANGLE),
	    ref_box(make_float3(0, 0, 0), make_float3(1, 1, 1), 9, 0, PRIM_TRIANGLE),
	};
	bvh_reference_sort(0, (int)refs.size(), &refs[0], 0);
	const int want_object[] = {0, 1, 1, 1, 0};
	const int want_index[] = {9, 2, 5, 5, 0};
	const int want_type[] = {PRIM_TRIANGLE, PRIM_TRIANGLE, PRIM_TRIANGLE, PRIM_CURVE, PRIM_TRIANGLE};
	for (size_t i = 0; i < refs.size(); i++) {
		EXPECT_EQ(refs[i].prim_object(), want_object[i]) << i;
		EXPECT_EQ(refs[i].prim_index(), want_index[i]) << i;
		EXPECT_EQ(refs[i].prim_type(), want_type[i]) << i;
	}
}

TEST(PtBvhSplitTest, LongRunsSortInParallelToTheSameOrder)
{
	/* quicksort tasks, and sorted chunks merged in pieces */
	for (int count : {20000, 70000}) {
		TaskScheduler::init(4);
		std::mt19937 rng(11);
		std::uniform_real_distribution<float> pos(0.0f, 100.0f);
		std::vector<BVHReference> refs;
		for (int i = 0; i < count; i++) {
			const float x = std::floor(pos(rng)); /* many equal centres */
			refs.push_back(ref_box(make_float3(x, 0, 0), make_float3(x + 1, 1, 1), i % 97, i % 13));
		}
		std::vector<BVHReference> expected = refs;
		std::sort(expected.begin(), expected.end(), BVHReferenceCompare(0));
		bvh_reference_sort(0, (int)refs.size(), &refs[0], 0);
		const BVHReferenceCompare compare(0);
		for (size_t i = 0; i < refs.size(); i++) {
			/* equal in all keys or the same element */
			EXPECT_FALSE(compare(refs[i], expected[i]) || compare(expected[i], refs[i])) << i;
		}
		TaskScheduler::exit();
	}
}

/* Whatever the spread of the object indices, primitive indices and types
 * (packed below the centre into one key when they fit, compared one by one
 * when they do not), and with signed zeros and negative centres, the order
 * is the comparison's. */
TEST(PtBvhSplitTest, SortOrderHoldsForEveryIndexSpread)
{
	struct Case {
		const char* name;
		int objects, index_lo, index_span, count;
		int segments; /* curve segments numbered below this, 0 for triangles */
	};
	const Case cases[] = {
	    {"narrow", 1, 0, 1000, 3000, 0},
	    {"object references", 3, -1, 1, 3000, 0},
	    {"curve segments", 1, 0, 300, 3000, 20},
	    {"negative indices", 2, -70000, 140000, 5000, 0},
	    {"wide, compared one by one", 70000, 0, 1 << 30, 5000, 40000},
	    {"long run on the pool", 4, 0, 50000, 70000, 0},
	    {"long wide run on the pool", 40, 0, 50000, 70000, 40000},
	};
	TaskScheduler::init(4);
	for (const Case& c : cases) {
		std::mt19937 rng(17);
		std::uniform_int_distribution<int> centre(-20, 20);
		std::uniform_int_distribution<int> object(0, c.objects - 1);
		std::uniform_int_distribution<int> index(0, c.index_span - 1);
		std::uniform_int_distribution<int> segment(0, std::max(c.segments - 1, 0));
		std::vector<BVHReference> refs;
		for (int i = 0; i < c.count; i++) {
			/* few centres, so the other keys decide often; -0 + -0 is -0 */
			const int x = centre(rng);
			const float lo = (x == 0 && (i & 1)) ? -0.0f : (float)x * 0.5f;
			const int type = c.segments ? (int)prim_curve_type(PRIM_CURVE, segment(rng)) : PRIM_TRIANGLE;
			refs.push_back(ref_box(make_float3(lo, 0, 0), make_float3(lo, 1, 1), c.index_lo + index(rng),
			                       object(rng), type));
		}
		std::vector<BVHReference> expected = refs;
		std::sort(expected.begin(), expected.end(), BVHReferenceCompare(0));
		bvh_reference_sort(0, (int)refs.size(), &refs[0], 0);
		const BVHReferenceCompare compare(0);
		for (size_t i = 0; i < refs.size(); i++) {
			ASSERT_FALSE(compare(refs[i], expected[i]) || compare(expected[i], refs[i])) << c.name << " " << i;
		}
	}
	TaskScheduler::exit();
}

/* Runs long enough to be sorted in buckets, cut at keys drawn from them:
 * whatever the spread of the centres (all equal puts every key in one
 * bucket), the order is the comparison's, and equal references come out in
 * the same order on any number of threads. */
TEST(PtBvhSplitTest, BucketSortedRunsKeepTheComparisonsOrder)
{
	struct Case {
		const char* name;
		int count;
		int centres; /* distinct centres, 0 for all different */
		bool sorted; /* already in order on another axis */
	};
	const Case cases[] = {
	    {"just long enough", 65536, 0, false},
	    {"many buckets", 300001, 0, false},
	    {"few centres", 100000, 7, false},
	    {"one centre", 70000, 1, false},
	    {"sorted on y, centres on x follow", 200000, 0, true},
	};
	for (const Case& c : cases) {
		std::mt19937 rng(23);
		std::uniform_real_distribution<float> pos(-50.0f, 50.0f);
		std::uniform_int_distribution<int> centre(0, std::max(c.centres - 1, 0));
		std::vector<BVHReference> refs;
		for (int i = 0; i < c.count; i++) {
			float x = c.centres ? (float)centre(rng) : pos(rng);
			float y = (float)i;
			if (c.sorted) x = std::floor((float)i / 64.0f) + 0.25f * (float)(i % 3);
			/* duplicated references share primitive, object and centre */
			refs.push_back(ref_box(make_float3(x, y, 0), make_float3(x + 1, y + 1, 1), (i / 2) % 50000, (i / 2) % 3));
		}
		std::vector<BVHReference> expected = refs;
		std::sort(expected.begin(), expected.end(), BVHReferenceCompare(0));

		/* in place, and into another array leaving the run's order */
		std::vector<std::vector<BVHReference>> results;
		for (int threads : {2, 7}) {
			TaskScheduler::init(threads);
			std::vector<BVHReference> run = refs;
			std::vector<BVHReference> into(run.size());
			bvh_reference_sort_into(0, (int)run.size(), &run[0], &into[0], 0);
			/* the run is only read, keys and all: a long run's spatial
			 * binning reads it on other threads meanwhile */
			for (size_t i = 0; i < refs.size(); i++) {
				ASSERT_EQ(std::memcmp(&run[i], &refs[i], sizeof(BVHReference)), 0) << c.name << " " << i;
			}
			EXPECT_TRUE(bvh_reference_is_sorted(0, (int)into.size(), &into[0], 0)) << c.name;
			bvh_reference_sort(0, (int)run.size(), &run[0], 0);
			EXPECT_TRUE(bvh_reference_is_sorted(0, (int)run.size(), &run[0], 0)) << c.name;
			TaskScheduler::exit();
			results.push_back(run);
			results.push_back(into);
		}
		const BVHReferenceCompare compare(0);
		for (size_t i = 0; i < refs.size(); i++) {
			ASSERT_FALSE(compare(results[0][i], expected[i]) || compare(expected[i], results[0][i]))
			    << c.name << " " << i;
			for (size_t r = 1; r < results.size(); r++) {
				ASSERT_EQ(std::memcmp(&results[0][i], &results[r][i], 32), 0) << c.name << " " << r << " " << i;
			}
		}
		/* one step out of order anywhere is seen, also at a chunk's start */
		for (size_t at : {(size_t)1, (size_t)16384, expected.size() / 2 + 1, expected.size() - 1}) {
			if (!compare(expected[at - 1], expected[at])) continue; /* equal: no order to break */
			std::vector<BVHReference> broken = expected;
			std::swap(broken[at - 1], broken[at]);
			TaskScheduler::init(4);
			EXPECT_FALSE(bvh_reference_is_sorted(0, (int)broken.size(), &broken[0], 0)) << c.name << " " << at;
			TaskScheduler::exit();
		}
	}
}

/* After the evaluation, splitting moves the references that sort before the
 * chosen plane to the left: the halves hold what the sorted order on the
 * chosen axis puts on either side, for short runs and for long ones
 * partitioned on the pool, on every axis (the run is left sorted on the
 * last one). */
TEST(PtBvhSplitTest, ObjectSplitHalvesHoldTheSortedOrdersSides)
{
	struct Case {
		int count;
		int axis; /* the long one, where the split falls */
	};
	const Case cases[] = {{3000, 0}, {3000, 1}, {3000, 2}, {90000, 0}, {90000, 1}, {90000, 2}};
	TaskScheduler::init(4);
	for (const Case& c : cases) {
		std::mt19937 rng(29);
		std::uniform_real_distribution<float> along(0.0f, 100.0f), across(0.0f, 1.0f);
		std::vector<BVHReference> refs;
		for (int k = 0; k < c.count; k++) {
			float3 lo;
			for (int d = 0; d < 3; d++) lo[d] = (d == c.axis) ? along(rng) : across(rng);
			refs.push_back(ref_box(lo, lo + make_float3(0.5f, 0.5f, 0.5f), k));
		}
		const BVHRange range = range_of(refs);
		World world;
		array<int> t, i, o;
		Progress progress;
		BVHBuild builder(world.list(), t, i, o, mesh_params(false, true), progress);
		BVHSpatialStorage storage;
		std::vector<BVHReference> run = refs;
		BVHObjectSplit split(&builder, &storage, range, &run, 2.0f * range.bounds().area());
		ASSERT_EQ(split.dim, c.axis);
		BVHRange left, right;
		split.split(left, right, range);
		ASSERT_EQ(left.size(), split.num_left);
		ASSERT_EQ(right.start(), left.end());
		ASSERT_EQ(left.size() + right.size(), c.count);

		std::vector<BVHReference> sorted = refs;
		std::sort(sorted.begin(), sorted.end(), BVHReferenceCompare(c.axis));
		std::vector<int> want_left, got_left;
		for (int k = 0; k < split.num_left; k++) want_left.push_back(sorted[k].prim_index());
		for (int k = left.start(); k < left.end(); k++) got_left.push_back(run[k].prim_index());
		std::sort(want_left.begin(), want_left.end());
		std::sort(got_left.begin(), got_left.end());
		EXPECT_EQ(got_left, want_left) << c.count << " " << c.axis;
	}
	TaskScheduler::exit();
}

/* Long runs sweep and bin for the spatial-split build in parallel chunks:
 * the splits found must be the ones found on one thread. */
TEST(PtBvhSplitTest, LongRunsEvaluateSplitsInParallelToTheSameResult)
{
	World world;
	Mesh* m = world.mesh();
	triangle_soup(m, 70000, 71, 30.0f);
	long_triangles(m, 50, 72, 30.0f);
	world.object(m);
	std::vector<BVHReference> original;
	BoundBox geom = BoundBox::empty, cent = BoundBox::empty;
	for (size_t t = 0; t < m->triangles.size(); t++) {
		BoundBox b = BoundBox::empty;
		m->triangles[t].bounds_grow(&m->verts[0], b);
		original.push_back(BVHReference(b, (int)t, 0, PRIM_TRIANGLE));
		geom.grow(b);
		cent.grow(b.center2());
	}
	const BVHRange range(geom, cent, 0, (int)original.size());

	struct Result {
		std::vector<BVHReference> refs;
		BVHObjectSplit object;
		BVHSpatialSplit spatial;
	};
	auto evaluate = [&](bool threads) {
		if (threads) TaskScheduler::init(4);
		array<int> t, i, o;
		Progress progress;
		BVHBuild builder(world.list(), t, i, o, mesh_params(false, true), progress);
		BVHSpatialStorage storage;
		Result r;
		r.refs = original;
		const float node_sah = 2.0f * range.bounds().area();
		r.object = BVHObjectSplit(&builder, &storage, range, &r.refs, node_sah);
		r.spatial = BVHSpatialSplit(builder, &storage, range, &r.refs, node_sah);
		if (threads) TaskScheduler::exit();
		return r;
	};
	const Result a = evaluate(true);
	const Result b = evaluate(false);

	EXPECT_EQ(a.object.sah, b.object.sah);
	EXPECT_EQ(a.object.dim, b.object.dim);
	EXPECT_EQ(a.object.num_left, b.object.num_left);
	EXPECT_EQ(a.object.left_bounds.min, b.object.left_bounds.min);
	EXPECT_EQ(a.object.left_bounds.max, b.object.left_bounds.max);
	EXPECT_EQ(a.object.right_bounds.min, b.object.right_bounds.min);
	EXPECT_EQ(a.object.right_bounds.max, b.object.right_bounds.max);
	EXPECT_GT(a.object.num_left, 0);
	EXPECT_EQ(a.spatial.sah, b.spatial.sah);
	EXPECT_EQ(a.spatial.dim, b.spatial.dim);
	EXPECT_EQ(a.spatial.pos, b.spatial.pos);
	EXPECT_LT(a.spatial.sah, FLT_MAX);
	ASSERT_EQ(a.refs.size(), b.refs.size());
	for (size_t k = 0; k < a.refs.size(); k++) {
		ASSERT_EQ(a.refs[k].prim_index(), b.refs[k].prim_index()) << k;
	}
}

static void spatial_bins_hold_plane_by_plane_pieces()
{
	struct Case {
		float3 a, b, c;
	};
	const Case cases[] = {
	    /* spans every bin on every axis */
	    {make_float3(0, 0, 0), make_float3(10, 3, 7), make_float3(2, 10, 10)},
	    /* one corner on a plane, the others across many */
	    {make_float3(2.5f, 1, 0), make_float3(9.1f, 6.3f, 2), make_float3(0.3f, 8.8f, 9.7f)},
	    /* flat in z, thin in y */
	    {make_float3(0, 4, 5), make_float3(10, 4.2f, 5), make_float3(7, 4.1f, 5)},
	    /* two corners at one x */
	    {make_float3(1, 0, 0), make_float3(1, 10, 3), make_float3(9.99f, 5, 10)},
	};
	for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); n++) {
		const Case& c = cases[n];
		World world;
		Mesh* m = world.mesh();
		add_tri(m, c.a, c.b, c.c);
		/* a second reference widens the range, so the triangle starts and
		 * ends inside bins */
		add_tri(m, make_float3(-1, -1, -1), make_float3(-0.5f, -1, -1), make_float3(-1, -0.5f, -1));
		add_tri(m, make_float3(11, 11, 11), make_float3(10.5f, 11, 11), make_float3(11, 10.5f, 11));
		world.object(m);
		std::vector<BVHReference> refs;
		for (int t = 0; t < 3; t++) {
			BoundBox b = BoundBox::empty;
			m->triangles[t].bounds_grow(&m->verts[0], b);
			refs.push_back(BVHReference(b, t, 0, PRIM_TRIANGLE));
		}
		const BVHRange range = range_of(refs);
		array<int> ti, ii, oi;
		Progress progress;
		BVHBuild builder(world.list(), ti, ii, oi, mesh_params(false, true), progress);

		/* the bins of the other two references alone */
		BVHSpatialStorage others;
		std::vector<BVHReference> rest(refs.begin() + 1, refs.end());
		BVHRange rest_range(range.bounds(), range.cent_bounds(), 0, 2);
		BVHSpatialSplit(builder, &others, rest_range, &rest, 1.0f);

		BVHSpatialStorage storage;
		BVHSpatialSplit split(builder, &storage, range, &refs, 1.0f);

		const float3 origin = range.bounds().min;
		const float3 extent = range.bounds().max - origin;
		const float3 bin_size = extent * (1.0f / BVH_NUM_SPATIAL_BINS);
		int most_planes = 0;
		for (int d = 0; d < 3; d++) {
			BoundBox want[BVH_NUM_SPATIAL_BINS];
			for (int i = 0; i < BVH_NUM_SPATIAL_BINS; i++) want[i] = others.bins[d][i].bounds;
			const float inv = (float)BVH_NUM_SPATIAL_BINS / extent[d];
			auto bin_of = [&](float v, int lo) {
				const float t = (v - origin[d]) * inv;
				return !(t >= (float)lo) ? lo : (t >= 31.0f ? 31 : (int)t);
			};
			const int first = bin_of(refs[0].bounds().min[d], 0);
			const int last = bin_of(refs[0].bounds().max[d], first);
			most_planes = std::max(most_planes, last - first);
			BVHReference curr = refs[0];
			for (int i = first; i < last; i++) {
				BVHReference left, right;
				split.split_reference(builder, left, right, curr, d, origin[d] + bin_size[d] * (float)(i + 1));
				bvh_grow(want[i], left.bounds());
				curr = right;
			}
			bvh_grow(want[last], curr.bounds());
			for (int i = 0; i < BVH_NUM_SPATIAL_BINS; i++) {
				const BoundBox& got = storage.bins[d][i].bounds;
				for (int k = 0; k < 3; k++) {
					EXPECT_EQ(float_as_bits(got.min[k]), float_as_bits(want[i].min[k])) << n << " " << d << " " << i;
					EXPECT_EQ(float_as_bits(got.max[k]), float_as_bits(want[i].max[k])) << n << " " << d << " " << i;
				}
			}
		}
		EXPECT_GT(most_planes, 8) << n; /* more than one group of planes */
	}
}

/* The spatial bins of a triangle hold the pieces that clipping it plane by
 * plane gives (the left piece of each plane in its bin, what is left beyond
 * the last plane in the last bin), to the bit, whether the planes are
 * clipped eight or four at a time (the debug flags forbid the wider one). */
TEST(PtBvhSplitTest, SpatialBinsHoldThePiecesOfPlaneByPlaneClipping)
{
	for (const bool wide : {true, false}) {
		SCOPED_TRACE(wide ? "eight planes at a time" : "four planes at a time");
		DebugFlags::get().cpu.avx2 = wide;
		spatial_bins_hold_plane_by_plane_pieces();
	}
	DebugFlags::get().cpu.reset();
}

/* A spatial split writes each side in the order the range had, the clipped
 * pieces merged in on the last axis: a range sorted on that axis, as the
 * object split's evaluation leaves it, gives sides sorted on it, so the
 * children need not sort it again. Every reference of the range lies on a
 * side, whole or as a piece (pieces only of those on both sides), each side's
 * bounds are the union of its references, and what lies before and behind
 * the range is kept (behind it, moved back by the pieces). */
TEST(PtBvhSplitTest, SpatialSplitSidesKeepTheLastAxisOrderAndEveryReference)
{
	struct Case {
		int count;
		int start; /* references before the range */
		int dim;
		float at; /* the plane's place in the range's bounds on dim */
		bool sorted;
	};
	const Case cases[] = {
	    {300, 0, 0, 0.5f, true},   {300, 0, 1, 0.3f, true},   {300, 0, 2, 0.5f, true},
	    {3000, 40, 2, 0.71f, true}, {3000, 40, 0, 0.5f, true}, {2, 0, 0, 0.5f, true},
	    {500, 10, 1, 0.5f, false}, /* unsorted: the sides keep their order, unsorted too */
	    /* long enough to be partitioned and merged in chunks on the pool */
	    {70000, 30, 2, 0.5f, true}, {70000, 0, 0, 0.37f, true}, {70000, 30, 1, 0.5f, false},
	};
	const int behind = 25;
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.count << " " << c.start << " " << c.dim << " " << c.at);
		World world;
		Mesh* m = world.mesh();
		triangle_soup(m, c.start + c.count + behind, 91 + c.count, 20.0f);
		long_triangles(m, 10, 92, 20.0f);
		world.object(m);
		std::vector<BVHReference> refs;
		for (size_t t = 0; t < m->triangles.size(); t++) {
			BoundBox b = BoundBox::empty;
			m->triangles[t].bounds_grow(&m->verts[0], b);
			refs.push_back(BVHReference(b, (int)t, 0, PRIM_TRIANGLE));
		}
		/* the long triangles inside the range */
		for (int k = 0; k < 10 && k < c.count; k++) std::swap(refs[c.start + k], refs[refs.size() - 1 - k]);
		const int total = (int)refs.size();
		const int end = c.start + c.count;
		if (c.sorted) bvh_reference_sort(c.start, end, refs.data(), 2);
		std::vector<BVHReference> part(refs.begin() + c.start, refs.begin() + end);
		const BVHRange whole = range_of(part);
		const BVHRange range(whole.bounds(), whole.cent_bounds(), c.start, c.count);
		const std::vector<BVHReference> before = refs;

		array<int> ti, ii, oi;
		Progress progress;
		BVHBuild builder(world.list(), ti, ii, oi, mesh_params(false, true), progress);
		BVHSpatialSplit split;
		BVHRange left, right;
		/* on the pool and on one thread, the same to the bit */
		std::vector<BVHReference> pooled;
		for (const bool threads : {true, false}) {
			if (threads) TaskScheduler::init(4);
			refs = before;
			BVHSpatialStorage storage;
			split = BVHSpatialSplit(builder, &storage, range, &refs, 1.0f);
			split.dim = c.dim;
			split.pos = range.bounds().min[c.dim] + c.at * (range.bounds().max[c.dim] - range.bounds().min[c.dim]);
			split.split(&builder, left, right, range);
			if (threads) {
				TaskScheduler::exit();
				pooled = refs;
			}
		}
		ASSERT_EQ(pooled.size(), refs.size());
		EXPECT_EQ(std::memcmp(pooled.data(), refs.data(), refs.size() * sizeof(BVHReference)), 0);

		const int num_pieces = left.size() + right.size() - c.count;
		ASSERT_GE(num_pieces, 0);
		EXPECT_EQ(left.start(), c.start);
		EXPECT_EQ(right.start(), left.end());
		EXPECT_EQ(right.end(), end + num_pieces);
		ASSERT_EQ((int)refs.size(), total + num_pieces);
		for (int k = 0; k < c.start; k++) EXPECT_EQ(refs[k].prim_index(), before[k].prim_index());
		for (int k = end; k < total; k++) EXPECT_EQ(refs[k + num_pieces].prim_index(), before[k].prim_index());

		/* sides, pieces and order */
		std::map<int, int> sides; /* primitive: 1 left, 2 right, 3 both */
		for (const BVHRange* r : {&left, &right}) {
			const int bit = (r == &left) ? 1 : 2;
			BoundBox u = BoundBox::empty;
			for (int k = r->start(); k < r->end(); k++) {
				u.grow(refs[k].bounds());
				EXPECT_EQ(sides[refs[k].prim_index()] & bit, 0) << "twice on one side";
				sides[refs[k].prim_index()] |= bit;
			}
			for (int k = 0; k < 3; k++) {
				EXPECT_EQ(float_as_bits(u.min[k]), float_as_bits(r->bounds().min[k]));
				EXPECT_EQ(float_as_bits(u.max[k]), float_as_bits(r->bounds().max[k]));
			}
			if (c.sorted) {
				EXPECT_TRUE(bvh_reference_is_sorted(r->start(), r->end(), refs.data(), 2));
			}
		}
		EXPECT_EQ((int)sides.size(), c.count);
		int both = 0;
		for (const auto& s : sides) both += (s.second == 3) ? 1 : 0;
		EXPECT_EQ(both, num_pieces);
		if (c.count >= 300) {
			EXPECT_GT(num_pieces, 0);
		}
		/* whole references keep their relative order */
		std::vector<int> was_order, now_order;
		for (int k = c.start; k < end; k++) {
			if (sides[before[k].prim_index()] != 3) was_order.push_back(before[k].prim_index());
		}
		for (const BVHRange* r : {&left, &right}) {
			for (int k = r->start(); k < r->end(); k++) {
				if (sides[refs[k].prim_index()] != 3) now_order.push_back(refs[k].prim_index());
			}
		}
		std::vector<int> was_left, now_left;
		for (int p : was_order) {
			if (sides[p] == 1) was_left.push_back(p);
		}
		for (int k = left.start(); k < left.end(); k++) {
			if (sides[refs[k].prim_index()] == 1) now_left.push_back(refs[k].prim_index());
		}
		EXPECT_EQ(now_left, was_left);
		EXPECT_EQ(now_order.size(), was_order.size());
	}
}

/* A build keeps a copy of every triangle's corners for clipping, gathered
 * with the references (in chunks for a large mesh, with broken triangles
 * left out of the references but not of the copy, and once per object for
 * a mesh that two objects share). Clipping through the copy gives the
 * pieces clipping through the mesh gives, to the bit, for every triangle
 * of every object. */
TEST(PtBvhSplitTest, ClippingThroughTheBuildsCornerCopyMatchesTheMesh)
{
	TaskScheduler::init(4);
	World world;
	Mesh* large = world.mesh();
	triangle_soup(large, 70000, 81, 30.0f);
	for (int t : {3, 40000}) large->verts[large->triangles[t].v[0]] = make_float3(NAN, 0.0f, 0.0f);
	Mesh* small = world.mesh();
	triangle_soup(small, 300, 82, 30.0f);
	world.object(large);
	world.object(small);
	world.object(small);

	array<int> t0, i0, o0, t1, i1, o1;
	Progress progress;
	BVHBuild copied(world.list(), t0, i0, o0, mesh_params(false, true), progress);
	BVHNode* root = copied.run();
	ASSERT_NE(root, nullptr);
	root->deleteSubtree();
	BVHBuild direct(world.list(), t1, i1, o1, mesh_params(false, true), progress);
	TaskScheduler::exit();

	BVHSpatialSplit split;
	const std::vector<Object*> objects = world.list();
	size_t checked = 0;
	for (size_t o = 0; o < objects.size(); o++) {
		const Mesh* m = objects[o]->mesh;
		for (size_t t = 0; t < m->triangles.size(); t += (m == large) ? 7 : 1) {
			BoundBox b = BoundBox::empty;
			m->triangles[t].bounds_grow(&m->verts[0], b);
			if (!b.valid()) continue;
			const BVHReference ref(b, (int)t, (int)o, PRIM_TRIANGLE);
			const int dim = (int)(t % 3);
			const float pos = 0.5f * (b.min[dim] + b.max[dim]);
			BVHReference l0, r0, l1, r1;
			split.split_reference(copied, l0, r0, ref, dim, pos);
			split.split_reference(direct, l1, r1, ref, dim, pos);
			for (int k = 0; k < 3; k++) {
				ASSERT_EQ(float_as_bits(l0.bounds().min[k]), float_as_bits(l1.bounds().min[k])) << o << " " << t;
				ASSERT_EQ(float_as_bits(l0.bounds().max[k]), float_as_bits(l1.bounds().max[k])) << o << " " << t;
				ASSERT_EQ(float_as_bits(r0.bounds().min[k]), float_as_bits(r1.bounds().min[k])) << o << " " << t;
				ASSERT_EQ(float_as_bits(r0.bounds().max[k]), float_as_bits(r1.bounds().max[k])) << o << " " << t;
			}
			checked++;
		}
	}
	EXPECT_EQ(checked, 10000u + 600u);
}

class PtBvhClipTest : public ::testing::Test {
protected:
	/* Clips reference ref of the world's one object at x = pos. */
	void clip(const BVHReference& ref, int dim, float pos, BoundBox& left, BoundBox& right)
	{
		array<int> t, i, o;
		Progress progress;
		BVHBuild builder(world.list(), t, i, o, BVHParams(), progress);
		BVHSpatialSplit split;
		BVHReference l, r;
		split.split_reference(builder, l, r, ref, dim, pos);
		left = l.bounds();
		right = r.bounds();
		EXPECT_EQ(l.prim_index(), ref.prim_index());
		EXPECT_EQ(r.prim_type(), ref.prim_type());
	}

	World world;
};

TEST_F(PtBvhClipTest, PrimitivesAreCutAtThePlaneAndKeptInTheirBounds)
{
	struct Case {
		const char* name;
		std::vector<float3> points; /* a triangle's corners, or a curve's keys */
		bool curve;
		BVHReference ref;
		int dim;
		float pos;
		BoundBox left, right;
	};
	const Case cases[] = {
	    {"triangle across the plane",
	     {make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(0, 1, 0)},
	     false,
	     ref_box(make_float3(0, 0, 0), make_float3(1, 1, 0)),
	     0,
	     0.5f,
	     BoundBox(make_float3(0, 0, 0), make_float3(0.5f, 1, 0)),
	     BoundBox(make_float3(0.5f, 0, 0), make_float3(1, 0.5f, 0))},
	    /* both parts are flat boxes in the plane */
	    {"triangle in the plane",
	     {make_float3(0.5f, 0, 0), make_float3(0.5f, 2, 0), make_float3(0.5f, 0, 3)},
	     false,
	     ref_box(make_float3(0.5f, 0, 0), make_float3(0.5f, 2, 3)),
	     0,
	     0.5f,
	     BoundBox(make_float3(0.5f, 0, 0), make_float3(0.5f, 2, 3)),
	     BoundBox(make_float3(0.5f, 0, 0), make_float3(0.5f, 2, 3))},
	    /* the piece right of x = 2 of an earlier split, cut again at y = 1 */
	    {"piece of an earlier split",
	     {make_float3(0, 0, 0), make_float3(4, 0, 0), make_float3(0, 4, 0)},
	     false,
	     ref_box(make_float3(2, 0, 0), make_float3(4, 2, 0)),
	     1,
	     1.0f,
	     BoundBox(make_float3(2, 0, 0), make_float3(4, 1, 0)),
	     BoundBox(make_float3(2, 1, 0), make_float3(3, 2, 0))},
	    /* segment 1 runs from (2, 2) to (4, 0) */
	    {"curve segment",
	     {make_float3(0, 0, 0), make_float3(2, 2, 0), make_float3(4, 0, 0)},
	     true,
	     ref_box(make_float3(1, -1, -1), make_float3(5, 3, 1), 0, 0, (int)prim_curve_type(PRIM_CURVE, 1)),
	     0,
	     3.0f,
	     BoundBox(make_float3(2, 1, 0), make_float3(3, 2, 0)),
	     BoundBox(make_float3(3, 0, 0), make_float3(4, 1, 0))},
	};
	for (const Case& c : cases) {
		world.meshes.clear();
		world.objects.clear();
		Mesh* m = world.mesh();
		if (c.curve) add_curve(m, c.points, 0.1f);
		else add_tri(m, c.points[0], c.points[1], c.points[2]);
		world.object(m);
		BoundBox left, right;
		clip(c.ref, c.dim, c.pos, left, right);
		EXPECT_EQ(left.min, c.left.min) << c.name;
		EXPECT_EQ(left.max, c.left.max) << c.name;
		EXPECT_EQ(right.min, c.right.min) << c.name;
		EXPECT_EQ(right.max, c.right.max) << c.name;
	}
}

TEST_F(PtBvhClipTest, ObjectReferenceClipsItsTransformedMesh)
{
	Mesh* m = world.mesh();
	add_tri(m, make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(0, 1, 0));
	Object* ob = world.object(m);
	ob->transform = transform_translate(10, 0, 0);
	BoundBox left, right;
	clip(BVHReference(BoundBox(make_float3(10, 0, 0), make_float3(11, 1, 0)), -1, 0, 0), 0, 10.5f, left, right);
	EXPECT_EQ(left.max, make_float3(10.5f, 1, 0));
	EXPECT_EQ(right.min, make_float3(10.5f, 0, 0));
	EXPECT_EQ(right.max, make_float3(11, 0.5f, 0));
}

}  // namespace
}  // namespace zav
