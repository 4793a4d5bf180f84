/*
 * Keeps a scene's list of texture records and drives how they are found, marked as used, loaded,
 * freed and reloaded. A texture is referred to by its 1-based place in fMaps, with 0 for none, so
 * records are only appended until the whole list is cleared. A load first marks what the scene's
 * lights, actors and figures reach through their shader trees, then has the Kesmire interface
 * update the materials. Freeing drops loaded data but keeps records and indexes. The functions at
 * the end add records while a scene file is parsed and write them back as map lines.
 */
#include "DETextureHandler.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "BFile.h"
#include "BFilePicker.h"
#include "BFileSearch.h"
#include "BPath.h"
#include "BPixMap.h"
#include "DEActor3D.h"
#include "DECamera.h"
#include "DEDisplayGlobals.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderTree.h"
#include "DELight.h"
#include "DEMapInfo.h"
#include "DEMaterialBlock.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneObject.h"
#include "DETextureCache.h"
#include "DEUniverse.h"
#include "MEM.h"
#include "MEMaterial.h"
#include "PB_Assert.h"
#include "TR_Objects.h"
#include "TR_Platform.h"
#include "XMLStringRes.h"

// The constructor does not set this; the destructor clears it when it still points to the handler
// being destroyed. The free functions below test it for null before use.
DETextureHandler* gTextureHandler = nullptr;
// Raised when a non-empty map name has been taken in, whether or not a file of that name exists.
bool gGotGoodTexture = false;
// Read only when a handler is constructed, so a later change leaves the resolution of existing
// handlers alone.
int DETextureHandler::smDefaultTextureResolution = 0;

