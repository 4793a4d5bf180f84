// Two figures made from one geometry file rendered by the real programs:
// their body parts bear the same names ("hip", "rShldr", "rForeArm") and
// their materials too ("Body", "Sleeve"), but each figure is moved, scaled
// and bent by its own channels and shows its own colours, in both engines,
// in the first frame and in a later keyed one.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "FigureView.h"
#include "RenderedScene.h"
#include "SceneLightText.h"
#include "SettingPictures.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kFixture = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/two_figures/";

using figureview::Block;
using figureview::Point;
using figureview::Text;

// The colours of the fixture's materials, and an empty background.
enum Shows { kRed, kGreen, kBlue, kYellow, kGrey, kNothing };

bool ShowsColour(const rendered::Rgba& px, Shows shows) {
  switch (shows) {
    case kRed:
      return px.r > 120 && px.g < 60 && px.b < 60;
    case kGreen:
      return px.g > 120 && px.r < 60 && px.b < 60;
    case kBlue:
      return px.b > 120 && px.r < 60 && px.g < 60;
    case kYellow:
      return px.r > 120 && px.g > 120 && px.b < 60;
    case kGrey:
      return px.r > 120 && std::abs(px.r - px.g) < 20 && std::abs(px.r - px.b) < 20;
    case kNothing:
      return px.Sum() < 30;
  }
  return false;
}

const char* ColourName(Shows shows) {
  static const char* const names[] = {"red", "green", "blue", "yellow", "grey", "empty"};
  return names[shows];
}

// Renders frame `frame` of the scene text in the engine asked for; the
// fixture's meshes are written beside it.
std::string RenderFrame(const testsupport::TempFolder& folder, const std::string& scene, bool pathTracer, int frame,
                        const std::string& name = "two") {
  for (const char* mesh : {"figure.obj", "strip.obj"})
    folder.WriteFile(mesh, testsupport::ReadBytes(kFixture + mesh));
  return figureview::RenderFrame(folder, scene, pathTracer, frame, name);
}

struct Region {
  Point at;
  Shows shows;
  const char* where;
};

void ExpectRegions(const rendered::Image& picture, const std::vector<Region>& regions) {
  for (const Region& r : regions) {
    const rendered::Rgba px = Block(picture, r.at);
    EXPECT_TRUE(ShowsColour(px, r.shows)) << r.where << " shows " << ColourName(r.shows) << ": " << Text(px);
  }
}

using Case = figureview::FrameCase;

class TwoFigures : public ::testing::TestWithParam<Case> {};

// Each figure is a hip 0.3 wide and 0.6 high about its origin ("Body") and
// a right arm ("Sleeve") of a shoulder from x 0.15 to 0.45 and a forearm on
// to 0.75, 0.1 thick along y = 0.2. Alice (red body, green sleeve) stands
// at x -0.7, her forearm straight at frame 1 and keyed up 90 degrees at
// frame 3. Bob (blue body, yellow sleeve) stands at x 0.3 scaled 1.5, his
// forearm up 90 degrees at frame 1 and keyed down 90 degrees at frame 3.
TEST_P(TwoFigures, EachFigureShowsItsOwnPoseAndColours) {
  const Case& c = GetParam();
  testsupport::TempFolder folder("twofigures");
  rendered::Image picture(
      RenderFrame(folder, testsupport::ReadBytes(kFixture + "two_figures.dv3"), c.pathTracer, c.frame));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), 320);

  const bool late = c.frame == 3;
  // Alice's forearm turns about her elbow at (-0.25, 0.2); Bob's, scaled
  // about his hip, about (0.3 + 1.5 * 0.45, 1.5 * 0.2) = (0.975, 0.3) and is
  // 1.5 * 0.3 = 0.45 long.
  const Point aliceStraight{-0.1, 0.2}, aliceUp{-0.25, 0.35};
  const Point bobUp{0.975, 0.525}, bobDown{0.975, 0.075};
  ExpectRegions(picture, {
      {{-0.7, 0.0}, kRed, "Alice's hip"},
      {{-0.4, 0.2}, kGreen, "Alice's shoulder"},
      {late ? aliceUp : aliceStraight, kGreen, "Alice's forearm where it is keyed"},
      {late ? aliceStraight : aliceUp, kNothing, "where Alice's forearm is not"},
      {{0.3, -0.2}, kBlue, "Bob's hip"},
      {{0.75, 0.3}, kYellow, "Bob's shoulder"},
      {late ? bobDown : bobUp, kYellow, "Bob's forearm where it is keyed"},
      {late ? bobUp : bobDown, kNothing, "where Bob's forearm is not"},
      {{1.2, 0.3}, kNothing, "Bob's forearm's rest place"},
      {{0.3, 0.55}, kNothing, "above Bob's hip, past its scaled top"},
  });
}

