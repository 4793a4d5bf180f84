/*
 * Corrects contrast, saturation, brightness, hue, levels and tint of an image in raw memory, using
 * fixed-point integer arithmetic. Each correction turns its float arguments into integer factors,
 * weights or tables once, then hands a small per-pixel function to ForEach, which walks source and
 * destination rows together. Contrast and level stretching first measure the source in a pass of
 * their own. Corrections read mSrc and write mDst, so with separate buffers a second correction
 * replaces the result of the first unless CopyToSource runs in between.
 */
#include "CPB_ImageEnhance.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "CPB_PlaneGradients.h"

namespace {

int Byte(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v); }

// The weights sum to 256, so three equal channels give back their own value.
int Grey(int c0, int c1, int c2) { return (151 * c0 + 28 * c1 + 77 * c2) >> 8; }

// A fixed-point factor: factors beyond the int range take its nearest end,
// so a huge brightness still whitens and a huge contrast still stretches;
// one that is not a number takes the operation's neutral factor.
int64_t Factor(float v, int64_t neutral) {
  if (v != v) return neutral;
  // The bounds are tested before the cast because converting a float too large for the integer
  // type is undefined. 2147483648 is a power of two and therefore exact as a float.
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int64_t>(v);
}

// Weights (X, Y, Z) of a hue rotation; they sum to 256.
void HueWeights(float hue, int64_t w[3]) {
  // Whole turns drop out before the step count is made an int, so a hue of
  // any size turns by its fraction; a hue that is not a number turns by 0.
  const double steps = std::fmod(std::trunc(static_cast<double>(hue * 768.0f)), 768.0);
  int r = steps == steps ? static_cast<int>(steps) : 0;
  if (r < 0) r += 768;
  const int n = r >> 8, s = r & 255;
  const int M = s > 256 - s ? s : 256 - s;
  // For hue 0.25 there are 192 steps: n is 0, s and M are 192, so Q is 128, P is 256 and R is
  // -128. R is never positive; it offsets what Q and P have beyond 256.
  const int Q = 512 - s - M, P = 256 - M + s, R = 256 - Q - P;
  const int table[3][3] = {{Q, P, R}, {R, Q, P}, {P, R, Q}};
  for (int i = 0; i < 3; ++i) w[i] = table[n][i];
}

}  // namespace

int clamp(int value, int low, int high) {
  const int v = value > low ? value : low;
  return v < high ? v : high;
}

CPB_ImageEnhance::CPB_ImageEnhance(unsigned char* src, int srcRowBytes, unsigned char* dst, int dstRowBytes,
                                   unsigned width, unsigned height, unsigned depth)
    : mValid(0), mSrc(nullptr), mDst(nullptr), mSrcRowBytes(0), mDstRowBytes(0), mWidth(0), mHeight(0),
      mBitsPerPixel(0) {
  // A negative row pitch is accepted, for rows stored bottom-up; only zero is refused.
  if (dstRowBytes && dst && src && srcRowBytes && width && height && (depth == 32 || depth == 24)) {
    mSrc = src;
    mDst = dst;
    mSrcRowBytes = srcRowBytes;
    mDstRowBytes = dstRowBytes;
    mWidth = width;
    mHeight = height;
    mBitsPerPixel = depth;
    mValid = 1;
  }
}

// f must set all three outputs within 0..255, because the casts below keep just the low byte.
template <class F>
void CPB_ImageEnhance::ForEach(F f) {
  if (!mValid) return;
  const size_t bpp = mBitsPerPixel / 8;
  for (uint32_t y = 0; y < mHeight; ++y) {
    // The row offset is computed in pointer width, so it may be negative or exceed the int range.
    const unsigned char* s = mSrc + static_cast<intptr_t>(y) * mSrcRowBytes;
    unsigned char* d = mDst + static_cast<intptr_t>(y) * mDstRowBytes;
    for (uint32_t x = 0; x < mWidth; ++x, s += bpp, d += bpp) {
      const int c[3] = {s[0], s[1], s[2]};
      const int a = bpp == 4 ? s[3] : 0;
      int out[3];
      f(c, out);
      d[0] = static_cast<unsigned char>(out[0]);
      d[1] = static_cast<unsigned char>(out[1]);
      d[2] = static_cast<unsigned char>(out[2]);
      if (bpp == 4) d[3] = static_cast<unsigned char>(a);
    }
  }
}

// Channel means over the whole source, divided by the pixel count.
void CPB_ImageEnhance::Means(int m[3]) {
  // Sums of 32 bits could overflow after about 16.8 million bright pixels.
  uint64_t sum[3] = {0, 0, 0};
  const size_t bpp = mBitsPerPixel / 8;
  for (uint32_t y = 0; y < mHeight; ++y) {
    const unsigned char* s = mSrc + static_cast<intptr_t>(y) * mSrcRowBytes;
    for (uint32_t x = 0; x < mWidth; ++x, s += bpp)
      for (int k = 0; k < 3; ++k) sum[k] += s[k];
  }
  // Callers test mValid before calling Means, which keeps this divisor from being zero.
  const uint64_t n = static_cast<uint64_t>(mWidth) * mHeight;
  for (int k = 0; k < 3; ++k) m[k] = static_cast<int>(sum[k] / n);
}