namespace {

const char kSource[] = "DETextureHandler.cpp";

DEHidLineResolver* Display() { return static_cast<DEHidLineResolver*>(gHidLineResolver); }

BString PlaceholderName() { return XMLStringResGetLocStr(1029, 4, "NO_MAP"); }

// The path style is detected from the text, so names written with either separator give their last
// part, extension included.
BString FileNameOf(const char* name) {
  BString file;
  BPath(name, BPath::kDetectPath).GetFileName(&file, true);
  return file;
}

// The folders of a path text, outermost first, as case-free text: either
// separator, no empty or "." parts, no drive letter, and no leading ".."
// (a relative name says nothing of the folders above it).
std::vector<std::string> FolderParts(const char* path) {
  // For example "C:\Runtime\Textures\Wood.png" splits into "c:", "runtime", "textures" and
  // "wood.png"; dropping the file and the drive leaves "runtime", "textures". A ".." after a named
  // folder is kept as a part of its own, not collapsed.
  std::vector<std::string> parts;
  std::string part;
  for (const char* c = path;; ++c) {
    if (*c == '/' || *c == '\\' || *c == '\0') {
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
      if (*c == '\0') break;
      continue;
    }
    part += static_cast<char>(tolower(static_cast<unsigned char>(*c)));
  }
  if (!parts.empty()) parts.pop_back();  // the file itself
  if (!parts.empty() && parts.front().size() == 2 && parts.front()[1] == ':') parts.erase(parts.begin());
  while (!parts.empty() && parts.front() == "..") parts.erase(parts.begin());
  return parts;
}

// Two paths of one file name may name one file when either gives no folder
// or the folders one gives are the innermost folders of the other (a name
// relative to a content folder and its full path). Otherwise they lie in
// different folders and are two textures.
bool MayBeOneFile(const char* a, const char* b) {
  // "textures/wood.png" gives one folder and "/content/textures/wood.png" two; compared from the
  // innermost outwards "textures" agrees, so they may be one file. "/a/wood.png" and "/b/wood.png"
  // do not agree. A name without folders agrees with everything.
  const std::vector<std::string> pa = FolderParts(a), pb = FolderParts(b);
  const std::vector<std::string>& inner = pa.size() <= pb.size() ? pa : pb;
  const std::vector<std::string>& outer = pa.size() <= pb.size() ? pb : pa;
  // The three-iterator form of std::equal needs the second range to be at least as long as the
  // first, which is why the shorter list was picked as inner.
  return std::equal(inner.rbegin(), inner.rend(), outer.rbegin());
}

// A relative name (a map line's bare file name) is not a path from the
// working folder: it stands for the file the scene's content search finds
// for it, beside the scene or in a content folder.
bool StatTextureName(const char* name, struct stat* info) {
  if (!name || !*name) return false;
  if (stat(name, info) == 0) return true;
  // A full path that cannot be read is not searched for elsewhere, since a file found in another
  // folder would not be the one it names.
  if (name[0] == '/') return false;
  const BString found = DEResolveTextureFile(DEScene::msCurrentScene, name);
  return !found.empty() && stat(found.c_str(), info) == 0;
}

// Names are matched without regard to case, as on the file systems scene
// content comes from. Where case matters, "Wood.png" and "wood.png" can be
// two pictures side by side: a name whose file name differs from the
// record's in case only, when both name files that are there and are not
// one file, is another texture. A full path names its file outright: when
// that file and the record's are both there and are not one file, the path
// is another texture as well, though the record was named without folders
// (a bare "wood.png" found in one folder is not "/other/wood.png").
bool OtherFileOfOtherCase(DEMapInfo* map, const char* name) {
  const BString file = FileNameOf(name);
  if (strcasecmp(file.c_str(), map->FileName()) != 0) return false;
  // The same spelling without a leading slash gives nothing to settle, so the disk is not touched
  // for the common case.
  if (strcmp(file.c_str(), map->FileName()) == 0 && name[0] != '/') return false;
  struct stat asked, held;
  if (!StatTextureName(name, &asked)) return false;
  // A record not resolved yet holds its name as given.
  if (stat(map->FullPath(), &held) != 0 && !StatTextureName(map->OrigPathStr(), &held)) return false;
  // Device and inode together identify a file, so links and different spellings of one file count
  // as the same texture.
  return asked.st_dev != held.st_dev || asked.st_ino != held.st_ino;
}

// The record still answers to the name, without regard to case: the name is
// its stored file name, or names a file of that name that may be the
// record's own (the same path, or one without folders, or one whose folders
// agree with the record's as far as both go).
bool Answers(DEMapInfo* map, const char* name) {
  if (!map || !name) return false;
  // This test has to come first: the caseless comparisons below would accept "wood.png" for a
  // record of "Wood.png" even when both files exist side by side.
  if (OtherFileOfOtherCase(map, name)) return false;
  if (strcasecmp(map->FileName(), name) == 0) return true;
  if (strcasecmp(FileNameOf(name).c_str(), map->FileName()) != 0) return false;
  if (strcasecmp(map->OrigPathStr(), name) == 0 || strcasecmp(map->FullPath(), name) == 0) return true;
  // A file of the same name in another folder is another texture.
  return MayBeOneFile(map->OrigPathStr(), name) || MayBeOneFile(map->FullPath(), name);
}

// Outside custom rendering, only objects shown in one of these two styles have their textures
// loaded or their shaders reloaded, apart from lights, which ReloadActor exempts.
bool TextureStyle(int style) { return style == 10 || style == 17; }

// An actor that fails this test is passed over by LoadActor and ReloadActor, and by MarkActor
// during custom rendering. A figure's own material chain is walked separately from its actors.
bool TakenWhileRendering(DEActor3D* actor) {
  return actor->IsA(DESceneObject::kPropKind) || actor->IsA(DESceneObject::kLight) ||
         (actor->Flags() & DEActor3D::kFlagOwnMaterials) != 0;
}

// The materials of an actor, or of a figure (its chain).
template <class Fn>
void ForActorMaterials(DEActor3D* actor, Fn fn) {
  for (long i = 0; i < actor->NumOwnMaterials(); ++i)
    if (MEMaterial* m = actor->OwnMaterial(i)) fn(m);
}

// fNext is read after fn returns, so fn must leave the material alive and linked as it was.
template <class Fn>
void ForChain(MEMaterial* first, Fn fn) {
  for (MEMaterial* m = first; m; m = m->fNext) fn(m);
}

// The current application folder is the working folder for the scope.
class AppFolderScope {
 public:
  // Relative names are resolved against the working folder, so searches and loads hold one of
  // these; the destructor restores the folder on every return path.
  AppFolderScope() { fPicker.SetRelativeAppFolder(nullptr); }
  ~AppFolderScope() { fPicker.RestoreDir(); }

 private:
  BFilePicker fPicker;
};

// Hands an SDK-served texture back to the front end's release callback.
void ReleaseSDKTexture(TR_pixMap* map) {
  // Installed as the unload hook of the pix map made in LoadTextureByIndex. The data pointer is
  // cleared even when there is no callback, so a second call hands nothing back twice; the
  // TR_pixMap itself is not freed here.
  if (!map) return;
  if (sKesmireInterface && sKesmireInterface->TextureDone() && map->data) sKesmireInterface->TextureDone()(map->data);
  map->data = nullptr;
}

}  // namespace

// ---- construction and the list ----

DETextureHandler::DETextureHandler(DEScene* scene) : fScene(scene) {
  fNeedsLoad = true;
  fForRender = false;
  // Must be set before InitializeTextureList, which passes fForceRes to each record it creates.
  fForceRes = fPreviewRes = smDefaultTextureResolution;
  fPowerOfTwo = false;
  InitializeTextureList();
}

DETextureHandler::~DETextureHandler() {
  ClearTextureList();
  fLookup.clear();
  if (gTextureHandler == this) gTextureHandler = nullptr;
}

