/*
 * Builds, refits and queries a binary tree of boxes over a triangle mesh. Building works from the
 * root down, because a node needs its box before it can choose a split axis; refitting works from
 * the leaves up, because an inner box is the union of its children's. Queries discard subtrees by
 * their boxes and leave the triangle tests to the leaves. The nodes share one array of triangle
 * records that the splits reorder, so a contact names a triangle by its stored number and not by
 * its position. Several walks recurse into the first child and loop on the second, which keeps the
 * call stack short.
 */
#include "BVTree.h"

#include <cmath>
#include <limits>

#include "BCDReport.h"
#include "BHairBodyCDReport.h"
#include "MAT.h"

namespace {

// With minima above maxima, range comparisons against an empty box fail, and it drops out of a
// union with another box.
const float kEmptyMin = 1e15f;
const float kEmptyMax = -1e15f;

float LargestExtent(const BVTree* n) {
  float c = n->fMax[0] - n->fMin[0];
  for (int k = 1; k < 3; ++k) {
    if (n->fMax[k] - n->fMin[k] > c) c = n->fMax[k] - n->fMin[k];
  }
  return c;
}

}  // namespace

BVTree::BVTree(bool useReference)
    : fChild1(nullptr), fChild2(nullptr), fLeafSize(8), fMaxDepth(40), fMesh(nullptr),
      fSplitRule(1), fUseReference(useReference), fMin{kEmptyMin, kEmptyMin, kEmptyMin},
      fMax{kEmptyMax, kEmptyMax, kEmptyMax}, fOwnsMesh(false) {}

// Children go first: their windows lie on the triangle records of this node's mesh. The root has
// fOwnsMesh false and so leaves its mesh alone.
BVTree::~BVTree() {
  delete fChild1;
  delete fChild2;
  if (fOwnsMesh) delete fMesh;
}

// Resets the box before anything can return, so a node without triangles or positions ends up
// empty and does not keep an outdated box.
void BVTree::FindMinMax() {
  for (int k = 0; k < 3; ++k) {
    fMin[k] = kEmptyMin;
    fMax[k] = kEmptyMax;
  }
  const VERTEX* v = fMesh ? (fUseReference ? fMesh->fRefVerts : fMesh->fVerts) : nullptr;
  if (!HasTriangles() || !v) return;
  // The box starts empty rather than at the first corner: a first corner
  // that is not a number would stay in it, as no comparison with it holds,
  // and leave a box that is not one, which every query enters and no split
  // can use. Corners that are not numbers are left out; a node with no
  // other corners keeps the empty box.
  const BTri* tris = fMesh->fTris;
  // Infinities, unlike the 1e15 bounds of the empty box, also let coordinates beyond 1e15 take
  // part.
  const float inf = std::numeric_limits<float>::infinity();
  float mn[3] = {inf, inf, inf};
  float mx[3] = {-inf, -inf, -inf};
  for (long i = 0; i < fMesh->fNumTris; ++i) {
    for (int c = 0; c < 3; ++c) {
      const VERTEX& p = v[tris[i].v[c]];
      const float q[3] = {p.x, p.y, p.z};
      for (int k = 0; k < 3; ++k) {
        if (q[k] < mn[k]) mn[k] = q[k];
        if (q[k] > mx[k]) mx[k] = q[k];
      }
    }
  }
  for (int k = 0; k < 3; ++k) {
    // One axis without a single number is enough to leave the whole box empty, even if the other
    // two axes have a range.
    if (mn[k] > mx[k]) return;
  }
  for (int k = 0; k < 3; ++k) {
    // The margin gives flat geometry some thickness: triangles lying in the plane z = 0 get a box
    // from -0.01 to 0.01 in z.
    fMin[k] = mn[k] - 0.01f;
    fMax[k] = mx[k] + 0.01f;
  }
}

// The box is computed before the depth check, so that a node stopped by the limit still has one
// for the queries. With a limit of 40 the deepest nodes are at depth 40. On a tree that is already
// built, Subdivide declines at once and only this node's box is recomputed.
void BVTree::BuildHierarchy(int depth) {
  BVTree* node = this;
  for (;;) {
    node->FindMinMax();
    if (node->fMaxDepth <= depth) return;
    if (!node->Subdivide()) return;
    node->fChild1->BuildHierarchy(depth + 1);
    node = node->fChild2;
    ++depth;
  }
}

