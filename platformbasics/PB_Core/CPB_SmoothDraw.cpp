/*
 * Draws smooth text by supersampling: the caller paints on a surface four times as wide and high,
 * the result is packed to one bit per sample, and each 4 x 4 block is counted into the coverage of
 * one pixel. Coverage is either kept in an 8-bit cache, to be blended later at a position or
 * angle, or turned straight into colour. The order is BeginCachedDrawing, painting,
 * EndCachedDrawing, CacheTextInto8Bit, then a blit. The steps share the surface, the packed bits,
 * the caches and the current colour and transparency, and a null bucket stands for the object's
 * own cache.
 */
#include "CPB_SmoothDraw.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "CPB_PixelFX.h"
#include "CPB_PlaneGradients.h"
#include "CPB_Rect.h"
#include "PB_Memory.h"
#include "PB_Window.h"

// Number of set bits in a nibble: index 13 (binary 1101) gives 3.
const unsigned char countArray[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
// Indexed by how many of a pixel's 16 samples are background, and subtracted from 255 to get
// coverage. The first CPB_SmoothDraw constructed replaces these values for the whole program, so
// Write1BitTo8Bit gives 99 for 8 background samples before that and 101 after. The last entry,
// 256, marks a pixel without ink.
int gammaArray[17] = {0, 16, 32, 56, 70, 90, 110, 132, 156, 175, 200, 210, 220, 230, 240, 250, 256};
unsigned char gammaInit = 0;

namespace {

// p + floor((c - p) w / 256) on each of the four bytes, alpha included.
uint32_t Blend(uint32_t p, uint32_t c, uint32_t w) {
  uint32_t out = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    const int pc = static_cast<int>((p >> sh) & 0xff), cc = static_cast<int>((c >> sh) & 0xff);
    // Multiplying before the shift keeps the sum non-negative for weights from 0 to 256, so no
    // byte spills into its neighbour. From 200 towards 100 at weight 128 gives 38400 >> 8 = 150.
    out |= static_cast<uint32_t>((pc * 256 + (cc - pc) * static_cast<int>(w)) >> 8) << sh;
  }
  return out;
}

// Runs from 256 (opaque) down to 0: a transparency of 0.2 gives 256 - 51 = 205. Nothing is clamped
// here; a transparency above 1 turns negative and Cover then draws nothing.
int Opacity(float transparency) { return 256 - PB_SafeTrunc32(transparency * 256.0f); }

// Pixels of a caller's bucket are read and written byte-wise: its rows need
// not start on a multiple of four bytes.
uint32_t LoadPixel(const unsigned* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void StorePixel(unsigned* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

// Applies coverage v at opacity a to the pixel.
void Cover(unsigned* p, int v, int a, uint32_t colour) {
  const int V = v * a;
  const int m = V >> 8;
  if (m <= 0) return;
  // 65280 is coverage 255 at opacity 256, where the colour is stored outright. Blending there
  // would use weight 255 of 256 and fall short of it. Coverage 128 at opacity 205 blends with
  // weight 102.
  if (V > 65279)
    StorePixel(p, colour);
  else
    StorePixel(p, Blend(LoadPixel(p), colour, static_cast<uint32_t>(m)));
}

// Empty buckets pass, since the loops over them simply do not run.
bool Is(const CPB_PixelBucket* b, unsigned depth) {
  return b && b->mValid && b->mRow0 && b->mDepth == depth && b->mWidth >= 0 && b->mHeight >= 0;
}

// Byte column i of source row r of a 1-bit bucket.
inline unsigned char Byte1(const CPB_PixelBucket* s, int r, int i) {
  return s->mRow0[static_cast<intptr_t>(r) * s->mRowStep + i];
}

// A 1-bit bucket holds at least 4 h rows of w / 2 bytes.
bool Covers1(const CPB_PixelBucket* s, unsigned w, unsigned h) {
  // One packed byte holds four samples for each of two neighbouring pixels, hence w / 2 bytes. The
  // row step may be negative, so its magnitude is compared.
  return static_cast<int64_t>(s->mHeight) >= 4 * static_cast<int64_t>(h) &&
         (static_cast<int64_t>(s->mWidth) + 7) / 8 >= static_cast<int64_t>(w / 2) &&
         (s->mRowStep >= 0 ? s->mRowStep : -s->mRowStep) >= static_cast<int64_t>(w / 2);
}

}  // namespace

// ---------------------------------------------------------------- free functions

bool MinimizeSize(CPB_Offscreen** slot, int width, int height, int depth) {
  if (!slot) return false;
  CPB_Offscreen* o = *slot;
  // An image that is already large enough is kept with its old contents, so callers may get more
  // than they asked for and must clear it themselves. The unsigned comparison makes a negative
  // size look huge, which leads to the refusal below.
  if (o && static_cast<unsigned>(o->mWidth) >= static_cast<unsigned>(width) &&
      static_cast<unsigned>(o->mHeight) >= static_cast<unsigned>(height) && o->mBitsPerPixel == depth)
    return o->mValid != 0;
  // The old image goes before the new one is made, and the slot is cleared at once so that an
  // early return leaves no dangling pointer.
  delete o;
  *slot = nullptr;
  if (width < 0 || height < 0) return false;
  *slot = new CPB_Offscreen(static_cast<unsigned>(width), static_cast<unsigned>(height),
                            static_cast<unsigned>(depth), 1, depth != 8);
  return *slot && (*slot)->mValid;
}

void Write1BitTo8Bit(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3, unsigned char* out) {
  // Four bytes add up to 1020 only when all are 255, which means no ink in either pixel.
  if (b0 + b1 + b2 + b3 == 1020) {
    out[0] = out[1] = 0;
    return;
  }
  // The high nibbles form the left pixel and the low nibbles the right one. Four bytes of 0xF0
  // give counts of 16 and 0, so the left pixel gets 0 and the right one 255.
  const int hi = countArray[b0 >> 4] + countArray[b1 >> 4] + countArray[b2 >> 4] + countArray[b3 >> 4];
  const int lo = countArray[b0 & 15] + countArray[b1 & 15] + countArray[b2 & 15] + countArray[b3 & 15];
  // The test for 256 is needed because 255 - 256 would wrap to 255, turning blank paper into solid
  // ink.
  out[0] = static_cast<unsigned char>(gammaArray[hi] == 256 ? 0 : 255 - gammaArray[hi]);
  out[1] = static_cast<unsigned char>(gammaArray[lo] == 256 ? 0 : 255 - gammaArray[lo]);
}

void Write1BitTo32Bit(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3, unsigned* out,
                      unsigned color) {
  // Blank pixels are left untouched here, whereas the 8-bit version writes zeros.
  if (b0 + b1 + b2 + b3 == 1020) return;
  const int n[2] = {countArray[b0 >> 4] + countArray[b1 >> 4] + countArray[b2 >> 4] + countArray[b3 >> 4],
                    countArray[b0 & 15] + countArray[b1 & 15] + countArray[b2 & 15] + countArray[b3 & 15]};
  for (int k = 0; k < 2; ++k) {
    // The weight falls linearly and does not use gammaArray: 8 background samples give 127, 15
    // give 15, and 16 would give -1 and are therefore skipped.
    const int w = n[k] < 16 ? 255 - 16 * n[k] : 0;
    if (w == 0) continue;
    StorePixel(out + k, w == 255 ? color : Blend(LoadPixel(out + k), color, static_cast<uint32_t>(w)));
  }
}

bool Down4xSample1BitTo8(CPB_PixelBucket* src1, CPB_PixelBucket* dst8, unsigned width, unsigned height, unsigned*) {
  if (!src1 || src1->mWidth < 4 || src1->mHeight < 4) return false;
  // An empty job succeeds before the destination is looked at.
  if (height == 0 || width < 2) return true;
  // Arguments the buckets cannot hold are refused rather than overrun.
  if (!src1->mRow0 || !Is(dst8, 8) || !Covers1(src1, width, height) ||
      static_cast<int64_t>(dst8->mWidth) < 2 * static_cast<int64_t>(width / 2) ||
      static_cast<int64_t>(dst8->mHeight) < static_cast<int64_t>(height))
    return false;
  for (unsigned y = 0; y < height; ++y) {
    unsigned char* out = dst8->mRow0 + static_cast<intptr_t>(y) * dst8->mRowStep;
    const int r = static_cast<int>(4 * y);
    // Pixels are written in pairs, so the last column of an odd width is not touched.
    for (unsigned i = 0; i < width / 2; ++i) {
      const int c = static_cast<int>(i);
      Write1BitTo8Bit(Byte1(src1, r, c), Byte1(src1, r + 1, c), Byte1(src1, r + 2, c), Byte1(src1, r + 3, c),
                      out + 2 * i);
    }
  }
  return true;
}

bool Down4xSample1BitTo32(CPB_PixelBucket* src1, CPB_PixelBucket* dst32, unsigned color, unsigned*) {
  if (!src1 || src1->mWidth < 4 || src1->mHeight < 4) return false;
  if (!dst32 || dst32->mHeight <= 0) return true;
  // The size comes from the destination, so the source must cover all of it or the call is
  // refused.
  const unsigned w = static_cast<unsigned>(dst32->mWidth > 0 ? dst32->mWidth : 0);
  const unsigned h = static_cast<unsigned>(dst32->mHeight);
  if (!src1->mRow0 || !Is(dst32, 32) || !Covers1(src1, w, h)) return false;
  for (unsigned y = 0; y < h; ++y) {
    unsigned* out = reinterpret_cast<unsigned*>(dst32->mRow0 + static_cast<intptr_t>(y) * dst32->mRowStep);
    const int r = static_cast<int>(4 * y);
    for (unsigned i = 0; i < w / 2; ++i) {
      const int c = static_cast<int>(i);
      Write1BitTo32Bit(Byte1(src1, r, c), Byte1(src1, r + 1, c), Byte1(src1, r + 2, c), Byte1(src1, r + 3, c),
                       out + 2 * i, color);
    }
  }
  return true;
}

// ---------------------------------------------------------------- object

CPB_SmoothDraw::CPB_SmoothDraw()
    : mValid(1), mColor(0), mTransparency(0), mCacheWidth(0), mCacheHeight(0), mBitmap4x(nullptr),
      mCache8(nullptr), mCache32(nullptr) {
  // A zeroed bucket has mValid 0, which makes the CacheText methods refuse until PackBitmap has
  // run.
  std::memset(static_cast<void*>(&mBucket1), 0, sizeof(mBucket1));
  static std::once_flag once;
  // The table is global, so it is replaced once even when several threads construct objects
  // together.
  std::call_once(once, [] {
    static const int soft[17] = {0, 23, 45, 66, 85, 104, 121, 138, 154, 169, 183, 196, 209, 222, 234, 245, 256};
    std::memcpy(gammaArray, soft, sizeof(soft));
    gammaInit = 1;
  });
}

CPB_SmoothDraw::~CPB_SmoothDraw() {
  PurgeData();
  mValid = 0;
}

void CPB_SmoothDraw::PurgeData() {
  delete mBitmap4x;
  mBitmap4x = nullptr;
  delete mCache8;
  mCache8 = nullptr;
  delete mCache32;
  mCache32 = nullptr;
  // mBucket1 points into this array, so the two must be cleared together.
  mBits1.Release();
  std::memset(static_cast<void*>(&mBucket1), 0, sizeof(mBucket1));
}

HostBitmapContext* CPB_SmoothDraw::BeginCachedDrawing(int w, int h) {
  // The size stays 0 unless the surface is obtained, so a failed start does not leave the previous
  // one behind.
  mCacheWidth = 0;
  mCacheHeight = 0;
  if (w < 0 || h < 0 || w > (1 << 16) || h > (1 << 16)) return nullptr;
  // A packed byte yields two pixels, so an odd width would lose its last column: 101 becomes 102
  // and the surface 408 wide.
  const int W = w + (w & 1), H = h + (h & 1);
  if (!MinimizeSize(&mBitmap4x, 4 * W, 4 * H, 1)) return nullptr;
  mCacheWidth = W;
  mCacheHeight = H;
  // White is background. The whole surface is filled because a reused one may be larger and still
  // hold earlier drawing.
  PB_FillMemory(mBitmap4x->mPixels, 0xff,
                static_cast<unsigned long>(mBitmap4x->mRowBytes) * static_cast<unsigned long>(mBitmap4x->mHeight));
  // Packing the blank surface replaces the previous picture's bits, so caching before
  // EndCachedDrawing yields no ink from it.
  if (!PackBitmap()) return nullptr;
  return mBitmap4x->BeginPlatformDrawing();
}

bool CPB_SmoothDraw::EndCachedDrawing() {
  if (!mBitmap4x) return false;
  const bool ended = mBitmap4x->EndPlatformDrawing();
  // PackBitmap stands first so that the bits are refreshed even when ending the platform drawing
  // failed.
  return PackBitmap() && ended;
}

// Packs the grey drawing surface into mBits1: a pixel of 128 or more is
// background (bit set), a darker one ink.
bool CPB_SmoothDraw::PackBitmap() {
  const CPB_PixelBucket& s = mBitmap4x->mBucket;
  if (!s.mValid || !s.mRow0 || s.mDepth != 8) return false;
  const int rowBytes = (s.mWidth + 7) / 8;
  if (!mBits1.SetCount(rowBytes * s.mHeight)) return false;
  // Starting from all ones also makes the unused bits at the end of each row background.
  std::memset(mBits1.mData, 0xff, static_cast<size_t>(rowBytes) * s.mHeight);
  for (int y = 0; y < s.mHeight; ++y) {
    const unsigned char* in = s.mRow0 + static_cast<intptr_t>(y) * s.mRowStep;
    unsigned char* out = mBits1.mData + static_cast<size_t>(y) * rowBytes;
    // Bits run from the highest down, which puts the left pixel in the high nibble. Dark sample 10
    // clears 0x20 in byte 1.
    for (int x = 0; x < s.mWidth; ++x)
      if (in[x] < 128) out[x >> 3] = static_cast<unsigned char>(out[x >> 3] & ~(0x80 >> (x & 7)));
  }
  std::memset(static_cast<void*>(&mBucket1), 0, sizeof(mBucket1));
  // The bucket only borrows the array, and SetCount may have moved it, so the address is taken
  // anew on every packing.
  mBucket1.mBaseAddr = mBits1.mData;
  mBucket1.mRowBytes = rowBytes;
  mBucket1.mWidth = s.mWidth;
  mBucket1.mHeight = s.mHeight;
  mBucket1.mDepth = 1;
  mBucket1.mPixelBits = 1;
  mBucket1.mBytesPerPixel = 0;
  mBucket1.mTopDown = 1;
  mBucket1.mValid = 1;
  mBucket1.UpdateDerived();
  // These three are set after UpdateDerived so that its own values cannot replace them.
  mBucket1.mRowUsed = rowBytes;
  mBucket1.mRowPad = 0;
  mBucket1.mRowSkip = 0;
  return true;
}

int CPB_SmoothDraw::CacheTextInto8Bit(CPB_PixelBucket* dst, unsigned*) {
  if (!mBitmap4x) return -1;
  // The size is that of the surface, which can exceed mCacheWidth and mCacheHeight when a larger
  // one was reused.
  const int W = mBitmap4x->mWidth >> 2, H = mBitmap4x->mHeight >> 2;
  if (dst) {
    // A caller's bucket must be strictly larger both ways, which leaves at least one blank column
    // and row after the text.
    if (!(W < dst->mWidth && H < dst->mHeight) || !Is(dst, 8)) return -3;
  } else {
    if (!MinimizeSize(&mCache8, W, H, 8)) return -108;
    dst = &mCache8->mBucket;
  }
  if (!mBucket1.mValid) return -3;
  if (!Down4xSample1BitTo8(&mBucket1, dst, static_cast<unsigned>(W), static_cast<unsigned>(H), nullptr)) return -3;
  // Only W x H pixels were written; the rest, possibly left from an earlier and larger text, is
  // zeroed so that it does not show up as coverage.
  for (int y = 0; y < dst->mHeight; ++y) {
    unsigned char* row = dst->mRow0 + static_cast<intptr_t>(y) * dst->mRowStep;
    if (y >= H)
      std::memset(row, 0, static_cast<size_t>(dst->mWidth));
    else if (dst->mWidth > W)
      std::memset(row + W, 0, static_cast<size_t>(dst->mWidth - W));
  }
  return 0;
}

int CPB_SmoothDraw::CacheTextInto32Bit(CPB_PixelBucket* dst, unsigned*) {
  if (!mBitmap4x) return -1;
  const int W = mBitmap4x->mWidth >> 2, H = mBitmap4x->mHeight >> 2;
  if (dst) {
    if (dst->mWidth < W || dst->mHeight < H || !Is(dst, 32)) return -3;
  } else {
    if (!MinimizeSize(&mCache32, W, H, 32)) return -108;
    dst = &mCache32->mBucket;
  }
  if (!mBucket1.mValid || mBucket1.mWidth < 4 || mBucket1.mHeight < 4) return -3;
  if (!Covers1(&mBucket1, static_cast<unsigned>(W), static_cast<unsigned>(H))) return -3;
  // The loop runs over the surface's size and not through Down4xSample1BitTo32, which would demand
  // samples for all of a larger destination. Pixels without ink keep what the destination held.
  for (int y = 0; y < H; ++y) {
    unsigned* out = reinterpret_cast<unsigned*>(dst->mRow0 + static_cast<intptr_t>(y) * dst->mRowStep);
    for (int i = 0; i < W / 2; ++i)
      Write1BitTo32Bit(Byte1(&mBucket1, 4 * y, i), Byte1(&mBucket1, 4 * y + 1, i), Byte1(&mBucket1, 4 * y + 2, i),
                       Byte1(&mBucket1, 4 * y + 3, i), out + 2 * i, mColor);
  }
  return 0;
}

bool CPB_SmoothDraw::BlitFrom8To32Bit(CPB_PixelBucket* src8, CPB_PixelBucket* dst32, int x, int y) {
  if (!src8) {
    if (!mCache8) return false;
    src8 = &mCache8->mBucket;
  }
  if (!dst32) return false;
  const int a = Opacity(mTransparency);
  if (a == 0) return false;
  CPB_Rect srcBounds{0, 0, src8->mWidth, src8->mHeight};
  CPB_Rect dstBounds{0, 0, dst32->mWidth, dst32->mHeight};
  CPB_Rect s = srcBounds;
  CPB_Rect d{x, y, static_cast<int>(static_cast<int64_t>(x) + src8->mWidth),
             static_cast<int>(static_cast<int64_t>(y) + src8->mHeight)};
  if (!PB_AdjustBlitRects(&srcBounds, &dstBounds, &s, &d)) return false;
  if (!Is(src8, 8) || !Is(dst32, 32)) return false;
  for (int row = 0; row < d.bottom - d.top; ++row) {
    const unsigned char* in = src8->mRow0 + static_cast<intptr_t>(s.top + row) * src8->mRowStep + s.left;
    unsigned* out = reinterpret_cast<unsigned*>(dst32->mRow0 + static_cast<intptr_t>(d.top + row) * dst32->mRowStep) +
                    d.left;
    const int n = d.right - d.left;
    int i = 0;
    while (i < n) {
      // Blank runs are common in text, so four zeros are skipped at once; the bound keeps the test
      // from reading past the row.
      if (i + 4 <= n && (in[i] | in[i + 1] | in[i + 2] | in[i + 3]) == 0) {
        i += 4;
        continue;
      }
      Cover(out + i, in[i], a, mColor);
      ++i;
    }
  }
  return true;
}

bool CPB_SmoothDraw::BlitFrom8To32Bit(CPB_PixelBucket* src8, CPB_PixelBucket* dst32, int x, int y, float angle,
                                      EBlitLocation location) {
  if (!src8) {
    if (!mCache8) return false;
    src8 = &mCache8->mBucket;
  }
  const int loc = static_cast<int>(location);
  float fx = 0.5f, fy = 0.5f;
  // Values 0 to 8 name a 3 x 3 grid of anchor points, column first: 5 gives (1, 0.5), the middle
  // of the right edge. Other values use the centre.
  if (loc >= 0 && loc <= 8) {
    fx = static_cast<float>(loc % 3) * 0.5f;
    fy = static_cast<float>(loc / 3) * 0.5f;
  }
  CPB_Matrix3d m;
  m.Identity();
  // The matrix leads from destination to source, hence the negated position: the target point
  // moves to the origin, is rotated there and is then moved to the anchor.
  m.Translate(CPB_Point3d{-static_cast<float>(x), -static_cast<float>(y), 0});
  m.RotateXY(angle);
  m.Translate(CPB_Point3d{fx * static_cast<float>(src8->mWidth), fy * static_cast<float>(src8->mHeight), 0});
  return Image32FromImage8Matrix(dst32, src8, m);
}

bool CPB_SmoothDraw::Image32FromImage8Matrix(CPB_PixelBucket* dst32, CPB_PixelBucket* src8, CPB_Matrix3d m) {
  if (!Is(dst32, 32) || !Is(src8, 8)) return true;
  // Source coordinates with 12 fraction bits, saturated far outside.
  auto fixed = [](float v) {
    // Clamping comes before the cast because converting an out-of-range double to an integer is
    // undefined. 1.5 becomes 98304 and, after the shift, 6144, which is 1.5 x 4096.
    const double d = static_cast<double>(v) * 65536.0;
    if (!(d == d)) return 0x7fffffff >> 4;
    const int64_t i = d >= 2147483647.0 ? 2147483647 : d <= -2147483648.0 ? -2147483647 - 1 : static_cast<int64_t>(d);
    return static_cast<int>(i >> 4);
  };
  const float W = static_cast<float>(dst32->mWidth);
  float sx = m.m[3][0], sy = m.m[3][1];
  // The right end is taken one past the last pixel, so dividing the distance by the pixel count
  // gives the step.
  float ex = W * m.m[0][0] + m.m[3][0], ey = W * m.m[0][1] + m.m[3][1];
  for (int Y = 0; Y < dst32->mHeight; ++Y) {
    unsigned* row = reinterpret_cast<unsigned*>(dst32->mRow0 + static_cast<intptr_t>(Y) * dst32->mRowStep);
    ScanLine32FromImage8(row, dst32->mWidth, src8, fixed(sx), fixed(sy), fixed(ex), fixed(ey));
    sx += m.m[1][0];
    sy += m.m[1][1];
    ex += m.m[1][0];
    ey += m.m[1][1];
  }
  return true;
}

void CPB_SmoothDraw::ScanLine32FromImage8(unsigned* row, int count, CPB_PixelBucket* src8, int x0, int y0, int x1,
                                          int y1) {
  if (count <= 0 || !row || !Is(src8, 8)) return;
  // The factor 16 raises 12 fraction bits to 16. Crossing 10 source pixels over 20 destination
  // pixels gives a step of 32768, half a pixel.
  const int64_t sx = ((static_cast<int64_t>(x1) - x0) * 16) / count;
  const int64_t sy = ((static_cast<int64_t>(y1) - y0) * 16) / count;
  int64_t x = static_cast<int64_t>(x0) * 16, y = static_cast<int64_t>(y0) * 16;
  const int a = Opacity(mTransparency);
  const int64_t W = src8->mWidth, H = src8->mHeight;
  for (int i = 0; i < count; ++i, x += sx, y += sy) {
    // Points outside the source are skipped, so the destination shows through there and the
    // indices below stay in range.
    if (x < 0 || x >= W * 65536 || y < 0 || y >= H * 65536) continue;
    const int ix = static_cast<int>(x >> 16), iy = static_cast<int>(y >> 16);
    const int fx = static_cast<int>((x >> 8) & 255), fy = static_cast<int>((y >> 8) & 255);
    // In the last column the neighbour is the pixel itself, which avoids reading past the row; the
    // last row is handled the same way.
    const int ix1 = x < (W - 1) * 65536 ? ix + 1 : ix;
    const int iy1 = y < (H - 1) * 65536 ? iy + 1 : iy;
    const unsigned char* r0 = src8->mRow0 + static_cast<intptr_t>(iy) * src8->mRowStep;
    const unsigned char* r1 = src8->mRow0 + static_cast<intptr_t>(iy1) * src8->mRowStep;
    // Between 100 and 200 with fx at 64 this gives 100 + 25 = 125.
    const int top = r0[ix] + (((r0[ix1] - r0[ix]) * fx) >> 8);
    const int bottom = r1[ix] + (((r1[ix1] - r1[ix]) * fx) >> 8);
    const int v = top + (((bottom - top) * fy) >> 8);
    Cover(row + i, v, a, mColor);
  }
}

void CPB_SmoothDraw::Blit(void*) {
  // One angle is shared by all objects and advances with each call that gets past the checks.
  static float angle = 0;
  if (!mBitmap4x || !mCache8 || !MinimizeSize(&mCache32, mCacheWidth, mCacheHeight, 32)) return;
  PB_FillMemory(mCache32->mPixels, 0xff,
                static_cast<unsigned long>(mCache32->mRowBytes) * static_cast<unsigned long>(mCache32->mHeight));
  angle += 0.03f;
  CPB_PixelBucket* dst = &mCache32->mBucket;
  if (PB_KeyDown(57)) {
    CPB_PixelFX fx;
    // The cached text itself is blurred to serve as the shadow, so it must be rebuilt from the
    // packed bits before the sharp text is drawn on top.
    fx.BucketGauss8(&mCache8->mBucket, nullptr, 5.0f, nullptr);
    mColor = 0;
    mTransparency = 0.2f;
    BlitFrom8To32Bit(nullptr, dst, 3, 3);
    mColor = 0xf50000;
    mTransparency = 0;
    CacheTextInto8Bit(nullptr, nullptr);
    BlitFrom8To32Bit(nullptr, dst, 0, 0);
  } else {
    // Both branches overwrite the object's colour and transparency, so a caller has to set its own
    // again afterwards.
    mColor = 0xf50000;
    mTransparency = 0;
    BlitFrom8To32Bit(nullptr, dst, 0, 0);
    mColor = 0xff;
    mTransparency = 0.5f;
    BlitFrom8To32Bit(nullptr, dst, mCacheWidth >> 1, mCacheHeight >> 1, angle, CPB_Rect::kCenter);
  }
  mCache32->SetBlitType(CPB_Offscreen::kBlitOther);
  CPB_Rect at{29, 24, 29 + mCache32->mWidth, 24 + mCache32->mHeight};
  mCache32->Blit(static_cast<HostBitmapContext*>(nullptr), &at, true);
}
