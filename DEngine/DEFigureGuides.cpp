// The canon of a figure (its height in head lengths, with the proportions
// that go with it) and its guide geometry: a wire box as tall as the canon,
// head-length rectangles stacked up to it, and the hip and shoulder planes.
#include <cmath>
#include <cstring>
#include <string>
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

// Head length used for the guide box, chosen by exact comparison, which works because the
// whole-number canons are exact as floats. Canons not listed, 7.5 and 8 among them, take 0.0875.
float BoxFactor(float canon) {
  if (canon == 4.0f) return 0.058333274f;
  if (canon == 5.0f) return 0.063194424f;
  if (canon == 6.0f) return 0.06805549f;
  if (canon == 7.0f) return 0.072916634f;
  return 0.0875f;
}

// Head length used for the stacked rectangles. The values for 4 to 7 equal those in BoxFactor,
// which keeps the top rectangle level with the box: at canon 6 both reach 6 * 0.06805549, about
// 0.408. A change to one of them belongs in both functions.
float HeadFactor(float canon) {
  if (canon == 4.0f) return 0.058333274f;
  if (canon == 5.0f) return 0.063194424f;
  if (canon == 6.0f) return 0.06805549f;
  if (canon == 7.0f) return 0.072916634f;
  if (canon == 7.5f) return 0.08225f;
  if (canon == 8.0f) return 0.08495145f;
  return 0.0875f;
}

// Takes the pointer by reference and nulls it, so freeing twice is harmless and a rebuild that
// fails leaves null instead of a stale pointer. FreeEdges does the same for edge lists.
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
  // AllocMembers is passed no vertex count, so the count has to be in the mesh before the call.
  geom->numbVerts = static_cast<long>(verts.size());
  if (geom->AllocMembers(true) != 0) {
    GEOM_Free(geom);
    return nullptr;
  }
  for (size_t i = 0; i < verts.size(); ++i) geom->verts[i] = verts[i];
  for (const auto& line : lines) {
    long pair[2] = {line.first, line.second};
    // A result other than 1 means the line was not added. The half-built mesh is freed, so callers
    // get a complete mesh or null.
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
  // The part is looked up before anything is freed, so when it is missing the plane from an
  // earlier call stays in place.
  DEActor3D* actor = figure->FindBodyPartByExternalName(part);
  if (!actor) return false;
  FreeGeom(plane);
  FreeEdges(edges);
  const std::vector<VERTEX> verts = {{-0.1f, 0, 0.03f}, {0.1f, 0, 0.03f}, {0.1f, 0, -0.03f}, {-0.1f, 0, -0.03f}};
  plane = LineMesh(verts, {{0, 1}, {1, 2}, {2, 3}, {3, 0}});
  if (!plane) return false;
  float minX = 0, minY = 0, minZ = 0, maxX = 0, maxY = 0, maxZ = 0, cx = 0, cy = 0, cz = 0;
  GEOM_Stats(actor->Geom(), &minX, &minY, &minZ, &maxX, &maxY, &maxZ, &cx, &cy, &cz);
  // Only the top of the bounds is used: it lifts the flat rectangle from y = 0 to the highest
  // point of the part's mesh.
  for (long i = 0; i < plane->numbVerts; ++i) plane->verts[i].y += maxY;
  edges = EDGE_BuildEdgeList(plane);
  // Mesh and edge list are kept together or not at all, so a plane without edges is thrown away.
  if (!edges) {
    FreeGeom(plane);
    return false;
  }
  return true;
}

// ---- canon ------------------------------------------------------------------------

// Columns of the canon table: codes 1148, 1149, 1150, 1152 .. 1156, then
// the neutral column.
constexpr int kColumns = 9;
// The neutral column exists only in kCanon. kHeads has eight entries, so this index must not be
// used on it.
constexpr int kNeutral = 8;
// Canon in heads for each of the first eight columns, in the order ColumnOf produces: code 1152
// gives column 3, which is 4 heads.
const float kHeads[8] = {7.5f, 8.0f, 8.5f, 4.0f, 5.0f, 6.0f, 7.0f, 9.0f};

