#pragma once

// The tiled EXR reader and writer keep a tile as interleaved half RGBA; this
// is how such a tile buffer is described to the EXR library.

#include <OpenEXR/ImfFrameBuffer.h>

#include <cstddef>
#include <vector>

#include "EFITiledWriter.h"

// Position of each logical channel (0 alpha, 1 red, 2 green, 3 blue) inside
// the tile buffer's pixel (red, green, blue, alpha).
constexpr unsigned kEFITileBufferPosition[4] = {3, 0, 1, 2};

// A slice whose coordinates count from the tile's corner.
inline Imf::Slice EFITileSlice(Imf::PixelType type, char* base, size_t xStride, size_t yStride) {
  return Imf::Slice(type, base, xStride, yStride, 1, 1, 0.0, true, true);
}

// Adds R, G, B and A over a tile buffer of tileWidth interleaved half pixels.
inline void EFIInsertTileRGBA(Imf::FrameBuffer& frame, void* tileBuffer, unsigned tileWidth) {
  char* base = static_cast<char*>(tileBuffer);
  const size_t yStride = size_t(tileWidth) * 8;
  frame.insert("R", EFITileSlice(Imf::HALF, base + 0, 8, yStride));
  frame.insert("G", EFITileSlice(Imf::HALF, base + 2, 8, yStride));
  frame.insert("B", EFITileSlice(Imf::HALF, base + 4, 8, yStride));
  frame.insert("A", EFITileSlice(Imf::HALF, base + 6, 8, yStride));
}

// Adds the file channels of the first count extra channels over their
// per-tile buffers (tileWidth elements a row); a null buffer or a kind with
// no file channels adds nothing.
inline void EFIInsertTileChannels(Imf::FrameBuffer& frame, const std::vector<EFIChannel>& channels,
                                  const std::vector<void*>& buffers, size_t count, unsigned tileWidth) {
  for (size_t i = 0; i < count; ++i) {
    EFIChannelLayout layout;
    char* buffer = static_cast<char*>(buffers[i]);
    if (buffer == nullptr || !EFIChannelLayoutOf(channels[i].kind, layout)) continue;
    for (unsigned k = 0; k < layout.components; ++k)
      frame.insert(channels[i].name + layout.suffix[k],
                   EFITileSlice(layout.isUInt ? Imf::UINT : Imf::FLOAT, buffer + layout.offset[k],
                                layout.elementBytes, size_t(tileWidth) * layout.elementBytes));
  }
}
