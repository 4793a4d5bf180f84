// Materials of two props under names of their own, rendered by the real
// programs in both engines: how much of the backdrop a transparent card lets
// through and how light its shadow is, a highlight and a reflection on the
// prop whose material asks for it and not on the other, pattern and colour
// math nodes on each card as its own tree says, and an ambient glow that
// colours its own card.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "../imagefiles/EFIMipMapTestUtil.h"
#include "CardScene.h"
#include "RenderedScene.h"
#include "SceneLightText.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using cardscene::Backdrop;
using cardscene::Input;
using cardscene::kHeight;
using cardscene::kWidth;
using cardscene::Light3;
using cardscene::Linear;
using cardscene::Node;
using cardscene::Prop;
using cardscene::Region;
using cardscene::Scene;
using cardscene::Tree;
using rendered::Material;

struct Engine {
  bool pathTracer;
  const char* shadow;  // the sun's kind of shadow in the scanline engine
  // Of the scanline engine's light on a diffuse surface: the path tracer's
  // keeps back the 4 % a surface seen straight on reflects.
  double share;
  const char* name;
  bool RayTraced() const { return pathTracer || std::string(shadow) == "rayTraceShadows"; }
};

void PrintTo(const Engine& e, std::ostream* os) { *os << e.name; }

const Engine kEngines[] = {
    {false, "depthMapShadows", 1.0, "ScanlineDepthMap"},
    {false, "rayTraceShadows", 1.0, "ScanlineRayTraced"},
    {true, "rayTraceShadows", 0.96, "PathTracer"},
};

class MaterialPictures : public ::testing::Test {
 protected:
  MaterialPictures() {
    folder.WriteFile("wall.obj", cardscene::kWallObj);
    // A card 0.6 square about its origin, with texture coordinates.
    folder.WriteFile("card.obj", cardscene::kMappedCardObj);
    // The sample's ball: radius 0.25, its faces in the material "Ball".
    folder.WriteFile("ball.obj", testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/../../samples/ball.obj"));
  }
  std::string Render(const std::string& scene, const std::string& name) {
    folder.WriteFile(name + ".dv3", scene);
    return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), kWidth, kHeight);
  }
  // The props under the sun with ray-traced shadows, in the engine asked for.
  std::string RenderInSunlight(const std::string& props, bool pathTracer) {
    return Render(Scene(props, 0, "rayTraceShadows", pathTracer), pathTracer ? "traced" : "scanline");
  }
  testsupport::TempFolder folder{"material_pictures"};
};

class TransparentCards : public MaterialPictures, public ::testing::WithParamInterface<Engine> {};

