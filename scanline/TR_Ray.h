#pragma once

// Ray acceleration of the render world: rays and hit records, axis-aligned
// boxes, the primitives made from render objects (triangles and hair
// ribbons), the accelerators over them and the per-world ray cache.

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <list>
#include <map>
#include <vector>

#include "TR_Records.h"

class TR_World;

FILE* TR_fopen(char const* path, char const* mode);

struct TRAX_Vector2 {
  float x, y;
};

struct TRAX_Vector3 {
  float x, y, z;
};

// Copies between the render engine's point and texture pairs and the ray
// tracer's vectors (the same values).
inline TRAX_Vector3 TR_TRAX_TR_point3ToTRAX_Vector3(float const p[3]) { return TRAX_Vector3{p[0], p[1], p[2]}; }
inline void TR_TRAX_TRAX_Vector3toTR_point3(TRAX_Vector3 const& v, float p[3]) { p[0] = v.x, p[1] = v.y, p[2] = v.z; }
inline TRAX_Vector2 TR_TRAX_TR_texture2ToTRAX_Vector2(float const t[2]) { return TRAX_Vector2{t[0], t[1]}; }
inline void TR_TRAX_TRAX_Vector2toTR_texture2(TRAX_Vector2 const& v, float t[2]) { t[0] = v.x, t[1] = v.y; }

// The distance that stands for "no hit yet" (1e9 as float).
constexpr double TRAX_RI_INF = 999999999.9999999;

// A ray as the caller fills it; the ray tracer only reads it.
struct TRAX_Ray {
  float origin[3];
  float direction[3];
  float invDirection[3];
  float dOdx[3];
  float dOdy[3];
  float dDdx[3];
  float dDdy[3];
  uint8_t hasDifferentials;

  // Sets origin and direction and derives invDirection: components within
  // 1e-6 of zero get +1e6 whatever their sign. Differentials are cleared.
  void set(float const o[3], float const d[3]);
};

class TRAX_Intersectable;
class TRAX_Primitive;

// One query's hit record.
struct TRAX_RayIntersection {
  TRAX_Ray* ray;
  TRAX_Intersectable const* originPrimitive;
  float tMin;
  float t;
  float uv[2];
  float duv[2];
  float dst[2];
  float dPdu[3];
  float dPdv[3];
  float dNdu[3];
  float dNdv[3];
  TRAX_Primitive const* primitive;
  // In: the render object whose primitives are ignored; out: the object of
  // the accepted hit.
  int32_t objectId;
  // The object ignored for the whole query. Kept apart from objectId so a
  // nearer primitive of an object already hit is still found.
  int32_t skipObjectId;

  void skipObject(int32_t id) { objectId = skipObjectId = id; }

  // A record as callers start it: no hit, t = 1e9, unit derivatives.
  void reset(TRAX_Ray* r, TRAX_Intersectable const* origin, int32_t skipId);
  void update(float tHit, TRAX_Primitive const* p, TRAX_Vector2 const& hitUV);
  TRAX_Vector3 P() const;
  TRAX_Vector3 N() const;
  TRAX_Vector3 Ng() const;
  TRAX_Vector2 st() const;
  TRAX_Vector3 PRef() const;
  TRAX_Vector3 I() const;
  TRAX_Vector3 E() const;
  void calcDifferentials();
};

// An axis-aligned box kept as half sizes, then the centre, then an empty flag.
class TRAX_AABox {
 public:
  // An empty box.
  TRAX_AABox();
  TRAX_AABox(float const minimum[3], float const maximum[3]);
  TRAX_AABox(float xmin, float xmax, float ymin, float ymax, float zmin, float zmax);
  void init(float xmin, float xmax, float ymin, float ymax, float zmin, float zmax);
  void updateEmpty();
  bool inside(TRAX_Vector3 const& p) const;
  void unify(TRAX_AABox const& other);

  // True when the two boxes overlap within 1e-6; an empty box overlaps nothing.
  bool boxIntersect(TRAX_AABox const& other) const;
  static bool boxIntersect(TRAX_AABox const& a, TRAX_AABox const& b) { return a.boxIntersect(b); }
  // Whether the ray enters or leaves the box strictly between 1e-9 and t.
  bool testRayIntersect(TRAX_RayIntersection const& hit) const;
  // Lowers t to the nearest accepted face crossing.
  bool rayIntersect(TRAX_RayIntersection& hit) const;

