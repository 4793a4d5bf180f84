// The ray-traced hider: instead of dicing and rasterising, one camera ray is
// traced per precomputed sample of the bucket's pixels. Progressive renders
// trace coarse blocks first (8, 4, then 2 pixels) and every pixel after that;
// the samples of all passes are averaged in the frame's running sums.

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "BMutex.h"
#include "TR_Pipeline.h"
#include "TR_Ray.h"
#include "TR_Ri.h"
#include "TR_Samples.h"
#include "TR_Stores.h"
#include "TR_World.h"

namespace {

TR_point3f unitFrom(TR_point3f from, TR_point3f to) {
  const double d[3] = {double(to.x) - from.x, double(to.y) - from.y, double(to.z) - from.z};
  const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (l <= 0) return TR_point3f{0, 0, 0};
  return TR_point3f{float(d[0] / l), float(d[1] / l), float(d[2] / l)};
}

// The concentric square-to-disk mapping of a lens sample in [0, 1]².
void lensPoint(float u, float v, float out[2]) {
  const float a = 2 * u - 1, b = 2 * v - 1;
  out[0] = out[1] = 0;
  if (a == 0 && b == 0) return;
  float r, phi;
  if (a >= -b) {
    if (a > b) {
      r = a;
      phi = b / a;
      if (b <= 0) phi += 8;
    } else {
      r = b;
      phi = 2 - a / b;
    }
  } else {
    if (a <= b) {
      r = -a;
      phi = 4 + b / a;
    } else {
      r = -b;
      phi = 6 - a / b;
    }
  }
  const double angle = double(phi) * 0.7853981633845;
  out[0] = float(r * std::cos(angle));
  out[1] = float(r * std::sin(angle));
}

float gammaOf(float c, float exponent) {
  if (c < 0 && exponent != std::floor(exponent)) return 0.0f;
  if (c == 0 && exponent <= 0) return 0.0f;
  return std::pow(c, exponent);
}

// A colour's byte; a value that is no number is 0, as the scanline hider
// writes it (turning it into an int would be undefined).
int byteOf(float v) { return v > 0.0f ? int(std::min(v, 255.0f)) : 0; }

// Whether pixel (x, y) is traced in a pass with blocks of g pixels.
bool tracedInBlock(int x, int y, int g, int width, int height) {
  if (g <= 0) return true;
  const int h = g / 2;
  const bool column = (x + h) % g == 0, row = (y + h) % g == 0;
  if (column && row) return true;
  if (x == width - 1 && width % g <= h && row) return true;
  if (y == height - 1 && height % g <= h && column) return true;
  return false;
}

void writePixel(TR_World* world, int x, int y, float const argb[4]) {
  TR_pixMap& frame = world->frameBuffer;
  if (!frame.data) return;
  const int fx = x - int(frame.bounds.left), fy = y - int(frame.bounds.top);
  if (fx < 0 || fy < 0 || fx >= int(frame.bounds.right - frame.bounds.left) ||
      fy >= int(frame.bounds.bottom - frame.bounds.top))
    return;
  uint8_t* pixel = frame.data + size_t(fy) * size_t(frame.rowBytes) + size_t(fx) * size_t(frame.pixelStride);
  if (world->displayMode == 2) {
    const float far = world->camera ? world->camera->farClipping : 1e10f;
    memcpy(pixel, &far, sizeof(float));
    return;
  }
  const int a = byteOf(std::floor(256.0f * argb[0]));
  const int r = byteOf(std::floor(256.0f * argb[1]));
  const int g = byteOf(std::floor(256.0f * argb[2]));
  const int b = byteOf(std::floor(256.0f * argb[3]));
  const uint32_t packed = uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
  memcpy(pixel, &packed, sizeof(packed));
}

// Waits until the passes before this one have finished the region; false
// when rendering stopped meanwhile.
bool awaitPass(TR_World* world, TR_Bucket* bucket, int pass) {
  while (__atomic_load_n(&bucket->hiderPassesDone, __ATOMIC_ACQUIRE) < pass) {
    if (!TR_renderingActive(world)) return false;
    sched_yield();
  }
  return true;
}

// The sample patterns of one pass; every bucket of the pass uses the same,
// so each render thread keeps the last it made.
struct PatternKey {
  int samples, num1D, num2D, pass;
  bool operator==(PatternKey const& o) const {
    return samples == o.samples && num1D == o.num1D && num2D == o.num2D && pass == o.pass;
  }
};
thread_local PatternKey tPatternKey{-1, -1, -1, -1};
thread_local trsamples::Ref<trsamples::SamplerFactory> tPatterns;

trsamples::SamplerFactory* patternsFor(PatternKey const& key, std::string* error) {
  if (tPatterns.get() && tPatternKey == key) return tPatterns.get();
  tPatterns = trsamples::Ref<trsamples::SamplerFactory>();
  tPatternKey = PatternKey{-1, -1, -1, -1};
  trsamples::Ref<trsamples::SamplerFactory> made(new trsamples::SamplerFactory(key.samples, 64));
  made->request2D(key.num2D);
  made->request1D(key.num1D);
  if (!made->init(key.pass)) {
    *error = made->error();
    return nullptr;
  }
  tPatterns = made;
  tPatternKey = key;
  return tPatterns.get();
}

}  // namespace

