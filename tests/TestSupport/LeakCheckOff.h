#pragma once

// Stops the leak checker from recording allocations while it lives: for the
// C library's own keepsakes (the locale search path it keeps for good when a
// locale comes from LOCPATH), which are not ours to report.

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

namespace testsupport {
struct LeakCheckOff {
  LeakCheckOff() { __lsan_disable(); }
  ~LeakCheckOff() { __lsan_enable(); }
};
}  // namespace testsupport
#else
namespace testsupport {
struct LeakCheckOff {
  LeakCheckOff() {}
};
}  // namespace testsupport
#endif
