#pragma once

// Simple image saving: 32-bit pixels (bytes blue, green, red, alpha) written
// in the format named by an extension, and float images written as Radiance
// HDR files. Files are written beside the target and renamed over it once
// complete, so a failed save never leaves a half-written file behind.

class EFImage;

class EzImage {
 public:
  EzImage() : fImage(nullptr) {}
  ~EzImage();
  EzImage(const EzImage&) = delete;
  EzImage& operator=(const EzImage&) = delete;

  // Reads a picture file; 0 on success, non-zero when it cannot be read.
  int Load(const char* path);
  unsigned Width() const;
  unsigned Height() const;
  // Writes the picture as 32-bit pixels (bytes blue, green, red, alpha),
  // rowBytes apart, the last row first when flip is set. 0 on success.
  int CopyToARGB32(void* pixels, unsigned rowBytes, bool flip);

  // Result codes of the savers.
  enum {
    kOk = 0,
    kFailed = 1,        // no pixels, or the bitmap could not be built
    kWriteFailed = 4,   // the file could not be written
    kNoMemory = 5,
    kUnsupported = 6    // no saver writes this format
  };

  // Writes width x height pixels of rowBytes each. topDown: the buffer's
  // first row is the picture's top row ("psd" reads the flag the other way
  // round: there it means the first row is the bottom). opaque sets every
  // alpha byte to 255, else invertAlpha stores 255 - alpha (both in the
  // caller's buffer for "psd"). saveFlags are the format's save flags
  // (compression, quality). "exr" is not written here (kUnsupported), nor
  // any format the image library cannot write with these pixels.
  static int SaveARGBAs(const char* path, const char* format, void const* pixels, unsigned width, unsigned height,
                        unsigned rowBytes, bool topDown, bool invertAlpha, int saveFlags, bool opaque, float dpiX,
                        float dpiY, bool unpremultiply);

  // Writes the image's colour (float rows: alpha, red, green, blue) as a
  // Radiance HDR file.
  static int SaveHDR(const char* path, EFImage& image);

  // Whether SaveARGBAs writes files of this format (an extension, any case).
  static bool CanSaveARGBAs(const char* format);

 private:
  EFImage* fImage;  // owned; null before a successful Load
};
