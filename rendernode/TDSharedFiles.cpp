#include "TDSharedFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads up to size bytes; fewer only at the end of the file.
ssize_t ReadFully(int fd, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, buffer + done, size - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool SameBytes(int a, int b) {
  std::vector<char> x(1 << 20), y(1 << 20);
  for (;;) {
    const ssize_t n = ReadFully(a, x.data(), x.size());
    const ssize_t m = ReadFully(b, y.data(), y.size());
    if (n < 0 || m < 0 || n != m) return false;
    if (n == 0) return true;
    if (memcmp(x.data(), y.data(), static_cast<size_t>(n)) != 0) return false;
  }
}

}  // namespace

bool TDShareIdenticalFile(const char* kept, const char* other) {
  if (!kept || !other || !kept[0] || !other[0]) return false;
  const int a = open(kept, O_RDONLY | O_CLOEXEC);
  if (a < 0) return false;
  const int b = open(other, O_RDONLY | O_CLOEXEC);
  if (b < 0) {
    close(a);
    return false;
  }
  struct stat sa, sb;
  bool same = fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) &&
              sa.st_dev == sb.st_dev;
  const bool linked = same && sa.st_ino == sb.st_ino;
  same = same && !linked && sa.st_size == sb.st_size && SameBytes(a, b);
  close(a);
  close(b);
  if (linked) return true;
  if (!same) return false;
  const std::string temporary = std::string(other) + ".link";
  unlink(temporary.c_str());
  if (link(kept, temporary.c_str()) != 0) return false;
  if (rename(temporary.c_str(), other) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}
