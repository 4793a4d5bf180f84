// What the queue program needs beside the queue: its texts, the log file,
// the per-user lock and the version text.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <wx/defs.h>
#include <wx/snglinst.h>
#include <wx/string.h>

#include "FullFolder.h"
#include "QUAppSupport.h"
#include "QULocStr.h"
#include "QueueTestSupport.h"
#include "XMLStringRes.h"

namespace {

::testing::Environment* const kWx = ::testing::AddGlobalTestEnvironment(new qutest::WxEnvironment);

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kShippedTable = std::string(DRAVO_TEST_DATA_DIR) + "/../../resources/Runtime/ui/queue_languages.xml";

// Each test leaves the process without a string table, as it found it.
class QueueTextsTest : public qutest::QueueTest {
 protected:
  void TearDown() override {
    delete gXMLStringRes;
    gXMLStringRes = nullptr;
    QueueTest::TearDown();
  }
};

TEST_F(QueueTextsTest, ShippedTableHoldsTheWindowTexts) {
  ASSERT_TRUE(QUInstallStringTable(BPath(kShippedTable.c_str(), BPath::kPosixPath), "English"));
  const struct {
    int group;
    int id;
    const char* text;
  } cases[] = {{1, 26, "Welcome to %s %s\n"}, {1, 15, "Close\tCtrl-W"},     {1, 45, "<< Lower"},
               {1, 58, "Cancel and delete selected entry?"}, {1, 171, "Suspended*"}, {1, 169, "Done"},
               {1, 179, "Failed"},
               {2, 8, "You must restart Quorvel for this change to take effect"},      {1, 13, "Show Lo&g panel"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(QUGetLocStrBStr(c.group, c.id, "missing").c_str(), c.text) << c.group << "," << c.id;
    EXPECT_EQ(QUGetLocStr(c.group, c.id, "missing"), wxString::FromUTF8(c.text)) << c.group << "," << c.id;
  }
  // A text the table lacks falls back to the built-in one.
  EXPECT_STREQ(QUGetLocStrBStr(1, 9999, "built in").c_str(), "built in");
}

TEST_F(QueueTextsTest, UnknownLanguageSelectsEnglishTexts) {
  fHome.WriteFile("texts.xml",
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?><strings><row><major>1</major><minor>48</minor>"
                  "<item><language>English</language><content>Cancel</content></item>"
                  "<item><language>German</language><content>Abbrechen \xC3\xBC</content></item></row></strings>");
  const BPath file(fHome.File("texts.xml").c_str(), BPath::kPosixPath);
  ASSERT_TRUE(QUInstallStringTable(file, "Klingon"));
  EXPECT_EQ(gXMLStringRes->getLang(), XMLStringRes::kLangEnglish);
  EXPECT_STREQ(QUGetLocStrBStr(1, 48, "x").c_str(), "Cancel");
  ASSERT_TRUE(QUInstallStringTable(file, "German"));
  // Texts cross to the toolkit as UTF-8, whatever the locale.
  EXPECT_EQ(QUGetLocStr(1, 48, "x"), wxString::FromUTF8("Abbrechen \xC3\xBC"));
  EXPECT_EQ(QUGetLocStr(1, 48, "x").length(), 11u);
  // A file that cannot be read installs nothing.
  EXPECT_FALSE(QUInstallStringTable(BPath(fHome.File("none.xml").c_str(), BPath::kPosixPath), "English"));
}

TEST(QueueLanguageNumber, Names) {
  EXPECT_EQ(QULanguageNumber("English"), 0);
  EXPECT_EQ(QULanguageNumber("Japanese"), 1);
  EXPECT_EQ(QULanguageNumber("German"), 2);
  EXPECT_EQ(QULanguageNumber("French"), 3);
  EXPECT_EQ(QULanguageNumber("german"), 0);
  EXPECT_EQ(QULanguageNumber(nullptr), 0);
}

// The About box shows the version as three numbers joined by dots
// (major, minor, build).
// Texts for the window: valid UTF-8 as it is; every byte outside a valid
// sequence (a lone byte of another encoding, a cut-off sequence, an overlong
// form, a surrogate, a value above U+10FFFF) one replacement character, the
// rest of the text kept.
TEST(QueueWindowText, InvalidBytesBecomeReplacementCharacters) {
  const std::string r = "\xef\xbf\xbd";
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"empty", "", ""},
      {"plain", "100% done %s\n", "100% done %s\n"},
      {"two, three and four bytes", "caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x99\x82"},
      {"a latin-1 name", "sc\xe8ne.dsc", "sc" + r + "ne.dsc"},
      {"a valid name beside", "\xff caf\xc3\xa9", r + " caf\xc3\xa9"},
      {"cut off at the end", "a\xe2\x80", "a" + r + r},
      {"overlong", "\xc0\xaf.", r + r + "."},
      {"surrogate", "\xed\xa0\x80x", r + r + r + "x"},
      {"above the last code point", "\xf4\x90\x80\x80", r + r + r + r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.out, QUWindowText(c.in.c_str()).utf8_string());
    EXPECT_EQ(c.in == c.out, QUIsUtf8(c.in.c_str()));
  }
  EXPECT_TRUE(QUWindowText(nullptr).empty());
}

