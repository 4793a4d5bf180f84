/*
 * Builds, combines, inverts and applies affine transforms on row vectors, and splits them into
 * scale, shear, rotation and translation and back. The in-place builders change columns across all
 * four rows, so they take effect in the order they are called, and they need elements that were
 * set beforehand. ConcatMatrices is the general product behind both Concat variants. Inversion
 * goes from cofactors through the adjugate to a division by the determinant. Decompose and Compose
 * share one convention for shear and angle order, so a change to either must be matched in the
 * other.
 */
#include "CPB_Matrix3d.h"

#include <algorithm>
#include <cmath>

void CPB_Matrix3d::Identity() {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = r == c ? 1.0f : 0.0f;
}

// Row 3 is scaled as well, so a translation already held moves with it: (10, 0, 0) scaled by 2
// becomes (20, 0, 0).
void CPB_Matrix3d::Scale(const CPB_Point3d& s) {
  for (int r = 0; r < 4; ++r) {
    m[r][0] *= s.x;
    m[r][1] *= s.y;
    m[r][2] *= s.z;
  }
}

void CPB_Matrix3d::Translate(const CPB_Point3d& d) {
  m[3][0] += d.x;
  m[3][1] += d.y;
  m[3][2] += d.z;
}

namespace {

void RotateColumns(float (&m)[4][3], int a, int b, float angle) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  for (int r = 0; r < 4; ++r) {
    // Both old values are needed for both results, so they are read before either column is
    // written.
    const float u = m[r][a];
    const float v = m[r][b];
    m[r][a] = u * c + v * s;
    m[r][b] = v * c - u * s;
  }
}

}  // namespace

void CPB_Matrix3d::RotateXY(float a) { RotateColumns(m, 0, 1, a); }
void CPB_Matrix3d::RotateXZ(float a) { RotateColumns(m, 0, 2, a); }
void CPB_Matrix3d::RotateZY(float a) { RotateColumns(m, 1, 2, a); }

void CPB_Matrix3d::ConcatMatrices(const CPB_Matrix3d& a, const CPB_Matrix3d& b) {
  // The product is gathered in a local because a or b may be this matrix, whose elements are still
  // being read.
  CPB_Matrix3d out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) {
      float v = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c];
      // The implied fourth column is 0, 0, 0, 1, so only row 3 picks up b's translation.
      if (r == 3) v += b.m[3][c];
      out.m[r][c] = v;
    }
  *this = out;
}

CPB_Matrix3d CPB_Matrix3d::ConcatAfter(const CPB_Matrix3d& n) const {
  CPB_Matrix3d out;
  out.ConcatMatrices(*this, n);
  return out;
}

CPB_Matrix3d CPB_Matrix3d::ConcatBefore(const CPB_Matrix3d& n) const {
  CPB_Matrix3d out;
  out.ConcatMatrices(n, *this);
  return out;
}

void CPB_Matrix3d::TransformPoint(CPB_Point3d& p, unsigned char withTranslation) const {
  const float x = p.x, y = p.y, z = p.z;
  p.x = x * m[0][0] + y * m[1][0] + z * m[2][0];
  p.y = x * m[0][1] + y * m[1][1] + z * m[2][1];
  p.z = x * m[0][2] + y * m[1][2] + z * m[2][2];
  if (withTranslation) {
    p.x += m[3][0];
    p.y += m[3][1];
    p.z += m[3][2];
  }
}

