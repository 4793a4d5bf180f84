// Scenes that read another scene text file ("readScript"), rendered by the
// real programs: what the included file brings in shows, and an included
// file the reader cannot take is told to the user, named with the reason,
// instead of the scene rendering without its entries as if it were whole.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RenderedScene.h"
#include "TempFolder.h"

namespace {

using rendered::Channel;

// A prop of its own mesh in a material of its own colour.
std::string Prop(const char* name, const char* obj, const char* material, const char* colour) {
  return std::string("prop ") + name + "\n\t{\n\tobjFileGeom 0 0 " + obj + "\n\tname " + name + "\n\ton\n\tmaterial " +
         material + "\n\t\t{\n\t\tKdColor " + colour + " 1\n\t\tKsColor 0 0 0 1\n\t\t}\n\t}\n";
}

// The main scene: the red quad "LeftQuad" of its own, then the entry that
// reads the other file (which may hold the green triangle "RightTri"), a
// light and the camera, whose eye stands at (0, 0, 4.1): 39 pixels a unit
// at z = 0 in a picture 160 wide.
std::string MainScene(const std::string& include) {
  std::string s = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n";
  s += Prop("LeftQuad", "left.obj", "Brick", "0.9 0.1 0.1");
  s += "readScript " + include + "\n";
  s += rendered::SunAndMainCamera(Channel("translateZ", "zTran", 3));
  s += "renderDefaults\n\t{\n\tuseRenderer d5\n\t}\n}\n";
  return s;
}

const std::string kRightBlock = Prop("RightTri", "right.obj", "Leaf", "0.1 0.8 0.1");

class SceneIncludes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The quad spans x -1.5 .. -0.2 (pixels 21 to 72), the triangle x 0.3
    // .. 1.5 with its top at x 0.9 (pixels 92 to 138); both y -0.5 .. 0.5
    // (pixels 40 to 80).
    folder.WriteFile("left.obj", "v -1.5 -0.5 0\nv -0.2 -0.5 0\nv -0.2 0.5 0\nv -1.5 0.5 0\nusemtl Brick\nf 1 2 3 4\n");
    folder.WriteFile("right.obj", "v 0.3 -0.5 0\nv 1.5 -0.5 0\nv 0.9 0.5 0\nusemtl Leaf\nf 1 2 3\n");
  }

  testsupport::TempFolder folder{"scene_includes"};
  testsupport::TempFolder elsewhere{"scene_includes_elsewhere"};
};

// The middle of the quad and of the triangle's lower half.
bool ShowsQuad(const rendered::Image& p) {
  for (const int x : {36, 56}) {
    const rendered::Rgba c = p.Pixel(x, 60);
    if (c.r < c.g + 60 || c.r < c.b + 60) return false;
  }
  return true;
}
bool ShowsTriangle(const rendered::Image& p) {
  for (const int x : {108, 122}) {
    const rendered::Rgba c = p.Pixel(x, 68);
    if (c.g < c.r + 50 || c.g < c.b + 50) return false;
  }
  return true;
}

TEST_F(SceneIncludes, AnIncludedFileThatCannotBeTakenIsToldWithItsNameAndReason) {
  ASSERT_TRUE(folder.Ok() && elsewhere.Ok());
  folder.WriteFile("parts.dv3", "{\n" + kRightBlock + "}\n");
  // Reads the main scene back: the two files read each other.
  folder.WriteFile("loop.dv3", "{\n" + kRightBlock + "readScript main.dv3\n}\n");
  folder.WriteFile("short.dv3", "{\n" + kRightBlock);
  folder.WriteFile("noise.dv3", "\x89PNG\r\n\x1a\nnot a scene\n");
  elsewhere.WriteFile("outside.dv3", "{\n" + kRightBlock + "}\n");
  std::filesystem::create_directory(folder.File("sub.dv3"));

  struct Case {
    const char* what;
    std::string include;
    bool triangle;      // the included file's prop renders
    const char* named;  // the file the message names (none: no message)
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"a file beside the scene", "parts.dv3", true, nullptr, nullptr},
      {"a missing file", "gone.dv3", false, "gone.dv3", "is not found"},
      {"a file outside the scene's folders", elsewhere.File("outside.dv3"), false, "outside.dv3",
       "lies outside the folders the scene may read"},
      {"a folder", "sub.dv3", false, "sub.dv3", "is a folder"},
      {"files that read each other", "loop.dv3", true, "main.dv3", "is being read already"},
      {"a file cut short", "short.dv3", true, "short.dv3", "cut short"},
      {"a file of no scene text", "noise.dv3", false, "noise.dv3", "is not a scene text file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder.WriteFile("main.dv3", MainScene(c.include));
    std::string log;
    const std::string picture = rendered::Render(folder.File("main.dv3"), folder.File("out.png"), 160, 120, &log);
    if (HasFatalFailure()) return;
    rendered::Image image(picture);
    ASSERT_TRUE(image.Ok()) << log;
    EXPECT_TRUE(ShowsQuad(image)) << "the main file's own prop";
    EXPECT_EQ(ShowsTriangle(image), c.triangle) << "the included file's prop";
    const std::string message = rendered::LogLineWith(log, "(\"readScript\")");
    if (!c.named) {
      EXPECT_EQ(message, "") << log;
      continue;
    }
    if (message.empty()) {
      ADD_FAILURE() << "nothing told of " << c.named << ":\n" << log;
      continue;
    }
    EXPECT_NE(message.find(c.named), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
}

}  // namespace
