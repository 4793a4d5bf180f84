#pragma once

// Rectangle of the platform layer: right and bottom are exclusive; empty when
// right <= left or bottom <= top.
struct CPB_Rect {
  int left;
  int top;
  int right;
  int bottom;
};

struct CPB_Point {
  int x;
  int y;
};
