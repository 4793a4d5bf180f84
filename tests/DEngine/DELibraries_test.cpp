// The content-library manager: content folders, search paths, preferences,
// the library string table, categories, item arrays, deletion and tags.
#include "DELibraries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BDravoPath.h"
#include "BFileSearch.h"
#include "CXML_Tree.h"
#include "CommaLocale.h"
#include "DELibrariesInternal.h"
#include "DEMaterialBlock.h"
#include "DEUniverse.h"
#include "DEngineTestSupport.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "XMLStringRes.h"

namespace {

// Follows links, so a link to a folder counts as a folder. A path that is not there makes stat
// fail and gives false, which is what the checks that nothing was made rely on.
bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Uses lstat, unlike IsDir, so a link is judged as itself and never counts as a regular file. The
// deletion tests depend on this: a true answer means the real file is still at that very path, not
// that a link there leads to one.
bool IsFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Cuts the path at each slash and once more at its end, making one level at a time: "/a/b" gives
// "/a" at i = 2 and "/a/b" at i = 4. Starting at 1 skips the leading slash, which would otherwise
// give an empty name. The results of mkdir are ignored because levels that exist already fail with
// EEXIST in normal use; a real failure only shows in a later check.
void MakeDirs(const std::string& path) {
  std::string partial;
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') {
      partial = path.substr(0, i);
      mkdir(partial.c_str(), 0755);
    }
}

// Makes the parent folders and then writes the file, replacing what was there, so a loop can give
// the same preferences file a new text for each case. The path must hold a slash. The ASSERT only
// leaves Touch itself: the calling test is marked as failed but goes on.
void Touch(const std::string& path, const std::string& text = "x") {
  const size_t slash = path.rfind('/');
  MakeDirs(path.substr(0, slash));
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fputs(text.c_str(), f);
  fclose(f);
}

// One row of a string-resource file: major, minor and the text per language.
struct StringRow {
  int major;
  int minor;
  const char* english;
  const char* german;  // null: none
};

// Builds the whole resource file as text. A null language writes no item at all, which is not the
// same as an item with empty text. The texts go in unescaped, so a row must not hold "&" or "<"
// unless the caller has escaped it.
std::string StringFile(const std::vector<StringRow>& rows) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<strings>\n";
  for (const StringRow& row : rows) {
    xml += "<row><major>" + std::to_string(row.major) + "</major><minor>" + std::to_string(row.minor) + "</minor>";
    if (row.english) xml += std::string("<item><language>English</language><content>") + row.english + "</content></item>";
    if (row.german) xml += std::string("<item><language>German</language><content>") + row.german + "</content></item>";
    xml += "</row>\n";
  }
  return xml + "</strings>\n";
}

// The library folder strings most tests use.
const std::vector<StringRow> kFolderRows = {
    {1032, 46, "Runtime\\Libraries", nullptr},         {1032, 47, "Runtime\\Libraries\\Pose", "Runtime\\Libraries\\Posen"},
    {1032, 48, "Runtime\\Libraries\\Camera", nullptr}, {1032, 49, "Runtime\\Libraries\\Light", "Runtime\\Libraries\\Licht"},
    {1032, 50, "Runtime\\Libraries\\Character", nullptr}, {1032, 57, "Runtime\\Libraries\\Hand", nullptr},
    {1032, 58, "Runtime\\Libraries\\Face", nullptr},   {1032, 59, "Runtime\\Libraries\\Hair", nullptr},
    {1032, 60, "Runtime\\Libraries\\Props", nullptr},  {1032, 81, "Runtime\\Libraries\\Materials", nullptr}};

// The last path parts of the English texts in kFolderRows, leaving out its first row, which is the
// libraries root itself. A library added to one of the two lists needs an entry in the other, or
// the folder checks no longer cover what the table asks for.
const char* const kLibraryFolders[] = {"Pose", "Camera", "Light", "Character", "Hand", "Face", "Hair", "Props", "Materials"};

// Points the user's folders, the application folder and the content root
// into a scratch folder and restores every process-wide setting after.
class LibrariesTest : public ::testing::Test {
 protected:
  // The old application folder and content root are copied in the initialiser list, before the
  // body replaces both. The base members are ready by then, so the body can build each scratch
  // path from the temporary folder.
  LibrariesTest() : savedApp(BDravoPath::DravoRootPathStr().c_str()), savedRoot(gDravoPrefs.contentRootPath) {
    for (const char* name : {"TMPDIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      // A variable that is not set is saved as empty text, which the destructor turns back into an
      // unset variable. The order of the three names here must match the order there, since the
      // values are found again by position only.
      const char* value = getenv(name);
      savedEnv.push_back(value ? value : "");
      setenv(name, (folder.Path() + "/" + name).c_str(), 1);
      mkdir((folder.Path() + "/" + name).c_str(), 0700);
    }
    config = folder.Path() + "/XDG_CONFIG_HOME";
    data = folder.Path() + "/XDG_DATA_HOME";
    app = folder.Path() + "/app";
    // WriteLibrariesXml puts the string table into this folder. Tests that never call it get a
    // manager without a table, which starts with no content folders.
    MakeDirs(app + "/Runtime/ui");
    BDravoPath::SetAppFolder(app.c_str());
    content = folder.Path() + "/content";
    MakeDirs(content);
    SetContentRoot(content);
    // Both texts are copied before they are replaced, because the members hold them as std::string
    // and not as references to the engine's own strings. The new pair decides where the user's
    // preferences are looked for: UserPrefsFile spells out the same "Dravo/8.0", so the two have
    // to change together.
    savedFlavour = DEUniverse::mDravoFlavorString.c_str();
    savedVersion = DEUniverse::mDravoVersionString.c_str();
    DEUniverse::mDravoFlavorString = "Dravo";
    DEUniverse::mDravoVersionString = "8.0";
    // The process-wide string table is only put aside, not owned. A test that needs one sets its
    // own, as StringTableInTwoLanguages does, and has to clear the pointer again before that local
    // object ends.
    savedStrings = gXMLStringRes;
    gXMLStringRes = nullptr;
    savedLocalize = gDravoPrefs.localizeNames;
    gDravoPrefs.localizeNames = 0;
    // Search paths, root paths and remembered items are static lists, so entries from an earlier
    // test in the same process would still be there and would break every comparison of a complete
    // list.
    ResetFileSearch();
  }
  // The body runs after the test's local managers are gone and before the members are destroyed,
  // so the settings are put back while the scratch folder still exists. The search lists are
  // emptied first, as they may hold paths inside that folder.
  ~LibrariesTest() override {
    ResetFileSearch();
    gXMLStringRes = savedStrings;
    gDravoPrefs.localizeNames = savedLocalize;
    DEUniverse::mDravoFlavorString = savedFlavour.c_str();
    DEUniverse::mDravoVersionString = savedVersion.c_str();
    SetContentRoot(savedRoot);
    BDravoPath::SetAppFolder(savedApp.c_str());
    const char* names[] = {"TMPDIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    for (size_t i = 0; i < 3; ++i) {
      if (savedEnv[i].empty())
        unsetenv(names[i]);
      else
        setenv(names[i], savedEnv[i].c_str(), 1);
    }
    // A temporary folder found while the user's folders were the scratch
    // ones lies in the scratch folder, which goes with the test: the engine
    // looks for it again, as at start-up.
    delete DEUniverse::msDravoTempPath;
    // The pointer is static and outlives the fixture. Left as it was, it would point to a deleted
    // path and the next test would read or delete it again.
    DEUniverse::msDravoTempPath = nullptr;
    BPath::UseAppGroupForTempFolder("");
  }
  // The target is an array of fixed size, so a longer path is cut and still terminated. Tests call
  // this before they construct a manager, because the constructor already builds its content
  // folders from this root.
  static void SetContentRoot(const std::string& root) {
    snprintf(gDravoPrefs.contentRootPath, sizeof gDravoPrefs.contentRootPath, "%s", root.c_str());
  }
  // Empties the three static lists of the file search. The root list is emptied by removing entry
  // 0 until the count is 0, so no index is ever stale while the list shrinks.
  static void ResetFileSearch() {
    BFileSearch::EmptySearchPaths();
    BFileSearch::EmptyRememberItems();
    while (BFileSearch::smRootPathStrList.GetCount() > 0) BFileSearch::RemoveRootPathStr(0);
  }
  // Has to run before a DELibraries is constructed, since the constructor reads the table. The
  // default rows give the library folders under Runtime/Libraries; a test can pass changed rows to
  // try other folder texts.
  void WriteLibrariesXml(const std::vector<StringRow>& rows = kFolderRows) {
    folder.WriteFile("app/Runtime/ui/libraries.xml", StringFile(rows));
  }
  // Puts an XML declaration in front of the body, so this cannot make an empty file or one cut at
  // an exact byte; those tests call Touch directly. The body is written as it stands, and folder
  // names with special characters must come already escaped.
  void WritePrefs(const std::string& path, const std::string& body) {
    Touch(path, "<?xml version=\"1.0\"?>\n" + body);
  }
  // Holds only for the flavour and version the constructor set. Tests that change either of the
  // two build their own paths under the config or data folder instead.
  std::string UserPrefsFile() const { return config + "/Dravo/8.0/LibraryPrefs.xml"; }

  // The search paths as "type subfolders path" lines.
  static std::vector<std::string> SearchPaths() {
    std::vector<std::string> lines;
    for (long i = 0; i < BFileSearch::smPathList.GetCount(); ++i) {
      const BFileSearch::BSearchPath* p = BFileSearch::smPathList[i];
      // A type outside the three known ones is shown as "other" instead of being left out, so an
      // unexpected entry makes a comparison fail visibly. A recursive geometry path reads as "geom
      // r /A/Runtime/Geometries", a root without its sub-folders as "all - /A".
      const char* type = p->fFileType == BFileSearch::kFileTypeAll     ? "all"
                         : p->fFileType == BFileSearch::kFileTypeImage ? "image"
                         : p->fFileType == BFileSearch::kFileTypeGeom  ? "geom"
                                                                       : "other";
      lines.push_back(std::string(type) + (p->fSubFolders ? " r " : " - ") + p->GetFullPath());
    }
    return lines;
  }
  static std::vector<std::string> Roots() {
    std::vector<std::string> roots;
    for (long i = 0; i < BFileSearch::smRootPathStrList.GetCount(); ++i)
      roots.push_back(BFileSearch::smRootPathStrList[i].c_str());
    return roots;
  }
  // Copies the elements into standard strings, so that the equality check compares contents and
  // order together and a failed check prints both lists in readable form.
  static std::vector<std::string> Texts(const BArrayString& array) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < array.GetSize(); ++i) texts.push_back(array[i].c_str());
    return texts;
  }

  // Declared first, so it is constructed before everything that builds a path from it and
  // destroyed after it. The initialisers of TwoRootsTest count on it as well.
  testsupport::TempFolder folder;
  std::string config, data, app, content;
  std::string savedApp, savedRoot, savedFlavour, savedVersion;
  std::vector<std::string> savedEnv;
  XMLStringRes* savedStrings;
  unsigned char savedLocalize;
};

// ---------------------------------------------------------------------------
// Categories before the table is completed
// ---------------------------------------------------------------------------

TEST(LibraryCategories, BeforeCompletionOnlyIdentifiersAndEnglishLabels) {
  // The table a manager completed goes back to this state when it is
  // released, whatever test completed it before.
  DELibrariesInitCategoryTypes();
  DELibrariesDeleteCategoryTypes();
  // The same question gives 2 once a manager has completed the table, as
  // CategoryTableAfterCompletion shows. Here the rows have no file types yet, so no type belongs
  // to any category, while the English label of row 0 is there from the start.
  EXPECT_EQ(DELibraries::PrimaryCategoryOfFileType("fg2"), -1);
  EXPECT_STREQ(DELibraries::CategoryLabel(0).c_str(), "Figures");
  EXPECT_EQ(DELibraries::CategoryFileTypes(0).GetSize(), 0u);
  EXPECT_STREQ(DELibraries::CategoryOpMessage(0, kLibItemOpAdd).c_str(), "");
}

// ---------------------------------------------------------------------------
// Construction, the built-in preferences and the folder lists
// ---------------------------------------------------------------------------

TEST_F(LibrariesTest, WithoutAnyPreferencesTheBuiltInDocumentMakesTwoContentFolders) {
  WriteLibrariesXml();
  DELibraries libraries;
  // The two expected paths differ in the case of "Libraries". The main one follows the text in the
  // string table, the downloads one the spelling DownloadsRuntimeLibrariesPath gives. On a file
  // system that tells case apart these are different names, so the spelling is part of the result.
  const std::string root = content + "/Runtime/Libraries";
  const std::string downloads = content + "/Downloads/Runtime/libraries";
  EXPECT_EQ(Texts(libraries.GetContentFolders()), (std::vector<std::string>{root, downloads}));
  EXPECT_EQ(libraries.CurFolderIndex(), 0);
  EXPECT_STREQ(libraries.CurrentRuntimeLibraries().c_str(), root.c_str());
  EXPECT_EQ(libraries.CurCategoryId(), kLibCatFigures);
  for (const std::string& base : {root, downloads})
    for (const char* name : kLibraryFolders) EXPECT_TRUE(IsDir(base + "/" + name)) << base << "/" << name;
  // Collections lies under "Runtime/libraries" in lower case, beside the "Runtime/Libraries" of
  // the table, so on a file system that tells case apart the content root gets both folders.
  EXPECT_TRUE(IsDir(content + "/Runtime/libraries/Collections"));
  EXPECT_EQ(libraries.CurCollectionIndex(), 0);

  // Header, preferences element, two content folders, one collection folder.
  ASSERT_NE(libraries.PrefsDoc(), nullptr);
  int nodes = 0;
  // GetNextNode goes down into children too, which is why the total is 1 header + 1 preferences
  // element + 2 content folders + 1 collection folder = 5. A walk with GetNextSiblingNode from the
  // same start would see only the top level.
  for (IXML_TreeNode* n = libraries.PrefsDoc()->Root()->GetFirstChildNode(); n; n = n->GetNextNode(nullptr, nullptr))
    ++nodes;
  EXPECT_EQ(nodes, 5);
  IXML_TreeNode* header = libraries.PrefsDoc()->Root()->GetFirstChildNode();
  EXPECT_EQ(header->GetHandlerType(), static_cast<unsigned>(kXMLTextNode));
  // Searching backwards from position 0 and expecting 0 is a test for a common beginning. It stops
  // right after "Created: ", because the text that follows depends on when the test runs.
  EXPECT_EQ(std::string(header->GetText().GetText()).rfind("<!-- LibraryPreferences.\t\t\t\t -->\r\n<!-- Created: ", 0), 0u);
  EXPECT_EQ(libraries.MaxPreviewItems(), 100);
}

