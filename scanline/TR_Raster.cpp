// Micropolygon rasterisation into the A-buffer with motion blur and depth of
// field, the lens and motion tables of a frame and the jitter tables.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Platform.h"
#include "TR_Stores.h"
#include "TR_World.h"

namespace {
int sampleRate(float rate) { return rate >= 1.0f ? int(rate) : 1; }

TR_Rect aBufferRect(TR_World* world) {
  const float sx = world->samplingRate[0] > 0 ? world->samplingRate[0] : 1.0f;
  const float sy = world->samplingRate[1] > 0 ? world->samplingRate[1] : 1.0f;
  aBuffer const* a = world->aBuf;
  return TR_Rect{float(a->left) / sx, float(a->top) / sy, float(a->right) / sx, float(a->bottom) / sy};
}

// The concentric square-to-disk mapping of a point in [-1, 1]².
void toDisk(float a, float b, float out[2]) {
  if (a == 0.0f && b == 0.0f) {
    out[0] = out[1] = 0.0f;
    return;
  }
  float r, phi;
  if (a >= -b) {
    if (a > b) {
      r = a;
      phi = b / a;
      if (b <= 0) phi += 8.0f;
    } else {
      r = b;
      phi = 2.0f - a / b;
    }
  } else {
    if (a <= b) {
      r = -a;
      phi = 4.0f + b / a;
    } else {
      r = -b;
      phi = 6.0f - a / b;
    }
  }
  const double angle = double(phi) * 0.7853981633845;
  out[0] = float(r * std::cos(angle));
  out[1] = float(r * std::sin(angle));
}

struct Raster {
  TR_World* world;
  TR_Object* object;
  TR_Rect rect;
  int sx, sy;
  bool opaque;
  int lastTriangle;
  // The object's attribute, looked up once for the whole grid.
  TR_Attribute const* attribute;
  // TR_render_sampleOffset across and down.
  float shiftX, shiftY;
};

// Tests one sample point against the quad (four raster points) and inserts a
// fragment into cell (cx, cy); 0, or the insertion's failure.
int sampleQuad(Raster& r, float const q[4][3], float x, float y, int cx, int cy, int quadIndex) {
  aBuffer* buffer = r.world->aBuf;
  if (cx < 0 || cy < 0 || cx >= buffer->width || cy >= buffer->height) return 0;
  const TR_point2f A[3] = {{q[0][0], q[0][1]}, {q[1][0], q[1][1]}, {q[2][0], q[2][1]}};
  const TR_point2f B[3] = {{q[2][0], q[2][1]}, {q[3][0], q[3][1]}, {q[0][0], q[0][1]}};
  float uv[2];
  bool inside = false;
  for (int attempt = 0; attempt < 2 && !inside; ++attempt) {
    const int triangle = attempt == 0 ? r.lastTriangle : 1 - r.lastTriangle;
    if (TR_pointInTriangle(triangle == 0 ? A : B, TR_point2f{x, y}, uv)) {
      if (triangle == 1) {
        uv[0] = 1.0f - uv[0];
        uv[1] = 1.0f - uv[1];
      }
      r.lastTriangle = triangle;
      inside = true;
    }
  }
  if (!inside) return 0;
  const float a = q[0][2] + (q[1][2] - q[0][2]) * uv[0];
  const float b = q[3][2] + (q[2][2] - q[3][2]) * uv[0];
  aB_pixel fragment;
  fragment.z = a + (b - a) * uv[1];
  fragment.next = nullptr;
  fragment.u = uv[0];
  fragment.v = uv[1];
  fragment.object = r.object;
  fragment.cvIndex = quadIndex;
  const int result = aB_indexAddPixel(cy * buffer->width + cx, buffer, &fragment);
  // Opaque fragments lower the depth pyramid, so that objects wholly behind
  // them are culled.
  if (result == 0 && r.opaque && r.world->hzb) r.world->hzb->SetZDepth(cx, cy, fragment.z);
  return result;
}

void quadRect(float const q[4][3], float widen, float const lensBox[4], float out[4]) {
  out[0] = out[2] = q[0][0];
  out[1] = out[3] = q[0][1];
  for (int i = 1; i < 4; ++i) {
    out[0] = std::min(out[0], q[i][0]);
    out[1] = std::min(out[1], q[i][1]);
    out[2] = std::max(out[2], q[i][0]);
    out[3] = std::max(out[3], q[i][1]);
  }
  if (widen > 0) {
    out[0] += widen * lensBox[0];
    out[1] += widen * lensBox[1];
    out[2] += widen * lensBox[2];
    out[3] += widen * lensBox[3];
  }
}

// The lens box of lens stratum (lc, lr): the disk images of its corners,
// widened to the disk's edge where the stratum spans an axis.
void lensBox(int lc, int lr, int sx, int sy, float out[4]) {
  if (sx * sy == 1) {
    out[0] = out[1] = -1.0f;
    out[2] = out[3] = 1.0f;
    return;
  }
  const float a0 = float(lc) / sx * 2 - 1, a1 = float(lc + 1) / sx * 2 - 1;
  const float b0 = float(lr) / sy * 2 - 1, b1 = float(lr + 1) / sy * 2 - 1;
  out[0] = out[1] = 1e30f;
  out[2] = out[3] = -1e30f;
  for (float a : {a0, a1})
    for (float b : {b0, b1}) {
      float d[2];
      toDisk(a, b, d);
      out[0] = std::min(out[0], d[0]);
      out[1] = std::min(out[1], d[1]);
      out[2] = std::max(out[2], d[0]);
      out[3] = std::max(out[3], d[1]);
    }
  if (a0 < 0 && a1 > 0) out[0] = -1, out[2] = 1;
  if (b0 < 0 && b1 > 0) out[1] = -1, out[3] = 1;
  // A stratum that spans one axis reaches farthest along the other where
  // its edges cross that axis (the disk's rings bulge out between the
  // corners): a point of the edge b = b0 at a = 0 lies at (0, b0). Without
  // these the box falls short of the lens positions near the axis, and
  // samples of pixels there never see the quad: holes in a blurred plane.
  if (a0 < 0 && a1 > 0) out[1] = std::min(out[1], b0), out[3] = std::max(out[3], b1);
  if (b0 < 0 && b1 > 0) out[0] = std::min(out[0], a0), out[2] = std::max(out[2], a1);
}

void lensPosition(int lc, int lr, int sx, int sy, int px, int py, float out[2]) {
  float g[2];
  TR_noise_jitter2D(0, px, py, g);
  toDisk((float(lc) + g[0]) / sx * 2 - 1, (g[1] + float(lr)) / sy * 2 - 1, out);
}

bool facesAway(TR_World* world, TR_Attribute const* attribute, TR_CV const* const cv[4], float t,
               TR_CV const* const cv1[4]) {
  if (world->sides != 1 || !world->camera) return false;
  float const* E = world->camera->eyePosition;
  for (int i = 0; i < 4; ++i) {
    float P[3], N[3];
    for (int k = 0; k < 3; ++k) {
      P[k] = cv1 ? cv[i]->P[k] + (cv1[i]->P[k] - cv[i]->P[k]) * t : cv[i]->P[k];
      N[k] = cv1 ? cv[i]->N[k] + (cv1[i]->N[k] - cv[i]->N[k]) * t : cv[i]->N[k];
    }
    const TR_point3f w = TR_objectToWorld_ASI(attribute, 0, TR_point3f{P[0], P[1], P[2]});
    if (N[0] * (w.x - E[0]) + N[1] * (w.y - E[1]) + N[2] * (w.z - E[2]) <= 0) return false;
  }
  return true;
}

// The pixels whose samples may fall in the raster box: the samples of pixel
// px lie from px + shift on, within the A-buffer's pixels.
// The pixels of a box edge are held to the int range; an edge that is no
// number gives the same pixel for both ends of the range, which is empty.
void pixelRange(Raster const& r, float const box[4], int* x0, int* x1, int* y0, int* y1) {
  *x0 = TR_saturatedInt(std::floor(std::max(box[0] - r.shiftX, r.rect.left)));
  *x1 = TR_saturatedInt(std::ceil(std::min(box[2] - r.shiftX, r.rect.right)));
  *y0 = TR_saturatedInt(std::floor(std::max(box[1] - r.shiftY, r.rect.top)));
  *y1 = TR_saturatedInt(std::ceil(std::min(box[3] - r.shiftY, r.rect.bottom)));
}

int rasterizeStill(Raster& r, TR_CV const* const cv[4], int quadIndex) {
  TR_World* world = r.world;
  if (facesAway(world, r.attribute, cv, 0, nullptr)) return 0;
  float q[4][3];
  for (int i = 0; i < 4; ++i) memcpy(q[i], cv[i]->screenP, sizeof(q[i]));
  const bool blur = world->camera && world->camera->fStop < 100000.0f && world->displayMode != 2 && world->isPrepass != 3;
  r.lastTriangle = 0;
  if (!blur) {
    float box[4];
    quadRect(q, 0, nullptr, box);
    int x0, x1, y0, y1;
    pixelRange(r, box, &x0, &x1, &y0, &y1);
    for (int py = y0; py < y1; ++py)
      for (int px = x0; px < x1; ++px) {
        if (world->displayMode == 2) {
          const int result = sampleQuad(r, q, float(px) + r.shiftX, float(py) + r.shiftY, int(float(px) - r.rect.left),
                                        int(float(py) - r.rect.top), quadIndex);
          if (result) return result;
          continue;
        }
        r.lastTriangle = 0;
        const int baseX = int((float(px) - r.rect.left) * r.sx), baseY = int((float(py) - r.rect.top) * r.sy);
        for (int si = 0; si < r.sy; ++si)
          for (int sj = 0; sj < r.sx; ++sj) {
            const int result = sampleQuad(r, q, float(px) + float(sj) / r.sx + r.shiftX,
                                          float(py) + float(si) / r.sy + r.shiftY, sj + baseX, si + baseY, quadIndex);
            if (result) return result;
          }
      }
    return 0;
  }
  TR_LensTables* tables = TR_render_lensTables(world);
  float k[4], K = 0;
  for (int i = 0; i < 4; ++i) K = std::max(K, k[i] = TR_render_calculateCoC(world, q[i][2]));
  int j = 0;
  for (int si = 0; si < r.sy; ++si)
    for (int sj = 0; sj < r.sx; ++sj, ++j) {
      const int F = tables && tables->motionIndex && j < tables->motionCount ? tables->motionIndex[j] : j;
      const int lc = F % r.sx, lr = F / r.sx;
      float lens[4], box[4];
      lensBox(lc, lr, r.sx, r.sy, lens);
      quadRect(q, K, lens, box);
      int x0, x1, y0, y1;
      pixelRange(r, box, &x0, &x1, &y0, &y1);
      for (int py = y0; py < y1; ++py)
        for (int px = x0; px < x1; ++px) {
          float l[2], moved[4][3];
          lensPosition(lc, lr, r.sx, r.sy, px, py, l);
          for (int i = 0; i < 4; ++i) {
            moved[i][0] = q[i][0] + k[i] * l[0];
            moved[i][1] = q[i][1] + k[i] * l[1];
            moved[i][2] = q[i][2];
          }
          const int result = sampleQuad(r, moved, float(px) + float(sj) / r.sx + r.shiftX,
                                        float(py) + float(si) / r.sy + r.shiftY,
                                        sj + int((float(px) - r.rect.left) * r.sx),
                                        si + int((float(py) - r.rect.top) * r.sy), quadIndex);
          if (result) return result;
        }
    }
  return 0;
}

int rasterizeMoving(Raster& r, TR_CV const* const c0[4], TR_CV const* const c1[4], int quadIndex) {
  TR_World* world = r.world;
  TR_Camera* camera = world->camera;
  const float open = camera ? camera->shutterOpen : 0.0f, close = camera ? camera->shutterClose : 1.0f;
  const int n = r.sx * r.sy;
  const float width = (close - open) / float(n);
  const bool blur = camera && camera->fStop < 100000.0f && world->displayMode != 2;
  TR_LensTables* tables = TR_render_lensTables(world);
  float k0[4] = {0, 0, 0, 0}, k1[4] = {0, 0, 0, 0};
  if (blur)
    for (int i = 0; i < 4; ++i) {
      k0[i] = TR_render_calculateCoC(world, c0[i]->screenP[2]);
      k1[i] = TR_render_calculateCoC(world, c1[i]->screenP[2]);
    }
  int j = 0;
  for (int si = 0; si < r.sy; ++si)
    for (int sj = 0; sj < r.sx; ++sj, ++j) {
      const float time = tables && tables->motionTimes && j < tables->motionCount ? tables->motionTimes[j] : float(j) / n;
      const float t0 = open + time * (close - open);
      if (facesAway(world, r.attribute, c0, t0, c1)) continue;
      float q[4][3], K = 0;
      for (int i = 0; i < 4; ++i) {
        for (int e = 0; e < 3; ++e) q[i][e] = c0[i]->screenP[e] + (c1[i]->screenP[e] - c0[i]->screenP[e]) * t0;
        K = std::max(K, std::max(k0[i], k1[i]));
      }
      const int F = tables && tables->motionIndex && j < tables->motionCount ? tables->motionIndex[j] : j;
      const int lc = F % r.sx, lr = F / r.sx;
      float lens[4], box[4];
      lensBox(lc, lr, r.sx, r.sy, lens);
      // The quad sweeps over the stratum: the box holds both ends of it.
      float q1[4][3];
      for (int i = 0; i < 4; ++i)
        for (int e = 0; e < 3; ++e) q1[i][e] = c0[i]->screenP[e] + (c1[i]->screenP[e] - c0[i]->screenP[e]) * (t0 + width);
      float box1[4];
      quadRect(q, blur ? K : 0, lens, box);
      quadRect(q1, blur ? K : 0, lens, box1);
      box[0] = std::min(box[0], box1[0]), box[1] = std::min(box[1], box1[1]);
      box[2] = std::max(box[2], box1[2]), box[3] = std::max(box[3], box1[3]);
      int x0, x1, y0, y1;
      pixelRange(r, box, &x0, &x1, &y0, &y1);
      for (int py = y0; py < y1; ++py)
        for (int px = x0; px < x1; ++px) {
          // The two grids hold the object at times 0 and 1 of the motion
          // block; the shutter's own times place the sample between them,
          // as they placed the pixel range above.
          const float w = t0 + TR_noise_jitter1D(px, py) * width;
          float l[2] = {0, 0};
          if (blur) lensPosition(lc, lr, r.sx, r.sy, px, py, l);
          float moved[4][3];
          for (int i = 0; i < 4; ++i) {
            for (int e = 0; e < 3; ++e) moved[i][e] = c0[i]->screenP[e] + (c1[i]->screenP[e] - c0[i]->screenP[e]) * w;
            const float k = k0[i] + (k1[i] - k0[i]) * w;
            moved[i][0] += k * l[0];
            moved[i][1] += k * l[1];
          }
          const int result = sampleQuad(r, moved, float(px) + float(sj) / r.sx + r.shiftX,
                                        float(py) + float(si) / r.sy + r.shiftY,
                                        sj + int((float(px) - r.rect.left) * r.sx),
                                        si + int((float(py) - r.rect.top) * r.sy), quadIndex);
          if (result) return result;
        }
    }
  return 0;
}
}  // namespace

