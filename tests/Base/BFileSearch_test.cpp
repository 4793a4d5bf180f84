#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BFilePicker.h"
#include "BFileSearch.h"
#include "BPath.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

typedef BFileSearch FS;

BPath P(const std::string& text) { return BPath(text.c_str(), BPath::kPosixPath, nullptr); }

// Puts the locator back into its load-time state around every test.
class FileSearchState : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

  static void Reset() {
    FS::Cleanup();
    while (FS::RemoveRootPathStr(0)) {
    }
    FS::ResetMissingFileList();
    FS::smRememberItemsNextId = 0;
    FS::SetSearchPolicy(FS::kSearchDeep);
    FS::smPromptForMissingFiles = true;
    FS::smSearchProc = nullptr;
    FS::smWriteLogFile = false;
    FS::FreeStatics();
    FS::smLastPath.clear();
  }

  // The codes of the search paths in list order.
  static std::vector<unsigned> Codes() {
    std::vector<unsigned> codes;
    for (long i = 0; i < FS::smPathList.fCount; ++i) codes.push_back(FS::smPathList.fItems[i]->fFileType);
    return codes;
  }
  static std::vector<std::string> Folders() {
    std::vector<std::string> f;
    for (long i = 0; i < FS::smPathList.fCount; ++i) f.push_back(FS::smPathList.fItems[i]->GetPath());
    return f;
  }
};

TEST_F(FileSearchState, FileTypesRegisterOnceAndIndexSafely) {
  FS::Init();
  EXPECT_EQ(FS::smPathList.fGrowBy, 100);
  EXPECT_EQ(FS::FileTypeByIndex(0), FS::kFileTypeAll);
  EXPECT_EQ(FS::FileTypeByIndex(3), FS::kFileTypeSpecial);
  const long count = FS::smFileTypes.fCount;
  EXPECT_TRUE(FS::RegisterFileType(FS::kFileTypeGeom));
  EXPECT_EQ(FS::smFileTypes.fCount, count);
  EXPECT_FALSE(FS::RegisterFileType(77));
  EXPECT_EQ(FS::FileTypeIndex(77), count);
  EXPECT_EQ(FS::FileTypeIndex(78), -1);
  EXPECT_EQ(FS::FileTypeByIndex(-1), 0xFFFFFFFFu);
  EXPECT_EQ(FS::FileTypeByIndex(count + 1), FS::kFileTypeInvalid);
}

TEST_F(FileSearchState, AddSearchPathKeepsCodeOrder) {
  EXPECT_TRUE(FS::AddSearchPath(P("/c/geom"), FS::kFileTypeGeom, true, false));
  EXPECT_TRUE(FS::AddSearchPath(P("/c/all"), FS::kFileTypeAll, true, false));
  EXPECT_TRUE(FS::AddSearchPath(P("/c/img"), FS::kFileTypeImage, true, false));
  EXPECT_TRUE(FS::AddSearchPath(P("/c/five"), 5, true, false));
  EXPECT_TRUE(FS::AddSearchPath(P("/c/spe"), FS::kFileTypeSpecial, true, false));
  EXPECT_TRUE(FS::AddSearchPath(P("/c/geom2"), FS::kFileTypeGeom, true, false));
  EXPECT_EQ(Codes(), (std::vector<unsigned>{FS::kFileTypeSpecial, 5, FS::kFileTypeGeom, FS::kFileTypeGeom,
                                            FS::kFileTypeImage, FS::kFileTypeAll}));
  EXPECT_EQ(Folders()[3], "/c/geom2");
  EXPECT_EQ(FS::smLastPath.Cmp("/c/geom2"), 0);
}

TEST_F(FileSearchState, AddSearchPathEmptyAndDuplicates) {
  FS::smLastPath = "keep";
  EXPECT_FALSE(FS::AddSearchPath(BPath(), FS::kFileTypeGeom, true, false));
  EXPECT_EQ(FS::smPathList.fCount, 0);
  EXPECT_EQ(FS::smLastPath.Cmp("keep"), 0);

  ASSERT_TRUE(FS::AddSearchPath(P("/c/geom"), FS::kFileTypeGeom, true, false));
  FS::smLastPath = "other";
  // Same place (case and a trailing slash do not count): flag raised, nothing added.
  EXPECT_FALSE(FS::AddSearchPath(P("/C/Geom/"), FS::kFileTypeGeom, true, true));
  EXPECT_EQ(FS::smPathList.fCount, 1);
  EXPECT_TRUE(FS::smPathList.fItems[0]->fSubFolders);
  EXPECT_EQ(FS::smLastPath.Cmp("/C/Geom/"), 0);
  // A flag is never cleared this way.
  EXPECT_FALSE(FS::AddSearchPath(P("/c/geom"), FS::kFileTypeGeom, true, false));
  EXPECT_TRUE(FS::smPathList.fItems[0]->fSubFolders);
  // Another code is another entry; without the check, a second entry.
  EXPECT_TRUE(FS::AddSearchPath(P("/c/geom"), FS::kFileTypeImage, true, false));
  EXPECT_TRUE(FS::AddSearchPath(P("/c/geom"), FS::kFileTypeGeom, false, false));
  EXPECT_EQ(FS::smPathList.fCount, 3);
  EXPECT_EQ(FS::SearchPathIndex(P("/c/geom"), FS::kFileTypeImage), 2);
  EXPECT_EQ(FS::SearchPathIndex(P("/c/geom"), FS::kFileTypeAll), -1);
}

