#pragma once

#include <cstdint>

#include "BArray.h"
#include "BPath.h"
#include "BString.h"

class DELogFilter;
class DELibraries;

// The engine's application object. One lives while the scene engine runs;
// the one constructed last is the singleton. The class also keeps the
// process-wide folders: the temporary folder, the last folder per file
// type, the edition and version folder names and the process log.
class DECommandTable;

class DEUniverse {
 public:
  // A file-type number 0 to 6; each remembers its own last folder.
  typedef int32_t ELastPathFileType;
  // Who created the engine (the render node's scene SDK passes 21).
  typedef int32_t EInstancedBy;

  DEUniverse(const BPath& appFolder, EInstancedBy by, BPath* unused);
  virtual ~DEUniverse();
  DEUniverse(const DEUniverse&) = delete;
  DEUniverse& operator=(const DEUniverse&) = delete;

  static DEUniverse* TheUniverse() { return msTheUniverse; }
  // The process's keyboard command table (the render node adds no commands).
  static DECommandTable smCommandTable;
  static bool ParallelComputeActorsEnabled() { return false; }
  static void SetParallelComputeActorsEnabled(bool on);

  static BPath DravoDefaultTempPath();
  static bool DravoTempPathIsCustom();
  static void InitDravoTempPath();
  static void SetDravoTempPath(const BPath& path);
  static BPath DravoTempPath();

  static BPath FileTypeLastPath(ELastPathFileType type);
  static void SetFileTypeLastPath(ELastPathFileType type, const BPath& path, bool flag);

  // The full path of a localised user-interface XML file, or empty text.
  static BString FlavorAndLangSpecificXmlPath(const char* fileName, const char* flavour, bool fallBackToUI);
  BPath DravoUserPrefsPath(bool preferencesFolder);
  static void InitLibraries();

  virtual void DoOpenDoc(const char*) {}
  virtual BPath LogFilterFilePath();
  virtual void CreateLogFilter();
  // Writes one line to the log; messages from other threads are dropped.
  virtual void LogMessage(const char* category, const char* text);

  const BPath& AppFolder() const { return fAppFolder; }
  EInstancedBy InstancedBy() const { return fInstancedBy; }
  DELogFilter* LogFilter() const { return fLogFilter; }

  static DEUniverse* msTheUniverse;
  static int32_t msNumUniverse;
  static int32_t smBThreadsStartupShutdownRefCount;
  static BPath* msDravoTempPath;
  static BArray<BPath> smFileTypeLastPathList;
  static DELibraries* msLibraries;
  static BString mDravoFlavorString;
  static BString mDravoVersionString;
  static BString msArchString;
  static uint32_t msParallelComputeActorsThreadCount;
  static unsigned char msEnableParallelHairCollision;
  static int32_t msParallelHairCollisionThreadCount;

 private:
  DELogFilter* fLogFilter;
  BPath fAppFolder;
  EInstancedBy fInstancedBy;
};

// The preferences the engine reads and writes; filled by the program.
struct DravoPrefs {
  char contentRootPath[1024];
  char purchasesRuntimePath[1024];
  unsigned char parallelComputeActors;
  unsigned char shaderDebugging;
  unsigned char creaseVertsForSubdiv;
  // Copy of the current scene's background colour.
  uint16_t backgroundColor[3];
  // A folder below the content folder that content lookups add; empty for
  // none.
  char contentSubFolder[1024];
  // Library folder names follow the user's language.
  unsigned char localizeNames;
  // Figures read from the library get their leg IK chains switched on.
  unsigned char legIKOnNewFigures;
  // Worker threads of a path-tracer render; 0 lets the path tracer choose.
  int32_t renderThreadCount;
  // Path-tracer images are read through memory-mapped files.
  unsigned char mappedTextures;
  // Length unit of displayed distances: 0 scene units, 1 inches, 2 feet,
  // 3 millimetres, 4 centimetres, 5 metres; and display units per scene
  // unit.
  int32_t lengthUnit = 0;
  float unitScale = 1.0f;
};
extern DravoPrefs gDravoPrefs;

BString DravoTempAndUserFolderName();
BString DravoVersionFolderName();
// The user preferences folder: flavour, then version, both made private to
// the user when missing.
BPath DravoUserPrefsPath(bool preferencesFolder);
const char* DravoContentRootPath();
BString DravoContentCurrentPath();
BPath DravoPurchasesRuntimePath();
// The default figure file of string table 1032 entry index, resolved
// against the application folder; empty text when there is no entry.
BPath DravoDefaultFigurePath(short index);
void DravoLogMessage(const char* category, const char* text);
void DravoLogDebugMessage(const char* text);
// A problem with the scene that the user must hear of (a missing texture,
// a mesh that cannot be read): logged as a warning and printed on the
// node's standard output, where the render queue and the driver show it.
void DravoWarnUser(const char* text);
void DravoCheckHeapStatus(const char* label);
