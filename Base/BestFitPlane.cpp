#include "BestFitPlane.h"

#include <cmath>
#include <cstring>
#include <utility>

template <typename Real>
void BEigenSolver3<Real>::Tridiagonal3() {
  const Real a = mElement[0][0];
  Real b = mElement[0][1];
  Real c = mElement[0][2];
  const Real d = mElement[1][1];
  const Real e = mElement[1][2];
  const Real f = mElement[2][2];

  mDiag[0] = a;
  mSubd[2] = 0;
  if (c != 0) {
    // hypot: the squares of tiny entries would underflow to a zero length.
    const Real length = std::hypot(b, c);
    const Real inv = Real(1) / length;
    b *= inv;
    c *= inv;
    const Real q = Real(2) * b * e + c * (f - d);
    mDiag[1] = d + c * q;
    mDiag[2] = f - c * q;
    mSubd[0] = length;
    mSubd[1] = e - b * q;
    const Real r[3][3] = {{1, 0, 0}, {0, b, c}, {0, c, -b}};
    std::memcpy(mElement, r, sizeof r);
    mIsRotation = false;
  } else {
    mDiag[1] = d;
    mDiag[2] = f;
    mSubd[0] = b;
    mSubd[1] = e;
    const Real r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::memcpy(mElement, r, sizeof r);
    mIsRotation = true;
  }
}

template <typename Real>
bool BEigenSolver3<Real>::QLAlgorithm() {
  const int kMaxIterations = 32;
  for (int i0 = 0; i0 < 3; ++i0) {
    int iteration;
    for (iteration = 0; iteration < kMaxIterations; ++iteration) {
      int i2;
      for (i2 = i0; i2 <= 1; ++i2) {
        const Real sum = std::fabs(mDiag[i2]) + std::fabs(mDiag[i2 + 1]);
        if (std::fabs(mSubd[i2]) + sum == sum) break;
      }
      if (i2 == i0) break;

      Real g0 = (mDiag[i0 + 1] - mDiag[i0]) / (Real(2) * mSubd[i0]);
      Real g1 = std::sqrt(g0 * g0 + Real(1));
      if (g0 < 0)
        g0 = mDiag[i2] - mDiag[i0] + mSubd[i0] / (g0 - g1);
      else
        g0 = mDiag[i2] - mDiag[i0] + mSubd[i0] / (g0 + g1);

      Real sine = 1, cosine = 1, shift = 0;
      for (int i3 = i2 - 1; i3 >= i0; --i3) {
        const Real g2 = sine * mSubd[i3];
        const Real g3 = cosine * mSubd[i3];
        if (std::fabs(g2) >= std::fabs(g0)) {
          cosine = g0 / g2;
          g1 = std::sqrt(cosine * cosine + Real(1));
          mSubd[i3 + 1] = g2 * g1;
          sine = Real(1) / g1;
          cosine *= sine;
        } else {
          sine = g2 / g0;
          g1 = std::sqrt(sine * sine + Real(1));
          mSubd[i3 + 1] = g0 * g1;
          cosine = Real(1) / g1;
          sine *= cosine;
        }
        g0 = mDiag[i3 + 1] - shift;
        g1 = (mDiag[i3] - g0) * sine + Real(2) * g3 * cosine;
        shift = sine * g1;
        mDiag[i3 + 1] = g0 + shift;
        g0 = cosine * g1 - g3;
        for (int row = 0; row < 3; ++row) {
          const Real t = mElement[row][i3 + 1];
          mElement[row][i3 + 1] = sine * mElement[row][i3] + cosine * t;
          mElement[row][i3] = cosine * mElement[row][i3] - sine * t;
        }
      }
      mDiag[i0] -= shift;
      mSubd[i0] = g0;
      mSubd[i2] = 0;
    }
    if (iteration == kMaxIterations) return false;
  }
  return true;
}

template <typename Real>
void BEigenSolver3<Real>::DecreasingSort() {
  for (int i0 = 0; i0 <= 1; ++i0) {
    int best = i0;
    for (int i2 = i0 + 1; i2 < 3; ++i2)
      if (mDiag[i2] > mDiag[best]) best = i2;
    if (best != i0) {
      std::swap(mDiag[i0], mDiag[best]);
      for (int row = 0; row < 3; ++row) std::swap(mElement[row][i0], mElement[row][best]);
      mIsRotation = !mIsRotation;
    }
  }
}

template <typename Real>
void BEigenSolver3<Real>::GuaranteeRotation() {
  if (!mIsRotation)
    for (int row = 0; row < 3; ++row) mElement[row][0] = -mElement[row][0];
}

template class BEigenSolver3<double>;
template class BEigenSolver3<float>;

namespace {

// Reads a value at a byte offset; strides need not keep the alignment.
template <typename Real>
Real At(const Real* base, unsigned long offset) {
  Real v;
  std::memcpy(&v, reinterpret_cast<const char*>(base) + offset, sizeof v);
  return v;
}

template <typename Real>
bool BestFitPlane(unsigned count, const Real* points, unsigned pointStride, const Real* weights,
                  unsigned weightStride, Real* plane) {
  auto point = [&](unsigned i, int k) {
    return At(points, static_cast<unsigned long>(i) * pointStride + k * sizeof(Real));
  };
  auto weight = [&](unsigned i) {
    return weights ? At(weights, static_cast<unsigned long>(i) * weightStride) : Real(1);
  };

  Real total = 0, c[3] = {0, 0, 0};
  for (unsigned i = 0; i < count; ++i) {
    const Real w = weight(i);
    total += w;
    for (int k = 0; k < 3; ++k) c[k] += w * point(i, k);
  }
  if (total == 0) return false;
  for (Real& v : c) v /= total;

  // Each offset carries its weight, so the weight enters the sums squared.
  Real xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
  for (unsigned i = 0; i < count; ++i) {
    const Real w = weight(i);
    const Real dx = w * (point(i, 0) - c[0]);
    const Real dy = w * (point(i, 1) - c[1]);
    const Real dz = w * (point(i, 2) - c[2]);
    xx += dx * dx;
    xy += dx * dy;
    xz += dx * dz;
    yy += dy * dy;
    yz += dy * dz;
    zz += dz * dz;
  }

  BEigenSolver3<Real> solver;
  const Real m[3][3] = {{xx / total, xy / total, xz / total},
                        {xy / total, yy / total, yz / total},
                        {xz / total, yz / total, zz / total}};
  std::memcpy(solver.mElement, m, sizeof m);
  solver.Tridiagonal3();
  const bool converged = solver.QLAlgorithm();
  solver.DecreasingSort();
  solver.GuaranteeRotation();

  const Real a = solver.mElement[0][2], b = solver.mElement[1][2], n = solver.mElement[2][2];
  plane[0] = a;
  plane[1] = b;
  plane[2] = n;
  plane[3] = -(a * c[0] + b * c[1] + n * c[2]);
  return converged;
}

}  // namespace

bool getBestFitPlane(unsigned count, const double* points, unsigned pointStride,
                     const double* weights, unsigned weightStride, double* plane) {
  return BestFitPlane(count, points, pointStride, weights, weightStride, plane);
}

bool getBestFitPlane(unsigned count, const float* points, unsigned pointStride,
                     const float* weights, unsigned weightStride, float* plane) {
  return BestFitPlane(count, points, pointStride, weights, weightStride, plane);
}