// The order must match the rows of kCanon line by line, since SetCanon indexes the table with
// these values. kRows stays last, because it gives the table its size.
enum Row {
  kBodyYTran, kBodyScale, kHeadScale, kHeadX, kHeadY, kHeadZ, kNeckX, kNeckY, kNeckZ, kBreast, kChestX, kChestY,
  kChestZ, kAbdomenX, kAbdomenY, kAbdomenZ, kHipScale, kHipX, kHipY, kHipZ, kThighX, kThighY, kThighZ, kShinX,
  kShinY, kShinZ, kFootX, kFootY, kFootZ, kShoulderScale, kShoulderX, kShoulderY, kShoulderZ, kForearmScale,
  kForearmX, kForearmY, kForearmZ, kHandScale, kHandX, kHandY, kHandZ, kRows
};

// The last column is 1 for scales and 0 for the two offsets, BODY ytran and BreastSize. The 8-head
// column is nearly the same: only ytran at -0.01 and the forearm's z scale at 1.14 differ.
const float kCanon[kRows][kColumns] = {
    {-0.064f, -0.01f, 0.037f, -0.326f, -0.268f, -0.211f, -0.143f, 0.048f, 0},  // BODY ytran
    {1.0f, 1.0f, 1.05f, 0.35f, 0.51f, 0.54f, 0.71f, 1.08f, 1},                 // BODY scale
    {1.0f, 1.0f, 1.0f, 1.75f, 1.14f, 1.0f, 0.95f, 1.0f, 1},                    // head scale
    {1.0f, 1.0f, 1.0f, 1.0925f, 1.15f, 1.42f, 1.32f, 1.12f, 1},
    {1.0f, 1.0f, 1.0f, 1.04f, 1.15f, 1.3534f, 1.34f, 1.0812f, 1},
    {1.0f, 1.0f, 1.0f, 1.0f, 1.17f, 1.35f, 1.29f, 1.0f, 1},
    {0.65f, 1.0f, 0.8f, 1.064f, 1.0f, 1.0f, 0.9f, 1.0f, 1},  // neck
    {1.2f, 1.0f, 1.045f, 1.27f, 1.26f, 1.26f, 1.07f, 1.0f, 1},
    {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.9f, 1.0f, 1.0f, 1},
    {0, 0, 0, -1.6f, -1.6f, -1.0f, -0.4f, 0, 0},  // chest BreastSize
    {0.77f, 1.0f, 0.99f, 1.0545f, 0.87f, 0.91f, 0.9f, 1.25f, 1},  // chest and collars
    {0.912f, 1.0f, 1.034f, 0.77f, 0.89f, 1.18f, 1.18f, 1.06f, 1},
    {0.73f, 1.0f, 1.0f, 1.0f, 0.9f, 0.9f, 0.9f, 1.15f, 1},
    {0.84f, 1.0f, 0.88f, 1.501f, 1.13f, 1.04f, 1.04f, 1.15f, 1},  // abdomen
    {0.912f, 1.0f, 1.045f, 1.66f, 1.02f, 1.1514f, 1.14f, 1.325f, 1},
    {0.95f, 1.0f, 0.9f, 1.34f, 0.95f, 1.0f, 1.0f, 1.15f, 1},
    {0.9f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1},  // hip
    {0.88f, 1.0f, 0.91f, 1.387f, 0.98f, 1.05f, 1.05f, 1.0f, 1},
    {0.96f, 1.0f, 0.99f, 0.87f, 0.71f, 0.909f, 0.9f, 1.0f, 1},
    {0.95f, 1.0f, 1.0f, 1.39f, 0.96f, 1.0f, 1.0f, 1.0f, 1},
    {0.75f, 1.0f, 0.92f, 0.9215f, 0.77f, 0.82f, 0.82f, 1.15f, 1},  // thigh
    {0.912f, 1.0f, 1.1f, 0.77f, 0.94f, 1.1514f, 1.14f, 1.06f, 1},
    {0.84f, 1.0f, 1.0f, 1.0f, 0.75f, 0.8f, 0.8f, 1.0f, 1},
    {0.79f, 1.0f, 0.96f, 1.2065f, 0.87f, 0.87f, 0.87f, 1.15f, 1},  // shin
    {0.864f, 1.0f, 1.045f, 0.66f, 0.64f, 0.8282f, 0.82f, 1.06f, 1},
    {0.9f, 1.0f, 1.0f, 0.93f, 0.8f, 0.7f, 0.7f, 1.0f, 1},
    {0.9f, 1.0f, 1.0f, 1.349f, 1.1f, 1.08f, 1.08f, 1.0f, 1},  // foot
    {0.8448f, 1.0f, 1.0f, 1.14f, 0.91f, 1.1514f, 1.14f, 1.0f, 1},
    {0.85f, 1.0f, 1.0f, 0.79f, 0.84f, 0.9f, 0.9f, 1.0f, 1},
    {0.98f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1},  // shoulder
    {0.95f, 1.0f, 1.0f, 0.95f, 0.95f, 1.04f, 0.97f, 1.0f, 1},
    {0.8f, 1.0f, 0.858f, 1.0f, 0.93f, 0.7777f, 0.84f, 1.06f, 1},
    {0.8f, 1.0f, 0.78f, 1.0f, 0.7f, 0.74f, 0.77f, 1.15f, 1},
    {1.0f, 1.0f, 1.0f, 1.0f, 0.95f, 1.0f, 1.0f, 1.0f, 1},  // forearm
    {0.9f, 1.0f, 1.06f, 0.684f, 0.72f, 0.85f, 0.99f, 1.0f, 1},
    {0.75f, 1.0f, 0.891f, 1.09f, 0.81f, 0.8585f, 0.77f, 1.06f, 1},
    {0.75f, 1.14f, 0.81f, 1.21f, 0.85f, 0.74f, 0.74f, 1.2f, 1},
    {0.87f, 1.0f, 0.91f, 1.0f, 1.0f, 1.0f, 0.8f, 1.0f, 1},  // hand
    {0.91f, 1.0f, 0.88f, 0.665f, 0.65f, 0.89f, 0.76f, 1.0f, 1},
    {0.9216f, 1.0f, 1.034f, 1.6f, 0.75f, 1.0908f, 0.97f, 1.0f, 1},
    {1.0f, 1.0f, 0.85f, 1.08f, 0.7f, 0.73f, 0.73f, 1.0f, 1},
};