INSTANTIATE_TEST_SUITE_P(Engines, TwoFigures, ::testing::ValuesIn(figureview::kFrameCases),
                         figureview::FrameCaseName);

// The block of the actor `id` in the scene with `from` changed to `to`
// (the first time it stands there); empty when either is missing.
std::string InActor(std::string scene, const std::string& id, const std::string& from, const std::string& to) {
  size_t begin, end;
  if (!scenetext::Block(scene, "actor " + id, &begin, &end)) return std::string();
  const size_t at = scene.find(from, begin);
  if (at == std::string::npos || at > end) return std::string();
  return scene.replace(at, from.size(), to);
}

// The scene with the n-th "figureResFile" line (from 0) naming `file`.
std::string WithFigureFile(std::string scene, int n, const std::string& file) {
  const std::string line = "figureResFile figure.obj\n";
  size_t at = scene.find(line);
  for (int i = 0; i < n && at != std::string::npos; ++i) at = scene.find(line, at + 1);
  if (at == std::string::npos) return std::string();
  return scene.replace(at, line.size(), "figureResFile " + file + "\n");
}

// A grey tile 0.4 square at x 1.5, keyed 0.3 down at frame 3: Bob's hip is
// made its child, 1.2 to its left, so that he stands where he stood.
const char kCart[] =
    "prop cart\n\t{\n\tobjFileGeom 0 0 tile.obj\n\tname Cart\n\ton\n\tchannels\n\t\t{\n"
    "\t\ttranslateX xTran\n\t\t\t{\n\t\t\tname xTran\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 1.5\n\t\t\t\t}\n\t\t\t}\n"
    "\t\ttranslateY yTran\n\t\t\t{\n\t\t\tname yTran\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 0\n\t\t\t\tk 2 -0.3\n"
    "\t\t\t\t}\n\t\t\t}\n\t\t}\n\tmaterial Tile\n\t\t{\n\t\tKdColor 0.8 0.8 0.8 1\n\t\tKsColor 0 0 0 1\n\t\t}\n\t}\n";

std::string BobOnACart(std::string scene) {
  const std::string universe = "actor UNIVERSE\n\t{\n\tname UNIVERSE\n\ton\n\t}\n";
  const size_t at = scene.find(universe);
  if (at == std::string::npos) return std::string();
  scene.insert(at + universe.size(), kCart);
  return InActor(InActor(scene, "hip:2", "parent UNIVERSE", "parent cart"), "hip:2", "k 0 0.3\n", "k 0 -1.2\n");
}

// Channels "Body_Red", "Body_Green" and "Body_Blue" of a hip keyed from
// `first` at frame 1 to `third` at frame 3, and a "Body" material whose
// diffuse colour they drive, for a figure's hip and figure block.
std::string BodyColourChannels(const double (&first)[3], const double (&third)[3]) {
  std::string text;
  const char* const names[] = {"Body_Red", "Body_Green", "Body_Blue"};
  for (int c = 0; c < 3; ++c) {
    char keys[96];
    snprintf(keys, sizeof keys, "\t\t\t\tk 0 %g\n\t\t\t\tk 2 %g\n", first[c], third[c]);
    text += std::string("\t\tshaderNodeParm ") + names[c] + "\n\t\t\t{\n\t\t\tname " + names[c] +
            "\n\t\t\tinitValue 1\n\t\t\tkeys\n\t\t\t\t{\n" + keys + "\t\t\t\t}\n\t\t\t}\n";
  }
  return text;
}

const char kKeyedBody[] =
    "\tmaterial Body\n\t\t{\n\t\tKdColor 1 1 1 1\n\t\tKsColor 0 0 0 1\n\t\tshaderTree\n\t\t\t{\n"
    "\t\t\tnode \"dravo\" \"Dravo Surface\"\n\t\t\t\t{\n\t\t\t\tname \"Dravo Surface\"\n"
    "\t\t\t\tnodeInput \"Diffuse_Color\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 1 1 1\n"
    "\t\t\t\t\tparmR \"Body_Red\"\n\t\t\t\t\tparmG \"Body_Green\"\n\t\t\t\t\tparmB \"Body_Blue\"\n\t\t\t\t\t}\n"
    "\t\t\t\tnodeInput \"Highlight_Value\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 0 0 0\n\t\t\t\t\t}\n"
    "\t\t\t\tnodeInput \"Reflection_Value\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 0 0 0\n\t\t\t\t\t}\n\t\t\t\t}\n"
    "\t\t\ttindrelRoot \"Dravo Surface\"\n\t\t\t}\n\t\t}\n";

