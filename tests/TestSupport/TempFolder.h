#pragma once

// A private scratch folder for tests that touch the disk.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace testsupport {

// A fresh folder under the temporary folder ($TMPDIR, else /tmp), named
// "<prefix>_XXXXXX" and canonical (so resolved paths compare as text). When
// it goes away it is removed with everything in it, folders a test made
// unreadable included; a folder that cannot be removed fails the test.
class TempFolder {
 public:
  explicit TempFolder(const char* prefix = "dravo_test") {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return;
    char real[PATH_MAX];
    fPath = realpath(pattern.c_str(), real) != nullptr ? real : pattern;
  }
  ~TempFolder() {
    if (fPath.empty()) return;
    Unlock(fPath);
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
    if (ec) ADD_FAILURE() << "cannot remove " << fPath << ": " << ec.message();
  }

  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // False when the folder could not be made.
  bool Ok() const { return !fPath.empty(); }
  const std::string& Path() const { return fPath; }
  // The path of name inside the folder.
  std::string File(const std::string& name) const { return fPath + "/" + name; }

  void WriteFile(const std::string& name, const std::string& data) const {
    std::ofstream(File(name), std::ios::binary) << data;
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Entries directly in the folder (without "." and ".."), -1 when it cannot
  // be read.
  int CountEntries() const {
    DIR* dir = opendir(fPath.c_str());
    if (dir == nullptr) return -1;
    int n = 0;
    while (dirent* e = readdir(dir))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
    closedir(dir);
    return n;
  }

 private:
  // Gives the owner full rights on path and every folder below it (links are
  // not followed), so that the whole tree can be removed.
  static void Unlock(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if ((st.st_mode & S_IRWXU) != S_IRWXU) chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return;
    while (dirent* e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) Unlock(path + "/" + e->d_name);
    }
    closedir(dir);
  }

  std::string fPath;
};

// A fresh folder made the user's temporary folder ($TMPDIR) while it lives;
// the earlier setting comes back when it goes.
class TempFolderAsTmpdir {
 public:
  TempFolderAsTmpdir() {
    const char* old = std::getenv("TMPDIR");
    fHad = old != nullptr;
    if (fHad) fOld = old;
    setenv("TMPDIR", fFolder.Path().c_str(), 1);
  }
  ~TempFolderAsTmpdir() {
    if (fHad)
      setenv("TMPDIR", fOld.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  TempFolderAsTmpdir(const TempFolderAsTmpdir&) = delete;
  TempFolderAsTmpdir& operator=(const TempFolderAsTmpdir&) = delete;

  TempFolder fFolder;

 private:
  bool fHad = false;
  std::string fOld;
};

}  // namespace testsupport
