#pragma once

#include <cstddef>
#include <cstdint>

#include "PB_Memory.h"

// A block of platform memory together with its size. The data comes from
// PB_PtrAlloc; fValid says whether there is any, and users read fData only
// when it is set. A user may replace fData and fSize together (with another
// block of PB_PtrAlloc); the block frees whatever it holds at the end.
//
// The object itself lives in platform memory too, so its memory is counted
// with the rest; new gives null rather than throwing when none can be had.
class CPB_MemBlock {
 public:
  CPB_MemBlock() : fData(nullptr), fValid(false), fSize(0) {}
  explicit CPB_MemBlock(uint32_t size)
      : fData(PB_PtrAlloc(size, 1)), fValid(fData != nullptr), fSize(fValid ? size : 0) {}
  virtual ~CPB_MemBlock() {
    PB_PtrFree(fData);
    fData = nullptr;
    fValid = false;
    fSize = 0;
  }

  CPB_MemBlock(const CPB_MemBlock&) = delete;
  CPB_MemBlock& operator=(const CPB_MemBlock&) = delete;

  static void* operator new(std::size_t n) noexcept { return PB_PtrAlloc(n, 0); }
  static void operator delete(void* p) noexcept { PB_PtrFree(p); }

  void* fData;
  bool fValid;
  uint32_t fSize;
};
