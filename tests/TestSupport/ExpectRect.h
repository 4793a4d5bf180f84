#pragma once

// Rectangle comparison for the drawing and pixel-map tests.

#include <gtest/gtest.h>

#include "CPB_Rect.h"

inline void ExpectRect(const CPB_Rect& want, const CPB_Rect& got) {
  EXPECT_EQ(want.left, got.left);
  EXPECT_EQ(want.top, got.top);
  EXPECT_EQ(want.right, got.right);
  EXPECT_EQ(want.bottom, got.bottom);
}