int TR_render_raytraceBucket(TR_World* world, TR_Bucket* bucket) {
  if (!world || !bucket || !world->camera) return 0;
  const int pass = world->hiderPass;
  if (!awaitPass(world, bucket, pass)) return 0;

  TR_Camera const& camera = *world->camera;
  const int W = int(camera.rasterResolution[0]), H = int(camera.rasterResolution[1]);
  const int bw = int(world->bucketSize[0]), bh = int(world->bucketSize[1]);
  const int n = world->progressive ? 1 : int(world->samplingRate[0] * world->samplingRate[1]);
  std::string error;
  trsamples::SamplerFactory* factory = patternsFor(PatternKey{n, 2, world->giMaxDepth + 2, pass}, &error);
  if (!factory) {
    char text[256];
    snprintf(text, sizeof(text), "The ray-traced hider cannot sample the image: %s", error.c_str());
    TR_render_failFrame(world, 3, text);
    return 3;
  }
  trsamples::Sampler sampler(factory);
  sampler.init(trsamples::Vec2<int>{W, H}, trsamples::Vec2<int>{world->bucketX, world->bucketY},
               trsamples::Vec2<int>{world->bucketX + bw - 1, world->bucketY + bh - 1}, pass);

  const int g = world->progressive && pass < 3 ? (8 >> pass) : 0;
  const int h = g / 2;
  const float lensScale = camera.fStop != 0 ? camera.focalLength / camera.fStop : 0.0f;
  const float exponent = world->gamma != 0 ? 1.0f / world->gamma : 1.0f;
  TR_pixMap& sums = world->rayTracePixMap;
  const int Sx = std::max(1, int(world->samplingRate[0])), Sy = std::max(1, int(world->samplingRate[1]));

  trsamples::PrecomputedSample sample;
  while (!sampler.finished && TR_renderingActive(world)) {
    sampler.proceed(sample);
    const int x = sample.pixel.x, y = sample.pixel.y;
    if (x < 0 || y < 0 || x >= W || y >= H) continue;
    if (!tracedInBlock(x, y, g, W, H)) continue;

    // The camera ray through the sample, from a point on the lens.
    TR_point3f origin;
    if (camera.projection == 1) {
      float lens[2];
      lensPoint(sample.lens.x, sample.lens.y, lens);
      origin = TR_cameraToWorld(world, 0, TR_point3f{lens[0] * lensScale, lens[1] * lensScale, 0.0f});
    } else {
      origin = TR_screenToWorld(world, 0, TR_point3f{sample.raster.x, sample.raster.y, 0.0f});
    }
    const TR_point3f D =
        unitFrom(origin, TR_screenToWorld(world, 0, TR_point3f{sample.raster.x, sample.raster.y, camera.focalDistance}));
    const TR_point3f Du = unitFrom(
        origin, TR_screenToWorld(world, 0, TR_point3f{sample.raster.x + 1, sample.raster.y, camera.focalDistance}));
    const TR_point3f Dv = unitFrom(
        origin, TR_screenToWorld(world, 0, TR_point3f{sample.raster.x, sample.raster.y + 1, camera.focalDistance}));
    for (int k = 0; k < 3; ++k) world->rayOriginDu[k] = world->rayOriginDv[k] = 0.0f;
    world->rayDirDu[0] = Du.x - D.x;
    world->rayDirDu[1] = Du.y - D.y;
    world->rayDirDu[2] = Du.z - D.z;
    world->rayDirDv[0] = Dv.x - D.x;
    world->rayDirDv[1] = Dv.y - D.y;
    world->rayDirDv[2] = Dv.z - D.z;
    world->rayLevel = -1;
    world->rayIor = 1.0f;
    world->rayDifferentialsSet = 1;
    const float second1D = sample.samples1D && factory->num1D > 1 ? sample.samples1D[1] : 0.0f;
    world->randomIndex = int(second1D * 1307);
    // A camera ray leaves from no surface: nothing is skipped.
    world->currentPrimitive = nullptr;
    world->currentObjectId = -1;

    TR_point3 P = {origin.x, origin.y, origin.z};
    const TR_point3 dir = {D.x, D.y, D.z};
    TR_rgbColor alpha{0, 0, 0};
    const TR_rgbColor traced = trace(world, &P, dir, nullptr, &alpha);
    float c[3] = {traced.r, traced.g, traced.b};
    float const a[3] = {alpha.r, alpha.g, alpha.b};
    if (a[0] < 1 || a[1] < 1 || a[2] < 1) {
      // The background takes its sample in the cells of the A-buffer's
      // rectangle, as the scanline resolve gives it; this hider has no such
      // buffer, so the sample is counted from the frame's origin. Counted
      // from the bucket's, the backdrop started over in every bucket.
      const int left = world->aBuf ? world->aBuf->left : 0, top = world->aBuf ? world->aBuf->top : 0;
      TR_render_backGround(x * Sx - left, y * Sy - top, world);
      // The traced colour is weighed by its opacity already; the background
      // shows through what is left.
      for (int k = 0; k < 3; ++k) c[k] += (1.0f - a[k]) * world->backgroundColor[k];
    }
    float argb[4] = {(a[0] + a[1] + a[2]) / 3.0f, c[0], c[1], c[2]};
    if (sums.data) {
      const int sx = x - int(sums.bounds.left), sy = y - int(sums.bounds.top);
      if (sx >= 0 && sy >= 0 && sx < int(sums.bounds.right - sums.bounds.left) &&
          sy < int(sums.bounds.bottom - sums.bounds.top)) {
        float* acc = reinterpret_cast<float*>(sums.data + size_t(sy) * size_t(sums.rowBytes) +
                                              size_t(sx) * size_t(sums.pixelStride));
        for (int k = 0; k < 4; ++k) acc[k] += argb[k];
        acc[4] += 1.0f;
        for (int k = 0; k < 4; ++k) argb[k] = acc[k] / acc[4];
      }
    }
    TR_render_toneMap(world, argb + 1);
    if (g == 0 && world->floatOutput && world->floatBucketBuffer) {
      float* out = world->floatBucketBuffer + (size_t(y - world->bucketY) * size_t(bw) + size_t(x - world->bucketX)) * 4;
      out[0] = argb[1];
      out[1] = argb[2];
      out[2] = argb[3];
      out[3] = argb[0];
    }
    for (int k = 1; k < 4; ++k) argb[k] = gammaOf(argb[k], exponent);
    if (g == 0) {
      writePixel(world, x, y, argb);
      continue;
    }
    // The block stays inside this bucket, so no other thread's pixels are
    // written.
    const int x0 = std::max({x - h, 0, world->bucketX}), x1 = std::min({x + h, W, world->bucketX + bw});
    const int y0 = std::max({y - h, 0, world->bucketY}), y1 = std::min({y + h, H, world->bucketY + bh});
    for (int yy = y0; yy < y1; ++yy)
      for (int xx = x0; xx < x1; ++xx) writePixel(world, xx, yy, argb);
  }
  return 0;
}
