#pragma once

// The queue's output pictures as the whole-program tests read them back: any
// format the image library reads, as 8-bit RGBA, top row first. Include it
// after the queue's headers: the image library's header defines names the
// toolkit's headers test.

#include <FreeImage.h>

#include <string>
#include <vector>

namespace qutest {

struct Picture {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> rgba;
  bool Ok() const { return width > 0 && height > 0; }
  // The mean of channel c over columns x0..x1 and rows y0..y1 (top row 0).
  double Mean(unsigned x0, unsigned y0, unsigned x1, unsigned y1, int c) const {
    double sum = 0;
    int n = 0;
    for (unsigned y = y0; y < y1; ++y)
      for (unsigned x = x0; x < x1; ++x, ++n) sum += rgba[(size_t(y) * width + x) * 4 + c];
    return n ? sum / n : -1;
  }
};

// The picture at path; not Ok() when it cannot be read.
inline Picture ReadPicture(const std::string& path) {
  Picture out;
  FIBITMAP* loaded = FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0);
  if (loaded == nullptr) return out;
  FIBITMAP* bitmap = FreeImage_ConvertTo32Bits(loaded);
  FreeImage_Unload(loaded);
  if (bitmap == nullptr) return out;
  out.width = FreeImage_GetWidth(bitmap);
  out.height = FreeImage_GetHeight(bitmap);
  for (unsigned y = 0; y < out.height; ++y) {
    const BYTE* row = FreeImage_GetScanLine(bitmap, static_cast<int>(out.height - 1 - y));
    for (unsigned x = 0; x < out.width; ++x) {
      const BYTE* p = row + x * 4;
      out.rgba.insert(out.rgba.end(), {p[FI_RGBA_RED], p[FI_RGBA_GREEN], p[FI_RGBA_BLUE], p[FI_RGBA_ALPHA]});
    }
  }
  FreeImage_Unload(bitmap);
  return out;
}

// Writes an 8 x 8 PNG of one colour: a texture of the tests' scenes.
inline bool SavePicture(const std::string& path, int r, int g, int b) {
  FIBITMAP* bitmap = FreeImage_Allocate(8, 8, 24);
  if (bitmap == nullptr) return false;
  RGBQUAD colour;
  colour.rgbRed = static_cast<BYTE>(r);
  colour.rgbGreen = static_cast<BYTE>(g);
  colour.rgbBlue = static_cast<BYTE>(b);
  colour.rgbReserved = 0;
  for (unsigned y = 0; y < 8; ++y)
    for (unsigned x = 0; x < 8; ++x) FreeImage_SetPixelColor(bitmap, x, y, &colour);
  const bool saved = FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0) != 0;
  FreeImage_Unload(bitmap);
  return saved;
}

}  // namespace qutest
