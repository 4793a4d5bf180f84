// Parse mode's scene source on the real scene SDK.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DEScene.h"
#include "DvrScene.h"
#include "DvrUniverse.h"
#include "RenderNodeTestSupport.h"
#include "TDDravoSDKInstance.h"
#include "TempFolder.h"

namespace {

using rnsupport::ReadAll;
using testsupport::TempFolder;

class SDKInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine's settings and temporary folders stay in the test folder.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* old = getenv(name);
      fSaved.push_back(old ? old : "");
      setenv(name, fFolder.Path().c_str(), 1);
    }
    const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/sdk/";
    for (const char* name : {"figure.obj", "box.obj", "sample.dv3"}) fFolder.WriteFile(name, ReadAll(data + name));
  }
  void TearDown() override {
    const char* names[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME"};
    for (int i = 0; i < 2; ++i)
      if (fSaved[i].empty())
        unsetenv(names[i]);
      else
        setenv(names[i], fSaved[i].c_str(), 1);
  }
  TempFolder fFolder{"tdrender_sdk"};
  std::vector<std::string> fSaved;
};

TEST_F(SDKInstanceTest, OpensTheSceneMovesItAndNamesItsCamera) {
  TDDravoSDKInstance sdk;
  ASSERT_EQ(sdk.BeginDravoSDK(fFolder.Path().c_str(), fFolder.File("sample.dv3").c_str()), 0);
  ASSERT_TRUE(sdk.HasScene());
  ASSERT_NE(sdk.universe, nullptr);
  EXPECT_TRUE(sdk.universe->IsStarted());
  // The file chooses the scanline engine.
  EXPECT_EQ(sdk.RenderEngine(), 1);
  sdk.SetFrame(7.0f);
  EXPECT_EQ(sdk.scene->CurrentFrame(), 7.0f);
  sdk.SetFrame(500.0f);
  EXPECT_EQ(sdk.scene->CurrentFrame(), 29.0f);
  EXPECT_EQ(sdk.scene->NumFigures(), 1);
  EXPECT_STREQ(sdk.CurrentCameraName().c_str(), "MAIN_CAMERA");
  sdk.End();
  EXPECT_FALSE(sdk.HasScene());
  EXPECT_EQ(DvrUniverse::ActiveUniverse(), nullptr);
}

TEST_F(SDKInstanceTest, ASceneThatDoesNotOpenLeavesNoScene) {
  TDDravoSDKInstance sdk;
  EXPECT_EQ(sdk.BeginDravoSDK(fFolder.Path().c_str(), fFolder.File("missing.dv3").c_str()), 0);
  EXPECT_FALSE(sdk.HasScene());
  EXPECT_EQ(sdk.RenderEngine(), 5);
  EXPECT_EQ(sdk.BeginDravoSDK(fFolder.File("no-folder").c_str(), fFolder.File("sample.dv3").c_str()), -2);
  EXPECT_FALSE(sdk.HasScene());
}

// A relative scene path is the file of the folder the node was started in,
// not a file of that name below the application folder.
TEST_F(SDKInstanceTest, ARelativeSceneIsTheOneOfTheWorkingFolder) {
  ASSERT_EQ(mkdir(fFolder.File("app").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(fFolder.File("work").c_str(), 0700), 0);
  // The application folder's file of that name is no scene.
  fFolder.WriteFile("app/sample.dv3", "not a scene\n");
  for (const char* name : {"figure.obj", "box.obj", "sample.dv3"})
    fFolder.WriteFile(std::string("work/") + name, ReadAll(fFolder.File(name)));
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(fFolder.File("work").c_str()), 0);
  TDDravoSDKInstance sdk;
  EXPECT_EQ(sdk.BeginDravoSDK(fFolder.File("app").c_str(), "sample.dv3"), 0);
  EXPECT_TRUE(sdk.HasScene()) << sdk.OpenProblem().c_str();
  EXPECT_STREQ(sdk.CurrentCameraName().c_str(), "MAIN_CAMERA");
  sdk.End();
  EXPECT_EQ(chdir(saved), 0);
}

}  // namespace
