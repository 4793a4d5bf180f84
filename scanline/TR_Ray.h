#pragma once

// The part of ray acceleration the render world holds: axis-aligned boxes,
// the base of everything a ray can hit, the per-world ray cache, and the
// world's ray-traceable primitives.

#include <cstdio>

class TR_World;
struct TRAX_RayIntersection;

FILE* TR_fopen(char const* path, char const* mode);

struct TRAX_Vector2 {
  float x, y;
};

// An axis-aligned box kept as half sizes, then the centre, then an empty flag.
class TRAX_AABox {
 public:
  // An empty box.
  TRAX_AABox();
  TRAX_AABox(float const minimum[3], float const maximum[3]);

  // True when the two boxes overlap within 1e-6; an empty box overlaps nothing.
  bool boxIntersect(TRAX_AABox const& other) const;
  static bool boxIntersect(TRAX_AABox const& a, TRAX_AABox const& b) { return a.boxIntersect(b); }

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

class TRAX_RayAccelerator : public TRAX_Intersectable {};

// Least-recently-used cache of ray results, one per world.
class TRAX_Cache {
 public:
  explicit TRAX_Cache(unsigned capacity) : fCapacity(capacity) {}
  unsigned Capacity() const { return fCapacity; }
  unsigned Count() const { return fCount; }

 private:
  unsigned fCapacity;
  unsigned fCount = 0;
};

// Builds the world's ray-traceable primitives from its render objects and
// widens bounds (minimum then maximum corner) around them.
void TR_TRAX_createTriangles(TR_World* world, float bounds[2][3]);
// Frees the ray-traceable primitives and sets their count to 0.
void TR_TRAX_clearTriangles(TR_World* world);
