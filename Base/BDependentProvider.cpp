#include "BDependentProvider.h"

namespace {

// Capacity of a list when its first entry is added.
const short kListCapacity = 8;

bool Holds(BDependentProvider::List* list, BDependentProvider* item) {
  return list != nullptr && list->FindItemIndex(item) >= 0;
}

// One delivery in progress on this thread. A dependent may destroy the
// provider that is sending to it; the provider's destructor marks every
// delivery of its own as gone, so the walk stops instead of stepping on
// through the freed list. Deliveries nest (a dependent may send in turn),
// so they are chained from the innermost outward.
struct Delivery {
  const BDependentProvider* provider;
  bool gone;
  Delivery* outer;
};

thread_local Delivery* tInnermostDelivery = nullptr;

// Keeps a delivery chained for the length of one walk, however it ends.
class DeliveryScope {
 public:
  explicit DeliveryScope(const BDependentProvider* provider)
      : fDelivery{provider, false, tInnermostDelivery} {
    tInnermostDelivery = &fDelivery;
  }
  ~DeliveryScope() { tInnermostDelivery = fDelivery.outer; }
  DeliveryScope(const DeliveryScope&) = delete;
  DeliveryScope& operator=(const DeliveryScope&) = delete;

  bool ProviderGone() const { return fDelivery.gone; }

 private:
  Delivery fDelivery;
};

}  // namespace

void BDependentProvider::Link(List*& list, BDependentProvider* item) {
  if (list == nullptr) list = new List(kListCapacity);
  if (!list->Includes(item)) list->Add(item);
}

void BDependentProvider::Unlink(List* list, BDependentProvider* item) {
  if (list != nullptr) list->Remove(item);
}

BDependentProvider::~BDependentProvider() {
  for (Delivery* d = tInnermostDelivery; d != nullptr; d = d->outer) {
    if (d->provider == this) d->gone = true;
  }

  // Each side is walked from the last entry to the first, so a hook that
  // removes the entry it is given does not make the walk skip another. A
  // hook that leaves its link in place (an override that does not unlink)
  // has the link cut here, so the other object keeps no pointer to this
  // one. An entry that is gone from the list after its hook (unlinked, or
  // destroyed, which unlinks it) is not touched again.
  while (fDependents != nullptr && fDependents->GetCount() > 0) {
    BDependentProvider* d = fDependents->LastItem();
    d->DeletingProvider(this);
    if (Holds(fDependents, d)) {
      Unlink(fDependents, d);
      Unlink(d->fProviders, this);
    }
  }
  delete fDependents;
  fDependents = nullptr;

  while (fProviders != nullptr && fProviders->GetCount() > 0) {
    BDependentProvider* p = fProviders->LastItem();
    p->DeletingDependent(this);
    if (Holds(fProviders, p)) {
      Unlink(fProviders, p);
      Unlink(p->fDependents, this);
    }
  }
  delete fProviders;
  fProviders = nullptr;
}

void BDependentProvider::DeletingProvider(BDependentProvider* p) { RemoveProvider(p); }

void BDependentProvider::DeletingDependent(BDependentProvider* d) { RemoveDependent(d); }

void BDependentProvider::ProcessProviderMessage(BDependentProvider*, Message&) {}

void BDependentProvider::AddDependent(BDependentProvider* d) {
  if (d == nullptr) return;
  Link(fDependents, d);
  Link(d->fProviders, this);
}

void BDependentProvider::AddProvider(BDependentProvider* p) {
  if (p != nullptr) p->AddDependent(this);
}

void BDependentProvider::RemoveDependent(BDependentProvider* d) {
  if (d == nullptr) return;
  Unlink(fDependents, d);
  Unlink(d->fProviders, this);
}

void BDependentProvider::RemoveProvider(BDependentProvider* p) {
  if (p != nullptr) p->RemoveDependent(this);
}

void BDependentProvider::SendMessageToDependents(Message& m) {
  if (fDependents == nullptr) return;
  DeliveryScope scope(this);
  BVoidPtrArrayIterator it(fDependents, 1);
  void* item = nullptr;
  // Once a dependent has destroyed this provider, neither this object nor
  // its list may be read again: the remaining dependents were already told
  // of the destruction and unlinked, so the message simply ends there.
  while (!scope.ProviderGone() && it.Next(item) != 0) {
    if (item != nullptr) static_cast<BDependentProvider*>(item)->ProcessProviderMessage(this, m);
  }
}
