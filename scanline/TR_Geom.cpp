// Matrices, quaternions, rectangles and the coordinate-space transforms of
// the scanline engine.

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "TR_Builtins.h"
#include "TR_Matrix.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_SpacesInline.h"
#include "TR_Platform.h"
#include "TR_Stores.h"
#include "TR_World.h"

namespace {
// Turns degrees into radians for the Euler angles of the rotation matrix builder.
const double kDegree = 0.017453292;

TR_point3f mulAffine(float const* m, TR_point3f p) { return TR_inlineMulAffine(m, p); }

// Applies only the upper 3x3 part, so translation never moves a direction, then scales the result
// to length 1. Sums are kept in double until the final narrowing. A vector that maps to zero comes
// back as zero instead of being divided by its length.
TR_point3f unitDirection(float const* m, TR_point3f p) {
  const double x = double(m[0]) * p.x + double(m[1]) * p.y + double(m[2]) * p.z;
  const double y = double(m[4]) * p.x + double(m[5]) * p.y + double(m[6]) * p.z;
  const double z = double(m[8]) * p.x + double(m[9]) * p.y + double(m[10]) * p.z;
  const double length = std::sqrt(x * x + y * y + z * z);
  if (length == 0) return TR_point3f{0, 0, 0};
  return TR_point3f{float(x / length), float(y / length), float(z / length)};
}

float const* matrixOf(TR_Transform const& t, int m) { return TR_inlineSampleMatrix(t, m); }

// A null world or object gives a null attribute, which the transforms below take as "leave the
// point as it is".
TR_Attribute const* attributeOf(TR_World* world, TR_Object* object) {
  if (!world || !object) return nullptr;
  return TR_objects_attribute(world, int(object->attributeIndex));
}
}  // namespace

// ---- Matrices ----

void TR_matrix_build4x4TranslationMatrix(float tx, float ty, float tz, float* out) {
  // The identity has to come first, as it fills all sixteen values. Matrices here are row by row
  // and multiply column vectors, so translation sits at 3, 7 and 11, the end of each of the first
  // three rows.
  TR_matrix_build4x4IdentityMatrix(out);
  out[3] = tx;
  out[7] = ty;
  out[11] = tz;
}

void TR_matrix_build4x4ScalarMatrix(float sx, float sy, float sz, float* out) {
  memset(out, 0, 16 * sizeof(float));
  out[0] = sx;
  out[5] = sy;
  out[10] = sz;
  out[15] = 1.0f;
}

// Angles are in degrees. Applied to a column vector, the result turns about y first, then x, then
// z. The signs are those of the transposed textbook matrices: with rz = 90 alone, (1,0,0) goes to
// (0,-1,0).
void TR_matrix_build4x4RotationMatrix(float rx, float ry, float rz, float* out) {
  const float ax = float(rx * kDegree), ay = float(ry * kDegree), az = float(rz * kDegree);
  const float sx = std::sin(ax), cx = std::cos(ax), sy = std::sin(ay), cy = std::cos(ay);
  const float sz = std::sin(az), cz = std::cos(az);
  const float m[16] = {sx * sy * sz + cy * cz, cx * sz, sx * cy * sz - sy * cz, 0,
                       sx * sy * cz - cy * sz, cx * cz, sx * cy * cz + sy * sz, 0,
                       sy * cx,                -sx,     cx * cy,                0,
                       0,                      0,       0,                      1};
  memcpy(out, m, sizeof(m));
}

// The scaled vector is read as three separate angles in degrees, not as one turn about the axis v:
// v = (1,1,0) with angle 90 gives 90 about y followed by 90 about x.
void TR_matrix_build4x4RotationMatrixV(TR_point3f v, float angle, float* out) {
  TR_matrix_build4x4RotationMatrix(v.x * angle, v.y * angle, v.z * angle, out);
}

