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
// its one inner node; with `shown`, the inner node's input "Color" is shown
// as the compound's input of that name.
std::string Compound(std::string innerNode, const std::string& shown = "") {
  std::string s = "\t\t\tnode \"compound\" \"Swatch\"\n\t\t\t\t{\n\t\t\t\tname \"Swatch\"\n"
                  "\t\t\t\toutput \"Tint\"\n\t\t\t\t\t{\n\t\t\t\t\tname \"Tint\"\n\t\t\t\t\t}\n";
  if (!shown.empty()) {
    s += "\t\t\t\tnodeInput \"" + shown + "\"\n\t\t\t\t\t{\n\t\t\t\t\tname \"" + shown + "\"\n\t\t\t\t\t}\n";
    const std::string colour = "nodeInput \"Color\"\n\t\t\t\t\t{\n";
    innerNode.insert(innerNode.find(colour) + colour.size(), "\t\t\t\t\texposedAs \"" + shown + "\"\n");
  }
  return s + "\t\t\t\tshaderTree\n\t\t\t\t\t{\n" + ShownAsTint(innerNode) + "\t\t\t\t\t}\n\t\t\t\t}\n";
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
                        Compound(Node("simple_color", "Paint", {Input("Color", "0.9 0.9 0.1")}), "Paint:Color")}));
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
  // The scene of the two cards, "leftCard" at x -0.5 and "rightCard" at
  // 0.5, the left one in `left` and the right one in `right` (each "Ember"
  // or "Frost"), with their meshes written.
  std::string SceneText(const char* left, const char* right, bool pathTracer) {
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
    return scene.insert(scene.find(version) + version.size(), "movieInfo\n\t{\n\tnumFrames 8\n\t}\n");
  }
  rendered::Image Render(const std::string& scene, int frame, const std::string& name) {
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
        rendered::Image picture(Render(SceneText(left, right, engine.pathTracer), f.frame, name));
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

namespace {

// The scene text with `from` in the ember material replaced by `to`.
std::string EmberEdited(const std::string& scene, const std::string& from, const std::string& to) {
  const size_t ember = scene.find("\tmaterial Ember\n"), frost = scene.find("\tmaterial Frost\n");
  const size_t at = scene.find(from, ember);
  EXPECT_TRUE(ember != std::string::npos && at != std::string::npos && at < frost) << from;
  if (at == std::string::npos || at > frost) return scene;
  return std::string(scene).replace(at, from.size(), to);
}

}  // namespace

// Damaged ember nodes on the left card, frost whole on the right: both
// engines render the scene, the frost card shows its own blend as when
// ember is whole, and the ember card shows what is left of its tree, the
// same in both engines (the worked light where the damage settles it).
TEST_F(NodeMaterialPairPictures, DamagedNodesOfOneMaterialLeaveTheOtherCardAsItWas) {
  const auto blend = [](const Light3& a, const Light3& b, double k) {
    return Light3{a.r + (b.r - a.r) * k, a.g + (b.g - a.g) * k, a.b + (b.b - a.b) * k};
  };
  const Light3 red{Linear(kEmberRed[0]), Linear(kEmberRed[1]), Linear(kEmberRed[2])};
  const Light3 yellow{Linear(kEmberYellow[0]), Linear(kEmberYellow[1]), Linear(kEmberYellow[2])};
  const Light3 white{1, 1, 1};
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "node \"compound\" \"Deep\"\n{\nshaderTree\n{\n";
  for (int i = 0; i < 200; ++i) deep += "}\n}\n";
  struct Case {
    const char* what;
    std::string from, to;
    bool settled;  // the ember card's light is worked out as `ember`
    Light3 ember;
  };
  const std::vector<Case> cases = {
      {"a link to a node only frost holds", "node \"Swatch:Tint\"", "node \"Picture:out\"", true,
       blend(red, white, kEmberShare)},
      {"a link to a node no material holds", "node \"Share:out\"", "node \"Ghost:out\"", true, yellow},
      {"a node of an unknown kind", "node \"math_functions\" \"Share\"", "node \"no_such_kind\" \"Share\"", true,
       yellow},
      {"a compound whose inner output is missing", "exposedAs \"Tint\"", "exposedAs \"Nothing\"", false, {}},
      {"a loop through the compound", "\t\t\t\t\tname \"Paint:Color\"\n",
       "\t\t\t\t\tname \"Paint:Color\"\n\t\t\t\t\tnode \"Mix:out\"\n", false, {}},
      {"compounds nested 200 deep", "\t\t\ttindrelRoot \"Dravo Surface\"\n", deep + "\t\t\ttindrelRoot \"Dravo Surface\"\n", true,
       blend(red, yellow, kEmberShare)},
  };
  const std::vector<Spot> spots = Spots();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Light3> emberSeen[2];
    for (const rendered::Engine& engine : rendered::kEngines) {
      SCOPED_TRACE(engine.name);
      const double share = engine.pathTracer ? 0.96 : 1.0;
      rendered::Image picture(Render(EmberEdited(SceneText("Ember", "Frost", engine.pathTracer), c.from, c.to), 1,
                                     std::string("damaged_") + engine.name));
      ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
      for (const Spot& spot : spots) {
        const Light3 frost = Region(picture, 0.5 + spot.dx, spot.dy, 0.5 + spot.dx + 0.1, spot.dy + 0.1);
        const Light3 ember = Region(picture, -0.5 + spot.dx, spot.dy, -0.5 + spot.dx + 0.1, spot.dy + 0.1);
        emberSeen[engine.pathTracer].push_back(ember);
        for (int ch = 0; ch < 3; ++ch) {
          EXPECT_NEAR(frost[ch], share * spot.frost[0][ch], 0.04 * spot.frost[0][ch] + 0.006)
              << "frost card, " << spot.where << ", channel " << ch << ": " << frost;
          if (c.settled) {
            EXPECT_NEAR(ember[ch], share * c.ember[ch], 0.04 * c.ember[ch] + 0.006)
                << "ember card, " << spot.where << ", channel " << ch << ": " << ember << " against " << c.ember;
          }
        }
      }
    }
    for (size_t i = 0; i < emberSeen[0].size() && i < emberSeen[1].size(); ++i)
      for (int ch = 0; ch < 3; ++ch) {
        const double want = 0.96 * emberSeen[0][i][ch];
        EXPECT_NEAR(emberSeen[1][i][ch], want, 0.05 * want + 0.006)
            << "ember card, spot " << i << ", channel " << ch << ": scanline " << emberSeen[0][i] << ", path tracer "
            << emberSeen[1][i];
      }
  }
}

