#pragma once

#include <cstdint>

#include "CPB_PixelBucket.h"
#include "CPB_Point3d.h"
#include "CPB_Rect.h"
#include "CPB_ScanTables.h"

class CPB_Scanner;

// Fills the band of scanlines [yStart, yEnd) between edge records edgeA and
// edgeB, leaves both edges advanced to yEnd and returns yEnd. Nothing is
// drawn and nothing moves when yEnd <= yStart.
typedef int (*PB_ScanProc)(CPB_Scanner* scanner, unsigned int edgeA, unsigned int edgeB, int yStart, int yEnd);

// A plane value or step already scaled to its fixed point, truncated toward
// zero; values beyond the 32-bit range (the gradients of a sliver) saturate
// with their sign, NaN gives 0.
inline int32_t PB_FixedSat(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The scanners' mode word (the context's draw flags).
enum : uint32_t {
  kPB_DrawColor = 0x2,
  kPB_DrawZRead = 0x4,
  kPB_DrawZWrite = 0x8,
  kPB_DrawAlphaDither = 0x10,
};

// Shared tables, filled once (race-free) by the first scanner made.
// scandivptr[d] (the one table shared with the 2D scanners) is 32 / d for d
// in -1023..1023 (0 at d = 0): with y in 1/32 pixel, the reciprocal of an
// edge's height in pixels.
extern uint8_t gAlphaTable[256];     // i
extern uint8_t gAlphaTableInv[256];  // 255 - i
extern int32_t gRemapByte[256];      // i, but 0 and 1 -> 2 and 255 -> 254
extern float gByte2Real[512];        // [256 + k] = k / 256
// 4 x 4 ordered-dither thresholds (4096 x 8 .. 248), row y & 3, column x & 3.
extern const uint32_t gDitherMatrix[16];
void PB_InitScannerTables();
// Thresholds of the environment spans: the 4 x 4 dither base values
// shifted by the process-wide amount (render hint 9): base << (a + 12), or
// base >> (-12 - a) for a + 12 <= 0.
extern int32_t gEnvDitherAmt;
extern int32_t gEnvDitherMatrix[16];
void PB_SetEnvDitherAmount(int32_t amount);

// Base of the polygon scanners: a copy of the destination bucket, a clip
// rectangle held inside it, a z buffer (rows of bucket width), the mode word,
// an opacity, up to 512 edge records in 20.12 fixed point and the plane
// block. As the flat scanner it fills polygons with one colour through the
// span procedure UpdateScanner chose.
class CPB_Scanner {
 public:
  enum { kMaxEdges = 512 };

  CPB_Scanner();
  virtual ~CPB_Scanner();

  // Walks the records of a set-up, calling ScanTwoEdges for every band.
  virtual void ScanEdges(unsigned int edgeCount);
  // Chooses the span procedure from depth, mode word, opacity and z buffer.
  virtual void UpdateScanner();
  // Copies the record (null empties it) and holds the clip inside it.
  virtual void SetBucket(CPB_PixelBucket* bucket);
  virtual void SetAlphaTableInvert(unsigned char invert);
  // Null: the whole bucket.
  virtual void SetClipRect(CPB_Rect* rect);
  // Held inside the bucket.
  virtual void SetClipRect(CPB_Rect rect);
  virtual CPB_Rect GetClipRect();
  // Fills the convex polygon points[indices[0..count)] flat with `color`
  // (destination pixel form) and the z plane of its first three vertices.
  // Fewer than three or more than 512 vertices draw nothing.
  virtual void ScanPlane(CPB_Point3d* points, unsigned int const* indices, unsigned int count, unsigned int color);
  // Draws nothing in the base.
  virtual int ScanTwoEdges(unsigned int edgeA, unsigned int edgeB, int yStart, int yEnd);

  // Edge records of the polygon; the number of records, 0 when nothing is
  // to be drawn (also for more than 512 vertices).
  unsigned int SetUpScanner(CPB_Point3d* points, unsigned int const* indices, unsigned int count);
  // Edge records with the polygon cut exactly at the left clip edge first
  // (scanline of a y: y + 0.5 truncated; slopes divided exactly). 0 when
  // every vertex lies left of the clip rectangle; a polygon that crosses the
  // left edge must have at most four vertices (more give 0).
  unsigned int SetUpScannerClipped(CPB_Point3d* points, unsigned int const* indices, unsigned int count);
  // Cuts a polygon of at most four vertices at x = clip left and x = clip
  // right into mClipPoints (index list mClipOrder); the number of vertices,
  // 0 for more than four.
  unsigned int ClipEdges(CPB_Point3d* points, unsigned int const* indices, unsigned int count);
  // Origin and z plane from three screen points.
  void ComputePlaneGradients(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2);

