/*
 * Checks the conversions between RGB, HSV and packed 24-bit colours with tables of known pairs.
 * Hue is in degrees and the other components run from 0 to 1; where an input is refused, the
 * outputs must keep their old values.
 */
#include <gtest/gtest.h>

#include "ColorConversion.h"

namespace {

TEST(ColorConversion, RgbToHsv) {
  struct Case {
    // Greys have no hue and report -1. Hues below red wrap round, so (1, 0, 0.5) gives 330, not
    // -30.
    float r, g, b, h, s, v;
  } cases[] = {{1, 0, 0, 0, 1, 1},          {1, 1, 0, 60, 1, 1},     {1, 0, 0.5f, 330, 1, 1},
               {0, 1, 0, 120, 1, 1},        {0, 0, 1, 240, 1, 1},    {0.5f, 0.5f, 0.5f, -1, 0, 0.5f},
               {0, 0, 0, -1, 0, 0},         {0.2f, 0.4f, 0.4f, 180, 0.5f, 0.4f}};
  for (const Case& c : cases) {
    float h, s, v;
    rgbToHsv(c.r, c.g, c.b, &h, &s, &v);
    EXPECT_FLOAT_EQ(c.h, h) << c.r << " " << c.g << " " << c.b;
    EXPECT_FLOAT_EQ(c.s, s);
    EXPECT_FLOAT_EQ(c.v, v);
  }
}

TEST(ColorConversion, HsvToRgbAndBack) {
  struct Case {
    float h, s, v, r, g, b;
  } cases[] = {{120, 1, 1, 0, 1, 0},   {360, 1, 1, 1, 0, 0},     {-1, 0, 0.3f, 0.3f, 0.3f, 0.3f},
               {330, 1, 1, 1, 0, 0.5f}, {30, 0.5f, 1, 1, 0.75f, 0.5f}, {240, 1, 0.5f, 0, 0, 0.5f}};
  for (const Case& c : cases) {
    float r, g, b;
    EXPECT_EQ(0, hsvToRgb(c.h, c.s, c.v, &r, &g, &b));
    EXPECT_FLOAT_EQ(c.r, r) << c.h;
    EXPECT_FLOAT_EQ(c.g, g) << c.h;
    EXPECT_FLOAT_EQ(c.b, b) << c.h;
  }
  float r = 9, g = 9, b = 9;
  // Zero saturation is accepted only together with the hue -1; a real hue contradicts it.
  EXPECT_EQ(-1, hsvToRgb(30, 0, 0.3f, &r, &g, &b));
  EXPECT_EQ(9, r);
  EXPECT_EQ(9, g);
  EXPECT_EQ(9, b);
}

TEST(ColorConversion, Packed) {
  float r = 9, g = 9, b = 9;
  uint32ToRgb(0xFF8000u, &r, &g, &b);
  EXPECT_FLOAT_EQ(1, r);
  EXPECT_FLOAT_EQ(128.0f / 255.0f, g);
  EXPECT_FLOAT_EQ(0, b);
  uint32ToRgb(0x123456u, &r, nullptr, &b);
  EXPECT_FLOAT_EQ(1, r);  // untouched without all three pointers

  unsigned packed = 0;
  rgbToUint32(1, 0.5f, 0, &packed);
  // Packing truncates: 0.5 * 255 = 127.5 becomes 127, which is 7F.
  EXPECT_EQ(0xFF7F00u, packed);
  rgbToUint32(0, 0, 1, &packed);
  EXPECT_EQ(0x0000FFu, packed);
}

}  // namespace
