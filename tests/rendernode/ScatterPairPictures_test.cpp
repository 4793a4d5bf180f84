// Two props far apart, each under a scattering material of its own and lit
// by two lights of their own, rendered by the real programs in either
// engine: each prop looks in the picture of both as it does alone, whichever
// material it wears, and a second frame looks as a fresh render of it does.
// Neither prop lights the other, so any difference is one material's light
// or settings showing on the other prop.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "CardScene.h"
#include "RenderedScene.h"
#include "TempFolder.h"

namespace {

using cardscene::Backdrop;
using cardscene::Input;
using cardscene::kHeight;
using cardscene::kWidth;
using cardscene::Light3;
using cardscene::Node;
using cardscene::Prop;
using cardscene::Region;
using cardscene::Tree;
using rendered::Channel;
using rendered::Material;

// The settings of one scattering material: its colour, how far its light
// travels under the surface (per channel) and the colour it scatters.
struct Scatter {
  const char* colour;
  const char* distance;  // the path tracer's scatter distances, red, green and blue
  const char* meanFree;  // the scanline engine's mean-free-path scale
  const char* scatterColour;
  const char* maxError;  // the scanline engine's lookup accuracy
};

// Both look up the cloud finer than the default accuracy: the clusters of
// far points are the cells of the cloud's octree, which another prop in the
// cloud cuts differently, and at the default a card lit alike comes out a
// few per cent apart in places; a tenth of it leaves a few tenths of one.
const Scatter kAmber = {"0.9 0.45 0.1", "60 20 5", "250 0 1000", "1 0.6 0.3", "0.02 0 1"};
const Scatter kJade = {"0.15 0.8 0.5", "5 30 90", "600 0 1000", "0.4 1 0.7", "0.015 0 1"};

// The material of one engine: in the scanline engine a "custom_scatter"
// node whose light taken in is masked by a checkerboard of 2 x 2 cells, so
// that how far it spreads shows in the dark cells; in the path tracer a
// physically based surface scattering under it. Both in the default group.
std::string Scattering(const Scatter& s, bool pathTracer, const std::string& name = "Preview") {
  if (pathTracer) {
    std::string d[3];
    std::string rest = s.distance;
    for (std::string& one : d) {
      const size_t space = rest.find(' ');
      one = rest.substr(0, space) + " 0 0";
      rest = space == std::string::npos ? "" : rest.substr(space + 1);
    }
    return Material(name, "\t\tKdColor 1 1 1 1\n\t\tshaderTree\n\t\t\t{\n" +
                                   Node("PhysicalSurface", "Skin",
                                        {Input("Color", s.colour), Input("Specular", "0 0 0"),
                                         Input("ScatterDistR", d[0].c_str()), Input("ScatterDistG", d[1].c_str()),
                                         Input("ScatterDistB", d[2].c_str())}) +
                                   "\t\t\ttindrelRoot \"Skin\"\n\t\t\t}\n");
  }
  return Material(name, Tree({Input("Diffuse_Color", "0 0 0"), Input("AlternateDiffuse", "1 1 1", "Scatter:out")},
                                  {Node("custom_scatter", "Scatter",
                                        {Input("Surface_Color", s.colour), Input("Scatter_Color", s.scatterColour),
                                         Input("meanFree", s.meanFree), Input("maxError", s.maxError), Input("Pre_Scatter_Color", "1 1 1", "Tile:out")}),
                                   Node("tile", "Tile",
                                        {Input("Tile_1", "1 1 1"), Input("Tile_2", "0 0 0"), Input("Tile_Width", "0.5 0 1"),
                                         Input("Tile_Height", "0.5 0 1"), Input("Mortar_Thickness", "0 0 1"),
                                         Input("Mortar_Color", "0 0 0")})}));
}

// The prop's material: scattering as `s` says, or plain when s is null, a
// diffuse grey-green of neither scattering material's colour.
std::string Paint(const Scatter* s, bool pathTracer, const std::string& name = "Preview") {
  if (s) return Scattering(*s, pathTracer, name);
  return Material(name, Tree({Input("Diffuse_Color", "0.5 0.6 0.4")}));
}

// Two frames; two suns of their own, from the upper left and from the
// right, without shadows, and the camera of the card scenes; in the engine
// asked for.
std::string Scene(const std::string& props, bool pathTracer) {
  auto sun = [](const char* id, const char* name, double intensity, double rotateX, double rotateY) {
    return std::string("light ") + id + "\n\t{\n\tlightType 0\n\tname " + name + "\n\ton\n\tlightOn 1\n\tchannels\n\t\t{\n" +
           Channel("kdIntensity", "intensity", intensity) + Channel("rotateX", "xRotate", rotateX) +
           Channel("rotateY", "yRotate", rotateY) + "\t\t}\n\tdoShadow 0\n\t}\n";
  };
  std::string s = "{\nversion\n\t{\n\tnumber 4.5\n\t}\nmovieInfo\n\t{\n\tnumFrames 2\n\t}\n" + props + sun("KEY_SUN", "Key Sun", 0.6, -20, -15) +
                  sun("RIM_SUN", "Rim Sun", 0.45, 10, 30);
  s += "camera MAIN_CAMERA\n\t{\n\tname Main Camera\n\ton\n\tchannels\n\t\t{\n" + Channel("focal", "focal", 25.4) +
       Channel("translateZ", "zTran", 2.9) + "\t\t}\n\t}\n";
  s += "doc\n\t{\n\taddCamera MAIN_CAMERA\n\taddLight KEY_SUN\n\taddLight RIM_SUN\n\tmainCamera MAIN_CAMERA\n"
       "\tuseCamera MAIN_CAMERA\n\t}\n";
  s += "renderDefaults\n\t{\n";
  s += pathTracer ? "\tuseRenderer halorift\n\thaloriftOptions\n\t\t{\n\t\taaSamples 8\n\t\tmaxBounce 4\n\t\t}\n"
                  : "\tuseRenderer d5\n";
  return s + "\tauto 1\n\tpixelSamples 3\n\tbucketSize 32\n\tmaxRayDepth 2\n\tallowRayTracing 1\n\t}\n}\n";
}

// The left and right props' places, 1.0 units of backdrop between them.
const double kLeftX = -0.8, kRightX = 0.8;

// The props' regions: a card 0.6 units square about (x, y), in 4 x 4
// blocks, agree in the two pictures within the noise of the engine.
void ExpectSameCard(const rendered::Image& together, const rendered::Image& alone, double x, double y,
                    double tolerance, const std::string& what) {
  const double step = 0.6 / 4;
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) {
      const double x0 = x - 0.3 + column * step, y0 = y - 0.3 + row * step;
      const Light3 a = Region(together, x0, y0, x0 + step, y0 + step);
      const Light3 b = Region(alone, x0, y0, x0 + step, y0 + step);
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(a[c], b[c], tolerance + 0.05 * b[c])
            << what << ", block " << column << "," << row << " channel " << c << ": " << a << " against " << b;
    }
}