// A red card of transparency 0.3 and a blue one of 0.8 (tMax and tMin
// alike) before a green backdrop, under a sun 45 degrees off the backdrop's
// normal. Over each card the backdrop's green shows by the card's own
// share; below it, where its shadow falls, the backdrop keeps that share of
// its light in a traced shadow. A depth map stops at the first surface that
// hides more than half of what is behind it: the red card's shadow there is
// whole, the blue card throws none.
TEST_P(TransparentCards, LetTheBackdropThroughByTheirOwnShare) {
  const Engine& engine = GetParam();
  const std::string props =
      Backdrop("0.2 0.8 0.2") +
      Prop("redCard", "card.obj", -0.8, 0.3,
           Material("Preview", "\t\tKdColor 0.9 0.1 0.1 1\n\t\tKsColor 0 0 0 1\n\t\ttMin 0.3\n\t\ttMax 0.3\n")) +
      Prop("blueCard", "card.obj", 0.8, 0.3,
           Material("Preview", "\t\tKdColor 0.1 0.1 0.9 1\n\t\tKsColor 0 0 0 1\n\t\ttMin 0.8\n\t\ttMax 0.8\n"));
  rendered::Image picture(Render(Scene(props, -45, engine.shadow, engine.pathTracer), "cards"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);

  const double sun = std::cos(45 * M_PI / 180) * engine.share;
  const Light3 lit = Region(picture, -0.3, -0.45, 0.3, -0.1, -0.5);
  EXPECT_NEAR(lit.g, Linear(0.8) * sun, 0.04 * Linear(0.8) * sun) << "the backdrop between the shadows " << lit;
  const struct {
    const char* card;
    double x, transparency;
    double colour[3];
    double depthMapShare;
  } cards[] = {{"red card", -0.8, 0.3, {0.9, 0.1, 0.1}, 0.0}, {"blue card", 0.8, 0.8, {0.1, 0.1, 0.9}, 1.0}};
  double shares[2];
  for (int i = 0; i < 2; ++i) {
    const auto& card = cards[i];
    SCOPED_TRACE(card.card);
    // The card's middle and, behind it, lit backdrop.
    const Light3 seen = Region(picture, card.x - 0.2, 0.15, card.x + 0.2, 0.5);
    for (int c = 0; c < 3; ++c) {
      const double want = (1 - card.transparency) * Linear(card.colour[c]) * sun + card.transparency * lit[c];
      EXPECT_NEAR(seen[c], want, 0.05 * want + 0.003) << "channel " << c << " over the card " << seen;
    }
    // Its shadow on the backdrop, below the card as the camera sees it.
    const Light3 shadow = Region(picture, card.x - 0.25, -0.45, card.x + 0.25, -0.1, -0.5);
    shares[i] = shadow.g / lit.g;
    const double want = engine.RayTraced() ? card.transparency : card.depthMapShare;
    EXPECT_NEAR(shares[i], want, 0.05) << "the share of light in its shadow " << shadow;
  }
  EXPECT_GT(shares[1], shares[0]) << "the clearer card's shadow is the lighter";
}

INSTANTIATE_TEST_SUITE_P(Engines, TransparentCards, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.name; });

const char* EngineName(bool pathTracer) { return pathTracer ? "path tracer" : "scanline engine"; }

