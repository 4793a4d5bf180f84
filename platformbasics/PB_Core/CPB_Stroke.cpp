/*
 * Builds the outline of a wide polyline as directed edges and hands them to the attached scanner.
 * A line runs StartCap, Segment, then Join and Segment for further pieces, then EndCap; right
 * sides are sent forwards and left sides backwards, so the outline closes on itself. mLeftEnd,
 * mRightEnd and mOpenEnd carry the loose ends of the last cap or piece to the next Segment. The
 * constructor prepares the circle points for round joins and caps.
 */
#include "CPB_Stroke.h"

#include <cmath>

#include "CPB_PixelBucket.h"
#include "CPB_Scanner2d.h"

namespace {

// Reciprocal square root: an estimate refined by one Newton step.
float InvSqrt(float q) {
  float r = 1.0f / std::sqrt(q);
  r = r * (3.0f - r * r * q) * 0.5f;
  return r;
}

}  // namespace

CPB_Stroke::CPB_Stroke()
    : mOpenEnd(false), mHalfWidth(1.0f), mMiterLimit(-0.3f), mJoinType(2), mCapType(2), mScanner(nullptr) {
  mLeftEnd[0] = mLeftEnd[1] = mRightEnd[0] = mRightEnd[1] = 0.0f;
  // Without the table the count stays 0, which DrawCircle tests for: round joins and caps lose
  // their circle, but the straight edges are still sent.
  if (mCircle.SetSpace(130, 0) && mCircle.SetCount(130)) {
    const float step = 0.09817477f;
    for (int i = 0; i <= 64; ++i) {
      const float t = static_cast<float>(i) * step;
      mCircle.mData[2 * i] = std::cos(t);
      mCircle.mData[2 * i + 1] = std::sin(t);
    }
  } else {
    mCircle.SetCount(0);
  }
  NV_BuildInvSqrtTable();
  NV_BuildSqrtTable();
}

CPB_Stroke::~CPB_Stroke() {
  mOpenEnd = false;
  mHalfWidth = 0.0f;
  mScanner = nullptr;
}

bool CPB_Stroke::AddEdge(float x0, float y0, float x1, float y1) {
  return mScanner ? mScanner->AddEdge(x0, y0, x1, y1) : false;
}

// Offsets both ends sideways by their half widths: (0, 0) to (10, 0) with widths 2 gives a right
// side (0, -2) to (10, -2) and a left side (10, 2) back to (0, 2). While mOpenEnd is set, the
// earlier loose ends are first linked to the new start, which bridges a change of direction or
// width.
void CPB_Stroke::Segment(float x0, float y0, float x1, float y1, float w0, float w1) {
  if (x0 == x1 && y0 == y1) return;  // no direction, whatever the widths
  const float dx = x1 - x0, dy = y1 - y0;
  const float q = dx * dx + dy * dy;
  if (!(q > 0.0f) || !std::isfinite(q)) return;
  const float inv = InvSqrt(q);
  const float ux = dx * inv, uy = dy * inv;
  const float alx = x0 - w0 * uy, aly = y0 + w0 * ux;
  const float arx = x0 + w0 * uy, ary = y0 - w0 * ux;
  const float blx = x1 - w1 * uy, bly = y1 + w1 * ux;
  const float brx = x1 + w1 * uy, bry = y1 - w1 * ux;
  if (mOpenEnd) {
    if (alx != mLeftEnd[0] || aly != mLeftEnd[1]) AddEdge(alx, aly, mLeftEnd[0], mLeftEnd[1]);
    if (mRightEnd[0] != arx || mRightEnd[1] != ary) AddEdge(mRightEnd[0], mRightEnd[1], arx, ary);
  }
  AddEdge(arx, ary, brx, bry);
  AddEdge(blx, bly, alx, aly);
  mOpenEnd = true;
  mLeftEnd[0] = blx;
  mLeftEnd[1] = bly;
  mRightEnd[0] = brx;
  mRightEnd[1] = bry;
}

void CPB_Stroke::StartCap(float x0, float y0, float x1, float y1) {
  if (x0 == x1 && y0 == y1) return;
  const float len = std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
  if (!(len > 0.0f)) return;
  const float s = mHalfWidth / len;
  const float dx = (x1 - x0) * s, dy = (y1 - y0) * s;
  const float lx = x0 - dy, ly = y0 + dx;
  const float rx = x0 + dy, ry = y0 - dx;
  if (mCapType == 1) {
    AddEdge(lx, ly, lx - dx, ly - dy);
    AddEdge(lx - dx, ly - dy, rx - dx, ry - dy);
    AddEdge(rx - dx, ry - dy, rx, ry);
  } else if (mCapType == 0) {
    AddEdge(lx, ly, rx, ry);
    DrawCircle(x0, y0);
  } else {
    AddEdge(lx, ly, rx, ry);
  }
  mOpenEnd = true;
  mLeftEnd[0] = lx;
  mLeftEnd[1] = ly;
  mRightEnd[0] = rx;
  mRightEnd[1] = ry;
}

void CPB_Stroke::EndCap(float x0, float y0, float x1, float y1) {
  if (x0 == x1 && y0 == y1) return;
  const float len = std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
  if (!(len > 0.0f)) return;
  const float s = mHalfWidth / len;
  const float dx = (x1 - x0) * s, dy = (y1 - y0) * s;
  const float rx = x1 + dy, ry = y1 - dx;
  const float lx = x1 - dy, ly = y1 + dx;
  if (mCapType == 1) {
    AddEdge(rx, ry, rx + dx, ry + dy);
    AddEdge(rx + dx, ry + dy, lx + dx, ly + dy);
    AddEdge(lx + dx, ly + dy, lx, ly);
  } else if (mCapType == 0) {
    AddEdge(rx, ry, lx, ly);
    DrawCircle(x1, y1);
  } else {
    AddEdge(rx, ry, lx, ly);
  }
  mOpenEnd = false;
}

