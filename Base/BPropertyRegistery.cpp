#include "BPropertyRegistery.h"

#include <cstddef>
#include <vector>

BPropertyRegistery::BPropertyRegistery(void* owner) : BPtrArray(8, 8), fOwner(owner) {}

BPropertyRegistery::~BPropertyRegistery() { PurgeAll(); }

bool BPropertyRegistery::AttachProperty(BDynamicProperty* p, bool replace) {
  if (p == nullptr) return false;
  unsigned index = GetIdxFromName(p->fId);
  if (index == 0xFFFFFFFFu) {
    Add(p);
    return p->Initialize(fOwner);
  }
  if (!replace) return false;
  BDynamicProperty* old = Item(index);
  if (old == p) {
    // p is the registered property itself: releasing the old one would
    // destroy p. It is terminated and initialised again instead.
    p->Terminate(fOwner);
    return p->Initialize(fOwner);
  }
  old->Terminate(fOwner);
  // The slot holds p before the old property goes, so the registry never
  // lists a released property. Terminate may have moved it: look again.
  long at = FindItemIndex(old);
  if (at >= 0) {
    SetAt(static_cast<int>(at), p);
  } else {
    Add(p);
  }
  old->Release();
  return p->Initialize(fOwner);
}

bool BPropertyRegistery::RemoveProperty(unsigned id) {
  unsigned index = GetIdxFromName(id);
  if (index == 0xFFFFFFFFu) return false;
  BDynamicProperty* p = Item(index);
  bool result = p->Terminate(fOwner);
  // Terminate may have changed the registry: find the property again.
  long at = FindItemIndex(p);
  if (at >= 0) RemoveAt(static_cast<int>(at), 1);
  p->Release();
  return result;
}

bool BPropertyRegistery::PurgeAll() {
  for (long i = 0; i < fCount; ++i) Item(i)->Terminate(fOwner);
  // The registry is emptied before the releases, so none of them can reach
  // a property that is already gone through it.
  std::vector<BDynamicProperty*> leaving;
  leaving.reserve(static_cast<size_t>(fCount));
  for (long i = 0; i < fCount; ++i) leaving.push_back(Item(i));
  Resize(0);
  for (BDynamicProperty* p : leaving) p->Release();
  return true;
}

bool BPropertyRegistery::HasProperty(unsigned id, bool) { return GetIdxFromName(id) != 0xFFFFFFFFu; }

BDynamicProperty* BPropertyRegistery::GetProperty(unsigned id) {
  unsigned index = GetIdxFromName(id);
  return index == 0xFFFFFFFFu ? nullptr : Item(index);
}

unsigned BPropertyRegistery::GetIdxFromName(unsigned id) {
  for (long i = 0; i < fCount; ++i) {
    if (Item(i)->fId == id) return static_cast<unsigned>(i);
  }
  return 0xFFFFFFFFu;
}

BDynamicProperty* BPropertyRegistery::GetEntryByIdx(unsigned i) {
  if (static_cast<long>(i) >= fCount) return nullptr;
  return Item(i);
}

void BPropertyRegistery::SaveAll(BFile* file, void* context) {
  for (long i = 0; i < fCount; ++i) Item(i)->Write(file, context);
}
