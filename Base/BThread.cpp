#include "BThread.h"

#include <cxxabi.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {
// Its address is unique per live thread and costs no system call to read.
thread_local char tThreadIdentity;

// Held by Run across thread creation and taken once by the new thread before
// it touches its object. This publishes the handle to the thread and keeps an
// auto-delete thread from deleting its object while Run still works on it.
pthread_mutex_t gStartLock = PTHREAD_MUTEX_INITIALIZER;

// Guard whose destructor runs the exit routine however the thread body is
// left: by returning, or by a forced unwind (cancellation, pthread_exit).
struct ExitGuard {
  explicit ExitGuard(void (*fn)(BThread*), BThread* t) : fFn(fn), fThread(t) {}
  ~ExitGuard() { fFn(fThread); }
  void (*fFn)(BThread*);
  BThread* fThread;
};

// Runs one step of a thread body and drops any exception that leaves it,
// answering false in that case. The forced unwind of a thread exit or
// cancellation is passed on: the runtime aborts the process if it is
// swallowed. That unwind carries no C++ object, so the sanitizer's null check
// of the handler's reference does not apply here.
template <typename Step>
__attribute__((no_sanitize("null"))) bool RunGuarded(Step step) {
  try {
    return step();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return false;
  }
}
}  // namespace

int BThread::sBThreadsInitialized = 0;

BThread::BThread(bool autoDelete, unsigned long stackSize, bool thirdFlag)
    : fStackSize(stackSize),
      fHandle(nullptr),
      fStopRequested(false),
      fDone(false),
      fAutoDelete(autoDelete),
      fThirdFlag(thirdFlag),
      fStarted(false) {}

BThread::~BThread() {
  fDone = true;
  ClearData();
}

void BThread::DoBegin() {}

bool BThread::DoRepeatedly() { return false; }

void BThread::DoDone() {}

bool BThread::Run() {
  ClearData();
  fHandle = new pthread_t();
  fStarted = true;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, fAutoDelete ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  if (fStackSize != 0) pthread_attr_setstacksize(&attr, fStackSize);

  pthread_mutex_lock(&gStartLock);
  pthread_t tid;
  const int rc = pthread_create(&tid, &attr, &BThread::ThreadEntry, this);
  if (rc == 0) {
    *fHandle = tid;
  } else {
    // No thread exists: behave as never started for Join and IsCurrentThread,
    // and do not claim to be running.
    ClearData();
    fStopRequested = true;
  }
  // From here on an auto-delete object may already be gone.
  pthread_mutex_unlock(&gStartLock);
  pthread_attr_destroy(&attr);
  // No thread will ever delete an auto-delete object that did not start:
  // it goes now, and the caller learns it from the result.
  if (rc != 0 && fAutoDelete) delete this;
  return rc == 0;
}

void* BThread::ThreadEntry(void* self) {
  pthread_mutex_lock(&gStartLock);
  pthread_mutex_unlock(&gStartLock);

  BThread* t = static_cast<BThread*>(self);
  // Deferred cancellation: the loop passes a cancellation point between
  // iterations, and nothing is torn down in the middle of an allocation.
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);

  ExitGuard guard(&BThread::ThreadExit, t);

  RunGuarded([t] {
    t->DoBegin();
    return true;
  });

  for (;;) {
    const bool again = RunGuarded([t] { return t->DoRepeatedly(); });
    if (!again) {
      t->fStopRequested = true;
      break;
    }
    if (t->fStopRequested) break;
    pthread_testcancel();
  }
  return nullptr;
}

void BThread::ThreadExit(BThread* t) {
  // The exit routine always runs to its end.
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  // An exception may not leave the thread; the object must still finish.
  RunGuarded([t] {
    t->DoDone();
    return true;
  });
  t->fDone = true;
  if (t->fAutoDelete) delete t;
}

void BThread::Stop() { fStopRequested = true; }

int BThread::Kill() {
  // No signal is delivered: SIGINT sent to one thread acts on the whole
  // process under default handling, which is never what stopping one worker
  // means. The request is the same as Stop.
  fStopRequested = true;
  return 0;
}

int BThread::Join() {
  if (fHandle == nullptr) return 0;
  return pthread_join(*fHandle, nullptr);
}

bool BThread::IsRunning() const { return fStarted && !fStopRequested; }

bool BThread::IsCurrentThread() const {
  if (!fStarted || fHandle == nullptr) return false;
  return pthread_equal(*fHandle, pthread_self()) != 0;
}

void BThread::ClearData() {
  delete fHandle;
  fHandle = nullptr;
}

void BThread::BThreadsStartup() { ++sBThreadsInitialized; }

void BThread::BThreadsShutdown() { --sBThreadsInitialized; }

void BThread::Sleep(unsigned long milliseconds) {
  if (milliseconds == 0) return;
  // Split before scaling so no count of milliseconds can overflow.
  timespec want;
  want.tv_sec = static_cast<time_t>(milliseconds / 1000UL);
  want.tv_nsec = static_cast<long>((milliseconds % 1000UL) * 1000000UL);
  timespec left;
  while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

int BThread::NumCPUs() {
  // The processors this process may be scheduled on; the set is sized to the
  // machine so hosts with more than the default set size are counted too.
  long configured = sysconf(_SC_NPROCESSORS_CONF);
  if (configured < 1) configured = 1;
  for (long size = configured < CPU_SETSIZE ? CPU_SETSIZE : configured; size <= (1L << 20); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (set == nullptr) break;
    const size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, set);
    if (sched_getaffinity(0, bytes, set) == 0) {
      const int n = CPU_COUNT_S(bytes, set);
      CPU_FREE(set);
      if (n > 0) return n;
      break;
    }
    const int err = errno;
    CPU_FREE(set);
    if (err != EINVAL) break;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

void* BThread::CurrentThread() { return &tThreadIdentity; }

bool BThread::CurrentThreadIsMainThread() {
  // On Linux the main thread's kernel id equals the process id.
  thread_local const bool isMain = static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
  return isMain;
}
