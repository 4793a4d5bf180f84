#include "DELogFilter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "DEMemoryLog.h"
#include "FullFolder.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

class LogFilterTest : public ::testing::Test {
 protected:
  testsupport::TempFolder folder;
  std::string LogPath() const { return folder.Path() + "/Dravo.log"; }
  BPath Path() const { return BPath(LogPath().c_str(), BPath::kPosixPath); }
};

TEST_F(LogFilterTest, Categories) {
  DELogFilter filter(Path());
  EXPECT_EQ(filter.FindCategoryIndex("Info"), -1);
  filter.RegisterCategory("Info", "Information", "info");
  filter.RegisterCategory("Warn", "Warning", "warn");
  filter.SetCategoryIsEnabled(0, false);
  filter.RegisterCategory("Info", "Notes", "notes");  // same internal name: one category
  EXPECT_EQ(filter.FindCategoryIndex("Info"), 0);
  EXPECT_EQ(filter.FindCategoryIndex("info"), -1);  // exact names
  EXPECT_STREQ(filter.GetCategoryExternalName(0).c_str(), "Notes");
  EXPECT_STREQ(filter.GetCategoryCssName(0).c_str(), "notes");
  EXPECT_FALSE(filter.GetCategoryIsEnabled(0)) << "re-registering keeps the flag";
  EXPECT_TRUE(filter.GetCategoryIsEnabled(1));
  for (long bad : {-1L, 2L, 100L}) {
    EXPECT_STREQ(filter.GetCategoryInternalName(bad).c_str(), "");
    EXPECT_STREQ(filter.GetCategoryExternalName(bad).c_str(), "");
    EXPECT_STREQ(filter.GetCategoryCssName(bad).c_str(), "");
    EXPECT_FALSE(filter.GetCategoryIsEnabled(bad));
    filter.SetCategoryIsEnabled(bad, true);  // nothing happens
  }
}

TEST_F(LogFilterTest, PlainLinesAndHtmlFragments) {
  const std::string ts = "\\d\\d:\\d\\d:\\d\\d - ";
  struct Case {
    bool time, name;
    bool registered, enabled;
    std::string plain, html;
  };
  const Case cases[] = {
      {true, true, false, true, ts + ": hello\n",
       "<div style=\"display:none;\" class=\"\"><span class=\"ts\">" + ts +
           "</span><span class=\"cn\">: </span>hello</div>"},
      {true, true, true, true, ts + "Warning: hello\n",
       "<div class=\"warn\"><span class=\"ts\">" + ts + "</span><span class=\"cn\">Warning: </span>hello</div>"},
      {false, false, true, true, "hello\n",
       "<div class=\"warn\"><span style=\"display:none;\" class=\"ts\">" + ts +
           "</span><span style=\"display:none;\" class=\"cn\">Warning: </span>hello</div>"},
      {false, true, true, false, "Warning: hello\n",
       "<div style=\"display:none;\" class=\"warn\"><span style=\"display:none;\" class=\"ts\">" + ts +
           "</span><span class=\"cn\">Warning: </span>hello</div>"},
  };
  for (const Case& c : cases) {
    DELogFilter filter(Path());
    filter.SetShowTimeStamp(c.time);
    filter.SetShowCategoryName(c.name);
    if (c.registered) filter.RegisterCategory("Warn", "Warning", "warn");
    filter.SetCategoryIsEnabled(0, c.enabled);
    const long index = filter.FindCategoryIndex("Warn");
    const std::string plain = filter.BuildFormattedLogMessage(index, "hello").c_str();
    const std::string html = filter.BuildHtmlMessage(index, "hello").c_str();
    EXPECT_TRUE(std::regex_match(plain, std::regex(c.plain))) << plain;
    EXPECT_TRUE(std::regex_match(html, std::regex(c.html))) << html;
    // A disabled category still reaches the file.
    EXPECT_TRUE(filter.LogMessage("Warn", "hello"));
    const std::string file = testsupport::ReadBytes(LogPath());
    EXPECT_TRUE(std::regex_match(file, std::regex(c.plain))) << file;
  }
}

