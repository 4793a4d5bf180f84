#pragma once

#include <cstdint>

// A 64-bit microsecond count kept as two 32-bit halves, the low half first.
struct UnsignedWide {
  uint32_t lo;
  uint32_t hi;
};

// Reads the monotonic microsecond clock. Counts only mean something relative
// to one another.
void BReadMicroseconds(UnsignedWide* count);
