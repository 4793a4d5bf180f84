// Toon pictures through the real driver and render node: ink outlines
// between two cards of materials of their own, at the picture's edges and
// across bucket edges, and cards shaded by toon nodes of their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "CardScene.h"
#include "RenderedScene.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using rendered::Channel;

// A grey backdrop far wider than the view, and two cards side by side at
// the same depth meeting at x = 0: "warmCard" from -0.8 to 0 and "coolCard"
// from 0 to 0.8, both from -0.3 to 0.3. The eye is at (0, 0, 2.9) with a
// 25.4 mm lens: at z = 0 the picture's width spans 4 units.
std::string Scene(int bucketSize, const std::string& production, const std::string& cameraChannels = "",
                  const std::string& cards = "") {
  const std::string twoCards = cards.empty() ? rendered::ColourCard("warmCard", -0.8, -0.3, 0, 0.3, 0, "0.9 0.2 0.1") +
                                                   rendered::ColourCard("coolCard", 0, -0.3, 0.8, 0.3, 0, "0.1 0.2 0.9")
                                             : cards;
  return "{\nversion\n\t{\n\tnumber 4.5\n\t}\n" + rendered::ColourCard("backdrop", -30, -30, 30, 30, -0.5, "0.8 0.8 0.8") +
         twoCards +
         rendered::SunAndMainCamera(Channel("focal", "focal", 25.4) + Channel("translateZ", "zTran", 2.9) +
                                    cameraChannels) +
         "renderDefaults\n\t{\n\tuseRenderer d5\n\tdraftSettings\n\t\t{\n\t\t}\n\tproductionSettings\n\t\t{\n" +
         production + "\t\t}\n\trenderQuality 1\n\tauto 1\n\tpixelSamples 3\n\tbucketSize " +
         std::to_string(bucketSize) + "\n\t}\n}\n";
}

const char* kOutlines = "\t\tdrawToonOutline 1\n\t\ttoonOutlineStyle 3\n";

class ToonPictures : public ::testing::Test {
 protected:
  std::string Render(const std::string& scene, const std::string& name, int w, int h) {
    folder.WriteFile(name + ".dv3", scene);
    return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), w, h);
  }
  testsupport::TempFolder folder{"toon_pictures"};
};

}  // namespace

// Two cards of materials of their own meeting at equal depth and facing
// the same way, in a picture whose size is no multiple of any bucket size:
// the outline runs along their border and around them, their middles keep
// their own colours, the picture's edges carry no ink, and the picture is
// the same byte for byte in buckets of 8, 16, 32 and 64 pixels (no seam
// where a bucket ends).
TEST_F(ToonPictures, TwoCardsOfTheirOwnMaterialsAreOutlinedAlikeInBucketsOfAnySize) {
  const int w = 97, h = 61;
  const rendered::Picture plain(Render(Scene(16, ""), "plain", w, h));
  ASSERT_TRUE(plain.Ok());
  std::vector<std::string> files;
  for (int b : {8, 16, 32, 64}) files.push_back(Render(Scene(b, kOutlines), "buckets" + std::to_string(b), w, h));
  const std::string first = testsupport::ReadBytes(files[0]);
  ASSERT_FALSE(first.empty());
  for (size_t k = 1; k < files.size(); ++k) EXPECT_TRUE(testsupport::ReadBytes(files[k]) == first) << files[k];
  const rendered::Picture p(files[0]);
  ASSERT_TRUE(p.Ok());
  ASSERT_EQ(p.Width(), w);
  // At z = 0 a unit spans w / 4 pixels: the border at column 48.5, the
  // cards from rows 23.2 to 37.8 and columns 29.1 to 67.9.
  const double unit = w / 4.0;
  const int border = w / 2, top = int(std::ceil(h / 2.0 - 0.3 * unit)), bottom = int(std::floor(h / 2.0 + 0.3 * unit));
  EXPECT_LT(p.Block(border - 1, top + 2, border + 1, bottom - 2), 60) << "the border between the cards";
  EXPECT_GT(plain.Block(border - 1, top + 2, border + 1, bottom - 2), 60) << "the border without outlines";
  const int warm = int(w / 2.0 - 0.4 * unit), cool = int(w / 2.0 + 0.4 * unit);
  for (int x : {warm, cool}) {
    const std::vector<double> inked = p.Colour(x - 2, top + 4, x + 2, bottom - 4);
    const std::vector<double> bare = plain.Colour(x - 2, top + 4, x + 2, bottom - 4);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(inked[c], bare[c], 1) << "the middle of the card at column " << x;
  }
  EXPECT_GT(p.Colour(warm - 2, top + 4, warm + 2, bottom - 4)[0], 150) << "the warm card is red";
  EXPECT_GT(p.Colour(cool - 2, top + 4, cool + 2, bottom - 4)[2], 150) << "the cool card is blue";
  int inked = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((x == 0 || y == 0 || x == w - 1 || y == h - 1) && std::abs(p.Grey(x, y) - plain.Grey(x, y)) > 2 && ++inked <= 5)
        ADD_FAILURE() << "pixel " << x << ", " << y << " of the picture's edge is " << p.Grey(x, y) << " against "
                      << plain.Grey(x, y);
  EXPECT_EQ(inked, 0);
}

