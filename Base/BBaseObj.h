#pragma once

#include "BString.h"

// Root of the named objects of the library. A new object is called
// "Untitled Node" until it is given a name.
class BBaseObj {
 public:
  BBaseObj();
  virtual ~BBaseObj();

  // Copies name into the object. Always true.
  virtual bool SetName(const BString& name);
  virtual BString& GetName();
  virtual const BString& GetName() const;

 protected:
  BString fName;
};
