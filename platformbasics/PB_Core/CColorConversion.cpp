#include "CColorConversion.h"

#include <cstdint>

int32_t CColorConversion::kOneDiv0to255Table[256];
std::atomic<bool> CColorConversion::kOneDiv0to255Valid(false);

namespace {

// Channels index the reciprocal table, so they are held to 0..255.
inline int Channel(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline int Max3(int a, int b, int c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }
inline int Min3(int a, int b, int c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }

// A channel that came out past 0..255 (a saturation past full, a brightness
// or lightness out of range) is held to the nearest end, so the packed word
// stays the nearest colour instead of its low byte wrapping around.
inline unsigned int Pack(int r, int g, int b) {
  return 0xff000000u | (static_cast<unsigned int>(Channel(r)) << 16) |
         (static_cast<unsigned int>(Channel(g)) << 8) | static_cast<unsigned int>(Channel(b));
}

// Arguments far outside their scales make intermediate values that need
// more than an int; results are held to the int range.
inline int Held(int64_t v) { return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : static_cast<int>(v)); }

// Truncation toward zero, then held to 0..255 (NaN gives 0).
inline int ClampFloat(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<int>(v);
}

}  // namespace

void CColorConversion::ComputeXDiv0to255Table() {
  if (kOneDiv0to255Valid.load(std::memory_order_acquire)) return;
  kOneDiv0to255Table[0] = 0;
  for (int i = 1; i < 256; ++i) kOneDiv0to255Table[i] = (1 << 20) / i;
  kOneDiv0to255Valid.store(true, std::memory_order_release);
}

// ---- HSB ----

void CColorConversion::RGBtoHSB(unsigned int argb, int& hue, int& saturation, int& brightness) {
  RGBtoHSB(static_cast<int>((argb >> 16) & 0xff), static_cast<int>((argb >> 8) & 0xff),
           static_cast<int>(argb & 0xff), hue, saturation, brightness);
}

void CColorConversion::RGBtoHSB(int r, int g, int b, int& hue, int& saturation, int& brightness) {
  ComputeXDiv0to255Table();
  const int32_t* T = kOneDiv0to255Table;
  r = Channel(r);
  g = Channel(g);
  b = Channel(b);
  const int mx = Max3(r, g, b);
  const int mn = Min3(r, g, b);
  brightness = mx;
  if (mx == 0) {
    saturation = 0;
    hue = -1;
    return;
  }
  const int delta = mx - mn;
  const int satProduct = delta * T[mx];
  if (satProduct == 0) {
    saturation = 0;
    hue = -1;
    return;
  }
  // The scales are chosen so that HSBtoRGB gives the colour back exactly.
  // Saturation is the smallest s with (s x max) >> 8 = delta, that is
  // ceil(256 delta / max): HSBtoRGB then takes exactly delta off the maximum
  // and lands on the minimum. The reciprocal can only undershoot, so the
  // estimate is raised until it holds (a step or two).
  int s = satProduct >> 12;
  while (s * mx < delta * 256) ++s;
  saturation = s;
  // The hue moves away from its sector base by floor(256 x / delta), x being
  // the middle channel's distance from the minimum: that fraction makes
  // HSBtoRGB's ramp reproduce the middle channel in both the rising and the
  // falling sectors. Again the reciprocal can only undershoot.
  const auto part = [&](int x) {
    int f = (x * T[delta]) >> 12;
    while ((f + 1) * delta <= 256 * x) ++f;
    return f;
  };
  int h;
  if (r == mx)
    h = g >= b ? part(g - b) : 1536 - part(b - g);
  else if (g == mx)
    h = b >= r ? 512 + part(b - r) : 512 - part(r - b);
  else
    h = r >= g ? 1024 + part(r - g) : 1024 - part(g - r);
  hue = h;
}

unsigned int CColorConversion::HSBtoRGB(int hue, int saturation, int brightness) {
  ComputeXDiv0to255Table();
  int r = 0, g = 0, b = 0;
  HSBtoRGB(hue, saturation, brightness, r, g, b);
  return Pack(r, g, b);
}

void CColorConversion::HSBtoRGB(int hue, int saturation, int brightness, int& r, int& g, int& b) {
  const int64_t v = brightness;
  if (hue == 1536) {
    const int p = Held(v - ((int64_t{saturation} * v) >> 8));
    r = brightness;
    g = b = p;
    return;
  }
  // No hue (-1, as RGBtoHSB reports grays and black), other negative hues and
  // hues past the last sector: the gray of the brightness.
  if (hue < 0 || hue > 1791) {
    r = g = b = brightness;
    return;
  }
  const int64_t c = (int64_t{saturation} * v) >> 8;
  const int p = Held(v - c);
  const int frac = hue & 255;
  const int factor = (hue & 256) ? frac : 256 - frac;
  const int e = Held(v - ((factor * c) >> 8));
  const int vv = brightness;
  switch (hue >> 8) {
    case 0:
    case 6: r = vv; g = e; b = p; break;
    case 1: r = e; g = vv; b = p; break;
    case 2: r = p; g = vv; b = e; break;
    case 3: r = p; g = e; b = vv; break;
    case 4: r = e; g = p; b = vv; break;
    default: r = vv; g = p; b = e; break;
  }
}

// ---- HSL ----

