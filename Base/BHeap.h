#pragma once

#include "BArray.h"

// Base of objects kept in a BHeap. The heap writes the position: the index of
// the object's node while it is in a heap, kNotInHeap once it has been taken
// out (and before it was ever put in). The object's owner only reads it.
class BHeapable {
 public:
  static constexpr int kNotInHeap = -47;

  BHeapable() : fHeapPos(kNotInHeap) {}
  int GetHeapPos() const { return fHeapPos; }
  bool IsInHeap() const { return fHeapPos != kNotInHeap; }

  int fHeapPos;
};

struct BHeap_node {
  float key = 0.0f;
  BHeapable* item = nullptr;
};

// Max-heap of objects keyed by a float: node 0 holds the largest key, and a
// node's key is never greater than its parent's (parent of i is (i - 1) / 2).
// Every item knows its position, so its key can be changed or the item taken
// out in logarithmic time. Equal keys never cause an exchange.
class BHeap {
 public:
  BHeap() : fSize(0) {}

  // A null item is ignored.
  void insert(BHeapable* item, float key);
  // Nothing when item is not in this heap's range of positions.
  void update(BHeapable* item, float key);
  // Takes out the node with the largest key; null when the heap is empty.
  BHeap_node* extract();
  // Takes out the node at index i; null when i is outside 0 to size - 1.
  BHeap_node* kill(int i);

  // The node returned by extract and kill stays valid until the next insert.

  // Exchange nodes i and j and update both positions; nothing unless both
  // indices are below the size.
  void swap(int i, int j);
  void upheap(int i);
  void downheap(int i);

  int GetSize() const { return fSize; }

  BArray<BHeap_node> fNodes;
  int fSize;

 private:
  bool Valid(int i) const { return i >= 0 && i < fSize; }
};
