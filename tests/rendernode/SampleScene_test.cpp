// The bundled sample scene rendered as the README's command renders it,
// through each engine, by the real programs: what its picture must show.

#include <gtest/gtest.h>

#include <FreeImage.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "RenderNodeTestSupport.h"
#include "RenderedScene.h"
#include "TDRenderDriver.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kSamples = std::string(DRAVO_TEST_DATA_DIR) + "/../../samples";

using Rgb = rendered::Rgba;

// An 8-bit picture read back; At takes scene coordinates on the figure's
// plane (z = 0). The camera stands at (0, 0.6, 2.9) with a 25.4 mm lens, so
// one scene unit there spans a quarter of the picture's width and its
// centre shows (0, 0.6).
class Picture : public rendered::Image {
 public:
  using Image::Image;
  Rgb At(double x, double y) const {
    const double unit = Width() / 4.0;
    return Pixel(int(Width() / 2.0 + unit * x), int(Height() / 2.0 - unit * (y - 0.6)));
  }
};

std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// The sample rendered through the queue's local road at 160 x 120, as is
// or, like `render-sample.sh --path-tracer`, from a copy beside copies of
// its files that asks for the path tracer.
class SampleScene : public ::testing::Test {
 protected:
  // With edit the scene is rendered from a copy that edit changes first.
  void Render(bool pathTracer, const std::string& output,
              const std::function<void(std::string&)>& edit = nullptr) {
    std::string scene = kSamples + "/sample.dv3";
    if (pathTracer || edit) {
      for (const auto& entry : std::filesystem::directory_iterator(kSamples))
        folder.WriteFile(entry.path().filename().string(), testsupport::ReadBytes(entry.path().string()));
      std::string text = testsupport::ReadBytes(scene);
      if (edit) edit(text);
      if (pathTracer) {
        ASSERT_TRUE(AskForPathTracer(text));
      }
      folder.WriteFile("sample.dv3", text);
      scene = folder.File("sample.dv3");
    }
    RenderScene(scene, output);
  }

  // The scene text asks for the path tracer instead of the scanline engine,
  // as `render-sample.sh --path-tracer` does.
  static bool AskForPathTracer(std::string& text) {
    const std::string renderer = "\tuseRenderer d5\n";
    const size_t where = text.find(renderer);
    if (where == std::string::npos) return false;
    text.replace(where, renderer.size(),
                 "\tuseRenderer halorift\n\thaloriftOptions\n\t\t{\n\t\taaSamples 4\n\t\tmaxBounce 4\n"
                 "\t\ttransparentBackground 1\n\t\t}\n");
    return true;
  }

  // Renders scene through the queue's local road at 160 x 120 into
  // output_0001.png in the test's folder.
  void RenderScene(const std::string& scene, const std::string& output) {
    TDRenderDriver::Settings settings;
    settings.renderNode = DRAVO_TDRENDER_EXE;
    settings.appFolder = FolderOf(DRAVO_TDRENDER_EXE);
    settings.sceneFile = scene;
    settings.outputFile = folder.File(output + ".png");
    settings.width = 160;
    settings.height = 120;
    settings.stallSeconds = 120;
    settings.renderPort = rnsupport::FreePort();
    ASSERT_GT(settings.renderPort, 0);
    FILE* log = tmpfile();
    ASSERT_NE(log, nullptr);
    TDRenderDriver driver(settings, log);
    const int result = driver.Run();
    // The driver's own account of the run, for a run that failed.
    std::string told;
    rewind(log);
    for (int c; (c = fgetc(log)) != EOF;) told += static_cast<char>(c);
    fclose(log);
    ASSERT_EQ(result, 0) << driver.Error() << "\n" << told;
  }

  // What the sample shows through either engine.
  static void ExpectTheSample(const Picture& p) {
    ASSERT_TRUE(p.Ok());
    ASSERT_EQ(p.Width(), 160);
    ASSERT_EQ(p.Height(), 120);
    auto text = [](Rgb c) { return std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b); };

    // The panel's image texture, its four quadrants in their colours.
    const Rgb red = p.At(0.85, 0.85), green = p.At(1.35, 0.85), blue = p.At(0.85, 0.35), yellow = p.At(1.35, 0.35);
    EXPECT_TRUE(red.r > 150 && red.g < 90 && red.b < 90) << text(red);
    EXPECT_TRUE(green.g > 150 && green.r < 90 && green.b < 90) << text(green);
    EXPECT_TRUE(blue.b > 150 && blue.r < 90 && blue.g < 120) << text(blue);
    EXPECT_TRUE(yellow.r > 150 && yellow.g > 150 && yellow.b < 90) << text(yellow);

