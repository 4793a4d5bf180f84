#pragma once

// The machine's processor time so far, read from /proc/stat, for the
// benchmarks that say how busy the machine was while they timed.

#include <cstdio>

namespace benchsupport {

// In clock ticks: busy (user, nice, system, interrupts), idle (with waiting
// for input) and stolen by the host of the virtual machine. Zeros where
// /proc/stat is not readable.
struct MachineTicks {
  double busy = 0, idle = 0, stolen = 0;
};

inline MachineTicks ReadMachineTicks() {
  MachineTicks ticks;
  FILE* file = std::fopen("/proc/stat", "r");
  if (!file) return ticks;
  unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  if (std::fscanf(file, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle, &iowait, &irq,
                  &softirq, &steal) == 8) {
    ticks.busy = double(user + nice + system + irq + softirq);
    ticks.idle = double(idle + iowait);
    ticks.stolen = double(steal);
  }
  std::fclose(file);
  return ticks;
}

}  // namespace benchsupport
