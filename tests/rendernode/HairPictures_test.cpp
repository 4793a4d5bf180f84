// Hair props rendered by the real programs in both engines: two props of
// strands side by side, each with its own material and growth group, seen
// through a long lens so that single strands span a fraction of a pixel.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "RenderedScene.h"
#include "TempFolder.h"

namespace {

using rendered::Channel;
using rendered::Material;

// count vertical strands of five points each, evenly from x0 to x1, rooted
// at y0 and ending at y1 (z 0), as OBJ lines with the material "Hair".
std::string Strands(double x0, double x1, int count, double y0, double y1) {
  std::string points, lines = "usemtl Hair\n";
  char text[96];
  for (int s = 0; s < count; ++s) {
    lines += "l";
    for (int p = 0; p < 5; ++p) {
      snprintf(text, sizeof text, "v %.6f %.6f 0\n", x0 + (x1 - x0) * s / count, y0 + (y1 - y0) * p / 4);
      points += text;
      lines += " " + std::to_string(s * 5 + p + 1);
    }
    lines += "\n";
  }
  return points + lines;
}

// A hair prop of the strands in geometry file obj, coloured rgb, switched
// on or off, hanging under the parent given.
std::string HairProp(const std::string& name, const std::string& obj, const char* rgb, bool on = true,
                     const std::string& parent = "") {
  return "hairProp " + name + "\n\t{\n\tobjFileGeom 0 0 " + obj + "\n\tname " + name + (on ? "\n\ton\n" : "\n\toff\n") +
         (parent.empty() ? "" : "\tparent " + parent + "\n") + "\tchannels\n\t\t{\n\t\t}\n" +
         Material("Hair", std::string("\t\tKdColor ") + rgb + " 1\n\t\tKsColor 0 0 0 1\n") + "\t}\n";
}

// The growth group of a hair prop, with its strands' width range, growing
// on the base prop given.
std::string Group(const std::string& name, const std::string& prop, const char* widths,
                  const std::string& base = "") {
  return "hairGrowthGroup " + name + "\n\t{\n\thairProp " + prop + "\n" +
         (base.empty() ? "" : "\tbaseActor " + base + "\n") + "\twidthRange " + widths + "\n\t}\n";
}

// A prop of one small triangle far outside the picture (at x = 10), with
// the channels given: a base for hair to hang under and grow on.
std::string BaseProp(const std::string& name, const std::string& channels) {
  return "prop " + name + "\n\t{\n\tgeomCustom\n\t\t{\n\t\tv 10 0 0\n\t\tv 10.1 0 0\n\t\tv 10 0.1 0\n\t\tg scalp\n"
         "\t\tf 1 2 3\n\t\t}\n\tname " + name + "\n\ton\n\tchannels\n\t\t{\n" + channels + "\t\t}\n\t}\n";
}

// The blocks, a sun and a camera with a 1270 mm lens whose eye is at
// (0, 0, 4): at z = 0 one unit spans 2000 pixels of a 160 x 120 picture,
// whose middle is the origin.
std::string Scene(const std::string& blocks) {
  return "{\nversion\n\t{\n\tnumber 4.5\n\t}\nmovieInfo\n\t{\n\tnumFrames 30\n\t}\n" + blocks +
         rendered::SunAndMainCamera(Channel("focal", "focal", 1270) + Channel("translateZ", "zTran", 2.9)) +
         "renderDefaults\n\t{\n\tuseRenderer d5\n\tnewWinWidth 160\n\tnewWinHeight 120\n\tauto 1\n"
         "\tpixelSamples 3\n\t}\n}\n";
}

const int kWidth = 160, kHeight = 120;
int Column(double x) { return static_cast<int>(std::lround(kWidth / 2 + 2000 * x)); }
int Row(double y) { return static_cast<int>(std::lround(kHeight / 2 - 2000 * y)); }

// The mean colour of the scene rectangle [x0, x1] x [y0, y1] at z = 0.
std::vector<double> Mean(const rendered::Picture& picture, double x0, double y0, double x1, double y1) {
  return picture.Colour(Column(x0), Row(y1), Column(x1), Row(y0));
}

std::string Describe(const std::vector<double>& c) {
  char text[64];
  snprintf(text, sizeof text, "(%.1f, %.1f, %.1f)", c[0], c[1], c[2]);
  return text;
}

class HairPictures : public ::testing::TestWithParam<rendered::Engine> {
 protected:
  // Writes the scene (for the engine under test) and renders it with the
  // render node program given; the picture's file name.
  std::string Render(const std::string& scene, const std::string& name,
                     const std::string& renderNode = DRAVO_TDRENDER_EXE, int frame = 1) {
    const std::string text = GetParam().pathTracer ? rendered::AskForPathTracer(scene) : scene;
    EXPECT_FALSE(text.empty());
    folder.WriteFile(name + ".dv3", text);
    return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), kWidth, kHeight, nullptr, frame,
                            renderNode);
  }

  testsupport::TempFolder folder{"hair_pictures"};
};

