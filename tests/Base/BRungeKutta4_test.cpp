/*
 * Checks one fourth-order Runge-Kutta step and its helper functions against results that can be
 * worked out by hand. The integrator gets plain function callbacks and an untyped user pointer;
 * the tests pass a Recorder through it, so the callbacks can note what each stage received. One
 * test uses a constant rate to check stage order and step spans, another uses growth to check
 * accuracy.
 */
#include <gtest/gtest.h>

#include <vector>

#include "BRungeKutta4.h"

namespace {

struct Recorder {
  VERTEX velocity{0, 0, 0};
  std::vector<float> constrainSpans;
  std::vector<bool> constrainFinal;
  std::vector<float> stageInputs;  // k1[0].x seen by each derivs call
};

void Constant(VERTEX*, VERTEX* d1, VERTEX* d2, long n, void* user) {
  auto* r = static_cast<Recorder*>(user);
  // Must run before the loop below, which overwrites d1 with the new rate.
  r->stageInputs.push_back(d1[0].x);
  for (long i = 0; i < n; ++i) {
    d1[i] = r->velocity;
    d2[i] = VERTEX{1, 2, 3};
  }
}

// The rate equals the state, so the exact solution is x times e to the power h.
void Growth(VERTEX* x, VERTEX* d1, VERTEX*, long n, void*) {
  for (long i = 0; i < n; ++i) d1[i] = x[i];
}

void Record(VERTEX*, VERTEX*, VERTEX*, VERTEX*, long, void* user, float h, bool final) {
  auto* r = static_cast<Recorder*>(user);
  r->constrainSpans.push_back(h);
  r->constrainFinal.push_back(final);
}

TEST(RungeKutta4, ConstantRateMovesByRateTimesStep) {
  Recorder rec;
  rec.velocity = VERTEX{2, -1, 0.5f};
  VERTEX x[2] = {{1, 1, 1}, {-3, 0, 2}}, out[2];
  VERTEX d1[2] = {{7, 7, 7}, {7, 7, 7}}, d2[2] = {{9, 9, 9}, {9, 9, 9}};
  BRungeKutta4(x, out, d1, d2, 2, 0.25f, Constant, Record, &rec, true);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FLOAT_EQ(x[i].x + 0.5f, out[i].x);
    EXPECT_FLOAT_EQ(x[i].y - 0.25f, out[i].y);
    EXPECT_FLOAT_EQ(x[i].z + 0.125f, out[i].z);
    EXPECT_FLOAT_EQ(2, d1[i].x);
    EXPECT_FLOAT_EQ(-1, d1[i].y);
    EXPECT_FLOAT_EQ(3, d2[i].z);
  }
  // The first stage sees the caller's previous derivatives, later stages the
  // values the stage before left.
  ASSERT_EQ(4u, rec.stageInputs.size());
  EXPECT_EQ(7, rec.stageInputs[0]);
  EXPECT_EQ(2, rec.stageInputs[3]);
  // For a step of 0.25 the spans are half, half, full and full, and only the last call is flagged
  // final.
  const std::vector<float> spans = {0.125f, 0.125f, 0.25f, 0.25f};
  EXPECT_EQ(spans, rec.constrainSpans);
  const std::vector<bool> finals = {false, false, false, true};
  EXPECT_EQ(finals, rec.constrainFinal);
}

TEST(RungeKutta4, ExponentialGrowthMatchesTheFourthOrderSum) {
  VERTEX x[1] = {{1, 2, -1}}, out[1], d1[1] = {{0, 0, 0}}, d2[1] = {{0, 0, 0}};
  BRungeKutta4(x, out, d1, d2, 1, 0.1f, Growth, nullptr, nullptr, false);
  // The sum 1 + h + h²/2 + h³/6 + h⁴/24 for h = 0.1 gives 1.1051708.
  EXPECT_NEAR(1.1051708f, out[0].x, 1e-6);
  EXPECT_NEAR(2 * 1.1051708f, out[0].y, 2e-6);
  EXPECT_NEAR(-1.1051708f, out[0].z, 1e-6);
  EXPECT_EQ(1.0f, x[0].x);  // the start state is read only
}

TEST(RungeKutta4, Helpers) {
  VERTEX a[2] = {{1, 2, 3}, {4, 5, 6}}, b[2] = {{0, 0, 0}, {0, 0, 0}}, out[2];
  BRungeKutta4CopyDerivs(a, b, 2);
  EXPECT_EQ(6, b[1].z);
  BRungeKutta4CombineDerivs(b, a, 2, 0.5f);
  // 6 + 0.5 * 6 = 9: the scaled source is added to what b held.
  EXPECT_EQ(9, b[1].z);
  BRungeKutta4ApplyDerivs(a, out, b, nullptr, 2, 2);
  EXPECT_EQ(1 + 1.5f * 2 * 2 / 2, out[0].x);
  // A count of zero must leave the array as it was.
  BRungeKutta4ClearDerivs(b, 0);
  EXPECT_EQ(9, b[1].z);
  BRungeKutta4ClearDerivs(b, 2);
  EXPECT_EQ(0, b[1].z);
}

}  // namespace
