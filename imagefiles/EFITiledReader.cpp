/*
 * Opens a tiled OpenEXR picture and hands out its level 0 tiles one at a time, as float pixels or
 * as bytes with the viewing gamma applied. The constructor fixes the picture's size, tile grid and
 * gamma and allocates one tile buffer, and later steps rely on those values staying put. ReadTile
 * has the library decode into that shared buffer, then converts from it into the caller's image,
 * so each call overwrites the previous tile. A failed read goes through Reopen, which either
 * restores an identically laid out file or leaves the reader without one.
 */
#include "EFITiledReader.h"

#include <Imath/half.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfPreviewImage.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfTiledInputFile.h>
#include <OpenEXR/ImfVersion.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "EFIOpenEXR.h"
#include "EFIPixelPermute.h"
#include "EFITileFrame.h"

namespace {

// v (0..1) as a byte, rounded to nearest; outside values clamp, NaN is 0.
unsigned char ToByte(float v) {
  // Adding 0.5 before the cast, which truncates, rounds to nearest: 0.5 gives 128.0 and so 128,
  // while 1.0 gives 255.5 and is capped at 255.
  const float t = v * 255.0f + 0.5f;
  // Written as a negated comparison so that NaN, which compares false with everything, also ends
  // here; casting NaN or an out-of-range float to a byte would be undefined.
  if (!(t > 0.0f)) return 0;
  if (t >= 255.0f) return 255;
  return static_cast<unsigned char>(t);
}

}  // namespace

// ---- Abstract reader ----

EFITiledReader::EFITiledReader()
    : fTileWidth(32), fTileHeight(32), fHeight(0), fWidth(0), fTilesAcross(0), fTilesDown(0) {}

// The destructor is pure virtual but still needs this body, because the destructor of a derived
// class calls it.
EFITiledReader::~EFITiledReader() {}

EFITiledReader* EFITiledReader::CreateReader(char const* fileName, char const* /*format*/) {
  if (!isOpenExrFile(fileName)) return nullptr;
  return new (std::nothrow) EFITiledEXRReader(fileName);
}

bool EFITiledReader::GetDisplayWindow(unsigned* left, unsigned* top, unsigned* right, unsigned* bottom) {
  if (left != nullptr) *left = 0;
  if (top != nullptr) *top = 0;
  if (right != nullptr) *right = Width() - 1;
  if (bottom != nullptr) *bottom = Height() - 1;
  return true;
}

// ---- OpenEXR reader ----

EFITiledEXRReader::EFITiledEXRReader(char const* fileName) : fFile(nullptr), fTileBuffer(nullptr), fGamma(1.0f) {
  // Leaving early keeps the base class defaults: 32 x 32 tiles and a picture of 0 x 0 with no
  // tiles. ReadTile compares tile sizes first, so such a reader answers kNoFile only to a 32 x 32
  // image and kWrongTileSize to others.
  if (fileName == nullptr || !EFIExrFitsFile(fileName, true)) return;
  try {
    fFile = new Imf::TiledInputFile(fileName, 0);
  } catch (...) {
    fFile = nullptr;
    return;
  }
  // Everything taken from the file is checked before it sizes the tile
  // buffer or a caller's loops; a file that fails is treated as unreadable.
  const Imf::Header& header = fFile->header();
  const Imath::Box2i& dw = header.dataWindow();
  // The window's corners are inclusive, hence the + 1: 0 to 639 is 640 wide. Widening to 64 bits
  // first keeps extreme corners from overflowing int.
  const int64_t width = int64_t(dw.max.x) - dw.min.x + 1;
  const int64_t height = int64_t(dw.max.y) - dw.min.y + 1;
  const uint64_t tileWidth = fFile->tileXSize();
  const uint64_t tileHeight = fFile->tileYSize();
  int across = 0, down = 0;
  // If either count throws, at least one of them stays 0 and the check below rejects the file.
  try {
    across = fFile->numXTiles(0);
    down = fFile->numYTiles(0);
  } catch (...) {
  }
  if (width < 1 || height < 1 || width > std::numeric_limits<uint32_t>::max() ||
      height > std::numeric_limits<uint32_t>::max() || tileWidth < 1 || tileHeight < 1 ||
      tileWidth * tileHeight > kEFIMaxTilePixels || across < 1 || down < 1) {
    delete fFile;
    fFile = nullptr;
    return;
  }
  fWidth = uint32_t(width);
  fHeight = uint32_t(height);
  fTileWidth = uint32_t(tileWidth);
  fTileHeight = uint32_t(tileHeight);
  fTilesAcross = uint32_t(across);
  fTilesDown = uint32_t(down);
  // Each pixel takes 8 bytes, four 2-byte halves, so a 64 x 64 tile needs 32,768. When the
  // allocation fails the file stays open and ReadTile reports kNoTileBuffer.
  fTileBuffer = new (std::nothrow) unsigned char[size_t(tileWidth * tileHeight) * 8];
  if (const Imf::FloatAttribute* gamma = header.findTypedAttribute<Imf::FloatAttribute>("dravoGamma"))
    fGamma = gamma->value();
}

