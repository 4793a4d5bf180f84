// Time codes of timeline frames and the movie box fitted into a view.
#include <gtest/gtest.h>

#include "DEMovie.h"

namespace {

TEST(MovieTimeCode, FrameSplitsIntoHoursMinutesSecondsAndFrames) {
  struct Case {
    int rate, frame;
    long h, m, s, f;
  } cases[] = {
      {30, 0, 0, 0, 0, 0},
      {30, 111757, 1, 2, 5, 7},  // 1 h, 2 min, 5 s and 7 frames at 30 frames a second
      {24, 23, 0, 0, 0, 23},
      {24, 24 * 60, 0, 1, 0, 0},
      {0, 500, 0, 0, 0, 0},
      {-5, 500, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " " << c.frame);
    long h = -1, m = -1, s = -1, f = -1;
    CalcTimeCode(c.rate, c.frame, &h, &m, &s, &f);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(f, c.f);
  }
}

TEST(MovieTimeCode, MovieBoxKeepsItsAspectCentredInTheFrame) {
  struct Case {
    Rect frame, box, want;  // top, left, bottom, right
  } cases[] = {
      // Narrower than the frame: the frame's height, centred across.
      {{0, 0, 100, 200}, {0, 0, 300, 400}, {0, 33, 100, 166}},
      // Wider: the frame's width, centred up and down.
      {{0, 0, 100, 200}, {0, 0, 100, 400}, {25, 0, 75, 200}},
      // A box of no height counts as square.
      {{0, 0, 100, 200}, {0, 0, 0, 50}, {0, 50, 100, 150}},
      {{10, 20, 110, 120}, {0, 0, 9, 16}, {32, 20, 88, 120}},
  };
  for (const Case& c : cases) {
    Rect frame = c.frame, box = c.box;
    CalcMovieBox(&frame, &box);
    EXPECT_EQ(box.top, c.want.top);
    EXPECT_EQ(box.left, c.want.left);
    EXPECT_EQ(box.bottom, c.want.bottom);
    EXPECT_EQ(box.right, c.want.right);
  }
}

}  // namespace
