#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AddressSpaceCap.h"
#include "BHybridSearch.h"
#include "SanitizedBuild.h"
#include "TempFolder.h"
#include "ThreadWaits.h"

namespace {

using Names = std::set<std::string>;

// Every wait of these tests ends here at the latest; only a hang reaches it.
constexpr auto kBound = std::chrono::seconds(60);

// A search that records its notifications and can hold a background walk at
// its progress reports until released.
class WatchedSearch : public BHybridSearch {
 public:
  explicit WatchedSearch(E_SearchType type = kTraversalSearch) : BHybridSearch(type) {}
  ~WatchedSearch() override {
    Cancel();
    Open();
    ClearAsynchTraversalHelper();
  }

  void NotifyQueryProgress(E_ProgressMsg msg) override {
    std::unique_lock<std::mutex> lock(m_);
    if (msg == kQueryFinished) {
      ++finished_;
    } else {
      ++progress_;
    }
    cv_.notify_all();
    if (msg == kQueryProgress) cv_.wait(lock, [this] { return !held_; });
  }

  // Progress reports wait until Open.
  void Hold() {
    std::lock_guard<std::mutex> lock(m_);
    held_ = true;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_);
    held_ = false;
    cv_.notify_all();
  }
  bool WaitProgress(int n) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, kBound, [&] { return progress_ >= n; });
  }
  bool WaitFinished(int n) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, kBound, [&] { return finished_ >= n; });
  }
  int Progress() {
    std::lock_guard<std::mutex> lock(m_);
    return progress_;
  }
  int Finished() {
    std::lock_guard<std::mutex> lock(m_);
    return finished_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
  int progress_ = 0;
  int finished_ = 0;
};

class BHybridSearchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp_.Ok()); }

  std::string Root() const { return tmp_.Path(); }
  void MakeFolder(const std::string& rel) { ASSERT_EQ(mkdir((Root() + "/" + rel).c_str(), 0700), 0) << rel; }
  void Touch(const std::string& rel) {
    FILE* f = fopen((Root() + "/" + rel).c_str(), "w");
    ASSERT_NE(f, nullptr) << rel;
    fclose(f);
  }
  void Link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(symlink(target.c_str(), (Root() + "/" + rel).c_str()), 0) << rel;
  }
  BArray<BPath> Folders(std::initializer_list<std::string> rels) {
    BArray<BPath> folders;
    for (const std::string& rel : rels) {
      const std::string path = rel.empty() ? Root() : Root() + "/" + rel;
      folders.Append(BPath(path.c_str(), BPath::kPosixPath));
    }
    return folders;
  }
  // The results as paths relative to the scratch folder.
  Names Results(BHybridSearch& s) {
    Names names;
    s.EnterTraversalResultsCriticalSection();
    const long n = s.ResultCount();
    for (long i = 0; i < n; ++i) {
      BPath p;
      EXPECT_TRUE(s.ResultLocalPath(i, &p));
      std::string full = p.GetPath();
      EXPECT_EQ(s.ResultValue(i, BIFSResult::kURLField).c_str(), "file://" + full);
      if (full.compare(0, Root().size() + 1, Root() + "/") == 0) full = full.substr(Root().size() + 1);
      names.insert(full);
    }
    s.LeaveTraversalResultsCriticalSection();
    return names;
  }
  // Runs a traversal on the calling thread or on the worker, to its end.
  void Run(WatchedSearch& s, bool synchronous, const BArray<BPath>& folders, const char* key, int64_t limit) {
    const int before = s.Finished();
    s.Query(synchronous, folders, BString(key), limit);
    ASSERT_TRUE(s.WaitFinished(before + 1));
    s.ClearAsynchTraversalHelper();
  }

  testsupport::TempFolder tmp_{"bhybridsearch"};
};

