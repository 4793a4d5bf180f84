#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "EFImage.h"

// Channel permutation over pixels of elementsPerPixel elements of
// elementSize bytes each. Elements are moved with memcpy so rows need no
// particular alignment. A channel whose position in either order falls
// outside its pixel (255 marks an absent channel) is skipped, so no order
// value can reach outside a pixel.
inline void EFIPermutePixels(void* dst, const void* src, EFImage::eChannelOrder dstOrder,
                             EFImage::eChannelOrder srcOrder, unsigned count, size_t elementSize,
                             unsigned dstElementsPerPixel, unsigned srcElementsPerPixel) {
  unsigned char* d = static_cast<unsigned char*>(dst);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  const size_t dstPixel = elementSize * dstElementsPerPixel;
  const size_t srcPixel = elementSize * srcElementsPerPixel;
  for (unsigned i = 0; i < count; ++i) {
    for (unsigned c = 0; c < 4; ++c) {
      const unsigned dp = (static_cast<uint32_t>(dstOrder) >> (8 * c)) & 0xff;
      const unsigned sp = (static_cast<uint32_t>(srcOrder) >> (8 * c)) & 0xff;
      if (dp >= dstElementsPerPixel || sp >= srcElementsPerPixel) continue;
      std::memcpy(d + i * dstPixel + dp * elementSize, s + i * srcPixel + sp * elementSize, elementSize);
    }
  }
}

// Position of logical channel c (0 alpha, 1 red, 2 green, 3 blue) in order.
inline unsigned EFIChannelPosition(EFImage::eChannelOrder order, unsigned c) {
  return (static_cast<uint32_t>(order) >> (8 * c)) & 0xff;
}
