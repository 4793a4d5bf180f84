// Copies between pixel buckets: depth conversion, resampling, mask blits,
// alpha extraction, gray conversion and scan-line blends.

#include <cstdint>
#include <cstring>
#include <utility>

#include "CPB_PixelFX.h"
#include "CPB_PixelFXInternal.h"

using namespace pbfx;

namespace {

// Keeps the mixing weight within 0..256 whatever a caller passes: -5 becomes 0 and 300 becomes
// 256. The workers take opacity as a plain int argument, so the range is enforced here.
inline int Clamp256(int opacity) { return opacity < 0 ? 0 : opacity > 256 ? 256 : opacity; }

// Weights scaled by the opacity: t[a] = a * opacity / 256 for every 8-bit a.
void ScaledWeights(uint32_t (&t)[256], uint32_t opacity) {
  // The shift rounds down, so 255 at opacity 128 becomes 127. At opacity 256 the table is the
  // identity and ends at 255, not 256.
  for (uint32_t a = 0; a < 256; ++a) t[a] = (a * opacity) >> 8;
}

// Calls visit(i, j, m) for every pixel (i, j) of a w x h destination area,
// m being the 8-bit mask value met at 16.16 steps from maskR's corner.
template <typename Visit>
void ForEachMaskValue(const CPB_PixelBucket* mask, const CPB_Rect& maskR, int w, int h, int64_t xStep, int64_t yStep,
                      Visit visit) {
  // Positions are floored. A mask 3 wide drawn 5 wide has step 39321, so i = 0..4 reads mask
  // columns 0, 0, 1, 1, 2. The step itself is rounded down too, which keeps the last position
  // inside the mask rectangle. A zero w or h visits nothing.
  for (int j = 0; j < h; ++j) {
    const int my = maskR.top + static_cast<int>((j * yStep) >> 16);
    int64_t ax = 0;
    for (int i = 0; i < w; ++i, ax += xStep)
      visit(i, j, static_cast<uint32_t>(*Pixel(mask, maskR.left + static_cast<int>(ax >> 16), my)));
  }
}

// The 32-bit combine rule: K = proc(S, D) or S; the weight is K's alpha
// (scaled by the opacity) with the alpha flag, else the opacity; D becomes
// mix(D, K, weight).
class Combiner {
 public:
  // The table is filled under the same condition that operator() tests before reading it, alpha
  // weighting together with an opacity below 256. Change both tests together, or uninitialised
  // weights get used.
  Combiner(int opacity, bool alpha, PBX_ChopProc proc) : mOpacity(Clamp256(opacity)), mAlpha(alpha), mProc(proc) {
    if (mAlpha && mOpacity < 256) ScaledWeights(mTable, static_cast<uint32_t>(mOpacity));
  }

  // The procedure runs first and the weight comes from the alpha of its result, not of S, so a
  // procedure that changes alpha also changes how strongly the pixel is drawn. An alpha of 255 is
  // used as weight 255, not 256: a channel going from 0 to 255 ends at 254.
  uint32_t operator()(uint32_t D, uint32_t S) const {
    const uint32_t K = mProc ? mProc(S, D) : S;
    uint32_t w = static_cast<uint32_t>(mOpacity);
    if (mAlpha) w = mOpacity < 256 ? mTable[AlphaOf(K)] : AlphaOf(K);
    return Mix32(D, K, w);
  }

  // Full opacity, no alpha weighting, no procedure: the sample itself.
  bool IsCopy() const { return mOpacity == 256 && !mAlpha && !mProc; }
  // True when the scan-line routines can stand in for operator(): they weight by alpha but have no
  // way to call a procedure. Opacity may still be below 256, so callers check that separately.
  bool IsPlainAlpha() const { return mAlpha && !mProc; }
  int Opacity() const { return mOpacity; }

