#pragma once

// Layout of the packed arrays the kernel reads: primitive type words, curve
// flags, visibility bits, hierarchy node sizes and the object record. The scene side writes
// these arrays, so both sides take the names from here.

#include "util/util_types.h"

namespace zav {

// Type word: kind in bits 0 to 3, curve segment number from bit 16.
// Type 0 in a hierarchy leaf is a whole instanced object.
enum PrimitiveType {
	PRIM_NONE = 0,
	PRIM_TRIANGLE = 1,
	PRIM_MOTION_TRIANGLE = 2,
	PRIM_CURVE = 4,
	PRIM_MOTION_CURVE = 8,
	PRIM_ALL_TRIANGLE = PRIM_TRIANGLE | PRIM_MOTION_TRIANGLE,
	PRIM_ALL_CURVE = PRIM_CURVE | PRIM_MOTION_CURVE,
	PRIM_KIND_MASK = 15,
};

enum { PRIM_SEGMENT_SHIFT = 16 };

inline uint prim_curve_type(uint kind, int segment)
{
	return kind | ((uint)segment << PRIM_SEGMENT_SHIFT);
}

inline int prim_curve_segment(int type)
{
	return (int)((uint)type >> PRIM_SEGMENT_SHIFT);
}

// Curve flags of the constant block.
enum CurveFlag {
	CURVE_BACKFACING = 1,
	CURVE_ENCLOSE_FILTER = 2,
	CURVE_INTERPOLATE = 4,
	CURVE_ACCURATE = 8,
	CURVE_INTERSECT_CORRECTION = 16,
	CURVE_TRUE_TANGENT_NORMAL = 32,
	CURVE_RIBBONS = 64,
};

// Ray visibility bits (the same bits as the path flags), also the words of
// "__prim_visibility" and of the nodes: the builder marks curves with
// PATH_RAY_CURVE so that only curve subtrees are widened.
enum {
	PATH_RAY_CAMERA = 0x1,
	PATH_RAY_SHADOW_OPAQUE = 0x80,
	PATH_RAY_SHADOW_TRANSPARENT = 0x100,
	PATH_RAY_SHADOW = PATH_RAY_SHADOW_OPAQUE | PATH_RAY_SHADOW_TRANSPARENT,
	PATH_RAY_CURVE = 0x200,
	PATH_RAY_ALL_VISIBILITY = 0x7ff,
};

// Hierarchy node sizes in float4 rows.
enum {
	BVH_NODE_SIZE = 4,  /* two-wide node */
	BVH_QNODE_SIZE = 7, /* four-wide node */
};

// Object record: 11 float4 rows per object.
enum {
	OBJECT_SIZE = 11,
	OBJECT_INVERSE_TRANSFORM = 4,
	OBJECT_MOTION_COUNTS = 9, /* w: curve keys; next row z: steps per side, w: vertices */
};

} // namespace zav
