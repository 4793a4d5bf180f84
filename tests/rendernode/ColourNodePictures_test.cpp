// Colour, blend, variable and lighting nodes of the scanline engine's
// trees, each on a card of its own under the sun, and a strip of three materials subdivided
// for rendering beside the same strip unsubdivided: the path tracer shows
// each card and each face as the scanline engine does, region by region.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "CardScene.h"
#include "RenderedScene.h"
#include "TempFolder.h"

namespace {

using cardscene::Backdrop;
using cardscene::Input;
using cardscene::Light3;
using cardscene::Node;
using cardscene::Prop;
using cardscene::Region;
using cardscene::Scene;
using cardscene::Tree;
using rendered::Material;

// A place on the picture: a square 0.2 units wide whose lower left corner
// is (x, y).
struct Place {
  std::string where;
  double x, y;
};

// The scene rendered by each engine; every place seen in the path tracer
// as in the scanline engine, less the 4 % a surface seen straight on
// reflects in the path tracer.
// `files` are further files (name, content) beside the scene.
void ExpectSameInBothEngines(const std::string& props, const std::vector<Place>& places, const char* folderName,
                             const std::vector<std::pair<std::string, std::string>>& files = {}) {
  testsupport::TempFolder folder{folderName};
  folder.WriteFile("wall.obj", cardscene::kWallObj);
  for (const auto& f : files) folder.WriteFile(f.first, f.second);
  std::vector<Light3> seen[2];
  for (const bool pathTracer : {false, true}) {
    const std::string name = pathTracer ? "traced" : "scanline";
    folder.WriteFile(name + ".dv3", Scene(props, 0, "rayTraceShadows", pathTracer));
    rendered::Image picture(rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"),
                                             cardscene::kWidth, cardscene::kHeight));
    ASSERT_TRUE(picture.Ok() && picture.Width() == cardscene::kWidth) << name;
    for (const Place& p : places) seen[pathTracer].push_back(Region(picture, p.x, p.y, p.x + 0.2, p.y + 0.2));
  }
  for (size_t i = 0; i < places.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      const double want = 0.96 * seen[0][i][c];
      EXPECT_NEAR(seen[1][i][c], want, 0.05 * want + 0.004)
          << places[i].where << ", channel " << c << ": scanline " << seen[0][i] << ", path tracer " << seen[1][i];
    }
}

struct Card {
  const char* name;
  double x, y;
  const char* feed;  // the node output that feeds the card's diffuse colour
  std::vector<std::string> nodes;
};

// The cards' props, each with a mesh of its own whose faces are in its own
// material, and four places on each (its quadrants).
std::string CardProps(const std::vector<Card>& cards, std::vector<Place>* places,
                      std::vector<std::pair<std::string, std::string>>* files) {
  std::string props = Backdrop();
  for (const Card& c : cards) {
    std::string mesh = cardscene::kMappedCardObj;
    mesh.insert(mesh.find("f "), "usemtl " + std::string(c.name) + "Paint\n");
    files->emplace_back(std::string(c.name) + ".obj", mesh);
    props += Prop(c.name, std::string(c.name) + ".obj", c.x, c.y,
                  Material(std::string(c.name) + "Paint",
                           Tree({Input("Diffuse_Color", "1 1 1", c.feed), Input("Reflection_Value", "0 0 0")}, c.nodes)));
    for (int q = 0; q < 4; ++q)
      places->push_back({std::string(c.name) + " quadrant " + std::to_string(q), c.x - 0.2 + (q % 2) * 0.2,
                         c.y - 0.2 + (q / 2) * 0.2});
  }
  return props;
}

