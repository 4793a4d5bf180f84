#pragma once

// Shared helpers of the scene SDK tests.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "DvrScene.h"
#include "DvrUniverse.h"
#include "TempFolder.h"

namespace sdktest {

inline std::string Fixture(const std::string& name) { return std::string(DRAVO_TEST_DATA_DIR) + "/sdk/" + name; }

// The user's settings and data folders of the whole test program lie in a
// scratch folder, so the preference and temporary folders the engine makes
// never touch the real ones.
class HomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    fHome.reset(new testsupport::TempFolder("dravo_sdk_home"));
    mkdir(fHome->File("config").c_str(), 0700);
    mkdir(fHome->File("data").c_str(), 0700);
    setenv("XDG_CONFIG_HOME", fHome->File("config").c_str(), 1);
    setenv("XDG_DATA_HOME", fHome->File("data").c_str(), 1);
  }
  void TearDown() override { fHome.reset(); }
  static std::string ConfigHome() { return getenv("XDG_CONFIG_HOME"); }

 private:
  std::unique_ptr<testsupport::TempFolder> fHome;
};

// A started universe for an application folder of the test's own.
class UniverseTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fApp.Ok()); }
  void TearDown() override {
    DvrScene::Dispose(fScene);
    fScene = nullptr;
    DvrUniverse::Dispose(fUniverse);
    fUniverse = nullptr;
  }
  DvrUniverse* Start() {
    fUniverse = DvrUniverse::Create(fApp.Path().c_str(), 21);
    EXPECT_EQ(fUniverse->BigBang(), 0);
    return fUniverse;
  }
  // Opens a fixture scene in a new scene of the started universe.
  long Open(const char* name, bool resetLights = false) {
    if (!fUniverse) Start();
    fScene = DvrScene::Create(fUniverse);
    return fScene->OpenFile(Fixture(name).c_str(), nullptr, resetLights);
  }

  testsupport::TempFolder fApp{"dravo_sdk_app"};
  DvrUniverse* fUniverse = nullptr;
  DvrScene* fScene = nullptr;
};

}  // namespace sdktest
