#include "bvh/bvh_binning.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "util/util_task.h"

namespace zav {

/* References are costed in blocks of four. */
static inline int blocks(int n)
{
	return (n + 3) / 4;
}

/* Bounds and counts of the bins on the three axes. */
struct BVHBins {
	BoundBox bounds[BVH_MAX_OBJECT_BINS][3];
	int count[BVH_MAX_OBJECT_BINS][3];

	void clear(size_t num_bins)
	{
		for (size_t i = 0; i < num_bins; i++) {
			for (int d = 0; d < 3; d++) {
				bounds[i][d] = BoundBox::empty;
				count[i][d] = 0;
			}
		}
	}

	void add(const BVHBins& other, size_t num_bins)
	{
		for (size_t i = 0; i < num_bins; i++) {
			for (int d = 0; d < 3; d++) {
				bvh_grow(bounds[i][d], other.bounds[i][d]);
				count[i][d] += other.count[i][d];
			}
		}
	}
};

/* Runs longer than this are binned in parallel chunks. */
static const int BVH_PARALLEL_BINNING_SIZE = 16384;
static const int BVH_BINNING_CHUNK_SIZE = 4096;

void BVHObjectBinning::bin_run(const BVHReference* prims, int begin, int end, BVHBins& bins) const
{
	/* The bin positions of the three axes at once, clamped in float: a
	 * flat axis gives positions that are not numbers, and max() with 0
	 * turns those into bin 0. */
	const __m128 cmin = _mm_load_ps(&cent_bounds().min.x);
	const __m128 vscale = _mm_load_ps(&scale.x);
	const __m128 half = _mm_set1_ps(0.5f);
	const __m128 zero = _mm_setzero_ps();
	const __m128 top = _mm_set1_ps((float)(num_bins - 1));

	for (int i = begin; i < end; i++) {
		const BoundBox& b = prims[i].bounds();
		const __m128 c = _mm_add_ps(_mm_load_ps(&b.min.x), _mm_load_ps(&b.max.x));
		__m128 pos = _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(c, cmin), vscale), half);
		pos = _mm_min_ps(_mm_max_ps(pos, zero), top);
		int bin[4];
		_mm_storeu_si128((__m128i*)bin, _mm_cvttps_epi32(pos));
		for (int d = 0; d < 3; d++) {
			bvh_grow(bins.bounds[bin[d]][d], b);
			bins.count[bin[d]][d]++;
		}
	}
}

