#include "BDravoPath.h"

#include <cstring>
#include <string>

#include "HostBundle.h"

namespace {
// The folder is held whole: cut short, it would name another folder, whose
// files would be read and written as the program's own.
void StoreAppFolder(const char* folder) {
  const size_t n = folder ? strlen(folder) : 0;
  char* stored = new char[n + 1];
  memcpy(stored, folder ? folder : "", n);
  stored[n] = '\0';
  delete[] BDravoPath::mAppFolder;
  BDravoPath::mAppFolder = stored;
}
}  // namespace

char* BDravoPath::mAppFolder = nullptr;

void BDravoPath::SetAppFolder(const char* folder) { StoreAppFolder(folder); }

BString BDravoPath::DravoRootPathStr() {
  if (!mAppFolder) {
    std::string folder = HostBundle_ContainingFolder(HostBundle_Main());
    if (!folder.empty()) StoreAppFolder(folder.c_str());
  }
  BPath root(mAppFolder ? mAppFolder : "", kPosixPath, nullptr);
  return BString(root.GetFullPath());
}

BDravoPath::BDravoPath() : BPath("", kPosixPath, DravoRootPathStr().c_str()) {}

BDravoPath::BDravoPath(const char* text, ePathType type)
    : BPath(text, type, DravoRootPathStr().c_str()) {}

BDravoPath::BDravoPath(const unsigned char* text, ePathType type)
    : BPath(text, type, DravoRootPathStr().c_str()) {}

BDravoPath::BDravoPath(BString* text, ePathType type) : BPath(text, type, DravoRootPathStr().c_str()) {}

BDravoPath::BDravoPath(const BPath& other) : BPath(other) {}

void BGetExtension(char* path, char* out) {
  if (!path || !out) return;
  const char* dot = strrchr(path, '.');
  if (!dot) {
    out[0] = '\0';
    return;
  }
  memmove(out, dot + 1, strlen(dot + 1) + 1);
}

short DravoOpenResFile(const char* path) {
  BDravoPath file;
  file.SetPath(path, BPath::kPosixPath);
  if (!file.FileExists()) return -1;
  // Neither the file's own resources nor a companion ".rsr" file can be
  // read on this system.
  return kDravoResFileNotOpened;
}
