#pragma once

#include <cstdint>

// Bytes of physical memory installed in the machine, or 0 when the system
// does not tell.
uint64_t HostMemorySize();
