// The engine singleton, its folders and the log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "BDravoPath.h"
#include "DELogFilter.h"
#include "DEUniverse.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// Points the user's folders into a scratch folder and resets the engine's
// folder state for one test.
class UniverseTest : public ::testing::Test {
 protected:
  // Member initialisers run before the body, so savedApp takes the application folder as it was
  // before SetAppFolder replaces it, and the scratch folder exists before TMPDIR is changed.
  UniverseTest() : savedApp(BDravoPath::DravoRootPathStr().c_str()) {
    for (const char* name : {"TMPDIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      const char* value = getenv(name);
      // An unset variable is stored as an empty string, which the destructor reads as "unset". The
      // entries follow the order of the names in the loop.
      saved.push_back(value ? value : "");
      setenv(name, (folder.Path() + "/" + name).c_str(), 1);
      mkdir((folder.Path() + "/" + name).c_str(), 0700);
    }
    app = folder.Path() + "/app";
    mkdir(app.c_str(), 0755);
    BDravoPath::SetAppFolder(app.c_str());
    DEUniverse::mDravoFlavorString = "Dravo Test";
    DEUniverse::mDravoVersionString = "8.0";
    // Earlier code in the same process may have left a temporary folder or remembered folders in
    // the statics, so they are cleared before the test body as well as after it.
    Reset();
  }
  ~UniverseTest() override {
    Reset();
    BPath::UseAppGroupForTempFolder("");
    BDravoPath::SetAppFolder(savedApp.c_str());
    // The names must stay in the constructor's order, because saved is matched to them by index
    // alone.
    const char* names[] = {"TMPDIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    for (size_t i = 0; i < 3; ++i) {
      if (saved[i].empty())
        unsetenv(names[i]);
      else
        setenv(names[i], saved[i].c_str(), 1);
    }
    DEUniverse::mDravoFlavorString = "";
    DEUniverse::mDravoVersionString = "";
  }
  // The pointer is nulled after the delete, so the constructor, the destructor and the engine can
  // all meet it again without freeing it twice.
  static void Reset() {
    delete DEUniverse::msDravoTempPath;
    DEUniverse::msDravoTempPath = nullptr;
    DEUniverse::smFileTypeLastPathList.Resize(0, false);
  }
  // Gives the permission bits alone, so a folder with st_mode 040700 yields 0700. lstat reports on
  // a link itself, not on its target. A missing path gives -1, which equals no real mode, so a
  // comparison with an expected mode also proves that the path exists.
  static int Mode(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }

  // Declared first, so it is built before the other members and destroyed after them. The
  // destructor body has put the environment back by then.
  testsupport::TempFolder folder;
  std::string app;
  std::string savedApp;
  std::vector<std::string> saved;
};

TEST_F(UniverseTest, LastSingletonWinsAndTheLastOneCleansUp) {
  EXPECT_EQ(DEUniverse::TheUniverse(), nullptr);
  // No engine exists yet, so the check here is simply that logging without one returns.
  DravoLogMessage("Info", "nobody hears this");
  auto* first = new DEUniverse(BPath(app.c_str(), BPath::kPosixPath), 21, nullptr);
  EXPECT_EQ(DEUniverse::TheUniverse(), first);
  EXPECT_STREQ(DEUniverse::msArchString.c_str(), "64-bit");
  EXPECT_EQ(first->InstancedBy(), 21);
  auto* second = new DEUniverse(BPath(app.c_str(), BPath::kPosixPath), 3, nullptr);
  EXPECT_EQ(DEUniverse::TheUniverse(), second);
  EXPECT_EQ(DEUniverse::msNumUniverse, 2);
  DEUniverse::InitLibraries();
  // Deleting the older engine takes the count from 2 to 1. The newer one must stay current and the
  // shared libraries must stay loaded until the count reaches 0.
  delete first;
  EXPECT_EQ(DEUniverse::TheUniverse(), second);
  EXPECT_NE(DEUniverse::msLibraries, nullptr);
  DEUniverse::SetParallelComputeActorsEnabled(true);
  EXPECT_EQ(gDravoPrefs.parallelComputeActors, 1);
  delete second;
  EXPECT_EQ(DEUniverse::TheUniverse(), nullptr);
  EXPECT_EQ(DEUniverse::msLibraries, nullptr);
  EXPECT_EQ(DEUniverse::msNumUniverse, 0);
  // Without an engine the setter changes nothing, so the preference keeps the 1 written while the
  // second engine lived.
  DEUniverse::SetParallelComputeActorsEnabled(false);
  EXPECT_EQ(gDravoPrefs.parallelComputeActors, 1);
  // The preferences are global and outlast the fixture, so the value is put back by hand for the
  // tests that follow.
  gDravoPrefs.parallelComputeActors = 0;
  EXPECT_FALSE(DEUniverse::ParallelComputeActorsEnabled());
}

TEST_F(UniverseTest, LastFolderPerFileType) {
  const std::string appFull = BDravoPath().GetFullPath();
  // The list was emptied by Reset, so a type with no entry falls back to the application folder.
  EXPECT_EQ(DEUniverse::FileTypeLastPath(3).GetFullPath(), appFull);
  BPath chosen((folder.Path() + "/chosen").c_str(), BPath::kPosixPath);
  DEUniverse::SetFileTypeLastPath(3, chosen, false);
  EXPECT_STREQ(DEUniverse::FileTypeLastPath(3).GetFullPath(), chosen.GetFullPath());
  // Setting type 3 in an empty list leaves types 0 to 2 without a choice of their own; they must
  // still answer with the application folder.
  for (int type : {0, 1, 2}) EXPECT_EQ(DEUniverse::FileTypeLastPath(type).GetFullPath(), appFull) << type;
  // Type 9 is not accepted: the call is ignored and reading it back gives the fallback, as does
  // the negative type below.
  DEUniverse::SetFileTypeLastPath(9, chosen, false);
  EXPECT_EQ(DEUniverse::FileTypeLastPath(9).GetFullPath(), appFull);
  EXPECT_EQ(DEUniverse::FileTypeLastPath(-1).GetFullPath(), appFull);
}

TEST_F(UniverseTest, TemporaryFolderIsPrivateAndCustomOnlyWhenSet) {
  EXPECT_FALSE(DEUniverse::DravoTempPathIsCustom());
  DEUniverse::InitDravoTempPath();
  EXPECT_FALSE(DEUniverse::DravoTempPathIsCustom());
  const std::string temp = DEUniverse::DravoTempPath().GetFullPath();
  EXPECT_NE(temp.find("K3T8WQ1ZP5.dravo/Dravo/8.0"), std::string::npos) << temp;
  EXPECT_EQ(Mode(temp), 0700);
  BPath other((folder.Path() + "/other").c_str(), BPath::kPosixPath);
  DEUniverse::SetDravoTempPath(other);
  EXPECT_TRUE(DEUniverse::DravoTempPathIsCustom());
  // A path of this form, where macOS keeps per-user temporary folders, does not count as custom
  // even when it is set explicitly.
  DEUniverse::SetDravoTempPath(BPath("/private/var/folders/xy/T/TemporaryItems/x", BPath::kPosixPath));
  EXPECT_FALSE(DEUniverse::DravoTempPathIsCustom());
}

TEST_F(UniverseTest, UserPreferencesFoldersArePrivate) {
  const std::string prefs = DravoUserPrefsPath(true).GetFullPath();
  EXPECT_NE(prefs.find("/Dravo Test/8.0"), std::string::npos) << prefs;
  EXPECT_EQ(Mode(prefs), 0700);
  // Cutting at the last slash removes "8.0" and leaves the "Dravo Test" folder, so both levels are
  // checked, not just the innermost.
  EXPECT_EQ(Mode(prefs.substr(0, prefs.rfind('/'))), 0700);
  EXPECT_STREQ(DravoTempAndUserFolderName().c_str(), "Dravo Test");
  EXPECT_STREQ(DravoVersionFolderName().c_str(), "8.0");
}

TEST_F(UniverseTest, LocalisedXmlPathsFallBackInOrder) {
  const std::string altUI = app + "/Runtime/ui/altUI";
  // Only the last part of a name with folders counts.
  EXPECT_STREQ(DEUniverse::FlavorAndLangSpecificXmlPath("a/b\\c.xml", nullptr, false).c_str(), "");
  // With true as the last argument the plain ui path comes back although no such file exists yet;
  // with false the same lookup gave an empty string.
  EXPECT_EQ(std::string(DEUniverse::FlavorAndLangSpecificXmlPath("a/b\\c.xml", nullptr, true).c_str()),
            app + "/Runtime/ui/c.xml");
  // From here files are added from the lowest precedence to the highest and earlier ones are left
  // in place, so each new result shows that its folder is tried before those already filled.
  std::filesystem::create_directories(altUI + "/Dravo Test");
  testsupport::Touch(altUI + "/Dravo Test/c.xml");
  EXPECT_EQ(std::string(DEUniverse::FlavorAndLangSpecificXmlPath("c.xml", nullptr, false).c_str()),
            altUI + "/Dravo Test/c.xml");
  std::filesystem::create_directories(altUI + "/English");
  testsupport::Touch(altUI + "/English/c.xml");
  EXPECT_EQ(std::string(DEUniverse::FlavorAndLangSpecificXmlPath("c.xml", nullptr, false).c_str()),
            altUI + "/English/c.xml");
  // A name passed as the second argument puts its own English folder ahead of the general one,
  // which still holds a c.xml.
  std::filesystem::create_directories(altUI + "/Other/English");
  testsupport::Touch(altUI + "/Other/English/c.xml");
  EXPECT_EQ(std::string(DEUniverse::FlavorAndLangSpecificXmlPath("c.xml", "Other", false).c_str()),
            altUI + "/Other/English/c.xml");
}

TEST_F(UniverseTest, LogWritesOneLinePerMessage) {
  DEUniverse universe(BPath(app.c_str(), BPath::kPosixPath), 21, nullptr);
  // The test does not create this folder. Logging has to make it, which is why its mode is checked
  // at the end.
  DEUniverse::SetDravoTempPath(BPath((folder.Path() + "/logs").c_str(), BPath::kPosixPath));
  DravoLogMessage("Info", "first");
  DravoLogDebugMessage("second");
  const std::string log = folder.Path() + "/logs/Dravo.log";
  // The engine is still alive here, so the messages must already be in the file and not wait for
  // its destructor.
  const std::string text = testsupport::ReadBytes(log);
  EXPECT_TRUE(std::regex_match(text, std::regex("\\d\\d:\\d\\d:\\d\\d - Info: first\n"
                                                "\\d\\d:\\d\\d:\\d\\d - Debug: second\n")))
      << text;
  EXPECT_EQ(Mode(log), 0600);
  EXPECT_EQ(Mode(folder.Path() + "/logs"), 0700);
}

// Each of the system's categories is written under its own name; a warning
// to the user is one of them, not a line without a category.
TEST_F(UniverseTest, EachCategoryIsNamedInTheLog) {
  DEUniverse universe(BPath(app.c_str(), BPath::kPosixPath), 21, nullptr);
  DEUniverse::SetDravoTempPath(BPath((folder.Path() + "/logs").c_str(), BPath::kPosixPath));
  DravoWarnUser("texture one.png is missing");
  DravoLogMessage("Info", "two lights");
  // The second warning follows an Info line, so a category carried over from the previous message
  // would show up as a wrong name.
  DravoWarnUser("texture two.png is missing");
  const std::string text = testsupport::ReadBytes(folder.Path() + "/logs/Dravo.log");
  EXPECT_TRUE(std::regex_match(text, std::regex("\\d\\d:\\d\\d:\\d\\d - Warnings: texture one\\.png is missing\n"
                                                "\\d\\d:\\d\\d:\\d\\d - Info: two lights\n"
                                                "\\d\\d:\\d\\d:\\d\\d - Warnings: texture two\\.png is missing\n")))
      << text;
}

// When the user's folders cannot be had (the variables name a file, a
// folder too long to make, or one below a file), the engine has no user
// preferences folder: it makes none in the folder it runs in.
TEST_F(UniverseTest, WithoutTheUsersFolderNoPreferencesFolderIsMadeWhereTheProgramRuns) {
  const std::string file = folder.Path() + "/a file";
  ASSERT_TRUE(testsupport::WriteBytes(file, "x"));
  // 5,001 characters, beyond the 4,096 that Linux allows for a path.
  const std::string tooLong = "/" + std::string(5000, 'x');
  struct Case {
    const char* what;
    std::string data, config;
  } cases[] = {
      {"variables naming a file", file, file},
      {"variables past the longest path", tooLong, tooLong},
      {"odd folder names below a file", file + "/%s%n", file + "/\n:*?"},
  };
  // The fixture does not save HOME, so this test does. The text is copied because setenv may
  // invalidate the pointer, which afterwards serves just to tell unset from set.
  const char* savedHome = getenv("HOME");
  const std::string home = savedHome ? savedHome : "";
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so anything found in it belongs to that case.
    const std::string runs = folder.Path() + "/runs here " + std::to_string(n++);
    mkdir(runs.c_str(), 0700);
    // A folder made from an empty or relative path would land here, where the scan below finds it.
    ASSERT_EQ(chdir(runs.c_str()), 0);
    // HOME names a file too, so falling back to the home folder cannot succeed either.
    setenv("HOME", file.c_str(), 1);
    setenv("XDG_DATA_HOME", c.data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", c.config.c_str(), 1);
    {
      // The inner scope ends the engine before the folder is scanned, so whatever its destructor
      // might write is caught as well.
      DEUniverse universe(BPath(app.c_str(), BPath::kPosixPath), 21, nullptr);
      EXPECT_STREQ(DravoUserPrefsPath(false).GetFullPath(), "");
      EXPECT_STREQ(DravoUserPrefsPath(true).GetFullPath(), "");
      EXPECT_STREQ(universe.DravoUserPrefsPath(false).GetFullPath(), "");
    }
    for (const auto& item : std::filesystem::recursive_directory_iterator(runs)) ADD_FAILURE() << item.path();
    ASSERT_EQ(chdir(cwd), 0);
  }
  if (savedHome)
    setenv("HOME", home.c_str(), 1);
  else
    unsetenv("HOME");
}

// The log is written from the main thread only: a worker logging at the same
// time loses its messages (no lock guards the file), and every line of the
// main thread arrives whole, in order.
TEST_F(UniverseTest, OnlyTheMainThreadsMessagesReachTheLog) {
  DEUniverse universe(BPath(app.c_str(), BPath::kPosixPath), 21, nullptr);
  DEUniverse::SetDravoTempPath(BPath((folder.Path() + "/logs").c_str(), BPath::kPosixPath));
  // Long lines make a torn or interleaved write likely to break the pattern.
  const std::string longText(3000, 'm');
  std::thread worker([] {
    for (int i = 0; i < 200; ++i) DravoLogMessage("Info", "from the worker");
  });
  for (int i = 0; i < 200; ++i) DravoLogMessage("Debug", (std::to_string(i) + " " + longText).c_str());
  // The worker is joined before the file is read, so all its attempts are over when the text is
  // searched for them.
  worker.join();
  const std::string text = testsupport::ReadBytes(folder.Path() + "/logs/Dravo.log");
  std::istringstream lines(text);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    // The number in each line must equal the count of lines read so far, so a lost, repeated or
    // reordered message fails here.
    EXPECT_TRUE(std::regex_match(line, std::regex("\\d\\d:\\d\\d:\\d\\d - Debug: " + std::to_string(n) + " m{3000}")))
        << line.substr(0, 80);
    ++n;
  }
  EXPECT_EQ(n, 200);
  EXPECT_EQ(text.find("worker"), std::string::npos);
}

