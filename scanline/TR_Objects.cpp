#include "TR_Objects.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BMutex.h"
#include "TR_Matrix.h"
#include "TR_Pipeline.h"
#include "TR_Platform.h"
#include "TR_Ri.h"
#include "TR_RiInternal.h"
#include "TR_Stores.h"
#include "TR_World.h"

namespace {

int growthStep(TR_World* world) { return world->objectGrowthStep > 0 ? world->objectGrowthStep : 32768; }

// A store that cannot grow while the frame renders (an object given a
// coarser shading rate for its motion, a split) fails the frame: without
// the host's error slot the severe report would stop only the thread that
// made it, and the frame end as a success with that thread's buckets left
// out.
void raiseAllocationFailure(TR_World* world, char const* message) {
  // The report names the call that failed, not the cause: the frame fails
  // for lack of memory.
  const bool first = !world->worldFailure[0];
  TR_render_failFrame(world, 1, message);
  if (first) snprintf(world->worldFailure, sizeof(world->worldFailure), "out of memory");
  world->abortRender = 1;
  world->cannotContinue = 1;
  world->errorStatus = 257;
}
}  // namespace

// ---- Objects ----

int TR_objects_add(TR_World* world, TR_Object** object, int* madeIndex) {
  if (!world || !world->objects || !object) return 2;
  TR_ObjectStore* store = world->objects;
  TR_LockGuard guard(store->lock);
  const int index = store->count;
  if (index >= store->capacity) {
    const int step = growthStep(world);
    if (store->array.ReAlloc(store->capacity + step) != 0) {
      raiseAllocationFailure(world, "RiBegin failed!");
      return 2;
    }
    store->capacity += step;
  }
  store->count = index + 1;
  TR_Object* made = store->array[index];
  TR_InitObject(world, made);
  *object = made;
  if (madeIndex) *madeIndex = index;
  return 0;
}

void TR_InitObject(TR_World* world, TR_Object* object) {
  if (!object) return;
  memset(object, 0, sizeof(*object));
  object->lockOwner = 0xFFFFFFFFu;
  if (world && world->camera) object->screenRect = world->camera->rasterBounds;
  object->screenMoveFactor = 1.0f;
  object->dofFactor = 1.0f;
  object->boundFunc = TR_patchMesh_bound;
  object->areaFunc = TR_patchMesh_area;
  object->splitFunc = TR_patchMesh_split;
  object->diceFunc = TR_patchMesh_dice;
  object->freeFunc = TR_patchMesh_free;
}

TR_Object* TR_objects_get(TR_World* world, int index) {
  if (!world || !world->objects || index < 0 || index >= world->objects->count) return nullptr;
  return world->objects->array[index];
}

int TR_objects_newAttribute(TR_World* world, int parent, TR_Object* object) {
  if (!world || !world->attributes) return -1;
  TR_AttributeStore* store = world->attributes;
  TR_LockGuard guard(store->lock);
  const int index = store->count;
  if (index >= store->capacity) {
    const int step = growthStep(world);
    if (store->array.Alloc(store->capacity + step) != 0) {
      raiseAllocationFailure(world, "newAttribute failed!");
      return -1;
    }
    store->capacity += step;
  }
  store->count = index + 1;
  TR_Attribute* record = store->array[index];
  // A parent index that names no record yet (after an edit block) copies
  // the last record there is.
  if (parent >= index) parent = index - 1;
  if (parent >= 0) {
    *record = *store->array[parent];
    record->surface.ownsNodes = 0;
    record->parent = parent;
  } else {
    memset(record, 0, sizeof(*record));
  }
  if (object) object->attributeIndex = uint32_t(index);
  return index;
}

TR_Attribute* TR_objects_attribute(TR_World* world, int index) {
  if (!world || !world->attributes || index < 0 || index >= world->attributes->count) return nullptr;
  return world->attributes->array[index];
}

int TR_objects_bound(TR_World* world, TR_Object* object) {
  if (object && object->boundFunc) object->boundFunc(world, object);
  return 0;
}

int TR_objects_cull(TR_World* world, TR_Object* object) {
  if (!object) return 0;
  const int remaining = __atomic_sub_fetch(&object->refCount, 1, __ATOMIC_SEQ_CST);
  if (remaining > 0) return 0;
  const bool took = TR_objects_takeOwner(world, object);
  if (!(__atomic_load_n(&object->flags, __ATOMIC_ACQUIRE) & TR_OBJ_RELEASED)) {
    __atomic_fetch_or(&object->flags, TR_OBJ_RELEASED | TR_OBJ_CULLED, __ATOMIC_RELEASE);
    TR_patchMesh_free(world, object);
    object->motionSamples = 0;
  }
  if (took) TR_objects_giveOwner(world, object);
  return 0;
}

int TR_objects_remove(TR_World* world, TR_Object* object) {
  if (!object) return 0;
  object->refCount = 0;
  return TR_objects_cull(world, object);
}

