#include "EFISaveReplacing.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

bool EFISaveReplacing(const char* path, const std::function<bool(const char* temp)>& write) {
  if (path == nullptr || *path == '\0') return false;
  static std::atomic<unsigned> counter{0};
  std::string temp;
  // The name is taken with O_EXCL, so even a stale file left by a killed
  // process of the same number is never written through.
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = std::string(path) + ".part-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  close(fd);
  if (!write(temp.c_str()) || std::rename(temp.c_str(), path) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}
