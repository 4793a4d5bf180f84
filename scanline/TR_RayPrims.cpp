// Ray-traceable primitives made from the world's render objects, the
// accelerator over them, and hit records turned into shading globals.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "TR_Builtins.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Ray.h"
#include "TR_Stores.h"
#include "TR_World.h"

namespace {

inline TRAX_Vector3 V3(float const* a) { return TRAX_Vector3{a[0], a[1], a[2]}; }

void grow(float bounds[2][3], float const p[3]) {
  if (!bounds) return;
  for (int i = 0; i < 3; ++i) {
    if (p[i] < bounds[0][i]) bounds[0][i] = p[i];
    if (p[i] > bounds[1][i]) bounds[1][i] = p[i];
  }
}

bool rayTraceable(TR_World* world, TR_Object const* object) {
  TR_Attribute const* a = TR_objects_attribute(world, int(object->attributeIndex));
  return a && (a->flags & TR_ATTR_IN_RAY_SCENE) != 0;
}

// Runs the displacement pass of the object's surface tree on one corner.
void displaceCorner(TR_World* world, TR_Object* object, float P[3], float const PRef[3], float const N[3], float s,
                    float t) {
  TR_Attribute* a = TR_objects_attribute(world, int(object->attributeIndex));
  world->currentAttribute = int32_t(object->attributeIndex);
  SMP_node* root = TR_TRAX_surfaceRoot(a);
  if (!root) return;
  TR_Globals g;
  memset(&g, 0, sizeof(g));
  for (int i = 0; i < 3; ++i) {
    g.Cs[i] = g.Os[i] = 1.0f;
    g.P[i] = P[i];
    g.PRef[i] = PRef[i];
    g.N[i] = N[i];
    g.dPdu[i] = g.dPdv[i] = g.dNdu[i] = g.dNdv[i] = 0.001f;
  }
  const float l = std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]);
  if (l > 0.0f)
    for (int i = 0; i < 3; ++i) g.I[i] = P[i] / l;
  g.u = g.s = s;
  g.v = g.t = t;
  g.gridDu = g.gridDv = g.du = g.dv = 0.001;
  const int32_t mode = world->shadingMode;
  world->shadingMode = 2;
  SMP_shadernode_object(world, root, &g, 0);
  world->shadingMode = mode;
  if (std::isnan(g.P[0]) || std::isnan(g.P[1]) || std::isnan(g.P[2])) return;
  for (int i = 0; i < 3; ++i) P[i] = g.P[i];
}

}  // namespace

int TR_TRAX_triangulatePoly(TR_World* world, TR_Object* object, int* count, float bounds[2][3]) {
  TR_polyCV c[4];
  memcpy(c, object->primData, sizeof(c));
  for (TR_polyCV& cv : c) {
    const TR_point3f w = TR_objectToWorld(world, object, 0, TR_point3f{cv.P[0], cv.P[1], cv.P[2]});
    cv.P[0] = w.x, cv.P[1] = w.y, cv.P[2] = w.z;
    grow(bounds, cv.P);
  }
  if (world->allowDisplacement)
    for (TR_polyCV& cv : c) {
      displaceCorner(world, object, cv.P, cv.PRef, cv.N, cv.s, cv.t);
      grow(bounds, cv.P);
    }
  auto add = [&](int a, int b, int d) {
    world->rayPrimitives[(*count)++] = new TRAX_Triangle(
        V3(c[a].P), V3(c[b].P), V3(c[d].P), TRAX_Vector2{c[a].s, c[a].t}, TRAX_Vector2{c[b].s, c[b].t},
        TRAX_Vector2{c[d].s, c[d].t}, V3(c[a].N), V3(c[b].N), V3(c[d].N), V3(c[a].PRef), V3(c[b].PRef),
        V3(c[d].PRef), int(object->attributeIndex), object->objectId);
  };
  add(0, 1, 3);
  if (!(object->flags & TR_OBJ_FROM_TRIANGLE)) add(0, 3, 2);
  return 0;
}

void TR_TRAX_createTriangles(TR_World* world, float bounds[2][3]) {
  if (!world) return;
  TR_TRAX_clearTriangles(world);
  if (!world->objects || !world->attributes) return;
  const int n = world->objects->count;
  uint64_t upper = 0;
  for (int i = 0; i < n; ++i) {
    TR_Object* o = world->objects->array[i];
    if ((o->flags & TR_OBJ_CULLED) || !rayTraceable(world, o)) continue;
    if ((o->flags & (TR_OBJ_POLY_DATA | TR_OBJ_CULLED)) == TR_OBJ_POLY_DATA && o->primData && !o->grids)
      upper += (o->flags & TR_OBJ_FROM_TRIANGLE) ? 1 : 2;
  }
  if (upper == 0) return;
  world->rayPrimitives = new TRAX_Intersectable*[upper]();
  int count = 0;
  const int32_t attribute = world->currentAttribute;
  try {
    for (int i = 0; i < n; ++i) {
      TR_Object* o = world->objects->array[i];
      if ((o->flags & TR_OBJ_CULLED) || !rayTraceable(world, o)) continue;
      if ((o->flags & (TR_OBJ_POLY_DATA | TR_OBJ_CULLED)) == TR_OBJ_POLY_DATA && o->primData && !o->grids)
        TR_TRAX_triangulatePoly(world, o, &count, bounds);
    }
  } catch (...) {
    world->numRayPrimitives = uint32_t(count);
    world->currentAttribute = attribute;
    throw;
  }
  world->currentAttribute = attribute;
  world->numRayPrimitives = uint32_t(count);
  world->renderStatistics.rayTracingObjects = uint64_t(count);
}

