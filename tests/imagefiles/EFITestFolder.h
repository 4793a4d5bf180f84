#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// A fresh folder under the temporary folder, removed with its files when the
// object goes away.
class EFITestFolder {
 public:
  EFITestFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/efitest.XXXXXX";
    if (mkdtemp(&pattern[0]) != nullptr) fPath = pattern;
  }
  ~EFITestFolder() {
    if (fPath.empty()) return;
    if (DIR* dir = opendir(fPath.c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") std::remove((fPath + "/" + name).c_str());
      }
      closedir(dir);
    }
    rmdir(fPath.c_str());
  }
  bool Ok() const { return !fPath.empty(); }
  std::string File(const std::string& name) const { return fPath + "/" + name; }

  EFITestFolder(const EFITestFolder&) = delete;
  EFITestFolder& operator=(const EFITestFolder&) = delete;

 private:
  std::string fPath;
};

inline bool EFITestFileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

inline bool EFITestWriteBytes(const std::string& path, const void* bytes, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}
