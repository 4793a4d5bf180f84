/*
 * Finds the running executable through /proc once, keeps its path in a static bundle, and cuts
 * bundle paths down to their containing folder.
 */
#include "HostBundle.h"

#include <climits>
#include <unistd.h>

HostBundle* HostBundle_Main() {
  static HostBundle* sMain = [] () -> HostBundle* {
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so the path is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return nullptr;
    static HostBundle bundle;
    bundle.path.assign(buf, static_cast<size_t>(n));
    return &bundle;
  }();
  return sMain;
}

std::string HostBundle_Path(const HostBundle* bundle) {
  return bundle ? bundle->path : std::string();
}

std::string HostBundle_ContainingFolder(const HostBundle* bundle) {
  if (!bundle) return std::string();
  const std::string& p = bundle->path;
  const size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return std::string("/");
  return p.substr(0, slash);
}
