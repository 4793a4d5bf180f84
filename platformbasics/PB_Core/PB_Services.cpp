#include "PB_Services.h"

#include <ctime>
#include <sys/time.h>
#include <unistd.h>

uint32_t PB_Microseconds() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint32_t>(tv.tv_sec) * 1000000u + static_cast<uint32_t>(tv.tv_usec);
}

uint32_t PB_Milliseconds() { return PB_Microseconds() / 1000u; }

uint32_t PB_Ticks() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ticks = static_cast<uint64_t>(ts.tv_sec) * 60u +
                         static_cast<uint64_t>(ts.tv_nsec) * 60u / 1000000000u;
  return static_cast<uint32_t>(ticks);
}

void PB_Sleep(unsigned int ms) { usleep(static_cast<useconds_t>(ms * 1000u)); }
