#pragma once

#include <cstdint>

#include "BBitArray.h"
#include "BString.h"

class GEOM;

// Undo records of mesh group membership. Both are plain values: made when a
// group change is recorded and applied as often as needed.

// Which elements belonged to a group.
class BGeomGroupUndoData {
 public:
  // The records use 0 and 1 and keep any other value they are given.
  enum E_Type : int32_t { kEmpty = 0, kFromGroup = 1 };

  BGeomGroupUndoData();
  // Records the members of the named group (kind kFromGroup).
  BGeomGroupUndoData(GEOM* geom, const char* group);
  BGeomGroupUndoData(E_Type type, const BBitArray& elemBits);

  // One bit per element of the mesh, set for every member, deleted elements
  // included; all clear for an unknown group. Nothing for a null mesh or a
  // null or empty name.
  void Set(GEOM* geom, const char* group);
  void Set(const BBitArray& elemBits);
  void Init();
  // Makes the group's members exactly the recorded elements (elements beyond
  // the recorded bits leave the group). Nothing for an unknown group.
  void Apply(GEOM* geom, const char* group);

  E_Type fType;
  BBitArray fElemBits;
};

// A whole group, so that its deletion or creation can be undone.
class BGeomGroupAddDeleteUndoData {
 public:
  BGeomGroupAddDeleteUndoData();
  BGeomGroupAddDeleteUndoData(GEOM* geom, const char* group);

  // Records the group's name, slot and members (slot 0 and mask 0 when the
  // group does not exist).
  void Set(GEOM* geom, const char* group);
  void Init();
  BString GetGroupName() const;
  // Makes sure the group exists (creating it under its cleaned name, which
  // the record keeps, when it was missing when recorded or has been deleted
  // since) and gives it the recorded members.
  void Add(GEOM* geom);
  // Takes every element out of the group and frees the group slots no
  // element uses.
  void Delete(GEOM* geom);

  BString fName;
  int64_t fWord;
  uint64_t fMask;
  int32_t fReserved;
  BBitArray fElemBits;
};
