#include "EzImage.h"

#include <FreeImage.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "EFIFreeImage.h"
#include "EFIMemoryBitmap.h"
#include "EFIPixelPermute.h"
#include "EFIPsdWriter.h"
#include "EFImage.h"

namespace {

std::string Lower(const char* text) {
  std::string out = text != nullptr ? text : "";
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The FreeImage type of a format name; FIF_UNKNOWN when none writes 32-bit
// pixels (after the conversions SaveARGBAs makes) under that name.
FREE_IMAGE_FORMAT FreeImageType(const std::string& format) {
  static const struct {
    const char* name;
    FREE_IMAGE_FORMAT type;
  } kTypes[] = {{"png", FIF_PNG},  {"tif", FIF_TIFF}, {"tiff", FIF_TIFF}, {"bmp", FIF_BMP},
                {"jpg", FIF_JPEG}, {"jpeg", FIF_JPEG}, {"tga", FIF_TARGA}, {"hdr", FIF_HDR}};
  for (const auto& t : kTypes)
    if (format == t.name) return t.type;
  return FIF_UNKNOWN;
}

void EnsureFreeImage() {
  static const bool sInitialised = [] {
    FreeImage_Initialise(FALSE);
    return true;
  }();
  (void)sInitialised;
}

// The format's save flags as the format takes them.
int EnforceCompressionForFormat(const std::string& format, int flags) {
  if (format == "png" || format == "tif" || format == "tiff" || format == "tga" || format == "hdr") return 0;
  if (format == "bmp") return BMP_SAVE_RLE;
  if (format == "jpg" || format == "jpeg") {
    if (flags < 10) flags = 10;
    if (flags > 100) flags = 100;
    return flags | JPEG_PROGRESSIVE;
  }
  return flags;
}

// Writes through a temporary file beside path, renamed over it when done.
bool SaveReplacing(const std::string& path, const std::function<bool(const char*)>& write) {
  const std::string temp = path + ".part";
  if (!write(temp.c_str())) {
    std::remove(temp.c_str());
    return false;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

// Un-premultiplies colour against the matte colour of the fully transparent
// pixels (black when there are none; skipped when they disagree).
void Unpremultiply(FIBITMAP* bitmap, bool invertAlpha) {
  const unsigned width = FreeImage_GetWidth(bitmap);
  const unsigned height = FreeImage_GetHeight(bitmap);
  bool haveMatte = false;
  BYTE matte[3] = {0, 0, 0};
  for (unsigned y = 0; y < height; ++y) {
    const BYTE* row = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
    for (unsigned x = 0; x < width; ++x) {
      const BYTE* p = row + 4 * x;
      if (p[FI_RGBA_ALPHA] != 0) continue;
      const BYTE colour[3] = {p[FI_RGBA_RED], p[FI_RGBA_GREEN], p[FI_RGBA_BLUE]};
      if (!haveMatte) {
        std::memcpy(matte, colour, 3);
        haveMatte = true;
      } else if (std::memcmp(matte, colour, 3) != 0) {
        return;
      }
    }
  }
  for (unsigned y = 0; y < height; ++y) {
    BYTE* row = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
    for (unsigned x = 0; x < width; ++x) {
      BYTE* p = row + 4 * x;
      const int a = invertAlpha ? 255 - p[FI_RGBA_ALPHA] : p[FI_RGBA_ALPHA];
      if (a < 1 || a > 254) continue;
      const float k = 1.0f - static_cast<float>(a) / 255.0f;
      const int channels[3] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE};
      for (int c = 0; c < 3; ++c) {
        int t = static_cast<int>(static_cast<float>(p[channels[c]]) - k * static_cast<float>(matte[c]));
        if (t < 0) t = 0;
        int v = static_cast<int>(static_cast<float>(t) * (255.0f / static_cast<float>(a)));
        if (v > 255) v = 255;
        p[channels[c]] = static_cast<BYTE>(v);
      }
    }
  }
}

}  // namespace

bool EzImage::CanSaveARGBAs(const char* format) {
  const std::string f = Lower(format);
  return f == "psd" || FreeImageType(f) != FIF_UNKNOWN;
}

int EzImage::SaveARGBAs(const char* path, const char* format, void const* pixels, unsigned width, unsigned height,
                        unsigned rowBytes, bool topDown, bool invertAlpha, int saveFlags, bool opaque, float dpiX,
                        float dpiY, bool /*unpremultiply*/) {
  const std::string f = Lower(format);
  if (path == nullptr) return kWriteFailed;
  if (pixels == nullptr) return kFailed;
  if (f == "psd") {
    char* bytes = static_cast<char*>(const_cast<void*>(pixels));
    for (unsigned y = 0; y < height; ++y) {
      char* row = bytes + static_cast<size_t>(y) * rowBytes;
      for (unsigned x = 0; x < width; ++x) {
        unsigned char& alpha = reinterpret_cast<unsigned char&>(row[4 * x + 3]);
        if (opaque)
          alpha = 255;
        else if (invertAlpha)
          alpha = static_cast<unsigned char>(255 - alpha);
      }
    }
    EFIMemoryBitmap32 image(width, height, bytes, rowBytes, topDown, EFImage::eOrderBGRA);
    EFIPsdWriter writer;
    writer.mImage = &image;
    writer.SetResolution(static_cast<unsigned short>(dpiX), static_cast<unsigned short>(dpiY));
    return writer.WriteFile(path) ? kOk : kWriteFailed;
  }
  const FREE_IMAGE_FORMAT type = FreeImageType(f);
  if (type == FIF_UNKNOWN) return kUnsupported;
  EnsureFreeImage();
  const int flags = EnforceCompressionForFormat(f, saveFlags);

  FIBITMAP* bitmap = FreeImage_ConvertFromRawBits(static_cast<BYTE*>(const_cast<void*>(pixels)), static_cast<int>(width),
                                                  static_cast<int>(height), static_cast<int>(rowBytes), 32, 0xFF0000,
                                                  0xFF00, 0xFF, topDown ? TRUE : FALSE);
  if (bitmap == nullptr) return kFailed;
  if (f == "png" && !opaque && height > 0) Unpremultiply(bitmap, invertAlpha);
  if (opaque || invertAlpha) {
    for (unsigned y = 0; y < height; ++y) {
      BYTE* row = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
      for (unsigned x = 0; x < width; ++x) {
        BYTE& alpha = row[4 * x + FI_RGBA_ALPHA];
        alpha = opaque ? 255 : static_cast<BYTE>(255 - alpha);
      }
    }
  }
  FIBITMAP* converted = nullptr;
  if (type == FIF_BMP || type == FIF_JPEG)
    converted = FreeImage_ConvertTo24Bits(bitmap);
  else if (type == FIF_HDR)
    converted = FreeImage_ConvertToRGBF(bitmap);
  if (converted != nullptr) {
    FreeImage_Unload(bitmap);
    bitmap = converted;
  }
  FreeImage_SetDotsPerMeterX(bitmap, static_cast<unsigned>(dpiX * 39.375f));
  FreeImage_SetDotsPerMeterY(bitmap, static_cast<unsigned>(dpiY * 39.375f));
  const bool saved =
      SaveReplacing(path, [&](const char* temp) { return FreeImage_Save(type, bitmap, temp, flags) != FALSE; });
  FreeImage_Unload(bitmap);
  return saved ? kOk : kWriteFailed;
}

int EzImage::SaveHDR(const char* path, EFImage& image) {
  if (path == nullptr) return kWriteFailed;
  EnsureFreeImage();
  const unsigned width = image.Width();
  const unsigned height = image.Height();
  FIBITMAP* bitmap = FreeImage_AllocateT(FIT_RGBF, static_cast<int>(width), static_cast<int>(height));
  if (bitmap == nullptr) return kNoMemory;
  for (unsigned y = 0; y < height; ++y) {
    const float* row = image.ScanLineFloat(y);
    if (row == nullptr) {
      FreeImage_Unload(bitmap);
      return kFailed;
    }
    // FreeImage keeps the bottom row first.
    FIRGBF* out = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(bitmap, static_cast<int>(height - 1 - y)));
    for (unsigned x = 0; x < width; ++x) {
      out[x].red = row[4 * x + 1];
      out[x].green = row[4 * x + 2];
      out[x].blue = row[4 * x + 3];
    }
  }
  const bool saved =
      SaveReplacing(path, [&](const char* temp) { return FreeImage_Save(FIF_HDR, bitmap, temp, 0) != FALSE; });
  FreeImage_Unload(bitmap);
  return saved ? kOk : kWriteFailed;
}

// ---- loading ----

EzImage::~EzImage() { delete fImage; }

int EzImage::Load(const char* path) {
  delete fImage;
  fImage = nullptr;
  if (path == nullptr || path[0] == '\0') return kFailed;
  EFIFreeImageSource source(path);
  unsigned width = 0, height = 0, bits = 0;
  if (source.ImageSize(0, width, height, bits) != 0 || width == 0 || height == 0) return kFailed;
  fImage = source.Image(0);
  return fImage != nullptr ? kOk : kFailed;
}

unsigned EzImage::Width() const { return fImage != nullptr ? fImage->Width() : 0; }

unsigned EzImage::Height() const { return fImage != nullptr ? fImage->Height() : 0; }

int EzImage::CopyToARGB32(void* pixels, unsigned rowBytes, bool flip) {
  if (fImage == nullptr || pixels == nullptr) return kFailed;
  const unsigned width = fImage->Width(), height = fImage->Height();
  if (rowBytes < width * 4) return kFailed;
  for (unsigned row = 0; row < height; ++row) {
    const char* line = fImage->ScanLine32(row);
    if (line == nullptr) return kFailed;
    char* out = static_cast<char*>(pixels) + size_t(flip ? height - 1 - row : row) * rowBytes;
    EFIPermutePixels(out, line, EFImage::eOrderBGRA, fImage->Order(), width, 1, 4, 4);
  }
  return kOk;
}