void CPB_Stroke::DrawCircle(float cx, float cy) {
  if (mCircle.mCount < 130) return;
  const float w = mHalfWidth;
  // The step through the circle table shrinks as the width grows: half width 1 gives 32, cut to
  // 16, so 4 sides; 8 gives 4, so 16 sides; 64 gives 0, raised to 1, so 64 sides. The range is
  // tested before the cast because a zero width makes the quotient infinite.
  const double kd = static_cast<double>(64.0f / w + 0.5f) * 0.5;
  int k = kd > 0.0 && kd < 1.0e9 ? static_cast<int>(kd) : (kd >= 1.0e9 ? 16 : 1);
  if (k <= 0) k = 1;
  if (k > 16) k = 16;
  const float* t = mCircle.mData;
  float px = cx + w * t[0], py = cy + w * t[1];
  int i = k;
  for (; i <= 64; i += k) {
    const float x = cx + w * t[2 * i], y = cy + w * t[2 * i + 1];
    AddEdge(px, py, x, y);
    px = x;
    py = y;
  }
  AddEdge(px, py, cx + w * t[0], cy + w * t[1]);
}

void CPB_Stroke::Join(float x0, float y0, float x1, float y1, float x2, float y2) {
  if ((x0 == x1 && y0 == y1) || (x2 == x1 && y2 == y1)) return;
  const float w = mHalfWidth;
  const float ax = x1 - x0, ay = y1 - y0, bx = x2 - x1, by = y2 - y1;
  const float ia = InvSqrt(ax * ax + ay * ay), ib = InvSqrt(bx * bx + by * by);
  const float uax = ax * ia, uay = ay * ia, ubx = bx * ib, uby = by * ib;
  const float oax = w * uay, oay = -w * uax;
  const float obx = w * uby, oby = -w * ubx;
  // mMiterLimit is compared with the cosine of the turn, so -0.3 allows a miter up to about 107
  // degrees. A sharper turn, or parallel sides that LinesSect rejects, falls through to the bevel.
  if (mJoinType == 1 && w > 0.75f && uax * ubx + uay * uby > mMiterLimit) {
    float xr, yr, xl, yl;
    if (LinesSect(x0 + oax, y0 + oay, x1 + oax, y1 + oay, x1 + obx, y1 + oby, x2 + obx, y2 + oby, xr, yr) &&
        LinesSect(x0 - oax, y0 - oay, x1 - oax, y1 - oay, x1 - obx, y1 - oby, x2 - obx, y2 - oby, xl, yl)) {
      // A crossing within the first piece's side marks the inside of the bend, where a straight
      // link is enough; otherwise it is the miter tip. For (0, 0), (10, 0), (10, 10) and half
      // width 2 the right sides meet at the tip (12, -2), the left sides inside at (8, 2).
      if (PB_BetweenAB(xr, x0 + oax, x1 + oax) && PB_BetweenAB(yr, y0 + oay, y1 + oay)) {
        AddEdge(x1 + oax, y1 + oay, x1 + obx, y1 + oby);
      } else {
        AddEdge(x1 + oax, y1 + oay, xr, yr);
        AddEdge(xr, yr, x1 + obx, y1 + oby);
      }
      if (PB_BetweenAB(xl, x0 - oax, x1 - oax) && PB_BetweenAB(yl, y0 - oay, y1 - oay)) {
        AddEdge(x1 - obx, y1 - oby, x1 - oax, y1 - oay);
      } else {
        AddEdge(x1 - obx, y1 - oby, xl, yl);
        AddEdge(xl, yl, x1 - oax, y1 - oay);
      }
      mOpenEnd = false;
      return;
    }
  } else if (mJoinType == 0 && w > 1.0f) {
    DrawCircle(x1, y1);
  }
  AddEdge(x1 + oax, y1 + oay, x1 + obx, y1 + oby);
  AddEdge(x1 - obx, y1 - oby, x1 - oax, y1 - oay);
  // The join has linked the two pieces itself; with mOpenEnd still set, the next Segment would
  // send links of its own across the same gap.
  mOpenEnd = false;
}

bool LinesSect(float ax0, float ay0, float ax1, float ay1, float bx0, float by0, float bx1, float by1, float& x,
               float& y) {
  const float dxa = ax1 - ax0, dxb = bx1 - bx0;
  if (dxa == 0.0f && dxb == 0.0f) return false;
  const float ma = dxa != 0.0f ? (ay1 - ay0) / dxa : 0.0f;
  const float mb = dxb != 0.0f ? (by1 - by0) / dxb : 0.0f;
  if (dxa == 0.0f) {
    x = ax0;
    y = mb * x + (by0 - bx0 * mb);
    return true;
  }
  if (dxb == 0.0f) {
    x = bx0;
    y = ma * x + (ay0 - ax0 * ma);
    return true;
  }
  if (ma == mb) return false;
  const float ba = ay0 - ax0 * ma, bb = by0 - bx0 * mb;
  x = (bb - ba) / (ma - mb);
  y = x * ma + ba;
  return true;
}

bool PB_BetweenAB(float v, float a, float b) {
  const float lo = a < b ? a : b, hi = a < b ? b : a;
  return lo <= v && v <= hi;
}
