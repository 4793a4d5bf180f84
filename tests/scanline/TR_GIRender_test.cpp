// Renders through the frame driver that need a prepass or sampled light: an
// indirect-light prepass writes the irradiance cache file the final render
// loads; a subsurface prepass writes the point cloud the final render's
// scatter nodes read; an area light and an image light cast soft shadows.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SMP_Nodes.h"
#include "TR_Caches.h"
#include "ScanlineTestWorld.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Ri.h"
#include "TR_RiInternal.h"
#include "TR_Shading.h"
#include "TR_World.h"
#include "TempFolder.h"

using scanlinetest::WorldTest;

namespace {

const int kWidth = 64, kHeight = 48;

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

// An "object" root whose colour is node 1's result (or its own colour when
// there is no node 1); node 1 has the given inputs.
struct Material {
  Material(SMP_evaluator evaluator, std::vector<SMP_input> const& ins, TR_rgbColor own = {1, 1, 1})
      : nodeInputs(ins) {
    rootInputs[0] = SMP_input{nullptr, SMP_InputColor, evaluator ? 1 : -1, 0, -1, {own.r, own.g, own.b}, nullptr};
    rootInputs[1] = SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {1, 1, 1}, nullptr};
    rootInputs[2] = rootInputs[3] = SMP_input{nullptr, SMP_InputFloat, -1, 0, -1, {0, 0, 0}, nullptr};
    memset(static_cast<void*>(nodes), 0, sizeof(nodes));
    const int count = evaluator ? 2 : 1;
    for (SMP_node& n : nodes) {
      n.numNodes = count;
      n.nodes = nodes;
    }
    nodes[0].inputSize = 4;
    nodes[0].inputs = rootInputs;
    nodes[0].evaluator = SMP_shadernode_object;
    strcpy(nodes[0].componentName, "object");
    nodes[1].inputSize = int(nodeInputs.size());
    nodes[1].inputs = nodeInputs.data();
    nodes[1].evaluator = evaluator;
    tree = TR_shaderTree_{nodes, count, 0};
  }
  SMP_input rootInputs[4];
  std::vector<SMP_input> nodeInputs;
  SMP_node nodes[2];
  TR_shaderTree_ tree;
};

SMP_input Col(float r, float g, float b) { return SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {r, g, b}, nullptr}; }
SMP_input Val(float v) { return SMP_input{nullptr, SMP_InputFloat, -1, 0, -1, {v, 0, 0}, nullptr}; }

// A white Lambert surface.
Material Diffuse() { return Material(SMP_shadernode_diffuse, {Col(1, 1, 1), Val(1), Val(0)}); }

// A light's own tree: "light" root with colour, intensity, diffuse and
// specular tints.
struct LightTree {
  explicit LightTree(float intensity) {
    for (auto& in : inputs) in = Val(0);
    inputs[0] = Col(1, 1, 1);
    inputs[1] = Val(intensity);
    inputs[5] = Col(1, 1, 1);
    inputs[6] = Col(1, 1, 1);
    memset(static_cast<void*>(&node), 0, sizeof(node));
    node.numNodes = 1;
    node.nodes = &node;
    node.inputSize = 9;
    node.inputs = inputs;
    node.evaluator = SMP_shadernode_light;
    strcpy(node.componentName, "light");
  }
  SMP_input inputs[9];
  SMP_node node;
};