// Needs an up-to-date box from FindMinMax. On 0 the node has no new children and stays usable as
// it is.
int BVTree::Subdivide() {
  if (!HasTriangles() || fChild1) return 0;
  const long n = fMesh->fNumTris;
  if (n <= fLeafSize) return 0;

  const float ex = fMax[0] - fMin[0];
  const float ey = fMax[1] - fMin[1];
  const float ez = fMax[2] - fMin[2];
  float c = ex;
  if (ey > c) c = ey;
  if (ez > c) c = ez;
  // The margin keeps this from being zero unless it is lost in rounding, as for a mesh shrunk to
  // one point with coordinates near 1,000,000, where neighbouring floats are 0.0625 apart.
  if (c == 0.0f) return 0;
  // The comparison is exact because c is a copy of one of the three values. Ties go to the earlier
  // axis: extents 2, 5, 5 select axis 1.
  const int axis = c == ex ? 0 : (c == ey ? 1 : 2);

  if (!fMesh->CalcMean(fUseReference)) return 0;
  const float* centroids = fMesh->fCentroids;

  float split = 0.0f;
  if (fSplitRule == 0) {
    // A box from 2 to 8 has c = 6 and is split at 5.
    split = static_cast<float>(static_cast<double>(fMin[axis]) + static_cast<double>(c) * 0.5);
  } else if (fSplitRule == 1) {
    // The mean of the centroids that are numbers: one that is not would
    // make the mean none, no centroid would lie below it, and a single bad
    // vertex would leave the whole tree one leaf. Its triangle goes to the
    // second child.
    float sum = 0.0f;
    long counted = 0;
    for (long i = 0; i < n; ++i) {
      const float x = centroids[3 * i + axis];
      // Only a value that is not a number differs from itself.
      if (x != x) continue;
      sum += x;
      ++counted;
    }
    if (counted == 0) return 0;
    split = sum / static_cast<float>(counted);
  }

  // Records whose centroid lies below the split move to the front; the
  // centroid of position i is read before anything is swapped into it.
  BTri* tris = fMesh->fTris;
  // j counts the records known to lie below the split, which occupy positions 0 to j - 1.
  // Centroids 1, 9, 3 have the mean 4.33: the first record stays, the second is passed over, the
  // third is swapped with it, and j ends at 2. The centroids are not swapped along, so afterwards
  // they no longer match the record order.
  long j = 0;
  for (long i = 0; i < n; ++i) {
    if (centroids[3 * i + axis] < split) {
      if (i != j) {
        const BTri t = tris[i];
        tris[i] = tris[j];
        tris[j] = t;
      }
      ++j;
    }
  }
  // A side without triangles would make no progress: when all centroids coincide on this axis, a
  // child would receive the same set again. Such a node remains a leaf.
  if (j == 0 || j == n) return 0;

  fChild1 = new BVTree(fUseReference);
  fChild2 = new BVTree(fUseReference);
  // The first child covers records 0 to j - 1, the second the remaining n - j. Later splits below
  // reorder records only within their own window, so the siblings do not disturb each other.
  fChild1->fMesh = new BTriMesh(fMesh->fId, fMesh->fRefVerts, fMesh->fVerts, tris, 0, j);
  fChild1->fOwnsMesh = true;
  fChild2->fMesh = new BTriMesh(fMesh->fId, fMesh->fRefVerts, fMesh->fVerts, tris, j, n - j);
  fChild2->fOwnsMesh = true;
  fChild1->fMesh->fNumberedTris = fMesh->fNumberedTris;
  fChild2->fMesh->fNumberedTris = fMesh->fNumberedTris;
  return 1;
}

