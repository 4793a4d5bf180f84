// Where actors' meshes come from, rendered by the real programs: OBJ files
// of one file name in two folders are two meshes, and a body part whose
// group the figure's geometry file does not hold is told.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RenderedScene.h"
#include "TempFolder.h"

namespace {

using rendered::Channel;

// A light and the camera, whose eye stands at (0, 0, 4.1): 39 pixels a unit
// at z = 0 in a picture 160 wide, the origin at pixel (80, 60).
std::string LightCameraAndSettings() {
  std::string s = "light SUN\n\t{\n\tlightType 0\n\tname Sun\n\ton\n\tlightOn 1\n\tchannels\n\t\t{\n" +
                  Channel("kdIntensity", "intensity", 1) + "\t\t}\n\t}\n";
  s += "camera MAIN_CAMERA\n\t{\n\tname Main Camera\n\ton\n\tchannels\n\t\t{\n" +
       Channel("translateZ", "zTran", 3) + "\t\t}\n\t}\n";
  s += "doc\n\t{\n\taddCamera MAIN_CAMERA\n\taddLight SUN\n\tmainCamera MAIN_CAMERA\n\tuseCamera MAIN_CAMERA\n\t}\n";
  s += "renderDefaults\n\t{\n\tuseRenderer d5\n\t}\n}\n";
  return s;
}

std::string Prop(const char* name, const char* obj, const char* material, const char* colour) {
  return std::string("prop ") + name + "\n\t{\n\tobjFileGeom 0 0 " + obj + "\n\tname " + name + "\n\ton\n\tmaterial " +
         material + "\n\t\t{\n\t\tKdColor " + colour + " 1\n\t\tKsColor 0 0 0 1\n\t\t}\n\t}\n";
}

enum class Hue { kRed, kGreen, kNone };

// The hue of a pixel: one channel well above the other two, or none.
Hue HueAt(const rendered::Image& p, int x, int y) {
  const rendered::Rgba c = p.Pixel(x, y);
  if (c.r > c.g + 60 && c.r > c.b + 60) return Hue::kRed;
  if (c.g > c.r + 50 && c.g > c.b + 50) return Hue::kGreen;
  return Hue::kNone;
}

// Every pixel of the block [x0, x1) x [y0, y1) has the hue.
bool BlockIs(const rendered::Image& p, int x0, int y0, int x1, int y1, Hue hue) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (HueAt(p, x, y) != hue) return false;
  return true;
}

class GeometryReferences : public ::testing::Test {
 protected:
  std::string Render(const std::string& scene, bool pathTracer, const std::string& name, std::string* log) {
    const std::string text = pathTracer ? rendered::AskForPathTracer(scene) : scene;
    EXPECT_FALSE(text.empty());
    folder.WriteFile(name + ".dv3", text);
    return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), 160, 120, log);
  }

  testsupport::TempFolder folder{"geometry_references"};
};

// Two props read "box.obj", one from the folder "a", one from "b": a wide
// quad on the left (x -1.5 .. -0.2, pixels 21 to 72) and a triangle on the
// right (x 0.3 .. 1.5, its top at x 0.9: pixels 92 to 138), both y -0.5 ..
// 0.5 (pixels 40 to 80). Each keeps its own mesh and material in both
// engines: a mesh is the file it was read from, not its file name.
TEST_F(GeometryReferences, OneFileNameInTwoFoldersGivesTwoMeshes) {
  ASSERT_TRUE(folder.Ok());
  std::filesystem::create_directory(folder.File("a"));
  std::filesystem::create_directory(folder.File("b"));
  folder.WriteFile("a/box.obj", "v -1.5 -0.5 0\nv -0.2 -0.5 0\nv -0.2 0.5 0\nv -1.5 0.5 0\nusemtl Brick\nf 1 2 3 4\n");
  folder.WriteFile("b/box.obj", "v 0.3 -0.5 0\nv 1.5 -0.5 0\nv 0.9 0.5 0\nusemtl Leaf\nf 1 2 3\n");
  const std::string scene = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n" + Prop("LeftQuad", "a/box.obj", "Brick", "0.9 0.1 0.1") +
                            Prop("RightTri", "b/box.obj", "Leaf", "0.1 0.8 0.1") + LightCameraAndSettings();
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(pathTracer ? "path tracer" : "scanline engine");
    std::string log;
    const std::string picture = Render(scene, pathTracer, pathTracer ? "two_pt" : "two_sl", &log);
    if (HasFatalFailure()) return;
    rendered::Image image(picture);
    ASSERT_TRUE(image.Ok()) << log;
    // The quad, whole, red; the triangle's lower middle green, and beside
    // its top (where the quad would lie if it had the quad's mesh) nothing.
    EXPECT_TRUE(BlockIs(image, 26, 45, 68, 76, Hue::kRed));
    EXPECT_TRUE(BlockIs(image, 106, 66, 124, 76, Hue::kGreen));
    EXPECT_TRUE(BlockIs(image, 94, 42, 104, 50, Hue::kNone));
    EXPECT_TRUE(BlockIs(image, 128, 42, 138, 50, Hue::kNone));
    // Between them, nothing.
    EXPECT_TRUE(BlockIs(image, 76, 45, 88, 76, Hue::kNone));
  }
}