// ---- Tables ----

int TR_tableIndex(float r, int n) {
  if (n <= 0) return 0;
  int index = int(r * float(n));
  return index < 0 ? 0 : (index >= n ? n - 1 : index);
}

TR_LensTables* TR_render_lensTables(TR_World* world) {
  return world ? static_cast<TR_LensTables*>(world->lensTables) : nullptr;
}

namespace {
TR_LensTables* lensTablesFor(TR_World* world) {
  if (!world->lensTables) world->lensTables = new (std::nothrow) TR_LensTables;
  return static_cast<TR_LensTables*>(world->lensTables);
}

void dropEmptyTables(TR_World* world) {
  TR_LensTables* t = TR_render_lensTables(world);
  if (t && !t->lensPoints && !t->motionTimes && !t->motionIndex) {
    delete t;
    world->lensTables = nullptr;
  }
}
}  // namespace

int TR_noise_createLensPoints(TR_World* world) {
  if (!world || !world->randomTable) return 3;
  TR_noise_destroyLensPoints(world);
  TR_LensTables* tables = lensTablesFor(world);
  if (!tables) return 2;
  const int sx = sampleRate(world->samplingRate[0]), sy = sampleRate(world->samplingRate[1]);
  const int strata = sx * sy;
  const int count = std::max(512, int(TR_nextPowerOfTwo(unsigned(std::max(strata, 2)))));
  int* order = static_cast<int*>(malloc(size_t(strata) * sizeof(int)));
  tables->lensPoints = static_cast<TR_point2f*>(malloc(size_t(count) * sizeof(TR_point2f)));
  if (!order || !tables->lensPoints) {
    free(order);
    TR_noise_destroyLensPoints(world);
    return 2;
  }
  float const* random = world->randomTable->values;
  for (int i = 0; i < strata; ++i) order[i] = i;
  for (int i = 0; i < strata; ++i) std::swap(order[i], order[TR_tableIndex(random[i % 49152], strata)]);
  for (int k = 0; k < count; ++k) {
    const int stratum = order[k % strata];
    tables->lensPoints[k] = TR_point2f{(float(stratum % sx) + random[(2 * k) % 49152]) / sx,
                                       (float(stratum / sx) + random[(2 * k + 1) % 49152]) / sy};
  }
  tables->lensMask = count - 1;
  free(order);
  // The jitter tables are built here, before the render threads need them.
  TR_noise_jitter1D(0, 0);
  float pair[2];
  TR_noise_jitter2D(0, 0, 0, pair);
  return 0;
}

