// The job list's rules on snapshots: ordering, cell texts, row looks, when
// rows are rebuilt, the neighbour in queue order, and snapshots of jobs.

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "QUEntryInfo.h"
#include "QueueTestSupport.h"

namespace {

::testing::Environment* const kWx = ::testing::AddGlobalTestEnvironment(new qutest::WxEnvironment);

QUEntryInfo Info(int id, int priority, const char* status = "Waiting", const char* start = "",
                 float progress = 0.0f, bool remoted = false, const char* host = "") {
  return QUEntryInfo(id, "/jobs/cmd.xml", "scene.dsc", "/out/render.png", status, 1, 10, 0, progress, 1, remoted,
                     host, 2, priority, start, "");
}

BArray<QUEntryInfo> List(const std::vector<QUEntryInfo>& rows) {
  BArray<QUEntryInfo> list;
  for (const QUEntryInfo& r : rows) list.Append(r);
  return list;
}

std::vector<int> Ids(const BArray<QUEntryInfo>& list) {
  std::vector<int> ids;
  for (long i = 0; i < list.GetCount(); ++i) ids.push_back(list[i].mEntryID);
  return ids;
}

class EntryInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUEntryInfo::smSortCriteria = 3;
    QUEntryInfo::smSortDirection = 1;
  }
};

TEST_F(EntryInfoTest, OutputFileNameIsDerivedOnConstructionAndCopyButNotOnAssignment) {
  QUEntryInfo a = Info(1, 0);
  EXPECT_STREQ(a.mOutputFileName.c_str(), "render.png");
  a.mOutputPath = BString("/elsewhere/other.exr");
  const QUEntryInfo copy(a);
  EXPECT_STREQ(copy.mOutputFileName.c_str(), "other.exr");
  QUEntryInfo assigned;
  assigned = a;
  EXPECT_STREQ(assigned.mOutputFileName.c_str(), "render.png");
}

TEST_F(EntryInfoTest, EqualityIgnoresOnlyThePathKindAndNeverHoldsForNaNProgress) {
  QUEntryInfo a = Info(1, 0);
  QUEntryInfo b = a;
  b.mCmdPathKind = 1;
  EXPECT_TRUE(a == b);
  b.mHost = BString("otherhost");
  EXPECT_FALSE(a == b);
  QUEntryInfo n = Info(1, 0, "Waiting", "", NAN);
  EXPECT_FALSE(n == n);
}

TEST_F(EntryInfoTest, DisplaySortIsStableAscendingAndReversesEqualKeysDescending) {
  const BArray<QUEntryInfo> list = List({Info(1, 0, "Waiting", "2011-01-01 10:00:00"),
                                         Info(2, 1, "Done", "2011-01-01 10:00:00"),
                                         Info(3, 2, "Running", "2012-01-01 10:00:00")});
  BArray<QUEntryInfo> sorted;
  QUEntryInfoSortForDisplay(list, sorted, 3, 0);
  EXPECT_EQ(Ids(sorted), (std::vector<int>{1, 2, 3}));
  QUEntryInfoSortForDisplay(list, sorted, 3, 1);
  EXPECT_EQ(Ids(sorted), (std::vector<int>{3, 2, 1}));
  QUEntryInfoSortForDisplay(list, sorted, 5, 1);
  EXPECT_EQ(Ids(sorted), (std::vector<int>{1, 3, 2}));
}

// Every column sorts by its own key, ascending and descending, with ties
// between two jobs in every column: job 2 has the smallest key, jobs 1 and 3
// tie, job 4 has the largest. The output file column compares names, not
// whole paths (the folders order the other way); the Host column compares
// queue order, not host texts (which order the other way too).
TEST_F(EntryInfoTest, EveryColumnSortsByItsKeyWithTies) {
  const BArray<QUEntryInfo> list = List({
      QUEntryInfo(1, "/jobs/1.xml", "m.dsc", "/x/m.png", "Running", 3, 8, 5, 50.0f, 2, false, "", 2, 1,
                  "2011-06-01 12:00:00", "2011-07-01 12:00:00"),
      QUEntryInfo(2, "/jobs/2.xml", "a.dsc", "/z/a.png", "Done", 1, 2, 0, 10.0f, 1, true, "zz-host", 2, 0,
                  "2011-01-01 12:00:00", ""),
      QUEntryInfo(3, "/jobs/3.xml", "m.dsc", "/y/m.png", "Running", 3, 8, 5, 50.0f, 2, false, "", 2, 1,
                  "2011-06-01 12:00:00", "2011-07-01 12:00:00"),
      QUEntryInfo(4, "/jobs/4.xml", "z.dsc", "/a/z.png", "Waiting", 7, 20, 9, 90.0f, 3, true, "aa-host", 2, 2,
                  "2012-01-01 12:00:00", "2013-01-01 12:00:00"),
  });
  for (int column = 0; column < kQUListColumns; ++column) {
    SCOPED_TRACE(QUListColumnTitle(column));
    BArray<QUEntryInfo> sorted;
    QUEntryInfoSortForDisplay(list, sorted, column, 0);
    EXPECT_EQ(Ids(sorted), (std::vector<int>{2, 1, 3, 4})) << "ascending, ties in queue order";
    QUEntryInfoSortForDisplay(list, sorted, column, 1);
    EXPECT_EQ(Ids(sorted), (std::vector<int>{4, 3, 1, 2})) << "descending, ties in reverse queue order";
  }
}

