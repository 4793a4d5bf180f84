#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../PixelTestBucket.h"
#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"

namespace {

struct EnvFixture {
  CPB_Context3d c;
  std::vector<CPB_Point3d> vertices, normals;
  EnvFixture(std::vector<CPB_Point3d> v, std::vector<CPB_Point3d> n) : vertices(std::move(v)), normals(std::move(n)) {
    c.SetVerticesArray(vertices.data(), 3, static_cast<unsigned>(vertices.size()));
    c.SetNormalsArray(normals.data(), 3, static_cast<unsigned>(normals.size()));
  }
  CPB_Point2d Env(int i) const { return c.mEnvUV[i]; }
};

CPB_Matrix3d Scaled(float sx, float sy, float sz) {
  CPB_Matrix3d m;
  m.Identity();
  m.m[0][0] = sx;
  m.m[1][1] = sy;
  m.m[2][2] = sz;
  return m;
}

TEST(CPB_Context3dEnv, SphereMapCoordinates) {
  const float r = 1.0f / std::sqrt(2.0f);
  EnvFixture f({{0, 0, 0}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {r, r, 0}});
  const struct {
    float sx, sy, sz;
    float want[4][2];
  } cases[] = {
      {1, 1, 1, {{0.5f, 0.5f}, {1.0f, 0.5f}, {0.5f, 0.0f}, {0.5f + 0.5f * r, 0.5f - 0.5f * r}}},
      {2, 2, 2, {{0.5f, 0.5f}, {1.0f, 0.5f}, {0.5f, 0.0f}, {0.5f + 0.5f * r, 0.5f - 0.5f * r}}},
      // Rows of different lengths: each normal is normalised after the turn.
      {2, 1, 1, {{0.5f, 0.5f}, {1.0f, 0.5f}, {0.5f, 0.0f}, {0.5f + 1.0f / std::sqrt(5.0f), 0.5f - 0.5f / std::sqrt(5.0f)}}},
      // Scaled to nothing: no normal has a direction, each reads the centre.
      {0, 0, 0, {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}},
  };
  for (const auto& k : cases) {
    CPB_Matrix3d m = Scaled(k.sx, k.sy, k.sz);
    ASSERT_TRUE(f.c.TransformEnv(&m));
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(k.want[i][0], f.Env(i).x, 1e-5f) << k.sx << " " << i;
      EXPECT_NEAR(k.want[i][1], f.Env(i).y, 1e-5f) << k.sx << " " << i;
    }
  }

  // The 4 x 4 form: the upper-left block for an affine matrix, columns 0, 1
  // and 3 when the last column is used.
  float affine[16] = {1, 0, 5, 0, 0, 1, 5, 0, 0, 0, 5, 0, 0, 0, 0, 1};
  ASSERT_TRUE(f.c.TransformEnv(affine));
  EXPECT_NEAR(0.5f + 0.5f / std::sqrt(26.0f), f.Env(1).x, 1e-5f) << "column 2 is read";
  float projective[16] = {1, 0, 5, 0, 0, 1, 5, 0, 0, 0, 5, 1, 0, 0, 0, 0};
  ASSERT_TRUE(f.c.TransformEnv(projective));
  EXPECT_NEAR(1.0f, f.Env(1).x, 1e-5f) << "column 3 is read";
}

