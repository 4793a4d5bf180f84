#pragma once

// Helpers shared by the fuzz targets: readers that take a path get the
// fuzzer's bytes through a scratch file in a folder of the process's own,
// removed again when the process ends.

#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

// Removes a folder and everything below it.
inline void RemoveTree(const std::string& folder) {
  nftw(folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Removes the files of folder whose names start with prefix.
inline void RemoveFilesStartingWith(const std::string& folder, const std::string& prefix) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir))
    if (std::string(e->d_name).rfind(prefix, 0) == 0) names.push_back(e->d_name);
  closedir(dir);
  for (const std::string& name : names) unlink((folder + "/" + name).c_str());
}

inline std::string& ScratchFolderName() {
  static std::string name;
  return name;
}

inline void RemoveScratchFolder() {
  if (!ScratchFolderName().empty()) RemoveTree(ScratchFolderName());
}

// A folder of this process's own under TMPDIR (or /tmp), made on first use.
inline const std::string& ScratchFolder() {
  std::string& name = ScratchFolderName();
  if (name.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/dravo-fuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) std::abort();
    name = pattern;
    std::atexit(RemoveScratchFolder);
  }
  return name;
}

// Writes the bytes to the scratch file of that name and returns its path.
inline std::string WriteScratchFile(const char* name, const void* data, size_t size) {
  std::string path = ScratchFolder() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
  return path;
}

}  // namespace fuzz
