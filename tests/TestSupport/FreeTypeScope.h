#pragma once

// FreeType and the font face list are process-wide, and text meshes set
// them up on first use. A test that may build text restores the state it
// found: when FreeType was not set up before, it is torn down (with every
// listed face) afterwards, so that a later test's font folders are listed.
#include "MEGeom.h"

namespace testsupport {

class FreeTypeScope {
 public:
  FreeTypeScope() : fWasSetUp(MEGeom::smFTLibrary != nullptr) {}
  ~FreeTypeScope() {
    if (!fWasSetUp) MEGeom::TearDownFreeType();
  }
  FreeTypeScope(const FreeTypeScope&) = delete;
  FreeTypeScope& operator=(const FreeTypeScope&) = delete;

 private:
  bool fWasSetUp;
};

}  // namespace testsupport
