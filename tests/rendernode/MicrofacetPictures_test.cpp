// The microfacet highlight node of the scanline engine through the real
// programs: two black cards under names of their own, each lit only by a
// "ks_microfacet" node of its own roughness, show the highlight the
// Beckmann distribution gives at each place, region by region.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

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
using cardscene::Tree;
using rendered::Material;

// A card without diffuse light whose highlight comes from a microfacet node
// of the roughness and strength given.
std::string Facet(const char* roughness, const char* ks) {
  return Material("Preview",
                  Tree({Input("Diffuse_Color", "0 0 0"), Input("AlternateSpecular", "1 1 1", "Facet:out")},
                       {Node("ks_microfacet", "Facet",
                             {Input("Specular_Color", "1 1 1"), Input("roughness", roughness), Input("Ks", ks)})}));
}

// The worked highlight at (x, y) on a card facing the eye at (0, 0, 4) in
// the sun straight down -z: Ks e^(-tan^2 / m^2) / (m^2 cos^4) / |L - V|^2,
// the angle being that between the normal and the half vector of L and V.
double Highlight(double x, double y, double m, double ks) {
  const double d = std::sqrt(x * x + y * y + 16);
  const double h[3] = {-x / d, -y / d, 1 + 4 / d};  // L - V
  const double hh = h[0] * h[0] + h[1] * h[1] + h[2] * h[2];
  const double c = h[2] / std::sqrt(hh), t2 = 1 / (c * c) - 1;
  return ks * std::exp(-t2 / (m * m)) / (m * m * c * c * c * c) / hh;
}

TEST(MicrofacetPictures, EachCardShowsTheHighlightOfItsOwnRoughness) {
  testsupport::TempFolder folder{"microfacet_pictures"};
  folder.WriteFile("wall.obj", cardscene::kWallObj);
  folder.WriteFile("card.obj", cardscene::kCardObj);
  const std::string props = Backdrop("0 0 0") + Prop("glossCard", "card.obj", -0.6, 0, Facet("0.2 0 1", "0.15 0 1")) +
                            Prop("satinCard", "card.obj", 0.6, 0, Facet("0.4 0 1", "0.15 0 1"));
  folder.WriteFile("facets.dv3", Scene(props, 0, "rayTraceShadows", false));
  rendered::Image picture(rendered::Render(folder.File("facets.dv3"), folder.File("facets.png"), kWidth, kHeight));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
  const struct {
    const char* card;
    double left, m;
  } cards[] = {{"glossCard", -0.85, 0.2}, {"satinCard", 0.35, 0.4}};
  for (const auto& card : cards)
    for (double x = card.left; x < card.left + 0.5; x += 0.1)
      for (double y : {-0.2, 0.0, 0.2}) {
        const Light3 l = Region(picture, x, y, x + 0.05, y + 0.05);
        const double want = Highlight(x + 0.025, y + 0.025, card.m, 0.15);
        EXPECT_NEAR(l.r, want, 0.04 * want) << card.card << " at x " << x << ", y " << y << ": " << l;
        EXPECT_NEAR(l.b, l.r, 0.01) << card.card << " at x " << x << ", y " << y << ": " << l;
      }
  // Between the cards only the black backdrop shows.
  EXPECT_LT(Region(picture, -0.25, -0.2, 0.25, 0.2).r, 0.005);
}

}  // namespace
