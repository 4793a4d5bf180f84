#pragma once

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
  // Adds the current runtime library folder (below the content root) to the
  // file search for every file type; nothing without one.
  void BuildBFileSearchPaths();

 private:
  BString fCurrentRuntime;
};
