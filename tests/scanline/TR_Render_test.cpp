// End-to-end renders through the render API and the frame driver: polygons
// are diced, shaded through their "object" tree or the no-shader fallback,
// sampled into the A-buffer, filtered and written bucket by bucket.

#include <gtest/gtest.h>

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "BThread.h"
#include "ConstantTree.h"
#include "DravoMaterial.h"
#include "EFIMemoryBitmap.h"
#include "EFITiledReader.h"
#include "SMP_Nodes.h"
#include "ScanlineTestWorld.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Ray.h"
#include "TR_Ri.h"
#include "TR_RiInternal.h"
#include "TR_Shading.h"
#include "TR_Threads.h"
#include "TR_Xml.h"
#include "TempFolder.h"

using scanlinetest::DravoMaterial;
using scanlinetest::WorldTest;

namespace {

const int kWidth = 64, kHeight = 48;

// The frame as the host receives it, bucket by bucket (bytes b, g, r, a).
std::vector<uint8_t>& Image() {
  static std::vector<uint8_t> image;
  return image;
}

void CollectBucket(TR_World* world) {
  TR_pixMap& frame = world->frameBuffer;
  const int bw = int(world->bucketSize[0]), bh = int(world->bucketSize[1]);
  for (int y = world->bucketY; y < world->bucketY + bh && y < kHeight; ++y)
    for (int x = world->bucketX; x < world->bucketX + bw && x < kWidth; ++x)
      memcpy(&Image()[size_t(y * kWidth + x) * 4], frame.data + y * frame.rowBytes + x * frame.pixelStride, 4);
}

using scanlinetest::ConstantTree;

// Side buffers of the frame as the host receives them: depth, normal z,
// position z and the first custom output.
std::vector<float>& Sides() {
  static std::vector<float> sides;
  return sides;
}

void CollectSides(TR_World* world) {
  CollectBucket(world);
  const int bw = int(world->bucketSize[0]), bh = int(world->bucketSize[1]);
  for (int y = 0; y < bh && world->bucketY + y < kHeight; ++y)
    for (int x = 0; x < bw && world->bucketX + x < kWidth; ++x) {
      const int p = y * bw + x;
      float* out = &Sides()[size_t((world->bucketY + y) * kWidth + world->bucketX + x) * 5];
      out[0] = static_cast<float*>(world->extraOutputs[0].buffer)[p];
      out[1] = static_cast<float*>(world->extraOutputs[1].buffer)[p * 3 + 2];
      out[2] = static_cast<float*>(world->extraOutputs[3].buffer)[p * 3 + 2];
      out[3] = static_cast<float*>(world->extraOutputs[4].buffer)[p * 2];
      out[4] = static_cast<float*>(world->extraOutputs[5].buffer)[p * 3];
    }
}

class Render : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    world->hostFuncs.drawBucket = CollectBucket;
  }

  // A 64 x 48 frame of 16-pixel buckets, 2 x 2 samples, box filter of
  // width 1, perspective camera of 90 degrees looking down +z.
  void Begin(int threads, float bucketSize = 16.0f, int filter = 1, int samples = 2, float filterWidth = 1.0f) {
    Image().assign(size_t(kWidth * kHeight * 4), 0xEE);
    TR_RiFrameBegin(world, 1);
    TR_RiFormat(world, kWidth, kHeight, 1.0f);
    world->bucketSize[0] = world->bucketSize[1] = bucketSize;
    TR_RiPixelSamples(world, float(samples), float(samples));
    TR_RiPixelFilter(world, filter, filterWidth, filterWidth);
    float fov = 90.0f;
    TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
    world->numThreads = threads;
    TR_RiWorldBegin(world);
  }

  // A square of half-size h at depth z, facing the camera.
  void Square(float h, float z) {
    const float P[12] = {-h, -h, z, h, -h, z, h, h, z, -h, h, z};
    const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
  }

  uint8_t const* Pixel(int x, int y) { return &Image()[size_t(y * kWidth + x) * 4]; }

  // A small lit scene without shaders: two overlapping squares at different
  // depths shaded by the fallback with one point light.
  std::vector<uint8_t> RenderLitScene(int threads) {
    Begin(threads);
    float from[3] = {-2.0f, 3.0f, 0.0f}, intensity = 1.0f, colour[3] = {1.0f, 0.9f, 0.8f};
    TR_RiLightSource(world, "pointlight", "from", from, "intensity", &intensity, "lightcolor", colour, nullptr);
    Square(3.0f, 6.0f);
    const float P[12] = {-1, -4, 4, 4, -4, 4, 4, 1, 4, -1, 1, 4};
    const float N[12] = {0, 0.3f, -1, 0, 0.3f, -1, 0, 0.3f, -1, 0, 0.3f, -1};
    TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
    EXPECT_EQ(TR_RiFrameEnd(world), 0);
    return Image();
  }
};

TEST_F(Render, FrameFillingQuadTakesTheTreeColourInEveryPixel) {
  Begin(1);
  ConstantTree tree(0.5f, 0.25f, 1.0f);
  TR_RiSurfaceShader(world, &tree.tree, 0);
  Square(20.0f, 5.0f);
  ASSERT_EQ(TR_RiFrameEnd(world), 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t const* p = Pixel(x, y);
      ASSERT_EQ(p[0], 255) << x << "," << y;
      ASSERT_EQ(p[1], 64) << x << "," << y;
      ASSERT_EQ(p[2], 128) << x << "," << y;
      ASSERT_EQ(p[3], 255) << x << "," << y;
    }
}

// A far plane at any distance, infinity included, keeps a frame-filling
// quad in front of it: every 16-pixel block takes the tree's colour.
TEST_F(Render, AFarPlaneAtAnyDistanceKeepsTheQuadInFrontOfIt) {
  for (float farClip : {100000.0f, 1e30f, std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(testing::Message() << "far plane at " << farClip);
    Image().assign(size_t(kWidth * kHeight * 4), 0xEE);
    TR_RiFrameBegin(world, 1);
    TR_RiFormat(world, kWidth, kHeight, 1.0f);
    world->bucketSize[0] = world->bucketSize[1] = 16.0f;
    TR_RiPixelSamples(world, 2.0f, 2.0f);
    TR_RiPixelFilter(world, 1, 1.0f, 1.0f);
    TR_RiClipping(world, 0.1f, farClip);
    float fov = 90.0f;
    TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
    TR_RiWorldBegin(world);
    ConstantTree tree(0.5f, 0.25f, 1.0f);
    TR_RiSurfaceShader(world, &tree.tree, 0);
    Square(20.0f, 5.0f);
    ASSERT_EQ(TR_RiFrameEnd(world), 0);
    for (int by = 0; by < kHeight; by += 16)
      for (int bx = 0; bx < kWidth; bx += 16) {
        double sum[4] = {0, 0, 0, 0};
        for (int y = by; y < by + 16; ++y)
          for (int x = bx; x < bx + 16; ++x)
            for (int k = 0; k < 4; ++k) sum[k] += Pixel(x, y)[k];
        const double want[4] = {255, 64, 128, 255};
        for (int k = 0; k < 4; ++k)
          EXPECT_NEAR(sum[k] / 256.0, want[k], 1.0) << "block " << bx << "," << by << " byte " << k;
      }
  }
}

// A wall of small tiles reaching past the frame keeps its colour up to the
// frame's edges under wide filters: the tiles just outside the picture that
// the filter still samples are not culled.
TEST_F(Render, WideFiltersKeepTheTilesJustOutsideThePicture) {
  struct Case {
    int filter;
    float width;
  } const cases[] = {{1, 8.0f}, {2, 12.0f}, {1, 16.0f}};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "filter " << c.filter << " of width " << c.width);
    TearDown();
    SetUp();
    Begin(1, 16.0f, c.filter, 2, c.width);
    ConstantTree tree(0.5f, 0.25f, 1.0f);
    TR_RiSurfaceShader(world, &tree.tree, 0);
    const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    for (float x = -12; x < 12; x += 0.5f)
      for (float y = -12; y < 12; y += 0.5f) {
        const float P[12] = {x, y, 5, x + 0.5f, y, 5, x + 0.5f, y + 0.5f, 5, x, y + 0.5f, 5};
        TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
      }
    ASSERT_EQ(TR_RiFrameEnd(world), 0);
    const int middle = Pixel(kWidth / 2, kHeight / 2)[1];
    EXPECT_NEAR(middle, 64, 1);
    for (auto xy : {std::pair<int, int>{0, kHeight / 2}, {kWidth - 1, kHeight / 2}, {kWidth / 2, 0},
                    {kWidth / 2, kHeight - 1}, {0, 0}, {kWidth - 1, kHeight - 1}, {1, 1}})
      EXPECT_EQ(Pixel(xy.first, xy.second)[1], middle) << xy.first << "," << xy.second;
  }
}

// Every filter of width one over 2 x 2 samples, the triangle's taps all on
// its rim included, gives a flat quad its own colour in every block.
TEST_F(Render, EveryFilterOfWidthOneKeepsAFlatQuadsColour) {
  for (int filter : {1, 2, 3, 4, 5}) {
    Begin(1, 16.0f, filter);
    ConstantTree tree(0.5f, 0.25f, 1.0f);
    TR_RiSurfaceShader(world, &tree.tree, 0);
    Square(20.0f, 5.0f);
    ASSERT_EQ(TR_RiFrameEnd(world), 0) << filter;
    for (int by = 0; by < kHeight; by += 16)
      for (int bx = 0; bx < kWidth; bx += 16) {
        double sum[4] = {0, 0, 0, 0};
        for (int y = by; y < by + 16; ++y)
          for (int x = bx; x < bx + 16; ++x)
            for (int k = 0; k < 4; ++k) sum[k] += Pixel(x, y)[k];
        const double want[4] = {255, 64, 128, 255};
        for (int k = 0; k < 4; ++k)
          EXPECT_NEAR(sum[k] / 256.0, want[k], 1.0) << "filter " << filter << " block " << bx << "," << by
                                                     << " byte " << k;
      }
  }
}

// A floor one unit below the eye that runs from behind the camera far out in
// front of it, flat or smooth, fills the picture's upper half up to the
// horizon (row 24), but for the rows where its near edge ends (a 20-unit
// floor leaves the two by the horizon). Its corners behind the eye project
// anywhere, so its raster area says nothing of its size: it is split
// across its depth until the pieces lie in front of the eye, never diced
// whole and lost. A floor of 2000 keeps a strip about the eye across the
// eye split limit, which drops it: what lies nearer than four units.
TEST_F(Render, AFloorReachingBehindTheEyeShowsInFrontOfIt) {
  struct Case {
    float h;
    int firstRow, lastRow;  // the rows it covers whole
  } const cases[] = {{20, 0, 21}, {200, 0, 23}, {2000, 16, 23}};
  for (const bool smooth : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (smooth ? "smooth" : "flat") << " floor of half-size " << c.h);
      TearDown();
      SetUp();
      Begin(1);
      ConstantTree tree(0.5f, 0.25f, 1.0f);
      TR_RiSurfaceShader(world, &tree.tree, 0);
      const float P[12] = {-c.h, 1, -c.h, c.h, 1, -c.h, c.h, 1, c.h, -c.h, 1, c.h};
      const float N[12] = {0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0};
      if (smooth)
        TR_RiSmoothPolygon(world, 4, "P", P, "N", N, nullptr);
      else
        TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
      ASSERT_EQ(TR_RiFrameEnd(world), 0);
      for (int y = 0; y < kHeight; ++y) {
        int covered = 0;
        for (int x = 0; x < kWidth; ++x) covered += Pixel(x, y)[3] == 255;
        if (y >= c.firstRow && y <= c.lastRow) {
          EXPECT_EQ(covered, kWidth) << "row " << y;
        } else if (y >= 24) {
          EXPECT_EQ(covered, 0) << "row " << y << " above the horizon";
        }
      }
    }
}

