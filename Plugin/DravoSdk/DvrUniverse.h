#pragma once

#include "BString.h"

// A scene-engine universe as the scene SDK shows it. A universe is created
// for an application folder, started with BigBang and released with Dispose.
// This is the part the render node needs; the scene engine behind it comes
// with the engine itself.
class DvrUniverse {
 public:
  // A universe that is not started yet; null when it cannot be made.
  static DvrUniverse* Create(const char* appFolder, int instancedBy);
  // Destroys the universe; null is ignored.
  static void Dispose(DvrUniverse* universe);

  // Starts the universe: 0, or -1 when the application folder does not exist.
  long BigBang();
  bool IsStarted() const { return fStarted; }
  const char* AppFolder() const { return fAppFolder.c_str(); }
  int InstancedBy() const { return fInstancedBy; }

  // The scene engine's temporary folder, shared by every universe.
  static const char* DravoTempPath();
  static void SetDravoTempPath(const char* posixPath);

 private:
  DvrUniverse(const char* appFolder, int instancedBy);
  ~DvrUniverse() = default;
  DvrUniverse(const DvrUniverse&) = delete;
  DvrUniverse& operator=(const DvrUniverse&) = delete;

  BString fAppFolder;
  int fInstancedBy;
  bool fStarted = false;
};
