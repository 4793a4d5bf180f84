// A world matrix read from an actor and absorbed back into its channels gives
// the same world matrix, in every rotation order, under a turned and moved
// parent and through gimbal lock.
#include <gtest/gtest.h>

#include <cmath>

#include "BoneFigureSupport.h"
#include "DEActor3D.h"
#include "DEParm.h"
#include "MAT.h"

namespace {

using bonetest::BoneFigure;

void SetCode(DEActor3D* a, int code, float v) {
  if (DEParm* p = a->FindParmByCode(code)) p->SetValue(v);
}

TEST(ActorAbsorbRoundTrip, EveryOrderKeepsTheWorldMatrix) {
  const long orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  const struct {
    const char* what;
    float a[3];  // x, y, z degrees
  } angles[] = {{"plain", {10, 20, 30}}, {"large", {-120, 75, 160}}, {"locked", {40, 90, -25}},
                {"locked negative", {-35, -90, 15}}};
  for (const auto& order : orders)
    for (const auto& c : angles) {
      SCOPED_TRACE(testing::Message() << c.what << " order " << order[0] << order[1] << order[2]);
      BoneFigure f;
      DEActor3D* hip = f.Part("hip", nullptr, {0, 1, 0}, {0, 0.9f, 0});
      // The pivot off the zero point, held by the offset channels.
      DEActor3D* thigh = f.Part("lThigh", hip, {0, 0, 0}, {0.1f, 0.1f, 0.2f});
      VERTEX pivot{0.1f, 0.5f, 0.2f};
      thigh->AddOffset(&pivot);
      SetCode(hip, 1, 15.0f);
      SetCode(hip, 3, -20.0f);
      SetCode(hip, 4, 0.3f);
      long o[3] = {order[0], order[1], order[2]};
      thigh->SetGimbal(o, false, false);
      long got[3];
      thigh->GetGimbal(got);
      ASSERT_EQ(got[0], order[0]);
      ASSERT_EQ(got[1], order[1]);
      // The axis codes' middle angle is the lock: put the 90 there.
      const int middle = static_cast<int>(order[1]);
      float v[3] = {c.a[0], c.a[1], c.a[2]};
      std::swap(v[1], v[middle]);
      for (int k = 0; k < 3; ++k) SetCode(thigh, 1 + k, v[k]);
      SetCode(thigh, 4, 0.05f);
      SetCode(thigh, 5, -0.1f);
      SetCode(thigh, 6, 0.2f);
      hip->ApplyParms();
      float want[4][4];
      thigh->GetWorldMatrix(want);
      for (int k = 1; k <= 6; ++k) SetCode(thigh, k, 0.0f);
      hip->ApplyParms();
      thigh->AbsorbNewWorldSpaceMat(want);
      hip->ApplyParms();
      float now[4][4];
      thigh->GetWorldMatrix(now);
      for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(now[r][k], want[r][k], 2e-4) << "[" << r << "][" << k << "]";
    }
}

// x 30, y 45, z 60 degrees turn a lone actor by the product of the three
// axis turns taken in its rotation order (row vectors: the first axis acts
// first). The rows are worked out by hand from the axis turns.
TEST(ActorAbsorbRoundTrip, EveryOrderTurnsByItsWorkedMatrix) {
  const struct {
    long order[3];
    float rows[3][3];
  } cases[] = {
      {{0, 1, 2}, {{0.353553f, 0.612372f, -0.707107f}, {-0.573223f, 0.739199f, 0.353553f}, {0.739199f, 0.280330f, 0.612372f}}},
      {{0, 2, 1}, {{0.353553f, 0.866025f, -0.353553f}, {-0.176777f, 0.433013f, 0.883883f}, {0.918559f, -0.250000f, 0.306186f}}},
      {{1, 0, 2}, {{0.047367f, 0.789149f, -0.612372f}, {-0.750000f, 0.433013f, 0.500000f}, {0.659740f, 0.435596f, 0.612372f}}},
      {{1, 2, 0}, {{0.353553f, 0.883883f, -0.306186f}, {-0.866025f, 0.433013f, 0.250000f}, {0.353553f, 0.176777f, 0.918559f}}},
      {{2, 0, 1}, {{0.659740f, 0.750000f, -0.047367f}, {-0.435596f, 0.433013f, 0.789149f}, {0.612372f, -0.500000f, 0.612372f}}},
      {{2, 1, 0}, {{0.353553f, 0.926777f, 0.126826f}, {-0.612372f, 0.126826f, 0.780330f}, {0.707107f, -0.353553f, 0.612372f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order[0] << c.order[1] << c.order[2]);
    BoneFigure f;
    DEActor3D* bone = f.Part("hip", nullptr, {0, 0, 0}, {0, 1, 0});
    long o[3] = {c.order[0], c.order[1], c.order[2]};
    bone->SetGimbal(o, false, false);
    SetCode(bone, 1, 30.0f);
    SetCode(bone, 2, 45.0f);
    SetCode(bone, 3, 60.0f);
    bone->ApplyParms();
    float m[4][4];
    bone->GetWorldMatrix(m);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(m[r][k], c.rows[r][k], 2e-5) << "[" << r << "][" << k << "]";
  }
}

}  // namespace
