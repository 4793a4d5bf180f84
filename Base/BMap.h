#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "BString.h"
#include "PB_Assert.h"

// Iteration cursor of the hash maps: null at the end, the value -1 before the
// first entry, otherwise the entry to be delivered next.
typedef void* POSITION;

// A block of map entries: this header, then the entries directly behind it.
// A map chains its blocks newest first.
struct BPlex {
  BPlex* pNext;

  void* data() { return this + 1; }

  // Allocates a block with room for count elements of elementSize bytes,
  // links it in front of head and returns it. Throws std::bad_alloc when no
  // memory can be had (head is then unchanged).
  static BPlex* Create(BPlex*& head, unsigned count, unsigned elementSize);
  // Frees this block and every block behind it.
  void FreeDataChain();
};

// First field of every map entry: the next entry of the same bucket, or of
// the free list.
struct BMapLink {
  BMapLink* pNext;
};

// Hash of a text key: h = h * 33 + c over its bytes, each byte taken as a
// signed 8-bit number, in wrapping 32-bit arithmetic. Stored tables and
// iteration order depend on these exact values.
uint32_t BMapHashString(const char* key);

// Bucket table, entry blocks and free list shared by every map class. The
// fields are kept in this order with no virtual table: callers rely on the
// layout.
class BMapCore {
 public:
  int GetCount() const { return m_nCount; }
  POSITION GetStartPosition() const { return m_nCount == 0 ? nullptr : BeforeStart(); }

  BMapCore(const BMapCore&) = delete;
  BMapCore& operator=(const BMapCore&) = delete;

 protected:
  BMapCore(int blockSize, unsigned tableSize);
  ~BMapCore() = default;

  static POSITION BeforeStart() { return reinterpret_cast<POSITION>(intptr_t(-1)); }

  // Makes the zeroed bucket table of m_nHashTableSize buckets.
  void MakeTable();
  // Drops the table (not the entries) and records size; a zeroed table is
  // made at once when allocNow is true.
  void ResetTable(unsigned size, bool allocNow);
  // Pops an unused entry of entrySize bytes, adding a block when none is
  // left, and counts it. The caller constructs its entry in the storage.
  BMapLink* TakeEntry(size_t entrySize);
  // Puts the storage of an entry already destroyed back on the free list and
  // uncounts it.
  void GiveBackEntry(void* storage);
  // Frees the table and every block; count 0, free list empty.
  void FreeStorage();
  // Head of the first non-empty bucket at or after bucket; null when none.
  BMapLink* FirstFrom(uint32_t bucket) const;

  BMapLink** m_pHashTable;
  uint32_t m_nHashTableSize;
  int32_t m_nCount;
  BMapLink* m_pFreeList;
  BPlex* m_pBlocks;
  int32_t m_nBlockSize;
};

namespace BMapDetail {

// Key kinds: how a key is passed, stored, hashed, compared and handed out.
struct PtrKey {
  typedef void* Arg;
  typedef void* Stored;
  static uint32_t Hash(void* key) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)) >> 4; }
  static uint32_t HashStored(void* key) { return Hash(key); }
  static bool Equal(void* stored, void* key) { return stored == key; }
  static void Store(void*& stored, void* key) { stored = key; }
};

struct IntKey {
  typedef int Arg;
  typedef int Stored;
  static uint32_t Hash(int key) { return static_cast<uint32_t>(key) >> 4; }
  static uint32_t HashStored(int key) { return Hash(key); }
  static bool Equal(int stored, int key) { return stored == key; }
  static void Store(int& stored, int key) { stored = key; }
};

// A null text key is taken as the empty text.
struct StringKey {
  typedef const char* Arg;
  typedef BString Stored;
  static uint32_t Hash(const char* key) { return BMapHashString(key ? key : ""); }
  static uint32_t HashStored(const BString& key) { return BMapHashString(key.c_str()); }
  static bool Equal(const BString& stored, const char* key) { return strcmp(stored.c_str(), key ? key : "") == 0; }
  static void Store(BString& stored, const char* key) { stored = key ? key : ""; }
};