void TR_matrix_stackMult4x4(float* out, float const* first, ...) {
  float result[16];
  // The running product stays in a local copy until every argument has been read, so out may be
  // one of the input matrices.
  memcpy(result, first, sizeof(result));
  va_list args;
  va_start(args, first);
  for (;;) {
    float const* next = va_arg(args, float const*);
    // The list has no count: an argument whose pointer value is below 255 ends it. Callers must
    // close the list with a null of pointer type, since a plain 0 would be passed as an int, which
    // can be narrower than what va_arg reads here.
    if (reinterpret_cast<uintptr_t>(next) < 255) break;
    TR_matrix_mult4x4(result, next, result);
  }
  va_end(args);
  memcpy(out, result, sizeof(result));
}

// Unlike memcpy, memmove allows dst and src to overlap or be the same matrix.
void TR_matrix_copy4x4(float* dst, float const* src) { memmove(dst, src, 16 * sizeof(float)); }

float TR_matrix_det2x2(float a, float b, float c, float d) { return a * d - b * c; }

// The letters name columns and the digits rows; the expansion runs along the first row a1, b1, c1.
float TR_matrix_det3x3(float a1, float a2, float a3, float b1, float b2, float b3, float c1, float c2, float c3) {
  return a1 * TR_matrix_det2x2(b2, b3, c2, c3) - b1 * TR_matrix_det2x2(a2, a3, c2, c3) +
         c1 * TR_matrix_det2x2(a2, a3, b2, b3);
}

// Each element gets the signed determinant of the 3x3 block left after striking its row and
// column, stored transposed. dst is written while src is still being read, so the two must not
// overlap.
void TR_matrix_adjoint4x4(float const* src, float* dst) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float e[9];
      int n = 0;
      for (int i = 0; i < 4; ++i) {
        if (i == r) continue;
        for (int j = 0; j < 4; ++j)
          if (j != c) e[n++] = src[i * 4 + j];
      }
      // The minor's rows are e[0..2], e[3..5], e[6..8]; det3x3 takes columns.
      const float minor = TR_matrix_det3x3(e[0], e[3], e[6], e[1], e[4], e[7], e[2], e[5], e[8]);
      // Swapping r and c makes this the adjugate rather than the cofactor matrix. The sign is
      // negative where r + c is odd: the minor of row 0, column 1 lands negated at index 4.
      dst[c * 4 + r] = ((r + c) & 1) ? -minor : minor;
    }
}

float TR_matrix_det4x4(float const* m) {
  float adjugate[16];
  TR_matrix_adjoint4x4(m, adjugate);
  // Row 0 of m times column 0 of the adjugate (its cofactors).
  return m[0] * adjugate[0] + m[1] * adjugate[4] + m[2] * adjugate[8] + m[3] * adjugate[12];
}

// Inverts an affine matrix: the bottom row of m is never read and is written as 0 0 0 1. Returns 1
// on success, or 0 with out untouched when the 3x3 part is singular. The result is built locally,
// so m and out may be the same.
int TR_matrix_invert3x3(float const* m, float* out) {
  const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
  const double terms[6] = {a * e * i, b * f * g, c * d * h, -c * e * g, -b * d * i, -a * f * h};
  double pos = 0, neg = 0;
  // Positive and negative terms are summed apart so that pos - neg is their total magnitude, the
  // scale against which the determinant is judged.
  for (double t : terms) (t >= 0 ? pos : neg) += t;
  const double det = pos + neg;
  // The test is relative: a uniformly tiny matrix still inverts, while one whose terms nearly
  // cancel does not. Testing det == 0 first also keeps an all-zero matrix from reaching 0 / 0.
  if (det == 0 || std::fabs(det / (pos - neg)) < 1e-15) return 0;
  const double r[9] = {(e * i - f * h) / det, -(b * i - c * h) / det, (b * f - c * e) / det,
                       -(d * i - f * g) / det, (a * i - c * g) / det, -(a * f - c * d) / det,
                       (d * h - e * g) / det, -(a * h - b * g) / det, (a * e - b * d) / det};
  const double t[3] = {m[3], m[7], m[11]};
  float result[16];
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) result[row * 4 + col] = float(r[row * 3 + col]);
    // The inverse translation is the old one sent through the inverted 3x3 part and negated. With
    // x scaled by 2 and moved by 6, r[0] is 0.5 and the new offset is -(0.5 * 6) = -3.
    result[row * 4 + 3] = float(-(r[row * 3] * t[0] + r[row * 3 + 1] * t[1] + r[row * 3 + 2] * t[2]));
  }
  result[12] = result[13] = result[14] = 0.0f;
  result[15] = 1.0f;
  memcpy(out, result, sizeof(result));
  return 1;
}

