// Scenes written by hand as the README describes them, and damaged ones,
// rendered by the real programs: what the reader says about a value it does
// not take, and what each engine draws then, region by region.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "RenderedScene.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using rendered::Channel;

struct Place {
  double x, y, z;
};

// A prop of the given mesh at a place, in a material of its own colour.
std::string Prop(const std::string& name, const char* obj, Place at, const char* material, const char* colour) {
  return "prop " + name + "\n\t{\n\tobjFileGeom 0 0 " + obj + "\n\tname " + name + "\n\ton\n\tchannels\n\t\t{\n" +
         Channel("translateX", "xTran", at.x) + Channel("translateY", "yTran", at.y) +
         Channel("translateZ", "zTran", at.z) + "\t\t}\n\tmaterial " + material + "\n\t\t{\n\t\tKdColor " + colour +
         " 1\n\t\tKsColor 0 0 0 1\n\t\t}\n\t}\n";
}

// A grey wall at z = -0.5 filling the view of a camera with a 25.4 mm lens
// whose eye stands at (0, 0, 4.0): one unit at the wall spans width / 4.5
// pixels, one unit at z = 0.5 width / 3.5. Two cards, 0.4 units square, at
// z = 0.5 above and below the middle; a spot "KeyLamp" at (0.8, 0, 2.4)
// shining down -z with a wide cone, which puts the cards' shadows 2.9 / 1.9
// times as far from its foot as the cards; and a dim infinite light
// "FillSky" from the front without shadows.
struct Room {
  std::string keyLampShadow = "\tdoShadow 1\n\tdepthMapShadows 1\n\tdepthMapSize 512\n\tshadowBlurRadius 1\n"
                              "\tshadowBiasMin 1\n";
  std::string cardChannelsOpen = "\tchannels\n\t\t{\n";
  std::string cardChannelsClose = "\t\t}\n";
  std::string cardX = "-0.3";
  std::string focal = "25.4";
  std::string keyLampType = "1";
  // More entries of the cards' material block.
  std::string boardExtra;
};

std::string RoomScene(const Room& room) {
  std::string s = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n";
  s += Prop("Wall", "wall.obj", {0, 0, 0}, "Plaster", "0.8 0.8 0.8");
  for (const char* card : {"UpperCard", "LowerCard"}) {
    const double y = std::string(card) == "UpperCard" ? 0.6 : -0.6;
    s += "prop " + std::string(card) + "\n\t{\n\tobjFileGeom 0 0 card.obj\n\tname " + card + "\n\ton\n" +
         room.cardChannelsOpen + Channel("translateX", "xTran", room.cardX) + Channel("translateY", "yTran", y) +
         Channel("translateZ", "zTran", 0.5) + room.cardChannelsClose +
         "\tmaterial Board\n\t\t{\n\t\tKdColor 0.2 0.4 0.9 1\n" +
         "\t\tKsColor 0 0 0 1\n" + room.boardExtra + "\t\t}\n\t}\n";
  }
  s += "light KEY_LAMP\n\t{\n\tlightType " + room.keyLampType + "\n\tname KeyLamp\n\ton\n\tlightOn 1\n" +
       "\tchannels\n\t\t{\n" + Channel("kdIntensity", "intensity", 1) +
       Channel("liteFalloffStart", "falloffStart", 120) + Channel("liteFalloffEnd", "falloffEnd", 150) +
       Channel("translateX", "xTran", 0.8) + Channel("translateZ", "zTran", 2.4) + "\t\t}\n" + room.keyLampShadow +
       "\t}\n";
  s += "light FILL_SKY\n\t{\n\tlightType 0\n\tname FillSky\n\ton\n\tlightOn 1\n\tchannels\n\t\t{\n" +
       Channel("kdIntensity", "intensity", 0.25) + "\t\t}\n\tdoShadow 0\n\t}\n";
  s += "camera MAIN_CAMERA\n\t{\n\tname Main Camera\n\ton\n\tchannels\n\t\t{\n" +
       Channel("focal", "focal", room.focal) + Channel("translateZ", "zTran", 2.9) + "\t\t}\n\t}\n";
  s += "doc\n\t{\n\taddCamera MAIN_CAMERA\n\taddLight KEY_LAMP\n\taddLight FILL_SKY\n\tmainCamera MAIN_CAMERA\n"
       "\tuseCamera MAIN_CAMERA\n\t}\n";
  s += "renderDefaults\n\t{\n\tuseRenderer d5\n\tauto 1\n\tpixelSamples 3\n\tbucketSize 32\n\tmaxRayDepth 2\n"
       "\tallowRayTracing 1\n\t}\n}\n";
  return s;
}

