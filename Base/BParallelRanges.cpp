#include "BParallelRanges.h"

#include <cstring>
#include <exception>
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

void BForEachRange(long count, long minPerThread, const std::function<void(int range, long first, long end)>& work) {
  if (count <= 0) return;
  const int ranges = BRangeCount(count, minPerThread);
  // Range r starts at bound(r); the first count % ranges ranges hold one more.
  const long each = count / ranges, more = count % ranges;
  auto bound = [each, more](int r) { return each * r + (r < more ? r : more); };
  if (ranges == 1) {
    work(0, 0, count);
    return;
  }
  std::vector<std::thread> threads;
  std::vector<int> leftOver;
  threads.reserve(static_cast<size_t>(ranges));
  for (int r = 1; r < ranges; ++r) {
    const long first = bound(r), end = bound(r + 1);
    try {
      threads.emplace_back([&work, r, first, end] { work(r, first, end); });
    } catch (const std::exception&) {
      leftOver.push_back(r);
    }
  }
  work(0, 0, bound(1));
  for (int r : leftOver) work(r, bound(r), bound(r + 1));
  for (std::thread& t : threads) t.join();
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