TEST_F(LibrariesTest, WithoutTheStringTableThereAreNoFoldersAndAWarning) {
  // Declared before the manager so that it already records when the constructor runs, and so that
  // it is still there when the manager is destroyed.
  detest::RecordingAlert alert;
  DELibraries libraries;
  EXPECT_EQ(libraries.NumFolderItems(), 0);
  EXPECT_EQ(libraries.PrefsDoc(), nullptr);
  EXPECT_EQ(libraries.LibrariesRootPath(), nullptr);
  EXPECT_STREQ(libraries.CurrentRuntimeLibraries().c_str(), "");
  EXPECT_FALSE(libraries.VerifyLibraryFolders(nullptr, true));
  // Construction and the explicit check that failed together give exactly one warning. A second
  // one from either of them would make this count fail before the text is compared.
  ASSERT_EQ(alert.warnings.size(), 1u);
  EXPECT_EQ(alert.warnings[0], "Error initializing libraries.  Is Dravo location properly specified?");
}

TEST_F(LibrariesTest, AMissingContentRootIsNeverMadeByTheLibraryFolders) {
  WriteLibrariesXml();
  const std::string missing = folder.Path() + "/no-content";
  SetContentRoot(missing);
  DELibraries libraries;
  // Entries 0 and 1 stay listed although nothing is on disk. Only folders with a later index move
  // to the missing list, as ContentFoldersLoadRenumberAndKeepMissingOnesAside shows with index 5.
  EXPECT_EQ(libraries.NumFolderItems(), 2) << "the libraries root and the downloads stay content folders";
  EXPECT_FALSE(IsDir(missing));
  // Asked for explicitly, the check still refuses to make the root. The folder is looked for again
  // afterwards because the constructor and this call could each have made it.
  EXPECT_FALSE(libraries.VerifyLibraryFolders(nullptr, true));
  EXPECT_FALSE(IsDir(missing));
}

TEST_F(LibrariesTest, LibraryFoldersAreMadeOnlyWhereTheirTextSays) {
  std::vector<StringRow> rows = kFolderRows;
  rows[1].english = "Runtime\\Libraries\\..\\..\\..\\escaped";  // the pose folder climbs out
  WriteLibrariesXml(rows);
  // The mode checked at the end depends on the process mask, so it is fixed at 022 while the
  // constructor makes the folders: whether they are asked for as 0777 or 0755, the result is 0755.
  // The old mask comes back at once, before any check can leave the test early.
  const mode_t mask = umask(022);
  DELibraries libraries;
  umask(mask);
  EXPECT_FALSE(IsDir(folder.Path() + "/escaped"));
  EXPECT_FALSE(IsDir(content + "/escaped"));
  // The other libraries are made all the same.
  EXPECT_TRUE(IsDir(content + "/Runtime/Libraries/Light"));
  struct stat st;
  ASSERT_EQ(stat((content + "/Runtime/libraries/Collections").c_str(), &st), 0);
  // The mask with 0777 takes away the bits that tell the file type, leaving the permissions only.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(LibrariesTest, TheUniverseCreatesOneManagerAndTheLastUniverseDeletesIt) {
  WriteLibrariesXml();
  auto* universe = new DEUniverse(BPath(app.c_str(), BPath::kPosixPath), 21, nullptr);
  DEUniverse::InitLibraries();
  DELibraries* first = DEUniverse::msLibraries;
  ASSERT_NE(first, nullptr);
  // A second call must keep the manager that is there. Replacing it would leave every pointer
  // taken from msLibraries, such as first, pointing at a deleted object.
  DEUniverse::InitLibraries();
  EXPECT_EQ(DEUniverse::msLibraries, first);
  EXPECT_STREQ(DravoContentCurrentPath().c_str(), content.c_str());
  // The manager belongs to the universe's lifetime, not to this test, so nothing here deletes it;
  // the pointer has to be null afterwards for a later InitLibraries to make a new one.
  delete universe;
  EXPECT_EQ(DEUniverse::msLibraries, nullptr);
}

TEST_F(LibrariesTest, FolderListQueries) {
  // No string table is written, so the list starts empty and the first folder added gets index 0.
  // Adding returns the new index and does not look at the disk: none of these folders exists.
  DELibraries libraries;
  EXPECT_EQ(libraries.AddToContentFolders_MT("/A/Runtime/Libraries"), 0);
  EXPECT_EQ(libraries.AddToContentFolders_MT((content + "/B/Runtime/Libraries").c_str()), 1);
  EXPECT_EQ(libraries.AddToContentFolders_MT("/C/Runtime/Libraries"), 2);
  // The comparison ignores case but takes the text literally, so one slash at the end is enough to
  // miss. FindPathInContentFolders takes a BPath instead and finds the same folder in spite of the
  // slash.
  EXPECT_TRUE(libraries.IsContentFolder("/a/runtime/libraries"));
  EXPECT_FALSE(libraries.IsContentFolder("/a/runtime/libraries/"));
  EXPECT_EQ(libraries.FindPathInContentFolders(BPath("/A/Runtime/Libraries/", BPath::kPosixPath)), 0);
  EXPECT_EQ(libraries.FindPathInContentFolders(BPath("/D", BPath::kPosixPath)), -1);
  EXPECT_TRUE(libraries.IsChildOfContentFolder(BPath("/C/Runtime/Libraries/Pose/x.dv2", BPath::kPosixPath)));
  EXPECT_FALSE(libraries.IsChildOfContentFolder(BPath("/C/Runtime/Other", BPath::kPosixPath)));
  // Three folders have the indices 0 to 2, so 3 and -1 are the nearest ones outside on either
  // side. Both give empty text.
  EXPECT_STREQ(libraries.FolderItem(3).c_str(), "");
  EXPECT_STREQ(libraries.FolderItem(-1).c_str(), "");

  libraries.ChangeLibraryRoot(2);
  EXPECT_EQ(libraries.CurFolderIndex(), 2);
  libraries.RemoveFolder(0);
  EXPECT_EQ(libraries.CurFolderIndex(), 2) << "removing another folder keeps the index";
  // After the first removal the list holds two folders, and index 1 is the last of them. Removing
  // it steps back to 1 - 1 = 0, the one folder left.
  libraries.ChangeLibraryRoot(1);
  libraries.RemoveFolder(1);
  EXPECT_EQ(libraries.CurFolderIndex(), 0) << "removing the current folder makes the one before current";
  libraries.ChangeLibraryRoot(7);
  EXPECT_EQ(libraries.CurFolderIndex(), 0) << "an index out of range becomes 0";

  EXPECT_TRUE(libraries.ContentFoldersSearchIndexed(5));
  // The flags are kept apart from the folder list: only one folder is left here, yet flag 5 can be
  // cleared and read back. An index never set counts as indexed, and a negative one reads as
  // indexed and ignores being set.
  libraries.SetContentFoldersSearchIndexed(5, false);
  EXPECT_FALSE(libraries.ContentFoldersSearchIndexed(5));
  EXPECT_TRUE(libraries.ContentFoldersSearchIndexed(4));
  EXPECT_TRUE(libraries.ContentFoldersSearchIndexed(-1));
  libraries.SetContentFoldersSearchIndexed(-1, false);
  EXPECT_TRUE(libraries.ContentFoldersSearchIndexed(-1));
}

TEST_F(LibrariesTest, RemovingAPathTakesItFromBothLists) {
  const std::string missing = folder.Path() + "/gone/Runtime/Libraries";
  WriteLibrariesXml();
  // The folder that does not exist has index 2, which is what sends it to the missing list; with 0
  // or 1 it would stay among the content folders.
  WritePrefs(UserPrefsFile(), "<LibraryPreferences curFolder=\"0\">"
                              "<ContentFolder folder=\"" + content + "/Runtime/Libraries\" index=\"0\"/>"
                              "<ContentFolder folder=\"" + missing + "\" index=\"2\"/>"
                              "</LibraryPreferences>");
  DELibraries libraries;
  EXPECT_EQ(Texts(libraries.GetMissingFolders()), (std::vector<std::string>{missing}));
  // Adding the path by hand puts it into the content list as well, at index 1 after the root,
  // while it still stands in the missing list. One removal then has to clear both.
  libraries.AddToContentFolders_MT(missing.c_str());
  int index = 99;
  // The path is given with a slash at its end to show that paths are compared, not texts. The
  // index reported is the one in the content list, 1; a path found nowhere gives false and -1, so
  // the starting value 99 is overwritten in both cases.
  EXPECT_TRUE(libraries.RemovePathFromContentFolders_MT(BPath((missing + "/").c_str(), BPath::kPosixPath), &index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(libraries.GetMissingFolders().GetSize(), 0u);
  EXPECT_FALSE(libraries.RemovePathFromContentFolders_MT(BPath("/nowhere", BPath::kPosixPath), &index));
  EXPECT_EQ(index, -1);
}

TEST_F(LibrariesTest, FolderListsServeSeveralThreads) {
  DELibraries libraries;
  // Every writer adds names of its own, so no two are equal and the final count must be exactly 4
  // * 50 = 200. A lost or doubled entry shows there.
  constexpr int kWriters = 4, kPerWriter = 50;
  std::atomic<bool> done(false);
  std::atomic<long> reads(0);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&libraries, w] {
      for (int i = 0; i < kPerWriter; ++i)
        libraries.AddToContentFolders_MT(("/W" + std::to_string(w) + "/" + std::to_string(i)).c_str());
    });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      // At least one pass each, however late the reader is scheduled.
      do {
        // The getter returns a copy, so the reader can keep it while writers go on adding.
        // Building it at the same time as the writes is the point of this step; its contents are
        // not checked.
        const BArrayString copy = libraries.GetContentFolders();
        libraries.IsContentFolder("/w0/5");
        libraries.FindPathInContentFolders(BPath("/W1/3", BPath::kPosixPath));
        // The count and the element have to be read under one lock, or the list could change
        // between the two. The count is unsigned, so an empty list must be tested for first: 0 - 1
        // would be a huge index.
        libraries.ContentFolders_ReadLock();
        const unsigned long n = libraries.ContentFoldersCount();
        if (n > 0) libraries.ContentFolder(n - 1);
        libraries.ContentFolders_Unlock();
        (void)copy;
        ++reads;
      } while (!done);
    });
  // The writers are joined before the flag is raised, so the readers keep going for as long as
  // anything is being added. Raising it earlier would end the overlap this test is there for.
  for (std::thread& t : threads) t.join();
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(libraries.NumFolderItems(), kWriters * kPerWriter);
  EXPECT_TRUE(libraries.IsContentFolder("/W3/49"));
  EXPECT_GT(reads.load(), 0);
}

TEST_F(LibrariesTest, PathHelpers) {
  // The label is the component in front of "Runtime", blanks included, and not the last part of
  // the path, which is the same for most content folders.
  EXPECT_STREQ(DELibraries::LabelFromRuntimeLibrariesPath(
                   BPath("/Users/Shared/Content A/Runtime/Libraries", BPath::kPosixPath))
                   .c_str(),
               "Content A");
  EXPECT_STREQ(DELibraries::DownloadsRuntimeLibrariesPath("/R").GetFullPath(), "/R/Downloads/Runtime/libraries");
  // A content folder with no "runtime" component stays its own search path.
  MakeDirs(folder.Path() + "/plain/Libraries");
  BPath plain((folder.Path() + "/plain/Libraries").c_str(), BPath::kPosixPath);
  // The path is changed in place. With a "runtime" component in any case and the folder on disk it
  // is cut to the part in front of that component, so ".../A/RUNTIME/Libraries" becomes ".../A";
  // otherwise it keeps its value.
  DELibraries::ContentFolderToSearchPath(plain);
  EXPECT_EQ(std::string(plain.GetFullPath()), folder.Path() + "/plain/Libraries");
  // A missing content root also keeps the folder.
  BPath absent((folder.Path() + "/none/Runtime/Libraries").c_str(), BPath::kPosixPath);
  DELibraries::ContentFolderToSearchPath(absent);
  EXPECT_EQ(std::string(absent.GetFullPath()), folder.Path() + "/none/Runtime/Libraries");
  MakeDirs(folder.Path() + "/A/RUNTIME/Libraries");
  BPath upper((folder.Path() + "/A/RUNTIME/Libraries").c_str(), BPath::kPosixPath);
  DELibraries::ContentFolderToSearchPath(upper);
  EXPECT_EQ(std::string(upper.GetFullPath()), folder.Path() + "/A");
}

// ---------------------------------------------------------------------------
// Search paths
// ---------------------------------------------------------------------------

TEST_F(LibrariesTest, AContentFolderGivesItsRootAndFourSubFolders) {
  const std::string a = folder.Path() + "/A";
  MakeDirs(a + "/Runtime/Libraries");
  DELibraries libraries;
  libraries.AddToContentFolders_MT((a + "/Runtime/Libraries").c_str());
  libraries.BuildBFileSearchPaths();
  // Built twice on purpose: the second call must replace the paths of the first and not add to
  // them, so the list below has 5 entries and not 10.
  libraries.BuildBFileSearchPaths();
  // Kept in order of type code: geometry, image, all.
  EXPECT_EQ(SearchPaths(), (std::vector<std::string>{
                               "geom r " + a + "/Runtime/Geometries", "geom r " + a + "/Runtime/libraries/Character",
                               "image r " + a + "/Runtime/textures", "image r " + a + "/Runtime/Reflection Maps",
                               "all - " + a}));
  EXPECT_EQ(Roots(), (std::vector<std::string>{a}));
}

