// Normals that honour crease angles, through both renderers: a cube whose
// faces share their corner vertices renders with flat faces, as the same
// cube with a corner of its own for every face does.

#include <gtest/gtest.h>

#include <OpenEXR/ImfArray.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "BFileSearch.h"
#include "BPath.h"
#include "DEActor3D.h"
#include "DECamera.h"
#include "DEDisplayGlobals.h"
#include "DEHaloriftInterface.h"
#include "DEIOFlags.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderTree.h"
#include "MEMaterial.h"
#include "DERenderOptions.h"
#include "DEScene.h"
#include "DETwoEngineScene.h"
#include "DEngineTestSupport.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";
const int kSize = 64;

struct Picture : detest::ExrPicture {
  using ExrPicture::ExrPicture;
  float Grey(int x, int y) const {
    const Imf::Rgba& p = pixels[y][x];
    return (float(p.r) + float(p.g) + float(p.b)) / 3.0f;
  }
};

// A scene of the cube meshes read from a folder of its own, the props' mesh
// the named one of the two.
// Every from in text replaced by to.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// "boxesAlways" in a scene turns the display-wide switch on as it is read;
// it is put back after the scene goes.
struct BoxesAlwaysKept {
  bool saved = gBoxesAlways;
  ~BoxesAlwaysKept() { gBoxesAlways = saved; }
};

struct CubeScene : BoxesAlwaysKept, detest::TwoEngineScene {
  // edits are made to the scene file and the meshes before they are read.
  explicit CubeScene(const std::string& mesh, const char* sceneFile = "crease_cube.dv3",
                     const std::vector<std::pair<std::string, std::string>>& edits = {})
      : TwoEngineScene("crease_cube", Files(mesh, sceneFile, edits), "cube.dv3") {}
  static std::vector<std::pair<std::string, std::string>> Files(
      const std::string& mesh, const char* sceneFile, const std::vector<std::pair<std::string, std::string>>& edits) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* name : {"crease_cube_shared.obj", "crease_cube_split.obj", "crease_octahedron.obj"}) {
      std::string obj = testsupport::ReadBytes(kData + name);
      for (const auto& e : edits) ReplaceAll(obj, e.first, e.second);
      files.emplace_back(name, obj);
    }
    std::string text = testsupport::ReadBytes(kData + sceneFile);
    ReplaceAll(text, "crease_cube_shared.obj", mesh);
    for (const auto& e : edits) ReplaceAll(text, e.first, e.second);
    files.emplace_back("cube.dv3", text);
    return files;
  }
  std::string RenderScanline() { return TwoEngineScene::RenderScanline(kSize, kSize); }
  std::string RenderPathTracer() { return TwoEngineScene::RenderPathTracer(kSize, kSize); }
};

// The largest difference of grey values between two pictures of the same
// size, and the spread of grey values in the first (to see it shows the
// lit cube rather than an empty frame).
struct Comparison {
  float largest = 0.0f, darkest = 1e9f, brightest = -1e9f;
};

Comparison Compare(const Picture& a, const Picture& b) {
  Comparison c;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      c.largest = std::max(c.largest, std::fabs(a.Grey(x, y) - b.Grey(x, y)));
      if (float(a.pixels[y][x].a) > 0.99f) {
        c.darkest = std::min(c.darkest, a.Grey(x, y));
        c.brightest = std::max(c.brightest, a.Grey(x, y));
      }
    }
  return c;
}

}  // namespace

TEST(CreasedNormals, SharedCornersRenderAsSplitCornersInBothEngines) {
  struct Engine {
    const char* name;
    std::string (CubeScene::*render)();
    float tolerance;
  } engines[] = {{"scanline", &CubeScene::RenderScanline, 0.02f},
                 {"path tracer", &CubeScene::RenderPathTracer, 0.02f}};
  for (const Engine& e : engines) {
    // One scene at a time: a render works on the current scene.
    auto render = [&](const char* mesh) {
      CubeScene scene(mesh);
      EXPECT_TRUE(scene.ok) << e.name << " " << mesh;
      return Picture((scene.*e.render)());
    };
    const Picture a = render("crease_cube_shared.obj");
    const Picture b = render("crease_cube_split.obj");
    ASSERT_TRUE(a.good) << e.name << ": " << a.error;
    ASSERT_TRUE(b.good) << e.name << ": " << b.error;
    ASSERT_EQ(a.width, kSize) << e.name;
    ASSERT_EQ(b.width, kSize) << e.name;
    const Comparison c = Compare(a, b);
    EXPECT_GT(c.brightest - c.darkest, 0.2f) << e.name << ": the faces are lit differently";
    EXPECT_LT(c.largest, e.tolerance) << e.name << ": the shared-corner cube is shaded smooth across its edges";
  }
}

