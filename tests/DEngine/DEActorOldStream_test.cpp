// The older word-based channel stream of an actor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "BSFile.h"
#include "ChannelScene.h"
#include "DEGlobals.h"
#include "MAT.h"
#include "MATGimbal.h"

namespace {

void Rotation(const long order[3], const float degrees[3], float out[4][4]) {
  MAT_RotateGimbal(order, out, degrees[0] * 0.017453292f, degrees[1] * 0.017453292f, degrees[2] * 0.017453292f);
}

}  // namespace

TEST(ActorOldStream, RotationsOfAnotherOrderKeepTheirMatrix) {
  ChannelScene s(2);
  gFileVersion = 4.0f;
  DEActor3D* a = s.AddActor("arm");
  DEParm* y = s.AddParm(a, 68, "yRotate", 2);
  DEParm* x = s.AddParm(a, 67, "xRotate", 1);
  DEParm* z = s.AddParm(a, 69, "zRotate", 3);
  long own[3];
  a->GetGimbal(own);
  ASSERT_EQ(own[0], 1);
  ASSERT_EQ(own[1], 0);
  ASSERT_EQ(own[2], 2);
  BSFile f;
  f.Open("w", 0);
  // Three channels in the order z, y, x, plus a channel the actor lacks and
  // a record without data.
  f.printf("5 PARM zRotate 30 30 -360 360 0 PARM gone 1 1 0 1 0 NOTE label PARM yRotate 20 20 -360 360 0 "
           "PARM xRotate 10 10 -360 360 0\n");
  f.rewind();
  ASSERT_EQ(a->DoRead(&f), 0);
  const float read[3] = {10, 20, 30};
  const long fileOrder[3] = {2, 1, 0};
  float expected[4][4], got[4][4];
  Rotation(fileOrder, read, expected);
  const float now[3] = {ChannelScene::Value(x), ChannelScene::Value(y), ChannelScene::Value(z)};
  Rotation(own, now, got);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[r][c], expected[r][c], 1e-4) << r << "," << c;
}

TEST(ActorOldStream, AWordThatCannotBeReadFails) {
  ChannelScene s(2);
  DEActor3D* a = s.AddActor("arm");
  BSFile f;
  f.Open("w", 0);
  f.printf("2 PARM");
  f.rewind();
  EXPECT_EQ(a->DoRead(&f), -1);
}

// A stream that names one rotation channel more than once holds fewer than
// three rotations: the axes are taken in the order they first appear, and
// one named again neither counts as another axis nor overwrites the axes the
// stream does not name.
TEST(ActorOldStream, ARotationNamedAgainCountsOnce) {
  const struct {
    const char* what;
    const char* stream;
    bool converted;       // all three axes read: kept as the file's order gives
    long fileOrder[3];    // axes in order of first appearance
    float file[3];        // x, y, z as read
  } cases[] = {
      {"one axis three times", "3 PARM xRotate 10 10 -360 360 0 PARM xRotate 10 10 -360 360 0 "
                               "PARM xRotate 10 10 -360 360 0\n",
       false, {0, 0, 0}, {10, 0, 0}},
      {"an axis again among the three", "4 PARM xRotate 10 10 -360 360 0 PARM zRotate 30 30 -360 360 0 "
                                        "PARM xRotate 10 10 -360 360 0 PARM yRotate 20 20 -360 360 0\n",
       true, {0, 2, 1}, {10, 20, 30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChannelScene s(2);
    gFileVersion = 4.0f;
    DEActor3D* a = s.AddActor("arm");
    DEParm* y = s.AddParm(a, 68, "yRotate", 2);
    DEParm* x = s.AddParm(a, 67, "xRotate", 1);
    DEParm* z = s.AddParm(a, 69, "zRotate", 3);
    y->SetValue(50.0f);
    z->SetValue(-40.0f);
    long own[3];
    a->GetGimbal(own);
    BSFile f;
    f.Open("w", 0);
    f.printf("%s", c.stream);
    f.rewind();
    ASSERT_EQ(a->DoRead(&f), 0);
    const float now[3] = {ChannelScene::Value(x), ChannelScene::Value(y), ChannelScene::Value(z)};
    if (!c.converted) {
      // Nothing to re-express: the values stand as read and as they were.
      EXPECT_NEAR(now[0], 10.0f, 1e-4);
      EXPECT_NEAR(now[1], 50.0f, 1e-4);
      EXPECT_NEAR(now[2], -40.0f, 1e-4);
      continue;
    }
    float expected[4][4], got[4][4];
    Rotation(c.fileOrder, c.file, expected);
    Rotation(own, now, got);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[r][k], expected[r][k], 1e-4) << r << "," << k;
  }
}

// Standard channels are named in the stream in their universal form; under
// another language the actor's channels still take their values, each its
// own.
TEST(ActorOldStream, UniversalChannelNamesReachChannelsOfAnotherLanguage) {
  char saved[3][kStrArrayEntrySize];
  memcpy(saved, gStrArray[41], sizeof saved);
  snprintf(gStrArray[41], kStrArrayEntrySize, "%s", "xdrehung");
  snprintf(gStrArray[42], kStrArrayEntrySize, "%s", "ydrehung");
  snprintf(gStrArray[43], kStrArrayEntrySize, "%s", "zdrehung");
  {
    ChannelScene s(2);
    gFileVersion = 4.0f;
    DEActor3D* a = s.AddActor("arm");
    DEParm* y = s.AddParm(a, 68, "yRotate", 2);
    DEParm* x = s.AddParm(a, 67, "xRotate", 1);
    BSFile f;
    f.Open("w", 0);
    f.printf("2 PARM yrot 20 20 -360 360 0 PARM xrot 10 10 -360 360 0\n");
    f.rewind();
    EXPECT_EQ(a->DoRead(&f), 0);
    EXPECT_FLOAT_EQ(ChannelScene::Value(x), 10.0f);
    EXPECT_FLOAT_EQ(ChannelScene::Value(y), 20.0f);
  }
  memcpy(gStrArray[41], saved, sizeof saved);
}
