#pragma once

// Light sampling: picking a mesh-light triangle or a lamp for a shading
// point and drawing a point or direction on it, the solid-angle sampling of
// rectangles (area lamps and light portals) and the densities of the
// background's importance map and portals.

#include "kernel/kernel_globals.h"
#include "util/util_types.h"

namespace zav {

enum LightType {
	LIGHT_TYPE_POINT = 0,
	LIGHT_TYPE_DISTANT = 1,
	LIGHT_TYPE_BACKGROUND = 2,
	LIGHT_TYPE_AREA = 3,
	LIGHT_TYPE_SPOT = 4,
	LIGHT_TYPE_TRIANGLE = 5,
};

// float4 slots of one lamp or portal record in "__light_data".
enum { LIGHT_RECORD_SIZE = 5 };

struct LightSample {
	float3 position;  /* distant and background: the direction of travel */
	float3 normal;
	float3 direction; /* unit, from the shading point toward the sample */
	float distance;   /* the largest float for distant and background */
	float u, v;
	float pdf; /* 0: do not use the sample */
	float eval_scale;
	int object_index; /* a triangle's object, its complement when pre-transformed; -1 */
	int prim_index;   /* a triangle's index; -1 for lamps */
	int shader_word;
	int lamp_index; /* -1 for triangles */
	int light_type;
};

// Picks a light with light_pick_rand and samples it for P; depth is the
// path's bounce count (lamps beyond their bounce limit give pdf 0).
void light_sample(const KernelGlobals* kg, float light_pick_rand, float sample_u, float sample_v, float time, float3 P,
                  int depth, LightSample* ls);

// Samples lamp record lamp for P.
// The strength of a spot light towards N (unit, from the light), with the
// unit spot direction S, the cosine of the outer cone c0 and the band w in
// the cosine over which it rises to full strength.
float spot_falloff(const float3& S, float c0, float w, const float3& N);

void lamp_light_sample(const KernelGlobals* kg, int lamp, float sample_u, float sample_v, float3 P, LightSample* ls);

// 1 / the solid angle of the rectangle centred at *point with edges eu, ev
// seen from P (0 for an empty angle); with draw_point, *point becomes a point
// on it drawn uniformly in solid angle.
float area_light_sample(float3 P, float3* point, float3 eu, float3 ev, float sample_u, float sample_v,
                        bool draw_point);

// Density of direction under portal sampling from P, leaving out portal
// ignore_portal (-1: none). *is_possible (may be null) becomes true when P
// lies in front of a portal that is not left out.
float background_portal_pdf(const KernelGlobals* kg, float3 P, float3 direction, int ignore_portal,
                            bool* is_possible);

// Density of direction under sampling of the background's importance map.
float background_map_density(const KernelGlobals* kg, float3 direction);

}  // namespace zav
