// The scanline path of the bucket event: the bucket's objects are diced,
// displaced and rasterised nearest first, then the bucket is resolved.

#include <sched.h>

#include <cstdlib>
#include <vector>

#include "BMutex.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Ri.h"
#include "TR_Stores.h"
#include "TR_World.h"

namespace {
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
  for (;;) {
    uint32_t expected = 0xFFFFFFFFu;
    if (__atomic_compare_exchange_n(&object->lockOwner, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
      *took = true;
      return true;
    }
    if (!__atomic_load_n(&world->renderingActive, __ATOMIC_RELAXED)) return false;
    sched_yield();
  }
}
}  // namespace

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
  release();
  if (isGone(object)) return 0;
  return TR_render_rasterizePatch(world, object) == 0 ? 1 : -1;
}

int TR_render_scanlineBucket(TR_World* world, TR_Bucket* bucket) {
  if (!world || !bucket) return 0;
  world->currentBucket = bucket;
  TR_buckets_beginBucket(world, bucket);
  std::vector<TR_Object*> done;
  for (;;) {
    TR_Object* object = TR_buckets_getFirstObject(world, bucket);
    if (!object) break;
    if (!world->renderingActive) {
      if (!isGone(object)) done.push_back(object);
      continue;
    }
    if (!isGone(object)) {
      TR_Attribute* attribute = TR_objects_attribute(world, int(object->attributeIndex));
      const bool skip = world->isPrepass == 3 && !(attribute && (attribute->flags & TR_ATTR_SUBSURFACE));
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
          TR_RiErrorPrint(world, 2, 3, "Out of memory while rasterising a bucket; the bucket is abandoned.");
          world->errorStatus = 257;
          return -1;
        }
      }
    }
    if (!isGone(object)) done.push_back(object);
  }
  TR_render_shadeBucket(world);
  TR_buckets_endBucket(world, bucket);
  for (TR_Object* object : done) TR_objects_cull(world, object);
  aB_disposeABufferPixels(world->aBuf);
  return 0;
}
