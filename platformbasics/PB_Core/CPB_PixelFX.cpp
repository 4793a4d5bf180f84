/*
 * Fills, inverts, scrolls and halves pixel memory described by CPB_PixelBucket. The fill, invert
 * and scroll methods check the bucket with Usable and cut the rectangle to its Bounds before
 * touching memory. The fill wrappers add the object's state, mClipRect, mTransparency and
 * mChopProc, and pass on to BucketFillRectAlphaOrColor. The PBX_Chop functions are combine
 * procedures taking a source and a destination pixel, the form in which the fill calls its
 * procedure. A result of 0 means refused or outside the bucket, while 1 also covers a rectangle
 * that the clip rectangle removed entirely.
 */
#include "CPB_PixelFX.h"

#include <cstdint>
#include <cstring>

#include "CPB_PixelFXInternal.h"

using namespace pbfx;

// The rectangles start at the full signed 16-bit range, so the clip rectangle cuts nothing from a
// bucket within those coordinates until it is changed.
CPB_PixelFX::CPB_PixelFX()
    : mLastSrcRect{-32768, -32768, 32767, 32767},
      mLastDstRect{-32768, -32768, 32767, 32767},
      mClipRect{-32768, -32768, 32767, 32767},
      mWrapEdges(0),
      mChopProc(nullptr),
      mTransparency(0.0f) {}

CPB_PixelFX::~CPB_PixelFX() {}

// ---- fills ----

namespace {

// The wrappers clip a given rectangle to the clip rectangle; a null one
// stays null (whole bucket, clip not applied). False: nothing left to fill.
bool ClipFillRect(const CPB_Rect* rect, const CPB_Rect& clip, CPB_Rect* out) {
  *out = Intersect(*rect, clip);
  return !Empty(*out);
}

}  // namespace

unsigned char CPB_PixelFX::BucketFillRect(CPB_PixelBucket* bucket, const CPB_Rect* rect, unsigned int colour) {
  CPB_Rect r;
  // `r` is filled only for a non-null rectangle, and the call below reads it only in that case.
  // Being clipped away counts as success.
  if (rect && !ClipFillRect(rect, mClipRect, &r)) return 1;
  return BucketFillRectAlphaOrColor(bucket, rect ? &r : nullptr, colour, 1, 1, mTransparency, mChopProc);
}

unsigned char CPB_PixelFX::BucketFillColorRect(CPB_PixelBucket* bucket, const CPB_Rect* rect, unsigned int colour) {
  CPB_Rect r;
  if (rect && !ClipFillRect(rect, mClipRect, &r)) return 1;
  return BucketFillRectAlphaOrColor(bucket, rect ? &r : nullptr, colour, 1, 0, mTransparency, mChopProc);
}

unsigned char CPB_PixelFX::BucketFillAlphaRect(CPB_PixelBucket* bucket, const CPB_Rect* rect, unsigned int colour) {
  CPB_Rect r;
  if (rect && !ClipFillRect(rect, mClipRect, &r)) return 1;
  return BucketFillRectAlphaOrColor(bucket, rect ? &r : nullptr, colour, 0, 1, mTransparency, mChopProc);
}

