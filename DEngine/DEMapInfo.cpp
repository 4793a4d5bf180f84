/*
 * Manages one texture reference: finding its file, writing its path into scenes and loading its
 * image. Init splits the given name into a root and a path, ResolvePath looks for the file and
 * remembers the outcome in fState, and LoadTexture decodes it into an engine map (fKesmirePixMap)
 * or a preview map (fPixMap), both owned by the record. Resolving a path, or changing the gamma of
 * a resolved one, queues the file with its gamma exponent in the shared DETextureCache. A missing
 * file or a failed load is remembered, so later loads return -1 early instead of trying again.
 */
#include "DEMapInfo.h"

#include <cstdint>
#include <cstring>

#include "BError.h"
#include "BFileSearch.h"
#include "BPixMap.h"
#include "CPB_Offscreen.h"
#include "CPB_PixelFX.h"
#include "DECamera.h"
#include "DEDisplayGlobals.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "DEKesmireInterface.h"
#include "DEKesmireOptions.h"
#include "DELibraries.h"
#include "DEMaterialBlock.h"
#include "DERenderOptions.h"
#include "DEScene.h"
#include "DETextureCache.h"
#include "DETextureHandler.h"
#include "DEUniverse.h"
#include "EFIImageFormats.h"
#include "EFIMemoryBitmap.h"
#include "EFIMipMap.h"
#include "MEM.h"
#include "PB_Assert.h"
#include "TR_Objects.h"
#include "TR_Platform.h"
#include "TR_Threads.h"
#include "XMLStringRes.h"

