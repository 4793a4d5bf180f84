/*
 * Builds shadow and relief images and runs recursive blurs over the lines of a pixel bucket. The
 * blur entry points differ in the depth, channel count, bias and table they hand to FastBlur,
 * which checks the buckets, copies the source and sends every line through FilterLine. The shadow
 * makers build on each other: the solid rectangle and the composite picture both get their
 * silhouette from CreateShadowFromAlpha. No state is kept between calls, and a step that fails
 * releases the images made so far and gives null.
 */
#include "CPB_Shadow.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "CPB_PixelFX.h"
#include "PB_Memory.h"

namespace {

bool Usable(const CPB_PixelBucket* b, unsigned depth) {
  return b && b->mValid && b->mRow0 && b->mDepth == depth && b->mWidth > 0 && b->mHeight > 0;
}

CPB_Offscreen* NewImage(int64_t w, int64_t h, unsigned depth, unsigned char a, unsigned char b) {
  // Sizes arrive as 64-bit sums, so a width plus four radii is judged before it could wrap in an
  // int.
  if (w <= 0 || h <= 0 || w > (1 << 20) || h > (1 << 20)) return nullptr;
  CPB_Offscreen* img = new CPB_Offscreen(static_cast<unsigned>(w), static_cast<unsigned>(h), depth, a, b);
  if (!img) return nullptr;
  if (!img->mValid || !Usable(&img->mBucket, depth)) {
    delete img;
    return nullptr;
  }
  return img;
}

// One line of `n` samples `stride` bytes apart, filtered forward and then
// backward with weight f (1/32768). `bias` is added to every incoming sample
// (not to the starting states); results are clamped to a byte; `table`
// maps every final result once.
void FilterLine(unsigned char* p, int n, intptr_t stride, int f, int bias, const unsigned char* table) {
  // A single sample has no neighbour to mix with and stays as it is; with n at 0 the read of the
  // last sample would fall before the line.
  if (n < 2) return;
  auto out = [](int s) { return s >> 8 < 0 ? 0 : s >> 8 > 255 ? 255 : s >> 8; };
  const int last = p[(n - 1) * stride];
  // The state carries 8 fraction bits. Each sample is overwritten by the state only after the next
  // one has been read, so the filter can run in place. The pass stops before the last sample,
  // whose original value starts the backward pass.
  int s = p[0] * 256;
  for (int i = 0; i < n - 1; ++i) {
    const int next = p[(i + 1) * stride] * 256 + bias;
    const int v = out(s);
    // Sample 0 is mapped here because the backward pass never writes it. Mapping the others here
    // as well would send them through the table twice.
    p[i * stride] = static_cast<unsigned char>(i == 0 && table ? table[v] : v);
    // A bias can push the difference times the weight past 31 bits, so the product is taken in 64.
    // With f = 16384, a state of 0 meeting a sample of 100 (25600) moves to 12800, which is 50.
    s += static_cast<int>((static_cast<int64_t>(next - s) * f) >> 15);
  }
  s = last * 256;
  for (int i = n - 1; i >= 1; --i) {
    const int prev = p[(i - 1) * stride] * 256 + bias;
    const int v = out(s);
    p[i * stride] = static_cast<unsigned char>(table ? table[v] : v);
    s += static_cast<int>((static_cast<int64_t>(prev - s) * f) >> 15);
  }
}

// Shared frame of the blurs: checks, copy of the source, the two passes.
void FastBlur(CPB_PixelBucket* dest, CPB_PixelBucket* source, float radius, unsigned char horizontal,
              unsigned char vertical, unsigned depth, int channels, int verticalBias, const unsigned char* table) {
  // The negated comparison refuses a NaN radius along with zero and negative ones.
  if (!Usable(dest, depth) || !(radius > 0.0f)) return;
  if (source && (!Usable(source, depth) || source->mWidth != dest->mWidth || source->mHeight != dest->mHeight))
    return;
  // With both directions off the call ends before the copy, so dest does not receive the source
  // either.
  if (!horizontal && !vertical) return;
  const int f = CPB_Shadow::FastBlurWeight(radius);
  const int W = dest->mWidth, H = dest->mHeight;
  const int bpp = static_cast<int>(depth / 8);
  // Rows are copied one by one because the two buckets may have different row steps, and with
  // memmove because they may share pixels.
  if (source && source != dest)
    for (int y = 0; y < H; ++y)
      std::memmove(dest->mRow0 + static_cast<intptr_t>(y) * dest->mRowStep,
                   source->mRow0 + static_cast<intptr_t>(y) * source->mRowStep, static_cast<size_t>(W) * bpp);
  if (horizontal)
    for (int y = 0; y < H; ++y)
      for (int c = 0; c < channels; ++c)
        FilterLine(dest->mRow0 + static_cast<intptr_t>(y) * dest->mRowStep + c, W, bpp, f, 0, nullptr);
  // Bias and table reach the column pass alone; a blur with only horizontal set uses neither.
  if (vertical)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < channels; ++c)
        FilterLine(dest->mRow0 + static_cast<intptr_t>(x) * bpp + c, H, dest->mRowStep, f, verticalBias, table);
}

}  // namespace

