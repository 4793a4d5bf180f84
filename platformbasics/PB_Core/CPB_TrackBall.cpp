/*
 * Renders a lit sphere in fixed point, over an optional shadow image that is made from the ball's
 * own alpha. DrawTrackBall builds the height table on first use, calls SetShadow to have the
 * shadow ready, blits it, then shades the ball pixel by pixel on top. SetShadow in turn draws the
 * ball into a temporary image, so the two call each other and mShadow is what ends the recursion.
 */
#include "CPB_TrackBall.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CPB_PlaneGradients.h"
#include "CPB_Shadow.h"
#include "PB_Memory.h"

namespace {

// The fill light, scaled by 1024.
const int kFillA = 668;
// With A = 668 the light reaches the left side, with B = -668 the lower side, and the negative C
// puts it behind the ball, so it brightens the rim and not the middle. The three squares add up to
// 1045329, close to 1024 squared, a unit vector.
const int kFillB = -668;
const int kFillC = -391;

// Sixteenth power with 256 standing for 1, halved at the end: 256 gives 128, while 128 goes 64,
// 16, 1 and ends at 0, which keeps the highlight small.
uint32_t Pow16(int p) {
  uint32_t v = static_cast<uint32_t>(p);
  v = (v * v) >> 8;
  v = (v * v) >> 8;
  v = (v * v) >> 8;
  return (v * v) >> 9;
}

// The offset of the shadow for light component l and diameter d.
int ShadowOffset(float l, int d) {
  const float ld = l * static_cast<float>(d);
  return PB_SafeTrunc32(static_cast<float>(static_cast<double>(ld) * 0.3));
}

int Clamp32(int64_t v) { return static_cast<int>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v))); }

// Worked wide, so that a diameter the host changed after the shadow was made
// cannot overflow.
CPB_Rect ShadowArea(int64_t mx, int64_t my, int64_t ox, int64_t oy, int64_t d) {
  // The rectangle is 12 wider than the ball: d = 100 gives g = -56 and a span of 112 around the
  // shifted centre.
  const int64_t g = (-d - 12) >> 1;
  return CPB_Rect{Clamp32(mx + ox + g), Clamp32(my + oy + g), Clamp32(mx + ox + g + d + 12),
                  Clamp32(my + oy + g + d + 12)};
}

}  // namespace

// The height is 1 minus the distance from the centre, then the whole vector is scaled to length 1:
// (0.5, 0) gets z = 0.5 and becomes about (0.707, 0, 0.707). The squared length before scaling is
// at least 0.5, so the division cannot meet zero.
CPB_Point3d NormalizeTrackLight(CPB_Point3d* light) {
  const float s = light->x * light->x + light->y * light->y;
  float z = 1.0f - std::sqrt(s);
  if (light->z < 0.0f) z = -z;
  const float e = 1.0f / std::sqrt(s + z * z);
  return CPB_Point3d{light->x * e, light->y * e, z * e};
}

CPB_Point3d DistanceShift(CPB_Point3d& a, CPB_Point3d& b, float t) {
  return CPB_Point3d{b.x + (a.x - b.x) * t, b.y + (a.y - b.y) * t, b.z + (a.z - b.z) * t};
}

CPB_TrackBall::CPB_TrackBall()
    : mSqrtTable(nullptr), mColor(0xC0C0C0), mShadow(0), mShadowSize(0), mDiameter(0), mLight{0, 0, 0},
      mShadowImage(nullptr) {}

CPB_TrackBall::~CPB_TrackBall() { Free(); }

void CPB_TrackBall::Free() {
  if (mSqrtTable) PB_PtrFree(mSqrtTable);
  mSqrtTable = nullptr;
  delete mShadowImage;
  mShadowImage = nullptr;
}

