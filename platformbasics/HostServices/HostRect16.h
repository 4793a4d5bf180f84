#pragma once

#include <cstdint>

// The host's compact rectangle and point records with signed 16-bit fields.
struct HostRect16 {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};

struct HostPoint16 {
  int16_t v;  // vertical
  int16_t h;  // horizontal
};
