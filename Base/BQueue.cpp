/*
 * A singly linked list: Push links at fLast, Pop unlinks at fFirst, and both pointers are null
 * together when it is empty.
 */
#include "BQueue.h"

#include <new>

BQueue::BQueue() : fFirst(nullptr), fLast(nullptr) {}

BQueue::~BQueue() { BQueue::Clear(); }

int BQueue::Push(void* item) {
  Node* node = new (std::nothrow) Node{item, nullptr};
  if (node == nullptr) return kBQueueFull;
  if (fLast != nullptr)
    fLast->next = node;
  else
    fFirst = node;
  fLast = node;
  return kBQueueOK;
}

int BQueue::Pop(void** out) {
  Node* node = fFirst;
  if (node == nullptr) return kBQueueEmpty;
  fFirst = node->next;
  // Without this, the next Push would write through the deleted node.
  if (fFirst == nullptr) fLast = nullptr;
  if (out != nullptr) *out = node->item;
  delete node;
  return kBQueueOK;
}

void BQueue::Clear() {
  while (fFirst != nullptr) {
    Node* next = fFirst->next;
    delete fFirst;
    fFirst = next;
  }
  fLast = nullptr;
}
