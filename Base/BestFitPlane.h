#pragma once

// Plane fitted to weighted points by the eigenvectors of their covariance,
// and the symmetric 3x3 eigen solver behind it, in double and in single
// precision (same layout and algorithm).

template <typename Real>
class BEigenSolver3 {
 public:
  // Input matrix; after solving, the eigenvectors as columns.
  Real mElement[3][3];
  // After solving, the eigenvalues.
  Real mDiag[3];
  Real mSubd[3];
  // True while the accumulated transform is a rotation, not a reflection.
  bool mIsRotation;

  // Householder reduction of the symmetric matrix to tridiagonal form.
  void Tridiagonal3();
  // Tridiagonal QL with implicit shifts, at most 32 iterations per
  // eigenvalue; false when one did not converge.
  bool QLAlgorithm();
  // Eigenvalues into decreasing order, eigenvector columns following.
  void DecreasingSort();
  // Makes the eigenvector matrix a rotation.
  void GuaranteeRotation();
};

namespace DoublePrecision {
typedef BEigenSolver3<double> Eigen;
}
namespace SinglePrecision {
typedef BEigenSolver3<float> Eigen;
}

// Fits a plane to count points, point i being three values at byte offset
// i·pointStride from points and its weight the value at byte offset
// i·weightStride from weights (every weight 1 when weights is null). Writes
// (a, b, c, d), (a, b, c) a unit normal, the plane through the weighted
// centroid. Returns the solver's convergence result; false, with nothing
// written, when the weights sum to 0 (no points), as the centroid is then
// undefined.
bool getBestFitPlane(unsigned count, const double* points, unsigned pointStride,
                     const double* weights, unsigned weightStride, double* plane);
bool getBestFitPlane(unsigned count, const float* points, unsigned pointStride,
                     const float* weights, unsigned weightStride, float* plane);
