#pragma once

// A caller-owned triangle mesh for the mesh and tree tests: vertices,
// working triangles and numbered triangles (a copy in number order).

#include <vector>

#include "BTriMesh.h"

namespace trimeshtest {

struct TriMeshModel {
  std::vector<VERTEX> verts;
  std::vector<BTri> work;
  std::vector<BTri> numbered;
  BTriMesh mesh;

  // Adds triangle (a, b, c) of element elem, numbered in order, with no
  // neighbours yet.
  void AddTri(long a, long b, long c, long elem) {
    BTri t{};
    t.v[0] = a;
    t.v[1] = b;
    t.v[2] = c;
    t.index = static_cast<long>(work.size());
    t.elem = elem;
    t.neighbor[0] = t.neighbor[1] = t.neighbor[2] = -1;
    work.push_back(t);
  }

  // Points the mesh at the arrays; call after the last triangle.
  BTriMesh* Finish(int id = 0) {
    numbered = work;
    mesh.fId = id;
    mesh.fRefVerts = verts.data();
    mesh.fVerts = verts.data();
    mesh.fNumVerts = static_cast<long>(verts.size());
    mesh.fTris = work.data();
    mesh.fNumberedTris = numbered.data();
    mesh.fNumTris = static_cast<long>(work.size());
    return &mesh;
  }
};

}  // namespace trimeshtest