// Each entry is a heap-allocated holder that points to a heap-allocated record, and both are
// deleted here. Holders handed out by GetTextureByName and all indexes are invalid afterwards. The
// list is left closed, so AddTextureMap returns 0 until InitializeTextureList opens it again.
void DETextureHandler::ClearTextureList() {
  FreeTextures();
  std::vector<DEMapInfo**> maps;
  maps.swap(fMaps);
  fHaveList = false;
  for (DEMapInfo** holder : maps) {
    delete *holder;
    delete holder;
  }
  fLookup.clear();
}

void DETextureHandler::InitializeTextureList() {
  ClearTextureList();
  // The list must be open before the placeholder is added, because AddTextureMap refuses to work
  // on a closed one.
  fHaveList = true;
  const BString placeholder = PlaceholderName();
  // The placeholder goes into an empty list and so gets index 1, which FullPathFromName relies on.
  // The five toon ramps follow as 2 to 6, and scene textures start at 7.
  const long first = AddTextureMap(placeholder.c_str(), nullptr);
  if (DEMapInfo* map = GetTextureByIndex(static_cast<unsigned long>(first))) map->SetMissing();
  const char* root = DravoContentRootPath();
  static const char* const kToon[] = {"Runtime\\textures\\toon\\toon1.png", "Runtime\\textures\\toon\\toon2.png",
                                      "Runtime\\textures\\toon\\toon3.png", "Runtime\\textures\\toon\\toon4.png",
                                      "Runtime\\textures\\toon\\toon5.png"};
  for (const char* name : kToon) {
    // The toon ramps share one file-name pattern; each gets its own entry.
    auto** holder = new DEMapInfo*(new DEMapInfo());
    InitMapInfo(*holder, fForceRes, name, root && *root ? root : nullptr);
    fMaps.push_back(holder);
  }
}

void DETextureHandler::InitMapInfo(DEMapInfo* map, int resolution, const char* name, const char* rootFolder) {
  if (map) map->Init(resolution, name, rootFolder);
}

// Returns the 1-based index of the record that answers to the name, creating it when there is
// none, or 0 without a name or an open list. When a record already exists, rootFolder is ignored.
long DETextureHandler::AddTextureMap(const char* name, const char* rootFolder) {
  if (!name || !fHaveList) return 0;
  if (DEMapInfo** existing = GetTextureByName(name)) return GetIndexByMapInfo(existing);
  auto** holder = new DEMapInfo*(new DEMapInfo());
  InitMapInfo(*holder, fForceRes, name, rootFolder);
  fMaps.push_back(holder);
  return static_cast<long>(fMaps.size());
}

DEMapInfo* DETextureHandler::GetTextureByIndex(unsigned long index) {
  if (index == 0 || !fHaveList) return nullptr;
  // Index 0 is the ordinary value for no texture and gives null quietly; an index past the end is
  // a caller's error and is asserted.
  if (index > fMaps.size()) {
    PB_CallAssert_(kSource, __LINE__);
    return nullptr;
  }
  return *fMaps[index - 1];
}

DEMapInfo* DETextureHandler::GetBumpByIndex(unsigned long index) { return GetTextureByIndex(index); }

// Returns the holder rather than the record. Holders are allocated separately, so the pointer
// stays valid when fMaps grows, until the list is cleared.
DEMapInfo** DETextureHandler::GetTextureByName(const char* name) {
  if (!fHaveList || !name) return nullptr;
  auto hit = fLookup.find(name);
  if (hit != fLookup.end()) {
    // A remembered hit is checked again because a record's path can change when it is resolved and
    // files can come and go; a stale entry is dropped and the list searched afresh.
    if (Answers(*hit->second, name)) return hit->second;
    fLookup.erase(hit);
  }
  // The first record in list order wins. Failed searches are not remembered, so a record added
  // later is found.
  for (DEMapInfo** holder : fMaps) {
    if (Answers(*holder, name)) {
      fLookup[name] = holder;
      return holder;
    }
  }
  return nullptr;
}

void DETextureHandler::ClearLookupCache() { fLookup.clear(); }

namespace {

bool ExactMatch(DEMapInfo* map, const char* name) {
  if (strcmp(map->FileName(), name) == 0) return true;
  BString file;
  map->Path().GetFileName(&file, true);
  if (strcmp(file.c_str(), name) == 0) return true;
  return strcmp(map->FullPath(), name) == 0;
}

bool CaselessMatch(DEMapInfo* map, const char* name) {
  if (strcasecmp(map->FileName(), name) == 0) return true;
  BString file;
  map->Path().GetFileName(&file, true);
  if (strcasecmp(file.c_str(), name) == 0) return true;
  return strcasecmp(map->FullPath(), name) == 0;
}

}  // namespace

