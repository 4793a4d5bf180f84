// Ink outlines: edge cells of each bucket's A-buffer (a change of toon id, a
// kink in depth or a turn of the surface against the eye) each leave a brush
// dab in the frame-wide coverage buffer; the coverage is laid over the
// frame buffer in the ink colour when the buckets are done.

#include "TR_Outlines.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "TR_Noise.h"
#include "TR_Stores.h"
#include "TR_World.h"

namespace {
const float kKernel[3][3] = {{-1, -1, -1}, {-1, 8, -1}, {-1, -1, -1}};

bool objectLive(TR_Object const* object) {
  return object && !(__atomic_load_n(&object->flags, __ATOMIC_ACQUIRE) & (TR_OBJ_CULLED | TR_OBJ_RELEASED)) &&
         object->grids && object->grids[0].cvs;
}

int32_t toonIdOf(TR_CV const& cv) {
  int32_t id;
  memcpy(&id, &cv.shadeScalar, sizeof(id));
  return id;
}

// The front fragment of a cell that is opaque enough to show: the ones in
// front of it with an opacity sum below 1.5 are looked through.
aB_pixel const* representative(TR_World* world, aB_pixel const* fragment) {
  for (; fragment; fragment = fragment->next) {
    if (!objectLive(fragment->object)) continue;
    float o[3];
    aB_getPixelOpacity(world, fragment, o);
    if (o[0] + o[1] + o[2] >= 1.5f) return fragment;
  }
  return nullptr;
}

struct CellInfo {
  bool present;
  float z;
  float facing;
  int32_t id;
};

CellInfo cellInfo(TR_World* world, aB_pixel const* cell) {
  aB_pixel const* f = representative(world, cell);
  if (!f) return CellInfo{false, -1.0f, 0.0f, -1};
  TR_Object* object = f->object;
  TR_CV const& cv = object->grids[0].cvs[f->cvIndex];
  const TR_point3f P = TR_objectToWorld(world, object, 0, TR_point3f{cv.P[0], cv.P[1], cv.P[2]});
  float const* E = world->camera->eyePosition;
  double V[3] = {double(P.x) - E[0], double(P.y) - E[1], double(P.z) - E[2]};
  const double l = std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]);
  if (l > 0)
    for (double& v : V) v /= l;
  const double d = V[0] * cv.N[0] + V[1] * cv.N[1] + V[2] * cv.N[2];
  return CellInfo{true, f->z, float(10.0 * d), toonIdOf(cv)};
}

// Keeps the larger coverage; concurrent dabs of other threads never lose
// an update.
void inkMax(uint8_t* cell, uint8_t ink) {
  uint8_t old = __atomic_load_n(cell, __ATOMIC_RELAXED);
  while (old < ink && !__atomic_compare_exchange_n(cell, &old, ink, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}
}  // namespace

int TR_render_getToonID(TR_World* world, int column, int row) {
  aBuffer* buffer = world ? world->aBuf : nullptr;
  if (!buffer || !buffer->cells || column < 0 || row < 0 || column >= buffer->width || row >= buffer->height) return 0;
  aB_pixel const* f = buffer->cells[row * buffer->width + column];
  if (!f || !f->object || !f->object->grids || !f->object->grids[0].cvs) return 0;
  return toonIdOf(f->object->grids[0].cvs[f->cvIndex]);
}

int TR_render_strokeBucketZ(TR_World* world) {
  if (!world || world->displayMode == 2 || !world->aBuf || !world->aBuf->cells || !world->camera) return 0;
  aBuffer* buffer = world->aBuf;
  const int width = buffer->width, height = buffer->height;
  const float sx = world->samplingRate[0] > 0 ? world->samplingRate[0] : 1.0f;
  const float sy = world->samplingRate[1] > 0 ? world->samplingRate[1] : 1.0f;
  // The margins in the cells the A-buffer was made with: a sampling rate of
  // none (a scene's "pixelSamples 0") renders one sample a pixel. A filter
  // narrower than none (a scene's "filterSize -1") makes a buffer with no
  // margin, or one smaller than its bucket; a margin below none would take
  // the scan and its neighbours past the buffer's last column and row.
  const float mx = std::max(0.0f, sx * world->filterWidth[0]);
  const float my = std::max(0.0f, sy * world->filterWidth[1]);
  const float left = float(buffer->left) / sx, top = float(buffer->top) / sy;
  // A bucket at the right or bottom of a picture whose size is no multiple
  // of the bucket size reaches past the picture, where the objects are
  // culled and the cells stay empty: its scan ends at the picture's edge,
  // as a whole bucket's ends at its own, or the empty cells would ink a
  // line down the picture's last column and along its last row.
  const float endX = std::min(float(width - 1) - mx, (world->camera->rasterResolution[0] - left) * sx - 1.0f);
  const float endY = std::min(float(height - 1) - my, (world->camera->rasterResolution[1] - top) * sy - 1.0f);
  std::vector<CellInfo> cells(size_t(width) * size_t(height));
  std::vector<uint8_t> known(cells.size(), 0);
  auto info = [&](int i, int j) -> CellInfo const& {
    const size_t k = size_t(i) * size_t(width) + size_t(j);
    if (!known[k]) {
      cells[k] = cellInfo(world, buffer->cells[k]);
      known[k] = 1;
    }
    return cells[k];
  };
  for (int i = std::max(1, int(my - 1)); float(i) < endY; ++i)
    for (int j = std::max(1, int(mx - 1)); float(j) < endX; ++j) {
      if (!TR_renderingActive(world)) return 0;
      const int32_t centre = info(i, j).id;
      float depth = 0, facing = 0;
      int same = 0;
      for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b) {
          CellInfo const& c = info(i + a, j + b);
          const float K = kKernel[a + 1][b + 1];
          if (c.present) {
            depth += c.z * K;
            facing += c.facing * K;
          } else {
            depth -= K;
          }
          if (c.id == centre) ++same;
        }
      if (same == 9 && std::fabs(facing) <= 9 && std::fabs(depth) <= 9) continue;
      if (world->outlineBuffer)
        TR_render_brushStroke(world, float(j) / sx + left, float(i) / sy + top, world->minBrushSize,
                              world->maxBrushSize, world->brushJitter);
    }
  return 0;
}