 private:
  // Clamped to 0..256 by the constructor; 256 means that the opacity takes nothing away.
  int mOpacity;
  bool mAlpha;
  PBX_ChopProc mProc;
  // Alpha-to-weight lookup, left unset unless alpha weighting meets an opacity below 256.
  uint32_t mTable[256];
};

// Rows of the bucket can be read as unsigned int arrays.
bool WordAligned(const CPB_PixelBucket* b) {
  // Both the first row's address and the row step must be multiples of the word's alignment, since
  // row y starts y steps away from the first. A negative step passes as well when it is a
  // multiple, because its remainder is 0.
  return reinterpret_cast<uintptr_t>(b->mRow0) % alignof(unsigned int) == 0 &&
         b->mRowStep % static_cast<int32_t>(alignof(unsigned int)) == 0;
}

// Call this after WordAligned has accepted the bucket; the byte-wise Load32 and Store32 paths
// serve the rest.
unsigned int* Words(const CPB_PixelBucket* b, int x, int y) {
  return reinterpret_cast<unsigned int*>(Pixel32(b, x, y));
}

// 16.16 step from `from` pixels to `to` pixels (both positive).
inline int64_t Step(int from, int to) { return (static_cast<int64_t>(from) << 16) / to; }

// Bilinear sample with the exact mixing rule, horizontal first.
inline uint32_t Bilinear(const unsigned char* row0, const unsigned char* row1, int64_t sx, int64_t sx1, uint32_t fx,
                         uint32_t fy) {
  // fx and fy are 0..255, so a sample leans towards the right or lower neighbour without reaching
  // it fully. At the last column callers may pass sx1 equal to sx, which mixes a pixel with itself
  // and leaves it unchanged.
  const uint32_t top = Mix32(Load32(row0 + 4 * sx), Load32(row0 + 4 * sx1), fx);
  const uint32_t bottom = Mix32(Load32(row1 + 4 * sx), Load32(row1 + 4 * sx1), fx);
  return Mix32(top, bottom, fy);
}

// Checks shared by the 32-bit workers.
bool Workable32(const CPB_PixelBucket* dst, const CPB_Rect* dstRect, const CPB_PixelBucket* src,
                const CPB_Rect* srcRect) {
  // The null tests on the rectangles let the workers dereference them straight afterwards, so this
  // check has to come first in each of them.
  return Usable(dst) && Usable(src) && dstRect && srcRect && dst->mDepth == 32 && src->mDepth == 32;
}

// `size`'s extent placed with its top-left corner at `at`, normalised. The
// part of a placed rectangle that would reach past the end of the
// coordinate range can never be drawn; it is cut from `size` as well, so the
// two keep one size (the one-to-one copies rely on that).
CPB_Rect Placed(const CPB_Point& at, CPB_Rect& size) {
  // Works in 64 bits so that corner plus extent cannot overflow. With at.x 10 below INT32_MAX and
  // a width of 50, the right edge is 40 too far: it is pulled back to INT32_MAX and size.right
  // drops by 40, leaving both rectangles 10 wide.
  const int64_t w = Width64(size), h = Height64(size);
  int64_t right = int64_t{at.x} + w, bottom = int64_t{at.y} + h;
  if (right > INT32_MAX) {
    size.right = static_cast<int>(size.right - (right - INT32_MAX));
    right = INT32_MAX;
  }
  if (bottom > INT32_MAX) {
    size.bottom = static_cast<int>(size.bottom - (bottom - INT32_MAX));
    bottom = INT32_MAX;
  }
  // An empty `size` copies nothing whatever its placement; its corner only
  // has to stay in range.
  if (right < INT32_MIN) right = INT32_MIN;
  if (bottom < INT32_MIN) bottom = INT32_MIN;
  CPB_Rect r{at.x, at.y, static_cast<int>(right), static_cast<int>(bottom)};
  // A size whose right lies below its left has a negative width, which puts the far corner before
  // `at`; the swap restores left <= right for the result.
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}

// Rectangles are half-open, hence the equalities: a clip starting at mWidth or ending at 0 shares
// no pixel with the bucket.
bool ClipMissesBucket(const CPB_Rect& clip, const CPB_PixelBucket* b) {
  return clip.left >= b->mWidth || clip.right <= 0 || clip.top >= b->mHeight || clip.bottom <= 0;
}

}  // namespace

// ---- the general copy ----