// Does the work for the three wrappers but does not apply mClipRect itself; a direct caller is
// limited only by the bucket's bounds.
unsigned char CPB_PixelFX::BucketFillRectAlphaOrColor(CPB_PixelBucket* bucket, const CPB_Rect* rect,
                                                      unsigned int colour, unsigned char doColour,
                                                      unsigned char doAlpha, float transparency, PBX_ChopProc proc) {
  if (!Usable(bucket)) return 0;
  const CPB_Rect r = Intersect(rect ? *rect : Bounds(bucket), Bounds(bucket));
  if (Empty(r)) return 0;

  const int g = TransparencyToG(transparency);
  // At g = 256 the opacity below would be 0 and no pixel could change, so the call ends here with
  // 0.
  if (g == 256) return 0;
  // Bit 0 selects alpha, bit 1 colour and bit 2 a combine procedure: colour and alpha with a
  // procedure make 1 + 2 + 4 = 7, and 3 is a plain fill of all channels.
  const int mode = (doAlpha ? 1 : 0) + (doColour ? 2 : 0) + (proc ? 4 : 0);
  if (mode == 0) return 0;

  const int w = Width(r);
  // An opaque plain fill stores the colour without reading the destination. The value is written
  // as it is, cut to its low 8 or 16 bits at those depths, so it must already be in the bucket's
  // pixel format.
  if (g == 0 && mode == 3 && !mChopProc) {
    switch (bucket->mDepth) {
      case 8:
        for (int y = r.top; y < r.bottom; ++y) {
          // memset needs neighbouring pixels in neighbouring bytes, which holds only when a pixel
          // occupies exactly 8 bits; otherwise one byte per pixel is set.
          if (bucket->mPixelBits == 8) {
            std::memset(Pixel(bucket, r.left, y), static_cast<int>(colour & 0xff), static_cast<size_t>(w));
          } else {
            for (int x = r.left; x < r.right; ++x) *Pixel(bucket, x, y) = static_cast<unsigned char>(colour);
          }
        }
        return 1;
      case 16: {
        const uint16_t v = static_cast<uint16_t>(colour);
        for (int y = r.top; y < r.bottom; ++y)
          for (int x = r.left; x < r.right; ++x) std::memcpy(Pixel(bucket, x, y), &v, 2);
        return 1;
      }
      case 32:
        for (int y = r.top; y < r.bottom; ++y)
          for (int x = r.left; x < r.right; ++x) Store32(Pixel32(bucket, x, y), colour);
        return 1;
      default:
        break;
    }
  }

  // Mixing and combining work on four 8-bit channels, so other depths stop here.
  if (bucket->mDepth != 32) return 0;
  const uint32_t opacity = static_cast<uint32_t>(256 - g);
  // Opacity 255 and 256 both count as a full set in the masked modes, which then copy the channels
  // exactly instead of mixing.
  const bool opaqueSet = opacity >= 255;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      unsigned char* p = Pixel32(bucket, x, y);
      const uint32_t D = Load32(p);
      // The procedure sees the fill colour as source and the current pixel as destination. Its
      // result replaces the colour and still passes through the opacity and the channel selection
      // below.
      const uint32_t C = proc ? proc(colour, D) : colour;
      uint32_t out;
      switch (mode) {
        case 1:
        case 4:
        case 5:  // alpha only (from the colour, or from the procedure's result)
          // The masks put back the channels that are not selected, because Mix32 blends whole
          // pixels. Mode 4, a procedure with neither flag set, lands here and so changes alpha
          // only.
          out = opaqueSet ? (D & 0x00ffffffu) | (C & 0xff000000u)
                          : (D & 0x00ffffffu) | (Mix32(D, C, opacity) & 0xff000000u);
          break;
        case 2:
        case 6:  // colour only
          out = opaqueSet ? (D & 0xff000000u) | (C & 0x00ffffffu)
                          : (D & 0xff000000u) | (Mix32(D, C, opacity) & 0x00ffffffu);
          break;
        default:  // 3, 7: all four channels, no opaque shortcut
          out = Mix32(D, C, opacity);
          break;
      }
      Store32(p, out);
    }
  }
  return 1;
}

// ---- inversion and scrolling ----

unsigned char CPB_PixelFX::BucketInvertRect(CPB_PixelBucket* bucket, const CPB_Rect* rect, unsigned char doColour,
                                            unsigned char doAlpha) {
  if (!Usable(bucket)) return 0;
  CPB_Rect r = Intersect(rect ? *rect : Bounds(bucket), Bounds(bucket));
  if (Empty(r)) return 0;
  // Unlike the fills, a null rectangle is clipped here as well. The two steps are kept apart
  // because missing the bucket returns 0 and being clipped away returns 1.
  r = Intersect(r, mClipRect);
  if (Empty(r)) return 1;

  // An 8-bit pixel has a single channel, so the two flags have no effect at this depth.
  if (bucket->mDepth == 8) {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        unsigned char* p = Pixel(bucket, x, y);
        *p = static_cast<unsigned char>(~*p);
      }
    return 1;
  }
  if (bucket->mDepth != 32) return 0;
  // XOR with ones turns a channel c into 255 - c: with colour only, 0x80402010 becomes 0x80BFDFEF.
  // Inverting the same area again restores it.
  const uint32_t mask = (doAlpha ? 0xff000000u : 0u) | (doColour ? 0x00ffffffu : 0u);
  if (!mask) return 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      unsigned char* p = Pixel32(bucket, x, y);
      Store32(p, Load32(p) ^ mask);
    }
  return 1;
}

