/*
 * Checks how CPB_Context3d turns a normal, a material colour and its lights into a vertex colour,
 * by calling ColorLight directly, by drawing small meshes and reading pixels back, and by running
 * the procedures that SetLightCache selects. A lit value starts from the base colour, gains
 * diffuse light by angle, is dimmed by distance or cone, is held between 5/256 and 247/256 and is
 * then mixed with fog. Light directions and positions are set first and then passed through
 * TransformLights, and vertices go through TransformVertices before fog or drawing needs their
 * depth. Colour ramps of CPB_MaterialList are checked on their own.
 */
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
  // With its one light off, ColorLight has just the base colour to return, so the limits can be
  // tested without any angle term.
  ctx.SetLightActive(0, 0);
  const CPB_Point3d c = ctx.ColorLight(0, CPB_Point3d{0, 0, 1}, CPB_Point3d{1, 1, 1});
  EXPECT_FLOAT_EQ(0.1f, c.x) << "no light: the base colour";
  // The emissive colour goes into the base colour: red 2 is cut to 247/256 = 0.96484375, and blue
  // -1 is raised to 5/256 = 0.01953125.
  ctx.SetEmissiveColor(CPB_Point3d{2, 0, -1});
  const CPB_Point3d d = ctx.ColorLight(0, CPB_Point3d{0, 0, 1}, CPB_Point3d{1, 1, 1});
  EXPECT_FLOAT_EQ(0.96484375f, d.x) << "clamped at 247/256";
  EXPECT_FLOAT_EQ(0.01953125f, d.z) << "clamped at 5/256";
  ctx.SetLightActive(7, 1);  // no such light: nothing
  EXPECT_TRUE(ctx.SetLightCount(3));
  EXPECT_EQ(0u, ctx.mLights.mData[2].mOff) << "new lights are zero bytes: switched on";
}

// The material colour scales the diffuse part but not the base. With colour 0.5 the facing normal
// gives 0.1 + 0.9 x 0.5 = 0.55, the tilted one with cosine 0.8 gives 0.1 + 0.36 = 0.46, and a
// normal turned away keeps the bare 0.1 because a negative cosine adds nothing.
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
  // Two-sided lighting makes the normal that gave 0.1 above count as facing the light, so it now
  // reaches the same 0.55 as its opposite.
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
  // With the identity matrix below, x and y serve directly as pixel positions, so the quad covers
  // the whole 32 x 32 image at one depth.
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
    // The pixel is copied out with memcpy, which needs no alignment of the row pointer; red sits
    // in bits 16 to 23.
    std::memcpy(&p, img.mBucket.mRow0 + static_cast<intptr_t>(y) * img.mBucket.mRowStep + 4 * x, 4);
    return (p >> 16) & 0xff;
  };
  // The colour falls from 247 to about 25 over 32 columns, nearly 7 levels a column. One or two
  // columns in from either edge it has moved up to about 10 levels, which the tolerances of 15 and
  // 12 allow for.
  EXPECT_NEAR(247, red(1, 16), 15.0) << "full light, clamped at 247/256";
  EXPECT_NEAR(255 * 0.1, red(30, 16), 12.0);
  EXPECT_GT(red(8, 16), red(24, 16));
}

}  // namespace

namespace {

// A context with one directional light along +z, diffuse only, lights in
// the identity space.
void LightAlongZ(CPB_Context3d& ctx) {
  ctx.SetSpecularParams(10, 0);
  ctx.SetLightDirection(0, CPB_Point3d{0, 0, 1});
  CPB_Matrix3d id;
  id.Identity();
  // This comes last because it carries the direction set above into the space in which normals are
  // lit; a later change of direction needs another call.
  ctx.TransformLights(&id);
}

}  // namespace

