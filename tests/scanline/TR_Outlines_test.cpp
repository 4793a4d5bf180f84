// Ink outlines: brush dabs into the coverage buffer, the composite over the
// frame buffer, and whole renders of two touching surfaces whose toon ids
// differ.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "BThread.h"
#include "DravoMaterial.h"
#include "FrameCapture.h"
#include "SMP_Nodes.h"
#include "ScanlineTestWorld.h"
#include "TR_Noise.h"
#include "TR_Outlines.h"
#include "TR_Pipeline.h"
#include "TR_Ri.h"
#include "TR_Shading.h"
#include "TR_Stores.h"
#include "TR_World.h"

using scanlinetest::WorldTest;

namespace {

const int kWidth = 64, kHeight = 48;

class Outlines : public WorldTest {
 protected:
  // A bare camera and outline buffer for the dab and composite functions.
  void MakeBuffer(int w, int h) {
    camera = TR_Camera{};
    camera.rasterResolution[0] = float(w);
    camera.rasterResolution[1] = float(h);
    saved = world->camera;
    world->camera = &camera;
    buffer.assign(size_t(9 * w * h), 0);
    world->outlineBuffer = buffer.data();
    world->addOutlines = 1;
    world->displayMode = 1;
  }
  void TearDown() override {
    if (world && world->outlineBuffer == buffer.data()) {
      world->outlineBuffer = nullptr;
      world->camera = saved;
    }
    WorldTest::TearDown();
  }
  uint8_t Cell(int r, int c) const { return buffer[size_t(r) * size_t(3 * int(camera.rasterResolution[0])) + size_t(c)]; }

  TR_Camera camera{};
  TR_Camera* saved = nullptr;
  std::vector<uint8_t> buffer;
};

TEST_F(Outlines, SolidDabWithoutJitterAndAtLeastOneCell) {
  MakeBuffer(8, 8);
  // Sizes 1 and 1: a dab of radius 1.5 cells around cell (12, 12).
  TR_render_brushStroke(world, 4, 4, 1, 1, 0);
  EXPECT_EQ(Cell(12, 12), 255);
  EXPECT_EQ(Cell(12, 14), 0);  // 2 cells away: beyond s / 2
  EXPECT_EQ(Cell(20, 20), 0);
  int inked = 0;
  for (uint8_t v : buffer) inked += v > 0;
  EXPECT_GT(inked, 0);
  EXPECT_LE(inked, 9);
  // A tiny brush still covers its centre cell.
  std::fill(buffer.begin(), buffer.end(), 0);
  TR_render_brushStroke(world, 2, 2, 0, 0, 0);
  EXPECT_EQ(Cell(6, 6), 255);
  // At the buffer's corner the dab is cut, not wrapped.
  TR_render_brushStroke(world, 0, 0, 3, 3, 0);
  EXPECT_EQ(Cell(0, 0), 255);
  EXPECT_EQ(Cell(23, 23), 0);
}

// A brush far larger than the picture (a scene may ask for any size) inks
// every cell: its reach is cut at the buffer's edges, not lost.
TEST_F(Outlines, BrushesLargerThanThePictureInkEveryCell) {
  MakeBuffer(8, 8);
  for (float size : {40.0f, 1e12f, 1e30f}) {
    std::fill(buffer.begin(), buffer.end(), 0);
    TR_render_brushStroke(world, 4, 4, size, size, 0);
    int inked = 0, full = 0;
    for (uint8_t v : buffer) inked += v > 0, full += v == 255;
    EXPECT_EQ(inked, 24 * 24) << size;
    if (size > 1e6f) {
      EXPECT_EQ(full, 24 * 24) << size;
    }
  }
}

TEST_F(Outlines, JitterScalesInkAndOverlapsKeepTheMaximum) {
  MakeBuffer(8, 8);
  TR_render_brushStroke(world, 4, 4, 1, 1, 1);
  EXPECT_EQ(Cell(12, 12), uint8_t(std::floor(255 * TR_noise_jitter1D(12, 12) + 0.5f)));
  const uint8_t jittered = Cell(12, 12);
  TR_render_brushStroke(world, 4, 4, 1, 1, 0);
  EXPECT_EQ(Cell(12, 12), 255);
  TR_render_brushStroke(world, 4, 4, 1, 1, 1);
  EXPECT_EQ(Cell(12, 12), 255);
  EXPECT_LE(jittered, 255);
}

TEST_F(Outlines, CompositeCountsTheTopLeftCellsOfEachPixel) {
  MakeBuffer(2, 1);
  uint32_t pixels[2];
  for (uint32_t& p : pixels) p = 0xFF000000u;  // opaque black
  world->frameBuffer.data = reinterpret_cast<uint8_t*>(pixels);
  world->frameBuffer.rowBytes = 8;
  world->frameBuffer.pixelStride = 4;
  world->frameBuffer.bounds = TR_Rect{0, 0, 2, 1};
  world->brushColor[0] = 255, world->brushColor[1] = 128, world->brushColor[2] = 0;
  // Pixel 0: full ink in every cell; pixel 1: ink only in its last cell.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) buffer[size_t(r * 6 + c)] = 255;
  buffer[size_t(2 * 6 + 5)] = 255;
  world->samplingRate[0] = 1;
  TR_render_strokeZ(world);
  uint8_t const* p = reinterpret_cast<uint8_t*>(pixels);
  EXPECT_EQ(p[2], 254);  // full ink of 255 lands as 254
  EXPECT_EQ(p[1], 127);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[3], 255);
  EXPECT_EQ(pixels[1], 0xFF000000u);  // its top-left cell is clear
  world->samplingRate[0] = 3;
  pixels[1] = 0xFF000000u;
  TR_render_strokeZ(world);
  // One of nine cells: t = (9 × 255 − 255) / 9 = 226.
  EXPECT_EQ(p[4 + 2], uint8_t((255 * (255 - 226)) >> 8));
  world->frameBuffer.data = nullptr;
}

