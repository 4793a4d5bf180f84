#include "BHeap.h"

void BHeap::insert(BHeapable* item, float key) {
  if (item == nullptr) return;
  // The node array keeps the slots of taken-out nodes; a new slot is added
  // only when none is left past the heap, so repeated insert and extract do
  // not grow the storage.
  if (fNodes.fCount <= fSize) {
    BHeap_node blank;
    blank.item = item;
    fNodes.Append(blank);
  }
  fNodes[fSize].key = key;
  fNodes[fSize].item = item;
  item->fHeapPos = fSize;
  ++fSize;
  upheap(fSize - 1);
}

void BHeap::update(BHeapable* item, float key) {
  if (item == nullptr) return;
  const int i = item->fHeapPos;
  if (!Valid(i) || fNodes[i].item != item) return;
  const float old = fNodes[i].key;
  fNodes[i].key = key;
  if (old > key) {
    downheap(i);
  } else {
    upheap(i);
  }
}

BHeap_node* BHeap::extract() {
  if (fSize < 1) return nullptr;
  return kill(0);
}

BHeap_node* BHeap::kill(int i) {
  if (!Valid(i)) return nullptr;
  swap(i, fSize - 1);
  --fSize;
  BHeap_node* removed = &fNodes[fSize];
  removed->item->fHeapPos = BHeapable::kNotInHeap;
  if (i < fSize) {
    if (removed->key > fNodes[i].key) {
      downheap(i);
    } else if (i > 0) {
      upheap(i);
    }
  }
  return removed;
}

void BHeap::swap(int i, int j) {
  if (!Valid(i) || !Valid(j)) return;
  BHeap_node t = fNodes[i];
  fNodes[i] = fNodes[j];
  fNodes[j] = t;
  fNodes[i].item->fHeapPos = i;
  fNodes[j].item->fHeapPos = j;
}

void BHeap::upheap(int i) {
  if (!Valid(i)) return;
  while (i > 0) {
    const int parent = (i - 1) / 2;
    if (!(fNodes[i].key > fNodes[parent].key)) break;
    swap(i, parent);
    i = parent;
  }
}

void BHeap::downheap(int i) {
  if (!Valid(i)) return;
  for (;;) {
    const int left = 2 * i + 1;
    const int right = left + 1;
    int c = -1;
    if (left < fSize && fNodes[left].key > fNodes[i].key) c = left;
    if (right < fSize && fNodes[right].key > (c < 0 ? fNodes[i].key : fNodes[c].key)) c = right;
    if (c < 0) return;
    swap(i, c);
    i = c;
  }
}