// The materials of the left and the right prop; a plain material (no
// scattering, nullptr here) neither writes points into the cloud nor reads
// any from it.
struct PairCase {
  const char* name;
  const Scatter* left;
  const Scatter* right;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

using PairParam = std::tuple<PairCase, rendered::Engine>;

struct PairName {
  std::string operator()(const ::testing::TestParamInfo<PairParam>& info) const {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
  }
};

class ScatterPairs : public ::testing::TestWithParam<PairParam> {
 protected:
  ScatterPairs() {
    folder.WriteFile("wall.obj", cardscene::kWallObj);
    folder.WriteFile("card.obj", cardscene::kMappedCardObj);
  }

  rendered::Image RenderScene(const std::string& name, const std::string& props, int frame = 1) {
    folder.WriteFile(name + ".dv3", Scene(Backdrop() + props, pathTracer()));
    return rendered::Image(
        rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), kWidth, kHeight, nullptr, frame));
  }

  bool pathTracer() const { return std::get<1>(GetParam()).pathTracer; }
  // The path tracer's noise over a block of 15 x 15 pixels at 8 samples.
  double tolerance() const { return pathTracer() ? 0.02 : 0.005; }

  testsupport::TempFolder folder{"scatter_pairs"};
};

// Each prop's blocks in the picture of both match its blocks in a picture of
// it alone, and the two props differ from each other where their materials
// do, so that a prop showing the other's material would fail either way.
TEST_P(ScatterPairs, EachPropLooksAsItDoesAlone) {
  const PairCase& c = std::get<0>(GetParam());
  const std::string leftProp = Prop("lanternCard", "card.obj", kLeftX, 0, Paint(c.left, pathTracer()));
  const std::string rightProp = Prop("pebbleCard", "card.obj", kRightX, 0, Paint(c.right, pathTracer()));
  const rendered::Image both = RenderScene("both", leftProp + rightProp);
  const rendered::Image leftAlone = RenderScene("left", leftProp);
  const rendered::Image rightAlone = RenderScene("right", rightProp);
  if (HasFatalFailure()) return;
  for (const rendered::Image* p : {&both, &leftAlone, &rightAlone}) ASSERT_TRUE(p->Ok() && p->Width() == kWidth);

  ExpectSameCard(both, leftAlone, kLeftX, 0, tolerance(), "the left card");
  ExpectSameCard(both, rightAlone, kRightX, 0, tolerance(), "the right card");

  // Amber is red over green, jade green over red, wherever each one is.
  for (const auto& [card, x] : {std::pair{c.left, kLeftX}, std::pair{c.right, kRightX}}) {
    const Light3 l = Region(both, x - 0.3, -0.3, x + 0.3, 0.3);
    if (card == &kAmber) {
      EXPECT_GT(l.r, 1.5 * l.g) << "the amber card at " << x << ": " << l;
    } else if (card == &kJade) {
      EXPECT_GT(l.g, 1.5 * l.r) << "the jade card at " << x << ": " << l;
    }
  }
}

