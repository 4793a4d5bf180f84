#pragma once

#include <cstdint>

// An independent Mersenne Twister (MT19937) generator with the original
// (1998) seeding: state[0] = seed, state[k] = 69069 * state[k - 1] mod 2^32.
// A generator that was never seeded seeds itself with 4357 on its first draw.
// One thread at a time per object.
class BRandom {
 public:
  BRandom();

  void SetRandomSeed(unsigned seed);
  // Seeds with the calendar time in seconds, truncated to 32 bits.
  void Randomize();
  unsigned GetRandomSeed() const;

  // The next 32-bit output reduced mod n; 0 without drawing when n is 0.
  unsigned Random(unsigned n);
  // (Random(4294967295) + 0.5) * 2^-32 in single precision: above 0, at most 1.
  float Random();

  static const int kStateWords = 624;

 private:
  uint32_t NextWord();
  void Regenerate();

  uint64_t mSeed;
  uint64_t mState[kStateWords];  // only the low 32 bits are used
  int32_t mIndex;                // kStateWords + 1: never seeded
};