void TR_TRAX_clearTriangles(TR_World* world) {
  if (!world) return;
  if (world->rayPrimitives) {
    for (uint32_t i = world->numRayPrimitives; i-- > 0;) delete world->rayPrimitives[i];
    delete[] world->rayPrimitives;
  }
  world->rayPrimitives = nullptr;
  world->numRayPrimitives = 0;
}

void TR_TRAX_clearAccelerator(TR_World* world) {
  if (!world) return;
  delete world->accelerator;
  world->accelerator = nullptr;
}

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
      world->accelerator = grid;
      grid->init(prims, world->numRayPrimitives, box);
    } else if (world->rayAccelerator == 3) {
      TRAX_KdTree* tree = new TRAX_KdTree();
      world->accelerator = tree;
      built = tree->Build(prims, world->numRayPrimitives);
    } else if (world->rayAccelerator == 4) {
      TRAX_embree2* library = new TRAX_embree2(prims, world->numRayPrimitives, true);
      world->accelerator = library;
      built = library->valid();
    } else {
      TRAX_HBVO* bvh = new TRAX_HBVO();
      world->accelerator = bvh;
      bvh->init(prims, world->numRayPrimitives);
    }
  } catch (std::bad_alloc const&) {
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
  const int start = a->surfaceStartNode >= 0 && a->surfaceStartNode < a->surface.numNodes ? a->surfaceStartNode : 0;
  return &a->surface.nodes[start];
}

TR_Attribute* TR_TRAX_getAttribute(TR_World* world, TRAX_RayIntersection const& hit) {
  if (!hit.primitive) return nullptr;
  return TR_objects_attribute(world, hit.primitive->getAttributeStackIndex());
}

int TR_TRAX_setupGlobals(TR_World* world, TR_Globals& g, TRAX_RayIntersection& hit) {
  TRAX_Primitive const* prim = hit.primitive;
  if (!prim) return 0;
  const TRAX_Vector3 N = hit.N();
  prim->postIntersect(hit);
  hit.calcDifferentials();
  world->currentAttribute = prim->getAttributeStackIndex();
  const TRAX_Vector3 P = hit.P(), PRef = hit.PRef();
  const TRAX_Vector2 st = hit.st();
  for (int i = 0; i < 3; ++i) {
    g.Cs[i] = g.Os[i] = 1.0f;
    g.Pdelta[i] = 0.0f;
    g.E[i] = g.P[i];
    g.I[i] = hit.ray->direction[i];
  }
  g.ior = world->rayIor;
  memcpy(g.P, &P, sizeof(g.P));
  memcpy(g.PRef, &PRef, sizeof(g.PRef));
  memcpy(g.N, &N, sizeof(g.N));
  g.s = g.u = st.x;
  g.t = g.v = st.y;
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
    auto clamp = [](double x) { return std::min(1.0, std::max(1e-5, x)); };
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
  const bool flip = Ng.x * g.N[0] + Ng.y * g.N[1] + Ng.z * g.N[2] < 0.0f;
  for (int i = 0; i < 3; ++i) g.NgOrig[i] = flip ? -g.Ng[i] : g.Ng[i];
  if (g.inLightLoop == 0 && world->fullShading == 1 && world->rayQueryKind != 2) {
    SMP_node* root = TR_TRAX_surfaceRoot(TR_TRAX_getAttribute(world, hit));
    if (root) {
      TR_point3f B = calculatenormal(world, root, &g, TR_point3f{g.P[0], g.P[1], g.P[2]});
      if (B.x * B.x + B.y * B.y + B.z * B.z >= 0.1f) {
        if (B.x * g.N[0] + B.y * g.N[1] + B.z * g.N[2] < 0.0f) B = TR_point3f{-B.x, -B.y, -B.z};
        float n[3] = {g.N[0] + (B.x - g.Ng[0]), g.N[1] + (B.y - g.Ng[1]), g.N[2] + (B.z - g.Ng[2])};
        unit(n);
        memcpy(g.N, n, sizeof(n));
      }
    }
  }
  world->lightLoopRestart = 1;
  g.inLightLoop = 0;
  g.frameNumber = world->frameNumber;
  return 0;
}
