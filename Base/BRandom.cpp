/*
 * Produces random words from a block of 624 state words: SetRandomSeed fills the block, Regenerate
 * renews it as a whole, and NextWord hands out one scrambled word at a time. mIndex steers this:
 * below kN it is the next word to use, at kN the block is used up, and at kN + 1 no seed was given
 * yet.
 */
#include "BRandom.h"

#include <ctime>

namespace {

const int kN = BRandom::kStateWords;
const int kM = 397;
const uint32_t kMatrixA = 0x9908b0dfu;
const uint32_t kUpperMask = 0x80000000u;
const uint32_t kLowerMask = 0x7fffffffu;
const unsigned kDefaultSeed = 4357;

}  // namespace

BRandom::BRandom() : mSeed(1), mState(), mIndex(kN + 1) {}

void BRandom::SetRandomSeed(unsigned seed) {
  uint32_t s = seed;
  mState[0] = s;
  for (int k = 1; k < kN; ++k) {
    // Seed 1 gives 1, 69069, then 475559465, the square of 69069 after the wrap.
    s = 69069u * s;  // mod 2^32 by the 32-bit wrap
    mState[k] = s;
  }
  mSeed = seed;
  mIndex = kN;
}

void BRandom::Randomize() { SetRandomSeed(static_cast<unsigned>(std::time(nullptr))); }

unsigned BRandom::GetRandomSeed() const { return static_cast<unsigned>(mSeed & 0xffffffffu); }

void BRandom::Regenerate() {
  static const uint32_t kMag01[2] = {0u, kMatrixA};
  int k = 0;
  for (; k < kN - kM; ++k) {
    const uint32_t y = (static_cast<uint32_t>(mState[k]) & kUpperMask) |
                       (static_cast<uint32_t>(mState[k + 1]) & kLowerMask);
    mState[k] = static_cast<uint32_t>(mState[k + kM]) ^ (y >> 1) ^ kMag01[y & 1u];
  }
  // From k = 227 on, k + kM would pass the end, so the index wraps to 0 and reads words already
  // renewed in this pass.
  for (; k < kN - 1; ++k) {
    const uint32_t y = (static_cast<uint32_t>(mState[k]) & kUpperMask) |
                       (static_cast<uint32_t>(mState[k + 1]) & kLowerMask);
    mState[k] = static_cast<uint32_t>(mState[k + (kM - kN)]) ^ (y >> 1) ^ kMag01[y & 1u];
  }
  const uint32_t y = (static_cast<uint32_t>(mState[kN - 1]) & kUpperMask) |
                     (static_cast<uint32_t>(mState[0]) & kLowerMask);
  mState[kN - 1] = static_cast<uint32_t>(mState[kM - 1]) ^ (y >> 1) ^ kMag01[y & 1u];
  mIndex = 0;
}

uint32_t BRandom::NextWord() {
  // Seeding sets mIndex to kN, so the next test then regenerates; the two tests must stay in this
  // order.
  if (mIndex == kN + 1) SetRandomSeed(kDefaultSeed);
  if (mIndex >= kN) Regenerate();
  uint32_t y = static_cast<uint32_t>(mState[mIndex++]);
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

unsigned BRandom::Random(unsigned n) {
  if (n == 0) return 0;
  return NextWord() % n;
}

float BRandom::Random() {
  const unsigned y = Random(4294967295u);
  // Single-precision arithmetic: the largest outputs round up to exactly 1.
  return (static_cast<float>(y) + 0.5f) * 2.3283064365386963e-10f;
}
