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
// still object.
Transform object_fetch_inverse_transform(const KernelGlobals* kg, int object);

// The world-to-object transform of object at time: a moving object
// (SD_OBJECT_MOTION) interpolates its decomposed motion and inverts it.
Transform object_inverse_transform(const KernelGlobals* kg, int object, float time);

}  // namespace zav
