#pragma once

// A scratch folder for the inputs a benchmark program generates at start-up;
// removed with everything in it when the program ends.

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace benchsupport {

class BenchFolder {
 public:
  explicit BenchFolder(const char* prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "_XXXXXX";
    if (mkdtemp(&pattern[0]) != nullptr) fPath = pattern;
  }
  ~BenchFolder() {
    std::error_code ec;
    if (!fPath.empty()) std::filesystem::remove_all(fPath, ec);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;

  bool Ok() const { return !fPath.empty(); }
  std::string File(const std::string& name) const { return fPath + "/" + name; }
  const std::string& Path() const { return fPath; }

 private:
  std::string fPath;
};

// The process's peak resident size so far, in MiB.
inline double PeakResidentMiB() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0.0;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

}  // namespace benchsupport
