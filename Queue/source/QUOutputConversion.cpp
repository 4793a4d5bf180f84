#include "QUOutputConversion.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfThreading.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "EFIExrTileRows.h"
#include "EFIMemoryBitmap.h"
#include "EFIOpenEXR.h"
#include "EFIPsdWriter.h"
#include "EzImage.h"

namespace {

// Pixels above this are refused: a frame this large is not a render.
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

struct Window {
  int minX = 0, minY = 0;
  unsigned width = 0, height = 0;
  // Rows read together: a tiled file decodes a whole row of tiles for any
  // row in it, so when one row fails, every row of its tiles fails alike.
  unsigned blockRows = 1;
};

// The first row after the block that holds row y.
unsigned NextBlock(const Window& w, unsigned y) {
  const uint64_t next = (uint64_t(y) / w.blockRows + 1) * w.blockRows;
  return next < w.height ? unsigned(next) : w.height;
}

bool WindowOf(const Imf::Header& header, Window& w) {
  const Imath::Box2i& box = header.dataWindow();
  w.minX = box.min.x;
  w.minY = box.min.y;
  const int64_t width = int64_t(box.max.x) - box.min.x + 1;
  const int64_t height = int64_t(box.max.y) - box.min.y + 1;
  w.width = width < 1 ? 1 : static_cast<unsigned>(width);
  w.height = height < 1 ? 1 : static_cast<unsigned>(height);
  // A failed row is not tried again for each row of its tiles: with tall
  // tiles that would decode them once per row.
  if (header.hasTileDescription() && header.tileDescription().ySize > 1)
    w.blockRows = header.tileDescription().ySize;
  return width < (int64_t(1) << 24) && height < (int64_t(1) << 24) && uint64_t(w.width) * w.height <= kMaxPixels;
}

unsigned char* Row(EFIMemoryBitmap32& bitmap, unsigned y) {
  return reinterpret_cast<unsigned char*>(bitmap.ScanLine(y));
}

bool HasChannel(Imf::InputFile& file, const std::string& name) {
  return file.header().channels().findChannel(name) != nullptr;
}

// Float rows of some channels of one file row, read into one row buffer per
// channel. A row the library fails to read reports false.
class FloatRows {
 public:
  FloatRows(Imf::InputFile& file, const Window& w, const std::vector<std::string>& names,
            const std::vector<double>& fills)
      : fFile(file), fWindow(w), fNames(names), fFills(fills), fRows(names.size(), std::vector<float>(w.width)),
        fTiles(file.header(), file.fileName(), w.minX, w.minY, w.width, Channels()) {}

  // A row that failed, from the tiles of it that read.
  bool ReadTiles(unsigned y, std::vector<unsigned char>& present) { return fTiles.Read(y, present); }
  EFIExrTileRows* Tiles() { return &fTiles; }