TEST_F(Outlines, NothingInDepthOnlyDisplay) {
  MakeBuffer(4, 4);
  world->displayMode = 2;
  uint32_t pixel = 0;
  world->frameBuffer.data = reinterpret_cast<uint8_t*>(&pixel);
  world->frameBuffer.rowBytes = 4;
  world->frameBuffer.pixelStride = 4;
  buffer[0] = 255;
  world->brushColor[0] = 255;
  world->samplingRate[0] = 1;
  TR_render_strokeZ(world);
  EXPECT_EQ(pixel, 0u);
  world->frameBuffer.data = nullptr;
}

TEST(OutlineSphereMap, Directions) {
  float s, t;
  TR_render_sphermap(TR_point3f{0, 1, 0}, &s, &t);
  EXPECT_FLOAT_EQ(s, 0.25f);
  EXPECT_FLOAT_EQ(t, 0.5f);
  TR_render_sphermap(TR_point3f{2, 0, 0}, &s, &t);
  EXPECT_FLOAT_EQ(s, 1.0f);  // atan2 0 is raised by 1
  TR_render_sphermap(TR_point3f{0, 0, -3}, &s, &t);
  EXPECT_FLOAT_EQ(t, 1.0f);
}

// ---- Whole renders ----

// Writes its own first value as the toon id and shades white.
TR_rgbColor ToonIdNode(TR_World*, SMP_node* node, TR_Globals* g, int) {
  const int32_t id = int32_t(node->inputs[0].theColor[0]);
  memcpy(&g->extraScalar, &id, sizeof(id));
  return TR_rgbColor{1, 1, 1};
}

// An "object" root whose colour comes from a toon-id node.
struct ToonTree {
  explicit ToonTree(int id) {
    rootInputs[0] = SMP_input{nullptr, SMP_InputColor, 1, 0, -1, {1, 1, 1}, nullptr};
    rootInputs[1] = SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {1, 1, 1}, nullptr};
    rootInputs[2] = rootInputs[3] = SMP_input{nullptr, SMP_InputFloat, -1, 0, -1, {0, 0, 0}, nullptr};
    idInput = SMP_input{nullptr, SMP_InputFloat, -1, 0, -1, {float(id), 0, 0}, nullptr};
    memset(static_cast<void*>(nodes), 0, sizeof(nodes));
    for (SMP_node& n : nodes) {
      n.numNodes = 2;
      n.nodes = nodes;
    }
    nodes[0].inputSize = 4;
    nodes[0].inputs = rootInputs;
    nodes[0].evaluator = SMP_shadernode_object;
    strcpy(nodes[0].componentName, "object");
    nodes[1].inputSize = 1;
    nodes[1].inputs = &idInput;
    nodes[1].evaluator = ToonIdNode;
    tree = TR_shaderTree_{nodes, 2, 0};
  }
  SMP_input rootInputs[4];
  SMP_input idInput;
  SMP_node nodes[2];
  TR_shaderTree_ tree;
};

