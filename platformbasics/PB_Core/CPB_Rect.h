#pragma once

// Rectangle of the platform layer: right and bottom are exclusive; empty when
// right <= left or bottom <= top.
struct CPB_Rect {
  // Where a point sits on an image placed by it: 0 top-left corner, 1 top
  // centre, 2 top right, 3 left middle, 4 centre, 5 right middle, 6 bottom
  // left, 7 bottom centre, 8 bottom right.
  enum EPosition {
    kTopLeft = 0,
    kTopCenter,
    kTopRight,
    kMiddleLeft,
    kCenter,
    kMiddleRight,
    kBottomLeft,
    kBottomCenter,
    kBottomRight,
  };

  int left;
  int top;
  int right;
  int bottom;
};

struct CPB_Point {
  int x;
  int y;
};

// Moves `r` into `bounds` without changing its size; a rectangle larger than
// `bounds` ends aligned on the right and bottom edges. Nothing for null.
void FitRectInRect(CPB_Rect* r, CPB_Rect* bounds);

// Clips a source/destination pair so that the source stays within
// `srcBounds` and the destination within `dstClip`, moving corresponding
// edges together (scaled when the two differ in size). False when nothing is
// left to copy.
bool PB_AdjustBlitRects(CPB_Rect* srcBounds, CPB_Rect* dstClip, CPB_Rect* src, CPB_Rect* dst);

// The parts of `a` outside `b` as up to four rectangles in `out` (left strip,
// right strip, top strip, bottom strip); returns their number.
int PB_SubtractRect(CPB_Rect* a, CPB_Rect* b, CPB_Rect* out);
