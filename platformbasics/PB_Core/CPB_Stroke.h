#pragma once

#include "CPB_Array.h"

class CPB_Scanner2d;

// Turns the pieces of a polyline into the outline of a thick line, edge by
// edge, for the polygon scanner: a band of the half width on either side of
// each piece, joins (round, miter, bevel) between pieces and caps (round,
// square, butt) at open ends. Bands, join wedges and circles are separate
// closed outlines wound the same way; the scanner's non-zero rule merges
// them into one shape.
class CPB_Stroke {
 public:
  CPB_Stroke();
  ~CPB_Stroke();

  CPB_Stroke(const CPB_Stroke&) = delete;
  CPB_Stroke& operator=(const CPB_Stroke&) = delete;

  void BeginStroke() { mOpenEnd = false; }
  void EndStroke() { mOpenEnd = false; }
  // One piece with half width w0 at the start and w1 at the end.
  void Segment(float x0, float y0, float x1, float y1, float w0, float w1);
  void Segment(float x0, float y0, float x1, float y1) { Segment(x0, y0, x1, y1, mHalfWidth, mHalfWidth); }
  // The join at (x1, y1) between the pieces towards and away from it.
  void Join(float x0, float y0, float x1, float y1, float x2, float y2);
  void StartCap(float x0, float y0, float x1, float y1);
  void EndCap(float x0, float y0, float x1, float y1);
  void DrawCircle(float cx, float cy);
  bool AddEdge(float x0, float y0, float x1, float y1);

  bool mOpenEnd;
  float mLeftEnd[2];
  float mRightEnd[2];
  CPB_Array<float> mCircle;  // 65 (cos, sin) pairs, steps of pi/32
  float mHalfWidth;
  float mMiterLimit;
  int mJoinType;  // 0 round, 1 miter, 2 bevel (others: bevel)
  int mCapType;   // 0 round, 1 square, 2 butt (others: butt)
  CPB_Scanner2d* mScanner;
};

// Intersection of the line through a0, a1 with the line through b0, b1;
// false for two vertical or two parallel lines (x, y then untouched).
bool LinesSect(float ax0, float ay0, float ax1, float ay1, float bx0, float by0, float bx1, float by1, float& x,
               float& y);
// min(a, b) <= v <= max(a, b).
bool PB_BetweenAB(float v, float a, float b);
