#pragma once

#include <cstdint>

#include "CPB_Array.h"
#include "CPB_BaseObject.h"
#include "CPB_PixelBucket.h"
#include "CPB_PlaneGradients.h"
#include "CPB_Point3d.h"
#include "CPB_Rect.h"

// One pixel row of exact horizontal coverage: a byte per pixel, fed by spans
// of sub-scanlines whose ends are fixed point with mXShift fraction bits.
// Each span adds the covered fraction of its end pixels and a full step to
// the pixels between, so a pixel crossed on every sub-scanline sums to 255.
class CPB_CoverageComplex : public CPB_BaseObject {
 public:
  CPB_CoverageComplex();
  ~CPB_CoverageComplex() override;

  CPB_CoverageComplex(const CPB_CoverageComplex&) = delete;
  CPB_CoverageComplex& operator=(const CPB_CoverageComplex&) = delete;

  bool AllocScanline(int width, int xShift, int subShift);
  void ResetExtents();
  void ClearExtents();
  // Adds span [x0, x1) of sub-scanline `sub`.
  void BlastScanline(int sub, int x0, int x1);
  // Member copies of the bit-coverage tables of the sampling scanner.
  void GenerateCoverageTables();

  int mXShift;
  int mSubShift;
  unsigned char mFullStep;
  uint32_t mFullStep4;
  int mSubMask;
  int mXLimit;
  int mWidth;
  int mLineBytes;
  int mMinGroup, mMaxGroup;
  CPB_Array<unsigned char> mLine;
  uint32_t mLeftTable[32];
  uint32_t mRightTable[32];
  uint32_t mCountBits[256];
  uint32_t mLeftTable8[32];
  uint32_t mRightTable8[32];
  uint32_t mSplitTable8[1024];
};

// Polygon scan converter with exact horizontal coverage on four sub-scanlines
// per pixel row. Collect the edges of closed outlines between BeginPoly and
// EndPoly; EndPoly fills them (non-zero or even-odd rule) with the solid
// colour, a tiled texture or a linear or radial colour ramp, through a gamma
// curve and an opacity. Destinations of 32, 16 and 8 bits are drawn.
class CPB_ScannerComplex {
 public:
  CPB_ScannerComplex();
  virtual ~CPB_ScannerComplex();

  CPB_ScannerComplex(const CPB_ScannerComplex&) = delete;
  CPB_ScannerComplex& operator=(const CPB_ScannerComplex&) = delete;

  bool AttachBucket(CPB_PixelBucket* bucket);
  bool AttachMask(CPB_PixelBucket* mask, CPB_Rect* rect);
  void SetClipRect(const CPB_Rect* rect);
  void SetClipRect(const CPB_Rect& rect);
  void SetTexture(CPB_PixelBucket* texture);
  // Texture points in ramp units: 1.0 spans the texture once.
  void SetTextureMapping(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2, CPB_Point3d* t0, CPB_Point3d* t1,
                         CPB_Point3d* t2);
  void SetColorTable(unsigned* table) { mColorTable = table; }

  void SetGamma(float gamma);
  void UpdateAlphaTable();
  // Resolve pixel row y/4 - 1 into the destination and empty the coverage.
  void DownSampleLine(int y);
  void DownSampleLine16(int y);
  void DownSampleLine8(int y);
  // Draws the span between edges e0 and e1 straight into pixel row `row` of
  // a 32-bit destination, anti-aliased horizontally only.
  void DrawScanLineAA(int e0, int e1, int row);

  bool BeginPoly(int maxEdges);
  bool AddEdge(float x0, float y0, float x1, float y1);
  bool EndPoly();
  void ScanEdges();
  void DrawScanLine(int e0, int e1, int sub);

  CPB_CoverageComplex mCoverage;
  CPB_PixelBucket mDest;
  CPB_PixelBucket mMask;
  CPB_Rect mClipRect;
  CPB_Rect mMaskRect;
  uint32_t mColor;
  int mAlpha;
  float mGamma;
  int mAlphaTableKey;
  unsigned char mAlphaTable[256];
  unsigned char mGammaTable[256];
  int mEdgeCount;
  int mTopEdge;
  int mBottomEdge;
  unsigned char mAllLeft, mAllRight;
  unsigned char mWinding;
  CPB_PlaneGradients mGradients;
  CPB_PixelBucket mTexture;
  int mFillMode;
  unsigned char mAlwaysBlend;
  unsigned* mColorTable;
  CPB_Array<int> mEdgeX;
  CPB_Array<int> mEdgeSlope;
  CPB_Array<int> mEdgeTop;
  CPB_Array<int> mEdgeBottom;
  CPB_Array<signed char> mEdgeDir;
  CPB_Array<int> mEdgeNext;
  CPB_Array<int> mActive;
  CPB_Array<int> mRowHeads;
  int* mEdgeXPtr;
  int* mEdgeSlopePtr;
  int* mEdgeTopPtr;
  int* mEdgeBottomPtr;
  signed char* mEdgeDirPtr;
  int* mEdgeNextPtr;
  int* mActivePtr;
  int* mRowHeadsPtr;

  // Gamma curve of `gamma` as 256 bytes (entry 0 is 0, 255 is 255).
  static void BuildGammaTable(float gamma, unsigned char* table);

 private:
  bool SizeEdgeArrays(int count);
  void ReleaseEdgeArrays();
  bool Drawable() const;
  // Source colour at (u, v) of the texture or ramp; false when none exists.
  bool SampleSource(int32_t u, int32_t v, uint32_t* colour) const;
  template <class Writer>
  void ResolveRow(int y, Writer write);
};