int CPB_Shadow::FastBlurWeight(float radius) {
  const float twoR = 2.0f * radius;
  // d is the share of the old state kept per pixel, chosen so that d to the power 2r is 0.1. For
  // radius 5 it is about 0.7943, giving a weight of 6739. Beyond a radius of roughly 37700 the
  // weight truncates to 0 and a state never leaves its starting value.
  const double d = std::pow(0.1, 1.0 / static_cast<double>(twoR));
  return static_cast<int>(static_cast<float>(1.0 - d) * 32768.0f);
}

void CPB_Shadow::PB_FastBlur32(CPB_PixelBucket* dest, CPB_PixelBucket* source, float radius,
                               unsigned char horizontal, unsigned char vertical, unsigned char) {
  FastBlur(dest, source, radius, horizontal, vertical, 32, 3, 0, nullptr);
}

void CPB_Shadow::PB_FastBlur8(CPB_PixelBucket* dest, CPB_PixelBucket* source, float radius,
                              unsigned char horizontal, unsigned char vertical, unsigned char, unsigned char*) {
  // A radius too large for an int gets the bias of the largest one.
  const double r = std::trunc(static_cast<double>(radius));
  // This runs before FastBlur has judged the radius, so negative and NaN values must become 0 here
  // to keep the conversion defined.
  const int64_t tr = r > 1.0e6 ? 1000000 : static_cast<int64_t>(r > 0 ? r : 0);
  // The unit is 1/256 of a grey level: radius 5 gives 126 + 255 = 381, about one and a half
  // levels.
  const int bias = static_cast<int>(((tr * 1625) >> 6) + 255);
  FastBlur(dest, source, radius, horizontal, vertical, 8, 1, bias, nullptr);
}

void CPB_Shadow::PB_FastBlur8_NOMMX(CPB_PixelBucket* dest, CPB_PixelBucket* source, float radius,
                                    unsigned char horizontal, unsigned char vertical, unsigned char,
                                    unsigned char* table) {
  FastBlur(dest, source, radius, horizontal, vertical, 8, 1, 0, table);
}

CPB_Offscreen* CPB_Shadow::CreateShadowFromAlpha(CPB_PixelBucket* source, CPB_Rect* area, int radius) {
  if (!source || radius <= 0 || radius > (1 << 18) || !source->mValid || !source->mRow0) return nullptr;
  if (source->mDepth != 32 && source->mDepth != 8) return nullptr;
  const CPB_Rect A = area ? *area : CPB_Rect{0, 0, source->mWidth, source->mHeight};
  const int64_t w = static_cast<int64_t>(A.right) - A.left + 4 * static_cast<int64_t>(radius);
  const int64_t h = static_cast<int64_t>(A.bottom) - A.top + 4 * static_cast<int64_t>(radius);
  CPB_Offscreen* img = NewImage(w, h, 8, static_cast<unsigned char>(source->mTopDown), 0);
  if (!img) return nullptr;
  CPB_PixelBucket& b = img->mBucket;
  const int r2 = 2 * radius;
  // The inner rectangle has exactly the size of the area: 10 x 6 pixels at radius 3 give a 22 x 18
  // image and an inner rectangle from (6, 6) to (16, 12).
  const CPB_Rect inner{r2, r2, b.mWidth - r2, b.mHeight - r2};
  CPB_PixelFX fx;
  // An empty area still passes the size check thanks to its margins, but leaves nothing to copy.
  if (inner.left < inner.right && inner.top < inner.bottom) {
    if (source->mDepth == 32)
      fx.BucketBlitExtractAlpha8From32(&b, &inner, source, &A);
    else
      fx.BucketBlit8FromGray8(&b, &inner, source, &A, 0xFFFFFFFFu);
  }
  fx.BucketGauss8(&b, nullptr, static_cast<float>(radius), nullptr);
  return img;
}

CPB_Offscreen* CPB_Shadow::CreateShadowFromRect(unsigned width, unsigned height, int radius) {
  if (radius <= 0) return nullptr;
  CPB_Offscreen* tmp = NewImage(width, height, 8, 1, 0);
  if (!tmp) return nullptr;
  PB_FillMemory(tmp->mPixels ? tmp->mPixels : tmp->mBucket.mBaseAddr, 255,
                static_cast<unsigned long>(tmp->mBucket.mRowBytes) * static_cast<unsigned long>(tmp->mBucket.mHeight));
  // The shadow is an image of its own, so the mask can go right after, whether or not this
  // succeeded.
  CPB_Offscreen* shadow = CreateShadowFromAlpha(&tmp->mBucket, nullptr, radius);
  delete tmp;
  return shadow;
}

