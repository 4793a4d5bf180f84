/*
 * Compares two files by identity and then by content, and puts a hard link to the first in place
 * of the second when the bytes agree; a separate check recognises named pipes without opening
 * them.
 */
#include "TDSharedFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BFileBytes.h"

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
  // Two names of one inode already share their bytes, so both the comparison and the relinking are
  // skipped.
  const bool linked = same && sa.st_ino == sb.st_ino;
  same = same && !linked && sa.st_size == sb.st_size && BSameFileBytes(a, b);
  close(a);
  close(b);
  if (linked) return true;
  if (!same) return false;
  const std::string temporary = std::string(other) + ".link";
  // A leftover of this name would make link fail with EEXIST.
  unlink(temporary.c_str());
  if (link(kept, temporary.c_str()) != 0) return false;
  if (rename(temporary.c_str(), other) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool TDIsPipe(const char* path) {
  struct stat info;
  return path && stat(path, &info) == 0 && S_ISFIFO(info.st_mode);
}
