#pragma once

#include "BArray.h"

class BSubject;

// What happened, as a subject tells its observers.
struct BSubjectData {
  explicit BSubjectData(long value) : fValue(value) {}
  long fValue;
};

class BObserver {
 public:
  virtual ~BObserver() {}
  // Called by a subject the observer is attached to; does nothing here.
  virtual void ObserverUpdate(BSubject* subject, BSubjectData* data, void* arg);
};

// A plain observer list. The observers are not owned, and the subject is not
// told when one is destroyed: an observer detaches itself first.
class BSubject {
 public:
  BSubject() : fObservers(8, 4) {}
  // Ends any Notify round of this subject in progress on this thread.
  virtual ~BSubject();

  // Appends o; the same observer may be attached more than once.
  virtual void Attach(BObserver* o);
  // Removes the first occurrence of o; nothing when absent.
  virtual void Detach(BObserver* o);
  // Calls every observer, first to last, while the index is below the
  // current count. An observer that throws ends the round: the exception is
  // swallowed and the remaining observers are not called. An observer that
  // destroys the subject ends the round too: the observers after it are not
  // called.
  virtual void Notify(BSubjectData* data, void* arg);

  BArray<BObserver*> fObservers;
};