TEST_F(UniverseTest, TheLogDoesNotFollowALink) {
  const std::string target = folder.Path() + "/target.txt";
  ASSERT_TRUE(testsupport::WriteBytes(target, "keep"));
  mkdir((folder.Path() + "/logs").c_str(), 0700);
  ASSERT_EQ(symlink(target.c_str(), (folder.Path() + "/logs/Dravo.log").c_str()), 0);
  // The filter is used directly, without an engine, so its return value can be checked: a link at
  // the log's path makes it refuse the message.
  DELogFilter filter(BPath((folder.Path() + "/logs/Dravo.log").c_str(), BPath::kPosixPath));
  EXPECT_FALSE(filter.LogMessage("Info", "hello"));
  EXPECT_EQ(testsupport::ReadBytes(target), "keep");
}

TEST_F(UniverseTest, ContentFolders) {
  snprintf(gDravoPrefs.contentRootPath, sizeof gDravoPrefs.contentRootPath, "%s/content", folder.Path().c_str());
  // An empty purchases path makes the lookup derive one from the content folder, giving
  // "/content/Purchases" below the scratch folder.
  gDravoPrefs.purchasesRuntimePath[0] = '\0';
  EXPECT_EQ(std::string(DravoContentRootPath()), folder.Path() + "/content");
  EXPECT_EQ(std::string(DravoPurchasesRuntimePath().GetFullPath()), folder.Path() + "/content/Purchases");
  EXPECT_EQ(std::string(DravoContentCurrentPath().c_str()), folder.Path() + "/content");
  EXPECT_STREQ(DravoDefaultFigurePath(3).GetFullPath(), "");
  gDravoPrefs.contentRootPath[0] = '\0';
  gDravoPrefs.purchasesRuntimePath[0] = '\0';
}