CPB_Offscreen* CPB_Shadow::CreateShadowIntoOffscreen(CPB_PixelBucket* source, CPB_Rect* place, int radius,
                                                     unsigned dx, unsigned dy, unsigned color) {
  if (!source || radius <= 0 || !Usable(source, 32)) return nullptr;
  CPB_Offscreen* shadow = CreateShadowFromAlpha(source, nullptr, radius);
  if (!shadow) return nullptr;
  const CPB_Rect P = place ? *place : CPB_Rect{0, 0, source->mWidth, source->mHeight};
  // Offsets are read as signed, so 0xFFFFFFFD moves the shadow by -3.
  const int64_t sx = static_cast<int32_t>(dx), sy = static_cast<int32_t>(dy), r2 = 2 * static_cast<int64_t>(radius);
  auto mn = [](int64_t a, int64_t b) { return a < b ? a : b; };
  auto mx = [](int64_t a, int64_t b) { return a > b ? a : b; };
  // The new image spans the union of the source and its widened shadow. For a source from 0 to 10,
  // radius 3 and dx 4, the shadow runs from -2 to 20, so the image is 22 wide and the source
  // starts at column 2.
  const int64_t L = mn(P.left, P.left + sx - r2), T = mn(P.top, P.top + sy - r2);
  const int64_t R = mx(P.right, P.right + sx + r2), B = mx(P.bottom, P.bottom + sy + r2);
  CPB_Offscreen* out = NewImage(R - L, B - T, 32, 1, 1);
  if (!out) {
    delete shadow;
    return nullptr;
  }
  // Every rectangle below lies inside the new image, whose size is limited.
  CPB_PixelFX fx;
  const CPB_PixelBucket& sb = shadow->mBucket;
  const CPB_Rect shadowAt{static_cast<int>(P.left + sx - r2 - L), static_cast<int>(P.top + sy - r2 - T),
                          static_cast<int>(P.left + sx - r2 - L) + sb.mWidth,
                          static_cast<int>(P.top + sy - r2 - T) + sb.mHeight};
  const CPB_Rect shadowAll{0, 0, sb.mWidth, sb.mHeight};
  // The top byte is forced to 255, so a colour given without alpha still paints.
  fx.BucketBlit32FromGray8(&out->mBucket, &shadowAt, &sb, &shadowAll, color | 0xFF000000u);
  const CPB_Rect sourceAt{static_cast<int>(P.left - L), static_cast<int>(P.top - T), static_cast<int>(P.right - L),
                          static_cast<int>(P.bottom - T)};
  const CPB_Rect sourceAll{0, 0, source->mWidth, source->mHeight};
  // Drawn second so that the source covers its shadow.
  fx.BucketBlit(&out->mBucket, &sourceAt, source, &sourceAll, 0, 1);
  delete shadow;
  return out;
}

CPB_Offscreen* CreateEmboss(CPB_PixelBucket* alpha, CPB_PixelBucket* height, unsigned color) {
  if (!Usable(alpha, 8) || !Usable(height, 8)) return nullptr;
  const int W = alpha->mWidth, H = alpha->mHeight;
  if (height->mWidth < W || height->mHeight < H) return nullptr;
  CPB_Offscreen* img = NewImage(W, H, 32, 1, 1);
  if (!img) return nullptr;
  const int cr = static_cast<int>((color >> 16) & 0xff), cg = static_cast<int>((color >> 8) & 0xff),
            cb = static_cast<int>(color & 0xff);
  for (int y = 0; y < H; ++y) {
    // Row 0 has no row above and compares with itself, leaving only the horizontal slope there.
    const unsigned char* hp = height->mRow0 + static_cast<intptr_t>(y > 0 ? y - 1 : 0) * height->mRowStep;
    const unsigned char* hc = height->mRow0 + static_cast<intptr_t>(y) * height->mRowStep;
    const unsigned char* ar = alpha->mRow0 + static_cast<intptr_t>(y) * alpha->mRowStep;
    unsigned char* out = img->mBucket.mRow0 + static_cast<intptr_t>(y) * img->mBucket.mRowStep;
    for (int x = 1; x < W; ++x) {
      // Flat ground gives 128, half the tint; a difference of 32 levels either way reaches the
      // clamp. An upper left neighbour of 100 against 110 gives 88, and a tint byte of 255 then
      // becomes 87.
      int e = 4 * (hp[x - 1] - hc[x]) + 128;
      e = e < 0 ? 0 : e > 255 ? 255 : e;
      const uint32_t px = (static_cast<uint32_t>(ar[x]) << 24) | (static_cast<uint32_t>((e * cr) >> 8) << 16) |
                          (static_cast<uint32_t>((e * cg) >> 8) << 8) | static_cast<uint32_t>((e * cb) >> 8);
      std::memcpy(out + 4 * x, &px, 4);
    }
  }
  return img;
}
