/*
 * Hands each call straight to the POSIX lock and returns its code, so callers must check it before
 * relying on the lock.
 */
#include "BRWLock.h"

BRWLock::BRWLock() { pthread_rwlock_init(&fLock, nullptr); }
BRWLock::~BRWLock() { pthread_rwlock_destroy(&fLock); }
int BRWLock::ReadLock() { return pthread_rwlock_rdlock(&fLock); }
int BRWLock::TryReadLock() { return pthread_rwlock_tryrdlock(&fLock); }
int BRWLock::WriteLock() { return pthread_rwlock_wrlock(&fLock); }
int BRWLock::TryWriteLock() { return pthread_rwlock_trywrlock(&fLock); }
int BRWLock::Unlock() { return pthread_rwlock_unlock(&fLock); }
