#include "HostPathStyles.h"

#include <mntent.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Components of a colon path, "/" already swapped for ":".
std::vector<std::string> SplitColonPath(const char* path) {
  std::vector<std::string> parts(1);
  for (const char* p = path; *p; ++p) {
    if (*p == ':')
      parts.emplace_back();
    else
      parts.back() += (*p == '/') ? ':' : *p;
  }
  return parts;
}

// Mount folder of the mounted file system whose folder is named volume;
// empty when there is none (the startup volume).
std::string MountFolderOfVolume(const std::string& volume) {
  std::string found;
  FILE* table = setmntent("/proc/self/mounts", "r");
  if (!table) return found;
  struct mntent entry;
  char scratch[4096];
  while (getmntent_r(table, &entry, scratch, sizeof scratch)) {
    const char* dir = entry.mnt_dir;
    if (!dir || strcmp(dir, "/") == 0) continue;
    const char* slash = strrchr(dir, '/');
    const char* name = slash ? slash + 1 : dir;
    if (volume == name) {
      found = dir;
      break;
    }
  }
  endmntent(table);
  return found;
}

// Appends the components from index first on, an empty one stepping up a
// folder; a trailing empty component (trailing ":") adds nothing.
void AppendComponents(std::string& out, const std::vector<std::string>& parts, size_t first) {
  for (size_t i = first; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    if (parts[i].empty() && last) break;
    if (!out.empty() && out.back() != '/') out += '/';
    out += parts[i].empty() ? std::string("..") : parts[i];
  }
}

}  // namespace

std::string HostHFSPathToPOSIXPath(const char* hfsPath) {
  std::string out;
  if (!hfsPath || !*hfsPath) return out;
  std::vector<std::string> parts = SplitColonPath(hfsPath);
  if (parts.size() == 1) return parts[0];  // a bare name, relative
  if (parts[0].empty()) {
    // Relative: parts[1] onwards; the leading ":" itself means "here".
    AppendComponents(out, parts, 1);
    if (out.empty()) out = ".";
    return out;
  }
  out = MountFolderOfVolume(parts[0]);
  if (out.empty()) out = "/";
  AppendComponents(out, parts, 1);
  return out;
}
