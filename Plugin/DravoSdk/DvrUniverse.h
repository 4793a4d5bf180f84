#pragma once

#include <cstdint>
#include <vector>

#include "DvrPath.h"

class DEUniverse;
class DvrGlobalContext;
class DvrScene;

// One complete copy of the scene engine's state as the scene SDK shows it.
// A universe is created for an application folder, started with BigBang and
// released with Dispose. Started universes form a list; exactly one of them
// is active, and its globals are the scene engine's live globals while the
// others keep theirs in their context records. Universes are used from one
// thread at a time.
class DvrUniverse {
 public:
  // Who created the engine; passed on to the scene engine's universe. The
  // render node passes 21; 9 asks scenes to adjust image gamma on reading.
  typedef int32_t EInstancedBy;

  // A universe that is not started yet.
  static DvrUniverse* Create(const char* appFolder, EInstancedBy instancedBy);
  // Destroys the universe; null is ignored.
  static void Dispose(DvrUniverse* universe);

  // Starts the universe and makes it active: 0, or -1 when the application
  // folder does not exist.
  long BigBang();
  // List and activation: 0, or -1 for a universe that is not started.
  long AddToList();
  long RemoveFromList();
  long Activate();
  // Hands the active role on: 0, -1 not started, -2 no universe active,
  // -3 this universe is not the active one.
  long Deactivate();

  bool IsStarted() const { return mStarted != 0; }
  bool IsActive() const { return msActiveUniverse == this; }
  const char* AppFolder() const { return mAppFolder.c_str(); }
  const char* ContentRoot() const { return mContentRoot.c_str(); }
  EInstancedBy InstancedBy() const { return mInstancedBy; }
  DvrGlobalContext* Context() const { return mContext; }
  DEUniverse* EngineUniverse() const { return mEngineUniverse; }
  static DvrUniverse* ActiveUniverse() { return msActiveUniverse; }
  static int32_t LiveCount() { return sDvrUniverseCount; }
  static bool PlatformInitialized() { return sCPBInitialized != 0; }

  // Starts the platform layer once unless the SDK did so already.
  static void InitializeMeOnce();
  // The scene engine's temporary folder, shared by every universe. The text
  // stays valid until the next call.
  static const char* DravoTempPath();
  static void SetDravoTempPath(const char* posixPath);
  // The scene engine's version text; empty when it has none.
  static const char* DravoVersionString();
  // The full path of a documentation file: in "Documentation" under the
  // content folder with its subfolder, then without, then in the
  // application folder; empty when none exists. The text stays valid until
  // the next call.
  const char* DravoDocFileLocation(const char* name);
  // Sets the scene engine's flavour and version texts from the application
  // bundle found in the folder.
  void AssignDvrAppFlavorAndVersionStrings(const char* appFolder);

 private:
  DvrUniverse(const char* appFolder, EInstancedBy instancedBy);
  virtual ~DvrUniverse();
  DvrUniverse(const DvrUniverse&) = delete;
  DvrUniverse& operator=(const DvrUniverse&) = delete;

  friend class DvrScene;

  // Links this universe behind the active one and makes it active.
  void LinkAndActivate();
  // Leaves the list; with lastOnly, an active universe that is the last
  // one only clears the active role.
  void Unlink();

  int64_t mStarted;
  DvrGlobalContext* mContext;
  DEUniverse* mEngineUniverse;
  DvrPath mAppFolder;
  DvrPath mContentRoot;
  DvrUniverse* mNext;
  DvrUniverse* mPrev;
  EInstancedBy mInstancedBy;
  // The scenes made for this universe that are still alive. A program may
  // dispose the universe first: their engine scenes then go while the
  // universe is still whole, and the scenes forget it.
  std::vector<DvrScene*> mScenes;

  static DvrUniverse* msActiveUniverse;
  static int32_t sDvrUniverseCount;
  static unsigned char sCPBInitialized;
};

// Reads the SDK preference files: the one named by string resource 1032/81
// in the application folder, then the one named by 1032/6 in the user
// preference folder, whose values override the first's. Keys:
// "CONTENT_ROOT_PATH" (the rest of the line) and "WRITE_FILE_SEARCH_LOG"
// (an integer). Missing files and keys change nothing. Always 0.
long DvrReadPrefFileForSdk(DvrPath& contentRoot, bool& writeSearchLog);
// Reads one SDK preference file into the values; false when it cannot be
// opened.
bool DvrReadOnePrefFile(const char* path, DvrPath& contentRoot, bool& writeSearchLog);
// The current content runtime folder; with withSubfolder the preferences'
// content subfolder is appended when set. Each call overwrites the text of
// the previous one.
const char* DravoContentLocation(bool withSubfolder);
// Hands a command to the current scene's handler; nothing without a scene.
void Dravo_Command(long command);
// A folder walk's callback: a folder (of at most 1023 bytes of path) joins
// the file search for the file types *userData names, unless listed for them
// already, and gives 0; anything else gives 1.
unsigned char dirContainerFilter(const char* path, void* userData);
