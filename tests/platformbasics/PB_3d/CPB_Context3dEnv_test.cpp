#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "../PixelTestBucket.h"
#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"
#include "CPB_Scanner3d.h"
#include "CPB_TextureMulTable.h"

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

namespace {

using C3 = IPB_Context3d;
const auto kNoFlags = static_cast<C3::ETextureFlag>(0);

void Fill(TestBucket& t, uint32_t v) {
  for (int y = 0; y < t.b.mHeight; ++y)
    for (int x = 0; x < t.b.mWidth; ++x) {
      if (t.b.mPixelBits == 32)
        t.Set32(x, y, v);
      else
        t.Set8(x, y, static_cast<unsigned char>(v));
    }
}

// Two meshes, each with an environment map and a base texture of its own
// (flat colours, sizes of their own), drawn into one bucket in every pass
// kind: environment only (render mode 10), over the texture (11) and over
// the texture scaled by the colour (12), plain, with texel alpha, with the
// light map's environment alpha and with a bump map, filtered or not,
// affine or perspective. Mesh A has normals of length 0, NaN, infinite and
// huge, UVs far outside 0..1, a corner off the bucket and degenerate
// triangles; whatever coordinates those give, a flat map reads its one
// colour, so every drawn pixel is the worked colour of its own mesh.
TEST(CPB_Context3dEnv, TwoMapsOnTwoMeshesInEveryPassKind) {
  InitMultiplyTables(1);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const uint32_t mapA = 0x00804020u, mapB = 0x00c8a0f0u, texA = 0x00f0f0f0u, texB = 0x00808080u;
  const CPB_Point3d colour{1.0f, 0.5f, 0.25f};
  const uint32_t colourByte[3] = {255, 128, 64};
  for (int depth : {32, 16})
    for (int mode : {10, 11, 12})
      for (int path = 0; path < 4; ++path)  // plain, texel alpha, light map, bump
        for (int options = 0; options < 4; ++options) {
          const int filter = options & 1, persp = options >> 1;
          TestBucket img(40, 24, depth), z(40, 24, 32);
          TestBucket envA(1, 1, 32), envB(64, 16, 32), tA(16, 4, 32), tB(8, 32, 32), bump(64, 64, 8);
          Fill(envA, mapA);
          Fill(envB, mapB);
          Fill(tA, texA);
          Fill(tB, texB);
          Fill(bump, 0xe3);
          CPB_Context3d c;
          CPB_PixelBucket target = img.b, depthBuffer = z.b;
          ASSERT_TRUE(c.AttachBucket(target));
          c.AttachZBuffer(depthBuffer);
          c.SetBackFaceCulling(0);
          c.SetClearColor(CPB_Point3d{0, 0, 0});
          c.ClearColorAndZ(nullptr);
          c.SetRenderMode(mode);
          c.SetRenderHint(4, filter);
          c.SetRenderHint(2, persp);
          c.SetRenderHint(6, path == 1);
          c.SetRenderHint(13, path == 2);
          if (path == 3) c.SetTexture(&bump.b, 0, kNoFlags, C3::eChannelBump);

          const auto draw = [&](TestBucket& env, TestBucket& tex, std::vector<CPB_Point3d>& v,
                                std::vector<CPB_Point3d>& n, std::vector<CPB_Point2d>& uv,
                                const std::vector<unsigned>& tris) {
            c.SetTexture(&env.b, 0, kNoFlags, C3::eChannelEnvironment);
            c.SetTexture(&tex.b, 0, kNoFlags, C3::eChannelColor);
            c.SetVerticesArray(v.data(), 3, static_cast<unsigned>(v.size()));
            c.SetNormalsArray(n.data(), 3, static_cast<unsigned>(n.size()));
            c.SetTextureCoordsArray(uv.data(), 2, static_cast<unsigned>(uv.size()));
            float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            ASSERT_TRUE(c.TransformVertices(f, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0));
            ASSERT_TRUE(c.TransformUV());
            CPB_Matrix3d id;
            id.Identity();
            ASSERT_TRUE(c.TransformEnv(&id));
            CPB_Point3d k = colour;
            c.RenderTriangles(tris.data(), static_cast<unsigned>(tris.size()), &k);
          };
          std::vector<CPB_Point3d> vA = {{-5, -5, 0.5f}, {18, -3, 0.5f}, {19, 30, 0.5f}, {1, 20, 0.5f},
                                         {7, 7, 0.5f},   {7.2f, 7.1f, 0.5f}, {0, 23.9f, 0.5f}, {39.9f, 23.9f, 0.5f}};
          std::vector<CPB_Point3d> nA = {{0, 0, 1}, {nan, 0, 1}, {0, 0, 0},  {1e30f, 1e30f, 0},
                                         {inf, -inf, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
          std::vector<CPB_Point2d> uvA = {{0, 0}, {1e9f, -1e9f}, {nan, 2}, {-3.5f, 7.25f},
                                          {inf, 0}, {0.5f, 0.5f}, {-1e30f, 1e30f}, {1, 1}};
          // A quad as two triangles, a sliver, a flat line along the last
          // row and a point.
          draw(envA, tA, vA, nA, uvA, {0, 1, 2, 0, 2, 3, 0, 4, 5, 6, 7, 6, 1, 1, 1});
          std::vector<CPB_Point3d> vB = {{20, 2, 0.3f}, {45, 0, 0.3f}, {39, 22, 0.3f}, {22, 22, 0.3f}};
          std::vector<CPB_Point3d> nB = {{0, 0, 1}, {0.3f, 0.3f, 1}, {0, 0, -1}, {nan, nan, nan}};
          std::vector<CPB_Point2d> uvB = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
          draw(envB, tB, vB, nB, uvB, {0, 1, 2, 0, 2, 3});

          // The colour of a map texel T over texel C: rows of 31 (mode 10,
          // the colour's rows), C / 8 (11) or colour x C / 2048 (12); in 16
          // bits any of the dither offsets of the map's size.
          const auto colours = [&](uint32_t T, uint32_t C, int mapSide) {
            std::set<uint32_t> out;
            uint32_t rows[3];
            for (int q = 0; q < 3; ++q) {
              const uint32_t c8 = (C >> (16 - 8 * q)) & 255u;
              uint32_t level = mode == 10 ? colourByte[q] >> 3 : mode == 11 ? c8 >> 3 : (colourByte[q] * c8) >> 11;
              rows[q] = level > 31 ? 31 : level;
            }
            const uint32_t Tc[3] = {(T >> 16) & 255u, (T >> 8) & 255u, T & 255u};
            if (depth == 32) {
              out.insert((bm_32[rows[0] * 256 + Tc[0]] & 255u) << 16 | (bm_32[rows[1] * 256 + Tc[1]] & 255u) << 8 |
                         (bm_32[rows[2] * 256 + Tc[2]] & 255u));
              return out;
            }
            int bits = 0;
            while ((2 << bits) <= mapSide) ++bits;
            for (int i = 0; i < 16; ++i) {
              const uint32_t t = gDitherMatrix[i] >> (25 - bits);
              out.insert(rm_16[rows[0] * 128 + ((t + Tc[0]) >> 2)] | gm_16[rows[1] * 128 + ((t + Tc[1]) >> 2)] |
                         bm_16[rows[2] * 128 + ((t + Tc[2]) >> 2)]);
            }
            return out;
          };
          const std::set<uint32_t> a = colours(mapA, texA, 1), b = colours(mapB, texB, 64);
          const auto px = [&](int x, int y) { return depth == 16 ? img.Get16(x, y) : img.Get32(x, y) & 0xffffffu; };
          const std::string what = "depth " + std::to_string(depth) + " mode " + std::to_string(mode) + " path " +
                                   std::to_string(path) + " options " + std::to_string(options);
          int stray = 0;
          for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 40; ++x) {
              const uint32_t p = px(x, y);
              stray += p != 0 && !a.count(p) && !b.count(p);
            }
          EXPECT_EQ(0, stray) << what;
          // Inside each quad every pixel is its own mesh's colour.
          for (int y = 6; y < 16; ++y) {
            for (int x = 4; x < 14; ++x) ASSERT_EQ(1u, a.count(px(x, y))) << what << " A at " << x << "," << y;
            for (int x = 26; x < 36; ++x) ASSERT_EQ(1u, b.count(px(x, y))) << what << " B at " << x << "," << y;
          }
        }
}

}  // namespace