// Stricter than GetTextureByName: case must match, bump records are passed over and the disk is
// not consulted. Returns 0 when nothing matches.
int DETextureHandler::FindTextureIndex(const char* name) {
  if (!fHaveList || !name) return 0;
  for (size_t i = 0; i < fMaps.size(); ++i) {
    DEMapInfo* map = *fMaps[i];
    if (map && !map->Bump() && ExactMatch(map, name)) return static_cast<int>(i) + 1;
  }
  return 0;
}

// The counterpart for records flagged as bump maps, this time without regard to case.
int DETextureHandler::FindBumpIndex(const char* name) {
  if (!fHaveList || !name) return 0;
  for (size_t i = 0; i < fMaps.size(); ++i) {
    DEMapInfo* map = *fMaps[i];
    if (map && map->Bump() && CaselessMatch(map, name)) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Returns 0 when the name is known, -1 when it is not and -2 when its record is gone. The
// placeholder at index 1 succeeds with an empty path. fullPath may be null; otherwise it needs
// room for 1024 bytes.
int DETextureHandler::FullPathFromName(char* name, char* fullPath) {
  const int index = FindTextureIndex(name);
  if (fullPath) fullPath[0] = '\0';
  if (index > 1) {
    DEMapInfo* map = GetTextureByIndex(static_cast<unsigned long>(index));
    if (!map) return -2;
    if (fullPath) snprintf(fullPath, 1024, "%s", map->FullPath());
    return 0;
  }
  return index == 1 ? 0 : -1;
}

// Compares holder addresses, not names, so it answers only for a holder that is in this list.
long DETextureHandler::GetIndexByMapInfo(DEMapInfo** holder) {
  if (!fHaveList || !holder) return 0;
  for (size_t i = 0; i < fMaps.size(); ++i)
    if (fMaps[i] == holder) return static_cast<long>(i) + 1;
  return 0;
}

void DETextureHandler::SetRes(unsigned long index, int width, int height) {
  if (DEMapInfo* map = GetTextureByIndex(index)) map->SetRes(width, height);
}

void DETextureHandler::SetBumpRes(unsigned long index, int width, int height) {
  if (DEMapInfo* map = GetBumpByIndex(index)) map->SetRes(width, height);
}

BPixMap* DETextureHandler::GetMapPixMap(unsigned long index) {
  DEMapInfo* map = GetTextureByIndex(index);
  return map ? map->PixMap() : nullptr;
}

// ---- resolution and loading ----

void DETextureHandler::SetForceRes(int res) {
  // Loaded textures are dropped only when the value differs from both resolutions: with 512 forced
  // and 256 for preview, a change to 256 frees nothing, while 128 frees all.
  if (res != fForceRes && res != fPreviewRes) FreeTextures();
  fForceRes = res;
}

void DETextureHandler::SetGLPreviewRes(int res, bool reload, bool force) {
  if (res != fPreviewRes || force) FreeTextures();
  fForceRes = fPreviewRes = res;
  // FreeTextures sets fNeedsLoad, so a changed or forced resolution leads to a load here.
  // fPowerOfTwo is raised only for this load, where LoadTextureByIndex passes it on to the record.
  if (reload && fNeedsLoad) {
    fPowerOfTwo = true;
    LoadTextures(1, 0);
    fPowerOfTwo = false;
  }
}

void DETextureHandler::MarkAllTexturesUsed(bool used) {
  for (size_t i = fMaps.size(); i-- > 0;)
    if (*fMaps[i]) (*fMaps[i])->SetUsed(used);
}

// Returns 0 when the record was flagged or the current display uses no textures or bumps at all,
// and -1 when no record answers to the name.
int markTextureUsed(const char* name, DETextureHandler* handler, bool used) {
  if (!name || !*name || !handler) {
    PB_CallAssert_(kSource, __LINE__);
    return -1;
  }
  DEHidLineResolver* display = Display();
  if (gCustomRendered && display && !display->fScanlineRenderer && !display->fUseTextures && !display->fUseBumps)
    return 0;
  DEMapInfo** holder = handler->GetTextureByName(name);
  if (!holder) {
    char found[2048];
    // A name no record answers to is searched for on disk and the lookup repeated with the path
    // found, which may match a record registered under its full path.
    if (FindAnyTextureFile(name, found)) holder = handler->GetTextureByName(found);
  }
  if (!holder || !*holder) return -1;
  (*holder)->SetUsed(used);
  return 0;
}

// Needs an actor; MarkFigure has none for a figure's chain and therefore calls MarkMaterials
// directly.
void markUsedMaterialTextures(MEMaterial* material, DETextureHandler* handler, DEActor3D* actor) {
  if (!material || !handler || !actor) return;
  handler->MarkMaterials(material, actor, false);
}

void DETextureHandler::MarkMaterials(MEMaterial* material, DEActor3D* actor, bool figureRule) {
  if (!material) return;
  // The trees are brought up to date (without loading textures) first.
  DEScene* current = DEScene::msCurrentScene;
  // The nodes read below come from these trees, so marking before the update could miss a texture
  // just assigned or keep one just replaced.
  if (current && current->fKesmire) current->fKesmire->UpdateMaterial(material, false, actor);
  for (long layer = 0; layer < material->NumLayers(); ++layer) {
    auto* tree = static_cast<DEKesmireShaderTree*>(material->KesmireShaderTree(layer));
    if (!tree) continue;
    DEKesmireShaderNode* root = tree->RootNodeForCurrentRenderEngine(false);
    for (long i = 0; i < tree->NumNodes(); ++i) {
      DEKesmireShaderNode* node = tree->Node(i);
      if (!node || !dynamic_cast<DEKesmireInput*>(node->ImageSourceInput())) continue;
      const BString name = node->ImageSourceTexture();
      if (figureRule ? name.empty() : EmptyMapFilePath(name.c_str())) continue;
      // An image node that the root does not depend on adds nothing to the result, so its texture
      // is not marked and can be freed.
      if (!root || !tree->NodeDependsOnNode(root, node, 0)) continue;
      // Figure materials get a second try with the bare file name, for a stored path whose folders
      // do not agree with the record's.
      if (markTextureUsed(name.c_str(), this, true) == -1 && figureRule)
        markTextureUsed(FileNameOf(name.c_str()).c_str(), this, true);
    }
  }
}

void DETextureHandler::MarkActor(DEActor3D* actor, bool freeing) {
  if (!actor) return;
  const bool light = actor->IsA(DESceneObject::kLight);
  // When freeing, hidden actors count too, so that their textures survive until they are shown
  // again. Lights count even when switched off.
  if (!freeing && !light && !actor->GetOnOff()) return;
  if (gCustomRendered && !TakenWhileRendering(actor)) return;
  ForActorMaterials(actor, [&](MEMaterial* m) { markUsedMaterialTextures(m, this, actor); });
}

void DETextureHandler::MarkFigure(DEFigure* figure, bool freeing) {
  if (!figure) return;
  for (long i = 0; i < figure->NumActors(); ++i) MarkActor(figure->ActorAt(i), freeing);
  // Freeing looks at the chain whatever the display style, because a figure shown untextured now
  // may need its textures later.
  if (freeing || gCustomRendered || TextureStyle(figure->DisplayStyle()))
    ForChain(figure->Materials(), [&](MEMaterial* m) { MarkMaterials(m, nullptr, true); });
}

void DETextureHandler::LoadActor(DEActor3D* actor) {
  if (!actor || !actor->GetOnOff() || !TakenWhileRendering(actor)) return;
  if (gCustomRendered || TextureStyle(actor->DisplayStyle(false))) {
    ForActorMaterials(actor, [&](MEMaterial* m) {
      // One material at a time: the actor's list is not a linked chain.
      MEMaterial* next = m->fNext;
      // LoadMaterialTexture follows fNext; without this cut it would run on into whatever the
      // material is linked to. The link is restored right after the call.
      m->fNext = nullptr;
      LoadMaterialTexture(m, 0, 0, actor);
      m->fNext = next;
    });
  }
}

void DETextureHandler::LoadFigure(DEFigure* figure) {
  if (!figure) return;
  for (long i = 0; i < figure->NumActors(); ++i) LoadActor(figure->ActorAt(i));
  if (gCustomRendered || TextureStyle(figure->DisplayStyle())) LoadMaterialTexture(figure->Materials(), 0, 0, nullptr);
}

// Neither argument has an effect. Marking is finished for the whole scene before the first load,
// so a record shared by several objects has its flag settled by then.
void DETextureHandler::LoadTextures(unsigned char, unsigned char) {
  MarkAllTexturesUsed(false);
  if (fScene) {
    for (long i = 0; i < fScene->NumLights(); ++i) MarkActor(fScene->GetLight(i), false);
    for (long i = 0; i < fScene->NumActors(); ++i) MarkActor(fScene->ActorAt(i), false);
    for (long i = 0; i < fScene->NumFigures(); ++i) MarkFigure(fScene->FigureAt(i), false);
    for (long i = 0; i < fScene->NumActors(); ++i) LoadActor(fScene->ActorAt(i));
    for (long i = 0; i < fScene->NumFigures(); ++i) LoadFigure(fScene->FigureAt(i));
  }
  fNeedsLoad = false;
}

void DETextureHandler::LoadTexturesForRender(unsigned char a, unsigned char b) {
  // Raised only while the load runs, so code reached from it can tell a render load from a preview
  // load.
  fForRender = true;
  LoadTextures(a, b);
  fForRender = false;
}

void DETextureHandler::LoadTextureByIndex(unsigned long index, bool reload, bool previewOnly, bool, bool onlyIfUsed) {
  // When the front end supplies its own texture loader, the record is given a pix map that wraps
  // the loader's data. This route ignores reload, previewOnly and onlyIfUsed. If the small wrapper
  // cannot be allocated, the ordinary load below is used.
  if (index != 0 && fScene && fScene->fKesmire && fScene->fKesmire->SDKTextureLoad()) {
    DEMapInfo* map = GetTextureByIndex(index);
    if (!map) return;
    if (!map->ResolvePath(false, nullptr, true)) return;
    auto* engine = static_cast<TR_pixMap*>(TR_platform_calloc(nullptr, 1, sizeof(TR_pixMap)));
    if (engine) {
      engine->flags = DEMapInfo::kEngineSDK;
      engine->data = static_cast<uint8_t*>(fScene->fKesmire->SDKTextureLoad()(map->FullPath()));
      engine->unload = ReleaseSDKTexture;
      float exponent = 1.0f;
      DEKesmireOptions* settings = fScene->fKesmire->KesmireOptionsPtr();
      if (settings && settings->useGamma) {
        // The record's own gamma wins over the scene's: a gamma of 2.2 gives an exponent of about
        // 0.455. A linear file that follows the scene gamma keeps 1, as does every texture when
        // gamma is switched off.
        if (!map->UseSceneGamma())
          exponent = 1.0f / map->Gamma();
        else if (!map->IsLinearFile())
          exponent = settings->gamma > 0.0f ? 1.0f / settings->gamma : 1.0f;
      }
      engine->gammaExponent = exponent;
      map->SetKesmirePixMap(engine);
      map->SetUsed(true);
      return;
    }
  }
  if (gMemAllocFailed || index == 0 || !fScene) return;
  if (DEMapInfo* map = GetTextureByIndex(index)) map->LoadTexture(fForceRes, fPowerOfTwo, previewOnly, reload, onlyIfUsed);
}

void DETextureHandler::LoadMaterialTexture(MEMaterial* material, unsigned char, unsigned char, DEActor3D* actor) {
  AppFolderScope scope;
  if (gMemAllocFailed || !fScene) return;
  DEHidLineResolver* display = Display();
  // Outside custom rendering, or when the display uses neither the scanline renderer nor engine
  // textures, nothing is loaded.
  if (!gCustomRendered || !display || !(display->fScanlineRenderer || display->fEngineTextures))
    return;
  DEScene* current = DEScene::msCurrentScene;
  if (!current || !current->fKesmire) return;
  // The true argument makes this update load textures, unlike the one in MarkMaterials. The whole
  // chain from material onwards is covered.
  for (MEMaterial* m = material; m; m = m->fNext) current->fKesmire->UpdateMaterial(m, true, actor);
}

// ---- freeing ----

void DETextureHandler::FreeTexture(unsigned long index) {
  if (DEMapInfo* map = GetTextureByIndex(index)) map->FreeTexture();
}

// Records and their indexes survive. Those without a valid spec go back to unresolved, so the next
// load looks for their files again. The conversion queue emptied at the end belongs to the one
// process-wide cache, not to this handler.
void DETextureHandler::FreeTextures() {
  fNeedsLoad = true;
  for (size_t i = fMaps.size(); i-- > 0;) {
    DEMapInfo* map = *fMaps[i];
    if (!map) continue;
    map->FreeTexture();
    if (!map->SpecValid()) {
      map->SetState(DEMapInfo::kUnresolved);
      map->SetPathValid(false);
      map->SetUsed(false);
    }
  }
  DETextureCache::TheCache().ClearPending();
}

// Drops only the render engine's index and pix map; FreeTexture is not called, so the rest of the
// record stays as it is.
void DETextureHandler::FreeTexturesForRender() {
  for (size_t i = fMaps.size(); i-- > 0;) {
    DEMapInfo* map = *fMaps[i];
    if (!map) continue;
    map->SetKesmireIndex(-1);
    map->ClearKesmirePixMap();
  }
}

// Uses the same marks as LoadTextures but with the wider freeing rules, then frees what stayed
// unmarked. The marks are left set afterwards.
void DETextureHandler::FreeUnusedTextures() {
  MarkAllTexturesUsed(false);
  if (fScene) {
    for (long i = 0; i < fScene->NumLights(); ++i) MarkActor(fScene->GetLight(i), true);
    for (long i = 0; i < fScene->NumActors(); ++i) MarkActor(fScene->ActorAt(i), true);
    for (long i = 0; i < fScene->NumFigures(); ++i) MarkFigure(fScene->FigureAt(i), true);
  }
  for (size_t i = fMaps.size(); i-- > 0;) {
    DEMapInfo* map = *fMaps[i];
    if (map && !map->Used()) map->FreeTexture();
  }
  fNeedsLoad = false;
}

void DETextureHandler::ClearKesmireIndexes() {
  for (DEMapInfo** holder : fMaps)
    if (*holder) (*holder)->SetKesmireIndex(-1);
}

// ---- pending files and reloads ----

void DETextureHandler::ResolvePendingTextures(bool alsoUnresolved, bool* changed) {
  if (changed) *changed = false;
  for (size_t i = fMaps.size(); i-- > 0;) {
    DEMapInfo* map = *fMaps[i];
    if (!map) continue;
    const int state = map->State();
    // Pending records are always tried, unresolved ones only on request; resolved and missing ones
    // are left alone.
    if (state != DEMapInfo::kPending && !(alsoUnresolved && state == DEMapInfo::kUnresolved)) continue;
    bool found = false;
    map->ResolvePath(false, &found, true);
    // Materials are flagged for reload only for a caller that passes changed; without it the paths
    // are still resolved.
    if (changed && found && map->State() == DEMapInfo::kResolved) {
      *changed = true;
      fNeedsLoad = true;
      if (fScene) ReloadMaterialUsingTexture(static_cast<int>(i) + 1);
    }
  }
}

namespace {

// Flags the material for rebuilding when one of its layers reads the
// record's file.
void ReloadShaderMaterialUsingTexture(MEMaterial* material, DEMapInfo* map) {
  if (!material || !map) return;
  BString wanted;
  map->Path().GetFileName(&wanted, true);
  for (long layer = 0; layer < material->NumLayers(); ++layer) {
    auto* tree = static_cast<DEKesmireShaderTree*>(material->KesmireShaderTree(layer));
    if (!tree || wanted.empty()) return;
    for (long i = 0; i < tree->NumNodes(); ++i) {
      DEKesmireShaderNode* node = tree->Node(i);
      if (!node || !node->ImageSourceInput()) continue;
      const BString file = FileNameOf(node->ImageSourceTexture().c_str());
      // Only file names are compared, without folders or case, so a picture of the same name
      // elsewhere also triggers a rebuild. One match is enough, as the flag covers the whole
      // material.
      if (strcasecmp(file.c_str(), wanted.c_str()) != 0) continue;
      material->fShaderDirty = 1;
      return;
    }
  }
}

}  // namespace

void DETextureHandler::ReloadActor(DEActor3D* actor, int index) {
  if (!actor) return;
  const bool light = actor->IsA(DESceneObject::kLight);
  if (!light && !actor->GetOnOff()) return;
  if (!TakenWhileRendering(actor)) return;
  if (!gCustomRendered && !light && !TextureStyle(actor->DisplayStyle(false))) return;
  DEMapInfo* map = GetTextureByIndex(static_cast<unsigned long>(index));
  ForActorMaterials(actor, [&](MEMaterial* m) {
    // A material can refer to the record by one of its map indexes or by a file name in its shader
    // tree. The first case is handled here, the second by the call below, and both may apply.
    if (index == m->fTextureMapIndex || index == m->fReflectionMapIndex || index == m->fTransparencyMapIndex) {
      for (long layer = 0; layer < m->NumLayers(); ++layer) {
        auto* tree = static_cast<DEKesmireShaderTree*>(m->KesmireShaderTree(layer));
        if (tree) tree->SetAllModified(true, 15);
        if (light) actor->ValuesChanged();
      }
    }
    ReloadShaderMaterialUsingTexture(m, map);
  });
}

void DETextureHandler::ReloadFigure(DEFigure* figure, int index) {
  if (!figure) return;
  for (long i = 0; i < figure->NumActors(); ++i) ReloadActor(figure->ActorAt(i), index);
  if (gCustomRendered || TextureStyle(figure->DisplayStyle())) {
    DEMapInfo* map = GetTextureByIndex(static_cast<unsigned long>(index));
    ForChain(figure->Materials(), [&](MEMaterial* m) { ReloadShaderMaterialUsingTexture(m, map); });
  }
}

void DETextureHandler::ReloadMaterialUsingTexture(int index) {
  // Index 0 means no texture, and unassigned map slots could match it, so it must not get through.
  if (index < 1 || !fScene) return;
  for (long i = 0; i < fScene->NumLights(); ++i) ReloadActor(fScene->GetLight(i), index);
  for (long i = 0; i < fScene->NumActors(); ++i) ReloadActor(fScene->ActorAt(i), index);
  for (long i = 0; i < fScene->NumFigures(); ++i) ReloadFigure(fScene->FigureAt(i), index);
}

// ---- free functions ----

long AddDravoMapFile(const char* name, bool linear) {
  if (!name || !*name || !gTextureHandler) return 0;
  const long before = gTextureHandler->NumImageMaps();
  const long index = gTextureHandler->AddTextureMap(name, nullptr);
  // Only a new record is made linear. With 6 records before the call, index 7 is new; an index of
  // 6 or less belongs to a record that keeps the gamma it was given earlier.
  if (index > before && index > 0 && linear) {
    if (DEMapInfo* map = gTextureHandler->GetTextureByIndex(static_cast<unsigned long>(index))) {
      map->SetGamma(1.0f);
      map->SetUseSceneGamma(false);
    }
  }
  gGotGoodTexture = true;
  return index;
}

// found must have room for 2048 bytes and is written only on success. The name is tried as given
// first, then as a bare file name, which helps with paths stored on another machine.
bool FindAnyTextureFile(const char* name, char* found) {
  if (!name || !found || EmptyMapFilePath(name)) return false;
  AppFolderScope scope;
  BString text(name);
  bool ok = BFileSearch::FindFile(text, BFileSearch::kFileTypeImage, false, nullptr, false, true);
  if (!ok) {
    text = FileNameOf(name);
    ok = !text.empty() && BFileSearch::FindFile(text, BFileSearch::kFileTypeImage, false, nullptr, false, true);
  }
  if (!ok) return false;
  snprintf(found, 2048, "%s", text.c_str());
  return true;
}

int CompDownTexMap(int size, bool powerOfTwo, DEMapInfo* map) {
  return map ? map->CompDownTexMap(size, powerOfTwo) : -2;
}

// ---- scene-file map lines ----

void* varnikDocCmd_textureInfoBlock(BFile* file, DEParser* parser, char*, char*, void*) {
  // A parser of its own reads the block, so the two map commands are known only inside it; scene
  // and data are shared with the outer parser.
  DEParser sub;
  if (parser) {
    sub.SetScene(parser->Scene());
    sub.SetData(parser->Data());
  }
  sub.AddCommand("textureMap", movieInfoCmd_getMap, false);
  sub.AddCommand("bumpMap", movieInfoCmd_getMap, false);
  sub.ParseAsciiStream(file);
  return nullptr;
}

void* movieInfoCmd_getMap(BFile* file, DEParser*, char* keyword, char*, void* out) {
  long* slot = static_cast<long*>(out);
  // The slot holds -1 until the line is understood, 0 for an empty map name, and otherwise the
  // record's index.
  if (slot) *slot = -1;
  if (!file || !keyword) return nullptr;
  // Room for any name the system can open: a name cut shorter would name
  // another image, which would be read and saved in its place.
  char name[PATH_MAX + 8] = {0};
  DEReadLineInto(file, name, sizeof(name), true);
  if (EmptyMapFilePath(name)) {
    if (slot) *slot = 0;
    return nullptr;
  }
  long index = -1;
  if (strcmp(keyword, "textureMap") == 0 || strcmp(keyword, "reflectionMap") == 0) {
    index = gTextureHandler ? gTextureHandler->AddTextureMap(name, nullptr) : 0;
    gGotGoodTexture = true;
  } else if (strcmp(keyword, "bumpMap") == 0 || strcmp(keyword, "transparencyMap") == 0) {
    const long before = gTextureHandler ? gTextureHandler->NumImageMaps() : 0;
    index = gTextureHandler ? gTextureHandler->AddTextureMap(name, nullptr) : 0;
    // Bump and transparency maps hold values, not colours, so a new record gets gamma 1. A file
    // already listed as a colour texture keeps its setting, since both uses share one record.
    if (index > before && gTextureHandler) {
      if (DEMapInfo* map = gTextureHandler->GetTextureByIndex(static_cast<unsigned long>(index))) {
        map->SetGamma(1.0f);
        map->SetUseSceneGamma(false);
      }
    }
    gGotGoodTexture = true;
  }
  if (slot) *slot = index;
  long ignored = 0;
  // Consumes the two numbers writeMapInfo puts after the name, so that the parser resumes at the
  // next keyword; their values are not used.
  if (file->getlong(&ignored)) file->getlong(&ignored);
  return nullptr;
}

int writeMapInfo(BFile* file, DEMapInfo* map, const char* keyword) {
  if (!file || !map || !keyword) return -1;
  BString path;
  // In another language a name found in string table 1029, such as the placeholder's, is written
  // as a reference like GetStringRes(1029,4), so the scene does not depend on the language it was
  // saved in.
  const int n = (gXMLStringRes && gXMLStringRes->getLang() != XMLStringRes::kLangEnglish)
                    ? DEParser::FindMatchingStringRes(map->FileName(), 1029)
                    : -1;
  if (n > 0) {
    char text[64];
    snprintf(text, sizeof(text), "GetStringRes(1029,%ld)", static_cast<long>(n));
    path = text;
  } else {
    path = map->FilePathForWrite(false);
  }
  // The name stands alone in quotes on the first line and the two zeros follow on the next, the
  // order in which movieInfoCmd_getMap reads them.
  const bool ok = file->printf("\t\t%s \"%s\"\n \t\t\t\t%ld %ld \n", keyword, path.c_str(), 0L, 0L);
  return ok ? 0 : -1;
}
