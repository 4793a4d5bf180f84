#pragma once

// 32-bit offscreen images filled with one value or read from a PNG under
// tests/data/textures, and a pixel read, for the tests of the texture,
// environment and light-map drawing.

#include <FreeImage.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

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

// The PNG as a 32-bit (0xAARRGGBB) or 8-bit grey offscreen; null when it
// cannot be read.
inline std::unique_ptr<CPB_Offscreen> ReadTestImage(const std::string& name, int bits) {
  const std::string path = std::string(DRAVO_TEST_DATA_DIR) + "/textures/" + name;
  FIBITMAP* dib = FreeImage_Load(FIF_PNG, path.c_str(), PNG_DEFAULT);
  if (!dib) return nullptr;
  FIBITMAP* conv = bits == 32 ? FreeImage_ConvertTo32Bits(dib) : FreeImage_ConvertToGreyscale(dib);
  FreeImage_Unload(dib);
  if (!conv) return nullptr;
  const int w = static_cast<int>(FreeImage_GetWidth(conv)), h = static_cast<int>(FreeImage_GetHeight(conv));
  auto o = std::make_unique<CPB_Offscreen>(static_cast<unsigned>(w), static_cast<unsigned>(h),
                                           static_cast<unsigned>(bits), 0, 0);
  // Image rows are stored bottom-up.
  for (int y = 0; y < h; ++y)
    std::memcpy(o->mBucket.RowPtr(y), FreeImage_GetScanLine(conv, h - 1 - y), static_cast<size_t>(w * bits / 8));
  FreeImage_Unload(conv);
  return o;
}