// Value an entry gets when operator[] creates it.
template <class V>
struct NewZero {
  static V Make() { return V(); }
};
struct NewMinusOne {
  static int Make() { return -1; }
};

// Entry layouts: next, the bucket index where the map keeps it, key, value.
template <class KS, class V, bool kStoreBucket>
struct Assoc;
template <class KS, class V>
struct Assoc<KS, V, true> : BMapLink {
  uint32_t nBucket;
  KS key;
  V value;
};
template <class KS, class V>
struct Assoc<KS, V, false> : BMapLink {
  KS key;
  V value;
};

}  // namespace BMapDetail

// Separate-chaining hash map over BMapCore. Key is one of the key kinds
// above, V the value type, NewValue gives the value of a new entry, and
// kStoreBucket tells whether entries record their bucket index.
template <class Key, class V, class NewValue, bool kStoreBucket>
class BMapT : public BMapCore {
 public:
  typedef typename Key::Arg KeyArg;
  typedef typename Key::Stored KeyStored;
  typedef BMapDetail::Assoc<KeyStored, V, kStoreBucket> CAssoc;

  ~BMapT() { RemoveAll(); }

  // Records size as the table size; makes a zeroed table now when allocNow
  // is true. Meant for an empty map; entries already present are moved into
  // the new table rather than lost.
  void InitHashTable(unsigned size, bool allocNow = true) {
    if (size == 0) size = 1;
    if (m_nCount > 0 && m_pHashTable) {
      Rehash(size);
      return;
    }
    ResetTable(size, allocNow);
  }

  // Releases every entry and gives back the table and all blocks; the sizes
  // stay.
  void RemoveAll() {
    if (m_pHashTable) {
      for (uint32_t b = 0; b < m_nHashTableSize; ++b) {
        for (BMapLink* l = m_pHashTable[b]; l;) {
          CAssoc* a = static_cast<CAssoc*>(l);
          l = l->pNext;
          a->~CAssoc();
        }
      }
    }
    FreeStorage();
  }

  // The value of key, creating the entry with the new value when absent.
  V& operator[](KeyArg key) {
    unsigned bucket;
    CAssoc* a = GetAssocAt(key, bucket);
    if (a) return a->value;
    if (!m_pHashTable) MakeTable();
    a = NewAssoc();
    if constexpr (kStoreBucket) a->nBucket = bucket;
    Key::Store(a->key, key);
    a->value = NewValue::Make();
    a->pNext = m_pHashTable[bucket];
    m_pHashTable[bucket] = a;
    return a->value;
  }

  bool Lookup(KeyArg key, V& value) const {
    unsigned bucket;
    const CAssoc* a = GetAssocAt(key, bucket);
    if (!a) return false;
    value = a->value;
    return true;
  }

  bool RemoveKey(KeyArg key) {
    if (!m_pHashTable) return false;
    const uint32_t bucket = Key::Hash(key) % m_nHashTableSize;
    for (BMapLink** link = &m_pHashTable[bucket]; *link; link = &(*link)->pNext) {
      CAssoc* a = static_cast<CAssoc*>(*link);
      if (Key::Equal(a->key, key)) {
        *link = a->pNext;
        FreeAssoc(a);
        return true;
      }
    }
    return false;
  }

  // Delivers the entry at pos and moves pos on: bucket by bucket in
  // increasing order, each bucket from its newest entry to its oldest.
  // Without an entry to deliver (a start position taken before the map was
  // emptied) pos becomes null and key and value get their empty values, so
  // that a caller never goes on with whatever its variables held.
  void GetNextAssoc(POSITION& pos, KeyStored& key, V& value) const {
    const CAssoc* a = static_cast<const CAssoc*>(
        pos == BeforeStart() ? FirstFrom(0) : static_cast<BMapLink*>(pos));
    PB_ASSERT(a != nullptr);
    if (!a) {
      pos = nullptr;
      key = KeyStored();
      value = V();
      return;
    }
    BMapLink* next = a->pNext ? a->pNext : FirstFrom(BucketOf(a) + 1);
    pos = next;
    key = a->key;
    value = a->value;
  }

