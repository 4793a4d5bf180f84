// A scene of two of each thing (posed and keyed figures with a morph, a
// prop in a figure's hand and one with render settings of its own, a spot
// and a point light with colours and shadows, materials with shader trees,
// two cameras) opened through the scene SDK, saved by it and rendered again
// by the real programs: the saved scene renders as the scene it was saved
// from, region by region, in both engines and at several frames.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "DvrScene.h"
#include "RenderedScene.h"
#include "TDDravoSDKInstance.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR);
const int kWidth = 320, kHeight = 240;

// The scene's own render settings block: the scene writer leaves render
// settings to the render-settings files, so the saved copy takes the
// original's.
std::string RenderDefaults(const std::string& scene) {
  const size_t at = scene.find("renderDefaults\n");
  return at == std::string::npos ? std::string() : scene.substr(at, scene.rfind('}') - at);
}

std::string WithRenderDefaults(std::string saved, const std::string& defaults) {
  const size_t last = saved.rfind('}');
  if (last == std::string::npos || defaults.empty()) return std::string();
  return saved.insert(last, defaults);
}

class SavedScenePictures : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.WriteFile("figure.obj", testsupport::ReadBytes(kData + "/rendernode/two_figures/figure.obj"));
    mkdir(folder.File("my pictures").c_str(), 0755);
    folder.WriteFile("my pictures/four colours.png", testsupport::ReadBytes(kData + "/rendernode/four_colours.png"));
  }
  // The scene text opened and saved through the scene SDK; the saved text
  // with the original's render settings.
  std::string SaveThroughSdk(const std::string& text) {
    folder.WriteFile("original.dv3", text);
    TDDravoSDKInstance sdk;
    EXPECT_EQ(sdk.BeginDravoSDK(folder.Path().c_str(), folder.File("original.dv3").c_str()), 0);
    if (!sdk.scene) return std::string();
    EXPECT_EQ(sdk.scene->SaveSceneFile(folder.File("saved.dv3").c_str(), false), 0);
    sdk.End();
    return WithRenderDefaults(testsupport::ReadBytes(folder.File("saved.dv3")), RenderDefaults(text));
  }

  std::string RenderText(const std::string& text, const std::string& name, bool pathTracer, int frame) {
    const std::string scene = pathTracer ? rendered::AskForPathTracer(text) : text;
    EXPECT_FALSE(scene.empty());
    folder.WriteFile(name + ".dv3", scene);
    return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), kWidth, kHeight, nullptr, frame);
  }

  testsupport::TempFolder folder{"saved_scene_pictures"};
};

// The scene with every `from` changed to `to`; empty when there is none.
std::string AllReplaced(std::string scene, const std::string& from, const std::string& to) {
  size_t at = scene.find(from);
  if (at == std::string::npos) return std::string();
  for (; at != std::string::npos; at = scene.find(from, at + to.size())) scene.replace(at, from.size(), to);
  return scene;
}

// The floor card given texture coordinates and its material a picture from
// a folder whose name has a blank.
std::string TexturedFloor(const std::string& s) {
  std::string t = AllReplaced(s, "\t\tusemtl Floor Paint\n\t\tf 1 2 3 4\n",
                              "\t\tvt 0 0\n\t\tvt 1 0\n\t\tvt 1 1\n\t\tvt 0 1\n\t\tusemtl Floor Paint\n"
                              "\t\tf 1/1 2/2 3/3 4/4\n");
  t = AllReplaced(t, "\t\t\t\t\tvalue 0.2 0.5 0.7\n\t\t\t\t\t}\n",
                  "\t\t\t\t\tvalue 1 1 1\n\t\t\t\t\tnode \"Floor Picture:out\"\n\t\t\t\t\t}\n");
  const std::string root = "\t\t\ttindrelRoot \"Dravo Surface\"\n";
  const size_t at = t.rfind(root);
  if (t.empty() || at == std::string::npos) return std::string();
  return t.insert(at,
                  "\t\t\tnode \"image_map\" \"Floor Picture\"\n\t\t\t\t{\n\t\t\t\tname \"Floor Picture\"\n"
                  "\t\t\t\tnodeInput \"Image_Source\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue -1 0 0\n"
                  "\t\t\t\t\tfile \"my pictures/four colours.png\"\n\t\t\t\t\t}\n"
                  "\t\t\t\tnodeInput \"Image_Mapped\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 3 0 0\n\t\t\t\t\t}\n\t\t\t\t}\n");
}

