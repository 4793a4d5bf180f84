#pragma once

#include <cstdint>

#include "CPB_PixelBucket.h"
#include "CPB_Rect.h"

// Pixel procedure that takes over every pixel write of a line:
// (x, y, blend weight 0..255, data).
typedef void (*PB_LinePixelProc)(int x, int y, unsigned char alpha, void* data);

// Draws flat-coloured straight lines into a 16- or 32-bit bucket, clipped to
// a clip rectangle, optionally anti-aliased (a band half a pixel to either
// side of the line, sampled twice per column), with an opacity, a dash
// pattern, or handing every pixel to a pixel procedure instead of writing.
//
// Owners set `clip`, `bucket` and `color` before drawing. The clip rectangle
// is held inside the bucket at every line, so no setting leads to a write
// outside it; lines with non-finite ends draw nothing.
class CPB_LineScanner {
 public:
  CPB_LineScanner();
  virtual ~CPB_LineScanner();

  // Opacity min(opacity, 256); rebuilds the coverage tables when it changes.
  void SetAlpha(unsigned int opacity);
  void SetAntiAlias(unsigned char on) { antiAlias = on; }
  virtual void SetColor(unsigned int c) { color = c; }
  // A flat line without depth from (x0, y0) to (x1, y1).
  virtual void RealLineTo(float x0, float y0, float x1, float y1);
  // Cohen-Sutherland against the clip rectangle (limits inclusive); true
  // when a part remains, with the ends moved onto it.
  bool ClipRealLine(float& x0, float& y0, float& x1, float& y1);

  // Per-column loops. Arguments in 16.16: slope, start x, start y, end
  // coordinate along the major axis (x for the horizontal forms, y for the
  // vertical ones).
  void LowLevelHorizontalLine(int slope, int startX, int startY, int endMajor);
  void LowLevelVerticalLine(int slope, int startX, int startY, int endMajor);
  void LowLevelHorizontalLine16(int slope, int startX, int startY, int endMajor);
  void LowLevelVerticalLine16(int slope, int startX, int startY, int endMajor);

  unsigned char antiAlias;
  uint32_t pattern;
  uint32_t color;
  uint8_t coverage[257];
  uint8_t coverage5[33];
  int32_t halfWidth;
  int32_t firstMinor;
  CPB_Rect clip;
  CPB_PixelBucket* bucket;
  uint32_t opacity;
  PB_LinePixelProc pixelProc;
  void* pixelProcData;

 private:
  void Walk(bool vertical, bool sixteen, int slope, int startMajor, int startMinor, int endMajor);
  void Plot(bool vertical, bool sixteen, int major, int minor, int cov);
  CPB_Rect mLimits;  // clip held inside the bucket, per line
};