  bool Read(unsigned y) {
    Imf::FrameBuffer buffer;
    for (size_t c = 0; c < fNames.size(); ++c) {
      // A y stride of 0 lands every row in the same buffer.
      char* base = reinterpret_cast<char*>(fRows[c].data()) - ptrdiff_t(fWindow.minX) * ptrdiff_t(sizeof(float));
      buffer.insert(fNames[c], Imf::Slice(Imf::FLOAT, base, sizeof(float), 0, 1, 1, fFills[c]));
    }
    fFile.setFrameBuffer(buffer);
    try {
      fFile.readPixels(fWindow.minY + static_cast<int>(y));
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  const float* operator[](size_t c) const { return fRows[c].data(); }

 private:
  std::vector<EFIExrTileRows::Channel> Channels() {
    std::vector<EFIExrTileRows::Channel> channels;
    for (size_t c = 0; c < fNames.size(); ++c)
      channels.push_back({fNames[c], Imf::FLOAT, reinterpret_cast<char*>(fRows[c].data()), sizeof(float), fFills[c]});
    return channels;
  }

  Imf::InputFile& fFile;
  const Window& fWindow;
  std::vector<std::string> fNames;
  std::vector<double> fFills;
  std::vector<std::vector<float>> fRows;
  EFIExrTileRows fTiles;
};

EFIMemoryBitmap32* NewBitmap(const Window& w) { return EFIMemoryBitmap32::Create(w.width, w.height); }

void ZeroRow(EFIMemoryBitmap32& bitmap, unsigned y) { std::memset(Row(bitmap, y), 0, size_t(bitmap.Width()) * 4); }

// v mapped from `from` (0) to `to` (255); a channel without range gives 0.
unsigned char MinMaxByte(float v, float from, float to) {
  if (from == to || !(std::isfinite(from) && std::isfinite(to))) return 0;
  return QUByteFromFloat((v - from) * 255.0f / (to - from));
}

// Minimum and maximum of the first n channels over the covered pixels (the
// last channel, alpha, above 0) of every row that reads. Rows that fail are
// left out, all but the pixels of their tiles that read.
void CoveredRange(FloatRows& rows, const Window& w, size_t n, float* min, float* max) {
  std::vector<unsigned char> present;
  auto cover = [&](const std::vector<unsigned char>* only) {
    for (unsigned x = 0; x < w.width; ++x) {
      if (only != nullptr && !(*only)[x]) continue;
      if (!(rows[n][x] > 0.0f)) continue;
      for (size_t c = 0; c < n; ++c) {
        const float v = rows[c][x];
        if (v < min[c]) min[c] = v;
        if (v > max[c]) max[c] = v;
      }
    }
  };
  for (unsigned y = 0; y < w.height; ++y) {
    if (!rows.Read(y)) {
      const unsigned next = NextBlock(w, y);
      for (unsigned z = y; z < next; ++z)
        if (rows.ReadTiles(z, present)) cover(&present);
      y = next - 1;
      continue;
    }
    cover(nullptr);
  }
}

// A new bitmap whose rows read() fills and pixel() converts pixel by pixel
// (four bytes: blue, green, red, alpha); a row that fails to read comes out
// as zero bytes, but for the pixels of its tiles that `tiles` still reads.
// The bitmap is the caller's only once it is whole: a file whose reading
// throws (a damaged frame from another queue) frees it.
template <class Read, class Pixel>
EFIMemoryBitmap32* MapRows(const Window& w, Read read, Pixel pixel, EFIExrTileRows* tiles) {
  std::unique_ptr<EFIMemoryBitmap32> bitmap(NewBitmap(w));
  if (bitmap == nullptr) return nullptr;
  std::vector<unsigned char> present;
  for (unsigned y = 0; y < w.height; ++y) {
    if (!read(y)) {
      const unsigned next = NextBlock(w, y);
      for (unsigned z = y; z < next; ++z) {
        if (tiles == nullptr || !tiles->Read(z, present)) {
          ZeroRow(*bitmap, z);
          continue;
        }
        unsigned char* out = Row(*bitmap, z);
        for (unsigned x = 0; x < w.width; ++x) {
          if (present[x])
            pixel(out + 4 * x, x);
          else
            std::memset(out + 4 * x, 0, 4);
        }
      }
      y = next - 1;
      continue;
    }
    unsigned char* out = Row(*bitmap, y);
    for (unsigned x = 0; x < w.width; ++x) pixel(out + 4 * x, x);
  }
  return bitmap.release();
}

std::string PassFileName(const std::string& destination, const char* passName) {
  const size_t slash = destination.find_last_of('/');
  const size_t dot = destination.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return destination.substr(0, dot) + " " + passName + destination.substr(dot);
}

}  // namespace

unsigned char QUByteFromFloat(float value) {
  if (!(value > 0.0f)) return 0;
  const float rounded = std::floor(value + 0.5f);
  return rounded >= 255.0f ? 255 : static_cast<unsigned char>(rounded);
}

EFIMemoryBitmap32* ReadRGBA(const char* path) {
  std::unique_ptr<Imf::RgbaInputFile> file(new Imf::RgbaInputFile(path, Imf::globalThreadCount()));
  Window w;
  if (!WindowOf(file->header(), w)) return nullptr;
  float power = 1.0f;
  if (const Imf::FloatAttribute* gamma = file->header().findTypedAttribute<Imf::FloatAttribute>("dravoGamma"))
    if (gamma->value() > 0.0f) power = 1.0f / gamma->value();
  std::vector<Imf::Rgba> row(w.width);
  const std::vector<EFIExrTileRows::Channel> channels = EFIExrTileRows::RgbaChannels(file->header(), row.data());
  EFIExrTileRows tiles(file->header(), path, w.minX, w.minY, w.width, channels);
  auto read = [&](unsigned y) {
    file->setFrameBuffer(row.data() - w.minX, 1, 0);
    try {
      file->readPixels(w.minY + static_cast<int>(y));
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  return MapRows(w, read, [&](unsigned char* out, unsigned x) {
    const float colour[3] = {row[x].b, row[x].g, row[x].r};
    for (int c = 0; c < 3; ++c) out[c] = colour[c] > 0.0f ? QUByteFromFloat(std::pow(colour[c], power) * 255.0f) : 0;
    out[3] = QUByteFromFloat(float(row[x].a) * 255.0f);
  }, channels.empty() ? nullptr : &tiles);
}

EFIMemoryBitmap32* ReadRGB(Imf::InputFile& file, const char* pass, bool normalise) {
  const std::string p = pass != nullptr ? pass : "";
  const std::vector<std::string> names = {p + ".B", p + ".G", p + ".R", "A"};
  for (int c = 0; c < 3; ++c)
    if (!HasChannel(file, names[c])) return nullptr;
  Window w;
  if (!WindowOf(file.header(), w)) return nullptr;
  const bool normals = p == "N";
  FloatRows rows(file, w, names, {0.0, 0.0, 0.0, 1.0});
  float min[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
  float max[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  if (normalise && !normals) CoveredRange(rows, w, 3, min, max);
  return MapRows(w, [&](unsigned y) { return rows.Read(y); }, [&](unsigned char* out, unsigned x) {
    for (int c = 0; c < 3; ++c) {
      const float v = rows[c][x];
      if (normals)
        out[c] = QUByteFromFloat((v + 1.0f) * 127.5f);
      else if (normalise)
        out[c] = MinMaxByte(v, min[c], max[c]);
      else
        out[c] = QUByteFromFloat(v * 255.0f);
    }
    out[3] = QUByteFromFloat(rows[3][x] * 255.0f);
  }, rows.Tiles());
}

EFIMemoryBitmap32* ReadInt(Imf::InputFile& file) {
  if (!HasChannel(file, "objectID")) return nullptr;
  Window w;
  if (!WindowOf(file.header(), w)) return nullptr;
  std::vector<uint32_t> ids(w.width);
  std::vector<float> alpha(w.width);
  EFIExrTileRows tiles(file.header(), file.fileName(), w.minX, w.minY, w.width,
                 {{"objectID", Imf::UINT, reinterpret_cast<char*>(ids.data()), sizeof(uint32_t), 0.0},
                  {"A", Imf::FLOAT, reinterpret_cast<char*>(alpha.data()), sizeof(float), 1.0}});
  auto read = [&](unsigned y) {
    Imf::FrameBuffer buffer;
    buffer.insert("objectID", Imf::Slice(Imf::UINT, reinterpret_cast<char*>(ids.data() - w.minX),
                                         sizeof(uint32_t), 0));
    buffer.insert("A", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(alpha.data() - w.minX), sizeof(float), 0, 1,
                                  1, 1.0));
    file.setFrameBuffer(buffer);
    try {
      file.readPixels(w.minY + static_cast<int>(y));
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  // The low three bytes of the id, lowest first; the top byte is dropped.
  return MapRows(w, read, [&](unsigned char* out, unsigned x) {
    out[0] = static_cast<unsigned char>(ids[x] & 0xFF);
    out[1] = static_cast<unsigned char>((ids[x] >> 8) & 0xFF);
    out[2] = static_cast<unsigned char>((ids[x] >> 16) & 0xFF);
    out[3] = QUByteFromFloat(alpha[x] * 255.0f);
  }, &tiles);
}

EFIMemoryBitmap32* ReadFloat(Imf::InputFile& file) {
  if (!HasChannel(file, "Z")) return nullptr;
  Window w;
  if (!WindowOf(file.header(), w)) return nullptr;
  FloatRows rows(file, w, {"Z", "A"}, {0.0, 1.0});
  float min = 999999.0f, max = -999999.0f;
  CoveredRange(rows, w, 1, &min, &max);
  // The nearest covered depth is white, the farthest black.
  return MapRows(w, [&](unsigned y) { return rows.Read(y); }, [&](unsigned char* out, unsigned x) {
    out[0] = out[1] = out[2] = MinMaxByte(rows[0][x], max, min);
    out[3] = QUByteFromFloat(rows[1][x] * 255.0f);
  }, rows.Tiles());
}

EFIMemoryBitmap32* ReadUV(Imf::InputFile& file) {
  if (!HasChannel(file, "UV.X") || !HasChannel(file, "UV.Y")) return nullptr;
  Window w;
  if (!WindowOf(file.header(), w)) return nullptr;
  FloatRows rows(file, w, {"UV.X", "UV.Y", "A"}, {0.0, 0.0, 1.0});
  return MapRows(w, [&](unsigned y) { return rows.Read(y); }, [&](unsigned char* out, unsigned x) {
    out[0] = QUByteFromFloat(rows[0][x] * 255.0f);
    out[1] = QUByteFromFloat(rows[1][x] * 255.0f);
    out[2] = 0;
    out[3] = QUByteFromFloat(rows[2][x] * 255.0f);
  }, rows.Tiles());
}

int SaveFrame(EFIMemoryBitmap32* bitmap, const char* destination, const char* format, int compression,
              int xResolution, int yResolution, const char* passName) {
  if (bitmap == nullptr || destination == nullptr) return -1;
  std::string path = destination;
  if (passName != nullptr) {
    path = PassFileName(path, passName);
    if (path.empty()) return -1;
  }
  // A job that named no compression (-1) gets JPEG files of the image
  // library's usual quality: the saver's clamp would make the lowest of it.
  if (compression < 0 && format != nullptr && EzImage::IsJpegFormat(format)) compression = EzImage::kJpegQualityGood;
  // Rows are stored from the picture's top.
  return EzImage::SaveARGBAs(path.c_str(), format, bitmap->RawData(), bitmap->Width(), bitmap->Height(),
                             bitmap->RowBytes(), true, false, compression, false, static_cast<float>(xResolution),
                             static_cast<float>(yResolution), true);
}

int EFImageConvertEXR2Images(const char* source, const char* destination, const char* format, int compression,
                             int xResolution, int yResolution) {
  // A frame can come from another queue: its header is checked against the
  // file before the library sizes any buffer by it.
  if (!EFIExrFitsFile(source, false)) return -1;
  // The frame is converted when its picture and every pass it carries were
  // written: a pass lost to a full disk fails the frame like the picture.
  bool beauty = false, passesSaved = true;
  auto save = [&](EFIMemoryBitmap32* bitmap, const char* pass) {
    if (bitmap == nullptr) return;
    const bool saved = SaveFrame(bitmap, destination, format, compression, xResolution, yResolution, pass) == 0;
    if (pass == nullptr)
      beauty = saved;
    else
      passesSaved = passesSaved && saved;
    delete bitmap;
  };
  try {
    Imf::InputFile file(source, Imf::globalThreadCount());
    save(ReadRGBA(source), nullptr);
    save(ReadRGB(file, "N", false), "N");
    save(ReadRGB(file, "P", true), "P");
    save(ReadRGB(file, "custom1", false), "Custom 1");
    save(ReadRGB(file, "custom2", false), "Custom 2");
    save(ReadRGB(file, "custom3", false), "Custom 3");
    save(ReadInt(file), "objectID");
    save(ReadFloat(file), "Z");
    save(ReadUV(file), "UV");
  } catch (const std::exception&) {
    return -1;
  }
  return beauty && passesSaved ? 0 : -1;
}

int EFImageConvertEXR2PSD(const char* source, const char* destination, int xResolution, int yResolution) {
  if (!EFIExrFitsFile(source, false)) return -1;
  std::vector<std::unique_ptr<EFIMemoryBitmap32>> bitmaps;
  EFIPsdWriter writer;
  auto add = [&](EFIMemoryBitmap32* bitmap, const char* name) {
    if (bitmap == nullptr) return;
    bitmaps.emplace_back(bitmap);
    // Only the beauty layer is shown; the passes are there to be switched on.
    writer.mLayers.Append(EFIPsdWriter::OffscreenLayer(bitmap, name, std::strcmp(name, "Background") == 0));
  };
  try {
    Imf::InputFile file(source, Imf::globalThreadCount());
    add(ReadRGBA(source), "Background");
    add(ReadRGB(file, "N", false), "N");
    add(ReadRGB(file, "P", true), "P");
    add(ReadInt(file), "ID");
    add(ReadFloat(file), "Z");
    add(ReadUV(file), "UV");
    add(ReadRGB(file, "custom1", false), "Custom 1");
    add(ReadRGB(file, "custom2", false), "Custom 2");
    add(ReadRGB(file, "custom3", false), "Custom 3");
  } catch (const std::exception&) {
    return -1;
  }
  writer.SetResolution(static_cast<unsigned short>(xResolution), static_cast<unsigned short>(yResolution));
  return writer.WriteFile(destination) ? 0 : -1;
}
