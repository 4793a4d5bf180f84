#pragma once

// Scratch application folders with plug-in modules in them, for the module
// and media plug-in tests.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BDravoPath.h"
#include "BMediaPluginManager.h"
#include "HostLoadableModule.h"
#include "TestMediaPlugin.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace plugintest {

using testsupport::Cwd;
using testsupport::RealPath;
using testsupport::WriteBytes;

inline bool MakeDirs(const std::string& path, mode_t mode = 0755) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return !ec && chmod(path.c_str(), mode) == 0;
}

// A function the test module exports; null when the module is not loaded
// or lacks it.
template <class F>
F ModuleFunction(const BLibraryModule* module, const char* name) {
  return module && module->fBundle ? reinterpret_cast<F>(module->fBundle->FunctionNamed(name)) : nullptr;
}

// The state of the module's plug-in at index; null unless it is one of the
// test module's media plug-ins.
inline TestPluginState* StateOf(const BLibraryModule* module, long index) {
  TestPluginStateProc state = ModuleFunction<TestPluginStateProc>(module, "testPluginState");
  return state ? state(module->Plugin(index)) : nullptr;
}

// A private application folder (with an empty "PlugIns" folder) made the
// application folder for the test; the module lists of the media plug-in
// manager are emptied afterwards.
class PluginFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedApp_ = BDravoPath::DravoRootPathStr().c_str();
    ASSERT_TRUE(tmp_.Ok());
    app_ = tmp_.Path();
    plugins_ = app_ + "/PlugIns";
    ASSERT_TRUE(MakeDirs(plugins_));
    BDravoPath::SetAppFolder(app_.c_str());
    start_ = Cwd();
  }

  void TearDown() override {
    ResetManager();
    EXPECT_EQ(chdir(start_.c_str()), 0);
    BDravoPath::SetAppFolder(savedApp_.c_str());
  }

  static void ResetManager() {
    BArray<BLibraryModule*>& modules = BMediaPluginManager::smMediaLibModules;
    for (long i = 0; i < modules.fCount; ++i) delete modules.fItems[i];
    modules.Resize(0, false);
    BMediaPluginManager::smPluginPresets.Resize(0, false);
    BMediaPluginManager::smPresetPaths.Clear();
    BMediaPluginManager::smPresetsLoaded = false;
    BMediaPluginManager::smPluginPath = "";
    BMediaPluginManager::smReportProc = nullptr;
  }

  // A module folder "<folder>/<name>.dmp" with a copy of the shared object
  // at as its executable; returns the module folder.
  static std::string MakeModule(const std::string& folder, const std::string& name,
                                const char* so = DRAVO_TEST_MEDIA_PLUGIN) {
    const std::string bundle = folder + "/" + name + ".dmp";
    const std::string codeFolder = bundle + "/Contents/Linux";
    EXPECT_TRUE(MakeDirs(codeFolder));
    chmod(bundle.c_str(), 0755);
    chmod((bundle + "/Contents").c_str(), 0755);
    const std::string exe = codeFolder + "/" + name + ".so";
    std::error_code ec;
    std::filesystem::copy_file(so, exe, std::filesystem::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(chmod(exe.c_str(), 0755), 0);
    return bundle;
  }

  static std::string ExecutableOf(const std::string& bundle, const std::string& name) {
    return bundle + "/Contents/Linux/" + name + ".so";
  }

  testsupport::TempFolder tmp_{"bplugin_test"};
  std::string savedApp_;
  std::string app_;
  std::string plugins_;
  std::string start_;
};

}  // namespace plugintest