TEST_F(Render, StandardMaterialIsLitThroughTheLightLoop) {
  struct Case {
    float lightZ;
    bool lit;
  } cases[] = {{0.0f, true}, {9.0f, false}};  // in front of the square, behind it
  for (auto const& c : cases) {
    Begin(1);
    float from[3] = {0, 0, c.lightZ}, intensity = 1.0f, white[3] = {1, 1, 1};
    TR_RiLightSource(world, "pointlight", "from", from, "intensity", &intensity, "lightcolor", white, nullptr);
    DravoMaterial material(0.5f, 0.25f, 1.0f);
    TR_RiSurfaceShader(world, &material.tree, 0);
    Square(20.0f, 5.0f);
    ASSERT_EQ(TR_RiFrameEnd(world), 0);
    uint8_t const* p = Pixel(32, 24);  // on the light's axis: N.L = 1
    EXPECT_EQ(p[3], 255);
    if (c.lit) {
      EXPECT_NEAR(p[2], 128, 2);
      EXPECT_NEAR(p[1], 64, 2);
      EXPECT_NEAR(p[0], 255, 2);
      // Away from the axis the light arrives at a slant: darker.
      EXPECT_LT(Pixel(2, 2)[0], p[0] - 20);
    } else {
      EXPECT_EQ(p[2], 0);
    }
  }
}

// An "object" root whose colour comes from a "gamma" node with settings of
// its own: the colour, the inverse switch and a custom gamma.
struct GammaMaterial : scanlinetest::ObjectOverNode<4> {
  GammaMaterial(TR_rgbColor c, float inverse, float gamma) : ObjectOverNode<4>(SMP_shadernode_gamma, "gamma") {
    inputs[0] = SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {c.r, c.g, c.b}, nullptr};
    inputs[1] = SMP_input{nullptr, SMP_InputFloat, -1, 0, -1, {inverse, 0, 0}, nullptr};
    inputs[2] = SMP_input{nullptr, SMP_InputFloat, -1, 0, -1, {1, 0, 0}, nullptr};
    inputs[3] = SMP_input{nullptr, SMP_InputFloat, -1, 0, -1, {gamma, 0, 0}, nullptr};
  }
};

// Two halves of the frame, each with a gamma material of its own: each
// half shows its own colour under its own curve, region by region.
TEST_F(Render, TwoGammaMaterialsEachKeepTheirOwnCurve) {
  Begin(2);
  GammaMaterial left(TR_rgbColor{0.25f, 0.49f, 0.81f}, 0, 2.0f);   // square roots
  GammaMaterial right(TR_rgbColor{0.64f, 0.36f, 0.9f}, 1, 2.0f);   // squares
  const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
  const float L[12] = {-20, -20, 5, 0, -20, 5, 0, 20, 5, -20, 20, 5};
  const float R[12] = {0, -20, 5, 20, -20, 5, 20, 20, 5, 0, 20, 5};
  for (auto const& half : {std::make_pair(&left, L), std::make_pair(&right, R)}) {
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, &half.first->tree, 0);
    TR_RiPolygon(world, 4, "P", half.second, "N", N, nullptr);
    TR_RiAttributeEnd(world);
  }
  ASSERT_EQ(TR_RiFrameEnd(world), 0);
  const struct {
    const char* name;
    int x0, x1;
    float r, g, b;
  } regions[] = {{"left", 2, 28, 0.5f, 0.7f, 0.9f}, {"right", 36, 62, 0.4096f, 0.1296f, 0.81f}};
  for (auto const& region : regions) {
    SCOPED_TRACE(region.name);
    double sum[4] = {0, 0, 0, 0};
    int count = 0;
    for (int y = 4; y < kHeight - 4; ++y)
      for (int x = region.x0; x < region.x1; ++x, ++count)
        for (int k = 0; k < 4; ++k) sum[k] += Pixel(x, y)[k];
    EXPECT_NEAR(sum[2] / count, region.r * 255, 1.0);
    EXPECT_NEAR(sum[1] / count, region.g * 255, 1.0);
    EXPECT_NEAR(sum[0] / count, region.b * 255, 1.0);
    EXPECT_NEAR(sum[3] / count, 255, 0.5);
  }
}

TEST_F(Render, OcclusionCullingLeavesTheImageUnchanged) {
  std::vector<uint8_t> images[2];
  for (int culling = 0; culling < 2; ++culling) {
    Begin(culling ? 2 : 1);
    world->occlusionCulling = uint8_t(culling);
    float from[3] = {-2.0f, 3.0f, 0.0f}, white[3] = {1, 1, 1};
    TR_RiLightSource(world, "pointlight", "from", from, "lightcolor", white, nullptr);
    // Opaque surfaces lower the depth pyramid: a near square over the left
    // of the frame, a far one wholly behind it and one partly behind it.
    Current()->flags &= ~uint32_t(TR_ATTR_CAN_BE_TRANSPARENT);
    const float nearP[12] = {-8, -8, 3, 0.5f, -8, 3, 0.5f, 8, 3, -8, 8, 3};
    const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    TR_RiPolygon(world, 4, "P", nearP, "N", N, nullptr);
    const float hidden[12] = {-6, -2, 9, -1, -2, 9, -1, 2, 9, -6, 2, 9};
    TR_RiPolygon(world, 4, "P", hidden, "N", N, nullptr);
    Square(2.0f, 6.0f);
    ASSERT_EQ(TR_RiFrameEnd(world), 0);
    images[culling] = Image();
  }
  EXPECT_TRUE(images[0] == images[1]);
  EXPECT_EQ(Pixel(8, 24)[3], 255);
}

TEST_F(Render, PointsPolygonsRenderAsTheirPolygons) {
  // Two quadrilaterals sharing an edge, once as a mesh of shared points and
  // once as two polygons.
  const float P[18] = {-3, -2, 5, 0, -2, 5, 3, -1, 5, -3, 2, 5, 0, 2, 5, 3, 1, 5};
  float N[18];
  for (int i = 0; i < 6; ++i) N[i * 3] = 0, N[i * 3 + 1] = 0, N[i * 3 + 2] = -1;
  const int counts[2] = {4, 4}, indices[8] = {0, 1, 4, 3, 1, 2, 5, 4};
  std::vector<uint8_t> images[2];
  for (int mesh = 0; mesh < 2; ++mesh) {
    Begin(1);
    float from[3] = {-2.0f, 3.0f, 0.0f}, white[3] = {1, 1, 1};
    TR_RiLightSource(world, "pointlight", "from", from, "lightcolor", white, nullptr);
    if (mesh) {
      TR_RiPointsPolygons(world, 2, counts, indices, "P", P, "N", N, nullptr);
    } else {
      for (int q = 0; q < 2; ++q) {
        float p[12], n[12];
        for (int v = 0; v < 4; ++v)
          for (int k = 0; k < 3; ++k) p[v * 3 + k] = P[indices[q * 4 + v] * 3 + k], n[v * 3 + k] = N[v * 3 + k];
        TR_RiPolygon(world, 4, "P", p, "N", n, nullptr);
      }
    }
    ASSERT_EQ(TR_RiFrameEnd(world), 0);
    images[mesh] = Image();
  }
  EXPECT_TRUE(images[0] == images[1]);
  EXPECT_EQ(Pixel(32, 24)[3], 255);  // covered
  EXPECT_EQ(Pixel(2, 2)[3], 0);      // outside the mesh
}

TEST_F(Render, DepthRenderFromTheLightIsItsShadowMap) {
  testsupport::TempFolder folder{"scanshadow"};
  const std::string map = folder.File("spot.ttx");
  // Depth only, seen from where the light will stand: an occluder in the
  // middle in front of a wall.
  Image().assign(size_t(kWidth * kHeight * 4), 0);
  TR_RiFrameBegin(world, 1);
  TR_RiFormat(world, kWidth, kHeight, 1.0f);
  world->bucketSize[0] = world->bucketSize[1] = 16.0f;
  TR_RiPixelFilter(world, 1, 1, 1);
  float fov = 90.0f;
  TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
  TR_RiDisplay(world, map.c_str(), "OpenEXR", "rgba", nullptr);
  world->displayMode = 2;
  TR_RiWorldBegin(world);
  ConstantTree opaque(1, 1, 1);
  TR_RiSurfaceShader(world, &opaque.tree, 0);
  Square(1.5f, 4.0f);
  Square(40.0f, 8.0f);
  ASSERT_EQ(TR_RiFrameEnd(world), 0);
  ASSERT_EQ(folder.ReadFile("spot.ttx").rfind("Kesmire Raster Image Format\n", 0), 0u);

  // The wall alone, lit by a light at the eye that reads the map back.
  Begin(1);
  ASSERT_EQ(world->displayMode, 1);
  const std::string name = folder.File("spot");
  std::vector<char> shadow(name.begin(), name.end());
  shadow.push_back(0);
  float from[3] = {0, 0, 0}, to[3] = {0, 0, 1}, white[3] = {1, 1, 1}, softness = 1, bias = 0.05f;
  char omni[] = "omni";
  const int light = TR_RiLightSource(world, "uberlight", "from", from, "to", to, "lightcolor", white, "lighttype",
                                     omni, "shadowmap", shadow.data(), "shadowsoftness", &softness, "shadowbias",
                                     &bias, nullptr);
  TR_pixMap* depth = TR_pixMap_getTexturePixMap(world, world->lights->lights[light].shadowmap);
  ASSERT_NE(depth, nullptr);
  ASSERT_NE(depth->data, nullptr);
  EXPECT_EQ(depth->bounds.right, float(kWidth));
  Square(40.0f, 8.0f);
  ASSERT_EQ(TR_RiFrameEnd(world), 0);
  // In the occluder's shadow the wall is black; beside it, lit.
  EXPECT_EQ(Pixel(32, 24)[2], 0);
  EXPECT_EQ(Pixel(32, 24)[3], 255);
  EXPECT_GT(Pixel(4, 24)[2], 10);
  EXPECT_GT(Pixel(32, 4)[2], 10);
}

// Two lights of their own kinds and colours, each with a depth map rendered
// from where it stands: a red spot of strength 2 (map 256 a side) at
// (-4, 0, 0) and a blue omni light (map 512 a side, its own bias and
// softness) at (-4, -4, 0), both looking down +z like the eye at the
// origin. A box of half-size 1.5 at depth 4 throws one shadow for each on
// the wall at depth 8: the red one over x 1..7, y -3..3 of the wall and the
// blue one over x 1..7, y 1..7; the eye sees the box itself over -3..3.
struct ShadowRegion {
  char const* what;
  int x0, x1, y0, y1;  // columns and rows of the picture
  bool red, blue;      // lit by that light
};