// The ember paint inside its compound keyed on the card by channels of its
// own, from yellow at the first frame to cyan at the seventh: the ember
// card shows each frame's paint in both engines, and frost beside it its
// own share.
TEST_F(NodeMaterialPairPictures, AKeyedPaintInsideACompoundShowsEachFramesColour) {
  const double yellow[3] = {0.9, 0.9, 0.1}, cyan[3] = {0.1, 0.9, 0.9};
  const char* const names[] = {"Ember_Red", "Ember_Green", "Ember_Blue"};
  std::string channels;
  for (int c = 0; c < 3; ++c)
    channels += rendered::Keyed("shaderNodeParm", names[c], {{0, yellow[c]}, {6, cyan[c]}}, "\t\t\tinitValue 1\n");
  const std::string paint = "nodeInput \"Color\"\n\t\t\t\t\t{\n";
  const std::vector<Spot> spots = Spots();
  for (const rendered::Engine& engine : rendered::kEngines)
    for (const int key : {0, 1}) {
      SCOPED_TRACE(std::string(engine.name) + (key ? ", seventh frame" : ", first frame"));
      std::string scene = SceneText("Ember", "Frost", engine.pathTracer);
      const size_t at = scene.find(paint, scene.find("\"Paint\""));
      ASSERT_NE(at, std::string::npos);
      scene.insert(at + paint.size(),
                   "\t\t\t\t\tparmR \"Ember_Red\"\n\t\t\t\t\tparmG \"Ember_Green\"\n\t\t\t\t\tparmB \"Ember_Blue\"\n");
      const std::string ownChannels = "\tname leftCard\n\ton\n\tchannels\n\t\t{\n";
      ASSERT_NE(scene.find(ownChannels), std::string::npos);
      scene.insert(scene.find(ownChannels) + ownChannels.size(), channels);
      rendered::Image picture(Render(scene, key ? 7 : 1, std::string("keyed_paint_") + engine.name + std::to_string(key)));
      ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
      const double share = engine.pathTracer ? 0.96 : 1.0;
      const double* p = key ? cyan : yellow;
      const Light3 red{Linear(kEmberRed[0]), Linear(kEmberRed[1]), Linear(kEmberRed[2])};
      const Light3 painted{Linear(p[0]), Linear(p[1]), Linear(p[2])};
      const Light3 want{red.r + (painted.r - red.r) * kEmberShare, red.g + (painted.g - red.g) * kEmberShare,
                        red.b + (painted.b - red.b) * kEmberShare};
      for (const Spot& spot : spots) {
        const Light3 ember = Region(picture, -0.5 + spot.dx, spot.dy, -0.5 + spot.dx + 0.1, spot.dy + 0.1);
        const Light3 frost = Region(picture, 0.5 + spot.dx, spot.dy, 0.5 + spot.dx + 0.1, spot.dy + 0.1);
        for (int c = 0; c < 3; ++c) {
          EXPECT_NEAR(ember[c], share * want[c], 0.04 * want[c] + 0.006)
              << "ember card, " << spot.where << ", channel " << c << ": " << ember << " against " << want;
          EXPECT_NEAR(frost[c], share * spot.frost[key][c], 0.04 * spot.frost[key][c] + 0.006)
              << "frost card, " << spot.where << ", channel " << c << ": " << frost;
        }
      }
    }
}
