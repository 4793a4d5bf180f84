#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"
#include "../PixelTestBucket.h"

namespace {

// A context over a 32-bit offscreen with an internal z buffer, in flat mode,
// with an orthographic identity projection (pixels = vertex x, y).
struct Scene {
  explicit Scene(int w = 32, int h = 32) : img(w, h, 32, 0, 0) {
    ctx.AttachBucket(img.mBucket);
    ctx.AllocInternalZBuffer();
    ctx.SetRenderMode(3);
    ctx.SetClearColor(CPB_Point3d{0, 0, 0});
    ctx.ClearColorAndZ(nullptr);
  }
  void Transform(std::vector<CPB_Point3d>& v) {
    ctx.SetVerticesArray(v.data(), 3, static_cast<unsigned>(v.size()));
    float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_TRUE(ctx.TransformVertices(f, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0));
  }
  uint32_t At(int x, int y) const {
    uint32_t v;
    std::memcpy(&v, img.mBucket.mRow0 + static_cast<intptr_t>(y) * img.mBucket.mRowStep + 4 * x, 4);
    return v & 0xFFFFFFu;
  }
  int Count(uint32_t v) const {
    int n = 0;
    for (int y = 0; y < img.mBucket.mHeight; ++y)
      for (int x = 0; x < img.mBucket.mWidth; ++x) n += At(x, y) == v;
    return n;
  }
  CPB_Offscreen img;
  CPB_Context3d ctx;
};

TEST(CPB_Context3dDraw, TranslateColor) {
  const struct {
    int depth;
    CPB_Point3d c;
    uint32_t want;
  } cases[] = {{32, {0.5f, 0.25f, 0}, 0x804000u},
               {16, {0.5f, 0.25f, 1}, 0x411Fu},
               {32, {2, -1, 1}, 0xFF00FFu},
               {8, {0.5f, 0, 0}, 128u},
               {24, {1, 1, 1}, 0u}};
  for (const auto& c : cases) EXPECT_EQ(c.want, PB_TranslateColor(c.depth, c.c)) << c.depth;
}

TEST(CPB_Context3dDraw, FlatTrianglesAndQuadsWithBackFaces) {
  Scene s;
  // Two faces of a square (0,1,2),(0,2,3); the second list winds the other
  // way and is culled.
  std::vector<CPB_Point3d> v = {{4, 4, 0.5f}, {20, 4, 0.5f}, {20, 20, 0.5f}, {4, 20, 0.5f}};
  s.Transform(v);
  CPB_Point3d red{1, 0, 0};
  const unsigned front[6] = {0, 1, 2, 0, 2, 3};
  const unsigned back[6] = {0, 2, 1, 0, 3, 2};
  s.ctx.RenderTriangles(back, 6, &red);
  const bool frontIsCw = s.Count(0xFF0000u) == 0;
  s.ctx.RenderTriangles(frontIsCw ? front : back, 6, &red);
  EXPECT_EQ(16 * 16, s.Count(0xFF0000u));
  s.ctx.SetBackFaceCulling(0);
  CPB_Point3d blue{0, 0, 1};
  s.ctx.SetZBufferActive(0);
  s.ctx.RenderTriangles(frontIsCw ? back : front, 6, &blue);
  EXPECT_EQ(16 * 16, s.Count(0x0000FFu)) << "culling off draws both windings";

  // Out-of-range indices are refused.
  const unsigned bad[3] = {0, 1, 99};
  s.ctx.RenderPolygon(bad, 3, &red);
  EXPECT_EQ(0, s.Count(0xFF0000u));
}

TEST(CPB_Context3dDraw, DepthTestBetweenMeshes) {
  Scene s;
  std::vector<CPB_Point3d> nearer = {{0, 0, 0.25f}, {16, 0, 0.25f}, {16, 16, 0.25f}, {0, 16, 0.25f}};
  std::vector<CPB_Point3d> farther = {{8, 8, 0.5f}, {24, 8, 0.5f}, {24, 24, 0.5f}, {8, 24, 0.5f}};
  s.ctx.SetBackFaceCulling(0);
  CPB_Point3d green{0, 1, 0}, white{1, 1, 1};
  const unsigned quad[4] = {0, 1, 2, 3};
  // Orthographic q = 1/(8z): z 0.25 gives q 0.5 (nearer), z 0.5 gives 0.25.
  s.Transform(nearer);
  s.ctx.RenderQuads(quad, 4, &green);
  s.Transform(farther);
  s.ctx.RenderQuads(quad, 4, &white);
  EXPECT_EQ(0x00FF00u, s.At(10, 10)) << "the nearer quad wins";
  EXPECT_EQ(0xFFFFFFu, s.At(20, 20));
  s.ctx.ClearZBuffer(nullptr);  // lazily: everything stored now loses
  s.ctx.RenderQuads(quad, 4, &white);
  EXPECT_EQ(0xFFFFFFu, s.At(10, 10));
}

TEST(CPB_Context3dDraw, MeshesAreCutAtTheClipDepth) {
  Scene s;
  // Orthographic depth 8z: vertex 0 lies in front of the clip depth 1.
  std::vector<CPB_Point3d> v = {{4, 4, 0.0625f}, {20, 4, 0.1875f}, {20, 20, 0.1875f}, {4, 20, 0.0625f}};
  s.Transform(v);
  EXPECT_TRUE(s.ctx.ZClipped());
  s.ctx.SetBackFaceCulling(0);
  const unsigned quad[4] = {0, 1, 2, 3};
  CPB_Point3d red{1, 0, 0};
  s.ctx.RenderQuads(quad, 4, &red);
  // Depth runs 0.5 .. 1.5 across x 4 .. 20: the cut lies at x = 12.
  EXPECT_EQ(0u, s.At(8, 10));
  EXPECT_EQ(0xFF0000u, s.At(16, 10));
  EXPECT_EQ(0xFF0000u, s.At(13, 10));
  EXPECT_EQ(4.0f, s.ctx.TransformedVertices()[0].x) << "the vertices stay";
  // Wholly in front: nothing.
  Scene t;
  std::vector<CPB_Point3d> w = {{4, 4, 0.01f}, {20, 4, 0.01f}, {20, 20, 0.01f}};
  t.Transform(w);
  t.ctx.SetBackFaceCulling(0);
  const unsigned tri[3] = {0, 1, 2};
  t.ctx.RenderTriangles(tri, 3, &red);
  EXPECT_EQ(0, t.Count(0xFF0000u));
}

// The cut holds polygons of up to 256 corners and the scanner up to 512;
// one of more corners is drawn all the same, also when it lies wholly
// beyond the clip depth in a mesh that reaches in front of it elsewhere.
TEST(CPB_Context3dDraw, ManyCorneredPolygons) {
  CPB_Offscreen tex(2, 2, 32, 0, 0);
  const uint32_t texel = 0x00306090u;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) std::memcpy(tex.mBucket.PixelPtr(x, y), &texel, 4);
  const struct {
    int mode;
    int x, y;  // a pixel the disc draws
  } cases[] = {{3, 16, 16}, {0, 16, 16}, {1, 16, 16}, {4, 16, 16}, {7, 26, 16}};
  for (const int n : {300, 600})
    for (const auto& k : cases)
      for (const bool cut : {false, true}) {
        SCOPED_TRACE(::testing::Message() << n << " corners, mode " << k.mode << (cut ? ", mesh cut" : ", mesh whole"));
        Scene s;
        // A disc of n corners at depth 4 around (16, 16), radius 10, and a
        // triangle whose first corner lies in front of the clip depth.
        std::vector<CPB_Point3d> v;
        for (int i = 0; i < n; ++i) {
          const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
          v.push_back({16 + 10 * std::cos(a), 16 + 10 * std::sin(a), 0.5f});
        }
        v.push_back({1, 1, cut ? 0.0625f : 0.5f});
        v.push_back({5, 1, 0.5f});
        v.push_back({1, 5, 0.5f});
        std::vector<CPB_Point2d> uv(v.size(), CPB_Point2d{0.25f, 0.25f});
        s.ctx.SetBackFaceCulling(0);
        s.ctx.SetTextureCoordsArray(uv.data(), 2, static_cast<unsigned>(uv.size()));
        ASSERT_TRUE(s.ctx.SetTexture(&tex.mBucket, 0, static_cast<IPB_Context3d::ETextureFlag>(0),
                                     IPB_Context3d::eChannelColor));
        s.ctx.SetRenderMode(k.mode);
        s.Transform(v);
        ASSERT_TRUE(s.ctx.TransformUV());
        ASSERT_EQ(cut, s.ctx.ZClipped() != 0);
        std::vector<unsigned> disc(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) disc[static_cast<size_t>(i)] = static_cast<unsigned>(i);
        CPB_Point3d red{1, 0, 0};
        s.ctx.RenderPolygon(disc.data(), static_cast<unsigned>(n), &red);
        EXPECT_NE(0u, s.At(k.x, k.y));
        EXPECT_EQ(0u, s.At(2, 30)) << "outside the disc";
        if (k.mode == 3) {
          // Filled to its rim, without gaps between the pieces.
          int holes = 0;
          for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
              const float dx = static_cast<float>(x) + 0.5f - 16, dy = static_cast<float>(y) + 0.5f - 16;
              holes += dx * dx + dy * dy < 81.0f && s.At(x, y) != 0xFF0000u;
            }
          EXPECT_EQ(0, holes);
        }
      }
}

