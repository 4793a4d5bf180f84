/*
 * Keeps a duplicate-free list of threads under two locks, taken group first and then array, and
 * finishes the members off by joining and deleting them.
 */
#include "BThreadGroup.h"

#include "BThread.h"

BThreadGroup::BThreadGroup() : fThreads(8, 4) {}

long BThreadGroup::FindThread(BThread* thread) const {
  for (long i = 0; i < fThreads.fCount; ++i) {
    if (fThreads.fItems[i] == thread) return i;
  }
  return -1;
}

int BThreadGroup::AddThread(BThread* thread) {
  if (thread == nullptr) return 0;
  BCriticalSectionLocker group(fGroupLock);
  BCriticalSectionLocker array(fArrayLock);
  if (FindThread(thread) < 0) fThreads.Append(thread);
  return 0;
}

int BThreadGroup::RemoveThread(BThread* thread, bool deleteIt) {
  if (thread == nullptr) return 0;
  BCriticalSectionLocker group(fGroupLock);
  BCriticalSectionLocker array(fArrayLock);
  const long index = FindThread(thread);
  if (index >= 0) {
    fThreads.Remove(index);
    if (deleteIt) delete thread;
  }
  return 0;
}

void BThreadGroup::JoinAllThreads(bool) {
  BCriticalSectionLocker group(fGroupLock);
  // Deleting waits until the last join, so no member's object goes while another member still
  // runs. On a second call the null test skips the emptied slots.
  for (long i = 0; i < fThreads.fCount; ++i) {
    if (fThreads.fItems[i] != nullptr) fThreads.fItems[i]->Join();
  }
  for (long i = 0; i < fThreads.fCount; ++i) {
    delete fThreads.fItems[i];
    fThreads.fItems[i] = nullptr;
  }
}
