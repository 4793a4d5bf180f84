// The image map node: coordinate modes, scale and offset, automatic fit,
// tiling and mirroring, background, filter choice, texture strength, and a
// render that samples a real mip-mapped texture through the texture cache.

#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfStandardAttributes.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EFIMipMap.h"
#include "EFITextureCache.h"
#include "FrameCapture.h"
#include "NodeTestSupport.h"
#include "TR_Ri.h"
#include "TR_Shading.h"
#include "TempFolder.h"

using namespace nodetest;
using testsupport::TempFolder;

namespace {

// A w × h picture of the given texels, written as an EXR picture and
// converted to a mip-mapped texture of the given name.
template <typename Texel>
std::string MakeMipTexture(TempFolder const& folder, std::string const& name, int w, int h, Texel texel) {
  std::vector<Imf::Rgba> pixels(size_t(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels[size_t(y * w + x)] = texel(x, y);
  const std::string source = folder.File(name + ".exr");
  Imf::Header header(w, h);
  header.insert("dravoGamma", Imf::FloatAttribute(1.0f));
  {
    Imf::RgbaOutputFile file(source.c_str(), header, Imf::WRITE_RGBA);
    file.setFrameBuffer(pixels.data(), 1, size_t(w));
    file.writePixels(h);
  }
  const std::string out = folder.File(name + ".mip");
  std::unique_ptr<EFIMipMap> map(EFIMipMap::ConvertFromImage(source.c_str(), out.c_str(), false, 1.0f));
  EXPECT_TRUE(map && map->HasLevels()) << name;
  return out;
}

// An 8 × 4 texture: red on the left half, blue on the right, the top row
// green.
std::string MakeTexture(TempFolder const& folder) {
  return MakeMipTexture(folder, "picture", 8, 4, [](int x, int y) {
    return y == 0 ? Imf::Rgba(0, 1, 0, 1) : (x < 4 ? Imf::Rgba(1, 0, 0, 1) : Imf::Rgba(0, 0, 1, 1));
  });
}

struct Sample {
  double s, t, ds, dt;
};
Sample gSample;
bool RecordingSampler(void*, double const& s, double const& t, double const& ds, double const& dt, float& r, float& g,
                      float& b) {
  gSample = Sample{s, t, ds, dt};
  r = 0.25f, g = 0.5f, b = 0.75f;
  return true;
}

class ImageMap : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    ASSERT_TRUE(folder.Ok());
    path = MakeTexture(folder);
    world->textureCache = new EFITextureCache(0);
    world->hider = 0;
    g.du = g.dv = 0.001;
  }
  void TearDown() override {
    if (world) {
      world->textureCount = 0;
      world->textures[0] = nullptr;
      world->textureCallbackFunc = nullptr;
    }
    NodeTest::TearDown();
  }
  NodeTree Image(float su = 1, float sv = 1, float mode = 1, float mapped = 3, float strength = 1,
                 float filtering = 1) {
    NodeTree tree(SMP_shadernode_image, {In{SMP_InputString, {0, 0, 0}}, B(0), F(su), F(sv), F(0), F(0), M(mode),
                                         M(mapped), C(1, 0, 0), B(0), B(0), B(0), F(strength), M(filtering)});
    tree.In(0).theString = const_cast<char*>(path.c_str());
    return tree;
  }
  TR_rgbColor Direct(EFITextureCache::FilterType filter, float s, float t, float ds = 0.001f, float dt = 0.001f) {
    TR_rgbColor c{0, 0, 0};
    world->textureCache->Lookup(path.c_str(), c.r, c.g, c.b, filter, s, t, ds, dt);
    return c;
  }
  // A host-loaded pixel map of w × h in slot 0 that records its lookups.
  void HostTexture(float w, float h) {
    pm = TR_pixMap{};
    pm.bounds = TR_Rect{0, 0, w, h};
    pm.flags = TR_PIXMAP_HOST_LOADED;
    world->textures[0] = &pm;
    world->textureCount = 1;
    world->textureCallbackFunc = reinterpret_cast<void*>(RecordingSampler);
  }

  TempFolder folder;
  std::string path;
  TR_pixMap pm{};
};

TEST_F(ImageMap, RegisteredForImagesAndMovies) {
  ExpectRegistered(world, {{"image_map", SMP_shadernode_image}, {"movie", SMP_shadernode_image}});
}

TEST_F(ImageMap, SurfaceCoordinatesSampleTheTexture) {
  NodeTree tree = Image();
  g.s = 0.25f, g.t = 0.75f;
  const TR_rgbColor c = Eval(tree), d = Direct(EFITextureCache::eFilterBilinear, 0.25f, 0.75f);
  ExpectColor(c, d.r, d.g, d.b);
  // Looked up at (s, 1 - t): next to the green top row.
  EXPECT_GT(c.g, 0.1f);
  g.t = 0.4f;
  EXPECT_GT(Eval(tree).r, 0.99f);  // the red half
  g.s = 0.8f;
  EXPECT_GT(Eval(tree).b, 0.99f);  // the blue half
  // Strength blends from white.
  NodeTree half = Image(1, 1, 1, 3, 0.5f);
  ExpectColor(Eval(half), 0.5f, 0.5f, 1.0f, 1e-4f);
  NodeTree none = Image(1, 1, 1, 3, 0);
  ExpectColor(Eval(none), 1, 1, 1);
}

TEST_F(ImageMap, MissingFileIsWhiteAndZeroScalesAreWhite) {
  NodeTree tree = Image(1, 1, 1, 3, 0.7f);
  std::string missing = folder.File("nothing.mip");
  tree.In(0).theString = const_cast<char*>(missing.c_str());
  g.s = 0.25f, g.t = 0.75f;
  ExpectColor(Eval(tree), 1, 1, 1);
  NodeTree flat = Image(0, 0);
  flat.Link(2, TR_rgbColor{1, 1, 1});  // read, but zero times its own 0
  ExpectColor(Eval(flat), 1, 1, 1);
}

TEST_F(ImageMap, TilingMirrorsAlternateCopies) {
  HostTexture(8, 4);
  NodeTree tree = Image(0.5f, 1, 1, 4);
  tree.Set(10, 1);  // Mirror_U
  g.t = 0.5f;
  const struct {
    float s;
    double expected;
  } cases[] = {{0.1f, 0.2}, {0.6f, 0.8}, {1.1f, 0.2}, {-0.125f, 0.75}, {-1.125f, 0.25}};
  for (auto const& c : cases) {
    g.s = c.s;
    Eval(tree);
    EXPECT_NEAR(gSample.s, c.expected, 1e-5) << c.s;
  }
}

TEST_F(ImageMap, OutsideTheImageShowsTheBackground) {
  NodeTree tree = Image(1, 1, 1, 1, 0.5f);
  g.s = 1.2f, g.t = 0.5f;
  ExpectColor(Eval(tree), 1, 0.5f, 0.5f);
  NodeTree clamped = Image(1, 1, 1, 3, 1);
  const TR_rgbColor edge = Direct(EFITextureCache::eFilterBilinear, 1.0f, 0.5f);
  ExpectColor(Eval(clamped), edge.r, edge.g, edge.b);
}

TEST_F(ImageMap, AutoFitCentresTheImage) {
  // A 2:1 image into a 4:3 render: scales 1.333 and 0.667, offsets
  // -0.1667 and 0.1667.
  HostTexture(200, 100);
  world->frameBuffer.bounds = TR_Rect{0, 0, 400, 300};
  NodeTree tree = Image(7, 7, 1, 1);
  tree.Set(1, 1);
  g.s = 0, g.t = 0.5f;
  EXPECT_EQ(Eval(tree).g, 0.5f);
  EXPECT_NEAR(gSample.s, (0 + 1.0 / 6) / (4.0 / 3), 1e-5);
  EXPECT_NEAR(gSample.t, (0.5 - 1.0 / 6) / (2.0 / 3), 1e-5);
  g.s = -0.2f;  // left of the fitted image
  ExpectColor(Eval(tree), 1, 0, 0);
  world->frameBuffer.bounds = TR_Rect{0, 0, 0, 0};
}

TEST_F(ImageMap, CoordinateModes) {
  HostTexture(8, 4);
  g.s = 0.2f, g.t = 0.3f, g.du = 0.01, g.dv = 0.02;
  g.PRef[0] = 0.25f, g.PRef[1] = -0.5f, g.PRef[2] = 0.1f;
  g.dPdu[0] = 1, g.dPdv[1] = 2, g.dPdu[2] = 3;
  g.gridDu = 0.1, g.gridDv = 0.05;
  const struct {
    float mode;
    Sample expected;
  } cases[] = {{1, {0.2, 0.3, 0.01, 0.02}},  {2, {0.7, 0.8, 0.02, 0.01}}, {3, {0.25, 0.5, 0.1, 0.1}},
               {4, {0.25, 0.1, 0.1, 0.3}},   {5, {0.1, 0.5, 0.3, 0.1}},   {9, {0.2, 0.3, 0.01, 0.02}}};
  for (auto const& c : cases) {
    NodeTree tree = Image(1, 1, c.mode, 3);
    Eval(tree);
    SCOPED_TRACE(c.mode);
    EXPECT_NEAR(gSample.s, c.expected.s, 1e-6);
    EXPECT_NEAR(gSample.t, c.expected.t, 1e-6);
    EXPECT_NEAR(gSample.ds, c.expected.ds, 1e-6);
    EXPECT_NEAR(gSample.dt, c.expected.dt, 1e-6);
  }
}

TEST_F(ImageMap, FilterFollowsQualityAndShadingSituation) {
  g.s = 0.45f, g.t = 0.6f, g.du = g.dv = 0.4;
  const TR_rgbColor trilinear = Direct(EFITextureCache::eFilterTriLinear, 0.45f, 0.6f, 0.4f, 0.4f);
  const TR_rgbColor nearest = Direct(EFITextureCache::eFilterUnfilteredMIP, 0.45f, 0.6f, 0.4f, 0.4f);
  NodeTree fast = Image(1, 1, 1, 3, 1, 2);
  const TR_rgbColor c = Eval(fast);
  ExpectColor(c, trilinear.r, trilinear.g, trilinear.b);
  // The indirect-light prepass takes the nearest level whatever the choice.
  world->isPrepass = 1;
  const TR_rgbColor p = Eval(fast);
  ExpectColor(p, nearest.r, nearest.g, nearest.b);
  world->isPrepass = 0;
  world->fullShading = 0;
  const TR_rgbColor q = Eval(fast);
  ExpectColor(q, nearest.r, nearest.g, nearest.b);
}

// ---- A render through the texture cache ----

const int kWidth = 32, kHeight = 16;

class ImageMapRender : public scanlinetest::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    world->hostFuncs.drawBucket = FrameCapture::Collect;
    ASSERT_TRUE(folder.Ok());
  }

  // Opens a frame of the size given, one sample a pixel, a 90-degree
  // perspective, rendered on that many threads, and begins its world.
  void BeginFrame(int width, int height, int threads) {
    FrameCapture::Start(width, height);
    TR_RiFrameBegin(world, 1);
    TR_RiFormat(world, width, height, 1.0f);
    world->bucketSize[0] = world->bucketSize[1] = 8.0f;
    TR_RiPixelSamples(world, 1, 1);
    TR_RiPixelFilter(world, 1, 1, 1);
    float fov = 90.0f;
    TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
    world->numThreads = threads;
    TR_RiWorldBegin(world);
  }

  // Makes the surface an "object" root whose colour is an image map of path
  // at strength k with the given "Filtering" choice: one tree, the root and
  // the image node side by side.
  void SurfaceImage(std::string const& path, float k, float filtering) {
    NodeTree tree(SMP_shadernode_object, {C(1, 1, 1), C(1, 1, 1), F(0), F(0)});
    NodeTree image(SMP_shadernode_image, {In{SMP_InputString, {0, 0, 0}}, B(0), F(1), F(1), F(0), F(0), M(1), M(3),
                                          C(0, 0, 0), B(0), B(0), B(0), F(k), M(filtering)});
    image.In(0).theString = const_cast<char*>(path.c_str());
    std::vector<SMP_node> nodes = {tree.nodes[0], image.nodes[0]};
    for (SMP_node& n : nodes) {
      n.numNodes = 2;
      n.nodes = nodes.data();
    }
    nodes[0].inputs[0].nodeIndex = 1;
    nodes[0].inputs[0].nodeOutputComponentIndex = -1;
    TR_shaderTree_ shader{nodes.data(), 2, 0};
    TR_RiSurfaceShader(world, &shader, 0);
  }

  // A frame-filling quad whose st runs 0..1 across the frame, shaded by an
  // "object" root whose colour is an image map of path at strength k with
  // the given "Filtering" choice.
  void Render(std::string const& path, float k, int threads, float filtering = 3, int width = kWidth,
              int height = kHeight) {
    BeginFrame(width, height, threads);
    SurfaceImage(path, k, filtering);
    // The frame's corners at depth 5: x ±10, y ±5 (90 degrees across 2:1).
    const float P[12] = {-10, -5, 5, 10, -5, 5, 10, 5, 5, -10, 5, 5};
    const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    const float st[8] = {0, 1, 1, 1, 1, 0, 0, 0};
    TR_RiPolygon(world, 4, "P", P, "N", N, "st", st, nullptr);
    EXPECT_EQ(TR_RiFrameEnd(world), 0);
  }
  uint8_t const* Pixel(int x, int y) const { return FrameCapture::Pixel(x, y); }

  TempFolder folder;
};

