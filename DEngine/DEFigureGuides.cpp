// The guide geometry of a figure: a wire box as tall as the figure's canon,
// head-length rectangles stacked up to it, and the hip and shoulder planes.
#include <cmath>
#include <vector>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Elements.h"
#include "GEOM_Measure.h"

namespace {

// Canons read from files can be anything; no more rectangles are stacked
// than a figure of this many heads needs.
constexpr int kMaxHeadRectangles = 64;

float BoxFactor(float canon) {
  if (canon == 4.0f) return 0.058333274f;
  if (canon == 5.0f) return 0.063194424f;
  if (canon == 6.0f) return 0.06805549f;
  if (canon == 7.0f) return 0.072916634f;
  return 0.0875f;
}

float HeadFactor(float canon) {
  if (canon == 4.0f) return 0.058333274f;
  if (canon == 5.0f) return 0.063194424f;
  if (canon == 6.0f) return 0.06805549f;
  if (canon == 7.0f) return 0.072916634f;
  if (canon == 7.5f) return 0.08225f;
  if (canon == 8.0f) return 0.08495145f;
  return 0.0875f;
}

void FreeGeom(GEOM*& geom) {
  if (geom) GEOM_Free(geom);
  geom = nullptr;
}

void FreeEdges(EDGELIST*& edges) {
  if (edges) EDGE_FreeEdgeList(edges);
  edges = nullptr;
}

// A new line mesh of the given vertices and two-vertex lines; null when
// memory runs out.
GEOM* LineMesh(const std::vector<VERTEX>& verts, const std::vector<std::pair<long, long>>& lines) {
  GEOM* geom = GEOM_Alloc();
  if (!geom) return nullptr;
  geom->numbVerts = static_cast<long>(verts.size());
  if (geom->AllocMembers(true) != 0) {
    GEOM_Free(geom);
    return nullptr;
  }
  for (size_t i = 0; i < verts.size(); ++i) geom->verts[i] = verts[i];
  for (const auto& line : lines) {
    long pair[2] = {line.first, line.second};
    if (GEOM_AddElemAsSets(geom, pair, 2, nullptr, 0, GEOM_ELEM_LINE, nullptr, 0, nullptr, 0) != 1) {
      GEOM_Free(geom);
      return nullptr;
    }
  }
  return geom;
}

// A plane at the top of a body part's mesh; false (the plane freed) when the
// part is missing or memory runs out.
bool MakePlane(DEFigure* figure, const char* part, GEOM*& plane, EDGELIST*& edges) {
  DEActor3D* actor = figure->FindBodyPartByExternalName(part);
  if (!actor) return false;
  FreeGeom(plane);
  FreeEdges(edges);
  const std::vector<VERTEX> verts = {{-0.1f, 0, 0.03f}, {0.1f, 0, 0.03f}, {0.1f, 0, -0.03f}, {-0.1f, 0, -0.03f}};
  plane = LineMesh(verts, {{0, 1}, {1, 2}, {2, 3}, {3, 0}});
  if (!plane) return false;
  float minX = 0, minY = 0, minZ = 0, maxX = 0, maxY = 0, maxZ = 0, cx = 0, cy = 0, cz = 0;
  GEOM_Stats(actor->Geom(), &minX, &minY, &minZ, &maxX, &maxY, &maxZ, &cx, &cy, &cz);
  for (long i = 0; i < plane->numbVerts; ++i) plane->verts[i].y += maxY;
  edges = EDGE_BuildEdgeList(plane);
  if (!edges) {
    FreeGeom(plane);
    return false;
  }
  return true;
}

}  // namespace

bool DEFigure::MakeGeom() {
  FreeGeom(fGuideBoxGeom);
  FreeEdges(fGuideBoxEdges);
  const float h = fCanonType * BoxFactor(fCanonType);
  const std::vector<VERTEX> verts = {{-0.1f, 0, 0.15f},  {0.1f, 0, 0.15f},  {0.1f, h, 0.15f},  {-0.1f, h, 0.15f},
                                     {-0.1f, 0, -0.15f}, {0.1f, 0, -0.15f}, {0.1f, h, -0.15f}, {-0.1f, h, -0.15f}};
  fGuideBoxGeom = LineMesh(verts, {{0, 3}, {1, 2}, {5, 6}, {4, 7}, {3, 7}, {7, 6},
                                   {6, 2}, {2, 3}, {4, 5}, {5, 1}, {1, 0}, {0, 4}});
  if (!fGuideBoxGeom) return false;
  fGuideBoxEdges = EDGE_BuildEdgeList(fGuideBoxGeom);
  return fGuideBoxEdges != nullptr;
}

bool DEFigure::MakeHeadGuides() {
  const float canon = fCanonType;
  const float a = HeadFactor(canon);
  const float b = canon == 9.0f ? 1.3333f * a : canon > 7.5f ? 1.16666f * a : a;
  const float d = 0.75f * a;
  std::vector<VERTEX> verts;
  std::vector<std::pair<long, long>> lines;
  auto rectangle = [&](float y) {
    const long first = static_cast<long>(verts.size());
    verts.push_back({-b, y, d});
    verts.push_back({b, y, d});
    verts.push_back({b, y, -d});
    verts.push_back({-b, y, -d});
    for (long i = 0; i < 4; ++i) lines.emplace_back(first + i, first + (i + 1) % 4);
  };
  FreeGeom(fHeadGuideGeom);
  float y = 0.0f;
  rectangle(y);
  float n = canon;
  if (canon == 7.5f || canon == 8.5f) {
    rectangle(a / 2.0f);
    y = a / 2.0f;
    n = canon - 0.5f;
  }
  for (int count = 0; n > 0.0f && count < kMaxHeadRectangles; ++count, n -= 1.0f) {
    y += a;
    rectangle(y);
  }
  fHeadGuideGeom = LineMesh(verts, lines);
  return fHeadGuideGeom != nullptr;
}

bool DEFigure::MakeHipPlane() { return MakePlane(this, "hip", fHipPlaneGeom, fHipPlaneEdges); }

bool DEFigure::MakeShoulderPlane() { return MakePlane(this, "chest", fShoulderPlaneGeom, fShoulderPlaneEdges); }

void DEFigure::FreeGuides() {
  FreeGeom(fGuideBoxGeom);
  FreeEdges(fGuideBoxEdges);
  FreeGeom(fHeadGuideGeom);
  FreeGeom(fHipPlaneGeom);
  FreeEdges(fHipPlaneEdges);
  FreeGeom(fShoulderPlaneGeom);
  FreeEdges(fShoulderPlaneEdges);
}