// Each figure's "Body" keyed by its hip's channels of the same names:
// Alice's from red to green, Bob's from blue to grey.
std::string KeyedBodyColours(std::string scene) {
  const std::string opening = "\tchannels\n\t\t{\n";
  scene = InActor(scene, "hip:1", opening, opening + BodyColourChannels({0.8, 0.1, 0.1}, {0.1, 0.8, 0.1}));
  scene = InActor(scene, "hip:2", opening, opening + BodyColourChannels({0.1, 0.1, 0.8}, {0.8, 0.8, 0.8}));
  for (const char* colour : {"0.8 0.1 0.1", "0.1 0.1 0.8"}) {
    const std::string plain =
        std::string("\tmaterial Body\n\t\t{\n\t\tKdColor ") + colour + " 1\n\t\tKsColor 0 0 0 1\n\t\t}\n";
    const size_t at = scene.find(plain);
    if (at == std::string::npos) return std::string();
    scene.replace(at, plain.size(), kKeyedBody);
  }
  return scene;
}

std::string Replaced(std::string scene, const std::string& from, const std::string& to) {
  const size_t at = scene.find(from);
  if (at == std::string::npos) return std::string();
  return scene.replace(at, from.size(), to);
}

// Both figures given one skin type.
std::string WithSkinType(std::string scene, int type) {
  for (const char* root : {"\troot hip:1\n", "\troot hip:2\n"})
    scene = Replaced(scene, root, root + std::string("\tskinType ") + std::to_string(type) + "\n");
  return scene;
}

// Both figures in linear-blend skins, Alice's skin weights read from the
// file as a saved scene holds them (after her materials): every vertex
// wholly on her hip, so her arm stays straight whatever her joints say.
std::string AliceSkinWeightsFromTheFile(std::string scene) {
  std::string block =
      "\tboneIndexMap \n\t\t{\n\t\tnumBones 1\n\t\tbonemap\n\t\t\t{\n\t\t\t0 hip:1\n\t\t\t}\n\t\t}\n"
      "\tskinWeights \n\t\t{\n\t\tnumbVerts 12\n\t\tvertexWeights\n\t\t\t{\n";
  for (int i = 0; i < 12; ++i) block += "\t\t\t1 0 1.000000\n";
  block += "\t\t\t}\n\t\t}\n";
  const std::string sleeve = "\t\tKdColor 0.1 0.8 0.1 1\n\t\tKsColor 0 0 0 1\n\t\t}\n";
  return Replaced(WithSkinType(scene, 1), sleeve, sleeve + block);
}

// Frame 3 of the fixture's scene as it stands.
const std::vector<Region> kFrame3 = {
    {{-0.7, 0.0}, kRed, "Alice's hip"},
    {{-0.25, 0.35}, kGreen, "Alice's forearm turned up"},
    {{-0.1, 0.2}, kNothing, "Alice's forearm's rest place"},
    {{0.3, -0.2}, kBlue, "Bob's hip"},
    {{0.975, 0.075}, kYellow, "Bob's forearm turned down"},
    {{0.975, 0.525}, kNothing, "Bob's forearm's place at frame 1"},
};

std::string BobShoulderNotInRender(std::string scene) {
  return InActor(scene, "rShldr:2", "\ton\n", "\ton\n\tvisibleInRender 0\n");
}

// Frame 3 with Bob's shoulder kept out of the render.
const std::vector<Region> kBobShoulderNotInRender = {
    {{0.75, 0.3}, kNothing, "Bob's shoulder, kept out of the render"},
    {{0.3, -0.2}, kBlue, "Bob's hip"},
    {{0.975, 0.075}, kYellow, "Bob's forearm turned down, beyond his missing shoulder"},
    {{-0.7, 0.0}, kRed, "Alice's hip"},
    {{-0.4, 0.2}, kGreen, "Alice's shoulder of the same name"},
    {{-0.25, 0.35}, kGreen, "Alice's forearm turned up"},
};

struct Variant {
  const char* name;
  std::string (*edit)(std::string);
  std::vector<Region> regions;
};

