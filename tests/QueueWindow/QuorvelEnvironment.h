#pragma once

// The environment a test starts the real queue program in: the test's own,
// with the program's data and runtime folders in the test's home, and no
// leak check (a program that is stopped ends abruptly).

#include <string>
#include <vector>

extern char** environ;

namespace quorveltest {

class QuorvelEnvironment {
 public:
  QuorvelEnvironment(const std::string& dataFolder, const std::string& runtimeFolder) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
          entry.rfind("ASAN_OPTIONS=", 0) == 0)
        continue;
      fEntries.push_back(entry);
    }
    fEntries.push_back("XDG_DATA_HOME=" + dataFolder);
    fEntries.push_back("XDG_RUNTIME_DIR=" + runtimeFolder);
    fEntries.push_back("ASAN_OPTIONS=detect_leaks=0");
    for (std::string& e : fEntries) fPointers.push_back(&e[0]);
    fPointers.push_back(nullptr);
  }
  QuorvelEnvironment(const QuorvelEnvironment&) = delete;
  QuorvelEnvironment& operator=(const QuorvelEnvironment&) = delete;

  // For posix_spawn and execve; lives as long as this object.
  char** Entries() { return fPointers.data(); }

 private:
  std::vector<std::string> fEntries;
  std::vector<char*> fPointers;
};

}  // namespace quorveltest
