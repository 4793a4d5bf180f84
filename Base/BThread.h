#pragma once

// Worker thread class. For now it carries the two thread identity queries
// that the shared string stamps its buffers with; the worker-thread body
// (begin, repeat, done) joins it later.
class BThread {
 public:
  // Identity of the calling thread: equal on one thread for its whole life,
  // distinct between threads alive at the same time. Only ever compared.
  static void* CurrentThread();

  // True on the thread that entered main().
  static bool CurrentThreadIsMainThread();
};