// Moves the content of the area by (dx, dy) within the bucket. The strip it moves away from is not
// cleared and keeps its old pixels, so the caller has to repaint it.
unsigned char CPB_PixelFX::BucketScrollRect(CPB_PixelBucket* bucket, const CPB_Rect* rect, int dx, int dy) {
  if (!Usable(bucket)) return 0;
  CPB_Rect bounds = Bounds(bucket);
  // The area is kept inside the bucket: the target is clipped to the area
  // only, so an area reaching past the bucket would otherwise be written
  // outside the pixel memory.
  CPB_Rect area = Intersect(rect ? *rect : bounds, bounds);
  if (Empty(area)) return 0;

  CPB_Rect source = area;
  // The sums are formed in 64 bits, where they cannot overflow, then narrowed. The test below
  // compares both forms, so left = 10 with dx = 2147483647 is noticed instead of wrapping to a
  // negative edge.
  CPB_Rect target{static_cast<int>(static_cast<int64_t>(area.left) + dx),
                  static_cast<int>(static_cast<int64_t>(area.top) + dy),
                  static_cast<int>(static_cast<int64_t>(area.right) + dx),
                  static_cast<int>(static_cast<int64_t>(area.bottom) + dy)};
  if (static_cast<int64_t>(area.left) + dx != target.left || static_cast<int64_t>(area.right) + dx != target.right ||
      static_cast<int64_t>(area.top) + dy != target.top || static_cast<int64_t>(area.bottom) + dy != target.bottom)
    return 0;  // moved out of the coordinate range: nothing of the area is covered
  if (!PB_AdjustBlitRects(&bounds, &area, &source, &target)) return 0;
  const int rows = Height(target);
  if (rows <= 0) return 1;

  const size_t bytes = static_cast<size_t>(Width(target)) * bucket->mDepth / 8;
  const intptr_t srcOff = static_cast<intptr_t>(source.left) * bucket->mBytesPerPixel;
  const intptr_t dstOff = static_cast<intptr_t>(target.left) * bucket->mBytesPerPixel;
  // Rows must be read before they are overwritten. Scrolling rows 0 to 9 down by 3 copies row 6 to
  // 9 first; starting at the top would put row 0 over row 3 before row 3 had moved to 6. Overlap
  // within a row, as when dy is 0, is handled by memmove.
  const bool upwards = source.bottom < target.bottom;  // content moves down: start at the last row
  for (int k = 0; k < rows; ++k) {
    const int i = upwards ? rows - 1 - k : k;
    std::memmove(Row(bucket, target.top + i) + dstOff, Row(bucket, source.top + i) + srcOff, bytes);
  }
  return 1;
}

// ---- tests ----

unsigned char CPB_PixelFX::CompatiblePixelBuckets(const CPB_PixelBucket* a, const CPB_PixelBucket* b) {
  // Only the depth has to match: 16-bit buckets with different field layouts still count as
  // compatible, since mFormat is not compared.
  return a && b && a->mValid && b->mValid && a->mDepth == b->mDepth;
}

unsigned char CPB_PixelFX::EqualBuckets(const CPB_PixelBucket* a, const CPB_PixelBucket* b) {
  if (!a || !b) return 0;
  // Compares the shape of the memory, not its content: pixels, base address, format code and
  // validity play no part.
  return a->mHeight == b->mHeight && a->mWidth == b->mWidth && a->mRowBytes == b->mRowBytes &&
         a->mDepth == b->mDepth && a->mTopDown == b->mTopDown;
}