bool CPB_TrackBall::Alloc() {
  if (mSqrtTable) PB_PtrFree(mSqrtTable);
  mSqrtTable = static_cast<uint16_t*>(PB_PtrAlloc(1024 * sizeof(uint16_t), 1));
  if (!mSqrtTable) return false;
  // Entry k is the sphere's height, with radius 1024, where the squared distance from the centre
  // is k x 1024: entry 0 is 1024, entry 768 is 512.
  for (int k = 0; k < 1024; ++k)
    mSqrtTable[k] = static_cast<uint16_t>(std::sqrt(static_cast<float>((1024 - k) * 1024)));
  return true;
}

void CPB_TrackBall::SetShadow(unsigned char on) {
  mShadow = on;
  if (!on || mDiameter <= 0) {
    delete mShadowImage;
    mShadowImage = nullptr;
    return;
  }
  if (mShadowImage) {
    if (mShadowImage->mBucket.mWidth == mShadowSize) return;
    delete mShadowImage;
    mShadowImage = nullptr;
  }
  if (mDiameter > (1 << 14)) return;
  CPB_Offscreen* tmp =
      new CPB_Offscreen(static_cast<unsigned>(mDiameter), static_cast<unsigned>(mDiameter), 32, 1, 1);
  if (tmp && tmp->mValid && tmp->mBucket.mValid && tmp->mBucket.mDepth == 32) {
    // Cleared so that the nested DrawTrackBall draws the bare ball and does not come back here to
    // make another shadow. The caller's setting is put back at the end, whether or not an image
    // was made.
    mShadow = 0;
    mPixelFX.BucketFillRect(&tmp->mBucket, nullptr, 0);
    DrawTrackBall(&tmp->mBucket, mDiameter >> 1, mDiameter >> 1);
    mShadowImage = CPB_Shadow::CreateShadowFromAlpha(&tmp->mBucket, nullptr, 6);
    if (mShadowImage) mShadowSize = mShadowImage->mBucket.mWidth;
  }
  delete tmp;
  mShadow = on;
}

