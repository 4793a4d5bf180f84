/*
 * Accumulates the coverage of one pixel row from several sub-rows and then mixes a colour or
 * texture into the destination by that coverage. Counting mode adds covered eighths per pixel into
 * mCountLine and is finished by the DownSampleBuffer8 family; bit mode sets bits in mBitRows and
 * is finished by DownSampleBuffer. AllocSubPixelBuffer must succeed first, then each pixel row is
 * a round of blasting followed by one down-sampling call. That call also clears the touched
 * extents, so the next row starts empty.
 */
#include "CoverageBuffer.h"

#include <cstring>
#include <mutex>

#include "CPB_PixelFXInternal.h"
#include "PB_Memory.h"

// lefttable[k] has the bits from k upwards and righttable[k] those below k, so a span is the AND
// of the two. The tables ending in 8 hold the same masks as four byte counts, one per pixel:
// lefttable8[5] is 0x08080803, and splittable8 for start 3 and end 12 is 0x00000405.
uint32_t lefttable[32];
uint32_t righttable[32];
uint32_t countbits[256];
uint32_t lefttable8[32];
uint32_t righttable8[32];
uint32_t splittable8[1024];

// Read by the constructor for the first bias table; SetBias replaces the curve of an existing
// buffer.
float gGamma = 0.55f;

namespace {

uint32_t PopCount(uint32_t v) {
  uint32_t n = 0;
  // v & (v - 1) drops the lowest set bit, so the loop runs once per set bit.
  for (; v; v &= v - 1) ++n;
  return n;
}

uint32_t BytewiseCounts(uint32_t v) {
  uint32_t out = 0;
  for (int b = 0; b < 4; ++b) out |= PopCount((v >> (8 * b)) & 0xffu) << (8 * b);
  return out;
}

void BuildTables() {
  for (int k = 0; k < 32; ++k) {
    lefttable[k] = 0xffffffffu << k;
    righttable[k] = (1u << k) - 1u;
    lefttable8[k] = BytewiseCounts(lefttable[k]);
    righttable8[k] = BytewiseCounts(righttable[k]);
  }
  for (int v = 0; v < 256; ++v) countbits[v] = PopCount(static_cast<uint32_t>(v));
  for (int s = 0; s < 32; ++s)
    for (int e = 0; e < 32; ++e) splittable8[32 * s + e] = e < s ? 0u : BytewiseCounts(lefttable[s] & righttable[e]);
}

std::once_flag gTablesOnce;

using pbfx::Mix16;
using pbfx::Mix32;
using pbfx::Pack555;
using pbfx::Quarter;

// fu and fv are quarter steps from 0 to 3, and the weights of each pair add up to 4, which
// balances the Quarter taken beforehand. With fu = 1 a row takes three parts of the left texel and
// one of the right.
inline uint32_t Bilerp(uint32_t t00, uint32_t t01, uint32_t t10, uint32_t t11, uint32_t fu, uint32_t fv) {
  const uint32_t top = Quarter(t00) * (4 - fu) + Quarter(t01) * fu;
  const uint32_t bottom = Quarter(t10) * (4 - fu) + Quarter(t11) * fu;
  return Quarter(top) * (4 - fv) + Quarter(bottom) * fv;
}

// Pixel x of a destination row, read and written byte-wise: a caller's
// bucket rows need not start on a multiple of the pixel size.
template <class Pixel>
Pixel LoadPixel(const Pixel* row, unsigned int x) {
  Pixel v;
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(row) + sizeof(Pixel) * x, sizeof v);
  return v;
}

template <class Pixel>
void StorePixel(Pixel* row, unsigned int x, Pixel v) {
  std::memcpy(reinterpret_cast<unsigned char*>(row) + sizeof(Pixel) * x, &v, sizeof v);
}

}  // namespace

// The tables are shared by the buffers of the process; call_once lets buffers be constructed on
// several threads without building the tables twice or reading them half built.
void CoverageBuffer::GenerateCoverageTables() { std::call_once(gTablesOnce, BuildTables); }