// Red strands of the default widths on the left, blue strands five times as
// wide on the right, each prop with its own growth group: each side shows
// its own colour only, and the wide strands cover their side (the half at
// their roots, where they are widest) several times as much as the narrow
// ones, in either engine.
TEST_P(HairPictures, EachPropsStrandsAreAsWideAsItsGrowthGroupSays) {
  folder.WriteFile("red.obj", Strands(-0.035, -0.005, 20, -0.02, 0.02));
  folder.WriteFile("blue.obj", Strands(0.005, 0.035, 20, -0.02, 0.02));
  const std::string scene = Scene(HairProp("redHair", "red.obj", "0.9 0.1 0.1") +
                                  HairProp("blueHair", "blue.obj", "0.1 0.1 0.9") +
                                  Group("redGroup", "redHair", "0.4 1") + Group("blueGroup", "blueHair", "2 5"));
  rendered::Picture picture(Render(scene, "widths"));
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), kWidth);
  const std::vector<double> red = Mean(picture, -0.032, -0.018, -0.008, -0.002);
  const std::vector<double> blue = Mean(picture, 0.008, -0.018, 0.032, -0.002);
  // Strands there at all, each in its own colour.
  EXPECT_GT(red[0], 8) << Describe(red);
  EXPECT_GT(red[0], 4 * red[2]) << Describe(red);
  EXPECT_GT(blue[2], 8) << Describe(blue);
  EXPECT_GT(blue[2], 4 * blue[0]) << Describe(blue);
  EXPECT_GT(blue[2], 2 * red[0]) << "blue " << Describe(blue) << " against red " << Describe(red);
  // Nothing between the two props.
  const std::vector<double> gap = Mean(picture, -0.003, -0.018, 0.003, 0.018);
  EXPECT_LT(gap[0] + gap[1] + gap[2], 3) << Describe(gap);
}

