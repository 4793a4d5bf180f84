#pragma once

// A block allocator for the memory layer that fails from a given call on:
// set `left` to the number of calls that succeed, then install `Funcs()`.

#include <cstdlib>

#include "MEM.h"

namespace geomtest {

struct FailAfter {
  inline static int left = 0;
  static void* Malloc(size_t n) { return left-- > 0 ? std::malloc(n) : nullptr; }
  static void* Calloc(size_t n, size_t s) { return left-- > 0 ? std::calloc(n, s) : nullptr; }
  static void* Realloc(void* p, size_t n) { return left-- > 0 ? std::realloc(p, n) : nullptr; }
  static void Free(void* p) { std::free(p); }
  static MEM_MallocFuncs Funcs() { return MEM_MallocFuncs{Free, Malloc, Calloc, Realloc}; }
};

}  // namespace geomtest
