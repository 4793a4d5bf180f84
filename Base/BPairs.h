#pragma once

#include "BArray.h"

// A set of unordered pairs {a, b} of distinct non-negative ids. Row r of the
// outer array lists, in ascending order without duplicates, every id h > r
// paired with r, so a pair is found by a binary search in the row of its
// smaller id. The outer count is one more than the largest row ever used and
// never falls.
class BPairs {
 public:
  BPairs();

  // Nothing when a == b, when an id is negative or the pair is there already
  // (and when the rows cannot be grown).
  void AddPair(int a, int b);
  // Nothing when a == b, an id is negative or the pair is absent.
  void DelPair(int a, int b);
  void DelPairsInvolvingId(int id);
  bool IsPairExist(int a, int b) const;
  // Removes every pair; the rows keep their storage.
  void Clear();

  BArray<BArray<int> > fRows;

 private:
  bool GrowRows(long capacity);
};
