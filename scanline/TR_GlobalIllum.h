#pragma once

// Sampling built-ins of global illumination: the gather loop (one ray per
// call inside a cone, its hit shaded), ambient occlusion over the hemisphere
// with the occlusion cache, and indirect diffuse light, through the
// irradiance cache or by plain path tracing; plus the frame's set-up and
// release of the shading caches and the point cloud.

#include "TR_Pipeline.h"
#include "TR_Records.h"

// One gather sample per call while the loop runs; false ends the loop (after
// exactly samples samples). The variable part lists up to four outputs ended
// by a null pointer: hit colour, hit opacity (TR_rgbColor*), hit position,
// hit normal (TR_point3*).
bool gather(TR_World* world, TR_Globals* g, char const* category, TR_point3 const P, TR_point3 const D, float angle,
            int samples, unsigned char* hit, ...);

// The mean visibility of the hemisphere above the point: 1 open, 0 blocked
// within maxDist.
float ambient_occlusion(TR_World* world, TR_Globals* g, int samples, float maxDist, float originBias, float unused);

// Indirect diffuse irradiance at the point (every channel at least 0); bent
// receives the direction of least occlusion.
TR_rgbColor indirectDiffuse(TR_World* world, TR_Globals* g, int samples, float originBias, TR_point3& bent);
// The same without the irradiance cache: stratified cosine sampling,
// recursive through the hit surfaces.
TR_rgbColor diffusePathTrace(TR_World* world, TR_Globals* g, int samples, float originBias);

// The frame's shading caches over the box of its ray primitives (minimum
// then maximum corner), an earlier indirect-light prepass's cache file
// loaded into the irradiance cache when one is named.
void TR_gi_createCaches(TR_World* world, float const bounds[2][3]);
// The frame's subsurface point cloud, loaded from the named file.
void TR_gi_loadPointCloud(TR_World* world);
// Releases the point cloud and the caches, saving the irradiance cache to
// its file first after an indirect-light prepass.
void TR_gi_releaseFrame(TR_World* world);

// ---- Area lights and soft shadows ----
// The first 1024 two-dimensional Halton points (bases 2 and 3) of indices
// 1 … 1023, then (0, 0).
TR_point2f const* TR_halton();
// 1 / the solid angle of the rectangle (centre *sample on entry, full edge
// vectors edgeU and edgeV) seen from origin, 0 when it subtends none; with
// sampling non-zero, *sample receives the rectangle's point for (u, v), drawn
// with equal solid-angle density.
float TR_areaLight_sampleRect(TR_point3* origin, TR_point3* sample, TR_point3* edgeU, TR_point3* edgeV, int sampling,
                              float u, float v);
// The unblocked fraction per channel of a light of radius softness at
// distance along direction from O, by a bundle of up to samples shadow rays.
void TR_areaLights_softShadow(TR_World* world, TR_Globals* g, TR_rgbColor* out, int samples, TR_point3 const O,
                              TR_point3 const direction, float distance, float softness);
// Indirect-light bounces a frame follows at most.
constexpr int TR_kMaxGiDepth = 64;
// Samples per side an area light takes at most (64 x 64 per shaded point):
// the count is squared, so a sample token near the top of the integers
// would keep one point busy for hours.
constexpr int TR_kAreaLightMaxSamplesPerSide = 64;
// Occlusion samples a call takes at most: n samples trace 2n x 2n rays, so
// a point is held to the area light's 64 x 64.
constexpr int TR_kMaxOcclusionSamples = TR_kAreaLightMaxSamplesPerSide / 2;
// Indirect-light samples a point takes at most, the area light's 64 x 64:
// each is a ray and, on a cache miss, an entry of the hemisphere array.
constexpr int TR_kMaxIndirectSamples = TR_kAreaLightMaxSamplesPerSide * TR_kAreaLightMaxSamplesPerSide;
// A sample or depth setting as a whole count, fraction dropped: no number
// and negatives count as 0, anything past limit as limit (a plain
// conversion of those is undefined).
inline int TR_wholeCount(double v, int limit) { return v > 0 ? (v < double(limit) ? int(v) : limit) : 0; }
// The light-loop outputs of a rectangular area light at P.
void TR_areaLight_illuminate(TR_World* world, TR_Globals* g, TR_Light& light, TR_point3f P);

// How much of the sky an occlusion ray sees when it stopped at t of its
// maxDist: nothing without an answer, everything past the distance, and a
// smooth rise in between. The ambient occlusion and the dome light share it.
inline double TR_OcclusionVisibility(float t, float maxDist) {
  if (t < 0) return 0;
  if (t >= maxDist) return 1;
  if (maxDist < 1e-10f) return 0;
  const double x = double(t) / maxDist;
  return (3 - 2 * x) * x * x;
}