TEST(CPB_Context3dLight, PointAndSpotAttenuation) {
  CPB_Context3d ctx;
  ctx.SetSpecularParams(10, 0);
  // No ambient light leaves a base of 0, so the results below are the light's own share, or the
  // 5/256 floor where that share is nothing.
  ctx.SetAmbientLight(CPB_Point3d{0, 0, 0});
  std::vector<CPB_Point3d> v = {{0, 0, 0}};
  // Point and spot lights depend on where the vertex is, so ColorLight looks up vertex 0 here; a
  // directional light can do without the array.
  ctx.SetVerticesArray(v.data(), 3, 1);
  ctx.SetLightType(0, 2);
  ctx.SetLightAttenuation(0, 3);
  ctx.SetLightMinMax(0, 1.0f, 2.0f);
  CPB_Matrix3d id;
  id.Identity();
  const CPB_Point3d n{0, 0, 1}, white{1, 1, 1};
  // Distance along the normal, and the share of the light's 0.9 expected.
  const struct {
    // Between the bounds 1 and 2 the light falls off in a straight line: at distance 1.5 the share
    // is (2 - 1.5) / (2 - 1) = 0.5. Up to 1 it is full, and from 2 on it is nothing.
    float d, share;
  } point[] = {{2.0f, 0.0f}, {3.0f, 0.0f}, {1.0f, 1.0f}, {0.5f, 1.0f}, {1.5f, 0.5f}};
  for (const auto& c : point) {
    ctx.SetLightPosition(0, CPB_Point3d{0, 0, c.d});
    // Needed after every move of the light, or ColorLight would still work with the position of
    // the previous case.
    ctx.TransformLights(&id);
    EXPECT_NEAR(std::max(0.9f * c.share, 0.01953125f), ctx.ColorLight(0, n, white).x, 1e-4f) << c.d;
  }
  // Spot along -z from (0,0,1): the cosine at the vertex is 1; a cone
  // narrower than that gives full light, one starting exactly there none.
  ctx.SetLightType(0, 3);
  ctx.SetLightAttenuation(0, 2);
  // The distance to the vertex is now 1, the near bound set earlier, so distance does not dim the
  // light and the cone alone decides the results.
  ctx.SetLightPosition(0, CPB_Point3d{0, 0, 1});
  ctx.SetLightDirection(0, CPB_Point3d{0, 0, 1});
  ctx.TransformLights(&id);
  ctx.SetLightRange(0, 0.5f, 0.8f);
  EXPECT_NEAR(0.9f, ctx.ColorLight(0, n, white).x, 1e-4f);
  // Bounds above 1 lie beyond what a cosine can reach, which puts the vertex outside the cone even
  // though it is on the axis.
  ctx.SetLightRange(0, 1.5f, 2.0f);
  EXPECT_NEAR(0.01953125f, ctx.ColorLight(0, n, white).x, 1e-6f) << "outside the cone";
  ctx.SetLightRange(0, 0.0f, 2.0f);  // cosine 1 is halfway: (1/2)^3 of the light
  EXPECT_NEAR(0.9f * 0.125f, ctx.ColorLight(0, n, white).x, 1e-4f);
  // Reciprocals are stored in advance, so a zero near bound and an empty span must give 0 instead
  // of a division by zero. The cone with equal bounds below follows the same rule.
  ctx.SetLightMinMax(0, 0.0f, 0.0f);
  EXPECT_EQ(0.0f, ctx.mLights.mData[0].mInvMin);
  EXPECT_EQ(0.0f, ctx.mLights.mData[0].mInvMinMax);
  ctx.SetLightRange(0, 0.3f, 0.3f);
  EXPECT_EQ(0.0f, ctx.mLights.mData[0].mInvSpot);
}

