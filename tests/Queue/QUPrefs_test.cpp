// The program's preferences file: defaults, reading with its clamps, the
// language taken from the system, and writing.

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <iterator>

#include "LeakCheckOff.h"
#include "QUAppSupport.h"
#include "QUOwnNodes.h"
#include "QUServer.h"
#include "QueueTestSupport.h"

namespace {

::testing::Environment* const kWx = ::testing::AddGlobalTestEnvironment(new qutest::WxEnvironment);

// The system language comes from the locale variables; each test sets its
// own and puts the old ones back.
class PrefsTest : public qutest::QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LOCPATH"}) {
      const char* v = getenv(name);
      fSaved.push_back({name, v != nullptr ? std::string(v) : std::string(), v != nullptr});
    }
    SystemLanguage("en_US.UTF-8");
  }
  void TearDown() override {
    for (const Saved& s : fSaved) {
      if (s.set)
        setenv(s.name, s.value.c_str(), 1);
      else
        unsetenv(s.name);
    }
    // Finding the system language may switch the process's locale.
    setlocale(LC_ALL, "C");
    QueueTest::TearDown();
  }
  static void SystemLanguage(const char* locale) {
    setenv("LC_ALL", locale, 1);
    setenv("LC_MESSAGES", locale, 1);
    setenv("LANG", locale, 1);
  }
  std::string PrefsFile() const { return fHome.File("data/Quorvel/11/QueuePrefs.xml"); }
  void WritePrefs(const std::string& attributes) {
    mkdir(fHome.File("data/Quorvel").c_str(), 0700);
    mkdir(fHome.File("data/Quorvel/11").c_str(), 0700);
    std::ofstream(PrefsFile()) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<QuorvelPrefs " << attributes
                               << "/>\n";
  }
  std::string ReadPrefsFile() const {
    std::ifstream in(PrefsFile());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<Saved> fSaved;
};

TEST_F(PrefsTest, DefaultsWithoutAFile) {
  MyQUServer server;
  server.InitPrefs();
  EXPECT_EQ(server.ReadPrefs(), 0);
  const QUServerFramePrefs& p = server.Prefs();
  EXPECT_EQ(p.mFrameWidth, 800u);
  EXPECT_EQ(p.mFrameHeight, 600u);
  EXPECT_EQ(p.mFramePosX, 100u);
  EXPECT_EQ(p.mFramePosY, 100u);
  EXPECT_TRUE(p.mShowLog);
  EXPECT_FALSE(p.mTimeStampLog);
  EXPECT_STREQ(p.mLanguage.c_str(), "English");
  EXPECT_TRUE(server.LocalLaunching());
  EXPECT_TRUE(server.RemoteLaunching());
  EXPECT_TRUE(server.AcceptRemote());
  EXPECT_GE(server.NumRenderThreads(), 1u);
  EXPECT_LE(server.NumRenderThreads(), 32u);
}

TEST_F(PrefsTest, RenderThreadsAreClampedWhenRead) {
  const struct {
    const char* value;
    unsigned expected;
  } cases[] = {{"0", 1}, {"64", 32}, {"32", 32}, {"7", 7}, {"-3", 1}};
  for (const auto& c : cases) {
    WritePrefs(std::string("RenderThreads=\"") + c.value + "\" Language=\"English\"");
    MyQUServer server;
    server.InitPrefs();
    EXPECT_EQ(server.ReadPrefs(), 0);
    EXPECT_EQ(server.NumRenderThreads(), c.expected) << c.value;
  }
}

TEST_F(PrefsTest, LanguageFromTheSystemWhenTheFileHasNone) {
  // The build tree holds a compiled German locale, so the system can
  // report German without any locale installed on the machine.
  setenv("LOCPATH", DRAVO_TEST_LOCALE_DIR, 1);
  SystemLanguage("de_DE.UTF-8");
  WritePrefs("FrameWidth=\"640\"");
  MyQUServer server;
  {
    testsupport::LeakCheckOff quiet;
    server.InitPrefs();
    EXPECT_EQ(server.ReadPrefs(), 0);
    setlocale(LC_ALL, "C");
  }
  EXPECT_STREQ(server.Prefs().mLanguage.c_str(), "German");
  EXPECT_EQ(server.Prefs().mFrameWidth, 640u);
}

