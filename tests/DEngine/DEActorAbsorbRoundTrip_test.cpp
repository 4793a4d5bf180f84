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
      // The pivot at the zero point: the matrix holds the turn and the move alone.
      DEActor3D* thigh = f.Part("lThigh", hip, {0, 0, 0}, {0.1f, 0.1f, 0.2f});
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

}  // namespace
