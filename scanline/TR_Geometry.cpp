// Geometry calls of the render API: primitives become render objects.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "TR_Matrix.h"
#include "TR_Objects.h"
#include "TR_Platform.h"
#include "TR_Ri.h"
#include "TR_RiInternal.h"
#include "TR_Shading.h"
#include "TR_Stores.h"
#include "TR_Xml.h"

namespace {

// The points, curves and guide-curves calls collect their pairs into tables
// of their own.
char const* sGeometryTokens[TR_MAX_TOKENS];
void* sGeometryValues[TR_MAX_TOKENS];

struct Params {
  int n;
  char const** tokens;
  void** values;
  float* floats(char const* key) const {
    return static_cast<float*>(TR_parse_getParmFromToken(key, n, tokens, values));
  }
};

// The vertex data of polygons: "P" and "N" are required.
struct SurfaceData {
  float const* P;
  float const* N;
  float const* st;
  float const* PRef;
  // False (after the severe report) when "P" or "N" is missing.
  bool Read(TR_World* world, Params const& p) {
    P = p.floats("P");
    N = p.floats("N");
    st = p.floats("st");
    PRef = p.floats("PRef");
    if (P && N) return true;
    TR_RiErrorPrint(world, 3, 3, "Parameter missing");
    return false;
  }
};

int motionBlockSamples(TR_World* world) { return world->motionSamples > 1 ? world->motionSamples : 1; }

// T: the samples every object of the call ends with.
int totalSamples(TR_World* world) {
  int T = motionBlockSamples(world);
  if (TR_Attribute* record = TR_objects_attribute(world, world->currentAttribute))
    if (record->objectToWorld.samples > T) T = record->objectToWorld.samples;
  return T > 2 ? 2 : T;
}

int sampleToWrite(TR_World* world) {
  const int k = world->geometrySample;
  return (k < 0 || k > 1) ? 0 : k;
}

TR_Object* newObject(TR_World* world, int* index = nullptr) {
  TR_Object* object = nullptr;
  if (TR_objects_add(world, &object, index) != 0) return nullptr;
  object->attributeIndex = uint32_t(world->currentAttribute > 0 ? world->currentAttribute : 0);
  object->objectId = world->objectCounter++;
  // The object reads its attribute record when the frame renders: a later
  // transform or shader change in the same attribute block works on a copy.
  world->newAttributePending = 1;
  return object;
}

// Grid storage of a patch-mesh object for T samples, made once.
bool ensureGrids(TR_World* world, TR_Object* object, int T) {
  if (object->motionSamples != 0) return object->grids != nullptr;
  object->grids = static_cast<TR_Grid*>(calloc(size_t(T), sizeof(TR_Grid)));
  if (!object->grids) return false;
  object->motionSamples = motionBlockSamples(world);
  return true;
}

// A nu x nv grid for sample k; false when memory fails.
bool makeGrid(TR_Object* object, int k, int nu, int nv) {
  if (nu <= 0 || nv <= 0 || nu > (1 << 20) / nv) return false;
  TR_Grid& grid = object->grids[k];
  free(grid.cvs);
  grid.cvs = static_cast<TR_CV*>(calloc(size_t(nu) * size_t(nv), sizeof(TR_CV)));
  if (!grid.cvs) return false;
  grid.nu = nu;
  grid.nv = nv;
  return true;
}

// Whether an object of control-vertex grids made at sample 0 still waits
// for its sample k. A polygon's or mesh's object has no grids, and the
// objects a call's own conversion adds after it (Bezier forms, patches,
// segments) have every sample already, so a later call with more points or
// curves than the first does not write into them.
bool awaitsSample(TR_Object const* object, int k) {
  return object && !(object->flags & TR_OBJ_RELEASED) && object->grids && k < object->motionSamples &&
         !object->grids[k].cvs;
}

void setCatmullRomBasis(TR_World* world) {
  TR_Attribute* record = TR_objects_attribute(world, world->currentAttribute);
  if (!record) return;
  record->uBasis = record->vBasis = 2;
  memcpy(record->cbMat_u, TR_BasisMatrix_CatmullRom, sizeof(record->cbMat_u));
  memcpy(record->cbMat_v, TR_BasisMatrix_CatmullRom, sizeof(record->cbMat_v));
  record->uStep = record->vStep = 1;
}

void outOfMemory(TR_World* world) { TR_RiErrorPrint(world, 1, 3, "Out of memory"); }

// At sample 0 a new object, later samples the one remembered then.
TR_Object* objectForSample(TR_World* world, int k) {
  if (k == 0) {
    // The store says where the object went: other threads may add objects
    // too (a mesh handing on its polygons), so the newest need not be it.
    int index = 0;
    TR_Object* object = newObject(world, &index);
    if (!object) return nullptr;
    world->lastPrimitiveObject = index;
    return object;
  }
  TR_Object* object = TR_objects_get(world, world->lastPrimitiveObject);
  return (object && !(object->flags & TR_OBJ_RELEASED)) ? object : nullptr;
}

// Whether the object a later sample's first point or curve finds, which is
// not one of theirs waiting for it, is the block's first primitive of
// another kind (rather than one the block has already left out).
bool mixesKinds(TR_Object const* object) { return object && !(object->flags & TR_OBJ_RELEASED); }

// The object of a patch mesh, bounding box or sphere for sample k: at k > 0
// the block's first primitive must be one of these still waiting for it. A
// polygon or mesh there has no control-vertex storage; that is a block
// that mixes primitive types, not a want of memory.
TR_Object* gridObjectForSample(TR_World* world, int k) {
  TR_Object* object = objectForSample(world, k);
  if (object && k > 0 && !awaitsSample(object, k)) {
    TR_RiErrorPrint(world, 3, 3, "Motion block mixes primitive types");
    return nullptr;
  }
  return object;
}

// ---- Polygons ----

struct Vertex {
  float P[3];
  float PRef[3];
  float N[3];
  float st[2];
  bool zeroNormal;
};

Vertex lerpVertex(Vertex const& from, Vertex const& to, float amount) {
  Vertex x;
  for (int i = 0; i < 3; ++i) {
    x.P[i] = from.P[i] + (to.P[i] - from.P[i]) * amount;
    x.PRef[i] = from.PRef[i] + (to.PRef[i] - from.PRef[i]) * amount;
    x.N[i] = from.N[i] + (to.N[i] - from.N[i]) * amount;
  }
  for (int i = 0; i < 2; ++i) x.st[i] = from.st[i] + (to.st[i] - from.st[i]) * amount;
  return x;
}

float distance(float const a[3], float const b[3]) {
  const double dx = double(a[0]) - b[0], dy = double(a[1]) - b[1], dz = double(a[2]) - b[2];
  return float(std::sqrt(dx * dx + dy * dy + dz * dz));
}

int triangleCase(Vertex const v[3]) {
  const float a = distance(v[0].P, v[1].P), b = distance(v[1].P, v[2].P), c = distance(v[0].P, v[2].P);
  if (a > b && a > c) return c > b ? 0 : 1;
  if (a < b && b > c) return a > c ? 2 : 3;
  return a > b ? 4 : 5;
}

// The quadrilateral (q0, q1, q2, X) of a triangle.
void triangleToQuad(Vertex const tri[3], int splitCase, Vertex quad[4]) {
  static const int kOrder[6][3] = {{1, 2, 0}, {1, 2, 0}, {2, 0, 1}, {2, 0, 1}, {0, 1, 2}, {0, 1, 2}};
  // X starts at one end of the edge and moves towards the other.
  static const int kX[6][2] = {{1, 0}, {0, 1}, {1, 2}, {2, 1}, {0, 2}, {2, 0}};
  for (int i = 0; i < 3; ++i) quad[i] = tri[kOrder[splitCase][i]];
  quad[3] = lerpVertex(tri[kX[splitCase][0]], tri[kX[splitCase][1]], 1e-5f);
  quad[3].zeroNormal = tri[0].zeroNormal || tri[1].zeroNormal || tri[2].zeroNormal;
}

// ---- The key of a polygon call ----
// Everything of a polygon call that decides its object beside the world's
// state: its corners, its kind and its attribute's place and transform. A
// 64-bit hash of four multiply-rotate lanes; the attribute's part is kept
// while the attribute's fields stay the same (most calls share one).

inline uint64_t rotateLeft(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull, kPrime2 = 0xC2B2AE3D27D4EB4Full, kPrime3 = 0x165667B19E3779F9ull;

inline uint64_t lane(uint64_t acc, uint64_t in) { return rotateLeft(acc + in * kPrime2, 31) * kPrime1; }

inline uint64_t finish(uint64_t h) {
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  return h ^ (h >> 32);
}

// Hash of words 32-bit words (an even count).
uint64_t hashWords(uint32_t const* words, int count, uint64_t seed) {
  uint64_t l[4] = {seed + kPrime1, seed ^ kPrime2, seed + kPrime3, seed - kPrime1};
  const int pairs = count / 2;
  int i = 0;
  auto pair = [words](int at) { return uint64_t(words[2 * at]) | (uint64_t(words[2 * at + 1]) << 32); };
  for (; i + 4 <= pairs; i += 4)
    for (int j = 0; j < 4; ++j) l[j] = lane(l[j], pair(i + j));
  for (int j = 0; i < pairs; ++i, ++j) l[j] = lane(l[j], pair(i));
  return finish(rotateLeft(l[0], 1) + rotateLeft(l[1], 7) + rotateLeft(l[2], 12) + rotateLeft(l[3], 18) +
                uint64_t(count));
}

struct AttributePart {
  TR_Transform objectToWorld;
  float displacementBounds;
  int32_t present;
  int32_t unused;
};

uint64_t attributeHash(TR_World* world, int index) {
  // Worlds of different threads keep their own last part.
  thread_local AttributePart last;
  thread_local uint64_t lastHash = 0;
  thread_local bool have = false;
  TR_Attribute const* a = TR_objects_attribute(world, index);
  if (have && (a ? last.present && memcmp(&a->objectToWorld, &last.objectToWorld, sizeof(TR_Transform)) == 0 &&
                       memcmp(&a->displacementBounds, &last.displacementBounds, sizeof(float)) == 0
                 : !last.present))
    return lastHash;
  AttributePart part;
  memset(&part, 0, sizeof(part));
  if (a) {
    part.objectToWorld = a->objectToWorld;
    part.displacementBounds = a->displacementBounds;
    part.present = 1;
  }
  static_assert(sizeof(AttributePart) % 8 == 0, "whole pairs of words");
  uint32_t words[sizeof(AttributePart) / 4];
  memcpy(words, &part, sizeof(part));
  last = part;
  lastHash = hashWords(words, int(sizeof(words) / 4), 0x5EEDull);
  have = true;
  return lastHash;
}

uint64_t polygonKey(TR_World* world, Vertex const given[4], int vertices, bool smooth) {
  uint32_t words[46];
  memset(words, 0, sizeof(words));
  float values[44];
  memset(values, 0, sizeof(values));
  for (int v = 0; v < vertices && v < 4; ++v) {
    float* out = values + 11 * v;
    memcpy(out, given[v].P, sizeof(given[v].P));
    memcpy(out + 3, given[v].PRef, sizeof(given[v].PRef));
    memcpy(out + 6, given[v].N, sizeof(given[v].N));
    memcpy(out + 9, given[v].st, sizeof(given[v].st));
  }
  memcpy(words, values, sizeof(values));
  words[44] = uint32_t(vertices) | (smooth ? 0x100u : 0u);
  words[45] = uint32_t(world->currentAttribute);
  // The object takes attribute 0 for none; the normals the attribute named.
  const int attribute = world->currentAttribute > 0 ? world->currentAttribute : 0;
  const uint64_t a = attributeHash(world, attribute);
  const uint64_t b = world->currentAttribute == attribute ? a : attributeHash(world, world->currentAttribute);
  return finish(hashWords(words, 46, a) ^ rotateLeft(b, 17));
}

void polygonV(TR_World* world, int vertices, int n, char const** tokens, void** values, bool smooth) {
  if (!world) return;
  SurfaceData data;
  if (!data.Read(world, Params{n, tokens, values})) return;
  float const *P = data.P, *N = data.N, *st = data.st, *PRef = data.PRef;
  const int readable = vertices < 0 ? 0 : (vertices > 4 ? 4 : vertices);
  for (int i = 0; i < 3 * readable; ++i)
    if (std::isnan(P[i]) || std::isnan(N[i])) return;
  if (vertices != 3 && vertices != 4) {
    TR_RiErrorPrint(world, 3, 3, "Unsupported polygon type");
    return;
  }
  static const float kDefaultST[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  Vertex given[4];
  for (int v = 0; v < vertices; ++v) {
    memcpy(given[v].P, P + 3 * v, sizeof(given[v].P));
    memcpy(given[v].PRef, (PRef ? PRef : P) + 3 * v, sizeof(given[v].PRef));
    memcpy(given[v].N, N + 3 * v, sizeof(given[v].N));
    memcpy(given[v].st, (st ? st : kDefaultST) + 2 * v, sizeof(given[v].st));
    const float* n3 = given[v].N;
    given[v].zeroNormal = !(n3[0] * n3[0] + n3[1] * n3[1] + n3[2] * n3[2] > 0.0f);
  }
  const int k = sampleToWrite(world);
  // A new polygon outside a motion block: every object made before it is
  // finished, and an exported world writes them out now. When the last
  // exported world made this call's object from the same call in the same
  // state, that world's bytes are this object's and nothing is made.
  if (k == 0 && world->geometrySample == 0) {
    if (TR_XmlWantsPolygonKeys(world)) {
      if (TR_XmlStreamPolygon(world, polygonKey(world, given, vertices, smooth), world->motionSamples <= 1)) return;
    } else {
      TR_XmlStreamObjects(world);
    }
  }
  Vertex quad[4];
  const bool fromTriangle = vertices == 3;
  if (fromTriangle) {
    if (k == 0) world->triangleSplitCase = triangleCase(given);
    triangleToQuad(given, world->triangleSplitCase, quad);
  } else {
    memcpy(quad, given, sizeof(quad));
  }

  const int attribute = world->currentAttribute;
  int lastGiven = -1;
  for (int v = 0; v < 4; ++v) {
    if (quad[v].zeroNormal) continue;
    TR_objectToWorldV_ASI(world, attribute, k, quad[v].N);
    lastGiven = v;
  }
  float replacement[3];
  if (lastGiven >= 0) {
    memcpy(replacement, quad[lastGiven].N, sizeof(replacement));
  } else {
    // No normal at all: the face normal of the first three corners.
    float e1[3], e2[3];
    for (int i = 0; i < 3; ++i) {
      e1[i] = quad[1].P[i] - quad[0].P[i];
      e2[i] = quad[2].P[i] - quad[0].P[i];
    }
    replacement[0] = e1[1] * e2[2] - e1[2] * e2[1];
    replacement[1] = e1[2] * e2[0] - e1[0] * e2[2];
    replacement[2] = e1[0] * e2[1] - e1[1] * e2[0];
    TR_objectToWorldV_ASI(world, attribute, k, replacement);
    if (replacement[0] == 0.0f && replacement[1] == 0.0f && replacement[2] == 0.0f) replacement[1] = 1.0f;
  }
  for (int v = 0; v < 4; ++v)
    if (quad[v].zeroNormal || lastGiven < 0) memcpy(quad[v].N, replacement, sizeof(replacement));

  if (!fromTriangle) {
    int first = 0;
    for (int v = 1; v < 4; ++v)
      if (quad[v].st[0] + quad[v].st[1] < quad[first].st[0] + quad[first].st[1]) first = v;
    Vertex rotated[4];
    for (int v = 0; v < 4; ++v) rotated[v] = quad[(first + v) % 4];
    memcpy(quad, rotated, sizeof(quad));
  }

  TR_Object* object = objectForSample(world, k);
  if (!object) return;
  if (k == 0) TR_XmlNotePolygonObject(world, object);
  // A later sample of a motion block whose first primitive was of another
  // kind (a sphere, a patch) has no corner storage: nothing is written
  // into that object's own data.
  if (object->motionSamples != 0 && !((object->flags & TR_OBJ_POLY_DATA) && object->primData)) {
    TR_RiErrorPrint(world, 3, 3, "Motion block mixes primitive types");
    return;
  }
  const int T = totalSamples(world);
  if (object->motionSamples == 0) {
    object->primData = calloc(size_t(4 * T), sizeof(TR_polyCV));
    if (!object->primData) return;
    object->motionSamples = motionBlockSamples(world);
  }
  object->flags = TR_OBJ_POLY_DATA | 0x10 | TR_OBJ_ALREADY_BEZIER | (fromTriangle ? TR_OBJ_FROM_TRIANGLE : 0);
  if (smooth) {
    object->boundFunc = TR_smoothPolygon_bound;
    object->areaFunc = TR_smoothPolygon_area;
    object->splitFunc = TR_smoothPolygon_split;
    object->diceFunc = TR_smoothPolygon_dice;
  } else {
    object->boundFunc = TR_polygon_bound;
    object->areaFunc = TR_polygon_area;
    object->splitFunc = TR_polygon_split;
    object->diceFunc = TR_polygon_dice;
  }
  if (k >= T) return;
  TR_polyCV* corners = static_cast<TR_polyCV*>(object->primData) + 4 * k;
  static const int kCorner[4] = {0, 1, 3, 2};
  for (int c = 0; c < 4; ++c) {
    Vertex const& v = quad[kCorner[c]];
    TR_polyCV& cv = corners[c];
    memcpy(cv.P, v.P, sizeof(cv.P));
    if (smooth)
      memset(cv.screenP, 0, sizeof(cv.screenP));
    else
      memcpy(cv.screenP, v.P, sizeof(cv.screenP));
    memcpy(cv.PRef, v.PRef, sizeof(cv.PRef));
    memcpy(cv.N, v.N, sizeof(cv.N));
    cv.s = v.st[0];
    cv.t = v.st[1];
  }

  world->geometrySample = k + 1;
  if (world->geometrySample < object->motionSamples) return;
  object->motionSamples = T;
  world->geometrySample = 0;
  if (TR_patchMesh_copySample(world, object) != 0) {
    outOfMemory(world);
    return;
  }
  TR_objects_bound(world, object);
  TR_objects_setScreenMove(world, object);
}

// Finishes a patch-mesh object after sample k: 0 done or more to come, 2 failed.
enum Finish { kMore, kDone, kFailed };
Finish finishPatchSample(TR_World* world, TR_Object* object, int k, bool boundingBox, bool convert) {
  world->geometrySample = k + 1;
  if (world->geometrySample < object->motionSamples) return kMore;
  object->motionSamples = totalSamples(world);
  const int copied = boundingBox ? TR_boundingBox_copySample(world, object) : TR_patchMesh_copySample(world, object);
  if (copied != 0) return kFailed;
  if (convert && TR_patchMesh_convertBicubicToBezier(world, object) != 0) return kFailed;
  world->geometrySample = 0;
  return kDone;
}

}  // namespace

void TR_endGeometrySamples(TR_World* world) {
  if (!world) return;
  if (world->geometrySample != 0 && world->objects) {
    // Its later corners are zeros (a polygon) or missing (a patch): it
    // would be drawn sweeping to the origin, or not be bounded at all.
    TR_Object* object = TR_objects_get(world, world->lastPrimitiveObject);
    if (object && !(object->flags & TR_OBJ_RELEASED)) world->objects->array.MarkForCull(object);
  }
  world->geometrySample = 0;
}

void TR_RiPolygon(TR_World* world, int vertices, ...) {
  TR_COLLECT_AND_CALL(world, vertices, TR_tokens, TR_parms, TR_RiPolygonV(world, vertices, n, TR_tokens, TR_parms));
}

void TR_RiPolygonV(TR_World* world, int vertices, int n, char const** tokens, void** values) {
  polygonV(world, vertices, n, tokens, values, false);
}

void TR_RiSmoothPolygon(TR_World* world, int vertices, ...) {
  TR_COLLECT_AND_CALL(world, vertices, TR_tokens, TR_parms,
                      TR_RiSmoothPolygonV(world, vertices, n, TR_tokens, TR_parms));
}

void TR_RiSmoothPolygonV(TR_World* world, int vertices, int n, char const** tokens, void** values) {
  polygonV(world, vertices, n, tokens, values, true);
}

// ---- Points-polygons ----

void TR_RiPointsPolygons(TR_World* world, int polygons, int const* vertexCounts, int const* vertexIndices, ...) {
  TR_COLLECT_AND_CALL(world, vertexIndices, TR_tokens, TR_parms,
                      TR_RiPointsPolygonsV(world, polygons, vertexCounts, vertexIndices, n, TR_tokens, TR_parms));
}

void TR_RiPointsPolygonsV(TR_World* world, int polygons, int const* vertexCounts, int const* vertexIndices, int n,
                          char const** tokens, void** values) {
  if (!world) return;
  SurfaceData data;
  if (!data.Read(world, Params{n, tokens, values})) return;
  float const *P = data.P, *N = data.N, *st = data.st, *PRef = data.PRef;
  if (polygons <= 0 || !vertexCounts || !vertexIndices) return;
  // Counts and indices come from the scene description: negative ones
  // would address memory before the arrays.
  long indexTotal = 0;
  int pointCount = 0;
  for (int i = 0; i < polygons; ++i) {
    if (vertexCounts[i] < 0 || indexTotal + vertexCounts[i] > (1L << 28)) {
      TR_RiErrorPrint(world, 42, 1, "Bad parameter in RiPointsPolygons");
      return;
    }
    indexTotal += vertexCounts[i];
  }
  for (long i = 0; i < indexTotal; ++i) {
    if (vertexIndices[i] < 0 || vertexIndices[i] >= (1 << 28)) {
      TR_RiErrorPrint(world, 42, 1, "Bad parameter in RiPointsPolygons");
      return;
    }
    if (vertexIndices[i] + 1 > pointCount) pointCount = vertexIndices[i] + 1;
  }
  // Inside a motion block the later calls are the later samples of the
  // mesh the first call made: a mesh of its own per call would be drawn
  // once at every sample's place instead of blurred between them.
  const int k = sampleToWrite(world);
  TR_Object* object = nullptr;
  if (k == 0) {
    object = objectForSample(world, 0);
    if (!object) return;
    object->boundFunc = TR_pointsPolygons_bound;
    object->areaFunc = TR_pointsPolygons_area;
    object->splitFunc = TR_pointsPolygons_split;
    object->diceFunc = TR_pointsPolygons_dice;
    object->freeFunc = TR_pointsPolygons_free;
    object->flags |= TR_OBJ_POINTS_POLYGONS;

    // Every sample with its arrays in one block, freed in one step.
    const int samples = motionBlockSamples(world);
    const size_t ints = size_t(polygons) + size_t(indexTotal);
    const size_t floats = size_t(pointCount) * 11;
    const size_t perSample = ints * sizeof(int32_t) + floats * sizeof(float);
    const size_t header = size_t(samples) * sizeof(TR_PointsPolygonsSample);
    char* block = static_cast<char*>(calloc(1, header + size_t(samples) * perSample));
    if (!block) {
      TR_objects_remove(world, object);
      return;
    }
    object->primData = block;
    object->motionSamples = samples;
    TR_PointsPolygonsSample* records = reinterpret_cast<TR_PointsPolygonsSample*>(block);
    for (int s = 0; s < samples; ++s) {
      char* data = block + header + size_t(s) * perSample;
      TR_PointsPolygonsSample& r = records[s];
      r.numPolygons = polygons;
      r.numIndices = int32_t(indexTotal);
      r.numPoints = pointCount;
      r.P = reinterpret_cast<float*>(data);
      r.N = r.P + 3 * size_t(pointCount);
      r.st = r.N + 3 * size_t(pointCount);
      r.PRef = r.st + 2 * size_t(pointCount);
      r.vertexCounts = reinterpret_cast<int32_t*>(r.PRef + 3 * size_t(pointCount));
      r.vertexIndices = r.vertexCounts + polygons;
    }
  } else {
    object = objectForSample(world, k);
    if (!object) return;
    if (!(object->flags & TR_OBJ_POINTS_POLYGONS) || !object->primData || k >= object->motionSamples) {
      TR_RiErrorPrint(world, 3, 3, "Motion block mixes primitive types");
      return;
    }
  }
  TR_PointsPolygonsSample* records = static_cast<TR_PointsPolygonsSample*>(object->primData);
  TR_PointsPolygonsSample& r = records[k];
  // A later sample's arrays were sized by the first: a mesh that changes
  // its polygons between samples cannot be blurred and is dropped.
  if (r.numPolygons != polygons || r.numIndices != indexTotal || r.numPoints != pointCount ||
      (k > 0 && (memcmp(records[0].vertexCounts, vertexCounts, size_t(polygons) * sizeof(int32_t)) != 0 ||
                 memcmp(records[0].vertexIndices, vertexIndices, size_t(indexTotal) * sizeof(int32_t)) != 0))) {
    TR_objects_cull(world, object);
    world->geometrySample = 0;
    return;
  }
  memcpy(r.vertexCounts, vertexCounts, size_t(polygons) * sizeof(int32_t));
  memcpy(r.vertexIndices, vertexIndices, size_t(indexTotal) * sizeof(int32_t));
  memcpy(r.P, P, size_t(pointCount) * 3 * sizeof(float));
  memcpy(r.N, N, size_t(pointCount) * 3 * sizeof(float));
  memcpy(r.PRef, PRef ? PRef : P, size_t(pointCount) * 3 * sizeof(float));
  if (st) {
    memcpy(r.st, st, size_t(pointCount) * 2 * sizeof(float));
  } else {
    static const float kDefaultST[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    memcpy(r.st, kDefaultST, size_t(pointCount < 4 ? pointCount : 4) * 2 * sizeof(float));
  }
  const int next = k + 1;
  world->geometrySample = next >= object->motionSamples ? 0 : next;
}

// ---- Patch meshes and bounding boxes ----

void TR_RiPatchMesh(TR_World* world, char const* type, int nu, char const* uWrap, int nv, char const* vWrap, ...) {
  TR_COLLECT_AND_CALL(world, vWrap, TR_tokens, TR_parms,
                      TR_RiPatchMeshV(world, type, nu, uWrap, nv, vWrap, n, TR_tokens, TR_parms));
}

void TR_RiPatchMeshV(TR_World* world, char const*, int nu, char const*, int nv, char const*, int n, char const** tokens,
                     void** values) {
  if (!world) return;
  const Params p{n, tokens, values};
  const int k = sampleToWrite(world);
  TR_Object* object = gridObjectForSample(world, k);
  if (!object) return;
  const int T = totalSamples(world);
  if (!ensureGrids(world, object, T) || k >= T || !makeGrid(object, k, nu, nv)) return;
  float const* P = p.floats("P");
  if (!P) {
    TR_RiErrorPrint(world, 3, 3, "No P specified!");
    world->objects->array.MarkForCull(object);
    return;
  }
  float const* PRef = p.floats("PRef");
  TR_Grid& grid = object->grids[k];
  for (int i = 0; i < nu * nv; ++i) {
    memcpy(grid.cvs[i].P, P + 3 * i, 3 * sizeof(float));
    memcpy(grid.cvs[i].PRef, (PRef ? PRef : P) + 3 * i, 3 * sizeof(float));
  }
  // A failed copy or conversion leaves the counter where it is.
  const int counter = world->geometrySample;
  if (finishPatchSample(world, object, k, false, true) == kFailed) world->geometrySample = counter;
}

void TR_RiBoundingBox(TR_World* world, ...) {
  va_list args;
  va_start(args, world);
  const int n = TR_collectTokens(world, args, TR_tokens, TR_parms);
  va_end(args);
  if (n >= 0) TR_RiBoundingBoxV(world, n, TR_tokens, TR_parms);
}

void TR_RiBoundingBoxV(TR_World* world, int n, char const** tokens, void** values) {
  if (!world) return;
  const Params p{n, tokens, values};
  const int k = sampleToWrite(world);
  TR_Object* object = gridObjectForSample(world, k);
  if (!object) return;
  const int T = totalSamples(world);
  if (!ensureGrids(world, object, T) || k >= T || !makeGrid(object, k, 8, 1)) return;
  float const* P = p.floats("P");
  if (!P) {
    TR_RiErrorPrint(world, 3, 3, "No P specified!");
    world->objects->array.MarkForCull(object);
    return;
  }
  float const* PRef = p.floats("PRef");
  for (int i = 0; i < 8; ++i) {
    memcpy(object->grids[k].cvs[i].P, P + 3 * i, 3 * sizeof(float));
    memcpy(object->grids[k].cvs[i].PRef, (PRef ? PRef : P) + 3 * i, 3 * sizeof(float));
  }
  if (finishPatchSample(world, object, k, true, false) == kFailed) outOfMemory(world);
}

// ---- Spheres ----

void TR_RiSphere(TR_World* world, float radius, float zMin, float zMax, float sweep, ...) {
  TR_COLLECT_AND_CALL(world, sweep, TR_tokens, TR_parms,
                      TR_RiSphereV(world, radius, zMin, zMax, sweep, n, TR_tokens, TR_parms));
}

void TR_RiSphereV(TR_World* world, float radius, float zMin, float zMax, float sweep, int, char const**, void**) {
  if (!world) return;
  const int k = sampleToWrite(world);
  TR_Object* object = gridObjectForSample(world, k);
  if (!object) return;
  setCatmullRomBasis(world);
  const int T = totalSamples(world);
  if (!ensureGrids(world, object, T) || k >= T || !makeGrid(object, k, 12, 9)) {
    outOfMemory(world);
    return;
  }
  const double toRadians = M_PI / 180.0;
  const double half = radius / 2.0;
  double start = 180.0;
  for (int step = 0; step < 18000; ++step) {
    const double a = step * 0.01;
    if (-half * std::cos(a * toRadians) >= zMin) {
      start = a;
      break;
    }
  }
  if (start < 1e-5) start = 1e-4;
  double end = 0.0;
  for (int step = 0; step < 18000; ++step) {
    const double e = 180.0 - step * 0.01;
    if (-half * std::cos(e * toRadians) <= zMax) {
      end = e;
      break;
    }
  }
  if (end > 179.99999) end = 179.9999;
  const double range = end - start;
  TR_Grid& grid = object->grids[k];
  for (int i = 0; i < 9; ++i) {
    const double polar = (start + (i - 1) * range / 6.0) * toRadians;
    for (int j = 0; j < 12; ++j) {
      const double longitude = (j - 1) * double(sweep) / 9.0 * toRadians;
      TR_CV& cv = grid.cvs[i * 12 + j];
      cv.P[0] = float(-radius * std::sin(polar) * std::cos(longitude));
      cv.P[1] = float(radius * std::sin(polar) * std::sin(longitude));
      cv.P[2] = float(radius * std::cos(polar));
      memcpy(cv.PRef, cv.P, sizeof(cv.P));
    }
  }
  if (finishPatchSample(world, object, k, false, true) == kFailed) outOfMemory(world);
}

// ---- Points ----

void TR_RiPoints(TR_World* world, int points, ...) {
  TR_COLLECT_AND_CALL(world, points, sGeometryTokens, sGeometryValues,
                      TR_RiPointsV(world, points, n, sGeometryTokens, sGeometryValues));
}

void TR_RiPointsV(TR_World* world, int points, int n, char const** tokens, void** values) {
  if (!world || points <= 0 || !world->camera) return;
  const Params p{n, tokens, values};
  float const* P = p.floats("P");
  if (!P) return;
  float const* widths = p.floats("width");
  const int k = sampleToWrite(world);
  const int T = totalSamples(world);
  TR_Object* last = nullptr;
  for (int point = 0; point < points; ++point) {
    TR_Object* object = nullptr;
    if (k == 0) {
      object = newObject(world);
      if (!object) return;
      if (point == 0) world->lastPrimitiveObject = world->objects->count - 1;
      setCatmullRomBasis(world);
    } else {
      object = TR_objects_get(world, world->lastPrimitiveObject + point);
      if (!awaitsSample(object, k) || object->grids[0].nu != 4 || object->grids[0].nv != 4) {
        if (point == 0 && mixesKinds(object)) {
          TR_RiErrorPrint(world, 3, 3, "Motion block mixes primitive types");
          return;
        }
        continue;
      }
    }
    last = object;
    if (!ensureGrids(world, object, T) || k >= T || !makeGrid(object, k, 4, 4)) return;
    const float w = widths ? widths[point] : 1.0f;
    float const* at = P + 3 * point;
    double d[3];
    for (int i = 0; i < 3; ++i) d[i] = double(at[i]) - world->camera->eyePosition[i];
    d[0] += w / 2.0;
    d[1] += w / 2.0;
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (double& c : d) {
      if (length > 0) c /= length;
      // Zero components would divide by zero below.
      if (c == 0.0) c = 0.001;
    }
    double yaw = std::atan(d[0] / d[2]) * 180.0 / M_PI;
    if (d[2] >= 0) yaw += 180.0;
    const double pitch = std::atan(d[1] / std::sqrt(d[0] * d[0] + d[2] * d[2])) * 180.0 / M_PI;
    const double y = yaw * M_PI / 180.0, q = pitch * M_PI / 180.0;
    const double U0[3] = {std::cos(y), 0.0, -std::sin(y)};
    const double V0[3] = {std::sin(y) * std::sin(q), std::cos(q), std::cos(y) * std::sin(q)};
    double U[3], V[3];
    for (int i = 0; i < 3; ++i) {
      U[i] = U0[i] + 1e-5 * V0[i];
      V[i] = V0[i] - 1e-5 * U0[i];
    }
    TR_Grid& grid = object->grids[k];
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) {
        TR_CV& cv = grid.cvs[j * 4 + i];
        for (int c = 0; c < 3; ++c) cv.P[c] = float(at[c] + (i - 1) * w * U[c] + (j - 1) * w * V[c]);
        memcpy(cv.PRef, cv.P, sizeof(cv.P));
      }
    if (k >= object->motionSamples - 1) {
      object->motionSamples = T;
      if (TR_patchMesh_copySample(world, object) != 0 || TR_patchMesh_convertBicubicToBezier(world, object) != 0) {
        outOfMemory(world);
        return;
      }
    }
  }
  if (!last) return;
  const int next = k + 1;
  world->geometrySample = next >= last->motionSamples ? 0 : next;
}

// ---- Curves ----

void TR_RiCurves(TR_World* world, char const* type, int curves, int const* vertexCounts, char const* wrap, ...) {
  if (curves == 0) return;
  TR_COLLECT_AND_CALL(world, wrap, sGeometryTokens, sGeometryValues,
                      TR_RiCurvesV(world, type, curves, vertexCounts, wrap, n, sGeometryTokens, sGeometryValues));
}

void TR_RiCurvesV(TR_World* world, char const*, int curves, int const* vertexCounts, char const*, int n,
                  char const** tokens, void** values) {
  if (!world || curves <= 0 || !vertexCounts) return;
  const Params p{n, tokens, values};
  float const* P = p.floats("P");
  if (!P) return;
  float const* width = p.floats("width");
  float const* PRef = p.floats("PRef");
  float const* rootWidth = p.floats("rootwidth");
  float const* tipWidth = p.floats("tipwidth");
  float const* stref = p.floats("stref");
  const int k = sampleToWrite(world);
  const int T = totalSamples(world);
  TR_Object* last = nullptr;
  bool reached = false;
  int found = 0;
  long position = 0;
  for (int curve = 0; curve < curves; ++curve) {
    const int count = vertexCounts[curve];
    float const* points = P + 3 * position;
    float const* refs = (PRef ? PRef : P) + 3 * position;
    position += count > 0 ? count : 0;
    if (count < 2) continue;
    TR_Object* object = nullptr;
    if (k == 0) {
      object = newObject(world);
      if (!object) return;
      if (found == 0) world->lastPrimitiveObject = world->objects->count - 1;
      setCatmullRomBasis(world);
    } else {
      object = TR_objects_get(world, world->lastPrimitiveObject + found);
    }
    ++found;
    if (k > 0) {
      if (!awaitsSample(object, k) || object->grids[0].nv != 1) {
        if (found == 1 && mixesKinds(object)) {
          TR_RiErrorPrint(world, 3, 3, "Motion block mixes primitive types");
          return;
        }
        continue;
      }
      reached = true;
      // A curve of another vertex count than its first sample cannot be
      // blurred between them: its spans past the shorter sample would
      // sweep to the origin. It is dropped.
      if (object->grids[0].nu != count + 2) {
        TR_objects_remove(world, object);
        continue;
      }
    }
    last = object;
    if (!ensureGrids(world, object, T) || k >= T || !makeGrid(object, k, count + 2, 1)) return;
    bool hasNaN = false;
    for (int i = 0; i < 3 * count; ++i) hasNaN = hasNaN || std::isnan(points[i]);
    if (hasNaN) {
      // Nothing may be rendered from its unfilled control vertices.
      TR_objects_remove(world, object);
      continue;
    }
    if (stref) {
      object->uniformST[0] = stref[2 * curve];
      object->uniformST[1] = stref[2 * curve + 1];
      object->hasUniformST = 1;
    }
    float root = 0.2f, tip = 0.2f;
    if (width) {
      root = tip = width[curve] * 0.2f;
    } else if (rootWidth) {
      root = rootWidth[curve] * 0.2f;
      tip = tipWidth ? tipWidth[curve] * 0.2f : root;
    }
    TR_CV* cvs = object->grids[k].cvs;
    for (int j = 0; j < count; ++j) {
      TR_CV& cv = cvs[j + 1];
      memcpy(cv.P, points + 3 * j, sizeof(cv.P));
      memcpy(cv.PRef, refs + 3 * j, sizeof(cv.PRef));
      cv.shadeScalar = root + (tip - root) * float(j) / float(count - 1);
    }
    for (int c = 0; c < 3; ++c) {
      cvs[0].P[c] = 2 * cvs[1].P[c] - cvs[2].P[c];
      cvs[0].PRef[c] = 2 * cvs[1].PRef[c] - cvs[2].PRef[c];
      cvs[count + 1].P[c] = 2 * cvs[count].P[c] - cvs[count - 1].P[c];
      cvs[count + 1].PRef[c] = 2 * cvs[count].PRef[c] - cvs[count - 1].PRef[c];
    }
    cvs[0].shadeScalar = cvs[1].shadeScalar;
    cvs[count + 1].shadeScalar = cvs[count].shadeScalar;
    if (k >= object->motionSamples - 1) {
      object->motionSamples = T;
      if (TR_patchMesh_copySample(world, object) != 0 || TR_curves_convertBicubicToBezier(world, object) != 0) return;
    }
  }
  if (!last) {
    // A later sample that met none of the first call's curves belongs to
    // no primitive of this kind: the one still waiting for it (a polygon
    // before it in the block) is left to the block's end.
    if (k == 0 || reached) world->geometrySample = 0;
    return;
  }
  const int next = k + 1;
  world->geometrySample = next >= last->motionSamples ? 0 : next;
}

// ---- Guide curves ----

void TR_RiGuideCurves(TR_World* world, char const* type, int unused, int verticesPerCurve, int groups,
                      int guidesPerGroup, int const* guideIndices, int const* curvesPerGroup, char const* wrap, ...) {
  TR_COLLECT_AND_CALL(world, wrap, sGeometryTokens, sGeometryValues,
                      TR_RiGuideCurvesV(world, type, unused, verticesPerCurve, groups, guidesPerGroup, guideIndices,
                                        curvesPerGroup, wrap, n, sGeometryTokens, sGeometryValues));
}

void TR_RiGuideCurvesV(TR_World* world, char const* type, int, int verticesPerCurve, int groups, int guidesPerGroup,
                       int const* guideIndices, int const* curvesPerGroup, char const* wrap, int n,
                       char const** tokens, void** values) {
  if (!world) return;
  const int g = guidesPerGroup;
  if (g < 2 || g > 4) {
    TR_RiErrorPrint(world, 42, 1, "Bad parameter in RiGuideCurves");
    return;
  }
  TR_platform_srandom(1234);
  const Params p{n, tokens, values};
  float const* P = p.floats("P");
  float const* width = p.floats("width");
  if (!P || groups <= 0 || !guideIndices || !curvesPerGroup) return;
  // A guide before the first would be read from memory before the points.
  for (long i = 0; i < long(groups) * g; ++i)
    if (guideIndices[i] < 0) {
      TR_RiErrorPrint(world, 42, 1, "Bad parameter in RiGuideCurves");
      return;
    }
  const int v = verticesPerCurve;
  for (int f = 0; f < groups; ++f) {
    int const* guides = guideIndices + f * g;
    const int count = curvesPerGroup[f];
    if (count <= 0) continue;
    float* points = static_cast<float*>(calloc(size_t(count) * size_t(v > 0 ? v : 0) * 3 + 1, sizeof(float)));
    float* widths = static_cast<float*>(calloc(size_t(count), sizeof(float)));
    int* counts = static_cast<int*>(calloc(size_t(count), sizeof(int)));
    if (!points || !widths || !counts) {
      free(points);
      free(widths);
      free(counts);
      return;
    }
    for (int c = 0; c < count; ++c) {
      const float u = TR_platform_random();
      const float t = g >= 3 ? TR_platform_random() : 0.0f;
      counts[c] = v;
      // Without widths, width 1 gives the curve call's own default width.
      widths[c] = width ? width[guides[0]] + (width[guides[1]] - width[guides[0]]) * u : 1.0f;
      for (int j = 0; j < v; ++j) {
        float* out = points + (size_t(c) * size_t(v) + size_t(j)) * 3;
        for (int axis = 0; axis < 3; ++axis) {
          auto at = [&](int guide) { return P[(size_t(guides[guide]) * size_t(v) + size_t(j)) * 3 + size_t(axis)]; };
          const float a = at(0) + (at(1) - at(0)) * u;
          if (g == 2) {
            out[axis] = a;
          } else if (g == 3) {
            out[axis] = a + (at(2) - a) * t * t;
          } else {
            const float b = at(2) + (at(3) - at(2)) * u;
            out[axis] = a + (b - a) * t;
          }
        }
      }
    }
    char const* curveTokens[] = {"P", "width"};
    void* curveValues[] = {points, widths};
    TR_RiCurvesV(world, type, count, counts, wrap, 2, curveTokens, curveValues);
    free(points);
    free(widths);
    free(counts);
  }
}
