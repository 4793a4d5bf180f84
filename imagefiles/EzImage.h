#pragma once

// Simple image saving: 32-bit pixels (bytes blue, green, red, alpha) written
// in the format named by an extension, and float images written as Radiance
// HDR files. Files are written beside the target and renamed over it once
// complete, so a failed save never leaves a half-written file behind.

#include <cstdio>

class EFImage;

class EzImage {
 public:
  EzImage();
  ~EzImage();
  EzImage(const EzImage&) = delete;
  EzImage& operator=(const EzImage&) = delete;

  // Result codes.
  enum {
    kOk = 0,
    kFailed = 1,        // nothing loaded, no pixels, a conversion failed, a row missing
    kWriteFailed = 4,   // the file or memory stream could not be written
    kNoMemory = 5,
    kUnsupported = 6    // the operation does not handle this format
  };

  // Result-code style: 0 when the image library recognises the file's
  // contents, 1 when it does not.
  static int CanLoad(char const* path);

  // Replaces the held pixel block with one of width x height pixels of
  // bitsPerPixel (a multiple of 8, else 1 and nothing allocated); 5 when the
  // block cannot be allocated.
  int Alloc(unsigned width, unsigned height, unsigned bitsPerPixel);

  // Reads a picture file through the image-format registry, falling back on
  // the image library directly; 0 on success, 1 when nothing can read it.
  int Load(const char* path);
  // Reads a picture through the image library into the held 32-bit pixel
  // block (high dynamic range pictures tone-mapped); 0 or 1.
  int LoadFreeImage(const char* path);

  unsigned Width() const;
  unsigned Height() const;
  unsigned BitsPerPixel() const { return fBitsPerPixel; }
  unsigned RowBytes() const { return fRowBytes; }
  // The held pixel block (bytes blue, green, red, alpha; bottom row first
  // after LoadFreeImage, top row first after a Load that read through the
  // image library alone), null when none.
  char* Pixels() const { return fPixels; }

  // Writes the picture as 32-bit pixels (bytes blue, green, red, alpha),
  // rowBytes apart, the last row first when flip is set. 0 on success.
  int CopyToARGB32(void* pixels, unsigned rowBytes, bool flip);

  // Copies width x height 4-byte pixels, destination byte i of each pixel
  // taking source byte map[i]; the second form writes the held pixels.
  int PermuteBlit(char const* source, unsigned sourceRowBytes, char* destination, unsigned destinationRowBytes,
                  unsigned char const* map) const;
  int PermuteBlit(char const* source, unsigned sourceRowBytes, unsigned char const* map);

  // Writes width x height pixels of rowBytes each. topDown: the buffer's
  // first row is the picture's top row ("psd" reads the flag the other way
  // round: there it means the first row is the bottom). opaque sets every
  // alpha byte to 255, else invertAlpha stores 255 - alpha (both in the
  // caller's buffer for "psd"). saveFlags are the format's save flags
  // (compression, quality), adjusted by EnforceCompressionForFormat. "png"
  // files are un-premultiplied against the transparent pixels' matte colour;
  // the last argument is not consulted. "exr" is not written here
  // (kUnsupported), nor any format the image library cannot write.
  static int SaveARGBAs(const char* path, const char* format, void const* pixels, unsigned width, unsigned height,
                        unsigned rowBytes, bool topDown, bool invertAlpha, int saveFlags, bool opaque, float dpiX,
                        float dpiY, bool unpremultiply);
  // The same encoded into memory: *data is a new array (delete[] by the
  // caller) of *length bytes. "psd" and "exr" give kUnsupported.
  static int SaveARGBAsToBuffer(unsigned char** data, unsigned* length, const char* format, void const* pixels,
                                unsigned width, unsigned height, unsigned rowBytes, bool topDown, bool invertAlpha,
                                int saveFlags, bool opaque, float dpiX, float dpiY, bool unpremultiply);

  // Writes the image's colour (float rows: alpha, red, green, blue) as a
  // run-length encoded Radiance HDR file.
  static int SaveHDR(const char* path, EFImage& image);
  // The same into an open stream, which it closes in every case; 4 without
  // a stream.
  static int fpSaveHDR(FILE* file, EFImage& image);

  // The per-format option rules; a null format changes nothing.
  static void EnforceCompressionForFormat(char const* format, int& saveFlags);
  static void EnforceUnpremultiplyForFormat(char const* format, bool& unpremultiply);

  // Whether SaveARGBAs writes files of this format (an extension, any case).
  static bool CanSaveARGBAs(const char* format);
  // Whether the format names JPEG files ("jpg" or "jpeg", any case), and the
  // image library's usual quality for them, as save flags.
  static bool IsJpegFormat(const char* format);
  static constexpr int kJpegQualityGood = 75;

  // Extensions this class reads and offers for writing, null-terminated.
  static char const* const mReadExtensions[];
  static char const* const mWriteExtensions[];

 private:
  // Reverses the rows of the held block (the image library's bottom-up
  // layout becomes the picture's top row first).
  void HoldTopRowFirst();

  unsigned fWidth = 0;
  unsigned fHeight = 0;
  unsigned fBitsPerPixel = 0;
  unsigned fRowBytes = 0;
  char* fPixels = nullptr;    // owned (malloc); from LoadFreeImage or Alloc
  EFImage* fImage = nullptr;  // owned; from Load through the registry
};
