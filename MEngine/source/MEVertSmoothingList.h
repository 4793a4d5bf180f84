#pragma once

#include <cstdint>

#include "BArray.h"

// One polygon in a vertex's chain of smoothing polygons.
struct MELinkedElemIndex {
  int32_t mElem;
  MELinkedElemIndex* mNext;
};

// Per vertex a chain (null or a head node) of the polygons whose normals
// smooth into it. Owns every node.
class MEVertSmoothingList : public BArray<MELinkedElemIndex*> {
 public:
  MEVertSmoothingList() : BArray<MELinkedElemIndex*>(8, 4) {}
  ~MEVertSmoothingList() override { FreeChains(); }
  MEVertSmoothingList(const MEVertSmoothingList&) = delete;
  MEVertSmoothingList& operator=(const MEVertSmoothingList&) = delete;

  // Frees every node; the entries become null.
  void FreeChains() {
    for (long i = 0; i < fCount; ++i) {
      MELinkedElemIndex* n = fItems[i];
      while (n) {
        MELinkedElemIndex* next = n->mNext;
        delete n;
        n = next;
      }
      fItems[i] = nullptr;
    }
  }
};
