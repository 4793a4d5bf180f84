#pragma once

// Relocatable memory blocks. A handle points to a master pointer that holds
// the block's current address; the block may move when it is resized while
// unlocked. A locked block never moves: growing it fails instead.

// A new handle of `size` bytes, zero-filled when `clear`; null when memory
// cannot be had.
char** HostHandle_New(unsigned long size, bool clear);

void HostHandle_Dispose(char** h);

// The block's size in bytes; 0 for null.
unsigned long HostHandle_Size(char** h);

// Resizes the block; false (a memory error) leaves size and contents as they
// were.
bool HostHandle_SetSize(char** h, unsigned long size);

// Pins the block in place; lock calls nest, and unlocking a block that is not
// locked is harmless. Both answer false only for null.
bool HostHandle_Lock(char** h);
bool HostHandle_Unlock(char** h);
