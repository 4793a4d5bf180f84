#pragma once

// Build parameters of a bounding volume hierarchy and the two records the
// builder works on: one reference per primitive and a run of references.

#include <xmmintrin.h>

#include <cstdint>

#include "kernel/kernel_layout.h"
#include "util/util_boundbox.h"
#include "util/util_types.h"

namespace zav {

/* Fixed limits of the build. A node at BVH_MAX_DEPTH or deeper is a leaf,
 * which bounds what a traversal stack must hold. */
enum {
	BVH_MAX_DEPTH = 64,
	BVH_MAX_SPATIAL_DEPTH = 48,
	BVH_NUM_SPATIAL_BINS = 32,
	BVH_MAX_OBJECT_BINS = 32,
	BVH_THREAD_TASK_SIZE = 4096,
};

class BVHParams {
public:
	bool spatial_split_enabled;
	float spatial_overlap_fraction;

	float cost_node;
	float cost_primitive;

	int leaf_size_min;
	int leaf_triangles_max;
	int leaf_curves_max;

	bool is_scene_level;
	bool is_four_wide;

	BVHParams()
	{
		spatial_split_enabled = true;
		spatial_overlap_fraction = 1e-5f;

		cost_node = 1.0f;
		cost_primitive = 1.0f;

		leaf_size_min = 1;
		leaf_triangles_max = 8;
		leaf_curves_max = 2;

		is_scene_level = false;
		is_four_wide = false;
	}

	/* SAH cost of a node and of its primitives. */
	float cost(int num_nodes, int num_primitives) const
	{
		return node_cost(num_nodes) + primitive_cost(num_primitives);
	}
	float primitive_cost(int n) const { return n * cost_primitive; }
	float node_cost(int n) const { return n * cost_node; }
};

/* One primitive (or instanced object). The primitive and object indices ride
 * in the fourth lanes of the bounds, so a reference is three four-lane
 * vectors. */
class BVHReference {
public:
	BVHReference() {}

	BVHReference(const BoundBox& bounds, int prim_index, int prim_object, int prim_type)
	    : rbounds(bounds), type(prim_type)
	{
		rbounds.min.w = __int_as_float(prim_index);
		rbounds.max.w = __int_as_float(prim_object);
		pad = 0;
		order_key = 0;
	}

	const BoundBox& bounds() const { return rbounds; }
	int prim_index() const { return __float_as_int(rbounds.min.w); }
	int prim_object() const { return __float_as_int(rbounds.max.w); }
	int prim_type() const { return type; }

protected:
	BoundBox rbounds;
	int type;
	int pad;

public:
	/* Scratch of the sort in the third vector's spare lanes: the
	 * reference's place in the order being sorted (bvh_reference_sort). */
	uint64_t order_key;
};

static_assert(sizeof(BVHReference) == 48, "a reference is three four-lane vectors");

/* A contiguous run of references with its bounds; the start and size ride in
 * the fourth lanes of the bounds. The centroid bounds hold the doubled
 * centres of the run's references. */
class BVHRange {
public:
	BVHRange() : rbounds(BoundBox::empty), cbounds(BoundBox::empty)
	{
		rbounds.min.w = __int_as_float(0);
		rbounds.max.w = __int_as_float(0);
	}

	BVHRange(const BoundBox& bounds, int start, int size) : rbounds(bounds), cbounds(BoundBox::empty)
	{
		rbounds.min.w = __int_as_float(start);
		rbounds.max.w = __int_as_float(size);
	}

	BVHRange(const BoundBox& bounds, const BoundBox& cbounds_, int start, int size)
	    : rbounds(bounds), cbounds(cbounds_)
	{
		rbounds.min.w = __int_as_float(start);
		rbounds.max.w = __int_as_float(size);
	}

	void set_start(int start) { rbounds.min.w = __int_as_float(start); }

	const BoundBox& bounds() const { return rbounds; }
	const BoundBox& cent_bounds() const { return cbounds; }
	int start() const { return __float_as_int(rbounds.min.w); }
	int size() const { return __float_as_int(rbounds.max.w); }
	int end() const { return start() + size(); }

protected:
	BoundBox rbounds;
	BoundBox cbounds;
};

/* Box helpers of the builder. */

/* 2(dx dy + dx dz + dy dz), 0 for an empty or non-finite box. */
inline float bvh_safe_area(const BoundBox& b)
{
	return b.area();
}

/* Four-lane minimum and maximum of the three coordinates; the fourth lane
 * is 0, as make_float3 leaves it. Bounds here are finite or empty, where
 * these agree with fminf and fmaxf. */
inline float3 bvh_min3(const float3& a, const float3& b)
{
	float3 r;
	_mm_store_ps(&r.x, _mm_min_ps(_mm_load_ps(&a.x), _mm_load_ps(&b.x)));
	r.w = 0.0f;
	return r;
}

inline float3 bvh_max3(const float3& a, const float3& b)
{
	float3 r;
	_mm_store_ps(&r.x, _mm_max_ps(_mm_load_ps(&a.x), _mm_load_ps(&b.x)));
	r.w = 0.0f;
	return r;
}

inline BoundBox bvh_intersect(const BoundBox& a, const BoundBox& b)
{
	return BoundBox(bvh_max3(a.min, b.min), bvh_min3(a.max, b.max));
}

inline BoundBox bvh_merge(const BoundBox& a, const BoundBox& b)
{
	return BoundBox(bvh_min3(a.min, b.min), bvh_max3(a.max, b.max));
}

inline void bvh_grow(BoundBox& a, const BoundBox& b)
{
	_mm_store_ps(&a.min.x, _mm_min_ps(_mm_load_ps(&a.min.x), _mm_load_ps(&b.min.x)));
	_mm_store_ps(&a.max.x, _mm_max_ps(_mm_load_ps(&a.max.x), _mm_load_ps(&b.max.x)));
}

inline void bvh_grow(BoundBox& a, const float3& p)
{
	const __m128 v = _mm_load_ps(&p.x);
	_mm_store_ps(&a.min.x, _mm_min_ps(_mm_load_ps(&a.min.x), v));
	_mm_store_ps(&a.max.x, _mm_max_ps(_mm_load_ps(&a.max.x), v));
}

}  // namespace zav
