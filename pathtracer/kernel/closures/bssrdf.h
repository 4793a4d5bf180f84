#pragma once

// The radial falloff profiles of the subsurface closures (cubic, truncated
// Gaussian, truncated normalised diffusion): a radius drawn on the disk
// around the entry point, and the profile's value at a distance.

#include "kernel/shading/shader_closure.h"

namespace zav {

// Draws a disk radius r from the closure's profile with the uniform number
// xi in [0, 1), and h, the half-length of the chord through the disk point
// inside the sphere of the profile's truncation radius. Both are always
// written; a radius or scale of 0 gives r = h = 0.
void bssrdf_sample(const ShaderClosure* sc, float xi, float* r, float* h);

// The profile's value at distance r >= 0; 0 at and beyond the truncation
// radius.
float bssrdf_pdf(const ShaderClosure* sc, float r);

}  // namespace zav
