// Scene text and picture blocks of the card tests: props before a grey
// backdrop, a sun and a camera whose eye is at (0, 0, 4), rendered at
// 240 x 180 by either engine; materials as shader trees ending in the
// "Dravo Surface" node; the mean linear light of a rectangle of the scene.
#pragma once

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "RenderedScene.h"
#include "SceneLightText.h"

namespace cardscene {

using rendered::Channel;
using rendered::Material;

const int kWidth = 240, kHeight = 180;
// The camera's eye is at (0, 0, 4): one unit at z = 0 spans 60 pixels, at
// the backdrop (z = -0.5) 4 / 4.5 of that.
const double kUnit = 60.0;

// The backdrop's wall ("wall.obj", which Backdrop names) and a card 0.6
// units square about its origin, plain and with texture coordinates.
inline constexpr char kWallObj[] = "v -3 -2.5 -0.5\nv 3 -2.5 -0.5\nv 3 2.5 -0.5\nv -3 2.5 -0.5\nf 1 2 3 4\n";
inline constexpr char kCardObj[] = "v -0.3 -0.3 0\nv 0.3 -0.3 0\nv 0.3 0.3 0\nv -0.3 0.3 0\nf 1 2 3 4\n";
inline constexpr char kMappedCardObj[] =
    "v -0.3 -0.3 0\nv 0.3 -0.3 0\nv 0.3 0.3 0\nv -0.3 0.3 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3 4/4\n";

struct Light3 {
  double r = 0, g = 0, b = 0;
  double operator[](int c) const { return c == 0 ? r : c == 1 ? g : b; }
};

inline std::ostream& operator<<(std::ostream& os, const Light3& l) {
  char text[96];
  snprintf(text, sizeof text, "(%.4f, %.4f, %.4f)", l.r, l.g, l.b);
  return os << text;
}

// The mean linear light of each channel over the rectangle [x0, x1) x
// [y0, y1) of the plane at depth z (in scene units).
inline Light3 Region(const rendered::Image& p, double x0, double y0, double x1, double y1, double z = 0) {
  const double unit = kUnit * 4.0 / (4.0 - z);
  const int px0 = static_cast<int>(std::lround(kWidth / 2.0 + x0 * unit));
  const int px1 = static_cast<int>(std::lround(kWidth / 2.0 + x1 * unit));
  const int py0 = static_cast<int>(std::lround(kHeight / 2.0 - y1 * unit));
  const int py1 = static_cast<int>(std::lround(kHeight / 2.0 - y0 * unit));
  return {scenetext::LinearBlock(p, px0, py0, px1, py1, 0), scenetext::LinearBlock(p, px0, py0, px1, py1, 1),
          scenetext::LinearBlock(p, px0, py0, px1, py1, 2)};
}

// A colour of the scene text as the engines take it: decoded with 2.2.
inline double Linear(double v) { return std::pow(v, 2.2); }

// A prop of the OBJ file moved to (x, y, z), with its material blocks;
// `channels` are further channels (made with Channel) and `lines` further
// lines of the actor block (each starting with a tab).
inline std::string Prop(const std::string& name, const std::string& obj, double x, double y, const std::string& materials,
                        double z = 0, const std::string& channels = "", const std::string& lines = "") {
  std::string s = "prop " + name + "\n\t{\n\tobjFileGeom 0 0 " + obj + "\n\tname " + name + "\n\ton\n" + lines +
                  "\tchannels\n\t\t{\n" + Channel("translateX", "xTran", x) + Channel("translateY", "yTran", y);
  if (z != 0) s += Channel("translateZ", "zTran", z);
  return s + channels + "\t\t}\n" + materials + "\t}\n";
}

// The grey backdrop behind everything, in the plane z = -0.5.
inline std::string Backdrop(const char* rgb = "0.5 0.5 0.5") {
  return Prop("backdrop", "wall.obj", 0, 0, Material("Preview", std::string("\t\tKdColor ") + rgb + " 1\n\t\tKsColor 0 0 0 1\n"));
}

// The props, a sun straight down -z turned by rotateX degrees (and then by
// rotateY), casting shadows as `shadow` says, and the camera; in the
// scanline engine unless the path tracer is asked for.
inline std::string Scene(const std::string& props, double rotateX, const char* shadow, bool pathTracer,
                         double rotateY = 0) {
  std::string s = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n" + props;
  s += "light SUN\n\t{\n\tlightType 0\n\tname Sun\n\ton\n\tlightOn 1\n\tchannels\n\t\t{\n" +
       Channel("kdIntensity", "intensity", 1) + Channel("rotateX", "xRotate", rotateX);
  if (rotateY != 0) s += Channel("rotateY", "yRotate", rotateY);
  s += "\t\t}\n\tdepthMapSize 512\n\tshadowBlurRadius 1\n\tshadowBiasMin 2\n\tdoShadow 1\n\t" + std::string(shadow) +
       " 1\n\t}\n";
  s += "camera MAIN_CAMERA\n\t{\n\tname Main Camera\n\ton\n\tchannels\n\t\t{\n" + Channel("focal", "focal", 25.4) +
       Channel("translateZ", "zTran", 2.9) + "\t\t}\n\t}\n";
  s += "doc\n\t{\n\taddCamera MAIN_CAMERA\n\taddLight SUN\n\tmainCamera MAIN_CAMERA\n\tuseCamera MAIN_CAMERA\n\t}\n";
  s += "renderDefaults\n\t{\n";
  s += pathTracer ? "\tuseRenderer halorift\n\thaloriftOptions\n\t\t{\n\t\taaSamples 8\n\t\tmaxBounce 4\n\t\t}\n"
                  : "\tuseRenderer d5\n";
  return s + "\tauto 1\n\tpixelSamples 3\n\tbucketSize 32\n\tmaxRayDepth 2\n\tallowRayTracing 1\n\t}\n}\n";
}

// Shader-tree text: an input of a node, with its value and the node output
// that feeds it.
inline std::string Input(const char* name, const char* value, const char* link = nullptr) {
  std::string s = std::string("\t\t\t\tnodeInput \"") + name + "\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue " + value + "\n";
  if (link) s += std::string("\t\t\t\t\tnode \"") + link + "\"\n";
  return s + "\t\t\t\t\t}\n";
}

inline std::string Node(const char* kind, const char* name, const std::vector<std::string>& inputs) {
  std::string s = std::string("\t\t\tnode \"") + kind + "\" \"" + name + "\"\n\t\t\t\t{\n\t\t\t\tname \"" + name + "\"\n";
  for (const std::string& in : inputs) s += in;
  return s + "\t\t\t\t}\n";
}

// An image map node of the picture, over the surface's texture
// coordinates, its edges clamped at full strength unless `inputs` (made
// with Input) say otherwise: an input named there takes the place of the
// one of the same name.
inline std::string ImageMap(const char* name, const std::string& file, const std::vector<std::string>& inputs = {}) {
  std::vector<std::string> all = {Input("U_Scale", "1 0 0"), Input("V_Scale", "1 0 0"), Input("Image_Mapped", "3 0 0"),
                                  Input("Texture_Coords", "1 0 0"), Input("Texture_Strength", "1 0 0")};
  for (const std::string& in : inputs) {
    const size_t quote = in.find('"'), end = in.find('"', quote + 1);
    const std::string key = in.substr(0, end + 1);
    bool replaced = false;
    for (std::string& have : all)
      if (have.compare(0, key.size(), key) == 0) have = in, replaced = true;
    if (!replaced) all.push_back(in);
  }
  all.insert(all.begin(), Input("Image_Source", "-1 0 0"));
  std::string node = Node("image_map", name, all);
  const std::string source = "\t\t\t\t\tvalue -1 0 0\n";
  node.insert(node.find(source) + source.size(), "\t\t\t\t\tfile \"" + file + "\"\n");
  return node;
}

// A material body whose tree ends in the "Dravo Surface" node with the
// inputs given (its highlight off unless they set it), then the other
// nodes.
inline std::string Tree(std::vector<std::string> surface, const std::vector<std::string>& others = {}) {
  surface.insert(surface.begin(), Input("Highlight_Value", "0 0 0"));
  std::string s = "\t\tKdColor 1 1 1 1\n\t\tshaderTree\n\t\t\t{\n" + Node("dravo", "Dravo Surface", surface);
  for (const std::string& o : others) s += o;
  return s + "\t\t\ttindrelRoot \"Dravo Surface\"\n\t\t\t}\n";
}

}  // namespace cardscene