class GIRender : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    world->hostFuncs.drawBucket = CollectBucket;
  }

  void Begin(int threads) {
    Image().assign(size_t(kWidth * kHeight * 4), 0xEE);
    TR_RiFrameBegin(world, 1);
    TR_RiFormat(world, kWidth, kHeight, 1.0f);
    world->bucketSize[0] = world->bucketSize[1] = 16.0f;
    TR_RiPixelSamples(world, 2, 2);
    TR_RiPixelFilter(world, 1, 1, 1);
    float fov = 90.0f;
    TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
    world->numThreads = threads;
    TR_RiWorldBegin(world);
    world->rayAccelerator = 2;
  }

  // A square of half-size h centred at (x, y, z) facing the camera (-z).
  void Square(float h, float z, float x = 0, float y = 0) {
    const float P[12] = {x - h, y - h, z, x + h, y - h, z, x + h, y + h, z, x - h, y + h, z};
    const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
  }

  // A wall behind the camera facing it, shaded by tree.
  void WallBehind(TR_shaderTree_* tree) {
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, tree, 0);
    const float P[12] = {-40, -40, -3, 40, -40, -3, 40, 40, -3, -40, 40, -3};
    const float N[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
    TR_RiAttributeEnd(world);
  }

  uint8_t const* Pixel(int x, int y) { return &Image()[size_t(y * kWidth + x) * 4]; }

  // Renders the indirect-light scene: a white Lambert square lit only by
  // the light bouncing off a red wall behind the camera.
  void IndirectScene(int prepass, std::string const& cacheFile) {
    Begin(1);
    world->isPrepass = prepass;
    world->maxError = 0.5f;
    world->giSamples = 16;
    world->giMaxDepth = 1;
    world->giStrength = 1;
    snprintf(world->irradianceCacheFile, sizeof(world->irradianceCacheFile), "%s", cacheFile.c_str());
    TR_RiLightSource(world, "indirect", nullptr);
    Material red(nullptr, {}, {1, 0, 0});
    WallBehind(&red.tree);
    Material white = Diffuse();
    TR_RiSurfaceShader(world, &white.tree, 0);
    Square(20, 5);
    ASSERT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
  }
};

TEST_F(GIRender, IndirectPrepassWritesTheCacheTheFinalRenderLoads) {
  testsupport::TempFolder folder{"gi_indirect"};
  const std::string file = folder.File("indirect.irc");
  IndirectScene(1, file);
  const std::string bytes = [&] {
    FILE* in = fopen(file.c_str(), "rb");
    std::string data;
    if (!in) return data;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), in)) > 0;) data.append(buffer, n);
    fclose(in);
    return data;
  }();
  ASSERT_GT(bytes.size(), 4u + 128u);
  EXPECT_EQ((bytes.size() - 4) % 128, 0u);
  const uint64_t stored = world->renderStatistics.irradianceEntries;
  EXPECT_GT(stored, 0u);

  TearDown();
  SetUp();
  IndirectScene(0, file);
  // The final render starts from the prepass's samples.
  EXPECT_GE(world->renderStatistics.irradianceEntries, (bytes.size() - 4) / 128);
  // Red light from behind the camera, nothing else.
  uint8_t const* p = Pixel(32, 24);
  EXPECT_GT(p[2], 40);
  EXPECT_LE(p[1], 2);
  EXPECT_LE(p[0], 2);
}

// The cache a prepass saves, read back by the final render, gives the
// picture the final render makes without it (filling its cache as it
// goes), region by region; a copy of the file cut short in its last
// record, or with a record damaged, reads back to that picture too.
TEST_F(GIRender, ASavedCacheReadBackGivesTheSamePicture) {
  testsupport::TempFolder folder{"gi_readback"};
  const std::string file = folder.File("indirect.irc");
  auto regions = [&] {
    std::vector<double> r;
    for (int y0 : {4, 20, 36})
      for (int x0 : {4, 28, 52}) {
        double sum = 0;
        for (int y = y0; y < y0 + 8; ++y)
          for (int x = x0; x < x0 + 8; ++x) sum += Pixel(x, y)[2];
        r.push_back(sum / (64 * 255.0));
      }
    return r;
  };
  IndirectScene(1, file);
  TearDown();
  SetUp();
  IndirectScene(0, "");
  const std::vector<double> without = regions();
  TearDown();
  const std::string bytes = folder.ReadFile("indirect.irc");
  ASSERT_GT(bytes.size(), 4u + 2 * 128u);
  std::string damaged = bytes;
  const float nan = NAN;
  memcpy(&damaged[4 + 128 + offsetof(TR_IrradianceSaveSample, C)], &nan, 4);
  folder.WriteFile("cut.irc", bytes.substr(0, bytes.size() - 60));
  folder.WriteFile("damaged.irc", damaged);
  for (const char* name : {"indirect.irc", "cut.irc", "damaged.irc"}) {
    SCOPED_TRACE(name);
    SetUp();
    IndirectScene(0, folder.File(name));
    const std::vector<double> with = regions();
    TearDown();
    for (size_t i = 0; i < with.size(); ++i) {
      EXPECT_GT(without[i], 0.15) << "region " << i;
      EXPECT_NEAR(with[i], without[i], 0.1 * without[i]) << "region " << i;
    }
  }
}

