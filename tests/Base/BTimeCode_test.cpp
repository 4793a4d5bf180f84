/*
 * Checks a time code value that holds one moment in three linked forms: real time in seconds, a
 * frame number at a given rate, and signed hour, minute, second and frame components. Each test
 * builds a value through one entry point, then reads the public fields and the components to see
 * that the other forms followed. Two helpers carry the component and text comparisons, and several
 * tests run tables of hand-worked cases. The later tests cover ties, zero or excessive rates,
 * infinities, NaN and the integer limits.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <string>

#include "BTimeCode.h"

namespace {

struct Parts {
  int h, m, s, f;
};

// The outputs start at 99, a value no case expects, so a component that TimeCode leaves unwritten
// fails the comparison.
void ExpectParts(const BTimeCode& tc, Parts want) {
  int h = 99, m = 99, s = 99, f = 99;
  tc.TimeCode(h, m, s, f);
  EXPECT_EQ(want.h, h);
  EXPECT_EQ(want.m, m);
  EXPECT_EQ(want.s, s);
  EXPECT_EQ(want.f, f);
}

// Also checks that AsString returns the text length without the terminating zero. The result is
// copied into a std::string before the local buffer goes away.
std::string Text(const BTimeCode& tc) {
  char buf[BTimeCode::kMaxStringSize];
  const int n = tc.AsString(buf);
  EXPECT_EQ(static_cast<int>(std::string(buf).size()), n);
  return buf;
}

}  // namespace

// The frame number is whole seconds times rate plus frames: 0:1:2:3 at 30 gives 62 * 30 + 3 =
// 1863, and the time is 62 + 3/30 = 62.1. Hours appear in the text only when nonzero, while
// minutes are dropped when both they and the hours are zero.
TEST(BTimeCode, FromComponents) {
  struct Case {
    Parts in;
    int rate;
    int64_t frame;
    double time;
    const char* text;
  };
  const Case cases[] = {
      {{0, 1, 2, 3}, 30, 1863, 62.1, "01:02:03"},
      {{1, 0, 0, 0}, 24, 86400, 3600.0, "01:00:00:00"},
      {{0, 0, 2, 15}, 30, 75, 2.5, "02:15"},
      {{0, 0, 0, 0}, 25, 0, 0.0, "00:00"},
      // Components are kept as given, even when out of range.
      {{0, 0, 0, 45}, 30, 45, 1.5, "00:45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BTimeCode tc(c.in.h, c.in.m, c.in.s, c.in.f, c.rate);
    ExpectParts(tc, c.in);
    EXPECT_EQ(c.frame, tc.fFrameNumber);
    EXPECT_NEAR(c.time, tc.fTime, 1e-12);
    EXPECT_EQ(c.rate, tc.fFrameRate);
    EXPECT_EQ(c.rate * 60, tc.fFramesPerMinute);
    EXPECT_EQ(c.rate * 3600, tc.fFramesPerHour);
    EXPECT_DOUBLE_EQ(1.0 / c.rate, tc.fSecondsPerFrame);
    EXPECT_EQ(c.text, Text(tc));
  }
}

// The frame is seconds * rate + 0.5 with the fraction cut off, so negative times land one frame
// nearer zero: -2.5 * 30 + 0.5 = -74.5 becomes -74, which splits into -2 seconds and -14 frames.
TEST(BTimeCode, FromTimeRoundsHalfFrameAndTruncatesTowardZero) {
  struct Case {
    double seconds;
    int rate;
    int64_t frame;
    Parts parts;
    const char* text;
  };
  const Case cases[] = {
      {2.5, 30, 75, {0, 0, 2, 15}, "02:15"},
      {0.0499, 10, 0, {0, 0, 0, 0}, "00:00"},
      {0.05, 10, 1, {0, 0, 0, 1}, "00:01"},
      {-2.5, 30, -74, {0, 0, -2, -14}, "-2:-14"},
      {3661.0 + 5.0 / 24, 24, 87869, {1, 1, 1, 5}, "01:01:01:05"},
      {-3600.0, 25, -89999, {0, -59, -59, -24}, "-59:-59:-24"},  // -89999.5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BTimeCode tc(c.seconds, c.rate);
    EXPECT_EQ(c.frame, tc.fFrameNumber);
    EXPECT_EQ(c.seconds, tc.fTime);  // the time is kept exactly
    ExpectParts(tc, c.parts);
    EXPECT_EQ(c.text, Text(tc));
  }
}

// The frame is derived again from the kept time: 2.5 * 25 + 0.5 = 63, which is 2 seconds and 13
// frames.
TEST(BTimeCode, ResetFrameRateKeepsTime) {
  BTimeCode tc(2.5, 30);
  tc.ResetFrameRate(25);
  EXPECT_EQ(2.5, tc.fTime);
  EXPECT_EQ(63, tc.fFrameNumber);
  EXPECT_EQ(25, tc.fFrameRate);
  EXPECT_EQ(1500, tc.fFramesPerMinute);
  ExpectParts(tc, {0, 0, 2, 13});
}

TEST(BTimeCode, SetByFrameNumberTakesItsRate) {
  BTimeCode tc(2.5, 30);
  tc.SetByFrameNumber(1500, 25);
  ExpectParts(tc, {0, 1, 0, 0});
  EXPECT_EQ(60.0, tc.fTime);
  EXPECT_EQ(25, tc.fFrameRate);
  EXPECT_EQ(90000, tc.fFramesPerHour);

  // Here the time follows from the frame, with no half-frame rounding: -26 / 25 is -1.04 seconds,
  // split into -1 second and -1 frame.
  tc.ResetFrameNumber(-26);  // keeps rate 25
  ExpectParts(tc, {0, 0, -1, -1});
  EXPECT_EQ(-26, tc.fFrameNumber);
  EXPECT_EQ(-26.0 / 25, tc.fTime);
}

TEST(BTimeCode, SetByTimeCodeRecomputesSecondsPerFrame) {
  BTimeCode tc(10.0, 30);
  tc.SetByTimeCode(0, 0, 1, 12, 24);
  EXPECT_DOUBLE_EQ(1.0 / 24, tc.fSecondsPerFrame);
  EXPECT_EQ(36, tc.fFrameNumber);
  EXPECT_DOUBLE_EQ(1.5, tc.fTime);
  // 48 frames shows that the rate of 24 set above is in force; the constructor's 30 would give 60.
  tc.ResetRealTime(2.0);
  EXPECT_EQ(48, tc.fFrameNumber);
  ExpectParts(tc, {0, 0, 2, 0});
}

TEST(BTimeCode, CompoundOperatorsKeepOwnRate) {
  BTimeCode a(2.5, 30);
  const BTimeCode b(1.5, 24);
  a += b;
  EXPECT_EQ(4.0, a.fTime);
  EXPECT_EQ(120, a.fFrameNumber);
  EXPECT_EQ(30, a.fFrameRate);
  ExpectParts(a, {0, 0, 4, 0});

  a -= BTimeCode(5.0, 24);
  EXPECT_EQ(-1.0, a.fTime);
  EXPECT_EQ(-29, a.fFrameNumber);  // -30 + 0.5 truncates to -29
  EXPECT_EQ(30, a.fFrameRate);

  // The product comes from the time, -1.0 * -3.0 = 3.0, hence frame 90. Scaling the rounded frame
  // -29 would give 87.
  a *= -3.0;
  EXPECT_EQ(3.0, a.fTime);
  EXPECT_EQ(90, a.fFrameNumber);
  a /= 4.0;
  EXPECT_EQ(0.75, a.fTime);
  ExpectParts(a, {0, 0, 0, 23});  // 22.5 + 0.5
}

TEST(BTimeCode, BinaryOperatorsTakeLeftRate) {
  const BTimeCode a(2.0, 30);
  const BTimeCode b(0.5, 24);
  struct Case {
    const char* name;
    BTimeCode result;
    double time;
  };
  const Case cases[] = {
      {"a+b", a + b, 2.5},   {"a-b", a - b, 1.5},     {"a*b", a * b, 1.0},
      {"a*k", a * 1.5, 3.0}, {"k*a", 1.5 * a, 3.0},   {"a/k", a / 4.0, 0.5},
      {"b+a", b + a, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.time, c.result.fTime);
    // The first letter of the case name picks the expected rate. Only "b+a" has b on the left;
    // "k*a" has a plain number there, so the rate comes from a.
    const int rate = c.name[0] == 'b' ? 24 : 30;
    EXPECT_EQ(rate, c.result.fFrameRate);
    EXPECT_EQ(static_cast<int64_t>(rate * c.time + 0.5), c.result.fFrameNumber);
  }
}

// Negation flips the stored frame and components instead of rounding again from the time, which
// would give -62.1 * 30 + 0.5 = -1862.5, cut to -1862.
TEST(BTimeCode, UnaryMinusNegatesComponents) {
  const BTimeCode a(0, 1, 2, 3, 30);
  const BTimeCode n = -a;
  ExpectParts(n, {0, -1, -2, -3});
  EXPECT_EQ(-1863, n.fFrameNumber);
  EXPECT_NEAR(-62.1, n.fTime, 1e-12);
  EXPECT_EQ(30, n.fFrameRate);
  EXPECT_DOUBLE_EQ(1.0 / 30, n.fSecondsPerFrame);
  EXPECT_EQ("-1:-2:-3", Text(n));
  // Negating back restores the original moment.
  const BTimeCode back = -n;
  ExpectParts(back, {0, 1, 2, 3});
  EXPECT_EQ(1863, back.fFrameNumber);
}

TEST(BTimeCode, ComparisonUsesTimeAlone) {
  EXPECT_TRUE(BTimeCode(2.0, 24) == BTimeCode(2.0, 30));
  EXPECT_FALSE(BTimeCode(2.0, 24) != BTimeCode(2.0, 30));
  // Same frame at 10 fps, different times.
  EXPECT_TRUE(BTimeCode(0.10, 10) != BTimeCode(0.12, 10));
  EXPECT_FALSE(BTimeCode(0.10, 10) == BTimeCode(0.12, 10));
}

// Equal times with different rates let the rate reveal which operand was returned.
TEST(BTimeCode, MinimumMaximumPreferSecondOnTie) {
  const BTimeCode a(2.0, 24);
  const BTimeCode b(2.0, 30);
  EXPECT_EQ(30, Minimum(a, b).fFrameRate);
  EXPECT_EQ(30, Maximum(a, b).fFrameRate);

  const BTimeCode lo(1.0, 24);
  const BTimeCode hi(3.0, 30);
  // Both argument orders are tried, so the answer must depend on the times and not on position.
  for (int swap = 0; swap < 2; ++swap) {
    const BTimeCode& x = swap ? hi : lo;
    const BTimeCode& y = swap ? lo : hi;
    EXPECT_EQ(24, Minimum(x, y).fFrameRate);
    EXPECT_EQ(1.0, Minimum(x, y).fTime);
    EXPECT_EQ(30, Maximum(x, y).fFrameRate);
    EXPECT_EQ(3.0, Maximum(x, y).fTime);
  }
}

// Each INT_MIN prints as 11 characters, so four of them and three colons make 47, and the buffer
// needs one more for the terminator.
TEST(BTimeCode, AsStringWidestValueFits) {
  BTimeCode tc(0, 0, 0, 0, 30);
  tc.fHours = tc.fMinutes = tc.fSeconds = tc.fFrames = INT_MIN;
  char buf[BTimeCode::kMaxStringSize];
  EXPECT_EQ(47, tc.AsString(buf));
  EXPECT_EQ("-2147483648:-2147483648:-2147483648:-2147483648", std::string(buf));
}

// A rate of zero (or below) would divide by zero; such codes keep their time
// and leave the frame forms at zero instead.
TEST(BTimeCode, UnusableRatesDoNotDivide) {
  const int rates[] = {0, -30, BTimeCode::kMaxFrameRate + 1, INT_MAX};
  for (int rate : rates) {
    SCOPED_TRACE(rate);
    BTimeCode t(2.5, rate);
    EXPECT_EQ(2.5, t.fTime);
    EXPECT_EQ(0, t.fFrameNumber);
    ExpectParts(t, {0, 0, 0, 0});
    EXPECT_EQ(0, t.fFramesPerHour);

    // Whole seconds still count without a usable rate: 3600 + 120 + 3 = 3723. The 4 frames add no
    // time.
    BTimeCode c(1, 2, 3, 4, rate);
    EXPECT_EQ(3723.0, c.fTime);
    EXPECT_EQ(0, c.fFrameNumber);
    ExpectParts(c, {1, 2, 3, 4});
    EXPECT_EQ(-3723.0, (-c).fTime);

    // The given frame number is kept, but time and components are cleared, replacing the earlier
    // 1:2:3:4.
    c.SetByFrameNumber(100, rate);
    EXPECT_EQ(100, c.fFrameNumber);
    EXPECT_EQ(0.0, c.fTime);
    ExpectParts(c, {0, 0, 0, 0});

    // Starting from a valid rate gives frame 75 first, so the zero below proves that the old frame
    // is cleared.
    BTimeCode d(2.5, 30);
    d.ResetFrameRate(rate);
    EXPECT_EQ(2.5, d.fTime);
    EXPECT_EQ(0, d.fFrameNumber);
  }
}

TEST(BTimeCode, ExtremeValuesStayDefined) {
  // Frame numbers are held to the 32-bit range; NaN gives frame 0.
  struct Case {
    double seconds;
    int64_t frame;
  };
  const Case cases[] = {
      {1e300, INT32_MAX}, {-1e300, INT32_MIN}, {HUGE_VAL, INT32_MAX}, {NAN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    BTimeCode tc(c.seconds, 30);
    EXPECT_EQ(c.frame, tc.fFrameNumber);
  }
  BTimeCode z(1.0, 30);
  z /= 0.0;
  EXPECT_EQ(INT32_MAX, z.fFrameNumber);

  // The largest components produce the true 64-bit frame number.
  BTimeCode big(INT_MAX, 59, 59, 29, 30);
  // The cast makes the hour product 64-bit; 3600 * INT_MAX would overflow an int. Frames built
  // from components are not held to the 32-bit range as those built from a time are.
  EXPECT_EQ(29 + 30 * (59 + 60 * 59 + 3600 * static_cast<int64_t>(INT_MAX)), big.fFrameNumber);
  const BTimeCode neg = -big;
  EXPECT_EQ(-big.fFrameNumber, neg.fFrameNumber);
  BTimeCode most(INT_MIN, 0, 0, INT_MIN, 30);
  const BTimeCode wrapped = -most;  // negating INT_MIN wraps rather than overflowing
  EXPECT_EQ(INT_MIN, wrapped.fHours);
}
