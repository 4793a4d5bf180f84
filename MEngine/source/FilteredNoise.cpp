#include "FilteredNoise.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

bool PowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// Truncation toward zero; values outside the int range (and NaN) give the
// smallest int instead of undefined behaviour.
int TruncToInt(double v) {
  if (!(v > static_cast<double>(INT_MIN) - 1.0 && v < static_cast<double>(INT_MAX) + 1.0)) return INT_MIN;
  return static_cast<int>(v);
}

// The weights of the a = -1 kernel at f, for the samples at -1, 0, 1 and 2.
void FastWeights(float f, float w[4]) {
  const auto inner = [](float t) { return t * t * t - 2.0f * t * t + 1.0f; };
  const auto outer = [](float t) { return -t * t * t + 5.0f * t * t - 8.0f * t + 4.0f; };
  w[0] = outer(1.0f + f);
  w[1] = inner(f);
  w[2] = inner(1.0f - f);
  w[3] = outer(2.0f - f);
}

// base + offset wrapped in two's complement. The lattice keeps only the low
// bits of an index, so a neighbour of a cell at the ends of the int range
// (the smallest int also stands for coordinates beyond it) is found by
// wrapping rather than by overflowing.
int Neighbour(int base, int offset) {
  return static_cast<int>(static_cast<unsigned>(base) + static_cast<unsigned>(offset));
}

}  // namespace

void MERecordingNoiseSink::UploadLuminance3D(int name, int width, int height, int depth,
                                             const unsigned char* bytes) {
  fName = name;
  fWidth = width;
  fHeight = height;
  fDepth = depth;
  ++fUploads;
  fBytes.assign(bytes, bytes + static_cast<size_t>(width) * height * depth);
}

int noiseFloor(float v) {
  const int t = TruncToInt(v);
  if (t == INT_MIN) return INT_MIN;
  return (v < 0.0f && static_cast<float>(t) != v) ? t - 1 : t;
}

float cubic(float t, float a) {
  const double x = t;
  const double A = a;
  if (x >= 0.0 && x < 1.0) return static_cast<float>(((A + 2.0) * x - (A + 3.0)) * x * x + 1.0);
  if (x >= 1.0 && x <= 2.0) return static_cast<float>(((A * x - 5.0 * A) * x + 8.0 * A) * x - 4.0 * A);
  return 0.0f;
}

float cubicFilter4f(float f, float p0, float p1, float p2, float p3) {
  const float a = -0.75f;
  return cubic(1.0f + f, a) * p0 + cubic(f, a) * p1 + cubic(1.0f - f, a) * p2 + cubic(2.0f - f, a) * p3;
}

float cubicFilter4fv(float f, float* p) { return cubicFilter4f(f, p[0], p[1], p[2], p[3]); }

float cubicFilterFast4fv(float f, float* p) {
  float w[4];
  FastWeights(f, w);
  return w[0] * p[0] + w[1] * p[1] + w[2] * p[2] + w[3] * p[3];
}

float tmpclamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