// Two balls of the sample's "Ball" material name, under a sun behind the
// camera: the red one with a white highlight, the blue one with none. Below
// them two more, each reflecting a picture of its own ("reflectionMap"):
// red at strength 0.8 and blue at 0.3. The highlight shows on the shiny
// ball's middle only; each mirror shows its own picture by its own
// strength, in both engines alike.
TEST_F(MaterialPictures, HighlightsAndReflectionMapsStayWithTheirOwnBalls) {
  ASSERT_TRUE(WritePngPicture(folder.File("red_room.png"), 8, 8, [](int, int) { return RGB8{230, 20, 20}; }));
  ASSERT_TRUE(WritePngPicture(folder.File("blue_room.png"), 8, 8, [](int, int) { return RGB8{20, 20, 230}; }));
  auto ball = [](const char* colour, const char* rest) {
    return Material("Ball", std::string("\t\tKdColor ") + colour + " 1\n" + rest);
  };
  const std::string props =
      Backdrop() + Prop("shinyBall", "ball.obj", -0.6, 0.4, ball("0.8 0.12 0.1", "\t\tKsColor 1 1 1 1\n\t\tNsExponent 40\n")) +
      Prop("matteBall", "ball.obj", 0.6, 0.4, ball("0.1 0.12 0.8", "\t\tKsColor 0 0 0 1\n\t\tNsExponent 40\n")) +
      Prop("redMirror", "ball.obj", -0.6, -0.4,
           ball("0.1 0.1 0.1", "\t\tKsColor 0 0 0 1\n\t\tReflectionColor 1 1 1 1\n\t\treflectionMap \"red_room.png\"\n"
                               "\t\treflectionStrength 0.8\n")) +
      Prop("blueMirror", "ball.obj", 0.6, -0.4,
           ball("0.1 0.1 0.1", "\t\tKsColor 0 0 0 1\n\t\tReflectionColor 1 1 1 1\n\t\treflectionMap \"blue_room.png\"\n"
                               "\t\treflectionStrength 0.3\n"));
  Light3 mirrors[2][2];
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(EngineName(pathTracer));
    rendered::Image picture(RenderInSunlight(props, pathTracer));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    // The middle of a ball faces the camera and the sun.
    auto middle = [&](double x, double y) { return Region(picture, x - 0.04, y - 0.04, x + 0.04, y + 0.04, 0.25); };
    const Light3 shiny = middle(-0.6, 0.4), matte = middle(0.6, 0.4);
    // The red ball's green and blue come from its white highlight alone.
    EXPECT_GT(shiny.g, 0.15) << "the shiny ball's highlight " << shiny;
    EXPECT_GT(shiny.b, 0.15) << "the shiny ball's highlight " << shiny;
    EXPECT_LT(matte.r, 0.02) << "the matte ball shows a highlight " << matte;
    EXPECT_LT(matte.g, 0.03) << "the matte ball shows a highlight " << matte;
    EXPECT_GT(matte.b, 0.4) << "the matte ball's own blue " << matte;
    Light3* m = mirrors[pathTracer ? 1 : 0];
    m[0] = middle(-0.6, -0.4);
    m[1] = middle(0.6, -0.4);
    EXPECT_GT(m[0].r, 0.3) << "the red mirror " << m[0];
    EXPECT_GT(m[0].r, 8 * m[0].b) << "the red mirror " << m[0];
    EXPECT_GT(m[1].b, 0.1) << "the blue mirror " << m[1];
    EXPECT_GT(m[1].b, 4 * m[1].r) << "the blue mirror " << m[1];
    EXPECT_GT(m[0].r, 1.5 * m[1].b) << "the stronger reflection is the brighter";
  }
  for (int i = 0; i < 2; ++i)
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(mirrors[1][i][c], mirrors[0][i][c], 0.12 * std::max(mirrors[0][i][c], 0.05))
          << (i ? "blue" : "red") << " mirror, channel " << c << ": " << mirrors[1][i] << " against " << mirrors[0][i];
}

// Behind the camera a wall that only glows (black, its ambient colour red
// at value 1) and blocks the sun; before the backdrop two dark cards with
// the same reflection value, one fed by a "reflect" node and one not. The
// mirror shows the glowing wall by its reflection value in both engines;
// the other card stays dark.
TEST_F(MaterialPictures, AReflectNodeMirrorsTheSceneOnItsOwnCard) {
  folder.WriteFile("glow.obj", "v -4 -4 0\nv 4 -4 0\nv 4 4 0\nv -4 4 0\nf 4 3 2 1\n");
  const std::string glow =
      Tree({Input("Diffuse_Color", "0 0 0"), Input("Ambient_Color", "0.9 0.2 0.1"), Input("Ambient_Value", "1 0 1000"),
            Input("Reflection_Value", "0 0 0")});
  const std::string mirror = Tree({Input("Diffuse_Color", "0.2 0.2 0.2"), Input("Reflection_Color", "1 1 1", "Reflect:out"),
                                   Input("Reflection_Value", "0.8 0 10")},
                                  {Node("reflect", "Reflect", {Input("Background", "0 0 0")})});
  const std::string dull = Tree({Input("Diffuse_Color", "0.2 0.2 0.2"), Input("Reflection_Color", "1 1 1"),
                                 Input("Reflection_Value", "0.8 0 10")});
  const std::string props = Backdrop() + Prop("glowWall", "glow.obj", 0, 0, Material("Preview", glow), 7) +
                            Prop("mirrorCard", "card.obj", -0.6, 0, Material("Preview", mirror)) +
                            Prop("dullCard", "card.obj", 0.6, 0, Material("Preview", dull));
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(EngineName(pathTracer));
    rendered::Image picture(RenderInSunlight(props, pathTracer));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    const Light3 mirrored = Region(picture, -0.8, -0.2, -0.4, 0.2), dark = Region(picture, 0.4, -0.2, 0.8, 0.2);
    const double want[3] = {0.8 * Linear(0.9), 0.8 * Linear(0.2), 0.8 * Linear(0.1)};
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(mirrored[c], want[c], 0.05 * want[c] + 0.003) << "the mirror, channel " << c << " " << mirrored;
    EXPECT_LT(dark.r, 0.03) << "the card without a reflect node " << dark;
  }
}

