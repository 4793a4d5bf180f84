// Radiance HDR files: pixel conversion, header lines, run-length planes and
// scan lines, and the reader's refusals of malformed files.

#include "EFIRgbe.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A memory stream holding bytes, or collecting what is written.
struct Stream {
  Stream() : file(std::tmpfile()) {}
  explicit Stream(const std::vector<unsigned char>& bytes) : file(std::tmpfile()) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
  }
  explicit Stream(const std::string& text) : Stream(std::vector<unsigned char>(text.begin(), text.end())) {}
  ~Stream() { std::fclose(file); }
  std::vector<unsigned char> Bytes() const {
    std::fflush(file);
    const long end = std::ftell(file);
    std::vector<unsigned char> out(static_cast<size_t>(end));
    std::rewind(file);
    if (end > 0) {
      EXPECT_EQ(out.size(), std::fread(out.data(), 1, out.size(), file));
    }
    return out;
  }
  std::string Text() const {
    const std::vector<unsigned char> b = Bytes();
    return std::string(b.begin(), b.end());
  }
  FILE* file;
};

TEST(RgbePixel, EncodesAndDecodes) {
  const struct {
    float r, g, b;
    unsigned char rgbe[4];
    float back[3];
  } cases[] = {{1.0f, 0.5f, 0.25f, {128, 64, 32, 129}, {1.0f, 0.5f, 0.25f}},
               {0.0f, 0.0f, 1e-33f, {0, 0, 0, 0}, {0, 0, 0}},
               {0.0f, 0.0f, 0.0f, {0, 0, 0, 0}, {0, 0, 0}},
               {3.0f, 0.0f, 0.0f, {192, 0, 0, 130}, {3.0f, 0, 0}},
               // A negative component cannot be stored: it becomes 0 rather
               // than wrapping round to a bright byte.
               {1.0f, -0.5f, 0.0f, {128, 0, 0, 129}, {1.0f, 0, 0}}};
  for (const auto& c : cases) {
    unsigned char rgbe[4];
    RGBE_FloatToRgbe(rgbe, c.r, c.g, c.b);
    EXPECT_EQ(0, std::memcmp(rgbe, c.rgbe, 4)) << c.r << " " << c.g << " " << c.b;
    float back[3];
    RGBE_RgbeToFloat(&back[0], &back[1], &back[2], rgbe);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(c.back[k], back[k]);
  }
  unsigned char nan[4];
  RGBE_FloatToRgbe(nan, std::nanf(""), std::nanf(""), std::nanf(""));
  EXPECT_EQ(0, nan[3]);
}

// Light beyond what a float holds (a highlight too bright for the half
// floats of a rendered frame) is stored as the brightest value the format
// holds, not as black; a component that is no number holds no light and
// leaves the others as they are, whichever component it is.
TEST(RgbePixel, InfiniteLightIsBrightAndNoNumberIsDark) {
  const float inf = HUGE_VALF, nan = std::nanf("");
  const struct {
    float r, g, b;
    bool bright[3];
    float back[3];  // where not bright
  } cases[] = {{inf, 0.5f, 0.5f, {true, false, false}, {0, 0, 0}},
               {0.5f, 0.25f, inf, {false, false, true}, {0, 0, 0}},
               {inf, inf, inf, {true, true, true}, {0, 0, 0}},
               {nan, 0.5f, 0.25f, {false, false, false}, {0, 0.5f, 0.25f}},
               {0.5f, nan, 0.25f, {false, false, false}, {0.5f, 0, 0.25f}},
               {0.5f, 0.25f, nan, {false, false, false}, {0.5f, 0.25f, 0}},
               {-inf, 0.5f, 0.25f, {false, false, false}, {0, 0.5f, 0.25f}}};
  for (const auto& c : cases) {
    unsigned char rgbe[4];
    RGBE_FloatToRgbe(rgbe, c.r, c.g, c.b);
    float back[3];
    RGBE_RgbeToFloat(&back[0], &back[1], &back[2], rgbe);
    for (int k = 0; k < 3; ++k) {
      if (c.bright[k])
        EXPECT_GT(back[k], 1e37f) << c.r << " " << c.g << " " << c.b << " component " << k;
      else
        EXPECT_FLOAT_EQ(c.back[k], back[k]) << c.r << " " << c.g << " " << c.b << " component " << k;
    }
  }
}

