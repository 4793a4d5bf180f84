#include "EFIOpenEXR.h"

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfRgba.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfTestFile.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfVersion.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "EFIExrTileRows.h"
#include "EFIPixelPermute.h"

namespace {

// 1 / 2.2 as a 32-bit float: the power for files that carry no gamma.
constexpr float kDefaultPower = 0.45454544f;

// Largest picture side accepted from a file. Rows are read one at a time, so
// only the width sizes memory, but both are kept within what the 32-bit
// fields and the library's int coordinates hold.
constexpr int64_t kMaxSide = int64_t(1) << 24;

// Times an image opens its file afresh after failed reads.
constexpr unsigned kMaxReopens = 64;

// Lines in one block of a scan-line file, as the format fixes them for
// each compression.
unsigned LinesPerBlock(Imf::Compression compression) {
  switch (compression) {
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION:
      return 16;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION:
      return 32;
    case Imf::DWAB_COMPRESSION:
      return 256;
    default:
      return 1;
  }
}

// Width, height and summed channel bits of the file's picture, or false when
// its data window is empty or absurd, or the bits do not fit 32 bits.
bool Describe(const Imf::Header& header, uint32_t& width, uint32_t& height, uint32_t& bits, uint32_t& channels) {
  const Imath::Box2i& dw = header.dataWindow();
  const int64_t w = int64_t(dw.max.x) - dw.min.x + 1;
  const int64_t h = int64_t(dw.max.y) - dw.min.y + 1;
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return false;
  uint64_t sum = 0;
  uint64_t count = 0;
  for (Imf::ChannelList::ConstIterator it = header.channels().begin(); it != header.channels().end(); ++it) {
    sum += it.channel().type == Imf::HALF ? 16 : 32;
    ++count;
  }
  if (sum > std::numeric_limits<uint32_t>::max()) return false;
  width = uint32_t(w);
  height = uint32_t(h);
  bits = uint32_t(sum);
  channels = uint32_t(count);
  return true;
}

}  // namespace

namespace {

// Opens path, or null when the library refuses it or its picture cannot be
// described.
Imf::RgbaInputFile* OpenChecked(const char* path) {
  if (!EFIExrFitsFile(path, false)) return nullptr;
  Imf::RgbaInputFile* file = nullptr;
  try {
    file = new Imf::RgbaInputFile(path, Imf::globalThreadCount());
    uint32_t w, h, b, c;
    if (Describe(file->header(), w, h, b, c)) return file;
  } catch (...) {
  }
  delete file;
  return nullptr;
}

// q clamped to 0..255 (NaN as 0) and truncated.
unsigned char HalfToByte(Imath::half q) {
  const float v = float(q);
  if (!(v > 0.0f)) return 0;
  if (v > 255.0f) return 255;
  return static_cast<unsigned char>(v);
}

}  // namespace

// ---- Format ----

EFImageSource* EFIOpenEXRFormat::SourceFromFile(char const* path) {
  if (path == nullptr) return nullptr;
  FILE* probe = std::fopen(path, "rb");
  if (probe == nullptr) return nullptr;
  char magic[4] = {};
  const size_t n = std::fread(magic, 1, 4, probe);
  std::fclose(probe);
  if (n != 4 || !Imf::isImfMagic(magic)) return nullptr;
  // A damaged file that starts like an OpenEXR file is refused like any
  // other unreadable file.
  Imf::RgbaInputFile* file = OpenChecked(path);
  if (file == nullptr) return nullptr;
  EFIOpenEXRSource* source = new (std::nothrow) EFIOpenEXRSource(file);
  if (source == nullptr) delete file;
  return source;
}

EFImageDestination* EFIOpenEXRFormat::DestinationFromFile(char const* /*path*/) {
  return new (std::nothrow) EFIOpenEXRDestination();
}

int EFIOpenEXRDestination::AppendFrame(EFImage const& /*image*/) { return -1; }

// ---- Source ----

EFIOpenEXRSource::EFIOpenEXRSource(Imf::RgbaInputFile* file) : fFile(file) {}

EFIOpenEXRSource::~EFIOpenEXRSource() { delete fFile; }

unsigned EFIOpenEXRSource::Count() { return fFile != nullptr ? 1 : 0; }

int EFIOpenEXRSource::ImageSize(unsigned /*index*/, unsigned& width, unsigned& height, unsigned& bitsPerPixel) {
  if (fFile == nullptr) return 4;
  uint32_t w, h, b, c;
  if (!Describe(fFile->header(), w, h, b, c)) return 4;
  width = w;
  height = h;
  bitsPerPixel = b;
  return 0;
}