void CPB_ImageEnhance::AdjustContrast(float contrast) {
  if (!mValid) return;
  int m[3];
  Means(m);
  // A factor of 256 means 1.0. Contrast 0.5 gives 512, so a channel of 100 with mean 120 becomes
  // 120 - 40 = 80; contrast -0.5 gives 0 and flattens the channel to its mean.
  const int64_t k = Factor(((contrast + 0.5f) * 2.0f) * 256.0f, 256);
  ForEach([&](const int c[3], int out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = Byte((((c[i] - m[i]) * k) >> 8) + m[i]);
  });
}

void CPB_ImageEnhance::AdjustSaturation(float saturation) {
  // Saturation -1 gives 0, leaving plain grey. Saturation 1 gives 512: the pixel (200, 100, 50)
  // has grey 143 and becomes (257, 57, -43), clamped to (255, 57, 0).
  const int64_t k = Factor((saturation + 1.0f) * 256.0f, 256);
  ForEach([&](const int c[3], int out[3]) {
    const int g = Grey(c[0], c[1], c[2]);
    for (int i = 0; i < 3; ++i) out[i] = Byte(g + (((c[i] - g) * k) >> 8));
  });
}

void CPB_ImageEnhance::AdjustBrightness(float brightness) {
  if (brightness <= 0.0f) {
    // Here 16384 means 1.0 and the channel is scaled towards black: -0.5 gives 8192, which halves
    // it.
    const int64_t k = Factor(static_cast<float>((static_cast<double>(brightness) + 1.0) * 16384.0), 16384);
    ForEach([&](const int c[3], int out[3]) {
      for (int i = 0; i < 3; ++i) out[i] = Byte((c[i] * k) >> 14);
    });
  } else {
    // Here the factor applies to the distance from white, so the neutral value is 0: brightness
    // 0.5 takes 100 to 100 + 77 = 177. A brightness that is not a number also comes here and
    // changes nothing.
    const int64_t k = Factor(brightness * 16384.0f, 0);
    ForEach([&](const int c[3], int out[3]) {
      for (int i = 0; i < 3; ++i) out[i] = Byte(c[i] + (((255 - c[i]) * k) >> 14));
    });
  }
}

void CPB_ImageEnhance::AdjustHue(float hue) {
  int64_t w[3];
  HueWeights(hue, w);
  ForEach([&](const int c[3], int out[3]) {
    // Each output applies the same weights to the channels rotated one place further. Since the
    // weights sum to 256, greys keep their value; at step 256 the weights are (0, 256, 0) and the
    // channels simply change places.
    out[0] = Byte((w[0] * c[0] + w[1] * c[1] + w[2] * c[2]) >> 8);
    out[1] = Byte((w[0] * c[1] + w[1] * c[2] + w[2] * c[0]) >> 8);
    out[2] = Byte((w[0] * c[2] + w[1] * c[0] + w[2] * c[1]) >> 8);
  });
}

void CPB_ImageEnhance::AutoLevels(int left, int top, int right, int bottom) {
  if (!mValid) return;
  // Signed 64-bit copies let the int edges be compared with the unsigned size without a negative
  // edge turning into a huge one.
  const int64_t W = mWidth, H = mHeight;
  int64_t l = left < 0 ? 0 : left, t = top < 0 ? 0 : top;
  int64_t r = right > W ? W : right, b = bottom > H ? H : bottom;
  if (l >= r || t >= b) {
    l = 0;
    t = 0;
    r = W;
    b = H;
  }
  // The range starts inverted, so the first pixel measured sets both ends.
  int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
  const size_t bpp = mBitsPerPixel / 8;
  for (int64_t y = t; y < b; ++y) {
    const unsigned char* s = mSrc + static_cast<intptr_t>(y) * mSrcRowBytes + static_cast<intptr_t>(l) * bpp;
    for (int64_t x = l; x < r; ++x, s += bpp)
      for (int k = 0; k < 3; ++k) {
        if (s[k] < lo[k]) lo[k] = s[k];
        if (s[k] > hi[k]) hi[k] = s[k];
      }
  }
  int64_t scale[3];
  // For a range of 50..200 the scale is 65536 / 150 = 436, and 200 maps to 150 * 436 >> 8 = 255.
  // Truncation loses at most 254 of the 65536, so the top still reaches 255; a scale of 0 marks a
  // flat channel.
  for (int k = 0; k < 3; ++k) scale[k] = hi[k] > lo[k] ? 65536 / (hi[k] - lo[k]) : 0;
  ForEach([&](const int c[3], int out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = scale[k] ? Byte(((c[k] - lo[k]) * scale[k]) >> 8) : c[k];
  });
}