// Two cards whose diffuse colours come from "tile" nodes (a checkerboard
// of 0.5 cells: red and yellow, blue and white) and two from "color_math"
// nodes (a product and a sum): each quarter of each tiled card shows its
// own tree's colour, each other card its own result, at the worked values
// in the scanline engine and the same within a few percent in the path
// tracer.
TEST_F(MaterialPictures, PatternAndColourMathNodesColourTheirOwnCards) {
  auto tiled = [](const char* first, const char* second) {
    return Material("Preview", Tree({Input("Diffuse_Color", "1 1 1", "Tile:out"), Input("Reflection_Value", "0 0 0")},
                                    {Node("tile", "Tile",
                                          {Input("Tile_1", first), Input("Tile_2", second), Input("Tile_Width", "0.5 0 1"),
                                           Input("Tile_Height", "0.5 0 1"), Input("Mortar_Thickness", "0.02 0 1"),
                                           Input("Mortar_Color", "0 0 0")})}));
  };
  auto math = [](const char* operation, const char* a, const char* b) {
    return Material("Preview", Tree({Input("Diffuse_Color", "1 1 1", "Math:out"), Input("Reflection_Value", "0 0 0")},
                                    {Node("color_math", "Math",
                                          {Input("Math_Argument", operation), Input("Value_1", a), Input("Value_2", b)})}));
  };
  const std::string props = Backdrop() + Prop("warmTiles", "card.obj", -0.6, 0.35, tiled("0.9 0.1 0.1", "0.9 0.9 0.1")) +
                            Prop("coolTiles", "card.obj", 0.6, 0.35, tiled("0.1 0.1 0.9", "0.9 0.9 0.9")) +
                            Prop("productCard", "card.obj", -0.6, -0.45, math("3 0 0", "0.9 0.9 0.2", "1 0.5 0.2")) +
                            Prop("sumCard", "card.obj", 0.6, -0.45, math("1 0 0", "0.1 0.2 0.3", "0 0.3 0.5"));
  auto lin = [](double a, double b, double c) { return Light3{Linear(a), Linear(b), Linear(c)}; };
  // Texture coordinates (u, v) within a cell: a Tile_2 cell where exactly
  // one of u and v is above 0.5.
  const struct {
    const char* where;
    double x, y;
    Light3 want;
  } regions[] = {
      {"warm, lower left", -0.75, 0.2, lin(0.9, 0.1, 0.1)},
      {"warm, lower right", -0.45, 0.2, lin(0.9, 0.9, 0.1)},
      {"warm, upper left", -0.75, 0.5, lin(0.9, 0.9, 0.1)},
      {"warm, upper right", -0.45, 0.5, lin(0.9, 0.1, 0.1)},
      {"cool, lower left", 0.45, 0.2, lin(0.1, 0.1, 0.9)},
      {"cool, lower right", 0.75, 0.2, lin(0.9, 0.9, 0.9)},
      {"cool, upper left", 0.45, 0.5, lin(0.9, 0.9, 0.9)},
      {"cool, upper right", 0.75, 0.5, lin(0.1, 0.1, 0.9)},
      // Each colour is decoded before the operation.
      {"product", -0.6, -0.45, {Linear(0.9), Linear(0.9) * Linear(0.5), Linear(0.2) * Linear(0.2)}},
      {"sum", 0.6, -0.45, {Linear(0.1), Linear(0.2) + Linear(0.3), Linear(0.3) + Linear(0.5)}},
  };
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(EngineName(pathTracer));
    rendered::Image picture(RenderInSunlight(props, pathTracer));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    const double share = pathTracer ? 0.96 : 1.0;
    for (const auto& r : regions) {
      const Light3 seen = Region(picture, r.x - 0.08, r.y - 0.08, r.x + 0.08, r.y + 0.08);
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(seen[c], share * r.want[c], 0.05 * r.want[c] + 0.004) << r.where << ", channel " << c << " " << seen;
    }
  }
}

