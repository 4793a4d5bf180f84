#pragma once

#include "BPath.h"

// A diagnostic trace of memory use for hosts: when switched on, messages
// (optionally with the available memory) are appended to a text file, by
// default "debugMemory.log" in the application folder. Off at start; the
// render node never switches it on. No lock: one thread at a time.

// The log's path from now on (a file already open stays open).
void MEM_SetLogMemoryPath(const BPath& path);
void MEM_LogMemory(bool on);
bool MEM_LoggingMemory();
// The available virtual memory in bytes; the physical memory through
// physical when given. Fixed figures: the system is not asked.
unsigned long MEM_getAvailableMemory(unsigned long* physical);
// One entry: a line of dashes and the message, then with withMemory the two
// memory lines and a closing line of dashes. Nothing with logging off.
void MEM_MemoryLogMessage(const char* message, bool withMemory);
// With logging on, opens the file (once) and writes the opening entry.
void MEM_OpenLogFile();
