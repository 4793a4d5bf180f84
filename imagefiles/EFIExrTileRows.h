#pragma once

#include <OpenEXR/ImfForward.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfPixelType.h>
#include <OpenEXR/ImfRgba.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The rows of a tiled OpenEXR file read tile by tile, for the rows the
// library fails to read whole: it reads a row only when every tile across it
// is there, and a render that leaves tiles unwritten (a crop window skips the
// buckets outside it) still holds the tiles it wrote. One row of tiles is
// decoded at a time, into a buffer per channel, and handed out row by row
// into the caller's row buffers. Nothing the library raises leaves it.
class EFIExrTileRows {
 public:
  // One channel of the caller's row: `row` is the channel's value of the
  // row's first pixel, the next pixel's `xStride` bytes further; `fill` is
  // its value where the file has no such channel.
  struct Channel {
    std::string name;
    Imf::PixelType type;
    char* row;
    size_t xStride;
    double fill;
  };

  // The rows of the file at path, whose header is `header`, `width` pixels
  // from column minX and counted from row minY. A file that is not tiled, or
  // whose row of tiles is too large to hold, or no channel asked for, reads
  // no row.
  EFIExrTileRows(const Imf::Header& header, const char* path, int minX, int minY, unsigned width,
                 std::vector<Channel> channels);
  ~EFIExrTileRows();
  EFIExrTileRows(const EFIExrTileRows&) = delete;
  EFIExrTileRows& operator=(const EFIExrTileRows&) = delete;

  // The red, green, blue and alpha of a row of half pixels, as the library's
  // RGBA interface reads them (alpha 1 where the file has none); none when
  // the file lacks red, green or blue (a luminance file is not read so).
  static std::vector<Channel> RgbaChannels(const Imf::Header& header, Imf::Rgba* row);

  // Row y (counted from minY) from the tiles of its row that read; present[x]
  // tells the pixels that came from a tile. False when none of them reads.
  bool Read(unsigned y, std::vector<unsigned char>& present);

  // Whether the file is a render that left tiles unwritten: tiled, some of
  // its tiles missing and at least one there that reads. A file whose tiles
  // are all there but fail to read is damaged, not partial.
  bool Partial();

 private:
  static size_t Bytes(Imf::PixelType type) { return type == Imf::HALF ? 2 : 4; }
  bool Open();
  // Decodes the tiles of tile row ty that are there; whether any was.
  bool Load(unsigned ty);

  std::string fPath;
  int fMinX, fMinY;
  unsigned fWidth;
  std::vector<Channel> fChannels;
  unsigned fTileWidth = 0, fTileHeight = 0;
  std::unique_ptr<Imf::TiledInputFile> fFile;
  std::vector<std::vector<char>> fBlocks;
  std::vector<unsigned char> fPresent;
  int64_t fLoaded = -1;
  bool fAny = false, fBroken = false;
  int fPartial = -1;  // unknown until asked
};