// Clipping decoders: the cut against the clip depth (transformed z = 8 z
// here, clip depth 1).
TEST(CPB_Context3dDraw, ClipPolygonCases) {
  Scene s;
  // Vertex 0 behind (z 0.5), 1 and 2 in front, 3 exactly on the plane.
  std::vector<CPB_Point3d> v = {{4, 4, 0.0625f}, {20, 4, 0.1875f}, {20, 20, 0.1875f}, {4, 20, 0.125f}};
  s.Transform(v);
  ASSERT_TRUE(s.ctx.ZClipped());
  s.ctx.SetBackFaceCulling(0);
  DecoderClipped& d = s.ctx.mDecoderFC;
  // The transformation rounds: put vertex 3 exactly on the plane.
  s.ctx.TransformedVertices()[3].z = s.ctx.GetClipZ();
  const struct {
    std::vector<unsigned> idx;
    int want;
    std::vector<unsigned> out;  // vertex indices of the clipped polygon
  } cases[] = {
      // One corner behind: two given and two made (slots 4 and 5).
      {{0, 1, 2}, 4, {4, 1, 2, 5}},
      // Corner on the plane stays, its edges make no vertex.
      {{3, 1, 2}, 3, {3, 1, 2}},
      // Behind with only a corner on the plane: nothing left.
      {{0, 3, 0}, -1, {}},
      // Quad: the cut runs from edge 0-1 to the corner on the plane.
      {{0, 1, 2, 3}, 4, {4, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    const int m = d.ClipPolygon(c.idx.data(), static_cast<unsigned>(c.idx.size()), DecoderClipped::kClipPosition);
    ASSERT_EQ(c.want, m) << c.idx.size();
    for (int k = 0; k < m; ++k) EXPECT_EQ(c.out[static_cast<size_t>(k)], d.mClipVertices[k]) << k;
  }
  // Made vertex 4 lies on the plane, half-way along edge 0-1 (depth 0.5 to
  // 1.5), and is projected.
  const unsigned tri[3] = {0, 1, 2};
  ASSERT_EQ(4, d.ClipPolygon(tri, 3, DecoderClipped::kClipPosition));
  EXPECT_FLOAT_EQ(s.ctx.GetClipZ(), s.ctx.TransformedVertices()[4].z);
  EXPECT_NEAR(12.0f, s.ctx.TransformedVertices()[4].x, 1e-3);
  EXPECT_NEAR(12.0f, s.ctx.ProjectedVertices()[4].x, 1e-3);
  EXPECT_EQ(4u, d.mClipNormalIndices[0]);
  EXPECT_EQ(4u, d.mClipTexIndices[0]);
  // A back face after the cut is -2 with culling on.
  s.ctx.SetBackFaceCulling(1);
  const unsigned fwd[3] = {0, 1, 2}, rev[3] = {0, 2, 1};
  const int a = d.ClipPolygon(fwd, 3, 1), b = d.ClipPolygon(rev, 3, 1);
  EXPECT_TRUE((a == 4 && b == -2) || (a == -2 && b == 4)) << a << " " << b;
}

TEST(CPB_Context3dDraw, ClippingDecodersWhollyBehind) {
  Scene s;
  std::vector<CPB_Point3d> v = {{4, 4, 0.01f}, {20, 4, 0.01f}, {20, 20, 0.01f}, {12, 24, 0.01f},
                                {4, 20, 0.01f}, {8, 8, 0.5f}};
  s.Transform(v);
  ASSERT_TRUE(s.ctx.ZClipped());
  s.ctx.SetBackFaceCulling(0);
  CPB_Point3d red{1, 0, 0};
  const unsigned tri[3] = {0, 1, 2}, pent[5] = {0, 1, 2, 3, 4};
  Decoder_Base* decoders[] = {&s.ctx.mDecoderFC, &s.ctx.mDecoderGC, &s.ctx.mDecoderWC};
  for (Decoder_Base* d : decoders) {
    EXPECT_EQ(1, d->DecodePolygon(tri, 3, &red)) << "triangle handled";
    EXPECT_EQ(0, d->DecodePolygon(pent, 5, &red)) << "pentagon rejected";
    const unsigned bad[3] = {0, 1, 77};
    EXPECT_EQ(0, d->DecodePolygon(bad, 3, &red));
  }
  EXPECT_EQ(0, s.Count(0xFF0000u));
}

TEST(CPB_Context3dDraw, ClippedGouraudCarriesColours) {
  Scene s;
  s.ctx.SetRenderMode(0);
  s.ctx.SetBackFaceCulling(0);
  s.ctx.SetZBufferActive(0);
  // Depth runs 0.5 .. 1.5 across x 0 .. 32: the left half is cut away.
  std::vector<CPB_Point3d> v = {{0, 0, 0.0625f}, {32, 0, 0.1875f}, {32, 32, 0.1875f}, {0, 32, 0.0625f}};
  CPB_Point3d colors[4] = {{0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}};
  s.ctx.SetColorsArray(colors, 3, 4);
  s.Transform(v);
  ASSERT_TRUE(s.ctx.ZClipped());
  const unsigned quad[4] = {0, 1, 2, 3};
  s.ctx.RenderQuads(quad, 4, nullptr);
  EXPECT_EQ(0u, s.At(8, 16)) << "cut away";
  // The made vertices at x 16 carry grey 0.5: the drawn part runs from
  // grey to white.
  const uint32_t left = s.At(17, 16) & 0xff, right = s.At(30, 16) & 0xff;
  EXPECT_GT(left, 110u);
  EXPECT_LT(left, 150u);
  EXPECT_GT(right, 230u);
  // Wireframe of the same mesh: the outline starts at the cut.
  Scene w;
  w.ctx.SetRenderMode(7);
  w.ctx.SetBackFaceCulling(0);
  std::vector<CPB_Point3d> wv = {{0, 4, 0.0625f}, {32, 4, 0.1875f}, {32, 28, 0.1875f}, {0, 28, 0.0625f}};
  w.Transform(wv);
  CPB_Point3d green{0, 1, 0};
  w.ctx.RenderQuads(quad, 4, &green);
  EXPECT_EQ(0u, w.At(4, 4) >> 8 & 0xff) << "edge behind the plane not drawn";
  EXPECT_GT(w.At(24, 4) >> 8 & 0xff, 100u);
  EXPECT_GT(w.At(16, 16) >> 8 & 0xff, 60u) << "the cut edge is drawn";
}

TEST(CPB_Context3dDraw, WireframeLinesAreDepthTested) {
  // A red square, then green outlines just behind and just in front of it.
  for (const bool inFront : {false, true}) {
    Scene s;
    s.ctx.SetBackFaceCulling(0);
    s.ctx.SetAntiAlias(0);
    std::vector<CPB_Point3d> v = {{2, 2, 0.5f},   {30, 2, 0.5f},   {30, 30, 0.5f},   {2, 30, 0.5f},
                                  {8, 8, 0.25f},  {24, 8, 0.25f},  {24, 24, 0.25f},  {8, 24, 0.25f},
                                  {8, 8, 0.75f},  {24, 8, 0.75f},  {24, 24, 0.75f},  {8, 24, 0.75f}};
    s.Transform(v);
    const CPB_Point3d* p = s.ctx.ProjectedVertices();
    const unsigned square[4] = {0, 1, 2, 3};
    CPB_Point3d red{1, 0, 0}, green{0, 1, 0};
    s.ctx.RenderQuads(square, 4, &red);
    // Larger projected z is nearer.
    const bool firstNearer = p[4].z > p[0].z;
    const unsigned base = (firstNearer == inFront) ? 4 : 8;
    const unsigned outline[4] = {base, base + 1, base + 2, base + 3};
    s.ctx.SetRenderMode(7);
    s.ctx.RenderQuads(outline, 4, &green);
    EXPECT_EQ(inFront ? 0x00FF00u : 0xFF0000u, s.At(16, 8)) << inFront;
    EXPECT_EQ(0xFF0000u, s.At(16, 16));
  }
}

TEST(CPB_Context3dDraw, ClippedWireframeInterpolatesColours) {
  Scene s;
  s.ctx.SetRenderMode(7);
  s.ctx.SetBackFaceCulling(0);
  s.ctx.SetAntiAlias(0);
  std::vector<CPB_Point3d> v = {{0, 4, 0.0625f}, {32, 4, 0.1875f}, {32, 28, 0.1875f}, {0, 28, 0.0625f}};
  CPB_Point3d colors[4] = {{0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}};
  s.ctx.SetColorsArray(colors, 3, 4);
  s.Transform(v);
  ASSERT_TRUE(s.ctx.ZClipped());
  const unsigned quad[4] = {0, 1, 2, 3};
  s.ctx.RenderQuads(quad, 4, nullptr);
  // The top edge runs from grey (the made vertex at x 16) to white.
  const uint32_t a = s.At(18, 4) & 0xff, b = s.At(29, 4) & 0xff;
  EXPECT_GT(a, 100u);
  EXPECT_LT(a, 170u);
  EXPECT_GT(b, a + 40);
  EXPECT_EQ(0u, s.At(8, 4));
}

TEST(CPB_Context3dDraw, PointsModePlotsCorners) {
  for (const bool clipped : {false, true}) {
    Scene s;
    s.ctx.SetRenderMode(8);
    s.ctx.SetBackFaceCulling(0);
    // With `clipped`, corner 0 lies in front of the clip depth.
    std::vector<CPB_Point3d> v = {{6, 6, clipped ? 0.0625f : 0.5f}, {20, 6, 0.5f}, {20, 20, 0.5f}, {6, 20, 0.5f}};
    s.Transform(v);
    EXPECT_EQ(clipped, s.ctx.ZClipped() != 0);
    const unsigned quad[4] = {0, 1, 2, 3};
    CPB_Point3d red{1, 0, 0};
    s.ctx.RenderQuads(quad, 4, &red);
    EXPECT_EQ(clipped ? 0u : 0xFF0000u, s.At(6, 6));
    EXPECT_EQ(0xFF0000u, s.At(20, 20));
    EXPECT_EQ(0u, s.At(13, 13)) << "corners only";
  }
}

TEST(CPB_Context3dDraw, LineStripsLinesAndPointClouds) {
  const struct {
    unsigned char strip;
    bool clipped;
  } cases[] = {{1, false}, {0, false}, {1, true}};
  for (const auto& c : cases) {
    Scene s;
    s.ctx.SetRenderMode(0);
    s.ctx.SetAntiAlias(0);
    // Vertex 0 lies in front of the clip depth in the clipped case.
    std::vector<CPB_Point3d> v = {{4, 8, c.clipped ? 0.0625f : 0.1875f}, {28, 8, 0.1875f}, {28, 24, 0.1875f}};
    CPB_Point3d colors[3] = {{1, 0, 0}, {0, 0, 1}, {0, 0, 1}};
    s.ctx.SetColorsArray(colors, 3, 3);
    s.Transform(v);
    ASSERT_EQ(c.clipped, s.ctx.ZClipped() != 0);
    const unsigned idx[3] = {0, 1, 2};
    if (c.strip)
      s.ctx.RenderLineStrip(idx, 3, nullptr);
    else
      s.ctx.RenderLines(idx, 3, nullptr);
    const uint32_t left = s.At(6, 8), right = s.At(26, 8);
    EXPECT_GT(right & 0xff, 200u) << int(c.strip);
    if (c.clipped) {
      EXPECT_EQ(0u, left) << "the part in front of the clip depth is cut away";
      EXPECT_GT(s.At(18, 8) & 0xff, 0u);
    } else {
      EXPECT_GT(left >> 16 & 0xff, 200u) << "colours run from red to blue";
    }
    EXPECT_EQ(c.strip ? 0xFFu : 0u, s.At(28, 16) & 0xff) << "second segment only in a strip";
  }
  Scene p;
  p.ctx.SetRenderMode(3);
  std::vector<CPB_Point3d> v = {{6, 6, 0.5f}, {20, 20, 0.5f}};
  p.Transform(v);
  CPB_Point3d green{0, 1, 0};
  p.ctx.RenderPointCloud(nullptr, 2, &green);
  EXPECT_EQ(0x00FF00u, p.At(6, 6));
  EXPECT_EQ(0x00FF00u, p.At(20, 20));
  const unsigned bad[1] = {9};
  p.ctx.RenderPointCloud(bad, 1, &green);  // refused: outside the vertices
}

TEST(CPB_Context3dDraw, ModesWithoutDecodersDrawNothing) {
  Scene s;
  std::vector<CPB_Point3d> v = {{4, 4, 0.5f}, {20, 4, 0.5f}, {20, 20, 0.5f}};
  s.ctx.SetBackFaceCulling(0);
  const unsigned tri[3] = {0, 1, 2};
  CPB_Point3d red{1, 0, 0};
  s.Transform(v);
  s.ctx.SetRenderMode(10);  // environment mapping is not present
  s.ctx.RenderTriangles(tri, 3, &red);
  EXPECT_EQ(0, s.Count(0xFF0000u));
  s.ctx.SetRenderMode(3);
  s.ctx.SetOpacity(0.5f);
  s.ctx.RenderTriFan(tri, 3, &red);
  EXPECT_EQ(0x7F0000u, s.At(18, 6)) << "blended half over black: 255 x 128 / 256";
}

TEST(CPB_Context3dDraw, WireframeOutlinesClippedToTheBucket) {
  Scene s;
  s.ctx.SetRenderMode(7);
  s.ctx.SetBackFaceCulling(0);
  // The quad reaches beyond the right and bottom of the 32 x 32 image.
  std::vector<CPB_Point3d> v = {{4, 4, 0.5f}, {50, 4, 0.5f}, {50, 50, 0.5f}, {4, 50, 0.5f}};
  s.Transform(v);
  CPB_Point3d green{0, 1, 0};
  const unsigned quad[4] = {0, 1, 2, 3};
  s.ctx.RenderQuads(quad, 4, &green);
  // Anti-aliased lines on pixel borders cover the rows on both sides.
  EXPECT_GT(s.At(20, 4) >> 8 & 0xff, 100u);
  EXPECT_GT(s.At(4, 20) >> 8 & 0xff, 100u);
  EXPECT_EQ(0u, s.At(20, 20)) << "outline only";
  EXPECT_EQ(0u, s.At(20, 6));
}

TEST(CPB_Context3dDraw, ScreenLinesWithOpacity) {
  Scene s;
  s.ctx.SetAntiAlias(0);
  EXPECT_FALSE(s.ctx.GetAntiAlias());
  CPB_Point3d white{1, 1, 1};
  s.ctx.RenderLine(2.5f, 10.5f, 28.5f, 10.5f, &white, 256);
  EXPECT_EQ(0xFFFFFFu, s.At(15, 10));
  s.ctx.RenderLine(2.5f, 20.5f, 28.5f, 20.5f, 0x00FF0000u, 128);
  const uint32_t red = s.At(15, 20) >> 16;
  EXPECT_GT(red, 0u);
  EXPECT_LT(red, 0xC0u) << "translucent over black";
  s.ctx.RenderLine(2.5f, 25.5f, 28.5f, 25.5f, &white, NAN);  // opacity 0
  EXPECT_EQ(0u, s.At(15, 25));
}

// Polygons reaching far past the bucket (here some 600000 pixels, more than
// a 20.12 edge position holds) cover exactly the pixels of the bucket they
// cover when they are drawn whole, flat and textured alike.
TEST(CPB_Context3dDraw, PolygonsReachingFarPastTheBucket) {
  const float F = 600000.0f;
  const struct {
    const char* what;
    std::vector<CPB_Point3d> v;
    bool (*covers)(int x, int y);  // by pixel centre
  } cases[] = {
      {"right edge far right", {{4, 4, 0.5f}, {F, 4, 0.5f}, {F, 20, 0.5f}, {4, 20, 0.5f}},
       [](int x, int y) { return x >= 4 && y >= 4 && y < 20; }},
      {"left edge far left", {{-F, 6, 0.5f}, {27, 6, 0.5f}, {27, 26, 0.5f}, {-F, 26, 0.5f}},
       [](int x, int y) { return x < 27 && y >= 6 && y < 26; }},
      {"both sides far out", {{-F, 9, 0.5f}, {F, 9, 0.5f}, {F, 13, 0.5f}, {-F, 13, 0.5f}},
       [](int, int y) { return y >= 9 && y < 13; }},
      {"far out on every side", {{-F, -F, 0.5f}, {F, -F, 0.5f}, {F, F, 0.5f}, {-F, F, 0.5f}},
       [](int, int) { return true; }},
      // x + y = 16.25 runs through the bucket; no pixel centre lies on it.
      {"sloped edge between far corners",
       {{-F, F + 16.25f, 0.5f}, {F + 16.25f, -F, 0.5f}, {F + 16, F + 16, 0.5f}, {F + 16, F + 16, 0.5f}},
       [](int x, int y) { return x + y >= 16; }},
  };
  CPB_Offscreen tex(2, 2, 32, 0, 0);
  const uint32_t texel = 0x00306090u;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) std::memcpy(tex.mBucket.PixelPtr(x, y), &texel, 4);
  for (const int mode : {3, 4}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(k.what) + (mode == 3 ? " (flat)" : " (textured)"));
      Scene s;
      std::vector<CPB_Point3d> v = k.v;
      std::vector<CPB_Point2d> uv(v.size(), CPB_Point2d{0.25f, 0.25f});
      s.ctx.SetBackFaceCulling(0);
      s.ctx.SetTextureCoordsArray(uv.data(), 2, static_cast<unsigned>(uv.size()));
      ASSERT_TRUE(s.ctx.SetTexture(&tex.mBucket, 0, static_cast<IPB_Context3d::ETextureFlag>(0),
                                   IPB_Context3d::eChannelColor));
      s.ctx.SetRenderMode(mode);
      s.Transform(v);
      ASSERT_TRUE(s.ctx.TransformUV());
      const unsigned quad[4] = {0, 1, 2, 3};
      CPB_Point3d red{1, 0, 0};
      s.ctx.RenderPolygon(quad, 4, &red);
      const uint32_t want = mode == 3 ? 0xFF0000u : texel;
      int wrong = 0;
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) wrong += s.At(x, y) != (k.covers(x, y) ? want : 0u);
      EXPECT_EQ(0, wrong);
    }
  }
}