// The codes have a gap at 1151, hence the two different offsets: 1150 maps to 2 and 1152 to 3. The
// gap and every code outside the ranges fall to the neutral column.
int ColumnOf(int64_t code) {
  if (code >= 1148 && code <= 1150) return static_cast<int>(code - 1148);
  if (code >= 1152 && code <= 1156) return static_cast<int>(code - 1149);
  return kNeutral;
}

// Sets a channel's value and initial value by name.
void SetValueAndInit(DEActor3D* part, const char* channel, float v) {
  part->SetParmValue(channel, v);
  part->SetParmInitValue(channel, v);
}

// The scale, axis scales and taper of a body part, values and initial values.
void ApplyProportions(DEActor3D* part, float scale, float x, float y, float z) {
  // A missing part is skipped, so SetCanon can pass its lookups straight in. The propagating calls
  // and ApplyParms come after all five channels are set, so one pass covers them together.
  if (!part) return;
  SetValueAndInit(part, "scale", scale);
  SetValueAndInit(part, "xScale", x);
  SetValueAndInit(part, "yScale", y);
  SetValueAndInit(part, "zScale", z);
  SetValueAndInit(part, "taper", 0.0f);
  part->PropagateParmsAllFrames();
  part->PropagateParmsBack();
  part->ApplyParms();
}

}  // namespace

