#pragma once

// 4x4 float matrices of the scanline engine (row-major, 16 floats) and the
// pixel-filter weights.

class TR_World;

extern const float TR_IdentityMatrix[16];
extern const float TR_BasisMatrix_CatmullRom[16];
extern const float TR_BasisMatrix_BSpline[16];
extern const float TR_BasisMatrix_Hermite[16];
extern const float TR_BasisMatrix_Bezier[16];

// out = a·b; out may be a or b.
void TR_matrix_mult4x4(float const* a, float const* b, float* out);
// The inverse through adjoint and determinant: 0 (out untouched) when
// |determinant| is below 1e-8, else 1.
int TR_matrix_invert4x4(float const* m, float* out);
void TR_matrix_transpose4x4(float const* m, float* out);
void TR_matrix_build4x4IdentityMatrix(float* m);

// Transforms a direction by the object-to-world matrix of an attribute's
// time sample and normalises it; a zero-length result gives (0, 0, 0).
void TR_objectToWorldV_ASI(TR_World* world, int attribute, int sample, float vector[3]);

float TR_render_filter_box(float x, float y);
float TR_render_filter_triangle(float x, float y);
float TR_render_filter_catmullrom(float x, float y);
float TR_render_filter_gaussian(float x, float y);
float TR_render_filter_sinc(float x, float y, float xWidth, float yWidth);
float TR_render_filter_disk(float x, float y);
float TR_render_filter_bessel(float x, float y);
