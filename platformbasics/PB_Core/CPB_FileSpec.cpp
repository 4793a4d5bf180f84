/*
 * Turns a path or a name into a reference to a file-system object, and keeps the table of
 * registered resource bundles. The text given to Set decides how the reference is found; the other
 * methods then move, compare or describe it. The full path is derived from the reference on
 * demand, so mPath can lag behind mRef until FullPathName runs again. The table functions work on
 * the OS part of the globals, which has to be created first, and each registration stores its own
 * copy of the specification.
 */
#include "CPB_FileSpec.h"

#include <cstring>
#include <new>
#include <string>

#include "CPB_Globals.h"
#include "HostBundle.h"
#include "PB_Memory.h"

CPB_FileSpec::CPB_FileSpec() {
  ZeroInternals();
  mValid = 1;
}

CPB_FileSpec::CPB_FileSpec(const char* path, bool create) {
  ZeroInternals();
  // Set itself never touches mValid; a caller that runs Set again later has to judge by its
  // answer, not by the flag.
  mValid = Set(path, create) ? 1 : 0;
}

CPB_FileSpec::CPB_FileSpec(CPB_FileSpec* other) {
  ZeroInternals();
  if (other) {
    mRef = other->mRef;
    mValid = 1;
  }
}

CPB_FileSpec::~CPB_FileSpec() { ZeroInternals(); }

void CPB_FileSpec::ZeroInternals() {
  mValid = 0;
  std::memset(&mRef, 0, sizeof(mRef));
  std::memset(mPath, 0, sizeof(mPath));
}

namespace {

// At most `units` UTF-16 code units of the UTF-8 text `name`, cut on a
// character boundary.
std::string CutToUtf16Units(const std::string& name, size_t units) {
  // `used` counts UTF-16 units while `i` counts UTF-8 bytes. With a limit of 2, "a" followed by a
  // four-byte character gives "a": the second character would bring the total to 1 + 2 = 3.
  size_t i = 0, used = 0;
  while (i < name.size()) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    size_t len = 1;
    if (c >= 0xf0) len = 4;
    else if (c >= 0xe0) len = 3;
    else if (c >= 0xc0) len = 2;
    // Characters that take four bytes in UTF-8 lie above U+FFFF and need a surrogate pair in
    // UTF-16; shorter ones need a single unit.
    const size_t cost = len == 4 ? 2 : 1;
    // The second test drops a sequence whose last bytes are missing, so the cut never reads or
    // keeps half a character.
    if (used + cost > units || i + len > name.size()) break;
    used += cost;
    i += len;
  }
  return name.substr(0, i);
}

}  // namespace

bool CPB_FileSpec::Set(const char* path, bool create) {
  if (!path || !*path) return BuildTempFileSpec();
  if (!std::strchr(path, '/')) return BuildAppRelativeFileSpec(path);

  HostFileRef ref;
  if (HostFileRef_FromPath(path, &ref)) {
    mRef = ref;
    return true;
  }

  // Missing: split off the last component (trailing slashes do not count).
  std::string p(path);
  // A path ending in a slash names a folder: no file is made in its place,
  // where it would stand in the way of the folder and everything under it.
  const bool namesFolder = p.size() > 1 && p.back() == '/';
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // The trimming keeps a lone "/", whose name part is then empty and refused below. "/tmp/new.txt"
  // splits into "/tmp" and "new.txt"; for "/new.txt" the slash is at 0, and the folder has to be
  // "/" rather than an empty text.
  const size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return false;
  const std::string folder = slash == 0 ? std::string("/") : p.substr(0, slash);
  const std::string name = CutToUtf16Units(p.substr(slash + 1), 255);
  if (name.empty()) return false;
  HostFileRef parent;
  // The folder is looked up even without `create`, because that lookup alone separates a missing
  // file (true, empty reference) from a missing folder (false).
  if (!HostFileRef_FromPath(folder.c_str(), &parent)) return false;
  if (!create) {
    // Valid, but it names nothing: a file object on it does not exist.
    std::memset(&mRef, 0, sizeof(mRef));
    return true;
  }
  // Tested only after the branch without `create`, so merely naming a missing folder with a
  // trailing slash still answers true.
  if (namesFolder) return false;
  if (!HostFileRef_CreateFile(parent, name.c_str(), &ref)) return false;
  mRef = ref;
  return true;
}

bool CPB_FileSpec::BuildAppRelativeFileSpec(const char* name) {
  // Remembered for the life of the process; when the bundle is known but its
  // folder cannot be formed, both are dropped.
  static const std::string* sBundlePath = nullptr;
  static const std::string* sFolderPath = nullptr;
  static bool sLooked = false;
  if (!sLooked) {
    sLooked = true;
    // The strings are static because the two pointers refer to them in later calls. A failed first
    // lookup is not repeated: the pointers stay null and each later call answers false.
    static std::string bundle, folder;
    bundle = HostBundle_Path(HostBundle_Main());
    folder = HostBundle_ContainingFolder(HostBundle_Main());
    if (!bundle.empty() && !folder.empty()) {
      sBundlePath = &bundle;
      sFolderPath = &folder;
    }
  }
  if (!sBundlePath) return false;
  HostFileRef ref;
  if (!name) {
    if (!HostFileRef_FromPath(sBundlePath->c_str(), &ref)) return false;
  } else {
    std::string p = *sFolderPath;
    // The separator is added only when needed: "/Apps" and "x" give "/Apps/x", while the root
    // folder "/" gives "/x" and not "//x".
    if (p.empty() || p.back() != '/') p += '/';
    p += name;
    if (!HostFileRef_FromPath(p.c_str(), &ref)) return false;
  }
  mRef = ref;
  return true;
}