TEST(CPB_Context3dDraw, GouraudMeshInterpolatesVertexColours) {
  Scene s;
  s.ctx.SetRenderMode(0);
  s.ctx.SetBackFaceCulling(0);
  std::vector<CPB_Point3d> v = {{0, 0, 0.5f}, {32, 0, 0.5f}, {32, 32, 0.5f}, {0, 32, 0.5f}};
  CPB_Point3d colors[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  s.ctx.SetColorsArray(colors, 3, 4);
  s.Transform(v);
  const unsigned quads[4] = {0, 1, 2, 3};
  s.ctx.RenderQuads(quads, 4, nullptr);
  const uint32_t nearRed = s.At(1, 1), nearGreen = s.At(30, 1), nearBlue = s.At(30, 30);
  EXPECT_GT(nearRed >> 16 & 0xff, 230u);
  EXPECT_GT(nearGreen >> 8 & 0xff, 230u);
  EXPECT_GT(nearBlue & 0xff, 230u);
  const uint32_t mid = s.At(16, 8);
  EXPECT_GT(mid >> 16 & 0xff, 60u);
  EXPECT_GT(mid >> 8 & 0xff, 60u);
}

}  // namespace

namespace {

// Intensity scene: one light along +z, normals turning from facing it (left
// edge) to facing away (right edge).
void IntensityScene(Scene& s, std::vector<CPB_Point3d>& v, std::vector<CPB_Point3d>& n, int mode) {
  s.ctx.SetRenderMode(mode);
  s.ctx.SetBackFaceCulling(0);
  s.ctx.SetSpecularParams(10, 0);
  s.ctx.SetLightDirection(0, CPB_Point3d{0, 0, 1});
  CPB_Matrix3d id;
  id.Identity();
  s.ctx.TransformLights(&id);
  n = {{0, 0, 1}, {1, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  s.ctx.SetNormalsArray(n.data(), 3, 4);
  s.Transform(v);
}

}  // namespace

TEST(CPB_Context3dDraw, IntensityAndSketchModes) {
  const unsigned quad[4] = {0, 1, 2, 3};
  CPB_Point3d red{1, 0, 0}, white{1, 1, 1};
  {
    Scene s;
    std::vector<CPB_Point3d> v = {{0, 0, 0.5f}, {32, 0, 0.5f}, {32, 32, 0.5f}, {0, 32, 0.5f}}, n;
    IntensityScene(s, v, n, 1);
    s.ctx.RenderQuads(quad, 4, &red);
    // Intensity 0.5 at the left is the colour itself (ramp entry 256); 0.05
    // at the right is ramp entry 25 (25 of 256 of red).
    EXPECT_GE(s.At(0, 16) >> 16, 0xF0u);
    EXPECT_EQ(0u, s.At(0, 16) & 0xFFFFu);
    EXPECT_LE(s.At(31, 16) >> 16, 0x20u);
    EXPECT_GT(s.At(31, 16) >> 16, 0x10u);
  }
  {
    // The same quad reaching in front of the clip depth: the left half is
    // cut away and the made vertices carry the intensity halfway.
    Scene s;
    std::vector<CPB_Point3d> v = {{0, 0, 0.0625f}, {32, 0, 0.1875f}, {32, 32, 0.1875f}, {0, 32, 0.0625f}}, n;
    IntensityScene(s, v, n, 1);
    ASSERT_TRUE(s.ctx.ZClipped());
    s.ctx.RenderQuads(quad, 4, &red);
    EXPECT_EQ(0u, s.At(8, 16));
    const uint32_t mid = s.At(17, 16) >> 16;
    EXPECT_GT(mid, 0x70u);
    EXPECT_LT(mid, 0xA0u);
  }
  {
    Scene s;
    std::vector<CPB_Point3d> v = {{0, 0, 0.5f}, {32, 0, 0.5f}, {32, 32, 0.5f}, {0, 32, 0.5f}}, n;
    IntensityScene(s, v, n, 2);
    s.ctx.RenderQuads(quad, 4, &white);
    // The first pixel centre lies just right of intensity 0.5: the middle
    // tone; the light tone needs 0.5 or more.
    EXPECT_EQ(0xC0C0C0u, s.At(0, 16));
    std::vector<CPB_Point3d> up = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    s.ctx.SetNormalsArray(up.data(), 3, 4);
    s.ctx.ClearColorAndZ(nullptr);
    s.Transform(v);
    s.ctx.RenderQuads(quad, 4, &white);
    EXPECT_EQ(0xDFDFDFu, s.At(0, 16)) << "light tone at intensity 0.5";
    s.ctx.SetNormalsArray(n.data(), 3, 4);
    s.Transform(v);
    s.ctx.ClearColorAndZ(nullptr);
    s.ctx.RenderQuads(quad, 4, &white);
    EXPECT_EQ(0x7F7F7Fu, s.At(31, 16)) << "dark tone below 0.25";
  }
}

// Two materials drawn one after the other in intensity mode each take their
// own colour ramp, also when their colours give the ramp look-up the same
// key (0.5 x 64 = 0.484375 x 64 + 1): mid green, then a teal blue.
TEST(CPB_Context3dDraw, IntensityMaterialsOfOneKeyKeepTheirRamps) {
  const unsigned quad[4] = {0, 1, 2, 3};
  const CPB_Point3d green{0, 0.5f, 0}, teal{0, 0.484375f, 1};
  std::vector<CPB_Point3d> left = {{0, 0, 0.5f}, {16, 0, 0.5f}, {16, 32, 0.5f}, {0, 32, 0.5f}};
  std::vector<CPB_Point3d> right = {{16, 0, 0.5f}, {32, 0, 0.5f}, {32, 32, 0.5f}, {16, 32, 0.5f}};
  // Each material alone, in a context of its own.
  Scene g, t, both;
  std::vector<CPB_Point3d> n;
  CPB_Point3d c = green;
  IntensityScene(g, left, n, 1);
  g.ctx.RenderQuads(quad, 4, &c);
  c = teal;
  IntensityScene(t, right, n, 1);
  t.ctx.RenderQuads(quad, 4, &c);
  ASSERT_GT(t.At(20, 16) & 0xFFu, 0x80u) << "teal is mostly blue";
  // Both in one context, green first.
  c = green;
  IntensityScene(both, left, n, 1);
  both.ctx.RenderQuads(quad, 4, &c);
  c = teal;
  both.Transform(right);
  both.ctx.RenderQuads(quad, 4, &c);
  for (int y = 0; y < 32; y += 4)
    for (int x = 0; x < 32; ++x)
      ASSERT_EQ((x < 16 ? g : t).At(x, y), both.At(x, y)) << "pixel " << x << "," << y;
}

// A vertex count raised after the transformation (a new mesh bound, not
// transformed yet) names vertices the working arrays do not hold. Their
// storage still holds an earlier, larger mesh's projection; none of it is
// drawn.
TEST(CPB_Context3dDraw, VerticesBeyondTheTransformedOnesAreRefused) {
  const struct {
    const char* what;
    int mode;
  } modes[] = {{"flat", 3}, {"Gouraud", 0}, {"texture", 4}, {"wireframe", 7}, {"points", 8}, {"pick", 9}};
  CPB_Offscreen tex(2, 2, 32, 0, 0);
  for (const auto& k : modes) {
    for (const unsigned char clipped : {0, 1}) {
      SCOPED_TRACE(std::string(k.what) + (clipped ? " clipped" : ""));
      Scene s;
      s.ctx.SetBackFaceCulling(0);
      s.ctx.SetRenderHint(16, 1);
      // The big mesh: vertices 40..43 a quad inside the bucket.
      std::vector<CPB_Point3d> big(48, CPB_Point3d{1, 1, 0.5f});
      big[40] = {4, 4, 0.5f}, big[41] = {28, 4, 0.5f}, big[42] = {28, 28, 0.5f}, big[43] = {4, 28, 0.5f};
      std::vector<CPB_Point3d> n(48, CPB_Point3d{0, 0, 1});
      std::vector<CPB_Point2d> uv(48, CPB_Point2d{0.25f, 0.25f});
      s.ctx.SetNormalsArray(n.data(), 3, 48);
      s.ctx.SetTextureCoordsArray(uv.data(), 2, 48);
      ASSERT_TRUE(s.ctx.SetTexture(&tex.mBucket, 0, static_cast<IPB_Context3d::ETextureFlag>(0),
                                   IPB_Context3d::eChannelColor));
      s.ctx.SetRenderMode(k.mode);
      s.Transform(big);
      ASSERT_TRUE(s.ctx.TransformUV());
      // The small mesh, transformed; then the big one bound again.
      std::vector<CPB_Point3d> small(big.begin(), big.begin() + 4);
      s.Transform(small);
      s.ctx.SetVerticesArray(big.data(), 3, 48);
      s.ctx.SetZClipped(clipped);
      const unsigned quad[4] = {40, 41, 42, 43};
      CPB_Point3d red{1, 0, 0};
      s.ctx.RenderPolygon(quad, 4, &red);
      s.ctx.RenderLineStrip(quad, 4, &red);
      s.ctx.RenderPointCloud(quad, 4, &red);
      EXPECT_EQ(32 * 32, s.Count(0)) << "nothing drawn";
      EXPECT_EQ(0u, s.ctx.GetPickCount());
    }
  }
}

namespace {

// Two quads of their own colour, material and texture overlapping in the
// middle of an odd-width bucket: quad 0 (red, depth 0.25) lies in front of
// quad 1 (blue, depth 0.5).
struct OverlapScene {
  OverlapScene(int mode, unsigned depth, bool perspective)
      : mode(mode), perspective(perspective), mem(W * H * depth / 8), red(4, 4, 32, 0, 0), blue(8, 2, 32, 0, 0) {
    b = DescribeBucket(mem.data(), W, H, W * static_cast<int>(depth) / 8, depth, true);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) std::memcpy(red.mBucket.PixelPtr(x, y), &kRed, 4);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 8; ++x) std::memcpy(blue.mBucket.PixelPtr(x, y), &kBlue, 4);
    ctx.AttachBucket(b);
    ctx.AllocInternalZBuffer();
    ctx.SetClearColor(CPB_Point3d{0, 0, 0});
    ctx.ClearColorAndZ(nullptr);
    ctx.SetBackFaceCulling(0);
    ctx.SetSpecularParams(10, 0);
  }
  void Draw(int k) {
    const float z = k ? 0.5f : 0.25f;
    // Perspective divides x and y by z: the quads cover the same pixels.
    const float s = perspective ? z : 1;
    const float x0 = k ? 10.0f : 2.0f, x1 = k ? 31.0f : 22.0f;
    std::vector<CPB_Point3d> v = {{x0 * s, 2 * s, z}, {x1 * s, 3 * s, z}, {x1 * s, 20 * s, z}, {x0 * s, 19 * s, z}};
    std::vector<CPB_Point3d> n(4, CPB_Point3d{0, 0, 1});
    std::vector<CPB_Point2d> uv = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    ctx.SetVerticesArray(v.data(), 3, 4);
    ctx.SetNormalsArray(n.data(), 3, 4);
    ctx.SetTextureCoordsArray(uv.data(), 2, 4);
    CPB_PixelBucket* t = k ? &blue.mBucket : &red.mBucket;
    ASSERT_TRUE(ctx.SetTexture(t, 0, static_cast<IPB_Context3d::ETextureFlag>(0), IPB_Context3d::eChannelColor));
    ASSERT_TRUE(ctx.SetTexture(t, 0, static_cast<IPB_Context3d::ETextureFlag>(0), IPB_Context3d::eChannelEnvironment));
    CPB_Point3d colour = k ? CPB_Point3d{0, 0, 1} : CPB_Point3d{1, 0, 0};
    ctx.SetDiffuseColor(colour);
    ctx.SetEmissiveColor(CPB_Point3d{colour.x * 0.5f, 0, colour.z * 0.5f});
    ctx.SetRenderMode(mode);
    // In perspective W = 8z.
    float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, perspective ? 1.0f : 0.0f, 0, 0, 0, perspective ? 0.0f : 1.0f};
    ASSERT_TRUE(ctx.TransformVertices(f, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0));
    ctx.TransformUV();
    CPB_Matrix3d id;
    id.Identity();
    ctx.TransformEnv(&id);
    const unsigned quad[4] = {0, 1, 2, 3};
    ctx.RenderPolygon(quad, 4, &colour);
  }
  uint32_t At(int x, int y) const {
    uint32_t v = 0;
    std::memcpy(&v, b.PixelPtr(x, y), b.mBytesPerPixel);
    return b.mBytesPerPixel == 4 ? v & 0xFFFFFFu : v & 0xFFFFu;
  }
  static constexpr int W = 33, H = 23;
  static constexpr uint32_t kRed = 0xFFF00000u, kBlue = 0xFF0000F0u;
  int mode;
  bool perspective;
  std::vector<unsigned char> mem;
  CPB_Offscreen red, blue;
  CPB_PixelBucket b;
  CPB_Context3d ctx;
};

}  // namespace