// Two cards lit by the sun, each with an ambient glow of its own: one
// black with a red-orange glow at value 1, one blue-grey with a green glow
// at value 0.5. Each card shows its diffuse light plus its own glow (the
// glow at its full colour, lit or not), and the backdrop beside them only
// the sun's light, in both engines.
TEST_F(MaterialPictures, AnAmbientGlowColoursItsOwnCard) {
  const std::string ember = Tree({Input("Diffuse_Color", "0 0 0"), Input("Ambient_Color", "0.9 0.3 0.1"),
                                  Input("Ambient_Value", "1 0 1000"), Input("Reflection_Value", "0 0 0")});
  const std::string leaf = Tree({Input("Diffuse_Color", "0.3 0.3 0.8"), Input("Ambient_Color", "0.1 0.8 0.2"),
                                 Input("Ambient_Value", "0.5 0 1000"), Input("Reflection_Value", "0 0 0")});
  const std::string props = Backdrop() + Prop("emberCard", "card.obj", -0.6, 0, Material("Preview", ember)) +
                            Prop("leafCard", "card.obj", 0.6, 0, Material("Preview", leaf));
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(EngineName(pathTracer));
    rendered::Image picture(RenderInSunlight(props, pathTracer));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    const double share = pathTracer ? 0.96 : 1.0;
    const Light3 emberSeen = Region(picture, -0.8, -0.2, -0.4, 0.2), leafSeen = Region(picture, 0.4, -0.2, 0.8, 0.2);
    const double glow[3] = {0.9, 0.3, 0.1}, diffuse[3] = {0.3, 0.3, 0.8}, green[3] = {0.1, 0.8, 0.2};
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(emberSeen[c], Linear(glow[c]), 0.05 * Linear(glow[c]) + 0.004) << "ember card, channel " << c << " "
                                                                                  << emberSeen;
      const double want = share * Linear(diffuse[c]) + 0.5 * Linear(green[c]);
      EXPECT_NEAR(leafSeen[c], want, 0.05 * want + 0.004) << "leaf card, channel " << c << " " << leafSeen;
    }
    const Light3 between = Region(picture, -0.15, -1.2, 0.15, 1.2, -0.5);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(between[c], share * Linear(0.5), 0.05 * Linear(0.5)) << "the backdrop, channel " << c << " " << between;
  }
}

// The card at x shows colour (display values) between heights y0 and y1,
// lit by the sun straight on.
void ExpectCardColour(const rendered::Image& picture, const std::string& what, double x, double y0, double y1,
                      const double colour[3]) {
  const Light3 seen = Region(picture, x - 0.2, y0, x + 0.2, y1);
  for (int c = 0; c < 3; ++c) {
    const double want = Linear(colour[c]);
    EXPECT_NEAR(seen[c], want, 0.05 * want + 0.004) << what << ", channel " << c << " " << seen;
  }
}

// A card whose diffuse colour is fed through a chain of `length` colour
// multiplications by white, its nodes named "Link0", "Link1", ... in every
// tree alike; the chain leaves the colour as the card's own value gives it.
std::string ChainedCard(const char* name, double x, const char* colour, int length) {
  std::vector<std::string> links;
  for (int i = 0; i < length; ++i) {
    const std::string next = "Link" + std::to_string(i + 1) + ":out";
    links.push_back(Node("color_math", ("Link" + std::to_string(i)).c_str(),
                         {Input("Math_Argument", "3 0 0"), Input("Value_1", "1 1 1", i + 1 < length ? next.c_str() : nullptr),
                          Input("Value_2", "1 1 1")}));
  }
  return Prop(name, "card.obj", x, 0,
              Material("Preview", Tree({Input("Diffuse_Color", colour, "Link0:out"), Input("Reflection_Value", "0 0 0")},
                                       links)));
}