void CPB_Matrix3d::TransformVertices(float* dst, unsigned int dstStride, float* src, unsigned int srcStride,
                                     unsigned int count, unsigned char withTranslation) const {
  if (!dst || !src) return;
  const float t0 = withTranslation ? m[3][0] : 0.0f;
  const float t1 = withTranslation ? m[3][1] : 0.0f;
  const float t2 = withTranslation ? m[3][2] : 0.0f;
  for (unsigned int i = 0; i < count; ++i) {
    // The index is widened before the multiplication, so a large count times stride does not wrap
    // at 32 bits where size_t is wider.
    const float* s = src + static_cast<size_t>(i) * srcStride;
    float* d = dst + static_cast<size_t>(i) * dstStride;
    // With z taken as 1, row 2 is added whole, even without translation. Three floats are written
    // per pair read, so working in place would overwrite the next pair before it is read.
    if (srcStride == 2) {
      const float x = s[0], y = s[1];
      d[0] = x * m[0][0] + y * m[1][0] + m[2][0] + t0;
      d[1] = x * m[0][1] + y * m[1][1] + m[2][1] + t1;
      d[2] = 1.0f;
    } else {
      const float x = s[0], y = s[1], z = s[2];
      d[0] = x * m[0][0] + y * m[1][0] + z * m[2][0] + t0;
      d[1] = x * m[0][1] + y * m[1][1] + z * m[2][1] + t1;
      d[2] = x * m[0][2] + y * m[1][2] + z * m[2][2] + t2;
    }
  }
}

float CPB_Matrix3d::Det3x3(float a, float b, float c, float d, float e, float f, float g, float h, float i) {
  return a * e * i + b * f * g + c * d * h - c * e * g - b * d * i - a * f * h;
}

float CPB_Matrix3d::Determinant() const {
  return Det3x3(m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]);
}

CPB_Matrix3d CPB_Matrix3d::Cofactors() const {
  CPB_Matrix3d out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Picks the two other rows, and below the two other columns, in ascending order: 1 and 2 for
      // 0, 0 and 2 for 1, 0 and 1 for 2. The minors are therefore unsigned, and the parity of r +
      // c supplies the sign.
      const int r0 = r == 0 ? 1 : 0, r1 = r == 2 ? 1 : 2;
      const int c0 = c == 0 ? 1 : 0, c1 = c == 2 ? 1 : 2;
      const float minor = m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0];
      out.m[r][c] = (r + c) & 1 ? -minor : minor;
    }
  out.m[3][0] = out.m[3][1] = out.m[3][2] = 0.0f;
  return out;
}

CPB_Matrix3d CPB_Matrix3d::Adjoint() const {
  const CPB_Matrix3d cof = Cofactors();
  CPB_Matrix3d out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out.m[r][c] = cof.m[c][r];
  // Uses the linear part just written, so it must come second. For a scale of 2 with translation
  // (4, 0, 0) the adjugate has 16 / 4 = 4 on its diagonal and -16 here; dividing by the
  // determinant 8 gives 0.5 and -2, which takes 6 back to 1.
  for (int c = 0; c < 3; ++c)
    out.m[3][c] = -(m[3][0] * out.m[0][c] + m[3][1] * out.m[1][c] + m[3][2] * out.m[2][c]);
  return out;
}

void CPB_Matrix3d::Invert() { *this = Inverse(); }

CPB_Matrix3d CPB_Matrix3d::Inverse() const {
  const float det = Determinant();
  // A zero factor clears every element, translation included, so the result sends finite points to
  // the origin. Callers that must tell this case apart have to test Determinant themselves.
  const float inv = det == 0.0f ? 0.0f : 1.0f / det;
  CPB_Matrix3d out = Adjoint();
  for (auto& row : out.m)
    for (float& v : row) v *= inv;
  return out;
}

// Each result is the dot product of p with one row. It undoes a rotation but not a scale: a factor
// of 2 doubles p again.
void CPB_Matrix3d::TransformDirection(CPB_Point3d& p) const {
  const float x = p.x, y = p.y, z = p.z;
  p.x = m[0][0] * x + m[0][1] * y + m[0][2] * z;
  p.y = m[1][0] * x + m[1][1] * y + m[1][2] * z;
  p.z = m[2][0] * x + m[2][1] * y + m[2][2] * z;
}

