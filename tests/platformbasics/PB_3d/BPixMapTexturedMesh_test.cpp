#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "BPixMap.h"
#include "CPB_Context3d.h"
#include "CPB_MipMap.h"
#include "OffscreenTestImage.h"

namespace {

uint32_t PixelOf(const BPixMap& m, int x, int y) {
  PB_Pixel32 p{};
  EXPECT_TRUE(m.GetPixel(x, y, &p)) << x << "," << y;
  return static_cast<uint32_t>(p.red) << 16 | p.green << 8 | p.blue;
}

int Red(uint32_t p) { return static_cast<int>((p >> 16) & 255u); }
int Blue(uint32_t p) { return static_cast<int>(p & 255u); }

// A quad at depth 2 filling pixels 12..52 x 9..39 of a 64 x 48 scene map,
// drawn through the map's own context with a perspective projection
// (screen x = 40 x / z + 32, y = 40 y / z + 24). Its normals lean outwards
// at the corners so that the environment changes across it.
struct PixMapScene {
  BPixMap map;
  CPB_Context3d* ctx = nullptr;
  std::vector<CPB_Point3d> v = {{-1, -0.75f, 2}, {1, -0.75f, 2}, {1, 0.75f, 2}, {-1, 0.75f, 2}};
  std::vector<CPB_Point3d> n = {{-0.5f, -0.5f, 0.7f}, {0.5f, -0.5f, 0.7f}, {0.5f, 0.5f, 0.7f}, {-0.5f, 0.5f, 0.7f}};
  std::vector<CPB_Point2d> uv;

  explicit PixMapScene(float repeats) {
    uv = {{0, 0}, {repeats, 0}, {repeats, repeats * 0.75f}, {0, repeats * 0.75f}};
    gSreeDContext = nullptr;
    map.IPixMap(64, 48, false, -1);
    map.BeginDrawing();
    ctx = gSreeDContext;
    if (!ctx) return;
    ctx->SetVPScale(CPB_Point3d{40, 40, 1});
    ctx->SetVPTranslate(CPB_Point3d{32, 24, 0});
    ctx->SetBackFaceCulling(0);
    ctx->SetClearColor(CPB_Point3d{0, 0, 0});
    ctx->SetSpecularParams(10, 0);
    ctx->SetLightDirection(0, CPB_Point3d{0, 0, 1});
    CPB_Matrix3d id;
    id.Identity();
    ctx->TransformLights(&id);
  }
  ~PixMapScene() { map.EndDrawing(); }