// A red card fed through a chain of 8000 nodes (far deeper than any real
// material, and deep enough to overflow a render thread's stack were every
// link followed) and a blue card through a chain of three, both trees
// naming their nodes alike: the render ends well and each card shows its
// own colour in the sunlight.
TEST_F(MaterialPictures, AVeryDeepChainOfNodesRendersBesideAShortOneOfTheSameNames) {
  const std::string props =
      Backdrop() + ChainedCard("deepCard", -0.6, "0.9 0.1 0.1", 8000) + ChainedCard("shortCard", 0.6, "0.1 0.1 0.9", 3);
  rendered::Image picture(RenderInSunlight(props, false));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
  const struct {
    const char* card;
    double x;
    double colour[3];
  } cards[] = {{"deep card", -0.6, {0.9, 0.1, 0.1}}, {"short card", 0.6, {0.1, 0.1, 0.9}}};
  for (const auto& card : cards) ExpectCardColour(picture, card.card, card.x, -0.2, 0.2, card.colour);
}

// A card whose material blends 600 diffuse closures, each blend nested in
// the next (a program the path tracer's shading stack cannot hold), beside
// a plain card: the path tracer cannot prepare the scene, and the render
// node fails the frame with a rendering error instead of passing off a
// picture without a single tile as rendered.
TEST_F(MaterialPictures, AMaterialTooBigToShadeFailsThePathTracedFrame) {
  std::vector<std::string> nodes;
  const int depth = 600;
  for (int i = 0; i < depth; ++i) {
    const std::string blend = "Blend" + std::to_string(i), leaf = "Leaf" + std::to_string(i) + ":out";
    const std::string next = i + 1 < depth ? "Blend" + std::to_string(i + 1) + ":out" : leaf;
    nodes.push_back(Node("blender", blend.c_str(),
                         {Input("Blending", "0.5 0 0"), Input("Input_1", "1 1 1", leaf.c_str()),
                          Input("Input_2", "1 1 1", next.c_str())}));
    nodes.push_back(Node("diffuse", ("Leaf" + std::to_string(i)).c_str(),
                         {Input("Diffuse_Color", "0.9 0.1 0.1"), Input("Diffuse_Value", "1 0 0")}));
  }
  folder.WriteFile("tower.obj", std::string("usemtl Tower\n") + cardscene::kMappedCardObj);
  const std::string props =
      Backdrop() +
      Prop("towerCard", "tower.obj", -0.6, 0,
           Material("Tower", Tree({Input("Diffuse_Value", "0 0 0"), Input("AlternateDiffuse", "1 1 1", "Blend0:out"),
                                   Input("Reflection_Value", "0 0 0")},
                                  nodes))) +
      Prop("plainCard", "card.obj", 0.6, 0, Material("Preview", Tree({Input("Diffuse_Color", "0.1 0.1 0.9")})));
  folder.WriteFile("tower.dv3", Scene(props, 0, "rayTraceShadows", true));
  const TDRenderDriver::Settings settings =
      rendered::DriverSettings(folder.File("tower.dv3"), folder.File("tower.png"), kWidth, kHeight);
  ASSERT_GT(settings.renderPort, 0);
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  TDRenderDriver driver(settings, file);
  EXPECT_NE(driver.Run(), 0) << "the frame is reported rendered";
  EXPECT_NE(driver.Error().find("failed"), std::string::npos) << driver.Error();
  // The render node's own messages, in the driver's log.
  std::string log;
  rewind(file);
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;) log.append(chunk, n);
  fclose(file);
  EXPECT_NE(log.find("Error Rendering in Halorift."), std::string::npos) << log;
  EXPECT_FALSE(testsupport::PathExists(TDRenderDriver::FrameFileName(settings.outputFile, 1)));
}

