#pragma once

#include "CXPString.h"

// A short change key of a byte run: the least significant byte of each of
// the five SHA-1 digest words, in order, leaving out zero bytes (zero to
// five characters).
class DEshaKeyGenerator : public CXPString {
 public:
  DEshaKeyGenerator(void* data, int length);
};
