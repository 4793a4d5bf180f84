// Media inside props in the path tracer, rendered by the real programs: a
// box whose material's volume absorbs, in front of a grey wall lit by a sun
// from the camera's side, lets exp(-sigma d) through on the way in and on
// the way out, channel by channel; what it takes away never shows outside
// it. A scattering box lit by two bulbs of colours and strengths of their
// own (one inside it) shows each bulb's share: the picture with both is the
// sum of the pictures with each, in the branched integrator and in the
// regular one, which agree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "RenderedScene.h"
#include "SceneLightText.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using rendered::Channel;
using scenetext::LinearBlock;

const std::string kMeshes = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/volumes/";

// The path tracer's units per scene unit: a medium's density counts per
// path-tracer unit.
constexpr double kTracerUnitsPerSceneUnit = 2.6212802;
// The box is half a scene unit deep.
constexpr double kBoxDepth = 0.5;

constexpr int kWidth = 240, kHeight = 180;

std::string Number(double v) {
  char text[64];
  snprintf(text, sizeof text, "%g 0 0", v);
  return text;
}

std::string Input(const char* name, const std::string& value, const char* link = nullptr) {
  std::string s = std::string("\t\t\t\tnodeInput \"") + name + "\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue " + value + "\n";
  if (link) s += std::string("\t\t\t\t\tnode \"") + link + "\"\n";
  return s + "\t\t\t\t\t}\n";
}

std::string Node(const char* kind, const char* name, const std::vector<std::string>& inputs) {
  std::string s = std::string("\t\t\tnode \"") + kind + "\" \"" + name + "\"\n\t\t\t\t{\n\t\t\t\tname \"" + name + "\"\n";
  for (const std::string& in : inputs) s += in;
  return s + "\t\t\t\t}\n";
}

// What the box's volume node is given, colours as a user writes them.
struct Medium {
  double absorb = 0, scatter = 0;
  const char* absorbColour = "0 0 0";
  const char* scatterColour = "1 1 1";
};

// The box, whose surface lets everything through and whose volume input
// is fed by the volume node.
std::string SmokeBox(const Medium& m) {
  std::string tree = "\t\tKdColor 1 1 1 1\n\t\tshaderTree\n\t\t\t{\n";
  tree += Node("dravo", "Dravo Surface",
               {Input("Highlight_Value", "0 0 0"), Input("Diffuse_Value", "0 0 0"), Input("Transparency_Max", "1 0 0"),
                Input("Transparency_Min", "1 0 0"), Input("Transparency_Falloff", "0 0 0"),
                Input("Volume", "1 1 1", "Fog")});
  tree += Node("volume", "Fog",
               {Input("Absorption Color", m.absorbColour), Input("Absorption Density", Number(m.absorb)),
                Input("Scatter Color", m.scatterColour), Input("Scatter Density", Number(m.scatter)),
                Input("Emission Color", "1 1 1"), Input("Emission Strength", "0 0 0")});
  tree += "\t\t\ttindrelRoot \"Dravo Surface\"\n\t\t\t}\n";
  return "prop smoke_box\n\t{\n\tobjFileGeom 0 0 box.obj\n\tname smoke_box\n\ton\n\tmaterial Smoke\n\t\t{\n" + tree +
         "\t\t}\n\t}\n";
}

struct Light {
  const char* id;
  int type;  // "lightType"
  double intensity, colour[3], at[3];
};

// The sun shines down -z, from behind the camera onto the wall.
const Light kSun = {"SUN_WHITE", 0, 1, {1, 1, 1}, {0, 0, 0}};
// A warm bulb inside the box and a cool one outside it, before the wall.
const Light kAmber = {"BULB_AMBER", 2, 0.8, {1, 0.6, 0.2}, {-0.6, 0, 0}};
const Light kTeal = {"BULB_TEAL", 2, 0.4, {0.2, 0.8, 0.9}, {1.0, 0.3, 1.0}};

std::string LightText(const Light& l) {
  std::string s = std::string("light ") + l.id + "\n\t{\n\tlightType " + std::to_string(l.type) + "\n\tname " + l.id +
                  "\n\ton\n\tlightOn 1\n\tdoShadow 1\n\tchannels\n\t\t{\n";
  s += Channel("kdIntensity", "intensity", l.intensity) + Channel("kdRed", "red", l.colour[0]) +
       Channel("kdGreen", "green", l.colour[1]) + Channel("kdBlue", "blue", l.colour[2]) +
       Channel("translateX", "xTran", l.at[0]) + Channel("translateY", "yTran", l.at[1]) +
       Channel("translateZ", "zTran", l.at[2]);
  return s + "\t\t}\n\t}\n";
}

