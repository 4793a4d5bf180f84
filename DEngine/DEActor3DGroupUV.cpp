// Texture coordinates of a polygon group projected from a camera.
#include <cmath>
#include <cstring>

#include "DEActor3D.h"
#include "DECamera.h"
#include "DEGeomHandler.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "MAT.h"
#include "MEM.h"
#include "GEOM_EdgeList.h"

int DEActor3D::GroupPerspectiveTex(DECamera* camera, const char* groupName) {
  if (!camera || !fGeom || !fDList || !fDList->verts) return -1;
  // The new coordinates belong to this actor alone: a mesh it shares with
  // other actors through the geometry cache is copied first. A group the
  // mesh does not have fails below and leaves the sharing as it is.
  long groupWord = 0;
  if (gGeomHandler && gGeomHandler->IsManagedGeom(fGeom) && GEOM_GetGroupBit(fGeom, groupName, &groupWord)) {
    UnshareGeom();
    if (!fGeom || !fDList || !fDList->verts || (gGeomHandler && gGeomHandler->IsManagedGeom(fGeom))) return -1;
  }
  GEOM* g = fGeom;
  const long n = g->numbVerts;
  float view[4][4];
  camera->GetViewUVMat(view);

  // The posed vertices in the camera's texture space.
  g->mutex.Lock();
  if (n > 0) memcpy(fDList->verts, g->verts, sizeof(VERTEX) * static_cast<size_t>(n));
  ProcessParmsVertMunge();
  g->mutex.Unlock();
  const bool bent = fHasSmoothScaleChannels && DoBends();
  if (n > 0) {
    MAT_VertTransform(fDList->verts, fDList->verts, n, bent ? fWorldMat : fVertexWorldMat);
    MAT_VertTransform(fDList->verts, fDList->verts, n, view);
  }

  long word = 0;
  const unsigned long bit = GEOM_GetGroupBit(g, groupName, &word);
  if (!bit) return -1;
  GEOM_TEXTURE* t = g->texture;
  if (!t) {
    t = g->TexAlloc();
    if (!t) return -1;
    // One (empty) texture range per polygon.
    void* ranges = MEM_TotalSize(t->tranges, g->numbElems);
    if (!ranges || MEM_NumbBlocks(ranges) < g->numbElems) return -1;
    t->tranges = static_cast<TEXTURE_RANGE*>(ranges);
    for (long e = 0; e < g->numbElems; ++e) t->tranges[e] = TEXTURE_RANGE{0, 0};
    t->numbTRanges = g->numbElems;
  }
  MEM_SetDesiredExtra(t->tverts, 200);
  MEM_SetDesiredExtra(t->tsets, 200);
  int result = 0;
  for (long e = 0; e < g->numbElems && result == 0; ++e) {
    ELEMENT* el = g->ElemAt(e);
    if (word >= g->GroupWords() || !(el->groups[word] & bit)) continue;
    const long corners = el->numbSets;
    short failed = 0;
    const long firstIndex = t->numbTSets;
    for (long k = 0; k < corners && !failed; ++k) {
      const long v = g->sets[el->start + k];
      const long index = t->numbTVerts + k;
      T_VERTEX uv = v >= 0 && v < n ? T_VERTEX{fDList->verts[v].x, 1.0f - fDList->verts[v].y} : T_VERTEX{0, 0};
      // A vertex in the plane of the camera's eye has no place in its
      // picture (its projection divides by zero): it gets the coordinates
      // of a corner without a vertex, not an infinity that renders as no
      // number and is saved as a word the reader cannot take.
      if (!std::isfinite(uv.u) || !std::isfinite(uv.v)) uv = T_VERTEX{0, 0};
      t->tsets = static_cast<long*>(MEM_Append(t->tsets, &index, 1, &failed));
      if (!failed) t->tverts = static_cast<T_VERTEX*>(MEM_Append(t->tverts, &uv, 1, &failed));
    }
    if (failed) {
      result = -1;
      break;
    }
    if (e < t->numbTRanges) t->tranges[e] = TEXTURE_RANGE{firstIndex, corners};
    t->numbTSets += corners;
    t->numbTVerts += corners;
  }
  if (result != 0) return -1;
  SetStorageInfo(5, 0, nullptr, nullptr);
  MEM_SetDesiredExtra(t->tsets, 0);
  GEOM_DeleteUnusedVerts(g, false, true, nullptr);
  UpdateChangedGeom(fTrackingGeom != nullptr && fTrackingGeom != fGeom, true, nullptr);
  return 0;
}