void TR_matrix_solidRot4x4(TR_point3f from, TR_point3f to, float* out) {
  TR_matrix_build4x4IdentityMatrix(out);
  if (from.x == to.x && from.y == to.y && from.z == to.z) return;
  const double lf = std::sqrt(double(from.x) * from.x + double(from.y) * from.y + double(from.z) * from.z);
  const double lt = std::sqrt(double(to.x) * to.x + double(to.y) * to.y + double(to.z) * to.z);
  // A zero vector has no direction, so the identity already in out is the answer and the divisions
  // below are not reached.
  if (lf == 0 || lt == 0) return;
  const double f[3] = {from.x / lf, from.y / lf, from.z / lf};
  const double t[3] = {to.x / lt, to.y / lt, to.z / lt};
  const double c[3] = {f[1] * t[2] - f[2] * t[1], f[2] * t[0] - f[0] * t[2], f[0] * t[1] - f[1] * t[0]};
  const double cosT = f[0] * t[0] + f[1] * t[1] + f[2] * t[2];
  const double sinT = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  const double rho = std::sqrt(c[0] * c[0] + c[1] * c[1]);
  if (rho < 5e-9 && cosT < 0) {
    // Opposite directions: the turn about z that the general case falls
    // back on only reverses a direction in the x-y plane. Any half turn
    // about an axis u across the direction reverses it: 2·u·uT − I.
    int k = 0;  // the unit axis least along the direction
    // The smallest component of a unit vector is at most about 0.577, so the cross product with
    // that axis is at least about 0.816 long and dividing by lu is well defined.
    if (std::fabs(f[1]) < std::fabs(f[k])) k = 1;
    if (std::fabs(f[2]) < std::fabs(f[k])) k = 2;
    const double axis[3] = {k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0};
    double u[3] = {f[1] * axis[2] - f[2] * axis[1], f[2] * axis[0] - f[0] * axis[2], f[0] * axis[1] - f[1] * axis[0]};
    const double lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& v : u) v /= lu;
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col) out[4 * r + col] = float(2 * u[r] * u[col] - (r == col ? 1 : 0));
    return;
  }
  double a = 0, b = 1, e = 0, d = 1;
  if (rho >= 5e-9) {
    a = c[1] / rho;
    b = c[0] / rho;
    e = rho / sinT;
    d = c[2] / sinT;
  }
  float m1[16], m2[16], m3[16], m4[16], m5[16];
  for (float* m : {m1, m2, m3, m4, m5}) TR_matrix_build4x4IdentityMatrix(m);
  // m1 and m2 depend only on the direction of the cross product, m3 holds the turn by the angle
  // between the vectors, and m4 and m5 are the transposes of m2 and m1, undoing them in reverse
  // order.
  m1[0] = float(b), m1[1] = float(-a), m1[4] = float(a), m1[5] = float(b);
  m2[0] = float(d), m2[2] = float(e), m2[8] = float(-e), m2[10] = float(d);
  m3[0] = float(cosT), m3[1] = float(sinT), m3[4] = float(-sinT), m3[5] = float(cosT);
  m4[0] = float(d), m4[2] = float(-e), m4[8] = float(e), m4[10] = float(d);
  m5[0] = float(b), m5[1] = float(a), m5[4] = float(-a), m5[5] = float(b);
  TR_matrix_stackMult4x4(out, m1, m2, m3, m4, m5, static_cast<float const*>(nullptr));
}

void TR_matrix_multPoint3x3(TR_point3f* p, float const* m) { *p = mulAffine(m, *p); }

// Leaves out m[3], m[7] and m[11], so translation has no effect; the length is not normalized,
// unlike in unitDirection.
void TR_matrix_multVect3x4(TR_point3f* v, float const* m) {
  const TR_point3f p = *v;
  *v = TR_point3f{m[0] * p.x + m[1] * p.y + m[2] * p.z, m[4] * p.x + m[5] * p.y + m[6] * p.z,
                  m[8] * p.x + m[9] * p.y + m[10] * p.z};
}