TEST_F(FileSearchState, AddToFrontAndRemove) {
  FS::AddSearchPath(P("/c/all"), FS::kFileTypeAll, true, false);
  FS::AddSearchPath(P("/c/geom"), FS::kFileTypeGeom, true, false);
  // No Image path yet: goes before the first greater code, not to the end.
  EXPECT_TRUE(FS::AddSearchPathToFront(P("/c/img"), FS::kFileTypeImage, false));
  EXPECT_TRUE(FS::AddSearchPathToFront(P("/c/geom0"), FS::kFileTypeGeom, true));
  EXPECT_EQ(Folders(), (std::vector<std::string>{"/c/geom0", "/c/geom", "/c/img", "/c/all"}));
  EXPECT_FALSE(FS::AddSearchPathToFront(BPath(), FS::kFileTypeGeom, true));

  BPath geom0 = P("/c/geom0");
  EXPECT_FALSE(FS::RemoveSearchPath(geom0, FS::kFileTypeGeom, false));  // flag differs
  EXPECT_FALSE(FS::RemoveSearchPath(geom0, FS::kFileTypeImage, true));  // code differs
  EXPECT_TRUE(FS::RemoveSearchPath(geom0, FS::kFileTypeGeom, true));
  EXPECT_EQ(Folders(), (std::vector<std::string>{"/c/geom", "/c/img", "/c/all"}));
}

TEST_F(FileSearchState, MovingPathsToTheFrontOfTheirGroup) {
  FS::AddSearchPath(P("/c/geom"), FS::kFileTypeGeom, true, false);
  FS::AddSearchPath(P("/c/img0"), FS::kFileTypeImage, true, false);
  FS::AddSearchPath(P("/x/tex/a"), FS::kFileTypeImage, true, true);
  FS::AddSearchPath(P("/c/img1"), FS::kFileTypeImage, true, false);
  FS::AddSearchPath(P("/x/tex/b"), FS::kFileTypeImage, true, false);
  FS::AddSearchPath(P("/x/tex/all"), FS::kFileTypeAll, true, false);

  FS::MoveSearchPathsToFront("/x/tex", FS::kFileTypeImage);
  EXPECT_EQ(Folders(), (std::vector<std::string>{"/c/geom", "/x/tex/a", "/x/tex/b", "/c/img0", "/c/img1",
                                                 "/x/tex/all"}));
  EXPECT_TRUE(FS::smPathList.fItems[1]->fSubFolders);

  FS::MoveSearchPathToFront(4);  // /c/img1 leads the Image group
  EXPECT_EQ(Folders()[1], "/c/img1");
  EXPECT_EQ(Folders()[0], "/c/geom");
  FS::MoveSearchPathToFront(0);
  FS::MoveSearchPathToFront(99);  // out of range: nothing
  EXPECT_EQ(Folders()[1], "/c/img1");
}

TEST_F(FileSearchState, RootTexts) {
  EXPECT_TRUE(FS::AppendRootPathStr("/R1"));
  EXPECT_FALSE(FS::AppendRootPathStr("/R1"));
  EXPECT_TRUE(FS::AppendRootPathStr("/r1"));  // differs in case: added
  EXPECT_EQ(FS::FindRootPathStrIndex("/r1"), 0);
  EXPECT_EQ(FS::FindRootPathStrIndex("/R"), -1);
  EXPECT_EQ(FS::FindRootPathStrIndex("/R1x"), -1);
  EXPECT_TRUE(FS::AppendRootPathStr("/a"));
  // /A found as /a at index 2: removed, /A (as given) inserted at 0.
  EXPECT_TRUE(FS::PrioritizeRootPathStr("/A", false));
  ASSERT_EQ(FS::smRootPathStrList.fCount, 3);
  EXPECT_EQ(FS::smRootPathStrList[0].Cmp("/A"), 0);
  EXPECT_FALSE(FS::PrioritizeRootPathStr("/new", false));
  EXPECT_TRUE(FS::PrioritizeRootPathStr("/new", true));
  EXPECT_EQ(FS::smRootPathStrList[0].Cmp("/new"), 0);
  EXPECT_FALSE(FS::InsertRootPathStr(-1, "/z"));
  EXPECT_FALSE(FS::InsertRootPathStr(5, "/z"));
  EXPECT_TRUE(FS::InsertRootPathStr(4, "/z"));
  EXPECT_FALSE(FS::RemoveRootPathStr(5));
  EXPECT_TRUE(FS::RemoveRootPathStr(4));
  EXPECT_EQ(FS::smRootPathStrList.fCount, 4);
}