TEST_F(BHybridSearchTest, SelectsByKeyTypesAndFolders) {
  Touch("Report1.txt");
  Touch(".report_hidden");
  MakeFolder("a");
  Touch("a/report2.obj");
  MakeFolder("a/reports.txt");
  Touch("a/reports.txt/inner.txt");
  MakeFolder("a/b");
  Touch("a/b/REPORT3.txt");
  MakeFolder("c");
  Touch("c/other.txt");
  MakeFolder("reportdir");

  struct Case {
    const char* name;
    std::vector<const char*> types;
    bool folders;
    Names expected;
  } cases[] = {
      {"any file", {}, false, {"Report1.txt", ".report_hidden", "a/report2.obj", "a/b/REPORT3.txt"}},
      {"typed files", {"txt"}, false, {"Report1.txt", "a/b/REPORT3.txt"}},
      {"typed files and any folder",
       {".txt"},
       true,
       {"Report1.txt", "a/b/REPORT3.txt", "a/reports.txt", "reportdir"}},
      {"files and folders",
       {},
       true,
       {"Report1.txt", ".report_hidden", "a/report2.obj", "a/b/REPORT3.txt", "a/reports.txt", "reportdir"}},
      {"types compare case", {"TXT"}, false, {}},
  };
  for (const Case& c : cases) {
    for (bool synchronous : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (synchronous ? " (synchronous)" : " (worker)"));
      WatchedSearch s;
      for (const char* t : c.types) s.AddFileType(BString(t));
      s.fIncludeFolders = c.folders;
      Run(s, synchronous, Folders({""}), "report", -1);
      EXPECT_EQ(Results(s), c.expected);
      EXPECT_EQ(s.Progress(), 1);
      EXPECT_EQ(s.Finished(), 1);
    }
  }
}

TEST_F(BHybridSearchTest, LimitEndsOnlyTheListingWhereItIsReached) {
  MakeFolder("flat");
  MakeFolder("nested");
  for (int i = 0; i < 5; ++i) {
    Touch("flat/hit" + std::to_string(i));
    MakeFolder("nested/d" + std::to_string(i));
    Touch("nested/d" + std::to_string(i) + "/hit");
  }
  struct Case {
    const char* folder;
    int64_t limit;
    long expected;
  } cases[] = {
      {"flat", 2, 2}, {"nested", 2, 5}, {"flat", -1, 5}, {"flat", 0, 1}, {"flat", 5, 5}, {"flat", 9, 5},
  };
  for (const Case& c : cases) {
    for (bool synchronous : {true, false}) {
      SCOPED_TRACE(std::string(c.folder) + " limit " + std::to_string(c.limit) + (synchronous ? " sync" : " worker"));
      WatchedSearch s;
      Run(s, synchronous, Folders({c.folder}), "HIT", c.limit);
      EXPECT_EQ(s.ResultCount(), c.expected);
    }
  }
}

TEST_F(BHybridSearchTest, ResultsOutOfRangeOrOfOtherFieldsAreEmpty) {
  Touch("key.txt");
  WatchedSearch s;
  Run(s, true, Folders({""}), "key", -1);
  ASSERT_EQ(s.ResultCount(), 1);
  EXPECT_EQ(s.ResultValue(0, BIFSResult::kURLField).c_str(), "file://" + Root() + "/key.txt");
  for (int field : {1, 2, 3, 9})
    EXPECT_TRUE(s.ResultValue(0, field).empty()) << field;
  for (long index : {1L, -1L}) {
    EXPECT_TRUE(s.ResultValue(index, BIFSResult::kURLField).empty()) << index;
    BPath out("/unchanged", BPath::kPosixPath);
    EXPECT_FALSE(s.ResultLocalPath(index, &out)) << index;
    EXPECT_STREQ(out.GetPath(), "/unchanged");
  }
  EXPECT_TRUE(s.ResultLocalPath(0, nullptr));
}