CoverageBuffer::CoverageBuffer()
    : mBitRows(nullptr),
      mCountLine(nullptr),
      mWidth(0),
      mSubPixelWidth(0),
      mStride(0),
      mOversampling(0),
      mRowMask(0),
      mShift(0),
      mBitMin(0),
      mBitMax(0),
      mGroupMin(0),
      mGroupMax(0),
      mSolidStart(0),
      mSolidEnd(0),
      mAllocSize(0),
      mAllocWidth(0),
      mAlpha(256),
      mFilter(0),
      mNeedsFilter(0),
      mChopProc(nullptr),
      mTexture(nullptr),
      mTexColMask(0),
      mTexRowMask(0) {
  std::memset(&mGradients, 0, sizeof(mGradients));
  std::memset(mAlphaTable, 0, sizeof(mAlphaTable));
  GenerateCoverageTables();
  ResetExtents();
  ResetExtents8();
  if (mSpans0.mCapacity != 128) mSpans0.SetSpace(128, 0);
  mSpans0.SetCount(0);
  if (mSpans1.mCapacity != 128) mSpans1.SetSpace(128, 0);
  mSpans1.SetCount(0);
  // The bias table has to come first, since the alpha table is computed from it.
  BuildBiasTable(gGamma);
  BuildAlphaTable();
}

CoverageBuffer::~CoverageBuffer() {
  FreeBuffers();
  mAllocSize = 0;
}

// The pointers are nulled because the blast and clear methods take a null buffer as the sign to do
// nothing.
void CoverageBuffer::FreeBuffers() {
  PB_PtrFree(mBitRows);
  PB_PtrFree(mCountLine);
  mBitRows = nullptr;
  mCountLine = nullptr;
}

// Maps coverage through a curve whose value at one half is the bias itself: 0.5 is a straight
// line, and 0.55 turns entry 128 into about 0.55 x 65536. A bias above 0 and up to 1 keeps the
// divisor positive. The two end entries are set apart so that they are exact.
void CoverageBuffer::BuildBiasTable(float bias) {
  const float a = 1.0f / bias - 2.0f;
  for (int i = 1; i < 256; ++i) {
    const float x = static_cast<float>(i) / 256.0f;
    const float y = x / ((1.0f - x) * a + 1.0f);
    mBiasTable[i] = PB_SafeTrunc32(static_cast<double>(y) * 65536.0);
  }
  mBiasTable[0] = 0;
  mBiasTable[256] = 65536;
}

// Turns a pixel's count into a mixing weight. The full count n is eight positions times the
// sub-rows, 64 for eight of them, and counts are stretched to the 256 steps of the bias table:
// with opacity 256 and bias 0.55, count 32 reads entry 128 and gives 140. It depends on mShift,
// mAlpha and mBiasTable, so it must be rebuilt after a change to any of these.
void CoverageBuffer::BuildAlphaTable() {
  const int s = mShift;
  const int n = (1 << (s + 3)) < 256 ? (1 << (s + 3)) : 256;
  for (int k = 1; k < n; ++k) {
    int idx = s <= 5 ? k << (5 - s) : k >> (s - 5);
    if (idx > 255) idx = 255;
    mAlphaTable[k] = static_cast<uint8_t>((static_cast<int64_t>(mBiasTable[idx]) * mAlpha) >> 16);
  }
  mAlphaTable[0] = 0;
  mAlphaTable[n] = static_cast<uint8_t>((mAlpha * 255) >> 8);
}

// Opacity runs from 0 to 256, with 256 as full. A value too large for a signed int turns negative
// in the cast and ends as 0.
void CoverageBuffer::SetAlpha(unsigned int alpha) {
  const int32_t a = static_cast<int32_t>(alpha);
  mAlpha = a < 0 ? 0 : (a > 256 ? 256 : a);
  BuildAlphaTable();
}

void CoverageBuffer::SetBias(float bias) {
  BuildBiasTable(bias);
  mAlpha = mAlpha < 0 ? 0 : (mAlpha > 256 ? 256 : mAlpha);
  BuildAlphaTable();
}