void TR_objects_freeAll(TR_World* world) {
  if (!world || !world->objects) return;
  TR_objects_awaitCornerRelease(world);
  TR_ObjectStore* store = world->objects;
  TR_LockGuard guard(store->lock);
  for (int i = 0; i < store->count; ++i) TR_objects_remove(world, store->array[i]);
  store->count = 0;
  free(store->cornerIndices);
  free(store->cornerTable);
  store->cornerIndices = nullptr;
  store->cornerIndexCount = 0;
  store->cornerTable = nullptr;
}

// ---- Primitive operations ----
// Bounding, splitting and dicing of each kind belong to the bucket pipeline;
// the operations here are the entries objects name their kind by.


// A points-polygons object is never diced: its area always asks for a
// split, which hands every polygon back to the render API.
float TR_pointsPolygons_area(TR_World*, TR_Object*) { return 1000000.0f; }
int TR_pointsPolygons_split(TR_World* world, TR_Object* object, TR_Object** a, TR_Object** b) {
  if (a) *a = nullptr;
  if (b) *b = nullptr;
  if (!world || !object || !object->primData) return 0;
  TR_PointsPolygonsSample const* records = static_cast<TR_PointsPolygonsSample const*>(object->primData);
  TR_PointsPolygonsSample const& r = records[0];
  // A mesh given in a motion block hands each polygon on with both of its
  // samples, as the polygon calls of such a block would.
  const int samples = object->motionSamples > 1 ? 2 : 1;
  // The polygons take the mesh's own attribute (and so its transform).
  const int attribute = world->currentAttribute;
  const int motionSamples = world->motionSamples, geometrySample = world->geometrySample;
  world->currentAttribute = int(object->attributeIndex);
  std::vector<float> P, N, st, PRef;
  int next = 0;
  for (int i = 0; i < r.numPolygons; ++i) {
    const int count = r.vertexCounts[i];
    P.assign(size_t(count) * 3, 0.0f), N.assign(size_t(count) * 3, 0.0f);
    st.assign(size_t(count) * 2, 0.0f), PRef.assign(size_t(count) * 3, 0.0f);
    world->motionSamples = samples;
    world->geometrySample = 0;
    const int before = world->objects ? world->objects->count : 0;
    for (int s = 0; s < samples; ++s) {
      TR_PointsPolygonsSample const& q = records[s];
      for (int v = 0; v < count; ++v) {
        const int k = r.vertexIndices[next + v];
        memcpy(&P[size_t(v) * 3], q.P + size_t(k) * 3, 3 * sizeof(float));
        memcpy(&N[size_t(v) * 3], q.N + size_t(k) * 3, 3 * sizeof(float));
        memcpy(&st[size_t(v) * 2], q.st + size_t(k) * 2, 2 * sizeof(float));
        memcpy(&PRef[size_t(v) * 3], q.PRef + size_t(k) * 3, 3 * sizeof(float));
      }
      TR_RiPolygon(world, count, "P", P.data(), "N", N.data(), "st", st.data(), "PRef", PRef.data(), nullptr);
      // A polygon its first sample did not make (one of no value) takes
      // no later sample: that would be written into the polygon before it.
      if (s == 0 && (!world->objects || world->objects->count == before)) break;
    }
    // A polygon left without its later sample is not drawn half given.
    TR_endGeometrySamples(world);
    next += count;
  }
  world->motionSamples = motionSamples;
  world->geometrySample = geometrySample;
  world->currentAttribute = attribute;
  TR_objects_remove(world, object);
  return 0;
}
int TR_pointsPolygons_dice(TR_World* world, TR_Object* object) {
  TR_pointsPolygons_split(world, object, nullptr, nullptr);
  return 0;
}
// A points-polygons object keeps all its samples and arrays in one block.
void TR_pointsPolygons_free(TR_World*, TR_Object* object) {
  if (!object) return;
  free(object->primData);
  object->primData = nullptr;
}
void TR_patchMesh_free(TR_World* world, TR_Object* object) {
  if (!object) return;
  if (object->grids) {
    for (int i = 0; i < object->motionSamples; ++i) free(object->grids[i].cvs);
    free(object->grids);
    object->grids = nullptr;
  }
  if (!TR_objects_sharesCorners(world, object)) free(object->primData);
  object->primData = nullptr;
}

int TR_patchMesh_copySample(TR_World* world, TR_Object* object) {
  if (!world || !object) return 0;
  const int supplied = world->motionSamples > 1 ? world->motionSamples : 1;
  if (object->motionSamples <= 1 || object->motionSamples <= supplied) return 0;
  if (object->grids) {
    TR_Grid const& first = object->grids[0];
    const size_t count = size_t(first.nu) * size_t(first.nv);
    for (int k = supplied; k < object->motionSamples; ++k) {
      TR_Grid& grid = object->grids[k];
      free(grid.cvs);
      grid.cvs = static_cast<TR_CV*>(malloc(count * sizeof(TR_CV)));
      if (!grid.cvs && count) return 2;
      if (count) memcpy(grid.cvs, first.cvs, count * sizeof(TR_CV));
      grid.nu = first.nu;
      grid.nv = first.nv;
    }
  } else if (object->primData && (object->flags & TR_OBJ_POLY_DATA)) {
    TR_polyCV* corners = static_cast<TR_polyCV*>(object->primData);
    for (int k = supplied; k < object->motionSamples; ++k) memcpy(corners + 4 * k, corners, 4 * sizeof(TR_polyCV));
  }
  return 0;
}