// One mesh of two cards where the two props stood, each card in a material
// of its own: the mesh looks, card by card, as the two props in those
// materials do.
TEST_P(ScatterPairs, TwoMaterialsOfOneMeshLookAsTwoProps) {
  const PairCase& c = std::get<0>(GetParam());
  folder.WriteFile("pair.obj",
                   "v -1.1 -0.3 0\nv -0.5 -0.3 0\nv -0.5 0.3 0\nv -1.1 0.3 0\n"
                   "v 0.5 -0.3 0\nv 1.1 -0.3 0\nv 1.1 0.3 0\nv 0.5 0.3 0\n"
                   "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                   "usemtl LeftPaint\nf 1/1 2/2 3/3 4/4\nusemtl RightPaint\nf 5/1 6/2 7/3 8/4\n");
  const rendered::Image mesh = RenderScene(
      "mesh", Prop("twinCards", "pair.obj", 0, 0,
                   Paint(c.left, pathTracer(), "LeftPaint") + Paint(c.right, pathTracer(), "RightPaint")));
  const rendered::Image props =
      RenderScene("props", Prop("lanternCard", "card.obj", kLeftX, 0, Paint(c.left, pathTracer())) +
                               Prop("pebbleCard", "card.obj", kRightX, 0, Paint(c.right, pathTracer())));
  if (HasFatalFailure()) return;
  for (const rendered::Image* p : {&mesh, &props}) ASSERT_TRUE(p->Ok() && p->Width() == kWidth);
  ExpectSameCard(mesh, props, kLeftX, 0, tolerance(), "the left card");
  ExpectSameCard(mesh, props, kRightX, 0, tolerance(), "the right card");
}

// The right card moves up between the first frame and the second: the
// second frame, rendered after the first in the same folder, looks as a
// fresh render of a scene standing as it does then.
TEST_P(ScatterPairs, SecondFrameLooksAsAFreshRenderOfIt) {
  const PairCase& c = std::get<0>(GetParam());
  const double raised = 0.45;
  const std::string leftProp = Prop("lanternCard", "card.obj", kLeftX, 0, Paint(c.left, pathTracer()));
  const std::string moving =
      "prop pebbleCard\n\t{\n\tobjFileGeom 0 0 card.obj\n\tname pebbleCard\n\ton\n\tchannels\n\t\t{\n" +
      Channel("translateX", "xTran", kRightX) + rendered::Keyed("translateY", "yTran", {{0, 0}, {1, raised}}) +
      "\t\t}\n" + Paint(c.right, pathTracer()) + "\t}\n";
  const rendered::Image first = RenderScene("moving", leftProp + moving, 1);
  const rendered::Image second = RenderScene("moving", leftProp + moving, 2);
  const rendered::Image fresh =
      RenderScene("standing", leftProp + Prop("pebbleCard", "card.obj", kRightX, raised, Paint(c.right, pathTracer())));
  if (HasFatalFailure()) return;
  for (const rendered::Image* p : {&first, &second, &fresh}) ASSERT_TRUE(p->Ok() && p->Width() == kWidth);
  ExpectSameCard(second, fresh, kLeftX, 0, tolerance(), "the left card in the second frame");
  ExpectSameCard(second, fresh, kRightX, raised, tolerance(), "the right card in the second frame");
  // Where the right card stood in the first frame only the backdrop shows.
  const Light3 left_behind = Region(second, kRightX - 0.25, -0.3, kRightX + 0.25, 0.1);
  const Light3 backdrop = Region(fresh, kRightX - 0.25, -0.3, kRightX + 0.25, 0.1);
  for (int ch = 0; ch < 3; ++ch)
    EXPECT_NEAR(left_behind[ch], backdrop[ch], tolerance() + 0.05 * backdrop[ch])
        << "where the right card stood " << left_behind << " against " << backdrop;
}

const PairCase kPairCases[] = {
    {"AmberLeft", &kAmber, &kJade},
    {"AmberRight", &kJade, &kAmber},
    {"PlainBesideAmber", nullptr, &kAmber},
};

INSTANTIATE_TEST_SUITE_P(Materials, ScatterPairs,
                         ::testing::Combine(::testing::ValuesIn(kPairCases), ::testing::ValuesIn(rendered::kEngines)),
                         PairName());

}  // namespace