// A scene rendered by the real programs, with what they told.
struct Rendered {
  std::string picture;
  std::string log;
};

class SceneValues : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.WriteFile("wall.obj",
                     "v -3 -2.5 -0.5\nv 3 -2.5 -0.5\nv 3 2.5 -0.5\nv -3 2.5 -0.5\nusemtl Plaster\nf 1 2 3 4\n");
    folder.WriteFile("card.obj", "v -0.2 -0.2 0\nv 0.2 -0.2 0\nv 0.2 0.2 0\nv -0.2 0.2 0\nusemtl Board\nf 1 2 3 4\n");
  }

  Rendered Render(const std::string& scene, bool pathTracer, const std::string& name, int width = 160,
                  int height = 120) {
    const std::string text = pathTracer ? rendered::AskForPathTracer(scene) : scene;
    EXPECT_FALSE(text.empty());
    folder.WriteFile(name + ".dv3", text);
    TDRenderDriver::Settings settings;
    settings.renderNode = DRAVO_TDRENDER_EXE;
    const std::string exe = DRAVO_TDRENDER_EXE;
    settings.appFolder = exe.substr(0, exe.find_last_of('/'));
    settings.sceneFile = folder.File(name + ".dv3");
    settings.outputFile = folder.File(name + ".png");
    settings.width = width;
    settings.height = height;
    settings.stallSeconds = 120;
    settings.renderPort = rnsupport::FreePort();
    FILE* log = tmpfile();
    TDRenderDriver driver(settings, log);
    const int status = driver.Run();
    EXPECT_EQ(status, 0) << driver.Error();
    Rendered out;
    out.picture = TDRenderDriver::FrameFileName(settings.outputFile, 1);
    if (log) {
      rewind(log);
      char buffer[4096];
      for (size_t n; (n = fread(buffer, 1, sizeof buffer, log)) > 0;) out.log.append(buffer, n);
      fclose(log);
    }
    return out;
  }

  testsupport::TempFolder folder{"scene_values"};
};

// Pixels of the picture 160 wide for a point of the wall (z = -0.5).
constexpr double kWallUnit = 160 / 4.5;
int WallX(double x) { return int(80 + x * kWallUnit); }
int WallY(double y) { return int(60 - y * kWallUnit); }

// The cards' shadows: the lamp at (0.8, 0, 2.4), the cards 1.9 in front of
// it and the wall 2.9, so the shadows' middles lie 2.9 / 1.9 times as far
// from the lamp's axis, 0.305 units to each side: at (-0.879, +-0.916),
// 10.9 pixels to each side. The cards themselves show nearer the middle
// (x from 57 to 75 pixels) and leave the shadows' left parts free.
struct Block {
  int x0, y0, x1, y1;
};
const double kShadowX = 0.8 + (-0.3 - 0.8) * 2.9 / 1.9, kShadowY = 0.6 * 2.9 / 1.9;
const Block kUpperShadow{WallX(kShadowX) - 6, WallY(kShadowY) - 6, WallX(kShadowX) + 6, WallY(kShadowY) + 6};
const Block kLowerShadow{WallX(kShadowX) - 6, WallY(-kShadowY) - 6, WallX(kShadowX) + 6, WallY(-kShadowY) + 6};
// Lit wall between the shadows and right of the lamp's foot.
const Block kBetween{WallX(kShadowX) - 6, 54, WallX(kShadowX) + 6, 66};
const Block kRightWall{WallX(1.6) - 6, 54, WallX(1.6) + 6, 66};

double Mean(const rendered::Picture& p, const Block& b) { return p.Block(b.x0, b.y0, b.x1, b.y1); }