int TR_render_brushStroke(TR_World* world, float x, float y, float minSize, float maxSize, float jitter) {
  if (!world || !world->outlineBuffer || !world->camera) return 0;
  const float X = 3.0f * x, Y = 3.0f * y;
  const int Wb = int(3.0f * world->camera->rasterResolution[0]);
  const int Hb = int(3.0f * world->camera->rasterResolution[1]);
  const float n = TR_noise_noise2_improved(TR_point2f{200.0f * X, 200.0f * Y});
  const float s = std::fmax(1.0f, 1.5f * minSize + (1.5f * maxSize - 1.5f * minSize) * (0.5f * n + 0.5f));
  // The reach is cut to the buffer before it becomes an integer: a brush of
  // any size a scene gives must not overflow the conversion.
  auto low = [](float v) { return v <= 0.0f ? 0 : int(std::floor(v)); };
  auto high = [](float v, int limit) { return v >= float(limit) ? limit : (v <= 0.0f ? 0 : int(std::ceil(v))); };
  const int c0 = low(X - s), c1 = high(X + s, Wb);
  const int r0 = low(Y - s), r1 = high(Y + s, Hb);
  for (int r = r0; r < r1; ++r)
    for (int c = c0; c < c1; ++c) {
      const float d = std::sqrt((float(c) - X) * (float(c) - X) + (float(r) - Y) * (float(r) - Y)) / (s / 2.0f);
      float a = std::fmin(1.0f, 2.0f * (1.0f - std::fmin(1.0f, std::fmax(0.0f, d))));
      a *= 1.0f + jitter * (TR_noise_jitter1D(c, r) - 1.0f);
      if (!(a > 0)) continue;
      const float ink = std::floor(255.0f * a + 0.5f);
      inkMax(world->outlineBuffer + size_t(r) * size_t(Wb) + size_t(c), uint8_t(ink > 255 ? 255 : (ink < 0 ? 0 : ink)));
    }
  return 0;
}

int TR_render_strokeZ(TR_World* world) {
  if (!world || world->displayMode == 2 || !world->outlineBuffer || !world->addOutlines || !world->camera) return 0;
  TR_pixMap& frame = world->frameBuffer;
  const int W = int(world->camera->rasterResolution[0]), H = int(world->camera->rasterResolution[1]);
  if (!frame.data || H <= 0 || W <= 0 || frame.pixelStride < 4) return 0;
  const int Wb = int(3.0f * world->camera->rasterResolution[0]);
  // A sampling rate of none renders one sample a pixel, and so composites
  // one cell of each pixel; left at none, every outline of the picture was
  // dropped.
  const float rate = world->samplingRate[0] > 0 ? world->samplingRate[0] : 1.0f;
  const int k = rate >= 3.0f ? 3 : int(rate);
  if (k <= 0) return 0;
  const uint8_t* ink = world->outlineBuffer;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int o = 0;
      for (int a = 0; a < k; ++a)
        for (int b = 0; b < k; ++b) o += ink[size_t(3 * y + a) * size_t(Wb) + size_t(3 * x + b)];
      if (o <= 0) continue;
      const int fx = x - int(frame.bounds.left), fy = y - int(frame.bounds.top);
      if (fx < 0 || fy < 0 || fx >= int(frame.bounds.right - frame.bounds.left) ||
          fy >= int(frame.bounds.bottom - frame.bounds.top))
        continue;
      const int t = (255 * k * k - o) / (k * k);
      uint8_t* p = frame.data + size_t(fy) * size_t(frame.rowBytes) + size_t(fx) * size_t(frame.pixelStride);
      p[2] = uint8_t((t * p[2] + world->brushColor[0] * (255 - t)) >> 8);
      p[1] = uint8_t((t * p[1] + world->brushColor[1] * (255 - t)) >> 8);
      p[0] = uint8_t((t * p[0] + world->brushColor[2] * (255 - t)) >> 8);
    }
  return 0;
}

void TR_render_sphermap(TR_point3f direction, float* s, float* t) {
  const double l = std::sqrt(double(direction.x) * direction.x + double(direction.y) * direction.y +
                             double(direction.z) * direction.z);
  double d[3] = {direction.x, direction.y, direction.z};
  if (l > 0)
    for (double& v : d) v /= l;
  double a = std::atan2(d[1], d[0]) / 6.283185307179586;
  if (a <= 0) a += 1.0;
  if (s) *s = float(a);
  if (t) *t = float(1.0 - std::acos(std::clamp(-d[2], -1.0, 1.0)) / 3.141592653589793);
}
