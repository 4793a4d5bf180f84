// Morph targets and materials of two props under names of their own,
// rendered by the real programs in both engines: each prop bends by its own
// morph, at its own dial's value in the frame rendered, even when both
// morphs and both dials bear one name, and each face shows the material its
// own prop gives the name it uses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "RenderedScene.h"
#include "TempFolder.h"

namespace {

using rendered::Keyed;

// The offsets of a morph of a four-corner card: corners 0 and 1 are its
// lower edge, 2 and 3 its upper one; each moves by dy.
std::string Deltas(int first, int second, double dy) {
  char text[256];
  snprintf(text, sizeof text,
           "\t\t\tindexes 2\n\t\t\tnumbDeltas 4\n\t\t\tdeltas\n\t\t\t\t{\n\t\t\t\td %d 0 %g 0\n"
           "\t\t\t\td %d 0 %g 0\n\t\t\t\t}\n",
           first, dy, second, dy);
  return text;
}

// A value operation adding the channel "Dial" of the actor named.
std::string FromDial(const std::string& actor) {
  return "\t\t\tvalueOpDeltaAdd\n\t\t\t\t_NO_FIG_\n\t\t\t\t" + actor + "\n\t\t\t\tDial\n\t\t\tdeltaAddDelta 1\n";
}

std::string Material(const std::string& name, const char* rgb) {
  return "\tmaterial " + name + "\n\t\t{\n\t\tKdColor " + rgb + " 1\n\t\tKsColor 0 0 0 1\n\t\t}\n";
}

// A card 0.9 wide from x0 and from y -0.45 to 0.45 in the scene's own text,
// its face in the material "Paint".
std::string Card(double x0) {
  char text[512];
  snprintf(text, sizeof text,
           "\tgeomCustom\n\t\t{\n\t\tv %g -0.45 0\n\t\tv %g -0.45 0\n\t\tv %g 0.45 0\n\t\tv %g 0.45 0\n"
           "\t\tusemtl Paint\n\t\tf 1 2 3 4\n\t\t}\n",
           x0, x0 + 0.9, x0 + 0.9, x0);
  return text;
}

std::string Prop(const std::string& name, const std::string& geometry, const std::string& channels,
                 const std::string& materials) {
  return "prop " + name + "\n\t{\n" + geometry + "\tname " + name + "\n\ton\n\tchannels\n\t\t{\n" + channels +
         "\t\t}\n" + materials + "\t}\n";
}

// The props, an infinite light shining down -z onto them and a camera with a
// 25.4 mm lens whose eye is at (0, 0, 4): at z = 0 one unit spans 40 pixels
// of a 160 x 120 picture, whose middle is the origin.
std::string Scene(const std::string& props) {
  return "{\nversion\n\t{\n\tnumber 4.5\n\t}\nmovieInfo\n\t{\n\tnumFrames 30\n\t}\n" + props +
         rendered::SunAndMainCamera(rendered::Channel("focal", "focal", 25.4) +
                                    rendered::Channel("translateZ", "zTran", 2.9)) +
         "renderDefaults\n\t{\n\tuseRenderer d5\n\tnewWinWidth 160\n\tnewWinHeight 120\n\tauto 1\n"
         "\tpixelSamples 3\n\t}\n}\n";
}

const int kWidth = 160, kHeight = 120;

struct Colour {
  double r = 0, g = 0, b = 0;
};

// The mean colour over the square of side 2 * half pixels about the scene
// point (x, y) at z = 0.
Colour Around(const rendered::Picture& picture, double x, double y, int half) {
  const int px = static_cast<int>(std::lround(kWidth / 2 + 40 * x));
  const int py = static_cast<int>(std::lround(kHeight / 2 - 40 * y));
  const std::vector<double> c = picture.Colour(px - half, py - half, px + half, py + half);
  return Colour{c[0], c[1], c[2]};
}

std::string Describe(const Colour& c) {
  char text[64];
  snprintf(text, sizeof text, "(%.0f, %.0f, %.0f)", c.r, c.g, c.b);
  return text;
}

enum Hue { kRed, kGreen, kBlue, kYellow };

// Whether the colour is lit and of the hue, its other channels well below.
bool Shows(const Colour& c, Hue hue) {
  switch (hue) {
    case kRed:
      return c.r > 120 && c.r > 3 * c.g && c.r > 3 * c.b;
    case kGreen:
      return c.g > 120 && c.g > 3 * c.r && c.g > 3 * c.b;
    case kBlue:
      return c.b > 120 && c.b > 3 * c.r && c.b > 3 * c.g;
    case kYellow:
      return c.r > 120 && c.g > 120 && c.r > 3 * c.b && c.g > 3 * c.b;
  }
  return false;
}

bool Dark(const Colour& c) { return std::max({c.r, c.g, c.b}) < 12; }

// A card of the scene, where its edges should be, and its colour.
struct Shape {
  const char* name;
  double x0, bottom, top;
  Hue hue;
};

// Down the middle column of each card, every point well inside its edges
// shows the card's colour and every point well outside shows nothing.
void ExpectCards(const rendered::Picture& picture, const std::vector<Shape>& cards) {
  for (const Shape& card : cards)
    for (double y = -1.35; y <= 1.36; y += 0.1) {
      const double margin = 0.08;
      if (std::fabs(y - card.bottom) < margin || std::fabs(y - card.top) < margin) continue;
      const Colour c = Around(picture, card.x0 + 0.45, y, 2);
      if (y > card.bottom && y < card.top)
        EXPECT_TRUE(Shows(c, card.hue)) << card.name << " at y " << y << ": " << Describe(c);
      else
        EXPECT_TRUE(Dark(c)) << "beside " << card.name << " at y " << y << ": " << Describe(c);
    }
}

class MorphPictures : public ::testing::Test {
 protected:
  // Renders the frame of the scene in the engine asked for; the driver's log
  // into told.
  std::string Render(const std::string& scene, bool pathTracer, int frame, std::string* told) {
    const std::string text = pathTracer ? rendered::AskForPathTracer(scene) : scene;
    EXPECT_FALSE(text.empty());
    const std::string name = std::string(pathTracer ? "traced" : "scanline") + std::to_string(frame);
    folder.WriteFile(name + ".dv3", text);
    return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), kWidth, kHeight, told, frame);
  }

  // The frame rendered in both engines shows the cards, and nothing is
  // warned of.
  void ExpectFrame(const std::string& scene, int frame, const std::vector<Shape>& cards) {
    for (const bool pathTracer : {false, true}) {
      SCOPED_TRACE(std::string(pathTracer ? "path tracer" : "scanline engine") + ", frame " + std::to_string(frame));
      std::string log;
      rendered::Picture picture(Render(scene, pathTracer, frame, &log));
      ASSERT_TRUE(picture.Ok());
      ASSERT_EQ(picture.Width(), kWidth);
      EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
      ExpectCards(picture, cards);
    }
  }

  testsupport::TempFolder folder{"morph_pictures"};
};

