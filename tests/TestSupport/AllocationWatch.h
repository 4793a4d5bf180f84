#pragma once

// Watches the sizes of the memory blocks a piece of code asks for, so that a
// test can prove a reader does not size memory by what a damaged file claims.
// It works through the sanitizers' allocation hooks, which exist only in
// sanitizer builds; elsewhere Watching() is false and nothing is seen.

#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));

namespace testsupport {

class AllocationWatch {
 public:
  // Starts watching (again) from zero.
  AllocationWatch() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(Note, Ignore) != 0;
    fWatching = installed;
    Largest() = 0;
  }
  bool Watching() const { return fWatching; }
  // The largest single block asked for since the watch began.
  size_t LargestBlock() const { return Largest(); }

 private:
  static size_t& Largest() {
    static size_t largest = 0;
    return largest;
  }
  static void Note(const volatile void*, size_t size) {
    if (size > Largest()) Largest() = size;
  }
  static void Ignore(const volatile void*) {}

  bool fWatching;
};

}  // namespace testsupport

// Expects that no block larger than limit was asked for since watch began
// (nothing is checked where allocations cannot be watched).
#define EXPECT_NO_BLOCK_OVER(watch, limit)                    \
  do {                                                        \
    if ((watch).Watching()) {                                 \
      EXPECT_LE((watch).LargestBlock(), size_t(limit));       \
    }                                                         \
  } while (0)