TEST_F(LibrariesTest, TheCurrentContentRootComesFirstAndALoadBringsItsRootForward) {
  const std::string a = folder.Path() + "/A", b = folder.Path() + "/B";
  MakeDirs(a + "/Runtime/Libraries");
  MakeDirs(b + "/Runtime/Libraries");
  DELibraries libraries;
  libraries.AddToContentFolders_MT((a + "/Runtime/Libraries").c_str());
  libraries.AddToContentFolders_MT((b + "/Runtime/Libraries").c_str());
  // The second folder is made current before the paths are built, since the order is settled by
  // BuildBFileSearchPaths and not by the order in the list.
  libraries.ChangeLibraryRoot(1);
  libraries.BuildBFileSearchPaths();
  std::vector<std::string> paths = SearchPaths();
  // Two roots with five paths each. They are grouped by type first and by root within a type: 0 to
  // 3 geometry, 4 to 7 images, 8 and 9 the roots, each group starting with the current root B.
  ASSERT_EQ(paths.size(), 10u);
  EXPECT_EQ(paths[0], "geom r " + b + "/Runtime/Geometries");
  EXPECT_EQ(paths[4], "image r " + b + "/Runtime/textures");
  EXPECT_EQ(paths[8], "all - " + b);
  EXPECT_EQ(paths[9], "all - " + a);

  libraries.ChangeLibraryRoot(0);
  // A is current again, but the paths are not rebuilt by hand: the load works on the order for the
  // new current root. The path of the file need not exist; only its text decides which root comes
  // forward.
  libraries.PrepareForLoad(BPath((b + "/Runtime/libraries/Pose/item.dv2").c_str(), BPath::kPosixPath));
  paths = SearchPaths();
  EXPECT_EQ(paths[0], "geom r " + b + "/Runtime/libraries/Character") << "only paths under B/Runtime/libraries move";
  EXPECT_EQ(paths[1], "geom r " + a + "/Runtime/Geometries");
  EXPECT_EQ(Roots()[0], b);
  // A nested load changes nothing.
  libraries.PrepareForLoad(BPath((a + "/RUNTIME/libraries/x.dv2").c_str(), BPath::kPosixPath));
  EXPECT_EQ(SearchPaths(), paths);
  // Each PrepareForLoad needs its own UnprepareForLoad. The return value is the number of loads
  // still open, so two nested loads give 1 and then 0, and only after 0 does the next load sort
  // the paths anew.
  EXPECT_EQ(libraries.UnprepareForLoad(), 1);
  EXPECT_EQ(libraries.UnprepareForLoad(), 0);
  // The next load starts from the saved order; "RUNTIME" counts as runtime.
  libraries.PrepareForLoad(BPath((a + "/RUNTIME/libraries/Character/x.fg2").c_str(), BPath::kPosixPath));
  // B's path no longer leads, so the change the previous load made did not carry over into this
  // one.
  EXPECT_EQ(SearchPaths()[0], "geom r " + a + "/Runtime/libraries/Character");
  EXPECT_EQ(Roots()[0], a);
  libraries.UnprepareForLoad();
  // A file outside any runtime folder only restores.
  libraries.PrepareForLoad(BPath((folder.Path() + "/loose.dv2").c_str(), BPath::kPosixPath));
  EXPECT_EQ(SearchPaths()[0], "geom r " + a + "/Runtime/Geometries");
  libraries.UnprepareForLoad();
}

TEST_F(LibrariesTest, TheCurrentRootWinsOverARootInsideIt) {
  // The downloads root lies inside the main one and is listed first; with
  // the main root current its own paths lead, and its texture is the one a
  // bare name finds.
  const std::string a = folder.Path() + "/A", d = a + "/Downloads";
  Touch(a + "/Runtime/textures/skin.jpg", "main");
  Touch(d + "/Runtime/textures/skin.jpg", "downloads");
  MakeDirs(a + "/Runtime/Libraries");
  MakeDirs(d + "/Runtime/libraries");
  DELibraries libraries;
  // The downloads folder is added first and gets index 0, the main one index 1. This is why
  // current 1 goes with a leading in the table of cases.
  libraries.AddToContentFolders_MT((d + "/Runtime/libraries").c_str());
  libraries.AddToContentFolders_MT((a + "/Runtime/Libraries").c_str());
  // In both cases the expected list is the same pattern with the two roots swapped. The inner root
  // keeps complete paths of its own in either case, although it lies below the other one.
  const struct {
    int current;
    std::string first, second;  // the root whose paths lead, and the other
  } cases[] = {{1, a, d}, {0, d, a}};
  for (const auto& c : cases) {
    libraries.ChangeLibraryRoot(c.current);
    libraries.BuildBFileSearchPaths();
    const std::vector<std::string> expected = {
        "geom r " + c.first + "/Runtime/Geometries",        "geom r " + c.first + "/Runtime/libraries/Character",
        "geom r " + c.second + "/Runtime/Geometries",       "geom r " + c.second + "/Runtime/libraries/Character",
        "image r " + c.first + "/Runtime/textures",         "image r " + c.first + "/Runtime/Reflection Maps",
        "image r " + c.second + "/Runtime/textures",        "image r " + c.second + "/Runtime/Reflection Maps",
        "all - " + c.first,                                 "all - " + c.second};
    EXPECT_EQ(SearchPaths(), expected) << "current " << c.current;
    // Files found so far are forgotten before each search, so that the second case is answered
    // from the new order of paths and not from what the first case found under the same bare name.
    BFileSearch::EmptyFilesFound();
    // The name goes in as "skin.jpg" and comes back as the full path, so it has to be made anew
    // for each case.
    BString name("skin.jpg");
    ASSERT_TRUE(BFileSearch::FindFile(name, BFileSearch::kFileTypeImage, false, nullptr, false, true));
    EXPECT_EQ(std::string(name.c_str()), c.first + "/Runtime/textures/skin.jpg") << "current " << c.current;
  }
}

// ---------------------------------------------------------------------------
// Preferences files
// ---------------------------------------------------------------------------

TEST_F(LibrariesTest, PreferenceFilesThatCannotServeGiveTheBuiltInDocument) {
  struct Case {
    const char* what;
    const char* text;
  };
  // The second case is well-formed XML with a ContentFolder in it, but under another element. The
  // folder "/x" must not be taken from it, which the check of folder 0 shows.
  const Case cases[] = {{"broken XML", "<LibraryPreferences curFolder=\"0\"><ContentFolder"},
                        {"foreign XML", "<Something><ContentFolder folder=\"/x\" index=\"0\"/></Something>"},
                        {"empty", ""}};
  WriteLibrariesXml();
  for (const Case& c : cases) {
    // The text is written without the declaration WritePrefs adds, so the empty case really is a
    // file of no bytes. Each case gets a new manager, since the file is read during construction.
    Touch(UserPrefsFile(), c.text);
    DELibraries libraries;
    EXPECT_EQ(libraries.NumFolderItems(), 2) << c.what;
    EXPECT_STREQ(libraries.FolderItem(0).c_str(), (content + "/Runtime/Libraries").c_str()) << c.what;
  }
}

TEST_F(LibrariesTest, ContentFoldersLoadRenumberAndKeepMissingOnesAside) {
  WriteLibrariesXml();
  const std::string first = folder.Path() + "/one/Runtime/Libraries";
  const std::string second = folder.Path() + "/two/Runtime/Libraries";
  const std::string third = folder.Path() + "/three/Runtime/Libraries";
  MakeDirs(first);
  MakeDirs(second);
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> folders;
    std::vector<std::string> missing;
    int current;
    std::vector<int> indices;  // "index" attributes afterwards
  };
  // In the first case the folder with index 5 is not on disk: it goes to the missing list and its
  // element keeps the 5. In the second both exist, so 3 and 7 become 0 and 1, and curFolder 7
  // follows its folder to 1.
  const Case cases[] = {
      {"0, 1 and a missing 5",
       "<ContentFolder folder=\"" + first + "\" index=\"0\"/><ContentFolder folder=\"" + second +
           "\" index=\"1\"/><ContentFolder folder=\"" + third + "\" index=\"5\"/>",
       {first, second}, {third}, 0, {0, 1, 5}},
      {"3 and 7 with 7 current", "<ContentFolder folder=\"" + first + "\" index=\"3\"/><ContentFolder folder=\"" +
                                     second + "\" index=\"7\"/>",
       {first, second}, {}, 1, {0, 1}},
  };
  for (const Case& c : cases) {
    // The current folder is written as the index used in the file, not as its position: 7 names
    // the second folder before the renumbering and 1 after it.
    WritePrefs(UserPrefsFile(),
               std::string("<LibraryPreferences curFolder=\"") + (c.current == 1 ? "7" : "0") + "\">" + c.body +
                   "</LibraryPreferences>");
    DELibraries libraries;
    EXPECT_EQ(Texts(libraries.GetContentFolders()), c.folders) << c.what;
    EXPECT_EQ(Texts(libraries.GetMissingFolders()), c.missing) << c.what;
    EXPECT_EQ(libraries.CurFolderIndex(), c.current) << c.what;
    std::vector<int> indices;
    IXML_TreeNode* prefs = CPB_FindNamedXMLNode(libraries.PrefsDoc()->Root(), "LibraryPreferences");
    for (IXML_TreeNode* n = prefs->GetFirstChildNode(); n; n = n->GetNextSiblingNode()) {
      // Starts at a value no element holds, so an attribute that is reported as read but not
      // filled in shows up in the comparison.
      int index = -9;
      if (strcmp(n->GetText().GetText(), "ContentFolder") == 0 && n->GetAttValue("index", &index)) indices.push_back(index);
    }
    EXPECT_EQ(indices, c.indices) << c.what;
    // The document is checked besides the manager's own index, because both have to be renumbered.
    // A curFolder left at 7 would name no folder once the list has been stored as 0 and 1.
    int cur = -9;
    prefs->GetAttValue("curFolder", &cur);
    EXPECT_EQ(cur, c.current) << c.what;
  }
}

TEST_F(LibrariesTest, FolderNamesWithAmpersandsNameTheirFoldersOnDisk) {
  // The file holds "&" as "&amp;"; the folders are the ones with the plain
  // name, never a folder named after the escaped text.
  WriteLibrariesXml();
  const std::string base = folder.Path() + "/Tom & Jerry";
  const std::string kept = base + "/Runtime/Libraries";    // exists, index 0
  const std::string made = base + "/New & Old/Runtime/Libraries";  // missing, index 1: made
  const std::string other = base + "/R&D <2>/Runtime/Libraries";  // exists, index 4
  const std::string sets = base + "/Sets & Scenes";             // a collection folder
  MakeDirs(kept);
  MakeDirs(other);
  MakeDirs(sets);
  // Works character by character on the plain text, so the "&" of an entity just written is not
  // escaped again: "R&D <2>" becomes "R&amp;D &lt;2&gt;".
  const auto escaped = [](std::string text) {
    std::string out;
    for (char c : text) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return out;
  };
  // The elements have the indices 0, 1 and 4 with 4 current. All three end up as content folders,
  // so the third moves to position 2 and the current index with it.
  WritePrefs(UserPrefsFile(), "<LibraryPreferences curFolder=\"4\"><ContentFolder folder=\"" + escaped(kept) +
                                  "\" index=\"0\"/><ContentFolder folder=\"" + escaped(made) +
                                  "\" index=\"1\"/><ContentFolder folder=\"" + escaped(other) +
                                  "\" index=\"4\"/><CollectionFolder folder=\"" + escaped(sets) +
                                  "\" index=\"0\"/></LibraryPreferences>");
  DELibraries libraries;
  EXPECT_EQ(Texts(libraries.GetContentFolders()), (std::vector<std::string>{kept, made, other}));
  EXPECT_TRUE(Texts(libraries.GetMissingFolders()).empty());
  EXPECT_EQ(libraries.CurFolderIndex(), 2);
  EXPECT_EQ(Texts(libraries.GetCollectionFolders()), std::vector<std::string>{sets});
  for (const std::string& root : {kept, made, other})
    for (const char* name : kLibraryFolders) EXPECT_TRUE(IsDir(root + "/" + name)) << root << " " << name;
  // Looks through everything below the scratch folder, since a folder made from the escaped text
  // could appear at any level of the path and not only as the last part.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path()))
    EXPECT_EQ(entry.path().string().find("&amp;"), std::string::npos) << entry.path();
  // The element is found by the plain path although the file held it escaped, so the comparison
  // has to use the decoded attribute.
  EXPECT_TRUE(libraries.RemovePrefsFileContentFolder(BPath(other.c_str(), BPath::kPosixPath)));
}

TEST_F(LibrariesTest, PreferenceValuesAndDefaults) {
  WriteLibrariesXml();
  const std::string one = folder.Path() + "/one/Runtime/Libraries";
  const std::string skipped = folder.Path() + "/test_missing/Runtime/Libraries";
  MakeDirs(one);
  MakeDirs(skipped);
  // The value 2 reads as true for limitPreview and as false for doubleClickReplace, so the two
  // attributes do not follow one rule. The second folder has no searchIndexed attribute and counts
  // as indexed.
  WritePrefs(UserPrefsFile(), "<LibraryPreferences curFolder=\"9\" limitPreview=\"2\" doubleClickReplace=\"2\">"
                              "<ContentFolder folder=\"" + one + "\" index=\"0\" searchIndexed=\"0\"/>"
                              "<ContentFolder folder=\"" + skipped + "\" index=\"1\"/>"
                              "</LibraryPreferences>");
  DELibraries libraries;
  EXPECT_EQ(libraries.CurFolderIndex(), 0) << "curFolder 9 with two folders";
  EXPECT_TRUE(libraries.LimitPreviewItems());
  EXPECT_FALSE(libraries.DoubleClickReplace());
  EXPECT_EQ(libraries.MaxPreviewItems(), 100);
  EXPECT_FALSE(libraries.ContentFoldersSearchIndexed(0));
  EXPECT_TRUE(libraries.ContentFoldersSearchIndexed(1));
  EXPECT_TRUE(IsDir(one + "/Pose"));
  EXPECT_FALSE(IsDir(skipped + "/Pose")) << "a test_missing folder is not verified";
  IXML_TreeNode* prefs = CPB_FindNamedXMLNode(libraries.PrefsDoc()->Root(), "LibraryPreferences");
  int value = 0;
  // Neither previewNum nor version stood in the file. The defaults are written into the document
  // while it loads, so a document saved later holds them explicitly.
  EXPECT_TRUE(prefs->GetAttValue("previewNum", &value));
  EXPECT_EQ(value, 100);
  EXPECT_TRUE(prefs->GetAttValue("version", &value));
  EXPECT_EQ(value, 1);
  // The collection folder the file lacked was added.
  EXPECT_TRUE(CPB_FindNamedXMLNode(prefs, "CollectionFolder") != nullptr);

  // The setters change the document at once, which is why the node fetched before them shows the
  // new values without being looked up again.
  libraries.SetMaxPreviewItems(7);
  libraries.SetDoubleClickReplace(true);
  prefs->GetAttValue("previewNum", &value);
  EXPECT_EQ(value, 7);
  prefs->GetAttValue("doubleClickReplace", &value);
  EXPECT_EQ(value, 1);

  // The per-category node is made once for the current folder.
  IXML_TreeNode* node = libraries.LibraryPrefsNode();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(libraries.LibraryPrefsNode(), node);
  libraries.SetCurCategoryId(kLibCatNone);
  EXPECT_EQ(libraries.LibraryPrefsNode(), nullptr);

  // Element edits: add, then remove with renumbering.
  EXPECT_TRUE(libraries.AddPrefsFileContentFolder("/X/Runtime/Libraries", BPath::kPosixPath, 2, true));
  EXPECT_TRUE(libraries.RemovePrefsFileContentFolder(BPath((one + "/").c_str(), BPath::kPosixPath)));
  std::vector<int> indices;
  for (IXML_TreeNode* n = prefs->GetFirstChildNode(); n; n = n->GetNextSiblingNode()) {
    int index = -9;
    if (strcmp(n->GetText().GetText(), "ContentFolder") == 0 && n->GetAttValue("index", &index)) indices.push_back(index);
  }
  EXPECT_EQ(indices, (std::vector<int>{0, 1}));
  EXPECT_FALSE(libraries.RemovePrefsFileContentFolder(BPath("/nowhere", BPath::kPosixPath)));
  // The collection folder added during loading has index 0 and this one gets index 1, so index 0
  // can be removed while index 5 names nothing and gives false.
  EXPECT_TRUE(libraries.AddPrefsFileCollectionFolder("Runtime/libraries/More", BPath::kPosixPath, 1));
  EXPECT_TRUE(libraries.RemovePrefsFileCollectionFolder(0));
  EXPECT_FALSE(libraries.RemovePrefsFileCollectionFolder(5));
}