// The grey wall at z = -0.5, the box (when given) between z = -0.25 and
// 0.25 over x in [-1.2, 0] and y in [-0.6, 0.6], the lights, and a camera
// whose eye is at (0, 0, 4), in the path tracer.
std::string VolumeScene(const std::string& box, const std::vector<Light>& lights, bool branched, int samples) {
  std::string s = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n";
  s += "prop grey_wall\n\t{\n\tobjFileGeom 0 0 wall.obj\n\tname grey_wall\n\ton\n\tmaterial Plaster\n\t\t{\n"
       "\t\tKdColor 0.5 0.5 0.5 1\n\t\tKsColor 0 0 0 1\n\t\t}\n\t}\n";
  s += box;
  for (const Light& l : lights) s += LightText(l);
  s += "camera MAIN_CAMERA\n\t{\n\tname Main Camera\n\ton\n\tchannels\n\t\t{\n" + Channel("focal", "focal", 25.4) +
       Channel("translateZ", "zTran", 2.9) + "\t\t}\n\t}\n";
  s += "doc\n\t{\n\taddCamera MAIN_CAMERA\n";
  for (const Light& l : lights) s += std::string("\taddLight ") + l.id + "\n";
  s += "\tmainCamera MAIN_CAMERA\n\tuseCamera MAIN_CAMERA\n\t}\n";
  s += "renderDefaults\n\t{\n\tuseRenderer halorift\n\thaloriftOptions\n\t\t{\n\t\taaSamples " +
       std::to_string(samples) + "\n\t\tmaxBounce 4\n\t\tadvancedSamplingControls " + (branched ? "1" : "0") +
       "\n\t\t}\n\tauto 1\n\tpixelSamples 3\n\tbucketSize 32\n\tmaxRayDepth 2\n\tallowRayTracing 1\n\t}\n}\n";
  return s;
}

// A rectangle of the picture as the camera sees the plane at depth z (one
// scene unit at z = 0 spans 60 pixels).
struct Area {
  const char* name;
  double x0, y0, x1, y1, z;
};

double AreaLight(const rendered::Image& p, const Area& a, int channel) {
  const double unit = 60.0 * 4.0 / (4.0 - a.z);
  const int px0 = static_cast<int>(std::lround(kWidth / 2.0 + a.x0 * unit));
  const int px1 = static_cast<int>(std::lround(kWidth / 2.0 + a.x1 * unit));
  const int py0 = static_cast<int>(std::lround(kHeight / 2.0 - a.y1 * unit));
  const int py1 = static_cast<int>(std::lround(kHeight / 2.0 - a.y0 * unit));
  return LinearBlock(p, px0, py0, px1, py1, channel);
}

// Well inside the box's front and back faces as the camera sees them, and
// two stretches of wall well away from the box and its shadow.
const Area kThroughBox = {"through the box", -1.0, -0.4, -0.2, 0.4, 0.25};
const Area kWallBeside[] = {{"wall to the right", 0.5, -0.4, 1.5, 0.4, -0.5},
                            {"wall above", -1.0, 1.0, 0.0, 1.6, -0.5}};

class VolumePictures : public ::testing::Test {
 protected:
  VolumePictures() {
    for (const char* mesh : {"wall.obj", "box.obj"}) folder.WriteFile(mesh, testsupport::ReadBytes(kMeshes + mesh));
  }
  std::string Render(const std::string& text, const std::string& name) {
    folder.WriteFile(name + ".dv3", text);
    return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), kWidth, kHeight);
  }
  testsupport::TempFolder folder{"volume_pictures"};
};

// The colour's linear light, as the scene's colours reach the path tracer.
double Linear(double v) { return v < 0 ? 0 : std::pow(v, 2.2); }