// The reverse of ColumnOf and kHeads. A canon that matches no listed value, such as 7.2 from a
// file, is reported as 1156, the same code as 9 heads.
int64_t DEFigure::GetCanon() const {
  const float c = fCanonType;
  if (c == 4.0f) return 1152;
  if (c == 5.0f) return 1153;
  if (c == 6.0f) return 1154;
  if (c == 7.0f) return 1155;
  if (c == 7.5f) return 1148;
  if (c == 8.0f) return 1149;
  if (c == 8.5f) return 1150;
  return 1156;
}

void DEFigure::SetCanon(int64_t code) {
  const int col = ColumnOf(code);
  // An unknown code resets the proportions to neutral but keeps the current canon, so the guides
  // rebuilt below keep their height.
  if (col != kNeutral) fCanonType = kHeads[col];
  auto value = [col](Row row) { return kCanon[row][col]; };
  if (DEActor3D* body = FindBodyPartByExternalName("BODY")) {
    SetValueAndInit(body, "ytran", value(kBodyYTran));
    SetValueAndInit(body, "scale", value(kBodyScale));
    for (const char* axis : {"xScale", "yScale", "zScale"}) SetValueAndInit(body, axis, 1.0f);
    body->PropagateParmsAllFrames();
    body->PropagateParmsBack();
    body->ApplyParms();
  }
  ApplyProportions(FindBodyPartByExternalName("head"), value(kHeadScale), value(kHeadX), value(kHeadY), value(kHeadZ));
  ApplyProportions(FindBodyPartByExternalName("neck"), 1.0f, value(kNeckX), value(kNeckY), value(kNeckZ));
  if (DEActor3D* chest = FindBodyPartByExternalName("chest")) {
    // Set ahead of ApplyProportions, so that its propagating and applying cover this channel too.
    SetValueAndInit(chest, "BreastSize", value(kBreast));
    ApplyProportions(chest, 1.0f, value(kChestX), value(kChestY), value(kChestZ));
  }
  // The collars have no rows of their own and take the chest's, so that the shoulders follow the
  // chest's width.
  for (const char* collar : {"lCollar", "rCollar"})
    ApplyProportions(FindBodyPartByExternalName(collar), 1.0f, value(kChestX), value(kChestY), value(kChestZ));
  ApplyProportions(FindBodyPartByExternalName("abdomen"), 1.0f, value(kAbdomenX), value(kAbdomenY), value(kAbdomenZ));
  ApplyProportions(FindBodyPartByExternalName("hip"), value(kHipScale), value(kHipX), value(kHipY), value(kHipZ));
  for (const char* side : {"l", "r"}) {
    auto part = [this, side](const char* name) {
      return FindBodyPartByExternalName((std::string(side) + name).c_str());
    };
    ApplyProportions(part("Thigh"), 1.0f, value(kThighX), value(kThighY), value(kThighZ));
    ApplyProportions(part("Shin"), 1.0f, value(kShinX), value(kShinY), value(kShinZ));
    ApplyProportions(part("Shldr"), value(kShoulderScale), value(kShoulderX), value(kShoulderY), value(kShoulderZ));
    ApplyProportions(part("ForeArm"), value(kForearmScale), value(kForearmX), value(kForearmY), value(kForearmZ));
    ApplyProportions(part("Hand"), value(kHandScale), value(kHandX), value(kHandY), value(kHandZ));
    ApplyProportions(part("Foot"), 1.0f, value(kFootX), value(kFootY), value(kFootZ));
  }
  // Both guide builders read fCanonType, so they can only run once it has its new value.
  MakeHeadGuides();
  NotifyHandler(1288, nullptr);
  MakeGeom();
}

