// Ray-traceable primitives made from the world's render objects, the
// accelerator over them, and hit records turned into shading globals.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "TR_Builtins.h"
#include "TR_Objects.h"
#include "TR_PageVector.h"
#include "TR_Pipeline.h"
#include "TR_Platform.h"
#include "TR_Ray.h"
#include "TR_Stores.h"
#include "TR_Threads.h"
#include "TR_World.h"

namespace {

inline TRAX_Vector3 V3(float const* a) { return TR_TRAX_TR_point3ToTRAX_Vector3(a); }

// Widens the box from bounds[0] (low) to bounds[1] (high). Null bounds are skipped, and a NaN
// coordinate fails both comparisons, so it leaves its axis as it was.
void grow(float bounds[2][3], float const p[3]) {
  if (!bounds) return;
  for (int i = 0; i < 3; ++i) {
    if (p[i] < bounds[0][i]) bounds[0][i] = p[i];
    if (p[i] > bounds[1][i]) bounds[1][i] = p[i];
  }
}

// An object without an attribute counts as not traceable. The counting and making loops of
// TR_TRAX_createTriangles share this test and have to agree on its answer.
bool rayTraceable(TR_World* world, TR_Object const* object) {
  TR_Attribute const* a = TR_objects_attribute(world, int(object->attributeIndex));
  return a && (a->flags & TR_ATTR_IN_RAY_SCENE) != 0;
}

// Runs the displacement pass of the object's surface tree on one point;
// false (g untouched) when the attribute has no surface tree.
bool displacePoint(TR_World* world, TR_Object* object, float const P[3], float const PRef[3], float const N[3],
                   float s, float t, TR_Globals& g) {
  TR_Attribute* a = TR_objects_attribute(world, int(object->attributeIndex));
  // This is set even when the function then returns false; TR_TRAX_createTriangles saves and
  // restores the value around all its calls.
  world->currentAttribute = int32_t(object->attributeIndex);
  SMP_node* root = TR_TRAX_surfaceRoot(a);
  if (!root) return false;
  memset(&g, 0, sizeof(g));
  for (int i = 0; i < 3; ++i) {
    g.Cs[i] = g.Os[i] = 1.0f;
    g.P[i] = P[i];
    g.PRef[i] = PRef[i];
    g.N[i] = N[i];
    // A lone point has no neighbours to measure derivatives from, so they get one small constant
    // on all axes instead of the zero left by memset.
    g.dPdu[i] = g.dPdv[i] = g.dNdu[i] = g.dNdv[i] = 0.001f;
  }
  const float l = std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]);
  if (l > 0.0f)
    for (int i = 0; i < 3; ++i) g.I[i] = P[i] / l;
  g.u = g.s = s;
  g.v = g.t = t;
  g.gridDu = g.gridDv = g.du = g.dv = 0.001;
  // The tree runs in mode 2 for this one call; the caller's mode has to come back afterwards,
  // since later shading reads the same world field.
  const int32_t mode = world->shadingMode;
  world->shadingMode = 2;
  SMP_shadernode_object(world, root, &g, 0);
  world->shadingMode = mode;
  return true;
}

// Displaces one polygon corner; a result with a NaN keeps the corner.
void displaceCorner(TR_World* world, TR_Object* object, float P[3], float const PRef[3], float const N[3], float s,
                    float t) {
  TR_Globals g;
  if (!displacePoint(world, object, P, PRef, N, s, t, g)) return;
  // All three coordinates are tested before the first is written, so a corner is never left half
  // displaced.
  if (std::isnan(g.P[0]) || std::isnan(g.P[1]) || std::isnan(g.P[2])) return;
  for (int i = 0; i < 3; ++i) P[i] = g.P[i];
}

// A vector of length zero comes back unchanged rather than as NaN, so degenerate edges give a zero
// normal further on.
inline TRAX_Vector3 unitV(TRAX_Vector3 a) {
  const float l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  return l > 0.0f ? TRAX_Vector3{a.x / l, a.y / l, a.z / l} : a;
}

