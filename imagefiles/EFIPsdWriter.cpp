#include "EFIPsdWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "EFIMemoryBitmap.h"
#include "EFImage.h"
#include "EFISaveReplacing.h"

namespace {

// Big-endian bytes into a growing buffer.
class PsdBytes {
 public:
  void U8(unsigned v) { fData.push_back(static_cast<unsigned char>(v)); }
  void U16(unsigned v) {
    U8(v >> 8);
    U8(v);
  }
  void U32(uint32_t v) {
    U16(v >> 16);
    U16(v & 0xFFFF);
  }
  void Text(const char* s) {
    while (*s) U8(static_cast<unsigned char>(*s++));
  }
  void Zeros(size_t n) { fData.insert(fData.end(), n, 0); }
  void Bytes(const unsigned char* p, size_t n) { fData.insert(fData.end(), p, p + n); }
  void Patch32(size_t at, uint32_t v) {
    fData[at] = static_cast<unsigned char>(v >> 24);
    fData[at + 1] = static_cast<unsigned char>(v >> 16);
    fData[at + 2] = static_cast<unsigned char>(v >> 8);
    fData[at + 3] = static_cast<unsigned char>(v);
  }
  size_t Size() const { return fData.size(); }
  const std::vector<unsigned char>& Data() const { return fData; }

 private:
  std::vector<unsigned char> fData;
};

// Four planes of one image, freed together.
struct Planes {
  unsigned char* plane[4] = {nullptr, nullptr, nullptr, nullptr};
  ~Planes() {
    for (unsigned char* p : plane) delete[] p;
  }
  bool Ok() const { return plane[0] != nullptr; }
};

bool Unpack(EFImage& image, Planes& planes) {
  unsigned count = 0;
  UnPackOffScreenChannels(&image, count, &planes.plane[0], &planes.plane[1], &planes.plane[2], &planes.plane[3]);
  return planes.Ok();
}

// Writes one layer channel: PackBits rows when they are smaller than the raw
// plane, patching the channel's length in its record; raw bytes otherwise.
bool SaveChannelData(PsdBytes& out, unsigned char const* plane, uint32_t width, uint32_t height, size_t lengthAt) {
  short* counts = nullptr;
  unsigned char* packed = nullptr;
  long size = 0;
  if (!CompressChannelData(plane, static_cast<int>(width), static_cast<int>(height), &counts, &packed, &size))
    return false;
  const uint64_t total = static_cast<uint64_t>(size) - 4ull * height - 4;
  bool fits = true;  // row lengths are 16-bit in the file
  for (uint32_t y = 0; y < height; ++y)
    if (static_cast<uint16_t>(counts[y]) > 0x7FFF) fits = false;
  if (fits && total + 2ull * height < static_cast<uint64_t>(width) * height) {
    out.U16(1);
    for (uint32_t y = 0; y < height; ++y) out.U16(static_cast<uint16_t>(counts[y]));
    out.Bytes(packed, static_cast<size_t>(total));
    out.Patch32(lengthAt, static_cast<uint32_t>(total + 2ull * height + 2));
  } else {
    out.U16(0);
    out.Bytes(plane, static_cast<size_t>(width) * height);
  }
  delete[] counts;
  delete[] packed;
  return true;
}

// The name as a Pascal string: a length byte, at most 255 characters, zero
// bytes until the whole is a multiple of padding.
void PascalString(PsdBytes& out, const std::string& text, size_t padding) {
  const size_t length = EFIPsdNameBytes(text);
  out.U8(static_cast<unsigned>(length));
  if (length == 0) return;
  out.Bytes(reinterpret_cast<const unsigned char*>(text.data()), length);
  if (padding > 0 && (length + 1) % padding != 0) out.Zeros(padding - (length + 1) % padding);
}

}  // namespace

