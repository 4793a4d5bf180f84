#pragma once

// Result codes shared by every queue's Push and Pop.
enum {
  kBQueueOK = 0,
  kBQueueEmpty = 1,  // Pop found nothing
  kBQueueFull = 2,   // Push found no room (or no inner queue)
};

// Unbounded first-in-first-out queue of pointers, for one thread. It stores
// the pointers only and never owns what they point to.
class BQueue {
 public:
  BQueue();
  virtual ~BQueue();
  BQueue(const BQueue&) = delete;
  BQueue& operator=(const BQueue&) = delete;

  // 0; 2 only when no node could be allocated.
  virtual int Push(void* item);
  // 0 with the first item in *out (dropped when out is null); 1 when empty.
  virtual int Pop(void** out);
  // Drops every item; the queue stays usable.
  virtual void Clear();

 private:
  struct Node {
    void* item;
    Node* next;
  };
  Node* fFirst;  // next to pop
  Node* fLast;   // most recently pushed
};