class OutlineRender : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    world->hostFuncs.drawBucket = FrameCapture::Collect;
  }

  // How the frame is made: picture size, bucket size, samples across and
  // down and the filter's width.
  struct Cut {
    int width, height, bucket;
    float samplesX, samplesY, filter;
  };

  // Two rectangles meeting at x = 0, at one depth and facing the camera,
  // with toon ids 1 and 2 (or the same id).
  std::vector<uint8_t> RenderPair(int threads, int displayMode, bool outlines, int rightId = 2) {
    FrameCapture::Start(cut.width, cut.height);
    TR_RiFrameBegin(world, 1);
    TR_RiFormat(world, cut.width, cut.height, 1.0f);
    world->bucketSize[0] = world->bucketSize[1] = float(cut.bucket);
    TR_RiPixelSamples(world, cut.samplesX, cut.samplesY);
    TR_RiPixelFilter(world, 1, cut.filter, cut.filter);
    float fov = 90.0f;
    TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
    world->numThreads = threads;
    world->displayMode = displayMode;
    if (outlines) {
      float minSize = 1, maxSize = 1, jitter = 0, black[3] = {0, 0, 0};
      TR_RiOption(world, "outlines", "minsize", &minSize, "maxsize", &maxSize, "jitter", &jitter, "color", black,
                  nullptr);
    }
    TR_RiWorldBegin(world);
    ToonTree left(1), right(rightId);
    const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, &left.tree, 0);
    const float PL[12] = {-20, -20, 5, 0, -20, 5, 0, 20, 5, -20, 20, 5};
    TR_RiPolygon(world, 4, "P", PL, "N", N, nullptr);
    TR_RiAttributeEnd(world);
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, &right.tree, 0);
    const float PR[12] = {0, -20, 5, 20, -20, 5, 20, 20, 5, 0, 20, 5};
    TR_RiPolygon(world, 4, "P", PR, "N", N, nullptr);
    TR_RiAttributeEnd(world);
    EXPECT_EQ(TR_RiFrameEnd(world), 0);
    return FrameCapture::Image();
  }
  uint8_t Red(int x, int y) const { return FrameCapture::Pixel(x, y)[2]; }

  Cut cut{kWidth, kHeight, 16, 2, 2, 1};
};

TEST_F(OutlineRender, InkAlongTheBorderOfTwoToonIdsOnly) {
  RenderPair(1, 1, true);
  for (int y = 4; y < kHeight - 4; ++y) {
    int darkest = 255;
    for (int x = 30; x <= 33; ++x) darkest = std::min(darkest, int(Red(x, y)));
    EXPECT_LT(darkest, 200) << "row " << y;
    for (int x : {4, 16, 26, 38, 48, 59}) EXPECT_GE(Red(x, y), 250) << x << "," << y;
  }
  // The same surfaces with one id: no ink anywhere.
  RenderPair(1, 1, true, 1);
  for (int y = 2; y < kHeight - 2; ++y)
    for (int x = 2; x < kWidth - 2; ++x) ASSERT_GE(Red(x, y), 250) << x << "," << y;
}

TEST_F(OutlineRender, DepthOnlyDisplayDrawsNone) {
  const std::vector<uint8_t> plain = RenderPair(1, 2, false);
  EXPECT_TRUE(RenderPair(1, 2, true) == plain);
}

TEST_F(OutlineRender, SameOutlinesWithAnyThreadCount) {
  const std::vector<uint8_t> one = RenderPair(1, 1, true);
  const int cores = BThread::NumCPUs() > TR_MAX_THREADS ? TR_MAX_THREADS : BThread::NumCPUs();
  for (int threads : {2, cores}) {
    SCOPED_TRACE(threads);
    EXPECT_TRUE(RenderPair(threads, 1, true) == one);
  }
}

// Pictures of odd sizes, cut into buckets that do not divide them, with
// samples that differ across and down: the border of the two ids is inked
// on every row, in the two columns it runs between, and nowhere else; no
// bucket seam leaves a mark, and one id leaves none at all.
TEST_F(OutlineRender, InkOnlyAtTheBorderWhateverTheCut) {
  const Cut cuts[] = {{37, 23, 5, 2, 2, 1}, {37, 23, 7, 3, 2, 2}, {37, 23, 16, 2, 3, 1.5f}, {37, 23, 64, 2, 4, 1},
                      {37, 23, 7, 3, 3, 2}};
  for (Cut const& c : cuts) {
    for (int threads : {1, 3}) {
      SCOPED_TRACE(::testing::Message() << "buckets of " << c.bucket << ", samples " << c.samplesX << " x "
                                        << c.samplesY << ", filter " << c.filter << ", threads " << threads);
      cut = c;
      RenderPair(threads, 1, true);
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
          if (x == 17 || x == 18)
            ASSERT_LT(Red(x, y), 250) << x << "," << y;
          else
            ASSERT_GE(Red(x, y), 250) << x << "," << y;
        }
      RenderPair(threads, 1, true, 1);
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) ASSERT_GE(Red(x, y), 250) << x << "," << y;
    }
  }
}