void EFITiledEXRReader::Reopen() {
  // The name is copied because the library's pointer dies with the file object deleted next. fFile
  // must not be null on entry.
  const std::string name = fFile->fileName();
  delete fFile;
  fFile = nullptr;
  if (!EFIExrFitsFile(name.c_str(), true)) return;
  Imf::TiledInputFile* file = nullptr;
  try {
    file = new Imf::TiledInputFile(name.c_str(), 0);
    // The file may have been written again since: it must be laid out as
    // the tile buffer and the callers' loops were made for.
    const Imath::Box2i& dw = file->header().dataWindow();
    // The size members are never updated here. On any mismatch the new file is deleted, fFile
    // stays null and later reads report kNoFile.
    if (int64_t(dw.max.x) - dw.min.x + 1 == fWidth && int64_t(dw.max.y) - dw.min.y + 1 == fHeight &&
        file->tileXSize() == fTileWidth && file->tileYSize() == fTileHeight &&
        file->numXTiles(0) == int(fTilesAcross) && file->numYTiles(0) == int(fTilesDown)) {
      fFile = file;
      return;
    }
  } catch (...) {
  }
  delete file;
}

EFITiledEXRReader::~EFITiledEXRReader() {
  delete fFile;
  delete[] fTileBuffer;
}

// The string belongs to the open file object, so a pointer obtained earlier is no longer valid
// once a failed ReadTile has replaced that object.
char const* EFITiledEXRReader::FileName() const { return fFile != nullptr ? fFile->fileName() : nullptr; }

int EFITiledEXRReader::ReadTile(unsigned tileX, unsigned tileY, EFImage& tile, std::vector<EFIChannel>* channels,
                                std::vector<void*>* buffers) {
  if (tile.Width() != fTileWidth || tile.Height() != fTileHeight) return kWrongTileSize;
  if (fFile == nullptr) return kNoFile;
  if (fTileBuffer == nullptr) return kNoTileBuffer;
  if (tileX >= fTilesAcross || tileY >= fTilesDown) return kReadFailed;
  // Tiles are numbered row by row: with 10 tiles across, column 3 of row 2 is 23.
  const uint64_t tileIndex = uint64_t(tileY) * fTilesAcross + tileX;
  if (fFailedTiles.count(tileIndex) != 0) return kReadFailed;

  try {
    Imf::FrameBuffer frame;
    // The slices count from the tile's own corner, so every tile lands at the start of
    // fTileBuffer. Extra channels are decoded straight into the caller's buffers, which may
    // therefore be partly written when a read fails, unlike the image.
    EFIInsertTileRGBA(frame, fTileBuffer, fTileWidth);
    if (channels != nullptr && buffers != nullptr && !buffers->empty()) {
      // Buffers past the end of the channel list have no layout to read by.
      EFIInsertTileChannels(frame, *channels, *buffers, std::min(buffers->size(), channels->size()), fTileWidth);
    }
    fFile->setFrameBuffer(frame);
    fFile->readTile(int(tileX), int(tileY), 0);
  } catch (...) {
    // The tile is noted before reopening, so the note survives even if Reopen throws. fFile is
    // then either still the old file or already null, and the delete below suits both.
    try {
      fFailedTiles.insert(tileIndex);
      Reopen();
    } catch (...) {
      // Without the note no tile can be trusted again.
      delete fFile;
      fFile = nullptr;
    }
    return kReadFailed;
  }

  const Imath::half* pixels = reinterpret_cast<const Imath::half*>(fTileBuffer);
  if (tile.BPP() > 32 && tile.ScanLine(0) != nullptr) {
    // Float image: linear values where the image's order places them; a
    // channel placed outside the stored pixel is absent and skipped.
    const unsigned floats = tile.BPP() / 32;
    // Indexed by logical channel (0 is alpha), whereas the source index goes through
    // kEFITileBufferPosition. A 96-bit image has 3 floats a pixel, so a channel at position 3 or
    // beyond is dropped.
    unsigned position[4];
    for (unsigned c = 0; c < 4; ++c) position[c] = EFIChannelPosition(tile.Order(), c);
    for (unsigned r = 0; r < fTileHeight; ++r) {
      char* row = tile.ScanLine(r);
      if (row == nullptr) continue;
      const Imath::half* src = pixels + size_t(r) * fTileWidth * 4;
      for (unsigned x = 0; x < fTileWidth; ++x) {
        for (unsigned c = 0; c < 4; ++c) {
          if (position[c] >= floats) continue;
          const float v = src[size_t(x) * 4 + kEFITileBufferPosition[c]];
          std::memcpy(row + (size_t(x) * floats + position[c]) * sizeof(float), &v, sizeof(float));
        }
      }
    }
    return kRead;
  }

  // 8-bit images in memory are converted through a float block of the whole
  // tile; others, or when the block cannot be had, pixel by pixel.
  float* block = nullptr;
  if (tile.RawData() != nullptr && tile.BPP() == 32)
    block = new (std::nothrow) float[size_t(fTileWidth) * fTileHeight * 4];
  // Both routes apply the same gamma and rounding, so running out of memory for the block does not
  // change the result.
  if (block != nullptr) {
    ToBytesThroughFloats(tile, block);
    delete[] block;
  } else {
    ToBytes(tile);
  }
  return kRead;
}

