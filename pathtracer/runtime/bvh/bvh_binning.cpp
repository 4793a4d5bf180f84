#include "bvh/bvh_binning.h"

#include <algorithm>
#include <cmath>

namespace zav {

/* References are costed in blocks of four. */
static inline int blocks(int n)
{
	return (n + 3) / 4;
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

	BoundBox bin_bounds[BVH_MAX_OBJECT_BINS][3];
	int bin_count[BVH_MAX_OBJECT_BINS][3];
	for (size_t i = 0; i < num_bins; i++) {
		for (int d = 0; d < 3; d++) {
			bin_bounds[i][d] = BoundBox::empty;
			bin_count[i][d] = 0;
		}
	}

	for (int i = job.start(); i < job.end(); i++) {
		const BoundBox& b = prims[i].bounds();
		const float3 c = b.min + b.max;
		for (int d = 0; d < 3; d++) {
			const int bin = get_bin_clamped(c, d);
			bin_bounds[bin][d].grow(b);
			bin_count[bin][d]++;
		}
	}

	/* Right-to-left sweep: what lies in bins i and above. */
	float r_area[BVH_MAX_OBJECT_BINS][3];
	int r_count[BVH_MAX_OBJECT_BINS][3];
	for (int d = 0; d < 3; d++) {
		BoundBox bx = BoundBox::empty;
		int count = 0;
		for (size_t i = num_bins - 1; i > 0; i--) {
			count += bin_count[i][d];
			bx.grow(bin_bounds[i][d]);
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
			bx.grow(bin_bounds[i - 1][d]);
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
		geom.grow(b);
		cent.grow(b.center2());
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
				lgeom.grow(b);
				lcent.grow(c);
				l++;
			}
			else {
				rgeom.grow(b);
				rcent.grow(c);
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
