// The ray-tracing kernel library behind the "embree" accelerator option.

#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "TR_Numbering.h"
#include "TR_Ray.h"

namespace {

std::mutex sEmbreeMemoryMutex;
int32_t sEmbreeMemoryRefCount = 0;
RTCDevice sDevice = nullptr;

// The query's hit record and the object it leaves from travel to the
// callbacks in the intersect context (the ray mask stays all bits, as the
// library may filter geometry by it).
struct TraxContext {
  RTCIntersectContext base;
  TRAX_RayIntersection* hit;
  int32_t skipObjectId;
  bool hasSkip;
  // The query's own near limit (the library is handed the next distance
  // above it).
  float tMin;
};

// The acceptance rule for the library's own triangles: the object to skip
// and the primitive the ray leaves from are never hit.
void traxTriangleFilter(const RTCFilterFunctionNArguments* args) {
  TraxContext const* ctx = reinterpret_cast<TraxContext const*>(args->context);
  TRAX_Intersectable const* const* tris = static_cast<TRAX_Intersectable const* const*>(args->geometryUserPtr);
  for (unsigned i = 0; i < args->N; ++i) {
    if (args->valid[i] == 0) continue;
    TRAX_Primitive const* t = static_cast<TRAX_Primitive const*>(tris[RTCHitN_primID(args->hit, args->N, i)]);
    if (t->getObjectId() == ctx->hit->skipObjectId || ctx->hit->originPrimitive == t ||
        (ctx->hasSkip && t->getObjectId() == ctx->skipObjectId))
      args->valid[i] = 0;
  }
}

// The largest coordinate the library takes (about 1.8e18, the end itself
// excluded): it leaves out, without a word, every primitive whose bounds
// reach it. Bounds are kept well within.
constexpr float kLibraryLargest = 1.844e18f;
constexpr float kBoundsLargest = 1e18f;

// Whether a primitive's box lies within the library's range (a box without
// numbers counts as within: it is hit by nothing either way).
bool withinLibraryRange(TRAX_AABox const& box) {
  for (int a = 0; a < 3; ++a)
    if (std::fabs(box.minimum(a)) > kBoundsLargest || std::fabs(box.maximum(a)) > kBoundsLargest) return false;
  return true;
}

// The bounds of a primitive reaching beyond the library's range are cut
// to it, so that the library keeps the primitive and hands it every ray
// that comes near; the primitive's own routine decides the hit.
void traxBoundsFunc(const RTCBoundsFunctionArguments* args) {
  TRAX_Intersectable const* const* prims = static_cast<TRAX_Intersectable const* const*>(args->geometryUserPtr);
  const TRAX_AABox box = prims[args->primID]->boundingBox();
  auto lower = [&box](int a) { return std::max(box.centre[a] - box.halfSize[a], -kBoundsLargest); };
  auto upper = [&box](int a) { return std::min(box.centre[a] + box.halfSize[a], kBoundsLargest); };
  RTCBounds* b = args->bounds_o;
  b->lower_x = lower(0);
  b->lower_y = lower(1);
  b->lower_z = lower(2);
  b->upper_x = upper(0);
  b->upper_y = upper(1);
  b->upper_z = upper(2);
}

bool skipped(TraxContext const* ctx, TRAX_Intersectable const* p) {
  if (!ctx->hasSkip) return false;
  TRAX_Primitive const* prim = dynamic_cast<TRAX_Primitive const*>(p);
  return prim && prim->getObjectId() == ctx->skipObjectId;
}

void traxIntersectFunc(const RTCIntersectFunctionNArguments* args) {
  if (!args->valid[0]) return;
  TRAX_Intersectable const* const* prims = static_cast<TRAX_Intersectable const* const*>(args->geometryUserPtr);
  TRAX_Intersectable const* p = prims[args->primID];
  TraxContext* ctx = reinterpret_cast<TraxContext*>(args->context);
  if (skipped(ctx, p)) return;
  RTCRayN* ray = RTCRayHitN_RayN(args->rayhit, args->N);
  RTCHitN* hitN = RTCRayHitN_HitN(args->rayhit, args->N);
  TRAX_RayIntersection& rec = *ctx->hit;
  rec.tMin = ctx->tMin;
  rec.t = RTCRayN_tfar(ray, args->N, 0);
  if (!p->rayIntersect(rec)) return;
  RTCHitN_geomID(hitN, args->N, 0) = args->geomID;
  RTCHitN_primID(hitN, args->N, 0) = args->primID;
  RTCHitN_u(hitN, args->N, 0) = rec.uv[0];
  RTCHitN_v(hitN, args->N, 0) = rec.uv[1];
  RTCRayN_tfar(ray, args->N, 0) = rec.t;
  const TRAX_Vector3 ng = rec.Ng();
  RTCHitN_Ng_x(hitN, args->N, 0) = ng.x;
  RTCHitN_Ng_y(hitN, args->N, 0) = ng.y;
  RTCHitN_Ng_z(hitN, args->N, 0) = ng.z;
}

void traxOccludedFunc(const RTCOccludedFunctionNArguments* args) {
  if (!args->valid[0]) return;
  TRAX_Intersectable const* const* prims = static_cast<TRAX_Intersectable const* const*>(args->geometryUserPtr);
  TRAX_Intersectable const* p = prims[args->primID];
  TraxContext* ctx = reinterpret_cast<TraxContext*>(args->context);
  if (skipped(ctx, p)) return;
  TRAX_RayIntersection& rec = *ctx->hit;
  rec.tMin = ctx->tMin;
  rec.t = RTCRayN_tfar(args->ray, args->N, 0);
  TRAX_Primitive const* prim = dynamic_cast<TRAX_Primitive const*>(p);
  if (prim ? prim->testRayIntersect(rec) : p->rayIntersect(rec))
    RTCRayN_tfar(args->ray, args->N, 0) = -std::numeric_limits<float>::infinity();
}

}  // namespace

