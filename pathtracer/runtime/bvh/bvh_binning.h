#pragma once

// Binned surface-area heuristic over the references' centres: a range that
// finds its best split when it is made and can partition itself in two.

#include "bvh/bvh_params.h"

namespace zav {

struct BVHBins;

class BVHObjectBinning : public BVHRange {
public:
	BVHObjectBinning() : splitSAH(FLT_MAX), leafSAH(FLT_MAX), dim(0), splitIndex(0), num_bins(0) {}
	BVHObjectBinning(const BVHRange& job, BVHReference* prims);

	/* Reorders the range's references in place and makes the two halves. */
	void split(BVHReference* prims, BVHObjectBinning& left_o, BVHObjectBinning& right_o) const;

	/* The bin position of a doubled centre on one axis, before truncation. */
	float bin_position(const float3& c, int d) const
	{
		return (c[d] - cent_bounds().min[d]) * scale[d] - 0.5f;
	}

	float splitSAH; /* best split, without the node's own cost */
	float leafSAH;
	int dim;        /* split axis */
	int splitIndex; /* first bin that goes right, -1 for none */
	size_t num_bins;
	float3 scale; /* bins per unit of centroid extent */

protected:
	/* Bins references [begin, end) into bins. */
	void bin_run(const BVHReference* prims, int begin, int end, BVHBins& bins) const;
};

}  // namespace zav
