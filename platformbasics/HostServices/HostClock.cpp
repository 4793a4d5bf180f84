/*
 * Converts the monotonic clock reading to whole microseconds and splits the 64-bit count into two
 * 32-bit halves.
 */
#include "HostClock.h"

#include <ctime>

void BReadMicroseconds(UnsignedWide* count) {
  if (count == nullptr) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t us = static_cast<uint64_t>(ts.tv_sec) * 1000000u +
                      static_cast<uint64_t>(ts.tv_nsec) / 1000u;
  count->lo = static_cast<uint32_t>(us);
  count->hi = static_cast<uint32_t>(us >> 32);
}
