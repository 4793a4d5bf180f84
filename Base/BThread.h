#pragma once

#include <pthread.h>

#include <atomic>

// Base class of every worker thread. A subclass overrides up to three steps:
// DoBegin runs once, DoRepeatedly runs until it returns false or a stop is
// requested, and DoDone runs once at the end, on the thread itself.
//
// An auto-delete thread is detached and deletes its own object when it ends;
// any other thread is joinable and belongs to its creator, whose usual
// shutdown is Stop, Join, then delete.
class BThread {
 public:
  BThread(bool autoDelete, unsigned long stackSize, bool thirdFlag);
  // Neither stops nor joins: the thread must have ended.
  virtual ~BThread();
  BThread(const BThread&) = delete;
  BThread& operator=(const BThread&) = delete;

  // Starts the system thread; true when it was created. A thread that could
  // not be created has no handle and counts as stopped; an auto-delete one
  // is deleted at once (its DoDone never runs), so on false the caller must
  // not touch it and does the work or reports the failure itself. On true
  // an auto-delete object may already be gone as well.
  bool Run();

  virtual void DoBegin();
  // Returns true to be called again. The default ends the thread at once.
  virtual bool DoRepeatedly();
  virtual void DoDone();

  // Asks the loop to end after the iteration in progress; does not wait.
  void Stop();
  // Same as Stop: no signal is sent (see the .cpp). Returns 0.
  int Kill();
  // Waits for a joinable thread to end; 0 at once when it never started.
  int Join();

  // Started and no stop requested yet.
  bool IsRunning() const;
  // True exactly when called on this object's own system thread.
  bool IsCurrentThread() const;
  pthread_t* GetID() const { return fHandle; }
  void ClearData();

  void Suspend() {}
  void Resume() {}

  // Count of users of the thread layer: each program calls Startup before it
  // starts any thread and Shutdown at its end.
  static void BThreadsStartup();
  static void BThreadsShutdown();
  static int sBThreadsInitialized;

  // Suspends the calling thread; any count of milliseconds is honoured.
  static void Sleep(unsigned long milliseconds);
  // Processors currently available to this process (at least 1).
  static int NumCPUs();

  // Identity of the calling thread: equal on one thread for its whole life,
  // distinct between threads alive at the same time. Only ever compared.
  static void* CurrentThread();
  // True on the thread that entered main().
  static bool CurrentThreadIsMainThread();

 private:
  static void* ThreadEntry(void* self);
  static void ThreadExit(BThread* self);

  unsigned long fStackSize;
  pthread_t* fHandle;
  std::atomic<bool> fStopRequested;
  std::atomic<bool> fDone;
  bool fAutoDelete;
  bool fThirdFlag;  // kept for callers; the thread layer does not read it
  std::atomic<bool> fStarted;
};
