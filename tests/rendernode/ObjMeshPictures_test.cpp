// Props read from OBJ meshes, rendered by the real programs in both engines:
// which material block their faces take, and texture coordinates named by
// corner numbers counted back from the last line read.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../imagefiles/EFIMipMapTestUtil.h"
#include "RenderedScene.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using rendered::Channel;
using rendered::Material;


std::string Coloured(const std::string& name, const char* rgb) {
  return Material(name, std::string("\t\tKdColor ") + rgb + " 1\n\t\tKsColor 0 0 0 1\n");
}

// A prop of the geometry line, moved along x, with its material blocks.
std::string Prop(const std::string& name, const std::string& geometry, double x, const std::string& materials) {
  return "prop " + name + "\n\t{\n\t" + geometry + "\n\tname " + name + "\n\ton\n\tchannels\n\t\t{\n" +
         Channel("translateX", "xTran", x) + "\t\t}\n" + materials + "\t}\n";
}

// The props, an infinite light shining down -z onto them and a camera with a
// 25.4 mm lens whose eye is at (0, 0, 4): at z = 0 one unit spans 40 pixels
// of a 160 x 120 picture, whose middle is the origin.
std::string Scene(const std::string& props) {
  return "{\nversion\n\t{\n\tnumber 4.5\n\t}\n" + props +
         rendered::SunAndMainCamera(Channel("focal", "focal", 25.4) + Channel("translateZ", "zTran", 2.9)) +
         "renderDefaults\n\t{\n\tuseRenderer d5\n\tnewWinWidth 160\n\tnewWinHeight 120\n\tauto 1\n"
         "\tpixelSamples 3\n\t}\n}\n";
}

const int kWidth = 160, kHeight = 120;
int PixelX(double x) { return static_cast<int>(std::lround(kWidth / 2 + 40 * x)); }
int PixelY(double y) { return static_cast<int>(std::lround(kHeight / 2 - 40 * y)); }

struct Colour {
  double r = 0, g = 0, b = 0;
};

// The mean colour of the picture over the square of side 2 * half pixels
// about the scene point (x, y) at z = 0.
Colour Around(const rendered::Image& image, double x, double y, int half) {
  Colour c;
  int n = 0;
  for (int py = PixelY(y) - half; py < PixelY(y) + half; ++py)
    for (int px = PixelX(x) - half; px < PixelX(x) + half; ++px, ++n) {
      const rendered::Rgba p = image.Pixel(px, py);
      c.r += p.r, c.g += p.g, c.b += p.b;
    }
  c.r /= n, c.g /= n, c.b /= n;
  return c;
}

double Distance(const Colour& a, const Colour& b) {
  return std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
}

std::string Describe(const Colour& c) {
  char text[64];
  snprintf(text, sizeof text, "(%.0f, %.0f, %.0f)", c.r, c.g, c.b);
  return text;
}

// Around the middle of the left and of the right panel, the channel given
// (0 red, 1 green, 2 blue) stands out well above the other two.
void ExpectPanelsStandOut(const rendered::Image& picture, int leftChannel, int rightChannel, const std::string& log) {
  const struct {
    const char* panel;
    double x;
    int channel;
  } panels[] = {{"left", -0.55, leftChannel}, {"right", 0.55, rightChannel}};
  for (const auto& panel : panels) {
    const Colour c = Around(picture, panel.x, 0, 8);
    const double v[3] = {c.r, c.g, c.b};
    for (int other = 0; other < 3; ++other) {
      if (other == panel.channel) continue;
      EXPECT_GT(v[panel.channel], 3 * v[other] + 20) << panel.panel << " panel " << Describe(c) << "\n" << log;
    }
  }
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ObjMeshPictures : public ::testing::Test {
 protected:
  // Renders the scene in the engine asked for; the driver's log into told.
  std::string Render(const std::string& scene, bool pathTracer, const std::string& name, std::string* told) {
    const std::string text = pathTracer ? rendered::AskForPathTracer(scene) : scene;
    EXPECT_FALSE(text.empty());
    folder.WriteFile(name + ".dv3", text);
    return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), kWidth, kHeight, told);
  }

  testsupport::TempFolder folder{"obj_pictures"};
};

// A square card from x0 to x0 + 0.9 and y -0.45 to 0.45, in an OBJ file
// without "usemtl".
std::string Card(double x0) {
  char text[256];
  snprintf(text, sizeof text, "v %g -0.45 0\nv %g -0.45 0\nv %g 0.45 0\nv %g 0.45 0\nf 1 2 3 4\n", x0, x0 + 0.9,
           x0 + 0.9, x0);
  return text;
}

