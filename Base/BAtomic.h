#pragma once

// Sequentially consistent store and load of a pointer-sized cell.
void BAtomicSet(void* volatile* cell, void* value);
void* BAtomicGet(void* volatile* cell);
