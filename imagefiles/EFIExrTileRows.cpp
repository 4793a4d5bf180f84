/*
 * Decodes a tiled OpenEXR file one row of tiles at a time and copies single pixel rows into the
 * caller's buffers. Read and Partial both go through Load, which opens the file on first use and
 * keeps the last tile row decoded, so rows asked for in order decode each tile row once. A tile
 * height of zero means nothing can be read, and a failed open is remembered and not retried.
 */
#include "EFIExrTileRows.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTiledInputFile.h>

#include <algorithm>
#include <cstring>
#include <exception>

EFIExrTileRows::EFIExrTileRows(const Imf::Header& header, const char* path, int minX, int minY, unsigned width,
                               std::vector<Channel> channels)
    : fPath(path != nullptr ? path : ""), fMinX(minX), fMinY(minY), fWidth(width), fChannels(std::move(channels)) {
  if (!header.hasTileDescription() || path == nullptr || fChannels.empty()) return;
  const Imf::TileDescription& tiles = header.tileDescription();
  if (tiles.xSize < 1 || tiles.ySize < 1) return;
  size_t pixelBytes = 0;
  for (const Channel& c : fChannels) pixelBytes += Bytes(c.type);
  // A row of tiles larger than any render's (a frame from another queue
  // can claim any tiles) reads no row: 128 MiB holds a row of tiles 256
  // pixels high across 32,768 pixels of four float channels.
  if (uint64_t(width) * tiles.ySize * pixelBytes > (uint64_t(1) << 27)) return;
  // Set last, so that each early return above leaves the height at zero, which Read and Partial
  // test before they divide by it or open the file.
  fTileWidth = tiles.xSize;
  fTileHeight = tiles.ySize;
}

// Defined here because the header only forward-declares the library's file class, and the
// unique_ptr needs the whole type to delete it.
EFIExrTileRows::~EFIExrTileRows() = default;

std::vector<EFIExrTileRows::Channel> EFIExrTileRows::RgbaChannels(const Imf::Header& header, Imf::Rgba* row) {
  const Imf::ChannelList& list = header.channels();
  if (list.findChannel("R") == nullptr || list.findChannel("G") == nullptr || list.findChannel("B") == nullptr)
    return {};
  char* first = reinterpret_cast<char*>(row);
  return {{"R", Imf::HALF, first + offsetof(Imf::Rgba, r), sizeof(Imf::Rgba), 0.0},
          {"G", Imf::HALF, first + offsetof(Imf::Rgba, g), sizeof(Imf::Rgba), 0.0},
          {"B", Imf::HALF, first + offsetof(Imf::Rgba, b), sizeof(Imf::Rgba), 0.0},
          {"A", Imf::HALF, first + offsetof(Imf::Rgba, a), sizeof(Imf::Rgba), 1.0}};
}

bool EFIExrTileRows::Read(unsigned y, std::vector<unsigned char>& present) {
  // With tiles 64 high, y = 130 is row 2 of tile row 2.
  if (fTileHeight == 0 || !Load(y / fTileHeight)) return false;
  const size_t r = y % fTileHeight;
  for (size_t c = 0; c < fChannels.size(); ++c) {
    const size_t bytes = Bytes(fChannels[c].type);
    const char* from = fBlocks[c].data() + r * size_t(fWidth) * bytes;
    for (unsigned x = 0; x < fWidth; ++x)
      std::memcpy(fChannels[c].row + size_t(x) * fChannels[c].xStride, from + size_t(x) * bytes, bytes);
  }
  // Pixels not marked here may hold values of an earlier tile row, as the blocks are not cleared
  // between loads.
  present = fPresent;
  return true;
}

bool EFIExrTileRows::Partial() {
  if (fPartial >= 0) return fPartial == 1;
  // Stored before the checks, so that an early return is remembered as the answer too.
  fPartial = 0;
  if (fTileHeight == 0 || !Open()) return false;
  // The library finds a file complete when every tile has its place in the
  // file; a file cut short keeps them, its tiles past the cut unreadable.
  if (fFile->isComplete()) return false;
  int down = 0;
  try {
    down = fFile->numYTiles(0);
  } catch (const std::exception&) {
    return false;
  }
  for (int ty = 0; ty < down; ++ty)
    if (Load(unsigned(ty))) {
      fPartial = 1;
      break;
    }
  return fPartial == 1;
}

bool EFIExrTileRows::Open() {
  if (fFile != nullptr) return true;
  if (fBroken) return false;
  try {
    fFile.reset(new Imf::TiledInputFile(fPath.c_str(), Imf::globalThreadCount()));
    fBlocks.resize(fChannels.size());
    for (size_t c = 0; c < fChannels.size(); ++c)
      fBlocks[c].resize(size_t(fWidth) * fTileHeight * Bytes(fChannels[c].type));
  } catch (const std::exception&) {
    fFile.reset();
    fBroken = true;
  }
  return fFile != nullptr;
}

bool EFIExrTileRows::Load(unsigned ty) {
  if (fLoaded == int64_t(ty)) return fAny;
  fLoaded = ty;
  fAny = false;
  if (fBroken || !Open()) return false;
  try {
    Imf::FrameBuffer buffer;
    const int64_t top = int64_t(fMinY) + int64_t(ty) * fTileHeight;
    for (size_t c = 0; c < fChannels.size(); ++c) {
      const size_t bytes = Bytes(fChannels[c].type);
      const size_t rowBytes = size_t(fWidth) * bytes;
      // The library addresses a pixel by its absolute coordinates, so the base is moved back for
      // the tile row's first pixel to land at the block's start. With minX 10, top 52, 2-byte
      // samples and 200-byte rows, it lies 20 + 10,400 bytes before the block.
      char* base = fBlocks[c].data() - ptrdiff_t(fMinX) * ptrdiff_t(bytes) - ptrdiff_t(top) * ptrdiff_t(rowBytes);
      buffer.insert(fChannels[c].name, Imf::Slice(fChannels[c].type, base, bytes, rowBytes, 1, 1, fChannels[c].fill));
    }
    fFile->setFrameBuffer(buffer);
    fPresent.assign(fWidth, 0);
    const int across = fFile->numXTiles(0);
    for (int tx = 0; tx < across; ++tx) {
      try {
        fFile->readTile(tx, int(ty));
      } catch (const std::exception&) {
        // One unreadable tile leaves only its own columns unmarked.
        continue;
      }
      const uint64_t from = uint64_t(tx) * fTileWidth;
      // The last tile may reach past the picture: at width 100 and tiles 64 across, tile 1 marks
      // columns 64 to 99.
      const uint64_t to = std::min<uint64_t>(fWidth, from + fTileWidth);
      for (uint64_t x = from; x < to; ++x) fPresent[size_t(x)] = 1;
      fAny = true;
    }
  } catch (const std::exception&) {
    fBroken = true;
    fAny = false;
  }
  return fAny;
}
