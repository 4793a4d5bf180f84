/*
 * Maps the SDK's file types to the locator's and searches with a copy of the path's text, which is
 * written back only on success.
 */
#include "DvrFileSearch.h"

#include "BFileSearch.h"
#include "BString.h"
#include "DvrPath.h"

bool DvrFileSearch::FindFile(DvrPath& path, int type) {
  unsigned int fileType = BFileSearch::kFileTypeInvalid;
  long hint = 0;
  switch (type) {
    case kAnyFile: fileType = BFileSearch::kFileTypeAll; break;
    case kImageFile: fileType = BFileSearch::kFileTypeImage; hint = 1; break;
    case kGeometryFile: fileType = BFileSearch::kFileTypeGeom; hint = 3; break;
    case kSpecialFile: fileType = BFileSearch::kFileTypeSpecial; break;
    // An unlisted type still searches, with the invalid file type and hint 0.
    default: break;
  }
  BString name(path.GetFullPath());
  // The hint travels as the client data of the search.
  const bool found = BFileSearch::FindFile(name, fileType, true, reinterpret_cast<void*>(hint), true, true);
  if (found) path.SetPath(name.c_str());
  return found;
}
