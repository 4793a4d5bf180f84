// An animated scene rendered frame by frame by the real programs in both
// engines: two props, two lights and the camera keyed at frames 0, 2 and 4
// of a five-frame scene ("k 0" is frame 1), each differently, so that a
// frame rendered with another frame's values, or one object's keys applied
// to another, shows in the picture.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "BSpline.h"
#include "RenderNodeTestSupport.h"
#include "RenderedScene.h"
#include "SceneLightText.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kFixture = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/animated/";

// The fixture's keys, by scene frame (frame N of a render is scene frame
// N - 1). "Drifter" moves along x with linear keys, "Bobber" along y with
// the default (spline) keys; the camera moves along x with linear keys
// (at frames 0 and 4 only). "Red Sun" and "Blue Sun", both infinite lights
// shining straight at the tiles, have linear intensity keys, and Blue Sun's
// green is keyed too (0, 0, 1).
const float kFrames[] = {0, 2, 4};
const float kDrifterX[] = {-1.2f, -0.2f, -0.8f};
const float kBobberY[] = {-0.7f, 0.1f, -0.9f};
const float kRedIntensity[] = {1.0f, 0.25f, 0.6f};
const float kBlueIntensity[] = {0.2f, 0.9f, 0.5f};
const float kBlueGreen[] = {0.0f, 0.0f, 1.0f};
const float kDrifterY = 0.55f, kBobberX = 0.9f;

// A linear key curve through the three keys.
double Linear(const float* v, double t) {
  if (t <= 2) return v[0] + (v[1] - v[0]) * t / 2;
  return v[1] + (v[2] - v[1]) * (t - 2) / 2;
}
// The camera's x: keys 0 at frame 0 and 0.2 at frame 4.
double CameraX(double t) { return 0.05 * t; }
// The spline through the three keys, as a curve of spline keys that ends on
// the scene's last frame evaluates it: one piece over the keys, no end
// slopes given.
double Spline(const float* v, double t) {
  float xs[3] = {kFrames[0], kFrames[1], kFrames[2]}, ys[3] = {v[0], v[1], v[2]};
  BSpline spline(xs, ys, 3, false, 0, 0, false, 0, 0);
  return spline.SplineValue(static_cast<float>(t / 4.0));
}

using rendered::Engine;
using rendered::kEngines;

// A tile found in the picture: the centre of its lit pixels and the mean
// light of each channel over its middle.
struct Tile {
  int pixels = 0;
  double x = 0, y = 0;
  double light[3] = {0, 0, 0};
};

// The lit pixels of columns [x0, x1) make one tile (the background is black).
Tile FindTile(const rendered::Picture& p, int x0, int x1) {
  Tile t;
  for (int y = 0; y < p.Height(); ++y)
    for (int x = x0; x < x1; ++x)
      if (p.Pixel(x, y).Sum() > 60) {
        ++t.pixels;
        t.x += x + 0.5;
        t.y += y + 0.5;
      }
  if (!t.pixels) return t;
  t.x /= t.pixels;
  t.y /= t.pixels;
  const int cx = static_cast<int>(t.x), cy = static_cast<int>(t.y);
  for (int c = 0; c < 3; ++c) t.light[c] = scenetext::LinearBlock(p, cx - 8, cy - 8, cx + 8, cy + 8, c);
  return t;
}

class AnimatedFrames : public ::testing::TestWithParam<Engine> {};

