#pragma once

#include <pthread.h>

// Recursive mutex, entirely inline, embedded as a member by mesh records and
// other classes.
class BMutex {
 public:
  BMutex() {
    pthread_mutexattr_init(&fAttr);
    pthread_mutexattr_settype(&fAttr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&fMutex, &fAttr);
  }
  virtual ~BMutex() {
    pthread_mutex_destroy(&fMutex);
    pthread_mutexattr_destroy(&fAttr);
  }
  BMutex(const BMutex&) = delete;
  BMutex& operator=(const BMutex&) = delete;

  int Lock() { return pthread_mutex_lock(&fMutex); }
  int Unlock() { return pthread_mutex_unlock(&fMutex); }

 private:
  pthread_mutex_t fMutex;
  pthread_mutexattr_t fAttr;
};
