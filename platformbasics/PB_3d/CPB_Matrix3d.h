#pragma once

#include "CPB_Point3d.h"

// Affine transform of the pixel and platform layer: a 3 x 3 linear part L
// (rows 0 to 2) and a translation t (row 3), twelve floats. Points are row
// vectors: p' = p L + t. Every building operation multiplies on the right,
// so the new step acts after the transform already held (translation
// included). Construction leaves the elements unset.
class CPB_Matrix3d {
 public:
  CPB_Matrix3d() {}

  void Identity();
  void Scale(const CPB_Point3d& s);
  void Translate(const CPB_Point3d& d);
  // Rotations by `a` radians in the xy, xz and zy planes: (u, v) of each
  // row becomes (u cos a + v sin a, v cos a - u sin a).
  void RotateXY(float a);
  void RotateXZ(float a);
  void RotateZY(float a);

  // this = a b (a first, then b); a or b may be this matrix.
  void ConcatMatrices(const CPB_Matrix3d& a, const CPB_Matrix3d& b);
  // This first, then n.
  CPB_Matrix3d ConcatAfter(const CPB_Matrix3d& n) const;
  // n first, then this.
  CPB_Matrix3d ConcatBefore(const CPB_Matrix3d& n) const;

  void TransformPoint(CPB_Point3d& p, unsigned char withTranslation) const;
  // Strides count floats. A source stride of 2 reads (x, y) pairs taken at
  // z = 1 and writes z = 1.0 exactly; otherwise every vertex is three floats,
  // each read before it is written (dst may equal src at equal strides).
  void TransformVertices(float* dst, unsigned int dstStride, float* src, unsigned int srcStride, unsigned int count,
                         unsigned char withTranslation) const;

  float m[4][3];
};