EFImage* EFIOpenEXRSource::Image(unsigned /*index*/) {
  if (fFile == nullptr) return nullptr;
  Imf::RgbaInputFile* file = OpenChecked(fFile->fileName());
  if (file == nullptr) return nullptr;
  EFIOpenEXR* image = new (std::nothrow) EFIOpenEXR(file);
  if (image == nullptr) delete file;
  return image;
}

// ---- Image ----

EFIOpenEXR::EFIOpenEXR(Imf::RgbaInputFile* file)
    : fFile(file),
      fLineBuffer(nullptr),
      fPower(kDefaultPower),
      fMinX(0),
      fMinY(0),
      fBlockRows(1),
      fFailedBlock(-1),
      fReopens(0) {
  const Imf::Header& header = fFile->header();
  fBlockRows = header.hasTileDescription() ? header.tileDescription().ySize : LinesPerBlock(header.compression());
  if (fBlockRows < 1) fBlockRows = 1;
  uint32_t w = 0, h = 0, bits = 0, channels = 0;
  if (Describe(header, w, h, bits, channels)) {
    fWidth = w;
    fHeight = h;
    fBPP = bits;
    fChannels = channels;
    const uint64_t rowBytes = uint64_t(bits / 4) * channels * w;
    fRowBytes = rowBytes > std::numeric_limits<uint32_t>::max() ? 0 : uint32_t(rowBytes);
    fMinX = header.dataWindow().min.x;
    fMinY = header.dataWindow().min.y;
  }
  fOrder = eOrderRGBA;
  fDpiX = 72;
  fDpiY = 72;
  fUpsideDown = false;
  fPixelType = 4;
  const Imf::FloatAttribute* gamma = header.findTypedAttribute<Imf::FloatAttribute>("dravoGamma");
  if (gamma != nullptr) fPower = 1.0f / gamma->value();
}

EFIOpenEXR::~EFIOpenEXR() {
  delete fFile;
  delete[] fLineBuffer;
}

unsigned char* EFIOpenEXR::LineBuffer() {
  if (fLineBuffer == nullptr) fLineBuffer = new (std::nothrow) unsigned char[size_t(fWidth) * 16 + 1];
  return fLineBuffer;
}

bool EFIOpenEXR::ReadRow(unsigned row, void* pixels) {
  Imf::Rgba* line = static_cast<Imf::Rgba*>(pixels);
  for (unsigned i = 0; i < fWidth; ++i) line[i] = Imf::Rgba(0.0f, 0.0f, 0.0f, 0.0f);
  // The library reads a row of a tiled file only when every tile across it
  // reads, and goes through that row of tiles again for each of its rows:
  // a row of tiles that failed once fails the same way for the rest of its
  // rows, which go to the tiles straight away. (A header may claim tiles
  // hundreds of thousands of rows high over a file of a few hundred bytes.)
  // So does a block of lines of a scan-line file.
  const int64_t block = int64_t(row / fBlockRows);
  if (block != fFailedBlock) {
    try {
      // The frame buffer's origin sits min.x pixels before the row
      // (computed on addresses, as the library does) and its y stride is 0,
      // so whatever line is read lands in this one row without the pointer
      // ever moving by a row offset taken from the file.
      const uintptr_t origin = reinterpret_cast<uintptr_t>(line) - uintptr_t(intptr_t(fMinX)) * sizeof(Imf::Rgba);
      fFile->setFrameBuffer(reinterpret_cast<Imf::Rgba*>(origin), 1, 0);
      fFile->readPixels(fMinY + int(row));
      return true;
    } catch (const std::bad_alloc&) {
      // Memory may be there for the next row: nothing is remembered.
    } catch (...) {
      fFailedBlock = block;
      Reopen();
    }
  }
  // The library reads no row of a tiled file unless every tile across it is
  // there; a render through a crop window skips the tiles outside it.
  return ReadTiles(row, line);
}

void EFIOpenEXR::Reopen() {
  if (fReopens >= kMaxReopens) return;
  ++fReopens;
  Imf::RgbaInputFile* file = nullptr;
  try {
    file = OpenChecked(fFile->fileName());
    // The file may have been written again since: its picture must be the
    // one this image describes.
    if (file != nullptr && file->dataWindow() == fFile->dataWindow() &&
        file->header().hasTileDescription() == fFile->header().hasTileDescription() &&
        (!fFile->header().hasTileDescription() ||
         file->header().tileDescription() == fFile->header().tileDescription())) {
      delete fFile;
      fFile = file;
      return;
    }
  } catch (...) {
  }
  delete file;
}

