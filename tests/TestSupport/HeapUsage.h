#pragma once

// The heap the program holds, for tests that check that objects give back
// what they took.

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count (g++ ships no header that declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace testsupport {

// Bytes handed out and not yet freed. Without the address sanitizer this is
// the C library's count, in which blocks kept in its per-thread caches look
// taken: a leak shows only once those caches are used up, so a check repeats
// what it measures a few dozen times.
inline size_t HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

}  // namespace testsupport