// Frame 3 of the fixture's scene changed by each variant: Alice's forearm
// up, Bob's down (as the first test has them) unless hidden or moved,
// in the fixture's skins or with both figures given one skin type.
const Variant kVariants[] = {
    {"AliceForearmOff",
     [](std::string s) { return InActor(s, "rForeArm:1", "\ton\n", "\toff\n"); },
     {{{-0.4, 0.2}, kGreen, "Alice's shoulder"},
      {{-0.25, 0.35}, kNothing, "Alice's hidden forearm"},
      {{0.975, 0.075}, kYellow, "Bob's forearm of the same name"}}},
    {"BobHipOff",
     [](std::string s) { return InActor(s, "hip:2", "\ton\n", "\toff\n"); },
     {{{0.3, -0.2}, kNothing, "Bob's hidden hip"},
      {{0.75, 0.3}, kYellow, "Bob's shoulder, a child of his hidden hip"},
      {{0.975, 0.075}, kYellow, "Bob's forearm"},
      {{-0.7, 0.0}, kRed, "Alice's hip of the same name"}}},
    {"BobOnAKeyedProp",
     BobOnACart,
     {{{1.5, -0.3}, kGrey, "the cart where it is keyed"},
      {{0.3, -0.5}, kBlue, "Bob's hip carried down with the cart"},
      {{0.3, 0.3}, kNothing, "Bob's hip's place before the cart moved"},
      {{0.975, -0.225}, kYellow, "Bob's forearm carried down with the cart"},
      {{-0.25, 0.35}, kGreen, "Alice's forearm, not on the cart"}}},
    {"BobsMeshInAnotherFolder",
     [](std::string s) { return WithFigureFile(s, 1, "b/figure.obj"); },
     {{{0.3, -0.2}, kBlue, "Bob's hip from b/figure.obj"},
      {{0.3, 0.2}, kNothing, "above Bob's hip from b/figure.obj, lower than Alice's"},
      {{-0.7, 0.2}, kRed, "Alice's hip from figure.obj"},
      {{0.975, 0.075}, kYellow, "Bob's forearm"}}},
    {"AliceFigureOff",
     [](std::string s) { return Replaced(s, "\tname Alice\n", "\tname Alice\n\toff\n"); },
     {{{-0.7, 0.0}, kNothing, "the hip of Alice, switched off"},
      {{-0.4, 0.2}, kNothing, "the shoulder of Alice, switched off"},
      {{0.3, -0.2}, kBlue, "Bob's hip"},
      {{0.975, 0.075}, kYellow, "Bob's forearm"}}},
    {"AliceForearmOffInLinearBlendSkins",
     [](std::string s) { return WithSkinType(InActor(s, "rForeArm:1", "\ton\n", "\toff\n"), 1); },
     {{{-0.4, 0.2}, kGreen, "Alice's shoulder"},
      {{-0.25, 0.35}, kNothing, "Alice's hidden forearm"},
      {{0.975, 0.075}, kYellow, "Bob's forearm of the same name"}}},
    {"AliceForearmOffInSubdivisionSkins",
     [](std::string s) { return WithSkinType(InActor(s, "rForeArm:1", "\ton\n", "\toff\n"), 3); },
     {{{-0.4, 0.2}, kGreen, "Alice's shoulder"},
      {{-0.25, 0.35}, kNothing, "Alice's hidden forearm"},
      {{0.975, 0.075}, kYellow, "Bob's forearm of the same name"}}},
    {"BobHipOffInLinearBlendSkins",
     [](std::string s) { return WithSkinType(InActor(s, "hip:2", "\ton\n", "\toff\n"), 1); },
     {{{0.3, -0.2}, kNothing, "Bob's hidden hip"},
      {{0.975, 0.075}, kYellow, "Bob's forearm"},
      {{-0.7, 0.0}, kRed, "Alice's hip of the same name"}}},
    {"BobForearmOffInSubdivisionSkins",
     [](std::string s) { return WithSkinType(InActor(s, "rForeArm:2", "\ton\n", "\toff\n"), 3); },
     {{{0.975, 0.075}, kNothing, "Bob's hidden forearm"},
      {{0.3, -0.2}, kBlue, "Bob's hip"}}},
    // A subdivided skin switches its figure's root back on.
    {"BobHipOffInSubdivisionSkins",
     [](std::string s) { return WithSkinType(InActor(s, "hip:2", "\ton\n", "\toff\n"), 3); },
     {{{0.3, -0.2}, kBlue, "Bob's hip, his root switched back on"},
      {{0.975, 0.075}, kYellow, "Bob's forearm"},
      {{-0.7, 0.0}, kRed, "Alice's hip of the same name"}}},
    // Bob's shoulder kept out of the render, as a part replaced by a prop
    // would be: gone from his skin in both engines, while his other parts
    // and Alice's shoulder of the same name stay.
    {"BobShoulderNotInRender", BobShoulderNotInRender, kBobShoulderNotInRender},
    {"BobShoulderNotInRenderInLinearBlendSkins",
     [](std::string s) { return WithSkinType(BobShoulderNotInRender(s), 1); },
     kBobShoulderNotInRender},
    {"BobShoulderNotInRenderInSubdivisionSkins",
     [](std::string s) { return WithSkinType(BobShoulderNotInRender(s), 3); },
     kBobShoulderNotInRender},
    {"LinearBlendSkins", [](std::string s) { return WithSkinType(s, 1); }, kFrame3},
    {"SubdivisionSkins", [](std::string s) { return WithSkinType(s, 3); }, kFrame3},
    {"BobOnAlicesForearm",
     // Bob's hip 1.0 right of Alice's, a child of her forearm: turned with
     // it 90 degrees about her elbow at (-0.25, 0.2).
     [](std::string s) {
       return InActor(InActor(s, "hip:2", "parent UNIVERSE", "parent rForeArm:1"), "hip:2", "k 0 0.3\n", "k 0 1.0\n");
     },
     {{{-0.05, 0.75}, kBlue, "Bob's hip turned up with Alice's forearm"},
      {{-0.35, 1.15}, kYellow, "Bob's shoulder turned up with Alice's forearm"},
      {{0.3, -0.2}, kNothing, "Bob's hip's place had it not been carried"},
      {{-0.25, 0.35}, kGreen, "Alice's forearm"}}},
    {"AliceSkinWeightsReadFromTheFile",
     AliceSkinWeightsFromTheFile,
     {{{-0.7, 0.0}, kRed, "Alice's hip"},
      {{-0.4, 0.2}, kGreen, "Alice's shoulder in her sleeve"},
      {{-0.1, 0.2}, kGreen, "Alice's forearm kept straight by her weights, in her sleeve"},
      {{-0.25, 0.35}, kNothing, "where her joint alone would have turned her forearm"},
      {{0.3, -0.2}, kBlue, "Bob's hip"},
      {{0.975, 0.075}, kYellow, "Bob's forearm turned down by his own weights"}}},
    {"KeyedBodyColours",
     KeyedBodyColours,
     {{{-0.7, 0.0}, kGreen, "Alice's hip keyed to green"},
      {{0.3, -0.2}, kGrey, "Bob's hip keyed to grey"},
      {{-0.4, 0.2}, kGreen, "Alice's sleeve"},
      {{0.75, 0.3}, kYellow, "Bob's sleeve"}}},
};

