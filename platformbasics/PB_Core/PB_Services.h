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
