/*
 * Turns a straight stroke into a series of scaled brush stamps. WalkStroke works out position and
 * scale for each stamp, and DrawStroke supplies the callback that blits the brush there.
 */
#include "CPB_BrushScanner.h"

#include <cmath>

#include "CPB_Matrix3d.h"

void CPB_BrushScanner::WalkStroke(float x0, float y0, float scale0, float x1, float y1, float scale1, float spacing,
                                  const std::function<void(float, float, float)>& stamp) {
  scale0 = std::fmax(scale0, 0.01f);
  scale1 = std::fmax(scale1, 0.01f);
  // The lower bound on the step keeps the walk moving when the spacing is zero.
  const float step0 = std::fmax(std::fabs(scale0 * spacing), 0.05f);
  const float step1 = std::fmax(std::fabs(scale1 * spacing), 0.05f);
  const float dx = x1 - x0, dy = y1 - y0;
  const bool alongX = std::fabs(dx) > std::fabs(dy);
  const float d = alongX ? dx : dy;
  const float inv = d != 0.0f ? 1.0f / d : 0.0f;
  const float m0 = alongX ? x0 : y0, m1 = alongX ? x1 : y1;
  // Both comparisons fail only when a coordinate is NaN.
  if (!(m0 <= m1) && !(m0 > m1)) return;
  // The walk runs towards the larger major coordinate, so a stroke from x 10 to x 0 starts at its
  // second end. The rates are per unit of the major axis and hold in either direction.
  const bool fromStart = m0 <= m1;
  float major = fromStart ? m0 : m1;
  const float end = fromStart ? m1 : m0;
  float minor = alongX ? (fromStart ? y0 : y1) : (fromStart ? x0 : x1);
  float scale = fromStart ? scale0 : scale1;
  float step = fromStart ? step0 : step1;
  const float minorRate = (alongX ? dy : dx) * inv;
  const float scaleRate = (scale1 - scale0) * inv;
  const float stepRate = (step1 - step0) * inv;
  do {
    stamp(alongX ? major : minor, alongX ? minor : major, scale);
    const float t = step;
    const float next = major + t;
    // A coordinate too large to move by one step ends the stroke.
    if (!(next > major)) break;
    major = next;
    minor += minorRate * t;
    scale += scaleRate * t;
    step += stepRate * t;
  } while (major <= end);
}

void CPB_BrushScanner::DrawStroke(CPB_PixelBucket* dst, CPB_PixelBucket* brush, CPB_AffineBlit* blit, float x0,
                                  float y0, float scale0, float x1, float y1, float scale1, float spacing,
                                  float opacity) {
  if (!dst || !brush || !blit) return;
  const float o = std::fmax(std::fabs(opacity), 0.01f);
  blit->mOpacity = o;
  // Opacities above 1 would give weights beyond full; they are kept full.
  const float alpha = o * 256.0f;
  // Opacity 0.5 gives 128, and 1.5 is held at 256.
  blit->mAlpha = alpha >= 256.0f ? 256u : static_cast<uint32_t>(alpha);
  blit->mFilter = 1;
  const float hw = static_cast<float>(brush->mWidth) * 0.5f, hh = static_cast<float>(brush->mHeight) * 0.5f;
  WalkStroke(x0, y0, scale0, x1, y1, scale1, spacing, [&](float x, float y, float s) {
    CPB_Matrix3d m;
    m.Identity();
    // Centring the brush on the origin before scaling makes it grow about its middle; the last
    // translation then puts that middle on the stamp point.
    m.Translate(CPB_Point3d{-hw, -hh, 0});
    m.Scale(CPB_Point3d{s, s, s});
    m.Translate(CPB_Point3d{x, y, 0});
    blit->Image32FromMatrix(dst, brush, m);
  });
}