inline TRAX_Vector3 sub(float const* a, float const* b) { return TRAX_Vector3{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// Triangles of one patch window: rows and columns of quads over a 4 x 4
// grid (3 x 3 windows of Bezier meshes).
int patchWindows(TR_Object const* object) {
  if (!object->grids) return 0;
  const int nu = object->grids[0].nu, nv = object->grids[0].nv;
  if (nu <= 3 || nv <= 3 || !object->grids[0].cvs) return 0;
  // Neighbouring windows share a row or column, so each further window needs 3 more points: 7 x 4
  // points give 2 * 1 = 2 windows, while 6 x 4 still give 1. This must match the steps of the
  // loops in TR_TRAX_triangulatePatch.
  return ((nu - 1) / 3) * ((nv - 1) / 3);
}

// A hair segment object: curve segment records and the curve operations.
bool isHairSegment(TR_Object const* object) {
  // The object's free function tells curve records apart from other primData, which has to be
  // certain before makeRibbon casts it.
  return !object->grids && object->primData && object->freeFunc == TR_curves_free;
}

bool isPolygon(TR_Object const* object) {
  // One masked comparison asks for two things: the polygon bit is set and the culled bit is clear.
  return (object->flags & (TR_OBJ_POLY_DATA | TR_OBJ_CULLED)) == TR_OBJ_POLY_DATA && object->primData &&
         !object->grids;
}

// Primitives the object gives: 18 per patch window, one or two triangles
// per polygon, one ribbon per hair segment.
uint64_t primitivesOf(TR_Object const* object) {
  // These counts may be too high but must not be too low: TR_TRAX_createTriangles sizes the
  // pointer array from them, and the making functions write to it without a bounds check. The
  // product is widened to 64 bits first.
  if (object->grids) return uint64_t(patchWindows(object)) * 18u;
  if (isPolygon(object)) return (object->flags & TR_OBJ_FROM_TRIANGLE) ? 1 : 2;
  if (isHairSegment(object)) return 1;
  return 0;
}

// A frame's triangles are made side by side in the world's triangle block
// when it has room: no allocation per triangle, and they do not take the
// places of the polygons' corners freed meanwhile, which can then go back to
// the system as whole pages.
TRAX_Triangle* makeTriangle(TR_World* world, TR_Object const* object, TRAX_Vector3 const P[3],
                            TRAX_Vector2 const st[3], TRAX_Vector3 const N[3], TRAX_Vector3 const PRef[3]) {
  if (world->rayTriangleBlock && world->rayTriangleBlockUsed < world->rayTriangleBlockSize) {
    // Placement new puts the triangle in memory the block owns, so it must be destroyed by a
    // destructor call and not by delete. A full or absent block leads to the plain new below.
    void* slot = static_cast<TRAX_Triangle*>(world->rayTriangleBlock) + world->rayTriangleBlockUsed++;
    return new (slot) TRAX_Triangle(P[0], P[1], P[2], st[0], st[1], st[2], N[0], N[1], N[2], PRef[0], PRef[1],
                                    PRef[2], int(object->attributeIndex), object->objectId);
  }
  return new TRAX_Triangle(P[0], P[1], P[2], st[0], st[1], st[2], N[0], N[1], N[2], PRef[0], PRef[1], PRef[2],
                           int(object->attributeIndex), object->objectId);
}

// Tells by address whether a primitive lies in the used part of either block.
// TR_TRAX_clearTriangles needs this to choose between a bare destructor call and delete, so the
// used counts must stay intact until the last primitive is gone.
bool inTriangleBlock(TR_World const* world, TRAX_Intersectable const* p) {
  TRAX_Triangle const* first = static_cast<TRAX_Triangle const*>(world->rayTriangleBlock);
  TRAX_MeshTriangle const* mesh = static_cast<TRAX_MeshTriangle const*>(world->rayMeshTriangleBlock);
  void const* at = p;
  return (first && at >= static_cast<void const*>(first) &&
          at < static_cast<void const*>(first + world->rayTriangleBlockUsed)) ||
         (mesh && at >= static_cast<void const*>(mesh) &&
          at < static_cast<void const*>(mesh + world->rayMeshTriangleBlockUsed));
}

// While a frame's triangles are made, the polygons' corners go into the
// world's corner table once each (to the bit: the triangles' edges are
// their differences), found again through an open-addressed table of
// corner numbers plus one.
struct CornerSharing {
  TR_World* world = nullptr;
  uint32_t capacity = 0;  // corners the table has room for
  // Zero marks an empty slot and s stands for corner s - 1. The size must stay a power of two
  // (1024 at first, then doubled), because positions are taken with the mask size - 1.
  std::vector<uint32_t> slots;

  static uint32_t hashOf(TR_SharedCorner const& c) { return TR_hashSharedCorner(c); }

  TRAX_MeshCorner const* table() const { return static_cast<TRAX_MeshCorner const*>(world->rayCornerTable); }

  void grow() {
    std::vector<uint32_t> grown(2 * slots.size(), 0u);
    const size_t mask = grown.size() - 1;
    // The slots hold numbers alone, so each corner is read from the table again for its hash. The
    // entries are known to differ, so probing looks for an empty slot without comparing.
    for (uint32_t s : slots) {
      if (!s) continue;
      size_t at = hashOf(table()[s - 1]) & mask;
      while (grown[at]) at = (at + 1) & mask;
      grown[at] = s;
    }
    slots.swap(grown);
  }

  // The corner's number in the table; false when the table is full.
  bool share(TRAX_MeshCorner const& c, uint32_t* index) {
    const uint32_t used = world->rayCornerTableUsed;
    // Growing before the lookup keeps the table at most half full, so probing always meets an
    // empty slot and ends. With 1024 slots the growth comes once 512 corners are in: 2 * 513 >
    // 1024.
    if (2 * (size_t(used) + 1) > slots.size()) grow();
    const size_t mask = slots.size() - 1;
    size_t at = hashOf(c) & mask;
    while (slots[at] && memcmp(&table()[slots[at] - 1], &c, sizeof(c)) != 0) at = (at + 1) & mask;
    if (!slots[at]) {
      // A full table refuses new corners only; one already present was found by the probing above
      // and still gets its number.
      if (used >= capacity) return false;
      static_cast<TRAX_MeshCorner*>(world->rayCornerTable)[used] = c;
      // The raised count is the corner's number plus one: the corner stored at 5 makes the count
      // 6, the slot holds 6, and the index given back is 5.
      slots[at] = ++world->rayCornerTableUsed;
    }
    *index = slots[at] - 1;
    return true;
  }
};

// The sharing of the frame being made on this thread, if any.
thread_local CornerSharing* tSharing = nullptr;

// Shared corners as the surface's shader displaced them, by corner number:
// a corner that several polygons of one attribute name is displaced once
// (the shader's result is a function of the point, its attribute and its
// surface values alone, as the shade-once of shared grid vertices takes
// it).
struct DisplacedCorners {
  TR_PageVector<uint32_t> attribute;  // the attribute's index plus one; 0: not displaced yet
  // Three floats for each corner number, meaningful only where the attribute entry is not 0.
  TR_PageVector<float> P;
};
// Null when displaced corners are not being remembered; each polygon then runs the shader for its
// own corners.
thread_local DisplacedCorners* tDisplaced = nullptr;

TRAX_MeshCorner meshCorner(TRAX_Vector3 const& P, TRAX_Vector2 const& st, TRAX_Vector3 const& N,
                           TRAX_Vector3 const& PRef) {
  TRAX_MeshCorner c;
  // Corners are compared with memcmp, so bytes that no assignment below reaches must be the same
  // in all of them.
  memset(&c, 0, sizeof(c));
  TR_TRAX_TRAX_Vector3toTR_point3(P, c.P);
  TR_TRAX_TRAX_Vector3toTR_point3(PRef, c.PRef);
  TR_TRAX_TRAX_Vector3toTR_point3(N, c.N);
  c.s = st.x;
  c.t = st.y;
  return c;
}

// A polygon's triangle as one that names shared corners when the frame's
// tables have room, else as a triangle of its own. named, when given, are
// the polygon's own shared corners, which the triangle's corners are to
// the bit.
TRAX_Intersectable* makePolygonTriangle(TR_World* world, TR_Object const* object, TRAX_Vector3 const P[3],
                                        TRAX_Vector2 const st[3], TRAX_Vector3 const N[3],
                                        TRAX_Vector3 const PRef[3], uint32_t const* named) {
  CornerSharing* sharing = tSharing;
  // The world is checked because the sharing belongs to the one world whose frame this thread is
  // making; another world's triangles take the plain path.
  if (sharing && sharing->world == world && world->rayMeshTriangleBlockUsed < world->rayMeshTriangleBlockSize) {
    // The polygon's corners already stand in the objects' corner table, so nothing is added to the
    // ray corner table and no hashing is needed.
    if (named) {
      void* slot = static_cast<TRAX_MeshTriangle*>(world->rayMeshTriangleBlock) + world->rayMeshTriangleBlockUsed++;
      return new (slot) TRAX_MeshTriangle(world->objects->cornerTable, named[0], named[1], named[2],
                                          int(object->attributeIndex), object->objectId);
    }
    uint32_t index[3];
    bool shared = true;
    // The loop stops at the first corner that finds no room. Corners entered before it stay in the
    // table, where later triangles can find them, and this triangle falls through to makeTriangle.
    for (int k = 0; k < 3 && shared; ++k) shared = sharing->share(meshCorner(P[k], st[k], N[k], PRef[k]), &index[k]);
    if (shared) {
      void* slot = static_cast<TRAX_MeshTriangle*>(world->rayMeshTriangleBlock) + world->rayMeshTriangleBlockUsed++;
      return new (slot) TRAX_MeshTriangle(sharing->table(), index[0], index[1], index[2],
                                          int(object->attributeIndex), object->objectId);
    }
  }
  // The plain block is sized for patch triangles alone, so a polygon triangle placed there can
  // push a later patch triangle to the heap.
  return makeTriangle(world, object, P, st, N, PRef);
}

// Skipped objects' corners freed by the pre-pass go back to the system after
// every 16 MB of them.
void noteSkippedReleased(size_t* freed, size_t bytes) {
#ifdef __GLIBC__
  *freed += bytes;
  // malloc_trim works through the whole heap, so it runs once per 16 MB and not once per object.
  // The count then starts again from zero.
  if (*freed >= (size_t(16) << 20)) {
    *freed = 0;
    malloc_trim(0);
  }
#else
  (void)freed;
  (void)bytes;
#endif
}

}  // namespace

// Appends a polygon's one or two triangles to rayPrimitives at *count, where room must already
// exist. The corners are copied, moved to world space and then displaced, and bounds takes in the
// positions both before and after displacement.
int TR_TRAX_triangulatePoly(TR_World* world, TR_Object* object, int* count, float bounds[2][3]) {
  TR_polyCV c[4];
  // With shared corners primData holds four corner numbers; otherwise it holds the four TR_polyCV
  // themselves. The casts to uint32_t below are valid only in the first case.
  const bool shared = TR_objects_sharesCorners(world, object);
  if (shared)
    TR_objects_cornersOf(world, object, c);
  else
    memcpy(c, object->primData, sizeof(c));
  for (TR_polyCV& cv : c) {
    // Positions alone are transformed; N and PRef stay as the object gives them.
    const TR_point3f w = TR_objectToWorld(world, object, 0, TR_point3f{cv.P[0], cv.P[1], cv.P[2]});
    cv.P[0] = w.x, cv.P[1] = w.y, cv.P[2] = w.z;
    grow(bounds, cv.P);
  }
  DisplacedCorners* displaced = shared ? tDisplaced : nullptr;
  if (world->allowDisplacement)
    for (int k = 0; k < 4; ++k) {
      TR_polyCV& cv = c[k];
      if (displaced) {
        const uint32_t number = static_cast<uint32_t const*>(object->primData)[k];
        // One is added so that attribute index 0 gives key 1 and cannot be mistaken for the 0 of a
        // corner not displaced yet.
        const uint32_t key = object->attributeIndex + 1;
        float* P = &displaced->P[3 * size_t(number)];
        // A corner used under two attributes has one entry, so a change of attribute runs the
        // shader again and overwrites the stored position.
        if (displaced->attribute[number] != key) {
          displaceCorner(world, object, cv.P, cv.PRef, cv.N, cv.s, cv.t);
          memcpy(P, cv.P, sizeof(cv.P));
          displaced->attribute[number] = key;
        } else {
          memcpy(cv.P, P, sizeof(cv.P));
        }
      } else {
        displaceCorner(world, object, cv.P, cv.PRef, cv.N, cv.s, cv.t);
      }
      grow(bounds, cv.P);
    }
  // Where the object's space is the world's and nothing moved its corners,
  // its triangles name its own shared corners.
  uint32_t const* named = shared ? static_cast<uint32_t const*>(object->primData) : nullptr;
  // Comparing P is enough, as nothing above changes the other values. The first difference clears
  // named, which also ends the loop. Zero and minus zero count as different here, which costs the
  // sharing but not correctness.
  for (int k = 0; k < 4 && named; ++k)
    if (memcmp(world->objects->cornerTable[named[k]].P, c[k].P, sizeof(c[k].P)) != 0) named = nullptr;
  TRAX_Vector3 P[3], N[3], PRef[3];
  TRAX_Vector2 st[3];
  TR_TRAX_getPolyTriangle1(c, P, st, N, PRef);
  uint32_t first[3], second[3];
  // These numbers must follow the corner order of TR_TRAX_getPolyTriangle1 (0, 1, 3), as those
  // below follow TR_TRAX_getPolyTriangle2 (0, 3, 2); otherwise a named triangle would differ from
  // its copied values.
  if (named) first[0] = named[0], first[1] = named[1], first[2] = named[3];
  world->rayPrimitives[(*count)++] = makePolygonTriangle(world, object, P, st, N, PRef, named ? first : nullptr);
  // A polygon made from a triangle is covered by corners 0, 1 and 3, so it has no second half.
  if (!(object->flags & TR_OBJ_FROM_TRIANGLE)) {
    TR_TRAX_getPolyTriangle2(c, P, st, N, PRef);
    if (named) second[0] = named[0], second[1] = named[3], second[2] = named[2];
    world->rayPrimitives[(*count)++] = makePolygonTriangle(world, object, P, st, N, PRef, named ? second : nullptr);
  }
  return 0;
}

// Gives each point of a 4 x 4 window the cross product of its unit edges along the row and down
// the column. Edges (1, 0, 0) and (0, 1, 0) give the normal (0, 0, 1). Coinciding points give a
// zero normal.
void TR_TRAX_calculateGeometricNormals(TR_World*, TR_CV* cvs) {
  if (!cvs) return;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      TR_CV& cv = cvs[r * 4 + c];
      // The last column, and below it the last row, has no next point, so the edge from the
      // previous point is used. Both edges keep their direction, and the normals do not turn over
      // at the rim.
      const TRAX_Vector3 a = unitV(c < 3 ? sub(cvs[r * 4 + c + 1].P, cv.P) : sub(cv.P, cvs[r * 4 + c - 1].P));
      const TRAX_Vector3 b = unitV(r < 3 ? sub(cvs[(r + 1) * 4 + c].P, cv.P) : sub(cv.P, cvs[(r - 1) * 4 + c].P));
      const TRAX_Vector3 n = unitV(TRAX_Vector3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x});
      cv.N[0] = n.x, cv.N[1] = n.y, cv.N[2] = n.z;
    }
}

