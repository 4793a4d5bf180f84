// Two cards, each in a node material of its own whose nodes share their
// names with the other's ("Mix", "Share", a compound "Swatch"): "Ember"
// blends red with the yellow of its compound by a power node's result,
// "Frost" blends the picture its compound maps with the grey of a math
// node's single value, by a share keyed from one frame to another. Each
// card shows its own material in both engines, at both keyed frames, and
// with the materials swapped between the cards.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CardScene.h"
#include "EzImage.h"
#include "RenderedScene.h"
#include "TempFolder.h"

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

// `node` with an output block that shows its output "out" as the
// enclosing compound's "Tint".
std::string ShownAsTint(std::string node) {
  const std::string end = "\t\t\t\t}\n";
  return node.insert(node.rfind(end), "\t\t\t\toutput \"out\"\n\t\t\t\t\t{\n\t\t\t\t\texposedAs \"Tint\"\n\t\t\t\t\t}\n");
}

// A compound node "Swatch" whose output "Tint" shows the output "out" of
// its one inner node.
std::string Compound(const std::string& innerNode) {
  return "\t\t\tnode \"compound\" \"Swatch\"\n\t\t\t\t{\n\t\t\t\tname \"Swatch\"\n"
         "\t\t\t\toutput \"Tint\"\n\t\t\t\t\t{\n\t\t\t\t\tname \"Tint\"\n\t\t\t\t\t}\n"
         "\t\t\t\tshaderTree\n\t\t\t\t\t{\n" +
         ShownAsTint(innerNode) + "\t\t\t\t\t}\n\t\t\t\t}\n";
}

const double kEmberShare = 0.25;  // 0.5 to the power 2
const double kEmberRed[3] = {0.9, 0.1, 0.1}, kEmberYellow[3] = {0.9, 0.9, 0.1};
const double kFrostGrey = 0.5;                         // 0.5 to the power 1, a single value
const double kFrostShareFirst = 0.2, kFrostShareLater = 0.8;  // keyed at frames 0 and 6
const uint32_t kBlueTexel = 0xFF1E1EDCu, kGreenTexel = 0xFF1EDC1Eu;  // the picture's left and right halves

// "Ember": red blended with the compound's yellow by the power node's
// result.
std::string Ember() {
  return Material("Ember",
                  Tree({Input("Diffuse_Color", "1 1 1", "Mix:out"), Input("Reflection_Value", "0 0 0")},
                       {Node("blender", "Mix", {Input("Input_1", "0.9 0.1 0.1"), Input("Input_2", "1 1 1", "Swatch:Tint"),
                                                Input("Blending", "1 0 1", "Share:out")}),
                        Node("math_functions", "Share",
                             {Input("Math_Argument", "9 0 0"), Input("Value_1", "0.5 0 100"), Input("Value_2", "2 0 100")}),
                        Compound(Node("simple_color", "Paint", {Input("Color", "0.9 0.9 0.1")}))}));
}

// "Frost": the compound's picture blended with the grey single value of a
// math node (a colour input fed by a value output), by the card's keyed
// channel "Frost_Share".
std::string Frost() {
  const std::string share =
      "\t\t\t\tnodeInput \"Blending\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 0.5 0 1\n\t\t\t\t\tparmR \"Frost_Share\"\n\t\t\t\t\t}\n";
  return Material("Frost",
                  Tree({Input("Diffuse_Color", "1 1 1", "Mix:out"), Input("Reflection_Value", "0 0 0")},
                       {Node("blender", "Mix", {Input("Input_1", "1 1 1", "Swatch:Tint"), Input("Input_2", "1 1 1", "Share:out"), share}),
                        Node("math_functions", "Share",
                             {Input("Math_Argument", "9 0 0"), Input("Value_1", "0.5 0 100"), Input("Value_2", "1 0 100")}),
                        Compound(cardscene::ImageMap("Picture", "frost.png"))}));
}

// A card of its own mesh carrying its material and the keyed channel the
// frost material reads.
std::string Card(const char* name, double x, const std::string& material) {
  const std::string channel =
      rendered::Keyed("shaderNodeParm", "Frost_Share", {{0, kFrostShareFirst}, {6, kFrostShareLater}}, "\t\t\tinitValue 0.5\n");
  return Prop(name, std::string(name) + ".obj", x, 0, material, 0, channel);
}

Light3 Lit(uint32_t argb) {
  return Light3{Linear(((argb >> 16) & 255) / 255.0), Linear(((argb >> 8) & 255) / 255.0), Linear((argb & 255) / 255.0)};
}