// Alice's "Body" coloured through its shader tree by three channels of her
// hip, keyed from red at the first frame to green at the seventh.
std::string KeyedFigureColours(const std::string& s) {
  std::string channels;
  const char* const names[] = {"Body_Red", "Body_Green", "Body_Blue"};
  const double first[] = {0.8, 0.1, 0.1}, later[] = {0.1, 0.8, 0.1};
  for (int c = 0; c < 3; ++c)
    channels += rendered::Keyed("shaderNodeParm", names[c], {{0, first[c]}, {6, later[c]}}, "\t\t\tinitValue 1\n");
  std::string t = AllReplaced(s, "\t\ttargetGeom Belly Out\n", channels + "\t\ttargetGeom Belly Out\n");
  return AllReplaced(
      t, "\tmaterial Body\n\t\t{\n\t\tKdColor 0.8 0.1 0.1 1\n\t\tKsColor 0 0 0 1\n\t\t}\n",
      "\tmaterial Body\n\t\t{\n\t\tKdColor 1 1 1 1\n\t\tKsColor 0 0 0 1\n\t\tshaderTree\n\t\t\t{\n"
      "\t\t\tnode \"dravo\" \"Body Surface\"\n\t\t\t\t{\n\t\t\t\tname \"Body Surface\"\n"
      "\t\t\t\tnodeInput \"Diffuse_Color\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 1 1 1\n"
      "\t\t\t\t\tparmR \"Body_Red\"\n\t\t\t\t\tparmG \"Body_Green\"\n\t\t\t\t\tparmB \"Body_Blue\"\n"
      "\t\t\t\t\t}\n\t\t\t\tnodeInput \"Highlight_Value\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 0 0 0\n\t\t\t\t\t}\n"
      "\t\t\t\t}\n\t\t\ttindrelRoot \"Body Surface\"\n\t\t\t}\n\t\t}\n");
}

struct Variant {
  const char* name;
  std::string (*edit)(const std::string&);
};

const Variant kVariants[] = {
    {"AsItStands", [](const std::string& s) { return s; }},
    {"ThroughTheSideCamera",
     [](const std::string& s) { return AllReplaced(s, "\tuseCamera MAIN_CAMERA\n", "\tuseCamera SIDE_CAMERA\n"); }},
    {"IdsWithBlanksAndAccents",
     [](const std::string& s) {
       std::string t = AllReplaced(s, "hand_lamp", "hand lamp \xc3\xbc");
       t = AllReplaced(t, "SPOT_WARM", "warm spot \xce\xa9");
       t = AllReplaced(t, "rForeArm:1", "r Fore Arm \xc3\xa9:1");
       return AllReplaced(t, "SIDE_CAMERA", "side cam 2");
     }},
    {"ShaderNodesOfNamesOfTheirOwn",
     [](const std::string& s) { return AllReplaced(s, "\"Dravo Surface\"", "\"Lamp's Surface \xc3\xbc 2\""); }},
    {"TexturedFloorFromAFolderWithBlanks", TexturedFloor},
    {"KeyedFigureColours", KeyedFigureColours},
    {"SunAndAreaLight",
     [](const std::string& s) {
       return AllReplaced(AllReplaced(s, "\tlightType 1\n", "\tlightType 0\n"), "\tlightType 2\n", "\tlightType 4\n");
     }},
    {"OneLightSwitchedOff",
     [](const std::string& s) {
       return AllReplaced(s, "\tname Cool Bulb\n\ton\n\tlightOn 1\n", "\tname Cool Bulb\n\ton\n\tlightOn 0\n");
     }},
    {"FigureOff",
     [](const std::string& s) {
       return AllReplaced(s, "\tname Bob the Builder\n", "\tname Bob the Builder\n\toff\n");
     }},
};

class SavedVariantPictures : public SavedScenePictures, public ::testing::WithParamInterface<Variant> {};

TEST_P(SavedVariantPictures, RenderAsBeforeTheSave) {
  const std::string original = GetParam().edit(testsupport::ReadBytes(kData + "/dengine/two_of_each.dv3"));
  ASSERT_FALSE(original.empty());
  const std::string resaved = SaveThroughSdk(original);
  ASSERT_FALSE(resaved.empty());
  for (const bool pathTracer : {false, true})
    for (const int frame : {1, 4, 9}) {
      if (pathTracer && frame != 4) continue;
      SCOPED_TRACE(std::string(pathTracer ? "path tracer" : "scanline") + ", frame " + std::to_string(frame));
      const std::string tag = std::string(pathTracer ? "pt" : "sl") + std::to_string(frame);
      rendered::Picture before(RenderText(original, "before_" + tag, pathTracer, frame));
      rendered::Picture after(RenderText(resaved, "after_" + tag, pathTracer, frame));
      ASSERT_TRUE(before.Ok() && after.Ok());
      ASSERT_EQ(before.Width(), after.Width());
      rendered::ExpectSameBlocks(before, after, 0, kWidth, pathTracer ? 10 : 3, "the saved scene's picture");
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, SavedVariantPictures, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

}  // namespace