void TR_TRAX_calculateSmoothedNormals(TR_World* world, TR_CV* cvs, float const A[3], float const B[3],
                                      float const C[3], float const D[3]) {
  if (!cvs) return;
  // The patch meshes' bilinear blend over a grid of 4 x 4.
  TR_Grid grid{4, 4, cvs};
  // A temporary object that merely borrows cvs through its one grid, so that the patch mesh
  // routine can be called on a bare window.
  TR_Object shape{};
  shape.grids = &grid;
  TR_patchMesh_calculateSmoothedNormals(world, cvs, &shape, A, B, C, D);
}

// Evaluates a window into a new 4 x 4 grid with blended normals. On 0 the caller owns *out and
// frees it with TR_platform_free; on 2 there is nothing to free.
int TR_TRAX_dice(TR_World* world, TR_Object*, TR_CV* cvs, TR_CV** out) {
  if (!out) return 2;
  *out = nullptr;
  if (!cvs) return 2;
  TR_CV* grid = static_cast<TR_CV*>(TR_platform_malloc(world, 16 * sizeof(TR_CV)));
  if (!grid) return 2;
  float corner[4][3];
  // Entries 0, 3, 12 and 15 are the corners of the 4 x 4 window. Their normals steer the blend, so
  // TR_TRAX_calculateGeometricNormals has to run on the window first.
  memcpy(corner[0], cvs[0].N, sizeof(corner[0]));
  memcpy(corner[1], cvs[3].N, sizeof(corner[1]));
  memcpy(corner[2], cvs[12].N, sizeof(corner[2]));
  memcpy(corner[3], cvs[15].N, sizeof(corner[3]));
  // Thirds with both ends included give 4 points a side, hence 3 x 3 quads; u runs along a row and
  // v down the rows.
  const float steps[4] = {0.0f, 0.33333334f, 0.6666667f, 1.0f};
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 4; ++u) grid[v * 4 + u] = TR_CV_bicubic(steps[u], steps[v], cvs);
  TR_TRAX_calculateSmoothedNormals(world, grid, corner[0], corner[1], corner[2], corner[3]);
  *out = grid;
  return 0;
}