// A scene's sampling rate of none (or less, or no number) renders one
// sample a pixel, and its outlines are those of one sample a pixel; they
// used to be dropped from the picture.
TEST_F(OutlineRender, ASamplingRateOfNoneInksAsOneSampleAPixel) {
  cut = Cut{17, 9, 7, 1, 1, 1};
  const std::vector<uint8_t> one = RenderPair(1, 1, true);
  ASSERT_FALSE(one == RenderPair(1, 1, false));
  for (float rate : {0.0f, -2.0f, std::nanf("")}) {
    SCOPED_TRACE(rate);
    cut.samplesX = cut.samplesY = rate;
    EXPECT_TRUE(RenderPair(1, 1, true) == one);
  }
}

// A scene's filter narrower than none makes A-buffers with no margin, or
// smaller than their buckets: the edge scan stays inside them (it used to
// read the fragment lists past their last row and column), and a plane of
// one id is left without ink inside the picture.
TEST_F(OutlineRender, FiltersNarrowerThanNoneKeepTheScanInsideTheBuffer) {
  cut = Cut{17, 20, 7, 2, 2, -1};
  RenderPair(1, 1, true, 1);
  for (int y = 0; y < cut.height; ++y)
    for (int x = 0; x < cut.width - 1; ++x) ASSERT_GE(Red(x, y), 250) << x << "," << y;
}

// Two props of their own toon materials, each with its own bands and its
// own line width, side by side in one frame: every pixel of each shows its
// own light colour when lit and its own dark colour when not, with no ink
// inside either.
struct ToonBands {
  float light[3], dark[3], lineWidth;
};

struct ToonMaterial : scanlinetest::ObjectOverNode<7> {
  explicit ToonMaterial(ToonBands const& b) : ObjectOverNode<7>(SMP_shadernode_toon, "toon") {
    inputs[0] = SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {b.light[0], b.light[1], b.light[2]}, nullptr};
    inputs[1] = SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {b.dark[0], b.dark[1], b.dark[2]}, nullptr};
    inputs[2] = SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {0, 0, 0}, nullptr};
    inputs[3] = SMP_input{nullptr, SMP_InputFloat, -1, 0, -1, {0.2f, 0, 0}, nullptr};
    inputs[4] = SMP_input{nullptr, SMP_InputFloat, -1, 0, -1, {b.lineWidth, 0, 0}, nullptr};
    inputs[5] = SMP_input{nullptr, SMP_InputBoolean, -1, 0, -1, {0, 0, 0}, nullptr};
    inputs[6] = SMP_input{nullptr, SMP_InputMenu, -1, 0, -1, {1, 0, 0}, nullptr};
  }
};

TEST_F(OutlineRender, TwoToonPropsKeepTheirOwnBands) {
  const ToonBands left{{1, 0, 0}, {0, 0, 1}, 0.2f}, right{{0, 1, 0}, {1, 1, 0}, 0.5f};
  for (bool lit : {true, false}) {
    SCOPED_TRACE(lit ? "lit" : "unlit");
    FrameCapture::Start(kWidth, kHeight);
    TR_RiFrameBegin(world, 1);
    TR_RiFormat(world, kWidth, kHeight, 1.0f);
    world->bucketSize[0] = world->bucketSize[1] = 16.0f;
    TR_RiPixelSamples(world, 2, 2);
    TR_RiPixelFilter(world, 1, 1, 1);
    float fov = 90.0f;
    TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
    world->numThreads = 3;
    world->displayMode = 1;
    TR_RiWorldBegin(world);
    if (lit) {
      float from[3] = {0, 0, -10}, intensity = 1000, white[3] = {1, 1, 1};
      TR_RiLightSource(world, "pointlight", "from", from, "intensity", &intensity, "lightcolor", white, nullptr);
    }
    ToonMaterial a(left), b(right);
    const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, &a.tree, 0);
    const float PL[12] = {-20, -20, 5, 0, -20, 5, 0, 20, 5, -20, 20, 5};
    TR_RiPolygon(world, 4, "P", PL, "N", N, nullptr);
    TR_RiAttributeEnd(world);
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, &b.tree, 0);
    const float PR[12] = {0, -20, 5, 20, -20, 5, 20, 20, 5, 0, 20, 5};
    TR_RiPolygon(world, 4, "P", PR, "N", N, nullptr);
    TR_RiAttributeEnd(world);
    ASSERT_EQ(TR_RiFrameEnd(world), 0);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        if (x >= 30 && x <= 33) continue;  // the border, filtered over both
        ToonBands const& own = x < 32 ? left : right;
        float const* c = lit ? own.light : own.dark;
        uint8_t const* p = FrameCapture::Pixel(x, y);
        ASSERT_EQ(p[2], uint8_t(255 * c[0])) << x << "," << y;
        ASSERT_EQ(p[1], uint8_t(255 * c[1])) << x << "," << y;
        ASSERT_EQ(p[0], uint8_t(255 * c[2])) << x << "," << y;
      }
  }
}

}  // namespace