unsigned char CPB_PixelFX::BucketBlit(CPB_PixelBucket* dst, const CPB_Rect* dstRect, const CPB_PixelBucket* src,
                                      const CPB_Rect* srcRect, unsigned char sampled, unsigned char alpha) {
  if (!Usable(dst) || !Usable(src)) return 0;
  CPB_Rect srcR = srcRect ? *srcRect : Bounds(src);
  CPB_Rect dstR = dstRect ? *dstRect : Bounds(dst);
  // Recorded before any clipping and before the early exits below, so a call that draws nothing
  // still updates both.
  mLastSrcRect = srcR;
  mLastDstRect = dstR;
  // Kept because the clipping step works on srcR and dstR in place, while the 32-to-8 conversion
  // at the end needs the rectangles as they were asked for.
  const CPB_Rect requestedSrc = srcR, requestedDst = dstR;

  CPB_Rect clip = Intersect(mClipRect, Bounds(dst));
  if (Empty(clip)) return 1;
  const int g = TransparencyToG(mTransparency);
  // Fully transparent counts as success here, whereas the mask blits answer 0 for it.
  if (g == 256) return 1;
  CPB_Rect srcBounds = Bounds(src);
  // The clip is already held to the destination bucket, so one call trims the pair against both
  // buckets and the clip. Everything below relies on srcR and dstR being inside their buckets.
  if (!PB_AdjustBlitRects(&srcBounds, &clip, &srcR, &dstR)) return 1;
  // A transparency of 0.25 gives g = 64 and an opacity of 192.
  const int opacity = 256 - g;

  const int w = Width(dstR), h = Height(dstR);
  const bool equalSize = Width(srcR) == w && Height(srcR) == h;

  // Rows can be moved as raw bytes when pixel format and size agree and nothing would alter a
  // pixel. `sampled` is not consulted, as equal sizes leave nothing to filter.
  if (src->mBytesPerPixel == dst->mBytesPerPixel && src->mDepth == dst->mDepth && equalSize && g == 0 && !alpha &&
      !mChopProc) {
    // Rows are moved in the order that keeps an overlapping copy inside one
    // bucket intact.
    const size_t bytes = static_cast<size_t>(w) * src->mBytesPerPixel;
    const unsigned char* s0 = Pixel(src, srcR.left, srcR.top);
    unsigned char* d0 = Pixel(dst, dstR.left, dstR.top);
    // The addresses are compared as integers because source and destination may be separate
    // allocations, whose pointers cannot be subtracted.
    const intptr_t ahead = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(d0) - reinterpret_cast<uintptr_t>(s0));
    // Moving an area down by one row copies row 0 onto row 1, so row 1 must have gone to row 2
    // before that; the last row is therefore copied first. With a negative row step, lower rows
    // sit at lower addresses and the test flips. Overlap within one row is left to memmove.
    const bool backwards = src->mRowStep == dst->mRowStep && (src->mRowStep > 0 ? ahead > 0 : ahead < 0);
    for (int k = 0; k < h; ++k) {
      const int i = backwards ? h - 1 - k : k;
      std::memmove(Pixel(dst, dstR.left, dstR.top + i), Pixel(src, srcR.left, srcR.top + i), bytes);
    }
    return 1;
  }

  switch (src->mDepth) {
    case 8:
      if (!equalSize) return 0;
      // The gray value goes into all three colour channels and the destination keeps its own
      // alpha: 0x40 drawn over 0xff123456 gives 0xff404040.
      if (dst->mDepth == 32) {
        if (dst->mPixelBits != 32) return 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            unsigned char* d = Pixel32(dst, dstR.left + x, dstR.top + y);
            const uint32_t v = *Pixel(src, srcR.left + x, srcR.top + y);
            Store32(d, (Load32(d) & 0xff000000u) | (v << 16) | (v << 8) | v);
          }
        return 1;
      }
      if (dst->mDepth == 8) {
        for (int y = 0; y < h; ++y) {
          if (src->mPixelBits == 8 && dst->mPixelBits == 8) {
            std::memmove(Pixel(dst, dstR.left, dstR.top + y), Pixel(src, srcR.left, srcR.top + y),
                         static_cast<size_t>(w));
          } else {
            for (int x = 0; x < w; ++x)
              *Pixel(dst, dstR.left + x, dstR.top + y) = *Pixel(src, srcR.left + x, srcR.top + y);
          }
        }
        return 1;
      }
      return 0;

    case 16:
      if (dst->mDepth != 16) return 0;
      if (!equalSize) return 1;
      for (int y = 0; y < h; ++y)
        std::memmove(Pixel(dst, dstR.left, dstR.top + y), Pixel(src, srcR.left, srcR.top + y),
                     static_cast<size_t>(w) * 2);
      return 1;

    case 24:
      if (!equalSize || dst->mDepth != 32) return 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // The 24-bit pixel stores as its first byte the channel that a 32-bit word holds in bits
          // 16 to 23, so the bytes are placed one by one. The 32-to-24 case below uses the same
          // order, and the two must stay in step.
          const unsigned char* s = Pixel(src, srcR.left + x, srcR.top + y);
          Store32(Pixel32(dst, dstR.left + x, dstR.top + y),
                  (static_cast<uint32_t>(s[0]) << 16) | (static_cast<uint32_t>(s[1]) << 8) | s[2]);
        }
      return 1;

    case 32:
      if (dst->mDepth == 32) {
        // Equal sizes take priority over `sampled`: with one source pixel per destination pixel
        // there is nothing to interpolate.
        if (equalSize)
          BucketBlitEqualRect32(dst, &dstR, src, &srcR, opacity, alpha, mChopProc);
        else if (sampled)
          BucketBlitSampledRect32(dst, &dstR, src, &srcR, opacity, alpha, mChopProc);
        else
          BucketBlitNotEqualRect32(dst, &dstR, src, &srcR, opacity, alpha, mChopProc);
        return 1;
      }
      if (dst->mDepth == 24) {
        if (!equalSize) return 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            // Alpha has no place in the 24-bit pixel and is dropped: 0x80112233 is stored as the
            // bytes 11, 22, 33 (hexadecimal).
            const uint32_t s = Load32(Pixel32(src, srcR.left + x, srcR.top + y));
            unsigned char* d = Pixel(dst, dstR.left + x, dstR.top + y);
            d[0] = static_cast<unsigned char>(s >> 16);
            d[1] = static_cast<unsigned char>(s >> 8);
            d[2] = static_cast<unsigned char>(s);
          }
        return 1;
      }
      if (dst->mDepth == 8) {
        // Gray conversion works on the requested rectangles, each only held
        // to its own bucket.
        const CPB_Rect s = Intersect(requestedSrc, Bounds(src));
        const CPB_Rect d = Intersect(requestedDst, Bounds(dst));
        // An empty intersection may have odd or negative extents, so it is counted as 0 x 0. Two
        // empty areas then match, copy nothing and answer 1, while an empty one against a filled
        // one answers 0.
        const int sw = Empty(s) ? 0 : Width(s), sh = Empty(s) ? 0 : Height(s);
        const int dw = Empty(d) ? 0 : Width(d), dh = Empty(d) ? 0 : Height(d);
        if (sw != dw || sh != dh) return 0;
        for (int y = 0; y < dh; ++y)
          for (int x = 0; x < dw; ++x)
            *Pixel(dst, d.left + x, d.top + y) =
                static_cast<unsigned char>(GrayOf(Load32(Pixel32(src, s.left + x, s.top + y))));
        return 1;
      }
      return 0;

    default:
      return 0;
  }
}

