#include "BCDReport.h"

bool operator<(const BCollisionPair& a, const BCollisionPair& b) { return a.id1 < b.id1; }

long BCDReport::BinarySearch(int id) const {
  long count = fPairs.GetCount();
  if (count < 2) return 0;
  long lo = 0;
  long hi = count - 1;
  while (lo < hi) {
    long mid = lo + (hi - lo) / 2;
    if (fPairs[mid].id1 < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void BCDReport::Print(char*) {}
