/*
 * Derives the flavour from a substring of the bundle's name and the version from the start of its
 * version text, consulting the preference folders only for major versions above 10.
 */
#include "DvrFlavor.h"

#include <cstdlib>
#include <cstring>

#include "BPath.h"

namespace {

// Whether the user preference folder of a flavour holds "Dravo Prefs" for
// that version.
bool HasPrefsFor(const char* flavor, const char* version) {
  BPath folder = BPath::UserPrefsPath(flavor, false);
  folder.AppendPath(version, BPath::kPosixPath, false);
  folder.AppendPath("Dravo Prefs", BPath::kPosixPath, true);
  // A plain file or a folder of that name counts.
  return folder.FileExists() || folder.DirExists();
}

}  // namespace

DvrFlavorAndVersion DvrFlavorAndVersionFromBundle(const char* bundleName, const char* bundleVersion) {
  DvrFlavorAndVersion r;
  const char* name = bundleName ? bundleName : "";
  if (strstr(name, "Altis")) {
    r.flavor = "Dravo Altis";
    r.flavorNumber = 1;
  } else if (strstr(name, "Sprig")) {
    r.flavor = "Dravo Sprig";
    r.flavorNumber = 2;
  } else {
    r.flavor = "Dravo";
  }
  const char* version = bundleVersion ? bundleVersion : "";
  if (strncmp(version, "8.0", 3) == 0) {
    // Indexed by flavorNumber: an "Altis" bundle at "8.0.3" gets "2.0".
    static const char* const kVersions[] = {"8.0", "2.0", "1.0"};
    r.version = kVersions[r.flavorNumber];
  } else if (strncmp(version, "7.0", 3) == 0) {
    if (r.flavorNumber == 0) {
      r.flavor = "Dravo 7";
      r.version = "";
    } else {
      r.version = "1.0";
    }
  } else {
    const char* dot = strchr(version, '.');
    // Keeps the text before the first dot: "12.1.3" gives "12".
    r.version = dot ? BString(version, dot) : BString(version);
    if (atoi(r.version.c_str()) > 10) {
      // Altis is asked first and wins when both folders exist; with neither, the name's flavour
      // stays.
      if (HasPrefsFor("Dravo Altis", r.version.c_str()))
        r.flavor = "Dravo Altis";
      else if (HasPrefsFor("Dravo", r.version.c_str()))
        r.flavor = "Dravo";
    }
  }
  return r;
}
