#include "DvrUniverse.h"

#include <new>

#include "BPath.h"

namespace {
BString& TempFolderText() {
  static BString folder;
  return folder;
}
}  // namespace

DvrUniverse::DvrUniverse(const char* appFolder, int instancedBy)
    : fAppFolder(appFolder ? appFolder : ""), fInstancedBy(instancedBy) {}

DvrUniverse* DvrUniverse::Create(const char* appFolder, int instancedBy) {
  return new (std::nothrow) DvrUniverse(appFolder, instancedBy);
}

void DvrUniverse::Dispose(DvrUniverse* universe) { delete universe; }

long DvrUniverse::BigBang() {
  if (fAppFolder.empty() || !BPath(fAppFolder.c_str(), BPath::kPosixPath, nullptr).DirExists()) return -1;
  fStarted = true;
  return 0;
}

const char* DvrUniverse::DravoTempPath() {
  BString& folder = TempFolderText();
  if (folder.empty()) folder = BPath::SpecialPathString(BPath::kTempFolder);
  return folder.c_str();
}

void DvrUniverse::SetDravoTempPath(const char* posixPath) {
  if (!posixPath) return;
  TempFolderText() = BPath(posixPath, BPath::kPosixPath, nullptr).GetFullPath();
}
