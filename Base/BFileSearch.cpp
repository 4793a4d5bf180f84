#include "BFileSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "BArrayString.h"
#include "BDravoPath.h"
#include "BFileNameUtils.h"
#include "BTextEncoding.h"
#include "HostKnownFolders.h"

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

namespace {

// Where each key first stands in the missing list, so that a lookup does not
// compare the name with every entry (a scene naming thousands of missing
// files took quadratic time to list them). It belongs to the list as it was
// at `count` entries; the calls that change the list keep it up to date.
struct MissingIndex {
  std::unordered_map<std::string, long> at;
  long count = -1;
};

MissingIndex& Missing() {
  static MissingIndex index;
  return index;
}

// The index of the list as it stands now. Entries compare as C strings.
MissingIndex& CurrentMissing(const BArray<BString>& list) {
  MissingIndex& m = Missing();
  if (m.count != list.fCount) {
    m.at.clear();
    for (long i = 0; i < list.fCount; ++i) m.at.emplace(list.fItems[i].c_str(), i);
    m.count = list.fCount;
  }
  return m;
}

}  // namespace

void BFileSearch::AddToMissingFileList(const BString& name) {
  const BString key = MissingFileKey(name);
  MissingIndex& m = CurrentMissing(smMissingFileList);
  if (m.at.count(key.c_str()) != 0) return;
  // The list's own growth step adds five entries at a time, each time
  // copying all of them; a full list doubles instead.
  BArray<BString>& list = smMissingFileList;
  if (list.fCount == list.fCapacity && list.fCount >= 8) list.Resize(2 * list.fCount, true);
  if (!list.Append(key)) return;
  m.at.emplace(key.c_str(), smMissingFileList.fCount - 1);
  m.count = smMissingFileList.fCount;
}

bool BFileSearch::IsInMissingFileList(const BString& name, int64_t* index) {
  if (index) *index = -1;
  if (smMissingFileList.fCount == 0) return false;
  const BString key = MissingFileKey(name);
  // A lookup only reads, as it always did: the index is kept by the calls
  // that change the list, and a list changed behind them is searched entry
  // by entry.
  const MissingIndex& m = Missing();
  if (m.count == smMissingFileList.fCount) {
    const auto found = m.at.find(key.c_str());
    if (found == m.at.end()) return false;
    if (index) *index = found->second;
    return true;
  }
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
  const bool removed = smMissingFileList.Remove(static_cast<long>(index));
  // The entries after it moved up.
  Missing().count = -1;
  CurrentMissing(smMissingFileList);
  return removed;
}

bool BFileSearch::RemoveFromMissingFileList(const BString& name) {
  int64_t index = -1;
  if (!IsInMissingFileList(name, &index)) return false;
  return RemoveFromMissingFileList(index);
}

void BFileSearch::ResetMissingFileList() {
  smMissingFileList.fCount = 0;
  Missing().at.clear();
  Missing().count = 0;
}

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

// =============================================================================
// Lookup
// =============================================================================