// Turns each 4 x 4 window of the mesh into 18 triangles: copy to world space, corner normals,
// dicing, displacement, then triangles. A return of 2 means a window could not be allocated;
// triangles made before that stay counted in *count.
int TR_TRAX_triangulatePatch(TR_World* world, TR_Object* object, int* count, float bounds[2][3]) {
  TR_Grid const& mesh = object->grids[0];
  const int nu = mesh.nu, nv = mesh.nv;
  if (nu <= 3 || nv <= 3 || !mesh.cvs) return 0;
  // Steps of 3 make neighbouring windows share their border points: with 7 columns, windows start
  // at 0 and 3. Points that do not fill a last window are left out.
  for (int r = 0; r + 3 < nv; r += 3)
    for (int c = 0; c + 3 < nu; c += 3) {
      TR_CV* window = static_cast<TR_CV*>(TR_platform_malloc(world, 16 * sizeof(TR_CV)));
      if (!window) return 2;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          TR_CV& cv = window[j * 4 + i];
          // The mesh is stored row by row with nu points to a row. The copy lets the transform and
          // the normals change the window without touching the object.
          cv = mesh.cvs[(r + j) * nu + c + i];
          const TR_point3f w = TR_objectToWorld(world, object, 0, TR_point3f{cv.P[0], cv.P[1], cv.P[2]});
          cv.P[0] = w.x, cv.P[1] = w.y, cv.P[2] = w.z;
        }
      TR_TRAX_calculateGeometricNormals(world, window);
      TR_CV* grid = nullptr;
      const int diced = TR_TRAX_dice(world, object, window, &grid);
      // The window is released before the result is looked at, so the skip below leaks nothing.
      TR_platform_free(world, window);
      // A window that could not be diced is left out, so the object can give fewer triangles than
      // primitivesOf counted.
      if (diced != 0 || !grid) continue;
      for (int k = 0; k < 16; ++k) {
        TR_CV& cv = grid[k];
        world->currentAttribute = int32_t(object->attributeIndex);
        TR_Globals g;
        if (world->allowDisplacement && displacePoint(world, object, cv.P, cv.PRef, cv.N, cv.s, cv.t, g)) {
          // A fifth of Pdelta is taken back from the displaced point: P at 1.0 with Pdelta 0.5 on
          // an axis gives 0.9. Polygon corners use the shader's P as it is.
          const float moved[3] = {g.P[0] - 0.2f * g.Pdelta[0], g.P[1] - 0.2f * g.Pdelta[1],
                                  g.P[2] - 0.2f * g.Pdelta[2]};
          // A displacement that gives NaN keeps the point where it was.
          if (!std::isnan(moved[0]) && !std::isnan(moved[1]) && !std::isnan(moved[2]))
            memcpy(cv.P, moved, sizeof(moved));
        }
        // Only the final grid points enter the box; the control points, which may lie off the
        // surface, do not.
        grow(bounds, cv.P);
      }
      TRAX_Vector3 P[3], N[3], PRef[3];
      TRAX_Vector2 st[3];
      for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) {
          // The first corner's index reaches at most 2 * 4 + 2 = 10, so the farthest point used,
          // index + 5, is 15, the last of the grid.
          TR_TRAX_getPatchTriangle1(grid, row * 4 + column, P, st, N, PRef);
          world->rayPrimitives[(*count)++] = makeTriangle(world, object, P, st, N, PRef);
          TR_TRAX_getPatchTriangle2(grid, row * 4 + column, P, st, N, PRef);
          world->rayPrimitives[(*count)++] = makeTriangle(world, object, P, st, N, PRef);
        }
      // The triangles were made from local copies of the points, so the grid can go.
      TR_platform_free(world, grid);
    }
  return 0;
}

