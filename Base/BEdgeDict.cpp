/*
 * Keeps vertex pairs in a flat array, where both key fields at -1 mark a free slot. Enter and Find
 * order the two vertices first, so (5, 2) and (2, 5) share one entry. Add goes through Enter,
 * which searches, grows the table if needed and then lets Place write the key. Growing and ReHash
 * move the entries to a new array, so an Entry pointer is good only until the next call that may
 * do either.
 */
#include "BEdgeDict.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

BEdgeDict::Entry* BEdgeDict::NewTable(int n) {
  Entry* t = new (std::nothrow) Entry[static_cast<size_t>(n)];
  // Bytes of 0xff make every long -1, so each slot starts empty with no elements.
  if (t) std::memset(static_cast<void*>(t), 0xff, sizeof(Entry) * static_cast<size_t>(n));
  return t;
}

BEdgeDict::BEdgeDict(int n) : fTable(nullptr), fSize(n < 1 ? 1 : n), fCount(0) {
  fTable = NewTable(fSize);
  // Without a table every lookup misses and every entry fails.
  if (!fTable) fSize = 1;
}

BEdgeDict::~BEdgeDict() { delete[] fTable; }

int BEdgeDict::HashFunc(long a, long b) const {
  // Wrapping 64-bit arithmetic, done unsigned to keep it defined.
  const int64_t h = static_cast<int64_t>(static_cast<uint64_t>(a) * 1400627u +
                                         static_cast<uint64_t>(b) * 79823u);
  const int64_t r = h % fSize;  // the sign of h, |r| < fSize
  const int32_t slot = static_cast<int32_t>(r);
  // The slot lies in 0..fSize - 1: a remainder of -3 gives slot 3.
  return slot < 0 ? -slot : slot;
}

// Needs a free slot and a pair not yet held; it neither checks for duplicates nor changes fCount.
BEdgeDict::Entry* BEdgeDict::Place(long lo, long hi) {
  int slot = HashFunc(lo, hi);
  while (fTable[slot].lo != -1 || fTable[slot].hi != -1) slot = (slot + 1) % fSize;
  fTable[slot].lo = lo;
  fTable[slot].hi = hi;
  return &fTable[slot];
}

BEdgeDict::Entry* BEdgeDict::Enter(long a, long b) {
  const long lo = a < b ? a : b, hi = a < b ? b : a;
  // That pair would read as an empty slot.
  if (lo == -1 && hi == -1) return nullptr;
  if (Entry* found = Find(lo, hi)) return found;
  if (!fTable) return nullptr;
  // With 8 slots and 3 pairs, 2 * 3 + 2 reaches 8, so the fourth pair goes into 16 slots.
  if (2L * fCount + 2 >= fSize && fSize <= INT_MAX / 2) {
    Entry* bigger = NewTable(fSize * 2);
    if (bigger) {
      Entry* old = fTable;
      const int oldSize = fSize;
      fTable = bigger;
      fSize *= 2;
      for (int s = 0; s < oldSize; ++s) {
        if (old[s].lo == -1 && old[s].hi == -1) continue;
        // The slot depends on fSize, so each pair is hashed anew; fCount stays, as no pair is
        // added.
        Entry* e = Place(old[s].lo, old[s].hi);
        e->elem1 = old[s].elem1;
        e->elem2 = old[s].elem2;
      }
      delete[] old;
    }
  }
  // Keep one slot empty whatever happened above, so probes end.
  if (fCount + 1 >= fSize) return nullptr;
  ++fCount;
  return Place(lo, hi);
}

int BEdgeDict::Add(long elem, long a, long b) {
  if (a == b) return -1;
  Entry* e = Enter(a, b);
  if (!e) return -1;
  if (e->elem1 == -1) {
    e->elem1 = elem;
  } else if (e->elem2 == -1) {
    e->elem2 = elem;
  }
  return 0;
}

BEdgeDict::Entry* BEdgeDict::Find(long a, long b) {
  if (!fTable) return nullptr;
  const long lo = a < b ? a : b, hi = a < b ? b : a;
  int slot = HashFunc(lo, hi);
  for (int probes = 0; probes < fSize; ++probes) {
    Entry& e = fTable[slot];
    if (e.lo == -1 && e.hi == -1) return nullptr;
    if (e.lo == lo && e.hi == hi) return &e;
    slot = (slot + 1) % fSize;
  }
  return nullptr;
}

void BEdgeDict::ReHash(int n) {
  if (n < 1) n = 1;
  Entry* table = NewTable(n);
  if (!table) return;  // the old table stays as it was
  Entry* old = fTable;
  const int oldSize = fSize;
  fTable = table;
  fSize = n;
  // Enter counts each pair again and may grow the table meanwhile: three pairs and n = 1 end with
  // 8 slots.
  fCount = 0;
  if (old) {
    for (int s = 0; s < oldSize; ++s) {
      if (old[s].lo == -1 && old[s].hi == -1) continue;
      Entry* e = Enter(old[s].lo, old[s].hi);
      if (!e) continue;  // only when the table could not grow
      e->elem1 = old[s].elem1;
      e->elem2 = old[s].elem2;
    }
  }
  delete[] old;
}