TEST_P(AnimatedFrames, EachFrameShowsItsOwnKeysForEveryObject) {
  const Engine& engine = GetParam();
  testsupport::TempFolder folder("animated_frames");
  folder.WriteFile("tile.obj", testsupport::ReadBytes(kFixture + "tile.obj"));
  std::string scene = testsupport::ReadBytes(kFixture + "animated.dv3");
  if (engine.pathTracer) scene = rendered::AskForPathTracer(scene);
  ASSERT_FALSE(scene.empty());
  folder.WriteFile("animated.dv3", scene);

  // The camera's eye is at z = 4 with focal 25.4: the picture is 4 units
  // across at the tiles (z = 0), 80 pixels a unit at 320 x 240.
  const int W = 320, H = 240;
  const double unit = W / 4.0;
  std::vector<Tile> drifter, bobber;
  for (int frame = 1; frame <= 5; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const std::string file = rendered::Render(folder.File("animated.dv3"), folder.File("animated.png"), W, H, nullptr, frame);
    if (HasFatalFailure()) return;
    EXPECT_EQ(file, folder.File("animated_000" + std::to_string(frame) + ".png"));
    rendered::Picture picture(file);
    ASSERT_TRUE(picture.Ok());
    ASSERT_EQ(picture.Width(), W);
    // Drifter stays left of x = 0.2, Bobber right of x = 0.5 (in the
    // camera's view): the columns left and right of 176 hold one each.
    drifter.push_back(FindTile(picture, 0, 176));
    bobber.push_back(FindTile(picture, 176, W));
  }

  for (int frame = 1; frame <= 5; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const double t = frame - 1;
    const Tile& d = drifter[frame - 1];
    const Tile& b = bobber[frame - 1];
    ASSERT_GT(d.pixels, 500) << "Drifter is not in the picture";
    ASSERT_GT(b.pixels, 500) << "Bobber is not in the picture";
    // Where the keys put each tile, seen from where they put the camera.
    const double drifterX = W / 2.0 + unit * (Linear(kDrifterX, t) - CameraX(t));
    const double drifterY = H / 2.0 - unit * kDrifterY;
    const double bobberX = W / 2.0 + unit * (kBobberX - CameraX(t));
    const double bobberY = H / 2.0 - unit * Spline(kBobberY, t);
    EXPECT_NEAR(d.x, drifterX, 2.0) << "Drifter's x";
    EXPECT_NEAR(d.y, drifterY, 2.0) << "Drifter's y";
    EXPECT_NEAR(b.x, bobberX, 2.0) << "Bobber's x";
    EXPECT_NEAR(b.y, bobberY, 2.0) << "Bobber's y";

    // Each light against its own light in frame 1: red is Red Sun's alone,
    // blue Blue Sun's alone, on both tiles alike.
    const double red = Linear(kRedIntensity, t) / kRedIntensity[0];
    const double blue = Linear(kBlueIntensity, t) / kBlueIntensity[0];
    // Green is Blue Sun's green over its blue; the path tracer decodes a
    // light's colour with gamma 2.2, the scanline engine takes it as it is.
    const double green = engine.pathTracer ? std::pow(Linear(kBlueGreen, t), 2.2) : Linear(kBlueGreen, t);
    for (const Tile* tile : {&d, &b}) {
      SCOPED_TRACE(tile == &d ? "Drifter" : "Bobber");
      const Tile& first = tile == &d ? drifter[0] : bobber[0];
      ASSERT_GT(first.light[0], 0.02);
      ASSERT_GT(first.light[2], 0.02);
      EXPECT_NEAR(tile->light[0] / first.light[0], red, 0.06 * red + 0.02) << "Red Sun's light";
      EXPECT_NEAR(tile->light[2] / first.light[2], blue, 0.06 * blue + 0.02) << "Blue Sun's light";
      EXPECT_NEAR(tile->light[1] / tile->light[2], green, 0.06 * green + 0.02) << "Blue Sun's green";
    }
  }
}

// The exported files of each frame of `frames` (counted from 1), served in
// that order by one parse run of the scene into `out`: the description
// with the output folder's path and the texture cache's name prefixes taken
// out, followed by its objects file.
std::map<int, std::string> ParseRunExports(testsupport::TempFolder& folder, const std::string& scene,
                                           const std::string& out, const std::vector<int>& frames) {
  using XmlRpc::XmlRpcValue;
  const int port = 11525;
  std::map<int, std::string> exported;
  mkdir(folder.File(out).c_str(), 0700);
  rnsupport::Child node(DRAVO_TDRENDER_EXE, {folder.Path(), folder.File(scene), folder.File(out), "320", "240"},
                        {"XDG_DATA_HOME=" + folder.File(out), "XDG_CONFIG_HOME=" + folder.File(out)},
                        folder.File(out + ".stdout"), folder.File(out + ".stderr"));
  EXPECT_TRUE(node.Started());
  const bool up = rnsupport::WaitUntil([&] {
    bool ok = false;
    rnsupport::Call(port, "GoForIt", XmlRpcValue(), &ok, 2.0);
    return ok;
  }, 20000, 200);
  EXPECT_TRUE(up) << folder.ReadFile(out + ".stderr");
  const std::regex cachePrefix("DravoTextureCache/[0-9a-f]{8}-");
  for (int frame : frames) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    bool ok = false;
    rnsupport::Call(port, "SetRequestedFrame", rnsupport::IntParam(frame - 1), &ok, 2.0);
    EXPECT_TRUE(ok);
    XmlRpcValue answer;
    rnsupport::WaitUntil([&] {
      bool answered = false;
      answer = rnsupport::Call(port, "AssetsReady", XmlRpcValue(), &answered, 2.0);
      return answered && answer.getType() == XmlRpcValue::TypeArray && answer.size() >= 1 && int(answer[0]) != 0;
    }, 60000, 200);
    if (!answer.valid() || answer.getType() != XmlRpcValue::TypeArray || answer.size() < 3 || int(answer[0]) != 1) {
      ADD_FAILURE() << "not exported: " << folder.ReadFile(out + ".stderr");
      continue;
    }
    const std::string xml = answer[2];
    std::string text = rnsupport::ReadAll(xml);
    for (size_t at; (at = text.find(folder.File(out))) != std::string::npos;) text.replace(at, folder.File(out).size(), "OUT");
    text = std::regex_replace(text, cachePrefix, "DravoTextureCache/");
    exported[frame] = text + rnsupport::ReadAll(xml.substr(0, xml.size() - 4) + ".objs");
  }
  bool ok = false;
  rnsupport::Call(port, "SetQueueEntryDone", XmlRpcValue(), &ok, 5.0);
  EXPECT_TRUE(node.Wait(20000));
  return exported;
}