// A figure of two body parts, "hip:1" (y -0.9 .. -0.1, pixels 64 to 95) and
// "chest:1" (y 0.1 .. 0.9, pixels 25 to 56), both x -0.4 .. 0.4 (pixels 64
// to 95), from one geometry file. A part whose "geomHandlerGeom" names a
// group the file does not hold renders without a mesh, and the user is told
// which name of which file; the other part renders as before.
TEST_F(GeometryReferences, ABodyPartNamingAGroupItsFigureFileLacksIsTold) {
  ASSERT_TRUE(folder.Ok());
  folder.WriteFile("stack.obj",
                   "v -0.4 -0.9 0\nv 0.4 -0.9 0\nv 0.4 -0.1 0\nv -0.4 -0.1 0\n"
                   "v -0.4 0.1 0\nv 0.4 0.1 0\nv 0.4 0.9 0\nv -0.4 0.9 0\n"
                   "usemtl Body\ng hip\nf 1 2 3 4\ng chest\nf 5 6 7 8\n");
  auto figure = [](const char* chestGroup) {
    return std::string("figureResFile stack.obj\n") +
           "actor hip:1\n\t{\n\tname Hip\n\ton\n\tgeomHandlerGeom 13 hip\n\t}\n" +
           "actor chest:1\n\t{\n\tname Chest\n\ton\n\tgeomHandlerGeom 13 " + chestGroup + "\n\tparent hip:1\n\t}\n" +
           "figure\n\t{\n\tname Stack\n\troot hip:1\n\taddChild chest:1\n\thip:1\n\tmaterial Body\n\t\t{\n"
           "\t\tKdColor 0.9 0.1 0.1 1\n\t\tKsColor 0 0 0 1\n\t\t}\n\t}\n";
  };
  struct Case {
    const char* what;
    const char* chestGroup;
    bool chestShows;
  };
  const std::vector<Case> cases = {{"both groups in the file", "chest", true},
                                   {"the chest names a group the file lacks", "torso", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string scene = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n" + figure(c.chestGroup) + LightCameraAndSettings();
    std::string log;
    const std::string picture = Render(scene, false, "stack", &log);
    if (HasFatalFailure()) return;
    rendered::Image image(picture);
    ASSERT_TRUE(image.Ok()) << log;
    EXPECT_TRUE(BlockIs(image, 68, 68, 92, 92, Hue::kRed)) << "the hip";
    EXPECT_TRUE(BlockIs(image, 68, 29, 92, 53, c.chestShows ? Hue::kRed : Hue::kNone)) << "the chest";
    const size_t told = log.find("(\"geomHandlerGeom\")");
    if (c.chestShows) {
      EXPECT_EQ(told, std::string::npos) << log;
      continue;
    }
    if (told == std::string::npos) {
      ADD_FAILURE() << "nothing told of the group " << c.chestGroup << ":\n" << log;
      continue;
    }
    const size_t start = log.rfind('\n', told) + 1;
    const std::string message = log.substr(start, log.find('\n', told) - start);
    for (const char* word : {"stack.obj", "torso", "chest:1"})
      EXPECT_NE(message.find(word), std::string::npos) << word << " in: " << message;
  }
}

}  // namespace
