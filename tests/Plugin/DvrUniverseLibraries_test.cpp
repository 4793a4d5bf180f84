// A universe started on a content root of its own finds relative content
// through the search paths its library manager built.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "BFileSearch.h"
#include "DELibraries.h"
#include "DEUniverse.h"
#include "SdkTestSupport.h"

namespace {

class UniverseLibrariesTest : public sdktest::UniverseTest {};

void MakeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

TEST_F(UniverseLibrariesTest, ARelativeTextureIsFoundBelowTheContentRoot) {
  testsupport::TempFolder content("dravo_sdk_content");
  MakeDirs(fApp.Path() + "/Runtime/ui");
  {
    std::ifstream in(std::string(DRAVO_TEST_DATA_DIR) + "/../../resources/Runtime/ui/libraries.xml", std::ios::binary);
    std::ofstream out(fApp.File("Runtime/ui/libraries.xml"), std::ios::binary);
    out << in.rdbuf();
  }
  fApp.WriteFile("DravoSdk.prefs", "CONTENT_ROOT_PATH " + content.Path() + "\n");
  // A content root as it is installed: every folder the search paths name
  // exists (a missing recursive search folder ends the sub-folder search).
  for (const char* sub : {"Runtime/Geometries", "Downloads/Runtime/Geometries", "Downloads/Runtime/textures",
                          "Downloads/Runtime/Reflection Maps", "Runtime/Reflection Maps"})
    MakeDirs(content.File(sub));
  MakeDirs(content.File("Runtime/textures/wood"));
  content.WriteFile("Runtime/textures/wood/oak.ppm", "P3\n1 1\n255\n0 0 0\n");

  Start();
  ASSERT_NE(DEUniverse::msLibraries, nullptr);
  EXPECT_STREQ(DEUniverse::msLibraries->FolderItem(0).c_str(), content.File("Runtime/libraries").c_str());
  struct stat st;
  EXPECT_EQ(stat(content.File("Runtime/libraries/Pose").c_str(), &st), 0) << "library folders are made";
  BString name(":Runtime:textures:oak.ppm");
  EXPECT_TRUE(BFileSearch::FindFile(name, BFileSearch::kFileTypeImage, false, nullptr, false, true));
  EXPECT_STREQ(name.c_str(), content.File("Runtime/textures/wood/oak.ppm").c_str());
}

}  // namespace