// ---- 32-bit workers ----

unsigned char CPB_PixelFX::BucketBlitEqualRect32(CPB_PixelBucket* dst, const CPB_Rect* dstRect,
                                                 const CPB_PixelBucket* src, const CPB_Rect* srcRect, int opacity,
                                                 unsigned char alpha, PBX_ChopProc proc) {
  if (!Workable32(dst, dstRect, src, srcRect)) return 0;
  // Extents are taken in 64 bits because right minus left can overflow an int before the rectangle
  // has been checked against the bucket.
  if (Width64(*dstRect) <= 0 || Height64(*dstRect) <= 0) return 1;
  if (!InsideBucket(*dstRect, dst)) return 0;
  const int w = Width(*dstRect), h = Height(*dstRect);
  // The source area must lie inside its bucket too, so its far edges fit.
  if (srcRect->left < 0 || srcRect->top < 0 || int64_t{srcRect->left} + w > src->mWidth ||
      int64_t{srcRect->top} + h > src->mHeight)
    return 0;
  // The size comes from the destination alone; the right and bottom of srcRect are ignored. A
  // caller has to pass a source corner with at least that much room to its right and below.
  const CPB_Rect srcArea{srcRect->left, srcRect->top, srcRect->left + w, srcRect->top + h};

  const Combiner combine(opacity, alpha != 0, proc);
  // The scan-line routines index whole words, so both buckets must be aligned. Otherwise the
  // per-pixel loop below applies the same rule through Load32 and Store32.
  const bool scanLines = combine.IsPlainAlpha() && WordAligned(src) && WordAligned(dst);
  int alphaTable[256];
  // Same formula as ScaledWeights, in the int form that DrawScanLineWithAlphaTransparent takes. At
  // opacity 256 the table stays unset, since the other scan-line routine is used then.
  if (scanLines && combine.Opacity() < 256)
    for (int a = 0; a < 256; ++a) alphaTable[a] = (a * combine.Opacity()) >> 8;

  for (int y = 0; y < h; ++y) {
    if (scanLines) {
      const unsigned int* s = Words(src, srcArea.left, srcArea.top + y);
      unsigned int* d = Words(dst, dstRect->left, dstRect->top + y);
      if (combine.Opacity() == 256)
        DrawScanLineWithAlpha(s, d, static_cast<unsigned int>(w));
      else
        DrawScanLineWithAlphaTransparent(s, d, static_cast<unsigned int>(w), alphaTable);
      continue;
    }
    const unsigned char* s = Pixel32(src, srcArea.left, srcArea.top + y);
    unsigned char* d = Pixel32(dst, dstRect->left, dstRect->top + y);
    // A plain copy needs no destination values, so the row goes over in one move; memmove allows
    // source and destination to overlap within it.
    if (combine.IsCopy()) {
      std::memmove(d, s, static_cast<size_t>(w) * 4);
      continue;
    }
    for (int x = 0; x < w; ++x) Store32(d + 4 * x, combine(Load32(d + 4 * x), Load32(s + 4 * x)));
  }
  return 1;
}

unsigned char CPB_PixelFX::BucketBlitNotEqualRect32(CPB_PixelBucket* dst, const CPB_Rect* dstRect,
                                                    const CPB_PixelBucket* src, const CPB_Rect* srcRect, int opacity,
                                                    unsigned char alpha, PBX_ChopProc proc) {
  if (!Workable32(dst, dstRect, src, srcRect)) return 0;
  if (!InsideBucket(*dstRect, dst) || !InsideBucket(*srcRect, src)) return 0;
  const int sw = Width(*srcRect), sh = Height(*srcRect), dw = Width(*dstRect), dh = Height(*dstRect);
  // Shrinking 4 columns to 3 gives step 87381, so columns 0, 1 and 2 are read and column 3 is
  // skipped; nothing is averaged here.
  const int64_t xStep = Step(sw, dw), yStep = Step(sh, dh);

  const Combiner combine(opacity, alpha != 0, proc);
  for (int j = 0; j < dh; ++j) {
    const unsigned char* s = Pixel32(src, srcRect->left, srcRect->top + static_cast<int>((j * yStep) >> 16));
    unsigned char* d = Pixel32(dst, dstRect->left, dstRect->top + j);
    int64_t ax = 0;
    if (combine.IsCopy()) {
      // Copying four bytes at a time makes no demand on alignment, so this loop needs no
      // WordAligned test.
      for (int i = 0; i < dw; ++i, ax += xStep) std::memcpy(d + 4 * i, s + 4 * (ax >> 16), 4);
    } else {
      for (int i = 0; i < dw; ++i, ax += xStep)
        Store32(d + 4 * i, combine(Load32(d + 4 * i), Load32(s + 4 * (ax >> 16))));
    }
  }
  return 1;
}