void CPB_Matrix3d::TransformRect(CPB_Rect3d& r, unsigned char flat) const {
  const float xs[2] = {r.left, r.right}, ys[2] = {r.top, r.bottom}, zs[2] = {r.zMin, r.zMax};
  CPB_Rect3d out{0, 0, 0, 0, 0, 0};
  const int planes = flat ? 1 : 2;
  bool first = true;
  for (int k = 0; k < planes; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        CPB_Point3d p{xs[i], ys[j], zs[k]};
        TransformPoint(p, 1);
        // The first corner seeds the box; starting from the zero box would stretch the result to
        // include the origin. Minimum and maximum are then needed because a rotation can swap
        // sides: a half turn in xy takes left 1, right 2 to -2, -1.
        if (first) {
          out = CPB_Rect3d{p.x, p.y, p.z, p.x, p.y, p.z};
          first = false;
          continue;
        }
        out.left = std::min(out.left, p.x);
        out.top = std::min(out.top, p.y);
        out.zMin = std::min(out.zMin, p.z);
        out.right = std::max(out.right, p.x);
        out.bottom = std::max(out.bottom, p.y);
        out.zMax = std::max(out.zMax, p.z);
      }
  r = out;
}

// ---- decomposition ----

void CPB_Decomp3d::Identity() {
  scale = CPB_Point3d{1.0f, 1.0f, 1.0f};
  shear = rotate = translate = CPB_Point3d{0.0f, 0.0f, 0.0f};
}

// The rows r0, r1, r2 hold the rotation about x, then y, then z. Against the matrix builders,
// rotate.y has the sign of RotateXZ, while rotate.x and rotate.z run opposite to RotateZY and
// RotateXY.
void CPB_Decomp3d::Compose(CPB_Matrix3d* out) const {
  if (!out) return;
  const double cX = std::cos(rotate.x), sX = std::sin(rotate.x);
  const double cY = std::cos(rotate.y), sY = std::sin(rotate.y);
  const double cZ = std::cos(rotate.z), sZ = std::sin(rotate.z);
  const double r0[3] = {cY * cZ, cY * sZ, -sY};
  const double r1[3] = {sX * sY * cZ - cX * sZ, sX * sY * sZ + cX * cZ, sX * cY};
  const double r2[3] = {cX * sY * cZ + sX * sZ, cX * sY * sZ - sX * cZ, cX * cY};
  for (int c = 0; c < 3; ++c) {
    out->m[0][c] = static_cast<float>(scale.x * r0[c]);
    // Shear is added to the unit rows before scaling, so it is measured relative to the row's own
    // scale.
    out->m[1][c] = static_cast<float>(scale.y * (r1[c] + shear.x * r0[c]));
    out->m[2][c] = static_cast<float>(scale.z * (r2[c] + shear.y * r1[c] + shear.z * r0[c]));
  }
  out->m[3][0] = translate.x;
  out->m[3][1] = translate.y;
  out->m[3][2] = translate.z;
}

namespace {

double Dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Values too small to change 1.0 become +0.0. This also removes a negative zero, which would turn
// atan2(0, -1) from pi into -pi.
double Snap(double v) { return v + 1.0 == 1.0 ? 0.0 : v; }

}  // namespace