TEST_F(EntryInfoTest, HostColumnSortsByQueueOrder) {
  const BArray<QUEntryInfo> list =
      List({Info(1, 2, "Waiting", "", 0, true, "zeta"), Info(2, 0, "Waiting", "", 0, true, "alpha"), Info(3, 1)});
  BArray<QUEntryInfo> byHost;
  BArray<QUEntryInfo> byOrder;
  QUEntryInfoSortForDisplay(list, byHost, 10, 0);
  QUEntryInfoSortForDisplay(list, byOrder, 11, 0);
  EXPECT_EQ(Ids(byHost), (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(Ids(byHost), Ids(byOrder));
}

TEST_F(EntryInfoTest, ProgressWithNaNIsNeverBefore) {
  QUEntryInfo::smSortCriteria = 2;
  QUEntryInfo::smSortDirection = 0;
  EXPECT_TRUE(Info(1, 0, "Waiting", "", 10.0f) < Info(2, 0, "Waiting", "", 20.0f));
  EXPECT_FALSE(Info(1, 0, "Waiting", "", NAN) < Info(2, 0, "Waiting", "", 20.0f));
  EXPECT_FALSE(Info(1, 0, "Waiting", "", 20.0f) < Info(2, 0, "Waiting", "", NAN));
}

TEST_F(EntryInfoTest, RestockDecision) {
  const BArray<QUEntryInfo> base = List({Info(1, 0), Info(2, 1)});
  struct Case {
    const char* name;
    std::vector<QUEntryInfo> fresh;
    int expected;
  };
  QUEntryInfo progressed = Info(2, 1, "Running", "", 40.0f);
  const std::vector<Case> cases = {
      {"same", {Info(1, 0), Info(2, 1)}, 0},
      {"one more row", {Info(1, 0), Info(2, 1), Info(3, 2)}, 1},
      {"progress only", {Info(1, 0), progressed}, 2},
      {"swapped", {Info(2, 1), Info(1, 0)}, 1},
      {"order value changed", {Info(1, 0), Info(2, 5)}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(QUEntryInfoNeedsRestock(base, List(c.fresh)), c.expected) << c.name;
  EXPECT_EQ(QUEntryInfoNeedsRestock(BArray<QUEntryInfo>(), BArray<QUEntryInfo>()), 0);
}

TEST_F(EntryInfoTest, NeighbourInQueueOrderSkipsFinishedJobsAndRestoresTheSortState) {
  // Queue order values: id 1 -> 2, id 2 -> 0, id 3 finished, id 4 -> 1.
  const BArray<QUEntryInfo> list = List({Info(1, 2), Info(2, 0), Info(3, -1, "Done"), Info(4, 1)});
  struct Case {
    int selected;
    bool lower;
    bool found;
    int neighbour;
  };
  const Case cases[] = {{2, true, false, 0}, {1, true, true, 4}, {4, true, true, 2},
                        {1, false, false, 0}, {2, false, true, 4}, {3, true, false, 0}};
  QUEntryInfo::smSortCriteria = 5;
  QUEntryInfo::smSortDirection = 0;
  for (const Case& c : cases) {
    QUEntryInfo out;
    EXPECT_EQ(QUEntryInfoFindClosestPriority(list, c.selected, c.lower, &out), c.found)
        << c.selected << (c.lower ? " lower" : " raise");
    if (c.found) {
      EXPECT_EQ(out.mEntryID, c.neighbour) << c.selected;
    }
  }
  EXPECT_EQ(QUEntryInfo::smSortCriteria, 5);
  EXPECT_EQ(QUEntryInfo::smSortDirection, 0);
}

TEST_F(EntryInfoTest, CellTexts) {
  QUEntryInfo first = Info(7, 0, "Running", "", 12.34f);
  QUEntryInfo done = Info(8, -1, "Done", "2011-05-03 14:07:09", 100.0f, true, "render-box");
  done.mCompletedTime = BString("2011-05-03 15:00:00");
  struct Case {
    const QUEntryInfo* info;
    long column;
    bool suspended;
    const char* text;
  };
  const Case cases[] = {
      {&first, 0, false, "scene.dsc"}, {&first, 1, false, "render.png"}, {&first, 2, false, "12.3 %"},
      {&first, 3, false, "-"},         {&first, 4, false, "-"},          {&first, 5, false, "Running"},
      {&first, 5, true, "Suspended*"}, {&done, 5, true, "Suspended*"},   {&first, 6, false, "0"},
      {&first, 7, false, "1"},         {&first, 8, false, "10"},         {&first, 9, false, "1"},
      {&first, 10, false, "Local"},    {&done, 10, false, "render-box"}, {&first, 11, false, "1"},
      {&done, 11, false, "-"},         {&done, 3, false, "2011-05-03 14:07:09"},
      {&done, 4, false, "2011-05-03 15:00:00"}, {&first, 12, false, ""}, {&first, -1, false, ""},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(QUEntryInfoCellText(*c.info, c.column, c.suspended).c_str(), c.text) << "column " << c.column;
}

TEST_F(EntryInfoTest, RowLooksAndSelectedJobRules) {
  EXPECT_EQ(QUEntryInfoRowLook(Info(1, -1, "Done")), kQURowDone);
  EXPECT_EQ(QUEntryInfoRowLook(Info(1, -1, "Done", "", 100.0f, true, "h")), kQURowDone);
  EXPECT_EQ(QUEntryInfoRowLook(Info(1, 0, "Running", "", 0, true, "h")), kQURowRemoted);
  EXPECT_EQ(QUEntryInfoRowLook(Info(1, 0, "Running")), kQURowPlain);

  EXPECT_TRUE(QUEntryCanBeSuspended(Info(1, 0, "Running")));
  EXPECT_TRUE(QUEntryCanBeSuspended(Info(1, 0, "Waiting")));
  EXPECT_FALSE(QUEntryCanBeSuspended(Info(1, 0, "Running", "", 0, true, "h")));
  EXPECT_FALSE(QUEntryCanBeSuspended(Info(1, 0, "Suspended")));
  EXPECT_TRUE(QUEntryCanBeResumed(Info(1, 0, "Suspended", "", 0, true, "h")));
  EXPECT_FALSE(QUEntryCanBeResumed(Info(1, -1, "Done")));
  // A failed job waits for the user's resume, and only that.
  EXPECT_TRUE(QUEntryCanBeResumed(Info(1, 0, "Failed")));
  EXPECT_FALSE(QUEntryCanBeSuspended(Info(1, 0, "Failed")));
}

TEST_F(EntryInfoTest, FormatDateTime) {
  struct tm t = qutest::LocalMoment(2011, 5, 3, 14, 7, 9);
  EXPECT_STREQ(FormatDateTimeStr(static_cast<long>(mktime(&t))).c_str(), "2011-05-03 14:07:09");
}

class EntrySnapshotTest : public qutest::QueueTest {};

TEST_F(EntrySnapshotTest, StartTimeComesFromTheCommandFileNameUntilTheJobStarts) {
  QUEntry* named = Job(Scene("2011-05-03_14h07m09s.dsc"), 1, 3);
  QUEntry* other = Job(Scene("my scene.dsc"), 1, 3);
  QUEntry* none = Job(Scene("x.dsc"), 1, 3);
  delete none->mCommand;
  none->mCommand = nullptr;
  QUEntry* started = Job(Scene("2011-05-03_14h07m09s.dsc"), 1, 3);
  started->mTimeStarted = 1000000000;
  started->mTimeCompleted = 1000000060;

  EXPECT_STREQ(QUEntryInfoFromEntry(*named).mStartTime.c_str(), "2011-05-03 14:07:09");
  EXPECT_STREQ(QUEntryInfoFromEntry(*other).mStartTime.c_str(), "my scene");
  EXPECT_STREQ(QUEntryInfoFromEntry(*none).mStartTime.c_str(), "");
  EXPECT_STREQ(QUEntryInfoCellText(QUEntryInfoFromEntry(*none), 3, false).c_str(), "-");
  const QUEntryInfo s = QUEntryInfoFromEntry(*started);
  EXPECT_STREQ(s.mStartTime.c_str(), FormatDateTimeStr(1000000000).c_str());
  EXPECT_STREQ(s.mCompletedTime.c_str(), FormatDateTimeStr(1000000060).c_str());
  for (QUEntry* e : {named, other, none, started}) delete e;
}

TEST_F(EntrySnapshotTest, CurrentFrameFollowsTheFramesHandedOut) {
  QUEntry* e = Job(Scene("a.dsc"), 1, 7, 2);  // frames 1, 3, 5, 7
  EXPECT_EQ(QUEntryInfoFromEntry(*e).mCurrentFrame, 0);
  e->mFrameRange.Task(1)->SetRunning();
  e->mFrameRange.Task(3)->SetRunning();
  EXPECT_EQ(QUEntryInfoFromEntry(*e).mCurrentFrame, 3);
  e->mFrameRange.Task(5)->SetRunning();
  e->mFrameRange.Task(7)->SetRunning();
  EXPECT_EQ(QUEntryInfoFromEntry(*e).mCurrentFrame, 7);
  const QUEntryInfo info = QUEntryInfoFromEntry(*e);
  EXPECT_EQ(info.mStartFrame, 1);
  EXPECT_EQ(info.mEndFrame, 7);
  EXPECT_EQ(info.mIncrement, 2);
  EXPECT_STREQ(info.mOutputFileName.c_str(), "render.png");
  delete e;
}

}  // namespace