// With boxes always shown, both renderers render an actor's tracking box in
// its place, with flat faces: an octahedron that fills the cube's bounds
// renders as the cube with split corners does, in the actor's own material
// (the box itself names only a default one).
TEST(CreasedNormals, BoxesAlwaysRendersTheTrackingBoxWithFlatFaces) {
  const std::vector<std::pair<std::string, std::string>> preview = {};
  const std::vector<std::pair<std::string, std::string>> boxes = {
      {"\tmainCamera MAIN_CAMERA\n", "\tmainCamera MAIN_CAMERA\n\tboxesAlways 1\n"}};
  struct Engine {
    const char* name;
    std::string (CubeScene::*render)();
  } engines[] = {{"scanline", &CubeScene::RenderScanline}, {"path tracer", &CubeScene::RenderPathTracer}};
  for (const Engine& e : engines) {
    auto render = [&](const char* mesh, const std::vector<std::pair<std::string, std::string>>& edits) {
      CubeScene scene(mesh, "crease_cube.dv3", edits);
      EXPECT_TRUE(scene.ok) << e.name << " " << mesh;
      return Picture((scene.*e.render)());
    };
    const Picture boxed = render("crease_octahedron.obj", boxes);
    const Picture cube = render("crease_cube_split.obj", preview);
    const Picture octahedron = render("crease_octahedron.obj", preview);
    ASSERT_TRUE(boxed.good && cube.good && octahedron.good) << e.name;
    const Comparison c = Compare(boxed, cube);
    EXPECT_GT(c.brightest - c.darkest, 0.2f) << e.name << ": the box's faces are lit differently";
    EXPECT_LT(c.largest, 0.02f) << e.name << ": the box renders as the flat-faced cube";
    EXPECT_GT(Compare(octahedron, cube).largest, 0.2f) << e.name << ": without boxes the octahedron shows";
    EXPECT_FALSE(gBoxesAlways) << "the switch is put back";
  }
}

// A material whose surface takes a normal or gradient-bump map from a node
// makes the actor's normals come with tangents; the answer is kept.
TEST(CreasedNormals, NormalMapsFromTheSurfaceRoot) {
  CubeScene s("crease_cube_shared.obj", "normal_maps.dv3");
  ASSERT_TRUE(s.ok);
  struct Case {
    const char* prop;
    bool uses;
  } cases[] = {{"plain", false}, {"bumped", true}, {"physical", true}, {"physicalPlain", false}};
  for (const Case& c : cases) {
    DEActor3D* prop = s.reading.scene.GetActorByInternalName(c.prop);
    ASSERT_NE(prop, nullptr) << c.prop;
    EXPECT_EQ(prop->UsesNormalMaps(), c.uses) << c.prop;
    EXPECT_EQ(prop->UsesNormalMaps(), c.uses) << c.prop << ", asked again";
    prop->SetMtlModified(true, false);
    EXPECT_EQ(prop->UsesNormalMaps(), c.uses) << c.prop << ", after a material change";
    EXPECT_FALSE(prop->Flags() & DEActor3D::kFlagMaterialModified) << c.prop;
  }
  EXPECT_FALSE(DEActor3D::CheckMaterialForNormalMaps(nullptr));

  // Unlinking the map changes the answer once the materials are marked
  // changed, not before.
  DEActor3D* bumped = s.reading.scene.GetActorByInternalName("bumped");
  MEMaterial* material = bumped->OwnMaterial(0);
  ASSERT_NE(material, nullptr);
  auto* tree = static_cast<DEKesmireShaderTree*>(material->KesmireShaderTree(0));
  ASSERT_NE(tree, nullptr);
  auto* root = dynamic_cast<DEKesmireShaderNode*>(tree->RootNode(BRenderEngines::kScanline, true));
  ASSERT_NE(root, nullptr);
  root->InputByInternalName("Gradient_Bump")->SetNodeOutputViaIncomingNode(nullptr);
  EXPECT_TRUE(bumped->UsesNormalMaps()) << "the kept answer";
  bumped->SetMtlModified(true, false);
  EXPECT_FALSE(bumped->UsesNormalMaps());
}
