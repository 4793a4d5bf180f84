#pragma once

#include <FreeImage.h>

#include "EFIImageFormats.h"
#include "EFImage.h"

// Longest path the FreeImage source and destination keep (plus the end).
constexpr unsigned kEFIFreeImagePathSize = 1024;

// Whether the image library may load the file at path, of the given format:
// its header is one the library's reader handles safely and does not claim
// more pixels than the file could hold or a render takes (an OpenEXR file's
// header also passes the check every OpenEXR reader makes first). The
// library must be loaded.
bool EFIFreeImageFileFits(FREE_IMAGE_FORMAT format, char const* path);

// The file loaded by the library as FreeImage_Load does (null when it fails),
// but for run-length Targa files, which are unpacked first and handed over
// uncompressed. The file has passed EFIFreeImageFileFits.
FIBITMAP* EFIFreeImageLoad(FREE_IMAGE_FORMAT format, char const* path, int flags);

// The FreeImage member of the registry. The library is loaded when the
// first file is asked for; without it this member reads nothing.
class EFIFreeImageFormat : public EFImageFormat {
 public:
  EFIFreeImageFormat();
  ~EFIFreeImageFormat() override;
  bool IsSource() const override { return true; }
  bool IsDestination() const override { return true; }
  EFImageSource* SourceFromFile(char const* path) override;
  EFImageDestination* DestinationFromFile(char const* path) override;
};

class EFIFreeImageSource : public EFImageSource {
 public:
  // path must be shorter than kEFIFreeImagePathSize.
  explicit EFIFreeImageSource(char const* path);
  ~EFIFreeImageSource() override;

  unsigned Count() override { return 1; }
  char const* Type() override { return ""; }
  int ImageSize(unsigned index, unsigned& width, unsigned& height, unsigned& bitsPerPixel) override;
  EFImage* Image(unsigned index) override;

 private:
  FIBITMAP* Load(int flags) const;

  char fPath[kEFIFreeImagePathSize];
  FREE_IMAGE_FORMAT fFormat;
  FIBITMAP* fHeld;        // loaded by ImageSize, not yet handed out
  unsigned fHeldIndex;    // image index of fHeld; 0xffffffff when none
};

// An image over a FreeImage bitmap, which it owns. Rows are served top row
// first (FreeImage stores them bottom-up).
//
// ScanLine32 gives blue, green, red, alpha bytes for every type it converts.
// ScanLineFloat gives, for standard bitmaps, the bytes of ScanLine32 as
// floats; for the other types alpha, red, green, blue floats, with 1.0 where
// the picture has no alpha. 16-bit samples are scaled by 1/65535; a single
// float (a grey picture) gives the same value in all three colours.
class EFIFreeImage : public EFImage {
 public:
  explicit EFIFreeImage(FIBITMAP* bitmap);
  EFIFreeImage(EFIFreeImage const& other);
  // other rescaled to width x height with the Lanczos-3 filter.
  EFIFreeImage(EFIFreeImage const& other, unsigned const& width, unsigned const& height);
  ~EFIFreeImage() override;

  void* RawData() override;
  using EFImage::BlitTo;
  void BlitTo(EFImage* destination, EFIRect& rect) override;
  char* ScanLine(unsigned row) override;
  char* ScanLine32(unsigned row) override;
  float* ScanLineFloat(unsigned row) override;

  // Each replaces the bitmap when FreeImage succeeds and reports whether it
  // did; on failure nothing changes.
  virtual bool Resize(unsigned const& width, unsigned const& height, FREE_IMAGE_FILTER filter);
  virtual bool Rotate(unsigned const& degrees);
  // Pastes source into this image at (left, top), replacing the pixels.
  virtual bool PasteImage(EFIFreeImage const& source, int left, int top);
  virtual void SetBitmap(FIBITMAP* bitmap);

  // The conversion row buffer (width x 16 bytes), made on first use.
  unsigned char* LineBuffer();

  EFIFreeImage& operator=(const EFIFreeImage&) = delete;

 private:
  // FreeImage's stored line for a picture row, or null.
  unsigned char* StoredLine(unsigned row) const;
  // Where the channels lie in a row of ScanLineFloat.
  EFImage::eChannelOrder FloatRowOrder() const;
  void ReplaceBitmap(FIBITMAP* bitmap);
  // Sets the alpha of the converted palette line out from the transparency
  // table, by each pixel's index in the stored line.
  void MapTransparency(unsigned char* out, const unsigned char* line, unsigned width) const;
  void ReleaseRowBuffers();

  FIBITMAP* fBitmap;
  FREE_IMAGE_TYPE fImageType;
  unsigned char* fLineBuffer;
  bool f565;
  RGBQUAD* fPalette;
  BYTE* fTransparency;           // alpha per palette index, or null
  unsigned fTransparencyCount;   // entries of fTransparency
};

// Keeps the path; writing through it always fails.
class EFIFreeImageDestination : public EFImageDestination {
 public:
  explicit EFIFreeImageDestination(char const* path);

 private:
  char fPath[kEFIFreeImagePathSize];
};