// Whichever quad is drawn first, the overlap shows exactly what the front
// quad draws alone and the rest of the back quad what it draws alone, in
// every shaded, flat, textured and environment-mapped mode, 32 and 16 bits,
// orthographic and perspective.
TEST(CPB_Context3dDraw, TwoMaterialsOverlapInDepthOrder) {
  for (const int mode : {0, 1, 2, 3, 4, 5, 6, 10, 11, 12})
    for (const unsigned depth : {32u, 16u})
      for (const bool perspective : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode << ", " << depth << " bits"
                                          << (perspective ? ", perspective" : ""));
        OverlapScene front(mode, depth, perspective), back(mode, depth, perspective);
        front.Draw(0);
        back.Draw(1);
        ASSERT_NE(front.At(16, 10), back.At(16, 10)) << "the quads must tell apart";
        for (const bool frontFirst : {true, false}) {
          OverlapScene both(mode, depth, perspective);
          both.Draw(frontFirst ? 0 : 1);
          both.Draw(frontFirst ? 1 : 0);
          for (int y = 6; y < 16; ++y)
            for (int x = 4; x < 30; ++x) {
              const uint32_t want = x < 22 ? front.At(x, y) : back.At(x, y);
              ASSERT_EQ(want, both.At(x, y)) << "pixel " << x << "," << y << (frontFirst ? ", front first" : "");
            }
        }
      }
}