// A content folder that just fits its 1,023 characters: its purchases folder
// is named whole, not by its first 1,023 characters (another folder).
TEST_F(UniverseTest, ThePurchasesFolderOfALongContentFolderIsNamedWhole) {
  std::string root = folder.Path();
  while (root.size() < 1000) root += "/" + std::string(150, 'c');
  // Cuts the root to at most 1,018 characters. At that length it fits the preference, but
  // "/Purchases" adds 10 and makes 1,028, more than the 1,023 a field of that size holds.
  root = root.substr(0, 1018);
  ASSERT_LT(root.size(), sizeof gDravoPrefs.contentRootPath);
  snprintf(gDravoPrefs.contentRootPath, sizeof gDravoPrefs.contentRootPath, "%s", root.c_str());
  gDravoPrefs.purchasesRuntimePath[0] = '\0';
  EXPECT_EQ(std::string(DravoPurchasesRuntimePath().GetFullPath()), root + "/Purchases");
  // Asked twice, because whatever the first call leaves in the preferences must not shorten the
  // second answer.
  EXPECT_EQ(std::string(DravoPurchasesRuntimePath().GetFullPath()), root + "/Purchases");
  gDravoPrefs.contentRootPath[0] = '\0';
  gDravoPrefs.purchasesRuntimePath[0] = '\0';
}

}  // namespace