// Faces that name no material take the prop's block named "Preview", each
// prop its own; a prop whose only block has another name renders with the
// default material, grey and lit, in both engines alike, and the user is
// told which prop and material.
TEST_F(ObjMeshPictures, FacesWithoutUsemtlTakeTheirPropsPreviewBlockInBothEngines) {
  folder.WriteFile("red.obj", Card(-1.5));
  folder.WriteFile("blue.obj", Card(-0.45));
  folder.WriteFile("named.obj", Card(0.6));
  const std::string scene =
      Scene(Prop("redCard", "objFileGeom 0 0 red.obj", 0, Coloured("Preview", "0.9 0.1 0.1")) +
            Prop("blueCard", "objFileGeom 0 0 blue.obj", 0, Coloured("Preview", "0.1 0.1 0.9")) +
            Prop("namedCard", "objFileGeom 0 0 named.obj", 0, Coloured("Floor", "0.1 0.9 0.1")));
  const std::string told =
      "Warning: Prop namedCard has the material Floor, which no face of its geometry file named.obj uses";
  Colour named[2];
  for (int engine = 0; engine < 2; ++engine) {
    const bool pathTracer = engine == 1;
    SCOPED_TRACE(pathTracer ? "path tracer" : "scanline engine");
    std::string log;
    rendered::Image picture(Render(scene, pathTracer, pathTracer ? "traced" : "scanline", &log));
    ASSERT_TRUE(picture.Ok());
    ASSERT_EQ(picture.Width(), kWidth);
    const Colour red = Around(picture, -1.05, 0, 10), blue = Around(picture, 0, 0, 10);
    named[engine] = Around(picture, 1.05, 0, 10);
    EXPECT_GT(red.r, 150) << Describe(red);
    EXPECT_GT(red.r, 4 * red.g) << Describe(red);
    EXPECT_GT(red.r, 4 * red.b) << Describe(red);
    EXPECT_GT(blue.b, 150) << Describe(blue);
    EXPECT_GT(blue.b, 4 * blue.r) << Describe(blue);
    EXPECT_GT(blue.b, 4 * blue.g) << Describe(blue);
    // The default material: grey, lit, and not the block's green.
    EXPECT_GT(named[engine].g, 80) << Describe(named[engine]);
    EXPECT_LT(Distance(named[engine], Colour{named[engine].g, named[engine].g, named[engine].g}), 4)
        << Describe(named[engine]);
    EXPECT_EQ(Count(log, told), 1u) << log;
    EXPECT_EQ(log.find("Prop redCard"), std::string::npos) << log;
    EXPECT_EQ(log.find("Prop blueCard"), std::string::npos) << log;
  }
  EXPECT_LT(Distance(named[0], named[1]), 0.08 * named[0].g)
      << Describe(named[0]) << " against " << Describe(named[1]);
}

// A textured square from x0 to x0 + 0.9 and y -0.45 to 0.45, its corners
// named by numbers counted from the first line or back from the last.
std::string Panel(double x0, bool countedBack, const char* indent = "") {
  char text[512];
  snprintf(text, sizeof text,
           "%sv %g -0.45 0\n%sv %g -0.45 0\n%sv %g 0.45 0\n%sv %g 0.45 0\n%svt 0 0\n%svt 1 0\n%svt 1 1\n%svt 0 1\n"
           "%susemtl Panel\n%s%s\n",
           indent, x0, indent, x0 + 0.9, indent, x0 + 0.9, indent, x0, indent, indent, indent, indent, indent, indent,
           countedBack ? "f -4/-4 -3/-3 -2/-2 -1/-1" : "f 1/1 2/2 3/3 4/4");
  return text;
}

// The material "Panel": the picture (the four-colour one unless another
// is named), its edges clamped.
std::string PanelMaterial(const std::string& picture = "four_colours.png") {
  return Material(
      "Panel",
      "\t\tKdColor 1 1 1 1\n\t\tshaderTree\n\t\t\t{\n"
      "\t\t\tnode \"dravo\" \"Dravo Surface\"\n\t\t\t\t{\n\t\t\t\tname \"Dravo Surface\"\n"
      "\t\t\t\tnodeInput \"Diffuse_Color\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 1 1 1\n\t\t\t\t\tnode \"Image Map:out\"\n"
      "\t\t\t\t\t}\n\t\t\t\tnodeInput \"Highlight_Value\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 0 0 0\n\t\t\t\t\t}\n"
      "\t\t\t\tnodeInput \"Reflection_Value\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 0 0 0\n\t\t\t\t\t}\n\t\t\t\t}\n"
      "\t\t\tnode \"image_map\" \"Image Map\"\n\t\t\t\t{\n\t\t\t\tname \"Image Map\"\n"
      "\t\t\t\tnodeInput \"Image_Source\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue -1 0 0\n"
      "\t\t\t\t\tfile \"" + picture + "\"\n\t\t\t\t\t}\n"
      "\t\t\t\tnodeInput \"Image_Mapped\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 3 0 0\n\t\t\t\t\t}\n\t\t\t\t}\n"
      "\t\t\ttindrelRoot \"Dravo Surface\"\n\t\t\t}\n");
}

