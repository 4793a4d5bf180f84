#include "MATH_Random.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "PB_Memory.h"

namespace {

const int kFastEntries = 817;
const unsigned long kSeedModulus = 816;

double gFastTable[kFastEntries];
std::once_flag gFastTableOnce;

// Position of the last fast value handed out; -1 before the first one.
std::atomic<int> gFastIndex{-1};

void FillFastTable() {
  for (int i = 0; i < kFastEntries; ++i) gFastTable[i] = std::rand() / 2147483647.0;
}

// Moves the fast index one step on (815 -> 816 -> 0) and returns the entry.
double NextFast() {
  std::call_once(gFastTableOnce, FillFastTable);
  int index = gFastIndex.load(std::memory_order_relaxed);
  int next;
  do {
    next = index <= kFastEntries - 2 ? index + 1 : 0;
  } while (!gFastIndex.compare_exchange_weak(index, next, std::memory_order_relaxed));
  return gFastTable[next];
}

}  // namespace

extern "C" {

void MATH_RandomSeed(unsigned long seed) {
  std::srand(static_cast<unsigned>(seed));
  gFastIndex.store(static_cast<int>(seed % kSeedModulus), std::memory_order_relaxed);
}

void MATH_Randomize(void) { MATH_RandomSeed(static_cast<uint32_t>(PB_Milliseconds())); }

double MATH_Random(void) { return std::rand() / 2147483647.0; }

double MATH_Random2(double a, double b) { return a + (std::rand() / 2147483647.0) * (b - a); }

double MATH_RandomFast(void) { return NextFast(); }

double MATH_Random2Fast(double a, double b) { return a + (b - a) * NextFast(); }

}  // extern "C"