TEST_F(BHybridSearchTest, SearchTypeChoosesIndexWalkOrNothing) {
  Touch("key.txt");
  // No index on this host: the index search ends at once with nothing, and a
  // caller that asks first falls back to the walk.
  {
    WatchedSearch s(BHybridSearch::kIndexSearch);
    s.Query(true, Folders({""}), BString("key"), -1);
    EXPECT_EQ(s.ResultCount(), 0);
    EXPECT_EQ(s.Finished(), 0);
  }
  {
    WatchedSearch s(BIFSearch::SystemHasIndexing() ? BHybridSearch::kIndexSearch : BHybridSearch::kTraversalSearch);
    Run(s, false, Folders({""}), "key", -1);
    EXPECT_EQ(Results(s), Names{"key.txt"});
  }
  {
    FILE* trace = tmpfile();
    ASSERT_NE(trace, nullptr);
    WatchedSearch s(static_cast<BHybridSearch::E_SearchType>(7));
    s.SetLogging(true, trace);
    s.Query(true, Folders({""}), BString("key"), -1);
    s.Query(false, Folders({""}), BString("key"), -1);
    EXPECT_EQ(s.ResultCount(), 0);
    EXPECT_TRUE(s.ResultValue(0, BIFSResult::kURLField).empty());
    EXPECT_FALSE(s.ResultLocalPath(0, nullptr));
    EXPECT_EQ(s.Finished() + s.Progress(), 0);
    EXPECT_EQ(ftell(trace), 0);
    fclose(trace);
  }
}

TEST_F(BHybridSearchTest, TraceListsTheSearchAndItsResults) {
  Touch("key.txt");
  FILE* trace = tmpfile();
  ASSERT_NE(trace, nullptr);
  {
    WatchedSearch s;
    s.SetLogging(true, trace);
    Run(s, false, Folders({""}), "key", -1);
  }
  std::string text;
  rewind(trace);
  for (int c; (c = fgetc(trace)) != EOF;) text += static_cast<char>(c);
  fclose(trace);
  EXPECT_EQ(text,
            "BHybridSearch::Query() (traversal)\n------------------\n"
            "key=\"key\"\nStartPaths:\n-----------\n\t" + Root() + "\n\n"
            "Search Results:\n-----------------\nfile://" + Root() + "/key.txt\n\n");
}

TEST_F(BHybridSearchTest, LinkCyclesAreWalkedOnce) {
  Touch("key_top");
  MakeFolder("sub");
  Touch("sub/key_low");
  Link(Root(), "sub/loop");
  Link(Root() + "/sub", "sub/self");
  for (bool synchronous : {true, false}) {
    WatchedSearch s;
    Run(s, synchronous, Folders({""}), "key", -1);
    EXPECT_EQ(Results(s), (Names{"key_top", "sub/key_low"})) << synchronous;
  }
}

// Every level of L0 ... L8 holds two links to the next one: 2^8 ways lead to
// the file at the bottom, which is still one result, found by one walk down.
TEST_F(BHybridSearchTest, AFileReachedByManyLinksIsOneResult) {
  const int kLevels = 8;
  auto level = [](int i) { return "L" + std::to_string(i); };
  for (int i = 0; i <= kLevels; ++i) MakeFolder(level(i));
  for (int i = 0; i < kLevels; ++i)
    for (const char* link : {"/a", "/b"}) Link(Root() + "/" + level(i + 1), level(i) + link);
  Touch(level(kLevels) + "/key_bottom");
  for (bool synchronous : {true, false}) {
    WatchedSearch s;
    Run(s, synchronous, Folders({level(0)}), "key", -1);
    EXPECT_EQ(s.ResultCount(), 1) << synchronous;
    EXPECT_EQ(Results(s), (Names{level(kLevels) + "/key_bottom"})) << synchronous;
  }
}

// A tree nested as deep as paths can go (some two thousand folders) is walked
// to its bottom by the worker too, whose stack is far smaller than the
// program's own.
TEST_F(BHybridSearchTest, ATreeAsDeepAsPathsGoIsWalkedToItsBottom) {
  std::string rel = "d";
  MakeFolder(rel);
  while (Root().size() + rel.size() + 2 + 16 < PATH_MAX - 64) {
    rel += "/d";
    MakeFolder(rel);
  }
  Touch(rel + "/key_bottom");
  for (bool synchronous : {true, false}) {
    WatchedSearch s;
    Run(s, synchronous, Folders({""}), "key", -1);
    EXPECT_EQ(Results(s), (Names{rel + "/key_bottom"})) << synchronous;
  }
}

