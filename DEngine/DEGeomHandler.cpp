#include "DEGeomHandler.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "BCStringHelpers.h"
#include "BCriticalSection.h"
#include "BFileNameUtils.h"
#include "BFileSearch.h"
#include "BZFile.h"
#include "PB_Assert.h"
#include "DEFigure.h"
#include "DEParser.h"
#include "DEUniverse.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_Primitives.h"
#include "GEOM_Repair.h"

DEGeomHandler* gGeomHandler = nullptr;
int64_t gCurGeomHandlerFigureID = 1;
int16_t gDefaultVolumeRefNum = 0;
int64_t gDefaultDirID = 0;
float gGeomHandlerOffset[3] = {0.0f, 0.3487f, 0.0f};
DEWavefrontTranslationProc gReadWavefrontFileTranslation = nullptr;
void* gReadWavefrontFileTranslationData = nullptr;

namespace {

const char* const kSource = "DEngine/DEGeomHandler";
const char* const kFullBody = "_FULL_BODY_";

// One lock for every cache; recursive, so freeing through DeleteGeom while
// holding it is fine.
BCriticalSection& GeomHandlerSect() {
  static BCriticalSection sect;
  return sect;
}

std::string& SceneFolder() {
  static std::string folder;
  return folder;
}

// How many DEKeepSceneFolderForGeometry scopes are open.
int& SceneFolderKept() {
  static int depth = 0;
  return depth;
}

std::string NameOf(const char* from) { return from ? from : ""; }

}  // namespace

void DESetSceneFolderForGeometry(const char* folder) {
  if (SceneFolderKept() > 0) return;
  SceneFolder() = folder ? folder : "";
}

DEKeepSceneFolderForGeometry::DEKeepSceneFolderForGeometry() : fFolder(SceneFolder()) { ++SceneFolderKept(); }

DEKeepSceneFolderForGeometry::~DEKeepSceneFolderForGeometry() {
  --SceneFolderKept();
  SceneFolder() = fFolder;
}

// ---------------------------------------------------------------------------
// items

DEGeomItem::DEGeomItem()
    : geom(nullptr), useCount(1), resType(0), resID(0), volume(0), folder(0), figureID(-1) {}

DEGeomItem::~DEGeomItem() {
  if (!geom) return;
  if (gGeomHandler)
    gGeomHandler->DeleteGeom(geom);
  else
    GEOM_Free(geom);
  geom = nullptr;
}

void DEGeomItem::IncrementUse() {
  const bool wasUsed = useCount > 0;
  ++useCount;
  if (wasUsed && geom) GEOM_SetShared(geom, true);
}

void DEGeomItem::DecrementUse() {
  if (useCount <= 0) {
    PB_CallAssert_(kSource, __LINE__);
    useCount = 0;
  } else {
    --useCount;
  }
  if (useCount <= 1 && geom) GEOM_SetShared(geom, false);
}

bool DEGeomItem::MatchesPath(const char* file, int64_t vol, int64_t dir) const {
  return file && *file && !fileName.empty() && strcasecmp(fileName.c_str(), file) == 0 && folder == dir &&
         volume == vol;
}

bool DEGeomItem::MatchesNameAndPath(const char* wanted, const char* file, int64_t vol, int64_t dir) const {
  if (!MatchesPath(file, vol, dir)) return false;
  return name == NameOf(wanted) || name == "*";
}

// ---------------------------------------------------------------------------
// the cache

DEGeomHandler::DEGeomHandler() : fItemCount(0), fItems(8) {
  gGeomHandlerOffset[0] = 0.0f;
  gGeomHandlerOffset[1] = 0.3487f;
  gGeomHandlerOffset[2] = 0.0f;
}

DEGeomHandler::~DEGeomHandler() {
  BCriticalSectionLocker lock(GeomHandlerSect());
  // Remaining items go with the cache; their meshes are freed directly.
  DEGeomHandler* current = gGeomHandler;
  if (gGeomHandler == this) gGeomHandler = nullptr;
  for (long i = fItems.GetCount() - 1; i >= 0; --i) {
    DEGeomItem* item = ItemAt(i);
    if (item && item->geom) {
      GEOM_Free(item->geom);
      item->geom = nullptr;
    }
    delete item;
  }
  while (fItems.GetCount() > 0) fItems.RemoveAt(0, 1);
  fItemCount = 0;
  if (current != this) gGeomHandler = current;
}

