#pragma once

// The scene SDK's view over one polygon mesh. The view reads the mesh in
// place, or a scaled copy of it that it then owns. Kept inline so that the
// scene engine, which hands views to enumerators, needs no link to the SDK.

#include "GEOM.h"
#include "GEOM_Measure.h"

// A position or a normal.
struct DvrVertex {
  float x, y, z;
};

class DvrGeom {
 public:
  // scale 100 (or 0 and below) views the mesh as it is; any other scale
  // works on a copy scaled by scale / 100 unless the view owns the mesh.
  DvrGeom(GEOM* mesh, bool ownsMesh, float scale) : fMesh(mesh), fOwnsMesh(ownsMesh) {
    if (!fMesh) return;
    if (scale > 0.0f && scale != 100.0f) {
      if (!fOwnsMesh) {
        GEOM* copy = GEOM_Copy(fMesh, 3);
        if (!copy) {
          fMesh = nullptr;
          return;
        }
        fMesh = copy;
        fOwnsMesh = true;
      }
      GEOM_Scale(fMesh, scale / 100.0f);
    }
  }
  virtual ~DvrGeom() {
    if (fOwnsMesh && fMesh) fMesh->Destroy();
  }
  DvrGeom(const DvrGeom&) = delete;
  DvrGeom& operator=(const DvrGeom&) = delete;

  virtual long Flags() const { return fMesh ? static_cast<long>(fMesh->flags) : 0; }
  virtual long NumVerts() const { return fMesh ? fMesh->numbVerts : 0; }
  virtual long NumSets() const { return fMesh ? fMesh->numbSets : 0; }
  virtual long NumElems() const { return fMesh ? fMesh->numbElems : 0; }
  virtual long NumMaterials() const { return fMesh ? fMesh->NumMaterials() : 0; }
  virtual DvrVertex* Verts() const { return fMesh ? reinterpret_cast<DvrVertex*>(fMesh->verts) : nullptr; }
  virtual DvrVertex* Vert(long i) const { return Verts() ? Verts() + i : nullptr; }
  virtual long VertexSet(long i) const { return fMesh && fMesh->sets ? fMesh->sets[i] : -1; }
  virtual GEOM* PrivateGeom() const { return fMesh; }

 private:
  GEOM* fMesh;
  bool fOwnsMesh;
};
