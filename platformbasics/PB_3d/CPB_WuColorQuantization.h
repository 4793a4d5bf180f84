#pragma once

// Wu's colour quantiser over a 33 x 33 x 33 histogram of 5-bit components:
// cumulative moments, boxes cut where the two halves' means separate most,
// the box of largest weighted variance cut next. Used by the light map to
// band its lit sphere; it can quantise the darker half (kind 1, lightness
// max + min of 255 or less), the brighter half (kind 2) or every pixel.

#include <cstdint>

#include "CPB_PixelBucket.h"

class WuColorQuantization {
 public:
  enum { kSide = 33, kCells = 33 * 33 * 33, kMaxColors = 256 };
  enum : unsigned char { kBlue = 0, kGreen = 1, kRed = 2 };

  struct box {
    int32_t r0, r1, g0, g1, b0, b1;  // lower bounds exclusive, upper inclusive
    int32_t vol;
  };

  WuColorQuantization();

  // Reduces the pixels of the kind in a 32-bit bucket to at most K colours
  // (1 .. 256; others are held to that range); the new pixels have alpha 0,
  // pixels of the other half are left alone. Always 1.
  int Quantize(CPB_PixelBucket& bucket, int K, int kind);

  static int Lightness(int r, int g, int b);
  // Histogram cell of a pixel, -1 when it is not of the kind's half.
  static int ColorIndex(int r, int g, int b, int kind);

  void Hist3d(CPB_PixelBucket& bucket, int64_t* wt, int64_t* mr, int64_t* mg, int64_t* mb, float* m2, int kind);
  void M3d(int64_t* wt, int64_t* mr, int64_t* mg, int64_t* mb, float* m2);
  static int64_t Vol(box const& c, const int64_t* mmt);
  static int64_t Bottom(box const& c, unsigned char dir, const int64_t* mmt);
  static int64_t Top(box const& c, unsigned char dir, int pos, const int64_t* mmt);
  float WeightedVariance(box const& c) const;
  float Maximize(box const& c, unsigned char dir, int first, int last, int* cut, int64_t wholeR, int64_t wholeG,
                 int64_t wholeB, int64_t wholeW) const;
  int Cut(box& set1, box& set2);
  static void Mark(box const& c, int label, unsigned char* tag);

  float mMoment2[kCells];
  int64_t mWeight[kCells];
  int64_t mMomentR[kCells], mMomentG[kCells], mMomentB[kCells];
  unsigned char mTag[kCells];  // box of each cell after cutting
};