void TRAX_Embree2AddRef(int threads) {
  std::lock_guard<std::mutex> lock(sEmbreeMemoryMutex);
  if (sEmbreeMemoryRefCount == 0) {
    // Left to itself the library's thread pool starts a thread for every
    // processor, however many the render was given, and when the system
    // cannot start one (no address space left for its stack) the pool ends
    // the process rather than failing the build. It gets the render's
    // count: the threads are those the render may take, and a library that
    // cannot be set up is a structure that cannot be built. The structure
    // it builds, and every hit, is the same with any count.
    char config[32];
    snprintf(config, sizeof(config), "threads=%d", threads < 1 ? 1 : threads);
    sDevice = rtcNewDevice(config);
  }
  ++sEmbreeMemoryRefCount;
}

void TRAX_Embree2Release() {
  std::lock_guard<std::mutex> lock(sEmbreeMemoryMutex);
  if (sEmbreeMemoryRefCount <= 0) return;
  if (--sEmbreeMemoryRefCount == 0 && sDevice) {
    rtcReleaseDevice(sDevice);
    sDevice = nullptr;
  }
}

bool TRAX_Embree2Alive() {
  std::lock_guard<std::mutex> lock(sEmbreeMemoryMutex);
  return sDevice != nullptr;
}

namespace {
// The triangles of a mesh meet at their corners: each distinct position (to
// the bit, so the library sees exactly the corners it saw as copies) is
// stored once, and every triangle names its three by index. Triangles that
// meet come near each other in a mesh: a position is looked for among the
// last ones stored (up to half as many as the table has slots, which keeps
// the table small enough to be fast), and the table starts afresh after
// them; a position met again only later is stored twice, which the library
// does not tell from one. positions ends with one spare float, as the
// library reads a vertex 16 bytes at a time. Returns the number of
// positions stored.
size_t shareCorners(TRAX_Intersectable const* const* triangles, size_t n, std::vector<float>& positions,
                    std::vector<unsigned>& indices, int threads) {
  positions.clear();
  indices.assign(3 * n, 0u);
  auto position = [triangles](size_t i) {
    return static_cast<TRAX_Polygon const*>(triangles[i / 3])->getCoord(int(i % 3));
  };
  auto hashOf = [&position](size_t i) {
    const TRAX_Vector3 c = position(i);
    const float p[3] = {c.x, c.y, c.z};
    uint32_t bits[3];
    memcpy(bits, p, sizeof(bits));
    uint64_t h = (uint64_t(bits[0]) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(bits[1]) * 0xC2B2AE3D27D4EB4Full) ^
                 (uint64_t(bits[2]) * 0x165667B19E3779F9ull);
    return uint32_t(h ^ (h >> 29) ^ (h >> 41));
  };
  // Room for every corner; pages no position takes are never touched.
  positions.reserve(9 * n + 1);
  auto same = [&position, &positions](size_t i, uint32_t number) {
    const TRAX_Vector3 c = position(i);
    const float p[3] = {c.x, c.y, c.z};
    return memcmp(p, &positions[3 * size_t(number)], sizeof(p)) == 0;
  };
  auto fresh = [&position, &positions](size_t i, uint32_t) {
    const TRAX_Vector3 c = position(i);
    positions.insert(positions.end(), {c.x, c.y, c.z});
  };
  static_assert(sizeof(unsigned) == sizeof(uint32_t), "the library's indices are the numbers");
  // indices is there whole already: the hashes are made in one block.
  const size_t distinct = TR_numberInWindows(3 * n, size_t(1) << 16, threads, hashOf, same, fresh,
                                             [](size_t) {}, reinterpret_cast<uint32_t*>(indices.data()), 3 * n);
  positions.push_back(0.0f);
  return distinct;
}
}  // namespace

