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

CPB_FileSpec::~CPB_FileSpec() { ZeroInternals(); }

void CPB_FileSpec::ZeroInternals() {
  mValid = 0;
  std::memset(&mRef, 0, sizeof(mRef));
  std::memset(mPath, 0, sizeof(mPath));
}

bool CPB_FileSpec::BuildAppRelativeFileSpec(const char* name) {
  // Remembered for the life of the process; when the bundle is known but its
  // folder cannot be formed, both are dropped.
  static const std::string* sBundlePath = nullptr;
  static const std::string* sFolderPath = nullptr;
  static bool sLooked = false;
  if (!sLooked) {
    sLooked = true;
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

namespace {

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
  for (CPB_RezEntry& e : os->mRezTable) {
    if (e.mID == id && e.mBundle == bundle) return false;
    if (!freeEntry && !e.mBundle && e.mID == 0) freeEntry = &e;
  }
  if (!freeEntry) return false;
  void* block = PB_PtrAlloc(sizeof(CPB_FileSpec), 1);
  if (!block) return false;
  CPB_FileSpec* copy = new (block) CPB_FileSpec;
  copy->ZeroInternals();
  copy->CopyFileSpec(spec);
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
    spec->ZeroInternals();
    PB_PtrFree(spec);
  }
  for (int i = found; i + 1 < kPB_RezTableSize; ++i) table[i] = table[i + 1];
  table[kPB_RezTableSize - 1] = CPB_RezEntry{nullptr, 0, nullptr};
  return true;
}

bool PB_Setup_AppRezHandle(HostBundle* bundle) {
  if (!OSData()) return false;
  CPB_FileSpec spec;
  spec.BuildAppRelativeFileSpec(nullptr);
  return PB_RezAddHandle(bundle, kPB_AppRezID, &spec);
}
