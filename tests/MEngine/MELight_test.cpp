/*
 * Checks the starting values of MELight and MECamera and the values they derive from their
 * matrices. A light takes its position and direction from the transform it was given, and its
 * prepare and end steps hand over to optional callbacks. A camera derives its field of view from
 * the focal length, builds its transform from rotation, focus point and distance, and maps screen
 * points back through the inverse projection unless it has no focal length.
 */
#include "MELight.h"

#include <gtest/gtest.h>

#include "MAT.h"
#include "MECamera.h"

namespace {

TEST(MELightTest, NewLight) {
  MELight l;
  EXPECT_EQ(l.fFlags, MELight::kOn);
  EXPECT_EQ(l.fColor.r, 1.0f);
  EXPECT_EQ(l.fColor.b, 1.0f);
  EXPECT_EQ(l.fColor.a, 1.0f);  // intensity
  EXPECT_EQ(l.fLightType, 0);
  EXPECT_EQ(l.fShadowMapSize, 512);
  EXPECT_FLOAT_EQ(l.fShadowStrength, 1.0f);
  EXPECT_TRUE(l.fIncludeInPreview);
  EXPECT_EQ(l.fPrepareProc, nullptr);
  EXPECT_EQ(l.fIBLColors[8][2], 0.0f);
  EXPECT_EQ(l.PrepareForDrawing(), 0);
  EXPECT_EQ(l.EndDrawing(), 0);
}

TEST(MELightTest, FlagSetters) {
  struct Case {
    void (MELight::*set)(bool);
    uint64_t bit;
  };
  const Case kCases[] = {{&MELight::SetOn, 0x2},
                         {&MELight::SetChanged, 0x1},
                         {&MELight::SetHWShadow, 0x4},
                         {&MELight::SetHWShadowDirty, 0x8},
                         {&MELight::SetTypeChanged, 0x10}};
  for (const Case& c : kCases) {
    MELight l;
    // Starts with the other four bits set, so a setter that disturbs a neighbour fails. For SetOn
    // the flags go from 0x1D to 0x1F and back to 0x1D.
    l.fFlags = 0x1F & ~c.bit;
    (l.*c.set)(true);
    EXPECT_EQ(l.fFlags, 0x1Fu);
    (l.*c.set)(false);
    EXPECT_EQ(l.fFlags, 0x1Fu & ~c.bit);
  }
}

TEST(MELightTest, PositionAndDirectionFollowTheTransform) {
  MELight l;
  VERTEX d = l.GetDirection();
  EXPECT_FLOAT_EQ(d.x, 0.0f);
  EXPECT_FLOAT_EQ(d.y, 0.0f);
  EXPECT_FLOAT_EQ(d.z, 1.0f);

  float m[4][4];
  MAT_Translate(m, 3, 4, 5);
  l.SetTransform(m);
  VERTEX p = l.GetPosition();
  EXPECT_FLOAT_EQ(p.x, 3.0f);
  EXPECT_FLOAT_EQ(p.z, 5.0f);
  d = l.GetDirection();  // a move does not turn the light
  EXPECT_FLOAT_EQ(d.x, 0.0f);
  EXPECT_FLOAT_EQ(d.z, 1.0f);

  // z turned onto x and scaled by 2: still a unit vector.
  float turn[4][4] = {{0, 0, -2, 0}, {0, 2, 0, 0}, {2, 0, 0, 0}, {1, 1, 1, 1}};
  // The direction is the third row, (2, 0, 0), brought to unit length. The stored matrix keeps its
  // scale, as the read-back of 2 shows.
  l.SetTransform(turn);
  d = l.GetDirection();
  EXPECT_FLOAT_EQ(d.x, 1.0f);
  EXPECT_NEAR(d.y, 0.0f, 1e-6);
  EXPECT_NEAR(d.z, 0.0f, 1e-6);
  float back[4][4];
  l.GetTransform(back);
  EXPECT_EQ(back[2][0], 2.0f);
  l.SetLightView(turn);
  EXPECT_EQ(l.fLightView[0][2], -2.0f);
}

// Increments the caller's counter and returns the new value, so a single result proves both that
// the data pointer arrived and that the return value was passed on.
int CountingProc(MELight*, void* data) { return ++*static_cast<int*>(data); }

TEST(MELightTest, ProceduresAndCoefficients) {
  MELight l;
  int prepares = 0;
  int ends = 10;
  l.SetPrepareProc(CountingProc, &prepares);
  l.fEndProc = CountingProc;
  l.fEndData = &ends;
  EXPECT_EQ(l.PrepareForDrawing(), 1);
  EXPECT_EQ(l.EndDrawing(), 11);

  float c[9][3];
  for (int i = 0; i < 9; ++i) {
    for (int k = 0; k < 3; ++k) c[i][k] = static_cast<float>(i * 3 + k);
  }
  l.SetIBLColors(c);
  EXPECT_EQ(l.fIBLColors[8][2], 26.0f);
  // Null leaves the stored coefficients as they were; 26 is 8 * 3 + 2 from the loop above.
  l.SetIBLColors(nullptr);
  EXPECT_EQ(l.fIBLColors[8][2], 26.0f);
  EXPECT_EQ(l.fIBLColors[0][1], 1.0f);
}

TEST(MECameraTest, NewCameraAndFocalLength) {
  MECamera c;
  EXPECT_FLOAT_EQ(c.fFocal, 1.0f);
  EXPECT_FLOAT_EQ(c.fFocusDistance, 1.0f);
  EXPECT_FLOAT_EQ(c.fHither, 0.0156f);
  EXPECT_FLOAT_EQ(c.fYon, 100.0f);
  EXPECT_FALSE(c.fNoFocalLength);
  EXPECT_EQ(c.fFlags, 0x402u);  // an object like any other
  // Twice atan2(0.5, 1) in degrees, the half-width over the focal length. With a focal length of 2
  // the same formula gives about 28.07.
  EXPECT_NEAR(c.FOV(), 53.1301f, 1e-3);
  // Zero means no focal length: the flag goes up and a fixed 90 degrees is reported, avoiding a
  // division by zero. A later non-zero value clears the flag.
  c.SetFocal(0.0f);
  EXPECT_TRUE(c.fNoFocalLength);
  EXPECT_EQ(c.FOV(), 90.0f);
  c.SetFocal(0.5f);
  EXPECT_FALSE(c.fNoFocalLength);
  EXPECT_NEAR(c.FOV(), 90.0f, 1e-4);  // atan2(1, 1) * 360 / pi
  c.SetFocal(2.0f);
  EXPECT_NEAR(c.FOV(), 28.0725f, 1e-3);
}

TEST(MECameraTest, ViewTransform) {
  MECamera c;
  c.fFocusDistance = 5.0f;
  c.fFocusPoint[0] = 1.0f;
  c.fFocusPoint[1] = 2.0f;
  c.fFocusPoint[2] = 3.0f;
  // The distance is added to the focus point along z, 3 + 5 = 8. Passing true subtracts it
  // instead, 3 - 5 = -2.
  c.CalcViewTransform(false);
  EXPECT_FLOAT_EQ(c.fTransform[3][0], 1.0f);
  EXPECT_FLOAT_EQ(c.fTransform[3][1], 2.0f);
  EXPECT_FLOAT_EQ(c.fTransform[3][2], 8.0f);
  c.CalcViewTransform(true);
  EXPECT_FLOAT_EQ(c.fTransform[3][2], -2.0f);

  // The distance is applied along the rotated axis: a half turn about y
  // sends it to -z before the focus point is added.
  float half[4][4] = {{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}};
  MAT_Copy(half, c.fRotation);
  c.CalcViewTransform(false);
  EXPECT_FLOAT_EQ(c.fTransform[3][0], 1.0f);
  EXPECT_FLOAT_EQ(c.fTransform[3][2], -2.0f);
  EXPECT_FLOAT_EQ(c.fTransform[0][0], -1.0f);

  VERTEX f = {9, 9, 9};
  c.GetFocalPoint(f);
  EXPECT_EQ(f.x, 1.0f);
  EXPECT_EQ(f.z, 3.0f);
}

TEST(MECameraTest, ScreenToWorld) {
  MECamera c;
  VERTEX in = {2, 4, 6};
  c.ScreenToWorld(&in, nullptr);  // nothing to write to
  // The inverse of a scale by 2 halves each coordinate, so (2, 4, 6) comes back as (1, 2, 3).
  MAT_Scale(c.fProjection, 2, 2, 2);
  VERTEX out = {0, 0, 0};
  c.ScreenToWorld(&in, &out);
  EXPECT_FLOAT_EQ(out.x, 1.0f);
  EXPECT_FLOAT_EQ(out.y, 2.0f);
  EXPECT_FLOAT_EQ(out.z, 3.0f);

  // A singular projection has no inverse: out stays.
  MAT_Scale(c.fProjection, 0, 1, 1);
  out = {7, 7, 7};
  c.ScreenToWorld(&in, &out);
  EXPECT_EQ(out.x, 7.0f);

  // Without focal length: the camera's position, whatever in says.
  c.SetFocal(0.0f);
  MAT_Translate(c.fCameraMatrix, 5, 6, 7);
  // The input may even be null here, because the answer comes only from the translation row of the
  // camera matrix.
  c.ScreenToWorld(nullptr, &out);
  EXPECT_FLOAT_EQ(out.x, 5.0f);
  EXPECT_FLOAT_EQ(out.y, 6.0f);
  EXPECT_FLOAT_EQ(out.z, 7.0f);
}

}  // namespace
