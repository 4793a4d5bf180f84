#pragma once

#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "BArray.h"
#include "BVertex.h"

// A static, left-balanced kd tree over 3D points that each carry a payload,
// answering "the k nearest items within a radius".
//
// The caller allocates the item array with malloc for the planned maximum
// + 1 entries (entry 0 is unused), stores the points from index 1 on (Store),
// calls Balance once and then searches. The item array stays the caller's:
// the tree never frees it. After balancing, the items are in heap order: item
// 1 is the root and the children of item i are items 2i and 2i + 1, so no
// child pointers are needed.
//
// Payloads live in malloc'ed memory and are moved by assignment, so T must be
// a plain copyable type (indices, pointers, small records of them).
//
// A balanced tree is only read by searches; several threads may search it at
// once. Balance needs the tree to itself.

template <class T>
struct Item {
  float pos[3];  // x, y, z
  short axis;    // split axis written by Balance: 0 = x, 1 = y, 2 = z
  T payload;
};

// The state of one search. dist2[0] is the current squared search radius,
// entries 1 … found hold the candidates kept so far; once more candidates
// than the maximum turned up they form a max-heap on dist2.
//
// Squared distances are kept in double precision: in single precision the
// square of a distance past about 1.8e19 is infinite and that of one below
// about 4e-23 is zero, so points far apart (coordinates near 1e30) lay
// within no radius at all and points close together (near 1e-30) all at
// the same distance; the search then found nothing, or any of them, instead
// of the nearest.
template <class T>
struct NearestItems {
  unsigned long max;
  unsigned long found;
  int gotHeap;
  float pos[3];
  double* dist2;             // max + 1 entries
  const Item<T>** index;     // max + 1 entries, entry 0 unused
};

template <class T>
class BKdTree {
 public:
  BKdTree()
      : items(nullptr), storedCount(0), halfCount(0), maxCount(0),
        bboxMin{1e8f, 1e8f, 1e8f}, bboxMax{-1e8f, -1e8f, -1e8f} {}

  // Stores one more point while there is room (storedCount < maxCount) and
  // widens the bounding box; false when the tree is full or has no items.
  // A point with a coordinate that is not a number is passed over (true,
  // nothing stored): it lies within no radius of anything, and in the tree
  // it would break the ordering the searches rely on.
  bool Store(const VERTEX& position, const T& payload);

  // Reorders the stored items into balanced heap order and sets the half
  // count. Should the scratch arrays not be available, the tree is emptied
  // (every later lookup finds nothing) rather than left half ordered.
  void Balance();
  void balance_segment(Item<T>** balanced, Item<T>** work, unsigned long index,
                       unsigned long start, unsigned long end);

  void LocateItems(NearestItems<T>* search, unsigned long index) const;

  // Finds up to maxCount items closer than radius to position and appends
  // their payloads (and, when given, squared distances and positions) in the
  // order of the search's arrays, which is not sorted by distance. true when
  // at least one was found. maxCount 0, and a radius of 0, below 0 or not a
  // number, find nothing. The squared distances given back are rounded to
  // single precision (infinite or 0 for the far and the near ends of its
  // range), while the search itself ranks them in double precision.
  bool Lookup(const VERTEX& position, unsigned long maxCount, float radius, BArray<T>& payloads,
              BArray<float>* squaredDistances, BArray<VERTEX>* positions) const;

  Item<T>* items;             // caller's malloc'ed array, used from index 1
  unsigned long storedCount;
  unsigned long halfCount;    // storedCount / 2, set by Balance
  unsigned long maxCount;     // entries the caller allocated beyond entry 0
  float bboxMin[3];
  float bboxMax[3];
};

template <class T>
bool BKdTree<T>::Store(const VERTEX& position, const T& payload) {
  if (!items || storedCount >= maxCount) return false;
  if (position.x != position.x || position.y != position.y || position.z != position.z) return true;
  ++storedCount;
  Item<T>& it = items[storedCount];
  it.pos[0] = position.x;
  it.pos[1] = position.y;
  it.pos[2] = position.z;
  it.axis = 0;
  it.payload = payload;
  for (int k = 0; k < 3; ++k) {
    if (it.pos[k] < bboxMin[k]) bboxMin[k] = it.pos[k];
    if (it.pos[k] > bboxMax[k]) bboxMax[k] = it.pos[k];
  }
  return true;
}