// The result keeps its w: nothing is divided by it, so a caller that needs a projected point must
// do that itself.
void TR_matrix_multPoint4x4(TR_point4f* p, float const* m) {
  const TR_point4f q = *p;
  float r[4];
  for (int row = 0; row < 4; ++row)
    r[row] = m[row * 4] * q.x + m[row * 4 + 1] * q.y + m[row * 4 + 2] * q.z + m[row * 4 + 3] * q.w;
  *p = TR_point4f{r[0], r[1], r[2], r[3]};
}

// ---- Quaternions ----

namespace {
// Builds the quaternion (axis * sin(angle/2), cos(angle/2)) from an angle in radians. The axis
// need not be unit length: (0,0,2) with angle pi has l2 = 4, so s becomes 1/2 and the result is
// (0,0,1,0) up to rounding. An axis of length 1e-5 or less gives the identity.
TR_point4f axisAngle(double const axis[3], double angle) {
  const double l2 = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
  if (l2 <= 1e-10) return TR_point4f{0, 0, 0, 1};
  double s = std::sin(angle / 2);
  if (l2 != 1.0) s /= std::sqrt(l2);
  return TR_point4f{float(axis[0] * s), float(axis[1] * s), float(axis[2] * s), float(std::cos(angle / 2))};
}
}  // namespace

TR_point4f TR_quaternion_newQuaternion(TR_point3f from, TR_point3f to) {
  const double f[3] = {from.x, from.y, from.z}, t[3] = {to.x, to.y, to.z};
  const double L = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]) * std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  // If either vector is close to zero, the angle is undefined and the identity is returned before
  // the division by L.
  if (std::fabs(L) <= 1e-5) return TR_point4f{0, 0, 0, 1};
  const double cosT = (f[0] * t[0] + f[1] * t[1] + f[2] * t[2]) / L;
  // Rounding can push the cosine slightly past 1 or -1, where acos would return NaN.
  const double theta = std::acos(cosT < -1 ? -1 : (cosT > 1 ? 1 : cosT));
  double axis[3] = {f[1] * t[2] - f[2] * t[1], f[2] * t[0] - f[0] * t[2], f[0] * t[1] - f[1] * t[0]};
  const double axisLength = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  if (cosT < 0 && axisLength < 1e-5) {
    int k = 0;
    if (f[1] > f[k]) k = 1;
    if (f[2] > f[k]) k = 2;
    // Two components are swapped and one negated, so the dot product with f is zero and the axis
    // lies across it. From (0,0,1) to (0,0,-1), k is 2 and the axis becomes (1,0,0).
    axis[k] = -f[(k + 1) % 3];
    axis[(k + 1) % 3] = f[k];
    axis[(k + 2) % 3] = 0;
    // The largest component by value may lie beside another 0 (from along
    // -z, -y or -x): that pair gives no axis, and the half turn would come
    // out as no turn at all. The largest by magnitude is never 0.
    if (axis[0] == 0 && axis[1] == 0 && axis[2] == 0) {
      k = 0;
      if (std::fabs(f[1]) > std::fabs(f[k])) k = 1;
      if (std::fabs(f[2]) > std::fabs(f[k])) k = 2;
      axis[k] = -f[(k + 1) % 3];
      axis[(k + 1) % 3] = f[k];
      axis[(k + 2) % 3] = 0;
    }
  }
  // Vectors with the same direction arrive here with a zero cross product, for which axisAngle
  // returns the identity.
  return axisAngle(axis, theta);
}

TR_point4f TR_quaternion_setAxisAngle(TR_point3f axis, float angle) {
  const double a[3] = {axis.x, axis.y, axis.z};
  return axisAngle(a, angle);
}

