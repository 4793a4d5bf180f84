#pragma once

#include "CPB_BaseObject.h"
#include "CPB_PixelBucket.h"
#include "CPB_Rect.h"

// A combine ("chop") procedure: the pixel being drawn first, the pixel already
// in the destination second; the result replaces or is mixed into the
// destination.
typedef unsigned int (*PBX_ChopProc)(unsigned int src, unsigned int dst);

// Software pixel engine over pixel buckets. Pixels are 32-bit words
// 0xAARRGGBB; alpha 255 is opaque. Lives for one drawing task, usually on the
// caller's stack; callers set the clip rectangle, transparency, edge wrapping
// or combine procedure between calls. Not for use by two threads at once.
//
// Weights run 0..256 and mix a channel as
//   mix(d, s, w) = d + floor((s - d) * w / 256),
// so w = 256 gives s and w = 0 gives d. A transparency t turns into the
// opacity 256 - trunc(t * 256).
class CPB_PixelFX : public CPB_BaseObject {
 public:
  CPB_PixelFX();
  ~CPB_PixelFX() override;

  void SetChopProc(PBX_ChopProc proc) { mChopProc = proc; }

  // ---- fills, inversion and scrolling of one bucket ----

  // A given rectangle is clipped to mClipRect first (nothing left: true); a
  // null one means the whole bucket, and the clip does not apply to it.
  unsigned char BucketFillRect(CPB_PixelBucket* bucket, const CPB_Rect* rect, unsigned int colour);
  unsigned char BucketFillColorRect(CPB_PixelBucket* bucket, const CPB_Rect* rect, unsigned int colour);
  unsigned char BucketFillAlphaRect(CPB_PixelBucket* bucket, const CPB_Rect* rect, unsigned int colour);
  // The fill worker; false when the rectangle misses the bucket, when fully
  // transparent, when nothing is selected, or for a depth it cannot draw.
  unsigned char BucketFillRectAlphaOrColor(CPB_PixelBucket* bucket, const CPB_Rect* rect, unsigned int colour,
                                           unsigned char doColour, unsigned char doAlpha, float transparency,
                                           PBX_ChopProc proc);

  unsigned char BucketInvertRect(CPB_PixelBucket* bucket, const CPB_Rect* rect, unsigned char doColour,
                                 unsigned char doAlpha);
  // Moves the contents of the area (null: the whole bucket) by (dx, dy) inside
  // that area; uncovered pixels keep their values.
  unsigned char BucketScrollRect(CPB_PixelBucket* bucket, const CPB_Rect* rect, int dx, int dy);

  // ---- tests on buckets and rectangles ----

  static unsigned char CompatiblePixelBuckets(const CPB_PixelBucket* a, const CPB_PixelBucket* b);
  static unsigned char EqualBuckets(const CPB_PixelBucket* a, const CPB_PixelBucket* b);
  // Mirrors `rect` vertically for a bottom-up bucket; top-down buckets leave
  // it alone. False for null arguments.
  static unsigned char FlipBlitRect(CPB_PixelBucket* bucket, CPB_Rect* rect);

  // ---- copies between buckets ----

  // The general copy; null rectangles mean the whole bucket. Converts depths,
  // resamples 32-bit pixels (nearest, or filtered when `sampled`), honours
  // the clip, transparency and combine procedure, and with `alpha` weights
  // each source pixel by its alpha.
  unsigned char BucketBlit(CPB_PixelBucket* dst, const CPB_Rect* dstRect, const CPB_PixelBucket* src,
                           const CPB_Rect* srcRect, unsigned char sampled, unsigned char alpha);

  // 32-bit workers; rectangles already clipped and inside their buckets.
  unsigned char BucketBlitEqualRect32(CPB_PixelBucket* dst, const CPB_Rect* dstRect, const CPB_PixelBucket* src,
                                      const CPB_Rect* srcRect, int opacity, unsigned char alpha, PBX_ChopProc proc);
  unsigned char BucketBlitNotEqualRect32(CPB_PixelBucket* dst, const CPB_Rect* dstRect, const CPB_PixelBucket* src,
                                         const CPB_Rect* srcRect, int opacity, unsigned char alpha,
                                         PBX_ChopProc proc);
  unsigned char BucketBlitSampledRect32(CPB_PixelBucket* dst, const CPB_Rect* dstRect, const CPB_PixelBucket* src,
                                        const CPB_Rect* srcRect, int opacity, unsigned char alpha,
                                        PBX_ChopProc proc);
  // Bilinear resize; no clipping, transparency or combine procedure.
  unsigned char BucketBlitResize32(CPB_PixelBucket* dst, const CPB_Rect& dstRect, const CPB_PixelBucket* src,
                                   const CPB_Rect& srcRect);

  // Draw `colour` through an 8-bit mask (255 = full weight).
  unsigned char BucketBlit32FromGray8(CPB_PixelBucket* dst, const CPB_Rect* dstRect, const CPB_PixelBucket* mask,
                                      const CPB_Rect* maskRect, unsigned int colour);
  unsigned char BucketBlit32FromGray8WNoResample(CPB_PixelBucket* dst, const CPB_Point* at,
                                                 const CPB_PixelBucket* mask, const CPB_Rect* maskRect,
                                                 unsigned int colour);
  unsigned char BucketBlit8FromGray8(CPB_PixelBucket* dst, const CPB_Rect* dstRect, const CPB_PixelBucket* mask,
                                     const CPB_Rect* maskRect, unsigned int value);

