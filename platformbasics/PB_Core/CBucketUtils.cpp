/*
 * Converts pixel buckets between depths, resizes and tiles them, and shows single channels of a
 * colour. The 16-bit paths share one decoder built from the bucket's format, while the resizing
 * and tiling paths leave the copying to CPB_PixelFX. Where a direct copy between two depths is
 * refused, resizing goes through 32-bit scratch images and converts at the end. Most functions
 * report failure by their result, and the scratch images are released on every path.
 */
#include "CBucketUtils.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>

#include "CColorConversion.h"
#include "CPB_PixelFXInternal.h"

using namespace pbfx;

namespace {

// Masks and shifts for one 16-bit format. r32 and g32 select the bits of a 32-bit pixel that
// survive packing: six for the wide channel, five otherwise. Blue needs no such mask, as its shift
// drops the low bits.
struct Decode16 {
  unsigned rMask, gMask, bMask, rShift, gShift, bShift;
  uint32_t r32, g32;

  explicit Decode16(int format) {
    CBucketUtils::Depth16To32Conversion(format, rMask, gMask, bMask, rShift, gShift, bShift);
    r32 = format == kPB_Format16_655 ? 0xfc0000u : 0xf80000u;
    g32 = format == kPB_Format16_565 ? 0xfc00u : 0xf800u;
  }
  // The low bits are left at zero, not filled by repetition: 0xffff in 565 becomes 0xf8fcf8. Alpha
  // comes out as 0.
  uint32_t To32(uint32_t p) const { return ((p & rMask) << rShift) | ((p & gMask) << gShift) | ((p & bMask) << bShift); }
  uint16_t To16(uint32_t q) const {
    return static_cast<uint16_t>(((q & r32) >> rShift) | ((q & g32) >> gShift) | ((q & 0xffu) >> bShift));
  }
};

inline uint16_t Load16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline void Store16(unsigned char* p, uint16_t v) { std::memcpy(p, &v, 2); }

// c = trunc(opacity x 255), held to 0..255 (NaN: 0).
inline int OpacityToC(float opacity) {
  if (!(opacity > 0.0f)) return 0;
  if (opacity >= 1.0f) return 255;
  // Cuts off the fraction, so 0.5 gives 127 and an opacity below 1/255 gives 0.
  return static_cast<int>(opacity * 255.0f);
}

inline bool SameSize(const CPB_PixelBucket& a, const CPB_PixelBucket& b) {
  return a.mWidth == b.mWidth && a.mHeight == b.mHeight;
}

// Scales 0..255 to 0..31 with the threshold t deciding the rounding. For v = 100, 3200 / 256 is
// 12.5, so t below 128 gives 12 and t from 128 to 255 gives 13. For v = 255 a t of 32 or more
// would reach 32, hence the cap.
inline uint32_t Dither5(int t, uint32_t v) {
  const uint32_t x = (static_cast<uint32_t>(t) + 32u * v) >> 8;
  return x > 31u ? 31u : x;
}

// v must lie in 0..255; a larger value would spill into the next channel.
inline uint32_t Grey(uint32_t v) { return (v << 16) | (v << 8) | v; }

}  // namespace

// The masks select a channel in the 16-bit pixel and the shifts move its top bit to the top of its
// byte in the 32-bit one. Red and green of 565 move by 8 and 5, blue by 3. Any other format is
// read as 555.
void CBucketUtils::Depth16To32Conversion(int format, unsigned& rMask, unsigned& gMask, unsigned& bMask,
                                         unsigned& rShift, unsigned& gShift, unsigned& bShift) {
  switch (format) {
    case kPB_Format16_655:
      rMask = 0xfc00; gMask = 0x03e0; bMask = 0x001f; rShift = 8; gShift = 6; bShift = 3;
      break;
    case kPB_Format16_556:
      rMask = 0xf800; gMask = 0x07c0; bMask = 0x003f; rShift = 8; gShift = 5; bShift = 2;
      break;
    case kPB_Format16_565:
      rMask = 0xf800; gMask = 0x07e0; bMask = 0x001f; rShift = 8; gShift = 5; bShift = 3;
      break;
    default:
      rMask = 0x7c00; gMask = 0x03e0; bMask = 0x001f; rShift = 9; gShift = 6; bShift = 3;
      break;
  }
}

