/*
 * Turns a key, file types and the folder flag into a query text, runs it on the host's file index
 * and hands out the results as text or local paths. Query drops the previous query, creates the
 * new one, attaches QueryObserver, sets batches and scope, and executes last. Events come back
 * through QueryObserver to NotifyQueryProgress, which a subclass overrides to listen. The state
 * they share is fQuery: while it is null there are no results, and the reading methods give 0,
 * false or empty text. A BIFSResult holds its own reference to an item.
 */
#include "BIFSearch.h"

#include <string>
#include <vector>

#include "HostFileIndex.h"
#include "HostKnownFolders.h"

namespace {

// Longest text a result value gives.
constexpr size_t kMaxValueBytes = 1023;

// Key and file types are both matched against this attribute, and BuildQueryArray names it for
// sorting too.
const char kDisplayNameAttribute[] = "kMDItemDisplayName";

// Cuts text to at most kMaxValueBytes without splitting a UTF-8 sequence.
BString LimitValue(const std::string& text) {
  if (text.size() <= kMaxValueBytes) return BString(text.c_str());
  // text[n] is the first byte left out. If it is a continuation byte, the cut falls inside a
  // character and n moves back to its lead byte: a two-byte character at 1022 and 1023 is dropped
  // whole, leaving 1022 bytes.
  size_t n = kMaxValueBytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return BString(text.substr(0, n).c_str());
}

// The text as it stands between double quotes of a query.
BString QuotedQueryText(const BString& text) {
  BString out;
  for (const char* p = text.c_str(); *p; ++p) {
    // A bare quote in the key would end the quoted text early, so a"b becomes a\"b. Other
    // characters, "*" among them, pass unchanged.
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  return out;
}

// The context is the search that Query registered. Events other than progress and finished are
// ignored.
void QueryObserver(void* context, HostFileIndexEvent event) {
  BIFSearch* search = static_cast<BIFSearch*>(context);
  if (event == kHostFileIndexProgress) {
    search->NotifyQueryProgress(BIFSearch::kQueryProgress);
  } else if (event == kHostFileIndexFinished) {
    search->NotifyQueryProgress(BIFSearch::kQueryFinished);
    // Holds updates off while the results are logged. LogResults locks and unlocks once more
    // inside, so the pairs nest.
    search->LockResults();
    search->LogResults();
    search->UnlockResults();
  }
}

}  // namespace

// --- BIFSResult -------------------------------------------------------------------

BIFSResult::BIFSResult(HostFileIndexItem* item) : fItem(item) { HostFileIndexItem_Retain(fItem); }

BIFSResult::BIFSResult(const BIFSResult& other) : fItem(other.fItem) { HostFileIndexItem_Retain(fItem); }

// Assigning a result to itself works too: the count goes up by one and down again.
BIFSResult& BIFSResult::operator=(const BIFSResult& other) {
  // Take the new reference first: other may hold the only one of this item.
  HostFileIndexItem_Retain(other.fItem);
  HostFileIndexItem_Release(fItem);
  fItem = other.fItem;
  return *this;
}

BIFSResult::~BIFSResult() { HostFileIndexItem_Release(fItem); }

// Gives empty text when there is no item, when the item lacks the attribute and for an unknown
// field, so a caller cannot tell these cases apart.
BString BIFSResult::Value(int field) const {
  if (!fItem) return BString();
  switch (field) {
    case kURLField: {
      std::string path;
      if (!HostFileIndexItem_Path(fItem, &path)) return BString();
      // The path is added as it stands, without percent-encoding. The prefix takes 7 bytes, so the
      // longest path that still gives a value has 1016.
      std::string url = "file://" + path;
      // A cut URL would name another file.
      if (url.size() > kMaxValueBytes) return BString();
      return BString(url.c_str());
    }
    case kSizeField: {
      int64_t size = 0;
      if (!HostFileIndexItem_Size(fItem, &size)) return BString();
      return LimitValue(HostFormatInteger(size));
    }
    case kCreationDateField: {
      int64_t when = 0;
      if (!HostFileIndexItem_CreationDate(fItem, &when)) return BString();
      return LimitValue(HostFormatMediumDate(when));
    }
    case kAuthorsField: {
      std::vector<std::string> authors;
      if (!HostFileIndexItem_Authors(fItem, &authors)) return BString();
      std::string joined;
      for (size_t i = 0; i < authors.size(); ++i) {
        if (i > 0) joined += ", ";
        joined += authors[i];
      }
      // The limit applies to the joined list, so a long one may end in the middle of a name.
      return LimitValue(joined);
    }
    default:
      return BString();
  }
}

// --- BIFSearch --------------------------------------------------------------------

BIFSearch::BIFSearch()
    : fFileTypes(8, 4), fIncludeFolders(false), fCancelled(false), fLogging(false), fTrace(nullptr),
      fQuery(nullptr) {}

BIFSearch::~BIFSearch() { StopListening(); }

// Stores the part behind the dot, once: "*.txt", ".txt" and "txt" all come to "txt", and the
// second and third add nothing.
void BIFSearch::AddFileType(const BString& text) {
  BString type = text;
  const int dot = text.Find('.', true);
  if (dot >= 0) type = text.Mid(static_cast<size_t>(dot) + 1);
  for (long i = 0; i < fFileTypes.GetCount(); ++i)
    if (fFileTypes[i].Cmp(type.c_str()) == 0) return;
  fFileTypes.Append(type);
}

void BIFSearch::ClearFileTypes() { fFileTypes.Resize(0, false); }

// The stream stays the caller's: it is not closed here and must remain open while logging is on.
void BIFSearch::SetLogging(bool on, FILE* stream) {
  fLogging = on;
  fTrace = stream;
}

void BIFSearch::LogString(const char* text) {
  if (!fLogging || !fTrace || !text) return;
  fputs(text, fTrace);
  fflush(fTrace);
}

void BIFSearch::LogResults() {
  if (!fLogging) return;
  // Keeps the count and the indexes steady for the loop. ResultCount and ResultValue are virtual,
  // so a subclass logs its own results through this method.
  LockResults();
  LogString("Search Results:\n");
  LogString("-----------------\n");
  const long n = ResultCount();
  for (long i = 0; i < n; ++i) {
    BString line = ResultValue(i, BIFSResult::kURLField);
    line += "\n";
    LogString(line.c_str());
  }
  LogString("\n");
  UnlockResults();
}

void BIFSearch::LogKeyAndFolders(const BString& key, const BArray<BPath>& folders) {
  BString line = "key=\"";
  line += key;
  line += "\"\n";
  LogString(line.c_str());
  LogString("StartPaths:\n");
  LogString("-----------\n");
  for (long i = 0; i < folders.GetCount(); ++i) {
    BString folder = "\t";
    folder += folders[i].GetFullPath();
    folder += "\n";
    LogString(folder.c_str());
  }
  LogString("\n");
}

void BIFSearch::Query(bool synchronous, const BArray<BPath>& folders, const BString& key, int64_t limit) {
  LogString("BIFSearch::Query()\n");
  LogString("------------------\n");
  // The old query must go before fQuery is overwritten, or its reference would be lost and its
  // observer would go on reporting to this object.
  StopListening();

  const BArray<BString> sortBy = BuildQueryArray();
  fQuery = HostFileIndexQuery_Create(BuildQueryString(key).c_str(), sortBy.GetCount() > 0 ? sortBy[0].c_str() : nullptr);
  if (!fQuery) return;
  // Observer, batches and scope are set before the query is executed, so that a synchronous run
  // already reports through them.
  HostFileIndexQuery_SetObserver(fQuery, &QueryObserver, this);
  SetUpBatchAndScope(folders, limit);

  LogString("MDQueryExecute:\n");
  LogKeyAndFolders(key, folders);
  HostFileIndexQuery_Execute(fQuery, synchronous);
}

// Unlike StopListening, this keeps the query and its observer. The flag is also what a folder walk
// in BHybridSearch watches.
void BIFSearch::Cancel() {
  fCancelled = true;
  HostFileIndexQuery_Stop(fQuery);
}

bool BIFSearch::Cancelled() const { return fCancelled; }

void BIFSearch::StopListening() {
  if (!fQuery) return;
  HostFileIndexQuery_Stop(fQuery);
  // Detached before the release, so that a query someone else still holds cannot call back into
  // this object. The null below makes a second call do nothing.
  HostFileIndexQuery_SetObserver(fQuery, nullptr, nullptr);
  HostFileIndexQuery_Release(fQuery);
  fQuery = nullptr;
}

void BIFSearch::NotifyQueryProgress(E_ProgressMsg) {}

void BIFSearch::LockResults() { HostFileIndexQuery_DisableUpdates(fQuery); }

void BIFSearch::UnlockResults() { HostFileIndexQuery_EnableUpdates(fQuery); }

long BIFSearch::ResultCount() { return fQuery ? HostFileIndexQuery_ResultCount(fQuery) : 0; }

// An index out of range gives a result without an item, whose values are all empty.
BIFSResult BIFSearch::ResultAtIndex(long index) {
  if (!fQuery || index < 0 || index >= HostFileIndexQuery_ResultCount(fQuery)) return BIFSResult();
  return BIFSResult(HostFileIndexQuery_ResultAt(fQuery, index));
}

BString BIFSearch::ResultValue(long index, int field) { return ResultAtIndex(index).Value(field); }

bool BIFSearch::ResultLocalPath(long index, BPath* out) {
  const BString url = ResultValue(index, BIFSResult::kURLField);
  BString rest;
  if (url.empty() || !url.StartsWith("file://", &rest)) return false;
  if (out) out->SetPath(rest.c_str(), BPath::kPosixPath);
  return true;
}

// Key "report" with type "txt" and folders included gives (kMDItemDisplayName="*report*"cd) &&
// (kMDItemDisplayName="*.txt"cd || kMDItemKind="Folder"cd).
BString BIFSearch::BuildQueryString(const BString& key) {
  BString q = "(";
  q += kDisplayNameAttribute;
  q += "=\"*";
  q += QuotedQueryText(key);
  q += "*\"cd)";
  // With nothing to restrict, the key decides alone; going on would add an empty pair of brackets.
  if (fFileTypes.GetCount() == 0 && !fIncludeFolders) return q;
  q += " && (";
  for (long i = 0; i < fFileTypes.GetCount(); ++i) {
    if (i > 0) q += " || ";
    q += kDisplayNameAttribute;
    q += "=\"*.";
    q += QuotedQueryText(fFileTypes[i]);
    q += "\"cd";
  }
  if (fIncludeFolders) {
    if (fFileTypes.GetCount() > 0) q += " || ";
    q += "kMDItemKind=\"Folder\"cd";
  }
  q += ")";
  return q;
}

BArray<BString> BIFSearch::BuildQueryArray() {
  BArray<BString> attributes(8, 4);
  attributes.Append(BString(kDisplayNameAttribute));
  return attributes;
}

BArray<BString> BIFSearch::BuildPathsArrays(const BArray<BPath>& folders) {
  BArray<BString> paths(8, 4);
  for (long i = 0; i < folders.GetCount(); ++i) paths.Append(BString(folders[i].GetFullPath()));
  // Without start folders the search covers the home folder.
  if (folders.GetCount() == 0) paths.Append(BString(HostHomeFolder().c_str()));
  return paths;
}

void BIFSearch::SetUpBatchAndScope(const BArray<BPath>& folders, int64_t limit) {
  if (!fQuery) return;
  HostFileIndexBatching batching;
  HostFileIndexQuery_GetBatching(fQuery, &batching);
  // Any positive limit, whatever its size, chooses small batches: one result first, then up to
  // three at a time. Zero or a negative limit keeps the values just read from the query.
  if (limit > 0) {
    batching.firstMaxCount = 1;
    batching.progressMaxCount = 3;
    batching.updateMaxCount = 3;
  }
  HostFileIndexQuery_SetBatching(fQuery, batching);

  const BArray<BString> paths = BuildPathsArrays(folders);
  std::vector<std::string> scope;
  for (long i = 0; i < paths.GetCount(); ++i) scope.emplace_back(paths[i].c_str());
  HostFileIndexQuery_SetScope(fQuery, scope);
}

bool BIFSearch::SystemHasIndexing() {
  // Asked once and kept for the life of the process, so a later change in the index's availability
  // goes unnoticed.
  static const bool sHasIndexing = HostFileIndex_Available();
  return sHasIndexing;
}

bool BIFSearch::PathIsIncludedInIndexing(const BPath&) { return true; }

void BIFSearch::AddPathToBeIndexed(const BPath&) {}

void BIFSearch::ReindexPath(const BPath&, int, int) {}
