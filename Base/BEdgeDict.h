#pragma once

// Open-addressing hash table from an unordered vertex pair to the first two
// elements that use the pair as an edge. Probing is linear; the table doubles
// before it is half full, so a probe always reaches an empty slot.
class BEdgeDict {
 public:
  // Four 64-bit values; an empty slot has all four -1.
  struct Entry {
    long lo;     // smaller vertex index
    long hi;     // larger vertex index
    long elem1;  // first element on the pair, -1 when none
    long elem2;  // second element, -1 when none
  };

  // A table of n empty entries (at least 1).
  explicit BEdgeDict(int n);
  ~BEdgeDict();
  BEdgeDict(const BEdgeDict&) = delete;
  BEdgeDict& operator=(const BEdgeDict&) = delete;

  // The pair's entry, made with both elements -1 when absent. Null only when
  // the table has no room and cannot grow.
  Entry* Enter(long a, long b);
  // Records elem on the pair's entry (a third element is not recorded). -1
  // when a equals b or the entry cannot be made, else 0.
  int Add(long elem, long a, long b);
  // The pair's entry, or null.
  Entry* Find(long a, long b);
  // Rebuilds the table with n slots (at least 1), growing it further when
  // the held pairs need it.
  void ReHash(int n);
  // Slot of the two values as given (not ordered first).
  int HashFunc(long a, long b) const;

  int Size() const { return fSize; }
  int Count() const { return fCount; }

 private:
  static Entry* NewTable(int n);
  // Writes a pair into the first empty slot from its own slot.
  Entry* Place(long lo, long hi);

  Entry* fTable;
  int fSize;
  int fCount;
};
