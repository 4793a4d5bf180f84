#pragma once

// The set-ups that turn a ray hit, a sampled point, a ray that left the
// scene or a point inside a volume into a filled shading record, and the
// fetch of the object's transforms at the point's time.

#include "kernel/kernel_globals.h"
#include "kernel/kernel_intersect.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// Curve flag bits that choose the shading geometry of hair segments.
enum {
	CURVEFLAG_SPLINE = CURVE_INTERPOLATE,
	CURVEFLAG_LINE_RIBBON = 0x20,
	CURVEFLAG_SPLINE_RIBBON = CURVE_RIBBONS,
};

// object_to_world and world_to_object of the record's object at time; a
// moving object (POINT_OBJECT_MOTION in the record's flags) interpolates
// its decomposed motion and inverts the result.
void shader_setup_object_transforms(const KernelGlobals* kg, ShaderData* sd, float time);

// The same two transforms of object (whose "__object_flag" word is flags)
// at time, for a caller without a shading point of that object.
void object_transforms_at(const KernelGlobals* kg, int object, uint flags, float time, Transform* object_to_world,
                          Transform* world_to_object);

// A hit on a triangle, a moving triangle or a curve segment: everything but
// the closures and ray_origin.
void shader_setup_from_ray(const KernelGlobals* kg, ShaderData* sd, const Intersection* isect, const Ray* ray);

// The geometry of a moving triangle: shader word, position, normals and
// position derivatives (in object space for an instanced hit, position in
// world space). Expects prim_index, object_index, time, the surface
// parameters, the object flags and the transforms in the record. subsurface
// selects the position rule of subsurface probe hits.
void motion_triangle_shader_setup(const KernelGlobals* kg, ShaderData* sd, const Intersection* isect, const Ray* ray,
                                  bool subsurface);

// A point given by the caller. normal is the geometric normal in world
// space; prim a triangle number or -1; object an object number, -1, or the
// complement of an object whose transform was applied to its mesh.
void shader_setup_from_sample(const KernelGlobals* kg, ShaderData* sd, float3 position, float3 normal, float3 view,
                              int shader, int object, int prim, float u, float v, float distance, float time);

// A direction toward the background. source (may be null) is the ray whose
// origin the record keeps.
void setup_background_point(const KernelGlobals* kg, ShaderData* sd, float3 dir, differential3 dir_dif, float time,
                            const Ray* source);

// A point inside a volume at the ray's origin.
void setup_volume_point(const KernelGlobals* kg, ShaderData* sd, const Ray* ray);

// A probe hit of the subsurface walk on a still triangle (the hit's
// distance in the space the triangle was tested in): shader word,
// position, normals and position derivatives, as a ray hit's but with the
// subsurface position rule. Expects prim_index and the object flags.
void triangle_shader_setup_subsurface(const KernelGlobals* kg, ShaderData* sd, const Intersection* isect,
                                      const Ray* ray);

// An object-space normal in world space (world_to_object's transpose),
// renormalised.
float3 shader_normal_to_world(const Transform& world_to_object, float3 n);

// u_dif and v_dif from position_dif, dpos_du and dpos_dv, solved in the
// plane of the two axes the geometric normal points least along.
void shader_setup_param_differentials(ShaderData* sd);

}  // namespace zav
