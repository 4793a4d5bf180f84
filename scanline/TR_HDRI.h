#pragma once

// Spherical-harmonic summary of an image-based light. Rows, per channel:
// L00, L1-1 (y), L10 (z), L11 (x), L2-2 (xy), L2-1 (yz), L20 (3z^2 - 1),
// L21 (xz), L22 (x^2 - y^2).

// Fills the nine rows from an n x n angular-map RGB float image (the disc
// inscribed in the square; distance r from the centre looks at polar angle
// pi * r); the rows are zeroed first.
void TR_HDRI_prefilter(int n, float* image, float (*coeffs)[3]);
// Adds one pixel's contribution along the unit direction (x, y, z).
void TR_HDRI_updatecoeffs(float* rgb, float weight, float x, float y, float z, float (*coeffs)[3]);
// 1 near 0, else sin(a) / a.
float TR_HDRI_sinc(float a);
