#pragma once

#include <atomic>
#include <cstdint>

// Integer colour conversions between RGB and the hue-based models HSB and HSL,
// and between RGB and YCbCr. Channels are 0..255; packed colours are
// 0xAARRGGBB.
//
// Scales:
//   hue         0..1535, 256 per sector (0 red, 256 yellow, 512 green,
//               768 cyan, 1024 blue, 1280 magenta); HSB uses -1 for "no hue".
//   HSB         saturation 0..256 (256 = full), brightness = max (0..255).
//   HSL         saturation = max - min (0..255), lightness = max + min
//               (0..510, twice the usual lightness).
//   YCbCr       Y, Cb, Cr in 0..255, chroma offset by 128; packed as Y in
//               bits 16-23, Cb in 8-15, Cr in 0-7, alpha kept.
class CColorConversion {
 public:
  // Builds the reciprocal table once; every conversion that needs it calls
  // this itself.
  static void ComputeXDiv0to255Table();

  static void RGBtoHSB(unsigned int argb, int& hue, int& saturation, int& brightness);
  static void RGBtoHSB(int r, int g, int b, int& hue, int& saturation, int& brightness);
  // Packed result with alpha 255.
  static unsigned int HSBtoRGB(int hue, int saturation, int brightness);
  static void HSBtoRGB(int hue, int saturation, int brightness, int& r, int& g, int& b);

  static void RGBtoHSL(unsigned int argb, int& hue, int& saturation, int& lightness);
  static void RGBtoHSL(int r, int g, int b, int& hue, int& saturation, int& lightness);
  // Packed result with alpha 255; a hue outside 0..1535 gives the gray of the
  // lightness.
  static unsigned int HSLtoRGB(int hue, int saturation, int lightness);
  // A hue outside 0..1535 writes nothing.
  static void HSLtoRGB(int hue, int saturation, int lightness, int& r, int& g, int& b);

  static void RGBtoLightness(int r, int g, int b, int& lightness);

  static unsigned int RGBtoYCbCr(unsigned int argb);
  static void RGBtoYCbCr(int r, int g, int b, int& y, int& cb, int& cr);
  static unsigned int YCbCrtoRGB(unsigned int packed);
  static void YCbCrtoRGB(const int& y, const int& cb, const int& cr, int& r, int& g, int& b);

  // Entry 0 is 0, entry i is floor(2^20 / i) (12.20 fixed point).
  static int32_t kOneDiv0to255Table[256];
  // Set only after the table is complete.
  static std::atomic<bool> kOneDiv0to255Valid;
};
