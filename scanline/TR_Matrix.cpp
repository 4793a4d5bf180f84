/*
 * Supplies 4x4 matrix arithmetic, cubic basis tables, a direction transform and pixel-filter
 * weights. The matrices multiply column vectors, so a translation sits in the fourth column.
 * Product and transpose build their result in a local array before copying it out, which lets a
 * caller work in place. The filters are pure functions of an x, y offset, and their weights are
 * not normalised to any sum.
 */
#include "TR_Matrix.h"

#include <cmath>
#include <cstring>

#include "TR_Stores.h"
#include "TR_World.h"

const float TR_IdentityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Rows weight t^3, t^2, t and 1; columns are the four control points. At t = 0 only the last row
// counts, so the curve starts at the second point; at t = 1 the rows add up to 0 0 1 0, the third.
const float TR_BasisMatrix_CatmullRom[16] = {-0.5f, 1.5f, -1.5f, 0.5f, 1.0f, -2.5f, 2.0f,  -0.5f,
                                             -0.5f, 0.0f, 0.5f,  0.0f, 0.0f, 1.0f,  0.0f,  0.0f};

const float TR_BasisMatrix_BSpline[16] = {-1.0f / 6, 3.0f / 6, -3.0f / 6, 1.0f / 6, 3.0f / 6, -6.0f / 6, 3.0f / 6, 0.0f,
                                          -3.0f / 6, 0.0f,     3.0f / 6,  0.0f,     1.0f / 6, 4.0f / 6,  1.0f / 6, 0.0f};

void TR_matrix_mult4x4(float const* a, float const* b, float* out) {
  float result[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[r * 4 + k] * b[k * 4 + c];
      result[r * 4 + c] = sum;
    }
  memcpy(out, result, sizeof(result));
}

namespace {
double minor3(float const* m, int r0, int r1, int r2, int c0, int c1, int c2) {
  auto e = [m](int r, int c) { return double(m[r * 4 + c]); };
  return e(r0, c0) * (e(r1, c1) * e(r2, c2) - e(r1, c2) * e(r2, c1)) -
         e(r0, c1) * (e(r1, c0) * e(r2, c2) - e(r1, c2) * e(r2, c0)) +
         e(r0, c2) * (e(r1, c0) * e(r2, c1) - e(r1, c1) * e(r2, c0));
}
}  // namespace

int TR_matrix_invert4x4(float const* m, float* out) {
  // All cofactors are finished before the first write to out, so out may be m itself.
  double cofactor[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      int rows[3], cols[3];
      for (int i = 0, n = 0; i < 4; ++i)
        if (i != r) rows[n++] = i;
      for (int i = 0, n = 0; i < 4; ++i)
        if (i != c) cols[n++] = i;
      const double value = minor3(m, rows[0], rows[1], rows[2], cols[0], cols[1], cols[2]);
      cofactor[r * 4 + c] = ((r + c) & 1) ? -value : value;
    }
  double determinant = 0;
  // Expansion along the first row reuses the cofactors already computed.
  for (int c = 0; c < 4; ++c) determinant += double(m[c]) * cofactor[c];
  // The limit is absolute, so small scales count as singular: a uniform scale of 0.002 has
  // determinant 8e-9 and is refused, while 0.005 gives 1.25e-7 and is inverted.
  if (std::fabs(determinant) < 1e-8) return 0;
  // The inverse is the transposed cofactor matrix (the adjoint) over the determinant.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[r * 4 + c] = float(cofactor[c * 4 + r] / determinant);
  return 1;
}

void TR_matrix_transpose4x4(float const* m, float* out) {
  float result[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) result[c * 4 + r] = m[r * 4 + c];
  memcpy(out, result, sizeof(result));
}

void TR_matrix_build4x4IdentityMatrix(float* m) { memcpy(m, TR_IdentityMatrix, sizeof(TR_IdentityMatrix)); }

void TR_objectToWorldV_ASI(TR_World* world, int attribute, int sample, float vector[3]) {
  if (!world || !world->attributes || attribute < 0 || attribute >= world->attributes->count) return;
  if (sample < 0 || sample > 1) sample = 0;
  float const(*m)[4] = (*world->attributes).array[attribute]->objectToWorld.mat[sample];
  double v[3];
  // The fourth column is left out because a direction must not be translated.
  for (int r = 0; r < 3; ++r) v[r] = m[r][0] * vector[0] + m[r][1] * vector[1] + m[r][2] * vector[2];
  const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int r = 0; r < 3; ++r) vector[r] = length > 0 ? float(v[r] / length) : 0.0f;
}

float TR_render_filter_box(float x, float y) { return (std::fabs(x) <= 0.5f && std::fabs(y) <= 0.5f) ? 1.0f : 0.0f; }

float TR_render_filter_triangle(float x, float y) {
  x = std::fabs(x);
  y = std::fabs(y);
  if (x > 0.5f || y > 0.5f) return 0.0f;
  // A square pyramid: 0.5 at the centre, and (0.2, 0.1) gives 0.3.
  return 0.5f - (x > y ? x : y);
}

float TR_render_filter_catmullrom(float x, float y) {
  const float r = std::sqrt(x * x + y * y);
  if (r < 1.0f) return 1.5f * r * r * r - 2.5f * r * r + 1.0f;
  // This outer ring is negative: r = 1.5 gives -0.0625.
  if (r < 2.0f) return -0.5f * r * r * r + 2.5f * r * r - 4.0f * r + 2.0f;
  return 0.0f;
}

float TR_render_filter_gaussian(float x, float y) {
  // Equals exp(-8r²), with no cut-off: about 0.135 at r = 0.5.
  return std::exp(-2.0f * ((2.0f * x) * (2.0f * x) + (2.0f * y) * (2.0f * y)));
}

namespace {
float sincFactor(float t, float width) {
  if (std::fabs(t) < 0.00001f) return 1.0f;
  const float lanczos = t * float(M_PI) * width;
  // A zero width also lands here, leaving the plain sin(t)/t.
  const float window = std::fabs(lanczos) < 0.00001f ? 1.0f : std::sin(lanczos) / lanczos;
  return std::sin(t) / t * window;
}
}  // namespace

float TR_render_filter_sinc(float x, float y, float xWidth, float yWidth) {
  return sincFactor(x, xWidth) * sincFactor(y, yWidth);
}

float TR_render_filter_disk(float x, float y) { return (x + y < 0.5f) ? 1.0f : 0.0f; }

float TR_render_filter_bessel(float x, float y) {
  // Squared distance in units of the 0.5 support radius, so 1 is the edge.
  const float r2 = 4.0f * x * x + 4.0f * y * y;
  if (r2 >= 1.0f) return 0.0f;
  // The centre tap is the filter's own peak, not the value its curve reaches there.
  if (x == 0.0f && y == 0.0f) return 3.1415927f;
  return 2.0f * std::cos(std::sqrt(r2) * float(M_PI) / 2.0f);
}