  float minimum(int axis) const { return centre[axis] - halfSize[axis]; }
  float maximum(int axis) const { return centre[axis] + halfSize[axis]; }

  float halfSize[3];
  float centre[3];
  bool empty;
};

// Everything the ray tracer can intersect: primitives and accelerators.
class TRAX_Intersectable {
 public:
  virtual TRAX_AABox boundingBox() const = 0;
  virtual bool rayIntersect(TRAX_RayIntersection& hit) const = 0;
  virtual ~TRAX_Intersectable() = default;
  // Whether the object's bounding box overlaps box.
  virtual bool boxIntersect(TRAX_AABox const& box) const;
  // The extent of the bounding box along axis 0, 1 or 2.
  virtual void boundingInterval(unsigned axis, TRAX_Vector2& out) const;
  virtual bool isPipe() const { return false; }
  virtual bool isSphere() const { return false; }
  virtual bool isTriangle() const { return false; }
  virtual bool isQuad() const { return false; }
  virtual bool isPoly() const { return false; }

 protected:
  TRAX_Intersectable() = default;
};

// A structure over many intersectables. Besides the nearest hit it walks
// every hit along a ray, nearest first: allRayIntersectInit takes the
// caller's record (its ray, its distance limit t, the primitive and object
// to skip), and each next() finds the following hit, reports it through the
// record's update (distance from the first origin) and returns true, or
// false when there is none. The walk's state belongs to the structure: one
// thread at a time.
class TRAX_RayAccelerator : public TRAX_Intersectable {
 public:
  void allRayIntersectInit(TRAX_RayIntersection* hit);
  bool next();

 private:
  TRAX_RayIntersection* allHit = nullptr;
  float allOrigin[3] = {0, 0, 0};
  double allTravelled = 0;
  double allRemaining = 0;
  TRAX_Intersectable const* allLastPrimitive = nullptr;
  // The primitives the walk has reported: a line crosses each at most once.
  std::vector<TRAX_Primitive const*> allReported;
};

// A surface primitive with parametric surface data.
class TRAX_Primitive : public TRAX_Intersectable {
 public:
  virtual TRAX_Vector3 surfacePoint(TRAX_Vector2 const& uv) const = 0;
  virtual TRAX_Vector3 surfaceNormal(TRAX_Vector2 const& uv) const = 0;
  virtual TRAX_Vector3 shadingNormal(TRAX_Vector2 const& uv) const { return surfaceNormal(uv); }
  virtual TRAX_Vector2 st(TRAX_Vector2 const& uv) const = 0;
  virtual TRAX_Vector3 dPdu(TRAX_Vector2 const& uv) const = 0;
  virtual TRAX_Vector3 dPdv(TRAX_Vector2 const& uv) const = 0;
  virtual TRAX_Vector3 PRef(TRAX_Vector2 const& uv) const = 0;
  virtual bool checkInside(TRAX_Vector2 const&) const { return false; }
  virtual bool testRayIntersect(TRAX_RayIntersection& hit) const { return rayIntersect(hit); }
  virtual void postIntersect(TRAX_RayIntersection& hit) const = 0;
  virtual TRAX_Vector3 getSurfaceNormal(TRAX_RayIntersection const& hit) const;
  virtual TRAX_Vector3 getShadingNormal(TRAX_RayIntersection const& hit) const;
  virtual TRAX_Vector2 getst(TRAX_RayIntersection const& hit) const;
  virtual TRAX_Vector2 getdst(TRAX_RayIntersection const& hit) const;
  virtual TRAX_Vector3 getdPdu(TRAX_RayIntersection const& hit) const;
  virtual TRAX_Vector3 getdPdv(TRAX_RayIntersection const& hit) const;
  virtual TRAX_Vector3 getdNdu(TRAX_RayIntersection const& hit) const;
  virtual TRAX_Vector3 getdNdv(TRAX_RayIntersection const& hit) const;
  virtual TRAX_Vector3 getPRef(TRAX_RayIntersection const& hit) const;

  int32_t getAttributeStackIndex() const { return attributeStackIndex; }
  int32_t getObjectId() const { return objectId; }

 protected:
  TRAX_Primitive(int32_t attribute, int32_t object) : attributeStackIndex(attribute), objectId(object) {}
  // The acceptance rule's first half: the object the ray leaves from and the
  // primitive it starts on are never hit.
  bool excluded(TRAX_RayIntersection const& hit) const {
    return hit.skipObjectId == objectId || hit.originPrimitive == this;
  }

