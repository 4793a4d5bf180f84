/*
 * Turns convex polygons into horizontal pixel spans, with optional z test and z write. In both
 * scanners SetUpScanner reduces the outline to edges with a scanline range, a 20.12 x and a 20.12
 * step; a walk then hands pairs of edges to a band routine, which advances their x in place for
 * the next band. CPB_Scanner draws one colour through the routine UpdateScanner picks, so
 * UpdateScanner must follow changes of bucket, mode, alpha or z-buffer and precede ScanPlane.
 * CPB_Scanner3d interpolates z and three colour channels from plane gradients instead. Both
 * constructors see that the shared tables are filled.
 */
#include "CPB_Scanner3d.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

uint8_t gAlphaTable[256];
uint8_t gAlphaTableInv[256];
int32_t gRemapByte[256];
float gByte2Real[512];

// Fifteen entries are 16k + 8; row 1, column 3 holds 82.
int32_t gEnvDitherAmt = 0;
int32_t gEnvDitherMatrix[16] = {8 << 12,   184 << 12, 104 << 12, 216 << 12, 152 << 12, 40 << 12,
                                248 << 12, 82 << 12,  200 << 12, 120 << 12, 168 << 12, 24 << 12,
                                88 << 12,  232 << 12, 56 << 12,  136 << 12};

// Rebuilds the matrix as the base pattern shifted by amount + 12 bits, so amount 0 gives the
// initial contents. Amount -15 shifts right by 3 and turns 184 into 23. The sum is taken in 64
// bits because a large amount would overflow an int, and shifts of 32 or more, undefined on a
// 32-bit value, are replaced by 0.
void PB_SetEnvDitherAmount(int32_t amount) {
  if (amount == gEnvDitherAmt) return;
  gEnvDitherAmt = amount;
  static const uint32_t base[16] = {8, 184, 104, 216, 152, 40, 248, 82, 200, 120, 168, 24, 88, 232, 56, 136};
  const int64_t up = static_cast<int64_t>(amount) + 12;
  for (int i = 0; i < 16; ++i) {
    uint32_t v;
    if (up > 0)
      v = up >= 32 ? 0u : base[i] << up;
    else
      v = -up >= 32 ? 0u : base[i] >> -up;
    gEnvDitherMatrix[i] = static_cast<int32_t>(v);
  }
}

// Thresholds in the scale alpha * 4096 used by the bands. At alpha 128 the limit is 128 << 12 and
// 8 of the 16 entries lie below it, so half the pixels of a 4 x 4 tile are drawn.
const uint32_t gDitherMatrix[16] = {8 << 12,   184 << 12, 104 << 12, 216 << 12, 152 << 12, 40 << 12,
                                    248 << 12, 82 << 12,  200 << 12, 120 << 12, 168 << 12, 24 << 12,
                                    88 << 12,  232 << 12, 56 << 12,  136 << 12};

// Safe to call from several constructors and threads: call_once lets one caller fill the tables
// while the others wait for it to finish.
void PB_InitScannerTables() {
  static std::once_flag once;
  std::call_once(once, [] {
    PB_InitScanDivTable();
    for (int i = 0; i < 256; ++i) {
      gAlphaTable[i] = static_cast<uint8_t>(i);
      gAlphaTableInv[i] = static_cast<uint8_t>(255 - i);
      gRemapByte[i] = i;
    }
    // The remapped bytes stay within 2..254: 0 and 1 become 2, and 255 becomes 254.
    gRemapByte[0] = gRemapByte[1] = 2;
    gRemapByte[255] = 254;
    // Signed lookup with its zero at index 256: k = 128 sits at 384 and holds 0.5. Slot 0 lies
    // outside the range of k and is set separately.
    for (int k = -255; k <= 255; ++k) gByte2Real[256 + k] = static_cast<float>(k) / 256.0f;
    gByte2Real[0] = 0.0f;
  });
}