int TR_boundingBox_copySample(TR_World* world, TR_Object* object) { return TR_patchMesh_copySample(world, object); }


// ---- Pixel maps ----

TR_pixMap* TR_pixMap_getTexturePixMap(TR_World* world, int index) {
  if (!world || index < 0 || index >= world->textureCount) return nullptr;
  return world->textures[index];
}

void TR_pixMap_destroyPixMap(TR_pixMap* map) {
  if (!map) return;
  if ((map->flags & TR_PIXMAP_HOST_LOADED) && map->unload)
    map->unload(map);
  else
    free(map->data);
  map->data = nullptr;
}

void TR_pixMap_flushTextures(TR_World* world) {
  if (!world) return;
  for (int i = 0; i < world->textureCount && i < TR_MAX_TEXTURES; ++i) {
    if (world->textures[i]) {
      TR_pixMap_destroyPixMap(world->textures[i]);
      free(world->textures[i]);
    }
    free(world->texturePaths[i]);
    world->textures[i] = nullptr;
    world->texturePaths[i] = nullptr;
  }
  world->textureCount = 0;
}

// ---- Spot-light set-up ----

void TR_createSpotLight(TR_World* world, int lightIndex) {
  if (!world || !world->lights || lightIndex < 0 || lightIndex >= world->lights->count) return;
  TR_Light& light = world->lights->lights[lightIndex];
  TR_pixMap* shadowMap = TR_pixMap_getTexturePixMap(world, light.shadowmap);
  if (light.type != 5) {
    double d[3];
    for (int i = 0; i < 3; ++i) d[i] = double(light.from[i]) - light.to[i];
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int i = 0; i < 3; ++i) light.params_p[0][i] = length > 0 ? float(d[i] / length) : 0.0f;
  }
  const float cone = light.params_f[0];
  light.params_f[3] = std::cos(cone);
  light.params_f[4] = std::cos(cone - light.params_f[1] * cone);

  // A cone of a quarter turn or more (the shadow spot's default is just
  // past it) has a tangent of the wrong sign or none: it gets the widest
  // frame, as a cone of 0 gets the narrowest, so that what it lights
  // projects inside the light's view.
  const float tangent = cone < 1.5707963f ? std::tan(cone) : 10000.0f;
  const float p = 1.0f / std::fmin(std::fmax(tangent, 0.0001f), 10000.0f);
  const float far = world->camera ? world->camera->farClipping : 1.0f;
  const float k = far / std::fmax(far - 1.0f, 0.0001f);
  float projection[16] = {p, 0, 0, 0, 0, p, 0, 0, 0, 0, k, 0, 0, 0, -k, 0};

  float v[3];
  for (int i = 0; i < 3; ++i) v[i] = light.from[i] - light.to[i];
  if (v[0] == 0.0f) v[0] = 0.001f;
  if (v[2] == 0.0f) v[2] = 0.001f;
  const double L = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  double yaw = std::atan(double(v[0]) / v[2]) * 57.2957;
  if (v[2] >= 0) yaw += 180.0;
  const double horizontal = std::sqrt(double(v[2]) * v[2] + double(v[0]) * v[0]);
  const double pitch = horizontal == 0.0 ? 1.7453292e-8
                                         : (std::atan(v[1] / horizontal) * 57.2957 + 1e-6) * 0.017453292519943295;
  const double b = (yaw + 1e-6) * 0.017453292519943295;
  const double sb = std::sin(b), cb = std::cos(b), sd = std::sin(pitch), cd = std::cos(pitch);
  const float R[16] = {float(sb * sd * 1e-5 + cb), float(cd * 1e-5), float(cb * sd * 1e-5 - sb), 0,
                       float(sb * sd - cb * 1e-5), float(cd),        float(1e-5 * sb + cb * sd), 0,
                       float(sb * cd),             float(-sd),       float(cb * cd),             float(L),
                       0,                          0,                0,                          1};
  float T[16];
  TR_matrix_build4x4IdentityMatrix(T);
  T[3] = -light.to[0];
  T[7] = -light.to[1];
  T[11] = -light.to[2];
  float view[16];
  TR_matrix_mult4x4(R, T, view);
  memcpy(light.worldToLight.mat[0], view, sizeof(view));
  memcpy(light.lightToParam.mat[0], projection, sizeof(projection));
  light.worldToLight.samples = light.lightToParam.samples = 1;
  light.worldToShadow.samples = light.shadowToParam.samples = 1;
  if (shadowMap) {
    memcpy(light.worldToShadow.mat[0], shadowMap->worldToLocal, sizeof(view));
    memcpy(light.shadowToParam.mat[0], shadowMap->localToParam, sizeof(projection));
  } else {
    memcpy(light.worldToShadow.mat[0], view, sizeof(view));
    memcpy(light.shadowToParam.mat[0], projection, sizeof(projection));
  }
}