// A spot that asks for a depth-map shadow ("doShadow 1", "depthMapShadows
// 1") without naming a shadow camera casts its shadows in the scanline
// engine as one that names its camera does, and is not told of a shadow
// map file that does not exist.
TEST_F(SceneValues, ADepthMapShadowWithoutANamedShadowCameraFallsWhereTheCardsPutIt) {
  Room unnamed;
  Room named;
  named.keyLampShadow += "\tdepthCamera SHADOW_CAM_KEY\n";
  Room unshadowed;
  unshadowed.keyLampShadow = "\tdoShadow 0\n";
  const Rendered a = Render(RoomScene(unnamed), false, "unnamed");
  const Rendered b = Render(RoomScene(named), false, "named");
  const Rendered c = Render(RoomScene(unshadowed), false, "unshadowed");
  if (HasFatalFailure()) return;
  rendered::Picture withoutName(a.picture), withName(b.picture), lit(c.picture);
  ASSERT_TRUE(withoutName.Ok() && withName.Ok() && lit.Ok());
  EXPECT_EQ(a.log.find(".shm"), std::string::npos) << a.log;

  for (const Block& shadow : {kUpperShadow, kLowerShadow}) {
    SCOPED_TRACE("shadow block at " + std::to_string(shadow.x0) + ", " + std::to_string(shadow.y0));
    // Only the dim infinite light reaches the shadows.
    EXPECT_LT(Mean(withoutName, shadow), 0.7 * Mean(lit, shadow));
    EXPECT_NEAR(Mean(withoutName, shadow), Mean(withName, shadow), 6);
  }
  for (const Block& open : {kBetween, kRightWall}) {
    EXPECT_GT(Mean(lit, open), 60);
    EXPECT_NEAR(Mean(withoutName, open), Mean(lit, open), 4);
  }
}