class TwoLightShadows : public Render {
 protected:
  void DepthPass(char const* file, int side, float lx, float ly) {
    Image().assign(size_t(kWidth * kHeight * 4), 0);
    TR_RiFrameBegin(world, 1);
    TR_RiFormat(world, side, side, 1.0f);
    world->bucketSize[0] = world->bucketSize[1] = 32.0f;
    TR_RiPixelFilter(world, 1, 1, 1);
    float fov = 120.0f;
    TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
    TR_RiTranslate(world, -lx, -ly, 0.0f);
    TR_RiDisplay(world, folder.File(file).c_str(), "OpenEXR", "rgba", nullptr);
    world->displayMode = 2;
    TR_RiWorldBegin(world);
    Scene();
    ASSERT_EQ(TR_RiFrameEnd(world), 0);
  }
  void Scene() {
    Square(40.0f, 8.0f);
    TR_RiAttributeBegin(world);
    TR_RiTranslate(world, boxX, 0.0f, 0.0f);
    Square(1.5f, 4.0f);
    TR_RiAttributeEnd(world);
  }
  // The beauty pass; shadows off for the red spot when redShadow is false.
  void Picture(bool redShadow = true) {
    DepthPass("redSpot.ttx", 256, -4, 0);
    DepthPass("blueLight.ttx", 512, -4, -4);
    Begin(1);
    const std::string red = folder.File("redSpot"), blue = folder.File("blueLight");
    float redFrom[3] = {-4, 0, 0}, redTo[3] = {-4, 0, 8}, redColour[3] = {1, 0, 0}, two = 2.0f, redBias = 0.3f,
          redSoft = 1.0f;
    if (redShadow)
      TR_RiLightSource(world, "shadowspot", "from", redFrom, "to", redTo, "lightcolor", redColour, "intensity", &two,
                       "shadowfile", red.c_str(), "shadowbias", &redBias, "shadowsoftness", &redSoft, nullptr);
    else
      TR_RiLightSource(world, "shadowspot", "from", redFrom, "to", redTo, "lightcolor", redColour, "intensity", &two,
                       nullptr);
    float blueFrom[3] = {-4, -4, 0}, blueTo[3] = {-4, -4, 8}, blueColour[3] = {0, 0, 1}, blueBias = 0.05f,
          blueSoft = 2.0f;
    char omni[] = "omni";
    TR_RiLightSource(world, "uberlight", "from", blueFrom, "to", blueTo, "lightcolor", blueColour, "lighttype", omni,
                     "shadowmap", blue.c_str(), "shadowbias", &blueBias, "shadowsoftness", &blueSoft, nullptr);
    Scene();
    ASSERT_EQ(TR_RiFrameEnd(world), 0);
  }
  // Every pixel of each region has its red and blue as given: 0 exactly in
  // a light's shadow, more than 10 where it lights.
  void ExpectRegions(std::vector<ShadowRegion> const& regions) {
    for (auto const& r : regions)
      for (int y = r.y0; y <= r.y1; ++y)
        for (int x = r.x0; x <= r.x1; ++x) {
          uint8_t const* p = Pixel(x, y);
          if (r.red)
            EXPECT_GT(p[2], 10) << r.what << " red at " << x << ", " << y;
          else
            EXPECT_EQ(p[2], 0) << r.what << " red at " << x << ", " << y;
          if (r.blue)
            EXPECT_GT(p[0], 10) << r.what << " blue at " << x << ", " << y;
          else
            EXPECT_EQ(p[0], 0) << r.what << " blue at " << x << ", " << y;
          EXPECT_EQ(p[3], 255) << r.what << " at " << x << ", " << y;
        }
  }
  float boxX = 0.0f;
  testsupport::TempFolder folder{"twolights"};
};

// On the wall a pixel is 0.25 units: x = (column - 32) / 4, y = (24 - row) / 4.
// Each region keeps two pixels from the shadow edges, which the filters
// soften.
const std::vector<ShadowRegion> kShadowRegions = {
    {"the box, lit by both", 26, 38, 18, 30, true, true},
    {"the wall left of the box, lit by both", 2, 22, 2, 45, true, true},
    {"the wall below the shadows, lit by both", 46, 56, 38, 45, true, true},
    {"in the blue light's shadow only", 46, 56, 2, 10, true, false},
    {"in both shadows", 46, 56, 14, 17, false, false},
    {"in the red spot's shadow only", 46, 56, 22, 32, false, true},
};

TEST_F(TwoLightShadows, EachLightsShadowFallsWhereItsOwnMapPutsIt) {
  Picture();
  ExpectRegions(kShadowRegions);
}

// Without the red spot's shadows the blue light's stay, pixel for pixel.
TEST_F(TwoLightShadows, SwitchingOneLightsShadowsOffLeavesTheOthers) {
  Picture();
  const std::vector<uint8_t> both = Image();
  Picture(false);
  ExpectRegions({{"where the red spot alone shadowed", 46, 56, 22, 32, true, true},
                 {"in the blue light's shadow", 46, 56, 2, 17, true, false}});
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      EXPECT_EQ(Pixel(x, y)[0], both[size_t(y * kWidth + x) * 4]) << "blue at " << x << ", " << y;
}

// The maps of the next frame are rendered again into the same files after
// the box moved 4 units to the left: both shadows follow it, none is left
// where it was.
TEST_F(TwoLightShadows, MapsOfTheNextFrameFollowTheMovedBox) {
  Picture();
  boxX = -4.0f;
  Picture();
  ExpectRegions({{"where the shadows fell before", 46, 56, 2, 32, true, true},
                 {"in the blue light's moved shadow only", 15, 25, 2, 10, true, false},
                 {"in both moved shadows", 15, 25, 14, 17, false, false},
                 {"in the red spot's moved shadow only", 15, 25, 22, 32, false, true}});
}

TEST_F(Render, LitSceneGivesTheSameBytesWithAnyThreadCount) {
  const std::vector<uint8_t> one = RenderLitScene(1);
  // Lit inside the squares, empty outside.
  EXPECT_GT(Pixel(32, 24)[2], 10);
  EXPECT_EQ(Pixel(32, 24)[3], 255);
  EXPECT_EQ(Pixel(1, 1)[3], 0);
  EXPECT_EQ(Pixel(1, 1)[2], 0);
  const int cores = BThread::NumCPUs() > TR_MAX_THREADS ? TR_MAX_THREADS : BThread::NumCPUs();
  for (int threads : {2, cores}) {
    SCOPED_TRACE(threads);
    EXPECT_TRUE(RenderLitScene(threads) == one);
  }
}

// What is left of the frame's first object when the bucket at (16, 16) is
// handed to the host.
struct HeldObject {
  bool seen = false;
  bool hasGrids = false, hasCorners = false, gone = false;
  int references = 0;
};
HeldObject& AtBucket() {
  static HeldObject held;
  return held;
}

void CollectAndLookAtFirstObject(TR_World* world) {
  CollectBucket(world);
  if (world->bucketX != 16 || world->bucketY != 16 || !world->objects || world->objects->count < 1) return;
  TR_Object const* object = world->objects->array[0];
  HeldObject& held = AtBucket();
  held.seen = true;
  held.hasGrids = object->grids != nullptr;
  held.hasCorners = object->primData != nullptr;
  held.gone = (object->flags & (TR_OBJ_CULLED | TR_OBJ_RELEASED)) != 0;
  held.references = object->refCount;
}

TEST_F(Render, APolygonsGridIsFreedOnceTheOnlyBucketThatSamplesItIsDone) {
  // A small square well inside the bucket at (16, 16) is also entered into
  // the buckets right of and below it (the bucket ranges end at a ceiling),
  // which only pass it over. Its grid goes when its own bucket is done, not
  // when the last of those is.
  AtBucket() = HeldObject();
  world->hostFuncs.drawBucket = CollectAndLookAtFirstObject;
  Begin(1);
  ConstantTree tree(1.0f, 1.0f, 1.0f);
  TR_RiSurfaceShader(world, &tree.tree, 0);
  const float P[12] = {-2.5f, -0.5f, 6, -1.5f, -0.5f, 6, -1.5f, 0.5f, 6, -2.5f, 0.5f, 6};
  const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
  TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
  ASSERT_EQ(TR_RiFrameEnd(world), 0);
  HeldObject const& held = AtBucket();
  ASSERT_TRUE(held.seen);
  EXPECT_EQ(held.references, 3);  // the three buckets still to pass it over
  EXPECT_FALSE(held.gone);
  EXPECT_FALSE(held.hasGrids);
  EXPECT_FALSE(held.hasCorners);
  // It was sampled before it went.
  int covered = 0;
  for (int y = 16; y < 32; ++y)
    for (int x = 16; x < 32; ++x) covered += Pixel(x, y)[3] == 255;
  EXPECT_GT(covered, 4);
}

TEST_F(Render, QuadsSmallerThanASampleGiveTheSameBytesWithAnyThreadCount) {
  // Scattered quads smaller than a sample over every bucket, in front of a
  // lit square: most leave no fragment and go as soon as they are
  // rasterised, many sit on bucket edges and are sampled by two buckets
  // that may run at once.
  auto render = [&](int threads, float bucketSize) {
    Begin(threads, bucketSize);
    float from[3] = {-2.0f, 3.0f, 0.0f}, white[3] = {1, 1, 1};
    TR_RiLightSource(world, "pointlight", "from", from, "lightcolor", white, nullptr);
    Square(3.0f, 7.0f);
    const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    for (int j = 0; j < 60; ++j)
      for (int i = 0; i < 90; ++i) {
        const float x = -6.6f + 0.147f * float(i), y = -5.0f + 0.166f * float(j), d = 0.04f;
        const float P[12] = {x, y, 5, x + d, y, 5, x + d, y + d, 5, x, y + d, 5};
        TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
      }
    EXPECT_EQ(TR_RiFrameEnd(world), 0);
    return Image();
  };
  const std::vector<uint8_t> one = render(1, 16.0f);
  int partial = 0;
  for (size_t i = 3; i < one.size(); i += 4) partial += one[i] > 0 && one[i] < 255;
  EXPECT_GT(partial, 100);  // the small quads are in the picture
  const int cores = BThread::NumCPUs() > TR_MAX_THREADS ? TR_MAX_THREADS : BThread::NumCPUs();
  // A bucket size that is no whole number of pixels: buckets start at whole
  // multiples of its whole part, and the objects are entered by the size.
  for (float size : {16.0f, 12.5f})
    for (int threads : {1, 2, cores}) {
      if (size == 16.0f && threads == 1) continue;
      SCOPED_TRACE(testing::Message() << threads << " threads, buckets of " << size);
      EXPECT_TRUE(render(threads, size) == one);
    }
}

TEST_F(Render, ShadingPointPrepassAppendsOneRecordPerQuadOfSubsurfaceObjects) {
  testsupport::TempFolder folder{"scanpipe_points"};
  const std::string file = folder.File("points.ptc");
  Begin(2);
  world->isPrepass = 3;
  snprintf(world->pointCloudFile, sizeof(world->pointCloudFile), "%s", file.c_str());
  ConstantTree tree(0.5f, 0.25f, 1.0f);
  TR_RiSurfaceShader(world, &tree.tree, 0);
  TR_RiAttributeBegin(world);
  TR_honourPendingAttribute(world);
  Current()->flags |= TR_ATTR_SUBSURFACE;
  Square(2.0f, 5.0f);
  TR_RiAttributeEnd(world);
  Square(20.0f, 8.0f);  // behind, without the subsurface flag: no points
  ASSERT_EQ(TR_RiFrameEnd(world), 0);
  FILE* in = fopen(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::vector<char> bytes;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), in)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(in);
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(std::string(bytes.data(), 8), "TRPTC1.1");
  ASSERT_EQ((bytes.size() - 8) % 32, 0u);
  float record[8];
  for (size_t at = 8; at < bytes.size(); at += 32) {
    memcpy(record, &bytes[at], sizeof(record));
    EXPECT_FLOAT_EQ(record[2], 5.0f);  // only the subsurface square
    EXPECT_FLOAT_EQ(record[3], 0.5f);
    EXPECT_FLOAT_EQ(record[5], 1.0f);
    EXPECT_GT(record[6], 0.0f);
  }
}

TEST_F(Render, UnopenableShadingPointFileIsReported) {
  testsupport::TempFolder folder{"scanpipe_nopoints"};
  Begin(1);
  world->isPrepass = 3;
  snprintf(world->pointCloudFile, sizeof(world->pointCloudFile), "%s", folder.File("missing/points.ptc").c_str());
  Current()->flags |= TR_ATTR_SUBSURFACE;
  Square(2.0f, 5.0f);
  ASSERT_EQ(TR_RiFrameEnd(world), 0);
  EXPECT_NE(scanlinetest::Printed().find("could not be opened"), std::string::npos) << scanlinetest::Printed();
}

