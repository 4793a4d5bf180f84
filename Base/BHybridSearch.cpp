/*
 * Answers a search either from the metadata index, by passing calls on to BIFSearch, or from a
 * folder walk whose matches are gathered here. A walk runs from Query to TraverseFolder, on the
 * calling thread or on the helper's, and BHybridSearchTraverser::OnRef picks the entries that go
 * into fTraversalResults. The walking thread and the readers share that array, so they reach it
 * under fResultsLock. A new walk first stops and joins the old helper and only then empties the
 * results, so that matches of the old walk cannot land among the new ones.
 */
#include "BHybridSearch.h"

// --- BHybridSearch ----------------------------------------------------------------

BHybridSearch::BHybridSearch(E_SearchType type)
    : fSearchType(type), fTraversalResults(8, 4), fHelper(nullptr) {}

// The worker uses this object's lock and result array, so it has to be gone before the members are
// destroyed, which happens right after this body.
BHybridSearch::~BHybridSearch() { ClearAsynchTraversalHelper(); }

void BHybridSearch::Query(bool synchronous, const BArray<BPath>& folders, const BString& key,
                          int64_t limit) {
  switch (fSearchType) {
    case kIndexSearch:
      BIFSearch::Query(synchronous, folders, key, limit);
      break;
    case kTraversalSearch:
      LogString("BHybridSearch::Query() (traversal)\n");
      LogString("------------------\n");
      LogKeyAndFolders(key, folders);
      if (synchronous)
        DoSynchTraversal(folders, key, limit);
      else
        DoAsynchTraversal(folders, key, limit);
      break;
    default:
      break;
  }
}

// The order matters: the worker reads the helper's own folders and key, so the helper may be
// deleted only after Join. The walk watches Cancelled() and not Stop, so without a Cancel
// beforehand Join lasts until the folders are walked.
void BHybridSearch::ClearAsynchTraversalHelper() {
  if (!fHelper) return;
  fHelper->Stop();
  fHelper->Join();
  delete fHelper;
  fHelper = nullptr;
}

void BHybridSearch::ClearTraversalResults() {
  BCriticalSectionLocker hold(fResultsLock);
  fTraversalResults.Resize(0, false);
}

void BHybridSearch::TraverseFolder(const BPath& folder, const BString& key, int64_t limit) {
  BHybridSearchTraverser traverser(this, key, limit);
  BFSRef start(nullptr, folder.GetFullPath());
  BDir walker;
  // Folders are asked for even when they are no results themselves, since OnRef must answer 1 for
  // them to be entered.
  walker.RefTraverse(traverser, &start, kBDirFiles | kBDirFolders | kBDirHidden, true, false);
}

long BHybridSearch::AppendTraversalResult(const BString& fullPath) {
  BCriticalSectionLocker hold(fResultsLock);
  // The path is made and dropped inside the lock: the array's copy shares
  // its texts with it.
  BPath path(fullPath.c_str(), BPath::kPosixPath);
  fTraversalResults.Append(path);
  // Counted under the same lock as the append, so the number includes this path and OnRef can hold
  // it against the limit.
  return fTraversalResults.GetCount();
}

void BHybridSearch::DoSynchTraversal(const BArray<BPath>& folders, const BString& key, int64_t limit) {
  ClearAsynchTraversalHelper();
  ClearTraversalResults();
  for (long i = 0; i < folders.GetCount(); ++i) {
    TraverseFolder(folders[i], key, limit);
    NotifyQueryProgress(kQueryProgress);
  }
  LogResults();
  // Sent last, once the results are complete and logged. Two start folders give two progress
  // messages and then this one; no folders give this one alone.
  NotifyQueryProgress(kQueryFinished);
}

void BHybridSearch::DoAsynchTraversal(const BArray<BPath>& folders, const BString& key, int64_t limit) {
  ClearAsynchTraversalHelper();
  ClearTraversalResults();
  fHelper = new BHybridSearchAsynchTraversalHelper(this, folders, key, limit);
  fHelper->Run();
  if (fHelper->GetID() == nullptr) {
    // No worker could be started: the walk is done here instead, so that the
    // caller still gets the results and the finished report it waits for.
    delete fHelper;
    // Must be null before the call below, which begins with ClearAsynchTraversalHelper and would
    // otherwise stop and delete the same helper again.
    fHelper = nullptr;
    DoSynchTraversal(folders, key, limit);
  }
}