unsigned char CPB_PixelFX::BucketBlitSampledRect32(CPB_PixelBucket* dst, const CPB_Rect* dstRect,
                                                   const CPB_PixelBucket* src, const CPB_Rect* srcRect, int opacity,
                                                   unsigned char alpha, PBX_ChopProc proc) {
  if (!Workable32(dst, dstRect, src, srcRect)) return 0;
  if (!InsideBucket(*dstRect, dst) || !InsideBucket(*srcRect, src)) return 0;
  const int sw = Width(*srcRect), sh = Height(*srcRect), dw = Width(*dstRect), dh = Height(*dstRect);
  const int64_t xStep = Step(sw, dw), yStep = Step(sh, dh);

  const Combiner combine(opacity, alpha != 0, proc);
  // True exactly when the source is narrower than the destination. Equal widths give step 65536
  // and go to the box average, where each step covers a single column and returns it unchanged.
  // Only the width decides; a shrinking height still picks rows by position.
  const bool magnify = xStep <= 65535;
  // Magnifying with alpha at full opacity hands whole rows to the scan-line
  // blend (whose steps fit in an int: the source is narrower than dw).
  const bool scanLines =
      magnify && combine.IsPlainAlpha() && combine.Opacity() == 256 && WordAligned(src) && WordAligned(dst);

  for (int j = 0; j < dh; ++j) {
    const int64_t ay = j * yStep;
    const int64_t sy = ay >> 16;
    // The top 8 bits of the fraction serve as the vertical weight: doubling the height gives yStep
    // 32768, so row 1 has sy = 0 and fy = 128, halfway between two source rows.
    const uint32_t fy = static_cast<uint32_t>((ay >> 8) & 255);
    const int y0 = srcRect->top + static_cast<int>(sy);
    const unsigned char* row0 = Pixel32(src, srcRect->left, y0);
    // On the last source row the lower neighbour is the row itself, so nothing outside srcRect is
    // read.
    const unsigned char* row1 = sy < sh - 1 ? Pixel32(src, srcRect->left, y0 + 1) : row0;
    unsigned char* d = Pixel32(dst, dstRect->left, dstRect->top + j);

    if (scanLines) {
      LinearBlendScanLineWithAlpha(reinterpret_cast<unsigned int*>(d), reinterpret_cast<const unsigned int*>(row0),
                                   reinterpret_cast<const unsigned int*>(row1), 0, sw, dw, static_cast<int>(fy),
                                   static_cast<int>(xStep));
      continue;
    }
    int64_t ax = 0;
    for (int i = 0; i < dw; ++i, ax += xStep) {
      uint32_t S;
      if (magnify) {
        const int64_t sx = ax >> 16;
        // The same guard for columns: the last one is paired with itself.
        const int64_t sx1 = sx < sw - 1 ? sx + 1 : sx;
        S = Bilinear(row0, row1, sx, sx1, static_cast<uint32_t>((ax >> 8) & 255), fy);
      } else {
        // Box average of the whole columns that start inside this step; only
        // row0 is read.
        const int64_t first = (ax + 65535) >> 16;
        // Reducing 5 columns to 2 gives step 163840: the first pixel averages columns 0 to 2 and
        // the second columns 3 and 4, so none is used twice. The step is at least 65536 on this
        // branch, so the span holds at least one column and the division by n cannot be by zero.
        const int64_t end = (ax + xStep + 65535) >> 16;
        uint64_t sum[4] = {0, 0, 0, 0};
        for (int64_t c = first; c < end; ++c) {
          const uint32_t p = Load32(row0 + 4 * c);
          for (int k = 0; k < 4; ++k) sum[k] += (p >> (8 * k)) & 0xff;
        }
        const uint64_t n = static_cast<uint64_t>(end - first);
        S = 0;
        // Each channel, alpha included, is averaged on its own and rounded down.
        for (int k = 0; k < 4; ++k) S |= static_cast<uint32_t>(sum[k] / n) << (8 * k);
      }
      unsigned char* p = d + 4 * i;
      Store32(p, combine.IsCopy() ? S : combine(Load32(p), S));
    }
  }
  return 1;
}

