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

// Mount folders of the mounted file systems other than the root, in table
// order.
std::vector<std::string> MountFolders() {
  std::vector<std::string> dirs;
  FILE* table = setmntent("/proc/self/mounts", "r");
  if (!table) return dirs;
  struct mntent entry;
  char scratch[4096];
  while (getmntent_r(table, &entry, scratch, sizeof scratch)) {
    if (entry.mnt_dir && strcmp(entry.mnt_dir, "/") != 0) dirs.emplace_back(entry.mnt_dir);
  }
  endmntent(table);
  return dirs;
}

// Last component of a folder path.
std::string LastComponent(const std::string& dir) {
  size_t slash = dir.find_last_of('/');
  return slash == std::string::npos ? dir : dir.substr(slash + 1);
}

// Components of a slash path; empty ones and "." are dropped, ".." stays.
std::vector<std::string> SplitSlashPath(const char* path) {
  std::vector<std::string> parts;
  std::string cur;
  for (const char* p = path;; ++p) {
    if (*p == '/' || *p == '\0') {
      if (!cur.empty() && cur != ".") parts.push_back(cur);
      cur.clear();
      if (*p == '\0') break;
    } else {
      cur += (*p == ':') ? '/' : *p;
    }
  }
  return parts;
}

}  // namespace

const char* const kHostStartupVolumeName = "Startup";

std::string HostPOSIXPathToHFSPath(const char* posixPath) {
  if (!posixPath || !*posixPath) return ":";
  const size_t len = strlen(posixPath);
  const bool trailingSlash = len > 1 && posixPath[len - 1] == '/';
  std::vector<std::string> parts = SplitSlashPath(posixPath);
  std::string out;
  size_t first = 0;
  if (posixPath[0] != '/') {
    out = ":";
  } else {
    // The deepest mount folder holding the path whose name is looked up to
    // that very folder again; the root folder otherwise.
    std::vector<std::string> mounts = MountFolders();
    size_t best = 0;
    std::string volume = kHostStartupVolumeName;
    for (const std::string& dir : mounts) {
      std::vector<std::string> dirParts = SplitSlashPath(dir.c_str());
      if (dirParts.empty() || dirParts.size() <= best || dirParts.size() > parts.size()) continue;
      bool prefix = true;
      for (size_t i = 0; i < dirParts.size() && prefix; ++i) prefix = dirParts[i] == parts[i];
      if (!prefix) continue;
      std::string name = LastComponent(dir);
      if (MountFolderOfVolume(name) != dir) continue;
      best = dirParts.size();
      volume = name;
    }
    for (char& c : volume)
      if (c == ':') c = '/';
    out = volume + ":";
    first = best;
  }
  bool firstComponent = true;
  for (size_t i = first; i < parts.size(); ++i) {
    if (!firstComponent) out += ':';
    firstComponent = false;
    if (parts[i] != "..") out += parts[i];
  }
  // A final parent step needs a second ":" so that it is not read as the
  // trailing ":" of a folder.
  if (!parts.empty() && first < parts.size() && parts.back() == "..") out += ':';
  if (trailingSlash && !firstComponent && out.back() != ':') out += ':';
  return out;
}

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