// Both props have a morph "Bulge": the left one's lifts the card's upper
// edge by 0.5 and stands at 1; the right one's lowers the lower edge by 0.5
// and is keyed from 0.4 at the first frame to 1 at the eleventh. Each card
// bends by its own morph at its own value in both engines.
TEST_F(MorphPictures, TwoPropsBendEachByItsOwnMorphOfOneNameAtItsOwnValue) {
  const std::string scene =
      Scene(Prop("LeftCard", Card(-1.5), Keyed("targetGeom", "Bulge", {{0, 1}}, Deltas(2, 3, 0.5)),
                 Material("Paint", "0.9 0.1 0.1")) +
            Prop("RightCard", Card(0.6), Keyed("targetGeom", "Bulge", {{0, 0.4}, {10, 1}}, Deltas(0, 1, -0.5)),
                 Material("Paint", "0.1 0.1 0.9")));
  const struct {
    int frame;
    double rightBottom;
  } frames[] = {{1, -0.65}, {11, -0.95}};
  for (const auto& f : frames)
    ExpectFrame(scene, f.frame, {{"LeftCard", -1.5, -0.45, 0.95, kRed}, {"RightCard", 0.6, f.rightBottom, 0.45, kBlue}});
}

// Each morph "Bulge" is driven by its own prop's dial "Dial": the left dial
// is keyed from 0 to 1 at the eleventh frame, the right one stands at 0.5.
TEST_F(MorphPictures, EachPropsDialDrivesItsOwnMorph) {
  const std::string scene =
      Scene(Prop("LeftCard", Card(-1.5),
                 Keyed("valueParm", "Dial", {{0, 0}, {10, 1}}) +
                     Keyed("targetGeom", "Bulge", {{0, 0}}, Deltas(2, 3, 0.5) + FromDial("LeftCard")),
                 Material("Paint", "0.9 0.1 0.1")) +
            Prop("RightCard", Card(0.6),
                 Keyed("valueParm", "Dial", {{0, 0.5}}) +
                     Keyed("targetGeom", "Bulge", {{0, 0}}, Deltas(0, 1, -0.5) + FromDial("RightCard")),
                 Material("Paint", "0.1 0.1 0.9")));
  const struct {
    int frame;
    double leftTop;
  } frames[] = {{1, 0.45}, {11, 0.95}};
  for (const auto& f : frames)
    ExpectFrame(scene, f.frame, {{"LeftCard", -1.5, -0.45, f.leftTop, kRed}, {"RightCard", 0.6, -0.7, 0.45, kBlue}});
}

