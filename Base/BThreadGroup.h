#pragma once

#include "BArray.h"
#include "BCriticalSection.h"

class BThread;

// A set of threads that are joined and deleted together. The group deletes
// its members only in JoinAllThreads and RemoveThread(..., true).
class BThreadGroup {
 public:
  BThreadGroup();
  BThreadGroup(const BThreadGroup&) = delete;
  BThreadGroup& operator=(const BThreadGroup&) = delete;

  // Appends thread unless it is null or already a member. Returns 0.
  int AddThread(BThread* thread);
  // Takes thread out of the group, deleting it when deleteIt is set; nothing
  // for null or a thread that is not a member. Returns 0.
  int RemoveThread(BThread* thread, bool deleteIt);
  // Joins every member in order, then deletes each and empties its slot (the
  // slots stay in the array). Holds the group lock throughout, so an add or
  // remove from another thread waits until every member has ended; a member
  // must therefore not add or remove threads of its own group.
  void JoinAllThreads(bool unused);

 private:
  long FindThread(BThread* thread) const;

  BArray<BThread*> fThreads;
  BCriticalSection fArrayLock;
  BCriticalSection fGroupLock;
};