TEST_F(FileSearchState, MissingListKeys) {
  FS::AddToMissingFileList("C:\\Content\\a.obj");
  int64_t index = 7;
  EXPECT_TRUE(FS::IsInMissingFileList(":Runtime:Geometries:a.obj", &index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(FS::IsInMissingFileList("Runtime/Geometries/a.obj", &index));
  EXPECT_EQ(index, -1);
  FS::AddToMissingFileList("Runtime/Geometries/a.obj");
  FS::AddToMissingFileList(":x:a.obj");  // same key as the first: not added
  EXPECT_EQ(FS::smMissingFileList.fCount, 2);
  EXPECT_TRUE(FS::IsInMissingFileList("Runtime/Geometries/a.obj", &index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(FS::RemoveFromMissingFileList(int64_t(2)));
  EXPECT_FALSE(FS::RemoveFromMissingFileList(BString("b.obj")));
  EXPECT_TRUE(FS::RemoveFromMissingFileList(BString("D:\\a.obj")));
  EXPECT_FALSE(FS::IsInMissingFileList("a.obj"));
  FS::ResetMissingFileList();
  EXPECT_FALSE(FS::IsInMissingFileList("Runtime/Geometries/a.obj"));

  // Many entries, and indexes that follow removals from the front.
  for (int i = 0; i < 300; ++i) FS::AddToMissingFileList(("m" + std::to_string(i) + ".png").c_str());
  FS::AddToMissingFileList("m7.png");
  EXPECT_EQ(FS::smMissingFileList.fCount, 300);
  EXPECT_TRUE(FS::RemoveFromMissingFileList(int64_t(0)));
  EXPECT_TRUE(FS::RemoveFromMissingFileList(BString("m1.png")));
  EXPECT_TRUE(FS::IsInMissingFileList("m299.png", &index));
  EXPECT_EQ(index, 297);
  EXPECT_FALSE(FS::IsInMissingFileList("m0.png", &index));
  FS::AddToMissingFileList("m0.png");
  EXPECT_TRUE(FS::IsInMissingFileList("m0.png", &index));
  EXPECT_EQ(index, 298);
  FS::ResetMissingFileList();
  EXPECT_FALSE(FS::IsInMissingFileList("m5.png"));
}

TEST_F(FileSearchState, FoundListRemoval) {
  FS::smFileList.SetAt("a.obj", "/x/a.obj");
  EXPECT_TRUE(FS::RemoveFileFound("a.obj"));
  EXPECT_TRUE(FS::RemoveFileFound("a.obj"));
  EXPECT_EQ(FS::smFileList.GetCount(), 0);
}

TEST_F(FileSearchState, RememberRestoreForget) {
  FS::AddSearchPath(P("/c/geom"), FS::kFileTypeGeom, true, true);
  FS::AppendRootPathStr("/R1");
  EXPECT_EQ(FS::Remember(), 1);

  FS::EmptySearchPaths();
  FS::AddSearchPath(P("/c/other"), FS::kFileTypeAll, true, false);
  FS::AppendRootPathStr("/R2");
  FS::AddToMissingFileList("m.obj");
  ASSERT_TRUE(FS::Restore(1));
  ASSERT_EQ(FS::smPathList.fCount, 1);
  EXPECT_EQ(Folders()[0], "/c/geom");
  EXPECT_EQ(Codes()[0], FS::kFileTypeGeom);
  EXPECT_TRUE(FS::smPathList.fItems[0]->fSubFolders);
  ASSERT_EQ(FS::smRootPathStrList.fCount, 1);
  EXPECT_TRUE(FS::IsInMissingFileList("m.obj"));  // not part of a saved state

  // Restoring gives copies: changing the list does not change the saved state.
  FS::smPathList.fItems[0]->fSubFolders = false;
  ASSERT_TRUE(FS::Restore(1));
  EXPECT_TRUE(FS::smPathList.fItems[0]->fSubFolders);

  EXPECT_TRUE(FS::Forget(1));
  EXPECT_FALSE(FS::Forget(1));
  EXPECT_EQ(FS::Remember(), 2);
  EXPECT_FALSE(FS::Restore(1));
  EXPECT_TRUE(FS::Restore(2));
  FS::Cleanup();
  EXPECT_FALSE(FS::Restore(2));
}

TEST_F(FileSearchState, RememberIdsWrapAndSkipUsedOnes) {
  FS::smRememberItemsNextId = 0x7FFFFFFF;
  EXPECT_EQ(FS::Remember(), int32_t(0x80000000u));
  FS::smRememberItemsNextId = -2;  // next would be -1, then 0 (never an id), then 1
  EXPECT_EQ(FS::Remember(), -1);
  EXPECT_EQ(FS::Remember(), 1);
  FS::smRememberItemsNextId = 0;  // 1 is in use
  EXPECT_EQ(FS::Remember(), 2);
}

TEST_F(FileSearchState, CallbackMessages) {
  BString result;
  EXPECT_FALSE(FS::ProcessMessage(FS::kMsgLocateFile, "a", result, FS::kFileTypeAll, nullptr));
  struct Seen {
    BString filter;
    unsigned type = 0;
  } seen;
  FS::smSearchProc = [](FS::eFileSearchMessage m, const BString&, BString& r, const BString& filter,
                        unsigned type, void* data) {
    auto* s = static_cast<Seen*>(data);
    s->filter = filter;
    s->type = type;
    r = "/answer";
    return m == FS::kMsgLocateFile;
  };
  EXPECT_TRUE(FS::ProcessMessage(FS::kMsgLocateFile, "a", result, 9, &seen));
  EXPECT_EQ(seen.filter.Cmp("*.*"), 0);
  EXPECT_EQ(seen.type, 9u);
  EXPECT_EQ(result.Cmp("/answer"), 0);
}

TEST_F(FileSearchState, DebugLogIsAFreshPrivateFile) {
  FS::DebugWriteToSearchLog("not open\n");  // nothing open, nothing happens
  EXPECT_EQ(FS::smDebugFileSearchLog, nullptr);
  // The default name sits in the user's private temporary folder.
  BString defaultName;
  FS::WriteLogFilePath().GetFileName(&defaultName, true);
  EXPECT_EQ(defaultName.Cmp("debugBFileSearch.log"), 0);

  // Even when asked for a fixed name in a shared folder, the log is a new
  // file of the user's own.
  FS::SetWriteLogFile(true, P("/tmp/debugBFileSearch.log"));
  FS::OpenSearchLog();
  ASSERT_NE(FS::smDebugFileSearchLog, nullptr);
  const std::string path = FS::WriteLogFilePath().GetFullPath();
  EXPECT_NE(path, "/tmp/debugBFileSearch.log");
  EXPECT_NE(path.find("debugBFileSearch-"), std::string::npos);
  EXPECT_EQ(path.substr(path.size() - 4), ".log");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(st.st_uid, getuid());

  FS::DebugWriteToSearchLog("one\n");
  FS::smWriteLogFile = false;
  FS::DebugWriteToSearchLog("two\n");  // logging off: not written
  FILE* f = fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[64] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  EXPECT_EQ(std::string(buf, n), "one\n");

  // Switching the path does not redirect an open log.
  FILE* open = FS::smDebugFileSearchLog;
  FS::SetWriteLogFile(true, P("/tmp/elsewhere.log"));
  FS::OpenSearchLog();
  EXPECT_EQ(FS::smDebugFileSearchLog, open);
  FS::FreeStatics();
  EXPECT_EQ(FS::smDebugFileSearchLog, nullptr);
  EXPECT_EQ(FS::smWriteLogFilePath, nullptr);
  unlink(path.c_str());
}

}  // namespace

namespace {

// A content tree made for each test:
//   r1/Runtime/Geometries/            (empty)
//   r2/Runtime/Geometries/a.obj
//   r2/Runtime/Geometries/b.obz       (only the compressed twin)
//   r2/Runtime/Textures/a.jpg, tex.pict
//   lib/geom/g.obj, lib/img/i.tif, lib/special/s.cfg
//   deep/one/two/d.obj, deep/one/loop -> deep
//   outside/secret.obj                (beside the roots, never to be reached)
class Lookup : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    ASSERT_TRUE(tmp_.Ok());
    top_ = tmp_.Path();
    for (const char* d : {"/r1", "/r1/Runtime", "/r1/Runtime/Geometries", "/r2", "/r2/Runtime",
                          "/r2/Runtime/Geometries", "/r2/Runtime/Textures", "/lib", "/lib/geom", "/lib/img",
                          "/lib/special", "/deep", "/deep/one", "/deep/one/two", "/outside"})
      ASSERT_EQ(mkdir((top_ + d).c_str(), 0700), 0) << d;
    for (const char* f : {"/r2/Runtime/Geometries/a.obj", "/r2/Runtime/Geometries/b.obz",
                          "/r2/Runtime/Textures/a.jpg", "/r2/Runtime/Textures/tex.pict", "/lib/geom/g.obj",
                          "/lib/img/i.tif", "/lib/special/s.cfg", "/deep/one/two/d.obj", "/outside/secret.obj"})
      testsupport::Touch(top_ + f);
    ASSERT_EQ(symlink((top_ + "/deep").c_str(), (top_ + "/deep/one/loop").c_str()), 0);
  }
  void TearDown() override { Reset(); }

  static void Reset() {
    FS::Cleanup();
    while (FS::RemoveRootPathStr(0)) {
    }
    FS::ResetMissingFileList();
    FS::SetSearchPolicy(FS::kSearchDeep);
    FS::smPromptForMissingFiles = true;
    FS::smSearchProc = nullptr;
    FS::smWriteLogFile = false;
    FS::FreeStatics();
  }
  void Roots() {
    FS::AppendRootPathStr((top_ + "/r1").c_str());
    FS::AppendRootPathStr((top_ + "/r2").c_str());
  }
  void AddPath(const char* sub, unsigned code, bool subFolders = false) {
    ASSERT_TRUE(FS::AddSearchPath(BPath((top_ + sub).c_str(), BPath::kPosixPath, nullptr), code, true, subFolders));
  }
  // A lookup as the scene SDK makes it, without the client callback.
  bool Find(std::string& name, unsigned code = FS::kFileTypeAll, bool interactive = false) {
    BString n(name.c_str());
    const bool ok = FS::FindFile(n, code, interactive, nullptr, true, true);
    name = n.c_str();
    return ok;
  }
  std::string T(const char* sub) const { return top_ + sub; }

  testsupport::TempFolder tmp_{"bfilesearch_test"};
  std::string top_;
};

TEST_F(Lookup, NamesFromOtherMachinesAreRemappedToARoot) {
  Roots();
  struct Case {
    std::string name;
    std::string expected;
  } cases[] = {
      // found under the second root
      {"Runtime/Geometries/a.obj", T("/r2/Runtime/Geometries/a.obj")},
      // another machine's content folder, Windows and classic spellings
      {"C:\\Program Files\\Other\\Runtime\\Geometries\\a.obj", T("/r2/Runtime/Geometries/a.obj")},
      {"Old Disk:Users:me:Content:Runtime:Geometries:a.obj", T("/r2/Runtime/Geometries/a.obj")},
      {"/Old/Content/Runtime/Geometries/a.obj", T("/r2/Runtime/Geometries/a.obj")},
      {":Runtime:Textures:a.jpg", T("/r2/Runtime/Textures/a.jpg")},
      // a missing .obj found as its .obz twin
      {"Runtime/Geometries/b.obj", T("/r2/Runtime/Geometries/b.obz")},
      {"C:\\Elsewhere\\runtime\\Geometries\\b.obj", T("/r2/Runtime/Geometries/b.obz")},
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    EXPECT_TRUE(Find(name)) << c.name;
    EXPECT_EQ(name, c.expected) << c.name;
  }
}

TEST_F(Lookup, LookupsThatMustFail) {
  Roots();
  AddPath("/lib/geom", FS::kFileTypeAll, true);
  AddPath("/r1", FS::kFileTypeAll, true);
  const char* names[] = {
      "Runtime/Geometries/none.obj",
      "/nowhere/none.obj",
      // climbing out of the roots and search paths
      "../outside/secret.obj",
      "Runtime/../../outside/secret.obj",
      "x/Runtime/../../../outside/secret.obj",
      "..\\outside\\secret.obj",
      "::outside:secret.obj",
      "",
  };
  for (const char* n : names) {
    std::string name = n;
    EXPECT_FALSE(Find(name)) << n;
    EXPECT_EQ(name, n);
  }
  // The names that climbed out are also refused below a search path.
  BString result;
  EXPECT_FALSE(FS::CheckFileNameComplete("../../outside/secret.obj", result, FS::kFileTypeAll, false));
  BString escaping("../outside/secret.obj");
  EXPECT_FALSE(FS::CheckExistsUnderRoot(0, escaping, FS::kFileTypeAll));
  EXPECT_STREQ(escaping.c_str(), "../outside/secret.obj");
  // Climbing within the root is fine.
  BString within("Runtime/Textures/../Geometries/a.obj");
  EXPECT_TRUE(FS::CheckExistsUnderRoot(1, within, FS::kFileTypeAll));
  EXPECT_STREQ(within.c_str(), T("/r2/Runtime/Geometries/a.obj").c_str());
}

TEST_F(Lookup, AbsoluteNameAndItsTwin) {
  std::string name = T("/lib/geom/g.obj");
  ASSERT_TRUE(Find(name, FS::kFileTypeGeom));
  EXPECT_EQ(name, T("/lib/geom/g.obj"));
  // The folder is now a Geom search path; the found list is untouched.
  EXPECT_EQ(FS::SearchPathIndex(BPath(T("/lib/geom").c_str(), BPath::kPosixPath, nullptr), FS::kFileTypeGeom), 0);
  EXPECT_EQ(FS::smFileList.GetCount(), 0);

  name = T("/r2/Runtime/Geometries/b.obj");
  ASSERT_TRUE(Find(name, FS::kFileTypeGeom));
  EXPECT_EQ(name, T("/r2/Runtime/Geometries/b.obz"));
  // The new folder leads its group; both names are remembered.
  EXPECT_STREQ(FS::smPathList.fItems[0]->GetPath(), T("/r2/Runtime/Geometries").c_str());
  BString remembered;
  EXPECT_TRUE(FS::CheckFileFound("b.obj", remembered, false));
  EXPECT_STREQ(remembered.c_str(), T("/r2/Runtime/Geometries/b.obz").c_str());
}

// A content root of the top folder: a relative name is taken below "/",
// never against the working folder, which here holds a file of that name.
TEST_F(Lookup, ARootOfTheTopFolderIsNotTheWorkingFolder) {
  BFilePicker picker;  // brings the working folder back
  ASSERT_EQ(chdir(top_.c_str()), 0);
  const std::string below = T("/r2/Runtime/Geometries/a.obj").substr(1);
  for (const char* root : {"/", "//"}) {
    while (FS::RemoveRootPathStr(0)) {
    }
    FS::AppendRootPathStr(root);
    FS::SetSearchPolicy(FS::kSearchNone);
    std::string inCwd = "r2/Runtime/Geometries/a.obj";
    EXPECT_FALSE(Find(inCwd)) << root;
    EXPECT_EQ(inCwd, "r2/Runtime/Geometries/a.obj");
    std::string fromTop = below;
    EXPECT_TRUE(Find(fromTop)) << root;
    EXPECT_EQ(fromTop, T("/r2/Runtime/Geometries/a.obj")) << root;
    FS::Cleanup();
    FS::ResetMissingFileList();
  }
}

TEST_F(Lookup, PolicyDecidesWhetherLaterRootsAreTried) {
  Roots();
  std::string name = "Runtime/Textures/a.jpg";
  FS::SetSearchPolicy(FS::kSearchNone);
  EXPECT_FALSE(Find(name, FS::kFileTypeImage));
  FS::ResetMissingFileList();
  FS::SetSearchPolicy(FS::kSearchShallow);
  EXPECT_TRUE(Find(name, FS::kFileTypeImage));
  EXPECT_EQ(name, T("/r2/Runtime/Textures/a.jpg"));
}

TEST_F(Lookup, ImageAlternativesOnlyForImages) {
  Roots();
  std::string name = "Runtime/Textures/tex.tif";
  EXPECT_FALSE(Find(name, FS::kFileTypeGeom));
  FS::ResetMissingFileList();
  EXPECT_TRUE(Find(name, FS::kFileTypeImage));
  EXPECT_EQ(name, T("/r2/Runtime/Textures/tex.pict"));
  // In an Image search path too.
  AddPath("/lib/img", FS::kFileTypeImage);
  name = "i.pct";
  EXPECT_TRUE(Find(name, FS::kFileTypeImage));
  EXPECT_EQ(name, T("/lib/img/i.tif"));
}

TEST_F(Lookup, SearchPathsServeByType) {
  AddPath("/lib/img", FS::kFileTypeImage);
  AddPath("/lib/geom", FS::kFileTypeGeom);
  std::string name = "i.tif";
  EXPECT_FALSE(Find(name, FS::kFileTypeGeom));  // Geom requests skip Image paths
  FS::ResetMissingFileList();
  EXPECT_TRUE(Find(name, FS::kFileTypeAll));    // All requests use every path
  EXPECT_EQ(name, T("/lib/img/i.tif"));

  // A Special path serves every request, by the bare file name, before the roots.
  Roots();
  AddPath("/lib/special", FS::kFileTypeSpecial);
  name = "Runtime/Whatever/s.cfg";
  EXPECT_TRUE(Find(name, FS::kFileTypeGeom));
  EXPECT_EQ(name, T("/lib/special/s.cfg"));
}

// A file found for a Special request leaves its folder searched for every
// kind of file, but not ahead of the content roots: a later name is still
// found where the roots place it, not as a file of the same name there.
TEST_F(Lookup, ASpecialLookupDoesNotRedirectLaterNames) {
  Roots();
  ASSERT_EQ(mkdir(T("/r1/Runtime/libraries").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(T("/r1/Runtime/libraries/Pose").c_str(), 0700), 0);
  testsupport::Touch(T("/r1/Runtime/libraries/Pose/p.pz2"));
  testsupport::Touch(T("/r1/Runtime/libraries/Pose/a.jpg"));   // same name as r2's texture
  testsupport::Touch(T("/r1/Runtime/libraries/Pose/only.cfg"));  // found nowhere else

  std::string name = "Runtime/libraries/Pose/p.pz2";
  ASSERT_TRUE(Find(name, FS::kFileTypeSpecial));
  EXPECT_EQ(name, T("/r1/Runtime/libraries/Pose/p.pz2"));
  const BPath pose = P(T("/r1/Runtime/libraries/Pose"));
  EXPECT_EQ(FS::SearchPathIndex(pose, FS::kFileTypeSpecial), -1);
  EXPECT_EQ(FS::SearchPathIndex(pose, FS::kFileTypeAll), 0);

  const struct {
    const char* name;
    unsigned code;
    std::string expected;
  } later[] = {
      {"Runtime/Textures/a.jpg", FS::kFileTypeImage, T("/r2/Runtime/Textures/a.jpg")},
      {"Runtime/Textures/a.jpg", FS::kFileTypeAll, T("/r2/Runtime/Textures/a.jpg")},
      {"only.cfg", FS::kFileTypeAll, T("/r1/Runtime/libraries/Pose/only.cfg")},
  };
  for (const auto& c : later) {
    FS::EmptyFilesFound();
    name = c.name;
    EXPECT_TRUE(Find(name, c.code)) << c.name;
    EXPECT_EQ(name, c.expected) << c.name;
  }
}

TEST_F(Lookup, ServingPathLeadsItsGroup) {
  AddPath("/lib/img", FS::kFileTypeGeom);
  AddPath("/r1", FS::kFileTypeGeom);
  AddPath("/lib/geom", FS::kFileTypeGeom);
  BString result;
  ASSERT_TRUE(FS::CheckFileNameComplete("g.obj", result, FS::kFileTypeGeom, false));
  EXPECT_STREQ(result.c_str(), T("/lib/geom/g.obj").c_str());
  EXPECT_STREQ(FS::smPathList.fItems[0]->GetPath(), T("/lib/geom").c_str());
  // A name with a runtime folder is also tried from that folder on.
  AddPath("/r2", FS::kFileTypeGeom);
  ASSERT_TRUE(FS::CheckFileNameComplete("/x/y/Runtime/Geometries/a.obj", result, FS::kFileTypeGeom, false));
  EXPECT_STREQ(result.c_str(), T("/r2/Runtime/Geometries/a.obj").c_str());
}

TEST_F(Lookup, RecursiveSearchTerminatesOnLinkCycles) {
  AddPath("/deep", FS::kFileTypeAll, true);
  std::string name = "d.obj";
  ASSERT_TRUE(Find(name));
  EXPECT_EQ(name, T("/deep/one/two/d.obj"));
  name = "absent.obj";
  EXPECT_FALSE(Find(name));  // returns although deep/one/loop leads back up
  BString n("absent2.obj");
  FS::BSearchPath p(BPath(T("/deep").c_str(), BPath::kPosixPath, nullptr), FS::kFileTypeAll, true);
  EXPECT_FALSE(p.FindFileRecursive(n, FS::kFileTypeAll));
  BString d("d.obj");
  EXPECT_TRUE(p.FindFileRecursive(d, FS::kFileTypeAll));
}

// A chain of 400 folders, each the only sub-folder of the one above, with a
// file of one name on two levels and a link part way down. The walk finds
// the shallower twin, the file at the bottom and the file behind the link
// (named by where the link leads), and a name in none of them is missed.
// The cost of such a chain is measured in bench/BFileSearch_bench.cpp.
TEST_F(Lookup, ADeepFolderChainIsWalkedToTheBottom) {
  const int kLevels = 400;
  std::string folder = T("/chain");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(T("/real").c_str(), 0700), 0);
  testsupport::Touch(T("/real/linked.obj"));
  std::string shallowTwin, bottom;
  for (int i = 1; i <= kLevels; ++i) {
    folder += "/c";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << i;
    if (i == 5 || i == 300) testsupport::Touch(folder + "/twin.obj");
    if (i == 5) shallowTwin = folder + "/twin.obj";
    if (i == 200) {
      ASSERT_EQ(symlink(T("/real").c_str(), (folder + "/link").c_str()), 0);
    }
  }
  bottom = folder + "/bottom.obj";
  testsupport::Touch(bottom);
  AddPath("/chain", FS::kFileTypeAll, true);

  const struct {
    const char* name;
    std::string expected;  // empty: not found
  } cases[] = {
      {"twin.obj", shallowTwin},
      {"bottom.obj", bottom},
      {"linked.obj", T("/real/linked.obj")},
      {"none.obj", ""},
  };
  for (const auto& c : cases) {
    BString result;
    EXPECT_EQ(FS::CheckFileNameInSubPaths(c.name, result, FS::kFileTypeAll), !c.expected.empty()) << c.name;
    if (!c.expected.empty()) {
      EXPECT_STREQ(result.c_str(), c.expected.c_str()) << c.name;
    }
    BString name(c.name);
    FS::BSearchPath top(P(T("/chain")), FS::kFileTypeAll, true);
    EXPECT_EQ(top.FindFileRecursive(name, FS::kFileTypeAll), !c.expected.empty()) << c.name;
    if (!c.expected.empty()) {
      EXPECT_STREQ(name.c_str(), c.expected.c_str()) << c.name;
    }
  }
}

// A tree of folders L0 ... L8 where every level holds two links, a and b, to
// the next one: there are 2^k ways down to Lk. Each folder is searched once
// all the same (a walk along every way would double with every level, and a
// few more levels would keep a lookup going for days).
TEST_F(Lookup, AFolderReachedByManyLinksIsSearchedOnce) {
  const int kLevels = 8;
  auto level = [&](int i) { return T(("/links/L" + std::to_string(i)).c_str()); };
  ASSERT_EQ(mkdir(T("/links").c_str(), 0700), 0);
  for (int i = 0; i <= kLevels; ++i) ASSERT_EQ(mkdir(level(i).c_str(), 0700), 0);
  for (int i = 0; i < kLevels; ++i)
    for (const char* link : {"/a", "/b"})
      ASSERT_EQ(symlink(level(i + 1).c_str(), (level(i) + link).c_str()), 0);
  testsupport::Touch(level(kLevels) + "/bottom.obj");
  AddPath("/links/L0", FS::kFileTypeAll, true);

  FS::SetWriteLogFile(true, BPath("debugBFileSearch.log", BPath::kPosixPath, nullptr));
  FS::OpenSearchLog();
  ASSERT_NE(FS::smDebugFileSearchLog, nullptr);
  const std::string logPath = FS::WriteLogFilePath().GetFullPath();
  BString result;
  EXPECT_FALSE(FS::CheckFileNameInSubPaths("absent.obj", result, FS::kFileTypeAll));
  BString absent("absent2.obj");
  FS::BSearchPath top(P(level(0)), FS::kFileTypeAll, true);
  EXPECT_FALSE(top.FindFileRecursive(absent, FS::kFileTypeAll));
  FS::FreeStatics();
  const std::string text = testsupport::ReadBytes(logPath);
  unlink(logPath.c_str());

  // Each folder below L0 shows once in each of the two walks ("pt:" starts
  // the search of a folder); L0 itself only in the second.
  for (int i = 0; i <= kLevels; ++i) {
    const std::string line = "pt:All " + level(i) + " - ";
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    EXPECT_EQ(count, i == 0 ? 1u : 2u) << level(i);
  }
  // The file at the bottom is still found through the links.
  BString bottom("bottom.obj");
  EXPECT_TRUE(top.FindFileRecursive(bottom, FS::kFileTypeAll));
  EXPECT_STREQ(bottom.c_str(), (level(kLevels) + "/bottom.obj").c_str());
}

TEST_F(Lookup, AMissingRecursiveFolderIsPassedOver) {
  AddPath("/gone", FS::kFileTypeAll, true);  // never existed
  AddPath("/deep", FS::kFileTypeAll, true);
  BString result;
  EXPECT_TRUE(FS::CheckFileNameInSubPaths("d.obj", result, FS::kFileTypeAll))
      << "a folder that cannot be opened does not hide the folders after it";
  BPath gone(T("/gone").c_str(), BPath::kPosixPath, nullptr);
  ASSERT_TRUE(FS::RemoveSearchPath(gone, FS::kFileTypeAll, true));
  EXPECT_TRUE(FS::CheckFileNameInSubPaths("d.obj", result, FS::kFileTypeAll));
}

TEST_F(Lookup, FoundList) {
  const std::string gone = T("/lib/geom/gone.obj");
  EXPECT_FALSE(FS::AddFileFound("same", "same", FS::kFileTypeAll, false, nullptr));
  EXPECT_TRUE(FS::AddFileFound("C:\\Old\\g.obj", T("/lib/geom/g.obj").c_str(), FS::kFileTypeAll, false, nullptr));
  EXPECT_TRUE(FS::AddFileFound(":Old:gone.obj", gone.c_str(), FS::kFileTypeAll, false, nullptr));
  struct Case {
    const char* name;
    bool found;
  } cases[] = {
      {"C:\\Old\\g.obj", true},  // the name as requested
      {"g.obj", true},           // its bare file name
      {"D:\\New\\g.obj", true},  // another name with that file name
      {"G.OBJ", false},          // keys are compared exactly
      {":Old:gone.obj", false},  // remembered, but the file has gone
      {"gone.obj", false},
      {"Elsewhere/gone.obj", false},
  };
  for (const Case& c : cases) {
    BString result("untouched");
    EXPECT_EQ(FS::CheckFileFound(c.name, result, false), c.found) << c.name;
    EXPECT_STREQ(result.c_str(), c.found ? T("/lib/geom/g.obj").c_str() : "untouched") << c.name;
  }
  EXPECT_EQ(FS::smFileList.GetCount(), 4);  // gone entries stay
}

struct Client {
  int locateCalls = 0;
  int foundCalls = 0;
  std::string answer;
  bool nested = false;
  bool nestedResult = true;
};

bool ClientProc(FS::eFileSearchMessage m, const BString& name, BString& result, const BString&, unsigned type,
                void* data) {
  auto* c = static_cast<Client*>(data);
  if (m == FS::kMsgFileFound) {
    ++c->foundCalls;
    return false;
  }
  ++c->locateCalls;
  EXPECT_STREQ(result.c_str(), name.c_str());
  if (c->nested) {
    BString again("still-missing.obj");
    c->nestedResult = FS::FindFile(again, type, true, data, false, true);
  }
  if (c->answer.empty()) return false;
  result = c->answer.c_str();
  return true;
}

TEST_F(Lookup, AskingTheClient) {
  Client client;
  client.answer = T("/outside/secret.obj");  // what the user picks is taken as it is
  client.nested = true;
  FS::smSearchProc = ClientProc;
  BString name("missing.obj");
  ASSERT_TRUE(FS::FindFile(name, FS::kFileTypeAll, true, &client, true, true));
  EXPECT_STREQ(name.c_str(), T("/outside/secret.obj").c_str());
  EXPECT_EQ(client.locateCalls, 1);
  EXPECT_FALSE(client.nestedResult);  // a lookup from inside the callback cannot ask again
  EXPECT_EQ(client.foundCalls, 1);    // told where missing.obj was found

  // Not interactive, or prompting switched off: nobody is asked.
  BString other("other.obj");
  EXPECT_FALSE(FS::FindFile(other, FS::kFileTypeAll, false, &client, true, true));
  FS::smPromptForMissingFiles = false;
  BString third("third.obj");
  EXPECT_FALSE(FS::FindFile(third, FS::kFileTypeAll, true, &client, true, true));
  FS::smPromptForMissingFiles = true;
  // A name in the missing list is not asked for again.
  EXPECT_FALSE(FS::FindFile(other, FS::kFileTypeAll, true, &client, true, true));
  EXPECT_EQ(client.locateCalls, 1);
}

TEST_F(Lookup, SplitAtRightmostKeyword) {
  struct Case {
    const char* path;
    bool exact;
    bool found;
    const char* before;
    const char* after;
  } cases[] = {
      {"/Users/a/Content/Runtime/Geometries/x.obj", false, true, "/Users/a/Content", "Runtime/Geometries/x.obj"},
      {"Runtime/Geometries/x.obj", false, false, "", ""},
      {"a/Runtime/x.obj", false, true, "a", "Runtime/x.obj"},
      {"a/runtime/b/Runtime/c.obj", false, true, "a/runtime/b", "Runtime/c.obj"},
      {"a/runtime/b/Runtime/c.obj", true, true, "a", "runtime/b/Runtime/c.obj"},
      {"/x.obj", false, false, "", ""},
      {"/a/b/c", false, false, "", ""},
      {"", false, false, "", ""},
      // Runs of slashes and a final slash are passed over like single ones.
      {"/zz_Users/a/Runtime/b//c/", false, true, "/zz_Users/a", "Runtime/b/c"},
      {"zz_a/RUNTIME/b/runtime/", false, true, "zz_a/RUNTIME/b", "runtime"},
      {"/Runtime/b/c", false, true, "/", "Runtime/b/c"},
  };
  for (const Case& c : cases) {
    BString before, after;
    EXPECT_EQ(FS::SplitPathStrForRightmostKeyword(c.path, "runtime", c.exact, &before, &after, '/'), c.found)
        << c.path;
    EXPECT_STREQ(before.c_str(), c.before) << c.path;
    EXPECT_STREQ(after.c_str(), c.after) << c.path;
  }
  EXPECT_TRUE(FS::SplitPathStrForRightmostKeyword("/a/Runtime/b", "runtime", false, nullptr, nullptr, '/'));
}

TEST_F(Lookup, DebugLogTracesTheSteps) {
  Roots();
  FS::SetWriteLogFile(true, BPath("debugBFileSearch.log", BPath::kPosixPath, nullptr));
  std::string name = "Runtime/Geometries/a.obj";
  ASSERT_TRUE(Find(name));
  ASSERT_NE(FS::smDebugFileSearchLog, nullptr);
  const std::string logPath = FS::WriteLogFilePath().GetFullPath();
  FS::FreeStatics();
  FILE* f = fopen(logPath.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string text;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  unlink(logPath.c_str());
  const std::vector<std::string> expected = {
      "\n\nBFileSearch::FindFile() (Deep): Runtime/Geometries/a.obj - ",
      "Trying (exact): Runtime/Geometries/a.obj\n",
      "Trying (CheckExistsUnderRoot 1): " + T("/r1/Runtime/Geometries/a.obj") + "\n",
      "Trying (CheckExistsUnderRoot 2 -compressionSwap): " + T("/r1/Runtime/Geometries/a.obz") + "\n",
      "Trying (CheckExistsUnderRoot 1): " + T("/r2/Runtime/Geometries/a.obj") + "\n",
      "Found (CheckExistsUnderRoot 1): " + T("/r2/Runtime/Geometries/a.obj") + "\n",
  };
  size_t at = 0;
  for (const std::string& line : expected) {
    const size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\nin:\n" << text;
    at = found + line.size();
  }
}

}  // namespace