// A tiled card pushed a billion units along u and a bricked one a billion
// along v: texture coordinates that far out lie on a whole unit, the joint
// of the first column or row, so each card shows its own mortar colour all
// over (and the render ends).
TEST_F(MaterialPictures, PatternsPushedABillionUnitsAwayShowTheirOwnMortar) {
  const std::string tiled =
      Tree({Input("Diffuse_Color", "1 1 1", "Tile:out"), Input("Reflection_Value", "0 0 0")},
           {Node("tile", "Tile",
                 {Input("Tile_1", "0.9 0.9 0.1"), Input("Tile_2", "0.9 0.9 0.9"), Input("Mortar_Color", "0.9 0.1 0.1"),
                  Input("Tile_Width", "0.25 0 1"), Input("Tile_Height", "0.25 0 1"), Input("U_Offset", "1e9 0 0")})});
  const std::string bricked =
      Tree({Input("Diffuse_Color", "1 1 1", "Brick:out"), Input("Reflection_Value", "0 0 0")},
           {Node("brick", "Brick",
                 {Input("Brick_Color", "0.9 0.9 0.1"), Input("Mortar_Color", "0.1 0.1 0.9"),
                  Input("Brick_Width", "0.25 0 1"), Input("Brick_Height", "0.25 0 1"), Input("V_Offset", "-1e9 0 0")})});
  const std::string props = Backdrop() + Prop("tiledCard", "card.obj", -0.6, 0, Material("Preview", tiled)) +
                            Prop("brickedCard", "card.obj", 0.6, 0, Material("Preview", bricked));
  rendered::Image picture(RenderInSunlight(props, false));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
  const struct {
    const char* card;
    double x;
    double mortar[3];
  } cards[] = {{"tiled card", -0.6, {0.9, 0.1, 0.1}}, {"bricked card", 0.6, {0.1, 0.1, 0.9}}};
  for (const auto& card : cards)
    for (const double y : {-0.15, 0.15})
      ExpectCardColour(picture, std::string(card.card) + " at " + std::to_string(y), card.x, y - 0.1, y + 0.1,
                       card.mortar);
}