TRAX_embree2::TRAX_embree2(TRAX_Intersectable const** prims, unsigned count, bool highQuality, int threads) {
  TRAX_Embree2AddRef(threads);
  RTCDevice device;
  {
    std::lock_guard<std::mutex> lock(sEmbreeMemoryMutex);
    device = sDevice;
  }
  if (!device || !prims) return;
  // A triangle reaching beyond the library's range goes with the other
  // primitives, whose bounds are cut to that range.
  auto asTriangle = [prims](unsigned i) {
    return prims[i]->isTriangle() && withinLibraryRange(prims[i]->boundingBox());
  };
  unsigned triangleItems = 0;
  for (unsigned i = 0; i < count; ++i) triangleItems += asTriangle(i) ? 1u : 0u;
  if (triangleItems < count) ownTriangles.reserve(triangleItems);
  triangleObjects.reserve(triangleItems);
  for (unsigned i = 0; i < count; ++i) {
    if (asTriangle(i)) {
      TRAX_Primitive const* t = static_cast<TRAX_Primitive const*>(prims[i]);
      if (triangleItems < count) ownTriangles.push_back(t);
      triangleObjects.push_back(t->getObjectId());
      if (highestObject < lowestObject) lowestObject = highestObject = t->getObjectId();
      lowestObject = std::min(lowestObject, t->getObjectId());
      highestObject = std::max(highestObject, t->getObjectId());
    } else {
      others.push_back(prims[i]);
    }
  }
  triangles = triangleItems < count ? ownTriangles.data() : prims;
  triangleCount = triangleItems;
  RTCScene s = rtcNewScene(device);
  if (!s) return;
  // The robust scene is also made compact: its leaves name the triangles'
  // corners by index instead of holding copies of them, and the robust test
  // reads the same corners either way.
  rtcSetSceneFlags(s, highQuality ? RTC_SCENE_FLAG_COMPACT | RTC_SCENE_FLAG_ROBUST |
                                        RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION
                                  : RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
  if (highQuality) rtcSetSceneBuildQuality(s, RTC_BUILD_QUALITY_HIGH);
  bool made = true;
  if (triangleCount > 0) {
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    const size_t n = triangleCount;
    const size_t distinct = g ? shareCorners(triangles, n, cornerPositions, cornerIndices, threads) : 0;
    if (g && distinct) {
      rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, cornerPositions.data(), 0,
                                 3 * sizeof(float), distinct);
      rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, cornerIndices.data(), 0,
                                 3 * sizeof(unsigned), n);
      rtcSetGeometryUserData(g, const_cast<TRAX_Intersectable const**>(triangles));
      rtcCommitGeometry(g);
      triangleGeometry = rtcAttachGeometry(s, g);
    } else {
      made = false;
    }
    if (g) rtcReleaseGeometry(g);
  }
  if (!others.empty()) {
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_USER);
    if (g) {
      rtcSetGeometryUserPrimitiveCount(g, unsigned(others.size()));
      rtcSetGeometryUserData(g, others.data());
      rtcSetGeometryBoundsFunction(g, traxBoundsFunc, nullptr);
      rtcSetGeometryIntersectFunction(g, traxIntersectFunc);
      rtcSetGeometryOccludedFunction(g, traxOccludedFunc);
      rtcCommitGeometry(g);
      rtcAttachGeometry(s, g);
      rtcReleaseGeometry(g);
    } else {
      made = false;
    }
  }
  rtcCommitScene(s);
  if (!made || rtcGetDeviceError(device) != RTC_ERROR_NONE) {
    rtcReleaseScene(s);
    return;
  }
  scene = reinterpret_cast<RTCSceneTy*>(s);
}

