#include "BCacheBase.h"

#include <climits>

BCacheBase::BCacheBase(BucketBase* first, int count, unsigned bucketSize)
    : fHits(0), fMisses(0), fQuickRebinds(0), fCount(0), fFmgr(nullptr), fHead(nullptr) {
  Init(first, count, bucketSize);
}

BCacheBase::~BCacheBase() { SetFmgr(nullptr); }

void BCacheBase::Init(BucketBase* first, int count, unsigned bucketSize) {
  fHits = fMisses = fQuickRebinds = 0;
  fHead = nullptr;
  fCount = 0;
  if (first == nullptr || count <= 0 || bucketSize < sizeof(BucketBase)) return;
  char* base = reinterpret_cast<char*>(first);
  auto at = [&](int i) { return reinterpret_cast<BucketBase*>(base + static_cast<size_t>(i) * bucketSize); };
  for (int i = 0; i < count; ++i) {
    BucketBase* b = at(i);
    b->Empty();
    b->fNext = at(i + 1 < count ? i + 1 : 0);
    b->fPrev = at(i > 0 ? i - 1 : count - 1);
  }
  fHead = first;
  fCount = count;
}

void BCacheBase::SetFmgr(Fmgr* fmgr) {
  if (fmgr == fFmgr) return;
  if (fmgr != nullptr) fmgr->AddRef();
  if (fFmgr != nullptr && fFmgr->DropRef() <= 0) delete fFmgr;
  fFmgr = fmgr;
}

BucketBase* BCacheBase::FindBkt(long address) const {
  if (address == 0) return nullptr;
  BucketBase* b = fHead;
  for (int i = 0; i < fCount; ++i, b = b->fNext)
    if (b->fAddress == address) return b;
  return nullptr;
}

void BCacheBase::MoveToFront(BucketBase* bucket) {
  if (bucket == nullptr || bucket == fHead) return;
  if (bucket == fHead->fPrev) {
    // The least recently used bucket: turning the ring one step is enough.
    fHead = bucket;
    return;
  }
  bucket->fPrev->fNext = bucket->fNext;
  bucket->fNext->fPrev = bucket->fPrev;
  BucketBase* last = fHead->fPrev;
  bucket->fPrev = last;
  bucket->fNext = fHead;
  last->fNext = bucket;
  fHead->fPrev = bucket;
  fHead = bucket;
}

bool BCacheBase::WriteBack(BucketBase* bucket) {
  if (fFmgr == nullptr || !fFmgr->IsUsable(true)) return false;
  bucket->WriteBlock(fFmgr);
  if (!fFmgr->IsGood()) return false;
  bucket->fDirty = 0;
  return true;
}

BucketBase* BCacheBase::Evictable() {
  if (fHead == nullptr) return nullptr;
  BucketBase* b = fHead->fPrev;
  for (int i = 0; i < fCount; ++i, b = b->fPrev) {
    if (b->fLockCount > 0) continue;
    // A dirty block that cannot be written stays cached rather than lost.
    if (b->fDirty && b->fAddress != 0 && !WriteBack(b)) return nullptr;
    return b;
  }
  return nullptr;
}

BucketBase* BCacheBase::AcquireBkt() {
  BucketBase* b = Evictable();
  if (b != nullptr) MoveToFront(b);
  return b;
}

BucketBase* BCacheBase::ReserveBkt(long address, int read) {
  if (address == 0) return nullptr;
  BucketBase* b = FindBkt(address);
  if (b != nullptr) {
    ++fHits;
    MoveToFront(b);
    ++b->fLockCount;
    return b;
  }
  ++fMisses;
  b = Evictable();
  if (b == nullptr) return nullptr;
  MoveToFront(b);
  b->fAddress = address;
  b->fLockCount = 0;
  b->fDirty = 0;
  if (read && fFmgr != nullptr && fFmgr->IsUsable(false)) b->ReadBlock(fFmgr);
  if (fFmgr == nullptr || !fFmgr->IsUsable(false)) {
    // What the bucket holds is not the block: it must not be found later.
    b->Empty();
    return nullptr;
  }
  ++b->fLockCount;
  return b;
}

