#pragma once

// An environment line scanner over a 64 x 32 black image with a white
// 256 x 256 map as its environment and white as its colour.

#include <memory>

#include "CPB_LineScannerEnv.h"
#include "CPB_Offscreen.h"
#include "OffscreenTestImage.h"

struct EnvLine {
  std::unique_ptr<CPB_Offscreen> dst = Image32(64, 32, 0);
  std::unique_ptr<CPB_Offscreen> map = Image32(256, 256, 0xffffffffu);
  CPB_LineScannerEnv ls;
  EnvLine() {
    ls.bucket = &dst->mBucket;
    ls.clip = CPB_Rect{0, 0, 64, 32};
    ls.SetAlpha(256u);
    ls.SetTexture(&map->mBucket, 2);
    CPB_Point3d white{1, 1, 1};
    ls.SetColor(&white);
  }
  void Draw(float x0, float y0, float x1, float y1, CPB_Point3d e0 = {0.5f, 0.5f, 0}, CPB_Point3d e1 = {0.5f, 0.5f, 0}) {
    CPB_Point3d p0{x0, y0, 0.5f}, p1{x1, y1, 0.5f};
    ls.RealLineTo(p0, e0, p1, e1);
  }
  uint32_t At(int x, int y) const { return Px(dst->mBucket, x, y); }
};