// The grouping of the triangles stays as built; only pointers and boxes change. Large deformations
// therefore keep the results valid but can make the boxes overlap more.
void BVTree::UpdateHierarchy(VERTEX* verts, VERTEX* elemVectors) {
  if (fMesh) {
    fMesh->fVerts = verts;
    fMesh->fElemVectors = elemVectors;
  }
  if (fChild1) {
    fChild1->UpdateHierarchy(verts, elemVectors);
    fChild2->UpdateHierarchy(verts, elemVectors);
  }
  // This comes after the recursion so that a tree on reference positions still passes the new
  // pointers to all its meshes while its boxes stay fixed.
  if (fUseReference) return;
  if (!fChild1) {
    FindMinMax();
    return;
  }
  // The children are already refitted here. Their boxes include the margin, so none is added and
  // it does not grow from level to level.
  for (int k = 0; k < 3; ++k) {
    fMin[k] = fChild1->fMin[k] < fChild2->fMin[k] ? fChild1->fMin[k] : fChild2->fMin[k];
    fMax[k] = fChild1->fMax[k] > fChild2->fMax[k] ? fChild1->fMax[k] : fChild2->fMax[k];
  }
}

// ---- tree against tree ----------------------------------------------------------

int TriMeshContact(BCDReport* report, BTriMesh* a, BTriMesh* b) {
  if (!report) return 3;
  if (!a || !b || !a->fVerts || !b->fVerts) return 2;
  if (!a->fTris || !b->fTris) return 0;
  // The mesh with the lower id goes first in the pair, whichever way round the caller passed them.
  // With equal ids, b's triangle goes first.
  const bool aFirst = a->fId < b->fId;
  for (long i = 0; i < a->fNumTris; ++i) {
    const BTri& ta = a->fTris[i];
    for (long j = 0; j < b->fNumTris; ++j) {
      const BTri& tb = b->fTris[j];
      ++report->fTriTests;
      if (TriangleContact(&a->fVerts[ta.v[0]], &a->fVerts[ta.v[1]], &a->fVerts[ta.v[2]],
                          &b->fVerts[tb.v[0]], &b->fVerts[tb.v[1]], &b->fVerts[tb.v[2]]) != 1) {
        continue;
      }
      const BTri& f = aFirst ? ta : tb;
      const BTri& s = aFirst ? tb : ta;
      BCollisionPair p;
      p.id1 = aFirst ? a->fId : b->fId;
      p.id2 = aFirst ? b->fId : a->fId;
      p.elem1 = f.elem;
      p.elem2 = s.elem;
      for (int k = 0; k < 3; ++k) {
        p.v1[k] = f.v[k];
        p.v2[k] = s.v[k];
      }
      // The loop position would be useless to the caller, since splitting moves records about.
      p.tri1 = f.index;
      p.tri2 = s.index;
      report->fPairs.Append(p);
      // In mode 0 one contact is enough; BVTreeCollide sees the filled report and ends its walk
      // too.
      if (report->fMode == 0) return 0;
    }
  }
  return 0;
}