bool CoverageBuffer::AllocSubPixelBuffer(int width, int oversampling) {
  // The eighth positions of the counting mode and the bit rows' stride hold
  // at most eight sub-rows.
  if (oversampling <= 0 || oversampling > 8 || (oversampling & (oversampling - 1))) return false;
  if (width < 0 || width > (1 << 24)) return false;
  // An unchanged size keeps the buffers, their contents and the extents as they are.
  if (width * oversampling == mAllocSize && width == mAllocWidth && mBitRows && mCountLine) return true;
  mAllocSize = width * oversampling;
  mAllocWidth = width;
  mWidth = width;
  // One pixel more than the width. Blasting clips x1 to one less than this, which keeps its last
  // word inside the stride.
  mSubPixelWidth = oversampling * (width + 1);
  // Rounds up to whole 32-bit words and always beyond the width: 10 gives 12, 12 gives 16. The
  // blast methods write whole words, and LastGroup may name the group that starts exactly at the
  // width.
  mStride = (width + 4) & ~3;
  mOversampling = oversampling;
  mRowMask = oversampling - 1;
  mShift = 0;
  while ((1 << mShift) < oversampling) ++mShift;
  FreeBuffers();
  mBitRows = static_cast<unsigned char*>(PB_PtrAlloc(static_cast<unsigned long>(oversampling) * mStride, 1));
  mCountLine = mBitRows ? static_cast<unsigned char*>(PB_PtrAlloc(static_cast<unsigned long>(mStride), 1)) : nullptr;
  // Both buffers exist or neither does, and the zeroed sizes go with the null pointers, so the
  // next call tries again instead of taking the early return.
  if (!mBitRows || !mCountLine) {
    FreeBuffers();
    mAllocSize = mAllocWidth = 0;
    return false;
  }
  mAlpha = mAlpha < 0 ? 0 : (mAlpha > 256 ? 256 : mAlpha);
  // mShift may have changed, and with it the full count, so the weights are worked out again.
  BuildAlphaTable();
  ResetExtents();
  ResetExtents8();
  return true;
}

// Keeps the pointer without taking ownership, so the bucket must outlive its use here. An
// unsuitable texture counts as none, which makes the down-samplers fall back to a plain colour.
void CoverageBuffer::SetTexture(CPB_PixelBucket* texture) {
  if (texture && (!texture->mValid || texture->mPixelBits != 32 || texture->mWidth <= 0 || texture->mHeight <= 0))
    texture = nullptr;
  mTexture = texture;
  if (texture) {
    // Used as an AND mask, so coordinates wrap evenly for sizes that are powers of two: 256 gives
    // 255, and column 300 becomes 44. For other sizes the masked index still stays within the
    // texture.
    mTexColMask = texture->mWidth - 1;
    mTexRowMask = texture->mHeight - 1;
  }
}

// Call after SetTexture, whose masks give the scale here. Besides the gradients it decides whether
// bilinear sampling is worth its cost.
void CoverageBuffer::SetTextureMapping(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2, CPB_Point3d* t0,
                                       CPB_Point3d* t1, CPB_Point3d* t2) {
  if (!mTexture || !p0 || !p1 || !p2 || !t0 || !t1 || !t2) return;
  const float w = static_cast<float>(mTexColMask + 1) / 4.0f;
  const float h = static_cast<float>(mTexRowMask + 1) / 4.0f;
  CPB_Point3d a0 = {t0->x * w, t0->y * h, t0->z};
  CPB_Point3d a1 = {t1->x * w, t1->y * h, t1->z};
  CPB_Point3d a2 = {t2->x * w, t2->y * h, t2->z};
  mGradients.ComputePlaneGradients(p0, p1, p2, &a0, &a1, &a2);
  mGradients.dx = -mGradients.originX;
  mGradients.dy = -mGradients.originY;
  // The texture column coordinate at pixel (0, 0). The arithmetic is unsigned so that large
  // products wrap instead of overflowing a signed int.
  const uint32_t col0 = static_cast<uint32_t>(mGradients.start[1]) -
                        static_cast<uint32_t>(mGradients.originX) * static_cast<uint32_t>(mGradients.stepX[1]) -
                        static_cast<uint32_t>(mGradients.originY) * static_cast<uint32_t>(mGradients.stepY[1]);
  // 0x800000 is one texel. A step of exactly one texel either way, no change of texture row along
  // the line and a start in the middle of a texel mean that pixels fall on texel centres across
  // the row, so nearest sampling is used even when mFilter is set.
  const bool exact = (mGradients.stepX[1] == 0x800000 || mGradients.stepX[1] == -0x800000) &&
                     mGradients.stepX[2] == 0 && (col0 & 0x7fffffu) == 0x400000u;
  mNeedsFilter = exact ? 0 : 1;
}

// ---- counting mode ----

void CoverageBuffer::BlastScanLine8(int row, int x0, int x1) { Blast8(row, x0, x1, false); }

// Groups of a lattice receive their amount: those whose column phase
// (group index mod 4) or row phase (pixel row / 4 mod 4) is 1 or 2.
void CoverageBuffer::BlastScanLine8_Dotted(int row, int x0, int x1) { Blast8(row, x0, x1, true); }

