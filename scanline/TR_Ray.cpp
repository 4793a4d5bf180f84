#include "TR_Ray.h"

#include <cmath>

#include "TR_Platform.h"
#include "TR_World.h"

FILE* TR_fopen(char const* path, char const* mode) {
  if (!path || !mode) return nullptr;
  return fopen(path, mode);
}

TRAX_AABox::TRAX_AABox() : halfSize{0, 0, 0}, centre{0, 0, 0}, empty(true) {}

TRAX_AABox::TRAX_AABox(float const minimum[3], float const maximum[3]) : empty(false) {
  for (int i = 0; i < 3; ++i) {
    halfSize[i] = (maximum[i] - minimum[i]) * 0.5f;
    centre[i] = (maximum[i] + minimum[i]) * 0.5f;
  }
}

bool TRAX_AABox::boxIntersect(TRAX_AABox const& other) const {
  if (empty || other.empty) return false;
  for (int i = 0; i < 3; ++i)
    if (std::fabs(centre[i] - other.centre[i]) > halfSize[i] + other.halfSize[i] + 1e-6f) return false;
  return true;
}

bool TRAX_Intersectable::boxIntersect(TRAX_AABox const& box) const {
  return TRAX_AABox::boxIntersect(box, boundingBox());
}

void TRAX_Intersectable::boundingInterval(unsigned axis, TRAX_Vector2& out) const {
  const TRAX_AABox box = boundingBox();
  if (axis > 2) return;
  out.x = box.centre[axis] - box.halfSize[axis];
  out.y = box.centre[axis] + box.halfSize[axis];
}

// Ray-traceable primitives are made from render objects once their
// primitive kinds can dice; until then a frame has none and ray queries
// fall back to the host's ray tracer.
void TR_TRAX_createTriangles(TR_World* world, float[2][3]) {
  if (!world) return;
  TR_TRAX_clearTriangles(world);
}

void TR_TRAX_clearTriangles(TR_World* world) {
  if (!world) return;
  if (world->rayPrimitives) {
    for (uint32_t i = 0; i < world->numRayPrimitives; ++i) delete world->rayPrimitives[i];
    TR_platform_free(world, world->rayPrimitives);
  }
  world->rayPrimitives = nullptr;
  world->numRayPrimitives = 0;
}
