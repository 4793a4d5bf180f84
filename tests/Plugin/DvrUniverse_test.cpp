// Universes, their saved globals and the SDK preference files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "BDravoPath.h"
#include "BFileSearch.h"
#include "DECamera.h"
#include "DEDisplayGlobals.h"
#include "DEDocBlock.h"
#include "DEScene.h"
#include "DETextureHandler.h"
#include "DEUniverse.h"
#include "DvrFlavor.h"
#include "DvrGlobalContext.h"
#include "DvrUniverse.h"
#include "SdkTestSupport.h"
#include "TestFiles.h"
#include "TempFolder.h"

namespace {

using sdktest::UniverseTest;

// One row of the table: the text written to the file and what must have come out of it. Both
// expectations can also say that the reader must leave the caller's value alone, through
// "<unchanged>" for the path and -1 for the flag.
struct PrefCase {
  const char* what;
  std::string text;
  std::string contentRoot;  // expected; "<unchanged>" keeps the start value
  int searchLog;            // expected: 0 off, 1 on, -1 unchanged
};

TEST(DvrPrefFile, KeysAreReadWithinTheirLimits) {
  // Serves twice below: as a word to be skipped, where the key after it must still be found, and
  // as a path value too long to be taken, where the earlier /a must survive.
  const std::string longLine(5000, 'x');
  // The two rows at the limit agree on 1022 characters: "/" with 1020 letters and a line end, or
  // "/" with 1021 letters and none. The rows of 255 and 300 letters join a key straight onto a
  // long word; a reader that cut words into pieces would take the rest for a key. For the log, 256
  // counts as off although it is not zero, while 3 counts as on.
  const PrefCase cases[] = {
      {"plain", "CONTENT_ROOT_PATH /content/root\n", "/content/root", -1},
      {"byte-order mark", "\xEF\xBB\xBF" "CONTENT_ROOT_PATH /content/root\n", "/content/root", -1},
      // Both keys of a file from another tool: a mark, CR LF, no last line end.
      {"mark, CR LF and no last line end",
       testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/sdk/bom_crlf_two_keys.prefs"), "/My Content/root", 1},
      {"mark then blank", "\xEF\xBB\xBF WRITE_FILE_SEARCH_LOG 1\n", "<unchanged>", 1},
      {"quoted, trailing blanks", "CONTENT_ROOT_PATH   \"/My Content/Dravo\"  \t \r\n", "/My Content/Dravo", -1},
      {"quoted at the start only", "CONTENT_ROOT_PATH \"/half/quoted\n", "/half/quoted", -1},
      {"log 256 is off", "WRITE_FILE_SEARCH_LOG 256\n", "<unchanged>", 0},
      {"log 1 is on", "WRITE_FILE_SEARCH_LOG 1", "<unchanged>", 1},
      {"log without value", "WRITE_FILE_SEARCH_LOG", "<unchanged>", -1},
      {"other words are skipped", "SOMETHING else CONTENT_ROOT_PATH /c\nWRITE_FILE_SEARCH_LOG 3\n", "/c", 1},
      {"keys are case-sensitive", "content_root_path /c\n", "<unchanged>", -1},
      {"an overlong token", longLine + " CONTENT_ROOT_PATH /after\n", "/after", -1},
      {"the tail of an overlong token is no key",
       std::string(255, 'x') + "CONTENT_ROOT_PATH /tail\n" + std::string(300, 'y') + "WRITE_FILE_SEARCH_LOG 1\n",
       "<unchanged>", -1},
      // Cut, it would name another folder.
      {"an overlong value is not used", "CONTENT_ROOT_PATH /a\nCONTENT_ROOT_PATH /" + longLine + "\n", "/a", -1},
      {"a value that just fits", "CONTENT_ROOT_PATH /" + std::string(1020, 'x') + "\n", "/" + std::string(1020, 'x'), -1},
      {"a last line without its end", "CONTENT_ROOT_PATH /" + std::string(1021, 'x'), "/" + std::string(1021, 'x'), -1},
      {"the later key wins", "CONTENT_ROOT_PATH /a\nCONTENT_ROOT_PATH /b\n", "/b", -1},
  };
  testsupport::TempFolder folder;
  for (const PrefCase& c : cases) {
    folder.WriteFile("prefs", c.text);
    // The reader gets values already filled in and may change just those whose key it accepts, so
    // this marker shows whether the path was written at all.
    DvrPath root("<unchanged>");
    bool log = false;
    // True for rows that expect off, false for the others. A row expecting 0 must turn true into
    // false, a row expecting 1 must turn false into true, and a row with -1 must end with the
    // false it began with.
    bool logBefore = c.searchLog == 0;  // so that "off" is seen to change
    log = logBefore;
    // The result says that the file could be read, not that a key was found: the row with the
    // wrongly cased key also has to return true.
    EXPECT_TRUE(DvrReadOnePrefFile(folder.File("prefs").c_str(), root, log)) << c.what;
    EXPECT_EQ(std::string(root.c_str()), c.contentRoot) << c.what;
    if (c.searchLog == -1)
      EXPECT_EQ(log, logBefore) << c.what;
    else
      EXPECT_EQ(log, c.searchLog == 0 ? false : true) << c.what;
  }
  // A fresh, empty path, so that a value left by the last row cannot hide a write made for a file
  // that does not exist.
  DvrPath root;
  bool log = false;
  EXPECT_FALSE(DvrReadOnePrefFile(folder.File("missing").c_str(), root, log));
  EXPECT_TRUE(root.IsEmpty());
}

class DvrUniverseTest : public UniverseTest {};

// Three universes are made in turn, each with one more source of preferences: none, the
// application folder's file, then the user's file as well. The chosen root has to show both in the
// universe and in the global gDravoPrefs.
TEST_F(DvrUniverseTest, ContentRootComesFromThePreferencesElseTheApplicationFolder) {
  DvrUniverse* plain = Start();
  EXPECT_STREQ(plain->ContentRoot(), fApp.Path().c_str());
  EXPECT_STREQ(gDravoPrefs.contentRootPath, fApp.Path().c_str());
  // A running universe does not show a file written later, so each stage disposes the old universe
  // and starts a new one. The fixture's pointer is cleared because it would otherwise name a
  // disposed universe.
  DvrUniverse::Dispose(fUniverse);
  fUniverse = nullptr;

  // The application folder's file, then the user's, which wins.
  fApp.WriteFile("DravoSdk.prefs", "CONTENT_ROOT_PATH /from/app\nWRITE_FILE_SEARCH_LOG 0\n");
  Start();
  EXPECT_STREQ(fUniverse->ContentRoot(), "/from/app");
  EXPECT_STREQ(gDravoPrefs.contentRootPath, "/from/app");
  DvrUniverse::Dispose(fUniverse);
  fUniverse = nullptr;

  const std::string userFolder = sdktest::HomeEnvironment::ConfigHome() + "/Dravo/8.0";
  // mkdir makes one level at a time, so the parent has to come first. The results are ignored, as
  // a folder that already exists is good enough.
  mkdir((sdktest::HomeEnvironment::ConfigHome() + "/Dravo").c_str(), 0700);
  mkdir(userFolder.c_str(), 0700);
  testsupport::TempFolder unused;
  {
    // The stream is a temporary and closes at the end of this statement, so the text is on disk
    // before Start reads it.
    std::ofstream(userFolder + "/DravoSdkUser.prefs") << "CONTENT_ROOT_PATH \"/from/user\"\n";
  }
  // The application folder's file still says /from/app, so this start has two candidates and shows
  // which one wins.
  Start();
  EXPECT_STREQ(fUniverse->ContentRoot(), "/from/user");
  EXPECT_STREQ(DvrUniverse::DravoVersionString(), "8.0");
  // The configuration home is not part of this test's application folder; a file left there could
  // set the content root of universes started by later tests.
  remove((userFolder + "/DravoSdkUser.prefs").c_str());
}

// An application folder named by more characters than the engine's content
// folder holds: the folder at the first 1,023 of them exists and carries a
// preference file of its own, which must not be read as the program's.
TEST_F(DvrUniverseTest, AnApplicationFolderOverTheContentLimitIsUsedWhole) {
  // Grows by 201 characters a step until it has at least 1100. The length is spread over names of
  // 200 letters because a single file name is commonly limited to 255.
  std::string longApp = fApp.Path();
  while (longApp.size() < 1100) longApp += "/" + std::string(200, 'a');
  // The cut can fall inside one of the long names, and the result is then a sibling of a folder in
  // longApp and not its parent. That is why it is created separately below.
  const std::string cutApp = longApp.substr(0, 1023);
  std::error_code ec;
  std::filesystem::create_directories(longApp, ec);
  ASSERT_FALSE(ec) << ec.message();
  // Success is judged by the error code: create_directories returns false without an error when
  // the folder is already there.
  std::filesystem::create_directories(cutApp, ec);
  ASSERT_FALSE(ec) << ec.message();
  std::ofstream(cutApp + "/DravoSdk.prefs") << "CONTENT_ROOT_PATH /from/the/cut/folder\n";

  // The message about the long name is expected from Create, so the capture covers that call and
  // ends before any check can print.
  testing::internal::CaptureStdout();
  fUniverse = DvrUniverse::Create(longApp.c_str(), 21);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(fUniverse->BigBang(), 0);
  // The engine's root path has to keep all the characters, although the content folder cannot hold
  // them.
  EXPECT_STREQ(BDravoPath::DravoRootPathStr().c_str(), longApp.c_str());
  EXPECT_STRNE(fUniverse->ContentRoot(), "/from/the/cut/folder");
  EXPECT_STRNE(gDravoPrefs.contentRootPath, "/from/the/cut/folder");
  EXPECT_STRNE(gDravoPrefs.contentRootPath, cutApp.c_str());
  EXPECT_NE(out.find(longApp + ": the application folder is named by more than 1023"), std::string::npos) << out;

  // The folder's own preference file is the one read.
  DvrUniverse::Dispose(fUniverse);
  std::ofstream(longApp + "/DravoSdk.prefs") << "CONTENT_ROOT_PATH /from/the/named/folder\n";
  // BigBang is not called here: the content root must already be known from the preference file
  // once Create returns.
  fUniverse = DvrUniverse::Create(longApp.c_str(), 21);
  EXPECT_STREQ(fUniverse->ContentRoot(), "/from/the/named/folder");
}

// Two universes share one set of globals, and activating one must save the leaving universe's
// values and load its own. The values cover a flag, a number, array elements, text, a preference
// and a handler pointer, so that a kind of global left out of the copy shows up.
TEST_F(DvrUniverseTest, SwitchingUniversesRestoresTheirGlobalsExactly) {
  DvrUniverse* first = Start();
  EXPECT_TRUE(first->IsActive());
  DETextureHandler* firstTextures = gTextureHandler;
  ASSERT_NE(firstTextures, nullptr);
  // These values belong to the first universe and differ from those of a fresh one, which has the
  // flag off and mode 14, so a reset cannot pass for a restore.
  gBoxesAlways = true;
  gCurMode = 3;
  gForegroundColor[0] = 1;
  gForegroundColor[2] = 3;
  snprintf(gDrvFilePath, sizeof gDrvFilePath, "%s", "/first/scene");
  gDravoPrefs.contentSubFolder[0] = 'q';

  testsupport::TempFolder otherApp("dravo_sdk_app2");
  DvrUniverse* second = DvrUniverse::Create(otherApp.Path().c_str(), 21);
  ASSERT_EQ(second->BigBang(), 0);
  EXPECT_TRUE(second->IsActive());
  EXPECT_FALSE(first->IsActive());
  // The second universe's own globals are live now; the first's are saved.
  EXPECT_FALSE(gBoxesAlways);
  EXPECT_EQ(gCurMode, 14);
  EXPECT_NE(gTextureHandler, firstTextures);
  EXPECT_STREQ(gDrvFilePath, "");
  EXPECT_EQ(gBgHRes, 65536.0);
  // Starting the second universe copied the first one's globals into its context, where the flag
  // can be read while the first is inactive.
  EXPECT_TRUE(first->Context()->mBoxesAlways);
  gBoxesAlways = false;
  // Mode 7 is neither the first universe's 3 nor the starting 14, so finding it again later proves
  // that the second universe's own change was saved.
  gCurMode = 7;

  EXPECT_EQ(first->Activate(), 0);
  EXPECT_TRUE(gBoxesAlways);
  EXPECT_EQ(gCurMode, 3);
  EXPECT_EQ(gForegroundColor[0], 1);
  EXPECT_EQ(gForegroundColor[2], 3);
  EXPECT_STREQ(gDrvFilePath, "/first/scene");
  EXPECT_EQ(gDravoPrefs.contentSubFolder[0], 'q');
  EXPECT_EQ(gTextureHandler, firstTextures);
  // The engine's own notion of the current universe has to move along with the globals.
  EXPECT_EQ(DEUniverse::TheUniverse(), first->EngineUniverse());

  EXPECT_EQ(second->Activate(), 0);
  EXPECT_EQ(gCurMode, 7);
  EXPECT_FALSE(gBoxesAlways);

  // Deactivation hands the active role to the neighbour.
  EXPECT_EQ(first->Deactivate(), -3);
  // The second universe is active, so this succeeds, whereas the first was refused with -3 for
  // being inactive. Mode 3 afterwards shows that the neighbour's globals were loaded and not just
  // its role changed.
  EXPECT_EQ(second->Deactivate(), 0);
  EXPECT_TRUE(first->IsActive());
  EXPECT_EQ(gCurMode, 3);

  // The second universe is inactive by now; disposing it must leave the live globals, which are
  // the first one's, as they are.
  DvrUniverse::Dispose(second);
  EXPECT_TRUE(first->IsActive());
  EXPECT_EQ(gTextureHandler, firstTextures);
  // Put back by hand, so that the letter does not stay in the live preferences.
  gDravoPrefs.contentSubFolder[0] = '\0';
}

TEST_F(DvrUniverseTest, ListOperationsRefuseAUniverseThatIsNotStarted) {
  testsupport::TempFolder gone;
  const std::string missing = gone.File("no-such-folder");
  // Create accepts a folder that does not exist; the failure shows up in BigBang, which returns -1
  // and leaves the universe unstarted. The list operations then answer -1, unlike the -3 for a
  // started universe that is merely inactive.
  DvrUniverse* idle = DvrUniverse::Create(missing.c_str(), 21);
  EXPECT_EQ(idle->BigBang(), -1);
  EXPECT_FALSE(idle->IsStarted());
  EXPECT_EQ(idle->Activate(), -1);
  EXPECT_EQ(idle->Deactivate(), -1);
  EXPECT_EQ(idle->AddToList(), -1);
  EXPECT_EQ(idle->RemoveFromList(), -1);
  // Disposal has to cope with a universe that never started, and with a null pointer.
  DvrUniverse::Dispose(idle);
  DvrUniverse::Dispose(nullptr);
}

// The platform layer lives as long as there is a universe: it is up while the live count is 1 and
// must be down once the count is 0.
TEST_F(DvrUniverseTest, DisposingTheLastUniverseLeavesNoneActiveAndStopsThePlatform) {
  Start();
  EXPECT_EQ(DvrUniverse::LiveCount(), 1);
  EXPECT_TRUE(DvrUniverse::PlatformInitialized());
  DvrUniverse::Dispose(fUniverse);
  fUniverse = nullptr;
  EXPECT_EQ(DvrUniverse::ActiveUniverse(), nullptr);
  EXPECT_EQ(DvrUniverse::LiveCount(), 0);
  EXPECT_FALSE(DvrUniverse::PlatformInitialized());
  // The handlers went with it and the globals no longer name them.
  EXPECT_EQ(gTextureHandler, nullptr);
  EXPECT_EQ(gHidLineResolver, nullptr);
}

TEST_F(DvrUniverseTest, RemovingTheActiveUniverseActivatesItsNeighbour) {
  DvrUniverse* first = Start();
  testsupport::TempFolder otherApp("dravo_sdk_app2");
  DvrUniverse* second = DvrUniverse::Create(otherApp.Path().c_str(), 21);
  ASSERT_EQ(second->BigBang(), 0);
  // Set while the second universe is active, so the flag belongs to that one. It must go away when
  // the second leaves the list and return with it.
  gBoxesAlways = true;
  EXPECT_EQ(second->RemoveFromList(), 0);
  EXPECT_TRUE(first->IsActive());
  EXPECT_FALSE(gBoxesAlways);
  // Adding to the list also activates: the second universe becomes active, with its globals
  // loaded, without a call to Activate.
  EXPECT_EQ(second->AddToList(), 0);
  EXPECT_TRUE(second->IsActive());
  EXPECT_TRUE(gBoxesAlways);
  DvrUniverse::Dispose(second);
  EXPECT_TRUE(first->IsActive());
}

TEST_F(DvrUniverseTest, AUniverseListedAgainIsListedOnce) {
  // A universe already in the list that is added or started again moves
  // behind the active one; leaving the list then hands the active role to
  // its neighbour, not back to itself.
  struct Case {
    const char* what;
    // A member pointer lets both ways of listing a universe twice run through the same steps.
    long (DvrUniverse::*again)();
  };
  testsupport::TempFolder otherApp("dravo_sdk_app2");
  for (const Case c : {Case{"added again", &DvrUniverse::AddToList}, Case{"started again", &DvrUniverse::BigBang}}) {
    SCOPED_TRACE(c.what);
    DvrUniverse* first = DvrUniverse::Create(fApp.Path().c_str(), 21);
    ASSERT_EQ(first->BigBang(), 0);
    // The flag marks whose globals are live for the rest of the round: true for the first
    // universe, false for the second.
    gBoxesAlways = true;
    DvrUniverse* second = DvrUniverse::Create(otherApp.Path().c_str(), 21);
    ASSERT_EQ(second->BigBang(), 0);
    gBoxesAlways = false;
    // The second universe must be listed but inactive before it is added again, otherwise the call
    // would have no change of active universe to show.
    ASSERT_EQ(first->Activate(), 0);
    ASSERT_TRUE(gBoxesAlways);

    EXPECT_EQ((second->*c.again)(), 0);
    EXPECT_TRUE(second->IsActive());
    EXPECT_FALSE(gBoxesAlways);
    // Were the second universe listed twice, its neighbour could be its own other entry, and it
    // would stay active after leaving.
    EXPECT_EQ(second->RemoveFromList(), 0);
    EXPECT_TRUE(first->IsActive());
    EXPECT_TRUE(gBoxesAlways) << "the first universe's globals are back";
    EXPECT_EQ(second->AddToList(), 0);
    EXPECT_TRUE(second->IsActive());
    DvrUniverse::Dispose(second);
    EXPECT_TRUE(first->IsActive());
    EXPECT_TRUE(gBoxesAlways);
    // With this the round ends without any universe, so the next one begins from the same state.
    DvrUniverse::Dispose(first);
    EXPECT_EQ(DvrUniverse::ActiveUniverse(), nullptr);
  }
}

TEST_F(DvrUniverseTest, AUniverseDisposedBeforeItsScenesTakesTheirEngineScenesWithIt) {
  // A program may dispose a universe while scenes made for it still live.
  // The universe releases their engine scenes while it is still whole;
  // the wrappers stay, empty, until their own disposal, and the scenes of
  // another universe keep theirs.
  struct Case {
    const char* what;
    bool disposeActive;  // the universe disposed first is the active one
  };
  testsupport::TempFolder otherApp("dravo_sdk_app2");
  for (const Case c : {Case{"the active universe", true}, Case{"a universe not active", false}}) {
    SCOPED_TRACE(c.what);
    // The keeper starts before the doomed universe, because starting makes a universe active. The
    // doomed one is therefore active by default, which is what the first case needs.
    DvrUniverse* keeper = DvrUniverse::Create(otherApp.Path().c_str(), 21);
    ASSERT_EQ(keeper->BigBang(), 0);
    DvrScene* kept = DvrScene::Create(keeper);
    ASSERT_EQ(kept->OpenFile(sdktest::Fixture("two_walkers.dv3").c_str(), nullptr, false), 0);
    DvrUniverse* doomed = DvrUniverse::Create(fApp.Path().c_str(), 21);
    ASSERT_EQ(doomed->BigBang(), 0);
    DvrScene* first = DvrScene::Create(doomed);
    DvrScene* second = DvrScene::Create(doomed);
    ASSERT_EQ(first->OpenFile(sdktest::Fixture("sample.dv3").c_str(), nullptr, false), 0);
    ASSERT_EQ(second->OpenFile(sdktest::Fixture("spinning_crate.dv3").c_str(), nullptr, false), 0);
    if (!c.disposeActive) {
      // Activating a scene also activates its universe, which makes the doomed universe the
      // inactive one for the second case.
      ASSERT_EQ(kept->Activate(), 0);
    }
    ASSERT_EQ(doomed->IsActive(), c.disposeActive);

    DvrUniverse::Dispose(doomed);
    // The wrappers are still valid objects here: they answer with null for universe and scene, and
    // opening a file fails with -1 instead of reaching the universe that is gone.
    EXPECT_EQ(first->Universe(), nullptr);
    EXPECT_EQ(first->Scene(), nullptr);
    EXPECT_EQ(second->Scene(), nullptr);
    EXPECT_EQ(first->OpenFile(sdktest::Fixture("sample.dv3").c_str(), nullptr, false), -1);
    EXPECT_TRUE(keeper->IsActive());
    // Disposing a wrapper must also work when its engine scene has already been released by the
    // universe.
    DvrScene::Dispose(second);
    DvrScene::Dispose(first);

    ASSERT_NE(kept->Scene(), nullptr);
    EXPECT_EQ(kept->ReapplyParmsAsNecessary(), 0);
    // The current engine scene has to be the kept one, not a pointer to a scene that went with the
    // doomed universe.
    EXPECT_EQ(DEScene::msCurrentScene, kept->Scene());
    EXPECT_EQ(kept->Universe(), keeper);
    DvrScene::Dispose(kept);
    DvrUniverse::Dispose(keeper);
    EXPECT_EQ(DvrUniverse::LiveCount(), 0);
  }
}

// No preference file names a content root, so it is the application folder too. The steps add
// places in rising order of preference: nothing gives an empty string, then the folder itself,
// then its Documentation folder, which wins although the first file still exists.
TEST_F(DvrUniverseTest, DocumentationIsFoundInTheContentThenTheApplicationFolder) {
  Start();
  EXPECT_STREQ(fUniverse->DravoDocFileLocation("ReadMe.txt"), "");
  fApp.WriteFile("ReadMe.txt", "app");
  EXPECT_EQ(std::string(fUniverse->DravoDocFileLocation("ReadMe.txt")), fApp.File("ReadMe.txt"));
  mkdir(fApp.File("Documentation").c_str(), 0700);
  fApp.WriteFile("Documentation/ReadMe.txt", "doc");
  EXPECT_EQ(std::string(fUniverse->DravoDocFileLocation("ReadMe.txt")), fApp.File("Documentation/ReadMe.txt"));
  EXPECT_EQ(std::string(DravoContentLocation(false)), fApp.Path());
}

TEST_F(DvrUniverseTest, TheSearchLogFollowsThePreferences) {
  fApp.WriteFile("DravoSdk.prefs", "WRITE_FILE_SEARCH_LOG 1\n");
  Start();
  EXPECT_TRUE(BFileSearch::smWriteLogFile);
  EXPECT_NE(std::string(BFileSearch::WriteLogFilePath().GetFullPath()).find("debugBFileSearch"), std::string::npos);
  // A static flag that outlasts the universe, so it is switched off again to keep later searches
  // from writing a log.
  BFileSearch::smWriteLogFile = false;
}

// The filter returns 0 for a folder it accepts and 1 for an item it refuses. The refused ones are
// a plain file, a missing item, a name of 2000 characters and a null pointer.
TEST(DvrFolderFilter, FoldersJoinTheSearchOnceAndOtherItemsAreRefused) {
  testsupport::TempFolder folder;
  folder.WriteFile("file.txt", "x");
  unsigned int types = BFileSearch::kFileTypeImage;
  const BPath asPath(folder.Path().c_str(), BPath::kPosixPath, nullptr);
  EXPECT_EQ(dirContainerFilter(folder.Path().c_str(), &types), 0);
  EXPECT_GE(BFileSearch::SearchPathIndex(asPath, types), 0);
  // Taken after the first call, so an unchanged count after the second proves that the same folder
  // was not entered twice.
  const long count = BFileSearch::smPathList.GetCount();
  EXPECT_EQ(dirContainerFilter(folder.Path().c_str(), &types), 0);
  EXPECT_EQ(BFileSearch::smPathList.GetCount(), count);
  EXPECT_EQ(dirContainerFilter(folder.File("file.txt").c_str(), &types), 1);
  EXPECT_EQ(dirContainerFilter(folder.File("missing").c_str(), &types), 1);
  EXPECT_EQ(dirContainerFilter(std::string(2000, 'a').c_str(), &types), 1);
  EXPECT_EQ(dirContainerFilter(nullptr, &types), 1);
  // The search paths are static and would otherwise keep naming a temporary folder in later tests.
  BFileSearch::EmptySearchPaths();
}

// The flavour comes from the bundle name and the version text from name and major version
// together: version 8.0 gives "2.0" for Altis but "1.0" for Sprig, and Altis at 7.0 gives "1.0".
// Plain Dravo at 7.0.3 carries the number in its flavour and has no version text, while 9.2.1 is
// shortened to "9".
TEST(DvrFlavor, FlavourAndVersionFollowTheBundle) {
  struct Case {
    const char* name;
    const char* version;
    const char* flavor;
    const char* text;
  } cases[] = {{"Dravo.app", "8.0.1", "Dravo", "8.0"},       {"Dravo Altis.app", "8.0", "Dravo Altis", "2.0"},
               {"Dravo Sprig.app", "8.0", "Dravo Sprig", "1.0"}, {"Dravo.app", "7.0.3", "Dravo 7", ""},
               {"Dravo Altis.app", "7.0", "Dravo Altis", "1.0"}, {"Dravo.app", "9.2.1", "Dravo", "9"}};
  for (const Case& c : cases) {
    DvrFlavorAndVersion r = DvrFlavorAndVersionFromBundle(c.name, c.version);
    EXPECT_STREQ(r.flavor.c_str(), c.flavor) << c.name << " " << c.version;
    EXPECT_STREQ(r.version.c_str(), c.text) << c.name << " " << c.version;
  }
}

// A command goes to the current scene's handler; without a current scene
// it reaches no handler, not even that of a scene that still exists.
TEST(DvrCommand, WithoutACurrentSceneNothingHappens) {
  // Notes the scene and number of each event it receives. The using line keeps the base class's
  // other HandleEvent overloads visible, which the override would otherwise hide.
  struct Recorder : DESceneObjectHandler {
    using DESceneObjectHandler::HandleEvent;
    long HandleEvent(DEScene* scene, long event) override {
      seen.emplace_back(scene, event);
      return 0;
    }
    std::vector<std::pair<DEScene*, long>> seen;
  } handler;
  // The current scene is a static shared with other tests, so it is put back at the end.
  DEScene* saved = DEScene::msCurrentScene;
  DEScene* scene = new DEScene(nullptr, DEScene::NewMovie, &handler);
  // Drops any event sent while the scene was being constructed, so that the list holds just what
  // the two commands cause.
  handler.seen.clear();
  DEScene::msCurrentScene = scene;
  Dravo_Command(5);
  DEScene::msCurrentScene = nullptr;
  Dravo_Command(6);
  EXPECT_EQ(handler.seen, (std::vector<std::pair<DEScene*, long>>{{scene, 5}})) << "5 to the current scene, 6 nowhere";
  // The scene was given a pointer to the handler, so it is deleted while the handler, a local of
  // this test, still exists.
  delete scene;
  DEScene::msCurrentScene = saved;
}

}  // namespace