// Tries 15 candidate axes: three face normals of each box and nine cross products of their edges.
// The boxes are apart as soon as the distance between centres along one axis exceeds the sum of
// both radii along it.
bool IsObbDisjoint(float (*B)[4], float* T, float* a, float* b) {
  float Bf[3][3];
  for (int i = 0; i < 3; ++i) {
    // When two edges are nearly parallel, their cross product almost vanishes and rounding alone
    // could seem to separate the boxes. The small addition tips such cases towards overlap, which
    // costs a further test but loses no contact.
    for (int j = 0; j < 3; ++j) Bf[i][j] = std::fabs(B[i][j]) + 0.000001f;
  }
  float t, s;

  // A0, B0, A1, A2, B1, B2.
  t = std::fabs(T[0]);
  if (t > a[0] + b[0] * Bf[0][0] + b[1] * Bf[0][1] + b[2] * Bf[0][2]) return true;
  // Column j of B is the second box's axis j in the first frame, so this projects the centre
  // offset onto that axis.
  s = T[0] * B[0][0] + T[1] * B[1][0] + T[2] * B[2][0];
  t = std::fabs(s);
  if (t > b[0] + a[0] * Bf[0][0] + a[1] * Bf[1][0] + a[2] * Bf[2][0]) return true;
  t = std::fabs(T[1]);
  if (t > a[1] + b[0] * Bf[1][0] + b[1] * Bf[1][1] + b[2] * Bf[1][2]) return true;
  t = std::fabs(T[2]);
  if (t > a[2] + b[0] * Bf[2][0] + b[1] * Bf[2][1] + b[2] * Bf[2][2]) return true;
  s = T[0] * B[0][1] + T[1] * B[1][1] + T[2] * B[2][1];
  t = std::fabs(s);
  if (t > b[1] + a[0] * Bf[0][1] + a[1] * Bf[1][1] + a[2] * Bf[2][1]) return true;
  s = T[0] * B[0][2] + T[1] * B[1][2] + T[2] * B[2][2];
  t = std::fabs(s);
  if (t > b[2] + a[0] * Bf[0][2] + a[1] * Bf[1][2] + a[2] * Bf[2][2]) return true;

  // A0 x B0 … A2 x B2.
  s = T[2] * B[1][0] - T[1] * B[2][0];
  // The axis is not normalised, but its length scales both sides alike. a[0] and b[0] are missing
  // because their edges are perpendicular to it.
  if (std::fabs(s) > a[1] * Bf[2][0] + a[2] * Bf[1][0] + b[1] * Bf[0][2] + b[2] * Bf[0][1]) return true;
  s = T[2] * B[1][1] - T[1] * B[2][1];
  if (std::fabs(s) > a[1] * Bf[2][1] + a[2] * Bf[1][1] + b[0] * Bf[0][2] + b[2] * Bf[0][0]) return true;
  s = T[2] * B[1][2] - T[1] * B[2][2];
  if (std::fabs(s) > a[1] * Bf[2][2] + a[2] * Bf[1][2] + b[0] * Bf[0][1] + b[1] * Bf[0][0]) return true;
  s = T[0] * B[2][0] - T[2] * B[0][0];
  if (std::fabs(s) > a[0] * Bf[2][0] + a[2] * Bf[0][0] + b[1] * Bf[1][2] + b[2] * Bf[1][1]) return true;
  s = T[0] * B[2][1] - T[2] * B[0][1];
  if (std::fabs(s) > a[0] * Bf[2][1] + a[2] * Bf[0][1] + b[0] * Bf[1][2] + b[2] * Bf[1][0]) return true;
  s = T[0] * B[2][2] - T[2] * B[0][2];
  if (std::fabs(s) > a[0] * Bf[2][2] + a[2] * Bf[0][2] + b[0] * Bf[1][1] + b[1] * Bf[1][0]) return true;
  s = T[1] * B[0][0] - T[0] * B[1][0];
  if (std::fabs(s) > a[0] * Bf[1][0] + a[1] * Bf[0][0] + b[1] * Bf[2][2] + b[2] * Bf[2][1]) return true;
  s = T[1] * B[0][1] - T[0] * B[1][1];
  if (std::fabs(s) > a[0] * Bf[1][1] + a[1] * Bf[0][1] + b[0] * Bf[2][2] + b[2] * Bf[2][0]) return true;
  s = T[1] * B[0][2] - T[0] * B[1][2];
  if (std::fabs(s) > a[0] * Bf[1][2] + a[1] * Bf[0][2] + b[0] * Bf[2][1] + b[1] * Bf[2][0]) return true;
  return false;
}

// A null matrix means that the node is not moved. Work happens in the first node's frame, where
// its box is axis-aligned.
bool IsBoundingBoxDisjoint(BVTree* a, float (*ma)[4], BVTree* b, float (*mb)[4]) {
  float identity[4][4];
  MAT_Identity(identity);
  if (!ma) ma = identity;
  if (!mb) mb = identity;

  const float c1[3] = {(a->fMin[0] + a->fMax[0]) * 0.5f, (a->fMin[1] + a->fMax[1]) * 0.5f,
                       (a->fMin[2] + a->fMax[2]) * 0.5f};
  float inv[4][4];
  if (MAT_Inverse(4, ma, inv) != 0) return false;  // no frame to compare in: test further
  float R[4][4];
  MAT_Concat4x4(mb, inv, R);  // the second node's frame in the first's
  // Moves the origin to the first box's centre, so that the second centre, once transformed, is
  // the offset between them. With identity matrices and centres at x = 1 and x = 5, T[0] becomes
  // 4.
  R[3][0] -= c1[0];
  R[3][1] -= c1[1];
  R[3][2] -= c1[2];
  const VERTEX c2 = {(b->fMin[0] + b->fMax[0]) * 0.5f, (b->fMin[1] + b->fMax[1]) * 0.5f,
                     (b->fMin[2] + b->fMax[2]) * 0.5f};
  VERTEX Tv;
  MAT_VertTransform(&c2, &Tv, 1, R);
  float T[3] = {Tv.x, Tv.y, Tv.z};
  float ra[3], rb[3];
  for (int k = 0; k < 3; ++k) {
    ra[k] = a->fMax[k] - a->fMin[k];
    rb[k] = b->fMax[k] - b->fMin[k];
  }
  // Row k of R is the second box's axis k in the first frame, so the cosine
  // between axis i of the first box and axis j of the second is R[j][i].
  float rot[4][4] = {};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) rot[i][j] = R[j][i];
  }
  return IsObbDisjoint(rot, T, ra, rb);
}