TEST(QueueVersion, Text) {
  const std::string version = QUVersionString().c_str();
  int major = -1, minor = -1, build = -1, end = 0;
  ASSERT_EQ(sscanf(version.c_str(), "%d.%d.%d%n", &major, &minor, &build, &end), 3) << version;
  EXPECT_EQ(static_cast<size_t>(end), version.size()) << version;
  EXPECT_GE(major, 0);
  EXPECT_GE(minor, 0);
  EXPECT_GE(build, 0);
}

class LogFileTest : public qutest::QueueTest {};

TEST_F(LogFileTest, RecordsAreTimeColonAndTheMessageVerbatim) {
  const BPath file(fHome.File("log.txt").c_str(), BPath::kPosixPath);
  EXPECT_TRUE(QUAppendLogFile(file, BString("10:11:12"), BString("Entry 5% done %s %n\n")));
  EXPECT_TRUE(QUAppendLogFile(file, BString("10:11:13"), BString("second\n")));
  EXPECT_EQ(ReadAll(fHome.File("log.txt")), "10:11:12: Entry 5% done %s %n\n10:11:13: second\n");
  // A log file that cannot be opened is skipped.
  fHome.WriteFile("blocker", "x");
  EXPECT_FALSE(QUAppendLogFile(BPath(fHome.File("blocker/log.txt").c_str(), BPath::kPosixPath), BString("t"),
                               BString("m")));
}

// Both kinds of log file live beside the preferences, where neither the
// start nor the quit (which empty the temporary folder) touch them.
TEST_F(LogFileTest, PathIsInTheStateFolderWithOrWithoutTimeStamp) {
  struct tm t = qutest::LocalMoment(2011, 5, 3, 14, 7, 9);
  EXPECT_STREQ(QUTimeStampLogName(t).c_str(), "2011- 5- 3_14h 7m 9s_log.txt");
  EXPECT_EQ(std::string(QULogFilePath(false, t).GetFullPath()), fHome.File("data/Quorvel/11/log.txt"));
  EXPECT_EQ(std::string(QULogFilePath(true, t).GetFullPath()),
            fHome.File("data/Quorvel/11/2011- 5- 3_14h 7m 9s_log.txt"));
  t.tm_sec = 10;
  EXPECT_STRNE(QULogFilePath(true, t).GetFullPath(), fHome.File("data/Quorvel/11/2011- 5- 3_14h 7m 9s_log.txt").c_str());
}

// A log that reaches its size limit becomes the one older copy (replacing
// the earlier older copy) and the next record starts a new file.
TEST_F(LogFileTest, AFullLogBecomesTheOlderCopy) {
  const BPath file(fHome.File("log.txt").c_str(), BPath::kPosixPath);
  EXPECT_EQ(std::string(QUOlderLogFilePath(file).GetFullPath()), fHome.File("log.old.txt"));
  EXPECT_FALSE(QUKeepOlderLogFile(file)) << "no log yet";
  const BString line("01234567890123456789012345\n");  // 30 bytes with "t: "
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(QUAppendLogFile(file, BString("t"), line, 100));
  EXPECT_EQ(90u, ReadAll(fHome.File("log.txt")).size());
  EXPECT_TRUE(QUAppendLogFile(file, BString("t"), BString("fourth\n"), 100));
  EXPECT_FALSE(file.FileExists());
  EXPECT_NE(std::string::npos, ReadAll(fHome.File("log.old.txt")).find("fourth"));
  EXPECT_TRUE(QUAppendLogFile(file, BString("t"), BString("fifth\n"), 100));
  EXPECT_EQ("t: fifth\n", ReadAll(fHome.File("log.txt")));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(QUAppendLogFile(file, BString("t"), line, 100));
  EXPECT_EQ(std::string::npos, ReadAll(fHome.File("log.old.txt")).find("fourth")) << "one older copy only";
  EXPECT_NE(std::string::npos, ReadAll(fHome.File("log.old.txt")).find("fifth"));
}