// Morphs that declare fifty million offsets each and list two: the render
// node, held to 3 GB of address space, reads them in the memory their lines
// take and renders the frame. The left card's "Bulge" lifts its upper edge
// by 0.5; the right card's "Sag" lowers its lower edge by 0.5 and stands at
// 1; the right card's other morphs list offsets too small to count and
// change nothing.
TEST_F(MorphPictures, MorphsDeclaringFarMoreOffsetsThanTheyListTakeOnlyWhatTheirLinesNeed) {
  if (!rendered::AddressSpaceCapUsable()) GTEST_SKIP() << "a sanitizer build cannot run under an address-space cap";
  auto declared = [](const char* lines) {
    return std::string("\t\t\tindexes 50000000\n\t\t\tnumbDeltas 4\n\t\t\tdeltas\n\t\t\t\t{\n") + lines +
           "\t\t\t\t}\n";
  };
  std::string idle;
  for (int i = 0; i < 8; ++i)
    idle += Keyed("targetGeom", ("Idle" + std::to_string(i)).c_str(), {{0, 1}},
                  declared("\t\t\t\td 0 0 1e-7 0\n\t\t\t\td 1 0 0 1e-8\n"));
  const std::string scene =
      Scene(Prop("LeftCard", Card(-1.5),
                 Keyed("targetGeom", "Bulge", {{0, 1}}, declared("\t\t\t\td 2 0 0.5 0\n\t\t\t\td 3 0 0.5 0\n")),
                 Material("Paint", "0.9 0.1 0.1")) +
            Prop("RightCard", Card(0.6),
                 idle + Keyed("targetGeom", "Sag", {{0, 1}}, declared("\t\t\t\td 0 0 -0.5 0\n\t\t\t\td 1 0 -0.5 0\n")),
                 Material("Paint", "0.1 0.1 0.9")));
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(pathTracer ? "path tracer" : "scanline engine");
    const std::string name = pathTracer ? "declared_traced" : "declared_scanline";
    folder.WriteFile(name + ".dv3", pathTracer ? rendered::AskForPathTracer(scene) : scene);
    std::string log;
    rendered::Picture picture(rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), kWidth, kHeight,
                                               &log, 1, rendered::HeldRenderNode(folder.File("held.sh"), 3000000)));
    ASSERT_TRUE(picture.Ok()) << log;
    ASSERT_EQ(picture.Width(), kWidth);
    ExpectCards(picture, {{"LeftCard", -1.5, -0.45, 0.95, kRed}, {"RightCard", 0.6, -0.95, 0.45, kBlue}});
  }
}

// Two cards side by side from x0 and y0, 0.6 high: the left one's face in
// the material "Left", the right one's in "Right".
std::string TwoCards(double x0, double y0) {
  char text[768];
  snprintf(text, sizeof text,
           "\tgeomCustom\n\t\t{\n\t\tv %g %g 0\n\t\tv %g %g 0\n\t\tv %g %g 0\n\t\tv %g %g 0\n"
           "\t\tv %g %g 0\n\t\tv %g %g 0\n\t\tv %g %g 0\n\t\tv %g %g 0\n"
           "\t\tg first\n\t\tusemtl Left\n\t\tf 1 2 3 4\n\t\tg second\n\t\tusemtl Right\n\t\tf 5 6 7 8\n\t\t}\n",
           x0, y0, x0 + 0.9, y0, x0 + 0.9, y0 + 0.6, x0, y0 + 0.6, x0 + 1.0, y0, x0 + 1.9, y0, x0 + 1.9, y0 + 0.6,
           x0 + 1.0, y0 + 0.6);
  return text;
}

// Two props of two materials each, "Left" and "Right", each prop with
// colours of its own: every face shows its own prop's material of the name
// it uses, in both engines.
TEST_F(MorphPictures, TwoMaterialsOfOnePropAndMaterialsOfOneNameOnTwoProps) {
  const std::string scene =
      Scene(Prop("Upper", TwoCards(-0.95, 0.2), "", Material("Left", "0.9 0.1 0.1") + Material("Right", "0.1 0.9 0.1")) +
            Prop("Lower", TwoCards(-0.95, -0.8), "",
                 Material("Right", "0.9 0.9 0.1") + Material("Left", "0.1 0.1 0.9")));
  struct Face {
    const char* where;
    double x, y;
    Hue hue;
  };
  const Face faces[] = {{"upper left", -0.5, 0.5, kRed},
                        {"upper right", 0.5, 0.5, kGreen},
                        {"lower left", -0.5, -0.5, kBlue},
                        {"lower right", 0.5, -0.5, kYellow}};
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(pathTracer ? "path tracer" : "scanline engine");
    std::string log;
    rendered::Picture picture(Render(scene, pathTracer, 1, &log));
    ASSERT_TRUE(picture.Ok());
    ASSERT_EQ(picture.Width(), kWidth);
    EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
    for (const Face& face : faces)
      for (const double dx : {-0.25, 0.0, 0.25})
        for (const double dy : {-0.15, 0.0, 0.15}) {
          const Colour c = Around(picture, face.x + dx, face.y + dy, 2);
          EXPECT_TRUE(Shows(c, face.hue)) << face.where << " at " << dx << ", " << dy << ": " << Describe(c);
        }
    // Between the faces nothing is drawn.
    for (const double y : {-0.5, 0.5}) EXPECT_TRUE(Dark(Around(picture, 0, y, 1))) << Describe(Around(picture, 0, y, 1));
    EXPECT_TRUE(Dark(Around(picture, -0.5, 0, 2))) << Describe(Around(picture, -0.5, 0, 2));
  }
}

}  // namespace