TEST_F(GIRender, SubsurfacePrepassFeedsTheFinalRendersScatterNode) {
  testsupport::TempFolder folder{"gi_subsurface"};
  const std::string file = folder.File("points.ptc");
  auto scene = [&](int prepass, std::string const& cloud) {
    Begin(2);
    world->isPrepass = prepass;
    snprintf(world->pointCloudFile, sizeof(world->pointCloudFile), "%s", cloud.c_str());
    float from[3] = {0, 0, 0}, white[3] = {1, 1, 1}, intensity = 1;
    TR_RiLightSource(world, "pointnofalloff", "from", from, "lightcolor", white, "intensity", &intensity, nullptr);
    Material scatter(SMP_shadernode_customScatter, {Col(0.8f, 0.8f, 0.8f), Col(1, 1, 1), Val(1), Val(1.4f),
                                                    Col(1, 1, 1), Col(0, 0, 0), Val(0.2f), Val(1)});
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, &scatter.tree, 0);
    TR_honourPendingAttribute(world);
    Current()->flags |= TR_ATTR_SUBSURFACE;
    Square(3, 5);
    TR_RiAttributeEnd(world);
    ASSERT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
  };
  scene(3, file);
  FILE* in = fopen(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  fseek(in, 0, SEEK_END);
  const long size = ftell(in);
  fclose(in);
  ASSERT_GT(size, 8 + 32);
  EXPECT_EQ((size - 8) % 32, 0);

  // The final render with the cloud, and one without it.
  TearDown();
  SetUp();
  scene(0, file);
  const std::vector<uint8_t> withCloud = Image();
  TearDown();
  SetUp();
  scene(0, folder.File("missing.ptc"));
  const std::vector<uint8_t> without = Image();
  // Both lit in the middle; the scattered image differs from local light.
  const size_t centre = size_t(24 * kWidth + 32) * 4;
  EXPECT_GT(withCloud[centre + 2], 20);
  EXPECT_GT(without[centre + 2], 20);
  EXPECT_TRUE(withCloud != without);
}

// Two squares of one scatter group, a red one and a blue one, placed once
// by their coordinates and once by a move of squares made about the origin.
// The prepass puts the points where the squares stand either way, so the
// final renders agree region by region; kept where the squares were made,
// both sets of points lay on top of each other away from either square.
TEST_F(GIRender, SubsurfacePointsStandWhereTheirObjectsStand) {
  testsupport::TempFolder folder{"gi_subsurface_moved"};
  const std::string file = folder.File("points.ptc");
  auto scene = [&](int prepass, bool moved) {
    Begin(2);
    world->isPrepass = prepass;
    snprintf(world->pointCloudFile, sizeof(world->pointCloudFile), "%s", file.c_str());
    // The final render's light is dimmer than the prepass's: what the
    // squares show beyond their own light comes from their points.
    float from[3] = {0, 0, 0}, white[3] = {1, 1, 1}, intensity = prepass == 3 ? 1.0f : 0.1f;
    TR_RiLightSource(world, "pointnofalloff", "from", from, "lightcolor", white, "intensity", &intensity, nullptr);
    Material red(SMP_shadernode_customScatter, {Col(0.8f, 0.8f, 0.8f), Col(1, 1, 1), Val(1), Val(1.4f),
                                                Col(1, 0.2f, 0.2f), Col(0, 0, 0), Val(0.2f), Val(1)});
    Material blue(SMP_shadernode_customScatter, {Col(0.8f, 0.8f, 0.8f), Col(1, 1, 1), Val(1), Val(1.4f),
                                                 Col(0.2f, 0.2f, 1), Col(0, 0, 0), Val(0.2f), Val(1)});
    for (auto const& square : {std::make_pair(&red, -1.5f), std::make_pair(&blue, 1.5f)}) {
      TR_RiAttributeBegin(world);
      if (moved) TR_RiTranslate(world, square.second, 0, 0);
      TR_RiSurfaceShader(world, &square.first->tree, 0);
      TR_honourPendingAttribute(world);
      Current()->flags |= TR_ATTR_SUBSURFACE;
      Square(1, 5, moved ? 0 : square.second);
      TR_RiAttributeEnd(world);
    }
    ASSERT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
  };
  // Mean red and blue of 4 x 4 pixel regions inside each square.
  auto regions = [&] {
    std::vector<double> r;
    for (int x0 : {19, 23, 38, 42})
      for (int y0 : {20, 24}) {
        double red = 0, blue = 0;
        for (int y = y0; y < y0 + 4; ++y)
          for (int x = x0; x < x0 + 4; ++x) {
            red += Pixel(x, y)[2];  // BGRA
            blue += Pixel(x, y)[0];
          }
        r.push_back(red / (16 * 255.0));
        r.push_back(blue / (16 * 255.0));
      }
    return r;
  };
  std::vector<double> results[2];
  for (bool moved : {false, true}) {
    scene(3, moved);
    TearDown();
    SetUp();
    scene(0, moved);
    results[moved] = regions();
    TearDown();
    SetUp();
  }
  for (size_t i = 0; i < results[0].size(); ++i) {
    EXPECT_GT(results[0][i], 0.02) << "region " << i;
    EXPECT_NEAR(results[1][i], results[0][i], 0.02 * results[0][i] + 1.5 / 255) << "region " << i;
  }
  // Each square's own colour leads in its regions.
  EXPECT_GT(results[0][0], results[0][1]);
  EXPECT_GT(results[0][15], results[0][14]);
}

