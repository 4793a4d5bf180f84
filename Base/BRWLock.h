#pragma once

#include <pthread.h>

// Reader/writer lock, not recursive. Every operation returns the POSIX result
// code: 0 on success, an error number (EBUSY for a refused try) otherwise.
class BRWLock {
 public:
  BRWLock();
  ~BRWLock();
  BRWLock(const BRWLock&) = delete;
  BRWLock& operator=(const BRWLock&) = delete;

  int ReadLock();
  int TryReadLock();
  int WriteLock();
  int TryWriteLock();
  int Unlock();

 private:
  pthread_rwlock_t fLock;
};