    // The arm, raised 25 degrees at the shoulder (-0.35, 0.92) and bent 75
    // more at the elbow: the forearm stands up from the elbow where the bend
    // puts it, and the wall shows where the unbent forearm would lie.
    const Rgb forearm = p.At(-0.076, 1.31), unbent = p.At(0.194, 1.174);
    EXPECT_TRUE(forearm.r > forearm.g && forearm.g > forearm.b && forearm.r - forearm.b > 60) << text(forearm);
    EXPECT_LT(std::abs(unbent.r - unbent.b), 12) << "wall where the unbent forearm would be: " << text(unbent);
    // The bend is spread over the forearm's first vertices: the outside of
    // the elbow is covered, not cut open between the two parts.
    const Rgb elbow = p.At(0.03, 1.1);
    EXPECT_TRUE(elbow.r > elbow.g && elbow.g > elbow.b && elbow.r - elbow.b > 60) << text(elbow);

    // The spot light's depth-map shadow of the figure on the wall to its
    // left, and the point light's ray-traced shadow of the ball below it,
    // each darker than the wall that both lights reach.
    const Rgb mapped = p.At(-1.15, 0.5), mappedLit = p.At(-1.6, 0.5);
    EXPECT_GT(mappedLit.Sum() - mapped.Sum(), 3 * 20) << text(mapped) << " / " << text(mappedLit);
    const Rgb traced = p.At(0.1, -0.55), tracedLit = p.At(-0.9, -0.6);
    EXPECT_GT(tracedLit.Sum() - traced.Sum(), 3 * 20) << text(traced) << " / " << text(tracedLit);

    // The red ball shows a white highlight: somewhere on it blue and green
    // rise far above its red body's.
    int highlight = 0;
    for (double y = -0.25; y <= 0.2; y += 0.02)
      for (double x = 0.1; x <= 0.55; x += 0.02) highlight = std::max(highlight, std::min(p.At(x, y).g, p.At(x, y).b));
    const Rgb body = p.At(0.25, 0.05);
    EXPECT_TRUE(body.r > 120 && body.g < 60 && body.b < 60) << text(body);
    EXPECT_GT(highlight, 150);
  }

  testsupport::TempFolder folder{"sample_scene"};
};

TEST_F(SampleScene, ScanlinePictureShowsWhatTheSampleIsFor) {
  Render(false, "scanline");
  if (HasFatalFailure()) return;
  Picture picture(folder.File("scanline_0001.png"));
  ExpectTheSample(picture);
}

// The path tracer's picture shows the same, and as bright: both engines
// light the wall alike.
TEST_F(SampleScene, PathTracerPictureShowsTheSameAsBright) {
  Render(true, "traced");
  Render(false, "scanline");
  if (HasFatalFailure()) return;
  Picture traced(folder.File("traced_0001.png")), scanline(folder.File("scanline_0001.png"));
  ExpectTheSample(traced);
  ASSERT_TRUE(scanline.Ok());
  for (const auto& at : {std::pair<double, double>{0.3, 1.6}, {-1.6, 0.5}, {-0.9, -0.6}}) {
    const int a = traced.At(at.first, at.second).Sum(), b = scanline.At(at.first, at.second).Sum();
    EXPECT_NEAR(a, b, 0.12 * b) << "wall at " << at.first << ", " << at.second;
  }
  // The spot light's depth-map shadows as dark as the path tracer's solid
  // ones: the forearm's, the torso's upper part, and below the torso where
  // both lights are blocked (3 x 3 pixels each; the last block lies wholly
  // inside that region, clear of its edges, which the two engines' shadows
  // of a point light put a fraction of a pixel apart).
  auto mean = [](const Picture& p, double x, double y) {
    int sum = 0;
    for (double dy = -1; dy <= 1; ++dy)
      for (double dx = -1; dx <= 1; ++dx) sum += p.At(x + dx / 40, y + dy / 40).Sum();
    return sum / 9.0;
  };
  for (const auto& at : {std::pair<double, double>{-0.55, 1.35}, {-1.3, 0.9}, {-0.64, -0.16}}) {
    const double a = mean(traced, at.first, at.second), b = mean(scanline, at.first, at.second);
    EXPECT_NEAR(a, b, 0.12 * b + 6) << "spot shadow at " << at.first << ", " << at.second;
  }
}