  int32_t attributeStackIndex;
  int32_t objectId;
};

// A planar polygon that reports its corners.
class TRAX_Polygon : public TRAX_Primitive {
 public:
  bool isPoly() const override { return true; }
  virtual TRAX_Vector3 getCoord(int i) const = 0;
  virtual TRAX_Vector2 getTexCoord(int i) const = 0;
  virtual TRAX_Vector3 getNormal(int i) const = 0;

 protected:
  using TRAX_Primitive::TRAX_Primitive;
};

class TRAX_Triangle : public TRAX_Polygon {
 public:
  TRAX_Triangle(TRAX_Vector3 const& p0, TRAX_Vector3 const& p1, TRAX_Vector3 const& p2, TRAX_Vector2 const& st0,
                TRAX_Vector2 const& st1, TRAX_Vector2 const& st2, TRAX_Vector3 const& n0, TRAX_Vector3 const& n1,
                TRAX_Vector3 const& n2, TRAX_Vector3 const& ref0, TRAX_Vector3 const& ref1,
                TRAX_Vector3 const& ref2, int attribute, int object);

  TRAX_AABox boundingBox() const override;
  bool rayIntersect(TRAX_RayIntersection& hit) const override;
  bool boxIntersect(TRAX_AABox const& box) const override;
  void boundingInterval(unsigned axis, TRAX_Vector2& out) const override;
  bool isTriangle() const override { return true; }
  TRAX_Vector3 surfacePoint(TRAX_Vector2 const& uv) const override;
  TRAX_Vector3 surfaceNormal(TRAX_Vector2 const& uv) const override;
  TRAX_Vector3 shadingNormal(TRAX_Vector2 const& uv) const override;
  TRAX_Vector2 st(TRAX_Vector2 const& uv) const override;
  TRAX_Vector3 dPdu(TRAX_Vector2 const& uv) const override;
  TRAX_Vector3 dPdv(TRAX_Vector2 const& uv) const override;
  TRAX_Vector3 PRef(TRAX_Vector2 const& uv) const override;
  bool checkInside(TRAX_Vector2 const& st) const override;
  void postIntersect(TRAX_RayIntersection& hit) const override;
  TRAX_Vector3 getCoord(int i) const override;
  TRAX_Vector2 getTexCoord(int i) const override;
  TRAX_Vector3 getNormal(int i) const override;

  static short compressNormal(TRAX_Vector3 const& n);
  static TRAX_Vector3 uncompressNormal(short c);

  TRAX_Vector3 vertex0, edge1, edge2;
  TRAX_Vector2 st0, stEdge1, stEdge2;
  TRAX_Vector3 pRef0, pRefEdge1, pRefEdge2;
  TRAX_Vector3 normal0, normal1, normal2;
};

// One corner of a mesh triangle, as a TRAX_Triangle made from it is given it
// (position, reference position, normal, texture coordinates): the same
// record as a polygon's shared corner, so that a triangle can name those.
typedef TR_SharedCorner TRAX_MeshCorner;

// A triangle whose corners are shared with the triangles around it: it
// names three corners of a table that outlives it, and answers every query
// as the TRAX_Triangle made from those corners does, to the bit (that
// triangle's edges are the differences of the same corners).
class TRAX_MeshTriangle : public TRAX_Polygon {
 public:
  TRAX_MeshTriangle(TRAX_MeshCorner const* table, uint32_t a, uint32_t b, uint32_t c, int attribute, int object);

  TRAX_AABox boundingBox() const override;
  bool rayIntersect(TRAX_RayIntersection& hit) const override;
  bool boxIntersect(TRAX_AABox const& box) const override;
  void boundingInterval(unsigned axis, TRAX_Vector2& out) const override;
  bool isTriangle() const override { return true; }
  TRAX_Vector3 surfacePoint(TRAX_Vector2 const& uv) const override;
  TRAX_Vector3 surfaceNormal(TRAX_Vector2 const& uv) const override;
  TRAX_Vector3 shadingNormal(TRAX_Vector2 const& uv) const override;
  TRAX_Vector2 st(TRAX_Vector2 const& uv) const override;
  TRAX_Vector3 dPdu(TRAX_Vector2 const& uv) const override;
  TRAX_Vector3 dPdv(TRAX_Vector2 const& uv) const override;
  TRAX_Vector3 PRef(TRAX_Vector2 const& uv) const override;
  bool checkInside(TRAX_Vector2 const& st) const override;
  void postIntersect(TRAX_RayIntersection& hit) const override;
  TRAX_Vector3 getCoord(int i) const override;
  TRAX_Vector2 getTexCoord(int i) const override;
  TRAX_Vector3 getNormal(int i) const override;

