/*
 * Creates, starts, activates and destroys copies of the scene engine's state, so that several can
 * live in one process. The constructor settles the folders, version strings, preferences and
 * search roots; BigBang then fills the context record with fresh handlers and links the universe
 * into a doubly linked list. The engine works on one set of live globals, so a change of active
 * universe saves them into the outgoing record and loads the incoming one. The active pointer, the
 * universe count and the platform flag are shared by all universes and have no lock here.
 */
#include "DvrUniverse.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BDravoPath.h"
#include "BFileSearch.h"
#include "BPath.h"
#include "BString.h"
#include "CPB_Globals.h"
#include "DECamera.h"
#include "DEDisplayGlobals.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEMovie.h"
#include "DELibraries.h"
#include "DEScene.h"
#include "DETextureHandler.h"
#include "DEUniverse.h"
#include "DvrFlavor.h"
#include "DvrGlobalContext.h"
#include "DvrHalorift.h"
#include "DvrScene.h"
#include "HostBundle.h"
#include "XMLStringRes.h"

#ifndef DRAVO_BUNDLE_VERSION
#define DRAVO_BUNDLE_VERSION "8.0.0"
#endif

// Null when no universe is active; the live globals then keep whatever was loaded last.
DvrUniverse* DvrUniverse::msActiveUniverse = nullptr;
// Counts universes from constructor to destructor, started or not, so that the last one to go can
// shut the platform layer down.
int32_t DvrUniverse::sDvrUniverseCount = 0;
unsigned char DvrUniverse::sCPBInitialized = 0;

