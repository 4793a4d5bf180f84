#pragma once

#include "BTriMesh.h"
#include "BVertex.h"

class BCDReport;
class BHairBodyCDReport;

// A binary tree of axis-aligned boxes over a BTriMesh, built by splitting the
// triangles at the mean of their centroids along the longest side of the box,
// refitted when the vertices move, and queried tree against tree, by rays and
// by hair segments.
//
// The caller gives the root its mesh (and may set its leaf size and maximum
// depth), builds with BuildHierarchy(0) and refits with UpdateHierarchy. The
// split reorders the mesh's working triangles in place and gives every child
// a window on them; destroying the root destroys the children and their
// windows, while the caller's mesh stays with the caller.
//
// A node whose mesh holds no triangles has an empty box (minima 1e15, maxima
// -1e15) that no ray, segment or box meets. Corners that are not numbers
// are left out of the boxes and the split: a node with no other corners has
// the empty box.
//
// Nothing here locks: queries from several threads need a report each and no
// refit running at the same time.
class BVTree {
 public:
  explicit BVTree(bool useReference);
  ~BVTree();
  BVTree(const BVTree&) = delete;
  BVTree& operator=(const BVTree&) = delete;

  void BuildHierarchy(int depth);
  // The box of the node's triangles (reference or current positions by the
  // flag), widened by 0.01 on every side.
  void FindMinMax();
  // 1 when the node was split into two children, 0 otherwise.
  int Subdivide();
  // Gives every node's mesh the new current positions and element vectors
  // and refits the boxes (not for a tree on reference positions).
  void UpdateHierarchy(VERTEX* verts, VERTEX* elemVectors);

  // True when a triangle under the node blocks the ray; updates the
  // lights-hit table of the meshes reached.
  bool IsRayIntersect(VERTEX* origin, VERTEX* dir, int light);
  // Number of the nearest hit triangle and its t, or -1 (t unchanged).
  long RayIntersect(VERTEX* origin, VERTEX* dir, float* t);
  // Appends the hits of the segment p0-p1 (its box segMin-segMax) to report.
  void LineIntersect(BHairBodyCDReport& report, int hair, int body, VERTEX* p0, VERTEX* p1,
                     long strand, long segment, VERTEX* segMin, VERTEX* segMax);

  BVTree* fChild1;  // triangles whose centroid lies below the split value
  BVTree* fChild2;
  int fLeafSize;    // not split with this many triangles or fewer
  int fMaxDepth;    // not split at this depth or deeper
  BTriMesh* fMesh;
  int fSplitRule;   // 0: middle of the box, 1: mean of the centroids, other: 0
  bool fUseReference;
  float fMin[3];
  float fMax[3];

 private:
  bool HasTriangles() const { return fMesh && fMesh->fTris && fMesh->fNumTris > 0; }
  bool fOwnsMesh;   // the mesh is a window made by the parent's split
};

// Records the triangle contacts of two trees placed by their matrices: 3 when
// the report is null, otherwise 0 (the contacts are in the report).
int BVTreeCollide(BCDReport* report, BVTree* a, float (*ma)[4], BVTree* b, float (*mb)[4]);
// Tests every triangle pair of two meshes on their current positions: 2 when
// either mesh has no current positions, 3 without a report, otherwise 0.
int TriMeshContact(BCDReport* report, BTriMesh* a, BTriMesh* b);
// True when the boxes of the two nodes, placed by their matrices, are apart.
bool IsBoundingBoxDisjoint(BVTree* a, float (*ma)[4], BVTree* b, float (*mb)[4]);

// Helpers of the queries above.
// Separating-axis test of two oriented boxes: rot[i][j] is the cosine between
// axis i of the first box and axis j of the second, t the second box's centre
// in the first box's frame, ra and rb the radii. True when apart.
bool IsObbDisjoint(float (*rot)[4], float* t, float* ra, float* rb);
// True when the ray (no far limit) meets the box.
bool IsRayIntersectBox(float* boxMin, float* boxMax, VERTEX* origin, VERTEX* dir);
