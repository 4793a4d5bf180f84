#include "DEUniverse.h"

#include <cstdio>
#include <cstring>

#include "BDravoPath.h"
#include "BFileSearch.h"
#include "BThread.h"
#include "DELibraries.h"
#include "DELogFilter.h"
#include "XMLStringRes.h"

DEUniverse* DEUniverse::msTheUniverse = nullptr;
int32_t DEUniverse::msNumUniverse = 0;
int32_t DEUniverse::smBThreadsStartupShutdownRefCount = 0;
BPath* DEUniverse::msDravoTempPath = nullptr;
BArray<BPath> DEUniverse::smFileTypeLastPathList(8, 4);
DELibraries* DEUniverse::msLibraries = nullptr;
BString DEUniverse::mDravoFlavorString;
BString DEUniverse::mDravoVersionString;
BString DEUniverse::msArchString("unknown");
uint32_t DEUniverse::msParallelComputeActorsThreadCount = 0;
unsigned char DEUniverse::msEnableParallelHairCollision = 0;
int32_t DEUniverse::msParallelHairCollisionThreadCount = 0;

DravoPrefs gDravoPrefs = {};

namespace {

constexpr const char* kAppGroup = "K3T8WQ1ZP5.dravo";
// Folders of the engine's own state are private to the user.
constexpr int kFolderMode = 0700;

void AppendFolder(BPath& path, const char* name, bool make) {
  if (!name || !*name) return;
  path.AppendPath(name, BPath::kPosixPath, true);
  if (make && !path.DirExists()) path.CreateDir(kFolderMode);
}

const char* const kCategories[] = {"Debug", "Info", "Warnings"};

}  // namespace

DEUniverse::DEUniverse(const BPath& appFolder, EInstancedBy by, BPath*)
    : fLogFilter(nullptr), fAppFolder(appFolder), fInstancedBy(by) {
  ++smBThreadsStartupShutdownRefCount;
  msTheUniverse = this;
  ++msNumUniverse;
  BFileSearch::Init();
  BFileSearch::AddSearchPath(fAppFolder, BFileSearch::kFileTypeAll, true, false);
  msArchString = "64-bit";
}

DEUniverse::~DEUniverse() {
  if (msTheUniverse == this) msTheUniverse = nullptr;
  --msNumUniverse;
  if (msNumUniverse == 0) {
    BFileSearch::Cleanup();
    delete msLibraries;
    msLibraries = nullptr;
  }
  delete msDravoTempPath;
  msDravoTempPath = nullptr;
  delete fLogFilter;
  fLogFilter = nullptr;
  --smBThreadsStartupShutdownRefCount;
}

void DEUniverse::SetParallelComputeActorsEnabled(bool on) {
  if (msTheUniverse) gDravoPrefs.parallelComputeActors = on ? 1 : 0;
}

BPath DEUniverse::DravoDefaultTempPath() {
  BPath path = BPath::TempPath(nullptr);
  AppendFolder(path, "Dravo", true);
  AppendFolder(path, mDravoVersionString.c_str(), true);
  return path;
}

bool DEUniverse::DravoTempPathIsCustom() {
  if (!msDravoTempPath) return false;
  BPath defaultPath = DravoDefaultTempPath();
  return !msDravoTempPath->SameAs(defaultPath);
}

void DEUniverse::InitDravoTempPath() {
  BPath::UseAppGroupForTempFolder(kAppGroup);
  delete msDravoTempPath;
  msDravoTempPath = new BPath(DravoDefaultTempPath());
}

void DEUniverse::SetDravoTempPath(const BPath& path) {
  BPath chosen = strstr(path.GetFullPath(), "T/TemporaryItems") ? DravoDefaultTempPath() : path;
  if (!msDravoTempPath)
    msDravoTempPath = new BPath(chosen);
  else
    *msDravoTempPath = chosen;
}

BPath DEUniverse::DravoTempPath() {
  if (!msDravoTempPath) InitDravoTempPath();
  return *msDravoTempPath;
}

BPath DEUniverse::FileTypeLastPath(ELastPathFileType type) {
  if (type < 0 || type > 6 || type >= smFileTypeLastPathList.GetCount()) return BDravoPath();
  return smFileTypeLastPathList[type];
}

void DEUniverse::SetFileTypeLastPath(ELastPathFileType type, const BPath& path, bool) {
  if (type < 0 || type > 6) return;
  while (smFileTypeLastPathList.GetCount() <= type)
    if (!smFileTypeLastPathList.Append(BDravoPath())) return;
  smFileTypeLastPathList[type] = path;
}