namespace {

void corner(TR_CV const& cv, TRAX_Vector3& P, TRAX_Vector2& st, TRAX_Vector3& N, TRAX_Vector3& PRef) {
  P = V3(cv.P), st = TRAX_Vector2{cv.s, cv.t}, N = V3(cv.N), PRef = V3(cv.PRef);
}
void corner(TR_polyCV const& cv, TRAX_Vector3& P, TRAX_Vector2& st, TRAX_Vector3& N, TRAX_Vector3& PRef) {
  P = V3(cv.P), st = TRAX_Vector2{cv.s, cv.t}, N = V3(cv.N), PRef = V3(cv.PRef);
}

// Serves patch points and polygon corners alike; the argument type picks the matching overload of
// corner.
template <typename CV>
void corners(CV const* cvs, int a, int b, int c, TRAX_Vector3 P[3], TRAX_Vector2 st[3], TRAX_Vector3 N[3],
             TRAX_Vector3 PRef[3]) {
  corner(cvs[a], P[0], st[0], N[0], PRef[0]);
  corner(cvs[b], P[1], st[1], N[1], PRef[1]);
  corner(cvs[c], P[2], st[2], N[2], PRef[2]);
}

// One ribbon along the chord of a hair segment, in world space.
TRAX_Ribbon* makeRibbon(TR_World* world, TR_Object* object) {
  // Reads the first segment record alone and uses its outer control points, 0 and 3; the two inner
  // ones do not bend the ribbon.
  TR_CurveSegment const& r = static_cast<TR_CurveSegment const*>(object->primData)[0];
  const TR_point3f a = TR_objectToWorld(world, object, 0, TR_point3f{r.cp[0][0], r.cp[0][1], r.cp[0][2]});
  const TR_point3f b = TR_objectToWorld(world, object, 0, TR_point3f{r.cp[3][0], r.cp[3][1], r.cp[3][2]});
  const float vStart = r.st[0][1], vEnd = r.st[3][1];
  // The width is interpolated at the segment's own v and halved: widths 0.2 and 0.1 at v = 0.5
  // give 0.15, so a radius of 0.075. fabs keeps the radius from going negative. Widths do not pass
  // through the object's transform.
  const float radius0 = std::fabs(r.width0 + vStart * (r.width1 - r.width0)) * 0.5f;
  const float radius1 = std::fabs(r.width0 + vEnd * (r.width1 - r.width0)) * 0.5f;
  return new TRAX_Ribbon(TRAX_Vector3{a.x, a.y, a.z}, TRAX_Vector3{b.x, b.y, b.z}, radius0, radius1, vStart, vEnd,
                         V3(r.PRef), V3(r.Nseg), object->uniformST[0], object->uniformST[1],
                         int(object->attributeIndex), object->objectId);
}

}  // namespace

// With the second triangle this covers the quad whose first point is index. For index 5 the two
// are 5, 6, 9 and 6, 10, 9: they share the diagonal 6-9 and wind the same way.
void TR_TRAX_getPatchTriangle1(TR_CV const* grid, int index, TRAX_Vector3 P[3], TRAX_Vector2 st[3],
                               TRAX_Vector3 N[3], TRAX_Vector3 PRef[3]) {
  corners(grid, index, index + 1, index + 4, P, st, N, PRef);
}
void TR_TRAX_getPatchTriangle2(TR_CV const* grid, int index, TRAX_Vector3 P[3], TRAX_Vector2 st[3],
                               TRAX_Vector3 N[3], TRAX_Vector3 PRef[3]) {
  corners(grid, index + 1, index + 5, index + 4, P, st, N, PRef);
}
// Polygon corners lie in rows, 0 and 1 above 2 and 3, so the outline runs 0, 1, 3, 2. The two
// triangles share the diagonal 0-3 and wind the same way.
void TR_TRAX_getPolyTriangle1(TR_polyCV const* c, TRAX_Vector3 P[3], TRAX_Vector2 st[3], TRAX_Vector3 N[3],
                              TRAX_Vector3 PRef[3]) {
  corners(c, 0, 1, 3, P, st, N, PRef);
}
void TR_TRAX_getPolyTriangle2(TR_polyCV const* c, TRAX_Vector3 P[3], TRAX_Vector2 st[3], TRAX_Vector3 N[3],
                              TRAX_Vector3 PRef[3]) {
  corners(c, 0, 3, 2, P, st, N, PRef);
}