// The brightest pixel the format holds is mantissa 255 at exponent 255,
// just under the largest float: light from there up to the largest float is
// stored as that pixel, so a brighter light never comes back darker than a
// dimmer one, and a second component keeps its share of it.
TEST(RgbePixel, LightBeyondTheFormatsLargestIsTheLargest) {
  const float largest = std::ldexp(255.0f, 119);
  const float lights[] = {1e38f, 0.999f * largest, largest, 1.0001f * largest, 1.8e38f, 2.5e38f, 3.0e38f,
                          3.4e38f, FLT_MAX};
  float before = 0.0f;
  for (float light : lights) {
    SCOPED_TRACE(light);
    unsigned char rgbe[4];
    RGBE_FloatToRgbe(rgbe, light, light / 2, 0.0f);
    float back[3];
    RGBE_RgbeToFloat(&back[0], &back[1], &back[2], rgbe);
    EXPECT_GE(back[0], before) << "a brighter light comes back darker";
    before = back[0];
    if (light >= largest) {
      EXPECT_EQ(255, rgbe[0]);
      EXPECT_EQ(127, rgbe[1]);
      EXPECT_EQ(255, rgbe[3]);
      EXPECT_FLOAT_EQ(largest, back[0]);
    } else {
      EXPECT_NEAR(light, back[0], light / 128);
    }
    EXPECT_NEAR(back[0] / 2, back[1], back[0] / 128);
  }
}

TEST(RgbeHeader, WritesTheLinesOfTheRecord) {
  {
    Stream s;
    ASSERT_EQ(0, RGBE_WriteHeader(s.file, 640, 480, nullptr));
    EXPECT_EQ("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 480 +X 640\n", s.Text());
  }
  {
    Stream s;
    RGBE_HeaderInfo info{RGBE_VALID_PROGRAMTYPE | RGBE_VALID_GAMMA, "RENDER", 2.2f, 1.0f};
    ASSERT_EQ(0, RGBE_WriteHeader(s.file, 2, 1, &info));
    EXPECT_EQ("#?RENDER\nGAMMA=2.2\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n", s.Text());
  }
}

TEST(RgbeHeader, ReadsBackWhatWasWritten) {
  Stream s("#?RENDER extra\nEXPOSURE=0.5\nGAMMA=1.8\nSOFTWARE=x\nFORMAT=32-bit_rle_rgbe\n\n-Y 480 +X 640\n");
  RGBE_HeaderInfo info;
  int width = 0, height = 0;
  ASSERT_EQ(0, RGBE_ReadHeader(s.file, &width, &height, &info));
  EXPECT_EQ(640, width);
  EXPECT_EQ(480, height);
  EXPECT_EQ(RGBE_VALID_PROGRAMTYPE | RGBE_VALID_GAMMA | RGBE_VALID_EXPOSURE, info.valid);
  EXPECT_STREQ("RENDER", info.programtype);
  EXPECT_FLOAT_EQ(1.8f, info.gamma);
  EXPECT_FLOAT_EQ(0.5f, info.exposure);
}