TEST_F(Render, SideBuffersTakeTheVertexUnderThePixelCentre) {
  Begin(2);
  world->hostFuncs.drawBucket = CollectSides;
  Sides().assign(size_t(kWidth * kHeight * 5), -7.0f);
  for (char const* name : {"+Z", "+N", "+objectID", "+P", "+UV", "+custom1"}) TR_RiDisplay(world, name, "", "", nullptr);
  ConstantTree tree(0.5f, 0.25f, 1.0f);
  TR_RiSurfaceShader(world, &tree.tree, 0);
  Square(2.0f, 5.0f);  // the middle of the frame
  ASSERT_EQ(TR_RiFrameEnd(world), 0);
  float const* centre = &Sides()[size_t(24 * kWidth + 32) * 5];
  EXPECT_NEAR(centre[0], 5.0f, 1e-3);
  EXPECT_FLOAT_EQ(centre[1], -1.0f);
  EXPECT_FLOAT_EQ(centre[2], 5.0f);
  EXPECT_GE(centre[3], 0.0f);
  EXPECT_LE(centre[3], 1.0f);
  EXPECT_FLOAT_EQ(centre[4], 0.0f);  // the tree writes no extra output
  float const* corner = &Sides()[0];
  EXPECT_FLOAT_EQ(corner[1], 0.0f);  // no fragment: zeros
  EXPECT_FLOAT_EQ(corner[2], 0.0f);
}

void* NoBlock(size_t) { return nullptr; }

TEST_F(Render, FragmentsThatCannotBeStoredFailTheRenderWithAReport) {
  // Two buckets of half the frame at 4 x 4 samples, three frame-filling
  // squares: more fragments per bucket than the A-buffer's first block holds.
  for (int threads : {1, 3}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    // A severe error leaves its world unable to go on: each case has its own.
    TearDown();
    SetUp();
    Image().assign(size_t(kWidth * kHeight * 4), 0xEE);
    TR_RiFrameBegin(world, 1);
    TR_RiFormat(world, kWidth, kHeight, 1.0f);
    world->bucketSize[0] = float(kWidth / 2);
    world->bucketSize[1] = float(kHeight);
    TR_RiPixelSamples(world, 4, 4);
    float fov = 90.0f;
    TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
    world->numThreads = threads;
    TR_RiWorldBegin(world);
    ConstantTree tree(1.0f, 1.0f, 1.0f);
    TR_RiSurfaceShader(world, &tree.tree, 0);
    for (float z : {5.0f, 6.0f, 7.0f}) Square(20.0f, z);
    aB_setGrowthAllocator(NoBlock);
    const int result = TR_RiFrameEnd(world);
    aB_setGrowthAllocator(nullptr);
    EXPECT_NE(scanlinetest::Printed().find("Out of memory"), std::string::npos) << scanlinetest::Printed();
    EXPECT_NE(result, 0);
  }
}

// A render thread that cannot make its own A-buffer (the main world's is
// made before the frame) would draw each bucket it takes as background.
TEST_F(Render, ARenderThreadWithoutItsABufferFailsTheFrameSayingSo) {
  Begin(3);
  ConstantTree tree(1.0f, 1.0f, 1.0f);
  TR_RiSurfaceShader(world, &tree.tree, 0);
  Square(20.0f, 5.0f);
  aB_setFirstBlockAllocator(NoBlock);
  const int result = TR_RiFrameEnd(world);
  aB_setFirstBlockAllocator(nullptr);
  EXPECT_NE(result, 0);
  EXPECT_NE(scanlinetest::Printed().find("out of memory"), std::string::npos) << scanlinetest::Printed();
}

TEST_F(Render, EmptyCellsTakeTheBackgroundShader) {
  Begin(2);
  ConstantTree background(0.2f, 0.4f, 0.6f);
  TR_RiBackgroundShader(world, &background.tree);
  ConstantTree tree(1.0f, 1.0f, 1.0f);
  TR_RiSurfaceShader(world, &tree.tree, 0);
  Square(2.0f, 5.0f);
  ASSERT_EQ(TR_RiFrameEnd(world), 0);
  uint8_t const* empty = Pixel(1, 1);
  EXPECT_EQ(empty[2], 51);  // floor(256 × 0.2)
  EXPECT_EQ(empty[1], 102);
  EXPECT_EQ(empty[0], 153);
  EXPECT_EQ(empty[3], 0);
  uint8_t const* covered = Pixel(32, 24);
  EXPECT_EQ(covered[2], 255);
  EXPECT_EQ(covered[3], 255);
}

// Counts pixels whose alpha is strictly between empty and full.
int PartialPixels() {
  int partial = 0;
  for (size_t i = 3; i < Image().size(); i += 4)
    if (Image()[i] > 0 && Image()[i] < 255) ++partial;
  return partial;
}

TEST_F(Render, MotionBlurAndDepthOfFieldSpreadEdgesOverPixels) {
  struct Case {
    bool moving, blurred;
  } const cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  int still = -1;
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << "moving " << c.moving << " blurred " << c.blurred);
    Begin(2);
    if (c.blurred) TR_RiDepthOfField(world, 2.0f, 1.0f, 3.0f);
    ConstantTree tree(1.0f, 1.0f, 1.0f);
    TR_RiSurfaceShader(world, &tree.tree, 0);
    const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    const float P0[12] = {-2, -2, 5, 2, -2, 5, 2, 2, 5, -2, 2, 5};
    const float P1[12] = {0, -2, 5, 4, -2, 5, 4, 2, 5, 0, 2, 5};
    if (c.moving) {
      TR_RiMotionBegin(world, 2, 0.0f, 1.0f);
      TR_RiPolygon(world, 4, "P", P0, "N", N, nullptr);
      TR_RiPolygon(world, 4, "P", P1, "N", N, nullptr);
      TR_RiMotionEnd(world);
    } else {
      TR_RiPolygon(world, 4, "P", P0, "N", N, nullptr);
    }
    ASSERT_EQ(TR_RiFrameEnd(world), 0);
    const int partial = PartialPixels();
    if (!c.moving && !c.blurred) {
      still = partial;
    } else {
      EXPECT_GT(partial, still + 20);
    }
    EXPECT_EQ(Pixel(1, 1)[3], 0);
  }
}

// An "object" root whose colour comes from a "reflect" node with a blue
// background.
struct MirrorTree {
  MirrorTree() {
    rootInputs[0] = SMP_input{nullptr, SMP_InputColor, 1, 0, -1, {1, 1, 1}, nullptr};
    rootInputs[1] = SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {1, 1, 1}, nullptr};
    rootInputs[2] = rootInputs[3] = SMP_input{nullptr, SMP_InputFloat, -1, 0, -1, {0, 0, 0}, nullptr};
    for (auto& in : inputs) in = SMP_input{nullptr, SMP_InputFloat, -1, 0, -1, {0, 0, 0}, nullptr};
    inputs[0] = SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {0, 0, 1}, nullptr};  // Background
    inputs[1].theColor[0] = 0.2f;                                                 // Quality
    inputs[3].theColor[0] = 0.3f;                                                 // RayBias
    memset(nodes, 0, sizeof(nodes));
    for (SMP_node& n : nodes) {
      n.numNodes = 2;
      n.nodes = nodes;
    }
    nodes[0].inputSize = 4;
    nodes[0].inputs = rootInputs;
    nodes[0].evaluator = SMP_shadernode_object;
    nodes[1].inputSize = 4;
    nodes[1].inputs = inputs;
    nodes[1].evaluator = SMP_shadernode_raytrace_reflect;
    tree = TR_shaderTree_{nodes, 2, 0};
  }
  SMP_input rootInputs[4];
  SMP_input inputs[4];
  SMP_node nodes[2];
  TR_shaderTree_ tree;
};

// A shader tree of a few nodes, each with inputs of its own; node 0 is the
// "object" root.
struct SmallTree {
  struct Node {
    SMP_evaluator evaluator;
    std::vector<SMP_input> inputs;
  };
  explicit SmallTree(std::vector<Node> const& specs) : nodes(specs.size()) {
    memset(static_cast<void*>(nodes.data()), 0, sizeof(SMP_node) * nodes.size());
    for (Node const& n : specs) inputs.push_back(n.inputs);
    for (size_t i = 0; i < specs.size(); ++i) {
      nodes[i].numNodes = int(nodes.size());
      nodes[i].nodes = nodes.data();
      nodes[i].evaluator = specs[i].evaluator;
      nodes[i].inputSize = int(inputs[i].size());
      nodes[i].inputs = inputs[i].empty() ? nullptr : inputs[i].data();
    }
    tree = TR_shaderTree_{nodes.data(), int(nodes.size()), 0};
  }
  std::vector<SMP_node> nodes;
  std::vector<std::vector<SMP_input>> inputs;
  TR_shaderTree_ tree;
};

SMP_input ColourIn(float r, float g, float b, int link = -1) {
  return SMP_input{nullptr, SMP_InputColor, link, 0, -1, {r, g, b}, nullptr};
}
SMP_input FloatIn(float v, int link = -1) { return SMP_input{nullptr, SMP_InputFloat, link, 0, -1, {v, 0, 0}, nullptr}; }

// Two squares facing the camera at depth 5, side by side with a gap
// between them: the left one shaded by left, the right one by right.
void LeftAndRightProps(TR_World* world, SmallTree& left, SmallTree& right) {
  const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
  const float leftSquare[12] = {-4, -3, 5, -0.5f, -3, 5, -0.5f, 3, 5, -4, 3, 5};
  const float rightSquare[12] = {0.5f, -3, 5, 4, -3, 5, 4, 3, 5, 0.5f, 3, 5};
  for (auto const& prop : {std::make_pair(&left, leftSquare), std::make_pair(&right, rightSquare)}) {
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, &prop.first->tree, 0);
    TR_RiPolygon(world, 4, "P", prop.second, "N", N, nullptr);
    TR_RiAttributeEnd(world);
  }
}

// A linked node giving its first input's own colour.
TR_rgbColor OwnColour(TR_World*, SMP_node* node, TR_Globals*, int) {
  return TR_rgbColor{node->inputs[0].theColor[0], node->inputs[0].theColor[1], node->inputs[0].theColor[2]};
}

