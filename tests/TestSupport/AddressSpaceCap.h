// Caps on the process's address space, for tests of what a render or a
// reader does when memory runs out. No cap can be set under a sanitizer
// (see SanitizedBuild.h): such tests skip there.

#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace testsupport {

// The address space the process holds now, in bytes; 0 when it cannot be
// read.
inline rlim_t AddressSpaceHeld() {
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return pages > 0 ? static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Caps the process, for good, at `room` bytes beyond what it holds now:
// for a child process that is to run out. False when no cap was set.
inline bool CapAddressSpaceAbove(rlim_t room) {
  const rlim_t held = AddressSpaceHeld();
  if (held == 0) return false;
  const rlimit cap{held + room, held + room};
  return setrlimit(RLIMIT_AS, &cap) == 0;
}

// Holds the process's soft cap at no more than `bytes` while it lives, and
// puts the cap before back after: an allocation larger than that fails
// wherever the test runs.
class ScopedAddressSpaceCap {
 public:
  explicit ScopedAddressSpaceCap(rlim_t bytes) {
    if (getrlimit(RLIMIT_AS, &fSaved) != 0) return;
    rlimit capped = fSaved;
    if (capped.rlim_cur == RLIM_INFINITY || capped.rlim_cur > bytes) capped.rlim_cur = bytes;
    fSet = setrlimit(RLIMIT_AS, &capped) == 0;
  }
  ~ScopedAddressSpaceCap() {
    if (fSet) setrlimit(RLIMIT_AS, &fSaved);
  }
  ScopedAddressSpaceCap(const ScopedAddressSpaceCap&) = delete;
  ScopedAddressSpaceCap& operator=(const ScopedAddressSpaceCap&) = delete;
  bool Set() const { return fSet; }

 private:
  rlimit fSaved{};
  bool fSet = false;
};

}  // namespace testsupport
