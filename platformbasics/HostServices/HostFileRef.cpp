#include "HostFileRef.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace {

std::mutex gPathsLock;

std::vector<std::string>& Paths() {
  static std::vector<std::string> paths;
  return paths;
}

uint32_t InternPath(const std::string& p) {
  std::lock_guard<std::mutex> lock(gPathsLock);
  std::vector<std::string>& paths = Paths();
  for (size_t i = 0; i < paths.size(); ++i)
    if (paths[i] == p) return static_cast<uint32_t>(i);
  paths.push_back(p);
  return static_cast<uint32_t>(paths.size() - 1);
}

}  // namespace

bool HostFileRef_FromPath(const char* path, HostFileRef* out) {
  if (!path || !*path || !out) return false;
  char resolved[PATH_MAX];
  if (!realpath(path, resolved)) return false;
  struct stat st;
  if (stat(resolved, &st) != 0) return false;
  HostFileRef ref;
  std::memset(&ref, 0, sizeof(ref));
  ref.tag = kHostFileRefTag;
  ref.index = InternPath(resolved);
  ref.device = static_cast<uint64_t>(st.st_dev);
  ref.inode = static_cast<uint64_t>(st.st_ino);
  *out = ref;
  return true;
}

std::string HostFileRef_Path(const HostFileRef& ref) {
  if (ref.tag != kHostFileRefTag) return std::string();
  std::lock_guard<std::mutex> lock(gPathsLock);
  const std::vector<std::string>& paths = Paths();
  return ref.index < paths.size() ? paths[ref.index] : std::string();
}

bool HostFileRef_Same(const HostFileRef& a, const HostFileRef& b) {
  return a.tag == kHostFileRefTag && b.tag == kHostFileRefTag && a.device == b.device &&
         a.inode == b.inode;
}