void CPB_TrackBall::DrawTrackBall(CPB_PixelBucket* dst, int cx, int cy) {
  if (!mSqrtTable && !Alloc()) return;
  if (mDiameter == 0) return;
  if (!dst || !dst->mValid || !dst->mRow0 || dst->mDepth != 32) return;
  SetShadow(mShadow);
  const CPB_Point3d n = NormalizeTrackLight(&mLight);
  const int D = mDiameter;
  if (mShadowImage && mShadow) {
    const CPB_Rect at = ShadowArea(cx, cy, ShadowOffset(n.x, D), ShadowOffset(n.y, D), D);
    const CPB_Rect all{0, 0, mShadowImage->mBucket.mWidth, mShadowImage->mBucket.mHeight};
    mPixelFX.BucketBlit32FromGray8(dst, &at, &mShadowImage->mBucket, &all, 0);
  }
  const int r = D >> 1;
  const int64_t x0 = std::max<int64_t>(static_cast<int64_t>(cx) - r, 0);
  const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(cx) + r, dst->mWidth);
  const int64_t y0 = std::max<int64_t>(static_cast<int64_t>(cy) - r, 0);
  const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(cy) + r, dst->mHeight);
  if (r <= 0 || x0 >= x1 || y0 >= y1) return;

  // Scales pixel offsets so that the radius becomes 1024, the unit of the height table and the
  // light.
  const int F = (1 << 18) / r;
  // Start of the soft edge, roughly two pixels inside the rim. For r = 64 it is 983040, so the
  // background's weight, (L - T) >> 8, climbs from 0 to 255 at the rim.
  const int T = static_cast<int>(((static_cast<int64_t>(r) << 20) - (1 << 22)) / r);
  const int LX = PB_SafeTrunc32(n.x * 1024.0f), LY = PB_SafeTrunc32(n.y * 1024.0f);
  const int LZ = PB_SafeTrunc32(n.z * 1024.0f), LZ4 = LZ >> 2;
  const int K2 = static_cast<int>((mColor >> 16) & 255), K1 = static_cast<int>((mColor >> 8) & 255),
            K0 = static_cast<int>(mColor & 255);
  for (int y = static_cast<int>(y0); y < y1; ++y) {
    const int G = ((cy - y) * F) >> 8;
    unsigned char* row = dst->mRow0 + static_cast<intptr_t>(y) * dst->mRowStep;
    for (int x = static_cast<int>(x0); x < x1; ++x) {
      const int K = ((x - cx) * F) >> 8;
      const int L = K * K + G * G;
      if (L > 1048575) continue;
      const int Z = mSqrtTable[L >> 10];
      const int N = Z * LZ - K * LX + G * LY;
      // The side turned away from the main light keeps an eighth of the value, so it still shows
      // some shape.
      int d = N >= 0 ? N : (-N) >> 3;
      uint32_t specular = 0;
      if (d <= 0) {
        d = 0;
      } else {
        d >>= 12;
        if (N > 0) {
          // P is the part of the reflected light that points at the viewer, 256 for all of it.
          // With the light straight ahead, the centre has d = 256 and Z = 1024, so P = 512 - 256 =
          // 256 and the highlight adds 128.
          const int P = ((d * Z) >> 9) - LZ4;
          if (P > 0) specular = Pow16(P);
        }
      }
      const int N2 = Z * kFillC - K * kFillA + G * kFillB;
      if (N2 > 0) {
        const int d2 = N2 >> 12;
        d += d2;
        const int P2 = ((Z * d2) >> 9) - LZ4;
        if (P2 > 0) specular += Pow16(P2);
      }
      auto channel = [&](int k) {
        const uint32_t v = specular + static_cast<uint32_t>(k >> 6) + static_cast<uint32_t>((d * k) >> 8);
        return v > 255 ? 255u : v;
      };
      const uint32_t c = 0xff000000u | channel(K2) << 16 | channel(K1) << 8 | channel(K0);
      unsigned char* p = row + 4 * x;
      uint32_t out = c;
      if (L - T > 0) {
        const int w = std::min(255, (L - T) >> 8);
        uint32_t old;
        std::memcpy(&old, p, 4);
        out = 0;
        for (int sh = 0; sh < 32; sh += 8) {
          const int cc = static_cast<int>((c >> sh) & 0xff), ee = static_cast<int>((old >> sh) & 0xff);
          out |= static_cast<uint32_t>((cc * 256 + (ee - cc) * w) >> 8) << sh;
        }
      }
      std::memcpy(p, &out, 4);
    }
  }
}

// The shadow counts once its image exists, so call SetShadow or draw first; before that the result
// is the ball alone.
CPB_Rect CPB_TrackBall::GetRect(int cx, int cy) {
  const int64_t r = mDiameter >> 1;
  CPB_Rect ball{Clamp32(cx - r), Clamp32(cy - r), Clamp32(cx + r), Clamp32(cy + r)};
  if (!mShadowImage || !mShadow) return ball;
  const CPB_Point3d n = NormalizeTrackLight(&mLight);
  const CPB_Rect s = ShadowArea(cx, cy, ShadowOffset(n.x, mDiameter), ShadowOffset(n.y, mDiameter), mDiameter);
  return CPB_Rect{std::min(ball.left, s.left), std::min(ball.top, s.top), std::max(ball.right, s.right),
                  std::max(ball.bottom, s.bottom)};
}

CPB_Rect CPB_TrackBall::ShadowRect(CPB_Rect& rect, float lx, float ly) {
  if (!mShadowImage || !mShadow) return rect;
  return ShadowArea((static_cast<int64_t>(rect.left) + rect.right) >> 1,
                    (static_cast<int64_t>(rect.top) + rect.bottom) >> 1, ShadowOffset(lx, mDiameter),
                    ShadowOffset(ly, mDiameter), mDiameter);
}
