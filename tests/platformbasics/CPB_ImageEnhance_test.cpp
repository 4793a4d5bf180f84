#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "CPB_ImageEnhance.h"

namespace {

typedef std::array<int, 4> Px;  // c0, c1, c2, byte 3

// A small image of `pixels` (one row per entry of `rows`), 32 or 24 bits,
// with two spare bytes at the end of every row.
struct Image {
  Image(const std::vector<std::vector<Px>>& rows, int depth)
      : w(static_cast<int>(rows[0].size())), h(static_cast<int>(rows.size())), bpp(depth / 8),
        pitch(w * bpp + 2), mem(static_cast<size_t>(pitch * h), 0xEE) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < bpp; ++k) mem[static_cast<size_t>(y * pitch + x * bpp + k)] = static_cast<unsigned char>(rows[y][x][k]);
  }
  Px At(int x, int y) const {
    Px p{0, 0, 0, 0};
    for (int k = 0; k < bpp; ++k) p[k] = mem[static_cast<size_t>(y * pitch + x * bpp + k)];
    return p;
  }
  int w, h, bpp, pitch;
  std::vector<unsigned char> mem;
};

// Runs `op` in place on one 32-bit pixel.
Px One(Px in, const std::function<void(CPB_ImageEnhance&)>& op) {
  Image img({{in}}, 32);
  CPB_ImageEnhance e(img.mem.data(), img.pitch, img.mem.data(), img.pitch, 1, 1, 32);
  op(e);
  return img.At(0, 0);
}