// Walks both trees at once, opening one node of the pair per step until two leaves meet.
int BVTreeCollide(BCDReport* report, BVTree* a, float (*ma)[4], BVTree* b, float (*mb)[4]) {
  if (!report) return 3;
  for (;;) {
    if (!a || !b) return 0;
    // Checked on each pass, so a contact found in the recursive call also stops the loop. A mode 0
    // report that already holds a pair ends the query before any test.
    if (report->fMode == 0 && report->fPairs.fCount > 0) return 0;
    ++report->fBoxTests;
    // An empty node has no box and nothing to touch.
    if (!a->fMesh || !a->fMesh->fTris || a->fMesh->fNumTris <= 0) return 0;
    if (!b->fMesh || !b->fMesh->fTris || b->fMesh->fNumTris <= 0) return 0;
    // Boxes on current positions are compared directly and the matrices are ignored; one tree on
    // reference positions is enough to need the placed test.
    if (a->fUseReference || b->fUseReference) {
      if (IsBoundingBoxDisjoint(a, ma, b, mb)) return 0;
    } else {
      for (int k = 0; k < 3; ++k) {
        // The comparison is strict, so boxes that merely touch are examined further.
        if (a->fMin[k] > b->fMax[k] || b->fMin[k] > a->fMax[k]) return 0;
      }
    }
    const bool leafA = !a->fChild1 || !a->fChild2;
    const bool leafB = !b->fChild1 || !b->fChild2;
    if (leafA && leafB) {
      TriMeshContact(report, a->fMesh, b->fMesh);
      return 0;
    }
    bool descendA;
    if (leafB) {
      descendA = true;
    } else if (leafA) {
      descendA = false;
    } else {
      // Opening the larger box tends to separate the pair sooner. On a tie b is opened.
      descendA = LargestExtent(a) > LargestExtent(b);
    }
    if (descendA) {
      const int r = BVTreeCollide(report, a->fChild1, ma, b, mb);
      if (r != 0) return r;
      a = a->fChild2;
    } else {
      const int r = BVTreeCollide(report, a, ma, b->fChild1, mb);
      if (r != 0) return r;
      b = b->fChild2;
    }
  }
}

// ---- rays and segments -----------------------------------------------------------

bool IsRayIntersectBox(float* mn, float* mx, VERTEX* origin, VERTEX* dir) {
  const float o[3] = {origin->x, origin->y, origin->z};
  const float d[3] = {dir->x, dir->y, dir->z};
  enum { kLeft, kRight, kMiddle };
  // On each axis where the origin lies outside the box, only the nearer face can be the entry, so
  // at most three planes need a look.
  int quadrant[3];
  float candidate[3] = {0, 0, 0};
  bool inside = true;
  for (int k = 0; k < 3; ++k) {
    if (o[k] < mn[k]) {
      quadrant[k] = kLeft;
      candidate[k] = mn[k];
      inside = false;
    } else if (o[k] > mx[k]) {
      quadrant[k] = kRight;
      candidate[k] = mx[k];
      inside = false;
    } else {
      quadrant[k] = kMiddle;
    }
  }
  if (inside) return true;

  float maxT[3];
  for (int k = 0; k < 3; ++k) {
    // -1 marks an axis without a usable plane and also avoids dividing by zero. If the origin is
    // outside on an axis the ray does not move along, the range check below rejects it.
    maxT[k] = (quadrant[k] != kMiddle && d[k] != 0.0f) ? (candidate[k] - o[k]) / d[k] : -1.0f;
  }
  // The ray is within all three ranges only after crossing the last of these planes, hence the
  // largest value. For a box from 0 to 1, origin (-2, 0.5, 0.5) and direction (1, 0, 0), the
  // values are 2, -1, -1; at 2 the other coordinates are 0.5, a hit.
  int plane = 0;
  if (maxT[1] > maxT[plane]) plane = 1;
  if (maxT[2] > maxT[plane]) plane = 2;
  if (maxT[plane] < 0.0f) return false;
  for (int k = 0; k < 3; ++k) {
    // This coordinate lies on the face by construction; recomputing it could round it just
    // outside.
    if (k == plane) continue;
    const float c = o[k] + maxT[plane] * d[k];
    if (c < mn[k] || c > mx[k]) return false;
  }
  return true;
}