// Expects a pure rotation, since scale in the 3x3 part would distort the square roots. The signs
// match TR_quaternion_quaternionToMatrix, so the two convert back and forth, up to the sign of the
// whole quaternion.
TR_point4f TR_quaternion_matrixToQuaternion(float const* m) {
  auto e = [m](int r, int c) { return double(m[4 * r + c]); };
  const double trace = m[0] + m[5] + m[10];
  // Here trace + 1 equals 4w², so s is 2w and well away from zero, making 0.5 / s stable.
  if (trace > 0) {
    const double s = std::sqrt(trace + 1), f = 0.5 / s;
    return TR_point4f{float((m[9] - m[6]) * f), float((m[2] - m[8]) * f), float((m[4] - m[1]) * f), float(s / 2)};
  }
  // With w small, the largest diagonal element picks the largest of x, y and z to divide by
  // instead. For diagonal (1,-1,-1) the trace is -1, i is 0, s is 2 and the result is (1,0,0,0), a
  // half turn about x.
  int i = m[0] < m[5] ? 1 : 0;
  if (m[10] > e(i, i)) i = 2;
  const int j = (i + 1) % 3, k = (j + 1) % 3;
  const double s = std::sqrt(e(i, i) - (e(j, j) + e(k, k)) + 1), f = 0.5 / s;
  double q[3];
  q[i] = s / 2;
  q[j] = (e(i, j) + e(j, i)) * f;
  q[k] = (e(i, k) + e(k, i)) * f;
  return TR_point4f{float(q[0]), float(q[1]), float(q[2]), float((e(k, j) - e(j, k)) * f)};
}

void TR_quaternion_quaternionToMatrix(TR_point4f q, float* out) {
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  // Dividing by the squared length lets quaternions of any nonzero length work: (0,0,2,0) gives s
  // = 0.5 and m[0] = 1 - 4 * 0.5 = -1, the same half turn as (0,0,1,0).
  const double s = 2.0 / (x * x + y * y + z * z + w * w);
  const float m[16] = {float(1 - (y * y + z * z) * s), float((x * y - w * z) * s), float((x * z + w * y) * s), 0,
                       float((x * y + w * z) * s), float(1 - (z * z + x * x) * s), float((y * z - w * x) * s), 0,
                       float((x * z - w * y) * s), float((y * z + w * x) * s), float(1 - (x * x + y * y) * s), 0,
                       0, 0, 0, 1};
  memcpy(out, m, sizeof(m));
}

