#pragma once

// The kernel's ray queries: the hit record, the walk's constants and the
// three queries every ray of the kernel goes through (closest hit, all
// shadow crossings, volume boundaries). The packed arrays' layout names are
// in kernel_layout.h, shared with the hierarchy builder and the scene.
// The primitive tests and the instance steps they are built from live in
// kernel_triangle.h, kernel_curve.h and kernel_instance.h.

#include <cfloat>
#include <cstdint>

#include "kernel/kernel_globals.h"
#include "kernel/kernel_layout.h"
#include "kernel/kernel_ray.h"
#include "util/util_types.h"

namespace zav {

// One hit: distance along the ray's own direction, two surface parameters,
// the primitive address (-1: none), the instance's object (-1: the hit lies
// in the top level, the owner then comes from "__prim_object") and the hit
// primitive's type word.
struct Intersection {
	float t;
	float u;
	float v;
	int prim;
	int object;
	int type;
};

static_assert(sizeof(Intersection) == 24, "hit record of six 32-bit fields");

// The interpolated curve test splits a segment into at most 2^16 pieces.
enum { CURVE_MAX_SUBDIVISIONS = 16 };

// "__object_flag" bits read by the queries.
enum {
	SD_OBJECT_MOTION = 0x200000,
	SD_OBJECT_VOLUME_MESH = 0x1000000,
};

// "__shader_flag" bit: the shader lets shadows through.
enum { SD_HAS_TRANSPARENT_SHADOW = 0x800 };
enum { SHADER_FLAG_INDEX_MASK = 0x7fffff };

// Hierarchy layout.
enum {
	BVH_ENTRY_SENTINEL = 0x76543210,
	BVH_STACK_SIZE = 192,
	BVH_QSTACK_SIZE = 384,
};

// The "motion_P" and "motion_N" attributes of a mesh.
enum { ATTR_STD_NONE = 0, ATTR_STD_MOTION_VERTEX_POSITION = 10, ATTR_STD_MOTION_VERTEX_NORMAL = 11 };

// Smallest direction component the queries use: 2^-80.
#define KERNEL_DIRECTION_GUARD 8.271806e-25f

// Closest hit of a ray (camera, bounce, opaque shadow). With visibility
// exactly PATH_RAY_SHADOW_OPAQUE the query returns true at the first
// accepted primitive. lcg_state (may be null), difl (minimum-width factor)
// and extmax (maximum extension) are read by the curve tests only. The
// record is set up here; on return t is in the units of the ray's own
// direction.
bool trace_closest_hit(const KernelGlobals* kg, const Ray* ray, uint visibility, Intersection* isect,
                       uint* lcg_state = nullptr, float difl = 0.0f, float extmax = 0.0f);

// Whether anything visible to opaque shadow rays lies on the ray: the
// closest-hit walk in its opaque mode, ending at the first accepted hit.
inline bool trace_shadow_opaque(const KernelGlobals* kg, const Ray* ray)
{
	Intersection isect;
	return trace_closest_hit(kg, ray, PATH_RAY_SHADOW_OPAQUE, &isect);
}

// Every crossing of a shadow ray (visibility 0x180). hits needs room for
// max_hits + 1 records. Returns true (blocked) at the first crossing whose
// shader casts no transparent shadow and at a crossing beyond max_hits;
// otherwise false with num_hits records in the order found, each t a world
// distance.
bool scene_record_shadow_hits(const KernelGlobals* kg, const Ray* ray, Intersection* hits, uint max_hits,
                              uint* num_hits);

// Every crossing of a ray (visibility 0x7ff) with a triangle of an object
// that has a volume, up to max_hits (hits needs room for max_hits records);
// returns how many were recorded.
uint scene_record_volume_hits(const KernelGlobals* kg, const Ray* ray, Intersection* hits, uint max_hits);

}  // namespace zav