// The subsurface prepass renders the scattering objects only: a plain
// square in view, in front of the scattering one or beside it, leaves the
// point cloud byte for byte as it is without it.
TEST_F(GIRender, SubsurfacePrepassCloudIgnoresPlainObjects) {
  testsupport::TempFolder folder{"gi_subsurface_plain"};
  enum Plain { kNone, kAside, kInFront };
  auto cloud = [&](Plain plain) {
    const std::string file = folder.File("points.ptc");
    Begin(1);
    world->isPrepass = 3;
    snprintf(world->pointCloudFile, sizeof(world->pointCloudFile), "%s", file.c_str());
    float from[3] = {0, 0, 0}, white[3] = {1, 1, 1}, intensity = 1;
    TR_RiLightSource(world, "pointnofalloff", "from", from, "lightcolor", white, "intensity", &intensity, nullptr);
    world->lights->lights[0].shadowmap = -2;  // ray-traced shadows
    Material scatter(SMP_shadernode_customScatter, {Col(0.8f, 0.8f, 0.8f), Col(1, 1, 1), Val(1), Val(1.4f),
                                                    Col(1, 1, 1), Col(0, 0, 0), Val(0.2f), Val(1)});
    Material diffuse = Diffuse();
    if (plain != kNone) {
      TR_RiAttributeBegin(world);
      TR_RiSurfaceShader(world, &diffuse.tree, 0);
      if (plain == kAside)
        Square(0.5f, 2, 1.5f, 0);
      else
        Square(0.5f, 2);
      TR_RiAttributeEnd(world);
    }
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, &scatter.tree, 0);
    TR_honourPendingAttribute(world);
    Current()->flags |= TR_ATTR_SUBSURFACE;
    Square(3, 5);
    TR_RiAttributeEnd(world);
    EXPECT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
    std::string bytes = folder.ReadFile("points.ptc");
    TearDown();
    SetUp();
    return bytes;
  };
  const std::string none = cloud(kNone), aside = cloud(kAside), inFront = cloud(kInFront);
  ASSERT_GT(none.size(), 8u + 32u);
  EXPECT_EQ((none.size() - 8) % 32, 0u);
  EXPECT_TRUE(aside == none) << aside.size() << " bytes against " << none.size();
  EXPECT_TRUE(inFront == none) << inFront.size() << " bytes against " << none.size();
}

// A floor lit by a light up and to the side, with an occluder between: the
// number of pixels along the middle row that are neither lit nor dark.
int PenumbraPixels(std::vector<uint8_t> const& image) {
  int lit = 0;
  for (int x = 0; x < kWidth; ++x) lit = std::max(lit, int(image[size_t(24 * kWidth + x) * 4 + 2]));
  int between = 0;
  for (int x = 0; x < kWidth; ++x) {
    const int v = image[size_t(24 * kWidth + x) * 4 + 2];
    if (v > lit * 0.15 && v < lit * 0.85) ++between;
  }
  return lit > 20 ? between : -1;
}