void CPB_ImageEnhance::ColorTint(float amount, unsigned color, float intensity) {
  if (!mValid) return;
  const int comp[3] = {static_cast<int>(color & 255), static_cast<int>((color >> 8) & 255),
                       static_cast<int>((color >> 16) & 255)};
  const int64_t A = PB_SafeTrunc32(amount * 256.0f);
  int table[3][256];
  for (int k = 0; k < 3; ++k) {
    const int64_t T = PB_SafeTrunc32(static_cast<float>(comp[k]) * intensity);
    // Builds a ramp from near black through T at the middle levels to white, filled from both
    // ends. With T 200, level 0 becomes 1, levels 127 and 128 become 200, and level 255 stays 255.
    for (int i = 0; i < 128; ++i) {
      table[k][i] = static_cast<int>(((i + 1) * T) >> 7);
      table[k][255 - i] = static_cast<int>(255 - (((i + 1) * (255 - T)) >> 7));
    }
    // Blends each level towards its tinted value by A / 256. With A 128, level 127 and tinted
    // value 200, the entry is 127 + 36 = 163. An A of 0 leaves the grey level itself, so the
    // output is then a grey image.
    for (int i = 0; i < 256; ++i) {
      const int32_t product = static_cast<int32_t>((static_cast<int64_t>(table[k][i]) - i) * A);
      table[k][i] = Byte(i + (product >> 8));
    }
  }
  ForEach([&](const int c[3], int out[3]) {
    const int g = Grey(c[0], c[1], c[2]);
    for (int k = 0; k < 3; ++k) out[k] = table[k][g];
  });
}

void CPB_ImageEnhance::AdjustAll(float contrast, float brightness, float saturation, float hue) {
  if (!mValid) return;
  int64_t kb = 0;
  if (brightness < 0.0f)
    kb = Factor(static_cast<float>((static_cast<double>(brightness) + 1.0) * 16384.0), 16384);
  else if (brightness > 0.0f)
    kb = Factor(brightness * 16384.0f, 0);
  const float f = static_cast<float>((static_cast<double>(contrast) + 0.5) * 2.0);
  int m[3] = {0, 0, 0};
  int64_t kc = 0;
  if (f != 0.0f) {
    // The means come from the untouched source, before any brightness change is applied.
    Means(m);
    kc = Factor(f * 256.0f, 256);
  }
  const bool doSat = saturation + 1.0f != 0.0f;
  const int64_t ks = Factor((saturation + 1.0f) * 256.0f, 256);
  int64_t w[3];
  HueWeights(hue, w);
  // Nothing is clamped between the steps, so with large factors the values
  // outgrow 64 bits before the one clamp at the end.
  typedef __int128 Wide;
  ForEach([&](const int c[3], int out[3]) {
    Wide v[3] = {c[0], c[1], c[2]};
    for (int i = 0; i < 3; ++i) {
      if (brightness < 0.0f) v[i] = (v[i] * kb) >> 14;
      else if (brightness > 0.0f) v[i] = v[i] + (((255 - v[i]) * kb) >> 14);
      if (f != 0.0f) v[i] = (((v[i] - m[i]) * kc) >> 8) + m[i];
    }
    if (doSat) {
      const Wide g = (151 * v[0] + 28 * v[1] + 77 * v[2]) >> 8;
      for (int i = 0; i < 3; ++i) v[i] = g + (((v[i] - g) * ks) >> 8);
    }
    if (hue != 0.0f) {
      // Each result needs all three old channels, so none is stored back until the three are
      // computed.
      const Wide a = (w[0] * v[0] + w[1] * v[2] + w[2] * v[1]) >> 8;
      const Wide b = (w[0] * v[1] + w[1] * v[0] + w[2] * v[2]) >> 8;
      const Wide d = (w[0] * v[2] + w[1] * v[1] + w[2] * v[0]) >> 8;
      v[0] = a;
      v[1] = b;
      v[2] = d;
    }
    for (int i = 0; i < 3; ++i) out[i] = v[i] < 0 ? 0 : v[i] > 255 ? 255 : static_cast<int>(v[i]);
  });
}

void CPB_ImageEnhance::CopyToSource() {
  if (!mValid) return;
  // Only pixel bytes are copied, so padding at the row ends keeps its content. memmove allows
  // source and destination to be the same memory.
  const size_t bytes = static_cast<size_t>(mWidth) * (mBitsPerPixel / 8);
  for (uint32_t y = 0; y < mHeight; ++y)
    std::memmove(mSrc + static_cast<intptr_t>(y) * mSrcRowBytes, mDst + static_cast<intptr_t>(y) * mDstRowBytes, bytes);
}

void CPB_ImageEnhance::CopyToDest() {
  if (!mValid) return;
  const size_t bytes = static_cast<size_t>(mWidth) * (mBitsPerPixel / 8);
  for (uint32_t y = 0; y < mHeight; ++y)
    std::memmove(mDst + static_cast<intptr_t>(y) * mDstRowBytes, mSrc + static_cast<intptr_t>(y) * mSrcRowBytes, bytes);
}