  // Draws nothing, moves nothing.
  static int ScanTwoEdgesNULL(CPB_Scanner*, unsigned int, unsigned int, int yStart, int yEnd);
  static int ScanTwoEdgesZOnly(CPB_Scanner* s, unsigned int edgeA, unsigned int edgeB, int yStart, int yEnd);
  static int ScanTwoEdgesZWrite(CPB_Scanner* s, unsigned int edgeA, unsigned int edgeB, int yStart, int yEnd);

  int mTopEdge;
  int (*mUpdateHook)(CPB_Scanner*);
  PB_ScanProc mScanProc;
  CPB_Rect mClipRect;
  CPB_PixelBucket mBucket;
  int32_t* mZBuffer;
  uint32_t mMode;
  int mMipShift;
  int mEnvSizeBits;
  const uint8_t* mAlphaTable;
  // Output of ClipEdges: each of four edges gives at most three points.
  enum { kClipEdgesMax = 12 };
  CPB_Point3d mClipPoints[kClipEdgesMax];
  unsigned int mClipOrder[kClipEdgesMax];
  int32_t mEdgeX[kMaxEdges];
  int32_t mEdgeDX[kMaxEdges];
  int32_t mEdgeYStart[kMaxEdges];
  int32_t mEdgeYEnd[kMaxEdges];
  uint32_t mColor;
  int32_t mOriginX, mOriginY;
  int32_t mZOrigin;
  int32_t mZOffset;
  int32_t mChannelOrigin[5];
  int32_t mAlpha;
  float mDZDXf, mDZDYf;
  float mChannelDXf[5], mChannelDYf[5];
  int32_t mDZDX, mDZDY;
  int32_t mChannelDX[5], mChannelDY[5];
  float mPerspOrigin[3];

 protected:
  // Edge walk over `edgeCount` records: proc for every band.
  template <class Band>
  void Walk(unsigned int edgeCount, Band band);
};

// The edge walk over n records of any scanner with edge records: from the
// top record down two chains, n - 1 bands, each ending at the nearer end of
// its two edges.
template <class Scanner, class Band>
inline void PB_WalkEdges(Scanner& s, unsigned int n, Band band) {
  if (n < 2) return;
  const int last = static_cast<int>(n) - 1;
  auto wrap = [last](int i) { return i < 0 ? last : (i > last ? 0 : i); };
  int a = s.mTopEdge;
  int b = wrap(a + 1);
  int step = 1;
  if (s.mEdgeYStart[b] != s.mEdgeYStart[a]) {
    b = wrap(a - 1);
    step = -1;
  }
  int y = band(static_cast<unsigned>(a), static_cast<unsigned>(b), s.mEdgeYStart[a],
               (s.mEdgeYEnd[a] < s.mEdgeYEnd[b] ? s.mEdgeYEnd[a] : s.mEdgeYEnd[b]));
  for (unsigned int k = 0; k + 2 < n; ++k) {
    if (s.mEdgeYEnd[a] < s.mEdgeYEnd[b])
      a = wrap(a - step);
    else
      b = wrap(b + step);
    y = band(static_cast<unsigned>(a), static_cast<unsigned>(b), y,
             (s.mEdgeYEnd[a] < s.mEdgeYEnd[b] ? s.mEdgeYEnd[a] : s.mEdgeYEnd[b]));
  }
}

// A polygon of count >= 3 corners as the fan (0, 1, 2), (0, 2, 3), ...:
// tri(vertexTriple, secondTriple) for each triangle, the second list's
// triple null when that list is.
template <class Tri>
inline void PB_ScanFan(unsigned const* indices, unsigned const* second, unsigned count, Tri tri) {
  if (count < 3 || !indices) return;
  for (unsigned i = 2; i < count; ++i) {
    const unsigned a[3] = {indices[0], indices[i - 1], indices[i]};
    if (second) {
      const unsigned b[3] = {second[0], second[i - 1], second[i]};
      tri(a, b);
    } else {
      tri(a, static_cast<unsigned const*>(nullptr));
    }
  }
}

// Holds a clip rectangle inside a bucket's pixels.
inline void PB_ClipToBucket(CPB_Rect& r, const CPB_PixelBucket& b) {
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right > b.mWidth) r.right = b.mWidth;
  if (r.bottom > b.mHeight) r.bottom = b.mHeight;
}

template <class Band>
inline void CPB_Scanner::Walk(unsigned int n, Band band) {
  PB_WalkEdges(*this, n, band);
}

// Pixel operations of the flat spans, one type per destination depth.
struct CPB_ScanPixel32 {
  typedef uint32_t Word;
  static Word Color(uint32_t c) { return c; }
  static Word Blend(Word d, Word s, uint32_t a);
};
struct CPB_ScanPixel16 {
  typedef uint16_t Word;
  static Word Color(uint32_t c) { return static_cast<Word>(c); }
  static Word Blend(Word d, Word s, uint32_t a);
};
struct CPB_ScanPixel8 {
  typedef uint8_t Word;
  static Word Color(uint32_t c) { return static_cast<Word>(c); }
  static Word Blend(Word d, Word s, uint32_t a);
};