// A queue hands one parse run the frames of a job in any order: the last
// frame, then the first, the middle and the last again. Each frame's export
// is the one a run of its own makes, for both props and both lights, with
// nothing of the frame served before it.
TEST_P(AnimatedFrames, OneParseRunServesFramesOutOfOrderAsRunsOfTheirOwnDo) {
  const Engine& engine = GetParam();
  testsupport::TempFolder folder("animated_parse");
  folder.WriteFile("tile.obj", testsupport::ReadBytes(kFixture + "tile.obj"));
  std::string scene = testsupport::ReadBytes(kFixture + "animated.dv3");
  if (engine.pathTracer) scene = rendered::AskForPathTracer(scene);
  ASSERT_FALSE(scene.empty());
  folder.WriteFile("animated.dv3", scene);

  const std::map<int, std::string> shared = ParseRunExports(folder, "animated.dv3", "shared", {5, 1, 3, 5});
  // The frames differ from one another, so that one left over shows.
  ASSERT_EQ(shared.size(), 3u);
  EXPECT_TRUE(shared.at(1) != shared.at(3));
  EXPECT_TRUE(shared.at(3) != shared.at(5));
  for (int frame : {1, 3, 5}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const std::map<int, std::string> own =
        ParseRunExports(folder, "animated.dv3", "own" + std::to_string(frame), {frame});
    ASSERT_EQ(own.count(frame), 1u);
    ASSERT_EQ(shared.count(frame), 1u);
    EXPECT_FALSE(own.at(frame).empty());
    EXPECT_TRUE(shared.at(frame) == own.at(frame)) << "the shared run's export differs";
  }
}

// With motion blur, a parse run hands a frame whose neighbour hides
// "Drifter" (switched off from scene frame 3) the export a run of its own
// makes: Drifter stands where its own frame puts it, not blurred toward
// where an earlier frame's neighbour put it.
TEST_P(AnimatedFrames, AFrameWhoseNeighbourHidesAPropTakesNoMotionOfAFrameServedBefore) {
  const Engine& engine = GetParam();
  testsupport::TempFolder folder("animated_parse_blur");
  folder.WriteFile("tile.obj", testsupport::ReadBytes(kFixture + "tile.obj"));
  std::string scene = testsupport::ReadBytes(kFixture + "animated.dv3");
  auto insert = [&scene](const std::string& after, const std::string& text) {
    const size_t at = scene.find(after);
    ASSERT_NE(at, std::string::npos) << after;
    scene.insert(at + after.size(), text);
  };
  insert("\tname Drifter\n\ton\n\tchannels\n\t\t{\n",
         "\t\tvisibility visible\n\t\t\t{\n\t\t\tname visible\n\t\t\tkeys\n\t\t\t\t{\n"
         "\t\t\t\tk 0 1\n\t\t\t\tcon\n\t\t\t\tk 3 0\n\t\t\t\tcon\n\t\t\t\t}\n\t\t\t}\n");
  insert("\tuseRenderer d5\n",
         "\tdraftSettings\n\t\t{\n\t\t}\n\tproductionSettings\n\t\t{\n\t\tmotionBlur 1\n\t\t}\n\trenderQuality 1\n"
         "\thaloriftOptions\n\t\t{\n\t\tmotionBlur 1\n\t\t}\n");
  if (HasFatalFailure()) return;
  if (engine.pathTracer) scene = rendered::AskForPathTracer(scene);
  ASSERT_FALSE(scene.empty());
  folder.WriteFile("animated.dv3", scene);

  // Frame 1 keeps Drifter's points of scene frame 1; frame 3 (scene frame
  // 2) has none to take, as Drifter is off at scene frame 3.
  const std::map<int, std::string> shared = ParseRunExports(folder, "animated.dv3", "shared", {1, 3});
  const std::map<int, std::string> own = ParseRunExports(folder, "animated.dv3", "own", {3});
  ASSERT_EQ(shared.count(3), 1u);
  ASSERT_EQ(own.count(3), 1u);
  EXPECT_FALSE(own.at(3).empty());
  EXPECT_TRUE(shared.at(3) == own.at(3)) << "the shared run's export of frame 3 differs";
}

INSTANTIATE_TEST_SUITE_P(Engines, AnimatedFrames, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<Engine>& info) { return std::string(info.param.name); });

}  // namespace
