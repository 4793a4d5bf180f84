#include "EFITiledWriter.h"

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfPreviewImage.h>
#include <OpenEXR/ImfRgba.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTileDescription.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <OpenEXR/ImfTiledRgbaFile.h>

#include <OpenEXR/Iex.h>
#include <OpenEXR/ImfIO.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "EFIExrFits.h"
#include "EFIPixelPermute.h"
#include "EFISaveReplacing.h"
#include "EFITileFrame.h"
#include "HostFork.h"

// Every reader checks a file's headers first: the tiles written here must
// pass that check whatever the picture's size.
static_assert(kEFIMaxTilePixels <= kEFIMaxExrSpareTilePixels, "tiles the writer makes pass the header check");

namespace {

constexpr int64_t kMaxInt = std::numeric_limits<int>::max();

// Largest picture MakePreview reads whole into memory (8 bytes a pixel) and
// largest preview side it makes.
constexpr int64_t kMaxPreviewSourcePixels = int64_t(1) << 28;
constexpr int64_t kMaxPreviewSide = int64_t(1) << 15;

// Value of logical channel c (0 alpha, 1 red, 2 green, 3 blue) when the
// image has no such channel: colour black, alpha opaque.
float AbsentValue(unsigned c) { return c == 0 ? 1.0f : 0.0f; }

// A colour value in 0..255 for the preview; NaN reads as 0.
unsigned char PreviewColour(float v, float power) {
  const float p = std::pow(v > 0.0f ? v : 0.0f, power) * 255.0f + 0.5f;
  if (!(p > 0.0f)) return 0;
  if (p >= 255.0f) return 255;
  return static_cast<unsigned char>(p);
}

unsigned char PreviewAlpha(float a) {
  float t = a * 255.0f;
  if (!(t > 0.0f)) t = 0.0f;
  if (t > 255.0f) t = 255.0f;
  t += 0.5f;
  return t >= 255.0f ? 255 : static_cast<unsigned char>(t);
}

bool SameFile(char const* a, char const* b) {
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

bool EFIChannelLayoutOf(int32_t kind, EFIChannelLayout& layout) {
  switch (kind) {
    case EFIChannel::kFloat:
      layout = {1, {"", nullptr, nullptr}, {0, 0, 0}, 4, false};
      return true;
    case EFIChannel::kColor:
      // Red, green, blue in the element's order, for writing and reading
      // alike, so a layer reads back as it was written.
      layout = {3, {".R", ".G", ".B"}, {0, 4, 8}, 12, false};
      return true;
    case EFIChannel::kUInt:
      layout = {1, {"", nullptr, nullptr}, {0, 0, 0}, 4, true};
      return true;
    case EFIChannel::kVector2:
      layout = {2, {".X", ".Y", nullptr}, {0, 4, 0}, 8, false};
      return true;
    default:
      return false;
  }
}

// ---- Abstract writer ----

EFITiledWriter::EFITiledWriter(char const* /*name*/, unsigned /*width*/, unsigned /*height*/, unsigned tileWidth,
                               unsigned tileHeight)
    : fTileWidth(tileWidth), fTileHeight(tileHeight), fTilesAcross(0), fTilesDown(0) {}

EFITiledWriter::~EFITiledWriter() {}

EFITiledWriter* EFITiledWriter::CreateWriter(char const* format, char const* fileName, unsigned width,
                                             unsigned height, unsigned tileWidth, unsigned tileHeight, bool compress,
                                             float gamma, std::vector<EFIChannel>* channels, unsigned left,
                                             unsigned top, unsigned right, unsigned bottom, std::string* why) {
  if (format == nullptr || std::strcmp(format, "exr") != 0) return nullptr;
  EFITiledEXRWriter* writer = nullptr;
  try {
    writer = new EFITiledEXRWriter(fileName, width, height, tileWidth, tileHeight, compress, gamma, channels, left,
                                   top, right, bottom);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // A writer without a file would drop every tile unseen; the caller learns
  // of the failure here instead.
  if (!writer->IsOpen()) {
    if (why != nullptr) *why = writer->Failure();
    delete writer;
    return nullptr;
  }
  return writer;
}

bool EFITiledWriter::MakePreview(char const* source, char const* destination, float previewWidth) {
  if (!(previewWidth >= 1.0f) || previewWidth > float(kMaxPreviewSide)) return false;
  return EFITiledEXRWriter::MakePreview(source, destination, static_cast<int>(previewWidth));
}

// ---- OpenEXR writer ----

// Plain POSIX writes behind a buffer of its own: the library hands over a
// header field, a tile's coordinates and each offset of the table as writes
// of 1 to 8 bytes, a system call each without it (thousands a frame, the
// offset table's on the one thread that ends the frame). A write that fails
// (a full disk, a device that takes nothing) is seen when the buffer goes
// out, at the latest when the file is closed, and its reason is kept, also
// when the library meets it while closing the file, where it would
// otherwise go unreported.
//
// The bytes go to a file of their own beside the target, which is renamed
// over it only once closed whole, as every other picture is saved: a render
// that fills the disk or is killed part-way leaves the picture that was
// there before (the last frame that rendered) instead of half a file, and
// a reader that has the old file open goes on reading it. A link is
// followed to the file it names, and a replaced file keeps its
// permissions. A device is written straight into.
class EFITiledEXRWriter::FileStream : public Imf::OStream {
 public:
  explicit FileStream(char const* name) : Imf::OStream(name), fName(name), fTarget(HostFork_LinkedFile(name)) {
    struct stat target;
    const bool exists = stat(fTarget.c_str(), &target) == 0;
    if (fTarget.empty()) {
      // No name is no file, not one beside the working folder.
      Fail("cannot create", ENOENT);
    } else if (exists && S_ISDIR(target.st_mode)) {
      Fail("cannot create", EISDIR);
    } else if (exists && !S_ISREG(target.st_mode)) {
      fFd = open(fTarget.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fFd < 0) Fail("cannot create", errno);
    } else {
      fFd = EFICreateBeside(fTarget.c_str(), &fPart);
      if (fFd < 0) {
        Fail("cannot create", errno);
        fPart.clear();
      } else if (exists) {
        fchmod(fFd, target.st_mode & 0777);
      }
    }
  }
  // A stream let go without Close(true) is no whole file.
  ~FileStream() override { Close(false); }
  bool IsOpen() const { return fFd >= 0; }
  const std::string& Failure() const { return fFailure; }
  const std::string& Name() const { return fName; }

  void write(const char c[], int n) override {
    if (!fFailure.empty()) throw Iex::IoExc(fFailure);
    if (n <= 0) return;
    if (fUsed + size_t(n) > sizeof fBuffer) {
      Drain();
      // What does not fit a buffer goes out as it is (tile data).
      if (size_t(n) > sizeof fBuffer) {
        WriteOut(c, size_t(n));
        fPosition += uint64_t(n);
        return;
      }
    }
    std::memcpy(fBuffer + fUsed, c, size_t(n));
    fUsed += size_t(n);
    fPosition += uint64_t(n);
  }
  uint64_t tellp() override { return fPosition; }
  // Writes what is held now; throws as a write does when it fails.
  void Flush() { Drain(); }
  void seekp(uint64_t position) override {
    if (position == fPosition) return;
    Drain();
    if (lseek(fFd, off_t(position), SEEK_SET) < 0) {
      Fail("cannot write", errno);
      throw Iex::IoExc(fFailure);
    }
    fPosition = position;
    fWritten = position;
  }
  // Writes what is held, closes the file and, when whole says the file is
  // complete, puts it in the target's place; false when any write (or the
  // close) failed. Unless the file took the target's place, the target is
  // left as it was.
  bool Close(bool whole) {
    if (fFd >= 0 && fFailure.empty() && whole) {
      try {
        Drain();
      } catch (const Iex::IoExc&) {
        // kept in fFailure
      }
    }
    // The disk may take the bytes only as they are synced (a file system
    // that allocates late, a network disk): the file must be whole there
    // before it replaces the old one.
    if (fFd >= 0 && !fPart.empty() && fFailure.empty() && whole) {
      struct stat st;
      if (fsync(fFd) != 0 || fstat(fFd, &st) != 0)
        Fail("cannot write", errno);
      else if (uint64_t(st.st_size) < fEnd)
        Fail("cannot write", ENOSPC);
    }
    if (fFd >= 0 && close(fFd) != 0) Fail("cannot write", errno);
    fFd = -1;
    if (!fPart.empty()) {
      if (whole && fFailure.empty() && std::rename(fPart.c_str(), fTarget.c_str()) != 0)
        Fail("cannot write", errno);
      if (!whole || !fFailure.empty()) unlink(fPart.c_str());
      fPart.clear();
    }
    return fFailure.empty();
  }

 private:
  void Fail(char const* what, int error) {
    if (fFailure.empty()) fFailure = std::string(what) + " " + fName + ": " + std::strerror(error);
  }
  // The held bytes to the file at the position they were written for.
  void Drain() {
    const size_t used = fUsed;
    fUsed = 0;
    if (used > 0) WriteOut(fBuffer, used);
  }
  void WriteOut(const char* c, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fFd, c, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        Fail("cannot write", w < 0 ? errno : ENOSPC);
        throw Iex::IoExc(fFailure);
      }
      c += w;
      n -= size_t(w);
      fWritten += uint64_t(w);
    }
    if (fWritten > fEnd) fEnd = fWritten;
  }

  std::string fName;
  std::string fTarget;  // the file replaced: the name, or the file its link names
  std::string fPart;    // the file written beside the target until it is whole; empty for a device
  std::string fFailure;
  int fFd = -1;
  uint64_t fWritten = 0;   // the file's offset after the last write out
  uint64_t fEnd = 0;       // bytes the file must hold
  uint64_t fPosition = 0;  // where the next byte goes, held bytes counted
  size_t fUsed = 0;        // bytes held in fBuffer, to go out before fPosition
  char fBuffer[64 * 1024];
};

EFITiledEXRWriter::EFITiledEXRWriter(char const* fileName, unsigned width, unsigned height, unsigned tileWidth,
                                     unsigned tileHeight, bool compress, float gamma,
                                     std::vector<EFIChannel>* channels, unsigned left, unsigned top,
                                     unsigned right, unsigned bottom)
    : EFITiledWriter(fileName, width, height, tileWidth, tileHeight),
      fStream(nullptr),
      fFile(nullptr),
      fTileBuffer(nullptr) {
  if (channels != nullptr) fChannels = *channels;
  try {
    if (fileName == nullptr) throw std::invalid_argument("no file name");
    // The library keeps sizes in int; tiles also size the tile buffer.
    if (width < 1 || height < 1 || width > kMaxInt || height > kMaxInt) throw std::invalid_argument("size");
    if (tileWidth < 1 || tileHeight < 1 || uint64_t(tileWidth) * tileHeight > kEFIMaxTilePixels)
      throw std::invalid_argument("tile size");
    fTileBuffer = new unsigned char[size_t(tileWidth) * tileHeight * 8]();

    Imf::Header header(static_cast<int>(width), static_cast<int>(height));
    header.lineOrder() = Imf::RANDOM_Y;
    header.compression() = compress ? Imf::ZIP_COMPRESSION : Imf::NO_COMPRESSION;
    static char const* const kColour[] = {"R", "G", "B", "A"};
    for (char const* name : kColour) header.channels().insert(name, Imf::Channel(Imf::HALF, 1, 1, false));
    for (const EFIChannel& channel : fChannels) {
      EFIChannelLayout layout;
      if (!EFIChannelLayoutOf(channel.kind, layout)) continue;
      for (unsigned k = 0; k < layout.components; ++k)
        header.channels().insert(channel.name + layout.suffix[k],
                                 Imf::Channel(layout.isUInt ? Imf::UINT : Imf::FLOAT, 1, 1, false));
    }
    if (right > left && bottom > top) {
      if (right > kMaxInt || bottom > kMaxInt) throw std::invalid_argument("crop window");
      header.displayWindow() = Imath::Box2i(Imath::V2i(int(left), int(top)), Imath::V2i(int(right), int(bottom)));
    }
    header.insert("dravoGamma", Imf::FloatAttribute(gamma));
    header.setTileDescription(Imf::TileDescription(tileWidth, tileHeight, Imf::ONE_LEVEL, Imf::ROUND_DOWN));

    fStream = new FileStream(fileName);
    if (!fStream->IsOpen()) throw std::runtime_error(fStream->Failure());
    fFile = new Imf::TiledOutputFile(*fStream, header, Imf::globalThreadCount());
    // A file that takes not even its header fails its creation, not the
    // first tile or the end of the render.
    fStream->Flush();
    fTilesAcross = fFile->numXTiles(0);
    fTilesDown = fFile->numYTiles(0);
  } catch (const std::exception& error) {
    Fail(fileName, error.what());
  } catch (...) {
    Fail(fileName, "the file cannot be made");
  }
}

void EFITiledEXRWriter::Fail(char const* fileName, char const* reason) {
  // The stream's own failure names the file and the system's reason.
  if (fStream != nullptr && !fStream->Failure().empty())
    fFailure = fStream->Failure();
  else
    fFailure = std::string("cannot create ") + (fileName != nullptr ? fileName : "(no name)") + ": " + reason;
  Close();
}

void EFITiledEXRWriter::Close() {
  // The library writes the tile offsets as the file object goes.
  delete fFile;
  fFile = nullptr;
  // A file that misses a tile, or was never begun, does not replace the
  // picture of before.
  if (fStream != nullptr) {
    fStream->Close(fFailure.empty());
    if (fFailure.empty()) fFailure = fStream->Failure();
  }
  delete fStream;
  fStream = nullptr;
  delete[] fTileBuffer;
  fTileBuffer = nullptr;
}

bool EFITiledEXRWriter::Finish() {
  Close();
  return fFailure.empty();
}

EFITiledEXRWriter::~EFITiledEXRWriter() { Close(); }

void EFITiledEXRWriter::WriteTile(unsigned tileX, unsigned tileY, EFImage& tile, std::vector<void*>* buffers) {
  if (tile.Width() != fTileWidth || tile.Height() != fTileHeight || fTileBuffer == nullptr) return;

  // Fill the tile buffer: red, green, blue, alpha as halves, linear.
  Imath::half* out = reinterpret_cast<Imath::half*>(fTileBuffer);
  const EFImage::eChannelOrder order = tile.Order();
  unsigned position[4];
  for (unsigned c = 0; c < 4; ++c) position[c] = EFIChannelPosition(order, c);
  const bool isFloat = tile.BPP() > 32 && tile.ScanLine(0) != nullptr;
  // Floats per stored pixel (3 for a 96-bit image, 4 for 128 bits); a
  // channel the order places outside the pixel counts as absent.
  const unsigned floats = tile.BPP() / 32;
  for (unsigned r = 0; r < fTileHeight; ++r) {
    Imath::half* row = out + size_t(r) * fTileWidth * 4;
    if (isFloat) {
      const char* src = tile.ScanLine(r);
      for (unsigned x = 0; x < fTileWidth; ++x) {
        for (unsigned c = 0; c < 4; ++c) {
          float v = AbsentValue(c);
          if (src != nullptr && position[c] < floats)
            std::memcpy(&v, src + (size_t(x) * floats + position[c]) * sizeof(float), sizeof(float));
          row[size_t(x) * 4 + kEFITileBufferPosition[c]] = Imath::half(v);
        }
      }
    } else {
      const unsigned char* src = reinterpret_cast<const unsigned char*>(tile.ScanLine32(r));
      for (unsigned x = 0; x < fTileWidth; ++x) {
        for (unsigned c = 0; c < 4; ++c) {
          float v = AbsentValue(c);
          if (src != nullptr && position[c] < 4) v = src[size_t(x) * 4 + position[c]] / 255.0f;
          row[size_t(x) * 4 + kEFITileBufferPosition[c]] = Imath::half(v);
        }
      }
    }
  }

  if (fFile == nullptr || !fFailure.empty()) return;
  if (int64_t(tileX) >= fTilesAcross || int64_t(tileY) >= fTilesDown) return;
  try {
    Imf::FrameBuffer frame;
    EFIInsertTileRGBA(frame, fTileBuffer, fTileWidth);
    if (buffers != nullptr && !buffers->empty() && buffers->size() == fChannels.size())
      EFIInsertTileChannels(frame, fChannels, *buffers, fChannels.size(), fTileWidth);
    fFile->setFrameBuffer(frame);
    fFile->writeTile(int(tileX), int(tileY), 0);
  } catch (const std::exception& error) {
    TileFailed(tileX, tileY, error.what());
  } catch (...) {
    TileFailed(tileX, tileY, "unknown error");
  }
}

void EFITiledEXRWriter::TileFailed(unsigned tileX, unsigned tileY, char const* reason) {
  // A failed write of the file names the file and the system's reason; any
  // other refusal of the library is kept too: a tile that is not in the file
  // leaves a hole in the picture, which must not pass for a finished render.
  if (fStream != nullptr && !fStream->Failure().empty())
    fFailure = fStream->Failure();
  else
    fFailure = "cannot write tile (" + std::to_string(tileX) + ", " + std::to_string(tileY) + ") of " +
               (fStream != nullptr ? fStream->Name() : std::string("the tile file")) + ": " + reason;
}

bool EFITiledEXRWriter::MakePreview(char const* source, char const* destination, int previewWidth) {
  if (source == nullptr || destination == nullptr || previewWidth < 1 || previewWidth > kMaxPreviewSide)
    return false;
  // Creating the destination over the source would truncate the pixels it
  // is about to copy.
  if (SameFile(source, destination)) return false;
  // The whole picture is read into memory: a header that claims far more
  // picture than its file holds must not size that block.
  if (!EFIExrFitsFile(source, false)) return false;
  try {
    Imf::InputFile in(source, Imf::globalThreadCount());
    float power = 1.0f;
    if (const Imf::FloatAttribute* gamma = in.header().findTypedAttribute<Imf::FloatAttribute>("dravoGamma"))
      power = 1.0f / gamma->value();

    Imf::TiledRgbaInputFile tiled(source, Imf::globalThreadCount());
    const Imath::Box2i dw = tiled.dataWindow();
    const int64_t w = int64_t(dw.max.x) - dw.min.x + 1;
    const int64_t h = int64_t(dw.max.y) - dw.min.y + 1;
    if (w < 1 || h < 1 || w * h > kMaxPreviewSourcePixels) return false;
    const float aspect = tiled.pixelAspectRatio();

    std::vector<Imf::Rgba> pixels(size_t(w * h), Imf::Rgba(0.0f, 0.0f, 0.0f, 0.0f));
    // The library addresses pixel (x, y) at base + x + y * w; the base is
    // computed on addresses so that it may lie before the array.
    const uintptr_t base = reinterpret_cast<uintptr_t>(pixels.data()) -
                           uintptr_t(intptr_t(dw.min.x) + intptr_t(dw.min.y) * intptr_t(w)) * sizeof(Imf::Rgba);
    tiled.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(base), 1, size_t(w));
    for (int ty = 0; ty < tiled.numYTiles(0); ++ty) {
      for (int tx = 0; tx < tiled.numXTiles(0); ++tx) {
        try {
          tiled.readTile(tx, ty, 0);
        } catch (...) {
          // An unreadable tile stays black and transparent.
        }
      }
    }

    const float heightF = float(previewWidth) * float(h) / (aspect * float(w)) + 0.5f;
    if (!(heightF < float(kMaxPreviewSide))) return false;
    const int previewHeight = heightF >= 1.0f ? int(heightF) : 1;

    std::vector<Imf::PreviewRgba> preview(size_t(previewWidth) * previewHeight, Imf::PreviewRgba(0, 0, 0, 255));
    // A preview one pixel across (or down) samples the first column (row).
    const float columnStep = previewWidth > 1 ? float(w - 1) / float(previewWidth - 1) : 0.0f;
    const float rowStep = previewHeight > 1 ? float(h - 1) / float(previewHeight - 1) : 0.0f;
    for (int y = 0; y < previewHeight; ++y) {
      int64_t sy = int64_t(float(y) * rowStep + 0.5f);
      if (sy > h - 1) sy = h - 1;
      for (int x = 0; x < previewWidth; ++x) {
        int64_t sx = int64_t(float(x) * columnStep + 0.5f);
        if (sx > w - 1) sx = w - 1;
        const Imf::Rgba& px = pixels[size_t(sy * w + sx)];
        Imf::PreviewRgba& p = preview[size_t(y) * previewWidth + x];
        p.r = PreviewColour(px.r, power);
        p.g = PreviewColour(px.g, power);
        p.b = PreviewColour(px.b, power);
        p.a = PreviewAlpha(px.a);
      }
    }

    Imf::Header header = in.header();
    header.setPreviewImage(Imf::PreviewImage(unsigned(previewWidth), unsigned(previewHeight), preview.data()));
    // The end of the copy (its last chunks and the chunk offsets) goes out
    // as the file is closed, where the library looks at no failure: the
    // stream is ours, so that a disk that fills up just then is seen. It
    // replaces the destination only once whole, as a tile file does: a copy
    // that fails leaves what the destination held before.
    // (Its buffer is too large for the stack of every thread.)
    std::unique_ptr<FileStream> os(new FileStream(destination));
    if (!os->IsOpen()) return false;
    if (header.hasTileDescription()) {
      Imf::TiledOutputFile out(*os, header, Imf::globalThreadCount());
      out.copyPixels(in);
    } else {
      Imf::OutputFile out(*os, header, Imf::globalThreadCount());
      out.copyPixels(in);
    }
    return os->Close(true);
  } catch (...) {
    return false;
  }
}