BString DEUniverse::FlavorAndLangSpecificXmlPath(const char* fileName, const char* flavour, bool fallBackToUI) {
  BString name(fileName ? fileName : "");
  int slash = name.Find('/', true);
  if (slash >= 0) name = name.Mid(static_cast<size_t>(slash) + 1);
  int backslash = name.Find('\\', true);
  if (backslash >= 0) name = name.Mid(static_cast<size_t>(backslash) + 1);
  BString flavourName(flavour ? flavour : mDravoFlavorString.c_str());
  BString language(gXMLStringRes ? gXMLStringRes->getLangString() : "English");

  const char* candidates[3][3] = {{flavourName.c_str(), language.c_str(), name.c_str()},
                                  {language.c_str(), name.c_str(), nullptr},
                                  {flavourName.c_str(), name.c_str(), nullptr}};
  for (auto& parts : candidates) {
    BDravoPath path("Runtime/ui/altUI", BPath::kPosixPath);
    for (const char* part : parts)
      if (part && *part) path.AppendPath(part, BPath::kPosixPath, false);
    path.HandleNewPath(true);
    if (path.FileExists()) return BString(path.GetFullPath());
  }
  if (!fallBackToUI) return BString();
  BDravoPath path("Runtime/ui", BPath::kPosixPath);
  path.AppendPath(name.c_str(), BPath::kPosixPath, true);
  return BString(path.GetFullPath());
}

BPath DEUniverse::DravoUserPrefsPath(bool preferencesFolder) { return ::DravoUserPrefsPath(preferencesFolder); }

void DEUniverse::InitLibraries() {
  if (!msLibraries) msLibraries = new DELibraries();
}

BPath DEUniverse::LogFilterFilePath() {
  BPath path = DravoTempPath();
  if (!path.DirExists()) path.CreateDir(kFolderMode);
  path.AppendPath("Dravo.log", BPath::kPosixPath, true);
  return path;
}

void DEUniverse::CreateLogFilter() {
  delete fLogFilter;
  fLogFilter = new DELogFilter(LogFilterFilePath());
  for (const char* category : kCategories) fLogFilter->RegisterCategory(category, category, nullptr);
}

void DEUniverse::LogMessage(const char* category, const char* text) {
  const bool mainThread = BThread::CurrentThreadIsMainThread();
  if (!fLogFilter && mainThread) CreateLogFilter();
  if (!fLogFilter || !mainThread) return;
  fLogFilter->LogMessage(category, text);
}

BString DravoTempAndUserFolderName() { return DEUniverse::mDravoFlavorString; }

BString DravoVersionFolderName() { return DEUniverse::mDravoVersionString; }

BPath DravoUserPrefsPath(bool preferencesFolder) {
  BPath path = BPath::UserPrefsPath(nullptr, preferencesFolder);
  // Without the user's folder (it could not be found or made) there is no
  // preferences folder either: named on their own, the flavour and version
  // folders would be made in whatever folder the program runs in.
  if (path.Length() == 0) return path;
  AppendFolder(path, DEUniverse::mDravoFlavorString.c_str(), true);
  AppendFolder(path, DEUniverse::mDravoVersionString.c_str(), true);
  return path;
}

const char* DravoContentRootPath() { return gDravoPrefs.contentRootPath; }

BString DravoContentCurrentPath() {
  if (!DEUniverse::msLibraries) return BString(gDravoPrefs.contentRootPath);
  BString runtime(DEUniverse::msLibraries->CurrentRuntimeLibraries());
  BPath path(runtime.c_str(), BPath::kPosixPath, gDravoPrefs.contentRootPath);
  if (path.Length() > 0) path.MoveUpOneFolder(nullptr);
  if (path.Length() > 0) path.MoveUpOneFolder(nullptr);
  return BString(path.GetFullPath());
}

BPath DravoPurchasesRuntimePath() {
  if (gDravoPrefs.purchasesRuntimePath[0] == '\0') {
    BPath path(gDravoPrefs.contentRootPath, BPath::kPosixPath, nullptr);
    path.AppendPath("Purchases", BPath::kPosixPath, true);
    // A path too long for the preference is given whole and not kept: cut,
    // it would name another folder.
    if (strlen(path.GetFullPath()) >= sizeof gDravoPrefs.purchasesRuntimePath) return path;
    snprintf(gDravoPrefs.purchasesRuntimePath, sizeof gDravoPrefs.purchasesRuntimePath, "%s", path.GetFullPath());
  }
  return BPath(gDravoPrefs.purchasesRuntimePath, BPath::kPosixPath, nullptr);
}

BPath DravoDefaultFigurePath(short index) {
  BString text;
  if (gXMLStringRes) gXMLStringRes->GetStringRes(1032, index, text, true, true);
  if (text.empty()) return BPath();
  return BDravoPath(text.c_str(), BPath::kMacPath);
}

void DravoLogMessage(const char* category, const char* text) {
  if (DEUniverse* universe = DEUniverse::TheUniverse()) universe->LogMessage(category, text);
}

void DravoLogDebugMessage(const char* text) { DravoLogMessage("Debug", text); }

void DravoWarnUser(const char* text) {
  if (!text) return;
  DravoLogMessage("Warnings", text);
  printf("Warning: %s\n", text);
  fflush(stdout);
}

void DravoCheckHeapStatus(const char*) {}
