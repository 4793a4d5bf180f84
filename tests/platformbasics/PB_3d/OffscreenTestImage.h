#pragma once

// 32-bit offscreen images filled with one value, and a pixel read, for the
// tests of the texture, environment and light-map drawing.

#include <cstdint>
#include <cstring>
#include <memory>

#include "CPB_Offscreen.h"
#include "CPB_PixelBucket.h"

inline std::unique_ptr<CPB_Offscreen> Image32(int w, int h, uint32_t fill) {
  auto o = std::make_unique<CPB_Offscreen>(static_cast<unsigned>(w), static_cast<unsigned>(h), 32u, 0, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::memcpy(o->mBucket.PixelPtr(x, y), &fill, 4);
  return o;
}

inline uint32_t Px(const CPB_PixelBucket& b, int x, int y) {
  uint32_t v;
  std::memcpy(&v, b.PixelPtr(x, y), 4);
  return v;
}
