// Subsurface materials of props under names of their own, rendered by the
// real programs in the path tracer: the light a card takes in leaves it
// only on surfaces of its own scatter group.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "CardScene.h"
#include "RenderedScene.h"
#include "SceneLightText.h"
#include "TempFolder.h"

namespace {

using cardscene::Backdrop;
using cardscene::Input;
using cardscene::kWidth;
using cardscene::Light3;
using cardscene::Node;
using cardscene::Prop;
using cardscene::Region;
using cardscene::Scene;
using rendered::Material;

// A physically based material scattering `distance` millimetres under its
// surface in every channel, in the scatter group given, without highlight.
std::string Scattering(const char* colour, const char* distance, const char* group) {
  const std::string d = std::string(distance) + " 0 0";
  return Material("Preview", "\t\tKdColor 1 1 1 1\n\t\tshaderTree\n\t\t\t{\n" +
                                 Node("PhysicalSurface", "Skin",
                                      {Input("Color", colour), Input("Specular", "0 0 0"),
                                       Input("ScatterDistR", d.c_str()), Input("ScatterDistG", d.c_str()),
                                       Input("ScatterDistB", d.c_str()), Input("Scatter_Group", group)}) +
                                 "\t\t\ttindrelRoot \"Skin\"\n\t\t\t}\n");
}

struct SeamCase {
  const char* name;
  const char* frostGroup;  // the ember card's group is 1
  bool crosses;            // exits of the ember card may lie on the frost card
};

void PrintTo(const SeamCase& c, std::ostream* os) { *os << c.name; }

class SubsurfaceSeams : public ::testing::TestWithParam<SeamCase> {
 protected:
  SubsurfaceSeams() {
    folder.WriteFile("wall.obj", cardscene::kWallObj);
    folder.WriteFile("card.obj", cardscene::kMappedCardObj);
  }
  testsupport::TempFolder folder{"subsurface_pictures"};
};

// A red card and a blue one side by side, touching along x = 0, each
// scattering far enough (a tenth of a metre) that much of the light taken in
// near the seam comes out across it. In groups of their own the red card
// keeps its own colour up to the seam, as far from the seam as at its other
// edge; in one group the blue card's colour shows on the red card by the
// seam.
TEST_P(SubsurfaceSeams, LightCrossesOnlyIntoItsOwnScatterGroup) {
  const SeamCase& c = GetParam();
  const std::string props = Backdrop() + Prop("emberCard", "card.obj", -0.3, 0, Scattering("0.9 0.2 0.1", "100", "1 0 0")) +
                            Prop("frostCard", "card.obj", 0.3, 0, Scattering("0.1 0.3 0.9", "100", c.frostGroup));
  folder.WriteFile("seam.dv3", Scene(props, 0, "rayTraceShadows", true));
  rendered::Image picture(rendered::Render(folder.File("seam.dv3"), folder.File("seam.png"), kWidth, cardscene::kHeight));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);

  // Strips of the red card as far in from the seam as from its outer edge.
  const Light3 bySeam = Region(picture, -0.25, -0.2, -0.1, 0.2);
  const Light3 byEdge = Region(picture, -0.5, -0.2, -0.35, 0.2);
  EXPECT_GT(bySeam.r, 0.5) << "the red card by the seam " << bySeam;
  EXPECT_GT(byEdge.r, 0.5) << "the red card by its outer edge " << byEdge;
  if (c.crosses)
    EXPECT_GT(bySeam.b, 2 * byEdge.b + 0.005) << "blue by the seam " << bySeam << " and by the edge " << byEdge;
  else
    EXPECT_LT(bySeam.b, 1.5 * byEdge.b + 0.002) << "blue by the seam " << bySeam << " and by the edge " << byEdge;
  // The blue card keeps its own colour either way.
  const Light3 frost = Region(picture, 0.1, -0.2, 0.25, 0.2);
  EXPECT_GT(frost.b, 0.6) << "the blue card " << frost;
  EXPECT_LT(frost.r, 0.02) << "the blue card " << frost;
}

const SeamCase kSeamCases[] = {
    {"GroupsOfTheirOwn", "2 0 0", false},
    {"OneGroup", "1 0 0", true},
};

INSTANTIATE_TEST_SUITE_P(Groups, SubsurfaceSeams, ::testing::ValuesIn(kSeamCases),
                         [](const ::testing::TestParamInfo<SeamCase>& info) { return info.param.name; });

}  // namespace
