// A mesh whose "usemtl" names a material that the scene does not give: the
// part renders with the default material in both engines, as it does when
// the scene gives that material the default values, and the user is told
// once with the mesh's file and the material's name.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "DETwoEngineScene.h"
#include "DEngineTestSupport.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";
const int kSize = 64;
const char kTold[] =
    "Warning: Geometry file missing_material.obj names the material NotInTheScene, which the scene does not give; it "
    "renders with the default material.";

struct Rgb {
  double r = 0, g = 0, b = 0;
};

// The mean colour of a block, in linear light (the scanline engine writes
// display values with its gamma of 2.2, the path tracer linear light).
Rgb Mean(const detest::ExrPicture& p, int x0, int y0, int x1, int y1, double gamma) {
  Rgb sum;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x, ++n) {
      const Imf::Rgba& c = p.pixels[y][x];
      sum.r += std::pow(std::max(0.0, double(c.r)), gamma);
      sum.g += std::pow(std::max(0.0, double(c.g)), gamma);
      sum.b += std::pow(std::max(0.0, double(c.b)), gamma);
    }
  sum.r /= n, sum.g /= n, sum.b /= n;
  return sum;
}

// The two cards of the fixture: the left one painted red, the right one in
// the material the scene may not give.
struct Cards {
  Rgb painted, named;
};

Cards Render(bool pathTracer, bool giveTheMaterial, std::string* told) {
  std::string scene = testsupport::ReadBytes(kData + "missing_material.dv3");
  if (giveTheMaterial) {
    // The default material's values.
    const std::string block =
        "\tmaterial NotInTheScene\n\t\t{\n\t\tKdColor 0.5 0.5 0.5 1\n\t\tKsColor 0.15 0.15 0.15 0\n\t\t}\n";
    scene.insert(scene.find("\tmaterial Painted"), block);
  }
  testing::internal::CaptureStdout();
  detest::TwoEngineScene s("missing_material",
                           {{"missing_material.obj", testsupport::ReadBytes(kData + "missing_material.obj")},
                            {"missing_material.dv3", scene}},
                           "missing_material.dv3");
  const std::string path = !s.ok ? "" : pathTracer ? s.RenderPathTracer(kSize, kSize, 4) : s.RenderScanline(kSize, kSize);
  *told += testing::internal::GetCapturedStdout();
  EXPECT_TRUE(s.ok);
  const detest::ExrPicture picture(path);
  EXPECT_TRUE(picture.good) << picture.error;
  if (!picture.good || picture.width != kSize || picture.height != kSize) return Cards();
  const double gamma = pathTracer ? 1.0 : 2.2;
  return Cards{Mean(picture, 17, 26, 27, 38, gamma), Mean(picture, 37, 26, 47, 38, gamma)};
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool Near(const Rgb& a, const Rgb& b, double tolerance) {
  return std::fabs(a.r - b.r) <= tolerance && std::fabs(a.g - b.g) <= tolerance && std::fabs(a.b - b.b) <= tolerance;
}

}  // namespace

TEST(MissingMaterial, RendersAsTheDefaultMaterialInBothEnginesAndIsToldOnce) {
  std::string told, toldWhenGiven;
  Cards missing[2], given[2];
  for (int engine = 0; engine < 2; ++engine) {
    const bool pathTracer = engine == 1;
    SCOPED_TRACE(pathTracer ? "path tracer" : "scanline");
    missing[engine] = Render(pathTracer, false, &told);
    given[engine] = Render(pathTracer, true, &toldWhenGiven);
    // The painted card is red either way; the other one grey and lit, and as
    // the default material's values given by the scene render it.
    EXPECT_GT(missing[engine].painted.r, 4 * missing[engine].painted.g);
    EXPECT_GT(missing[engine].named.r, 0.05);
    EXPECT_NEAR(missing[engine].named.r, missing[engine].named.g, 0.005);
    EXPECT_NEAR(missing[engine].named.g, missing[engine].named.b, 0.005);
    EXPECT_TRUE(Near(missing[engine].named, given[engine].named, 0.005))
        << missing[engine].named.r << " against " << given[engine].named.r;
  }
  // The engines agree on it as on the painted card.
  EXPECT_NEAR(missing[1].named.r, missing[0].named.r, 0.1 * missing[0].named.r);
  EXPECT_NEAR(missing[1].painted.r, missing[0].painted.r, 0.1 * missing[0].painted.r);
  // Told once in the run, however often the scene is read and rendered;
  // nothing is told when the scene gives the material.
  EXPECT_EQ(Count(told, kTold), 1u) << told;
  EXPECT_EQ(toldWhenGiven.find("NotInTheScene"), std::string::npos) << toldWhenGiven;
}