// block must hold four floats for each pixel of a full tile. It keeps the tile buffer's order of
// red, green, blue, alpha; the image's order is applied only when the bytes are stored.
void EFITiledEXRReader::ToBytesThroughFloats(EFImage& tile, float* block) {
  const size_t count = size_t(fTileWidth) * fTileHeight * 4;
  const Imath::half* pixels = reinterpret_cast<const Imath::half*>(fTileBuffer);
  for (size_t i = 0; i < count; ++i) block[i] = pixels[i];
  // The viewing gamma goes on colour only: alpha is coverage and stays
  // linear.
  if (fGamma != 1.0f) {
    // With a gamma of 2.2, a value of 0.5 becomes about 0.73 and is stored as 186. A negative
    // colour raised to such a fractional power is NaN, which ToByte turns into 0.
    const float power = 1.0f / fGamma;
    for (size_t i = 0; i < count; i += 4)
      for (size_t k = 0; k < 3; ++k) block[i + k] = std::pow(block[i + k], power);
  }
  unsigned position[4];
  for (unsigned c = 0; c < 4; ++c) position[c] = EFIChannelPosition(tile.Order(), c);
  for (unsigned r = 0; r < fTileHeight; ++r) {
    unsigned char* row = reinterpret_cast<unsigned char*>(tile.ScanLine32(r));
    if (row == nullptr) continue;
    const float* src = block + size_t(r) * fTileWidth * 4;
    for (unsigned x = 0; x < fTileWidth; ++x)
      for (unsigned c = 0; c < 4; ++c)
        if (position[c] < 4) row[size_t(x) * 4 + position[c]] = ToByte(src[size_t(x) * 4 + kEFITileBufferPosition[c]]);
  }
}

void EFITiledEXRReader::ToBytes(EFImage& tile) {
  const Imath::half* pixels = reinterpret_cast<const Imath::half*>(fTileBuffer);
  const bool applyGamma = fGamma != 1.0f;
  const float power = 1.0f / fGamma;
  unsigned position[4];
  for (unsigned c = 0; c < 4; ++c) position[c] = EFIChannelPosition(tile.Order(), c);
  for (unsigned r = 0; r < fTileHeight; ++r) {
    unsigned char* row = reinterpret_cast<unsigned char*>(tile.ScanLine32(r));
    if (row == nullptr) continue;
    const Imath::half* src = pixels + size_t(r) * fTileWidth * 4;
    for (unsigned x = 0; x < fTileWidth; ++x) {
      for (unsigned c = 0; c < 4; ++c) {
        if (position[c] >= 4) continue;
        float v = src[size_t(x) * 4 + kEFITileBufferPosition[c]];
        // Here c is the logical channel, so 0 is the alpha that must stay linear; in the float
        // block alpha is the fourth value instead.
        if (c != 0 && applyGamma) v = std::pow(v, power);
        row[size_t(x) * 4 + position[c]] = ToByte(v);
      }
    }
  }
}

bool EFITiledEXRReader::GetPreviewDimensions(unsigned& width, unsigned& height) {
  if (fFile == nullptr || !fFile->header().hasPreviewImage()) return false;
  const Imf::PreviewImage& preview = fFile->header().previewImage();
  width = preview.width();
  height = preview.height();
  return true;
}

bool EFITiledEXRReader::GetPreview(unsigned char* pixels, unsigned maxWidth, unsigned maxHeight) {
  if (pixels == nullptr || fFile == nullptr || !fFile->header().hasPreviewImage()) return false;
  const Imf::PreviewImage& preview = fFile->header().previewImage();
  // A preview that is too large is refused outright, neither cropped nor scaled, and nothing is
  // written. GetPreviewDimensions gives the size to allocate for.
  if (preview.width() > maxWidth || preview.height() > maxHeight) return false;
  const size_t count = size_t(preview.width()) * preview.height();
  const Imf::PreviewRgba* src = preview.pixels();
  for (size_t i = 0; i < count; ++i) {
    pixels[4 * i + 0] = src[i].r;
    pixels[4 * i + 1] = src[i].g;
    pixels[4 * i + 2] = src[i].b;
    pixels[4 * i + 3] = src[i].a;
  }
  return true;
}

bool EFITiledEXRReader::GetDisplayWindow(unsigned* left, unsigned* top, unsigned* right, unsigned* bottom) {
  // Stricter than the base version, which skips null pointers: here one null makes the call fail
  // with nothing written.
  if (left == nullptr || top == nullptr || right == nullptr || bottom == nullptr || fFile == nullptr) return false;
  // The display window is stored separately from the data window that Width and Height are taken
  // from, so the two can differ.
  const Imath::Box2i& display = fFile->header().displayWindow();
  *left = unsigned(display.min.x);
  *top = unsigned(display.min.y);
  *right = unsigned(display.max.x);
  *bottom = unsigned(display.max.y);
  return true;
}
