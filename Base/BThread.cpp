#include "BThread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Its address is unique per live thread and costs no system call to read.
thread_local char tThreadIdentity;
}  // namespace

void* BThread::CurrentThread() { return &tThreadIdentity; }

bool BThread::CurrentThreadIsMainThread() {
  // On Linux the main thread's kernel id equals the process id.
  thread_local const bool isMain = static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
  return isMain;
}
