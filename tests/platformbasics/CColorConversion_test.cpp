/*
 * Checks integer conversions between RGB and HSL, HSB and YCbCr, first against worked values and
 * then by round trips. Hue runs through six sectors of 256 steps, so values near 0 and near 1535
 * are neighbours. Scales differ by model: HSB saturation is full at 256 and brightness at 255,
 * while HSL lightness reaches 510. Most conversions come in a form with three integers and a
 * packed one, and the tests also cover where the two differ for odd input.
 */
#include "CColorConversion.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

namespace {

struct Rgb {
  int r, g, b;
};

// Entries are 2^20 / n rounded down, so 255 gives 4112. Entry 0 holds 0 instead of a quotient.
TEST(CColorConversion, ReciprocalTable) {
  CColorConversion::ComputeXDiv0to255Table();
  EXPECT_TRUE(CColorConversion::kOneDiv0to255Valid.load());
  EXPECT_EQ(0, CColorConversion::kOneDiv0to255Table[0]);
  EXPECT_EQ(1048576, CColorConversion::kOneDiv0to255Table[1]);
  EXPECT_EQ(4112, CColorConversion::kOneDiv0to255Table[255]);
  EXPECT_EQ((1 << 20) / 7, CColorConversion::kOneDiv0to255Table[7]);
}

// Lightness is the sum of the largest and smallest channel, and saturation their difference: 200,
// 100, 50 gives 250 and 150. Its hue is (100 - 50) * 256 / 150 = 85. Yellow, green and cyan come
// out one below the even steps 256, 512 and 768, and a gray reports hue 0.
TEST(CColorConversion, RGBtoHSLWorkedValues) {
  struct Case {
    Rgb c;
    int hue, sat, light;
  } const cases[] = {
      {{255, 0, 0}, 0, 255, 255},     {{0, 255, 0}, 511, 255, 255},   {{0, 0, 255}, 1024, 255, 255},
      {{255, 255, 0}, 255, 255, 255}, {{0, 255, 255}, 767, 255, 255}, {{255, 0, 255}, 1280, 255, 255},
      {{128, 128, 128}, 0, 0, 256},   {{200, 100, 50}, 85, 150, 250},
  };
  for (const Case& k : cases) {
    // Values that no row expects, so an output left unwritten would fail.
    int h = -7, s = -7, l = -7;
    CColorConversion::RGBtoHSL(k.c.r, k.c.g, k.c.b, h, s, l);
    EXPECT_EQ(k.hue, h) << k.c.r << "," << k.c.g << "," << k.c.b;
    EXPECT_EQ(k.sat, s) << k.c.r << "," << k.c.g << "," << k.c.b;
    EXPECT_EQ(k.light, l) << k.c.r << "," << k.c.g << "," << k.c.b;
    // The packed form reads the same channels and ignores alpha.
    int h2, s2, l2;
    CColorConversion::RGBtoHSL(0x5a000000u | (k.c.r << 16) | (k.c.g << 8) | k.c.b, h2, s2, l2);
    EXPECT_EQ(h, h2);
    EXPECT_EQ(s, s2);
    EXPECT_EQ(l, l2);
  }
  int l = 0;
  CColorConversion::RGBtoLightness(200, 100, 50, l);
  EXPECT_EQ(250, l);
}

TEST(CColorConversion, HSLtoRGBWorkedValues) {
  int r, g, b;
  CColorConversion::HSLtoRGB(0, 255, 255, r, g, b);
  EXPECT_EQ(255, r);
  EXPECT_EQ(0, g);
  EXPECT_EQ(0, b);
  // Without saturation the hue has no effect, and the gray is half the lightness.
  CColorConversion::HSLtoRGB(700, 0, 256, r, g, b);
  EXPECT_EQ(128, r);
  EXPECT_EQ(128, g);
  EXPECT_EQ(128, b);
  r = g = b = 77;
  // A hue outside 0..1535 leaves all three outputs as they were, so callers must set them
  // beforehand. The packed form has no old value to keep and answers with a gray, 200 / 2 = 0x64.
  CColorConversion::HSLtoRGB(1536, 100, 200, r, g, b);
  CColorConversion::HSLtoRGB(-5, 100, 200, r, g, b);
  EXPECT_EQ(77, r);
  EXPECT_EQ(77, g);
  EXPECT_EQ(77, b);
  EXPECT_EQ(0xffff0000u, CColorConversion::HSLtoRGB(0, 255, 255));
  EXPECT_EQ(0xff646464u, CColorConversion::HSLtoRGB(1536, 100, 200)) << "no hue: gray of the lightness";
}

// Hues -3 and 1800 give a gray of the brightness even at full saturation, but 1536 is still taken
// as red, unlike in HSL. There saturation 128 is half of 256, so the weaker channels are 200 *
// (256 - 128) / 256 = 100.
TEST(CColorConversion, HSBtoRGBWorkedValues) {
  struct Case {
    int hue, sat, bri;
    Rgb out;
  } const cases[] = {
      {0, 256, 255, {255, 0, 0}},     {128, 256, 255, {255, 128, 0}}, {1800, 256, 200, {200, 200, 200}},
      {-3, 256, 90, {90, 90, 90}},    {1536, 128, 200, {200, 100, 100}}, {1024, 256, 255, {0, 0, 255}},
      {512, 256, 255, {0, 255, 0}},   {1280, 256, 255, {255, 0, 255}},
  };
  for (const Case& k : cases) {
    int r, g, b;
    CColorConversion::HSBtoRGB(k.hue, k.sat, k.bri, r, g, b);
    EXPECT_EQ(k.out.r, r) << "hue " << k.hue;
    EXPECT_EQ(k.out.g, g) << "hue " << k.hue;
    EXPECT_EQ(k.out.b, b) << "hue " << k.hue;
    const unsigned packed = CColorConversion::HSBtoRGB(k.hue, k.sat, k.bri);
    EXPECT_EQ(0xff000000u | (k.out.r << 16) | (k.out.g << 8) | k.out.b, packed);
  }
}

TEST(CColorConversion, NoHueRoundTripsToGrayNotWhite) {
  // HSB marks a gray with hue -1, and the way back has to accept that marker.
  for (int v : {0, 1, 64, 128, 255}) {
    int h, s, bri;
    CColorConversion::RGBtoHSB(v, v, v, h, s, bri);
    EXPECT_EQ(-1, h);
    EXPECT_EQ(0, s);
    EXPECT_EQ(v, bri);
    int r, g, b;
    CColorConversion::HSBtoRGB(h, s, bri, r, g, b);
    EXPECT_EQ(v, r);
    EXPECT_EQ(v, g);
    EXPECT_EQ(v, b);
  }
}

// Pure and mixed colours along with the hard cases, such as near-grays, near-white and very dark
// ones. No entry is a true gray, so the HSB test can demand a hue of at least 0.
const Rgb kColours[] = {
    {255, 0, 0},   {0, 255, 0},     {0, 0, 255},     {255, 255, 0},  {0, 255, 255},   {255, 0, 255},
    {200, 100, 50}, {50, 100, 200}, {12, 200, 90},   {255, 0, 128},  {128, 0, 255},   {10, 20, 30},
    {250, 240, 1},  {1, 2, 3},      {100, 100, 101}, {37, 180, 181}, {255, 254, 253}, {66, 6, 66},
};

TEST(CColorConversion, HSBRoundTripTable) {
  for (const Rgb& c : kColours) {
    int h, s, v;
    CColorConversion::RGBtoHSB(c.r, c.g, c.b, h, s, v);
    EXPECT_GE(h, 0);
    EXPECT_LE(h, 1535);
    EXPECT_LE(s, 256);
    int r, g, b;
    CColorConversion::HSBtoRGB(h, s, v, r, g, b);
    EXPECT_LE(std::abs(r - c.r), 2) << c.r << "," << c.g << "," << c.b;
    EXPECT_LE(std::abs(g - c.g), 2) << c.r << "," << c.g << "," << c.b;
    EXPECT_LE(std::abs(b - c.b), 2) << c.r << "," << c.g << "," << c.b;
    // HSB and HSL agree on the hue to within rounding.
    int hl, sl, ll;
    CColorConversion::RGBtoHSL(c.r, c.g, c.b, hl, sl, ll);
    const int dh = std::abs(h - hl);
    // Hue is a circle: 1535 and 0 are one step apart, though their difference is 1535.
    EXPECT_TRUE(dh <= 2 || dh >= 1534) << h << " vs " << hl;
  }
}

// HSBtoRGB undoes RGBtoHSB exactly, in both forms, across the colour cube
// (every third level of each channel: 0, 3, ..., 255); before, about
// three colours in four came back one or two levels off.
TEST(CColorConversion, HSBRoundTripIsExact) {
  // Counts every miss but reports only the first five, as the loops visit 86 levels per channel,
  // 636056 colours in all.
  int wrong = 0;
  for (int r = 0; r < 256; r += 3)
    for (int g = 0; g < 256; g += 3)
      for (int b = 0; b < 256; b += 3) {
        int h, s, v;
        CColorConversion::RGBtoHSB(r, g, b, h, s, v);
        // The lower bound is -1 here because the cube contains grays.
        ASSERT_GE(h, -1);
        ASSERT_LE(h, 1535);
        ASSERT_GE(s, 0);
        ASSERT_LE(s, 256);
        int rr, gg, bb;
        CColorConversion::HSBtoRGB(h, s, v, rr, gg, bb);
        const unsigned packed = CColorConversion::HSBtoRGB(h, s, v);
        const unsigned want = 0xff000000u | (static_cast<unsigned>(r) << 16) | (static_cast<unsigned>(g) << 8) |
                              static_cast<unsigned>(b);
        if (rr != r || gg != g || bb != b || packed != want) {
          if (++wrong <= 5) ADD_FAILURE() << r << "," << g << "," << b << " came back " << rr << "," << gg << "," << bb;
        }
      }
  EXPECT_EQ(0, wrong);
}

// Hue keeps only whole 256ths of a sector, so the middle channel may shift: 200, 100, 50 has hue
// 85, and 50 + 150 * 85 / 256 is 99.8, not 100.
TEST(CColorConversion, HSLRoundTripTable) {
  for (const Rgb& c : kColours) {
    int h, s, l;
    CColorConversion::RGBtoHSL(c.r, c.g, c.b, h, s, l);
    int r, g, b;
    CColorConversion::HSLtoRGB(h, s, l, r, g, b);
    EXPECT_LE(std::abs(r - c.r), 2) << c.r << "," << c.g << "," << c.b;
    EXPECT_LE(std::abs(g - c.g), 2) << c.r << "," << c.g << "," << c.b;
    EXPECT_LE(std::abs(b - c.b), 2) << c.r << "," << c.g << "," << c.b;
  }
}

// White reaches only 254, which is the sum of the primaries' own values 76 + 149 + 29. Chroma is
// centred on 128, so black and white both have 128 there. The packed form carries the top byte
// through unchanged.
TEST(CColorConversion, YCbCrWorkedValues) {
  struct Case {
    Rgb c;
    int y, cb, cr;
  } const cases[] = {
      {{255, 255, 255}, 254, 128, 128}, {{0, 0, 0}, 0, 128, 128},   {{0, 0, 255}, 29, 255, 107},
      {{255, 0, 0}, 76, 84, 255},       {{0, 255, 0}, 149, 43, 21},
  };
  for (const Case& k : cases) {
    int y, cb, cr;
    CColorConversion::RGBtoYCbCr(k.c.r, k.c.g, k.c.b, y, cb, cr);
    EXPECT_EQ(k.y, y);
    EXPECT_EQ(k.cb, cb);
    EXPECT_EQ(k.cr, cr);
    const unsigned in = 0x81000000u | (k.c.r << 16) | (k.c.g << 8) | k.c.b;
    EXPECT_EQ(0x81000000u | (k.y << 16) | (k.cb << 8) | k.cr, CColorConversion::RGBtoYCbCr(in));
  }
}

TEST(CColorConversion, YCbCrBackAndClamping) {
  int r, g, b;
  CColorConversion::YCbCrtoRGB(254, 128, 128, r, g, b);
  EXPECT_EQ(254, r);
  EXPECT_EQ(254, g);
  EXPECT_EQ(254, b);
  // Red would be 255 + 1.402 * 127, about 433, and has to stop at 255 instead of wrapping.
  CColorConversion::YCbCrtoRGB(255, 255, 255, r, g, b);  // red, blue far above 255
  EXPECT_EQ(255, r);
  EXPECT_EQ(255, b);
  CColorConversion::YCbCrtoRGB(0, 0, 0, r, g, b);  // red, blue far below 0
  EXPECT_EQ(0, r);
  EXPECT_EQ(135, g) << "(0.34433 + 0.71414) x 128, truncated";
  EXPECT_EQ(0, b);
  EXPECT_EQ(0x12fefefeu, CColorConversion::YCbCrtoRGB(0x12fe8080u)) << "alpha kept";
  for (const Rgb& c : kColours) {
    int y, cb, cr;
    CColorConversion::RGBtoYCbCr(c.r, c.g, c.b, y, cb, cr);
    CColorConversion::YCbCrtoRGB(y, cb, cr, r, g, b);
    EXPECT_LE(std::abs(r - c.r), 3) << c.r << "," << c.g << "," << c.b;
    EXPECT_LE(std::abs(g - c.g), 3) << c.r << "," << c.g << "," << c.b;
    EXPECT_LE(std::abs(b - c.b), 3) << c.r << "," << c.g << "," << c.b;
  }
}

// Channels are limited to 0..255 before the conversion, so 999, -40, 128 must match 255, 0, 128 in
// all three results.
TEST(CColorConversion, OutOfRangeChannelsAreHeld) {
  int h, s, l, h2, s2, l2;
  CColorConversion::RGBtoHSL(999, -40, 128, h, s, l);
  CColorConversion::RGBtoHSL(255, 0, 128, h2, s2, l2);
  EXPECT_EQ(h2, h);
  EXPECT_EQ(s2, s);
  EXPECT_EQ(l2, l);
}

// The packed forms answer a colour in 0..255 per channel: arguments past
// their scales give the nearest colour, never a wrapped low byte.
TEST(CColorConversion, PackedResultsHoldOutOfRangeChannels) {
  struct Case {
    const char* what;
    bool hsb;
    int hue, sat, level;
    unsigned int expected;
  } const cases[] = {
      {"HSB saturation past full", true, 0, 300, 255, 0xffff0000u},
      {"HSB negative saturation", true, 0, -20, 255, 0xffffffffu},
      {"HSB brightness past 255", true, 0, 256, 300, 0xffff0000u},
      {"HSB negative brightness", true, 100, 256, -5, 0xff000000u},
      {"HSB gray past 255", true, -1, 0, 255, 0xffffffffu},
      {"HSL lightness past 510", false, 0, 255, 600, 0xffffffffu},
      {"HSL negative lightness", false, 0, 100, -50, 0xff000000u},
      {"HSL gray past 510", false, 700, 0, 800, 0xffffffffu},
  };
  for (const Case& c : cases) {
    const unsigned int got = c.hsb ? CColorConversion::HSBtoRGB(c.hue, c.sat, c.level)
                                   : CColorConversion::HSLtoRGB(c.hue, c.sat, c.level);
    EXPECT_EQ(c.expected, got) << c.what << std::hex << " got 0x" << got;
  }
  // Arguments at the ends of the int range: the intermediate products need
  // more than an int, and the answer is still the nearest colour.
  EXPECT_EQ(0xffffffffu, CColorConversion::HSLtoRGB(0, INT_MAX, INT_MAX)) << "lightness past full is white";
  EXPECT_EQ(0xffff0000u, CColorConversion::HSBtoRGB(0, INT_MAX, INT_MAX)) << "full saturation of red stays red";
  EXPECT_EQ(0xff000000u, CColorConversion::HSBtoRGB(300, 256, INT_MIN));
  int lightness = 0;
  // This function does not limit channels to 0..255; it is the sum that stops at the int range, as
  // twice INT_MAX does not fit. In the second call 0 + INT_MIN fits exactly.
  CColorConversion::RGBtoLightness(INT_MAX, INT_MAX, INT_MAX, lightness);
  EXPECT_EQ(INT_MAX, lightness);
  CColorConversion::RGBtoLightness(INT_MIN, 0, INT_MIN, lightness);
  EXPECT_EQ(INT_MIN, lightness);
  {
    int r, g, b;
    // Subtracting the middle value 128 from INT_MIN does not fit an int; wrapped around, it would
    // turn into a large positive chroma. Red depends on the other chroma, which sits at the
    // middle, so it stays at 128.
    CColorConversion::YCbCrtoRGB(128, INT_MIN, 128, r, g, b);
    EXPECT_EQ(0, b) << "a chroma far below the middle takes blue away, not adds it";
    EXPECT_EQ(128, r);
    CColorConversion::YCbCrtoRGB(128, 128, INT_MIN, r, g, b);
    EXPECT_EQ(0, r);
    // Green moves against Cr, so a Cr far below the middle drives it up to its limit while red
    // falls to 0.
    EXPECT_EQ(255, g);
  }

  // In range the packed form is the three-integer form.
  int r, g, b;
  CColorConversion::HSBtoRGB(300, 200, 180, r, g, b);
  EXPECT_EQ(0xff000000u | unsigned(r) << 16 | unsigned(g) << 8 | unsigned(b), CColorConversion::HSBtoRGB(300, 200, 180));
}

}  // namespace