// The flat span procedures of one depth. Stages per pixel, in this order: a
// dither test, a z test (strictly nearer), a z write, then store or blend.
template <class Pixel, class Scanner>
struct TPB_FlatProc {
  enum : unsigned { kDither = 1, kZRead = 2, kZWrite = 4, kBlend = 8, kNoColor = 16 };
  template <unsigned Stages>
  static int Band(Scanner* s, unsigned int edgeA, unsigned int edgeB, int yStart, int yEnd);

  static int ScanColor(Scanner* s, unsigned a, unsigned b, int y0, int y1) { return Band<0>(s, a, b, y0, y1); }
  static int ScanColorZRead(Scanner* s, unsigned a, unsigned b, int y0, int y1) {
    return Band<kZRead>(s, a, b, y0, y1);
  }
  static int ScanColorZWrite(Scanner* s, unsigned a, unsigned b, int y0, int y1) {
    return Band<kZWrite>(s, a, b, y0, y1);
  }
  static int ScanColorAndZ(Scanner* s, unsigned a, unsigned b, int y0, int y1) {
    return Band<kZRead | kZWrite>(s, a, b, y0, y1);
  }
  static int ScanColorAlpha(Scanner* s, unsigned a, unsigned b, int y0, int y1) {
    return Band<kBlend>(s, a, b, y0, y1);
  }
  static int ScanColorZReadAlpha(Scanner* s, unsigned a, unsigned b, int y0, int y1) {
    return Band<kBlend | kZRead>(s, a, b, y0, y1);
  }
  static int ScanColorZWriteAlpha(Scanner* s, unsigned a, unsigned b, int y0, int y1) {
    return Band<kBlend | kZWrite>(s, a, b, y0, y1);
  }
  static int ScanColorAndZAlpha(Scanner* s, unsigned a, unsigned b, int y0, int y1) {
    return Band<kBlend | kZRead | kZWrite>(s, a, b, y0, y1);
  }
  static int ScanColorAlphaDither(Scanner* s, unsigned a, unsigned b, int y0, int y1) {
    return Band<kDither>(s, a, b, y0, y1);
  }
  static int ScanColorZReadAlphaDither(Scanner* s, unsigned a, unsigned b, int y0, int y1) {
    return Band<kDither | kZRead>(s, a, b, y0, y1);
  }
  static int ScanColorZWriteAlphaDither(Scanner* s, unsigned a, unsigned b, int y0, int y1) {
    return Band<kDither | kZWrite>(s, a, b, y0, y1);
  }
  static int ScanColorAndZAlphaDither(Scanner* s, unsigned a, unsigned b, int y0, int y1) {
    return Band<kDither | kZRead | kZWrite>(s, a, b, y0, y1);
  }
};

#include "CPB_PlaneGradients.h"

// A small stand-alone scanner of Gouraud-coloured polygons into a 32-bit
// bucket, with an optional z test (mode 2: colour only; 14: colour and z
// where nearer; any other mode draws nothing). `scan3d` is its one shared
// instance, made when the library loads.
class CPB_Scanner3d {
 public:
  enum { kMaxEdges = 512 };
  CPB_Scanner3d();
  virtual ~CPB_Scanner3d();
  // Colours as floats 0..1 in x, y, z; at least three vertices.
  virtual void ScanPlane(CPB_Point3d* points, CPB_Point3d* colours, unsigned int const* indices, unsigned int count);
  // Fills with the plane already stored; the colour and texture arguments
  // are not read.
  virtual void ScanPlaneUV(CPB_Point3d* points, CPB_Point3d* colours, CPB_Point2d* uv, unsigned int const* indices,
                           unsigned int const* uvIndices, unsigned int count);

  void SetZBuffer(int32_t* z) { mZBuffer = z; }
  // Copies the record (null empties it) and holds the clip inside it.
  void SetBucket(CPB_PixelBucket* bucket);
  // Copies the texture record (null empties it) and its size limits.
  void SetTexture(CPB_PixelBucket* texture);
  void UpdateTextureScale();
  unsigned int SetUpScanner(CPB_Point3d* points, unsigned int const* indices, unsigned int count);
  void ConvexScanEdges(unsigned int n);
  int ScanTwoEdges(unsigned int edgeA, unsigned int edgeB, int yStart, int yEnd);

  int mTopEdge;
  CPB_Rect mClipRect;
  CPB_PixelBucket mBucket;
  int32_t* mZBuffer;
  int32_t mZOffset;
  int32_t mMode;
  CPB_PixelBucket mTexture;
  int32_t mTextureMaxU, mTextureMaxV;
  float mTextureScaleU, mTextureScaleV;
  int32_t mEdgeX[kMaxEdges];
  int32_t mEdgeDX[kMaxEdges];
  int32_t mEdgeYStart[kMaxEdges];
  int32_t mEdgeYEnd[kMaxEdges];
  CPB_PlaneGradients mGradients;
  float mTextureStepU, mTextureStepV;
};

extern CPB_Scanner3d scan3d;
