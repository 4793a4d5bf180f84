#pragma once

#include <cstdint>

#include "CPB_Offscreen.h"
#include "CPB_PixelBucket.h"
#include "CPB_PixelFX.h"
#include "CPB_Point3d.h"
#include "CPB_Rect.h"

// The picture of a trackball: a shaded, anti-aliased sphere lit by a
// movable main light and a fixed fill light from the lower left, with an
// optional soft drop shadow cast away from the main light. The host sets
// mColor, mDiameter and mLight directly and the shadow through SetShadow.
class CPB_TrackBall {
 public:
  CPB_TrackBall();
  ~CPB_TrackBall();

  CPB_TrackBall(const CPB_TrackBall&) = delete;
  CPB_TrackBall& operator=(const CPB_TrackBall&) = delete;

  void Free();
  // A fresh sphere-height table; false when it cannot be allocated.
  bool Alloc();
  void SetShadow(unsigned char on);
  // Shadow and ball centred on (cx, cy); 32-bit buckets only.
  void DrawTrackBall(CPB_PixelBucket* dst, int cx, int cy);
  // The area DrawTrackBall touches for that centre.
  CPB_Rect GetRect(int cx, int cy);
  // The shadow rectangle of a ball occupying `rect` under light (lx, ly).
  CPB_Rect ShadowRect(CPB_Rect& rect, float lx, float ly);

  uint16_t* mSqrtTable;
  uint32_t mColor;
  unsigned char mShadow;
  int mShadowSize;
  int mDiameter;
  CPB_Point3d mLight;
  CPB_Offscreen* mShadowImage;
  CPB_PixelFX mPixelFX;
};

// The light's x and y with a height that puts it on the unit sphere; lz
// only picks the front (>= 0) or back hemisphere. The argument is kept.
CPB_Point3d NormalizeTrackLight(CPB_Point3d* light);
// b + (a - b) x t per component.
CPB_Point3d DistanceShift(CPB_Point3d& a, CPB_Point3d& b, float t);
