#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "EFIExrFits.h"
#include "EFITiledWriter.h"
#include "EFImage.h"

#include <OpenEXR/ImfForward.h>

// Reads a tiled picture, such as a render tile file, back one tile at a
// time, with its extra render channels (see EFIChannel).
class EFITiledReader {
 public:
  // A new reader owned by the caller when the file starts with the OpenEXR
  // magic number, else null. format is not consulted. A reader is returned
  // even when the file then cannot be read as a tiled file; it holds no file
  // and every read reports so.
  static EFITiledReader* CreateReader(char const* fileName, char const* format);

  virtual ~EFITiledReader() = 0;

  // Reads tile (tileX, tileY) into tile, which must be exactly one tile in
  // size, and the extra channels into buffers (buffers[i] by channels[i]).
  // Result codes are those of the implementation; 0 means read.
  virtual int ReadTile(unsigned tileX, unsigned tileY, EFImage& tile, std::vector<EFIChannel>* channels,
                       std::vector<void*>* buffers) = 0;
  virtual unsigned TileWidth() { return fTileWidth; }
  virtual unsigned TileHeight() { return fTileHeight; }
  virtual unsigned Width() { return fWidth; }
  virtual unsigned Height() { return fHeight; }
  virtual unsigned NumXTiles() { return fTilesAcross; }
  virtual unsigned NumYTiles() { return fTilesDown; }
  virtual float Gamma() const { return 1.0f; }
  virtual char const* FileName() const = 0;
  virtual bool GetPreviewDimensions(unsigned& width, unsigned& height) = 0;
  virtual bool GetPreview(unsigned char* pixels, unsigned maxWidth, unsigned maxHeight) = 0;
  // Left, top, right, bottom (inclusive) into the pointers that are not
  // null; by default the whole picture.
  virtual bool GetDisplayWindow(unsigned* left, unsigned* top, unsigned* right, unsigned* bottom);

  EFITiledReader(const EFITiledReader&) = delete;
  EFITiledReader& operator=(const EFITiledReader&) = delete;

 protected:
  EFITiledReader();

  uint32_t fTileWidth;
  uint32_t fTileHeight;
  uint32_t fHeight;
  uint32_t fWidth;
  uint32_t fTilesAcross;
  uint32_t fTilesDown;
};

// Reads tiled OpenEXR files: half red, green, blue, alpha (a channel missing
// from the file reads as 0) and the extra channels of the tile file, with the
// file's viewing gamma ("dravoGamma", 1 when absent).
class EFITiledEXRReader : public EFITiledReader {
 public:
  enum eResult {
    kRead = 0,
    kNoFile = 4,
    kNoTileBuffer = 5,
    kWrongTileSize = 7,
    kReadFailed = 8,
  };

  explicit EFITiledEXRReader(char const* fileName);
  ~EFITiledEXRReader() override;

  // Float images (more than 32 bits a pixel) receive the linear values;
  // 8-bit images receive colour with the file's gamma applied and alpha
  // linear, rounded to bytes, each channel where the image's order places
  // it. Codes kWrongTileSize, kNoFile, kNoTileBuffer and kReadFailed leave
  // the image untouched.
  int ReadTile(unsigned tileX, unsigned tileY, EFImage& tile, std::vector<EFIChannel>* channels,
               std::vector<void*>* buffers) override;
  float Gamma() const override { return fGamma; }
  char const* FileName() const override;
  bool GetPreviewDimensions(unsigned& width, unsigned& height) override;
  // Copies the preview (4 bytes a pixel: red, green, blue, alpha; rows at
  // the preview's width) when it fits maxWidth x maxHeight.
  bool GetPreview(unsigned char* pixels, unsigned maxWidth, unsigned maxHeight) override;
  // The file's display window; false without a file or with a null pointer.
  bool GetDisplayWindow(unsigned* left, unsigned* top, unsigned* right, unsigned* bottom) override;

 private:
  // Converts the tile buffer into an 8-bit image.
  void ToBytesThroughFloats(EFImage& tile, float* block);
  void ToBytes(EFImage& tile);
  // Opens the file afresh; no file when it no longer opens as it did.
  void Reopen();

  Imf::TiledInputFile* fFile;  // owned; null when the file could not be opened
  unsigned char* fTileBuffer;  // owned; tile pixels of 4 halves
  float fGamma;
  // Tiles (row * across + column) whose read failed. A failed read leaves
  // the library's file out of step with where it believes it is: the next
  // read of the tile it believes comes next reads from where the failure
  // stopped, failing a sound tile or answering a damaged one with whatever
  // its tile buffer held. The file is opened afresh after a failure, and
  // the tile that failed is not asked for again.
  std::set<uint64_t> fFailedTiles;
};