  // The triangle of its own with the same corners.
  TRAX_Triangle whole() const;

 private:
  TRAX_MeshCorner const* table;
  uint32_t corner[3];
};

// A hair segment: a flat strip along its chord that turns its face to the
// ray, with disc-shaped ends.
class TRAX_Ribbon : public TRAX_Primitive {
 public:
  TRAX_Ribbon(TRAX_Vector3 const& p0, TRAX_Vector3 const& p1, float radius0, float radius1, float vStart, float vEnd,
              TRAX_Vector3 const& pRef, TRAX_Vector3 const& nRef, float sRef, float tRef, int attribute, int object);

  TRAX_AABox boundingBox() const override;
  bool rayIntersect(TRAX_RayIntersection& hit) const override;
  bool boxIntersect(TRAX_AABox const& box) const override;
  bool isPipe() const override { return true; }
  TRAX_Vector3 surfacePoint(TRAX_Vector2 const& uv) const override;
  TRAX_Vector3 surfaceNormal(TRAX_Vector2 const& uv) const override;
  TRAX_Vector2 st(TRAX_Vector2 const& uv) const override;
  TRAX_Vector3 dPdu(TRAX_Vector2 const& uv) const override;
  TRAX_Vector3 dPdv(TRAX_Vector2 const& uv) const override;
  TRAX_Vector3 PRef(TRAX_Vector2 const& uv) const override;
  void postIntersect(TRAX_RayIntersection& hit) const override;
  TRAX_Vector3 const& getNRef() const { return nRef; }
  float getsRef() const { return sRef; }
  float gettRef() const { return tRef; }

  TRAX_Vector3 p0, p1;
  float radius1, radius0;
  float vStart, vEnd;
  TRAX_Vector3 pRef, nRef;
  float sRef, tRef;
};

// Bounding-volume hierarchy: a tree of boxes with up to four child boxes per
// node, built with a surface-area cost.
class TRAX_HBVO : public TRAX_RayAccelerator {
 public:
  struct trax_hbvo_node {
    trax_hbvo_node** children = nullptr;
    unsigned childCount = 0;
    TRAX_Intersectable const** objects = nullptr;
    unsigned objectCount = 0;
    TRAX_AABox box;
  };

  TRAX_HBVO() = default;
  ~TRAX_HBVO() override;
  TRAX_HBVO(TRAX_HBVO const&) = delete;
  TRAX_HBVO& operator=(TRAX_HBVO const&) = delete;

  // Frees any old tree and builds one over the primitives (not owned).
  void init(TRAX_Intersectable const** prims, unsigned count);
  TRAX_AABox boundingBox() const override;
  bool rayIntersect(TRAX_RayIntersection& hit) const override;
  trax_hbvo_node const* rootNode() const { return root; }

 private:
  static bool intersect_traverse(trax_hbvo_node const* node, TRAX_RayIntersection& hit);
  static void cleanup(trax_hbvo_node*& node);

  trax_hbvo_node* root = nullptr;
  int32_t primitiveCount = 0;
};

// A uniform grid of voxels over a box.
class TRAX_VoxelSpace : public TRAX_AABox {
 public:
  TRAX_VoxelSpace() = default;
  virtual ~TRAX_VoxelSpace() = default;
  void init(float xmin, float xmax, float ymin, float ymax, float zmin, float zmax, int nx, int ny, int nz);
  // The lower boundary of voxel i along axis.
  float getPlaneVal(int axis, int i) const { return float(i) * cellSize[axis] + minimum(axis); }
  // The box around a voxel range (inclusive), grown by 1e-9.
  TRAX_AABox getBox(int x0, int x1, int y0, int y1, int z0, int z1) const;

  int32_t cellCount[3] = {0, 0, 0};
  uint32_t voxelCount = 0;
  uint32_t sliceSize = 0;
  float cellSize[3] = {0, 0, 0};
  float invCellSize[3] = {0, 0, 0};
  float halfCell[3] = {0, 0, 0};
  float firstCellCentre[3] = {0, 0, 0};
};