bool CBucketUtils::BucketBlit16to32(CPB_PixelBucket& dst, CPB_PixelBucket const& src, float opacity) {
  if (!src.mValid || !dst.mValid || src.mDepth != 16 || dst.mDepth != 32 || !SameSize(dst, src)) return false;
  const Decode16 dec(src.mFormat);
  const int c = OpacityToC(opacity);
  // Nothing would show, so dst stays untouched and the call still succeeds.
  if (c == 0) return true;
  for (int y = 0; y < src.mHeight; ++y) {
    const unsigned char* s = Row(&src, y);
    unsigned char* d = Row(&dst, y);
    for (int x = 0; x < src.mWidth; ++x) {
      const uint32_t in = dec.To32(Load16(s + 2 * x));
      // At full opacity the pixel is overwritten, which also sets its alpha to 0.
      Store32(d + 4 * x, c >= 255 ? in : Mix32(Load32(d + 4 * x), in, static_cast<uint32_t>(c)));
    }
  }
  return true;
}

bool CBucketUtils::BucketBlit32to16(CPB_PixelBucket& dst, CPB_PixelBucket const& src, float opacity) {
  if (!src.mValid || !dst.mValid || dst.mDepth != 16 || src.mDepth != 32 || !SameSize(dst, src)) return false;
  // Gives the bit counts of red, green and blue in dst's format, ahead of the dithered path that
  // packs with _grshift16 and _ggshift16.
  switch (dst.mFormat) {
    case kPB_Format16_655: PB_Set16BitShifts(6, 5, 5); break;
    case kPB_Format16_556: PB_Set16BitShifts(5, 5, 6); break;
    case kPB_Format16_565: PB_Set16BitShifts(5, 6, 5); break;
    default: PB_Set16BitShifts(5, 5, 5); break;
  }
  const Decode16 dec(dst.mFormat);
  // Only an opacity of exactly 1 dithers. Above 1 the pixels are packed directly, below 1 they are
  // mixed with the old ones.
  const bool dither = opacity == 1.0f;
  const int c = dither ? 255 : (opacity > 1.0f ? 255 : OpacityToC(opacity));
  for (int y = 0; y < src.mHeight; ++y) {
    const unsigned char* s = Row(&src, y);
    unsigned char* d = Row(&dst, y);
    for (int x = 0; x < src.mWidth; ++x) {
      const uint32_t q = Load32(s + 4 * x);
      uint16_t out;
      if (dither) {
        // The threshold depends on the position alone, so the pattern repeats every 4 pixels both
        // ways.
        const int t = gPB_QDitherMatrix[(y & 3) * 4 + (x & 3)];
        out = static_cast<uint16_t>(Dither5(t, q & 0xff) | (Dither5(t, (q >> 8) & 0xff) << _ggshift16) |
                                    (Dither5(t, (q >> 16) & 0xff) << _grshift16));
      } else if (c >= 255) {
        out = dec.To16(q);
      } else {
        // The old pixel is widened so that the mixing happens at 32 bits. With c = 0 it is packed
        // again with its colour unchanged.
        const uint32_t old = dec.To32(Load16(d + 2 * x));
        out = dec.To16(c == 0 ? old : Mix32(old, q & ~3u, static_cast<uint32_t>(c)));
      }
      Store16(d + 2 * x, out);
    }
  }
  return true;
}

bool CBucketUtils::BucketBlit8to32Alpha(CPB_PixelBucket& dst, CPB_PixelBucket const& src) {
  if (!src.mValid || !dst.mValid || src.mDepth != 8 || dst.mDepth != 32 || !SameSize(dst, src)) return false;
  // An 8-bit value may sit in a wider pixel; the step follows the storage size and the first byte
  // is taken. With mPixelBits 32 the step is 4.
  const int step = src.mPixelBits / 8;
  for (int y = 0; y < src.mHeight; ++y) {
    const unsigned char* s = Row(&src, y);
    unsigned char* d = Row(&dst, y);
    // Byte 3 is alpha in a little-endian pixel; the three colour bytes are left alone.
    for (int x = 0; x < src.mWidth; ++x) d[4 * x + 3] = s[x * step];
  }
  return true;
}

