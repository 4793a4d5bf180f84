#pragma once

// The textured scanner set up to fill a small square: every plane flat and
// both edges upright, so that the spans of rows 0 to 3 cover columns 0 to 3.

#include <cstdint>

#include "CPB_PixelBucket.h"
#include "CPB_ScannerTexture.h"

inline void SetFlatSquare(CPB_ScannerTexture& s, CPB_PixelBucket* px, CPB_PixelBucket* tex, int32_t alpha) {
  s.SetBucket(px);
  s.SetClipRect(nullptr);
  s.SetTexture(tex, 0);
  s.mAlpha = alpha;
  for (int k = 0; k < 5; ++k) s.mChannelOrigin[k] = s.mChannelDX[k] = s.mChannelDY[k] = 0;
  s.mOriginX = s.mOriginY = 0;
  s.mEdgeX[0] = 2048;
  s.mEdgeX[1] = 3 * 4096 + 2048;
  s.mEdgeDX[0] = s.mEdgeDX[1] = 0;
}
