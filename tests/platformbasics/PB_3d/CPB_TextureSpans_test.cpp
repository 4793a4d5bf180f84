/*
 * Draws small triangles with hand-picked texels, colours and map values and checks single pixels
 * against values worked out by hand, then renders a textured quad through CPB_Context3d. The
 * scanner tests share one triangle and Prepare, which sets the target, clip, mode and alpha. Each
 * then sets its switches and its texture or map and calls UpdateScanner before the ScanPlane call,
 * so that the scanner is updated for the state it draws with. The mesh test keeps one context
 * through several draws, so textures and hints set for one draw remain for the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CPB_Context3d.h"
#include "CPB_MipMap.h"
#include "CPB_Offscreen.h"
#include "CPB_ScannerTexture.h"
#include "OffscreenTestImage.h"

namespace {

// A right triangle with legs of 16 pixels at constant depth. It covers the centres with x + y
// below 16, so pixel (3, 3) lies inside and (14, 14) outside.
CPB_Point3d gPoints[3] = {{0, 0, 0.5f}, {16, 0, 0.5f}, {0, 16, 0.5f}};
const unsigned gTri[3] = {0, 1, 2};

// A template, so that the same set-up serves the different scanner classes. The scanner gets the
// address of the bucket in dst, so dst must outlive the drawing.
template <class Scanner>
void Prepare(Scanner& s, CPB_Offscreen& dst) {
  s.SetBucket(&dst.mBucket);
  s.SetClipRect(CPB_Rect{0, 0, dst.mBucket.mWidth, dst.mBucket.mHeight});
  s.mMode = 2;
  s.mAlpha = 256;
}

// ---- texture stages ----

TEST(CPB_TextureSpans, ModulatedTexels) {
  // A uniform texture (200, 40, 40) under a colour plane: 0.5 gives each
  // channel's top five bits times 8 whatever the filter, 0 gives 0, and
  // just below 1 brightens to min(8 t + 254, 255).
  const struct {
    bool filter, clamp, persp;
    float colour;
    // For the channel 200 the five-bit value is 25 and for 40 it is 5, so a colour of 0.5 gives 25
    // x 8 = 200 and 5 x 8 = 40, or 0xc82828. Just below 1 even the weaker channel saturates: 40 +
    // 254 is above 255.
    uint32_t want;
  } cases[] = {
      {false, false, false, 0.5f, 0xc82828}, {true, false, false, 0.5f, 0xc82828}, {true, true, false, 0.5f, 0xc82828},
      {false, false, true, 0.5f, 0xc82828},  {true, false, true, 0.5f, 0xc82828},  {false, false, false, 0.0f, 0x000000},
      {false, false, false, 255.0f / 256.0f, 0xffffff},
  };
  auto tex = Image32(8, 8, 0xffc82828u);
  for (const auto& c : cases) {
    // A new image and scanner for each case keep switches and pixels of one case out of the next.
    auto dst = Image32(16, 16, 0);
    CPB_ScannerTextureRGB s;
    Prepare(s, *dst);
    s.mFiltering = c.filter;
    s.mClamping = c.clamp;
    s.mPerspective = c.persp;
    s.SetTexture(&tex->mBucket, 0);
    s.UpdateScanner();
    // Equal colours at the three corners make the plane flat, so the expected value does not
    // depend on where the pixel is sampled.
    CPB_Point3d col[3] = {{c.colour, c.colour, c.colour}, {c.colour, c.colour, c.colour}, {c.colour, c.colour, c.colour}};
    CPB_Point2d uv[3] = {{0, 0}, {1, 0}, {0, 1}};
    s.ScanPlaneUV(gPoints, col, uv, gTri, nullptr, nullptr, 3);
    EXPECT_EQ(c.want, Px(dst->mBucket, 3, 3) & 0xffffffu) << c.filter << c.clamp << c.persp << " " << c.colour;
    EXPECT_EQ(0u, Px(dst->mBucket, 14, 14)) << "outside the triangle";
  }
}

TEST(CPB_TextureSpans, TexelsWrapClampAndWeigh) {
  // A texture whose left column is white, the rest black: nearest texels
  // repeat it every 4 pixels (1 texel per pixel over 4 texels).
  auto tex = Image32(4, 4, 0xff000000u);
  // Four equal bytes spell white in whichever order the channels are stored.
  for (int y = 0; y < 4; ++y) std::memcpy(tex->mBucket.PixelPtr(0, y), "\xff\xff\xff\xff", 4);
  auto dst = Image32(16, 16, 0);
  CPB_ScannerTexture s;
  Prepare(s, *dst);
  s.mPerspective = 0;
  s.SetTexture(&tex->mBucket, 0);
  s.UpdateScanner();
  // Four repeats of 4 texels over 16 pixels make one texel per pixel: pixel 0 reads the white
  // column, pixel 1 a black one, and pixel 4 comes round to column 0 again.
  CPB_Point2d uv[3] = {{0, 0}, {4, 0}, {0, 4}};
  s.ScanPlaneUV(gPoints, uv, gTri, nullptr, 3);
  EXPECT_EQ(0xffffffffu, Px(dst->mBucket, 0, 2)) << "the texel is stored as it is";
  EXPECT_EQ(0xff000000u, Px(dst->mBucket, 1, 2));
  EXPECT_EQ(0xffffffffu, Px(dst->mBucket, 4, 2)) << "wraps";

  // Texel alpha with the inverted table: alpha 255 leaves the pixel, 0
  // stores it, 128 blends about half.
  const struct {
    uint32_t texel;
    // Zero marks the blended row, which is checked within a tolerance on the low byte only: (0x44
    // + 0xf0) / 2 = 154, give or take 2.
    uint32_t want;
  } alpha[] = {{0xff2040f0u, 0x11223344u}, {0x002040f0u, 0x002040f0u}, {0x802040f0u, 0x00000000u}};
  for (const auto& a : alpha) {
    auto t = Image32(4, 4, a.texel);
    auto d = Image32(16, 16, 0x11223344u);
    CPB_ScannerTexture ts;
    Prepare(ts, *d);
    ts.mPerspective = 0;
    ts.mTextureAlpha = 1;
    ts.SetTexture(&t->mBucket, 0);
    ts.UpdateScanner();
    ts.ScanPlaneUV(gPoints, uv, gTri, nullptr, 3);
    const uint32_t got = Px(d->mBucket, 3, 3);
    if (a.want)
      EXPECT_EQ(a.want, got) << std::hex << a.texel;
    else
      EXPECT_NEAR(static_cast<int>((0x44u + 0xf0u) / 2), static_cast<int>(got & 0xffu), 2) << std::hex << got;
  }
}

// ---- environment stages ----

TEST(CPB_TextureSpans, EnvironmentModulation) {
  const struct {
    uint32_t map;      // every environment texel
    bool texture;      // over a white texture
    bool useEnvColour; // the texel scaled by the surface colour
    float colour;
    // The values follow the rule of ModulatedTexels, with the map byte in the colour's place and
    // the five-bit surface colour or texel as the row. Byte 128 gives 8 x row, so row 31 gives 248
    // and row 15 gives 120 = 0x78; byte 255 on row 0 gives 254 = 0xfe.
    uint32_t want;
  } cases[] = {
      {0xff808080u, false, false, 1.0f, 0xf8f8f8},  // byte 128 at row 31: 248
      {0xff808080u, false, false, 0.5f, 0x808080},  // row 16
      {0xff000000u, false, false, 1.0f, 0x000000},
      {0xffffffffu, false, false, 0.0f, 0xfefefe},  // brightened towards white
      {0xff808080u, true, false, 0.25f, 0xf8f8f8},  // the texel's row, not the colour's
      {0xff808080u, true, true, 0.5f, 0x787878},    // (128 x 255) >> 11 = 15
  };
  for (const auto& c : cases) {
    auto dst = Image32(16, 16, 0);
    auto map = Image32(256, 256, c.map);
    auto tex = Image32(8, 8, 0xffffffffu);
    CPB_ScannerEnv s;
    Prepare(s, *dst);
    s.mPerspective = 0;
    s.mEnvBucket = map->mBucket;
    // The base-two logarithm of the map's side, 8 for 256 texels; it has to agree with the bucket
    // set above.
    s.mEnvSizeBits = 8;
    s.mUseEnvColor = c.useEnvColour;
    CPB_Point3d col{c.colour, c.colour, c.colour};
    s.SetColor(&col);
    if (c.texture) s.SetTexture(&tex->mBucket, 0);
    s.UpdateScanner();
    CPB_Point2d env[3] = {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
    CPB_Point2d uv[3] = {{0, 0}, {1, 0}, {0, 1}};
    // The entry point must match the state: ScanPlaneEnvUV supplies the texture coordinates that a
    // scanner with a texture needs, ScanPlaneEnv has none.
    if (c.texture)
      s.ScanPlaneEnvUV(gPoints, env, uv, gTri, nullptr, nullptr, 3);
    else
      s.ScanPlaneEnv(gPoints, env, gTri, nullptr, 3);
    EXPECT_EQ(c.want, Px(dst->mBucket, 3, 3) & 0xffffffu) << std::hex << c.map << " " << c.colour;
  }

  // Coordinates address the map modulo its own size, and a coordinate
  // constant along the span keeps one texel whatever the dither adds.
  for (int side : {16, 64, 256, 512}) {
    auto dst = Image32(16, 16, 0);
    auto map = Image32(side, side, 0xff000000u);
    // The coordinate 1.25 used below lands on this column after wrapping: for a side of 16, 1.25 x
    // 16 = 20, and 20 modulo 16 is 4. The other columns are black, so a look-up one texel off
    // would give 0 instead of 248.
    const int col = side / 4;
    for (int y = 0; y < side; ++y) std::memcpy(map->mBucket.PixelPtr(col, y), "\x80\x80\x80\xff", 4);
    CPB_ScannerEnv s;
    Prepare(s, *dst);
    s.mEnvBucket = map->mBucket;
    int bits = 0;
    // Counts the halvings down to 1, which is the logarithm for a power of two: 16 passes through
    // 8, 4, 2 and 1, giving 4.
    for (int w = side / 2; w > 0; w /= 2) ++bits;
    s.mEnvSizeBits = bits;
    CPB_Point3d white{1, 1, 1};
    s.SetColor(&white);
    s.UpdateScanner();
    CPB_Point2d env[3] = {{1.25f, 0.5f}, {1.25f, 0.5f}, {1.25f, 0.5f}};
    s.ScanPlaneEnv(gPoints, env, gTri, nullptr, 3);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(0xf8f8f8u, Px(dst->mBucket, x, 2) & 0xffffffu) << side << " " << x;
  }
}

// ---- a whole mesh from image files ----

struct MeshScene {
  // Declared before ctx, so the image is built first and destroyed last, and the context never
  // outlives the pixels attached to it.
  CPB_Offscreen img{64, 64, 32, 0, 0};
  CPB_Context3d ctx;
  std::vector<CPB_Point3d> v = {{8, 8, 0.5f}, {56, 8, 0.5f}, {56, 56, 0.5f}, {8, 56, 0.5f}};
  // Normals lean outwards at the corners, so the environment varies.
  std::vector<CPB_Point3d> n = {{-0.5f, -0.5f, 0.7f}, {0.5f, -0.5f, 0.7f}, {0.5f, 0.5f, 0.7f}, {-0.5f, 0.5f, 0.7f}};
  std::vector<CPB_Point2d> uv = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  MeshScene() {
    ctx.AttachBucket(img.mBucket);
    ctx.AllocInternalZBuffer();
    // With culling off the quad is drawn whichever way its triangles wind.
    ctx.SetBackFaceCulling(0);
    ctx.SetClearColor(CPB_Point3d{0, 0, 0});
  }
  // Can be called repeatedly: it clears colour and depth and passes the arrays again each time. A
  // failing ASSERT leaves this function only, and the calling test goes on.
  void Draw(int mode) {
    ctx.ClearColorAndZ(nullptr);
    ctx.SetRenderMode(mode);
    ctx.SetVerticesArray(v.data(), 3, 4);
    ctx.SetNormalsArray(n.data(), 3, 4);
    ctx.SetTextureCoordsArray(uv.data(), 2, 4);
    // The identity matrix leaves the vertices at their coordinates, which are already pixel
    // positions in the 64 x 64 image.
    float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_TRUE(ctx.TransformVertices(f, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0));
    ASSERT_TRUE(ctx.TransformUV());
    CPB_Matrix3d id;
    id.Identity();
    ASSERT_TRUE(ctx.TransformEnv(&id));
    // Two triangles sharing the diagonal from corner 0 to corner 2; the count passed below is of
    // indices, not of triangles.
    const unsigned tris[6] = {0, 1, 2, 0, 2, 3};
    CPB_Point3d white{1, 1, 1};
    ctx.RenderTriangles(tris, 6, &white);
  }
  // Leaves out the top byte, so comparisons between draws look at colour alone.
  std::vector<uint32_t> Pixels() const {
    std::vector<uint32_t> out;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) out.push_back(Px(img.mBucket, x, y) & 0xffffffu);
    return out;
  }
};

TEST(CPB_TextureSpans, TexturedBumpedEnvironmentMappedMeshFromImageFiles) {
  auto colour = ReadTestImage("checker16.png", 32);
  auto heights = ReadTestImage("bumps16.png", 8);
  // Stops the test before a missing image is dereferenced.
  ASSERT_TRUE(colour && heights);
  using Flag = IPB_Context3d::ETextureFlag;
  MeshScene s;
  ASSERT_TRUE(s.ctx.SetTexture(&colour->mBucket, 11, IPB_Context3d::eTextureMipMap, IPB_Context3d::eChannelColor));
  ASSERT_NE(nullptr, s.ctx.mTextureMipMap) << "mip-mapped";

  // Texture alone: the checker's two colours, two repeats across the quad.
  s.Draw(IPB_Context3d::eRenderTexture);
  const std::vector<uint32_t> textured = s.Pixels();
  // Two repeats over 48 pixels make 24 pixels per repeat. The centres of pixels 12 and 16 lie 4.5
  // and 8.5 pixels in from the mesh edge at 8, on neighbouring squares of the checker.
  const uint32_t red = Px(s.img.mBucket, 12, 12) & 0xffffffu, blue = Px(s.img.mBucket, 16, 12) & 0xffffffu;
  EXPECT_EQ(0xc82828u, red);
  EXPECT_EQ(0x2828c8u, blue);
  EXPECT_EQ(0u, Px(s.img.mBucket, 4, 4) & 0xffffffu) << "outside the mesh";

  // Over the generated lit-sphere map.
  ASSERT_TRUE(s.ctx.GenerateEnvMap());
  s.Draw(IPB_Context3d::eRenderEnvironmentTexture);
  const std::vector<uint32_t> env = s.Pixels();
  EXPECT_NE(textured, env);
  std::set<uint32_t> shades(env.begin(), env.end());
  // The texture alone has two main colours, so this many shades can only come from look-ups that
  // vary with the normals.
  EXPECT_GT(shades.size(), 20u) << "the environment shades the texture";
  EXPECT_GT((Px(s.img.mBucket, 12, 12) >> 16) & 255u, Px(s.img.mBucket, 12, 12) & 255u) << "red squares stay red";
  EXPECT_EQ(0u, Px(s.img.mBucket, 4, 4) & 0xffffffu);

  // The bump map moves the environment look-ups.
  s.ctx.SetRenderHintf(10, 4.0f);  // bump strength
  ASSERT_TRUE(s.ctx.SetTexture(&heights->mBucket, 12, static_cast<Flag>(0), IPB_Context3d::eChannelBump));
  s.Draw(IPB_Context3d::eRenderEnvironmentTexture);
  const std::vector<uint32_t> bumped = s.Pixels();
  int differ = 0;
  for (size_t i = 0; i < env.size(); ++i) differ += env[i] != bumped[i];
  // The quad covers 48 x 48 = 2304 pixels, so the threshold asks for a visible change without
  // fixing exact values.
  EXPECT_GT(differ, 100);

  // Environment alone, modulated by the surface colour.
  s.Draw(IPB_Context3d::eRenderEnvironment);
  // This pixel lies on the diagonal shared by the two triangles, so a gap between them would show
  // up here as black.
  EXPECT_NE(0u, Px(s.img.mBucket, 32, 32) & 0xffffffu);
  EXPECT_EQ(0u, Px(s.img.mBucket, 60, 60) & 0xffffffu);
}

}  // namespace
