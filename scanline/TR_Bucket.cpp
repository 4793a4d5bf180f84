// The scanline path of the bucket event: the bucket's objects are diced,
// displaced and rasterised nearest first, then the bucket is resolved.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "BMutex.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Platform.h"
#include "TR_Ri.h"
#include "TR_Stores.h"
#include "TR_Threads.h"
#include "TR_World.h"

namespace {
// One shading point of the subsurface prepass, as appended to the file.
struct ShadingPoint {
  float P[3];
  float Ci[3];
  float area;
  float scalar;
};
static_assert(sizeof(ShadingPoint) == 32, "32-byte records");

// The points the current bucket of this thread has collected; null outside
// the shading-point prepass.
thread_local std::vector<ShadingPoint>* tPrepassPoints = nullptr;
std::mutex gPointFileLock;

float halfCross(float const* a, float const* b, float const* c) {
  const double e1[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
  const double e2[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
  const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  return float(0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]));
}

// Shades every vertex of the first grid and records one point per quad.
void collectShadingPoints(TR_World* world, TR_Object* object) {
  TR_Grid& grid = object->grids[0];
  for (int i = 0; i < grid.nu * grid.nv; ++i) TR_render_shadeOnce(world, object, i);
  __atomic_fetch_or(&object->flags, TR_OBJ_POINTS_WRITTEN, __ATOMIC_RELEASE);
  // The grid holds its positions in the object's own space; the final
  // render looks the cloud up at shading positions, so the points, and the
  // areas they stand for, are taken where the object stands. Kept in object
  // space, every lookup on a moved object missed its own points, and two
  // objects of the same shape in one scatter group took each other's light.
  // Each vertex is placed once; the quads share them.
  std::vector<TR_point3f> placed(static_cast<size_t>(grid.nu) * grid.nv);
  for (size_t v = 0; v < placed.size(); ++v)
    placed[v] = TR_objectToWorld(world, object, 0, TR_point3f{grid.cvs[v].P[0], grid.cvs[v].P[1], grid.cvs[v].P[2]});
  auto corner = [&](int u, int v, float* out) {
    const TR_point3f& p = placed[static_cast<size_t>(v) * grid.nu + u];
    out[0] = p.x, out[1] = p.y, out[2] = p.z;
  };
  for (int j = 0; j + 1 < grid.nv; ++j)
    for (int i = 0; i + 1 < grid.nu; ++i) {
      TR_CV const& a = grid.cvs[j * grid.nu + i];
      float pa[3], pb[3], pc[3], pd[3];
      corner(i, j, pa);
      corner(i + 1, j, pb);
      corner(i, j + 1, pc);
      corner(i + 1, j + 1, pd);
      ShadingPoint point;
      for (int k = 0; k < 3; ++k) point.P[k] = (pa[k] + pb[k] + pc[k] + pd[k]) / 4.0f;
      memcpy(point.Ci, a.Ci, sizeof(point.Ci));
      point.area = halfCross(pa, pb, pc) + halfCross(pd, pc, pb);
      point.scalar = a.shadeScalar;
      tPrepassPoints->push_back(point);
    }
}

// Appends the bucket's points to the shading-point file; a file that cannot
// be opened is reported rather than losing the points unnoticed. One that
// opens but cannot take them (a full disk) fails the pre-pass with the
// system's reason: the points are all it gives the frame's render, which
// would otherwise read a cut file and render without its scattering.
void writeShadingPoints(TR_World* world, std::vector<ShadingPoint> const& points) {
  if (points.empty()) return;
  std::lock_guard<std::mutex> guard(gPointFileLock);
  FILE* file = TR_platform_fopen(world->pointCloudFile, "ab");
  if (!file) {
    TR_reportError(world, 1, 2, "The shading-point file \"%s\" could not be opened; %d points are lost.",
                   world->pointCloudFile, int(points.size()));
    return;
  }
  errno = 0;
  const size_t written = fwrite(points.data(), sizeof(ShadingPoint), points.size(), file);
  int error = written != points.size() ? errno : 0;
  if (fclose(file) != 0 && error == 0) error = errno;
  if (written != points.size() || error != 0) TR_render_failShadingPoints(world, error);
}

bool isGone(TR_Object const* object) {
  return (__atomic_load_n(&object->flags, __ATOMIC_ACQUIRE) & (TR_OBJ_CULLED | TR_OBJ_RELEASED)) != 0;
}

// The owner word while the world renders; false when rendering stopped
// before it could be taken.
bool takeWhileRendering(TR_World* world, TR_Object* object, bool* took) {
  *took = false;
  if (world->numThreads < 2) return true;
  const uint32_t me = uint32_t(world->threadIndex);
  if (__atomic_load_n(&object->lockOwner, __ATOMIC_ACQUIRE) == me) return true;
  for (int round = 0;;) {
    uint32_t expected = 0xFFFFFFFFu;
    if (__atomic_compare_exchange_n(&object->lockOwner, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
      *took = true;
      return true;
    }
    if (!TR_renderingActive(world)) return false;
    TR_platform_waitRound(round);
  }
}
}  // namespace

void TR_render_failFrame(TR_World* world, int code, char const* message) {
  if (!world) return;
  TR_RiErrorPrint(world, code, 3, message);
  // Without a host callback the severe report only stops this thread's
  // clone; the frame is failed here so that the other threads stop and the
  // render does not end as a success.
  if (!world->hostFuncs.threadError) {
    TR_ThreadControl* control = TR_platform_threadControl(world);
    if (control && control->running) TR_threadErrorCallback(world, message);
  }
  world->errorStatus = 257;
}

void TR_render_failWithReason(TR_World* world, char const* message) {
  if (!world || !message) return;
  TR_RiErrorPrint(world, 1, 2, message);
  if (TR_platform_threadControl(world)) {
    // From a render thread: the other threads stop, and the frame fails
    // with the reason.
    TR_threadErrorCallback(world, message);
    world->errorStatus = 257;
  } else if (world->hostFuncs.threadError) {
    world->hostFuncs.threadError(message);
  }
}

void TR_render_failShadingPoints(TR_World* world, int error) {
  if (!world) return;
  char message[1400];
  snprintf(message, sizeof message, "The shading-point file \"%s\" could not be written: %s", world->pointCloudFile,
           error != 0 ? strerror(error) : "an error of its own");
  TR_render_failWithReason(world, message);
}

int TR_render_submitObject(TR_World* world, TR_Object* object) {
  if (!world || !object) return 0;
  world->currentObjectId = object->objectId;
  if (__atomic_load_n(&object->refCount, __ATOMIC_ACQUIRE) <= 0) return 0;
  bool took = false;
  if (!takeWhileRendering(world, object, &took)) return 0;
  auto release = [&]() {
    if (took) TR_objects_giveOwner(world, object);
  };
  if (__atomic_load_n(&object->refCount, __ATOMIC_ACQUIRE) <= 0) {
    release();
    return 0;
  }
  if (world->aBuf) {
    const float sx = world->samplingRate[0] >= 1 ? world->samplingRate[0] : 1.0f;
    const float sy = world->samplingRate[1] >= 1 ? world->samplingRate[1] : 1.0f;
    const TR_Rect a{world->aBuf->left / sx, world->aBuf->top / sy, world->aBuf->right / sx, world->aBuf->bottom / sy};
    TR_Rect const& r = object->screenRect;
    if (r.right < a.left || r.left > a.right || r.bottom < a.top || r.top > a.bottom) {
      release();
      return 1;
    }
    // The cells that the object's samples would fill lie where the samples
    // do, a fraction of a pixel on from the pixels' corners.
    const float ox = TR_render_sampleOffset(world, 0), oy = TR_render_sampleOffset(world, 1);
    // A bound beyond an int (a vertex just in front of the eye, a forged
    // objects file) still spans what it spans.
    if (world->hzb && world->hzb->IsSpanOccluded((r.top - oy - a.top) * sy, (r.bottom - oy - a.top) * sy,
                                                 (r.left - ox - a.left) * sx, (r.right - ox - a.left) * sx,
                                                 object->minZ)) {
      release();
      return 1;
    }
  }
  if (!(object->flags & TR_OBJ_DICED)) {
    if (TR_objects_dice(world, object) != 0) {
      release();
      return 1;
    }
    __atomic_fetch_or(&object->flags, TR_OBJ_DICED, __ATOMIC_RELEASE);
  }
  if (!isGone(object) && !(object->flags & TR_OBJ_DISPLACED)) {
    __atomic_fetch_or(&object->flags, TR_OBJ_DISPLACED, __ATOMIC_RELEASE);
    TR_render_displace(world, object);
  }
  if (world->isPrepass == 3 && tPrepassPoints && object->grids && !isGone(object) &&
      !(object->flags & TR_OBJ_POINTS_WRITTEN)) {
    TR_Attribute* attribute = TR_objects_attribute(world, int(object->attributeIndex));
    if (attribute && (attribute->flags & TR_ATTR_SUBSURFACE)) collectShadingPoints(world, object);
  }
  release();
  if (isGone(object)) return 0;
  return TR_render_rasterizePatch(world, object) == 0 ? 1 : -1;
}

int TR_render_scanlineBucket(TR_World* world, TR_Bucket* bucket) {
  if (!world || !bucket) return 0;
  world->currentBucket = bucket;
  TR_buckets_beginBucket(world, bucket);
  std::vector<ShadingPoint> points;
  tPrepassPoints = world->isPrepass == 3 ? &points : nullptr;
  std::vector<TR_Object*> done;
  for (;;) {
    TR_Object* object = TR_buckets_getFirstObject(world, bucket);
    if (!object) break;
    if (!TR_renderingActive(world)) {
      if (!isGone(object)) done.push_back(object);
      continue;
    }
    if (!isGone(object) && TR_objects_onlyPassesOver(world, object)) {
      // What submitting it would do: it lies outside this bucket's samples,
      // so it is neither diced nor rasterised here, and this bucket's
      // reference goes at once.
      world->currentObjectId = object->objectId;
      TR_objects_cull(world, object);
      continue;
    }
    if (!isGone(object)) {
      TR_Attribute* attribute = TR_objects_attribute(world, int(object->attributeIndex));
      const bool skip = world->isPrepass == 3 && !(attribute && (attribute->flags & TR_ATTR_SUBSURFACE));
      // Whether the object left a fragment in this bucket: one that left
      // none is read by nothing here any more (the resolve, the outlines and
      // the side buffers only follow fragments), so this bucket's reference
      // is released at once instead of at the bucket's end. When it was the
      // last, its grids are freed now: with many objects smaller than a
      // sample, most grids of a bucket are gone before it is resolved.
      const aB_fillMark before = aB_mark(world->aBuf);
      if (!skip) {
        int result;
        do {
          result = TR_render_submitObject(world, object);
        } while (result == 0 && !isGone(object));
        if (result < 0) {
          // The bucket is abandoned: its references are released and the
          // failure is reported, so no tile goes missing unnoticed.
          for (TR_Object* held : done) TR_objects_cull(world, held);
          if (!isGone(object)) TR_objects_cull(world, object);
          aB_disposeABufferPixels(world->aBuf);
          if (world->hzb) world->hzb->Clear();
          TR_render_failFrame(world, 2, "Out of memory while rasterising a bucket; the bucket is abandoned.");
          tPrepassPoints = nullptr;
          return -1;
        }
      }
      if (world->aBuf && aB_mark(world->aBuf) == before) {
        if (!isGone(object)) {
          TR_objects_bucketDone(world, object);
          TR_objects_cull(world, object);
        }
        continue;
      }
    }
    if (!isGone(object)) done.push_back(object);
  }
  TR_render_shadeBucket(world);
  tPrepassPoints = nullptr;
  writeShadingPoints(world, points);
  TR_buckets_endBucket(world, bucket);
  for (TR_Object* object : done) {
    TR_objects_bucketDone(world, object);
    TR_objects_cull(world, object);
  }
  aB_disposeABufferPixels(world->aBuf);
  if (world->hzb) world->hzb->Clear();
  TR_objects_releaseDicedCorners();
  return 0;
}