TEST_F(ImageMapRender, TextureShowsThroughTheCache) {
  const std::string path = MakeTexture(folder);
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    Render(path, 1, threads);
    // Bytes b, g, r, a: red on the left, blue on the right.
    uint8_t const* left = Pixel(4, 10);
    uint8_t const* right = Pixel(27, 10);
    EXPECT_GT(left[2], 200);
    EXPECT_LT(left[0], 60);
    EXPECT_GT(right[0], 200);
    EXPECT_LT(right[2], 60);
  }
  // A missing file renders white (blended from white by the strength).
  Render(folder.File("missing.mip"), 0.6f, 1);
  for (int x : {4, 27}) {
    uint8_t const* p = Pixel(x, 10);
    EXPECT_GE(p[0], 254);
    EXPECT_GE(p[1], 254);
    EXPECT_GE(p[2], 254);
  }
}

// Each render thread looks textures up through a cache of its own, which
// the thread frees as it finishes; the frame's count of lookups still holds
// every thread's, so it is the same with one thread as with several.
TEST_F(ImageMapRender, LookupsOfEveryThreadAreCounted) {
  const std::string path = MakeTexture(folder);
  std::string counts[2];
  const int threads[2] = {1, 3};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(threads[i]);
    scanlinetest::Printed().clear();
    Render(path, 1, threads[i]);
    const std::string& printed = scanlinetest::Printed();
    const size_t at = printed.find("Number of texture lookups:");
    ASSERT_NE(at, std::string::npos);
    counts[i] = printed.substr(at, printed.find('\n', at) - at);
  }
  EXPECT_EQ(counts[0], counts[1]);
  EXPECT_EQ(counts[0].find("lookups:          0"), std::string::npos);
}

