#pragma once

#include <cstdint>

#include "CPB_Array.h"
#include "CPB_PixelBucket.h"
#include "CPB_PixelFX.h"
#include "CPB_PlaneGradients.h"
#include "CPB_Point3d.h"

typedef PBX_ChopProc PB_ChopProc;

// Shared coverage tables. Bit k of a word is position k of the 32 it covers,
// bit 0 the leftmost; in the counting mode a word holds four pixels (byte j,
// least significant first, is pixel j) and the positions are eighths of a
// pixel. Computed once for the process (see GenerateCoverageTables) and
// never rewritten, so scanners on several threads read them freely.
extern uint32_t lefttable[32];
extern uint32_t righttable[32];
extern uint32_t countbits[256];
extern uint32_t lefttable8[32];
extern uint32_t righttable8[32];
extern uint32_t splittable8[1024];

// Default bias of the anti-aliasing curve (0.5 is linear).
extern float gGamma;

// Gathers anti-aliasing coverage for one destination row at a time.
//
// Counting mode (driven by the polygon scanner): one 8-bit counter per pixel,
// four to a word; each sub-row span adds the eighths of each pixel it covers,
// so a pixel covered on every sub-row reaches 8 x oversampling. One
// down-sampling call per pixel row turns the counters into opacity through a
// table that folds the bias curve and the global alpha together, blends the
// solid colour (optionally through a chop procedure) or a texture into the
// row, and clears the counters it used.
//
// Bit mode: one bit per sub-pixel in one bit row per sub-row.
class CoverageBuffer {
 public:
  // Fills the shared tables; only the first call computes them.
  static void GenerateCoverageTables();

  CoverageBuffer();
  virtual ~CoverageBuffer();

  CoverageBuffer(const CoverageBuffer&) = delete;
  CoverageBuffer& operator=(const CoverageBuffer&) = delete;

  // Sizes both modes' buffers for `width` pixels at `oversampling` sub-rows
  // (a power of two from 1 to 8; anything else is refused). The same
  // geometry keeps the buffers as they are.
  bool AllocSubPixelBuffer(int width, int oversampling);
  void SetAlpha(unsigned int alpha);
  void SetBias(float bias);
  void SetFilter(unsigned int filter) { mFilter = filter; }
  // A 32-bit texture (anything else is refused: no texture), not owned.
  void SetTexture(CPB_PixelBucket* texture);
  // Maps texture coordinates t0..t2 (0 to 1 across the texture) at the
  // screen points p0..p2. Nothing without a texture.
  void SetTextureMapping(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2, CPB_Point3d* t0, CPB_Point3d* t1,
                         CPB_Point3d* t2);

  // Counting mode. Spans are half-open sub-pixel ranges [x0, x1); the row
  // only matters to the dotted form.
  void BlastScanLine8(int row, int x0, int x1);
  void BlastScanLine8_Dotted(int row, int x0, int x1);
  void ExtentsClear8();
  void ResetExtents8();

  // Bit mode.
  void BlastScanLine(int row, int x0, int x1);
  void ExtentsClear();
  void ResetExtents();

  // Blends the gathered row into row `row` of `dst` (pixels below `width`)
  // and empties the count line.
  void DownSampleBuffer8(CPB_PixelBucket* dst, unsigned int row, unsigned int width, unsigned int colour);
  void DownSampleBuffer8(unsigned char* dst, unsigned int width, unsigned int, unsigned int);
  void DownSampleBuffer8(unsigned short* dst, unsigned int width, unsigned int colour, unsigned int row);
  void DownSampleBuffer8(unsigned short* dst, unsigned int width, unsigned int);
  void DownSampleBuffer8F(unsigned short* dst, unsigned int width, unsigned int);
  void DownSampleBuffer8(unsigned int* dst, unsigned int width, unsigned int colour, unsigned int row);
  void DownSampleBuffer8(unsigned int* dst, unsigned int width, unsigned int);
  void DownSampleBuffer8F(unsigned int* dst, unsigned int width, unsigned int);
  // Bit mode at oversampling 8 into a 32-bit row.
  void DownSampleBuffer(unsigned int* dst, unsigned int, unsigned int colour, unsigned int alpha);

  unsigned char* mBitRows;    // oversampling x stride bytes
  unsigned char* mCountLine;  // stride bytes, used as words
  int32_t mWidth;
  int32_t mSubPixelWidth;
  int32_t mStride;
  int32_t mOversampling;
  int32_t mRowMask;
  int32_t mShift;
  int32_t mBitMin, mBitMax;
  int32_t mGroupMin, mGroupMax;
  int32_t mSolidStart, mSolidEnd;
  int32_t mAllocSize, mAllocWidth;
  int32_t mAlpha;
  uint32_t mFilter;
  int32_t mNeedsFilter;
  PB_ChopProc mChopProc;
  CPB_Array<int> mSpans0;
  CPB_Array<int> mSpans1;
  int32_t mBiasTable[257];
  uint8_t mAlphaTable[257];
  CPB_PlaneGradients mGradients;  // slot 1 texel column, slot 2 texel row, 2^23 per texel
  CPB_PixelBucket* mTexture;
  int32_t mTexColMask, mTexRowMask;

 private:
  void Blast8(int row, int x0, int x1, bool dotted);
  void BuildBiasTable(float bias);
  void BuildAlphaTable();
  void FreeBuffers();
  int LastGroup(unsigned int width) const;
  const uint32_t* TexRow(int r) const;
  uint32_t TexelNearest(uint32_t u, uint32_t v) const;
  uint32_t TexelBilinear(uint32_t u, uint32_t v, bool wrap) const;
  template <class Pixel, class Sample>
  void TextureRow(Pixel* dst, unsigned int width, Sample sample);
};