namespace {

const char kSource[] = "DEMapInfo.cpp";
// Largest side a preview pixel map can hold (its sides are 16-bit).
const unsigned kMaxPreviewSide = 32767;
// Images with more pixels than this are refused before any memory is sized
// for them.
const uint64_t kMaxTexturePixels = uint64_t(1) << 28;
// The preview and direct engine forms never hold a side above this unless a
// larger resolution is asked for.
const int kDefaultCap = 4096;

// Compares the last three characters without a dot and in any case, so "sky.hdr" matches. The
// length test keeps the tail from starting before the text.
bool EndsWithLinearExtension(const BString& text) {
  const size_t n = text.length();
  if (n < 3) return false;
  const char* tail = text.c_str() + n - 3;
  return strcasecmp(tail, "EXR") == 0 || strcasecmp(tail, "HDR") == 0;
}

void Identity(float m[16]) {
  // Indices 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix.
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// Two releases are needed: the first for what the engine attached to the map, the second for the
// structure itself, which LoadTexture takes from TR_platform_calloc. The owner's pointer is
// cleared through the reference, so a second call does nothing.
void DestroyEngineMap(TR_pixMap*& map) {
  if (!map) return;
  TR_pixMap_destroyPixMap(map);
  TR_platform_free(nullptr, map);
  map = nullptr;
}

// A successful load leaves the map open for reading, so reading must be ended here before the map
// is deleted.
void DestroyPixMap(BPixMap*& map) {
  if (!map) return;
  if (map->mReadingBucket) map->EndReading();
  delete map;
  map = nullptr;
}

DEHidLineResolver* Display() { return static_cast<DEHidLineResolver*>(gHidLineResolver); }

DEKesmireOptions* SceneSettings(DEScene* scene) {
  if (!scene || !scene->fKesmire) return nullptr;
  return scene->fKesmire->KesmireOptionsPtr();
}

// Without string resources the language counts as English, and ResolvePath then skips its second
// search.
bool BaseLanguage() { return !gXMLStringRes || gXMLStringRes->getLang() == XMLStringRes::kLangEnglish; }

// Comparing with side / 2 keeps p from overflowing. 1000 gives 512, 1024 gives 1024, and a side
// below 1 gives 1.
int LargestPowerOfTwoNotAbove(int side) {
  int p = 1;
  while (p <= side / 2) p *= 2;
  return p;
}

}  // namespace

bool DEMapInfo::smForceFullPaths = false;

// The text a scene file gets for a file path: the full path when full paths
// are asked for, otherwise the classic colon form below its runtime.
BString DravoMakeFileNameForWrite(const BString& path) {
  BPath p(path.c_str(), BPath::kDetectPath);
  if (gIOFlags2 & kIO2FullPaths) return BString(p.GetFullPath());
  BString root;
  if (DravoFullPathIsRuntimeRelative(BString(p.GetFullPath()), &root)) {
    BPath relative(p.GetFullPath(), BPath::kPosixPath, root.c_str());
    if (relative.IsRelative() || relative.MakeRelative()) return BString(relative.GetMacPath());
  }
  return BString(p.GetFullPath());
}

// Rewrites just absolute paths that lie below a runtime. Relative names, paths elsewhere and, when
// full paths are asked for, all paths come back unchanged.
BString DravoMakeContentFileNameForWrite(const BString& path) {
  if (path.empty() || path.c_str()[0] != '/' || (gIOFlags2 & kIO2FullPaths)) return path;
  if (!DravoFullPathIsRuntimeRelative(path, nullptr)) return path;
  return DravoMakeFileNameForWrite(path);
}

DEMapInfo::DEMapInfo() { fFileName[0] = '\0'; }

DEMapInfo::~DEMapInfo() {
  FreeTexture();
  if (gTextureHandler) gTextureHandler->ClearLookupCache();
}

void DEMapInfo::Init(int resolution, const char* name, const char* rootFolder) {
  // Whatever was loaded for an earlier name goes.
  FreeTexture();
  fResolution = resolution;
  fUsed = 1;
  fKesmireIndex = -1;
  const char* text = name ? name : "";
  BString root;
  if (rootFolder && *rootFolder) {
    root = rootFolder;
  } else {
    BPath found;
    if (*text && FindPathInRuntimes(text, found)) {
      // The runtime the name was found in is its root.
      BString full(found.GetFullPath());
      const size_t n = full.length(), k = strlen(text);
      // Cuts the name off the end of the full path by length alone, so it relies on the path
      // ending in that name: "/lib/textures/a.jpg" (19) less "textures/a.jpg" (14) leaves "/lib/".
      root = n > k ? BString(std::string(full.c_str(), n - k).c_str()) : DravoContentCurrentPath();
    } else {
      root = DravoContentCurrentPath();
    }
  }
  const BString placeholder = XMLStringResGetLocStr(1029, 4, "NO_MAP");
  // The localised placeholder stands for no texture at all: it leaves fPathValid at 0, which makes
  // LoadTexture return -1 before it touches the disk.
  if (*text && strcmp(text, placeholder.c_str()) != 0) {
    fPath = BPath(text, BPath::kDetectPath, root.empty() ? nullptr : root.c_str());
    fPathValid = 1;
  } else {
    fPath = BPath("", BPath::kPosixPath);
    fPathValid = 0;
  }
  fBump = 0;
  BString file;
  fPath.GetFileName(&file, true);
  // The placeholder keeps its name, so that it is found under it.
  if (!fPathValid && *text) file = text;
  snprintf(fFileName, sizeof(fFileName), "%.255s", file.c_str());
  // This also sets fGamma from the extension, so a gamma of the caller's own has to be set after
  // Init.
  SetOrigPathStr(text);
}

void DEMapInfo::SetOrigPathStr(const char* text) {
  fOrigPath = text ? text : "";
  // EXR and HDR files are taken as linear, hence 1.0. RenderGamma uses the reciprocal, so the 2.2
  // of other files becomes an exponent of about 0.4545.
  fGamma = EndsWithLinearExtension(fOrigPath) ? 1.0f : 2.2f;
}

void DEMapInfo::SetFullPath(const char* path) {
  fPath = BPath(path ? path : "", BPath::kPosixPath);
  BString file;
  fPath.GetFileName(&file, true);
  snprintf(fFileName, sizeof(fFileName), "%.255s", file.c_str());
  fPathValid = path && *path ? 1 : 0;
  // Back to unresolved, so that the next ResolvePath checks the new path even if the old one was
  // missing. The original text and fGamma stay as they were.
  fState = kUnresolved;
}

bool DEMapInfo::IsLinearFile() const { return EndsWithLinearExtension(fOrigPath); }

void DEMapInfo::SetGamma(float gamma) {
  // Written as a negation so that NaN is refused along with zero and negative values; the gamma is
  // later used as a divisor.
  if (!(gamma > 0.0f)) return;
  fGamma = gamma;
  // The cache takes path and exponent together, so a changed gamma has to be queued again. An
  // unresolved path is queued when ResolvePath finds it.
  if (fState == kResolved) DETextureCache::TheCache().AddPending(BString(fPath.GetFullPath()), RenderGamma());
}

void DEMapInfo::SetUseSceneGamma(bool use) {
  fUseSceneGamma = use ? 1 : 0;
  if (fState == kResolved) DETextureCache::TheCache().AddPending(BString(fPath.GetFullPath()), RenderGamma());
}

float DEMapInfo::RenderGamma() const {
  DEScene* scene = DEScene::msCurrentScene;
  if (!scene) return 1.0f;
  // With renderer 4 the scene's gamma settings are not consulted: the exponent comes from the
  // texture's own gamma, or is 1 for linear files and 1/2.2 for the rest.
  if (scene->fRenderOptions && scene->fRenderOptions->Renderer() == 4) {
    if (!UseSceneGamma()) return 1.0f / fGamma;
    return IsLinearFile() ? 1.0f : 0.45454544f;
  }
  return RenderGammaWith(SceneSettings(scene));
}

// Gives the exponent under the given settings; 1.0 leaves values as they are and is the answer
// when gamma is off. The texture's own gamma wins over the scene's unless UseSceneGamma is set. A
// scene gamma of 2.0 gives 0.5 for an ordinary file and 1.0 for a linear one.
float DEMapInfo::RenderGammaWith(const DEKesmireOptions* settings) const {
  if (settings && settings->useGamma) {
    if (!UseSceneGamma()) return 1.0f / fGamma;
    if (IsLinearFile()) return 1.0f;
    return settings->gamma > 0.0f ? 1.0f / settings->gamma : 1.0f;
  }
  return 1.0f;
}

// Tries the library folders in order, and the first root that contains the path wins; root is
// written only on success. The root lies two levels above the folder, so
// "/content/Runtime/Libraries" gives "/content".
bool DravoFullPathIsRuntimeRelative(BString path, BString* root) {
  DELibraries* libraries = DEUniverse::msLibraries;
  if (!libraries) return false;
  for (int i = 0; i < libraries->NumFolderItems(); ++i) {
    BString candidate;
    BString folder = libraries->FolderItem(i);
    if (!folder.empty()) {
      BPath up(folder.c_str(), BPath::kDetectPath);
      up.MoveUpOneFolder(nullptr);
      up.MoveUpOneFolder(nullptr);
      candidate = up.GetFullPath();
    }
    // A library without a folder, or whose folder yields no path, stands for the main content
    // root.
    if (candidate.empty()) candidate = DravoContentRootPath() ? DravoContentRootPath() : "";
    if (candidate.empty()) continue;
    BPath p(path.c_str(), BPath::kPosixPath, candidate.c_str());
    if (p.IsRelative() || p.MakeRelative()) {
      if (root) *root = candidate;
      return true;
    }
  }
  return false;
}

bool DEMapInfo::FullPathIsRuntimeRelative(BString path, BString* root) {
  return DravoFullPathIsRuntimeRelative(path, root);
}

// Missing and resolved are final answers and return without touching the disk; a pending record
// goes through the checks again. changed becomes true only in the call that finds the file.
bool DEMapInfo::ResolvePath(bool deferSearch, bool* changed, bool onlyIfUsed) {
  if (changed) *changed = false;
  if (fState == kMissing) return false;
  if (fState == kResolved) return true;
  if (onlyIfUsed && !fUsed) return false;
  DETextureCache& cache = DETextureCache::TheCache();
  if (fPath.FileExists()) {
    fState = kResolved;
    cache.AddPending(BString(fPath.GetFullPath()), RenderGamma());
    if (changed) *changed = true;
    return true;
  }
  // A full search is put off: pending, unlike missing, lets a later call without deferSearch carry
  // it out.
  if (deferSearch) {
    fState = kPending;
    return false;
  }
  BString name(fPath.GetPath());
  // A relative name no content root holds is the file beside the scene
  // being read: the file search remembers where it found names for earlier
  // scenes, and would answer with another scene's file of the same name.
  BString beside;
  const bool besideScene = DEFindBesideScene(name.c_str(), BFileSearch::kFileTypeImage, beside);
  if (besideScene) name = beside;
  if (besideScene || BFileSearch::FindFile(name, BFileSearch::kFileTypeImage, true, nullptr, true, false)) {
    if (changed) *changed = true;
    fPath = BPath(name.c_str(), BPath::kPosixPath);
    BString root;
    // A file found below a runtime is kept relative to that root, so FilePathForWrite can give its
    // short form.
    if (FullPathIsRuntimeRelative(BString(fPath.GetFullPath()), &root)) {
      BPath relative(name.c_str(), BPath::kPosixPath, root.c_str());
      relative.MakeRelative();
      fPath = relative;
    }
    fState = kResolved;
    cache.AddPending(BString(fPath.GetFullPath()), RenderGamma());
    return true;
  }
  if (BaseLanguage()) {
    fState = kMissing;
    return false;
  }
  // Other languages: the universal name of legacy content (none are mapped
  // on this system, so the name stays), searched as a product path.
  BString folder, base, extension;
  fPath.GetFolder(&folder);
  fPath.GetFileName(&base, false);
  fPath.GetExtension(&extension);
  BPath other(folder.c_str(), BPath::kPosixPath);
  BString file = base;
  if (!extension.empty()) {
    // The extension is accepted with or without its dot: "jpg" and ".jpg" both turn "wood" into
    // "wood.jpg".
    if (extension.c_str()[0] != '.') file += ".";
    file += extension;
  }
  other.AppendPath(file.c_str(), BPath::kPosixPath);
  BString again(other.GetFullPath());
  if (BFileSearch::FindFile(again, BFileSearch::kFileTypeImage, true, nullptr, true, true)) {
    fPath = BPath(again.c_str(), BPath::kPosixPath);
    fState = kResolved;
    cache.AddPending(BString(fPath.GetFullPath()), RenderGamma());
    if (changed) *changed = true;
    return true;
  }
  fState = kMissing;
  return false;
}

BString DEMapInfo::FilePathForWrite(bool full) {
  if ((gIOFlags2 & kIO2FullPaths) || smForceFullPaths || full) {
    // Full paths need the real location, so the search runs now, but an unused record is not
    // searched for and gives its path as it stands.
    ResolvePath(false, nullptr, true);
    return BString(fPath.GetFullPath());
  }
  // A reference that was not looked up or not found is written back as it was read, so saving the
  // scene does not alter it.
  if (fState == kUnresolved || fState == kMissing) return fOrigPath;
  if (fPath.IsRelative()) return BString(fPath.GetMacPath());
  // Works on a copy, because MakeRelative changes the path it is called on.
  BPath relative = fPath;
  if (relative.GetRootPath() && relative.MakeRelative()) return BString(relative.GetMacPath());
  return DravoMakeFileNameForWrite(BString(fPath.GetFullPath()));
}

void DEMapInfo::SetPixMap(BPixMap* pixMap) {
  // The record takes ownership of the map. Without this test, setting the current map again would
  // delete it and keep a dangling pointer.
  if (pixMap == fPixMap) return;
  DestroyPixMap(fPixMap);
  fPixMap = pixMap;
}

void DEMapInfo::SetKesmirePixMap(TR_pixMap* map) {
  if (map == fKesmirePixMap) return;
  DestroyEngineMap(fKesmirePixMap);
  fKesmirePixMap = map;
}

void DEMapInfo::ClearKesmirePixMap() { DestroyEngineMap(fKesmirePixMap); }

void DEMapInfo::FreeTexture() {
  DestroyPixMap(fPixMap);
  fKesmireIndex = -1;
  DestroyEngineMap(fKesmirePixMap);
}

bool DEMapInfo::HasValidMipMap(void* enginePixMap) {
  return enginePixMap && static_cast<TR_pixMap*>(enginePixMap)->flags == kEngineMipMapFile;
}

int DEMapInfo::DESetStatusMessageNotQuicktime(const char*, bool) { return 0; }

// Replaces fPixMap with a copy no larger than size on either side. Returns 0, -1 when no smaller
// map could be allocated (the old one then stays) or -2 when nothing is loaded. The sides are
// limited separately, so proportions can change: 6000 by 3000 with size 0 becomes 4096 by 3000,
// and 4096 by 2048 with powerOfTwo.
int DEMapInfo::CompDownTexMap(int size, bool powerOfTwo) {
  if (!fPixMap) return -2;
  int w = fPixMap->mWidth, h = fPixMap->mHeight;
  if (size < 1) {
    w = w > kDefaultCap ? kDefaultCap : w;
    h = h > kDefaultCap ? kDefaultCap : h;
  } else {
    w = size < w ? size : w;
    h = size < h ? size : h;
  }
  if (powerOfTwo) {
    w = LargestPowerOfTwoNotAbove(w);
    h = LargestPowerOfTwoNotAbove(h);
  }
  BPixMap* smaller = new BPixMap();
  smaller->IPixMap(static_cast<short>(w), static_cast<short>(h), false, 32);
  // When a 32-bit map cannot be had, a 16-bit one is tried before giving up.
  if (!smaller->Valid()) smaller->IPixMap(static_cast<short>(w), static_cast<short>(h), false, 16);
  if (!smaller->Valid()) {
    delete smaller;
    return -1;
  }
  const bool wasReading = fPixMap->mReadingBucket != nullptr;
  if (!wasReading) fPixMap->BeginReading();
  smaller->BeginReading();
  if (fPixMap->mReadingBucket && smaller->mReadingBucket) {
    CPB_PixelFX fx;
    fx.BucketBlit(smaller->mReadingBucket, nullptr, fPixMap->mReadingBucket, nullptr, 1, 0);
  }
  // The new map is left open or closed for reading just as the old one was.
  if (!wasReading) smaller->EndReading();
  DestroyPixMap(fPixMap);
  fPixMap = smaller;
  return 0;
}

bool DEMapInfo::ShouldShrink(unsigned width, unsigned height, int resolution) {
  // No resolution given means the default cap. Otherwise 256 counts as a reason to shrink even for
  // a small image: 200 by 200 is true at 256 but false at 512, which decides between preview and
  // engine form in LoadTexture.
  if (resolution <= 0) return width > unsigned(kDefaultCap) || height > unsigned(kDefaultCap);
  const unsigned r = static_cast<unsigned>(resolution);
  return width > r || height > r || resolution == 256;
}

// Drops the preview map, tells the user and returns -1, so callers can return the result directly.
// Clearing fPathValid makes later loads fail early, without another alert.
int DEMapInfo::LoadFailure(int message) {
  DestroyPixMap(fPixMap);
  // The record is not loaded again until it is initialised anew.
  fPathValid = 0;
  const BString text = XMLStringResGetLocStr(1031, message,
                                             message == 68 ? "The texture file could not be read."
                                                           : "The texture could not be loaded.");
  BError::Show(static_cast<BError::TYPE>(2), 128, text.c_str());
  MEM_HeapCompact();
  return -1;
}

int DEMapInfo::AllocationFailure() {
  MEM_Alert(1);
  // A global flag: while it is set, LoadTexture returns -1 at once for every record.
  gMemAllocFailed = 1;
  return LoadFailure(6);
}

// Reuses what is loaded if it suits the request, then resolves the path, checks the image size and
// builds one form. A result of 0 does not promise a map, since an unused texture in a custom
// render also gives 0. The image source is owned here and must be deleted on each way out.
int DEMapInfo::LoadTexture(int resolution, bool powerOfTwo, bool previewOnly, bool reload, bool onlyIfUsed) {
  if (gMemAllocFailed) return -1;
  if (gCustomRendered && !fUsed) return 0;
  if (resolution != fResolution) {
    // Both forms depend on the resolution, so a new one forces a reload.
    fResolution = resolution;
    reload = true;
  }
  DEScene* scene = DEScene::msCurrentScene;
  DEHidLineResolver* display = Display();
  DEKesmireOptions* settings = SceneSettings(scene);
  const bool engineForm =
      !previewOnly && ((gCustomRendered && scene && scene->fKesmire && display && display->fScanlineRenderer) ||
                       (display && display->fEngineTextures));
  const bool forRender = gTextureHandler && gTextureHandler->ForRender();
  if (reload) {
    DestroyPixMap(fPixMap);
    fKesmireIndex = -1;
    DestroyEngineMap(fKesmirePixMap);
  }
  if (fPixMap && previewOnly) {
    if (!forRender) return 0;
    if (fKesmirePixMap && fKesmirePixMap->flags == kEngineMipMapFile) return 0;
  }
  if (fState == kMissing || !fPathValid) return -1;
  if (forRender) {
    // A render drops an engine map holding plain pixels, so that it can be rebuilt for the render.
    // Outside a render the opposite holds: plain pixels are reused and a converted-file map is
    // dropped.
    if (fKesmirePixMap && fKesmirePixMap->flags != kEngineMipMapFile) DestroyEngineMap(fKesmirePixMap);
  } else if (previewOnly) {
    if (fPixMap) return 0;
  } else if (fKesmirePixMap) {
    if (fKesmirePixMap->flags != kEngineMipMapFile) return 0;
    DestroyEngineMap(fKesmirePixMap);
  }
  // Without the engine form the file search is deferred: a preview whose file is not at its path
  // returns -1 silently and stays pending.
  if (!ResolvePath(!engineForm, nullptr, onlyIfUsed)) return -1;
  EFImageWorld* formats = EFImageWorld::World();
  EFImageSource* source = formats ? formats->SourceFromFile(fPath.GetFullPath()) : nullptr;
  if (!source) return LoadFailure(6);
  unsigned w = 0, h = 0, bits = 0;
  // The sides are widened before multiplying, as 70000 by 70000 would overflow 32 bits. An image
  // of 16384 by 16384 is exactly at the limit and still accepted.
  if (source->ImageSize(0, w, h, bits) != 0 || w == 0 || h == 0 ||
      static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxTexturePixels) {
    delete source;
    return LoadFailure(68);
  }
  const bool engine = engineForm && !fBump;
  const bool cacheForm = engine && settings && (forRender || (resolution > 256 && gCustomRendered)) &&
                         settings->useTextureCache;
  const bool shrink = !cacheForm && ShouldShrink(w, h, resolution);
  // Shrinking works on preview maps alone, so an engine request that needs it falls through to the
  // preview form below. With fBump set, the load ends there too.
  if (engine && (cacheForm || !shrink)) {
    // A map that is still here is the converted-file map of a render, which the checks above let
    // stand.
    if (fKesmirePixMap) {
      delete source;
      return 0;
    }
    auto* map = static_cast<TR_pixMap*>(TR_platform_calloc(nullptr, 1, sizeof(TR_pixMap)));
    if (!map) {
      delete source;
      return AllocationFailure();
    }
    Identity(map->worldToLocal);
    Identity(map->localToParam);
    map->bounds.left = map->bounds.top = 0.0f;
    map->bounds.right = static_cast<float>(w);
    map->bounds.bottom = static_cast<float>(h);
    if (cacheForm) {
      map->flags = kEngineMipMapFile;
      if (TR_pixMap_createPixMap(nullptr, map, 0) != 0) {
        TR_platform_free(nullptr, map);
        delete source;
        return AllocationFailure();
      }
      map->gammaExponent = RenderGamma();
      DETextureCache& cache = DETextureCache::TheCache();
      if (scene && scene->fKesmire && scene->fKesmire->XMLOutputFolder()) {
        // Descriptions only: the converted file is made when it is asked for.
        cache.ClearPending();
      } else {
        // The converted file is needed here for its size alone: the bounds follow it instead of
        // the source image, and the object is deleted at once.
        EFIMipMap* mip = cache.FilterTextureSync(fPath.GetFullPath(), map->gammaExponent);
        if (!mip) {
          DestroyEngineMap(map);
          delete source;
          return LoadFailure(6);
        }
        map->bounds.right = static_cast<float>(mip->Width());
        map->bounds.bottom = static_cast<float>(mip->Height());
        delete mip;
      }
    } else {
      EFImage* image = source->Image(0);
      if (!image) {
        TR_platform_free(nullptr, map);
        delete source;
        return LoadFailure(6);
      }
      const bool floats = image->PixelType() == 4;
      map->flags = floats ? kEngineFloat : kEngineColor8;
      if (TR_pixMap_createPixMap(nullptr, map, 0) != 0) {
        DestroyEngineMap(map);
        delete image;
        delete source;
        return AllocationFailure();
      }
      // Rows in the order the engine's description loader keeps them.
      if (floats) {
        // The bitmap wraps the engine map's own memory, so BlitTo writes the pixels straight into
        // it.
        EFIMemoryBitmap96 target(w, h, reinterpret_cast<char*>(map->data), unsigned(map->rowBytes), false,
                                 EFImage::eChannelOrder(0x10203));
        image->BlitTo(&target);
      } else {
        EFIMemoryBitmap32 target(w, h, reinterpret_cast<char*>(map->data), unsigned(map->rowBytes), false,
                                 EFImage::eChannelOrder(0x10203));
        image->BlitTo(&target);
      }
      delete image;
    }
    // The bounds end one past the last pixel: a width of 1024 gives 1023.
    fMaxX = map->bounds.right - 1.0f;
    fMaxY = map->bounds.bottom - 1.0f;
    fKesmirePixMap = map;
    delete source;
    if (fPixMap && !fPixMap->mReadingBucket) fPixMap->BeginReading();
    MEM_HeapCompact();
    return 0;
  }
  // Preview form: a 32-bit map, whose sides are 16-bit values.
  if (w > kMaxPreviewSide || h > kMaxPreviewSide) {
    delete source;
    return LoadFailure(68);
  }
  // The old map goes before the new one is allocated, so the two never take up memory together.
  DestroyPixMap(fPixMap);
  fPixMap = new BPixMap();
  fPixMap->IPixMap(static_cast<short>(w), static_cast<short>(h), false, 32);
  if (!fPixMap->Valid()) {
    delete source;
    // The half-made fPixMap needs no delete here, because AllocationFailure reaches LoadFailure,
    // which destroys it.
    return AllocationFailure();
  }
  fPixMap->BeginReading();
  CPB_PixelBucket* bucket = fPixMap->mReadingBucket;
  if (!bucket || !bucket->mValid) {
    delete source;
    return AllocationFailure();
  }
  EFImage* image = source->Image(0);
  if (!image) {
    delete source;
    return LoadFailure(68);
  }
  {
    EFIMemoryBitmap32 target(w, h, reinterpret_cast<char*>(bucket->mBaseAddr), unsigned(bucket->mRowBytes), false,
                             EFImage::eChannelOrder(0x10203));
    image->BlitTo(&target);
  }
  delete image;
  delete source;
  // Powers of two apply to previews, or when the image has to shrink anyway. 3000 by 1000 at
  // resolution 2048 becomes 2048 by 1000, then 2048 by 512.
  if ((powerOfTwo && previewOnly) || shrink) {
    if (CompDownTexMap(resolution, powerOfTwo) == -1) return AllocationFailure();
  }
  // Taken after any shrinking, so the limits match the map that is kept.
  fMaxX = static_cast<float>(fPixMap->mWidth - 1);
  fMaxY = static_cast<float>(fPixMap->mHeight - 1);
  if (!fPixMap->mReadingBucket) fPixMap->BeginReading();
  MEM_HeapCompact();
  return 0;
}