namespace {

// Set while the client is being asked for a missing file.
bool sAsking = false;

// The current local time as asctime gives it (ends with a newline).
std::string TimeStamp() {
  time_t now = time(nullptr);
  struct tm local;
  char buf[64];
  if (!localtime_r(&now, &local) || !asctime_r(&local, buf)) return "\n";
  return buf;
}

const char* PolicyLabel(BFileSearch::eSearchPolicy policy) {
  switch (policy) {
    case BFileSearch::kSearchDeep:
      return "Deep";
    case BFileSearch::kSearchShallow:
      return "Shallow";
    case BFileSearch::kSearchNone:
      return "None";
  }
  return "";
}

// The name with its separators made slashes; a relative name stays relative.
BString SlashForm(const BString& name) {
  const BPath p(name.c_str(), BPath::kDetectPath, nullptr);
  return BString(p.GetPath());
}

// The last component of the name's slash form, with its extension.
BString FileNameOf(const BString& name) {
  const BPath p(name.c_str(), BPath::kDetectPath, nullptr);
  BString fileName;
  p.GetFileName(&fileName, true);
  return fileName;
}

// Whether an existing item that is not a folder is at the path. The text is
// looked up as it stands (the system follows links itself): making a path of
// it first would resolve every folder above it one at a time.
bool Exists(const BString& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The full path of an item found: absolute and with links resolved.
BString Resolved(const BString& path) { return BString(BPath(path.c_str(), BPath::kPosixPath, nullptr).GetFullPath()); }

// Makes path a folder of the sub-folder walk, taken as its text stands. The
// text is a resolved search folder and the names the folders below it list,
// so resolving it again would change nothing but cost a look at each folder
// above it: on every level of a deep chain, work growing with the square of
// the depth. What is found there is resolved once found.
void SetWalkFolder(BPath& path, const BString& folder) {
  path.SetPath("/", BPath::kPosixPath);
  path.AppendPath(folder.c_str(), BPath::kPosixPath, false);
}

BString CompressionTwin(const BString& name) {
  std::vector<char> out(name.length() + 1);
  SwapCompressionExtension(name.c_str(), out.data());
  return BString(out.data());
}

// The components of a relative slash text with "." and empty ones dropped
// and each ".." taking back the component before it. False when a ".."
// would climb above the start.
bool NormalizeRelative(const BString& text, BString* out) {
  std::vector<std::string> parts;
  const std::string t(text.c_str());
  size_t start = 0;
  while (start <= t.size()) {
    size_t end = t.find('/', start);
    if (end == std::string::npos) end = t.size();
    const std::string part = t.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  *out = joined.c_str();
  return true;
}

// The full path of a candidate taken as a slash path below root: a relative
// text lies below root and must stay there; an absolute text stands as it is.
bool CandidateUnder(const BString& root, const BString& text, BString* full) {
  if (text.empty()) return false;
  if (text[0] == '/') {
    *full = BPath(text.c_str(), BPath::kPosixPath, root.c_str()).GetFullPath();
    return true;
  }
  BString inside;
  if (!NormalizeRelative(text, &inside) || inside.empty()) return false;
  // A path keeps no root of "/" (its trailing slashes are cut, leaving no
  // root at all), so below the top folder the text would be taken against
  // the working folder instead.
  size_t kept = root.length();
  while (kept > 0 && root[kept - 1] == '/') --kept;
  if (kept == 0 && !root.empty()) {
    const BString below = BString("/") + inside;
    *full = BPath(below.c_str(), BPath::kPosixPath, nullptr).GetFullPath();
    return true;
  }
  *full = BPath(inside.c_str(), BPath::kPosixPath, root.c_str()).GetFullPath();
  return true;
}

// The sub-folders of a folder (links to folders included, "." and ".."
// left out) in the order the folder lists them. False when the folder
// cannot be opened. The folder's own text is resolved first when asked: the
// walk does that for the search folder it starts from.
bool SubFolders(const BString& folder, std::vector<BString>* out, bool resolveFolder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  BString base(resolveFolder ? Resolved(folder) : folder);
  if (base.empty() || base.Last() != '/') base += '/';
  while (struct dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    BString full = base + e->d_name;
    struct stat st;
    if (stat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // A folder listed under a resolved folder is resolved itself, unless it
    // is a link: that one is named by where it leads.
    struct stat own;
    if (lstat(full.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) full = Resolved(full);
    out->push_back(full);
  }
  closedir(dir);
  return true;
}

}  // namespace

// The folders a recursive search has already searched, by device and inode.
// A folder is searched once per walk however many links lead to it: a link
// back up the tree would never end, and a few links to one folder on every
// level would make the walk grow twofold per level.
struct BFileSearch::BSearchPath::Searched {
  std::set<std::pair<dev_t, ino_t>> folders;

  // False when the folder cannot be looked up or was searched already.
  bool Enter(const char* folder) {
    struct stat st;
    if (stat(folder, &st) != 0) return false;
    return folders.insert(std::make_pair(st.st_dev, st.st_ino)).second;
  }
};

bool BFileSearch::BSearchPath::Serves(unsigned int requested) const {
  return requested == kFileTypeAll || fFileType == requested || fFileType == kFileTypeSpecial ||
         fFileType == kFileTypeAll;
}

bool BFileSearch::BSearchPath::FindFileInFolder(BPath& folder, BString& name) {
  BString inside;
  if (!NormalizeRelative(name, &inside) || inside.empty()) return false;
  // The candidate's text joined as appending the name to the folder would
  // join it, without resolving the folder again for every name tried.
  BString full(folder.GetFullPath());
  if (!full.empty() && full.Last() != '/') full += '/';
  full += inside;

  LogF("Trying (FindFileInFolder 1): %s\n", full.c_str());
  if (Exists(full)) {
    // Below a relative folder the full path is the folder's root and text
    // as they stand.
    name = folder.IsRelative() ? full : Resolved(full);
    LogF("Found (FindFileInFolder 1): %s\n", name.c_str());
    return true;
  }
  const BString twin = CompressionTwin(full);
  if (twin.Cmp(full.c_str()) != 0) {
    LogF("Trying (FindFileInFolder 2 -compressionSwap): %s\n", twin.c_str());
    if (Exists(twin)) {
      LogF("Found (FindFileInFolder 2 -compressionSwap): %s\n", twin.c_str());
      name = BPath(twin.c_str(), BPath::kPosixPath, nullptr).GetFullPath();
      return true;
    }
  }
  if (fFileType == kFileTypeImage) {
    const BArrayString alternatives = SwapImageExtension(full.c_str());
    for (size_t i = 0; i < alternatives.GetSize(); ++i) {
      const BString& a = alternatives[i];
      LogF("Trying (FindFileInFolder 3 -imageSwap): %s\n", a.c_str());
      if (Exists(a)) {
        LogF("Found (FindFileInFolder 3 -imageSwap): %s\n", a.c_str());
        name = BPath(a.c_str(), BPath::kPosixPath, nullptr).GetFullPath();
        return true;
      }
    }
  }
  return false;
}

bool BFileSearch::BSearchPath::FindFile(BString& name, unsigned int requested) {
  if (!Serves(requested)) return false;
  LogF("pt:%s %s - %s", FileTypeLabel(fFileType), GetFullPath(), TimeStamp().c_str());
  const BPath slash(name.c_str(), BPath::kDetectPath, nullptr);
  if (slash.IsRelative() && FindFileInFolder(*this, name)) return true;
  BString fileName = FileNameOf(name);
  if (FindFileInFolder(*this, fileName)) {
    name = fileName;
    return true;
  }
  return false;
}

bool BFileSearch::BSearchPath::FindFileRecursive(BString& name, unsigned int requested) {
  Searched searched;
  return FindFileRecursiveBelow(name, requested, searched);
}

bool BFileSearch::BSearchPath::FindFileRecursiveBelow(BString& name, unsigned int requested,
                                                      Searched& searched) {
  std::vector<BString> subs;
  if (!SubFolders(BString(GetFullPath()), &subs, searched.folders.empty())) return false;
  if (!Serves(requested)) return false;
  if (!searched.Enter(GetFullPath())) return false;
  if (FindFile(name, requested)) return true;
  if (!fSubFolders) return false;
  for (const BString& sub : subs) {
    BSearchPath below(BPath(), fFileType, true);
    SetWalkFolder(below, sub);
    if (below.FindFileRecursiveBelow(name, requested, searched)) return true;
  }
  return false;
}

bool BFileSearch::FindFile(BString& name, unsigned int fileType, bool interactive, void* clientData,
                           bool addToMissing, bool slashForm) {
  BString working = slashForm ? SlashForm(name) : name;
  if (!FindFileWithNativePath(working, fileType, interactive, clientData)) {
    if (addToMissing) AddToMissingFileList(name);
    return false;
  }
  BPath folder(SlashForm(working).c_str(), BPath::kPosixPath, nullptr);
  folder.MoveUpOneFolder(nullptr);
  // The folder of a file found for a Special request is kept for every kind
  // of file, not as a Special folder: those are tried by the bare file name
  // ahead of the content roots, so every later name would take a file of the
  // same name there over the one its root holds.
  const unsigned int folderType = fileType == kFileTypeSpecial ? kFileTypeAll : fileType;
  if (AddSearchPath(folder, folderType, true, false)) {
    const int64_t at = SearchPathIndex(folder, folderType);
    if (at > 0) MoveSearchPathToFront(static_cast<uint64_t>(at));
  }
  AddFileFound(name, working, fileType, interactive, clientData);
  name = working;
  return true;
}

bool BFileSearch::FindFileWithNativePath(BString& name, unsigned int fileType, bool interactive,
                                         void* clientData) {
  if (smWriteLogFile) {
    OpenSearchLog();
    LogF("\n\nBFileSearch::FindFile() (%s): %s - %s", PolicyLabel(smSearchPolicy), name.c_str(),
         TimeStamp().c_str());
  }
  if (name.empty()) return false;

  const BString requested(name);
  LogF("Trying (exact): %s\n", name.c_str());
  if (name[0] == '/') {
    if (Exists(name)) {
      LogF("Found (exact): %s\n", name.c_str());
      return true;
    }
    const BString twin = CompressionTwin(name);
    LogF("Trying (exact - compression swap): %s\n", twin.c_str());
    if (Exists(twin)) {
      name = twin;
      LogF("Found (exact - compression swap): %s\n", name.c_str());
      return true;
    }
  }

  const BString fileName = FileNameOf(name);
  for (long i = 0; i < smPathList.fCount; ++i) {
    BSearchPath* p = smPathList.fItems[i];
    if (!p || p->fFileType == kFileTypeInvalid) break;
    if (p->fFileType != kFileTypeSpecial) continue;
    BString found(fileName);
    if (p->FindFileInFolder(*p, found)) {
      name = found;
      return true;
    }
  }

  if (smRootPathStrList.fCount > 0 && CheckExistsUnderRoot(0, name, fileType)) return true;
  if (smSearchPolicy == kSearchShallow || smSearchPolicy == kSearchDeep) {
    for (long i = 1; i < smRootPathStrList.fCount; ++i)
      if (CheckExistsUnderRoot(static_cast<int32_t>(i), name, fileType)) return true;
  }

  if (CheckFileFound(requested, name, true)) return true;
  if (IsInMissingFileList(name)) return false;

  if (smSearchPolicy == kSearchShallow || smSearchPolicy == kSearchDeep) {
    LogF("**MainPaths - %s", TimeStamp().c_str());
    if (CheckFileNameComplete(requested, name, fileType, false)) return true;
    if (smSearchPolicy == kSearchDeep) {
      LogF("**SubPaths(Recursive) - %s", TimeStamp().c_str());
      if (CheckFileNameComplete(requested, name, fileType, true)) return true;
    }
  }

  if (smPromptForMissingFiles && interactive) {
    if (sAsking) return false;
    sAsking = true;
    if (smSearchProc) {
      const BString asked(name);
      BString result(name);
      const bool answered = ProcessMessage(kMsgLocateFile, asked, result, fileType, clientData);
      sAsking = false;
      if (answered) {
        name = result;
        return true;
      }
      return false;
    }
    sAsking = false;
    return false;
  }
  return false;
}

bool BFileSearch::CheckExistsUnderRoot(int32_t rootIndex, BString& name, const unsigned int& fileType) {
  if (rootIndex < 0 || rootIndex >= smRootPathStrList.fCount) return false;
  const BString root(smRootPathStrList.fItems[rootIndex]);
  const BString original(name);

  auto attempt = [&](const BString& text, const char* trying, const char* found) {
    BString full;
    if (!CandidateUnder(root, text, &full)) return false;
    LogF(trying, full.c_str());
    if (!Exists(full)) return false;
    LogF(found, full.c_str());
    name = full;
    return true;
  };
  auto images = [&](const BString& text, const char* trying, const char* found) {
    if (fileType != kFileTypeImage) return false;
    const BArrayString alternatives = SwapImageExtension(text.c_str());
    for (size_t i = 0; i < alternatives.GetSize(); ++i)
      if (attempt(alternatives[i], trying, found)) return true;
    return false;
  };

  if (attempt(original, "Trying (CheckExistsUnderRoot 1): %s\n", "Found (CheckExistsUnderRoot 1): %s\n"))
    return true;
  if (attempt(CompressionTwin(original), "Trying (CheckExistsUnderRoot 2 -compressionSwap): %s\n",
              "Found (CheckExistsUnderRoot 2 -compressionSwap): %s\n"))
    return true;
  if (images(original, "Trying (CheckExistsUnderRoot 3 -imageSwap): %s\n",
             "Found (CheckExistsUnderRoot 3 -imageSwap): %s\n"))
    return true;

  BString tail;
  if (!SplitPathStrForRightmostKeyword(original, "runtime", false, nullptr, &tail, '/')) return false;
  if (tail.Cmp(original.c_str()) == 0) return false;
  if (attempt(tail, "Trying (CheckExistsUnderRoot 4): %s\n", "Found (CheckExistsUnderRoot 4): %s\n"))
    return true;
  if (attempt(CompressionTwin(tail), "Trying (CheckExistsUnderRoot 5 -compressionSwap): %s\n",
              "Found (CheckExistsUnderRoot 5 -compressionSwap): %s\n"))
    return true;
  return images(tail, "Trying (CheckExistsUnderRoot 6 -imageSwap): %s\n",
                "Found (CheckExistsUnderRoot 6 -imageSwap): %s\n");
}

bool BFileSearch::CheckFileFound(const BString& name, BString& result, bool log) {
  BString path;
  if (smFileList.Lookup(UTF8StrToSysEncodedStr(name.c_str()).c_str(), path)) {
    if (log) LogF("Trying (CheckFileFound 1): %s\n", path.c_str());
    if (Exists(path)) {
      if (log) LogF("Found (CheckFileFound 1): %s\n", path.c_str());
      result = path;
      return true;
    }
  }
  const BString fileName = FileNameOf(name);
  if (fileName.empty() || SameTextNoCase(fileName, name)) return false;
  if (!smFileList.Lookup(UTF8StrToSysEncodedStr(fileName.c_str()).c_str(), path)) return false;
  if (log) LogF("Trying (CheckFileFound 2): %s\n", path.c_str());
  // A remembered file that has gone is no answer.
  if (!Exists(path)) return false;
  if (log) LogF("Found (CheckFileFound 2): %s\n", path.c_str());
  result = path;
  return true;
}

bool BFileSearch::AddFileFound(const BString& requested, const BString& found, unsigned int fileType,
                               bool notify, void* clientData) {
  if (requested.Cmp(found.c_str()) == 0) return false;
  if (notify && smSearchProc) {
    BString where(found);
    ProcessMessage(kMsgFileFound, requested, where, fileType, clientData);
  }
  smFileList[UTF8StrToSysEncodedStr(requested.c_str()).c_str()] = found;
  const BString fileName = FileNameOf(requested);
  if (!fileName.empty() && !SameTextNoCase(fileName, requested))
    smFileList[UTF8StrToSysEncodedStr(fileName.c_str()).c_str()] = found;
  return true;
}

bool BFileSearch::CheckFileNameComplete(const BString& name, BString& result, const unsigned int& fileType,
                                        const bool& recursive) {
  LogF("CheckFileNameComplete\n");
  if (CheckFileName(name, result, fileType, recursive)) return true;
  if (!recursive) {
    BString tail;
    if (SplitPathStrForRightmostKeyword(name, "runtime", false, nullptr, &tail, '/') &&
        CheckFileName(tail, result, fileType, false))
      return true;
  }
  LogF("Try .lnk\n");
  return false;
}

bool BFileSearch::CheckFileName(const BString& name, BString& result, const unsigned int& fileType,
                                const bool& recursive) {
  if (recursive) return CheckFileNameInSubPaths(name, result, fileType);
  const BString slash = SlashForm(name);
  for (long i = 0; i < smPathList.fCount; ++i) {
    BSearchPath* p = smPathList.fItems[i];
    if (!p || p->fFileType == kFileTypeInvalid) break;
    BString w(slash);
    if (p->FindFile(w, fileType)) {
      MoveSearchPathToFront(static_cast<uint64_t>(i));
      result = w;
      return true;
    }
  }
  return false;
}

bool BFileSearch::CheckFileNameInSubPaths(const BString& name, BString& result, unsigned int fileType) {
  LogF("*Recursively searching in subpaths of pathList - %s", TimeStamp().c_str());
  const BString slash = SlashForm(name);
  for (long i = 0; i < smPathList.fCount; ++i) {
    BSearchPath* p = smPathList.fItems[i];
    if (!p || p->fFileType == kFileTypeInvalid) break;
    if (!p->fSubFolders) continue;
    // A folder that cannot be opened (a library folder a content folder
    // lacks) is passed over; the folders after it are still searched.
    std::vector<BString> subs;
    if (!SubFolders(BString(p->GetFullPath()), &subs, true)) continue;
    // The path's own files were tried by the main-paths pass.
    BSearchPath::Searched searched;
    if (!searched.Enter(p->GetFullPath())) continue;
    for (const BString& sub : subs) {
      BSearchPath below(BPath(), p->fFileType, true);
      SetWalkFolder(below, sub);
      BString w(slash);
      if (below.FindFileRecursiveBelow(w, fileType, searched)) {
        result = w;
        return true;
      }
    }
  }
  return false;
}

bool BFileSearch::SplitPathStrForRightmostKeyword(const BString& path, const BString& keyword, bool exactCase,
                                                  BString* before, BString* after, const char& separator) {
  auto matches = [&](const BString& component) {
    return exactCase ? component.Cmp(keyword.c_str()) == 0 : SameTextNoCase(component, keyword);
  };
  BPath p(path.c_str(), BPath::kPosixPath, nullptr);
  std::vector<BString> passed;  // components removed so far, last one first
  // The components passed over at once below, in their order, joined by "/":
  // they follow every component in passed.
  std::string tail;
  if (separator == '/') {
    // Moving up one folder at a time copies the whole text on every step, so
    // a name of many components would take work growing with the square of
    // its length. The steps that only pass over components are taken at
    // once: up to the rightmost component that matches, or, when none does,
    // up to the first component of an absolute path (from there moving up
    // goes on from the resolved folder, step by step). A relative path has
    // nothing above its first component, so without a match it has none.
    const std::string text(p.GetPath());
    const size_t none = std::string::npos;
    size_t stop = none, stopEnd = none;
    for (size_t i = text.size(); i > 0;) {
      while (i > 0 && text[i - 1] == '/') --i;
      if (i == 0) break;
      const size_t end = i;
      while (i > 0 && text[i - 1] != '/') --i;
      stop = i;
      stopEnd = end;
      // Only a component of the keyword's length can be equal to it.
      if (end - i == keyword.length() && matches(BString(text.c_str() + i, text.c_str() + end))) break;
      if (i == 0) stop = none;  // the first component of a relative path, not a match
    }
    if (stop == none) return false;  // relative and no match (or empty)
    size_t next = stopEnd;
    while (next < text.size() && text[next] == '/') ++next;
    if (next < text.size()) {
      for (size_t i = next; i < text.size();) {
        if (text[i] == '/') {
          ++i;
          continue;
        }
        const size_t end = std::min(text.find('/', i), text.size());
        if (!tail.empty()) tail += '/';
        tail.append(text, i, end - i);
        i = end;
      }
      // Where moving up from the whole text arrives once the component after
      // stop is gone: the text before the last "/" ahead of that component.
      p.SetPath(text.substr(0, next - 1).c_str(), BPath::kPosixPath);
    }
  }
  while (*p.GetPath()) {
    const BString full(p.GetFullPath());
    const BString text(p.GetPath());
    if (full.find(separator) == BString::npos) return false;
    BString component;
    p.MoveUpOneFolder(&component);
    if (component.empty() && full.Cmp(p.GetFullPath()) == 0) return false;
    if (matches(component)) {
      if (before) *before = p.GetFullPath();
      if (after) {
        // The relative path of the component with the passed ones appended
        // in their order, joined as appending them one by one would.
        BDravoPath first(component.c_str(), BPath::kPosixPath);
        std::string rest(first.GetPath());
        auto append = [&rest](const char* add) {
          if (!*add) return;
          if (!rest.empty()) {
            const bool endsInSlash = rest.back() == '/';
            if (endsInSlash && add[0] == '/')
              rest.pop_back();
            else if (!endsInSlash && add[0] != '/')
              rest += '/';
          }
          rest += add;
        };
        for (auto it = passed.rbegin(); it != passed.rend(); ++it) append(it->c_str());
        append(tail.c_str());
        *after = rest.c_str();
      }
      return true;
    }
    passed.push_back(component);
    if (text.Cmp(p.GetPath()) == 0) return false;  // no progress: the top was reached
  }
  return false;
}