TEST(ColourNodePictures, HueValueGammaComponentRampAndMathNodesColourTheirOwnCards) {
  const std::vector<Card> cards = {
      {"hsvCard", -1.5, 0.7, "Hsv:out",
       {Node("hsv", "Hsv", {Input("Color", "0.8 0.3 0.1"), Input("Hue", "0.5 0 1"), Input("Saturation", "0.5 0 1"),
                            Input("Value", "0.9 0 1")})}},
      {"hueShiftCard", -0.5, 0.7, "Shift:out",
       {Node("hsv2", "Shift", {Input("Color", "0.8 0.3 0.1"), Input("Hue", "0.25 0 1"), Input("Saturation", "1 0 1"),
                               Input("Value", "1 0 1")})}},
      {"hslCard", 0.5, 0.7, "Hsl:out",
       {Node("user_defined", "Hsl", {Input("Red", "0.6 0 1"), Input("Green", "0.7 0 1"), Input("Blue", "0.4 0 1"),
                                     Input("Color_Mode", "2 0 0")})}},
      {"hsvChannelsCard", 1.5, 0.7, "HsvChannels:out",
       {Node("user_defined", "HsvChannels", {Input("Red", "0.3 0 1"), Input("Green", "0.6 0 1"),
                                             Input("Blue", "0.8 0 1"), Input("Color_Mode", "3 0 0")})}},
      {"gammaCard", -1.5, -0.7, "Gam:out",
       {Node("gamma", "Gam", {Input("Color", "0.3 0.5 0.7"), Input("Inverse", "0 0 0"),
                              Input("Use_Custom_Gamma", "1 0 0"), Input("Gamma", "1.5 0 10")})}},
      {"greenOfCard", -0.5, -0.7, "Pick:out",
       {Node("comp", "Pick", {Input("Component", "1 0 3"), Input("Color", "0.2 0.6 0.9", "Source:out"),
                              Input("Point", "0 0 0")}),
        Node("simple_color", "Source", {Input("Color", "0.2 0.6 0.9")})}},
      {"rampCard", 0.5, -0.7, "Ramp:out",
       {Node("colorramp", "Ramp", {Input("Color1", "0.9 0.1 0.1"), Input("Color2", "0.1 0.9 0.1"),
                                   Input("Color3", "0.1 0.1 0.9"), Input("Color4", "0.9 0.9 0.9"),
                                   Input("Input", "0.4 0 10")})}},
      {"powerCard", 1.5, -0.7, "Power:out",
       {Node("math_functions", "Power", {Input("Math_Argument", "9 0 0"), Input("Value_1", "0.8 0 100"),
                                         Input("Value_2", "2 0 100")})}},
  };
  std::vector<Place> places;
  std::vector<std::pair<std::string, std::string>> files;
  const std::string props = CardProps(cards, &places, &files);
  ExpectSameInBothEngines(props, places, "colour_node_pictures", files);
}

TEST(ColourNodePictures, BlendAndTextureCoordinateNodesColourTheirOwnCards) {
  const std::vector<Card> cards = {
      {"edgeCard", -1.5, 0.7, "Edge:out",
       {Node("edge_blend", "Edge", {Input("Inner_Color", "0.9 0.2 0.1"), Input("Outer_Color", "0.1 0.2 0.9"),
                                    Input("Attenuation", "2 0 20")})}},
      {"fresnelCard", -0.5, 0.7, "Fresnel:out",
       {Node("fresnel_blend", "Fresnel", {Input("Outer_Color", "0.9 0.9 0.1"), Input("Inner_Color", "0.1 0.5 0.9"),
                                          Input("Index_of_Refraction", "2.5 0 100")})}},
      {"blendCard", 0.5, 0.7, "Blend:out",
       {Node("blender", "Blend", {Input("Input_1", "0.9 0.1 0.1"), Input("Input_2", "0.1 0.1 0.9"),
                                  Input("Blending", "0.3 0 1")})}},
      // Red where u is below one half, blue above.
      {"blendByUCard", 1.5, 0.7, "ByU:out",
       {Node("blender", "ByU", {Input("Input_1", "0.9 0.1 0.1"), Input("Input_2", "0.1 0.1 0.9"),
                                Input("Blending", "1 0 1", "U:out")}),
        Node("s", "U", {})}},
      {"vCard", -1.5, -0.7, "V:out", {Node("t", "V", {})}},
      {"darkenCard", 0.5, -0.7, "Darken:out",
       {Node("color_math", "Darken", {Input("Math_Argument", "15 0 0"), Input("Value_1", "0.9 0.2 0.5"),
                                      Input("Value_2", "0.3 0.7 0.4")})}},
      {"gainCard", 1.5, -0.7, "Gain:out",
       {Node("color_math", "Gain", {Input("Math_Argument", "24 0 0"), Input("Value_1", "0.6 0.3 0.8"),
                                    Input("Value_2", "0.7 0.2 0.5")})}},
  };
  std::vector<Place> places;
  std::vector<std::pair<std::string, std::string>> files;
  const std::string props = CardProps(cards, &places, &files);
  ExpectSameInBothEngines(props, places, "blend_node_pictures", files);
}