bool CPB_FileSpec::CopyFileSpec(CPB_FileSpec* other) {
  if (!other) return false;
  mRef = other->mRef;
  return true;
}

bool CPB_FileSpec::BuildTempFileSpec() {
  HostFileRef ref;
  if (!HostFileRef_TempFolder(&ref)) return false;
  mRef = ref;
  return true;
}

// The returned pointer is the specification's own buffer: the next call overwrites it, and it ends
// with the object. The longest path accepted has 259 bytes, which leaves room for the terminator.
char* CPB_FileSpec::FullPathName() {
  const std::string p = HostFileRef_Path(mRef);
  // A path that does not fit is not handed out cut short: that would name a
  // different object.
  if (p.empty() || p.size() >= sizeof(mPath)) {
    mPath[0] = 0;
  } else {
    std::memcpy(mPath, p.c_str(), p.size() + 1);
  }
  return mPath;
}

bool CPB_FileSpec::GetComponents(SFileSpecComponents* out) {
  if (!out) return false;
  // Besides testing for failure, this call fills mPath, which is split next. It also bounds the
  // path to 259 bytes, so the folder part fits mFolderPath without a check of its own.
  if (!*FullPathName()) return false;
  const std::string p(mPath);
  const size_t slash = p.find_last_of('/');
  std::string name, folder;
  if (slash == std::string::npos) {
    name = p;
  } else {
    name = p.substr(slash + 1);
    folder = p.substr(0, slash);
  }
  if (name.size() > sizeof(out->mFileName) - 1) name.resize(sizeof(out->mFileName) - 1);
  std::memcpy(out->mFileName, name.c_str(), name.size() + 1);
  std::memcpy(out->mFolderPath, folder.c_str(), folder.size() + 1);
  return true;
}

// Works from the reference and not from mPath, so it still answers for an object whose full path
// is too long for FullPathName.
bool CPB_FileSpec::GetFileName(char* out, int size) {
  if (!out || size <= 0) return false;
  const std::string p = HostFileRef_Path(mRef);
  if (p.empty()) return false;
  const size_t slash = p.find_last_of('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.size() > static_cast<size_t>(size) - 1) {
    // For "abé" (4 bytes) and a size of 4, n starts at 3, on the second byte of "é", and steps
    // back to 2, which leaves "ab". A size of 1 yields an empty text and still answers true.
    size_t n = static_cast<size_t>(size) - 1;
    // Never end inside a multi-byte character.
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xc0) == 0x80) --n;
    name.resize(n);
  }
  std::memcpy(out, name.c_str(), name.size() + 1);
  return true;
}

bool CPB_FileSpec::IsNameParamValid(const char* name) {
  return name && !std::strstr(name, "::");
}

bool CPB_FileSpec::ChangeFileName(char* name) {
  if (!IsNameParamValid(name)) return false;
  HostFileRef parent, ref;
  // The sibling is built in a local reference, so a failure in either step leaves mRef as it was.
  if (!HostFileRef_Parent(mRef, &parent) || !HostFileRef_Child(parent, name, &ref)) return false;
  mRef = ref;
  return true;
}

bool CPB_FileSpec::MoveUpOneFolder() {
  HostFileRef parent;
  if (!HostFileRef_Parent(mRef, &parent)) return false;
  mRef = parent;
  return true;
}

bool CPB_FileSpec::MoveDownToFolder(char* name) {
  if (!IsNameParamValid(name)) return false;
  HostFileRef ref;
  if (!HostFileRef_Child(mRef, name, &ref)) return false;
  mRef = ref;
  return true;
}

bool CPB_FileSpec::ChangeFolderName(char* name) {
  // Moving up already changes mRef, so the old reference is needed when the step down fails.
  const HostFileRef old = mRef;
  if (MoveUpOneFolder() && MoveDownToFolder(name)) return true;
  mRef = old;
  return false;
}

bool CPB_FileSpec::Equal(const CPB_FileSpec* other) const {
  return other && Equal(*other);
}

bool CPB_FileSpec::Equal(const CPB_FileSpec& other) const {
  return other.mValid && HostFileRef_Same(mRef, other.mRef);
}

void CPB_FileSpec::SetFSRef(HostFileRef const& ref) { mRef = ref; }

bool CPB_FileSpec::BuildFileSpec(const char*, const char*, const char*, const char*) {
  return false;
}