struct VariantCase {
  const Variant* variant;
  bool pathTracer;
};

void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.variant->name << (c.pathTracer ? " PathTracer" : ""); }

std::vector<VariantCase> VariantCases() {
  std::vector<VariantCase> cases;
  for (const Variant& v : kVariants)
    for (bool pathTracer : {false, true}) cases.push_back({&v, pathTracer});
  return cases;
}

class TwoFiguresChanged : public ::testing::TestWithParam<VariantCase> {};

TEST_P(TwoFiguresChanged, OnlyTheFigureChangedChanges) {
  const VariantCase& c = GetParam();
  testsupport::TempFolder folder("twofigureschanged");
  ::mkdir(folder.File("b").c_str(), 0755);
  folder.WriteFile("b/figure.obj", testsupport::ReadBytes(kFixture + "b/figure.obj"));
  folder.WriteFile("tile.obj", testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/animated/tile.obj"));
  const std::string scene = c.variant->edit(testsupport::ReadBytes(kFixture + "two_figures.dv3"));
  ASSERT_FALSE(scene.empty()) << c.variant->name;
  rendered::Image picture(RenderFrame(folder, scene, c.pathTracer, 3));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), 320);
  ExpectRegions(picture, c.variant->regions);
}

INSTANTIATE_TEST_SUITE_P(Variants, TwoFiguresChanged, ::testing::ValuesIn(VariantCases()),
                         [](const ::testing::TestParamInfo<VariantCase>& info) {
                           return std::string(info.param.variant->name) +
                                  (info.param.pathTracer ? "PathTracer" : "Scanline");
                         });

// Alice and Bob each held by a grouping object called "Holder", Bob's
// switched off: his whole figure leaves the picture, in his skin as it does
// part by part and in both engines, while Alice in the group that is on
// stays.
struct GroupCase {
  const char* name;
  int skinType;  // 0: the fixture's figures, drawn part by part
  bool pathTracer;
};

void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }

const GroupCase kGroupCases[] = {
    {"PartByPartScanline", 0, false},
    {"PartByPartPathTracer", 0, true},
    {"LinearBlendSkinsScanline", 1, false},
    {"LinearBlendSkinsPathTracer", 1, true},
    {"SubdivisionSkinsScanline", 3, false},
    {"SubdivisionSkinsPathTracer", 3, true},
};

std::string InHolders(std::string scene) {
  const std::string universe = "actor UNIVERSE\n\t{\n\tname UNIVERSE\n\ton\n\t}\n";
  const size_t at = scene.find(universe);
  if (at == std::string::npos) return std::string();
  scene.insert(at + universe.size(), "groupingObject ALICE_HOLDER\n\t{\n\tname Holder\n\ton\n\t}\n"
                                     "groupingObject BOB_HOLDER\n\t{\n\tname Holder\n\toff\n\t}\n");
  return InActor(InActor(scene, "hip:1", "parent UNIVERSE", "parent ALICE_HOLDER"), "hip:2", "parent UNIVERSE",
                 "parent BOB_HOLDER");
}

