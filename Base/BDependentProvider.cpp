#include "BDependentProvider.h"

namespace {

// Capacity of a list when its first entry is added.
const short kListCapacity = 8;

bool Holds(BDependentProvider::List* list, BDependentProvider* item) {
  return list != nullptr && list->FindItemIndex(item) >= 0;
}

}  // namespace

void BDependentProvider::Link(List*& list, BDependentProvider* item) {
  if (list == nullptr) list = new List(kListCapacity);
  if (!list->Includes(item)) list->Add(item);
}

void BDependentProvider::Unlink(List* list, BDependentProvider* item) {
  if (list != nullptr) list->Remove(item);
}

BDependentProvider::~BDependentProvider() {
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
  BVoidPtrArrayIterator it(fDependents, 1);
  void* item = nullptr;
  while (it.Next(item) != 0) {
    if (item != nullptr) static_cast<BDependentProvider*>(item)->ProcessProviderMessage(this, m);
  }
}