// The sun crosses the box's depth on its way to the wall and the light the
// wall sends back crosses it again: the wall seen through the box keeps
// exp(-2 sigma d) of its light, with sigma = density x (1 - colour) per
// channel, and none where the colour lets all the light through (a
// channel above 1 among them: absorbing never adds light). The wall beside
// the box is lit and seen as without the box.
TEST_F(VolumePictures, AnAbsorbingBoxKeepsExpOfDensityTimesDepthOfWhatLiesBehindIt) {
  struct Case {
    const char* what;
    Medium medium;
    double colour[3];  // the absorption colour as written
    bool branched;
  } cases[] = {
      {"grey, branched", {1.0, 0, "0 0 0"}, {0, 0, 0}, true},
      {"tinted, regular", {1.0, 0, "0.8 0.5 0.2"}, {0.8, 0.5, 0.2}, false},
      {"over-bright colour, dense", {100.0, 0, "1.5 1.5 1.2"}, {1.5, 1.5, 1.2}, true},
  };
  rendered::Image clear(Render(VolumeScene("", {kSun}, true, 4), "clear"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(clear.Ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = std::string("absorbing_") + std::to_string(&c - cases);
    rendered::Image smoky(Render(VolumeScene(SmokeBox(c.medium), {kSun}, c.branched, 4), name));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(smoky.Ok());
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE("channel " + std::to_string(k));
      const double sigma = c.medium.absorb * std::max(1 - Linear(c.colour[k]), 0.0);
      const double kept = std::exp(-2 * sigma * kBoxDepth * kTracerUnitsPerSceneUnit);
      const double behind = AreaLight(clear, kThroughBox, k);
      ASSERT_GT(behind, 0.1);
      EXPECT_NEAR(AreaLight(smoky, kThroughBox, k), behind * kept, 0.03 * behind * kept + 0.002);
      for (const Area& a : kWallBeside) {
        SCOPED_TRACE(a.name);
        EXPECT_NEAR(AreaLight(smoky, a, k), AreaLight(clear, a, k), 0.002);
      }
    }
  }
}

// Block by block and channel by channel: the light of a scattering box
// lit by both bulbs is the sum of its light under each, and the two
// integrators draw the same pictures, within the noise of 144 samples a
// pixel.
TEST_F(VolumePictures, EachBulbLightsAScatteringBoxByItsOwnShareInEitherIntegrator) {
  Medium fog;
  fog.absorb = 0.2;
  fog.scatter = 1.0;
  fog.scatterColour = "1 0.8 0.6";
  const std::string box = SmokeBox(fog);
  std::vector<std::string> pictures;
  for (bool branched : {true, false})
    for (const std::vector<Light>& lights : std::vector<std::vector<Light>>{{kAmber}, {kTeal}, {kAmber, kTeal}}) {
      std::string name = branched ? "branched" : "regular";
      for (const Light& l : lights) name += std::string("_") + l.id;
      pictures.push_back(Render(VolumeScene(box, lights, branched, 12), name));
      if (HasFatalFailure()) return;
    }
  rendered::Image bAmber(pictures[0]), bTeal(pictures[1]), bBoth(pictures[2]);
  rendered::Image rAmber(pictures[3]), rTeal(pictures[4]), rBoth(pictures[5]);
  ASSERT_TRUE(bAmber.Ok() && bTeal.Ok() && bBoth.Ok() && rAmber.Ok() && rTeal.Ok() && rBoth.Ok());
  constexpr int kBlock = 20;
  int lit = 0, unsummed = 0, apart = 0;
  for (int by = 0; by + kBlock <= kHeight; by += kBlock)
    for (int bx = 0; bx + kBlock <= kWidth; bx += kBlock)
      for (int c = 0; c < 3; ++c) {
        auto block = [&](const rendered::Image& p) { return LinearBlock(p, bx, by, bx + kBlock, by + kBlock, c); };
        const double both = block(bBoth), regular = block(rBoth);
        if (std::max(both, regular) < 0.01) continue;
        ++lit;
        for (const auto& [all, amber, teal] : {std::make_tuple(both, block(bAmber), block(bTeal)),
                                               std::make_tuple(regular, block(rAmber), block(rTeal))})
          if (std::fabs(all - (amber + teal)) > 0.03 * all + 0.004) ++unsummed;
        if (std::fabs(both - regular) > 0.03 * std::max(both, regular) + 0.004) ++apart;
      }
  EXPECT_GT(lit, 60);
  EXPECT_EQ(unsummed, 0) << "of " << lit << " lit block channels, the bulbs' shares do not add up";
  EXPECT_EQ(apart, 0) << "of " << lit << " lit block channels, the integrators differ";
}

// The box, see-through as SmokeBox's and moved x along, whose medium
// (its material Smoke, as the mesh names it) takes its volume input from the
// node `medium` of the further nodes given.
std::string BoxOf(const std::string& name, const char* medium, const std::vector<std::string>& nodes, double x = 0) {
  std::string tree = "\t\tKdColor 1 1 1 1\n\t\tshaderTree\n\t\t\t{\n";
  tree += Node("dravo", "Dravo Surface",
               {Input("Highlight_Value", "0 0 0"), Input("Diffuse_Value", "0 0 0"), Input("Transparency_Max", "1 0 0"),
                Input("Transparency_Min", "1 0 0"), Input("Transparency_Falloff", "0 0 0"),
                Input("Volume", "1 1 1", medium)});
  for (const std::string& n : nodes) tree += n;
  tree += "\t\t\ttindrelRoot \"Dravo Surface\"\n\t\t\t}\n";
  std::string moved;
  if (x != 0) moved = "\tchannels\n\t\t{\n" + Channel("translateX", "xTran", x) + "\t\t}\n";
  return "prop " + name + "\n\t{\n\tobjFileGeom 0 0 box.obj\n\tname " + name + "\n\ton\n" + moved +
         "\tmaterial Smoke\n\t\t{\n" + tree + "\t\t}\n\t}\n";
}

// Path-tracer nodes of a density that grows with the distance from the
// box's middle plane along the view: zero there, largest at the front and
// back faces.
std::vector<std::string> DepthDensity(const std::string& tag) {
  const std::string where = tag + "Where", depth = tag + "Depth", density = tag + "Density";
  return {Node("zav_TextureCoordinate", where.c_str(), {}),
          Node("zav_SeparateXYZ", depth.c_str(), {Input("Vector", "0 0 0", (where + ":Generated").c_str())}),
          Node("zav_Math", density.c_str(),
               {Input("Value1", "0 0 0", (depth + ":Z").c_str()), Input("Value2", "0 0 0"),
                Input("Type", "1 0 0")})};
}

// The same medium, a density that varies through the box's depth, made
// once with the volume node and once with path-tracer volume nodes, in
// boxes converted one after the other (the constant medium of a first box
// converted before them): the wall seen through each keeps the same light,
// in either order of the two boxes. A medium taken as the same everywhere
// would be read once where the ray enters it, at its densest.
TEST_F(VolumePictures, AMediumThatVariesThroughTheBoxIsMarchedWhicheverNodesMakeIt) {
  auto volumeNodeBox = [](const std::string& name) {
    std::vector<std::string> nodes = DepthDensity(name);
    nodes.push_back(Node("volume", (name + "Fog").c_str(),
                         {Input("Absorption Color", "0 0 0"), Input("Absorption Density", "4 0 0",
                                                                    (name + "Density:Value").c_str()),
                          Input("Scatter Density", "0 0 0"), Input("Emission Strength", "0 0 0")}));
    return BoxOf(name, (name + "Fog").c_str(), nodes);
  };
  auto pathTracerBox = [](const std::string& name) {
    std::vector<std::string> nodes = DepthDensity(name);
    nodes.push_back(Node("zav_Math", (name + "Times").c_str(),
                         {Input("Value1", "0 0 0", (name + "Density:Value").c_str()), Input("Value2", "4 0 0"),
                          Input("Type", "20 0 0")}));
    nodes.push_back(Node("zav_AbsorptionVolume", (name + "Fog").c_str(),
                         {Input("Color", "0 0 0"), Input("Density", "1 0 0", (name + "Times:Value").c_str())}));
    return BoxOf(name, (name + "Fog:Volume").c_str(), nodes);
  };
  // A box of a constant medium off to the right, beside the one looked through.
  const std::string first =
      BoxOf("steadyBox", "steadyFog",
            {Node("volume", "steadyFog",
                  {Input("Absorption Color", "0 0 0"), Input("Absorption Density", "0.5 0 0"),
                   Input("Scatter Density", "0 0 0"), Input("Emission Strength", "0 0 0")})},
            1.5);
  std::vector<std::string> pictures;
  for (int order = 0; order < 2; ++order)
    for (const bool pathTracerNodes : {false, true}) {
      const std::string name = std::string(pathTracerNodes ? "nodes" : "volume") + std::to_string(order);
      const std::string box = pathTracerNodes ? pathTracerBox(name + "Box") : volumeNodeBox(name + "Box");
      pictures.push_back(Render(VolumeScene(order == 0 ? first + box : box + first, {kSun}, true, 4), name));
      if (HasFatalFailure()) return;
    }
  for (int order = 0; order < 2; ++order) {
    rendered::Image byVolume(pictures[2 * order]), byNodes(pictures[2 * order + 1]);
    ASSERT_TRUE(byVolume.Ok() && byNodes.Ok()) << "order " << order;
    for (int k = 0; k < 3; ++k) {
      const double byVolumeNode = AreaLight(byVolume, kThroughBox, k);
      const double byPathTracerNodes = AreaLight(byNodes, kThroughBox, k);
      // The medium takes most of the wall's light away.
      EXPECT_LT(byVolumeNode, 0.2 * AreaLight(byVolume, kWallBeside[1], k)) << "order " << order << ", channel " << k;
      EXPECT_NEAR(byPathTracerNodes, byVolumeNode, 0.03 * byVolumeNode + 0.002)
          << "order " << order << ", channel " << k;
    }
  }
}

}  // namespace
