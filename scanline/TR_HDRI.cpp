// Nine spherical-harmonic irradiance coefficients per colour channel from
// an angular light-probe image (the irradiance environment map of
// Ramamoorthi and Hanrahan).

#include "TR_HDRI.h"

#include <cmath>

float TR_HDRI_sinc(float a) {
  if (std::fabs(a) < 1e-4f) return 1.0f;
  return std::sin(a) / a;
}

void TR_HDRI_updatecoeffs(float* rgb, float weight, float x, float y, float z, float (*coeffs)[3]) {
  for (int c = 0; c < 3; ++c) {
    // A texel of no number (or an infinite one, which the contrast curve
    // makes of a light colour past its range) lights nothing: added in, it
    // would turn every row of its channel, and so the light at every
    // normal, into no number.
    if (!std::isfinite(rgb[c])) continue;
    const float w = rgb[c] * weight;
    coeffs[0][c] += w * 0.282095f;
    coeffs[1][c] += w * 0.488603f * y;
    coeffs[2][c] += w * 0.488603f * z;
    coeffs[3][c] += w * 0.488603f * x;
    coeffs[4][c] += w * 1.092548f * x * y;
    coeffs[5][c] += w * 1.092548f * y * z;
    coeffs[6][c] += w * 0.315392f * (3.0f * z * z - 1.0f);
    coeffs[7][c] += w * 1.092548f * x * z;
    coeffs[8][c] += w * 0.546274f * (x * x - y * y);
  }
}

void TR_HDRI_prefilter(int n, float* image, float (*coeffs)[3]) {
  if (!coeffs) return;
  for (int i = 0; i < 9; ++i)
    for (int c = 0; c < 3; ++c) coeffs[i][c] = 0.0f;
  if (!image || n <= 0) return;
  const double h = n / 2.0;
  const double pi = 3.141592653538;
  const double step = 6.283185307076 / n;
  for (int j = 0; j < n; ++j) {
    for (int k = 0; k < n; ++k) {
      const double x = (k - h) / h, y = (h - j) / h;
      const double r = std::sqrt(x * x + y * y);
      if (r > 1.0) continue;
      const double phi = std::atan2(y, x);
      const double theta = pi * r;
      const double sinc = std::fabs(theta) < 1e-4 ? 1.0 : std::sin(theta) / theta;
      const double weight = step * step * sinc;
      float* pixel = image + (static_cast<size_t>(j) * n + k) * 3;
      TR_HDRI_updatecoeffs(pixel, static_cast<float>(weight), static_cast<float>(std::sin(theta) * std::cos(phi)),
                           static_cast<float>(std::sin(theta) * std::sin(phi)), static_cast<float>(std::cos(theta)),
                           coeffs);
    }
  }
}
