/*
 * Checks how a 3D context turns a caller's vertices into transformed and projected arrays, and
 * what becomes of those arrays once a cache buffer takes them over. Each transform test names its
 * vertex array first and transforms second, because the results are read back from arrays which
 * the transform fills. Matrices close to identity keep the expected values easy to work out by
 * hand. The last two tests move the arrays out of the context and check that they come back
 * intact, or that drawing without them leaves the image black.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CPB_CacheBuffer.h"
#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"

namespace {

const CPB_Point3d kOne{1, 1, 1}, kZero{0, 0, 0};

// An identity CPB_Matrix3d still projects in perspective: x and y are divided by z, so (1, 2, 4)
// lands on (0.25, 0.5). The transformed z is 8 x 4 = 32, and the projected z is its reciprocal, 1
// / 32 = 0.03125.
TEST(CPB_Context3dTransform, PerspectiveProjectsAndDetectsTheNearPlane) {
  CPB_Context3d ctx;
  std::vector<CPB_Point3d> v = {{1, 2, 4}, {0, 0, 0.1f}};
  ctx.SetVerticesArray(v.data(), 3, 1);
  CPB_Matrix3d id;
  id.Identity();
  ASSERT_TRUE(ctx.TransformVertices(id, kOne, kZero, 0));
  EXPECT_FALSE(ctx.GetOrthographic());
  const CPB_Point3d p = ctx.ProjectedVertices()[0];
  EXPECT_FLOAT_EQ(0.25f, p.x);
  EXPECT_FLOAT_EQ(0.5f, p.y);
  EXPECT_FLOAT_EQ(0.03125f, p.z);
  EXPECT_FLOAT_EQ(32.0f, ctx.TransformedVertices()[0].z);
  EXPECT_FALSE(ctx.ZClipped());

  // Raising the count to 2 brings in the vertex at z 0.1, and that single near vertex sets the
  // clip flag for the whole array.
  ctx.SetVerticesArray(v.data(), 3, 2);
  ASSERT_TRUE(ctx.TransformVertices(id, kOne, kZero, 0));
  EXPECT_TRUE(ctx.ZClipped()) << "W = 0.8 lies in front of the clip depth";
  EXPECT_EQ(-88.0f, ctx.mLightMarks[1]);
}

// Passing a float[16] instead of a CPB_Matrix3d lets the context recognise an orthographic
// projection. Depth is then 8 x 0.5 = 4 plus 0.000001, and x and y need no division.
TEST(CPB_Context3dTransform, IdentityFloatsAreOrthographic) {
  CPB_Context3d ctx;
  CPB_Point3d v[1] = {{3, 4, 0.5f}};
  ctx.SetVerticesArray(v, 3, 1);
  // The normal count of 10 holds even with a null array and a single vertex, which is why ten
  // marks can be read at the end.
  ctx.SetNormalsArray(nullptr, 3, 10);
  float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_TRUE(ctx.TransformVertices(f, kOne, kZero, 0));
  EXPECT_TRUE(ctx.GetOrthographic());
  EXPECT_FLOAT_EQ(4.000001f, ctx.TransformedVertices()[0].z);
  EXPECT_FLOAT_EQ(1.0f / 4.000001f, ctx.ProjectedVertices()[0].z);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(-88.0f, ctx.mLightMarks[i]) << i;
}

// The port scale acts on x alone, on both the coordinate and the translation: 2 x 1 + 2 x 10 = 22,
// while y stays 1 + 10 = 11. A near plane of 0 is raised to 0.002, so its stored inverse stays
// finite.
TEST(CPB_Context3dTransform, PortScaleSharedEntryAndNearPlane) {
  CPB_Context3d ctx;
  ctx.SetNearPlane(0);
  EXPECT_FLOAT_EQ(0.002f, ctx.GetNearPlane());
  EXPECT_FLOAT_EQ(1.0f / 0.002f, ctx.mInvNearPlane);
  ctx.SetNearPlane(0.125f);
  ctx.mPortScale = 2.0f;
  std::vector<CPB_Point3d> v(5, CPB_Point3d{1, 1, 1});
  // The last vertex differs from the other four, so entry 0 of the transformed array shows which
  // vertex was written there last: 2 x 2 + 20 = 24 rather than 22.
  v[4] = CPB_Point3d{2, 2, 2};
  ctx.SetVerticesArray(v.data(), 3, 5);
  float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_TRUE(ctx.TransformVertices(f, kOne, CPB_Point3d{10, 10, 0}, 1));
  EXPECT_FLOAT_EQ(2 * 1 + 20, ctx.ProjectedVertices()[0].x) << "x doubled, translation too";
  EXPECT_FLOAT_EQ(1 + 10, ctx.ProjectedVertices()[0].y);
  EXPECT_FLOAT_EQ(2 * 2 + 20, ctx.TransformedVertices()[0].x) << "shared: the last vertex in entry 0";
  EXPECT_FLOAT_EQ(-20.0f, ctx.mInvTranslate.x);
}

// Scales along the axes count as equal within a small tolerance: 1.0005 beside 1 passes as
// uniform, 1.002 does not.
TEST(CPB_Context3dTransform, NormalisingEyePointAndView) {
  CPB_Context3d ctx;
  const struct {
    float l1;
    unsigned char nonUniform;
  } cases[] = {{1.0005f, 0}, {1.002f, 1}};
  for (const auto& c : cases) {
    CPB_Matrix3d m, out;
    m.Identity();
    m.m[1][1] = c.l1;
    EXPECT_EQ(c.nonUniform, ctx.PB_NormalizeMatrix(&m, &out)) << c.l1;
  }
  CPB_Matrix3d two, out;
  two.Identity();
  two.Scale(CPB_Point3d{2, 2, 2});
  two.Translate(CPB_Point3d{4, 6, 8});
  // Normalising takes the scale out of the translation row too: 6 / 2 = 3.
  ctx.PB_NormalizeMatrix(&two, &out);
  EXPECT_FLOAT_EQ(1.0f, out.m[0][0]);
  EXPECT_FLOAT_EQ(3.0f, out.m[3][1]);

  CPB_Point3d v[1] = {{0, 0, 1}};
  ctx.SetVerticesArray(v, 3, 1);
  // Element 14 is the z translation. Undoing a move by 5 puts the eye point at z = -5.
  float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1};
  ASSERT_TRUE(ctx.TransformVertices(f, kOne, kZero, 0));
  ctx.ComputeOrigin();
  EXPECT_FLOAT_EQ(-5.0f, ctx.mEyePoint.z);
  EXPECT_TRUE(ctx.mOriginValid);

  CPB_Matrix3d id;
  id.Identity();
  ctx.TransformView(&id, 0);
  EXPECT_NEAR(1.0f, ctx.GetViewDirection()->z, 1e-6f);
  ctx.TransformView(f, 1);
  EXPECT_NEAR(-1.0f, ctx.GetViewDirection()->z, 1e-6f);
}

// The hand-over passes pointers instead of copying elements, so the projected address is the same
// in the context, in the slot and back in the context again.
TEST(CPB_Context3dTransform, CacheExchangeMovesTheArrays) {
  CPB_Context3d ctx;
  std::vector<CPB_Point3d> v = {{1, 2, 4}, {2, 2, 4}, {1, 3, 4}};
  CPB_Point3d colors[3] = {};
  ctx.SetVerticesArray(v.data(), 3, 3);
  ctx.SetColorsArray(colors, 4, 3);
  EXPECT_EQ(3u, ctx.mColorStride);
  ctx.SetRenderMode(5);
  ctx.SetViewDirection(CPB_Point3d{0, 1, 0});
  CPB_Matrix3d id;
  id.Identity();
  ASSERT_TRUE(ctx.TransformVertices(id, kOne, kZero, 0));
  CPB_Point3d* projected = ctx.ProjectedVertices();

  CPB_CacheBuffer* slot = nullptr;
  ctx.GetCachedArray(&slot);
  ASSERT_NE(nullptr, slot);
  EXPECT_EQ(projected, slot->projected->mData);
  EXPECT_EQ(nullptr, ctx.ProjectedVertices()) << "nothing names the caller's arrays";
  EXPECT_EQ(5, slot->renderMode);

  // Every setting is overwritten before the slot returns, so the values read afterwards can only
  // have come from the slot.
  ctx.SetRenderMode(0);
  ctx.SetViewDirection(CPB_Point3d{0, 0, 1});
  ctx.SetVerticesArray(nullptr, 3, 0);
  ctx.SetCachedArray(slot);
  EXPECT_EQ(projected, ctx.ProjectedVertices());
  EXPECT_EQ(5, ctx.GetRenderMode());
  EXPECT_EQ(3u, ctx.GetVertexCount());
  EXPECT_EQ(v.data(), ctx.OriginalVertices());
  EXPECT_FLOAT_EQ(1.0f, ctx.GetViewDirection()->y);
  // The slot gives up its arrays but still exists, so the caller has to free it separately.
  EXPECT_EQ(nullptr, slot->projected);
  ctx.FreeCachedArray(&slot);
  EXPECT_EQ(nullptr, slot);
}

// Once the working arrays are handed to the caller's buffer, no drawing
// call reads them: not while the caller changes them, and not after the
// caller has disposed of the buffer.
TEST(CPB_Context3dTransform, DrawingAfterTheHandOverReadsNoCallerArrays) {
  const struct {
    const char* what;
    int mode;
  } modes[] = {{"Gouraud", 0}, {"flat", 3}, {"texture", 4}, {"wireframe", 7}, {"points", 8}, {"pick", 9}};
  for (const auto& k : modes) {
    for (const unsigned char clipped : {0, 1}) {
      for (const bool freed : {false, true}) {
        SCOPED_TRACE(std::string(k.what) + (clipped ? " clipped" : "") + (freed ? " freed" : " kept"));
        // img and tex are declared ahead of ctx and so outlive it, and each combination starts
        // from a fresh black image.
        CPB_Offscreen img(32, 32, 32, 0, 0);
        CPB_Offscreen tex(4, 4, 32, 0, 0);
        CPB_Context3d ctx;
        ctx.AttachBucket(img.mBucket);
        ctx.AllocInternalZBuffer();
        ctx.SetClearColor(CPB_Point3d{0, 0, 0});
        ctx.ClearColorAndZ(nullptr);
        ctx.SetBackFaceCulling(0);
        std::vector<CPB_Point3d> v = {{4, 4, 0.5f}, {20, 4, 0.5f}, {20, 20, 0.5f}, {4, 20, 0.5f}};
        std::vector<CPB_Point3d> n(4, CPB_Point3d{0, 0, 1});
        std::vector<CPB_Point2d> uv = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        ctx.SetNormalsArray(n.data(), 3, 4);
        ctx.SetTextureCoordsArray(uv.data(), 2, 4);
        ASSERT_TRUE(ctx.SetTexture(&tex.mBucket, 0, static_cast<IPB_Context3d::ETextureFlag>(0),
                                   IPB_Context3d::eChannelColor));
        ctx.SetRenderMode(k.mode);
        ctx.SetVerticesArray(v.data(), 3, 4);
        float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        ASSERT_TRUE(ctx.TransformVertices(f, kOne, kZero, 0));
        ASSERT_TRUE(ctx.TransformUV());
        CPB_CacheBuffer* slot = nullptr;
        ctx.GetCachedArray(&slot);
        ASSERT_NE(nullptr, slot);
        if (freed) {
          // This also nulls slot, so the call at the end of the loop body receives a null pointer
          // in this branch.
          ctx.FreeCachedArray(&slot);
        } else {
          // The caller moves its copy of the mesh into the other corner.
          for (int i = 0; i < slot->projected->mCount; ++i) slot->projected->mData[i].x += 8;
        }
        // The flag is set by hand so that the same quad is drawn with both of its values.
        ctx.SetZClipped(clipped);
        const unsigned quad[4] = {0, 1, 2, 3};
        CPB_Point3d red{1, 0, 0};
        ctx.RenderPolygon(quad, 4, &red);
        ctx.RenderTriangles(quad, 3, &red);
        ctx.RenderLineStrip(quad, 4, &red);
        ctx.RenderPointCloud(quad, 4, &red);
        int drawn = 0;
        for (int y = 0; y < 32; ++y)
          for (int x = 0; x < 32; ++x) {
            uint32_t p;
            std::memcpy(&p, img.mBucket.PixelPtr(x, y), 4);
            // Alpha is masked off, because a cleared pixel may have it set without counting as
            // drawn.
            drawn += (p & 0xFFFFFFu) != 0;
          }
        EXPECT_EQ(0, drawn);
        EXPECT_EQ(0u, ctx.GetPickCount());
        ctx.FreeCachedArray(&slot);
      }
    }
  }
}

}  // namespace