void CPB_Decomp3d::Decompose(const CPB_Matrix3d* in, unsigned char canonical) {
  Identity();
  if (!in) return;
  double a[3], b[3], c[3];
  for (int k = 0; k < 3; ++k) {
    a[k] = in->m[0][k];
    b[k] = in->m[1][k];
    c[k] = in->m[2][k];
  }
  // Orthogonalises the rows in turn, so they must be linearly independent: each length is a
  // divisor. Rows (2,0,0), (1,3,0), (0,0,1) give scales 2, 3, 1 and an xy shear of 1/3, which
  // Compose turns back into 3 * (1/3, 1, 0).
  double sx = std::sqrt(Dot(a, a));
  for (double& v : a) v /= sx;
  double sxy = Dot(a, b);
  for (int k = 0; k < 3; ++k) b[k] -= sxy * a[k];
  double sy = std::sqrt(Dot(b, b));
  for (double& v : b) v /= sy;
  sxy /= sy;
  double sxz = Dot(a, c);
  for (int k = 0; k < 3; ++k) c[k] -= sxz * a[k];
  double syz = Dot(b, c);
  for (int k = 0; k < 3; ++k) c[k] -= syz * b[k];
  double sz = std::sqrt(Dot(c, c));
  for (double& v : c) v /= sz;
  sxz /= sz;
  syz /= sz;
  const double cross[3] = {b[1] * c[2] - b[2] * c[1], b[2] * c[0] - b[0] * c[2], b[0] * c[1] - b[1] * c[0]};
  // A negative triple product means a mirrored basis, which no rotation angles can express.
  // Negating all axes and scales leaves each scaled row and the shears unchanged; a mirror in x
  // alone becomes scale (-1, -1, -1) with a half turn about x.
  if (Dot(a, cross) < 0.0) {
    sx = -sx;
    sy = -sy;
    sz = -sz;
    for (int k = 0; k < 3; ++k) {
      a[k] = -a[k];
      b[k] = -b[k];
      c[k] = -c[k];
    }
  }
  const double kPi = 3.1415927410125732, kHalfPi = 1.5707963705062866, kTwoPi = 6.2831854820251465;
  double rx, ry = std::asin(-a[2]), rz;
  // When cos(ry) vanishes, the elements used for rx and rz vanish with it, and x and z turn about
  // the same line. The other branches therefore set rz to a constant.
  if (static_cast<float>(std::cos(ry)) + 1.0f != 1.0f) {
    rx = std::atan2(Snap(b[2]), Snap(c[2]));
    rz = std::atan2(Snap(a[1]), Snap(a[0]));
  } else if (a[0] + 1.0 != 1.0) {
    rx = std::atan2(Snap(b[0]), Snap(b[1]));
    rz = 0.0;
  } else if (std::fabs(a[0]) != std::fabs(a[1])) {
    rx = kPi - std::atan2(Snap(b[0]), Snap(b[1]));
    rz = -kPi;
  } else {
    rz = 0.0;
    rx = Snap(b[0]) != 0.0 || Snap(b[1]) == 0.0 ? kPi - std::atan2(Snap(b[0]), Snap(b[1])) : 0.0;
  }
  // Shifting rx and rz by half a turn and reflecting ry describes the same rotation. Angles (0.5,
  // 0.1, 3) become about (-2.64, -3.24, -0.14), and the wrap below takes ry to 3.04.
  if (canonical) {
    if (rz > kHalfPi) {
      rx -= kPi;
      ry = -kPi - ry;
      rz -= kPi;
    } else if (rz < -kHalfPi) {
      rx += kPi;
      ry = kPi - ry;
      rz += kPi;
    }
    if (rx > kPi)
      rx -= kTwoPi;
    else if (rx < -kPi)
      rx += kTwoPi;
    // asin keeps ry within a quarter turn of zero, so after the shift a single full turn is
    // enough.
    if (ry > kPi)
      ry -= kTwoPi;
    else if (ry < -kPi)
      ry += kTwoPi;
  }
  scale = CPB_Point3d{static_cast<float>(sx), static_cast<float>(sy), static_cast<float>(sz)};
  // The order is xy, yz, xz, as Compose applies y to r1 and z to r0.
  shear = CPB_Point3d{static_cast<float>(sxy), static_cast<float>(syz), static_cast<float>(sxz)};
  rotate = CPB_Point3d{static_cast<float>(rx), static_cast<float>(ry), static_cast<float>(rz)};
  translate = CPB_Point3d{in->m[3][0], in->m[3][1], in->m[3][2]};
}