TEST_F(GIRender, AreaLightCastsASoftShadow) {
  Begin(2);
  float from[3] = {3, 0, 2}, udir[3] = {1, 0, 0}, vdir[3] = {0, -1, 0}, size = 2, intensity = 0.0001f;
  int32_t samples = 64;
  TR_RiLightSource(world, "arealight", "from", from, "udir", udir, "vdir", vdir, "usize", &size, "vsize", &size,
                   "intensity", &intensity, "shadowsamples", &samples, nullptr);
  LightTree lightTree(1);
  TR_shaderTree_ source{&lightTree.node, 1, 0};
  ASSERT_EQ(SMP_cloneShader(world, &source, &world->lights->lights[0].shader), 0);
  Material floor = Diffuse();
  TR_RiSurfaceShader(world, &floor.tree, 0);
  Square(30, 10);
  Square(1, 6);
  ASSERT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
  EXPECT_GE(PenumbraPixels(Image()), 3);
}

// Two small area lights of their own colours, sizes and strengths far over
// a white card: each lights it with its own colour only, and together they
// give the sum of what each gives alone, region by region.
TEST_F(GIRender, TwoAreaLightsAddUpRegionByRegion) {
  struct Light {
    float from[3], size, intensity, colour[3];
  } const lights[] = {{{-6, 2, -4}, 0.3f, 0.00004f, {1, 0.2f, 0}}, {{5, -3, -3}, 0.1f, 0.00006f, {0, 0.3f, 1}}};
  auto render = [&](bool first, bool second) {
    Begin(2);
    std::vector<std::unique_ptr<LightTree>> trees;
    for (int k = 0; k < 2; ++k) {
      if (!(k == 0 ? first : second)) continue;
      Light const& l = lights[k];
      // The rectangle faces +z, towards the card, through u x v.
      float from[3] = {l.from[0], l.from[1], l.from[2]}, udir[3] = {1, 0, 0}, vdir[3] = {0, -1, 0};
      float us = l.size, vs = 2 * l.size, intensity = l.intensity;
      int32_t samples = 4;
      const int i = TR_RiLightSource(world, "arealight", "from", from, "udir", udir, "vdir", vdir, "usize", &us,
                                     "vsize", &vs, "intensity", &intensity, "shadowsamples", &samples, nullptr);
      trees.push_back(std::make_unique<LightTree>(1));
      memcpy(trees.back()->inputs[0].theColor, l.colour, sizeof(l.colour));
      TR_shaderTree_ source{&trees.back()->node, 1, 0};
      EXPECT_EQ(SMP_cloneShader(world, &source, &world->lights->lights[i].shader), 0);
    }
    Material card = Diffuse();
    TR_RiSurfaceShader(world, &card.tree, 0);
    Square(30, 10);
    EXPECT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
    return Image();
  };
  const std::vector<uint8_t> a = render(true, false), b = render(false, true), both = render(true, true);
  // 16 x 16 regions of the 64 x 48 picture, mean per channel.
  auto mean = [](std::vector<uint8_t> const& image, int rx, int ry, int channel) {
    double sum = 0;
    for (int y = ry * 16; y < ry * 16 + 16; ++y)
      for (int x = rx * 16; x < rx * 16 + 16; ++x) sum += image[size_t(y * kWidth + x) * 4 + size_t(channel)];
    return sum / 256;
  };
  // Bytes are stored in the order blue, green, red.
  const int blue = 0, green = 1, red = 2;
  for (int ry = 0; ry < kHeight / 16; ++ry)
    for (int rx = 0; rx < kWidth / 16; ++rx) {
      SCOPED_TRACE("region " + std::to_string(rx) + ", " + std::to_string(ry));
      EXPECT_GT(mean(a, rx, ry, red), 10.0);
      EXPECT_LT(mean(a, rx, ry, blue), 0.5) << "the first light has no blue";
      EXPECT_GT(mean(b, rx, ry, blue), 10.0);
      EXPECT_LT(mean(b, rx, ry, red), 0.5) << "the second light has no red";
      for (int c : {blue, green, red}) {
        const double sum = mean(a, rx, ry, c) + mean(b, rx, ry, c);
        EXPECT_LT(sum, 240.0) << "unclipped";
        EXPECT_NEAR(mean(both, rx, ry, c), sum, 1.5) << "channel " << c;
      }
    }
}

TEST_F(GIRender, ImageLightCastsASoftShadow) {
  Begin(2);
  float from[3] = {3, 0, 2}, intensity = 1;
  char traced[] = "raytraced";
  float softness = 1;
  TR_RiLightSource(world, "imagelight", "from", from, "intensity", &intensity, "shadowmap", traced, "shadowsoftness",
                   &softness, nullptr);
  world->lights->lights[0].numShadowRays = 64;
  Material floor = Diffuse();
  TR_RiSurfaceShader(world, &floor.tree, 0);
  Square(30, 10);
  Square(1, 6);
  ASSERT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
  EXPECT_GE(PenumbraPixels(Image()), 3);
}

