#pragma once

#include <dirent.h>

#include <cstdint>

#include "BArray.h"
#include "BString.h"
#include "HostFileRef.h"

class BPath;

// Entry kinds: the selection of GetFirst, Traverse and RefTraverse, and the
// flags handed to RefTraverse callbacks.
enum {
  kBDirFiles = 1,
  kBDirFolders = 2,
  kBDirHidden = 4,  // names beginning with "." (listings); never set by this file system for RefTraverse
  kBDirDots = 8     // the entries "." and ".."
};

// Wildcard match: "*" any run (also none), "?" one character, "\" makes the
// next character literal, anything else itself with case distinguished. An
// empty name matches only an empty pattern; with skipHidden a name beginning
// with "." never matches.
bool bMatchWild(const BString& pattern, const BString& name, bool skipHidden);

// True when the path names an existing directory (symbolic links followed).
bool BDirExists(const BString& path);

// A view of one file-system object during a RefTraverse callback (or of a
// caller's reference as a start point). It owns nothing and is valid only as
// long as what it points at.
class BFSRef {
 public:
  explicit BFSRef(const HostFileRef* ref = nullptr, const char* path = nullptr)
      : fRef(ref), fPath(path) {}
  virtual ~BFSRef() {}

  // Sets out (POSIX) to the object's path; false for a null out or when the
  // reference has no path (or one of 1024 bytes or more).
  bool GetPath(BPath* out) const;
  // A reference of the object for keeping beyond the callback; false when
  // the object no longer exists.
  bool GetRef(HostFileRef* out) const;
  // The object's path; empty when none.
  BString PathText() const;

  const HostFileRef* fRef;  // not owned; may be null when fPath is set
  const char* fPath;        // not owned; takes precedence over fRef
};

// One batch of a RefTraverse folder read.
struct BDirFetchInfo {
  static constexpr int kBatchSize = 64;
  BString fPaths[kBatchSize];  // full path of each entry: its reference
  BString fNames[kBatchSize];
  int32_t fFlags[kBatchSize];
  int64_t fCount = 0;
};

// Walk callbacks by path text.
class BDirTraverser {
 public:
  virtual ~BDirTraverser() {}
  // Non-zero counts the file and goes on; 0 ends the files of this folder.
  virtual int OnFile(const BString& fullPath) = 0;
  // -1 skips the folder, 1 walks into it, anything else ends the folders of
  // this level.
  virtual int OnFolder(const BString& fullPath) = 0;
  virtual int OnOpenError(const BString& /*folder*/) { return -1; }
};

// Walk callbacks by reference.
class BDirRefTraverser {
 public:
  BDirRefTraverser() : fDepth(0) {}
  virtual ~BDirRefTraverser() {}
  // For a folder: -1 skips it, 1 walks into it, 2 walks into it for folders
  // only, anything else ends the folders of this level. For a file: non-zero
  // counts it, 0 ends the files of this folder.
  virtual int OnRef(const BFSRef& ref, const BString& name, int entryFlags) = 0;
  virtual void OnPush() { ++fDepth; }
  virtual void OnPop() { --fDepth; }

  int fDepth;
};

// The open listing behind a BDir.
class BDirData {
 public:
  explicit BDirData(const BString& folder);
  ~BDirData();
  BDirData(const BDirData&) = delete;
  BDirData& operator=(const BDirData&) = delete;

  // Closes the iterator, so that the next read starts at the first entry.
  void Close();
  void Rewind() { Close(); }
  // The next entry that passes the selection and pattern; false at the end
  // or when the folder cannot be read.
  bool Next(BString* name);

  DIR* fIterator;
  BString fFolder;   // without trailing slashes ("/" stays "/")
  BString fPattern;
  uint8_t fFlags;
};

// Lists one folder and walks folder trees. Symbolic links are followed; a
// folder that a walk reaches again through a link is not walked again.
class BDir {
 public:
  BDir() : fData(nullptr) {}
  explicit BDir(const BString& folder);
  ~BDir();
  BDir(const BDir&) = delete;
  BDir& operator=(const BDir&) = delete;

  // Always true: an unreadable folder lists nothing.
  bool Open(const BString& folder);
  bool IsOpened() const { return fData != nullptr; }
  // Restarts the listing with pattern and selection; the first matching
  // entry name. A null name only sets pattern and selection (false).
  bool GetFirst(BString* name, const BString& pattern, int flags);
  bool GetNext(BString* name);
  // The folder text with one trailing "/" removed.
  BString GetName() const;

  static bool Exists(const BString& path);

  // Folders first (with the hidden bit of flags), then the files matching
  // pattern; returns the files counted in this folder and below.
  long Traverse(BDirTraverser& traverser, const BString& pattern, int flags);
  // Walks by references from start (or this folder); returns the files for
  // which the callback returned non-zero.
  long RefTraverse(BDirRefTraverser& traverser, BFSRef* start, int flags, bool resolveAliases,
                   bool foldersOnly);

 private:
  struct Walked;
  long TraverseBelow(BDirTraverser& traverser, const BString& pattern, int flags, Walked& walked);
  static long RefTraverseFolder(BDirRefTraverser& traverser, const BString& folder, int flags,
                                bool resolveAliases, bool foldersOnly, Walked& walked);

  BDirData* fData;
};