TEST_F(PrefsTest, SystemLanguageNames) {
  const struct {
    const char* canonical;
    const char* language;
  } cases[] = {{"de_DE", "German"}, {"de_AT", "German"}, {"fr_CA", "French"}, {"fr", "French"},
               {"ja_JP", "Japanese"}, {"en_GB", "English"}, {"es_ES", "English"}, {"", "English"}, {nullptr, "English"}};
  for (const auto& c : cases)
    EXPECT_STREQ(MyQUServer::LanguageForCanonicalName(c.canonical), c.language) << (c.canonical ? c.canonical : "null");
}

TEST_F(PrefsTest, ReadValuesAndWriteThemBackInOrder) {
  WritePrefs(
      "Version=\"1.0\" FrameWidth=\"1024\" FrameHeight=\"700\" FramePosX=\"5\" FramePosY=\"6\" Local=\"0\" "
      "Remote=\"2\" RenderThreads=\"4\" AcceptRemote=\"0\" ShowLog=\"5\" TimeStampLog=\"1\" Language=\"Klingon\"");
  MyQUServer server;
  server.InitPrefs();
  ASSERT_EQ(server.ReadPrefs(), 0);
  const QUServerFramePrefs& p = server.Prefs();
  EXPECT_EQ(p.mFrameWidth, 1024u);
  EXPECT_EQ(p.mFrameHeight, 700u);
  EXPECT_EQ(p.mFramePosX, 5u);
  EXPECT_EQ(p.mFramePosY, 6u);
  EXPECT_FALSE(server.LocalLaunching());
  EXPECT_TRUE(server.RemoteLaunching());
  EXPECT_FALSE(server.AcceptRemote());
  EXPECT_EQ(server.NumRenderThreads(), 4u);
  EXPECT_TRUE(p.mShowLog);
  EXPECT_TRUE(p.mTimeStampLog);
  // An unknown language keeps its name until the next save.
  EXPECT_STREQ(p.mLanguage.c_str(), "Klingon");

  ASSERT_GE(server.SavePrefs(), 0);
  const std::string text = ReadPrefsFile();
  const char* keys[] = {"Version=", "FrameWidth=\"1024\"", "FrameHeight=\"700\"", "FramePosX=\"5\"",
                        "FramePosY=\"6\"", "Local=\"0\"", "Remote=\"1\"", "RenderThreads=\"4\"",
                        "AcceptRemote=\"0\"", "ShowLog=\"1\"", "TimeStampLog=\"1\"", "Language=\"Klingon\""};
  size_t at = 0;
  for (const char* key : keys) {
    const size_t found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in order in " << text;
    at = found;
  }
}

TEST_F(PrefsTest, BrokenFileKeepsTheDefaults) {
  mkdir(fHome.File("data/Quorvel").c_str(), 0700);
  mkdir(fHome.File("data/Quorvel/11").c_str(), 0700);
  for (const char* content : {"", "<QuorvelPrefs FrameWidth=\"5\""}) {
    std::ofstream(PrefsFile()) << content;
    MyQUServer server;
    server.InitPrefs();
    EXPECT_EQ(server.ReadPrefs(), -1) << content;
    EXPECT_EQ(server.Prefs().mFrameWidth, 800u);
    EXPECT_STREQ(server.Prefs().mLanguage.c_str(), "English");
  }
  // Each broken file was kept aside under a name of its own.
  std::ifstream first(fHome.File("data/Quorvel/11/QueuePrefs-damaged.xml"));
  std::ifstream second(fHome.File("data/Quorvel/11/QueuePrefs-damaged-2.xml"));
  EXPECT_TRUE(first.good());
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(second)), {}), "<QuorvelPrefs FrameWidth=\"5\"");
}

// Messages of a server without a window (the preferences are read before the
// window is made) reach the first window it gets, in order.
TEST_F(PrefsTest, MessagesBeforeTheWindowReachItLater) {
  MyQUServer server;
  server.DoServerMsg("first\n");
  server.DoServerMsg("second\n");
  std::vector<std::string> seen;
  wxEvtHandler window;
  window.Bind(wxEVT_QU_LOG_EVENT, [&](wxThreadEvent& e) { seen.push_back(e.GetString().utf8_string()); });
  server.SetMainWindow(&window);
  server.DoServerMsg("third\n");
  // The application delivers the window's events. A handler asked again
  // once its queue is empty fails a check that returns with its queue's
  // lock still held.
  qutest::Drain();
  EXPECT_EQ((std::vector<std::string>{"first\n", "second\n", "third\n"}), seen);
  server.SetMainWindow(nullptr);
}

