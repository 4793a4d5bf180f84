#include "BMap.h"

// --- BPlex -------------------------------------------------------------------

BPlex* BPlex::Create(BPlex*& head, unsigned count, unsigned elementSize) {
  // 64-bit arithmetic: two 32-bit factors cannot overflow it.
  const size_t bytes = sizeof(BPlex) + static_cast<size_t>(count) * elementSize;
  BPlex* p = static_cast<BPlex*>(::operator new(bytes));
  p->pNext = head;
  head = p;
  return p;
}

void BPlex::FreeDataChain() {
  BPlex* p = this;
  while (p) {
    BPlex* next = p->pNext;
    ::operator delete(p);
    p = next;
  }
}

// --- hashing -----------------------------------------------------------------

uint32_t BMapHashString(const char* key) {
  uint32_t h = 0;
  for (const char* s = key; *s; ++s) {
    h = h * 33 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*s)));
  }
  return h;
}

// --- BMapCore ----------------------------------------------------------------

BMapCore::BMapCore(int blockSize, unsigned tableSize)
    : m_pHashTable(nullptr),
      // A table of no buckets would leave no bucket to hash into.
      m_nHashTableSize(tableSize ? tableSize : 1),
      m_nCount(0),
      m_pFreeList(nullptr),
      m_pBlocks(nullptr),
      // A block must hold at least one entry.
      m_nBlockSize(blockSize > 0 ? blockSize : 1) {
  PB_ASSERT(blockSize > 0);
  PB_ASSERT(tableSize > 0);
}

void BMapCore::MakeTable() {
  PB_ASSERT(m_pHashTable == nullptr);
  m_pHashTable = new BMapLink*[m_nHashTableSize]();
}

void BMapCore::ResetTable(unsigned size, bool allocNow) {
  PB_ASSERT(m_nCount == 0);
  delete[] m_pHashTable;
  m_pHashTable = nullptr;
  if (allocNow) m_pHashTable = new BMapLink*[size]();
  m_nHashTableSize = size;
}

BMapLink* BMapCore::TakeEntry(size_t entrySize) {
  if (!m_pFreeList) {
    BPlex* block = BPlex::Create(m_pBlocks, static_cast<unsigned>(m_nBlockSize),
                                 static_cast<unsigned>(entrySize));
    // Chain from the last entry back so the block's first entry is taken first.
    char* first = static_cast<char*>(block->data());
    for (int32_t i = m_nBlockSize - 1; i >= 0; --i) {
      BMapLink* link = new (first + static_cast<size_t>(i) * entrySize) BMapLink;
      link->pNext = m_pFreeList;
      m_pFreeList = link;
    }
  }
  BMapLink* link = m_pFreeList;
  m_pFreeList = link->pNext;
  ++m_nCount;
  return link;
}

void BMapCore::GiveBackEntry(void* storage) {
  BMapLink* link = new (storage) BMapLink;
  link->pNext = m_pFreeList;
  m_pFreeList = link;
  --m_nCount;
  PB_ASSERT(m_nCount >= 0);
}

void BMapCore::FreeStorage() {
  delete[] m_pHashTable;
  m_pHashTable = nullptr;
  m_nCount = 0;
  m_pFreeList = nullptr;
  if (m_pBlocks) m_pBlocks->FreeDataChain();
  m_pBlocks = nullptr;
}

BMapLink* BMapCore::FirstFrom(uint32_t bucket) const {
  if (!m_pHashTable) return nullptr;
  for (uint32_t b = bucket; b < m_nHashTableSize; ++b) {
    if (m_pHashTable[b]) return m_pHashTable[b];
  }
  return nullptr;
}

// --- BMapStringToString ------------------------------------------------------

BMapStringToString::BMapStringToString(const BMapStringToString& other)
    : BMapT(other.m_nBlockSize, other.m_nHashTableSize) {
  CopyEntriesFrom(other);
}

BMapStringToString& BMapStringToString::operator=(const BMapStringToString& other) {
  if (&other == this) return *this;
  RemoveAll();
  CopyEntriesFrom(other);
  return *this;
}

void BMapStringToString::CopyEntriesFrom(const BMapStringToString& other) {
  BString key, value;
  for (POSITION pos = other.GetStartPosition(); pos;) {
    other.GetNextAssoc(pos, key, value);
    (*this)[key.c_str()] = value;
  }
}

bool BMapStringToString::LookupLowerCase(const char* key, BString& value) {
  m_strScratch = key ? key : "";
  m_strScratch.MakeLower();
  return Lookup(m_strScratch.c_str(), value);
}