// Adds one sub-row's span [x0, x1) to the counters, four pixels to a word. With four sub-rows (s =
// 2), 5 to 40 becomes position 10 of group 0 up to position 16 of group 2: the words gain
// 0x08080600, 0x08080808 and 0x00000808, 70 eighths for 35 sub-pixels of two eighths each. Spans
// of one sub-row must not overlap, or a counter passes the full count that the down-samplers
// compare with.
void CoverageBuffer::Blast8(int row, int x0, int x1, bool dotted) {
  if (!mCountLine) return;
  if (x0 < 0) x0 = 0;
  if (x1 > mSubPixelWidth - 1) x1 = mSubPixelWidth - 1;
  if (x0 >= x1) return;
  const int s = mShift;
  const int g0 = x0 >> (s + 2), g1 = x1 >> (s + 2);
  if (g0 < mGroupMin) mGroupMin = g0;
  if (g1 > mGroupMax) mGroupMax = g1;
  const int p0 = (x0 << (3 - s)) & 31, p1 = (x1 << (3 - s)) & 31;
  // row counts sub-rows, so shifting by s gives the pixel row and two more bits give its block of
  // four.
  const int rowPhase = (row >> (s + 2)) & 3;
  const bool rowOn = !dotted || rowPhase == 1 || rowPhase == 2;
  const auto on = [rowOn](int g) { return rowOn || (g & 3) == 1 || (g & 3) == 2; };
  uint32_t* w = reinterpret_cast<uint32_t*>(mCountLine);
  if (g1 > g0) {
    // A call adds at most 8 to a byte, so eight sub-rows end at 64 and no carry reaches the
    // neighbouring pixel.
    if (on(g0)) w[g0] += lefttable8[p0];
    for (int g = g0 + 1; g < g1; ++g)
      if (on(g)) w[g] += 0x08080808u;
    if (on(g1)) w[g1] += righttable8[p1];
  } else if (on(g0)) {
    w[g0] += splittable8[32 * p0 + p1];
  }
}

// Clears just the touched groups and a little beyond them. After a reset the lower bound lies past
// the upper one, so an untouched line costs nothing.
void CoverageBuffer::ExtentsClear8() {
  if (!mCountLine) return;
  const int from = 4 * mGroupMin > 0 ? 4 * mGroupMin : 0;
  int to = 4 * mGroupMax + 12;
  if (to > mStride) to = mStride;
  if (to > from && to - from <= mStride) std::memset(mCountLine + from, 0, static_cast<size_t>(to - from));
}

// An inverted range stands for nothing touched; the first span pulls both ends into place, and
// WalkGroups has no group to visit before that.
void CoverageBuffer::ResetExtents8() {
  mGroupMin = mWidth;
  mGroupMax = 0;
}

// ---- bit mode ----

void CoverageBuffer::BlastScanLine(int row, int x0, int x1) {
  if (!mBitRows) return;
  if (x0 < 0) x0 = 0;
  if (x1 > mSubPixelWidth - 1) x1 = mSubPixelWidth - 1;
  if (x0 >= x1) return;
  if (x0 < mBitMin) mBitMin = x0;
  if (x1 > mBitMax) mBitMax = x1;
  // The sub-row within the pixel row picks the bit row, so the down-sampling call must come before
  // the next pixel row reuses it.
  uint32_t* bits = reinterpret_cast<uint32_t*>(mBitRows + static_cast<size_t>(row & mRowMask) * mStride);
  const int w0 = x0 >> 5, w1 = x1 >> 5;
  if (w1 > w0) {
    // Bit 0 is the leftmost sub-pixel. DownSampleBuffer reads these words back byte by byte, which
    // matches pixels to bytes where the low byte is stored first.
    bits[w0] |= lefttable[x0 & 31];
    for (int w = w0 + 1; w < w1; ++w) bits[w] = 0xffffffffu;
    bits[w1] |= righttable[x1 & 31];
    // First wholly covered pixel and the one after the last: with eight sub-pixels, 13 to 50 gives
    // 2 and 6, so pixels 2 to 5. Taking the largest start and the smallest end over the spans
    // leaves what they have in common.
    const int ss = (x0 + mRowMask) >> mShift, se = x1 >> mShift;
    if (ss > mSolidStart) mSolidStart = ss;
    if (se < mSolidEnd) mSolidEnd = se;
  } else {
    bits[w0] |= lefttable[x0 & 31] & righttable[x1 & 31];
    // A span within one word is treated as having no solid run, and because the run can only
    // shrink, it stays empty until the reset.
    mSolidStart = mWidth;
    mSolidEnd = 0;
  }
}