class FiguresInGroups : public ::testing::TestWithParam<GroupCase> {};

TEST_P(FiguresInGroups, ASwitchedOffGroupHidesTheWholeFigureItHolds) {
  const GroupCase& c = GetParam();
  testsupport::TempFolder folder("figuresingroups");
  std::string scene = InHolders(testsupport::ReadBytes(kFixture + "two_figures.dv3"));
  if (c.skinType != 0) scene = WithSkinType(scene, c.skinType);
  ASSERT_FALSE(scene.empty());
  rendered::Image picture(RenderFrame(folder, scene, c.pathTracer, 3));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ExpectRegions(picture, {{{0.3, -0.2}, kNothing, "Bob's hip, in the switched-off group"},
                          {{0.75, 0.3}, kNothing, "Bob's shoulder"},
                          {{0.975, 0.075}, kNothing, "Bob's forearm"},
                          {{-0.7, 0.0}, kRed, "Alice's hip, in the group that is on"},
                          {{-0.25, 0.35}, kGreen, "Alice's forearm"}});
}

INSTANTIATE_TEST_SUITE_P(Skins, FiguresInGroups, ::testing::ValuesIn(kGroupCases),
                         [](const ::testing::TestParamInfo<GroupCase>& info) { return info.param.name; });

// The scene without one of its two figures: from that figure's
// "figureResFile" line to the next one or to the first light.
std::string WithoutFigure(const std::string& scene, int n) {
  const size_t first = scene.find("figureResFile");
  const size_t second = first == std::string::npos ? first : scene.find("figureResFile", first + 1);
  const size_t lights = scene.find("light LIGHT_1");
  if (second == std::string::npos || lights == std::string::npos) return std::string();
  return n == 0 ? scene.substr(0, first) + scene.substr(second) : scene.substr(0, second) + scene.substr(lights);
}

using rendered::ExpectSameBlocks;
using rendered::Engine;
using rendered::kEngines;

class TwoBendingFigures : public ::testing::TestWithParam<Engine> {};