DEGeomItem* DEGeomHandler::FindItemByGeom(GEOM* geom) const {
  if (!geom) return nullptr;
  for (long i = 0; i < fItems.GetCount(); ++i)
    if (DEGeomItem* item = ItemAt(i))
      if (item->geom == geom) return item;
  return nullptr;
}

DEGeomItem* DEGeomHandler::FindByNameAndType(const char* name, int64_t resType, int16_t resID, int64_t volume,
                                             int64_t folder, const char* fileName) const {
  for (long i = 0; i < fItems.GetCount(); ++i) {
    DEGeomItem* item = ItemAt(i);
    if (!item) continue;
    if (fileName && *fileName) {
      if (item->MatchesNameAndPath(name, fileName, volume, folder)) return item;
    } else if (item->name == NameOf(name) && item->resType == resType && item->resID == resID) {
      return item;
    }
  }
  return nullptr;
}

DEGeomItem* DEGeomHandler::FindByFile(const char* fileName, int64_t volume, int64_t folder) const {
  for (long i = 0; i < fItems.GetCount(); ++i)
    if (DEGeomItem* item = ItemAt(i))
      if (item->MatchesPath(fileName, volume, folder)) return item;
  return nullptr;
}

void DEGeomHandler::RemoveItem(DEGeomItem* item) {
  fItems.Remove(item);
  --fItemCount;
  delete item;
}

int DEGeomHandler::AddGeom(GEOM* geom, const char* name, int64_t resType, int16_t resID, int64_t volume) {
  if (!geom) return 1;
  DEGeomItem* found = FindByNameAndType(name, resType, resID, volume, 0, nullptr);
  if (found && found->geom) {
    found->IncrementUse();
    return 1;
  }
  DEGeomItem* item = new DEGeomItem();
  item->geom = geom;
  item->resType = resType;
  item->resID = resID;
  item->name = NameOf(name);
  item->volume = volume;
  BCriticalSectionLocker lock(GeomHandlerSect());
  fItems.Add(item);
  ++fItemCount;
  return 1;
}

int DEGeomHandler::AddFileGeom(GEOM* geom, const char* name, int64_t volume, int64_t folder, const char* fileName,
                               int64_t figureID) {
  if (!geom) return 1;
  BCriticalSectionLocker lock(GeomHandlerSect());
  DEGeomItem* found = FindByNameAndType(name, 0, 0, volume, folder, fileName);
  if (found && found->geom) {
    found->IncrementUse();
    return 1;
  }
  DEGeomItem* item = new DEGeomItem();
  item->geom = geom;
  item->name = NameOf(name);
  item->volume = volume;
  item->folder = folder;
  item->fileName = NameOf(fileName);
  item->figureID = figureID;
  fItems.Add(item);
  ++fItemCount;
  return 1;
}

GEOM* DEGeomHandler::FindGeomByNameAndType(const char* name, int64_t resType, int16_t resID, bool loadIfMissing,
                                           bool addUse, const char* fileName, int64_t volume, int64_t folder) {
  DEGeomItem* match = FindByNameAndType(name, resType, resID, volume, folder, fileName);
  if (!match && loadIfMissing && strcmp(name ? name : "", kFullBody) != 0) {
    DEGeomItem* full = FindByNameAndType(kFullBody, 0, 0, volume, folder, fileName);
    if (full && full->geom) match = LoadBodyPartGeom(name, fileName, false);
  }
  if (!match) return nullptr;
  if (addUse) match->IncrementUse();
  return match->geom;
}