// Two props side by side under two lights: on the left a sphere-mapped
// mirror whose map is the t coordinate (grey), on the right a Fresnel blend
// of red over blue (index 1.5) with a bump. Each is checked block by block
// against its worked value at the pixel centres, so a mix-up of the two
// materials shows; a bump height of no number or an infinite one keeps the
// right prop there with its flat look, as a zero bump does.
TEST_F(Render, MirrorAndFresnelPropsShowTheirOwnMaterialsWhateverTheBump) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (float height : {0.0f, 0.01f, nan, inf, -inf}) {
    SCOPED_TRACE(testing::Message() << "bump " << height);
    TearDown();
    SetUp();
    Begin(2);
    float warm[3] = {-5, 5, 0}, cold[3] = {5, -5, 0}, one = 1.0f, red[3] = {1, 0.2f, 0.2f}, blue[3] = {0.2f, 0.2f, 1};
    TR_RiLightSource(world, "pointlight", "from", warm, "intensity", &one, "lightcolor", red, nullptr);
    TR_RiLightSource(world, "pointlight", "from", cold, "intensity", &one, "lightcolor", blue, nullptr);
    SmallTree mirror({{SMP_shadernode_object, {ColourIn(1, 1, 1, 1), ColourIn(1, 1, 1), FloatIn(0), FloatIn(0)}},
                      {SMP_shadernode_reflect_spheremap,
                       {ColourIn(1, 1, 1, 2), SMP_input{nullptr, SMP_InputVector, -1, 0, -1, {0, 0, 0}, nullptr}}},
                      {SMP_shadernode_t, {}}});
    SmallTree glass({{SMP_shadernode_object, {ColourIn(1, 1, 1, 1), ColourIn(1, 1, 1), FloatIn(1, 2), FloatIn(0)}},
                     {SMP_shadernode_fresnel_blend, {ColourIn(1, 0, 0), ColourIn(0, 0, 1), FloatIn(1.5f)}},
                     {OwnColour, {ColourIn(height, height, height)}}});
    LeftAndRightProps(world, mirror, glass);
    ASSERT_EQ(TR_RiFrameEnd(world), 0);
    // The camera sees (x, y, 1) through a pixel centre, 32 pixels to one
    // unit of x and y.
    for (int by = 8; by < 40; by += 4)
      for (int bx = 8; bx < 56; bx += 4) {
        if (bx >= 24 && bx < 40) continue;  // the gap and the props' edges
        double got[3] = {0, 0, 0}, want[3] = {0, 0, 0}, alpha = 0;
        for (int y = by; y < by + 4; ++y)
          for (int x = bx; x < bx + 4; ++x) {
            uint8_t const* p = Pixel(x, y);
            for (int k = 0; k < 3; ++k) got[k] += p[2 - k] / 255.0 / 16;
            alpha += p[3] / 255.0 / 16;
            const double X = (x + 0.5 - 32) / 32, Y = (24 - (y + 0.5)) / 32, l = std::sqrt(X * X + Y * Y + 1);
            if (bx < 32) {
              // The mirror direction of the view about -z keeps its y: t = (1 + I.y) / 2.
              for (double& w : want) w += 0.5 * (1 + Y / l) / 16;
            } else {
              const double c = 1 / l, eta = 1.5, g = std::sqrt(c * c + eta * eta - 1);
              const double a = (g - c) / (g + c), b = (c * (g + c) - 1) / (c * (g - c) + 1);
              const double kr = 0.5 * a * a * (1 + b * b);
              want[0] += kr / 16, want[2] += (1 - kr) / 16;
            }
          }
        SCOPED_TRACE(testing::Message() << "block " << bx << "," << by);
        EXPECT_NEAR(alpha, 1.0, 1e-9);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 0.01) << k;
      }
  }
}

// Two props under a white point light in front: on the left skin, on the
// right a diffuse node. An omni light of another kind behind both (more
// than 90 degrees from their normals) adds nothing to either, block by
// block, although the frame's light cache replays it to the skin's cone
// loop with its colours.
TEST_F(Render, ALightBehindSkinAndDiffusePropsLeavesBothAsTheyAre) {
  std::vector<double> seen[2];
  for (int withBackLight = 0; withBackLight < 2; ++withBackLight) {
    SCOPED_TRACE(withBackLight);
    TearDown();
    SetUp();
    Begin(2);
    float front[3] = {0, 0, -5}, behind[3] = {0, 0, 30}, white[3] = {1, 1, 1}, rim[3] = {0.9f, 0.4f, 0.2f};
    TR_RiLightSource(world, "pointlight", "from", front, "lightcolor", white, nullptr);
    if (withBackLight) {
      char omni[] = "omni";
      TR_RiLightSource(world, "uberlight", "from", behind, "lightcolor", rim, "lighttype", omni, nullptr);
    }
    SmallTree skin({{SMP_shadernode_object, {ColourIn(1, 1, 1, 1), ColourIn(1, 1, 1), FloatIn(0), FloatIn(0)}},
                    {SMP_shadernode_skin,
                     {ColourIn(0.8f, 0.5f, 0.4f), ColourIn(1, 1, 1), FloatIn(0.1f), FloatIn(0.5f), FloatIn(0.3f),
                      FloatIn(0.5f), FloatIn(1.4f)}}});
    SmallTree matte({{SMP_shadernode_object, {ColourIn(1, 1, 1, 1), ColourIn(1, 1, 1), FloatIn(0), FloatIn(0)}},
                     {SMP_shadernode_diffuse, {ColourIn(0.3f, 0.6f, 0.9f), FloatIn(1), FloatIn(0)}}});
    LeftAndRightProps(world, skin, matte);
    ASSERT_EQ(TR_RiFrameEnd(world), 0);
    for (int by = 8; by < 40; by += 4)
      for (int bx = 8; bx < 56; bx += 4) {
        if (bx >= 24 && bx < 40) continue;  // the gap and the props' edges
        double sum[3] = {0, 0, 0};
        for (int y = by; y < by + 4; ++y)
          for (int x = bx; x < bx + 4; ++x)
            for (int k = 0; k < 3; ++k) sum[k] += Pixel(x, y)[2 - k] / 255.0 / 16;
        seen[withBackLight].insert(seen[withBackLight].end(), sum, sum + 3);
      }
  }
  ASSERT_EQ(seen[0].size(), seen[1].size());
  for (size_t i = 0; i < seen[0].size(); i += 3) {
    SCOPED_TRACE(testing::Message() << "block " << i / 3);
    // Both props are lit from the front: the skin's red and the matte's blue
    // stand out.
    EXPECT_GT(seen[0][i] + seen[0][i + 2], 0.15);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(seen[1][i + size_t(k)], seen[0][i + size_t(k)], 0.5 / 255) << k;
  }
}

// Two image lights of their own (a sky lighting along z, a tinted ground
// light along x at twice the intensity) over two props of their own diffuse
// colours, one facing the camera and one turned about y: each block of each
// prop shows its own colour times the sum of both lights' irradiance at its
// own normal, worked from the nine coefficients of each light.
TEST_F(Render, TwoImageLightsLightTwoPropsEachByItsOwnNormal) {
  Begin(2);
  float zero[3] = {0, 0, 0}, one = 1, white[3] = {1, 1, 1}, two = 2, pink[3] = {1, 0.5f, 1};
  float sky[9][3] = {{0.1f, 0.1f, 0.1f}, {0, 0, 0}, {0.05f, 0.02f, 0}};
  float ground[9][3] = {{0.02f, 0.02f, 0.02f}, {0, 0, 0}, {0, 0, 0}, {0, 0.04f, -0.04f}};
  auto light = [&](float* intensity, float* colour, float (*co)[3]) {
    TR_RiLightSource(world, "imagelight", "intensity", intensity, "lightcolor", colour, "co0", co[0], "co1", co[1],
                     "co2", co[2], "co3", co[3], "co4", zero, "co5", zero, "co6", zero, "co7", zero, "co8", zero, nullptr);
  };
  light(&one, white, sky);
  light(&two, pink, ground);
  DravoMaterial warm(0.8f, 0.2f, 0.2f), cold(0.2f, 0.3f, 0.9f);
  const float h = std::sqrt(0.5f);
  const float facing[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
  const float turned[12] = {-h, 0, -h, -h, 0, -h, -h, 0, -h, -h, 0, -h};
  const float left[12] = {-4, -3, 5, -0.5f, -3, 5, -0.5f, 3, 5, -4, 3, 5};
  const float right[12] = {0.5f, -3, 5, 4, -3, 5, 4, 3, 5, 0.5f, 3, 5};
  TR_RiAttributeBegin(world);
  TR_RiSurfaceShader(world, &warm.tree, 0);
  TR_RiPolygon(world, 4, "P", left, "N", facing, nullptr);
  TR_RiAttributeEnd(world);
  TR_RiAttributeBegin(world);
  TR_RiSurfaceShader(world, &cold.tree, 0);
  TR_RiPolygon(world, 4, "P", right, "N", turned, nullptr);
  TR_RiAttributeEnd(world);
  ASSERT_EQ(TR_RiFrameEnd(world), 0);
  // Irradiance of one light at a normal (x, 0, z) with only rows 0, 2 and 3.
  auto irradiance = [](float intensity, float colour, float (*co)[3], int c, double x, double z) {
    return intensity * colour * (0.886227 * co[0][c] + 1.023328 * (co[3][c] * x + co[2][c] * z));
  };
  struct Prop {
    int x0, x1;
    float diffuse[3];
    double nx, nz;
  } const props[] = {{8, 24, {0.8f, 0.2f, 0.2f}, 0, -1}, {40, 56, {0.2f, 0.3f, 0.9f}, -h, -h}};
  for (Prop const& prop : props)
    for (int by = 8; by < 40; by += 8)
      for (int bx = prop.x0; bx < prop.x1; bx += 8) {
        double got[3] = {0, 0, 0};
        for (int y = by; y < by + 8; ++y)
          for (int x = bx; x < bx + 8; ++x)
            for (int k = 0; k < 3; ++k) got[k] += Pixel(x, y)[2 - k] / 255.0 / 64;
        SCOPED_TRACE(testing::Message() << "block " << bx << "," << by);
        for (int k = 0; k < 3; ++k) {
          const double E = irradiance(1, white[k], sky, k, prop.nx, prop.nz) +
                           irradiance(2, pink[k], ground, k, prop.nx, prop.nz);
          EXPECT_NEAR(got[k], 5 * prop.diffuse[k] * E, 2.0 / 255) << k;
        }
      }
}

// Two white cards of materials of their own under a light at the eye: the
// left one's root bumps by a ramp along s, the right one's is flat. Seen by
// the ray-traced hider, the left card's shading moves from the flat card's
// the way the scanline hider's does, block by block; the right card stays
// flat, as it is without the other's bump.
TEST_F(Render, RayTracedHiderBendsTheNormalsOfABumpedCardAsTheScanlineHiderDoes) {
  auto render = [&](int hider, float bump) {
    TearDown();
    SetUp();
    Begin(2);
    world->hider = hider;
    world->rayAccelerator = 4;
    float from[3] = {0, 0, 0}, one = 1, white[3] = {1, 1, 1};
    TR_RiLightSource(world, "pointlight", "from", from, "intensity", &one, "lightcolor", white, nullptr);
    // Node 2 of the bumped material gives s as the bump height.
    DravoMaterial flat(1, 1, 1), bumped(1, 1, 1);
    std::vector<SMP_node> nodes(3);
    memcpy(static_cast<void*>(nodes.data()), bumped.nodes, sizeof(SMP_node) * 2);
    memset(static_cast<void*>(&nodes[2]), 0, sizeof(SMP_node));
    nodes[2].evaluator = SMP_shadernode_s;
    for (SMP_node& n : nodes) n.numNodes = 3, n.nodes = nodes.data();
    bumped.rootInputs[2] = SMP_input{nullptr, SMP_InputFloat, 2, 0, -1, {bump, 0, 0}, nullptr};
    TR_shaderTree_ tree{nodes.data(), 3, 0};
    const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    const float left[12] = {-4, -3, 5, -0.5f, -3, 5, -0.5f, 3, 5, -4, 3, 5};
    const float right[12] = {0.5f, -3, 5, 4, -3, 5, 4, 3, 5, 0.5f, 3, 5};
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, &tree, 0);
    TR_RiPolygon(world, 4, "P", left, "N", N, nullptr);
    TR_RiAttributeEnd(world);
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, &flat.tree, 0);
    TR_RiPolygon(world, 4, "P", right, "N", N, nullptr);
    TR_RiAttributeEnd(world);
    EXPECT_EQ(TR_RiFrameEnd(world), 0);
    // The red channel's mean over 4 x 8 blocks of both cards.
    std::vector<double> blocks;
    for (int by = 8; by < 40; by += 8)
      for (int bx : {8, 12, 16, 20, 40, 44, 48, 52}) {
        double sum = 0;
        for (int y = by; y < by + 8; ++y)
          for (int x = bx; x < bx + 4; ++x) sum += Pixel(x, y)[2];
        blocks.push_back(sum / 32);
      }
    return blocks;
  };
  const std::vector<double> plain = render(1, 0.0f), traced = render(1, 0.3f), scanned = render(0, 0.3f);
  int bent = 0;
  for (size_t b = 0; b < plain.size(); ++b) {
    SCOPED_TRACE(testing::Message() << "block " << b);
    if (b % 8 >= 4) {
      EXPECT_NEAR(traced[b], plain[b], 0.5);  // the flat card
      continue;
    }
    const double byScanline = scanned[b] - plain[b], byRays = traced[b] - plain[b];
    if (std::fabs(byScanline) < 8) continue;
    ++bent;
    EXPECT_GT(byRays * byScanline, 0.0) << byRays << " vs " << byScanline;
    EXPECT_GT(std::fabs(byRays), 4.0);
  }
  EXPECT_GE(bent, 8);
}