// The caller owns the image returned and must delete it. Null means an unsuitable source or an
// image that could not be made large enough.
CPB_Offscreen* CBucketUtils::Convert32To24(CPB_PixelBucket const& src) {
  if (!src.mValid || src.mDepth != 32) return nullptr;
  CPB_Offscreen* off = new CPB_Offscreen(static_cast<unsigned>(src.mWidth), static_cast<unsigned>(src.mHeight), 24, 0, 0);
  if (!off->mValid || !off->mBucket.mValid || off->mBucket.mWidth < src.mWidth || off->mBucket.mHeight < src.mHeight) {
    delete off;
    return nullptr;
  }
  for (int y = 0; y < src.mHeight; ++y) {
    const unsigned char* s = Row(&src, y);
    unsigned char* d = Row(&off->mBucket, y);
    for (int x = 0; x < src.mWidth; ++x) {
      // Reverses the colour bytes and drops the fourth: 33 22 11 00 in memory becomes 11 22 33.
      d[3 * x + 0] = s[4 * x + 2];
      d[3 * x + 1] = s[4 * x + 1];
      d[3 * x + 2] = s[4 * x + 0];
    }
  }
  return off;
}

// Stretches the values found in src to the full 8-bit range and reports how to undo it: the
// original is about out * scale + offset. The minimum and maximum are complete before the first
// write, so src and dst may be the same bucket.
bool CBucketUtils::NormalizeBucket8(CPB_PixelBucket& dst, CPB_PixelBucket const& src, float& scale, float& offset) {
  if (!src.mValid || !dst.mValid || src.mDepth != 8 || dst.mDepth != 8) return false;
  // Written with src's size, so dst must hold it.
  if (dst.mWidth < src.mWidth || dst.mHeight < src.mHeight) return false;
  const int sstep = src.mPixelBits / 8, dstep = dst.mPixelBits / 8;
  int mn = 255, mx = 0;
  for (int y = 0; y < src.mHeight; ++y) {
    const unsigned char* s = Row(&src, y);
    for (int x = 0; x < src.mWidth; ++x) {
      const int v = s[x * sstep];
      if (v < mn) mn = v;
      if (v > mx) mx = v;
    }
  }
  // A flat image has no range to divide by; dst, scale and offset keep their values.
  if (mn == mx) return false;
  const int range = mx - mn;
  if (range > 0) {
    // The factor has 8 fraction bits. For values 50..150 it is 65280 / 100 = 652, so 100 becomes
    // 50 * 652 >> 8 = 127 and 150 becomes 254. Undoing 127 gives 127 * 0.392 + 50, about 100.
    const int g = 0xff00 / range;
    for (int y = 0; y < src.mHeight; ++y) {
      const unsigned char* s = Row(&src, y);
      unsigned char* d = Row(&dst, y);
      for (int x = 0; x < src.mWidth; ++x) d[x * dstep] = static_cast<unsigned char>(((s[x * sstep] - mn) * g) >> 8);
    }
  }
  scale = static_cast<float>(range) / 255.0f;
  offset = static_cast<float>(mn);
  return true;
}

namespace {

// A scratch 32-bit image; null when it cannot be made at exactly w x h.
std::unique_ptr<CPB_Offscreen> Scratch32(int w, int h) {
  if (w <= 0 || h <= 0) return nullptr;
  std::unique_ptr<CPB_Offscreen> off(
      new CPB_Offscreen(static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0, 0));
  if (!off->mValid || !off->mBucket.mValid || off->mBucket.mDepth != 32 || off->mBucket.mWidth != w ||
      off->mBucket.mHeight != h)
    return nullptr;
  return off;
}

// Filtered 32-bit resize of one area into another. The bilinear worker
// needs more than two source pixels each way; smaller sources (as met when
// shrinking to one or two pixels) are averaged by the sampled copy instead.
bool Resize32(CPB_PixelFX& fx, CPB_PixelBucket* dst, const CPB_Rect& dstRect, const CPB_PixelBucket* src,
              const CPB_Rect& srcRect) {
  if (fx.BucketBlitResize32(dst, dstRect, src, srcRect)) return true;
  return fx.BucketBlit(dst, &dstRect, src, &srcRect, 1, 0) != 0;
}

}  // namespace