// Under depth of field the flat backdrop well away from the cards carries
// no ink: a sample that the blurred backdrop missed read as a hole in it,
// and the hole's rim as an edge, leaving a dark brush dab in the grey.
TEST_F(ToonPictures, TheBlurredBackdropAwayFromTheCardsCarriesNoInk) {
  const int w = 97, h = 61;
  const std::string blur = "\t\tuseDOF 1\n\t\tdepthOfField 1\n";
  const std::string lens = Channel("focusDistance", "focusDistance", 4) + Channel("fStop", "fStop", 0.1);
  const rendered::Picture plain(Render(Scene(16, blur, lens), "plain", w, h));
  const rendered::Picture p(Render(Scene(16, kOutlines + blur, lens), "outlined", w, h));
  ASSERT_TRUE(plain.Ok());
  ASSERT_TRUE(p.Ok());
  ASSERT_EQ(p.Width(), w);
  // The cards with a margin their outline and blur may reach.
  const double unit = w / 4.0;
  const int x0 = int(w / 2.0 - 0.8 * unit) - 6, x1 = int(w / 2.0 + 0.8 * unit) + 6;
  const int y0 = int(h / 2.0 - 0.3 * unit) - 6, y1 = int(h / 2.0 + 0.3 * unit) + 6;
  EXPECT_LT(p.Block(x0 + 5, y0 + 8, x0 + 7, y1 - 8), plain.Block(x0 + 5, y0 + 8, x0 + 7, y1 - 8) - 40)
      << "the warm card's left rim is inked";
  // The backdrop's grey, 0.8 stored as 204.
  int inked = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (x >= x0 && x < x1 && y >= y0 && y < y1) continue;
      if (std::abs(p.Grey(x, y) - 204) > 3 && ++inked <= 5)
        ADD_FAILURE() << "pixel " << x << ", " << y << " of the backdrop is " << p.Grey(x, y) << " (without outlines "
                      << plain.Grey(x, y) << ")";
    }
  EXPECT_EQ(inked, 0);
}

// Cards shaded through toon nodes of names of their own ("WarmToon" and
// "CoolToon", each with its own light and dark colours), under a sun
// straight at them: each lit card shows its own node's light colour, as a
// plain card of that colour below it does.
TEST_F(ToonPictures, EachToonNodeShadesItsCardInItsOwnLightColour) {
  using cardscene::Input;
  using cardscene::Node;
  using cardscene::Prop;
  using cardscene::Region;
  using cardscene::Tree;
  folder.WriteFile("wall.obj", cardscene::kWallObj);
  folder.WriteFile("card.obj", cardscene::kCardObj);
  const struct Case {
    const char* name;
    const char* light;
    const char* dark;
    int strong;
  } cases[] = {{"WarmToon", "1 0.1 0.1", "0.1 1 0.1", 0}, {"CoolToon", "0.1 0.1 1", "1 1 0.1", 2}};
  std::string props = cardscene::Backdrop();
  for (size_t i = 0; i < 2; ++i) {
    const Case& c = cases[i];
    const double x = i == 0 ? -0.6 : 0.6;
    const std::string toon = Node("toon", c.name,
                                  {Input("LightColor", c.light), Input("DarkColor", c.dark), Input("InkColor", "0 0 0"),
                                   Input("Spread", "0.2 0 0"), Input("LineWidth", "0.1 0 0")});
    props += Prop(std::string(c.name) + "Card", "card.obj", x, 0.45,
                  rendered::Material(std::string(c.name) + "Paint", Tree({Input("Diffuse_Color", "1 1 1", c.name)}, {toon})));
    props += Prop(std::string(c.name) + "Plain", "card.obj", x, -0.45,
                  rendered::Material(std::string(c.name) + "Plain", Tree({Input("Diffuse_Color", c.light)})));
  }
  const rendered::Image picture(
      Render(cardscene::Scene(props, 0, "doShadow", false), "toon", cardscene::kWidth, cardscene::kHeight));
  ASSERT_TRUE(picture.Ok() && picture.Width() == cardscene::kWidth);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].name);
    const double x = i == 0 ? -0.6 : 0.6;
    for (int block = 0; block < 4; ++block) {
      const double bx = x - 0.25 + 0.125 * block;
      const cardscene::Light3 top = Region(picture, bx, 0.3, bx + 0.125, 0.6);
      const cardscene::Light3 bottom = Region(picture, bx, -0.6, bx + 0.125, -0.3);
      ASSERT_GT(bottom[cases[i].strong], 0.05) << "the plain card is lit: " << bottom;
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(top[c], bottom[c], 0.01 + 0.03 * bottom[c]) << "block " << block << ": " << top << " against " << bottom;
    }
  }
}
