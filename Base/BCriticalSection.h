#pragma once

#include <pthread.h>

// Recursive lock. Safe to construct as a static before any thread runs.
class BCriticalSection {
 public:
  BCriticalSection();
  ~BCriticalSection();
  BCriticalSection(const BCriticalSection&) = delete;
  BCriticalSection& operator=(const BCriticalSection&) = delete;

  void Enter();
  void Leave();

 private:
  pthread_mutex_t* fLock;
};

// Holds a critical section for the lifetime of a scope.
class BCriticalSectionLocker {
 public:
  explicit BCriticalSectionLocker(BCriticalSection& cs) : fCS(cs) { fCS.Enter(); }
  ~BCriticalSectionLocker() { fCS.Leave(); }
  BCriticalSectionLocker(const BCriticalSectionLocker&) = delete;
  BCriticalSectionLocker& operator=(const BCriticalSectionLocker&) = delete;

 private:
  BCriticalSection& fCS;
};