float distance(float x1, float y1, float z1, float x2, float y2, float z2) {
  const float dx = x2 - x1, dy = y2 - y1, dz = z2 - z1;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

FilteredNoise::FilteredNoise(int x, int y, int z) {
  if (!PowerOfTwo(x) || !PowerOfTwo(y) || !PowerOfTwo(z)) return;
  const long long n = static_cast<long long>(x) * y * z;
  if (n > (1LL << 28)) return;  // far beyond any preview volume; refuse rather than exhaust memory
  try {
    fValues.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return;
  }
  fSizeX = x;
  fSizeY = y;
  fSizeZ = z;
  // rand() reaches 2^31 - 1, whose value rounds to 1.0 in single precision;
  // the lattice promises values below 1.
  const float below1 = std::nextafter(1.0f, 0.0f);
  for (float& v : fValues) {
    const float r = static_cast<float>(static_cast<double>(std::rand()) * 2.0 / 2147483648.0 - 1.0);
    v = r < 1.0f ? r : below1;
  }
}

int FilteredNoise::Index3(int i, int j, int k) const {
  const unsigned ui = static_cast<unsigned>(i) & static_cast<unsigned>(fSizeX - 1);
  const unsigned uj = static_cast<unsigned>(j) & static_cast<unsigned>(fSizeY - 1);
  const unsigned uk = static_cast<unsigned>(k) & static_cast<unsigned>(fSizeZ - 1);
  return static_cast<int>(ui + static_cast<unsigned>(fSizeX) * (uj + static_cast<unsigned>(fSizeY) * uk));
}

float FilteredNoise::noise2D(int i, int j) const {
  if (!Valid()) return 0.0f;
  return fValues[static_cast<size_t>(Index3(i, j, 0))];
}

float FilteredNoise::noise3D(int i, int j, int k) const {
  if (!Valid()) return 0.0f;
  return fValues[static_cast<size_t>(Index3(i, j, k))];
}

float FilteredNoise::bicubicNoise2D(float u, float v) const {
  if (!Valid()) return 0.0f;
  const int iu = noiseFloor(u), iv = noiseFloor(v);
  const float fu = u - static_cast<float>(iu), fv = v - static_cast<float>(iv);
  float rows[4];
  for (int r = 0; r < 4; ++r) {
    const int row = Neighbour(iv, r - 1);
    rows[r] = cubicFilter4f(fu, noise2D(Neighbour(iu, -1), row), noise2D(iu, row),
                            noise2D(Neighbour(iu, 1), row), noise2D(Neighbour(iu, 2), row));
  }
  return tmpclamp(cubicFilter4fv(fv, rows), -1.0f, 1.0f);
}

float FilteredNoise::bicubicNoise3D(float u, float v, float w) const {
  if (!Valid()) return 0.0f;
  const int iu = noiseFloor(u), iv = noiseFloor(v), iw = noiseFloor(w);
  float wu[4], wv[4], ww[4];
  FastWeights(u - static_cast<float>(iu), wu);
  FastWeights(v - static_cast<float>(iv), wv);
  FastWeights(w - static_cast<float>(iw), ww);
  float sum = 0.0f;
  for (int s = 0; s < 4; ++s) {
    float slice = 0.0f;
    for (int r = 0; r < 4; ++r) {
      float row = 0.0f;
      for (int c = 0; c < 4; ++c)
        row += wu[c] * noise3D(Neighbour(iu, c - 1), Neighbour(iv, r - 1), Neighbour(iw, s - 1));
      slice += wv[r] * row;
    }
    sum += ww[s] * slice;
  }
  // A coordinate that is not a number, infinite or far past the int range
  // leaves a fraction the kernel's weights cannot take (they overflow or are
  // not numbers), and the sum is no number: such a point gets 0, the value
  // the 2D noise gives it, not a value outside [-1, 1].
  if (std::isnan(sum)) return 0.0f;
  return tmpclamp(sum, -1.0f, 1.0f);
}

int FilteredNoise::createNoiseTexture3D(int width, int height, int depth, float scale,
                                        float amplitude, NoiseMode mode) {
  std::srand(250673);
  if (mode < kNoiseSigned || mode > kNoiseRadial) {
    std::fputs("Noise mode not supported\n", stderr);
    return 0;
  }
  if (!Valid() || width <= 0 || height <= 0 || depth <= 0) return 0;
  const long long count = static_cast<long long>(width) * height * depth;
  if (count > (1LL << 30)) return 0;
  std::vector<unsigned char> bytes;
  try {
    bytes.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  size_t at = 0;
  for (int s = 0; s < depth; ++s) {
    const float z = static_cast<float>(s) / scale - 0.5f;
    for (int r = 0; r < height; ++r) {
      const float y = static_cast<float>(r) / scale - 0.5f;
      for (int t = 0; t < width; ++t) {
        const float x = static_cast<float>(t) / scale - 0.5f;
        float value = 0.0f;
        switch (mode) {
          case kNoiseSigned:
            value = (bicubicNoise3D(x, y, z) + 1.0f) * 0.5f;
            break;
          case kNoiseAbsolute:
            value = std::fabs(bicubicNoise3D(x, y, z));
            break;
          case kNoiseRidged:
            value = 1.0f - 2.0f * std::fabs(bicubicNoise3D(x, y, z));
            break;
          case kNoiseLattice:
            value = (noise3D(TruncToInt(x), TruncToInt(y), TruncToInt(z)) + 1.0f) * 0.5f;
            break;
          case kNoiseRadial: {
            const float gx = x / static_cast<float>(width) - 0.5f;
            const float gy = y / static_cast<float>(height) - 0.5f;
            value = 2.0f * std::sqrt(gx * gx + 2.0f * gy * gy);
            break;
          }
        }
        // An amplitude above 1 would push the byte past 255: hold it there.
        const float level = tmpclamp(tmpclamp(value, 0.0f, 1.0f) * amplitude * 255.0f, 0.0f, 255.0f);
        bytes[at++] = static_cast<unsigned char>(level);
      }
    }
  }
  fTextureName = kNoiseTextureName;
  if (fSink) fSink->UploadLuminance3D(fTextureName, width, height, depth, bytes.data());
  return fTextureName;
}
