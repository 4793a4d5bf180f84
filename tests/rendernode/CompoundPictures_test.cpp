// Compound shader nodes under names of their own, rendered by the real
// render node in both engines region by region: each card whose colour comes out of a
// compound node shows the colour its own compound holds, as a card of that
// plain colour beside it does.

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
using cardscene::Node;
using cardscene::Prop;
using cardscene::Region;
using cardscene::Scene;
using cardscene::Tree;
using rendered::Material;

// A compound node `name` holding a simple colour node `paint` of the colour
// given, whose colour the compound shows as its input "paint:Color" and
// whose output it shows as its output "Tint"; `inner` are further nodes of
// its inner tree (another compound, say), and `feed` names, when given, the
// inner node output that feeds the paint's colour instead, and `outside` the
// node of the outer tree that feeds the compound's input. Without `output`
// the compound shows no output.
std::string Compound(const std::string& name, const std::string& paint, const char* rgb,
                     const std::string& inner = "", const std::string& feed = "", const std::string& outside = "",
                     bool output = true) {
  std::string s = "\t\t\tnode \"compound\" \"" + name + "\"\n\t\t\t\t{\n\t\t\t\tname \"" + name + "\"\n";
  if (output) s += "\t\t\t\toutput \"Tint\"\n\t\t\t\t\t{\n\t\t\t\t\tname \"Tint\"\n\t\t\t\t\t}\n";
  s += "\t\t\t\tnodeInput \"" + paint + ":Color\"\n\t\t\t\t\t{\n\t\t\t\t\tname \"" + paint + ":Color\"\n";
  s += std::string("\t\t\t\t\tvalue ") + rgb + "\n";
  if (!outside.empty()) s += "\t\t\t\t\tnode \"" + outside + "\"\n";
  s += "\t\t\t\t\t}\n";
  s += "\t\t\t\tshaderTree\n\t\t\t\t\t{\n";
  s += "\t\t\t\t\tnode \"simple_color\" \"" + paint + "\"\n\t\t\t\t\t\t{\n\t\t\t\t\t\tname \"" + paint + "\"\n";
  s += std::string("\t\t\t\t\t\tnodeInput \"Color\"\n\t\t\t\t\t\t\t{\n\t\t\t\t\t\t\tvalue ") + rgb + "\n";
  if (!feed.empty()) s += "\t\t\t\t\t\t\tnode \"" + feed + "\"\n";
  s += "\t\t\t\t\t\t\texposedAs \"" + paint + ":Color\"\n\t\t\t\t\t\t\t}\n";
  if (output)
    s += "\t\t\t\t\t\toutput \"out\"\n\t\t\t\t\t\t\t{\n\t\t\t\t\t\t\texposedAs \"Tint\"\n\t\t\t\t\t\t\t}\n";
  s += "\t\t\t\t\t\t}\n" + inner + "\t\t\t\t\t}\n\t\t\t\t}\n";
  return s;
}

class CompoundPictures : public ::testing::Test {
 protected:
  CompoundPictures() {
    folder.WriteFile("wall.obj", cardscene::kWallObj);
    folder.WriteFile("card.obj", cardscene::kCardObj);
  }
  std::string Render(const std::string& scene, const std::string& name) {
    folder.WriteFile(name + ".dv3", scene);
    return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), kWidth, kHeight);
  }
  testsupport::TempFolder folder{"compound_pictures"};
};

