#pragma once

#include "HostFileRef.h"

struct HostBundle;

// Names an existing file-system object: the platform reference plus a buffer
// for its full path, filled on demand. Plain record, copied by value.
class CPB_FileSpec {
 public:
  // An empty specification that is nevertheless marked valid.
  CPB_FileSpec();
  ~CPB_FileSpec();

  // Reference zeroed, not valid, path emptied.
  void ZeroInternals();

  // Without a name: the application bundle itself. With a name: the existing
  // item of that name beside the application bundle; false when there is none.
  bool BuildAppRelativeFileSpec(const char* name);

  // Copies `other`'s reference (not its flag or path); false for null.
  bool CopyFileSpec(CPB_FileSpec* other);

  unsigned char mValid;
  HostFileRef mRef;
  char mPath[260];
};

// Table of registered resource bundles (kept in the OS part of the globals).
// Refused without bundle, specification or globals record, for a pair of
// bundle and identifier already registered, and when the table is full.
bool PB_RezAddHandle(HostBundle* bundle, int id, CPB_FileSpec* spec);
// Removes the first entry with the identifier and closes the gap.
bool PB_RezRemoveHandle(int id);
// Registers the application's own bundle under identifier 25001.
bool PB_Setup_AppRezHandle(HostBundle* bundle);
