// Two image-based lights of their own names and colours on the two halves
// of a wall, each of a material of its own, rendered by the real programs in both
// engines: each engine lights the props by the image each light's shader
// makes, so the two engines' pictures differ only by one share, the same in
// every channel, for either light; and the frame with both lights is the
// sum of the frames with each alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "RenderedScene.h"
#include "SceneLightText.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using rendered::Channel;
using scenetext::LinearBlock;

const std::string kMeshes = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/image_lights/";

struct ImageLight {
  const char* id;
  double colour[3];
  double intensity = 0.5;
};

const ImageLight kWarm = {"IBL_EMBER", {1, 0.8, 0.6}};
const ImageLight kCool = {"IBL_GLACIER", {0.6, 0.8, 1}};
// Two lights of strengths of their own.
const ImageLight kDim = {"IBL_DUSK", {0.9, 0.7, 0.8}, 0.4};
const ImageLight kBright = {"IBL_NOON", {0.7, 0.9, 0.8}, 0.9};

std::string Prop(const char* id, const char* obj, const char* material, const char* colour) {
  return std::string("prop ") + id + "\n\t{\n\tobjFileGeom 0 0 " + obj + "\n\tname " + id + "\n\ton\n\tmaterial " +
         material + "\n\t\t{\n\t\tKdColor " + colour + " 1\n\t\tKsColor 0 0 0 1\n\t\tKaColor 0 0 0 1\n\t\t}\n\t}\n";
}

// The two panels under the lights given (nothing stands before them to hide
// part of the lights' sky in one engine and not in the other), at half strength each (their
// images stay below the top of the lights' contrast curve).
std::string ImageLightScene(const std::vector<ImageLight>& lights, bool pathTracer) {
  std::string s = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n";
  s += Prop("panel_left", "left_panel.obj", "Plaster", "0.8 0.8 0.8");
  s += Prop("panel_right", "right_panel.obj", "Slate", "0.45 0.55 0.75");
  for (const ImageLight& l : lights)
    s += std::string("light ") + l.id + "\n\t{\n\tlightType 3\n\tname " + l.id + "\n\ton\n\tlightOn 1\n" +
         "\tchannels\n\t\t{\n" + Channel("kdIntensity", "intensity", l.intensity) + Channel("kdRed", "red", l.colour[0]) +
         Channel("kdGreen", "green", l.colour[1]) + Channel("kdBlue", "blue", l.colour[2]) + "\t\t}\n\t}\n";
  s += "camera MAIN_CAMERA\n\t{\n\tname Main Camera\n\ton\n\tchannels\n\t\t{\n" + Channel("focal", "focal", 25.4) +
       Channel("translateZ", "zTran", 2.9) + "\t\t}\n\t}\n";
  s += "doc\n\t{\n\taddCamera MAIN_CAMERA\n";
  for (const ImageLight& l : lights) s += std::string("\taddLight ") + l.id + "\n";
  s += "\tmainCamera MAIN_CAMERA\n\tuseCamera MAIN_CAMERA\n\t}\n";
  s += "renderDefaults\n\t{\n";
  s += pathTracer ? "\tuseRenderer halorift\n\thaloriftOptions\n\t\t{\n\t\taaSamples 6\n\t\tmaxBounce 4\n\t\t}\n"
                  : "\tuseRenderer d5\n";
  s += "\tauto 1\n\tpixelSamples 3\n\tbucketSize 32\n\tmaxRayDepth 2\n\tallowRayTracing 1\n\t}\n}\n";
  return s;
}

class ImageLightPictures : public ::testing::Test {
 protected:
  ImageLightPictures() {
    for (const char* mesh : {"left_panel.obj", "right_panel.obj"}) folder.WriteFile(mesh, testsupport::ReadBytes(kMeshes + mesh));
  }
  std::string Render(const std::vector<ImageLight>& lights, bool pathTracer, const std::string& name) {
    folder.WriteFile(name + ".dv3", ImageLightScene(lights, pathTracer));
    return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), kWidth, kHeight);
  }
  double Block(const rendered::Image& p, int bx, int by, int c) const {
    return LinearBlock(p, bx, by, bx + kBlock, by + kBlock, c);
  }
  // Renders the lights in both engines and adds, for every block channel
  // bright enough for the scanline engine's 8-bit steps to matter little,
  // the path tracer's block over the scanline engine's.
  void AddShares(const std::vector<ImageLight>& lights, const std::string& name, std::vector<double>* shares) {
    rendered::Image traced(Render(lights, true, "traced_" + name));
    rendered::Image scanned(Render(lights, false, "scanned_" + name));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(traced.Ok() && scanned.Ok());
    for (int by = 0; by + kBlock <= kHeight; by += kBlock)
      for (int bx = 0; bx + kBlock <= kWidth; bx += kBlock)
        for (int c = 0; c < 3; ++c) {
          const double s = Block(scanned, bx, by, c), t = Block(traced, bx, by, c);
          if (s < 0.05 || s > 0.9 || t > 0.9) continue;
          shares->push_back(t / s);
        }
  }
  static constexpr int kWidth = 120, kHeight = 90, kBlock = 15;
  testsupport::TempFolder folder{"image_light_pictures"};
};