TEST(CPB_Context3dEnv, ReflectionCoordinates) {
  const float k = 0.2f;  // 1/5
  EnvFixture f({{3, 0, -4}, {0, 0, -5}}, {{-3 * k, 0, 4 * k}, {0, 0, 1}});
  f.c.mEnvAmount = 1.0f;
  CPB_Matrix3d m;
  m.Identity();
  f.c.mTransform = Scaled(2, 2, 2);  // the rotation is normalised; the eye stays at the origin
  f.c.mOriginValid = 0;
  ASSERT_TRUE(f.c.TransformEnv(&m));
  EXPECT_NEAR(1.0f, f.c.mTransform.m[0][0], 1e-6f);
  const auto clear = [&] {
    for (int i = 0; i < 2; ++i) f.c.mLightMarks[i] = -88.0f;
  };
  clear();
  const unsigned v[] = {0, 1}, n[] = {0, 1};
  // Seen along its unit normal the vertex reflects straight back: R = -D.
  LightEnvTriangles(&f.c, v, n, 1, 1.0f);
  EXPECT_NEAR(0.5f + 0.49f * 0.6f, f.Env(0).x, 1e-5f);
  EXPECT_NEAR(0.5f - 0.49f * 0.8f * 0.0f, f.Env(0).y, 1e-5f);
  // Computed once per vertex and normal until the marks are cleared...
  f.c.mEnvUV[0] = CPB_Point2d{7, 7};
  LightEnvTriangles(&f.c, v, n, 1, 1.0f);
  EXPECT_EQ(7.0f, f.Env(0).x);
  // ... and again with another normal: amount 0.5 keeps the part of D
  // across the normal, (-3, 0, 0).
  const unsigned other[] = {1};
  LightEnvTriangles(&f.c, v, other, 1, 0.5f);
  EXPECT_NEAR(0.01f, f.Env(0).x, 1e-5f);
  EXPECT_NEAR(0.5f, f.Env(0).y, 1e-5f);
  // No normal list: the vertex indices stand for the normals. A reflection
  // without direction reads the centre.
  clear();
  LightEnvTriangles(&f.c, v, nullptr, 2, 0.5f);
  EXPECT_NEAR(0.5f, f.Env(1).x, 1e-6f);
  EXPECT_NEAR(0.5f, f.Env(1).y, 1e-6f);
  EXPECT_NEAR(0.5f, f.Env(0).x, 1e-6f) << "D lies along the normal";
  // Indices outside the arrays are skipped.
  const unsigned bad[] = {5};
  LightEnvTriangles(&f.c, bad, n, 1, 1.0f);
  LightEnvTriangles(&f.c, v, bad, 1, 1.0f);
}

TEST(CPB_Context3dEnv, ReflectionsReadTheArraysByTheirStrides) {
  // Two vertices, each seen along its own unit normal from the eye at the
  // origin, so each reflects straight back: (0.794, 0.5) and (0.5, 0.794).
  // Packed, padded and interleaved with its normal, every layout gives the
  // same coordinates.
  const float p[2][3] = {{3, 0, -4}, {0, 3, -4}}, n[2][3] = {{-0.6f, 0, 0.8f}, {0, -0.6f, 0.8f}};
  const float want[2][2] = {{0.5f + 0.49f * 0.6f, 0.5f}, {0.5f, 0.5f + 0.49f * 0.6f}};
  for (unsigned stride : {3u, 4u, 6u}) {
    // Vertices at the start of each record; normals after them when
    // interleaved (stride 6), else in their own array of the same stride.
    std::vector<float> vmem(2 * stride, 99.0f), nmem(2 * stride, 99.0f);
    float* nbase = stride == 6 ? vmem.data() + 3 : nmem.data();
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 3; ++k) {
        vmem[i * stride + k] = p[i][k];
        nbase[i * stride + k] = n[i][k];
      }
    CPB_Context3d c;
    c.SetVerticesArray(reinterpret_cast<CPB_Point3d*>(vmem.data()), stride, 2);
    c.SetNormalsArray(reinterpret_cast<CPB_Point3d*>(nbase), stride, 2);
    c.mEnvAmount = 1.0f;
    c.mTransform.Identity();
    c.mOriginValid = 0;
    CPB_Matrix3d m;
    m.Identity();
    ASSERT_TRUE(c.TransformEnv(&m));
    for (int i = 0; i < 2; ++i) c.mLightMarks[i] = -88.0f;
    const unsigned v[] = {0, 1};
    LightEnvTriangles(&c, v, v, 2, 1.0f);
    for (int i = 0; i < 2; ++i) {
      EXPECT_NEAR(want[i][0], c.mEnvUV[i].x, 1e-5f) << "stride " << stride << " vertex " << i;
      EXPECT_NEAR(want[i][1], c.mEnvUV[i].y, 1e-5f) << "stride " << stride << " vertex " << i;
    }
  }
}