TEST(CPB_Context3dLight, FogMixesTowardsTheFogColour) {
  CPB_Context3d ctx;
  ctx.SetLightActive(0, 0);  // lit colour = base colour 0.1
  // Fog colour has its own upper limit, 255/256 = 0.99609375, which is higher than the 247/256
  // used for lit colours.
  ctx.SetFogColor(CPB_Point3d{1, 1, 1});
  EXPECT_FLOAT_EQ(0.99609375f, ctx.GetFogColor().x);
  std::vector<CPB_Point3d> v = {{0, 0, 0.5f}};
  ctx.SetVerticesArray(v.data(), 3, 1);
  float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ctx.SetOrthographic(1);
  ASSERT_TRUE(ctx.TransformVertices(f, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0));
  const float q = ctx.mProjected[0].z * ctx.mInvNearPlane;
  // q is the divisor in the ranges and amounts built below, so the test stops here if the
  // projection gave no positive value.
  ASSERT_GT(q, 0.0f);
  const CPB_Point3d n{0, 0, 1}, white{1, 1, 1};
  EXPECT_NEAR(0.1f, ctx.ColorLight(0, n, white).x, 1e-6f) << "fog off";
  ctx.SetFogEnabled(1);
  ctx.SetFogRange(5.0f, 5.0f);
  EXPECT_NEAR(0.1f, ctx.ColorLight(0, n, white).x, 1e-6f) << "empty range: no fog";
  // Range fog: depth 1/q, t = (1/q - start) / (end - start).
  ctx.SetFogRange(0.0f, 2.0f / q);
  const float F = 0.99609375f;
  EXPECT_NEAR(F + (0.1f - F) * 0.5f, ctx.ColorLight(0, n, white).x, 1e-5f);
  // Amount fog: g = q x amount.
  ctx.SetFogType(1);
  // g is the share of the lit colour that survives, not the share of fog: with g = 0.25 the result
  // is 0.99609375 - 0.89609375 x 0.25, about 0.772.
  ctx.SetFogAmount(0.25f / q);
  EXPECT_NEAR(F + (0.1f - F) * 0.25f, ctx.ColorLight(0, n, white).x, 1e-5f);
  ctx.SetFogAmount(2.0f / q);
  EXPECT_NEAR(0.1f, ctx.ColorLight(0, n, white).x, 1e-6f) << "g >= 1: unchanged";
}

// A mesh one of whose vertices comes in front of the clip depth is drawn
// through the clipping decoders; the fog of its other polygons stays what
// their own depth gives. Quad 0-3 lies at depth 0.5; vertex 4 of the second
// mesh, used by no polygon drawn here, lies at 0.01.
TEST(CPB_Context3dLight, FogOfAMeshReachingInFrontOfTheClipDepth) {
  const struct {
    unsigned type;
    float a, b;  // range start and end, or the amount
  } fogs[] = {{2, 0.0f, 1.0f}, {2, 0.25f, 16.0f}, {1, 0.5f, 0}, {1, 0.0625f, 0}};
  for (const auto& fog : fogs) {
    SCOPED_TRACE(::testing::Message() << "fog type " << fog.type << " " << fog.a << " " << fog.b);
    uint32_t first[24 * 24] = {};
    // The order matters: the pass without the near vertex fills the reference pixels, and the
    // second pass is compared with them one by one.
    for (const bool reaching : {false, true}) {
      CPB_Offscreen img(24, 24, 32, 0, 0);
      CPB_Context3d ctx;
      ctx.AttachBucket(img.mBucket);
      ctx.AllocInternalZBuffer();
      ctx.SetClearColor(CPB_Point3d{0, 0, 0});
      ctx.ClearColorAndZ(nullptr);
      ctx.SetBackFaceCulling(0);
      ctx.SetRenderMode(0);
      LightAlongZ(ctx);
      ctx.SetFogEnabled(1);
      ctx.SetFogType(fog.type);
      ctx.SetFogColor(CPB_Point3d{0, 0, 1});
      if (fog.type == 2)
        ctx.SetFogRange(fog.a, fog.b);
      else
        ctx.SetFogAmount(fog.a);
      std::vector<CPB_Point3d> v = {{2, 2, 0.5f}, {22, 2, 0.5f}, {22, 22, 0.5f}, {2, 22, 0.5f}, {12, 12, 0.01f}};
      std::vector<CPB_Point3d> n(5, CPB_Point3d{0, 0, 1});
      // The count alone decides whether vertex 4 is transformed. Leaving it out keeps ZClipped at
      // 0; including it sets the flag for the whole mesh, although the quad never uses that
      // vertex.
      ctx.SetVerticesArray(v.data(), 3, reaching ? 5 : 4);
      ctx.SetNormalsArray(n.data(), 3, reaching ? 5 : 4);
      float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      ASSERT_TRUE(ctx.TransformVertices(f, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0));
      ASSERT_EQ(reaching, ctx.ZClipped() != 0);
      const unsigned quad[4] = {0, 1, 2, 3};
      CPB_Point3d red{1, 0, 0};
      ctx.RenderQuads(quad, 4, &red);
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
          uint32_t p;
          std::memcpy(&p, img.mBucket.PixelPtr(x, y), 4);
          if (!reaching)
            first[y * 24 + x] = p;
          else
            ASSERT_EQ(first[y * 24 + x], p) << "pixel " << x << "," << y;
        }
    }
    EXPECT_NE(0u, first[12 * 24 + 12] & 0xFFu) << "the quad is fogged";
  }
}

