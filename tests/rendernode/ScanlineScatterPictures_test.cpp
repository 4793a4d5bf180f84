// Subsurface materials of props under names of their own, rendered by the
// real programs in the scanline engine: a prepass gathers the light each
// card takes in, and the final render spreads it under the surface of
// cards of the same scatter group only.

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
using cardscene::Tree;
using rendered::Material;

// A material lit only through a "custom_scatter" node of the reflectance,
// mean free path and scatter group given, whose light taken in is masked by
// a black and white checkerboard of 2 x 2 cells.
std::string Scattering(const char* colour, const char* meanFree, const char* group) {
  return Material("Preview", Tree({Input("Diffuse_Color", "0 0 0"), Input("AlternateDiffuse", "1 1 1", "Scatter:out")},
                                  {Node("custom_scatter", "Scatter",
                                        {Input("Surface_Color", colour), Input("meanFree", meanFree),
                                         Input("Pre_Scatter_Color", "1 1 1", "Tile:out"),
                                         Input("Scatter_Group", group)}),
                                   Node("tile", "Tile",
                                          {Input("Tile_1", "1 1 1"), Input("Tile_2", "0 0 0"), Input("Tile_Width", "0.5 0 1"),
                                           Input("Tile_Height", "0.5 0 1"), Input("Mortar_Thickness", "0 0 1"),
                                           Input("Mortar_Color", "0 0 0")})}));
}

struct GroupCase {
  const char* name;
  const char* frostGroup;  // the ember card's group is 1
  bool crosses;            // light taken in by the frost card may come out of the ember card
};

void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }

class ScanlineScatterGroups : public ::testing::TestWithParam<GroupCase> {
 protected:
  ScanlineScatterGroups() {
    folder.WriteFile("wall.obj", cardscene::kWallObj);
    folder.WriteFile("card.obj", cardscene::kMappedCardObj);
  }
  testsupport::TempFolder folder{"scanline_scatter"};
};

// A red card and a blue one side by side, touching along x = 0, each taking
// in light through a checkerboard of 2 x 2 cells (white lower left and upper
// right, black elsewhere) and scattering it far enough that much of it
// comes out in the next cell.
// The black cells light up from the white ones beside them, and the white
// ones lose as much; each card keeps its own colour. In groups of their own
// the red card's black cell by the seam is lit like its black cell at the
// outer edge; in one group it also takes light in from the blue card's white
// cell across the seam.
TEST_P(ScanlineScatterGroups, LightSpreadsUnderCardsOfOneGroupOnly) {
  const GroupCase& c = GetParam();
  const std::string props = Backdrop() +
                            Prop("emberCard", "card.obj", -0.3, 0, Scattering("0.9 0.2 0.1", "300 0 1000", "1 0 0")) +
                            Prop("frostCard", "card.obj", 0.3, 0, Scattering("0.1 0.3 0.9", "300 0 1000", c.frostGroup));
  folder.WriteFile("cards.dv3", Scene(props, 0, "rayTraceShadows", false));
  rendered::Image picture(rendered::Render(folder.File("cards.dv3"), folder.File("cards.png"), kWidth, cardscene::kHeight));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);

  // Without scattering a white cell shows the card's colour, linear(0.9)
  // in its main channel, and a black cell nothing.
  const Light3 emberWhite = Region(picture, -0.5, -0.25, -0.35, -0.1);
  const Light3 emberBlackBySeam = Region(picture, -0.15, -0.25, -0.05, -0.1);
  const Light3 emberBlackByEdge = Region(picture, -0.55, 0.1, -0.45, 0.25);
  const Light3 frostWhite = Region(picture, 0.05, -0.25, 0.2, -0.1);
  const Light3 frostBlack = Region(picture, 0.45, -0.25, 0.55, -0.1);
  EXPECT_LT(emberWhite.r, 0.95 * cardscene::Linear(0.9)) << "the red card's white cell " << emberWhite;
  EXPECT_GT(emberWhite.r, 0.4) << "the red card's white cell " << emberWhite;
  EXPECT_GT(emberBlackByEdge.r, 0.05) << "the red card's black cell by its edge " << emberBlackByEdge;
  EXPECT_GT(frostBlack.b, 0.05) << "the blue card's black cell " << frostBlack;
  EXPECT_GT(frostWhite.b, 0.4) << "the blue card's white cell " << frostWhite;
  for (const Light3& ember : {emberWhite, emberBlackBySeam, emberBlackByEdge})
    EXPECT_LT(ember.b, 0.01) << "blue on the red card " << ember;
  for (const Light3& frost : {frostWhite, frostBlack}) EXPECT_LT(frost.r, 0.01) << "red on the blue card " << frost;
  if (c.crosses)
    EXPECT_GT(emberBlackBySeam.r, 1.3 * emberBlackByEdge.r)
        << "the black cells of the red card by the seam " << emberBlackBySeam << " and by its edge " << emberBlackByEdge;
  else
    EXPECT_LT(emberBlackBySeam.r, 1.15 * emberBlackByEdge.r)
        << "the black cells of the red card by the seam " << emberBlackBySeam << " and by its edge " << emberBlackByEdge;
}

const GroupCase kGroupCases[] = {
    {"GroupsOfTheirOwn", "2 0 0", false},
    {"OneGroup", "1 0 0", true},
};

INSTANTIATE_TEST_SUITE_P(Groups, ScanlineScatterGroups, ::testing::ValuesIn(kGroupCases),
                         [](const ::testing::TestParamInfo<GroupCase>& info) { return info.param.name; });

}  // namespace
