#pragma once

#include "CPB_Point3d.h"

// Box by its minimum corner (left, top, zMin) and maximum corner.
struct CPB_Rect3d {
  float left;
  float top;
  float zMin;
  float right;
  float bottom;
  float zMax;
};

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

  // Determinant of the linear part.
  float Determinant() const;
  // Determinant of the rows (a, b, c), (d, e, f), (g, h, i).
  static float Det3x3(float a, float b, float c, float d, float e, float f, float g, float h, float i);
  // Cofactor of every element of the linear part in its own place; no
  // translation.
  CPB_Matrix3d Cofactors() const;
  // Adjugate of the 4 x 4 form: transposed cofactors, translation -t adj(L).
  CPB_Matrix3d Adjoint() const;
  // Adjugate over the determinant; a singular matrix gives all zeros (no
  // tolerance: nearly singular matrices are inverted as they are).
  void Invert();
  CPB_Matrix3d Inverse() const;

  void TransformPoint(CPB_Point3d& p, unsigned char withTranslation) const;
  // With the transpose of the linear part, no translation: for a rotation,
  // the inverse rotation.
  void TransformDirection(CPB_Point3d& p) const;
  // The bounding box of the transformed corners (translation always added);
  // `flat`: only the four corners in the zMin plane.
  void TransformRect(CPB_Rect3d& r, unsigned char flat) const;
  // Strides count floats. A source stride of 2 reads (x, y) pairs taken at
  // z = 1 and writes z = 1.0 exactly; otherwise every vertex is three floats,
  // each read before it is written (dst may equal src at equal strides).
  void TransformVertices(float* dst, unsigned int dstStride, float* src, unsigned int srcStride, unsigned int count,
                         unsigned char withTranslation) const;

  float m[4][3];
};

// A transform split into scale, shear (row 1 onto row 0, row 2 onto row 1,
// row 2 onto row 0), rotation angles in radians and translation.
class CPB_Decomp3d {
 public:
  void Identity();
  // The matrix of this record; null does nothing.
  void Compose(CPB_Matrix3d* out) const;
  // Splits `in` (null: the identity record). `canonical` keeps |rotate.z| at
  // most pi/2 and wraps the other two angles into (-pi, pi].
  void Decompose(const CPB_Matrix3d* in, unsigned char canonical);

  CPB_Point3d scale;
  CPB_Point3d shear;  // x: xy, y: yz, z: xz
  CPB_Point3d rotate;
  CPB_Point3d translate;
};
