#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "BArray.h"
#include "BPath.h"
#include "BString.h"

struct HostFileIndexItem;
struct HostFileIndexQuery;

// One result of a search by index: a counted reference to the item's
// metadata record.
class BIFSResult {
 public:
  enum E_Field { kURLField = 0, kSizeField = 1, kCreationDateField = 2, kAuthorsField = 3 };

  BIFSResult() : fItem(nullptr) {}
  // Takes a reference of its own on item (which may be null).
  explicit BIFSResult(HostFileIndexItem* item);
  BIFSResult(const BIFSResult& other);
  BIFSResult& operator=(const BIFSResult& other);
  virtual ~BIFSResult();

  // URL ("file://" and the path), size (plain digits), creation date
  // (medium style, no time) or the authors joined by ", ". Empty without an
  // item, for an unknown field or a missing attribute. At most 1,023 bytes;
  // a URL that does not fit is not cut but left empty.
  BString Value(int field) const;

  HostFileIndexItem* fItem;
};

// A search for files whose name contains a key (and, optionally, ends in one
// of a set of extensions) inside given folders, answered by the system's file
// metadata index. Where the host has no index (see SystemHasIndexing) a query
// finds nothing and sends no notification; BHybridSearch can walk the folders
// instead.
class BIFSearch {
 public:
  enum E_ProgressMsg { kQueryProgress = 0, kQueryFinished = 1 };

  BIFSearch();
  virtual ~BIFSearch();
  BIFSearch(const BIFSearch&) = delete;
  BIFSearch& operator=(const BIFSearch&) = delete;

  // Stores the text after its last dot (the whole text without one), once.
  void AddFileType(const BString& text);
  void ClearFileTypes();

  void SetLogging(bool on, FILE* stream);
  // Writes and flushes text when logging is on and a stream is set.
  void LogString(const char* text);
  void LogResults();

  // Replaces the running query (and its results) with a new one. With no
  // start folder the user's home folder is searched; limit > 0 asks for the
  // first results early.
  virtual void Query(bool synchronous, const BArray<BPath>& folders, const BString& key, int64_t limit);
  // Sets the cancelled flag (for good: a new search takes a new object) and
  // stops the running query. Safe to call while a worker walks the folders.
  virtual void Cancel();
  virtual bool Cancelled() const;
  // Stops the running query, drops its observer and releases it.
  void StopListening();

  // Called with kQueryProgress as results arrive and kQueryFinished at the
  // end; for a background search on the thread that runs it. Empty here.
  virtual void NotifyQueryProgress(E_ProgressMsg msg);

  // Brackets reads of several results so that the list does not change
  // between them.
  virtual void LockResults();
  virtual void UnlockResults();

  virtual long ResultCount();
  virtual BString ResultValue(long index, int field);
  // True when the result is a local file; out (when given) gets its path.
  virtual bool ResultLocalPath(long index, BPath* out);

  // The query text: display name contains key, without regard to case or
  // diacritics, and (with file types or folders included) one of the
  // extensions or a folder. Quotes and backslashes of the key and the types
  // are escaped, so they stay part of the text searched for.
  virtual BString BuildQueryString(const BString& key);
  virtual BIFSResult ResultAtIndex(long index);

  // The attributes the results are sorted by: the display name.
  BArray<BString> BuildQueryArray();
  // The full paths of the folders searched: the start folders in order, or
  // the user's home folder when there is none.
  BArray<BString> BuildPathsArrays(const BArray<BPath>& folders);
  void SetUpBatchAndScope(const BArray<BPath>& folders, int64_t limit);

  // Whether the host has a file metadata index; asked once and kept.
  static bool SystemHasIndexing();
  static bool PathIsIncludedInIndexing(const BPath& path);
  static void AddPathToBeIndexed(const BPath& path);
  static void ReindexPath(const BPath& path, int flags, int priority);

 protected:
  // The search lines of the trace: key and start folders.
  void LogKeyAndFolders(const BString& key, const BArray<BPath>& folders);

  BArray<BString> fFileTypes;  // extensions without the dot

 public:
  bool fIncludeFolders;  // folders match as well as files

 protected:
  // Read by the walking thread without a lock.
  std::atomic<bool> fCancelled;
  bool fLogging;
  FILE* fTrace;
  HostFileIndexQuery* fQuery;  // owned
};
