#pragma once

// A fixed set of caller-provided buckets, each caching one block of a block
// file (Fmgr), in least-recently-used order with lock counts and dirty flags.
// A bucket with locks is never evicted; a dirty bucket is written back before
// it takes another block. Coptrb is a handle to one block through a cache.

#include <cstdint>

#include "Fmgr.h"

// The caller's bucket class derives from this and adds the block's data.
class BucketBase {
 public:
  BucketBase() : fAddress(0), fLockCount(0), fDirty(0), fPrev(nullptr), fNext(nullptr) {}
  virtual ~BucketBase() {}

  // Reads the bucket's block (at GetAddress()) from the file, or writes it
  // back. Failures are reported by the file manager's good flag.
  virtual void ReadBlock(Fmgr* fmgr) = 0;
  virtual void WriteBlock(Fmgr* fmgr) = 0;

  long GetAddress() const { return fAddress; }
  int GetLockCount() const { return fLockCount; }
  bool IsDirty() const { return fDirty != 0; }
  // Set after changing the data, so the block is written back.
  void SetDirty() { fDirty = 1; }

 private:
  friend class BCacheBase;
  friend class Coptrb;

  void Empty() {
    fAddress = 0;
    fLockCount = 0;
    fDirty = 0;
  }

  long fAddress;  // 0: empty
  int32_t fLockCount;
  uint8_t fDirty;
  BucketBase* fPrev;
  BucketBase* fNext;
};

class BCacheBase {
 public:
  // count buckets lying bucketSize bytes apart from first (memory of the
  // caller), all empty; the first is the most recently used.
  BCacheBase(BucketBase* first, int count, unsigned bucketSize);
  // Drops the cache's reference to the file manager (deleting it when that
  // was the last). Buckets are not written back: Flush or Clear first.
  virtual ~BCacheBase();
  BCacheBase(const BCacheBase&) = delete;
  BCacheBase& operator=(const BCacheBase&) = delete;

  void Init(BucketBase* first, int count, unsigned bucketSize);
  // The cache holds one reference to the file manager it uses.
  void SetFmgr(Fmgr* fmgr);
  Fmgr* GetFmgr() const { return fFmgr; }

  // The bucket holding address, locked once more; null for address 0, when
  // every bucket is locked, or when the block could not be had.
  virtual BucketBase* ReserveBkt(long address, int read);
  // The bucket holding address, or null; nothing changes.
  BucketBase* FindBkt(long address) const;
  // The least recently used bucket without locks, written back when dirty
  // and moved to the front; it keeps its address and gets no lock.
  BucketBase* AcquireBkt();
  void MoveToFront(BucketBase* bucket);
  // Writes back every dirty bucket; with clear, empties every bucket.
  void Flush(int clear);
  // Flush(1) and zero counters.
  void Clear();

  long GetHits() const { return fHits; }
  long GetMisses() const { return fMisses; }
  long GetQuickRebinds() const { return fQuickRebinds; }
  int GetBucketCount() const { return fCount; }
  BucketBase* GetHead() const { return fHead; }  // most recently used

 private:
  friend class Coptrb;

  // The unlocked least recently used bucket, written back when dirty; null
  // when none is free or the write-back failed.
  BucketBase* Evictable();
  bool WriteBack(BucketBase* bucket);

  long fHits;
  long fMisses;
  long fQuickRebinds;
  int32_t fCount;
  Fmgr* fFmgr;
  BucketBase* fHead;
};

// A handle to one block through a cache.
class Coptrb {
 public:
  explicit Coptrb(BCacheBase* cache = nullptr, long address = 0)
      : fAddress(address), fBucket(nullptr), fCache(cache), fLocked(0) {}
  // Gives back a held lock.
  ~Coptrb() { Release(); }
  Coptrb(const Coptrb&) = delete;
  Coptrb& operator=(const Coptrb&) = delete;

  // A new block of size bytes (address 0) or the block at address, in a
  // locked dirty bucket that is not read from the file; null when no bucket
  // (or no block) could be had.
  BucketBase* Alloc(unsigned long size, long address = 0);
  // Locks the block's bucket, reading the block when it is not cached.
  BucketBase* Bind();
  void Release();
  // Makes the bucket the most recently used.
  void NotifyUseOf();
  // Takes the other handle's block, bucket and cache, without a lock.
  void Copy(const Coptrb& other);
  // Frees the block and empties its bucket; the locked flag is returned
  // (refused while other handles lock the bucket).
  bool Delete(unsigned long size);

  long GetAddress() const { return fAddress; }
  BucketBase* GetBucket() const { return fBucket; }
  bool IsLocked() const { return fLocked != 0; }

 private:
  // The handle's bucket still caches the handle's block.
  bool HoldsBlock() const { return fBucket != nullptr && fAddress != 0 && fBucket->fAddress == fAddress; }

  long fAddress;
  BucketBase* fBucket;
  BCacheBase* fCache;
  uint8_t fLocked;
};
