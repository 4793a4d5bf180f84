/*
 * Runs overlap, ray and segment tests on triangles, and keeps the lookup data that speeds them up.
 * The free predicates work on bare corner positions; the mesh methods loop over the working
 * triangles and hand their corners to the ray predicates, while the segment test does its own
 * plane arithmetic. Adjacency comes from the numbered triangles: SetEdgeDict has to run before
 * neighbour lookups find anything. Shadow rays need CreateLightsHitMap first; a full search then
 * stores its blocker, which the coherence check tries again for a later ray. Shadow tests read the
 * reference positions, the nearest-hit and segment tests the current ones.
 */
#include "BTriMesh.h"

#include <cmath>

#include "BEdgeDict.h"
#include "BHairBodyCDReport.h"
#include "MATH.h"

// Read both when a window mesh is constructed and when a segment is tested. Turning it on later
// does not give existing meshes their planes; until CalcNormals runs on them, the segment test
// goes on computing planes itself.
bool BTriMesh::msEnableTriMeshPrecomputation = false;

namespace {

inline VERTEX Sub(const VERTEX& a, const VERTEX& b) { return VERTEX{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline float Dot(const VERTEX& a, const VERTEX& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline VERTEX Cross(const VERTEX& a, const VERTEX& b) {
  return VERTEX{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline VERTEXD SubD(const VERTEX& a, const VERTEX& b) {
  // The difference in single precision, then widened.
  return VERTEXD{static_cast<double>(a.x - b.x), static_cast<double>(a.y - b.y),
                 static_cast<double>(a.z - b.z)};
}
inline VERTEXD SubD(const VERTEXD& a, const VERTEXD& b) { return VERTEXD{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline VERTEXD CrossD(const VERTEXD& a, const VERTEXD& b) {
  return VERTEXD{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double DotD(const VERTEXD& a, const VERTEXD& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The interval test of the contact test on one axis: 1 when the projections
// of the two triangles overlap (touching counts). A zero axis never separates.
// Overlap must be shown: a projection that is not a number (a corner that is
// not a number, or infinite) shows none, so such a triangle touches nothing
// instead of everything.
int project6(VERTEXD* ax, VERTEXD* p1, VERTEXD* p2, VERTEXD* p3, VERTEXD* q1, VERTEXD* q2,
             VERTEXD* q3) {
  const double P1 = DotD(*ax, *p1), P2 = DotD(*ax, *p2), P3 = DotD(*ax, *p3);
  const double Q1 = DotD(*ax, *q1), Q2 = DotD(*ax, *q2), Q3 = DotD(*ax, *q3);
  // Both ranges start from the first corner, so a first projection that is not a number stays in
  // place: the comparisons that would replace it are false.
  double mx1 = P1, mn1 = P1, mx2 = Q1, mn2 = Q1;
  if (P2 > mx1) mx1 = P2;
  if (P2 < mn1) mn1 = P2;
  if (P3 > mx1) mx1 = P3;
  if (P3 < mn1) mn1 = P3;
  if (Q2 > mx2) mx2 = Q2;
  if (Q2 < mn2) mn2 = Q2;
  if (Q3 > mx2) mx2 = Q3;
  if (Q3 < mn2) mn2 = Q3;
  // Written as negated comparisons so that a value that is not a number ends in 0. With ranges 0
  // to 2 and 2 to 5, 0 <= 5 and 2 <= 2 both hold, so the result is 1; with 0 to 2 and 3 to 5 the
  // second test fails.
  if (!(mn1 <= mx2)) return 0;
  if (!(mn2 <= mx1)) return 0;
  return 1;
}

}  // namespace

// ---- free predicates ----------------------------------------------------------

int TriangleContact(VERTEX* P1, VERTEX* P2, VERTEX* P3, VERTEX* Q1, VERTEX* Q2, VERTEX* Q3) {
  // Corners are taken relative to P1, which keeps the projections small for triangles far from the
  // origin. P1 itself becomes zero, yet it still projects to a value that is not a number when the
  // axis has such a component, which is what makes project6 refuse bad corners.
  VERTEXD p1{0, 0, 0};
  VERTEXD p2 = SubD(*P2, *P1), p3 = SubD(*P3, *P1);
  VERTEXD q1 = SubD(*Q1, *P1), q2 = SubD(*Q2, *P1), q3 = SubD(*Q3, *P1);

  const VERTEXD e[3] = {SubD(p2, p1), SubD(p3, p2), SubD(p1, p3)};
  const VERTEXD f[3] = {SubD(q2, q1), SubD(q3, q2), SubD(q1, q3)};
  const VERTEXD n = CrossD(e[0], e[1]);
  const VERTEXD m = CrossD(f[0], f[1]);

  // Separating axis test: one axis with disjoint projections proves the triangles apart, so each
  // failure returns at once. The two normals come first, then the nine edge cross products.
  VERTEXD axis = n;
  if (!project6(&axis, &p1, &p2, &p3, &q1, &q2, &q3)) return 0;
  axis = m;
  if (!project6(&axis, &p1, &p2, &p3, &q1, &q2, &q3)) return 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      axis = CrossD(e[i], f[j]);
      if (!project6(&axis, &p1, &p2, &p3, &q1, &q2, &q3)) return 0;
    }
  }
  // For triangles in one plane the edge cross products above are all parallel to the normal or
  // zero and cannot separate them. The in-plane edge normals tested here decide that case.
  for (int i = 0; i < 3; ++i) {
    axis = CrossD(e[i], n);
    if (!project6(&axis, &p1, &p2, &p3, &q1, &q2, &q3)) return 0;
  }
  for (int j = 0; j < 3; ++j) {
    axis = CrossD(f[j], m);
    if (!project6(&axis, &p1, &p2, &p3, &q1, &q2, &q3)) return 0;
  }
  // The axes above settle every pair of triangles with area. A triangle
  // whose corners lie on one line (or at one point) is a segment (or a
  // point): its normal and its in-plane edge normals are zero, and two such
  // triangles far apart, or one lying in the other's plane beside it, would
  // pass as touching. Their separating axes are the in-plane normals of the
  // segment, the segments' own directions and the offset between them. Any
  // axis that separates proves the triangles apart, so these only ever take
  // away contacts that are not there.
  const bool flatP = n.x == 0.0 && n.y == 0.0 && n.z == 0.0;
  const bool flatQ = m.x == 0.0 && m.y == 0.0 && m.z == 0.0;
  if (!flatP && !flatQ) return 1;
  auto separates = [&](const VERTEXD& a) {
    VERTEXD ax = a;
    return !project6(&ax, &p1, &p2, &p3, &q1, &q2, &q3);
  };
  if (flatP && !flatQ) {
    for (int i = 0; i < 3; ++i)
      if (separates(CrossD(e[i], m))) return 0;
    return 1;
  }
  if (flatQ && !flatP) {
    for (int j = 0; j < 3; ++j)
      if (separates(CrossD(f[j], n))) return 0;
    return 1;
  }
  // Two segments or points. q1 - p1 is the offset between their lines.
  const VERTEXD w = SubD(q1, p1);
  // Separates two distinct points, and segments on one line with a gap between them. If both first
  // corners coincide, w is zero and separates nothing.
  if (separates(w)) return 0;
  for (int i = 0; i < 3; ++i) {
    if (separates(e[i]) || separates(f[i])) return 0;
    // e x (w x e) is the part of w at right angles to e, scaled by the squared length of e. It
    // separates parallel segments lying side by side, for which the cross products of their
    // directions are zero.
    if (separates(CrossD(e[i], CrossD(w, e[i]))) || separates(CrossD(f[i], CrossD(w, f[i])))) return 0;
    for (int j = 0; j < 3; ++j) {
      // k is perpendicular to both segments, so crossing it with either direction gives that
      // segment's normal within their common plane. For parallel segments k is zero and these axes
      // separate nothing.
      const VERTEXD k = CrossD(e[i], f[j]);
      if (separates(CrossD(e[i], k)) || separates(CrossD(f[j], k))) return 0;
    }
  }
  return 1;
}

// Möller-Trumbore test: u and v are the hit's barycentric weights for v1 and v2, and the result is
// measured in lengths of dir, which need not be a unit vector. Both facings count, since only a
// determinant near zero is refused. Hits behind the origin come back negative, so a caller wanting
// hits in front must check the sign.
float RayIntersectTriangle(VERTEX* orig, VERTEX* dir, VERTEX* v0, VERTEX* v1, VERTEX* v2) {
  const VERTEX edge1 = Sub(*v1, *v0);
  const VERTEX edge2 = Sub(*v2, *v0);
  const VERTEX p = Cross(*dir, edge2);
  const float det = Dot(edge1, p);
  if (det > -0.00001f && det < 0.00001f) return -1.0f;
  const float inv = 1.0f / det;
  const VERTEX s = Sub(*orig, *v0);
  const float u = Dot(s, p) * inv;
  if (u < 0.0f || u > 1.0f) return -1.0f;
  const VERTEX q = Cross(s, edge1);
  const float v = Dot(*dir, q) * inv;
  // u and v may each be in range while the point lies beyond the edge v1-v2: u = 0.7 and v = 0.5
  // sum to 1.2 and miss.
  if (v < 0.0f || u + v > 1.0f) return -1.0f;
  return Dot(edge2, q) * inv;
}

bool IsRayIntersectTriangle(VERTEX* orig, VERTEX* dir, VERTEX* v0, VERTEX* v1, VERTEX* v2) {
  const VERTEX edge1 = Sub(*v1, *v0);
  const VERTEX edge2 = Sub(*v2, *v0);
  const VERTEX p = Cross(*dir, edge2);
  const float det = Dot(edge1, p);
  if (det > -0.00001f && det < 0.00001f) return false;
  const float inv = 1.0f / det;
  const VERTEX s = Sub(*orig, *v0);
  const float u = Dot(s, p) * inv;
  if (u < 0.0f || u > 1.0f) return false;
  const VERTEX q = Cross(s, edge1);
  const float v = Dot(*dir, q) * inv;
  if (v < 0.0f || u + v > 1.0f) return false;
  // The lower bound keeps a ray that starts on a surface from being blocked by that same surface.
  // It is in units of dir's length, so scaling dir changes the distance it stands for.
  return Dot(edge2, q) * inv >= 0.01f;
}

// ---- construction ---------------------------------------------------------------

BTriMesh::BTriMesh()
    : fId(0), fRefVerts(nullptr), fVerts(nullptr), fElemVectors(nullptr), fNumVerts(0),
      fTris(nullptr), fNumberedTris(nullptr), fCentroids(nullptr), fNumTris(0),
      fOwnsArrays(false), fMaxVertIndex(-1), fEdgeDict(nullptr), fVertTris(nullptr),
      fLightsHit(nullptr), fNumLights(0), fTriNormals(nullptr), fPlaneConsts(nullptr) {}

// With first = 10 and count = 5, working triangle 0 is tris[10]. The numbered triangles stay null
// and the vertex count 0, so adjacency queries find nothing and GetMinMax gives its empty box
// until those fields are set.
BTriMesh::BTriMesh(int id, VERTEX* refVerts, VERTEX* verts, BTri* tris, long first, long count)
    : BTriMesh() {
  fId = id;
  fRefVerts = refVerts;
  fVerts = verts;
  fTris = tris ? tris + first : nullptr;
  fNumTris = tris && count > 0 ? count : 0;
  if (msEnableTriMeshPrecomputation) CalcNormals();
}

BTriMesh::~BTriMesh() {
  delete[] fCentroids;
  if (fOwnsArrays) {
    // Both pointers may name the same array, which must be freed once only. An owning mesh needs
    // fTris at the start of its allocation, not at a window inside it.
    if (fNumberedTris != fTris) delete[] fNumberedTris;
    delete[] fTris;
  }
  delete[] fLightsHit;
  delete fEdgeDict;
  delete[] fVertTris;
  delete[] fTriNormals;
  delete[] fPlaneConsts;
}

// ---- derived data ------------------------------------------------------------------

void BTriMesh::CalcNormals() {
  // Planes are stored by position in fTris, not by triangle number. They go stale when vertices
  // move or the working triangles are reordered, and this has to be called again.
  delete[] fTriNormals;
  delete[] fPlaneConsts;
  fTriNormals = nullptr;
  fPlaneConsts = nullptr;
  if (!fTris || !fVerts || fNumTris <= 0) return;
  fTriNormals = new float[3 * fNumTris];
  fPlaneConsts = new float[fNumTris];
  for (long i = 0; i < fNumTris; ++i) {
    const BTri& t = fTris[i];
    const VERTEX& a = fVerts[t.v[0]];
    const VERTEX n = Cross(Sub(fVerts[t.v[1]], a), Sub(fVerts[t.v[2]], a));
    fTriNormals[3 * i] = n.x;
    fTriNormals[3 * i + 1] = n.y;
    fTriNormals[3 * i + 2] = n.z;
    // A point x lies on the plane when n·x plus this constant is 0. For n = (0, 0, 1) through (0,
    // 0, 5) the constant is -5, and a point at z = 7 gives 2.
    fPlaneConsts[i] = -Dot(n, a);
  }
}

bool BTriMesh::CalcMean(bool useRef) {
  VERTEX* v = useRef ? fRefVerts : fVerts;
  if (!fTris || fNumTris <= 0 || !v) return false;
  // The array is kept between calls and overwritten, so its size is that of the first call;
  // fNumTris must not grow afterwards.
  if (!fCentroids) fCentroids = new float[3 * fNumTris];
  for (long i = 0; i < fNumTris; ++i) {
    const BTri& t = fTris[i];
    const VERTEX& a = v[t.v[0]];
    const VERTEX& b = v[t.v[1]];
    const VERTEX& c = v[t.v[2]];
    fCentroids[3 * i] = static_cast<float>((a.x + b.x + c.x) / 3.0);
    fCentroids[3 * i + 1] = static_cast<float>((a.y + b.y + c.y) / 3.0);
    fCentroids[3 * i + 2] = static_cast<float>((a.z + b.z + c.z) / 3.0);
  }
  return true;
}

long BTriMesh::Across(long tri, long a, long b) const {
  if (!fEdgeDict) return -1;
  const BEdgeDict::Entry* e = fEdgeDict->Find(a, b);
  if (!e) return -1;  // an edge without length has no entry
  // An entry names the two triangles on an edge, and the one that is not tri is the answer. For an
  // entry with 4 and 9, asking from 4 gives 9 and asking from 9 gives 4.
  return e->elem1 != tri ? e->elem1 : e->elem2;
}

void BTriMesh::SetEdgeDict() {
  delete fEdgeDict;
  fEdgeDict = nullptr;
  if (!fNumberedTris || fNumTris <= 0) return;
  // In a closed mesh two triangles share each edge, so n triangles have 3n/2 edges: 200 triangles
  // give 300, and 400 is passed.
  fEdgeDict = new BEdgeDict(static_cast<int>(fNumTris * 3 / 2 + 100));
  for (long i = 0; i < fNumTris; ++i) {
    const BTri& t = fNumberedTris[i];
    fEdgeDict->Add(i, t.v[0], t.v[1]);
    fEdgeDict->Add(i, t.v[0], t.v[2]);
    fEdgeDict->Add(i, t.v[1], t.v[2]);
  }
  // Needs a second pass, because an edge's other triangle may be added after the one being linked.
  // The words follow the corner order 1-2, 2-3, 3-1, and NearFaces walks them without using the
  // dictionary.
  for (long i = 0; i < fNumTris; ++i) {
    BTri& t = fNumberedTris[i];
    t.neighbor[0] = Across(i, t.v[0], t.v[1]);
    t.neighbor[1] = Across(i, t.v[1], t.v[2]);
    t.neighbor[2] = Across(i, t.v[2], t.v[0]);
  }
}

void BTriMesh::SetFaceDict() {
  if (fVertTris || !fNumberedTris || fNumTris <= 0) return;
  long largest = 0;
  for (long i = 0; i < fNumTris; ++i) {
    for (int c = 0; c < 3; ++c) {
      if (fNumberedTris[i].v[c] > largest) largest = fNumberedTris[i].v[c];
    }
  }
  fMaxVertIndex = largest;
  fVertTris = new BArray<long>[largest + 1];  // each: room 8, growth step 4
  for (long i = 0; i < fNumTris; ++i) {
    for (int c = 0; c < 3; ++c) {
      const long v = fNumberedTris[i].v[c];
      // Negative vertex indices did not count towards the array size and get no list. A triangle
      // that repeats a corner appears twice in that vertex's list.
      if (v >= 0) fVertTris[v].Append(i);
    }
  }
}

void BTriMesh::CreateLightsHitMap(int n) {
  delete[] fLightsHit;
  fLightsHit = nullptr;
  fNumLights = n > 0 ? n : 0;
  if (fNumLights == 0) return;
  fLightsHit = new long[fNumLights];
  // -1 marks a light with no known blocker, which makes RayMeshCoherenceCheck return false at
  // once.
  for (int i = 0; i < fNumLights; ++i) fLightsHit[i] = -1;
}

void BTriMesh::GetMinMax(float* minX, float* minY, float* minZ, float* maxX, float* maxY,
                         float* maxZ) {
  float mn[3] = {1e24f, 1e24f, 1e24f};
  float mx[3] = {-1e24f, -1e24f, -1e24f};
  // A coordinate that is not a number fails both comparisons and leaves the box unchanged.
  for (long i = 0; fVerts && i < fNumVerts; ++i) {
    const float c[3] = {fVerts[i].x, fVerts[i].y, fVerts[i].z};
    for (int k = 0; k < 3; ++k) {
      if (c[k] < mn[k]) mn[k] = c[k];
      if (c[k] > mx[k]) mx[k] = c[k];
    }
  }
  *minX = mn[0];
  *minY = mn[1];
  *minZ = mn[2];
  *maxX = mx[0];
  *maxY = mx[1];
  *maxZ = mx[2];
}

// ---- adjacency -------------------------------------------------------------------

long BTriMesh::EdgeNeighborFace(int edge, long tri) {
  if (!ValidTri(tri)) return -1;
  const BTri& t = fNumberedTris[tri];
  if (edge == 1) return Across(tri, t.v[0], t.v[1]);
  if (edge == 2) return Across(tri, t.v[1], t.v[2]);
  return Across(tri, t.v[2], t.v[0]);
}

// The outputs run 1-2, 1-3, 2-3, which differs from the order of the stored neighbour words, where
// 2-3 comes before 3-1.
void BTriMesh::NeighborFaces(long tri, long* n12, long* n13, long* n23) {
  if (!ValidTri(tri)) {
    *n12 = *n13 = *n23 = -1;
    return;
  }
  const BTri& t = fNumberedTris[tri];
  *n12 = Across(tri, t.v[0], t.v[1]);
  *n13 = Across(tri, t.v[0], t.v[2]);
  *n23 = Across(tri, t.v[1], t.v[2]);
}

// The output array doubles as the breadth-first queue. If triangle 5 has neighbours 2, 7 and none,
// out becomes 5, 2, 7 and the next ring expands only 2 and 7. A start number out of range is still
// written and counted. The neighbour words must have been filled by SetEdgeDict.
long BTriMesh::NearFaces(long start, long* out, int rings, int limit) {
  if (limit < 1) return 0;
  out[0] = start;
  long count = 1;
  if (rings <= 0 || limit < 2 || !ValidTri(start)) return count;
  long seedsBegin = 0;
  long seedsEnd = 1;
  for (int ring = 0; ring < rings && count < limit; ++ring) {
    for (long s = seedsBegin; s < seedsEnd && count < limit; ++s) {
      if (!ValidTri(out[s])) continue;
      const BTri& t = fNumberedTris[out[s]];
      for (int w = 0; w < 3 && count < limit; ++w) {
        const long nb = t.neighbor[w];
        if (nb == -1) continue;
        bool seen = false;
        // A linear search over what is already written; the cost grows with the square of the
        // result, so limit also bounds the time.
        for (long k = 0; k < count && !seen; ++k) seen = out[k] == nb;
        if (!seen) out[count++] = nb;
      }
    }
    // The entries added in this ring become the seeds of the next. When none were added the range
    // is empty and the remaining rings do nothing.
    seedsBegin = seedsEnd;
    seedsEnd = count;
  }
  return count;
}

// ---- rays and segments -----------------------------------------------------------

bool BTriMesh::IsRayMeshInterSect(VERTEX* origin, VERTEX* dir, int light) {
  if (!fLightsHit || light < 0 || light >= fNumLights || !fRefVerts || !fTris) return false;
  for (long i = 0; i < fNumTris; ++i) {
    const BTri& t = fTris[i];
    if (IsRayIntersectTriangle(origin, dir, &fRefVerts[t.v[0]], &fRefVerts[t.v[1]],
                               &fRefVerts[t.v[2]])) {
      // Stores the triangle number rather than i, because the working triangles may be reordered
      // while the coherence check looks the number up in the numbered ones. A miss leaves the
      // earlier entry as it was.
      fLightsHit[light] = t.index;
      return true;
    }
  }
  return false;
}

// A quick test before the full search: false only means that the cached neighbourhood showed no
// hit, so the caller still has to run IsRayMeshInterSect. The cached number is not updated when a
// neighbour blocks the ray.
bool BTriMesh::RayMeshCoherenceCheck(VERTEX* origin, VERTEX* dir, int light) {
  if (!fLightsHit || light < 0 || light >= fNumLights || !fRefVerts || !fNumberedTris) {
    return false;
  }
  const long c = fLightsHit[light];
  if (c < 0) return false;
  auto hits = [&](long tri) {
    const BTri& t = fNumberedTris[tri];
    return IsRayIntersectTriangle(origin, dir, &fRefVerts[t.v[0]], &fRefVerts[t.v[1]],
                                  &fRefVerts[t.v[2]]);
  };
  if (hits(c)) return true;
  if (!fEdgeDict) return false;
  const long a = fNumberedTris[c].v[0];
  const long b = fNumberedTris[c].v[1];
  const long d = fNumberedTris[c].v[2];
  const long pairs[3][2] = {{a, b}, {a, d}, {b, d}};
  for (const auto& p : pairs) {
    const BEdgeDict::Entry* e = fEdgeDict->Find(p[0], p[1]);
    if (!e) return false;
    const long other = e->elem1 != c ? e->elem1 : e->elem2;
    if (other != -1 && hits(other)) return true;
  }
  return false;
}

long BTriMesh::RayMeshInterSect(VERTEX* origin, VERTEX* dir, float* t) {
  float best = -1.0f;
  long hit = -1;
  for (long i = 0; fTris && fVerts && i < fNumTris; ++i) {
    const BTri& tri = fTris[i];
    const float s = RayIntersectTriangle(origin, dir, &fVerts[tri.v[0]], &fVerts[tri.v[1]],
                                         &fVerts[tri.v[2]]);
    // A negative best means no hit so far. Hits at 5, 3 and 4 leave 3; misses, returned as -1,
    // fail the first condition.
    if (s > 0.0001f && (best < 0.0f || best > s)) {
      best = s;
      hit = tri.index;
    }
  }
  *t = hit == -1 ? -1.0f : best;
  return hit;
}

void BTriMesh::LineMeshInterSect(BHairBodyCDReport& report, int hair, int body, VERTEX* p0,
                                 VERTEX* p1, long strand, long segment) {
  if (!fTris || !fVerts) return;
  // Falls back to computing each plane when the switch is on but this mesh has none stored.
  const bool stored = msEnableTriMeshPrecomputation && fTriNormals && fPlaneConsts;
  const VERTEX D = Sub(*p1, *p0);
  for (long i = 0; i < fNumTris; ++i) {
    const BTri& t = fTris[i];
    const VERTEX& V0 = fVerts[t.v[0]];
    const VERTEX& V1 = fVerts[t.v[1]];
    const VERTEX& V2 = fVerts[t.v[2]];
    VERTEX N;
    float d;
    if (stored) {
      N = VERTEX{fTriNormals[3 * i], fTriNormals[3 * i + 1], fTriNormals[3 * i + 2]};
      d = fPlaneConsts[i];
    } else {
      N = Cross(Sub(V1, V0), Sub(V2, V0));
      d = -Dot(N, V0);
    }
    // Every test below passes only what it shows to be a hit: a segment end
    // or a corner that is not a number fails them all, where the plain
    // comparisons (false for a number that is not one) let it through as a
    // hit at no place.
    const float s0 = Dot(N, *p0) + d;
    // s0 and s1 are the segment ends' signed distances to the plane, scaled by the length of N.
    // Opposite signs, or one zero, mean that the segment reaches the plane.
    const float s1 = Dot(N, *p1) + d;
    if (!(s0 * s1 <= 0.0f)) continue;
    // A segment lying in the plane has no single crossing point and is skipped. A triangle without
    // area has a zero normal, gives zero for both ends and leaves here too, before its length is
    // inverted.
    if (s0 == 0.0f && s1 == 0.0f) continue;

    const float inv = MATH_FastSqrtInv(Dot(N, N));
    const VERTEX n{N.x * inv, N.y * inv, N.z * inv};
    const float den = Dot(n, D);
    if (!(std::fabs(den) >= 0.0000001f)) continue;
    // With p0 at height 2 and p1 at height -6 over the plane, den is -8 and tt is -2 / -8 = 0.25,
    // a quarter of the way along.
    const float tt = -Dot(n, Sub(*p0, V0)) / den;
    if (!(tt >= -0.0000001f && tt <= 1.0000001f)) continue;
    const VERTEX H{p0->x + tt * D.x, p0->y + tt * D.y, p0->z + tt * D.z};

    // The hit must lie on the inner side of each edge. n comes from the same corner order as the
    // edges, so either winding works; the small negative bound keeps hits on an edge, which both
    // adjoining triangles may then report.
    if (!(Dot(n, Cross(Sub(V1, V0), Sub(H, V0))) >= -0.0000001f)) continue;
    if (!(Dot(n, Cross(Sub(V2, V1), Sub(H, V1))) >= -0.0000001f)) continue;
    if (!(Dot(n, Cross(Sub(V0, V2), Sub(H, V2))) >= -0.0000001f)) continue;

    BHairBodyCollisionPair pair;
    pair.strand = strand;
    pair.segment = segment;
    pair.elem = t.elem;
    pair.body = body;
    pair.hair = hair;
    pair.hit = H;
    pair.t = tt;
    report.fPairs.Append(pair);
    // The first hit is first in working-triangle order, not the nearest to p0.
    if (report.fType == BHairBodyCDReport::kFirstHitOnly) return;
  }
}