TEST(CPB_Context3dEnv, GeneratedMapIsBoundAndFreed) {
  CPB_Context3d c;
  EXPECT_FALSE(c.HasEnvMap());
  EXPECT_EQ(nullptr, c.GetEnvMap());
  ASSERT_TRUE(c.GenerateEnvMap());
  ASSERT_TRUE(c.HasEnvMap());
  CPB_PixelBucket* map = c.GetEnvMap();
  ASSERT_NE(nullptr, map);
  EXPECT_EQ(256, map->mWidth);
  EXPECT_EQ(256, map->mHeight);
  EXPECT_EQ(258, c.mLightMap.GetSize());
  EXPECT_EQ(map, c.mEnvTexture);
  EXPECT_EQ(map->mRow0, c.mScannerEnv.mEnvBucket.mRow0);
  uint32_t centre;
  std::memcpy(&centre, map->PixelPtr(128, 128), 4);
  EXPECT_EQ(0xffu, centre >> 24);
  EXPECT_GT(centre & 0xffffffu, 0u);

  // Redrawn in place from the current lights.
  c.mLightMap.DeleteAllLights();
  ASSERT_TRUE(c.GenerateEnvMap());
  EXPECT_EQ(map, c.GetEnvMap());
  std::memcpy(&centre, map->PixelPtr(128, 128), 4);
  EXPECT_EQ(0xff000000u, centre);

  c.FreeEnvMap();
  EXPECT_FALSE(c.HasEnvMap());
  EXPECT_EQ(nullptr, c.mEnvTexture) << "freeing the map unbinds it";
  EXPECT_EQ(nullptr, c.mScannerEnv.mEnvBucket.mRow0);
  c.FreeEnvMap();

  // A map bound by the caller stays bound.
  ASSERT_TRUE(c.GenerateEnvMap());
  CPB_Offscreen own(64, 64, 32, 0, 0);
  ASSERT_TRUE(c.SetTexture(&own.mBucket, 0, static_cast<IPB_Context3d::ETextureFlag>(0),
                           IPB_Context3d::eChannelEnvironment));
  c.FreeEnvMap();
  EXPECT_EQ(&own.mBucket, c.mEnvTexture);
}

}  // namespace

namespace {

// A flat grey-blue map (red 128, green 64, blue 192) under a white colour:
// red 248, green 124, blue 255 in 32 bits, and in every 16-bit layout the
// top five bits of red and blue 31 and of green 15 or 16 (the channel
// dither), nothing in the low bit of a six-bit field.
TEST(CPB_Context3dEnv, SixteenBitLayoutOfTheAttachedBucket) {
  CPB_Offscreen map(256, 256, 32, 0, 0);
  const uint32_t texel = 0xff8040c0u;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) std::memcpy(map.mBucket.PixelPtr(x, y), &texel, 4);
  const struct {
    int32_t format;
    int rshift, gshift, bshift;
  } layouts[] = {{kPB_Format16_565, 11, 6, 0}, {0, 10, 5, 0}, {kPB_Format16_655, 11, 5, 0},
                 {kPB_Format16_556, 11, 6, 1}, {kPB_Format16_565, 11, 6, 0}};
  PB_Set16BitShifts(5, 5, 5);
  for (const auto& l : layouts) {
    const int W = 16, H = 12;
    std::vector<unsigned char> pixels(W * H * 2, 0);
    const CPB_PixelBucket b = DescribeBucket(pixels.data(), W, H, W * 2, 16, true, l.format);
    // Everything is set before the bucket is attached, as a context drawing
    // frame after frame into new buckets does.
    CPB_Context3d c;
    ASSERT_TRUE(c.SetTexture(&map.mBucket, 0, static_cast<IPB_Context3d::ETextureFlag>(0),
                             IPB_Context3d::eChannelEnvironment));
    c.SetRenderMode(10);
    c.SetBackFaceCulling(0);
    std::vector<CPB_Point3d> v = {{0, 0, 0.5f}, {16, 0, 0.5f}, {16, 12, 0.5f}, {0, 12, 0.5f}};
    std::vector<CPB_Point3d> n(4, CPB_Point3d{0, 0, 1});
    c.SetVerticesArray(v.data(), 3, 4);
    c.SetNormalsArray(n.data(), 3, 4);
    CPB_PixelBucket attached = b;
    ASSERT_TRUE(c.AttachBucket(attached));
    float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_TRUE(c.TransformVertices(f, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0));
    CPB_Matrix3d id;
    id.Identity();
    ASSERT_TRUE(c.TransformEnv(&id));
    ASSERT_EQ(10, c.GetRenderMode());
    const unsigned quad[4] = {0, 1, 2, 3};
    CPB_Point3d white{1, 1, 1};
    c.RenderQuads(quad, 4, &white);
    const uint32_t fields = 31u << l.rshift | 31u << l.gshift | 31u << l.bshift;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint16_t p;
        std::memcpy(&p, b.PixelPtr(x, y), 2);
        const uint32_t g = (p >> l.gshift) & 31u;
        ASSERT_EQ(0u, p & ~fields) << "layout " << l.format << " at " << x << "," << y << std::hex << " pixel " << p;
        ASSERT_EQ(31u, (p >> l.rshift) & 31u) << "layout " << l.format << " at " << x << "," << y;
        ASSERT_TRUE(g == 15u || g == 16u) << "layout " << l.format << " at " << x << "," << y << " green " << g;
        ASSERT_EQ(31u, (p >> l.bshift) & 31u) << "layout " << l.format << " at " << x << "," << y;
      }
  }
  PB_Set16BitShifts(5, 5, 5);
}

}  // namespace