TEST_F(BHybridSearchTest, MissingStartFolderFindsNothingButFinishes) {
  WatchedSearch s;
  Run(s, false, Folders({"missing"}), "key", -1);
  EXPECT_EQ(s.ResultCount(), 0);
  EXPECT_EQ(s.Progress(), 1);
}

TEST_F(BHybridSearchTest, CancelStopsTheWorkerBetweenFoldersForGood) {
  for (const char* f : {"f1", "f2", "f3"}) {
    MakeFolder(f);
    Touch(std::string(f) + "/key");
  }
  WatchedSearch s;
  s.Hold();
  s.Query(false, Folders({"f1", "f2", "f3"}), BString("key"), -1);
  ASSERT_TRUE(s.WaitProgress(1));  // f1 walked; the worker waits
  s.Cancel();
  s.Open();
  ASSERT_TRUE(s.WaitFinished(1));
  s.ClearAsynchTraversalHelper();
  EXPECT_EQ(Results(s), Names{"f1/key"});
  EXPECT_EQ(s.Progress(), 1);
  EXPECT_TRUE(s.Cancelled());

  // The flag stays: later walks of this object find nothing.
  Run(s, true, Folders({"f1"}), "key", -1);
  EXPECT_EQ(s.ResultCount(), 0);
}

// A new query waits for the running walk to end before it empties the list,
// so nothing of the first walk lands in the second list.
TEST_F(BHybridSearchTest, SecondQueryReplacesARunningWalkCompletely) {
  for (const char* f : {"a1", "a2", "b"}) MakeFolder(f);
  for (int i = 0; i < 3; ++i) {
    Touch("a1/alpha" + std::to_string(i));
    Touch("a2/alpha" + std::to_string(i));
  }
  Touch("b/beta");
  WatchedSearch s;
  s.Hold();
  s.Query(false, Folders({"a1", "a2"}), BString("alpha"), -1);
  ASSERT_TRUE(s.WaitProgress(1));  // a1 walked; a2 is still to come
  // Release the first walk from elsewhere once this thread waits in Query
  // (for the walk to end).
  const pid_t querying = testsupport::ThisThreadId();
  std::thread opener([&s, querying] {
    for (int i = 0; i < 10000 && !testsupport::WaitsOnAFutex(querying); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    s.Open();
  });
  s.Query(false, Folders({"b"}), BString("beta"), -1);
  for (const std::string& name : Results(s)) EXPECT_EQ(name, "b/beta");
  ASSERT_TRUE(s.WaitFinished(2));
  opener.join();
  s.ClearAsynchTraversalHelper();
  EXPECT_EQ(Results(s), Names{"b/beta"});
}

TEST_F(BHybridSearchTest, ResultsCanBeReadWhileTheWorkerAppends) {
  for (int d = 0; d < 20; ++d) {
    const std::string folder = "d" + std::to_string(d);
    MakeFolder(folder);
    for (int i = 0; i < 20; ++i) Touch(folder + "/key" + std::to_string(i));
  }
  WatchedSearch s;
  s.Query(false, Folders({""}), BString("key"), -1);
  long seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (s.Finished() == 0 && std::chrono::steady_clock::now() < deadline) {
    s.EnterTraversalResultsCriticalSection();
    const long n = s.ResultCount();
    EXPECT_GE(n, seen);
    if (n > 0) {
      EXPECT_FALSE(s.ResultValue(n - 1, BIFSResult::kURLField).empty());
    }
    s.LeaveTraversalResultsCriticalSection();
    seen = n;
    std::this_thread::yield();
  }
  ASSERT_TRUE(s.WaitFinished(1));
  s.ClearAsynchTraversalHelper();
  EXPECT_EQ(s.ResultCount(), 400);
}

TEST_F(BHybridSearchTest, DestroyingWaitsForARunningWalk) {
  for (int d = 0; d < 10; ++d) {
    const std::string folder = "d" + std::to_string(d);
    MakeFolder(folder);
    for (int i = 0; i < 10; ++i) Touch(folder + "/key" + std::to_string(i));
  }
  for (bool cancelFirst : {false, true}) {
    SCOPED_TRACE(cancelFirst ? "cancelled" : "running");
    // The walk writes its results to the trace when it ends; by the time
    // the search is gone, that must have happened.
    FILE* trace = tmpfile();
    ASSERT_NE(trace, nullptr);
    BHybridSearch* s = new BHybridSearch(BHybridSearch::kTraversalSearch);
    s->SetLogging(true, trace);
    s->Query(false, Folders({""}), BString("key"), -1);
    if (cancelFirst) s->Cancel();
    delete s;
    fflush(trace);
    rewind(trace);
    std::string text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, trace)) > 0;) text.append(buf, n);
    fclose(trace);
    const size_t results = text.find("Search Results:\n");
    ASSERT_NE(results, std::string::npos) << "the walk had not ended:\n" << text;
    EXPECT_EQ(text.size() - 2, text.rfind("\n\n")) << "the results list is complete";
    if (!cancelFirst) {
      long found = 0;
      for (size_t at = text.find("file://", results); at != std::string::npos; at = text.find("file://", at + 1))
        ++found;
      EXPECT_EQ(found, 100);
    }
  }
}

