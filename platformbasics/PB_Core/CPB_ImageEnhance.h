#pragma once

#include <cstdint>

// Tone and colour corrections of a 24- or 32-bit image in raw memory, from a
// source into a destination of the same size (they may be the same memory
// with the same row pitch: every operation measures before it writes, and
// reads each pixel before writing it). Channels are named by byte position
// c0, c1, c2; byte 3 of a 32-bit pixel is carried over unchanged.
class CPB_ImageEnhance {
 public:
  // Valid only when no argument is zero or null and depth is 24 or 32; an
  // invalid object touches no memory.
  CPB_ImageEnhance(unsigned char* src, int srcRowBytes, unsigned char* dst, int dstRowBytes, unsigned width,
                   unsigned height, unsigned depth);
  virtual ~CPB_ImageEnhance() {}

  // Neutral values: contrast 0, saturation 0, brightness 0, hue 0 (or any
  // whole number of turns).
  void AdjustContrast(float contrast);
  void AdjustSaturation(float saturation);
  void AdjustBrightness(float brightness);
  void AdjustHue(float hue);
  // Stretches each channel's range, measured in the rectangle (clipped to
  // the image; one holding no pixel measures the whole image), to 0..255
  // over the whole image. A flat channel is copied unchanged.
  void AutoLevels(int left, int top, int right, int bottom);
  void ColorTint(float amount, unsigned color, float intensity);
  // Brightness, contrast, saturation and hue per pixel, clamped once.
  void AdjustAll(float contrast, float brightness, float saturation, float hue);
  void CopyToSource();
  void CopyToDest();

  unsigned char mValid;
  unsigned char* mSrc;
  unsigned char* mDst;
  int mSrcRowBytes;
  int mDstRowBytes;
  uint32_t mWidth;
  uint32_t mHeight;
  uint32_t mBitsPerPixel;

 private:
  // Calls f(src pixel, dst pixel) for every pixel position.
  template <class F>
  void ForEach(F f);
  void Means(int m[3]);
};

// max(value, low), then min(that, high).
int clamp(int value, int low, int high);