void CoverageBuffer::ExtentsClear() {
  if (!mBitRows) return;
  const int from = (mBitMin >> 3) > 0 ? (mBitMin >> 3) : 0;
  int to = (mBitMax + mRowMask) >> 3;
  if (to > mStride) to = mStride;
  if (to <= from || to - from > mStride) return;
  for (int r = 0; r < mOversampling; ++r)
    std::memset(mBitRows + static_cast<size_t>(r) * mStride + from, 0, static_cast<size_t>(to - from));
}

// The bit range starts inverted, as in the counting mode, but the solid run starts as the whole
// row because spans narrow it.
void CoverageBuffer::ResetExtents() {
  mBitMin = mSubPixelWidth;
  mBitMax = 0;
  mSolidStart = 0;
  mSolidEnd = mWidth;
}

// Draws only with eight sub-rows, where one byte of a bit row is exactly one pixel and eight bytes
// give a count from 0 to 64. The clearing at the end runs in the other cases too, so stale bits
// never reach the next row.
void CoverageBuffer::DownSampleBuffer(unsigned int* dst, unsigned int, unsigned int colour, unsigned int alpha) {
  if (mBitRows && dst && mBitMin <= mBitMax && mOversampling == 8) {
    int table[65];
    for (int c = 0; c <= 64; ++c) table[c] = static_cast<int>((static_cast<uint32_t>(c) * (alpha > 256 ? 256 : alpha)) >> 8);
    int last = mBitMax >> 3;
    if (last > mWidth - 1) last = mWidth - 1;
    for (int i = mBitMin >> 3; i <= last; ++i) {
      uint32_t count = 0;
      for (int r = 0; r < 8; ++r) count += countbits[mBitRows[static_cast<size_t>(r) * mStride + i]];
      const unsigned int x = static_cast<unsigned int>(i);
      if (alpha >= 255) {
        // The test for zero also protects the weight, since count x 4 - 4 would wrap around for an
        // empty pixel. A full count of 64 gives 252.
        if (count) StorePixel(dst, x, Mix32(LoadPixel(dst, x), colour, count * 4 - 4));
      } else if (i > mSolidStart && i < mSolidEnd) {
        StorePixel(dst, x, Mix32(LoadPixel(dst, x), colour, alpha));
      } else if (count) {
        const int w = 4 * table[count] - 4;
        if (w > 0) StorePixel(dst, x, Mix32(LoadPixel(dst, x), colour, static_cast<uint32_t>(w)));
      }
    }
  }
  mSpans0.SetCount(0);
  mSpans1.SetCount(0);
  ExtentsClear();
  ResetExtents();
}

// ---- down-sampling of the counting mode ----

int CoverageBuffer::LastGroup(unsigned int width) const {
  // A width that divides by four names the group just past the row; WalkGroups then finds no pixel
  // of it inside.
  const int byWidth = static_cast<int>(width / 4);
  return mGroupMax < byWidth ? mGroupMax : byWidth;
}

const uint32_t* CoverageBuffer::TexRow(int r) const {
  return reinterpret_cast<const uint32_t*>(mTexture->mRow0 + static_cast<intptr_t>(r) * mTexture->mRowStep);
}

// Entry point for a whole bucket row: picks the member for the pixel size, the texture and the
// filter. A row that cannot be drawn still drops its counts, otherwise they would show up in the
// next one.
void CoverageBuffer::DownSampleBuffer8(CPB_PixelBucket* dst, unsigned int row, unsigned int width, unsigned int colour) {
  // TextureRow takes its vertical position from here, so a caller that goes straight to a texture
  // member must have set it.
  if (mTexture) mGradients.dy = static_cast<int32_t>(row) - mGradients.originY;
  const bool drawable = dst && dst->mValid && mCountLine && row < static_cast<unsigned int>(dst->mHeight) &&
                        (dst->mPixelBits == 8 || dst->mPixelBits == 16 || dst->mPixelBits == 32);
  if (!drawable) {
    ExtentsClear8();
    ResetExtents8();
    return;
  }
  // Never past the bucket or the buffer, whatever the caller passes.
  if (width > static_cast<unsigned int>(dst->mWidth)) width = static_cast<unsigned int>(dst->mWidth);
  if (width > static_cast<unsigned int>(mWidth)) width = static_cast<unsigned int>(mWidth);
  const bool filtered = mFilter != 0 && mNeedsFilter != 0;
  unsigned char* rowPtr = dst->mRow0 + static_cast<intptr_t>(row) * dst->mRowStep;
  if (dst->mPixelBits == 8) {
    DownSampleBuffer8(rowPtr, width, 0, 0);
  } else if (dst->mPixelBits == 16) {
    unsigned short* p = reinterpret_cast<unsigned short*>(rowPtr);
    if (mTexture && filtered)
      DownSampleBuffer8F(p, width, 0);
    else if (mTexture)
      DownSampleBuffer8(p, width, 0u);
    else
      DownSampleBuffer8(p, width, colour, row);
  } else {
    unsigned int* p = reinterpret_cast<unsigned int*>(rowPtr);
    if (mTexture && filtered)
      DownSampleBuffer8F(p, width, 0);
    else if (mTexture)
      DownSampleBuffer8(p, width, 0u);
    else
      DownSampleBuffer8(p, width, colour, row);
  }
}