void BCacheBase::Flush(int clear) {
  if (fHead == nullptr) return;
  BucketBase* b = fHead;
  if (fFmgr != nullptr && fFmgr->IsUsable(true)) {
    for (int i = 0; i < fCount; ++i, b = b->fNext)
      if (b->fDirty && b->fAddress != 0) WriteBack(b);
  }
  if (clear) {
    for (int i = 0; i < fCount; ++i, b = b->fNext) b->Empty();
  }
}

void BCacheBase::Clear() {
  if (fFmgr != nullptr) Flush(1);
  fHits = fMisses = fQuickRebinds = 0;
}

// ---------------------------------------------------------------------------
// Coptrb

BucketBase* Coptrb::Alloc(unsigned long size, long address) {
  Release();
  fBucket = nullptr;
  bool allocated = false;
  if (address == 0 && fCache != nullptr && fCache->fFmgr != nullptr && size <= UINT_MAX) {
    address = fCache->fFmgr->Alloc(static_cast<unsigned>(size));
    allocated = address != 0;
  }
  BucketBase* b = fCache != nullptr ? fCache->ReserveBkt(address, 0) : nullptr;
  if (b == nullptr) {
    // A new block nobody can reach would be lost space.
    if (allocated) fCache->fFmgr->Free(static_cast<unsigned>(size), address);
    fAddress = 0;
    return nullptr;
  }
  b->fDirty = 1;
  fBucket = b;
  fLocked = 1;
  fAddress = address;
  return b;
}

BucketBase* Coptrb::Bind() {
  if (fLocked) {
    if (HoldsBlock()) return fBucket;  // one handle holds one lock
    // The cache emptied the bucket (Flush with clear, Clear, a Delete through
    // another handle) and its lock went with it; the bucket may hold another
    // block by now.
    fLocked = 0;
  }
  if (fBucket != nullptr && fAddress != 0 && fBucket->fAddress == fAddress) {
    if (fBucket->fLockCount < 0) fBucket->fLockCount = 0;
    ++fBucket->fLockCount;
    if (fCache != nullptr) ++fCache->fQuickRebinds;
    fLocked = 1;
    return fBucket;
  }
  fBucket = fCache != nullptr ? fCache->ReserveBkt(fAddress, 1) : nullptr;
  fLocked = fBucket != nullptr;
  return fBucket;
}

void Coptrb::Release() {
  if (!fLocked) return;
  // A bucket that no longer holds the block lost this handle's lock when it
  // was emptied; the locks it carries now are other handles'.
  if (HoldsBlock() && fBucket->fLockCount > 0) --fBucket->fLockCount;
  fLocked = 0;
}

void Coptrb::NotifyUseOf() {
  if (fLocked && fCache != nullptr) fCache->MoveToFront(fBucket);
}

void Coptrb::Copy(const Coptrb& other) {
  if (&other == this) return;
  Release();
  fAddress = other.fAddress;
  fBucket = other.fBucket;
  fCache = other.fCache;
}

bool Coptrb::Delete(unsigned long size) {
  // Only the bucket that still holds this block is this handle's business.
  bool holdsBlock = HoldsBlock();
  if (!fLocked && holdsBlock && fBucket->fLockCount > 0) return fLocked;  // others use it
  if (fLocked && (fBucket == nullptr || fBucket->fLockCount <= 0)) return fLocked;
  if (fAddress != 0 && fCache != nullptr && fCache->fFmgr != nullptr && size <= UINT_MAX)
    fCache->fFmgr->Free(static_cast<unsigned>(size), fAddress);
  Release();
  if (holdsBlock) fBucket->Empty();
  fAddress = 0;
  return fLocked;
}