namespace {

// Double to int, truncated toward zero, held inside the int range (NaN 0).
int32_t ToInt(double v) { return PB_FixedSat(v); }

// Coordinates beyond this are refused: the 1/32-pixel grid and the 20.12
// edge positions must not overflow.
constexpr float kCoordLimit = 1048576.0f;

// A NaN coordinate fails the comparison and is refused like one that is too large. The limit is
// 2^20, so a coordinate times 32 stays within 2^25 and fits an int32_t.
bool Usable(const CPB_Point3d& p) {
  return std::fabs(p.x) < kCoordLimit && std::fabs(p.y) < kCoordLimit && std::isfinite(p.z);
}

// A 20.12 edge position holds x only within +-2^19 pixels, with room left
// for its rounding to a pixel: an outline reaching past +-2^18 is first cut
// at those two lines. Only the outline is cut; the planes are still made
// from the polygon's own vertices, so the pixels inside the clip rectangle
// are those of the whole polygon.
constexpr double kGuardX = 262144.0;

// False when the outline stays inside the guard lines; otherwise `cut`
// receives the outline cut at them, in order, and `order` its index list.
bool CutAtGuard(const CPB_Point3d* points, unsigned int const* indices, unsigned int count,
                std::vector<CPB_Point3d>& cut, std::vector<unsigned int>& order) {
  // Polygons within the guard lines leave here without any copy, and the caller goes on with its
  // own arrays.
  bool outside = false;
  for (unsigned int i = 0; i < count && !outside; ++i)
    outside = std::fabs(static_cast<double>(points[indices[i]].x)) > kGuardX;
  if (!outside) return false;
  std::vector<CPB_Point3d> in(count);
  for (unsigned int i = 0; i < count; ++i) in[i] = points[indices[i]];
  // Cuts against the line at -2^18 first, then cuts that result against the line at +2^18. The
  // swap at the end of each pass makes its output the input of the next.
  for (const double side : {-1.0, 1.0}) {
    const double X = side * kGuardX;
    const auto inside = [&](const CPB_Point3d& p) { return side * static_cast<double>(p.x) <= kGuardX; };
    cut.clear();
    for (size_t k = 0; k < in.size(); ++k) {
      const CPB_Point3d& p = in[k];
      const CPB_Point3d& c = in[k + 1 == in.size() ? 0 : k + 1];
      if (inside(p)) cut.push_back(p);
      if (inside(p) != inside(c)) {
        // The two ends lie on different sides of the line, so their x differ and the division is
        // never by zero. The new vertex gets exactly X as its x; the test for outside is strict,
        // so the callers' second pass through this function finds nothing to cut and their
        // recursion ends.
        const double t = (X - p.x) / (static_cast<double>(c.x) - p.x);
        cut.push_back(CPB_Point3d{static_cast<float>(X), static_cast<float>(p.y + t * (static_cast<double>(c.y) - p.y)),
                                  static_cast<float>(p.z + t * (static_cast<double>(c.z) - p.z))});
      }
    }
    in.swap(cut);
  }
  cut.swap(in);
  order.resize(cut.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<unsigned int>(k);
  return true;
}

}  // namespace

// ---- pixel operations ----

CPB_ScanPixel32::Word CPB_ScanPixel32::Blend(Word d, Word s, uint32_t a) {
  // Works on two channels per word, each with eight spare bits above it. The differences may wrap
  // and borrow from the neighbouring channel, but adding d back cancels that and the mask drops
  // what is left. A channel going from 255 to 0 at a = 128 ends at 127.
  const uint32_t drb = d & 0xff00ffu, dag = (d >> 8) & 0xff00ffu;
  const uint32_t srb = s & 0xff00ffu, sag = (s >> 8) & 0xff00ffu;
  const uint32_t rb = (drb + (((srb - drb) * a) >> 8)) & 0xff00ffu;
  const uint32_t ag = ((dag << 8) + (sag - dag) * a) & 0xff00ff00u;
  return ag | rb;
}

CPB_ScanPixel16::Word CPB_ScanPixel16::Blend(Word d, Word s, uint32_t a) {
  // The weight keeps its top five bits, so the result moves in steps of 1/32: a = 128 gives 16/32,
  // a = 255 gives 31/32, and an a below 8 adds nothing of s.
  const uint32_t a5 = a >> 3;
  const uint32_t m = static_cast<uint32_t>(_grbmask16), g = ~m;
  const uint32_t dd = d, ss = s;
  const uint32_t rb = ((dd & m) + ((((ss & m) - (dd & m)) * a5) >> 5)) & m;
  // The difference is taken five bits lower and multiplied by a weight out of 32, which puts the
  // product back at the channel's own place without a second shift. The masks then remove the
  // fraction bits below it.
  const uint32_t gp = ((dd & g & ~0x1fu) + (((ss & g) >> 5) - ((dd & g) >> 5)) * a5) & g & 0xffe0u;
  return static_cast<Word>(rb | gp);
}

CPB_ScanPixel8::Word CPB_ScanPixel8::Blend(Word d, Word s, uint32_t a) {
  const uint32_t dd = d, ss = s;
  // A negative difference wraps, and the cast to Word drops the excess high bits. With d = 200, s
  // = 100 and a = 64 the step is -25 and the result 175.
  return static_cast<Word>(dd + (((ss - dd) * a) >> 8));
}

// ---- flat bands ----

namespace {

// Left and right edge: A is right when further right, or level with a larger
// step; on a complete tie B is right.
inline void Order(const CPB_Scanner* s, unsigned edgeA, unsigned edgeB, unsigned& left, unsigned& right) {
  // Two edges that leave a vertex lying on a scanline centre have the same x there; the step tells
  // which one is on the right from the next line on.
  const bool aRight = s->mEdgeX[edgeA] > s->mEdgeX[edgeB] ||
                      (s->mEdgeX[edgeA] == s->mEdgeX[edgeB] && s->mEdgeDX[edgeA] > s->mEdgeDX[edgeB]);
  right = aRight ? edgeA : edgeB;
  left = aRight ? edgeB : edgeA;
}

// Runs `pixel(x, y, z)` over every pixel of the band; z is the plane's
// value at the pixel, in wrapping arithmetic.
template <class PerSpan>
int WalkBand(CPB_Scanner* s, unsigned edgeA, unsigned edgeB, int yStart, int yEnd, PerSpan span) {
  // An empty band leaves both edges untouched.
  if (yEnd <= yStart) return yEnd;
  unsigned left, right;
  Order(s, edgeA, edgeB, left, right);
  // The positions are stepped unsigned because an edge may wrap past the int range, which would be
  // undefined for signed values.
  uint32_t xl = static_cast<uint32_t>(s->mEdgeX[left]);
  const uint32_t xr0 = static_cast<uint32_t>(s->mEdgeX[right]);
  uint32_t xr = xr0;
  const uint32_t dl = static_cast<uint32_t>(s->mEdgeDX[left]);
  const uint32_t dr = static_cast<uint32_t>(s->mEdgeDX[right]);
  for (int y = yStart; y < yEnd; ++y) {
    // Rounds to the pixel whose centre the edge reaches. The left bias is one unit smaller, so an
    // edge exactly on a centre includes that pixel from either side: at x = 10.5 (43008) the left
    // edge gives 10 and the right edge gives 11, the exclusive end.
    int xs = static_cast<int32_t>(xl + 2047u) >> 12;
    int xe = static_cast<int32_t>(xr + 2048u) >> 12;
    // Clipping narrows just this span; xl and xr keep stepping from the unclipped positions, so
    // the slope stays exact across clipped lines.
    xs = std::max(xs, s->mClipRect.left);
    xe = std::min(xe, s->mClipRect.right);
    if (xs < xe) span(y, xs, xe);
    xl += dl;
    xr += dr;
  }
  // Leaves each edge at its x on line yEnd. An edge that outlasts this band goes on from there in
  // the next one, so a band routine that skips this step would bend the outline.
  s->mEdgeX[left] = static_cast<int32_t>(xl);
  s->mEdgeX[right] = static_cast<int32_t>(xr0 + static_cast<uint32_t>(yEnd - yStart) * dr);
  return yEnd;
}

// Depth at the centre of pixel (x, y), found directly from the plane's origin pixel and not by
// stepping from the line above, so clipped lines and columns need no catching up. The wrapping sum
// gives the right result whenever the final value fits 32 bits, even if a partial product does
// not.
inline uint32_t PlaneZ(const CPB_Scanner* s, int x, int y) {
  return static_cast<uint32_t>(x - s->mOriginX) * static_cast<uint32_t>(s->mDZDX) +
         static_cast<uint32_t>(s->mZOrigin) +
         static_cast<uint32_t>(y - s->mOriginY) * static_cast<uint32_t>(s->mDZDY) +
         static_cast<uint32_t>(s->mZOffset);
}

}  // namespace

// Stages is a compile-time set of flags, so each combination becomes its own loop that holds the
// tests it needs and no others. The order inside the loop is dither, z test, z write, colour.
template <class Pixel, class Scanner>
template <unsigned Stages>
int TPB_FlatProc<Pixel, Scanner>::Band(Scanner* s, unsigned int edgeA, unsigned int edgeB, int yStart, int yEnd) {
  typedef typename Pixel::Word Word;
  const Word color = Pixel::Color(s->mColor);
  const uint32_t alpha = static_cast<uint32_t>(s->mAlpha);
  const uint32_t ditherLimit = alpha * 4096u;
  return WalkBand(s, edgeA, edgeB, yStart, yEnd, [&](int y, int xs, int xe) {
    Word* row = reinterpret_cast<Word*>(s->mBucket.mRow0 + static_cast<intptr_t>(y) * s->mBucket.mRowStep);
    int32_t* zrow = nullptr;
    uint32_t z = 0;
    const uint32_t dz = static_cast<uint32_t>(s->mDZDX);
    if constexpr ((Stages & (kZRead | kZWrite)) != 0) {
      // The z-buffer is addressed by the bucket's width in entries, not by its row step in bytes,
      // so it must have been made for a bucket of the same width.
      zrow = s->mZBuffer + static_cast<intptr_t>(y) * s->mBucket.mWidth;
      z = PlaneZ(s, xs, y);
    }
    if constexpr (Stages == 0) {
      std::fill(row + xs, row + xe, color);
      return;
    }
    for (int x = xs; x < xe; ++x, z += dz) {
      // A pixel dropped by the dither also leaves the z-buffer alone, so whatever is drawn later
      // can still show through the gaps. The continue still steps z, since that happens in the
      // loop header.
      if constexpr ((Stages & kDither) != 0)
        if (!(gDitherMatrix[(y & 3) * 4 + (x & 3)] < ditherLimit)) continue;
      // The larger z wins and an equal z loses, so drawing the same surface twice leaves the first
      // result in place.
      if constexpr ((Stages & kZRead) != 0)
        if (!(zrow[x] < static_cast<int32_t>(z))) continue;
      if constexpr ((Stages & kZWrite) != 0) zrow[x] = static_cast<int32_t>(z);
      if constexpr ((Stages & kNoColor) != 0) continue;
      if constexpr ((Stages & kBlend) != 0)
        row[x] = Pixel::Blend(row[x], color, alpha);
      else
        row[x] = color;
    }
  });
}

// The span procedures are inline in the header and take the address of
// their band; every band they name is made here, so that a caller outside
// this file links whether or not the compiler inlined it in this one.
#define PB_FLAT_BANDS(Pixel)                                                                              \
  template int TPB_FlatProc<Pixel, CPB_Scanner>::Band<0>(CPB_Scanner*, unsigned, unsigned, int, int);  \
  template int TPB_FlatProc<Pixel, CPB_Scanner>::Band<2>(CPB_Scanner*, unsigned, unsigned, int, int);  \
  template int TPB_FlatProc<Pixel, CPB_Scanner>::Band<4>(CPB_Scanner*, unsigned, unsigned, int, int);  \
  template int TPB_FlatProc<Pixel, CPB_Scanner>::Band<6>(CPB_Scanner*, unsigned, unsigned, int, int);  \
  template int TPB_FlatProc<Pixel, CPB_Scanner>::Band<8>(CPB_Scanner*, unsigned, unsigned, int, int);  \
  template int TPB_FlatProc<Pixel, CPB_Scanner>::Band<10>(CPB_Scanner*, unsigned, unsigned, int, int); \
  template int TPB_FlatProc<Pixel, CPB_Scanner>::Band<12>(CPB_Scanner*, unsigned, unsigned, int, int); \
  template int TPB_FlatProc<Pixel, CPB_Scanner>::Band<14>(CPB_Scanner*, unsigned, unsigned, int, int); \
  template int TPB_FlatProc<Pixel, CPB_Scanner>::Band<1>(CPB_Scanner*, unsigned, unsigned, int, int);  \
  template int TPB_FlatProc<Pixel, CPB_Scanner>::Band<3>(CPB_Scanner*, unsigned, unsigned, int, int);  \
  template int TPB_FlatProc<Pixel, CPB_Scanner>::Band<5>(CPB_Scanner*, unsigned, unsigned, int, int);  \
  template int TPB_FlatProc<Pixel, CPB_Scanner>::Band<7>(CPB_Scanner*, unsigned, unsigned, int, int);
PB_FLAT_BANDS(CPB_ScanPixel32)
PB_FLAT_BANDS(CPB_ScanPixel16)
PB_FLAT_BANDS(CPB_ScanPixel8)
#undef PB_FLAT_BANDS

// ---- scanner ----

CPB_Scanner::CPB_Scanner()
    : mTopEdge(0),
      mUpdateHook(nullptr),
      mScanProc(&CPB_Scanner::ScanTwoEdgesNULL),
      mClipRect{0, 0, 0, 0},
      mZBuffer(nullptr),
      mMode(14),
      mMipShift(0),
      mEnvSizeBits(8),
      mAlphaTable(nullptr),
      mColor(0),
      mOriginX(0),
      mOriginY(0),
      mZOrigin(0),
      mZOffset(0),
      mAlpha(256),
      mDZDXf(0),
      mDZDYf(0),
      mDZDX(0),
      mDZDY(0) {
  // Must come before the first polygon, as SetUpScanner reads scandivptr.
  PB_InitScannerTables();
  mAlphaTable = gAlphaTableInv;
  std::memset(static_cast<void*>(&mBucket), 0, sizeof(mBucket));
}

CPB_Scanner::~CPB_Scanner() {}

// Copies the description of the bucket, not its pixels, so the pixels must outlive their use here.
// Null empties the copy but leaves the clip rectangle as it was. The band routine is not chosen
// anew: until UpdateScanner runs, mScanProc is still the one for the previous bucket.
void CPB_Scanner::SetBucket(CPB_PixelBucket* bucket) {
  if (!bucket) {
    std::memset(static_cast<void*>(&mBucket), 0, sizeof(mBucket));
    return;
  }
  mBucket = *bucket;
  PB_ClipToBucket(mClipRect, mBucket);
}

void CPB_Scanner::SetAlphaTableInvert(unsigned char invert) { mAlphaTable = invert ? gAlphaTableInv : gAlphaTable; }

void CPB_Scanner::SetClipRect(CPB_Rect* rect) {
  SetClipRect(rect ? *rect : CPB_Rect{0, 0, mBucket.mWidth, mBucket.mHeight});
}

// Holds the rectangle inside the current bucket, so the bucket has to be set first: -5..700 on a
// bucket 640 wide becomes 0..640. A rectangle wholly outside ends up with left not below right or
// top not below bottom, and the span and edge tests then draw nothing.
void CPB_Scanner::SetClipRect(CPB_Rect rect) {
  mClipRect.left = std::max(rect.left, 0);
  mClipRect.top = std::max(rect.top, 0);
  mClipRect.right = std::min(rect.right, mBucket.mWidth);
  mClipRect.bottom = std::min(rect.bottom, mBucket.mHeight);
}

CPB_Rect CPB_Scanner::GetClipRect() { return mClipRect; }

// Draws nothing but returns yEnd, as the band routines do, so the walk moves on.
int CPB_Scanner::ScanTwoEdges(unsigned int, unsigned int, int, int yEnd) { return yEnd; }

int CPB_Scanner::ScanTwoEdgesNULL(CPB_Scanner*, unsigned int, unsigned int, int, int yEnd) { return yEnd; }

// The 32-bit pixel type serves any depth here, because with kNoColor the loop never reads or
// writes a pixel of the row.
int CPB_Scanner::ScanTwoEdgesZOnly(CPB_Scanner* s, unsigned int edgeA, unsigned int edgeB, int yStart, int yEnd) {
  typedef TPB_FlatProc<CPB_ScanPixel32, CPB_Scanner> P;
  return P::Band<P::kZRead | P::kZWrite | P::kNoColor>(s, edgeA, edgeB, yStart, yEnd);
}

int CPB_Scanner::ScanTwoEdgesZWrite(CPB_Scanner* s, unsigned int edgeA, unsigned int edgeB, int yStart, int yEnd) {
  typedef TPB_FlatProc<CPB_ScanPixel32, CPB_Scanner> P;
  return P::Band<P::kZWrite | P::kNoColor>(s, edgeA, edgeB, yStart, yEnd);
}

namespace {

// The case values are sums of 2 for colour, 4 for z read and 8 for z write, so 14 is all three.
// Sums without colour appear just in the last switch, since UpdateScanner calls nothing
// translucent unless colour is drawn. Dither without translucency falls through to the opaque
// routines.
template <class Pixel>
PB_ScanProc FlatProc(uint32_t c, bool translucent, bool dither) {
  typedef TPB_FlatProc<Pixel, CPB_Scanner> P;
  if (translucent && dither) {
    switch (c) {
      case 2: return &P::ScanColorAlphaDither;
      case 6: return &P::ScanColorZReadAlphaDither;
      case 10: return &P::ScanColorZWriteAlphaDither;
      case 14: return &P::ScanColorAndZAlphaDither;
      default: return &CPB_Scanner::ScanTwoEdgesNULL;
    }
  }
  if (translucent) {
    switch (c) {
      case 2: return &P::ScanColorAlpha;
      case 6: return &P::ScanColorZReadAlpha;
      case 10: return &P::ScanColorZWriteAlpha;
      case 14: return &P::ScanColorAndZAlpha;
      default: return &CPB_Scanner::ScanTwoEdgesNULL;
    }
  }
  switch (c) {
    case 2: return &P::ScanColor;
    case 6: return &P::ScanColorZRead;
    case 8: return &CPB_Scanner::ScanTwoEdgesZWrite;
    case 10: return &P::ScanColorZWrite;
    case 12: return &CPB_Scanner::ScanTwoEdgesZOnly;
    case 14: return &P::ScanColorAndZ;
    default: return &CPB_Scanner::ScanTwoEdgesNULL;
  }
}

}  // namespace

void CPB_Scanner::UpdateScanner() {
  // A hook that returns nonzero has taken over the choice, and mScanProc is left as the hook set
  // it. Otherwise the empty routine is the default for whatever is not matched below.
  if (mUpdateHook && mUpdateHook(this)) return;
  mScanProc = &CPB_Scanner::ScanTwoEdgesNULL;
  if (!mBucket.mValid || !mBucket.mRow0) return;
  uint32_t m = mMode;
  // Without a z-buffer the z stages would go through a null pointer. Mode 14 therefore becomes
  // plain colour, and mode 12 becomes 0, which draws nothing.
  if (!mZBuffer) m &= ~(kPB_DrawZRead | kPB_DrawZWrite);
  // Alpha runs to 256 and that value alone means opaque here; 255 still takes the blending
  // routines.
  const bool translucent = (m & kPB_DrawColor) && mAlpha <= 255;
  const bool dither = (m & kPB_DrawAlphaDither) != 0;
  const uint32_t c = m & ~kPB_DrawAlphaDither;
  switch (mBucket.mPixelBits) {
    case 32:
      mScanProc = FlatProc<CPB_ScanPixel32>(c, translucent, dither);
      break;
    case 16:
      mScanProc = FlatProc<CPB_ScanPixel16>(c, translucent, dither);
      break;
    case 8:
      mScanProc = FlatProc<CPB_ScanPixel8>(c, translucent, dither);
      break;
    default:
      break;
  }
}

// Fills the edge table and returns the number of edges, or 0 when there is nothing to draw. Edges
// that cross no scanline centre within the clip rectangle get no entry, so the result can be
// smaller than count. mTopEdge ends at the entry with the smallest starting line.
unsigned int CPB_Scanner::SetUpScanner(CPB_Point3d* points, unsigned int const* indices, unsigned int count) {
  mTopEdge = 0;
  if (count == 0 || count > kMaxEdges || !points || !indices) return 0;
  for (unsigned int i = 0; i < count; ++i)
    if (!Usable(points[indices[i]])) return 0;
  // The cut outline has its own index list. The recursion goes one level deep and its vectors need
  // to live just that long, as the edge table keeps numbers and no pointers.
  std::vector<CPB_Point3d> cut;
  std::vector<unsigned int> order;
  if (CutAtGuard(points, indices, count, cut, order))
    return cut.size() < 2 ? 0 : SetUpScanner(cut.data(), order.data(), static_cast<unsigned int>(cut.size()));
  const float clipL = static_cast<float>(mClipRect.left), clipR = static_cast<float>(mClipRect.right);
  const CPB_Point3d* prev = &points[indices[count - 1]];
  // Rejects a polygon when all its vertices lie beyond the same side. One that merely straddles a
  // side is kept, and the bands clip its spans.
  bool allLeft = clipL > prev->x, allRight = prev->x > clipR;
  unsigned int n = 0;
  for (unsigned int i = 0; i < count; ++i) {
    const CPB_Point3d* cur = &points[indices[i]];
    allLeft = allLeft && clipL > cur->x;
    allRight = allRight && cur->x > clipR;
    // Heights are taken on a 1/32-pixel grid, so edges that share a vertex round it to the same
    // value.
    const int32_t yfPrev = static_cast<int32_t>(static_cast<double>(prev->y) * 32.0);
    const int32_t yfCur = static_cast<int32_t>(static_cast<double>(cur->y) * 32.0);
    const bool prevUpper = yfPrev < yfCur;
    const CPB_Point3d* up = prevUpper ? prev : cur;
    const int32_t yfUp = prevUpper ? yfPrev : yfCur, yfLow = prevUpper ? yfCur : yfPrev;
    int32_t ys = (yfUp + 16) >> 5, ye = (yfLow + 16) >> 5;
    ys = std::max(ys, mClipRect.top);
    ye = std::min(ye, mClipRect.bottom);
    if (ys < ye) {
      mEdgeYStart[n] = ys;
      mEdgeYEnd[n] = ye;
      if (ys < mEdgeYStart[mTopEdge] || n == 0) mTopEdge = static_cast<int>(n);
      // Cannot be zero here, since equal heights give ys == ye. Differences under 32 pixels use
      // the reciprocal table, longer ones a division. Its sign follows the direction of the edge,
      // as does the x difference, so the slope comes out the same either way round.
      const int32_t d = yfCur - yfPrev;
      const float r = d >= -1024 && d < 1024 ? scandivptr[d] : 1.0f / (static_cast<float>(d) / 32.0f);
      const float slope = (cur->x - prev->x) * r;
      // Distance from the upper vertex to the centre of the first line drawn, including lines cut
      // off at the top. From (0, 0) to (10, 20) the slope is 0.5 and pre is 0.5, so x starts at
      // 0.25: mEdgeX 1024, mEdgeDX 2048.
      const float pre = static_cast<float>(ys * 32 + 16 - yfUp) / 32.0f;
      const float x = up->x + pre * slope;
      mEdgeDX[n] = ToInt(static_cast<double>(slope) * 4096.0);
      mEdgeX[n] = ToInt(static_cast<double>(x) * 4096.0);
      ++n;
    }
    prev = cur;
  }
  return allLeft || allRight ? 0 : n;
}

// Cuts an outline of one to four vertices at the left and right clip lines and writes it, in
// order, to mClipPoints with a running index list in mClipOrder. Any other count gives 0. The
// results stay valid until the next call.
unsigned int CPB_Scanner::ClipEdges(CPB_Point3d* points, unsigned int const* indices, unsigned int count) {
  if (!points || !indices || count == 0 || count > 4) return 0;
  const float L = static_cast<float>(mClipRect.left), R = static_cast<float>(mClipRect.right);
  unsigned int m = 0;
  auto at = [&](const CPB_Point3d& p, const CPB_Point3d& c, float X) {
    // Called just for edges whose ends lie on different sides of X, so the divisor is not zero.
    const float t = (X - p.x) / (c.x - p.x);
    mClipPoints[m] = CPB_Point3d{X, p.y + t * (c.y - p.y), p.z + t * (c.z - p.z)};
    mClipOrder[m] = m;
    ++m;
  };
  for (unsigned int k = 0; k < count; ++k) {
    const CPB_Point3d& p = points[indices[k]];
    const CPB_Point3d& c = points[indices[k + 1 == count ? 0 : k + 1]];
    if (L <= p.x && p.x <= R) {
      mClipPoints[m] = p;
      mClipOrder[m] = m;
      ++m;
    }
    // A vertex exactly on a line counts as inside, so an edge leaving outward from it yields the
    // same point a second time. The zero-height edge between the two gets no entry in the edge
    // table.
    const bool crossL = (p.x >= L) != (c.x >= L), crossR = (p.x <= R) != (c.x <= R);
    // Along the edge from p: the nearer line first.
    const bool leftFirst = p.x < c.x;
    if (leftFirst) {
      if (crossL) at(p, c, L);
      if (crossR) at(p, c, R);
    } else {
      if (crossR) at(p, c, R);
      if (crossL) at(p, c, L);
    }
  }
  return m;
}

// Differs from SetUpScanner in cutting the outline itself when it reaches past the left clip line,
// and in working with float heights instead of the 1/32 grid.
unsigned int CPB_Scanner::SetUpScannerClipped(CPB_Point3d* points, unsigned int const* indices, unsigned int count) {
  mTopEdge = 0;
  if (count == 0 || count > kMaxEdges || !points || !indices) return 0;
  for (unsigned int i = 0; i < count; ++i)
    if (!Usable(points[indices[i]])) return 0;
  std::vector<CPB_Point3d> cut;
  std::vector<unsigned int> order;
  if (CutAtGuard(points, indices, count, cut, order))
    return cut.size() < 2 ? 0
                          : SetUpScannerClipped(cut.data(), order.data(), static_cast<unsigned int>(cut.size()));
  const float clipL = static_cast<float>(mClipRect.left);
  unsigned int left = 0;
  // Vertices beyond the right side alone do not lead to a cut; the bands limit those spans.
  for (unsigned int i = 0; i < count; ++i) left += points[indices[i]].x < clipL ? 1u : 0u;
  if (left == count) return 0;
  if (left) {
    const unsigned int m = ClipEdges(points, indices, count);
    // The cut puts every vertex at or right of the left edge.
    return m < 2 ? 0 : SetUpScannerClipped(mClipPoints, mClipOrder, m);
  }
  auto line = [](float y) { return ToInt(static_cast<double>(y) + 0.5); };
  unsigned int n = 0;
  for (unsigned int i = 0; i < count; ++i) {
    const CPB_Point3d& a = points[indices[i]];
    const CPB_Point3d& b = points[indices[i + 1 == count ? 0 : i + 1]];
    const bool aUpper = line(a.y) < line(b.y);
    const CPB_Point3d& up = aUpper ? a : b;
    const CPB_Point3d& low = aUpper ? b : a;
    const int32_t ys = std::max(line(up.y), mClipRect.top), ye = std::min(line(low.y), mClipRect.bottom);
    if (ys >= ye) continue;
    mEdgeYStart[n] = ys;
    mEdgeYEnd[n] = ye;
    if (n == 0 || ys < mEdgeYStart[mTopEdge]) mTopEdge = static_cast<int>(n);
    // The ends round to different lines, so the heights differ and the division is defined.
    const float slope = (b.x - a.x) / (b.y - a.y);
    mEdgeDX[n] = ToInt(static_cast<double>(slope) * 4096.0);
    mEdgeX[n] = ToInt(static_cast<double>((static_cast<float>(ys) + 0.5f - up.y) * slope + up.x) * 4096.0);
    ++n;
  }
  return n;
}

// Solves the plane through three vertices relative to p2. With p2 at the origin, p0 = (1, 0, 0.5)
// and p1 = (0, 1, 0.25), det is -1 and the gradients are 0.5 along x and 0.25 along y.
void CPB_Scanner::ComputePlaneGradients(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2) {
  const float ax = p0->x - p2->x, ay = p0->y - p2->y, az = p0->z - p2->z;
  const float bx = p1->x - p2->x, by = p1->y - p2->y, bz = p1->z - p2->z;
  const float det = bx * ay - by * ax;
  // Vertices on one line span no plane; their gradients become 0 and the polygon is drawn at one
  // depth. The check for finite values below does the same for slivers whose reciprocal overflows.
  const float inv = det == 0.0f ? 0.0f : 1.0f / det;
  mDZDXf = (ay * bz - by * az) * inv;
  mDZDYf = (az * bx - ax * bz) * inv;
  if (!std::isfinite(mDZDXf) || !std::isfinite(mDZDYf)) mDZDXf = mDZDYf = 0.0f;
  // Depth has 27 fraction bits, so an int32_t reaches just short of 16; larger values saturate.
  mDZDX = ToInt(static_cast<double>(mDZDXf) * 134217728.0);
  mDZDY = ToInt(static_cast<double>(mDZDYf) * 134217728.0);
  mOriginX = ToInt(static_cast<double>(p0->x) + 0.5);
  mOriginY = ToInt(static_cast<double>(p0->y) + 0.5);
  // Moves the depth from p0 to the centre of its pixel, where PlaneZ starts counting. For x = 10.2
  // the origin pixel is 10 and its centre 10.5, which adds 0.3 of the x gradient.
  const double z = static_cast<double>(p0->z) + (mOriginY + 0.5 - static_cast<double>(p0->y)) * mDZDYf +
                   (mOriginX + 0.5 - static_cast<double>(p0->x)) * mDZDXf;
  mZOrigin = ToInt(z * 134217728.0);
}

// Walks with the member ScanTwoEdges and not with mScanProc, so the choice made by UpdateScanner
// has no effect here.
void CPB_Scanner::ScanEdges(unsigned int edgeCount) {
  Walk(edgeCount, [this](unsigned a, unsigned b, int y0, int y1) { return ScanTwoEdges(a, b, y0, y1); });
}

// The first three vertices define the depth plane, so the others should lie in it. They are read
// from the caller's arrays even when SetUpScanner cut the outline, which keeps the depth
// independent of the cut.
void CPB_Scanner::ScanPlane(CPB_Point3d* points, unsigned int const* indices, unsigned int count,
                            unsigned int color) {
  if (count < 3) return;
  const unsigned int n = SetUpScanner(points, indices, count);
  if (n < 2) return;
  mColor = color;
  ComputePlaneGradients(&points[indices[0]], &points[indices[1]], &points[indices[2]]);
  const PB_ScanProc proc = mScanProc;
  Walk(n, [this, proc](unsigned a, unsigned b, int y0, int y1) { return proc(this, a, b, y0, y1); });
}

// ---- the stand-alone Gouraud scanner ----

CPB_Scanner3d scan3d;

CPB_Scanner3d::CPB_Scanner3d()
    : mTopEdge(0),
      mClipRect{0, 0, INT32_MAX, INT32_MAX},
      mBucket{},
      mZBuffer(nullptr),
      mZOffset(0),
      mMode(14),
      mTexture{},
      mTextureMaxU(0),
      mTextureMaxV(0),
      mTextureScaleU(1.0f),
      mTextureScaleV(1.0f),
      mGradients{},
      mTextureStepU(1.0f),
      mTextureStepV(1.0f) {
  // SetUpScanner of this class reads the reciprocal table as well, so either scanner may be the
  // first one made.
  PB_InitScannerTables();
}

CPB_Scanner3d::~CPB_Scanner3d() {}

// Null leaves a bucket without pixels, for which ScanTwoEdges draws nothing.
void CPB_Scanner3d::SetBucket(CPB_PixelBucket* bucket) {
  if (!bucket) {
    mBucket = CPB_PixelBucket{};
    return;
  }
  mBucket = *bucket;
  PB_ClipToBucket(mClipRect, mBucket);
}

void CPB_Scanner3d::SetTexture(CPB_PixelBucket* texture) {
  mTexture = texture ? *texture : CPB_PixelBucket{};
  UpdateTextureScale();
}

// An invalid texture returns early and leaves the maxima and steps of the previous one. For a
// width of 256 and a scale of 1, the maximum is 255 and the step 63.75.
void CPB_Scanner3d::UpdateTextureScale() {
  if (!mTexture.mValid) return;
  mTextureMaxU = mTexture.mWidth - 1;
  mTextureMaxV = mTexture.mHeight - 1;
  mTextureStepU = static_cast<float>(mTextureMaxU) * mTextureScaleU * 0.25f;
  mTextureStepV = static_cast<float>(mTextureMaxV) * mTextureScaleV * 0.25f;
}

// Builds the same kind of edge table as CPB_Scanner, but picks the upper end by rounded scanline
// and not by grid height. Ends on the same line give no entry, so their order does not matter.
unsigned int CPB_Scanner3d::SetUpScanner(CPB_Point3d* points, unsigned int const* indices, unsigned int count) {
  mTopEdge = 0;
  if (count == 0 || count > kMaxEdges || !points || !indices) return 0;
  for (unsigned int i = 0; i < count; ++i)
    if (!Usable(points[indices[i]])) return 0;
  std::vector<CPB_Point3d> cut;
  std::vector<unsigned int> order;
  if (CutAtGuard(points, indices, count, cut, order))
    return cut.size() < 2 ? 0 : SetUpScanner(cut.data(), order.data(), static_cast<unsigned int>(cut.size()));
  const float clipL = static_cast<float>(mClipRect.left), clipR = static_cast<float>(mClipRect.right);
  bool allLeft = true, allRight = true;
  unsigned int n = 0;
  for (unsigned int i = 0; i < count; ++i) {
    const CPB_Point3d* p0 = &points[indices[i]];
    const CPB_Point3d* p1 = &points[indices[i + 1 == count ? 0 : i + 1]];
    allLeft = allLeft && clipL > p0->x;
    allRight = allRight && p0->x > clipR;
    const int32_t yf0 = static_cast<int32_t>(static_cast<double>(p0->y) * 32.0);
    const int32_t yf1 = static_cast<int32_t>(static_cast<double>(p1->y) * 32.0);
    const bool firstUpper = ((yf0 + 16) >> 5) < ((yf1 + 16) >> 5);
    const CPB_Point3d* up = firstUpper ? p0 : p1;
    const int32_t yfUp = firstUpper ? yf0 : yf1, yfLow = firstUpper ? yf1 : yf0;
    int32_t ys = (yfUp + 16) >> 5, ye = (yfLow + 16) >> 5;
    ys = std::max(ys, mClipRect.top);
    ye = std::min(ye, mClipRect.bottom);
    if (ys >= ye) continue;
    mEdgeYStart[n] = ys;
    mEdgeYEnd[n] = ye;
    if (n == 0 || ys < mEdgeYStart[mTopEdge]) mTopEdge = static_cast<int>(n);
    const int32_t d = yf1 - yf0;
    const float r = d >= -1024 && d < 1024 ? scandivptr[d] : 1.0f / (static_cast<float>(d) / 32.0f);
    const float slope = (p1->x - p0->x) * r;
    const int32_t dx = ToInt(static_cast<double>(slope) * 4096.0);
    mEdgeDX[n] = dx;
    // The pre-step to the first scanline centre in integer arithmetic.
    const int64_t pre = (static_cast<int64_t>(ys) * 32 + 16 - yfUp) * static_cast<int64_t>(dx);
    mEdgeX[n] = static_cast<int32_t>(static_cast<uint32_t>(pre >> 5) +
                                     static_cast<uint32_t>(ToInt(static_cast<double>(up->x) * 4096.0)));
    ++n;
  }
  return allLeft || allRight ? 0 : n;
}

void CPB_Scanner3d::ConvexScanEdges(unsigned int n) {
  PB_WalkEdges(*this, n, [this](unsigned a, unsigned b, int y0, int y1) { return ScanTwoEdges(a, b, y0, y1); });
}

int CPB_Scanner3d::ScanTwoEdges(unsigned int edgeA, unsigned int edgeB, int yStart, int yEnd) {
  if (yEnd <= yStart) return yEnd;
  const bool aRight = mEdgeX[edgeA] > mEdgeX[edgeB] ||
                      (mEdgeX[edgeA] == mEdgeX[edgeB] && mEdgeDX[edgeA] > mEdgeDX[edgeB]);
  const unsigned left = aRight ? edgeB : edgeA, right = aRight ? edgeA : edgeB;
  uint32_t xl = static_cast<uint32_t>(mEdgeX[left]), xr = static_cast<uint32_t>(mEdgeX[right]);
  const uint32_t dl = static_cast<uint32_t>(mEdgeDX[left]), dr = static_cast<uint32_t>(mEdgeDX[right]);
  // Only 32-bit buckets with pixels, in the two modes served, are drawn.
  const bool draws = (mMode == 2 || (mMode == 14 && mZBuffer)) && mBucket.mRow0 && mBucket.mPixelBits == 32;
  const CPB_PlaneGradients& g = mGradients;
  for (int y = yStart; y < yEnd && draws; ++y, xl += dl, xr += dr) {
    // Both ends use the same bias here, unlike WalkBand. An edge at x = 10.5 gives 11 for either
    // side, so of two polygons sharing that edge just the left one draws pixel 10.
    int xs = static_cast<int32_t>(xl + 2048u) >> 12;
    int xe = static_cast<int32_t>(xr + 2048u) >> 12;
    xs = std::max(xs, mClipRect.left);
    xe = std::min(xe, mClipRect.right);
    if (xs >= xe) continue;
    // Offsets from the gradients' origin pixel; the accumulators are evaluated afresh on each
    // line, so no rounding error builds up from line to line. Index 0 is depth and 1 to 3 are the
    // colour channels.
    const uint32_t ox = static_cast<uint32_t>(xs - g.originX), oy = static_cast<uint32_t>(y - g.originY);
    auto plane = [ox, oy, &g](int i) {
      return ox * static_cast<uint32_t>(g.stepX[i]) + static_cast<uint32_t>(g.start[i]) +
             oy * static_cast<uint32_t>(g.stepY[i]);
    };
    uint32_t z = plane(0) + static_cast<uint32_t>(mZOffset), r = plane(1), gr = plane(2), b = plane(3);
    unsigned char* row = mBucket.mRow0 + static_cast<intptr_t>(y) * mBucket.mRowStep;
    int32_t* zrow = mZBuffer ? mZBuffer + static_cast<intptr_t>(y) * mBucket.mWidth : nullptr;
    for (int x = xs; x < xe; ++x) {
      // The mode is tested first because zrow may be null in mode 2.
      const bool on = mMode == 2 || zrow[x] < static_cast<int32_t>(z);
      if (on) {
        if (mMode == 14) zrow[x] = static_cast<int32_t>(z);
        // Channels past 0..255 saturate instead of spilling into their
        // neighbours.
        auto byte = [](uint32_t acc) -> uint32_t {
          // Channels carry 17 fraction bits, so 255 is held as 33423360. The value is made signed
          // before the shift so that one below 0 is seen as negative.
          const int32_t v = static_cast<int32_t>(acc) >> 17;
          return v < 0 ? 0u : (v > 255 ? 255u : static_cast<uint32_t>(v));
        };
        // Stored byte-wise: the bucket's rows need not start on a multiple
        // of four bytes.
        const uint32_t pixel = byte(r) << 16 | byte(gr) << 8 | byte(b);
        std::memcpy(row + 4 * static_cast<intptr_t>(x), &pixel, 4);
      }
      z += static_cast<uint32_t>(g.stepX[0]);
      r += static_cast<uint32_t>(g.stepX[1]);
      gr += static_cast<uint32_t>(g.stepX[2]);
      b += static_cast<uint32_t>(g.stepX[3]);
    }
  }
  // The loop did not run, so the edges are moved past the whole band at once; the next band then
  // finds them where drawing would have left them.
  if (!draws) {
    xl += static_cast<uint32_t>(yEnd - yStart) * dl;
    xr += static_cast<uint32_t>(yEnd - yStart) * dr;
  }
  mEdgeX[left] = static_cast<int32_t>(xl);
  mEdgeX[right] = static_cast<int32_t>(xr);
  return yEnd;
}

// Colours share the index list of the points, and the first three indices define the planes for
// depth and colour. The gradients are made after the set-up, so a polygon that yields fewer than
// two edges leaves mGradients unchanged.
void CPB_Scanner3d::ScanPlane(CPB_Point3d* points, CPB_Point3d* colours, unsigned int const* indices,
                              unsigned int count) {
  if (count < 3 || !colours) return;
  const unsigned int n = SetUpScanner(points, indices, count);
  if (n < 2) return;
  mGradients.ComputePlaneGradients(&points[indices[0]], &points[indices[1]], &points[indices[2]],
                                   &colours[indices[0]], &colours[indices[1]], &colours[indices[2]]);
  ConvexScanEdges(n);
}

void CPB_Scanner3d::ScanPlaneUV(CPB_Point3d* points, CPB_Point3d*, CPB_Point2d*, unsigned int const* indices,
                                unsigned int const*, unsigned int count) {
  if (count < 3) return;
  const unsigned int n = SetUpScanner(points, indices, count);
  // The walk reads mGradients as it stands, so depth and colour come from the gradients set before
  // this call.
  if (n >= 2) ConvexScanEdges(n);
}