void TR_noise_destroyLensPoints(TR_World* world) {
  TR_LensTables* tables = TR_render_lensTables(world);
  if (!tables) return;
  free(tables->lensPoints);
  tables->lensPoints = nullptr;
  tables->lensMask = 0;
  dropEmptyTables(world);
}

int TR_noise_createMotionNumbers(TR_World* world) {
  if (!world) return 3;
  TR_noise_destroyMotionNumbers(world);
  TR_LensTables* tables = lensTablesFor(world);
  if (!tables) return 2;
  const int n = sampleRate(world->samplingRate[0]) * sampleRate(world->samplingRate[1]);
  tables->motionTimes = static_cast<float*>(malloc(size_t(n) * sizeof(float)));
  tables->motionIndex = static_cast<int32_t*>(malloc(size_t(n) * sizeof(int32_t)));
  if (!tables->motionTimes || !tables->motionIndex) {
    TR_noise_destroyMotionNumbers(world);
    return 2;
  }
  for (int i = 0; i < n; ++i) tables->motionTimes[i] = float(i) / float(n);
  for (int j = 0; j < n; ++j) std::swap(tables->motionTimes[j], tables->motionTimes[TR_tableIndex(TR_platform_random(), n)]);
  for (int i = 0; i < n; ++i) tables->motionIndex[i] = i;
  for (int j = 0; j < n; ++j) std::swap(tables->motionIndex[j], tables->motionIndex[TR_tableIndex(TR_platform_random(), n)]);
  tables->motionCount = n;
  return 0;
}

