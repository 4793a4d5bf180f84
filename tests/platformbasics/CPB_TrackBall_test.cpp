#include <gtest/gtest.h>

#include <vector>

#include "CPB_TrackBall.h"
#include "PixelTestBucket.h"

namespace {

TEST(CPB_TrackBall, LightNormalisationAndShift) {
  struct Case {
    CPB_Point3d in, out;
  } cases[] = {
      {{0, 0, 1}, {0, 0, 1}},
      {{1, 0, 1}, {1, 0, 0}},
      {{0, 0, -5}, {0, 0, -1}},
      {{0.6f, 0, -0.0f}, {0.6f / 0.72111f, 0, 0.4f / 0.72111f}},
  };
  for (const Case& c : cases) {
    CPB_Point3d in = c.in;
    const CPB_Point3d n = NormalizeTrackLight(&in);
    EXPECT_NEAR(c.out.x, n.x, 1e-4) << c.in.x << " " << c.in.z;
    EXPECT_NEAR(c.out.y, n.y, 1e-4);
    EXPECT_NEAR(c.out.z, n.z, 1e-4);
    EXPECT_EQ(c.in.z, in.z) << "argument kept";
  }
  CPB_Point3d a{1, 2, 3}, b{5, 6, 7};
  const CPB_Point3d s0 = DistanceShift(a, b, 0), s1 = DistanceShift(a, b, 1), h = DistanceShift(a, b, 0.5f);
  EXPECT_EQ(5.0f, s0.x);
  EXPECT_EQ(7.0f, s0.z);
  EXPECT_EQ(1.0f, s1.x);
  EXPECT_EQ(2.0f, s1.y);
  EXPECT_EQ(5.0f, h.z);
}

TEST(CPB_TrackBall, HeightTable) {
  CPB_TrackBall t;
  ASSERT_TRUE(t.Alloc());
  EXPECT_EQ(1024, t.mSqrtTable[0]);
  EXPECT_EQ(886, t.mSqrtTable[256]);
  EXPECT_EQ(32, t.mSqrtTable[1023]);
}

// A 64-pixel ball centred at (32, 32) (radius 32, F = 8192) on black.
struct BallCase {
  CPB_Point3d light;
  int x, y;
  uint32_t pixel;
};

TEST(CPB_TrackBall, PixelsWorkedByHand) {
  const BallCase cases[] = {
      // Light from the front: a white highlight at the centre.
      {{0, 0, 1}, 32, 32, 0xffffffffu},
      // K = -512: Z = 886, d = 221, no highlight, 3 + 165 per channel.
      {{0, 0, 1}, 16, 32, 0xffa8a8a8u},
      // Light from the left: d = 128, highlight 11: 11 + 3 + 96.
      {{1, 0, 1}, 16, 32, 0xff6e6e6eu},
      // Its right half: an eighth of -N, d = 16: 3 + 12.
      {{1, 0, 1}, 48, 32, 0xff0f0f0fu},
      // On the circle (L = 2^20): untouched.
      {{0, 0, 1}, 32, 0, 0u},
      // In the rim band (w = 16): c = 0xff454545 blended toward black.
      {{0, 0, 1}, 32, 2, 0xef404040u},
  };
  for (const BallCase& c : cases) {
    TestBucket b(64, 64, 32);
    CPB_TrackBall t;
    t.mDiameter = 64;
    t.mLight = c.light;
    t.DrawTrackBall(&b.b, 32, 32);
    EXPECT_EQ(c.pixel, b.Get32(c.x, c.y)) << std::hex << c.x << "," << c.y << " light " << c.light.x;
  }
}

TEST(CPB_TrackBall, NothingDrawnAndRectangles) {
  TestBucket b(40, 40, 32);
  CPB_TrackBall t;
  t.DrawTrackBall(&b.b, 20, 20);
  for (uint32_t v : b.Snapshot()) ASSERT_EQ(0u, v);
  CPB_Rect r = t.GetRect(20, 20);
  EXPECT_EQ(20, r.left);
  EXPECT_EQ(20, r.bottom);
  t.SetShadow(1);
  EXPECT_EQ(nullptr, t.mShadowImage);

  // Other depths are refused.
  TestBucket b16(40, 40, 16);
  t.mDiameter = 30;
  t.DrawTrackBall(&b16.b, 20, 20);
  for (uint32_t v : b16.Snapshot()) ASSERT_EQ(0u, v);
  t.DrawTrackBall(nullptr, 20, 20);
  r = t.GetRect(20, 20);
  EXPECT_EQ(5, r.left) << "no shadow image yet: the ball alone";
  EXPECT_EQ(35, r.right);
  // Far outside the bucket: nothing (the shadow image is made on the way).
  t.DrawTrackBall(&b.b, -500, 20);
  for (uint32_t v : b.Snapshot()) ASSERT_EQ(0u, v);
  EXPECT_NE(nullptr, t.mShadowImage);
}

TEST(CPB_TrackBall, ShadowImageAndItsRectangles) {
  CPB_TrackBall t;
  t.mDiameter = 64;
  t.mLight = CPB_Point3d{0, 0, 1};
  t.SetShadow(1);
  ASSERT_NE(nullptr, t.mShadowImage);
  EXPECT_EQ(88, t.mShadowSize) << "64 + 4 x 6";
  const CPB_Offscreen* kept = t.mShadowImage;
  t.SetShadow(1);
  EXPECT_EQ(kept, t.mShadowImage);

  // Front light: no offset; g = -38.
  CPB_Rect r = t.GetRect(100, 100);
  EXPECT_EQ(62, r.left);
  EXPECT_EQ(62, r.top);
  EXPECT_EQ(138, r.right);
  EXPECT_EQ(138, r.bottom);
  CPB_Rect ball{68, 68, 132, 132};
  r = t.ShadowRect(ball, 1, 1);
  EXPECT_EQ(100 + 19 - 38, r.left) << "(int)(64 x 0.3)";
  EXPECT_EQ(100 + 19 - 38 + 76, r.bottom);

  // The shadow darkens beyond the ball; the ball itself is drawn over it.
  TestBucket b(200, 200, 32);
  b.Paint([](int, int) { return 0xffffffffu; });
  t.mLight = CPB_Point3d{0.5f, 0.5f, 1};
  t.DrawTrackBall(&b.b, 100, 100);
  EXPECT_LT(b.Get32(134, 134) & 0xff, 0xffu) << "shadow below right";
  EXPECT_EQ(0xffffffffu, b.Get32(10, 10));
  EXPECT_EQ(0xffu, b.Get32(100, 100) >> 24);

  t.SetShadow(0);
  EXPECT_EQ(nullptr, t.mShadowImage);
  r = t.ShadowRect(ball, 1, 1);
  EXPECT_EQ(68, r.left);
}

}  // namespace
