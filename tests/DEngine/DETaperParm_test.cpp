// Taper channels: the cross-section scaling and keeping the origin in place.
#include <gtest/gtest.h>

#include "ChannelScene.h"
#include "DETaperParm.h"
#include "MAT.h"

namespace {

// An actor centred at (1, 2, 3), nonzero and different on each axis, so that scaling about the
// world origin or mixing up axes gives other numbers than the tests expect.
struct TaperScene {
  TaperScene() {
    actor = s.AddActor("prop");
    const VERTEX c{1, 2, 3};
    actor->SetOriginalOrigin(&c);
    actor->SetOrigin(c.x, c.y, c.z);
  }
  // The axis (0 to 2) indexes the names and offsets both numbers passed to AddParm; the cast is
  // unchecked, so those numbers must yield a DETaperParm.
  DETaperParm* Taper(int axis) {
    static const char* names[3] = {"taperX", "taperY", "taperZ"};
    return static_cast<DETaperParm*>(s.AddParm(actor, 57 + axis, names[axis], 26 + axis));
  }
  ChannelScene s;
  DEActor3D* actor;
};

}  // namespace

// The 2 in the first row is 1 + value, not a fixed factor. The row at -1 fits multiplying by 1 +
// 0.5 * (1 + 1) = 2 instead of dividing.
TEST(DETaperParm, ScalesTheCrossSectionByDistanceFromTheCentre) {
  struct Case {
    int axis;
    float value;
    VERTEX offset;  // from the centre
    VERTEX expected;
  } cases[] = {
      {0, 1.0f, {0.5f, 1, 0}, {0.5f, 0.5f, 0}},   // 1 / (1 + 0.5 * 2)
      {0, -1.0f, {0.5f, 1, 0}, {0.5f, 2, 0}},     // widened
      {0, 1.0f, {-0.5f, 1, 1}, {-0.5f, 0.5f, 0.5f}},  // both sides alike
      {0, 0.0f, {0.5f, 1, 0}, {0.5f, 1, 0}},      // no taper
      {0, 1.0f, {0, 1, 1}, {0, 1, 1}},            // at the centre nothing moves
      {1, 1.0f, {1, 0.5f, 1}, {0.5f, 0.5f, 0.5f}},  // along y: x and z scale
      {2, 1.0f, {1, 1, -0.5f}, {0.5f, 0.5f, -0.5f}},  // along z: x and y scale
  };
  for (const Case& c : cases) {
    TaperScene t;
    DETaperParm* taper = t.Taper(c.axis);
    taper->SetValue(c.value);
    VERTEX v{1 + c.offset.x, 2 + c.offset.y, 3 + c.offset.z};
    taper->DoVertMunge(&v, 1, nullptr);
    EXPECT_NEAR(v.x, 1 + c.expected.x, 1e-6) << c.axis << " " << c.value;
    EXPECT_NEAR(v.y, 2 + c.expected.y, 1e-6) << c.axis << " " << c.value;
    EXPECT_NEAR(v.z, 3 + c.expected.z, 1e-6) << c.axis << " " << c.value;
  }
}

// The scale jumps as the value leaves zero: at distance 0.1 the divisor is 1 + 0.1 * (1 + 0.001) =
// 1.1001, whereas exactly 0 leaves the vertex alone.
TEST(DETaperParm, ASmallValueAlreadyDrawsIn) {
  TaperScene t;
  DETaperParm* taper = t.Taper(0);
  taper->SetValue(0.001f);
  VERTEX v{1.1f, 3, 3};
  taper->DoVertMunge(&v, 1, nullptr);
  EXPECT_NEAR(v.y - 2, 1 / 1.1001, 1e-5) << "about 9 % in";
}

TEST(DETaperParm, TheOriginStaysWhereItIs) {
  TaperScene t;
  DETaperParm* taper = t.Taper(0);
  taper->SetValue(1.0f);
  MAT_Identity(t.actor->fLocalMat);
  taper->DoFunction(1.0f);
  EXPECT_FLOAT_EQ(t.actor->fLocalMat[3][1], 0.0f) << "the origin on the taper axis needs nothing";
  // Only the current origin moves; the taper's centre stays at the original (1, 2, 3). At x
  // distance 0.5 the scale is 1/2, so y goes from 3 to 2 + 1 * 0.5 = 2.5. The matrix is not reset
  // here, which is fine for y because the first call left it at 0.
  t.actor->SetOrigin(1.5f, 3, 3);
  taper->DoFunction(1.0f);
  EXPECT_FLOAT_EQ(t.actor->fLocalMat[3][0], 0.0f);
  EXPECT_FLOAT_EQ(t.actor->fLocalMat[3][1], 0.5f) << "the tapered origin (y 2.5) goes back to 3";
  EXPECT_FLOAT_EQ(t.actor->fLocalMat[3][2], 0.0f);
  EXPECT_FLOAT_EQ(taper->DisplayScale(), 10.0f);
  EXPECT_TRUE(taper->CanBeSetToIdentity());
}