void TR_noise_destroyMotionNumbers(TR_World* world) {
  TR_LensTables* tables = TR_render_lensTables(world);
  if (!tables) return;
  free(tables->motionTimes);
  free(tables->motionIndex);
  tables->motionTimes = nullptr;
  tables->motionIndex = nullptr;
  tables->motionCount = 0;
  dropEmptyTables(world);
}

// ---- Circle of confusion and the inside test ----

float TR_render_calculateCoC(TR_World* world, float depth) {
  if (!world || !world->camera || world->camera->fStop >= 100000.0f || world->displayMode == 2) return 0.0f;
  const TR_Camera& c = *world->camera;
  const float f = c.focalLength, N = c.fStop, F = c.focalDistance, s = c.rasterScale;
  // An orthographic camera has no focal length and so no lens opening:
  // nothing blurs (the formula below would give 0 / 0 and lose every
  // vertex it moves).
  if (f == 0.0f) return 0.0f;
  const float vz = f * depth / (depth - f), vf = f * F / (F - f);
  const float k = 2.0f * s * std::fabs(f / (N * vz) * (vz - vf));
  // A vertex at the focal length from the eye, or lens values too large for
  // floats, give no number here: the vertex would spread over every pixel
  // of every bucket and never land a sample. It is drawn sharp.
  return std::isfinite(k) ? k : 0.0f;
}

