#include "BBaseObj.h"

BBaseObj::BBaseObj() : fName("Untitled Node") {}

BBaseObj::~BBaseObj() = default;

bool BBaseObj::SetName(const BString& name) {
  fName = name;
  return true;
}

BString& BBaseObj::GetName() { return fName; }

const BString& BBaseObj::GetName() const { return fName; }