namespace {

// Walks the touched groups of a count line: `full` for a group whose four
// counters are all at their maximum, `pixel` for each pixel of any other
// non-empty group, `skip` for an empty group. At full opacity the members
// store a fully covered pixel of a partial group as they store a full
// group's, so a pixel's result does not depend on its neighbours.
template <class Full, class Pixel, class Skip>
void WalkGroups(const uint32_t* words, int first, int last, unsigned int width, uint32_t fullWord, Full full,
                Pixel pixel, Skip skip) {
  for (int g = first; g <= last; ++g) {
    const uint32_t w = words[g];
    const unsigned int base = 4u * static_cast<unsigned int>(g);
    // For width 10 the group at base 8 has two pixels in the row. The callbacks still hear of the
    // other two, because the texture members must step past them.
    const int inRow = base + 4 <= width ? 4 : static_cast<int>(width > base ? width - base : 0);
    if (w == 0) {
      skip();
    } else if (w == fullWord) {
      full(base, inRow);
    } else {
      for (int j = 0; j < 4; ++j) pixel(base + j, (w >> (8 * j)) & 0xffu, j < inRow);
    }
  }
}

}  // namespace

void CoverageBuffer::DownSampleBuffer8(unsigned char* dst, unsigned int width, unsigned int, unsigned int) {
  const uint32_t n = 1u << (mShift + 3);
  // The full count repeated in four bytes, 0x40404040 for 64, so one comparison recognises four
  // covered pixels.
  const uint32_t fullWord = n * 0x01010101u;
  const uint8_t fullValue = mAlpha > 254 ? 255 : mAlphaTable[n];
  WalkGroups(
      reinterpret_cast<const uint32_t*>(mCountLine), mGroupMin, LastGroup(width), width, fullWord,
      [&](unsigned int base, int inRow) {
        for (int j = 0; j < inRow; ++j) dst[base + j] = fullValue;
      },
      [&](unsigned int x, uint32_t count, bool inside) {
        // A wholly covered pixel reads as a full group does, whatever its
        // neighbours: at opacity 255 the table gives it 254. A pixel the
        // polygon does not reach keeps what earlier shapes left there, as in
        // the other depths.
        if (inside && count) dst[x] = count == n ? fullValue : mAlphaTable[count];
      },
      [] {});
  ExtentsClear8();
  ResetExtents8();
}

void CoverageBuffer::DownSampleBuffer8(unsigned int* dst, unsigned int width, unsigned int colour, unsigned int) {
  const uint32_t n = 1u << (mShift + 3);
  const uint32_t fullWord = n * 0x01010101u;
  const bool opaque = mAlpha >= 255;
  // mChopProc, when set, derives the source from the colour and the pixel already there, so the
  // destination has to be read even for an opaque pixel.
  const auto source = [&](uint32_t d) { return mChopProc ? mChopProc(colour, d) : colour; };
  WalkGroups(
      reinterpret_cast<const uint32_t*>(mCountLine), mGroupMin, LastGroup(width), width, fullWord,
      [&](unsigned int base, int inRow) {
        for (int j = 0; j < inRow; ++j) {
          const uint32_t d = LoadPixel(dst, base + j);
          StorePixel(dst, base + j, static_cast<unsigned int>(opaque ? source(d) : Mix32(d, source(d), mAlphaTable[n])));
        }
      },
      [&](unsigned int x, uint32_t count, bool inside) {
        const uint32_t a = mAlphaTable[count];
        if (!inside || !a) return;
        const uint32_t d = LoadPixel(dst, x);
        StorePixel(dst, x, static_cast<unsigned int>(opaque && count == n ? source(d) : Mix32(d, source(d), a)));
      },
      [] {});
  ExtentsClear8();
  ResetExtents8();
}