TEST_F(GIRender, AmbientOcclusionDarkensTheCornerOfTwoWalls) {
  Begin(2);
  Material ao(SMP_shadernode_ambient_occlusion, {Val(4), Val(20), Val(0.01f), Val(1), Val(0)});
  TR_RiSurfaceShader(world, &ao.tree, 0);
  Square(30, 10);
  // A wall in the plane x = 0 running from the camera to the floor, seen
  // edge-on: it hides nothing but closes the floor's hemisphere near it.
  const float P[12] = {0, -30, 0.5f, 0, 30, 0.5f, 0, 30, 10, 0, -30, 10};
  const float N[12] = {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0};
  TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
  ASSERT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
  const int nearWall = Pixel(34, 24)[2], open = Pixel(62, 24)[2];
  EXPECT_LT(nearWall + 30, open);
  EXPECT_GT(open, 100);
}

// Two props side by side in one plane, each with an occlusion material of
// its own: the left one counts what lies within 20 units, the right one
// only what lies within 3 (then the other way round). A floor runs towards
// the camera below both. The props' points stand more than 3 above the
// floor, so nothing lies within the short distance: that prop is open,
// occlusion 1; the other sees the floor within its distance. With the
// occlusion cache each prop interpolates only its own material's results:
// the open one stays open by the seam, the picture matches the sampled one
// region by region, and each prop matches a render of it alone.
TEST_F(GIRender, OcclusionCacheKeepsTwoMaterialsOfTheirOwnApart) {
  struct Average {
    double left, right;
  };
  // The mean blue of a region of the picture, in [0, 1].
  auto region = [&](int x0, int x1, int y0, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) sum += Pixel(x, y)[2];
    return sum / (255.0 * (x1 - x0) * (y1 - y0));
  };
  enum Props { kBoth, kLeftAlone, kRightAlone };
  auto render = [&](float maxAOError, Props props, bool swapped) {
    if (!world) SetUp();
    Begin(2);
    world->maxAOError = maxAOError;
    Material nearAO(SMP_shadernode_ambient_occlusion, {Val(4), Val(3), Val(0.01f), Val(1), Val(0)});
    Material farAO(SMP_shadernode_ambient_occlusion, {Val(4), Val(20), Val(0.01f), Val(1), Val(0)});
    Material plain(nullptr, {}, {0.2f, 0.2f, 0.2f});
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, &plain.tree, 0);
    const float P[12] = {-30, -4, 0.5f, 30, -4, 0.5f, 30, -4, 10.5f, -30, -4, 10.5f};
    const float N[12] = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
    TR_RiAttributeEnd(world);
    if (props != kRightAlone) {
      TR_RiAttributeBegin(world);
      TR_RiSurfaceShader(world, swapped ? &nearAO.tree : &farAO.tree, 0);
      Square(4, 10, -4, 3);
      TR_RiAttributeEnd(world);
    }
    if (props != kLeftAlone) {
      TR_RiAttributeBegin(world);
      TR_RiSurfaceShader(world, swapped ? &farAO.tree : &nearAO.tree, 0);
      Square(4, 10, 4, 3);
      TR_RiAttributeEnd(world);
    }
    EXPECT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
    // Bands of each prop from 3.5 to 7 units above the floor, the first
    // pixels by the seam where the two props meet, then further out.
    std::vector<Average> bands;
    for (int x : {1, 4, 9})
      for (int y : {14, 18, 23}) bands.push_back({region(32 - x - 2, 32 - x, y, y + 2), region(32 + x, 32 + x + 2, y, y + 2)});
    TearDown();
    return bands;
  };
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "materials swapped" : "far-reaching occlusion on the left");
    const std::vector<Average> sampled = render(0, kBoth, swapped);
    const std::vector<Average> cached = render(0.5f, kBoth, swapped);
    const std::vector<Average> leftAlone = render(0.5f, kLeftAlone, swapped);
    const std::vector<Average> rightAlone = render(0.5f, kRightAlone, swapped);
    for (size_t i = 0; i < sampled.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "band " << i);
      // Nothing lies within the short distance, in any render: that prop is
      // open throughout, by the seam as far from it.
      for (const std::vector<Average>* picture : {&sampled, &cached, swapped ? &leftAlone : &rightAlone})
        EXPECT_GT(swapped ? (*picture)[i].left : (*picture)[i].right, 0.99) << (picture == &cached ? "cached" : "");
      // The floor lies within the long one.
      EXPECT_LT(swapped ? sampled[i].right : sampled[i].left, 0.96);
      // The cache interpolates what sampling finds, within its error: at
      // this coarse error factor it comes out up to a tenth brighter here.
      EXPECT_NEAR(cached[i].left, sampled[i].left, 0.12) << "cached " << cached[i].left;
      EXPECT_NEAR(cached[i].right, sampled[i].right, 0.12) << "cached " << cached[i].right;
      EXPECT_NEAR(leftAlone[i].left, sampled[i].left, 0.12);
      EXPECT_NEAR(rightAlone[i].right, sampled[i].right, 0.12);
    }
  }
}

