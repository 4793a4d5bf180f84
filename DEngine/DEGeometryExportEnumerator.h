#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "BMap.h"
#include "BString.h"
#include "DvrGeometryEnumerator.h"

class DEActor3D;
class DEScene;
class DvrScene;
class GEOM;
class MEMaterial;

// Remembers the internal names of the draw-engine materials of meshes and
// puts them back after a merge renamed them.
class MtlNameMap {
 public:
  virtual ~MtlNameMap() {}
  void Remember(long count, GEOM** meshes);
  void Restore();

 private:
  BMapPtrToString fNames{17, 10};
};

// Prepares the geometry the actors report before the client's enumerator
// gets it: a copy, tessellated on request, with texture coordinates, and in
// combined-mesh mode the body parts of one figure merged into one mesh
// handed on under the figure's root actor.
class DEGeometryExportEnumerator : public DvrGeometryEnumerator {
 public:
  enum : uint64_t {
    kTessellate = 0x1,
    kWeld = 0x2,
    kCombineFigures = 0x4,
    kHairTubes = 0x20,
    kKeepMaterialNames = 0x40,
    kNoComputeOnly = 0x100
  };

  DEGeometryExportEnumerator(DvrScene* sdkScene, DEScene* scene, DvrGeometryEnumerator* wrapped, uint64_t flags,
                             int64_t tessellationSize);
  ~DEGeometryExportEnumerator() override;

  // The wrapped result, 0 when skipped or collected, -1 on failure.
  int32_t Geometry(const char* internalName, const char* name, const char* parentInternalName, const char* parentName,
                   const char* figureName, const DvrGeom* geom, const DvrVertex* normals1,
                   const DvrVertex* normals2) override;
  // 0 done or nothing pending, -1 nothing merged, -2 welding failed, -3 the
  // client refused the merged mesh.
  virtual int DoUniMesh();
  // Each merged body part learns where its vertices start in the mesh of
  // its figure.
  void UpdateUnimeshVertsOffsets();

 private:
  struct Collected {
    GEOM* mesh;
    VERTEX* vertexNormals;
    VERTEX* elementNormals;
    DEActor3D* actor;
  };
  void FreeCollected();
  // The hair prop of that internal name that is exported as tubes (one not
  // drawn with a tracking mesh); null for anything else.
  class DEHairProp* ExportedHairProp(const char* internalName) const;
  // The body part of the named figure that reported a geometry.
  class DEActor3D* ReportingPart(const char* internalName, const char* figureName) const;
  int32_t HandOn(const char* internalName, const char* name, const char* parentInternalName, const char* parentName,
                 const char* figureName, GEOM* mesh, VERTEX* vertexNormals, VERTEX* elementNormals);

  int64_t fTessellationSize;
  DvrGeometryEnumerator* fWrapped;
  DEScene* fScene;
  DvrScene* fSdkScene;
  BString fCurrentFigure;
  bool fPending = false;
  std::vector<Collected> fCollected;
  BString fGroupFigure, fGroupParentInternal, fGroupParentExternal;
  // Body parts merged so far with the offset of their first vertex.
  std::vector<std::pair<DEActor3D*, long>> fOffsets;
};