// A turbulence card whose octave count (1e39) overflowed to an infinity
// beside a plain green card: the render ends, the turbulence stays in its
// range and shows the pattern of the largest finite count, block by block,
// and the green card its own colour.
TEST_F(MaterialPictures, AnOverflowedOctaveCountRendersAsTheLargestFiniteOne) {
  auto props = [](const char* octaves) {
    const std::string turbulent =
        Tree({Input("Diffuse_Color", "1 1 1", "Turbulence:out"), Input("Reflection_Value", "0 0 0")},
             {Node("turbulence", "Turbulence",
                   {Input("x_Index", "0.05 0 0"), Input("y_Index", "0.05 0 0"), Input("z_Index", "0.05 0 0"),
                    Input("Octaves", octaves)})});
    const std::string green = Tree({Input("Diffuse_Color", "0.1 0.8 0.1"), Input("Reflection_Value", "0 0 0")});
    return Backdrop() + Prop("turbulentCard", "card.obj", -0.6, 0, Material("Preview", turbulent)) +
           Prop("greenCard", "card.obj", 0.6, 0, Material("Preview", green));
  };
  rendered::Picture overflowed(Render(Scene(props("1e39 0 0"), 0, "rayTraceShadows", false), "overflowed"));
  rendered::Picture largest(Render(Scene(props("3.4028234e38 0 0"), 0, "rayTraceShadows", false), "largest"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(overflowed.Ok() && overflowed.Width() == kWidth && largest.Ok() && largest.Width() == kWidth);
  rendered::ExpectSameBlocks(overflowed, largest, 0, kWidth, 1.0, "an infinite octave count");
  for (double x = -0.85; x < -0.35; x += 0.1)
    for (double y = -0.25; y < 0.25; y += 0.1) {
      const Light3 seen = Region(overflowed, x, y, x + 0.1, y + 0.1);
      EXPECT_GE(seen.g, 0.05 - 0.01) << "the turbulence at " << x << ", " << y << " " << seen;
      EXPECT_LE(seen.g, 0.95 + 0.01) << "the turbulence at " << x << ", " << y << " " << seen;
    }
  const Light3 green = Region(overflowed, 0.4, -0.2, 0.8, 0.2);
  const double want[3] = {Linear(0.1), Linear(0.8), Linear(0.1)};
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(green[c], want[c], 0.05 * want[c] + 0.004) << "the green card, channel " << c << " " << green;
}

}  // namespace

namespace {

class OverlappingVeils : public MaterialPictures, public ::testing::WithParamInterface<Engine> {};

// A red card of transparency 0.5 at z = 0.3 half over a blue one of
// transparency 0.4 at z = 0, before the green backdrop, lit straight on
// without shadows. Over each card alone the card shows by its own share and
// the backdrop by the rest; where both lie the near red card shows by half
// and the blue card and the backdrop behind it share the other half as they
// do alone, in every engine.
TEST_P(OverlappingVeils, CompositeNearestFirstByEachCardsOwnShare) {
  const Engine& engine = GetParam();
  const std::string props =
      Backdrop("0.2 0.8 0.2") +
      Prop("nearRed", "card.obj", -0.15, 0.0,
           Material("Preview", "\t\tKdColor 0.9 0.1 0.1 1\n\t\tKsColor 0 0 0 1\n\t\ttMin 0.5\n\t\ttMax 0.5\n"), 0.3) +
      Prop("farBlue", "card.obj", 0.15, 0.0,
           Material("Preview", "\t\tKdColor 0.1 0.1 0.9 1\n\t\tKsColor 0 0 0 1\n\t\ttMin 0.4\n\t\ttMax 0.4\n"));
  std::string scene = Scene(props, 0, engine.shadow, engine.pathTracer);
  const size_t at = scene.find("doShadow 1");
  ASSERT_NE(at, std::string::npos);
  scene.replace(at, 10, "doShadow 0");
  rendered::Image picture(Render(scene, "veils"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
  const double share = engine.share;
  const Light3 backdrop = Region(picture, -1.2, -0.2, -0.9, 0.2, -0.5);
  // The red card spans x from -0.45 to 0.15 at z = 0.3, the blue one from
  // -0.15 to 0.45 at z = 0.
  const Light3 redAlone = Region(picture, -0.4, -0.2, -0.3, 0.2, 0.3);
  const Light3 both = Region(picture, -0.05, -0.2, 0.05, 0.2, 0.0);
  const Light3 blueAlone = Region(picture, 0.25, -0.2, 0.4, 0.2, 0.0);
  const double red[3] = {0.9, 0.1, 0.1}, blue[3] = {0.1, 0.1, 0.9}, green[3] = {0.2, 0.8, 0.2};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(testing::Message() << "channel " << c);
    const double G = Linear(green[c]) * share;
    EXPECT_NEAR(backdrop[c], G, 0.05 * G + 0.003) << "the backdrop " << backdrop;
    const double wantBlue = 0.6 * Linear(blue[c]) * share + 0.4 * G;
    const double wantRed = 0.5 * Linear(red[c]) * share + 0.5 * G;
    const double wantBoth = 0.5 * Linear(red[c]) * share + 0.5 * wantBlue;
    EXPECT_NEAR(blueAlone[c], wantBlue, 0.05 * wantBlue + 0.003) << "the blue card alone " << blueAlone;
    EXPECT_NEAR(redAlone[c], wantRed, 0.05 * wantRed + 0.003) << "the red card alone " << redAlone;
    EXPECT_NEAR(both[c], wantBoth, 0.05 * wantBoth + 0.003) << "both cards " << both;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, OverlappingVeils, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.name; });

}  // namespace