// Two props side by side in one plane, under the red light a wall behind
// the camera sends back: one gathers its surroundings with a gather node
// that counts only what lies within 0.1 (nothing does: it stays black), the
// other is a white Lambert surface lit by the indirect light (it turns
// red). With the irradiance cache each keeps its own kind of result: the
// picture matches the sampled one region by region, by the seam as far
// from it, with the materials either way round.
TEST_F(GIRender, IrradianceCacheKeepsGatheredAndIndirectLightApart) {
  auto region = [&](int x0, int x1, int y0, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) sum += Pixel(x, y)[2];
    return sum / (255.0 * (x1 - x0) * (y1 - y0));
  };
  struct Pair {
    double left, right;
  };
  auto render = [&](float maxError, bool swapped) {
    if (!world) SetUp();
    Begin(2);
    world->maxError = maxError;
    world->giSamples = 16;
    world->giMaxDepth = 1;
    world->giStrength = 1;
    TR_RiLightSource(world, "indirect", nullptr);
    Material red(nullptr, {}, {1, 0, 0});
    WallBehind(&red.tree);
    Material gathered(SMP_shadernode_gather, {Val(16), Val(0.1f), Val(0.01f), Val(90)});
    Material lit = Diffuse();
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, swapped ? &lit.tree : &gathered.tree, 0);
    Square(4, 10, -4, 0);
    TR_RiAttributeEnd(world);
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, swapped ? &gathered.tree : &lit.tree, 0);
    Square(4, 10, 4, 0);
    TR_RiAttributeEnd(world);
    EXPECT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
    std::vector<Pair> bands;
    for (int x : {1, 4, 9})
      for (int y : {16, 23, 30}) bands.push_back({region(32 - x - 2, 32 - x, y, y + 2), region(32 + x, 32 + x + 2, y, y + 2)});
    TearDown();
    return bands;
  };
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "the lit prop on the left" : "the gathering prop on the left");
    const std::vector<Pair> sampled = render(0, swapped);
    const std::vector<Pair> cached = render(0.5f, swapped);
    for (size_t i = 0; i < sampled.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "band " << i);
      const double gatheredSampled = swapped ? sampled[i].right : sampled[i].left;
      const double litSampled = swapped ? sampled[i].left : sampled[i].right;
      EXPECT_LT(gatheredSampled, 0.01);
      EXPECT_GT(litSampled, 0.2);
      // The cache interpolates what sampling finds, within its error (up
      // to a seventh apart here, as the threads' order of buckets has it).
      EXPECT_NEAR(cached[i].left, sampled[i].left, 0.15 * sampled[i].left + 0.01) << "cached " << cached[i].left;
      EXPECT_NEAR(cached[i].right, sampled[i].right, 0.15 * sampled[i].right + 0.01) << "cached " << cached[i].right;
    }
  }
}

