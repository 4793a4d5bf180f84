#include "BFileSearch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "BTextEncoding.h"
#include "HostSpecialFolders.h"

// =============================================================================
// The state
// =============================================================================

BArray<BFileSearch::BSearchPath*> BFileSearch::smPathList(8, 4);
BArray<unsigned int> BFileSearch::smFileTypes(8, 4);
BArray<BString> BFileSearch::smRootPathStrList(8, 4);
BMapStringToString BFileSearch::smFileList(18, 521);
BArray<BString> BFileSearch::smMissingFileList(8, 4);
BString BFileSearch::smLastPath;
BMapIntToTypedPtr<BFileSearch::RememberItem*> BFileSearch::smRememberItems(10, 17);
int32_t BFileSearch::smRememberItemsNextId = 0;
BFileSearch::eSearchPolicy BFileSearch::smSearchPolicy = BFileSearch::kSearchDeep;
bool BFileSearch::smPromptForMissingFiles = true;
BFileSearch::SearchProc BFileSearch::smSearchProc = nullptr;
bool BFileSearch::smWriteLogFile = false;
BPath* BFileSearch::smWriteLogFilePath = nullptr;
FILE* BFileSearch::smDebugFileSearchLog = nullptr;

namespace {

// The lists own their search paths and saved states: whatever a program
// leaves in them is released when the process ends. Defined after the state,
// so it goes before it.
struct ReleaseAtExit {
  ~ReleaseAtExit() {
    BFileSearch::Cleanup();
    BFileSearch::FreeStatics();
  }
} sReleaseAtExit;

// Equal without regard to ASCII case, lengths included.
bool SameTextNoCase(const BString& a, const BString& b) {
  return a.length() == b.length() && bsStricmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

BFileSearch::RememberItem::~RememberItem() {
  for (long i = 0; i < fPathList.fCount; ++i) delete fPathList.fItems[i];
  fPathList.fCount = 0;
}

// =============================================================================
// Set-up and file types
// =============================================================================

void BFileSearch::Init() {
  RegisterFileType(kFileTypeAll);
  RegisterFileType(kFileTypeImage);
  RegisterFileType(kFileTypeGeom);
  RegisterFileType(kFileTypeSpecial);
  smPathList.fGrowBy = 100;
}

void BFileSearch::Cleanup() {
  EmptySearchPaths();
  EmptyFilesFound();
  EmptyRememberItems();
}

void BFileSearch::FreeStatics() {
  delete smWriteLogFilePath;
  smWriteLogFilePath = nullptr;
  if (smDebugFileSearchLog) fclose(smDebugFileSearchLog);
  smDebugFileSearchLog = nullptr;
}

bool BFileSearch::RegisterFileType(unsigned int code) {
  if (FileTypeIndex(code) >= 0) return true;
  smFileTypes.Append(code);
  return false;
}

unsigned int BFileSearch::FileTypeByIndex(int64_t index) {
  if (index < 0 || index >= smFileTypes.fCount) return kFileTypeInvalid;
  return smFileTypes.fItems[index];
}

int64_t BFileSearch::FileTypeIndex(unsigned int code) {
  for (long i = 0; i < smFileTypes.fCount; ++i)
    if (smFileTypes.fItems[i] == code) return i;
  return -1;
}

const char* BFileSearch::FileTypeLabel(unsigned int code) {
  switch (code) {
    case kFileTypeSpecial:
      return "Spe";
    case kFileTypeGeom:
      return "Geo";
    case kFileTypeImage:
      return "Img";
    case kFileTypeAll:
      return "All";
    case kFileTypeInvalid:
      return "Inv";
    default:
      return "???";
  }
}

// =============================================================================
// Search paths
// =============================================================================

namespace {

// Where a new path of the code goes to keep the list ascending by code:
// before the first path of a greater code, else at the end.
long GroupEnd(const BArray<BFileSearch::BSearchPath*>& list, unsigned int code) {
  for (long i = 0; i < list.fCount; ++i) {
    const BFileSearch::BSearchPath* p = list.fItems[i];
    if (p && p->fFileType > code) return i;
  }
  return list.fCount;
}

}  // namespace

bool BFileSearch::AddSearchPath(const BPath& folder, unsigned int code, bool checkExisting,
                                bool subFolders) {
  if (folder.Length() < 1) return false;
  if (checkExisting) {
    for (long i = 0; i < smPathList.fCount; ++i) {
      BSearchPath* p = smPathList.fItems[i];
      if (!p || p->fFileType != code || !p->SameAs(folder)) continue;
      if (!p->fSubFolders && subFolders) p->fSubFolders = true;
      smLastPath = folder.GetFullPath();
      return false;
    }
  }
  smLastPath = folder.GetFullPath();
  smPathList.Insert(GroupEnd(smPathList, code), new BSearchPath(folder, code, subFolders));
  return true;
}

bool BFileSearch::AddSearchPathToFront(const BPath& folder, unsigned int code, bool subFolders) {
  if (folder.Length() < 1) return false;
  long at = -1;
  for (long i = 0; i < smPathList.fCount; ++i) {
    const BSearchPath* p = smPathList.fItems[i];
    if (p && p->fFileType == code) {
      at = i;
      break;
    }
  }
  if (at < 0) at = GroupEnd(smPathList, code);
  smPathList.Insert(at, new BSearchPath(folder, code, subFolders));
  return true;
}

bool BFileSearch::RemoveSearchPath(BPath& folder, unsigned int code, bool subFolders) {
  for (long i = 0; i < smPathList.fCount; ++i) {
    BSearchPath* p = smPathList.fItems[i];
    if (!p) continue;
    if (p->fFileType > code) return false;
    if (p->fFileType == code && p->SameAs(folder) && p->fSubFolders == subFolders) {
      delete p;
      smPathList.Remove(i);
      return true;
    }
  }
  return false;
}

int64_t BFileSearch::SearchPathIndex(const BPath& folder, unsigned int code) {
  for (long i = 0; i < smPathList.fCount; ++i) {
    const BSearchPath* p = smPathList.fItems[i];
    if (p && p->fFileType == code && p->SameAs(folder)) return i;
  }
  return -1;
}

void BFileSearch::EmptySearchPaths() {
  for (long i = 0; i < smPathList.fCount; ++i) delete smPathList.fItems[i];
  smPathList.fCount = 0;
}

void BFileSearch::MoveSearchPathToFront(uint64_t index) {
  if (index == 0 || index >= static_cast<uint64_t>(smPathList.fCount)) return;
  const long from = static_cast<long>(index);
  BSearchPath* moved = smPathList.fItems[from];
  if (!moved) return;
  long to = from;
  while (to > 0) {
    const BSearchPath* before = smPathList.fItems[to - 1];
    if (!before || before->fFileType != moved->fFileType) break;
    --to;
  }
  for (long k = from; k > to; --k) smPathList.fItems[k] = smPathList.fItems[k - 1];
  smPathList.fItems[to] = moved;
}

void BFileSearch::MoveSearchPathsToFront(const char* folderText, unsigned int code) {
  const BPath folder(folderText, BPath::kPosixPath, nullptr);
  BArray<BSearchPath*> inside(8, 4);
  for (long i = 0; i < smPathList.fCount; ++i) {
    const BSearchPath* p = smPathList.fItems[i];
    if (p && p->fFileType == code && p->ChildOf(&folder, false))
      inside.Append(new BSearchPath(*p, p->fFileType, p->fSubFolders));
  }
  for (long i = inside.fCount - 1; i >= 0; --i) {
    BSearchPath* copy = inside.fItems[i];
    RemoveSearchPath(*copy, code, copy->fSubFolders);
    AddSearchPathToFront(*copy, code, copy->fSubFolders);
  }
  for (long i = 0; i < inside.fCount; ++i) delete inside.fItems[i];
}

void BFileSearch::SCopyPathList(BArray<BSearchPath*>& destination, BArray<BSearchPath*>& source) {
  if (&destination == &source) return;
  for (long i = 0; i < destination.fCount; ++i) delete destination.fItems[i];
  destination.fCount = 0;
  for (long i = 0; i < source.fCount; ++i) {
    const BSearchPath* p = source.fItems[i];
    if (p) destination.Append(new BSearchPath(*p, p->fFileType, p->fSubFolders));
  }
}

// =============================================================================
// Content roots
// =============================================================================

bool BFileSearch::AppendRootPathStr(const BString& text) {
  for (long i = 0; i < smRootPathStrList.fCount; ++i)
    if (smRootPathStrList.fItems[i].Cmp(text.c_str()) == 0) return false;
  smRootPathStrList.Append(text);
  return true;
}

bool BFileSearch::InsertRootPathStr(int64_t index, const BString& text) {
  if (index < 0 || index > smRootPathStrList.fCount) return false;
  return smRootPathStrList.Insert(static_cast<long>(index), text);
}

bool BFileSearch::RemoveRootPathStr(int64_t index) {
  if (index < 0 || index >= smRootPathStrList.fCount) return false;
  return smRootPathStrList.Remove(static_cast<long>(index));
}

int64_t BFileSearch::FindRootPathStrIndex(const BString& text) {
  for (long i = 0; i < smRootPathStrList.fCount; ++i)
    if (SameTextNoCase(smRootPathStrList.fItems[i], text)) return i;
  return -1;
}

bool BFileSearch::PrioritizeRootPathStr(const BString& text, bool addIfMissing) {
  const int64_t at = FindRootPathStrIndex(text);
  if (at >= 0) {
    const BString given(text);  // text may be the very entry removed
    RemoveRootPathStr(at);
    return InsertRootPathStr(0, given);
  }
  if (!addIfMissing) return false;
  return InsertRootPathStr(0, text);
}

// =============================================================================
// Found and missing lists
// =============================================================================

void BFileSearch::EmptyFilesFound() { smFileList.RemoveAll(); }

bool BFileSearch::RemoveFileFound(const BString& name) {
  const BString key = UTF8StrToSysEncodedStr(name.c_str());
  smFileList.RemoveKey(key.c_str());
  return true;
}

BString BFileSearch::MissingFileKey(const BString& name) {
  size_t at = name.rfind('\\');
  if (at == BString::npos) at = name.rfind(':');
  if (at == BString::npos) return name;
  return name.Mid(at + 1);
}

void BFileSearch::AddToMissingFileList(const BString& name) {
  if (IsInMissingFileList(name)) return;
  smMissingFileList.Append(MissingFileKey(name));
}

bool BFileSearch::IsInMissingFileList(const BString& name, int64_t* index) {
  if (index) *index = -1;
  if (smMissingFileList.fCount == 0) return false;
  const BString key = MissingFileKey(name);
  for (long i = 0; i < smMissingFileList.fCount; ++i) {
    if (smMissingFileList.fItems[i].Cmp(key.c_str()) == 0) {
      if (index) *index = i;
      return true;
    }
  }
  return false;
}

bool BFileSearch::RemoveFromMissingFileList(int64_t index) {
  if (index < 0 || index >= smMissingFileList.fCount) return false;
  return smMissingFileList.Remove(static_cast<long>(index));
}

bool BFileSearch::RemoveFromMissingFileList(const BString& name) {
  int64_t index = -1;
  if (!IsInMissingFileList(name, &index)) return false;
  return RemoveFromMissingFileList(index);
}

void BFileSearch::ResetMissingFileList() { smMissingFileList.fCount = 0; }

// =============================================================================
// Saved states
// =============================================================================

int32_t BFileSearch::Remember() {
  // Ids count on from the last one handed out, wrapping round; 0 is never an
  // id, since it is the answer "no id free".
  const uint32_t start = static_cast<uint32_t>(smRememberItemsNextId);
  uint32_t id = start;
  RememberItem* inUse = nullptr;
  for (;;) {
    ++id;
    if (id == start) return 0;
    if (id == 0) continue;
    if (smRememberItems.GetCount() == 0 || !smRememberItems.Lookup(static_cast<int>(id), inUse)) break;
  }
  smRememberItemsNextId = static_cast<int32_t>(id);
  RememberItem* item = new RememberItem();
  SCopyPathList(item->fPathList, smPathList);
  item->fRootPathStrList = smRootPathStrList;
  smRememberItems[static_cast<int>(id)] = item;
  return static_cast<int32_t>(id);
}

bool BFileSearch::Restore(int32_t id) {
  RememberItem* item = nullptr;
  if (!smRememberItems.Lookup(id, item) || !item) return false;
  SCopyPathList(smPathList, item->fPathList);
  smRootPathStrList = item->fRootPathStrList;
  return true;
}

bool BFileSearch::Forget(int32_t id) {
  RememberItem* item = nullptr;
  if (!smRememberItems.Lookup(id, item)) return false;
  delete item;
  smRememberItems.RemoveKey(id);
  return true;
}

void BFileSearch::EmptyRememberItems() {
  POSITION pos = smRememberItems.GetStartPosition();
  while (pos) {
    int id = 0;
    RememberItem* item = nullptr;
    smRememberItems.GetNextAssoc(pos, id, item);
    delete item;
  }
  smRememberItems.RemoveAll();
}

// =============================================================================
// Client callback
// =============================================================================

bool BFileSearch::ProcessMessage(eFileSearchMessage message, const BString& name, BString& result,
                                 unsigned int fileType, void* clientData) {
  if (!smSearchProc) return false;
  const BString filter("*.*");
  return smSearchProc(message, name, result, filter, fileType, clientData);
}

// =============================================================================
// Debug log
// =============================================================================

namespace {

const char kDefaultLogName[] = "debugBFileSearch.log";

}  // namespace

void BFileSearch::SetWriteLogFile(bool on, const BPath& path) {
  smWriteLogFile = on;
  if (!smWriteLogFilePath)
    smWriteLogFilePath = new BPath(path);
  else
    *smWriteLogFilePath = path;
}

BPath BFileSearch::WriteLogFilePath() {
  if (!smWriteLogFilePath) {
    const std::string folder = HostUserTemporaryFolder();
    const std::string path = folder.empty() ? std::string() : folder + "/" + kDefaultLogName;
    smWriteLogFilePath = new BPath(path.c_str(), BPath::kPosixPath, nullptr);
  }
  return *smWriteLogFilePath;
}

void BFileSearch::OpenSearchLog() {
  if (smDebugFileSearchLog) return;
  // A fixed name in a folder others can write to could be made a link to
  // any file of the user, so the log is always a new file with a unique name
  // in the user's own temporary folder.
  const std::string folder = HostUserTemporaryFolder();
  if (folder.empty()) return;
  BString name;
  WriteLogFilePath().GetFileName(&name, true);
  if (name.empty()) name = kDefaultLogName;
  BString stem(name), extension;
  const size_t dot = name.rfind('.');
  if (dot != BString::npos && dot > 0) {
    stem = name.Left(dot);
    extension = name.Mid(dot);
  }
  std::string pattern = folder + "/" + stem.c_str() + "-XXXXXX" + extension.c_str();
  const int fd = mkostemps(&pattern[0], static_cast<int>(extension.length()), O_CLOEXEC);
  if (fd < 0) return;
  FILE* f = fdopen(fd, "w");
  if (!f) {
    close(fd);
    unlink(pattern.c_str());
    return;
  }
  smDebugFileSearchLog = f;
  if (!smWriteLogFilePath) smWriteLogFilePath = new BPath();
  smWriteLogFilePath->SetPath(pattern.c_str(), BPath::kPosixPath);
}

void BFileSearch::DebugWriteToSearchLog(const char* text) {
  if (!smWriteLogFile || !smDebugFileSearchLog || !text) return;
  fputs(text, smDebugFileSearchLog);
  fflush(smDebugFileSearchLog);
}

void BFileSearch::LogF(const char* format, ...) {
  if (!smWriteLogFile || !smDebugFileSearchLog) return;
  va_list args;
  va_start(args, format);
  vfprintf(smDebugFileSearchLog, format, args);
  va_end(args);
  fflush(smDebugFileSearchLog);
}