// Growing or copying takes the direct route first, with sampled passed on to it. Shrinking is
// filtered, in one go between 32-bit images and otherwise by halves on a scratch copy. Without
// halve, two 32-bit images skip the halving; other depths still go through it.
bool CBucketUtils::BilinearResize(CPB_PixelBucket& dst, CPB_PixelBucket& src, unsigned char halve,
                                  unsigned char sampled) {
  if (!src.mValid || !dst.mValid || src.mWidth <= 0 || src.mHeight <= 0 || dst.mWidth <= 0 || dst.mHeight <= 0)
    return false;
  CPB_PixelFX fx;
  const CPB_Rect dstAll = Bounds(&dst);

  if (dst.mWidth >= src.mWidth && dst.mHeight >= src.mHeight) {
    if (&dst == &src) return true;
    if (fx.BucketBlit(&dst, nullptr, &src, nullptr, sampled, 0)) return true;
    // Depths the copy cannot convert while resizing go through 32 bits.
    std::unique_ptr<CPB_Offscreen> s = Scratch32(src.mWidth, src.mHeight);
    std::unique_ptr<CPB_Offscreen> d = Scratch32(dst.mWidth, dst.mHeight);
    if (!s || !d) return false;
    if (!fx.BucketBlit(&s->mBucket, nullptr, &src, nullptr, 0, 0)) return false;
    // Both images are 32-bit here, so the filter can be used; the result then only needs its depth
    // changed.
    const bool resized = sampled ? Resize32(fx, &d->mBucket, dstAll, &s->mBucket, Bounds(&s->mBucket))
                                 : fx.BucketBlit(&d->mBucket, nullptr, &s->mBucket, nullptr, 0, 0) != 0;
    if (!resized) return false;
    if (fx.BucketBlit(&dst, nullptr, &d->mBucket, nullptr, 0, 0)) return true;
    return dst.mDepth == 8 && fx.BucketBlit32To8(dst, d->mBucket);
  }

  // Shrinking in at least one direction.
  const bool bothThirtyTwo = src.mDepth == 32 && dst.mDepth == 32;
  // Both directions must shrink to half or less, otherwise one filtered resize does the work.
  const bool halving = halve && int64_t{src.mWidth} >= 2 * int64_t{dst.mWidth} &&
                       int64_t{src.mHeight} >= 2 * int64_t{dst.mHeight};
  if (bothThirtyTwo && !halving) return Resize32(fx, &dst, dstAll, &src, Bounds(&src));

  // Work on a 32-bit copy. Each step reads one image and writes the other,
  // so no step reads pixels it has already overwritten.
  const int tw = std::max(src.mWidth, dst.mWidth), th = std::max(src.mHeight, dst.mHeight);
  std::unique_ptr<CPB_Offscreen> cur = Scratch32(tw, th);
  if (!cur) return false;
  const CPB_Rect srcAll = Bounds(&src);
  // Placed in the corner at its own size, since the scratch image may be larger and the copy must
  // not stretch.
  if (!fx.BucketBlit(&cur->mBucket, &srcAll, &src, nullptr, 0, 0)) return false;
  std::unique_ptr<CPB_Offscreen> other;
  // Resizes the top-left w x h of cur into the other image and swaps them, so cur holds the latest
  // result. The second image is made only when a step needs it.
  auto step = [&](int w, int h, int nw, int nh) {
    if (!other && !(other = Scratch32(tw, th))) return false;
    if (!Resize32(fx, &other->mBucket, CPB_Rect{0, 0, nw, nh}, &cur->mBucket, CPB_Rect{0, 0, w, h})) return false;
    std::swap(cur, other);
    return true;
  };

  int w = src.mWidth, h = src.mHeight;
  // Halves each direction for as long as it stays at or above the target. 1000 x 300 to 100 x 100
  // goes to 500 x 150, then 250 x 150, then 125 x 150, and the last resize covers the rest.
  while (w / 2 >= dst.mWidth || h / 2 >= dst.mHeight) {
    const int nw = w / 2 >= dst.mWidth ? w / 2 : w;
    const int nh = h / 2 >= dst.mHeight ? h / 2 : h;
    if (!step(w, h, nw, nh)) return false;
    w = nw;
    h = nh;
  }
  // Brings the image to its final size while it is still 32-bit, so the copy into another depth
  // need not scale.
  if (dst.mDepth != 32 && (w != dst.mWidth || h != dst.mHeight)) {
    if (!step(w, h, dst.mWidth, dst.mHeight)) return false;
    w = dst.mWidth;
    h = dst.mHeight;
  }
  const CPB_Rect region{0, 0, w, h};
  if (dst.mDepth == 32) return Resize32(fx, &dst, dstAll, &cur->mBucket, region);
  if (fx.BucketBlit(&dst, nullptr, &cur->mBucket, &region, 1, 0)) return true;
  if (dst.mDepth != 8) return false;
  // BucketBlit32To8 is given no source area, so a sub-bucket limits it to the part in use.
  CPB_PixelBucket part;
  part.SetSubBucket(&cur->mBucket, w, h);
  return part.mValid && fx.BucketBlit32To8(dst, part);
}

