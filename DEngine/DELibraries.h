#pragma once

#include <vector>

#include "BString.h"

// The content-library manager. Only what the engine's folders ask of it.
class DELibraries {
 public:
  DELibraries() {}
  virtual ~DELibraries() {}
  // The current runtime library folder, relative to the content root; empty
  // when there is none.
  const BString& CurrentRuntimeLibraries() const { return fCurrentRuntime; }
  void SetCurrentRuntimeLibraries(const char* folder) { fCurrentRuntime = folder ? folder : ""; }
  // The content folders, in search order: each is a library folder two
  // levels below the runtime it belongs to.
  int NumFolderItems() const { return static_cast<int>(fFolders.size()); }
  BString FolderItem(int i) const { return i >= 0 && i < NumFolderItems() ? fFolders[i] : BString(); }
  void AddFolderItem(const char* path) { fFolders.push_back(BString(path ? path : "")); }
  // Adds the current runtime library folder (below the content root) to the
  // file search for every file type; nothing without one.
  void BuildBFileSearchPaths();

 private:
  BString fCurrentRuntime;
  std::vector<BString> fFolders;
};