long BHybridSearch::ResultCount() {
  if (fSearchType == kIndexSearch) return BIFSearch::ResultCount();
  if (fSearchType != kTraversalSearch) return 0;
  BCriticalSectionLocker hold(fResultsLock);
  return fTraversalResults.GetCount();
}

BString BHybridSearch::ResultValue(long index, int field) {
  if (fSearchType == kIndexSearch) return BIFSearch::ResultValue(index, field);
  if (fSearchType != kTraversalSearch || field != BIFSResult::kURLField) return BString();
  BCriticalSectionLocker hold(fResultsLock);
  // Checked under the lock, because a new walk may have emptied the array since the caller asked
  // for the count.
  if (index < 0 || index >= fTraversalResults.GetCount()) return BString();
  BString url = "file://";
  url += fTraversalResults[index].GetFullPath();
  return url;
}

bool BHybridSearch::ResultLocalPath(long index, BPath* out) {
  if (fSearchType == kIndexSearch) return BIFSearch::ResultLocalPath(index, out);
  if (fSearchType != kTraversalSearch) return false;
  BCriticalSectionLocker hold(fResultsLock);
  if (index < 0 || index >= fTraversalResults.GetCount()) return false;
  // With a null out the call only tells whether the index has a result.
  if (out) out->SetPath(fTraversalResults[index].GetFullPath(), BPath::kPosixPath);
  return true;
}

// --- BHybridSearchTraverser -----------------------------------------------------------

int BHybridSearchTraverser::OnRef(const BFSRef& ref, const BString& name, int entryFlags) {
  if (!fSearch || fSearch->Cancelled()) return 0;
  const bool isFile = (entryFlags & kBDirFiles) != 0;
  const bool isFolder = (entryFlags & kBDirFolders) != 0;
  if (!isFile && !(isFolder && fSearch->fIncludeFolders)) return 1;

  // Types are compared as name endings: type "txt" becomes the pattern "*.txt". Folders skip this
  // test, and an empty list lets every file through.
  if (isFile && fSearch->fFileTypes.GetCount() > 0) {
    bool typed = false;
    for (long i = 0; i < fSearch->fFileTypes.GetCount() && !typed; ++i) {
      BString pattern = "*.";
      pattern += fSearch->fFileTypes[i];
      typed = name.Matches(pattern.c_str());
    }
    if (!typed) return 1;
  }

  if (name.FindNoCase(fKey.c_str()) < 0) return 1;
  const BString path = ref.PathText();
  if (path.empty()) return 1;
  const long count = fSearch->AppendTraversalResult(path);
  // The count covers all start folders together, and the match that reaches the limit is kept.
  // With limit 3 the first two matches go on and the third ends its listing; a match in the next
  // start folder makes 4 and ends that listing at once.
  return (fLimit < 0 || count < fLimit) ? 1 : 0;
}

// --- BHybridSearchAsynchTraversalHelper --------------------------------------------------

BHybridSearchAsynchTraversalHelper::BHybridSearchAsynchTraversalHelper(BHybridSearch* search,
                                                                       const BArray<BPath>& folders,
                                                                       const BString& key, int64_t limit)
    : BThread(false, kStackSize, false), fSearch(search), fFolders(8, 4), fKey(key.c_str()), fLimit(limit) {
  // Texts of their own: the worker reads them while the caller's strings may
  // change or go.
  for (long i = 0; i < folders.GetCount(); ++i)
    fFolders.Append(BPath(folders[i].GetFullPath(), BPath::kPosixPath));
}

void BHybridSearchAsynchTraversalHelper::DoBegin() {
  fSearch->ClearTraversalResults();
  for (long i = 0; i < fFolders.GetCount(); ++i) {
    if (fSearch->Cancelled()) break;
    fSearch->TraverseFolder(fFolders[i], fKey, fLimit);
    fSearch->NotifyQueryProgress(BIFSearch::kQueryProgress);
  }
  Stop();
}

// Does not look at Cancelled(), so a walk that was cut short reports kQueryFinished as well.
void BHybridSearchAsynchTraversalHelper::DoDone() {
  fSearch->LogResults();
  fSearch->NotifyQueryProgress(BIFSearch::kQueryFinished);
}
