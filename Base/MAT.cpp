/*
 * Builds, combines, inverts and applies 4x4 float matrices for row vectors: a point stands on the
 * left of the matrix, so translation lives in row 3 and the fourth column yields w. In a product a
 * times b, a therefore acts on the point first and b second. The builders overwrite the whole
 * matrix they are given, and the results are meant to be chained through the two concat functions
 * before the vertex loops apply them. No state is kept between calls.
 */
#include "MAT.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "MATH.h"

namespace {

void SetRows(float m[4][4], const float rows[16]) { std::memcpy(m, rows, 16 * sizeof(float)); }

// Rotation about (x, y, z) with the angle's cosine c and sine s.
void AxisRotation(float m[4][4], float x, float y, float z, float c, float s) {
  const float v = 1.0f - c;
  // The axis must have unit length, since the terms are not divided by it. For the axis (0, 0, 1)
  // the rows reduce to (c, s, 0), (-s, c, 0), (0, 0, 1), the same matrix MAT_Rotate makes for 'z'.
  const float rows[16] = {
      (1.0f - x * x) * c + x * x, x * y * v + z * s,          x * z * v - y * s,          0.0f,
      x * y * v - z * s,          (1.0f - y * y) * c + y * y, y * z * v + x * s,          0.0f,
      x * z * v + y * s,          y * z * v - x * s,          (1.0f - z * z) * c + z * z, 0.0f,
      0.0f,                       0.0f,                       0.0f,                       1.0f};
  SetRows(m, rows);
}

inline bool NearZeroAngle(float angle) {
  const double a = angle;
  return a > -1e-5 && a < 1e-5;
}

void Product4x4(const float a[4][4], const float b[4][4], float out[4][4]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
}

// Takes the fourth column of both operands as (0, 0, 0, 1) without reading it and writes that
// column to the result. A projection in either operand is lost here and needs Product4x4.
void Product4x3(const float a[4][4], const float b[4][4], float out[4][4]) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    out[i][3] = 0.0f;
  }
  for (int j = 0; j < 3; ++j)
    out[3][j] = a[3][0] * b[0][j] + a[3][1] * b[1][j] + a[3][2] * b[2][j] + b[3][j];
  out[3][3] = 1.0f;
}

}  // namespace