TEST_F(PrefsTest, UpdateTakesTheWindowGeometryOrTheDefaults) {
  MyQUServer server;
  server.InitPrefs();
  server.Prefs().mFrameWidth = 1;
  server.UpdatePrefs();
  EXPECT_EQ(server.Prefs().mFrameWidth, 800u);
  EXPECT_EQ(server.Prefs().mFramePosY, 100u);
  server.SetGeometrySource(
      [](void*, QUWindowGeometry* g) {
        *g = {10, 20, 300, 400};
        return true;
      },
      nullptr);
  server.UpdatePrefs();
  EXPECT_EQ(server.Prefs().mFramePosX, 10u);
  EXPECT_EQ(server.Prefs().mFramePosY, 20u);
  EXPECT_EQ(server.Prefs().mFrameWidth, 300u);
  EXPECT_EQ(server.Prefs().mFrameHeight, 400u);
}

// A data folder that cannot be made (its name taken by a file, or below
// one) leaves the queue without a state folder: nothing of its state is
// read from or written to the folder it runs in, which the program leaves
// for its resources folder at start-up, so that every start kept its
// preferences, state and one-copy lock somewhere else.
TEST_F(PrefsTest, WithoutADataFolderNothingIsKeptInTheWorkingFolder) {
  fHome.WriteFile("taken", "a file\n");
  const std::string work = fHome.File("work");
  ASSERT_EQ(0, mkdir(work.c_str(), 0700));
  char was[PATH_MAX];
  ASSERT_NE(getcwd(was, sizeof was), nullptr);
  ASSERT_EQ(0, chdir(work.c_str()));
  for (const std::string& data : {fHome.File("taken"), fHome.File("taken/data")}) {
    SCOPED_TRACE(data);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    const struct tm now = qutest::LocalMoment(2011, 5, 3, 14, 7, 9);
    for (const BPath& path : {QueueStateAndPrefsBasePath(), QueueStatePath(), QueuePrefsPath(),
                              QueueStateFilePath("SeenFarmKeyTags"), QULogFilePath(false, now),
                              QULogFilePath(true, now), QUSingleInstanceFolder()})
      EXPECT_STREQ(path.GetFullPath(), "");
    MyQUServer server;
    server.InitPrefs();
    EXPECT_EQ(server.ReadPrefs(), 0);
    EXPECT_EQ(server.SavePrefs(), -1);
    EXPECT_FALSE(QUAppendLogFile(QULogFilePath(false, now), BString("12:00:00"), BString("a line\n")));
    QUNoteOwnNode(QUNodeKind::kRender, 4242);
    EXPECT_TRUE(QUHoldInstanceFolderLock());
  }
  std::vector<std::string> left;
  if (DIR* dir = opendir(work.c_str())) {
    while (dirent* e = readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") left.push_back(e->d_name);
    closedir(dir);
  }
  EXPECT_TRUE(left.empty()) << "made in the working folder: " << left[0];
  ASSERT_EQ(0, chdir(was));
}

}  // namespace

namespace {

// The farm key: made on the first run and kept, an empty one is no key, a
// damaged one is replaced.
TEST_F(PrefsTest, TheFarmKeyIsMadeOnceAndKept) {
  MyQUServer first;
  first.InitPrefs();
  ASSERT_EQ(0, first.ReadPrefs());
  const std::string made = first.Prefs().mFarmKey.c_str();
  EXPECT_EQ(64u, made.size());
  EXPECT_EQ(32u, first.FarmKeyBytes().size());
  first.SavePrefs();
  EXPECT_NE(std::string::npos, ReadPrefsFile().find("FarmKey=\"" + made + "\""));

  MyQUServer second;
  second.InitPrefs();
  ASSERT_EQ(0, second.ReadPrefs());
  EXPECT_EQ(made, second.Prefs().mFarmKey.c_str());
  EXPECT_EQ(first.FarmKeyBytes(), second.FarmKeyBytes());

  struct {
    const char* attribute;
    bool keyed;
  } cases[] = {{"FarmKey=\"\"", false}, {"FarmKey=\"xyz\"", true}, {"Local=\"1\"", true}};
  for (const auto& c : cases) {
    WritePrefs(c.attribute);
    MyQUServer s;
    s.InitPrefs();
    ASSERT_EQ(0, s.ReadPrefs());
    EXPECT_EQ(c.keyed ? 32u : 0u, s.FarmKeyBytes().size()) << c.attribute;
  }

  EXPECT_FALSE(second.SetFarmKeyText(BString("not a key")));
  EXPECT_EQ(first.FarmKeyBytes(), second.FarmKeyBytes());
  EXPECT_TRUE(second.SetFarmKeyText(BString("")));
  EXPECT_TRUE(second.FarmKeyBytes().empty());
}

}  // namespace
