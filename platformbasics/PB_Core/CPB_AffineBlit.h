#pragma once

#include <cstdint>

#include "CPB_Matrix3d.h"
#include "CPB_PixelBucket.h"
#include "CPB_PlaneGradients.h"
#include "CPB_Rect.h"
#include "CoverageBuffer.h"

// Draws one bucket (8-bit coverage or 32-bit colour with alpha) into another
// (8, 16 or 32 bits) through an affine matrix, one destination row at a
// time: the run of pixels whose centres map inside the source is sampled
// (nearest, bilinear, or bilinear with 2-bit weights) and written or blended
// with an opacity, optionally weighted by the source alpha, through a chop
// procedure, within a clip rectangle and through an optional 8-bit mask.
// Source coordinates are 12.20 fixed point, so sources of 2048 pixels or
// more in either direction are refused, as are depths the scan lines do not
// handle and matrices that are not finite.
class CPB_AffineBlit {
 public:
  explicit CPB_AffineBlit(unsigned char invertAlpha);
  virtual ~CPB_AffineBlit();

  CPB_AffineBlit(const CPB_AffineBlit&) = delete;
  CPB_AffineBlit& operator=(const CPB_AffineBlit&) = delete;

  void SetInvertAlpha(unsigned char invert);
  bool SetMask(CPB_PixelBucket* mask);
  bool AllocMaskScan(CPB_PixelBucket* dest);
  bool SaveRow(CPB_PixelBucket* dest, unsigned int y, int start, int end);
  bool BlendRow(CPB_PixelBucket* dest, unsigned int y, int start, int end);
  bool Fill(CPB_PixelBucket* bucket, unsigned int color, unsigned int);
  bool Image32FromMatrix(CPB_PixelBucket* dest, CPB_PixelBucket* src, CPB_Matrix3d& m);
  bool Image32FromRect(CPB_PixelBucket* dest, CPB_PixelBucket* src, CPB_Rect* r);

  // Row y of the destination from `row` (its pixel 0) over [left, right);
  // the gradients' dx and dy describe pixel `left`.
  void ScanLine8FromImage8(unsigned char* row, CPB_PixelBucket* src, int y, int left, int right, CPB_PlaneGradients& g);
  void ScanLine8FromImage32(unsigned char* row, CPB_PixelBucket* src, int y, int left, int right, CPB_PlaneGradients& g);
  void ScanLine16FromImage8(unsigned short* row, CPB_PixelBucket* src, int y, int left, int right,
                            CPB_PlaneGradients& g);
  void ScanLine16FromImage32(unsigned short* row, CPB_PixelBucket* src, int y, int left, int right,
                             CPB_PlaneGradients& g);
  void ScanLine32FromImage8(unsigned int* row, CPB_PixelBucket* src, int y, int left, int right, CPB_PlaneGradients& g);
  void ScanLine32FromImage32(unsigned int* row, CPB_PixelBucket* src, int y, int left, int right,
                             CPB_PlaneGradients& g);

  uint32_t mColor;
  unsigned char mUseAlpha;
  unsigned char mHalfBlend;
  unsigned char mFilter;  // 0 nearest, 1 bilinear, 2 bilinear with 2-bit weights
  float mOpacity;
  uint32_t mAlpha;  // 0..256
  PB_ChopProc mChopProc32;
  PB_ChopProc mChopProc16;
  CPB_Rect mClipRect;
  CPB_PixelBucket* mMask;
  CPB_PixelBucket* mDest;
  unsigned char* mSaveRow;
  uint32_t mSaveRowSize;
  int mSpanStart, mSpanEnd;
  int mAlphaTable[290];
  uint32_t* mColorRow32;
  uint16_t* mColorRow16;
  unsigned char mInvertAlpha;
  unsigned char mGreySource;
  CPB_PixelBucket* mColorBucket;

 private:
  struct Span;
  bool PrepareSpan(CPB_PixelBucket* src, int y, int& left, int& right, CPB_PlaneGradients& g, Span& span);
  void BuildAlphaTable();
  bool EnsureSaveRow(int width);
};

// An 8-bit-per-channel colour as a 16-bit pixel of the current layout,
// ordered-dithered at (x, y).
unsigned int PB_Dither24To15__(unsigned int x, unsigned int y, unsigned int r, unsigned int g, unsigned int b);