// The figures of the first test with forearms that are strips of six quads,
// each bent by a joint of the same name ("jointz", about the elbow, against
// its own figure's shoulder) as the forearm turns: at frame 3 Alice's far
// forearm stands up and Bob's hangs down, each as far as its own keys say,
// and each figure looks as it does with the other figure left out.
TEST_P(TwoBendingFigures, EachJointBendsItsOwnFiguresForearm) {
  const bool pathTracer = GetParam().pathTracer;
  testsupport::TempFolder folder("twobending");
  const std::string scene = testsupport::ReadBytes(kFixture + "two_bending.dv3");
  rendered::Picture both(RenderFrame(folder, scene, pathTracer, 3, "both"));
  rendered::Picture alice(RenderFrame(folder, WithoutFigure(scene, 1), pathTracer, 3, "alice"));
  rendered::Picture bob(RenderFrame(folder, WithoutFigure(scene, 0), pathTracer, 3, "bob"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(both.Ok() && alice.Ok() && bob.Ok());
  ASSERT_EQ(both.Width(), 320);
  // Vertices 0.1 or more from the elbow are wholly in the joint's full
  // band and turn with the forearm.
  ExpectRegions(both, {
      {{-0.7, 0.0}, kRed, "Alice's hip"},
      {{-0.25, 0.42}, kGreen, "Alice's far forearm turned up"},
      {{-0.05, 0.2}, kNothing, "Alice's far forearm's rest place"},
      {{0.3, -0.2}, kBlue, "Bob's hip"},
      {{0.975, -0.05}, kYellow, "Bob's far forearm turned down"},
      {{0.975, 0.65}, kNothing, "Bob's far forearm's place at frame 1"},
      {{1.2, 0.3}, kNothing, "Bob's far forearm's rest place"},
  });
  // Alice is left of column 165 (x 0.06), Bob right of it.
  ExpectSameBlocks(both, alice, 0, 160, 4, "Alice beside Bob and alone");
  ExpectSameBlocks(both, bob, 168, 320, 4, "Bob beside Alice and alone");
}

INSTANTIATE_TEST_SUITE_P(Engines, TwoBendingFigures, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.name; });

// The fixture's scene before a wall 0.5 units behind the figures, lit by a
// sun 30 degrees above the wall's normal that throws the figures' shadows
// down the wall ("Noon Sun", its shadows made as `shadow` says) and a sun
// straight on that throws none ("Fill Light").
std::string BeforeALitWall(std::string scene, const char* shadow) {
  const size_t begin = scene.find("light LIGHT_1\n"), end = scene.find("camera MAIN_CAMERA\n");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return std::string();
  auto sun = [](const char* id, const char* name, double intensity, double rotateX, const std::string& shadows) {
    return std::string("light ") + id + "\n\t{\n\tlightType 0\n\tname " + name +
           "\n\ton\n\tlightOn 1\n\tchannels\n\t\t{\n" + rendered::Channel("kdIntensity", "intensity", intensity) +
           rendered::Channel("rotateX", "xRotate", rotateX) + "\t\t}\n" + shadows + "\t}\n";
  };
  const std::string lights =
      "prop wall\n\t{\n\tobjFileGeom 0 0 wall.obj\n\tname Plaster Wall\n\ton\n" +
      rendered::Material("Plaster", "\t\tKdColor 0.8 0.8 0.8 1\n\t\tKsColor 0 0 0 1\n") + "\t}\n" +
      sun("LIGHT_NOON", "Noon Sun", 0.6, -30,
          std::string("\tdepthMapSize 512\n\tshadowBlurRadius 1\n\tshadowBiasMin 2\n\tshadowBiasMax 2\n") +
              "\tdoShadow 1\n\t" + shadow + " 1\n") +
      sun("LIGHT_FILL", "Fill Light", 0.4, 0, "\tdoShadow 0\n");
  scene.replace(begin, end - begin, lights);
  scene = Replaced(scene, "\taddLight LIGHT_1\n", "\taddLight LIGHT_NOON\n\taddLight LIGHT_FILL\n");
  return Replaced(scene, "\tmaxRayDepth 0\n\tallowRayTracing 0\n", "\tmaxRayDepth 2\n\tallowRayTracing 1\n");
}

// An engine with its shadows, and the skin both figures are given (0, as
// the fixture has them: each body part its own mesh).
struct SettingsCase {
  settingpictures::Engine engine;
  int skinType;
  const char* name;
};
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

// In a linear-blend (1) or subdivided (3) skin the forearms are groups of
// one mesh of their figure's; each group must still keep its part's
// setting. The path tracer's export of skins is not this engine's.
const SettingsCase kSettingsCases[] = {
    {settingpictures::kShadowEngines[0], 0, "ScanlineDepthMap"},
    {settingpictures::kShadowEngines[1], 0, "ScanlineRayTraced"},
    {settingpictures::kShadowEngines[2], 0, "PathTracer"},
    {settingpictures::kShadowEngines[0], 1, "ScanlineDepthMapLinearBlendSkins"},
    {settingpictures::kShadowEngines[1], 1, "ScanlineRayTracedLinearBlendSkins"},
    {settingpictures::kShadowEngines[0], 3, "ScanlineDepthMapSubdivisionSkins"},
    {settingpictures::kShadowEngines[1], 3, "ScanlineRayTracedSubdivisionSkins"},
};

class TwoFiguresSettings : public ::testing::TestWithParam<SettingsCase> {
 protected:
  TwoFiguresSettings() {
    for (const char* mesh : {"figure.obj", "strip.obj"})
      folder.WriteFile(mesh, testsupport::ReadBytes(kFixture + mesh));
    folder.WriteFile("wall.obj",
                     "usemtl Plaster\nv -3 -2.5 -0.5\nv 3 -2.5 -0.5\nv 3 2.5 -0.5\nv -3 2.5 -0.5\nf 1 2 3 4\n");
  }
  // Frame 1 at 640 x 480.
  std::string Render(const std::string& scene, const std::string& name) {
    const std::string skinned = GetParam().skinType ? WithSkinType(scene, GetParam().skinType) : scene;
    return scenetext::RenderVariant(folder, skinned, GetParam().engine.pathTracer, name, 640, 480);
  }
  testsupport::TempFolder folder{"twofiguressettings"};
};

// Alice's and Bob's forearms, body parts of the same name ("rForeArm"),
// both straight, each with a setting of its own: each shows, and throws its shadow on the
// wall, as its own setting leaves it, held block by block against the
// scene with that forearm switched off.
TEST_P(TwoFiguresSettings, EachForearmKeepsItsOwnSetting) {
  namespace sp = settingpictures;
  // Bob's forearm straight too: turned up, its foot would lie on his
  // shoulder in one plane, where a traced shadow ray that passes a part
  // casting no shadow passes the other too.
  const std::string whole = InActor(
      BeforeALitWall(testsupport::ReadBytes(kFixture + "two_figures.dv3"), GetParam().engine.shadow), "rForeArm:2",
      "\t\t\t\tk 0 90\n", "\t\t\t\tk 0 0\n");
  ASSERT_FALSE(whole.empty());
  auto with = [&](const char* part, const sp::Setting& setting) {
    return InActor(whole, part, "\ton\n", std::string("\ton\n") + setting.lines);
  };
  rendered::Image all(Render(whole, "whole"));
  rendered::Image noAlice(Render(with("rForeArm:1", sp::kSwitchedOff), "noAlice"));
  rendered::Image noBob(Render(with("rForeArm:2", sp::kSwitchedOff), "noBob"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(all.Ok() && noAlice.Ok() && noBob.Ok());
  const struct {
    const sp::Setting &alice, &bob;
  } cases[] = {{sp::kNotToCamera, sp::kNoShadow}, {sp::kNoShadow, sp::kNotInRender}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("Alice's forearm ") + c.alice.name + ", Bob's " + c.bob.name);
    const std::string scene =
        InActor(InActor(whole, "rForeArm:1", "\ton\n", std::string("\ton\n") + c.alice.lines), "rForeArm:2", "\ton\n",
                std::string("\ton\n") + c.bob.lines);
    rendered::Image picture(Render(scene, "settings"));
    sp::ExpectSettingsLeave(picture, all, {{"Alice's forearm", &noAlice, c.alice}, {"Bob's forearm", &noBob, c.bob}}, 4,
                            GetParam().engine.tolerance, 6);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, TwoFiguresSettings, ::testing::ValuesIn(kSettingsCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The bending fixture with each forearm's joint taking its weights from a
// weight map of the forearm's own called "Bend" (a weight-map zone that
// gives the map's value): every vertex of Alice's map holds `alice`, of
// Bob's `bob`.
std::string WithBendMaps(std::string scene, const char* alice, const char* bob) {
  const struct {
    const char* id;
    const char* value;
  } parts[] = {{"rForeArm:1", alice}, {"rForeArm:2", bob}};
  for (const auto& p : parts) {
    std::string map = "\tweightMap\tBend\n\t\t{ \n\t\t\tnumbVerts 14\n";
    for (int i = 0; i < 14; ++i) map += "\t\t\tv " + std::to_string(i) + " " + p.value + "\n";
    map += "\t\t} \n";
    scene = InActor(scene, p.id, "\tchannels\n", map + "\tchannels\n");
    scene = InActor(scene, p.id, "\t\t\tcalcWeights\n",
                    "\t\t\tzones\n\t\t\t\t{\n\t\t\t\tweightmapzone\n\t\t\t\t\t{\n\t\t\t\t\tactive 1\n"
                    "\t\t\t\t\tmath 2\n\t\t\t\t\tmapname Bend\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\tcalcWeights\n");
  }
  return scene;
}

struct BendMapCase {
  const char* name;
  const char* alice;
  const char* bob;
  std::vector<Region> regions;
};

void PrintTo(const BendMapCase& c, std::ostream* os) { *os << c.name; }

// At frame 3 a forearm whose map holds 1 turns with its joint (Alice's up,
// Bob's down); one whose map holds 0 stays straight.
const BendMapCase kBendMapCases[] = {
    {"AliceBendsBobDoesNot",
     "1",
     "0",
     {{{-0.25, 0.42}, kGreen, "Alice's forearm turned up by her map"},
      {{-0.05, 0.2}, kNothing, "Alice's forearm's rest place"},
      {{1.2, 0.3}, kYellow, "Bob's forearm kept straight by his map"},
      {{0.975, -0.05}, kNothing, "where Bob's joint would have turned his forearm"}}},
    {"BobBendsAliceDoesNot",
     "0",
     "1",
     {{{-0.05, 0.2}, kGreen, "Alice's forearm kept straight by her map"},
      {{-0.25, 0.42}, kNothing, "where Alice's joint would have turned her forearm"},
      {{0.975, -0.05}, kYellow, "Bob's forearm turned down by his map"},
      {{1.2, 0.3}, kNothing, "Bob's forearm's rest place"}}},
};

class TwoFiguresBendMaps : public ::testing::TestWithParam<BendMapCase> {};

// The maps bear one name in both figures; each joint reads its own
// forearm's.
TEST_P(TwoFiguresBendMaps, EachJointReadsItsOwnForearmsMap) {
  const BendMapCase& c = GetParam();
  testsupport::TempFolder folder("twobendmaps");
  const std::string scene = WithBendMaps(testsupport::ReadBytes(kFixture + "two_bending.dv3"), c.alice, c.bob);
  ASSERT_FALSE(scene.empty());
  for (bool pathTracer : {false, true}) {
    rendered::Image picture(RenderFrame(folder, scene, pathTracer, 3, pathTracer ? "traced" : "scanned"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(picture.Ok());
    SCOPED_TRACE(pathTracer ? "path tracer" : "scanline");
    ExpectRegions(picture, c.regions);
  }
}

INSTANTIATE_TEST_SUITE_P(Maps, TwoFiguresBendMaps, ::testing::ValuesIn(kBendMapCases),
                         [](const ::testing::TestParamInfo<BendMapCase>& info) { return info.param.name; });

}  // namespace