TEST_F(Render, MirrorReflectsARedWallBehindTheCamera) {
  // One frame per world: a later frame of the same world culls the wall
  // behind the camera when the polygon is made.
  for (int accelerator : {4, 2, 3, 1}) {
    TearDown();
    SetUp();
    Begin(2);
    world->rayAccelerator = accelerator;
    ConstantTree red(1.0f, 0.0f, 0.0f);
    MirrorTree mirror;
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, &red.tree, 0);
    const float P[12] = {-40, -40, -3, 40, -40, -3, 40, 40, -3, -40, 40, -3};
    const float N[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
    TR_RiAttributeEnd(world);
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, &mirror.tree, 0);
    Square(20.0f, 5.0f);
    TR_RiAttributeEnd(world);
    ASSERT_EQ(TR_RiFrameEnd(world), 0);
    for (int y = 4; y < kHeight; y += 8)
      for (int x = 4; x < kWidth; x += 8) {
        uint8_t const* p = Pixel(x, y);
        ASSERT_EQ(p[2], 255) << x << "," << y << " accelerator " << accelerator;  // red
        ASSERT_EQ(p[0], 0) << x << "," << y << " accelerator " << accelerator;    // no background
      }
  }
}

// A shading node whose first evaluation runs out of memory; later ones
// give red.
std::atomic<int> sEvaluations{0};
TR_rgbColor RunsOutOfMemoryOnce(TR_World*, SMP_node*, TR_Globals*, int) {
  if (sEvaluations.fetch_add(1) == 0) throw std::bad_alloc();
  return TR_rgbColor{1, 0, 0};
}

// What the host's thread-error slot was told last.
std::string sHostTold;
void HostThreadError(char const* text) { sHostTold = text ? text : ""; }

// A render thread that runs out of memory ends, and its bucket is never
// drawn: the frame fails, whatever the thread count and whether the host
// has a thread-error slot (which is then told), instead of ending as a
// success with a hole in the picture.
TEST_F(Render, ARenderThreadOutOfMemoryFailsTheFrame) {
  for (bool hostSlot : {false, true}) {
    for (int threads : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(threads) + (hostSlot ? " threads, host slot" : " threads"));
      TearDown();
      SetUp();
      sEvaluations = 0;
      sHostTold.clear();
      Begin(threads);
      if (hostSlot) world->hostFuncs.threadError = HostThreadError;
      MirrorTree tree;
      tree.nodes[1].evaluator = RunsOutOfMemoryOnce;
      TR_RiSurfaceShader(world, &tree.tree, 0);
      Square(20.0f, 5.0f);
      EXPECT_NE(TR_RiFrameEnd(world), 0);
      // The severe report goes to the host's slot when there is one.
      const std::string told = hostSlot ? sHostTold : scanlinetest::Printed();
      EXPECT_NE(told.find("SEVERE ERROR: Out of Memory"), std::string::npos) << told;
    }
  }
}

// ---- The ray-traced hider ----

class RayHider : public Render {
 protected:
  // Begin's frame with the ray-traced hider and the bounding-volume hierarchy.
  void BeginTraced(int threads, int samples, bool progressive, float filterWidth = 1.0f) {
    Image().assign(size_t(kWidth * kHeight * 4), 0xEE);
    TR_RiFrameBegin(world, 1);
    TR_RiFormat(world, kWidth, kHeight, 1.0f);
    world->bucketSize[0] = world->bucketSize[1] = 16.0f;
    TR_RiPixelSamples(world, float(samples), float(samples));
    TR_RiPixelFilter(world, 1, filterWidth, filterWidth);
    float fov = 90.0f;
    TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
    uint8_t on = progressive ? 1 : 0;
    TR_RiHider(world, "raytrace", "progressive", &on, nullptr);
    world->numThreads = threads;
    TR_RiWorldBegin(world);
    world->rayAccelerator = 2;
  }

  // A red square over the middle of the frame before a blue background.
  std::vector<uint8_t> RenderSquare(int threads, int samples, bool progressive) {
    TearDown();
    SetUp();
    BeginTraced(threads, samples, progressive);
    ConstantTree background(0.0f, 0.0f, 1.0f);
    TR_RiBackgroundShader(world, &background.tree);
    ConstantTree red(1.0f, 0.0f, 0.0f);
    TR_RiSurfaceShader(world, &red.tree, 0);
    Square(2.0f, 5.0f);
    EXPECT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
    return Image();
  }
};

TEST_F(RayHider, TracesTheSurfaceOverTheBackgroundInEveryPass) {
  struct Case {
    int threads, samples;
    bool progressive;
  } const cases[] = {{1, 2, false}, {3, 2, false}, {1, 1, true}, {3, 2, true}};
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.samples << " samples, progressive "
                                    << c.progressive);
    RenderSquare(c.threads, c.samples, c.progressive);
    // Inside the square: red and opaque; far outside: the background, clear.
    for (auto xy : {std::pair<int, int>{32, 24}, {28, 20}, {36, 28}}) {
      uint8_t const* p = Pixel(xy.first, xy.second);
      EXPECT_EQ(p[2], 255) << xy.first << "," << xy.second;
      EXPECT_EQ(p[0], 0);
      EXPECT_EQ(p[3], 255);
    }
    for (auto xy : {std::pair<int, int>{1, 1}, {62, 46}, {4, 40}}) {
      uint8_t const* p = Pixel(xy.first, xy.second);
      EXPECT_EQ(p[2], 0) << xy.first << "," << xy.second;
      EXPECT_EQ(p[0], 255);
      EXPECT_EQ(p[3], 0);
    }
  }
}

// A half-transparent red square before a blue background shows half of
// each: the square is weighed by its opacity once, and the background by
// what the square leaves.
TEST_F(RayHider, AHalfTransparentSurfaceShowsHalfOfTheBackground) {
  BeginTraced(1, 1, false);
  ConstantTree background(0.0f, 0.0f, 1.0f);
  TR_RiBackgroundShader(world, &background.tree);
  ConstantTree red(1.0f, 0.0f, 0.0f);
  for (int k = 0; k < 3; ++k) red.inputs[1].theColor[k] = 0.5f;
  TR_RiSurfaceShader(world, &red.tree, 0);
  Square(2.0f, 5.0f);
  ASSERT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
  for (auto xy : {std::pair<int, int>{32, 24}, {28, 20}, {36, 28}}) {
    uint8_t const* p = Pixel(xy.first, xy.second);
    EXPECT_EQ(p[2], 128) << xy.first << "," << xy.second;  // red
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[0], 128);  // blue
    EXPECT_EQ(p[3], 128);
  }
  uint8_t const* outside = Pixel(1, 1);
  EXPECT_EQ(outside[0], 255);
  EXPECT_EQ(outside[2], 0);
}

// A surface whose opacity is no number (a shader gone wrong) leaves the
// pixel all zeros under either hider, not the bytes of a number turned into
// an int.
TEST_F(RayHider, AnOpacityWithoutNumbersLeavesThePixelZeroUnderEitherHider) {
  for (bool traced : {true, false}) {
    SCOPED_TRACE(traced ? "ray-traced hider" : "scanline hider");
    TearDown();
    SetUp();
    if (traced)
      BeginTraced(1, 1, false);
    else
      Begin(1);
    ConstantTree background(0.0f, 0.0f, 1.0f);
    TR_RiBackgroundShader(world, &background.tree);
    ConstantTree red(1.0f, 0.0f, 0.0f);
    for (int k = 0; k < 3; ++k) red.inputs[1].theColor[k] = std::numeric_limits<float>::quiet_NaN();
    TR_RiSurfaceShader(world, &red.tree, 0);
    Square(2.0f, 5.0f);
    ASSERT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
    uint8_t const* p = Pixel(32, 24);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(p[k], 0) << k;
    EXPECT_EQ(Pixel(1, 1)[0], 255);  // the background beside it
  }
}

namespace {
// A background whose red is its s and whose green is its t.
TR_rgbColor BackgroundPlace(TR_World*, SMP_node*, TR_Globals* g, int) { return TR_rgbColor{g->s, g->t, 0.0f}; }
}  // namespace

// The background is evaluated where each pixel lies in the frame under
// either hider: a backdrop whose colour follows its place shows the same
// bytes beside the traced square as beside the scanline one, whatever the
// samples and the filter's margin. (The traced pixels took it from their
// place within their bucket, so the backdrop started over at every
// bucket's edge.)
TEST_F(RayHider, ABackdropLiesWhereTheScanlineHiderPutsIt) {
  const std::pair<int, float> cases[] = {{1, 1.0f}, {1, 3.0f}, {2, 1.0f}, {2, 3.0f}};
  for (auto const& [samples, width] : cases) {
    SCOPED_TRACE(testing::Message() << samples << " samples, filter width " << width);
    std::vector<uint8_t> pictures[2];
    for (int traced = 0; traced < 2; ++traced) {
      TearDown();
      SetUp();
      if (traced)
        BeginTraced(1, samples, false, width);
      else
        Begin(1, 16.0f, 1, samples, width);
      ConstantTree background(1, 1, 1);
      SMP_node nodes[2];
      nodes[0] = background.node;
      memset(static_cast<void*>(&nodes[1]), 0, sizeof(nodes[1]));
      nodes[1].evaluator = BackgroundPlace;
      for (SMP_node& node : nodes) node.numNodes = 2, node.nodes = nodes;
      background.inputs[0].nodeIndex = 1;
      TR_shaderTree_ tree{nodes, 2, 0};
      TR_RiBackgroundShader(world, &tree);
      ConstantTree red(1.0f, 0.0f, 0.0f);
      TR_RiSurfaceShader(world, &red.tree, 0);
      Square(1.0f, 5.0f);
      ASSERT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
      pictures[traced] = Image();
    }
    // Away from the square's edges, every pixel's blue, green and red agree
    // within the dither; the backdrop runs over the picture from red 0 to 1.
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        if (x > 22 && x < 42 && y > 14 && y < 34) continue;
        for (int k = 0; k < 3; ++k) {
          const int a = pictures[0][size_t(y * kWidth + x) * 4 + k], b = pictures[1][size_t(y * kWidth + x) * 4 + k];
          if (std::abs(a - b) > 1 && ++wrong <= 3)
            ADD_FAILURE() << "pixel " << x << ", " << y << " channel " << k << ": "
                          << a << " under the scanline hider, " << b << " traced";
        }
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_LT(pictures[0][2], 8);
    EXPECT_GT(pictures[0][size_t(kWidth - 1) * 4 + 2], 200);
  }
}

// Passes over one region land in order, and every sample is averaged in the
// frame's running sums, so any thread count gives the same bytes.
TEST_F(RayHider, ProgressivePassesGiveTheSameBytesWithAnyThreadCount) {
  const std::vector<uint8_t> one = RenderSquare(1, 2, true);
  // The square's edges are averaged over the passes' samples.
  int partial = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (Pixel(x, y)[3] > 0 && Pixel(x, y)[3] < 255) ++partial;
  EXPECT_GT(partial, 0);
  const int cores = BThread::NumCPUs() > TR_MAX_THREADS ? TR_MAX_THREADS : BThread::NumCPUs();
  for (int threads : {2, cores}) {
    SCOPED_TRACE(threads);
    EXPECT_TRUE(RenderSquare(threads, 2, true) == one);
  }
}

