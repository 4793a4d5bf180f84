#pragma once

#include "BPath.h"
#include "BString.h"

// A path whose root folder is the application folder: a relative text names a
// file of the installation, an absolute text is taken as it is. The default
// path is the application folder itself.
class BDravoPath : public BPath {
 public:
  BDravoPath();
  BDravoPath(const char* text, ePathType type);
  BDravoPath(const unsigned char* text, ePathType type);
  BDravoPath(BString* text, ePathType type);
  // A copy of the other path; it keeps the other path's root folder.
  BDravoPath(const BPath& other);
  ~BDravoPath() override {}

  // Sets the application folder (kept whole).
  static void SetAppFolder(const char* folder);
  // The application folder with its links resolved; empty when it is
  // neither set nor found. Unless set, it is the folder of the running
  // program, found on first use.
  static BString DravoRootPathStr();

  // Turns an absolute path inside the application folder into a relative one.
  bool MakeAppRelative() { return MakeRelative(); }

  // The application folder text: null until first needed, then a copy of
  // the whole folder kept until the folder is set again.
  static char* mAppFolder;
};

// Copies the text after the last "." of path into out (empty when there is
// none); nothing happens when either pointer is null. out must hold it.
void BGetExtension(char* path, char* out);

// Error code of a resource file that cannot be opened.
constexpr short kDravoResFileNotOpened = -193;

// Opens a resource file of the installation. This system keeps no resource
// forks or resource files: -1 for a missing file, kDravoResFileNotOpened for
// any other.
short DravoOpenResFile(const char* path);