// The sample's figure seen close up at its elbow, the forearm bent as the
// sample bends it and further. Where the bend squeezes the inside of the
// elbow, triangles of the forearm fold over; the path tracer shades them
// like their neighbours, as the scanline engine does, instead of drawing a
// dark seam (or a dark V at the sharper bend) along the joint. Every block
// of 3 x 3 pixels well inside the arm keeps the ratio between the engines
// that the arm has as a whole.
TEST_F(SampleScene, PathTracerShadesABentElbowWithoutASeam) {
  const std::string scene = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/elbow_bend.dv3");
  folder.WriteFile("figure.obj", testsupport::ReadBytes(kSamples + "/figure.obj"));
  for (const char* bend : {"75", "100"}) {
    SCOPED_TRACE(std::string("forearm bent ") + bend + " degrees");
    std::string text = scene;
    const size_t key = text.find("k 0 75\n");
    ASSERT_NE(key, std::string::npos);
    text.replace(key, 6, std::string("k 0 ") + bend);
    folder.WriteFile("elbow.dv3", text);
    RenderScene(folder.File("elbow.dv3"), std::string("scanline") + bend);
    ASSERT_TRUE(AskForPathTracer(text));
    folder.WriteFile("elbow_pt.dv3", text);
    RenderScene(folder.File("elbow_pt.dv3"), std::string("traced") + bend);
    if (HasFatalFailure()) return;
    Picture scanline(folder.File(std::string("scanline") + bend + "_0001.png"));
    Picture traced(folder.File(std::string("traced") + bend + "_0001.png"));
    ASSERT_TRUE(scanline.Ok() && traced.Ok());
    const int w = scanline.Width(), h = scanline.Height();
    auto arm = [](Rgb c) { return c.r > c.b + 60; };
    std::vector<char> inside(static_cast<size_t>(w * h), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        inside[static_cast<size_t>(y * w + x)] = arm(scanline.Pixel(x, y)) && arm(traced.Pixel(x, y));
    // Blocks whose 5 x 5 surroundings are arm in both pictures: the engines'
    // edges differ by a pixel and are left out.
    struct Block {
      double ratio;
      int x, y;
    };
    std::vector<Block> blocks;
    for (int y = 2; y < h - 2; ++y)
      for (int x = 2; x < w - 2; ++x) {
        bool all = true;
        for (int j = -2; j <= 2 && all; ++j)
          for (int i = -2; i <= 2 && all; ++i) all = inside[static_cast<size_t>((y + j) * w + x + i)] != 0;
        if (!all) continue;
        int a = 0, b = 0;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) {
            a += traced.Pixel(x + i, y + j).Sum();
            b += scanline.Pixel(x + i, y + j).Sum();
          }
        blocks.push_back(Block{double(a) / b, x, y});
      }
    ASSERT_GT(blocks.size(), 1000u) << "the arm fills the picture";
    std::vector<Block> sorted = blocks;
    std::sort(sorted.begin(), sorted.end(), [](const Block& p, const Block& q) { return p.ratio < q.ratio; });
    const double median = sorted[sorted.size() / 2].ratio;
    EXPECT_NEAR(median, 1.0, 0.1) << "both engines light the arm alike";
    const Block& darkest = sorted.front();
    EXPECT_GT(darkest.ratio, 0.98 * median)
        << "a dark block at (" << darkest.x << ", " << darkest.y << "): " << darkest.ratio << " against " << median;
  }
}

// The sample's cube subdivided for rendering stands where its channels put
// it, in both engines: at its own place, and moved down by 0.35.
TEST_F(SampleScene, SubdividedCubeRendersWhereItsChannelsPutIt) {
  for (bool pathTracer : {false, true})
    for (const char* y : {"-0.25", "-0.6"}) {
      const std::string engine = pathTracer ? "path tracer" : "scanline";
      SCOPED_TRACE(engine + ", cube at y " + y);
      const std::string output = std::string(pathTracer ? "traced" : "scanline") + "_cube" + (std::string(y) == "-0.25" ? "" : "_low");
      Render(pathTracer, output, [y](std::string& text) {
        const size_t cube = text.find("prop cube");
        ASSERT_NE(cube, std::string::npos);
        const size_t key = text.find("k 0 -0.25", cube);
        ASSERT_NE(key, std::string::npos);
        text.replace(key, 9, std::string("k 0 ") + y);
        const size_t material = text.find("\tmaterial Cube", cube);
        ASSERT_NE(material, std::string::npos);
        text.insert(material, "\tsubdivRenderLevels 2\n");
      });
      if (HasFatalFailure()) return;
      Picture p(folder.File(output + "_0001.png"));
      ASSERT_TRUE(p.Ok());
      // The mean of a 5 x 5 block about a scene point.
      auto block = [&p](double x, double y) {
        Rgb sum{0, 0, 0, 0};
        for (int j = -2; j <= 2; ++j)
          for (int i = -2; i <= 2; ++i) {
            const Rgb c = p.At(x + i / 40.0, y + j / 40.0);
            sum.r += c.r, sum.g += c.g, sum.b += c.b;
          }
        return Rgb{sum.r / 25, sum.g / 25, sum.b / 25, sum.a / 25};
      };
      auto blue = [](Rgb c) { return c.b > c.r + 40; };
      auto text = [](Rgb c) { return std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b); };
      const double there = std::atof(y), away = there == -0.25 ? -0.6 : -0.25;
      const Rgb at = block(1.25, there), elsewhere = block(1.25, away);
      EXPECT_TRUE(blue(at)) << "the cube where it stands: " << text(at);
      EXPECT_FALSE(blue(elsewhere)) << "no cube where it does not: " << text(elsewhere);
      // Not at its unmoved place either: there the figure's hip shows.
      EXPECT_FALSE(blue(block(0.0, 0.0))) << text(block(0.0, 0.0));
    }
}

}  // namespace