// As the 32-bit form, but the colour is first reduced to four dithered 5-bit versions, one per
// column of a group.
void CoverageBuffer::DownSampleBuffer8(unsigned short* dst, unsigned int width, unsigned int colour, unsigned int row) {
  const uint32_t n = 1u << (mShift + 3);
  const uint32_t fullWord = n * 0x01010101u;
  const bool opaque = mAlpha >= 255;
  uint32_t colours[4];
  const auto to5 = [](uint32_t v, int t) {
    // The threshold t decides which way a channel rounds: 100 x 32 is 3200, or 12.5 steps of 256,
    // so t below 128 gives 12 and from there up 13. The clamp catches 255, which can round up to
    // 32.
    const uint32_t x = (v * 32 + static_cast<uint32_t>(t)) >> 8;
    return x > 31 ? 31u : x;
  };
  for (int k = 0; k < 4; ++k) {
    const int t = gPB_QDitherMatrix[(row & 3) * 4 + ((mGroupMin + k) & 3)];
    colours[k] = (to5((colour >> 16) & 0xff, t) << _grshift16) | (to5((colour >> 8) & 0xff, t) << _ggshift16) |
                 to5(colour & 0xff, t);
  }
  const auto source = [&](int k, uint32_t d) { return (mChopProc ? mChopProc(colours[k], d) : colours[k]) & 0xffffu; };
  WalkGroups(
      reinterpret_cast<const uint32_t*>(mCountLine), mGroupMin, LastGroup(width), width, fullWord,
      [&](unsigned int base, int inRow) {
        for (int j = 0; j < inRow; ++j) {
          const unsigned short d = LoadPixel(dst, base + j);
          StorePixel(dst, base + j,
                     static_cast<unsigned short>(opaque ? source(j, d) : Mix16(d, source(j, d), mAlphaTable[n] >> 3)));
        }
      },
      [&](unsigned int x, uint32_t count, bool inside) {
        // The 16-bit mix takes weights from 0 to 31. The test below uses the unshifted value, so a
        // pixel is skipped for a zero table entry and not merely for a small one.
        const uint32_t a = mAlphaTable[count] >> 3;
        if (!inside || !mAlphaTable[count]) return;
        const unsigned short d = LoadPixel(dst, x);
        StorePixel(dst, x,
                   static_cast<unsigned short>(opaque && count == n ? source(x & 3, d) : Mix16(d, source(x & 3, d), a)));
      },
      [] {});
  ExtentsClear8();
  ResetExtents8();
}

// Texture members: the texel coordinates start at the first touched group
// and advance by one pixel's step for every pixel, drawn or not.
template <class Pixel, class Sample>
void CoverageBuffer::TextureRow(Pixel* dst, unsigned int width, Sample sample) {
  const uint32_t n = 1u << (mShift + 3);
  const bool opaque = mAlpha >= 255;
  const bool sixteen = sizeof(Pixel) == 2;
  // Distance from the gradients' origin to the first touched pixel, so the coordinates below start
  // there and not at column 0.
  const int32_t dxStart = 4 * mGroupMin - mGradients.originX;
  mGradients.dx = dxStart;
  const auto at = [&](int slot) {
    return static_cast<uint32_t>(mGradients.start[slot]) +
           static_cast<uint32_t>(dxStart) * static_cast<uint32_t>(mGradients.stepX[slot]) +
           static_cast<uint32_t>(mGradients.dy) * static_cast<uint32_t>(mGradients.stepY[slot]);
  };
  uint32_t u = at(1), v = at(2);
  const uint32_t su = static_cast<uint32_t>(mGradients.stepX[1]), sv = static_cast<uint32_t>(mGradients.stepX[2]);
  // Fetches a texel and moves on. It has to run once for each pixel of a non-empty group, also
  // those outside the row or without coverage, or the texture would slide against the polygon.
  const auto next = [&]() {
    const uint32_t t = sample(u, v);
    u += su;
    v += sv;
    return sixteen ? Pack555(t) : t;
  };
  const auto write = [&](unsigned int x, uint32_t t, uint32_t a, bool full) {
    const uint32_t d = LoadPixel(dst, x);
    StorePixel(dst, x, static_cast<Pixel>(opaque && full ? t : (sixteen ? Mix16(d, t, a >> 3) : Mix32(d, t, a))));
  };
  WalkGroups(
      reinterpret_cast<const uint32_t*>(mCountLine), mGroupMin, LastGroup(width), width, n * 0x01010101u,
      [&](unsigned int base, int inRow) {
        for (int j = 0; j < 4; ++j) {
          const uint32_t t = next();
          if (j < inRow) write(base + j, t, mAlphaTable[n], true);
        }
      },
      [&](unsigned int x, uint32_t count, bool inside) {
        const uint32_t t = next();
        if (inside && mAlphaTable[count]) write(x, t, mAlphaTable[count], count == n);
      },
      [&] {
        // An empty group has no texels to fetch, so the coordinates jump its four pixels at once.
        u += 4 * su;
        v += 4 * sv;
      });
  ExtentsClear8();
  ResetExtents8();
}

