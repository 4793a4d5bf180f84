/*
 * Builds matrices from known angles, scales and offsets, then asks the toolkit for those parts
 * back. A gimbal is three axis codes in slot order, and two orders of angles meet here.
 * MAT_FindGimbalRots and its smart form answer in degrees by slot, while MAT_RotateGimbal takes
 * radians by axis, and the smart form's previous angles and the decompose functions' angles go by
 * axis in degrees. BySlot bridges the two on the way in. Mixing them up does not show with xyz,
 * where slot and axis numbers agree, so several tests loop over kGimbals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <random>
#include <vector>

#include "MAT.h"
#include "MATGimbal.h"

namespace {

typedef float Mat[4][4];

// Radians per degree. MAT_RotateGimbal and MAT_Rotate take radians, while the extractions answer
// in degrees.
const float kDeg = 0.017453292f;

// codes[slot] is the axis turned in that slot, 0 for x, 1 for y and 2 for z. The name spells the
// same order and only labels failures.
struct Gimbal {
  long codes[3];
  const char* name;
};

// The six orders of three different axes: the first row holds the cyclic ones, the second the
// reversed ones, where a wrong sign in the extraction would show.
const Gimbal kGimbals[] = {{{0, 1, 2}, "xyz"}, {{1, 2, 0}, "yzx"}, {{2, 0, 1}, "zxy"},
                           {{0, 2, 1}, "xzy"}, {{1, 0, 2}, "yxz"}, {{2, 1, 0}, "zyx"}};

// Builds the matrix of angles given by slot (degrees) for a gimbal.
void BySlot(const long g[3], const float slots[3], Mat m) {
  float byAxis[3];
  // Moves each angle from its slot to its axis. For zxy, codes {2, 0, 1}, slots {25, -40, 110}
  // become x = -40, y = 110, z = 25.
  for (int i = 0; i < 3; ++i) byAxis[g[i]] = slots[i] * kDeg;
  MAT_RotateGimbal(g, m, byAxis[0], byAxis[1], byAxis[2]);
}

void ExpectMatNear(const Mat a, const Mat b, float tol) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a[r][c], b[r][c], tol) << r << "," << c;
}

// The comparison is exact, so MAT_RotateGimbal has to give the same floats as three single
// rotations multiplied in slot order, not merely close ones.
TEST(GimbalRotate, ComposesSlotsInOrder) {
  const long g[3] = {2, 0, 1};  // z first, then x, then y
  Mat m, rz, rx, ry, expected;
  // The angles go in by axis whatever the gimbal: x = 0.3, y = -0.7, z = 1.1. Only g decides that
  // z is applied first.
  MAT_RotateGimbal(g, m, 0.3f, -0.7f, 1.1f);
  MAT_Rotate('z', rz, 1.1f);
  MAT_Rotate('x', rx, 0.3f);
  MAT_Rotate('y', ry, -0.7f);
  MAT_Concat4x4(rz, rx, expected);
  // Output and left input are the same matrix here, which MAT_Concat4x4 has to allow.
  MAT_Concat4x4(expected, ry, expected);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(expected[r][c], m[r][c]);
}

TEST(GimbalPlain, IdentityGivesZeroForEveryGimbal) {
  Mat id;
  MAT_Identity(id);
  for (const Gimbal& g : kGimbals) {
    // Starts at 9 so that a slot the call fails to write cannot pass for a zero.
    float a[3] = {9, 9, 9};
    MAT_FindGimbalRots(id, a, g.codes);
    for (float v : a) EXPECT_EQ(0.0f, v) << g.name;
  }
}

// Both extractions return the angles that built the matrix, for every gimbal,
// including a last angle of 180 with a small middle angle.
TEST(GimbalRoundTrip, PlainAndSmartReturnTheBuildingAngles) {
  std::mt19937 rng(7);
  // The middle angle stays within 85 degrees. At 90 the first and last axes line up and the
  // building angles can no longer be told apart.
  std::uniform_real_distribution<float> any(-179, 179), mid(-85, 85);
  for (const Gimbal& g : kGimbals) {
    std::vector<std::array<float, 3>> cases = {{{20, 0.5f, 180}}, {{-120, 1, 179.5f}},
                                               {{0, 0, 0}}, {{45, -30, 60}}};
    // Braces evaluate their elements from left to right, so the three draws land in the slots in a
    // fixed order.
    for (int i = 0; i < 40; ++i) cases.push_back({{any(rng), mid(rng), any(rng)}});
    for (const auto& slots : cases) {
      Mat m;
      BySlot(g.codes, slots.data(), m);
      float plain[3];
      MAT_FindGimbalRots(m, plain, g.codes);
      float prev[3];
      // The smart form wants its previous angles by axis. Being 3 degrees off is enough to choose
      // the turn: for a slot of 180 the hint is 183, so the answer has to be 180 and not -180.
      for (int i = 0; i < 3; ++i) prev[g.codes[i]] = slots[i] + 3.0f;  // near, by axis
      float smart[3];
      MAT_FindGimbalRotsSmart(m, smart, g.codes, prev[0], prev[1], prev[2]);
      for (int i = 0; i < 3; ++i) {
        // 180 and -180 are the same plain answer.
        float d = plain[i] - slots[i];
        // If the plain form answers -180 for 180, d is -360 and counts as no difference. The smart
        // result gets no such allowance below.
        if (std::fabs(std::fabs(d) - 360.0f) < 0.01f) d = 0;
        EXPECT_NEAR(0.0f, d, 0.01f) << g.name << " slot " << i << " of " << slots[0] << ","
                                    << slots[1] << "," << slots[2];
        EXPECT_NEAR(slots[i], smart[i], 0.01f) << g.name << " slot " << i;
      }
    }
  }
}

TEST(GimbalSmart, ContinuesPastAFullTurn) {
  const long xyz[3] = {0, 1, 2};
  Mat m;
  // A turn of -10 degrees also reads as 350 or 710. The previous angle decides: after 350 the
  // answer is 350, and after 700 it is 710, which is 10 away where 350 would be 350 away.
  MAT_Rotate('z', m, -10 * kDeg);
  float a[3];
  MAT_FindGimbalRotsSmart(m, a, xyz, 0, 0, 350);
  EXPECT_NEAR(0, a[0], 1e-3);
  EXPECT_NEAR(0, a[1], 1e-3);
  EXPECT_NEAR(350, a[2], 1e-3);
  MAT_FindGimbalRotsSmart(m, a, xyz, 0, 0, 700);
  EXPECT_NEAR(710, a[2], 1e-3);
}

TEST(GimbalSmart, KeepsTheEquivalentSolutionOfThePreviousPose) {
  const long xyz[3] = {0, 1, 2};
  Mat id;
  MAT_Identity(id);
  float a[3];
  // Angles (x, y, z) and (x + 180, 180 - y, z + 180) build the same rotation. For the identity the
  // second form is (180, 180, 180), exactly the previous pose, so it has to win over (0, 0, 0).
  MAT_FindGimbalRotsSmart(id, a, xyz, 180, 180, 180);
  for (float v : a) EXPECT_NEAR(180, v, 1e-3);
}

TEST(GimbalSmart, GimbalLockPutsTheTurnOnTheFirstAxis) {
  const long xyz[3] = {0, 1, 2};
  // With the middle angle at 90 only the difference of the outer angles is left in the matrix: 30
  // - 20 = 10. The result puts all of it on the first slot and zero on the last.
  const float slots[3] = {30, 90, 20};
  Mat m;
  BySlot(xyz, slots, m);
  float a[3];
  MAT_FindGimbalRotsSmart(m, a, xyz, 0, 0, 0);
  EXPECT_NEAR(10, a[0], 1e-2);
  EXPECT_NEAR(90, a[1], 1e-2);
  EXPECT_NEAR(0, a[2], 1e-6);
}

TEST(GimbalSmart, InvalidGimbalWritesNothing) {
  Mat id;
  MAT_Identity(id);
  // Two kinds of unusable codes: a repeated axis, as in {0, 0, 1}, and a code outside 0 to 2, as
  // in {3, 1, 2}.
  const long bad[][3] = {{0, 0, 1}, {3, 1, 2}, {0, -1, 2}, {2, 2, 2}};
  for (const auto& g : bad) {
    // These differ from the previous angles 1, 2, 3, so copying those into the output would be
    // noticed as well.
    float a[3] = {7, 8, 9};
    MAT_FindGimbalRotsSmart(id, a, g, 1, 2, 3);
    EXPECT_EQ(7, a[0]);
    EXPECT_EQ(8, a[1]);
    EXPECT_EQ(9, a[2]);
  }
}

// An animation fed back frame by frame keeps counting through half and full
// turns instead of jumping, on every gimbal.
TEST(GimbalSmart, FollowsAnAnimationFrameByFrame) {
  for (const Gimbal& g : kGimbals) {
    float prev[3] = {0, 0, 0};  // by axis
    for (int frame = 1; frame <= 150; ++frame) {
      // The last frame reaches 750 and -450 degrees, past two turns and past one. The middle angle
      // stays within 70, clear of gimbal lock, and no angle moves more than 5 degrees a frame.
      const float slots[3] = {frame * 5.0f, 70.0f * std::sin(frame * 0.05f), -frame * 3.0f};
      Mat m;
      BySlot(g.codes, slots, m);
      float a[3];
      MAT_FindGimbalRotsSmart(m, a, g.codes, prev[0], prev[1], prev[2]);
      for (int i = 0; i < 3; ++i) {
        // Stops at the first miss, because the wrong angle would become the next frame's hint and
        // spoil the frames after it.
        ASSERT_NEAR(slots[i], a[i], 0.05f) << g.name << " frame " << frame << " slot " << i;
        // The answer comes by slot and the next call wants it by axis.
        prev[g.codes[i]] = a[i];
      }
    }
  }
}

TEST(GimbalBestAngle, PicksNearestTurnAndBreaksTiesTowardsA) {
  // FindBestAngle shifts a by whole turns until it lies nearest b. With a = 1 and b = 12.9 two
  // turns are needed: 13.57 is 0.67 away, while one turn gives 7.28, still 5.6 away.
  const float twoPi = 6.2831855f;
  struct Case {
    float a, b, expected;
  } cases[] = {
      {-0.1745329f, 6.1086526f, static_cast<float>(-0.1745329f + twoPi)},
      {0.1f, -7.0f, static_cast<float>(0.1 - 6.283185307)},
      {0.0f, 3.1415927f, 0.0f},  // equal distance to 0 and 2π keeps a
      {3.0f, 0.0f, 3.0f},
      {-3.5f, 0.0f, static_cast<float>(-3.5f + twoPi)},
      {1.0f, 12.9f, static_cast<float>(1.0 + 2 * 6.283185307)},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(c.expected, FindBestAngle(c.a, c.b, twoPi)) << c.a;
}

TEST(GimbalUseClosest, FarFirstAxisPrefersTheNearerCandidate) {
  const long xyz[3] = {0, 1, 2};
  float x, y, z;
  // First-axis distance of A is above 3 radians: B is nearer and wins, and is
  // moved next to the previous angles.
  UseClosest(4.0f, 0, 0, 0.5f, 0.2f, 7.0f, 0.2f, 0, 0.5f, &x, &y, &z, xyz);
  EXPECT_FLOAT_EQ(0.5f, x);
  EXPECT_FLOAT_EQ(0.2f, y);
  // 7.0 is 6.5 from the previous 0.5. One turn less gives about 0.717, only 0.217 away.
  EXPECT_FLOAT_EQ(static_cast<float>(7.0 - 6.283185307), z);
}

TEST(GimbalScales, SignedAndUnsigned) {
  // A diagonal with a negative product is a mirror, and the signed form reports it on z: {-2, 3,
  // 4} gives {2, 3, -4}. Two negatives, as in {-1, -1, 1}, are a half turn about z, so the scales
  // come back positive.
  struct Case {
    float diag[3];
    float signedScale[3];
  } cases[] = {{{2, 3, -4}, {2, 3, -4}}, {{-2, 3, 4}, {2, 3, -4}}, {{2, -3, 4}, {2, 3, -4}},
               {{1, 1, 1}, {1, 1, 1}},   {{-1, -1, 1}, {1, 1, 1}}};
  for (const Case& c : cases) {
    Mat m;
    MAT_Scale(m, c.diag[0], c.diag[1], c.diag[2]);
    float s[3];
    MAT_ExtractScales(m, &s[0], &s[1], &s[2]);
    float n[3], r[3], t[3];
    MAT_DecomposeNoNeg(m, &n[0], &n[1], &n[2], &r[0], &r[1], &r[2], &t[0], &t[1], &t[2]);
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(c.signedScale[i], s[i]) << i;
      EXPECT_FLOAT_EQ(std::fabs(c.diag[i]), n[i]) << i;
    }
  }
}

// Scale, rotation and translation composed and decomposed again. Mirrored
// inputs come back with the mirroring on z and rebuild the same matrix.
TEST(GimbalDecompose, RoundTripsComposedTransforms) {
  // Angles are in degrees about x, y and z. The row with scale {1, 2, -3} already has its mirror
  // on z and so gets its own parts back, unlike the two rows that mirror x or y.
  struct Case {
    float s[3], r[3], t[3];
    bool partsBack;  // false: mirroring moved to z, only the matrix is compared
  } cases[] = {
      {{1, 1, 1}, {0, 0, 0}, {0, 0, 0}, true},
      {{2, 3, 4}, {10, 20, 30}, {1, -2, 3}, true},
      {{0.5f, 1.5f, 2.5f}, {-150, 80, 170}, {-10, 0.5f, 7}, true},
      {{1, 2, -3}, {30, -45, 60}, {4, 5, 6}, true},
      {{-2, 1, 1}, {15, 25, 35}, {0, 1, 0}, false},
      {{1, -1, 2}, {-60, 10, 100}, {2, 2, 2}, false},
  };
  const long xyz[3] = {0, 1, 2};
  for (const Case& c : cases) {
    Mat sc, rot, tr, m;
    MAT_Scale(sc, c.s[0], c.s[1], c.s[2]);
    MAT_RotateGimbal(xyz, rot, c.r[0] * kDeg, c.r[1] * kDeg, c.r[2] * kDeg);
    MAT_Translate(tr, c.t[0], c.t[1], c.t[2]);
    // The left factor acts first: scale, then rotation, then translation. That leaves the offset
    // untouched in row 3, whereas translating earlier would have it scaled and turned as well.
    MAT_Concat4x4(sc, rot, m);
    MAT_Concat4x4(m, tr, m);

    float s[3], r[3], t[3];
    MAT_Decompose(m, &s[0], &s[1], &s[2], &r[0], &r[1], &r[2], &t[0], &t[1], &t[2]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.t[i], t[i], 1e-5) << i;
    if (c.partsBack) {
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(c.s[i], s[i], 1e-4) << i;
        EXPECT_NEAR(c.r[i], r[i], 1e-2) << i;
      }
    }
    // The parts need not match the input, but their product must. This is the only check on the
    // rotation of the mirrored rows.
    Mat rebuilt;
    MAT_Scale(sc, s[0], s[1], s[2]);
    MAT_RotateGimbal(xyz, rot, r[0] * kDeg, r[1] * kDeg, r[2] * kDeg);
    MAT_Translate(tr, t[0], t[1], t[2]);
    MAT_Concat4x4(sc, rot, rebuilt);
    MAT_Concat4x4(rebuilt, tr, rebuilt);
    ExpectMatNear(m, rebuilt, 1e-3f);
  }
}

// Scales far from 1, in every gimbal: huge ones (whose squares pass the float
// range), tiny ones (whose squares fall below it), a mirror of each and a
// small scale far from the origin all come back with their size and sign,
// and the parts rebuild the matrix.
TEST(GimbalDecompose, ScalesFarFromOneComeBack) {
  struct Case {
    float s[3], t[3];
  } cases[] = {
      {{1e30f, 1e30f, 1e30f}, {5, 6, 7}},     {{1e30f, 1, 1}, {0, 0, 0}},
      {{2, 3, -1e30f}, {1, 2, 3}},            {{1e-30f, 1e-30f, 1e-30f}, {5, 6, 7}},
      {{1e-30f, 1, 1}, {-3, 0, 2}},           {{1, 2, -1e-30f}, {0, 0, 0}},
      {{1e-4f, 2e-4f, 3e-4f}, {1000, -2000, 500}},
  };
  for (const Gimbal& g : kGimbals) {
    for (const Case& c : cases) {
      const float slots[3] = {30, 40, 50};
      Mat sc, rot, m;
      BySlot(g.codes, slots, rot);
      MAT_Scale(sc, c.s[0], c.s[1], c.s[2]);
      MAT_Concat4x4(sc, rot, m);
      // Written straight into row 3, so the offset is exact and no product with huge or tiny
      // scales touches it.
      for (int i = 0; i < 3; ++i) m[3][i] = c.t[i];

      float s[3], r[3], t[3];
      MAT_DecomposeGimbal(g.codes, m, &s[0], &s[1], &s[2], &r[0], &r[1], &r[2], &t[0], &t[1], &t[2]);
      for (int i = 0; i < 3; ++i) {
        // The tolerance follows the scale. A fixed 1e-4 would accept zero as the answer for 1e-30.
        EXPECT_NEAR(c.s[i], s[i], 1e-4f * std::fabs(c.s[i])) << g.name << " scale " << i << " of " << c.s[i];
        EXPECT_FLOAT_EQ(c.t[i], t[i]) << g.name << " " << i;
      }
      // The decomposed angles already go by axis, so they are only converted to radians and not
      // sent through BySlot.
      const float byAxis[3] = {r[0] * kDeg, r[1] * kDeg, r[2] * kDeg};
      Mat rebuilt;
      MAT_RotateGimbal(g.codes, rot, byAxis[0], byAxis[1], byAxis[2]);
      MAT_Scale(sc, s[0], s[1], s[2]);
      MAT_Concat4x4(sc, rot, rebuilt);
      // Row i of the matrix is row i of the rotation times scale i, so each row gets a tolerance
      // of its own size.
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          EXPECT_NEAR(m[i][j], rebuilt[i][j], 1e-3f * std::fabs(c.s[i])) << g.name << " " << i << "," << j;
    }
  }
}

// Every gimbal: the angles land on the pointers of their axes.
TEST(GimbalDecompose, RoutesSlotsToTheirAxes) {
  const float slots[3] = {25, -40, 110};
  for (const Gimbal& g : kGimbals) {
    Mat rot, sc, m;
    BySlot(g.codes, slots, rot);
    MAT_Scale(sc, 2, 2, 2);
    MAT_Concat4x4(sc, rot, m);
    m[3][0] = 1, m[3][1] = 2, m[3][2] = 3;
    float s[3], r[3], t[3];
    MAT_DecomposeGimbal(g.codes, m, &s[0], &s[1], &s[2], &r[0], &r[1], &r[2], &t[0], &t[1], &t[2]);
    // The plain angles arrive at the pointer of their axis: for zxy, slot 0 is read back from
    // r[2].
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(slots[i], r[g.codes[i]], 1e-2) << g.name << i;

    // Smart: previous angles one turn on keep the turn.
    float rs[3];
    // The rotation pointers are read as previous angles and then overwritten with the result.
    // Slots 25, -40, 110 become 385, 320, 470, and the answers must stay on that turn.
    for (int i = 0; i < 3; ++i) rs[g.codes[i]] = slots[i] + 360.0f;
    MAT_DecomposeGimbalSmart(g.codes, m, &s[0], &s[1], &s[2], &rs[0], &rs[1], &rs[2], &t[0],
                             &t[1], &t[2]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(slots[i] + 360.0f, rs[g.codes[i]], 1e-2) << g.name;
    EXPECT_FLOAT_EQ(2, s[0]);
    EXPECT_FLOAT_EQ(3, t[2]);
  }
}

TEST(GimbalDecompose, SmartWithUnusableGimbalKeepsThePreviousAngles) {
  Mat m;
  MAT_Scale(m, 2, 3, 4);
  m[3][0] = 5;
  const long bad[][3] = {{5, 6, 7}, {0, 0, 1}};
  for (const auto& g : bad) {
    // Scale and translation are still delivered when the gimbal cannot be used. Only the angles
    // keep what the caller put in.
    float s[3], t[3], r[3] = {11, 22, 33};
    MAT_DecomposeGimbalSmart(g, m, &s[0], &s[1], &s[2], &r[0], &r[1], &r[2], &t[0], &t[1], &t[2]);
    EXPECT_EQ(11, r[0]);
    EXPECT_EQ(22, r[1]);
    EXPECT_EQ(33, r[2]);
    EXPECT_FLOAT_EQ(4, s[2]);
    EXPECT_FLOAT_EQ(5, t[0]);
  }
}

}  // namespace