DEGeomItem* DEGeomHandler::LoadBodyPartGeom(const char* name, const char* fileName, bool keepUse) {
  if (!name) return nullptr;
  if (strlen(name) > 31) PB_CallAssert_(kSource, __LINE__);
  DEGeomItem* existing = FindByNameAndType(name, 0, 0, gDefaultVolumeRefNum, gDefaultDirID, fileName);
  if (existing && existing->geom) return nullptr;
  DEGeomItem* full = FindByNameAndType(kFullBody, 0, 0, gDefaultVolumeRefNum, gDefaultDirID, fileName);
  if (!full || !full->geom) {
    PB_CallAssert_(kSource, __LINE__);
    return nullptr;
  }
  GEOM* cut = GEOM_GetGroup(full->geom, name, 1);
  if (!cut) return nullptr;
  // Body parts carry the figure id of their full-body item, so that the
  // figure-wide counts reach them.
  AddFileGeom(cut, name, gDefaultVolumeRefNum, gDefaultDirID, fileName, full->figureID);
  DEGeomItem* item = FindItemByGeom(cut);
  if (item && !keepUse) item->DecrementUse();
  return item;
}

int DEGeomHandler::LoadFigureGeomsFromObjFile(const char* fileName, bool keepUse, bool* missing) {
  if (missing) *missing = false;
  if (FileLoaded(gDefaultVolumeRefNum, gDefaultDirID, fileName)) return 1;
  BString found;
  DEObjReadNotes notes;
  GEOM* geom = Dravo_FindAndReadWavefront(fileName, nullptr, &found, &notes);
  if (geom) DEWarnObjRead(fileName, notes);
  if (geom) {
    AddFileGeom(geom, kFullBody, gDefaultVolumeRefNum, gDefaultDirID, fileName, gCurGeomHandlerFigureID);
    if (DEGeomItem* item = FindItemByGeom(geom)) {
      item->foundPath = found;
      if (!keepUse) item->DecrementUse();
    }
    ++gCurGeomHandlerFigureID;
    return 1;
  }
  // A missing figure file still gets its marker, so that every body part
  // of it has something to show; the caller learns that it was missing.
  if (missing) *missing = true;
  DravoWarnUser(("Figure geometry file " + BString(fileName ? fileName : "") + " " +
                 (notes.problem.empty() ? BString("not found") : notes.problem) + ".")
                    .c_str());
  GEOM* marker = GEOM_MakeOriginGeom(0.05f);
  if (!marker) return 0;
  AddFileGeom(marker, "*", gDefaultVolumeRefNum, gDefaultDirID, fileName, -1);
  if (!keepUse)
    if (DEGeomItem* item = FindItemByGeom(marker)) item->DecrementUse();
  return 1;
}

int DEGeomHandler::LoadOneGeomFromObjFile(const char* fileName, bool keepUse) {
  if (FileLoaded(gDefaultVolumeRefNum, gDefaultDirID, fileName)) return 1;
  GEOM* geom = Dravo_FindAndReadWavefront(fileName, nullptr, nullptr);
  if (!geom) return 0;
  if (geom->NumMaterials() == 0) GEOM_MakeDefaultMaterial(geom);
  GEOM_PurgeUnusedMaterials(geom);
  AddFileGeom(geom, fileName, gDefaultVolumeRefNum, gDefaultDirID, fileName, -1);
  if (!keepUse)
    if (DEGeomItem* item = FindItemByGeom(geom)) item->DecrementUse();
  return 1;
}

int DEGeomHandler::LoadFigureGeomsFromDVXFile(int64_t, int64_t, const char*, bool) { return 1; }

int DEGeomHandler::IncrementUseOfGeom(GEOM* geom) {
  BCriticalSectionLocker lock(GeomHandlerSect());
  DEGeomItem* item = FindItemByGeom(geom);
  if (!item) return 0;
  item->IncrementUse();
  return 1;
}

int DEGeomHandler::DecrementUseOfGeom(GEOM* geom) {
  BCriticalSectionLocker lock(GeomHandlerSect());
  DEGeomItem* item = FindItemByGeom(geom);
  if (!item) return 0;
  item->DecrementUse();
  if (item->useCount < 1) RemoveItem(item);
  return 1;
}

bool DEGeomHandler::IsManagedGeom(GEOM* geom) {
  if (!geom) return false;
  BCriticalSectionLocker lock(GeomHandlerSect());
  return FindItemByGeom(geom) != nullptr;
}