TRAX_embree2::~TRAX_embree2() {
  if (scene) rtcReleaseScene(reinterpret_cast<RTCScene>(scene));
  scene = nullptr;
  TRAX_Embree2Release();
}

bool TRAX_embree2::rayIntersect(TRAX_RayIntersection& hit) const {
  if (!scene || !hit.ray) return false;
  const float tMin = hit.tMin, t = hit.t;
  // The library stops the program on a ray with a component that is not a
  // number, infinite or beyond its largest value (about 1.8e18), or with a
  // distance limit that is not a number. A ray without finite numbers hits
  // no primitive; the rare others are tested against every primitive with
  // its own routine.
  bool takenByLibrary = !std::isnan(tMin) && !std::isnan(t);
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(hit.ray->origin[i]) || !std::isfinite(hit.ray->direction[i])) return false;
    if (std::fabs(hit.ray->origin[i]) > kLibraryLargest || std::fabs(hit.ray->direction[i]) > kLibraryLargest)
      takenByLibrary = false;
  }
  if (!takenByLibrary) return everyPrimitive(hit);
  TraxContext ctx;
  rtcInitIntersectContext(&ctx.base);
  ctx.hit = &hit;
  ctx.tMin = tMin;
  // No primitive of the object the ray leaves is tested.
  TRAX_Primitive const* origin =
      hit.originPrimitive ? dynamic_cast<TRAX_Primitive const*>(hit.originPrimitive) : nullptr;
  ctx.hasSkip = origin != nullptr;
  ctx.skipObjectId = origin ? origin->getObjectId() : -1;
  // The triangles only need the filter when the query skips something.
  if (hit.originPrimitive || (hit.skipObjectId >= lowestObject && hit.skipObjectId <= highestObject))
    ctx.base.filter = traxTriangleFilter;
  // The library walks its boxes with the reciprocal of the direction, and
  // takes that of a zero component (or of one below about 1e-18, either
  // sign) as a huge one of a fixed sign: a ray with no component along an
  // axis that runs in the plane of a box's face is taken to leave that box
  // at once, and misses what lies on that face (a light straight down onto
  // the outer edge of a plate or the top edge of a box lets the ray through
  // to what lies behind). Such a ray is traced once for each sign its flat
  // components can be given, as a component too small to move it along
  // that axis within any distance: a box whose upper face the ray runs in
  // is entered with the component below zero, one whose lower face it runs
  // in with it above, and the boxes around either hold the primitive on
  // that face in them. The nearest hit of these traces is the one taken;
  // each later trace reaches no further than the nearest so far.
  constexpr float kFlat = 1e-16f;
  int flatAxes[3], flats = 0;
  for (int i = 0; i < 3; ++i)
    if (std::fabs(hit.ray->direction[i]) < kFlat) flatAxes[flats++] = i;
  if (flats == 3) flats = 0;  // no direction to speak of: nothing is hit either way
  RTCRayHit best{};
  best.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  best.ray.tfar = t;
  for (int signs = 0; signs < (1 << flats); ++signs) {
    RTCRayHit rh;
    rh.ray.org_x = hit.ray->origin[0];
    rh.ray.org_y = hit.ray->origin[1];
    rh.ray.org_z = hit.ray->origin[2];
    float dir[3] = {hit.ray->direction[0], hit.ray->direction[1], hit.ray->direction[2]};
    for (int k = 0; k < flats; ++k) dir[flatAxes[k]] = signs & (1 << k) ? -kFlat : kFlat;
    rh.ray.dir_x = dir[0];
    rh.ray.dir_y = dir[1];
    rh.ray.dir_z = dir[2];
    // A hit must lie strictly beyond the near limit, as the primitives'
    // own routines have it; the library takes a hit at its near distance
    // itself, so it is handed the next distance above. Otherwise a ray
    // leaving a point that lies on another object's surface (a decal on a
    // wall, a foot on the floor) would hit that surface at distance 0.
    rh.ray.tnear = std::nextafter(tMin, std::numeric_limits<float>::infinity());
    rh.ray.tfar = best.ray.tfar;
    rh.ray.time = 0.0f;
    rh.ray.mask = 0xFFFFFFFFu;
    rh.ray.id = 0;
    rh.ray.flags = 0;
    rh.hit.geomID = rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(reinterpret_cast<RTCScene>(scene), &ctx.base, &rh);
    if (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID && rh.ray.tfar <= best.ray.tfar) best = rh;
  }
  // The library also takes a triangle at exactly the far limit, which the
  // triangles' own routine passes over: a shadow ray to a light lying on a
  // surface would be blocked by that surface.
  if (best.hit.geomID == triangleGeometry && !(best.ray.tfar < t)) best.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  RTCRayHit const& rh = best;
  hit.tMin = tMin;
  if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) {
    hit.t = t;
    return false;
  }
  if (rh.hit.geomID == triangleGeometry) {
    // The library's distance and parameters (the same barycentric pair as
    // the triangle's own routine); the object id comes from a table beside
    // the library's data, so the triangle itself is only read when the ray
    // carries differentials.
    TRAX_Primitive const* p = static_cast<TRAX_Primitive const*>(triangles[rh.hit.primID]);
    hit.t = rh.ray.tfar;
    hit.primitive = p;
    hit.uv[0] = rh.hit.u;
    hit.uv[1] = rh.hit.v;
    hit.objectId = triangleObjects[rh.hit.primID];
    if (hit.ray->hasDifferentials) p->postIntersect(hit);
    return true;
  }
  TRAX_Primitive const* p = static_cast<TRAX_Primitive const*>(others[rh.hit.primID]);
  hit.update(rh.ray.tfar, p, TRAX_Vector2{rh.hit.u, rh.hit.v});
  p->postIntersect(hit);
  return true;
}

bool TRAX_embree2::everyPrimitive(TRAX_RayIntersection& hit) const {
  // As through the library: no primitive of the object the ray leaves is
  // tested, and the derivatives of a hit triangle are filled only for a ray
  // with differentials.
  TRAX_Primitive const* origin =
      hit.originPrimitive ? dynamic_cast<TRAX_Primitive const*>(hit.originPrimitive) : nullptr;
  auto test = [&](TRAX_Intersectable const* p) {
    TRAX_Primitive const* prim = dynamic_cast<TRAX_Primitive const*>(p);
    if (origin && prim && prim->getObjectId() == origin->getObjectId()) return false;
    return p->rayIntersect(hit);
  };
  bool any = false;
  for (size_t i = 0; i < triangleCount; ++i) any = test(triangles[i]) || any;
  for (TRAX_Intersectable const* p : others) any = test(p) || any;
  if (any && hit.primitive && (hit.ray->hasDifferentials || !hit.primitive->isTriangle()))
    hit.primitive->postIntersect(hit);
  return any;
}
