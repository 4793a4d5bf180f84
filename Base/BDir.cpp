#include "BDir.h"

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "BPath.h"

namespace {

constexpr size_t kMaxRefPath = 1024;

// The wildcard rule, with backtracking to the last star.
bool MatchWild(const char* p, const char* n) {
  const char* starP = nullptr;
  const char* starN = nullptr;
  for (;;) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return true;
      starP = p;
      starN = n;
      continue;
    }
    if (!*n) return *p == '\0';
    bool step = false;
    if (*p == '?') {
      p += 1;
      step = true;
    } else if (*p == '\\') {
      if (p[1] != '\0' && p[1] == *n) {
        p += 2;
        step = true;
      }
    } else if (*p != '\0' && *p == *n) {
      p += 1;
      step = true;
    }
    if (step) {
      ++n;
      continue;
    }
    if (!starP) return false;
    // The last star takes one more character of the name.
    n = ++starN;
    p = starP;
    if (!*n) return false;
  }
}

bool IsDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Kind of an entry, symbolic links followed; a link leading nowhere is a
// file. Fills the identity of a folder.
bool EntryIsFolder(const BString& folder, const struct dirent* e, dev_t* dev = nullptr,
                   ino_t* ino = nullptr) {
  if (!dev && e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return e->d_type == DT_DIR;
  BString full = folder;
  if (full.empty() || full.Last() != '/') full += '/';
  full += e->d_name;
  struct stat st;
  if (stat(full.c_str(), &st) != 0) return false;
  if (dev) *dev = st.st_dev;
  if (ino) *ino = st.st_ino;
  return S_ISDIR(st.st_mode);
}

BString WithSlash(const BString& folder) {
  BString base = folder;
  if (!base.empty() && base.Last() == '/') base.SetLength(base.length() - 1);
  base += '/';
  return base;
}

// Reads the entries of folder (without "." and "..") into batches; false
// when it cannot be read. Kept out of the walk's own frame: the batch made
// here is large, and the walk keeps one frame per level on stacks as small
// as a worker's, so deep trees must cost little per level.
[[gnu::noinline]] bool ReadBatches(const BString& folder, BArray<BDirFetchInfo>& batches) {
  DIR* d = opendir(folder.c_str());
  if (!d) return false;
  const BString base = WithSlash(folder);
  BDirFetchInfo* cur = nullptr;
  while (struct dirent* e = readdir(d)) {
    // "." and ".." are folders, which no phase reports.
    if (IsDotEntry(e->d_name)) continue;
    if (!cur || cur->fCount == BDirFetchInfo::kBatchSize) {
      if (!batches.Append(BDirFetchInfo())) {
        closedir(d);
        return false;
      }
      cur = &batches[batches.GetCount() - 1];
    }
    const int64_t i = cur->fCount++;
    cur->fNames[i] = e->d_name;
    cur->fPaths[i] = base + e->d_name;
    cur->fFlags[i] = EntryIsFolder(folder, e) ? kBDirFolders : kBDirFiles;
  }
  closedir(d);
  return true;
}

}  // namespace

// Device and inode of the folders a walk has already walked, and whether
// their files were taken too. A folder is walked once per walk however many
// links lead to it (once more when it was walked for its folders only and
// its files are wanted now): a link back up the tree would never end, and a
// few links to one folder on every level would make the walk double with
// every level.
struct BDir::Walked {
  std::map<std::pair<dev_t, ino_t>, bool> folders;

  // False when the folder cannot be looked up or was walked already as far
  // as asked; otherwise it counts as walked from now on.
  bool Enter(const char* path, bool filesToo) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    auto placed = folders.emplace(std::make_pair(st.st_dev, st.st_ino), filesToo);
    if (placed.second) return true;
    if (placed.first->second || !filesToo) return false;
    placed.first->second = true;
    return true;
  }
};

bool bMatchWild(const BString& pattern, const BString& name, bool skipHidden) {
  if (name.empty()) return pattern.empty();
  if (skipHidden && name[0] == '.') return false;
  return MatchWild(pattern.c_str(), name.c_str());
}

