// Between screen pixels and world points through a camera's last
// projection: world points of pixels, the ground under a pixel, depths, the
// tracking scale and the viewing pyramid.
#include <cmath>

#include "DECamera.h"
#include "DEParm.h"
#include "DEScene.h"
#include "MAT.h"
#include "MATH.h"
#include "PB_Assert.h"

namespace {

const char kSource[] = "DEngine/DECamera";

VERTEX Sub(const VERTEX& a, const VERTEX& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VERTEX Add(const VERTEX& a, const VERTEX& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
VERTEX Scale(const VERTEX& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(const VERTEX& a, const VERTEX& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
VERTEX Cross(const VERTEX& a, const VERTEX& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
VERTEX Unit(const VERTEX& a) { return Scale(a, MATH_FastSqrtInv(Dot(a, a))); }

}  // namespace

// Takes a pixel in x and y and a depth in z. The pixel is unprojected at two depths to get the
// direction of its ray, and the result lies on that ray. It relies on the inverse projection
// matrix and aperture factor of the last projection, so these have to be up to date. Depth 0 gives
// the eye itself.
void DECamera::ScreenToWorld(VERTEX* screen, VERTEX* out) {
  if (!screen || !out) return;
  const VERTEX origin = {0.0f, 0.0f, 0.0f};
  VERTEX eye;
  MAT_VertTransform(&origin, &eye, 1, fVertexWorldMat);
  const float d = screen->z;
  if (d == 0.0f) {
    *out = eye;
    return;
  }
  FixInifiniteLiteCam(this);
  const VERTEX s[2] = {{screen->x, screen->y, 0.0f}, {screen->x, screen->y, -1.0f}};
  VERTEX w[2];
  MAT_VertTransform(s, w, 2, fInverseProjectionMatrix);
  const VERTEX n = Unit(Sub(w[1], w[0]));
  // In a parallel view each pixel has its own starting point and the rays share one direction, so
  // the depth is measured from w[0] and not from the eye.
  if (fPerspectiveThird == 0.0f) {
    *out = Add(w[0], Scale(n, d));
    return;
  }
  BRect frame = {0, 0, 0, 0};
  if (fScene) fScene->GetViewFrame(&frame);
  const float W = static_cast<float>(frame.right - frame.left), H = static_cast<float>(frame.bottom - frame.top);
  // Stays 1 when the frame or aspect is zero, so after the assertion the point is one unit along
  // the ray.
  float length = 1.0f;
  if (W == 0.0f || H == 0.0f || fAspectRatio == 0.0f) {
    PB_CallAssert_(kSource, 1503);
  } else {
    const float cx = static_cast<float>(frame.left) + W / 2.0f, cy = static_cast<float>(frame.top) + H / 2.0f;
    // The aperture the last projection spread over the frame: a frame wider
    // than the target ratio was given a wider one, and the depth of an
    // off-centre pixel follows the angle of its ray through that one.
    const float aperture = fAperture * fApertureFactor;
    const float u = (screen->x - cx) * aperture / W;
    const float v = (screen->y - cy) * aperture / (fAspectRatio * H);
    // The depth is measured straight ahead, so an oblique ray has to be longer by 1 / cos of its
    // angle. With a perspective of 1, a fitted aperture of 1 and a pixel half a frame width off
    // centre, u is 0.5, t is 0.5 and the length is about 1.118 * d.
    const float t = tanf(atan2f(sqrtf(u * u + v * v), fPerspectiveThird));
    length = d * sqrtf(1.0f + t * t);
  }
  *out = Add(eye, Scale(n, length));
}

// The point straight ahead through the middle of the view frame. Depth 0 works without a scene;
// any other depth without one asserts and leaves out unchanged.
void DECamera::GetWorldPointAtDistance(float depth, VERTEX& out) {
  if (depth == 0.0f) {
    const VERTEX origin = {0.0f, 0.0f, 0.0f};
    MAT_VertTransform(&origin, &out, 1, fVertexWorldMat);
    return;
  }
  if (!fScene) {
    PB_CallAssert_(kSource, 1427);
    return;
  }
  BRect frame;
  fScene->GetViewFrame(&frame);
  VERTEX screen = {static_cast<float>(frame.left) + static_cast<float>(frame.right - frame.left) / 2.0f,
                   static_cast<float>(frame.top) + static_cast<float>(frame.bottom - frame.top) / 2.0f, depth};
  ScreenToWorld(&screen, &out);
}

// Meets the pixel's ray with the plane y = 0. On false, out holds a copy of the screen point and
// not a world position.
bool DECamera::ScreenToGround(VERTEX* screen, VERTEX* out) {
  if (!screen || !out) return false;
  // The preview's mesh-engine camera holds no projection in this program
  // (no draw engine fills it), so the camera's own last projection maps the
  // pixels: the same view the renderers export.
  float inverse[4][4];
  MAT_Copy(fInverseProjectionMatrix, inverse);
  const VERTEX s[2] = {{screen->x, screen->y, 0.0f}, {screen->x, screen->y, -1.0f}};
  VERTEX w[2];
  MAT_VertTransform(s, w, 2, inverse);
  if (w[0].y == w[1].y) {
    *out = *screen;
    return false;
  }
  // The number of steps from w[0] to the ground: heights 10 and 8 give t = 5. A negative t means
  // the ground lies behind the ray's start, and a huge one that the ray is almost level.
  const float t = -w[0].y / (w[1].y - w[0].y);
  if (t < 0.0f || t > 100000.0f) {
    *out = *screen;
    return false;
  }
  *out = {w[0].x + (w[1].x - w[0].x) * t, 0.0f, w[0].z + (w[1].z - w[0].z) * t};
  return true;
}

// Depth along the viewing axis, not the straight distance to the eye. The sign is dropped, so a
// point behind the camera gives a positive value as well.
float DECamera::DistanceToCameraPlane(VERTEX* point) {
  if (!point) return 0.0f;
  VERTEX c;
  MAT_VertTransform(point, &c, 1, InvCamWorldMat());
  MAT_VertTransform(&c, &c, 1, fScaleMat);
  FixInifiniteLiteCam(this);
  return fabsf(c.z);
}

// Finds how far one pixel reaches in the world at the depth of the selected actor, or of the
// camera's own origin when nothing else is selected. Two neighbouring pixels are unprojected at
// that depth and the largest difference along an axis is taken: (0.02, 0, 0.01) gives 0.02.
void DECamera::CalcTrackingScale(BRect frame) {
  VERTEX pivot;
  DEActor3D* selected = gSelectedActor;
  if (selected && selected != this) {
    const float* w = selected->WorldOrigin();
    pivot = {w[0], w[1], w[2]};
  } else {
    const VERTEX o = {fOrigin[0], fOrigin[1], fOrigin[2]};
    MAT_VertTransform(&o, &pivot, 1, fVertexWorldMat);
  }
  const float d = DistanceToCameraPlane(&pivot);
  VERTEX s1 = {static_cast<float>((frame.left + frame.right) / 2), static_cast<float>((frame.top + frame.bottom) / 2),
               d};
  VERTEX s2 = s1;
  s2.x += 1.0f;
  VERTEX w1, w2;
  ScreenToWorld(&s1, &w1);
  ScreenToWorld(&s2, &w2);
  float tau = std::max(fabsf(w2.x - w1.x), std::max(fabsf(w2.y - w1.y), fabsf(w2.z - w1.z)));
  if (fPerspectiveThird == 0.0f)
    if (DEParm* scale = FindParmByCode(10)) {
      float v = 1.0f;
      scale->GetValue(&v);
      if (v != 0.0f) tau /= v;
    }
  // The self-comparison catches NaN, which then gets the lower limit too, so dragging never stalls
  // on a zero or invalid scale.
  fCameraTrackingScale = tau < 0.005f || !(tau == tau) ? 0.005f : tau;
}

// Builds four side planes through the eye; there is no near or far plane. The corners are paired
// in a fixed turning order so that the normals point outwards, which IsBoxOutSideFrustum depends
// on.
void DECamera::SetupFrustum() {
  const VERTEX in[4] = {{0, 0, 0}, {0, 1, 0}, {0, 0, -1}, {1, 0, 0}};
  VERTEX p[4];
  MAT_VertTransform(in, p, 4, fVertexWorldMat);
  const VERTEX eye = p[0];
  const VERTEX up = Unit(Sub(p[1], eye)), forward = Unit(Sub(p[2], eye)), right = Unit(Sub(p[3], eye));
  FixInifiniteLiteCam(this);
  float half = 0.7853981852531433f;
  float focal = 1.0f;
  if (DEParm* f = FindParmByInternalName("focal")) {
    float mm = 0.0f;
    f->GetValue(&mm);
    if (mm < 0.01f) mm = 0.0f;
    focal = mm / 25.4f;
  }
  // The constants multiply to about 1, so half is the half angle in radians: aperture 1 and focal
  // 1 give atan(0.5), about 0.464. A focal length of 0 keeps the 45 degrees set above.
  if (focal != 0.0f) half = static_cast<float>(atan2(fAperture, 2.0 * focal) * 114.591552734375 * 0.5 * 0.0174533);
  const float t = tanf(half);
  // The pyramid follows the aspect and the fitted aperture of the last
  // projection, so boxes at the sides of wide frames are not culled.
  const float across = t * fApertureFactor;
  const float up_ = fAspectRatio != 0.0f ? t * fApertureFactor / fAspectRatio : t;
  const VERTEX ahead = Add(eye, forward);
  const VERTEX c1 = Add(Add(ahead, Scale(right, across)), Scale(up, up_));
  const VERTEX c2 = Add(Sub(ahead, Scale(right, across)), Scale(up, up_));
  const VERTEX c3 = Sub(Sub(ahead, Scale(right, across)), Scale(up, up_));
  const VERTEX c4 = Sub(Add(ahead, Scale(right, across)), Scale(up, up_));
  const VERTEX pairs[4][2] = {{c1, c2}, {c2, c3}, {c3, c4}, {c4, c1}};
  for (int i = 0; i < 4; ++i) {
    const VERTEX n = Unit(Cross(Sub(pairs[i][0], eye), Sub(pairs[i][1], eye)));
    fFrustumPlanes[i][0] = n.x;
    fFrustumPlanes[i][1] = n.y;
    fFrustumPlanes[i][2] = n.z;
    fFrustumPlanes[i][3] = -Dot(n, eye);
  }
}

// Tests, for each plane, the box corner that lies furthest inwards; if even that one is outside,
// the whole box is. False is no proof that the box is visible, since a box near an edge of the
// pyramid can pass all four tests. The planes must come from an earlier SetupFrustum, and low must
// not exceed high on any axis.
bool DECamera::IsBoxOutSideFrustum(VERTEX& low, VERTEX& high) {
  for (int i = 0; i < 4; ++i) {
    const float* p = fFrustumPlanes[i];
    const VERTEX q = {p[0] > 0.000001f ? low.x : high.x, p[1] > 0.000001f ? low.y : high.y,
                      p[2] > 0.000001f ? low.z : high.z};
    if (p[0] * q.x + p[1] * q.y + p[2] * q.z + p[3] > 0.000001f) return true;
  }
  return false;
}
