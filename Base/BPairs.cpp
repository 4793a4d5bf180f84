#include "BPairs.h"

#include <algorithm>

namespace {

// Lower bound of id in a row, as an index.
long LowerBound(const BArray<int>& row, int id) {
  return static_cast<long>(std::lower_bound(row.fItems, row.fItems + row.fCount, id) - row.fItems);
}

}  // namespace

BPairs::BPairs() : fRows(8, 4) { fRows.fGrowBy = 256; }

// Moves the rows into new storage of the given capacity. Unlike a plain
// resize, a failure leaves every row (and so every pair) in place; the rows
// change hands without copying their ids.
bool BPairs::GrowRows(long capacity) {
  BArray<BArray<int> > grown(capacity, 4);
  if (grown.fItems == nullptr) return false;
  for (long r = 0; r < fRows.fCount; ++r) fRows.fItems[r].Swap(grown.fItems[r]);
  grown.fCount = fRows.fCount;
  grown.fGrowBy = fRows.fGrowBy;
  fRows.Swap(grown);
  return true;
}

void BPairs::AddPair(int a, int b) {
  if (a == b || a < 0 || b < 0) return;
  const int lo = std::min(a, b);
  const int hi = std::max(a, b);

  if (lo >= fRows.fCount) {
    const long wanted = std::max(fRows.fCount + 256, static_cast<long>(lo) + 1);
    if (fRows.fCapacity < wanted && !GrowRows(wanted)) return;
    for (long r = fRows.fCount; r <= lo; ++r) fRows.fItems[r].fCount = 0;
    fRows.fCount = lo + 1;
  }

  BArray<int>& row = fRows.fItems[lo];
  if (row.fCount == 0) {
    row.fGrowBy = 256;
    row.Append(hi);
    return;
  }
  for (long k = 0; k < row.fCount; ++k) {
    if (row.fItems[k] == hi) return;
    if (row.fItems[k] > hi) {
      row.Insert(k, hi);
      return;
    }
  }
  row.Append(hi);
}

void BPairs::DelPair(int a, int b) {
  if (a == b || a < 0 || b < 0) return;
  const int lo = std::min(a, b);
  const int hi = std::max(a, b);
  if (lo >= fRows.fCount) return;
  BArray<int>& row = fRows.fItems[lo];
  if (row.fCount == 0) return;
  const long k = LowerBound(row, hi);
  if (k < row.fCount && row.fItems[k] == hi) row.Remove(k);
}

void BPairs::DelPairsInvolvingId(int id) {
  if (id < 0) return;
  if (id < fRows.fCount) fRows.fItems[id].fCount = 0;
  for (long r = 0; r < fRows.fCount; ++r) DelPair(static_cast<int>(r), id);
}

bool BPairs::IsPairExist(int a, int b) const {
  if (a == b || a < 0 || b < 0) return false;
  const int lo = std::min(a, b);
  const int hi = std::max(a, b);
  if (lo >= fRows.fCount) return false;
  const BArray<int>& row = fRows.fItems[lo];
  if (row.fCount == 0) return false;
  const long k = LowerBound(row, hi);
  return k < row.fCount && row.fItems[k] == hi;
}

void BPairs::Clear() {
  for (long r = 0; r < fRows.fCount; ++r) fRows.fItems[r].fCount = 0;
}
