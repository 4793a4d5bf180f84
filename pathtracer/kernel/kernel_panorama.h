#pragma once

// Panorama camera projections: film coordinates (0 to 1 across the film,
// from the camera's raster-to-camera transform) to camera-space view
// directions, and back.

#include "kernel/kernel_globals.h"
#include "util/util_types.h"

namespace zav {

// The unit view direction of film point (u, v) for the camera's panorama
// type, or the zero vector when the point lies outside the projection's
// image circle (points on the edge still get a direction). Types other than
// equirectangular, equidistant fisheye and mirror ball are equisolid
// fisheye.
float3 panorama_to_direction(const KernelGlobals* kg, float u, float v);

// The film point whose view direction is dir (a unit camera-space
// direction): the exact inverse of panorama_to_direction inside the image
// circle. A degenerate equirectangular range maps to 0.
float2 direction_to_panorama(const KernelGlobals* kg, float3 dir);

}  // namespace zav
