#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "../PixelTestBucket.h"
#include "CPB_PixelBucket.h"
#include "CPB_ScannerTexture.h"
#include "OffscreenTestImage.h"

// Environment spans. In the light-map pass every pixel takes one dithered
// texel of the map, whose alpha (through the alpha table, times the
// constant alpha) is the pixel's coverage; bumped passes move the look-up
// by the slope codes of the bump texel.

namespace {

CPB_Point3d gPoints[3] = {{0, 0, 0.5f}, {16, 0, 0.5f}, {0, 16, 0.5f}};
const unsigned gTri[3] = {0, 1, 2};

// A 16 x 16 destination of one value, a 256-texel map of one texel and a
// light-map scanner over both, colour white.
struct LightPass {
  std::unique_ptr<CPB_Offscreen> dst;
  std::unique_ptr<CPB_Offscreen> map;
  std::vector<int32_t> z = std::vector<int32_t>(256, INT_MIN);
  CPB_ScannerEnv s;

  LightPass(uint32_t dest, uint32_t texel, uint32_t mode, int alpha) {
    dst = Image32(16, 16, dest);
    map = Image32(256, 256, texel);
    s.SetBucket(&dst->mBucket);
    s.SetClipRect(CPB_Rect{0, 0, 16, 16});
    s.mMode = mode;
    s.mAlpha = alpha;
    s.mPerspective = 0;
    s.mLightMapMode = 1;
    s.mEnvBucket = map->mBucket;
    s.mEnvSizeBits = 8;
    if (mode & 0xc) s.mZBuffer = z.data();
    CPB_Point3d white{1, 1, 1};
    s.SetColor(&white);
  }
  void Draw(const CPB_Point2d* env = nullptr) {
    s.UpdateScanner();
    CPB_Point2d flat[3] = {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
    s.ScanPlaneEnv(gPoints, const_cast<CPB_Point2d*>(env ? env : flat), gTri, nullptr, 3);
  }
  void DrawTextured(CPB_PixelBucket* tex, bool persp) {
    s.mPerspective = persp;
    s.SetTexture(tex, 0);
    s.UpdateScanner();
    CPB_Point2d env[3] = {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
    CPB_Point2d uv[3] = {{0, 0}, {1, 0}, {0, 1}};
    s.ScanPlaneEnvUV(gPoints, env, uv, gTri, nullptr, nullptr, 3);
  }
  uint32_t At(int x, int y) const { return Px(dst->mBucket, x, y); }
};

const uint32_t kDest = 0x80102030u;

TEST(CPB_LightMapSpans, CoverageWeight) {
  // The map's grey 128 under white gives 248 per channel. Stored pixels get
  // alpha 0; blends move every byte, alpha too, by floor((s - d) a / 256).
  const struct {
    int alpha;
    uint32_t texelAlpha;
    bool invert;
    uint32_t want;
  } cases[] = {
      {256, 0x00, true, 0x00f8f8f8u},   // table 255: W = 65280, stored
      {256, 0x01, true, 0x01f6f6f6u},   // table 254: W = 65024, a = 254
      {255, 0x00, true, 0x01f6f6f6u},   // W = 255 x 255: never stored unblended
      {1, 0x00, true, kDest},           // W = 255: no colour
      {256, 0xff, true, kDest},         // table 0
      {256, 0xff, false, 0x00f8f8f8u},  // the identity table swaps them
      {256, 0x00, false, kDest},
  };
  for (const auto& c : cases) {
    LightPass p(kDest, c.texelAlpha << 24 | 0x808080u, 0x2, c.alpha);
    p.s.SetAlphaTableInvert(c.invert);
    p.Draw();
    EXPECT_EQ(c.want, p.At(3, 3)) << std::hex << c.alpha << " " << c.texelAlpha << " " << c.invert;
    EXPECT_EQ(kDest, p.At(14, 14)) << "outside the triangle";
  }
}

TEST(CPB_LightMapSpans, ScreenDoorPassesHalfTheBlockAtAlpha128) {
  // The dither thresholds below 128 x 4096 sit at these (row, column)s of
  // each 4 x 4 block; the pixels they let through blend with
  // a = (255 x 128) >> 8 = 127 over black: floor(248 x 127 / 256) = 123.
  const bool pass[4][4] = {{1, 0, 1, 0}, {0, 1, 0, 1}, {0, 1, 0, 1}, {1, 0, 1, 0}};
  LightPass p(0, 0x808080u, 0x12, 128);
  p.Draw();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(pass[y][x] ? 0x7b7b7bu : 0u, p.At(x + 4, y + 4)) << x << "," << y;
}

TEST(CPB_LightMapSpans, DepthIsWrittenWhateverTheCoverage) {
  // A texel of no coverage leaves the colour but writes z at every pixel.
  LightPass p(kDest, 0xff808080u, 0xa, 256);
  p.Draw();
  EXPECT_EQ(kDest, p.At(3, 3));
  const int32_t written = p.z[3 * 16 + 3];
  EXPECT_NE(INT_MIN, written);
  EXPECT_EQ(INT_MIN, p.z[14 * 16 + 14]);

  // An equal depth passes the z test; a nearer stored depth rejects the
  // pixel, colour and z alike.
  LightPass q(kDest, 0x00808080u, 0xe, 256);
  q.z = p.z;
  q.s.mZBuffer = q.z.data();
  q.z[3 * 16 + 4] = INT_MAX;
  q.Draw();
  EXPECT_EQ(0x00f8f8f8u, q.At(3, 3));
  EXPECT_EQ(written, q.z[3 * 16 + 3]);
  EXPECT_EQ(kDest, q.At(4, 3));
  EXPECT_EQ(INT_MAX, q.z[3 * 16 + 4]);
}

TEST(CPB_LightMapSpans, DitheredCoordinates) {
  // Texel (128, 128) grey, its diagonal neighbour black, the two others
  // white. Both coordinates half a texel past (128, 128), with gradients
  // too small to matter: the pixels whose dither threshold is 128 x 4096 or
  // more fetch the diagonal texel, the others (128, 128) itself, none a
  // texel one step in x only or in y only.
  const bool moves[4][4] = {{0, 1, 0, 1}, {1, 0, 1, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}};
  LightPass p(kDest, 0x808080u, 0x2, 256);
  std::memcpy(p.map->mBucket.PixelPtr(129, 129), "\0\0\0\0", 4);
  std::memcpy(p.map->mBucket.PixelPtr(129, 128), "\xff\xff\xff\0", 4);
  std::memcpy(p.map->mBucket.PixelPtr(128, 129), "\xff\xff\xff\0", 4);
  const float c = 128.5f / 256.0f;
  const CPB_Point2d env[3] = {{c, c}, {c + 1e-5f, c + 1e-5f}, {c + 1e-5f, c + 1e-5f}};
  p.Draw(env);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(moves[y][x] ? 0u : 0xf8f8f8u, p.At(x, y)) << x << "," << y;

  // A coordinate constant along the span keeps its texel whatever the
  // dither adds.
  LightPass q(kDest, 0x808080u, 0x2, 256);
  std::memcpy(q.map->mBucket.PixelPtr(129, 129), "\0\0\0\0", 4);
  const CPB_Point2d steady[3] = {{c, c}, {c, c}, {c, c}};
  q.Draw(steady);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(0x00f8f8f8u, q.At(x, 2)) << x;
}

TEST(CPB_LightMapSpans, LightModulatesTheTexture) {
  // A uniform texture (200, 40, 40): light 128 keeps it, 0 blacks it out,
  // 255 brightens it to white; with the surface colour (255, 128, 204) of
  // the modulated mode each texel channel is scaled first, green to
  // (40 x 128) >> 11 = 2: 16.
  auto tex = Image32(8, 8, 0xffc82828u);
  const struct {
    uint32_t light;
    bool useColour;
    uint32_t want;
  } cases[] = {
      {0x808080u, false, 0xc82828u},
      {0x000000u, false, 0x000000u},
      {0xffffffu, false, 0xffffffu},
      {0x808080u, true, 0xc01018u},
  };
  for (const auto& c : cases)
    for (bool persp : {false, true})
      for (bool filter : {false, true}) {
        LightPass p(kDest, c.light, 0x2, 256);
        p.s.mFiltering = filter;
        p.s.mUseEnvColor = c.useColour;
        if (c.useColour) {
          CPB_Point3d colour{1.0f, 0.5f, 0.8f};
          p.s.SetColor(&colour);
        }
        p.DrawTextured(&tex->mBucket, persp);
        EXPECT_EQ(c.want, p.At(3, 3) & 0xffffffu) << std::hex << c.light << " " << persp << filter;
        EXPECT_EQ(persp ? 0x141cd21u : 0x1414d21u, persp ? p.s.mSlots.persp.mask : p.s.mSlots.affine.mask);
      }
}

}  // namespace

namespace {

// Bump displacement of the environment look-up, nearest and filtered slope
// codes: the map's texel (c, r) holds red c & 127 and green r & 127, which
// a white texture at row 31 turns into (31 x value) >> 4.
TEST(CPB_EnvironmentBumpSpans, SlopeCodesMoveTheLookUp) {
  auto map = Image32(256, 256, 0);
  for (int r = 0; r < 256; ++r)
    for (int c = 0; c < 256; ++c) {
      const uint32_t t = static_cast<uint32_t>(c & 127) << 16 | static_cast<uint32_t>(r & 127) << 8;
      std::memcpy(map->mBucket.PixelPtr(c, r), &t, 4);
    }
  auto tex = Image32(8, 8, 0xffffffffu);
  // Default offsets 4 (code - 7): code 15 moves +32 texels, code 0 -28.
  const struct {
    uint8_t code;
    int column, row;
  } cases[] = {{0x77, 64, 64}, {0xf7, 96, 64}, {0x07, 36, 64}, {0x7f, 64, 96}, {0x70, 64, 36}, {0xf0, 96, 36}};
  for (const auto& c : cases)
    for (bool filter : {false, true}) {
      auto dst = Image32(16, 16, 0);
      CPB_Offscreen bump(8, 8, 8, 0, 0);
      for (int y = 0; y < 8; ++y) std::memset(bump.mBucket.RowPtr(y), c.code, 8);
      CPB_ScannerEnv s;
      s.SetBucket(&dst->mBucket);
      s.SetClipRect(CPB_Rect{0, 0, 16, 16});
      s.mMode = 2;
      s.mAlpha = 256;
      s.mPerspective = 0;
      s.mFiltering = filter;
      s.mEnvBucket = map->mBucket;
      s.mEnvSizeBits = 8;
      s.SetTexture(&tex->mBucket, 0);
      s.mBumpTexture = &bump.mBucket;
      s.UpdateScanner();
      EXPECT_EQ(filter ? 0x474d01u : 0x434d01u, s.mSlots.affine.mask);
      const float at = 64.5f / 256.0f;
      CPB_Point2d env[3] = {{at, at}, {at, at}, {at, at}};
      CPB_Point2d uv[3] = {{0, 0}, {1, 0}, {0, 1}};
      s.ScanPlaneEnvUV(gPoints, env, uv, gTri, nullptr, nullptr, 3);
      const uint32_t want = static_cast<uint32_t>((31 * c.column) >> 4) << 16 | static_cast<uint32_t>((31 * c.row) >> 4) << 8;
      EXPECT_EQ(want, Px(dst->mBucket, 3, 3) & 0xffffffu) << std::hex << int(c.code) << " " << filter;
    }
}

}  // namespace

namespace {

// On a 16-bit destination the coverage weight a = W >> 8 becomes a 5-bit
// weight whose rounding the 4 x 4 blend dither spreads:
// a5 = (a + (threshold >> 5)) >> 3.
TEST(CPB_LightMapSpans, SixteenBitBlendWeights) {
  PB_Set16BitShifts(5, 5, 5);
  const struct {
    uint32_t texel;          // the map's one texel
    uint16_t dest;           // every destination pixel
    bool marked[4][4];       // the (row, column)s that get `atMark`
    uint16_t atMark, elsewhere;
  } cases[] = {
      // a = 254 (table 254): 31/32 where the threshold >> 5 is 0 or 1, the
      // full colour elsewhere. White light 128 is 31 in every field.
      {0x01808080u, 0, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}}, 0x7bde, 0x7fff},
      // a = 1 (table 1): 1/32 of black only where the threshold >> 5 is 7.
      {0xfe000000u, 0x7fff, {{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}}, 0x7bde, 0x7fff},
  };
  for (const auto& c : cases) {
    std::vector<uint16_t> px(16 * 16, c.dest);
    CPB_PixelBucket dst = DescribeBucket(reinterpret_cast<unsigned char*>(px.data()), 16, 16, 32, 16, true, 0);
    dst.mValid = 1;
    auto map = Image32(256, 256, c.texel);
    CPB_ScannerEnv s;
    s.SetBucket(&dst);
    s.SetClipRect(CPB_Rect{0, 0, 16, 16});
    s.mMode = 2;
    s.mAlpha = 256;
    s.mLightMapMode = 1;
    s.mEnvBucket = map->mBucket;
    s.mEnvSizeBits = 8;
    CPB_Point3d white{1, 1, 1};
    s.SetColor(&white);
    s.UpdateScanner();
    EXPECT_EQ(0x814140a1u, s.mSlots.main.mask);
    CPB_Point2d env[3] = {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
    s.ScanPlaneEnv(gPoints, env, gTri, nullptr, 3);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const uint16_t got = px[static_cast<size_t>(y + 4) * 16 + static_cast<size_t>(x + 4)];
        EXPECT_EQ(c.marked[y][x] ? c.atMark : c.elsewhere, got) << std::hex << c.texel << " " << x << "," << y;
      }
  }
}

}  // namespace