  unsigned char BucketBlitExtractAlpha8From32(CPB_PixelBucket* dst, const CPB_Rect* dstRect,
                                              const CPB_PixelBucket* src, const CPB_Rect* srcRect);
  unsigned char BucketBlitExtractAlpha8From32WNoResample(CPB_PixelBucket* dst, const CPB_Point* at,
                                                         const CPB_PixelBucket* src, const CPB_Rect* srcRect);

  // Whole-bucket gray conversion of equally sized buckets.
  unsigned char BucketBlit32To8(CPB_PixelBucket& dst, const CPB_PixelBucket& src);

  // ---- Gaussian blur ----

  // Reusable scratch space for blurs; zero-filled by AllocGaussTable.
  struct SGaussTable {
    int32_t mAllocated;    // 1 once mBuffer exists
    int32_t mMaxRadius;    // largest working radius the buffer is sized for
    int32_t mRadiusH;      // working radius of the latest blur
    int32_t mRadiusV;      // always equal to mRadiusH
    int32_t mBufferBytes;  // (2 x mMaxRadius + 1 + longest line) x 8
    void* mBuffer;         // from PB_PtrAlloc, owned by the record
    unsigned char mHorizontal;  // run the row pass
    unsigned char mVertical;    // run the column pass
  };

  // Sizes the scratch buffer for `radius` (rounded up) and lines up to
  // max(width, height); false when it cannot be allocated.
  static bool AllocGaussTable(SGaussTable* table, float radius, int width, int height);
  // Sets the working radius (capped at mMaxRadius) and the passes to run.
  static bool ComputeGaussTable(SGaussTable* table, float radius, unsigned char horizontal,
                                unsigned char vertical);
  static void DestroyGaussTable(SGaussTable* table);

  // Blur `rect` (null: whole bucket) of an 8-bit or 32-bit bucket in place,
  // rows then columns, by repeated [1 2 1] / 4 passes at shrinking spacings
  // in 8.8 fixed point. Only the rectangle's pixels are read or written; its
  // edge pixels are repeated beyond it, or with mWrapEdges (32-bit only) the
  // lines are treated as periodic. `table` may be null (scratch allocated per
  // call, both passes run).
  unsigned char BucketGauss8(CPB_PixelBucket* bucket, const CPB_Rect* rect, float radius, SGaussTable* table);
  unsigned char BucketGauss32(CPB_PixelBucket* bucket, const CPB_Rect* rect, float radius, SGaussTable* table);

  // ---- scan lines ----

  void DrawScanLineWithAlpha(const unsigned int* src, unsigned int* dst, unsigned int count);
  void DrawScanLineWithAlphaTransparent(const unsigned int* src, unsigned int* dst, unsigned int count,
                                        int* alphaTable);
  // Bilinear samples of two source rows (16.16 start and step, step below
  // 1.0) drawn over `dst` weighted by their alpha.
  void LinearBlendScanLineWithAlpha(unsigned int* dst, const unsigned int* row0, const unsigned int* row1,
                                    int xStart, int srcWidth, int count, int fy, int xStep);

  CPB_Rect mLastSrcRect;  // latest BucketBlit source, as requested
  CPB_Rect mLastDstRect;  // latest BucketBlit destination, as requested
  CPB_Rect mClipRect;     // in destination coordinates
  unsigned char mWrapEdges;
  PBX_ChopProc mChopProc;
  float mTransparency;  // 0 opaque, 1 invisible
};

// ---- stock combine procedures (s drawn over d) ----

unsigned int PBX_ChopInvert(unsigned int s, unsigned int d);       // ~s
unsigned int PBX_ChopInvertColor(unsigned int s, unsigned int d);  // s ^ 0xffffff
unsigned int PBX_ChopInvertAlpha(unsigned int s, unsigned int d);  // s ^ 0xff000000
unsigned int PBX_ChopAdd(unsigned int s, unsigned int d);          // min(s + d, 255), alpha of s
unsigned int PBX_ChopSubtract(unsigned int s, unsigned int d);     // max(s - d, 0), alpha of s
unsigned int PBX_ChopMultiply(unsigned int s, unsigned int d);     // s * d / 256, alpha of s
unsigned int PBX_ChopScreen(unsigned int s, unsigned int d);       // 255 - (255 - s)(255 - d) / 256
unsigned int PBX_ChopAlphaOnly(unsigned int s, unsigned int d);    // alpha of s, colour of d
unsigned int PBX_ChopColorOnly(unsigned int s, unsigned int d);    // colour of s, alpha of d
unsigned int PBX_ChopGrey(unsigned int s, unsigned int d);         // luma of s, alpha of s

// Blur line passes. The cascade runs three-tap passes with spacing s, then
// (s + 1) >> 1, ... down to 1 (spacing 0: none); each pass splits the line into
// `spacing` interleaved sequences whose outer neighbours are the line's first
// and last elements as they were when the pass began.
void BlurScratch16(unsigned short* values, unsigned int count, unsigned int spacing);
void BlurScratch64(unsigned long long* values, unsigned int count, unsigned int spacing);
// One pass v[k] = (v[k-1] + 2 v[k] + v[k+1]) >> 2 over `count` elements
// `stride` apart, with v[-1] = left and v[count] = right; the 64-bit form works
// in four independent 16-bit lanes. The 16-bit form answers the last value
// written (0 when count is 0).
unsigned short Blur16Scan_(unsigned short* values, unsigned int count, unsigned int stride, unsigned int left,
                           unsigned int right);
void Blur64Scan_(unsigned long long* values, unsigned int count, unsigned int stride, unsigned long long left,
                 unsigned long long right);

// Halves `src` into `dst` (same depth: 8, 16 or 32 bits), one pixel per 2 x 2
// block; a trailing odd row or column is ignored.
unsigned char PB_2XDownSample(CPB_PixelBucket* src, CPB_PixelBucket* dst);