// Replaces the world's primitives in three passes: count for the pointer array, count for the
// blocks, then make. Their tests for skipped objects must stay alike. bounds is only widened, so
// the caller sets its starting values.
void TR_TRAX_createTriangles(TR_World* world, float bounds[2][3]) {
  if (!world) return;
  TR_TRAX_clearTriangles(world);
  if (!world->objects || !world->attributes) return;
  const int n = world->objects->count;
  uint64_t upper = 0;
  for (int i = 0; i < n; ++i) {
    TR_Object* o = world->objects->array[i];
    if ((o->flags & TR_OBJ_CULLED) || !rayTraceable(world, o)) continue;
    upper += primitivesOf(o);
  }
  if (upper == 0) return;
  // The entries start as null, so one that was counted but not filled when an exception came is
  // harmless to TR_TRAX_clearTriangles.
  world->rayPrimitives = new TRAX_Intersectable*[upper]();
  uint64_t triangles = 0, polygonTriangles = 0;
  for (int i = 0; i < n; ++i) {
    TR_Object* o = world->objects->array[i];
    // Ribbons are allocated one by one, so hair takes no part in the block sizes.
    if ((o->flags & TR_OBJ_CULLED) || !rayTraceable(world, o) || isHairSegment(o)) continue;
    (o->grids ? triangles : polygonTriangles) += primitivesOf(o);
  }
  // Pages of the blocks that no triangle or corner takes are never touched.
  if (triangles > 0 && triangles <= UINT32_MAX) {
    // A failed allocation is no error: the size stays 0 and makeTriangle allocates each triangle
    // by itself.
    world->rayTriangleBlock = malloc(size_t(triangles) * sizeof(TRAX_Triangle));
    world->rayTriangleBlockSize = world->rayTriangleBlock ? uint32_t(triangles) : 0;
    world->rayTriangleBlockUsed = 0;
  }
  CornerSharing sharing;
  // Three corners per triangle is the worst case, with nothing shared. The limit keeps corner
  // numbers, plus the one added in the slots, well within 32 bits.
  if (polygonTriangles > 0 && 3 * polygonTriangles < UINT32_MAX / 2) {
    world->rayMeshTriangleBlock = malloc(size_t(polygonTriangles) * sizeof(TRAX_MeshTriangle));
    world->rayCornerTable = malloc(size_t(3 * polygonTriangles) * sizeof(TRAX_MeshCorner));
    // Mesh triangles need both allocations. If one fails, the block size stays 0 and sharing.world
    // stays null, which turns sharing off; TR_TRAX_clearTriangles frees the other.
    if (world->rayMeshTriangleBlock && world->rayCornerTable) {
      world->rayMeshTriangleBlockSize = uint32_t(polygonTriangles);
      sharing.world = world;
      sharing.capacity = uint32_t(3 * polygonTriangles);
      // Most polygons name their own shared corners: the table of
      // others starts small.
      sharing.slots.assign(1024, 0u);
    }
  }
  // The thread's pointer leads to a local of this function, so it must be cleared on every way
  // out, exceptions included. Declared after sharing, the guard is destroyed before it.
  struct Sharing {
    explicit Sharing(CornerSharing* s) { tSharing = s->world ? s : nullptr; }
    ~Sharing() { tSharing = nullptr; }
  } during(&sharing);
  // Room for every number a shared corner can have; pages that no
  // displaced corner takes are never touched.
  DisplacedCorners displaced;
  if (world->allowDisplacement && world->objects->cornerIndices) {
    try {
      // Four numbers for each counted index entry, and 4 * 3 = 12 floats for their positions.
      displaced.attribute.resize(4 * world->objects->cornerIndexCount);
      displaced.P.resize(12 * world->objects->cornerIndexCount);
    } catch (std::bad_alloc const&) {
      // If either array fails to grow, emptying this one turns the reuse off, since Displacing
      // tests attribute alone. Corners are then displaced once per polygon.
      displaced.attribute = TR_PageVector<uint32_t>();
    }
  }
  struct Displacing {
    explicit Displacing(DisplacedCorners* d) { tDisplaced = d->attribute.empty() ? nullptr : d; }
    ~Displacing() { tDisplaced = nullptr; }
  } displacing(&displaced);
  size_t released = 0;
  int count = 0;
  // Making the primitives changes currentAttribute, so it is put back on both the normal and the
  // exceptional way out.
  const int32_t attribute = world->currentAttribute;
  try {
    for (int i = 0; i < n; ++i) {
      TR_Object* o = world->objects->array[i];
      if ((o->flags & TR_OBJ_CULLED) || !rayTraceable(world, o)) continue;
      if (o->grids) {
        TR_TRAX_triangulatePatch(world, o, &count, bounds);
      } else if (isPolygon(o)) {
        TR_TRAX_triangulatePoly(world, o, &count, bounds);
      } else if (isHairSegment(o)) {
        TRAX_Ribbon* ribbon = makeRibbon(world, o);
        world->rayPrimitives[count++] = ribbon;
        const TRAX_AABox box = ribbon->boundingBox();
        const float lo[3] = {box.minimum(0), box.minimum(1), box.minimum(2)};
        const float hi[3] = {box.maximum(0), box.maximum(1), box.maximum(2)};
        grow(bounds, lo);
        grow(bounds, hi);
      }
      // Released at once, so that its corners' memory goes back to the
      // system while the triangles are made instead of adding to them.
      if (TR_objects_skippedByPrepass(world, o)) {
        // This must be worked out before the object is removed, as o is not to be read afterwards.
        // A polygon counts four corners per motion sample and at least one sample: 3 samples give
        // 12 corners.
        const size_t corners = o->primData && isPolygon(o) ? size_t(4 * std::max(1, o->motionSamples)) : 0;
        TR_objects_remove(world, o);
        noteSkippedReleased(&released, corners * sizeof(TR_polyCV));
      }
    }
  } catch (...) {
    // Recording the count before rethrowing lets TR_TRAX_clearTriangles destroy what was made so
    // far.
    world->numRayPrimitives = uint32_t(count);
    world->currentAttribute = attribute;
    throw;
  }
  world->currentAttribute = attribute;
  world->numRayPrimitives = uint32_t(count);
  world->renderStatistics.rayTracingObjects = uint64_t(count);
}

