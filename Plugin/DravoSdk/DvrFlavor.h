#pragma once

#include "BString.h"

// The program's flavour and version texts.
struct DvrFlavorAndVersion {
  BString flavor;
  BString version;
  // 0 plain, 1 "Altis", 2 "Sprig".
  int flavorNumber = 0;
};

// Flavour and version from the application bundle's file name and its
// bundle version text. A major version above 10 takes its flavour from the
// preference folders present for it.
DvrFlavorAndVersion DvrFlavorAndVersionFromBundle(const char* bundleName, const char* bundleVersion);
