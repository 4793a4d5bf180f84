#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"

namespace {

TEST(CPB_Context3dLight, DefaultsAndBaseColour) {
  CPB_Context3d ctx;
  ASSERT_EQ(1, ctx.mLights.mCount);
  EXPECT_FLOAT_EQ(0.9f, ctx.mLights.mData[0].mDiffuse.x);
  EXPECT_FLOAT_EQ(0.1f, ctx.mBaseColor.y);
  ctx.SetLightActive(0, 0);
  const CPB_Point3d c = ctx.ColorLight(0, CPB_Point3d{0, 0, 1}, CPB_Point3d{1, 1, 1});
  EXPECT_FLOAT_EQ(0.1f, c.x) << "no light: the base colour";
  ctx.SetEmissiveColor(CPB_Point3d{2, 0, -1});
  const CPB_Point3d d = ctx.ColorLight(0, CPB_Point3d{0, 0, 1}, CPB_Point3d{1, 1, 1});
  EXPECT_FLOAT_EQ(0.96484375f, d.x) << "clamped at 247/256";
  EXPECT_FLOAT_EQ(0.01953125f, d.z) << "clamped at 5/256";
  ctx.SetLightActive(7, 1);  // no such light: nothing
  EXPECT_TRUE(ctx.SetLightCount(3));
  EXPECT_EQ(0u, ctx.mLights.mData[2].mOff) << "new lights are zero bytes: switched on";
}

TEST(CPB_Context3dLight, DiffuseFollowsTheAngle) {
  CPB_Context3d ctx;
  ctx.SetSpecularParams(10, 0);  // diffuse only
  ctx.SetLightDirection(0, CPB_Point3d{0, 0, 1});
  CPB_Matrix3d id;
  id.Identity();
  ctx.TransformLights(&id);
  const struct {
    CPB_Point3d n;
    float want;
  } cases[] = {{{0, 0, 1}, 0.1f + 0.9f * 0.5f}, {{0, 0, -1}, 0.1f}, {{0, 0.6f, 0.8f}, 0.1f + 0.9f * 0.8f * 0.5f}};
  for (const auto& c : cases)
    EXPECT_NEAR(c.want, ctx.ColorLight(0, c.n, CPB_Point3d{0.5f, 0.5f, 0.5f}).x, 1e-5f) << c.n.z;
  ctx.SetTwoSidedLighting(1);
  EXPECT_NEAR(0.1f + 0.45f, ctx.ColorLight(0, CPB_Point3d{0, 0, -1}, CPB_Point3d{0.5f, 0.5f, 0.5f}).x, 1e-5f);
}

TEST(CPB_Context3dLight, LitGouraudMeshInThePixelMapsContext) {
  CPB_Offscreen img(32, 32, 32, 0, 0);
  CPB_Context3d ctx;
  ctx.AttachBucket(img.mBucket);
  ctx.AllocInternalZBuffer();
  ctx.SetRenderMode(0);
  ctx.SetBackFaceCulling(0);
  ctx.SetSpecularParams(10, 0);
  ctx.SetLightDirection(0, CPB_Point3d{0, 0, 1});
  CPB_Matrix3d id;
  id.Identity();
  ctx.TransformLights(&id);
  std::vector<CPB_Point3d> v = {{0, 0, 0.5f}, {32, 0, 0.5f}, {32, 32, 0.5f}, {0, 32, 0.5f}};
  // Normals turn from facing the light (left) to facing away (right).
  std::vector<CPB_Point3d> n = {{0, 0, 1}, {1, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  ctx.SetVerticesArray(v.data(), 3, 4);
  ctx.SetNormalsArray(n.data(), 3, 4);
  float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_TRUE(ctx.TransformVertices(f, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0));
  const unsigned quad[4] = {0, 1, 2, 3};
  CPB_Point3d white{1, 1, 1};
  ctx.RenderPolygon(quad, 4, &white);
  auto red = [&](int x, int y) {
    uint32_t p;
    std::memcpy(&p, img.mBucket.mRow0 + static_cast<intptr_t>(y) * img.mBucket.mRowStep + 4 * x, 4);
    return (p >> 16) & 0xff;
  };
  EXPECT_NEAR(247, red(1, 16), 15.0) << "full light, clamped at 247/256";
  EXPECT_NEAR(255 * 0.1, red(30, 16), 12.0);
  EXPECT_GT(red(8, 16), red(24, 16));
}

}  // namespace