// At the eleventh frame the red hair, grown on and hanging under a base
// prop keyed from the right side at the first frame to its own place at
// the eleventh, shows on the left only, and
// the blue one on the right as wide as its own group says; a blue group of
// no width, or the blue prop switched off, shows nothing on the right, and
// the red hair still shows on its side.
TEST_P(HairPictures, EachPropsHairShowsWhereItStandsInTheFrameRendered) {
  folder.WriteFile("red.obj", Strands(-0.035, -0.005, 20, -0.02, 0.02));
  folder.WriteFile("blue.obj", Strands(0.005, 0.035, 20, -0.02, 0.02));
  const struct Case {
    const char* name;
    const char* blueWidths;
    bool blueOn;
    bool blueShows;
  } cases[] = {{"shown", "2 5", true, true}, {"noWidth", "0 0", true, false}, {"off", "2 5", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string scene =
        Scene(BaseProp("redScalp", rendered::Keyed("translateX", "xTran", {{0, 0.04}, {10, 0}})) +
              HairProp("redHair", "red.obj", "0.9 0.1 0.1", true, "redScalp") +
              HairProp("blueHair", "blue.obj", "0.1 0.1 0.9", c.blueOn) +
              Group("redGroup", "redHair", "0.4 1", "redScalp") + Group("blueGroup", "blueHair", c.blueWidths));
    rendered::Picture picture(Render(scene, c.name, DRAVO_TDRENDER_EXE, 11));
    ASSERT_TRUE(picture.Ok());
    ASSERT_EQ(picture.Width(), kWidth);
    const std::vector<double> red = Mean(picture, -0.032, -0.018, -0.008, -0.002);
    const std::vector<double> right = Mean(picture, 0.008, -0.018, 0.032, 0.018);
    EXPECT_GT(red[0], 8) << Describe(red);
    EXPECT_GT(red[0], 4 * red[2]) << Describe(red);
    if (c.blueShows) {
      EXPECT_GT(right[2], 8) << Describe(right);
      EXPECT_GT(right[2], 4 * right[0]) << "no red on the right " << Describe(right);
    } else {
      EXPECT_LT(right[0] + right[1] + right[2], 3) << Describe(right);
    }
  }
}

// Strands wider than the whole picture render in bounded memory beside
// ordinary ones (halving such a strand shortens it but never narrows it):
// the render node, held to a few gigabytes of address space, finishes the
// frame, the wide strands cover their side and the narrow ones still show.
TEST_P(HairPictures, StrandsWiderThanThePictureRenderInBoundedMemory) {
  if (!rendered::AddressSpaceCapUsable()) GTEST_SKIP() << "a sanitizer build cannot run under an address-space cap";
  folder.WriteFile("red.obj", Strands(-0.035, -0.005, 20, -0.02, 0.02));
  folder.WriteFile("blue.obj", Strands(0.005, 0.035, 20, -0.02, 0.02));
  const std::string scene = Scene(HairProp("redHair", "red.obj", "0.9 0.1 0.1") +
                                  HairProp("blueHair", "blue.obj", "0.1 0.1 0.9") +
                                  Group("redGroup", "redHair", "0.4 1") + Group("blueGroup", "blueHair", "1e8 1e8"));
  rendered::Picture picture(Render(scene, "wide", rendered::HeldRenderNode(folder.File("held.sh"), 3000000)));
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), kWidth);
  const std::vector<double> red = Mean(picture, -0.032, -0.018, -0.008, -0.002);
  EXPECT_GT(red[0], 8) << Describe(red);
  if (!GetParam().pathTracer) {
    // The scanline engine draws strands as ribbons facing the camera, so
    // the wide ones lie over the whole right side.
    const std::vector<double> blue = Mean(picture, 0.008, -0.018, 0.032, 0.018);
    EXPECT_GT(blue[2], 30) << Describe(blue);
  }
}

// An arch of four points from (x0, y0) to (x0 + span, y0), its middle two
// points at height y0 + h, as an OBJ line with the material "Hair". The
// middle segment's neighbours mirror each other, so it bends as a parabola
// whose crest lies 0.1775 h beyond its two points.
std::string Arch(double x0, double y0, double span, double h) {
  char text[256];
  snprintf(text, sizeof text, "v %.6f %.6f 0\nv %.6f %.6f 0\nv %.6f %.6f 0\nv %.6f %.6f 0\nusemtl Hair\nl 1 2 3 4\n",
           x0, y0, x0 + span / 3, y0 + h, x0 + span * 2 / 3, y0 + h, x0 + span, y0);
  return text;
}

