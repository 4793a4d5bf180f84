#include "HostMemorySize.h"

#include <unistd.h>

#include <cstdio>

uint64_t HostMemorySize() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) return uint64_t(pages) * uint64_t(pageSize);

  // Fallback: the kernel's own report, in KiB.
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (f == nullptr) return 0;
  char line[256];
  uint64_t bytes = 0;
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "MemTotal: %llu kB", &kib) == 1) {
      bytes = uint64_t(kib) * 1024;
      break;
    }
  }
  std::fclose(f);
  return bytes;
}