// Each light alone in both engines: block by block and channel by channel,
// where the scanline engine's picture is bright enough for its 8-bit steps
// to matter little, the path tracer's block over the scanline engine's is
// one share for both lights and all three channels (each within 4 % of
// their median). An engine that lit the props by the light's colour alone,
// not by its image, would give each channel a share of its own.
TEST_F(ImageLightPictures, BothEnginesLightThePropsByEachLightsImage) {
  std::vector<double> shares;
  for (const ImageLight& light : {kWarm, kCool}) {
    AddShares({light}, light.id, &shares);
    if (HasFatalFailure()) return;
  }
  ASSERT_GT(shares.size(), 150u);
  std::vector<double> sorted = shares;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  EXPECT_GT(median, 0.05);
  const int off = static_cast<int>(
      std::count_if(shares.begin(), shares.end(), [median](double s) { return std::fabs(s - median) > 0.04 * median; }));
  EXPECT_EQ(off, 0) << "of " << shares.size() << " block channels, the path tracer's share of the scanline "
                    << "engine's light strays from " << median << " (from " << sorted.front() << " to "
                    << sorted.back() << ")";
}

// Two lights of different intensities (0.4 and 0.9), each alone and
// both: block by block and channel by channel, the path tracer's block over
// the scanline engine's is one share for either light and for both (each
// within 4 % of their median). An engine that counted a light's intensity
// once more than the other would give the bright light a share more than
// twice the dim one's.
TEST_F(ImageLightPictures, BothEnginesWeighLightsOfDifferentIntensitiesAlike) {
  std::vector<double> shares[3];
  const std::vector<ImageLight> cases[3] = {{kDim}, {kBright}, {kDim, kBright}};
  const char* names[3] = {"dim", "bright", "both"};
  for (int k = 0; k < 3; ++k) {
    AddShares(cases[k], names[k], &shares[k]);
    if (HasFatalFailure()) return;
  }
  std::vector<double> all;
  for (const auto& v : shares) {
    ASSERT_GT(v.size(), 50u);
    all.insert(all.end(), v.begin(), v.end());
  }
  std::vector<double> sorted = all;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  EXPECT_GT(median, 0.05);
  for (int k = 0; k < 3; ++k) {
    std::vector<double> own = shares[k];
    std::sort(own.begin(), own.end());
    const int off = static_cast<int>(
        std::count_if(own.begin(), own.end(), [median](double s) { return std::fabs(s - median) > 0.04 * median; }));
    EXPECT_EQ(off, 0) << names[k] << ": of " << own.size() << " block channels, the path tracer's share of the "
                      << "scanline engine's light strays from " << median << " (from " << own.front() << " to "
                      << own.back() << ")";
  }
}

// Block by block and channel by channel, in linear light, in each engine:
// the frame with both lights is the sum of the frames with each alone.
TEST_F(ImageLightPictures, BothLightsGiveTheSumOfEachAlone) {
  for (bool pathTracer : {true, false}) {
    SCOPED_TRACE(pathTracer ? "path tracer" : "scanline engine");
    const std::string engine = pathTracer ? "traced_" : "scanned_";
    rendered::Image warm(Render({kWarm}, pathTracer, engine + "warm"));
    rendered::Image cool(Render({kCool}, pathTracer, engine + "cool"));
    rendered::Image both(Render({kWarm, kCool}, pathTracer, engine + "both"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(warm.Ok() && cool.Ok() && both.Ok());
    int lit = 0, off = 0;
    for (int by = 0; by + kBlock <= kHeight; by += kBlock)
      for (int bx = 0; bx + kBlock <= kWidth; bx += kBlock)
        for (int c = 0; c < 3; ++c) {
          const double a = Block(warm, bx, by, c), b = Block(cool, bx, by, c), ab = Block(both, bx, by, c);
          if (a + b < 0.01 || a + b > 0.9) continue;
          ++lit;
          if (std::fabs(ab - (a + b)) > 0.03 * (a + b) + 0.004) ++off;
        }
    EXPECT_GT(lit, 60);
    EXPECT_EQ(off, 0) << "of " << lit << " lit block channels, the frame with both lights is not the sum";
  }
}

}  // namespace