void DEGeomHandler::DeleteGeom(GEOM* geom) {
  if (!geom) return;
  BCriticalSectionLocker lock(GeomHandlerSect());
  GEOM_Free(geom);
}

bool DEGeomHandler::OtherItemOfFile(const DEGeomItem* item) const {
  for (long i = 0; i < fItems.GetCount(); ++i)
    if (DEGeomItem* other = ItemAt(i))
      if (other != item && other->MatchesPath(item->fileName.c_str(), item->volume, item->folder)) return true;
  return false;
}

void DEGeomHandler::PurgeUnused() {
  BCriticalSectionLocker lock(GeomHandlerSect());
  for (;;) {
    DEGeomItem* unused = nullptr;
    // A figure file's full body stays while a body part of the file is
    // cached: the file reads as loaded then and is not read again, so a
    // figure of it made later cuts its parts from this full body.
    for (long i = 0; i < fItems.GetCount() && !unused; ++i)
      if (DEGeomItem* item = ItemAt(i))
        if (item->useCount <= 0 && !(item->name == kFullBody && OtherItemOfFile(item))) unused = item;
    if (!unused) break;
    RemoveItem(unused);
  }
}

void DEGeomHandler::IncrementUseOfFigure(int64_t figureID) {
  if (figureID == -1) return;
  for (long i = fItems.GetCount() - 1; i >= 0; --i)
    if (DEGeomItem* item = ItemAt(i))
      if (item->figureID == figureID) item->IncrementUse();
}

void DEGeomHandler::DecrementUseOfFigure(int64_t figureID) {
  if (figureID == -1) return;
  for (long i = fItems.GetCount() - 1; i >= 0; --i)
    if (DEGeomItem* item = ItemAt(i))
      if (item->figureID == figureID) item->DecrementUse();
}

void DEGeomHandler::DecrementUseOfFullBody(int64_t figureID) {
  if (figureID == -1) return;
  BCriticalSectionLocker lock(GeomHandlerSect());
  for (long i = fItems.GetCount() - 1; i >= 0; --i)
    if (DEGeomItem* item = ItemAt(i))
      if (item->figureID == figureID && item->name == kFullBody) item->DecrementUse();
}

DEGeomItem* DEGeomHandler::ItemByFigureID(int64_t figureID) {
  if (figureID == -1) return nullptr;
  // The full-body item holds the found path; body parts share its id.
  DEGeomItem* last = nullptr;
  for (long i = 0; i < fItems.GetCount(); ++i)
    if (DEGeomItem* item = ItemAt(i))
      if (item->figureID == figureID) {
        if (item->name == kFullBody) return item;
        last = item;
      }
  return last;
}

int64_t DEGeomHandler::FindFigureID(DEFigure* figure) {
  if (!figure) return -1;
  const char* file = figure->ResFileName();
  DEGeomItem* item = FindByFile(file, gDefaultVolumeRefNum, gDefaultDirID);
  return item ? item->figureID : -1;
}

bool DEGeomHandler::FileLoaded(int64_t volume, int64_t folder, const char* fileName) {
  return FindByFile(fileName, volume, folder) != nullptr;
}

bool DEGeomHandler::ResLoaded(int64_t resType, int16_t resID) {
  for (long i = 0; i < fItems.GetCount(); ++i)
    if (DEGeomItem* item = ItemAt(i))
      if (item->resType == resType && item->resID == resID) return true;
  return false;
}

// ---------------------------------------------------------------------------
// finding OBJ files

namespace {

// Whether the file holds gzip data whose reading stops at an error (cut
// short or damaged), found by reading it through once: the reason a mesh
// file that exists could not be read.
bool CompressedDataDamaged(const char* path) {
  if (!BZFile::StartsAsGzip(path)) return false;
  BZFile file(path, "rb");
  if (!file.IsOpen()) return false;
  while (file.fillBuffer()) {
  }
  return file.ReadFailed();
}

std::string RealFolder(const char* path) {
  if (!path || !*path) return std::string();
  char resolved[PATH_MAX];
  if (!realpath(path, resolved)) return std::string();
  return resolved;
}

bool Within(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.size() <= folder.size()) return false;
  if (path.compare(0, folder.size(), folder) != 0) return false;
  return folder.back() == '/' || path[folder.size()] == '/';
}