// Replaces the image by one whose sides are the next powers of two, 300 x 200 becoming 512 x 256.
// On success the old object is deleted, so pointers to it or its bucket become invalid. On failure
// the caller keeps the old one.
bool CBucketUtils::OffScreenForcePow2Size(CPB_Offscreen*& offscreen, unsigned char resample) {
  if (!offscreen || !offscreen->mValid || !offscreen->mBucket.mValid) return false;
  // 64-bit sizes let the doubling pass INT_MAX without overflow before the check below rejects it.
  const int64_t w = offscreen->mBucket.mWidth, h = offscreen->mBucket.mHeight;
  if (w <= 0 || h <= 0) return false;
  int64_t pw = 1, ph = 1;
  while (pw < w) pw *= 2;
  while (ph < h) ph *= 2;
  if (pw == w && ph == h) return true;
  if (pw > INT_MAX || ph > INT_MAX) return false;
  std::unique_ptr<CPB_Offscreen> grown(new CPB_Offscreen(static_cast<unsigned>(pw), static_cast<unsigned>(ph),
                                                         static_cast<unsigned>(offscreen->mBitsPerPixel), 0, 0));
  if (!grown->mValid || !grown->mBucket.mValid || grown->mBucket.mWidth != pw || grown->mBucket.mHeight != ph)
    return false;
  bool filled;
  if (resample) {
    filled = BilinearResize(grown->mBucket, offscreen->mBucket, 1, 0);
  } else {
    CPB_PixelFX fx;
    // Without resampling the picture keeps its size in the top-left corner; this copy does not
    // write the area beyond it.
    const CPB_Rect corner = Bounds(&offscreen->mBucket);
    filled = fx.BucketBlit(&grown->mBucket, &corner, &offscreen->mBucket, nullptr, 0, 0) != 0;
  }
  if (!filled) return false;
  delete offscreen;
  offscreen = grown.release();
  return true;
}

bool CBucketUtils::TileABucket(CPB_PixelBucket& dst, CPB_PixelBucket& tile, unsigned char alphaFlag) {
  // An empty tile would never advance the loops.
  if (tile.mWidth <= 0 || tile.mHeight <= 0) return true;
  CPB_PixelFX fx;
  for (int y = 0; y < dst.mHeight; y += tile.mHeight)
    for (int x = 0; x < dst.mWidth; x += tile.mWidth) {
      CPB_Rect d{x, y, x + tile.mWidth, y + tile.mHeight};
      // Tiles at the right and bottom are cut, and the source area is cut to match so that nothing
      // is scaled. With dst 100 wide and a tile of 64, the second covers 64..100 and reads columns
      // 0..36.
      if (d.right > dst.mWidth) d.right = dst.mWidth;
      if (d.bottom > dst.mHeight) d.bottom = dst.mHeight;
      CPB_Rect s{0, 0, d.right - d.left, d.bottom - d.top};
      fx.BucketBlit(&dst, &d, &tile, &s, 0, alphaFlag);
    }
  return true;
}

