#pragma once

#include "BArray.h"
#include "BTriangulate.h"
#include "BVertex.h"

class BEdgeDict;
class BHairBodyCDReport;

// The triangle mesh that collision and shadow queries run on: BTri records
// over vertex arrays that the caller owns, with optional adjacency (an edge
// dictionary and per-vertex triangle lists), triangle centroids and a
// per-light cache of the last triangle that blocked a shadow ray.
//
// Triangle numbers (BTri::index) name triangles; the numbered triangles are
// indexed by them, while the working triangles may be any window of records
// (the bounding-volume tree reorders them in place).
//
// The caller's vertex arrays are never freed. With the owns-arrays flag the
// destructor also frees both triangle arrays (array delete); the structures
// the mesh makes itself (centroids, edge dictionary, per-vertex lists,
// lights-hit table, stored planes) are always freed with it.
//
// Queries only read the mesh, except that IsRayMeshInterSect writes the
// lights-hit table and the segment test appends to the report it is given.
class BTriMesh {
 public:
  BTriMesh();
  // A non-owning window on count records of tris starting at first. With the
  // precomputation switch on, the triangle planes are stored at once.
  BTriMesh(int id, VERTEX* refVerts, VERTEX* verts, BTri* tris, long first, long count);
  ~BTriMesh();
  BTriMesh(const BTriMesh&) = delete;
  BTriMesh& operator=(const BTriMesh&) = delete;

  // Stores each working triangle's unnormalised normal and plane constant
  // (from the current positions), replacing earlier ones.
  void CalcNormals();
  // Centroids of the working triangles from the reference (useRef) or the
  // current positions; false when there are no working triangles or the
  // positions are missing.
  bool CalcMean(bool useRef);
  // The edge dictionary and the neighbour words of the numbered triangles
  // 0 … triangle count - 1; a later call rebuilds them.
  void SetEdgeDict();
  // Per-vertex lists of the triangles around each vertex; built once.
  void SetFaceDict();
  // A new table of n entries, all -1 (none for n <= 0).
  void CreateLightsHitMap(int n);
  // Box of the first vertex-count current positions; minima 1e24 and maxima
  // -1e24 without vertices.
  void GetMinMax(float* minX, float* minY, float* minZ, float* maxX, float* maxY, float* maxZ);

  // Adjacency: -1 wherever there is no neighbour, no dictionary, the triangle
  // number is outside 0 … triangle count - 1, or the edge has no length.
  // Edge 1 is corner 1 to 2, edge 2 corner 2 to 3, anything else 3 to 1.
  long EdgeNeighborFace(int edge, long tri);
  // Neighbours across corners (1, 2), (1, 3) and (2, 3).
  void NeighborFaces(long tri, long* n12, long* n13, long* n23);
  // The start triangle and those within rings steps of edge adjacency,
  // breadth first, at most limit entries, none twice; the number written.
  long NearFaces(long start, long* out, int rings, int limit);

  // True (and the triangle's number stored for the light) at the first
  // working triangle that the ray hits at t >= 0.01 on the reference
  // positions; false without a lights-hit table or for a light outside it.
  bool IsRayMeshInterSect(VERTEX* origin, VERTEX* dir, int light);
  // Re-tests the light's cached blocker and its three edge neighbours.
  bool RayMeshCoherenceCheck(VERTEX* origin, VERTEX* dir, int light);
  // Nearest hit with t > 0.0001 on the current positions: its triangle
  // number and t, or -1 with t = -1.
  long RayMeshInterSect(VERTEX* origin, VERTEX* dir, float* t);
  // Appends the hits of the segment p0-p1 with the working triangles.
  void LineMeshInterSect(BHairBodyCDReport& report, int hair, int body, VERTEX* p0, VERTEX* p1,
                         long strand, long segment);

  static bool msEnableTriMeshPrecomputation;

  int fId;
  VERTEX* fRefVerts;       // model-space positions, used by the ray tests
  VERTEX* fVerts;          // current positions
  VERTEX* fElemVectors;    // per-element vectors stored beside the current positions
  long fNumVerts;          // entries of fVerts
  BTri* fTris;             // working triangles
  BTri* fNumberedTris;     // all triangles in number order
  float* fCentroids;       // 3 per working triangle
  long fNumTris;
  bool fOwnsArrays;
  long fMaxVertIndex;      // -1 until SetFaceDict
  BEdgeDict* fEdgeDict;
  BArray<long>* fVertTris; // fMaxVertIndex + 1 lists
  long* fLightsHit;
  int fNumLights;
  float* fTriNormals;      // 3 per working triangle, with the precomputation switch
  float* fPlaneConsts;     // 1 per working triangle, with the precomputation switch

 private:
  // The triangle on the other side of the edge (a, b) from tri, -1 for none.
  long Across(long tri, long a, long b) const;
  bool ValidTri(long tri) const { return fNumberedTris && tri >= 0 && tri < fNumTris; }
};

// 1 when the triangles p and q touch or overlap, 0 otherwise.
int TriangleContact(VERTEX* p1, VERTEX* p2, VERTEX* p3, VERTEX* q1, VERTEX* q2, VERTEX* q3);
// Ray parameter of the hit with the triangle (any sign), or -1 when missed.
float RayIntersectTriangle(VERTEX* origin, VERTEX* dir, VERTEX* v0, VERTEX* v1, VERTEX* v2);
// True when the ray hits the triangle at t >= 0.01.
bool IsRayIntersectTriangle(VERTEX* origin, VERTEX* dir, VERTEX* v0, VERTEX* v1, VERTEX* v2);
