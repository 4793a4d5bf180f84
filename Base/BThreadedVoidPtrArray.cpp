#include "BThreadedVoidPtrArray.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "BThread.h"
#include "PB_Assert.h"

namespace {

// What one parallel loop hands to its workers; lives on the caller's stack.
struct DoForEachThreader {
  BThreadedVoidPtrArray::ParallelProc fn;
  int32_t count;
  void** items;
  void* data;
  int32_t threadCount;
};

// The first exception a call of one loop threw, kept for the caller.
class LoopFailure {
 public:
  void Keep(std::exception_ptr e) {
    std::lock_guard<std::mutex> guard(fLock);
    if (!fFirst) fFirst = e;
  }
  void ThrowIfAny() {
    if (fFirst) std::rethrow_exception(fFirst);
  }

 private:
  std::mutex fLock;
  std::exception_ptr fFirst;
};

// Takes the next index from the shared counter until none is left. Each index
// is taken by exactly one caller, in index order. A call that throws does not
// end the taker: the other items still get their call, and the exception is
// kept so that the loop's caller sees it. (A thread's own worker would drop
// it and stop taking items.) A thread's exit or cancellation unwinds on; it
// carries no C++ object, so the sanitizer's null check of the handler's
// reference does not apply.
__attribute__((no_sanitize("null"))) void RunItems(BThreadedVoidPtrArray::ParallelProc fn, int32_t count, std::atomic<int32_t>* next,
              void** items, void* data, LoopFailure* failure) {
  for (;;) {
    const int32_t i = next->fetch_add(1) + 1;
    if (i >= count) return;
    try {
      fn(items[i], data);
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      failure->Keep(std::current_exception());
    }
  }
}

class DoForEachThread : public BThread {
 public:
  DoForEachThread(const DoForEachThreader& job, std::atomic<int32_t>* next, LoopFailure* failure)
      : BThread(false, 1048576, false),
        fFn(job.fn),
        fCount(job.count),
        fNext(next),
        fFailure(failure),
        fItems(job.items),
        fData(job.data),
        fThreadCount(job.threadCount) {}

  // The whole work of the worker: the base DoRepeatedly ends it afterwards.
  void DoBegin() override { RunItems(fFn, fCount, fNext, fItems, fData, fFailure); }

 private:
  BThreadedVoidPtrArray::ParallelProc fFn;
  int32_t fCount;
  std::atomic<int32_t>* fNext;
  LoopFailure* fFailure;
  void** fItems;
  void* fData;
  int32_t fThreadCount;
};

}  // namespace

BThreadedVoidPtrArray::BThreadedVoidPtrArray(BVoidPtrArray* source)
    : BVoidPtrArray(), fSharedItems(nullptr), fOwnItems(fItems), fOwnCapacity(fCapacity) {
  PB_ASSERT(source != nullptr);
  if (source == nullptr) return;
  fSharedItems = source->GetItems();
  fItems = fSharedItems;
  fCount = source->GetCount();
  // The capacity goes with the storage, so that nothing is ever written past
  // the end of the source's slots through the view.
  fCapacity = source->GetCapacity();
}

BThreadedVoidPtrArray::~BThreadedVoidPtrArray() {
  fItems = fOwnItems;
  fCapacity = fOwnCapacity;
  fCount = 0;
}

void BThreadedVoidPtrArray::DoForEach1Parallel(ParallelProc fn, void* data, int threadCount) {
  PB_ASSERT(threadCount >= 0);
  if (fn == nullptr) return;
  if (threadCount == 0) threadCount = BThread::NumCPUs();

  DoForEachThreader job;
  job.fn = fn;
  job.count = static_cast<int32_t>(fCount);
  job.items = fSharedItems;
  job.data = data;
  job.threadCount = threadCount;
  if (job.count <= 0) return;

  const int32_t workers = threadCount < job.count ? threadCount : job.count;
  std::atomic<int32_t> next(-1);
  LoopFailure failure;

  std::vector<DoForEachThread*> threads;
  threads.reserve(workers > 0 ? static_cast<size_t>(workers) : 0);
  for (int32_t k = 0; k < workers; ++k) threads.push_back(new DoForEachThread(job, &next, &failure));
  for (DoForEachThread* t : threads) t->Run();
  for (DoForEachThread* t : threads) {
    t->Join();
    delete t;
  }

  // Normally the workers have taken every index and this does nothing. When
  // no worker could be started (thread creation failed, or a negative count
  // was passed) the items left are run here, so that no item is skipped.
  RunItems(fn, job.count, &next, fSharedItems, data, &failure);
  failure.ThrowIfAny();
}