unsigned char CPB_PixelFX::BucketBlitResize32(CPB_PixelBucket* dst, const CPB_Rect& dstRect,
                                              const CPB_PixelBucket* src, const CPB_Rect& srcRect) {
  if (!Workable32(dst, &dstRect, src, &srcRect)) return 0;
  const int64_t sw64 = Width64(srcRect), sh64 = Height64(srcRect), dw64 = Width64(dstRect), dh64 = Height64(dstRect);
  // Equal sizes become a plain row copy. Opacity 256 and a null procedure are passed explicitly,
  // so the object's transparency and combine procedure stay out of it.
  if (sw64 == dw64 && sh64 == dh64) return BucketBlitEqualRect32(dst, &dstRect, src, &srcRect, 256, 0, nullptr);
  // Must precede the step computation: with an extent of 0 or 1 the unsigned subtraction of 65537
  // would wrap round to a huge step.
  if (sw64 <= 2 || sh64 <= 2) return 0;
  if (dw64 == 0 || dh64 == 0) return 1;
  if (!InsideBucket(dstRect, dst) || !InsideBucket(srcRect, src)) return 0;
  const int sw = Width(srcRect), sh = Height(srcRect), dw = Width(dstRect), dh = Height(dstRect);

  // The last destination pixel samples just short of the last source pixel,
  // so the pair (s, s + 1) always exists. A one-pixel destination samples
  // the first source pixel (any step gives position 0 there).
  const uint64_t xStep = dw > 1 ? ((static_cast<uint64_t>(sw) << 16) - 65537) / static_cast<uint64_t>(dw - 1) : 0;
  const uint64_t yStep = dh > 1 ? ((static_cast<uint64_t>(sh) << 16) - 65537) / static_cast<uint64_t>(dh - 1) : 0;
  for (int j = 0; j < dh; ++j) {
    const uint64_t ay = yStep * static_cast<uint64_t>(j);
    const int y0 = srcRect.top + static_cast<int>(ay >> 16);
    const unsigned char* row0 = Pixel32(src, srcRect.left, y0);
    const unsigned char* row1 = Pixel32(src, srcRect.left, y0 + 1);
    const uint32_t fy = static_cast<uint32_t>((ay >> 8) & 255);
    unsigned char* d = Pixel32(dst, dstRect.left, dstRect.top + j);
    for (int i = 0; i < dw; ++i) {
      const uint64_t ax = xStep * static_cast<uint64_t>(i);
      const int64_t sx = static_cast<int64_t>(ax >> 16);
      Store32(d + 4 * i, Bilinear(row0, row1, sx, sx + 1, static_cast<uint32_t>((ax >> 8) & 255), fy));
    }
  }
  return 1;
}

// ---- colour through a mask ----

unsigned char CPB_PixelFX::BucketBlit32FromGray8(CPB_PixelBucket* dst, const CPB_Rect* dstRect,
                                                 const CPB_PixelBucket* mask, const CPB_Rect* maskRect,
                                                 unsigned int colour) {
  if (!Usable(dst) || !Usable(mask)) return 0;
  CPB_Rect dstR = dstRect ? *dstRect : Bounds(dst);
  CPB_Rect maskR = maskRect ? *maskRect : Bounds(mask);
  const int g = TransparencyToG(mTransparency);
  // Nothing to draw is reported in two ways: full transparency answers 0, an empty clip just below
  // answers 1.
  if (g == 256) return 0;
  CPB_Rect clip = Intersect(mClipRect, Bounds(dst));
  if (Empty(clip)) return 1;
  CPB_Rect maskBounds = Bounds(mask);
  if (!PB_AdjustBlitRects(&maskBounds, &clip, &maskR, &dstR)) return 0;
  const uint32_t opacity = static_cast<uint32_t>(256 - g);
  const int dw = Width(dstR), dh = Height(dstR);
  const int64_t xStep = Step(Width(maskR), dw), yStep = Step(Height(maskR), dh);
  // Depths are tested after the clip, so a call with an empty clip answers 1 even for depths that
  // cannot be drawn.
  if (mask->mDepth != 8 || dst->mDepth != 32) return 0;

  uint32_t t[256];
  ScaledWeights(t, opacity);
  // The mask value, scaled by the opacity, is the whole weight: m = 128 at opacity 128 gives 64, a
  // quarter. The alpha of `colour` does not affect the weight.
  ForEachMaskValue(mask, maskR, dw, dh, xStep, yStep, [&](int i, int j, uint32_t m) {
    unsigned char* d = Pixel32(dst, dstR.left + i, dstR.top + j);
    const uint32_t D = Load32(d);
    // The procedure is called for each visited pixel, also where the mask is 0; weight 0 then
    // keeps the destination as it was.
    const uint32_t K = mChopProc ? mChopProc(colour, D) : colour;
    Store32(d, Mix32(D, K, t[m]));
  });
  return 1;
}