template <class T>
void BKdTree<T>::Balance() {
  const unsigned long n = storedCount;
  if (n < 2 || !items) {
    halfCount = n / 2;
    return;
  }
  std::vector<Item<T>*> balanced;
  std::vector<Item<T>*> work;
  try {
    balanced.assign(n + 1, nullptr);
    work.resize(n + 1);
  } catch (const std::bad_alloc&) {
    storedCount = 0;
    halfCount = 0;
    return;
  }
  for (unsigned long i = 0; i <= n; ++i) work[i] = &items[i];

  balance_segment(balanced.data(), work.data(), 1, 1, n);
  std::vector<Item<T>*>().swap(work);

  // Item i becomes *balanced[i]: follow each permutation cycle once.
  for (unsigned long s = 1; s <= n; ++s) {
    if (!balanced[s]) continue;
    Item<T> held = items[s];
    unsigned long j = s;
    for (;;) {
      const unsigned long d = static_cast<unsigned long>(balanced[j] - items);
      balanced[j] = nullptr;
      if (d == s) {
        items[j] = held;
        break;
      }
      items[j] = items[d];
      j = d;
    }
  }
  halfCount = n / 2;
}

template <class T>
void BKdTree<T>::balance_segment(Item<T>** balanced, Item<T>** work, unsigned long index,
                                 unsigned long start, unsigned long end) {
  // Median position of a left-balanced tree over the m entries.
  const unsigned long m = end - start + 1;
  unsigned long b = 1;
  while (4 * b <= m) b += b;
  const unsigned long median = (3 * b <= m) ? start + 2 * b - 1 : end - b + 1;

  // Split along the widest side of the current box.
  int axis = 2;
  const float ex = bboxMax[0] - bboxMin[0];
  const float ey = bboxMax[1] - bboxMin[1];
  const float ez = bboxMax[2] - bboxMin[2];
  if (ex > ey && ex > ez) {
    axis = 0;
  } else if (ey > ez) {
    axis = 1;
  }

  // Quickselect: nothing larger before the median, nothing smaller after it.
  unsigned long left = start;
  unsigned long right = end;
  while (right > left) {
    // The pivot is the middle of the first, middle and last entries, moved
    // to the end: with the last entry alone, points that come already in
    // order along the axis (a polyline, a grid stored row by row) left one
    // entry per pass and took time growing with the square of their number.
    if (right - left >= 2) {
      const unsigned long mid = left + (right - left) / 2;
      if (work[mid]->pos[axis] < work[left]->pos[axis]) std::swap(work[mid], work[left]);
      if (work[right]->pos[axis] < work[left]->pos[axis]) std::swap(work[right], work[left]);
      if (work[mid]->pos[axis] < work[right]->pos[axis]) std::swap(work[mid], work[right]);
    }
    const float v = work[right]->pos[axis];
    unsigned long i = left - 1;
    unsigned long j = right;
    for (;;) {
      while (work[++i]->pos[axis] < v) {
      }
      while (work[--j]->pos[axis] > v && j > left) {
      }
      if (i >= j) break;
      Item<T>* t = work[i];
      work[i] = work[j];
      work[j] = t;
    }
    Item<T>* t = work[i];
    work[i] = work[right];
    work[right] = t;
    if (i >= median) right = i - 1;
    if (i <= median) left = i + 1;
  }

  balanced[index] = work[median];
  balanced[index]->axis = static_cast<short>(axis);
  const float split = work[median]->pos[axis];

  if (median > start) {
    if (start < median - 1) {
      const float saved = bboxMax[axis];
      bboxMax[axis] = split;
      balance_segment(balanced, work, 2 * index, start, median - 1);
      bboxMax[axis] = saved;
    } else {
      balanced[2 * index] = work[start];
    }
  }
  if (median < end) {
    if (median + 1 < end) {
      const float saved = bboxMin[axis];
      bboxMin[axis] = split;
      balance_segment(balanced, work, 2 * index + 1, median + 1, end);
      bboxMin[axis] = saved;
    } else {
      balanced[2 * index + 1] = work[end];
    }
  }
}