class NodeMaterialPairPictures : public ::testing::Test {
 protected:
  NodeMaterialPairPictures() {
    folder.WriteFile("wall.obj", cardscene::kWallObj);
    // Row 0 is the top row: blue on the left half, green on the right.
    std::vector<uint32_t> texels(64);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) texels[y * 8 + x] = x < 4 ? kBlueTexel : kGreenTexel;
    EXPECT_EQ(EzImage::SaveARGBAs(folder.File("frost.png").c_str(), "png", texels.data(), 8, 8, 32, true, false, 0,
                                  true, 72, 72, false),
              EzImage::kOk);
  }
  // The two cards, "leftCard" at x -0.5 and "rightCard" at 0.5, the left
  // one in `left` and the right one in `right` (each "Ember" or "Frost").
  rendered::Image Render(const char* left, const char* right, bool pathTracer, int frame, const std::string& name) {
    for (const auto& card : {std::make_pair("leftCard", left), std::make_pair("rightCard", right)}) {
      std::string mesh = cardscene::kMappedCardObj;
      mesh.insert(mesh.find("f "), std::string("usemtl ") + card.second + "\n");
      folder.WriteFile(std::string(card.first) + ".obj", mesh);
    }
    const auto material = [](const std::string& which) { return which == "Ember" ? Ember() : Frost(); };
    std::string scene = Scene(Backdrop("0 0 0") + Card("leftCard", -0.5, material(left)) +
                                  Card("rightCard", 0.5, material(right)),
                              0, "rayTraceShadows", pathTracer);
    const std::string version = "\t}\n";
    scene.insert(scene.find(version) + version.size(), "movieInfo\n\t{\n\tnumFrames 8\n\t}\n");
    folder.WriteFile(name + ".dv3", scene);
    return rendered::Image(
        rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), kWidth, kHeight, nullptr, frame));
  }
  testsupport::TempFolder folder{"node_material_pair_pictures"};
};

// The light worked from the nodes: a blend takes its first colour and moves
// the share of the way to its second; colours of the text are decoded,
// the picture's texels too, a single value fed into a colour is grey as it
// is.
struct Spot {
  const char* where;
  double dx, dy;  // a square 0.1 across from the card's centre plus this
  Light3 ember, frost[2];  // the light of each material there (frost at each keyed frame)
};

std::vector<Spot> Spots() {
  const auto blend = [](const Light3& a, const Light3& b, double k) {
    return Light3{a.r + (b.r - a.r) * k, a.g + (b.g - a.g) * k, a.b + (b.b - a.b) * k};
  };
  const Light3 red{Linear(kEmberRed[0]), Linear(kEmberRed[1]), Linear(kEmberRed[2])};
  const Light3 yellow{Linear(kEmberYellow[0]), Linear(kEmberYellow[1]), Linear(kEmberYellow[2])};
  const Light3 grey{kFrostGrey, kFrostGrey, kFrostGrey};
  const Light3 ember = blend(red, yellow, kEmberShare);
  std::vector<Spot> spots;
  for (const bool left : {true, false}) {
    const Light3 texel = Lit(left ? kBlueTexel : kGreenTexel);
    for (const double dy : {-0.2, 0.1}) {
      const double dx = left ? -0.22 : 0.12;
      spots.push_back({left ? "left half" : "right half", dx, dy, ember,
                       {blend(texel, grey, kFrostShareFirst), blend(texel, grey, kFrostShareLater)}});
    }
  }
  return spots;
}

// In both engines, at the first frame and at the later key, with "Ember"
// on the left card and "Frost" on the right, then the other way round:
// each card shows its own material's blend, half by half of the frost
// picture.
TEST_F(NodeMaterialPairPictures, EachCardShowsItsOwnNodeMaterialInBothEnginesAndBothFrames) {
  const std::vector<Spot> spots = Spots();
  struct Frame {
    int frame;  // as the driver counts: 1 is key frame 0
    int key;    // 0 or 1: which of the frost shares holds
  };
  for (const rendered::Engine& engine : rendered::kEngines)
    for (const Frame f : {Frame{1, 0}, Frame{7, 1}})
      for (const bool swapped : {false, true}) {
        const char* left = swapped ? "Frost" : "Ember";
        const char* right = swapped ? "Ember" : "Frost";
        const std::string name = std::string(engine.name) + "_" + std::to_string(f.frame) + (swapped ? "_swapped" : "");
        SCOPED_TRACE(name);
        rendered::Image picture(Render(left, right, engine.pathTracer, f.frame, name));
        ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
        // The path tracer keeps back the 4 % a surface seen straight on reflects.
        const double share = engine.pathTracer ? 0.96 : 1.0;
        for (const bool onLeft : {true, false}) {
          const bool ember = (onLeft ? left : right)[0] == 'E';
          const double x = onLeft ? -0.5 : 0.5;
          for (const Spot& spot : spots) {
            const Light3 seen = Region(picture, x + spot.dx, spot.dy, x + spot.dx + 0.1, spot.dy + 0.1);
            const Light3 want = ember ? spot.ember : spot.frost[f.key];
            for (int c = 0; c < 3; ++c)
              EXPECT_NEAR(seen[c], share * want[c], 0.04 * want[c] + 0.006)
                  << (onLeft ? "left card, " : "right card, ") << (ember ? "Ember, " : "Frost, ") << spot.where
                  << ", channel " << c << ": " << seen << " against " << want;
          }
        }
      }
}

}  // namespace