TEST(CPB_ImageEnhance, PixelsWorkedByHand) {
  typedef std::function<void(CPB_ImageEnhance&)> Op;
  struct Case {
    const char* what;
    Px in;
    Op op;
    Px out;
  } cases[] = {
      {"hue a third", {10, 20, 30, 99}, [](CPB_ImageEnhance& e) { e.AdjustHue(1.0f / 3); }, {20, 30, 10, 99}},
      {"all: hue the other way", {10, 20, 30, 99}, [](CPB_ImageEnhance& e) { e.AdjustAll(0, 0, 0, 1.0f / 3); },
       {30, 10, 20, 99}},
      {"hue none", {10, 20, 30, 1}, [](CPB_ImageEnhance& e) { e.AdjustHue(0); }, {10, 20, 30, 1}},
      {"hue full turn", {10, 20, 30, 1}, [](CPB_ImageEnhance& e) { e.AdjustHue(1); }, {10, 20, 30, 1}},
      {"hue negative third", {10, 20, 30, 1}, [](CPB_ImageEnhance& e) { e.AdjustHue(-1.0f / 3); }, {30, 10, 20, 1}},
      {"grey", {0, 0, 255, 7}, [](CPB_ImageEnhance& e) { e.AdjustSaturation(-1); }, {76, 76, 76, 7}},
      {"all: saturation -1 skipped", {0, 0, 255, 7}, [](CPB_ImageEnhance& e) { e.AdjustAll(0, 0, -1, 0); },
       {0, 0, 255, 7}},
      {"saturation 0", {3, 90, 200, 7}, [](CPB_ImageEnhance& e) { e.AdjustSaturation(0); }, {3, 90, 200, 7}},
      // g = (151 x 100 + 28 x 50 + 77 x 200) >> 8 = 124; 124 + 2 (c - g).
      {"saturation doubled", {100, 50, 200, 7}, [](CPB_ImageEnhance& e) { e.AdjustSaturation(1); },
       {76, 0, 255, 7}},
      {"white", {3, 90, 200, 5}, [](CPB_ImageEnhance& e) { e.AdjustBrightness(1); }, {255, 255, 255, 5}},
      {"black", {3, 90, 200, 5}, [](CPB_ImageEnhance& e) { e.AdjustBrightness(-1); }, {0, 0, 0, 5}},
      {"brightness 0", {3, 90, 200, 5}, [](CPB_ImageEnhance& e) { e.AdjustBrightness(0); }, {3, 90, 200, 5}},
      // c + ((255 - c) x 8192) >> 14; c x 8192 >> 14.
      {"brighter by half", {3, 90, 200, 5}, [](CPB_ImageEnhance& e) { e.AdjustBrightness(0.5f); },
       {129, 172, 227, 5}},
      {"darker by half", {3, 90, 200, 5}, [](CPB_ImageEnhance& e) { e.AdjustBrightness(-0.5f); }, {1, 45, 100, 5}},
      {"tint grey 0", {0, 0, 0, 5}, [](CPB_ImageEnhance& e) { e.ColorTint(1, 0xff0000, 1); }, {0, 0, 1, 5}},
      {"tint grey 128", {128, 128, 128, 5}, [](CPB_ImageEnhance& e) { e.ColorTint(1, 0xff0000, 1); },
       {0, 0, 255, 5}},
      {"tint grey 255", {255, 255, 255, 5}, [](CPB_ImageEnhance& e) { e.ColorTint(1, 0xff0000, 1); },
       {254, 254, 255, 5}},
      // Amount 0 makes the identity tables: grey pixels stay, coloured ones
      // become their grey value (151 x 30 + 28 x 60 + 77 x 90) >> 8.
      {"tint amount 0, grey", {90, 90, 90, 5}, [](CPB_ImageEnhance& e) { e.ColorTint(0, 0xff0000, 1); },
       {90, 90, 90, 5}},
      {"tint amount 0, colour", {30, 60, 90, 5}, [](CPB_ImageEnhance& e) { e.ColorTint(0, 0xff0000, 1); },
       {51, 51, 51, 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, One(c.in, c.op)) << c.what;
}

TEST(CPB_ImageEnhance, ContrastMeansPerChannel) {
  // A uniform 200 image: the means are 200 (divided by the pixel count), so
  // flattening leaves it alone.
  Image flat({{{200, 200, 200, 1}, {200, 200, 200, 2}}, {{200, 200, 200, 3}, {200, 200, 200, 4}}}, 32);
  CPB_ImageEnhance e(flat.mem.data(), flat.pitch, flat.mem.data(), flat.pitch, 2, 2, 32);
  e.AdjustContrast(-0.5f);
  EXPECT_EQ((Px{200, 200, 200, 3}), flat.At(0, 1));

  // Means (10, 20, 60) of the channels (0 20 10 10 / 20 20 20 20 / 0 0 100 140).
  Image img({{{0, 20, 0, 9}, {20, 20, 0, 9}}, {{10, 20, 100, 9}, {10, 20, 140, 9}}}, 24);
  std::vector<unsigned char> out(img.mem.size(), 0);
  CPB_ImageEnhance c(img.mem.data(), img.pitch, out.data(), img.pitch, 2, 2, 24);
  c.AdjustContrast(-0.5f);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(10, out[static_cast<size_t>((i / 2) * img.pitch + (i % 2) * 3)]);
    EXPECT_EQ(60, out[static_cast<size_t>((i / 2) * img.pitch + (i % 2) * 3 + 2)]);
  }
  c.AdjustContrast(0.5f);  // k = 512: 2 (c - m) + m
  EXPECT_EQ(0, out[0]) << "2 x (0 - 10) + 10 = -10, clamped";
  EXPECT_EQ(220, out[static_cast<size_t>(img.pitch + 3 + 2)]) << "2 x (140 - 60) + 60";
  c.AdjustContrast(0);
  EXPECT_EQ(img.mem[5], out[5]);
  EXPECT_EQ(0xEE, img.mem[6]) << "row padding untouched";

  // AdjustAll with contrast -0.5 skips the step.
  Image all({{{0, 20, 0, 9}, {20, 20, 0, 9}}}, 32);
  const std::vector<unsigned char> before = all.mem;
  CPB_ImageEnhance a(all.mem.data(), all.pitch, all.mem.data(), all.pitch, 2, 1, 32);
  a.AdjustAll(-0.5f, 0, 0, 0);
  EXPECT_EQ(before, all.mem);
}

TEST(CPB_ImageEnhance, AutoLevelsRanges) {
  // Channel 0 spans 64-191, channel 1 0-128, channel 2 is flat.
  Image img({{{64, 0, 50, 1}, {191, 128, 50, 2}}, {{100, 64, 50, 3}, {130, 32, 50, 4}}}, 32);
  const Image orig = img;
  CPB_ImageEnhance e(img.mem.data(), img.pitch, img.mem.data(), img.pitch, 2, 2, 32);
  e.AutoLevels(0, 0, 0, 0);
  EXPECT_EQ((Px{0, 0, 50, 1}), img.At(0, 0));
  EXPECT_EQ((Px{255, 255, 50, 2}), img.At(1, 0)) << "scale 516; 128 x 512 >> 8 = 256, clamped";
  EXPECT_EQ((Px{(36 * 516) >> 8, 128, 50, 3}), img.At(0, 1));

  // Rectangles that hold no pixel measure the whole image; others are
  // clipped to it.
  const int rects[][4] = {{5, 0, 5, 10}, {3, 3, 9, 9}, {-5, -5, 40, 40}};
  for (const auto& r : rects) {
    Image again = orig;
    CPB_ImageEnhance a(again.mem.data(), again.pitch, again.mem.data(), again.pitch, 2, 2, 32);
    a.AutoLevels(r[0], r[1], r[2], r[3]);
    EXPECT_EQ(img.mem, again.mem) << r[0] << "," << r[1] << "," << r[2] << "," << r[3];
  }
  // A one-pixel rectangle: every channel flat, the image copied unchanged.
  Image one = orig;
  std::vector<unsigned char> dst(one.mem.size(), 0xEE);
  CPB_ImageEnhance p(one.mem.data(), one.pitch, dst.data(), one.pitch, 2, 2, 32);
  p.AutoLevels(1, 1, 2, 2);
  EXPECT_EQ(one.mem, dst);
}

TEST(CPB_ImageEnhance, CopiesAndInvalidObjects) {
  Image a({{{1, 2, 3, 4}, {5, 6, 7, 8}}}, 32), b({{{0, 0, 0, 0}, {0, 0, 0, 0}}}, 32);
  CPB_ImageEnhance e(a.mem.data(), a.pitch, b.mem.data(), b.pitch, 2, 1, 32);
  e.CopyToDest();
  EXPECT_EQ((Px{5, 6, 7, 8}), b.At(1, 0));
  b.mem[0] = 77;
  e.CopyToSource();
  EXPECT_EQ(77, a.At(0, 0)[0]);

  unsigned char mem[16] = {};
  const struct {
    unsigned char* src;
    int srcRow;
    unsigned char* dst;
    int dstRow;
    unsigned w, h, depth;
  } bad[] = {{nullptr, 4, mem, 4, 1, 1, 32}, {mem, 0, mem, 4, 1, 1, 32}, {mem, 4, nullptr, 4, 1, 1, 32},
             {mem, 4, mem, 0, 1, 1, 32},     {mem, 4, mem, 4, 0, 1, 32},  {mem, 4, mem, 4, 1, 0, 32},
             {mem, 4, mem, 4, 1, 1, 16}};
  for (const auto& c : bad) {
    CPB_ImageEnhance x(c.src, c.srcRow, c.dst, c.dstRow, c.w, c.h, c.depth);
    EXPECT_EQ(0, x.mValid);
    x.AdjustContrast(1);
    x.AdjustSaturation(1);
    x.AdjustBrightness(1);
    x.AdjustHue(0.5f);
    x.AutoLevels(0, 0, 0, 0);
    x.ColorTint(1, 0xffffff, 1);
    x.AdjustAll(1, 1, 1, 1);
    x.CopyToDest();
    x.CopyToSource();
  }
  for (unsigned char v : mem) EXPECT_EQ(0, v);

  const int cl[][4] = {{5, 0, 9, 5}, {-3, 0, 9, 0}, {12, 0, 9, 9}, {5, 9, 3, 3}};
  for (const auto& c : cl) EXPECT_EQ(c[3], clamp(c[0], c[1], c[2]));
}

// With large factors the steps of AdjustAll leave the byte range by far
// before the one clamp at the end: brightness 131000 lifts every channel
// towards 255 by about 131000 times its distance from it, and contrast and
// saturation of millions each multiply by about 2^31 / 256. Each channel
// still ends on the side of the pixel's grey (and of the channel mean) it
// was pushed to, the exact value of the arithmetic clamped once.
TEST(CPB_ImageEnhance, AdjustAllWithLargeFactorsClampsOnceAtTheEnd) {
  for (int depth : {32, 24}) {
    Image img({{{10, 200, 30, 6}, {250, 5, 128, 7}}}, depth);
    CPB_ImageEnhance e(img.mem.data(), img.pitch, img.mem.data(), img.pitch, 2, 1, static_cast<unsigned>(depth));
    e.AdjustAll(4.0e6f, 131000.0f, 8.0e6f, 0);
    EXPECT_EQ((Px{255, 0, 255, depth == 32 ? 6 : 0}), img.At(0, 0)) << depth;
    EXPECT_EQ((Px{0, 255, 255, depth == 32 ? 7 : 0}), img.At(1, 0)) << depth;
    EXPECT_EQ(0xEE, img.mem[static_cast<size_t>(2 * img.bpp)]) << "row padding untouched";
  }
  // A hue turn on top multiplies once more; a third of a turn moves the
  // channels (c0, c1, c2) to (c2, c0, c1).
  Image img({{{10, 200, 30, 6}, {250, 5, 128, 7}}}, 32);
  CPB_ImageEnhance e(img.mem.data(), img.pitch, img.mem.data(), img.pitch, 2, 1, 32);
  e.AdjustAll(4.0e6f, 131000.0f, 8.0e6f, 1.0f / 3);
  EXPECT_EQ((Px{255, 255, 0, 6}), img.At(0, 0));
  EXPECT_EQ((Px{255, 0, 255, 7}), img.At(1, 0));
}

// Factors too large for the fixed-point int take its nearest end instead of
// falling to 0 (which flattened, greyed or left alone an image asked to be
// changed the most); a factor that is not a number changes nothing.
TEST(CPB_ImageEnhance, FactorsBeyondTheIntRange) {
  typedef std::function<void(CPB_ImageEnhance&)> Op;
  struct Case {
    const char* what;
    Op op;
    Px out0, out1;  // of the pixels (10, 200, 30) and (250, 5, 128), means (130, 102, 79)
  } cases[] = {
      {"brightness 2e5", [](CPB_ImageEnhance& e) { e.AdjustBrightness(2.0e5f); }, {255, 255, 255, 1}, {255, 255, 255, 2}},
      {"brightness inf", [](CPB_ImageEnhance& e) { e.AdjustBrightness(INFINITY); }, {255, 255, 255, 1}, {255, 255, 255, 2}},
      {"brightness -1e30", [](CPB_ImageEnhance& e) { e.AdjustBrightness(-1.0e30f); }, {0, 0, 0, 1}, {0, 0, 0, 2}},
      {"brightness NaN", [](CPB_ImageEnhance& e) { e.AdjustBrightness(NAN); }, {10, 200, 30, 1}, {250, 5, 128, 2}},
      {"contrast 1e7", [](CPB_ImageEnhance& e) { e.AdjustContrast(1.0e7f); }, {0, 255, 0, 1}, {255, 0, 255, 2}},
      {"contrast -1e30", [](CPB_ImageEnhance& e) { e.AdjustContrast(-1.0e30f); }, {255, 0, 255, 1}, {0, 255, 0, 2}},
      {"contrast NaN", [](CPB_ImageEnhance& e) { e.AdjustContrast(NAN); }, {10, 200, 30, 1}, {250, 5, 128, 2}},
      // Greys 36 and 186.
      {"saturation 1e7", [](CPB_ImageEnhance& e) { e.AdjustSaturation(1.0e7f); }, {0, 255, 0, 1}, {255, 0, 0, 2}},
      {"saturation NaN", [](CPB_ImageEnhance& e) { e.AdjustSaturation(NAN); }, {10, 200, 30, 1}, {250, 5, 128, 2}},
      // Saturation then measures the grey of the stretched distances from
      // the means, (-120, 98, -49) and (120, -97, 49): about -75 and 75.
      {"all: contrast and saturation 1e30",
       [](CPB_ImageEnhance& e) { e.AdjustAll(1.0e30f, 0, 1.0e30f, 0); }, {0, 255, 255, 1}, {255, 0, 0, 2}},
      {"all: NaN", [](CPB_ImageEnhance& e) { e.AdjustAll(NAN, NAN, NAN, NAN); }, {10, 200, 30, 1}, {250, 5, 128, 2}},
      // 3000000.25 turns are 2304000256 steps in single precision: whole
      // turns and a third, (c0, c1, c2) -> (c1, c2, c0).
      {"hue 3000000.25", [](CPB_ImageEnhance& e) { e.AdjustHue(3000000.25f); }, {200, 30, 10, 1}, {5, 128, 250, 2}},
      {"hue inf", [](CPB_ImageEnhance& e) { e.AdjustHue(INFINITY); }, {10, 200, 30, 1}, {250, 5, 128, 2}},
  };
  for (const Case& c : cases) {
    Image img({{{10, 200, 30, 1}, {250, 5, 128, 2}}}, 32);
    CPB_ImageEnhance e(img.mem.data(), img.pitch, img.mem.data(), img.pitch, 2, 1, 32);
    c.op(e);
    EXPECT_EQ(c.out0, img.At(0, 0)) << c.what;
    EXPECT_EQ(c.out1, img.At(1, 0)) << c.what;
  }
}

}  // namespace