bool BDirExists(const BString& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// --- BFSRef ---------------------------------------------------------------------

BString BFSRef::PathText() const {
  if (fPath) return BString(fPath);
  if (fRef) return BString(HostFileRef_Path(*fRef).c_str());
  return BString();
}

bool BFSRef::GetPath(BPath* out) const {
  if (!out) return false;
  BString path = PathText();
  if (path.empty() || path.length() >= kMaxRefPath) return false;
  out->SetPath(path.c_str(), BPath::kPosixPath);
  return true;
}

bool BFSRef::GetRef(HostFileRef* out) const {
  if (!out) return false;
  BString path = PathText();
  return HostFileRef_FromPath(path.c_str(), out);
}

// --- BDirData -------------------------------------------------------------------

BDirData::BDirData(const BString& folder) : fIterator(nullptr), fFolder(folder), fFlags(0) {
  size_t n = fFolder.length();
  while (n > 1 && fFolder[n - 1] == '/') --n;
  fFolder.SetLength(n);
}

BDirData::~BDirData() { Close(); }

void BDirData::Close() {
  if (fIterator) closedir(fIterator);
  fIterator = nullptr;
}

bool BDirData::Next(BString* name) {
  if (!fIterator) {
    fIterator = opendir(fFolder.empty() ? "" : fFolder.c_str());
    if (!fIterator) return false;
  }
  const bool all = fPattern.empty() || fPattern.IsSameAs("*.*") || fPattern.IsSameAs("*");
  while (struct dirent* e = readdir(fIterator)) {
    const char* n = e->d_name;
    const bool dots = IsDotEntry(n);
    if (dots) {
      if (!(fFlags & kBDirDots)) continue;
    } else if (n[0] == '.' && !(fFlags & kBDirHidden)) {
      continue;
    }
    const bool folder = dots || EntryIsFolder(fFolder, e);
    if (folder && !(fFlags & kBDirFolders)) continue;
    if (!folder && !(fFlags & kBDirFiles)) continue;
    if (!all && (n[0] == '\0' || !MatchWild(fPattern.c_str(), n))) continue;
    if (name) *name = n;
    return true;
  }
  return false;
}

// --- BDir -----------------------------------------------------------------------

BDir::BDir(const BString& folder) : fData(nullptr) { Open(folder); }

BDir::~BDir() { delete fData; }

bool BDir::Open(const BString& folder) {
  delete fData;
  fData = new BDirData(folder);
  return true;
}

bool BDir::GetFirst(BString* name, const BString& pattern, int flags) {
  if (!fData) return false;
  fData->Close();
  fData->fPattern = pattern;
  fData->fFlags = static_cast<uint8_t>(flags);
  if (!name) return false;
  return fData->Next(name);
}

bool BDir::GetNext(BString* name) { return fData && name && fData->Next(name); }

BString BDir::GetName() const {
  if (!fData) return BString();
  BString n = fData->fFolder;
  if (!n.empty() && n.Last() == '/') n.SetLength(n.length() - 1);
  return n;
}

bool BDir::Exists(const BString& path) { return BDirExists(path); }

long BDir::Traverse(BDirTraverser& traverser, const BString& pattern, int flags) {
  if (!fData) return 0;
  Walked walked;
  if (!walked.Enter(fData->fFolder.c_str(), true)) return 0;
  return TraverseBelow(traverser, pattern, flags, walked);
}

long BDir::TraverseBelow(BDirTraverser& traverser, const BString& pattern, int flags,
                         Walked& walked) {
  const BString base = WithSlash(fData->fFolder);
  long count = 0;
  BString name;
  if (flags & kBDirFolders) {
    // The folder names are read, and the listing closed, before the first
    // descent: a listing kept open on every level below would hold one open
    // folder per level, and once the process runs out of them the deeper
    // folders would list nothing and their files would silently go uncounted.
    std::vector<BString> folders;
    for (bool more = GetFirst(&name, BString(), kBDirFolders | (flags & kBDirHidden)); more;
         more = GetNext(&name))
      folders.push_back(name);
    fData->Close();
    for (const BString& folder : folders) {
      const BString full = base + folder;
      const int r = traverser.OnFolder(full);
      if (r == -1) continue;
      if (r != 1) break;
      if (!walked.Enter(full.c_str(), true)) continue;  // reached again through a link
      BDir sub(full);
      count += sub.TraverseBelow(traverser, pattern, flags, walked);
    }
  }
  if (flags & kBDirFiles) {
    bool more = GetFirst(&name, pattern, flags & ~kBDirFolders);
    for (; more; more = GetNext(&name)) {
      if (traverser.OnFile(base + name) == 0) break;
      ++count;
    }
  }
  return count;
}

long BDir::RefTraverse(BDirRefTraverser& traverser, BFSRef* start, int flags, bool resolveAliases,
                       bool foldersOnly) {
  BString folder;
  if (start) {
    folder = start->PathText();
  } else {
    if (!fData) return 0;
    folder = fData->fFolder;
  }
  Walked walked;
  if (folder.empty() || !walked.Enter(folder.c_str(), !foldersOnly)) return 0;
  return RefTraverseFolder(traverser, folder, flags, resolveAliases, foldersOnly, walked);
}

long BDir::RefTraverseFolder(BDirRefTraverser& traverser, const BString& folder, int flags,
                             bool resolveAliases, bool foldersOnly, Walked& walked) {
  // The whole folder is read first, so callbacks may change it freely.
  BArray<BDirFetchInfo> batches(8, 4);
  if (!ReadBatches(folder, batches)) return 0;

  long count = 0;
  // Folders. This file system keeps no alias files, so there is nothing to
  // resolve: links are already followed by the entry kind.
  (void)resolveAliases;
  if (flags & kBDirFolders) {
    bool stop = false;
    for (long b = 0; b < batches.GetCount() && !stop; ++b) {
      BDirFetchInfo& batch = batches[b];
      for (int64_t i = 0; i < batch.fCount && !stop; ++i) {
        if (!(batch.fFlags[i] & kBDirFolders)) continue;
        BFSRef ref(nullptr, batch.fPaths[i].c_str());
        const int r = traverser.OnRef(ref, batch.fNames[i], batch.fFlags[i]);
        if (r == -1) continue;
        if (r != 1 && r != 2) {
          stop = true;
          break;
        }
        traverser.OnPush();
        if (walked.Enter(batch.fPaths[i].c_str(), r != 2))
          count += RefTraverseFolder(traverser, batch.fPaths[i], flags, resolveAliases, r == 2, walked);
        traverser.OnPop();
      }
    }
  }
  // Files.
  if (!foldersOnly && (flags & kBDirFiles)) {
    bool stop = false;
    for (long b = 0; b < batches.GetCount() && !stop; ++b) {
      BDirFetchInfo& batch = batches[b];
      for (int64_t i = 0; i < batch.fCount; ++i) {
        if (batch.fFlags[i] & kBDirFolders) continue;
        BFSRef ref(nullptr, batch.fPaths[i].c_str());
        if (traverser.OnRef(ref, batch.fNames[i], batch.fFlags[i]) == 0) {
          stop = true;
          break;
        }
        ++count;
      }
    }
  }
  return count;
}
