#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "EFIExrFits.h"
#include "EFIImageFormats.h"
#include "EFImage.h"

#include <OpenEXR/ImfRgbaFile.h>

class EFIExrTileRows;

// The OpenEXR member of the registry: recognises files by their magic
// number and reads them through the library's RGBA interface. Nothing
// raised by the library leaves this adapter: failures become null results,
// result codes or empty rows.
class EFIOpenEXRFormat : public EFImageFormat {
 public:
  bool IsSource() const override { return true; }
  bool IsDestination() const override { return true; }
  EFImageSource* SourceFromFile(char const* path) override;
  EFImageDestination* DestinationFromFile(char const* path) override;
};

class EFIOpenEXRSource : public EFImageSource {
 public:
  // Takes ownership of file (null allowed).
  explicit EFIOpenEXRSource(Imf::RgbaInputFile* file);
  ~EFIOpenEXRSource() override;

  unsigned Count() override;
  char const* Type() override { return "exr"; }
  // Size of the data window and the summed bits of the channel list; 4 when
  // the source holds no file. The index is not consulted.
  int ImageSize(unsigned index, unsigned& width, unsigned& height, unsigned& bitsPerPixel) override;
  // The picture, read through a file object of its own. The index is not
  // consulted.
  EFImage* Image(unsigned index) override;

  EFIOpenEXRSource(const EFIOpenEXRSource&) = delete;
  EFIOpenEXRSource& operator=(const EFIOpenEXRSource&) = delete;

 private:
  Imf::RgbaInputFile* fFile;
};

// An OpenEXR picture whose rows are read from the file on demand. 8-bit rows
// (ScanLine, ScanLine32) hold red, green, blue, alpha with the file's viewing
// gamma ("dravoGamma", 2.2 when absent) applied to colour; float rows hold
// alpha, red, green, blue, linear and unclamped. Both share one row buffer.
class EFIOpenEXR : public EFImage {
 public:
  // Takes ownership of file, whose data window must be usable (the source
  // checks it).
  explicit EFIOpenEXR(Imf::RgbaInputFile* file);
  ~EFIOpenEXR() override;

  void* RawData() override { return nullptr; }
  using EFImage::BlitTo;
  void BlitTo(EFImage* destination, EFIRect& rect) override;
  // Null past the last row. A row the library fails to read comes back as
  // black, transparent pixels. In a render that left tiles unwritten (a
  // crop window), a row keeps the pixels of its tiles that are there, and
  // only the others are black and transparent.
  char* ScanLine(unsigned row) override;
  // Null past the last row or when the library fails to read the row (but
  // for the rows of a render that left tiles unwritten, as ScanLine).
  float* ScanLineFloat(unsigned row) override;

  // The row buffer (width x 16 bytes), made on first use.
  unsigned char* LineBuffer();

  // The exponent applied to colour in 8-bit rows: 1 / gamma.
  float Power() const { return fPower; }

 private:
  // Reads picture row `row` as half red, green, blue, alpha into pixels
  // (width entries, cleared first); false when the library fails, unless
  // the file is a render that left tiles unwritten, whose row is read tile
  // by tile.
  bool ReadRow(unsigned row, void* pixels);
  // The row from the tiles of it that are there, the others left clear;
  // false when the file is no render that left tiles unwritten.
  bool ReadTiles(unsigned row, Imf::Rgba* line);
  // Opens the file afresh after a failed read, when it still opens as the
  // same picture; otherwise the file read so far is kept.
  void Reopen();

  Imf::RgbaInputFile* fFile;
  unsigned char* fLineBuffer;
  float fPower;
  int fMinX;
  int fMinY;
  // Made when a row first fails.
  std::unique_ptr<EFIExrTileRows> fTiles;
  std::vector<Imf::Rgba> fTilePixels;
  // Rows the library reads at once (a row of tiles of a tiled file, a
  // block of lines of a scan-line file), and the last such block the
  // library failed to read a row of (-1: none).
  unsigned fBlockRows;
  int64_t fFailedBlock;
  // A failed read leaves the library's file out of step with where it
  // believes it is: the block it believes comes next is read from where the
  // failure stopped and fails too, however sound. The file is opened afresh
  // once for each block that fails, a bounded number of times (a file cut
  // short fails every block past the cut, and each opening reads its whole
  // offset table).
  unsigned fReopens;
};

// Refuses every frame; no file is created.
class EFIOpenEXRDestination : public EFImageDestination {
 public:
  int AppendFrame(EFImage const& image) override;
};