unsigned char CPB_PixelFX::BucketBlit32FromGray8WNoResample(CPB_PixelBucket* dst, const CPB_Point* at,
                                                            const CPB_PixelBucket* mask, const CPB_Rect* maskRect,
                                                            unsigned int colour) {
  if (!Usable(dst) || !Usable(mask)) return 0;
  CPB_Rect maskR = maskRect ? *maskRect : Bounds(mask);
  if (!at) return 0;
  // Placed may shorten maskR, so it has to run before the rectangles are trimmed; the loop below
  // steps through both at the same rate.
  CPB_Rect dstR = Placed(*at, maskR);
  const int g = TransparencyToG(mTransparency);
  if (g == 256) return 0;
  if (ClipMissesBucket(mClipRect, dst)) return 1;
  CPB_Rect maskBounds = Bounds(mask), dstBounds = Bounds(dst);
  if (!PB_AdjustBlitRects(&maskBounds, &dstBounds, &maskR, &dstR)) return 0;
  if (mask->mDepth != 8 || dst->mDepth != 32) return 0;

  const uint32_t opacity = static_cast<uint32_t>(256 - g);
  uint32_t t[256];
  ScaledWeights(t, opacity);
  // One mask pixel a destination pixel: whole 16.16 steps.
  ForEachMaskValue(mask, maskR, Width(dstR), Height(dstR), 65536, 65536, [&](int i, int j, uint32_t m) {
    unsigned char* d = Pixel32(dst, dstR.left + i, dstR.top + j);
    const uint32_t D = Load32(d);
    const uint32_t K = mChopProc ? mChopProc(colour, D) : colour;
    Store32(d, Mix32(D, K, t[m]));
  });
  return 1;
}

unsigned char CPB_PixelFX::BucketBlit8FromGray8(CPB_PixelBucket* dst, const CPB_Rect* dstRect,
                                                const CPB_PixelBucket* mask, const CPB_Rect* maskRect,
                                                unsigned int value) {
  // Neither the clip rectangle nor the combine procedure is consulted in this form; the
  // transparency is, and the destination bucket's bounds do the trimming.
  if (!Usable(dst) || !Usable(mask)) return 0;
  CPB_Rect dstR = dstRect ? *dstRect : Bounds(dst);
  CPB_Rect maskR = maskRect ? *maskRect : Bounds(mask);
  const int g = TransparencyToG(mTransparency);
  if (g == 256) return 0;
  CPB_Rect maskBounds = Bounds(mask), dstBounds = Bounds(dst);
  if (!PB_AdjustBlitRects(&maskBounds, &dstBounds, &maskR, &dstR)) return 0;
  if (mask->mDepth != 8 || dst->mDepth != 8) return 0;

  const uint32_t opacity = static_cast<uint32_t>(256 - g);
  uint32_t t[256];
  ScaledWeights(t, opacity);
  // Only the low byte of `value` is drawn. With a destination of 100, a value of 200, a mask of
  // 128 and full opacity the result is 150.
  const uint32_t v = value & 0xff;
  const int dw = Width(dstR), dh = Height(dstR);
  const int64_t xStep = Step(Width(maskR), dw), yStep = Step(Height(maskR), dh);
  ForEachMaskValue(mask, maskR, dw, dh, xStep, yStep, [&](int i, int j, uint32_t m) {
    unsigned char* d = Pixel(dst, dstR.left + i, dstR.top + j);
    *d = static_cast<unsigned char>(MixChannel(*d, v, t[m]));
  });
  return 1;
}

// ---- alpha extraction and gray ----

unsigned char CPB_PixelFX::BucketBlitExtractAlpha8From32(CPB_PixelBucket* dst, const CPB_Rect* dstRect,
                                                         const CPB_PixelBucket* src, const CPB_Rect* srcRect) {
  if (!Usable(dst) || !Usable(src)) return 0;
  const CPB_Rect dstR = dstRect ? *dstRect : Bounds(dst);
  const CPB_Rect srcR = srcRect ? *srcRect : Bounds(src);
  // Equal sizes go to the one-to-one form, which trims rectangles reaching outside their buckets;
  // the scaled path below refuses such rectangles. Widths are compared in 64 bits because nothing
  // has been checked yet.
  if (Width64(dstR) == Width64(srcR) && Height64(dstR) == Height64(srcR)) {
    const CPB_Point at{dstR.left, dstR.top};
    return BucketBlitExtractAlpha8From32WNoResample(dst, &at, src, srcRect);
  }
  if (dst->mDepth != 8 || src->mDepth != 32) return 0;
  if (Width64(dstR) == 0 || Height64(dstR) == 0) return 1;
  // Nothing is clipped here, so rectangles must lie inside their buckets.
  if (!InsideBucket(dstR, dst) || !InsideBucket(srcR, src)) return 0;
  const int dw = Width(dstR), dh = Height(dstR);
  const int64_t xStep = Step(Width(srcR), dw), yStep = Step(Height(srcR), dh);
  for (int j = 0; j < dh; ++j) {
    const unsigned char* s = Pixel32(src, srcR.left, srcR.top + static_cast<int>((j * yStep) >> 16));
    int64_t ax = 0;
    for (int i = 0; i < dw; ++i, ax += xStep) {
      // The destination holds no 32-bit pixel to combine with, so the procedure gets the source
      // pixel for both arguments. With PBX_ChopInvert an alpha of 0x40 is stored as 0xbf.
      const uint32_t S = Load32(s + 4 * (ax >> 16));
      *Pixel(dst, dstR.left + i, dstR.top + j) = static_cast<unsigned char>(AlphaOf(mChopProc ? mChopProc(S, S) : S));
    }
  }
  return 1;
}