TEST_F(LogFilterTest, TheFileStartsEmptyAndAFailedOpenIsRetried) {
  ASSERT_TRUE(testsupport::WriteBytes(LogPath(), "old run\n"));
  {
    DELogFilter filter(Path());
    filter.SetShowTimeStamp(false);
    filter.SetShowCategoryName(false);
    EXPECT_TRUE(filter.LogMessage("Info", "one"));
    EXPECT_TRUE(filter.LogMessage("Info", "two"));
  }
  EXPECT_EQ(testsupport::ReadBytes(LogPath()), "one\ntwo\n");

  // The folder is missing: the message is lost; once it exists, the next one
  // is written.
  const std::string later = folder.Path() + "/later";
  DELogFilter filter(BPath((later + "/Dravo.log").c_str(), BPath::kPosixPath));
  filter.SetShowTimeStamp(false);
  filter.SetShowCategoryName(false);
  EXPECT_FALSE(filter.LogMessage("Info", "lost"));
  ASSERT_EQ(mkdir(later.c_str(), 0700), 0);
  EXPECT_TRUE(filter.LogMessage("Info", "kept"));
  EXPECT_EQ(testsupport::ReadBytes(later + "/Dravo.log"), "kept\n");
}

// A disk that fills up in the middle of a line: the line is left out whole
// and reported lost, never left cut short for the next line to run on
// from; once there is room again the log goes on with whole lines.
TEST_F(LogFilterTest, ALineThatDoesNotFitIsLeftOutWhole) {
  const std::string small = folder.Path() + "/small";
  testsupport::FullFolder disk(small, "16k", false);
  if (!disk.Ok()) GTEST_SKIP() << "no mount namespace of its own (needs root): " << disk.Why();
  // Half of the disk for the log.
  const std::string filler = small + "/" + testsupport::FullFolder::kFiller;
  ASSERT_TRUE(testsupport::WriteBytes(filler, std::string(8192, 'f')));
  DELogFilter filter(BPath((small + "/Dravo.log").c_str(), BPath::kPosixPath));
  filter.SetShowTimeStamp(false);
  filter.SetShowCategoryName(false);
  const std::string first(2999, 'a'), second(2999, 'b'), third(2999, 'c'), fourth(2999, 'd');
  EXPECT_TRUE(filter.LogMessage("Info", first.c_str()));
  EXPECT_TRUE(filter.LogMessage("Info", second.c_str()));
  EXPECT_FALSE(filter.LogMessage("Info", third.c_str())) << "the disk is full";
  const std::string whole = first + "\n" + second + "\n";
  std::string log = testsupport::ReadBytes(small + "/Dravo.log");
  EXPECT_TRUE(log == whole) << log.size() << " bytes, not the " << whole.size() << " of the two whole lines";
  ASSERT_EQ(0, unlink(filler.c_str()));
  EXPECT_TRUE(filter.LogMessage("Info", fourth.c_str()));
  log = testsupport::ReadBytes(small + "/Dravo.log");
  EXPECT_TRUE(log == whole + fourth + "\n") << log.size() << " bytes";
}

// Messages that look like formats, carry markup or line breaks, or are
// many megabytes long are written as they are, and so are names of
// categories that look like formats.
TEST_F(LogFilterTest, HostileAndHugeMessagesAreWrittenAsTheyAre) {
  const std::string huge(24 << 20, 'h');
  const std::string texts[] = {"%s%s%n%x%p%%", "</div><script>x</script>", "two\nlines\r\n", huge, ""};
  std::string want;
  {
    DELogFilter filter(Path());
    filter.SetShowTimeStamp(false);
    filter.RegisterCategory("Odd", "%s%n", "%d");
    for (const std::string& text : texts) {
      EXPECT_TRUE(filter.LogMessage("Odd", text.c_str()));
      want += "%s%n: " + text + "\n";
      const std::string html = filter.BuildHtmlMessage(filter.FindCategoryIndex("Odd"), text.c_str()).c_str();
      EXPECT_EQ(html.rfind("<div class=\"%d\"><span style=\"display:none;\" class=\"ts\">", 0), 0u);
      EXPECT_EQ(html.size() > text.size() + 6 &&
                    html.compare(html.size() - text.size() - 6, std::string::npos, text + "</div>") == 0,
                true)
          << text.substr(0, 64);
    }
  }
  // (Compared as a whole without printing megabytes on a failure.)
  EXPECT_EQ(testsupport::ReadBytes(LogPath()) == want, true);
}

