/*
 * Checks that BFilePicker changes the working folder and puts it back when it goes out of scope.
 * The fixture points the application folder at a temporary one and records both earlier folders,
 * since they are shared by the whole process and would otherwise carry over into later tests.
 * Pickers sit in inner blocks where the return has to be seen.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "BDravoPath.h"
#include "BFilePicker.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using testsupport::Cwd;

// An application folder of the test's own with a Runtime folder in it.
class FilePickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before SetAppFolder replaces it, so TearDown can put it back.
    savedApp_ = BDravoPath::DravoRootPathStr().c_str();
    ASSERT_TRUE(tmp_.Ok());
    app_ = tmp_.Path();
    ASSERT_EQ(mkdir((app_ + "/Runtime").c_str(), 0700), 0);
    BDravoPath::SetAppFolder(app_.c_str());
    start_ = Cwd();
  }
  void TearDown() override {
    ASSERT_EQ(chdir(start_.c_str()), 0);
    BDravoPath::SetAppFolder(savedApp_.c_str());
  }

  testsupport::TempFolder tmp_{"bpicker_test"};
  std::string savedApp_, app_, start_;
};

TEST_F(FilePickerTest, WorkingFolderComesBackAtEndOfScope) {
  {
    BFilePicker picker;
    EXPECT_EQ(picker.SetRelativeAppFolder("Runtime"), 0);
    EXPECT_EQ(Cwd(), app_ + "/Runtime");
    // Null selects the application folder itself.
    EXPECT_EQ(picker.SetRelativeAppFolder(nullptr), 0);
    EXPECT_EQ(Cwd(), app_);
    EXPECT_EQ(picker.SetRelativeAppFolder("Missing"), -1);
    EXPECT_EQ(Cwd(), app_);  // a failed change leaves the folder
    EXPECT_EQ(picker.SetRelativeAppFolder((app_ + "/Runtime").c_str()), 0);
    EXPECT_EQ(Cwd(), app_ + "/Runtime");
  }
  EXPECT_EQ(Cwd(), start_);
}

TEST_F(FilePickerTest, SaveDirMovesTheReturnPoint) {
  BFilePicker picker;
  ASSERT_EQ(picker.SetRelativeAppFolder("Runtime"), 0);
  // Replaces the folder recorded at construction, so RestoreDir returns to Runtime instead of
  // start_.
  EXPECT_EQ(picker.SaveDir(), 0);
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(picker.RestoreDir(), 0);
  EXPECT_EQ(Cwd(), app_ + "/Runtime");
}

TEST_F(FilePickerTest, HomeFolderRelative) {
  const std::string home = app_ + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((home + "/Docs").c_str(), 0700), 0);
  const char* oldHome = getenv("HOME");
  // Copied because setenv may invalidate the pointer from getenv. Afterwards oldHome is just
  // tested for null, which separates an unset HOME from an empty one.
  const std::string savedHome = oldHome ? oldHome : "";
  setenv("HOME", home.c_str(), 1);
  {
    BFilePicker picker;
    EXPECT_EQ(picker.SetRelativeDocFolder("Docs"), 0);
    EXPECT_EQ(Cwd(), home + "/Docs");
    EXPECT_EQ(picker.SetRelativeDocFolder(nullptr), 0);
    EXPECT_EQ(Cwd(), home);
  }
  if (oldHome)
    setenv("HOME", savedHome.c_str(), 1);
  else
    unsetenv("HOME");
  EXPECT_EQ(Cwd(), start_);
}

}  // namespace
