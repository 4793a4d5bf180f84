#include "EzImage.h"

#include "BFreeImageLibrary.h"

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "EFIFreeImage.h"
#include "EFIImageFormats.h"
#include "EFIMemoryBitmap.h"
#include "EFIPixelPermute.h"
#include "EFIPsdWriter.h"
#include "EFIRgbe.h"
#include "EFISaveReplacing.h"
#include "EFImage.h"

namespace {

std::string Lower(const char* text) {
  std::string out = text != nullptr ? text : "";
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The FreeImage type of a format name; FIF_UNKNOWN for any other name.
// "tiff" and "jpeg" are taken as the extensions' other spellings.
FREE_IMAGE_FORMAT FreeImageType(const std::string& format) {
  static const struct {
    const char* name;
    FREE_IMAGE_FORMAT type;
  } kTypes[] = {{"png", FIF_PNG},   {"tif", FIF_TIFF},  {"tiff", FIF_TIFF}, {"bmp", FIF_BMP},
                {"jpg", FIF_JPEG},  {"jpeg", FIF_JPEG}, {"tga", FIF_TARGA}, {"hdr", FIF_HDR},
                {"xpm", FIF_XPM},   {"pbm", FIF_PBM},   {"pgm", FIF_PGM}};
  for (const auto& t : kTypes)
    if (format == t.name) return t.type;
  return FIF_UNKNOWN;
}

// FreeImage's file access over a stdio stream, so that a failed write stays
// on the stream for the saver to see.
unsigned DLL_CALLCONV StreamRead(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  return static_cast<unsigned>(std::fread(buffer, size, count, static_cast<FILE*>(handle)));
}
unsigned DLL_CALLCONV StreamWrite(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  return static_cast<unsigned>(std::fwrite(buffer, size, count, static_cast<FILE*>(handle)));
}
int DLL_CALLCONV StreamSeek(fi_handle handle, long offset, int origin) {
  return std::fseek(static_cast<FILE*>(handle), offset, origin);
}
long DLL_CALLCONV StreamTell(fi_handle handle) { return std::ftell(static_cast<FILE*>(handle)); }

FreeImageIO StreamIO() {
  FreeImageIO io;
  io.read_proc = StreamRead;
  io.write_proc = StreamWrite;
  io.seek_proc = StreamSeek;
  io.tell_proc = StreamTell;
  return io;
}

// The format's save flags as the format takes them.
int CompressionForFormat(const std::string& format, int flags) {
  if (format == "png" || format == "tif" || format == "tiff" || format == "tga" || format == "hdr" ||
      format == "xpm" || format == "pbm" || format == "pgm")
    return 0;
  if (format == "bmp") return BMP_SAVE_RLE;
  if (format == "jpg" || format == "jpeg") {
    if (flags < 10) flags = 10;
    if (flags > 100) flags = 100;
    return flags | JPEG_PROGRESSIVE;
  }
  return flags;
}


// Whether a file of the format can say the picture's size: a Targa file
// keeps its width and height in 16 bits, and a longer side would be written
// as a wrong one.
bool FormatHoldsSize(FREE_IMAGE_FORMAT type, unsigned width, unsigned height) {
  return type != FIF_TARGA || (width <= 0xFFFF && height <= 0xFFFF);
}

// Un-premultiplies colour against the matte colour of the fully transparent
// pixels (black when there are none; skipped when they disagree).
void Unpremultiply(const BFreeImageFunctions& fi, FIBITMAP* bitmap, bool invertAlpha) {
  const unsigned width = fi.GetWidth(bitmap);
  const unsigned height = fi.GetHeight(bitmap);
  bool haveMatte = false;
  BYTE matte[3] = {0, 0, 0};
  for (unsigned y = 0; y < height; ++y) {
    const BYTE* row = fi.GetScanLine(bitmap, static_cast<int>(y));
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
    BYTE* row = fi.GetScanLine(bitmap, static_cast<int>(y));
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

// The pixels as a FreeImage bitmap of the format: un-premultiplied, alpha
// made opaque or inverted, converted to what the format stores, with its
// resolution. Null without pixels or when the bitmap cannot be built.
FIBITMAP* BitmapForSaving(const BFreeImageFunctions& fi, FREE_IMAGE_FORMAT type, void const* pixels, unsigned width, unsigned height,
                          unsigned rowBytes, bool topDown, bool invertAlpha, bool opaque, bool unpremultiply,
                          float dpiX, float dpiY) {
  if (pixels == nullptr) return nullptr;
  FIBITMAP* bitmap = fi.ConvertFromRawBits(static_cast<BYTE*>(const_cast<void*>(pixels)), static_cast<int>(width),
                                         static_cast<int>(height), static_cast<int>(rowBytes), 32, 0xFF0000, 0xFF00,
                                         0xFF, topDown ? TRUE : FALSE);
  if (bitmap == nullptr) return nullptr;
  if (unpremultiply && !opaque && height > 0) Unpremultiply(fi, bitmap, invertAlpha);
  if (opaque || invertAlpha) {
    for (unsigned y = 0; y < height; ++y) {
      BYTE* row = fi.GetScanLine(bitmap, static_cast<int>(y));
      for (unsigned x = 0; x < width; ++x) {
        BYTE& alpha = row[4 * x + FI_RGBA_ALPHA];
        alpha = opaque ? 255 : static_cast<BYTE>(255 - alpha);
      }
    }
  }
  FIBITMAP* converted = nullptr;
  if (type == FIF_BMP || type == FIF_JPEG)
    converted = fi.ConvertTo24Bits(bitmap);
  else if (type == FIF_HDR)
    converted = fi.ConvertToRGBF(bitmap);
  if (converted != nullptr) {
    fi.Unload(bitmap);
    bitmap = converted;
  }
  fi.SetDotsPerMeterX(bitmap, static_cast<unsigned>(dpiX * 39.375f));
  fi.SetDotsPerMeterY(bitmap, static_cast<unsigned>(dpiY * 39.375f));
  return bitmap;
}

}  // namespace

char const* const EzImage::mReadExtensions[] = {"jpg", "jpeg", "png", "tif", "tiff", "hdr", "gif", "bmp", "iff",
                                                "tga", "bum",  "psd", "exr", "sgi", "pct",  "pict", nullptr};
char const* const EzImage::mWriteExtensions[] = {"png", "tif", "bmp", "tga", "jpg", "psd", nullptr};

void EzImage::EnforceCompressionForFormat(char const* format, int& saveFlags) {
  if (format == nullptr) return;
  saveFlags = CompressionForFormat(format, saveFlags);
}

void EzImage::EnforceUnpremultiplyForFormat(char const* format, bool& unpremultiply) {
  if (format != nullptr && std::strcmp(format, "png") == 0) unpremultiply = true;
}

bool EzImage::CanSaveARGBAs(const char* format) {
  // Formats whose files hold what the 32-bit pixels become after the
  // conversions of saving; the one- and eight-bit formats do not.
  const std::string f = Lower(format);
  if (f == "psd") return true;
  const FREE_IMAGE_FORMAT type = FreeImageType(f);
  return type != FIF_UNKNOWN && type != FIF_XPM && type != FIF_PBM && type != FIF_PGM;
}

bool EzImage::IsJpegFormat(const char* format) { return FreeImageType(Lower(format)) == FIF_JPEG; }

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
  // No registered image destination writes EXR files from 32-bit pixels, so
  // "exr" ends here with nothing written, like every name the image library
  // does not know.
  const FREE_IMAGE_FORMAT type = FreeImageType(f);
  if (type == FIF_UNKNOWN) return kUnsupported;
  // Without the image library nothing is written (it has said why).
  const BFreeImageFunctions* fi = BFreeImage();
  if (fi == nullptr) return kFailed;
  if (!FormatHoldsSize(type, width, height)) return kFailed;
  const int flags = CompressionForFormat(f, saveFlags);
  FIBITMAP* bitmap =
      BitmapForSaving(*fi, type, pixels, width, height, rowBytes, topDown, invertAlpha, opaque, f == "png", dpiX, dpiY);
  if (bitmap == nullptr) return kFailed;
  // The library is given the stream itself: it does not look at the results
  // of its writes, so only the stream can tell that the disk ran full.
  FreeImageIO io = StreamIO();
  const bool saved = EFISaveReplacing(path, [&](FILE* file) {
    return fi->SaveToHandle(type, bitmap, &io, static_cast<fi_handle>(file), flags) != FALSE;
  });
  fi->Unload(bitmap);
  return saved ? kOk : kWriteFailed;
}

int EzImage::SaveARGBAsToBuffer(unsigned char** data, unsigned* length, const char* format, void const* pixels,
                                unsigned width, unsigned height, unsigned rowBytes, bool topDown, bool invertAlpha,
                                int saveFlags, bool opaque, float dpiX, float dpiY, bool /*unpremultiply*/) {
  if (data == nullptr || length == nullptr) return kWriteFailed;
  const std::string f = Lower(format);
  if (f == "psd" || f == "exr") return kUnsupported;
  if (pixels == nullptr) return kFailed;
  const FREE_IMAGE_FORMAT type = FreeImageType(f);
  if (type == FIF_UNKNOWN) return kUnsupported;
  const BFreeImageFunctions* fi = BFreeImage();
  if (fi == nullptr) return kFailed;
  if (!FormatHoldsSize(type, width, height)) return kFailed;
  const int flags = CompressionForFormat(f, saveFlags);
  FIBITMAP* bitmap =
      BitmapForSaving(*fi, type, pixels, width, height, rowBytes, topDown, invertAlpha, opaque, f == "png", dpiX, dpiY);
  if (bitmap == nullptr) return kFailed;
  FIMEMORY* stream = fi->OpenMemory(nullptr, 0);
  if (stream == nullptr) {
    fi->Unload(bitmap);
    return kFailed;
  }
  int result = kWriteFailed;
  BYTE* bytes = nullptr;
  DWORD size = 0;
  if (fi->SaveToMemory(type, bitmap, stream, flags) && fi->AcquireMemory(stream, &bytes, &size)) {
    unsigned char* copy = new (std::nothrow) unsigned char[size > 0 ? size : 1];
    if (copy == nullptr) {
      result = kNoMemory;
    } else {
      if (size > 0) std::memcpy(copy, bytes, size);
      *data = copy;
      *length = size;
      result = kOk;
    }
  }
  fi->CloseMemory(stream);
  fi->Unload(bitmap);
  return result;
}

namespace {

// Writes the Radiance picture into an open file and leaves it open.
int WriteHDR(FILE* file, EFImage& image) {
  const unsigned width = image.Width();
  const unsigned height = image.Height();
  float* row = static_cast<float*>(std::malloc(static_cast<size_t>(width) * 3 * sizeof(float) + 1));
  if (row == nullptr) return EzImage::kNoMemory;
  // Every write is checked: a full disk must not pass for a saved picture.
  bool written = RGBE_WriteHeader(file, static_cast<int>(width), static_cast<int>(height), nullptr) == 0;
  for (unsigned y = 0; written && y < height; ++y) {
    const float* line = image.ScanLineFloat(y);
    if (line == nullptr) {
      std::free(row);
      return EzImage::kFailed;
    }
    for (unsigned x = 0; x < width; ++x) {
      row[3 * x] = line[4 * x + 1];
      row[3 * x + 1] = line[4 * x + 2];
      row[3 * x + 2] = line[4 * x + 3];
    }
    written = RGBE_WritePixels_RLE(file, row, static_cast<int>(width), 1) == 0;
  }
  std::free(row);
  return written ? EzImage::kOk : EzImage::kWriteFailed;
}

}  // namespace

int EzImage::fpSaveHDR(FILE* file, EFImage& image) {
  if (file == nullptr) return kWriteFailed;
  int result = WriteHDR(file, image);
  if (std::fflush(file) != 0 || std::ferror(file) != 0) result = result == kOk ? kWriteFailed : result;
  if (std::fclose(file) != 0 && result == kOk) result = kWriteFailed;
  return result;
}

int EzImage::SaveHDR(const char* path, EFImage& image) {
  if (path == nullptr) return kWriteFailed;
  int result = kWriteFailed;
  const bool saved = EFISaveReplacing(path, [&](FILE* file) {
    result = WriteHDR(file, image);
    return result == kOk;
  });
  // The rows were handed over but did not all reach the disk.
  if (!saved && result == kOk) result = kWriteFailed;
  return result;
}

// ---- loading ----

EzImage::EzImage() {}

EzImage::~EzImage() {
  delete fImage;
  std::free(fPixels);
}

int EzImage::CanLoad(char const* path) {
  const BFreeImageFunctions* fi = BFreeImage();
  if (path == nullptr || fi == nullptr) return 1;
  return fi->GetFileType(path, 0) == FIF_UNKNOWN ? 1 : 0;
}

int EzImage::Alloc(unsigned width, unsigned height, unsigned bitsPerPixel) {
  fWidth = width;
  fHeight = height;
  fBitsPerPixel = bitsPerPixel;
  if (bitsPerPixel % 8 != 0) return kFailed;
  // Rows of the new block are packed; a row size left from an earlier
  // picture would read past the block.
  fRowBytes = width * (bitsPerPixel / 8);
  std::free(fPixels);
  fPixels = nullptr;
  const unsigned long long bytes = static_cast<unsigned long long>(width) * height * (bitsPerPixel / 8);
  if (bytes > static_cast<unsigned long long>(SIZE_MAX)) return kNoMemory;
  fPixels = static_cast<char*>(std::malloc(bytes > 0 ? static_cast<size_t>(bytes) : 1));
  return fPixels != nullptr ? kOk : kNoMemory;
}

int EzImage::Load(const char* path) {
  if (path == nullptr || path[0] == '\0') return kFailed;
  EFImageSource* source = EFImageWorld::World()->SourceFromFile(path);
  if (source == nullptr) {
    if (LoadFreeImage(path) != kOk) return kFailed;
    // The holder holds the picture just loaded: an image of an earlier load
    // would be copied out in its place, at its own size.
    delete fImage;
    fImage = nullptr;
    // The library keeps the bottom row first; a loaded picture is held top
    // row first, as one read through the registry is copied out, so that the
    // picture (a path too long for the registry, say) is not upside down.
    HoldTopRowFirst();
    return kOk;
  }
  EFImage* image = source->Image(0);
  delete source;
  if (image == nullptr) return kFailed;
  delete fImage;
  fImage = image;
  // Pixels of an earlier picture are not this one's, and are sized for
  // another: nothing is permuted into them under this picture's size.
  std::free(fPixels);
  fPixels = nullptr;
  fRowBytes = 0;
  fWidth = image->Width();
  fHeight = image->Height();
  return kOk;
}

int EzImage::LoadFreeImage(const char* path) {
  const BFreeImageFunctions* fi = BFreeImage();
  if (path == nullptr || fi == nullptr) return kFailed;
  const FREE_IMAGE_FORMAT type = fi->GetFileType(path, 0);
  if (type == FIF_UNKNOWN) return kFailed;
  // Files the registry refused come here too (an OpenEXR file whose header
  // fails the OpenEXR check): the library's own reader would size its
  // pixels by whatever the header claims.
  if (!EFIFreeImageFileFits(type, path)) return kFailed;
  FIBITMAP* bitmap = EFIFreeImageLoad(type, path, 0);
  if (bitmap != nullptr && fi->GetBPP(bitmap) > 32) {
    FIBITMAP* mapped = fi->TmoDrago03(bitmap, 2.2, 0.0);
    fi->Unload(bitmap);
    bitmap = mapped;
  }
  if (bitmap != nullptr && fi->GetBPP(bitmap) < 32) {
    FIBITMAP* wide = fi->ConvertTo32Bits(bitmap);
    fi->Unload(bitmap);
    bitmap = wide;
  }
  if (bitmap == nullptr) return kFailed;
  const unsigned width = fi->GetWidth(bitmap);
  const unsigned height = fi->GetHeight(bitmap);
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  char* pixels = static_cast<char*>(std::malloc(rowBytes * height + 1));
  int result = pixels != nullptr ? kOk : kFailed;
  for (unsigned y = 0; result == kOk && y < height; ++y) {
    const BYTE* row = fi->GetScanLine(bitmap, static_cast<int>(y));
    if (row == nullptr)
      result = kFailed;
    else
      std::memcpy(pixels + y * rowBytes, row, rowBytes);
  }
  fi->Unload(bitmap);
  if (result != kOk) {
    std::free(pixels);
    return kFailed;
  }
  std::free(fPixels);
  fPixels = pixels;
  fWidth = width;
  fHeight = height;
  fRowBytes = static_cast<unsigned>(rowBytes);
  fBitsPerPixel = 32;
  return kOk;
}

void EzImage::HoldTopRowFirst() {
  if (fPixels == nullptr || fHeight < 2) return;
  const size_t rowBytes = fRowBytes;
  std::vector<char> swap(rowBytes);
  for (unsigned top = 0, bottom = fHeight - 1; top < bottom; ++top, --bottom) {
    char* a = fPixels + size_t(top) * rowBytes;
    char* b = fPixels + size_t(bottom) * rowBytes;
    std::memcpy(swap.data(), a, rowBytes);
    std::memcpy(a, b, rowBytes);
    std::memcpy(b, swap.data(), rowBytes);
  }
}

unsigned EzImage::Width() const { return fWidth; }

unsigned EzImage::Height() const { return fHeight; }

int EzImage::CopyToARGB32(void* pixels, unsigned rowBytes, bool flip) {
  if (pixels == nullptr) return kFailed;
  if (fImage != nullptr) {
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
  if (fPixels == nullptr) return kFailed;
  const size_t lineBytes = static_cast<size_t>(fWidth) * fBitsPerPixel / 8;
  if (rowBytes < lineBytes) return kFailed;
  const size_t sourceRowBytes = fRowBytes != 0 ? fRowBytes : lineBytes;
  for (unsigned row = 0; row < fHeight; ++row) {
    char* out = static_cast<char*>(pixels) + size_t(flip ? fHeight - 1 - row : row) * rowBytes;
    std::memcpy(out, fPixels + row * sourceRowBytes, lineBytes);
  }
  return kOk;
}

int EzImage::PermuteBlit(char const* source, unsigned sourceRowBytes, char* destination, unsigned destinationRowBytes,
                         unsigned char const* map) const {
  if (source == nullptr || destination == nullptr || map == nullptr) return kFailed;
  for (unsigned y = 0; y < fHeight; ++y) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(source) + size_t(y) * sourceRowBytes;
    unsigned char* out = reinterpret_cast<unsigned char*>(destination) + size_t(y) * destinationRowBytes;
    for (unsigned x = 0; x < fWidth; ++x, in += 4, out += 4) {
      const unsigned char pixel[4] = {in[map[0] & 3], in[map[1] & 3], in[map[2] & 3], in[map[3] & 3]};
      std::memcpy(out, pixel, 4);
    }
  }
  return kOk;
}

int EzImage::PermuteBlit(char const* source, unsigned sourceRowBytes, unsigned char const* map) {
  if (fPixels == nullptr || fBitsPerPixel != 32) return kFailed;
  return PermuteBlit(source, sourceRowBytes, fPixels, fWidth * 4, map);
}
