/*
 * Pins the exact query text, sort order and scope a search builds, how a query ends without an
 * index, what reaches the trace, and the values read from a file's metadata record. The text tests
 * compare whole strings, so a change of spacing or clause order in the builder shows up here. The
 * record tests create an item from a path, wrap it in a result and drop their own reference, which
 * also exercises the reference counting. The time zone is process-wide state, so the date tests
 * change it through a guard that restores it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "BIFSearch.h"
#include "HostFileIndex.h"
#include "HostKnownFolders.h"
#include "TempFolder.h"

namespace {

// Counts the notifications a search sends.
class CountingSearch : public BIFSearch {
 public:
  // The conditional yields one of the two counters itself, so the increment lands on it; a message
  // other than kQueryFinished counts as progress. The counters have no lock and suit notifications
  // sent on the thread that reads them.
  void NotifyQueryProgress(E_ProgressMsg msg) override { ++(msg == kQueryFinished ? finished : progress); }
  int progress = 0;
  int finished = 0;
};

// Reads back what a search writes to its trace.
class Trace {
 public:
  Trace() : f_(tmpfile()) {}
  ~Trace() {
    if (f_) fclose(f_);
  }
  FILE* Stream() const { return f_; }
  // Rewinding also flushes what was written and permits the switch from writing to reading.
  // Reading up to EOF leaves the position at the end, so later log output is appended.
  std::string Text() const {
    std::string s;
    rewind(f_);
    // c is an int so that EOF stays distinct from a byte of value 0xFF.
    for (int c; (c = fgetc(f_)) != EOF;) s += static_cast<char>(c);
    return s;
  }

 private:
  FILE* f_;
};

// Runs the body with the process time zone set to zone, then restores it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* old = getenv("TZ");
    // An unset TZ and an empty one mean different things, so the flag records which it was. The
    // value is copied because setenv may invalidate the pointer from getenv.
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

const char kDisplay[] = "(kMDItemDisplayName=\"*key*\"cd)";

// The types and the folder kind are alternatives, joined by || inside one pair of parentheses, and
// that group is tied to the name clause by &&. Without types or folders the group is left out
// entirely, not written as empty parentheses.
TEST(BIFSearchQueryText, FileTypesAndFoldersShapeTheText) {
  struct Case {
    std::vector<const char*> types;
    bool folders;
    std::string expected;
  } cases[] = {
      {{}, false, kDisplay},
      {{}, true, std::string(kDisplay) + " && (kMDItemKind=\"Folder\"cd)"},
      {{"obj"}, false, std::string(kDisplay) + " && (kMDItemDisplayName=\"*.obj\"cd)"},
      {{"obj", "png"},
       true,
       std::string(kDisplay) +
           " && (kMDItemDisplayName=\"*.obj\"cd || kMDItemDisplayName=\"*.png\"cd || kMDItemKind=\"Folder\"cd)"},
      // Each spelling of one extension is stored once, after its last dot.
      {{".obj", "obj", "*.obj", "tar.gz"},
       false,
       std::string(kDisplay) + " && (kMDItemDisplayName=\"*.obj\"cd || kMDItemDisplayName=\"*.gz\"cd)"},
      // Byte for byte: a different case is another type.
      {{"obj", "OBJ"},
       false,
       std::string(kDisplay) + " && (kMDItemDisplayName=\"*.obj\"cd || kMDItemDisplayName=\"*.OBJ\"cd)"},
  };
  for (const Case& c : cases) {
    BIFSearch s;
    for (const char* t : c.types) s.AddFileType(BString(t));
    s.fIncludeFolders = c.folders;
    EXPECT_EQ(s.BuildQueryString(BString("key")).c_str(), c.expected) << c.types.size() << " types";
  }
}

TEST(BIFSearchQueryText, ClearFileTypesLeavesOnlyTheNameClause) {
  BIFSearch s;
  s.AddFileType(BString("obj"));
  s.ClearFileTypes();
  EXPECT_STREQ(s.BuildQueryString(BString("key")).c_str(), kDisplay);
}

TEST(BIFSearchQueryText, QuotesInTheKeyStayInsideTheClause) {
  BIFSearch s;
  s.AddFileType(BString("a\"b"));
  EXPECT_STREQ(s.BuildQueryString(BString("x\") || (y\\")).c_str(),
               "(kMDItemDisplayName=\"*x\\\") || (y\\\\*\"cd) && (kMDItemDisplayName=\"*.a\\\"b\"cd)");
}

TEST(BIFSearchQueryText, SortsByDisplayNameAndScopesToHomeWithoutFolders) {
  BIFSearch s;
  BArray<BString> sortBy = s.BuildQueryArray();
  ASSERT_EQ(sortBy.GetCount(), 1);
  EXPECT_STREQ(sortBy[0].c_str(), "kMDItemDisplayName");

  BArray<BPath> none;
  BArray<BString> scope = s.BuildPathsArrays(none);
  ASSERT_EQ(scope.GetCount(), 1);
  EXPECT_EQ(scope[0].c_str(), HostHomeFolder());

  // The paths are given in descending order to show that the scope keeps the caller's order.
  BArray<BPath> two;
  two.Append(BPath("/tmp/b", BPath::kPosixPath));
  two.Append(BPath("/tmp/a", BPath::kPosixPath));
  scope = s.BuildPathsArrays(two);
  ASSERT_EQ(scope.GetCount(), 2);
  EXPECT_STREQ(scope[0].c_str(), "/tmp/b");
  EXPECT_STREQ(scope[1].c_str(), "/tmp/a");
}

// This host has no metadata index: a query ends cleanly with nothing found.
TEST(BIFSearchIndex, WithoutAnIndexAQueryFindsNothingAndSendsNothing) {
  EXPECT_FALSE(BIFSearch::SystemHasIndexing());
  EXPECT_FALSE(HostFileIndex_Available());

  testsupport::TempFolder tmp("bifsearch");
  ASSERT_TRUE(tmp.Ok());
  tmp.WriteFile("key.txt", "x");
  BArray<BPath> folders;
  folders.Append(BPath(tmp.Path().c_str(), BPath::kPosixPath));

  for (bool synchronous : {true, false}) {
    CountingSearch s;
    Trace trace;
    s.SetLogging(true, trace.Stream());
    s.Query(synchronous, folders, BString("key"), 10);
    EXPECT_EQ(s.ResultCount(), 0);
    EXPECT_TRUE(s.ResultValue(0, BIFSResult::kURLField).empty());
    EXPECT_EQ(s.ResultAtIndex(0).fItem, nullptr);
    // A preset path shows that a failed lookup leaves the output argument untouched.
    BPath out("/unchanged", BPath::kPosixPath);
    EXPECT_FALSE(s.ResultLocalPath(0, &out));
    EXPECT_STREQ(out.GetPath(), "/unchanged");
    EXPECT_EQ(s.progress + s.finished, 0);
    EXPECT_EQ(trace.Text(), "BIFSearch::Query()\n------------------\n");
    s.Cancel();
    EXPECT_TRUE(s.Cancelled());
  }
  // The answer is true even with no index present, so it cannot stand in for SystemHasIndexing.
  EXPECT_TRUE(BIFSearch::PathIsIncludedInIndexing(folders[0]));
}

// Neither the stream without the flag nor the flag without a stream writes anything, so "a" and
// "b" are missing from the text. LogString adds no newline, and LogResults writes its heading and
// a blank line even with no results.
TEST(BIFSearchIndex, LoggingNeedsBothTheFlagAndAStream) {
  Trace trace;
  BIFSearch s;
  s.SetLogging(false, trace.Stream());
  s.LogString("a");
  s.LogResults();
  s.SetLogging(true, nullptr);
  s.LogString("b");
  s.SetLogging(true, trace.Stream());
  s.LogString("c");
  s.LogResults();
  EXPECT_EQ(trace.Text(), "cSearch Results:\n-----------------\n\n");
}

// A file's metadata record, read through a result.
class BIFSResultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.Ok());
    tmp_.WriteFile("five.txt", "12345");
    path_ = tmp_.File("five.txt");
  }
  testsupport::TempFolder tmp_{"bifsresult"};
  std::string path_;
};

TEST_F(BIFSResultTest, FieldsOfAFile) {
  HostFileIndexItem* item = HostFileIndexItem_CreateForPath(path_.c_str());
  ASSERT_NE(item, nullptr);
  BIFSResult r(item);
  HostFileIndexItem_Release(item);  // the result keeps its own reference

  EXPECT_EQ(r.Value(BIFSResult::kURLField).c_str(), "file://" + path_);
  EXPECT_STREQ(r.Value(BIFSResult::kSizeField).c_str(), "5");
  EXPECT_TRUE(r.Value(BIFSResult::kAuthorsField).empty());
  EXPECT_TRUE(r.Value(4).empty());
  EXPECT_TRUE(r.Value(-1).empty());
  int64_t created = 0;
  // Whether a creation date is available depends on the host, so both outcomes are accepted, but
  // the field must agree with the item.
  if (HostFileIndexItem_CreationDate(r.fItem, &created))
    EXPECT_EQ(r.Value(BIFSResult::kCreationDateField).c_str(), HostFormatMediumDate(created));
  else
    EXPECT_TRUE(r.Value(BIFSResult::kCreationDateField).empty());
}

TEST_F(BIFSResultTest, CopiesShareOneCountedItem) {
  HostFileIndexItem* item = HostFileIndexItem_CreateForPath(path_.c_str());
  ASSERT_NE(item, nullptr);
  {
    // Counting the creator's reference as 1, a, b and c raise it to 4, and the self-assignment
    // must leave it there. Clearing a and releasing the creator's reference bring it to 2,
    // clearing c to 1, and b gives up the last one at the end of the scope.
    BIFSResult a(item);
    BIFSResult b(a);
    BIFSResult c;
    c = b;
    c = c;
    a = BIFSResult();  // gives its reference back
    EXPECT_EQ(a.fItem, nullptr);
    EXPECT_TRUE(a.Value(BIFSResult::kURLField).empty());
    HostFileIndexItem_Release(item);  // the copies still hold it
    EXPECT_EQ(c.Value(BIFSResult::kURLField).c_str(), "file://" + path_);
    // Assigning the sole holder's item to itself through another copy.
    b = c;
    c = BIFSResult();
    EXPECT_EQ(b.Value(BIFSResult::kSizeField).c_str(), std::string("5"));
  }
  // The sanitizer reports a leak or a double release here.
}

TEST_F(BIFSResultTest, MissingItemsAndFoldersGiveEmptyValues) {
  EXPECT_EQ(HostFileIndexItem_CreateForPath(tmp_.File("missing").c_str()), nullptr);
  EXPECT_EQ(HostFileIndexItem_CreateForPath(""), nullptr);
  EXPECT_EQ(HostFileIndexItem_CreateForPath(nullptr), nullptr);
  BIFSResult empty(nullptr);
  EXPECT_TRUE(empty.Value(BIFSResult::kURLField).empty());

  HostFileIndexItem* folder = HostFileIndexItem_CreateForPath(tmp_.Path().c_str());
  ASSERT_NE(folder, nullptr);
  BIFSResult r(folder);
  HostFileIndexItem_Release(folder);
  EXPECT_EQ(r.Value(BIFSResult::kURLField).c_str(), "file://" + tmp_.Path());
  // A folder has a URL but no size; the field is empty, not "0".
  EXPECT_TRUE(r.Value(BIFSResult::kSizeField).empty());
}

// A URL longer than a value may be is not cut into the name of another file.
TEST_F(BIFSResultTest, OverlongUrlIsEmptyRatherThanCut) {
  std::string path = tmp_.Path();
  const std::string part(200, 'd');
  while (path.size() + 7 <= 1023) {
    path += "/" + part;
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
  }
  HostFileIndexItem* item = HostFileIndexItem_CreateForPath(path.c_str());
  ASSERT_NE(item, nullptr);
  BIFSResult r(item);
  HostFileIndexItem_Release(item);
  EXPECT_TRUE(r.Value(BIFSResult::kURLField).empty());
}

TEST(HostFileIndexFormat, NumbersAndDatesIgnoreTheLocale) {
  EXPECT_EQ(HostFormatInteger(0), "0");
  EXPECT_EQ(HostFormatInteger(1234567), "1234567");
  EXPECT_EQ(HostFormatInteger(-42), "-42");
  // The smallest value has no positive counterpart in 64 bits, so formatting by negating first
  // would overflow.
  EXPECT_EQ(HostFormatInteger(INT64_MIN), "-9223372036854775808");

  // A fixed zone is needed because the dates are formatted in local time; the cases include the
  // last second of a year and a time before 1970.
  ScopedTimeZone utc("UTC0");
  struct Case {
    int64_t seconds;
    const char* expected;
  } cases[] = {
      {0, "Jan 1, 1970"},
      {1709812800, "Mar 7, 2024"},   // 2024-03-07 12:00:00
      {951782400, "Feb 29, 2000"},   // 2000-02-29 00:00:00
      {1735689599, "Dec 31, 2024"},  // 2024-12-31 23:59:59
      {-86400, "Dec 31, 1969"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostFormatMediumDate(c.seconds), c.expected) << c.seconds;
}

TEST(HostFileIndexFormat, DatesFollowTheLocalTimeZone) {
  // POSIX zone strings count hours west of UTC as positive, hence the minus sign for east. The
  // instant is 23:59:59 on Dec 31, 2024 in UTC and 09:59:59 on the next day here.
  ScopedTimeZone east("XXX-10");  // ten hours ahead of UTC
  EXPECT_EQ(HostFormatMediumDate(1735689599), "Jan 1, 2025");
}

}  // namespace