bool BVTree::IsRayIntersect(VERTEX* origin, VERTEX* dir, int light) {
  if (!IsRayIntersectBox(fMin, fMax, origin, dir)) return false;
  if (!fChild1 || !fChild2) return fMesh && fMesh->IsRayMeshInterSect(origin, dir, light);
  bool hit = false;
  // Both children are visited even after a hit, because the mesh test also updates the lights-hit
  // table. A leaf child goes straight to its triangles without a box test.
  for (BVTree* c : {fChild1, fChild2}) {
    bool h;
    if (c->fChild1 && c->fChild2) {
      h = c->IsRayIntersect(origin, dir, light);
    } else {
      h = c->fMesh && c->fMesh->IsRayMeshInterSect(origin, dir, light);
    }
    hit = hit || h;
  }
  return hit;
}

long BVTree::RayIntersect(VERTEX* origin, VERTEX* dir, float* t) {
  if (!IsRayIntersectBox(fMin, fMax, origin, dir)) return -1;
  if (!fChild1 || !fChild2) {
    if (!fMesh) return -1;
    // A local receives the distance so that a miss leaves the caller's *t untouched.
    float s;
    const long r = fMesh->RayMeshInterSect(origin, dir, &s);
    if (r != -1) *t = s;
    return r;
  }
  long r[2];
  float tc[2] = {0.0f, 0.0f};
  BVTree* kids[2] = {fChild1, fChild2};
  for (int k = 0; k < 2; ++k) {
    BVTree* c = kids[k];
    if (c->fChild1 && c->fChild2) {
      r[k] = c->RayIntersect(origin, dir, &tc[k]);
    } else {
      r[k] = c->fMesh ? c->fMesh->RayMeshInterSect(origin, dir, &tc[k]) : -1;
    }
  }
  if (r[0] == -1 && r[1] == -1) return -1;
  // The smaller t wins: 3 against 5 takes the first child, while equal values take the second.
  if (r[0] == -1 || (r[1] != -1 && tc[1] <= tc[0])) {
    *t = tc[1];
    return r[1];
  }
  *t = tc[0];
  return r[0];
}

void BVTree::LineIntersect(BHairBodyCDReport& report, int hair, int body, VERTEX* p0, VERTEX* p1,
                           long strand, long segment, VERTEX* segMin, VERTEX* segMax) {
  const float lo[3] = {segMin->x, segMin->y, segMin->z};
  const float hi[3] = {segMax->x, segMax->y, segMax->z};
  BVTree* node = this;
  while (node) {
    // Only the latest pair is compared, which relies on the hits of one segment being appended in
    // succession. The body is not compared, so a hit of this segment on another body ends the
    // search as well.
    if (report.fType == BHairBodyCDReport::kFirstHitOnly && report.fPairs.fCount > 0) {
      const BHairBodyCollisionPair& last = report.fPairs[report.fPairs.fCount - 1];
      if (last.strand == strand && last.hair == hair && last.segment == segment) return;
    }
    for (int k = 0; k < 3; ++k) {
      // With lo not above hi, the first part amounts to the box starting beyond hi. Touching
      // counts as meeting: a box from 0 to 1 and a segment from 1 to 2 go on.
      if ((node->fMin[k] > lo[k] && node->fMin[k] > hi[k]) || lo[k] > node->fMax[k]) return;
    }
    if (!node->fChild1 || !node->fChild2) {
      if (node->fMesh) node->fMesh->LineMeshInterSect(report, hair, body, p0, p1, strand, segment);
      return;
    }
    node->fChild1->LineIntersect(report, hair, body, p0, p1, strand, segment, segMin, segMax);
    node = node->fChild2;
  }
}
