#pragma once

// The record of one shading point: geometry, primitive and object, screen
// differentials, the object's transforms at the point's time and the
// closures its shader program builds. It lives on the caller's stack and
// points at nothing outside itself, so it can be copied whole.

#include "kernel/kernel_ray.h"
#include "kernel/shading/shader_closure.h"
#include "kernel/svm/svm_types.h"
#include "util/util_transform.h"

namespace zav {

// Change of a scalar per pixel step in x and in y.
struct differential2 {
	float dx;
	float dy;
};

struct ShaderData {
	float3 position; /* a background point: the ray direction */
	float3 shading_normal;
	float3 geometric_normal; /* toward the side the ray came from */
	float3 view_dir;         /* back toward the ray origin */
	int shader_word;
	uint flags; /* PointFlag bits */
	int prim_index; /* -1: none */
	int prim_kind;  /* PrimitiveType bits, curve segment from bit 16 */
	float param_u;
	float param_v;
	int object_index; /* -1: none */
	float time;
	float hit_distance;
	differential3 position_dif;
	differential3 view_dir_dif;
	differential2 u_dif;
	differential2 v_dif;
	float3 dpos_du;
	float3 dpos_dv;
	Transform object_to_world;
	Transform world_to_object;
	ShaderClosure closures[MAX_POINT_CLOSURES];
	int closure_count;
	float closure_pick_rand;
	float3 ray_origin;
	differential3 ray_origin_dif;
};

}  // namespace zav
