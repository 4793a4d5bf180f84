#include "EFIPsdWriter.h"

#include <cstdio>
#include <string>
#include <vector>

#include "EFImage.h"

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

// One channel plane of an image (0 red, 1 green, 2 blue, 3 alpha), rows from
// the top, read through the image's own channel order.
void AppendPlane(PsdBytes& out, EFImage& image, int channel) {
  // Logical channels in the order's bytes: 0 alpha, 1 red, 2 green, 3 blue.
  const int logical = channel == 3 ? 0 : channel + 1;
  const unsigned position = (static_cast<uint32_t>(image.Order()) >> (8 * logical)) & 0xFF;
  const unsigned width = image.Width();
  for (unsigned y = 0; y < image.Height(); ++y) {
    const unsigned char* row = reinterpret_cast<const unsigned char*>(image.ScanLine32(y));
    for (unsigned x = 0; x < width; ++x) {
      unsigned v = 0;
      if (row != nullptr)
        v = position < 4 ? row[4 * x + position] : (channel == 3 ? 255 : 0);
      out.U8(v);
    }
  }
}

}  // namespace

EFIPsdWriter::EFIPsdWriter() : mLayers(8, 4), mImage(nullptr), mResolutionX(72), mResolutionY(72) {}

EFIPsdWriter::~EFIPsdWriter() = default;

void EFIPsdWriter::SetResolution(unsigned short const& horizontal, unsigned short const& vertical) {
  mResolutionX = horizontal;
  mResolutionY = vertical;
}

bool EFIPsdWriter::WriteFile(char const* path) {
  if (path == nullptr) return false;
  const bool layered = mLayers.GetCount() > 0;
  if (!layered && mImage == nullptr) return false;

  uint32_t width = 0, height = 0;
  if (layered) {
    for (long i = 0; i < mLayers.GetCount(); ++i) {
      EFImage* image = mLayers[i].mImage;
      if (image == nullptr) continue;
      if (image->Width() > width) width = image->Width();
      if (image->Height() > height) height = image->Height();
    }
  } else {
    width = mImage->Width();
    height = mImage->Height();
  }

  PsdBytes out;
  // Header: signature, version 1, reserved, channels, rows, columns, depth 8,
  // RGB mode.
  out.Text("8BPS");
  out.U16(1);
  out.Zeros(6);
  out.U16(layered ? 3 : 4);
  out.U32(height);
  out.U32(width);
  out.U16(8);
  out.U16(3);
  // No colour mode data.
  out.U32(0);
  // Image resources: the resolution (fixed point, pixels per inch).
  out.U32(28);
  out.Text("8BIM");
  out.U16(0x03ED);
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
    long count = 0;
    for (long i = 0; i < mLayers.GetCount(); ++i)
      if (mLayers[i].mImage != nullptr) ++count;
    out.U16(static_cast<unsigned>(count));
    for (long i = 0; i < mLayers.GetCount(); ++i) {
      const OffscreenLayer& layer = mLayers[i];
      if (layer.mImage == nullptr) continue;
      const uint32_t w = layer.mImage->Width(), h = layer.mImage->Height();
      out.U32(0);
      out.U32(0);
      out.U32(h);
      out.U32(w);
      out.U16(4);
      static const int kIds[4] = {-1, 0, 1, 2};
      for (int id : kIds) {
        out.U16(static_cast<uint16_t>(id));
        out.U32(2 + w * h);
      }
      out.Text("8BIMnorm");
      out.U8(255);  // opacity
      out.U8(0);    // clipping
      out.U8(layer.mVisible ? 0 : 2);
      out.U8(0);
      // Extra data: no mask, no blending ranges, the name padded to 4.
      const size_t nameBytes = (1 + layer.mName.size() + 3) / 4 * 4;
      out.U32(static_cast<uint32_t>(8 + nameBytes));
      out.U32(0);
      out.U32(0);
      out.U8(static_cast<unsigned>(layer.mName.size()));
      out.Text(layer.mName.c_str());
      out.Zeros(nameBytes - 1 - layer.mName.size());
    }
    for (long i = 0; i < mLayers.GetCount(); ++i) {
      EFImage* image = mLayers[i].mImage;
      if (image == nullptr) continue;
      static const int kPlanes[4] = {3, 0, 1, 2};
      for (int plane : kPlanes) {
        out.U16(0);  // raw
        AppendPlane(out, *image, plane);
      }
    }
    if ((out.Size() - infoAt - 4) % 2 != 0) out.U8(0);
    out.Patch32(infoAt, static_cast<uint32_t>(out.Size() - infoAt - 4));
    out.U32(0);  // no global layer mask
  }
  out.Patch32(sectionAt, static_cast<uint32_t>(out.Size() - sectionAt - 4));

  // The merged picture, raw planes: an opaque black canvas for layered
  // files, else the image itself with its alpha.
  out.U16(0);
  if (layered) {
    out.Zeros(static_cast<size_t>(width) * height * 3);
  } else {
    for (int plane = 0; plane < 4; ++plane) AppendPlane(out, *mImage, plane);
  }

  const std::string temp = std::string(path) + ".part";
  FILE* file = std::fopen(temp.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(out.Data().data(), 1, out.Size(), file) == out.Size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temp.c_str(), path) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}
