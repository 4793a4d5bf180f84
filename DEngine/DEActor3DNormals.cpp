// Polygon and vertex normals of an actor's posed vertices.
#include <cmath>

#include "CPB_EdgeList.h"
#include "DEActor3D.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Normals.h"
#include "MEM.h"
#include "PB_Assert.h"

// Normals can be left as they are for the whole process.
bool gRecalcNormals = true;

namespace {
const char* const kSource = "DEngine/DEActor3D";
}  // namespace

long ComputePolyNormal(GEOM* geom, long polygon, bool normalise, VERTEX* out) {
  out->x = out->y = out->z = 0.0f;
  ELEMENT* e = geom->ElemAt(polygon);
  const long n = e->numbSets;
  if (n <= 0) return n;
  const long* set = geom->sets + e->start;
  const VERTEX* p = &geom->verts[set[n - 1]];
  for (long i = 0; i < n; ++i) {
    const VERTEX* c = &geom->verts[set[i]];
    out->x += (p->y - c->y) * (p->z + c->z);
    out->y += (p->z - c->z) * (p->x + c->x);
    out->z += (p->x - c->x) * (p->y + c->y);
    p = c;
  }
  if (normalise) {
    out->x *= 100.0f;
    out->y *= 100.0f;
    out->z *= 100.0f;
    const float len = std::sqrt(out->x * out->x + out->y * out->y + out->z * out->z);
    if (len != 0.0f) {
      out->x /= len;
      out->y /= len;
      out->z /= len;
    }
  }
  return n;
}

void ComputePolygonNormals(GEOM* geom, bool normalise, VERTEX* normals, unsigned char* backfacing, const VERTEX* eye) {
  const VERTEX e0 = eye ? *eye : VERTEX{0.0f, 0.0f, 0.0f};
  if (!geom || !normals || MEM_NumbBlocks(normals) < geom->numbElems) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  for (long i = 0; i < geom->numbElems; ++i) {
    ELEMENT* e = geom->ElemAt(i);
    VERTEX& n = normals[i];
    if (e->type == GEOM_ELEM_POINTS || e->numbSets < 3) {
      n.x = 0.0f, n.y = 0.0f, n.z = 1.0f;
      if (backfacing) backfacing[i] = 0;
      continue;
    }
    ComputePolyNormal(geom, i, normalise, &n);
    if (backfacing) {
      const VERTEX& v = geom->verts[geom->sets[e->start]];
      const float d = n.x * (v.x - e0.x) + n.y * (v.y - e0.y) + n.z * (v.z - e0.z);
      backfacing[i] = e->type != GEOM_ELEM_LINE && d > 0.0f ? 1 : 0;
    }
  }
}

void MarkSharedEdge(CPB_EdgeList* list, long vertex) {
  if (!list || vertex < 0 || vertex >= static_cast<long>(list->mFirstLinks.Count())) return;
  for (int32_t link = list->FirstLink(static_cast<unsigned int>(vertex)); link >= 0; link = list->mLinks[link].next)
    ++list->mEdges[list->mLinks[link].edge].marks;
}

bool DEActor3D::RecalcVertexNormals(GEOM* geom, EDGELIST* list, bool backfacingOnly) {
  if (!geom || !list || !gRecalcNormals) return true;
  geom->mutex.Lock();
  VERTEX* own = geom->verts;
  geom->verts = list->verts;
  if (backfacingOnly)
    GEOM_SetBackfacing(geom, list->pnormals);
  else
    ComputePolygonNormals(geom, true, list->pnormals, nullptr);
  if (!backfacingOnly) {
    VERTEX* made = GEOM_MakeVertexNormals(geom, list->pnormals, list->vnormals);
    list->vnormals = made;
  }
  geom->verts = own;
  geom->mutex.Unlock();
  return true;
}