  // The entry of key or null; bucket is always set to the key's bucket.
  CAssoc* GetAssocAt(KeyArg key, unsigned& bucket) const {
    bucket = Key::Hash(key) % m_nHashTableSize;
    if (!m_pHashTable) return nullptr;
    for (BMapLink* l = m_pHashTable[bucket]; l; l = l->pNext) {
      CAssoc* a = static_cast<CAssoc*>(l);
      if (Key::Equal(a->key, key)) return a;
    }
    return nullptr;
  }

 protected:
  static_assert(alignof(CAssoc) <= alignof(BPlex), "entries must be aligned behind the block header");

  BMapT(int blockSize, unsigned tableSize) : BMapCore(blockSize, tableSize) {}

  // An unused entry holding a default key and value, counted.
  CAssoc* NewAssoc() { return new (TakeEntry(sizeof(CAssoc))) CAssoc(); }

  // Releases an entry already unlinked from its bucket; the last one empties
  // the whole map.
  void FreeAssoc(CAssoc* a) {
    a->~CAssoc();
    GiveBackEntry(a);
    if (m_nCount == 0) RemoveAll();
  }

  uint32_t BucketOf(const CAssoc* a) const {
    if constexpr (kStoreBucket) {
      return a->nBucket;
    } else {
      return Key::HashStored(a->key) % m_nHashTableSize;
    }
  }

  // The value of key, or zero when absent.
  V ValueAt(KeyArg key) const {
    unsigned bucket;
    const CAssoc* a = GetAssocAt(key, bucket);
    return a ? a->value : V();
  }

  // The map's own stored key equal to key.
  const KeyStored* StoredKey(KeyArg key) const {
    unsigned bucket;
    const CAssoc* a = GetAssocAt(key, bucket);
    return a ? &a->key : nullptr;
  }

  // Same count, and every entry of this map is in other with an equal value.
  bool SameEntries(const BMapT& other) const {
    if (m_nCount != other.m_nCount) return false;
    if (!m_pHashTable) return true;
    for (uint32_t b = 0; b < m_nHashTableSize; ++b) {
      for (BMapLink* l = m_pHashTable[b]; l; l = l->pNext) {
        const CAssoc* a = static_cast<const CAssoc*>(l);
        V v = V();
        if (!other.Lookup(a->key, v) || !(v == a->value)) return false;
      }
    }
    return true;
  }

 private:
  void Rehash(unsigned size) {
    BMapLink** table = new BMapLink*[size]();
    for (uint32_t b = 0; b < m_nHashTableSize; ++b) {
      for (BMapLink* l = m_pHashTable[b]; l;) {
        CAssoc* a = static_cast<CAssoc*>(l);
        l = l->pNext;
        const uint32_t nb = Key::HashStored(a->key) % size;
        if constexpr (kStoreBucket) a->nBucket = nb;
        a->pNext = table[nb];
        table[nb] = a;
      }
    }
    delete[] m_pHashTable;
    m_pHashTable = table;
    m_nHashTableSize = size;
  }
};

// ---------------------------------------------------------------------------
// The map classes.

class BMapPtrToPtr : public BMapT<BMapDetail::PtrKey, void*, BMapDetail::NewZero<void*>, false> {
 public:
  explicit BMapPtrToPtr(int blockSize = 10, unsigned tableSize = 17) : BMapT(blockSize, tableSize) {}
  void* GetValueAt(void* key) const { return ValueAt(key); }
};

class BMapPtrToInt : public BMapT<BMapDetail::PtrKey, int, BMapDetail::NewZero<int>, false> {
 public:
  BMapPtrToInt(int blockSize, unsigned tableSize) : BMapT(blockSize, tableSize) {}
  int GetValueAt(void* key) const { return ValueAt(key); }
};

class BMapPtrToString : public BMapT<BMapDetail::PtrKey, BString, BMapDetail::NewZero<BString>, true> {
 public:
  explicit BMapPtrToString(int blockSize = 17, unsigned tableSize = 10) : BMapT(blockSize, tableSize) {}
};