// The lower 23 bits are the fraction: 0x1C00000 is 3.5 texels and picks column 3. The signed shift
// rounds down, so negative coordinates also wrap through the mask correctly.
uint32_t CoverageBuffer::TexelNearest(uint32_t u, uint32_t v) const {
  return TexRow((static_cast<int32_t>(v) >> 23) & mTexRowMask)[(static_cast<int32_t>(u) >> 23) & mTexColMask];
}

namespace {

// Column (or row) of a bilinear sample and its neighbour: clamped into
// 0..mask, or wrapped with the mask; the neighbour is the next one only when
// the unclamped index lies in 0 .. mask - 1.
inline void Neighbours(int32_t raw, int32_t mask, bool wrap, int32_t& a, int32_t& b) {
  // With mask 255, raw 10 gives 10 and 11, and raw 255 gives 255 twice. Raw -1 gives 0 twice when
  // clamped and 255 twice when wrapped, so the last column is not mixed with the first.
  a = wrap ? raw & mask : (raw < 0 ? 0 : (raw > mask ? mask : raw));
  b = raw >= 0 && raw < mask ? a + 1 : a;
}

}  // namespace

uint32_t CoverageBuffer::TexelBilinear(uint32_t u0, uint32_t v0, bool wrap) const {
  // Moving back half a texel puts the sample on texel centres: 3.5 becomes 3.0 and yields texel 3
  // unmixed, 3.75 becomes 3.25 and takes a quarter of texel 4. The top two fraction bits are that
  // quarter step.
  const int32_t u = static_cast<int32_t>(u0 - 0x400000u), v = static_cast<int32_t>(v0 - 0x400000u);
  int32_t c0, c1, r0, r1;
  Neighbours(u >> 23, mTexColMask, wrap, c0, c1);
  Neighbours(v >> 23, mTexRowMask, wrap, r0, r1);
  const uint32_t* a = TexRow(r0);
  const uint32_t* b = TexRow(r1);
  return Bilerp(a[c0], a[c1], b[c0], b[c1], (static_cast<uint32_t>(u) >> 21) & 3, (static_cast<uint32_t>(v) >> 21) & 3);
}

void CoverageBuffer::DownSampleBuffer8(unsigned int* dst, unsigned int width, unsigned int) {
  // The four-argument overload is the plain colour member, so without a texture the shape is drawn
  // in colour 0.
  if (!mTexture) return DownSampleBuffer8(dst, width, 0u, 0u);
  TextureRow(dst, width, [this](uint32_t u, uint32_t v) { return TexelNearest(u, v); });
}

void CoverageBuffer::DownSampleBuffer8(unsigned short* dst, unsigned int width, unsigned int) {
  if (!mTexture) return DownSampleBuffer8(dst, width, 0u, 0u);
  TextureRow(dst, width, [this](uint32_t u, uint32_t v) { return TexelNearest(u, v); });
}

// 32 bits clamp at the texture's edges, 16 bits wrap.
void CoverageBuffer::DownSampleBuffer8F(unsigned int* dst, unsigned int width, unsigned int) {
  if (!mTexture) return DownSampleBuffer8(dst, width, 0u, 0u);
  TextureRow(dst, width, [this](uint32_t u, uint32_t v) { return TexelBilinear(u, v, false); });
}

// The filtered counterpart of the 16-bit nearest member: TextureRow packs the blended 32-bit texel
// before mixing it in.
void CoverageBuffer::DownSampleBuffer8F(unsigned short* dst, unsigned int width, unsigned int) {
  if (!mTexture) return DownSampleBuffer8(dst, width, 0u, 0u);
  TextureRow(dst, width, [this](uint32_t u, uint32_t v) { return TexelBilinear(u, v, true); });
}