// The overload without a colour returns an intensity where fully lit is 0.5: (0.1 + 0.9) x 0.5.
// The 247/256 limit does not apply here, as it would give about 0.482. Turned away gives 0.05, and
// the tilted normal gives 0.41.
TEST(CPB_Context3dLight, IntensityAndIntegerForms) {
  CPB_Context3d ctx;
  LightAlongZ(ctx);
  const struct {
    CPB_Point3d n;
    float want;
  } cases[] = {{{0, 0, 1}, 0.5f}, {{0, 0, -1}, 0.05f}, {{0, 0.6f, 0.8f}, (0.1f + 0.72f) * 0.5f}};
  for (const auto& c : cases) EXPECT_NEAR(c.want, ctx.ColorLight(0u, &c.n), 1e-5f) << c.n.z;
  ctx.SetLightActive(0, 0);
  ctx.SetAmbientLight(CPB_Point3d{0, 0, 0});
  const CPB_Point3d up{0, 0, 1};
  EXPECT_FLOAT_EQ(0.0078125f, ctx.ColorLight(0u, &up)) << "floor at 2/256";
  ctx.SetLightActive(0, 1);
  const CPB_Color3d col{200, 100, 300};
  // S = base 0 x 256, D = 0.9: 180, 90, 270 -> 255.
  EXPECT_EQ(0xB45AFFu, ctx.ColorLight(0u, &up, &col));
  ctx.SetRenderMode(6);
  EXPECT_EQ(0u, ctx.ColorLight(0u, &up, &col));
}

TEST(CPB_Context3dLight, ColourRamps) {
  CPB_MaterialList list;
  CPB_Point3d red{1, 0, 0};
  CPB_MaterialTable* t = list.FindMaterialTable(&red, 1.0f);
  ASSERT_NE(nullptr, t);
  // The lower half of the ramp runs from black to the colour, so entry 128 has red 127. The upper
  // half runs from the colour towards white and ends short of it, with 7E in the other channels.
  const struct {
    int i;
    uint32_t want;
  } cases[] = {{0, 0x000000u}, {128, 0x7F0000u}, {255, 0xFF0000u}, {256, 0xFF0000u}, {511, 0xFF7E7Eu}};
  for (const auto& c : cases) EXPECT_EQ(c.want, t->mRamp32[c.i]) << c.i;
  EXPECT_EQ(0x7C00u, t->mRamp16[256]);
  EXPECT_EQ(t, list.mLastTable);
  // Tables are matched by colour bytes, not by floats: 1.001 is held at 255 and 0.0001 becomes 0,
  // so this finds the red table again. The second argument only updates mLastKey.
  CPB_Point3d alsoRed{1.001f, 0.0001f, 0};
  EXPECT_EQ(t, list.FindMaterialTable(&alsoRed, 2.0f)) << "same bytes, same ramp";
  EXPECT_EQ(2.0f, list.mLastKey);
  // Channels far outside 0..1 stay within the chains.
  CPB_Point3d wild{1e9f, -5.0f, 3.0f};
  CPB_MaterialTable* w = list.FindMaterialTable(&wild, 0.0f);
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(0xFF00FFu, w->mPacked);
  EXPECT_EQ(2u, list.Count());
}