size_t EFIPsdNameBytes(const std::string& name) {
  if (name.size() <= 255) return name.size();
  size_t n = 255;
  // Byte n starts the part cut off; while it continues a character, that
  // character's first bytes go too.
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xc0) == 0x80) --n;
  return n;
}

size_t EFIPackBitsRow(unsigned char const* row, size_t n, unsigned char* out) {
  size_t p = 0, written = 0;
  while (p < n) {
    const size_t left = n - p;
    size_t run = 1;
    while (run < left && run < 128 && row[p + run] == row[p]) ++run;
    if (run >= 2) {
      out[written++] = static_cast<unsigned char>(1 - static_cast<int>(run));
      out[written++] = row[p];
      p += run;
      continue;
    }
    // A literal up to the first byte that equals its follower; the row's last
    // byte always stands in a packet of its own.
    size_t k = 0;
    if (left == 1) {
      k = 1;
    } else {
      while (k < 128 && k < left - 1 && row[p + k] != row[p + k + 1]) ++k;
      if (k == 0) k = 1;
    }
    out[written++] = static_cast<unsigned char>(k - 1);
    for (size_t i = 0; i < k; ++i) out[written++] = row[p + i];
    p += k;
  }
  return written;
}

void UnPackOffScreenChannels(EFImage* image, unsigned& count, unsigned char** red, unsigned char** green,
                             unsigned char** blue, unsigned char** alpha) {
  if (image == nullptr) return;
  const size_t width = image->Width(), height = image->Height();
  const size_t n = width * height;
  unsigned char** planes[4] = {red, green, blue, alpha};
  unsigned char* made[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int c = 0; c < 4; ++c) {
    made[c] = new (std::nothrow) unsigned char[n > 0 ? n : 1];
    if (made[c] == nullptr) {
      for (unsigned char* p : made) delete[] p;
      for (unsigned char** p : planes) *p = nullptr;
      return;
    }
  }
  count = static_cast<unsigned>(n);
  // Logical channels in the order's bytes: 0 alpha, 1 red, 2 green, 3 blue.
  unsigned position[4];
  for (int c = 0; c < 4; ++c) {
    const int logical = c == 3 ? 0 : c + 1;
    position[c] = (static_cast<uint32_t>(image->Order()) >> (8 * logical)) & 0xFF;
  }
  for (size_t y = 0; y < height; ++y) {
    const unsigned char* row = reinterpret_cast<const unsigned char*>(image->ScanLine32(static_cast<unsigned>(y)));
    for (size_t x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c)
        made[c][y * width + x] =
            row != nullptr && position[c] < 4 ? row[4 * x + position[c]] : (c == 3 ? 255 : 0);
  }
  for (int c = 0; c < 4; ++c) *planes[c] = made[c];
}

bool CompressChannelData(unsigned char const* plane, int width, int height, short** rowCounts, unsigned char** packed,
                         long* size) {
  const size_t w = width > 0 ? static_cast<size_t>(width) : 0, h = height > 0 ? static_cast<size_t>(height) : 0;
  short* counts = new (std::nothrow) short[h > 0 ? h : 1];
  unsigned char* bytes = new (std::nothrow) unsigned char[2 * w * h > 0 ? 2 * w * h : 1];
  if (counts == nullptr || bytes == nullptr) {
    delete[] counts;
    delete[] bytes;
    return false;
  }
  size_t total = 0;
  for (size_t y = 0; y < h; ++y) {
    const size_t n = EFIPackBitsRow(plane + y * w, w, bytes + total);
    counts[y] = static_cast<short>(static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n));
    total += n;
  }
  *rowCounts = counts;
  *packed = bytes;
  *size = static_cast<long>(total + 4 * h + 4);
  return true;
}

uint64_t EFIPsdWriter::smMaxSectionBytes = 0xFFFFFFFFu;

EFIPsdWriter::EFIPsdWriter() : mLayers(8, 4), mImage(nullptr), mResolutionX(72), mResolutionY(72) {}

