/*
 * Parses the kernel release string that uname returns with strtol.
 */
#include "HostSystemVersion.h"

#include <sys/utsname.h>

#include <cstdlib>

bool HostSystemVersion(int32_t* major, int32_t* minor) {
  int32_t ma = 0;
  int32_t mi = 0;
  struct utsname names;
  bool ok = uname(&names) == 0;
  if (ok) {
    char* end = nullptr;
    ma = static_cast<int32_t>(strtol(names.release, &end, 10));
    // strtol leaves end at the start when it finds no digits, which counts as failure.
    ok = end != names.release;
    if (ok && *end == '.') mi = static_cast<int32_t>(strtol(end + 1, nullptr, 10));
    if (!ok) ma = 0;
  }
  if (major) *major = ma;
  if (minor) *minor = mi;
  return ok;
}
