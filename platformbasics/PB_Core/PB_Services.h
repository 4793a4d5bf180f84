#pragma once

#include <cstdint>

// ---- clocks ----

// Wall-clock microseconds (seconds x 1000000 + microseconds), modulo 2^32.
uint32_t PB_Microseconds();
// The same 32-bit microsecond value divided by 1000: it wraps to 0 every
// 4,294,967 ms (about 71.6 minutes), so only short intervals can be measured.
uint32_t PB_Milliseconds();
// Sixtieths of a second since the system started.
uint32_t PB_Ticks();
void PB_Sleep(unsigned int ms);

// ---- busy procedure ----

// Calls the busy procedure unless there is none, no globals record, or it is
// already running (recursion guard); true when it was called.
bool PB_CallBusyProc();

// ---- threads: placeholders, nothing is started ----

unsigned long PB_GetCurrentThreadId();  // always 1
int PB_BeginThread(void (*proc)(void*), unsigned int stackSize, void* arg);  // 0
int PB_EndThread();  // 0

// ---- value table of the globals: 32 entries shared by the whole process ----
// All refuse an index of 32 or more, and answer false/0/null without a
// globals record.

bool PB_TlsAlloc(unsigned int i);
bool PB_TlsAllocated(unsigned int i);
int PB_TlsAllocated();  // number of allocated entries
void* PB_TlsGetValue(unsigned int i);
bool PB_TlsSetValue(unsigned int i, void* value);
bool PB_TlsFree(unsigned int i);

// ---- strings: a null argument answers 0/false/null and touches nothing ----

// Length byte then at most size - 1 characters; `size` counts the whole
// Pascal buffer (at most 256).
bool PB_CToPString(char* cstr, unsigned char* pstr, int size);
// At most size - 1 characters, then the terminator.
bool PB_PToCString(unsigned char* pstr, char* cstr, int size);
char* PB_strcpy(char* dst, const char* src);
char* PB_strcat(char* dst, const char* src);
int PB_strcmp(const char* a, const char* b);
unsigned long PB_strlen(const char* s);
bool PB_tolower(char* s);
bool PB_toupper(char* s);

// ---- checksum ----

// Sum, modulo 2^32, of each whole little-endian 32-bit word plus its distance
// from the last word, and of each remaining byte (signed) plus its distance
// from the last byte.
uint32_t PB_Checksum(char* data, unsigned int len);