// Converts a rectangle in place between top-down and bottom-up rows; a top-down bucket leaves it
// as it is. With height 100, rows 10 to 30 become 70 to 90. Applying it twice gives the original
// back as long as no edge was limited to the integer range.
unsigned char CPB_PixelFX::FlipBlitRect(CPB_PixelBucket* bucket, CPB_Rect* rect) {
  if (!bucket || !rect) return 0;
  if (bucket->mTopDown) return 1;
  // Mirrored in 64 bits: an edge far outside the bucket mirrors to beyond the
  // other end of the coordinate range, where it stays at the range's end
  // instead of wrapping round to this side.
  const auto mirrored = [bucket](int edge) {
    const int64_t v = int64_t{bucket->mHeight} - edge;
    return static_cast<int>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
  };
  // The old top is saved because the next line overwrites it. Top and bottom trade places, which
  // keeps top below bottom in value.
  const int top = rect->top;
  rect->top = mirrored(rect->bottom);
  rect->bottom = mirrored(top);
  return 1;
}

// ---- combine procedures ----

namespace {

// Shift 0 is blue, 8 green, 16 red and 24 alpha.
inline uint32_t Ch(uint32_t p, int shift) { return (p >> shift) & 0xff; }

// Applies `f` to red, green and blue; alpha from `alphaFrom`.
template <typename F>
uint32_t PerColour(uint32_t s, uint32_t d, uint32_t alphaFrom, F f) {
  uint32_t out = alphaFrom & 0xff000000u;
  // The mask keeps a result above 255 from spilling into the next channel.
  for (int shift = 0; shift <= 16; shift += 8) out |= (f(Ch(s, shift), Ch(d, shift)) & 0xff) << shift;
  return out;
}

}  // namespace

// Alpha is inverted along with the colours, so an opaque source becomes fully transparent.
unsigned int PBX_ChopInvert(unsigned int s, unsigned int) { return ~s; }

unsigned int PBX_ChopInvertColor(unsigned int s, unsigned int) { return s ^ 0x00ffffffu; }

unsigned int PBX_ChopInvertAlpha(unsigned int s, unsigned int) { return s ^ 0xff000000u; }

unsigned int PBX_ChopAdd(unsigned int s, unsigned int d) {
  // Saturates instead of wrapping: 200 + 100 gives 255. Alpha is the source's, as in the three
  // procedures that follow.
  return PerColour(s, d, s, [](uint32_t a, uint32_t b) { return a + b > 255 ? 255u : a + b; });
}

unsigned int PBX_ChopSubtract(unsigned int s, unsigned int d) {
  // The destination is taken from the source, not the other way round. The comparison comes first
  // because unsigned 50 - 80 would wrap; it gives 0.
  return PerColour(s, d, s, [](uint32_t a, uint32_t b) { return a > b ? a - b : 0u; });
}

unsigned int PBX_ChopMultiply(unsigned int s, unsigned int d) {
  // Shifting by 8 divides by 256, not 255, so white times white gives 65025 >> 8 = 254.
  return PerColour(s, d, s, [](uint32_t a, uint32_t b) { return (a * b) >> 8; });
}

unsigned int PBX_ChopScreen(unsigned int s, unsigned int d) {
  // Multiplies the inverted channels and inverts the result. White on either side gives exactly
  // 255, while black on black gives 255 - 254 = 1 because of the division by 256.
  return PerColour(s, d, s, [](uint32_t a, uint32_t b) { return 255 - (((255 - a) * (255 - b)) >> 8); });
}

unsigned int PBX_ChopAlphaOnly(unsigned int s, unsigned int d) { return (s & 0xff000000u) | (d & 0x00ffffffu); }

unsigned int PBX_ChopColorOnly(unsigned int s, unsigned int d) { return (d & 0xff000000u) | (s & 0x00ffffffu); }

unsigned int PBX_ChopGrey(unsigned int s, unsigned int) {
  // The weights add up to 256, but each product is cut to an integer before the sum, so white
  // gives 77 + 152 + 24 = 253.
  const uint32_t y = ((78 * Ch(s, 16)) >> 8) + ((153 * Ch(s, 8)) >> 8) + ((25 * Ch(s, 0)) >> 8);
  return (s & 0xff000000u) | (y << 16) | (y << 8) | y;
}

// ---- halving ----

