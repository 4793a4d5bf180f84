// Materials of scene content into the render world: the shader trees that
// shade an object's polygons, with the textures they read.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "BFileSearch.h"
#include "BPath.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEKesmireCompoundNodes.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderTree.h"
#include "DELight.h"
#include "DEScene.h"
#include "DEMapInfo.h"
#include "DETextureCache.h"
#include "DETextureHandler.h"
#include "DEUniverse.h"
#include "EFIImageFormats.h"
#include "EFIMipMap.h"
#include "GEOM.h"
#include "MAT.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "TR_Ri.h"
#include "TR_Platform.h"
#include "TR_World.h"

namespace {

// The scene file's folder.
BString SceneFolder(DEScene* scene) {
  BString folder;
  if (scene && scene->fDocumentPath) scene->fDocumentPath->GetFolderFullPath(&folder);
  return folder;
}

}  // namespace

BString DEResolveTextureFile(DEScene* scene, const char* name) {
  if (!name || !*name || strcmp(name, "NO_MAP") == 0) return BString();
  const BString folder = SceneFolder(scene);
  if (!folder.empty()) DESetSceneFolderForGeometry(folder.c_str());
  BString found;
  if (DEFindAllowedContentFile(name, found)) return found;
  BString fileName;
  BPath(name, BPath::kDetectPath).GetFileName(&fileName, true);
  if (!fileName.empty() && DEFindAllowedContentFile(fileName.c_str(), found)) return found;
  return BString();
}

bool DEImageFileReadable(const char* path) {
  if (!path) return false;
  // The answer is kept for the file as it is now (its size and time), so
  // that every material and frame asking again costs a status call only.
  struct stat info;
  if (stat(path, &info) != 0) return false;
  // Only a plain file can be an image; opening a pipe would wait until
  // something writes into it.
  if (!S_ISREG(info.st_mode)) return false;
  const std::string key = std::string(path) + "\n" + std::to_string(static_cast<long long>(info.st_size)) + "\n" +
                          std::to_string(static_cast<long long>(info.st_mtime));
  static std::mutex lock;
  static std::map<std::string, bool>* known = new std::map<std::string, bool>();
  {
    std::lock_guard<std::mutex> hold(lock);
    auto hit = known->find(key);
    if (hit != known->end()) return hit->second;
  }
  EFImageWorld* images = EFImageWorld::World();
  EFImageSource* source = images ? images->SourceFromFile(path) : nullptr;
  unsigned width = 0, height = 0, bits = 0;
  // The size query decodes the picture: a damaged file fails here.
  const bool readable = source && source->ImageSize(0, width, height, bits) == 0 && width > 0 && height > 0;
  delete source;
  std::lock_guard<std::mutex> hold(lock);
  (*known)[key] = readable;
  return readable;
}

void DEWarnUserOnce(const char* text) {
  if (!text) return;
  static std::mutex lock;
  static std::set<std::string>* told = new std::set<std::string>();
  {
    std::lock_guard<std::mutex> hold(lock);
    if (!told->insert(text).second) return;
  }
  DravoWarnUser(text);
}

namespace {

void WarnOnce(const std::string& text) { DEWarnUserOnce(text.c_str()); }

const char kFolderNotImage[] = " is a folder, not an image file.";

}  // namespace

bool DETextureReadable(const char* path, const char* shownName) {
  if (DEImageFileReadable(path)) return true;
  const std::string shown = shownName && *shownName ? shownName : (path ? path : "");
  struct stat info;
  if (path && stat(path, &info) == 0 && S_ISDIR(info.st_mode))
    WarnOnce("Texture " + shown + kFolderNotImage);
  else
    WarnOnce(shown + " is not an image the system reads.");
  return false;
}