void TR_render_keepUsableDepthOfField(TR_World* world) {
  if (!world || !world->camera) return;
  TR_Camera& c = *world->camera;
  if (c.fStop >= 100000.0f) return;
  const float f = c.focalLength, N = c.fStop, F = c.focalDistance;
  // Without a focal length nothing blurs (see the circle of confusion).
  if (f == 0.0f) return;
  // A lens needs an opening (an f-stop above 0) and a focus it can image
  // (not at its own focal length); without them every circle of confusion
  // is infinite or of no number. Such a camera is taken as a pinhole.
  if (N > 0.0f && std::isfinite(f / N) && std::isfinite(f * F / (F - f))) return;
  c.fStop = 100000.0f;
  TR_RiErrorPrint(world, 2, 1, "Depth of field no lens can give is ignored; the camera renders without it.");
}

bool TR_pointInTriangle(TR_point2f const tri[3], TR_point2f a, float uv[2]) {
  auto cross = [](double ax, double ay, double bx, double by) { return ax * by - ay * bx; };
  auto weights = [&](bool precise, double w[3]) {
    for (int i = 0; i < 3; ++i) {
      TR_point2f const& p = tri[(i + 1) % 3];
      TR_point2f const& q = tri[(i + 2) % 3];
      if (precise)
        w[i] = cross(double(p.x) - a.x, double(p.y) - a.y, double(q.x) - a.x, double(q.y) - a.y);
      else
        w[i] = double((p.x - a.x) * (q.y - a.y) - (p.y - a.y) * (q.x - a.x));
    }
  };
  double w[3];
  weights(false, w);
  auto finite = [&]() { return std::isfinite(w[0]) && std::isfinite(w[1]) && std::isfinite(w[2]); };
  if (w[0] == 0 || w[1] == 0 || w[2] == 0 || !finite()) {
    weights(true, w);
    // A corner of no number or at infinity (a displacement that divided by
    // zero, a vertex on the eye plane) gives weights of no sign: such a
    // triangle holds no point. Taken as inside, it gave the sample a place
    // in the quad of no number, whose colour and opacity then made the
    // whole cell no number, a hole through what lay behind. (Weights that
    // were finite and of a sign are checked once, on the common path.)
    if (!finite()) return false;
  }
  const bool negative = w[0] < 0 || w[1] < 0 || w[2] < 0;
  const bool positive = w[0] > 0 || w[1] > 0 || w[2] > 0;
  if (negative && positive) return false;
  const double sum = w[0] + w[1] + w[2];
  if (sum == 0) return false;
  uv[0] = float(1.0 - w[0] / sum);
  uv[1] = float(w[2] / sum);
  return true;
}

