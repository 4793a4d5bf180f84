#pragma once

// Holds the process to a few more open files than it has now, for one scope,
// so that a test can show what a walk does when it cannot open one more.

#include <dirent.h>
#include <sys/resource.h>

namespace testsupport {

class FewOpenFiles {
 public:
  explicit FewOpenFiles(int more) {
    ok_ = getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    int open = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
      while (readdir(d)) ++open;
      closedir(d);
    }
    struct rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(open + more);
    ok_ = ok_ && open > 0 && tight.rlim_cur < saved_.rlim_cur && setrlimit(RLIMIT_NOFILE, &tight) == 0;
  }
  ~FewOpenFiles() {
    if (ok_) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  FewOpenFiles(const FewOpenFiles&) = delete;
  FewOpenFiles& operator=(const FewOpenFiles&) = delete;
  bool Ok() const { return ok_; }

 private:
  struct rlimit saved_;
  bool ok_ = false;
};

}  // namespace testsupport
