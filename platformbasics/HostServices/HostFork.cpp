#include "HostFork.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace {

// Fork numbers are descriptors plus one, so that a valid descriptor 0 is not
// mistaken for "none".
int Fd(int32_t fork) { return fork > 0 ? fork - 1 : -1; }
int32_t ForkOf(int fd) { return static_cast<int32_t>(fd + 1); }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The file creation mask, read without changing it (umask() would, for a
// moment, for every thread); the strictest mask when it cannot be read.
mode_t ProcessUmask() {
  FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return 077;
  mode_t mask = 077;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned value;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value & 0777);
      break;
    }
  }
  std::fclose(f);
  return mask;
}

// Whether the link may be followed: in a folder that everyone may write
// to and only owners delete from (such as /tmp) only a link of this user or
// of the folder's owner is, as the system itself follows links there; any
// other link there is replaced like a file.
bool MayFollowLink(const std::string& link, const struct stat& st) {
  struct stat dir;
  if (stat(FolderOf(link).c_str(), &dir) != 0) return false;
  const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
  return !shared || st.st_uid == geteuid() || st.st_uid == dir.st_uid;
}

void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool HostFork_Open(const char* path, int permission, int32_t* fork) {
  if (!path || !fork) return false;
  int flags;
  switch (permission) {
    case 1: flags = O_RDONLY; break;
    case 2: flags = O_WRONLY; break;
    case 3: flags = O_RDWR; break;
    default: return false;
  }
  const int fd = open(path, flags | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return false;
  }
  *fork = ForkOf(fd);
  return true;
}

bool HostFork_Read(int32_t fork, void* buf, unsigned int n, unsigned int* done) {
  const int fd = Fd(fork);
  if (fd < 0 || !buf || !done) return false;
  unsigned int got = 0;
  while (got < n) {
    const ssize_t r = read(fd, static_cast<char*>(buf) + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<unsigned int>(r);
  }
  *done = got;
  return got == n;
}

bool HostFork_Write(int32_t fork, const void* buf, unsigned int n, unsigned int* done) {
  const int fd = Fd(fork);
  if (fd < 0 || !buf || !done) return false;
  unsigned int put = 0;
  while (put < n) {
    const ssize_t w = write(fd, static_cast<const char*>(buf) + put, n - put);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    put += static_cast<unsigned int>(w);
  }
  *done = put;
  return put == n;
}

bool HostFork_GetPosition(int32_t fork, uint64_t* pos) {
  const int fd = Fd(fork);
  if (fd < 0 || !pos) return false;
  const off_t p = lseek(fd, 0, SEEK_CUR);
  if (p < 0) return false;
  *pos = static_cast<uint64_t>(p);
  return true;
}

bool HostFork_SetPosition(int32_t fork, uint64_t pos) {
  const int fd = Fd(fork);
  if (fd < 0 || pos > static_cast<uint64_t>(INT64_MAX)) return false;
  return lseek(fd, static_cast<off_t>(pos), SEEK_SET) >= 0;
}

bool HostFork_GetSize(int32_t fork, uint64_t* size) {
  const int fd = Fd(fork);
  struct stat st;
  if (fd < 0 || !size || fstat(fd, &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool HostFork_SetSize(int32_t fork, uint64_t size) {
  const int fd = Fd(fork);
  if (fd < 0 || size > static_cast<uint64_t>(INT64_MAX)) return false;
  int r;
  do r = ftruncate(fd, static_cast<off_t>(size));
  while (r != 0 && errno == EINTR);
  return r == 0;
}

bool HostFork_Flush(int32_t fork) {
  const int fd = Fd(fork);
  return fd >= 0 && fsync(fd) == 0;
}

bool HostFork_Close(int32_t fork) {
  const int fd = Fd(fork);
  // A failed close is not retried: the descriptor is gone either way.
  return fd >= 0 && close(fd) == 0;
}

int HostFork_Descriptor(int32_t fork) { return Fd(fork); }

bool HostFork_BeginReplace(const char* target, int32_t* fork, std::string* tempPath, bool createMissing) {
  if (!target || !*target || !fork || !tempPath) return false;
  struct stat st;
  mode_t mode;
  if (stat(target, &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    mode = st.st_mode & 07777;
  } else if (errno == ENOENT && createMissing) {
    mode = 0666 & ~ProcessUmask();
  } else {
    return false;
  }
  const std::string t(target);
  const size_t slash = t.find_last_of('/');
  const std::string name = slash == std::string::npos ? t : t.substr(slash + 1);
  std::string temp = FolderOf(t) + "/." + name + ".XXXXXX";
  // Names are limited to 255 bytes; keep the temporary one within that.
  if (name.size() + 8 > 255) temp = FolderOf(t) + "/.replace.XXXXXX";
  const int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return false;
  if (fchmod(fd, mode) != 0) {
    close(fd);
    unlink(temp.c_str());
    return false;
  }
  *fork = ForkOf(fd);
  *tempPath = temp;
  return true;
}

bool HostFork_CommitReplace(int32_t fork, const std::string& tempPath, const char* target) {
  const int fd = Fd(fork);
  if (fd < 0 || !target) {
    HostFork_AbandonReplace(fork, tempPath);
    return false;
  }
  const bool synced = fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (!synced || !closed || rename(tempPath.c_str(), target) != 0) {
    unlink(tempPath.c_str());
    return false;
  }
  SyncFolder(FolderOf(target));
  return true;
}

void HostFork_AbandonReplace(int32_t fork, const std::string& tempPath) {
  const int fd = Fd(fork);
  if (fd >= 0) close(fd);
  if (!tempPath.empty()) unlink(tempPath.c_str());
}

std::string HostFork_LinkedFile(const char* path) {
  if (!path) return std::string();
  std::string target = path;
  // As many hops as the system follows before it gives up on a loop.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || !MayFollowLink(target, st)) return target;
    std::vector<char> link(st.st_size > 0 ? size_t(st.st_size) + 1 : size_t(PATH_MAX));
    const ssize_t n = readlink(target.c_str(), link.data(), link.size());
    if (n <= 0 || size_t(n) >= link.size()) return target;
    std::string to(link.data(), size_t(n));
    if (to[0] != '/') {
      const size_t slash = target.rfind('/');
      if (slash != std::string::npos) to = target.substr(0, slash + 1) + to;
    }
    target = to;
  }
  return target;
}
