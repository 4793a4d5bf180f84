/*
 * Converts colours between red-green-blue floats, hue-saturation-value and packed integers. The
 * functions share no state, and rgbToHsv marks colours without a hue by -1, the one hue hsvToRgb
 * accepts at zero saturation, so greys survive the round trip.
 */
#include "ColorConversion.h"

#include <algorithm>
#include <cmath>

extern "C" {

void rgbToHsv(float r, float g, float b, float* h, float* s, float* v) {
  const float max = std::max(r, std::max(g, b));
  const float min = std::min(r, std::min(g, b));
  *v = max;
  // Black leaves here, before the division by max.
  if (max == 0.0f) {
    *s = 0.0f;
    *h = -1.0f;
    return;
  }
  *s = (max - min) / max;
  if (*s == 0.0f) {
    *h = -1.0f;
    return;
  }
  const float delta = max - min;
  float hue;
  // The largest component picks the 120-degree range and the other two the offset in it. For (1,
  // 0, 0.5) the hue is -0.5, then -30 degrees, and wraps to 330.
  if (r == max)
    hue = (g - b) / delta;
  else if (g == max)
    hue = 2.0f + (b - r) / delta;
  else
    hue = 4.0f + (r - g) / delta;
  hue *= 60.0f;
  if (hue < 0.0f) hue += 360.0f;
  *h = hue;
}

int hsvToRgb(float h, float s, float v, float* r, float* g, float* b) {
  if (s == 0.0f) {
    if (h != -1.0f) return -1;
    *r = *g = *b = v;
    return 0;
  }
  // 360 is folded to 0, as it would otherwise land in a seventh sector and write nothing. A hue of
  // 90 with s = v = 1 gives sector 1.5, so i = 1, f = 0.5 and the colour (0.5, 1, 0).
  const float sector = h == 360.0f ? 0.0f : h / 60.0f;
  const float i = std::floor(sector);
  const float f = sector - i;
  const float p = v * (1.0f - s);
  const float q = v * (1.0f - s * f);
  const float t = v * (1.0f - s * (1.0f - f));
  float rgb[3];
  if (i == 0.0f) {
    rgb[0] = v, rgb[1] = t, rgb[2] = p;
  } else if (i == 1.0f) {
    rgb[0] = q, rgb[1] = v, rgb[2] = p;
  } else if (i == 2.0f) {
    rgb[0] = p, rgb[1] = v, rgb[2] = t;
  } else if (i == 3.0f) {
    rgb[0] = p, rgb[1] = q, rgb[2] = v;
  } else if (i == 4.0f) {
    rgb[0] = t, rgb[1] = p, rgb[2] = v;
  } else if (i == 5.0f) {
    rgb[0] = v, rgb[1] = p, rgb[2] = q;
  } else {
    return 0;  // hue outside [0, 360]: nothing to write
  }
  *r = rgb[0];
  *g = rgb[1];
  *b = rgb[2];
  return 0;
}

void uint32ToRgb(unsigned packed, float* r, float* g, float* b) {
  if (!r || !g || !b) return;
  *r = static_cast<float>((packed >> 16) & 255u) / 255.0f;
  *g = static_cast<float>((packed >> 8) & 255u) / 255.0f;
  *b = static_cast<float>(packed & 255u) / 255.0f;
}

// Components are not clamped, and one above 1 spills into the bits of its neighbour. (1, 0.5, 0)
// gives 255, 127, 0, packed as 0xFF7F00.
void rgbToUint32(float r, float g, float b, unsigned* packed) {
  // Converted to unsigned before shifting so that out-of-range components
  // give a defined (if meaningless) result.
  auto byte = [](float c) { return static_cast<unsigned>(static_cast<int>(c * 255.0f)); };
  *packed = byte(r) << 16 | byte(g) << 8 | byte(b);
}

}  // extern "C"
