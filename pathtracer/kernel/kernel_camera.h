#pragma once

// Camera rays: one per pixel sample, with its length, shutter time and
// differentials, from the camera record of the constant block and the pixel
// filter and shutter curve tables in "__lookup_table".

#include "kernel/kernel_globals.h"
#include "kernel/kernel_ray.h"
#include "util/util_types.h"

namespace zav {

// Reads a table of `size` entries at `offset` of "__lookup_table" at x in
// [0, 1] (clamped), blending the two nearest entries.
float lookup_table_read(const KernelGlobals* kg, float x, int offset, int size);

// A point of the lens for lens numbers (u, v): a disk without blades, else
// the blade polygon; scaled by the aperture size and the aperture ratio.
float2 camera_sample_aperture(const CameraConstants& cam, float u, float v);

// Moves a world-space origin and direction to the eye of a stereo camera
// (interocular offset not 0), merging the eyes towards the poles.
void camera_stereo_offset(const CameraConstants& cam, float3* P, float3* D);

// The camera ray of pixel (x, y) for the filter numbers, the lens numbers and
// the time number (already scaled by the shutter time). A ray of length 0
// means the pixel sees nothing this sample.
void camera_sample(const KernelGlobals* kg, int x, int y, float filter_u, float filter_v, float lens_u, float lens_v,
                   float time, Ray* ray);

// Draws the camera's random numbers for sample `sample` of pixel (x, y) from
// the pixel's local state word and builds its ray. Sample 0 looks through
// the filter's centre without drawing.
void camera_generate_ray(const KernelGlobals* kg, uint* rng, int sample, int x, int y, Ray* ray);

}  // namespace zav