// Three panels of one texture: an OBJ file naming its corners from the
// first line, one naming them back from the last, and a mesh in the scene
// file naming them back from the last. Each quarter of each panel shows the
// texel of its corner, the same on all three, in both engines.
TEST_F(ObjMeshPictures, CornersCountedBackShowTheTextureAsCornersCountedFromTheStart) {
  folder.WriteFile("four_colours.png",
                   testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/four_colours.png"));
  folder.WriteFile("forward.obj", Panel(-1.5, false));
  folder.WriteFile("backward.obj", Panel(-0.45, true));
  const std::string scene = Scene(
      Prop("forwardPanel", "objFileGeom 0 0 forward.obj", 0, PanelMaterial()) +
      Prop("backwardPanel", "objFileGeom 0 0 backward.obj", 0, PanelMaterial()) +
      Prop("inlinePanel", "geomCustom\n\t\t{\n" + Panel(0.6, true, "\t\t") + "\t\t}", 0, PanelMaterial()));
  const double left[3] = {-1.5, -0.45, 0.6};
  // The middles of the four quarters, as fractions of the panel.
  const double quarters[4][2] = {{0.2, 0.2}, {0.8, 0.2}, {0.2, 0.8}, {0.8, 0.8}};
  std::vector<Colour> forward[2];
  for (int engine = 0; engine < 2; ++engine) {
    const bool pathTracer = engine == 1;
    SCOPED_TRACE(pathTracer ? "path tracer" : "scanline engine");
    std::string log;
    rendered::Image picture(Render(scene, pathTracer, pathTracer ? "traced" : "scanline", &log));
    ASSERT_TRUE(picture.Ok());
    ASSERT_EQ(picture.Width(), kWidth);
    EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
    for (const double (&q)[2] : quarters)
      forward[engine].push_back(Around(picture, left[0] + 0.9 * q[0], -0.45 + 0.9 * q[1], 3));
    // The texture's four texels, each its own colour.
    for (int a = 0; a < 4; ++a)
      for (int b = a + 1; b < 4; ++b)
        EXPECT_GT(Distance(forward[engine][a], forward[engine][b]), 60)
            << "quarters " << a << " and " << b << ": " << Describe(forward[engine][a]) << ", "
            << Describe(forward[engine][b]);
    for (int panel = 1; panel < 3; ++panel)
      for (int k = 0; k < 4; ++k) {
        const Colour c = Around(picture, left[panel] + 0.9 * quarters[k][0], -0.45 + 0.9 * quarters[k][1], 3);
        EXPECT_LT(Distance(c, forward[engine][k]), 6)
            << (panel == 1 ? "the file's" : "the scene's") << " panel counted back, quarter " << k << ": "
            << Describe(c) << " against " << Describe(forward[engine][k]);
      }
  }
  for (int k = 0; k < 4; ++k)
    EXPECT_LT(Distance(forward[0][k], forward[1][k]), 20)
        << "quarter " << k << ": " << Describe(forward[0][k]) << " against " << Describe(forward[1][k]);
}

// Two panels whose pictures have one file name in two folders, red and
// blue, each show their own in both engines; a picture saved again under
// the same path (the blue one turned green) shows its new colour at the
// next render, and the other panel keeps its own.
TEST_F(ObjMeshPictures, PicturesOfOneFileNameInTwoFoldersShowTheirOwnColours) {
  ASSERT_EQ(mkdir(folder.File("a").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(folder.File("b").c_str(), 0700), 0);
  auto save = [this](const char* path, RGB8 colour) {
    ASSERT_TRUE(WritePngPicture(folder.File(path), 8, 8, [colour](int, int) { return colour; }));
  };
  save("a/wood.png", {230, 20, 20});
  save("b/wood.png", {20, 20, 230});
  folder.WriteFile("left.obj", Panel(-1.0, false));
  folder.WriteFile("right.obj", Panel(0.1, false));
  const std::string scene = Scene(Prop("leftPanel", "objFileGeom 0 0 left.obj", 0, PanelMaterial("a/wood.png")) +
                                  Prop("rightPanel", "objFileGeom 0 0 right.obj", 0, PanelMaterial("b/wood.png")));
  // Which channel stands out on each panel at each render: 0 red, 1 green,
  // 2 blue.
  const struct {
    const char* step;
    int left, right;
  } renders[] = {{"first render", 0, 2}, {"after b/wood.png was saved green", 0, 1}};
  for (const auto& render : renders) {
    SCOPED_TRACE(render.step);
    if (render.right == 1) save("b/wood.png", {20, 230, 20});
    for (const bool pathTracer : {false, true}) {
      SCOPED_TRACE(pathTracer ? "path tracer" : "scanline engine");
      std::string log;
      const rendered::Image picture(Render(scene, pathTracer, pathTracer ? "traced" : "scanline", &log));
      ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
      ExpectPanelsStandOut(picture, render.left, render.right, log);
    }
  }
}

// Pictures whose folder or file names hold an "&" (written as a reference
// in the render description) show in both engines: the render node reads
// the converted file of each under its own name, not under the reference.
TEST_F(ObjMeshPictures, PicturesWhoseNamesHoldAnAmpersandShowInBothEngines) {
  ASSERT_EQ(mkdir(folder.File("R&D maps").c_str(), 0700), 0);
  ASSERT_TRUE(WritePngPicture(folder.File("R&D maps/red & co.png"), 8, 8, [](int, int) { return RGB8{230, 20, 20}; }));
  ASSERT_TRUE(WritePngPicture(folder.File("blue.png"), 8, 8, [](int, int) { return RGB8{20, 20, 230}; }));
  folder.WriteFile("left.obj", Panel(-1.0, false));
  folder.WriteFile("right.obj", Panel(0.1, false));
  const std::string scene =
      Scene(Prop("leftPanel", "objFileGeom 0 0 left.obj", 0, PanelMaterial("R&D maps/red & co.png")) +
            Prop("rightPanel", "objFileGeom 0 0 right.obj", 0, PanelMaterial("blue.png")));
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(pathTracer ? "path tracer" : "scanline engine");
    std::string log;
    const rendered::Image picture(Render(scene, pathTracer, pathTracer ? "traced" : "scanline", &log));
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    EXPECT_EQ(log.find("does not exist"), std::string::npos) << log;
    ExpectPanelsStandOut(picture, 0, 2, log);  // red, blue
  }
}

// A square from x0 to x0 + 0.9 and y -0.45 to 0.45 with a triangle on its
// lower edge whose third corner is the given one (say at no finite place),
// named first.
std::string PanelWithTriangle(double x0, const char* corner, const char* indent = "") {
  char text[512];
  snprintf(text, sizeof text,
           "%sv %s\n%sv %g -0.45 0\n%sv %g -0.45 0\n%sv %g 0.45 0\n%sv %g 0.45 0\n%susemtl Blue\n"
           "%sf 1 3 2\n%sf 2 3 4 5\n",
           indent, corner, indent, x0, indent, x0 + 0.9, indent, x0 + 0.9, indent, x0, indent, indent, indent);
  return text;
}

// A mesh with one corner at no finite place (an infinite or NaN number)
// still shows its sound faces, even those that share corners with the
// broken one, in both engines: as a square of the same mesh whose extra
// corner is an ordinary one.
TEST_F(ObjMeshPictures, FacesBesideACornerAtNoFinitePlaceShowInBothEngines) {
  folder.WriteFile("infinite.obj", PanelWithTriangle(-0.45, "inf 0 0"));
  const std::string blue = Coloured("Blue", "0.1 0.1 0.9");
  const std::string scene = Scene(
      Prop("soundPanel", "geomCustom\n\t\t{\n" + PanelWithTriangle(-1.5, "-1.05 -0.6 0", "\t\t") + "\t\t}", 0,
           blue) +
      Prop("infinitePanel", "objFileGeom 0 0 infinite.obj", 0, blue) +
      Prop("nanPanel", "geomCustom\n\t\t{\n" + PanelWithTriangle(0.6, "nan nan nan", "\t\t") + "\t\t}", 0, blue));
  const struct {
    const char* panel;
    double middle;
  } damaged[] = {{"the file's panel with an infinite corner", 0.0}, {"the scene's panel with a NaN corner", 1.05}};
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(pathTracer ? "path tracer" : "scanline engine");
    std::string log;
    const rendered::Image picture(Render(scene, pathTracer, pathTracer ? "traced" : "scanline", &log));
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    const Colour sound = Around(picture, -1.05, 0, 8);
    EXPECT_GT(sound.b, 150) << Describe(sound);
    EXPECT_GT(sound.b, 4 * sound.r) << Describe(sound);
    for (const auto& d : damaged)
      for (const double y : {-0.2, 0.2}) {
        const Colour c = Around(picture, d.middle, y, 6);
        EXPECT_LT(Distance(c, sound), 0.08 * sound.b)
            << d.panel << " at y " << y << ": " << Describe(c) << " against " << Describe(sound) << "\n" << log;
      }
  }
}

}  // namespace
