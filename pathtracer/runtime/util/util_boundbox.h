/*
 * Stores 3D boxes as a lowest and a highest corner and 2D boxes as four edges. A 3D box is usually
 * begun from empty and widened with grow(); valid() then tells whether it holds a usable extent,
 * and area() relies on that test.
 */
#pragma once

// Axis-aligned boxes. Header only; shared with the render kernel.

#include <cfloat>

#include "util/util_types.h"

namespace zav {

class BoundBox {
public:
	float3 min, max;

	BoundBox() {}
	BoundBox(const float3& pt) : min(pt), max(pt) {}
	BoundBox(const float3& min_, const float3& max_) : min(min_), max(max_) {}

	enum empty_t { empty = 0 };
	// The corners start inverted, so the first grow() by a point p sets both min and max to p.
	// Until then valid() is false.
	BoundBox(empty_t) : min(make_float3(FLT_MAX)), max(make_float3(-FLT_MAX)) {}

	void grow(const float3& pt)
	{
		min = zav::min(min, pt);
		max = zav::max(max, pt);
	}

	// The union; an empty box leaves this one as it is.
	void grow(const BoundBox& bbox)
	{
		min = zav::min(min, bbox.min);
		max = zav::max(max, bbox.max);
	}

	// The doubled centre.
	float3 center2() const { return min + max; }

	// A flat box or a single point passes, since equal corners are allowed; a NaN corner fails the
	// comparisons.
	bool valid() const
	{
		return (min.x <= max.x) && (min.y <= max.y) && (min.z <= max.z) && isfinite3_safe(min) &&
		       isfinite3_safe(max);
	}

	// Sums one face of each pair without testing valid(). A 1 x 2 x 3 box gives 3 + 6 + 2 = 11,
	// and area() gives 22.
	float half_area() const
	{
		float3 d = max - min;
		return (d.x * d.z + d.y * d.z + d.x * d.y);
	}

	float area() const
	{
		if (!valid()) return 0.0f;
		return half_area() * 2.0f;
	}
};

inline bool operator==(const BoundBox& a, const BoundBox& b)
{
	return a.min == b.min && a.max == b.max;
}

class BoundBox2D {
public:
	float left;
	float right;
	float bottom;
	float top;

	BoundBox2D() : left(0.0f), right(1.0f), bottom(0.0f), top(1.0f) {}

	bool operator==(const BoundBox2D& other) const
	{
		return (left == other.left && right == other.right && bottom == other.bottom && top == other.top);
	}
};

}  // namespace zav
