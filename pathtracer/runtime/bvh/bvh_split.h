#pragma once

// Split evaluators of the spatial-split build: an exact object split over the
// references sorted on each axis, and a spatial split that clips references
// crossing a plane and may put them on both sides.

#include <functional>
#include <vector>

#include "bvh/bvh_params.h"
#include "util/util_transform.h"

namespace zav {

class BVHBuild;
class Mesh;
class Object;

/* Runs at least this long sweep for the object split in parallel chunks,
 * which need no room in the thread's storage for the right unions. */
static const int BVH_SWEEP_PARALLEL_SIZE = 65536;

struct BVHSplitBin {
	BVHSplitBin() : bounds(BoundBox::empty), enter(0), exit(0) {}

	BoundBox bounds;
	int enter; /* references whose first bin this is */
	int exit;  /* references whose last bin this is */
};

/* Scratch of the spatial evaluators, one per thread, reused node to node. */
struct BVHSpatialStorage {
	std::vector<BoundBox> right_bounds;
	BVHSplitBin bins[3][BVH_NUM_SPATIAL_BINS];
	std::vector<BVHReference> new_references;
	/* the spatial split's partition: its order of places, the side of
	 * each reference, the right pieces of those put on both sides, and
	 * the straddling references with their two clipped pieces each */
	std::vector<int> split_order;
	std::vector<unsigned char> split_side;
	std::vector<BVHReference> right_pieces;
	std::vector<int> split_straddling;
	std::vector<BVHReference> split_clipped;
	/* room of the long sorts, kept from one to the next */
	std::vector<BVHReference> sort_scratch;
};

class BVHObjectSplit {
public:
	float sah;
	int dim;
	int num_left;
	BoundBox left_bounds;
	BoundBox right_bounds;

	BVHObjectSplit()
	    : sah(FLT_MAX), dim(0), num_left(0), left_bounds(BoundBox::empty), right_bounds(BoundBox::empty),
	      storage_(nullptr), references_(nullptr), sorted_dim_(-1)
	{
	}

	/* alongside, when given, runs on the pool while the evaluation goes on,
	 * from when the range's references are sorted on the last axis (and
	 * move no more) until the evaluation ends; it may read them. Only for
	 * runs of at least BVH_SWEEP_PARALLEL_SIZE references. */
	BVHObjectSplit(BVHBuild* builder, BVHSpatialStorage* storage, const BVHRange& range,
	               std::vector<BVHReference>* references, float nodeSAH,
	               const std::function<void()>* alongside = nullptr);

	void split(BVHRange& left, BVHRange& right, const BVHRange& range);

	/* The range's references were moved or changed since the evaluation
	 * (a spatial split was tried on them): split sorts them again. */
	void references_moved() { sorted_dim_ = -1; }

protected:
	BVHSpatialStorage* storage_;
	std::vector<BVHReference>* references_;
	/* the axis the range is sorted on, -1 when not known */
	int sorted_dim_;
	/* the first reference on the right in the order on dim */
	BVHReference pivot_;
};

class BVHSpatialSplit {
public:
	float sah;
	int dim;
	float pos;

	BVHSpatialSplit() : sah(FLT_MAX), dim(0), pos(0.0f), storage_(nullptr), references_(nullptr) {}

	BVHSpatialSplit(const BVHBuild& builder, BVHSpatialStorage* storage, const BVHRange& range,
	                std::vector<BVHReference>* references, float nodeSAH);

	/* Each side keeps the order its references had in the range, with the
	 * clipped pieces merged in where they sort on the last axis: a range
	 * sorted on it (as the object split's evaluation leaves it) gives
	 * halves sorted on it. False when every reference would go to both
	 * sides: the references are then left untouched and the sides are not
	 * to be used. */
	bool split(BVHBuild* builder, BVHRange& left, BVHRange& right, const BVHRange& range);

	void split_reference(const BVHBuild& builder, BVHReference& left, BVHReference& right,
	                     const BVHReference& ref, int dim, float pos);

protected:
	BVHSpatialStorage* storage_;
	std::vector<BVHReference>* references_;

	/* Clipping of one primitive against the plane at pos on axis dim into
	 * the two boxes; tfm, when given, moves the primitive first. */
	void split_triangle_primitive(const Mesh* mesh, const Transform* tfm, int prim_index, int dim, float pos,
	                              BoundBox& left_bounds, BoundBox& right_bounds);
	void split_curve_primitive(const Mesh* mesh, const Transform* tfm, int prim_index, int segment_index, int dim,
	                           float pos, BoundBox& left_bounds, BoundBox& right_bounds);

	void split_curve_reference(const BVHReference& ref, const Mesh* mesh, int dim, float pos,
	                           BoundBox& left_bounds, BoundBox& right_bounds);
	void split_object_reference(const Object* object, int dim, float pos, BoundBox& left_bounds,
	                            BoundBox& right_bounds);
};

}  // namespace zav