// Voxel-grid accelerator: per voxel the primitives that may touch it,
// traversed front to back along the ray.
class TRAX_VoxelScene : public TRAX_VoxelSpace, public TRAX_RayAccelerator {
 public:
  enum initMode { kBudget = 0, kLongest = 1, kShortest = 2 };
  TRAX_VoxelScene() = default;
  ~TRAX_VoxelScene() override;
  TRAX_VoxelScene(TRAX_VoxelScene const&) = delete;
  TRAX_VoxelScene& operator=(TRAX_VoxelScene const&) = delete;

  // Sizes the grid over box and fills the voxels; budget 0 aims at one voxel
  // per primitive (at most 100000).
  void init(TRAX_Intersectable const** prims, unsigned count, TRAX_AABox const& box, long budget = 0,
            initMode mode = kBudget);
  static void computeExtends(double ex, double ey, double ez, int& nx, int& ny, int& nz, long budget, long lo,
                             long hi);
  TRAX_AABox boundingBox() const override;
  bool rayIntersect(TRAX_RayIntersection& hit) const override;
  uint32_t listSize(int x, int y, int z) const;

 private:
  void createVoxels(TRAX_Intersectable const** prims, unsigned count, int x0, int x1, int y0, int y1, int z0, int z1);
  void subdivide(TRAX_Intersectable const** prims, unsigned count, int x0, int x1, int y0, int y1, int z0, int z1);
  void store(TRAX_Intersectable const** prims, unsigned count, int x, int y, int z);
  void freeLists();

  TRAX_Intersectable const*** voxelLists = nullptr;
  uint32_t* voxelListSizes = nullptr;
};

// Kd-tree accelerator: an axis-aligned binary space partition built with a
// surface-area cost (exact below 512 primitives, 32 buckets above) and
// walked front to back with a stack of entry and exit distances.
class TRAX_KdTree : public TRAX_RayAccelerator {
 public:
  struct Node {
    double split = 0;        // inner nodes: the plane
    int32_t axis = 3;        // 0, 1, 2 inner; 3 leaf
    uint32_t above = 0;      // inner: index of the far child (the near one follows)
    uint32_t first = 0;      // leaf: first entry in the primitive list
    uint32_t count = 0;      // leaf: number of primitives
  };

  TRAX_KdTree() = default;
  // Builds the tree; false for no primitives or when memory runs out.
  bool Build(TRAX_Intersectable const** prims, unsigned count);
  TRAX_AABox boundingBox() const override;
  bool rayIntersect(TRAX_RayIntersection& hit) const override;
  // Depth limit for a primitive count.
  static int depthLimit(unsigned count);
  std::size_t nodeCount() const { return nodes.size(); }

  static constexpr int sMaxDepth = 60;
  static constexpr int sMaxWidth = 16;
  float intersectionCost = 60.0f;

  struct Box {
    float lo[3], hi[3];
  };

 private:
  void Subdivide(uint32_t node, Box const& nodeBox, std::vector<Box> const& boxes, std::vector<uint32_t>& nums,
                 int depthLeft, int badRefines);
  void makeLeaf(uint32_t node, std::vector<uint32_t> const& nums);

  std::vector<Node> nodes;
  std::vector<TRAX_Intersectable const*> lists;
  TRAX_Intersectable const** prims = nullptr;
  Box treeBounds{{0, 0, 0}, {0, 0, 0}};
  int maxDepth = 0;
};

struct RTCSceneTy;

// The ray-tracing kernel library as accelerator. Triangles go to it as its
// own triangle geometry: a filter applies the acceptance rule (object and
// primitive the ray leaves from) when a query has one; the library's
// distance and barycentric pair are those of the triangle's own routine up
// to rounding (rays grazing an edge aside). Other primitives (ribbons) are
// items of a user geometry whose callbacks answer with the primitives' own
// routines.
class TRAX_embree2 : public TRAX_RayAccelerator {
 public:
  // threads: how many threads may share out finding the triangles' shared
  // corners, and, when it is the first library user, how many threads the
  // library may build with.
  TRAX_embree2(TRAX_Intersectable const** prims, unsigned count, bool highQuality, int threads = 1);
  ~TRAX_embree2() override;
  TRAX_embree2(TRAX_embree2 const&) = delete;
  TRAX_embree2& operator=(TRAX_embree2 const&) = delete;