extern "C" {

// Equal pointers are skipped because memcpy must not be given overlapping blocks.
void MAT_Copy(const float source[4][4], float destination[4][4]) {
  if (source != destination) std::memcpy(destination, source, 16 * sizeof(float));
}

void MAT_Zero(float m[4][4]) { std::memset(m, 0, 16 * sizeof(float)); }

void MAT_Identity(float m[4][4]) { MAT_Scale(m, 1.0f, 1.0f, 1.0f); }

void MAT_Scale(float m[4][4], float sx, float sy, float sz) {
  MAT_Zero(m);
  m[0][0] = sx;
  m[1][1] = sy;
  m[2][2] = sz;
  m[3][3] = 1.0f;
}

void MAT_Translate(float m[4][4], float tx, float ty, float tz) {
  MAT_Identity(m);
  m[3][0] = tx;
  m[3][1] = ty;
  m[3][2] = tz;
}

// An axis other than the lowercase letters x, y and z leaves m untouched. A positive quarter turn
// about 'z' takes (1, 0, 0) to (0, 1, 0).
void MAT_Rotate(int axis, float m[4][4], float angle) {
  if (axis != 'x' && axis != 'y' && axis != 'z') return;
  const float s = MATH_Sin(static_cast<double>(angle));
  const float c = MATH_Cos(static_cast<double>(angle));
  MAT_Identity(m);
  switch (axis) {
    case 'x':
      m[1][1] = c, m[1][2] = s;
      m[2][1] = -s, m[2][2] = c;
      break;
    case 'y':
      m[0][0] = c, m[0][2] = -s;
      m[2][0] = s, m[2][2] = c;
      break;
    default:
      m[0][0] = c, m[0][1] = s;
      m[1][0] = -s, m[1][1] = c;
      break;
  }
}

// The angle is in degrees, unlike in MAT_ArbRot, and the axis is used as given, so the caller must
// normalise it.
void MAT_AxisRot(const VERTEX* axis, float m[4][4], float angle) {
  if (NearZeroAngle(angle)) {
    MAT_Identity(m);
    return;
  }
  const float radians = angle * 0.017453292f;
  AxisRotation(m, axis->x, axis->y, axis->z, MATH_Cos(static_cast<double>(radians)),
               MATH_Sin(static_cast<double>(radians)));
}

// The two points give only the direction from p1 to p2; the rotation itself is about the origin.
// To turn about the line through the points, translate by -p1 before it and by p1 after it. The
// angle goes to the sine and cosine without the degree conversion of MAT_AxisRot.
void MAT_ArbRot(const VERTEX* p1, const VERTEX* p2, float m[4][4], float angle) {
  if (NearZeroAngle(angle)) {
    MAT_Identity(m);
    return;
  }
  float x = p2->x - p1->x, y = p2->y - p1->y, z = p2->z - p1->z;
  float len = MATH_FastSqrtI(x * x + y * y + z * z);
  // Points closer than about 1e-19 (or farther than 1e19) apart have a
  // squared distance below (or past) the float range: its root would be 0,
  // leaving the axis unnormalised (a mirror for a half turn), or infinite,
  // zeroing it. Their distance is taken in double.
  if (!(len >= 1e-18f && len <= 1e18f)) {
    const double dx = x, dy = y, dz = z;
    len = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  // Coincident points keep a zero axis, which avoids 0/0; the upper 3x3 part is then the cosine
  // times the identity.
  if (len != 0.0f) {
    x /= len;
    y /= len;
    z /= len;
  }
  AxisRotation(m, x, y, z, MATH_Cos(static_cast<double>(angle)), MATH_Sin(static_cast<double>(angle)));
}

// Expects a unit quaternion ordered x, y, z, w. The sines have the opposite sign to those of
// AxisRotation: (0, 0, 0.7071, 0.7071) gives m[0][1] = -1, where a quarter turn by MAT_Rotate
// about 'z' gives +1.
void MAT_FromQuat(float m[4][4], const float quat[4]) {
  const float x = quat[0], y = quat[1], z = quat[2], w = quat[3];
  const float rows[16] = {
      static_cast<float>(1.0 - 2.0 * static_cast<double>(y * y + z * z)),
      2.0f * (x * y - z * w),
      2.0f * (x * z + y * w),
      0.0f,
      2.0f * (x * y + z * w),
      static_cast<float>(1.0 - 2.0 * static_cast<double>(x * x + z * z)),
      2.0f * (y * z - x * w),
      0.0f,
      2.0f * (x * z - y * w),
      2.0f * (y * z + x * w),
      static_cast<float>(1.0 - 2.0 * static_cast<double>(x * x + y * y)),
      0.0f,
      0.0f,
      0.0f,
      0.0f,
      1.0f};
  SetRows(m, rows);
}

namespace {

// out = product(a, b), through a temporary when out is one of the operands.
void ConcatInto(void (*product)(const float[4][4], const float[4][4], float[4][4]), const float a[4][4],
                const float b[4][4], float out[4][4]) {
  if (out != a && out != b) {
    product(a, b, out);
    return;
  }
  float result[4][4];
  product(a, b, result);
  std::memcpy(out, result, sizeof result);
}

}  // namespace

void MAT_Concat4x4(const float a[4][4], const float b[4][4], float out[4][4]) { ConcatInto(Product4x4, a, b, out); }

void MAT_Concat4x3(const float a[4][4], const float b[4][4], float out[4][4]) { ConcatInto(Product4x3, a, b, out); }

// Adding to row 3 equals a following translation only while the fourth column of source is (0, 0,
// 0, 1).
void MAT_ConcatTranPost(const float source[4][4], float destination[4][4], float tx, float ty,
                        float tz) {
  MAT_Copy(source, destination);
  destination[3][0] += tx;
  destination[3][1] += ty;
  destination[3][2] += tz;
}

void MAT_Transpose(const float source[4][4], float destination[4][4]) {
  float t[4][4];  // read everything first so that in-place use works too
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) t[i][j] = source[j][i];
  std::memcpy(destination, t, sizeof t);
}

// Gauss-Jordan elimination within destination, which may be source. The n * n values are packed
// without gaps, so for n = 3 the second row starts at the fourth float, not at source[1]. Returns
// 0, or -1 for a singular matrix, with destination left half reduced; n <= 0 returns 0 and writes
// nothing.
int MAT_Inverse(int n, const float source[4][4], float destination[4][4]) {
  if (n <= 0) return 0;
  const float* src = &source[0][0];
  float* a = &destination[0][0];
  if (src != a) std::memmove(a, src, static_cast<size_t>(n) * n * sizeof(float));
  auto at = [a, n](int r, int c) -> float& { return a[r * n + c]; };

  int fixedPerm[16];
  std::vector<int> heapPerm;
  int* perm = fixedPerm;
  if (n > 16) {
    heapPerm.resize(static_cast<size_t>(n));
    perm = heapPerm.data();
  }
  for (int i = 0; i < n; ++i) perm[i] = i;

  for (int k = 0; k < n; ++k) {
    float best = 0.0f;
    int t = k;
    // The pivot is the largest value left in row k, so columns are swapped rather than rows; perm
    // records which source column stands at each place.
    for (int l = k; l < n; ++l) {
      if (std::fabs(at(k, l)) > std::fabs(best)) {
        best = at(k, l);
        t = l;
      }
    }
    if (t != k) {
      std::swap(perm[k], perm[t]);
      for (int r = 0; r < n; ++r) std::swap(at(r, k), at(r, t));
    }
    // The pivot's place takes the 1 of the identity, so the division below turns it into 1/best;
    // the pivot itself survives in best.
    at(k, k) = 1.0f;
    if (best == 0.0f) return -1;
    for (int c = 0; c < n; ++c) at(k, c) /= best;
    for (int m = 0; m < n; ++m) {
      if (m == k) continue;
      const float f = at(m, k);
      if (f == 0.0f) continue;
      // Cleared first so that the subtraction leaves -f/best here, the entry of the inverse.
      at(m, k) = 0.0f;
      for (int c = 0; c < n; ++c) at(m, c) -= at(k, c) * f;
    }
  }

  // Column swaps in the source become row swaps in the inverse. For rows (0, 2), (4, 0) the
  // elimination ends with (0.5, 0), (0, 0.25) and perm 1, 0; swapping the rows gives the inverse
  // (0, 0.25), (0.5, 0).
  for (int l = 0; l < n; ++l) {
    if (perm[l] == l) continue;
    int m = l + 1;
    while (m < n && perm[m] != l) ++m;
    if (m == n) continue;  // cannot happen for a permutation
    perm[m] = perm[l];
    for (int c = 0; c < n; ++c) std::swap(at(l, c), at(m, c));
    perm[l] = l;
  }
  return 0;
}

void MAT_VertTransform(const VERTEX* source, VERTEX* destination, long count, const float m[4][4]) {
  const float m00 = m[0][0], m01 = m[0][1], m02 = m[0][2], m03 = m[0][3];
  const float m10 = m[1][0], m11 = m[1][1], m12 = m[1][2], m13 = m[1][3];
  const float m20 = m[2][0], m21 = m[2][1], m22 = m[2][2], m23 = m[2][3];
  const float m30 = m[3][0], m31 = m[3][1], m32 = m[3][2], m33 = m[3][3];
  for (long i = 0; i < count; ++i) {
    // The point is read whole before anything is written, so source and destination may be the
    // same array.
    const float x = source[i].x, y = source[i].y, z = source[i].z;
    const float w = x * m03 + y * m13 + z * m23 + m33;
    destination[i].x = (x * m00 + y * m10 + z * m20 + m30) / w;
    destination[i].y = (x * m01 + y * m11 + z * m21 + m31) / w;
    destination[i].z = (x * m02 + y * m12 + z * m22 + m32) / w;
  }
}

// Leaves out the division by w and hands w back per point, so the caller can test it before
// dividing.
void MAT_VertTransformHomo(const VERTEX* source, VERTEX* destination, float* w, long count,
                           const float m[4][4]) {
  const float m00 = m[0][0], m01 = m[0][1], m02 = m[0][2], m03 = m[0][3];
  const float m10 = m[1][0], m11 = m[1][1], m12 = m[1][2], m13 = m[1][3];
  const float m20 = m[2][0], m21 = m[2][1], m22 = m[2][2], m23 = m[2][3];
  const float m30 = m[3][0], m31 = m[3][1], m32 = m[3][2], m33 = m[3][3];
  for (long i = 0; i < count; ++i) {
    const float x = source[i].x, y = source[i].y, z = source[i].z;
    w[i] = x * m03 + y * m13 + z * m23 + m33;
    destination[i].x = x * m00 + y * m10 + z * m20 + m30;
    destination[i].y = x * m01 + y * m11 + z * m21 + m31;
    destination[i].z = x * m02 + y * m12 + z * m22 + m32;
  }
}

int MAT_Perspective(float m[4][4], float aperture, float aspect, float focal) {
  if (aperture <= 0.0f) return 0;
  MAT_Zero(m);
  m[0][0] = -2.0f / aperture;
  m[1][1] = aspect * (-2.0f / aperture);
  // With a focal length, w becomes z / focal, and the negative scales cancel the negative w of
  // points at negative z. For aperture 1 and focal 2, x = 1 at z = -4 gives -2 with w = -2, hence
  // 1. Without one, w stays 1 and the scales turn positive.
  if (focal != 0.0f) {
    m[2][2] = 1.0f;
    m[3][2] = -1.0f;
    m[2][3] = 1.0f / focal;
  } else {
    m[0][0] = 2.0f / aperture;
    m[1][1] = -(aspect * (-2.0f / aperture));
    m[2][2] = 1.0f;
    m[3][3] = 1.0f;
  }
  return 1;
}

// Maps x from -1..1 onto left..right and flips y. The height follows from the width and aspect;
// bottom and top set only the centre. With 0..640, 0..480 and aspect 4/3, y = 1 lands on 0 and y =
// -1 on 480.
void MAT_Viewport(float m[4][4], float left, float right, float bottom, float top, float aspect) {
  const float h = (right - left) * 0.5f;
  MAT_Zero(m);
  m[0][0] = h;
  m[1][1] = h / (-aspect);
  m[3][0] = (left + right) * 0.5f;
  m[3][1] = (bottom + top) * 0.5f;
  m[2][2] = 1.0f;
  m[3][3] = 1.0f;
}

void MAT_HitherMat(float hither, float m[4][4]) {
  // Exactly -1 would make the divisor hither + 1 zero; -1.05 makes it about -0.05.
  if (hither == -1.0f) hither = -1.05f;
  MAT_Zero(m);
  m[0][0] = 1.0f;
  m[1][1] = 1.0f;
  m[2][2] = 1.0f / (hither + 1.0f);
  m[2][3] = -hither / (hither + 1.0f);
  m[3][2] = -1.0f;
}

void MAT_Print(const float[4][4]) {}

}  // extern "C"
