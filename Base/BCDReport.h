#pragma once

#include "BArray.h"

// One contact between triangles of two meshes. The first triangle is the one
// of the mesh with the smaller id; with equal ids, the second mesh's triangle.
struct BCollisionPair {
  int id1;       // mesh id of the first triangle
  int id2;       // mesh id of the second triangle
  long elem1;    // element of the first triangle
  long elem2;    // element of the second triangle
  long v1[3];    // corner vertex indices of the first triangle
  long v2[3];    // corner vertex indices of the second triangle
  long tri1;     // triangle number of the first triangle
  long tri2;     // triangle number of the second triangle
};

// Orders pairs by the first mesh id (signed), for sorting pair arrays.
bool operator<(const BCollisionPair& a, const BCollisionPair& b);

// The record of a tree-against-tree contact test, made by the collision
// objects, which empty the pairs and the counters before each test.
class BCDReport {
 public:
  explicit BCDReport(int mode = 1) : fMode(mode), fPairs(8, 4), fUnused(0), fBoxTests(0), fTriTests(0) {}

  // Over pairs sorted by id1: the lowest index whose id is not below id,
  // searched within 0 .. count - 1 (so count - 1 when every id is below);
  // 0 when there are fewer than two pairs.
  long BinarySearch(int id) const;
  void Print(char* text);

  int fMode;  // 0: stop at the first contact; otherwise collect all
  BArray<BCollisionPair> fPairs;
  long fUnused;
  long fBoxTests;  // node pairs visited
  long fTriTests;  // triangle pairs tested
};