template <class T>
void BKdTree<T>::LocateItems(NearestItems<T>* np, unsigned long index) const {
  if (index > storedCount) return;
  const Item<T>* p = &items[index];

  if (index <= halfCount) {
    const double d = static_cast<double>(np->pos[p->axis]) - p->pos[p->axis];
    if (d > 0.0) {
      LocateItems(np, 2 * index + 1);
      if (d * d < np->dist2[0]) LocateItems(np, 2 * index);
    } else {
      LocateItems(np, 2 * index);
      if (d * d < np->dist2[0]) LocateItems(np, 2 * index + 1);
    }
  }

  const double dx = static_cast<double>(p->pos[0]) - np->pos[0];
  const double dy = static_cast<double>(p->pos[1]) - np->pos[1];
  const double dz = static_cast<double>(p->pos[2]) - np->pos[2];
  const double s = dx * dx + dy * dy + dz * dz;
  if (!(s < np->dist2[0])) return;

  if (np->found < np->max) {
    ++np->found;
    np->dist2[np->found] = s;
    np->index[np->found] = p;
    return;
  }

  const unsigned long found = np->found;
  if (!np->gotHeap) {
    // Bottom-up max-heap on the squared distances.
    const unsigned long half = found / 2;
    for (unsigned long k = half; k >= 1; --k) {
      unsigned long parent = k;
      const Item<T>* held = np->index[k];
      const double heldDist = np->dist2[k];
      while (parent <= half) {
        unsigned long j = parent + parent;
        if (j < found && np->dist2[j] <= np->dist2[j + 1]) ++j;
        if (heldDist >= np->dist2[j]) break;
        np->dist2[parent] = np->dist2[j];
        np->index[parent] = np->index[j];
        parent = j;
      }
      np->dist2[parent] = heldDist;
      np->index[parent] = held;
    }
    np->gotHeap = 1;
  }

  if (np->max == 1) {
    if (s < np->dist2[1]) {
      np->dist2[1] = s;
      np->index[1] = p;
    }
  } else if (s < np->dist2[1]) {
    // Replace the farthest kept item and sift the newcomer down.
    unsigned long parent = 1;
    unsigned long j = 2;
    while (j <= found) {
      if (j < found && np->dist2[j] <= np->dist2[j + 1]) ++j;
      if (s > np->dist2[j]) break;
      np->dist2[parent] = np->dist2[j];
      np->index[parent] = np->index[j];
      parent = j;
      j += j;
    }
    np->dist2[parent] = s;
    np->index[parent] = p;
  }
  np->dist2[0] = np->dist2[1];
}

template <class T>
bool BKdTree<T>::Lookup(const VERTEX& position, unsigned long maxCount, float radius,
                        BArray<T>& payloads, BArray<float>* squaredDistances,
                        BArray<VERTEX>* positions) const {
  if (maxCount == 0 || !items || storedCount == 0) return false;
  // No distance is below a radius that is not above zero. The search works
  // on the squared radius, which would turn a negative one into a positive
  // one and find the items within its size.
  if (!(radius > 0.0f)) return false;
  // No search finds more items than the tree holds; a larger maximum (the
  // largest value standing for "no limit") would only size the scratch
  // arrays past what they can be, or wrap round to none.
  if (maxCount > storedCount) maxCount = storedCount;

  // Small searches keep their scratch space on the stack.
  const unsigned long kLocal = 32;
  double localDist[kLocal + 1];
  const Item<T>* localIndex[kLocal + 1];
  std::vector<double> bigDist;
  std::vector<const Item<T>*> bigIndex;

  NearestItems<T> np;
  np.max = maxCount;
  np.found = 0;
  np.gotHeap = 0;
  np.pos[0] = position.x;
  np.pos[1] = position.y;
  np.pos[2] = position.z;
  if (maxCount <= kLocal) {
    np.dist2 = localDist;
    np.index = localIndex;
  } else {
    bigDist.resize(maxCount + 1);
    bigIndex.resize(maxCount + 1);
    np.dist2 = bigDist.data();
    np.index = bigIndex.data();
  }
  np.dist2[0] = static_cast<double>(radius) * radius;

  LocateItems(&np, 1);
  if (np.found == 0) return false;

  for (unsigned long i = 1; i <= np.found; ++i) {
    const Item<T>* it = np.index[i];
    payloads.Append(it->payload);
    if (squaredDistances) squaredDistances->Append(static_cast<float>(np.dist2[i]));
    if (positions) positions->Append(VERTEX{it->pos[0], it->pos[1], it->pos[2]});
  }
  return true;
}