// Destroys the primitives first and frees the blocks after, since destructors run on memory inside
// the blocks. It also suits a world with nothing made or a half-finished frame, and leaves the
// fields ready for a new one.
void TR_TRAX_clearTriangles(TR_World* world) {
  if (!world) return;
  if (world->rayPrimitives) {
    // Goes from the last primitive to the first; the decrement inside the test lets the unsigned
    // counter stop at 0 without wrapping.
    for (uint32_t i = world->numRayPrimitives; i-- > 0;) {
      TRAX_Intersectable* p = world->rayPrimitives[i];
      if (p && inTriangleBlock(world, p))
        p->~TRAX_Intersectable();
      else
        delete p;
    }
    delete[] world->rayPrimitives;
  }
  free(world->rayTriangleBlock);
  world->rayTriangleBlock = nullptr;
  world->rayTriangleBlockSize = world->rayTriangleBlockUsed = 0;
  free(world->rayMeshTriangleBlock);
  world->rayMeshTriangleBlock = nullptr;
  world->rayMeshTriangleBlockSize = world->rayMeshTriangleBlockUsed = 0;
  free(world->rayCornerTable);
  world->rayCornerTable = nullptr;
  world->rayCornerTableUsed = 0;
  world->rayPrimitives = nullptr;
  world->numRayPrimitives = 0;
}

void TR_TRAX_clearAccelerator(TR_World* world) {
  if (!world) return;
  delete world->accelerator;
  world->accelerator = nullptr;
}

// Run this after TR_TRAX_createTriangles, as it works on the primitives in place. Having no
// primitives is a success that leaves accelerator null, so a true result does not promise a
// structure.
bool TR_TRAX_buildAccelerator(TR_World* world) {
  if (!world) return false;
  TR_TRAX_clearAccelerator(world);
  if (world->numRayPrimitives == 0) return true;
  TRAX_Intersectable const** prims = const_cast<TRAX_Intersectable const**>(world->rayPrimitives);
  bool built = true;
  try {
    if (world->rayAccelerator == 1) {
      // The grid covers every primitive's box (ribbons included).
      float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
      for (uint32_t i = 0; i < world->numRayPrimitives; ++i) {
        const TRAX_AABox b = prims[i]->boundingBox();
        for (int a = 0; a < 3; ++a) {
          lo[a] = std::min(lo[a], b.minimum(a));
          hi[a] = std::max(hi[a], b.maximum(a));
        }
      }
      const TRAX_AABox box(lo, hi);
      TRAX_VoxelScene* grid = new TRAX_VoxelScene();
      // The world takes the structure before it is filled, here and in the tree branches, so that
      // when filling runs out of memory the cleanup below can delete it.
      world->accelerator = grid;
      grid->init(prims, world->numRayPrimitives, box);
    } else if (world->rayAccelerator == 3) {
      TRAX_KdTree* tree = new TRAX_KdTree();
      world->accelerator = tree;
      built = tree->Build(prims, world->numRayPrimitives);
    } else if (world->rayAccelerator == 4) {
      // Here the constructor does the building. If it throws, the language frees the object and
      // accelerator is still null.
      TRAX_embree2* library = new TRAX_embree2(prims, world->numRayPrimitives, true, TR_setUpThreads(world));
      world->accelerator = library;
      built = library->valid();
    } else {
      TRAX_HBVO* bvh = new TRAX_HBVO();
      world->accelerator = bvh;
      bvh->init(prims, world->numRayPrimitives);
    }
  } catch (std::bad_alloc const&) {
    // Only lack of memory becomes a failed build; other exceptions go on to the caller, with
    // accelerator still set if it was assigned.
    built = false;
  }
  if (!built) {
    TR_TRAX_clearAccelerator(world);
    TR_reportError(world, 2, 1, "The ray-tracing structure could not be built; the frame renders without ray tracing.");
  }
  return built;
}

SMP_node* TR_TRAX_surfaceRoot(TR_Attribute* a) {
  if (!a || !a->surface.nodes || a->surface.numNodes <= 0) return nullptr;
  // A start node outside the array falls back to node 0: with 5 nodes, a start of 7 or -1 gives
  // the first. The result points into the attribute's own array and is not to be freed.
  const int start = a->surfaceStartNode >= 0 && a->surfaceStartNode < a->surface.numNodes ? a->surfaceStartNode : 0;
  return &a->surface.nodes[start];
}

TR_Attribute* TR_TRAX_getAttribute(TR_World* world, TRAX_RayIntersection const& hit) {
  if (!hit.primitive) return nullptr;
  return TR_objects_attribute(world, hit.primitive->getAttributeStackIndex());
}