// A red arch on the left and a blue valley (an arch upside down, drawn from
// right to left) on the right, each prop with its own growth group: each
// engine draws the red crest 0.00177 above the arch's middle points and the
// blue trough as far below the valley's, not only the part of them within a
// strand's width of those points.
TEST_P(HairPictures, ArchedStrandsKeepTheirCrests) {
  folder.WriteFile("arch.obj", Arch(-0.03, -0.01, 0.025, 0.01));
  folder.WriteFile("valley.obj", Arch(0.03, 0.01, -0.025, -0.01));
  const std::string scene = Scene(HairProp("archHair", "arch.obj", "0.9 0.1 0.1") +
                                  HairProp("valleyHair", "valley.obj", "0.1 0.1 0.9") +
                                  Group("archGroup", "archHair", "10 10") + Group("valleyGroup", "valleyHair", "10 10"));
  rendered::Picture picture(Render(scene, "arches"));
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), kWidth);
  // Both engines cover the band from the crest's middle line to 0.0007
  // beyond it (the scanline engine's ribbon lies on the outer side of the
  // line, the path tracer's strand, 0.00194 wide, around it), and that band
  // lies beyond a strand's width of the middle points.
  const std::vector<double> crest = Mean(picture, -0.0195, 0.0015, -0.0155, 0.0025);
  const std::vector<double> trough = Mean(picture, 0.0155, -0.0025, 0.0195, -0.0015);
  EXPECT_GT(crest[0], 8) << Describe(crest);
  EXPECT_GT(crest[0], 4 * crest[2]) << Describe(crest);
  EXPECT_GT(trough[2], 8) << Describe(trough);
  EXPECT_GT(trough[2], 4 * trough[0]) << Describe(trough);
  // Nothing beyond the strands.
  const std::vector<double> above = Mean(picture, -0.0195, 0.0045, -0.0155, 0.006);
  const std::vector<double> below = Mean(picture, 0.0155, -0.006, 0.0195, -0.0045);
  EXPECT_LT(above[0] + above[1] + above[2], 3) << Describe(above);
  EXPECT_LT(below[0] + below[1] + below[2], 3) << Describe(below);
}

// count vertical strands of five points from x0 to x1 between y = -0.02 and
// 0.02, their vertices listed as a line file may list them: interleaved
// (all roots, then all second points, ...) or, with tipFirst, each strand's
// line naming its vertices from the top down, so that its root (its first
// point) is at the top.
std::string StrandsOutOfOrder(double x0, double x1, int count, bool interleaved, bool tipFirst) {
  std::string points, lines = "usemtl Hair\n";
  char text[96];
  auto vertex = [&](int s, int p) { return interleaved ? p * count + s + 1 : s * 5 + p + 1; };
  for (int a = 0; a < count * 5; ++a) {
    const int s = interleaved ? a % count : a / 5, p = interleaved ? a / count : a % 5;
    snprintf(text, sizeof text, "v %.6f %.6f 0\n", x0 + (x1 - x0) * s / count, -0.02 + 0.04 * p / 4);
    points += text;
  }
  for (int s = 0; s < count; ++s) {
    lines += "l";
    for (int p = 0; p < 5; ++p) lines += " " + std::to_string(vertex(s, tipFirst ? 4 - p : p));
    lines += "\n";
  }
  return points + lines;
}

// Strands whose lines do not name their vertices in the order the vertices
// are listed run through their own points, root first, in either engine:
// the blue strands, listed interleaved, stand upright over their side (not
// lying across it between the rows of their points), and the red ones,
// named from the top down, are widest at the top, where their roots are.
TEST_P(HairPictures, StrandsRunThroughTheirOwnCornersInTheirLinesOrder) {
  folder.WriteFile("red.obj", StrandsOutOfOrder(-0.035, -0.005, 10, false, true));
  folder.WriteFile("blue.obj", StrandsOutOfOrder(0.005, 0.035, 10, true, false));
  const std::string scene = Scene(HairProp("redHair", "red.obj", "0.9 0.1 0.1") +
                                  HairProp("blueHair", "blue.obj", "0.1 0.1 0.9") +
                                  Group("redGroup", "redHair", "1 10") + Group("blueGroup", "blueHair", "2 5"));
  rendered::Picture picture(Render(scene, "order"));
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), kWidth);
  const std::vector<double> blue = Mean(picture, 0.008, -0.018, 0.032, 0.018);
  EXPECT_GT(blue[2], 15) << Describe(blue);
  EXPECT_GT(blue[2], 4 * blue[0]) << Describe(blue);
  const std::vector<double> top = Mean(picture, -0.035, 0.008, -0.005, 0.018);
  const std::vector<double> bottom = Mean(picture, -0.035, -0.018, -0.005, -0.008);
  EXPECT_GT(top[0], 8) << Describe(top);
  EXPECT_GT(top[0], 1.25 * bottom[0]) << "top " << Describe(top) << " against bottom " << Describe(bottom);
  EXPECT_GT(top[0], 4 * top[2]) << Describe(top);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, HairPictures, ::testing::ValuesIn(rendered::kEngines),
                         [](const ::testing::TestParamInfo<rendered::Engine>& info) { return info.param.name; });

}  // namespace