// Two frames of one world: a prop with occlusion and indirect light from a
// red wall behind the camera, beside a second prop, then the first moved
// down next to the floor. Nothing of the first frame stays with the
// second, neither its caches nor its view culling (the wall lies outside
// the view, yet lends its light): the second frame matches a fresh render
// of the moved scene region by region, with the caches as without them.
TEST_F(GIRender, SecondFrameWithAPropMovedMatchesAFreshRender) {
  auto region = [&](int x0, int x1, int y0, int y1, int channel) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) sum += Pixel(x, y)[channel];
    return sum / (255.0 * (x1 - x0) * (y1 - y0));
  };
  auto frame = [&](float movedY, float maxError) {
    Begin(2);
    world->maxAOError = maxError;
    world->maxError = maxError;
    world->giSamples = 16;
    world->giMaxDepth = 1;
    world->giStrength = 1;
    TR_RiLightSource(world, "indirect", nullptr);
    Material red(nullptr, {}, {1, 0, 0});
    WallBehind(&red.tree);
    Material floor(nullptr, {}, {0, 0, 0});
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, &floor.tree, 0);
    const float P[12] = {-30, -4, 0.5f, 30, -4, 0.5f, 30, -4, 10.5f, -30, -4, 10.5f};
    const float N[12] = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
    TR_RiAttributeEnd(world);
    // The moving prop shows its occlusion in grey, the other its indirect
    // light in red.
    Material occluded(SMP_shadernode_ambient_occlusion, {Val(4), Val(20), Val(0.01f), Val(1), Val(0)});
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, &occluded.tree, 0);
    Square(4, 10, -4, movedY);
    TR_RiAttributeEnd(world);
    Material lit = Diffuse();
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, &lit.tree, 0);
    Square(4, 10, 4, 3);
    TR_RiAttributeEnd(world);
    EXPECT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
    // Bands of the moving prop's lower half after the move, and of the
    // other prop; red is the third byte of a pixel.
    std::vector<double> bands;
    for (int y : {24, 28, 32}) {
      bands.push_back(region(14, 22, y, y + 2, 2));
      bands.push_back(region(42, 50, y - 10, y - 8, 2));
    }
    return bands;
  };
  for (const float maxError : {0.0f, 0.5f}) {
    SCOPED_TRACE(maxError ? "with the caches" : "without the caches");
    if (!world) SetUp();
    const std::vector<double> first = frame(3, maxError);
    const std::vector<double> second = frame(-1, maxError);
    TearDown();
    SetUp();
    const std::vector<double> fresh = frame(-1, maxError);
    TearDown();
    for (size_t i = 0; i < fresh.size(); ++i) EXPECT_NEAR(second[i], fresh[i], 0.04) << "band " << i;
    // Moved down, the prop reaches the lowest band, just above the floor,
    // where nothing was before.
    EXPECT_LT(first[4], 0.02);
    EXPECT_GT(second[4], 0.3);
    EXPECT_LT(second[4], second[0] - 0.1);
    // The other prop gets the wall's red in both frames.
    for (size_t i = 1; i < fresh.size(); i += 2) {
      EXPECT_GT(first[i], 0.3) << "band " << i;
      EXPECT_GT(second[i], 0.3) << "band " << i;
    }
  }
}

}  // namespace

namespace {

// A floor lit by one sky direction, up and to the right of the camera, with
// a square between the floor and the sky: the floor point whose sky ray
// meets the square against one whose ray is open.
struct DomeCase {
  bool occluder;
  float shadows, maxDist;
  bool shadowed;
};

}  // namespace

TEST_F(GIRender, DomeLightIsOccludedAlongItsSkyDirection) {
  const DomeCase cases[] = {
      {true, 1, 32, true},   // the square lies well within the distance
      {true, 0, 32, false},  // shadows off
      {true, 1, 2, false},   // the square lies beyond the distance
      {false, 1, 32, false},
  };
  for (const DomeCase& c : cases) {
    if (!world) SetUp();  // each case renders in a world of its own
    Begin(2);
    float from[3] = {10000, 0, -9990}, white[3] = {1, 1, 1}, intensity = 1, shadows = c.shadows, maxDist = c.maxDist;
    TR_RiLightSource(world, "domelight", "from", from, "lightcolor", white, "intensity", &intensity, "shadows", &shadows,
                     "maxdist", &maxDist, nullptr);
    Material floor = Diffuse();
    TR_RiSurfaceShader(world, &floor.tree, 0);
    Square(30, 10);
    if (c.occluder) Square(1, 6);
    ASSERT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
    // Floor points at x = -4 send their sky ray through the square at z = 6;
    // those at x = 6 pass it.
    const int blocked = Pixel(19, 24)[2], open = Pixel(51, 24)[2];
    EXPECT_GT(open, 60) << c.occluder << " " << c.shadows << " " << c.maxDist;
    if (c.shadowed)
      EXPECT_LT(blocked * 3, open) << c.shadows << " " << c.maxDist;
    else
      EXPECT_GT(blocked * 10, open * 9) << c.occluder << " " << c.shadows << " " << c.maxDist;
    TearDown();
  }
}