// Wood rings of no size, on two cards under names of their own: blended
// away at weight 0 the red card shows its red, and blended in at weight 1
// the blue card shows the rings' black, in both engines (a ring position
// divided by zero would blank both cards).
TEST(ColourNodePictures, WoodOfNoScaleBlendsAsBlack) {
  const std::vector<Card> cards = {
      {"woodAwayCard", -0.5, 0.7, "Away:out",
       {Node("blender", "Away", {Input("Input_1", "0.9 0.1 0.1"), Input("Input_2", "1 1 1", "Grain:out"),
                                 Input("Blending", "0 0 1")}),
        Node("wood", "Grain", {Input("Light_Wood", "0.9 0.8 0.5"), Input("Dark_Wood", "0.5 0.3 0.1"),
                               Input("Scale", "0 0 10")})}},
      {"woodShownCard", 0.5, 0.7, "Shown:out",
       {Node("blender", "Shown", {Input("Input_1", "0.1 0.1 0.9"), Input("Input_2", "1 1 1", "Rings:out"),
                                  Input("Blending", "1 0 1")}),
        Node("wood", "Rings", {Input("Light_Wood", "0.8 0.9 0.5"), Input("Dark_Wood", "0.3 0.5 0.1"),
                               Input("Scale", "0 0 10")})}},
  };
  std::vector<Place> places;
  std::vector<std::pair<std::string, std::string>> files;
  const std::string props = CardProps(cards, &places, &files);
  ExpectSameInBothEngines(props, places, "wood_node_pictures", files);
}

// Cards whose classic root takes its whole diffuse light from a lighting
// node through its alternate-diffuse input: velvet, a diffuse node at a
// weight of its own, a blend and a sum of two lighting nodes, a blend of a
// lighting node with a plain colour, and a diffuse node tinted by the
// colour of the input that links to it.
TEST(ColourNodePictures, LightingNodesAndTheirBlendsAndSumsShadeTheirOwnCards) {
  const std::vector<Card> cards = {
      {"velvetCard", -1.5, 0.7, "Velvet:out",
       {Node("velvet", "Velvet", {Input("Velvet_Color", "0.2 0.3 0.9"), Input("Velvet_Sheen", "0.3 0.3 0.3"),
                                  Input("Kd", "0.8 0 1"), Input("Ks", "0.2 0 1"), Input("Edginess", "4 0 20")})}},
      {"weightedCard", -0.5, 0.7, "Weighted:out",
       {Node("diffuse", "Weighted", {Input("Diffuse_Color", "0.6 0.3 0.8"), Input("Diffuse_Value", "0.7 0 1")})}},
      {"closureBlendCard", 0.5, 0.7, "Blend:out",
       {Node("blender", "Blend", {Input("Input_1", "1 1 1", "Red:out"), Input("Input_2", "1 1 1", "Blue:out"),
                                  Input("Blending", "0.25 0 1")}),
        Node("diffuse", "Red", {Input("Diffuse_Color", "0.9 0.1 0.1"), Input("Diffuse_Value", "1 0 1")}),
        Node("diffuse", "Blue", {Input("Diffuse_Color", "0.1 0.1 0.9"), Input("Diffuse_Value", "1 0 1")})}},
      {"closureSumCard", 1.5, 0.7, "Sum:out",
       {Node("color_math", "Sum", {Input("Math_Argument", "1 0 0"), Input("Value_1", "0.5 0.5 0.5", "Matte:out"),
                                   Input("Value_2", "1 1 1", "Clay:out")}),
        Node("diffuse", "Matte", {Input("Diffuse_Color", "0.9 0.1 0.1"), Input("Diffuse_Value", "1 0 1")}),
        Node("clay", "Clay", {Input("Color", "0.1 0.5 0.1"), Input("Kd", "1 0 1"), Input("Roughness", "0 0 1")})}},
      {"closureAndColourCard", -1.5, -0.7, "Half:out",
       {Node("blender", "Half", {Input("Input_1", "1 1 1", "Yellow:out"), Input("Input_2", "0.1 0.2 0.6"),
                                 Input("Blending", "0.5 0 1")}),
        Node("diffuse", "Yellow", {Input("Diffuse_Color", "0.9 0.8 0.1"), Input("Diffuse_Value", "1 0 1")})}},
      {"tintedCard", -0.5, -0.7, "Tinted:out",
       {Node("diffuse", "Tinted", {Input("Diffuse_Color", "0.8 0.8 0.8"), Input("Diffuse_Value", "1 0 1")})}},
  };
  std::vector<Place> places;
  std::vector<std::pair<std::string, std::string>> files;
  std::string props = Backdrop();
  for (const Card& c : cards) {
    std::string mesh = cardscene::kMappedCardObj;
    mesh.insert(mesh.find("f "), "usemtl " + std::string(c.name) + "Paint\n");
    files.emplace_back(std::string(c.name) + ".obj", mesh);
    const char* tint = std::string(c.name) == "tintedCard" ? "0.9 0.3 0.1" : "1 1 1";
    props += Prop(c.name, std::string(c.name) + ".obj", c.x, c.y,
                  Material(std::string(c.name) + "Paint",
                           Tree({Input("Diffuse_Value", "0 0 10"), Input("Reflection_Value", "0 0 0"),
                                 Input("AlternateDiffuse", tint, c.feed)},
                                c.nodes)));
    for (int q = 0; q < 4; ++q)
      places.push_back({std::string(c.name) + " quadrant " + std::to_string(q), c.x - 0.2 + (q % 2) * 0.2,
                        c.y - 0.2 + (q / 2) * 0.2});
  }
  ExpectSameInBothEngines(props, places, "lighting_node_pictures", files);
}