// An 8 × 8 texture in four flat quadrants (red, green over blue, yellow),
// converted to a mip-mapped texture.
std::string MakeQuadrantTexture(TempFolder const& folder) {
  return MakeMipTexture(folder, "quadrants", 8, 8, [](int x, int y) {
    const bool top = y < 4, left = x < 4;
    return top ? (left ? Imf::Rgba(1, 0, 0, 1) : Imf::Rgba(0, 1, 0, 1))
               : (left ? Imf::Rgba(0, 0, 1, 1) : Imf::Rgba(1, 1, 0, 1));
  });
}

// The largest step of a run of byte values against its overall direction:
// 0 when the run only rises or only falls from its first value to its last.
int LargestReversal(std::vector<int> const& run) {
  const bool rising = run.back() >= run.front();
  int worst = 0, extreme = run.front();
  for (int v : run) {
    extreme = rising ? std::max(extreme, v) : std::min(extreme, v);
    worst = std::max(worst, rising ? extreme - v : v - extreme);
  }
  return worst;
}

// A small texture magnified across the frame (16 pixels a texel across, 8
// down) blends smoothly from quadrant to quadrant under every filter: along
// any row or column each channel only rises or only falls. A filter whose
// footprint takes whole texels in and out as the lookup point moves would
// show rings and ripples along the seams instead.
TEST_F(ImageMapRender, MagnifiedTextureBlendsWithoutRipples) {
  const std::string path = MakeQuadrantTexture(folder);
  const int width = 128, height = 64;
  const struct {
    float filtering;
    const char* name;
  } filters[] = {{1, "None"}, {2, "Fast"}, {3, "Quality"}, {4, "Crisp"}};
  for (const auto& f : filters) {
    SCOPED_TRACE(f.name);
    Render(path, 1, 1, f.filtering, width, height);
    int worst = 0, worstX = -1, worstY = -1;
    for (int channel = 0; channel < 3; ++channel) {
      for (int y = 0; y < height; ++y) {
        std::vector<int> row;
        for (int x = 0; x < width; ++x) row.push_back(Pixel(x, y)[channel]);
        const int r = LargestReversal(row);
        if (r > worst) worst = r, worstX = -1, worstY = y;
      }
      for (int x = 0; x < width; ++x) {
        std::vector<int> column;
        for (int y = 0; y < height; ++y) column.push_back(Pixel(x, y)[channel]);
        const int r = LargestReversal(column);
        if (r > worst) worst = r, worstX = x, worstY = -1;
      }
    }
    // One step of the output's dither is allowed.
    EXPECT_LE(worst, 1) << (worstY >= 0 ? "row " + std::to_string(worstY) : "column " + std::to_string(worstX));
    // The quadrants keep their colours away from the seams (bytes b, g, r;
    // the quad's t runs down the frame, so the picture stands upside down).
    uint8_t const* red = Pixel(16, 56);
    uint8_t const* green = Pixel(112, 56);
    uint8_t const* blue = Pixel(16, 8);
    uint8_t const* yellow = Pixel(112, 8);
    EXPECT_TRUE(red[2] > 240 && red[1] < 15 && red[0] < 15);
    EXPECT_TRUE(green[1] > 240 && green[2] < 15 && green[0] < 15);
    EXPECT_TRUE(blue[0] > 240 && blue[2] < 15 && blue[1] < 15);
    EXPECT_TRUE(yellow[2] > 240 && yellow[1] > 240 && yellow[0] < 15);
  }
}