// Fills the shading globals from a hit: position, normal and st first, then derivatives, then the
// geometric and bumped normals. g must come in with its old P and inLightLoop, as both are read
// before being replaced.
int TR_TRAX_setupGlobals(TR_World* world, TR_Globals& g, TRAX_RayIntersection& hit) {
  TRAX_Primitive const* prim = hit.primitive;
  if (!prim) return 0;
  // The normal is read before postIntersect and the position and st after calcDifferentials. Keep
  // this order, since the hit can change between the reads.
  const TRAX_Vector3 N = hit.N();
  prim->postIntersect(hit);
  hit.calcDifferentials();
  world->currentAttribute = prim->getAttributeStackIndex();
  const TRAX_Vector3 P = hit.P(), PRef = hit.PRef();
  const TRAX_Vector2 st = hit.st();
  for (int i = 0; i < 3; ++i) {
    g.Cs[i] = g.Os[i] = 1.0f;
    g.Pdelta[i] = 0.0f;
    // E takes the P that g arrived with, so this has to come before P is overwritten with the hit
    // point.
    g.E[i] = g.P[i];
    g.I[i] = hit.ray->direction[i];
  }
  g.ior = world->rayIor;
  TR_TRAX_TRAX_Vector3toTR_point3(P, g.P);
  TR_TRAX_TRAX_Vector3toTR_point3(PRef, g.PRef);
  TR_TRAX_TRAX_Vector3toTR_point3(N, g.N);
  g.s = g.u = st.x;
  g.t = g.v = st.y;
  // Ribbons put their own reference values in s and t, while u and v keep the hit's st. The casts
  // rely on isPipe being true for ribbons alone.
  if (prim->isPipe()) {
    g.s = static_cast<TRAX_Ribbon const*>(prim)->getsRef();
    g.t = static_cast<TRAX_Ribbon const*>(prim)->gettRef();
  }
  auto unit = [](float v[3]) {
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 0.0f)
      for (int i = 0; i < 3; ++i) v[i] /= l;
  };
  if (!hit.ray->hasDifferentials) {
    // The first tangent is N with x and z exchanged. When these are equal that would be N itself
    // and the cross product zero, so the components are rotated instead: N = (0, 1, 0) gives a =
    // (1, 0, 0) and b = (0, 0, -1).
    float a[3] = {N.z, N.y, N.x};
    if (N.z == N.x) a[0] = N.y, a[1] = N.z, a[2] = N.x;
    float b[3] = {N.y * a[2] - N.z * a[1], N.z * a[0] - N.x * a[2], N.x * a[1] - N.y * a[0]};
    unit(b);
    const TRAX_Vector3 Ng0 = prim->surfaceNormal(TRAX_Vector2{0, 0});
    const float n[3] = {N.x, N.y, N.z}, ng0[3] = {Ng0.x, Ng0.y, Ng0.z};
    for (int i = 0; i < 3; ++i) {
      g.dPdu[i] = 1000.0f * a[i];
      g.dPdv[i] = 1000.0f * b[i];
      g.tangentS[i] = g.dPdu[i];
      // The normal's change is measured against the primitive's normal at (0, 0) and divided by
      // the 0.0001 step set below, hence the factor 10000. Equal normals give zero derivatives.
      g.dNdu[i] = (n[i] - ng0[i]) * 10000.0f;
      g.dNdv[i] = (ng0[i] - n[i]) * 10000.0f;
    }
    unit(g.tangentS);
    g.gridDu = g.gridDv = g.du = g.dv = double(0.0001f);
  } else {
    memcpy(world->rayOriginDu, hit.dPdu, sizeof(hit.dPdu));
    memcpy(world->rayOriginDv, hit.dPdv, sizeof(hit.dPdv));
    memcpy(world->rayDirDu, hit.ray->dDdx, sizeof(hit.dPdu));
    memcpy(world->rayDirDv, hit.ray->dDdy, sizeof(hit.dPdu));
    const float m = std::max(std::max(hit.duv[0], hit.duv[1]), std::max(hit.dst[0], hit.dst[1]));
    // Holds a step between 1e-5 and 1. The order of the arguments matters: a NaN fails the
    // comparison in std::max and comes out as 1e-5.
    auto clamp = [](double x) { return std::min(1.0, std::max(1e-5, x)); };
    // The grid steps shrink by m when it is above 1, while du and dv below grow by it: duv 0.5
    // with m = 2 gives 0.25, and dst 0.3 with m = 2 gives 0.6.
    g.gridDu = clamp(std::fabs(hit.duv[0]) / (m > 1.0f ? m : 1.0f));
    g.gridDv = clamp(std::fabs(hit.duv[1]) / (m > 1.0f ? m : 1.0f));
    memcpy(g.dNdu, hit.dNdu, sizeof(g.dNdu));
    memcpy(g.dNdv, hit.dNdv, sizeof(g.dNdv));
    memcpy(g.dPdu, hit.dPdu, sizeof(g.dPdu));
    memcpy(g.dPdv, hit.dPdv, sizeof(g.dPdv));
    memcpy(g.tangentS, g.dPdu, sizeof(g.tangentS));
    unit(g.tangentS);
    g.du = clamp(std::fabs(hit.dst[0]) * std::max(m, 1.0f));
    g.dv = clamp(std::fabs(hit.dst[1]) * std::max(m, 1.0f));
  }
  const TRAX_Vector3 Ng = hit.Ng();
  memcpy(g.Ng, &Ng, sizeof(g.Ng));
  // NgOrig is turned to the side of the shading normal, while g.Ng keeps the direction the hit
  // gave.
  const bool flip = Ng.x * g.N[0] + Ng.y * g.N[1] + Ng.z * g.N[2] < 0.0f;
  for (int i = 0; i < 3; ++i) g.NgOrig[i] = flip ? -g.Ng[i] : g.Ng[i];
  if (g.inLightLoop == 0 && world->fullShading == 1 && world->rayQueryKind != 2) {
    SMP_node* root = TR_TRAX_surfaceRoot(TR_TRAX_getAttribute(world, hit));
    if (root) {
      // The neighbouring points are found by the root's bump pass: run in
      // the colour or opacity mode the hit arrives in, the root moves no
      // point, the normal comes out flat and no bump is ever seen by a ray
      // (the whole material being shaded three times over for nothing).
      const int32_t mode = world->shadingMode;
      world->shadingMode = 1;
      TR_point3f B = calculatenormal(world, root, &g, TR_point3f{g.P[0], g.P[1], g.P[2]});
      world->shadingMode = mode;
      // A result this short has no usable direction, so the shading normal stays as it was.
      if (B.x * B.x + B.y * B.y + B.z * B.z >= 0.1f) {
        if (B.x * g.N[0] + B.y * g.N[1] + B.z * g.N[2] < 0.0f) B = TR_point3f{-B.x, -B.y, -B.z};
        // Adds the bump's change from the geometric normal to the smooth one, so smoothing
        // survives and an unbumped surface keeps N. With Ng = (0, 0, 1), B = (0.6, 0, 0.8) and N =
        // (0, 0.6, 0.8) the sum is (0.6, 0.6, 0.6), made unit length next.
        float n[3] = {g.N[0] + (B.x - g.Ng[0]), g.N[1] + (B.y - g.Ng[1]), g.N[2] + (B.z - g.Ng[2])};
        unit(n);
        memcpy(g.N, n, sizeof(n));
      }
    }
  }
  world->lightLoopRestart = 1;
  // Cleared only now, because the bump test above needs the value g arrived with.
  g.inLightLoop = 0;
  g.frameNumber = world->frameNumber;
  return 0;
}
