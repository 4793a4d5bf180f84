#pragma once

// A ray of the render kernel with its differentials.

#include "util/util_types.h"

namespace zav {

// Change of a position or direction from one pixel to the next in x and in y.
struct differential3 {
	float3 dx;
	float3 dy;
};

struct Ray {
	float3 P; /* origin */
	float3 D; /* direction, unit length */
	// Length: 0 means no ray to trace (the pixel receives no light this
	// sample); the largest float means unbounded and is never rescaled.
	float t;
	// Shutter time in [0, 1], or the largest float without motion blur.
	float time;

	differential3 dP;
	differential3 dD;
};

}  // namespace zav
