#pragma once

#include <cstdint>

#include "CPB_Array.h"
#include "CPB_Scanner3d.h"

// Polygon scanner that draws nothing: its span procedures append pick
// records (which tagged polygon covers which pixel, at which depth), collect
// per-row spans, or keep the two largest depths per pixel of a shadow pass.
class CPB_ScannerPick : public CPB_Scanner {
 public:
  struct sZID {
    uint64_t id;
    int32_t z;  // 2^27 per unit, larger nearer
    int32_t x, y;
  };
  struct sZIDXY {
    uint64_t id;
    int32_t z;
    int32_t x, y;
  };
  struct SScanX {
    int32_t left, right;
  };
  // 0: span collection; 1: pick records; 2: shadow depth pairs.
  enum : uint8_t { kCollectSpans = 0, kPickRecords = 1, kShadowPairs = 2 };

  CPB_ScannerPick();
  ~CPB_ScannerPick() override;
  void UpdateScanner() override;
  // One convex polygon; `color` is kept as the scanner's colour value.
  void ScanPlane(CPB_Point3d* points, unsigned int const* indices, unsigned int count, unsigned int color) override;

  static int FlatScanProcID(CPB_Scanner* s, unsigned int edgeA, unsigned int edgeB, int yStart, int yEnd);
  static int CheckScanProcID(CPB_Scanner* s, unsigned int edgeA, unsigned int edgeB, int yStart, int yEnd);
  static int ShadowScanProc(CPB_Scanner* s, unsigned int edgeA, unsigned int edgeB, int yStart, int yEnd);

  uint8_t mScanMode;
  uint8_t mPositional;
  uint64_t mPickID;
  CPB_Array<sZID> mHits;
  CPB_Array<sZIDXY> mHitsXY;
  CPB_Array<SScanX> mSpans;
  int32_t mSpanTop;
  int32_t mSpanBottom;
  // Two int32 depths per pixel (largest first), rows by the row stride.
  CPB_PixelBucket* mShadowBucket;
};

// Sorts a record list in place by a comparison (negative: b belongs before
// a): quicksort with median of three and an explicit stack, insertion sort
// for ranges under 16.
template <class T>
class CPB_ArraySorter {
 public:
  typedef int (*Compare)(T& a, T& b, void* data);
  explicit CPB_ArraySorter(CPB_Array<T>* a) : compare(nullptr), array(a), ready(true) {}
  ~CPB_ArraySorter() { array = nullptr; }

  void FastQuickSortElems(CPB_Array<T>* a, unsigned int first, unsigned int last, void* data);

  CPB_Array<unsigned int> order;
  Compare compare;
  CPB_Array<T>* array;
  bool ready;
};

template <class T>
void CPB_ArraySorter<T>::FastQuickSortElems(CPB_Array<T>* arr, unsigned int first, unsigned int last, void* data) {
  if (!arr || !compare || !arr->mData || last <= first || last >= static_cast<unsigned>(arr->mCount)) return;
  T* a = arr->mData;
  auto swap = [a](unsigned i, unsigned j) {
    T t = a[i];
    a[i] = a[j];
    a[j] = t;
  };
  struct Range {
    unsigned lo, hi;
  } stack[64];
  int top = 0;
  unsigned lo = first, hi = last + 1;
  for (;;) {
    while (hi - lo > 15) {
      const unsigned mid = lo + ((hi - lo) >> 1);
      swap(mid, lo);
      unsigned i = lo + 1, j = hi - 1;
      if (compare(a[i], a[j], data) < 0) swap(i, j);
      if (compare(a[lo], a[j], data) < 0) swap(lo, j);
      if (compare(a[i], a[lo], data) < 0) swap(i, lo);
      T p = a[lo];
      i = lo + 2;
      j = hi - 1;
      for (;;) {
        while (i < hi && compare(a[i], p, data) > 0) ++i;
        for (;;) {
          if (j <= lo) {
            j = lo;
            break;
          }
          --j;
          if (!(compare(a[j], p, data) < 0)) break;
        }
        if (i <= j) {
          swap(i, j);
          ++i;
        } else {
          break;
        }
      }
      swap(lo, j);
      // Larger part pending, smaller part next.
      const unsigned leftSize = j - lo, rightSize = hi - i;
      if (leftSize > rightSize) {
        stack[top++] = Range{lo, j};
        lo = i;
      } else {
        stack[top++] = Range{i, hi};
        hi = j;
      }
      if (top >= 64) top = 63;  // unreachable: the smaller part goes first
    }
    for (unsigned k = lo + 1; k < hi; ++k)
      for (unsigned m = k; m > lo && compare(a[m - 1], a[m], data) < 0; --m) swap(m - 1, m);
    if (top == 0) break;
    --top;
    lo = stack[top].lo;
    hi = stack[top].hi;
  }
}
