#pragma once

#include <cstdint>

#include "BArray.h"
#include "BBitArray.h"
#include "BDynamicProperty.h"
#include "BString.h"

class BFile;
class GEOM;
struct BStitchProperties;

// A named set of mesh vertices attached to a scene object as a property: one
// bit per vertex of the object's mesh. Cloth and hair code take their vertex
// lists from it; it writes itself into the scene file as a "vertsGroup"
// block, with the group's cloth settings when it has them.
class BVertGroupProperty : public BDynamicProperty {
 public:
  // 'vgrp'.
  static constexpr unsigned kTypeTag = 0x76677270u;

  BVertGroupProperty();
  ~BVertGroupProperty() override;

  // The vertex bits are sized to the mesh's vertices (Set clears them first)
  // and the vertices used by the live elements of the named element group are
  // set (Set, Include) or cleared (Exclude). False, with the bits left as
  // sized, when the group does not exist; a null mesh empties the bits.
  bool SetFromElemGroup(GEOM* geom, const char* group);
  bool IncludeFromElemGroup(GEOM* geom, const char* group);
  bool ExcludeFromElemGroup(GEOM* geom, const char* group);
  // Replaces the contents of verts by the set vertex indices, ascending.
  void GetVertsArray(BArray<long>& verts);

  // Writes the scene-file block.
  void Write(BFile* file, void* context) override;

  BStitchProperties* fClothSettings;  // not owned; null when none
  int64_t fReserved;
  BBitArray fVertBits;
  BString fName;

 private:
  bool ChangeFromElemGroup(GEOM* geom, const char* group, bool set);
};
