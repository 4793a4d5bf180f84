/*
 * Exercises a trackball light map and its colour reduction on small 32-bit images, comparing exact
 * pixels where the arithmetic is fixed and ranges where shading or compositing rounds. The tests
 * climb from parts to whole: light directions and tables, the light list, the shaded fill, the
 * lens and screen blend, then the full draw under a colour limit. The quantiser comes last,
 * through its static helpers, through the light map and directly. Each test builds its own maps
 * and images, so tests are independent, but settings left on a map carry over to later calls
 * within a test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

#include "CPB_LightMap.h"
#include "CPB_Offscreen.h"
#include "CPB_WuColorQuantization.h"
#include "OffscreenTestImage.h"

namespace {

// Copies four raw bytes, so the bucket must be 32 bits deep and (x, y) must lie inside it.
void SetPx(CPB_PixelBucket& b, int x, int y, uint32_t v) { std::memcpy(b.PixelPtr(x, y), &v, 4); }

// ---- lights ----

TEST(CPB_LightMap, LightsAndTheirTables) {
  CPB_LightMap_Light l;
  l.SetColor(1, 2, 3);
  EXPECT_EQ(0x010203, l.Color());
  EXPECT_TRUE(l.IsLightOn());
  l.SetColor(0, 0, 0);
  EXPECT_FALSE(l.IsLightOn());
  l.SetSpec(1.0f, 0.25f);
  // The colour is still black here: a specular part alone is enough to count as on.
  EXPECT_TRUE(l.IsLightOn());
  EXPECT_EQ(0, l.SpecTable()[0]);
  for (int j = 1; j <= 2048; ++j) ASSERT_EQ(255, l.SpecTable()[j]) << j;

  // Directions: z from the distance of (x, y) to the centre; the position's
  // z only picks the hemisphere.
  const struct {
    CPB_Point3d p;
    int lx, ly, lz;
  } dirs[] = {{{0, 0, 1}, 0, 0, 1024}, {{0, 0, -1}, 0, 0, -1024}, {{1, 0, 1}, 1024, 0, 0}, {{0.6f, 0, 1}, 852, 0, 568}};
  // The vector is scaled to length 1024. For x = 0.6, z is 1 - 0.6 = 0.4 and the length 0.721,
  // giving 852 and 568.
  for (const auto& d : dirs) {
    l.SetLight(d.p);
    EXPECT_NEAR(d.lx, l.Lx(), 1) << d.p.x;
    EXPECT_EQ(d.ly, l.Ly());
    EXPECT_NEAR(d.lz, l.Lz(), 1) << d.p.x << " " << d.p.z;
    // The tracked position stays as given, not normalised.
    EXPECT_EQ(d.p.x, l.GetTrackLight().x);
  }
}

TEST(CPB_LightMap, DefaultsAddAndCopy) {
  CPB_LightMap m;
  ASSERT_EQ(5, m.GetLightsArr()->mCount);
  EXPECT_EQ(0x60606d, m.GetLightsArr()->mData[0]->Color());
  EXPECT_EQ(1024, m.GetLightsArr()->mData[3]->Lz());
  EXPECT_EQ(127, m.GetClampDiffuse());
  EXPECT_EQ(128, m.GetNumDiffuseColors());
  m.SetSize(10);
  // Half the size goes to each side of the centre: 20 - 5 = 15 and 20 + 5 = 25.
  const CPB_Rect r = m.GetRect(20, 30);
  EXPECT_EQ(15, r.left);
  EXPECT_EQ(25, r.top);
  EXPECT_EQ(25, r.right);
  EXPECT_EQ(35, r.bottom);

  ASSERT_TRUE(m.AddLight(0xffffff, CPB_Point3d{0, 0, 1}, 0.5f, 0.0f));
  // The new light is appended after the five defaults. Intensity 0.5 lands just under half: 255
  // becomes 126, and further down 128 becomes 63 (0x3f).
  const IPB_LightMap_Light* added = m.GetLightsArr()->mData[5];
  EXPECT_EQ(126, added->LightRed());
  EXPECT_EQ(126, added->LightBlue());

  CPB_LightMap dark;
  dark.DeleteAllLights();
  ASSERT_TRUE(dark.AddLight(0, CPB_Point3d{0, 0, 1}, 0.5f, 0.0f));   // off
  ASSERT_TRUE(dark.AddLight(0x808080, CPB_Point3d{0.5f, 0, 1}, 0.5f, 0.1f));
  dark.SetBlur(0.5f);
  dark.SetNumSpecularColors(7);

  CPB_LightMap lit;
  // With 1 only lights that are on are copied, so the source's second light becomes the first
  // here; with 0 both come across.
  lit.CopyLightMap(dark, 1);
  ASSERT_EQ(1, lit.GetLightsArr()->mCount);
  EXPECT_EQ(0x3f3f3f, lit.GetLightsArr()->mData[0]->Color());
  EXPECT_EQ(0, std::memcmp(lit.GetLightsArr()->mData[0]->SpecTable(), dark.GetLightsArr()->mData[1]->SpecTable(),
                           CPB_LightMap_Light::kSpecEntries));
  EXPECT_EQ(0.5f, lit.GetBlur());
  EXPECT_EQ(7, lit.GetNumSpecularColors());
  lit.CopyLightMap(dark, 0);
  EXPECT_EQ(2, lit.GetLightsArr()->mCount);
  lit.CopyLightMap(lit, 0);
  EXPECT_EQ(0, lit.GetLightsArr()->mCount) << "copying itself ends with no lights";

  // Blend images too small or of another depth would let the lens read
  // past them.
  auto small = Image32(200, 254, 0);
  m.SetBlendBucket(&small->mBucket);
  EXPECT_EQ(nullptr, m.GetBlendBucket());
  auto ok = Image32(254, 254, 0);
  m.SetBlendBucket(&ok->mBucket);
  // The map keeps the caller's pointer rather than a copy, so the image must outlive its use.
  EXPECT_EQ(&ok->mBucket, m.GetBlendBucket());
}

TEST(CPB_LightMap, TrackBallFill) {
  CPB_LightMap m;
  // Size 258 around 128 spans -1 to 257, so the square covers the whole image and every pixel must
  // lose its 0x12 alpha.
  m.SetSize(258);
  auto img = Image32(256, 256, 0x12345678);
  m.DrawTrackBallFill(&img->mBucket, 128, 128);
  std::set<uint32_t> colours;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const uint32_t p = Px(img->mBucket, x, y);
      ASSERT_EQ(0xffu, p >> 24) << x << "," << y;
      for (int s = 0; s < 24; s += 8) ASSERT_LE((p >> s) & 255u, 248u) << x << "," << y;
      colours.insert(p);
    }
  EXPECT_GT(colours.size(), 100u) << "the sphere is shaded";
  // The light from the upper left makes that side brighter than the lower
  // right.
  const uint32_t ul = Px(img->mBucket, 80, 100), lr = Px(img->mBucket, 176, 156);
  // The two points mirror each other through the centre (128 ± 48, 128 ± 28), so only the light's
  // direction can tell them apart.
  EXPECT_GT((ul >> 16) & 255u, (lr >> 16) & 255u);

  CPB_LightMap none;
  none.DeleteAllLights();
  none.SetSize(20);
  auto small = Image32(30, 30, 0x12345678);
  // Without lights the square from 5 to 24 still turns opaque black, corners included.
  none.DrawTrackBallFill(&small->mBucket, 15, 15);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x)
      EXPECT_EQ(x >= 5 && x < 25 && y >= 5 && y < 25 ? 0xff000000u : 0x12345678u, Px(small->mBucket, x, y));
  // No radius, no size or a square outside the image: nothing drawn.
  auto untouched = Image32(30, 30, 7);
  none.DrawTrackBallFill(&untouched->mBucket, 0, 15);
  none.DrawTrackBallFill(&untouched->mBucket, 100, 15);
  none.SetSize(0);
  none.DrawTrackBallFill(&untouched->mBucket, 15, 15);
  none.DrawTrackBallFill(nullptr, 15, 15);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) EXPECT_EQ(7u, Px(untouched->mBucket, x, y));
}

TEST(CPB_LightMap, LensDeformationAndScreenBlend) {
  auto src = Image32(256, 256, 0);
  // Green stores the source column and blue the row, so a deformed pixel tells where it was
  // sampled.
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) SetPx(src->mBucket, x, y, 0xff000000u | (static_cast<uint32_t>(x) << 8) | y);
  CPB_LightMap m;
  auto plain = Image32(256, 256, 0);
  m.LoopDeformation(&plain->mBucket, &src->mBucket, 0.0f);
  for (int y = 0; y < 256; y += 5)
    for (int x = 0; x < 256; x += 3)
      for (int s = 0; s < 24; s += 8)  // composited by an alpha of 255
        ASSERT_NEAR((Px(src->mBucket, x, y) >> s) & 255, (Px(plain->mBucket, x, y) >> s) & 255, 1) << x << "," << y;
  for (float coefficient : {0.1f, 1.0f, 5.0f}) {
    auto lens = Image32(256, 256, 0);
    m.LoopDeformation(&lens->mBucket, &src->mBucket, coefficient);
    int changed = 0;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        // The lens leaves a border alone: one pixel at the left and top, two at the right and
        // bottom.
        const bool edge = x == 0 || y == 0 || x >= 254 || y >= 254;
        if (edge) {
          ASSERT_EQ(Px(plain->mBucket, x, y), Px(lens->mBucket, x, y)) << x << "," << y;
        }
        changed += Px(plain->mBucket, x, y) != Px(lens->mBucket, x, y);
      }
    EXPECT_GT(changed, 1000) << coefficient;
    // The centre is magnified: a pixel near it samples closer to it.
    const uint32_t near = Px(lens->mBucket, 137, 127);
    // Column 137 must have read a source column from 127 to 136: pulled towards the centre, never
    // past it.
    EXPECT_LT((near >> 8) & 255u, 137u) << coefficient;
    EXPECT_GE((near >> 8) & 255u, 127u) << coefficient;
  }

  EXPECT_EQ(0x11223344u, PBX_ChopIntensity(0x7f000000u, 0x11223344u));
  // Screen blend per channel: 128 + 128 - 128 * 128 / 256 = 192 (0xc0). The first pixel's alpha
  // stays here, whereas the case above returns the second pixel whole.
  EXPECT_EQ(0xffc0c0c0u, PBX_ChopIntensity(0xff808080u, 0x00808080u));
  EXPECT_EQ(0x10ffffffu, PBX_ChopIntensity(0x10ffffffu, 0xffffffffu));

  auto dst = Image32(4, 4, 0xff808080u);
  auto over = Image32(4, 4, 0xff808080u);
  SetPx(over->mBucket, 1, 1, 0xff000000u);
  EXPECT_TRUE(m.IntensityBlend(&dst->mBucket, &over->mBucket));
  EXPECT_EQ(0xffc0c0c0u, Px(dst->mBucket, 0, 0));
  EXPECT_EQ(0xff808080u, Px(dst->mBucket, 1, 1));
}

TEST(CPB_LightMap, WholePipeline) {
  CPB_LightMap m;
  m.SetSize(258);
  auto blend = Image32(256, 256, 0xff204080u);
  m.SetBlendBucket(&blend->mBucket);
  m.SetLoopCoeff(0.5f);
  // Three diffuse and two specular colours allow at most 3 + 2 = 5 in the unblurred picture. Blur
  // mixes neighbours and so exceeds that.
  m.SetNumDiffuseColors(3);
  m.SetNumSpecularColors(2);
  m.SetBlur(0.25f);
  auto img = Image32(256, 256, 0);
  m.DrawTrackBall(&img->mBucket, 128, 128);
  std::set<uint32_t> before_blur;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) before_blur.insert(Px(img->mBucket, x, y));
  EXPECT_GT(before_blur.size(), 5u) << "the blur softens the bands";

  m.SetBlur(0.0f);
  auto banded = Image32(256, 256, 0);
  m.DrawTrackBall(&banded->mBucket, 128, 128);
  std::set<uint32_t> bands;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) bands.insert(Px(banded->mBucket, x, y));
  EXPECT_LE(bands.size(), 5u);
  m.DrawTrackBall(nullptr, 0, 0);
}

// ---- colour quantisation ----

TEST(WuColorQuantization, LightnessAndCells) {
  // Lightness is the largest plus the smallest channel: 200 + 56 = 256, the first value of the
  // bright half.
  EXPECT_EQ(256, WuColorQuantization::Lightness(200, 100, 56));
  EXPECT_EQ(255, WuColorQuantization::Lightness(200, 100, 55));
  // Kind 1 takes only lightness below 256, kind 2 only the rest; a refused colour gives -1. The
  // index is (r/8 + 1) * 1089 + (g/8 + 1) * 33 + b/8 + 1, so 200, 100, 55 gives 26 * 1089 + 13 *
  // 33 + 7 = 28750.
  const struct {
    int r, g, b, kind, want;
  } cases[] = {{255, 255, 255, 1, -1}, {0, 0, 0, 1, 1123},     {255, 255, 255, 2, 35936}, {200, 100, 56, 1, -1},
               {200, 100, 55, 2, -1},  {200, 100, 55, 1, 28750}, {0, 0, 0, 2, -1},         {0, 0, 0, 0, 1123}};
  for (const auto& c : cases)
    EXPECT_EQ(c.want, WuColorQuantization::ColorIndex(c.r, c.g, c.b, c.kind)) << c.r << " " << c.b << " " << c.kind;
}

TEST(WuColorQuantization, Palettes) {
  CPB_LightMap m;
  // Two dark colours and a bright one.
  auto img = Image32(8, 8, 0xff0a141eu);
  for (int y = 0; y < 8; ++y)
    for (int x = 4; x < 8; ++x) SetPx(img->mBucket, x, y, 0xff643214u);
  SetPx(img->mBucket, 0, 0, 0xffc86438u);  // lightness 256: bright half

  auto same = Image32(8, 8, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) SetPx(same->mBucket, x, y, Px(img->mBucket, x, y));
  // Counts of 128 and 200 reduce neither half, so even the alpha survives.
  m.QuantizeColor(same->mBucket, 128, 200, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(Px(img->mBucket, x, y), Px(same->mBucket, x, y));

  // Reduced pixels come back with alpha 0. The single-colour red is (31 * 10 + 32 * 100) / 63 = 55
  // (0x37), the bright pixel being left out of the mean.
  struct {
    int diffuse;
    uint32_t left, right;
  } cases[] = {{2, 0x000a141eu, 0x00643214u},
               // One colour: the truncated mean of the 63 dark pixels.
               {1, 0x00372318u, 0x00372318u}};
  for (const auto& c : cases) {
    auto q = Image32(8, 8, 0);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) SetPx(q->mBucket, x, y, Px(img->mBucket, x, y));
    m.QuantizeColor(q->mBucket, c.diffuse, 128, 0);
    EXPECT_EQ(0xffc86438u, Px(q->mBucket, 0, 0)) << "the bright half is left alone";
    EXPECT_EQ(c.left, Px(q->mBucket, 1, 3)) << c.diffuse;
    EXPECT_EQ(c.right, Px(q->mBucket, 6, 3)) << c.diffuse;
  }

  // Pixels of one histogram cell give one colour whatever the count.
  auto cell = Image32(4, 4, 0xff101010u);
  // 16 and 19 both give 2 when divided by 8, hence one cell; the mean (15 * 16 + 19) / 16
  // truncates to 16.
  SetPx(cell->mBucket, 2, 2, 0xff131313u);
  WuColorQuantization* w = new WuColorQuantization;
  EXPECT_EQ(1, w->Quantize(cell->mBucket, 50, 0));
  delete w;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(0x00101010u, Px(cell->mBucket, x, y));
}

TEST(WuColorQuantization, ForceLowBlackCutsTheDisc) {
  CPB_LightMap m;
  m.SetSize(258);
  auto img = Image32(256, 256, 0xff808080u);
  // Without this pixel 0x80 would itself be each channel's minimum, and the grey disc would turn
  // to 0.
  SetPx(img->mBucket, 255, 0, 0xff000000u);  // each channel's minimum is 0
  m.QuantizeColor(img->mBucket, 128, 128, 1);
  // Both ends are inclusive and the whole row is checked. A failed ASSERT leaves only the lambda,
  // so the remaining rows still run.
  const auto kept = [&](int y, int from, int to) {
    for (int x = 0; x < 256; ++x)
      ASSERT_EQ(x >= from && x <= to ? 0x00808080u : 0u, Px(img->mBucket, x, y)) << x << "," << y;
  };
  kept(0, 94, 160);
  kept(1, 106, 148);
  kept(127, 0, 255);
  kept(128, 0, 255);
  // Channels at their minimum become 0 inside the disc too.
  auto dim = Image32(256, 256, 0xff804020u);
  // This lowers only red's minimum to 0. Green and blue are constant, so they sit at their minimum
  // and vanish, leaving red alone in the neighbour.
  SetPx(dim->mBucket, 128, 128, 0xff004020u);
  m.QuantizeColor(dim->mBucket, 128, 128, 1);
  EXPECT_EQ(0x00800000u, Px(dim->mBucket, 127, 128));
  EXPECT_EQ(0u, Px(dim->mBucket, 128, 128));
}

}  // namespace
