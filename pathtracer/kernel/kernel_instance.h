#pragma once

// Object transforms as the queries read them when a ray enters an
// instanced object: the stored world-to-object rows of a still object, and
// for a moving object the transform at the ray's time.

#include "kernel/kernel_intersect.h"
#include "util/util_transform.h"

namespace zav {

// Inverse of an affine transform (fourth row taken as 0, 0, 0, 1). A
// singular matrix gets 1e-8 added to its diagonal once; if it stays
// singular the inverse's 3x3 part is zero.
Transform transform_fast_inverse(const Transform& tfm);

// Rows 4 to 6 of the object record: the world-to-object transform of a
// still object. Inline: every hit's shading copies it, and as a call its
// rows went through the stack in pieces and were read back whole, which
// stalls the read.
inline Transform object_fetch_inverse_transform(const KernelGlobals* kg, int object)
{
	const size_t row = (size_t)object * OBJECT_SIZE + OBJECT_INVERSE_TRANSFORM;
	Transform tfm;
	tfm.x = kg->objects[row + 0];
	tfm.y = kg->objects[row + 1];
	tfm.z = kg->objects[row + 2];
	tfm.w = make_float4(0.0f, 0.0f, 0.0f, 1.0f);
	return tfm;
}

// The world-to-object transform of object at time: a moving object
// (SD_OBJECT_MOTION) interpolates its decomposed motion and inverts it.
Transform object_inverse_transform(const KernelGlobals* kg, int object, float time);

}  // namespace zav