void PB_DrawTiled(CPB_PixelBucket* dst, CPB_PixelBucket* tile, CPB_Rect& rect, unsigned int color, int phase,
                  CPB_PixelFX* fx) {
  if (!dst || !tile || !fx) return;
  const CPB_Rect area = Intersect(rect, fx->mClipRect);
  if (Empty(area)) return;
  const int tw = tile->mWidth, th = tile->mHeight;
  if (tw <= 0 || th <= 0 || (tile->mDepth != 8 && tile->mDepth != 32)) return;
  // Only the tiles that can reach a destination pixel are drawn: a large
  // rectangle with a small tile must not walk millions of clipped-away tiles
  // (nor step past the end of the coordinate range). The tile grid stays
  // anchored at the rectangle's top and its left edge minus the phase.
  const CPB_Rect visible = Intersect(area, Bounds(dst));
  if (Empty(visible)) return;
  // The caller's clip is narrowed for the blits and must be put back before returning.
  const CPB_Rect savedClip = fx->mClipRect;
  fx->mClipRect = area;
  // Brings any phase into 0..tw-1, since % keeps the sign: -3 with a tile of 16 gives 13.
  const int h = ((phase % tw) + tw) % tw;
  const int64_t x0 = int64_t{rect.left} - h, y0 = rect.top;
  // Start of the tile that contains the left visible edge. With rect.left 0, h 13, tw 16 and the
  // edge at 100, x0 is -13 and 113 / 16 * 16 = 112, so drawing starts at 99.
  const int64_t firstX = x0 + (int64_t{visible.left} - x0) / tw * tw;
  const int64_t firstY = y0 + (int64_t{visible.top} - y0) / th * th;
  for (int64_t y = firstY; y < visible.bottom; y += th)
    for (int64_t x = firstX; x < visible.right; x += tw) {
      CPB_Rect d{static_cast<int>(x), static_cast<int>(y), static_cast<int>(std::min<int64_t>(x + tw, INT_MAX)),
                 static_cast<int>(std::min<int64_t>(y + th, INT_MAX))};
      // color applies to 8-bit tiles only; 32-bit tiles are copied without it.
      if (tile->mDepth == 8)
        fx->BucketBlit32FromGray8(dst, &d, tile, nullptr, color);
      else
        fx->BucketBlit(dst, &d, tile, nullptr, 0, 0);
    }
  fx->mClipRect = savedClip;
}

// Keeps red in full and puts half of it in the other two, so the view is tinted but bright values
// still lighten: 200 shows as (200, 100, 100). The second argument is ignored, and alpha becomes
// 0.
unsigned CBucketUtils::ChopShowR(unsigned src, unsigned) {
  const unsigned v = (src >> 16) & 0xff;
  return (v << 16) | ((v >> 1) << 8) | (v >> 1);
}

unsigned CBucketUtils::ChopShowG(unsigned src, unsigned) {
  const unsigned v = (src >> 8) & 0xff;
  return ((v >> 1) << 16) | (v << 8) | (v >> 1);
}

unsigned CBucketUtils::ChopShowB(unsigned src, unsigned) {
  const unsigned v = src & 0xff;
  return ((v >> 1) << 16) | ((v >> 1) << 8) | v;
}

// Alpha has no colour of its own and is shown as grey, 0 as black and 255 as white.
unsigned CBucketUtils::ChopShowA(unsigned src, unsigned) { return Grey(src >> 24); }

// The conversion yields all three components and only the luma is shown. The chroma views below
// work the same way with cb and cr.
unsigned CBucketUtils::ChopShowY(unsigned src, unsigned) {
  int y, cb, cr;
  CColorConversion::RGBtoYCbCr((src >> 16) & 0xff, (src >> 8) & 0xff, src & 0xff, y, cb, cr);
  return Grey(static_cast<unsigned>(y));
}

unsigned CBucketUtils::ChopShowCb(unsigned src, unsigned) {
  int y, cb, cr;
  CColorConversion::RGBtoYCbCr((src >> 16) & 0xff, (src >> 8) & 0xff, src & 0xff, y, cb, cr);
  return Grey(static_cast<unsigned>(cb));
}

unsigned CBucketUtils::ChopShowCr(unsigned src, unsigned) {
  int y, cb, cr;
  CColorConversion::RGBtoYCbCr((src >> 16) & 0xff, (src >> 8) & 0xff, src & 0xff, y, cb, cr);
  return Grey(static_cast<unsigned>(cr));
}

// Uses the packed overload and returns its word as it comes, without turning it into grey.
unsigned CBucketUtils::ChopShowYCbCr(unsigned src, unsigned) { return CColorConversion::RGBtoYCbCr(src); }