  void Draw(int mode) {
    IPB_Context3d* api = ctx;
    api->ClearColorAndZ(nullptr);
    api->SetRenderMode(mode);
    api->SetVerticesArray(v.data(), 3, 4);
    api->SetNormalsArray(n.data(), 3, 4);
    api->SetTextureCoordsArray(uv.data(), 2, 4);
    float persp[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    ASSERT_TRUE(api->TransformVertices(persp, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0));
    ASSERT_TRUE(api->TransformUV());
    CPB_Matrix3d id;
    id.Identity();
    ASSERT_TRUE(ctx->TransformEnv(&id));
    const unsigned tris[6] = {0, 1, 2, 0, 2, 3};
    CPB_Point3d white{1, 1, 1};
    api->RenderTriangles(tris, 6, &white);
  }
  std::vector<uint32_t> Inside() const {
    std::vector<uint32_t> out;
    for (int y = 14; y < 35; ++y)
      for (int x = 16; x < 48; ++x) out.push_back(PixelOf(map, x, y));
    return out;
  }
};

// The checker fixture: 256 x 256 texels in 32 x 32 squares of (200, 40, 40)
// and (40, 40, 200), red at the texture's corner.
const uint32_t kRed = 0xc82828u, kBlue = 0x2828c8u;

TEST(BPixMapTexturedMesh, TexturedMipMappedBumpedAndEnvironmentMapped) {
  auto colour = ReadTestImage("checker256.png", 32);
  auto small = ReadTestImage("checker16.png", 32);
  auto heights = ReadTestImage("bumps16.png", 8);
  ASSERT_TRUE(colour && small && heights);

  // One repeat over 40 pixels: a level that still holds the squares, 5
  // pixels wide.
  {
    PixMapScene s(1);
    ASSERT_NE(nullptr, s.ctx);
    ASSERT_TRUE(s.ctx->SetTexture(&colour->mBucket, 21, IPB_Context3d::eTextureMipMap, IPB_Context3d::eChannelColor));
    ASSERT_NE(nullptr, s.ctx->mTextureMipMap);
    s.Draw(IPB_Context3d::eRenderTexture);
    EXPECT_EQ(kRed, PixelOf(s.map, 14, 11));
    EXPECT_EQ(kBlue, PixelOf(s.map, 19, 11));
    EXPECT_EQ(kRed, PixelOf(s.map, 19, 16)) << "the next row of squares";
    EXPECT_EQ(0u, PixelOf(s.map, 5, 24)) << "outside the mesh";
    EXPECT_EQ(0u, PixelOf(s.map, 32, 44));

    // Lit through the multiply tables: the light scales the texel.
    s.Draw(IPB_Context3d::eRenderTextureLit);
    const uint32_t lit = PixelOf(s.map, 14, 11);
    EXPECT_NE(kRed, lit);
    EXPECT_GT(Red(lit), 2 * Blue(lit)) << std::hex << lit;
  }

  // Thirty-two repeats squeeze 8192 texels into 40 pixels: a level of 4 x 4
  // texels or less averages red and blue squares, where the base level
  // alone aliases into pure squares. The quad lies at one depth, so affine
  // texture steps draw it exactly; they are the steps the level is chosen
  // from.
  for (bool mip : {true, false}) {
    PixMapScene s(32);
    ASSERT_NE(nullptr, s.ctx);
    s.ctx->SetPerspectiveCorrect(0);
    ASSERT_TRUE(s.ctx->SetTexture(&colour->mBucket, mip ? 22 : 23,
                                  mip ? IPB_Context3d::eTextureMipMap : static_cast<IPB_Context3d::ETextureFlag>(0),
                                  IPB_Context3d::eChannelColor));
    s.Draw(IPB_Context3d::eRenderTexture);
    int pure = 0, mixed = 0;
    for (uint32_t p : s.Inside()) {
      if (p == kRed || p == kBlue) ++pure;
      if (std::abs(Red(p) - Blue(p)) < 40 && Red(p) > 80) ++mixed;
    }
    const int all = static_cast<int>(s.Inside().size());
    if (mip) {
      EXPECT_GT(mixed, all * 9 / 10) << "averaged by the reduced levels";
    } else {
      EXPECT_EQ(all, pure) << "point samples of the base";
    }
  }

  // Over the context's generated lit-sphere map, then bumped by a height
  // map of the texture's size (16 x 16, the checker in 4 x 4 squares).
  {
    PixMapScene s(2);
    ASSERT_NE(nullptr, s.ctx);
    ASSERT_TRUE(s.ctx->SetTexture(&small->mBucket, 24, IPB_Context3d::eTextureMipMap, IPB_Context3d::eChannelColor));
    s.Draw(IPB_Context3d::eRenderTexture);
    const std::vector<uint32_t> textured = s.Inside();

    ASSERT_TRUE(s.ctx->GenerateEnvMap());
    CPB_PixelBucket* sphere = s.ctx->GetEnvMap();
    ASSERT_NE(nullptr, sphere);
    EXPECT_EQ(256, sphere->mWidth);
    // The lit sphere: its centre faces the light.
    EXPECT_GT(Px(*sphere, 128, 128) & 0xffu, Px(*sphere, 2, 2) & 0xffu);

    s.Draw(IPB_Context3d::eRenderEnvironmentTexture);
    const std::vector<uint32_t> env = s.Inside();
    EXPECT_NE(textured, env);
    EXPECT_GT(std::set<uint32_t>(env.begin(), env.end()).size(), 20u) << "the sphere shades the texture";
    const uint32_t red = PixelOf(s.map, 14, 21), blue = PixelOf(s.map, 19, 21);
    EXPECT_GT(Red(red), Blue(red)) << "red squares stay red";
    EXPECT_GT(Blue(blue), Red(blue));
    EXPECT_EQ(0u, PixelOf(s.map, 5, 24));

    s.ctx->SetRenderHintf(10, 4.0f);  // bump strength
    ASSERT_TRUE(s.ctx->SetTexture(&heights->mBucket, 25, IPB_Context3d::eTextureMipMap, IPB_Context3d::eChannelBump));
    s.Draw(IPB_Context3d::eRenderEnvironmentTexture);
    const std::vector<uint32_t> bumped = s.Inside();
    int differ = 0;
    for (size_t i = 0; i < env.size(); ++i) differ += env[i] != bumped[i];
    EXPECT_GT(differ, 50) << "the bumps move the look-ups";

    s.Draw(IPB_Context3d::eRenderEnvironment);
    EXPECT_NE(0u, PixelOf(s.map, 32, 24));
    EXPECT_EQ(0u, PixelOf(s.map, 60, 44));
  }
  EXPECT_EQ(nullptr, gSreeDContext);
}

}  // namespace
