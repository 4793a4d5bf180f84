// Where actors' meshes come from, rendered by the real programs: OBJ files
// of one file name in two folders are two meshes, a body part whose group
// the figure's geometry file does not hold is told, and a figure does not
// take the parts of another.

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
  return rendered::SunAndMainCamera(Channel("translateZ", "zTran", 3)) +
         "renderDefaults\n\t{\n\tuseRenderer d5\n\t}\n}\n";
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

// A figure "name" of two body parts, "hip:N" (y -0.9 .. -0.1, pixels 64 to
// 95) and "chest:N" (y 0.1 .. 0.9, pixels 25 to 56), both x -0.4 .. 0.4
// (pixels 64 to 95) before its hip's move by x, from "stack.obj", in a
// material of its own colour.
std::string StackFigure(const std::string& n, const char* name, const char* chestGroup, double x,
                        const char* colour) {
  return "figureResFile stack.obj\nactor hip:" + n + "\n\t{\n\tname Hip\n\ton\n\tgeomHandlerGeom 13 hip\n" +
         "\tchannels\n\t\t{\n" + Channel("translateX", "xTran", x) + "\t\t}\n\t}\n" + "actor chest:" + n +
         "\n\t{\n\tname Chest\n\ton\n\tgeomHandlerGeom 13 " + chestGroup + "\n\tparent hip:" + n + "\n\t}\n" +
         "figure\n\t{\n\tname " + name + "\n\troot hip:" + n + "\n\taddChild chest:" + n + "\n\thip:" + n +
         "\n\tmaterial Body\n\t\t{\n\t\tKdColor " + colour + " 1\n\t\tKsColor 0 0 0 1\n\t\t}\n\t}\n";
}

const char kStackObj[] =
    "v -0.4 -0.9 0\nv 0.4 -0.9 0\nv 0.4 -0.1 0\nv -0.4 -0.1 0\n"
    "v -0.4 0.1 0\nv 0.4 0.1 0\nv 0.4 0.9 0\nv -0.4 0.9 0\n"
    "usemtl Body\ng hip\nf 1 2 3 4\ng chest\nf 5 6 7 8\n";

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
// engines, however the relative path is written (slashes, backslashes as
// scenes from Windows have them, or the classic colon form): a mesh is the
// file it was read from, not its file name.
TEST_F(GeometryReferences, OneFileNameInTwoFoldersGivesTwoMeshes) {
  ASSERT_TRUE(folder.Ok());
  std::filesystem::create_directory(folder.File("a"));
  std::filesystem::create_directory(folder.File("b"));
  folder.WriteFile("a/box.obj", "v -1.5 -0.5 0\nv -0.2 -0.5 0\nv -0.2 0.5 0\nv -1.5 0.5 0\nusemtl Brick\nf 1 2 3 4\n");
  folder.WriteFile("b/box.obj", "v 0.3 -0.5 0\nv 1.5 -0.5 0\nv 0.9 0.5 0\nusemtl Leaf\nf 1 2 3\n");
  struct Case {
    const char* left;
    const char* right;
    bool bothEngines;
  };
  const std::vector<Case> cases = {{"a/box.obj", "b/box.obj", true},
                                   {"a\\box.obj", ":b:box.obj", true},
                                   {":a:box.obj", "b\\box.obj", false},
                                   {"a/box.obj", ":b:box.obj", false}};
  for (const Case& c : cases) {
    const std::string scene = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n" + Prop("LeftQuad", c.left, "Brick", "0.9 0.1 0.1") +
                              Prop("RightTri", c.right, "Leaf", "0.1 0.8 0.1") + LightCameraAndSettings();
    for (const bool pathTracer : {false, true}) {
      if (pathTracer && !c.bothEngines) continue;
      SCOPED_TRACE(std::string(c.left) + " and " + c.right + (pathTracer ? ", path tracer" : ", scanline engine"));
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
      EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
    }
  }
}

// A figure of two body parts from one geometry file (StackFigure). A part
// whose "geomHandlerGeom" names a group the file does not hold renders
// without a mesh, and the user is told which name of which file; the other
// part renders as before.
TEST_F(GeometryReferences, ABodyPartNamingAGroupItsFigureFileLacksIsTold) {
  ASSERT_TRUE(folder.Ok());
  folder.WriteFile("stack.obj", kStackObj);
  auto figure = [](const char* chestGroup) { return StackFigure("1", "Stack", chestGroup, 0, "0.9 0.1 0.1"); };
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
    const std::string message = rendered::LogLineWith(log, "(\"geomHandlerGeom\")");
    if (c.chestShows) {
      EXPECT_EQ(message, "") << log;
      continue;
    }
    if (message.empty()) {
      ADD_FAILURE() << "nothing told of the group " << c.chestGroup << ":\n" << log;
      continue;
    }
    for (const char* word : {"stack.obj", "torso", "chest:1"})
      EXPECT_NE(message.find(word), std::string::npos) << word << " in: " << message;
  }
}

// Two figures whose parts carry the same names ("hip:1" and "chest:1" in
// both, not "hip:2"): the second's actor blocks reach the first's parts (its
// hip moves to x = 1), but its figure block leaves them with the first. The
// first figure, red, shows whole where the second put it; the second, blue,
// has only a root of its own without a mesh, and the user is told. With
// parts named apart both show, each in its own colour.
TEST_F(GeometryReferences, AFigureDoesNotTakeThePartsOfAnotherNamedAlike) {
  ASSERT_TRUE(folder.Ok());
  folder.WriteFile("stack.obj", kStackObj);
  struct Case {
    const char* what;
    const char* second;  // the second figure's part number
  };
  for (const Case& c : {Case{"parts named apart", "2"}, Case{"parts named alike", "1"}}) {
    SCOPED_TRACE(c.what);
    const bool alike = std::string(c.second) == "1";
    const std::string scene = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n" +
                              StackFigure("1", "Red", "chest", -1, "0.9 0.1 0.1") +
                              StackFigure(c.second, "Blue", "chest", 1, "0.1 0.8 0.1") + LightCameraAndSettings();
    std::string log;
    const std::string picture = Render(scene, false, "two_figures", &log);
    if (HasFatalFailure()) return;
    rendered::Image image(picture);
    ASSERT_TRUE(image.Ok()) << log;
    // The figure at x = 1 (pixels 103 to 134): hip and chest.
    const Hue right = alike ? Hue::kRed : Hue::kGreen;
    EXPECT_TRUE(BlockIs(image, 108, 68, 130, 92, right)) << "the hip at x = 1";
    EXPECT_TRUE(BlockIs(image, 108, 29, 130, 53, right)) << "the chest at x = 1";
    // At x = -1 (pixels 25 to 56): the first figure, or nothing when the
    // second's blocks moved it.
    const Hue left = alike ? Hue::kNone : Hue::kRed;
    EXPECT_TRUE(BlockIs(image, 30, 68, 52, 92, left)) << "the hip at x = -1";
    EXPECT_TRUE(BlockIs(image, 30, 29, 52, 53, left)) << "the chest at x = -1";
    const std::string message = rendered::LogLineWith(log, "body parts of the figure Red");
    if (!alike) {
      EXPECT_EQ(message, "") << log;
      continue;
    }
    if (message.empty()) {
      ADD_FAILURE() << "nothing told of the parts named alike:\n" << log;
      continue;
    }
    for (const char* word : {"Blue", "hip:1"}) EXPECT_NE(message.find(word), std::string::npos) << word << " in: " << message;
  }
}

}  // namespace
