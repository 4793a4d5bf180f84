#include "CPB_Matrix3d.h"

#include <cmath>

void CPB_Matrix3d::Identity() {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = r == c ? 1.0f : 0.0f;
}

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
  CPB_Matrix3d out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) {
      float v = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c];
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
    const float* s = src + static_cast<size_t>(i) * srcStride;
    float* d = dst + static_cast<size_t>(i) * dstStride;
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