BVHObjectBinning::BVHObjectBinning(const BVHRange& job, BVHReference* prims)
    : BVHRange(job), splitSAH(FLT_MAX), dim(0), splitIndex(0)
{
	const int size = job.size();
	num_bins = std::min((size_t)BVH_MAX_OBJECT_BINS, (size_t)(4.0f + 0.05f * size));

	/* Exact division: only the bin a reference falls into depends on it. A
	 * flat axis gives a non-finite scale, whose cost is dropped below. */
	const float3 extent = cent_bounds().max - cent_bounds().min;
	for (int d = 0; d < 3; d++) scale[d] = (float)num_bins / extent[d];
	scale.w = 0.0f;

	BVHBins bins;
	bins.clear(num_bins);

	if (size >= BVH_PARALLEL_BINNING_SIZE && TaskScheduler::num_threads() > 0) {
		/* Bounds and counts do not depend on the order in which the chunks
		 * are added, so the tree is the same as binned in one run. */
		const int num_chunks = (size + BVH_BINNING_CHUNK_SIZE - 1) / BVH_BINNING_CHUNK_SIZE;
		std::vector<BVHBins> chunk_bins(num_chunks);
		parallel_for_chunks(size, BVH_BINNING_CHUNK_SIZE, [this, prims, &chunk_bins](int c, int begin, int end_) {
			chunk_bins[c].clear(num_bins);
			bin_run(prims, start() + begin, start() + end_, chunk_bins[c]);
		});
		for (int c = 0; c < num_chunks; c++) bins.add(chunk_bins[c], num_bins);
	}
	else if (size > 0) {
		bin_run(prims, job.start(), job.end(), bins);
	}

	BoundBox(&bin_bounds)[BVH_MAX_OBJECT_BINS][3] = bins.bounds;
	int(&bin_count)[BVH_MAX_OBJECT_BINS][3] = bins.count;

	/* Right-to-left sweep: what lies in bins i and above. */
	float r_area[BVH_MAX_OBJECT_BINS][3];
	int r_count[BVH_MAX_OBJECT_BINS][3];
	for (int d = 0; d < 3; d++) {
		BoundBox bx = BoundBox::empty;
		int count = 0;
		for (size_t i = num_bins - 1; i > 0; i--) {
			count += bin_count[i][d];
			bvh_grow(bx, bin_bounds[i][d]);
			r_count[i][d] = blocks(count);
			r_area[i][d] = bx.half_area();
		}
	}

	/* Left-to-right sweep: the best plane per axis. */
	float best_cost[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
	int best_index[3] = {-1, -1, -1};
	for (int d = 0; d < 3; d++) {
		BoundBox bx = BoundBox::empty;
		int count = 0;
		for (size_t i = 1; i < num_bins; i++) {
			count += bin_count[i - 1][d];
			bvh_grow(bx, bin_bounds[i - 1][d]);
			const float cost = bx.half_area() * blocks(count) + r_area[i][d] * r_count[i][d];
			if (cost < best_cost[d]) {
				best_cost[d] = cost;
				best_index[d] = (int)i;
			}
		}
		/* a flat axis has every reference in one bin: no split there */
		if (!(extent[d] > 0.0f)) {
			best_cost[d] = FLT_MAX;
			best_index[d] = -1;
		}
	}

	int best = 0;
	if (best_cost[1] < best_cost[best]) best = 1;
	if (best_cost[2] < best_cost[best]) best = 2;

	dim = best;
	splitSAH = best_cost[best];
	splitIndex = best_index[best];
	leafSAH = bounds().half_area() * blocks(size);
}

/* Bounds and centroid bounds of a run. */
static void bvh_range_bounds(const BVHReference* prims, int start, int end, BoundBox& geom, BoundBox& cent)
{
	geom = BoundBox::empty;
	cent = BoundBox::empty;
	for (int i = start; i < end; i++) {
		const BoundBox& b = prims[i].bounds();
		bvh_grow(geom, b);
		bvh_grow(cent, b.center2());
	}
}

void BVHObjectBinning::split(BVHReference* prims, BVHObjectBinning& left_o, BVHObjectBinning& right_o) const
{
	const int N = size();
	BoundBox lgeom = BoundBox::empty, rgeom = BoundBox::empty;
	BoundBox lcent = BoundBox::empty, rcent = BoundBox::empty;

	int l = start();
	int r = end() - 1;

	if (splitIndex >= 0) {
		while (l <= r) {
			const BoundBox& b = prims[l].bounds();
			const float3 c = b.min + b.max;
			/* truncation of the position is below the index exactly when the
			 * position is (the index is at least 1) */
			if (bin_position(c, dim) < (float)splitIndex) {
				bvh_grow(lgeom, b);
				bvh_grow(lcent, c);
				l++;
			}
			else {
				bvh_grow(rgeom, b);
				bvh_grow(rcent, c);
				std::swap(prims[l], prims[r]);
				r--;
			}
		}
	}
	else {
		l = start();
	}

	int left_count = l - start();
	if (left_count == 0 || left_count == N) {
		/* No usable plane: split at the middle in the current order. */
		left_count = N / 2;
		bvh_range_bounds(prims, start(), start() + left_count, lgeom, lcent);
		bvh_range_bounds(prims, start() + left_count, end(), rgeom, rcent);
	}

	new (&right_o) BVHObjectBinning(BVHRange(rgeom, rcent, start() + left_count, N - left_count), prims);
	new (&left_o) BVHObjectBinning(BVHRange(lgeom, lcent, start(), left_count), prims);
}

}  // namespace zav