// A scene of one square facing the camera has bounds without depth; every
// accelerator must still let the camera rays in.
TEST_F(RayHider, AFlatSceneFacingTheCameraIsTracedWithEveryAccelerator) {
  for (int accelerator : {1, 2, 3, 4}) {
    SCOPED_TRACE(accelerator);
    TearDown();
    SetUp();
    BeginTraced(1, 1, false);
    world->rayAccelerator = accelerator;
    ConstantTree background(0.0f, 0.0f, 1.0f);
    TR_RiBackgroundShader(world, &background.tree);
    ConstantTree red(1.0f, 0.0f, 0.0f);
    TR_RiSurfaceShader(world, &red.tree, 0);
    Square(2.0f, 5.0f);
    ASSERT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
    for (auto xy : {std::pair<int, int>{32, 24}, {28, 20}, {36, 28}}) {
      uint8_t const* p = Pixel(xy.first, xy.second);
      EXPECT_EQ(p[2], 255) << xy.first << "," << xy.second;
      EXPECT_EQ(p[0], 0) << xy.first << "," << xy.second;
    }
    EXPECT_EQ(Pixel(1, 1)[0], 255);
  }
}

TEST_F(RayHider, SampleCountsThatAreNoPowerOfTwoFailTheFrameWithAReport) {
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    TearDown();
    SetUp();
    BeginTraced(threads, 3, false);
    ConstantTree red(1.0f, 0.0f, 0.0f);
    TR_RiSurfaceShader(world, &red.tree, 0);
    Square(2.0f, 5.0f);
    EXPECT_NE(TR_RiFrameEnd(world), 0);
    EXPECT_NE(scanlinetest::Printed().find("power of two"), std::string::npos) << scanlinetest::Printed();
  }
}

}  // namespace

// The render node's path: a render description with a frame-filling quad
// and a constant-colour "object" tree renders that colour into every pixel
// of the tile file.
TEST(RenderDescription, FrameFillingQuadFillsEveryTilePixel) {
  testsupport::TempFolder folder{"scanpipe_tile"};
  TR_World* world = nullptr;
  TR_HostFuncs host{};
  host.print = scanlinetest::CollectPrint;
  host.loadShaderComponents = SMP_registerStdComponents;
  TR_RiBegin(&world, &host);
  ASSERT_NE(world, nullptr);
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/scanline";
  std::string error;
  ASSERT_EQ(TR_XmlLoadRenderState(world, (data + "/quad.xml").c_str(), folder.Path().c_str(), {data}, &error), 0)
      << error;
  const std::string tile = folder.File("quad.exr");
  TR_RiDisplay(world, tile.c_str(), "OpenEXR", "rgba", nullptr);
  EXPECT_EQ(TR_RiFrameEnd(world), 0);

  EFITiledReader* reader = EFITiledReader::CreateReader(tile.c_str(), "exr");
  ASSERT_NE(reader, nullptr);
  EFIMemoryBitmap128* bitmap = EFIMemoryBitmap128::Create(16, 16);
  ASSERT_NE(bitmap, nullptr);
  const float expected[4] = {float(half(128.0f / 255.0f)), float(half(64.0f / 255.0f)), 1.0f, 1.0f};
  for (unsigned ty = 0; ty < 3; ++ty)
    for (unsigned tx = 0; tx < 4; ++tx) {
      ASSERT_EQ(reader->ReadTile(tx, ty, *bitmap, nullptr, nullptr), 0);
      const float* pixels = static_cast<float*>(bitmap->RawData());
      for (int i = 0; i < 16 * 16 * 4; ++i) ASSERT_FLOAT_EQ(pixels[i], expected[i % 4]) << tx << "," << ty << " " << i;
    }
  delete bitmap;
  delete reader;
  TR_RiEnd(world);
}

namespace {

// Two constant-colour cards under attribute blocks of their own, so that a
// mix-up of their colours, depths or opacities shows.
class TwoCards : public Render {
 protected:
  void Card(ConstantTree& tree, bool transparent, float x0, float y0, float x1, float y1, float z) {
    TR_RiAttributeBegin(world);
    if (transparent)
      Current()->flags |= uint32_t(TR_ATTR_CAN_BE_TRANSPARENT);
    else
      Current()->flags &= ~uint32_t(TR_ATTR_CAN_BE_TRANSPARENT);
    TR_RiSurfaceShader(world, &tree.tree, 0);
    const float P[12] = {x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z};
    const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
    TR_RiAttributeEnd(world);
  }
  static void Veil(ConstantTree& tree, float opacity) {
    for (float& o : tree.inputs[1].theColor) o = opacity;
  }
  // Every pixel of the block [x0, x1) x [y0, y1) is (blue, green, red,
  // alpha), within one step (the filter's weights of many samples add up
  // in single precision).
  void ExpectBlock(int x0, int y0, int x1, int y1, int b, int g, int r, int a, char const* what) {
    int wrong = 0;
    auto off = [](int have, int want) { return have < want - 1 || have > want + 1; };
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        uint8_t const* p = Pixel(x, y);
        if ((off(p[0], b) || off(p[1], g) || off(p[2], r) || off(p[3], a)) && ++wrong <= 3)
          ADD_FAILURE() << what << ": pixel " << x << ", " << y << " is " << int(p[0]) << " " << int(p[1]) << " "
                        << int(p[2]) << " " << int(p[3]);
      }
    EXPECT_EQ(wrong, 0) << what;
  }
};

}  // namespace

// A red veil of opacity 0.5 before a larger blue one of opacity 0.5: where
// both lie the red one covers half and the blue one half of the rest, so
// the pixel is red 0.5, blue 0.25 and alpha 0.75 over the empty background,
// whichever card is given first and with one sample a pixel or many.
TEST_F(TwoCards, OverlappingVeilsCompositeNearestFirstAtAnySampleRate) {
  for (int samples : {1, 2, 5, 16})
    for (int redFirst = 0; redFirst < 2; ++redFirst) {
      SCOPED_TRACE(testing::Message() << samples << " samples across, red given first " << redFirst);
      TearDown();
      SetUp();
      Begin(2, 16.0f, 1, samples);
      ConstantTree red(1, 0, 0), blue(0, 0, 1);
      Veil(red, 0.5f);
      Veil(blue, 0.5f);
      // At z = 4 the red card spans pixels 20 to 44 across and 12 to 36
      // down; at z = 6 the blue one spans 16 to 48 and 8 to 40.
      for (int k = 0; k < 2; ++k) {
        if ((k == 0) == (redFirst == 1))
          Card(red, true, -1.5f, -1.5f, 1.5f, 1.5f, 4);
        else
          Card(blue, true, -3, -3, 3, 3, 6);
      }
      ASSERT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
      ExpectBlock(22, 14, 42, 34, 64, 0, 128, 192, "both veils");
      ExpectBlock(17, 9, 47, 11, 128, 0, 0, 128, "the blue veil alone");
      ExpectBlock(0, 0, 14, 48, 0, 0, 0, 0, "the empty background");
    }
}

// A red veil of opacity 0.5 before a blue card whose opacity is past 1
// (a texture or a sum gone over) shows as before an opaque card: the blue
// one covers only the half the red one leaves, not more light than there
// is; one of no bound does not turn the pixels to nothing. An opacity below
// 0 is none.
TEST_F(TwoCards, OpacitiesPastOneCoverAsOneAndBelowZeroAsNone) {
  struct Case {
    float opacity;
    int bothBlue, bothAlpha, aloneBlue, aloneAlpha;
  } const cases[] = {{1, 128, 255, 255, 255},
                     {2, 128, 255, 255, 255},
                     {1e30f, 128, 255, 255, 255},
                     {std::numeric_limits<float>::infinity(), 128, 255, 255, 255},
                     {-1, 0, 128, 0, 0}};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "blue opacity " << c.opacity);
    TearDown();
    SetUp();
    Begin(2, 16.0f, 1, 2);
    ConstantTree red(1, 0, 0), blue(0, 0, 1);
    Veil(red, 0.5f);
    Veil(blue, c.opacity);
    Card(red, true, -1.5f, -1.5f, 1.5f, 1.5f, 4);
    Card(blue, true, -3, -3, 3, 3, 6);
    ASSERT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
    ExpectBlock(22, 14, 42, 34, c.bothBlue, 0, 128, c.bothAlpha, "both cards");
    ExpectBlock(17, 9, 47, 11, c.aloneBlue, 0, 0, c.aloneAlpha, "the blue card alone");
    ExpectBlock(0, 0, 14, 48, 0, 0, 0, 0, "the empty background");
  }
}

// A hundred and fifty veils of opacity 0.03 over one another, red and blue
// by turns from the nearest, fill a bucket's A-buffer past its first block
// of fragments; they composite nearest first to the worked sums:
// veil k (0 nearest) adds 0.03 x 0.97^k of its colour, and the rest shows
// the black background.
TEST_F(TwoCards, ManyVeilsInOnePixelAddUpNearestFirst) {
  for (float bucket : {16.0f, 5.0f}) {
    SCOPED_TRACE(testing::Message() << "buckets of " << bucket);
    TearDown();
    SetUp();
    Begin(2, bucket, 1, 2);
    ConstantTree red(1, 0, 0), blue(0, 0, 1);
    Veil(red, 0.03f);
    Veil(blue, 0.03f);
    const int layers = 150;
    double sum[2] = {0, 0}, left = 1;
    // Given farthest first, so that their order comes from their depths.
    for (int k = layers - 1; k >= 0; --k) Card(k % 2 ? blue : red, true, -40, -40, 40, 40, 4 + 0.01f * k);
    for (int k = 0; k < layers; ++k) {
      sum[k % 2] += 0.03 * left;
      left *= 0.97;
    }
    ASSERT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
    ExpectBlock(0, 0, kWidth, kHeight, int(256 * sum[1]), 0, int(256 * sum[0]), int(256 * (1 - left)), "the veils");
  }
}

// Occlusion culling skips only what is hidden: spheres behind an opaque
// card that hides part of them, and an upright sphere behind a bar over its
// middle (its grids' corners lie at its poles, behind the bar), render the
// same bytes with the depth pyramid as without it.
TEST_F(TwoCards, OcclusionCullingKeepsCurvedSurfacesThatShowPastAnOpaqueCard) {
  struct Case {
    float x0, x1, sphereZ, radius;
    bool upright;
  } const cases[] = {{-8, -1, 7, 3, false}, {-8, 0, 9, 3, false}, {-8, -2, 12, 3, false},
                     {-0.3f, 0.3f, 9, 3, true}, {-0.15f, 0.15f, 9, 1, true}, {-0.05f, 0.05f, 9, 1.5f, true}};
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << "card " << c.x0 << " to " << c.x1 << ", sphere at " << c.sphereZ);
    std::vector<uint8_t> images[2];
    for (int culling = 0; culling < 2; ++culling) {
      TearDown();
      SetUp();
      Begin(1);
      world->occlusionCulling = uint8_t(culling);
      ConstantTree red(1, 0, 0), blue(0, 0, 1);
      Card(red, false, c.x0, -8, c.x1, 8, c.upright ? 4 : 3);
      TR_RiAttributeBegin(world);
      Current()->flags &= ~uint32_t(TR_ATTR_CAN_BE_TRANSPARENT);
      TR_RiSurfaceShader(world, &blue.tree, 0);
      TR_RiTranslate(world, c.upright ? 0 : -1, 0, c.sphereZ);
      if (c.upright) TR_RiRotate(world, 90, 1, 0, 0);
      TR_RiSphere(world, c.radius, -c.radius, c.radius, 360, nullptr);
      TR_RiAttributeEnd(world);
      ASSERT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
      images[culling] = Image();
    }
    EXPECT_TRUE(images[0] == images[1]);
    int blue = 0;
    for (size_t i = 0; i < images[1].size(); i += 4) blue += images[1][i] == 255;
    EXPECT_GE(blue, 10) << "the sphere shows past the card";
  }
}