  TRAX_AABox boundingBox() const override { return bounds; }
  bool rayIntersect(TRAX_RayIntersection& hit) const override;
  // False when the library could not build the scene.
  bool valid() const { return scene != nullptr; }

 private:
  // The query answered by every primitive's own routine, for a ray the
  // library cannot take.
  bool everyPrimitive(TRAX_RayIntersection& hit) const;

  // Library item number to primitive, per geometry. When every primitive
  // is a triangle the triangles are the caller's array itself (which
  // outlives the wrapper, as for every accelerator), else ownTriangles.
  TRAX_Intersectable const* const* triangles = nullptr;
  size_t triangleCount = 0;
  std::vector<TRAX_Intersectable const*> ownTriangles;
  std::vector<int32_t> triangleObjects;
  std::vector<TRAX_Intersectable const*> others;
  // The triangles' distinct corner positions and three indices a triangle
  // into them, shared with the library (which keeps no copy of its own).
  std::vector<float> cornerPositions;
  std::vector<unsigned> cornerIndices;
  unsigned triangleGeometry = ~0u;
  // Object ids the triangles carry: a query skipping none of them needs no
  // filter.
  int32_t lowestObject = 0, highestObject = -1;
  RTCSceneTy* scene = nullptr;
  TRAX_AABox bounds;
};

// Library users: the first initialises the library, for that many
// threads; the last shuts it down.
void TRAX_Embree2AddRef(int threads = 1);
void TRAX_Embree2Release();
// Whether the library is initialised now (for tests).
bool TRAX_Embree2Alive();

// One cached ray-tracing structure with the intersectables it was built
// over; the cache owns all of them once the entry is added.
struct TRAX_CacheEntry {
  TRAX_Intersectable* structure = nullptr;
  TRAX_Intersectable** items = nullptr;  // array, each non-null element owned
  int32_t itemCount = 0;
};

// Least-recently-used cache of ray-tracing structures keyed by an integer,
// one per world.
class TRAX_Cache {
 public:
  explicit TRAX_Cache(unsigned capacity) : cacheCapacity(capacity) {}
  ~TRAX_Cache();
  TRAX_Cache(TRAX_Cache const&) = delete;
  TRAX_Cache& operator=(TRAX_Cache const&) = delete;

  // The entry of key (now the most recently used), or null.
  TRAX_CacheEntry* cacheLookup(int key);
  // Takes ownership of entry; a full cache first deletes its least recently
  // used entry. A key already held has its old entry deleted and replaced.
  void addCacheEntry(TRAX_CacheEntry* entry, int key);

  unsigned Capacity() const { return unsigned(cacheCapacity); }
  unsigned Count() const { return unsigned(entryCount); }
  uint64_t Hits() const { return cacheHits; }
  uint64_t Misses() const { return cacheMisses; }

 private:
  static void deleteEntry(TRAX_CacheEntry* entry);

  uint64_t entryCount = 0;
  uint64_t cacheCapacity;
  std::map<int32_t, std::pair<TRAX_CacheEntry*, std::list<int32_t>::iterator>> entryMap;
  std::list<int32_t> recencyList;
  uint64_t cacheHits = 0;
  uint64_t cacheMisses = 0;
};

// Builds the world's ray-traceable primitives from its render objects and
// widens bounds (minimum then maximum corner) around them.
void TR_TRAX_createTriangles(TR_World* world, float bounds[2][3]);
// Frees the ray-traceable primitives and sets their count to 0.
void TR_TRAX_clearTriangles(TR_World* world);
// Appends the 18 triangles of every 4 x 4 window (stepping by 3) of a patch
// mesh, in world space and displaced; 0, or 2 when working memory fails.
int TR_TRAX_triangulatePatch(TR_World* world, TR_Object* object, int* count, float bounds[2][3]);
// Appends the one or two triangles of a polygon object; 0.
int TR_TRAX_triangulatePoly(TR_World* world, TR_Object* object, int* count, float bounds[2][3]);
// Evaluates a 16-CV Bezier patch at u, v = 0, 1/3, 2/3, 1 into a new grid
// (from the world's allocator) with normals blended from the corner
// normals; 0, or 2 with out null.
int TR_TRAX_dice(TR_World* world, TR_Object* object, TR_CV* cvs16, TR_CV** out);
// N of every CV of a 4 x 4 grid from the differences to its neighbours.
void TR_TRAX_calculateGeometricNormals(TR_World* world, TR_CV* cvs16);
// N of every CV of a 4 x 4 grid blended from the normals at row 0 column 0,
// row 0 column 3, row 3 column 0 and row 3 column 3.
void TR_TRAX_calculateSmoothedNormals(TR_World* world, TR_CV* cvs16, float const A[3], float const B[3],
                                      float const C[3], float const D[3]);