// A strip of three faces, red, green and blue from left to right, with its
// materials listed in `order` (indices into red, green, blue; a colour not
// listed leaves its face naming a material the prop does not hold),
// subdivided to `levels`.
std::string Strip(const std::string& name, double y, const char* order, const char* levels) {
  std::string s = "prop " + name + "\n\t{\n\tgeomCustom\n\t\t{\n";
  for (int i = 0; i < 4; ++i) {
    char v[96];
    snprintf(v, sizeof v, "\t\tv %g -0.3 0\n\t\tv %g 0.3 0\n", -0.9 + 0.6 * i, -0.9 + 0.6 * i);
    s += v;
  }
  s += "\t\tusemtl " + name + "Red\n\t\tf 1 3 4 2\n\t\tusemtl " + name + "Green\n\t\tf 3 5 6 4\n\t\tusemtl " + name +
       "Blue\n\t\tf 5 7 8 6\n\t\t}\n";
  s += "\tname " + name + "\n\ton\n\tsubdivRenderLevels " + levels + "\n\tsubdivLevels " + levels +
       "\n\tchannels\n\t\t{\n" + rendered::Channel("translateY", "yTran", y) + "\t\t}\n";
  const char* colours[3] = {"0.8 0.1 0.1", "0.1 0.8 0.1", "0.1 0.1 0.8"};
  const char* names[3] = {"Red", "Green", "Blue"};
  for (const char* k = order; *k; ++k) {
    const int m = *k - '0';
    s += Material(name + names[m], std::string("\t\tKdColor ") + colours[m] + " 1\n\t\tKsColor 0 0 0 1\n");
  }
  return s + "\t}\n";
}

// Each face of a strip shows its own material, on a strip subdivided for
// rendering and on a plain one whose middle face names no material of the
// prop (it shows the default one, and the face after it keeps its own).
TEST(ColourNodePictures, EachFaceOfAStripOfThreeMaterialsKeepsItsOwnSubdividedOrNot) {
  // The lower strip's middle face names a material the prop does not hold.
  const std::string props =
      Backdrop() + Strip("smoothStrip", 0.6, "201", "2") + Strip("flatStrip", -0.6, "20", "0");
  std::vector<Place> places;
  const char* faces[3] = {"red", "green", "blue"};
  for (int f = 0; f < 3; ++f) {
    places.push_back({std::string("subdivided strip, ") + faces[f] + " face", -0.7 + 0.6 * f, 0.5});
    places.push_back({std::string("plain strip, ") + faces[f] + " face", -0.7 + 0.6 * f, -0.7});
  }
  ExpectSameInBothEngines(props, places, "material_strip_pictures");
}

}  // namespace
