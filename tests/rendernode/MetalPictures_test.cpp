// Physically based metal cards under names of their own, rendered by the
// real programs in the scanline engine: a white metal, which reflects all
// light at normal incidence, shades as a metal just short of white does.

#include <gtest/gtest.h>

#include <cmath>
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

std::string Metal(const char* name, const char* colour) {
  return Material("Preview", "\t\tKdColor 1 1 1 1\n\t\tshaderTree\n\t\t\t{\n" +
                                 Node("PhysicalSurface", name,
                                      {Input("Color", colour), Input("Metallic", "1 0 0"),
                                       Input("Roughness", "1 0 0"), Input("Specular", "0.5 0.5 0.5")}) +
                                 "\t\t\ttindrelRoot \"" + name + "\"\n\t\t\t}\n");
}

TEST(MetalPictures, AWhiteMetalCardShadesAsOneJustShortOfWhite) {
  testsupport::TempFolder folder{"metal_pictures"};
  folder.WriteFile("wall.obj", cardscene::kWallObj);
  folder.WriteFile("card.obj", cardscene::kCardObj);
  // Rough metal under a sun turned well off the camera's axis: a soft
  // highlight, far from white, that both cards see alike.
  const std::string props = Backdrop() + Prop("whiteMetal", "card.obj", -0.5, 0, Metal("White", "1 1 1")) +
                            Prop("ivoryMetal", "card.obj", 0.5, 0, Metal("Ivory", "0.999 0.999 0.999"));
  folder.WriteFile("metal.dv3", Scene(props, 40, "doShadow", false));
  rendered::Image picture(rendered::Render(folder.File("metal.dv3"), folder.File("metal.png"), kWidth, cardscene::kHeight));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
  const Light3 white = Region(picture, -0.7, -0.2, -0.3, 0.2);
  const Light3 ivory = Region(picture, 0.3, -0.2, 0.7, 0.2);
  const Light3 backdropLeft = Region(picture, -1.6, -0.2, -1.2, 0.2);
  const Light3 backdropRight = Region(picture, 1.2, -0.2, 1.6, 0.2);
  const double w[3] = {white.r, white.g, white.b}, p[3] = {ivory.r, ivory.g, ivory.b};
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(w[c], p[c], 0.02 * p[c] + 0.004) << "channel " << c << ": white " << white << ", ivory " << ivory;
  // The backdrop around either card is alike.
  EXPECT_NEAR(backdropLeft.g, backdropRight.g, 0.01) << backdropLeft << " " << backdropRight;
}

}  // namespace
