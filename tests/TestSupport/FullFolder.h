#pragma once

// A folder that is a full disk: a small file system mounted on it, filled to
// the last block, in a mount namespace of the test's own (so only the test
// and the programs it starts see it). Needs root; Ok() says whether it
// could be made.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

class FullFolder {
 public:
  // folder is made if it does not exist. With filled false the disk (of
  // size, as tmpfs takes it) is left empty: small, not full.
  explicit FullFolder(const std::string& folder, const std::string& size = "64k", bool filled = true)
      : fFolder(folder) {
    mkdir(folder.c_str(), 0700);
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      fWhy = std::strerror(errno);
      return;
    }
    fMounted = true;
    if (!filled) return;
    const int fd = open((folder + "/" + kFiller).c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0) return;
    const std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
  }
  ~FullFolder() {
    if (fMounted) umount2(fFolder.c_str(), MNT_DETACH);
  }
  FullFolder(const FullFolder&) = delete;
  FullFolder& operator=(const FullFolder&) = delete;

  bool Ok() const { return fMounted; }
  const std::string& Why() const { return fWhy; }
  // The file that fills the disk; nothing else is in the folder at first.
  static constexpr const char* kFiller = "filler";

 private:
  std::string fFolder;
  std::string fWhy;
  bool fMounted = false;
};

}  // namespace testsupport