// A file named by scene content may only be read from the content roots,
// the application folder or the scene's folder, unless it is a file the
// program itself admitted for the read (a deleted figure's own geometry
// file, read again by its undo).
bool AllowedGeometryPath(const char* path) {
  const std::string real = RealFolder(path);
  if (real.empty()) return false;
  if (DEIsTrustedFile(real.c_str())) return true;
  for (long i = 0; i < BFileSearch::smRootPathStrList.GetCount(); ++i)
    if (Within(real, RealFolder(BFileSearch::smRootPathStrList[static_cast<int>(i)].c_str()))) return true;
  if (Within(real, RealFolder(DravoContentRootPath()))) return true;
  if (DEUniverse* universe = DEUniverse::TheUniverse())
    if (Within(real, RealFolder(universe->AppFolder().GetFullPath()))) return true;
  return Within(real, RealFolder(SceneFolder().c_str()));
}

bool FindGeomFile(BString& name) {
  return BFileSearch::FindFile(name, BFileSearch::kFileTypeGeom, false, nullptr, true, true);
}

// Where scene content of a name may lie: an absolute name as it is, a
// relative one beside the scene, in the content roots or the application
// folder, in the order they are looked at.
std::vector<std::string> ContentCandidates(const char* name) {
  std::vector<std::string> candidates;
  if (name[0] == '/') {
    candidates.push_back(name);
  } else {
    const auto under = [&candidates, name](const std::string& folder) {
      if (!folder.empty()) candidates.push_back(folder + "/" + name);
    };
    under(SceneFolder());
    under(DravoContentRootPath() ? DravoContentRootPath() : "");
    for (long i = 0; i < BFileSearch::smRootPathStrList.GetCount(); ++i)
      under(BFileSearch::smRootPathStrList[static_cast<int>(i)].c_str());
    if (DEUniverse* universe = DEUniverse::TheUniverse()) under(universe->AppFolder().GetFullPath());
  }
  return candidates;
}

// Whether a relative name, taken from the scene's folder, names a file that
// is there but lies outside the folders the scene may read ("../box.obj"):
// such a file is refused, not missing.
bool BesideSceneButRefused(const char* name) {
  const std::string& folder = SceneFolder();
  if (folder.empty() || !name || !*name || name[0] == '/' || strpbrk(name, ":\\")) return false;
  const std::string candidate = folder + "/" + name;
  struct stat info;
  return stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && !AllowedGeometryPath(candidate.c_str());
}

}  // namespace

bool DEFindAllowedContentFile(const char* name, BString& found) {
  if (!name || !*name) return false;
  for (const std::string& path : ContentCandidates(name)) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (!AllowedGeometryPath(path.c_str())) continue;
    found = RealFolder(path.c_str()).c_str();
    return true;
  }
  return false;
}

bool DENamesContentFolder(const char* name) {
  if (!name || !*name) return false;
  for (const std::string& path : ContentCandidates(name)) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && AllowedGeometryPath(path.c_str())) return true;
  }
  return false;
}

