#pragma once

#include <cstdint>

#include "DvrGeom.h"

// A callback object that receives the posed geometry of every visible
// object of a scene, one call of Geometry per mesh.
class DvrGeometryEnumerator {
 public:
  // Bits of the flag word read by the geometry walk.
  enum : uint64_t {
    kHairNotBoxed = 0x01,
    kHairVisible = 0x08,
    kPopulateHair = 0x10,
    kHairFigureName = 0x20,
    kGroundVisible = 0x80,
    kSubdivided = 0x200,
    kControlPropsVisible = 0x400
  };

  explicit DvrGeometryEnumerator(uint64_t flags = 0, float scale = 100.0f) : fFlags(flags), fScale(scale) {}
  virtual ~DvrGeometryEnumerator() {}

  // internalName, name, parentInternalName, parentName, figureName (or
  // null), the geometry view, and the vertex normals of two kinds (either
  // may be null). Non-zero refuses the geometry.
  virtual int32_t Geometry(const char* internalName, const char* name, const char* parentInternalName,
                           const char* parentName, const char* figureName, const DvrGeom* geom,
                           const DvrVertex* normals1, const DvrVertex* normals2) = 0;
  virtual float Scale() const { return fScale; }

  uint64_t fFlags;
  float fScale;
  // Hand over object-space vertices; with morphs applied when the second is
  // also set.
  int16_t fObjectSpace = 0;
  int16_t fMorphsInObjectSpace = 0;
};
