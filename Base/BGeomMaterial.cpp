/*
 * Names a mesh material entry and copies one entry to another; assignment goes through SetName, so
 * an equal name stays untouched.
 */
#include "BGeomMaterial.h"

#include <cstring>

void BGeomMaterial::Destroy() { delete this; }

int BGeomMaterial::SetName(const char* name) {
  if (std::strcmp(fName.c_str(), name ? name : "") == 0) return 0;
  fName = name;
  return 1;
}

BGeomMaterial& BGeomMaterial::operator=(const BGeomMaterial& other) {
  if (&other == this) return *this;
  SetName(other.fName.c_str());
  fMtl = other.fMtl;
  fMtlValue = other.fMtlValue;
  return *this;
}