// A damaged value is told with the file, the line and the keyword: a value
// that is not a finite number is not taken (the channel keeps what it had:
// the cards stand at x = 0, where their channel starts), and a "{" written
// twice after "channels" (with its "}") makes a block of no keyword, whose
// channels the reader passes over (the cards stand at the origin).
TEST_F(SceneValues, DamagedValuesAreToldWithTheirFileLineAndKeyword) {
  Room plain;
  plain.keyLampShadow = "\tdoShadow 0\n";
  const Rendered good = Render(RoomScene(plain), false, "good");
  if (HasFatalFailure()) return;
  rendered::Picture reference(good.picture);
  ASSERT_TRUE(reference.Ok());

  // The cards at x = -0.3 show from 57 to 75 pixels; a card moved to the
  // origin (its channel's default) or lost would change these blocks.
  const Block upperCard{60, 26, 72, 38}, lowerCard{60, 82, 72, 94};
  struct Case {
    const char* what;
    std::function<void(Room&)> damage;
    const char* told;     // the keyword the message names
    const char* problem;  // words of the message
    const char* damage_;  // the text of the damaged line
  };
  const std::vector<Case> cases = {
      {"a second \"{\" after \"channels\"",
       [](Room& r) {
         r.cardChannelsOpen = "\tchannels\n\t\t{\n\t\t{\n";
         r.cardChannelsClose = "\t\t}\n\t\t}\n";
       },
       "{", "without a keyword", "\t\t{\n\t\t{\n"},
      {"a key \"nan\"", [](Room& r) { r.cardX = "nan"; }, "k", "not a number", "k 0 nan"},
      {"a key 1e39", [](Room& r) { r.cardX = "1e39"; }, "k", "not a finite number", "k 0 1e39"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Room room;
    room.keyLampShadow = "\tdoShadow 0\n";
    c.damage(room);
    const std::string scene = RoomScene(room);
    const Rendered r = Render(scene, false, "damaged");
    if (HasFatalFailure()) return;
    // The message names the file, a line and the keyword.
    const std::string file = folder.File("damaged.dv3");
    const size_t at = r.log.find(file + ", line ");
    ASSERT_NE(at, std::string::npos) << r.log;
    const std::string message = r.log.substr(at, r.log.find('\n', at) - at);
    EXPECT_NE(message.find(std::string("\"") + c.told + "\""), std::string::npos) << message;
    EXPECT_NE(message.find(c.problem), std::string::npos) << message;
    // The line told is the damaged one (for the brace, the second one).
    size_t damagedAt = scene.find(c.damage_);
    ASSERT_NE(damagedAt, std::string::npos);
    if (std::string(c.told) == "{") damagedAt += 4;
    int expectedLine = 1;
    for (size_t i = 0; i < damagedAt; ++i) expectedLine += scene[i] == '\n';
    EXPECT_EQ(atoi(message.c_str() + file.size() + 7), expectedLine) << message;

    rendered::Picture damaged(r.picture);
    ASSERT_TRUE(damaged.Ok());
    // Where the cards stood in the undamaged scene there is wall now.
    for (const Block& b : {upperCard, lowerCard}) {
      const rendered::Rgba wall = damaged.Pixel((b.x0 + b.x1) / 2 - 8, (b.y0 + b.y1) / 2);
      EXPECT_LT(wall.b, wall.r + 10) << "wall where a card stood, at " << b.x0 << ", " << b.y0;
      EXPECT_GT(reference.Pixel((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2).b, reference.Pixel((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2).r + 20);
    }
    if (std::string(c.told) == "k") {
      // The cards at x = 0: blue boards from 71 to 89 pixels, above and
      // below the middle.
      for (const int y : {32, 88}) {
        const rendered::Rgba card = damaged.Pixel(80, y);
        EXPECT_GT(card.b, card.r + 20) << "a card at x = 0, row " << y;
      }
    } else {
      // Both cards at the origin, one over the other in the middle.
      const rendered::Rgba card = damaged.Pixel(80, 60);
      EXPECT_GT(card.b, card.r + 20) << "a card at the origin";
      const rendered::Rgba above = damaged.Pixel(80, 32);
      EXPECT_LT(above.b, above.r + 10) << "no card above the middle";
    }
  }
}

// A light type no light has and a focal length no lens has are told, and
// both engines draw the same fallback: the light as a spot, the camera with
// the lens its channel had.
TEST_F(SceneValues, ImpossibleLightTypesAndFocalLengthsAreToldAndBothEnginesTakeTheSameFallback) {
  struct Case {
    const char* what;
    std::function<void(Room&)> damage;
    std::function<void(Room&)> fallback;
    const char* told;
  };
  const std::vector<Case> cases = {
      {"lightType 9", [](Room& r) { r.keyLampType = "9"; }, [](Room& r) { r.keyLampType = "1"; }, "lightType"},
      {"focal -50", [](Room& r) { r.focal = "-50"; }, [](Room& r) { r.focal = "25.4"; }, "k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Room damagedRoom, fallbackRoom;
    damagedRoom.keyLampShadow = fallbackRoom.keyLampShadow = "\tdoShadow 0\n";
    c.damage(damagedRoom);
    c.fallback(fallbackRoom);
    for (const bool pathTracer : {false, true}) {
      SCOPED_TRACE(pathTracer ? "path tracer" : "scanline engine");
      const Rendered damaged = Render(RoomScene(damagedRoom), pathTracer, pathTracer ? "damaged_t" : "damaged_s");
      const Rendered fallback = Render(RoomScene(fallbackRoom), pathTracer, pathTracer ? "fallback_t" : "fallback_s");
      if (HasFatalFailure()) return;
      EXPECT_NE(damaged.log.find(std::string("\"") + c.told + "\""), std::string::npos) << damaged.log;
      EXPECT_NE(damaged.log.find(", line "), std::string::npos) << damaged.log;
      rendered::Picture a(damaged.picture), b(fallback.picture);
      ASSERT_TRUE(a.Ok() && b.Ok());
      for (int by = 0; by + 20 <= 120; by += 20)
        for (int bx = 0; bx + 20 <= 160; bx += 20)
          EXPECT_NEAR(a.Block(bx, by, bx + 20, by + 20), b.Block(bx, by, bx + 20, by + 20), pathTracer ? 8 : 3)
              << "block " << bx << ", " << by;
    }
  }
}


// "boxesAlways 1" on the bundled sample, 160 x 120: each engine draws every
// actor as its box, in the actor's own material; the scanline engine covers
// about as much of the picture as the path tracer, and the boxes of the
// ball, the panel, the cube and the figure's hip show their colours where
// the path tracer shows them.
TEST_F(SceneValues, BoxesAlwaysDrawsEachActorAsItsBoxInItsOwnColourInBothEngines) {
  const std::string samples = std::string(DRAVO_TEST_DATA_DIR) + "/../../samples";
  for (const auto& entry : std::filesystem::directory_iterator(samples))
    folder.WriteFile(entry.path().filename().string(), testsupport::ReadBytes(entry.path().string()));
  std::string scene = testsupport::ReadBytes(samples + "/sample.dv3");
  const std::string main = "\tmainCamera MAIN_CAMERA\n";
  const size_t at = scene.find(main);
  ASSERT_NE(at, std::string::npos);
  scene.insert(at + main.size(), "\tboxesAlways 1\n");
  const Rendered scanline = Render(scene, false, "boxes_s");
  const Rendered traced = Render(scene, true, "boxes_t");
  if (HasFatalFailure()) return;
  rendered::Picture s(scanline.picture), t(traced.picture);
  ASSERT_TRUE(s.Ok() && t.Ok());

  auto covered = [](const rendered::Picture& p) {
    int n = 0;
    for (int y = 0; y < p.Height(); ++y)
      for (int x = 0; x < p.Width(); ++x) n += p.Pixel(x, y).a > 128;
    return n;
  };
  const int scanlineCovered = covered(s), tracedCovered = covered(t);
  EXPECT_GT(tracedCovered, 160 * 120 / 2);
  EXPECT_NEAR(scanlineCovered, tracedCovered, 160 * 120 / 20) << "pixels covered";

  auto colour = [](const rendered::Picture& p, const Block& b) { return p.Colour(b.x0, b.y0, b.x1, b.y1); };
  struct Box {
    const char* actor;
    Block block;
    int dominant;  // the channel the material's colour is strongest in
  };
  const Box boxes[] = {{"ball (red)", {85, 78, 97, 90}, 0},
                       {"panel (its texture's blue quarter)", {108, 45, 128, 62}, 2},
                       {"cube (blue)", {124, 88, 134, 96}, 2},
                       {"hip (orange)", {50, 48, 62, 60}, 0}};
  for (const Box& box : boxes) {
    SCOPED_TRACE(box.actor);
    for (const rendered::Picture* p : {&s, &t}) {
      const std::vector<double> c = colour(*p, box.block);
      for (int k = 0; k < 3; ++k) {
        if (k == box.dominant) continue;
        EXPECT_GT(c[box.dominant], c[k] + 30) << (p == &s ? "scanline" : "path tracer") << " channel " << k;
      }
    }
    const std::vector<double> a = colour(s, box.block), b = colour(t, box.block);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 45) << "channel " << k;
  }
}


// A scene without a light that is on is told so once for each render, in
// either engine (the scanline engine sets its lights up for each of its
// passes).
TEST_F(SceneValues, AnUnlitSceneIsToldOnce) {
  std::string scene = RoomScene(Room());
  for (const char* light : {"light KEY_LAMP", "light FILL_SKY"}) {
    const size_t at = scene.find(light);
    ASSERT_NE(at, std::string::npos);
    scene.erase(at, scene.find("\n\t}\n", at) + 4 - at);
  }
  for (const char* add : {"\taddLight KEY_LAMP\n", "\taddLight FILL_SKY\n"}) scene.erase(scene.find(add), strlen(add));
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(pathTracer ? "path tracer" : "scanline engine");
    const Rendered r = Render(scene, pathTracer, pathTracer ? "unlit_t" : "unlit_s");
    if (HasFatalFailure()) return;
    int count = 0;
    for (size_t at = 0; (at = r.log.find("no light that is on", at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, 1) << r.log;
  }
}


// A file full of damaged values is told of a few times and then once that
// there is more, instead of once for each value.
TEST_F(SceneValues, AFileFullOfDamagedValuesIsToldOfAFewTimes) {
  Room room;
  room.keyLampShadow = "\tdoShadow 0\n";
  room.cardX = "nan";
  for (int i = 1; i < 400; ++i) room.cardX += "\n\t\t\t\tk " + std::to_string(i) + " nan";
  const Rendered r = Render(RoomScene(room), false, "full_of_damage");
  if (HasFatalFailure()) return;
  int told = 0, more = 0;
  for (size_t at = 0; (at = r.log.find("which is not a number", at)) != std::string::npos; ++at) ++told;
  for (size_t at = 0; (at = r.log.find("are not told", at)) != std::string::npos; ++at) ++more;
  EXPECT_GT(told, 0);
  EXPECT_LE(told, 20);
  EXPECT_EQ(more, 1) << r.log;
}

// Channel groups nested far deeper than any scene nests them (a damaged or
// hostile file, 200000 "groupNode" blocks in each card's channels): the
// groups are read down to the reader's limit, the block past it is skipped
// and told with the file and its line, and the rest of the scene renders as
// it does without them. Each level was a handler call more, until the parse
// run's stack ran out.
TEST_F(SceneValues, BlocksNestedTooDeepAreToldAndTheSceneStillRenders) {
  Room plain;
  plain.keyLampShadow = "\tdoShadow 0\n";
  Room deep = plain;
  std::string groups = "\t\tgroups\n\t\t\t{\n";
  for (int i = 0; i < 200000; ++i) groups += "groupNode g\n{\n";
  for (int i = 0; i < 200000; ++i) groups += "}\n";
  deep.cardChannelsOpen += groups + "\t\t\t}\n";
  const Rendered good = Render(RoomScene(plain), false, "plain");
  const Rendered r = Render(RoomScene(deep), false, "deep");
  if (HasFatalFailure()) return;
  const std::string file = folder.File("deep.dv3");
  const size_t at = r.log.find(file + ", line ");
  ASSERT_NE(at, std::string::npos) << r.log;
  const std::string message = r.log.substr(at, r.log.find('\n', at) - at);
  EXPECT_NE(message.find("nested more than"), std::string::npos) << message;
  rendered::Picture reference(good.picture), picture(r.picture);
  ASSERT_TRUE(reference.Ok() && picture.Ok());
  // The cards (at x = -0.3, pixels 57 to 75, above and below the middle)
  // and the wall beside them, block by block.
  for (const Block& b : {Block{60, 26, 72, 38}, Block{60, 82, 72, 94}, Block{100, 54, 112, 66}}) {
    SCOPED_TRACE("block at " + std::to_string(b.x0) + ", " + std::to_string(b.y0));
    EXPECT_NEAR(Mean(picture, b), Mean(reference, b), 2);
  }
}

// The cards' shader tree: a surface fed by forty diffuse nodes, each fed by
// the next through all three of its inputs, and an image map fed into
// nothing. The surface depends on each node by three to the fortieth ways;
// the render asks of every image map whether the surface depends on it.
std::string ManyWayTree() {
  std::string s = "\t\tshaderTree\n\t\t\t{\n\t\t\tnode \"dravo\" \"Surface\"\n\t\t\t\t{\n\t\t\t\tname \"Surface\"\n"
                  "\t\t\t\tnodeInput \"Diffuse_Color\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 0.2 0.4 0.9\n"
                  "\t\t\t\t\tnode \"D0:out\"\n\t\t\t\t\t}\n\t\t\t\t}\n";
  const int count = 40;
  for (int k = 0; k < count; ++k) {
    const std::string name = "D" + std::to_string(k);
    s += "\t\t\tnode \"diffuse\" \"" + name + "\"\n\t\t\t\t{\n\t\t\t\tname \"" + name + "\"\n";
    if (k + 1 < count)
      for (const char* input : {"Diffuse_Color", "Diffuse_Value", "Normals_Forward"})
        s += "\t\t\t\tnodeInput \"" + std::string(input) + "\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 1 1 1\n" +
             "\t\t\t\t\tnode \"D" + std::to_string(k + 1) + ":out\"\n\t\t\t\t\t}\n";
    s += "\t\t\t\t}\n";
  }
  s += "\t\t\tnode \"image_map\" \"Loose\"\n\t\t\t\t{\n\t\t\t\tname \"Loose\"\n"
       "\t\t\t\tnodeInput \"Image_Source\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue -1 0 0\n\t\t\t\t\tfile \"grain.ppm\"\n"
       "\t\t\t\t\t}\n\t\t\t\t}\n\t\t\ttindrelRoot \"Surface\"\n\t\t\t}\n";
  return s;
}

// A material whose nodes feed one another by many ways renders, and leaves
// the wall as a plain material does.
TEST_F(SceneValues, ACardTreeWhoseNodesFeedOneAnotherByManyWaysRenders) {
  folder.WriteFile("grain.ppm", "P3\n1 1\n255\n128 128 128\n");
  Room plain;
  plain.keyLampShadow = "\tdoShadow 0\n";
  Room tangled = plain;
  tangled.boardExtra = ManyWayTree();
  const Rendered good = Render(RoomScene(plain), false, "plain");
  const Rendered r = Render(RoomScene(tangled), false, "tangled");
  if (HasFatalFailure()) return;
  rendered::Picture reference(good.picture), picture(r.picture);
  ASSERT_TRUE(reference.Ok() && picture.Ok()) << r.log;
  for (const Block& b : {Block{100, 54, 112, 66}, Block{10, 10, 22, 22}, Block{130, 90, 142, 102}}) {
    SCOPED_TRACE("block at " + std::to_string(b.x0) + ", " + std::to_string(b.y0));
    EXPECT_NEAR(Mean(picture, b), Mean(reference, b), 2);
  }
}

}  // namespace
