#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CPB_ScannerGouraud.h"

namespace {

// A destination of its own (16 or 32 bits, rows packed), every pixel set to
// a marker that no shaded pixel takes, so untouched pixels show.
struct Target {
  Target(int w, int h, int bits) : width(w), height(h), depth(bits), mem(static_cast<size_t>(w * h * bits / 8)) {
    for (size_t i = 0; i < mem.size(); i += static_cast<size_t>(bits / 8)) {
      const uint32_t marker = bits == 32 ? 0xee000000u : 0x8000u;
      std::memcpy(&mem[i], &marker, static_cast<size_t>(bits / 8));
    }
    bucket.mValid = 1;
    bucket.mPixelBits = bits;
    bucket.mRow0 = bucket.mBaseAddr = mem.data();
    bucket.mWidth = w;
    bucket.mHeight = h;
    bucket.mRowBytes = bucket.mRowStep = w * bits / 8;
  }
  uint32_t At(int x, int y) const {
    uint32_t v = 0;
    std::memcpy(&v, &mem[static_cast<size_t>((y * width + x) * depth / 8)], static_cast<size_t>(depth / 8));
    return v;
  }
  int width, height, depth;
  std::vector<uint8_t> mem;
  CPB_PixelBucket bucket{};
};

struct Triangle {
  CPB_Point3d p[3], c[3];
  // Barycentric weights of the point (x, y).
  bool Weights(double x, double y, double l[3]) const {
    const double det = (double(p[1].x) - p[0].x) * (double(p[2].y) - p[0].y) -
                       (double(p[2].x) - p[0].x) * (double(p[1].y) - p[0].y);
    l[1] = ((x - p[0].x) * (double(p[2].y) - p[0].y) - (double(p[2].x) - p[0].x) * (y - p[0].y)) / det;
    l[2] = ((double(p[1].x) - p[0].x) * (y - p[0].y) - (x - p[0].x) * (double(p[1].y) - p[0].y)) / det;
    l[0] = 1 - l[1] - l[2];
    return true;
  }
  double Channel(const double l[3], int k) const {
    const float* v[3] = {&c[0].x, &c[1].x, &c[2].x};
    return l[0] * v[0][k] + l[1] * v[1][k] + l[2] * v[2][k];
  }
};

// Two shaded triangles, each with colours of its own, drawn through a clip
// rectangle that cuts both: every pixel whose centre lies well inside a
// triangle and the clip takes the colour interpolated at its centre (8 bits
// per channel, or 5 bits with the ordered dither adding under one step);
// pixels outside both, or outside the clip, keep what they held.
TEST(CPB_ScannerGouraudPictures, ColoursAreThoseAtThePixelCentres) {
  const Triangle tris[2] = {
      {{{-6.25f, 3.5f, 1}, {41.75f, 11.25f, 1}, {9.5f, 36.75f, 1}}, {{0.9f, 0.1f, 0.2f}, {0.1f, 0.8f, 0.3f}, {0.2f, 0.3f, 0.95f}}},
      {{{44.5f, 2.5f, 1}, {60.25f, 30.5f, 1}, {30.75f, 44.0f, 1}}, {{0.05f, 0.6f, 0.7f}, {0.75f, 0.7f, 0.05f}, {0.5f, 0.05f, 0.4f}}},
  };
  const CPB_Rect clip{3, 5, 56, 40};
  for (const int bits : {32, 16}) {
    SCOPED_TRACE(bits);
    Target t(64, 48, bits);
    CPB_ScannerGouraud s;
    s.SetBucket(&t.bucket);
    s.SetClipRect(clip);
    s.mMode = 2;
    s.mAlpha = 256;
    s.UpdateScanner();
    for (const Triangle& tri : tris) {
      CPB_Point3d p[3] = {tri.p[0], tri.p[1], tri.p[2]}, c[3] = {tri.c[0], tri.c[1], tri.c[2]};
      const unsigned idx[3] = {0, 1, 2};
      s.ScanPlane(p, c, idx, nullptr, 3);
    }
    int inside = 0, wrongColour = 0, missing = 0, stray = 0;
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < t.width; ++x) {
        const uint32_t v = t.At(x, y);
        const bool drawn = bits == 32 ? (v >> 24) != 0xee : (v & 0x8000u) == 0;
        const bool inClip = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
        const Triangle* in = nullptr;
        bool nearEdge = false;
        for (const Triangle& tri : tris) {
          double l[3];
          tri.Weights(x + 0.5, y + 0.5, l);
          const double m = std::min(l[0], std::min(l[1], l[2]));
          if (m > 0.03) in = &tri;
          if (std::fabs(m) <= 0.03) nearEdge = true;
        }
        if (nearEdge && !in) continue;  // centres close to an edge may go either way
        if (!inClip || !in) {
          stray += drawn;
          continue;
        }
        ++inside;
        if (!drawn) {
          ++missing;
          continue;
        }
        double l[3];
        in->Weights(x + 0.5, y + 0.5, l);
        for (int k = 0; k < 3; ++k) {
          const double want = in->Channel(l, k);
          const bool ok = bits == 32 ? std::fabs(double((v >> (16 - 8 * k)) & 255) - want * 256) <= 1.5
                                     : std::fabs(double((v >> (10 - 5 * k)) & 31) - want * 32) <= 1.2;
          wrongColour += !ok;
        }
      }
    EXPECT_GT(inside, 900);
    EXPECT_EQ(0, missing);
    EXPECT_EQ(0, stray);
    EXPECT_EQ(0, wrongColour);
  }
}

}  // namespace
