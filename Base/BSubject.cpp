#include "BSubject.h"

namespace {

// One Notify round in progress on this thread. An observer may destroy the
// subject that is telling it; the subject's destructor marks every round of
// its own as gone, so the loop stops instead of reading the freed list.
// Rounds nest (an observer may notify in turn), so they are chained from the
// innermost outward.
struct Round {
  const BSubject* subject;
  bool gone;
  Round* outer;
};

thread_local Round* tInnermostRound = nullptr;

// Keeps a round chained for the length of one loop, however it ends.
class RoundScope {
 public:
  explicit RoundScope(const BSubject* subject) : fRound{subject, false, tInnermostRound} {
    tInnermostRound = &fRound;
  }
  ~RoundScope() { tInnermostRound = fRound.outer; }
  RoundScope(const RoundScope&) = delete;
  RoundScope& operator=(const RoundScope&) = delete;

  bool SubjectGone() const { return fRound.gone; }

 private:
  Round fRound;
};

}  // namespace

void BObserver::ObserverUpdate(BSubject*, BSubjectData*, void*) {}

BSubject::~BSubject() {
  for (Round* r = tInnermostRound; r != nullptr; r = r->outer) {
    if (r->subject == this) r->gone = true;
  }
}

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
  RoundScope scope(this);
  try {
    // Once an observer has destroyed this subject, neither the subject nor
    // its list may be read again: the round simply ends there.
    for (long i = 0; !scope.SubjectGone() && i < fObservers.fCount; ++i)
      fObservers.fItems[i]->ObserverUpdate(this, data, arg);
  } catch (...) {
  }
}