TEST(RgbeHeader, RefusesMalformedHeaders) {
  const struct {
    const char* text;
    const char* why;
  } cases[] = {{"#?RADIANCE\nGAMMA=1\n\n-Y 1 +X 1\n", "no FORMAT specifier found"},
               {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n-Y 1 +X 1\n", "missing blank line after FORMAT specifier"},
               {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+X 1 -Y 1\n", "missing image size specifier"},
               {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", "ends after the format line"},
               {"", "empty"}};
  for (const auto& c : cases) {
    Stream s{std::string(c.text)};
    int width = 0, height = 0;
    EXPECT_EQ(-1, RGBE_ReadHeader(s.file, &width, &height, nullptr)) << c.why;
  }
}

// The size line's numbers are the picture's size or the header is refused: a
// forged count past what an int holds must not wrap round to a small size
// (whose lines would then read as a whole picture), nor may a negative one
// pass for a size.
TEST(RgbeHeader, SizeLineNumbersAreSizesOrRefused) {
  const struct {
    const char* size;
    int result, height, width;
  } cases[] = {{"-Y 4294967304 +X 8", -1, 0, 0},
               {"-Y 8 +X 4294967305", -1, 0, 0},
               {"-Y 99999999999999999999 +X 8", -1, 0, 0},
               {"-Y 8 +X -99999999999999999999", -1, 0, 0},
               {"-Y -1 +X 8", -1, 0, 0},
               {"-Y 8 +X -2147483649", -1, 0, 0},
               {"-Y 2147483648 +X 8", -1, 0, 0},
               {"-Y 2147483647 +X 9", 0, 2147483647, 9},
               {"-Y 3 +X 2147483647", 0, 3, 2147483647},
               {"-Y 0 +X 5", 0, 0, 5},
               {"-Y  12   +X  7", 0, 12, 7}};
  for (const auto& c : cases) {
    Stream s{std::string("#?RADIANCE\nEXPOSURE=2\nFORMAT=32-bit_rle_rgbe\n\n") + c.size + "\n"};
    int width = 0, height = 0;
    RGBE_HeaderInfo info;
    EXPECT_EQ(c.result, RGBE_ReadHeader(s.file, &width, &height, &info)) << c.size;
    if (c.result == 0) {
      EXPECT_EQ(c.height, height) << c.size;
      EXPECT_EQ(c.width, width) << c.size;
      EXPECT_FLOAT_EQ(2.0f, info.exposure) << c.size;
    }
  }
}

TEST(RgbeRunLength, EncodesPlanes) {
  std::vector<unsigned char> different(200);
  for (int i = 0; i < 200; ++i) different[i] = static_cast<unsigned char>(i);
  // Two literal runs, each its length and then its bytes: 128, then 72.
  std::vector<unsigned char> literals;
  for (const int first : {0, 128}) {
    const int count = first == 0 ? 128 : 72;
    literals.push_back(static_cast<unsigned char>(count));
    for (int i = first; i < first + count; ++i) literals.push_back(different[i]);
  }
  const struct {
    std::vector<unsigned char> plane;
    std::vector<unsigned char> packets;
  } cases[] = {{std::vector<unsigned char>(10, 7), {138, 7}},
               {{1, 1, 3, 3, 3, 3}, {130, 1, 132, 3}},
               {{1, 1, 2, 3, 3, 3, 3, 3}, {3, 1, 1, 2, 133, 3}},
               {different, literals}};
  for (const auto& c : cases) {
    Stream s;
    ASSERT_TRUE(RGBE_WriteBytes_RLE(s.file, c.plane.data(), static_cast<int>(c.plane.size())));
    EXPECT_EQ(c.packets, s.Bytes()) << c.plane.size();
  }
}

// Random pixels written and read back give each pixel's own conversion.
TEST(RgbeRunLength, ScanLinesRoundTrip) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(0.0f, 4.0f);
  for (int width : {7, 8, 33, 300}) {
    const int lines = 3;
    std::vector<float> pixels(static_cast<size_t>(width) * lines * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = i % 11 < 5 ? 1.5f : value(random);  // some runs
    Stream s;
    ASSERT_EQ(0, RGBE_WritePixels_RLE(s.file, pixels.data(), width, lines));
    const std::vector<unsigned char> bytes = s.Bytes();
    if (width < 8) {
      EXPECT_EQ(static_cast<size_t>(width) * lines * 4, bytes.size()) << "narrow lines are flat";
    } else {
      ASSERT_GE(bytes.size(), 4u);
      EXPECT_EQ((std::vector<unsigned char>{2, 2, static_cast<unsigned char>(width >> 8),
                                            static_cast<unsigned char>(width & 255)}),
                std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4));
    }
    std::rewind(s.file);
    std::vector<float> back(pixels.size(), -1.0f);
    ASSERT_EQ(0, RGBE_ReadPixels_RLE(s.file, back.data(), width, lines)) << width;
    for (size_t i = 0; i < pixels.size(); i += 3) {
      unsigned char rgbe[4];
      RGBE_FloatToRgbe(rgbe, pixels[i], pixels[i + 1], pixels[i + 2]);
      float expect[3];
      RGBE_RgbeToFloat(&expect[0], &expect[1], &expect[2], rgbe);
      for (int k = 0; k < 3; ++k) ASSERT_EQ(expect[k], back[i + k]) << width << " " << i;
    }
  }
}

// A file that is flat from some line on is read flat from there.
TEST(RgbeRunLength, ReadsFlatLinesAfterEncodedOnes) {
  std::vector<float> pixels(8 * 2 * 3, 0.5f);
  Stream s;
  ASSERT_EQ(0, RGBE_WritePixels_RLE(s.file, pixels.data(), 8, 1));
  ASSERT_EQ(0, RGBE_WritePixels(s.file, pixels.data(), 8));
  std::rewind(s.file);
  std::vector<float> back(pixels.size(), -1.0f);
  ASSERT_EQ(0, RGBE_ReadPixels_RLE(s.file, back.data(), 8, 2));
  for (float v : back) EXPECT_FLOAT_EQ(0.5f, v);
}

TEST(RgbeRunLength, RefusesMalformedScanLines) {
  const std::vector<unsigned char> eight = {2, 2, 0, 8};
  auto line = [&](std::vector<unsigned char> plane0) {
    std::vector<unsigned char> out = eight;
    out.insert(out.end(), plane0.begin(), plane0.end());
    for (int k = 1; k < 4; ++k) out.insert(out.end(), {136, 9});
    return out;
  };
  const struct {
    std::vector<unsigned char> bytes;
    int result;
    const char* why;
  } cases[] = {{{2, 2, 0, 9, 136, 1}, -1, "wrong scanline width"},
               {line({7, 1, 2, 3, 4, 5, 6, 7, 129, 8}), 0, "a run of 1 fills the last byte"},
               {line({6, 1, 2, 3, 4, 5, 6, 131, 8}), -1, "a run of 3 with two bytes left"},
               {line({0, 1}), -1, "a literal of 0"},
               {line({9, 1, 2, 3, 4, 5, 6, 7, 8, 9}), -1, "a literal past the plane"},
               {{2, 2, 0, 8, 136}, -1, "truncated packet"},
               {{2, 2}, -1, "truncated line start"}};
  for (const auto& c : cases) {
    Stream s(c.bytes);
    std::vector<float> out(8 * 3);
    EXPECT_EQ(c.result, RGBE_ReadPixels_RLE(s.file, out.data(), 8, 1)) << c.why;
  }
}

}  // namespace
