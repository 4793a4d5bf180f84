#pragma once

#include "BString.h"

// One material entry of a mesh: its name and the host's material object
// bound to it (not owned), with a value that travels with that pointer.
class BGeomMaterial {
 public:
  BGeomMaterial() : fMtl(nullptr), fMtlValue(0) {}
  BGeomMaterial(const BGeomMaterial& other) : fMtl(nullptr), fMtlValue(0) { *this = other; }

  // Deletes an entry made with new (GEOM_Factory::CreateGeomMaterial).
  virtual void Destroy();
  // 0 and no change when the name is already equal byte for byte, else 1.
  virtual int SetName(const char* name);
  virtual ~BGeomMaterial() {}
  // Name, host pointer and value; self-assignment does nothing.
  virtual BGeomMaterial& operator=(const BGeomMaterial& other);

  const char* Name() const { return fName.c_str(); }

  void* fMtl;
  long fMtlValue;
  BString fName;
};
