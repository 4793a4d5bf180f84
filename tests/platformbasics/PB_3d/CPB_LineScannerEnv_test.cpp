#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "CPB_LineScannerEnv.h"
#include "CPB_Offscreen.h"
#include "CPB_TextureMulTable.h"
#include "EnvLineRig.h"
#include "OffscreenTestImage.h"

namespace {

TEST(CPB_LineScannerEnv, ColourRowsAndMultipliers) {
  CPB_LineScannerEnv ls;
  EXPECT_EQ(16 * 256, ls.mRowRed32) << "grey to begin with";
  CPB_Point3d c{1.0f, 0.5f, 0.8f};
  ls.SetColor(&c);
  EXPECT_EQ(7936, ls.mRowRed32);
  EXPECT_EQ(4096, ls.mRowGreen32);
  EXPECT_EQ(6400, ls.mRowBlue32);
  EXPECT_EQ(3968, ls.mRowRed16);
  EXPECT_EQ(256u, ls.mMulGreen);
  ls.mMode12 = 1;
  ls.SetColor(&c);
  EXPECT_EQ(256u, ls.mMulRed);
  EXPECT_EQ(129u, ls.mMulGreen);
  EXPECT_EQ(205u, ls.mMulBlue);
  CPB_Point3d out{-2.0f, 7.0f, 0.0f};
  ls.SetColor(&out);
  EXPECT_EQ(0, ls.mRowRed32);
  EXPECT_EQ(7936, ls.mRowGreen32);
  ls.SetColor(static_cast<CPB_Point3d*>(nullptr));
  EXPECT_EQ(0, ls.mRowRed32);
  EXPECT_NE(nullptr, bm_32) << "the shared tables are built";
}

TEST(CPB_LineScannerEnv, CoveredHorizontalLines) {
  const struct {
    float y;
    int row0, row1;  // rows drawn with equal coverage, or row1 -1: one full row
  } cases[] = {{10.0f, 9, 10}, {10.5f, 10, -1}};
  for (const auto& c : cases) {
    EnvLine l;
    l.ls.SetAntiAlias(1);
    l.Draw(4.0f, c.y, 40.0f, c.y);
    const uint32_t a = l.At(20, c.row0);
    EXPECT_NE(0u, a & 0xffffffu) << c.y;
    if (c.row1 >= 0) {
      EXPECT_EQ(a, l.At(20, c.row1)) << c.y;
      EXPECT_LT(a & 0xffu, 0xffu) << "half coverage";
      EXPECT_EQ(0u, l.At(20, c.row1 + 1));
    } else {
      EXPECT_GE(a & 0xffu, 0xfeu) << "full coverage";
      EXPECT_EQ(0u, l.At(20, c.row0 + 1)) << "zero coverage leaves the pixel";
    }
    EXPECT_EQ(0u, l.At(20, c.row0 - 1));
    EXPECT_EQ(0u, l.At(2, c.row0)) << "before the start";
    EXPECT_EQ(0u, l.At(45, c.row0)) << "after the end";
  }
}

TEST(CPB_LineScannerEnv, PlainLinesSampleTheMap) {
  // With anti-aliasing off the map is sampled as in the covered path (not
  // the coordinates shown as colours). Coordinates address the map modulo
  // its own size.
  const struct {
    int side;
    float s;
    int column;
  } cases[] = {{256, 0.5f, 128}, {64, 0.5f, 32}, {64, 0.25f, 16}, {16, 0.75f, 12}};
  for (const auto& c : cases) {
    EnvLine l;
    l.map = Image32(c.side, c.side, 0xff000000u);
    for (int y = 0; y < c.side; ++y) std::memcpy(l.map->mBucket.PixelPtr(c.column, y), "\xff\x00\x00\xff", 4);
    l.ls.SetTexture(&l.map->mBucket, 2);
    l.ls.SetAntiAlias(0);
    l.Draw(4.0f, 10.0f, 40.0f, 10.0f, {c.s, 0.5f, 0}, {c.s, 0.5f, 0});
    const uint32_t p = l.At(20, 10);
    EXPECT_EQ(0u, p & 0xffff00u) << c.side << " " << c.s;
    EXPECT_GT(p & 0xffu, 0xf0u) << c.side << " " << c.s;
    EXPECT_EQ(0u, l.At(20, 9));
  }
}

TEST(CPB_LineScannerEnv, DepthTextureAndRefusals) {
  // A stored depth equal to the line's passes; a nearer one hides it.
  std::vector<int32_t> z(64 * 32, 0);
  const int32_t lineZ = 1 << 26;
  for (int x = 0; x < 64; ++x) z[10 * 64 + x] = x < 20 ? lineZ : lineZ + 1;
  EnvLine l;
  l.ls.zBuffer = z.data();
  l.Draw(4.0f, 10.0f, 40.0f, 10.0f);
  EXPECT_NE(0u, l.At(19, 10));
  EXPECT_EQ(0u, l.At(20, 10));
  EXPECT_EQ(lineZ, z[10 * 64 + 19]) << "the z buffer is not written";

  // Texels modulate the map: over a neutral (mid-grey) map black texels
  // give black, white ones light.
  EnvLine t;
  t.map = Image32(256, 256, 0xff808080u);
  t.ls.SetTexture(&t.map->mBucket, 2);
  auto black = Image32(8, 8, 0xff000000u);
  t.ls.SetTexture(&black->mBucket, 0);
  CPB_Point3d p0{4, 10.5f, 0.5f}, p1{40, 10.5f, 0.5f}, e{0.5f, 0.5f, 0};
  CPB_Point2d t0{0, 0}, t1{1, 0};
  t.ls.RealLineTo(p0, e, t0, p1, e, t1);
  EXPECT_EQ(0u, t.At(20, 10) & 0xffffffu);
  auto white = Image32(8, 8, 0xffffffffu);
  t.ls.SetTexture(&white->mBucket, 0);
  t.ls.RealLineTo(p0, e, t0, p1, e, t1);
  EXPECT_NEAR(bm_32[31 * 256 + 128] & 0xffu, t.At(20, 10) & 0xffu, 1u);  // opacity 255 of 256
  EXPECT_GT(t.At(20, 10) & 0xffu, 0x80u);

  // Nothing without a map, without a texture in the textured form, or for
  // a line of no length.
  EnvLine n;
  n.ls.SetTexture(nullptr, 2);
  n.Draw(4.0f, 10.0f, 40.0f, 10.0f);
  EXPECT_EQ(0u, n.At(20, 10));
  EnvLine u;
  u.ls.RealLineTo(p0, e, t0, p1, e, t1);
  EXPECT_EQ(0u, u.At(20, 10));
  u.Draw(20.0f, 10.0f, 20.0f, 10.0f);
  EXPECT_EQ(0u, u.At(20, 10));
  // Vertical lines go through the vertical fill.
  u.Draw(20.0f, 4.0f, 20.0f, 28.0f);
  EXPECT_NE(0u, u.At(20, 15));
  EXPECT_EQ(0u, u.At(22, 15));
}

}  // namespace
