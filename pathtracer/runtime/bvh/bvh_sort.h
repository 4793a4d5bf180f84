#pragma once

// Sorting a run of references along an axis by their doubled centres, in
// parallel for long runs.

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

/* Sorts data[start, end) on axis dim. */
void bvh_reference_sort(int start, int end, BVHReference* data, int dim);

}  // namespace zav