unsigned char CPB_PixelFX::BucketBlitExtractAlpha8From32WNoResample(CPB_PixelBucket* dst, const CPB_Point* at,
                                                                    const CPB_PixelBucket* src,
                                                                    const CPB_Rect* srcRect) {
  if (!Usable(dst) || !Usable(src)) return 0;
  CPB_Rect srcR = srcRect ? *srcRect : Bounds(src);
  if (!at) return 0;
  // As in the mask form, srcR may be shortened here together with dstR, which keeps the
  // pixel-for-pixel loop below in step.
  CPB_Rect dstR = Placed(*at, srcR);
  if (ClipMissesBucket(mClipRect, dst)) return 1;
  CPB_Rect srcBounds = Bounds(src), dstBounds = Bounds(dst);
  if (!PB_AdjustBlitRects(&srcBounds, &dstBounds, &srcR, &dstR)) return 0;
  if (dst->mDepth != 8 || src->mDepth != 32) return 0;
  const int w = Width(dstR), h = Height(dstR);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const uint32_t S = Load32(Pixel32(src, srcR.left + i, srcR.top + j));
      *Pixel(dst, dstR.left + i, dstR.top + j) = static_cast<unsigned char>(AlphaOf(mChopProc ? mChopProc(S, S) : S));
    }
  return 1;
}

unsigned char CPB_PixelFX::BucketBlit32To8(CPB_PixelBucket& dst, const CPB_PixelBucket& src) {
  // The references rule out null, so validity is the first test. Clip, transparency and combine
  // procedure play no part in this conversion.
  if (!dst.mValid || !src.mValid) return 0;
  if (dst.mDepth != 8 || src.mDepth != 32 || dst.mWidth != src.mWidth || dst.mHeight != src.mHeight) return 0;
  for (int y = 0; y < src.mHeight; ++y)
    for (int x = 0; x < src.mWidth; ++x)
      *Pixel(&dst, x, y) = static_cast<unsigned char>(GrayOf(Load32(Pixel32(&src, x, y))));
  return 1;
}

// ---- scan lines ----

void CPB_PixelFX::DrawScanLineWithAlpha(const unsigned int* src, unsigned int* dst, unsigned int count) {
  // Takes each pixel's alpha as its weight, the rule of Combiner at full opacity without a
  // procedure. Both pointers must be aligned for words; BucketBlitEqualRect32 checks that before
  // calling.
  for (unsigned int k = 0; k < count; ++k) dst[k] = Mix32(dst[k], src[k], AlphaOf(src[k]));
}

void CPB_PixelFX::DrawScanLineWithAlphaTransparent(const unsigned int* src, unsigned int* dst, unsigned int count,
                                                   int* alphaTable) {
  // alphaTable needs 256 entries with values in 0..256; they are converted to unsigned, so a
  // negative entry would turn into a huge weight.
  for (unsigned int k = 0; k < count; ++k)
    dst[k] = Mix32(dst[k], src[k], static_cast<uint32_t>(alphaTable[AlphaOf(src[k])]));
}

void CPB_PixelFX::LinearBlendScanLineWithAlpha(unsigned int* dst, const unsigned int* row0, const unsigned int* row1,
                                               int xStart, int srcWidth, int count, int fy, int xStep) {
  if (count <= 0) return;
  if (count == 1) {
    dst[0] = row0[0];
    return;
  }
  // The position is held as a whole column and a 16-bit fraction rather than one growing sum, so
  // long rows do not overflow an int.
  int sx = xStart >> 16;
  int fraction = xStart & 0xffff;
  const uint32_t wy = static_cast<uint32_t>(fy);
  for (int k = 0; k < count; ++k) {
    const uint32_t fx = static_cast<uint32_t>(fraction >> 8);
    // Repeats the last column at the right edge, matching the per-pixel path of
    // BucketBlitSampledRect32.
    const int sx1 = sx < srcWidth - 1 ? sx + 1 : sx;
    const uint32_t S = Mix32(Mix32(row0[sx], row0[sx1], fx), Mix32(row1[sx], row1[sx1], fx), wy);
    // The weight is the alpha of the interpolated sample, not of a single source pixel, so edges
    // between opaque and transparent pixels fade gradually.
    dst[k] = Mix32(dst[k], S, AlphaOf(S));
    fraction += xStep;
    // One carry is enough because the step is below 65536, which keeps the sum under 131072. With
    // step 39321 from 0, the second addition gives 78642: the column advances by one and 13106
    // remains.
    if (fraction > 65535) {
      ++sx;
      fraction -= 65536;
    }
  }
}