// A curved patch behind a narrow opaque bar: the ends of its rows (the
// corners of its grid) lie behind the bar, its middle bulges out to the
// right of it. The depth pyramid keeps the bulge, at every sample rate, and
// the picture is the one made without the pyramid.
TEST_F(TwoCards, OcclusionCullingKeepsAPatchBulgingPastTheBarThatHidesItsCorners) {
  for (int samples : {1, 3, 4})
    for (float bow : {0.5f, 2.0f}) {
      SCOPED_TRACE(testing::Message() << samples << " samples across, rows bowed by " << bow);
      std::vector<uint8_t> images[2];
      for (int culling = 0; culling < 2; ++culling) {
        TearDown();
        SetUp();
        Begin(1, 16.0f, 1, samples);
        world->occlusionCulling = uint8_t(culling);
        ConstantTree red(1, 0, 0), blue(0, 0, 1);
        Card(red, false, -0.25f, -4, 0.25f, 4, 3);
        TR_RiAttributeBegin(world);
        Current()->flags &= ~uint32_t(TR_ATTR_CAN_BE_TRANSPARENT);
        TR_RiSurfaceShader(world, &blue.tree, 0);
        // Through the default basis each row starts and ends just left of
        // the middle (x 0 and -bow / 6 at depth 6) and bows out to about x
        // 1.5 between.
        const float xs[4] = {-10.0f, 2.0f, 2.0f, -10.0f - bow};
        float P[48];
        for (int v = 0; v < 4; ++v)
          for (int u = 0; u < 4; ++u) {
            float* p = P + (v * 4 + u) * 3;
            p[0] = xs[u], p[1] = -0.3f + 0.2f * float(v), p[2] = 6;
          }
        TR_RiPatchMesh(world, "bicubic", 4, "nonperiodic", 4, "nonperiodic", "P", P, nullptr);
        TR_RiAttributeEnd(world);
        ASSERT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
        images[culling] = Image();
      }
      EXPECT_TRUE(images[0] == images[1]);
      // The bulge right of the bar, the bar, and the empty left.
      auto count = [&](std::vector<uint8_t> const& image, int x0, int x1, int channel) {
        int n = 0;
        for (int y = 18; y < 30; ++y)
          for (int x = x0; x < x1; ++x) n += image[size_t(y * kWidth + x) * 4 + size_t(channel)] > 100;
        return n;
      };
      EXPECT_GE(count(images[1], 35, 44, 0), 8) << "blue beside the bar";
      EXPECT_EQ(count(images[1], 30, 34, 2), 4 * 12) << "the red bar";
      EXPECT_EQ(count(images[1], 0, 28, 0) + count(images[1], 0, 28, 2), 0) << "nothing left of the bar";
    }
}

// Primitives with a non-number, huge or collapsed control point, or curves
// of zero, non-number or huge width, neither fail the frame nor spoil what
// lies beside them: the blue card behind keeps its colour where nothing
// lies before it.
// A tree whose "object" root takes its colour from a second node that also
// gives that colour as the first custom output, as a material linking its
// own colour there does.
TR_rgbColor ColourAndCustom(TR_World*, SMP_node* node, TR_Globals* globals, int) {
  memcpy(globals->extraOut2, node->inputs[0].theColor, sizeof(globals->extraOut2));
  return TR_rgbColor{node->inputs[0].theColor[0], node->inputs[0].theColor[1], node->inputs[0].theColor[2]};
}
struct CustomColourTree {
  CustomColourTree(float r, float g, float b) : root(1, 1, 1) {
    nodes[0] = root.node;
    nodes[0].numNodes = 2;
    nodes[0].nodes = nodes;
    nodes[0].inputs[0].nodeIndex = 1;
    colourInput = root.inputs[0];
    colourInput.nodeIndex = -1;
    colourInput.theColor[0] = r, colourInput.theColor[1] = g, colourInput.theColor[2] = b;
    memset(&nodes[1], 0, sizeof(nodes[1]));
    nodes[1].numNodes = 2;
    nodes[1].nodes = nodes;
    nodes[1].inputSize = 1;
    nodes[1].inputs = &colourInput;
    nodes[1].evaluator = ColourAndCustom;
    strcpy(nodes[1].componentName, "colour");
    tree = TR_shaderTree_{nodes, 2, 0};
  }
  ConstantTree root;  // owns the root's inputs
  SMP_input colourInput;
  SMP_node nodes[2];
  TR_shaderTree_ tree;
};

// A red card left and a blue card right, each giving its own colour as the
// first custom output: in the tile file the custom pass's ".R" holds red
// and its ".B" blue, as the picture's own "R" and "B" do, while the normal
// pass keeps x in ".R" and depth in ".B".
// The same holds when the frame's tile file is written again over its first
// pass (for the outlines), its passes re-read from it.
TEST_F(TwoCards, CustomPassChannelsNameTheColoursTheyHold) {
  for (int outlines = 0; outlines < 2; ++outlines) {
    SCOPED_TRACE(outlines ? "outlined" : "plain");
    TearDown();
    SetUp();
    testsupport::TempFolder folder{"scanpipe_custom"};
    const std::string tile = folder.File("cards.exr");
    Begin(2);
    world->addOutlines = uint8_t(outlines);
    TR_RiDisplay(world, tile.c_str(), "OpenEXR", "rgba", nullptr);
    for (char const* name : {"+N", "+custom1"}) TR_RiDisplay(world, name, "", "", nullptr);
    CustomColourTree red(0.9f, 0.1f, 0.2f), blue(0.1f, 0.3f, 0.9f);
    // At z = 4 the red card spans pixels 4 to 28 across, the blue one 36 to
    // 60; both 8 to 40 down.
    for (CustomColourTree* card : {&red, &blue}) {
      const float x0 = card == &red ? -3.5f : 0.5f, x1 = x0 + 3;
      TR_RiAttributeBegin(world);
      TR_RiSurfaceShader(world, &card->tree, 0);
      const float P[12] = {x0, -2, 4, x1, -2, 4, x1, 2, 4, x0, 2, 4};
      const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
      TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
      TR_RiAttributeEnd(world);
    }
    ASSERT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();

    Imf::InputFile file(tile.c_str());
    const char* names[] = {"R", "G", "B", "custom1.R", "custom1.G", "custom1.B", "N.R", "N.G", "N.B"};
    const size_t count = sizeof(names) / sizeof(names[0]);
    std::vector<std::vector<float>> planes(count, std::vector<float>(size_t(kWidth * kHeight), -9.0f));
    Imf::FrameBuffer buffer;
    for (size_t c = 0; c < count; ++c) {
      ASSERT_NE(file.header().channels().findChannel(names[c]), nullptr) << names[c];
      buffer.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(planes[c].data()), sizeof(float),
                                         sizeof(float) * kWidth));
    }
    file.setFrameBuffer(buffer);
    file.readPixels(0, kHeight - 1);
    const struct {
      char const* card;
      int x0, x1;
      float colour[3];
    } cards[] = {{"red card", 8, 24, {0.9f, 0.1f, 0.2f}}, {"blue card", 40, 56, {0.1f, 0.3f, 0.9f}}};
    for (auto const& card : cards) {
      SCOPED_TRACE(card.card);
      int wrong = 0;
      for (int y = 14; y < 34; ++y)
        for (int x = card.x0; x < card.x1; ++x) {
          const size_t at = size_t(y * kWidth + x);
          for (int k = 0; k < 3; ++k) {
            const float beauty = planes[size_t(k)][at], custom = planes[size_t(3 + k)][at];
            if ((std::fabs(beauty - card.colour[k]) > 0.01f || std::fabs(custom - card.colour[k]) > 0.01f) &&
                ++wrong <= 3)
              ADD_FAILURE() << "pixel " << x << ", " << y << " channel " << names[k] << ": picture " << beauty
                            << ", custom pass " << custom << ", card " << card.colour[k];
          }
          if (std::fabs(planes[6][at]) > 0.01f || std::fabs(planes[7][at]) > 0.01f ||
              std::fabs(std::fabs(planes[8][at]) - 1.0f) > 0.01f) {
            if (++wrong <= 3)
              ADD_FAILURE() << "pixel " << x << ", " << y << " normal " << planes[6][at] << " " << planes[7][at] << " "
                            << planes[8][at];
          }
        }
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST_F(TwoCards, BrokenPrimitivesLeaveTheOtherCardWhole) {
  const float nan = std::nanf("");
  struct Case {
    char const* name;
    int kind;
    float bad;
  } const cases[] = {{"patch with a non-number", 0, nan}, {"patch with a huge point", 0, 1e30f},
                     {"patch collapsed to a point", 0, 0.0f}, {"smooth polygon with a non-number", 1, nan},
                     {"smooth polygon with a huge point", 1, 1e30f}, {"smooth polygon collapsed", 1, 0.0f},
                     {"curve of width 0", 2, 0.0f}, {"curve of non-number width", 2, nan},
                     {"curve of huge width", 2, 1e6f}, {"polygon with a non-number", 3, nan}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Begin(2);
    ConstantTree red(1, 0, 0), blue(0, 0, 1);
    Card(blue, false, -3, -3, 3, 3, 8);
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, &red.tree, 0);
    const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    if (c.kind == 0) {
      float P[48];
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          float* p = &P[(j * 4 + i) * 3];
          p[0] = -1 + i * 0.66f, p[1] = -1 + j * 0.66f, p[2] = 5;
        }
      if (c.bad == 0.0f)
        for (float& p : P) p = 1.0f;
      else
        P[16] = P[17] = c.bad;
      TR_RiPatchMesh(world, "bicubic", 4, "nonperiodic", 4, "nonperiodic", "P", P, nullptr);
    } else if (c.kind == 1 || c.kind == 3) {
      float P[12] = {-1, -1, 5, 1, -1, 5, 1, 1, 5, -1, 1, 5};
      if (c.bad == 0.0f)
        for (int k = 3; k < 12; ++k) P[k] = P[k % 3];
      else
        P[4] = c.bad;
      if (c.kind == 1)
        TR_RiSmoothPolygon(world, 4, "P", P, "N", N, nullptr);
      else
        TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
    } else {
      const float P[12] = {-1, 0, 5, -0.3f, 0.5f, 5, 0.3f, -0.5f, 5, 1, 0, 5};
      const int counts[1] = {4};
      float width[1] = {c.bad};
      TR_RiCurves(world, "cubic", 1, counts, "nonperiodic", "P", P, "width", width, nullptr);
    }
    TR_RiAttributeEnd(world);
    ASSERT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
    // Above the red primitives (which reach no higher than pixel row 15
    // unless a huge point takes them anywhere) the blue card is whole.
    if (!(c.bad < 1e5f)) continue;
    ExpectBlock(22, 13, 42, 15, 255, 0, 0, 255, "the blue card");
    ExpectBlock(0, 0, 64, 7, 0, 0, 0, 0, "the background above the cards");
  }
}

// A plane wider than the view, blurred by depth of field, covers every
// sample of every pixel: with an odd number of samples across, the middle
// lens strata span an axis, and the lens positions near it reach farther
// along the other axis than the strata's corners; pixels those positions
// move the quads onto were never tested and kept a hole of one sample.
TEST_F(Render, APlaneBlurredByDepthOfFieldCoversEverySampleAtAnySampleRate) {
  for (int samples : {2, 3, 5}) {
    SCOPED_TRACE(testing::Message() << samples << " x " << samples << " samples");
    TearDown();
    SetUp();
    Begin(1, 16.0f, 1, samples);
    TR_RiDepthOfField(world, 1.0f, 1.0f, 3.0f);
    ConstantTree tree(1.0f, 1.0f, 1.0f);
    TR_RiSurfaceShader(world, &tree.tree, 0);
    Square(100.0f, 5.0f);
    ASSERT_EQ(TR_RiFrameEnd(world), 0);
    int holes = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (Pixel(x, y)[3] != 255 && ++holes <= 5)
          ADD_FAILURE() << "pixel " << x << ", " << y << " has alpha " << int(Pixel(x, y)[3]);
    EXPECT_EQ(holes, 0);
  }
}