// In both engines. Top row: cards coloured through compound nodes of names of their own
// ("Warm" holding a red paint, "Cool" a blue one, "Outer" a compound
// "Inner" inside it whose green feeds the outer paint, "Shown" whose input
// is fed from a node outside it, "Relay" whose input is fed from the
// output of "Dyer", and "Closed", which shows no output);
// bottom row: plain cards of the colours those should give. Each top card
// shades as the card below it.
TEST_F(CompoundPictures, EachCompoundShadesItsCardWithItsOwnColour) {
  struct Case {
    const char* name;
    std::string surface;  // the top card's tree body
    const char* plain;    // the bottom card's colour
    int strong;           // the channel that colour is strong in
  };
  const std::vector<Case> cases = {
      {"warm", Tree({Input("Diffuse_Color", "1 1 1", "Warm:Tint")}, {Compound("Warm", "Red", "1 0.1 0.1")}),
       "1 0.1 0.1", 0},
      {"cool", Tree({Input("Diffuse_Color", "1 1 1", "Cool:Tint")}, {Compound("Cool", "Blue", "0.1 0.1 1")}),
       "0.1 0.1 1", 2},
      {"nested",
       Tree({Input("Diffuse_Color", "1 1 1", "Outer:Tint")},
            {Compound("Outer", "Carrier", "1 1 1", Compound("Inner", "Green", "0.1 1 0.1"), "Inner:Tint")}),
       "0.1 1 0.1", 1},
      // The compound's input fed from a node of the outer tree: the paint
      // inside takes that node's colour, not its own.
      {"fed",
       Tree({Input("Diffuse_Color", "1 1 1", "Shown:Tint")},
            {Compound("Shown", "Grey", "1 1 1", "", "", "Source"),
             Node("simple_color", "Source", {Input("Color", "0.1 1 0.1")})}),
       "0.1 1 0.1", 1},
      // The compound's input fed from the output of another compound: the
      // paint inside takes the colour the other compound's paint makes.
      {"chained",
       Tree({Input("Diffuse_Color", "1 1 1", "Relay:Tint")},
            {Compound("Relay", "Grey", "1 1 1", "", "", "Dyer:Tint"), Compound("Dyer", "Green", "0.1 1 0.1")}),
       "0.1 1 0.1", 1},
      // A compound that shows no output feeds nothing: the surface keeps
      // its own colour.
      {"closed",
       Tree({Input("Diffuse_Color", "1 0.1 0.1")}, {Compound("Closed", "Blue", "0.1 0.1 1", "", "", "", false)}),
       "1 0.1 0.1", 0},
  };
  std::string props = Backdrop();
  for (size_t i = 0; i < cases.size(); ++i) {
    const double x = -1.625 + 0.65 * static_cast<double>(i);
    props += Prop(std::string(cases[i].name) + "Compound", "card.obj", x, 0.45, Material("Preview", cases[i].surface));
    props += Prop(std::string(cases[i].name) + "Plain", "card.obj", x, -0.45,
                  Material("Preview", Tree({Input("Diffuse_Color", cases[i].plain)})));
  }
  for (const rendered::Engine& engine : rendered::kEngines) {
    SCOPED_TRACE(engine.name);
    rendered::Image picture(Render(Scene(props, 0, "doShadow", engine.pathTracer), engine.name));
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      const double x = -1.625 + 0.65 * static_cast<double>(i);
      for (int block = 0; block < 4; ++block) {
        const double bx = x - 0.25 + 0.125 * block;
        const Light3 top = Region(picture, bx, 0.3, bx + 0.125, 0.6);
        const Light3 bottom = Region(picture, bx, -0.6, bx + 0.125, -0.3);
        ASSERT_GT(bottom[cases[i].strong], 0.05) << "the plain card is lit: " << bottom;
        for (int c = 0; c < 3; ++c) {
          if (c != cases[i].strong) {
            ASSERT_LT(bottom[c], 0.1 * bottom[cases[i].strong]) << bottom;
          }
          EXPECT_NEAR(top[c], bottom[c], 0.01 + 0.03 * bottom[c])
              << "block " << block << ": " << top << " against " << bottom;
        }
      }
    }
  }
}

}  // namespace

namespace {

// Two cards of their own, each coloured by a compound node that holds the
// only image map of a picture of its own: "Halves" a picture red on its
// left half and blue on its right, "Rows" one green on its top half and
// grey below. The pictures are read nowhere else in the scene, yet each
// card shows its own picture's halves in both engines.
TEST_F(CompoundPictures, APictureReadOnlyInsideACompoundShowsOnItsCard) {
  folder.WriteFile("mapped.obj", cardscene::kMappedCardObj);
  const uint32_t red = 0xFFDC1E1Eu, blue = 0xFF1E1EDCu, green = 0xFF1EDC1Eu, grey = 0xFF787878u;
  // Row 0 is the top row.
  std::vector<uint32_t> halves(64), rows(64);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      halves[y * 8 + x] = x < 4 ? red : blue;
      rows[y * 8 + x] = y < 4 ? green : grey;
    }
  ASSERT_EQ(EzImage::SaveARGBAs(folder.File("halves.png").c_str(), "png", halves.data(), 8, 8, 32, true, false, 0,
                                true, 72, 72, false),
            EzImage::kOk);
  ASSERT_EQ(EzImage::SaveARGBAs(folder.File("rows.png").c_str(), "png", rows.data(), 8, 8, 32, true, false, 0, true,
                                72, 72, false),
            EzImage::kOk);
  const auto card = [](const char* name, double x, const char* compound, const char* picture) {
    const std::string map = cardscene::ImageMap("Img", picture);
    return Prop(name, "mapped.obj", x, 0,
                Material("Preview", Tree({Input("Diffuse_Color", "1 1 1", (std::string(compound) + ":Tint").c_str())},
                                         {Compound(compound, "Paint", "1 1 1", map, "Img:out")})));
  };
  const std::string props = Backdrop() + card("halvesCard", -0.5, "Halves", "halves.png") +
                            card("rowsCard", 0.5, "Rows", "rows.png");
  // The light of a texel's 8-bit colour, lit straight on.
  const auto lit = [](uint32_t argb) {
    return Light3{cardscene::Linear(((argb >> 16) & 255) / 255.0), cardscene::Linear(((argb >> 8) & 255) / 255.0),
                  cardscene::Linear((argb & 255) / 255.0)};
  };
  struct Spot {
    const char* where;
    double x0, y0;  // a square 0.1 across from here
    uint32_t colour;
  };
  const Spot spots[] = {{"halves, left", -0.72, -0.05, red},  {"halves, right", -0.38, -0.05, blue},
                        {"rows, top", 0.45, 0.12, green},      {"rows, bottom", 0.45, -0.22, grey}};
  for (const rendered::Engine& engine : rendered::kEngines) {
    SCOPED_TRACE(engine.name);
    rendered::Image picture(Render(Scene(props, 0, "doShadow", engine.pathTracer), engine.name));
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    // The path tracer keeps back the 4 % a surface seen straight on reflects.
    const double share = engine.pathTracer ? 0.96 : 1.0;
    for (const Spot& spot : spots) {
      const Light3 seen = Region(picture, spot.x0, spot.y0, spot.x0 + 0.1, spot.y0 + 0.1);
      const Light3 want = lit(spot.colour);
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(seen[c], share * want[c], 0.04 * want[c] + 0.006) << spot.where << ", channel " << c << ": " << seen;
    }
  }
}

}  // namespace
