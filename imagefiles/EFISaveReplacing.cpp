#include "EFISaveReplacing.h"

#include "BPath.h"
#include "HostFork.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// Everything the stream was given is on the disk: the stream kept no failed
// write, its buffer went out, the data is synced and the file holds at least
// as many bytes as the stream's position says were written.
bool WrittenWhole(FILE* file) {
  if (std::fflush(file) != 0 || std::ferror(file) != 0) return false;
  const off_t end = ftello(file);
  const int fd = fileno(file);
  struct stat st;
  if (end < 0 || fsync(fd) != 0 || fstat(fd, &st) != 0) return false;
  return st.st_size >= end;
}

}  // namespace

int EFICreateBeside(const char* path, std::string* temp) {
  // The name is taken with O_EXCL, so even a stale file left by a killed
  // process of the same number is never written through.
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    *temp = temporaryNameBeside(path);
    fd = open(temp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return -1;
  }
  return fd;
}

bool EFISaveReplacing(const char* linkOrPath, const std::function<bool(FILE* file)>& write) {
  if (linkOrPath == nullptr || *linkOrPath == '\0') return false;
  const std::string replaced = HostFork_LinkedFile(linkOrPath);
  const char* path = replaced.c_str();
  struct stat target;
  const bool exists = stat(path, &target) == 0;
  if (exists && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
    // A device or a pipe (/dev/null, a pipe a program reads the picture
    // from) takes the bytes itself: renaming a file over it would put a
    // plain file in its place, for every other user of the name as well.
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    bool ok = write(file);
    ok = ok && std::fflush(file) == 0 && std::ferror(file) == 0;
    if (std::fclose(file) != 0) ok = false;
    return ok;
  }
  std::string temp;
  const int fd = EFICreateBeside(path, &temp);
  if (fd < 0) return false;
  // The new file takes the old one's permissions, as a file written in
  // place keeps them (a picture shared for the group to write stays so).
  if (exists && S_ISREG(target.st_mode)) fchmod(fd, target.st_mode & 0777);
  FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    close(fd);
    std::remove(temp.c_str());
    return false;
  }
  bool ok = write(file);
  ok = ok && WrittenWhole(file);
  if (std::fclose(file) != 0) ok = false;
  if (!ok || std::rename(temp.c_str(), path) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}
