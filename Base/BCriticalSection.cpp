/*
 * Builds a lock on a heap-allocated pthread mutex, which is freed with the object.
 */
#include "BCriticalSection.h"

BCriticalSection::BCriticalSection() : fLock(new pthread_mutex_t) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // A thread that enters twice must leave twice before another can enter.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(fLock, &attr);
  pthread_mutexattr_destroy(&attr);
}

BCriticalSection::~BCriticalSection() {
  pthread_mutex_destroy(fLock);
  delete fLock;
}

void BCriticalSection::Enter() { pthread_mutex_lock(fLock); }

void BCriticalSection::Leave() { pthread_mutex_unlock(fLock); }