int DETextureState(DEScene* scene, const char* name, const char* shownName, BString* found) {
  if (found) *found = BString();
  if (!name || !*name || strcmp(name, "NO_MAP") == 0) return kTextureNone;
  const std::string shown = shownName && *shownName ? shownName : name;
  const BString resolved = DEResolveTextureFile(scene, name);
  if (resolved.empty()) {
    // The content search may still know it (a name in the classic folder
    // form, say): then the texture handler reads it, and nothing is told.
    BString searched(name);
    if (BFileSearch::FindFile(searched, BFileSearch::kFileTypeImage, false, nullptr, false, true)) {
      // The search takes anything that is no folder; a pipe or a device is
      // no image, and no converted file would ever be made of it.
      struct stat info;
      if (stat(searched.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        WarnOnce(shown + " is not an image the system reads.");
        return kTextureNotImage;
      }
      return kTextureElsewhere;
    }
    if (DENamesContentFolder(name)) {
      WarnOnce("Texture " + shown + kFolderNotImage);
      return kTextureNotImage;
    }
    WarnOnce("Texture " + shown + " not found.");
    return kTextureMissing;
  }
  if (!DETextureReadable(resolved.c_str(), shown.c_str())) return kTextureNotImage;
  if (found) *found = resolved;
  return kTextureUsable;
}

BString DEResolveUsableTexture(DEScene* scene, const char* name, const char* shownName) {
  BString found;
  DETextureState(scene, name, shownName, &found);
  return found;
}

namespace {

// The world slot holding the mip-mapped cache file of a texture record, made
// when the record has none in this world; -1 when the file cannot be made.
// The world gets its own copy of the record's stand-in pixel map (the engine
// frees its slots after a frame), named by the cache file's path so that the
// description and its asset list carry the converted file.
// An engine map that samples a converted mip-mapped file: identity
// transforms, the picture's size and its decode exponent.
void DescribeMipFile(TR_pixMap* map, const EFIMipMap& mip, float exponent) {
  for (int i = 0; i < 16; i += 5) map->worldToLocal[i] = map->localToParam[i] = 1.0f;
  map->flags = DEMapInfo::kEngineMipMapFile;
  map->bounds.right = static_cast<float>(mip.Width());
  map->bounds.bottom = static_cast<float>(mip.Height());
  map->gammaExponent = exponent;
}

int BindCacheFile(TR_World* world, DEMapInfo* map, const char* source, float exponent) {
  const BString cachePath(DETextureCache::GetCachePathForTexture(BPath(source, BPath::kPosixPath)).GetFullPath());
  const int known = map ? map->KesmireIndex() : -1;
  if (world && known >= 0 && known < world->textureCount && world->textures[known] && world->texturePaths[known] &&
      strcmp(world->texturePaths[known], cachePath.c_str()) == 0)
    return known;
  std::unique_ptr<EFIMipMap> mip(DETextureCache::TheCache().FilterTextureSync(source, exponent));
  if (!mip) return -1;
  if (map) {
    auto* own = static_cast<TR_pixMap*>(TR_platform_calloc(nullptr, 1, sizeof(TR_pixMap)));
    if (!own) return -1;
    DescribeMipFile(own, *mip, exponent);
    map->SetKesmirePixMap(own);
    map->SetRes(mip->Width(), mip->Height());
  }
  // Without a world the converted file is only made ready.
  if (!world) return -1;
  for (int i = 0; i < world->textureCount; ++i)
    if (world->textures[i] && world->texturePaths[i] && strcmp(world->texturePaths[i], cachePath.c_str()) == 0) {
      if (map) map->SetKesmireIndex(i);
      return i;
    }
  if (world->textureCount >= TR_MAX_TEXTURES) return -1;
  auto* slot = static_cast<TR_pixMap*>(TR_platform_calloc(world, 1, sizeof(TR_pixMap)));
  auto* path = static_cast<char*>(TR_platform_malloc(world, cachePath.length() + 1));
  if (!slot || !path) {
    TR_platform_free(world, slot);
    TR_platform_free(world, path);
    return -1;
  }
  DescribeMipFile(slot, *mip, exponent);
  memcpy(path, cachePath.c_str(), cachePath.length() + 1);
  const int index = world->textureCount++;
  world->textures[index] = slot;
  world->texturePaths[index] = path;
  if (map) map->SetKesmireIndex(index);
  return index;
}

// Registers every image a tree reads with the texture handler and binds its
// mip-mapped cache file (converted, or reused when still good) into a world
// slot.
// The images of a compound node's inner tree are read by the engine as the
// tree's own: they are bound too. Trees from scene files nest no deeper
// than the reader allows; the bound only keeps a hand-made loop from
// recursing for ever.
constexpr int kMaxCompoundNesting = 64;

void ResolveTreeTextures(TR_World* world, DEScene* scene, DEKesmireShaderTree* tree, const DEKesmireOptions* options,
                         float gamma, int nesting = 0) {
  if (!tree || nesting > kMaxCompoundNesting) return;
  if (options) gamma = options->useGamma ? options->gamma : 1.0f;
  for (long i = 0; i < tree->NumNodes(); ++i) {
    DEKesmireShaderNode* node = tree->Node(i);
    if (!node) continue;
    if (node->IsCompoundNode())
      ResolveTreeTextures(world, scene, static_cast<DEKesmireShaderNode_Compound*>(node)->CompoundTree(), options,
                          gamma, nesting + 1);
    if (strcmp(node->ComponentName(), "movie") == 0) {
      // A movie node names the movie, not an image: it shows the frame's
      // file, or the black default texture that the program made itself.
      // Either is converted here, as the description names its cache file.
      const BString shown = node->ImageSourceTexture();
      if (!shown.empty()) BindCacheFile(world, nullptr, shown.c_str(), gamma > 0.0f ? 1.0f / gamma : 1.0f);
      continue;
    }
    for (int k = 0; k < node->NumInputs(); ++k) {
      DEKesmireInput* input = node->Input(k);
      if (!input || input->BaseInputType() != SMP_InputString) continue;
      const char* text = input->GetTheString();
      const BString source = DEResolveUsableTexture(scene, text);
      if (source.empty()) continue;
      const long index = AddDravoMapFile(source.c_str(), false);
      DEMapInfo* map = gTextureHandler ? gTextureHandler->GetTextureByIndex(static_cast<unsigned long>(index)) : nullptr;
      if (map) map->ResolvePath(false, nullptr, false);
      const float exponent = map ? map->RenderGammaWith(options) : (gamma > 0.0f ? 1.0f / gamma : 1.0f);
      BindCacheFile(world, map, source.c_str(), exponent);
    }
  }
}

}  // namespace

void DEResolveTreeTextures(DEScene* scene, DEKesmireShaderTree* tree, float gamma) {
  if (!tree) return;
  DEKesmireInterface* frontEnd = scene ? scene->fKesmire : nullptr;
  ResolveTreeTextures(frontEnd ? frontEnd->World() : nullptr, scene, tree,
                      frontEnd ? frontEnd->KesmireOptionsPtr() : nullptr, gamma);
}

bool DEKesmireInterface::PrepareMaterialTree(MEMaterial* material, DEActor3D* owner) {
  if (!mWorld || !material) return false;
  UpdateMaterial(material, true, owner);
  MEMaterialLayer* layer = material->Layer(0);
  auto* tree = layer ? static_cast<DEKesmireShaderTree*>(layer->fShaderTree) : nullptr;
  if (!tree) return false;
  ResolveTreeTextures(mWorld, mScene, tree, KesmireOptionsPtr(), 1.0f);
  return tree->RenderTree() != nullptr;
}

bool DEKesmireInterface::ApplyMaterial(MEMaterial* material, DEActor3D* owner) {
  if (!PrepareMaterialTree(material, owner)) return false;
  auto* tree = static_cast<DEKesmireShaderTree*>(material->Layer(0)->fShaderTree);
  TR_RiSurfaceShader(mWorld, tree->RenderTree(), tree->RootSlot());
  return true;
}
