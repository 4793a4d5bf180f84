/*
 * Checks the state that CPB_Context3d keeps between draw calls and how it reaches decoders,
 * scanners and pixels. Setters for render mode, flags, opacity, hints, textures and light cache
 * are called first, and the tests then read the fields they should have changed or draw a small
 * mesh and sample it. The render mode chooses a decoder, which has a second variant for meshes cut
 * at the clip depth, and ValidateSettings lowers a mode whose inputs are absent. Other tests cover
 * shared texture managers, pick records and drawing after the internal surfaces are released.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"

namespace {

// Several modes share a decoder: 5 and the unknown 42 use the same one as mode 0, 13 uses that of
// 9, 6 that of 4, and 12 that of 11. An out-of-range mode therefore still gets a usable decoder.
TEST(CPB_Context3dSettings, DecodersByMode) {
  CPB_Context3d c;
  const struct {
    int mode;
    Decoder_Base* plain;
    Decoder_Base* clipped;
  } cases[] = {{0, &c.mDecoderG, &c.mDecoderGC},   {1, &c.mDecoderI, &c.mDecoderIC},   {2, &c.mDecoderS, &c.mDecoderSC},
               {3, &c.mDecoderF, &c.mDecoderFC},   {5, &c.mDecoderG, &c.mDecoderGC},   {7, &c.mDecoderW, &c.mDecoderWC},
               {8, &c.mDecoderP, &c.mDecoderPC},   {9, &c.mDecoderPick, &c.mDecoderPickC},
               {13, &c.mDecoderPick, &c.mDecoderPickC}, {42, &c.mDecoderG, &c.mDecoderGC},
               {4, &c.mDecoderT, &c.mDecoderTC},   {6, &c.mDecoderT, &c.mDecoderTC},
               {10, &c.mDecoderE, &c.mDecoderEC},  {11, &c.mDecoderET, &c.mDecoderETC},
               {12, &c.mDecoderET, &c.mDecoderETC}};
  for (const auto& k : cases) {
    EXPECT_EQ(k.plain, c.GetDecoder(k.mode)) << k.mode;
    EXPECT_EQ(k.clipped, c.GetDecoderClipped(k.mode)) << k.mode;
  }
  c.SetRenderMode(2);
  // An argument of -1 stands for the current render mode, here 2. GetDecoderBase also looks at the
  // clip flag and returns the clipped variant once it is set.
  EXPECT_EQ(&c.mDecoderS, c.GetDecoder(-1));
  c.SetZClipped(1);
  EXPECT_EQ(&c.mDecoderSC, c.GetDecoderBase(-1));
}

TEST(CPB_Context3dSettings, ValidateSettings) {
  std::vector<CPB_Point3d> n(3, CPB_Point3d{0, 0, 1});
  // A mode that lacks its input falls back to 3: mode 0 without normals, mode 4 without a texture,
  // and mode 6 even when it has normals. Modes 1, 5 and 13 need neither and stay as they are.
  const struct {
    int mode;
    bool normals;
    int want;
  } cases[] = {{4, false, 3}, {0, false, 3}, {5, false, 5}, {0, true, 0}, {6, true, 3},
               {10, true, 3}, {12, false, 3}, {1, false, 1}, {13, false, 13}};
  for (const auto& k : cases) {
    // Each case takes a new context, since ValidateSettings overwrites the render mode and a
    // normals array would carry over into the next case.
    CPB_Context3d c;
    if (k.normals) c.SetNormalsArray(n.data(), 3, 3);
    c.SetRenderMode(k.mode);
    // The result is true even when the mode was lowered, so a caller has to read GetRenderMode to
    // learn what will be drawn.
    EXPECT_TRUE(c.ValidateSettings());
    EXPECT_EQ(k.want, c.GetRenderMode()) << k.mode << (k.normals ? " with normals" : "");
  }
}

TEST(CPB_Context3dSettings, FlagsOpacityBiasAndCache) {
  CPB_Offscreen img(8, 8, 32, 0, 0);
  CPB_Context3d c;
  c.AttachBucket(img.mBucket);
  c.SetDrawFlag(kPB_DrawZWrite, 0);
  EXPECT_EQ(6u, c.GetDrawFlags());
  EXPECT_TRUE(c.GetDrawFlag(kPB_DrawColor));
  EXPECT_EQ(6u, c.mScannerTexture.mMode);
  // Opacity is held to 0..1, multiplied by 256 and cut to an integer: 0.999 gives 255.744 and so
  // 255, while 7 gives 256, the opaque value.
  const struct {
    float opacity;
    int alpha;
  } alphas[] = {{0.5f, 128}, {-3.0f, 0}, {7.0f, 256}, {0.999f, 255}};
  for (const auto& a : alphas) {
    c.SetOpacity(a.opacity);
    // The casts give the braced list one element type; pointers to different scanner classes would
    // not let the compiler deduce it.
    for (CPB_Scanner* s : {static_cast<CPB_Scanner*>(&c.mScannerFlat), static_cast<CPB_Scanner*>(&c.mScannerGouraud),
                           static_cast<CPB_Scanner*>(&c.mScannerEnv), static_cast<CPB_Scanner*>(&c.mScannerTexture),
                           static_cast<CPB_Scanner*>(&c.mScannerTextureRGB)})
      EXPECT_EQ(a.alpha, s->mAlpha) << a.opacity;
    EXPECT_EQ(static_cast<unsigned>(a.alpha), c.mLineScanner.opacity) << a.opacity;
    EXPECT_EQ(static_cast<unsigned>(a.alpha), c.mLineScannerEnv.opacity) << a.opacity;
  }
  EXPECT_EQ(256, c.mScannerIntensity.mAlpha) << "intensity scanners stay opaque";
  c.SetLineBias(0.25f);
  // The bias is stored as a fixed-point integer: 0.25 x 32768 = 8192.
  EXPECT_EQ(8192, c.mLineZBias);
  // Mode 9 has no procedures of its own and runs those of mode 3, yet GetLightCache still returns
  // the 9 that was set.
  c.SetLightCache(9);
  EXPECT_EQ(PB_ColorLightProc(3), c.mLightProc);
  EXPECT_EQ(PB_IntensityLightProc(3), c.mIntensityProc);
  EXPECT_EQ(9u, c.GetLightCache());
  // Without a texture the texture scanner fills flat; without a map the
  // environment scanner draws nothing, whatever the mode word.
  EXPECT_EQ(c.mScannerFlat.mScanProc, c.mScannerTexture.mScanProc);
  EXPECT_EQ(&CPB_Scanner::ScanTwoEdgesNULL, c.mScannerEnv.mScanProc);
}

TEST(CPB_Context3dSettings, RenderHints) {
  CPB_Context3d c;
  EXPECT_EQ(1u, c.GetRenderHint(15));
  // Hint 15 can be read but not changed: the 7 is dropped and the value stays 1.
  c.SetRenderHint(15, 7);
  EXPECT_EQ(1u, c.GetRenderHint(15));
  EXPECT_EQ(12u, c.GetRenderHint(14));
  EXPECT_EQ(1u, c.GetRenderHint(12));
  EXPECT_EQ(gAlphaTableInv, c.mScannerSketch.mAlphaTable);
  // Turning hint 12 off puts the normal alpha table into every polygon scanner, including the
  // sketch scanner, which held the inverse table a line earlier.
  c.SetRenderHint(12, 0);
  for (CPB_Scanner* s : c.PolygonScanners()) EXPECT_EQ(gAlphaTable, s->mAlphaTable);
  EXPECT_EQ(1u, c.GetRenderHint(2)) << "perspective correction on";
  c.SetRenderHint(2, 0);
  EXPECT_EQ(0, c.mScannerEnv.mPerspective);
  for (unsigned h : {3u, 4u, 5u, 6u, 7u, 13u}) {
    c.SetRenderHint(h, 1);
    EXPECT_EQ(1u, c.GetRenderHint(h)) << h;
  }
  EXPECT_EQ(1, c.mScannerTextureRGB.mTextureAlpha);
  // These numbers keep nothing through the integer call and read back as 0. Hints 8 and 10 do hold
  // values through SetRenderHintf below.
  for (unsigned h : {8u, 10u, 11u, 77u}) {
    c.SetRenderHint(h, 5);
    EXPECT_EQ(0u, c.GetRenderHint(h)) << h;
  }
  // Environment dither: base << (a + 12), base >> (-12 - a).
  c.SetRenderHint(9, 1);
  EXPECT_EQ(82 << 13, gEnvDitherMatrix[7]);
  c.SetRenderHint(9, 0);
  EXPECT_EQ(82 << 12, gEnvDitherMatrix[7]);
  // The amount is read as signed although the parameter is unsigned: -14 gives a right shift by
  // -12 + 14 = 2, so 8 becomes 2 and 82 becomes 20.
  c.SetRenderHint(9, static_cast<unsigned>(-14));
  EXPECT_EQ(2, gEnvDitherMatrix[0]);
  EXPECT_EQ(20, gEnvDitherMatrix[7]);
  EXPECT_EQ(static_cast<unsigned>(-14), c.GetRenderHint(9));
  {
    // The dither table is global, so constructing this context also replaces the entries that c
    // set up with -14. Contexts with different amounts cannot keep them side by side.
    CPB_Context3d fresh;  // every new context starts the dither at 0
    EXPECT_EQ(0, gEnvDitherAmt);
    EXPECT_EQ(8 << 12, gEnvDitherMatrix[0]);
  }
  // Pick record at the clip depth.
  c.SetPickID(77);
  c.SetRenderHint(1000, 0);
  ASSERT_EQ(1u, c.GetPickCount());
  EXPECT_EQ(77u, c.mScannerPick.mHits.mData[0].id);
  EXPECT_EQ(134217728, c.mScannerPick.mHits.mData[0].z);
  // Float hints.
  c.SetRenderHintf(8, 0.5f);
  EXPECT_EQ(0.5f, c.GetRenderHintf(8));
  EXPECT_EQ(0.5f, c.mDecoderG.mEnvAmount);
  // Float hint 10 scales the bump offsets: half strength gives -14 and 16 at the two ends, against
  // -28 and 32 at the full strength checked in the next test.
  c.SetRenderHintf(10, 0.5f);
  EXPECT_EQ(0.5f, c.GetRenderHintf(10));
  EXPECT_EQ(-14, c.mScannerEnv.mBumpOffsets[0]);
  EXPECT_EQ(16, c.mScannerEnv.mBumpOffsets[15]);
  EXPECT_EQ(0.0f, c.GetRenderHintf(11));
  // The three-component hint is accepted without being kept, so reading it back gives 0 and not
  // the 2 passed in.
  c.SetRenderHint3f(1, CPB_Point3d{1, 2, 3});
  EXPECT_EQ(0.0f, c.GetRenderHint3f(1).y);
  EXPECT_EQ(0.0f, c.GetRenderHint2f(1).x);
}

TEST(CPB_Context3dSettings, GouraudTextureFields) {
  CPB_ScannerGouraud g;
  // Entry i holds (i - 7) x 4: -28 at 0, 0 at 7 and 32 at 15. The range is uneven around zero, and
  // strength 0 makes every entry 0.
  EXPECT_EQ(-28, g.mBumpOffsets[0]);
  EXPECT_EQ(0, g.mBumpOffsets[7]);
  EXPECT_EQ(32, g.mBumpOffsets[15]);
  g.SetBumpStrength(0);
  for (int8_t b : g.mBumpOffsets) EXPECT_EQ(0, b);
  CPB_PixelBucket bump{};
  bump.mWidth = 64;
  bump.mHeight = 32;
  g.SetTexture(&bump, 1);
  g.SetTexture(nullptr, 0);
  // The masks are the size minus one, 64 giving 63 and 32 giving 31, so that a bitwise and can
  // wrap coordinates when sizes are powers of two. The null texture set after the bump map leaves
  // them alone.
  EXPECT_EQ(63, g.mUMask);
  EXPECT_EQ(31, g.mVMask0);
  EXPECT_FLOAT_EQ(0.25f, g.mTexelScale[0]);
  CPB_ScannerEnv e;
  EXPECT_EQ(0xFF80CCu, e.mEnvColor[0]) << "initial colour (1, 0.5, 0.8)";
  // Channels are held to 0..1 before packing: 2 becomes FF, -1 becomes 00 and 0.5 becomes 80. A
  // null colour later on changes nothing.
  CPB_Point3d c{2, -1, 0.5f};
  e.SetColor(&c);
  EXPECT_EQ(0xFF0080u, e.mEnvColor[0]);
  EXPECT_EQ(31u * 256u, e.mEnvColor[2]);
  e.SetColor(nullptr);
  EXPECT_EQ(0xFF0080u, e.mEnvColor[0]);
}

TEST(CPB_Context3dSettings, NormalIndexListsPerTriangle) {
  CPB_Offscreen img(32, 32, 32, 0, 0);
  CPB_Context3d c;
  c.AttachBucket(img.mBucket);
  c.AllocInternalZBuffer();
  c.SetClearColor(CPB_Point3d{0, 0, 0});
  c.ClearColorAndZ(nullptr);
  c.SetBackFaceCulling(0);
  c.SetSpecularParams(10, 0);
  c.SetLightDirection(0, CPB_Point3d{0, 0, 1});
  CPB_Matrix3d id;
  id.Identity();
  c.TransformLights(&id);
  std::vector<CPB_Point3d> v = {{0, 0, 0.5f}, {32, 0, 0.5f}, {32, 32, 0.5f}, {0, 32, 0.5f}};
  std::vector<CPB_Point3d> n = {{0, 0, 1}, {1, 0, 0}};
  c.SetVerticesArray(v.data(), 3, 4);
  // There are two normals for four vertices, so vertex indices cannot serve as normal indices
  // here; vertices 2 and 3 would point past the array.
  c.SetNormalsArray(n.data(), 3, 2);
  float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_TRUE(c.TransformVertices(f, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0));
  c.SetRenderMode(0);
  // Triangle (0,1,2) lit through normal 0, triangle (0,2,3) through 1.
  const unsigned tris[6] = {0, 1, 2, 0, 2, 3}, normals[6] = {0, 0, 0, 1, 1, 1};
  CPB_Point3d white{1, 1, 1};
  c.RenderTriangles(tris, normals, nullptr, 6, &white);
  // The low byte is blue, which is enough to judge brightness because a white material under this
  // light gives equal channels.
  auto at = [&](int x, int y) {
    uint32_t p;
    std::memcpy(&p, img.mBucket.mRow0 + static_cast<intptr_t>(y) * img.mBucket.mRowStep + 4 * x, 4);
    return p & 0xff;
  };
  EXPECT_GT(at(28, 4), 230u) << "upper right: normal 0";
  EXPECT_LT(at(4, 28), 40u) << "lower left: normal 1";
  EXPECT_EQ(nullptr, c.mNormalIndices) << "the lists hold for the call only";
  // An opacity of 256 replaces the pixel completely. The mesh had left a grey there with blue well
  // above 0, so a blue byte of 0 shows that the point was drawn.
  c.RenderPoint(2.5f, 2.5f, 0x00FF00u, 256);
  EXPECT_EQ(0u, at(2, 2)) << "green byte only";
}

TEST(CPB_Context3dSettings, SharedTextureManager) {
  // This context is created with new and given up through Release, while the second one lives on
  // the stack and drops its reference when its scope ends.
  CPB_Context3d* a = new CPB_Context3d;
  CPB_TextureManager* m = a->GetTextureManager();
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(1, m->mRefCount);
  EXPECT_EQ(0, m->Count());
  {
    CPB_Context3d b;
    // Attaching adds a reference to the manager, taking the count from 1 to 2. The destructor of b
    // takes back just that one, so the manager stays valid for its first owner.
    b.AttachTextureManager(m);
    EXPECT_EQ(2, m->mRefCount);
  }
  EXPECT_EQ(1, m->mRefCount);
  a->Release();
}

}  // namespace

namespace {

TEST(CPB_Context3dSettings, InterfaceTextureBindingAndValidation) {
  CPB_Offscreen img(8, 8, 32, 0, 0), tex(64, 64, 32, 0, 0), odd(100, 64, 32, 0, 0);
  CPB_Context3d c;
  IPB_Context3d* api = &c;
  api->AttachBucket(img.mBucket);
  // The returned 32 matches the pixel depth of the attached bucket.
  EXPECT_EQ(32, api->UpdateScanners(0));
  // A channel outside the known ones is refused, and so is an id that no stored texture has.
  // Neither failed call may leave a texture bound, which the null check after them confirms.
  EXPECT_FALSE(api->SetTexture(&tex.mBucket, 5, IPB_Context3d::eTextureMipMap, static_cast<IPB_Context3d::EChannel>(3)));
  EXPECT_FALSE(api->SetTexture(5, IPB_Context3d::eTextureMipMap, IPB_Context3d::eChannelColor));
  EXPECT_EQ(nullptr, api->GetTexture());
  std::vector<CPB_Point2d> uv(3, CPB_Point2d{0, 0});
  // Coordinates are supplied up front, so in the cases below the texture alone decides whether
  // mode 4 survives.
  api->SetTextureCoordsArray(uv.data(), 2, 3);
  const struct {
    CPB_Offscreen* texture;
    int want;
  } cases[] = {{&tex, 4}, {&odd, 3}, {nullptr, 3}};
  for (const auto& k : cases) {
    // A null bucket is a valid call: it unbinds the texture and still records the id 9.
    ASSERT_TRUE(api->SetTexture(k.texture ? &k.texture->mBucket : nullptr, 9, IPB_Context3d::eTextureMipMap,
                                IPB_Context3d::eChannelColor));
    EXPECT_EQ(k.texture != nullptr, api->GetTexture() != nullptr);
    EXPECT_EQ(9u, api->GetTextureID());
    // Has to be set again in each round, because ValidateSettings may have replaced it with 3 in
    // the round before.
    api->SetRenderMode(IPB_Context3d::eRenderTexture);
    api->ValidateSettings();
    EXPECT_EQ(k.want, api->GetRenderMode()) << (k.texture ? k.texture->mBucket.mWidth : 0);
  }
  EXPECT_FALSE(api->HasEnvMap());
  EXPECT_EQ(0, api->PurgeTextures(0));
  api->SetTextureFiltering(1);
  EXPECT_EQ(1u, api->GetRenderHint(4));
}

}  // namespace

namespace {

// After the internal offscreen is released no mode draws into the freed
// pixels (the address sanitizer watches).
TEST(CPB_Context3dSettings, NothingDrawsAfterTheOffscreenIsFreed) {
  std::vector<CPB_Point3d> v = {{2, 2, 0.5f}, {30, 2, 0.5f}, {30, 30, 0.5f}, {2, 30, 0.5f}};
  std::vector<CPB_Point3d> n(4, CPB_Point3d{0, 0, 1});
  const unsigned quad[4] = {0, 1, 2, 3};
  for (int mode : {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13}) {
    CPB_Context3d c;
    ASSERT_TRUE(c.AllocInternalOffscreen(32, 32, 32));
    ASSERT_TRUE(c.AllocInternalZBuffer());
    c.SetRenderMode(mode);
    c.SetBackFaceCulling(0);
    c.SetVerticesArray(v.data(), 3, 4);
    c.SetNormalsArray(n.data(), 3, 4);
    float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_TRUE(c.TransformVertices(f, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0));
    // The surfaces go only after the vertices have been transformed, so the draw calls below run
    // with complete geometry and every reason to write pixels. There is nothing to compare
    // afterwards; the test passes if none of them touches released memory.
    c.FreeInternalOffscreen();
    c.FreeInternalZBuffer();
    c.RenderQuads(quad, 4, nullptr);
    c.RenderLine(0, 0, 31, 31, 0xFFFFFFu, 256);
    c.RenderPoint(3, 3, 0xFFFFFFu, 256);
  }
}

}  // namespace

namespace {

// Textured and environment-mapped modes walk their meshes, light them in
// mode 6, carry colours into the environment scanner and cut at the clip
// depth, but their spans draw nothing yet.
TEST(CPB_Context3dSettings, TexturedModesDrawNothingYet) {
  CPB_Offscreen img(16, 16, 32, 0, 0);
  // With a texture bound (without one the lit-texture mode is drawn
  // Gouraud-shaded).
  CPB_Offscreen texture(16, 16, 32, 0, 0);
  // The two left vertices at 0.0625 lie in front of the clip depth and force the clipped path. The
  // other pass moves every vertex to 0.5, so both decoder variants are run for each mode.
  std::vector<CPB_Point3d> v = {{1, 1, 0.0625f}, {15, 1, 0.5f}, {15, 15, 0.5f}, {1, 15, 0.0625f}};
  std::vector<CPB_Point3d> n(4, CPB_Point3d{0, 0, 1});
  std::vector<CPB_Point2d> uv(4, CPB_Point2d{0.5f, 0.5f});
  const unsigned quad[4] = {0, 1, 2, 3}, tris[6] = {0, 1, 2, 0, 2, 3};
  for (int mode : {4, 6, 10, 11, 12}) {
    for (bool clipped : {false, true}) {
      CPB_Context3d c;
      c.AttachBucket(img.mBucket);
      c.AllocInternalZBuffer();
      c.SetClearColor(CPB_Point3d{0, 0, 0});
      c.ClearColorAndZ(nullptr);
      c.SetBackFaceCulling(0);
      // The texture is bound before the mode is set and stays bound for both draw calls, which
      // keeps mode 6 on its textured path.
      c.SetTexture(&texture.mBucket, 0, static_cast<IPB_Context3d::ETextureFlag>(0), IPB_Context3d::eChannelColor);
      c.SetRenderMode(mode);
      std::vector<CPB_Point3d> w = v;
      if (!clipped)
        for (auto& p : w) p.z = 0.5f;
      c.SetVerticesArray(w.data(), 3, 4);
      c.SetNormalsArray(n.data(), 3, 4);
      c.SetTextureCoordsArray(uv.data(), 2, 4);
      float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      ASSERT_TRUE(c.TransformVertices(f, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0));
      EXPECT_EQ(clipped, c.ZClipped() != 0);
      CPB_Point3d red{1, 0, 0};
      c.RenderQuads(quad, 4, &red);
      c.RenderTriangles(tris, 6, &red);
      if (mode >= 10) {
        // Pixels stay black in these modes, so the scanner's colour field is what shows that the
        // red of the draw call got that far.
        EXPECT_EQ(0xFF0000u, c.mScannerEnv.mEnvColor[0]) << mode;
      }
      if (mode == 6 && !clipped) {
        // The expected value is 0.1 x 0.5 = 0.05: the light adds nothing to this normal, and the
        // RGB-texture scanner takes colours at half scale.
        EXPECT_NEAR(0.05f, c.mLitColors[1].x, 1e-6f) << "lit for the RGB-texture scanner: half the base colour";
      }
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          uint32_t p;
          std::memcpy(&p, img.mBucket.mRow0 + static_cast<intptr_t>(y) * img.mBucket.mRowStep + 4 * x, 4);
          // The mask drops the top byte, so only the colour channels have to be zero.
          ASSERT_EQ(0u, p & 0xFFFFFFu) << mode << " " << x << "," << y;
        }
    }
  }
}

}  // namespace

namespace {

// Face normals light flat polygons, one normal per primitive.
TEST(CPB_Context3dSettings, FaceNormalsLightFlatPolygons) {
  CPB_Offscreen img(32, 32, 32, 0, 0);
  CPB_Context3d c;
  c.AttachBucket(img.mBucket);
  c.AllocInternalZBuffer();
  c.SetClearColor(CPB_Point3d{0, 0, 0});
  c.ClearColorAndZ(nullptr);
  c.SetRenderMode(3);
  c.SetBackFaceCulling(0);
  c.SetSpecularParams(10, 0);
  c.SetLightDirection(0, CPB_Point3d{0, 0, 1});
  CPB_Matrix3d id;
  id.Identity();
  c.TransformLights(&id);
  std::vector<CPB_Point3d> v = {{0, 0, 0.5f}, {32, 0, 0.5f}, {32, 32, 0.5f}, {0, 32, 0.5f}};
  c.SetVerticesArray(v.data(), 3, 4);
  float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_TRUE(c.TransformVertices(f, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0));
  // The normals are taken in the order of the primitives: the first goes to triangle (0,1,2) at
  // the upper right, the second to (0,2,3) at the lower left. No vertex normals are set in this
  // test.
  CPB_Point3d faces[2] = {{0, 0, 1}, {1, 0, 0}};
  c.SetPolyNormals(faces);
  const unsigned tris[6] = {0, 1, 2, 0, 2, 3};
  CPB_Point3d white{1, 1, 1};
  c.RenderTriangles(tris, 6, &white);
  auto at = [&](int x, int y) {
    uint32_t p;
    std::memcpy(&p, img.mBucket.mRow0 + static_cast<intptr_t>(y) * img.mBucket.mRowStep + 4 * x, 4);
    return p & 0xff;
  };
  // Colours become bytes by multiplying by 256 and cutting off the fraction: 247/256 gives exactly
  // 247, and the base 0.1 gives 25.6 and so 25. Flat shading has no gradient, so exact values can
  // be compared.
  EXPECT_EQ(247u, at(28, 4)) << "facing the light, held at 247/256";
  EXPECT_EQ(25u, at(4, 28)) << "turned away: the base colour 0.1";
}

}  // namespace

namespace {

TEST(CPB_Context3dSettings, LinePickSinksAndEdgeColours) {
  CPB_Context3d c;
  EXPECT_EQ(&PB_C3D_AddPickProc, c.mLineScanner.pickProc);
  EXPECT_EQ(&c, c.mLineScanner.pickProcData);
  // The arguments are depth, id, x, y and the context as an untyped pointer. It is a plain
  // function so that the line scanner can hold it as a callback, with the context stored beside it
  // in pickProcData.
  PB_C3D_AddPickProc(5, 9, 1, 2, &c);
  PB_C3D_AddPickProc(5, 9, 1, 2, nullptr);  // ignored
  ASSERT_EQ(1, c.mScannerPick.mHits.mCount);
  EXPECT_EQ(9u, c.mScannerPick.mHits.mData[0].id);
  EXPECT_EQ(2, c.mScannerPick.mHits.mData[0].y);
  // Hint 16 swaps the callback for one that writes to a separate list, mHitsXY, so the record
  // added before stays untouched in mHits. Setting the hint to 0 brings the first callback back.
  c.SetRenderHint(16, 1);
  EXPECT_EQ(&PB_C3D_AddPickProcXY, c.mLineScanner.pickProc);
  PB_C3D_AddPickProcXY(6, 3, 4, 5, &c);
  ASSERT_EQ(1, c.mScannerPick.mHitsXY.mCount);
  EXPECT_EQ(4, c.mScannerPick.mHitsXY.mData[0].x);
  c.SetRenderHint(16, 0);
  EXPECT_EQ(&PB_C3D_AddPickProc, c.mLineScanner.pickProc);

  // Wireframe edges take the colour of their start vertex.
  CPB_Offscreen img(32, 32, 32, 0, 0);
  CPB_Context3d w;
  w.AttachBucket(img.mBucket);
  w.SetClearColor(CPB_Point3d{0, 0, 0});
  w.ClearColorAndZ(nullptr);
  w.SetRenderMode(7);
  w.SetBackFaceCulling(0);
  // Without smoothing, the sampled edge pixels hold the pure vertex colour and can be compared
  // exactly.
  w.SetAntiAlias(0);
  std::vector<CPB_Point3d> v = {{4, 4, 0.5f}, {28, 4, 0.5f}, {28, 28, 0.5f}};
  CPB_Point3d colours[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  w.SetVerticesArray(v.data(), 3, 3);
  w.SetColorsArray(colours, 3, 3);
  w.SetLightCache(2);  // the vertex colours, unlit
  float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_TRUE(w.TransformVertices(f, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0));
  const unsigned tri[3] = {0, 1, 2};
  // No colour is passed, since light cache mode 2 takes the colours from the array set above.
  w.RenderPolygon(tri, 3, nullptr);
  auto at = [&](int x, int y) {
    uint32_t p;
    std::memcpy(&p, img.mBucket.mRow0 + static_cast<intptr_t>(y) * img.mBucket.mRowStep + 4 * x, 4);
    return p & 0xFFFFFFu;
  };
  EXPECT_EQ(0xFF0000u, at(16, 4)) << "edge 0-1 in vertex 0's colour";
  EXPECT_EQ(0x00FF00u, at(28, 16)) << "edge 1-2 in vertex 1's colour";
}

}  // namespace

namespace {

// Gouraud meshes light through the light cache: in mode 1 a normal keeps
// its colour until the marks are cleared.
TEST(CPB_Context3dSettings, GouraudFollowsTheLightCache) {
  CPB_Offscreen img(16, 16, 32, 0, 0);
  CPB_Context3d c;
  c.AttachBucket(img.mBucket);
  c.SetRenderMode(0);
  c.SetBackFaceCulling(0);
  // The same triangle is drawn three times at one depth, and no z-buffer is allocated here. With
  // depth testing off, each pass overwrites the one before, so a sampled pixel shows the latest
  // lighting.
  c.SetZBufferActive(0);
  c.SetSpecularParams(10, 0);
  c.SetLightCache(1);
  CPB_Matrix3d id;
  id.Identity();
  c.SetLightDirection(0, CPB_Point3d{0, 0, 1});
  c.TransformLights(&id);
  std::vector<CPB_Point3d> v = {{0, 0, 0.5f}, {16, 0, 0.5f}, {16, 16, 0.5f}};
  std::vector<CPB_Point3d> n(3, CPB_Point3d{0, 0, 1});
  c.SetVerticesArray(v.data(), 3, 3);
  c.SetNormalsArray(n.data(), 3, 3);
  float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_TRUE(c.TransformVertices(f, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0));
  const unsigned tri[3] = {0, 1, 2};
  CPB_Point3d white{1, 1, 1};
  auto at = [&](int x, int y) {
    uint32_t p;
    std::memcpy(&p, img.mBucket.mRow0 + static_cast<intptr_t>(y) * img.mBucket.mRowStep + 4 * x, 4);
    return p & 0xff;
  };
  c.RenderTriangles(tri, 3, &white);
  const uint32_t first = at(12, 4);
  EXPECT_GT(first, 230u);
  // The light now stands at a right angle to the normals, so fresh lighting would give just the
  // base colour, about 25. The unchanged pixel therefore proves that the colours came from the
  // cache.
  c.SetLightDirection(0, CPB_Point3d{1, 0, 0});
  c.TransformLights(&id);
  c.RenderTriangles(tri, 3, &white);
  EXPECT_EQ(first, at(12, 4)) << "the cached colours hold";
  // Turning the lights does not reset the cache in mode 1, so the caller has to clear it after a
  // change of light for the change to be seen.
  c.ClearLightCache();
  c.RenderTriangles(tri, 3, &white);
  EXPECT_LT(at(12, 4), 40u) << "relit after the clear";
}

}  // namespace