// A disk that fills up in the middle of a record: the record is not left
// cut short for the next one to run on from, and the failure is reported;
// once there is room again the log goes on with whole records.
TEST_F(LogFileTest, ARecordThatDoesNotFitIsLeftOutWhole) {
  const std::string folder = fHome.File("small");
  testsupport::FullFolder disk(folder, "16k", false);
  if (!disk.Ok()) GTEST_SKIP() << "no mount namespace of its own (needs root): " << disk.Why();
  // Half of the disk for the log.
  const std::string filler = folder + "/" + testsupport::FullFolder::kFiller;
  {
    std::ofstream out(filler);
    out << std::string(8192, 'f');
  }
  const BPath file((folder + "/log.txt").c_str(), BPath::kPosixPath);
  const std::string first(2999, 'a'), second(2999, 'b'), third(2999, 'c'), fourth(2999, 'd');
  EXPECT_TRUE(QUAppendLogFile(file, BString("t"), BString((first + "\n").c_str()), 0));
  EXPECT_TRUE(QUAppendLogFile(file, BString("t"), BString((second + "\n").c_str()), 0));
  EXPECT_FALSE(QUAppendLogFile(file, BString("t"), BString((third + "\n").c_str()), 0)) << "the disk is full";
  const std::string whole = "t: " + first + "\nt: " + second + "\n";
  std::string log = ReadAll(folder + "/log.txt");
  EXPECT_TRUE(log == whole) << log.size() << " bytes, not the " << whole.size() << " of the two whole records";
  ASSERT_EQ(0, unlink(filler.c_str()));
  EXPECT_TRUE(QUAppendLogFile(file, BString("t"), BString((fourth + "\n").c_str()), 0));
  log = ReadAll(folder + "/log.txt");
  EXPECT_TRUE(log == whole + "t: " + fourth + "\n") << log.size() << " bytes";
}

class InstanceLockTest : public qutest::QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    const char* old = getenv("XDG_RUNTIME_DIR");
    fHadRuntime = old != nullptr;
    if (old != nullptr) fOldRuntime = old;
    mkdir(fHome.File("run").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", fHome.File("run").c_str(), 1);
  }
  void TearDown() override {
    if (fHadRuntime)
      setenv("XDG_RUNTIME_DIR", fOldRuntime.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    QueueTest::TearDown();
  }
  bool fHadRuntime = false;
  std::string fOldRuntime;
};

// The lock is in the state folder, private to the user, whatever the
// session's runtime folder: copies started from different sessions meet.
TEST_F(InstanceLockTest, LockFolderIsPrivateAndTheSameInEverySession) {
  const std::string expected = fHome.File("data/Quorvel/11/QuorvelSingleInstanceCheck");
  EXPECT_EQ(std::string(QUSingleInstanceFolder().GetFullPath()), expected);
  struct stat st;
  ASSERT_EQ(stat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(std::string(QUSingleInstanceFolder().GetFullPath()), expected);
  mkdir(fHome.File("run2").c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", fHome.File("run2").c_str(), 1);
  EXPECT_EQ(std::string(QUSingleInstanceFolder().GetFullPath()), expected);
}

TEST_F(InstanceLockTest, SecondCopyOfTheSameUserSeesTheFirst) {
  std::unique_ptr<wxSingleInstanceChecker> first(QUCreateInstanceChecker());
  ASSERT_TRUE(first->IsAnotherRunning() == false);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    wxSingleInstanceChecker* second = QUCreateInstanceChecker();
    _exit(second->IsAnotherRunning() ? 7 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  first.reset();
  // The lock is gone with the first copy.
  std::unique_ptr<wxSingleInstanceChecker> again(QUCreateInstanceChecker());
  EXPECT_FALSE(again->IsAnotherRunning());
}

}  // namespace
