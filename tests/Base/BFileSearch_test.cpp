#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BFileSearch.h"
#include "BPath.h"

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