class BMapPtrToDouble : public BMapT<BMapDetail::PtrKey, double, BMapDetail::NewZero<double>, true> {
 public:
  explicit BMapPtrToDouble(int blockSize) : BMapT(blockSize, 17) {}
  bool LookupKey(void* key, void*& stored) const {
    void* const* k = StoredKey(key);
    if (k) stored = *k;
    return k != nullptr;
  }
};

class BMapIntToInt : public BMapT<BMapDetail::IntKey, int, BMapDetail::NewMinusOne, false> {
 public:
  explicit BMapIntToInt(int blockSize = 10, unsigned tableSize = 17) : BMapT(blockSize, tableSize) {}
  int GetValueAt(int key) const { return ValueAt(key); }
  bool operator==(const BMapIntToInt& other) const { return SameEntries(other); }
};

// Integer-to-pointer map whose values have the pointer type T.
template <class T>
class BMapIntToTypedPtr : public BMapT<BMapDetail::IntKey, T, BMapDetail::NewZero<T>, false> {
  typedef BMapT<BMapDetail::IntKey, T, BMapDetail::NewZero<T>, false> Base;

 public:
  BMapIntToTypedPtr(int blockSize, unsigned tableSize) : Base(blockSize, tableSize) {}
  T GetValueAt(int key) const { return Base::ValueAt(key); }
  bool operator==(const BMapIntToTypedPtr& other) const { return Base::SameEntries(other); }
};

class BMapIntToPtr : public BMapIntToTypedPtr<void*> {
 public:
  BMapIntToPtr(int blockSize, unsigned tableSize) : BMapIntToTypedPtr(blockSize, tableSize) {}
};

class BMapIntToDouble : public BMapT<BMapDetail::IntKey, double, BMapDetail::NewZero<double>, true> {
 public:
  explicit BMapIntToDouble(int blockSize) : BMapT(blockSize, 17) {}
  bool LookupKey(int key, int& stored) const {
    const int* k = StoredKey(key);
    if (k) stored = *k;
    return k != nullptr;
  }
};

class BMapStringToPtr : public BMapT<BMapDetail::StringKey, void*, BMapDetail::NewZero<void*>, true> {
 public:
  explicit BMapStringToPtr(int blockSize = 10) : BMapT(blockSize, 17) {}
  // The map's own copy of the key text; valid while the entry exists.
  bool LookupKey(const char* key, const char*& stored) const {
    const BString* k = StoredKey(key);
    if (k) stored = k->c_str();
    return k != nullptr;
  }
};

class BMapStringToDouble : public BMapT<BMapDetail::StringKey, double, BMapDetail::NewZero<double>, true> {
 public:
  explicit BMapStringToDouble(int blockSize) : BMapT(blockSize, 17) {}
  // The map's own copy of the key text; valid while the entry exists.
  bool LookupKey(const char* key, const char*& stored) const {
    const BString* k = StoredKey(key);
    if (k) stored = k->c_str();
    return k != nullptr;
  }
};

class BMapStringToString : public BMapT<BMapDetail::StringKey, BString, BMapDetail::NewZero<BString>, true> {
 public:
  explicit BMapStringToString(int blockSize = 6, unsigned tableSize = 17) : BMapT(blockSize, tableSize) {}
  // Same block size and table size as other, and its entries.
  BMapStringToString(const BMapStringToString& other);
  // Replaces the entries by those of other; this map's sizes stay.
  BMapStringToString& operator=(const BMapStringToString& other);

  void SetAt(const char* key, const char* value) { (*this)[key] = value; }

  bool LookupKey(const char* key, BString& stored) const {
    const BString* k = StoredKey(key);
    if (k) stored = *k;
    return k != nullptr;
  }

  // Looks up the lower-case form of key, for maps whose keys were stored in
  // lower case. Uses the map's scratch string, so it is not const.
  bool LookupLowerCase(const char* key, BString& value);

 private:
  void CopyEntriesFrom(const BMapStringToString& other);

  BString m_strScratch;
};