namespace {

// Field masks of a 16-bit pixel by sub-format (red, green, blue).
void Masks16(int32_t format, uint32_t masks[3]) {
  switch (format) {
    case kPB_Format16_655:
      masks[0] = 0xfc00, masks[1] = 0x03e0, masks[2] = 0x001f;
      break;
    case kPB_Format16_556:
      masks[0] = 0xf800, masks[1] = 0x07c0, masks[2] = 0x003f;
      break;
    case kPB_Format16_565:
      masks[0] = 0xf800, masks[1] = 0x07e0, masks[2] = 0x001f;
      break;
    default:
      masks[0] = 0x7c00, masks[1] = 0x03e0, masks[2] = 0x001f;
      break;
  }
}

int LowestBit(uint32_t mask) {
  // The mask must not be 0, or the loop would never end; the masks from Masks16 all have bits set.
  int shift = 0;
  while (!(mask & 1u)) mask >>= 1, ++shift;
  return shift;
}

uint16_t Load16(const unsigned char* p) {
  uint16_t v;
  // Copying the bytes avoids any demand on the address's alignment.
  std::memcpy(&v, p, 2);
  return v;
}

}  // namespace

// Each destination pixel is the average of a 2 x 2 source block, channel by channel and rounded
// down. Pixels of the destination outside the halved image are left untouched.
unsigned char PB_2XDownSample(CPB_PixelBucket* src, CPB_PixelBucket* dst) {
  if (!Usable(src) || !Usable(dst)) return 0;
  if (src->mWidth <= 1 || src->mHeight <= 1) return 0;
  // Pixels are written in the source's format, so a destination of another
  // depth would be overrun.
  if (dst->mDepth != src->mDepth) return 0;
  // An odd last row or column is dropped: a width of 5 gives 2 columns, read from source columns 0
  // to 3. A smaller destination crops the result instead of scaling further.
  const int rows = src->mHeight / 2 < dst->mHeight ? src->mHeight / 2 : dst->mHeight;
  const int cols = src->mWidth / 2 < dst->mWidth ? src->mWidth / 2 : dst->mWidth;

  switch (src->mDepth) {
    case 8:
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
          const unsigned sum = *Pixel(src, 2 * x, 2 * y) + *Pixel(src, 2 * x + 1, 2 * y) +
                               *Pixel(src, 2 * x, 2 * y + 1) + *Pixel(src, 2 * x + 1, 2 * y + 1);
          *Pixel(dst, x, y) = static_cast<unsigned char>(sum >> 2);
        }
      return 1;
    case 16: {
      uint32_t masks[3];
      Masks16(src->mFormat, masks);
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
          const uint32_t p[4] = {Load16(Pixel(src, 2 * x, 2 * y)), Load16(Pixel(src, 2 * x + 1, 2 * y)),
                                 Load16(Pixel(src, 2 * x, 2 * y + 1)), Load16(Pixel(src, 2 * x + 1, 2 * y + 1))};
          uint32_t out = 0;
          for (uint32_t m : masks) {
            // Fields are moved down to bit 0 before adding so that carries stay out of their
            // neighbours. Four 6-bit values add up to at most 252, and 252 >> 2 = 63 fits the
            // field again.
            const int shift = LowestBit(m);
            const uint32_t sum = ((p[0] & m) >> shift) + ((p[1] & m) >> shift) + ((p[2] & m) >> shift) +
                                 ((p[3] & m) >> shift);
            out |= (sum >> 2) << shift;
          }
          const uint16_t v = static_cast<uint16_t>(out);
          std::memcpy(Pixel(dst, x, y), &v, 2);
        }
      return 1;
    }
    case 32:
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
          const uint32_t p[4] = {Load32(Pixel32(src, 2 * x, 2 * y)), Load32(Pixel32(src, 2 * x + 1, 2 * y)),
                                 Load32(Pixel32(src, 2 * x, 2 * y + 1)), Load32(Pixel32(src, 2 * x + 1, 2 * y + 1))};
          uint32_t out = 0;
          for (int shift = 0; shift < 32; shift += 8) {
            // Alpha is averaged like the colours and does not weight them. Values of 255, 255, 254
            // and 254 add up to 1018, which gives 254.
            const uint32_t sum = Ch(p[0], shift) + Ch(p[1], shift) + Ch(p[2], shift) + Ch(p[3], shift);
            out |= (sum >> 2) << shift;
          }
          Store32(Pixel32(dst, x, y), out);
        }
      return 1;
    default:
      return 0;
  }
}
