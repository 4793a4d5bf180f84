#pragma once

#include "HostFileRef.h"

struct HostBundle;

// Names an existing file-system object: the platform reference plus a buffer
// for its full path, filled on demand. Plain record, copied by value.
//
// A path text that holds a "/" is a POSIX path in UTF-8; any other text is a
// name beside the application; an empty or null text names the temporary
// folder. Because a reference can only name what exists, a file still to be
// written is named with the create flag, which makes it empty at once.
class CPB_FileSpec {
 public:
  struct SFileSpecComponents {
    char mFileName[255];
    char mFolderPath[260];
  };

  // An empty specification that is nevertheless marked valid.
  CPB_FileSpec();
  // Cleared, then valid when `Set(path, create)` succeeds.
  CPB_FileSpec(const char* path, bool create);
  // Cleared; with `other` its reference is copied and the result is valid
  // (whatever `other`'s flag); the path is not copied.
  explicit CPB_FileSpec(CPB_FileSpec* other);
  ~CPB_FileSpec();

  // Reference zeroed, not valid, path emptied.
  void ZeroInternals();

  // See the class comment. A missing file in an existing folder without
  // `create` answers true with an empty reference (nothing exists to name);
  // a missing folder answers false.
  bool Set(const char* path, bool create);

  // Without a name: the application bundle itself. With a name: the existing
  // item of that name beside the application bundle; false when there is none.
  bool BuildAppRelativeFileSpec(const char* name);

  // The user's temporary folder (created when missing); false keeps the old
  // reference.
  bool BuildTempFileSpec();

  // Fills the path buffer and splits it at the last "/" into the name (cut to
  // 254 bytes) and the folder without the final slash.
  bool GetComponents(SFileSpecComponents* out);

  // The name as UTF-8 into `out`, at most `size` bytes with the terminator.
  bool GetFileName(char* out, int size);

  // The full path, held in the specification; empty when no path can be made
  // from the reference (also when it would not fit the 260-byte buffer).
  char* FullPathName();

  // Re-point the specification at an existing sibling / the containing
  // folder / an existing item inside the current folder. On failure the
  // reference is unchanged. Nothing on disk changes.
  bool ChangeFileName(char* name);
  bool ChangeFolderName(char* name);
  bool MoveUpOneFolder();
  bool MoveDownToFolder(char* name);

  // Not null and without "::".
  static bool IsNameParamValid(const char* name);

  // `other` is given and valid and both name the same object. The receiver's
  // own flag is not consulted.
  bool Equal(const CPB_FileSpec* other) const;
  bool Equal(const CPB_FileSpec& other) const;

  // Copies `other`'s reference (not its flag or path); false for null.
  bool CopyFileSpec(CPB_FileSpec* other);

  // Copies a reference in (flag and path unchanged).
  void SetFSRef(HostFileRef const& ref);

  // Always false; does nothing.
  bool BuildFileSpec(const char*, const char*, const char*, const char*);

  unsigned char mValid;
  HostFileRef mRef;
  char mPath[260];
};

// Table of registered resource bundles (kept in the OS part of the globals).
// All answer false, null or 0 without the globals record.
//
// Refused without bundle or specification, for a pair of bundle and
// identifier already registered, and when the table is full.
bool PB_RezAddHandle(HostBundle* bundle, int id, CPB_FileSpec* spec);
// Removes the first entry with the identifier and closes the gap.
bool PB_RezRemoveHandle(int id);
// Bundle of the first entry with the identifier, or null.
HostBundle* PB_RezGetHandleFromID(int id);
// True when an entry holds the identifier; its specification's reference (if
// any) is then copied into `out`, whose flag and path stay.
bool PB_RezGetFileSpecFromID(int id, CPB_FileSpec* out);
// The bundle of the last occupied entry other than the first (the argument is
// not used); null when only the first entry is occupied.
HostBundle* PB_RezGetLastHandle(HostBundle*);
// The smallest identifier from 25100 to 29999 that no entry uses; 0 when none.
int PB_RezCreateUniqueID();
// True when every entry is entirely zero.
bool PB_RezStackEmpty();
// Registers the application's own bundle under identifier 25001.
bool PB_Setup_AppRezHandle(HostBundle* bundle);