// Corners (index, index + 1, index + 4) and (index + 1, index + 5,
// index + 4) of a 4 x 4 grid; polygon corners (0, 1, 3) and (0, 3, 2).
void TR_TRAX_getPatchTriangle1(TR_CV const* grid, int index, TRAX_Vector3 P[3], TRAX_Vector2 st[3],
                               TRAX_Vector3 N[3], TRAX_Vector3 PRef[3]);
void TR_TRAX_getPatchTriangle2(TR_CV const* grid, int index, TRAX_Vector3 P[3], TRAX_Vector2 st[3],
                               TRAX_Vector3 N[3], TRAX_Vector3 PRef[3]);
void TR_TRAX_getPolyTriangle1(TR_polyCV const* corners, TRAX_Vector3 P[3], TRAX_Vector2 st[3], TRAX_Vector3 N[3],
                              TRAX_Vector3 PRef[3]);
void TR_TRAX_getPolyTriangle2(TR_polyCV const* corners, TRAX_Vector3 P[3], TRAX_Vector2 st[3], TRAX_Vector3 N[3],
                              TRAX_Vector3 PRef[3]);
// Builds the world's accelerator over its primitives for the rayAccelerator
// option; false (with a warning printed) when it cannot be built.
bool TR_TRAX_buildAccelerator(TR_World* world);
void TR_TRAX_clearAccelerator(TR_World* world);
// Fills shading globals g (P and E holding the ray origin) from a hit.
int TR_TRAX_setupGlobals(TR_World* world, TR_Globals& g, TRAX_RayIntersection& hit);
TR_Attribute* TR_TRAX_getAttribute(TR_World* world, TRAX_RayIntersection const& hit);
// The root node of an attribute's surface tree (null without a tree).
SMP_node* TR_TRAX_surfaceRoot(TR_Attribute* attribute);

// ---- Ray-traced queries ----
TR_rgbColor trace(TR_World* world, TR_point3* P, TR_point3 const D, TR_point3* extra, TR_rgbColor* opacity);
void private_trace(TR_World* world, TR_point3* P, TR_point3 const D, TR_rgbColor* opacity, TR_rgbColor* colour);
void custom_trace(TR_World* world, int kind, TR_point3* P, TR_point3 const D, TR_point3* extra, TR_rgbColor* c1,
                  TR_rgbColor* c2);
// The blocked share of the light along the way from `from` towards `to`,
// tested up to the current light's position; with `endAtTarget`, up to `to`
// where that is nearer (a point on an area light, which what lies beyond the
// light must not hide).
TR_rgbColor visibility(TR_World* world, TR_Globals* g, TR_point3 const from, TR_point3 const to,
                       bool endAtTarget = false);
// One segment of a shadow ray; a positive `segmentEnd` nearer than the
// current light ends it there.
TR_rgbColor shadowtrace(TR_World* world, TR_Globals* g, TR_point3* origin, TR_point3 const D, float segmentEnd,
                        float& tMin);
float rayhittest(TR_World* world, TR_Globals* g, TR_point3 const O, TR_point3 const D, TR_point3* hitP,
                 TR_point3* hitN, float maxDist, int hitDepth, bool shade);
float fulltrace(TR_World* world, TR_point3 const O, TR_point3 const D, TR_rgbColor* colour, TR_rgbColor* firstOpacity,
                float* distance, TR_point3* firstP, TR_point3* firstN, TR_point3* unused1, TR_point3* unused2);
float raysphere(TR_point3 const O, TR_point3 const D, float radius, float tMin, float* t0, float* t1);
float isshadowray(TR_Globals* g);
// The next value of the world's random table (advances randomIndex).
float TR_nextRandom(TR_World* world);
float raylevel(TR_World* world);

// Shader-tree nodes "reflect", "refract" and "fresnel".
TR_rgbColor SMP_shadernode_raytrace_reflect(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_raytrace_refract(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_raytrace_fresnel(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
