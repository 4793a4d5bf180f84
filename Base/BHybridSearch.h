#pragma once

#include <cstdint>

#include "BArray.h"
#include "BCriticalSection.h"
#include "BDir.h"
#include "BIFSearch.h"
#include "BPath.h"
#include "BString.h"
#include "BThread.h"

class BHybridSearchAsynchTraversalHelper;

// The search of BIFSearch answered either by the file metadata index or by
// walking the folders (symbolic links followed, a link back into a folder
// being walked not entered again), on the calling thread or on a worker.
//
// A walk finds every file (and, with fIncludeFolders, every folder) whose name
// contains the key without regard to ASCII case; file types restrict files
// only. The limit ends only the folder listing in which it is reached; a
// negative limit never ends one.
//
// A background walk calls NotifyQueryProgress on its own thread: once after
// each start folder, then kQueryFinished at the end. A subclass that
// overrides it must end the walk in its own destructor (Cancel, then
// ClearAsynchTraversalHelper), before its part of the object is gone.
class BHybridSearch : public BIFSearch {
 public:
  enum E_SearchType : int32_t { kIndexSearch = 0, kTraversalSearch = 1 };

  explicit BHybridSearch(E_SearchType type);
  // Waits for a running walk to end (Cancel first makes that quick).
  ~BHybridSearch() override;

  // Index: as BIFSearch. Traversal: replaces the running walk and its
  // results; synchronous walks on the calling thread. Other types: nothing.
  void Query(bool synchronous, const BArray<BPath>& folders, const BString& key, int64_t limit) override;
  void DoSynchTraversal(const BArray<BPath>& folders, const BString& key, int64_t limit);
  void DoAsynchTraversal(const BArray<BPath>& folders, const BString& key, int64_t limit);
  // Stops the background walk, waits for it to end and deletes its thread.
  void ClearAsynchTraversalHelper();

  long ResultCount() override;
  // For a walk: field 0 gives "file://" and the full path; anything else,
  // or an index out of range, the empty text.
  BString ResultValue(long index, int field) override;
  bool ResultLocalPath(long index, BPath* out) override;

  // Holds the results still across several reads while a walk runs.
  void EnterTraversalResultsCriticalSection() { fResultsLock.Enter(); }
  void LeaveTraversalResultsCriticalSection() { fResultsLock.Leave(); }

 private:
  friend class BHybridSearchTraverser;
  friend class BHybridSearchAsynchTraversalHelper;

  // Empties the results under the lock.
  void ClearTraversalResults();
  // Walks one start folder.
  void TraverseFolder(const BPath& folder, const BString& key, int64_t limit);
  // Appends the path under the lock; the count of results after it.
  long AppendTraversalResult(const BString& fullPath);

  E_SearchType fSearchType;
  BArray<BPath> fTraversalResults;
  BHybridSearchAsynchTraversalHelper* fHelper;  // owned
  BCriticalSection fResultsLock;
};

// Collects the matching entries of one walk into the search's results.
class BHybridSearchTraverser : public BDirRefTraverser {
 public:
  BHybridSearchTraverser(BHybridSearch* search, const BString& key, int64_t limit)
      : fSearch(search), fKey(key), fLimit(limit) {}

  // 1 goes on (into a folder), 0 ends the current listing: when the search
  // is cancelled, or when a match brings the results to the limit.
  int OnRef(const BFSRef& ref, const BString& name, int entryFlags) override;

  BHybridSearch* fSearch;
  BString fKey;
  int64_t fLimit;
};

// The worker thread of a background walk: walks every start folder in
// DoBegin (stopping between folders once the search is cancelled), then logs
// the results and reports the end in DoDone.
class BHybridSearchAsynchTraversalHelper : public BThread {
 public:
  static constexpr unsigned long kStackSize = 0x100000;

  // Keeps copies of folders and key of its own, made on the calling thread.
  BHybridSearchAsynchTraversalHelper(BHybridSearch* search, const BArray<BPath>& folders,
                                     const BString& key, int64_t limit);

  void DoBegin() override;
  void DoDone() override;

  BHybridSearch* fSearch;
  BArray<BPath> fFolders;
  BString fKey;
  int64_t fLimit;
};
