/*
 * Compares two descriptors block by block, up to 1048576 bytes at a time, until a difference, a
 * read error or a common end.
 */
#include "BFileBytes.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Reads up to size bytes at offset; fewer only at the end of the file.
ssize_t ReadAt(int fd, char* buffer, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

bool BSameFileBytes(int a, int b) {
  std::vector<char> x(1 << 20), y(1 << 20);
  for (off_t at = 0;;) {
    const ssize_t n = ReadAt(a, x.data(), x.size(), at);
    const ssize_t m = ReadAt(b, y.data(), y.size(), at);
    // ReadAt comes up short only at the end of a file, so differing counts mean differing lengths:
    // 5 bytes against 7 ends here.
    if (n < 0 || m < 0 || n != m) return false;
    if (n == 0) return true;
    if (memcmp(x.data(), y.data(), static_cast<size_t>(n)) != 0) return false;
    at += n;
  }
}