bool DEFindBesideScene(const char* name, unsigned int fileType, BString& found) {
  const std::string& folder = SceneFolder();
  if (folder.empty() || !name || !*name || name[0] == '/' || strpbrk(name, ":\\")) return false;
  // The content roots keep their place before the scene's folder.
  for (long i = 0; i < BFileSearch::smRootPathStrList.GetCount(); ++i) {
    BString probe(name);
    if (BFileSearch::CheckExistsUnderRoot(static_cast<int32_t>(i), probe, fileType)) return false;
  }
  const std::string candidate = folder + "/" + name;
  struct stat info;
  if (stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (!AllowedGeometryPath(candidate.c_str())) return false;
  found = candidate.c_str();
  return true;
}

void DEWarnObjRead(const char* fileName, const DEObjReadNotes& notes) {
  const BString file(fileName ? fileName : "");
  if (!notes.problem.empty()) {
    DravoWarnUser(("Geometry file " + file + " " + notes.problem + "; the object is left out.").c_str());
    return;
  }
  // A file of nothing but faces that name no vertex is told once, as a
  // file without polygons, with why.
  if (notes.empty) {
    const BString why = notes.droppedFaces == 1  ? BString(": its one face names a vertex the file does not have")
                        : notes.droppedFaces > 1 ? BString::Format(": its %ld faces name vertices the file does not have",
                                                                   notes.droppedFaces)
                                                 : BString();
    DravoWarnUser(("Geometry file " + file + " holds no polygons the system reads" + why + ".").c_str());
  } else if (notes.droppedFaces > 0) {
    DravoWarnUser(BString::Format("Geometry file %s: left out %ld face%s with a corner that names no vertex of the file.",
                                  file.c_str(), notes.droppedFaces, notes.droppedFaces == 1 ? "" : "s")
                      .c_str());
  }
}

bool DEFindGeometryFile(const char* fileName, BString& found, BString* problem) {
  if (problem) *problem = "";
  if (!fileName || !*fileName) {
    if (problem) *problem = "not found";
    return false;
  }
  BString name(fileName);
  if (gReadWavefrontFileTranslation) gReadWavefrontFileTranslation(name, gReadWavefrontFileTranslationData);
  // A relative name no content root holds is the file beside the scene
  // being read: in a process that read another scene first, the file search
  // would answer with that scene's file of the same name.
  BString beside;
  bool have = DEFindBesideScene(name.c_str(), BFileSearch::kFileTypeGeom, beside);
  if (!have && strpbrk(name.c_str(), ":\\")) {
    // The same relative name in Windows or classic form ("a\box.obj",
    // ":a:box.obj") names the same file: the search below finds a file by
    // its name alone, and would give another folder's file of that name.
    const BPath slash(name.c_str(), BPath::kDetectPath, nullptr);
    if (slash.IsRelative()) have = DEFindBesideScene(slash.GetPath(), BFileSearch::kFileTypeGeom, beside);
  }
  if (have)
    name = beside;
  else
    have = FindGeomFile(name);
  if (!have) {
    BString classic(name);
    if (strchr(classic.c_str(), '\\') && strlen(classic.c_str()) < 1000) {
      char mac[1024];
      if (PcToMacPath(classic.c_str(), mac) == 0) classic = mac;
    }
    char posix[1024];
    BString retry;
    if (MacFilePathToDarwinPath(classic.c_str(), posix, 0, 0) == 0) {
      retry = posix;
    } else {
      const char* runtime = strstr(classic.c_str(), ":Runtime");
      retry = runtime ? runtime : classic.c_str();
    }
    have = FindGeomFile(retry);
    if (have) name = retry;
  }
  if (!have) {
    // A folder of the name is no file the search takes: say so, not that
    // there is nothing.
    if (problem)
      *problem = DENamesContentFolder(fileName) ? "is a folder, not a file"
                 : BesideSceneButRefused(name.c_str()) ? "lies outside the folders the scene may read"
                                                       : "not found";
    return false;
  }
  if (!AllowedGeometryPath(name.c_str())) {
    BString text("Geometry file refused, it lies outside the content folders: ");
    text += fileName;
    DravoLogMessage("Warning", text.c_str());
    if (problem) *problem = "lies outside the folders the scene may read";
    return false;
  }
  found = name;
  return true;
}

GEOM* Dravo_FindAndReadWavefront(const char* fileName, GEOM_ProgressProc progress, BString* foundPath,
                                 DEObjReadNotes* notes) {
  if (notes) *notes = DEObjReadNotes();
  BString name;
  if (!DEFindGeometryFile(fileName, name, notes ? &notes->problem : nullptr)) return nullptr;
  long dropped = 0;
  // Without notes the reader itself warns of faces it leaves out.
  GEOM* geom = GEOM_ReadWavefront(name.c_str(), progress, notes ? &dropped : nullptr);
  if (foundPath) *foundPath = name;
  if (notes) {
    if (!geom)
      notes->problem = CompressedDataDamaged(name.c_str())
                           ? "has damaged compressed data (it is cut short or corrupted)"
                           : "could not be read";
    notes->droppedFaces = dropped;
    notes->empty = geom && geom->numbElems == 0;
  }
  return geom;
}
