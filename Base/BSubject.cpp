#include "BSubject.h"

void BObserver::ObserverUpdate(BSubject*, BSubjectData*, void*) {}

void BSubject::Attach(BObserver* o) { fObservers.Append(o); }

void BSubject::Detach(BObserver* o) {
  for (long i = 0; i < fObservers.fCount; ++i) {
    if (fObservers.fItems[i] == o) {
      fObservers.Remove(i);
      return;
    }
  }
}

void BSubject::Notify(BSubjectData* data, void* arg) {
  try {
    for (long i = 0; i < fObservers.fCount; ++i) fObservers.fItems[i]->ObserverUpdate(this, data, arg);
  } catch (...) {
  }
}
