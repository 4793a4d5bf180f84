#include "BParallelRanges.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

int BRangeCount(long count, long minPerThread) {
  if (minPerThread < 1) minPerThread = 1;
  if (count < 2 * minPerThread) return 1;
  long ranges = count / minPerThread;
  const unsigned hardware = std::thread::hardware_concurrency();
  const long limit = hardware == 0 ? 1 : (hardware < kBMaxRanges ? static_cast<long>(hardware) : kBMaxRanges);
  if (ranges > limit) ranges = limit;
  return static_cast<int>(ranges);
}

void BForEachRangeOn(size_t count, size_t ranges, int threads,
                     const std::function<void(size_t begin, size_t end, size_t range)>& fn) {
  if (count == 0) return;
  if (ranges < 1) ranges = 1;
  if (ranges > count) ranges = count;
  const size_t workers = std::min(ranges, size_t(threads > 1 ? threads : 1));
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failureLock;
  auto work = [&]() {
    for (;;) {
      const size_t range = next.fetch_add(1, std::memory_order_relaxed);
      if (range >= ranges || failed.load(std::memory_order_relaxed)) return;
      // Range r covers [r * count / ranges, (r + 1) * count / ranges).
      const size_t begin = size_t((unsigned __int128)count * range / ranges);
      const size_t end = size_t((unsigned __int128)count * (range + 1) / ranges);
      try {
        fn(begin, end, range);
      } catch (...) {
        std::lock_guard<std::mutex> guard(failureLock);
        if (!failure) failure = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  std::vector<std::thread> helpers;
  for (size_t k = 1; k < workers; ++k) {
    try {
      if (helpers.empty()) helpers.reserve(workers - 1);
      helpers.emplace_back(work);
    } catch (const std::exception&) {
      break;  // the threads there are (the caller's at least) do the rest
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

void BForEachRange(long count, long minPerThread, const std::function<void(int range, long first, long end)>& work) {
  if (count <= 0) return;
  const int ranges = BRangeCount(count, minPerThread);
  BForEachRangeOn(static_cast<size_t>(count), static_cast<size_t>(ranges), ranges,
                  [&work](size_t begin, size_t end, size_t range) {
                    work(static_cast<int>(range), static_cast<long>(begin), static_cast<long>(end));
                  });
}

void BZeroInParallel(void* p, size_t bytes) {
  if (!p || bytes == 0) return;
  const long kPiece = 1L << 20;
  char* base = static_cast<char*>(p);
  const long pieces = static_cast<long>((bytes + kPiece - 1) / kPiece);
  BForEachRange(pieces, 4, [base, bytes, kPiece](int, long first, long end) {
    const size_t from = static_cast<size_t>(first) * kPiece;
    const size_t to = static_cast<size_t>(end) * kPiece < bytes ? static_cast<size_t>(end) * kPiece : bytes;
    std::memset(base + from, 0, to - from);
  });
}