EFIPsdWriter::~EFIPsdWriter() = default;

void EFIPsdWriter::SetResolution(unsigned short const& horizontal, unsigned short const& vertical) {
  mResolutionX = horizontal;
  mResolutionY = vertical;
}

EFIRect EFIPsdWriter::GetEnclosure() const {
  EFIRect rect{0, 0, 0, 0};
  for (long i = 0; i < mLayers.GetCount(); ++i) {
    EFImage* image = mLayers[i].mImage;
    if (image == nullptr) continue;
    if (image->Width() > rect.right) rect.right = image->Width();
    if (image->Height() > rect.bottom) rect.bottom = image->Height();
  }
  return rect;
}

bool EFIPsdWriter::WriteFile(char const* path) {
  if (path == nullptr) return false;
  // Layers without an image cannot be written; they are left out.
  std::vector<const OffscreenLayer*> layers;
  for (long i = 0; i < mLayers.GetCount(); ++i)
    if (mLayers[i].mImage != nullptr) layers.push_back(&mLayers[i]);
  const bool layered = !layers.empty();
  if (!layered && mImage == nullptr) return false;
  // The file keeps the layer count in a signed 16-bit field (readers take a
  // negative count as a flag on the first layer): more layers would be
  // written as another count and the file would not read as written.
  if (layers.size() > kEFIPsdMaxLayers) return false;

  uint32_t width = 0, height = 0, channels = 4;
  if (layered) {
    const EFIRect rect = GetEnclosure();
    width = rect.right;
    height = rect.bottom;
  } else {
    width = mImage->Width();
    height = mImage->Height();
    channels = mImage->Channels() >= 4 ? 4 : 3;
  }

  if (width > kEFIPsdMaxSide || height > kEFIPsdMaxSide) return false;

  PsdBytes out;
  // Header: signature, version 1, reserved, channels, rows, columns, depth 8,
  // RGB mode; no colour mode data.
  out.Text("8BPS");
  out.U16(1);
  out.Zeros(6);
  out.U16(channels);
  out.U32(height);
  out.U32(width);
  out.U16(8);
  out.U16(3);
  out.U32(0);
  // Image resources: the alpha channel's name, then the resolution (16.16
  // fixed point pixels per inch, units inches).
  out.U32(46);
  out.Text("8BIM");
  out.U16(1006);
  out.U16(0);
  out.U32(6);
  out.U8(5);
  out.Text("Alpha");
  out.Text("8BIM");
  out.U16(1005);
  out.U16(0);
  out.U32(16);
  out.U32(static_cast<uint32_t>(mResolutionX) << 16);
  out.U16(1);
  out.U16(1);
  out.U32(static_cast<uint32_t>(mResolutionY) << 16);
  out.U16(1);
  out.U16(1);

  // Layer and mask information.
  const size_t sectionAt = out.Size();
  out.U32(0);
  if (layered) {
    const size_t infoAt = out.Size();
    out.U32(0);
    out.U16(static_cast<unsigned>(layers.size()));
    std::vector<std::vector<size_t>> lengthAt(layers.size());
    for (size_t i = 0; i < layers.size(); ++i) {
      const OffscreenLayer& layer = *layers[i];
      const uint32_t w = layer.mImage->Width(), h = layer.mImage->Height();
      out.U32(0);
      out.U32(0);
      out.U32(h);
      out.U32(w);
      out.U16(4);
      for (int k = 0; k < 4; ++k) {
        // Index 3 is the transparency; -2 would announce a user mask this
        // writer never stores, so every layer uses -1.
        out.U16(k == 3 ? 0xFFFF : static_cast<unsigned>(k));
        lengthAt[i].push_back(out.Size());
        out.U32(w * h + 2);
      }
      out.Text("8BIMnorm");
      out.U8(255);  // opacity
      out.U8(0);    // clipping
      out.U8(layer.mVisible ? 0 : 2);
      out.U8(0);
      const size_t extraAt = out.Size();
      out.U32(0);
      out.U32(0);  // no layer mask
      out.U32(0);  // no blending ranges
      PascalString(out, layer.mName, 4);
      out.Patch32(extraAt, static_cast<uint32_t>(out.Size() - extraAt - 4));
    }
    for (size_t i = 0; i < layers.size(); ++i) {
      Planes planes;
      if (!Unpack(*layers[i]->mImage, planes)) return false;
      const uint32_t w = layers[i]->mImage->Width(), h = layers[i]->mImage->Height();
      for (int c = 0; c < 4; ++c)
        if (!SaveChannelData(out, planes.plane[c], w, h, lengthAt[i][c])) return false;
    }
    // Readers expect the layer information to end on an even length.
    if ((out.Size() - infoAt - 4) % 2 != 0) out.U8(0);
    // The section (and the layer information within it) past what its
    // length field holds: refused, nothing is written.
    if (uint64_t(out.Size() - sectionAt - 4) > std::min<uint64_t>(smMaxSectionBytes, 0xFFFFFFFFu)) return false;
    out.Patch32(infoAt, static_cast<uint32_t>(out.Size() - infoAt - 4));
  }
  out.Patch32(sectionAt, static_cast<uint32_t>(out.Size() - sectionAt - 4));

  // The merged picture: an opaque black canvas for layered files, else the
  // image itself.
  EFImage* merged = mImage;
  std::unique_ptr<EFIMemoryBitmap32> canvas;
  if (layered) {
    canvas.reset(EFIMemoryBitmap32::Create(width, height));
    if (canvas == nullptr) return false;
    for (uint32_t y = 0; y < height; ++y) {
      unsigned char* row = reinterpret_cast<unsigned char*>(canvas->ScanLine32(y));
      if (row == nullptr) return false;
      for (uint32_t x = 0; x < width; ++x) {
        const unsigned char black[4] = {0, 0, 0, 255};
        std::memcpy(row + 4 * x, black, 4);
      }
    }
    merged = canvas.get();
  }
  {
    Planes planes;
    if (!Unpack(*merged, planes)) return false;
    short* counts[4] = {nullptr, nullptr, nullptr, nullptr};
    unsigned char* packed[4] = {nullptr, nullptr, nullptr, nullptr};
    long sizes[4] = {0, 0, 0, 0};
    bool ok = true, fits = true;
    uint64_t estimate = 0;
    for (uint32_t c = 0; c < channels && ok; ++c) {
      ok = CompressChannelData(planes.plane[c], static_cast<int>(width), static_cast<int>(height), &counts[c],
                               &packed[c], &sizes[c]);
      if (!ok) break;
      estimate += static_cast<uint64_t>(sizes[c]);
      for (uint32_t y = 0; y < height; ++y)
        if (static_cast<uint16_t>(counts[c][y]) > 0x7FFF) fits = false;
    }
    if (ok) {
      if (fits && estimate < static_cast<uint64_t>(channels) * width * height) {
        out.U16(1);
        for (uint32_t c = 0; c < channels; ++c)
          for (uint32_t y = 0; y < height; ++y) out.U16(static_cast<uint16_t>(counts[c][y]));
        for (uint32_t c = 0; c < channels; ++c)
          out.Bytes(packed[c], static_cast<size_t>(sizes[c]) - 4 * static_cast<size_t>(height) - 4);
      } else {
        out.U16(0);
        for (uint32_t c = 0; c < channels; ++c) out.Bytes(planes.plane[c], static_cast<size_t>(width) * height);
      }
    }
    for (int c = 0; c < 4; ++c) {
      delete[] counts[c];
      delete[] packed[c];
    }
    if (!ok) return false;
  }

  return EFISaveReplacing(path, [&](FILE* file) {
    return std::fwrite(out.Data().data(), 1, out.Size(), file) == out.Size();
  });
}
