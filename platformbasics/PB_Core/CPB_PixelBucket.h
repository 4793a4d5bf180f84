#pragma once

#include <cstdint>

#include "PB_Assert.h"

// Memory order of a 32-bit pixel: blue, green, red, alpha (as a
// little-endian word: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7).
struct PB_Pixel32 {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t alpha;
};

struct PB_Pixel24 {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
};

// Sub-formats of 16-bit pixels (field widths red-green-blue); any other value
// means 5-5-5 with bit 15 written as 0 and ignored when read.
enum {
  kPB_Format16_655 = 10,
  kPB_Format16_556 = 11,
  kPB_Format16_565 = 12,
};

// Describes a block of pixel memory; never owns it. Filled directly by the
// owner of the memory (an offscreen, a render bucket, a drawing context). An
// all-zero bucket is the empty, invalid bucket. Rows are walked from mRow0 by
// mRowStep, so top-down and bottom-up memory are handled alike.
class CPB_PixelBucket {
 public:
  // Address of row y; null when invalid or y outside the bucket.
  unsigned char* RowPtr(int y) const {
    if (!mValid || y < 0 || y >= mHeight) {
      PB_CallAssert_(__FILE__, __LINE__);
      return nullptr;
    }
    return mRow0 + static_cast<intptr_t>(y) * mRowStep;
  }

  // Address of pixel (x, y); null when invalid or outside the bucket.
  unsigned char* PixelPtr(int x, int y) const {
    if (!mValid || x < 0 || x >= mWidth || y < 0 || y >= mHeight) {
      PB_CallAssert_(__FILE__, __LINE__);
      return nullptr;
    }
    return mRow0 + static_cast<intptr_t>(y) * mRowStep + static_cast<intptr_t>(x) * (mPixelBits / 8);
  }

  // Describes the top-left w x h pixels of `src` (sizes clamped to it); the
  // all-zero bucket when `src` is null or invalid or nothing is left.
  void SetSubBucket(const CPB_PixelBucket* src, int w, int h);

  // Sets mRow0 and the four derived fields from the others.
  void UpdateDerived();

  unsigned char* mBaseAddr;
  int32_t mRowBytes;
  int32_t mWidth;
  int32_t mHeight;
  uint32_t mDepth;
  int32_t mPixelBits;
  uint32_t mBytesPerPixel;
  uint32_t mTopDown;
  unsigned char* mRow0;
  int32_t mRowPad;
  int32_t mRowUsed;
  int32_t mRowStep;
  int32_t mRowSkip;
  int32_t mFormat;
  unsigned char mValid;
};

// The process-wide 16-bit layout read by the 16-bit scanners and texture
// tables: shifts of the top five bits of each field, the field masks, red |
// blue, and the mask that halves two pixels channel-wise without carries.
// Unguarded: the last setter wins for every thread.
extern int32_t _grshift16;
extern int32_t _ggshift16;
extern int32_t _gbshift16;
extern int32_t _grmask16;
extern int32_t _ggmask16;
extern int32_t _gbmask16;
extern int32_t _grbmask16;
extern int32_t _ghmask16;

// The 4 x 4 ordered-dither thresholds shared by every 16-bit writer, row-major,
// indexed (y & 3) x 4 + (x & 3). A channel value v becomes the 5-bit value
// min(31, (v x 32 + t) >> 8) with threshold t.
extern const int gPB_QDitherMatrix[16];

// Field widths; 0, 0, 0 means 5, 5, 5.
void PB_Set16BitShifts(int redBits, int greenBits, int blueBits);
// The layout a 16-bit bucket's format code names (5-5-5 for any other code).
void PB_Set16BitShiftsForFormat(int32_t format);

// Square-root tables over x in [0.5, 2.0): entry i belongs to the float with
// bit pattern 0x3f000000 | (i << 14); each holds the top ten mantissa bits
// (mask 0x7fe000) of sqrt(x), resp. 1 / sqrt(x). Built once on first call.
extern uint32_t NV_SqrtTab[1024];
extern uint32_t NV_InvSqrtTab[1024];
void NV_BuildSqrtTable();
void NV_BuildInvSqrtTable();

// The C library's generator.
int PB_Rand();
// rand() x 2^-31 in single precision: a value in [0, 1].
float PB_Rand_1();
void PB_SeedRand(unsigned int seed);