// Three objects side by side, each with an image map of its own: an 8 × 4
// picture, a 1 × 1 one and a file that does not exist. Each object shows
// its own texture whatever the thread count, so a texture (or a cached tile
// of one) taken for another's shows as the wrong colour in a region.
TEST_F(ImageMapRender, ObjectsOfTheirOwnTexturesShowTheirOwn) {
  const std::string halves = MakeTexture(folder);
  const std::string single = MakeMipTexture(folder, "single", 1, 1, [](int, int) { return Imf::Rgba(0, 1, 0, 1); });
  const std::string missing = folder.File("nowhere.mip");
  const int width = 48, height = 16;
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    BeginFrame(width, height, threads);
    // At depth 5 the 3:1 frame spans x ±5 (90 degrees across its width) and
    // y ±5/3: one 16-pixel square quad each.
    const std::string* paths[] = {&halves, &single, &missing};
    for (int q = 0; q < 3; ++q) {
      TR_RiAttributeBegin(world);
      SurfaceImage(*paths[q], 1, 3);
      const float x0 = -5.0f + 10.0f / 3.0f * float(q), x1 = x0 + 10.0f / 3.0f, y = 5.0f / 3.0f;
      const float P[12] = {x0, -y, 5, x1, -y, 5, x1, y, 5, x0, y, 5};
      const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
      const float st[8] = {0, 1, 1, 1, 1, 0, 0, 0};
      TR_RiPolygon(world, 4, "P", P, "N", N, "st", st, nullptr);
      TR_RiAttributeEnd(world);
    }
    EXPECT_EQ(TR_RiFrameEnd(world), 0);
    // Mean bytes (b, g, r) over a block of rows 6 to 9, away from the
    // green row of the first picture and from the seams.
    const auto mean = [](int xFrom, int xTo) {
      double sum[3] = {0, 0, 0};
      int count = 0;
      for (int y = 6; y <= 9; ++y)
        for (int x = xFrom; x <= xTo; ++x, ++count)
          for (int c = 0; c < 3; ++c) sum[c] += FrameCapture::Pixel(x, y)[c];
      return std::vector<double>{sum[0] / count, sum[1] / count, sum[2] / count};
    };
    const struct {
      const char* name;
      int xFrom, xTo;
      double b, g, r;
    } regions[] = {
        {"red half of the 8 x 4 picture", 1, 5, 0, 0, 255},
        {"blue half of the 8 x 4 picture", 10, 14, 255, 0, 0},
        {"the 1 x 1 picture", 18, 29, 0, 255, 0},
        {"the missing picture", 34, 45, 255, 255, 255},
    };
    for (const auto& r : regions) {
      const std::vector<double> m = mean(r.xFrom, r.xTo);
      EXPECT_NEAR(m[0], r.b, 12) << r.name;
      EXPECT_NEAR(m[1], r.g, 12) << r.name;
      EXPECT_NEAR(m[2], r.r, 12) << r.name;
    }
  }
}

}  // namespace