// Preferences and a string table from another tool: a byte-order mark, CR
// LF line ends and no line end after the last element. Each is tried alone
// on the plain text too; every form reads as the plain one.
TEST_F(LibrariesTest, ByteOrderMarkLineEndsAndNoFinalLineEndReadAsPlainText) {
  std::string fixture = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/bom_crlf_library_prefs.xml");
  // Puts the scratch path where the fixture holds its marker, once for every occurrence; 8 is the
  // length of the marker. The search starts from the beginning each time and ends when no marker
  // is left.
  for (size_t at; (at = fixture.find("@FOLDER@")) != std::string::npos;) fixture.replace(at, 8, folder.Path());
  // Confirms that the fixture still begins with the byte-order mark. An editor that dropped it
  // would otherwise turn the last case into a weaker one without any test failing.
  ASSERT_EQ(fixture.compare(0, 3, "\xEF\xBB\xBF"), 0);
  const std::string first = folder.Path() + "/one/Runtime/Libraries";
  const std::string second = folder.Path() + "/two/Runtime/Libraries";
  MakeDirs(first);
  MakeDirs(second);
  // The same three changes on any text.
  const auto unmarked = [](const std::string& text) {
    return text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text;
  };
  const auto lf = [](const std::string& text) {
    std::string out;
    for (char c : text)
      if (c != '\r') out += c;
    return out;
  };
  // Goes through lf first, so a text that has CR LF already does not end up with two CRs before
  // each LF.
  const auto crlf = [&](const std::string& text) {
    std::string out;
    for (char c : lf(text)) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  // Takes off all line ends at the end of the text. It also removes every CR, so it has to be
  // applied before crlf: the other way round the line ends inside the text would be plain LF
  // again.
  const auto unended = [&](const std::string& text) {
    std::string out = lf(text);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  // The fixture carries all three differences at once. The plain form is derived from it by
  // undoing each one, so all cases hold the same preferences and can share one set of expected
  // values.
  const std::string plainPrefs = lf(unmarked(fixture)) + "\n";
  const std::string plainTable = StringFile(kFolderRows);
  const struct {
    const char* what;
    std::string prefs, table;
  } cases[] = {
      {"plain", plainPrefs, plainTable},
      {"byte-order mark", "\xEF\xBB\xBF" + plainPrefs, "\xEF\xBB\xBF" + plainTable},
      {"CR LF", crlf(plainPrefs), crlf(plainTable)},
      {"no final line end", unended(plainPrefs), unended(plainTable)},
      {"all three", fixture, "\xEF\xBB\xBF" + crlf(unended(plainTable))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    folder.WriteFile("app/Runtime/ui/libraries.xml", c.table);
    Touch(UserPrefsFile(), c.prefs);
    // Takes away folders an earlier case made, so that finding them below proves that this case's
    // string table was read. On the first pass there is nothing to remove, which is no error; a
    // folder with something in it would be one.
    for (const std::string& root : {first, second})
      for (const char* sub : {"Pose", "Materials"}) std::filesystem::remove(root + "/" + sub);
    DELibraries libraries;
    EXPECT_EQ(Texts(libraries.GetContentFolders()), (std::vector<std::string>{first, second}));
    EXPECT_EQ(libraries.CurFolderIndex(), 1);
    EXPECT_EQ(libraries.MaxPreviewItems(), 7);
    EXPECT_TRUE(libraries.LimitPreviewItems());
    for (const char* sub : {"Pose", "Materials"}) EXPECT_TRUE(IsDir(second + "/" + sub)) << sub;
  }
}

TEST_F(LibrariesTest, CollectionFoldersLoadWhenTheyExist) {
  WriteLibrariesXml();
  MakeDirs(content + "/Coll/A");
  // Collection folders are given relative to the content root. The first exists and is kept, its
  // index 4 becoming position 0; the second is not on disk and is left out, although its index is
  // the lower one.
  WritePrefs(UserPrefsFile(), "<LibraryPreferences><ContentFolder folder=\"" + content + "/Runtime/Libraries\" index=\"0\"/>"
                              "<CollectionFolder folder=\"Coll/A\" index=\"4\"/>"
                              "<CollectionFolder folder=\"Coll/Missing\" index=\"1\"/>"
                              "</LibraryPreferences>");
  DELibraries libraries;
  EXPECT_EQ(Texts(libraries.GetCollectionFolders()), (std::vector<std::string>{"Coll/A"}));
  // The list keeps the text from the file, "Coll/A", while the two path getters give the same
  // folder in full below the content root.
  EXPECT_EQ(std::string(libraries.CollectionsPath()->GetFullPath()), content + "/Coll/A");
  EXPECT_EQ(std::string(libraries.CollectionFolder()->GetFullPath()), content + "/Coll/A");
  EXPECT_EQ(libraries.ChangeContentCollectionRoot(0), 0);
  EXPECT_EQ(libraries.ChangeContentCollectionRoot(3), 0) << "an index past the content folders becomes 0";
}

TEST_F(LibrariesTest, ThePreferencesFileIsChosenByFlavourAndVersion) {
  struct Case {
    const char* flavour;
    const char* version;
    std::vector<std::string> files;  // made before the choice
    std::string chosen;
  };
  const std::string def = "DEFAULT";
  // Covers a folder for the exact version, a flavour whose file lies in no version folder, the
  // data folder besides the config folder, and older versions. Versions compare as numbers, so 11
  // wins over 9, and both places are compared together: 10 in the data folder beats 9 in the
  // config folder.
  const Case cases[] = {
      {"Dravo", "8.0", {}, def},
      {"Dravo", "8.0", {config + "/Dravo/8.0/LibraryPrefs.xml"}, config + "/Dravo/8.0/LibraryPrefs.xml"},
      {"Dravo Altis", "1.0", {config + "/Dravo Altis/LibraryPrefs.xml"}, config + "/Dravo Altis/LibraryPrefs.xml"},
      {"Dravo Sprig", "2.0", {data + "/Dravo Sprig/2.0/LibraryPrefs.xml"}, data + "/Dravo Sprig/2.0/LibraryPrefs.xml"},
      {"Dravo", "12",
       {config + "/Dravo/9/LibraryPrefs.xml", config + "/Dravo/10/LibraryPrefs.xml", config + "/Dravo/11/LibraryPrefs.xml"},
       config + "/Dravo/11/LibraryPrefs.xml"},
      {"Dravo", "12", {config + "/Dravo/9/LibraryPrefs.xml", data + "/Dravo/10/LibraryPrefs.xml"},
       data + "/Dravo/10/LibraryPrefs.xml"},
      {"Dravo", "", {app + "/Runtime/Prefs/LibraryPrefs.xml"}, app + "/Runtime/Prefs/LibraryPrefs.xml"},
  };
  for (const Case& c : cases) {
    // Every case starts from empty folders, as a file left by an earlier one could be chosen in
    // place of the expected file. The application's Prefs folder is cleared too, because the last
    // case puts a file there.
    std::filesystem::remove_all(config);
    std::filesystem::remove_all(data);
    std::filesystem::remove_all(app + "/Runtime/Prefs");
    MakeDirs(config);
    MakeDirs(data);
    for (const std::string& file : c.files) Touch(file, "<LibraryPreferences/>");
    DEUniverse::mDravoFlavorString = c.flavour;
    DEUniverse::mDravoVersionString = c.version;
    DELibraries libraries;
    const std::string chosen = libraries.ChoosePrefsFile().GetFullPath();
    // When no file was made, the answer is the path of the default preferences in the application
    // folder. That file does not exist in this test, so the choice is a path and not a promise
    // that something can be read there.
    EXPECT_EQ(chosen, c.chosen == def ? app + "/Runtime/Prefs/DefaultLibraryPrefs.xml" : c.chosen)
        << c.flavour << " " << c.version;
  }
}

TEST_F(LibrariesTest, TheNewestVersionFolderWinsOverFoldersThatAreNoNumber) {
  // Version folders next to others whose names are no number (backups,
  // copies, "nan"): whatever order the folder lists them in, the greatest
  // version is read; a folder that is no number is taken only when it is
  // the only one.
  DEUniverse::mDravoVersionString = "12";
  // Names such as "11 copy" start with digits and "nan" is accepted by common number parsers, yet
  // neither may count as a version. In the third case 10.5 lies between 10 and 11, so the fraction
  // must neither be dropped nor make it win.
  const struct {
    std::vector<std::string> folders;
    std::string chosen;
  } cases[] = {
      {{"9", "Backup", "10", "old", "11", "11 copy", "a", "nan", "b", "c", "8"}, "11"},
      {{"Backup", "3", "zz", "2", "x", "1"}, "3"},
      {{"10", "x", "9", "y", "11", "z", "10.5"}, "11"},
      {{"Backup"}, "Backup"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(config);
    std::filesystem::remove_all(data);
    MakeDirs(config);
    MakeDirs(data);
    for (const std::string& name : c.folders) Touch(config + "/Dravo/" + name + "/LibraryPrefs.xml", "<LibraryPreferences/>");
    DELibraries libraries;
    EXPECT_EQ(std::string(libraries.ChoosePrefsFile().GetFullPath()), config + "/Dravo/" + c.chosen + "/LibraryPrefs.xml")
        << c.folders.size() << " folders, newest " << c.chosen;
  }
}

TEST_F(LibrariesTest, VersionFoldersWithAPointCompareUnderADecimalCommaLocale) {
  // A host program may run in a locale whose decimal separator is a comma;
  // "10.5" is still a later version than "9.5" and "2.0" there.
  locale_t comma = testsupport::LoadCommaLocale();
  // Not every system has such a locale installed. Without one the test would pass without having
  // tried anything, so it is skipped.
  if (comma == nullptr) GTEST_SKIP() << "no decimal-comma locale";
  DEUniverse::mDravoVersionString = "12";
  for (const char* name : {"9.5", "10.5", "2.0", "Backup"}) Touch(config + "/Dravo/" + name + "/LibraryPrefs.xml", "<LibraryPreferences/>");
  // uselocale changes only the calling thread and returns the locale that was in use. Under a
  // decimal comma strtod stops at the point, so "10.5" would not be read as one whole number by a
  // plain call.
  const locale_t old = uselocale(comma);
  std::string chosen;
  {
    // The manager lives in a block of its own, so its construction, the choice and its destruction
    // all take place under the comma locale.
    DELibraries libraries;
    chosen = libraries.ChoosePrefsFile().GetFullPath();
  }
  const bool later = SortableStrItem(BString("10.5")) > SortableStrItem(BString("9.5"));
  // The old locale has to be back in use before the other is freed, since freeing a locale a
  // thread still uses is undefined. The checks come last, so that none runs under the comma
  // locale.
  uselocale(old);
  freelocale(comma);
  EXPECT_EQ(chosen, config + "/Dravo/10.5/LibraryPrefs.xml");
  EXPECT_TRUE(later);
}

// ---------------------------------------------------------------------------
// The library string table
// ---------------------------------------------------------------------------

TEST_F(LibrariesTest, StringTableInTwoLanguages) {
  // Every folder string in German too; only pose and light differ.
  std::vector<StringRow> rows = kFolderRows;
  // Rows without a German text get the English one, so every folder string can be read in both
  // languages and only "Posen" and "Licht" name other folders.
  for (StringRow& row : rows)
    if (!row.german) row.german = row.english;
  rows.push_back({1, 0, "Figures", "Figuren"});
  rows.push_back({1, 1, "Pose", "Pose"});
  // Group 2 has a row with minor 1 but none with minor 0. It is the row that must leave no record
  // in the maps, unlike the two rows of group 1.
  rows.push_back({2, 1, "Orphan", "Waise"});
  WriteLibrariesXml(rows);
  XMLStringRes global;
  // The language has to be chosen and the table installed before the manager is constructed,
  // because the folder walk in the constructor already uses them.
  global.SetLang("German");
  gXMLStringRes = &global;
  gDravoPrefs.localizeNames = 1;
  MakeDirs(content + "/Runtime/Libraries/Pose");
  DELibraries libraries;
  EXPECT_TRUE(libraries.LocalizeNames());

  // Two records per name, one under each lower-cased key.
  auto record = [](BMapStringToPtr* map, const char* key) {
    // Gives null for a key that is not in the map, so the checks can tell an absent record from
    // one with empty text. The maps store untyped pointers, hence the cast.
    void* value = nullptr;
    return map->Lookup(key, value) ? static_cast<DELibraries::TranslationRecord*>(value) : nullptr;
  };
  ASSERT_NE(record(libraries.NativeToLocalMap(), "figures"), nullptr);
  EXPECT_STREQ(record(libraries.NativeToLocalMap(), "figures")->mText.c_str(), "Figuren");
  EXPECT_STREQ(record(libraries.LocalToNativeMap(), "figuren")->mText.c_str(), "Figures");
  // The record carries the major number of its rows, 1, whichever of the two maps it is reached
  // through here.
  EXPECT_EQ(record(libraries.LocalToNativeMap(), "figuren")->mGroup, 1);
  EXPECT_STREQ(record(libraries.NativeToLocalMap(), "pose")->mText.c_str(), "Pose");
  EXPECT_STREQ(record(libraries.LocalToNativeMap(), "pose")->mText.c_str(), "Pose");
  // Figures and Pose make two entries. The folder strings with major 1032 and the group without
  // minor 0 add none.
  EXPECT_EQ(libraries.NativeToLocalMap()->GetCount(), 2);
  EXPECT_EQ(record(libraries.NativeToLocalMap(), "orphan"), nullptr) << "a group without minor 0 gives nothing";

  // The German pose folder is missing while the English one exists: that is
  // used and nothing is made. After falling back to English the next library
  // (light) is read in English, and a folder made in English sends the walk
  // back to German.
  const std::string root = content + "/Runtime/Libraries";
  EXPECT_FALSE(IsDir(root + "/Posen"));
  EXPECT_FALSE(IsDir(root + "/Licht"));
  EXPECT_TRUE(IsDir(root + "/Light"));
  for (const char* name : {"Character", "Camera", "Hand", "Face", "Hair", "Props", "Materials"})
    EXPECT_TRUE(IsDir(root + "/" + name)) << name;

  // A number that names no known language is refused with false. Below, the language is accepted
  // but the table holds only English and German: the call returns true and the path read earlier
  // stays as it was.
  EXPECT_FALSE(libraries.ReadLibraryString(9));
  libraries.LibraryStrings()->SetLang(XMLStringRes::kLangFrench);
  const std::string figures = libraries.LibraryPath(kLibCatFigures)->GetPath();
  EXPECT_TRUE(libraries.ReadLibraryString(2));
  EXPECT_EQ(libraries.LibraryPath(kLibCatFigures)->GetPath(), figures);
  // The table is a local object that ends with this test, while the pointer is read process-wide
  // and the fixture restores it only later.
  gXMLStringRes = nullptr;
}

// ---------------------------------------------------------------------------
// Categories and item arrays
// ---------------------------------------------------------------------------

TEST_F(LibrariesTest, CategoryTableAfterCompletion) {
  DELibraries libraries;
  libraries.SetupLibraryArrays(content.c_str());
  // Identifiers and row numbers are different things: figures are row 0 with identifier 2, poses
  // row 1 with identifier 1. The types are found in any case, and one that belongs to no row gives
  // -1.
  const struct {
    const char* type;
    int id;
  } primary[] = {{"fg2", 2}, {"FGZ", 2}, {"dv2", 1}, {"d2v", 1}, {"fa2", 6}, {"hiz", 7}, {"hn2", 5}, {"prz", 8},
                 {"li2", 3}, {"caz", 4}, {"ma5", 9}, {"mtz", 9}, {"mk6", 9}, {"dv3", 10}, {"dvz", 10}, {"obj", -1}};
  for (const auto& p : primary) EXPECT_EQ(DELibraries::PrimaryCategoryOfFileType(p.type), p.id) << p.type;
  EXPECT_EQ(DELibraries::NumCategories(false), 10);
  EXPECT_EQ(DELibraries::NumCategories(true), 11);
  // Both conversions give 0 for what they do not know, so 0 is no proof of a match. They are not
  // exact opposites at the end of the table: identifier 11 gives row 10, but row 10 gives
  // identifier 0.
  const struct {
    int in;
    int out;
  } toId[] = {{10, 0}, {11, 0}, {-1, 0}, {0, 2}, {1, 1}}, toIndex[] = {{11, 10}, {12, 0}, {0, 0}, {2, 0}, {1, 1}};
  for (const auto& c : toId) EXPECT_EQ(LibIndexToDravoId(c.in), c.out) << c.in;
  for (const auto& c : toIndex) EXPECT_EQ(DravoIdToLibIndex(c.in), c.out) << c.in;
  // Row 10 is the collections row, counted only when NumCategories is asked with true. It lists
  // the types of the other categories together, from the first figure type to the last scene type.
  const BArrayString all = DELibraries::CategoryFileTypes(10);
  ASSERT_EQ(all.GetSize(), 27u);
  EXPECT_STREQ(all[0].c_str(), "fg2");
  EXPECT_STREQ(all[26].c_str(), "dvz");
  // The lookup takes a row's identifier text, not its label: "Figures" is the label of row 0 and
  // is still not found. With true the same "hand" is not found either, so the flag changes which
  // rows are searched.
  EXPECT_EQ(DELibraries::CategoryIndexFromStrId("hand", false), 4);
  EXPECT_EQ(DELibraries::CategoryIndexFromStrId("hand", true), -1);
  EXPECT_EQ(DELibraries::CategoryIndexFromStrId("Figures", false), -1);
  // The four types come twice, so a caller that needs distinct ones has to drop the duplicates.
  // The segment name must match in case, unlike the file types.
  EXPECT_EQ(Texts(DELibraries::SegmentFileTypes("Hair")),
            (std::vector<std::string>{"hi2", "hiz", "fg2", "fgz", "hi2", "hiz", "fg2", "fgz"}));
  EXPECT_EQ(DELibraries::SegmentFileTypes("hair").GetSize(), 0u);
  EXPECT_EQ(Texts(DELibraries::AllDistinctCategorySegments()),
            (std::vector<std::string>{"Character", "Pose", "Face", "Hair", "Hand", "Props", "Light", "Camera", "Materials",
                                      "Materials_Collection", "Scene"}));
  // One file type can lead to different folders depending on the row: "fg2" is kept under Hair in
  // row 3 and under Props in row 5. Row -1 answers like the figures row, while a row past the end
  // gives empty text.
  EXPECT_STREQ(DELibraries::CategoryFileTypeSegment(3, "FG2").c_str(), "Hair");
  EXPECT_STREQ(DELibraries::CategoryFileTypeSegment(5, "fg2").c_str(), "Props");
  EXPECT_STREQ(DELibraries::CategoryFileTypeSegment(-1, "fg2").c_str(), "Character");
  EXPECT_STREQ(DELibraries::CategoryFileTypeSegment(12, "fg2").c_str(), "");
  EXPECT_STREQ(DELibraries::CategoryOpMessage(0, kLibItemOpAdd).c_str(), "Create New Figure");
  EXPECT_STREQ(DELibraries::CategoryOpMessage(0, kLibItemOpApply).c_str(), "Change Figure");
  EXPECT_STREQ(DELibraries::CategoryOpMessage(6, kLibItemOpAddToFavorites).c_str(), "Add to Favorites");
  // Not every row has a text for every operation. Callers have to expect empty text for a row that
  // exists as well as for row 11, which does not.
  EXPECT_STREQ(DELibraries::CategoryOpMessage(2, kLibItemOpAdd).c_str(), "");
  EXPECT_STREQ(DELibraries::CategoryOpMessage(10, kLibItemOpAddToLibrary).c_str(), "");
  EXPECT_STREQ(DELibraries::CategoryOpMessage(11, kLibItemOpAddToLibrary).c_str(), "");
  EXPECT_EQ(DELibraries::FindIdForType(3, "FG2"), 7);
  EXPECT_EQ(DELibraries::FindIdForType(0, "hi2"), -1);
  EXPECT_TRUE(DELibraries::CategoryHasFileType(kLibCatHair, "fg2"));
  EXPECT_TRUE(DELibraries::CategoryHasFileType(99, "fgz")) << "an unknown identifier is row 0";
  // With no process-wide string table installed, the lookup falls back to the text passed in,
  // which is why the English labels appear here.
  EXPECT_STREQ(DFLC_GetLocStr(85, 18, "Figures").c_str(), "Figures");
}

// A callback that always refuses and writes down what it was asked about. The data pointer must be
// a std::string that lives as long as the callback stays registered.
bool RefuseWhenAsked(const char* text, void* data) {
  *static_cast<std::string*>(data) = text;
  return false;
}

TEST_F(LibrariesTest, CanCallbacksBelongToOneRecord) {
  DELibraries libraries;
  libraries.SetupLibraryArrays(content.c_str());
  std::string asked;
  EXPECT_TRUE(DELibraries::CategoryFileTypeCan(0, "fg2", kLibItemOpApply));
  // The type is matched without regard to case when the callback is set. The checks after this
  // show how narrow its reach is: the same type with another operation, and the same type in the
  // collections row, are still allowed.
  EXPECT_TRUE(DELibraries::SetCategoryFileTypeCanCB(0, "FG2", kLibItemOpApply, RefuseWhenAsked, &asked));
  EXPECT_FALSE(DELibraries::CategoryFileTypeCan(0, "fg2", kLibItemOpApply));
  EXPECT_EQ(asked, "fg2");
  EXPECT_TRUE(DELibraries::CategoryFileTypeCan(0, "fg2", kLibItemOpAdd));
  EXPECT_TRUE(DELibraries::CategoryFileTypeCan(10, "fg2", kLibItemOpApply)) << "the collections copy has no callback";
  // A type the row does not have is refused without any callback, so false does not tell the two
  // reasons apart. Setting a callback in a row that does not exist gives false as well.
  EXPECT_FALSE(DELibraries::CategoryFileTypeCan(0, "hi2", kLibItemOpApply));
  EXPECT_FALSE(DELibraries::SetCategoryFileTypeCanCB(11, "fg2", kLibItemOpApply, RefuseWhenAsked, &asked));
  // A null callback restores the normal answer. It also leaves no pointer to the local string
  // behind in the table, which is shared by all managers.
  DELibraries::SetCategoryFileTypeCanCB(0, "fg2", kLibItemOpApply, nullptr, nullptr);
  EXPECT_TRUE(DELibraries::CategoryFileTypeCan(0, "fg2", kLibItemOpApply));
  DELibraryCatTypeInfo info("abc", "Seg");
  info.SetCanCB(kLibItemOpAdd, RefuseWhenAsked, &asked);
  // The caller owns the clone. It carries the callback together with its data pointer, so asking
  // the copy writes into the same string as the object it was made from.
  std::unique_ptr<DELibraryCatTypeInfo> copy(info.Clone());
  EXPECT_FALSE(copy->Can(kLibItemOpAdd, "copy"));
  EXPECT_EQ(asked, "copy");
}

TEST_F(LibrariesTest, ItemArraysListTheCurrentLibraryFolder) {
  WriteLibrariesXml();
  DELibraries libraries;
  const std::string character = content + "/Runtime/Libraries/Character";
  ASSERT_TRUE(IsDir(character));
  libraries.ChangeLibraryRoot(1);  // the current library folder follows the content folder
  libraries.ChangeLibraryRoot(0);
  const std::string current = content + "/Runtime/Libraries";
  // Only the first three can be items. The hidden file is skipped although its type fits, the text
  // file has no library type, and the folder made next is skipped although its name ends like an
  // item.
  for (const char* name : {"b.fg2", "A.FG2", "c.hi2", ".hidden.fg2", "notes.txt"}) Touch(current + "/" + name);
  MakeDirs(current + "/d.fg2");
  struct Case {
    int category;
    std::vector<std::string> items;
  };
  // Figures take one of the two types present, hair takes both, so the same folder gives two items
  // for one category and three for the other.
  const Case cases[] = {{kLibCatFigures, {"A.FG2", "b.fg2"}}, {kLibCatHair, {"A.FG2", "b.fg2", "c.hi2"}}};
  for (const Case& c : cases) {
    libraries.SetCurCategoryId(c.category);
    // The arrays are filled for the category that is current at this moment, so the category has
    // to be set first.
    libraries.SetupLibraryArrays(content.c_str());
    DELibrariesItemArray* array = libraries.CurArray();
    ASSERT_NE(array, nullptr);
    std::vector<std::string> items;
    for (long i = 0; i < array->GetNumItems(); ++i) items.push_back(array->GetArrayItem(i).c_str());
    EXPECT_EQ(items, c.items) << c.category;
  }
  DELibrariesItemArray* hair = libraries.CurArray();
  // Set up a second time, the array must still hold 3 items and not 6. The array is then fetched
  // again, and the pointer taken before this call is not used any more.
  libraries.SetupLibraryArrays(content.c_str());
  EXPECT_NE(libraries.CurArray(), nullptr);
  EXPECT_EQ(libraries.CurArray()->GetNumItems(), 3);
  (void)hair;

  DELibrariesItemArray* array = libraries.CurArray();
  // The second argument decides whether case counts: "a.fg2" is not found when it does and is
  // found at 0, as "A.FG2", when it does not.
  EXPECT_EQ(array->Find("a.fg2", true, false), -1);
  EXPECT_EQ(array->Find("a.fg2", false, false), 0);
  // False sorts in descending order, which puts c.hi2 first. The insertion and the deletions below
  // work on this order.
  libraries.SortCurArray(false);
  EXPECT_STREQ(array->GetArrayItem(0).c_str(), "c.hi2");
  // An index equal to the number of items appends. One past that is ignored, so after both calls
  // there are 3 + 1 = 4 items.
  array->InsertAtIndex("z.fg2", array->GetNumItems());
  EXPECT_STREQ(array->GetArrayItem(3).c_str(), "z.fg2");
  array->InsertAtIndex("y.fg2", array->GetNumItems() + 1);
  EXPECT_EQ(array->GetNumItems(), 4);
  // With 4 items, index 4 is just past the end; it and -1 are ignored. Only the third call removes
  // something, c.hi2, leaving 3.
  array->DeleteItem(4);
  array->DeleteItem(-1);
  array->DeleteItem(0);
  EXPECT_EQ(array->GetNumItems(), 3);
  // Far too short for the full path on purpose: of the 16 bytes 15 are left for text and one for
  // the terminator, which is what the length check expects.
  char buffer[16];
  array->GetArrayItemFileName("Runtime/Libraries", 0, buffer, sizeof buffer, false);
  EXPECT_EQ(strlen(buffer), 15u) << "cut to fit and terminated";
  EXPECT_EQ(std::string(array->GetArrayItemPath("Runtime/Libraries", 0, false).GetFullPath()),
            current + "/" + array->GetArrayItem(0).c_str());

  // Identifier 0 stands for no category, so there is no current array. The sort that follows must
  // cope with that and do nothing.
  libraries.SetCurCategoryId(0);
  EXPECT_EQ(libraries.CurArray(), nullptr);
  libraries.SortCurArray(true);
}

TEST(LibraryItemArrays, VersionNamesSortAsNumbers) {
  BArray<SortableStrItem> items(8, 4);
  // Compared as text, "9" would come after "10" and "11". The "x" is no number and is there to
  // show that it does not disturb the order of the numbers.
  for (const char* text : {"10", "9", "11", "x"}) items.Append(SortableStrItem(BString(text)));
  // The upper bound is the last index, not the count, so the call needs at least one item in the
  // array.
  items.QuickSort(0, items.GetCount() - 1);
  std::vector<std::string> numbers;
  // A text that is no number is greater than no number and no number is greater than it, so its
  // place in the result is not fixed. It is left out before the order is checked.
  for (long i = 0; i < items.GetCount(); ++i)
    if (strcmp(items[i].mText.c_str(), "x") != 0) numbers.push_back(items[i].mText.c_str());
  EXPECT_EQ(numbers, (std::vector<std::string>{"9", "10", "11"}));
  EXPECT_FALSE(SortableStrItem(BString("x")) > SortableStrItem(BString("1")));
  EXPECT_FALSE(SortableStrItem(BString("1")) > SortableStrItem(BString("x")));
}

TEST_F(LibrariesTest, CheckLibraryTypeJudgesPathsAsIfUnderTheMainRoot) {
  WriteLibrariesXml();
  DELibraries libraries;
  // None of these paths exists; the part from Runtime on is judged. Without a Runtime component,
  // as in the fourth path, there is no category. With collections asked for, only the Collections
  // folder counts, so an ordinary pose gives -1.
  const struct {
    std::string path;
    bool collections;
    int id;
  } cases[] = {
      {"/elsewhere/Other Content/Runtime/Libraries/Pose/Set/walk.dv2", false, kLibCatPose},
      {"/elsewhere/x/Runtime/Libraries/Character/f.fg2", false, kLibCatFigures},
      {"/elsewhere/x/Runtime/Libraries/Materials/m.mt5", false, kLibCatMaterials},
      {"/elsewhere/x/Libraries/Pose/walk.dv2", false, -1},
      {"/elsewhere/x/Runtime/libraries/Collections/c.dv2", true, kLibCatCollections},
      {"/elsewhere/x/Runtime/Libraries/Pose/walk.dv2", true, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(libraries.CheckLibraryType(BPath(c.path.c_str(), BPath::kPosixPath), c.collections), c.id) << c.path;
}

TEST(LibraryCategories, MaterialCollectionsByExtension) {
  // Only the last extension counts and its case does not. "/a/mk6" has no extension at all,
  // "b.mk6.png" is an image, and mtz is a material type but not a collection.
  const struct {
    const char* path;
    bool yes;
  } cases[] = {{"/a/b.MK6", true}, {"/a/b.mkz", true}, {"/a/b.mtz", false}, {"/a/mk6", false}, {"/a/b.mk6.png", false}};
  for (const auto& c : cases) EXPECT_EQ(DELibraries::FileIsMtlCollection(BPath(c.path, BPath::kPosixPath)), c.yes) << c.path;
}

// ---------------------------------------------------------------------------
// Deleting items and the folder tree
// ---------------------------------------------------------------------------

TEST_F(LibrariesTest, DeletingAnItemTakesItsCompanionsAndNothingElse) {
  WriteLibrariesXml();
  DELibraries libraries;
  const std::string pose = content + "/Runtime/Libraries/Pose/b";
  // The companions share the item's name up to the extension. "pose.txt" shares it too but has
  // none of the companion extensions, and "other.png" has the right extension but another name;
  // both must stay.
  for (const char* name : {"pose.dv2", "pose.png", "pose.dmd", "pose.xmp", "pose.txt", "other.png"}) Touch(pose + "/" + name);
  EXPECT_TRUE(libraries.DeleteItem(BPath((pose + "/pose.dv2").c_str(), BPath::kPosixPath), false));
  for (const char* gone : {"pose.dv2", "pose.png", "pose.dmd", "pose.xmp"}) EXPECT_FALSE(IsFile(pose + "/" + gone)) << gone;
  for (const char* kept : {"pose.txt", "other.png"}) EXPECT_TRUE(IsFile(pose + "/" + kept)) << kept;

  // Outside every content folder, through "..", or a link: nothing goes.
  const std::string outside = folder.Path() + "/outside";
  Touch(outside + "/item.dv2");
  Touch(outside + "/item.png");
  EXPECT_FALSE(libraries.DeleteItem(BPath((outside + "/item.dv2").c_str(), BPath::kPosixPath), false));
  // Read as text this path lies inside the content folder. Its three steps up lead from Libraries
  // to Runtime, to the content root and to the scratch folder, so it really names
  // outside/item.dv2.
  EXPECT_FALSE(libraries.DeleteItem(
      BPath((content + "/Runtime/Libraries/../../../outside/item.dv2").c_str(), BPath::kPosixPath), false));
  ASSERT_EQ(symlink((outside + "/item.dv2").c_str(), (pose + "/link.dv2").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/item.png").c_str(), (pose + "/link.png").c_str()), 0);
  EXPECT_FALSE(libraries.DeleteItem(BPath((pose + "/link.dv2").c_str(), BPath::kPosixPath), false));
  EXPECT_TRUE(IsFile(outside + "/item.dv2"));
  EXPECT_TRUE(IsFile(outside + "/item.png"));
}

TEST_F(LibrariesTest, TheFolderTreeHoldsFoldersWithTheirDepths) {
  const std::string runtime = folder.Path() + "/Runtime";
  Touch(runtime + "/top.txt");
  Touch(runtime + "/one/inner.txt");
  MakeDirs(runtime + "/one/two");
  // The caller owns the tree. The node returned stands for the start folder itself, so the folders
  // found in it are its children and have depth 0; files such as top.txt give no node.
  std::unique_ptr<BSimpleTreeNode> root(DELibraryBuildDirTree(runtime.c_str()));
  ASSERT_EQ(root->fChildren.GetCount(), 1);
  BSimpleTreeNode* one = root->fChildren[0];
  EXPECT_STREQ(one->fName, "one");
  EXPECT_EQ(static_cast<DELibraryDirData*>(one->fData)->mDepth, 0);
  ASSERT_EQ(one->fChildren.GetCount(), 1);
  EXPECT_STREQ(one->fChildren[0]->fName, "two");
  EXPECT_EQ(static_cast<DELibraryDirData*>(one->fChildren[0]->fData)->mDepth, 1);
  EXPECT_EQ(one->fChildren[0]->fChildren.GetCount(), 0);
  DELibraryCreateDirTree();  // its fixed folder is absent here: nothing happens
}

// The folders of a tree as sorted "depth path" lines (the walk's order is
// that of the file system).
std::vector<std::string> TreeLines(const BSimpleTreeNode* node, const std::string& above = "") {
  std::vector<std::string> lines;
  for (long i = 0; i < node->fChildren.GetCount(); ++i) {
    const BSimpleTreeNode* child = node->fChildren[i];
    const std::string path = above + "/" + child->fName;
    lines.push_back(std::to_string(static_cast<const DELibraryDirData*>(child->fData)->mDepth) + " " + path);
    for (const std::string& line : TreeLines(child, path)) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(LibrariesTest, TwoRuntimeTreesKeepTheirOwnFoldersAcrossRefreshes) {
  const std::string one = folder.Path() + "/One/Runtime", two = folder.Path() + "/Two/Runtime";
  // 255 bytes is the longest name common Linux file systems allow for one folder, so a name buffer
  // that is too short would show up here.
  const std::string longName(255, 'L');
  // "Figures" and "figures" differ in case only and must give two nodes with children of their
  // own. "..x" begins with two dots but is not the entry for the parent folder, so it must not be
  // skipped with it.
  for (const char* sub : {"/Figures/Bühne", "/figures/a.b c", "/..x/y"}) MakeDirs(one + sub);
  MakeDirs(one + "/" + longName);
  Touch(one + "/Figures/f.fg2");
  MakeDirs(two + "/Props/Stühle");
  Touch(two + "/Props/p.pr2");
  // A link back to its own runtime is a node but is not walked again; a
  // link to the other runtime is walked as a folder; a dangling one is no
  // folder.
  ASSERT_EQ(symlink(one.c_str(), (one + "/Figures/Bühne/again").c_str()), 0);
  ASSERT_EQ(symlink(two.c_str(), (one + "/other").c_str()), 0);
  ASSERT_EQ(symlink((folder.Path() + "/nowhere").c_str(), (one + "/dangling").c_str()), 0);
  const std::vector<std::string> first = {"0 /..x",           "0 /Figures",        "0 /" + longName,
                                          "0 /figures",       "0 /other",          "1 /..x/y",
                                          "1 /Figures/Bühne", "1 /figures/a.b c",  "1 /other/Props",
                                          "2 /Figures/Bühne/again",                "2 /other/Props/Stühle"};
  std::vector<std::string> expected = first;
  std::sort(expected.begin(), expected.end());
  std::unique_ptr<BSimpleTreeNode> tree(DELibraryBuildDirTree(one.c_str()));
  EXPECT_EQ(TreeLines(tree.get()), expected);
  // The new tree is built before reset deletes the old one, so both exist for a moment. The result
  // must still hold the folders of the second runtime only.
  tree.reset(DELibraryBuildDirTree(two.c_str()));
  EXPECT_EQ(TreeLines(tree.get()), (std::vector<std::string>{"0 /Props", "1 /Props/Stühle"}));

  // A folder made and one taken away show in the next walk only.
  MakeDirs(one + "/figures/New");
  // Only the inner folder goes, so the line for "..x" itself stays in the expected list. One line
  // is exchanged for another of the same depth and the list sorted again, as the new text belongs
  // in another place.
  ASSERT_EQ(rmdir((one + "/..x/y").c_str()), 0);
  std::replace(expected.begin(), expected.end(), std::string("1 /..x/y"), std::string("1 /figures/New"));
  std::sort(expected.begin(), expected.end());
  tree.reset(DELibraryBuildDirTree(one.c_str()));
  EXPECT_EQ(TreeLines(tree.get()), expected);

  // A file, a missing folder and no folder at all give a bare root.
  for (const std::string& start : {one + "/Figures/f.fg2", one + "/missing", std::string()}) {
    tree.reset(DELibraryBuildDirTree(start.empty() ? nullptr : start.c_str()));
    EXPECT_EQ(tree->fChildren.GetCount(), 0) << start;
  }
}

// ---------------------------------------------------------------------------
// Search criteria and filter tags
// ---------------------------------------------------------------------------

TEST(LibrarySearch, CriteriaAreEmpty) {
  // Even when asked for a number of criteria the list stays empty. Each query then gives 0 or
  // empty text, for index 0 as well as for -1.
  DELibraries::InitLibraryCriteriaTypes(3);
  EXPECT_EQ(DELibraries::NumCriteria(), 0);
  EXPECT_STREQ(DELibraries::CriterionId(0).c_str(), "");
  EXPECT_STREQ(DELibraries::CriterionLabel(-1).c_str(), "");
  EXPECT_EQ(DELibraries::CriterionNumChoices(0), 0);
  EXPECT_EQ(DELibraries::CriterionOptions(0), 0u);
  EXPECT_EQ(DELibraries::CriterionNumRequirements(0), 0);
  EXPECT_STREQ(DELibraries::CriterionChoiceId(0, 0).c_str(), "");
  EXPECT_STREQ(DELibraries::CriterionRequirement(0, 0).c_str(), "");
}

TEST(LibrarySearch, FilterTagsAreDistinctAndKeepTheirOrder) {
  EXPECT_TRUE(DELibraries::AddSearchFilterCriteriaTag("Skin"));
  // Tags are told apart by case, so this is a second tag and not a repeat of the first. A tag that
  // is there already is refused and the list stays as it was.
  EXPECT_TRUE(DELibraries::AddSearchFilterCriteriaTag("skin"));
  EXPECT_FALSE(DELibraries::AddSearchFilterCriteriaTag("Skin"));
  EXPECT_EQ(DELibraries::NumSearchFilterCriteriaTags(), 2);
  EXPECT_EQ(DELibraries::FindSearchFilterCriteriaTagIndex("skin"), 1);
  // The L picks the version that takes an index. A plain 0 further down could mean an index or a
  // null text, and the call would not compile. With two tags, index 2 is the first one outside.
  EXPECT_FALSE(DELibraries::RemoveSearchFilterCriteriaTag(2L));
  EXPECT_FALSE(DELibraries::RemoveSearchFilterCriteriaTag("absent"));
  EXPECT_TRUE(DELibraries::AddSearchFilterCriteriaTag("C"));
  // Takes out "skin" from the middle: "C" moves from index 2 to 1 and "Skin" stays at 0, so the
  // order of the others is kept.
  EXPECT_TRUE(DELibraries::RemoveSearchFilterCriteriaTag(1L));
  EXPECT_STREQ(DELibraries::SearchFilterCriteriaTag(0).c_str(), "Skin");
  EXPECT_STREQ(DELibraries::SearchFilterCriteriaTag(1).c_str(), "C");
  EXPECT_TRUE(DELibraries::RemoveSearchFilterCriteriaTag("Skin"));
  EXPECT_TRUE(DELibraries::RemoveSearchFilterCriteriaTag(0L));
  EXPECT_EQ(DELibraries::NumSearchFilterCriteriaTags(), 0);
  EXPECT_EQ(DELibraries::smSearchFilterCriteriaTags.GetCapacity(), 0) << "the last removal gives up the storage";
  // Shows that the list can be used again after its storage is gone. Removing the tag once more
  // leaves the static list empty for whatever test comes next.
  EXPECT_TRUE(DELibraries::AddSearchFilterCriteriaTag("again"));
  EXPECT_TRUE(DELibraries::RemoveSearchFilterCriteriaTag("again"));
}

}  // namespace


// ---------------------------------------------------------------------------
// Two content roots holding files of the same relative names
// ---------------------------------------------------------------------------

// Two roots of names of their own, the first with a blank and a non-ASCII
// letter in its path; each holds a texture, a mesh and a pose under the same
// relative names with contents of its own, and the second one file more.
class TwoRootsTest : public LibrariesTest {
 protected:
  // The fixture below has already set up the scratch folder and the settings when this runs, so
  // the two roots can be built from it. Each file's text names its root, and the preferences are
  // left to the single tests, which differ in order and current folder.
  TwoRootsTest() : first(folder.Path() + "/Bühne Eins"), second(folder.Path() + "/Stage2") {
    for (const auto& root : {std::make_pair(first, "first"), std::make_pair(second, "second")}) {
      MakeDirs(root.first + "/Runtime/Libraries");
      Touch(root.first + "/Runtime/textures/Ivy/leaf.png", std::string(root.second) + " texture");
      Touch(root.first + "/Runtime/Geometries/Ivy/stem.obj", std::string(root.second) + " mesh");
      Touch(root.first + "/Runtime/Libraries/Pose/Ivy/wave.dv2", std::string(root.second) + " pose");
    }
    Touch(second + "/Runtime/textures/Ivy/only.png", "second only");
    WriteLibrariesXml();
  }
  std::string Folder(const std::string& root) const { return root + "/Runtime/Libraries"; }
  // The extra text goes in as it stands after the two folders, so a test can add a third element
  // or even broken XML.
  void WriteTwoRoots(int current, const std::string& extra = "") {
    WritePrefs(UserPrefsFile(), "<LibraryPreferences curFolder=\"" + std::to_string(current) +
                                    "\"><ContentFolder folder=\"" + Folder(first) +
                                    "\" index=\"0\"/><ContentFolder folder=\"" + Folder(second) +
                                    "\" index=\"1\"/>" + extra + "</LibraryPreferences>");
  }
  // The file a name finds, "" when none.
  static std::string Found(const char* name, unsigned int type) {
    // Forgets earlier hits first, so that repeated questions about the same name are answered from
    // the paths as they are now.
    BFileSearch::EmptyFilesFound();
    BString text(name);
    if (!BFileSearch::FindFile(text, type, false, nullptr, false, true)) return "";
    return text.c_str();
  }
  std::string first, second;
};

TEST_F(TwoRootsTest, RelativePathsFindTheCurrentRootsFileFirst) {
  struct Case {
    const char* name;
    unsigned int type;
    std::string inFirst, inSecond;  // found with the first, the second current
  };
  // The third file exists in the second root only, so the result is the same with either root
  // current: the current root is preferred, but the search goes on to the others.
  const Case cases[] = {
      {"leaf.png", BFileSearch::kFileTypeImage, first + "/Runtime/textures/Ivy/leaf.png",
       second + "/Runtime/textures/Ivy/leaf.png"},
      {"stem.obj", BFileSearch::kFileTypeGeom, first + "/Runtime/Geometries/Ivy/stem.obj",
       second + "/Runtime/Geometries/Ivy/stem.obj"},
      {"only.png", BFileSearch::kFileTypeImage, second + "/Runtime/textures/Ivy/only.png",
       second + "/Runtime/textures/Ivy/only.png"},
  };
  for (int current : {0, 1}) {
    // The search lists are static and still hold the paths of the previous round, whose manager is
    // gone.
    ResetFileSearch();
    WriteTwoRoots(current);
    DELibraries libraries;
    ASSERT_EQ(Texts(libraries.GetContentFolders()), (std::vector<std::string>{Folder(first), Folder(second)}));
    ASSERT_EQ(libraries.CurFolderIndex(), current);
    libraries.BuildBFileSearchPaths();
    for (const Case& c : cases)
      EXPECT_EQ(Found(c.name, c.type), current == 0 ? c.inFirst : c.inSecond) << c.name << " current " << current;
    // A load from a root brings that root's files to the front.
    const std::string pose = (current == 0 ? second : first) + "/Runtime/Libraries/Pose/Ivy/wave.dv2";
    libraries.PrepareForLoad(BPath(pose.c_str(), BPath::kPosixPath));
    EXPECT_EQ(Found("Runtime/textures/Ivy/leaf.png", BFileSearch::kFileTypeImage),
              (current == 0 ? second : first) + "/Runtime/textures/Ivy/leaf.png");
    libraries.UnprepareForLoad();
  }
}

TEST_F(TwoRootsTest, ARootMissingOnDiskFindsNothing) {
  // The second root is gone from disk: as folder 1 it stays listed, as a
  // later folder it is only remembered as missing; either way its files
  // are not there to find.
  for (int index : {1, 2}) {
    SCOPED_TRACE(index);
    // As folder 1 its library folders were made again: gone each time.
    std::filesystem::remove_all(second);
    ResetFileSearch();
    WritePrefs(UserPrefsFile(), "<LibraryPreferences curFolder=\"0\"><ContentFolder folder=\"" + Folder(first) +
                                    "\" index=\"0\"/><ContentFolder folder=\"" + Folder(second) + "\" index=\"" +
                                    std::to_string(index) + "\"/></LibraryPreferences>");
    DELibraries libraries;
    // As folder 1 the second root is kept in the content list and the missing list is empty; as
    // folder 2 it is the other way round. The text of the path is the same in both.
    const std::vector<std::string> kept = {Folder(first), Folder(second)};
    const std::vector<std::string> gone = {Folder(second)};
    EXPECT_EQ(Texts(libraries.GetContentFolders()), index == 1 ? kept : std::vector<std::string>(1, kept[0]));
    EXPECT_EQ(Texts(libraries.GetMissingFolders()), index == 1 ? std::vector<std::string>() : gone);
    libraries.BuildBFileSearchPaths();
    EXPECT_EQ(Found("only.png", BFileSearch::kFileTypeImage), "");
    EXPECT_EQ(Found("leaf.png", BFileSearch::kFileTypeImage), first + "/Runtime/textures/Ivy/leaf.png");
    EXPECT_EQ(Found("Runtime/textures/Ivy/leaf.png", BFileSearch::kFileTypeImage),
              first + "/Runtime/textures/Ivy/leaf.png");
  }
}

TEST_F(TwoRootsTest, PathsClimbingOutOrAbsoluteOpenOnlyWhatTheySay) {
  WriteTwoRoots(1);
  Touch(folder.Path() + "/outside/secret.png", "outside");
  DELibraries libraries;
  libraries.BuildBFileSearchPaths();
  // Seen from the second root this leads from textures up to Runtime, to the root and to the
  // scratch folder, where outside/secret.png does exist. An empty answer therefore means refused
  // and not merely absent.
  EXPECT_EQ(Found("Runtime/textures/../../../outside/secret.png", BFileSearch::kFileTypeImage), "");
  EXPECT_EQ(Found("../outside/secret.png", BFileSearch::kFileTypeImage), "");
  // An absolute path is taken as it is: the file of the first root is found although the second is
  // current.
  EXPECT_EQ(Found((first + "/Runtime/textures/Ivy/leaf.png").c_str(), BFileSearch::kFileTypeImage),
            first + "/Runtime/textures/Ivy/leaf.png");
  BPath found;
  // FindPathInRuntimes takes no manager as argument, so the local one is made the process-wide one
  // for these calls. The pointer has to be cleared before the manager goes out of scope.
  DEUniverse::msLibraries = &libraries;
  EXPECT_FALSE(FindPathInRuntimes("Runtime/../../outside/secret.png", found));
  EXPECT_TRUE(FindPathInRuntimes("Runtime/textures/Ivy/only.png", found));
  EXPECT_EQ(std::string(found.GetFullPath()), second + "/Runtime/textures/Ivy/only.png");
  // The second root is current, yet the first root's file is found. This function goes through the
  // content folders in list order, unlike the file search.
  EXPECT_TRUE(FindPathInRuntimes("Runtime/textures/Ivy/leaf.png", found));
  EXPECT_EQ(std::string(found.GetFullPath()), first + "/Runtime/textures/Ivy/leaf.png");
  DEUniverse::msLibraries = nullptr;
}

TEST_F(TwoRootsTest, BothRootsAreListedInOrderAndHostileFoldersOpenNothing) {
  struct Case {
    const char* what;
    std::string element;  // a third folder, index 2
    std::string missing;  // its text in the missing list, "" when none
  };
  const std::string climbing = first + "/../Elsewhere/Runtime/Libraries";
  // The two folders with usable XML are listed as missing under exactly the text the file gave,
  // with ".." not resolved. The last case ends inside an attribute, so the whole document is
  // unusable and not just its third folder.
  const Case cases[] = {
      {"none", "", ""},
      {"relative path", "<ContentFolder folder=\"rel/Runtime/Libraries\" index=\"2\"/>", "rel/Runtime/Libraries"},
      {"dot dot", "<ContentFolder folder=\"" + climbing + "\" index=\"2\"/>", climbing},
      {"cut short", "<ContentFolder folder=\"" + folder.Path() + "/cut", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteTwoRoots(1, c.element);
    DELibraries libraries;
    if (std::string(c.what) == "cut short") {
      // Not XML: the built-in document and its two folders instead.
      EXPECT_EQ(Texts(libraries.GetContentFolders()),
                (std::vector<std::string>{content + "/Runtime/Libraries", content + "/Downloads/Runtime/libraries"}));
      continue;
    }
    EXPECT_EQ(Texts(libraries.GetContentFolders()), (std::vector<std::string>{Folder(first), Folder(second)}));
    EXPECT_EQ(Texts(libraries.GetMissingFolders()),
              c.missing.empty() ? std::vector<std::string>() : std::vector<std::string>(1, c.missing));
    EXPECT_EQ(libraries.CurFolderIndex(), 1);
    // The document lists both roots in order, the second current.
    std::vector<std::string> listed;
    IXML_TreeNode* prefs = CPB_FindNamedXMLNode(libraries.PrefsDoc()->Root(), "LibraryPreferences");
    for (IXML_TreeNode* n = prefs->GetFirstChildNode(); n; n = n->GetNextSiblingNode()) {
      char* text = nullptr;
      if (strcmp(n->GetText().GetText(), "ContentFolder") == 0 && n->GetAttValue("folder", &text)) listed.push_back(text);
    }
    // Only the first two entries are compared, because a missing third folder leaves the lists of
    // the manager but keeps its element in the document.
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 2),
              (std::vector<std::string>{Folder(first), Folder(second)}));
    int cur = -9;
    prefs->GetAttValue("curFolder", &cur);
    EXPECT_EQ(cur, 1);
  }
  // Reading the paths must not have made them: neither the folder the dots lead to, nor the
  // relative one below the content root.
  EXPECT_FALSE(IsDir(folder.Path() + "/Elsewhere"));
  EXPECT_FALSE(IsDir(content + "/rel"));
}

TEST_F(TwoRootsTest, DeeplyNestedPreferencesReadWithoutHarm) {
  // The same deep nesting is used twice, before the preferences and inside a content folder. A
  // reader that went one call deeper per level could run out of stack at 200000 levels.
  std::string nest;
  for (int i = 0; i < 200000; ++i) nest += "<a>";
  for (int i = 0; i < 200000; ++i) nest += "</a>";
  // The preferences element lies inside another element here, not at the top, and must still be
  // found. The folders are listed second root first, so a result in the usual order would not come
  // from this file.
  WritePrefs(UserPrefsFile(), "<r>" + nest + "<LibraryPreferences curFolder=\"1\"><ContentFolder folder=\"" +
                                  Folder(second) + "\" index=\"0\">" + nest + "</ContentFolder><ContentFolder folder=\"" +
                                  Folder(first) + "\" index=\"1\"/></LibraryPreferences></r>");
  DELibraries libraries;
  EXPECT_EQ(Texts(libraries.GetContentFolders()), (std::vector<std::string>{Folder(second), Folder(first)}));
  EXPECT_EQ(libraries.CurFolderIndex(), 1);
}

// Each way of taking a content folder out of the list.
void RemoveFirstRoot(DELibraries& libraries, int how, const std::string& folderText) {
  // Both ways take out the entry at index 0: one by its number, the other by its path, for which
  // the caller passes the text of that same folder. No index is asked for, so null is given in its
  // place.
  if (how == 0)
    libraries.RemoveFolder(0);
  else
    ASSERT_TRUE(libraries.RemovePathFromContentFolders_MT(BPath(folderText.c_str(), BPath::kPosixPath), nullptr));
}

TEST_F(TwoRootsTest, FoldersAfterARemovedOneKeepTheirOwnSearchFlags) {
  const std::string third = folder.Path() + "/Third/Runtime/Libraries";
  MakeDirs(third);
  for (int how : {0, 1}) {
    SCOPED_TRACE(how == 0 ? "RemoveFolder" : "RemovePathFromContentFolders_MT");
    // The flags are 0, 1, 0. With the first folder gone they must read 1, 0; flags that stayed at
    // their old index would read 0, 1, wrong for both folders that are left.
    WritePrefs(UserPrefsFile(), "<LibraryPreferences curFolder=\"1\"><ContentFolder folder=\"" + Folder(second) +
                                    "\" index=\"0\" searchIndexed=\"0\"/><ContentFolder folder=\"" + Folder(first) +
                                    "\" index=\"1\" searchIndexed=\"1\"/><ContentFolder folder=\"" + third +
                                    "\" index=\"2\" searchIndexed=\"0\"/></LibraryPreferences>");
    DELibraries libraries;
    ASSERT_FALSE(libraries.ContentFoldersSearchIndexed(0));
    RemoveFirstRoot(libraries, how, Folder(second));
    ASSERT_EQ(Texts(libraries.GetContentFolders()), (std::vector<std::string>{Folder(first), third}));
    EXPECT_TRUE(libraries.ContentFoldersSearchIndexed(0)) << "the first root's own flag";
    EXPECT_FALSE(libraries.ContentFoldersSearchIndexed(1)) << "the third root's own flag";
  }
}

TEST_F(TwoRootsTest, ARemovedRootIsSearchedNoMore) {
  const std::string pose = first + "/Runtime/Libraries/Pose/Ivy/wave.dv2";
  for (int how : {0, 1}) {
    SCOPED_TRACE(how == 0 ? "RemoveFolder" : "RemovePathFromContentFolders_MT");
    ResetFileSearch();
    WritePrefs(UserPrefsFile(), "<LibraryPreferences curFolder=\"1\"><ContentFolder folder=\"" + Folder(second) +
                                    "\" index=\"0\"/><ContentFolder folder=\"" + Folder(first) +
                                    "\" index=\"1\"/></LibraryPreferences>");
    DELibraries libraries;
    libraries.BuildBFileSearchPaths();
    // A load before the removal makes the manager save an order of paths that holds the second
    // root. The next load starts from that saved order, which is how a removed root could come
    // back.
    libraries.PrepareForLoad(BPath(pose.c_str(), BPath::kPosixPath));
    ASSERT_EQ(Found("only.png", BFileSearch::kFileTypeImage), second + "/Runtime/textures/Ivy/only.png");
    ASSERT_EQ(Found("Runtime/textures/Ivy/only.png", BFileSearch::kFileTypeImage),
              second + "/Runtime/textures/Ivy/only.png");
    libraries.UnprepareForLoad();

    RemoveFirstRoot(libraries, how, Folder(second));
    // The paths are not rebuilt by hand after the removal. Taking the folder out and starting a
    // load has to be enough for its files to be found no more, by bare name or by relative path.
    libraries.PrepareForLoad(BPath(pose.c_str(), BPath::kPosixPath));
    EXPECT_EQ(Found("only.png", BFileSearch::kFileTypeImage), "");
    EXPECT_EQ(Found("Runtime/textures/Ivy/only.png", BFileSearch::kFileTypeImage), "");
    EXPECT_EQ(Roots(), std::vector<std::string>{first});
    // The root kept still finds its own files, by either name.
    EXPECT_EQ(Found("leaf.png", BFileSearch::kFileTypeImage), first + "/Runtime/textures/Ivy/leaf.png");
    EXPECT_EQ(Found("Runtime/Geometries/Ivy/stem.obj", BFileSearch::kFileTypeGeom),
              first + "/Runtime/Geometries/Ivy/stem.obj");
    libraries.UnprepareForLoad();
  }
}
TEST_F(TwoRootsTest, APreferencesFileCutShortAtAnyLengthGivesTheBuiltInDocument) {
  // Two libraries with values of their own. Cut anywhere before its end the
  // file is no document: the manager starts as with no file, never with part
  // of the file's folders or values. Whole, everything it holds is kept.
  const std::string body =
      "<?xml version=\"1.0\"?>\n<LibraryPreferences curFolder=\"1\" previewNum=\"33\" limitPreview=\"1\">"
      "<ContentFolder folder=\"" + Folder(first) + "\" index=\"0\" searchIndexed=\"0\"><Library libraryType=\"2\"/>"
      "</ContentFolder><ContentFolder folder=\"" + Folder(second) + "\" index=\"1\"/></LibraryPreferences>";
  const std::vector<std::string> builtIn = {content + "/Runtime/Libraries", content + "/Downloads/Runtime/libraries"};
  // Runs from the empty file up to and including the whole text, so the last round is the one that
  // goes on to the checks below.
  for (size_t n = 0; n <= body.size(); ++n) {
    SCOPED_TRACE(n);
    Touch(UserPrefsFile(), body.substr(0, n));
    DELibraries libraries;
    if (n < body.size()) {
      // These are ASSERTs so that the first length that fails ends the test, with its number from
      // the trace, instead of one report for each length.
      ASSERT_EQ(Texts(libraries.GetContentFolders()), builtIn);
      ASSERT_EQ(libraries.CurFolderIndex(), 0);
      ASSERT_EQ(libraries.MaxPreviewItems(), 100);
      ASSERT_FALSE(libraries.LimitPreviewItems());
      continue;
    }
    EXPECT_EQ(Texts(libraries.GetContentFolders()), (std::vector<std::string>{Folder(first), Folder(second)}));
    EXPECT_EQ(libraries.CurFolderIndex(), 1);
    EXPECT_EQ(libraries.MaxPreviewItems(), 33);
    EXPECT_TRUE(libraries.LimitPreviewItems());
    EXPECT_FALSE(libraries.ContentFoldersSearchIndexed(0));
    EXPECT_TRUE(libraries.ContentFoldersSearchIndexed(1));
    // The Library element in the file belongs to the first folder and carries type 2, the
    // identifier of the figures category, so both are made current before the node is asked for.
    libraries.ChangeLibraryRoot(0);
    libraries.SetCurCategoryId(kLibCatFigures);
    IXML_TreeNode* node = libraries.LibraryPrefsNode();
    ASSERT_NE(node, nullptr);
    IXML_TreeNode* firstFolder = CPB_FindNamedXMLNode(libraries.PrefsDoc()->Root(), "ContentFolder");
    EXPECT_EQ(firstFolder->GetFirstChildNode(), node) << "the element the file gave the first folder";
    // With no sibling after it, the element from the file was used as it is and no second one was
    // added for the same category.
    EXPECT_EQ(node->GetNextSiblingNode(), nullptr);
  }
}

TEST_F(TwoRootsTest, HugeNumbersInThePreferencesNeverWrapIntoSmallOnes) {
  // Values past the range of an int: a folder missing on disk with such an
  // index stays among the missing folders (it is no folder 0 or 1), a
  // current folder past the list is folder 0, and a preview count is the
  // largest there is, not a negative one.
  const std::string gone = folder.Path() + "/Gone/Runtime/Libraries";
  // The first two are 2^32 and 2^32 + 1. Cut to 32 bits they would be 0 and 1, the very indices
  // whose folders are kept and made even when they are missing. The third does not fit into 64
  // bits either.
  for (const char* huge : {"4294967296", "4294967297", "99999999999999999999"}) {
    SCOPED_TRACE(huge);
    WritePrefs(UserPrefsFile(), std::string("<LibraryPreferences curFolder=\"") + huge + "\" previewNum=\"" + huge +
                                    "\"><ContentFolder folder=\"" + Folder(first) +
                                    "\" index=\"0\"/><ContentFolder folder=\"" + Folder(second) +
                                    "\" index=\"1\"/><ContentFolder folder=\"" + gone + "\" index=\"" + huge +
                                    "\"/></LibraryPreferences>");
    DELibraries libraries;
    EXPECT_EQ(Texts(libraries.GetContentFolders()), (std::vector<std::string>{Folder(first), Folder(second)}));
    EXPECT_EQ(Texts(libraries.GetMissingFolders()), std::vector<std::string>{gone});
    EXPECT_EQ(libraries.CurFolderIndex(), 0);
    // A number too large for an int is held at the upper limit. For the current folder the same
    // limit lies past the list and so becomes 0.
    EXPECT_EQ(libraries.MaxPreviewItems(), INT_MAX);
    EXPECT_FALSE(IsDir(folder.Path() + "/Gone")) << "a missing folder is not made";
  }
}

TEST_F(TwoRootsTest, AnItemThatIsALinkDeletesNoOtherItemOfEitherLibrary) {
  WriteTwoRoots(0);
  DELibraries libraries;
  ASSERT_EQ(libraries.NumFolderItems(), 2);
  const std::string ivy = Folder(first) + "/Pose/Ivy", sets = Folder(first) + "/Pose/Sets";
  const std::string otherIvy = Folder(second) + "/Pose/Ivy";
  // Items of their own that share a name with a link elsewhere.
  for (const std::string& kept : {sets + "/run.dv2", sets + "/walk.dv2", sets + "/walk.png", otherIvy + "/cross.dv2",
                                  otherIvy + "/cross.png"})
    Touch(kept, kept);
  // The target of a relative link counts from the folder the link lies in, so this leads to
  // Sets/run.dv2. Following it and keeping the link's own name would reach Sets/walk.dv2 and its
  // thumbnail, which are items of their own.
  ASSERT_EQ(symlink("../Sets/run.dv2", (ivy + "/walk.dv2").c_str()), 0);
  // The same with the other library: the link points to wave.dv2 there, while a cross.dv2 and a
  // cross.png of that library lie beside it.
  ASSERT_EQ(symlink((otherIvy + "/wave.dv2").c_str(), (ivy + "/cross.dv2").c_str()), 0);
  for (const char* link : {"walk.dv2", "cross.dv2"}) {
    EXPECT_FALSE(libraries.DeleteItem(BPath((ivy + "/" + link).c_str(), BPath::kPosixPath), false)) << link;
    struct stat st;
    // lstat looks at the link itself, so this shows that the link is still there and not only that
    // its target can be reached.
    EXPECT_EQ(lstat((ivy + "/" + link).c_str(), &st), 0) << link;
  }
  for (const std::string& kept : {sets + "/run.dv2", sets + "/walk.dv2", sets + "/walk.png", otherIvy + "/cross.dv2",
                                  otherIvy + "/cross.png", otherIvy + "/wave.dv2"})
    EXPECT_TRUE(IsFile(kept)) << kept;
}

TEST_F(LibrariesTest, AnItemThatStaysKeepsItsCompanions) {
  WriteLibrariesXml();
  DELibraries libraries;
  const std::string pose = content + "/Runtime/Libraries/Pose/Ivy";
  const std::string outside = folder.Path() + "/outside/real.dv2";
  Touch(outside);
  // A folder with an item's extension and a file in it. It must neither be removed nor emptied.
  MakeDirs(pose + "/Set.dv2");
  Touch(pose + "/Set.dv2/inner.dv2");
  ASSERT_EQ(symlink(outside.c_str(), (pose + "/alias.dv2").c_str()), 0);
  // A folder named like an item and a link: neither is removed, so the
  // thumbnail and companions beside them stay too.
  for (const char* stem : {"Set", "alias"}) {
    // Made anew for each stem, so both kinds of item have a full set of companions that could be
    // lost.
    for (const char* extension : {".png", ".dmd", ".xmp"}) Touch(pose + "/" + stem + extension);
    EXPECT_FALSE(libraries.DeleteItem(BPath((pose + "/" + stem + ".dv2").c_str(), BPath::kPosixPath), false)) << stem;
    for (const char* extension : {".png", ".dmd", ".xmp"})
      EXPECT_TRUE(IsFile(pose + "/" + stem + extension)) << stem << extension;
  }
  EXPECT_TRUE(IsFile(pose + "/Set.dv2/inner.dv2"));
  EXPECT_TRUE(IsFile(outside));
  // An item already gone takes its left-over companions with it.
  Touch(pose + "/gone.png");
  // The result is false because no item was removed, yet the thumbnail goes. So false alone does
  // not mean that nothing was deleted: companions stay when the item stays, not when it was gone
  // before.
  EXPECT_FALSE(libraries.DeleteItem(BPath((pose + "/gone.dv2").c_str(), BPath::kPosixPath), false));
  EXPECT_FALSE(IsFile(pose + "/gone.png"));
}

// Marks a file as one that nobody, not even the superuser, may remove; the
// mark goes when the guard goes, so the scratch folder can be cleaned.
class Unremovable {
 public:
  // Remembers whether the mark could be set. The destructor takes it off only then, and the test
  // can ask through Set and skip itself.
  explicit Unremovable(const std::string& path) : mPath(path) { mSet = Flag(true); }
  ~Unremovable() {
    if (mSet) Flag(false);
  }
  bool Set() const { return mSet; }

 private:
  // Sets or clears the mark and returns whether that worked. It fails when the file system has no
  // such flags or the process lacks the right to change them, which is usual for an ordinary user.
  bool Flag(bool on) {
    // Opened for reading only, because a file that carries the mark can no longer be opened for
    // writing and the mark could then not be taken off again.
    const int fd = open(mPath.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    // The flags are read first and only one bit is changed, so any others the file has are kept.
    // Writing a bare value would clear them.
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
  }
  std::string mPath;
  bool mSet;
};

TEST_F(LibrariesTest, AnItemFileThatCannotBeRemovedIsReportedAndKeepsItsCompanions) {
  WriteLibrariesXml();
  DELibraries libraries;
  const std::string pose = content + "/Runtime/Libraries/Pose/Ivy";
  for (const char* name : {"kept.dv2", "kept.png", "kept.dmd", "kept.xmp", "free.dv2", "free.png"}) Touch(pose + "/" + name);
  // Both guards are locals of the test, so their marks are off again before the fixture removes
  // the scratch folder. This holds for the skip below too, even when only one of the two was set.
  Unremovable item(pose + "/kept.dv2"), thumbnail(pose + "/free.png");
  if (!item.Set() || !thumbnail.Set()) GTEST_SKIP() << "this file system cannot mark a file as unremovable";
  // The item has to be tried first and its companions only after it is gone. The other order would
  // take the thumbnail away from an item that is still there.
  EXPECT_FALSE(libraries.DeleteItem(BPath((pose + "/kept.dv2").c_str(), BPath::kPosixPath), false));
  for (const char* name : {"kept.dv2", "kept.png", "kept.dmd", "kept.xmp"}) EXPECT_TRUE(IsFile(pose + "/" + name)) << name;
  // The item goes though its thumbnail cannot: the deletion is done.
  EXPECT_TRUE(libraries.DeleteItem(BPath((pose + "/free.dv2").c_str(), BPath::kPosixPath), false));
  EXPECT_FALSE(IsFile(pose + "/free.dv2"));
  EXPECT_TRUE(IsFile(pose + "/free.png"));
}

TEST_F(LibrariesTest, AnItemNameEndingInADotIsNotTakenForAnother) {
  WriteLibrariesXml();
  DELibraries libraries;
  const std::string pose = content + "/Runtime/Libraries/Pose/Ivy";
  struct Case {
    const char* item;
    std::vector<const char*> gone;
  };
  // Each folder holds the item, its thumbnail and the items whose names
  // differ from it only by the dots at its end.
  const Case cases[] = {{"walk.", {"walk.", "walk.png"}},
                        {"run..", {"run..", "run..png"}},
                        {"Gänge. .", {"Gänge. .", "Gänge. .png"}}};
  const std::vector<const char*> all = {"walk.", "walk", "walk.png", "run..", "run.", "run", "run..png", "run.png",
                                        "Gänge. .", "Gänge. ", "Gänge.", "Gänge. .png", "Gänge.png"};
  for (const Case& c : cases) {
    // Each case has a folder of its own with the full set of names, so what one case deletes
    // cannot hide a wrong deletion in the next.
    const std::string set = pose + "/" + c.item + "set";
    for (const char* name : all) Touch(set + "/" + name, name);
    EXPECT_TRUE(libraries.DeleteItem(BPath((set + "/" + c.item).c_str(), BPath::kPosixPath), false)) << c.item;
    for (const char* name : all) {
      // The lists hold character pointers, so the texts are compared with strcmp; comparing the
      // pointers would depend on where the literals are stored.
      const bool gone = std::find_if(c.gone.begin(), c.gone.end(), [&](const char* g) { return strcmp(g, name) == 0; }) !=
                        c.gone.end();
      EXPECT_EQ(IsFile(set + "/" + name), !gone) << c.item << ": " << name;
    }
  }
}