TEST(MemoryLog, EntriesWithTheFixedFigures) {
  testsupport::TempFolder folder;
  const std::string path = folder.Path() + "/debugMemory.log";
  unsigned long physical = 0;
  EXPECT_EQ(MEM_getAvailableMemory(nullptr), 99999999999UL);
  EXPECT_EQ(MEM_getAvailableMemory(&physical), 99999999999UL);
  EXPECT_EQ(physical, 9999999999UL);

  MEM_SetLogMemoryPath(BPath(path.c_str(), BPath::kPosixPath));
  ASSERT_FALSE(MEM_LoggingMemory());
  MEM_MemoryLogMessage("off", true);
  MEM_OpenLogFile();
  EXPECT_FALSE(testsupport::PathExists(path)) << "nothing is written while the log is off";

  ASSERT_TRUE(testsupport::WriteBytes(path, "earlier run\n"));
  MEM_LogMemory(true);
  EXPECT_TRUE(MEM_LoggingMemory());
  MEM_MemoryLogMessage("loaded", false);
  MEM_MemoryLogMessage(nullptr, false);  // nothing
  MEM_MemoryLogMessage(nullptr, true);
  MEM_LogMemory(false);
  const std::string dashes = "--------------------------------------------\n";
  const std::string memory = "      physical mem avail.....9536.74 meg\n"
                             "      virtual  mem avail.....95367.43 meg\n" + dashes + "\n";
  EXPECT_EQ(testsupport::ReadBytes(path),
            dashes + "On Log Open...\n" + memory + dashes + "loaded\n" + dashes + memory);
}

// Neither log writes through a link placed where its file goes: the file
// the link names keeps its contents.
TEST(LogFiles, ALinkInPlaceOfTheFileIsNotFollowed) {
  struct Case {
    const char* what;
    bool memoryLog;
  };
  for (const Case c : {Case{"log filter", false}, Case{"memory log", true}}) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolder folder;
    const std::string victim = folder.Path() + "/victim.txt";
    const std::string path = folder.Path() + (c.memoryLog ? "/debugMemory.log" : "/Dravo.log");
    ASSERT_TRUE(testsupport::WriteBytes(victim, "keep me\n"));
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    if (c.memoryLog) {
      MEM_SetLogMemoryPath(BPath(path.c_str(), BPath::kPosixPath));
      MEM_LogMemory(true);
      MEM_MemoryLogMessage("written", true);
      MEM_LogMemory(false);
    } else {
      DELogFilter filter(BPath(path.c_str(), BPath::kPosixPath));
      EXPECT_FALSE(filter.LogMessage("Info", "written"));
    }
    EXPECT_EQ(testsupport::ReadBytes(victim), "keep me\n");
  }
}

// A pipe or a device where the log file goes is no log file: the filter
// neither writes into it nor waits for a reader to come (a pipe with no
// reader would hold the program at its first message for good). Here the
// pipe has a reader, so that a write would not wait but show.
TEST_F(LogFilterTest, APipeInPlaceOfTheFileIsNotWrittenTo) {
  ASSERT_EQ(mkfifo(LogPath().c_str(), 0600), 0);
  const int reader = open(LogPath().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  DELogFilter filter(Path());
  EXPECT_FALSE(filter.LogMessage("Info", "into the pipe"));
  EXPECT_FALSE(filter.LogMessage("Info", "and again"));
  char buffer[64];
  EXPECT_LE(read(reader, buffer, sizeof buffer), 0);
  close(reader);
}

}  // namespace
