#pragma once

// Sorting a run of references along an axis by their doubled centres, in
// parallel for long runs.

#include <cstdint>
#include <vector>

#include "bvh/bvh_params.h"

namespace zav {

class BVHReferenceCompare {
public:
	int dim;

	explicit BVHReferenceCompare(int dim_) : dim(dim_) {}

	/* Equal centres are ordered by object, primitive index and type, so the
	 * order does not depend on where the references started. */
	bool operator()(const BVHReference& ra, const BVHReference& rb) const
	{
		const BoundBox& a = ra.bounds();
		const BoundBox& b = rb.bounds();
		float ca = a.min[dim] + a.max[dim];
		float cb = b.min[dim] + b.max[dim];

		if (ca < cb) return true;
		if (ca > cb) return false;
		if (ra.prim_object() < rb.prim_object()) return true;
		if (ra.prim_object() > rb.prim_object()) return false;
		if (ra.prim_index() < rb.prim_index()) return true;
		if (ra.prim_index() > rb.prim_index()) return false;
		return ra.prim_type() < rb.prim_type();
	}
};

/* What the sort keys of a run of references are made from: the least and
 * greatest object index, primitive index and type, and on each axis whether
 * every centre is a number. Found in one pass, it holds for every axis
 * while the run keeps the same references in any order. */
struct BVHReferenceKeyRanges {
	int64_t lo[3];
	int64_t hi[3];
	bool numbers[3];
};

BVHReferenceKeyRanges bvh_reference_key_ranges(int start, int end, const BVHReference* data);

/* Sorts data[start, end) on axis dim. ranges, when given, are the run's (see
 * above); scratch, when given, is room the sort may keep for the next one. */
void bvh_reference_sort(int start, int end, BVHReference* data, int dim,
                        const BVHReferenceKeyRanges* ranges = nullptr,
                        std::vector<BVHReference>* scratch = nullptr);

/* Writes data[start, end) sorted on axis dim to out[0, end - start); data
 * is only read, so other threads may read it meanwhile. */
void bvh_reference_sort_into(int start, int end, BVHReference* data, BVHReference* out, int dim,
                             const BVHReferenceKeyRanges* ranges = nullptr);

/* Whether data[start, end) is in the order of the sort on axis dim. */
bool bvh_reference_is_sorted(int start, int end, const BVHReference* data, int dim);

}  // namespace zav
