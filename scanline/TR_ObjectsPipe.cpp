// Render objects in the bucket pipeline: projection to the screen, screen
// motion, shading-rate relief, splitting, dicing, entering the buckets and
// the bucket lists; the polygon primitive and control-vertex interpolation.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "BMutex.h"
#include "BParallelRanges.h"
#include "TR_Numbering.h"
#include "TR_Objects.h"
#include "TR_PageVector.h"
#include "TR_Pipeline.h"
#include "TR_SpacesInline.h"
#include "TR_Platform.h"
#include "TR_Stores.h"
#include "TR_Threads.h"
#include "TR_World.h"

namespace {
const uint32_t kFree = 0xFFFFFFFFu;


TR_point3f pt(float const* p) { return TR_point3f{p[0], p[1], p[2]}; }
void store(float* out, TR_point3f p) {
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

bool isGone(TR_Object const* object) { return (object->flags & (TR_OBJ_CULLED | TR_OBJ_RELEASED)) != 0; }

// A primitive of a motion block whose later samples never came (the block
// or its attribute block ended after the first one) has no control vertices
// for them: it can be neither bounded nor diced.
bool lacksSample(TR_Object const* object) {
  if (!object->grids) return false;
  for (int m = 0; m < object->motionSamples; ++m)
    if (!object->grids[m].cvs) return true;
  return false;
}

TR_SampleHolders* sampleHolders(TR_World* world, TR_Object const* object) {
  return world->objects ? world->objects->array.Holders(object) : nullptr;
}

void removeObject(TR_World* world, TR_Object* object) {
  object->refCount = 0;
  TR_objects_cull(world, object);
}

bool dofActive(TR_World* world) {
  return world->camera && world->camera->fStop < 100000.0f && world->displayMode != 2;
}

// Projects count vertices per motion sample; pos(s, i) gives the object-space
// position and screen(s, i) the place for the raster position.
template <class Pos, class Screen>
void projectVertices(TR_World* world, TR_Object* object, int samples, int count, Pos pos, Screen screen) {
  TR_Camera* camera = world->camera;
  TR_Attribute* attribute = TR_objects_attribute(world, int(object->attributeIndex));
  if (!camera || !attribute || count <= 0 || samples <= 0) return;
  const float D = attribute->displacementBounds;

  // Every vertex goes to camera space once: the cull's centre and radius
  // and the vertex's own raster position all start from that point.
  const bool cull = world->frustumCulling != 0;
  TR_point3f nearby[64];
  std::vector<TR_point3f> many;
  TR_point3f* inCamera = nearby;
  if (cull && size_t(samples) * size_t(count) > 64) {
    many.resize(size_t(samples) * size_t(count));
    inCamera = many.data();
  }
  auto cameraPoint = [&](int s, int i) -> TR_point3f& { return inCamera[size_t(s) * size_t(count) + size_t(i)]; };
  auto objectToCamera = [&](int s, TR_point3f p) {
    return TR_inlineWorldToCamera(*camera, s,
                                  TR_inlineMulAffine(TR_inlineSampleMatrix(attribute->objectToWorld, s), p));
  };

  if (cull) {
    double c[3] = {0, 0, 0};
    int n = 0;
    for (int s = 0; s < samples; ++s)
      for (int i = 0; i < count; ++i) {
        const TR_point3f p = objectToCamera(s, pt(pos(s, i)));
        cameraPoint(s, i) = p;
        c[0] += p.x, c[1] += p.y, c[2] += p.z, ++n;
      }
    const TR_point3f C{float(c[0] / n), float(c[1] / n), float(c[2] / n)};
    double R = 0;
    for (int s = 0; s < samples; ++s)
      for (int i = 0; i < count; ++i) {
        const TR_point3f p = cameraPoint(s, i);
        const double dx = p.x - C.x, dy = p.y - C.y, dz = p.z - C.z;
        R = std::max(R, std::sqrt(dx * dx + dy * dy + dz * dz));
      }
    R += D;
    const double k = TR_render_calculateCoC(world, C.z);
    // The pixel filter reaches past the picture's edge, so an object that
    // close outside a side plane still lends its colour to the edge pixels
    // (the raster-bounds test below keeps it as well): the side planes are
    // moved out by the filter's width, in camera units at the object's far
    // side.
    double reach = 0;
    const double scale = double(std::fabs(TR_inlineSampleMatrix(camera->cameraToScreen, 0)[0])) * camera->rasterScale;
    if (scale > 0) {
      const double pixel = camera->projection == 1 ? std::max(double(C.z) + R, 0.0) / scale : 1.0 / scale;
      reach = double(std::max(world->filterWidth[0], world->filterWidth[1])) * pixel;
      if (!std::isfinite(reach) || reach < 0) reach = 0;
    }
    for (int plane = 0; plane < 6; ++plane) {
      const TR_Plane& f = camera->frustrum[plane];
      const double distance = (C.x - f.P[0]) * f.N[0] + (C.y - f.P[1]) * f.N[1] + (C.z - f.P[2]) * f.N[2];
      if (distance < -((plane < 4 ? k + reach : 0.0) + R)) {
        removeObject(world, object);
        return;
      }
    }
  }

  TR_objects_setScreenMove(world, object);

  static const float kCorner[8][3] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                                      {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
  TR_Rect rect{1e7f, 1e7f, -1e7f, -1e7f};
  float minDepth = 1e10f, maxDepth = -1.0f;
  const bool blur = camera->fStop < 100000.0f && world->displayMode != 2;
  for (int s = 0; s < samples; ++s)
    for (int i = 0; i < count; ++i) {
      float const* P = pos(s, i);
      const int points = D != 0.0f ? 9 : 1;
      for (int c = 0; c < points; ++c) {
        TR_point3f p = pt(P);
        const bool self = c == points - 1;
        if (!self) {
          p.x += kCorner[c][0] * D;
          p.y += kCorner[c][1] * D;
          p.z += kCorner[c][2] * D;
        }
        const TR_point3f r = TR_inlineCameraToScreen(*camera, s, self && cull ? cameraPoint(s, i) : objectToCamera(s, p));
        if (self) store(screen(s, i), r);
        if (r.z > 0.0f) {
          const float k = blur ? TR_render_calculateCoC(world, r.z) : 0.0f;
          rect.left = std::min(rect.left, r.x - k);
          rect.top = std::min(rect.top, r.y - k);
          rect.right = std::max(rect.right, r.x + k);
          rect.bottom = std::max(rect.bottom, r.y + k);
        } else {
          rect = camera->rasterBounds;
          if (float(object->splitCount) >= world->eyeSplit) {
            object->screenRect = rect;
            removeObject(world, object);
            return;
          }
        }
        minDepth = std::min(minDepth, r.z);
        maxDepth = std::max(maxDepth, r.z);
      }
    }
  object->screenRect = rect;
  object->minZ = minDepth;
  if (world->frustumCulling) {
    const TR_Rect& b = camera->rasterBounds;
    const float fx = world->filterWidth[0], fy = world->filterWidth[1];
    if (rect.right < b.left - fx || rect.left > b.right + fx || rect.bottom < b.top - fy || rect.top > b.bottom + fy ||
        maxDepth < camera->nearClipping || minDepth > camera->farClipping)
      removeObject(world, object);
  }
}

TR_Attribute* attributeOf(TR_World* world, TR_Object* object) {
  return TR_objects_attribute(world, int(object->attributeIndex));
}

// Gives the object a private copy of its attribute with the shading rate
// relieved towards target; false when no copy can be made.
bool relieve(TR_World* world, TR_Object* object, double target) {
  TR_Attribute* old = attributeOf(world, object);
  if (!old) return true;
  const float original = old->originalShadingRate, factor = old->motionFactor;
  const int index = TR_objects_newAttribute(world, int(object->attributeIndex), object);
  if (index < 0) return false;
  TR_Attribute* copy = TR_objects_attribute(world, index);
  copy->shadingRate = float(original + factor * (target - original));
  return true;
}
}  // namespace

// ---- Owner word ----

bool TR_objects_takeOwner(TR_World* world, TR_Object* object) {
  if (!world || !object || world->numThreads < 2) return false;
  const uint32_t me = uint32_t(world->threadIndex);
  if (__atomic_load_n(&object->lockOwner, __ATOMIC_ACQUIRE) == me) return false;
  for (int round = 0;;) {
    uint32_t expected = kFree;
    if (__atomic_compare_exchange_n(&object->lockOwner, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return true;
    TR_platform_waitRound(round);
  }
}

void TR_objects_giveOwner(TR_World* world, TR_Object* object) {
  if (!world || !object) return;
  uint32_t expected = uint32_t(world->threadIndex);
  __atomic_compare_exchange_n(&object->lockOwner, &expected, kFree, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}

// ---- Projection, motion and relief ----

void TR_objects_projectToScreen(TR_World* world, TR_Object* object) {
  if (!world || !object || !object->grids || object->motionSamples <= 0) return;
  TR_Grid* grids = object->grids;
  const int count = grids[0].nu * grids[0].nv;
  projectVertices(
      world, object, object->motionSamples, count, [grids](int s, int i) { return grids[s].cvs[i].P; },
      [grids](int s, int i) { return grids[s].cvs[i].screenP; });
}

// A points-polygons object has no grids: it is bounded from its points.
void TR_pointsPolygons_bound(TR_World* world, TR_Object* object) {
  if (!world || !object || !object->primData || object->motionSamples <= 0) return;
  TR_PointsPolygonsSample const* records = static_cast<TR_PointsPolygonsSample const*>(object->primData);
  const int count = records[0].numPoints;
  std::vector<float> screenP(size_t(count) * 3);
  float* out = screenP.data();
  projectVertices(
      world, object, object->motionSamples, count,
      [records](int s, int i) { return static_cast<float const*>(records[s].P + size_t(i) * 3); },
      [out](int, int i) { return out + size_t(i) * 3; });
}

int TR_objects_setScreenMove(TR_World* world, TR_Object* object) {
  if (!object) return 0;
  object->screenMoveFactor = 1.0f;
  if (!world || !world->camera || object->motionSamples < 2 || !object->grids) return 0;
  TR_Grid const& g0 = object->grids[0];
  TR_Grid const& g1 = object->grids[1];
  const int count = std::min(g0.nu * g0.nv, g1.nu * g1.nv);
  float m = 0.0f;
  for (int i = 0; i < count; ++i) {
    const TR_point3f a = TR_objectToScreen(world, object, 0, pt(g0.cvs[i].P));
    const TR_point3f b = TR_objectToScreen(world, object, 1, pt(g1.cvs[i].P));
    if (a.z > 0 && b.z > 0) m = std::max(m, length2(TR_point3f{a.x - b.x, a.y - b.y, 0}));
  }
  if (m > 0.1f) {
    TR_Attribute* attribute = attributeOf(world, object);
    const float rate = attribute ? attribute->shadingRate : 1.0f;
    const float shutter = world->camera->shutterClose - world->camera->shutterOpen;
    object->screenMoveFactor =
        std::max(1.0f, 0.5f * rate) * std::min(std::max(1.0f / m, 0.0001f), 1.0f) / (shutter != 0 ? shutter : 1.0f);
  }
  return 0;
}

float TR_objects_minmove(TR_World* world, TR_Object* object) {
  if (!world || !object || !world->camera || object->screenMoveFactor >= 1.0f) return 0.0f;
  return (world->camera->shutterClose - world->camera->shutterOpen) * (1.0f / object->screenMoveFactor) * 0.0625f;
}

float TR_objects_minCoC(TR_World* world, TR_Object* object) {
  if (!world || !object || object->dofFactor >= 1.0f || !object->grids) return 0.0f;
  float c = 0.0f;
  TR_Grid const& g = object->grids[0];
  for (int i = 0; i < g.nu * g.nv; ++i)
    if (g.cvs[i].screenP[2] != 0.0f) c = std::max(c, TR_render_calculateCoC(world, g.cvs[i].screenP[2]));
  return c;
}

int TR_objects_optimizeShadingRate(TR_World* world, TR_Object* object) {
  if (!world || !object || !world->camera) return 0;
  if (object->motionSamples >= 2) {
    double w = 0;
    if (object->screenMoveFactor < 1.0f) {
      w = 1.0 / double(object->screenMoveFactor);
      if (w > 0) w = double(world->camera->shutterClose - world->camera->shutterOpen) * w * 0.0625;
    }
    TR_Attribute* attribute = attributeOf(world, object);
    if (attribute && w > attribute->shadingRate && !relieve(world, object, w)) return 2;
  }
  if (!dofActive(world)) return 0;
  const double c = double(TR_objects_minCoC(world, object)) * 0.125;
  TR_Attribute* attribute = attributeOf(world, object);
  if (attribute && c > attribute->originalShadingRate && !relieve(world, object, c)) return 2;
  return 0;
}

int TR_objects_handleMaxSplitCount(TR_World* world, TR_Object* object) {
  if (object) removeObject(world, object);
  return 0;
}

// ---- Split, dice, buckets ----

int TR_objects_split(TR_World* world, TR_Object* object, TR_Object** first, TR_Object** second) {
  if (first) *first = nullptr;
  if (second) *second = nullptr;
  if (!world || !object || !object->splitFunc || !first || !second) return 3;
  if (object->splitCount++ >= 51501) {
    removeObject(world, object);
    return 0;
  }
  const int result = object->splitFunc(world, object, first, second);
  if (result == 4) return 4;
  if (world->errorStatus) return 2;
  TR_Object* products[2] = {*first, *second};
  {
    TR_LockGuard guard(world->bucketLock);
    for (TR_Object* product : products) {
      if (!product) continue;
      const bool other = product != object;
      const bool took = other && TR_objects_takeOwner(world, product);
      int relief = 0;
      if (!(product->flags & TR_OBJ_RELEASED)) {
        if (product->boundFunc) product->boundFunc(world, product);
        if (!(product->flags & TR_OBJ_RELEASED)) relief = TR_objects_optimizeShadingRate(world, product);
      }
      if (took) TR_objects_giveOwner(world, product);
      if (relief != 0) return relief;
    }
  }
  if (products[0] == object || products[1] == object) return 0;
  removeObject(world, object);
  for (TR_Object* product : products)
    if (product && product->refCount == 0) TR_objects_cull(world, product);
  return 0;
}

int TR_objects_diceOutOfMemory(TR_World* world) {
  TR_render_failFrame(world, 2, "Out of memory while dicing an object; it is left out of the picture.");
  return 2;
}

int TR_objects_dice(TR_World* world, TR_Object* object) {
  if (!world || !object) return 2;
  const int relief = TR_objects_optimizeShadingRate(world, object);
  if (relief != 0) return relief;
  const int result = object->diceFunc ? object->diceFunc(world, object) : 2;
  if (result == 2 || world->errorStatus) {
    world->errorStatus = 0;
    return 2;
  }
  if (object->grids && !isGone(object)) {
    TR_Grid const& g = object->grids[0];
    TR_Rect rect{g.cvs[0].screenP[0], g.cvs[0].screenP[1], g.cvs[0].screenP[0], g.cvs[0].screenP[1]};
    for (int j = 0; j + 1 < g.nv; ++j)
      for (int i = 0; i + 1 < g.nu; ++i) {
        float const* s = g.cvs[j * g.nu + i].screenP;
        rect.left = std::min(rect.left, s[0]);
        rect.top = std::min(rect.top, s[1]);
        rect.right = std::max(rect.right, s[0]);
        rect.bottom = std::max(rect.bottom, s[1]);
      }
    object->screenRect = rect;
  }
  return 0;
}

namespace {
// Enters the object into the buckets its bound reaches: enter(index) enters
// it into the bucket of that index, false when that bucket could not be
// made.
template <class Enter>
void enterBuckets(TR_World* world, TR_Object* object, Enter enter) {
  const float bx = world->bucketSize[0] > 0 ? world->bucketSize[0] : 1.0f;
  const float by = world->bucketSize[1] > 0 ? world->bucketSize[1] : 1.0f;
  const TR_Rect& r = object->screenRect;
  // A vertex just in front of the eye (or a forged objects file) puts the
  // bound further out than an int reaches: the columns and rows are taken
  // to the edge of the grid before they become whole numbers. A bound that
  // is no number enters no bucket.
  auto cell = [](double v, int limit) { return v < -1.0 ? -1 : v > double(limit) ? limit : int(v); };
  const double left = std::floor((r.left - world->filterWidth[0] / 2) / bx);
  const double right = std::ceil((r.right + world->filterWidth[0] / 2) / bx);
  const double top = std::floor((r.top - world->filterWidth[1] / 2) / by);
  const double bottom = std::ceil((r.bottom + world->filterWidth[1] / 2) / by);
  if (std::isnan(left) || std::isnan(right) || std::isnan(top) || std::isnan(bottom)) return;
  int c0 = cell(left, world->bucketsAcross), c1 = cell(right, world->bucketsAcross);
  int r0 = cell(top, world->bucketsDown), r1 = cell(bottom, world->bucketsDown);
  if (c0 >= world->bucketsAcross || r0 >= world->bucketsDown || c1 < 0 || r1 < 0) return;
  c0 = std::max(c0, 0);
  r0 = std::max(r0, 0);
  c1 = std::min(c1, world->bucketsAcross - 1);
  r1 = std::min(r1, world->bucketsDown - 1);
  // The buckets that can sample the object: those whose rectangle (the
  // bucket widened by the filter width, as the A-buffer is) comes within a
  // pixel of the bound; the pixel of slack keeps any rounding of the bound
  // on the sampling side.
  TR_SampleHolders* holders = sampleHolders(world, object);
  const bool track = holders && holders->remaining == 0 && object->diceFunc == TR_polygon_dice &&
                     !(object->flags & TR_OBJ_DICED) && bx >= 1.0f && by >= 1.0f &&
                     !TR_render_mayDisplace(world, object);
  if (holders && holders->remaining != 0) holders->remaining = -1;
  int s0 = c1 + 1, s1 = -1, t0 = r1 + 1, t1 = -1, samplers = 0;
  if (track) {
    // Each bucket's rectangle as its A-buffer takes it.
    const float slack = 1.0f;
    const int bw = int(bx), bh = int(by);
    for (int column = c0; column <= c1; ++column) {
      const TR_Rect sampled = TR_bucketSampledRect(world, column * bw, 0);
      if (r.right + slack >= sampled.left && r.left - slack <= sampled.right)
        s0 = std::min(s0, column), s1 = std::max(s1, column);
    }
    for (int row = r0; row <= r1; ++row) {
      const TR_Rect sampled = TR_bucketSampledRect(world, 0, row * bh);
      if (r.bottom + slack >= sampled.top && r.top - slack <= sampled.bottom)
        t0 = std::min(t0, row), t1 = std::max(t1, row);
    }
  }
  for (int row = r0; row <= r1; ++row)
    for (int column = c0; column <= c1; ++column) {
      const int index = row * world->bucketsAcross + column;
      if (index >= world->bucketsTotal) continue;
      if (enter(index) && column >= s0 && column <= s1 && row >= t0 && row <= t1) ++samplers;
    }
  if (track && samplers > 0 && c1 <= INT16_MAX && r1 <= INT16_MAX) {
    holders->c0 = int16_t(s0);
    holders->c1 = int16_t(s1);
    holders->r0 = int16_t(t0);
    holders->r1 = int16_t(t1);
    __atomic_store_n(&holders->remaining, samplers, __ATOMIC_RELEASE);
  }
}

// The bucket of that index, made when it is not there yet (never while the
// render runs); null when it cannot be made.
TR_Bucket* bucketAt(TR_World* world, int index) {
  TR_Bucket*& slot = world->buckets[index];
  if (!slot && !TR_renderingActive(world)) {
    TR_LockGuard guard(world->bucketLock);
    if (!slot) {
      TR_Bucket* bucket = new (std::nothrow) TR_Bucket;
      if (bucket) bucket->lock = new (std::nothrow) BMutex;
      slot = bucket;
    }
  }
  return slot;
}
}  // namespace

int TR_objects_addToBuckets(TR_World* world, TR_Object* object) {
  if (!world || !object || isGone(object) || !world->buckets) return 0;
  enterBuckets(world, object, [world, object](int index) {
    TR_Bucket* bucket = bucketAt(world, index);
    if (bucket) TR_buckets_addObject(world, bucket, object);
    return bucket != nullptr;
  });
  return 0;
}

void TR_objects_bucketDone(TR_World* world, TR_Object* object) {
  if (!world || !object) return;
  TR_SampleHolders* holders = sampleHolders(world, object);
  if (!holders || __atomic_load_n(&holders->remaining, __ATOMIC_ACQUIRE) <= 0) return;
  const int bw = std::max(1, int(world->bucketSize[0])), bh = std::max(1, int(world->bucketSize[1]));
  const int column = world->bucketX / bw, row = world->bucketY / bh;
  if (column < holders->c0 || column > holders->c1 || row < holders->r0 || row > holders->r1) return;
  if (__atomic_sub_fetch(&holders->remaining, 1, __ATOMIC_ACQ_REL) != 0) return;
  // The last bucket that could sample the object is done with it: what is
  // left of it is the record, which the other buckets test and pass over.
  const bool took = TR_objects_takeOwner(world, object);
  if (!(__atomic_load_n(&object->flags, __ATOMIC_ACQUIRE) & TR_OBJ_RELEASED)) TR_patchMesh_free(world, object);
  if (took) TR_objects_giveOwner(world, object);
}

bool TR_objects_onlyPassesOver(TR_World* world, TR_Object const* object) {
  if (!world || !object) return false;
  TR_SampleHolders const* holders = sampleHolders(world, object);
  if (!holders || __atomic_load_n(&holders->remaining, __ATOMIC_ACQUIRE) <= 0) return false;
  const int bw = std::max(1, int(world->bucketSize[0])), bh = std::max(1, int(world->bucketSize[1]));
  const int column = world->bucketX / bw, row = world->bucketY / bh;
  return column < holders->c0 || column > holders->c1 || row < holders->r0 || row > holders->r1;
}

bool TR_objects_skippedByPrepass(TR_World* world, TR_Object* object) {
  if (!world || !object || world->isPrepass != 3 || isGone(object)) return false;
  TR_Attribute* attribute = attributeOf(world, object);
  return attribute && (attribute->flags & TR_ATTR_CAMERA) && !(attribute->flags & TR_ATTR_SUBSURFACE);
}

void TR_objects_releasePrepassSkipped(TR_World* world) {
  if (!world || !world->objects || world->isPrepass != 3) return;
  for (int i = 0; i < world->objects->count; ++i) {
    TR_Object* object = world->objects->array[i];
    if (TR_objects_skippedByPrepass(world, object)) removeObject(world, object);
  }
}

namespace {
// One entry of an object into a bucket, noted while the objects are binned
// on many threads and entered once they all are.
struct BucketEntry {
  uint32_t bucket;
  uint32_t index;  // the object's place in the store
  TR_Object* object;
};

// The entries of a pass, each bucket's in the order of the objects' places.
using BucketEntries = TR_PageVector<BucketEntry>;

// Notes the object's entries; each raises its reference count as entering
// the bucket does.
void noteEntries(TR_World* world, TR_Object* object, uint32_t index, BucketEntries& entries) {
  if (!world->buckets) return;
  enterBuckets(world, object, [object, index, &entries](int bucket) {
    entries.push_back(BucketEntry{uint32_t(bucket), index, object});
    __atomic_add_fetch(&object->refCount, 1, __ATOMIC_SEQ_CST);
    return true;
  });
}

// Whether a corner of a polygon or a control vertex of a patch lies at or
// behind the eye plane, as the object's last bound put it. Such an object
// is never diced whole (dicing drops it), and its raster area is no measure
// of its size: its corners behind the eye project anywhere.
bool vertexBehindEye(TR_World* world, TR_Object const* object);

// One object's binning, as the frame's set-up does it on the host's
// thread: bound, split to the grid budget (the halves join the store and
// are binned in their turn) and entered. An object reaching behind the eye
// is split until its pieces lie in front of it, or the eye split limit
// discards them. 2 when memory ran out.
int binObject(TR_World* world, TR_Object* object, uint32_t index, int gridSize, BucketEntries& entries) {
  if (isGone(object)) return 0;
  TR_Attribute* attribute = attributeOf(world, object);
  if (!attribute || !(attribute->flags & TR_ATTR_CAMERA)) return 0;
  if (lacksSample(object)) {
    removeObject(world, object);
    return 0;
  }
  TR_objects_bound(world, object);
  if (isGone(object)) return 0;
  // Meshes not yet cut into single patches are cut now; the patches
  // follow in their turn.
  if (!(object->flags & TR_OBJ_ALREADY_BEZIER) && object->grids && object->grids[0].nu >= 4 &&
      object->grids[0].nv >= 4)
    return TR_patchMesh_splitBezier(world, object) == 2 ? 2 : 0;
  if (!((object->flags & TR_OBJ_DISPLACED) && (object->flags & TR_OBJ_DICED)) && object->areaFunc) {
    float area = object->areaFunc(world, object);
    bool behind = vertexBehindEye(world, object);
    if (!(area > 0.0f) && !behind) return 0;
    attribute = attributeOf(world, object);
    const float limit = attribute->shadingRate * attribute->shadingRate * float(gridSize);
    while (behind || area > limit) {
      TR_Object *first = nullptr, *second = nullptr;
      const int result = TR_objects_split(world, object, &first, &second);
      if (result == 2) return 2;
      if (result != 0 || first != object || isGone(object)) break;
      area = object->areaFunc(world, object);
      behind = vertexBehindEye(world, object);
      if (!(area > 0.0f) && !behind) break;
    }
    if (isGone(object)) return 0;
  }
  object->sortDepth = object->minZ;
  noteEntries(world, object, index, entries);
  return 0;
}

// The buckets an object binned beside others went to: the columns c0..c1
// of the rows r0..r1 (but for places past the end of the table), none when
// c0 > c1. An object left for the host's thread has c0 kLeft.
struct BinRect {
  int32_t c0, c1, r0, r1;
};
const int32_t kLeft = INT32_MIN;

// The same for a flat polygon that needs no split, which touches nothing
// but itself and so can be binned beside others on another thread: its
// buckets go to rect and each bucket's count of entries to counts. False
// when the object is left for binObject (another kind, or one to split).
// Bounding again there gives what it gave here.
bool binAlone(TR_World* world, TR_Object* object, int gridSize, BinRect* rect, uint32_t* counts) {
  *rect = BinRect{0, -1, 0, -1};
  if (isGone(object)) return true;
  TR_Attribute* attribute = attributeOf(world, object);
  if (!attribute || !(attribute->flags & TR_ATTR_CAMERA)) return true;
  if (object->boundFunc != TR_polygon_bound || object->areaFunc != TR_polygon_area) return false;
  TR_objects_bound(world, object);
  if (isGone(object)) return true;
  if (!(object->flags & TR_OBJ_ALREADY_BEZIER) && object->grids && object->grids[0].nu >= 4 &&
      object->grids[0].nv >= 4)
    return false;
  if (!((object->flags & TR_OBJ_DISPLACED) && (object->flags & TR_OBJ_DICED))) {
    const float area = object->areaFunc(world, object);
    if (vertexBehindEye(world, object)) return false;
    if (!(area > 0.0f)) return true;
    if (area > attribute->shadingRate * attribute->shadingRate * float(gridSize)) return false;
  }
  object->sortDepth = object->minZ;
  if (!world->buckets) return true;
  const int across = world->bucketsAcross;
  BinRect r{INT32_MAX, -1, INT32_MAX, -1};
  enterBuckets(world, object, [object, across, counts, &r](int bucket) {
    ++counts[bucket];
    __atomic_add_fetch(&object->refCount, 1, __ATOMIC_SEQ_CST);
    const int32_t column = bucket % across, row = bucket / across;
    r.c0 = std::min(r.c0, column), r.c1 = std::max(r.c1, column);
    r.r0 = std::min(r.r0, row), r.r1 = std::max(r.r1, row);
    return true;
  });
  if (r.c1 >= 0) *rect = r;
  return true;
}

// Enters the objects into the buckets: a bucket's list is what entering
// them one by one in the order of the objects' places gives, fitted to its
// objects. Range r of the store, places [first[r], first[r + 1]), binned
// its objects beside the others' (rects) and counted its entries per
// bucket (row r of counts); host holds the entries of the objects the
// host's thread binned, in the order of their places, those past the last
// range (the objects splitting added) in a row of counts of their own. Each
// range merges its two kinds into the buckets side by side with the others.
void enterBinned(TR_World* world, TR_PageVector<BinRect> const& rects, std::vector<size_t> const& first,
                 TR_PageVector<uint32_t>& at, BucketEntries const& host, int threads) {
  if (!world->buckets || world->bucketsTotal <= 0) return;
  const size_t buckets = size_t(world->bucketsTotal), ranges = first.size();
  std::vector<size_t> hostFrom(ranges + 1, host.size());
  for (size_t r = 1; r < ranges; ++r)
    hostFrom[r] = size_t(std::lower_bound(host.begin(), host.end(), first[r],
                                          [](BucketEntry const& e, size_t place) { return e.index < place; }) -
                         host.begin());
  hostFrom[0] = 0;
  for (size_t r = 0; r < ranges; ++r)
    for (size_t h = hostFrom[r]; h < hostFrom[r + 1]; ++h) ++at[r * buckets + host[h].bucket];
  TR_PageVector<TR_Bucket*> made(buckets);
  TR_PageVector<int> totals(buckets);
  for (size_t b = 0; b < buckets; ++b) {
    size_t count = 0;
    for (size_t r = 0; r < ranges; ++r) count += at[r * buckets + b];
    if (count == 0) continue;
    TR_Bucket* bucket = bucketAt(world, int(b));
    if (!bucket) continue;
    const size_t total = size_t(bucket->count) + count;
    if (total > size_t(INT32_MAX)) continue;
    if (total > size_t(bucket->capacity)) {
      void* grown = realloc(bucket->objects, total * sizeof(TR_Object*));
      if (!grown) continue;
      bucket->objects = static_cast<TR_Object**>(grown);
      bucket->capacity = int(total);
    }
    made[b] = bucket;
    totals[b] = int(total);
    uint32_t next = uint32_t(bucket->count);
    for (size_t r = 0; r < ranges; ++r) {
      const uint32_t n = at[r * buckets + b];
      at[r * buckets + b] = next;
      next += n;
    }
  }
  const int across = world->bucketsAcross;
  TR_ObjectStore* store = world->objects;
  BForEachRangeOn(ranges, ranges, threads, [&](size_t range, size_t, size_t) {
    uint32_t* next = &at[range * buckets];
    auto put = [&made, next](uint32_t bucket, TR_Object* object) {
      if (TR_Bucket* made_ = made[bucket])
        made_->objects[next[bucket]++] = object;
      else  // an entry that could not be made holds no reference
        __atomic_sub_fetch(&object->refCount, 1, __ATOMIC_SEQ_CST);
    };
    size_t h = hostFrom[range];
    const size_t end = range + 1 < ranges ? first[range + 1] : first[range];
    for (size_t i = first[range]; i < end; ++i) {
      BinRect const& r = rects[i];
      if (r.c0 > r.c1) continue;
      for (; h < hostFrom[range + 1] && host[h].index < i; ++h) put(host[h].bucket, host[h].object);
      TR_Object* object = store->array[int(i)];
      for (int32_t row = r.r0; row <= r.r1; ++row)
        for (int32_t column = r.c0; column <= r.c1; ++column) {
          const size_t index = size_t(row) * size_t(across) + size_t(column);
          if (index < buckets) put(uint32_t(index), object);
        }
    }
    for (; h < hostFrom[range + 1]; ++h) put(host[h].bucket, host[h].object);
  });
  for (size_t b = 0; b < buckets; ++b)
    if (made[b]) {
      TR_LockGuard guard(made[b]->lock);
      made[b]->count = totals[b];
    }
}
void orderBuckets(TR_World* world, int threads);
}  // namespace

void TR_objects_dropUnfinished(TR_World* world) {
  if (!world || !world->objects) return;
  TR_ObjectStore* store = world->objects;
  for (int i = 0; i < store->count; ++i) {
    TR_Object* object = store->array[i];
    if (object && !isGone(object) && lacksSample(object)) removeObject(world, object);
  }
}

int TR_objects_prepareFrame(TR_World* world) {
  if (!world || !world->objects) return 0;
  TR_objects_awaitCornerRelease(world);
  TR_objects_releasePrepassSkipped(world);
  world->frustumCulling = 1;
  // A grid budget below one micropolygon would split every object without
  // end (the limit is never reached) until memory runs out.
  const int gridSize = std::clamp(world->gridSize, 1, 16384);
  TR_ObjectStore* store = world->objects;
  const size_t given = size_t(store->count);
  // The flat polygons that need no split are binned on many threads, each
  // range of the store noting its objects' buckets and counting its entries
  // per bucket; the host's thread then bins the objects they left and
  // whatever splitting adds, in order, and all are entered at once.
  const int threads = TR_setUpThreads(world);
  const size_t kObjectsPerRange = 4096;
  // Each range counts its entries per bucket: their product stays small.
  const size_t kMostCounts = size_t(1) << 22;
  const size_t buckets = size_t(std::max(world->bucketsTotal, 1));
  const size_t ranges = threads > 1 ? std::max<size_t>(1, std::min({given / kObjectsPerRange + 1, size_t(8 * threads),
                                                                    kMostCounts / buckets}))
                                    : 1;
  int result = 0;
  try {
    // One range more: the objects splitting adds.
    std::vector<size_t> first(ranges + 1, given);
    TR_PageVector<BinRect> rects;
    rects.reserve(given);
    TR_PageVector<uint32_t> at((ranges + 1) * buckets);
    BForEachRangeOn(given, ranges, threads, [&](size_t begin, size_t end, size_t range) {
      first[range] = begin;
      uint32_t* counts = &at[range * buckets];
      for (size_t i = begin; i < end; ++i)
        if (!binAlone(world, store->array[int(i)], gridSize, &rects.data()[i], counts)) rects.data()[i].c0 = kLeft;
    });
    BucketEntries host;
    for (size_t i = 0; result == 0 && i < given; ++i)
      if (rects.data()[i].c0 == kLeft && binObject(world, store->array[int(i)], uint32_t(i), gridSize, host) == 2)
        result = 2;
    for (size_t i = given; result == 0 && i < size_t(store->count); ++i)
      if (binObject(world, store->array[int(i)], uint32_t(i), gridSize, host) == 2) result = 2;
    rects.resize(given);
    enterBinned(world, rects, first, at, host, threads);
  } catch (std::bad_alloc const&) {
    result = 2;  // the objects noted and not entered are freed with the frame
  }
#ifdef __GLIBC__
  // What the notes took goes back before the render.
  malloc_trim(0);
#endif
  TR_buckets_fitLists(world);
  if (result == 0) {
    try {
      orderBuckets(world, threads);
    } catch (std::bad_alloc const&) {
      // the buckets not ordered yet are sorted as their render begins
    }
  }
  return result;
}

void TR_buckets_fitLists(TR_World* world) {
  if (!world || !world->buckets) return;
  // The lists grew by doubling while the objects were entered; what the
  // copies left behind and the room at their ends go back before the
  // render, whose grids would otherwise come on top of them.
  size_t spare = 0;
  for (int i = 0; i < world->bucketsTotal; ++i) {
    TR_Bucket* bucket = world->buckets[i];
    if (!bucket || !bucket->objects || bucket->count <= 0 || bucket->count >= bucket->capacity) continue;
    TR_LockGuard guard(bucket->lock);
    void* fitted = realloc(bucket->objects, size_t(bucket->count) * sizeof(TR_Object*));
    if (!fitted) continue;
    spare += size_t(bucket->capacity - bucket->count) * sizeof(TR_Object*);
    bucket->objects = static_cast<TR_Object**>(fitted);
    bucket->capacity = bucket->count;
  }
#ifdef __GLIBC__
  if (spare >= (size_t(1) << 20)) malloc_trim(0);
#endif
}

// ---- Bucket lists ----

int TR_buckets_addObject(TR_World*, TR_Bucket* bucket, TR_Object* object) {
  if (!bucket || !object) return 0;
  TR_LockGuard guard(bucket->lock);
  if (bucket->count >= bucket->capacity) {
    const int capacity = bucket->capacity > 0 ? bucket->capacity * 2 : 16;
    void* grown = realloc(bucket->objects, size_t(capacity) * sizeof(TR_Object*));
    if (!grown) return 2;
    bucket->objects = static_cast<TR_Object**>(grown);
    bucket->capacity = capacity;
  }
  __atomic_add_fetch(&object->refCount, 1, __ATOMIC_SEQ_CST);
  bucket->objects[bucket->count++] = object;
  bucket->ordered = 0;
  return 0;
}

int TR_buckets_removeObject(TR_World*, TR_Bucket* bucket, TR_Object* object) {
  if (!bucket || !object) return 0;
  TR_LockGuard guard(bucket->lock);
  for (int i = 0; i < bucket->count; ++i)
    if (bucket->objects[i] == object) {
      memmove(bucket->objects + i, bucket->objects + i + 1, size_t(bucket->count - i - 1) * sizeof(TR_Object*));
      --bucket->count;
      bucket->ordered = 0;
      __atomic_sub_fetch(&object->refCount, 1, __ATOMIC_SEQ_CST);
      break;
    }
  return 0;
}

bool TR_ObjectCompare(TR_World* world, TR_Object const* a, TR_Object const* b) {
  TR_Attribute* aa = TR_objects_attribute(world, int(a->attributeIndex));
  TR_Attribute* ab = TR_objects_attribute(world, int(b->attributeIndex));
  const bool ta = aa && (aa->flags & TR_ATTR_CAN_BE_TRANSPARENT);
  const bool tb = ab && (ab->flags & TR_ATTR_CAN_BE_TRANSPARENT);
  if (ta != tb) return ta;
  if (a->sortDepth != b->sortDepth) return ta ? a->sortDepth < b->sortDepth : a->sortDepth > b->sortDepth;
  return a > b;
}

namespace {
// A bucket's order sorted on a copy of what decides it: transparent objects
// first, nearest first, then opaque ones farthest first, equal depths by
// address as TR_ObjectCompare does. That order is total, so any sort gives
// the list a sort by TR_ObjectCompare gives, without looking up an
// attribute and reading two objects at every comparison. An entry is the
// depth as an ordered number (high half) and the object's place in the list.
inline uint32_t depthOrder(float depth, bool nearestFirst) {
  uint32_t bits;
  const float d = depth + 0.0f;  // -0 and +0 compare equal
  memcpy(&bits, &d, sizeof(bits));
  bits = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
  return nearestFirst ? bits : ~bits;
}

bool transparentObject(TR_World* world, TR_Object const* object) {
  TR_Attribute const* a = TR_objects_attribute(world, int(object->attributeIndex));
  return a && (a->flags & TR_ATTR_CAN_BE_TRANSPARENT);
}

// The entries of objects[0, count) of one transparency, none of NaN depth.
void depthEntries(TR_Object* const* objects, uint32_t count, bool nearestFirst, uint64_t* entries) {
  for (uint32_t i = 0; i < count; ++i)
    entries[i] = uint64_t(depthOrder(objects[i]->sortDepth, nearestFirst)) << 32 | i;
}

// Sorts objects[0, count) by their entries, which read nothing of the
// objects but their addresses. The sorted objects are gathered into the
// entries' own memory and copied back.
void sortByEntries(TR_Object** objects, uint32_t count, uint64_t* entries) {
  if (count < 2) return;
  std::sort(entries, entries + count, [objects](uint64_t a, uint64_t b) {
    return (a >> 32) != (b >> 32) ? a < b : objects[uint32_t(a)] > objects[uint32_t(b)];
  });
  static_assert(sizeof(uint64_t) == sizeof(TR_Object*), "an entry holds an object's address");
  for (uint32_t i = 0; i < count; ++i) {
    TR_Object* object = objects[uint32_t(entries[i])];
    memcpy(&entries[i], &object, sizeof(object));
  }
  memcpy(objects, entries, size_t(count) * sizeof(TR_Object*));
}

// What a bucket's list is sorted on, read while the objects may not
// change: the transparent objects moved to the front and the entries of
// both kinds. False, with the list untouched, when a depth is NaN, which no
// number orders as the comparison does.
bool bucketEntries(TR_World* world, TR_Object** objects, int count, std::vector<uint64_t>& entries,
                   uint32_t* transparent) {
  *transparent = 0;
  if (count < 2) return true;
  for (int i = 0; i < count; ++i)
    if (std::isnan(objects[i]->sortDepth)) return false;
  TR_Object** opaque =
      std::partition(objects, objects + count, [world](TR_Object const* o) { return transparentObject(world, o); });
  *transparent = uint32_t(opaque - objects);
  entries.resize(size_t(count));
  depthEntries(objects, *transparent, true, entries.data());
  depthEntries(opaque, uint32_t(count) - *transparent, false, entries.data() + *transparent);
  return true;
}

// Sorts each bucket's list into the order its render takes, which then
// skips its sort: the lists are cut into runs that are sorted side by side
// and merged two by two, the runs of all buckets at once. A list with a NaN
// depth, which the comparison alone orders, is left to the render.
void orderBuckets(TR_World* world, int threads) {
  if (!world->buckets) return;
  struct List {
    TR_Bucket* bucket;
    size_t first;  // its entries' place among all
    size_t runs;
    bool fromMerged = false;  // the latest round left its runs in merged
  };
  const size_t kRun = 65536;
  std::vector<List> lists;
  size_t total = 0;
  for (int b = 0; b < world->bucketsTotal; ++b)
    if (TR_Bucket* bucket = world->buckets[b])
      if (bucket->count >= 2 && bucket->count < INT32_MAX) {
        const size_t n = size_t(bucket->count);
        lists.push_back(List{bucket, total, (n + kRun - 1) / kRun});
        total += n;
      }
  if (lists.empty()) return;
  // An entry is the kind (opaque in bit 63), the depth as an ordered number
  // and the object's place in its list, as the render's sort makes them.
  // Their pages are first touched by the threads that fill them.
  TR_PageVector<uint64_t> entries, merged;
  entries.reserve(total);
  merged.reserve(total);
  std::vector<uint8_t> hasNaN(lists.size(), 0);
  struct Run {
    size_t list, begin, end;  // places in the list
  };
  std::vector<Run> runs;
  for (size_t l = 0; l < lists.size(); ++l) {
    const size_t n = size_t(lists[l].bucket->count);
    for (size_t r = 0; r < lists[l].runs; ++r) runs.push_back(Run{l, r * kRun, std::min(n, (r + 1) * kRun)});
  }
  auto before = [](TR_Object* const* objects) {
    return [objects](uint64_t a, uint64_t b) {
      const uint64_t ka = a >> 31, kb = b >> 31;
      return ka != kb ? ka < kb : objects[a & 0x7FFFFFFFu] > objects[b & 0x7FFFFFFFu];
    };
  };
  BForEachRangeOn(runs.size(), runs.size(), threads, [&](size_t k, size_t, size_t) {
    Run const& run = runs[k];
    List const& list = lists[run.list];
    TR_Object* const* objects = list.bucket->objects;
    uint64_t* out = entries.data() + list.first;
    for (size_t i = run.begin; i < run.end; ++i) {
      TR_Object const* o = objects[i];
      if (std::isnan(o->sortDepth)) __atomic_store_n(&hasNaN[run.list], 1, __ATOMIC_RELAXED);
      const bool transparent = transparentObject(world, o);
      out[i] = (uint64_t(transparent ? 0 : 1) << 32 | depthOrder(o->sortDepth, transparent)) << 31 | i;
    }
    std::sort(out + run.begin, out + run.end, before(objects));
  });
  // Rounds of merges: in round w, runs 2kw and (2k+1)w of a list become one.
  for (size_t width = 1;; width *= 2) {
    std::vector<Run> pairs;  // list, first run, runs
    for (size_t l = 0; l < lists.size(); ++l)
      if (lists[l].runs > width)
        for (size_t r = 0; r < lists[l].runs; r += 2 * width) pairs.push_back(Run{l, r, std::min(lists[l].runs, r + 2 * width)});
    if (pairs.empty()) break;
    BForEachRangeOn(pairs.size(), pairs.size(), threads, [&](size_t k, size_t, size_t) {
      Run const& pair = pairs[k];
      List const& list = lists[pair.list];
      const size_t n = size_t(list.bucket->count);
      const size_t a = pair.begin * kRun, m = std::min(n, (pair.begin + width) * kRun), e = std::min(n, pair.end * kRun);
      uint64_t* from = (list.fromMerged ? merged.data() : entries.data()) + list.first;
      uint64_t* to = (list.fromMerged ? entries.data() : merged.data()) + list.first;
      if (m >= e)
        memcpy(to + a, from + a, (e - a) * sizeof(uint64_t));
      else
        std::merge(from + a, from + m, from + m, from + e, to + a, before(list.bucket->objects));
    });
    for (List& list : lists)
      if (list.runs > width) list.fromMerged = !list.fromMerged;
  }
  // The sorted objects go back: a list's objects are first gathered into
  // the other array's room, whose entries are no longer needed.
  BForEachRangeOn(lists.size(), lists.size(), threads, [&](size_t l, size_t, size_t) {
    List const& list = lists[l];
    if (hasNaN[l]) return;
    const size_t n = size_t(list.bucket->count);
    uint64_t const* sorted = (list.fromMerged ? merged.data() : entries.data()) + list.first;
    uint64_t* room = (list.fromMerged ? entries.data() : merged.data()) + list.first;
    TR_Object** objects = list.bucket->objects;
    static_assert(sizeof(uint64_t) == sizeof(TR_Object*), "an entry's room holds an object's address");
    for (size_t i = 0; i < n; ++i) memcpy(&room[i], &objects[sorted[i] & 0x7FFFFFFFu], sizeof(TR_Object*));
    memcpy(objects, room, n * sizeof(TR_Object*));
    list.bucket->ordered = 1;
  });
}
}  // namespace

int TR_buckets_beginBucket(TR_World* world, TR_Bucket* bucket) {
  if (!bucket) return 0;
  // The objects' depths and attributes are read under the buckets' lock;
  // the sort itself, of a list of a million objects a good part of a
  // second, only under this bucket's, so that the other threads' buckets
  // begin beside it.
  BMutex* outer = world ? world->bucketLock : nullptr;
  if (outer) outer->Lock();
  TR_LockGuard guard(bucket->lock);
  bucket->inUse = 1;
  if (bucket->ordered) {
    if (outer) outer->Unlock();
    return 0;
  }
  std::vector<uint64_t> entries;
  uint32_t transparent = 0;
  bool ordered = false;
  try {
    ordered = bucketEntries(world, bucket->objects, bucket->count, entries, &transparent);
  } catch (std::bad_alloc const&) {
    entries.clear();
  }
  if (!ordered || (entries.empty() && bucket->count >= 2)) {
    std::sort(bucket->objects, bucket->objects + bucket->count,
              [world](TR_Object const* a, TR_Object const* b) { return TR_ObjectCompare(world, a, b); });
    if (outer) outer->Unlock();
    return 0;
  }
  if (outer) outer->Unlock();
  if (bucket->count >= 2) {
    sortByEntries(bucket->objects, transparent, entries.data());
    sortByEntries(bucket->objects + transparent, uint32_t(bucket->count) - transparent, entries.data() + transparent);
  }
  return 0;
}

TR_Object* TR_buckets_getFirstObject(TR_World*, TR_Bucket* bucket) {
  if (!bucket) return nullptr;
  TR_LockGuard guard(bucket->lock);
  if (bucket->count <= 0) return nullptr;
  return bucket->objects[--bucket->count];
}

int TR_buckets_endBucket(TR_World* world, TR_Bucket* bucket) {
  if (!world || !bucket) return 0;
  TR_LockGuard outer(world->bucketLock);
  bucket->inUse = 0;
  for (int i = 0; world->buckets && i < world->bucketsTotal; ++i)
    if (world->buckets[i] == bucket) world->buckets[i] = nullptr;
  if (world->currentBucket == bucket) world->currentBucket = nullptr;
  free(bucket->objects);
  delete bucket->lock;
  delete bucket;
  return 0;
}

// ---- Control vertices ----

TR_CV TR_CV_bilerp(float u, float v, TR_CV const* cvs, int normalize) {
  TR_CV out;
  memset(&out, 0, sizeof(out));
  auto lerp3 = [](float const* a, float const* b, float t, float* o) {
    for (int k = 0; k < 3; ++k) o[k] = a[k] + (b[k] - a[k]) * t;
  };
  auto unit = [](float* n) {
    const double l = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
    if (l > 0)
      for (int k = 0; k < 3; ++k) n[k] = float(n[k] / l);
  };
  auto field = [&](size_t offset, float* o) {
    float top[3], bottom[3];
    auto at = [&](int i) { return reinterpret_cast<float const*>(reinterpret_cast<char const*>(&cvs[i]) + offset); };
    lerp3(at(0), at(1), u, top);
    lerp3(at(2), at(3), u, bottom);
    if (offset == offsetof(TR_CV, N) && normalize) {
      unit(top);
      unit(bottom);
    }
    lerp3(top, bottom, v, o);
  };
  field(offsetof(TR_CV, P), out.P);
  field(offsetof(TR_CV, PRef), out.PRef);
  field(offsetof(TR_CV, N), out.N);
  unit(out.N);
  field(offsetof(TR_CV, screenP), out.screenP);
  const float s0 = cvs[0].s + (cvs[1].s - cvs[0].s) * u, s1 = cvs[2].s + (cvs[3].s - cvs[2].s) * u;
  const float t0 = cvs[0].t + (cvs[1].t - cvs[0].t) * u, t1 = cvs[2].t + (cvs[3].t - cvs[2].t) * u;
  out.s = s0 + (s1 - s0) * v;
  out.t = t0 + (t1 - t0) * v;
  return out;
}

TR_CV TR_CV_round(TR_CV cv) {
  cv.screenP[0] = std::round(cv.screenP[0]);
  cv.screenP[1] = std::round(cv.screenP[1]);
  return cv;
}

// ---- Polygons ----

TR_polyCV TR_polyCV_lerp(float t, TR_polyCV const& a, TR_polyCV const& b) {
  TR_polyCV out;
  float const* pa = reinterpret_cast<float const*>(&a);
  float const* pb = reinterpret_cast<float const*>(&b);
  float* po = reinterpret_cast<float*>(&out);
  static_assert(sizeof(TR_polyCV) == 14 * sizeof(float), "fourteen floats");
  for (int i = 0; i < 14; ++i) po[i] = pa[i] + (pb[i] - pa[i]) * t;
  return out;
}

TR_point3f TR_polygon_getNormal(TR_CV const* cvs) {
  if (!cvs) return TR_point3f{0, 1, 0};
  double n[3] = {0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    float const* a = cvs[i].P;
    float const* b = cvs[(i + 1) % 4].P;
    n[0] += double(a[1] - b[1]) * (a[2] + b[2]);
    n[1] += double(a[2] - b[2]) * (a[0] + b[0]);
    n[2] += double(a[0] - b[0]) * (a[1] + b[1]);
  }
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (l == 0) return TR_point3f{0, 0, 0};
  return TR_point3f{float(n[0] / l), float(n[1] / l), float(n[2] / l)};
}

float TR_calcTriangle2Area(TR_point3f a, TR_point3f b, TR_point3f c) {
  return std::fabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

void TR_objects_cornersOf(TR_World const* world, TR_Object const* object, TR_polyCV out[4]) {
  uint32_t const* index = static_cast<uint32_t const*>(object->primData);
  for (int k = 0; k < 4; ++k) {
    TR_SharedCorner const& c = world->objects->cornerTable[index[k]];
    memcpy(out[k].P, c.P, sizeof(c.P));
    // Made again from P wherever it is read.
    memcpy(out[k].screenP, c.P, sizeof(c.P));
    memcpy(out[k].PRef, c.PRef, sizeof(c.PRef));
    memcpy(out[k].N, c.N, sizeof(c.N));
    out[k].s = c.s;
    out[k].t = c.t;
  }
}

namespace {
// A polygon of shared corners keeps no raster positions of its own: its
// bound leaves them here for the area that the binning asks for next.
struct BoundCorners {
  TR_Object const* object = nullptr;
  float screenP[4][3];
};
thread_local BoundCorners tBoundCorners;

bool vertexBehindEye(TR_World* world, TR_Object const* object) {
  if (isGone(object)) return false;
  const int samples = object->motionSamples > 0 ? object->motionSamples : 1;
  if (object->boundFunc == TR_polygon_bound || object->boundFunc == TR_smoothPolygon_bound) {
    if (!object->primData) return false;
    if (TR_objects_sharesCorners(world, object)) {
      if (tBoundCorners.object != object) return false;
      for (auto const& p : tBoundCorners.screenP)
        if (p[2] <= 0.0f) return true;
      return false;
    }
    TR_polyCV const* corners = static_cast<TR_polyCV const*>(object->primData);
    for (int i = 0; i < 4 * samples; ++i)
      if (corners[i].screenP[2] <= 0.0f) return true;
    return false;
  }
  if (object->boundFunc == TR_patchMesh_bound && object->grids) {
    for (int s = 0; s < object->motionSamples; ++s) {
      TR_Grid const& g = object->grids[s];
      if (!g.cvs) continue;
      for (int i = 0; i < g.nu * g.nv; ++i)
        if (g.cvs[i].screenP[2] <= 0.0f) return true;
    }
  }
  return false;
}
}  // namespace

void TR_polygon_bound(TR_World* world, TR_Object* object) {
  if (!world || !object || !object->primData || object->motionSamples <= 0) return;
  if (TR_objects_sharesCorners(world, object)) {
    uint32_t const* index = static_cast<uint32_t const*>(object->primData);
    TR_SharedCorner const* table = world->objects->cornerTable;
    BoundCorners& bound = tBoundCorners;
    bound.object = object;
    projectVertices(
        world, object, 1, 4, [index, table](int, int i) { return table[index[i]].P; },
        [&bound](int, int i) { return bound.screenP[i]; });
    return;
  }
  TR_polyCV* corners = static_cast<TR_polyCV*>(object->primData);
  projectVertices(
      world, object, object->motionSamples, 4, [corners](int s, int i) { return corners[4 * s + i].P; },
      [corners](int s, int i) { return corners[4 * s + i].screenP; });
}

float TR_polygon_area(TR_World* world, TR_Object* object) {
  if (!object || !object->primData) return 0.0f;
  if (TR_objects_sharesCorners(world, object)) {
    if (tBoundCorners.object != object) TR_polygon_bound(world, object);
    if (tBoundCorners.object != object) return 0.0f;
    float const(*screen)[3] = tBoundCorners.screenP;
    auto sp = [screen](int i) { return pt(screen[i]); };
    return TR_calcTriangle2Area(sp(0), sp(1), sp(2)) + TR_calcTriangle2Area(sp(3), sp(1), sp(2));
  }
  TR_polyCV const* c = static_cast<TR_polyCV const*>(object->primData);
  auto sp = [c](int i) { return pt(c[i].screenP); };
  return TR_calcTriangle2Area(sp(0), sp(1), sp(2)) + TR_calcTriangle2Area(sp(3), sp(1), sp(2));
}

int TR_polygon_split(TR_World* world, TR_Object* object, TR_Object** first, TR_Object** second) {
  if (first) *first = nullptr;
  if (second) *second = nullptr;
  if (!world || !object || !object->primData) return 4;
  if (TR_objects_sharesCorners(world, object)) {
    // Its halves take corners of their own.
    TR_polyCV* own = static_cast<TR_polyCV*>(calloc(4, sizeof(TR_polyCV)));
    if (!own) return 2;
    TR_objects_cornersOf(world, object, own);
    object->primData = own;
  }
  TR_polyCV* c = static_cast<TR_polyCV*>(object->primData);
  if (world->sides <= 1 && world->camera) {
    TR_point3f w[4];
    for (int i = 0; i < 4; ++i) w[i] = TR_objectToWorld(world, object, 0, pt(c[i].P));
    const float* E = world->camera->eyePosition;
    const float e1[3] = {w[1].x - w[0].x, w[1].y - w[0].y, w[1].z - w[0].z};
    const float e2[3] = {w[3].x - w[0].x, w[3].y - w[0].y, w[3].z - w[0].z};
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    bool away = true;
    for (int i = 0; i < 4 && away; ++i) {
      const float d[3] = {E[0] - w[i].x, E[1] - w[i].y, E[2] - w[i].z};
      if (d[0] * n[0] + d[1] * n[1] + d[2] * n[2] >= 0) away = false;
      if (d[0] * c[i].N[0] + d[1] * c[i].N[1] + d[2] * c[i].N[2] >= 0) away = false;
    }
    if (away) {
      removeObject(world, object);
      return 0;
    }
  }
  TR_Object* made = nullptr;
  if (TR_objects_add(world, &made) != 0) return 2;
  const int samples = object->motionSamples > 0 ? object->motionSamples : 1;
  TR_polyCV* data = static_cast<TR_polyCV*>(calloc(size_t(4 * samples), sizeof(TR_polyCV)));
  if (!data) {
    removeObject(world, made);
    return 2;
  }
  made->objectId = object->objectId;
  made->hasUniformST = object->hasUniformST;
  memcpy(made->uniformST, object->uniformST, sizeof(made->uniformST));
  made->attributeIndex = object->attributeIndex;
  made->flags = object->flags;
  made->splitCount = object->splitCount;
  made->motionSamples = object->motionSamples;
  made->screenMoveFactor = object->screenMoveFactor;
  made->dofFactor = object->dofFactor;
  made->boundFunc = object->boundFunc;
  made->areaFunc = object->areaFunc;
  made->splitFunc = object->splitFunc;
  made->diceFunc = object->diceFunc;
  made->freeFunc = object->freeFunc;
  made->primData = data;

  auto length = [](float const* a, float const* b) {
    const double d[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  };
  bool acrossU = length(c[0].P, c[1].P) > length(c[0].P, c[2].P);
  // A quad reaching behind the eye is halved across the edges along which
  // its depth changes most: its pieces come to lie in front of the eye
  // within the eye split limit, rather than the one crossing the eye plane
  // keeping much of what is seen in front of it until the limit drops it.
  TR_Attribute* attribute = attributeOf(world, object);
  if (world->camera && attribute) {
    float z[4];
    bool behind = false;
    for (int i = 0; i < 4; ++i) {
      z[i] = TR_inlineWorldToCamera(*world->camera, 0,
                                    TR_inlineMulAffine(TR_inlineSampleMatrix(attribute->objectToWorld, 0), pt(c[i].P)))
                 .z;
      behind = behind || z[i] <= 0.0f;
    }
    if (behind) {
      const float du = std::max(std::fabs(z[1] - z[0]), std::fabs(z[3] - z[2]));
      const float dv = std::max(std::fabs(z[2] - z[0]), std::fabs(z[3] - z[1]));
      if (du != dv) acrossU = du > dv;
    }
  }
  for (int s = 0; s < samples; ++s) {
    TR_polyCV* q = c + 4 * s;
    TR_polyCV* r = data + 4 * s;
    if (acrossU) {
      const TR_polyCV m01 = TR_polyCV_lerp(0.5f, q[0], q[1]), m23 = TR_polyCV_lerp(0.5f, q[2], q[3]);
      r[0] = m01, r[1] = q[1], r[2] = m23, r[3] = q[3];
      q[1] = m01, q[3] = m23;
    } else {
      const TR_polyCV m02 = TR_polyCV_lerp(0.5f, q[0], q[2]), m13 = TR_polyCV_lerp(0.5f, q[1], q[3]);
      r[0] = m02, r[1] = m13, r[2] = q[2], r[3] = q[3];
      q[2] = m02, q[3] = m13;
    }
  }
  *first = object;
  *second = made;
  return 0;
}

namespace {
// Polygons' corners are made on the host's thread and freed by the render
// threads as they dice, whose grids come from the threads' own heaps: the
// allocator keeps the freed pages of the host's heap unless asked to give
// them back, which it is after every 16 MB of corners. Every free of a
// corner block takes the host heap's lock, so a thread that dices keeps its
// freed blocks and gives them back in batches, one thread at a time: the
// threads do not queue for that lock (or behind a trim) polygon by polygon.
struct CornerBatch {
  std::vector<void*> blocks;
  size_t bytes = 0;
  ~CornerBatch() { release(); }
  void release();
};

std::mutex gCornerReleaseLock;
thread_local CornerBatch tCornerBatch;

constexpr size_t kCornerBatchBlocks = 1024;
// A batch that could not be given back while another thread gave back its
// own waits until then once it is this long.
constexpr size_t kCornerBatchMostBlocks = 4 * kCornerBatchBlocks;

void giveBack(CornerBatch& batch) {
  for (void* block : batch.blocks) free(block);
  batch.blocks.clear();
#ifdef __GLIBC__
  static size_t freed = 0;
  const size_t kTrimBytes = size_t(16) << 20;
  freed += batch.bytes;
  if (freed >= kTrimBytes) {
    freed = 0;
    malloc_trim(0);
  }
#endif
  batch.bytes = 0;
}

void CornerBatch::release() {
  if (blocks.empty()) return;
  std::lock_guard<std::mutex> guard(gCornerReleaseLock);
  giveBack(*this);
}

void releaseCorners(void* block, size_t bytes) {
  CornerBatch& batch = tCornerBatch;
  try {
    batch.blocks.push_back(block);
  } catch (std::bad_alloc const&) {
    free(block);
    return;
  }
  batch.bytes += bytes;
  if (batch.blocks.size() < kCornerBatchBlocks) return;
  std::unique_lock<std::mutex> guard(gCornerReleaseLock, std::try_to_lock);
  if (!guard.owns_lock()) {
    if (batch.blocks.size() < kCornerBatchMostBlocks) return;
    guard.lock();
  }
  giveBack(batch);
}

// 3 × floor(D² / 4) + 1 with D = ceil(√count): a count that halves evenly.
int binaryCount(int count) {
  const int D = int(std::ceil(std::sqrt(double(count))));
  return 3 * ((D * D) / 4) + 1;
}
}  // namespace

void TR_objects_releaseDicedCorners() { tCornerBatch.release(); }

bool TR_objects_sharesCorners(TR_World const* world, TR_Object const* object) {
  if (!world || !world->objects || !object || !world->objects->cornerIndices) return false;
  const uintptr_t at = reinterpret_cast<uintptr_t>(object->primData);
  const uintptr_t first = reinterpret_cast<uintptr_t>(world->objects->cornerIndices);
  return at >= first && at < first + 4 * world->objects->cornerIndexCount * sizeof(uint32_t);
}

namespace {
bool cornersToShare(TR_Object const* object) {
  return (object->flags & (TR_OBJ_POLY_DATA | TR_OBJ_CULLED | TR_OBJ_RELEASED | TR_OBJ_DICED)) == TR_OBJ_POLY_DATA &&
         object->primData && !object->grids && object->motionSamples == 1 && object->diceFunc == TR_polygon_dice;
}

// Distinct corners to the bit, numbered as an open-addressed table of 1 <<
// 16 slots finds them again. Polygons that meet come near each other in a
// mesh: the table looks for a corner among the last corners it added (up to
// half as many as it has slots, so that it stays small enough to be fast)
// and starts afresh after them; a corner met again only later is kept
// twice. The numbers are worked out on many threads (TR_numberInWindows).
const size_t kCornerSlots = size_t(1) << 16;

TR_SharedCorner sharedCornerOf(TR_polyCV const& own) {
  TR_SharedCorner c;
  memcpy(c.P, own.P, sizeof(c.P));
  memcpy(c.PRef, own.PRef, sizeof(c.PRef));
  memcpy(c.N, own.N, sizeof(c.N));
  c.s = own.s;
  c.t = own.t;
  return c;
}

bool sameCorner(TR_polyCV const& own, TR_SharedCorner const& shared) {
  const TR_SharedCorner c = sharedCornerOf(own);
  return memcmp(&c, &shared, sizeof(c)) == 0;
}
}  // namespace

namespace {
// The polygons' own corners, freed on a thread of their own as the
// numbering is done with them: blocks lists the objects that share corners,
// and each of the first `ready` ones holds the address of its old block in
// its place instead.
struct CornerRelease {
  TR_PageVector<TR_Object*> blocks;
  std::mutex lock;
  std::condition_variable more;
  size_t ready = 0;
  bool finished = false;
  std::thread thread;

  void publish(size_t objects, bool last) {
    {
      std::lock_guard<std::mutex> guard(lock);
      ready = objects;
      finished = last;
    }
    more.notify_one();
  }
  // Frees the blocks as they come, giving the pages back after every 16 MB
  // of them and at the end, so that the shared table and what the frame
  // makes meanwhile do not come on top of them.
  void freeBlocks() {
    size_t done = 0, freed = 0;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      more.wait(guard, [this, done] { return ready > done || finished; });
      const size_t upto = ready;
      const bool last = finished;
      guard.unlock();
      for (; done < upto; ++done) {
        free(blocks[done]);
        freed += 4 * sizeof(TR_polyCV);
#ifdef __GLIBC__
        if (freed >= (size_t(16) << 20)) {
          freed = 0;
          malloc_trim(0);
        }
#endif
      }
      guard.lock();
      if (last && done >= ready) break;
    }
    guard.unlock();
#ifdef __GLIBC__
    malloc_trim(0);
#endif
  }
};

// The corner releases going on, by the store whose polygons gave them up.
std::mutex gCornerReleases;
std::map<TR_ObjectStore const*, CornerRelease*> gReleasing;
}  // namespace

void TR_objects_shareCorners(TR_World* world) {
  TR_objects_awaitCornerRelease(world);
  if (!world || !world->objects || world->objects->cornerIndices) return;
  // No polygon of this frame has been bounded yet.
  tBoundCorners.object = nullptr;
  TR_ObjectStore* store = world->objects;
  CornerRelease* release = new (std::nothrow) CornerRelease;
  if (!release) return;
  TR_PageVector<TR_Object*>& sharing = release->blocks;
  try {
    for (int i = 0; i < store->count; ++i)
      if (cornersToShare(store->array[i])) sharing.push_back(store->array[i]);
  } catch (std::bad_alloc const&) {
    delete release;
    return;
  }
  const size_t count = sharing.size();
  if (count == 0 || 4 * count >= UINT32_MAX) {
    delete release;
    return;
  }
  // Pages of the table that no corner takes are never touched.
  uint32_t* indices = static_cast<uint32_t*>(malloc(4 * count * sizeof(uint32_t)));
  TR_SharedCorner* table = static_cast<TR_SharedCorner*>(malloc(4 * count * sizeof(TR_SharedCorner)));
  if (!indices || !table) {
    free(indices);
    free(table);
    delete release;
    return;
  }
  try {
    release->thread = std::thread([release] { release->freeBlocks(); });
  } catch (std::exception const&) {
    // the blocks are freed here once the numbering is done
  }
  auto corner = [&sharing](size_t i) -> TR_polyCV const& {
    return static_cast<TR_polyCV const*>(sharing[i / 4]->primData)[i % 4];
  };
  // Once its last corner is numbered, a polygon names its shared corners
  // and its old block goes to the release (in the polygon's place in the
  // list); nothing throws from the first of them on.
  static_assert(sizeof(TR_Object*) == sizeof(void*), "a block's address takes an object's room");
  auto numbered = [&sharing, indices, release](size_t i) {
    if (i % 4 != 3) return;
    const size_t k = i / 4;
    TR_Object* object = sharing[k];
    void* own = object->primData;
    object->primData = indices + 4 * k;
    memcpy(&sharing[k], &own, sizeof(own));
    if ((k + 1) % 4096 == 0 && release->thread.joinable()) release->publish(k + 1, false);
  };
  store->cornerIndices = indices;
  store->cornerIndexCount = count;
  store->cornerTable = table;
  try {
    TR_numberInWindows(
        4 * count, kCornerSlots, TR_setUpThreads(world),
        [&corner](size_t i) { return TR_hashSharedCorner(sharedCornerOf(corner(i))); },
        [&corner, table](size_t i, uint32_t n) { return sameCorner(corner(i), table[n]); },
        [&corner, table](size_t i, uint32_t n) { table[n] = sharedCornerOf(corner(i)); }, numbered, indices);
  } catch (std::bad_alloc const&) {
    // Before any polygon named its shared corners.
    store->cornerIndices = nullptr;
    store->cornerIndexCount = 0;
    store->cornerTable = nullptr;
    free(indices);
    free(table);
    sharing = TR_PageVector<TR_Object*>();
  }
  if (release->thread.joinable()) {
    release->publish(sharing.size(), true);
    std::lock_guard<std::mutex> guard(gCornerReleases);
    gReleasing[store] = release;
  } else {
    for (TR_Object* block : sharing) free(block);
    delete release;
#ifdef __GLIBC__
    malloc_trim(0);
#endif
  }
}

void TR_objects_awaitCornerRelease(TR_World* world) {
  if (!world || !world->objects) return;
  CornerRelease* release = nullptr;
  {
    std::lock_guard<std::mutex> guard(gCornerReleases);
    auto found = gReleasing.find(world->objects);
    if (found == gReleasing.end()) return;
    release = found->second;
    gReleasing.erase(found);
  }
  release->thread.join();
  delete release;
}

int TR_polygon_dice(TR_World* world, TR_Object* object) {
  if (!world || !object) return 2;
  if (!object->primData) return object->grids ? 0 : 2;
  const int samples = object->motionSamples > 0 ? object->motionSamples : 1;
  const bool shared = TR_objects_sharesCorners(world, object);
  if (shared && samples != 1) return 2;
  TR_Grid* grids = static_cast<TR_Grid*>(calloc(size_t(samples), sizeof(TR_Grid)));
  if (!grids) return TR_objects_diceOutOfMemory(world);
  TR_polyCV named[4];
  if (shared) TR_objects_cornersOf(world, object, named);
  TR_polyCV const* corners = shared ? named : static_cast<TR_polyCV const*>(object->primData);
  for (int s = 0; s < samples; ++s) {
    grids[s].nu = grids[s].nv = 2;
    grids[s].cvs = static_cast<TR_CV*>(calloc(4, sizeof(TR_CV)));
    if (!grids[s].cvs) {
      for (int k = 0; k < s; ++k) free(grids[k].cvs);
      free(grids);
      return TR_objects_diceOutOfMemory(world);
    }
    for (int i = 0; i < 4; ++i) {
      TR_polyCV const& p = corners[4 * s + i];
      TR_CV& cv = grids[s].cvs[i];
      memcpy(cv.P, p.P, sizeof(cv.P));
      memcpy(cv.screenP, p.screenP, sizeof(cv.screenP));
      memcpy(cv.PRef, p.PRef, sizeof(cv.PRef));
      memcpy(cv.N, p.N, sizeof(cv.N));
      memcpy(cv.Ng, p.N, sizeof(cv.Ng));
      memcpy(cv.NgOrig, p.N, sizeof(cv.NgOrig));
      cv.s = p.s;
      cv.t = p.t;
    }
  }
  if (!shared) releaseCorners(object->primData, size_t(4 * samples) * sizeof(TR_polyCV));
  object->primData = nullptr;
  object->grids = grids;
  object->motionSamples = samples;

  TR_objects_projectToScreen(world, object);
  if (isGone(object)) return 0;
  for (int s = 0; s < samples; ++s)
    for (int i = 0; i < 4; ++i)
      if (grids[s].cvs[i].screenP[2] <= 0.0f) {
        removeObject(world, object);
        return 0;
      }

  TR_Attribute* attribute = attributeOf(world, object);
  const float rate = attribute && attribute->shadingRate > 0 ? attribute->shadingRate : 1.0f;
  TR_CV const* c = grids[0].cvs;
  auto rasterLength = [](TR_CV const& a, TR_CV const& b) {
    return std::hypot(double(a.screenP[0]) - b.screenP[0], double(a.screenP[1]) - b.screenP[1]);
  };
  const double Lv = std::max(rasterLength(c[0], c[2]), rasterLength(c[1], c[3]));
  const double Lu = std::max(rasterLength(c[0], c[1]), rasterLength(c[2], c[3]));
  // Vertex counts of a quad spanning more pixels than any grid holds (a
  // sliver seen from its side, a corner far outside the picture) are kept
  // to what an int holds, and their products are taken in 64 bits.
  auto vertexCount = [](double length) {
    const int most = 1 << 30;
    if (!(length > 2.0)) return 2;
    return length < double(most) ? int(std::ceil(length)) : most;
  };
  int rows = vertexCount(Lv / rate);
  int cols = vertexCount(Lu / rate);
  if (int64_t(rows) * cols <= 4) return 0;

  const uint32_t gridFlags = attribute ? attribute->gridFlags : 0;
  if (!(gridFlags & 0x1)) {
    auto objectLength = [](TR_CV const& a, TR_CV const& b) {
      return std::hypot(double(a.P[0]) - b.P[0], double(a.P[1]) - b.P[1]);
    };
    const double Ou = std::max(objectLength(c[0], c[1]), objectLength(c[2], c[3]));
    const double Ov = std::max(objectLength(c[0], c[2]), objectLength(c[1], c[3]));
    // A quad without extent along one direction keeps its raster counts.
    if (Ou > 0 && Ov > 0) {
      if (rows > cols)
        rows = vertexCount(Ov * cols / Ou);
      else
        cols = vertexCount(Ou * rows / Ov);
    }
  }
  if (gridFlags & 0x2) {
    rows = binaryCount(rows);
    cols = binaryCount(cols);
  }
  const int limit = std::max(world->gridSize, 4);
  // The budget takes one from the larger count at a time; from counts above
  // the budget it passes through the budget itself, so starting there ends
  // on the same grid.
  rows = std::min(rows, limit);
  cols = std::min(cols, limit);
  while (int64_t(rows) * cols > limit) {
    if (rows >= cols)
      --rows;
    else
      --cols;
  }

  for (int s = 0; s < samples; ++s) {
    TR_CV* cvs = static_cast<TR_CV*>(calloc(size_t(rows) * size_t(cols), sizeof(TR_CV)));
    if (!cvs) return TR_objects_diceOutOfMemory(world);
    world->renderStatistics.micropolygons += uint64_t(rows - 1) * uint64_t(cols - 1);
    TR_CV const* q = grids[s].cvs;
    for (int k = 0; k < rows; ++k) {
      const float S = float(k) / float(rows - 1);
      for (int l = 0; l < cols; ++l) {
        const float V = float(l) / float(cols - 1);
        TR_CV& cv = cvs[k * cols + l];
        auto fill = [&](size_t offset, int n) {
          auto at = [&](int i) { return reinterpret_cast<float const*>(reinterpret_cast<char const*>(&q[i]) + offset); };
          float* o = reinterpret_cast<float*>(reinterpret_cast<char*>(&cv) + offset);
          for (int e = 0; e < n; ++e) {
            const float left = at(0)[e] + (at(2)[e] - at(0)[e]) * S;
            const float right = at(1)[e] + (at(3)[e] - at(1)[e]) * S;
            o[e] = left + (right - left) * V;
          }
        };
        fill(offsetof(TR_CV, P), 3);
        fill(offsetof(TR_CV, PRef), 3);
        fill(offsetof(TR_CV, N), 3);
        fill(offsetof(TR_CV, screenP), 3);
        fill(offsetof(TR_CV, s), 2);
      }
    }
    free(grids[s].cvs);
    grids[s].cvs = cvs;
    grids[s].nu = cols;
    grids[s].nv = rows;
  }
  return 0;
}
