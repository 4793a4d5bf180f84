#include <gtest/gtest.h>

#include "PB_Memory.h"

namespace {

TEST(PB_Clock, MillisecondsFollowMicroseconds) {
  const uint32_t us = PB_Microseconds();
  const uint32_t ms = PB_Milliseconds();
  EXPECT_LE(ms, 4294967u) << "the 32-bit microsecond value divided by 1000";
  // Taken a moment apart; equal up to the wrap of the microsecond value.
  const uint32_t fromUs = us / 1000u;
  EXPECT_TRUE(ms - fromUs < 1000u || fromUs - ms > 4000000u);
  const uint32_t t0 = PB_Ticks();
  PB_Sleep(20);
  EXPECT_GE(PB_Ticks() - t0, 1u);
}

}  // namespace
