#pragma once

// Whether another thread of this process is blocked, seen from outside it:
// a test that must act while a thread waits (for a lock, for a thread it
// joins, on a condition) waits for that instead of guessing how long the
// thread takes to get there.

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace testsupport {

// The kernel's id of the calling thread.
inline pid_t ThisThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Whether the thread tid of this process waits in the kernel on a futex, as
// a thread does whose lock another holds, that joins another thread or that
// waits on a condition (its system call, from /proc; false while it runs).
inline bool WaitsOnAFutex(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return static_cast<bool>(in >> number) && number == SYS_futex;
}

}  // namespace testsupport
