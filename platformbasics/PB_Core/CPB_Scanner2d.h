#pragma once

#include <cstdint>

#include "CPB_Array.h"
#include "CPB_PixelBucket.h"
#include "CPB_Point3d.h"
#include "CPB_Rect.h"
#include "CoverageBuffer.h"

// Polygon scanner: fills a polygon handed over as an unordered set of
// directed straight edges (BeginPoly, AddEdge for each edge, EndPoly) into
// the destination bucket under the non-zero or even-odd rule.
//
// With an oversampling factor F of 2, 4 or 8 the edges are scanned on F
// sub-scanlines per row and F sub-pixels per column, the spans are gathered
// in the coverage buffer and each finished row is down-sampled into the
// destination with the fill colour (or texture), opacity and chop procedure.
// With F = 1 spans are written straight into the destination. An optional
// 8-bit mask of the destination's size decides per pixel how much of the
// new row replaces the old one.
//
// Edge x positions are 16.16 fixed point in 64 bits, so positions up to
// +-24000 pixels keep their place at every oversampling and flat edges do
// not overflow. Non-finite coordinates are refused; the clip rectangle is
// held inside the destination, and a mask that no longer fits the
// destination makes EndPoly draw nothing.
class CPB_Scanner2d {
 public:
  CPB_Scanner2d();
  ~CPB_Scanner2d();

  CPB_Scanner2d(const CPB_Scanner2d&) = delete;
  CPB_Scanner2d& operator=(const CPB_Scanner2d&) = delete;

  // Opacity 0..256 (larger values give 256), also handed to the coverage
  // buffer.
  void SetAlpha(unsigned int alpha);
  unsigned int GetAlpha() const { return mAlpha; }
  // Null removes the mask; otherwise an 8-bit bucket of the destination's
  // size. False without a destination, for any other bucket (the old mask
  // stays) or when the row save buffer cannot be had.
  bool SetMask(CPB_PixelBucket* mask);
  CPB_PixelBucket* GetMask() const { return mMask; }
  void SetTexture(CPB_PixelBucket* texture);
  void SetTextureMapping(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2, CPB_Point3d* t0, CPB_Point3d* t1,
                         CPB_Point3d* t2);

  bool SetVertexSpace(int edges, int lines);
  bool BeginPoly(int edgeBudget);
  bool AddEdge(float x0, float y0, float x1, float y1);
  bool EndPoly();
  void ScanEdges();

  // One span of one sub-scanline between two edges; steps both edges.
  void DrawScanLine(int leftEdge, int rightEdge, int subScanline);
  // Copies pixels [start, end) of a destination row aside (mask only).
  bool SaveRow(unsigned int row, int start, int end);
  // Mixes pixels [start, end) of a destination row with the saved ones by
  // the mask.
  bool BlendRow(unsigned int row, int start, int end);

  static void SortSects(unsigned int* indices, int64_t* keys, int first, int last);
  static void SortYDirection(int* keys, unsigned int* indices, unsigned int first, unsigned int last);
  static unsigned int SectsCompare(CPB_Array<unsigned int>* sections, unsigned int i, unsigned int j, void* keys);
  static unsigned int IntCompare(CPB_Array<int>* values, unsigned int i, unsigned int j, void*);

  int EdgeCount() const { return mEdgeCount; }

  // Configuration the owner writes directly.
  CPB_PixelBucket* mDest;
  CPB_Rect mClipRect;       // right and bottom exclusive
  uint32_t mFillColor;      // 0xAARRGGBB
  unsigned char mNonZero;   // 1 non-zero winding, 0 even-odd
  float mOversample;        // 1, 2, 4 or 8
  PB_ChopProc mChopProc;

  CoverageBuffer mCoverage;

 private:
  void RowEnd(int s);
  void FinishPixelRow(int row);
  void WriteSpan(int y, int a, int b);
  bool GrowEdges();
  // One edge whose ends lie inside the coordinate limits.
  bool AddClampedEdge(float x0, float y0, float x1, float y1);
  int BytesPerPixel() const { return mDest ? mDest->mPixelBits / 8 : 0; }

  unsigned int mAlpha;
  CPB_PixelBucket* mMask;
  CPB_PixelBucket* mTexture;

  int mLevel;
  CPB_Rect mClip;  // the clip rectangle held inside the destination, per polygon
  CPB_Array<int64_t> mX;
  CPB_Array<int64_t> mDx;
  CPB_Array<int> mFirst;
  CPB_Array<int> mEnd;
  CPB_Array<int> mDir;
  CPB_Array<int> mNext;
  CPB_Array<int> mHead;
  CPB_Array<int> mStamp;
  CPB_Array<unsigned int> mSections;
  int mSerial;
  int mEdgeCount;
  int mEdgeCapacity;
  int mLineCapacity;
  int mLowestFirst;
  int mHighestEnd;
  bool mLeftOut, mRightOut, mAboveOut, mBelowOut;
  int mRowMin, mRowMax;
  unsigned char* mSaveRow;
  int mSaveRowPixels;
};