// ---- Rasterising an object ----

float TR_render_sampleOffset(TR_World const* world, int axis) {
  if (!world || axis < 0 || axis > 1) return 0.5f;
  const int S = sampleRate(world->samplingRate[axis]);
  // The filter's window in samples, as its table is made; without one the
  // resolve reads the first cell alone. Its middle lies on the first cell
  // for an odd width and half a sample before it for an even one.
  const int m = int(world->filterWidth[axis] * world->samplingRate[axis]);
  const float middle = m > 1 && m % 2 == 0 ? -0.5f : 0.0f;
  return (0.5f * float(S) - middle) / float(S);
}

int TR_render_rasterizePatch(TR_World* world, TR_Object* object) {
  if (!world || !object || !object->grids || !world->aBuf || !world->aBuf->cells) return 0;
  Raster r{world,
           object,
           aBufferRect(world),
           sampleRate(world->samplingRate[0]),
           sampleRate(world->samplingRate[1]),
           true,
           0,
           TR_objects_attribute(world, int(object->attributeIndex)),
           TR_render_sampleOffset(world, 0),
           TR_render_sampleOffset(world, 1)};
  TR_Rect const& s = object->screenRect;
  if (s.right < r.rect.left || s.left > r.rect.right || s.bottom < r.rect.top || s.top > r.rect.bottom) return 0;
  TR_Grid const& g = object->grids[0];
  const bool moving = object->motionSamples >= 2 && world->isPrepass != 3;
  TR_Attribute* attribute = TR_objects_attribute(world, int(object->attributeIndex));
  r.opaque = !attribute || !(attribute->flags & TR_ATTR_CAN_BE_TRANSPARENT);
  const bool blur = world->camera && world->camera->fStop < 100000.0f && world->displayMode != 2;
  if (!moving && world->hzb && g.nu > 0 && g.nv > 0) {
    // A grid whose corners lie behind the eye is not drawn. With depth of
    // field the spread of the circle of confusion is not bounded here, so
    // such grids are not culled.
    TR_CV const* corners[4] = {&g.cvs[0], &g.cvs[g.nu - 1], &g.cvs[g.nu * g.nv - 1], &g.cvs[g.nu * (g.nv - 1)]};
    float t = corners[0]->screenP[2];
    for (TR_CV const* c : corners) t = std::min(t, c->screenP[2]);
    if (t < 0) return 0;
    // The corners do not bound a curved or displaced grid: its middle can
    // bulge past them, wider on screen and nearer, out from behind what
    // hides the corners. The test takes every vertex.
    float x0 = corners[0]->screenP[0], x1 = x0, y0 = corners[0]->screenP[1], y1 = y0;
    for (int i = 0; i < g.nu * g.nv; ++i) {
      float const* p = g.cvs[i].screenP;
      t = std::min(t, p[2]);
      x0 = std::min(x0, p[0]), x1 = std::max(x1, p[0]);
      y0 = std::min(y0, p[1]), y1 = std::max(y1, p[1]);
    }
    // Cells in samples, where the samples lie.
    y0 -= r.shiftY, y1 -= r.shiftY, x0 -= r.shiftX, x1 -= r.shiftX;
    if (!blur && world->hzb->IsSpanOccluded((y0 - r.rect.top) * float(r.sy), (y1 - r.rect.top) * float(r.sy),
                                            (x0 - r.rect.left) * float(r.sx), (x1 - r.rect.left) * float(r.sx), t))
      return 0;
  }
  for (int row = 0; row + 1 < g.nv; ++row)
    for (int k = 0; k + 1 < g.nu; ++k) {
      const int index = row * g.nu + k;
      world->currentQuad = index;
      TR_CV const* const c0[4] = {&g.cvs[index], &g.cvs[index + 1], &g.cvs[index + g.nu + 1], &g.cvs[index + g.nu]};
      int result;
      if (moving) {
        TR_Grid const& h = object->grids[1];
        TR_CV const* const c1[4] = {&h.cvs[index], &h.cvs[index + 1], &h.cvs[index + h.nu + 1], &h.cvs[index + h.nu]};
        result = rasterizeMoving(r, c0, c1, index);
      } else {
        result = rasterizeStill(r, c0, index);
      }
      if (result) return result;
    }
  return 0;
}
