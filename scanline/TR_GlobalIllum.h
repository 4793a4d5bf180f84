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