bool EFIOpenEXR::ReadTiles(unsigned row, Imf::Rgba* line) {
  try {
    if (fTiles == nullptr) {
      fTilePixels.assign(fWidth, Imf::Rgba(0.0f, 0.0f, 0.0f, 0.0f));
      fTiles.reset(new EFIExrTileRows(fFile->header(), fFile->fileName(), fMinX, fMinY, fWidth,
                                      EFIExrTileRows::RgbaChannels(fFile->header(), fTilePixels.data())));
    }
    if (!fTiles->Partial()) return false;
    std::vector<unsigned char> present;
    if (fTiles->Read(row, present))
      for (unsigned i = 0; i < fWidth; ++i)
        if (present[i]) line[i] = fTilePixels[i];
    return true;
  } catch (...) {
    return false;
  }
}

char* EFIOpenEXR::ScanLine(unsigned row) {
  if (row >= fHeight) return nullptr;
  unsigned char* out = LineBuffer();
  if (out == nullptr) return nullptr;
  std::vector<Imf::Rgba> pixels;
  try {
    pixels.resize(fWidth);
  } catch (...) {
    return nullptr;
  }
  // A failed read leaves the cleared pixels: the row converts as black and
  // transparent.
  ReadRow(row, pixels.data());
  for (unsigned i = 0; i < fWidth; ++i) {
    const Imf::Rgba& px = pixels[i];
    const Imath::half colour[3] = {px.r, px.g, px.b};
    for (int k = 0; k < 3; ++k) {
      const Imath::half p(std::pow(float(colour[k]), fPower));
      out[4 * i + k] = HalfToByte(Imath::half(float(p) * 255.0f));
    }
    out[4 * i + 3] = HalfToByte(Imath::half(float(px.a) * 255.0f));
  }
  return reinterpret_cast<char*>(out);
}

float* EFIOpenEXR::ScanLineFloat(unsigned row) {
  if (row >= fHeight) return nullptr;
  unsigned char* buffer = LineBuffer();
  if (buffer == nullptr) return nullptr;
  std::vector<Imf::Rgba> pixels;
  try {
    pixels.resize(fWidth);
  } catch (...) {
    return nullptr;
  }
  if (!ReadRow(row, pixels.data())) return nullptr;
  float* out = reinterpret_cast<float*>(buffer);
  for (unsigned i = 0; i < fWidth; ++i) {
    out[4 * i] = pixels[i].a;
    out[4 * i + 1] = pixels[i].r;
    out[4 * i + 2] = pixels[i].g;
    out[4 * i + 3] = pixels[i].b;
  }
  return out;
}

void EFIOpenEXR::BlitTo(EFImage* destination, EFIRect& rect) {
  if (destination == nullptr) return;
  if (rect.right > Width() || rect.right > destination->Width()) return;
  if (rect.bottom > Height() || rect.bottom > destination->Height()) return;
  if (rect.top >= rect.bottom || rect.left >= rect.right) return;
  if (destination->RawData() == nullptr) return;

  const unsigned count = rect.right - rect.left;
  if (destination->BPP() == 32) {
    for (unsigned r = rect.top; r < rect.bottom; ++r) {
      char* src = ScanLine(r);
      char* dst = destination->ScanLine(r);
      if (src == nullptr || dst == nullptr) continue;
      const size_t offset = size_t(rect.left) * 4;
      if (destination->Order() == Order())
        std::memcpy(dst + offset, src + offset, size_t(count) * 4);
      else
        EFImage::PermuteBlit(dst + offset, src + offset, destination->Order(), Order(), count);
    }
  } else if (destination->BPP() == 96 && destination->PixelType() == 4) {
    // Three floats per pixel: colour multiplied by alpha, linear.
    std::vector<Imf::Rgba> pixels;
    try {
      pixels.resize(fWidth);
    } catch (...) {
      return;
    }
    for (unsigned r = rect.top; r < rect.bottom; ++r) {
      char* dst = destination->ScanLine(r);
      if (dst == nullptr) continue;
      // A row the library cannot read ends the copy.
      if (!ReadRow(r, pixels.data())) return;
      for (unsigned x = rect.left; x < rect.right; ++x) {
        const float a = pixels[x].a;
        const float rgb[3] = {pixels[x].r * a, pixels[x].g * a, pixels[x].b * a};
        std::memcpy(dst + size_t(x) * 12, rgb, sizeof(rgb));
      }
    }
  }
}
