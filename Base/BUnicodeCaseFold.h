#pragma once

#include <cstdint>

// Writes the full case folding of code point cp (one to three code points)
// into out and returns how many were written. Code points without a folding
// fold to themselves. The mapping is locale-independent.
int UnicodeCaseFold(uint32_t cp, uint32_t out[3]);
