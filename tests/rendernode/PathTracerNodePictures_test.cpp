// Path-tracer nodes placed in a material's tree, rendered by the real
// programs: cards under names of their own glow with the result of a math
// node of their own, whose materials differ only in the node's operation,
// and a tree whose nodes feed each other in a loop (which a scene file can
// say, though the editor never makes one) still renders, with the loop cut
// where it closes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CardScene.h"
#include "RenderedScene.h"
#include "SceneLightText.h"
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
using rendered::Material;

// A material whose path-tracer root takes its surface from an emission node
// of strength 1, whose colour comes from the output "Value" of the node
// `feeder`; `nodes` are the other nodes of the tree.
std::string GlowingFrom(const char* feeder, const std::vector<std::string>& nodes) {
  const std::string link = std::string(feeder) + ":Value";
  std::string s = "\t\tKdColor 1 1 1 1\n\t\tshaderTree\n\t\t\t{\n" +
                  Node("didovi", "Out", {Input("Surface", "1 1 1", "Glow:Emission")}) +
                  Node("zav_Emission", "Glow", {Input("Color", "1 1 1", link.c_str()), Input("Strength", "1 0 1")});
  for (const std::string& n : nodes) s += n;
  return Material("Preview", s + "\t\t\thaloriftRoot \"Out\"\n\t\t\t}\n");
}

// A math node of the operation that is item `item` of its menu.
std::string MathNode(const char* name, const char* item, const char* value1, const char* value2,
                     const char* link1 = nullptr) {
  return Node("zav_Math", name,
              {Input("Value1", value1, link1), Input("Value2", value2), Input("Type", (std::string(item) + " 0 0").c_str())});
}

// The mean light over nine blocks inside the card centred at x, each
// against the worked value.
void ExpectCardGlows(const rendered::Image& picture, const char* card, double x, double want) {
  for (double dx : {-0.2, -0.05, 0.1})
    for (double y : {-0.2, -0.05, 0.1}) {
      const Light3 l = Region(picture, x + dx, y, x + dx + 0.1, y + 0.1);
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(l[c], want, 0.01) << card << " at x " << x + dx << ", y " << y << ": " << l;
    }
}

class PathTracerNodePictures : public ::testing::Test {
 protected:
  PathTracerNodePictures() {
    folder.WriteFile("wall.obj", cardscene::kWallObj);
    folder.WriteFile("card.obj", cardscene::kCardObj);
  }
  rendered::Image Render(const std::string& props, const char* name) {
    folder.WriteFile(std::string(name) + ".dv3", Scene(Backdrop("0 0 0") + props, 0, "rayTraceShadows", true));
    return rendered::Image(rendered::Render(folder.File(std::string(name) + ".dv3"),
                                            folder.File(std::string(name) + ".png"), kWidth, kHeight));
  }
  testsupport::TempFolder folder{"path_tracer_node_pictures"};
};

// The menu's items are its operations' names in name order: "Add" is item
// 2, "Maximum" 17, "Subtract" 28; the operands are 0.3 and 0.2.
TEST_F(PathTracerNodePictures, EachCardShowsTheOperationOfItsOwnMathNode) {
  // The nodes bear the same names in every material: only the menu differs.
  auto card = [](const char* name, double x, const char* item) {
    return Prop(name, "card.obj", x, 0, GlowingFrom("Op", {MathNode("Op", item, "0.3 0 1", "0.2 0 1")}));
  };
  const std::string props = card("sumCard", -0.8, "2") + card("largerCard", 0, "17") + card("differenceCard", 0.8, "28");
  rendered::Image picture(Render(props, "operations"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
  ExpectCardGlows(picture, "sumCard", -0.8, 0.5);
  ExpectCardGlows(picture, "largerCard", 0, 0.3);
  ExpectCardGlows(picture, "differenceCard", 0.8, 0.1);
  // Between the cards only the black backdrop shows.
  EXPECT_LT(Region(picture, -0.45, -0.2, -0.35, 0.2).r, 0.005);
  EXPECT_LT(Region(picture, 0.35, -0.2, 0.45, 0.2).r, 0.005);
}

// Two sums that feed each other: the one the emission reads is reached
// first, so the link back to it from the other is the one cut when the
// scene is read, and that input keeps its own value, as any unlinked input
// does in both engines: 0.3 + 0.2 = 0.5 below, 0.5 + 0.2 = 0.7 on the card. The card beside it, in a tree of its own,
// keeps its own sum. A loop of the scene engine's own nodes renders too.
TEST_F(PathTracerNodePictures, NodesFeedingEachOtherInALoopStillRender) {
  const std::string props =
      Prop("loopCard", "card.obj", -0.6, 0,
           GlowingFrom("Upper", {MathNode("Upper", "2", "0.3 0 1", "0.2 0 1", "Lower:Value"),
                                 MathNode("Lower", "2", "0.3 0 1", "0.2 0 1", "Upper:Value")})) +
      Prop("plainCard", "card.obj", 0.6, 0, GlowingFrom("Upper", {MathNode("Upper", "2", "0.4 0 1", "0.2 0 1")})) +
      // Between them, a classic material whose colour sums feed each other.
      Prop("classicLoopCard", "card.obj", 0, 0,
           Material("Preview", cardscene::Tree({Input("Diffuse_Color", "1 1 1", "SumA:out")},
                                               {Node("color_math", "SumA",
                                                     {Input("Math_Argument", "1 0 0"), Input("Value_1", "1 1 1", "SumB:out"),
                                                      Input("Value_2", "0.2 0.2 0.2")}),
                                                Node("color_math", "SumB",
                                                     {Input("Math_Argument", "1 0 0"), Input("Value_1", "1 1 1", "SumA:out"),
                                                      Input("Value_2", "0.2 0.2 0.2")})})));
  rendered::Image picture(Render(props, "loop"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
  ExpectCardGlows(picture, "loopCard", -0.6, 0.7);
  ExpectCardGlows(picture, "plainCard", 0.6, 0.6);
}

}  // namespace