namespace {

// Null both without a globals record and before its OS part is created; the table functions treat
// the two cases alike.
CPB_GlobalsOSData* OSData() {
  CPB_GlobalsData* g = CPB_Globals::Get_();
  return g ? g->mOS : nullptr;
}

}  // namespace

bool PB_RezAddHandle(HostBundle* bundle, int id, CPB_FileSpec* spec) {
  if (!spec || !bundle || !CPB_Globals::Get_()) return false;
  CPB_GlobalsOSData* os = OSData();
  if (!os) return false;
  CPB_RezEntry* freeEntry = nullptr;
  // The scan goes on after a free entry is found, since the same pair could still follow. One
  // identifier may be registered for different bundles; lookups by identifier then see the first.
  for (CPB_RezEntry& e : os->mRezTable) {
    if (e.mID == id && e.mBundle == bundle) return false;
    if (!freeEntry && !e.mBundle && e.mID == 0) freeEntry = &e;
  }
  if (!freeEntry) return false;
  void* block = PB_PtrAlloc(sizeof(CPB_FileSpec), 1);
  if (!block) return false;
  // Constructed in place because the entry's block has to come from PB_PtrAlloc and go back
  // through PB_PtrFree, not through delete.
  CPB_FileSpec* copy = new (block) CPB_FileSpec;
  copy->ZeroInternals();
  copy->CopyFileSpec(spec);
  // CopyFileSpec brings only the reference, so the stored copy counts as valid whatever the flag
  // of `spec`.
  copy->mValid = 1;
  freeEntry->mBundle = bundle;
  freeEntry->mID = id;
  freeEntry->mFileSpec = copy;
  return true;
}

bool PB_RezRemoveHandle(int id) {
  CPB_GlobalsOSData* os = OSData();
  if (!os) return false;
  CPB_RezEntry* table = os->mRezTable;
  int found = -1;
  for (int i = 0; i < kPB_RezTableSize; ++i) {
    if (table[i].mID == id) {
      found = i;
      break;
    }
  }
  if (found < 0) return false;
  if (CPB_FileSpec* spec = table[found].mFileSpec) {
    // Does the same work as the destructor, which PB_PtrFree does not run.
    spec->ZeroInternals();
    PB_PtrFree(spec);
  }
  // Moving the entries down hands over their specification pointers. In a full table the last
  // entry would then stand twice, and its block would be freed twice, unless the final slot is
  // cleared.
  for (int i = found; i + 1 < kPB_RezTableSize; ++i) table[i] = table[i + 1];
  table[kPB_RezTableSize - 1] = CPB_RezEntry{nullptr, 0, nullptr};
  return true;
}

bool PB_Setup_AppRezHandle(HostBundle* bundle) {
  if (!OSData()) return false;
  CPB_FileSpec spec;
  // The result is not checked: when the bundle's path cannot be formed, the bundle is registered
  // with an empty reference.
  spec.BuildAppRelativeFileSpec(nullptr);
  return PB_RezAddHandle(bundle, kPB_AppRezID, &spec);
}

HostBundle* PB_RezGetHandleFromID(int id) {
  CPB_GlobalsOSData* os = OSData();
  if (!os) return nullptr;
  for (const CPB_RezEntry& e : os->mRezTable)
    if (e.mID == id) return e.mBundle;
  return nullptr;
}

bool PB_RezGetFileSpecFromID(int id, CPB_FileSpec* out) {
  CPB_GlobalsOSData* os = OSData();
  if (!os || !out) return false;
  for (const CPB_RezEntry& e : os->mRezTable) {
    if (e.mID != id) continue;
    // An entry without a specification still answers true and leaves `out` unchanged.
    if (e.mFileSpec) out->CopyFileSpec(e.mFileSpec);
    return true;
  }
  return false;
}

HostBundle* PB_RezGetLastHandle(HostBundle*) {
  CPB_GlobalsOSData* os = OSData();
  if (!os) return nullptr;
  // Additions take the first free slot and removals close gaps, so the first hit from the top is
  // the latest registration. Index 0 is never looked at.
  for (int i = kPB_RezTableSize - 1; i >= 1; --i)
    if (os->mRezTable[i].mBundle) return os->mRezTable[i].mBundle;
  return nullptr;
}

int PB_RezCreateUniqueID() {
  CPB_GlobalsOSData* os = OSData();
  if (!os) return 0;
  // The table has 256 entries, so one of the first 257 candidates is free and the result is at
  // most 25356. The range starts above kPB_AppRezID, which is therefore never handed out. Nothing
  // is reserved: until the identifier is registered, the next call returns the same one.
  for (int id = 25100; id <= 29999; ++id) {
    bool used = false;
    for (const CPB_RezEntry& e : os->mRezTable) {
      if (e.mID == id) {
        used = true;
        break;
      }
    }
    if (!used) return id;
  }
  return 0;
}

bool PB_RezStackEmpty() {
  CPB_GlobalsOSData* os = OSData();
  if (!os) return false;
  for (const CPB_RezEntry& e : os->mRezTable)
    if (e.mBundle || e.mID || e.mFileSpec) return false;
  return true;
}
