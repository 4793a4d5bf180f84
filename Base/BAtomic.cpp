#include "BAtomic.h"

void BAtomicSet(void* volatile* cell, void* value) {
  (void)__atomic_exchange_n(cell, value, __ATOMIC_SEQ_CST);
}

void* BAtomicGet(void* volatile* cell) { return __atomic_load_n(cell, __ATOMIC_SEQ_CST); }