TEST(CPB_Context3dLight, LightCacheModes) {
  CPB_Offscreen img(8, 8, 32, 0, 0);
  CPB_Context3d ctx;
  ctx.AttachBucket(img.mBucket);
  LightAlongZ(ctx);
  std::vector<CPB_Point3d> v = {{0, 0, 0.5f}, {4, 0, 0.5f}, {4, 4, 0.5f}};
  std::vector<CPB_Point3d> n = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  ctx.SetVerticesArray(v.data(), 3, 3);
  ctx.SetNormalsArray(n.data(), 3, 3);
  float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ctx.SetOrthographic(1);
  ASSERT_TRUE(ctx.TransformVertices(f, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0));
  const unsigned idx[3] = {0, 1, 2};
  CPB_Point3d white{1, 1, 1}, black{0, 0, 0};
  const float lit = 0.1f + 0.9f;  // clamped to 247/256 below
  struct Case {
    unsigned mode;
    bool relitWithNewColour;  // a second call with another colour relights
  } cases[] = {{0, true}, {1, false}, {3, true}, {7, true}};
  for (const Case& c : cases) {
    ctx.SetLightCache(c.mode);
    // Clearing sets the marks to -88. Without it, colours stored under the previous mode could
    // pass for current ones in the modes that reuse them.
    ctx.ClearLightCache();
    EXPECT_EQ(-88.0f, ctx.mLightMarks[1]);
    ctx.mLightProc(&ctx, idx, 3, &white);
    EXPECT_NEAR(std::min(lit, 0.96484375f), ctx.mLitColors[1].x, 1e-6f) << c.mode;
    // Black removes the diffuse part, so a relit vertex drops to the base 0.1, while mode 1 keeps
    // the colour lit for white.
    ctx.mLightProc(&ctx, idx, 3, &black);
    EXPECT_NEAR(c.relitWithNewColour ? 0.1f : 0.96484375f, ctx.mLitColors[1].x, 1e-6f) << c.mode;
  }
  ctx.SetLightCache(2);  // no lighting: the call's colour
  ctx.mLightProc(&ctx, idx, 3, &white);
  // Exactly 1 shows that the colour is passed on without the 247/256 limit. The black call in mode
  // 4 must then leave this value standing.
  EXPECT_EQ(1.0f, ctx.mLitColors[2].y);
  ctx.SetLightCache(4);  // nothing at all
  ctx.mLightProc(&ctx, idx, 3, &black);
  ctx.mIntensityProc(&ctx, idx, 3);
  EXPECT_EQ(1.0f, ctx.mLitColors[2].y);
  EXPECT_EQ(4u, ctx.GetLightCache());
  // Intensities: once per clear in modes 0 and 1, 0.5 in mode 2.
  ctx.SetLightCache(0);
  ctx.ClearLightCache();
  ctx.mIntensityProc(&ctx, idx, 3);
  // The mark array holds the intensity itself, so a value other than -88 also says that the entry
  // has been computed.
  EXPECT_NEAR(0.5f, ctx.mLightMarks[0], 1e-6f);
  ctx.SetLightCache(2);
  ctx.mIntensityProc(&ctx, nullptr, 3);
  EXPECT_EQ(0.5f, ctx.mLightMarks[2]);
  // Indices outside the arrays are skipped.
  const unsigned bad[3] = {0, 1, 1000};
  ctx.SetLightCache(3);
  ctx.mLightProc(&ctx, bad, 3, &white);
  ctx.mIntensityProc(&ctx, bad, 3);
}
