#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BThread.h"
#include "BThreadedVoidPtrArray.h"

namespace {

// Each item is one of these; the loop must touch every one exactly once.
struct Item {
  std::atomic<int> visits{0};
};

// Shared by every call of one loop.
struct Visit {
  void* caller = nullptr;
  std::atomic<int> calls{0};
  std::atomic<bool> callerRanItem{false};
  std::mutex lock;
  std::set<void*> threads;
  // When not 0, each thread's first call waits (bounded) until this many
  // distinct threads have arrived: proof that that many run at once.
  size_t meetCount = 0;
  std::atomic<bool> metAll{true};
};

bool WaitFor(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void CountVisit(void* item, void* data) {
  Visit* v = static_cast<Visit*>(data);
  static_cast<Item*>(item)->visits.fetch_add(1);
  v->calls.fetch_add(1);
  if (BThread::CurrentThread() == v->caller) v->callerRanItem = true;
  bool first = false;
  {
    std::lock_guard<std::mutex> g(v->lock);
    first = v->threads.insert(BThread::CurrentThread()).second;
  }
  if (first && v->meetCount != 0) {
    const bool met = WaitFor([v] {
      std::lock_guard<std::mutex> g(v->lock);
      return v->threads.size() >= v->meetCount;
    });
    if (!met) v->metAll = false;
  }
}

struct LoopCase {
  const char* name;
  int items;
  int threadCount;  // 0: one per processor
  bool meet;        // require all workers to run at the same time
};

class ParallelLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(ParallelLoop, VisitsEveryItemOnceOnWorkers) {
  const LoopCase& c = GetParam();
  std::vector<std::unique_ptr<Item>> storage;
  BVoidPtrArray source;
  for (int i = 0; i < c.items; ++i) {
    storage.push_back(std::make_unique<Item>());
    source.Append(storage.back().get());
  }
  const int threads = c.threadCount == 0 ? BThread::NumCPUs() : c.threadCount;
  const size_t workers = static_cast<size_t>(std::min(threads, c.items));

  Visit v;
  v.caller = BThread::CurrentThread();
  if (c.meet) v.meetCount = workers;
  {
    BThreadedVoidPtrArray view(&source);
    EXPECT_EQ(view.GetCount(), c.items);
    view.DoForEach1Parallel(&CountVisit, &v, c.threadCount);
  }

  EXPECT_EQ(v.calls.load(), c.items);
  for (int i = 0; i < c.items; ++i) EXPECT_EQ(storage[i]->visits.load(), 1) << "item " << i;
  EXPECT_FALSE(v.callerRanItem.load());
  EXPECT_LE(v.threads.size(), workers);
  EXPECT_TRUE(v.metAll.load());
  if (c.meet) {
    EXPECT_EQ(v.threads.size(), workers);
  }
  // The source keeps its items after the view is gone.
  ASSERT_EQ(source.GetCount(), c.items);
  for (int i = 0; i < c.items; ++i) EXPECT_EQ(source.GetAt(i), storage[i].get());
}

const LoopCase kLoopCases[] = {
    {"Empty", 0, 4, false},
    {"EmptyPerProcessor", 0, 0, false},
    {"OneItemOneThread", 1, 1, false},
    {"OneItemManyThreads", 1, 8, false},
    {"MoreThreadsThanItems", 3, 8, true},
    {"FourWorkersAtOnce", 64, 4, true},
    {"OnePerProcessor", 500, 0, true},
    {"TenThousandItems", 10000, 4, false},
    {"TenThousandPerProcessor", 10000, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParallelLoop, ::testing::ValuesIn(kLoopCases),
                         [](const ::testing::TestParamInfo<LoopCase>& info) { return info.param.name; });

void NeverCalled(void*, void* data) { static_cast<std::atomic<int>*>(data)->fetch_add(1); }

TEST(ThreadedVoidPtrArray, EmptyArrayNeverCallsTheFunction) {
  BVoidPtrArray source;
  BThreadedVoidPtrArray view(&source);
  std::atomic<int> calls{0};
  view.DoForEach1Parallel(&NeverCalled, &calls, 8);
  EXPECT_EQ(calls.load(), 0);
}

// A negative thread count is a caller's mistake; the items are still all
// visited (on the calling thread) rather than silently skipped.
TEST(ThreadedVoidPtrArray, NegativeThreadCountStillVisitsEveryItem) {
  Item items[5];
  BVoidPtrArray source;
  for (Item& it : items) source.Append(&it);
  BThreadedVoidPtrArray view(&source);
  Visit v;
  view.DoForEach1Parallel(&CountVisit, &v, -2);
  for (Item& it : items) EXPECT_EQ(it.visits.load(), 1);
}

// Items whose number is listed throw; every item counts its calls.
struct ThrowingItem {
  std::atomic<int> visits{0};
  bool throws = false;
  int number = 0;
};

void VisitOrThrow(void* item, void*) {
  ThrowingItem* it = static_cast<ThrowingItem*>(item);
  it->visits.fetch_add(1);
  if (it->throws) throw std::runtime_error("item " + std::to_string(it->number));
}

// A call that throws is the loop's failure: the caller sees it once every
// call has finished, and the other items still get theirs, whichever worker
// or how many workers a throw meets.
TEST(ThreadedVoidPtrArray, AThrowingCallReachesTheCallerAndTheOtherItemsStillRun) {
  struct Case {
    const char* what;
    int threadCount;
    std::vector<int> throwing;
  };
  const Case cases[] = {
      {"one worker, two throws", 1, {3, 150}},
      {"four workers, one throw", 4, {7}},
      {"four workers, every item of the first eight", 4, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ThrowingItem> items(200);
    BVoidPtrArray source;
    for (size_t i = 0; i < items.size(); ++i) {
      items[i].number = static_cast<int>(i);
      source.Append(&items[i]);
    }
    for (int n : c.throwing) items[static_cast<size_t>(n)].throws = true;
    BThreadedVoidPtrArray view(&source);
    bool thrown = false;
    try {
      view.DoForEach1Parallel(&VisitOrThrow, nullptr, c.threadCount);
    } catch (const std::runtime_error& e) {
      thrown = true;
      const std::string message = e.what();
      bool listed = false;
      for (int n : c.throwing) listed = listed || message == "item " + std::to_string(n);
      EXPECT_TRUE(listed) << message;
    }
    EXPECT_TRUE(thrown);
    for (const ThrowingItem& it : items) EXPECT_EQ(it.visits.load(), 1) << it.number;
  }
}

void AddToSum(void* item, void* data) {
  *static_cast<long*>(data) += *static_cast<int*>(item);
}

// The view shares the source's storage: the serial visit of the base sees the
// same items, and the view's destruction frees only its own storage (the
// sanitizer reports a double or mismatched free otherwise).
TEST(ThreadedVoidPtrArray, ViewSharesStorageWithoutTakingItOver) {
  int values[20];
  BVoidPtrArray source(2);
  for (int i = 0; i < 20; ++i) {
    values[i] = i + 1;
    source.Append(&values[i]);
  }
  source.FreeExtra();
  void** storage = source.GetItems();
  long sum = 0;
  {
    BThreadedVoidPtrArray view(&source);
    EXPECT_EQ(view.GetItems(), storage);
    EXPECT_EQ(view.NthItem(20), &values[19]);
    view.DoForEach1(&AddToSum, &sum);
  }
  EXPECT_EQ(sum, 210);
  EXPECT_EQ(source.GetItems(), storage);
  EXPECT_EQ(source.GetCount(), 20);
  EXPECT_EQ(source.NthItem(1), &values[0]);
}

}  // namespace