bool DEFigure::MakeGeom() {
  FreeGeom(fGuideBoxGeom);
  FreeEdges(fGuideBoxEdges);
  // For 7 heads this gives 7 * 0.072916634, about 0.51; for 8 heads 8 * 0.0875 = 0.7.
  const float h = fCanonType * BoxFactor(fCanonType);
  const std::vector<VERTEX> verts = {{-0.1f, 0, 0.15f},  {0.1f, 0, 0.15f},  {0.1f, h, 0.15f},  {-0.1f, h, 0.15f},
                                     {-0.1f, 0, -0.15f}, {0.1f, 0, -0.15f}, {0.1f, h, -0.15f}, {-0.1f, h, -0.15f}};
  // Vertices 0 to 3 are the front face and 4 to 7 the back, with i + 4 behind i. The twelve lines
  // are four uprights, then the top outline, then the bottom one.
  fGuideBoxGeom = LineMesh(verts, {{0, 3}, {1, 2}, {5, 6}, {4, 7}, {3, 7}, {7, 6},
                                   {6, 2}, {2, 3}, {4, 5}, {5, 1}, {1, 0}, {0, 4}});
  if (!fGuideBoxGeom) return false;
  fGuideBoxEdges = EDGE_BuildEdgeList(fGuideBoxGeom);
  return fGuideBoxEdges != nullptr;
}

bool DEFigure::MakeHeadGuides() {
  const float canon = fCanonType;
  const float a = HeadFactor(canon);
  // Half the rectangle's width. It is one head length up to canon 7.5, and wider above: at 8 heads
  // 1.16666 * 0.08495145, about 0.099, and at 9 heads 1.3333 * 0.0875, about 0.117.
  const float b = canon == 9.0f ? 1.3333f * a : canon > 7.5f ? 1.16666f * a : a;
  const float d = 0.75f * a;
  std::vector<VERTEX> verts;
  std::vector<std::pair<long, long>> lines;
  auto rectangle = [&](float y) {
    // Line indices count from the first vertex of this rectangle, because all rectangles share one
    // mesh. The modulo joins the fourth corner back to the first.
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
  // For the half canons the odd half head goes at the bottom. At 7.5 there are rectangles at 0 and
  // a / 2, then seven whole steps, ending at 7.5 * a, about 0.617.
  if (canon == 7.5f || canon == 8.5f) {
    rectangle(a / 2.0f);
    y = a / 2.0f;
    n = canon - 0.5f;
  }
  // A fractional remainder still gets a whole step, so canon 4.2 stacks five rectangles above the
  // ground. The count also ends the loop for a canon so large that subtracting 1 no longer changes
  // it.
  for (int count = 0; n > 0.0f && count < kMaxHeadRectangles; ++count, n -= 1.0f) {
    y += a;
    rectangle(y);
  }
  fHeadGuideGeom = LineMesh(verts, lines);
  return fHeadGuideGeom != nullptr;
}

bool DEFigure::MakeHipPlane() { return MakePlane(this, "hip", fHipPlaneGeom, fHipPlaneEdges); }

// The shoulder plane is placed at the top of the chest mesh, as no single part stands for both
// shoulders.
bool DEFigure::MakeShoulderPlane() { return MakePlane(this, "chest", fShoulderPlaneGeom, fShoulderPlaneEdges); }

// The head rectangles have no edge list to free. The helpers null what they free, so this can be
// called repeatedly and the guides built again afterwards.
void DEFigure::FreeGuides() {
  FreeGeom(fGuideBoxGeom);
  FreeEdges(fGuideBoxEdges);
  FreeGeom(fHeadGuideGeom);
  FreeGeom(fHipPlaneGeom);
  FreeEdges(fHipPlaneEdges);
  FreeGeom(fShoulderPlaneGeom);
  FreeEdges(fShoulderPlaneEdges);
}