namespace {

// Every option bit of the platform layer.
constexpr unsigned int kAllPlatformOptions = 0xFFFFFFFFu;
constexpr const char* kAppGroupFolder = "K3T8WQ1ZP5.dravo";
constexpr const char* kSearchLogName = "debugBFileSearch.log";
// The names of the two SDK preference files, unless the string table says
// otherwise.
constexpr const char* kAppPrefFileName = "DravoSdk.prefs";
constexpr const char* kUserPrefFileName = "DravoSdkUser.prefs";

// Cuts text to size - 1 characters and writes an empty string for null. Callers for which a
// shortened path would be harmful check the length first.
void CopyText(char* out, size_t size, const char* text) { snprintf(out, size, "%s", text ? text : ""); }

// The next whitespace-separated token, its first 255 characters; false at
// the end of the file. A longer token is read whole: its tail is no token of
// its own, so a long value ending in a key's name does not set that key.
bool ReadToken(FILE* file, char (&token)[256]) {
  // Kept as int so that EOF stays distinct from every byte and isspace gets a value in its valid
  // range.
  int c;
  do {
    c = getc(file);
  } while (c != EOF && isspace(c));
  if (c == EOF) return false;
  size_t n = 0;
  while (c != EOF && !isspace(c)) {
    if (n < sizeof token - 1) token[n++] = static_cast<char>(c);
    // The whitespace that ends the token is consumed as well, so ReadRestOfLine starts just behind
    // it.
    c = getc(file);
  }
  token[n] = '\0';
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of "CONTENT_ROOT_PATH": the rest of the line without the
// surrounding blanks and quotes. *cut tells a line too long for the value.
bool ReadRestOfLine(FILE* file, BString& value, bool* cut) {
  // As large as the preference field the value ends up in, so a value that fits here fits there
  // too.
  char line[sizeof gDravoPrefs.contentRootPath];
  *cut = false;
  if (!fgets(line, sizeof line, file)) return false;
  // The part of a longer line that did not fit is not a key.
  if (!strchr(line, '\n')) {
    // Without a newline the text either ended with the file, which is a complete value, or goes
    // on. One more character tells the two apart, and the rest of the line is then skipped.
    int c = getc(file);
    *cut = c != EOF;
    while (c != EOF && c != '\n') c = getc(file);
  }
  char* start = line;
  while (*start && IsBlank(*start)) ++start;
  size_t n = strlen(start);
  while (n > 0 && IsBlank(start[n - 1])) start[--n] = '\0';
  // Quotes go after the outer blanks, so blanks inside them survive: "/a b " keeps its last blank.
  // A closing quote is removed only when there was an opening one, and a lone quote gives an empty
  // value.
  if (n > 0 && start[0] == '"') {
    ++start;
    --n;
    if (n > 0 && start[n - 1] == '"') start[--n] = '\0';
  }
  value = start;
  return true;
}

BString PrefFileName(int minor, const char* fallback) { return XMLStringResGetLocStr(1032, minor, fallback); }

}  // namespace

// ---- preference files ------------------------------------------------------------

bool DvrReadOnePrefFile(const char* path, DvrPath& contentRoot, bool& writeSearchLog) {
  FILE* file = path ? fopen(path, "r") : nullptr;
  if (!file) return false;
  char token[256];
  bool first = true;
  while (ReadToken(file, token)) {
    const char* word = token;
    if (first) {
      first = false;
      // Some files start with a three-byte mark glued to the first word. It is skipped so that a
      // key there still matches; if the mark stands alone, the next token is read as an ordinary
      // word.
      if (strncmp(word, "\xEF\xBB\xBF", 3) == 0) {
        word += 3;
        if (!*word) continue;
      }
    }
    if (strcmp(word, "WRITE_FILE_SEARCH_LOG") == 0) {
      // A key at the very end of the file has no value: the loop ends, the setting stays as it was
      // and the file is still closed.
      if (!ReadToken(file, token)) break;
      const long value = strtol(token, nullptr, 10);
      // Just the low byte counts: 1 and -1 switch the log on, 0, 256 and text that is no number
      // switch it off.
      writeSearchLog = (value & 0xFF) != 0;
    } else if (strcmp(word, "CONTENT_ROOT_PATH") == 0) {
      BString value;
      bool cut = false;
      if (!ReadRestOfLine(file, value, &cut)) break;
      // Cut short, the value would name another folder, whose files would
      // be taken for the content's.
      if (cut)
        DravoWarnUser(BString::Format("%s: the content folder (CONTENT_ROOT_PATH) is named by more than %d "
                                      "characters; it is not used.",
                                      path, static_cast<int>(sizeof gDravoPrefs.contentRootPath - 2))
                          .c_str());
      else
        contentRoot = value.c_str();
    }
  }
  fclose(file);
  return true;
}

long DvrReadPrefFileForSdk(DvrPath& contentRoot, bool& writeSearchLog) {
  const BString appName = PrefFileName(81, kAppPrefFileName);
  // An empty name from the string table means there is no such file to read.
  if (!appName.empty()) {
    BDravoPath appFile;
    appFile.AppendPath(appName.c_str(), BPath::kPosixPath, true);
    if (appFile.FileExists()) DvrReadOnePrefFile(appFile.GetFullPath(), contentRoot, writeSearchLog);
  }
  const BString userName = PrefFileName(6, kUserPrefFileName);
  if (userName.empty()) return 0;
  const char* version = DEUniverse::mDravoVersionString.c_str();
  char* end = nullptr;
  const double number = strtod(version, &end);
  // strtod stops at the second dot, so "8.0.0" reads as 8.0 and selects the legacy folder, while
  // "9.1" does not. A version that does not start with a number leaves end at version and is not
  // legacy.
  const bool legacy = end != version && number <= 9.0;
  BPath userFile = DEUniverse::TheUniverse() ? DEUniverse::TheUniverse()->DravoUserPrefsPath(legacy)
                                             : DravoUserPrefsPath(legacy);
  userFile.AppendPath(userName.c_str(), BPath::kPosixPath, true);
  if (userFile.FileExists()) DvrReadOnePrefFile(userFile.GetFullPath(), contentRoot, writeSearchLog);
  return 0;
}

// ---- free functions --------------------------------------------------------------

const char* DravoContentLocation(bool withSubfolder) {
  // Static because the returned pointer refers to its text after the function has returned.
  static BPath location;
  BString current = DravoContentCurrentPath();
  location = BPath(current.c_str(), BPath::kPosixPath, nullptr);
  if (withSubfolder && gDravoPrefs.contentSubFolder[0])
    location.AppendPath(gDravoPrefs.contentSubFolder, BPath::kPosixPath, true);
  return location.GetFullPath();
}

void Dravo_Command(long command) {
  if (DEScene::msCurrentScene) DEScene::msCurrentScene->NotifyHandler(command, nullptr);
}

unsigned char dirContainerFilter(const char* path, void* userData) {
  // The limit leaves room for the terminator in 1024 bytes.
  if (!path || strlen(path) >= 1024) return 1;
  BPath folder(path, BPath::kPosixPath, nullptr);
  if (!folder.DirExists()) return 1;
  // Without user data the folder is added for all file types.
  const unsigned int fileTypes = userData ? *static_cast<const unsigned int*>(userData) : BFileSearch::kFileTypeAll;
  BFileSearch::AddSearchPath(folder, fileTypes, true, false);
  return 0;
}

// ---- the universe ----------------------------------------------------------------

DvrUniverse* DvrUniverse::Create(const char* appFolder, EInstancedBy instancedBy) {
  return new DvrUniverse(appFolder, instancedBy);
}

// The destructor is private, so code outside the class ends a universe through here.
void DvrUniverse::Dispose(DvrUniverse* universe) { delete universe; }

// Prepares everything that does not need a started engine. The order matters: the application
// folder and the version string come before the preference files, because the version chooses the
// user folder, and the preference files come before the search roots, because they may name the
// content folder.
DvrUniverse::DvrUniverse(const char* appFolder, EInstancedBy instancedBy)
    : mStarted(0),
      mContext(nullptr),
      mEngineUniverse(nullptr),
      mAppFolder(appFolder),
      mContentRoot(nullptr),
      mNext(nullptr),
      mPrev(nullptr),
      mInstancedBy(instancedBy) {
  ++sDvrUniverseCount;
  if (!msActiveUniverse && !sCPBInitialized) InitializeMeOnce();

  BDravoPath::SetAppFolder(mAppFolder.c_str());
  AssignDvrAppFlavorAndVersionStrings(mAppFolder.c_str());
  if (strcmp(DEUniverse::mDravoFlavorString.c_str(), "Dravo Sprig") == 0) BDravoPath::SetAppFolder(mAppFolder.c_str());

  // The string table is shared: the first universe that can load it keeps it for the later ones.
  // After a failed load the pointer returns to null, so the next universe tries again.
  if (!gXMLStringRes) {
    BPath languages("Runtime\\ui\\languages.xml", BPath::kWindowsPath, mAppFolder.c_str());
    gXMLStringRes = new XMLStringRes(languages.GetFullPath(), false);
    if (!gXMLStringRes->SetLang(0)) {
      delete gXMLStringRes;
      gXMLStringRes = nullptr;
    }
  }
  BPath::UseAppGroupForTempFolder(kAppGroupFolder);

  bool writeSearchLog = false;
  DvrReadPrefFileForSdk(mContentRoot, writeSearchLog);
  if (!mContentRoot.IsEmpty()) {
    CopyText(gDravoPrefs.contentRootPath, sizeof gDravoPrefs.contentRootPath, mContentRoot.c_str());
  } else if (strlen(mAppFolder.c_str()) < sizeof gDravoPrefs.contentRootPath) {
    // No preference file named a content folder, so the application folder serves as one. The
    // strict comparison above keeps a byte for the terminator.
    CopyText(gDravoPrefs.contentRootPath, sizeof gDravoPrefs.contentRootPath, mAppFolder.c_str());
    mContentRoot = gDravoPrefs.contentRootPath;
  } else {
    // Cut short, the folder would name another one, whose files would be
    // taken for the content's; the application folder stays a search root.
    DravoWarnUser(BString::Format("%s: the application folder is named by more than %d characters; it is not "
                                  "used as the content folder.",
                                  mAppFolder.c_str(), static_cast<int>(sizeof gDravoPrefs.contentRootPath - 1))
                      .c_str());
    gDravoPrefs.contentRootPath[0] = '\0';
  }
  // The content folder is appended ahead of the application's root; it is left out when its path
  // did not fit.
  if (gDravoPrefs.contentRootPath[0]) BFileSearch::AppendRootPathStr(BString(gDravoPrefs.contentRootPath));
  BFileSearch::AppendRootPathStr(BDravoPath::DravoRootPathStr());
  if (writeSearchLog) {
    BPath log = DEUniverse::DravoTempPath();
    log.AppendPath(kSearchLogName, BPath::kPosixPath, true);
    BFileSearch::SetWriteLogFile(true, log);
  }
  DEUniverse::InitLibraries();
  if (DEUniverse::msLibraries) DEUniverse::msLibraries->BuildBFileSearchPaths();
  BaseEnvironment::dravoSDKOnly = 1;

  // The record lives as long as the universe. BigBang and the destructor use it without a null
  // check and rely on it being made here.
  mContext = new DvrGlobalContext();
  mEngineUniverse = new DEUniverse(BPath(mAppFolder.c_str(), BPath::kPosixPath, nullptr), instancedBy, nullptr);
}

// Tears down in dependency order: scenes first, then the place in the list, the handlers, the
// engine universe, the platform layer and finally the record that held the handlers.
DvrUniverse::~DvrUniverse() {
  // Scenes still alive give up their engine scenes now, each with this
  // universe active as their own disposal would have it; the universe that
  // was active before is active again afterwards.
  if (!mScenes.empty()) {
    DvrUniverse* wasActive = msActiveUniverse;
    while (!mScenes.empty()) {
      DvrScene* scene = mScenes.back();
      // Removed before the call, so the loop shrinks whatever ForgetUniverse does.
      mScenes.pop_back();
      scene->ForgetUniverse();
    }
    if (wasActive && wasActive != this) wasActive->Activate();
  }
  // Lowered before the platform check below, which expects 0 when this was the last universe.
  --sDvrUniverseCount;
  // Leaving the list may load a neighbour's record into the live globals, so this comes before the
  // comparisons below. When no neighbour exists, the globals still name this universe's handlers
  // and are cleared there.
  if (mStarted) Unlink();
  // The live globals may still name this universe's handlers: they go too.
  if (gTextureHandler == mContext->mTextureHandler) gTextureHandler = nullptr;
  if (gGeomHandler == mContext->mGeomHandler) gGeomHandler = nullptr;
  if (gHidLineResolver == mContext->mHidLineResolver) gHidLineResolver = nullptr;
  delete mContext->mTextureHandler;
  mContext->mTextureHandler = nullptr;
  delete mContext->mGeomHandler;
  mContext->mGeomHandler = nullptr;
  // The record does not hold the resolver under its own type; the cast lets delete run the right
  // destructor.
  delete static_cast<DEHidLineResolver*>(mContext->mHidLineResolver);
  mContext->mHidLineResolver = nullptr;
  delete mEngineUniverse;
  mEngineUniverse = nullptr;
  // The platform layer stops with the last universe, and only after its engine universe is gone.
  // Clearing the flag lets a later universe start the layer again.
  if (!msActiveUniverse && sDvrUniverseCount == 0 && sCPBInitialized) {
    CPB_Initialize::Destroy();
    sCPBInitialized = 0;
  }
  delete mContext;
  mContext = nullptr;
  mAppFolder.FreePath();
  mContentRoot.FreePath();
}

void DvrUniverse::InitializeMeOnce() {
  if (sCPBInitialized) return;
  // The flag is set on success alone, so a failed start is tried again on the next call.
  if (CPB_Initialize::Create(HostBundle_Main(), kAllPlatformOptions)) sCPBInitialized = 1;
}

// May be called again on a started universe: the handlers are replaced and the record is reset,
// while its place in the list is worked out anew by LinkAndActivate.
long DvrUniverse::BigBang() {
  BDravoPath appFolder(mAppFolder.c_str(), BPath::kPosixPath);
  // Checked before anything changes, so a failed restart leaves a running universe as it was.
  if (mAppFolder.IsEmpty() || !appFolder.DirExists()) return -1;
  mStarted = 0;

  // The universe's own record starts afresh, except for what a new start
  // keeps: the timeline, the selection, the mesh-engine scene, the drawing,
  // box and printing settings and the three colours.
  DvrGlobalContext& c = *mContext;
  // The old handlers go before InitVarsToDefaults resets the record that holds them.
  delete static_cast<DEHidLineResolver*>(c.mHidLineResolver);
  delete c.mGeomHandler;
  delete c.mTextureHandler;
  DEMovie* movie = c.mMovie;
  DEActor3D* selected = c.mSelectedActor;
  MEScene* meScene = c.mCurrentMEScene;
  const int32_t drawing = c.mDrawingOffscreen;
  const bool boxes = c.mBoxesAlways;
  const int32_t printerX = c.mPrinterXres, printerY = c.mPrinterYres;
  const unsigned char hiRez = c.mHiRezPrinting;
  // One row each for the foreground, shadow and background colour, three 16-bit components per
  // row.
  uint16_t colors[3][3];
  memcpy(colors[0], c.mForegroundColor, sizeof colors[0]);
  memcpy(colors[1], c.mShadowColor, sizeof colors[1]);
  memcpy(colors[2], c.mBackgroundColor, sizeof colors[2]);
  c.InitVarsToDefaults();
  c.mMovie = movie;
  c.mSelectedActor = selected;
  c.mCurrentMEScene = meScene;
  c.mDrawingOffscreen = drawing;
  c.mBoxesAlways = boxes;
  c.mPrinterXres = printerX;
  c.mPrinterYres = printerY;
  c.mHiRezPrinting = hiRez;
  memcpy(c.mForegroundColor, colors[0], sizeof colors[0]);
  memcpy(c.mShadowColor, colors[1], sizeof colors[1]);
  memcpy(c.mBackgroundColor, colors[2], sizeof colors[2]);
  c.mHidLineResolver = new DEHidLineResolver();
  // The reset record needs the content folder again, because LoadContext below turns the record
  // into the live preferences.
  CopyText(c.mDravoPrefs.contentRootPath, sizeof c.mDravoPrefs.contentRootPath, gDravoPrefs.contentRootPath);
  c.mBgHRes = 65536.0;
  c.mBgVRes = 65536.0;
  acquire_start = 0;
  export_start = 0;

  // The global strings are read only when no universe is active.
  if (!msActiveUniverse) ReadGlobalStrings();
  c.mGeomHandler = new DEGeomHandler();
  c.mTextureHandler = new DETextureHandler(nullptr);
  DvrHalorift::Init();
  mStarted = 1;
  LinkAndActivate();
  return 0;
}

// With A and B listed, A active and C joining, the list becomes A, C, B. A's live globals are
// saved before C's record is loaded over them. A universe that is already active skips both
// linking and saving, so after a restart its fresh record replaces the live values.
void DvrUniverse::LinkAndActivate() {
  if (msActiveUniverse && msActiveUniverse != this) {
    // A universe already in the list (started again, or added again
    // without leaving it) moves behind the active one: linked twice, its
    // neighbours would keep pointing at it after it is gone.
    if (mNext) mNext->mPrev = mPrev;
    if (mPrev) mPrev->mNext = mNext;
    mPrev = msActiveUniverse;
    mNext = msActiveUniverse->mNext;
    if (mNext) mNext->mPrev = this;
    msActiveUniverse->mNext = this;
    msActiveUniverse->mContext->SaveContext();
  }
  msActiveUniverse = this;
  DEUniverse::msTheUniverse = mEngineUniverse;
  mContext->LoadContext();
}

long DvrUniverse::AddToList() {
  if (!mStarted) return -1;
  LinkAndActivate();
  return 0;
}

// Switches the live globals without changing the order of the list.
long DvrUniverse::Activate() {
  if (!mStarted) return -1;
  // Loading the record again here would overwrite live changes that have not been saved yet.
  if (msActiveUniverse == this) return 0;
  DEUniverse::msTheUniverse = mEngineUniverse;
  // The outgoing universe must be saved before the load, or its latest changes would be lost.
  if (msActiveUniverse) msActiveUniverse->mContext->SaveContext();
  if (mContext) mContext->LoadContext();
  msActiveUniverse = this;
  return 0;
}

long DvrUniverse::Deactivate() {
  if (!mStarted) return -1;
  if (!msActiveUniverse) return -2;
  if (msActiveUniverse != this) return -3;
  // The universe stays linked and hands over to the one before it, or else to the one after it. In
  // A, C, B with C active, A takes over; a universe alone in the list leaves none active.
  DvrUniverse* next = mPrev ? mPrev : mNext;
  mContext->SaveContext();
  if (next) next->mContext->LoadContext();
  msActiveUniverse = next;
  return 0;
}

long DvrUniverse::RemoveFromList() {
  if (!mStarted) return -1;
  Unlink();
  return 0;
}

void DvrUniverse::Unlink() {
  if (msActiveUniverse == this) {
    mContext->SaveContext();
    // Unlike Deactivate, this prefers the following universe: in A, C, B with C active, B takes
    // over.
    DvrUniverse* next = mNext ? mNext : mPrev;
    if (!next) {
      msActiveUniverse = nullptr;
      return;
    }
    msActiveUniverse = next;
    next->mContext->LoadContext();
  } else if (DEUniverse::msTheUniverse == mEngineUniverse && msActiveUniverse) {
    // An inactive universe leaves the live globals alone, but the engine's current-universe
    // pointer may still name its engine universe and is turned to the active one's.
    DEUniverse::msTheUniverse = msActiveUniverse->mEngineUniverse;
  }
  if (mNext) mNext->mPrev = mPrev;
  if (mPrev) mPrev->mNext = mNext;
  // Cleared links make a second call harmless. RemoveFromList leaves mStarted set, so the
  // destructor comes through here again.
  mNext = mPrev = nullptr;
}

const char* DvrUniverse::DravoTempPath() {
  static BString text;
  // The path object is a temporary; copying its text into the static string keeps the returned
  // pointer valid.
  text = DEUniverse::DravoTempPath().GetFullPath();
  return text.c_str();
}

void DvrUniverse::SetDravoTempPath(const char* posixPath) {
  if (!posixPath) return;
  DEUniverse::SetDravoTempPath(BPath(posixPath, BPath::kPosixPath, nullptr));
}

const char* DvrUniverse::DravoVersionString() { return DEUniverse::mDravoVersionString.c_str(); }

const char* DvrUniverse::DravoDocFileLocation(const char* name) {
  static BString result;
  result = "";
  if (!name || !*name) return result.c_str();
  // The first pass includes the content subfolder, the second leaves it out. With no subfolder
  // set, both look in the same place.
  for (int withSubfolder = 1; withSubfolder >= 0; --withSubfolder) {
    BPath file(DravoContentLocation(withSubfolder != 0), BPath::kPosixPath, nullptr);
    file.AppendPath("Documentation", BPath::kPosixPath, false);
    file.AppendPath(name, BPath::kPosixPath, true);
    if (file.FileExists()) {
      result = file.GetFullPath();
      return result.c_str();
    }
  }
  BPath file(mAppFolder.c_str(), BPath::kPosixPath, nullptr);
  file.AppendPath(name, BPath::kPosixPath, true);
  if (file.FileExists()) result = file.GetFullPath();
  return result.c_str();
}

void DvrUniverse::AssignDvrAppFlavorAndVersionStrings(const char* appFolder) {
  // There is no application bundle on this system: the program is the plain
  // flavour and its version is the project's own.
  if (!appFolder || !BPath(appFolder, BPath::kPosixPath, nullptr).DirExists()) return;
  DvrFlavorAndVersion result = DvrFlavorAndVersionFromBundle("Dravo.app", DRAVO_BUNDLE_VERSION);
  DEUniverse::mDravoFlavorString = result.flavor.c_str();
  DEUniverse::mDravoVersionString = result.version.c_str();
}