// When no worker can be started (here the address space has no room for its
// stack), the query still finds its results and reports that it finished;
// a caller waiting for that report must not wait for good.
TEST_F(BHybridSearchTest, QueryWhoseWorkerCannotStartStillFinishes) {
  if (testsupport::kSanitizedBuild) GTEST_SKIP() << "no address space cap under a sanitizer";
  Touch("key_one");
  MakeFolder("sub");
  Touch("sub/key_two");
  auto queryWithoutRoomForAThread = [this] {
    WatchedSearch s;
    const BArray<BPath> folders = Folders({""});
    if (!testsupport::CapAddressSpaceAbove(256 << 10)) _exit(2);
    s.Query(false, folders, BString("key"), -1);
    // Either the worker ran (then its report comes) or the walk was done
    // at once; a query left with no walk and no report fails here.
    if (!s.WaitFinished(1)) _exit(3);
    s.ClearAsynchTraversalHelper();
    _exit(s.ResultCount() == 2 ? 0 : 4);
  };
  EXPECT_EXIT(queryWithoutRoomForAThread(), ::testing::ExitedWithCode(0), "");
}

// Two searches of their own roots, walking at once on their own workers,
// each root holding a file of the same name and one of its own: each search
// lists only what lies below its own root.
TEST_F(BHybridSearchTest, TwoSearchesAtOnceKeepTheirOwnRoots) {
  for (const char* root : {"one", "two"}) {
    MakeFolder(root);
    for (int i = 0; i < 40; ++i) {
      const std::string sub = std::string(root) + "/s" + std::to_string(i);
      MakeFolder(sub);
      Touch(sub + "/shared.obj");
    }
    Touch(std::string(root) + "/only_" + root + ".obj");
  }
  WatchedSearch first, second;
  first.Query(false, Folders({"one"}), BString("o"), -1);
  second.Query(false, Folders({"two"}), BString("o"), -1);
  ASSERT_TRUE(first.WaitFinished(1));
  ASSERT_TRUE(second.WaitFinished(1));
  first.ClearAsynchTraversalHelper();
  second.ClearAsynchTraversalHelper();
  for (auto* run : {&first, &second}) {
    const std::string own = run == &first ? "one" : "two";
    Names expected = {own + "/only_" + own + ".obj"};
    for (int i = 0; i < 40; ++i) expected.insert(own + "/s" + std::to_string(i) + "/shared.obj");
    EXPECT_EQ(Results(*run), expected) << own;
  }
}

}  // namespace