// The order matters: as a rotation, the product applies b first and then a. The result is not
// normalized, so long chains can drift from unit length.
TR_point4f TR_quaternion_multiplyQuaternion(TR_point4f a, TR_point4f b) {
  return TR_point4f{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                    a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Gives the angle in radians. Either output pointer may be null. Returns 0 when an axis was worked
// out and 3 when w is exactly 1, which means no turn.
int TR_quaternion_getAxisAngle(TR_point4f q, TR_point3f* axis, float* angle) {
  if (q.w != 1.0f) {
    const double w = q.w < -1 ? -1 : (q.w > 1 ? 1 : q.w);
    const double h = std::acos(w);
    if (angle) *angle = float(2 * h);
    const double s = std::sin(h);
    if (axis) *axis = TR_point3f{float(q.x / s), float(q.y / s), float(q.z / s)};
    return 0;
  }
  if (angle) *angle = 0.0f;
  // Without a turn every axis fits, so the caller's own axis is kept unless it is practically
  // zero, when z stands in. The value in axis is therefore read and must be set before the call.
  if (axis && double(axis->x) * axis->x + double(axis->y) * axis->y + double(axis->z) * axis->z < 1e-20)
    *axis = TR_point3f{0, 0, 1};
  return 3;
}

// ---- Small geometry ----

unsigned TR_nextPowerOfTwo(unsigned n) {
  // Zero stays zero, and the smallest other result is 2: 1 gives 2, 5 gives 8, and 8 gives 8.
  if (n == 0) return 0;
  // Past 2^31 no power of two fits in the result: doubling further would
  // wrap to 0 and never reach n. Such a count has none, as 0 has.
  if (n > 0x80000000u) return 0;
  unsigned p = 2;
  while (p < n) p <<= 1;
  return p;
}

int TR_sectRect(TR_Rect const* a, TR_Rect const* b, TR_Rect* out) {
  // Comparisons are inclusive, so rectangles that merely share an edge intersect, with an output
  // of zero area. Top must not exceed bottom. On no overlap out stays untouched, and it may be
  // null when only the answer is wanted.
  if (!(b->left <= a->right && b->right >= a->left && b->top <= a->bottom && b->bottom >= a->top)) return 0;
  if (out)
    *out = TR_Rect{std::fmax(a->left, b->left), std::fmax(a->top, b->top), std::fmin(a->right, b->right),
                   std::fmin(a->bottom, b->bottom)};
  return 1;
}

float TR_areaRect(TR_Rect const* r) { return (r->right - r->left) * (r->bottom - r->top); }

int TR_pointInRect(TR_point2f const* p, TR_Rect const* r) {
  return (r->left <= p->x && p->x <= r->right && r->top <= p->y && p->y <= r->bottom) ? 1 : 0;
}

// Accepts a point that is less than one unit off the segment, measured along the segment's shorter
// extent, and within its end points.
int TR_pointOnLine(int ax, int ay, int bx, int by, int px, int py) {
  const long cross = long(px - ax) * long(by - ay) - long(bx - ax) * long(py - ay);
  const long limit = std::labs(long(bx - ax)) > std::labs(long(by - ay)) ? std::labs(long(bx - ax)) : std::labs(long(by - ay));
  // The cross product is that offset times the longer extent. For (0,0) to (10,5), the point (4,2)
  // gives 0 and passes, while (4,3) gives -10 and fails against the limit of 10.
  if (std::labs(cross) >= limit) return 0;
  if (bx != ax && (px < (ax < bx ? ax : bx) || px > (ax > bx ? ax : bx))) return 0;
  if (by != ay && (py < (ay < by ? ay : by) || py > (ay > by ? ay : by))) return 0;
  return 1;
}

// Moves p along dir onto the plane n·x + d = 0; dir need not be unit length. A line parallel to
// the plane returns 0 and leaves p alone. Hits behind the starting point count too, as the sign of
// t is not checked.
int TR_rayPlaneIntersect(TR_point3f* p, TR_point3f dir, TR_point3f n, float d) {
  const float e = n.x * dir.x + n.y * dir.y + n.z * dir.z;
  if (e == 0.0f) return 0;
  // t carries the opposite sign of the step, hence the subtractions. From z = 5 with dir.z = -1,
  // n.z = 1 and d = 0, t is -5 and p.z becomes 5 - 5 = 0.
  const float t = (n.x * p->x + n.y * p->y + n.z * p->z + d) / e;
  p->x -= t * dir.x;
  p->y -= t * dir.y;
  p->z -= t * dir.z;
  return 1;
}

int TR_raySphereIntersect(TR_point3f* p, TR_point3f dir, TR_point3f n, float d) {
  return TR_rayPlaneIntersect(p, dir, n, d);
}

// Evaluates the four rows along u, then runs the same cubic through their results along v, so u
// follows neighbours in P and v steps by four.
float TR_bicubic(float u, float v, float const P[16]) {
  float row[4];
  for (int r = 0; r < 4; ++r) row[r] = cubic(u, P[4 * r], P[4 * r + 1], P[4 * r + 2], P[4 * r + 3]);
  return cubic(v, row[0], row[1], row[2], row[3]);
}

// n must be unit length: k is a distance along n only then, and the point would otherwise miss the
// plane.
TR_point3f TR_projectOnPlane(TR_point3f p, TR_point3f q, TR_point3f n) {
  const float k = TR_pointPlaneDistance(p, q, n);
  return TR_point3f{p.x - k * n.x, p.y - k * n.y, p.z - k * n.z};
}

// The distance is signed, positive on the side n points to, and scaled by the length of n.
float TR_pointPlaneDistance(TR_point3f p, TR_point3f q, TR_point3f n) {
  return (p.x - q.x) * n.x + (p.y - q.y) * n.y + (p.z - q.z) * n.z;
}

int TR_pointInBox(TR_point3f p, TR_point3f min, TR_point3f max) {
  return (p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z) ? 1 : 0;
}

int TR_boxInBox(TR_point3f aMin, TR_point3f aMax, TR_point3f bMin, TR_point3f bMax) {
  for (int i = 0; i < 8; ++i) {
    const TR_point3f a{(i & 1) ? aMax.x : aMin.x, (i & 2) ? aMax.y : aMin.y, (i & 4) ? aMax.z : aMin.z};
    const TR_point3f b{(i & 1) ? bMax.x : bMin.x, (i & 2) ? bMax.y : bMin.y, (i & 4) ? bMax.z : bMin.z};
    if (TR_pointInBox(a, bMin, bMax) || TR_pointInBox(b, aMin, aMax)) return 1;
  }
  return 0;
}

int TR_triangleInBox(TR_point3f const tri[3], TR_point3f min, TR_point3f max) {
  for (int i = 0; i < 3; ++i)
    if (TR_pointInBox(tri[i], min, max)) return 1;
  return 0;
}

// Reads only x and y and returns the length itself, not its square: (3,4,12) gives 5.
float length2(TR_point3f v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// Nothing is clamped: mapping 0..10 to 0..1 sends 20 to 2. The floor on the divisor keeps an empty
// old range from dividing by zero.
float fitToRange(float oldMin, float oldMax, float newMin, float newMax, float value) {
  return newMin + (newMax - newMin) * (value - oldMin) / std::fmax(oldMax - oldMin, 0.0001f);
}

// ---- Coordinate spaces ----

TR_point3f TR_objectToWorld(TR_World* world, TR_Object* object, int m, TR_point3f p) {
  return TR_objectToWorld_ASI(attributeOf(world, object), m, p);
}

// The forms ending in _ASI take the attribute record directly, which saves the lookup when a
// caller already holds it. Here m selects the matrix sample.
TR_point3f TR_objectToWorld_ASI(TR_Attribute const* a, int m, TR_point3f p) {
  return a ? mulAffine(matrixOf(a->objectToWorld, m), p) : p;
}

TR_point3f TR_worldToObject(TR_World* world, TR_Object* object, int m, TR_point3f p) {
  return TR_worldToObject_ASI(attributeOf(world, object), m, p);
}

TR_point3f TR_worldToObject_ASI(TR_Attribute const* a, int m, TR_point3f p) {
  return a ? mulAffine(matrixOf(a->worldToObject, m), p) : p;
}

// For directions: translation is ignored and the result has length 1. Without an attribute the
// vector comes back exactly as given, not normalized.
TR_point3f TR_objectToWorldV(TR_World* world, TR_Object* object, int m, TR_point3f p) {
  TR_Attribute const* a = attributeOf(world, object);
  return a ? unitDirection(matrixOf(a->objectToWorld, m), p) : p;
}

TR_point3f TR_worldToObjectV(TR_World* world, TR_Object* object, int m, TR_point3f p) {
  return TR_worldToObjectV_ASI(attributeOf(world, object), m, p);
}

TR_point3f TR_worldToObjectV_ASI(TR_Attribute const* a, int m, TR_point3f p) {
  return a ? unitDirection(matrixOf(a->worldToObject, m), p) : p;
}

TR_point3f TR_worldToCamera(TR_World* world, int m, TR_point3f p) {
  if (!world || !world->camera) return p;
  return TR_inlineWorldToCamera(*world->camera, m, p);
}

TR_point3f TR_cameraToWorld(TR_World* world, int m, TR_point3f p) {
  if (!world || !world->camera) return p;
  return mulAffine(matrixOf(world->camera->cameraToWorld, m), p);
}

TR_point3f TR_objectToCamera(TR_World* world, TR_Object* object, int m, TR_point3f p) {
  return TR_worldToCamera(world, m, TR_objectToWorld(world, object, m, p));
}

TR_point3f TR_cameraToObject(TR_World* world, TR_Object* object, int m, TR_point3f p) {
  return TR_worldToObject(world, object, m, TR_cameraToWorld(world, m, p));
}

TR_point3f TR_render_screenToFrame(TR_World* world, TR_point3f p) {
  if (!world || !world->camera) return p;
  return TR_inlineScreenToFrame(*world->camera, p);
}

// Removes the raster offset before dividing by the scale and passes z through. With an offset of
// 100 and a scale of 50, frame x = 150 becomes screen x = 1.
TR_point3f TR_render_frameToScreen(TR_World* world, TR_point3f p) {
  if (!world || !world->camera) return p;
  const TR_Camera& c = *world->camera;
  return TR_point3f{(p.x - c.xOffset) / c.rasterScale, (p.y - c.yOffset) / c.rasterScale, p.z};
}

// Without a camera the world point is returned unchanged, so a caller cannot tell from the result
// that no projection took place.
TR_point3f TR_worldToScreen(TR_World* world, int m, TR_point3f p) {
  if (!world || !world->camera) return p;
  return TR_cameraToScreen(world, m, TR_worldToCamera(world, m, p));
}

TR_point3f TR_cameraToScreen(TR_World* world, int m, TR_point3f c) {
  if (!world || !world->camera) return c;
  return TR_inlineCameraToScreen(*world->camera, m, c);
}

TR_point3f TR_objectToScreen(TR_World* world, TR_Object* object, int m, TR_point3f p) {
  return TR_worldToScreen(world, m, TR_objectToWorld(world, object, m, p));
}

TR_point3f TR_objectToScreen_ASI(TR_World* world, TR_Attribute const* a, int m, TR_point3f p) {
  return TR_worldToScreen(world, m, a ? mulAffine(matrixOf(a->objectToWorld, m), p) : p);
}

TR_point3f TR_screenToWorld(TR_World* world, int m, TR_point3f p) {
  if (!world || !world->camera) return p;
  const TR_point3f s = TR_render_frameToScreen(world, p);
  TR_point3f c;
  if (world->camera->projection == 2) {
    c = mulAffine(matrixOf(world->camera->screenToCamera, m), TR_point3f{-s.x, s.y, p.z});
  } else {
    // h is the half-width of the view at depth 1, from a field of view in degrees. With fov 90, h
    // is 1, so screen (0.5, 0.25) at depth 10 becomes camera (5, -2.5, 10).
    const double h = std::tan(world->camera->fov * 0.5 * 0.017453292519943295);
    // At depth 0 the products would all be zero and every pixel would land on the camera's origin;
    // the small fixed factor keeps different pixels apart.
    if (p.z != 0.0f)
      c = TR_point3f{float(s.x * h * p.z), float(-s.y * h * p.z), p.z};
    else
      c = TR_point3f{float(s.x * h / 10000), float(-s.y * h / 10000), 0.0f};
  }
  return TR_cameraToWorld(world, m, c);
}

// m selects only the object's matrix; the camera side is taken at sample 0.
TR_point3f TR_screenToObject(TR_World* world, TR_Object* object, int m, TR_point3f p) {
  return TR_worldToObject(world, object, m, TR_screenToWorld(world, 0, p));
}

TR_point3f TR_screenToObject_ASI(TR_World* world, TR_Attribute const* a, int m, TR_point3f p) {
  return TR_worldToObject_ASI(a, m, TR_screenToWorld(world, 0, p));
}

// Codes other than 1, 2 and 3 are ignored without a message.
void TR_handleError(TR_World* world, int code) {
  switch (code) {
    case 1: TR_RiErrorPrint(world, 4, 2, "A file IO error has occured."); break;
    case 2: TR_RiErrorPrint(world, 1, 2, "Out of memory!"); break;
    case 3: TR_RiErrorPrint(world, 41, 2, "Bad parameter encountered."); break;
    default: break;
  }
}

// ---- TR_SysStr ----

TR_SysStr::TR_SysStr(char const* text) { Set(text); }

TR_SysStr::~TR_SysStr() { EmptyStr(); }

// Keeps its own copy of the text. Null and empty text both leave fText null, as does a failed
// strdup, so readers must expect null. The old copy is freed before the new text is read, so text
// must not point into it.
void TR_SysStr::Set(char const* text) {
  EmptyStr();
  if (!text || !*text) return;
  fText = strdup(text);
}

void TR_SysStr::EmptyStr() {
  free(fText);
  // Clearing the pointer lets Set and the destructor call this any number of times, since free
  // accepts null.
  fText = nullptr;
}
