/*
 * Checks how a path given as text becomes a full path under the application folder, and how
 * extensions and resource files are looked up. The folder is process-wide state in
 * BDravoPath::mAppFolder, and SetAppFolder changes it for every later test. The first test
 * therefore needs to run before any other sets it, while each later test that resolves relative
 * text sets the folder it needs first.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BDravoPath.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// Resolves the running executable's link, cuts the text at its last slash and resolves the folder
// once more, so /build/bin/run gives /build/bin. The result is empty if the link cannot be
// resolved.
std::string ProgramFolder() {
  char exe[PATH_MAX];
  char real[PATH_MAX];
  if (!realpath("/proc/self/exe", exe)) return std::string();
  std::string s = exe;
  s = s.substr(0, s.find_last_of('/'));
  return realpath(s.c_str(), real) ? std::string(real) : s;
}

}  // namespace

// Runs before any test sets the folder (tests run in file order).
TEST(BDravoPathTest, DefaultFolderIsTheProgramFolder) {
  // With a shuffled or repeated run the folder may already be set, and the default could no longer
  // be observed.
  if (BDravoPath::mAppFolder) GTEST_SKIP() << "application folder already set";
  EXPECT_STREQ(BDravoPath::DravoRootPathStr().c_str(), ProgramFolder().c_str());
  BDravoPath app;
  EXPECT_STREQ(app.GetPath(), "");
  EXPECT_TRUE(app.IsRelative());
  EXPECT_STREQ(app.GetFullPath(), BDravoPath::DravoRootPathStr().c_str());
}

TEST(BDravoPathTest, RelativeTextsResolveAgainstTheAppFolder) {
  BDravoPath::SetAppFolder("/Applications/X");
  EXPECT_STREQ(BDravoPath::DravoRootPathStr().c_str(), "/Applications/X");
  BDravoPath rel("Runtime/a.txt", BPath::kPosixPath);
  EXPECT_STREQ(rel.GetFullPath(), "/Applications/X/Runtime/a.txt");
  // The leading colon marks a relative path in the classic form, so it adds no empty component to
  // the result.
  BDravoPath classic(":Runtime:geometries:b.obj", BPath::kMacPath);
  EXPECT_STREQ(classic.GetFullPath(), "/Applications/X/Runtime/geometries/b.obj");
  BDravoPath win("Runtime\\Plugins", BPath::kWindowsPath);
  EXPECT_STREQ(win.GetFullPath(), "/Applications/X/Runtime/Plugins");
  BDravoPath abs("/elsewhere/b.txt", BPath::kPosixPath);
  EXPECT_STREQ(abs.GetFullPath(), "/elsewhere/b.txt");

  BDravoPath app;
  EXPECT_STREQ(app.GetFullPath(), "/Applications/X");

  // A copy keeps the other path's root.
  BPath other("sub", BPath::kPosixPath, "/other");
  BDravoPath copy(other);
  EXPECT_STREQ(copy.GetFullPath(), "/other/sub");
}

TEST(BDravoPathTest, MakeAppRelative) {
  // The trailing slash matters: the text left after removing the folder must not start with a
  // slash, and the joined path must not contain two.
  BDravoPath::SetAppFolder("/Applications/X/");
  BDravoPath inside("/Applications/X/Runtime/a.txt", BPath::kPosixPath);
  EXPECT_TRUE(inside.MakeAppRelative());
  EXPECT_STREQ(inside.GetPath(), "Runtime/a.txt");
  EXPECT_STREQ(inside.GetFullPath(), "/Applications/X/Runtime/a.txt");
  BDravoPath outside("/Applications/Y/a.txt", BPath::kPosixPath);
  EXPECT_FALSE(outside.MakeAppRelative());
  EXPECT_STREQ(outside.GetPath(), "/Applications/Y/a.txt");
}

TEST(BDravoPathTest, SetAppFolderKeepsTheWholeFolder) {
  // 2000 characters, so a folder cut to a shorter fixed length would fail both comparisons.
  // Setting the short folder afterwards shows that nothing of the long text remains.
  std::string longText(2000, 'a');
  longText[0] = '/';
  BDravoPath::SetAppFolder(longText.c_str());
  EXPECT_STREQ(BDravoPath::mAppFolder, longText.c_str());
  EXPECT_STREQ(BDravoPath::DravoRootPathStr().c_str(), longText.c_str());
  BDravoPath::SetAppFolder("/Applications/X");
  EXPECT_STREQ(BDravoPath::mAppFolder, "/Applications/X");
}

TEST(BDravoPathTest, GetExtension) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {{"a.b.c", "c"}, {"abc", ""}, {"x.", ""}, {".rc", "rc"}};
  for (const Case& c : cases) {
    char path[32];
    // Prefilled so that an expected empty extension proves the buffer was written, not merely left
    // alone.
    char out[32] = "junk";
    snprintf(path, sizeof path, "%s", c.path);
    BGetExtension(path, out);
    EXPECT_STREQ(out, c.ext) << c.path;
  }
  char out[8] = "keep";
  BGetExtension(nullptr, out);
  EXPECT_STREQ(out, "keep");
  // Has no result to compare; the call only has to return.
  BGetExtension(out, nullptr);
}

TEST(BDravoPathTest, OpenResFileReportsMissingAndUnreadable) {
  testsupport::TempFolder tmp("bdravopath_test");
  ASSERT_TRUE(tmp.Ok());
  BDravoPath::SetAppFolder(tmp.Path().c_str());
  EXPECT_EQ(DravoOpenResFile("x.dat"), -1);
  std::string file = tmp.File("x.dat");
  // A fatal assertion inside a helper leaves only that helper, so this wrapper is what stops the
  // test if the file could not be made.
  ASSERT_NO_FATAL_FAILURE(testsupport::Touch(file));
  EXPECT_EQ(DravoOpenResFile("x.dat"), kDravoResFileNotOpened);
  EXPECT_EQ(DravoOpenResFile(file.c_str()), kDravoResFileNotOpened);
  BDravoPath::SetAppFolder("/Applications/X");
}