void CColorConversion::RGBtoHSL(unsigned int argb, int& hue, int& saturation, int& lightness) {
  RGBtoHSL(static_cast<int>((argb >> 16) & 0xff), static_cast<int>((argb >> 8) & 0xff),
           static_cast<int>(argb & 0xff), hue, saturation, lightness);
}

void CColorConversion::RGBtoHSL(int r, int g, int b, int& hue, int& saturation, int& lightness) {
  ComputeXDiv0to255Table();
  const int32_t* T = kOneDiv0to255Table;
  r = Channel(r);
  g = Channel(g);
  b = Channel(b);
  int mx, mn, h;
  if (r < g) {
    if (r < b) {
      mn = r;
      if (g >= b) {  // green max, red min
        mx = g;
        h = 512 + (((b - r) * T[g - r]) >> 12);
      } else {  // blue max, red min
        mx = b;
        h = 1023 - (((g - r) * T[b - r]) >> 12);
      }
    } else {  // green max, blue min
      mx = g;
      mn = b;
      h = 511 - (((r - b) * T[g - b]) >> 12);
    }
  } else if (g >= b) {  // red max, blue min
    mx = r;
    mn = b;
    h = ((g - b) * T[r - b]) >> 12;
  } else if (r >= b) {  // red max, green min
    mx = r;
    mn = g;
    h = 1535 - (((b - g) * T[r - g]) >> 12);
  } else {  // blue max, green min
    mx = b;
    mn = g;
    h = 1024 + (((r - g) * T[b - g]) >> 12);
  }
  hue = h;
  saturation = mx - mn;
  lightness = mx + mn;
}

unsigned int CColorConversion::HSLtoRGB(int hue, int saturation, int lightness) {
  const int gray = lightness >> 1;
  int r = gray, g = gray, b = gray;
  HSLtoRGB(hue, saturation, lightness, r, g, b);
  return Pack(r, g, b);
}

void CColorConversion::HSLtoRGB(int hue, int saturation, int lightness, int& r, int& g, int& b) {
  if (saturation == 0) {
    r = g = b = lightness >> 1;
    return;
  }
  const int64_t l = lightness;
  int64_t d = l < saturation ? l : saturation;
  if (l + d > 510) d = l < 510 - l ? l : 510 - l;
  if (hue < 0 || hue > 1535) return;
  const int hi = Held((l + d) >> 1);
  const int lo = Held((l - d) >> 1);
  const int64_t base = (l - d) * 128;
  const int64_t h = hue;
  switch (hue >> 8) {
    case 0: r = hi; b = lo; g = Held((base + h * d) >> 8); break;
    case 1: g = hi; b = lo; r = Held((base + (511 - h) * d) >> 8); break;
    case 2: g = hi; r = lo; b = Held((base + (h - 512) * d) >> 8); break;
    case 3: b = hi; r = lo; g = Held((base + (1023 - h) * d) >> 8); break;
    case 4: b = hi; g = lo; r = Held((base + (h - 1024) * d) >> 8); break;
    default: r = hi; g = lo; b = Held((base + (1535 - h) * d) >> 8); break;
  }
}

void CColorConversion::RGBtoLightness(int r, int g, int b, int& lightness) {
  lightness = Held(int64_t{Max3(r, g, b)} + Min3(r, g, b));
}

// ---- YCbCr ----

unsigned int CColorConversion::RGBtoYCbCr(unsigned int argb) {
  int y, cb, cr;
  RGBtoYCbCr(static_cast<int>((argb >> 16) & 0xff), static_cast<int>((argb >> 8) & 0xff),
             static_cast<int>(argb & 0xff), y, cb, cr);
  return (argb & 0xff000000u) | (static_cast<unsigned int>(y) << 16) | (static_cast<unsigned int>(cb) << 8) |
         static_cast<unsigned int>(cr);
}

void CColorConversion::RGBtoYCbCr(int r, int g, int b, int& y, int& cb, int& cr) {
  r = Channel(r);
  g = Channel(g);
  b = Channel(b);
  // 12.20 weights; each row sums to 2^20 - 1 (luma) or 2^19 - 1 (chroma part),
  // so the results stay within 0..255.
  y = (313524 * r + 615514 * g + 119537 * b) >> 20;
  cb = ((b * 524288 - 176936 * r - 347351 * g) >> 20) + 128;
  cr = ((r * 524288 - 439028 * g - 85259 * b) >> 20) + 128;
}

unsigned int CColorConversion::YCbCrtoRGB(unsigned int packed) {
  const int y = static_cast<int>((packed >> 16) & 0xff);
  const int cb = static_cast<int>((packed >> 8) & 0xff);
  const int cr = static_cast<int>(packed & 0xff);
  int r, g, b;
  YCbCrtoRGB(y, cb, cr, r, g, b);
  return (packed & 0xff000000u) | (static_cast<unsigned int>(r) << 16) | (static_cast<unsigned int>(g) << 8) |
         static_cast<unsigned int>(b);
}

void CColorConversion::YCbCrtoRGB(const int& y, const int& cb, const int& cr, int& r, int& g, int& b) {
  const float Y = static_cast<float>(y);
  const float fcb = static_cast<float>(int64_t{cb} - 128);
  const float fcr = static_cast<float>(int64_t{cr} - 128);
  const float red = 1.402f * fcr + Y;
  const float green = (-0.34433f * fcb + Y) + (-0.71414f * fcr);
  const float blue = 1.772f * fcb + Y;
  r = ClampFloat(red);
  g = ClampFloat(green);
  b = ClampFloat(blue);
}
