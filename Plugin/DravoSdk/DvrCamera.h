#pragma once

#include "BString.h"

// A camera of a scene as the scene SDK hands it out, by value. A scene
// without a current camera gives one with empty names.
class DvrCamera {
 public:
  DvrCamera() = default;
  DvrCamera(const char* name, const char* internalName)
      : fName(name ? name : ""), fInternalName(internalName ? internalName : "") {}

  const char* Name() const { return fName.c_str(); }
  // The name the scene file knows the camera by.
  const char* InternalName() const { return fInternalName.c_str(); }

 private:
  BString fName;
  BString fInternalName;
};
